"""The slicing sampler's processor, sample by sample in plain Python: message timing, voice start,
envelope, play and loop modes, grain stretch, ratchet, crush, the state-variable filter, pan,
per-pad outputs, the bass-mono stage with the soft ceiling and the grab ring. Compares a render
with the program's within 1e-5.
usage: slicer_engine.py case.json"""
import json
import math
import sys

import numpy as np

F32 = np.float32


def ceil32(x):
    x = F32(x)
    a = F32(abs(x))
    if a < F32(0.8):
        return x
    y = F32(F32(0.8) + F32(0.2) * F32(math.tanh(float(F32((a - F32(0.8)) / F32(0.2))))))
    return -y if x < 0 else y


def rnd(x):
    return -math.floor(-x + 0.5) if x < 0 else math.floor(x + 0.5)


def read(b, p):
    n = len(b)
    if not (p >= 0 and p < n - 1):
        return 0.0
    i = int(p)
    f = p - i
    return float(b[i]) + f * (float(b[i + 1]) - float(b[i]))


class Voice:
    pass


class Proc:
    def __init__(self, sr):
        self.sr = sr
        self.buf = None
        self.buf2 = None
        self.pads = [default_pad() for _ in range(12)]
        self.vs = []
        self.q = []
        self.warp = {"on": False, "ratio": 0.0, "semi": 0.0}
        self.bpm = 120.0
        self.sep = 0
        self.src = 0
        self.ring = np.zeros(int(20 * sr), dtype=F32)
        self.rw = 0
        self.hs = [0.0, 0.0]
        self.grabs = []

    def send(self, now, m):
        if m["t"] not in ("buf", "buf2") and now < m["at"]:
            self.q.append(m)
        else:
            self.handle(m)

    def handle(self, m):
        t = m["t"]
        if t == "on":
            self.start(m)
        elif t == "off":
            for v in self.vs:
                if v.id == m["id"]:
                    v.gate = False
        elif t == "buf":
            self.buf = m["buf"]
            self.buf2 = None
            self.vs = []
        elif t == "buf2":
            if self.buf is not None and len(m["buf"]) == len(self.buf):
                self.buf2 = m["buf"]
        elif t == "pads":
            self.pads = m["pads"]
            self.warp = m["warp"]
            self.bpm = m["bpm"]
            self.src = m["src"]
        elif t == "sep":
            self.sep = m["sep"]
        elif t == "grab":
            L = len(self.ring)
            k = min(L, int(math.floor(max(0.0, m["sec"]) * self.sr)))
            self.grabs.append([self.ring[(self.rw - k + i + L) % L] for i in range(k)])
        elif t == "expr":
            for v in reversed(self.vs):
                if v.id == m["id"] and v.gate:
                    if m["kind"] == 0:
                        v.bend = m["v"]
                    elif m["kind"] == 1:
                        v.press = m["v"]
                    elif m["kind"] == 2:
                        v.slide = m["v"]
                    break
        elif t == "panic":
            self.q = []
            for v in self.vs:
                v.kill = True

    def start(self, m):
        if m["pad"] >= 12 or self.buf is None or len(self.buf) < 128:
            return
        P = self.pads[m["pad"]]
        for v in self.vs:
            Q = self.pads[v.pad]
            if (P["choke"] > 0 and Q["choke"] == P["choke"] and v.pad != m["pad"]) or (v.pad == m["pad"] and not P["overlap"]):
                v.kill = True
        N = len(self.buf)
        s = math.floor(P["start"] * N)
        e = min(max(s + 64, math.floor(P["end"] * N)), N - 2)
        v = Voice()
        v.id, v.pad, v.vel, v.s, v.e, v.ln, v.semi = m["id"], m["pad"], m["v"], s, e, e - s, m["semi"]
        v.gate, v.fenv, v.slide = True, 1.0, 0.5
        v.gr, v.gp = [0.0, 0.0], [0.0, 0.5]
        v.amp = v.age = v.tp = v.bend = v.press = v.rat = 0.0
        v.ratN, v.stage = 0, 0
        v.kill = v.dead = v.bounced = False
        v.ic1 = v.ic2 = 0.0
        o = P["vStart"] * (1 - v.vel) * 0.25
        if P["play"] == 1:
            v.pos, v.dir = e - 1 - o * v.ln, -1.0
        else:
            v.pos, v.dir = s + o * v.ln, 1.0
        self.vs.append(v)

    def voice(self, V, outs, n):
        sr = self.sr
        P = self.pads[V.pad]
        B = self.buf2 if (P["tuned"] and self.buf2 is not None and len(self.buf2) > 0) else self.buf
        ratio, wsemi = (self.warp["ratio"], self.warp["semi"]) if self.warp["on"] else (1.0, 0.0)
        rate = 2 ** ((P["semi"] + P["cents"] / 100 + V.semi + V.bend + wsemi) / 12)
        stretching = P["stretch"] or self.warp["on"]
        astep = 1 / (max(0.0005, P["A"]) * sr)
        rk = math.exp(-1 / (max(0.003, P["R"]) * sr))
        fk = math.exp(-1 / (max(0.005, P["fDec"]) * sr))
        g = P["gain"] * (1 - P["vLvl"] * (1 - V.vel))
        a = math.pi * (P["pan"] + 1) / 4
        lg, rg = math.cos(a) * g, math.sin(a) * g
        F = max(1, math.floor(V.ln * P["xfade"] * 0.5))
        rati = None
        if P["play"] == 3:
            rati = max(32, rnd(sr * (60 / max(20, self.bpm)) * 0.25 / max(1, 0.5 * P["ratchet"])))
        steps = None
        if P["crush"] > 0.02:
            bits = math.floor(0.5 + 16 - 13 * P["crush"])
            steps = rnd(0.5 * 2 ** bits)
        dst = outs[V.pad + 1] if (self.sep >> V.pad) & 1 else outs[0]
        G = round(0.05 * sr)
        last = None
        a1 = a2 = a3 = 0.0
        k = 2.0
        for j in range(n):
            if V.dead:
                break
            if j % 16 == 0:
                x = 2 * (V.slide - 0.5) + 2 * V.press + 5 * P["fAmt"] * V.fenv + 3 * P["vCut"] * (V.vel - 1)
                cut = min(0.45 * sr, max(30, 30 * 2 ** (9.5 * P["cut"]) * 2 ** x))
                if cut != last:
                    last = cut
                    gg = math.tan(math.pi * cut / sr)
                    k = 2 - 1.9 * P["res"]
                    a1 = 1 / (1 + gg * (gg + k))
                    a2 = gg * a1
                    a3 = gg * a2
            early = False
            if P["loop"] == 0 and P["oneshot"] and (P["play"] != 2 or V.bounced):
                rest = P["R"] * sr * rate
                early = (V.dir > 0 and V.e - V.pos < rest) or (V.dir < 0 and V.pos - V.s < rest)
            if V.kill:
                V.amp *= 0.992
                if V.amp < 0.0001:
                    V.dead = True
                    break
            elif V.stage == 0:
                V.amp += astep
                if V.amp >= 1:
                    V.amp, V.stage = 1.0, 1
            elif V.stage == 1:
                V.age += 1
                if P["oneshot"]:
                    if V.age > P["H"] * sr or early:
                        V.stage = 2
                elif not V.gate:
                    V.stage = 2
            else:
                V.amp *= rk
                if V.amp < 0.0001:
                    V.dead = True
                    break
            V.fenv *= fk
            if rati is not None and V.gate:
                V.rat += 1
                if V.rat >= rati and V.ratN < P["ratchet"] - 1:
                    V.rat, V.ratN, V.pos, V.tp = 0.0, V.ratN + 1, V.s, 0.0
                    V.amp = min(V.amp, 0.3)
            speed = rate
            if P["play"] == 4:
                speed = rate * max(0.0, 1 - abs(V.pos - V.s) / V.ln) ** 0.7
                if not stretching and speed < 0.002:
                    V.dead = True
                    break
            if stretching:
                V.tp += (speed / rate) * ratio if P["play"] == 4 else ratio
                y = 0.0
                for l in range(2):
                    w = 0.5 - 0.5 * math.cos(2 * math.pi * V.gp[l])
                    base = V.s + V.gr[l] if V.dir >= 0 else V.e - V.gr[l]
                    y += w * read(B, base + V.dir * V.gp[l] * G * speed)
                    V.gp[l] += 1 / G
                    if V.gp[l] >= 1:
                        V.gp[l] -= 1
                        V.gr[l] = V.tp
                if P["play"] == 4:
                    V.pos = V.s + V.tp
                if V.tp >= V.ln:
                    if P["loop"] > 0:
                        V.tp -= V.ln * (1 - 0.5 * P["xfade"])
                        V.gr = [min(V.gr[0], V.tp), min(V.gr[1], V.tp)]
                    else:
                        V.dead = True
            else:
                y = read(B, V.pos)
                if P["loop"] == 1 and V.dir > 0 and V.pos > V.e - F:
                    x = (V.pos - (V.e - F)) / F
                    y = (1 - x) * y + x * read(B, V.pos - V.ln + F)
                V.pos += V.dir * speed
                if V.dir > 0 and V.pos >= V.e:
                    if P["loop"] == 1:
                        V.pos = V.s + F + (V.pos - V.e)
                    elif P["loop"] == 2 or (P["play"] == 2 and not V.bounced):
                        V.pos, V.dir, V.bounced = V.e - 1, -1.0, True
                    else:
                        V.dead = True
                elif V.dir < 0 and V.pos <= V.s:
                    if P["loop"] == 1:
                        V.pos = V.e - 1
                    elif P["loop"] == 2:
                        V.pos, V.dir = V.s, 1.0
                    else:
                        V.dead = True
            if steps is not None:
                y = rnd(steps * y) / steps
            v3 = y - V.ic2
            v1 = a1 * V.ic1 + a2 * v3
            v2 = V.ic2 + a2 * V.ic1 + a3 * v3
            V.ic1 = 2 * v1 - V.ic1
            V.ic2 = 2 * v2 - V.ic2
            o = v2 if P["ftype"] == 0 else v1 if P["ftype"] == 1 else y - k * v1 - v2
            z = o * V.amp
            dst[0][j] = F32(dst[0][j] + F32(z * lg))
            dst[1][j] = F32(dst[1][j] + F32(z * rg))

    def process(self, time, n=128):
        t_end = time + n / self.sr
        keep, run = [], []
        for m in self.q:
            (keep if m["at"] > t_end else run).append(m)
        self.q = keep
        for m in run:
            self.handle(m)
        outs = [[np.zeros(n, dtype=F32), np.zeros(n, dtype=F32)] for _ in range(13)]
        if self.buf is not None and len(self.buf) > 0:
            for v in self.vs:
                self.voice(v, outs, n)
        self.vs = [v for v in self.vs if not v.dead]
        L, R = outs[0]
        c = math.exp(-2 * math.pi * 120 / self.sr)
        for j in range(n):
            S = float(L[j]) - float(R[j])
            M = 0.5 * (float(L[j]) + float(R[j]))
            self.hs[0] += (1 - c) * (0.5 * S - self.hs[0])
            self.hs[1] += (1 - c) * (self.hs[0] - self.hs[1])
            side = 0.5 * S - self.hs[1]
            L[j] = ceil32(M + side)
            R[j] = ceil32(M - side)
        Lr = len(self.ring)
        for j in range(n):
            self.ring[self.rw] = F32(F32(0.5) * F32(L[j] + R[j]))
            self.rw = (self.rw + 1) % Lr
        return outs


