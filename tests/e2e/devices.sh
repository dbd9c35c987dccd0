#!/usr/bin/env bash
# The device lists through ALSA, and the chosen list entry is the device that opens.
# Usage: devices.sh DIR E2E-PROGRAM
. "$(dirname "$0")/common.sh" "$1" "$2"
list=$(timeout 30 "$prog" --list)
echo "$list"
grep -qx "capture 0 Test sound server" <<<"$list"
grep -qx "playback 0 Test sound server" <<<"$list"
grep -qx "playback 1 radio_out (direct)" <<<"$list"
[ "$(wc -l <<<"$list")" -le 20 ]
# Entry 0 is the default; entry 1 of the playback list is opened when chosen.
out=$(timeout 30 "$prog" --seconds 1)
echo "$out"
grep -q "capture=default playback=default" <<<"$out"
out=$(timeout 30 "$prog" --seconds 1 --playback 1)
echo "$out"
grep -q "capture=default playback=radio_out_direct" <<<"$out"
