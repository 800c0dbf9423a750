#!/usr/bin/env bash
# Builds the workstation package and checks it as an administrator would meet it: its control
# fields, its files and their modes, lintian, and the unpacked program running on a virtual screen
# against the virtual reader-writer linked as its ports/COM1.
# Usage: check-package.sh BUILD_FOLDER
set -uo pipefail
build=$(realpath "$1")
work=$(mktemp -d /tmp/velmora-package-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
deb="$work/out/velmora_${version}_amd64.deb"
[[ -f $deb ]] || { fail "no package named velmora_${version}_amd64.deb"; ls "$work/out"; exit 1; }

# ---- control fields --------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == velmora ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == amd64 ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
for dependency in adduser fonts-liberation2 libqt6widgets6 libqt6multimedia6 libserialport0 \
    libhidapi-hidraw0 libsndfile1 libqt6sql6 libqt6sql6-sqlite; do
    [[ $(field Depends) == *"$dependency"* ]] || fail "Depends lacks $dependency: $(field Depends)"
done
[[ $(field Recommends) == *libqt6sql6-psql* ]] || fail "Recommends lacks libqt6sql6-psql"
[[ $(field Recommends) == *qt6-translations-l10n* ]] || fail "Recommends lacks qt6-translations-l10n"

# ---- files and modes -------------------------------------------------------------------------
listing=$(dpkg-deb -c "$deb" | awk '{print $1, $6, $7, $8}' | sed 's/ *$//')
expect() {
    grep -qxF -- "$1" <<<"$listing" || fail "missing or wrong: $1"
}
expect "drwxr-xr-x ./opt/velmora/"
expect "drwxr-xr-x ./opt/velmora/ports/"
expect "-rwxr-xr-x ./opt/velmora/velmora"
expect "-rwxr-xr-x ./opt/velmora/velmora-sim"
expect "-rwxr-xr-x ./opt/velmora/velmora-card"
expect "-rw-r--r-- ./opt/velmora/liblurenta232.so"
for cue in READ WRITE ERROR ATTENTION; do
    expect "-rw-r--r-- ./opt/velmora/$cue.WAV"
done
expect "lrwxrwxrwx ./usr/bin/velmora -> /opt/velmora/velmora"
expect "-rw-r--r-- ./usr/share/applications/velmora.desktop"
expect "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/velmora.svg"
expect "-rw-r--r-- ./usr/share/doc/velmora/copyright"
expect "-rw-r--r-- ./lib/udev/rules.d/60-velmora-idrw.rules"
expect "-rw-r--r-- ./usr/share/doc/velmora/changelog.gz"
expect "-rw-r--r-- ./usr/share/doc/velmora/60-velmora-reader.rules"
expect "-rw-r--r-- ./usr/share/man/man1/velmora.1.gz"
[[ $(dpkg-deb -c "$deb" | grep -c -- '->') == 1 ]] || fail "unexpected links"
if grep -v '^[dl]' <<<"$listing" | grep -q '^.....w\|^........w'; then
    fail "a packaged file is writable by group or others"
fi
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    [[ -x $work/control/$script ]] || fail "$script is not executable"
done
grep -q 'addgroup --system velmora' "$work/control/postinst" || fail "postinst makes no group"
grep -q 'chmod 2775' "$work/control/postinst" || fail "postinst opens no run folder"
grep -q 'velmora.db-wal' "$work/control/postrm" || fail "postrm leaves the register on purge"

# ---- lintian ---------------------------------------------------------------------------------
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1
if grep -q '^E:' "$work/lintian.log"; then
    fail "lintian errors:"
    grep '^E:' "$work/lintian.log"
fi
grep '^W:' "$work/lintian.log" || true

# ---- the unpacked program ----------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
run="$root/opt/velmora"
# A display nobody holds, chosen by Xvfb, which writes its number once it serves it.
display_file="$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.1
done
[[ -s "$display_file" ]] || { echo "check-package: Xvfb did not start" >&2; exit 1; }
display=:$(head -n 1 "$display_file")
for _ in $(seq 50); do
    DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

# Starts the unpacked program with EM-Marine selected and a short polling interval, lets it poll a
# coded card, and prints how many boxes and windows named Velmora are on the screen.
windows_after_polling() {
    printf '[Common]\nCurrentCardType=01\nReadInterval=200\nLocked=0\n' >"$run/velmora.ini"
    "$run/velmora-sim" --program-dir "$run" --com 1 --card em 010203 1234 --quiet \
        </dev/null >/dev/null 2>&1 &
    local sim=$!
    for _ in $(seq 50); do
        [[ -e $run/ports/COM1 ]] && break
        sleep 0.1
    done
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$run/velmora" >"$work/program.log" 2>&1 &
    local program=$!
    sleep 3
    DISPLAY=$display xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | wc -l
    kill "$program" "$sim" 2>/dev/null
    wait "$program" "$sim" 2>/dev/null
}

# The unpacked card tool runs: the block words of a Motorola code, and a capture of it read back.
[[ $("$run/velmora-card" encode motorola 000102 2 | tr '\n' ' ') == "B0 00081040 B1 A0000000 B2 A0002021 " ]] ||
    fail "velmora-card encode: $("$run/velmora-card" encode motorola 000102 2 2>&1)"
"$run/velmora-card" encode hid26 000076 1603 --capture "$work/capture.txt" --random-phase --snr 12 >/dev/null &&
    [[ $("$run/velmora-card" decode "$work/capture.txt") == "HID 26 facility 118 card 1603" ]] ||
    fail "velmora-card does not read its own capture"

shown=$(windows_after_polling)
[[ $shown == 1 ]] || fail "expected the main window alone, saw $shown windows named Velmora"
grep -q 'CurrentCardType=1$' "$run/velmora.ini" || fail "the program did not write its INI there"
grep -q '< 5A 06 00 01 02 03 04 D2' "$run/velmora.log" || fail "no card read; log:
$(cat "$run/velmora.log" 2>/dev/null)"
[[ -e $run/velmora.lock ]] || fail "no run folder lock"

# Without its read cue the same run shows the error box: the check above can tell.
rm "$run/READ.WAV"
shown=$(windows_after_polling)
[[ $shown == 2 ]] || fail "without READ.WAV expected the main window and an error box, saw $shown"

if ((failures > 0)); then
    echo "$failures check(s) of the package failed"
    exit 1
fi
echo "package $(basename "$deb") passed its checks"
