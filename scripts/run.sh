#!/usr/bin/env bash
# Installs what building and running need (when missing), builds and starts the panel program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLANGSIEB_TESTS=OFF -DKLANGSIEB_BENCH=OFF
cmake --build build
# Without a display Qt would end with an abort message of its own; the offline tool works
# without one. A chosen Qt platform (QT_QPA_PLATFORM) is left to Qt.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the panel cannot start; to filter a recording use the offline tool: build/tools/klangsieb-file [--set NAME=VALUE ...] IN.wav OUT.wav" >&2
    exit 1
fi
exec build/src/gui/klangsieb
