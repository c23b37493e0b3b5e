"""Model of the echo (xe-1) and the stereo delay (xt-4) as the stock nodes make them: Web Audio
low-pass and high-pass biquads (Q in dB) run with scipy's lfilter, linear-interpolated delay reads,
the equal-power panner and the merger's average. The feedback loops are solved in blocks no
longer than the shortest delay, so each block reads only samples already known.

usage: echo.py xe1 output.f64 rate bpm time feedback tone mix ping
       echo.py xt4 output.f64 rate bpm L R tone mix fb ping
output: the interleaved stereo response of the device to a unit impulse at frame 0 (both sides)."""
import math
import sys

import numpy as np
from scipy.signal import lfilter

from common import finish, load, verdict

f32 = lambda v: float(np.float32(v))

XE1 = [0.25, 1 / 3, 0.5, 0.75, 1, 1.5, 2]
XT4 = [0.125, 0.25, 1 / 3, 0.375, 0.5, 2 / 3, 0.75, 1, 1.5, 2, 4]


def biquad(kind, f, sr):
    fn = min(max(f32(f) / (sr / 2), 0.0), 1.0)
    q = f32(-3.01)
    if fn >= 1:
        return ([1.0, 0, 0], [1.0, 0, 0]) if kind == "lp" else ([0.0, 0, 0], [1.0, 0, 0])
    w = math.pi * fn
    c, s = math.cos(w), math.sin(w)
    al = s / (2 * 10 ** (q / 20))
    if kind == "lp":
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
    else:
        b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
    a0 = 1 + al
    return [v / a0 for v in b], [1.0, -2 * c / a0, (1 - al) / a0]


class Line:
    """delay -> lowpass -> highpass, with its whole input history."""

    def __init__(self, n, delay, lp, hp, sr, maxd):
        self.inp = np.zeros(n)
        self.d = min(f32(delay) * sr, maxd * sr)
        self.lp, self.hp = biquad("lp", lp, sr), biquad("hp", hp, sr)
        self.zl = np.zeros(2)
        self.zh = np.zeros(2)
        self.out = np.zeros(n)

    def run(self, a, b):
        """Outputs of frames a..b (needs inputs up to b - d)."""
        j = np.arange(a, b)
        p = j - self.d
        fl = np.floor(p)
        i = fl.astype(np.int64)
        f = (p - fl).astype(np.float32)
        get = lambda k: np.where(k >= 0, self.inp[np.clip(k, 0, None)], 0.0).astype(np.float32)
        ra = get(i)
        y = np.where(f == 0, ra, ra + f * (get(i + 1) - ra)).astype(np.float32)
        u, self.zl = lfilter(*self.lp, y.astype(np.float64), zi=self.zl)
        u = u.astype(np.float32).astype(np.float64)
        v, self.zh = lfilter(*self.hp, u, zi=self.zh)
        self.out[a:b] = v.astype(np.float32)


def pan(x, p):
    t = (p + 1) / 2
    return np.float32(math.cos(t * math.pi / 2)) * x, np.float32(math.sin(t * math.pi / 2)) * x


def xe1(n, sr, bpm, tv, fbv, tone, mix, ping):
    tempo = max(20.0, bpm if bpm > 0 else 120.0)
    t = XE1[math.floor(6 * tv + 0.5)] * 60 / tempo
    lp = 800 * 25 ** (2 * tone) if tone < 0.5 else 20000
    hp = 10 if tone <= 0.5 else 20 * 100 ** (2 * (tone - 0.5))
    g = f32(0.95 * fbv)
    L = [Line(n, t, lp, hp, sr, 4), Line(n, t, lp, hp, sr, 4)]
    x = np.zeros(n)
    x[0] = 1
    self_g, cross = (0.0, 1.0) if ping else (1.0, 0.0)
    blk = max(1, math.ceil(min(l.d for l in L)) - 1)
    for a in range(0, n, blk):
        b = min(n, a + blk)
        for l in L:
            l.run(a, b)
        fl = (g * L[0].out[a:b]).astype(np.float32)
        fr = (g * L[1].out[a:b]).astype(np.float32)
        L[0].inp[a:b] = x[a:b] + self_g * fl + fr
        L[1].inp[a:b] = cross * fl
    dry = f32(math.cos(math.pi * mix / 2))
    wet = f32(math.sin(math.pi * mix / 2))
    l0 = pan(L[0].out, -1.0 if ping else 0.0)
    l1 = pan(L[1].out, 1.0)
    out = np.zeros((n, 2))
    for c in range(2):
        out[:, c] = dry * x + wet * (l0[c] + l1[c])
    return out


