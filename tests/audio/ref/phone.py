# Reference of the phone-speaker check: reads the input (float32 stereo, interleaved) and writes
# what the check gives, switched on from the first frame, at the rate given.
import sys

import numpy as np
from scipy.signal import lfilter


def rbj(kind, f0, q, rate, gain_db=0.0):
    w = 2 * np.pi * f0 / rate
    al = np.sin(w) / (2 * q)
    c = np.cos(w)
    if kind == "lp":
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
        a = [1 + al, -2 * c, 1 - al]
    elif kind == "hp":
        b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
        a = [1 + al, -2 * c, 1 - al]
    else:
        A = 10 ** (gain_db / 40)
        b = [1 + al * A, -2 * c, 1 - al * A]
        a = [1 + al / A, -2 * c, 1 - al / A]
    return np.array(b) / a[0], np.array(a) / a[0]


def main():
    src, dst, rate = sys.argv[1], sys.argv[2], float(sys.argv[3])
    x = np.fromfile(src, dtype=np.float32).astype(np.float64).reshape(-1, 2)
    left, right = x[:, 0], x[:, 1]
    y = (left + right) / 2
    for kind, f0, q, g in (("hp", 280, 0.707, 0), ("hp", 280, 0.707, 0), ("pk", 1600, 1.2, 5), ("lp", 8500, 0.707, 0)):
        b, a = rbj(kind, f0, q, rate, g)
        y = lfilter(b, a, y)
    s = np.tanh(1.6 * y) / 1.6 * 1.4
    n = np.arange(1, len(y) + 1)
    mix = 1 - 0.998 ** n
    out = np.stack([left * (1 - mix) + mix * s, right * (1 - mix) + mix * s], axis=1)
    out.astype(np.float64).tofile(dst)


main()
