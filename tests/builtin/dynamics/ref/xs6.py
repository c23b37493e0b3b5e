"""The de-esser: a frame-by-frame model, the bell cut at the centre, and the listen band."""
from common import F, render, check, done, f32, noise
import math

import numpy as np


K = 1.4142135623730951
SR = 48000.0


def gof(f, sr):
    return math.tan(math.pi * min(f, 0.45 * sr) / sr)


def mapping(p):
    c = 2000 * math.pow(7.0, p["Freq"])
    h = math.pow(2.0, p["Width"] / 2)
    w2 = math.pow(2.0, p["Width"])
    return (60 * p["Thr"] - 60, c, c / h, min(20000.0, c * h), 24 * p["Range"], 10 * math.pow(30.0, p["Rel"]),
            (w2 - 1) / math.sqrt(w2))


def red_of(m, L):
    over = L - m[0]
    r = 0.0
    if over > 2:
        r = over
    elif over > -2:
        r = (over + 2) * (over + 2) / 8
    return min(m[4], r * 0.8333333333333334)


def model(x, p, sr=SR, on=True):
    m = mapping(p)
    thr, c, lo, hi, rng, rel, k = m
    gLo, gHi, gC = gof(lo, sr), gof(hi, sr), gof(c, sr)
    aD = 1 - math.exp(-1 / (0.0003 * sr))
    dD = math.exp(-1 / (0.02 * sr))
    aA = 1 - math.exp(-1 / (0.0005 * sr))
    aR = 1 - math.exp(-1 / (rel * sr / 1000))
    LA = min(511, int(math.floor(0.002 * sr + 0.5)))
    buf = np.zeros((2, 512), np.float32)
    w = 0
    dt = [F() for _ in range(4)]
    lb = [[F() for _ in range(4)] for _ in range(2)]
    bell = [F(), F()]
    env = red = 0.0
    out = np.zeros_like(x)
    reds = np.zeros(x.shape[0])
    for i in range(x.shape[0]):
        L, R = f32(x[i, 0]), f32(x[i, 1])
        buf[0, w], buf[1, w] = L, R
        rp = (w - LA) % 512
        d2 = (float(buf[0, rp]), float(buf[1, rp]))
        w = (w + 1) % 512
        v = (L + R) / 2
        v = dt[0].tick(v, gLo, K)[2]
        v = dt[1].tick(v, gLo, K)[2]
        v = dt[2].tick(v, gHi, K)[0]
        b = dt[3].tick(v, gHi, K)[0]
        if abs(b) > env:
            env += (abs(b) - env) * aD
        else:
            env *= dD
        level = 20 * math.log10(env + 1e-9)
        tgt = red_of(m, level) if on else 0.0
        red += (tgt - red) * (aA if tgt > red else aR)
        g = math.pow(10.0, -red / 20)
        reds[i] = red
        for ch in range(2):
            s = d2[ch]
            if not on:
                y = s
            elif p.get("Listen"):
                y = lb[ch][0].tick(s, gLo, K)[2]
                y = lb[ch][1].tick(y, gLo, K)[2]
                y = lb[ch][2].tick(y, gHi, K)[0]
                y = lb[ch][3].tick(y, gHi, K)[0]
            elif p.get("Mode") == 1:
                y = s * g
            else:
                vv = bell[ch].tick(s, gC, k)[1]
                y = s + k * (g - 1) * vv
            out[i, ch] = f32(y)
    return out, reds


n = 128 * 60
x = noise(n, 9, 0.6)
for name, p in (("split", {"Thr": 0.4, "Freq": 0.5, "Range": 0.6, "Rel": 0.3, "Width": 1.2, "Mode": 0}),
                ("wide", {"Thr": 0.5, "Freq": 0.2, "Range": 1.0, "Rel": 0.7, "Width": 2.5, "Mode": 1}),
                ("listen", {"Thr": 0.5, "Freq": 0.8, "Range": 0.5, "Rel": 0.5, "Width": 0.3, "Mode": 0, "Listen": True})):
    y = render("xs6", p, x)
    want, _ = model(x, p)
    err = np.max(np.abs(y - want))
    check(err < 1e-6, "%s against the model: %g" % (name, err))
    yb = render("xs6", dict(p, bypass=True), x)
    la = 96
    check(np.array_equal(yb[la:], x[:-la].astype(np.float32)), "%s bypassed: delayed by the look-ahead only" % name)

# "split" lowers a steady tone at the centre by the reduction.
for freq in (0.2, 0.5):
    p = {"Thr": 0.3, "Freq": freq, "Range": 1.0, "Rel": 0.2, "Width": 1.2, "Mode": 0}
    c = 2000 * 7 ** freq
    t = np.arange(48000)
    tone = 0.3 * np.sin(2 * math.pi * c * t / SR)
    y = render("xs6", p, tone)
    _, reds = model(np.stack([tone, tone], 1), p)
    seg = slice(36000, 48000)
    ref = slice(36000 - 96, 48000 - 96)
    a_out = np.sqrt(np.mean(y[seg, 0] ** 2))
    a_in = np.sqrt(np.mean(tone[ref] ** 2))
    got = -20 * math.log10(a_out / a_in)
    want = float(np.mean(reds[seg]))
    check(want > 3 and abs(got - want) < 0.05, "tone at the centre %g Hz: cut %.3f dB, reduction %.3f dB" % (c, got, want))

# The listen band: two high-pass and two low-pass Butterworth sections.
N = 1 << 15
imp = np.zeros(N)
imp[0] = 1e-3
for p in ({"Thr": 1.0, "Freq": 0.5, "Range": 0.5, "Rel": 0.5, "Width": 1.2, "Listen": True},
          {"Thr": 1.0, "Freq": 1.0, "Range": 0.0, "Rel": 0.5, "Width": 3.0, "Listen": True}):
    y = render("xs6", p, imp)[:, 0]
    H = np.fft.rfft(y) / 1e-3
    bins = np.fft.rfftfreq(N, 1 / SR)
    _, c, lo, hi, _, _, _ = mapping(p)
    z = np.exp(1j * 2 * math.pi * bins / SR)
    h = np.ones(len(bins), complex) * z ** -96
    for g, kind in ((gof(lo, SR), "hp"), (gof(lo, SR), "hp"), (gof(hi, SR), "lp"), (gof(hi, SR), "lp")):
        s = (1 - 1 / z) / (1 + 1 / z) / g
        D = 1 + K * s + s * s
        h *= (s * s / D) if kind == "hp" else (1 / D)
    want = 20 * np.log10(np.abs(h) + 1e-300)
    m = (want > -60) & (bins > 20)
    dev = np.max(np.abs(20 * np.log10(np.abs(H[m]) + 1e-300) - want[m]))
    check(dev < 0.05, "listen band at %g Hz: %.4f dB" % (c, dev))
done()
