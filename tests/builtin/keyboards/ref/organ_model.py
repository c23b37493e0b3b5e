"""The tonewheel organ's wheels and processor, modelled from their description.

Usage:
  organ_model.py wheels OUT.json        the wheel frequencies, the two tables and fold-back cases
  organ_model.py render SCRIPT.json OUT.f64

The script names the sample rate, the registration, the number of quanta, the bend in
semitones and the messages: each [quantum, kind, at, n, v, b] is sent before that quantum with
now = the quantum's start (b: nine lists of contact times in ms). The model writes the left
channel then the right channel as float64.

The render works a quantum at a time with numpy over the quantum's 128 frames: the contact
smoothing, the rotor and scanner phases and the filters are first-order recursions run with
scipy's lfilter; the delay lines are read from the history plus the quantum's own samples.
"""
import json
import math
import sys

import numpy as np
from scipy.signal import lfilter

N = 128
TAU = 2 * math.pi
GEAR = [(85, 104), (71, 82), (67, 73), (105, 108), (103, 100), (84, 77),
        (74, 64), (98, 80), (96, 74), (88, 64), (67, 46), (108, 70)]
OFFS = [-12, 7, 0, 12, 19, 24, 28, 31, 36]
DEPTH = [0, 2.8, 4.8, 8, 2.8, 4.8, 8]


