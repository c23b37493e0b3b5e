"""The multisample voice engine, written again from its description: settings to patch, zones to
runtime zones, voices with four-point reads, loops, crossfade, envelopes, glide in 16-sample
steps, the state-variable low-pass and the soft clip. Reads a case (JSON) and the processor's
render (float64 L then R), renders the case itself and exits 0 when they agree within 1e-5.
usage: engine.py case.json render.f64"""
import json
import math
import sys

import numpy as np


def clamp(v, lo, hi):
    return min(hi, max(lo, v))


def eff(g, byp):
    soft = 2 ** (8 * (g["Soft"] - 0.5))
    lng = 2 ** (6 * (g["Long"] - 0.5))
    bright = 2 ** (6 * (g["Bright"] - 0.5))
    p = {}
    p["A"] = clamp(g["A"] * soft, 0.001, 10)
    p["FA"] = clamp(g["FA"] * soft, 0.001, 10)
    for k in ("D", "R", "FD", "FR"):
        p[k] = clamp(g[k] * lng, 0.01, 20)
    p["S"] = clamp(g["S"] + 0.6 * (g["Long"] - 0.5), 0, 1)
    p["FS"] = g["FS"]
    p["Cut"] = clamp(g["Cut"] * bright, 30, 20000)
    p["FOct"] = 6 * clamp(g["FEnv"] + 0.6 * (g["Bright"] - 0.5), -1, 1)
    p["VAmp"] = clamp(g["VAmp"] + 0.6 * (g["Soft"] - 0.5), 0, 1)
    for k in ("Res", "VFilt", "Glide"):
        p[k] = g[k]
    p["Voices"] = int(max(1, g["Voices"]))
    p["Byp"] = byp
    return p


def runtime(z, smp):
    r = dict(id=z["Id"], lo=z["Lo"], hi=z["Hi"], vlo=z["VLo"], vhi=z["VHi"], root=z["Root"], tune=z["Tune"],
             loop=z["Loop"], seq=z["Seq"], pos=z["Pos"], gain=10 ** (z["Gain"] / 20), pan=clamp(z["Pan"], -1, 1))
    r["sig"] = r["lo"] | (r["hi"] << 7) | (r["vlo"] << 14) | (r["vhi"] << 21)
    r["s"] = None
    r["start"] = r["ls"] = r["le"] = r["xf"] = 0.0
    if smp is None or len(smp["ch"][0]) < 4:
        return r
    r["s"] = smp
    n = len(smp["ch"][0])
    f = lambda v: clamp(v, 0, 1)
    r["start"] = (n - 2) * f(z["Start"])
    r["ls"] = f(z["LS"]) * n
    r["le"] = min(f(z["LE"]) * n, n - 2)
    if r["le"] - r["ls"] < 64:
        r["loop"] = 0
    r["xf"] = max(0.0, min(z["XF"] * smp["sr"], r["ls"], (r["le"] - r["ls"]) / 2))
    return r


def K(secs, rate):
    return math.exp(-4.6 / (max(0.001, secs) * rate))


def herm(x, pos):
    n = len(x)
    i = int(pos)
    f = pos - i
    idx = [i - 1, i, i + 1, i + 2]
    if i == 0 or i + 2 > n - 1:
        idx = [clamp(k, 0, n - 1) for k in idx]
    p0, p1, p2, p3 = (float(x[k]) for k in idx)
    c1 = (p2 - p0) / 2
    c2 = p0 - 2.5 * p1 + 2 * p2 - p3 / 2
    c3 = (p3 - p0) / 2 + 1.5 * (p1 - p2)
    return ((c3 * f + c2) * f + c1) * f + p1


def soft(x):
    a = abs(x)
    if a <= 0.7:
        return x
    y = 0.7 + 0.3 * math.tanh((a - 0.7) / 0.3)
    return -y if x < 0 else y


class Voice:
    pass


