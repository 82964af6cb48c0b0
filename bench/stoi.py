#!/usr/bin/python3
"""Short-time objective intelligibility (STOI) of processed speech against the clean speech.

    bench/stoi.py DIR

DIR holds 16-bit mono files at 8000 Hz written by `bench_dsp_nr_compare --write DIR`:
NOISE-SNR-VOICE-clean.raw (the clean speech through the same chain) beside NOISE-SNR-VOICE-none.raw
(the noisy speech without noise reduction), -nr.raw (Tessaly's noise reduction) and -spx.raw
(speex's denoiser), each already aligned with the clean one. Prints the mean STOI per noise and
SNR over the voices, for each of the three, and the mean over all rows.

The measure is the one of Taal, Hendriks, Heusdens and Jensen (2011): both signals resampled to
10 kHz; frames of 256 samples every 128 (Hann window); the frames more than 40 dB below the
clean signal's loudest dropped from both; a 512-point transform of each frame, its power summed
in 15 one-third-octave bands from 150 Hz; in segments of 30 frames (384 ms), each band's
envelope of the processed signal scaled to the clean one's energy and clipped at a
signal-to-distortion ratio of -15 dB, then correlated with the clean envelope; the mean of the
correlations over bands and segments.
"""
import collections
import os
import sys

import numpy as np
from scipy.signal import resample_poly

FS = 10000
FRAME = 256
HOP = FRAME // 2
NFFT = 512
BANDS = 15
LOW_CENTRE = 150.0
SEGMENT = 30
BETA_DB = -15.0
DYNAMIC_RANGE_DB = 40.0


def _window():
    # Hann without its two zero end points, as in the measure's reference code.
    return np.hanning(FRAME + 2)[1:-1]


def _third_octave_matrix():
    """Rows: bands; columns: bins of an NFFT-point transform at FS."""
    freqs = np.linspace(0, FS, NFFT + 1)[: NFFT // 2 + 1]
    k = np.arange(BANDS)
    low = LOW_CENTRE * 2.0 ** ((2 * k - 1) / 6.0)
    high = LOW_CENTRE * 2.0 ** ((2 * k + 1) / 6.0)
    matrix = np.zeros((BANDS, len(freqs)))
    for b in range(BANDS):
        lo = np.argmin((freqs - low[b]) ** 2)
        hi = np.argmin((freqs - high[b]) ** 2)
        matrix[b, lo:hi] = 1.0
    return matrix


def _frames(x):
    n = (len(x) - FRAME) // HOP + 1
    idx = np.arange(FRAME)[None, :] + HOP * np.arange(max(n, 0))[:, None]
    return x[idx] * _window()[None, :]


def _remove_silent_frames(x, y):
    fx, fy = _frames(x), _frames(y)
    energy = 20.0 * np.log10(np.linalg.norm(fx, axis=1) + np.finfo(float).eps)
    keep = energy > energy.max() - DYNAMIC_RANGE_DB
    fx, fy = fx[keep], fy[keep]
    # Overlap-add the frames kept back into signals.
    n = (len(fx) - 1) * HOP + FRAME if len(fx) else 0
    out_x, out_y = np.zeros(n), np.zeros(n)
    for i in range(len(fx)):
        out_x[i * HOP : i * HOP + FRAME] += fx[i]
        out_y[i * HOP : i * HOP + FRAME] += fy[i]
    return out_x, out_y


def _band_envelopes(x, matrix):
    spectrum = np.fft.rfft(_frames(x), n=NFFT, axis=1)
    return np.sqrt(matrix @ (np.abs(spectrum) ** 2).T)  # bands x frames


def stoi(clean, processed, rate):
    """STOI of processed against clean, both at rate (Hz), the same length."""
    n = min(len(clean), len(processed))
    x = np.asarray(clean[:n], dtype=float)
    y = np.asarray(processed[:n], dtype=float)
    if rate != FS:
        g = np.gcd(FS, rate)
        x = resample_poly(x, FS // g, rate // g)
        y = resample_poly(y, FS // g, rate // g)
    x, y = _remove_silent_frames(x, y)
    matrix = _third_octave_matrix()
    ex, ey = _band_envelopes(x, matrix), _band_envelopes(y, matrix)
    frames = ex.shape[1]
    if frames < SEGMENT:
        raise ValueError("too little speech for one 384 ms segment")
    clip = 1.0 + 10.0 ** (-BETA_DB / 20.0)
    total = 0.0
    count = 0
    for m in range(SEGMENT, frames + 1):
        xs = ex[:, m - SEGMENT : m]
        ys = ey[:, m - SEGMENT : m]
        norm = np.linalg.norm(xs, axis=1, keepdims=True) / (
            np.linalg.norm(ys, axis=1, keepdims=True) + np.finfo(float).eps
        )
        yp = np.minimum(ys * norm, xs * clip)
        xc = xs - xs.mean(axis=1, keepdims=True)
        yc = yp - yp.mean(axis=1, keepdims=True)
        r = (xc * yc).sum(axis=1) / (
            np.linalg.norm(xc, axis=1) * np.linalg.norm(yc, axis=1) + np.finfo(float).eps
        )
        total += r.sum()
        count += BANDS
    return total / count


def _read(path):
    return np.fromfile(path, dtype="<i2").astype(float)


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        sys.stderr.write("usage: stoi.py DIR (written by bench_dsp_nr_compare --write DIR)\n")
        return 2
    folder = argv[1]
    rows = collections.OrderedDict()
    names = sorted(f for f in os.listdir(folder) if f.endswith("-clean.raw"))
    if not names:
        sys.stderr.write("stoi.py: no *-clean.raw in %s\n" % folder)
        return 2
    for name in names:
        stem = name[: -len("-clean.raw")]
        noise, snr, _voice = stem.rsplit("-", 2)
        clean = _read(os.path.join(folder, name))
        scores = [stoi(clean, _read(os.path.join(folder, stem + "-" + kind + ".raw")), 8000)
                  for kind in ("none", "nr", "spx")]
        rows.setdefault((noise, int(snr)), []).append(scores)
    print("STOI against the clean speech through the same chain (mean over %d voices)"
          % len(next(iter(rows.values()))))
    print("%-9s %4s | %6s %6s %6s | %7s %7s" % ("noise", "SNR", "none", "NR", "speex",
                                                  "NR-none", "spx-none"))
    order = {"white": 0, "pink": 1, "300-3000": 2}
    means = []
    for (noise, snr), values in sorted(rows.items(), key=lambda r: (order.get(r[0][0], 9), r[0][1])):
        m = np.mean(values, axis=0)
        means.append(m)
        print("%-9s %4d | %6.3f %6.3f %6.3f | %+7.3f %+7.3f" % (noise, snr, m[0], m[1], m[2],
                                                               m[1] - m[0], m[2] - m[0]))
    m = np.mean(means, axis=0)
    d = np.array(means)
    print("%-14s | %6.3f %6.3f %6.3f | %+7.3f %+7.3f" % ("mean", m[0], m[1], m[2], m[1] - m[0],
                                                         m[2] - m[0]))
    print("NR against none, per row: %+.3f .. %+.3f" % ((d[:, 1] - d[:, 0]).min(),
                                                        (d[:, 1] - d[:, 0]).max()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
