#!/usr/bin/python3
"""The curtain synth's processor, modelled with numpy from its description: voices of three layers
reading two tables each with 60 ms crossfades, left and right readers 3, 9 and 6 cents apart, the
cross-fed soft clip and the four-line Householder delay network.

Reads a JSON file {"sr", "quanta", "events": [{"q": quantum, "t": kind, ...}], "phases": 64
table offsets, "out": [left..., right...]}: the events act at the start of their quantum, before
the table refresh; an "on" carries its layers' reader phases "pl" and "pr". Exits 1 when the
processor's output differs from the model by more than 1e-5.
"""
import json
import math
import sys

import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])


def table(E, l, F, sr, phases):
    N = int(min(48, math.floor(min(12000.0, 0.45 * sr) / F)))
    c = np.zeros(N + 1)
    for i in range(1, N + 1):
        g = 47 * math.log(F * i / 60) / math.log(200.0)
        h = 0.0
        if g >= 0:
            k = min(46, int(math.floor(g)))
            ph = min(1.0, g - k)
            h = E[l][k] + ph * (E[l][k + 1] - E[l][k])
        c[i] = h * h / i ** 0.6
    if l == 0 and N >= 1:
        c[1] = max(c[1], 0.25)
    norm = max(0.15, math.sqrt(float(np.sum(c[1:] ** 2))))
    a = (c / norm).astype(np.float32).astype(np.float64)
    X = np.zeros(513, dtype=np.complex128)
    for i in range(1, N + 1):
        if a[i] >= 0.0001:
            X[i] = 512 * a[i] * np.exp(2j * np.pi * phases[i] / 1024)
    return np.fft.irfft(X, 1024).astype(np.float32)


class Voice:
    pass


def main():
    d = json.load(open(sys.argv[1]))
    sr, Q, phases = d["sr"], d["quanta"], d["phases"]
    f32 = np.float32
    E = [[0.0] * 48 for _ in range(3)]
    ratio, lvl = [1.0, 1.0, 2.0], [1.0, 0.8, 0.5]
    ta, tr, space = 0.25, 0.9, 0.5
    dfl = [2.0 ** (c / 1200) for c in (3, 9, 6)]
    lens = [2203, 3181, 4409, 5303]
    lines = [np.zeros(n) for n in lens]
    w = [0, 0, 0, 0]
    lp = [0.0] * 4
    hp = 0.0
    bm = 1.0
    voices, rr = [], 0
    events = {}
    for ev in d["events"]:
        events.setdefault(ev["q"], []).append(ev)
    outL, outR = np.zeros(Q * 128), np.zeros(Q * 128)
    for q in range(Q):
        for ev in events.get(q, []):
            if ev["t"] == "p":
                ta, tr, space = ev["ta"], ev["tr"], ev["space"]
            elif ev["t"] == "env":
                E, ratio, lvl = ev["e"], ev["ratio"], ev["lvl"]
            elif ev["t"] == "off":
                for v in voices:
                    if v.n == ev["n"] and v.sid == ev["id"]:
                        v.rel = True
            elif ev["t"] == "on":
                for v in voices:
                    if v.n == ev["n"]:
                        v.rel = True
                v = Voice()
                v.n, v.vel, v.sid = ev["n"], ev["v"], ev["id"]
                v.f = 440 * 2.0 ** ((v.n - 69) / 12)
                v.e, v.rel = 0.0, False
                v.A, v.B, v.m, v.pl, v.pr = [], [], [], list(ev["pl"]), list(ev["pr"])
                for l in range(3):
                    t = table(E, l, bm * v.f * ratio[l], sr, phases)
                    v.B.append(t)
                    v.A.append(t.copy())
                    v.m.append(1.0)
                voices.append(v)
        if voices:
            n3 = 3 * len(voices)
            for _ in range(n3):
                k = rr % n3
                rr += 1
                v, l = voices[k // 3], k % 3
                if v.m[l] >= 1:
                    v.A[l], v.B[l] = v.B[l], v.A[l]
                    v.B[l] = table(E, l, bm * v.f * ratio[l], sr, phases)
                    v.m[l] = 0.0
                    break
        a = 1 - math.exp(-1 / (ta * sr))
        r = 1 - math.exp(-1 / (tr * sr))
        step = 1 / (0.06 * sr)
        for fr in range(128):
            sl = sr_ = 0.0
            for v in voices:
                if v.rel:
                    v.e += r * (0 - v.e)
                else:
                    v.e += a * (1 - v.e)
                g = (0.4 + 0.6 * v.vel) * v.e * 0.1
                for l in range(3):
                    m = v.m[l]
                    if m < 1:
                        v.m[l] = min(1.0, m + step)
                    A, B = v.A[l], v.B[l]
                    out = []
                    for p in (v.pl[l], v.pr[l]):
                        s = int(1024 * p)
                        ph = f32(1024 * p - s)
                        s %= 1024
                        s1 = (s + 1) % 1024
                        av = f32(A[s] + ph * f32(A[s1] - A[s]))
                        bv = f32(B[s] + ph * f32(B[s1] - B[s]))
                        out.append(float(av) + m * (float(bv) - float(av)))
                    sl += g * lvl[l] * out[0]
                    sr_ += g * lvl[l] * out[1]
                    dl = bm * v.f * ratio[l] / sr
                    v.pl[l] += dl * dfl[l]
                    if v.pl[l] >= 1:
                        v.pl[l] -= math.floor(v.pl[l])
                    v.pr[l] += dl / dfl[l]
                    if v.pr[l] >= 1:
                        v.pr[l] -= math.floor(v.pr[l])
            L = math.tanh(0.8 * sl + 0.2 * sr_)
            R = math.tanh(0.8 * sr_ + 0.2 * sl)
            hp += 0.02 * (0.5 * (L + R) - hp)
            x = 0.5 * (L + R) - hp
            o = [lines[k][w[k]] for k in range(4)]
            S = sum(o)
            for k in range(4):
                lp[k] += 0.4 * (0.86 * (o[k] - 0.5 * S) + x - lp[k])
                lines[k][w[k]] = np.float32(lp[k])
                w[k] = (w[k] + 1) % lens[k]
            i = q * 128 + fr
            outL[i] = math.tanh(L + 0.5 * space * (o[2] + o[0]))
            outR[i] = math.tanh(R + 0.5 * space * (o[3] + o[1]))
        keep = []
        for v in reversed(voices):
            if not (v.rel and v.e < 0.0002):
                keep.append(v)
        voices = list(reversed(keep))
    got = np.array(d["out"])
    n = Q * 128
    err = max(float(np.max(np.abs(got[:n] - outL))), float(np.max(np.abs(got[n:] - outR))))
    print(f"{n} frames at {sr} Hz: worst difference {err:.3g}, level {20 * math.log10(np.sqrt(np.mean(outL ** 2)) + 1e-30):.1f} dB")
    sys.exit(0 if err <= 1e-5 else 1)


main()
