#!/usr/bin/env bash
# The sound server dies in the middle of a run and comes back: the engine reports the fault,
# retries by itself about once a second and plays again once the server is back, without a
# restart from outside. Afterwards a signal played into radio_in reaches radio_out whole.
# Usage: server-return.sh DIR E2E-PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh" "$1"
prog=$2
work="$e2e_dir/server-return"
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

/usr/bin/python3 "$here/analyse.py" gen "$work/signal.raw" 8
raw=(--format=s16le --rate=11025 --channels=1 --latency-msec=20)
# The engine runs 22 s and prints its counters and fault every second.
timeout 60 "$prog" --seconds 22 --set TrackBardigaus=1 --status >"$work/engine.txt" \
    2>"$work/stderr.txt" &
engine=$!
pids+=($engine)
sleep 3
bash "$here/server-crash.sh" "$1" 3
# Give the engine its retry and its start, then play the signal through it.
sleep 4
parec "${raw[@]}" -d radio_in.monitor >"$work/in.raw" &
pids+=($!)
parec "${raw[@]}" -d radio_out.monitor >"$work/out.raw" &
pids+=($!)
sleep 0.5
timeout 30 paplay --raw "${raw[@]}" --latency-msec=1000 -d radio_in "$work/signal.raw"
wait "$engine"
sleep 0.5
cleanup
pids=()
cat "$work/engine.txt"
echo "standard error:"
cat "$work/stderr.txt"
# The fault was seen while the server was gone, and was over at the end.
grep -q "fault=[123]" "$work/engine.txt"
tail -1 "$work/engine.txt" | grep -q "fault=0"
restarts=$(tail -1 "$work/engine.txt" | sed -n 's/.* restarts=\([0-9]*\).*/\1/p')
# About once a second while the server is away (longer on a busy machine), never a busy loop.
[ "$restarts" -ge 1 ] && [ "$restarts" -le 12 ]
# One line per failing direction, not one per retry.
[ "$(wc -l <"$work/stderr.txt")" -le 4 ]
/usr/bin/python3 "$here/analyse.py" check "$work/signal.raw" "$work/in.raw" "$work/out.raw" 0 5
