#!/usr/bin/env bash
# Gives a run folder without settings the demo's: EM-Marine selected and unlocked, so that the
# coded card the demo lays on the virtual reader is read at once. Settings already there (the
# operator's own, or those of an earlier demo) are left as they are.
# Usage: tools/demo-settings.sh RUN_FOLDER [KEY=VALUE...]
# Each KEY=VALUE goes into the new settings' [Common] section (a device's demo names its card flag).
set -euo pipefail
settings=$1/velmora.ini
shift
common=("$@")
if [[ -e "$settings" ]]; then
    exit 0
fi
# EM-Marine is card type 1; the next code to write follows the card on the reader (00 12 34, 1000).
printf '%s\r\n' '[Common]' 'CurrentCardType=1' 'Locked=0' 'ReadInterval=1000' "${common[@]}" \
    '[EM4100]' 'Facility1=0' 'Facility2=18' 'Facility3=52' 'Number=1001' >"$settings"
echo "demo: new settings in $settings (EM-Marine, unlocked)"