def freqs():
    return np.array([20.0 * GEAR[m % 12][0] / GEAR[m % 12][1] * 2.0 ** (m // 12 + 1) for m in range(91)])


def tables():
    x = TAU * np.arange(4097) / 4096
    pure = np.sin(x).astype(np.float32)
    cplx = ((np.sin(x) + 0.12 * np.sin(3 * x) + 0.04 * np.sin(5 * x)) / 1.1).astype(np.float32)
    return pure, cplx


def fold(w):
    while w < 0:
        w += 12
    while w > 90:
        w -= 12
    return w


def look(table, ph):
    """Single-precision lookup with linear interpolation; ph in [0, 1), any shape."""
    x = 4096.0 * ph
    i = np.clip(np.trunc(x).astype(np.int64), 0, 4095)
    a = table[i]
    b = table[i + 1]
    u = (x - i).astype(np.float32)
    return (a + u * (b - a)).astype(np.float64)


def perc_tau(p):
    c = 0.05 if p["Perc"] < 0.525 else 0.525
    return 0.08 + 0.5 * min(1.0, max(0.0, (p["Perc"] - c) / 0.475))


def horn_hz(p):
    return 0.0 if p["Leslie"] < 0.08 else 0.8 * 8.4375 ** ((p["Leslie"] - 0.08) / 0.92)


def drum_hz(p):
    return 0.0 if p["Leslie"] < 0.08 else 0.67 * 8.805970149253731 ** ((p["Leslie"] - 0.08) / 0.92)


def scan_pos(s):
    return min(6, max(0, int(math.floor(6 * s + 0.5))))


def round_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


class Key:
    pass


def line_read(hist, new, delays):
    """Reads for frame i of the quantum the sample delays[i] behind the newest (the frame's own
    sample at delay 0), linear between neighbours. hist holds the samples before the quantum."""
    buf = np.concatenate([hist, new])
    base = len(hist) + np.arange(len(new))
    fl = np.floor(delays)
    i = (base - fl).astype(np.int64)
    j = i - 1
    bi = buf[i]
    bj = buf[j]
    return bi + (bj - bi) * (delays - fl)


def render(sc):
    sr = float(sc["sr"])
    p = sc["p"]
    quanta = int(sc["quanta"])
    bt = float(sc.get("bend", 0))
    msgs = sc["msgs"]
    F = freqs()
    pure, cplx = tables()
    tabOf = [cplx if m < 12 else pure for m in range(91)]

    Db = [int(x) for x in p["Db"]]
    G = np.array([10 ** (3 * (d - 8) / 20) if d > 0 else 0.0 for d in Db])
    percOn = p["Perc"] >= 0.05
    Lv = 1.0
    if percOn:
        G[8] = 0
        Lv = 0.7
    Z, gate = (12, 3) if p["Perc"] < 0.525 else (19, 4)
    pd = math.exp(-1 / (perc_tau(p) * sr))
    s = scan_pos(p["Scan"])
    D = DEPTH[s]
    vh = 1 - math.exp(-TAU * 7000 / sr)
    drive = p["Drive"]
    k1 = 1 + 14 * drive
    t0 = math.tanh(0.25 * drive)
    gn = 1 / (1 + 2.2 * drive)
    lc = 1 - math.exp(-TAU * 800 / sr)
    hc = 1 - math.exp(-TAU * 5500 / sr)
    bs = 1 - math.exp(-1 / (0.006 * sr))
    target = 2 ** (bt / 12)
    cs = 1 - math.exp(-1 / (0.00012 * sr))
    hC, hW = 0.003 * sr, 0.00055 * sr
    hT, dT = horn_hz(p), drum_hz(p)

    st = dict(Sw=0.0, br=1.0, perc=0.0, sc=0.0, vLp=0.0, lo=0.0, hiLp=0.0, ah=0.0, ad=0.0, hs=0.8, ds=0.67)
    keys = []
    q = []
    A = np.zeros(91)
    scanH = np.zeros(512)
    lesH = np.zeros(2048)
    L = np.zeros(quanta * N)
    R = np.zeros(quanta * N)

    def samples(b):
        return [np.array(x, dtype=float) * 0.001 * sr for x in b]

    def handle(m):
        kind = m[1]
        if kind == "on":
            if not any(not k.hasOff for k in keys):
                st["perc"] = 1.0
            k = Key()
            k.p = m[3]
            k.n = round_away(m[3])
            k.ratio = 1.0 if k.n == k.p else 2 ** ((k.p - k.n) / 12)
            k.wk = [fold(k.n + OFFS[j] - 24) for j in range(9)]
            k.pw = fold(k.n + Z - 24)
            k.on = samples(m[5])
            k.off = None
            k.hasOff = False
            k.age = 0.0
            k.oage = 0.0
            k.cg = np.zeros(9)
            keys.append(k)
            while len(keys) > 32:
                keys.pop(0)
        elif kind == "off":
            for k in keys:
                if k.p == m[3] and not k.hasOff:
                    k.off = samples(m[5])
                    k.hasOff = True
                    k.oage = 0.0
                    break
        elif kind == "panic":
            q.clear()
            for k in keys:
                if not k.hasOff:
                    k.off = [np.zeros(1) for _ in range(9)]
                    k.hasOff = True
                    k.oage = 0.0

    ii = np.arange(N, dtype=float)
    for qi in range(quanta):
        t = qi * N / sr
        for m in msgs:
            if m[0] == qi:
                if t < m[2]:
                    q.append(m)
                    q.sort(key=lambda x: x[2])  # stable: equal times keep their order
                else:
                    handle(m)
        while q and q[0][2] <= t + N / sr:
            handle(q.pop(0))

        # leakage from the previous quantum's average drive
        lk = np.zeros(91)
        for m in range(91):
            v = 0.0
            if m >= 12:
                v += 0.008 * A[m - 12]
            if m < 79:
                v += 0.008 * A[m + 12]
            if m % 12 != 0:
                v += 0.005 * A[m - 1]
            if m % 12 != 11 and m < 90:
                v += 0.005 * A[m + 1]
            lk[m] = v
        lk = lk.astype(np.float32).astype(np.float64)
        needed = np.zeros(91, bool)
        for k in keys:
            if k.ratio == 1:
                needed[k.wk] = True
                needed[k.pw] = True
        active = (lk > 1e-5) | (A > 0) | needed

        # rotor speeds for this quantum
        dtq = N / sr
        th = 0.7 if st["hs"] < hT else 1.1
        td = 3.8 if st["ds"] < dT else 4.8
        st["hs"] += (hT - st["hs"]) * (1 - math.exp(-dtq / th))
        st["ds"] += (dT - st["ds"]) * (1 - math.exp(-dtq / td))

        # shaft clock
        br, zi = lfilter([bs], [1, -(1 - bs)], np.full(N, target), zi=[(1 - bs) * st["br"]])
        st["br"] = br[-1]
        s0 = st["Sw"] + np.concatenate([[0.0], np.cumsum(br)[:-1]])
        st["Sw"] = st["Sw"] + np.sum(br)

        perc = st["perc"] * pd ** ii  # the level each frame uses
        st["perc"] = st["perc"] * pd ** N
        wg = np.zeros((91, N))
        out = np.zeros(N)
        for k in keys:
            age = k.age + ii
            oage = k.oage + ii
            cgs = np.zeros((9, N))
            for j in range(9):
                if not k.hasOff:
                    c = np.searchsorted(k.on[j], age, side="right")
                    P = (c % 2 == 1).astype(float)
                else:
                    c = np.searchsorted(k.off[j], oage, side="right")
                    P = (c % 2 == 0).astype(float)
                y, _ = lfilter([cs], [1, -(1 - cs)], P, zi=[(1 - cs) * k.cg[j]])
                cgs[j] = y
                k.cg[j] = y[-1]
                if G[j] > 0:
                    amt = G[j] * y * Lv * (y > 1e-5)
                    w = k.wk[j]
                    if k.ratio == 1:
                        wg[w] += amt
                    else:
                        out += amt * look(tabOf[w], np.mod(k.ratio * F[w] * s0 / sr, 1.0))
            if percOn:
                amt = perc * cgs[gate] * 0.9 * (perc > 1e-4)
                w = k.pw
                if k.ratio == 1:
                    wg[w] += amt
                else:
                    out += amt * look(tabOf[w], np.mod(k.ratio * F[w] * s0 / sr, 1.0))
            k.age += N
            if k.hasOff:
                k.oage += N
        acc = np.zeros(91)
        for m in np.nonzero(active)[0]:
            acc[m] = np.sum(wg[m])
            g = lk[m] + wg[m]
            out += np.where(g >= 1e-6, g, 0.0) * look(tabOf[m], np.mod(F[m] / sr * s0, 1.0))
        x = 0.055 * out

        # scanner
        scp = np.mod(st["sc"] + (ii + 1) * 6.86 / sr, 1.0)
        st["sc"] = scp[-1]
        Fs = 16 * scp
        Fs = np.where(Fs >= 8, 16 - 16 * scp, Fs)
        g = Fs - np.floor(Fs)
        tap = 0.125 * (np.floor(Fs) + g * g * (3 - 2 * g)) * D
        if s > 0:
            H = np.maximum(0.0, 0.00014 * sr * tap)
            rd = line_read(scanH, x.astype(np.float32).astype(np.float64), H)
            v, _ = lfilter([vh], [1, -(1 - vh)], rd, zi=[(1 - vh) * st["vLp"]])
            st["vLp"] = v[-1]
            y = v if s <= 3 else 0.5 * (x + v)
        else:
            y = x
        scanH = np.concatenate([scanH, x.astype(np.float32).astype(np.float64)])[-512:]

        z = (np.tanh(y * k1 + 0.25 * drive) - t0) * gn
        lo, _ = lfilter([lc], [1, -(1 - lc)], z, zi=[(1 - lc) * st["lo"]])
        st["lo"] = lo[-1]
        hi, _ = lfilter([hc], [1, -(1 - hc)], z - lo, zi=[(1 - hc) * st["hiLp"]])
        st["hiLp"] = hi[-1]
        hi32 = hi.astype(np.float32).astype(np.float64)

        ah = np.mod(st["ah"] + (ii + 1) * st["hs"] / sr, 1.0)
        ad = np.mod(st["ad"] - (ii + 1) * st["ds"] / sr, 1.0)
        st["ah"], st["ad"] = ah[-1], ad[-1]
        cL = np.cos(TAU * (ah - 0.25))
        cR = np.cos(TAU * (ah - 0.75))
        hL = line_read(lesH, hi32, np.maximum(0.0, hC - hW * cL))
        hR = line_read(lesH, hi32, np.maximum(0.0, hC - hW * cR))
        lesH = np.concatenate([lesH, hi32])[-2048:]
        aL = 0.62 + 0.38 * cL
        aR = 0.62 + 0.38 * cR
        mL = 0.82 + 0.18 * np.cos(TAU * (ad - 0.25))
        mR = 0.82 + 0.18 * np.cos(TAU * (ad - 0.75))
        L[qi * N:(qi + 1) * N] = 0.85 * np.tanh(1.1 * (hL * aL + lo * mL))
        R[qi * N:(qi + 1) * N] = 0.85 * np.tanh(1.1 * (hR * aR + lo * mR))

        A = (acc / N).astype(np.float32).astype(np.float64)
        keys[:] = [k for k in keys if not (k.hasOff and k.oage > 0.05 * sr and np.all(k.cg < 1e-4))]
    return L, R


def wheels():
    F = freqs()
    pure, cplx = tables()
    return {
        "f": F.tolist(),
        "pure": pure.astype(float).tolist(),
        "complex": cplx.astype(float).tolist(),
        "fold": [[k, j, fold(k + OFFS[j] - 24)] for k in (0, 12, 24, 36, 60, 100, 110, 127, 140) for j in range(9)],
    }


if __name__ == "__main__":
    if sys.argv[1] == "wheels":
        json.dump(wheels(), open(sys.argv[2], "w"))
    else:
        sc = json.load(open(sys.argv[2]))
        L, R = render(sc)
        np.concatenate([L, R]).astype(np.float64).tofile(sys.argv[3])
