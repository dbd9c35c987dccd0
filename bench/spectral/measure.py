#!/usr/bin/python3
"""Measures the spectral noise reduction of klangsieb-file by phase inversion.

Each test signal s is mixed with noise n as s+n and s-n; both go through the tool. Half the
sum of the outputs is what became of the signal, half the difference what is left of the
noise. Prints, per case: output SNR, noise reduction, the signal's largest loss in any octave
band, and for clean speech the SNR of the output against its input.

Usage: measure.py KLANGSIEB-FILE [--set KEY=VALUE]...
(espeak-ng, sox and numpy: bash scripts/deps.sh test installs them)
"""
import atexit, shutil, subprocess, sys, tempfile, wave
import numpy as np

RATE = 11025
tool = sys.argv[1]
sets = sys.argv[2:] or ["--set", "nr.spectral=on"]
work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)
rng = np.random.default_rng(7)


def write(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(RATE)
        w.writeframes(np.round(x).clip(-32768, 32767).astype("<i2").tobytes())


def read(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(float)


def run(x, name):
    write(f"{work}/{name}.wav", x)
    subprocess.run([tool, "--quiet", *sets, f"{work}/{name}.wav", f"{work}/{name}-out.wav"],
                   check=True)
    return read(f"{work}/{name}-out.wav")


def delay_of(x, y):
    """The delay of y against x, by cross-correlation, within 0..2048 samples."""
    n = 1 << int(np.ceil(np.log2(len(x) + len(y))))
    c = np.fft.irfft(np.fft.rfft(y, n) * np.conj(np.fft.rfft(x, n)), n)[:2049]
    return int(np.argmax(c))


def speech():
    text = ("The hiss between and under words is what a radio listener most wants gone. "
            "Good evening, this is the news on the short wave band. "
            "Seven, four, nine, two. Weather for shipping: wind south west five to seven.")
    subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", f"{work}/s.wav", text],
                   check=True)
    subprocess.run(["sox", f"{work}/s.wav", "-r", str(RATE), "-b", "16", f"{work}/s11.wav"],
                   check=True)
    s = read(f"{work}/s11.wav")
    return s / np.sqrt(np.mean(s ** 2)) * 3000.0  # about -21 dBFS


def noise(kind, n):
    w = rng.normal(0, 1, n)
    if kind == "white":
        return w
    f = np.fft.rfftfreq(n, 1 / RATE)
    shaped = np.fft.rfft(w)
    shaped[1:] /= np.sqrt(f[1:] / 100.0)
    shaped[0] = 0
    return np.fft.irfft(shaped, n)


def octave_losses(s, out):
    S, O = np.fft.rfft(s), np.fft.rfft(out)
    f = np.fft.rfftfreq(len(s), 1 / RATE)
    losses = []
    for lo in (125, 250, 500, 1000, 2000, 4000):
        band = (f >= lo / np.sqrt(2)) & (f < min(lo * np.sqrt(2), RATE / 2))
        losses.append(10 * np.log10(np.sum(np.abs(S[band]) ** 2) / np.sum(np.abs(O[band]) ** 2)))
    return losses


def case(name, s, kind, snr_db, active=None):
    n = noise(kind, len(s))
    ref = s if active is None else s[active]
    n *= np.sqrt(np.mean(ref ** 2) / np.mean(n ** 2)) / 10 ** (snr_db / 20)
    a, b = run(s + n, "a"), run(s - n, "b")
    d = delay_of(s, (a + b) / 2)
    so, no = ((a + b) / 2)[d:], ((a - b) / 2)[d:]
    s, n = s[: len(so)], n[: len(no)]
    pick = slice(RATE, len(so) - RATE)  # the start-up second aside
    out_snr = 10 * np.log10(np.sum(so[pick] ** 2) / np.sum(no[pick] ** 2))
    in_snr = 10 * np.log10(np.sum(s[pick] ** 2) / np.sum(n[pick] ** 2))
    down = 10 * np.log10(np.sum(n[pick] ** 2) / np.sum(no[pick] ** 2))
    lost = octave_losses(s[pick], so[pick])
    level = 10 * np.log10(np.sum(so[pick] ** 2) / np.sum(s[pick] ** 2))
    print(f"{name:34s} in {in_snr:5.1f} dB  out {out_snr:5.1f} dB  noise down {down:5.1f} dB  "
          f"signal {level:+5.2f} dB  worst octave loss {max(lost):5.2f} dB "
          f"({' '.join(f'{x:+.1f}' for x in lost)})")


s = speech()
s = np.concatenate([np.zeros(RATE), s, np.zeros(RATE // 2), s, np.zeros(RATE)])
out = run(s, "clean")
d = delay_of(s, out)
e = out[d:] - s[: len(out) - d]
print(f"{'clean speech':34s} delay {d} samples ({1000 * d / RATE:.1f} ms)  SNR against the input "
      f"{10 * np.log10(np.sum(s ** 2) / np.sum(e ** 2)):.1f} dB")
case("speech, white hiss 10 dB", s, "white", 10)
case("speech, pink hiss 5 dB", s, "pink", 5)
case("speech, white hiss 0 dB", s, "white", 0)
case("speech, white hiss 20 dB", s, "white", 20)
t = np.arange(40 * RATE) / RATE
steady = 3000 * np.sin(2 * np.pi * 700 * t)
case("CW 700 Hz steady 40 s, white 0 dB", steady, "white", 0)
# Keyed at about 20 words per minute: dots of 60 ms, random letters.
key = np.zeros(len(t))
pos = RATE
while pos < len(t) - RATE:
    for el in rng.choice([1, 3], rng.integers(1, 5)):
        key[pos: pos + int(el * 0.06 * RATE)] = 1
        pos += int((el + 1) * 0.06 * RATE)
    pos += int(2 * 0.06 * RATE)
keyed = steady * np.convolve(key, np.hanning(45) / np.hanning(45).sum(), "same")
case("CW 700 Hz keyed, white 0 dB", keyed, "white", 0, active=key > 0.5)
