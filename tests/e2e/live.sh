#!/usr/bin/env bash
# klangsieb-live through the test server: signals played into radio_in, the program between
# radio_in's monitor and radio_out, both monitors recorded.
# Usage: live.sh DIR LIVE-PROGRAM CASE, CASE one of
#   hum      a tone with mains hum in, the hum gone at the output, the tone kept
#   hup      SIGHUP after the memory in the configuration file changed: the filtering
#            changes without a gap; a file that cannot be read then leaves it as it is
#   stop     SIGTERM and SIGINT end it within a second with exit 0, every stage on; the
#            sound ends where a block ends
#   server   the sound server dies and comes back: said once, counted, sound again
#   gone     while the server is killed, stopped (SIGSTOP) or restarting: the fault said,
#            next to no CPU, and SIGTERM still ends it within a second with exit 0
#   names    devices by ALSA name: one that plays, one that does not exist
#   options  wrong options and settings: one line, exit 2, nothing started
. "$(dirname "$0")/common.sh" "$1" "$2" "live-$3"
case=$3
py=/usr/bin/python3
open_sinks radio_in radio_out

# Ends the program with a signal and waits for it; its exit status must be 0. (The cases run
# inside a condition, where set -e does not act: each check returns by itself.)
finish() {
    kill -"${2:-TERM}" "$1"
    local rc=0
    wait "$1" || rc=$?
    echo "standard error:"
    cat "$work/stderr.txt"
    [ "$rc" -eq 0 ] || { echo "exit status $rc"; return 1; }
}
# The counters of the last status line.
counted() {
    tail -1 "$work/stderr.txt" | sed -n "s/.* $1 \([0-9]*\).*/\1/p"
}

hum() {
    $py "$here/live.py" hum "$work/signal.raw" 12
    record_monitors
    "$prog" --set hum=50hz --set TrackBardigaus=1 2>"$work/stderr.txt" &
    live=$!
    pids+=($live)
    sleep 2
    timeout 40 "${play_signal[@]}"
    sleep 1
    finish "$live" || return 1
    grep -q "stopped; .* hum [0-9.]* Hz" "$work/stderr.txt" || return 1
    $py "$here/live.py" checkhum "$work/in.raw" "$work/out.raw"
}

hup() {
    $py "$here/live.py" two "$work/signal.raw" 14
    $py "$here/live.py" config "$work/config.dat" 0
    # It looks for any silence in the output, and checks no delay.
    record_monitors 200
    "$prog" --config "$work/config.dat" --preset 1 2>"$work/stderr.txt" &
    live=$!
    pids+=($live)
    sleep 2
    timeout 40 "${play_signal[@]}" &
    player=$!
    pids+=($player)
    sleep 6
    # Memory 1 becomes a low-pass at 1000 Hz.
    $py "$here/live.py" config "$work/config.dat" 1
    kill -HUP "$live"
    sleep 3
    # A file that is no configuration: said, and the low-pass stays.
    echo "not a configuration" >"$work/config.dat"
    kill -HUP "$live"
    wait "$player"
    sleep 1
    finish "$live" || return 1
    grep -q "SIGHUP: memory 1 of .*config.dat applied" "$work/stderr.txt" || return 1
    grep -q "SIGHUP: .*config.dat is not a configuration.*; the settings stay as they were" \
        "$work/stderr.txt" || return 1
    for c in repeats drops gaps faults; do
        [ "$(counted $c)" = 0 ] || { echo "$c: $(counted $c)"; return 1; }
    done
    $py "$here/live.py" checkswitch "$work/out.raw"
}

# Every stage on, at settings that leave a voice band through, the FIR at its longest.
allstages=(--set peak=on --set iir.highpass=on --set iir.highpass.hz=200 --set iir.lowpass=on
    --set iir.lowpass.hz=3500 --set iir.band1=on --set iir.band1.hz=440 --set iir.band1.width=0.2
    --set iir.band2=on --set iir.band2.hz=2000 --set iir.band2.stop=on --set fir.highpass=on
    --set fir.highpass.hz=100 --set fir.lowpass=on --set fir.lowpass.hz=4000 --set fir.band1=on
    --set fir.band1.hz=1000 --set fir.band1.width=0.2 --set fir.band2=on --set fir.band2.hz=3000
    --set fir.band2.stop=on --set fir.taps=513 --set tone=on --set hum=50hz
    --set noise.gate=auto --set noise.adaptive=on --set shift=on --set shift.hz=10
    --set TrackBardigaus=1)

