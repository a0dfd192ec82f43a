#!/usr/bin/env bash
# The installed library as a program outside this project uses it: the
# build installed into a fresh prefix, a C program built against it with
# pkg-config and with find_package(cphr), shared and static, that reads the
# version and decrypts a container the cipher command made; the shared
# library's exports; the Python module imported from the prefix.
#   installed_library_test.sh <build dir> <source dir> <libdir> <cipher> <cmake> <C compiler>
set -uo pipefail
build="$1" source="$2" libdir="$3" cipher="$4" cmake="$5" cc="$6"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

prefix="$work/prefix"
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install"
    exit 1
fi
lib="$prefix/$libdir"
for file in "$lib/libcphr.so.$version" "$lib/libcphr.so.1" "$lib/libcphr.so" "$lib/libcphr.a" \
            "$prefix/include/cphr.h" "$lib/pkgconfig/cphr.pc" "$lib/cmake/cphr/cphrConfig.cmake" \
            "$lib/cmake/cphr/cphrConfigVersion.cmake" "$lib/cmake/cphr/cphrTargets.cmake" \
            "$prefix/lib/python3/dist-packages/cphr/__init__.py" \
            "$prefix/lib/python3/dist-packages/cphr/_libpath.py"; do
    [ -e "$file" ] || fail "not installed: ${file#"$prefix/"}"
done
cmp -s "$source/include/cphr.h" "$prefix/include/cphr.h" || fail "the installed cphr.h is not the tree's"
[ "$(readlink "$lib/libcphr.so")" = libcphr.so.1 ] || fail "libcphr.so does not lead to libcphr.so.1"
soname="$(readelf -d "$lib/libcphr.so.1" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
[ "$soname" = libcphr.so.1 ] || fail "SONAME is '$soname'"

# The shared library exports exactly the calls of its header, under the
# version node of its SONAME, and nothing else of the program.
exported="$(nm -D --defined-only "$lib/libcphr.so.1" | awk '{print $3}' | sort)"
declared="$(sed -n 's/^CPHR_API [^(]*[ *]\(cphr_[a-z_]*\)(.*/\1@@CPHR_1/p' "$prefix/include/cphr.h" | sort)"
[ -n "$declared" ] || fail "no CPHR_API calls found in cphr.h"
expected="$(printf '%s\n%s\n' CPHR_1 "$declared" | sort)"
if [ "$exported" != "$expected" ]; then
    fail "the exports differ from the header's calls:"
    diff <(echo "$expected") <(echo "$exported") >&2
fi

# The consumers: pkg-config (shared, and static with Libs.private) and CMake.
consumers=()
export PKG_CONFIG_PATH="$lib/pkgconfig"
pkg-config --validate cphr || fail "cphr.pc does not validate"
[ "$(pkg-config --modversion cphr)" = "$version" ] || fail "cphr.pc gives version $(pkg-config --modversion cphr)"
[ "$(realpath "$(pkg-config --variable=libdir cphr)")" = "$(realpath "$lib")" ] || fail "cphr.pc: libdir is not the prefix's"
cflags=(-std=c99 -Wall -Wextra -Werror -pedantic)
# shellcheck disable=SC2046  # the flags are words
if "$cc" "${cflags[@]}" "$source/tests/installed/consumer.c" -o "$work/pc_shared" $(pkg-config --cflags --libs cphr); then
    consumers+=(pc_shared)
else
    fail "cc with pkg-config --cflags --libs cphr"
fi
static_libs="$(pkg-config --static --libs cphr)"
# shellcheck disable=SC2046,SC2086
if "$cc" "${cflags[@]}" "$source/tests/installed/consumer.c" -o "$work/pc_static" $(pkg-config --cflags cphr) \
        ${static_libs/-lcphr/-l:libcphr.a}; then
    consumers+=(pc_static)
else
    fail "cc with pkg-config --static --libs cphr and libcphr.a"
fi
if "$cmake" -S "$source/tests/installed" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 &&
        "$cmake" --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
    cp "$work/cmake/consumer_shared" "$work/cmake_shared"
    cp "$work/cmake/consumer_static" "$work/cmake_static"
    consumers+=(cmake_shared cmake_static)
