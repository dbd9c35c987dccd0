#!/usr/bin/env bash
# klangsieb-file with the memories of a configuration file (--config, --preset).
set -u
tool=$(realpath "$1")
. "$(dirname "$0")/common.sh"

# A configuration written byte by byte from the file layout, independent of the program:
# memory 3 is an IIR low-pass at 1000 Hz, memory 5 the shifter on at +500 Hz, the others
# the defaults. Extra arguments: the version to write, and a length to cut the file to.
mkconfig() {
    $py - "$@" <<'PY'
import struct, sys
path, version = sys.argv[1], int(sys.argv[2])
cut = int(sys.argv[3]) if len(sys.argv) > 3 else None
bars = [500, 2500, 2000, 2000, 11, 11, 2, 2, 11, 2000, 11, 2000, 500, 4, 2500, 10, 10, 10, 10]
def record(name=b"", bar={}, byte={}, shift=0.0):
    ints = [bar.get(k, v) for k, v in enumerate(bars)] + [0] * 12
    bs = [byte.get(k, 0) for k in range(32)]
    r = bytes([len(name)]) + name.ljust(16, b"\0") + b"\0" * 3
    r += struct.pack("<31i", *ints) + bytes(bs) + struct.pack("<d", shift)
    assert len(r) == 184
    return r
ident = b"Sonavik-Klangsieber config file"
header = bytes([31]) + ident + b"\0" * 36 + struct.pack("<i", version)
block = b"\0" * 20 + struct.pack("<11i", 5, 5, *[0] * 9) + struct.pack("<6iI", 0, 0, 1, 0, 0, 0, 0x808080)
recs = [record() for _ in range(7)]
recs[3] = record(b"Schmal", bar={1: 1000}, byte={8: 1})    # tpfreq, Tpein
recs[5] = record(b"Hoch", byte={23: 1}, shift=500.0)       # CheckBox6
data = header + block + b"".join(recs)
assert len(data) == 1452
open(path, "wb").write(data[:cut] if cut is not None else data)
PY
}

sox -n -r 11025 -c 1 -b 16 "$work/in.wav" synth 1.5 sine 440 sine 3000 vol 0.4
mkconfig "$work/config.dat" 700

same() {  # description, expected output, then the tool's options
    local what="$1" expect="$2"; shift 2
    if "$tool" --quiet "$@" "$work/in.wav" "$work/got.wav" && cmp -s "$work/got.wav" "$expect"; then
        ok "$what"
    else
        bad "$what"
    fi
}
"$tool" --quiet "$work/in.wav" "$work/plain.wav" || bad "plain run"
"$tool" --quiet --set Tpein=1 --set tpfreq=1000 "$work/in.wav" "$work/lowpass.wav" || bad "--set run"
"$tool" --quiet --set CheckBox6=1 --shift 500 "$work/in.wav" "$work/shift.wav" || bad "--shift run"

# The memories change the sound at all: the low-pass takes the 3 kHz tone down, the shifter
# moves everything.
cmp -s "$work/lowpass.wav" "$work/plain.wav" && bad "the low-pass changes nothing" || ok "the low-pass changes the sound"
cmp -s "$work/shift.wav" "$work/plain.wav" && bad "the shift changes nothing" || ok "the shift changes the sound"
same "memory 3 equals its settings given by name" "$work/lowpass.wav" --config "$work/config.dat" --preset 3
same "memory 5 carries its shift" "$work/shift.wav" --config "$work/config.dat" --preset 5
same "memory 0 by default" "$work/plain.wav" --config "$work/config.dat"
same "--set acts after the memory" "$work/plain.wav" --config "$work/config.dat" --preset 3 --set Tpein=0 --set tpfreq=2500
cd "$work" && same "config.dat of the current folder" "$work/lowpass.wav" --preset 3; cd - >/dev/null

# A memory by its name, as the dialog stored it; case aside when no name matches exactly.
same "memory by name" "$work/lowpass.wav" --config "$work/config.dat" --preset Schmal
same "memory by name in other case" "$work/lowpass.wav" --config "$work/config.dat" --preset schmal
same "memory by name with its shift" "$work/shift.wav" --config "$work/config.dat" --preset Hoch
got=$("$tool" --list --config "$work/config.dat" --preset Schmal | awk '$1 == "iir.lowpass" || $1 == "iir.lowpass.hz"')
[ "$(awk '{ print $1 }' <<< "$got" | tr '\n' ' ')" = "iir.lowpass iir.lowpass.hz " ] &&
    grep -q "^iir.lowpass  .* on  " <<< "$got" && grep -q "^iir.lowpass.hz  .*  1000  " <<< "$got" &&
    ok "--list shows the memory's values" || bad "--list with a memory: '$got'"