stop() {
    $py "$here/live.py" two "$work/signal.raw" 30
    timeout 60 "${play_signal[@]}" &
    pids+=($!)
    for sig in TERM INT; do
        "$prog" "${allstages[@]}" 2>"$work/stderr.txt" &
        live=$!
        pids+=($live)
        sleep 3
        local t0 t1
        t0=$(date +%s%N)
        finish "$live" "$sig" || return 1
        t1=$(date +%s%N)
        echo "SIG$sig: ended after $(((t1 - t0) / 1000000)) ms"
        [ $((t1 - t0)) -lt 1000000000 ] || return 1
        grep -q "stopped; " "$work/stderr.txt" || return 1
    done
    # Without stages, at 0 dB, the input played from before the start to after the stop: the
    # sound at the output ends where a block ends.
    parec "${raw[@]}" -d radio_out.monitor >"$work/out.raw" &
    pids+=($!)
    sleep 0.5
    "$prog" --set TrackBardigaus=1 2>"$work/stderr.txt" &
    live=$!
    pids+=($live)
    sleep 3
    finish "$live" || return 1
    sleep 0.5
    $py "$here/live.py" checkend "$work/out.raw"
}

server() {
    "$prog" --set TrackBardigaus=1 2>"$work/stderr.txt" &
    live=$!
    pids+=($live)
    sleep 3
    bash "$here/server-crash.sh" "$1" 3 || return 1
    # Its retry about once a second, then sound.
    sleep 4
    $py "$here/live.py" two "$work/signal.raw" 4
    record_monitors
    sleep 0.5
    timeout 30 "${play_signal[@]}"
    sleep 1
    finish "$live" || return 1
    grep -q "klangsieb-live: No sound; " "$work/stderr.txt" || return 1
    grep -q "klangsieb-live: sound again" "$work/stderr.txt" || return 1
    [ "$(counted faults)" = 1 ] || return 1
    # The tones came through after the server's return.
    $py - "$work/out.raw" <<'PY'
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype="<i2").astype(float) / 32768
peak = np.abs(x).max()
print(f"output peak {peak:.2f}")
sys.exit(0 if peak > 0.2 else 1)
PY
}

# CPU time of a process over a few seconds, in per cent of one core.
cpu_share() { # cpu_share PID SECONDS
    local a b
    a=$(awk '{print $14 + $15}' "/proc/$1/stat")
    sleep "$2"
    b=$(awk '{print $14 + $15}' "/proc/$1/stat")
    echo $(((b - a) * 100 / ($2 * $(getconf CLK_TCK))))
}

# SIGTERM ends it within a second, with exit 0.
prompt_end() {
    local t0 t1
    t0=$(date +%s%N)
    finish "$1" || return 1
    t1=$(date +%s%N)
    echo "$2: ended $(((t1 - t0) / 1000000)) ms after SIGTERM"
    [ $((t1 - t0)) -lt 1000000000 ]
}

gone() {
    local rc=0
    gone_each "$1" || rc=1
    # Whatever happened, the server runs again for the tests after this one.
    wait
    bash "$here/server.sh" resume "$1" >/dev/null
    timeout 5 pactl info >/dev/null 2>&1 || bash "$here/server.sh" restart "$1" >/dev/null
    return $rc
}

