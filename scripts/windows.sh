#!/usr/bin/env bash
# The Windows build: cipher.exe cross-compiled with mingw-w64, and its tests
# under wine.
#   scripts/windows.sh build   builds build-windows/cipher.exe (statically
#                              linked: it needs only Windows' own DLLs)
#   scripts/windows.sh release builds the release, stripped, and packs it:
#                              build-windows-release/cipher-<version>-win64.zip
#   scripts/windows.sh test    builds it with its tests and runs them in a
#                              fresh private wine prefix: the unit tests, and
#                              the end-to-end runs against the Linux build in
#                              build/ (made first when missing); then checks
#                              the executable's hardening and the zip that
#                              cpack makes of it
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
. scripts/deps.sh
build=build-windows
toolchain=cmake/mingw-w64-x86_64.cmake

case "${1:-build}" in
build)
    cipher_need_packages "${CIPHER_WINDOWS_BUILD_PACKAGES[@]}"
    # A build directory that the tests configured keeps its settings.
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIPHER_TESTS=OFF >&2
    fi
    cmake --build "$build" --target cipher -j"$(nproc)" >&2
    echo "$here/$build/cipher.exe"
    ;;
release)
    cipher_need_packages "${CIPHER_WINDOWS_BUILD_PACKAGES[@]}"
    release=build-windows-release
    cmake -S . -B "$release" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release -DCIPHER_TESTS=OFF >&2
    cmake --build "$release" --target cipher -j"$(nproc)" >&2
    (cd "$release" && cpack -G ZIP >&2)
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release/CMakeCache.txt")"
    echo "$here/$release/cipher-$version-win64.zip"
    ;;
test)
    cipher_need_packages "${CIPHER_WINDOWS_BUILD_PACKAGES[@]}" "${CIPHER_WINDOWS_TEST_PACKAGES[@]}"
    if [ ! -x build/cipher ] || [ ! -x build/wine_e2e ]; then
        cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build build --target cipher wine_e2e -j"$(nproc)"
    fi
    prefix="$here/$build/wineprefix"
    cmake -S . -B "$build" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIPHER_TESTS=ON \
        -DCIPHER_HOST_BUILD="$here/build" -DCIPHER_WINE_PREFIX="$prefix" >/dev/null
    cmake --build "$build" -j"$(nproc)"
    # A fresh prefix; its server runs once for all the tests, and the prefix
    # goes at the end, whatever happens (CIPHER_KEEP_WINE_PREFIX=1 keeps it
    # for a look, with its server stopped).
    if [ "${CIPHER_KEEP_WINE_PREFIX:-0}" = 1 ]; then
        trap 'scripts/wine-run.sh --stop "$prefix"' EXIT
    else
        trap 'scripts/wine-run.sh --remove "$prefix"' EXIT
    fi
    scripts/wine-run.sh --setup "$prefix"
    (cd "$build" && ctest --output-on-failure -j"$(nproc)")

    # ASLR (with high-entropy addresses, and the relocations it needs) and
    # DEP are the linker's defaults for a PE file; make sure they stay on.
    headers="$(x86_64-w64-mingw32-objdump -p "$build/cipher.exe")"
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        grep -q "^[[:space:]]*$flag\$" <<<"$headers" || { echo "hardening: cipher.exe lacks $flag" >&2; exit 1; }
    done
    x86_64-w64-mingw32-objdump -h "$build/cipher.exe" | grep -q '\.reloc' ||
        { echo "hardening: cipher.exe has no relocations" >&2; exit 1; }
    # Only system DLLs.
    dlls="$(grep 'DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort -u | tr '\n' ' ')"
    for dll in $dlls; do
        case "$dll" in
        kernel32.dll | user32.dll | advapi32.dll | bcrypt.dll | msvcrt.dll | api-ms-win-*) ;;
        *) echo "cipher.exe needs $dll, which is no system DLL" >&2; exit 1 ;;
        esac
    done
    echo "hardening: cipher.exe has ASLR (high entropy), DEP, relocations; needs only $dlls"

    # The zip of a release, made by the same rules from this build: one
    # folder with cipher.exe stripped of its debug sections, and the README
    # and licence as text with Windows line ends.
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
    zip="$build/cipher-$version-win64.zip"
    rm -f "$zip"
    (cd "$build" && cpack -G ZIP >/dev/null)
    entries="$(unzip -Z1 "$zip" | grep -v '/$' | sort | tr '\n' ' ')"
    top="cipher-$version-win64"
    [ "$entries" = "$top/LICENSE.txt $top/README.txt $top/cipher.exe " ] ||
        { echo "zip: unexpected contents: $entries" >&2; exit 1; }
    unpacked="$(mktemp -d)"
    unzip -q "$zip" -d "$unpacked"
    for text in README.txt LICENSE.txt; do
        lines="$(wc -l <"$unpacked/$top/$text")"
        crlf="$(grep -c $'\r$' "$unpacked/$top/$text" || true)"
        [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || { echo "zip: $text has lines without CRLF" >&2; exit 1; }
    done
    # README.txt names files in other scripts: UTF-8 with a byte-order mark,
    # which every Notepad reads as UTF-8.
    [ "$(head -c3 "$unpacked/$top/README.txt" | od -An -tx1 | tr -d ' \n')" = efbbbf ] &&
        iconv -f UTF-8 -t UTF-8 "$unpacked/$top/README.txt" >/dev/null ||
        { echo "zip: README.txt is not UTF-8 with a byte-order mark" >&2; exit 1; }
    grep -q '^MIT License' "$unpacked/$top/LICENSE.txt" || { echo "zip: LICENSE.txt is not the MIT licence" >&2; exit 1; }
    if x86_64-w64-mingw32-objdump -h "$unpacked/$top/cipher.exe" | grep -q '\.debug_'; then
        echo "zip: cipher.exe keeps debug sections" >&2
        exit 1
    fi
    rm -rf "$unpacked"
    echo "zip: $(basename "$zip") holds cipher.exe (stripped), README.txt and LICENSE.txt (the MIT licence, CRLF)"
    ;;
*)
    echo "usage: scripts/windows.sh build|test" >&2
    exit 2
    ;;
esac
