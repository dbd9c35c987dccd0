#!/usr/bin/env bash
# The stream survives a stall: the engine's process is stopped for 1.5 s in the middle of a
# run, so playback runs dry and capture overflows; both are recovered, counted, and the
# output afterwards is again the input, delayed steadily. Usage: recovery.sh DIR E2E-PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh" "$1"
prog=$2
work="$e2e_dir/recovery"
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

for s in radio_in radio_out; do
    timeout 10 pactl set-sink-volume $s 100%
    timeout 10 pactl set-sink-mute $s 0
done
/usr/bin/python3 "$here/analyse.py" gen "$work/signal.raw" 18

raw=(--format=s16le --rate=11025 --channels=1 --latency-msec=20)
attempt() {
    parec "${raw[@]}" -d radio_in.monitor >"$work/in.raw" &
    pids+=($!)
    parec "${raw[@]}" -d radio_out.monitor >"$work/out.raw" &
    pids+=($!)
    # Not under timeout: the signal goes to the engine's own process. It ends by itself.
    "$prog" --seconds 22 --set TrackBardigaus=1 >"$work/engine.txt" &
    engine=$!
    pids+=($engine)
    sleep 2
    timeout 60 paplay --raw "${raw[@]}" --latency-msec=1000 -d radio_in "$work/signal.raw" &
    player=$!
    pids+=($player)
    sleep 5
    kill -STOP "$engine"
    sleep 1.5
    kill -CONT "$engine"
    wait "$player"
    wait "$engine"
    cat "$work/engine.txt"
    sleep 0.5
    cleanup
    pids=()
    # Playback ran dry while the process stood still: at least one underrun, recovered once.
    # PipeWire's own ALSA plugin runs its thread inside the program's process, so it stands
    # still too: it skips the lost time without reporting an underrun.
    underruns=$(sed -n 's/.*underruns=\([0-9]*\).*/\1/p' "$work/engine.txt")
    least=1
    [ "$e2e_alsa" = pipewire ] && least=0
    [ "$underruns" -ge $least ] && [ "$underruns" -le 3 ] || {
        echo "expected $least to three underruns, counted $underruns"
        return 1
    }
    grep -q "capturelost=0" "$work/engine.txt" || return 1
    # From second 10 of the signal on the output is again the input, delayed steadily.
    /usr/bin/python3 "$here/analyse.py" check "$work/signal.raw" "$work/in.raw" "$work/out.raw" 10 6
}

# A machine that stalls the sound server itself (a loaded CI runner, a busy host) can break
# a run: even the recording of the input then has gaps. One of four runs must be clean; every
# outcome is printed.
for run in 1 2 3 4; do
    attempt && exit 0
    echo "run $run failed"
done
exit 1
