"""The three-band compressor: the split sums to two all-passes, and a render with a sidechain
matches a frame-by-frame model."""
from common import F, render, check, done, f32, noise
import json
import math

import numpy as np


K = 1.4142135623730951


def allpasses(freqs, sr, xs):
    w = 2 * math.pi * np.asarray(freqs) / sr
    h = np.ones(len(w), complex)
    for X in xs:
        g = math.tan(math.pi * min(X, 0.45 * sr) / sr)
        s = 1j * np.tan(w / 2) / g
        h *= (1 - K * s + s * s) / (1 + K * s + s * s)
    return h


N = 1 << 16
imp = np.zeros(N)
imp[0] = 1
for sr in (44100.0, 48000.0):
    for x1, x2 in ((120.0, 2500.0), (30.0, 60.0), (1500.0, 16000.0), (300.0, 4000.0)):
        st = {"X1": x1, "X2": x2, "In": 0, "Out": 0,
              "B": [{"Td": -18, "Rd": 4, "Tu": -42, "Ru": 2, "A": 12, "R": 160, "G": 0, "Solo": False, "Off": False}] * 3}
        y = render("xb3", {"sr": sr, "state": json.dumps(st), "Down": 0, "Up": 0}, imp)[:, 0]
        H = np.fft.rfft(y)
        bins = np.fft.rfftfreq(N, 1 / sr)
        m = (bins >= 20) & (bins <= 20000)
        mag = 20 * np.log10(np.abs(H[m]))
        check(np.max(np.abs(mag)) < 0.05, "flat %g/%g at %g: %.4f dB" % (x1, x2, sr, np.max(np.abs(mag))))
        want = allpasses(bins[m], sr, (x1, x2))
        dph = np.degrees(np.abs(np.angle(H[m] / want)))
        check(np.max(dph) < 0.5, "phase %g/%g at %g: %.3f deg" % (x1, x2, sr, np.max(dph)))
# 16000 Hz at 32 kHz lies above 0.45 of the rate and is computed at 0.45 of it.
sr = 32000.0
st = {"X1": 1000.0, "X2": 16000.0, "In": 0, "Out": 0,
      "B": [{"Td": -18, "Rd": 4, "Tu": -42, "Ru": 2, "A": 12, "R": 160, "G": 0}] * 3}
y = render("xb3", {"sr": sr, "state": json.dumps(st), "Down": 0, "Up": 0}, imp)[:, 0]
H = np.fft.rfft(y)
bins = np.fft.rfftfreq(N, 1 / sr)
m = (bins >= 20) & (bins <= 0.49 * sr)
check(np.max(np.abs(20 * np.log10(np.abs(H[m])))) < 0.05, "flat with a wall above 0.45 of the rate")
check(np.max(np.degrees(np.abs(np.angle(H[m] / allpasses(bins[m], sr, (1000.0, 16000.0)))))) < 0.5,
      "the wall above 0.45 of the rate acts at 0.45 of it")


class Split:
    def __init__(self):
        self.f = [F() for _ in range(7)]

    def run(self, x, g1, g2):
        a, al, ah, b, bl, bh, ap = self.f
        lo, _, hp = a.tick(x, g1, K)
        low = al.tick(lo, g1, K)[0]
        hi = ah.tick(hp, g1, K)[2]
        blo, _, bhp = b.tick(hi, g2, K)
        mid = bl.tick(blo, g2, K)[0]
        high = bh.tick(bhp, g2, K)[2]
        pl, pb, ph = ap.tick(low, g2, K)
        return pl + ph - K * pb, mid, high


def gain(b, L, down, up):
    over = L - b["Td"]
    h = 0.0
    if over > 3:
        h = -(1 - 1 / b["Rd"]) * over
    elif over > -3:
        h = -(1 - 1 / b["Rd"]) * (over + 3) * (over + 3) / 12
    if b["Tu"] - L > 0:
        u = min(24.0, (b["Tu"] - L) * (1 - 1 / b["Ru"])) * min(max((L + 78) / 18, 0.0), 1.0)
        return down * h + up * u
    return down * h


