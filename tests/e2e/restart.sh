#!/usr/bin/env bash
# "Reset" restarts the engine without playing the old contents of its output ring: after the
# restart radio_out is silent for the start-up queue, then the counter goes on with new
# audio; no sample older than one block behind the newest heard comes back. Neither start
# (the first one and the "Reset") costs a repeat or a drop: playback starts at its steady level.
# Usage: restart.sh DIR E2E-PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh" "$1"
prog=$2
work="$e2e_dir/restart"
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
for s in radio_in radio_out; do
    timeout 10 pactl set-sink-volume $s 100%
    timeout 10 pactl set-sink-mute $s 0
done
/usr/bin/python3 "$here/counter.py" gen "$work/signal.raw" 12

raw=(--format=s16le --rate=11025 --channels=1 --latency-msec=20)
attempt() {
    parec "${raw[@]}" -d radio_in.monitor >"$work/in.raw" &
    pids+=($!)
    parec "${raw[@]}" -d radio_out.monitor >"$work/out.raw" &
    pids+=($!)
    # The recorders first: an idle null sink without them wakes late for a new stream.
    sleep 0.5
    timeout 60 "$prog" --seconds 17 --set TrackBardigaus=1 --reset-at 8 >"$work/engine.txt" &
    engine=$!
    pids+=($engine)
    sleep 2
    timeout 60 paplay --raw "${raw[@]}" --latency-msec=1000 -d radio_in "$work/signal.raw"
    wait "$engine"
    cat "$work/engine.txt"
    sleep 0.5
    cleanup
    pids=()
    /usr/bin/python3 "$here/counter.py" check "$work/in.raw" "$work/out.raw" --from 4 \
        --restart-silence || return 1
    grep -q " repeats=0 drops=0 " "$work/engine.txt" || {
        echo "a start cost a repeat or a drop"
        return 1
    }
}

for run in 1 2 3 4; do
    attempt && exit 0
    echo "run $run failed"
done
exit 1
