#!/usr/bin/env bash
# Stops the private test server by its process id and removes its runtime directory.
# Usage: pulse-stop.sh DIR
set -uo pipefail
dir=$1
if [ -s "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    if kill -0 "$pid" 2>/dev/null && grep -q pulseaudio "/proc/$pid/comm" 2>/dev/null; then
        kill -TERM "$pid"
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    fi
    rm -f "$dir/pid"
fi
if [ -s "$dir/runtime" ]; then
    rm -rf "$(cat "$dir/runtime")"
    rm -f "$dir/runtime"
fi
echo "sound server stopped"
