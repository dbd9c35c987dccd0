#!/usr/bin/env bash
# Soak of the live audio path, not part of the test run: a sample counter is played for a
# while through the real engine (ALSA, a private sound server, every stage off, unity gain),
# optionally beside a background load, and every gap, repeat and drop in the output is
# counted exactly, with the delay from input to output.
#
# Usage: soak.sh [--minutes N] [--seconds N] [--load N] [--pin CPU] [--no-rt] [--keep]
#                [--record-ms MS] [--quantum N] [--low-delay] [E2E-PROGRAM]
#   --minutes N, --seconds N  how long the counter plays (default 2 minutes)
#   --load N                  N processes that keep a core busy meanwhile (default 0)
#   --pin CPU                 pin the load to this CPU (taskset list, e.g. 0 or 0,1)
#   --no-rt                   run the program without the right to real-time scheduling
#   --keep                    keep the recordings (in build/soak-* beside the program)
#   --record-ms MS            latency the two recorders ask of the server (default 20)
#   --quantum N               PipeWire only: hold the server's cycle at N frames, whatever
#                             the clients ask (default 256, 23 ms at 11025 Hz, a desktop's
#                             cycle; 0 leaves it to the clients, and the recorders' short
#                             latency then sets it)
#   --low-delay               run the engine in the low-delay mode (blocks of 128 samples)
#   E2E-PROGRAM               klangsieb-e2e (default build/tests/e2e/klangsieb-e2e)
# Prints the engine's own counters and the counts found in the recordings; exits 0 when the
# output had no gap, repeat or drop, 1 otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=120
load=0
pin=
nort=0
keep=0
record_ms=20
quantum=256
mode=()
prog=
while [ $# -gt 0 ]; do
    case $1 in
        --minutes) seconds=$(($2 * 60)); shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --load) load=$2; shift 2 ;;
        --pin) pin=$2; shift 2 ;;
        --no-rt) nort=1; shift ;;
        --keep) keep=1; shift ;;
        --record-ms) record_ms=$2; shift 2 ;;
        --quantum) quantum=$2; shift 2 ;;
        --low-delay) mode=(--low-delay); shift ;;
        -h | --help) sed -n '2,/^[^#]/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) prog=$1; shift ;;
    esac
done
prog=${prog:-$here/../../build/tests/e2e/klangsieb-e2e}
[ -x "$prog" ] || { echo "soak: no program $prog (build klangsieb-e2e first)" >&2; exit 2; }
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")

dir=$(mktemp -d "${TMPDIR:-/tmp}/klangsieb-soak.XXXXXX")
loadpids=()
pids=()
cleanup() {
    for p in "${pids[@]}" "${loadpids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    bash "$here/server.sh" stop "$dir/server" >/dev/null 2>&1 || true
    if [ "$keep" = 1 ]; then echo "recordings kept in $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT

bash "$here/server.sh" start "$dir/server"
. "$here/env.sh" "$dir/server"
for s in radio_in radio_out; do
    timeout 10 pactl set-sink-volume $s 100%
    timeout 10 pactl set-sink-mute $s 0
done
# The recorders ask for 20 ms and would pull PipeWire's cycle down to about 10 ms; on a
# virtual machine the server then misses cycles now and then, in every stream alike.
if [ "$e2e_server" = pipewire ]; then
    timeout 10 pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
    [ "$quantum" = 0 ] || echo "PipeWire's cycle held at $quantum frames"
fi
/usr/bin/python3 "$here/counter.py" gen "$dir/signal.raw" "$seconds"

for ((i = 0; i < load; i++)); do
    if [ -n "$pin" ]; then
        taskset -c "$pin" bash -c 'while :; do :; done' &
    else
        bash -c 'while :; do :; done' &
    fi
    loadpids+=($!)
done

raw=(--format=s16le --rate=11025 --channels=1)
parec "${raw[@]}" --latency-msec="$record_ms" -d radio_in.monitor >"$dir/in.raw" &
pids+=($!)
parec "${raw[@]}" --latency-msec="$record_ms" -d radio_out.monitor >"$dir/out.raw" &
pids+=($!)
runner=("$prog")
# Root may always ask for real-time scheduling; without the capability it may not.
[ "$nort" = 1 ] && runner=(setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice "$prog")
"${runner[@]}" --seconds $((seconds + 6)) --set TrackBardigaus=1 ${mode[@]+"${mode[@]}"} \
    >"$dir/engine.txt" &
engine=$!
pids+=($engine)
sleep 2
echo "playing the counter for $seconds s, load $load${pin:+ on CPU $pin}, real-time $([ $nort = 1 ] && echo no || echo allowed), $(head -1 "$dir/engine.txt" | grep -o 'block=[0-9]*')"
timeout $((seconds + 60)) paplay --raw "${raw[@]}" --latency-msec=1000 -d radio_in "$dir/signal.raw"
wait "$engine"
sleep 0.5
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait "${pids[@]}" 2>/dev/null || true
pids=()
echo "engine: $(tail -1 "$dir/engine.txt")"
/usr/bin/python3 "$here/counter.py" check "$dir/in.raw" "$dir/out.raw" --no-gaps \
    --expect-repeats 0 --expect-drops 0
