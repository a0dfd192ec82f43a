#!/usr/bin/env bash
# The constant-time check: builds the library with CIPHER_CTGRIND in its own
# folder (build-ctgrind) and runs tests/ctgrind/ctgrind.cpp under valgrind's
# memcheck, which marks the key undefined and encrypts and decrypts through
# the library. Fails, showing memcheck's report, on any branch, table index
# or system call argument that depends on the key.
# Usage: scripts/ctgrind.sh [extra valgrind options]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-ctgrind"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIPHER_CTGRIND=ON -DCIPHER_TESTS=OFF \
    -DCIPHER_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ctgrind >/dev/null

# Leaks are the valgrind stage's; here only what depends on the key counts.
status=0
valgrind --tool=memcheck --error-exitcode=99 --leak-check=no --track-origins=yes --num-callers=30 \
    --log-file="$build/memcheck.log" "$@" "$build/ctgrind" >"$build/ctgrind.out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$build/ctgrind.out" >&2
    # The first reports; the whole log stays in the build folder.
    head -n 300 "$build/memcheck.log" >&2
    grep 'ERROR SUMMARY' "$build/memcheck.log" >&2 || true
    echo "ctgrind: the whole report is in $build/memcheck.log" >&2
    if [ "$status" -eq 99 ]; then
        echo "ctgrind: the code above branches on the key, indexes memory with it or hands it to the system" >&2
    else
        echo "ctgrind: the check itself failed (exit $status)" >&2
    fi
    exit 1
fi
echo "ctgrind: raw key, passphrase and stretched passphrase: no branch, index or system call on the key"
