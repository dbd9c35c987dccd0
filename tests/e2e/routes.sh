#!/usr/bin/env bash
# The sound routes the end-to-end tests can take on this machine, one a line as
# "SERVER PLUGIN" (server pulseaudio or pipewire, ALSA plugin pulse or pipewire), the one the
# tests take by default first. A route needs its server installed and its plugin installed or
# unpacked privately by scripts/deps.sh test (beside PulseAudio, PipeWire too).
# Usage: routes.sh [--names]   (--names: in words, for the test command's summary)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
private_plugins=$(cd "$here/../.." && pwd)/.cache/alsa-plugins
# shellcheck source=tests/e2e/private-pipewire.sh
. "$here/private-pipewire.sh"
have_plugin() {
    compgen -G "/usr/lib/*/alsa-lib/libasound_module_pcm_$1.so" >/dev/null ||
        compgen -G "$private_plugins/usr/lib/*/alsa-lib/libasound_module_pcm_$1.so" >/dev/null
}
routes=()
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
    have_plugin pulse && routes+=("pulseaudio pulse")
fi
if { [ -n "$private_pipewire" ] || { command -v pipewire >/dev/null &&
    command -v pipewire-pulse >/dev/null && command -v wireplumber >/dev/null; }; } &&
    command -v pactl >/dev/null; then
    have_plugin pipewire && routes+=("pipewire pipewire")
    have_plugin pulse && routes+=("pipewire pulse")
fi
# The tests' own default first (server.sh: PulseAudio where installed; the pulse plugin where
# installed), so that a run without a choice covers it.
default_server=pipewire
command -v pulseaudio >/dev/null && default_server=pulseaudio
default_plugin=pipewire
compgen -G "/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so" >/dev/null && default_plugin=pulse
sorted=()
for r in "${routes[@]}"; do [ "$r" = "$default_server $default_plugin" ] && sorted+=("$r"); done
for r in "${routes[@]}"; do [ "$r" != "$default_server $default_plugin" ] && sorted+=("$r"); done
for r in "${sorted[@]}"; do
    if [ "${1:-}" = --names ]; then
        read -r server plugin <<<"$r"
        case $server in pulseaudio) s=PulseAudio ;; *) s=PipeWire ;; esac
        if [ "$plugin" = pipewire ]; then echo "$s through its own ALSA plugin"; else echo "$s through ALSA's pulse plugin"; fi
    else
        echo "$r"
    fi
done
