#!/usr/bin/python3
"""Plots a report of `klangsieb-file --report` (or makes the demo recording of the README).

    tools/plotreport.py REPORT.csv PLOT.png [--title TEXT]
    tools/plotreport.py --demo RECORDING.wav

Needs numpy and matplotlib (Debian: python3-numpy, python3-matplotlib).
"""
import argparse
import sys
import wave

import numpy as np

RATE = 11025


def readreport(path):
    """The CSV as a dict of float columns; empty fields become NaN."""
    with open(path) as f:
        header = f.readline().strip().split(",")
        rows = [line.rstrip("\n").split(",") for line in f if line.strip()]
    cols = {}
    for i, name in enumerate(header):
        cols[name] = np.array([float(r[i]) if r[i] != "" else np.nan for r in rows])
    return cols


def plot(report, png, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    c = readreport(report)
    t = c["time_s"]
    fig, ax = plt.subplots(4, 1, sharex=True, figsize=(8, 8.5), constrained_layout=True)
    style = dict(marker="o", markersize=3)
    inp = dict(color="tab:gray", label="input", **style)
    out = dict(color="tab:blue", label="processed", **style)

    ax[0].plot(t, c["input_level_dbfs"], **inp)
    ax[0].plot(t, c["processed_level_dbfs"], **out)
    ax[0].set_ylabel("peak level\ndB re full scale")

    ax[1].plot(t, c["input_snr_db"], **inp)
    ax[1].plot(t, c["processed_snr_db"], **out)
    ax[1].set_ylabel("S/N dB")

    ax[2].plot(t, c["input_peak_hz"], **inp)
    ax[2].plot(t, c["processed_peak_hz"], **out)
    if not np.all(np.isnan(c["hum_hz"])):
        ax[2].plot(t, c["hum_hz"], color="tab:red", label="hum filter", **style)
    ax[2].set_ylabel("peak frequency Hz")
    ax[2].set_yscale("log")
    ax[2].set_ylim(8, 6000)
    ticks = [10, 20, 50, 100, 200, 500, 1000, 2000, 5000]
    ax[2].set_yticks(ticks, [str(v) for v in ticks])
    ax[2].minorticks_off()

    ax[3].step(t, c["peak_count"], where="post", color="tab:green", label="peak count")
    ax[3].set_ylabel("samples replaced\n(peak count)")
    ax[3].set_xlabel("time s")

    for a in ax:
        a.grid(True, alpha=0.3)
        a.legend(loc="best", fontsize="small")
    if title:
        fig.suptitle(title)
    fig.savefig(png, dpi=100)


def demo(path, seconds=30):
    """A receiver's audio: a keyed 700 Hz tone (Morse), mains hum with harmonics, hiss,
    crackle, and a 2.5 kHz whistle between 10 s and 20 s."""
    rng = np.random.default_rng(8)
    n = seconds * RATE
    t = np.arange(n) / RATE
    # Morse-like keying: dots and dashes at 18 words a minute, soft edges.
    unit = int(0.067 * RATE)
    key = np.zeros(n)
    pos = int(0.5 * RATE)
    while pos < n:
        length = unit * (1 if rng.random() < 0.6 else 3)
        key[pos : pos + length] = 1
        pos += length + unit * (1 if rng.random() < 0.7 else 3)
    ramp = np.hanning(2 * int(0.005 * RATE))
    key = np.convolve(key, ramp / ramp.sum(), mode="same")
    x = 9000 * key * np.sin(2 * np.pi * 700 * t)
    for h, a in ((1, 2500), (2, 900), (3, 1500), (5, 600)):
        x += a * np.sin(2 * np.pi * 50 * h * t + h)
    x += rng.normal(0, 900, n)
    whistle = (t >= 10) & (t < 20)
    x[whistle] += 3000 * np.sin(2 * np.pi * 2500 * t[whistle])
    clicks = rng.choice(n, size=seconds * 4, replace=False)
    x[clicks] += rng.choice([-1, 1], size=clicks.size) * rng.uniform(12000, 20000, clicks.size)
    w = wave.open(path, "wb")
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(np.round(x).clip(-32768, 32767).astype("<i2").tobytes())
    w.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--demo", metavar="RECORDING.wav", help="write the demo recording and stop")
    p.add_argument("report", nargs="?")
    p.add_argument("png", nargs="?")
    p.add_argument("--title", default="")
    a = p.parse_args()
    if a.demo:
        demo(a.demo)
        return 0
    if not a.report or not a.png:
        p.error("needs REPORT.csv and PLOT.png")
    plot(a.report, a.png, a.title)
    return 0


if __name__ == "__main__":
    sys.exit(main())
