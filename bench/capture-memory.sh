#!/usr/bin/env bash
# Peak memory and time of `velmora-card decode` on files at and beyond the capture size limit:
# raw and text captures of noise just under 16 MiB (read and decoded in full), a sparse 100 MB
# file, /dev/zero and a FIFO without end (refused at the limit). Prints each peak, and what the
# file cost beyond the peak of a run on a capture of two samples (the program itself) set against
# the samples taken, one byte each, or the limit for a refused file (goal: at most 3 times).
# Usage: bench/capture-memory.sh [build folder]
set -euo pipefail
build=$(realpath "${1:-build}")
tool="$build/bin/velmora-card"
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)"; exit 2; }
work=$(mktemp -d /tmp/velmora-capture-XXXXXX)
feeder=
cleanup() {
    [[ -n "$feeder" ]] && kill "$feeder" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

limit=$((16 * 1024 * 1024))
head -c "$limit" /dev/urandom >"$work/raw.bin"
# Text noise: samples -128..127, one a line, as many whole lines as fit the limit.
head -c 5000000 "$work/raw.bin" | od -An -v -t d1 -w1 | tr -d ' ' >"$work/all.txt"
head -c "$limit" "$work/all.txt" | sed '$d' >"$work/text.txt"
rm "$work/all.txt"
truncate -s 100M "$work/sparse.bin"
mkfifo "$work/fifo"

# measure FILE: "status seconds KiB" of one decode under /usr/bin/time.
measure() {
    local status=0
    /usr/bin/time -f "%e %M" -o "$work/time" "$tool" decode "$1" >/dev/null 2>"$work/err" ||
        status=$?
    # time puts a line of its own before the figures when the status is not 0.
    echo "$status $(tail -n 1 "$work/time")"
}

printf '1\n-1\n' >"$work/tiny.txt"
read -r _ _ floor < <(measure "$work/tiny.txt")
awk -v f="$floor" 'BEGIN { printf "the program itself: peak %.1f MiB\n", f / 1024 }'

# run NAME FILE SAMPLES: SAMPLES 0 for a file that is refused.
run() {
    local name=$1 file=$2 samples=$3
    read -r status seconds kib < <(measure "$file")
    awk -v n="$name" -v c="$status" -v s="$seconds" -v k="$kib" -v f="$floor" -v m="$samples" \
        -v l="$limit" 'BEGIN {
            base = l
            what = "limit"
            if (m > 0) {
                base = m
                what = m " samples"
            }
            r = (k - f) * 1024 / base
            printf "%-30s exit %d %6.2f s  peak %5.1f MiB  beyond the program %.2f x the %s (goal <= 3, ratio %.2f)\n",
                n, c, s, k / 1024, r, what, r / 3
        }'
}

run "raw noise, 16 MiB" "$work/raw.bin" "$limit"
run "text noise, just under 16 MiB" "$work/text.txt" "$(wc -l <"$work/text.txt")"
run "sparse file, 100 MB" "$work/sparse.bin" 0
run "/dev/zero" /dev/zero 0
yes 1 >"$work/fifo" 2>/dev/null &
feeder=$!
run "FIFO of samples without end" "$work/fifo" 0
