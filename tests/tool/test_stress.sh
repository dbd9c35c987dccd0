#!/usr/bin/env bash
# klangsieb-file's batch with several files at once, over many short recordings and with the
# stages that set up the most on: every run ends (no crash, no hang), says nothing, exits 0,
# leaves no temporary file, and gives each output exactly as one file at a time does. Meant
# for sanitizer builds too (ThreadSanitizer, AddressSanitizer): a report there fails the run.
# KLANGSIEB_STRESS_ROUNDS (default 2) and KLANGSIEB_STRESS_FILES (default 200) make it longer;
# the time of each round is printed beside that of -j 1.
set -u
tool=$(realpath "$1")
. "$(dirname "$0")/common.sh"
cd "$work"

rounds=${KLANGSIEB_STRESS_ROUNDS:-2}
files=${KLANGSIEB_STRESS_FILES:-200}
# A sanitizer's report ends the process with this status, whatever the tool would return.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:exitcode=86"
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:exitcode=86:halt_on_error=1"

# Short recordings of a few lengths and rates (0.1 to 0.4 s), written without sox to keep the
# set-up quick.
mkdir in
$py - "$files" <<'PY'
import math, random, struct, sys
random.seed(33)
for i in range(int(sys.argv[1])):
    rate = (11025, 8000, 22050)[i % 3]
    n = int(rate * (0.1 + 0.3 * random.random()))
    f = 200 + 3000 * random.random()
    x = [int(12000 * math.sin(2 * math.pi * f * t / rate) + random.gauss(0, 2000)) for t in range(n)]
    data = struct.pack("<%dh" % n, *[max(-32768, min(32767, v)) for v in x])
    fmt = struct.pack("<HHIIHH", 1, 1, rate, 2 * rate, 2, 16)
    body = b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
    open("in/r%03d.wav" % i, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY

opts=(--set peak=on --set fir.lowpass=on --set fir.taps=513 --set fir.band1=on --set tone=on
    --set noise.adaptive=on --set hum=free --set shift=on --set shift.hz=300)
seconds() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
mkdir one
start=$(seconds)
timeout 1200 "$tool" --quiet -j 1 "${opts[@]}" -o one in/*.wav 2> one.err
rc=$?
single=$(since "$start")
[ $rc -eq 0 ] && [ ! -s one.err ] && ok "-j 1 over $files files: ${single} s" ||
    bad "-j 1 (rc=$rc, '$(head -c 2000 one.err)')"

for round in $(seq "$rounds"); do
    rm -rf out && mkdir out
    start=$(seconds)
    # A run that hangs is stopped long after any run of -j 1 would have ended.
    timeout 1200 "$tool" --quiet -j 4 "${opts[@]}" -o out in/*.wav 2> out.err
    rc=$?
    took=$(since "$start")
    same=$(cd one && for f in *.wav; do cmp -s "$f" "../out/$f" && echo "$f"; done | wc -l)
    left=$(ls -A out | grep -c '^\.')
    if [ $rc -eq 0 ] && [ ! -s out.err ] && [ "$same" -eq "$files" ] && [ "$left" -eq 0 ]; then
        ok "round $round, -j 4: all $files outputs as -j 1 makes them, ${took} s"
    else
        bad "round $round, -j 4 (rc=$rc, $same of $files equal, $left temporary files, '$(head -c 2000 out.err)')"
    fi
done
finish "stress"
