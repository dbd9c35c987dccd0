#!/usr/bin/env bash
# The stream survives a stall: the engine's process is stopped for 1.5 s in the middle of a
# run, so playback runs dry and capture overflows; both are recovered, counted, and the
# output afterwards is again the input, delayed steadily. Usage: recovery.sh DIR E2E-PROGRAM
. "$(dirname "$0")/common.sh" "$1" "$2" recovery
open_sinks radio_in radio_out
/usr/bin/python3 "$here/analyse.py" gen "$work/signal.raw" 18

attempt() {
    record_monitors
    # Not under timeout: the signal goes to the engine's own process. It ends by itself.
    "$prog" --seconds 22 --set TrackBardigaus=1 >"$work/engine.txt" &
    engine=$!
    pids+=($engine)
    sleep 2
    timeout 60 "${play_signal[@]}" &
    player=$!
    pids+=($player)
    sleep 5
    kill -STOP "$engine"
    sleep 1.5
    kill -CONT "$engine"
    wait "$player"
    engine_done "$engine"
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

pass_once_in 4 attempt
