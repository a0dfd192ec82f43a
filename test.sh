#!/usr/bin/env bash
# Builds everything and runs every test: the release build (with the
# micro-benchmarks run briefly), then the AddressSanitizer+UBSan build, and
# the stages after them. Its build folders are its own (build, build-asan,
# build-ctgrind, build-fuzz, build-windows): the install described in the README uses
# build-release, and the ./cipher wrapper build-run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
. scripts/deps.sh
cipher_need_packages "${CIPHER_BUILD_PACKAGES[@]}" "${CIPHER_TEST_PACKAGES[@]}"
jobs="$(nproc)"

echo "== release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIPHER_TESTS=ON -DCIPHER_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure --no-tests=error -j"$jobs")
echo "== micro-benchmarks (brief)"
for bench in build/*_bench; do
    [ -x "$bench" ] && "$bench" --benchmark_min_time=0.05
done

echo "== sanitizer build (address, undefined)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCIPHER_SANITIZE=ON -DCIPHER_TESTS=ON -DCIPHER_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure --no-tests=error -j"$jobs")
# ---- valgrind: end-to-end runs of the release binary, and its hardening ----
echo "== valgrind (memcheck) and hardening"
scripts/valgrind.sh build/cipher
# The library's own build with the key marked undefined (build-ctgrind).
echo "== the constant-time check (valgrind, the key undefined)"
scripts/ctgrind.sh

# ---- the ./cipher wrapper: through a link in PATH, quiet when up to date ----
echo "== the ./cipher wrapper through a link in PATH"
links="$(mktemp -d)"
ln -s "$here/cipher" "$links/cipher"
(cd "$links" && PATH="$links:$PATH" cipher --version >/dev/null 2>&1) || { echo "wrapper: build failed" >&2; exit 1; }
version="$(cd "$links" && PATH="$links:$PATH" cipher --version 2>"$links/err")"
if [ "$version" != "cipher $(sed -n 's/^project(cipher VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] || [ -s "$links/err" ]; then
    echo "wrapper: expected only the version, got: $version / $(cat "$links/err")" >&2
    exit 1
fi
# What the wrapper built installs, as the README's install does.
cmake --install build-run --prefix "$links/prefix" >/dev/null
[ -x "$links/prefix/bin/cipher" ] && [ -f "$links/prefix/share/man/man1/cipher.1.gz" ] ||
    { echo "wrapper: its build does not install" >&2; exit 1; }
rm -rf "$links"
echo "wrapper: runs through a link, prints nothing of its own when up to date, installs"

# ---- the Debian packages: built from the release build, lintian clean ----
# cipher (the command), libcphr1 (the shared library), libcphr-dev (header,
# static library, pkg-config file, CMake package), python3-cphr (the module).
echo "== the Debian packages"
debs=(cipher libcphr1 libcphr-dev python3-cphr)
for deb in "${debs[@]}"; do rm -f build/"${deb}"_*.deb; done
(cd build && cpack -G DEB >/dev/null)
files=()
for deb in "${debs[@]}"; do
    compgen -G "build/${deb}_*.deb" >/dev/null || { echo "package: no ${deb}_*.deb made" >&2; exit 1; }
    files+=(build/"${deb}"_*.deb)
done
if ! findings="$(lintian --fail-on error "${files[@]}" 2>&1)"; then
    printf '%s\n' "$findings" >&2
    echo "lintian: errors in the packages" >&2
    exit 1
fi
echo "packages: $(basename -a "${files[@]}" | tr '\n' ' ')are lintian clean"

# ---- fuzzing: each libFuzzer target briefly (clang, ASan+UBSan, leaks) ----
echo "== fuzzing (20 s per target)"
scripts/fuzz.sh 20

# ---- Windows: cipher.exe (mingw-w64) and its tests under wine ----
echo "== Windows build and its tests under wine"
scripts/windows.sh test

echo "== all tests passed"
