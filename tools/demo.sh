#!/usr/bin/env bash
# Builds everything and runs the program against the virtual reader-writer: velmora-sim puts a
# coded EM-Marine card on its reader, links itself as COM1 of the run folder, starts velmora and
# keeps its console in this terminal (type help; "blank 5557" lays a blank to write). Closing the
# program ends the reader too.
# A run folder without settings gets some that show the program at work: EM-Marine selected and
# unlocked, so the card on the reader is read at once. Existing settings are left as they are.
# Without a display, the window opens on a virtual screen and a screenshot is saved.
# tools/demo.sh --proxmark3: the virtual reader-writer speaks as a Proxmark3 with the open
# firmware. Each run sets [Reader] Device to its mode (native without an option) and the card
# flag to what the blank it advises takes.
# tools/demo.sh --chameleon: the same as a Chameleon Ultra with firmware v2.2.0 (raw T5577
# block write); add --clone-only for v2.1.0, whose only writes are its own clone commands.
# tools/demo.sh --flipper: the same as a Flipper Zero's command line (release 1.3; add --release-1.2
# for the older shell); the card flag is a 5557 blank without password, the only kind it writes.
# tools/demo.sh --windows (with any of the above): the Windows build, velmora.exe, under Wine in a
# Wine prefix made for the run, against the same virtual reader-writer on its COM1; the run folder
# is build-windows/demo/, a copy of build-windows/dist/ that keeps its settings between runs.
# tools/demo.sh --training: no virtual reader-writer at all; the program starts in training on the
# training reader inside the device library ([Reader] Device=virtual), with its own training
# numbers and register; Настройка → Учебный режим leaves it.
set -euo pipefail
device=native
sim_options=()
clone_only=0
windows=0
for option in "$@"; do
    case "$option" in
        --windows) windows=1 ;;
        --proxmark3) device=proxmark3 ;;
        --chameleon) device=chameleon ;;
        --flipper) device=flipper ;;
        --training) device=virtual ;;
        --clone-only)
            sim_options+=(--chameleon-firmware v2.1.0)
            clone_only=1
            ;;
        --release-1.2) sim_options+=(--flipper-firmware 1.2) ;;
        *) echo "usage: tools/demo.sh [--windows] [--proxmark3 | --chameleon [--clone-only] | --flipper [--release-1.2] | --training]" >&2; exit 2 ;;
    esac
done
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset default
cmake --build --preset default -j 2

run_dir=build/bin
if [[ "$windows" == 1 ]]; then
    tools/build-windows.sh -j 2
    run_dir=build-windows/demo
    mkdir -p "$run_dir"
    cp -r build-windows/dist/. "$run_dir/"
fi
tools/demo-settings.sh "$run_dir"
# What each mode's device needs, set on every run so that the settings, the console's advice and
# the device agree whichever mode ran before: the device, and a card flag the blank it lays can
# take (T5557, no password; the clone-only firmware leaves every card in password mode with its
# own password, so there the flag says so and the settings carry that password).
settings="$run_dir/velmora.ini"
tools/ini-set.sh "$settings" Reader Device "$device"
# EM-Marine, which every device offers: a type one mode stored (Motorola on a Flipper Zero) would
# leave the selector empty in a mode whose device does not offer it.
tools/ini-set.sh "$settings" Common CurrentCardType 1
blank="blank 5557"
if [[ "$clone_only" == 1 ]]; then
    clone_password=51243648
    tools/ini-set.sh "$settings" Common CardFlag 97
    tools/ini-set.sh "$settings" Reader Password "$clone_password"
    blank="blank 5557 password $clone_password"
else
    tools/ini-set.sh "$settings" Common CardFlag 96
fi
if [[ "$device" == virtual ]]; then
    echo "demo: [Reader] Device=virtual; the training reader lays a fresh blank for every write"
else
    echo "demo: [Reader] Device=$device; lay a blank to write with: $blank"
fi
xvfb_pid=
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
    # Xvfb takes a display nobody holds and writes its number once it serves it: never someone
    # else's screen.
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s "$display_file" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -s "$display_file" ]] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        rm -f "$display_file"
        echo "demo: the virtual screen (Xvfb) did not start" >&2
        exit 1
    fi
    export DISPLAY=:$(head -n 1 "$display_file")
    rm -f "$display_file"
    for _ in $(seq 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    screenshot=build/demo-screenshot.png
    if [[ "$windows" == 1 ]]; then
        # Wine's desktop, which holds the window with its title bar, once the window has drawn.
        (window=$(xdotool search --sync --onlyvisible --name '^Velmora$' | head -n 1) && [[ -n "$window" ]] &&
            sleep 3 && import -window root -crop 1024x768+0+0 "$screenshot" 2>/dev/null &&
            echo "demo: no display here; the window runs on a virtual screen, see $screenshot") &
    else
        # The whole window, wherever it was placed, with a margin for its frame.
        (sleep 4 && window=$(xdotool search --sync --onlyvisible --name '^Velmora$' | head -n 1) &&
            eval "$(xdotool getwindowgeometry --shell "$window")" &&
            import -window root -crop "$((WIDTH + 16))x$((HEIGHT + 16))+$((X > 8 ? X - 8 : 0))+$((Y > 8 ? Y - 8 : 0))" \
                "$screenshot" 2>/dev/null &&
            echo "demo: no display here; the window runs on a virtual screen, see $screenshot") &
    fi
fi

if [[ "$windows" == 1 ]]; then
    tools/windows/demo-run.sh "$run_dir" --device "$device" "${sim_options[@]}" --card em 001234 1000
    exit
fi
if [[ "$device" == virtual ]]; then
    "$run_dir/velmora"
    exit 0
fi
"$run_dir/velmora-sim" --device "$device" "${sim_options[@]}" --program-dir "$run_dir" --com 1 --card em 001234 1000 \
    --run "$run_dir/velmora"
