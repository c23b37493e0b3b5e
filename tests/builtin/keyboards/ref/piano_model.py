"""The modelled piano's processor for one struck key, modelled from its description: the course
tables (from piano_laws_model), the hammer pulse and kick, the key-bed knock and damper noises
with their xorshift source, the coupled phasor strings of the struck course, the free strings
(keys without dampers) fed by the bridge, the board's 36 resonators, the 8-line delay network and
the direct filters.

Usage: piano_model.py SCRIPT.json OUT.f64

The script holds the record, the sample rate, the key, its velocity, the quantum at which it is
released and the number of quanta. The model writes the left channel then the right as float64.
"""
import json
import math
import sys

import numpy as np
from scipy.signal import lfilter, lfiltic

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import piano_laws_model as laws  # noqa: E402

N = 128
PI = math.pi


class Noise:
    def __init__(self):
        self.x = 0x2545F491

    def __call__(self):
        x = self.x
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.x = x & 0xFFFFFFFF
        return self.x / 4294967296.0


class Course:
    def __init__(self, t, idx):
        self.t = t
        self.c = idx
        self.n = idx + 21
        self.wr = np.zeros((3, 80))
        self.wi = np.zeros((3, 80))
        self.xr = np.zeros(10)
        self.xi = np.zeros(10)
        self.xw = np.zeros(10)
        self.wk = np.zeros(80)
        self.kLim = 0
        self.kHold = 4
        self.xOn = False
        self.held = False
        self.struck = False
        self.awake = False
        self.contact = 1.0
        self.energy = 0.0
        self.hammer = None  # [values, position]
        self.own = np.zeros(N, dtype=np.float32)


def f32(x):
    return np.asarray(x, dtype=np.float32)


