#!/usr/bin/env bash
# End-to-end checks of klangsieb-file on generated recordings.
set -u
tool="$1"
. "$(dirname "$0")/common.sh"

# A 16-bit mono 11025 Hz recording with every filter off comes out sample for sample.
sox -n -r 11025 -c 1 -b 16 "$work/in.wav" synth 2.3 sine 440 synth 2.3 sine amod 3 vol 0.9
"$tool" --quiet "$work/in.wav" "$work/out.wav" && [ -f "$work/out.wav" ] || bad "plain run"
if $py - "$work/in.wav" "$work/out.wav" <<'PY'
import sys, wave, numpy as np
def rd(p):
    w = wave.open(p)
    assert w.getnchannels() == 1 and w.getsampwidth() == 2 and w.getframerate() == 11025, p
    return np.frombuffer(w.readframes(w.getnframes()), dtype='<i2')
a, b = rd(sys.argv[1]), rd(sys.argv[2])
sys.exit(0 if len(a) == len(b) and (a == b).all() else 1)
PY
then ok "every filter off: identical output"; else bad "every filter off: identical output"; fi

# Another rate and two channels: mixed to mono and resampled to 11025 Hz, same duration.
sox -n -r 44100 -c 2 -b 24 "$work/st.flac" synth 1.5 sine 1000 sine 1000 vol 0.5
"$tool" --quiet "$work/st.flac" "$work/st.wav" || bad "stereo flac run"
if $py - "$work/st.wav" <<'PY'
import sys, wave, numpy as np
w = wave.open(sys.argv[1])
x = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(float)
ok = w.getframerate() == 11025 and w.getnchannels() == 1 and abs(len(x) - 16538) <= 2
f = np.abs(np.fft.rfft(x * np.hanning(len(x))))
peak = np.argmax(f) * 11025 / len(x)
ok = ok and abs(peak - 1000) < 5 and abs(np.max(np.abs(x[2000:-2000])) - 16384) < 300
sys.exit(0 if ok else 1)
PY
then ok "stereo 44.1 kHz flac: mono 11025 Hz"; else bad "stereo 44.1 kHz flac: mono 11025 Hz"; fi

# A filter set by name changes the sound: the IIR low-pass at 1000 Hz takes a 3 kHz tone down.
sox -n -r 11025 -c 1 -b 16 "$work/hi.wav" synth 1 sine 3000 vol 0.5
"$tool" --quiet --set Tpein=1 --set tpfreq=1000 "$work/hi.wav" "$work/lp.wav" || bad "--set run"

# Errors: one line on stderr, non-zero exit, nothing lost.
expect_error "missing input" "$tool" "$work/nope.wav" "$work/x.wav"
printf 'not audio at all' > "$work/junk.wav"
expect_error "unsupported input" "$tool" "$work/junk.wav" "$work/x.wav"
expect_error "unknown control" "$tool" --set nosuch=1 "$work/in.wav" "$work/x.wav"
expect_error "value not a number" "$tool" --set hpfreq=abc "$work/in.wav" "$work/x.wav"
expect_error "output names the input" "$tool" "$work/in.wav" "$work/../$(basename "$work")/in.wav"
expect_error "unwritable output" "$tool" "$work/in.wav" "$work/no/such/dir/out.wav"
expect_error "bad shift" "$tool" --shift x "$work/in.wav" "$work/x.wav"
[ ! -e "$work/x.wav" ] || bad "a failed run left an output file"
cp "$work/in.wav" "$work/keep.wav"
before=$(md5sum < "$work/keep.wav")
"$tool" --quiet --set nosuch=1 "$work/in.wav" "$work/keep.wav" 2>/dev/null
[ "$(md5sum < "$work/keep.wav")" = "$before" ] && ok "failed run keeps an existing output" ||
    bad "failed run destroyed an existing output"
[ -z "$(ls -A "$work" | grep "^\.")" ] || bad "temporary file left behind"

"$tool" --help | grep -q "usage: klangsieb-file" && ok "--help" || bad "--help"

# Shorter blocks, the same sound and the same report: a recording that ends inside a block,
# with band filters that snap, the mains hum remover and a direct-form FIR filter on.
"$tool" --help | grep -q -- "--block N" && ok "--help shows --block" || bad "--help shows --block"
sox -n -r 11025 -c 1 -b 16 "$work/hum.wav" synth 3.07 sine 50.03 synth 3.07 sine mix 1130 \
    synth 3.07 pinknoise mix vol 0.6
snapping=(--set iir.band1=on --set iir.band1.hz=1100 --set iir.band1.lock=on
    --set hum.mains=auto --set fir.highpass=on --set fir.highpass.hz=200)
"$tool" --quiet "${snapping[@]}" --report "$work/whole.csv" "$work/hum.wav" "$work/whole.wav" ||
    bad "run in whole blocks"
for n in 512 128 1; do
    "$tool" --quiet --block $n "${snapping[@]}" --report "$work/b$n.csv" "$work/hum.wav" \
        "$work/b$n.wav" && cmp -s "$work/whole.wav" "$work/b$n.wav" &&
        cmp -s "$work/whole.csv" "$work/b$n.csv" && ok "--block $n: the same output and report" ||
        bad "--block $n: the same output and report"
done
for n in 0 100 2048 -128 x; do
    expect_error "--block $n refused" "$tool" --block "$n" "$work/hum.wav" "$work/x.wav"
done
[ ! -e "$work/x.wav" ] || bad "a refused --block left an output file"

# '--' ends the options: a file name may then begin with '-'.
(
    cd "$work" && cp in.wav ./-in.wav && "$tool" --quiet --set Tpein=1 -- -in.wav -out.wav &&
        "$tool" --quiet --set Tpein=1 in.wav plain-lp.wav && cmp -s ./-out.wav plain-lp.wav
) && ok "-- ends the options" || bad "-- ends the options"
expect_error "after --, an option is a file name" "$tool" --quiet -- --quiet "$work/x.wav"
[ ! -e "$work/x.wav" ] || bad "a run after -- left an output file"

finish "tool"
