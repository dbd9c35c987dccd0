#!/usr/bin/env bash
# The real engine through ALSA and the test server: a noise signal played into radio_in is
# captured from its monitor, run through the chain at unity gain and played into radio_out;
# the recordings of both monitors must hold the signal at the same level, without a gap or
# a repeated block, at a steady delay of at most 350 ms (three blocks and the transport
# through the server; the delay is printed), or 80 ms with --low-delay. Further arguments go to
# the engine: with a filter set and --dspoff, the same must hold, because DSPoff then plays the
# input unfiltered.
# Usage: loopback.sh DIR E2E-PROGRAM SECONDS [ENGINE-OPTION...]
. "$(dirname "$0")/common.sh" "$1" "$2" loopback
seconds=${3:-25}
shift $(($# < 3 ? $# : 3))
engineoptions=("$@")
limit=350
for o in "$@"; do [ "$o" = --low-delay ] && limit=80; done
open_sinks radio_in radio_out
/usr/bin/python3 "$here/analyse.py" gen "$work/signal.raw" "$seconds"

attempt() {
    record_monitors
    # The engine runs with every stage off and the output gain at 1 (TrackBardigaus 1).
    length=$((seconds + 7))
    timeout $((length + 30)) "$prog" --seconds "$length" --set TrackBardigaus=1 \
        ${engineoptions[@]+"${engineoptions[@]}"} >"$work/engine.txt" &
    engine=$!
    pids+=($engine)
    sleep 2
    timeout $((seconds + 30)) "${play_signal[@]}"
    engine_done "$engine"
    /usr/bin/python3 "$here/analyse.py" check "$work/signal.raw" "$work/in.raw" "$work/out.raw" \
        0 $((seconds - 5)) "$limit"
}

pass_once_in 4 attempt
