"""The modelled piano's laws, random offsets, board modes, course and board tables and hammer
pulse, modelled from their description and compared with the processor's values.

Usage: piano_laws_model.py DUMP.json

The dump holds the record, the sample rate and what the C++ computed; this model recomputes
each from the record and exits 1 on the first list that differs (laws by 1e-12, tables by
1e-9, both relative to the value's size where it is above 1).
"""
import json
import math
import sys

import numpy as np

PI = math.pi
bad = []


def check(name, got, want, tol):
    got = np.asarray(got, dtype=float)
    want = np.asarray(want, dtype=float)
    if got.shape != want.shape:
        bad.append(f"{name}: shape {got.shape} against {want.shape}")
        return
    err = np.abs(got - want) / np.maximum(1.0, np.abs(want))
    if err.size and err.max() > tol:
        i = int(err.argmax())
        bad.append(f"{name}: {got.flat[i]!r} against {want.flat[i]!r} at {i}")


def mulberry(state):
    s = [state & 0xFFFFFFFF]

    def draw():
        s[0] = (s[0] + 0x6D2B79F5) & 0xFFFFFFFF
        t = s[0]
        t = ((t ^ (t >> 15)) * (t | 1)) & 0xFFFFFFFF
        t = (t ^ ((t + (((t ^ (t >> 7)) * (t | 61)) & 0xFFFFFFFF)) & 0xFFFFFFFF)) & 0xFFFFFFFF
        return (t ^ (t >> 14)) / 4294967296.0

    return draw


def lawB(k, s):
    if k < 40:
        e = -3.95 + 0.018 * (40 - k)
    elif k < 60:
        e = -3.95 + 0.0265 * (k - 40)
    else:
        e = -3.42 + 0.04 * (k - 60)
    return 10 ** (e + 2.9 * (s - 0.26))


def lawLen(k, s):
    l = 0.62 * 2 ** (0.55 * (60 - k) / 12) if k < 60 else 0.62 * 2 ** (-0.92 * (k - 60) / 12)
    return l * 10 ** (-0.75 * (s - 0.26))


def lawStretch(k, s):
    m = min(3.0, 10 ** (1.45 * (s - 0.26)))
    if k <= 60:
        return -22 * ((60 - k) / 39) ** 2 * m
    return 28 * ((k - 60) / 48) ** 2.2 * m


def lawF0(k, s):
    return 440 * 2 ** ((k - 69) / 12 + lawStretch(k, s) / 1200)


def lawB1(k, sus):
    d = 15 if k >= 60 else 33
    return 0.46 * 2 ** ((k - 60) / d) / sus


def lawB3(k, br):
    b = 7.5e-7 * 3 ** (2 * (0.6 - br))
    if k < 40:
        b *= 1 + 0.02 * (40 - k)
    return b


def lawSig(k, f, sus, br):
    return lawB1(k, sus) + lawB3(k, br) * f * f


def lawR(k, n):
    base = 0.29 * max(0.0, (100 - k) / 40) if k > 60 else 0.2 + 0.09 * max(0.0, k - 36) / 24
    return base * (1 + 0.15 * math.sqrt(n))


def lawHammer(k, v, h):
    hp = h - 0.45
    fc = (900 * 2 ** (0.3 * (k - 60) / 12 + 0.45 * max(0.0, k - 84) / 12)
          * (0.4 + 1.2 * v ** 1.3) * 2 ** (2.2 * hp))
    p = min(4.5, max(1.0, 3 - 1.5 * v - 2 * hp))
    return fc, p


def lawStrike(k, x):
    return x if k <= 72 else x * 2 ** (-0.25 * (k - 72) / 12)


def lawGain(k):
    return 10 ** ((0.25 * (k - 60) + 0.55 * max(0.0, k - 72)) / 20)


def lawKnock(k):
    b = (k - 21) / 87
    return [520 * 2 ** (2.3 * b), 0.9, 0.042 * 2 ** (-1.4 * b), 1.0]


def lawBoard(seed, board):
    S = 2 ** (1.4 * (0.75 - board))
    d = mulberry(7 * seed + 3)
    lists = [[], [], [], [], [], []]
    for m in range(36):
        c = m / 35
        u = [d() for _ in range(5)]
        lists[0].append(S * 60 * 12 ** c * 2 ** (0.16 * (u[0] - 0.5)))
        lists[1].append(28 - 20 * c)
        lists[2].append((0.5 + 5 * c if c < 0.1 else 1) * (0.55 + 0.45 * u[1]))
        lists[3].append(0.8 * (u[2] - 0.5))
        lists[4].append(0.06 + 0.88 * u[3])
        lists[5].append(0.12 + 0.8 * u[4])
    return lists, S


