#!/usr/bin/env bash
# klangsieb-file against what a careless or hostile user may hand it: outputs that are devices,
# FIFOs or links to them, "-" as the output, recordings of unknown or absurd length or rate,
# samples that are no numbers, outputs that cannot all be written, option values beyond their
# ranges, and paths that name something other than what the tool expects.
set -u
tool=$(realpath "$1")
. "$(dirname "$0")/common.sh"
cd "$work"

# One line on standard error that contains a text; then a non-zero exit.
expect_error_with() {
    local what="$1" text="$2"; shift 2
    local err
    err=$("$@" 2>&1 >/dev/null); local rc=$?
    if [ $rc -ne 0 ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [[ "$err" == *"$text"* ]]; then
        ok "$what: $err"
    else
        bad "$what (rc=$rc, '$err')"
    fi
}

# Sample count of a 16-bit mono 11025 Hz WAV, or nothing.
frames() {
    $py -c "import sys, wave; w = wave.open(sys.argv[1]); assert w.getframerate() == 11025; print(w.getnframes())" "$1" 2>/dev/null
}

# Recordings written byte by byte: float WAVs with samples that are no numbers, 16-bit WAVs
# with any rate in their header, a WAV whose format tag says MPEG.
$py - <<'PY'
import math, struct
def wav(path, fmt, bits, rate, data):
    align = bits // 8
    f = struct.pack("<HHIIHH", fmt, 1, rate, rate * align, align, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(f)) + f
    body += b"data" + struct.pack("<I", len(data)) + data
    open(path, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
tone = [0.5 * math.sin(2 * math.pi * 440 * i / 11025) for i in range(11025)]
def floats(path, bad):
    x = list(tone)
    for i, v in bad.items(): x[i] = v
    wav(path, 3, 32, 11025, struct.pack("<%df" % len(x), *x))
floats("tone.wav", {})
floats("nan.wav", {100: float("nan")})
floats("inf.wav", {100: float("inf"), 5000: float("-inf"), 9000: float("nan")})
for rate in (2, 999, 1000, 768000, 768001):
    wav("rate%d.wav" % rate, 1, 16, rate, bytes(32768))
# MPEG layer 3 in WAV: its own format block, then one frame header and no sound.
mp3 = struct.pack("<HHIIHHH", 0x55, 1, 11025, 2000, 1, 0, 12) + struct.pack("<HIHHH", 1, 2, 104, 1, 1393)
data = b"\xff\xfb\x90\x64" + bytes(2000)
body = b"WAVEfmt " + struct.pack("<I", len(mp3)) + mp3 + b"fact" + struct.pack("<II", 4, 11025)
body += b"data" + struct.pack("<I", len(data)) + data
open("mpeg.wav", "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
sox -n -r 11025 -c 1 -b 16 in.wav synth 1 sine 440 vol 0.5
"$tool" --quiet --report ref.csv in.wav ref.wav || bad "plain run"

# ---- Outputs that are no regular files are written into, never replaced ----

# A FIFO gets exactly what a file would, and stays a FIFO; likewise through a link.
mkfifo fifo
ln -s fifo fifo-link
for path in fifo fifo-link; do
    timeout 20 cat fifo > fromfifo.wav &
    reader=$!
    timeout 20 "$tool" --quiet in.wav "$path" || bad "output to $path: failed"
    wait $reader
    if [ -p fifo ] && [ -L fifo-link ] && cmp -s fromfifo.wav ref.wav; then
        ok "output to $path: the reader got the recording, the FIFO stays"
    else
        bad "output to $path: FIFO replaced or the reader got something else"
        rm -f fifo fifo-link && mkfifo fifo && ln -s fifo fifo-link
    fi
    timeout 20 cat fifo > fromfifo.csv &
    reader=$!
    timeout 20 "$tool" --quiet --report "$path" in.wav || bad "report to $path: failed"
    wait $reader
    if [ -p fifo ] && cmp -s fromfifo.csv ref.csv; then
        ok "report to $path: the reader got the report, the FIFO stays"
    else
        bad "report to $path: FIFO replaced or the reader got something else"
        rm -f fifo fifo-link && mkfifo fifo && ln -s fifo fifo-link
    fi
done

# Standard output as a pipe, named through /proc, as /dev/stdout names it.
"$tool" --quiet in.wav /proc/self/fd/1 | cat > frompipe.wav
cmp -s frompipe.wav ref.wav && ok "output to a pipe on standard output" ||
    bad "output to a pipe on standard output"

# A device node (as /dev/null is) where the test may make one.
if mknod null c 1 3 2>/dev/null; then
    ln -s null null-link
    for path in null null-link; do
        "$tool" --quiet in.wav "$path" || bad "output to device $path: failed"
        "$tool" --quiet --report "$path" in.wav out.wav || bad "report to device $path: failed"
        if [ -c null ] && [ -L null-link ]; then
            ok "output and report to device $path: the node stays"
        else
            bad "output and report to device $path: the node was replaced"
            rm -f null null-link && mknod null c 1 3 && ln -s null null-link
        fi
    done
else
    echo "skipped: device nodes (cannot make one here)"
fi

mkdir adir
expect_error_with "output names a folder" "folder" "$tool" --quiet in.wav adir
[ -d adir ] || bad "the folder was replaced"

# "-" is standard output: raw samples, or with --wav the recording a file would get (its
# sizes filled in where standard output is a file); no file named "-" appears.
"$tool" --quiet in.wav - > dash.raw && "$tool" --quiet --wav in.wav - > dash.wav
if cmp -s dash.wav ref.wav && cmp -s dash.raw <(tail -c +45 ref.wav); then
    ok "'-' as the output: standard output, raw or WAV"
else
    bad "'-' as the output: standard output, raw or WAV"
fi
[ ! -e ./- ] && ok "no file named '-'" || bad "a file named '-' was made"
rm -f ./-

# ---- Recordings of unknown or absurd length ----

# A FLAC written through a pipe has no length in its header; an Ogg with bytes after its end
# has none the reader can find. Both are read to their real end.
sox -n -r 44100 -c 2 -b 16 -t flac - synth 1 sine 1000 vol 0.5 | cat > pipe.flac
sox -n -r 44100 -c 2 ogg.ogg synth 1 sine 1000 vol 0.5
cp ogg.ogg trailing.ogg && head -c 3000 /dev/urandom >> trailing.ogg
for f in pipe.flac trailing.ogg; do
    "$tool" --quiet "$f" "$f.wav" && n=$(frames "$f.wav") && [ $((n - 11025)) -ge -2 ] &&
        [ $((n - 11025)) -le 2 ] && ok "$f: read to its end ($n samples)" ||
        bad "$f: not read to its end"
done

# A FLAC that claims 2^36 - 1 frames (68 billion) holds half a second: no allocation follows
# the claim, and memory stays small.
sox -n -r 11025 -c 1 -b 16 half.flac synth 0.5 sine 440 vol 0.5
$py - <<'PY'
b = bytearray(open("half.flac", "rb").read())
assert b[:4] == b"fLaC"
b[21] = (b[21] & 0xF0) | 0x0F  # the 36-bit total sample count of STREAMINFO
b[22:26] = b"\xff\xff\xff\xff"
open("claims68g.flac", "wb").write(b)
PY
if (ulimit -v 1000000; "$tool" --quiet claims68g.flac claims.wav) && [ "$(frames claims.wav)" = 5512 ]; then
    ok "a header claiming 68 billion frames: the half second it holds"
else
    bad "a header claiming 68 billion frames"
fi

# ---- Input rates outside 1000 Hz .. 768 kHz are refused ----

# With little memory, as the output of a 2 Hz header would take gigabytes.
for rate in 2 999 768001; do
    expect_error_with "rate $rate Hz refused" "$rate Hz" \
        bash -c 'ulimit -v 1000000; exec "$@"' - "$tool" --quiet "rate$rate.wav" x.wav
done
for rate in 1000 768000; do
    "$tool" --quiet "rate$rate.wav" "rate$rate.out.wav" && ok "rate $rate Hz read" ||
        bad "rate $rate Hz refused"
done

# ---- Samples that are no numbers ----

# One NaN becomes one silent sample: the rest of the output is as it would be, also behind a
# filter that keeps state, and one line on standard error says so.
"$tool" --quiet tone.wav tone.out.wav || bad "tone run"
"$tool" --quiet --set Tpein=1 --set tpfreq=2500 tone.wav tone.lp.wav || bad "tone low-pass run"
err=$("$tool" --quiet nan.wav nan.out.wav 2>&1); rc=$?
"$tool" --quiet --set Tpein=1 --set tpfreq=2500 nan.wav nan.lp.wav 2>/dev/null
if [ $rc -eq 0 ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [[ "$err" == *"1 sample"* ]] &&
    $py - <<'PY'
import sys, wave, numpy as np
def rd(p):
    w = wave.open(p)
    return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(int)
tone, nan, lp, nanlp = rd("tone.out.wav"), rd("nan.out.wav"), rd("tone.lp.wav"), rd("nan.lp.wav")
ok = nan[100] == 0 and (np.delete(nan, 100) == np.delete(tone, 100)).all()
# Behind the low-pass the missing sample is a small click that dies away.
ok = ok and len(nanlp) == len(lp) and np.abs(nanlp[2000:] - lp[2000:]).max() <= 1
ok = ok and np.abs(nanlp[2000:]).max() > 10000
sys.exit(0 if ok else 1)
PY
then
    ok "one NaN: one silent sample, the sound goes on, one line: $err"
else
    bad "one NaN (rc=$rc, '$err')"
fi
err=$("$tool" --quiet inf.wav inf.out.wav 2>&1)
[[ "$err" == *"3 samples"* ]] && ok "NaN and infinities counted: $err" || bad "infinities ('$err')"

# ---- A WAV cut short in its data ----

# Processed to where it ends, exit 0, with one line that says so; from a file and from a pipe.
# A stream's header that gives no length (our own --wav on a pipe) gets no such line.
head -c $((44 + 2 * 5513)) in.wav > cut.wav
head -c $((44 + 2 * 5513)) ref.wav > ref-cut.wav
for from in file pipe; do
    if [ $from = file ]; then
        err=$("$tool" --quiet cut.wav cut.out.wav 2>&1); rc=$?
    else
        err=$(cat cut.wav | "$tool" --quiet - cut.out.wav 2>&1); rc=$?
    fi
    if [ $rc -eq 0 ] && [ "$err" = "klangsieb-file: input ends after 0.5 s of the 1 s its header gives" ] &&
        [ "$(frames cut.out.wav)" = 5513 ] && cmp -s <(tail -c +45 cut.out.wav) <(tail -c +45 ref-cut.wav); then
        ok "a WAV cut short, from a $from: $err"
    else
        bad "a WAV cut short, from a $from (rc=$rc, '$err', $(frames cut.out.wav) samples)"
    fi
done
err=$("$tool" --quiet --wav in.wav - | "$tool" --quiet - stream.out.wav 2>&1)
[ -z "$err" ] && ok "a stream's WAV without a length: no line" || bad "a stream's WAV: '$err'"

# ---- A failed run leaves nothing new behind ----

expect_error "report cannot be written" "$tool" --quiet --report no/such/r.csv in.wav new.wav
[ ! -e new.wav ] && ok "no output made when the report fails" || bad "output made though the report failed"
expect_error "output cannot be written" "$tool" --quiet --report new.csv in.wav no/such/o.wav
[ ! -e new.csv ] && ok "no report made when the output fails" || bad "report made though the output failed"
cp ref.wav keep.wav
"$tool" --quiet --set Tpein=1 --report no/such/r.csv in.wav keep.wav 2>/dev/null
cmp -s keep.wav ref.wav && ok "an existing output survives a failing report" ||
    bad "an existing output was replaced though the report failed"
[ -z "$(ls -A | grep '^\.')" ] && ok "no temporary file left" || bad "temporary file left: $(ls -A | grep '^\.')"

# ---- Option values beyond their ranges ----

# Limited as the dialog would, with one line on standard error; any size the same way.
same_as() {  # description, reference output, expected stderr text (or ""), then options
    local what="$1" ref="$2" text="$3"; shift 3
    local err
    err=$("$tool" --quiet "$@" in.wav got.wav 2>&1); local rc=$?
    local said=yes
    if [ -z "$text" ]; then
        [ -z "$err" ] || said=no
    else
        [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [[ "$err" == *"$text"* ]] || said=no
    fi
    if [ $rc -eq 0 ] && cmp -s got.wav "$ref" && [ $said = yes ]; then
        ok "$what${err:+: $err}"
    else
        bad "$what (rc=$rc, '$err')"
    fi
}
"$tool" --quiet --set CheckBox6=1 --shift 4000 in.wav up.wav
"$tool" --quiet --set CheckBox6=1 --shift -4000 in.wav down.wav
"$tool" --quiet --set CheckBox6=1 --shift 0 in.wav zero.wav
"$tool" --quiet --set hpein=1 --set hpfreq=1000 in.wav hpmax.wav
"$tool" --quiet --set hpein=1 --set hpfreq=20 in.wav hpmin.wav
same_as "--shift 3999.96 rounds to 4000 quietly" up.wav "" --set CheckBox6=1 --shift 3999.96
same_as "--shift 5000" up.wav "-4000..4000" --set CheckBox6=1 --shift 5000
same_as "--shift 1e307" up.wav "-4000..4000" --set CheckBox6=1 --shift 1e307
same_as "--shift 1e308" up.wav "-4000..4000" --set CheckBox6=1 --shift 1e308
same_as "--shift 1e999" up.wav "-4000..4000" --set CheckBox6=1 --shift 1e999
same_as "--shift -1e308" down.wav "-4000..4000" --set CheckBox6=1 --shift -1e308
same_as "--shift 1e-320 is a tiny number" zero.wav "" --set CheckBox6=1 --shift 1e-320
same_as "--set hpfreq=5000" hpmax.wav "20..1000" --set hpein=1 --set hpfreq=5000
same_as "--set hpfreq beyond a long" hpmax.wav "20..1000" --set hpein=1 --set hpfreq=99999999999999999999999
same_as "--set hpfreq=-5" hpmin.wav "20..1000" --set hpein=1 --set hpfreq=-5
same_as "--set hpein=7" hpmax.wav "0..1" --set hpein=7 --set hpfreq=1000
expect_error_with "--shift nan" "not 'nan'" "$tool" --quiet --shift nan in.wav x.wav

# ---- Paths that name something else than the tool expects ----

mkfifo config.fifo
expect_error_with "--config names a FIFO" "not a regular file" \
    timeout 20 "$tool" --quiet --config config.fifo in.wav x.wav
expect_error_with "--report into /proc/self, where no file can be made" "in /proc/self" \
    "$tool" --quiet --report /proc/self/status in.wav x.wav
# A WAV whose format tag says MPEG: the tool's own line, not a decoder's notes.
expect_error_with "a WAV with an MPEG format tag" "mpeg.wav: not a recording" \
    "$tool" --quiet mpeg.wav x.wav
expect_error_with "input names a folder" "folder" "$tool" --quiet adir x.wav
[ ! -e x.wav ] || bad "a failed run left an output file"

finish "hostile input"
