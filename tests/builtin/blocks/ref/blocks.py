"""A model of the block synth's engine for one-voice graphs, written from the block
descriptions: each block type's processing, the three passes and the generator. Reads a graph
(JSON) and the render's tapped signal (float64 file) and exits 0 when they agree within 1e-6.

usage: blocks.py graph.json tap.f64
"""
import json
import math
import sys

import numpy as np

F32 = np.float32


def f32(x):
    return float(F32(x))


class Rng:
    """mulberry32"""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFF

    def next(self):
        self.s = (self.s + 0x6D2B79F5) & 0xFFFFFFFF
        z = self.s
        z = ((z ^ (z >> 15)) * (z | 1)) & 0xFFFFFFFF
        z ^= (z + (((z ^ (z >> 7)) * (z | 61)) & 0xFFFFFFFF)) & 0xFFFFFFFF
        return (z ^ (z >> 14)) & 0xFFFFFFFF

    def u(self):
        return self.next() / 4294967296.0


def near(x):
    return math.floor(abs(x) + 0.5) * (1 if x >= 0 else -1)


def idx(n, x):
    x = min(max(x, 0.0), 1.0)
    return min(n - 1, int(math.floor(x * n)))


def blep(t, dt):
    if dt <= 0:
        return 0.0
    if t < dt:
        x = t / dt
        return 2 * x - x * x - 1
    if t > 1 - dt:
        x = (t - 1) / dt
        return x * x + 2 * x + 1
    return 0.0


def w1(shape, t, dt):
    if shape == 0:
        return math.sin(2 * math.pi * t)
    if shape == 1:
        return 1 - 4 * abs(t - 0.5)
    if shape == 2:
        return (2 * t - 1) - blep(t, dt)
    t2 = t + 0.5
    if t2 >= 1:
        t2 -= 1
    return (1.0 if t < 0.5 else -1.0) + blep(t, dt) - blep(t2, dt)


def wv(t, dt, c):
    i = min(2, int(math.floor(c)))
    r = c - i
    if r < 0.0001:
        return w1(i, t, dt)
    if r > 0.9999:
        return w1(i + 1, t, dt)
    return w1(i, t, dt) * (1 - r) + w1(i + 1, t, dt) * r


def tabs(bars, tilt, r):
    out = np.zeros(10240)
    k = np.arange(1024)
    for w in range(10):
        T = 20 * 2 ** (w + 1)
        t = np.zeros(1024)
        for j in range(1, min(32, len(bars)) + 1):
            if 0.45 * r < T * j:
                break
            A = bars[j - 1] * j ** (1.2 * (2 * tilt - 1))
            if A < 0.0001:
                continue
            t += A * np.sin(2 * np.pi * j * k / 1024 + 0.3 * j * j)
        pk = np.max(np.abs(t))
        if pk > 0:
            t *= 0.5 / pk
        out[1024 * w:1024 * (w + 1)] = t
    return out.astype(np.float32)


def tine(r):
    n = int(1.6 * r)
    g = Rng(7)
    u = np.array([g.u() for _ in range(n)])
    t = np.arange(n) / r
    x = (2 * u - 1) * np.exp(-400 * t) * 0.4
    for R, A, D in ((1, 1, 1.1), (2.01, 0.3, 0.5), (3.9, 0.22, 0.22), (5.43, 0.14, 0.12), (8.2, 0.07, 0.06)):
        x = x + A * np.exp(-t / D) * np.sin(2 * np.pi * 261.63 * R * t)
    return (x * (0.8 / np.max(np.abs(x)))).astype(np.float32)


