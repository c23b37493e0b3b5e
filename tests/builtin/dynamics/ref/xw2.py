"""The width effect: its identities and a frame-by-frame model of its step."""
from common import render, check, done, f32, noise
import math

import numpy as np


SR = 48000.0


def bq(high, fs, Q):
    w = 2 * math.pi * fs
    cw, al = math.cos(w), math.sin(w) / (2 * Q)
    a0 = 1 + al
    if high:
        b0, b1 = (1 + cw) / 2 / a0, -(1 + cw) / a0
    else:
        b0, b1 = (1 - cw) / 2 / a0, (1 - cw) / a0
    return [b0, b1, b0, -2 * cw / a0, (1 - al) / a0]


class Core:
    def __init__(self, s, sr=SR):
        self.sr = sr
        self.buf = np.zeros(8192, np.float32)
        self.bw = 0
        self.td = 0.0015 * sr
        self.z = [[0.0, 0.0] for _ in range(8)]
        self.sg = 2 * s["Width"]
        self.k = s["Space"]
        self.tau = min(8188.0, 0.0003 * sr * math.pow(2.0, 6 * s["Time"]))
        self.haas = s.get("Haas", 0) > 0
        self.sum = s.get("Sum", 0) > 0
        self.fx = 0.0
        if s["Mono"] >= 0.02:
            self.fx = 30 * math.pow(2.0, 4.2 * s["Mono"])
            self.lp = bq(False, min(self.fx, 0.45 * sr) / sr, 0.7071)
            self.hp = bq(True, min(self.fx, 0.45 * sr) / sr, 0.7071)

    def sec(self, c, z, x):
        y = c[0] * x + z[0]
        z[0] = c[1] * x - c[3] * y + z[1]
        z[1] = c[2] * x - c[4] * y
        return y

    def step(self, l, r):
        low = 0.0
        if self.fx > 0:
            z = self.z
            ll = self.sec(self.lp, z[1], self.sec(self.lp, z[0], l))
            lr = self.sec(self.lp, z[5], self.sec(self.lp, z[4], r))
            low = 0.5 * (ll + lr)
            l = self.sec(self.hp, z[3], self.sec(self.hp, z[2], l))
            r = self.sec(self.hp, z[7], self.sec(self.hp, z[6], r))
        self.td += (self.tau - self.td) * 0.002
        m, s = (l + r) / 2, (l - r) / 2
        s2 = self.sg * s
        self.buf[self.bw] = m - s2 if self.haas else m
        pos = self.bw - self.td
        i = math.floor(pos)
        fr = pos - i
        b0, b1 = float(self.buf[i & 8191]), float(self.buf[(i + 1) & 8191])
        d = b0 + fr * (b1 - b0)
        self.bw = (self.bw + 1) & 8191
        if not self.haas:
            L = low + m + s2 + self.k * d
            R = low + m - s2 - self.k * d
        else:
            L = low + m + s2
            R = low + self.k * d + (1 - self.k) * (m - s2)
        if self.sum:
            L = R = (L + R) / 2
        return L, R, low, m


def run_model(x, s):
    c = Core(s)
    out = np.zeros_like(x)
    lows = np.zeros(x.shape[0])
    ms = np.zeros(x.shape[0])
    for i in range(x.shape[0]):
        L, R, low, m = c.step(f32(x[i, 0]), f32(x[i, 1]))
        out[i] = f32(L), f32(R)
        lows[i], ms[i] = low, m
    return out, lows, ms


n = 128 * 60
x = noise(n, 7, 0.7)
neutral = {"Width": 0.5, "Space": 0.0, "Time": 0.3, "Mono": 0.0}
y = render("xw2", neutral, x)
check(np.array_equal(y.astype(np.float32), x.astype(np.float32)), "bit-identical at neutral")

for name, s in (("default", {"Width": 0.5, "Space": 0.35, "Time": 0.45, "Mono": 0.5}),
                ("wide", {"Width": 0.9, "Space": 0.8, "Time": 0.7, "Mono": 0.3}),
                ("haas", {"Width": 0.6, "Space": 0.5, "Time": 0.4, "Mono": 0.4, "Haas": 1}),
                ("sum", {"Width": 0.7, "Space": 0.3, "Time": 0.2, "Mono": 0.0, "Sum": 1})):
    y = render("xw2", s, x)
    want, lows, ms = run_model(x, s)
    err = np.max(np.abs(y - want))
    check(err < 1e-6, "%s against the model of the step: %g" % (name, err))
    if not s.get("Haas") and not s.get("Sum"):
        # the made side cancels in the mono sum at every frequency
        e2 = np.max(np.abs((y[:, 0] + y[:, 1]) / 2 - (lows + ms)))
        check(e2 < 1e-6, "%s: (L+R)/2 = low + m, off by %g" % (name, e2))

# The mono crossover sums flat: two cascaded Butterworth sections per band, low + high.
N = 1 << 15
imp = np.zeros((N, 2))
imp[0] = 1
for mono in (0.1, 0.5, 1.0):
    y = render("xw2", {"Width": 0.5, "Space": 0.0, "Time": 0.3, "Mono": mono}, imp)
    H = np.fft.rfft(y[:, 0])
    bins = np.fft.rfftfreq(N, 1 / SR)
    m = (bins >= 20) & (bins <= 20000)
    dev = np.max(np.abs(20 * np.log10(np.abs(H[m]))))
    check(dev < 0.05, "mono %g sums flat: %.4f dB" % (mono, dev))
done()
