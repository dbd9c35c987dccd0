#!/usr/bin/env bash
# The private sound server of the end-to-end tests: PulseAudio where it is installed,
# otherwise PipeWire with its PulseAudio layer and WirePlumber; KLANGSIEB_TEST_SERVER=pulseaudio
# or =pipewire chooses. Either way two null sinks "radio_in" and "radio_out" at the program's
# rate, anonymous access, no D-Bus, and a runtime, configuration and state folder of its own:
# nothing of the user's sound setup is read or touched.
#
# Usage: server.sh start|stop|kill|restart|pause|resume DIR
#   start    a fresh server in DIR (a server left over there is stopped first)
#   stop     stops it and removes its runtime folder
#   kill     kills it as a crash would; DIR and the runtime folder stay
#   restart  starts it again after kill, in the same runtime folder, with the same sinks
#   pause    stops its processes (SIGSTOP), as a server that hangs; resume lets them go on
# DIR holds the configuration, the logs and the process ids; tests source env.sh DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?usage: server.sh start|stop|kill|restart|pause|resume DIR}
dir=${2:?usage: server.sh start|stop|kill|restart|pause|resume DIR}

say() { echo "sound server: $*"; }

# The processes, in the order they start; each line "pid name".
procs() { [ -s "$dir/pids" ] && cat "$dir/pids" || true; }

# Only a process that still is the one started (same pid, same name) gets a signal.
ours() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ]; }

halt() { # halt SIGNAL: signals every server process, last started first, and waits for them
    local sig=$1 pid name
    while read -r pid name; do
        ours "$pid" "$name" || continue
        kill "-$sig" "$pid" 2>/dev/null || true
        for _ in $(seq 50); do ours "$pid" "$name" || break; sleep 0.1; done
        ours "$pid" "$name" && kill -KILL "$pid" 2>/dev/null
    done < <(procs | tac)
    rm -f "$dir/pids"
}

# ALSA plugins unpacked by scripts/deps.sh test where the package cannot or need not be
# installed beside what is there (pipewire-alsa conflicts with pulseaudio; the pulse plugin's
# package brings codec libraries): the module files, never installed.
private_plugins=$(cd "$here/../.." && pwd)/.cache/alsa-plugins
# shellcheck source=tests/e2e/private-pipewire.sh
. "$here/private-pipewire.sh"
plugin_module() { # plugin_module NAME: the path of ALSA's pcm module for NAME, or nothing
    local f
    for f in /usr/lib/*/alsa-lib/libasound_module_pcm_"$1".so \
        "$private_plugins"/usr/lib/*/alsa-lib/libasound_module_pcm_"$1".so; do
        [ -e "$f" ] && { echo "$f"; return; }
    done
}

# Which plugin ALSA uses to reach the server: the pulse plugin where it is installed, else
# PipeWire's own (pipewire-alsa, only with PipeWire); KLANGSIEB_TEST_ALSA=pulse|pipewire
# chooses, also a plugin unpacked privately.
alsa_plugin() {
    local server=$1 want=${KLANGSIEB_TEST_ALSA:-}
    if [ -n "$want" ]; then
        [ -n "$(plugin_module "$want")" ] || want=none
        [ "$want" = pipewire ] && [ "$server" != pipewire ] && want=none
    else
        if compgen -G "/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so" >/dev/null; then
            want=pulse
        elif [ "$server" = pipewire ] &&
            compgen -G "/usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so" >/dev/null; then
            want=pipewire
        else
            echo "none"
            return
        fi
    fi
    echo "$want"
}