def default_pad():
    return {"start": 0.0, "end": 0.1, "role": "t", "oneshot": True, "overlap": False, "choke": 0, "A": 0.001,
            "H": 0.3, "R": 0.08, "semi": 0.0, "cents": 0.0, "stretch": False, "ftype": 0, "cut": 1.0, "res": 0.1,
            "fAmt": 0.0, "fDec": 0.15, "loop": 0, "xfade": 0.2, "gain": 0.8, "pan": 0.0, "vLvl": 0.6, "vCut": 0.3,
            "vStart": 0.0, "play": 0, "ratchet": 2, "crush": 0.0, "tuned": False}


def main():
    c = json.load(open(sys.argv[1]))
    sr = c["sr"]
    p = Proc(sr)
    buf = np.fromfile(c["buf"], dtype="<f8").astype(F32)
    p.handle({"t": "buf", "at": 0, "buf": buf})
    if c.get("buf2"):
        p.handle({"t": "buf2", "at": 0, "buf": np.fromfile(c["buf2"], dtype="<f8").astype(F32)})
    pads = []
    for q in c["pads"]:
        d = default_pad()
        d.update(q)
        pads.append(d)
    p.handle({"t": "pads", "at": 0, "pads": pads, "warp": c.get("warp", {"on": False, "ratio": 0, "semi": 0}),
              "bpm": c.get("bpm", 120), "src": 0})
    if c.get("sep"):
        p.handle({"t": "sep", "at": 0, "sep": c["sep"]})
    msgs = sorted(c["msgs"], key=lambda m: m.get("q", 0))
    got = np.fromfile(c["out"], dtype="<f8")
    quanta = c["quanta"]
    chans = [0] + [i + 1 for i in range(12) if (c.get("sep", 0) >> i) & 1]
    want = [[] for _ in chans]
    for qn in range(quanta):
        now = qn * 128 / sr
        for m in msgs:
            if m.get("q", 0) == qn:
                d = {"t": m["t"], "at": m.get("at", 0), "id": m.get("id", 0), "pad": m.get("pad", 0),
                     "v": m.get("v", 0), "semi": m.get("semi", 0), "kind": m.get("kind", 0), "sec": m.get("sec", 0)}
                p.send(now, d)
        outs = p.process(now)
        for i, ch in enumerate(chans):
            want[i].append(np.concatenate([outs[ch][0], outs[ch][1]]))
    # The program writes each output as its left channel over all quanta, then its right.
    rows = []
    for i in range(len(chans)):
        Ls = np.concatenate([x[:128] for x in want[i]])
        Rs = np.concatenate([x[128:] for x in want[i]])
        rows += [Ls, Rs]
    w = np.concatenate(rows).astype(np.float64)
    if c.get("grab") is not None:
        p.handle({"t": "grab", "at": 0, "sec": c["grab"]})
        g = np.asarray(p.grabs[-1] if p.grabs else [], dtype=np.float64)
        w = np.concatenate([w, g])
    if len(w) != len(got):
        print("%s: length %d, the model %d" % (c.get("name", ""), len(got), len(w)))
        return 1
    err = float(np.max(np.abs(w - got))) if len(w) else 0.0
    peak = float(np.max(np.abs(w))) if len(w) else 0.0
    print("%s: worst %.3g over %d samples (peak %.3f)" % (c.get("name", ""), err, len(w), peak))
    return 0 if err <= 1e-5 else 1


if __name__ == "__main__":
    sys.exit(main())
