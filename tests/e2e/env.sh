# Sourced with the server folder as $1: points the sound clients of this shell (ALSA through
# its pulse or pipewire plugin, pactl, paplay, parec) and the servers started from it at the
# private test server only, with a home, configuration and state of their own.
e2e_dir=$(cd "$1" && pwd)
e2e_runtime=$(cat "$e2e_dir/runtime")
# Which server runs (pulseaudio or pipewire) and which ALSA plugin reaches it (pulse or pipewire).
e2e_server=$(cat "$e2e_dir/server")
e2e_alsa=$(cat "$e2e_dir/alsa-plugin")
export HOME="$e2e_dir/home"
export XDG_RUNTIME_DIR="$e2e_runtime"
export PIPEWIRE_RUNTIME_DIR="$e2e_runtime"
export XDG_CONFIG_HOME="$e2e_dir/config"
export XDG_STATE_HOME="$e2e_dir/state"
export XDG_CACHE_HOME="$e2e_dir/cache"
export PULSE_SERVER="unix:$e2e_runtime/pulse/native"
export PULSE_CLIENTCONFIG="$e2e_dir/client.conf"
export ALSA_CONFIG_PATH="$e2e_dir/asound.conf"
# No D-Bus: neither the server nor the clients look for a session bus.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$e2e_runtime/no-dbus"
unset DBUS_SYSTEM_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY PULSE_SINK PULSE_SOURCE PULSE_COOKIE \
    PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR PIPEWIRE_PROPS PIPEWIRE_NODE PIPEWIRE_LATENCY \
    WIREPLUMBER_CONFIG_DIR
# shellcheck source=tests/e2e/private-pipewire.sh
. "$(dirname "${BASH_SOURCE[0]}")/private-pipewire.sh"
if [ -f "$e2e_dir/private-pipewire" ]; then use_private_pipewire "$e2e_dir/shipped-config"; fi
