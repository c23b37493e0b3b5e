"""Models of the reverb's impulses: decay times, decoding and keys of impulse files.

usage: ir.py t20 rate want tol ch.f64...          T20 (backward integration) of each channel
       ir.py slope rate dbps tol ch.f64...        level fall in dB per second (a frozen tail)
       ir.py corr rate from maxcorr l.f64 r.f64   correlation of two channels after `from` s
       ir.py rt60 rate got ch.f64...              the RT60 estimate from the -5/-15/-25 dB frames
       ir.py decode file.wav rate ch.f64...       trimmed, normalised channels of a WAV file
       ir.py key stored.bin key                   the key's digest is SHA-1 of the stored bytes
       ir.py floatwav stored.bin seconds          a 32-bit float WAV of that length"""
import hashlib
import math
import sys

import numpy as np
from scipy.io import wavfile

from common import finish, load, verdict


def schroeder(x):
    e = np.cumsum((x.astype(np.float64) ** 2)[::-1])[::-1]
    return e


def t20(x, sr):
    e = schroeder(x)
    db = 10 * np.log10(e / e[0] + 1e-300)
    return 3 * (np.argmax(db <= -25) - np.argmax(db <= -5)) / sr


def rt60(chs, sr):
    n = len(chs[0])
    S = np.zeros(n + 1)
    S[:n] = sum(schroeder(c)[:n] for c in chs)
    T = 0.5 * n / sr
    if S[0] <= 0:
        return max(0.1, T)

    def first(db):
        hit = np.nonzero(S[:n] <= S[0] * 10 ** (db / 10))[0]
        return int(hit[0]) if len(hit) else -1

    i5, i15, i25 = first(-5), first(-15), first(-25)
    if i5 >= 0:
        if i5 < i25:
            T = 3 * (i25 - i5) / sr
        elif i5 < i15:
            T = 6 * (i15 - i5) / sr
    return min(max(T, 0.1), 30)


def main():
    mode, a = sys.argv[1], sys.argv[2:]
    ok = True
    if mode == "t20":
        sr, want, tol = float(a[0]), float(a[1]), float(a[2])
        for f in a[3:]:
            t = t20(load(f), sr)
            ok &= verdict(f"T20 {t:.4f} s against {want:.4f} s", abs(t - want) / want, tol)
    elif mode == "slope":
        sr, want, tol = float(a[0]), float(a[1]), float(a[2])
        for f in a[3:]:
            x = load(f)
            w = int(0.05 * sr)
            m = len(x) // w
            lv = 10 * np.log10(np.mean(x[: m * w].reshape(m, w) ** 2, axis=1) + 1e-30)
            t = (np.arange(m) + 0.5) * w / sr
            keep = (t > 0.5) & (t < 9.0)
            s = np.polyfit(t[keep], lv[keep], 1)[0]
            ok &= verdict(f"slope {s:.3f} dB/s against {want} dB/s", abs(s - want) / abs(want), tol)
    elif mode == "corr":
        sr, frm, lim = float(a[0]), float(a[1]), float(a[2])
        l, r = load(a[3]), load(a[4])
        k = int(frm * sr)
        c = abs(np.corrcoef(l[k:], r[k:])[0, 1])
        ok = verdict("tail correlation", c, lim)
    elif mode == "rt60":
        sr, got = float(a[0]), float(a[1])
        want = rt60([load(f) for f in a[2:]], sr)
        ok = verdict(f"RT60 {got} s against {want} s", abs(got - want), 1e-12)
    elif mode == "decode":
        sr_file, data = wavfile.read(a[0])
        data = data.astype(np.float64)
        if data.ndim == 1:
            data = data[:, None]
        data = data[:, :2]
        sr = float(a[1])
        M = min(math.floor(10 * sr), len(data))
        data = data[:M]
        peak = np.max(np.abs(data))
        d = min(int(np.argmax(np.abs(data[:, c]) > 0.001 * peak)) for c in range(data.shape[1]))
        s = max(0, d - math.floor(0.001 * sr))
        x = data[s:]
        x = x * math.sqrt(0.003 * sr / (np.sum(x * x) / x.shape[1]))
        for c, f in enumerate(a[2:]):
            got = load(f)
            ok &= verdict(f"channel {c} ({len(got)} frames against {len(x)})",
                          float(np.max(np.abs(got - x[:, c]))) if len(got) == len(x) else math.inf, 1e-5)
            e = np.sum(got ** 2) / (0.003 * sr)
            ok &= verdict(f"channel {c} energy against 3 ms of full scale", abs(e - 1) if x.shape[1] == 1 else 0, 1e-4)
        e = sum(np.sum(load(f) ** 2) for f in a[2:]) / len(a[2:]) / (0.003 * sr)
        ok &= verdict("mean channel energy against 3 ms of full scale", abs(e - 1), 1e-4)
    elif mode == "key":
        raw = open(a[0], "rb").read()
        digest = a[1].split("/")[1][:8]
        ok = verdict(f"digest {digest}", 0 if hashlib.sha1(raw).hexdigest()[:8] == digest else 1, 0)
    elif mode == "floatwav":
        sr, data = wavfile.read(a[0])
        secs = len(data) / sr
        ok = verdict(f"float WAV of {secs} s ({data.dtype})",
                     abs(secs - float(a[1])) + (0 if data.dtype == np.float32 else 1), 1e-9)
    finish(ok)


if __name__ == "__main__":
    main()