CAT = {
    # type: (inputs [(key, audio, moved param index or -1)], defaults)
    "keys": ([], [0.75, 0]),
    "env": ([("gate", False, -1)], [0.02, 0.35, 0.5, 0.35]),
    "lfo": ([("rate", False, 0)], [0.4, 0, 0]),
    "random": ([("rate", False, 0)], [0.4, 0.5]),
    "steps": ([], [0.33]),
    "wave": ([("pitch", False, -1), ("shape", False, 0)], [0.66, 0.5, 0.3]),
    "partials": ([("pitch", False, -1)], [0.5, 0.5]),
    "noise": ([("level", False, 1)], [0.3, 0.6]),
    "sample": ([("pitch", False, -1), ("start", False, 0)], [0, 1, 0, 0.5]),
    "string": ([("pitch", False, -1), ("exc", True, -1), ("damp", False, 0)], [0.6, 0.55, 0.2, 0.5]),
    "tube": ([("pitch", False, -1), ("breath", False, -1), ("exc", True, -1)], [0.5, 0.25, 0.5, 0.5]),
    "plate": ([("pitch", False, -1), ("exc", True, -1), ("damp", False, 1)], [0, 0.5, 0.5, 0.5]),
    "comb": ([("in", True, -1), ("pitch", False, -1), ("fb", False, 0)], [0.75, 0.3, 0.5]),
    "filter": ([("in", True, -1), ("cut", False, 0), ("res", False, 1)], [0.5, 0.3, 0, 0.5]),
    "fold": ([("in", True, -1), ("amt", False, 0)], [0.3, 0.5]),
    "drive": ([("in", True, -1), ("amt", False, 0)], [0.4, 0.6]),
    "ring": ([("in", True, -1), ("mod", True, -1)], [0.1, 0.5]),
    "amp": ([("in", True, -1), ("amt", False, -1)], [0.8, 0.5]),
    "mix": ([("in1", True, -1), ("in2", True, -1), ("in3", True, -1), ("in4", True, -1)], [0.8, 0.5]),
    "delay": ([("in", True, -1), ("time", False, 0)], [0.5, 0.35, 0.25, 0.5]),
    "chorus": ([("in", True, -1)], [0.3, 0.5, 0.5]),
    "verb": ([("in", True, -1)], [0.6, 0.5, 0.25]),
    "width": ([("in", True, -1)], [0.6]),
    "out": ([("in", True, -1)], [0.75]),
}
TUNED = {"wave": 1, "partials": 1, "sample": 3, "string": 3, "tube": 3, "plate": 3, "comb": 2}
STEREO = {"mix", "delay", "chorus", "verb", "width", "out"}
GLOBAL = {"lfo", "random", "steps"}
MODES = [
    [1, 1.594, 2.136, 2.296, 2.653, 2.918, 3.156, 3.501, 3.6, 3.652, 4.06, 4.154],
    [1, 2.756, 5.404, 8.933, 13.34, 18.64, 24.81, 31.87, 39.81, 48.63, 58.33, 68.9],
    [0.5, 1, 1.183, 1.506, 2, 2.514, 2.662, 3.011, 4.166, 5.433, 6.796, 8.215],
]
LFO_Q = [16, 8, 4, 2, 1, 0.5, 0.25]
STEP_Q = [0.125, 0.25, 0.5, 1]
DELAY_Q = [0.25, 0.5, 0.75, 1, 1.5, 2]
VERB_L = [1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116]


def ring_len(need, least):
    n = least
    while n < need:
        n *= 2
    return n


