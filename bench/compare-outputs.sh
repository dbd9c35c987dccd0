#!/usr/bin/env bash
# Runs two builds of the offline tool over the same test recordings with many settings (every
# stage alone at its settings, every FIR length, and every stage together) and counts where
# their 16-bit outputs differ. Use it to show that a faster build sounds the same.
#
# Usage: bench/compare-outputs.sh OLD-KLANGSIEB-FILE NEW-KLANGSIEB-FILE
# Prints one line per recording and setting: samples compared, samples that differ, the
# largest difference in LSB; then the totals. Exit status 1 when any output differs by more
# than 1 LSB or in more than 0.1 % of its samples.
set -euo pipefail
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
peak10 --set CheckBox7=1 --set TrackBar9=10
peak20 --set CheckBox7=1 --set TrackBar9=20
peak30 --set CheckBox7=1 --set TrackBar9=30
iir-butter-1 --set filtercharackt=0 --set hpein=1 --set hpord=1 --set hpfreq=300 --set Tpein=1 --set tpord=1 --set tpfreq=2500
iir-butter-5 --set filtercharackt=0 --set hpein=1 --set hpord=5 --set hpfreq=300 --set Tpein=1 --set tpord=5 --set tpfreq=2500
iir-cheby-3 --set filtercharackt=1 --set hpein=1 --set hpord=3 --set hpfreq=500 --set Tpein=1 --set tpord=3 --set tpfreq=1500
iir-cheby-5 --set filtercharackt=1 --set hpein=1 --set hpord=5 --set hpfreq=200 --set Tpein=1 --set tpord=5 --set tpfreq=3000
iir-bands --set bf1ein=1 --set bf1freq=700 --set bf2ein=1 --set bf2freq=1500
iir-stops-snap --set bf1ein=1 --set bf1sperr=1 --set bf1rast=1 --set bf1freq=2400 --set bf2ein=1 --set bf2sperr=1 --set bf2rast=1 --set bf2freq=1200
iir-band-snap --set bf1ein=1 --set bf1rast=1 --set bf1freq=680 --set bf2rast=1 --set bf2freq=1300
fir17 --set CheckBox4=1 --set TrackBar5=300 --set CheckBox8=1 --set TrackBar8=3000 --set TrackBar7=4
fir33 --set CheckBox4=1 --set TrackBar5=300 --set CheckBox8=1 --set TrackBar8=3000 --set TrackBar7=5
fir65 --set CheckBox4=1 --set TrackBar5=300 --set CheckBox8=1 --set TrackBar8=3000 --set TrackBar7=6
fir129 --set CheckBox4=1 --set TrackBar5=300 --set CheckBox8=1 --set TrackBar8=3000 --set TrackBar7=7
fir257 --set CheckBox4=1 --set TrackBar5=300 --set CheckBox8=1 --set TrackBar8=3000 --set TrackBar7=8
fir513 --set CheckBox4=1 --set TrackBar5=300 --set CheckBox8=1 --set TrackBar8=3000 --set TrackBar7=9
fir513-bands --set CheckBox9=1 --set TrackBar4=700 --set CheckBox12=1 --set CheckBox14=1 --set TrackBar2=2500 --set TrackBar7=9
fir257-narrow --set CheckBox9=1 --set CheckBox18=1 --set TrackBar3=2 --set TrackBar4=1000 --set TrackBar7=8
tone --set CheckBox16=1
hum50 --set RadioGroup1=1
hum60 --set RadioGroup1=2
hum-knob --set RadioGroup1=3 --set TrackBar6=120
hum-free --set RadioGroup1=4 --set TrackBar6=200
noise-lms --set CheckBox3=1
noise-gate --set rauschein=1 --set rauschpegel=20
noise-auto --set CheckBox3=1 --set rauschein=1 --set rauschauto=1
shift-up --set CheckBox6=1 --shift 150
shift-down --set CheckBox6=1 --shift -333.3
shift-invert --set CheckBox6=1 --set CheckBox5=1 --shift 0
everything --set CheckBox7=1 --set TrackBar9=10 --set hpein=1 --set hpord=5 --set Tpein=1 --set tpord=5 --set bf1ein=1 --set bf1rast=1 --set bf2ein=1 --set bf2rast=1 --set CheckBox4=1 --set CheckBox8=1 --set CheckBox9=1 --set CheckBox12=1 --set TrackBar7=9 --set CheckBox16=1 --set RadioGroup1=4 --set rauschein=1 --set rauschauto=1 --set CheckBox3=1 --set CheckBox6=1 --shift 150
golden --set CheckBox7=1 --set TrackBar9=20 --set hpein=1 --set hpfreq=200 --set Tpein=1 --set tpfreq=1500 --set CheckBox9=1 --set CheckBox11=1 --set TrackBar4=2500 --set TrackBar7=7 --set RadioGroup1=1 --set CheckBox3=1 --set rauschein=1 --set rauschauto=1 --set CheckBox6=1 --shift 20
EOF

# Both tools start from the default settings, not from a config.dat lying about.
cd "$work"
while read -r name opts; do
    for rec in demo noise burst sweep; do
        # shellcheck disable=SC2086
        "$old" --quiet $opts "$rec.wav" "old-$rec-$name.wav" 2>/dev/null
        # shellcheck disable=SC2086
        "$new" --quiet $opts "$rec.wav" "new-$rec-$name.wav" 2>/dev/null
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
