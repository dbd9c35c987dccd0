#!/usr/bin/env bash
# The whole program on a private X server while the private sound server crashes and comes
# back: the program keeps running, says once on standard error that the device failed, and
# its playback stream is back on the server without any key pressed. Then, with the server
# stopped (SIGSTOP) as one that hangs, it uses next to no CPU, and SIGTERM ends it within a
# second with its settings saved.
# Usage: test_program_server_return.sh PATH/TO/klangsieb SOUND-SERVER-DIR
set -euo pipefail
prog=$(realpath "$1")
server=$(realpath "$2")
e2e=$(cd "$(dirname "$0")/../e2e" && pwd)
# shellcheck source=/dev/null
source "$e2e/env.sh" "$server"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The panel keeps its settings in the test server's own configuration folder.
settings="$XDG_CONFIG_HOME/klangsieb"
rm -f "$settings/config.dat"
# What the panel saves there is not left for the other tests of that server.
trap 'rm -rf "$work"; rm -f "$settings/config.dat" "$settings/klangsieb.conf"' EXIT
export PROG="$prog" SERVER="$server" E2E="$e2e" SETTINGS="$settings"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    streams() { timeout 5 pactl list short sink-inputs 2>/dev/null | wc -l; }
    # Running, not ended: an ended child stays a zombie until waited for.
    alive() { local st; st=$(awk "{print \$3}" /proc/$1/stat 2>/dev/null) && [ "$st" != Z ]; }
    "$PROG" 2>stderr.txt &
    pid=$!
    sleep 3
    echo "playback streams before: $(streams)"
    [ "$(streams)" -ge 1 ] || { echo "no playback stream from klangsieb"; kill "$pid"; exit 1; }
    bash "$E2E/server-crash.sh" "$SERVER" 3
    back=0
    for _ in $(seq 30); do
        [ "$(streams)" -ge 1 ] && { back=1; break; }
        sleep 0.5
    done
    kill -0 "$pid" || { echo "klangsieb ended"; exit 1; }
    echo "playback streams after the return: $(streams)"
    [ "$back" = 1 ] || { echo "the program did not come back to the server"; kill "$pid"; exit 1; }
    bash "$E2E/server.sh" pause "$SERVER"
    sleep 3
    a=$(awk "{print \$14 + \$15}" /proc/$pid/stat)
    sleep 3
    b=$(awk "{print \$14 + \$15}" /proc/$pid/stat)
    cpu=$(((b - a) * 100 / (3 * $(getconf CLK_TCK))))
    echo "server stopped: klangsieb used $cpu % of a core"
    rm -f "$SETTINGS/config.dat"
    t0=$(date +%s%N)
    kill -TERM "$pid"
    for _ in $(seq 100); do alive "$pid" || break; sleep 0.02; done
    t1=$(date +%s%N)
    bash "$E2E/server.sh" resume "$SERVER"
    alive "$pid" && { kill -KILL "$pid"; echo "no end after SIGTERM"; exit 1; }
    wait "$pid"
    echo "ended $(((t1 - t0) / 1000000)) ms after SIGTERM"
    [ $((t1 - t0)) -lt 1000000000 ] || exit 1
    [ -s "$SETTINGS/config.dat" ] || { echo "config.dat not saved"; exit 1; }
    [ "$cpu" -le 5 ] || exit 1
'
echo "standard error:"
cat stderr.txt
grep -q "failed" stderr.txt
# A line when a device fails, not one at every retry.
[ "$(wc -l <stderr.txt)" -le 6 ]
echo "klangsieb found the sound server again by itself"
