#!/usr/bin/env bash
# Runs two builds of the offline tool over the same test recordings with many settings (every
# stage alone at its settings, every FIR length, and every stage together) and counts where
# their 16-bit outputs differ. Use it to show that a faster build sounds the same.
#
# Usage: bench/compare-outputs.sh [--block N] OLD-KLANGSIEB-FILE NEW-KLANGSIEB-FILE
# Prints one line per recording and setting: samples compared, samples that differ, the
# largest difference in LSB; then the totals. Exit status 1 when any output differs by more
# than 1 LSB or in more than 0.1 % of its samples.
#
# With --block N the new tool filters N samples at a time (the old one its default 1024), and
# the stages that came later (mains hum remover, automatic notch, spectral noise reduction)
# are compared as well: give the same tool twice to see that the block length leaves the
# sound as it is, e.g. bench/compare-outputs.sh --block 128 build/tools/klangsieb-file{,}
set -euo pipefail
new_options=()
later_stages=false
if [ "${1:-}" = --block ]; then
    new_options=(--block "$2")
    later_stages=true
    shift 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Test recordings, 20 s each at 11025 Hz: the demo (tone, hum, hiss, crackle, whistle), noise
# with tones and clicks, a loud burst that ends in silence, and a slow sweep.
$py - "$here/../tools/plotreport.py" "$work" <<'PY'
import importlib.util, sys, wave
import numpy as np
loader = importlib.util.spec_from_file_location("plotreport", sys.argv[1])
m = importlib.util.module_from_spec(loader)
loader.loader.exec_module(m)
out = sys.argv[2]
m.demo(f"{out}/demo.wav", seconds=20)
rate, n = 11025, 20 * 11025
t = np.arange(n) / rate
rng = np.random.default_rng(3)
def save(name, x):
    w = wave.open(f"{out}/{name}.wav", "wb")
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(np.round(x).clip(-32768, 32767).astype("<i2").tobytes())
    w.close()
x = rng.normal(0, 2500, n) + 4000 * np.sin(2 * np.pi * 1234.5 * t) + 2000 * np.sin(2 * np.pi * 60 * t)
x[rng.choice(n, 200, replace=False)] += rng.choice([-1, 1], 200) * 20000
save("noise", x)
x = np.zeros(n)
x[: 3 * rate] = 30000 * np.sin(2 * np.pi * 440 * t[: 3 * rate]) + rng.normal(0, 1000, 3 * rate)
save("burst", x)
save("sweep", 12000 * np.sin(2 * np.pi * (50 * t + (5000 - 50) / 40 * t * t)))
PY

# One setting per line: a name, then the tool's options.
cat >"$work/settings" <<'EOF'
off
peak10 --set peak=on
peak20 --set peak=on --set peak.threshold=20
peak30 --set peak=on --set peak.threshold=30
iir-butter-1 --set iir.highpass=on --set iir.highpass.hz=300 --set iir.highpass.order=2 --set iir.lowpass=on --set iir.lowpass.order=2
iir-butter-5 --set iir.highpass=on --set iir.highpass.hz=300 --set iir.highpass.order=10 --set iir.lowpass=on --set iir.lowpass.order=10
iir-cheby-3 --set iir.highpass=on --set iir.highpass.order=6 --set iir.lowpass=on --set iir.lowpass.hz=1500 --set iir.lowpass.order=6 --set iir.response=chebyshev
iir-cheby-5 --set iir.highpass=on --set iir.highpass.hz=200 --set iir.highpass.order=10 --set iir.lowpass=on --set iir.lowpass.hz=3000 --set iir.lowpass.order=10 --set iir.response=chebyshev
iir-bands --set iir.band1=on --set iir.band1.hz=700 --set iir.band2=on --set iir.band2.hz=1500
iir-stops-snap --set iir.band1=on --set iir.band1.hz=2400 --set iir.band1.lock=on --set iir.band1.stop=on --set iir.band2=on --set iir.band2.hz=1200 --set iir.band2.lock=on --set iir.band2.stop=on
iir-band-snap --set iir.band1=on --set iir.band1.hz=680 --set iir.band1.lock=on --set iir.band2.hz=1300 --set iir.band2.lock=on
fir17 --set fir.highpass=on --set fir.highpass.hz=300 --set fir.lowpass=on --set fir.lowpass.hz=3000
fir33 --set fir.highpass=on --set fir.highpass.hz=300 --set fir.lowpass=on --set fir.lowpass.hz=3000 --set fir.taps=33
fir65 --set fir.highpass=on --set fir.highpass.hz=300 --set fir.lowpass=on --set fir.lowpass.hz=3000 --set fir.taps=65
fir129 --set fir.highpass=on --set fir.highpass.hz=300 --set fir.lowpass=on --set fir.lowpass.hz=3000 --set fir.taps=129
fir257 --set fir.highpass=on --set fir.highpass.hz=300 --set fir.lowpass=on --set fir.lowpass.hz=3000 --set fir.taps=257
fir513 --set fir.highpass=on --set fir.highpass.hz=300 --set fir.lowpass=on --set fir.lowpass.hz=3000 --set fir.taps=513
fir513-bands --set fir.band1=on --set fir.band1.hz=700 --set fir.band2=on --set fir.band2.hz=2500 --set fir.band2.stop=on --set fir.taps=513
fir257-narrow --set fir.band1=on --set fir.band1.hz=1000 --set fir.band1.width=20hz --set fir.band2.width=0.10 --set fir.taps=257
tone --set tone=on
hum50 --set hum=50hz
hum60 --set hum=60hz
hum-knob --set hum=fixed --set hum.hz=120
hum-free --set hum=free --set hum.hz=200
noise-lms --set noise.adaptive=on
noise-gate --set noise.gate=on --set noise.gate.level=-20
noise-auto --set noise.gate=auto --set noise.adaptive=on
shift-up --set shift=on --shift 150
shift-down --set shift=on --shift -333.3
shift-invert --set shift=on --set shift.invert=on --shift 0
everything --set peak=on --set iir.highpass=on --set iir.highpass.order=10 --set iir.lowpass=on --set iir.lowpass.order=10 --set iir.band1=on --set iir.band1.lock=on --set iir.band2=on --set iir.band2.lock=on --set fir.highpass=on --set fir.lowpass=on --set fir.band1=on --set fir.band2=on --set fir.taps=513 --set tone=on --set hum=free --set noise.gate=auto --set noise.adaptive=on --set shift=on --shift 150
golden --set peak=on --set peak.threshold=20 --set iir.highpass=on --set iir.highpass.hz=200 --set iir.lowpass=on --set iir.lowpass.hz=1500 --set fir.band1=on --set fir.band1.hz=2500 --set fir.band1.stop=on --set fir.taps=129 --set hum=50hz --set noise.gate=auto --set noise.adaptive=on --set shift=on --shift 20
EOF
if $later_stages; then
    cat >>"$work/settings" <<'EOF'
