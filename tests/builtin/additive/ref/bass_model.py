#!/usr/bin/python3
"""The additive bass's processor, modelled with numpy from its description: voices of
64 harmonic partials as rotating phasors in 32-frame blocks with per-block envelopes, the split at
150 Hz that the kick ducks, the zero-delay-feedback ladder with its rational tanh, the sub, the
drive with its antiderivative and compensation, the ping-pong echo, the low mono fold and the
soft ceiling; poly, mono and legato notes with glides, and tuning to other divisions of the octave.

Reads a JSON file {"sr", "quanta", "p": the parameter record, "events": [{"q", "t": "on"|"off",
"n", "v", "id", "c", "s"}], "sc": the sidechain or null, "out": [left..., right...]}: events act at
the start of their quantum; an "on" that makes a new voice carries its starting phasors (cosines and
sines, U x 65).
Exits 1 when the output differs from the model by more than 1e-3.
"""
import json
import math
import sys

import numpy as np


def amps(x):
    i = np.arange(1, 65, dtype=np.float64)
    sine = np.where(i == 1, 1.0, 0.0)
    saw = np.where(i % 2 == 1, 2 / (np.pi * i), -2 / (np.pi * i))
    square = np.where(i % 2 == 1, 4 / (np.pi * i), 0.0)
    return sine + 2 * x * (saw - sine) if x < 0.5 else saw + 2 * (x - 0.5) * (square - saw)


def tau(p, f):
    if p["pluck"] < 0.005:
        return math.inf
    dc = p["dc"]
    r = math.log(max(20.0, f) / 20) / math.log(1000.0)
    j = int(min(22, max(0, math.floor(23 * r))))
    fr = min(1.0, max(0.0, 23 * r - j))
    c = dc[j] + fr * (dc[j + 1] - dc[j])
    if c >= 0.97:
        return math.inf
    return 0.01 * 1000.0 ** c / (4 * p["pluck"] ** 2)


def rtanh(u):
    return -1.0 if u < -3 else 1.0 if u > 3 else u * (27 + u * u) / (27 + 9 * u * u)


def ladder(s, slope, x, G, k):
    S = (1 - G) * (G ** 3 * s[0] + G * G * s[1] + G * s[2] + s[3])
    u = rtanh((x - k * S) / (1 + k * G ** 4))
    out2 = 0.0
    for i in range(4):
        y = s[i] + G * (u - s[i])
        s[i] = y + G * (u - s[i])
        u = y
        if i == 1:
            out2 = y
    return u if slope != 12 else out2


def lcosh(x):
    return abs(x) + math.log1p(math.exp(-2 * abs(x))) - math.log(2)


def ceil_(x):
    a = abs(x)
    return x if a < 0.8 else math.copysign(0.8 + 0.2 * math.tanh((a - 0.8) / 0.2), x)


class Voice:
    pass


def refresh(v, p, sr, trigger, force):
    if trigger:
        v.base = amps(min(1.0, max(0.0, p["wave"])))
        v.wave = p["wave"]
        force = True
    F = 2.0 ** v.lf
    if not force and abs(F - v.fq) <= 1e-5 * v.fq:
        return
    v.fq = F
    i = np.arange(1, 65)
    if p["tuned"] and p["edo"] > 0:
        ratio = np.array([float(j) if j < 2 else 2.0 ** (math.floor(p["edo"] * math.log2(j) + 0.5) / p["edo"]) for j in i])
        f = F * ratio
    else:
        f = F * i
    v.fk = f
    top = f * 2.0 ** (50 * p["det"] / 1200)
    av = np.where(top > 0.38 * sr, v.base * (0.45 * sr - top) / (0.07 * sr), v.base)
    av = np.where((top >= 0.45 * sr) | (f > 18000), 0.0, av)
    v.av = av
    if trigger:
        v.dec = np.ones(64)
    t = np.array([tau(p, x) for x in f])
    v.dk = np.where(np.isinf(t), 1.0, np.exp(-32 / (t * sr)))
    U = v.U
    v.w = np.zeros((U, 64), dtype=np.complex128)
    for j in range(U):
        off = 0.0 if U < 2 else (2 * j / (U - 1) - 1) * 50 * p["det"]
        st = 2 * np.pi * f * 2.0 ** (off / 1200) / sr
        v.w[j] = np.cos(st) + 1j * np.sin(st)


