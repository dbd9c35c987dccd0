#!/usr/bin/env bash
# klangsieb-file leaves no hidden files behind: a run stopped by SIGINT or SIGTERM removes its
# temporary files before it ends, and the temporary files of a killed run (whose process no
# longer runs) are removed by the next run in that folder; nothing that is not the tool's own
# is touched.
set -u
tool=$(realpath "$1")
. "$(dirname "$0")/common.sh"
cd "$work"

sox -n -r 11025 -c 1 -b 16 in.wav synth 0.5 sine 440 vol 0.5
hidden() { ls -A "$1" | grep '^\.' ; }

# An endless input at about real-time pace: the run is still going when the signal comes.
slow_zeros() { $py -c '
import sys, time
try:
    while True:
        sys.stdout.buffer.write(bytes(2048)); sys.stdout.flush(); time.sleep(0.02)
except BrokenPipeError:
    pass'; }

# SIGINT and SIGTERM in the middle of a single run and of a batch that reads two FIFOs. (With
# job control, so that the background runs do not ignore SIGINT as a script's otherwise do.)
set -m
for sig in INT TERM; do
    mkdir "single-$sig"
    slow_zeros | "$tool" --quiet --raw - "single-$sig/out.wav" 2> err.txt &
    pid=$!
    sleep 1
    [ -n "$(hidden "single-$sig")" ] || bad "SIG$sig: the single run has no temporary file to remove"
    kill -s "$sig" "$pid"
    wait "$pid"
    [ -z "$(hidden "single-$sig")" ] && [ ! -e "single-$sig/out.wav" ] &&
        ok "SIG$sig: the single run removed its temporary file" ||
        bad "SIG$sig: single run left '$(hidden "single-$sig")'"

    mkdir "batch-$sig"
    rm -f f1 f2 && mkfifo f1 f2
    slow_zeros > f1 &
    w1=$!
    slow_zeros > f2 &
    w2=$!
    "$tool" --quiet --raw -j 2 -o "batch-$sig" f1 f2 2> err.txt &
    pid=$!
    sleep 1
    [ "$(hidden "batch-$sig" | wc -l)" -eq 2 ] || bad "SIG$sig: the batch has not two temporary files"
    kill -s "$sig" "$pid"
    wait "$pid"
    rc=$?
    kill "$w1" "$w2" 2>/dev/null
    wait "$w1" "$w2" 2>/dev/null
    [ -z "$(hidden "batch-$sig")" ] && [ $rc -gt 128 ] &&
        ok "SIG$sig: the batch removed its temporary files and ended by the signal ($rc)" ||
        bad "SIG$sig: batch (status $rc) left '$(hidden "batch-$sig")'"
done

set +m

# A signal that was ignored when the tool started stays ignored (nohup).
mkdir ignored
(
    trap '' HUP
    slow_zeros | "$tool" --quiet --raw - ignored/out.wav &
    pid=$!
    sleep 1
    kill -s HUP "$pid"
    sleep 0.5
    kill -0 "$pid" 2>/dev/null && echo running
    kill -s TERM "$pid"
    wait "$pid"
) > ignored.txt
[ "$(cat ignored.txt)" = running ] && ok "an ignored SIGHUP stays ignored" ||
    bad "an ignored SIGHUP ended the run"

# A process that has ended, for the names of the files a killed run would leave.
gone=$(sh -c 'echo $$')
mkdir out
touch "out/.a.wav.klangsieb-file.$gone.0.tmp" "out/.b b.csv.klangsieb-file.$gone.17.tmp" \
    "out/.c.wav.$gone.0.tmp"
# Not the tool's, or not stale: a living process's file, another program's, other names, a
# folder and a link of the same form.
keep=(".a.wav.klangsieb-file.$$.1.tmp" ".config.dat.$gone.0.tmp" ".a.wav.other.$gone.0.tmp"
    ".a.wav.klangsieb-file.x$gone.0.tmp" "a.wav.klangsieb-file.$gone.0.tmp"
    ".a.wav.klangsieb-file.$gone.0.tmp.bak")
for f in "${keep[@]}"; do touch "out/$f"; done
mkdir "out/.d.wav.klangsieb-file.$gone.0.tmp"
ln -s ../in.wav "out/.e.wav.klangsieb-file.$gone.0.tmp"
keep+=(".d.wav.klangsieb-file.$gone.0.tmp" ".e.wav.klangsieb-file.$gone.0.tmp")

"$tool" --quiet in.wav out/c.wav || bad "run in a folder with leftovers"
if [ ! -e "out/.a.wav.klangsieb-file.$gone.0.tmp" ] && [ ! -e "out/.b b.csv.klangsieb-file.$gone.17.tmp" ] &&
    [ ! -e "out/.c.wav.$gone.0.tmp" ]; then
    ok "the next run removed the stale temporary files"
else
    bad "stale files kept: $(ls -A out | tr '\n' ' ')"
fi
kept=0
for f in "${keep[@]}"; do
    if [ -e "out/$f" ] || [ -L "out/$f" ]; then kept=$((kept + 1)); else bad "removed what was not the tool's: $f"; fi
done
[ $kept -eq ${#keep[@]} ] && ok "nothing else was removed ($kept files)"

# A run killed outright leaves its file; the next batch in that folder removes it.
mkdir killed
slow_zeros | "$tool" --quiet --raw - killed/k.wav &
pid=$!
sleep 1
kill -KILL "$pid"
wait "$pid" 2>/dev/null
sleep 0.2
[ -n "$(hidden killed)" ] || bad "SIGKILL left no temporary file to remove"
"$tool" --quiet -o killed in.wav && [ -z "$(hidden killed)" ] && [ -f killed/in.wav ] &&
    ok "the next batch removed what a killed run left" || bad "left after SIGKILL: '$(hidden killed)'"

finish "leftover"
