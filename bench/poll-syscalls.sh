#!/usr/bin/env bash
# System calls the running program makes per idle poll, counted by strace from outside: a copy of
# the run folder, the virtual reader-writer speaking the native protocol with no card on its
# reader, EM-Marine selected. The calls are sorted by what they touch: the line to the reader, the
# exchange log, the port's name (ports/COM1) and the rest (the window's own event loop waiting for
# its timer). Prints each per poll; the exchange (line, log and port) has a goal of at most 6 calls
# and at most one look at the port's name.
# Usage: bench/poll-syscalls.sh [build folder] [polls] [interval ms]
set -euo pipefail
build=$(realpath "${1:-build}")
polls=${2:-20}
interval=${3:-1000}

if ! command -v strace >/dev/null; then
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends strace >/dev/null
fi

run=$(mktemp -d /tmp/velmora-syscalls-XXXXXX)
sim_pid=
program_pid=
strace_pid=
cleanup() {
    [[ -n "$strace_pid" ]] && kill "$strace_pid" 2>/dev/null || true
    [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
    [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$run"
}
trap cleanup EXIT

cp "$build"/bin/velmora "$build"/bin/liblurenta232.so "$build"/bin/*.WAV "$run"/
printf '[Common]\nPort=1\nCurrentCardType=1\nReadInterval=%d\n' "$interval" >"$run/velmora.ini"
"$build/bin/velmora-sim" --program-dir "$run" --com 1 --quiet </dev/null >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
    [[ -e "$run/ports/COM1" ]] && break
    sleep 0.1
done

QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$run/velmora" >/dev/null 2>&1 &
program_pid=$!
logged() { cat "$run/velmora.log" 2>/dev/null | grep -c '> A5 01 10' || true; }
# Past start-up, the line's opening and the first exchanges.
for _ in $(seq 100); do
    (($(logged) >= 3)) && break
    sleep 0.1
done

strace -f -qq -o "$run/trace" -p "$program_pid" &
strace_pid=$!
sleep 1
start=$(logged)
while (($(logged) < start + polls)); do
    sleep 0.05
done
kill -INT "$strace_pid"
wait "$strace_pid" 2>/dev/null || true
strace_pid=

# The line's descriptor is the one the request frame (A5 ...) is written to, the log's the one
# its lines are written to.
# Polls are counted in the trace itself, as the requests written to the line.
awk -v portPath="$run/ports/COM1" -v logPath="$run/velmora.log" '
    function firstFd(call,    rest) {
        rest = call
        sub(/^[a-z0-9_]+\(/, "", rest)
        sub(/^\[\{fd=/, "", rest)
        if (rest !~ /^[0-9]+[,\]}]/) return ""
        sub(/[^0-9].*/, "", rest)
        return rest
    }
    { sub(/^[0-9]+ +/, "") }
    /resumed>/ { next }
    /^write\([0-9]+, "\\245/ { lineFd = firstFd($0); ++polls }
    /^write\([0-9]+, "[0-9.: ]+> A5/ { logFd = firstFd($0) }
    { calls[++n] = $0 }
    END {
        for (i = 1; i <= n; ++i) {
            c = calls[i]
            name = c; sub(/\(.*/, "", name)
            fd = firstFd(c)
            if (index(c, portPath)) kind = "port"
            else if (index(c, logPath) || (fd != "" && fd == logFd)) kind = "log"
            else if (fd != "" && fd == lineFd) kind = "line"
            else kind = "other"
            count[kind]++
            byName[kind " " name]++
        }
        exchange = count["line"] + count["log"] + count["port"]
        printf "idle polls: %d, system calls per poll: %.2f in all\n", polls,
            (exchange + count["other"]) / polls
        for (k in byName) {
            split(k, part, " ")
            printf "  %-6s %-14s %6.2f per poll\n", part[1], part[2], byName[k] / polls | "sort"
        }
        close("sort")
        printf "exchange (line, log, port): %.2f per poll (goal <= 6, ratio %.3f); looks at the port name: %.2f per poll (goal <= 1)\n",
            exchange / polls, exchange / polls / 6, count["port"] / polls
    }' "$run/trace"
