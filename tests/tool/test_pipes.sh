#!/usr/bin/env bash
# klangsieb-file in pipelines: standard input and output ("-"), raw or WAV, at real-time pace
# with a reader on the other end, a reader that goes away, and wrong values for the options.
set -u
tool=$(realpath "$1")
failing=${2:+$(realpath "$2")}  # a library that makes reads of standard input fail
. "$(dirname "$0")/common.sh"
cd "$work"

sox -n -r 11025 -c 1 -b 16 in.wav synth 3.3 sine 440 sine 1700 vol 0.4
sox in.wav -t raw in.raw
sox -n -r 44100 -c 2 -b 16 in44.wav synth 2.2 sine 1000 whitenoise vol 0.3
sox in44.wav -t raw -c 1 -r 22050 in22.raw
sox -t raw -r 22050 -e signed -b 16 -c 1 in22.raw in22.wav
opts=(--set iir.lowpass=on --set iir.lowpass.hz=1000 --set hum=50hz --set noise.adaptive=on)
"$tool" --quiet "${opts[@]}" in.wav ref.wav || bad "file run"
tail -c +45 ref.wav > ref.raw

# A live stream: a writer hands the raw samples over at real-time pace, a reader on the other
# end notes when each block arrives. Output as a file would have it, block by block while the
# input still flows, each block within one block's time of its last input sample.
if $py - "$tool" "${opts[@]}" <<'PY'
import subprocess, sys, threading, time
tool, opts = sys.argv[1], sys.argv[2:]
data = open("in.raw", "rb").read()
block = 2048                      # bytes of one block of 1024 samples
p = subprocess.Popen([tool, "--quiet", *opts, "--raw", "-", "-"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
written = {}                      # block -> when its last byte was written
def writer():
    start = time.monotonic()
    for pos in range(0, len(data), 256):
        due = start + pos / 2 / 11025
        time.sleep(max(0.0, due - time.monotonic()))
        p.stdin.write(data[pos:pos + 256]); p.stdin.flush()
        end = pos + 256
        if end % block == 0: written[end // block - 1] = time.monotonic()
    p.stdin.close()
t = threading.Thread(target=writer); t.start()
out, arrived = b"", []
while True:
    piece = p.stdout.read1(65536) if hasattr(p.stdout, "read1") else p.stdout.read(block)
    if not piece: break
    out += piece
    now = time.monotonic()
    while len(arrived) < len(out) // block: arrived.append(now)
t.join(); err = p.stderr.read(); rc = p.wait()
lags = sorted(arrived[k] - written[k] for k in range(len(arrived)) if k in written)
median, worst = lags[len(lags) // 2], lags[-1]
print("blocks %d, lag after a block's last sample: median %.1f ms, worst %.1f ms"
      % (len(lags), median * 1000, worst * 1000))
ok = rc == 0 and not err and out == open("ref.raw", "rb").read()
ok = ok and median < 1024 / 11025 and worst < 1.0
sys.exit(0 if ok else 1)
PY
then ok "real-time raw stream: same samples, within a block"; else bad "real-time raw stream"; fi

# sox on both ends: WAV in through a pipe, raw out to sox; WAV out with --wav.
sox in.wav -t wav - | "$tool" --quiet "${opts[@]}" - - | sox -t raw -r 11025 -e signed -b 16 -c 1 - piped.wav
cmp -s <(tail -c +45 piped.wav) ref.raw && ok "sox | tool - - | sox" || bad "sox | tool - - | sox"
sox in.wav -t wav - | "$tool" --quiet --wav "${opts[@]}" - - | cat > piped2.wav
$py - <<'PY' && ok "--wav on a pipe: a WAV the reader takes" || bad "--wav on a pipe"
import sys, wave
w = wave.open("piped2.wav")
ok = w.getframerate() == 11025 and w.getnchannels() == 1 and w.getsampwidth() == 2
sys.exit(0 if ok and w.readframes(10**7) == open("ref.raw", "rb").read() else 1)
PY

# Other rates on standard input are resampled exactly as a file of that rate is.
"$tool" --quiet in44.wav ref44.wav && sox in44.wav -t wav - | "$tool" --quiet - got44.wav &&
    cmp -s got44.wav ref44.wav && ok "44.1 kHz stereo WAV on standard input" || bad "44.1 kHz on standard input"
"$tool" --quiet in22.wav ref22.wav && "$tool" --quiet --raw --rate 22050 - got22.wav < in22.raw &&
    cmp -s got22.wav ref22.wav && ok "--raw --rate 22050" || bad "--raw --rate 22050"
# A raw file may be named as well.
"$tool" --quiet "${opts[@]}" --raw in.raw got.wav && cmp -s got.wav ref.wav && ok "--raw with a file name" ||
    bad "--raw with a file name"

# A reader that goes away ends the run quietly: no line, exit 0, also with a live writer.
err=$( { "$tool" --quiet --raw - - < <(head -c 20000000 /dev/zero) | head -c 5000 > /dev/null; } 2>&1 )

[ -z "$err" ] && ok "closed output pipe: quiet" || bad "closed output pipe: '$err'"
status=$( { timeout 20 $py -c '
import sys, time
while True:
    sys.stdout.buffer.write(bytes(2048)); sys.stdout.flush(); time.sleep(0.05)' 2>/dev/null |
    timeout 20 "$tool" --quiet --raw - - 2> live.err | head -c 8192 > /dev/null; echo "${PIPESTATUS[1]}"; } )
[ "$status" = 0 ] && [ ! -s live.err ] && ok "closed output pipe with a live writer: exit 0, quiet" ||
    bad "closed output pipe with a live writer (status $status, '$(cat live.err)')"

# A raw device is an endless stream, on standard input or by name: read until the reader stops.
for src in "- < /dev/urandom" "/dev/zero"; do
    got=$(eval "\"\$tool\" --quiet --raw $src -" 2> dev.err | head -c 4000000 | wc -c)
    [ "$got" -eq 4000000 ] && [ ! -s dev.err ] && ok "--raw $src: read as an endless stream" ||
        bad "--raw $src: $got bytes, '$(cat dev.err)'"
done

# Raw input from wherever standard input stands in a file.
tail -c +1001 in.raw > rest.raw
"$tool" --quiet "${opts[@]}" --raw rest.raw rest.wav
$py -c 'import os, sys; os.lseek(0, 1000, 0); os.execv(sys.argv[1], sys.argv[1:])' \
    "$tool" --quiet "${opts[@]}" --raw - at.wav < in.raw && cmp -s at.wav rest.wav &&
    ok "raw standard input from a file position" || bad "raw standard input from a file position"

# A non-blocking pipe with a slow writer: nothing to read yet is waited for, not taken for the
# end; raw and WAV.
for kind in raw wav; do
    if $py - "$tool" "$kind" "${opts[@]}" <<'PY'
import os, subprocess, sys, threading, time
tool, kind, opts = sys.argv[1], sys.argv[2], sys.argv[3:]
data = open("in." + kind, "rb").read()
r, w = os.pipe()
os.set_blocking(r, False)
args = [tool, "--quiet", *opts] + (["--raw"] if kind == "raw" else []) + ["-", "-"]
p = subprocess.Popen(args, stdin=r, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
os.close(r)
def writer():
    for pos in range(0, len(data), 4000):
        os.write(w, data[pos:pos + 4000]); time.sleep(0.01)
    os.close(w)
t = threading.Thread(target=writer); t.start()
out, err = p.communicate(); t.join()
sys.exit(0 if p.returncode == 0 and not err and out == open("ref.raw", "rb").read() else 1)
PY
    then ok "non-blocking pipe, slow writer, $kind: all of it"; else bad "non-blocking pipe, slow writer, $kind"; fi
done

# A read error ends the run with one line and a non-zero exit; no output is left looking
# complete. (Reading a folder opened as standard input fails.)
expect_error "raw standard input that cannot be read" "$tool" --quiet --raw - unread.wav < .
expect_error "standard input that cannot be read" "$tool" --quiet - unread.wav < .
[ ! -e unread.wav ] && ok "no output after a read error" || bad "output left after a read error"
# A read error in the middle of the recording, raw and WAV, to a file and to standard output.
if [ -n "$failing" ]; then
    for kind in raw wav; do
        for out in unread.wav -; do
            raw=(); [ $kind = raw ] && raw=(--raw)
            expect_error "a read error after 30000 bytes of $kind, output $out" env \
                KLANGSIEB_FAIL_AFTER=30000 LD_PRELOAD="$failing" "$tool" --quiet "${raw[@]}" - "$out" < "in.$kind"
        done
    done
    [ ! -e unread.wav ] && ok "no output after a read error in the middle" ||
        bad "output left after a read error in the middle"
fi

# A report on standard output alongside a recording to a file, rows as they come.
"$tool" --quiet --report - in.wav rep.wav > rep.csv && [ "$(wc -l < rep.csv)" -eq 4 ] &&
    ok "report to standard output" || bad "report to standard output"

# Wrong values for the new options: one line, non-zero exit, nothing on disk lost.
cp ref.wav keep.wav
expect_error "--rate not a number" "$tool" --quiet --raw --rate fast in.raw keep.wav
expect_error "--rate 500" "$tool" --quiet --raw --rate 500 in.raw keep.wav
expect_error "--rate without --raw" "$tool" --quiet --rate 22050 in.wav keep.wav
expect_error "--rate without a value" "$tool" --quiet --raw in.raw keep.wav --rate
expect_error "recording and report both on standard output" "$tool" --quiet --report - in.wav -
expect_error "--list with files" "$tool" --list in.wav keep.wav
cmp -s keep.wav ref.wav && ok "refused runs keep the existing output" || bad "output lost"
[ -z "$(ls -A | grep '^\.')" ] || bad "temporary file left behind"

finish "pipe"