# An ALSA configuration line that loads a privately unpacked plugin from where it lies.
plugin_types() { # plugin_types NAME
    local pcm
    pcm=$(plugin_module "$1")
    case $pcm in
    /usr/lib/*) ;;
    ?*)
        echo "pcm_type.$1 { lib \"$pcm\" }"
        echo "ctl_type.$1 { lib \"${pcm/_pcm_/_ctl_}\" }"
        ;;
    esac
}

write_config() {
    local server=$1 plugin=$2
    mkdir -p "$dir/home" "$dir/config" "$dir/state" "$dir/cache"
    printf 'autospawn = no\n' >"$dir/client.conf"
    # Only what the tests need, nothing of the system's or the user's ALSA configuration: the
    # default device captures radio_in's monitor and plays into radio_out.
    plugin_types "$plugin" >"$dir/asound.conf"
    if [ "$plugin" = pulse ]; then
        cat >>"$dir/asound.conf" <<'ASOUND'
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
    else
        # The plugin's own configuration file is read from the shipped ALSA tree; a
        # stream that captures from a sink records its monitor.
        cat >>"$dir/asound.conf" <<'ASOUND'
pcm.!default {
    type asym
    capture.pcm { type pipewire capture_node "radio_in" }
    playback.pcm { type pipewire playback_node "radio_out" }
    hint { show on description "Test sound server" }
}
ctl.!default { type pipewire }
pcm.radio_out_direct {
    type pipewire
    playback_node "radio_out"
    hint { show on description "radio_out (direct)" }
}
ctl.radio_out_direct { type pipewire }
ASOUND
    fi
    if [ "$server" = pulseaudio ]; then
        cat >"$dir/klang.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=radio_in rate=11025 channels=1 format=s16le
load-module module-null-sink sink_name=radio_out rate=11025 channels=1 format=s16le
set-default-sink radio_out
set-default-source radio_in.monitor
PA
    else
        # The shipped configuration with the graph at the program's rate, so that nothing is
        # resampled on its way, and no hardware, camera or Bluetooth monitors.
        mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/wireplumber/main.lua.d" \
            "$dir/config/wireplumber/bluetooth.lua.d"
        cat >"$dir/config/pipewire/pipewire.conf.d/klangsieb-test.conf" <<'PW'
context.properties = {
    default.clock.rate = 11025
    default.clock.allowed-rates = [ 11025 ]
}
PW
        # Read after the shipped settings (50-*) and before they take effect (90-*).
        cat >"$dir/config/wireplumber/main.lua.d/51-klangsieb-test.lua" <<'WP'
alsa_monitor.enabled = false
alsa_monitor.properties["alsa.reserve"] = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
WP
        cat >"$dir/config/wireplumber/bluetooth.lua.d/51-klangsieb-test.lua" <<'WP'
bluez_monitor.enabled = false
bluez_monitor.properties["with-logind"] = false
WP
        if [ -f "$dir/private-pipewire" ]; then
            # The unpacked server reads its configuration from one folder only: the shipped
            # files copied, with the settings above beside them.
            local name
            for name in pipewire wireplumber; do
                mkdir -p "$dir/shipped-config/$name"
                cp -r "$private_pipewire/usr/share/$name/." "$dir/shipped-config/$name/"
                cp -r "$dir/config/$name/." "$dir/shipped-config/$name/"
            done
        fi
    fi
}

wait_for_pulse() {
    for _ in $(seq 100); do
        timeout 5 pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

launch() { # launch NAME ARGS...: a server process of its own session, its output in a log
    local name=$1
    shift
    setsid "$@" >>"$dir/$name.log" 2>&1 </dev/null &
    echo "$! $name" >>"$dir/pids"
}

fail() {
    echo "sound server: $*" >&2
    for log in "$dir"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -20 "$log" >&2; }
    done
    halt TERM
    exit 1
}

run_server() {
    local server
    server=$(cat "$dir/server")
    # shellcheck source=/dev/null
    . "$here/env.sh" "$dir"
    rm -f "$dir/pids"
    if [ "$server" = pulseaudio ]; then
        timeout 30 pulseaudio -D --system=false --exit-idle-time=-1 --disallow-exit=yes -n \
            --realtime=yes --high-priority=yes \
            -F "$dir/klang.pa" --log-target="file:$dir/pulseaudio.log" </dev/null ||
            fail "PulseAudio did not start"
        for _ in $(seq 100); do [ -s "$XDG_RUNTIME_DIR/pulse/pid" ] && break; sleep 0.1; done
        [ -s "$XDG_RUNTIME_DIR/pulse/pid" ] || fail "PulseAudio wrote no pid file"
        echo "$(cat "$XDG_RUNTIME_DIR/pulse/pid") pulseaudio" >"$dir/pids"
        wait_for_pulse || fail "PulseAudio does not answer"
    else
        launch pipewire pipewire
        for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
        [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || fail "PipeWire did not start"
        launch wireplumber wireplumber
        launch pipewire-pulse pipewire-pulse
        wait_for_pulse || fail "PipeWire's PulseAudio layer does not answer"
        local s
        for s in radio_in radio_out; do
            timeout 10 pactl load-module module-null-sink sink_name=$s rate=11025 channels=1 \
                format=s16le "sink_properties=node.description=$s" >/dev/null ||
                fail "no null sink $s"
        done
        # The defaults are kept by WirePlumber, which may still be starting.
        for _ in $(seq 100); do
            timeout 10 pactl set-default-sink radio_out 2>/dev/null &&
                timeout 10 pactl set-default-source radio_in.monitor 2>/dev/null && break
            sleep 0.1
        done
        [ "$(timeout 5 pactl get-default-sink)" = radio_out ] || fail "no default sink"
        # The server's cycle held at 23 ms, a desktop's (1024 frames at its 48 kHz; this
        # server runs at the sinks' 11025 Hz, so 256 frames): the tests' recorders ask for
        # 20 ms, which would pull it down to about 10 ms, and at that cycle a virtual machine
        # makes the server miss cycles now and then, in every stream alike. A longer cycle is
        # no desktop's either: at 1024 frames (93 ms, a whole block) each null sink runs on a
        # clock of its own, and where the one's cycle falls against the other's adds a whole
        # block to the delay in some runs and none in others.
        # KLANGSIEB_TEST_QUANTUM=0 leaves it to the clients.
        local quantum=${KLANGSIEB_TEST_QUANTUM:-256}
        timeout 10 pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null ||
            fail "PipeWire's cycle could not be set"
    fi
    local sinks
    for _ in $(seq 50); do
        sinks=$(timeout 5 pactl list short sinks 2>/dev/null || true)
        grep -qw radio_in <<<"$sinks" && grep -qw radio_out <<<"$sinks" && break
        sleep 0.1
    done
    grep -qw radio_out <<<"$sinks" && grep -qw radio_in <<<"$sinks" || fail "the sinks are missing"
    say "$server running (ALSA through its $(cat "$dir/alsa-plugin") plugin), pids $(procs | cut -d' ' -f1 | xargs)"
}

case $action in
start)
    [ -f "$dir/pids" ] && bash "$0" stop "$dir" >/dev/null || true
    server=${KLANGSIEB_TEST_SERVER:-}
    if [ -z "$server" ]; then
        if command -v pulseaudio >/dev/null; then server=pulseaudio; else server=pipewire; fi
    fi
    if [ "$server" = pipewire ] && [ -n "$private_pipewire" ]; then
        use_private_pipewire "$dir/shipped-config"
    fi
    case $server in
    pulseaudio) need=(pulseaudio pactl parec paplay) ;;
    pipewire) need=(pipewire wireplumber pipewire-pulse pactl parec paplay) ;;
    *) echo "sound server: KLANGSIEB_TEST_SERVER must be pulseaudio or pipewire" >&2; exit 1 ;;
    esac
    for c in "${need[@]}"; do
        command -v "$c" >/dev/null || {
            echo "sound server: $c is missing (bash scripts/deps.sh test installs it)" >&2
            exit 1
        }
    done
    plugin=$(alsa_plugin "$server")
    [ "$plugin" = none ] && {
        echo "sound server: no ALSA plugin${KLANGSIEB_TEST_ALSA:+ \"$KLANGSIEB_TEST_ALSA\"} reaches $server (bash scripts/deps.sh test installs one)" >&2
        exit 1
    }
    rm -rf "$dir"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    # The socket path must stay short (108 bytes), so the runtime folder lives in /tmp.
    mktemp -d "${TMPDIR:-/tmp}/klangsieb-snd.XXXXXX" >"$dir/runtime"
    chmod 700 "$(cat "$dir/runtime")"
    echo "$server" >"$dir/server"
    echo "$plugin" >"$dir/alsa-plugin"
    if [ "$server" = pipewire ] && [ -n "$private_pipewire" ]; then echo "$private_pipewire" >"$dir/private-pipewire"; fi
    write_config "$server" "$plugin"
    trap 'halt TERM' EXIT
    run_server
    trap - EXIT
    ;;
restart)
    [ -s "$dir/server" ] || { echo "sound server: nothing was started in $dir" >&2; exit 1; }
    halt TERM
    trap 'halt TERM' EXIT
    run_server
    trap - EXIT
    ;;
kill)
    halt KILL
    say "killed"
    ;;
pause | resume)
    sig=STOP
    [ "$action" = resume ] && sig=CONT
    while read -r pid name; do
        ours "$pid" "$name" && kill "-$sig" "$pid"
    done < <(procs)
    say "${action}d"
    ;;
stop)
    halt TERM
    if [ -s "$dir/runtime" ]; then
        rm -rf "$(cat "$dir/runtime")"
        rm -f "$dir/runtime"
    fi
    say "stopped"
    ;;
*)
    echo "usage: server.sh start|stop|kill|restart|pause|resume DIR" >&2
    exit 1
    ;;
esac