def offsets(seed):
    d = mulberry(seed)
    o1 = [2 * d() - 1 for _ in range(264)]
    o2 = [2 * d() - 1 for _ in range(264)]
    return o1, o2


def table(P, k, i, o1, o2, sr, tune):
    t = {}
    strings = 1 if k <= 28 else 2 if k <= 47 else 3
    U = min(P["Uni"], strings)
    M = 2 if U == 1 else U
    B = lawB(k, P["Stiff"])
    f0 = lawF0(k, P["Stiff"]) * 2 ** (tune / 1200)
    fmax = min(0.45 * sr, 12000)
    q = f0 / math.sqrt(1 + B)

    def f(n):
        return n * q * math.sqrt(1 + B * n * n)

    K = 0
    for n in range(1, 81):
        if f(n) > fmax:
            break
        K = n
    K = max(K, 1)
    g = 2 ** (-(k - 60) / 18) if k > 60 else 1
    cents = [0.0] * 3
    cj = [0.0] * 3
    hd = [0.0] * 3
    for j in range(M):
        o = o1[3 * i + j]
        E = 6 * P["Drift"] * o
        if U == 1:
            if j == 0:
                cents[j], cj[j] = 0.5 * E * g, 1.0
            else:
                cents[j], cj[j] = 2 * P["Drift"] + 0.3 + 0.5 * E * g, 0.3
        else:
            s = (-0.5, 0.5)[j] if U == 2 else (-1, 0, 1)[j]
            cents[j] = g * E + g * 30 * P["Detune"] ** 2 * s
            cj[j] = 1.0
        r = (-1, 1)[j] if U == 2 else (-1, 0.35, 0.65)[j]
        hd[j] = (0.2 + 0.4 * P["Drift"]) * (0.4 * o2[3 * i + j] + 0.6 * r)
    u = sum(c * c for c in cj)
    x = lawStrike(k, P["Strike"])
    L = lawLen(k, P["Stiff"])
    G = (1.2 - 0.4 * P["Hard"]) * (0.02 - 0.009 * (k - 21) / 87) / 2.5
    names = ["phi", "freq", "ratio", "sig", "Rk", "beK"]
    for nm in names + ["cw", "sw", "ek"]:
        t[nm] = []
    cw = [0.0] * 240
    sw = [0.0] * 240
    ek = [0.0] * 240
    for n in range(1, 81):
        fn = f(n)
        t["freq"].append(fn)
        t["ratio"].append(fn / f0)
        t["phi"].append(math.exp(-0.5 * (PI * n * G / L) ** 2) * math.sin(PI * n * x))
        t["sig"].append(lawSig(k, fn, P["Sustain"], P["Bright"]))
        rk = lawR(k, n)
        t["Rk"].append(rk)
        t["beK"].append(rk / (u * sr))
        for j in range(3):
            w = j * 80 + n - 1
            th = 2 * PI * min(2 ** (cents[j] / 1200) * fn, 0.49 * sr) / sr
            cw[w] = math.cos(th)
            sw[w] = math.sin(th)
            if j >= M:
                ek[w] = 0.0
            elif U == 1:
                ek[w] = 1.0 if j == 0 else 0.16 + 0.3 * P["Drift"]
            else:
                ek[w] = (1 + (1 + 0.02 * n) * hd[j]) / U
    t["cw"], t["sw"], t["ek"] = cw, sw, ek
    pairs = [(1, 1), (1, 2), (2, 2), (2, 3), (3, 3), (1, 3), (3, 4), (4, 4)]
    xf, xs_, xc, xsig = [], [], [], []
    for m in range(10):
        if m < 8:
            a, b = pairs[m]
            if b <= K:
                fq = t["freq"][a - 1] + t["freq"][b - 1]
                rate = t["sig"][a - 1] + t["sig"][b - 1] + 0.5 * (t["Rk"][a - 1] + t["Rk"][b - 1])
            else:
                fq = rate = 0.0
        else:
            fq = 1350 * 2 ** ((k - 21) / 24) / 10 ** (-0.75 * (P["Stiff"] - 0.26))
            if m == 9:
                fq *= 2
            rate = 6 + lawB3(k, P["Bright"]) * fq * fq
        if fq > 0.45 * sr:
            fq = 0.0
        xf.append(fq)
        xsig.append(rate)
        xc.append(math.cos(2 * PI * fq / sr))
        xs_.append(math.sin(2 * PI * fq / sr))
    t.update(xf=xf, xsig=xsig, xc=xc, xs=xs_)
    D0 = 16 * 2 ** ((k - 60) / 24) if k < 90 else 0.0
    th = 0.25 * PI * (1 + 0.6 * (2 * i / 87 - 1))
    t.update(U=U, M=M, K=K, f0=f0, B=B, D0=D0, cents=cents, cj=cj, hd=hd,
             gl=math.sqrt(2) * math.cos(th), gr=math.sqrt(2) * math.sin(th))
    return t


