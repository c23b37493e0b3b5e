"""Reference model of the modal mallets, written from the instrument's description apart from
the C++: the note builder's modes, noise and band-pass, and the processor (rotating damped
phasors, the mallet noise from a splitmix64 generator, the tremolo, the state-variable low-pass,
the bend glide stepped through a quantum and snapped at its end).

    mallets_model.py voices <records.f64>
    mallets_model.py proc <scenario.json> <render.f64>
"""
import json
import math
import sys

import numpy as np

from common import finish, load, verdict

MODELS = [
    ("marimba", 48, [1, 3.99, 10.65], [1, 0.32, 0.1], [1, 0.3, 0.12], 1.3, 0),
    ("xylophone", 60, [1, 3, 6.25, 9.8], [1, 0.45, 0.2, 0.08], [1, 0.5, 0.3, 0.2], 0.55, 0),
    ("glock", 72, [1, 2.76, 5.4, 8.93], [1, 0.4, 0.25, 0.12], [1, 0.7, 0.5, 0.35], 2.6, 0),
    ("kalimba", 60, [1, 6.27, 17.55], [1, 0.25, 0.08], [1, 0.25, 0.1], 1.7, 0),
    ("steel pan", 60, [1, 2, 3, 4.02], [1, 0.55, 0.3, 0.16], [1, 0.7, 0.5, 0.35], 1.6, 4),
    ("vibes", 60, [1, 4, 10], [1, 0.22, 0.06], [1, 0.4, 0.2], 3.2, 0),
    ("bonang", 60, [1, 1.52, 2.66, 3.1], [1, 0.5, 0.3, 0.15], [1, 0.6, 0.4, 0.3], 1.8, 9),
    ("bell", 60, [0.5, 1, 1.19, 1.5, 2, 2.5], [0.5, 1, 0.6, 0.3, 0.5, 0.2], [1.6, 1, 0.8, 0.6, 0.5, 0.3], 3.5, 0),
    ("bowl", 60, [1, 2.71, 5.15], [1, 0.3, 0.12], [1, 0.6, 0.4], 6, 2),
    ("bottles", 72, [1, 2.32, 4.25], [1, 0.4, 0.2], [1, 0.5, 0.3], 1.4, 0),
    ("tongue", 48, [1, 2.4, 4.1], [1, 0.12, 0.04], [1, 0.4, 0.2], 1.8, 0),
    ("slit drum", 48, [1, 2.2, 3.7], [1, 0.4, 0.15], [1, 0.5, 0.3], 0.28, 0),
]


def build(inst, note, vel, mal, ring, spread, trees, sr):
    """The voice of a note: modes as rows (x, c, s, k, w) and the noise fields."""
    _, _, ratios, amps, decays, ring_s, beat = MODELS[inst]
    f0 = 440.0 * 2.0 ** ((note - 69) / 12)
    b = 0.25 + 1.6 * mal
    rf = 0.25 * 16.0 ** ring
    modes = []
    for i, r in enumerate(ratios):
        if r * f0 > 17000:
            continue
        a = amps[i] / (1 + 0.3 * i)
        if r > 1:
            a *= min(2.0, b ** i)
        T = max(0.05, (261 / f0) ** 0.35 * rf * decays[i] * ring_s)
        k = math.exp(-5 / (T * sr))
        n = trees if i < 2 else 1
        entries = []
        for j in range(n):
            d = 22 * spread * (2 * j / (n - 1) - 1) if n >= 2 else 0.0
            if beat > 0 and i < 2:
                entries += [d - beat, d + beat]
            else:
                entries.append(d)
        for c in entries:
            w = 2.0 ** (c / 1200) * r * f0 * 2 * math.pi / sr
            modes.append((a / math.sqrt(len(entries)), math.cos(w), math.sin(w), k, w))
    nzA = vel * 0.5 * mal
    nzK = math.exp(-1 / ((0.004 + 0.01 * (1 - mal)) * sr))
    fc = min(16000.0, (2 + 8 * mal) * f0, 0.45 * sr)
    g = math.tan(math.pi * fc / sr)
    ba1 = 1 / (1 + g * (1 / 1.2 + g))
    ba2 = g * ba1
    ba3 = g * ba2
    return modes, (0.22 * vel, nzA, nzK, ba1, ba2, ba3)


def voices(path):
    d = load(path)
    i = 0
    worst = 0.0
    cases = 0
    ok = True
    while i < len(d):
        inst, note, trees, mal, ring, spread, vel, sr, nm = d[i:i + 9]
        i += 9
        nm = int(nm)
        got = d[i:i + 5 * nm].reshape(nm, 5)
        i += 5 * nm
        tail = d[i:i + 6]
        i += 6
        modes, fields = build(int(inst), note, vel, mal, ring, spread, int(trees), sr)
        cases += 1
        if len(modes) != nm:
            print(f"model {int(inst)} note {note} trees {int(trees)}: {nm} modes, the model has {len(modes)}")
            ok = False
            continue
        if nm:
            worst = max(worst, float(np.max(np.abs(got - np.array(modes)))))
        worst = max(worst, float(np.max(np.abs(tail - np.array(fields)))))
    print(f"{cases} voices")
    finish(ok and verdict("voices", worst, 1e-12))


class Rng:
    """splitmix64, uniform doubles from the top 53 bits."""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        M = 0xFFFFFFFFFFFFFFFF
        self.s = (self.s + 0x9E3779B97F4A7C15) & M
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
        z ^= z >> 31
        return (z >> 11) * 2.0 ** -53