def model(x, key, p, sr):
    sp = [Split(), Split()]
    ss = Split()
    ms = [0.0] * 3
    cur = [0.0] * 3
    out = np.zeros_like(x)
    g1 = math.tan(math.pi * min(p["X1"], 0.45 * sr) / sr)
    g2 = math.tan(math.pi * min(p["X2"], 0.45 * sr) / sr)
    s = math.pow(4.0, 2 * p["Time"] - 1)
    c = 1 - math.exp(-1 / (0.005 * sr))
    B = p["B"]
    ka = [1 - math.exp(-1 / (sr * b["A"] * s / 1000)) for b in B]
    kr = [1 - math.exp(-1 / (sr * b["R"] * s / 1000)) for b in B]
    solo = any(b["Solo"] for b in B)
    gin, gout = math.pow(10.0, p["In"] / 20), math.pow(10.0, p["Out"] / 20)
    mk = [math.pow(10.0, b["G"] / 20) for b in B]
    for q in range(0, x.shape[0], 128):
        usek = key is not None and np.max(np.abs(key[q:q + 128])) > 1e-12
        for i in range(q, q + 128):
            a, bb = f32(x[i, 0]) * gin, f32(x[i, 1]) * gin
            L = sp[0].run(a, g1, g2)
            R = sp[1].run(bb, g1, g2)
            if usek:
                S = ss.run(0.5 * (f32(key[i, 0]) + f32(key[i, 1])), g1, g2)
                d = [abs(v) for v in S]
            else:
                d = [max(abs(L[j]), abs(R[j])) for j in range(3)]
            lo = ro = 0.0
            for j in range(3):
                ms[j] += c * (d[j] * d[j] - ms[j])
                lv = math.log(ms[j] + 1e-12) * 4.342944819032518 + 3.01
                t = gain(B[j], lv, p["Down"], p["Up"])
                cur[j] += (t - cur[j]) * (ka[j] if t < cur[j] else kr[j])
                if B[j]["Off"]:
                    bg = 1.0
                else:
                    bg = mk[j] * (p["Mix"] * math.exp(cur[j] * 0.11512925464970229) + 1 - p["Mix"])
                if solo and not B[j]["Solo"]:
                    bg = 0.0
                lo += L[j] * bg
                ro += R[j] * bg
            out[i] = f32(lo * gout), f32(ro * gout)
    return out


sr = 48000.0
n = 128 * 40
x = noise(n, 5, 0.8) * np.linspace(0.001, 1, n)[:, None]
key = noise(n, 6, 0.9) * ((np.arange(n) // 1024) % 2 == 0)[:, None]
bands = [
    {"Td": -30, "Rd": 8, "Tu": -50, "Ru": 3, "A": 2, "R": 60, "G": 3, "Solo": False, "Off": False},
    {"Td": -20, "Rd": 3, "Tu": -44, "Ru": 2, "A": 6, "R": 110, "G": -2, "Solo": False, "Off": False},
    {"Td": -12, "Rd": 20, "Tu": -60, "Ru": 10, "A": 0.5, "R": 40, "G": 0, "Solo": False, "Off": True},
]
p = {"Down": 0.8, "Up": 0.6, "Time": 0.3, "Mix": 0.85, "X1": 200.0, "X2": 3000.0, "In": 3.0, "Out": -2.0, "B": bands}
st = dict(p)
st["Down"] = st["Up"] = st["Time"] = st["Mix"] = 0
y = render("xb3", {"sr": sr, "state": json.dumps(st), "Down": p["Down"], "Up": p["Up"], "Time": p["Time"],
                   "Mix": p["Mix"]}, x, key, keyCh=2)
want = model(x, key, p, sr)
err = np.max(np.abs(y - want))
check(err < 1e-9, "sidechain render against the model: %g" % err)
done()