class State:
    def __init__(self, t, sr):
        self.ph = [0.0, 0.37, 0.71]
        self.b0 = self.b1 = self.b2 = self.br = 0.0
        self.pos = -1.0
        self.buf = [0.0] * 4096
        self.w = 0
        self.lp = self.env = 0.0
        self.y1 = [0.0] * 12
        self.y2 = [0.0] * 12
        self.c1 = [0.0] * 12
        self.c2 = [0.0] * 12
        self.gn = [0.0] * 12
        self.ge = [0.0] * 12
        self.k = 0
        self.a = self.b = 0.0
        self.s = [0.0] * 4
        self.y4 = 0.0
        self.pi = 0.0001
        self.po = 0.0001
        self.g = 1.0
        self.dcx = self.dcy = 0.0
        self.v = self.tg = 0.0
        self.stage = 0
        self.gate = False
        n = 131072 if t == "delay" else 4096
        self.L = [0.0] * n
        self.R = [0.0] * n
        self.dt = self.lpL = self.lpR = 0.0
        self.vbN = ring_len(1.5 * 1617 * sr / 44100 + 2, 4096)
        self.aN = ring_len(1.5 * 556 * sr / 44100 + 2, 1024)
        if t == "verb":
            self.vb = [[0.0] * self.vbN for _ in range(8)]
            self.a1 = [0.0] * self.aN
            self.a2 = [0.0] * self.aN
        self.vlp = [0.0] * 8
        self.x = [0.0, 0.0]
        self.y = [0.0, 0.0]


def read(line, n, w, D):
    x = w - D
    i = int(math.floor(x))
    f = x - i
    a = i % n
    b = (a + 1) % n
    return line[a] + f * (line[b] - line[a])


def wrap(p):
    return p - math.floor(p) if p >= 1 or p < 0 else p


class Voice:
    def __init__(self):
        self.on = False
        self.gate = False
        self.trig = False
        self.note = 60
        self.f = 261.6
        self.vel = 0.8
        self.gl = self.gr = 0.7
        self.fd = 1.0