else
    cat "$work/cmake.log" >&2
    fail "a CMake project with find_package(cphr)"
fi
for consumer in "${consumers[@]}"; do
    if readelf -d "$work/$consumer" | grep -q 'NEEDED.*libcphr'; then
        [ "${consumer#*_}" = shared ] || fail "$consumer needs libcphr.so"
    else
        [ "${consumer#*_}" = static ] || fail "$consumer does not need libcphr.so"
    fi
done

# Runs a consumer, with the prefix's library found by LD_LIBRARY_PATH for
# the pkg-config builds and by the build's run path for the CMake ones.
run() {
    local consumer="$1"
    shift
    if [ "${consumer#pc_}" != "$consumer" ]; then
        (cd "$work/files" && LD_LIBRARY_PATH="$lib" setsid -w "$work/$consumer" "$@" <"$work/empty")
    else
        (cd "$work/files" && setsid -w "$work/$consumer" "$@" <"$work/empty")
    fi
}

: >"$work/empty"
mkdir "$work/files"
printf 'a file for the library to open\n\0\1\2\377 and some bytes\n' >"$work/files/plain.txt"
if ! (cd "$work/files" && setsid -w "$cipher" /B /P pw plain.txt <"$work/empty" >"$work/cipher.log" 2>&1) ||
        [ ! -f "$work/files/plain.txt.cphr" ]; then
    cat "$work/cipher.log" >&2
    fail "cipher /B /P pw plain.txt"
fi
for consumer in "${consumers[@]}"; do
    out="$(run "$consumer" version 2>"$work/err")"
    [ "$out" = "$version" ] && [ ! -s "$work/err" ] ||
        fail "$consumer version: '$out' / $(cat "$work/err") (expected $version)"
    out="$(run "$consumer" roundtrip 2>"$work/err")"
    [ "$out" = "roundtrip 1 3" ] && [ ! -s "$work/err" ] ||
        fail "$consumer roundtrip: '$out' / $(cat "$work/err") (expected 'roundtrip 1 3')"

    # A container made by the cipher command opens with its passphrase,
    # and a wrong one is refused with exit code 3, the call returning to
    # its caller with nothing written.
    rm -f "$work/files/out.txt"
    out="$(run "$consumer" decrypt plain.txt.cphr out.txt pw 2>"$work/err")"
    [ "$out" = "returned 0" ] && [ ! -s "$work/err" ] ||
        fail "$consumer decrypt: '$out' / $(cat "$work/err") (expected only 'returned 0')"
    cmp -s "$work/files/plain.txt" "$work/files/out.txt" || fail "$consumer decrypt: out.txt is not plain.txt"
    rm -f "$work/files/out.txt"
    before="$(ls -lA --time-style=full-iso "$work/files")"
    out="$(run "$consumer" decrypt plain.txt.cphr out.txt wrong 2>"$work/err")"
    [ "${out#returned 3 3 }" != "$out" ] && [ ! -s "$work/err" ] ||
        fail "$consumer decrypt with a wrong passphrase: '$out' / $(cat "$work/err") (expected 'returned 3 3 ...')"
    [ "$(ls -lA --time-style=full-iso "$work/files")" = "$before" ] ||
        fail "$consumer decrypt with a wrong passphrase changed the folder"
done

# The Python module imports from the prefix and names the library installed with it.
packages="$prefix/lib/python3/dist-packages"
if ! out="$(cd "$work" && PYTHONPATH="$packages" PYTHONDONTWRITEBYTECODE=1 python3 -c \
        'import cphr, cphr._libpath; print(cphr.__file__); print(cphr._libpath.LIBRARY)' 2>&1)"; then
    fail "python3 -c 'import cphr': $out"
else
    [ "$(sed -n 1p <<<"$out")" = "$packages/cphr/__init__.py" ] || fail "cphr imported from $(sed -n 1p <<<"$out")"
    [ "$(sed -n 2p <<<"$out")" = "$lib/libcphr.so.1" ] ||
        fail "cphr._libpath.LIBRARY is $(sed -n 2p <<<"$out"), not $lib/libcphr.so.1"
fi

[ "$status" = 0 ] && echo "the installed library: files, exports, ${#consumers[@]} consumers, the Python module"
exit "$status"
