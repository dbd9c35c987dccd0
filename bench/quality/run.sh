#!/usr/bin/env bash
# The quality benchmark in one command: installs what is missing (scripts/deps.sh quality;
# RNNoise from npm into build-quality/npm), builds klangsieb-file and the peers' small filter
# programs, makes the test set and prints the table; table.md, results.csv and one PNG per
# problem go to build-quality/.
# Usage: bench/quality/run.sh [--tool KLANGSIEB-FILE] [--out DIR] [quality.py options...]
#   --tool  a built klangsieb-file to measure (default: built here in build-quality/build)
#   --only TEXT, --no-peers, --rows FILE, -j N: passed on (see quality.py --help)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${KLANGSIEB_QUALITY_DIR:-$root/build-quality}
tool=""
out=$work
pass=()
while [ $# -gt 0 ]; do
    case $1 in
    --tool) tool=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) pass+=("$1"); shift ;;
    esac
done
mkdir -p "$work/bin"

bash "$root/scripts/deps.sh" quality || echo "quality: some packages could not be installed; the peers that need them are left out" >&2

if [ -z "$tool" ]; then
    cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLANGSIEB_BENCH=OFF -DKLANGSIEB_TESTS=OFF -DKLANGSIEB_GUI=OFF >/dev/null
    nice cmake --build "$work/build" --target klangsieb-file >/dev/null
    tool=$work/build/tools/klangsieb-file
fi

# The peers' filter programs; one that cannot be built is left out with a line.
isystem() { pkg-config --cflags "$1" | sed 's/-I/-isystem /g'; }
if pkg-config --exists speexdsp; then
    # shellcheck disable=SC2046
    cc -O2 -Wall -Wextra $(isystem speexdsp) "$here/peers/speex_denoise.c" -o "$work/bin/speex_denoise" \
        $(pkg-config --libs speexdsp) || echo "quality: speexdsp's filter program did not build" >&2
fi
if pkg-config --exists webrtc-audio-processing; then
    # shellcheck disable=SC2046
    c++ -O2 -Wall -Wextra $(isystem webrtc-audio-processing) "$here/peers/webrtc_ns.cpp" -o "$work/bin/webrtc_ns" \
        $(pkg-config --libs webrtc-audio-processing) || echo "quality: WebRTC's filter program did not build" >&2
fi
# RNNoise: the npm package at a fixed version, into a folder of the benchmark's own. Its
# synchronous module is an ES module in a package without "type": copied as .mjs for node.
rnnoise=""
if command -v npm >/dev/null && command -v node >/dev/null; then
    module=$work/npm/node_modules/@jitsi/rnnoise-wasm/dist/rnnoise-sync.js
    if [ ! -f "$module" ]; then
        npm install --silent --no-audit --no-fund --prefix "$work/npm" @jitsi/rnnoise-wasm@0.2.1 >&2 ||
            echo "quality: npm could not install @jitsi/rnnoise-wasm" >&2
    fi
    if [ -f "$module" ]; then
        cp "$module" "$work/bin/rnnoise-sync.mjs"
        rnnoise=$work/bin/rnnoise-sync.mjs
    fi
fi

exec /usr/bin/python3 "$here/quality.py" --tool "$tool" --bin "$work/bin" --rnnoise "$rnnoise" --out "$out" "${pass[@]}"
