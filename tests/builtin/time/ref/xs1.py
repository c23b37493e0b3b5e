"""Model of the shimmer processor, one frame at a time with float32 rings.

usage: xs1.py input.f64 output.f64 rate decay shimmer semi mix on
input: interleaved stereo; output: interleaved stereo of the C++ processor."""
import math
import sys

import numpy as np

from common import finish, load, verdict

BASE = [29.7, 37.1, 41.1, 43.7, 53.0, 59.9, 67.1, 73.3]


def model(x, sr, decay, shim, semi, mix, on):
    B = math.ceil(0.17 * sr)
    PB = math.ceil(0.25 * sr)
    buf = [np.zeros(B, np.float32) for _ in range(8)]
    ps = np.zeros(PB, np.float32)
    lp = [0.0] * 8
    w = pw = 0
    ph = hz = hy = 0.0
    scale = 0.7 + 0.8 * decay
    t60 = 1 + 19 * decay * decay
    L = [int(sr * (scale * b) / 1000) for b in BASE]
    g = [10 ** (-3 * l / sr / t60) for l in L]
    ratio = 2 ** (semi / 12)
    u = math.floor(0.07 * sr)
    d = (1 - ratio) / u
    k = math.exp(-1256.6370614359173 / sr)
    h = 0.95 * shim
    m = mix if on else 0.0
    n = len(x) // 2
    out = np.zeros(2 * n)
    for i in range(n):
        a = float(x[2 * i])
        b = float(x[2 * i + 1])
        y = [float(buf[j][(w + B - L[j]) % B]) for j in range(8)]
        even = 0.4 * (y[0] + y[2] + y[4] + y[6])
        odd = 0.4 * (y[1] + y[3] + y[5] + y[7])
        ps[pw] = np.float32(0.5 * (even + odd))
        ph += d
        if ph < 0:
            ph += 1
        if ph >= 1:
            ph -= 1
        s = 0.0
        for j in range(2):
            p = math.fmod(ph + 0.5 * j, 1.0)
            wt = math.sin(math.pi * p)
            pos = pw - (u * p + 2)
            fl = math.floor(pos)
            A = int(fl) % PB
            f = pos - fl
            va = ps[A]
            diff = np.float32(ps[(A + 1) % PB] - va)
            s += wt * (float(va) + float(diff) * f)
        pw = (pw + 1) % PB
        hy = hy * k + (s - hz)
        hz = s
        t = math.tanh(1.3 * (h * hy))
        S01, D01, S23, D23 = y[0] + y[1], y[0] - y[1], y[2] + y[3], y[2] - y[3]
        S45, D45, S67, D67 = y[4] + y[5], y[4] - y[5], y[6] + y[7], y[6] - y[7]
        y = [(S23 + S01) + (S67 + S45), (D67 + D45) + (D23 + D01), (S45 - S67) + (S01 - S23),
             (D01 - D23) + (D45 - D67), (S23 + S01) - (S67 + S45), (D23 + D01) - (D67 + D45),
             (S01 - S23) - (S45 - S67), (D01 - D23) - (D45 - D67)]
        for q in range(8):
            lp[q] += 0.72 * (g[q] * 0.35355339 * y[q] - lp[q])
            xx = b if q & 1 else a
            c = -0.3 if q & 2 else 0.3
            e = -0.35 if q & 4 else 0.35
            buf[q][w] = np.float32(lp[q] + c * xx + 0.8 * t * e)
        w = (w + 1) % B
        out[2 * i] = np.float32(a * (1 - m) + 1.6 * m * even)
        out[2 * i + 1] = np.float32(b * (1 - m) + 1.6 * m * odd)
    return out


def main():
    x, got = load(sys.argv[1]), load(sys.argv[2])
    sr, decay, shim, semi, mix, on = (float(v) for v in sys.argv[3:9])
    want = model(x, sr, decay, shim, semi, mix, on != 0)
    finish(verdict("xs-1", float(np.max(np.abs(want - got))), 1e-5))


if __name__ == "__main__":
    main()
