#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing for one purpose, and nothing else:
#   run   building and running the program
#   test  that, and what the tests need, with the sound server for the end-to-end tests
#   fuzz  that, and clang for the libFuzzer targets
#   quality  building, and what the quality benchmark needs: espeak-ng, SoX, numpy and
#         matplotlib, and the free denoisers it compares (speexdsp, WebRTC, ffmpeg, npm)
# It never removes or replaces a package and never changes one of the sound system: apt
# simulates first, and when it would, nothing is done. It never installs a second sound
# server: the tests use PulseAudio where it is installed, otherwise PipeWire (installed where
# no sound server is, as the lighter of the two); KLANGSIEB_TEST_SERVER=pulseaudio|pipewire
# chooses.
# Usage: deps.sh run|test|fuzz|quality   (as root, or with sudo)
set -euo pipefail
purpose=${1:-run}

run_packages=(
    build-essential cmake ninja-build pkg-config
    libasound2-dev libsndfile1-dev libsoxr-dev libfftw3-dev libdbus-1-dev qt6-base-dev
    file # cpack -G DEB finds the programs' libraries with it (dpkg-shlibdeps)
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    sox python3-numpy xvfb xauth fonts-dejavu-core
    dbus-daemon # a private bus for the RealtimeKit test
    pulseaudio-utils # pactl, parec, paplay: the tests' clients; no server
    espeak-ng # speech for bench/spectral/measure.py
    man-db # man -l: the man pages render without warnings
    time # /usr/bin/time -v: the offline tool's peak memory
)
fuzz_packages=(clang libclang-rt-14-dev)
quality_packages=(
    espeak-ng sox python3-numpy python3-matplotlib
    libspeexdsp-dev libwebrtc-audio-processing-dev ffmpeg
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The sound server of the end-to-end tests and the ALSA plugin that reaches it: what is
# installed is used as it is; only the parts that server lacks are added.
sound_packages() {
    local server=${KLANGSIEB_TEST_SERVER:-}
    if [ -z "$server" ]; then
        if installed pulseaudio; then
            server=pulseaudio
        else
            # PipeWire where it is installed; on a machine without any sound server too:
            # PipeWire, its PulseAudio layer and WirePlumber take about a quarter of the space
            # that PulseAudio takes.
            server=pipewire
        fi
    fi
    case $server in
    pulseaudio) echo pulseaudio libasound2-plugins ;;
    pipewire)
        echo pipewire pipewire-pulse wireplumber
        if installed pipewire-alsa || installed libasound2-plugins; then
            : # ALSA reaches the server through what is there
        elif installed pipewire || installed pulseaudio; then
            # A desktop's own ALSA routing stays as it is: the pulse plugin adds no default.
            echo libasound2-plugins
        else
            # A machine without sound: PipeWire's own plugin, much smaller than the pulse
            # plugin with the codec libraries it brings.
            echo pipewire-alsa
        fi
        ;;
    *)
        echo "deps.sh: KLANGSIEB_TEST_SERVER must be pulseaudio or pipewire" >&2
        exit 1
        ;;
    esac
}

case $purpose in
run) wanted=("${run_packages[@]}") ;;
test)
    sound=$(sound_packages) || exit 1
    read -ra sound <<<"${sound//$'\n'/ }"
    wanted=("${run_packages[@]}" "${test_packages[@]}" "${sound[@]}")
    ;;
fuzz) wanted=("${run_packages[@]}" "${fuzz_packages[@]}") ;;
quality)
    wanted=("${run_packages[@]}" "${quality_packages[@]}")
    # npm for RNNoise: Debian's, beside Debian's node or where there is no node; a node from
    # elsewhere without npm is left as it is (Debian's npm would replace it).
    if ! command -v npm >/dev/null; then
        if ! command -v node >/dev/null; then
            wanted+=(nodejs npm)
        elif dpkg-query -W -f='${Version}' nodejs 2>/dev/null | grep -qv nodesource; then
            wanted+=(npm)
        fi
    fi
    ;;
*)
    echo "usage: deps.sh run|test|fuzz|quality" >&2
    exit 2
    ;;
esac