def xt4(n, sr, bpm, iL, iR, tone, mix, fb, ping):
    tempo = bpm if bpm > 0 else 120.0
    tl = XT4[iL] * 60 / tempo
    tr = XT4[iL if ping else iR] * 60 / tempo
    lp = 600 * 33 ** (2 * tone) if tone < 0.5 else 20000
    hp = 10 if tone <= 0.5 else 20 * 100 ** (2 * (tone - 0.5))
    g = f32(0.92 * fb)
    L = [Line(n, tl, lp, hp, sr, 4.1), Line(n, tr, lp, hp, sr, 4.1)]
    x = np.zeros(n)
    x[0] = 1
    blk = max(1, math.ceil(min(l.d for l in L)) - 1)
    for a in range(0, n, blk):
        b = min(n, a + blk)
        for l in L:
            l.run(a, b)
        fl = (g * L[0].out[a:b]).astype(np.float32)
        fr = (g * L[1].out[a:b]).astype(np.float32)
        if ping:
            L[0].inp[a:b] = x[a:b] + fr
            L[1].inp[a:b] = fl
        else:
            L[0].inp[a:b] = x[a:b] + fl
            L[1].inp[a:b] = x[a:b] + fr
    dry = f32(math.cos(math.pi * mix / 2))
    wet = f32(1.3 * math.sin(math.pi * mix / 2))
    out = np.zeros((n, 2))
    out[:, 0] = dry * x + wet * L[0].out
    out[:, 1] = dry * x + wet * L[1].out
    return out


def taps(sr, tone, fb):
    """Repeat levels from the tone filters' magnitudes at 64 probe frequencies."""
    lp = 800 * 25 ** (2 * tone) if tone < 0.5 else 20000
    hp = 10 if tone <= 0.5 else 20 * 100 ** (2 * (tone - 0.5))
    f = np.float32(20 * 1000 ** (np.arange(64) / 63)).astype(np.float64)
    z = np.exp(-2j * np.pi * f / sr)
    R = np.ones(64)
    for kind, fc in (("lp", lp), ("hp", hp)):
        b, a = biquad(kind, fc, sr)
        R *= np.abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z))
    g = 0.95 * fb
    out = []
    for n in range(1, 65):
        lv = math.sqrt(np.sum(R ** (2 * n)) / 64) * g ** (n - 1)
        if lv < 0.001:
            break
        out.append(lv)
    return np.array(out)


def main():
    kind = sys.argv[1]
    if kind == "taps":
        got = load(sys.argv[2])
        sr, tone, fb = (float(v) for v in sys.argv[3:6])
        want = taps(sr, tone, fb)
        err = float(np.max(np.abs(want - got))) if len(want) == len(got) else math.inf
        finish(verdict(f"taps tone {tone} feedback {fb}: {len(got)} against {len(want)}", err, 1e-9))
    got = load(sys.argv[2]).reshape(-1, 2)
    a = [float(v) for v in sys.argv[3:]]
    n = len(got)
    if kind == "xe1":
        want = xe1(n, a[0], a[1], a[2], a[3], a[4], a[5], a[6] != 0)
    else:
        want = xt4(n, a[0], a[1], int(a[2]), int(a[3]), a[4], a[5], a[6], a[7] != 0)
    finish(verdict(f"{kind} {' '.join(sys.argv[3:])}", float(np.max(np.abs(want - got))), 1e-5))


if __name__ == "__main__":
    main()
