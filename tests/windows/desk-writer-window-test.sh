#!/usr/bin/env bash
# The real window under Wine on the serial desk writer: build-windows/dist/velmora.exe with
# [Reader] Device=idrw-serial, against a Linux velmora-sim --device idrw-serial on COM1 (the
# library opens it at the writer's 38400 Bd). A few EM-Marine cards are issued through the window
# on a T5577 and then on an EM4305 blank ([Reader] Blank=EM4305); each write must verify and step
# the number on. At the end the INI (every number stepped, the good writes counted, CRLF kept) and
# the register (one issued row per card, each with the blank's chip) are checked. Screenshots are
# kept in build-windows/desk-writer-window-test/ to be looked at.
# Usage: tests/windows/desk-writer-window-test.sh   (run.sh runs it; it makes its own Wine prefix)
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tests/windows
# shellcheck source=tests/windows/wine-env.sh
source "$here/wine-env.sh"

unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM QT_QPA_PLATFORM_PLUGIN_PATH
velmora_sim=$(realpath build/bin/velmora-sim)
shots=$(realpath -m build-windows/desk-writer-window-test)
[[ -x "$velmora_sim" ]] || { echo "desk writer window test: build the Linux tree first" >&2; exit 1; }
[[ -f build-windows/dist/velmora.exe ]] || { echo "desk writer window test: run tools/build-windows.sh first" >&2; exit 1; }
rm -rf "$shots"
mkdir -p "$shots"

failures=0
fail() {
    echo "desk writer window test: FAILED: $*" >&2
    failures=$((failures + 1))
}

trap wine_env_stop EXIT
wine_env_start
wine_xvfb_start
run="$wine_tmp/Velmora"
cp -r build-windows/dist "$run"
settings="$run/velmora.ini"

# Every number's high byte is AA, which the serial writer's line sends escaped.
first=43520
cards=3
blanks=(T5577 EM4305)
consoles=("blank 5557" "idrw em4305")
printf '%s\r\n' '[Common]' 'Port=1' 'TotalTimeout=1500' 'NextCharTimeout=500' 'ReadInterval=1000' \
    'CurrentCardType=1' 'Locked=1' 'CardFlag=96' 'FacilityFormat=0' 'CountOk=0' \
    '[EM4100]' 'Facility1=15' 'Facility2=0' 'Facility3=33' "Number=$first" \
    '[Reader]' 'Device=idrw-serial' 'Blank=T5577' >"$settings"

ini_value() { ini_file_value "$settings" "$@"; } # SECTION KEY

number_is() { [[ "$(ini_value EM4100 Number)" == "$1" ]]; }

wine_sim_start --device idrw-serial
program_log="$wine_tmp/program.log"
number=$first
for b in "${!blanks[@]}"; do
    blank=${blanks[$b]}
    tools/ini-set.sh "$settings" Reader Blank "$blank"
    (cd "$run" && exec wine explorer /desktop=velmora,1024x768 velmora.exe) >>"$program_log" 2>&1 &
    program=$!
    window=$(velmora_window 60) || true
    if [[ -z "$window" ]]; then
        fail "$blank: no window named Velmora within 60 s"
        import -window root "$shots/$blank-no-window.png" 2>/dev/null || true
        wineserver -k >/dev/null 2>&1 || true
        wine_server_start
        wait "$program" 2>/dev/null || true
        continue
    fi
    sleep 2
    left=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $NF}')
    top=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $NF}')
    for ((i = 0; i < cards; i++)); do
        wine_sim_command "${consoles[$b]}"
        sleep 0.5
        # Записать, where the form places it (as in window-test.sh).
        xdotool mousemove $((left + 325)) $((top + 97)) click 1
        if wait_for 30 number_is $((number + 1)); then
            echo "desk writer window test: $blank: EM-Marine 15,33 $number written, verified, stepped on"
        else
            fail "$blank: [EM4100] Number is $(ini_value EM4100 Number), not $((number + 1)), 30 s after Записать"
            break
        fi
        number=$((number + 1))
        sleep 1
    done
    import -window root "$shots/$blank.png"
    xdotool key alt+F4
    if ! wait_for 20 window_gone; then
        fail "$blank: the window was still there 20 s after Alt+F4"
        wineserver -k >/dev/null 2>&1 || true
        wine_server_start
    fi
    wait "$program" 2>/dev/null || true
done
wine_sim_stop

total=$((cards * ${#blanks[@]}))
if grep -qv $'\r$' "$settings"; then
    fail "a line of velmora.ini lacks its CR"
fi
[[ "$(ini_value EM4100 Number)" == "$((first + total))" ]] ||
    fail "[EM4100] Number is $(ini_value EM4100 Number), not $((first + total))"
[[ "$(ini_value Common CountOk)" == "$total" ]] || fail "CountOk is $(ini_value Common CountOk), not $total"
register="$run/velmora.db"
if [[ -f "$register" ]]; then
    issued=$(sqlite3 "$register" \
        "SELECT card_number || ' ' || blank_chip FROM card_register WHERE outcome = 'issued' ORDER BY rowid")
    expected=$(for b in "${!blanks[@]}"; do
        for ((i = 0; i < cards; i++)); do echo "$((first + b * cards + i)) ${blanks[$b]}"; done
    done)
    [[ "$issued" == "$expected" ]] || fail "the register holds '$issued' as issued, expected '$expected'"
else
    fail "no register velmora.db beside velmora.exe"
fi
cp "$settings" "$shots/velmora.ini"
cp "$run/velmora.log" "$shots/velmora.log" 2>/dev/null || fail "no exchange log velmora.log beside velmora.exe"

if ((failures > 0)); then
    echo "desk writer window test: $failures failure(s); program output:" >&2
    tail -n 40 "$program_log" >&2 || true
    echo "sim:" >&2
    tail -n 40 "$wine_tmp/sim.log" >&2 || true
    exit 1
fi
echo "desk writer window test: $total EM-Marine cards written through the window on ${blanks[*]}; screenshots in $shots"
