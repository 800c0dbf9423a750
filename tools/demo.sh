#!/usr/bin/env bash
# Builds everything and runs the program against the virtual reader-writer: velmora-sim puts a
# coded EM-Marine card on its reader, links itself as COM1 of the run folder, starts velmora and
# keeps its console in this terminal (type help; "blank 5557" lays a blank to write). Closing the
# program ends the reader too.
# A run folder without settings gets some that show the program at work: EM-Marine selected and
# unlocked, so the card on the reader is read at once. Existing settings are left as they are.
# Without a display, the window opens on a virtual screen and a screenshot is saved.
# tools/demo.sh --proxmark3: the virtual reader-writer speaks as a Proxmark3 with the open
# firmware, and the settings gain "[Reader] Device=proxmark3" when they have no [Reader] section.
# tools/demo.sh --chameleon: the same as a Chameleon Ultra with firmware v2.2.0 (raw T5577
# block write); add --clone-only for v2.1.0, whose only writes are its own clone commands.
# tools/demo.sh --flipper: the same as a Flipper Zero's command line (release 1.3; add --release-1.2
# for the older shell). New settings name a 5557 blank without password in the card flag, the only
# kind the Flipper writes; lay "blank 5557" to write.
set -euo pipefail
device=native
sim_options=()
for option in "$@"; do
    case "$option" in
        --proxmark3) device=proxmark3 ;;
        --chameleon) device=chameleon ;;
        --flipper) device=flipper ;;
        --clone-only) sim_options+=(--chameleon-firmware v2.1.0) ;;
        --release-1.2) sim_options+=(--flipper-firmware 1.2) ;;
        *) echo "usage: tools/demo.sh [--proxmark3 | --chameleon [--clone-only] | --flipper [--release-1.2]]" >&2; exit 2 ;;
    esac
done
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset default
cmake --build --preset default -j 2

run_dir=build/bin
if [[ "$device" == flipper ]]; then
    # Card flag 96: chip 5557, no password, no lock.
    tools/demo-settings.sh "$run_dir" CardFlag=96
    if ! grep -qi '^cardflag *= *\(96\|32\)' "$run_dir/velmora.ini"; then
        echo "demo: the card flag in $run_dir/velmora.ini is not 5557 or 5551 without password;" \
            "the Flipper Zero refuses it (Настройка → chip 5557, no password)" >&2
    fi
else
    tools/demo-settings.sh "$run_dir"
fi
if [[ "$device" != native ]]; then
    if ! grep -qi '^\[reader\]' "$run_dir/velmora.ini"; then
        printf '%s\r\n' '[Reader]' "Device=$device" >>"$run_dir/velmora.ini"
        echo "demo: [Reader] Device=$device added to $run_dir/velmora.ini"
    elif ! grep -qi "^device *= *$device" "$run_dir/velmora.ini"; then
        echo "demo: $run_dir/velmora.ini has a [Reader] section that does not name $device" >&2
    fi
fi
xvfb_pid=
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
    display=:77
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$display
    for _ in $(seq 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    screenshot=build/demo-screenshot.png
    # The whole window, wherever it was placed, with a margin for its frame.
    (sleep 4 && window=$(xdotool search --sync --onlyvisible --name '^Velmora$' | head -n 1) &&
        eval "$(xdotool getwindowgeometry --shell "$window")" &&
        import -window root -crop "$((WIDTH + 16))x$((HEIGHT + 16))+$((X > 8 ? X - 8 : 0))+$((Y > 8 ? Y - 8 : 0))" \
            "$screenshot" 2>/dev/null &&
        echo "demo: no display here; the window runs on a virtual screen, see $screenshot") &
fi

"$run_dir/velmora-sim" --device "$device" "${sim_options[@]}" --program-dir "$run_dir" --com 1 --card em 001234 1000 \
    --run "$run_dir/velmora"
