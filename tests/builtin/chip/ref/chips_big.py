"""The SID, FM and S-DSP models for the replay of chips.py (the models that compute samples
rather than emit edges)."""
import math

import numpy as np
from chips import Base, SN
from common import Blip
from tuning import tune, DSP_RATES

# ---------------------------------------------------------------- SID

RATE_PER = [9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907, 11720, 19532, 31251]

C6581 = [(0, 220), (128, 230), (256, 250), (384, 300), (512, 420), (640, 780), (768, 1600), (832, 2300),
         (896, 3200), (960, 4300), (992, 5000), (1008, 5400), (1016, 5700), (1023, 6000), (1024, 4600),
         (1032, 4800), (1056, 5300), (1088, 6000), (1120, 6600), (1152, 7200), (1280, 9500), (1408, 12000),
         (1536, 14500), (1664, 16000), (1792, 17100), (1920, 17700), (2047, 18000)]
C8580 = [(0, 0), (128, 800), (256, 1600), (384, 2500), (512, 3300), (640, 4100), (768, 4800), (896, 5600),
         (1024, 6500), (1152, 7500), (1280, 8400), (1408, 9200), (1536, 9800), (1664, 10500), (1792, 11000),
         (1920, 11700), (2047, 12500)]


def sid_f0(model, x):
    c = C6581 if model == 6581 else C8580
    for i in range(1, len(c)):
        if c[i][0] >= x:
            if c[i][0] == c[i - 1][0]:
                return c[i][1]
            t = (x - c[i - 1][0]) / (c[i][0] - c[i - 1][0])
            return c[i - 1][1] + t * (c[i][1] - c[i - 1][1])
    return c[-1][1]


def exp_period(e):
    if 1 <= e <= 6:
        return 30
    if 7 <= e <= 14:
        return 16
    if 15 <= e <= 26:
        return 8
    if 27 <= e <= 54:
        return 4
    if 55 <= e <= 93:
        return 2
    return 1


def sid_wave(ctl, acc, pw, src, lfsr, m6):
    if ctl < 16:
        return 0
    t = 4095
    n = 0
    if ctl & 0x10:
        n += 1
        x = acc
        if ((acc >> 23) & 1) ^ ((ctl >> 2) & 1 & (src >> 23) & 1):
            x = ~x
        t = (x >> 11) & 0xFFF
    if ctl & 0x20:
        n += 1
        t = (acc >> 12) & t
    if ctl & 0x40:
        n += 1
        t = t & 0xFFF if (ctl & 8) or (acc >> 12) >= pw else 0
    if ctl & 0x80:
        n += 1
        bits = [22, 20, 16, 13, 11, 7, 4, 2]
        nz = 0
        for i, b in enumerate(bits):
            nz |= ((lfsr >> b) & 1) << (11 - i)
        t &= nz
    if m6 and n >= 2:
        t = t & ((t >> 1) | (t << 1))
    return t & 0xFFF


class SidV:
    def __init__(self):
        self.acc = self.freq = self.pw = self.ctl = 0
        self.lfsr = 0x7FFFF8
        self.msbr = False
        self.env, self.st, self.rc, self.ec, self.ep = 0, 2, 0, 0, 1
        self.hz = True
        self.a = self.d = self.s = self.r = 0


def sid_env(v, n):
    if v.hz:
        return
    p = RATE_PER[[v.a, v.d, v.r][v.st]]
    c = v.rc + n
    reached = False
    if v.rc < p <= c:
        reached, v.rc = True, c - p
    elif c < 0x8000:
        v.rc = c
    elif c - 0x8000 >= p:
        reached, v.rc = True, c - p - 0x8000
    else:
        v.rc = c - 0x8000
    if not reached:
        return
    if v.st == 0:
        v.ec = 0
        was = v.env
        v.env = (v.env + 1) & 0xFF
        if was == 254:
            v.st = 1
    else:
        v.ec += 1
        if v.ec >= v.ep:
            v.ec = 0
            if not (v.st == 1 and v.env == v.s * 17):
                v.env = (v.env - 1) & 0xFF
            if v.env == 0:
                v.hz = True
    v.ep = exp_period(v.env)


