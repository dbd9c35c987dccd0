#!/usr/bin/env bash
# Mixer view 1 drives the server's master volume and mute through ALSA's pulse mixer.
# Usage: mixer.sh DIR E2E-PROGRAM
. "$(dirname "$0")/common.sh" "$1" "$2"
sinkstate() {
    timeout 10 pactl list sinks | awk '/Name: radio_out$/ {f=1} f && /^[ \t]*(Mute|Volume):/ {print} f && /Volume:/ {exit}'
}
restore() {
    timeout 10 pactl set-sink-volume radio_out 100% || true
    timeout 10 pactl set-sink-mute radio_out 0 || true
}
trap restore EXIT
restore

# Position 3 of 10 (top loudest) is 70 %; the mute box mutes the sink.
out=$(timeout 30 "$prog" --mixer 3 1)
echo "$out"
# The pulse plugin's controls are in the views: volume and mute of both destinations.
grep -q "^view1 enabled=1 position=0 mute=0 mutecaption=Mute muteenabled=1" <<<"$out"
grep -q "^view2 enabled=1 position=0 mute=0 muteenabled=1" <<<"$out"
# Read back from the mixer after the change.
grep -q "^view1 enabled=1 position=3 mute=1 " <<<"$out"
state=$(sinkstate)
echo "$state"
grep -q "Mute: yes" <<<"$state"
grep -Eq "Volume: mono: +4587[0-9] / +70%" <<<"$state"

out=$(timeout 30 "$prog" --mixer 10 0)
echo "$out"
state=$(sinkstate)
echo "$state"
grep -q "Mute: no" <<<"$state"
grep -Eq "Volume: mono: +0 / +0%" <<<"$state"
