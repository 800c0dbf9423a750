#!/usr/bin/env bash
# Start-up as the operator sees it: from starting the program's process to its first window
# mapped on the display, against a bare Qt window (bench/BareWindow.cpp) started the same way.
# Both run on a private X server (xvfb-run), one after the other, each several times; the
# program has a copy of the run folder and the virtual reader-writer on its port, EM-Marine
# selected. Prints each median and their ratio.
# Usage: bench/start-up.sh [build folder] [runs]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-10}
run=$(mktemp -d /tmp/velmora-start-XXXXXX)
sim_pid=
cleanup() {
    [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$run"
}
trap cleanup EXIT

cp "$build"/bin/velmora "$build"/bin/liblurenta232.so "$build"/bin/*.WAV "$run"/
printf '[Common]\nPort=1\nCurrentCardType=1\nReadInterval=3000\n' >"$run/velmora.ini"
"$build/bin/velmora-sim" --program-dir "$run" --com 1 --quiet </dev/null >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
    [[ -e "$run/ports/COM1" ]] && break
    sleep 0.1
done

export XDG_RUNTIME_DIR="$run/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The first start makes the register; the runs measure a workstation's every-day start.
xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/bench/velmora_startup_bench" 1 "$run/velmora" >/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/bench/velmora_startup_bench" "$runs" "$run/velmora" "$build/bench/velmora_bare_window"
