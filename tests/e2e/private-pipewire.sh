# Sourced by routes.sh, server.sh and env.sh: PipeWire unpacked by scripts/deps.sh test into
# .cache/pipewire on a machine whose sound server is PulseAudio (nothing installed), and how
# its programs find their libraries, modules and shipped configuration there.
# Sets private_pipewire to that folder when it is to be used (no PipeWire installed, the
# unpacked one complete), else to nothing.
private_pipewire=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/.cache/pipewire
installed_pipewire=$(command -v pipewire || true)
if { [ -n "$installed_pipewire" ] && [ "$installed_pipewire" != "$private_pipewire/usr/bin/pipewire" ]; } ||
    [ ! -x "$private_pipewire/usr/bin/pipewire" ] || [ ! -x "$private_pipewire/usr/bin/wireplumber" ]; then
    private_pipewire=
fi
unset installed_pipewire

# use_private_pipewire CONFIG-FOLDER: the environment for the unpacked PipeWire, its
# configuration read from the copies in CONFIG-FOLDER (pipewire/, wireplumber/) that
# server.sh makes; the environment's own folders name the shipped files, which are not in /usr.
use_private_pipewire() {
    local lib
    lib=$(dirname "$(compgen -G "$private_pipewire/usr/lib/*/libpipewire-0.3.so.0" | head -1)")
    export PATH="$private_pipewire/usr/bin:$PATH"
    export LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    export PIPEWIRE_MODULE_DIR="$lib/pipewire-0.3"
    export SPA_PLUGIN_DIR="$lib/spa-0.2"
    export WIREPLUMBER_MODULE_DIR="$lib/wireplumber-0.4"
    export WIREPLUMBER_DATA_DIR="$private_pipewire/usr/share/wireplumber"
    export ACP_PATHS_DIR="$private_pipewire/usr/share/alsa-card-profile/mixer/paths"
    export ACP_PROFILES_DIR="$private_pipewire/usr/share/alsa-card-profile/mixer/profile-sets"
    export PIPEWIRE_CONFIG_DIR="$1/pipewire"
    export WIREPLUMBER_CONFIG_DIR="$1/wireplumber"
}
