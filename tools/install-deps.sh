#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need, when any is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6multimedia6 qt6-translations-l10n
    libqt6sql6-sqlite libqt6sql6-psql postgresql
    libserialport-dev libhidapi-dev libsndfile1-dev socat
    libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
    fonts-liberation2 fontconfig
    xvfb xauth x11-utils xdotool imagemagick
    lintian strace clang-tidy clang-format
)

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
