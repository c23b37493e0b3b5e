"""The string machine and bowed string processor, modelled from its description.

Usage: strings_model.py SCRIPT.json OUT.f64

The script names the sample rate, the five settings, the number of quanta and the messages:
each [quantum, kind, at, n, v, sp, hasN] is sent before that quantum with now = the quantum's
start. The model writes the left channel then the right channel as float64.

Two renderers: `machine` (numpy over each quantum, valid when Blend and Ens are 0, where the
bowed string is not heard) and `full` (sample by sample, every part of the processor).
"""
import json
import math
import sys

import numpy as np

N = 128
TAU = 2 * math.pi


def frac(x):
    return x - np.floor(x)


def blep(x, dt):
    x = np.asarray(x, dtype=float)
    dt = np.broadcast_to(np.asarray(dt, dtype=float), x.shape)
    out = np.zeros_like(x)
    lo = x < dt
    u = np.where(lo, x / np.where(dt > 0, dt, 1), 0)
    out = np.where(lo, 2 * u - u * u - 1, out)
    hi = (~lo) & (x > 1 - dt)
    u2 = np.where(hi, (x - 1) / np.where(dt > 0, dt, 1), 0)
    out = np.where(hi, u2 * u2 + 2 * u2 + 1, out)
    return out


def sq(p, dt):
    s = np.where(p < 0.5, 1.0, -1.0)
    return s + blep(p, dt) - blep(frac(p + 0.5), dt)


class Line:
    def __init__(self, n):
        self.b = np.zeros(n, dtype=np.float32)
        self.w = 0

    def write(self, x):
        self.b[self.w] = np.float32(x)
        self.w += 1
        if self.w == len(self.b):
            self.w = 0

    def read(self, d):
        n = len(self.b)
        fl = math.floor(d)
        i = self.w - fl - 1
        if i < 0:
            i += n
        j = i - 1
        if j < 0:
            j = n - 1
        bi = float(self.b[i])
        bj = float(self.b[j])
        return bi + (bj - bi) * (d - fl)


