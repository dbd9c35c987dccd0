#!/usr/bin/python3
"""A sample counter as test signal, and what its recordings tell (raw 16-bit mono, 11025 Hz).

  counter.py gen FILE SECONDS      writes the counter: sample n holds (n mod 65535) - 32767
  counter.py check IN OUT [--from S] [--max-age N] [--expect-repeats N] [--expect-drops N]
                                   [--no-gaps] [--restart-silence]
      decodes the recordings of radio_in and radio_out and reports, from second S of the
      output on, every place where the output is not the input's next sample: gaps (silence
      put in), repeats (audio played again, with its age), drops (audio left out), samples
      replaced in place (not by the program's own repeats, drops or gaps, which move the
      timing), and the delay from input to output. Fails when a sample older than N samples
      behind the newest one played is heard (default one block, 1024), when the counts
      differ from those expected, or (--no-gaps) on a gap.

Every sample names the one it came from, so the counts are exact: a run of 16 samples in
sequence is taken as the signal; what lies between two runs is an event, classified by how
the run after it continues the run before it.
"""
import argparse
import sys

import numpy as np

RATE = 11025
BLOCK = 1024
MOD = 65535
RUN = 16  # samples in sequence that make a run of the signal


def gen(path, seconds):
    n = np.arange(int(seconds * RATE), dtype=np.int64)
    ((n % MOD) - 32767).astype("<i2").tofile(path)


