#!/usr/bin/python3
"""Signals and their analysis for the tests of klangsieb-live (raw 16-bit mono at 11025 Hz).

  live.py hum SIGNAL SECONDS     a 440 Hz tone at -20 dBFS with 50 Hz mains hum (-14 dBFS)
                                 and its odd harmonics 150 and 250 Hz
  live.py two SIGNAL SECONDS     tones at 440 Hz and 3000 Hz, -14 dBFS each
  live.py checkhum IN OUT        the hum is gone from the output, the tone kept
  live.py checkswitch OUT        the 3000 Hz tone is there, then gone from one moment on,
                                 while the 440 Hz tone plays on without a gap
  live.py checkend OUT           the sound played from a start to a stop is whole blocks
  live.py config PATH LOWPASS    a configuration file whose memory 1 is everything off
                                 (LOWPASS 0) or an IIR low-pass at 1000 Hz (LOWPASS 1),
                                 volume 0 dB, key click off
"""
import os
import struct
import sys

import numpy as np

RATE = 11025


def load(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64) / 32768.0


def write(path, x):
    (np.clip(x, -1, 1) * 32767).astype("<i2").tofile(path)


def amplitude(x, f):
    """Amplitude of the sine at f in x (Hann window, the largest of the bins near f)."""
    w = np.hanning(len(x))
    spectrum = np.abs(np.fft.rfft(x * w)) * 2 / w.sum()
    freqs = np.fft.rfftfreq(len(x), 1 / RATE)
    i = int(np.argmin(np.abs(freqs - f)))
    return spectrum[max(0, i - 2) : i + 3].max()


def db(a):
    return 20 * np.log10(max(a, 1e-9))


def span(x, f, threshold):
    """First and last sample of the stretch in which the tone at f is there (1024-sample
    windows), or None."""
    n = 1024
    present = [amplitude(x[i : i + n], f) > threshold for i in range(0, len(x) - n, n)]
    idx = [i for i, p in enumerate(present) if p]
    if not idx:
        return None
    return idx[0] * n, (idx[-1] + 1) * n