err=$("$tool" --quiet --config "$work/config.dat" --preset Breit "$work/in.wav" "$work/x.wav" 2>&1)
[[ "$err" == *"no memory named 'Breit'"*"3 'Schmal', 5 'Hoch'"* ]] && ok "an unknown name lists the names: $err" ||
    bad "unknown memory name: '$err'"

# The settings beyond config.dat come from klangsieb.conf beside it, each memory's own; a key
# this version does not know is reported and the run goes on.
printf 'nr.spectral.db = 7\n[memory 3]\nnr.spectral.db = 21\nnew.key = 1\n' > "$work/klangsieb.conf"
list_value() {  # key, then the tool's options: the key's VALUE column
    local key="$1"; shift
    "$tool" --list "$@" 2>"$work/err.txt" | $py -c '
import re, sys
rows = [re.split(r"\s{2,}", l.rstrip("\n")) for l in sys.stdin if l.strip()]
value = rows[0].index("VALUE")
print("".join(r[value] for r in rows[1:] if r[0] == sys.argv[1]))' "$key"
}
[ "$(list_value nr.spectral.db --config "$work/config.dat" --preset 3)" = 21 ] &&
    grep -q "klangsieb.conf:4: unknown key 'new.key'" "$work/err.txt" &&
    ok "memory 3 takes its settings from klangsieb.conf" || bad "klangsieb.conf, memory 3: $(cat "$work/err.txt")"
[ "$(list_value nr.spectral.db --config "$work/config.dat")" = 7 ] &&
    ok "memory 0 takes the settings before the first section" || bad "klangsieb.conf, memory 0"
[ "$(list_value nr.spectral.db --config "$work/config.dat" --preset 3 --set nr.spectral.db=9)" = 9 ] &&
    ok "--set acts after klangsieb.conf" || bad "--set after klangsieb.conf"
rm "$work/klangsieb.conf"

config_error() {  # description, then the tool's options
    local what="$1"; shift
    expect_error "$what" "$tool" --quiet "$@" "$work/in.wav" "$work/x.wav"
}
mkconfig "$work/v600.dat" 600
mkconfig "$work/short.dat" 700 1451
head -c 1452 /dev/zero | tr '\0' 'x' > "$work/text.dat"
mkdir "$work/empty"
config_error "missing configuration" --config "$work/nope.dat"
config_error "other version" --config "$work/v600.dat"
config_error "short file" --config "$work/short.dat"
config_error "not a configuration" --config "$work/text.dat"
config_error "memory 7" --config "$work/config.dat" --preset 7
config_error "memory -1" --config "$work/config.dat" --preset -1
config_error "memory not a number" --config "$work/config.dat" --preset one
[ ! -e "$work/x.wav" ] || bad "a failed run left an output file"

# Without a config.dat the memories are those of the program's first start, by name or number;
# nothing is written into the folder.
"$tool" --quiet --set hum.mains=50hz "$work/in.wav" "$work/hum.wav" || bad "--set hum remover run"
"$tool" --quiet --set peak=on --set peak.threshold=22 "$work/in.wav" "$work/crackle.wav" || bad "--set peak run"
cd "$work/empty" || exit 1
same "first-start memory by name" "$work/hum.wav" --preset "Hum 50 Hz"
same "first-start memory by number" "$work/hum.wav" --preset 3
same "first-start memory by name in other case" "$work/crackle.wav" --preset crackle
# Each example brings the settings of its stages, the newer ones' too: name, then key=value.
while read -r name settings; do
    for kv in $settings; do
        got=$(list_value "${kv%%=*}" --preset "${name//_/ }")
        [ "$got" = "${kv#*=}" ] && ok "first-start '${name//_/ }' has $kv" ||
            bad "first-start '${name//_/ }': ${kv%%=*} is '$got', not '${kv#*=}'"
    done
done <<'TABLE'
Voice,_hiss nr.spectral=on nr.spectral.db=30 iir.highpass=on iir.lowpass=on hum.mains=off
CW_700_Hz iir.band1=on iir.band1.hz=700 nr.spectral=off
Hum_50_Hz hum.mains=50hz iir.highpass=off
Hum_60_Hz hum.mains=60hz
Crackle peak=on peak.threshold=22 notch.auto=off
Whistle notch.auto=on iir.band1=off
TABLE
err=$("$tool" --quiet --preset Breit "$work/in.wav" "$work/x.wav" 2>&1)
[[ "$err" == *"no memory named 'Breit'"*"1 'Voice, hiss'"*"3 'Hum 50 Hz'"*"6 'Whistle'"* ]] &&
    ok "an unknown name lists the first-start memories: $err" || bad "unknown first-start memory: '$err'"
[ -z "$(ls -A "$work/empty")" ] && ok "nothing written beside the first-start memories" ||
    bad "files appeared: $(ls -A "$work/empty")"
cd - >/dev/null

finish "configuration"