class Proc:
    def __init__(self, sr):
        self.sr = sr
        self.zones = []
        self.pt = None
        self.vs = []
        self.q = []
        self.rr = {}
        self.last = 0
        self.has_last = False

    def send(self, now, m):
        if m["at"] <= now:
            self.handle(m)
        else:
            k = len(self.q)
            self.q.append(m)
            while k > 0 and self.q[k]["at"] < self.q[k - 1]["at"]:
                self.q[k], self.q[k - 1] = self.q[k - 1], self.q[k]
                k -= 1

    def handle(self, m):
        t = m["t"]
        if t == "on":
            key = math.floor(m["n"] + 0.5)
            v = clamp(int(math.floor(m["vel"] * 127 + 0.5)), 1, 127)
            seen = []
            for z in self.zones:
                if z["s"] is None or key < z["lo"] or key > z["hi"] or v < z["vlo"] or v > z["vhi"]:
                    continue
                if z["seq"] >= 2:
                    if z["sig"] not in seen:
                        seen.append(z["sig"])
                    if z["pos"] != self.rr.get(z["sig"], 0) % z["seq"] + 1:
                        continue
                self.start(z, m)
            for s in seen:
                self.rr[s] = self.rr.get(s, 0) + 1
            self.last = m["n"]
            self.has_last = True
        elif t == "off":
            for v in self.vs:
                if v.key == m["id"]:
                    self.release(v)
        elif t == "panic":
            self.q = []
            for v in self.vs:
                v.st = 4
                v.rK = K(0.006, self.sr)
        elif t == "patch":
            self.pt = m["pt"]
        elif t == "zones":
            self.zones = m["zones"]

    def release(self, v):
        if v.st >= 3:
            return
        v.st = v.fst = 3
        if v.byp:
            v.rK = K(0.03, self.sr)
        else:
            v.rK = K(self.pt["R"], self.sr)
            v.frK = K(self.pt["FR"], self.sr)

    def start(self, z, m):
        pt, sr = self.pt, self.sr
        live = [v for v in self.vs if not v.done and v.st < 3]
        if len(live) >= pt["Voices"]:
            live[0].st = 4
            live[0].rK = K(0.006, sr)
        v = Voice()
        v.z, v.key, v.pitch, v.vel, v.dir, v.byp = z, m["id"], m["n"], m["vel"], 1, pt["Byp"]
        v.stereo = len(z["s"]["ch"]) > 1
        v.rmul, v.velF = 1.0, 1.0
        b = m["n"] - z["root"] + z["tune"] / 100
        p, s = z["pan"], z["start"]
        ssr = z["s"]["sr"]
        frames = len(z["s"]["ch"][0])
        v.rate = 2 ** (b / 12) * (ssr / sr)
        v.pos = clamp(s, 0, frames - 2)
        v.gl0, v.glT = 0.0, 0.0
        if not pt["Byp"] and pt["Glide"] > 0 and self.has_last:
            v.gl0 = self.last - m["n"]
            v.glT = pt["Glide"] * sr
        v.vg = z["gain"]
        if v.stereo:
            v.gL, v.gR = min(1, 1 - p), min(1, 1 + p)
        else:
            a = math.pi * (p + 1) / 4
            v.gL, v.gR = math.sqrt(2) * math.cos(a), math.sqrt(2) * math.sin(a)
        v.st = v.fst = 0
        v.lv = v.flv = 0.0
        v.rK = v.frK = 0.0
        v.faInc, v.fdK, v.fsLv = 0.0, 1.0, 0.0
        if pt["Byp"]:
            v.aInc, v.dK, v.sLv = 1 / (0.002 * sr), 1.0, 1.0
        else:
            v.vg *= 1 - pt["VAmp"] + pt["VAmp"] * m["vel"] ** 2
            v.velF = 2 ** (4 * pt["VFilt"] * (m["vel"] - 1))
            v.aInc = 1 / (sr * max(0.001, pt["A"]))
            v.dK = K(pt["D"], sr)
            v.sLv = pt["S"]
            v.faInc = 1 / (sr * max(0.001, pt["FA"]))
            v.fdK = K(pt["FD"], sr)
            v.fsLv = pt["FS"]
        v.ic1, v.ic2 = [0.0, 0.0], [0.0, 0.0]
        v.fa1 = v.fa2 = v.fa3 = 0.0
        v.n = 0
        v.done = False
        self.vs.append(v)
        if len(self.vs) > 96:
            self.vs.pop(0)

    def read(self, v, x):
        ch = v.z["s"]["ch"]
        l = herm(ch[0], x)
        return l, (herm(ch[1], x) if v.stereo else l)

    def next(self, v):
        pt, sr, z = self.pt, self.sr, v.z
        if v.st == 0:
            v.lv += v.aInc
            if v.lv >= 1:
                v.lv, v.st = 1.0, 1
        elif v.st == 1:
            v.lv = v.sLv + (v.lv - v.sLv) * v.dK
        else:
            v.lv *= v.rK
            if v.lv < 0.0001:
                v.done = True
                return 0.0, 0.0
        if not v.byp:
            if v.fst == 0:
                v.flv += v.faInc
                if v.flv >= 1:
                    v.flv, v.fst = 1.0, 1
            elif v.fst == 1:
                v.flv = v.fsLv + (v.flv - v.fsLv) * v.fdK
            else:
                v.flv *= v.frK
        if v.n % 16 == 0:
            v.rmul = 1.0
            if v.n < v.glT:
                v.rmul = 2 ** ((1 - v.n / v.glT) * v.gl0 / 12)
            if not v.byp:
                fc = clamp(pt["Cut"] * v.velF * 2 ** (pt["FOct"] * v.flv), 20, 0.45 * sr)
                g = math.tan(math.pi * fc / sr)
                k = 2 - 1.94 * clamp(pt["Res"], 0, 1)
                v.fa1 = 1 / (1 + g * (g + k))
                v.fa2 = g * v.fa1
                v.fa3 = g * v.fa2
        xl, xr = self.read(v, v.pos)
        if z["loop"] == 1 and z["xf"] > 0 and v.pos > z["le"] - z["xf"]:
            bl, br = self.read(v, v.pos - (z["le"] - z["ls"]))
            w = (v.pos - (z["le"] - z["xf"])) / z["xf"]
            xl, xr = xl + w * (bl - xl), xr + w * (br - xr)
        if z["loop"] == 1:
            v.pos += v.rate * v.rmul
            while v.pos >= z["le"]:
                v.pos -= z["le"] - z["ls"]
        elif z["loop"] == 2:
            v.pos += v.dir * v.rate * v.rmul
            if v.dir > 0 and v.pos >= z["le"]:
                v.pos, v.dir = 2 * z["le"] - v.pos, -1
            elif v.dir < 0 and v.pos <= z["ls"]:
                v.pos, v.dir = 2 * z["ls"] - v.pos, 1
            v.pos = clamp(v.pos, z["ls"], z["le"])
        else:
            v.pos += v.rate * v.rmul
            if v.pos >= len(z["s"]["ch"][0]) - 2:
                v.done = True
        if not v.byp:
            out = []
            for c, x in enumerate((xl, xr)):
                v3 = x - v.ic2[c]
                v1 = v.fa1 * v.ic1[c] + v.fa2 * v3
                v2 = v.ic2[c] + v.fa2 * v.ic1[c] + v.fa3 * v3
                v.ic1[c] = 2 * v1 - v.ic1[c]
                v.ic2[c] = 2 * v2 - v.ic2[c]
                out.append(v2)
            xl, xr = out
        v.n += 1
        return xl * v.vg * v.lv * v.gL, xr * v.vg * v.lv * v.gR

    def quantum(self, time, n, L, R, at):
        for i in range(n):
            t = time + i / self.sr
            while self.q and t >= self.q[0]["at"]:
                self.handle(self.q.pop(0))
            sl = sr_ = 0.0
            for v in self.vs:
                if v.done:
                    continue
                a, b = self.next(v)
                sl += a
                sr_ += b
            L[at + i] = soft(0.35 * sl)
            R[at + i] = soft(0.35 * sr_)
        self.vs = [v for v in self.vs if not v.done]


