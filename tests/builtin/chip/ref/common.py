"""Shared helpers of the chip reference models: raw little-endian float64 files and the verdict."""
import sys

import numpy as np


def load(path):
    return np.fromfile(path, dtype="<f8")


def verdict(name, err, tol):
    print(f"{name}: max error {err:.3g} (tolerance {tol:g})")
    return bool(err <= tol)


def finish(ok):
    sys.exit(0 if ok else 1)


def kernel():
    """The step kernel: 64 phases of a 16-tap Blackman-windowed sinc at 0.86 of Nyquist, each
    phase normalised to sum 1."""
    i = np.arange(64)[:, None]
    j = np.arange(16)[None, :]
    x = (j - 7) - i / 64.0
    a = np.pi * 0.86 * x
    with np.errstate(invalid="ignore", divide="ignore"):
        s = np.where(np.abs(0.86 * x) <= 1e-9, 1.0, np.sin(a) / a)
    w = 0.42 + 0.5 * np.cos(2 * np.pi * x / 16) + 0.08 * np.cos(4 * np.pi * x / 16)
    k = s * w
    return k / k.sum(axis=1, keepdims=True)


class Blip:
    """Stepped output as a running sum of band-limited impulses (one side)."""

    def __init__(self, k):
        self.k = k
        self.ker = kernel()
        self.b = np.zeros(4120)
        self.acc = 0.0
        self.lv = 0.0
        self.t0 = 0.0

    def emit(self, t, level):
        if level == self.lv:
            return
        d = self.k * (t - self.t0)
        if not d > 0:
            d = 0.0
        d = min(d, 4103.0)
        idx = int(np.floor(d))
        ph = int(64 * (d - idx)) & 63
        self.b[idx:idx + 16] += (level - self.lv) * self.ker[ph]
        self.lv = level

    def read(self, n):
        out = self.acc + np.cumsum(self.b[:n])
        self.acc = out[-1] if n else self.acc
        tail = self.b[n:n + 24].copy()
        self.b[:] = 0
        self.b[:24] = tail
        return out
