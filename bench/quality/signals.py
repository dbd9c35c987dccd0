"""The benchmark's test set, made on the spot: the wanted signals (speech from espeak-ng, keyed
CW) and the problems added to them (hiss, hum, whistles, crackle), all at 11025 Hz.

Everything is deterministic: a fixed random seed per problem, espeak-ng's own synthesis, and
SoX's resampler without dither.
"""

import os
import subprocess
import wave

import numpy as np

RATE = 11025
# The wanted signal's level over the whole recording, pauses included: -26 dB re full scale.
SIGNAL_RMS = 32768 * 10 ** (-26 / 20)

# Harvard sentences and a German weather line; voices and speeds as a receiver brings them.
UTTERANCES = [
    ("en-us+m3", 150, "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background."),
    ("en+f3", 175, "It is easy to tell the depth of a well. These days a chicken leg is a rare dish."),
    ("de+m2", 130, "Der Wetterbericht für die Küste: Wind aus Nordwest, Stärke fünf bis sechs."),
    ("en+f4", 120, "Rice is often served in round bowls. The juice of lemons makes fine punch."),
]
LEAD_IN_S = 0.6  # noise alone at the start, where a noise profile can be taken
PAUSE_S = 0.5

# Keyed CW: (words per minute, pitch in Hz, text).
CW_MESSAGES = [(15, 700, "CQ DE DK7"), (20, 700, "CQ DE DL1ABC"), (30, 700, "TNX FER QSO 73 DE DL1ABC")]
# Others at other pitches, for what a setting does to a CW signal it was not tuned to.
CW_OTHER_PITCHES = [(18, 500, "CQ DE DK7"), (25, 900, "TNX 73 DE DL1ABC")]
MORSE = {
    "A": ".-", "B": "-...", "C": "-.-.", "D": "-..", "E": ".", "F": "..-.", "G": "--.", "H": "....",
    "I": "..", "J": ".---", "K": "-.-", "L": ".-..", "M": "--", "N": "-.", "O": "---", "P": ".--.",
    "Q": "--.-", "R": ".-.", "S": "...", "T": "-", "U": "..-", "V": "...-", "W": ".--", "X": "-..-",
    "Y": "-.--", "Z": "--..", "0": "-----", "1": ".----", "2": "..---", "3": "...--", "4": "....-",
    "5": ".....", "6": "-....", "7": "--...", "8": "---..", "9": "----.",
}


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise ValueError(f"{path}: not 16-bit mono")
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64), w.getframerate()


def write_wav(path, x, rate=RATE):
    q = np.clip(np.rint(x), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(q.tobytes())


def band_limit(x, low_hz, high_hz, edge_hz=100.0):
    """Zero-phase band limit with raised-cosine edges: a receiver's AM or SSB passband."""
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / RATE)

    def rise(v):
        return 0.5 - 0.5 * np.cos(np.pi * np.clip(v, 0, 1))

    gain = np.ones_like(f)
    if low_hz > 0:
        gain *= rise((f - (low_hz - edge_hz / 2)) / edge_hz)
    gain *= 1 - rise((f - (high_hz - edge_hz / 2)) / edge_hz)
    return np.fft.irfft(spectrum * gain, len(x))


def biquad_bandpass(x, centre_hz, q):
    """A resonant two-pole band-pass run sample by sample, causal as a receiver's IF filter is,
    so that an impulse comes out as the ringing burst a listener hears as a click."""
    w0 = 2 * np.pi * centre_hz / RATE
    alpha = np.sin(w0) / (2 * q)
    b0, b2 = alpha, -alpha
    a0, a1, a2 = 1 + alpha, -2 * np.cos(w0), 1 - alpha
    b0, b2, a1, a2 = b0 / a0, b2 / a0, a1 / a0, a2 / a0
    y = np.zeros_like(x)
    x1 = x2 = y1 = y2 = 0.0
    for i in range(len(x)):
        v = x[i]
        out = b0 * v + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, v, y1, out
        y[i] = out
    return y


def if_filter(x):
    # Two staggered sections: about 300-3000 Hz, as an SSB or narrow AM filter rings.
    return biquad_bandpass(biquad_bandpass(x, 900.0, 0.7), 2200.0, 0.9)


def scale_to(x, rms):
    return x * (rms / np.sqrt(np.mean(x**2)))


