#!/usr/bin/env bash
# The Windows build: cipher.exe cross-compiled with mingw-w64, and its tests
# under wine.
#   scripts/windows.sh build   builds build-windows/cipher.exe (statically
#                              linked: it needs only Windows' own DLLs) and
#                              the library cphr.dll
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
    cmake --build "$build" --target cipher cphr -j"$(nproc)" >&2
    echo "$here/$build/cipher.exe"
    ;;
release)
    cipher_need_packages "${CIPHER_WINDOWS_BUILD_PACKAGES[@]}"
    release=build-windows-release
    cmake -S . -B "$release" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release -DCIPHER_TESTS=OFF >&2
    cmake --build "$release" --target cipher cphr -j"$(nproc)" >&2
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
    # DEP are the linker's defaults for a PE file; make sure they stay on,
    # for the program and for the library.
    for binary in cipher.exe cphr.dll; do
        headers="$(x86_64-w64-mingw32-objdump -p "$build/$binary")"
        for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
            grep -q "^[[:space:]]*$flag\$" <<<"$headers" || { echo "hardening: $binary lacks $flag" >&2; exit 1; }
        done
        x86_64-w64-mingw32-objdump -h "$build/$binary" | grep -q '\.reloc' ||
            { echo "hardening: $binary has no relocations" >&2; exit 1; }
        # Only system DLLs.
        dlls="$(grep 'DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort -u | tr '\n' ' ')"
        for dll in $dlls; do
            case "$dll" in
            kernel32.dll | user32.dll | advapi32.dll | bcrypt.dll | msvcrt.dll | api-ms-win-*) ;;
            *) echo "$binary needs $dll, which is no system DLL" >&2; exit 1 ;;
            esac
        done
        echo "hardening: $binary has ASLR (high entropy), DEP, relocations; needs only $dlls"
    done
    # cphr.dll exports the calls of cphr.h and nothing else.
    exported="$(x86_64-w64-mingw32-objdump -p "$build/cphr.dll" |
        sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | LC_ALL=C sort)"
    declared="$(sed -n 's/^CPHR_API [^(]*[ *]\(cphr_[a-z_]*\)(.*/\1/p' include/cphr.h | LC_ALL=C sort)"
    [ -n "$declared" ] && [ "$exported" = "$declared" ] ||
        { echo "cphr.dll exports: $exported"$'\n'"cphr.h declares: $declared" >&2; exit 1; }
    echo "exports: cphr.dll gives the $(wc -l <<<"$declared") calls of cphr.h and nothing else"

    # The zip of a release, made by the same rules from this build: one
    # folder with cipher.exe stripped of its debug sections, the library
    # beside it (cphr.dll, stripped, and cphr.h), and the README (English and
    # Japanese) and licence as text with Windows line ends.
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
    zip="$build/cipher-$version-win64.zip"
    rm -f "$zip"
    (cd "$build" && cpack -G ZIP >/dev/null)
    entries="$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')"
    top="cipher-$version-win64"
    [ "$entries" = "$top/LICENSE.txt $top/README.ja.txt $top/README.txt $top/cipher.exe $top/cphr.dll $top/cphr.h " ] ||
        { echo "zip: unexpected contents: $entries" >&2; exit 1; }
    unpacked="$(mktemp -d)"
    unzip -q "$zip" -d "$unpacked"
    for text in README.txt README.ja.txt LICENSE.txt; do
        lines="$(wc -l <"$unpacked/$top/$text")"
        crlf="$(grep -c $'\r$' "$unpacked/$top/$text" || true)"
        [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || { echo "zip: $text has lines without CRLF" >&2; exit 1; }
    done
    # README.txt names files in other scripts and README.ja.txt is Japanese:
    # UTF-8 with a byte-order mark, which every Notepad reads as UTF-8 (code
    # page 932 would read right only on a Japanese system).
    for text in README.txt README.ja.txt; do
        [ "$(head -c3 "$unpacked/$top/$text" | od -An -tx1 | tr -d ' \n')" = efbbbf ] &&
            iconv -f UTF-8 -t UTF-8 "$unpacked/$top/$text" >/dev/null ||
            { echo "zip: $text is not UTF-8 with a byte-order mark" >&2; exit 1; }
    done
    grep -q 'パスフレーズ' "$unpacked/$top/README.ja.txt" || { echo "zip: README.ja.txt is not the Japanese README" >&2; exit 1; }
    grep -q '^MIT License' "$unpacked/$top/LICENSE.txt" || { echo "zip: LICENSE.txt is not the MIT licence" >&2; exit 1; }
    for binary in cipher.exe cphr.dll; do
        if x86_64-w64-mingw32-objdump -h "$unpacked/$top/$binary" | grep -q '\.debug_'; then
            echo "zip: $binary keeps debug sections" >&2
            exit 1
        fi
    done
    cmp -s include/cphr.h "$unpacked/$top/cphr.h" || { echo "zip: cphr.h is not the tree's" >&2; exit 1; }
    rm -rf "$unpacked"
    echo "zip: $(basename "$zip") holds cipher.exe and cphr.dll (stripped), cphr.h, README.txt, README.ja.txt (UTF-8 with a BOM) and LICENSE.txt (the MIT licence, CRLF)"
    ;;
*)
    echo "usage: scripts/windows.sh build|test" >&2
    exit 2
    ;;
esac
