#!/usr/bin/env bash
# The readable keys of klangsieb-file against the options dialog's names: every key sets the
# control it stands for (as --list reads it back), both spellings give the same bytes, and
# mistyped keys and wrong values are refused in one line.
set -u
tool=$(realpath "$1")
. "$(dirname "$0")/common.sh"
cd "$work"

# Something for every stage to work on: tones, hum, noise and a few clicks.
sox -n -r 11025 -c 1 -b 16 tones.wav synth 1.6 sine 440 sine 2100 vol 0.3
sox -n -r 11025 -c 1 -b 16 hum.wav synth 1.6 sine 50 vol 0.2
sox -n -r 11025 -c 1 -b 16 hiss.wav synth 1.6 whitenoise vol 0.05
sox -m tones.wav hum.wav hiss.wav mix.wav
$py - <<'PY'
import wave, numpy as np
w = wave.open("mix.wav"); x = np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(int)
for i in range(1000, len(x), 2500): x[i] = 30000
o = wave.open("in.wav", "wb"); o.setnchannels(1); o.setsampwidth(2); o.setframerate(11025)
o.writeframes(np.clip(x, -32768, 32767).astype("<i2").tobytes())
PY
"$tool" --quiet in.wav plain.wav || bad "plain run"

# The keys' value of a --list run, as KEY=VALUE lines.
values() {
    "$tool" --list "$@" | $py -c '
import re, sys
rows = [re.split(r"\s{2,}", l.rstrip("\n")) for l in sys.stdin if l.strip()]
head = rows[0]
if "VALUE" in head:
    for r in rows[1:]:
        if len(r) == len(head): print(r[0] + "=" + r[head.index("VALUE")])'
}
sets() { for s in $1; do case $s in --*) printf '%s\n%s\n' "${s%%=*}" "${s#*=}";; *) printf -- '--set\n%s\n' "$s";; esac; done; }

# key spelling (values as --list prints them) | the dialog's names | which output the pair makes
table='
peak=on peak.threshold=25                          | CheckBox7=1 TrackBar9=25
iir.highpass=on iir.highpass.hz=300                | hpein=1 hpfreq=300
iir.highpass=on iir.highpass.order=8               | hpein=1 hpord=4
iir.lowpass=on iir.lowpass.hz=1000                 | Tpein=1 tpfreq=1000
iir.lowpass=on iir.lowpass.order=10                | Tpein=1 tpord=5
iir.lowpass=on iir.response=chebyshev              | Tpein=1 filtercharackt=1
iir.band1=on iir.band1.hz=440 iir.band1.width=0.05 | bf1ein=1 bf1freq=440 bf1breit=5
iir.band1=on iir.band1.hz=2000 iir.band1.lock=on   | bf1ein=1 bf1freq=2000 bf1rast=1
iir.band1=on iir.band1.stop=on                     | bf1ein=1 bf1sperr=1
iir.band2=on iir.band2.hz=440 iir.band2.width=0.21 | bf2ein=1 bf2freq=440 bf2breit=21
iir.band2=on iir.band2.hz=2000 iir.band2.lock=on   | bf2ein=1 bf2freq=2000 bf2rast=1
iir.band2=on iir.band2.stop=on                     | bf2ein=1 bf2sperr=1
fir.highpass=on fir.highpass.hz=300                | CheckBox4=1 TrackBar5=300
fir.lowpass=on fir.lowpass.hz=1200 fir.taps=129    | CheckBox8=1 TrackBar8=1200 TrackBar7=7
fir.band1=on fir.band1.hz=440 fir.band1.width=0.05 | CheckBox9=1 TrackBar4=440 TrackBar3=5
fir.band1=on fir.band1.stop=on fir.taps=513        | CheckBox9=1 CheckBox11=1 TrackBar7=9
fir.band1=on fir.band1.width=300hz                 | CheckBox9=1 CheckBox18=1 TrackBar3=30 TrackBar1=11
fir.band2=on fir.band2.hz=2100 fir.band2.width=0.08 | CheckBox12=1 TrackBar2=2100 TrackBar1=8
fir.band2=on fir.band2.stop=on                     | CheckBox12=1 CheckBox14=1
fir.band2=on fir.band2.width=500hz                 | CheckBox12=1 CheckBox19=1 TrackBar1=50 TrackBar3=11
tone=on                                            | CheckBox16=1
hum=50hz                                           | RadioGroup1=1
hum=60hz                                           | RadioGroup1=2
hum=fixed hum.hz=50                                | RadioGroup1=3 TrackBar6=50
hum=free hum.hz=45                                 | RadioGroup1=4 TrackBar6=45
noise.gate=on noise.gate.level=-20                 | rauschein=1 rauschpegel=20
noise.gate=auto                                    | rauschein=1 rauschauto=1
noise.adaptive=on                                  | CheckBox3=1
shift=on shift.hz=250.5                            | CheckBox6=1 --shift=250.5
shift=on shift.hz=-1000.0 shift.invert=on          | CheckBox6=1 --shift=-1000 CheckBox5=1
volume=-6                                          | TrackBardigaus=2
'
n=0
while IFS='|' read -r keys legacy; do
    [ -z "$keys" ] && continue
    n=$((n + 1))
    mapfile -t k < <(sets "$keys")
    mapfile -t l < <(sets "$legacy")
    "$tool" --quiet "${k[@]}" in.wav "k$n.wav" && "$tool" --quiet "${l[@]}" in.wav "l$n.wav" ||
        { bad "row $n runs: $keys"; continue; }
    # The key names the control: the dialog's names read back as the key's values given.
    got=$(values "${l[@]}")
    missing=""
    for kv in $keys; do grep -qxF -- "$kv" <<< "$got" || missing="$missing $kv"; done
    if [ -z "$missing" ] && [ "$got" = "$(values "${k[@]}")" ] && cmp -s "k$n.wav" "l$n.wav" &&
        ! cmp -s "k$n.wav" plain.wav; then
        ok "$keys = $legacy"
    else
        bad "$keys = $legacy (not read back:${missing:- none})"
    fi
