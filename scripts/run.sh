#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLANGSIEB_TESTS=OFF -DKLANGSIEB_BENCH=OFF
cmake --build build
if [ -x build/src/gui/klangsieb ]; then
    exec build/src/gui/klangsieb
fi
# Until the panel exists: run the offline tool on a generated demo recording.
mkdir -p out
sox -n -r 11025 -c 1 -b 16 out/demo-in.wav synth 5 sine 440 synth 5 sine amod 3 \
    remix - : synth 5 whitenoise vol 0.05 : synth 5 sine 50 vol 0.3 2>/dev/null ||
    sox -n -r 11025 -c 1 -b 16 out/demo-in.wav synth 5 sine 440
build/tools/klangsieb-file --set Tpein=1 --set tpfreq=1000 --set hpein=1 --set hpfreq=300 \
    out/demo-in.wav out/demo-out.wav
echo "Filtered demo recording: out/demo-out.wav (from out/demo-in.wav)"
