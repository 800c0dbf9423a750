#!/usr/bin/env bash
# The Windows half of tools/demo.sh --windows: velmora.exe from RUN_FOLDER under Wine, in a Wine
# prefix of its own made for this run, against the Linux velmora-sim on COM1, with the sim's
# console in this terminal. Closing the program ends the reader, and the prefix is removed.
# Usage: tools/windows/demo-run.sh RUN_FOLDER [velmora-sim options...]
set -euo pipefail
run_dir=$(realpath "$1")
shift
cd "$(dirname "$0")/../.."
# shellcheck source=tests/windows/wine-env.sh
source tests/windows/wine-env.sh
velmora_sim=$(realpath build/bin/velmora-sim)

trap wine_env_stop EXIT
echo "demo: making a Wine prefix for this run"
wine_env_start
# The sim starts this once its reader is on the line: the map of COM1, then the program, on a Wine
# desktop of its own so that the window has a title bar without a window manager.
starter="$wine_tmp/start-velmora.sh"
cat >"$starter" <<STARTER
#!/usr/bin/env bash
set -euo pipefail
source "$(pwd)/tests/windows/wine-env.sh"
wine_map_com1 "$wine_tmp/com1"
cd "$run_dir"
exec wine explorer /desktop=velmora,1024x768 velmora.exe
STARTER
chmod +x "$starter"
"$velmora_sim" "$@" --link "$wine_tmp/com1" --run "$starter"