mains-auto --set hum.mains=auto
mains-50 --set hum.mains=50hz --set hum.mains.top.hz=5000
mains-60 --set hum.mains=60hz
notch-auto --set notch.auto=on
notch-quick --set notch.auto=on --set notch.auto.steady.ms=200 --set notch.auto.width.hz=4
spectral --set nr.spectral=on
spectral-30 --set nr.spectral=on --set nr.spectral.db=30
later-all --set peak=on --set iir.band1=on --set iir.band1.hz=1200 --set iir.band1.lock=on --set fir.highpass=on --set fir.lowpass=on --set fir.taps=257 --set tone=on --set hum=50hz --set hum.mains=auto --set notch.auto=on --set noise.gate=auto --set noise.adaptive=on --set nr.spectral=on --set shift=on --shift 150
EOF
fi

# Both tools start from the default settings, not from a config.dat lying about.
cd "$work"
while read -r name opts; do
    for rec in demo noise burst sweep; do
        # shellcheck disable=SC2086
        "$old" --quiet $opts "$rec.wav" "old-$rec-$name.wav" 2>/dev/null
        # shellcheck disable=SC2086
        "$new" --quiet "${new_options[@]}" $opts "$rec.wav" "new-$rec-$name.wav" 2>/dev/null
    done
done <settings

$py - "$work" <<'PY'
import sys, wave
import numpy as np
work = sys.argv[1]
def load(p):
    w = wave.open(p)
    return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.int64)
names = [l.split()[0] for l in open(f"{work}/settings") if l.strip()]
total = differ = identical = runs = 0
worst = 0
bad = []
print(f"{'recording':9} {'setting':15} {'samples':>8} {'differ':>7} {'max LSB':>7}")
for name in names:
    for rec in ("demo", "noise", "burst", "sweep"):
        a = load(f"{work}/old-{rec}-{name}.wav")
        b = load(f"{work}/new-{rec}-{name}.wav")
        if a.size != b.size:
            print(f"{rec:9} {name:15} lengths differ: {a.size} / {b.size}")
            bad.append((rec, name)); continue
        d = np.abs(a - b)
        n = int((d != 0).sum()); m = int(d.max()) if d.size else 0
        runs += 1; total += a.size; differ += n; worst = max(worst, m)
        identical += n == 0
        print(f"{rec:9} {name:15} {a.size:8} {n:7} {m:7}")
        if m > 1 or n > a.size / 1000:
            bad.append((rec, name))
print(f"{runs} runs, {identical} byte-identical; {differ} of {total} samples differ "
      f"({100.0 * differ / total:.5f} %), at most {worst} LSB")
if bad:
    print("beyond 1 LSB on 0.1 % of the samples:", ", ".join(f"{r}/{n}" for r, n in bad))
sys.exit(1 if bad else 0)
PY