def main():
    d = json.load(open(sys.argv[1]))
    sr, Q, p = d["sr"], d["quanta"], d["p"]
    sc = d["sc"]
    events = {}
    for ev in d["events"]:
        events.setdefault(ev["q"], []).append(ev)
    n = Q * 128
    outL, outR = np.zeros(n), np.zeros(n)
    vs = []
    dirty = True
    e150 = math.exp(-2 * math.pi * 150 / sr)
    e120 = math.exp(-2 * math.pi * 120 / sr)
    a1 = a2 = 0.0
    ke, kpk = 0.0, 0.05
    length = int(3 * sr)
    dl = [np.zeros(length, dtype=np.float32), np.zeros(length, dtype=np.float32)]
    dw = 0
    elp = ehp = 0.0
    dp = [0.0, 0.0]
    h1 = h2 = 0.0
    dcomp, dgn, last_drive = 1.0, 1.0, -1.0
    k = 3.9 * p["res"]
    stack = []

    def make(ev):
        v = Voice()
        v.id, v.pitch, v.vel = ev["id"], ev["n"], ev["v"]
        v.U = max(1, p["uni"])
        v.lf = v.lt = math.log2(440 * 2.0 ** ((v.pitch - 69) / 12))
        v.gl = False
        c = np.array(ev["c"]).reshape(v.U, 65)[:, 1:]
        s = np.array(ev["s"]).reshape(v.U, 65)[:, 1:]
        v.z = c + 1j * s
        v.amp, v.kill, v.fq = 0.0, False, 0.0
        v.L, v.R = [0.0] * 4, [0.0] * 4
        v.sub = 0.0
        trig(v, v.vel)
        vs.append(v)
        return v

    def trig(v, vel):
        v.vel = vel
        v.acc = vel > 0.8 and p["acc"] > 0
        v.stage, v.fenv, v.gate = 0, 1.0, True
        refresh(v, p, sr, True, True)

    def matches(v_id, v_pitch, ev):
        return v_id == ev["id"] if ev["id"] > 0 else abs(v_pitch - ev["n"]) < 1e-6

    def current():
        for v in vs:
            if not v.kill:
                return v
        return None

    def note_on(ev):
        if p["mode"] == 0:
            cnt = len([v for v in vs if not v.kill])
            for v in vs:
                if cnt < max(1, p["voices"]):
                    break
                if not v.kill:
                    v.kill = True
                    cnt -= 1
            make(ev)
            return
        v = current()
        held = len(stack) > 0
        stack.append((ev["id"], ev["n"], ev["v"]))
        if v is None:
            make(ev)
            return
        v.id, v.pitch = ev["id"], ev["n"]
        v.lt = math.log2(440 * 2.0 ** ((ev["n"] - 69) / 12))
        v.gl = (p["mode"] == 1 and p["glide"] > 0.001) or (p["mode"] == 2 and held)
        if not v.gl:
            v.lf = v.lt
        if p["mode"] == 2 and held:
            v.vel = ev["v"]
            v.acc = ev["v"] > 0.8 and p["acc"] > 0
            if v.acc:
                v.fenv = max(v.fenv, 1.0)
            return
        trig(v, ev["v"])

    def note_off(ev):
        if p["mode"] == 0:
            for v in vs:
                if v.gate and matches(v.id, v.pitch, ev):
                    v.gate = False
                    if ev["id"] > 0:
                        break
            return
        for i, (sid, sp, _) in enumerate(stack):
            if matches(sid, sp, ev):
                del stack[i]
                break
        v = current()
        if v is not None and matches(v.id, v.pitch, ev):
            if stack:
                sid, sp, _ = stack[-1]
                v.id, v.pitch = sid, sp
                v.lt = math.log2(440 * 2.0 ** ((sp - 69) / 12))
                v.gl = True
            else:
                v.gate = False

    for q in range(Q):
        for ev in events.get(q, []):
            if ev["t"] == "on":
                note_on(ev)
            else:
                note_off(ev)
        if p["drive"] != last_drive:
            g = 1 + 24 * p["drive"] ** 2
            ci = 0.3 * np.sin(2 * np.pi * np.arange(64) / 64)
            dcomp = math.sqrt(np.sum(ci ** 2) / np.sum(np.tanh(g * ci) ** 2))
            dgn, last_drive = g, p["drive"]
        for o in range(0, 128, 32):
            b = 32
            base = q * 128 + o
            duck = np.ones(b)
            for i in range(b):
                x = sc[base + i] if sc is not None else 0.0
                a1 += (1 - e150) * (x - a1)
                a2 += (1 - e150) * (a1 - a2)
                tgt = abs(a2)
                co = math.exp(-1 / (0.001 * sr)) if tgt > ke else math.exp(-1 / (p["duckRel"] * sr))
                ke = ke + (1 - co) * (tgt - ke)
                kpk = max(ke, kpk * math.exp(-1 / (4 * sr)))
                rel = ke / max(0.02, kpk)
                if p["link"] and sc is not None:
                    duck[i] = 1 - p["duck"] * min(1.0, 1.2 * rel)
            bl, br = np.zeros(b), np.zeros(b)
            ff = math.exp(-b / (sr * p["fDec"]))
            ast = b / (sr * p["A"] + 1)
            Fd = math.exp(-b / (p["D"] * sr))
            Fr = math.exp(-b / (p["R"] * sr))
            N = min(64, max(8, 3000 // max(1, sum(v.U for v in vs))))
            kk = np.arange(b)
            Fg = math.exp(-b / (sr * max(0.001, p["glide"])))
            for v in reversed(list(vs)):
                if v.gl and v.lf != v.lt:
                    v.lf += (v.lt - v.lf) * (1 - Fg)
                    if abs(v.lt - v.lf) < 1e-5:
                        v.lf = v.lt
                refresh(v, p, sr, False, dirty)
                e = v.amp
                if v.kill:
                    J = e * 0.5
                elif not v.gate:
                    J = e * Fr
                elif v.stage == 1:
                    J = p["S"] + (e - p["S"]) * Fd
                else:
                    J = e + ast
                    if J >= 1:
                        J, v.stage = 1.0, 1
                v.amp = J
                v.fenv *= ff
                acc_oct, acc_lvl = (2.5 * p["acc"], 1 + 0.5 * p["acc"]) if v.acc else (0.0, 1.0)
                octs = (6 * p["fAmt"] + acc_oct) * v.fenv + p["vCut"] * (3 * v.vel - 1.5)
                v.fc = min(0.45 * sr, max(20.0, p["cutHz"] * 2.0 ** octs))
                gg = math.tan(math.pi * v.fc / sr)
                G = gg / (1 + gg)
                level = 0.2 * (1 - p["vLvl"] * (1 - v.vel)) * acc_lvl
                A = v.dec * v.av
                on = np.abs(A) >= 2e-5
                on[N:] = False
                lowm = v.fk < 150
                steps = (A * v.dk - A) / b
                lev = A[:, None] + steps[:, None] * kk[None, :]
                ol, orr = np.zeros(b), np.zeros(b)
                for j in range(v.U):
                    t = 0.0 if v.U < 2 else (2 * j / (v.U - 1) - 1) * p["spr"]
                    ang = (t + 1) * math.pi / 4
                    wl = math.sqrt(2) * math.cos(ang) / math.sqrt(v.U)
                    wr = math.sqrt(2) * math.sin(ang) / math.sqrt(v.U)
                    z0, w = v.z[j], v.w[j]
                    pw = w[:, None] ** (kk[None, :] + 1)
                    zz = z0[:, None] * pw
                    sn = zz.imag * lev
                    lo = np.sum(sn[on & lowm], axis=0)
                    hi = np.sum(sn[on & ~lowm], axis=0)
                    zend = zz[:, -1]
                    zend = zend * (1.5 - 0.5 * (zend.real ** 2 + zend.imag ** 2))
                    v.z[j] = np.where(on, zend, z0)
                    x = lo * duck + hi
                    ol += x * wl
                    orr += x * wr
                v.dec = v.dec * v.dk
                for i in range(b):
                    yl = ladder(v.L, p["slope"], ol[i], G, k)
                    yr = ladder(v.R, p["slope"], orr[i], G, k)
                    v.sub += 0.5 * v.fq / sr
                    if v.sub >= 1:
                        v.sub -= 1
                    s = math.sin(2 * math.pi * v.sub)
                    if p["subSq"]:
                        s = rtanh(4 * s)
                    s *= 0.8 * p["sub"] * duck[i]
                    env = e + (J - e) * i / b
                    bl[i] += level * env * ((1 + k / 2) * yl + s)
                    br[i] += level * env * ((1 + k / 2) * yr + s)
                if (v.kill or not v.gate) and v.amp < 1e-4:
                    vs.remove(v)
            for i in range(b):
                L, R = bl[i], br[i]
                if p["drive"] > 0.005:
                    outs = []
                    for ch, x in ((0, dgn * L), (1, dgn * R)):
                        pv = dp[ch]
                        dp[ch] = x
                        outs.append(math.tanh((x + pv) / 2) if abs(x - pv) < 1e-5 else (lcosh(x) - lcosh(pv)) / (x - pv))
                    L, R = dcomp * outs[0], dcomp * outs[1]
                dd = min(length - 1, max(1, round(p["echoT"] * sr)))
                ri = (length + dw - dd) % length
                v1, v2 = float(dl[0][ri]), float(dl[1][ri])
                w = 0.6 * p["echo"]
                elp += (w * v2 - elp) * (1 - math.exp(-2 * math.pi * 4200 / sr))
                ehp += (elp - ehp) * (1 - math.exp(-2 * math.pi * 160 / sr))
                dl[0][dw] = 0.5 * (L + R) + (elp - ehp)
                dl[1][dw] = w * v1
                dw = (dw + 1) % length
                L += 0.7 * p["echo"] * v1
                R += 0.7 * p["echo"] * v2
                side = L - R
                h1 += (side / 2 - h1) * (1 - e120)
                h2 += (h1 - h2) * (1 - e120)
                sd = side / 2 - h2
                mid = (L + R) / 2
                outL[base + i] = ceil_((mid + sd) * p["trim"])
                outR[base + i] = ceil_((mid - sd) * p["trim"])
        dirty = False
    got = np.array(d["out"])
    err = max(float(np.max(np.abs(got[:n] - outL))), float(np.max(np.abs(got[n:] - outR))))
    lvl = 20 * math.log10(math.sqrt(float(np.mean(outL ** 2))) + 1e-30)
    print(f"{d.get('name', '')}: {n} frames at {sr} Hz, worst difference {err:.3g}, level {lvl:.1f} dB")
    sys.exit(0 if err <= 1e-3 else 1)


main()