class Piano:
    def __init__(self, P, sr):
        self.P = P
        self.sr = sr
        o1, o2 = laws.offsets(P["Seed"])
        self.cs = []
        for i in range(88):
            t = laws.table(P, i + 21, i, o1, o2, sr, 0.0)
            t["cw"] = np.array(t["cw"]).reshape(3, 80)
            t["sw"] = np.array(t["sw"]).reshape(3, 80)
            t["ek"] = np.array(t["ek"]).reshape(3, 80)
            for k in ("phi", "freq", "sig", "Rk", "beK", "xc", "xs", "xsig", "xf", "cj", "cents"):
                t[k] = np.array(t[k], dtype=float)
            self.cs.append(Course(t, i))
        self.bd = laws.boardTab(P, sr)
        self.noise = Noise()
        self.ev = []
        self.kicks = []
        self.bPrev = np.zeros(N, dtype=np.float32)
        self.ped = 0.0
        self.osc = 0
        b = self.bd
        self.bb = [np.array([b["bb0"][m], 0.0, -b["bb0"][m]]) for m in range(36)]
        self.ba = [np.array([1.0, b["ba1"][m], b["ba2"][m]]) for m in range(36)]
        self.by = np.zeros((36, 2))  # y1, y2
        self.bx = [0.0, 0.0]         # in one and two samples back
        self.fd = [np.zeros(1024, dtype=np.float32) for _ in range(8)]
        self.fdI = [0] * 8
        self.fdZ = [0.0] * 8
        self.fdH = self.fdHx = 0.0
        self.hl = self.hr = self.hxl = self.hxr = self.ll = self.lr = 0.0

    # ---- noises ----
    def addEv(self, typ, dest, f, q, amp, decay):
        if not amp >= 1e-6:
            return
        sr = self.sr
        f = min(f, 0.45 * sr)
        e = dict(typ=typ, dest=dest, amp=amp, dec=math.exp(-1 / (sr * decay)), y1=0.0, y2=0.0,
                 c=math.cos(2 * PI * f / sr), s=math.sin(2 * PI * f / sr), re=0.0, im=1.0)
        if typ == 1:
            r = math.exp(-PI * (f / q) / sr)
            e["a1"] = -2 * r * math.cos(2 * PI * f / sr)
            e["a2"] = r * r
            e["amp"] = 2 * amp * (1 - r)
        if len(self.ev) > 23:
            self.ev.pop(0)
        self.ev.append(e)

    # ---- strike ----
    def strike(self, c, vel):
        P = self.P
        sr = self.sr
        k = c.n
        v = min(max(vel, 0.02), 1.0)
        fc, p = laws.lawHammer(k, v, P["Hard"])
        tau = 1 / (2 * PI * fc)
        n = min(4096, math.ceil(sr * (14 + p) * tau))
        t = (np.arange(n) + 0.5) / sr
        F = t ** p * np.exp(-t / tau)
        Ff = F.astype(np.float32)
        s = float(F.sum())
        peak = float(F.max())
        Fn = (Ff.astype(float) * (1 / s)).astype(np.float32)
        e = (1 + p) / 2
        gain = laws.lawGain(k) * (0.03 + 0.97 * v ** 1.8)
        b = 2 ** (1.5 * (0.45 - P["Hard"])) * gain
        T = c.t
        K = T["K"]
        a = np.zeros(80)
        c.wk[:] = 0
        c.wk[:K] = T["phi"][:K] * b
        a[:K] = T["phi"][:K] * b * (1 + (2 * PI * T["freq"][:K] * tau) ** 2) ** (-e)
        alive = np.nonzero(np.abs(a[:K]) > 3e-6)[0]
        top = int(alive[-1]) + 1 if alive.size else 0
        c.kHold = max(4, top)
        c.kLim = max(c.kLim, c.kHold)
        pg = 0.8 * min(1.0, (76 - k) / 40) * v if k < 76 else 0.0
        lg = (52 - k) * 0.07 * v * v * b / 31 if k <= 51 else 0.0
        pairs = [(1, 1), (1, 2), (2, 2), (2, 3), (3, 3), (1, 3), (3, 4), (4, 4)]
        for m in range(10):
            xf = T["xf"][m]
            if xf == 0:
                c.xw[m] = 0.0
                continue
            if m < 8:
                g = pg * a[pairs[m][0] - 1] * a[pairs[m][1] - 1] / max(b, 1e-4)
            else:
                g = lg if m == 8 else lg / 2
            c.xw[m] = g / max((1 + (2 * PI * xf * tau) ** 2) ** (-e), 0.03)
            if abs(g) > 1e-6:
                c.xOn = True
        c.hammer = [Fn, 0]
        c.struck = True
        kg = (P["Noise"] + 0.6) * (0.05 + 0.12 * (k - 21) / 87) * v ** 1.2 * 2 * b * s / peak
        if len(self.kicks) > 15:
            self.kicks.pop(0)
        self.kicks.append([Fn, 0, kg])
        nv = P["Noise"] * v * v
        self.addEv(1, 0, 1500 + 4000 * P["Hard"], 1.2, 0.012 * nv * (4 if P["Hard"] > 0.85 else 1),
                   0.002 + 0.003 * (1 - P["Hard"]))
        self.addEv(1, 1, 140 + 60 * P["Board"], 1.4, 0.05 * nv, 0.018)
        kf, kq, kd, kgain = laws.lawKnock(k)
        L = kgain * v ** 2.2 * (0.5 + 1.9 * P["Noise"])
        self.addEv(1, 1, kf, kq, L, kd)
        self.addEv(1, 1, 2.6 * kf, 1.6, 0.5 * L, 0.25 * kd)

    # ---- one course over a block ----
    def runCourse(self, c, x):
        sr = self.sr
        T = c.t
        h0 = c.hammer is not None
        F = np.zeros(N)
        if h0:
            vals, pos = c.hammer
            take = vals[pos:pos + N].astype(float)
            F[:len(take)] = take
            c.hammer[1] = pos + N
            if c.hammer[1] >= len(vals):
                c.hammer = None
        idle = not h0 and not c.struck
        ns = 1 if idle else T["M"]
        free = c.contact < 0.97 or T["D0"] == 0
        drive = (self.bPrev.astype(float) - c.own.astype(float)) if free else np.zeros(N)
        if idle:
            npart = min(T["K"], 4)
        else:
            npart = c.kLim
            if free:
                npart = max(npart, 4)
            npart = min(npart, T["K"])
        cur = np.zeros(N)
        db = c.contact * c.contact * T["D0"]
        i = np.arange(npart)
        g = T["sig"][:npart]
        Rk = T["Rk"][:npart]
        hw = 1 + 0.25 * (i + 1)
        l = c.wk[:npart] if h0 else np.zeros(npart)
        m = np.where((i < 4) & free, 2 * x * (g + Rk) / sr, 0.0)
        cj = T["cj"]
        energy = 0.0
        top = 0
        if npart > 0:
            if ns == 1:
                e = np.exp(-(db * hw + g + Rk) / sr)
                cw = T["cw"][0, :npart]
                sw = T["sw"][0, :npart]
                md = m * (cj[0] + cj[1] + cj[2])
                re = c.wr[0, :npart].copy()
                im = c.wi[0, :npart].copy()
                for s in range(N):
                    cur[s] += re.sum()
                    re, im = e * (cw * re - sw * im) + md * drive[s], e * (sw * re + cw * im)
                c.wr[0, :npart] = re
                c.wi[0, :npart] = im
                pe = re * re + im * im
            else:
                e = np.exp(-(db * hw + g) / sr)
                A = T["beK"][:npart]
                w = np.ones(3) if ns == 3 else np.array([cj[0], cj[1], 0.0])
                w = w[:ns, None]
                cw = T["cw"][:ns, :npart]
                sw = T["sw"][:ns, :npart]
                lk = l[None, :] * T["ek"][:ns, :npart]
                re = c.wr[:ns, :npart].copy()
                im = c.wi[:ns, :npart].copy()
                for s in range(N):
                    Sr = (w * re).sum(axis=0)
                    Si = (w * im).sum(axis=0)
                    cur[s] += Sr.sum()
                    nr = e * (cw * re - sw * im) - w * A * Sr + w * m * drive[s]
                    ni = e * (sw * re + cw * im) - w * A * Si - lk * F[s]
                    re, im = nr, ni
                c.wr[:ns, :npart] = re
                c.wi[:ns, :npart] = im
                pe = (re * re + im * im).sum(axis=0)
            alive = np.nonzero(pe > 1e-11)[0]
            top = int(alive[-1]) + 1 if alive.size else 0
            energy = float(pe.sum())
        if c.xOn and not idle:
            xe = 0.0
            for mm in range(10):
                if T["xf"][mm] == 0:
                    continue
                e = math.exp(-(3 * db + T["xsig"][mm]) / sr)
                cc, ss = T["xc"][mm], T["xs"][mm]
                wgt = c.xw[mm] if h0 else 0.0
                re, im = c.xr[mm], c.xi[mm]
                for s in range(N):
                    cur[s] += re
                    re, im = e * (cc * re - ss * im), e * (ss * re + cc * im) - wgt * F[s]
                c.xr[mm], c.xi[mm] = re, im
                xe += re * re + im * im
            if xe < 1e-12 and c.hammer is None:
                c.xOn = False
                c.xr[:] = 0
                c.xi[:] = 0
            energy += xe
        if not idle:
            if c.hammer is not None:
                top = max(top, c.kHold)
            if c.kLim > top:
                c.wr[:, top:c.kLim] = 0
                c.wi[:, top:c.kLim] = 0
            c.kLim = top
            if c.hammer is None and c.struck and energy < 1e-9:
                c.struck = False
                c.wr[:, 4:] = 0
                c.wi[:, 4:] = 0
                c.wr[1:, :4] = 0
                c.wi[1:, :4] = 0
                c.xOn = False
                c.xr[:] = 0
                c.xi[:] = 0
        c.energy = energy
        if energy < 1e-14 and c.hammer is None:
            if energy > 0:
                c.wr[:] = 0
                c.wi[:] = 0
            c.energy = 0.0
            c.kLim = 0
        return cur.astype(np.float32)

    def block(self):
        P = self.P
        sr = self.sr
        bCur = np.zeros(N, dtype=np.float32)
        dL = np.zeros(N, dtype=np.float32)
        dR = np.zeros(N, dtype=np.float32)
        nzB = np.zeros(N, dtype=np.float32)
        nzD = np.zeros(N, dtype=np.float32)
        kick = np.zeros(N, dtype=np.float32)
        for e in reversed(self.ev):
            dst = nzB if e["dest"] == 1 else nzD
            for s in range(N):
                if e["typ"] == 1:
                    y = e["amp"] * (2 * self.noise() - 1) - e["a1"] * e["y1"] - e["a2"] * e["y2"]
                    dst[s] = np.float32(dst[s] + np.float32(y))
                    e["amp"] *= e["dec"]
                    e["y2"] = e["y1"]
                    e["y1"] = y
                else:
                    re = e["c"] * e["re"] - e["s"] * e["im"]
                    im = e["s"] * e["re"] + e["c"] * e["im"]
                    e["re"], e["im"] = re, im
                    dst[s] = np.float32(dst[s] + np.float32(e["amp"] * im))
                    e["amp"] *= e["dec"]
        self.ev = [e for e in self.ev if e["amp"] >= 1e-6]
        for kk in reversed(self.kicks):
            vals, pos, g = kk
            take = vals[pos:pos + N].astype(float)
            kick[:len(take)] = (kick[:len(take)] + (take * g).astype(np.float32)).astype(np.float32)
            kk[1] = pos + len(take)
        self.kicks = [kk for kk in self.kicks if kk[1] < len(kk[0])]
        drive = float(np.abs(self.bPrev.astype(float)).sum())
        count = 0
        for c in self.cs:
            tg = 0.0 if c.held else 1 - self.ped
            old = c.contact
            c.contact += (tg - c.contact) * (0.35 if tg > c.contact else 0.5)
            if abs(tg - c.contact) < 0.002:
                c.contact = tg
            if old < 0.5 and c.contact >= 0.5 and c.energy > 1e-6 and c.t["D0"] > 0:
                self.addEv(1, 1, min(4000, 2.5 * c.t["f0"]), 3,
                           (0.3 + P["Noise"]) * min(0.03, 0.06 * math.sqrt(c.energy)), 0.04)
            free = c.contact < 0.97 or c.t["D0"] == 0
            if c.energy > 1e-12 or c.hammer is not None or (free and drive / N > 1e-6):
                c.awake = True
                cur = self.runCourse(c, 0.1 * P["Res"])
                count += c.t["M"] * c.kLim + (10 if c.xOn else 0) if c.struck else 4
                bCur = (bCur + cur).astype(np.float32)
                dL = (dL + (c.t["gl"] * cur.astype(float)).astype(np.float32)).astype(np.float32)
                dR = (dR + (c.t["gr"] * cur.astype(float)).astype(np.float32)).astype(np.float32)
                c.own = cur
            elif c.awake:
                c.own = np.zeros(N, dtype=np.float32)
                c.awake = False
        self.osc = count
        x = (bCur.astype(float) + nzB.astype(float))
        bCur = x.astype(np.float32)
        inp = x + kick.astype(float)
        bl = np.zeros(N)
        br = np.zeros(N)
        b = self.bd
        for mI in range(36):
            zi = lfiltic(self.bb[mI], self.ba[mI], [self.by[mI, 0], self.by[mI, 1]], [self.bx[0], self.bx[1]])
            y, _ = lfilter(self.bb[mI], self.ba[mI], inp, zi=zi)
            self.by[mI, 0], self.by[mI, 1] = y[-1], y[-2]
            bl += b["bgL"][mI] * y
            br += b["bgR"][mI] * y
        self.bx = [inp[-1], inp[-2]]
        L = np.empty(N)
        R = np.empty(N)
        fdL, fdG, fdP, fdHa = b["fdL"], b["fdG"], b["fdP"], b["fdHa"]
        for s in range(N):
            xin = inp[s]
            self.fdH = fdHa * (self.fdH + xin - self.fdHx)
            self.fdHx = xin
            o = []
            for l in range(8):
                ol = fdP[l] * self.fdZ[l] + (1 - fdP[l]) * fdG[l] * float(self.fd[l][self.fdI[l]])
                self.fdZ[l] = ol
                o.append(ol)
            so = sum(o)
            nl = nr = 0.0
            for l in range(8):
                self.fd[l][self.fdI[l]] = np.float32((self.fdH if l % 2 == 0 else -self.fdH) + o[l] - 0.25 * so)
                self.fdI[l] += 1
                if self.fdI[l] >= fdL[l]:
                    self.fdI[l] = 0
                if l % 2 == 0:
                    nl += o[l]
                else:
                    nr += o[l]
            a = float(dL[s]) + float(nzB[s])
            self.hl = b["hpA"] * (self.hl + a - self.hxl)
            self.hxl = a
            self.ll += b["lpA"] * (self.hl - self.ll)
            ar = float(dR[s]) + float(nzB[s])
            self.hr = b["hpA"] * (self.hr + ar - self.hxr)
            self.hxr = ar
            self.lr += b["lpA"] * (self.hr - self.lr)
            L[s] = 0.11 * (0.9 * (bl[s] + 0.7 * nl) + 0.5 * self.ll + float(nzD[s]))
            R[s] = 0.11 * (0.9 * (br[s] + 0.7 * nr) + 0.5 * self.lr + float(nzD[s]))
        self.bPrev = bCur
        return L.astype(np.float32), R.astype(np.float32)


def main():
    sc = json.load(open(sys.argv[1]))
    P = sc["P"]
    pn = Piano(P, sc["sr"])
    key = pn.cs[sc["key"] - 21]
    outL, outR = [], []
    for q in range(sc["quanta"]):
        if q == 0:
            key.held = True
            pn.strike(key, sc["vel"])
        if q == sc["release"]:
            key.held = False
        L, R = pn.block()
        outL.append(L)
        outR.append(R)
    np.concatenate([np.concatenate(outL), np.concatenate(outR)]).astype("<f8").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