class Eng:
    def __init__(self, g):
        self.sr = g["sr"]
        self.bpm = g.get("bpm", 120)
        self.gt = g.get("gt", 0)
        self.rng = Rng(g["seed"])
        self.agk = 1 / (0.08 * self.sr)
        self.nodes = []
        for i, n in enumerate(g["nodes"]):
            ins, defs = CAT[n["t"]]
            p = list(n.get("p", [])) + defs[len(n.get("p", [])):]
            self.nodes.append({"t": n["t"], "p": p, "s": n.get("s", []), "ins": [[] for _ in ins],
                               "cls": "g" if n["t"] in GLOBAL else "v", "i": i})
        for a, b, bp, amt in g["wires"]:
            self.nodes[b]["ins"][bp].append((a, amt))
        stack = [n["i"] for n in self.nodes if n["t"] in ("mix", "out")]
        for i in stack:
            self.nodes[i]["cls"] = "s"
        while stack:
            i = stack.pop()
            for n in self.nodes:
                if n["cls"] == "v" and any(a == i for ws in n["ins"] for a, _ in ws):
                    n["cls"] = "s"
                    stack.append(n["i"])
        self.order = self.sort()
        self.table = tabs(g["bars"], g["tilt"], self.sr) if "bars" in g else None
        self.sample = tine(self.sr) if g.get("sample") else None
        for n in self.nodes:
            n["st"] = State(n["t"], self.sr)
            n["st2"] = State(n["t"], self.sr)
            n["o"] = 0.0
            n["oL"] = n["oR"] = 0.0
            n["nc"] = sum(1 for w in n["ins"] if w)
        self.v = Voice()
        self.V0 = Voice()
        self.V0.on = True
        spread = 0.0
        for n in self.nodes:
            if n["t"] == "mix":
                spread = n["p"][1]
        # one note, age 1
        F = 440 * 2 ** ((g["note"] - 69) / 12)
        for vv in (self.v, self.V0):
            vv.note = g["note"]
            vv.f = F
            vv.vel = g["vel"]
        self.v.on = self.v.gate = self.v.trig = True
        self.V0.gate = True
        h = (math.pi / 4) * (1 + spread * 1 * (0.4 + 0.6 * (0.618 - math.floor(0.618))))
        self.v.gl = 1.2 * math.cos(h)
        self.v.gr = 1.2 * math.sin(h)

    def sort(self):
        placed = set()
        order = []
        for _ in self.nodes:
            best, bc = None, None
            for n in self.nodes:
                if n["i"] in placed:
                    continue
                c = sum(1 for ws in n["ins"] for a, _ in ws if a != n["i"] and a not in placed)
                if bc is None or c < bc:
                    best, bc = n["i"], c
                    if c == 0:
                        break
            placed.add(best)
            order.append(best)
        return order

    # --- helpers ---
    def P(self, n, I, i):
        x = n["p"][i]
        ins = CAT[n["t"]][0]
        for j, (k, audio, m) in enumerate(ins):
            if m == i and n["ins"][j]:
                x += I[j]
        return min(max(x, 0.0), 1.0)

    def pf(self, n, v, I):
        st = near(48 * n["p"][TUNED[n["t"]]] - 24) if n["t"] in TUNED else 0
        ins = CAT[n["t"]][0]
        for j, (k, audio, m) in enumerate(ins):
            if k == "pitch" and n["ins"][j]:
                st += 24 * I[j]
        return v.f * 2 ** (st / 12)

    def ag(self, s, x, y):
        s.pi += self.agk * (x * x - s.pi)
        s.po += self.agk * (y * y - s.po)
        c = min(max(math.sqrt((1e-8 + s.pi) / (1e-8 + s.po)), 0.05), 4)
        s.g += 0.0005 * (c - s.g)
        return y * s.g

    def has(self, n, j):
        return bool(n["ins"][j])

    # --- mono blocks ---
    def proc(self, n, s, v, I):
        t = n["t"]
        p = n["p"]
        r = self.sr
        if t == "keys":
            return 1.0 if v.gate else 0.0
        if t == "env":
            g = I[0] > 0.5 if self.has(n, 0) else v.gate
            if v.trig or (g and not s.gate):
                s.stage = 1
            elif (not g) and s.gate:
                s.stage = 4
            s.gate = g
            if s.stage == 1:
                s.v += 1 / (0.001 * 4000 ** p[0] * r)
                if s.v >= 1:
                    s.v = 1.0
                    s.stage = 2
            elif s.stage == 2:
                s.v += (p[2] - s.v) * (1 - math.exp(-4.6 / (0.001 * 4000 ** p[1] * r)))
            elif s.stage == 4:
                s.v -= s.v * (1 - math.exp(-4.6 / (0.001 * 4000 ** p[3] * r)))
                if s.v < 0.00001:
                    s.v = 0.0
                    s.stage = 0
            return s.v
        if t == "lfo":
            c = self.P(n, I, 0)
            if p[2] > 0.5:
                x = self.bpm * (self.gt / r) / 60 / LFO_Q[idx(7, c)]
                s.ph[0] = x - math.floor(x)
            else:
                s.ph[0] = wrap(s.ph[0] + 0.05 * 400 ** c / r)
            return wv(s.ph[0], 0, 3 * p[1])
        if t == "random":
            f = 0.05 * 400 ** self.P(n, I, 0)
            s.ph[0] += f / r
            if s.ph[0] >= 1:
                s.ph[0] = wrap(s.ph[0])
                s.tg = 2 * self.rng.u() - 1
            if p[1] < 0.02:
                s.v = s.tg
            else:
                s.v += (s.tg - s.v) * (1 - math.exp(-f / (r * 0.5 * p[1])))
            return s.v
        if t == "steps":
            k = int(math.floor(self.bpm * (self.gt / r) / 60 / STEP_Q[idx(4, p[0])])) % 16
            return n["s"][k] if len(n["s"]) == 16 else 0.0
        if t == "wave":
            c = 3 * self.P(n, I, 0)
            F = self.pf(n, v, I)
            if p[2] < 0.02:
                s.ph[0] = wrap(s.ph[0] + F / r)
                return 0.5 * wv(s.ph[0], F / r, c)
            d = 2 ** (40 * p[2] / 1200)
            tot = 0.0
            for k, f in enumerate((F / d, F, F * d)):
                s.ph[k] = wrap(s.ph[k] + f / r)
                tot += wv(s.ph[k], f / r, c)
            return 0.3 * tot
        if t == "partials":
            if self.table is None:
                return 0.0
            F = self.pf(n, v, I)
            s.ph[0] = wrap(s.ph[0] + F / r)
            w = int(min(max(math.floor(math.log2(F / 20)), 0), 9))
            x = 1024 * s.ph[0]
            k = min(1023, int(math.floor(x)))
            f = x - k
            T = self.table
            a = float(T[1024 * w + k])
            b = float(T[1024 * w + (k + 1) % 1024])
            return a + f * (b - a)
        if t == "noise":
            x = 2 * self.rng.u() - 1
            s.b0 = 0.99765 * s.b0 + 0.099046 * x
            s.b1 = 0.963 * s.b1 + 0.2965 * x
            s.b2 = 0.57 * s.b2 + 1.0526 * x
            s.br = 0.997 * s.br + 0.03 * x
            pink = s.b0 + s.b1 + s.b2 + 0.1848 * x
            if p[0] < 0.5:
                y = x + 2 * p[0] * (0.25 * pink - x)
            else:
                y = 0.25 * pink + 2 * (p[0] - 0.5) * (1.5 * s.br - 0.25 * pink)
            return self.P(n, I, 1) * 0.5 * y
        if t == "sample":
            if self.sample is None:
                return 0.0
            buf = self.sample
            N = len(buf)
            S = 0.95 * self.P(n, I, 0) * N
            L = max(256.0, (N - S) * p[1])
            if v.trig:
                s.pos = S
            if s.pos < 0:
                return 0.0
            i = int(math.floor(s.pos))
            if i + 1 >= N:
                s.pos = -1.0
                return 0.0
            e = float(buf[i]) + (s.pos - i) * (float(buf[i + 1]) - float(buf[i]))
            A = s.pos - S
            if L - A < 256:
                e *= max(0.0, L - A) / 256
            loop = p[2] > 0.5
            if loop and A < 256:
                e *= A / 256
            F = self.pf(n, v, I)
            s.pos += r * (F / 261.63) / r
            if s.pos - S >= L:
                s.pos = S if loop else -1.0
            return 0.8 * e
        if t == "string":
            F = self.pf(n, v, I)
            tt = 0.25 + 0.75 * p[1]
            D = min(max(r / F - (1 - tt) / tt, 2), 4000)
            if v.trig:
                nn = int(near(D))
                m = max(1, int(near((0.05 + 0.45 * p[2]) * nn)))
                c = 0.05 + 0.95 * p[1] ** 2
                y = []
                yy = 0.0
                for _ in range(nn + m):
                    yy += c * ((2 * self.rng.u() - 1) - yy)
                    y.append(f32(yy))
                G = (1.6 - 0.8 * p[1]) * (0.35 + 0.65 * v.vel)
                for j in range(nn):
                    q = (s.w - nn + j) % 4096
                    s.buf[q] = f32(s.buf[q] + G * (y[m + j] - y[j]))
            g = 10 ** (-3 / (F * 0.08 * 100 ** self.P(n, I, 0)))
            a = read(s.buf, 4096, s.w, D)
            s.lp += tt * (a - s.lp)
            s.buf[s.w % 4096] = f32(s.lp * g + (0.15 * I[1] if self.has(n, 1) else 0))
            s.w = (s.w + 1) % 4096
            return 0.9 * a
        if t == "tube":
            F = self.pf(n, v, I)
            D = min(max(0.5 * r / F - 1, 2), 4000)
            if self.has(n, 1):
                b = max(0.0, I[1])
            else:
                tg, k = (1.0, 0.0015) if v.gate else (0.0, 0.0004)
                s.env += k * (tg - s.env)
                b = s.env
            b *= 0.55 + 0.3 * v.vel
            vv = b * (1 + 0.5 * p[1] * (2 * self.rng.u() - 1))
            if self.has(n, 2):
                vv += 0.2 * I[2]
            a = read(s.buf, 4096, s.w, D)
            s.lp += (0.3 + 0.6 * p[2]) * (a - s.lp)
            q = -0.95 * s.lp - vv
            R = min(max(0.7 + q * (-0.15 - 0.35 * p[0]), -1), 1)
            s.buf[s.w] = f32(q * R + vv)
            s.w = (s.w + 1) % 4096
            return a
        if t == "plate":
            F = self.pf(n, v, I)
            if v.trig or s.k % 64 == 0:
                row = min(1, int(math.floor(2 * p[0])))
                fr = 2 * p[0] - row
                T = 0.05 * 120 ** self.P(n, I, 1)
                for i in range(12):
                    ratio = MODES[row][i] + fr * (MODES[row + 1][i] - MODES[row][i])
                    if F * ratio > 0.45 * r:
                        s.c1[i] = s.c2[i] = s.gn[i] = s.ge[i] = 0.0
                        continue
                    Ti = T / (1 + 0.25 * (ratio - 1) * (1.2 - p[2]))
                    e = math.exp(-6.91 / (Ti * r))
                    th = 2 * math.pi * F * ratio / r
                    s.c1[i] = 2 * e * math.cos(th)
                    s.c2[i] = -e * e
                    am = (1 / (i + 1)) ** (1.5 * (1 - p[2]))
                    s.gn[i] = am * math.sin(th)
                    s.ge[i] = 3 * (1 - e) * am
            s.k += 1
            h = I[1] if self.has(n, 1) else 0.0
            g = 2 * (0.4 + 0.6 * v.vel) if v.trig else 0.0
            tot = 0.0
            for i in range(12):
                y = s.c1[i] * s.y1[i] + s.c2[i] * s.y2[i] + s.gn[i] * g + s.ge[i] * h
                s.y2[i] = s.y1[i]
                s.y1[i] = y
                tot += y
            return 0.16 * tot
        if t == "comb":
            F = self.pf(n, v, I)
            D = min(max(r / F, 2), 4000)
            a = read(s.buf, 4096, s.w, D)
            s.lp += (1 - 0.85 * p[1]) * (a - s.lp)
            g = 0.98 * (2 * self.P(n, I, 0) - 1)
            x = g * s.lp + (I[0] if self.has(n, 0) else 0.0)
            s.buf[s.w] = f32(x)
            s.w = (s.w + 1) % 4096
            return (1 - 0.6 * abs(g)) * x
        if t == "filter":
            x = I[0]
            fc = min(0.45 * r, 20 * 1000 ** self.P(n, I, 0) * 2 ** ((v.note - 60) * p[3] / 12))
            q = self.P(n, I, 1)
            mode = idx(4, p[2])
            g = math.tan(math.pi * fc / r)
            if mode > 0:
                k = 2 - 1.96 * q
                a1 = 1 / (1 + g * (g + k))
                a2 = g * a1
                a3 = g * a2
                v3 = x - s.b
                v1 = a1 * s.a + a2 * v3
                v2 = s.b + a2 * s.a + a3 * v3
                s.a = 2 * v1 - s.a
                s.b = 2 * v2 - s.b
                return [None, v2, k * v1, x - k * v1 - v2][mode]
            k = 3.9 * q
            vv = math.tanh(x - k * s.y4)
            G = g / (1 + g)
            for i in range(4):
                d = vv - s.s[i]
                vv = s.s[i] + G * d
                s.s[i] = vv + G * d
            s.y4 = vv
            return vv * (1 + 0.4 * k)
        if t == "fold":
            x = I[0]
            G = 1 + 11 * self.P(n, I, 0)
            y = math.sin((math.pi / 2) * (G * x + 2 * p[1] - 1))
            s.dcy = 0.995 * s.dcy + y - s.dcx
            s.dcx = y
            return self.ag(s, x, s.dcy)
        if t == "drive":
            x = I[0]
            d = self.P(n, I, 0)
            y = math.tanh((1 + 29 * d * d) * x)
            e = math.exp(-2 * math.pi * 1000 * 20 ** p[1] / r)
            s.lp += (1 - e) * (y - s.lp)
            return self.ag(s, x, s.lp)
        if t == "ring":
            x = I[0]
            if self.has(n, 1):
                m = I[1]
            else:
                rho = 0.25 * near(4 * (0.5 + 7.5 * p[0]))
                s.ph[0] = wrap(s.ph[0] + v.f * rho / r)
                m = math.sin(2 * math.pi * s.ph[0])
            return self.ag(s, x, x + p[1] * (1.4 * m * x - x))
        if t == "amp":
            a = max(0.0, I[1]) if self.has(n, 1) else 1.0
            return a * 1.25 * p[0] * I[0] * (1 - p[1] + p[1] * v.vel)
        L, R = self.proc2(n, s, I, I)
        return L

    def proc2(self, n, s, IL, IR):
        t = n["t"]
        p = n["p"]
        r = self.sr
        L, R = IL[0], IR[0]
        if t == "mix":
            gain = 1.25 * p[0] / math.sqrt(max(1, n["nc"]))
            return sum(IL) * gain, sum(IR) * gain
        if t == "out":
            o = []
            for k, x in enumerate((L, R)):
                s.y[k] = 0.998 * s.y[k] + x - s.x[k]
                s.x[k] = x
                o.append(math.tanh(1.6 * p[0] * s.y[k]))
            return o[0], o[1]
        if t == "delay":
            D = min(60 * DELAY_Q[idx(6, self.P(n, IL, 0))] / self.bpm * r, 131067)
            if s.dt == 0:
                s.dt = D
            s.dt += 0.0003 * (D - s.dt)
            aL = read(s.L, 131072, s.w, s.dt)
            aR = read(s.R, 131072, s.w, s.dt)
            tt = 0.1 + 0.85 * p[3]
            s.lpL += tt * (aL - s.lpL)
            s.lpR += tt * (aR - s.lpR)
            g = 0.92 * p[1]
            s.L[s.w] = f32(g * s.lpR + (L + R) / 2)
            s.R[s.w] = f32(g * s.lpL)
            s.w = (s.w + 1) % 131072
            return L * (1 - 0.5 * p[2]) + p[2] * aL, R * (1 - 0.5 * p[2]) + p[2] * aR
        if t == "verb":
            fb = min(0.985, 0.72 + 0.27 * p[0])
            sc = (0.5 + p[0]) * r / 44100
            c = 1 - 0.85 * p[1]
            m = 0.3 * (L + R) / 2
            w = s.w
            e = s.a1[int(w - near(225 * sc)) % s.aN]
            o1 = e - 0.5 * m
            s.a1[w % s.aN] = f32(m + 0.5 * e)
            h = s.a2[int(w - near(556 * sc)) % s.aN]
            s.a2[w % s.aN] = f32(o1 + 0.5 * h)
            o2 = h - 0.5 * o1
            for i in range(8):
                s.vlp[i] += c * (s.vb[i][int(w - near(sc * VERB_L[i])) % s.vbN] - s.vlp[i])
            S = sum(s.vlp)
            for i in range(8):
                s.vb[i][w % s.vbN] = f32(fb * (s.vlp[i] - 0.25 * S) + (o2 if i % 2 == 0 else -o2))
            s.w = (w + 1) % s.vbN
            ev = sum(s.vlp[0::2])
            od = sum(s.vlp[1::2])
            return L * (1 - 0.5 * p[2]) + 0.5 * p[2] * ev, R * (1 - 0.5 * p[2]) + 0.5 * p[2] * od
        if t == "chorus":
            s.ph[0] = wrap(s.ph[0] + (0.1 + 2.9 * p[0] ** 2) / r)
            s.L[s.w] = f32(L)
            s.R[s.w] = f32(R)
            dl = 0.007 * r + 0.006 * r * p[1] * (1 + math.sin(2 * math.pi * s.ph[0]))
            dr = 0.007 * r + 0.006 * r * p[1] * (1 + math.sin(2 * math.pi * s.ph[0] + math.pi))
            aL = read(s.L, 4096, s.w, dl)
            aR = read(s.R, 4096, s.w, dr)
            s.w = (s.w + 1) % 4096
            return (1 - 0.5 * p[2]) * L + p[2] * aL, (1 - 0.5 * p[2]) * R + p[2] * aR
        if t == "width":
            mid = (L + R) / 2
            side = (L - R) / 2
            return mid + 2 * p[0] * side, mid - 2 * p[0] * side
        return 0.0, 0.0

    def inputs(self, n, side):
        I = [0.0] * 4
        ins = CAT[n["t"]][0]
        for j, ws in enumerate(n["ins"]):
            tot = 0.0
            for a, amt in ws:
                src = self.nodes[a]
                if n["cls"] == "g":
                    if src["cls"] != "g":
                        continue
                    tot += src["o"] * amt
                    continue
                if src["cls"] == "g":
                    x = src["o"]
                elif n["cls"] == "v":
                    x = src["o"] if src["cls"] == "v" else 0.0
                elif src["cls"] == "v":
                    x = src["o"] * self.v.fd * (self.v.gl if side == 0 else self.v.gr)
                else:
                    x = src["oL"] if side == 0 else src["oR"]
                tot += x if ins[j][1] else x * amt
            if n["cls"] != "g" and len(ws) > 1 and ins[j][1]:
                tot *= 1 / math.sqrt(len(ws))
            I[j] = tot
        return I

    def frame(self):
        self.gt += 1
        for i in self.order:
            n = self.nodes[i]
            if n["cls"] == "g":
                n["o"] = self.proc(n, n["st"], self.V0, self.inputs(n, 0))
        for i in self.order:
            n = self.nodes[i]
            if n["cls"] == "v":
                I = self.inputs(n, 0)
                if n["t"] in STEREO:
                    n["o"] = self.proc2(n, n["st"], I, I)[0]
                else:
                    n["o"] = self.proc(n, n["st"], self.v, I)
        self.v.trig = False
        for i in self.order:
            n = self.nodes[i]
            if n["cls"] == "s":
                IL = self.inputs(n, 0)
                IR = self.inputs(n, 1)
                if n["t"] in STEREO:
                    n["oL"], n["oR"] = self.proc2(n, n["st"], IL, IR)
                else:
                    n["oL"] = self.proc(n, n["st"], self.V0, IL)
                    n["oR"] = self.proc(n, n["st2"], self.V0, IR)


def main():
    g = json.load(open(sys.argv[1]))
    got = np.fromfile(sys.argv[2], dtype=np.float64)
    e = Eng(g)
    tap = g["tap"]
    want = np.zeros(len(got))
    for i in range(len(got)):
        e.frame()
        n = e.nodes[tap]
        want[i] = F32(n["oL"] if n["cls"] == "s" else n["o"])
    err = np.max(np.abs(want - got)) if len(got) else 0
    rms = math.sqrt(np.mean(want ** 2)) if len(got) else 0
    print("%s: max error %.3g over %d frames, rms %.4g" % (g.get("name", "?"), err, len(got), rms))
    if not np.all(np.isfinite(got)) or err > 1e-6:
        bad = np.argmax(np.abs(want - got))
        print("first big difference at", bad, want[bad], got[bad])
        sys.exit(1)
    if g.get("audible") and rms < 1e-4:
        print("the render is silent")
        sys.exit(1)


if __name__ == "__main__":
    main()
