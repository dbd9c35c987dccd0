#!/usr/bin/env bash
# "Reset" restarts the engine without playing the old contents of its output ring: after the
# restart radio_out is silent for the start-up queue, then the counter goes on with new
# audio; no sample older than one block behind the newest heard comes back. Neither start
# (the first one and the "Reset") costs a repeat or a drop: playback starts at its steady level.
# Usage: restart.sh DIR E2E-PROGRAM
. "$(dirname "$0")/common.sh" "$1" "$2" restart
open_sinks radio_in radio_out
/usr/bin/python3 "$here/counter.py" gen "$work/signal.raw" 12

attempt() {
    record_monitors
    # The recorders first: an idle null sink without them wakes late for a new stream.
    sleep 0.5
    timeout 60 "$prog" --seconds 17 --set TrackBardigaus=1 --reset-at 8 >"$work/engine.txt" &
    engine=$!
    pids+=($engine)
    sleep 2
    timeout 60 "${play_signal[@]}"
    engine_done "$engine"
    /usr/bin/python3 "$here/counter.py" check "$work/in.raw" "$work/out.raw" --from 4 \
        --restart-silence || return 1
    grep -q " repeats=0 drops=0 " "$work/engine.txt" || {
        echo "a start cost a repeat or a drop"
        return 1
    }
}

pass_once_in 4 attempt
