#!/usr/bin/env bash
# A long issuing run through the real program with faults of every kind and killed programs; ends
# with the count of codes that went out on more cards than the operator said yes to.
# Usage: bench/fault-run.sh [--writes N] [--seed S] [--kill-percent P] [--yes-percent P] [--verbose]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset default --target velmora velmora_cues velmora_fault_run >/dev/null
if [[ -z ${DISPLAY:-} ]]; then
    # Xvfb picks a display number nobody uses and tells it on a pipe. Without -noreset it resets
    # when its last client goes, as a killed program may be, and this one did not always survive.
    exec {numbers}< <(Xvfb -displayfd 1 -noreset -screen 0 1024x768x24 -nolisten tcp 2>"${TMPDIR:-/tmp}/velmora-fault-run-xvfb.log")
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null' EXIT
    read -r -t 10 -u "$numbers" number
    export DISPLAY=:$number
fi
build/bench/velmora_fault_run --program-dir build/bin "$@"
