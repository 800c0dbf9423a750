#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need, when any is missing.
# With --windows also those of the Windows cross-build and its tests under Wine (tools/build-windows.sh).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6multimedia6 qt6-translations-l10n
    libqt6sql6-sqlite libqt6sql6-psql postgresql
    libserialport-dev libhidapi-dev libsndfile1-dev socat
    libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libxcb1-dev
    fonts-liberation2 fontconfig
    xvfb xauth x11-utils xdotool imagemagick
    lintian strace clang-tidy clang-format
)
if [[ "${1:-}" == --windows ]]; then
    # The compiler with posix threads, Qt's sources and what they need to build (dpkg-dev unpacks
    # a source package, tclsh makes SQLite's one-file amalgamation), Wine, sqlite3 to read the
    # register the window test writes, wixl for the installer and rsvg-convert for the icon.
    packages+=(
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
        dpkg-dev tcl libsqlite3-dev googletest
        wine wine64 sqlite3
        wixl librsvg2-bin
    )
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
fi