class Voice:
    def __init__(self, modes, fields):
        m = np.array(modes, dtype=float).reshape(-1, 5)
        self.x = m[:, 0].copy()
        self.y = np.zeros(len(m))
        self.c = m[:, 1].copy()
        self.s = m[:, 2].copy()
        self.k = m[:, 3].copy()
        self.w = m[:, 4].copy()
        self.gain, self.nzA, self.nzK, self.ba1, self.ba2, self.ba3 = fields
        self.bz1 = self.bz2 = 0.0


def proc(spath, rpath):
    sc = json.load(open(spath))
    sr = sc["sr"]
    N = sc["frames"]
    rng = Rng(sc["seed"])
    got = load(rpath)
    events = sorted(sc["events"], key=lambda e: e["at"])  # stable: equal times keep their order
    vs = []
    cut = 0.0
    trR = trD = 0.0
    bt = bs = 0.0
    bm = 1.0
    lfo = 0.0
    z0 = z1 = 0.0
    out = np.zeros(N)
    n = 128
    ev = 0
    for q0 in range(0, N, n):
        t = q0 / sr
        while ev < len(events) and events[ev]["at"] <= t + n / sr:
            e = events[ev]
            ev += 1
            if e["t"] == "p":
                cut, trR, trD = e["cut"], e["tr"][0], e["tr"][1]
            elif e["t"] == "bend":
                bt = e["bend"]
            elif e["t"] == "panic":
                for v in vs:
                    v.k = np.minimum(v.k, 0.995)
            elif e["t"] == "on":
                s = e["state"]
                v = Voice(*build(s["Inst"], e["note"], e["vel"], s["Mal"], s["Ring"], s["Spread"], s["Trees"], sr))
                if bm != 1:
                    th = np.minimum(v.w * bm, 0.9 * math.pi)
                    v.c, v.s = np.cos(th), np.sin(th)
                vs.append(v)
                while len(vs) > 40:
                    vs.pop(0)
        if cut == 0:
            continue
        g = math.tan(math.pi * min(cut, 0.45 * sr) / sr)
        a1 = 1 / (1 + g * (1.7 + g))
        a2 = g * a1
        a3 = g * a2
        glide = False
        if bt != bs:
            old = bm
            bs += (bt - bs) * (1 - math.exp(-n / (0.006 * sr)))
            if abs(bt - bs) < 1e-5:
                bs = bt
            bm = 2.0 ** (bs / 12)
            if bm != old:
                glide = True
                for v in vs:
                    th1 = np.minimum(bm * v.w, 0.9 * math.pi)
                    v.tc, v.ts = np.cos(th1), np.sin(th1)
                    d = (th1 - np.minimum(v.w * old, 0.9 * math.pi)) / n
                    v.cd = 1 - d * d / 2
                    v.sd = d - d ** 3 / 6
        # every voice's modes side by side for the quantum, split back at its end
        if vs:
            sizes = [len(v.x) for v in vs]
            X = np.concatenate([v.x for v in vs])
            Y = np.concatenate([v.y for v in vs])
            C = np.concatenate([v.c for v in vs])
            S = np.concatenate([v.s for v in vs])
            K = np.concatenate([v.k for v in vs])
            G = np.concatenate([np.full(len(v.x), v.gain) for v in vs])
            if glide:
                CD = np.concatenate([v.cd for v in vs])
                SD = np.concatenate([v.sd for v in vs])
        else:
            sizes = []
            X = Y = C = S = K = G = np.zeros(0)
        noisy = [v for v in reversed(vs) if v.nzA > 1e-5]
        for i in range(n):
            o = S * X + C * Y
            X = K * (C * X - S * Y)
            Y = K * o
            e_ = float(np.dot(G, Y))
            if glide:
                C, S = C * CD - S * SD, S * CD + C * SD
            for v in noisy:
                if v.nzA > 1e-5:
                    r = rng.next()
                    v3 = v.nzA * (2 * r - 1) - v.bz2
                    v.nzA *= v.nzK
                    v1 = v.ba1 * v.bz1 + v.ba2 * v3
                    v2 = v.bz2 + v.ba2 * v.bz1 + v.ba3 * v3
                    v.bz1 = 2 * v1 - v.bz1
                    v.bz2 = 2 * v2 - v.bz2
                    e_ += v.gain * v1
            lfo += trR / sr
            if lfo >= 1:
                lfo -= 1
            amp = 1 - trD / 2 + (trD / 2) * math.sin(2 * math.pi * lfo)
            v3 = amp * e_ - z1
            v1 = a1 * z0 + a2 * v3
            v2 = z1 + a2 * z0 + a3 * v3
            z0 = 2 * v1 - z0
            z1 = 2 * v2 - z1
            out[q0 + i] = v2
        at = 0
        for v, m in zip(vs, sizes):
            v.x, v.y, v.c, v.s = X[at:at + m], Y[at:at + m], C[at:at + m], S[at:at + m]
            if glide:
                v.c, v.s = v.tc.copy(), v.ts.copy()
            at += m
        vs = [v for v in vs if np.any(np.abs(v.x) + np.abs(v.y) > 1e-5) or v.nzA > 1e-5]
    err = float(np.max(np.abs(got[:N] - out)))
    finish(verdict(f"processor at {sr:g} Hz", err, 1e-6))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "voices":
        voices(sys.argv[2])
    elif cmd == "proc":
        proc(sys.argv[2], sys.argv[3])
    else:
        sys.exit(f"unknown command {cmd}")