gone_each() {
    local how cpu
    for how in killed paused restarting; do
        "$prog" --set TrackBardigaus=1 2>"$work/stderr.txt" &
        live=$!
        pids+=($live)
        sleep 3
        case $how in
        killed) bash "$here/server.sh" kill "$1" >/dev/null ;;
        paused) bash "$here/server.sh" pause "$1" >/dev/null ;;
        restarting) bash "$here/server.sh" restart "$1" >/dev/null & ;;
        esac
        if [ "$how" != restarting ]; then
            sleep 3
            cpu=$(cpu_share "$live" 3)
            echo "server $how: klangsieb-live used $cpu % of a core"
            grep -q "klangsieb-live: No sound; " "$work/stderr.txt" ||
                { echo "no fault said"; cat "$work/stderr.txt"; return 1; }
            [ "$cpu" -le 5 ] || return 1
        else
            sleep 0.3
        fi
        prompt_end "$live" "server $how" || return 1
        case $how in
        killed) bash "$here/server.sh" restart "$1" >/dev/null ;;
        paused) bash "$here/server.sh" resume "$1" >/dev/null ;;
        restarting) wait ;;
        esac
    done
}

names() {
    # A device named on the command line: radio_out_direct is the server's radio_out without
    # the default's detour, and it is not the default.
    $py "$here/live.py" two "$work/signal.raw" 4
    record_monitors
    "$prog" --out radio_out_direct --set TrackBardigaus=1 2>"$work/stderr.txt" &
    live=$!
    pids+=($live)
    sleep 2
    timeout 30 "${play_signal[@]}"
    sleep 1
    finish "$live" || return 1
    grep -q 'capture "default", playback "radio_out_direct"' "$work/stderr.txt" || return 1
    $py - "$work/out.raw" <<'PY' || return 1
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype="<i2").astype(float) / 32768
print(f"output peak {np.abs(x).max():.2f}")
sys.exit(0 if np.abs(x).max() > 0.2 else 1)
PY
    # A device that does not exist: named in the fault, tried again, and no reason to end.
    "$prog" --in no_such_device 2>"$work/stderr.txt" &
    live=$!
    pids+=($live)
    sleep 3
    finish "$live" || return 1
    grep -q 'No sound; Input "no_such_device" failed; Trying again every second' \
        "$work/stderr.txt" || return 1
    [ "$(counted faults)" = 1 ] || return 1
    # Said once, not at every attempt.
    [ "$(grep -c 'cannot open capture device "no_such_device"' "$work/stderr.txt")" = 1 ]
}

options() {
    local fails=0
    wrong() {  # the line expected, then the options
        local expect=$1 rc=0
        shift
        timeout 10 "$prog" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" || rc=$?
        if [ "$rc" -eq 2 ] && [ "$(wc -l <"$work/stderr.txt")" -eq 1 ] &&
            grep -q "^klangsieb-live: $expect" "$work/stderr.txt" && [ ! -s "$work/stdout.txt" ]; then
            echo "ok: $* -> $(cat "$work/stderr.txt")"
        else
            echo "FAILED: $* -> exit $rc: $(cat "$work/stderr.txt")"
            fails=$((fails + 1))
        fi
    }
    $py "$here/live.py" config "$work/config.dat" 1
    wrong "unknown option --bogus" --bogus
    wrong "takes no file names" in.wav
    wrong "--in needs a value" --in
    wrong "--set takes KEY=VALUE" --set hum
    wrong "no control named 'hun'; did you mean 'hum'?" --set hun=50hz
    wrong "--preset takes 0..6" --preset 9
    wrong "--shift takes a number" --shift fast
    wrong "cannot read $work/nope.dat" --config "$work/nope.dat" --preset 1
    wrong "no memory named 'Breit'" --config "$work/config.dat" --preset Breit
    # The legacy names and a memory by name are taken: --list-devices then lists and ends.
    timeout 10 "$prog" --config "$work/config.dat" --preset Schmal --set Tpein=0 --list-devices \
        >"$work/stdout.txt"
    grep -q "^capture devices:" "$work/stdout.txt" && grep -q "^  default " "$work/stdout.txt" ||
        fails=$((fails + 1))
    [ "$fails" -eq 0 ]
}

# A run that compares recordings gets three chances; the wrong options are checked once.
runs=3
[ "$case" = options ] && runs=1
pass_once_in "$runs" "$case" "$1"
