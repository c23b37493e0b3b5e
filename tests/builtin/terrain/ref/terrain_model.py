"""A model of the xl-3 processor, written apart from the C++ from the rules of the engine.

usage: terrain_model.py render <params.f64> <lands.f64> <events.f64> <out.f64> <seed> <sr> <frames>

params: the parameter record in the order of PARAMS below (dpath last, 64 values).
lands: ten 64x64 grids, land a's five levels then land b's.
events: rows of (quantum index, kind 1 on / 0 off, note, velocity, id).
out: the processor's left then right output.
"""
import math
import sys

import numpy as np

from common import finish, load, verdict

PARAMS = ["R0", "k", "tilt", "morph", "moons", "A", "D", "S", "R", "cutHz", "res", "fAmt", "fDec", "path",
          "lp", "lq", "drift", "mSpread", "mDet", "weather", "wMode", "wBars", "vSize", "pAmt", "sAmt",
          "voices", "edo", "tuned", "bpm", "trim"]
M64 = (1 << 64) - 1


class Rng:
    """splitmix64, the processor's generator of start phases."""

    def __init__(self, seed):
        self.s = seed & M64

    def __call__(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & M64
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        z ^= z >> 31
        return (z >> 11) * 2.0 ** -53


def look(g, x, y):
    """Bilinear reads of a 64x64 grid at arrays of points, the border repeated."""
    u = np.clip(31.5 * (1 + x), 0, 62.999)
    v = np.clip(31.5 * (1 + y), 0, 62.999)
    i = np.floor(u).astype(int)
    j = np.floor(v).astype(int)
    fu = u - i
    fv = v - j
    g = g.astype(np.float64)
    top = (1 - fu) * g[j, i] + fu * g[j, i + 1]
    bot = (1 - fu) * g[j + 1, i] + fu * g[j + 1, i + 1]
    return (1 - fv) * top + fv * bot


def tanh_soft(x):
    return np.where(x < -3, -1.0, np.where(x > 3, 1.0, x * (27 + x * x) / (27 + 9 * x * x)))


def ceil_out(x):
    x = np.float32(x)
    a = abs(x)
    if a < np.float32(0.8):
        return x
    y = np.float32(0.8) + np.float32(0.2) * np.float32(math.tanh((a - np.float32(0.8)) / np.float32(0.2)))
    return -y if x < 0 else y


def edo_tune(h, n):
    """The harmonic ratio h snapped to the nearest step of n to the octave (halves upward)."""
    if h < 2 or n <= 0:
        return float(h)
    return 2.0 ** (math.floor(n * math.log2(h) + 0.5) / n)


class Model:
    def __init__(self, p, dpath, lands, seed, sr):
        self.p = p
        self.dp = dpath.reshape(32, 2)
        self.A = [lands[i].astype(np.float32) for i in range(5)]
        self.B = [lands[5 + i].astype(np.float32) for i in range(5)]
        self.mix = None
        self.mixM = -1.0
        self.dirty = True
        self.sr = sr
        self.rng = Rng(seed)
        self.voices = []
        self.seq = 0
        self.gn = 1.0
        self.hs = [0.0, 0.0]
        self.chordT = -1e9
        self.root = 60.0
        self.wm = 0.0
        self.wmT = 0.0
        self.cur = 0.0
        self.sin4096 = np.sin(2 * np.pi * np.arange(4097) / 4096).astype(np.float32).astype(np.float64)
        self.c128 = np.cos(2 * np.pi * np.arange(128) / 128)
        self.s128 = np.sin(2 * np.pi * np.arange(128) / 128)

    def path(self, ph, r, cx, cy, e):
        p = self.p
        th = 2 * np.pi * ph
        if p["path"] == 0:
            X = r * np.cos(th)
            Y = r * p["k"] * np.sin(th)
        elif p["path"] == 1:
            X = r * np.sin(p["lp"] * th)
            Y = r * np.sin(p["lq"] * th + p["k"] * np.pi / 2)
        else:
            fl = np.floor(32 * ph)
            i = np.mod(fl, 32).astype(int)
            j = (i + 1) % 32
            f = 32 * ph - fl
            X = r * (self.dp[i, 0] + (self.dp[j, 0] - self.dp[i, 0]) * f)
            Y = r * (self.dp[i, 1] + (self.dp[j, 1] - self.dp[i, 1]) * f)
        return cx + math.cos(e) * X - math.sin(e) * Y, cy + math.sin(e) * X + math.cos(e) * Y

    def on(self, n, v, sid):
        p = self.p
        live = sum(1 for x in self.voices if not x["kill"])
        lim = max(1, int(p["voices"]))
        for x in self.voices:
            if live < lim:
                break
            if not x["kill"]:
                x["kill"] = True
                live -= 1
        held = any(x["gate"] and not x["kill"] for x in self.voices)
        if not held or self.cur - self.chordT > 0.04:
            self.chordT = self.cur
            self.root = n
        else:
            self.root = min(self.root, n)
        pc = math.floor(abs(self.root) + 0.5) * (1 if self.root >= 0 else -1) % 12
        self.wmT = (pc / 11) * 2 - 1
        self.seq += 1
        ph = self.rng()
        mph = [self.rng() for _ in range(4)]
        self.voices.append(dict(n=n, vel=min(max(v, 0), 1), sid=sid, ph=ph, mph=mph, ang=[0, 0.25, 0.5, 0.75],
                                amp=0.0, fenv=1.0, st=0, gate=True, kill=False, dc=[0.0] * 4, sv=[0.0] * 4,
                                mag=np.zeros(49), mag0=np.zeros(49), fq=np.zeros(49), hc=np.zeros((5, 49)),
                                hk=0, mt=0))

    def off(self, n, sid):
        for x in self.voices:
            if x["n"] == n and (sid == 0 or x["sid"] == sid):
                x["gate"] = False

    def blend(self, m):
        m32 = np.float32(m)
        self.mix = [self.A[l] + m32 * (self.B[l] - self.A[l]) for l in range(5)]
        self.mixM = m
        self.dirty = False

    def spectrum(self, v, f, r, cx, cy):
        p = self.p
        v["hk"] += 1
        if not (v["hk"] % 2 == 1 or v["mt"] == 0):
            return
        x, y = self.path(np.arange(128) / 128, r, cx, cy, p["tilt"])
        w = look(self.mix[0], x, y)
        v["mag0"] = v["mag"].copy()
        for h in range(1, 49):
            idx = (h * np.arange(128)) & 127
            re = float(np.sum(w * self.c128[idx]))
            im = float(np.sum(w * self.s128[idx]))
            v["fq"][h] = edo_tune(h, p["edo"]) * f
            v["mag"][h] = math.hypot(re, im) * 2 / 128 if v["fq"][h] < 0.45 * self.sr else 0.0
        if v["mt"] == 0:
            v["mag0"] = v["mag"].copy()
        v["mt"] = 1

    def add_sample(self, v, M, g):
        p = self.p
        v["mt"] += 1
        x = min(1.0, v["mt"] / 64)
        left = right = 0.0
        for i in range(M + 1):
            top = 48 if i == 0 else 16
            ratio, c = 1.0, 0.0
            if i > 0:
                s = 1 if i % 2 == 1 else -1
                ratio = 2.0 ** (s * 30 * p["mDet"] * ((i - 1) // 2 + 1) / 1200)
                c = 0.0 if M < 2 else (i - 1) / (M - 1) * 2 - 1
            d = 0.0
            for q in range(1, top + 1):
                a = v["mag0"][q] + x * (v["mag"][q] - v["mag0"][q])
                if a < 0.00001:
                    continue
                ph = v["hc"][i, q] + ratio * v["fq"][q] / self.sr
                if ph >= 1:
                    ph -= math.floor(ph)
                v["hc"][i, q] = ph
                d += self.sin4096[int(4096 * ph)] * a
            right += (1 + 0.7 * c) * d
            left += (1 - 0.7 * c) * d
        return left * g, right * g

    def block(self, L, R, d0, F, t):
        p, sr = self.p, self.sr
        atk = F / (1 + sr * max(0.0005, p["A"]))
        dF = math.exp(-F / (p["D"] * sr))
        rF = math.exp(-F / (p["R"] * sr))
        fF = math.exp(-F / (p["fDec"] * sr))
        H = sum(1 for v in self.voices if v["gate"] and not v["kill"])
        M = min(max(int(p["moons"]), 0), 4)
        g = 1 / math.sqrt(1 + M)
        md = 0.06 + 0.25 * p["mSpread"]
        wx = math.sin(2 * math.pi * 0.11 * t)
        wy = math.sin(2 * math.pi * 0.07 * t + 1.3)
        gT = 1 / math.sqrt(max(1, H))
        for v in reversed(self.voices):
            a0 = v["amp"]
            if v["kill"]:
                v["amp"] *= 0.5
            elif not v["gate"]:
                v["amp"] *= rF
            elif v["st"] == 1:
                v["amp"] = p["S"] + (v["amp"] - p["S"]) * dF
            else:
                v["amp"] += atk
                if v["amp"] >= 1:
                    v["amp"] = 1.0
                    v["st"] = 1
            a1 = v["amp"]
            v["fenv"] *= fF
            f = 440 * 2 ** ((v["n"] - 69) / 12)
            rad = min(1.4, p["R0"] * (0.35 + 0.65 * max(a1, 0.3)) * (1 - p["vSize"] * (1 - v["vel"])))
            cx = 0.3 * p["drift"] * wx
            cy = 0.3 * p["drift"] * wy
            o = min(max(math.log2(max(1.0, 2 * math.pi * rad * 31.5 * f / (2 * sr) * 2.5)), 0), 3.999)
            Lv = int(math.floor(o))
            fo = o - Lv

            def rd(x, y):
                a = look(self.mix[Lv], x, y)
                if fo > 0.01:
                    a = a + fo * (look(self.mix[Lv + 1], x, y) - a)
                return a

            fc = min(0.45 * sr, p["cutHz"] * 2 ** (6 * p["fAmt"] * v["fenv"]))
            gf = math.tan(math.pi * fc / sr)
            kd = 2 - 1.9 * p["res"]
            a1c = 1 / (1 + gf * (gf + kd))
            a2c = gf * a1c
            a3c = gf * a2c
            dph = f / (2 * sr)
            if p["tuned"]:
                self.spectrum(v, f, rad, cx, cy)
                ins = np.array([self.add_sample(v, M, g) for _ in range(F)])
                inL, inR = ins[:, 0], ins[:, 1]
                for m in range(M):
                    v["ang"][m] = (v["ang"][m] + F * 0.3 * (1 + 0.37 * m) / sr) % 1.0
            else:
                k = np.arange(2 * F)
                ph = np.mod(v["ph"] + k * dph, 1.0)
                x, y = self.path(ph, rad, cx, cy, p["tilt"] - 0.18)
                lv = rd(x, y)
                x, y = self.path(ph, rad, cx, cy, p["tilt"] + 0.18)
                rv = rd(x, y)
                for m in range(M):
                    s = -1 if m % 2 == 0 else 1
                    step = dph * 2 ** (30 * p["mDet"] * s * (m // 2 + 1) / 1200)
                    mp = np.mod(v["mph"][m] + k * step, 1.0)
                    # the moon's angle moves once a frame, after both sub-samples
                    an = v["ang"][m] + (k // 2) * 0.3 * (1 + 0.37 * m) / sr
                    x, y = self.path(mp, rad, cx, cy, p["tilt"])
                    a = 2 * np.pi * an
                    val = rd(x + md * np.cos(a), y + md * np.sin(a))
                    E = 0.0 if M < 2 else m / (M - 1) * 2 - 1
                    rv = rv + 0.7 * (1 + E) * val
                    lv = lv + 0.7 * (1 - E) * val
                    v["mph"][m] = (v["mph"][m] + 2 * F * step) % 1.0
                    v["ang"][m] = (v["ang"][m] + F * 0.3 * (1 + 0.37 * m) / sr) % 1.0
                v["ph"] = (v["ph"] + 2 * F * dph) % 1.0
                inL = (lv[0::2] + lv[1::2]) / 2 * g
                inR = (rv[0::2] + rv[1::2]) / 2 * g
            gv = p["trim"] * (0.4 + 0.6 * v["vel"]) * 0.52
            dc, sv = v["dc"], v["sv"]
            for j in range(F):
                yL = inL[j] - dc[0] + 0.997 * dc[1]
                dc[0], dc[1] = inL[j], yL
                yR = inR[j] - dc[2] + 0.997 * dc[3]
                dc[2], dc[3] = inR[j], yR
                outs = []
                for c, yy in ((0, yL), (1, yR)):
                    s1, s2 = sv[2 * c], sv[2 * c + 1]
                    v3 = yy - s2
                    v1 = a1c * s1 + a2c * v3
                    v2 = s2 + a2c * s1 + a3c * v3
                    sv[2 * c] = 2 * v1 - s1
                    sv[2 * c + 1] = 2 * v2 - s2
                    outs.append(v2)
                self.gn += 0.0005 * (gT - self.gn)
                ge = gv * (a0 + (a1 - a0) * j / F)
                L[d0 + j] = np.float32(L[d0 + j] + np.float32(tanh_soft(ge * outs[0] * 1.3) * self.gn * 0.6))
                R[d0 + j] = np.float32(R[d0 + j] + np.float32(tanh_soft(ge * outs[1] * 1.3) * self.gn * 0.6))
        self.voices = [v for v in self.voices if not ((v["kill"] or not v["gate"]) and v["amp"] < 0.0001)]

    def quantum(self, t, N=128):
        p, sr = self.p, self.sr
        self.cur = t
        L = np.zeros(N, dtype=np.float32)
        R = np.zeros(N, dtype=np.float32)
        s = 0.0
        if p["wMode"] == 1:
            bar = 240 / max(20, p["bpm"])
            s = math.sin(2 * math.pi * t / (bar * max(1, int(p["wBars"]))))
        elif p["wMode"] == 2:
            self.wm += (self.wmT - self.wm) * (1 - math.exp(-N / (0.25 * sr)))
            s = self.wm
        m = min(max(p["morph"] + 0.5 * p["weather"] * s, 0), 1)
        if self.dirty or abs(m - self.mixM) > 0.002:
            self.blend(m)
        for d in range(0, N, 32):
            self.block(L, R, d, 32, t + d / sr)
        c = 1 - math.exp(-2 * math.pi * 120 / sr)
        for j in range(N):
            side = float(L[j]) - float(R[j])
            self.hs[0] += (side / 2 - self.hs[0]) * c
            self.hs[1] += (self.hs[0] - self.hs[1]) * c
            dd = side / 2 - self.hs[1]
            mid = (float(L[j]) + float(R[j])) / 2
            L[j] = ceil_out(mid + dd)
            R[j] = ceil_out(mid - dd)
        return L, R


def render(args):
    pv, lands, events, out = load(args[0]), load(args[1]), load(args[2]), load(args[3])
    seed, sr, frames = int(args[4]), float(args[5]), int(args[6])
    p = {k: float(pv[i]) for i, k in enumerate(PARAMS)}
    m = Model(p, pv[len(PARAMS):len(PARAMS) + 64], lands.reshape(10, 64, 64), seed, sr)
    ev = events.reshape(-1, 5)
    got = np.zeros((2, frames))
    for qi in range(frames // 128):
        m.cur = qi * 128 / sr
        for e in ev[ev[:, 0] == qi]:
            if e[1] == 1:
                m.on(e[2], e[3], int(e[4]))
            else:
                m.off(e[2], int(e[4]))
        L, R = m.quantum(qi * 128 / sr)
        got[0, qi * 128:(qi + 1) * 128] = L
        got[1, qi * 128:(qi + 1) * 128] = R
    want = out.reshape(2, frames)
    err = float(np.max(np.abs(got - want)))
    rms = float(np.sqrt(np.mean(want ** 2)))
    print(f"rms of the render {rms:.4g}")
    return verdict("render", err, 1e-4) and rms > 1e-3


if __name__ == "__main__":
    finish(render(sys.argv[2:]) if sys.argv[1] == "render" else False)