def runs(x):
    """Runs of the counter in a recording: (start position, length, absolute sample number
    of the first sample), absolute numbers unwrapped from one run to the next."""
    c = (x.astype(np.int64) + 32767) % MOD
    step = (np.diff(c) % MOD) == 1
    # Positions where a run of in-sequence steps starts and ends.
    edges = np.flatnonzero(np.diff(np.concatenate(([0], step.astype(np.int8), [0]))))
    starts, ends = edges[0::2], edges[1::2]  # step indices; samples start..end inclusive
    out = []
    prevabs = prevpos = None
    for s, e in zip(starts, ends):
        length = e - s + 1
        if length < RUN:
            continue
        # A run of zeros is no signal even if it were in sequence (it cannot be).
        v = int(c[s])
        if prevabs is None:
            a = v
        else:
            # The number nearest to where a continuous signal would be now.
            expect = prevabs + (s - prevpos)
            a = expect + ((v - expect + MOD // 2) % MOD) - MOD // 2
        out.append((int(s), int(length), int(a)))
        prevabs, prevpos = a, s
    return out


def events(x, rr, first=0):
    """What happens between consecutive runs, from output position `first` on."""
    ev = []
    newest = None
    for (s0, l0, a0), (s1, l1, a1) in zip(rr, rr[1:]):
        end0, abs0 = s0 + l0 - 1, a0 + l0 - 1
        newest = abs0 if newest is None else max(newest, abs0)
        if s1 < first:
            continue
        between = x[end0 + 1 : s1]
        shift = (a1 - abs0) - (s1 - end0)  # > 0: input left out; < 0: output put in
        silent = int(np.sum(between == 0))
        kind = None
        if shift == 0 and len(between) == 0:
            continue
        if shift == 0:
            kind = "replaced"
        elif shift > 0:
            kind = "drop"
        elif a1 <= abs0:
            kind = "repeat"
        else:
            kind = "gap"
        ev.append(dict(kind=kind, at=s1, samples=len(between), silent=silent, shift=shift,
                       age=max(0, newest - a1 + 1)))
    return ev


def stale(rr, first=0):
    """The oldest audio heard relative to the newest played before it: the largest age of a
    run's first sample, over the runs from `first` on."""
    newest, worst = None, 0
    for s, l, a in rr:
        if newest is not None and s >= first:
            worst = max(worst, newest - a + 1)
        newest = a + l - 1 if newest is None else max(newest, a + l - 1)
    return worst


def delays(rin, rrin, rrout, lin, lout):
    """Delay in samples at the start of every output run, through the input recording. The
    two recorders were stopped together, so positions are compared from their ends."""
    if not rrin:
        return np.array([])
    inpos = {}
    for s, l, a in rrin:
        inpos[a] = (s, l)
    ina = np.array([a for _, _, a in rrin])
    ins = np.array([s for s, _, _ in rrin])
    inl = np.array([l for _, l, _ in rrin])
    d = []
    for s, l, a in rrout:
        k = np.searchsorted(ina, a, side="right") - 1
        if k < 0 or a - ina[k] >= inl[k]:
            continue
        pin = ins[k] + (a - ina[k])
        d.append((lin - pin) - (lout - s))
    return np.array(d)


def check(args):
    rin = np.fromfile(args.inp, dtype="<i2")
    rout = np.fromfile(args.out, dtype="<i2")
    first = int(args.start * RATE)
    rrin, rrout = runs(rin), runs(rout)
    print(f"recordings: in {len(rin) / RATE:.1f} s, out {len(rout) / RATE:.1f} s; "
          f"judged from {args.start:.1f} s of the output")
    if not rrin or not rrout:
        print("no counter found in " + ("the input" if not rrin else "the output"))
        print("FAIL")
        return 1
    evin = events(rin, rrin)
    evout = events(rout, rrout, first)
    counts = {k: sum(1 for e in evout if e["kind"] == k)
              for k in ("gap", "repeat", "drop", "replaced")}
    print("output: gaps={gap} repeats={repeat} drops={drop}; replaced in place={replaced}"
          .format(**counts))
    if counts["replaced"]:
        # The engine's repeats, drops and gaps all move the timing; samples changed without
        # that were changed by the sound server (or a key click).
        print("  (replaced in place: not a repeat, drop or gap of the program's)")
    inc = {k: sum(1 for e in evin if e["kind"] == k) for k in ("gap", "repeat", "drop", "replaced")}
    print("input (player and server, not the program): "
          "gaps={gap} repeats={repeat} drops={drop} replaced={replaced}".format(**inc))
    for e in evout[:40]:
        print(f"  {e['kind']:8s} at {e['at'] / RATE:8.3f} s: {e['samples']} samples between "
              f"({e['silent']} silent), delay {'+' if e['shift'] < 0 else '-'}"
              f"{abs(e['shift'])} samples, age {e['age']}")
    if len(evout) > 40:
        print(f"  ... {len(evout) - 40} more")
    age = stale(rrout, first)
    print(f"oldest audio heard: {age} samples ({1000 * age / RATE:.1f} ms) behind the newest")
    d = delays(rin, rrin, [r for r in rrout if r[0] >= first], len(rin), len(rout))
    if len(d):
        print(f"delay input to output: min {1000 * d.min() / RATE:.1f} ms, median "
              f"{1000 * np.median(d) / RATE:.1f} ms, max {1000 * d.max() / RATE:.1f} ms")
    ok = True
    if age > args.max_age:
        print(f"audio older than {args.max_age} samples was played")
        ok = False
    if args.expect_repeats is not None and counts["repeat"] != args.expect_repeats:
        print(f"expected {args.expect_repeats} repeats")
        ok = False
    if args.expect_drops is not None and counts["drop"] != args.expect_drops:
        print(f"expected {args.expect_drops} drops")
        ok = False
    if args.no_gaps and counts["gap"] > 0:
        print("expected no gap")
        ok = False
    if args.restart_silence:
        # After a restart the output is silent, then the signal goes on from where the input
        # is: one gap of at least the queued start-up silence, all of it silent. A restart
        # that comes back at the same delay replaces that stretch in place.
        big = [e for e in evout if e["kind"] in ("gap", "drop", "replaced")
               and e["samples"] >= 3 * BLOCK]
        if not big or any(e["silent"] < e["samples"] - 2 * BLOCK for e in big):
            print("no silent stretch where the engine restarted")
            ok = False
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "gen":
        gen(sys.argv[2], float(sys.argv[3]))
        sys.exit(0)
    if len(sys.argv) >= 4 and sys.argv[1] == "check":
        p = argparse.ArgumentParser()
        p.add_argument("inp")
        p.add_argument("out")
        p.add_argument("--from", dest="start", type=float, default=0.0)
        p.add_argument("--max-age", type=int, default=BLOCK)
        p.add_argument("--expect-repeats", type=int)
        p.add_argument("--expect-drops", type=int)
        p.add_argument("--no-gaps", action="store_true")
        p.add_argument("--restart-silence", action="store_true")
        sys.exit(check(p.parse_args(sys.argv[2:])))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