# The ALSA plugins of the other routes to the test server, unpacked into .cache/alsa-plugins
# where their packages are not installed (apt-get download and dpkg-deb -x: nothing is
# installed, nothing of the system changes), so that the end-to-end tests run through every
# route the installed server offers. A plugin that cannot be had leaves its route out.
# Beside PulseAudio, PipeWire itself is unpacked into .cache/pipewire the same way: installing
# it would put a second sound server beside the desktop's, and pipewire-alsa conflicts with
# pulseaudio; the tests start it privately from there (tests/e2e/server.sh).
unpack_plugins() {
    local root dir pkgs=() server=() tmp deb
    root="$(cd "$(dirname "$0")/.." && pwd)/.cache"
    dir=$root/alsa-plugins
    have() {
        compgen -G "/usr/lib/*/alsa-lib/libasound_module_pcm_$1.so" >/dev/null ||
            compgen -G "$dir/usr/lib/*/alsa-lib/libasound_module_pcm_$1.so" >/dev/null
    }
    have pulse || pkgs+=(libasound2-plugins)
    if installed pipewire || installed pulseaudio; then have pipewire || pkgs+=(pipewire-alsa); fi
    if installed pulseaudio && ! command -v pipewire >/dev/null && [ ! -x "$root/pipewire/usr/bin/pipewire" ]; then
        # What the server needs and the machine lacks, as apt would install it. Only a dry run,
        # and with --no-remove like every apt call here: a set that would replace any of the
        # desktop's packages is not taken, and the routes are left out.
        mapfile -t server < <(LC_ALL=C apt-get -s -q --no-install-recommends --no-remove install \
            pipewire pipewire-bin pipewire-pulse wireplumber 2>/dev/null | awk '/^Inst / {print $2}')
        [ ${#server[@]} -eq 0 ] && echo "deps.sh: apt names no PipeWire packages to unpack; the tests leave PipeWire's routes out" >&2
    fi
    unpack() { # unpack FOLDER PACKAGES...
        local to=$1
        shift
        tmp=$(mktemp -d)
        chmod 755 "$tmp" # apt's download user writes there
        if (cd "$tmp" && apt-get download -q "$@" >/dev/null 2>&1); then
            mkdir -p "$to"
            for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$to"; done
            echo "Unpacked for the tests' sound routes (not installed): $*"
        else
            echo "deps.sh: could not download $*; the tests leave their sound routes out" >&2
        fi
        rm -rf "$tmp"
    }
    [ ${#pkgs[@]} -gt 0 ] && unpack "$dir" "${pkgs[@]}"
    [ ${#server[@]} -gt 0 ] && unpack "$root/pipewire" "${server[@]}"
    return 0
}

missing=()
for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -eq 0 ]; then
    [ "$purpose" = test ] && unpack_plugins
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
        echo "deps.sh: missing packages (install them as root): ${missing[*]}" >&2
        exit 1
    }
    sudo=(sudo)
fi
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends --no-remove)

"${sudo[@]}" apt-get update -qq
# A dry run first (itself with --no-remove, so apt refuses a removal there already): when apt
# would remove a package, or change an installed package of the sound
# system, nothing is done. (A library that a new package needs in its current version may be
# brought up to date, as with any install.)
sim=$(LC_ALL=C apt-get -s -q -y --no-install-recommends --no-remove install "${missing[@]}" 2>&1) || {
    echo "deps.sh: apt cannot install the missing packages (${missing[*]}); nothing was changed:" >&2
    grep -E "^(E:| .*(Conflicts|Breaks|Depends):)" <<<"$sim" | head -5 >&2
    exit 1
}
sound_system='^(pulseaudio.*|libpulse.*|pipewire.*|libpipewire.*|libspa-.*|wireplumber.*|libwireplumber.*|libasound2.*|alsa-.*|jackd.*|libjack.*|gstreamer1.0-pipewire|gstreamer1.0-pulseaudio)(:.*)?$'
removed=$(awk '/^Remv / {print $2}' <<<"$sim" | xargs)
changed=$(awk '/^Inst [^ ]+ \[/ {print $2}' <<<"$sim" | grep -E "$sound_system" | xargs || true)
if [ -n "$removed" ] || [ -n "$changed" ]; then
    echo "deps.sh: apt would ${removed:+remove $removed}${removed:+${changed:+ and }}${changed:+change $changed} to install the missing packages (${missing[*]}); nothing was changed" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
"${apt[@]}" install "${missing[@]}"
[ "$purpose" = test ] && unpack_plugins
exit 0
