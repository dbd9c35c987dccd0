#!/usr/bin/env bash
# A repeat or a drop never plays old audio: a sample counter runs through the real engine
# while it is made to see its playback queue empty once (it repeats a block), too long once
# (it drops one) and its block work is held for 100 ms, a slow moment within the margin the
# playback queue keeps (at least 0.13 s). The recording of radio_out must show
# exactly one repeat of at most a block's age, one drop, no gap, and nothing older than one
# block behind the newest sample heard. Usage: stale.sh DIR E2E-PROGRAM
. "$(dirname "$0")/common.sh" "$1" "$2" stale
open_sinks radio_in radio_out
/usr/bin/python3 "$here/counter.py" gen "$work/signal.raw" 16

attempt() {
    record_monitors
    timeout 60 "$prog" --seconds 21 --set TrackBardigaus=1 \
        --repeat-at 7 --drop-at 10 --stall-at 13 100 >"$work/engine.txt" &
    engine=$!
    pids+=($engine)
    sleep 2
    timeout 60 "${play_signal[@]}"
    engine_done "$engine"
    grep -q " repeats=1 drops=1 " "$work/engine.txt" || return 1
    # From second 4 on: the start and the player's first moments are no concern here.
    /usr/bin/python3 "$here/counter.py" check "$work/in.raw" "$work/out.raw" --from 4 \
        --expect-repeats 1 --expect-drops 1 --no-gaps
}

pass_once_in 4 attempt
