#!/usr/bin/env bash
# The CPU share of klangsieb-live with every stage on, through a private test server of its
# own: a noise signal plays into radio_in for the whole measurement, the program's user and
# system time are read from /proc before and after. Not part of the test run.
# Usage: live-cpu.sh [LIVE-PROGRAM] [SECONDS] (default build/tools/klangsieb-live, 60 s)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prog=$(realpath "${1:-build/tools/klangsieb-live}")
seconds=${2:-60}
dir=$(mktemp -d "${TMPDIR:-/tmp}/klangsieb-cpu.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    bash "$here/server.sh" stop "$dir/server" >/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
bash "$here/server.sh" start "$dir/server" >/dev/null
. "$here/env.sh" "$dir/server"
# The settings of the stop test: every stage on.
eval "$(sed -n '/^allstages=(/,/)$/p' "$here/live.sh")"
/usr/bin/python3 "$here/analyse.py" gen "$dir/signal.raw" $((seconds + 15))
paplay --raw --format=s16le --rate=11025 --channels=1 -d radio_in "$dir/signal.raw" &
pids+=($!)
"$prog" --quiet "${allstages[@]}" 2>"$dir/stderr.txt" &
live=$!
pids+=($live)
sleep 5
ticks() { awk '{ print $14 + $15 }' "/proc/$live/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
s0=$(date +%s%N)
sleep "$seconds"
t1=$(ticks)
s1=$(date +%s%N)
kill -TERM "$live"
wait "$live"
cat "$dir/stderr.txt"
awk -v t=$((t1 - t0)) -v hz="$hz" -v ns=$((s1 - s0)) -v cores="$(nproc)" 'BEGIN {
    s = t / hz; wall = ns / 1e9
    printf "klangsieb-live, every stage on: %.2f s CPU in %.1f s = %.1f %% of one core (%d cores)\n",
        s, wall, 100 * s / wall, cores }'
