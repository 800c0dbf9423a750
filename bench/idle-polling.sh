#!/usr/bin/env bash
# CPU time the running program spends over 60 s of idle polling, as the scheduler accounts it
# (nanoseconds): a copy of the run folder, the virtual reader-writer with no card on its reader,
# EM-Marine selected, the default 3000 ms interval. Prints the share of one core, the CPU per
# poll and the share's ratio to the goal of 0.5 %.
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

# The scheduler's own account of the time each of the program's threads has run, in
# nanoseconds (the first field of /proc/PID/task/TID/schedstat), summed: the clock ticks of
# /proc/PID/stat count in 10 ms and read 0 at an idle load. A thread that ends in between takes
# its share with it; the program's threads live as long as it does.
cpu_ns() { cat /proc/"$program_pid"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s}'; }
before=$(cpu_ns)
polls_before=$(grep -c '> A5 01 10' "$run/velmora.log" || true)
sleep "$seconds"
after=$(cpu_ns)
polls=$(( $(grep -c '> A5 01 10' "$run/velmora.log" || true) - polls_before ))

awk -v t=$((after - before)) -v s="$seconds" -v p="$polls" 'BEGIN {
    share = t / 1e9 / s * 100
    printf "idle polling: %d polls, %.4f s CPU in %d s = %.4f %% of one core (%.3f ms a poll; goal < 0.5 %%, ratio %.4f)\n",
        p, t / 1e9, s, share, (p > 0 ? t / 1e6 / p : 0), share / 0.5
}'
