#!/usr/bin/python3
"""Test signal and its analysis for the loopback test (raw 16-bit mono at 11025 Hz).

  analyse.py gen SIGNAL SECONDS        writes a noise signal in which every block is unique
  analyse.py check SIGNAL IN OUT [FROM MIN [MAXDELAY]]
                                       finds the signal in the recordings of radio_in and
                                       radio_out; checks that the output is the input,
                                       delayed: level, gaps, repeats and a steady delay
                                       (from second FROM of the signal, over MIN s at least)
                                       of at most MAXDELAY ms
"""
import sys

import numpy as np

RATE = 11025
BLOCK = 1024


def load(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def locate(rec, seg, start=0, stop=None):
    """Offset in rec[start:stop] where seg matches best, and the match quality (0..1)."""
    stop = len(rec) if stop is None else min(stop, len(rec))
    part = rec[start:stop]
    if len(part) < len(seg):
        return None, 0.0
    n = 1 << int(np.ceil(np.log2(len(part) + len(seg))))
    corr = np.fft.irfft(np.fft.rfft(part, n) * np.conj(np.fft.rfft(seg, n)), n)
    corr = corr[: len(part) - len(seg) + 1]
    k = int(np.argmax(corr))
    window = part[k : k + len(seg)]
    quality = corr[k] / (np.sqrt(np.sum(window**2) * np.sum(seg**2)) + 1e-12)
    return start + k, float(quality)


def find(rec, sig):
    """Offset of the signal's start in a recording, from the first of its first seconds that
    is found intact, and the best match quality seen."""
    best = 0.0
    for w in range(0, min(5, len(sig) // RATE)):
        off, q = locate(rec, sig[w * RATE : (w + 1) * RATE])
        best = max(best, q)
        if off is not None and q > 0.9 and off >= w * RATE:
            return off - w * RATE, best
    return None, best


def gen(path, seconds):
    rng = np.random.default_rng(20261216)
    x = np.clip(np.round(rng.normal(0, 3000, int(seconds * RATE))), -20000, 20000)
    x.astype("<i2").tofile(path)


def check(sigpath, inpath, outpath, start=0.0, minimum=20, maxdelay=None):
    """The output recording must be the input recording, delayed, sample for sample: what
    reached radio_in (with any hiccup of the player) is what the engine must pass on."""
    sig, rin, rout = load(sigpath), load(inpath), load(outpath)
    sig = sig[int(start * RATE) :]
    second = RATE
    ok = True
    print(f"signal {len(sig) / RATE:.1f} s; recordings: in {len(rin) / RATE:.1f} s, "
          f"out {len(rout) / RATE:.1f} s")
    offin, qin = find(rin, sig)
    offout, qout = find(rout, sig)
    if offin is None or offout is None:
        print(f"signal not found (match in {qin:.3f}, out {qout:.3f})")
        print("FAIL")
        return 1
    n = min(len(sig), len(rin) - offin, len(rout) - offout)
    windows = n // second
    print(f"signal found: in at {offin / RATE:.3f} s, out at {offout / RATE:.3f} s; "
          f"compared over {windows} s")
    if windows < minimum:
        print(f"less than {minimum} s of the signal in both recordings")
        ok = False
    delay = offout - offin
    # The two recorders started apart but were stopped together: their lengths give the
    # difference of their starts.
    true = delay + len(rin) - len(rout)
    print(f"delay input to output: {true} samples = {1000 * true / RATE:.1f} ms "
          f"({true / BLOCK:.2f} blocks)")
    if maxdelay is not None and 1000 * true / RATE > maxdelay:
        print(f"delay longer than {maxdelay:g} ms")
        ok = False

    # Per second: where the input's second lies in the output, and how well it matches.
    moved, worst = [], 0.0
    for w in range(windows):
        seg = rin[offin + w * second : offin + (w + 1) * second]
        if not np.any(seg):
            continue
        o, _ = locate(rout, seg, offout + w * second - 4 * BLOCK,
                      offout + (w + 1) * second + 4 * BLOCK)
        d = None if o is None else o - offin - w * second
        if d != delay:
            moved.append((w, d))
            continue
        diff = rout[o : o + second] - seg
        worst = max(worst, float(np.sqrt(np.mean(diff**2) / np.mean(seg**2))))
    print(f"delay steady: {not moved}; worst error of a second {20 * np.log10(worst + 1e-12):.1f} dB")
    if moved:
        print(f"delay moved (second, samples): {moved[:10]}: a gap or a repeated block")
        ok = False
    if worst > 1e-3:
        print("the output differs from the input: a gap or a repeated block within a second")
        ok = False

    a, b = rin[offin : offin + n], rout[offout : offout + n]
    exact = int(np.sum(a != b))
    level = 20 * np.log10(np.sqrt(np.mean(b**2)) / np.sqrt(np.mean(sig[:n] ** 2)))
    player = int(np.sum(a != sig[:n]))
    print(f"output level {level:+.3f} dB re the signal; output samples differing from the "
          f"input {exact} of {n}; input samples differing from the signal {player}")
    if abs(level) > 0.5:
        print("level off by more than 0.5 dB")
        ok = False
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "gen":
        gen(sys.argv[2], float(sys.argv[3]))
        sys.exit(0)
    if len(sys.argv) in (5, 7, 8) and sys.argv[1] == "check":
        extra = [float(sys.argv[5]), int(sys.argv[6])] if len(sys.argv) >= 7 else []
        extra += [float(sys.argv[7])] if len(sys.argv) == 8 else []
        sys.exit(check(*sys.argv[2:5], *extra))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
