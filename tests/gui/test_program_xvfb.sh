#!/usr/bin/env bash
# Runs the whole program on a private X server for a few seconds, asks it to end with SIGTERM
# and checks that it goes the way END goes: a clean exit, the settings written. With the
# directory of the private sound server it also checks that the audio ran.
# Usage: test_program_xvfb.sh PATH/TO/klangsieb [SOUND-SERVER-DIR [screenshot.png]]
set -euo pipefail
prog=$(realpath "$1")
server=${2:-}
shot=${3:+$(realpath -m "$3")}
if [ -n "$server" ]; then
    # shellcheck source=/dev/null
    source "$(dirname "$0")/../e2e/env.sh" "$server"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The panel's settings folder: the test server's configuration folder, or one of this test.
[ -n "$server" ] || export XDG_CONFIG_HOME="$work/config"
settings="$XDG_CONFIG_HOME/klangsieb"
rm -f "$settings/config.dat"
# What the panel saves there is not left for the other tests of that server.
trap 'rm -rf "$work"; rm -f "$settings/config.dat" "$settings/klangsieb.conf"' EXIT
export PROG="$prog" SHOT="$shot" SERVER="$server"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$PROG" 2>stderr.txt &
    pid=$!
    sleep 3
    kill -0 "$pid" || { echo "klangsieb ended on its own"; exit 1; }
    if [ -n "$SERVER" ]; then
        streams=$(pactl list short sink-inputs | wc -l)
        echo "playback streams: $streams"
        [ "$streams" -ge 1 ] || { echo "no playback stream from klangsieb"; exit 1; }
    fi
    if [ -n "$SHOT" ] && command -v import >/dev/null; then
        import -window root -crop 540x184+0+0 "$SHOT"
    fi
    kill -TERM "$pid"
    for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        echo "klangsieb did not end after SIGTERM"
        kill -KILL "$pid"
        exit 1
    fi
    wait "$pid"
'
if [ -s stderr.txt ]; then echo "standard error:"; cat stderr.txt; fi
if [ "${KLANGSIEB_EXPECT_CONFIG:-0}" = 1 ] && [ "$(stat -c %s "$settings/config.dat" 2>/dev/null)" != 1452 ]; then
    echo "config.dat was not written"
    exit 1
fi
echo "klangsieb ran and ended cleanly"