def main():
    case = json.load(open(sys.argv[1]))
    got = np.fromfile(sys.argv[2], dtype="<f8")
    sr = case["sr"]
    smps = {}
    for s in case["samples"]:
        smps[s["id"]] = {"ch": [np.array(c, dtype=np.float32) for c in s["ch"]], "sr": s["sr"]}
    p = Proc(sr)
    frames = case["frames"]
    L = np.zeros(frames)
    R = np.zeros(frames)
    # Every message reaches the processor at the start of the quantum after it was sent.
    sends = case["sends"]  # [quantum index, message]
    for qi in range(frames // 128):
        now = qi * 128 / sr
        for s in sends:
            if s["q"] != qi:
                continue
            m = dict(s["m"])
            if m["t"] == "zones":
                m["zones"] = [runtime(z, smps.get(z["Smp"])) for z in m["zones"]]
            if m["t"] == "patch":
                m["pt"] = eff(m["g"], m["byp"])
            p.send(now, m)
        p.quantum(now, 128, L, R, qi * 128)
    want = np.concatenate([L, R])
    if len(got) != len(want):
        print("length", len(got), "want", len(want))
        return 1
    err = np.max(np.abs(got - want))
    peak = np.max(np.abs(want))
    print("max error %.3g, peak %.3g (%s)" % (err, peak, case.get("name", "")))
    if not (peak > case.get("minPeak", 0)):
        print("the render is silent")
        return 1
    return 0 if err <= 1e-5 else 1


if __name__ == "__main__":
    sys.exit(main())
