#!/usr/bin/env bash
# How fast the offline tool filters, side by side with SoX, in one run pinned to one core.
#
# Usage: bench/speed.sh [KLANGSIEB-FILE [OLD-KLANGSIEB-FILE]]
#   KLANGSIEB-FILE      the tool to time (default: build/tools/klangsieb-file)
#   OLD-KLANGSIEB-FILE  an older build to compare with (optional)
# Environment: SECONDS_OF_AUDIO (default 600), RUNS (default 5), CPU (default: the last one).
#
# Times, over the same recording of noise and a tone: the whole chain with every stage at its
# most expensive setting, the 513-tap FIR alone (a 300..3000 Hz band) against
# `sox in.wav out.wav sinc -n 513 300-3000`, and the tool with every stage off. Each figure is
# the shortest of RUNS runs, as a busy machine only ever makes a run longer; prints the times,
# the multiples of real time and the ratios.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../build/tools/klangsieb-file}")
old=${2:+$(realpath "$2")}
seconds=${SECONDS_OF_AUDIO:-600}
runs=${RUNS:-5}
cpu=${CPU:-$(($(nproc) - 1))}
command -v sox >/dev/null || { echo "speed.sh: sox is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 11025 -c 1 -b 16 "$work/in.wav" synth "$seconds" whitenoise vol 0.3 \
    synth "$seconds" sine mix 700

everything=(--set peak=on --set iir.highpass=on --set iir.highpass.order=10 --set iir.lowpass=on
    --set iir.lowpass.order=10 --set iir.band1=on --set iir.band1.lock=on --set iir.band2=on
    --set iir.band2.lock=on --set fir.highpass=on --set fir.lowpass=on --set fir.band1=on
    --set fir.band2=on --set fir.taps=513 --set tone=on --set hum=free --set noise.gate=auto
    --set noise.adaptive=on --set shift=on --shift 150)
fir513=(--set fir.highpass=on --set fir.highpass.hz=300 --set fir.lowpass=on
    --set fir.lowpass.hz=3000 --set fir.taps=513)

# Shortest wall time of $runs runs of the command, in seconds.
best() {
    local t0 t1 ns min=
    for _ in $(seq "$runs"); do
        t0=$(date +%s%N)
        taskset -c "$cpu" "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        ns=$((t1 - t0))
        if [ -z "$min" ] || [ "$ns" -lt "$min" ]; then min=$ns; fi
    done
    awk -v ns="$min" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

cd "$work"
declare -A t
t[all]=$(best "$tool" --quiet "${everything[@]}" in.wav out.wav)
t[fir]=$(best "$tool" --quiet "${fir513[@]}" in.wav out.wav)
t[off]=$(best "$tool" --quiet in.wav out.wav)
t[sox]=$(best sox in.wav out.wav sinc -n 513 300-3000)
if [ -n "$old" ]; then
    t[oldall]=$(best "$old" --quiet "${everything[@]}" in.wav out.wav)
    t[oldfir]=$(best "$old" --quiet "${fir513[@]}" in.wav out.wav)
    t[oldoff]=$(best "$old" --quiet in.wav out.wav)
fi

line() {  # name, time
    awk -v n="$1" -v t="$2" -v s="$seconds" \
        'BEGIN { printf "%-34s %8.3f s %9.1fx real time\n", n, t, s / t }'
}
echo "$seconds s of audio at 11025 Hz, core $cpu, shortest of $runs runs"
line "every stage, most expensive" "${t[all]}"
line "FIR 513 taps alone" "${t[fir]}"
line "sox sinc -n 513 300-3000" "${t[sox]}"
line "every stage off" "${t[off]}"
awk -v f="${t[fir]}" -v s="${t[sox]}" \
    'BEGIN { printf "FIR 513 throughput against sox: %.2fx\n", s / f }'
if [ -n "$old" ]; then
    line "old: every stage, most expensive" "${t[oldall]}"
    line "old: FIR 513 taps alone" "${t[oldfir]}"
    line "old: every stage off" "${t[oldoff]}"
    awk -v a="${t[oldall]}" -v b="${t[all]}" -v c="${t[oldfir]}" -v d="${t[fir]}" \
        -v s="${t[sox]}" 'BEGIN {
        printf "every stage: %.1fx faster than old\n", a / b
        printf "FIR 513: %.1fx faster than old; old against sox: %.2fx\n", c / d, s / c }'
fi
