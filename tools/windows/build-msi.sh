#!/usr/bin/env bash
# Builds the Windows installer of the folder that tools/build-windows.sh fills.
# Usage: tools/windows/build-msi.sh DIST ICON VERSION OUTPUT.msi
#   DIST     build-windows/dist: velmora.exe and everything it loads
#   ICON     the program's .ico (the one velmora.exe carries)
#   VERSION  three numbers; an MSI of a higher one upgrades an installed lower one
set -euo pipefail
if (($# != 4)); then
    echo "usage: tools/windows/build-msi.sh DIST ICON VERSION OUTPUT.msi" >&2
    exit 2
fi
dist=$(realpath "$1")
icon=$(realpath "$2")
version=$3
output=$(realpath -m "$4")
here=$(cd "$(dirname "$0")/../.." && pwd)
if [[ ! "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "build-msi: the version '$version' is not three numbers" >&2
    exit 2
fi
if [[ ! -f "$dist/velmora.exe" ]]; then
    echo "build-msi: no velmora.exe in $dist" >&2
    exit 1
fi

# The same upgrade code for every version; the product code is a name-based GUID of the upgrade
# code and the version (RFC 4122's version 5 layout), so the same version always gets the same
# product code and a new version a new one.
upgrade_code=65DCB577-675E-4742-8657-9C14DF87F0E4
hash=$(printf '%s/%s' "$upgrade_code" "$version" | sha1sum | cut -c1-32)
variant=$(printf '%x' $(((0x${hash:16:1} & 0x3) | 0x8)))
product_code=$(printf '%s-%s-5%s-%s%s-%s' "${hash:0:8}" "${hash:8:4}" "${hash:13:3}" "$variant" \
    "${hash:17:3}" "${hash:20:12}" | tr '[:lower:]' '[:upper:]')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl wants every source path relative to the folder it runs in, so the inputs are linked into
# one.
ln -s "$dist" "$work/dist"
ln -s "$icon" "$work/velmora.ico"
cp "$here/packaging/windows/velmora.wxs" "$work/"
# Every file of the folder but velmora.exe, which the main source names for its shortcut.
(cd "$work" && find dist/ -type f ! -path dist/velmora.exe | LC_ALL=C sort |
    wixl-heat --prefix dist/ --var var.DistDir --directory-ref INSTALLDIR \
        --component-group DistFiles --win64 >dist-files.wxs)

mkdir -p "$(dirname "$output")"
(cd "$work" && wixl --arch x64 -D Win64=yes -D Version="$version" -D ProductCode="$product_code" \
    -D DistDir=dist -D IconFile=velmora.ico -o "$output" velmora.wxs dist-files.wxs)
echo "build-msi: $output ($(du -h "$output" | cut -f1), version $version, product code $product_code)"
