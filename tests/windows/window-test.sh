#!/usr/bin/env bash
# The real window under Wine: build-windows/dist/velmora.exe, copied with a fresh INI into a folder
# of its own, on a virtual screen, against a Linux velmora-sim on COM1. For each card format a
# 5557 blank is laid on the reader and the write button is clicked; the write must verify, step
# the number on, and polling must then read the card. The blocks on the sim's card must be the card
# tool's words for that code; at the end the INI beside the program (each number stepped, CRLF
# kept) and the register (velmora.db, every write issued) are checked. Screenshots are kept in
# build-windows/window-test/ to be looked at.
# Usage: tests/windows/window-test.sh   (run.sh runs it; it makes its own Wine prefix)
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tests/windows
# shellcheck source=tests/windows/wine-env.sh
source "$here/wine-env.sh"

# The folder must run on its own: nothing from outside it may be found through the environment.
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM QT_QPA_PLATFORM_PLUGIN_PATH
velmora_sim=$(realpath build/bin/velmora-sim)
card_tool=$(realpath build/bin/velmora-card)
shots=$(realpath -m build-windows/window-test)
[[ -x "$velmora_sim" && -x "$card_tool" ]] || { echo "window test: build the Linux tree first" >&2; exit 1; }
[[ -f build-windows/dist/velmora.exe ]] || { echo "window test: run tools/build-windows.sh first" >&2; exit 1; }
rm -rf "$shots"
mkdir -p "$shots"

failures=0
fail() {
    echo "window test: FAILED: $*" >&2
    failures=$((failures + 1))
}

trap wine_env_stop EXIT
wine_env_start
wine_xvfb_start
run="$wine_tmp/Velmora"
cp -r build-windows/dist "$run"
settings="$run/velmora.ini"

# One code per format, within every format's facility range; the numbers tell the formats apart.
formats=(em hid26 hid34 hid37 motorola)
sections=(EM4100 HID26 HID34 HID37 Motorolla)
facility=000076
numbers=(1001 2002 3003 4004 5005)
{
    printf '%s\r\n' '[Common]' 'Port=1' 'TotalTimeout=500' 'NextCharTimeout=500' 'ReadInterval=1000' \
        'CurrentCardType=1' 'Locked=1' 'CardFlag=96' 'FacilityFormat=0' 'CountOk=0'
    for i in "${!sections[@]}"; do
        printf '%s\r\n' "[${sections[$i]}]" 'Facility1=0' 'Facility2=0' 'Facility3=118' "Number=${numbers[$i]}"
    done
} >"$settings"

ini_value() { ini_file_value "$settings" "$@"; } # SECTION KEY

number_is() { [[ "$(ini_value "$1" Number)" == "$2" ]]; }

wine_sim_start --device native
program_log="$wine_tmp/program.log"
for i in "${!formats[@]}"; do
    format=${formats[$i]} section=${sections[$i]} number=${numbers[$i]}
    tools/ini-set.sh "$settings" Common CurrentCardType $((i + 1))
    wine_sim_command "blank 5557"
    (cd "$run" && exec wine explorer /desktop=velmora,1024x768 velmora.exe) >>"$program_log" 2>&1 &
    program=$!
    window=$(velmora_window 60) || true
    if [[ -z "$window" ]]; then
        fail "$format: no window named Velmora within 60 s"
        import -window root "$shots/$format-no-window.png" 2>/dev/null || true
        wineserver -k >/dev/null 2>&1 || true
        wine_server_start
        wait "$program" 2>/dev/null || true
        continue
    fi
    sleep 2
    # Wine's desktop passes real input events (XTEST) to the window it holds active: the pointer
    # clicks Записать where the form places it, 325,97 from the window's outer corner (title bar,
    # menu, then the write panel).
    left=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $NF}')
    top=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $NF}')
    xdotool mousemove $((left + 325)) $((top + 97)) click 1
    if wait_for 30 number_is "$section" $((number + 1)); then
        echo "window test: $format $facility $number written, verified, the next number stepped on"
    else
        fail "$format: [$section] Number is $(ini_value "$section" Number), not $((number + 1)), 30 s after Записать"
    fi
    # The poll after the write reads the card back and shows it in the read panel: the exchange log
    # holds the code's read answer at least twice, the write's own read-back and a poll's.
    sleep 2
    import -window root "$shots/$format.png"
    code=$(printf '00 00 76 %02X %02X' $((number >> 8)) $((number & 0xFF)))
    reads=$(grep -c "< 5A 0[67] 00 .*$code" "$run/velmora.log" 2>/dev/null || true)
    ((reads >= 2)) || fail "$format: the exchange log holds $reads read answer(s) of $code, not the read-back and a poll"
    wine_sim_command dump
    sleep 0.5
    expected=$("$card_tool" encode "$format" "$facility" "$number" | tr '\n' ' ')
    # The dump's last block lines, as "B0 word B1 word ...", to compare with the card tool's.
    blocks=$(grep -E '^B[0-9] [0-9A-F]{8}' "$wine_tmp/sim.log" | tail -n 8 | awk '{printf "%s %s ", $1, $2}')
    [[ "$blocks" == "${expected}"* ]] || fail "$format: the card carries '$blocks', the card tool gives '$expected'"
    # Closing the window ends the program; the next round's copy would otherwise meet this one's
    # run-folder lock. (The wine process started here is only a launcher, so its end proves
    # nothing: the window has to go.)
    xdotool key alt+F4
    if ! wait_for 20 window_gone; then
        fail "$format: the window was still there 20 s after Alt+F4"
        wineserver -k >/dev/null 2>&1 || true
        wine_server_start
    fi
    wait "$program" 2>/dev/null || true
    wine_sim_command remove
done
wine_sim_stop

# The INI as the program left it: CRLF throughout, every number stepped, the good writes counted.
if grep -qv $'\r$' "$settings"; then
    fail "a line of velmora.ini lacks its CR"
fi
[[ "$(ini_value Common CountOk)" == "${#formats[@]}" ]] ||
    fail "CountOk is $(ini_value Common CountOk), not ${#formats[@]}"
# The register beside the program: one issued code per format, the one written.
register="$run/velmora.db"
if [[ -f "$register" ]]; then
    issued=$(sqlite3 "$register" \
        "SELECT card_type || ' ' || facility3 || ' ' || card_number FROM card_register WHERE outcome = 'issued' ORDER BY card_type")
    expected_rows=$(for i in "${!numbers[@]}"; do echo "$((i + 1)) 118 ${numbers[$i]}"; done)
    [[ "$issued" == "$expected_rows" ]] || fail "the register holds '$issued' as issued, expected '$expected_rows'"
else
    fail "no register velmora.db beside velmora.exe"
fi
cp "$settings" "$shots/velmora.ini"
cp "$run/velmora.log" "$shots/velmora.log" 2>/dev/null || fail "no exchange log velmora.log beside velmora.exe"
grep -q . "$run/velmora.log" 2>/dev/null || fail "the exchange log is empty"

if ((failures > 0)); then
    echo "window test: $failures failure(s); program output:" >&2
    tail -n 40 "$program_log" >&2 || true
    echo "sim:" >&2
    tail -n 40 "$wine_tmp/sim.log" >&2 || true
    exit 1
fi
echo "window test: ${#formats[@]} cards written through the window; screenshots in $shots"
