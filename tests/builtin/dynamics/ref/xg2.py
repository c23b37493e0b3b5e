"""The gate: a frame-by-frame model, its open and close timing, the rhythm grid and "hit" steps,
the look-ahead delay and bypass."""
from common import render, check, done, f32, noise
import math

import numpy as np


SR = 48000.0
FACT = {"Thr": 0.55, "Range": 0.5, "Smooth": 0.2, "Depth": 0.6, "Hyst": 6.0, "Look": 4.0, "Sclo": 30.0,
        "Schi": 20000.0, "Trig": 0, "Steps": [1, 0, 0.6, 0, 1, 1, 0, 0.6, 1, 0, 0.6, 0, 1, 0, 1, 0.3]}


class F:
    def __init__(self):
        self.s1 = self.s2 = 0.0

    def svf(self, x, g, k):
        a1 = 1 / (1 + g * (g + k))
        v1 = a1 * self.s1 + g * a1 * (x - self.s2)
        v2 = self.s2 + g * a1 * self.s1 + g * g * a1 * (x - self.s2)
        self.s1 = 2 * v1 - self.s1
        self.s2 = 2 * v2 - self.s2
        return x - k * v1 - v2, v2


def model(x, key, p, sr=SR, t0=0.0, step=0.125, on=True):
    op = 60 * p["Thr"] - 60
    cl = op - p["Hyst"]
    fl = math.pow(10.0, -80 * p["Range"] / 20)
    rel = 0.01 + 0.3 * p["Smooth"]
    gl = 0.0005 + 0.04 * p["Smooth"]
    glo = math.tan(math.pi * min(p["Sclo"], 0.45 * sr) / sr)
    ghi = math.tan(math.pi * min(p["Schi"], 0.45 * sr) / sr)
    cE, cA = math.exp(-1 / (0.02 * sr)), math.exp(-1 / (0.0003 * sr))
    cR, cG = math.exp(-1 / (rel * sr)), math.exp(-1 / (gl * sr))
    L = int(math.floor(sr * p["Look"] / 1000 + 0.5))
    H = int(math.floor(sr * 0.015 + 0.5))
    o = max(1, int(math.floor(sr * step + 0.5)))
    buf = np.zeros((2, 2048), np.float32)
    w = 0
    hp, lp = F(), F()
    env, opn, hold, gD, gR, since = 0.0, False, 0, 0.0, 1.0, 1 << 30
    out = np.zeros_like(x)
    opens = np.zeros(x.shape[0], bool)
    ks = np.zeros(x.shape[0], int)
    for q in range(0, x.shape[0], 128):
        t = t0 + q / sr
        kq = key is not None and np.max(np.abs(key[q:q + 128])) > 1e-12
        for i in range(128):
            n = q + i
            l, r = f32(x[n, 0]), f32(x[n, 1])
            buf[0, w], buf[1, w] = l, r
            if key is not None:
                u = 0.5 * (f32(key[n, 0]) + f32(key[n, 1])) if kq else 0.0
            else:
                u = 0.5 * (l + r)
            vh, _ = hp.svf(u, glo, 1.414)
            _, vl = lp.svf(vh, ghi, 1.414)
            env = abs(vl) if abs(vl) > env else env * cE
            A = 20 * math.log10(1e-9 + env)
            if not opn:
                if A > op:
                    opn, hold = True, H
                    if p["Trig"] == 1:
                        since = 0
            elif A > cl:
                hold = H
            else:
                hold -= 1
                if hold <= 0:
                    opn = False
            gD += ((1 - gD) * (1 - cA)) if opn else ((0 - gD) * (1 - cR))
            if p["Trig"] == 1:
                k = since // o if since < 16 * o else 15
                since += 1
            else:
                k = int(math.floor((t - t0 + i / sr) / step)) % 16
            s = p["Steps"][k]
            if p["Trig"] == 1 and since >= 16 * o:
                s = 1
            gR += (s - gR) * (1 - cG)
            G = fl + (1 - fl) * gD * (1 - p["Depth"] * (1 - gR))
            if on:
                rp = (w - L + 2048) % 2048
                out[n] = f32(float(buf[0, rp]) * G), f32(float(buf[1, rp]) * G)
            else:
                out[n] = l, r
            w = (w + 1) % 2048
            opens[n] = opn
            ks[n] = k
    return out, opens, ks


