#!/usr/bin/env bash
# Starts a private PulseAudio server for the end-to-end tests: its own runtime directory,
# two null sinks "radio_in" and "radio_out" at the program's rate, anonymous access, no
# D-Bus. Usage: pulse-start.sh DIR (DIR holds the configuration, the log and the pid).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
# A server left over from an interrupted run is stopped first.
[ -f "$dir/pid" ] && bash "$here/pulse-stop.sh" "$dir" || true
rm -rf "$dir"
mkdir -p "$dir/home/.config/pulse"
# The socket path must stay short (108 bytes), so the runtime directory lives in /tmp.
mktemp -d "${TMPDIR:-/tmp}/klangsieb-pa.XXXXXX" > "$dir/runtime"
chmod 700 "$(cat "$dir/runtime")"

cat > "$dir/klang.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=radio_in rate=11025 channels=1 format=s16le
load-module module-null-sink sink_name=radio_out rate=11025 channels=1 format=s16le
set-default-sink radio_out
set-default-source radio_in.monitor
PA
printf 'autospawn = no\n' > "$dir/client.conf"
# Only what the tests need, nothing of the system's or the user's ALSA configuration: the
# default device captures radio_in's monitor and plays into radio_out.
cat > "$dir/asound.conf" <<'ASOUND'
pcm.!default {
    type asym
    capture.pcm { type pulse device "radio_in.monitor" }
    playback.pcm { type pulse device "radio_out" }
    hint { show on description "Test sound server" }
}
ctl.!default { type pulse }
pcm.radio_out_direct {
    type pulse
    device "radio_out"
    hint { show on description "radio_out (direct)" }
}
ctl.radio_out_direct { type pulse }
ASOUND

. "$here/env.sh" "$dir"
fail() {
    echo "pulse-start: $*" >&2
    [ -f "$dir/pulse.log" ] && tail -20 "$dir/pulse.log" >&2
    [ -s "$XDG_RUNTIME_DIR/pulse/pid" ] && cp "$XDG_RUNTIME_DIR/pulse/pid" "$dir/pid"
    bash "$here/pulse-stop.sh" "$dir" || true
    exit 1
}
timeout 30 pulseaudio -D --system=false --exit-idle-time=-1 --disallow-exit=yes -n \
    --realtime=yes --high-priority=yes \
    -F "$dir/klang.pa" --log-target="file:$dir/pulse.log" </dev/null ||
    fail "the server did not start"
for _ in $(seq 100); do
    [ -s "$XDG_RUNTIME_DIR/pulse/pid" ] && timeout 5 pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
[ -s "$XDG_RUNTIME_DIR/pulse/pid" ] || fail "no pid file"
cp "$XDG_RUNTIME_DIR/pulse/pid" "$dir/pid"
timeout 5 pactl list short sinks | grep -q radio_out || fail "the sinks are missing"
echo "sound server running, pid $(cat "$dir/pid")"