def fir_lp(n, fc):
    i = np.arange(n)
    e = i - (n - 1) / 2
    with np.errstate(invalid="ignore", divide="ignore"):
        s = np.where(np.abs(e) > 1e-9, np.sin(2 * np.pi * fc * e) / (np.pi * e), 2 * fc)
    w = 0.42 - 0.5 * np.cos(2 * np.pi * i / (n - 1)) + 0.08 * np.cos(4 * np.pi * i / (n - 1))
    h = s * w
    return h / h.sum()


class SID:
    def __init__(self, model, sr):
        self.sr, self.clock, self.osr = sr, 1022727.0, 4 * sr
        self.model, self.m6 = model, model == 6581
        self.dcyc, self.cyc = self.clock / self.osr, 0.0
        self.cur = self.t0 = 0.0
        self.ob = []
        self.sh = {}
        self.v = [SidV() for _ in range(3)]
        self.fc = self.res = self.filt = self.mode = self.vol = 0
        self.ic1 = self.ic2 = 0.0
        self.zero = 896 if self.m6 else 2048
        self.vdc = 522240 if self.m6 else 0
        self.mdc = -0.11 if self.m6 else 0.0
        self.h = fir_lp(96, min(20000, 0.45 * sr) / self.osr)
        self.ring = np.zeros(192)
        self.rp = 0
        self.Ad, self.Sr = 0, 240
        self.key = "6581" if self.m6 else "8580"
        self.wave_dirty = True
        self.wave = [8] * 32
        self.coef()

    def coef(self):
        f = max(30, sid_f0(self.model, self.fc))
        f = min(f, 0.45 * self.osr)
        g = math.tan(math.pi * f / self.osr)
        self.k = 1 / (0.707 + self.res * (0.8 if self.m6 else 1.0) / 15)
        self.a1 = 1 / (1 + g * (g + self.k))
        self.a2 = g * self.a1
        self.a3 = g * self.a2

    def step(self):
        c = self.dcyc + self.cyc
        b = int(c)
        self.cyc = c - b
        for v in self.v:
            if v.ctl & 8:
                v.acc, v.msbr = 0, False
                continue
            n = v.acc + b * v.freq
            v.msbr = bool((n >> 23) & 1) and not (v.acc >> 23) & 1
            old = v.acc
            v.acc = n & 0xFFFFFF
            if not (old >> 19) & 1 and (n >> 19) & 1:
                l = v.lfsr
                v.lfsr = ((l << 1) & 0x7FFFFF) | (((l >> 17) ^ (l >> 22)) & 1)
        for n in range(3):
            v, s = self.v[n], self.v[(n + 2) % 3]
            if v.ctl & 2 and s.msbr and s.freq:
                v.acc = (((s.acc & 0x7FFFFF) // s.freq) * v.freq) & 0xFFFFFF
        i = direct = 0.0
        for n in range(3):
            v = self.v[n]
            sid_env(v, b)
            w = sid_wave(v.ctl, v.acc, v.pw, self.v[(n + 2) % 3].acc, v.lfsr, self.m6)
            x = (self.vdc + (w - self.zero) * v.env) / 522240
            if self.filt & (1 << n):
                i += x
            elif not (n == 2 and self.mode & 0x80):
                direct += x
        if self.m6:
            i = i / (1 + 0.12 * abs(i))
        v3 = i - self.ic2
        v1 = self.a1 * self.ic1 + self.a2 * v3
        v2 = self.ic2 + self.a2 * self.ic1 + self.a3 * v3
        self.ic1 = 2 * v1 - self.ic1
        self.ic2 = 2 * v2 - self.ic2
        if self.m6:
            self.ic1 = self.ic1 / (1 + 0.06 * abs(self.ic1))
        fo = 0.0
        if self.mode & 0x10:
            fo += v2
        if self.mode & 0x20:
            fo += v1
        if self.mode & 0x40:
            fo += i - self.k * v1 - v2
        return self.vol * (self.mdc + direct + fo) / 45

    def begin(self):
        self.t0 = self.cur
        self.ob = []

    def run(self, t):
        t = max(t, self.cur)
        n = min(int(math.floor((t - self.t0) / self.dcyc + 1e-6)), 16392)
        while len(self.ob) < n:
            self.ob.append(self.step())
        self.cur = t

    def read(self, n):
        while len(self.ob) < 4 * n:
            self.ob.append(self.step())
        out = np.zeros(n)
        for i in range(n):
            for j in range(4):
                self.rp = (self.rp + 1) % 96
                self.ring[self.rp] = self.ring[self.rp + 96] = self.ob[4 * i + j]
            out[i] = np.dot(self.h, self.ring[self.rp + 1:self.rp + 97])
        return out, out.copy()

    def write(self, a, val):
        o = a - 0xD400
        if not 0 <= o <= 24:
            return
        if o < 21:
            x = self.v[o // 7]
            r = o % 7
            if r == 0:
                x.freq = (x.freq & 0xFF00) | val
            elif r == 1:
                x.freq = val << 8 | (x.freq & 0xFF)
            elif r == 2:
                x.pw = (x.pw & 0xF00) | val
            elif r == 3:
                x.pw = (val & 15) << 8 | (x.pw & 0xFF)
            elif r == 4:
                was, now = x.ctl & 1, val & 1
                x.ctl = val
                if not was and now:
                    x.st, x.hz = 0, False
                if was and not now:
                    x.st = 2
            elif r == 5:
                x.a, x.d = val >> 4, val & 15
            else:
                x.s, x.r = val >> 4, val & 15
        elif o == 21:
            self.fc = (self.fc & 0x7F8) | (val & 7)
            self.coef()
        elif o == 22:
            self.fc = val << 3 | (self.fc & 7)
            self.coef()
        elif o == 23:
            self.res, self.filt = val >> 4, val & 15
            self.coef()
        else:
            self.mode, self.vol = val & 0xF0, val & 15

    def wc(self, a, v):
        if self.sh.get(a) == v:
            return
        self.sh[a] = v
        self.write(a, v)

    def wf(self, a, v):
        self.sh[a] = v
        self.write(a, v)

    def glob(self, tone, kind):
        c = math.floor(2047 * min(1, max(0, tone)) + 0.5)
        r = kind in ("ring", "sync")
        self.wc(0xD415, c & 7)
        self.wc(0xD416, c >> 3)
        self.wc(0xD417, 0 if tone >= 0.99 else (161 if r else 167))
        self.wc(0xD418, (128 if r else 0) | (31 if tone < 0.99 else 15))

    def drive(self, ch, kind, m, pit, l2, vol, gate, trig):
        P = tune(self.key, kind, pit, 0, False, m)[0]
        i = l2 & 3
        bits = {"saw": [0x20, 0x30, 0x60, 0x70][i], "tri": [0x10, 0x50, 0x30, 0x70][i],
                "noise": [0x80, 0x40, 0x20, 0x10][i], "pulse": 0x40, "ring": 0x14}.get(kind, 0x22)
        f = P
        base = 0xD400 + 7 * ch
        if kind in ("ring", "sync"):
            mm = min(65535, max(0, math.floor(P * (1 + 0.25 * l2) + 0.5)))
            if kind == "ring":
                self.wc(0xD40E, mm & 255), self.wc(0xD40F, mm >> 8), self.wc(0xD412, 0x10)
            else:
                self.wc(0xD40E, P & 255), self.wc(0xD40F, P >> 8), self.wc(0xD412, 0x20)
                f = mm
        self.wc(base, f & 255)
        self.wc(base + 1, f >> 8)
        pw = l2 * 256 + 128 if kind == "pulse" else 2048
        self.wc(base + 2, pw & 255)
        self.wc(base + 3, pw >> 8)
        if trig:
            self.wf(base + 5, self.Ad)
            self.wf(base + 6, self.Sr)
            self.wf(base + 4, bits)
        self.wc(base + 4, bits | (1 if gate else 0))

    def mute(self, ch):
        a = 0xD404 + 7 * ch
        self.wc(a, self.sh.get(a, 0) & ~1)


def fit_adsr(vol, ln, loop, rate):
    attack = [2, 8, 16, 24, 38, 56, 68, 80, 100, 250, 500, 800, 1000, 3000, 5000, 8000]
    decay = [6, 24, 48, 72, 114, 168, 204, 240, 300, 750, 1500, 2400, 3000, 9000, 15000, 24000]

    def nearest(tab, ms):
        e = [abs(math.log(t / max(1, ms))) for t in tab]
        return e.index(min(e))

    n = max(ln, 1)
    first = vol[:min(n, 12)]
    b = max(first)
    a = first.index(b)
    c = vol[min(loop, n - 1)]
    S = min(15, max(0, math.floor(0.5 + 15 * c / max(b, 1))))
    A = 0 if a == 0 else nearest(attack, a * 1000 / rate)
    i = next((j for j in range(a, n - 1) if vol[j] <= c), n - 1)
    D = 0 if i == a else nearest(decay, (1.2 + 3 * S / 15) * (i - a) * 1000 / rate)
    R = 4 if S != 0 and D < 4 else D
    return A * 16 + D, S * 16 + R


# ---------------------------------------------------------------- FM

LOG_SIN = [math.floor(-256 * math.log2(math.sin(math.pi * (i + 0.5) / 512)) + 0.5) for i in range(256)]
EXP_TAB = [2 ** (-i / 256) for i in range(256)]
INC_LO = [[0, 1, 0, 1, 0, 1, 0, 1], [0, 1, 0, 1, 1, 1, 0, 1], [0, 1, 1, 1, 0, 1, 1, 1], [0, 1, 1, 1, 1, 1, 1, 1]]
INC_HI = [[1, 1, 1, 1, 1, 1, 1, 1], [1, 1, 1, 2, 1, 1, 1, 2], [1, 2, 1, 2, 1, 2, 1, 2], [1, 2, 2, 2, 1, 2, 2, 2]]
PMS = [0, 3.4, 6.7, 10, 14, 20, 40, 80]
PRESETS = {
    "fm bass": (4, 6, [(1, 24, 31, 14, 4, 6, 9, 1), (1, 0, 31, 8, 3, 3, 9, 1), (3, 38, 31, 16, 6, 7, 9, 1), (1, 8, 31, 6, 2, 2, 9, 1)]),
    "fm brass": (3, 5, [(1, 28, 20, 4, 2, 2, 7, 1), (1, 30, 18, 5, 2, 3, 7, 1), (2, 36, 22, 6, 3, 4, 7, 1), (1, 0, 19, 3, 1, 1, 7, 1)]),
    "fm piano": (4, 3, [(14, 40, 31, 18, 8, 15, 10, 1), (1, 4, 31, 7, 4, 4, 8, 1), (1, 30, 31, 10, 4, 6, 8, 1), (1, 6, 31, 6, 3, 3, 8, 1)]),
    "fm bell": (4, 0, [(7, 30, 31, 8, 5, 4, 6, 1), (2, 4, 31, 6, 4, 3, 6, 1), (5, 34, 31, 9, 5, 5, 6, 1), (1, 8, 31, 5, 3, 2, 6, 1)]),
}
CARRIERS = {0: [3], 1: [3], 2: [3], 3: [3], 4: [1, 3], 5: [1, 2, 3], 6: [1, 2, 3], 7: [0, 1, 2, 3]}


class Op:
    def __init__(self):
        self.ph, self.env, self.st, self.mul = 0, 1023, 4, 1.0
        self.tl, self.ar, self.d1r, self.d2r, self.sl, self.rr, self.ks = 127, 31, 0, 0, 0, 15, 1


class FmCh:
    def __init__(self):
        self.alg = self.fb = self.fn = self.b = self.kc = 0
        self.o1 = self.o2 = 0
        self.kid = None
        self.op = [Op() for _ in range(4)]


def rate_of(o, kc):
    R = [o.ar, o.d1r, o.d2r][o.st] if o.st < 3 else None
    if R is not None:
        r = 0 if R == 0 else 2 * R + (kc >> (3 - o.ks))
    else:
        r = 4 * o.rr + 2 + (kc >> (3 - o.ks))
    return 63 if r > 62 else r


class GEN(Base):
    def __init__(self, sr):
        super().__init__(sr, 53267.041666666664, False)
        self.sn = SN(sr)
        self.snK = 223721.5625 / 53267.041666666664
        self.ch = [FmCh() for _ in range(6)]
        self.next = 1.0
        self.egn = self.egd = self.pms = 0
        self.lfo, self.lf = 0.0, 1.0

    def op_out(self, o, c, mod):
        m = 0.5 if o.mul == 0 else o.mul
        inc = self.lf * c.fn * 2 ** c.b * 0.5
        o.ph = (o.ph + math.floor(m * inc)) & 0xFFFFF
        p = (o.ph >> 10) + (mod & 0xFFFF)
        a = LOG_SIN[255 - (p & 0xFF)] if p & 0x100 else LOG_SIN[p & 0xFF]
        a += o.tl * 32 + o.env * 4
        if a >= 3584:
            return 0
        out = math.floor(EXP_TAB[a & 0xFF] * 8191 / 2 ** (a >> 8))
        return -out if p & 0x200 else out

    def eg(self, o, kc):
        if o.st == 4:
            return
        r = rate_of(o, kc)
        if r <= 1:
            c = 0
        elif r <= 47:
            s = 11 - r // 4
            c = INC_LO[r & 3][(self.egn >> s) & 7] if self.egn % (1 << s) == 0 else 0
        elif r <= 59:
            c = INC_HI[r & 3][self.egn & 7] << (r // 4 - 12)
        else:
            c = 8
        if o.st == 0:
            if r > 61:
                o.env = 0
            elif c > 0:
                o.env += ((-o.env - 1) * c) >> 4
            if o.env < 1:
                o.env, o.st = 0, 1
        else:
            o.env += c
            if o.st == 1 and o.env >= o.sl:
                o.st = 2
            if o.env > 1022:
                o.env = 1023
                if o.st == 3:
                    o.st = 4

    def sample(self):
        self.egd += 1
        if self.egd >= 3:
            self.egd = 0
            self.egn = (self.egn + 1) & 0xFFF
            for c in self.ch:
                for o in c.op:
                    self.eg(o, c.kc)
        if int(self.next) % 32 == 0:
            self.lfo += 0.020986792111508452
            self.lf = 2 ** (PMS[self.pms] * math.sin(self.lfo) / 1200)
        s = 0.0
        for c in self.ch:
            if all(o.st == 4 for o in c.op):
                continue
            fbm = (c.o1 + c.o2) >> (10 - c.fb) if c.fb > 0 else 0
            o1 = self.op_out(c.op[0], c, fbm)
            c.o2, c.o1 = c.o1, o1
            op = lambda i, x: self.op_out(c.op[i], c, x)
            h = lambda x: x >> 1
            a = c.alg
            if a == 0:
                out = op(3, h(op(2, h(op(1, h(o1))))))
            elif a == 1:
                o2 = op(1, 0)
                out = op(3, h(op(2, h(o1 + o2))))
            elif a == 2:
                o2 = op(1, 0)
                o3 = op(2, h(o2))
                out = op(3, h(o1 + o3))
            elif a == 3:
                o2 = op(1, h(o1))
                o3 = op(2, 0)
                out = op(3, h(o2 + o3))
            elif a == 4:
                o2 = op(1, h(o1))
                o3 = op(2, 0)
                out = o2 + op(3, h(o3))
            elif a == 5:
                mm = h(o1)
                out = op(1, mm)
                out += op(2, mm)
                out += op(3, mm)
            elif a == 6:
                o2 = op(1, h(o1))
                out = o2 + op(2, 0)
                out += op(3, 0)
            else:
                out = o1 + op(1, 0)
                out += op(2, 0)
                out += op(3, 0)
            q = min(8191, max(-8191, out)) >> 5
            s += (q - 3) / 256 if q < 0 else (q + 4) / 256
        return 0.25 * s

    def begin(self):
        super().begin()
        self.sn.begin()

    def run(self, t):
        t = max(t, self.cur)
        while t >= self.next:
            self.emit(self.next, self.sample())
            self.next += 1
        self.sn.run(t * self.snK)
        self.cur = t

    def read(self, n):
        L, _ = super().read(n)
        tL, _ = self.sn.read(n)
        L = L + 0.5 * tL
        return L, L.copy()

    def write(self, a, v):
        pass

    def glob(self, tone, kind):
        self.pms = min(7, max(0, math.floor(7 * tone + 0.5)))

    def drive(self, ch, kind, m, pit, l2, vol, gate, trig):
        if 6 <= ch <= 9:
            self.sn.drive(ch - 6, "square" if kind == "psg" else "white", m, pit, l2, vol, gate, trig)
            return
        t = tune("gen", kind, pit, 0, False, m)
        c = self.ch[ch]
        alg, fb, ops = PRESETS.get(kind, (0, 0, [(0,) * 8] * 4))
        if trig or c.kid != kind:
            c.kid = kind if kind in PRESETS else None
            c.alg, c.fb = alg, fb
            for o, q in zip(c.op, ops):
                o.mul = q[0]
                o.ar, o.d1r, o.d2r, o.rr, o.ks = int(q[2]), int(q[3]), int(q[4]), int(q[6]), int(q[7]) & 3
                o.sl = 1023 if q[5] == 15 else int(q[5] * 32)
        c.fn, c.b = t[5], t[6]
        c.kc = c.b * 4 + ((c.fn >> 9) & 3)
        for i, o in enumerate(c.op):
            if i in CARRIERS[c.alg]:
                tl = (127 if vol == 0 else (15 - vol) * 4) + ops[i][1]
            else:
                tl = ops[i][1] - 2 * l2 + 16
            o.tl = int(min(127, max(0, tl)))
        if trig:
            for o in c.op:
                o.st, o.ph = 0, 0
                if rate_of(o, c.kc) > 61:
                    o.env = 0
        elif not gate:
            first = CARRIERS[c.alg][0]
            if c.op[first].st <= 2:
                for o in c.op:
                    if o.st != 4:
                        o.st = 3

    def mute(self, ch):
        if 6 <= ch <= 9:
            self.sn.mute(ch - 6)
            return
        for o in self.ch[ch].op:
            if o.st != 4:
                o.st = 3


# ---------------------------------------------------------------- S-DSP

def brr_dec(nib, shift, filt, p1, p2):
    s = (nib << shift) >> 1 if shift <= 12 else (-2048 if nib < 0 else 0)
    if filt == 1:
        s += p1 + ((-p1) >> 4)
    elif filt == 2:
        s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4)
    elif filt == 3:
        s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4)
    return min(32767, max(-32768, s))


def brr(x):
    n = len(x)
    ln = (n + 15) // 16 * 16
    x = [x[i % n] for i in range(ln)]
    p1 = p2 = 0
    out = []
    for blk in range(0, ln, 16):
        best = None
        for filt in range(4):
            for shift in range(13):
                q1, q2 = p1, p2
                err = 0
                dec = []
                stopped = False
                for i in range(16):
                    u = math.floor(14000 * x[blk + i] + 0.5)
                    t = brr_dec(0, shift, filt, q1, q2)
                    nib = int(min(7, max(-8, math.floor(2 * (u - t) / 2 ** shift + 0.5))))
                    w = brr_dec(nib, shift, filt, q1, q2)
                    err += (w - u) ** 2
                    dec.append(w)
                    q2, q1 = q1, w
                    if best is not None and err >= best[0]:
                        stopped = True
                        break
                if not stopped and (best is None or err < best[0]):
                    best = (err, dec, q1, q2)
        out += best[1]
        p1, p2 = best[2], best[3]
    return out


def pcm(kind, wave):
    n = 32 if kind == "wave" else 64
    x = []
    for _ in range(4):
        for k in range(n):
            if kind == "saw":
                v = 0.55 * sum(math.sin(2 * math.pi * h * k / n) / h ** 1.15 for h in range(1, 15))
            elif kind == "wave":
                v = (min(15, max(0, wave[k])) - 7.5) / 7.5
            else:
                v = 0.38 * sum(a * math.sin(2 * math.pi * h * k / n)
                               for h, a in ((1, 1.0), (2, 0.6), (3, 0.3), (4, 0.5), (6, 0.2), (8, 0.25)))
            x.append(v)
    return {"d": brr(x), "L": n, "loop": 2 * n}


GAUSS = []
for _k in range(256):
    _t = _k / 256
    _r = [math.exp(-v * v / 0.7688) for v in (1 + _t, _t, 1 - _t, 2 - _t)]
    GAUSS.append([v / sum(_r) for v in _r])
ECHO_FIR = [12, 33, 43, 43, 19, -2, -13, -7]


class SNES(Base):
    def __init__(self, sr):
        super().__init__(sr, 32000, False)
        self.ins = {"saw": pcm("saw", None), "organ": pcm("organ", None)}
        self.v = [dict(src=None, pos=0, pitch=0, env=0, est=4, rc=0, vol=0, eon=False, non=False) for _ in range(8)]
        self.next = 1.0
        self.ebuf = [0.0] * 8192
        self.ep = self.edl = self.efb = self.evol = 0
        self.fh = [0.0] * 8
        self.fp = 0
        self.nr = self.nc = 0
        self.lfsr = 0x4000

    def env_step(self, v):
        if v["est"] in (4, 2):
            return
        if v["est"] == 3:
            v["env"] -= 8
            if v["env"] <= 0:
                v["env"], v["est"] = 0, 4
            return
        v["rc"] += 1
        if v["rc"] >= DSP_RATES[31 if v["est"] == 0 else 23]:
            v["rc"] = 0
            if v["est"] == 0:
                v["env"] += 1024
                if v["env"] > 2046:
                    v["env"], v["est"] = 2047, 1
            else:
                v["env"] -= ((v["env"] - 1) >> 8) + 1
                if v["env"] <= 1536:
                    v["est"] = 2

    def sample(self):
        if self.nr > 0:
            self.nc += 1
            if self.nc >= DSP_RATES[self.nr]:
                self.nc = 0
                self.lfsr = (((self.lfsr ^ (self.lfsr >> 1)) & 1) << 14) | (self.lfsr >> 1)
        main = ein = 0.0
        for v in self.v:
            if v["est"] == 4:
                continue
            self.env_step(v)
            x = 0.0
            if v["non"]:
                s = self.lfsr & 0x7FFF
                if s & 0x4000:
                    s -= 0x8000
                x = 2 * s / 32768
            elif v["src"] is not None:
                src = v["src"]
                d, ln, lp = src["d"], len(src["d"]), src["loop"]
                i = v["pos"] >> 12

                def at(j):
                    if j < 0:
                        return 0
                    if j >= ln:
                        j = lp + (j - ln) % (ln - lp)
                    return d[j]

                g = GAUSS[(v["pos"] >> 4) & 255]
                x = (g[0] * at(i - 1) + g[1] * at(i) + g[2] * at(i + 1) + g[3] * at(i + 2)) / 16384
                v["pos"] += v["pitch"]
                while (v["pos"] >> 12) >= ln:
                    v["pos"] -= (ln - lp) * 4096
            y = (v["vol"] / 128) * x * (v["env"] / 2048)
            main += y
            if v["eon"]:
                ein += y
        if self.edl == 0:
            return 0.5 * main
        self.fh[self.fp] = self.ebuf[(self.ep - 512 * self.edl) & 0x1FFF]
        y = sum(ECHO_FIR[i] / 128 * self.fh[(i + self.fp + 1) & 7] for i in range(8))
        self.fp = (self.fp + 1) & 7
        self.ebuf[self.ep] = min(2.0, max(-2.0, ein + y * self.efb / 128))
        self.ep = (self.ep + 1) & 0x1FFF
        main += y * self.evol / 128
        return 0.5 * main

    def run(self, t):
        t = max(t, self.cur)
        while t >= self.next:
            self.emit(self.next, self.sample())
            self.next += 1
        self.cur = t

    def write(self, a, v):
        pass

    def glob(self, tone, kind):
        d = math.floor(5 * tone + 0.5) + 1 if tone >= 0.02 else 0
        if d != self.edl:
            self.ebuf = [0.0] * 8192
            self.edl = d
        self.efb = math.floor(80 * tone + 0.5)
        self.evol = 52 if d > 0 else 0

    def drive(self, ch, kind, m, pit, l2, vol, gate, trig):
        if kind == "wave" and (self.wave_dirty or "wave" not in self.ins):
            self.ins["wave"] = pcm("wave", self.wave)
            self.wave_dirty = False
        P = tune("snes", kind, pit, 0, False, m)[0]
        v = self.v[ch]
        if kind == "noise":
            self.nr = P
            v["non"], v["src"] = True, None
        else:
            v["src"] = self.ins.get(kind, self.ins["organ"])
            v["non"] = False
            v["pitch"] = P
        v["vol"] = vol * 8
        v["eon"] = kind != "noise" and bool(l2 & 1)
        if trig:
            v["pos"] = v["env"] = v["rc"] = 0
            v["est"] = 0

    def mute(self, ch):
        v = self.v[ch]
        if v["est"] != 4:
            v["est"] = 3


def make(key, sr):
    if key in ("6581", "8580"):
        return SID(int(key), sr)
    if key == "gen":
        return GEN(sr)
    if key == "snes":
        return SNES(sr)
    raise KeyError(key)
