#!/usr/bin/env bash
# A key click asked for while the audio runs reaches radio_out whole: the burst of one block,
# sample for sample, mixed into the block being made when it was asked for.
# Usage: click.sh DIR E2E-PROGRAM
. "$(dirname "$0")/common.sh" "$1" "$2" click
open_sinks radio_out

parec "${raw[@]}" -d radio_out.monitor >"$work/out.raw" &
pids+=($!)
# Silence in (nothing plays into radio_in), the click at full strength (TrackBar11 at 0).
timeout 60 "$prog" --seconds 5 --click-at 3 --set TrackBar11=0 >"$work/engine.txt"
cat "$work/engine.txt"
sleep 0.5
cleanup
/usr/bin/python3 - "$work/out.raw" <<'PY'
import sys
import numpy as np
rec = np.fromfile(sys.argv[1], dtype="<i2").astype(np.int64)
i = np.arange(1024)
click = np.rint(np.sin(i * np.pi / 1024) * np.array([-1, -1, 0, 1])[i % 4] * 10000).astype(np.int64)
peaks = np.flatnonzero(rec == -10000)
found = [p - 512 for p in peaks if p >= 512 and np.array_equal(rec[p - 512 : p + 512], click)]
loud = int(np.sum(np.abs(rec) > 0))
print(f"click found whole at {[round(f / 11025, 3) for f in found]} s; "
      f"non-zero samples in the recording: {loud}")
sys.exit(0 if len(found) == 1 and loud <= 1024 else 1)
PY
