#!/usr/bin/env bash
# Cross-builds GoogleTest (with GoogleMock) for 64-bit Windows from the sources Debian installs in
# /usr/src/googletest, the same release the Linux tests use, into a per-machine cache keyed by
# that release and the compiler. Built in a temporary folder and renamed into place when whole.
# Prints the prefix on standard output, everything else on standard error.
# Usage: tools/windows/build-gtest.sh [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/common.sh
source "$here/common.sh"
# Progress goes to the terminal; standard output carries the prefix alone, for the caller.
exec 3>&1 1>&2
jobs=${1:-$(nproc)}
toolchain="$here/../../cmake/mingw-w64-x86_64.cmake"
source_dir=/usr/src/googletest

version=$(installed_version googletest)
key=$(printf '%s\n' "$version" "$(mingw_compiler_id)" | short_hash)
prefix="$velmora_cache_root/googletest-windows-${version%%-*}-$key"

if [[ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]]; then
    echo "windows googletest: cached in $prefix"
    echo "$prefix" >&3
    exit 0
fi
# Whatever lies there is no finished build (the rename below only ever places whole ones).
rm -rf "$prefix"

mkdir -p "$velmora_cache_root"
work=$(mktemp -d "$velmora_cache_root/.googletest-windows-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix" -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
# Another run may have finished the same prefix meanwhile: its copy is as good as this one.
if ! mv -T "$work/prefix" "$prefix" 2>/dev/null; then
    [[ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]] || { echo "cannot put the build in place at $prefix" >&2; exit 1; }
fi
echo "windows googletest: built $version in $prefix"
echo "$prefix" >&3