def speech(work):
    """Four speakers one after another: male and female, English and German, slow to fast."""
    parts = [np.zeros(int(LEAD_IN_S * RATE))]
    for k, (voice, speed, text) in enumerate(UTTERANCES):
        raw = os.path.join(work, f"utterance{k}.wav")
        low = os.path.join(work, f"utterance{k}-11025.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", raw, text], check=True)
        subprocess.run(["sox", "-D", raw, "-r", str(RATE), "-b", "16", low, "rate", "-v"], check=True)
        x, _ = read_wav(low)
        parts += [x, np.zeros(int(PAUSE_S * RATE))]
    x = np.concatenate(parts)
    x -= np.mean(x)
    return scale_to(band_limit(x, 80.0, 4800.0), SIGNAL_RMS)


def morse(wpm, pitch_hz, text):
    dot = 1.2 / wpm
    keyed = []
    for word in text.split():
        for letter in word:
            for symbol in MORSE[letter]:
                keyed += [(1, dot if symbol == "." else 3 * dot), (0, dot)]
            keyed.append((0, 2 * dot))
        keyed.append((0, 4 * dot))
    n = int(sum(d for _, d in keyed) * RATE)
    envelope = np.zeros(n)
    t = 0
    for on, d in keyed:
        m = int(round(d * RATE))
        if on:
            envelope[t : t + m] = 1
        t += m
    # 5 ms raised-cosine edges, as a keyer shapes them against key clicks.
    edge = int(0.005 * RATE)
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(edge) / edge)
    shaped = np.convolve(envelope, ramp / ramp.sum(), mode="same")
    return shaped * np.sin(2 * np.pi * pitch_hz * np.arange(n) / RATE)


def cw(messages):
    parts = [np.zeros(int(LEAD_IN_S * RATE))]
    for wpm, pitch, text in messages:
        parts += [morse(wpm, pitch, text), np.zeros(int(PAUSE_S * RATE))]
    return scale_to(np.concatenate(parts), SIGNAL_RMS)


def white(n, seed):
    return np.random.default_rng(seed).standard_normal(n)


def pink(n, seed):
    spectrum = np.fft.rfft(white(n, seed))
    f = np.fft.rfftfreq(n, 1 / RATE)
    spectrum[1:] /= np.sqrt(f[1:])
    spectrum[0] = 0
    spectrum[f < 20] = 0
    return np.fft.irfft(spectrum, n)


