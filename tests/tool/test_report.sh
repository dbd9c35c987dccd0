#!/usr/bin/env bash
# End-to-end checks of klangsieb-file --report on generated recordings.
set -u
tool="$1"
. "$(dirname "$0")/common.sh"
check() {  # description, python checks on the CSV in $1 (argv[1]); exits non-zero on failure
    local what="$1" csv="$2"; shift 2
    if $py - "$csv" "$@"; then ok "$what"; else bad "$what"; fi
}

# Writes a 16-bit mono 11025 Hz WAV: path, seconds, tone amplitude, tone Hz, noise rms.
gen() {
    $py - "$@" <<'PY'
import sys, wave, numpy as np
path, secs, amp, hz, rms = sys.argv[1], *map(float, sys.argv[2:])
t = np.arange(int(secs * 11025)) / 11025
x = amp * np.sin(2 * np.pi * hz * t) + np.random.default_rng(1).normal(0, rms, len(t)) if rms else amp * np.sin(2 * np.pi * hz * t)
w = wave.open(path, "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(11025)
w.writeframes(np.round(x).clip(-32768, 32767).astype("<i2").tobytes())
PY
}

# 5.5 s: a 1 kHz tone at half scale (-6 dBFS) in faint noise. Five whole seconds, five rows.
gen "$work/tone.wav" 5.5 16384 1000 100
"$tool" --quiet --report "$work/tone.csv" "$work/tone.wav" "$work/tone-out.wav" ||
    bad "report run with output"
[ -f "$work/tone-out.wav" ] && ok "report run also writes the output" || bad "no output written"
check "tone in noise: rows, levels, peak frequency, S/N" "$work/tone.csv" <<'PY'
import sys, csv
rows = list(csv.reader(open(sys.argv[1])))
assert rows[0] == ["time_s", "input_level_dbfs", "processed_level_dbfs", "input_snr_db",
                   "processed_snr_db", "input_peak_hz", "processed_peak_hz", "hum_hz",
                   "peak_count"], rows[0]
body = rows[1:]
assert [r[0] for r in body] == ["1", "2", "3", "4", "5"], [r[0] for r in body]
for r in body:
    assert abs(float(r[1]) + 6) < 0.5 and abs(float(r[2]) + 6) < 0.5, r
    assert abs(float(r[5]) - 1000) < 10.8 and abs(float(r[6]) - 1000) < 10.8, r
    assert r[7] == "" and r[8] == "0", r
snr = [float(r[3]) for r in body]
assert snr[-1] > 10 and all(b >= a for a, b in zip(snr, snr[1:])), snr  # settling upwards
PY

# Silence: the floors, the lowest bin as the peak, the S/N settling towards -40 dB from below.
gen "$work/quiet.wav" 3 0 0 0
"$tool" --quiet --report - "$work/quiet.wav" > "$work/quiet.csv" || bad "report to stdout"
check "silence to standard output" "$work/quiet.csv" <<'PY'
import sys, csv
body = list(csv.reader(open(sys.argv[1])))[1:]
assert len(body) == 3, body
for r in body:
    assert float(r[1]) < -150 and float(r[2]) < -150, r
    assert -60 <= float(r[3]) <= -40 and float(r[3]) == float(r[4]), r
    assert abs(float(r[5]) - 10.77) < 0.01, r
PY

# The hum column fills while the hum filter runs; a short recording gives only the header.
gen "$work/hum.wav" 2.2 10000 50 0
"$tool" --quiet --set RadioGroup1=1 --report "$work/hum.csv" "$work/hum.wav" || bad "hum run"
check "hum frequency while the hum filter runs" "$work/hum.csv" <<'PY'
import sys, csv
body = list(csv.reader(open(sys.argv[1])))[1:]
assert len(body) == 2 and all(r[7] != "" and float(r[7]) >= 0 for r in body), body
PY
gen "$work/short.wav" 0.5 10000 440 0
"$tool" --quiet --report - "$work/short.wav" > "$work/short.csv" || bad "short run"
[ "$(wc -l < "$work/short.csv")" -eq 1 ] && ok "under a second: header only" ||
    bad "under a second: header only"

# A steady tone of four seconds: the last second ends in the padded last block, and its row
# reads the meters at the end of the real audio, as level as the rows before it.
gen "$work/steady.wav" 4 16384 1000 0
"$tool" --quiet --report - "$work/steady.wav" > "$work/steady.csv" || bad "steady tone run"
check "steady tone: the last row as level as the others" "$work/steady.csv" <<'PY'
import sys, csv
body = list(csv.reader(open(sys.argv[1])))[1:]
assert [r[0] for r in body] == ["1", "2", "3", "4"], body
levels = [(float(r[1]), float(r[2])) for r in body]
assert all(abs(i + 6.0) < 0.3 and abs(o + 6.0) < 0.3 for i, o in levels), levels
PY

# Errors: one line on stderr, non-zero exit, nothing left behind.
expect_error "report names the input" "$tool" --report "$work/tone.wav" "$work/tone.wav"
expect_error "report names the output" "$tool" --report "$work/o.wav" "$work/tone.wav" "$work/o.wav"
expect_error "unwritable report" "$tool" --report "$work/no/dir/r.csv" "$work/tone.wav"
expect_error "report without a file name" "$tool" "$work/tone.wav" --report
[ -z "$(ls -A "$work" | grep "^\.")" ] || bad "temporary file left behind"
[ ! -e "$work/o.wav" ] || bad "a failed run left an output file"

finish "report"
