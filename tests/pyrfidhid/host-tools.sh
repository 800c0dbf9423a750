#!/usr/bin/env bash
# The desk writers' own host software against the virtual reader-writer: the serial tool (a
# binary built from its public source, given here) against --device idrw-serial, and the Python
# HID library (a checkout of its public source) through the pyusb stand-in beside this script
# against --device idrw-pyrfidhid. Neither is part of this project; run it by hand, or configure
# with -DVELMORA_RFID_APP=... -DVELMORA_PYRFIDHID=... to have ctest run it.
# Usage: host-tools.sh VELMORA_SIM RFID_APP PYRFIDHID_DIR
set -uo pipefail
sim=$1 rfid_app=$2 pyrfidhid=$3
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/velmora-host-tools-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # what, expected, got
    if [[ $3 == "$2" ]]; then
        echo "ok: $1: $3"
    else
        echo "FAIL: $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}
serve() {  # device link [sim options...]
    local device=$1 link=$2
    shift 2
    (sleep 30 | "$sim" --quiet --device "$device" --link "$link" "$@" >"$work/$device.out" 2>&1) &
    pids+=($!)
    for _ in $(seq 50); do [[ -e $link ]] && return; sleep 0.1; done
    echo "FAIL: velmora-sim --device $device did not come up"; cat "$work/$device.out"; exit 1
}

serve idrw-serial "$work/tty" --blank 5557
check "rfid_app -l" "Found device: ID card reader & writer6" "$("$rfid_app" -d "$work/tty" -l)"
check "rfid_app -r on a blank" "NOTAG" "$("$rfid_app" -d "$work/tty" -r)"
check "rfid_app -w 0F0021BC9B" "0F0021BC9B" "$("$rfid_app" -d "$work/tty" -w 0F0021BC9B)"
check "rfid_app -r -f 4" "033,48283" "$("$rfid_app" -d "$work/tty" -r -f 4)"
check "rfid_app -w AA12AA34AA (escaped bytes)" "AA12AA34AA" \
    "$("$rfid_app" -d "$work/tty" -w AA12AA34AA)"

serve idrw-pyrfidhid "$work/hid.sock" --blank 5557
check "pyrfidhid read, write as T5577, read" \
    "read: no tag (15 bytes)
read after write: CID 0x0f UID 0x0021bc9b" \
    "$(VELMORA_HID_SOCKET="$work/hid.sock" python3 "$here/drive.py" "$pyrfidhid" 2>&1)"

exit $((failures > 0))