def boardTab(P, sr):
    lists, S = lawBoard(P["Seed"], P["Board"])
    b = {k: [] for k in ("bb0", "ba1", "ba2", "bgL", "bgR", "fdL", "fdG", "fdP")}
    for m in range(36):
        f = min(lists[0][m], 0.45 * sr)
        w = 2 * PI * f / sr
        al = math.sin(w) / (2 * lists[1][m])
        b["bb0"].append(al / (1 + al))
        b["ba1"].append(-2 * math.cos(w) / (1 + al))
        b["ba2"].append((1 - al) / (1 + al))
        b["bgL"].append(lists[2][m] * (lists[3][m] + 1) / 2)
        b["bgR"].append(lists[2][m] * (1 - lists[3][m]) / 2)
    T = (0.16 + 0.14 * P["Board"]) * sr
    for base in (149, 211, 263, 317, 383, 439, 499, 547):
        s = base * sr / 48000
        n = math.floor(0.2 * s + 0.8 * S * s + 0.5)
        n = min(1023, max(16, n))
        g = 10 ** (-3 * n / T)
        g2 = 10 ** (-3 * n / (0.012 * sr))
        b["fdL"].append(n)
        b["fdG"].append(g)
        b["fdP"].append((g - g2) / (g + g2))
    b["fdHa"] = math.exp(-2 * PI * 120 / sr)
    b["hpA"] = math.exp(-2 * PI * (45 + 260 * (1 - P["Board"])) / sr)
    b["lpA"] = 1 - math.exp(-2 * PI * (3500 + 4500 * P["Board"]) / sr)
    return b


def hammer(k, v, hard, sr):
    fc, p = lawHammer(k, v, hard)
    tau = 1 / (2 * PI * fc)
    n = min(4096, math.ceil(sr * (14 + p) * tau))
    t = (np.arange(n) + 0.5) / sr
    F = t ** p * np.exp(-t / tau)
    return F / F.sum(), n, F.sum(), tau, (1 + p) / 2


def main():
    d = json.load(open(sys.argv[1]))
    P = d["P"]
    sr = d["sr"]
    laws = d["laws"]
    for row in laws:
        k = row["k"]
        s = P["Stiff"]
        want = [lawB(k, s), lawLen(k, s), lawStretch(k, s), lawF0(k, s), lawB1(k, P["Sustain"]),
                lawB3(k, P["Bright"]), lawSig(k, 1000.0, P["Sustain"], P["Bright"]),
                lawR(k, 1), lawR(k, 7), *lawHammer(k, 0.7, P["Hard"]), lawStrike(k, P["Strike"]),
                lawGain(k), *lawKnock(k)]
        check(f"laws of key {k}", row["v"], want, 1e-12)
    o1, o2 = offsets(P["Seed"])
    check("offs", d["offs"], o1, 0)
    check("offs2", d["offs2"], o2, 0)
    lists, S = lawBoard(P["Seed"], P["Board"])
    check("board law", d["board"], [x for l in lists for x in l] + [S], 1e-12)
    for i, got in enumerate(d["tables"]):
        want = table(P, i + 21, i, o1, o2, sr, 0.0)
        for key, v in want.items():
            check(f"key {i + 21} {key}", got[key], v, 1e-9)
    wb = boardTab(P, sr)
    for key, v in wb.items():
        check(f"board table {key}", d["bd"][key], v, 1e-9)
    for h in d["hammers"]:
        F, n, s, tau, e = hammer(h["k"], h["v"], h["h"], sr)
        check(f"hammer {h['k']} {h['v']} {h['h']} values", h["F"], F.astype(np.float32), 1e-6)
        check(f"hammer {h['k']} {h['v']} {h['h']}", [h["n"], h["sum"], h["tau"], h["e"]], [n, s, tau, e], 1e-9)
    for b in bad[:20]:
        print(b)
    print(f"{len(bad)} lists differ")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
