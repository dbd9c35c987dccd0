#!/usr/bin/env bash
# The sound server dies in the middle of a run and comes back: the engine reports the fault,
# retries by itself about once a second and plays again once the server is back, without a
# restart from outside. Afterwards a signal played into radio_in reaches radio_out whole.
# Usage: server-return.sh DIR E2E-PROGRAM
. "$(dirname "$0")/common.sh" "$1" "$2" server-return

/usr/bin/python3 "$here/analyse.py" gen "$work/signal.raw" 8

# A run can be broken by the sound server itself (see pass_once_in); each attempt kills and
# restarts it again.
attempt() {
    # The engine runs 32 s and prints its counters and fault every second.
    timeout 70 "$prog" --seconds 32 --set TrackBardigaus=1 --status >"$work/engine.txt" \
        2>"$work/stderr.txt" &
    engine=$!
    pids+=($engine)
    sleep 3
    bash "$here/server-crash.sh" "$1" 3
    # Give the engine its retry and its start (PipeWire takes a few seconds more than PulseAudio
    # until its sinks are ready), then play the signal through it.
    for _ in $(seq 30); do
        tail -1 "$work/engine.txt" | grep -q "fault=0" && break
        sleep 0.5
    done
    sleep 2
    record_monitors
    sleep 0.5
    timeout 30 "${play_signal[@]}"
    engine_done "$engine"
    echo "standard error:"
    cat "$work/stderr.txt"
    # The fault was seen while the server was gone, and was over at the end.
    grep -q "fault=[123]" "$work/engine.txt" || return 1
    tail -1 "$work/engine.txt" | grep -q "fault=0" || return 1
    restarts=$(tail -1 "$work/engine.txt" | sed -n 's/.* restarts=\([0-9]*\).*/\1/p')
    # About once a second while the server is away (longer on a busy machine), never a busy loop.
    [ "$restarts" -ge 1 ] && [ "$restarts" -le 20 ] || return 1
    # One line per failing direction, not one per retry.
    [ "$(wc -l <"$work/stderr.txt")" -le 4 ] || return 1
    /usr/bin/python3 "$here/analyse.py" check "$work/signal.raw" "$work/in.raw" "$work/out.raw" 0 5
}

pass_once_in 3 attempt "$1"
