#!/usr/bin/env bash
# The whole program on a private X server while the private sound server crashes and comes
# back: the program keeps running, says once on standard error that the device failed, and
# its playback stream is back on the server without any key pressed.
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
export PROG="$prog" SERVER="$server" E2E="$e2e"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    streams() { timeout 5 pactl list short sink-inputs 2>/dev/null | wc -l; }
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
    kill -TERM "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; echo "no end after SIGTERM"; exit 1; }
    wait "$pid"
    [ "$back" = 1 ] || { echo "the program did not come back to the server"; exit 1; }
'
echo "standard error:"
cat stderr.txt
grep -q "failed" stderr.txt
[ "$(wc -l <stderr.txt)" -le 4 ]
echo "klangsieb found the sound server again by itself"