done <<< "$table"

# Every key of --list with a legacy control is in the table above (the settings beyond
# config.dat have none; their own tests cover them).
for key in $("$tool" --list | awk 'NR > 1 && NF && $2 != "-" { print $1 }' | grep -v '^The$'); do
    grep -qE "(^| )$key=" <<< "$table" || bad "key $key has no row in the table"
done
ok "every key of --list has a row"

# Other spellings of the same values.
same() {  # description, reference output, then --set values
    local what="$1" ref="$2"; shift 2
    mapfile -t s < <(sets "$*")
    "$tool" --quiet "${s[@]}" in.wav got.wav && cmp -s got.wav "$ref" && ok "$what" || bad "$what"
}
"$tool" --quiet --set iir.lowpass=on --set iir.lowpass.hz=1000 in.wav lp.wav
same "hertz with its unit, on as 1" lp.wav "iir.lowpass=1 iir.lowpass.hz=1000hz"
"$tool" --quiet --set iir.lowpass=yes --set "iir.lowpass.hz=1000 Hz" in.wav got.wav && cmp -s got.wav lp.wav &&
    ok "hertz written '1000 Hz'" || bad "hertz written '1000 Hz'"
"$tool" --quiet --set fir.band2=on --set fir.band2.hz=2100 --set fir.band2.width=0.08 in.wav fw.wav
same "a width as a percentage" fw.wav "fir.band2=on fir.band2.hz=2100 fir.band2.width=8%"
"$tool" --quiet --set hum=60hz in.wav h60.wav
same "a radio item by index" h60.wav "hum=2"
same "a radio item in capitals" h60.wav "hum=60Hz"
# Switching one FIR band to hertz keeps the other band's width.
"$tool" --quiet --set fir.band1=on --set fir.band2=on --set fir.band2.width=0.05 \
    --set fir.band1.width=300hz in.wav fb.wav
same "the other band keeps its width" fb.wav \
    "CheckBox9=1 CheckBox12=1 CheckBox18=1 TrackBar3=30 TrackBar1=5"

# A value beyond the range is limited to it with one line; the wrong form is refused.
err=$("$tool" --quiet --set iir.lowpass=on --set iir.lowpass.hz=9000 in.wav got.wav 2>&1)
"$tool" --quiet --set iir.lowpass=on --set iir.lowpass.hz=4000 in.wav lp4k.wav
[[ "$err" == *"1000..4000 Hz"* ]] && cmp -s got.wav lp4k.wav && ok "beyond the range: $err" ||
    bad "beyond the range ('$err')"
