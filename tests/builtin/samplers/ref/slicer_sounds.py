"""The slicing sampler's built-in "break" (and "grid") and "stabs" in numpy, event by event into a
32-bit sound; compares the program's within 1e-6.
usage: slicer_sounds.py break|stabs got.f64 bpm swing"""
import math
import sys

import numpy as np

F32 = np.float32
R = 44100.0


def hz(n):
    return 440 * 2 ** ((n - 69) / 12)


def add(y, at, v):
    i = at + np.arange(len(v))
    m = (i >= 0) & (i < len(y))
    y[i[m]] = (y[i[m]].astype(np.float64) + v[m]).astype(F32)


def brk(bars, T, w):
    step = 60 / T / 4
    y = np.zeros(int(math.floor(R * bars * 16 * step)), dtype=F32)
    state = [7]

    def noise(n):
        out = np.empty(n)
        s = state[0]
        for i in range(n):
            s = s * 16807 % 2147483647
            out[i] = s / 2147483647 * 2 - 1
        state[0] = s
        return out

    def pos(a):
        return int(math.floor(R * (a * step + step * 2 * (w - 0.5)))) if a % 2 else int(math.floor(R * a * step))

    def kick(a, g):
        n = int(math.floor(0.45 * R))
        t = np.arange(n) / R
        ph = np.cumsum((44 + 120 * np.exp(-t / 0.025)) / R)
        add(y, pos(a), g * np.exp(-t / 0.14) * np.sin(2 * np.pi * ph))

    def snare(a, g):
        n = int(math.floor(0.3 * R))
        t = np.arange(n) / R
        nz = noise(n)
        lp = np.empty(n)
        l = 0.0
        for i in range(n):
            l += 0.5 * (nz[i] - l)
            lp[i] = l
        add(y, pos(a), g * (0.5 * np.exp(-t / 0.05) * np.sin(1193.8052083641214 * t) + 0.55 * np.exp(-t / 0.09) * (nz - 0.3 * lp)))

    def hat(a, opn, g):
        n = int(math.floor(R * (0.3 if opn else 0.06)))
        d = 0.12 if opn else 0.018
        t = np.arange(n) / R
        h = noise(n)
        prev = np.concatenate([[0.0], h[:-1]])
        add(y, pos(a), g * (h - prev) * np.exp(-t / d) * 0.22)

    def bass(a, k, m, g):
        n = int(math.floor(R * step * k))
        t = np.arange(n) / R
        f = hz(m)
        ph = np.cumsum(np.full(n, f / R))
        env = np.minimum(1, t / 0.005) * np.minimum(1, (k * step - t) / 0.02)
        add(y, pos(a), g * 0.5 * env * (0.6 * np.sin(2 * np.pi * ph) + 0.15 * (2 * (ph - np.floor(ph)) - 1)))

    for b in range(bars):
        a0 = 16 * b
        kick(a0, 1), kick(a0 + 7, 0.7), kick(a0 + 10, 0.9)
        snare(a0 + 4, 0.9), snare(a0 + 12, 1), snare(a0 + 15, 0.35)
        for s in range(0, 15, 2):
            hat(a0 + s, s == 14, 1 if s % 4 == 0 else 0.6)
        hat(a0 + 5, False, 0.4), hat(a0 + 11, False, 0.4)
        bass(a0, 3, 33, 1), bass(a0 + 6, 2, 36, 0.8), bass(a0 + 10, 2, 40, 0.9), bass(a0 + 14, 2, 38 if b == 0 else 31, 0.8)
    return y


def stabs(bars, T):
    step = 60 / T / 4
    y = np.zeros(int(math.floor(bars * 16 * step * R)), dtype=F32)
    chords = [[57, 60, 64, 67], [53, 57, 60, 64], [55, 59, 62, 65], [52, 55, 59, 62]]

    def stab(a, ch, k, g):
        p = int(math.floor(a * step * R))
        n = min(int(math.floor(step * k * R)), max(0, len(y) - p))
        t = np.arange(n) / R
        for q in ch:
            ph = np.cumsum(np.full(n, hz(q) / R))
            v = g * 0.14 * np.minimum(1, t / 0.003) * np.exp(-t / 0.35) * (np.sin(2 * np.pi * ph) + 0.35 * (2 * (ph - np.floor(ph)) - 1) * np.exp(-t / 0.08))
            add(y, p, v)

    for b in range(bars):
        a0 = 16 * b
        ch = chords[b % 4]
        stab(a0, ch, 3, 1), stab(a0 + 3, ch, 2, 0.7), stab(a0 + 6, ch, 2, 0.8), stab(a0 + 10, ch, 5, 0.9)
        p = int(math.floor(16 * b * step * R))
        n = min(int(math.floor(16 * step * R)), max(0, len(y) - p))
        j = np.arange(n)
        ph = np.cumsum(np.full(n, hz(ch[0] - 24) / R))
        add(y, p, np.minimum(1, j / 400) * 0.25 * np.sin(2 * np.pi * ph))
    return y


def main():
    kind = sys.argv[1]
    got = np.fromfile(sys.argv[2], dtype="<f8")
    T, w = float(sys.argv[3]), float(sys.argv[4])
    want = brk(2, T, w) if kind == "break" else stabs(4, T)
    if len(want) != len(got):
        print("%s: %d samples, the model %d" % (kind, len(got), len(want)))
        return 1
    err = float(np.max(np.abs(want.astype(np.float64) - got)))
    print("%s at %g bpm: worst %.3g over %d samples" % (kind, T, err, len(got)))
    return 0 if err <= 1e-6 else 1


if __name__ == "__main__":
    sys.exit(main())