def checkhum(inpath, outpath):
    ok = True
    results = {}
    for name, path in (("in", inpath), ("out", outpath)):
        x = load(path)
        s = span(x, 440, 0.03)
        if s is None:
            print(f"{name}: no signal found")
            return False
        # The hum filter settles within a few seconds; the last part of the signal counts.
        a, b = s
        a = max(a, b - 4 * RATE)
        seg = x[a : b - RATE // 2]
        results[name] = {f: db(amplitude(seg, f)) for f in (50, 150, 250, 440)}
        print(name, " ".join(f"{f} Hz {v:6.1f} dB" for f, v in results[name].items()))
    for f in (50, 150, 250):
        drop = results["in"][f] - results["out"][f]
        print(f"hum at {f} Hz: {drop:.1f} dB less")
        if drop < 30:
            ok = False
    tone = results["out"][440] - results["in"][440]
    print(f"tone at 440 Hz: {tone:+.1f} dB")
    if abs(tone) > 3:
        ok = False
    return ok


def checkswitch(outpath):
    x = load(outpath)
    s = span(x, 440, 0.05)
    if s is None:
        print("no signal found")
        return False
    a, b = s
    # 1024-sample windows inside the signal, half a second in from either end.
    n = 1024
    starts = list(range(a + RATE // 2, b - RATE // 2 - n, n))
    tone = np.array([db(amplitude(x[i : i + n], 440)) for i in starts])
    high = np.array([db(amplitude(x[i : i + n], 3000)) for i in starts])
    print("3000 Hz per block:", " ".join(f"{v:.0f}" for v in high))
    # Before: the 3 kHz tone as loud as the 440 Hz one; after: 30 dB less or more, for good.
    loud = high > tone - 3
    if not loud[0] or loud[-1]:
        print("the 3 kHz tone is not there first and gone at the end")
        return False
    switch = int(np.argmin(loud))
    if switch < 10:
        print("the 3 kHz tone went too early")
        return False
    if loud[switch:].any():
        print("the 3 kHz tone comes back after it went")
        return False
    after = high[switch + 1 :]
    if len(after) < 10 or (after > tone[switch + 1 :] - 30).any():
        print("the 3 kHz tone is not 30 dB down after the change")
        return False
    print(f"the change at {(starts[switch] - a) / RATE:.2f} s into the signal")
    # No gap: the 440 Hz tone, which the low-pass passes, stays within 1 dB before the change
    # and after it, and every period of it (25 samples) through the change reaches at least
    # 0.75 of its amplitude, 0.2: a block of silence or a cut would leave periods lower.
    before, after = tone[: switch - 1], tone[switch + 1 :]
    print(f"440 Hz before {before.min():.1f} .. {before.max():.1f} dB, "
          f"after {after.min():.1f} .. {after.max():.1f} dB")
    if np.ptp(before) > 1 or np.ptp(after) > 1:
        print("the 440 Hz tone is not steady")
        return False
    seg = x[a + RATE // 2 : b - RATE // 2]
    quiet = np.abs(seg) < 0.002
    run = longest = 0
    for q in quiet:
        run = run + 1 if q else 0
        longest = max(longest, run)
    print(f"longest run of near-silence: {longest} samples")
    periods = np.abs(seg[: len(seg) // 25 * 25]).reshape(-1, 25).max(axis=1)
    print(f"lowest peak of a period: {periods.min():.3f}")
    return longest < 32 and periods.min() > 0.15


def checkend(outpath):
    # A tone played throughout: the output starts with the engine's first block and ends
    # with its last, so what is not silence spans whole blocks of 1024 samples (give or take
    # a sample of the tone that rounds to zero at either end).
    x = np.fromfile(outpath, dtype="<i2")
    sound = np.flatnonzero(x)
    if len(sound) == 0:
        print("no sound")
        return False
    length = sound[-1] + 1 - sound[0]
    rest = length % 1024
    print(f"sound from start to stop: {length} samples, {length / 1024:.3f} blocks")
    # Nothing but silence after the end: the device was not closed in the middle of a block.
    # PipeWire's capture may begin with silence, a few of its cycles (256 samples here) or a
    # period of its plugin (512), which starts the sound that far into the engine's first
    # block; a cut anywhere else still fails.
    near = lambda r: min(r, 256 - r) <= 2
    return near(rest % 256) and length > 10 * 1024


def config(path, lowpass):
    bars = [500, 2500, 2000, 2000, 11, 11, 2, 2, 11, 2000, 11, 2000, 500, 4, 2500, 10, 10, 10, 10]

    def record(name=b"", bar=None, byte=None):
        bar, byte = bar or {}, byte or {}
        ints = [bar.get(k, v) for k, v in enumerate(bars)] + [0] * 12
        bs = [byte.get(k, 0) for k in range(32)]
        r = bytes([len(name)]) + name.ljust(16, b"\0") + b"\0" * 3
        r += struct.pack("<31i", *ints) + bytes(bs) + struct.pack("<d", 0.0)
        assert len(r) == 184
        return r

    ident = b"Sonavik-Klangsieber config file"
    header = bytes([len(ident)]) + ident + b"\0" * 36 + struct.pack("<i", 700)
    # Configuration controls: volume (TrackBardigaus) 1 = 0 dB, key click (TrackBar11) 10 = off.
    block = b"\0" * 20 + struct.pack("<11i", 1, 10, *[0] * 9)
    block += struct.pack("<6iI", 0, 0, 1, 0, 0, 0, 0x808080)
    recs = [record() for _ in range(7)]
    if lowpass:
        recs[1] = record(b"Schmal", bar={1: 1000}, byte={8: 1})  # tpfreq, Tpein
    else:
        recs[1] = record(b"Offen")
    data = header + block + b"".join(recs)
    assert len(data) == 1452
    # Replaced in one step, as an editor saving the file would.
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return True


def main():
    cmd = sys.argv[1]
    if cmd in ("hum", "two"):
        secs = float(sys.argv[3])
        t = np.arange(int(secs * RATE)) / RATE
        if cmd == "hum":
            x = 0.1 * np.sin(2 * np.pi * 440 * t)
            for k, a in ((1, 0.2), (3, 0.08), (5, 0.04)):
                x += a * np.sin(2 * np.pi * 50 * k * t + 0.7 * k)
        else:
            x = 0.2 * np.sin(2 * np.pi * 440 * t) + 0.2 * np.sin(2 * np.pi * 3000 * t)
        write(sys.argv[2], x)
        return True
    if cmd == "checkhum":
        return checkhum(sys.argv[2], sys.argv[3])
    if cmd == "checkswitch":
        return checkswitch(sys.argv[2])
    if cmd == "checkend":
        return checkend(sys.argv[2])
    if cmd == "config":
        return config(sys.argv[2], sys.argv[3] == "1")
    print(__doc__)
    return False


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
