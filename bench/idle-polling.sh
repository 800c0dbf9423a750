#!/usr/bin/env bash
# CPU time the running program spends over 60 s of idle polling: a copy of the run folder, the
# virtual reader-writer with no card on its reader, EM-Marine selected, the default 3000 ms
# interval. Prints the share of one core and its ratio to the goal of 0.5 %.
# Usage: bench/idle-polling.sh [build folder] [seconds]
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-60}
run=$(mktemp -d /tmp/velmora-idle-XXXXXX)
sim_pid=
program_pid=
cleanup() {
    [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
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

QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$run/velmora" >/dev/null 2>&1 &
program_pid=$!
sleep 5  # past start-up and the first poll

ticks() { awk '{print $14 + $15}' "/proc/$program_pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
polls=$(grep -c '> A5 01 10' "$run/velmora.log" || true)

awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" -v p="$polls" 'BEGIN {
    share = t / hz / s * 100
    printf "idle polling: %d polls logged, %.2f s CPU in %d s = %.3f %% of one core (goal < 0.5 %%, ratio %.3f)\n",
        p, t / hz, s, share, share / 0.5
}'
