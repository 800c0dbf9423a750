#!/usr/bin/env bash
# Cross-builds velmora.exe, Lurenta232.dll, velmora-card.exe and the test programs for 64-bit
# Windows with MinGW-w64, and fills build-windows/dist/ with what runs on a Windows machine as it
# is: the programs, the four sound cues and every DLL and Qt plugin they load, nothing else.
# Installs what is missing with apt; builds qtbase for Windows from Debian's source and GoogleTest
# from /usr/src/googletest once per machine (cached in ${XDG_CACHE_HOME:-~/.cache}/velmora).
# Usage: tools/build-windows.sh [-j JOBS]   (default: every core, nproc)
set -euo pipefail
jobs=$(nproc)
while (($# > 0)); do
    case "$1" in
        -j) jobs=$2; shift 2 ;;
        -j*) jobs=${1#-j}; shift ;;
        *) echo "usage: tools/build-windows.sh [-j JOBS]" >&2; exit 2 ;;
    esac
done
cd "$(dirname "$0")/.."
tools/install-deps.sh --windows

stage() {
    echo "build-windows: $1 took $(($2 / 60)) min $(($2 % 60)) s"
}
started=$SECONDS
qt=$(tools/windows/build-qt.sh "$jobs")
stage "Qt for Windows" $((SECONDS - started))
googletest=$(tools/windows/build-gtest.sh "$jobs")

# The four sound cues are made by a Linux tool of the build (it writes them with libsndfile); the
# Windows build takes them from the Linux run folder.
for cue in READ WRITE ERROR ATTENTION; do
    if [[ ! -f build/bin/$cue.WAV ]]; then
        cmake --preset default >/dev/null
        cmake --build --preset default --target velmora_cues -j "$jobs"
        break
    fi
done

started=$SECONDS
export VELMORA_WINDOWS_PREFIXES="$qt:$googletest"
cmake --preset windows -DVELMORA_WINDOWS_PREFIXES="$qt;$googletest"
cmake --build --preset windows -j "$jobs"
stage "the project's cross-build" $((SECONDS - started))

tools/windows/deploy.sh build-windows/bin "$qt" build-windows/dist
# Where the Wine tests find the Qt and MinGW libraries the test programs load from outside dist.
printf '%s\n' "$qt" >build-windows/qt-prefix

# The installer of that folder, for deploying the workstation (packaging/windows/).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
tools/windows/build-msi.sh build-windows/dist build-windows/ui/velmora.ico "$version" \
    "build-windows/velmora-$version-x64.msi"
