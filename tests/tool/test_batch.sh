#!/usr/bin/env bash
# klangsieb-file with many inputs (-o DIR, -j N): each output as a single run makes it, through
# the same safe replace; a file that fails is one line and the others go on; the exit status
# says that one failed; one progress line for the whole batch.
set -u
tool=$(realpath "$1")
. "$(dirname "$0")/common.sh"
cd "$work"

mkdir in out
sox -n -r 11025 -c 1 -b 16 in/a.wav synth 2.1 sine 440 vol 0.5
sox -n -r 44100 -c 2 -b 16 in/b.flac synth 1.7 sine 1000 whitenoise vol 0.3
sox -n -r 8000 -c 1 -b 16 in/c.wav synth 3.2 sine 300 vol 0.5
sox -n -r 22050 -c 1 -b 16 in/d.wav synth 0.4 sine 2000 vol 0.5
printf 'not audio at all' > in/bad.wav
opts=(--set iir.lowpass=on --set iir.lowpass.hz=1200 --set hum=50hz)
for f in a.wav b.flac c.wav d.wav; do
    "$tool" --quiet "${opts[@]}" "in/$f" "ref-${f%.*}.wav" || bad "single run of $f"
done
# An output of the bad file from before must survive its failure.
cp ref-a.wav out/bad.wav

err=$("$tool" --quiet -j 2 "${opts[@]}" -o out in/a.wav in/bad.wav in/b.flac in/missing.wav \
    in/c.wav in/d.wav 2>&1); rc=$?
[ $rc -ne 0 ] && ok "a failed file makes the exit status non-zero" || bad "exit status 0 though files failed"
if [ "$(printf '%s\n' "$err" | wc -l)" -eq 2 ] && [[ "$err" == *"in/bad.wav"* ]] &&
    [[ "$err" == *"in/missing.wav"* ]]; then
    ok "one line per failed file: $(printf '%s' "$err" | tr '\n' '|')"
else
    bad "lines for the failed files: '$err'"
fi
for f in a b c d; do
    cmp -s "out/$f.wav" "ref-$f.wav" && ok "$f: as a single run makes it" || bad "$f: differs from a single run"
done
cmp -s out/bad.wav ref-a.wav && ok "the failed file's old output is kept" || bad "the failed file's old output was lost"
[ ! -e out/missing.wav ] && ok "nothing made for a missing input" || bad "output made for a missing input"
[ -z "$(ls -A out | grep '^\.')" ] && ok "no temporary file left" || bad "temporary file left"

# One file at a time and all at once give the same bytes.
mkdir one
"$tool" --quiet -j 1 "${opts[@]}" -o one in/a.wav in/b.flac in/c.wav in/d.wav && ok "-j 1: all succeed, exit 0" || bad "-j 1"
for f in a b c d; do cmp -s "one/$f.wav" "out/$f.wav" || bad "-j 1 and -j 2 differ for $f"; done

# One progress line for the batch on a terminal: redrawn in place, ended once.
if script -qec "'$tool' -j 2 ${opts[*]} -o out in/a.wav in/b.flac in/c.wav in/d.wav" /dev/null > term.txt; then
    if $py - <<'PY'
import sys
t = open("term.txt", "rb").read().replace(b"\r\n", b"\n")
lines = [l for l in t.split(b"\n") if l]
ok = len(lines) == 1 and b"4/4 files" in lines[0] and b"100%" in lines[0] and lines[0].count(b"\r[") > 1
sys.exit(0 if ok else 1)
PY
    then ok "one progress line for the batch"; else bad "progress line: $(cat -v term.txt)"; fi
else
    bad "batch under a terminal"
fi

# Wrong uses: one line, non-zero exit, nothing touched.
before=$(ls -l --time-style=+%s.%N out | md5sum)
expect_error "two inputs for one output" "$tool" --quiet -o out in/a.wav in/../in/a.wav
expect_error "-o names no folder" "$tool" --quiet -o nosuch in/a.wav
expect_error "-o names a file" "$tool" --quiet -o in/a.wav in/c.wav
expect_error "-o without inputs" "$tool" --quiet -o out
expect_error "-j 0" "$tool" --quiet -j 0 -o out in/a.wav
expect_error "-j many" "$tool" --quiet -j lots -o out in/a.wav
expect_error "standard input in a batch" "$tool" --quiet -o out -
expect_error "--report in a batch" "$tool" --quiet --report r.csv -o out in/a.wav
expect_error "a wrong key stops the batch before any file" "$tool" --quiet --set iir.lowpass=maybe -o out in/a.wav
[ "$(ls -l --time-style=+%s.%N out | md5sum)" = "$before" ] && ok "refused batches touch nothing" ||
    bad "a refused batch changed the output folder"

# Outputs that reach the same file through a link, or another input of the batch, are refused
# before any work like two outputs of the same name.
mkdir -p x y linked inlink
cp in/a.wav x/q.wav
cp in/c.wav y/r.wav
ln -s r.wav linked/q.wav
expect_error "two outputs, one through a link" "$tool" --quiet -o linked x/q.wav y/r.wav
[ -L linked/q.wav ] && [ ! -e linked/r.wav ] && ok "a batch refused for a link writes nothing" ||
    bad "a batch refused for a link wrote something"
ln -s ../y/r.wav inlink/q.wav
cp y/r.wav keep-r.wav
expect_error "an output that links to another input" "$tool" --quiet -o inlink x/q.wav y/r.wav
cmp -s y/r.wav keep-r.wav && [ ! -e inlink/r.wav ] && ok "the linked input is kept" ||
    bad "the linked input was overwritten"

finish "batch"
