#!/usr/bin/env bash
# The panel program and the files of its save at exit: they go to $XDG_CONFIG_HOME/klangsieb,
# or to the folder it was started from when that already holds a config.dat; at start it
# removes the temporary files that a save killed half-way left behind, and nothing else; a save
# that fails makes the exit status non-zero, so that a session manager or script sees it.
# Usage: test_program_files.sh PATH/TO/klangsieb
set -u
prog=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; fails=$((fails + 1)); }
# No sound device: an empty ALSA configuration knows none, so no one hears the test.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" ALSA_CONFIG_PATH="$work/asound.conf"
export XDG_CONFIG_HOME="$work/xdg" HOME="$work/home"
: > "$work/asound.conf"
mkdir -m 700 "$work/runtime"

# Starts the program in folder $1, waits until the file $2 appears in its standard error or
# until the file $3 is gone (its start-up is then done), lets it run a second and ends it with
# SIGTERM. Sets rc to its exit status.
runprogram() {
    local dir="$1" said="$2" gone="$3"
    (cd "$dir" && exec "$prog") 2>"$dir.err" &
    local pid=$!
    for _ in $(seq 100); do
        { [ -n "$said" ] && grep -q "$said" "$dir.err"; } && break
        { [ -n "$gone" ] && [ ! -e "$dir/$gone" ]; } && break
        sleep 0.2
    done
    sleep 1
    kill -TERM $pid
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && { bad "no end after SIGTERM"; kill -KILL $pid; }
    wait $pid
    rc=$?
}

# Temporary files of our naming: one of a process that has ended, one of a process that runs;
# beside them files of other names.
sh -c 'exit 0' &
dead=$!
wait $dead
mkdir -p "$work/run" "$work/home"
echo x > "$work/run/config.dat"  # started where a config.dat is: that folder is used
stale=".config.dat.$dead.0.tmp"
kept=(".config.dat.$$.0.tmp" ".config.dat.$dead.tmp" ".notes.$dead.0.tmp" "config.dat.$dead.0.tmp")
for f in "$stale" ".first.~lng~.$dead.3.tmp" "${kept[@]}"; do echo x > "$work/run/$f"; done
runprogram "$work/run" "" "$stale"
[ $rc -eq 0 ] && ok "exit status 0 after a good save" || bad "exit status $rc after a good save"
[ "$(stat -c %s "$work/run/config.dat" 2>/dev/null)" = 1452 ] || bad "config.dat not written"
[ ! -e "$work/run/$stale" ] && [ ! -e "$work/run/.first.~lng~.$dead.3.tmp" ] &&
    ok "temporary files of an ended process removed" || bad "stale temporary files left"
for f in "${kept[@]}"; do
    [ -e "$work/run/$f" ] && ok "kept $f" || bad "removed $f"
done

# A save that cannot be made: "config.dat" is a folder, which no rename may replace (a
# read-only folder would not stop root).
mkdir -p "$work/fail/config.dat"
runprogram "$work/fail" "config.dat ignored" ""
if [ $rc -ne 0 ] && grep -q "cannot write config.dat" "$work/fail.err"; then
    ok "exit status $rc after a failed save: $(grep 'cannot write' "$work/fail.err")"
else
    bad "exit status $rc after a failed save"
fi
[ -d "$work/fail/config.dat" ] || bad "the folder config.dat was replaced"

# Started from a folder without a config.dat: the settings folder, made, and said.
mkdir "$work/elsewhere"
runprogram "$work/elsewhere" "settings in" ""
[ "$(stat -c %s "$work/xdg/klangsieb/config.dat" 2>/dev/null)" = 1452 ] && [ ! -e "$work/elsewhere/config.dat" ] &&
    grep -qx "klangsieb: settings in $work/xdg/klangsieb/config.dat" "$work/elsewhere.err" &&
    ok "from another folder: $work/xdg/klangsieb/config.dat" ||
    bad "from another folder: rc $rc, '$(cat "$work/elsewhere.err")'"

if [ $fails -eq 0 ]; then echo "all program file checks passed"; exit 0; fi
echo "$fails program file checks failed"
exit 1
