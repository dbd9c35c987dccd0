#!/usr/bin/env bash
# A repeat or a drop never plays old audio: a sample counter runs through the real engine
# while it is made to see its playback queue empty once (it repeats a block), too long once
# (it drops one) and its block work is held for 100 ms, a slow moment within the margin the
# playback queue keeps (at least 0.13 s). The recording of radio_out must show
# exactly one repeat of at most a block's age, one drop, no gap, and nothing older than one
# block behind the newest sample heard. Usage: stale.sh DIR E2E-PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh" "$1"
prog=$2
work="$e2e_dir/stale"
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
/usr/bin/python3 "$here/counter.py" gen "$work/signal.raw" 16

raw=(--format=s16le --rate=11025 --channels=1 --latency-msec=20)
attempt() {
    parec "${raw[@]}" -d radio_in.monitor >"$work/in.raw" &
    pids+=($!)
    parec "${raw[@]}" -d radio_out.monitor >"$work/out.raw" &
    pids+=($!)
    timeout 60 "$prog" --seconds 21 --set TrackBardigaus=1 \
        --repeat-at 7 --drop-at 10 --stall-at 13 100 >"$work/engine.txt" &
    engine=$!
    pids+=($engine)
    sleep 2
    timeout 60 paplay --raw "${raw[@]}" --latency-msec=1000 -d radio_in "$work/signal.raw"
    wait "$engine"
    cat "$work/engine.txt"
    sleep 0.5
    cleanup
    pids=()
    grep -q " repeats=1 drops=1 " "$work/engine.txt" || return 1
    # From second 4 on: the start and the player's first moments are no concern here.
    /usr/bin/python3 "$here/counter.py" check "$work/in.raw" "$work/out.raw" --from 4 \
        --expect-repeats 1 --expect-drops 1 --no-gaps
}

# A machine that stalls the sound server itself can break a run; one of four must be clean.
for run in 1 2 3 4; do
    attempt && exit 0
    echo "run $run failed"
done
exit 1
