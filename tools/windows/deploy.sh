#!/usr/bin/env bash
# Fills a folder that runs on Windows as it is: the program, its device library, the card tool,
# the four sound cues, and every DLL and Qt plugin they load, found by following the imports each
# file lists (there is no windeployqt for a cross-built Qt). Nothing else goes in: the folder is
# emptied first. A DLL that is neither found in the Qt and MinGW folders nor part of Windows
# itself fails the run, since the program would not start without it.
# Usage: tools/windows/deploy.sh RUN_FOLDER QT_PREFIX DIST_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/common.sh
source "$here/common.sh"
run_dir=$1
qt=$2
dist=$3

programs=(velmora.exe velmora-card.exe Lurenta232.dll)
sounds=(ATTENTION.WAV ERROR.WAV READ.WAV WRITE.WAV)
# The Windows platform, the built-in SQLite driver and the native look; each plugin's own
# imports are followed like the programs'.
plugins=(platforms/qwindows.dll sqldrivers/qsqlite.dll styles/qwindowsvistastyle.dll)

gcc_dir=$(dirname "$("$mingw_cxx" -print-libgcc-file-name)")
search=("$run_dir" "$qt/bin" "$gcc_dir" "/usr/$mingw_triple/lib" "/usr/$mingw_triple/bin")

find_dll() {
    local name=$1 dir match
    for dir in "${search[@]}"; do
        [[ -d "$dir" ]] || continue
        match=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit)
        if [[ -n "$match" ]]; then
            echo "$match"
            return 0
        fi
    done
    return 1
}

# Windows' own libraries, which a Windows machine always has and a folder must never carry.
is_system_dll() {
    case "${1,,}" in
        api-ms-win-* | ext-ms-* | kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | \
            ole32.dll | oleaut32.dll | comdlg32.dll | comctl32.dll | ws2_32.dll | winmm.dll | \
            version.dll | netapi32.dll | userenv.dll | uxtheme.dll | dwmapi.dll | imm32.dll | \
            shlwapi.dll | setupapi.dll | cfgmgr32.dll | msvcrt.dll | ntdll.dll | rpcrt4.dll | \
            d3d9.dll | d3d11.dll | d3d12.dll | dxgi.dll | dwrite.dll | d2d1.dll | mpr.dll | \
            wtsapi32.dll | authz.dll | secur32.dll | crypt32.dll | bcrypt.dll | ncrypt.dll | \
            iphlpapi.dll | dnsapi.dll | winspool.drv | wininet.dll | shcore.dll | propsys.dll | \
            oleacc.dll | usp10.dll | msimg32.dll | hid.dll | powrprof.dll | winhttp.dll)
            return 0 ;;
    esac
    return 1
}

imports_of() {
    "$mingw_triple-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

rm -rf "$dist"
mkdir -p "$dist"
for file in "${programs[@]}" "${sounds[@]}"; do
    [[ -f "$run_dir/$file" ]] || { echo "deploy: $run_dir/$file was not built" >&2; exit 1; }
    cp "$run_dir/$file" "$dist/"
done
for plugin in "${plugins[@]}"; do
    [[ -f "$qt/plugins/$plugin" ]] || { echo "deploy: Qt plugin $plugin missing in $qt" >&2; exit 1; }
    mkdir -p "$dist/$(dirname "$plugin")"
    cp "$qt/plugins/$plugin" "$dist/$plugin"
done

# Breadth first over the imports of everything in the folder, until nothing new is needed.
declare -A seen=()
queue=()
for file in "${programs[@]}"; do queue+=("$dist/$file"); done
for plugin in "${plugins[@]}"; do queue+=("$dist/$plugin"); done
missing=0
while ((${#queue[@]} > 0)); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        key=${dll,,}
        [[ -n "${seen[$key]:-}" ]] && continue
        seen[$key]=1
        if [[ -n "$(find "$dist" -maxdepth 1 -iname "$dll" -print -quit)" ]]; then
            continue
        fi
        if found=$(find_dll "$dll"); then
            cp "$found" "$dist/"
            queue+=("$dist/$(basename "$found")")
        elif ! is_system_dll "$dll"; then
            echo "deploy: $(basename "$file") needs $dll, found neither in ${search[*]} nor among Windows' own" >&2
            missing=1
        fi
    done < <(imports_of "$file")
done
((missing == 0)) || exit 1
# The binaries go out without their symbol tables; the build folder keeps the originals.
find "$dist" -iname '*.exe' -o -iname '*.dll' | while read -r binary; do
    "$mingw_triple-strip" --strip-unneeded "$binary"
done
echo "deploy: $(find "$dist" -type f | wc -l) files, $(du -sh "$dist" | cut -f1) in $dist"
