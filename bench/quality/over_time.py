#!/usr/bin/python3
"""How a setting of the program does over time on one case of the quality benchmark: the
problem's power taken away in each window (so a start, a convergence or a drift shows), and the
whole recording's figure beside it.

Usage: over_time.py --tool KLANGSIEB_FILE --case TEXT [--window SECONDS] -- SETTINGS...
e.g.   over_time.py --tool build/tools/klangsieb-file --case "drifting 0.5" -- hum.mains=50hz
"""

import argparse
import os
import shutil
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measures  # noqa: E402
import quality  # noqa: E402
import signals  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tool", required=True, help="the built klangsieb-file")
    p.add_argument("--case", required=True, help="the first case whose name contains this text")
    p.add_argument("--window", type=float, default=0.5, help="seconds a window")
    p.add_argument("settings", nargs="+", help="the program's arguments, as a row of rows.txt has them")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="klangsieb-over-time.")
    try:
        case = next(c for c in signals.make_cases(work) if args.case in c.name)
        run = quality.klangsieb(os.path.abspath(args.tool), " ".join(args.settings))
        out = {}
        for sign, s in (("plus", 1.0), ("minus", -1.0)):
            src, dst = os.path.join(work, f"{sign}.wav"), os.path.join(work, f"{sign}.out.wav")
            signals.write_wav(src, case.signal + s * case.noise)
            run(src, dst, work)
            out[sign], _ = signals.read_wav(dst)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    n = min(len(case.signal), len(out["plus"]), len(out["minus"]))
    left = (out["plus"][:n] - out["minus"][:n]) / 2
    wanted = (out["plus"][:n] + out["minus"][:n]) / 2
    step = int(args.window * signals.RATE)
    print(f"{case.name}: {' '.join(args.settings)}")
    print("from s   problem down dB   signal changed dB (below the signal)")
    for at in range(0, n - step + 1, step):
        part = slice(at, at + step)
        down = measures.db(np.sum(case.noise[part] ** 2) / max(np.sum(left[part] ** 2), 1e-30))
        signal = np.sum(case.signal[part] ** 2)
        change = measures.db(signal / max(np.sum((wanted[part] - case.signal[part]) ** 2), 1e-30)) if signal > 0 else None
        print(f"{at / signals.RATE:6.1f}   {down:15.1f}   {quality.f1(change):>17}")
    whole = measures.db(np.sum(case.noise[:n] ** 2) / max(np.sum(left**2), 1e-30))
    print(f" whole   {whole:15.1f}")
    # From the end of the lead-in, where the problem sounds alone: while the signal sounds.
    lead = int(signals.LEAD_IN_S * signals.RATE)
    after = measures.db(np.sum(case.noise[lead:n] ** 2) / max(np.sum(left[lead:] ** 2), 1e-30))
    print(f"{signals.LEAD_IN_S:4.1f} on   {after:15.1f}")


if __name__ == "__main__":
    main()
