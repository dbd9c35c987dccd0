#!/usr/bin/env bash
# klangsieb-file takes the same small memory whatever the length: twenty minutes of audio, held
# whole, would take well over 100 MB; streamed, the peak resident size stays below 64 MB. Also
# through the resampler, with a report and with the stages on. (Peak RSS by /usr/bin/time.)
set -u
tool=$(realpath "$1")
. "$(dirname "$0")/common.sh"
cd "$work"

limit_kb=$((64 * 1024))
peak() {  # description, bytes of raw input, then the tool's options; input from a pipe
    local what="$1" bytes="$2"; shift 2
    head -c "$bytes" /dev/urandom | /usr/bin/time -v -o time.txt "$tool" --quiet "$@" 2>err.txt
    local rc=$? kb
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)
    if [ $rc -eq 0 ] && [ -n "$kb" ] && [ "$kb" -lt $limit_kb ]; then
        ok "$what: peak $((kb / 1024)) MB"
    else
        bad "$what (rc=$rc, peak ${kb:-?} kB, '$(cat err.txt)')"
    fi
}
minutes=20
peak "$minutes min at 11025 Hz" $((minutes * 60 * 11025 * 2)) --raw --report long.csv - long.wav
[ "$(wc -l < long.csv)" -eq $((minutes * 60 + 1)) ] || bad "report rows of the long run"
peak "$minutes min at 48 kHz, resampled" $((minutes * 60 * 48000 * 2)) --raw --rate 48000 - long48.wav
peak "5 min with the stages on" $((5 * 60 * 11025 * 2)) --raw --set peak=on --set iir.lowpass=on \
    --set fir.lowpass=on --set fir.taps=513 --set hum=free --set noise.gate=auto \
    --set noise.adaptive=on --set shift=on --set shift.hz=100 - stages.wav
finish "memory"