def hum(n, mains_hz, seed, drift_hz=0.0, drift_period_s=10.0, rectifier=False):
    """Mains hum: every harmonic below 3 kHz, falling 6 dB an octave, random phases; with drift,
    the mains wanders by +-drift_hz over drift_period_s; a rectifier's buzz has strong even
    harmonics and an uneven, jagged spectrum."""
    rng = np.random.default_rng(seed)
    t = np.arange(n) / RATE
    frequency = mains_hz + drift_hz * np.sin(2 * np.pi * t / drift_period_s)
    phase = 2 * np.pi * np.cumsum(frequency) / RATE
    x = np.zeros(n)
    for k in range(1, int(3000 // mains_hz) + 1):
        level = 1.0 / k
        if rectifier:
            level = (1.0 if k % 2 == 0 else 0.3) / np.sqrt(k) * 10 ** (rng.uniform(-8, 4) / 20)
        x += level * np.sin(k * phase + rng.uniform(0, 2 * np.pi))
    return x


def whistle(n, start_hz, drift_hz_per_s=0.0):
    t = np.arange(n) / RATE
    frequency = start_hz + drift_hz_per_s * t
    return np.sin(2 * np.pi * np.cumsum(frequency) / RATE)


def crackle(n, seed, bursts=False):
    """Impulses through the IF filter: single clicks (about four a second), or short bursts of
    10-30 ms full of them (about one and a half a second)."""
    rng = np.random.default_rng(seed)
    x = np.zeros(n)
    if not bursts:
        at = np.flatnonzero(rng.random(n) < 4.0 / RATE)
        x[at] = rng.choice([-1, 1], len(at)) * rng.lognormal(0, 0.5, len(at))
    else:
        starts = np.flatnonzero(rng.random(n) < 1.5 / RATE)
        for s in starts:
            length = int(rng.uniform(0.010, 0.030) * RATE)
            span = np.arange(s, min(n, s + length))
            hits = span[rng.random(len(span)) < 0.3]
            x[hits] = rng.choice([-1, 1], len(hits)) * rng.lognormal(0, 0.5, len(hits))
    return if_filter(x)


def problem_at(signal, noise, below_db):
    """The problem scaled so that its power lies below_db under the wanted signal's."""
    return scale_to(noise, np.sqrt(np.mean(signal**2)) * 10 ** (-below_db / 20))


class Case:
    def __init__(self, name, tags, signal, noise, kind):
        self.name = name
        self.tags = set(tags)
        self.signal = signal
        self.noise = noise
        self.kind = kind  # "speech" or "cw": which measures apply

    @property
    def clean(self):
        return "clean" in self.tags


def make_cases(work):
    """Every case: a wanted signal, a problem at its level, and the tags that rows choose by."""
    voice = speech(work)
    key, other_key = cw(CW_MESSAGES), cw(CW_OTHER_PITCHES)
    n, m = len(voice), len(key)
    ssb_voice = band_limit(voice, 300.0, 2700.0)
    cases = [
        Case("voice, clean", ["voice", "clean"], voice, np.zeros(n), "speech"),
        Case("voice, white hiss 0 dB", ["voice", "hiss", "white"], voice, problem_at(voice, white(n, 1), 0), "speech"),
        Case("voice, white hiss 10 dB", ["voice", "hiss", "white"], voice, problem_at(voice, white(n, 2), 10), "speech"),
        Case("voice, white hiss 20 dB", ["voice", "hiss", "white"], voice, problem_at(voice, white(n, 3), 20), "speech"),
        Case("voice, pink hiss 5 dB", ["voice", "hiss", "pink"], voice, problem_at(voice, pink(n, 4), 5), "speech"),
        Case("voice, pink hiss 15 dB", ["voice", "hiss", "pink"], voice, problem_at(voice, pink(n, 5), 15), "speech"),
        Case("SSB voice, white hiss 10 dB", ["voice", "hiss", "white", "ssb"], ssb_voice,
             problem_at(ssb_voice, band_limit(white(n, 6), 300.0, 2700.0), 10), "speech"),
        Case("voice, hum 50 Hz -10 dB", ["voice", "hum", "hum50"], voice, problem_at(voice, hum(n, 50, 7), 10), "speech"),
        Case("voice, hum 60 Hz -10 dB", ["voice", "hum", "hum60"], voice, problem_at(voice, hum(n, 60, 8), 10), "speech"),
        Case("voice, hum 50 Hz drifting 0.5 Hz", ["voice", "hum", "hum50", "drift"], voice,
             problem_at(voice, hum(n, 50, 9, drift_hz=0.5), 10), "speech"),
        Case("voice, rectifier buzz 60 Hz", ["voice", "hum", "hum60", "buzz"], voice,
             problem_at(voice, hum(n, 60, 10, rectifier=True), 10), "speech"),
        Case("voice, whistle 1000 Hz 0 dB", ["voice", "whistle", "whistle1000"], voice,
             problem_at(voice, whistle(n, 1000.0), 0), "speech"),
        Case("voice, whistle drifting 5 Hz/s", ["voice", "whistle", "drift", "whistledrift"], voice,
             problem_at(voice, whistle(n, 1600.0, 5.0), 0), "speech"),
        Case("voice, crackle clicks", ["voice", "crackle"], voice, problem_at(voice, crackle(n, 11), 15), "speech"),
        Case("voice, crackle bursts", ["voice", "crackle", "bursts"], voice,
             problem_at(voice, crackle(n, 12, bursts=True), 10), "speech"),
        Case("CW 700 Hz, clean", ["cw", "cw700", "clean"], key, np.zeros(m), "cw"),
        Case("CW 700 Hz, white hiss 0 dB", ["cw", "cw700", "hiss", "white"], key, problem_at(key, white(m, 13), 0), "cw"),
        Case("CW 700 Hz, hum 50 Hz -10 dB", ["cw", "cw700", "hum", "hum50"], key, problem_at(key, hum(m, 50, 14), 10), "cw"),
        Case("CW 500 and 900 Hz, white hiss 0 dB", ["cw", "hiss", "white"], other_key,
             problem_at(other_key, white(len(other_key), 15), 0), "cw"),
    ]
    return cases
