#!/usr/bin/env bash
# Kills the private test server as a crash would (SIGKILL), waits, and starts it again in the
# same runtime folder, so that clients find it at the same socket. Usage:
# server-crash.sh DIR [SECONDS-AWAY] (DIR as for pulse-start.sh; default 3 s away)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh" "$1"
away=${2:-3}
pid=$(cat "$e2e_dir/pid")
grep -q pulseaudio "/proc/$pid/comm"
kill -KILL "$pid"
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
echo "sound server killed"
sleep "$away"
timeout 30 pulseaudio -D --system=false --exit-idle-time=-1 --disallow-exit=yes -n \
    --realtime=yes --high-priority=yes \
    -F "$e2e_dir/klang.pa" --log-target="file:$e2e_dir/pulse-again.log" </dev/null
for _ in $(seq 100); do
    [ -s "$XDG_RUNTIME_DIR/pulse/pid" ] && timeout 5 pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
cp "$XDG_RUNTIME_DIR/pulse/pid" "$e2e_dir/pid"
for s in radio_in radio_out; do
    timeout 10 pactl set-sink-volume $s 100%
    timeout 10 pactl set-sink-mute $s 0
done
echo "sound server running again, pid $(cat "$e2e_dir/pid")"
