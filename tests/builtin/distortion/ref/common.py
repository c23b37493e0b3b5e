"""Shared helpers of the reference models: raw little-endian float64 files and the verdict."""
import sys

import numpy as np


def load(path):
    return np.fromfile(path, dtype="<f8")


def verdict(name, err, tol):
    print(f"{name}: max error {err:.3g} (tolerance {tol:g})")
    return bool(err <= tol)


def finish(ok):
    sys.exit(0 if ok else 1)


def biq(kind, f0, q, sr, gain=0.0):
    """The RBJ cookbook section divided by a0: kind 0 low-pass, 1 high-pass, else peaking."""
    w = 2 * np.pi * f0 / sr
    al = np.sin(w) / (2 * q)
    c = np.cos(w)
    if kind == 0:
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
        a = [1 + al, -2 * c, 1 - al]
    elif kind == 1:
        b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
        a = [1 + al, -2 * c, 1 - al]
    else:
        A = 10 ** (gain / 40)
        b = [1 + al * A, -2 * c, 1 - al * A]
        a = [1 + al / A, -2 * c, 1 - al / A]
    return [v / a[0] for v in b] + [a[1] / a[0], a[2] / a[0]]


def taps():
    """The half-band kernel: a Blackman-windowed sinc over 31 points, summing to 1."""
    i = np.arange(31)
    n = i - 15
    s = np.where(n == 0, 0.5, np.sin(np.pi * n / 2) / (np.pi * np.where(n == 0, 1, n)))
    w = 0.42 - 0.5 * np.cos(2 * np.pi * i / 30) + 0.08 * np.cos(4 * np.pi * i / 30)
    t = s * w
    return t / t.sum()
