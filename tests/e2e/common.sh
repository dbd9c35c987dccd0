# What every end-to-end test script starts with. Sourced as
#   . "$(dirname "$0")/common.sh" DIR PROGRAM [WORK-NAME]
# with the private server's folder, the program under test and, for a test that keeps files, the
# name of its work folder. It sets the shell options, points the sound clients at the test
# server (env.sh) and defines:
#   here   this folder (the helper scripts)      prog   the program under test
#   work   DIR/WORK-NAME, emptied                raw    parec/paplay options for the raw samples
#   play_signal  the command that plays work/signal.raw into radio_in (run it under timeout)
#   pids   background processes; cleanup ends them (on exit too) and empties the list
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/env.sh" "$1"
prog=$2
raw=(--format=s16le --rate=11025 --channels=1 --latency-msec=20)
if [ -n "${3:-}" ]; then
    work="$e2e_dir/$3"
    rm -rf "$work"
    mkdir -p "$work"
    play_signal=(paplay --raw "${raw[@]}" --latency-msec=1000 -d radio_in "$work/signal.raw")
fi

pids=()
# A stopped process (a stall test) is continued first, so that it can end.
cleanup() {
    for p in "${pids[@]}"; do
        kill -CONT "$p" 2>/dev/null || true
        kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    pids=()
}
trap cleanup EXIT

# The named sinks at full volume and not muted.
open_sinks() {
    for s in "$@"; do
        timeout 10 pactl set-sink-volume "$s" 100%
        timeout 10 pactl set-sink-mute "$s" 0
    done
}

# Records what reaches radio_in and radio_out into work/in.raw and work/out.raw, asking the
# server for LATENCY-MS (default 20). A test that needs no short delay asks for more: on
# PipeWire the recorders' 20 ms set a cycle of about 10 ms, and a loaded machine then makes the
# server miss cycles now and then, which leaves short silences in every stream alike.
record_monitors() {
    local latency=(--latency-msec="${1:-20}")
    parec "${raw[@]}" "${latency[@]}" -d radio_in.monitor >"$work/in.raw" &
    pids+=($!)
    parec "${raw[@]}" "${latency[@]}" -d radio_out.monitor >"$work/out.raw" &
    pids+=($!)
}

# Waits for the engine (a process id) to end, prints what it wrote to work/engine.txt and ends
# the recorders.
engine_done() {
    wait "$1"
    cat "$work/engine.txt"
    sleep 0.5
    cleanup
}

# Runs a test (a command and its arguments) up to RUNS times and exits 0 with the first run
# that passes. A machine that stalls the sound server itself (a loaded CI runner, a busy host)
# can break a run: even the recording of the input then has gaps. Every outcome is printed.
pass_once_in() {
    local runs=$1 run
    shift
    for ((run = 1; run <= runs; ++run)); do
        "$@" && exit 0
        echo "run $run failed"
        cleanup
    done
    exit 1
}
