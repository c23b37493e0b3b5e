"""Model of the flanger processor, one frame at a time with float32 rings.

usage: xf1.py input.f64 settings.f64 messages.f64 output.f64 report.f64 rate inch
input: interleaved stereo; settings: 14 numbers for each 128-frame quantum (rate, ctr, swing,
fb, dry, wet, shape, mode, restart, width, tz, freeze, sync, cycle); messages: 9 numbers each
(quantum before which it arrives, kind 0 note 1 anchor 2 panic, at, n, on, anchor position,
anchor time, anchor tempo, play); output: interleaved stereo of the C++ processor; report: the
processor's final held pitches count, tune, pf0 and tauNow."""
import math
import sys

import numpy as np

from common import finish, load, verdict

KMSGS, KHELD = 256, 128


def shape_of(shape, x):
    x -= math.floor(x)
    if shape == 1:
        return 1 - 4 * abs(x - 0.5)
    if shape == 2:
        return 2 * x - 1
    if shape == 3:
        return 1 - 2 * x
    return math.sin(2 * math.pi * x)


class Flanger:
    def __init__(self, sr):
        self.sr = sr
        self.N = max(8, math.floor(0.25 * sr))
        self.buf = [np.zeros(self.N, np.float32), np.zeros(self.N, np.float32)]
        self.w = 0
        self.ph = self.env = 0.0
        self.cS = self.sS = self.fS = self.dS = self.wS = 0.0
        self.held = []
        self.tune = 0.0
        self.q = []
        self.tauNow = 0.0
        self.plp1 = self.plp2 = self.pf0 = self.pT = self.pLast = self.pEnv = 0.0
        self.pPos = False
        self.init = False
        self.now = 0.0
        self.ab = self.at = self.abpm = 0.0
        self.playing = False
        self.restart = 0

    def read(self, j, x):
        r = self.buf[j]
        N = self.N
        p = math.fmod(self.w - x, N)
        if p < 0:
            p += N
        if not (0 <= p < N):
            p = 0.0
        k = math.floor(p)
        f = p - k
        ym, y0, y1, y2 = (float(r[(k + d) % N]) for d in (-1, 0, 1, 2))
        c1 = 0.5 * (y1 - ym)
        c2 = ym - 2.5 * y0 + 2 * y1 - 0.5 * y2
        c3 = 0.5 * (y2 - ym) + 1.5 * (y0 - y1)
        return y0 + f * (c1 + f * (c2 + f * c3))

    def handle(self, m):
        kind, at, n, on, a0, a1, a2, play = m
        if kind == 0:
            if on:
                if math.isfinite(n) and len(self.held) < KHELD:
                    self.held.append(n)
                if self.restart == 2:
                    self.ph = 0.0
            else:
                for i, p in enumerate(self.held):
                    if abs(p - n) < 0.000001:
                        del self.held[i]
                        break
        elif kind == 2:
            self.held = []
        elif kind == 1:
            self.ab, self.at, self.abpm, self.playing = a0, a1, a2, bool(play)

    def arrive(self, m):
        if m[1] > self.now:
            if len(self.q) < KMSGS:
                self.q.append(m)
            elif m[0] == 2:
                self.handle(m)
            return
        self.handle(m)

    def quantum(self, x, q, s, inch, out):
        (rate, ctr, swing, fb, dry, wet, shape, mode, restart, width, tz, freeze, sync, cycle) = s
        shape, mode, self.restart = int(shape), int(mode), int(restart)
        sr = self.sr
        t0 = q * 128 / sr
        self.now = T = t0 + 128 / sr
        keep, run = [], []
        for m in self.q:
            (keep if T < m[1] else run).append(m)
        self.q = keep
        for m in run:
            self.handle(m)
        if not self.init:
            self.cS, self.sS, self.fS, self.dS, self.wS = ctr, swing, fb, dry, wet
            self.init = True
        base = 128 * q
        left = [float(np.float32(x[2 * (base + i)])) for i in range(128)] if inch >= 1 else [0.0] * 128
        right = [float(np.float32(x[2 * (base + i) + 1])) for i in range(128)] if inch >= 2 else left
        if mode == 2 and not self.held and inch >= 1:
            a = 1 - math.exp(-2 * math.pi * 900 / sr)
            b = 1 - math.exp(-1 / (0.05 * sr))
            for xv in left:
                self.plp1 += a * (xv - self.plp1)
                self.plp2 += a * (self.plp1 - self.plp2)
                self.pEnv += b * (abs(self.plp2) - self.pEnv)
                self.pT += 1
                h = 0.3 * self.pEnv
                if not self.pPos and self.plp2 > h:
                    self.pPos = True
                    P = self.pT - self.pLast
                    if self.pLast > 0 and sr / 1200 < P < sr / 50:
                        self.pf0 += 0.15 * (sr / P - self.pf0)
                    self.pLast = self.pT
                elif self.pPos and self.plp2 < -h:
                    self.pPos = False
        if mode == 2:
            f = 0.0
            if self.held:
                f = 440 * 2 ** ((min(self.held) - 69) / 12)
            elif self.pf0 > 50 and self.pEnv > 0.001:
                f = self.pf0
            if f > 0 and math.isfinite(f):
                tau = 1 / f
                while tau > 0.01 * (1 + 1e-9):
                    tau /= 2
                while tau < 0.0006 * (1 - 1e-9):
                    tau *= 2
                self.tune = tau
        sk = 1 - math.exp(-1 / (0.02 * sr))
        u = 1 - math.exp(-1 / (0.004 * sr))
        r = 1 - math.exp(-1 / (0.25 * sr))
        N = self.N
        c = self.tune if mode == 2 and self.tune > 0 else ctr
        d = 0.08 * swing if mode == 2 else swing
        locked = sync and self.playing and self.abpm > 0 and cycle > 0
        for i in range(128):
            self.cS += sk * (c - self.cS)
            self.sS += sk * (d - self.sS)
            self.fS += sk * (fb - self.fS)
            self.dS += sk * (dry - self.dS)
            self.wS += sk * (wet - self.wS)
            L, R = left[i], right[i]
            m = max(abs(L), abs(R))
            self.env += (u if m > self.env else r) * (m - self.env)
            if not freeze:
                if locked:
                    self.ph = (self.ab + (i / sr + t0 - self.at) * self.abpm / 60) / cycle
                else:
                    self.ph += rate / sr
                if self.ph >= 1000000:
                    self.ph -= math.floor(self.ph)
            wk = math.sqrt(max(0.05, 1 - self.fS * self.fS))
            for j, xv in ((0, L), (1, R)):
                if mode == 1:
                    v = 1 - 2 * min(1.0, 3 * self.env)
                else:
                    v = shape_of(shape, self.ph + 0.5 * width * j)
                if not tz:
                    D = xv
                    tau = self.cS + self.sS * v
                else:
                    D = self.read(j, (self.sS + self.cS) * sr)
                    tau = self.cS + self.sS + self.sS * v
                Wv = self.read(j, min(max(sr * tau, 1.5), N - 4))
                if j == 0:
                    self.tauNow = tau
                y = Wv * self.fS
                g = -1.0 if y < -3 else 1.0 if y > 3 else y * (27 + y * y) / (27 + 9 * y * y)
                self.buf[j][self.w] = np.float32(xv + g)
                out[2 * (base + i) + j] = self.dS * D + self.wS * Wv * wk
            self.w = (self.w + 1) % N


def main():
    x, sets, msgs, y, rep = (load(a) for a in sys.argv[1:6])
    sr = float(sys.argv[6])
    inch = int(sys.argv[7])
    quanta = len(x) // 256
    p = Flanger(sr)
    out = np.zeros(2 * 128 * quanta)
    msgs = msgs.reshape(-1, 9) if len(msgs) else np.zeros((0, 9))
    k = 0
    for q in range(quanta):
        while k < len(msgs) and int(msgs[k][0]) == q:
            m = msgs[k]
            p.arrive((int(m[1]), m[2], m[3], bool(m[4]), m[5], m[6], m[7], m[8]))
            k += 1
        p.quantum(x, q, sets[14 * q: 14 * q + 14], inch, out)
    ok = verdict("flanger output", float(np.max(np.abs(out - y))), 1e-6)
    got = np.array([len(p.held), p.tune, p.pf0, p.tauNow])
    ok = verdict("flanger state", float(np.max(np.abs(got - rep))), 1e-9) and ok
    finish(ok)


main()
