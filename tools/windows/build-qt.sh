#!/usr/bin/env bash
# Builds qtbase for 64-bit Windows from Debian's own source package, the same release as the
# machine's Qt, which serves as its host tools (moc, rcc, uic). Only Core, Gui, Widgets, Sql with a
# built-in SQLite, and Test, so that QTest programs cross-build too. The result is cached per machine outside the clone, under a key made
# of the Qt version with its Debian revision, the configure line, SQLite's version and the
# compiler, so that each machine builds it once. It is built in a temporary folder and renamed
# into place only when installed whole: an interrupted build leaves no cache that looks finished.
# Prints the prefix on standard output, everything else on standard error.
# Usage: tools/windows/build-qt.sh [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/common.sh
source "$here/common.sh"
# Progress goes to the terminal; standard output carries the prefix alone, for the caller.
exec 3>&1 1>&2
jobs=${1:-$(nproc)}
toolchain="$here/../../cmake/mingw-w64-x86_64.cmake"

qt_version=$(installed_version qt6-base-dev)
sqlite_version=$(installed_version libsqlite3-dev)

configure_line=(
    -release -nomake tests -nomake examples
    -no-opengl -no-dbus -no-icu -no-feature-vulkan -no-feature-tabletevent
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz
    -sql-sqlite -qt-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql
    -no-feature-network -no-feature-printsupport -no-feature-concurrent
    -no-feature-xml
)
key=$(printf '%s\n' "$qt_version" "$sqlite_version" "$(mingw_compiler_id)" "${configure_line[*]}" | short_hash)
prefix="$velmora_cache_root/qt6-windows-${qt_version%%+*}-$key"

if [[ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]]; then
    echo "windows qt: cached in $prefix"
    echo "$prefix" >&3
    exit 0
fi
# Whatever lies there is no finished build (the rename below only ever places whole ones).
rm -rf "$prefix"

ensure_deb_src
mkdir -p "$velmora_cache_root"
work=$(mktemp -d "$velmora_cache_root/.qt6-windows-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$SECONDS
echo "windows qt: building qtbase $qt_version in $work with $jobs jobs"

cd "$work"
# apt drops privileges to _apt for downloads, which cannot write to a root-owned temp folder; the
# sources are public, so fetching them unsandboxed is fine.
apt-get source -q -o APT::Sandbox::User=root "qt6-base=$qt_version" "sqlite3=$sqlite_version" >fetch.log 2>&1 ||
    { cat fetch.log >&2; exit 1; }
qt_source=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
sqlite_source=$(find . -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)

# Debian strips the bundled SQLite from its tarball; the one-file amalgamation is made from
# Debian's sqlite3 source instead (its generator is a tcl script).
(cd "$sqlite_source" && ./configure --disable-tcl >configure.log 2>&1 && make sqlite3.c >make.log 2>&1) ||
    { tail -n 40 "$sqlite_source"/configure.log "$sqlite_source"/make.log >&2; exit 1; }
mkdir -p "$qt_source/src/3rdparty/sqlite"
cp "$sqlite_source"/sqlite3.c "$sqlite_source"/sqlite3.h "$sqlite_source"/sqlite3ext.h "$qt_source/src/3rdparty/sqlite/"

mkdir build
cd build
"../$qt_source/configure" -prefix "$work/prefix" -xplatform win32-g++ -qt-host-path /usr \
    "${configure_line[@]}" -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    >configure.log 2>&1 || { tail -n 60 configure.log >&2; exit 1; }
cmake --build . --parallel "$jobs" >build.log 2>&1 || { grep -m 20 -B 2 -A 8 'error' build.log >&2 || tail -n 60 build.log >&2; exit 1; }
cmake --install . >install.log 2>&1 || { tail -n 40 install.log >&2; exit 1; }

# Another run may have finished the same prefix meanwhile: its copy is as good as this one.
if ! mv -T "$work/prefix" "$prefix" 2>/dev/null; then
    [[ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]] || { echo "cannot put the build in place at $prefix" >&2; exit 1; }
fi
echo "windows qt: built in $((SECONDS - started)) s, $(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix" >&3
