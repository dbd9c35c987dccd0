#!/usr/bin/python3
"""How far any gain per short-time spectral bin could go on the quality benchmark's hiss cases:
a Wiener gain computed from the clean voice itself (which no real estimator has) and the hiss's
mean power per bin, floored at the reduction set, through a few frame lengths and overlaps.
A real estimator of the same kind lands below these figures; where a target lies above them, a
better gain rule alone cannot reach it.

Usage: ceiling.py [--floor DB] [--case TEXT]...
Prints the SNR out and the voice lost per band (<300 / 300-3k / >3k Hz), as the benchmark
measures them, for each case and frame (delay in ms: what the frame adds in a stage).
"""

import argparse
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measures  # noqa: E402
import signals  # noqa: E402


def hann(n):
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)


def asymmetric(n, m):
    """A long analysis window that falls over its last m samples and a synthesis window 2m
    long at its end: the delay is about 2m, the frequency resolution that of n."""
    analysis = np.concatenate([np.sqrt(hann(2 * (n - m))[: n - m]), np.sqrt(hann(2 * m)[m:])])
    synthesis = np.zeros(n)
    synthesis[n - 2 * m :] = hann(2 * m) / analysis[n - 2 * m :]
    return analysis, synthesis


# name, frame length, hop, analysis window, synthesis window, delay in samples
FRAMES = [
    ("256, half overlap (the stage)", 256, 128, np.sqrt(hann(256)), np.sqrt(hann(256)), 256),
    ("256, three-quarter overlap", 256, 64, np.sqrt(hann(256)), np.sqrt(hann(256)), 256),
    ("512 asymmetric, hop 64", 512, 64, *asymmetric(512, 128), 256),
    ("512, three-quarter overlap", 512, 128, np.sqrt(hann(512)), np.sqrt(hann(512)), 512),
]


def spectra(x, n, hop, window):
    x = np.concatenate([np.zeros(n), x, np.zeros(n)])
    count = (len(x) - n) // hop + 1
    return np.array([np.fft.rfft(x[i * hop : i * hop + n] * window) for i in range(count)])


def synthesis(spectrum, n, hop, analysis, window, length):
    # Scaled so that the windows' products add up to one across the overlaps.
    total = np.zeros(hop)
    for i in range(n // hop):
        total += (analysis * window)[i * hop : (i + 1) * hop]
    window = window / np.tile(total, n // hop)
    y = np.zeros(length + 2 * n)
    for i, frame in enumerate(spectrum):
        y[i * hop : i * hop + n] += np.fft.irfft(frame, n) * window
    return y[n : n + length]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--floor", type=float, default=15.0, help="the reduction set, dB (the gain floor)")
    p.add_argument("--case", action="append", help="cases whose name holds this text (default: the hiss cases)")
    args = p.parse_args()
    floor = 10 ** (-args.floor / 20)
    with tempfile.TemporaryDirectory() as work:
        cases = signals.make_cases(work)
    wanted = args.case or ["hiss"]
    for case in cases:
        if case.kind != "speech" or not any(w in case.name for w in wanted):
            continue
        s, noise = case.signal, case.noise
        for name, n, hop, analysis, window, delay in FRAMES:
            voice, hiss = spectra(s, n, hop, analysis), spectra(noise, n, hop, analysis)
            ratio = np.abs(voice) ** 2 / np.maximum(np.mean(np.abs(hiss) ** 2, axis=0), 1e-12)
            gain = np.maximum(ratio / (1 + ratio), floor)
            out = synthesis(gain * (voice + hiss), n, hop, analysis, window, len(s))
            kept = synthesis(gain * voice, n, hop, analysis, window, len(s))
            lost = " / ".join("-" if v is None else f"{v:.1f}" for v in measures.band_loss(s, kept, signals.RATE))
            print(f"{case.name:32s} {name:32s} {1000 * delay / signals.RATE:4.0f} ms  "
                  f"SNR out {measures.snr(s, out):5.1f} dB  lost {lost}", flush=True)


if __name__ == "__main__":
    main()
