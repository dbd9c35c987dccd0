#!/usr/bin/env bash
# The real engine through ALSA and the test server: a noise signal played into radio_in is
# captured from its monitor, run through the chain at unity gain and played into radio_out;
# the recordings of both monitors must hold the signal at the same level, without a gap or
# a repeated block, at a steady delay of at most 350 ms (three blocks and the transport
# through the server; the delay is printed). Further arguments go to the engine: with a
# filter set and --dspoff, the same must hold, because DSPoff then plays the input unfiltered.
# Usage: loopback.sh DIR E2E-PROGRAM SECONDS [ENGINE-OPTION...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh" "$1"
prog=$2
seconds=${3:-25}
shift $(($# < 3 ? $# : 3))
engineoptions=("$@")
work="$e2e_dir/loopback"
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

timeout 10 pactl set-sink-volume radio_in 100%
timeout 10 pactl set-sink-volume radio_out 100%
timeout 10 pactl set-sink-mute radio_in 0
timeout 10 pactl set-sink-mute radio_out 0
/usr/bin/python3 "$here/analyse.py" gen "$work/signal.raw" "$seconds"

raw=(--format=s16le --rate=11025 --channels=1 --latency-msec=20)
attempt() {
    parec "${raw[@]}" -d radio_in.monitor >"$work/in.raw" &
    pids+=($!)
    parec "${raw[@]}" -d radio_out.monitor >"$work/out.raw" &
    pids+=($!)
    # The engine runs with every stage off and the output gain at 1 (TrackBardigaus 1).
    length=$((seconds + 7))
    timeout $((length + 30)) "$prog" --seconds "$length" --set TrackBardigaus=1 \
        ${engineoptions[@]+"${engineoptions[@]}"} >"$work/engine.txt" &
    engine=$!
    pids+=($engine)
    sleep 2
    timeout $((seconds + 30)) paplay --raw "${raw[@]}" --latency-msec=1000 -d radio_in "$work/signal.raw"
    wait "$engine"
    cat "$work/engine.txt"
    sleep 0.5
    cleanup
    pids=()
    /usr/bin/python3 "$here/analyse.py" check "$work/signal.raw" "$work/in.raw" "$work/out.raw" \
        0 $((seconds - 5)) 350
}

# A machine that stalls the sound server itself (a loaded CI runner, a busy host) can break
# a run: even the recording of the input then has gaps. One of four runs must be clean; every
# outcome is printed.
for run in 1 2 3 4; do
    attempt && exit 0
    echo "run $run failed"
done
exit 1
