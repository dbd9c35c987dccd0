"""What the benchmark measures: delay, band levels, SNR and short-time objective
intelligibility (STOI), in numpy alone.

STOI follows C. H. Taal, R. C. Hendriks, R. Heusdens, J. Jensen, "An Algorithm for
Intelligibility Prediction of Time-Frequency Weighted Noisy Speech", IEEE Trans. Audio,
Speech and Language Processing 19(7), 2011: 10 kHz, 256-sample Hann frames with half
overlap, silent frames (40 dB under the loudest) left out, 15 one-third octave bands from
150 Hz, 384 ms segments (30 frames), the processed envelope normalised and clipped at
-15 dB signal-to-distortion, and the mean correlation of the envelopes.
"""

import math

import numpy as np

BANDS = [("<300", 0.0, 300.0), ("300-3k", 300.0, 3000.0), (">3k", 3000.0, 1e9)]


def delay(reference, processed, most=4096):
    """The lag (0..most samples, to a hundredth of a sample) at which processed best matches
    reference. Resampling peers delay by fractions of a sample, and a quarter of a sample
    off would count as a loss of 7 dB at 3 kHz."""
    n = len(reference) + len(processed)
    size = 1 << (n - 1).bit_length()
    cross = np.fft.rfft(processed, size) * np.conj(np.fft.rfft(reference, size))
    xc = np.fft.irfft(cross, size)
    whole = int(np.argmax(xc[: most + 1]))
    # The peak between whole samples: Newton steps on the correlation as a function of the lag.
    w = 2 * np.pi * np.arange(len(cross)) / size
    lag = float(whole)
    for _ in range(4):
        c = cross * np.exp(1j * w * lag)
        slope, curve = np.real(np.sum(1j * w * c)), np.real(np.sum(-(w**2) * c))
        if curve >= 0:
            break
        lag = min(whole + 1.0, max(whole - 1.0, lag - slope / curve))
    return max(0.0, lag)


def aligned(x, lag, n):
    """x moved lag samples earlier (a fraction through the spectrum), cut or padded to n."""
    whole = int(np.floor(lag))
    y = x[whole : whole + n + 64]
    y = np.pad(y, (0, n + 64 - len(y)))
    fraction = lag - whole
    if fraction:
        size = 2 * len(y)
        f = np.fft.rfftfreq(size)
        y = np.fft.irfft(np.fft.rfft(y, size) * np.exp(2j * np.pi * f * fraction), size)[: len(y)]
    return y[:n]


def band_energy(x, rate):
    spectrum = np.abs(np.fft.rfft(x)) ** 2
    f = np.fft.rfftfreq(len(x), 1 / rate)
    return [spectrum[(f >= lo) & (f < hi)].sum() for _, lo, hi in BANDS]


def db(ratio):
    return 10 * np.log10(ratio) if ratio > 0 else float("inf")


def band_loss(reference, processed, rate, floor_db=-40.0):
    """dB that each band of the wanted signal lost (negative: gained); None for a band that holds
    less than floor_db of the reference's energy, where a ratio would mean nothing."""
    ref, out = band_energy(reference, rate), band_energy(processed, rate)
    total = sum(ref)
    return [db(r / o) if o > 0 and r > total * 10 ** (floor_db / 10) else None for r, o in zip(ref, out)]


def snr(reference, processed):
    return db(np.sum(reference**2) / np.sum((processed - reference) ** 2))


def resample(x, rate, new_rate):
    """Band-limited resampling through the spectrum of the whole signal, padded with silence to
    lengths whose transforms are quick (old rate's share times a power of two)."""
    g = math.gcd(int(rate), int(new_rate))
    up, down = int(new_rate) // g, int(rate) // g
    length = down
    while length < len(x):
        length *= 2
    n = length // down * up
    spectrum = np.fft.rfft(x, length)
    keep = min(len(spectrum), n // 2 + 1)
    out = np.zeros(n // 2 + 1, dtype=complex)
    out[:keep] = spectrum[:keep]
    return np.fft.irfft(out, n)[: int(round(len(x) * up / down))] * (n / length)


STOI_RATE = 10000
FRAME = 256
FFT_SIZE = 512
BANDS_STOI = 15
LOWEST_CENTRE_HZ = 150.0
SEGMENT = 30
BETA_DB = -15.0
DYNAMIC_RANGE_DB = 40.0


def _frames(x):
    window = np.hanning(FRAME + 2)[1:-1]
    starts = range(0, len(x) - FRAME + 1, FRAME // 2)
    return np.array([x[s : s + FRAME] * window for s in starts])


def _overlap_add(frames):
    out = np.zeros((len(frames) + 1) * FRAME // 2)
    for k, f in enumerate(frames):
        out[k * FRAME // 2 : k * FRAME // 2 + FRAME] += f
    return out


def _third_octaves():
    f = np.linspace(0, STOI_RATE, FFT_SIZE + 1)[: FFT_SIZE // 2 + 1]
    centres = LOWEST_CENTRE_HZ * 2 ** (np.arange(BANDS_STOI) / 3)
    matrix = np.zeros((BANDS_STOI, len(f)))
    for i, c in enumerate(centres):
        lo = np.argmin(np.abs(f - c * 2 ** (-1 / 6)))
        hi = np.argmin(np.abs(f - c * 2 ** (1 / 6)))
        matrix[i, lo:hi] = 1
    return matrix


def stoi(clean, processed, rate):
    """0..1; higher is more intelligible. Both signals aligned, the same length."""
    x = resample(clean, rate, STOI_RATE)
    y = resample(processed, rate, STOI_RATE)
    fx, fy = _frames(x), _frames(y)
    energy = 20 * np.log10(np.linalg.norm(fx, axis=1) + 1e-12)
    keep = energy > energy.max() - DYNAMIC_RANGE_DB
    x, y = _overlap_add(fx[keep]), _overlap_add(fy[keep])
    bands = _third_octaves()
    tx = np.sqrt(bands @ (np.abs(np.fft.rfft(_frames(x), FFT_SIZE, axis=1)) ** 2).T)
    ty = np.sqrt(bands @ (np.abs(np.fft.rfft(_frames(y), FFT_SIZE, axis=1)) ** 2).T)
    if tx.shape[1] < SEGMENT:
        return float("nan")
    clip = 1 + 10 ** (-BETA_DB / 20)
    # Every segment of 30 frames at once: (bands, segments, frames).
    sx = np.lib.stride_tricks.sliding_window_view(tx, SEGMENT, axis=1)
    sy = np.lib.stride_tricks.sliding_window_view(ty, SEGMENT, axis=1)
    alpha = np.linalg.norm(sx, axis=2, keepdims=True) / (np.linalg.norm(sy, axis=2, keepdims=True) + 1e-12)
    sy = np.minimum(sy * alpha, sx * clip)
    sx = sx - sx.mean(axis=2, keepdims=True)
    sy = sy - sy.mean(axis=2, keepdims=True)
    scores = np.sum(sx * sy, axis=2) / (np.linalg.norm(sx, axis=2) * np.linalg.norm(sy, axis=2) + 1e-12)
    return float(np.mean(scores))