class Model:
    def __init__(self, sr, p):
        self.sr = sr
        self.p = dict(zip(["Blend", "Ens", "Speed", "Pres", "Pos"], p))
        self.q = []
        self.voices = []  # dicts in start order
        self.held = []
        self.Sw = 0.0
        self.bR = 1.0
        self.bT = 0.0
        self.neck = Line(8192)
        self.br = Line(8192)
        self.bbd = Line(4096)
        self.per = self.perT = sr / (440 * 2 ** -1.75)
        self.bowN = 48.0
        self.brY = 0.0
        self.vel = 0.0
        self.dir = 1.0
        self.sp = 0.5
        self.gate = 0.0
        self.hand = 0.0
        self.handT = -1.0
        self.vph = self.vibD = self.noteT = 0.0
        self.body = []
        for f, Q in ((275, 3), (470, 2.5), (1100, 2), (2800, 1.6)):
            g = math.tan(math.pi * f / sr)
            k = 1 / Q
            a1 = 1 / (1 + g * (g + k))
            self.body.append([k, a1, g * a1, g * g * a1, 0.0, 0.0])
        self.bg = [0.9, 0.7, 0.45, 0.5]
        self.mLp = self.mHp = self.wL = self.wR = self.th = self.ph = 0.0
        self.rmsB = self.rmsM = 0.0
        self.agc = 1.0
        self.cur = 0.0

    # ---- messages ----
    def send(self, m, now):
        if now < m["at"]:
            k = len(self.q)
            while k > 0 and self.q[k - 1]["at"] > m["at"]:
                k -= 1
            self.q.insert(k, m)
        else:
            self.handle(m)

    def setBow(self, n):
        if n != self.bowN:
            self.vibD = 0.0
            self.noteT = 0.0
        self.bowN = n
        self.perT = self.sr / (440 * 2 ** ((n - 69) / 12))

    def addVoice(self, n, v):
        if len(self.voices) >= 32:
            best = min(range(len(self.voices)), key=lambda i: (self.voices[i]["env"], i))
            x = self.voices[best]
        else:
            x = {}
            self.voices.append(x)
        x.update(n=n, f=440 * 2 ** ((n - 69) / 12), env=0.0, g=1.0, vel=v, c=1)

    def handle(self, m):
        t = m["t"]
        if t == "on":
            for x in self.voices:
                if x["n"] == m["n"]:
                    x["g"] = 1.0
                    x["c"] += 1
                    x["vel"] = m["v"]
                    break
            else:
                self.addVoice(m["n"], m["v"])
            self.held.append(m["n"])
            self.setBow(m["n"])
        elif t == "off":
            for x in self.voices:
                if x["n"] == m["n"]:
                    x["c"] -= 1
                    if x["c"] <= 0:
                        x["c"] = 0
                        x["g"] = 0.0
                    break
            for i in range(len(self.held) - 1, -1, -1):
                if self.held[i] == m["n"]:
                    del self.held[i]
                    if self.held:
                        self.setBow(self.held[-1])
                    break
        elif t == "hand":
            self.hand = m["v"]
            self.handT = self.cur
            self.sp = m["sp"]
            if m["hasN"] and not self.held:
                self.setBow(m["n"])
        elif t == "panic":
            self.q = []
            self.held = []
            for x in self.voices:
                x["g"] = 0.0
                x["c"] = 0

    def due(self, t):
        while self.q and self.q[0]["at"] <= t + N / self.sr:
            self.handle(self.q.pop(0))

    def c(self, tc):
        return 1 - math.exp(-1 / (tc * self.sr))

    def setup(self, t):
        p = self.p
        sr = self.sr
        s = {}
        s["active"] = (t - self.handT < 0.07) or bool(self.held)
        s["handOn"] = t - self.handT < 0.07
        s["cV"] = self.c(0.014)
        s["cG"] = self.c(0.03) if s["active"] else self.c(0.008)
        s["cP"] = self.c(0.025)
        s["cA"] = self.c(0.12)
        s["cR"] = self.c(0.8)
        s["cB"] = self.c(0.006)
        fc = 1500 * 2 ** (2.5 * (1 - p["Pos"]))
        s["tone"] = 1 - math.exp(-TAU * fc / sr)
        s["hp"] = 1 - math.exp(-TAU * 160 / sr)
        s["wC"] = 1 - math.exp(-TAU * 6500 / sr)
        s["wet"] = min(1.0, 2 * p["Ens"])
        s["pos"] = 0.03 + 0.3 * p["Pos"]
        s["slope"] = 5 - 4 * p["Pres"]
        s["travel"] = 0.12 + 0.55 * p["Speed"]
        s["bowV"] = 0.04 + 0.22 * p["Speed"]
        s["slowR"] = 0.45 + 0.35 * p["Ens"]
        s["slowD"] = 0.001 * (0.3 + 2.7 * p["Ens"]) * sr
        s["fastR"] = 5.6 + 0.8 * p["Ens"]
        s["fastD"] = 0.001 * (0.12 + 0.38 * p["Ens"]) * sr
        self.noteT += N / sr
        s["vibT"] = 0.0032 if (self.noteT > 0.35 and s["active"]) else 0.0
        self.voices = [x for x in self.voices if not (x["g"] == 0 and x["env"] < 0.0001)]
        return s

    # ---- the machine alone (Blend 0, Ens 0), numpy over the quantum ----
    def machine_block(self, t, s):
        sr = self.sr
        # With no bend the clock advances by exactly one sample a frame.
        s0 = self.Sw + np.arange(N, dtype=float)
        self.Sw += N
        J = np.zeros(N)
        k = np.arange(1, N + 1)
        for x in self.voices:
            if x["g"] > 0:
                env = 1 - (1 - x["env"]) * (1 - s["cA"]) ** k
            else:
                env = x["env"] * (1 - s["cR"]) ** k
            x["env"] = float(env[-1])
            M = frac(x["f"] * s0 / sr)
            d = x["f"] / sr
            smp = sq(M, d) + 0.5 * sq(frac(2 * M), 2 * d)
            if 4 * d < 0.45:
                smp = smp + 0.25 * sq(frac(4 * M), 4 * d)
            J += x["vel"] * env * smp
        out = np.empty(N)
        for i in range(N):
            self.mLp += (J[i] - self.mLp) * s["tone"]
            self.mHp += (self.mLp - self.mHp) * s["hp"]
            out[i] = 0.075 * (self.mLp - self.mHp)
        y = 0.8 * np.tanh(1.2 * out)
        return y, y.copy()

    # ---- every part, sample by sample ----
    def full_block(self, t, s):
        sr = self.sr
        p = self.p
        L = np.empty(N)
        R = np.empty(N)
        E = 0.6 - 2205 / sr
        bendT = 2 ** (self.bT / 12)
        hDrive = min(max(0.38 * self.hand, -0.32), 0.32)
        sI2 = sM2 = 0.0
        for f in range(N):
            if s["handOn"]:
                drive = hDrive
            else:
                drive = self.dir * s["bowV"]
                if s["active"]:
                    self.sp += self.dir * s["travel"] / sr
                    if self.sp >= 1:
                        self.dir = -1.0
                        self.sp = 1.0
                    elif self.sp <= 0:
                        self.dir = 1.0
                        self.sp = 0.0
            self.vel += s["cV"] * (drive - self.vel)
            self.gate += s["cG"] * ((1.0 if s["active"] else 0.0) - self.gate)
            self.per += s["cP"] * (self.perT - self.per)
            self.bR += s["cB"] * (bendT - self.bR)
            self.vibD += (s["vibT"] - self.vibD) * 0.00005
            self.vph += 5.3 / sr
            if self.vph >= 1:
                self.vph -= 1
            Lp = self.per / self.bR * (1 + self.vibD * math.sin(TAU * self.vph)) - 1.24
            Lp = min(max(Lp, 4.0), 8192.0 - 8)
            lb = s["pos"] * Lp
            ln = Lp - lb
            A = self.br.read(max(0.0, lb - 1))
            a = -self.neck.read(max(0.0, ln - 1))
            self.brY = (1 - E) * A + E * self.brY
            r = 0.95 + 0.04 * (1 - self.gate)
            dv = self.vel - (a - r * self.brY)
            F = min(1.0, 1 / (0.75 + abs(s["slope"] * dv)) ** 4)
            qj = self.gate * dv * F
            self.neck.write(qj - r * self.brY)
            self.br.write(qj + a)
            I = 0.35 * A
            for i, b in enumerate(self.body):
                k, a1, a2, a3, c1, c2 = b
                v3 = A - c2
                v1 = a1 * c1 + a2 * v3
                v2 = c2 + a2 * c1 + a3 * v3
                b[4] = 2 * v1 - c1
                b[5] = 2 * v2 - c2
                I += self.bg[i] * k * v1
            I *= 0.3
            s0 = self.Sw
            self.Sw += self.bR
            J = 0.0
            for x in self.voices:
                if x["g"] > 0:
                    x["env"] += (1 - x["env"]) * s["cA"]
                else:
                    x["env"] -= x["env"] * s["cR"]
                M = (x["f"] * s0 / sr) % 1.0
                d = x["f"] * self.bR / sr
                smp = float(sq(np.array(M), d)) + 0.5 * float(sq(np.array((2 * M) % 1.0), 2 * d))
                if 4 * d < 0.45:
                    smp += 0.25 * float(sq(np.array((4 * M) % 1.0), 4 * d))
                J += x["vel"] * x["env"] * smp
            self.mLp += (J - self.mLp) * s["tone"]
            self.mHp += (self.mLp - self.mHp) * s["hp"]
            m = 0.075 * (self.mLp - self.mHp)
            x = (1 - p["Blend"]) * m + p["Blend"] * self.agc * I
            self.bbd.write(x)
            sI2 += I * I
            sM2 += m * m
            self.th += s["slowR"] / sr
            if self.th >= 1:
                self.th -= 1
            self.ph += s["fastR"] / sr
            if self.ph >= 1:
                self.ph -= 1
            tk = []
            for j in range(3):
                d = (0.006 * sr + s["slowD"] * math.sin(TAU * (self.th + j / 3))
                     + s["fastD"] * math.sin(TAU * (self.ph + j / 3)))
                tk.append(self.bbd.read(max(0.0, d)))
            self.wL += s["wC"] * ((tk[0] + 0.6 * tk[1]) / 1.6 - self.wL)
            self.wR += s["wC"] * ((0.6 * tk[1] + tk[2]) / 1.6 - self.wR)
            wet = s["wet"]
            L[f] = 0.8 * math.tanh(1.2 * ((1 - 0.85 * wet) * x + wet * self.wL))
            R[f] = 0.8 * math.tanh(1.2 * ((1 - 0.85 * wet) * x + wet * self.wR))
        self.rmsB += (sI2 / N - self.rmsB) * 0.02
        self.rmsM += (sM2 / N - self.rmsM) * 0.05
        if math.sqrt(self.rmsB) > 0.002:
            tgt = min(max(math.sqrt(0.12 / math.sqrt(self.rmsB)), 0.4), 3.0)
            self.agc += (tgt - self.agc) * 0.01
        return L, R


def main():
    script = json.load(open(sys.argv[1]))
    sr = script["sr"]
    m = Model(sr, script["p"])
    m.bT = script.get("bend", 0)
    mode = script["mode"]
    msgs = {}
    for e in script["msgs"]:
        msgs.setdefault(e[0], []).append(e)
    outL = []
    outR = []
    for qi in range(script["quanta"]):
        t = qi * N / sr
        for e in msgs.get(qi, []):
            _, kind, at, n, v, sp, hasN = e
            m.send(dict(t=kind, at=at, n=n, v=v, sp=sp, hasN=bool(hasN)), t)
        m.cur = t
        m.due(t)
        s = m.setup(t)
        L, R = m.machine_block(t, s) if mode == "machine" else m.full_block(t, s)
        outL.append(L)
        outR.append(R)
    np.concatenate([np.concatenate(outL), np.concatenate(outR)]).astype("<f8").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
