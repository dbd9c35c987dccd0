#!/usr/bin/env bash
# The whole chain on the demo recording, summarised as the report's one row per second, against
# a committed golden file. A change to any stage or analyser shows up as a readable diff of
# tests/golden/demo-report.csv; regenerate it with --update after checking that the change is
# meant. Usage: test_golden.sh KLANGSIEB-FILE [--update]
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
golden="$here/../golden/demo-report.csv"
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 12 s of keyed 700 Hz tone, hum with harmonics, hiss, crackle and a whistle from 10 s on.
$py - "$here/../../tools/plotreport.py" "$work/demo.wav" <<'PY'
import importlib.util, sys
loader = importlib.util.spec_from_file_location("plotreport", sys.argv[1])
m = importlib.util.module_from_spec(loader)
loader.loader.exec_module(m)
m.demo(sys.argv[2], seconds=12)
PY
# Every kind of stage at once: click remover, IIR high- and low-pass, a FIR band-stop on the
# whistle, the hum filter at 50 Hz, noise reduction and a small shift.
"$tool" --quiet --set CheckBox7=1 --set TrackBar9=20 --set hpein=1 --set hpfreq=200 \
    --set Tpein=1 --set tpfreq=1500 --set CheckBox9=1 --set CheckBox11=1 --set TrackBar4=2500 \
    --set TrackBar7=7 --set RadioGroup1=1 --set CheckBox3=1 --set rauschein=1 --set rauschauto=1 \
    --set CheckBox6=1 --shift 20 --report "$work/report.csv" "$work/demo.wav" "$work/out.wav"

if [ "${2:-}" = "--update" ]; then
    cp "$work/report.csv" "$golden"
    echo "updated $golden"
    exit 0
fi

# Compilers and libm may differ in the last bits: compare with tolerances, not bytes.
$py - "$golden" "$work/report.csv" <<'PY'
import csv, sys
want = list(csv.DictReader(open(sys.argv[1])))
got = list(csv.DictReader(open(sys.argv[2])))
tol = {"input_level_dbfs": 0.2, "processed_level_dbfs": 0.3, "input_snr_db": 0.3,
       "processed_snr_db": 0.5, "input_peak_hz": 11, "processed_peak_hz": 11, "hum_hz": 0.1,
       "peak_count": 2}
bad = 0
if len(want) != len(got):
    print(f"rows: want {len(want)}, got {len(got)}")
    bad += 1
for w, g in zip(want, got):
    for col, t in tol.items():
        a, b = w[col], g[col]
        if a == b:
            continue
        if a == "" or b == "" or abs(float(a) - float(b)) > t:
            print(f"t={w['time_s']} s {col}: want {a}, got {b}")
            bad += 1
print("golden report matches" if not bad else f"{bad} differences from the golden report")
sys.exit(1 if bad else 0)
PY