# A radio group's index below or beyond its items is limited to them with a note, as every other
# key's value is (the control itself would also take -1, no item at all).
for case in "hum=-1:off:0..4" "hum=9:free:0..4" "iir.response=-1:butterworth:0..1" \
    "iir.response=2:chebyshev:0..1"; do
    IFS=: read -r kv item range <<< "$case"
    err=$("$tool" --list --set "$kv" 2>&1 >/dev/null)
    got=$(values --set "$kv" | grep "^${kv%%=*}=")
    [[ "$err" == *"$range"* ]] && [ "$got" = "${kv%%=*}=$item" ] && ok "$kv limited: $err" ||
        bad "$kv (value '$got', note '$err')"
done

# The volume: between two steps the nearest, beyond the range the limit, each with a line.
"$tool" --quiet --set volume=-18 in.wav v18.wav
err=$("$tool" --quiet --set volume=-20 in.wav got.wav 2>&1)
cmp -s got.wav v18.wav && [[ "$err" == *"steps of 6 dB; volume set to -18"* ]] &&
    ok "a volume between the steps: $err" || bad "a volume between the steps ('$err')"
err=$("$tool" --list --set volume=-90 2>&1 >/dev/null)
[[ "$err" == *"-54..6 dB"* ]] && [ "$(values --set volume=-90 | grep '^volume=')" = volume=-54 ] &&
    ok "a volume beyond the range: $err" || bad "a volume beyond the range ('$err')"

# --shift alone turns the shifter on, unless a --set keeps it off.
"$tool" --quiet --set shift=on --shift 150 in.wav s150.wav
same "--shift turns the shifter on" s150.wav "--shift=150"
same "--set shift=off keeps it off" plain.wav "shift=off --shift=150"

# Values that can be read two ways are refused with the forms that are meant.
for case in "hum=50|did you mean 50hz?" "hum.mains=60|did you mean 60hz?" \
    "fir.band1.width=100|did you mean 100hz or 100%?" "iir.band2.width=5|did you mean 5%?"; do
    kv=${case%%|*}
    err=$("$tool" --quiet --set "$kv" in.wav two.wav 2>&1)
    rc=$?
    [ $rc -ne 0 ] && [[ "$err" == *"${case#*|}"* ]] && [ ! -e two.wav ] && ok "$kv: $err" ||
        bad "$kv (rc=$rc, '$err')"
done

cp plain.wav keep.wav
for v in iir.lowpass.hz=0x3e8 hum=0x1 shift.hz=0x10 peak.threshold=0X10 noise.gate.level=-0x1e \
    fir.taps=0x11 iir.band1.width=0x0.1p0; do
    expect_error "--set $v: hexadecimal" "$tool" --quiet --set "$v" in.wav keep.wav
done
expect_error "--shift 0x10: hexadecimal" "$tool" --quiet --shift 0x10 in.wav keep.wav
for v in iir.lowpass=maybe iir.lowpass.hz=1000.5 iir.lowpass.hz=abc iir.lowpass.order=7 \
    fir.taps=100 fir.band1.width=305hz iir.band1.width=300hz iir.band1.width=0.055 hum=70hz \
    noise.gate=half noise.gate.level=-3.5 shift.hz=nan peak.threshold=10hz; do
    expect_error "--set $v" "$tool" --quiet --set "$v" in.wav keep.wav
done
cmp -s keep.wav plain.wav && ok "refused values keep the existing output" || bad "output lost"

# Mistyped names get the nearest key or name.
for pair in iir.lowpas:iir.lowpass lowpass.hz:iir.lowpass.hz tpfrq:tpfreq noise.gaet:noise.gate; do
    err=$("$tool" --quiet --set "${pair%%:*}=1" in.wav x.wav 2>&1)
    [[ "$err" == *"did you mean '${pair#*:}'"* ]] && ok "${pair%%:*}: $err" || bad "${pair%%:*}: '$err'"
done
expect_error "nothing near" "$tool" --quiet --set zzzzzzzz=1 in.wav x.wav
# A line break in what the user gave stays out of the one line that repeats it.
expect_error "a line break in --set" "$tool" --quiet --set $'iir.lowpass\nhz' in.wav x.wav
expect_error "a line break in a value" "$tool" --quiet --set $'iir.lowpass.hz=1\n2' in.wav x.wav
expect_error "a line break in a file name" "$tool" --quiet $'no\nsuch.wav' x.wav
[ ! -e x.wav ] || bad "a failed run left an output file"

finish "key"