n = 128 * 100
x = noise(n, 11, 0.5) * ((np.arange(n) // 3000) % 3 != 1)[:, None] * np.linspace(0.01, 1, n)[:, None]
key = noise(n, 12, 0.5) * ((np.arange(n) // 2000) % 2 == 0)[:, None]
for name, p, k in (("factory", FACT, None),
                   ("hit, sidechain", dict(FACT, Trig=1, Depth=1.0, Look=10.0, Thr=0.4, Hyst=12.0), key),
                   ("no look-ahead", dict(FACT, Look=0.0, Range=1.0, Sclo=200.0, Schi=3000.0, Smooth=1.0), None)):
    y = render("xg2", p, x, k, keyCh=2 if k is not None else 0)
    want, _, _ = model(x, k, p)
    err = np.max(np.abs(y - want))
    check(err < 1e-6, "%s against the model: %g" % (name, err))

# Open on the first frame above the open level, close 720 frames after the key stays at or below
# the close level. The key is a tone whose level steps; the model's state says when it opened.
t = np.arange(48000)
tone = 0.001 * np.sin(2 * math.pi * 1000 * t / SR)
tone[10000:20000] *= 100
p = dict(FACT, Look=0.0, Sclo=20.0, Schi=20000.0)
_, opens, _ = model(np.stack([tone, tone], 1), None, p)
first = int(np.argmax(opens))
check(10000 <= first < 10010, "opens at the step up: frame %d" % first)
# The envelope falls at 20 ms after the step down; find when it reaches the close level.
close_at = int(np.argmax(~opens[first:])) + first
op = 60 * p["Thr"] - 60 - p["Hyst"]
check(close_at > 20000, "stays open through the loud part")
# Replay the envelope to find the first frame of the final stretch at or below the close level.
env = 0.0
below = -1
hp = F()
lp = F()
cE = math.exp(-1 / (0.02 * SR))
for i in range(close_at):
    vh, _ = hp.svf(float(np.float32(tone[i])), math.tan(math.pi * 20 / SR), 1.414)
    _, vl = lp.svf(vh, math.tan(math.pi * 20000 / SR), 1.414)
    env = abs(vl) if abs(vl) > env else env * cE
    A = 20 * math.log10(1e-9 + env)
    if A > op:
        below = -1
    elif below < 0:
        below = i
# the closing frame is the 720th in a row at or below the close level
check(close_at - below + 1 == 720, "closes after 720 frames at or below: %d" % (close_at - below + 1))

# The grid: 120 bpm sixteenths are 6000 frames; steps alternate so the gain flips every 6000.
p = dict(FACT, Thr=0.0, Range=1.0, Depth=1.0, Smooth=0.0, Look=0.0, Steps=[1, 0] * 8)
dc = 0.5 * np.sign(np.sin(2 * math.pi * 1000 * (np.arange(128 * 470) + 0.5) / SR))
_, _, ks = model(np.stack([dc, dc], 1), None, p)
check(np.all(np.diff(np.nonzero(np.diff(ks))[0]) == 6000), "grid steps every 6000 frames")
y = render("xg2", p, dc)
lvl = np.abs(y[:, 0])
check(np.max(lvl[6300:11900]) < 1e-3 and np.min(lvl[12300:17900]) > 0.45, "the grid cuts on the odd steps")

# "hit" restarts the steps at the opening frame.
p = dict(FACT, Thr=0.5, Range=1.0, Depth=1.0, Smooth=0.0, Look=0.0, Trig=1, Steps=[1, 0] * 8)
sig = np.zeros(128 * 470)
sig[7777:] = 0.5 * np.sign(np.sin(2 * math.pi * 1000 * (np.arange(128 * 470 - 7777) + 0.5) / SR))
_, opens, ks = model(np.stack([sig, sig], 1), None, p)
o0 = int(np.argmax(opens))
check(np.all(ks[o0:o0 + 6000] == 0) and np.all(ks[o0 + 6000:o0 + 12000] == 1), "hit: steps from the opening frame")

# Look-ahead: 4 ms at 48 kHz delays by 192 frames; bypass passes the input bit for bit.
p = dict(FACT, Range=0.0, Depth=0.0)
y = render("xg2", p, x)
check(np.array_equal(y[192:], x[:-192].astype(np.float32)), "4 ms look-ahead is 192 frames")
y = render("xg2", dict(FACT, bypass=True), x)
check(np.array_equal(y, x.astype(np.float32)), "bypass is bit-identical")
done()
