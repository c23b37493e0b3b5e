"""The ten chip models, written from their descriptions: register writes, event-driven runs and
output levels through the stepped output. `replay` takes a log of the driver's calls on a chip
(begin, run, global, drive, mute, wave, read) and compares every block it reads.

argv: chip key, sample rate, log file (rows of 40 float64), output file (left, right per read)."""
import math
import sys

import numpy as np
from common import Blip, finish, load, verdict

# ---------------------------------------------------------------- shared tables

from tuning import tune, NES_NOISE, DSP_RATES, TIA_DIV, TIA_CLASSES

KINDS = {
    "nes": ["pulse", "triangle", "noise"],
    "snes": ["wave", "saw", "organ", "noise"],
    "gen": ["fm bass", "fm brass", "fm piano", "fm bell", "psg", "psg noise"],
    "gb": ["pulse", "wave", "noise"],
    "6581": ["pulse", "saw", "tri", "noise", "ring", "sync"],
    "8580": ["pulse", "saw", "tri", "noise", "ring", "sync"],
    "tia": ["pure", "buzz", "noise"],
    "pce": ["wave", "noise", "lfo fm"],
    "ay": ["tone", "noise", "buzzer", "buzz+tone"],
    "sms": ["square", "white", "periodic"],
}

SN_ATT = [10 ** (-j / 10) for j in range(15)] + [0.0]


class Base:
    def __init__(self, sr, clock, stereo):
        self.sr, self.clock, self.k = sr, clock, sr / clock
        self.cur = 0.0
        self.bl = Blip(self.k)
        self.br = Blip(self.k) if stereo else None
        self.sh = {}
        self.wave_dirty = True
        self.wave = [8] * 32

    def begin(self):
        self.bl.t0 = self.cur
        if self.br:
            self.br.t0 = self.cur

    def emit(self, t, l, r=0.0):
        self.bl.emit(t, l)
        if self.br:
            self.br.emit(t, r)

    def read(self, n):
        L = self.bl.read(n)
        R = self.br.read(n) if self.br else L.copy()
        return L, R

    def wc(self, a, v):
        if self.sh.get(a) == v:
            return
        self.sh[a] = v
        self.write(a, v)

    def wf(self, a, v):
        self.sh[a] = v
        self.write(a, v)


def clean(vol, l2, pit):
    return min(15, max(0, int(vol))), min(15, max(0, int(l2))), int(pit)


# ---------------------------------------------------------------- NES

NES_DUTY = [[0, 1, 0, 0, 0, 0, 0, 0], [0, 1, 1, 0, 0, 0, 0, 0], [0, 1, 1, 1, 1, 0, 0, 0], [1, 0, 0, 1, 1, 1, 1, 1]]
LEN_LOAD = [10, 254, 20, 2, 40, 4, 80, 6, 160, 8, 60, 10, 14, 12, 26, 14,
            12, 16, 24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30]
TRI = [15 - i if i < 16 else i - 16 for i in range(32)]


class Pulse:
    def __init__(self):
        self.duty = self.seq = 0
        self.cv, self.V, self.loop = 1, 0, 1
        self.start = False
        self.ediv = self.decay = self.len = self.timer = 0
        self.next = 0.0
        self.sen = self.sper = self.sneg = self.ssh = self.sdiv = 0
        self.srl = False


class NES(Base):
    def __init__(self, sr):
        super().__init__(sr, 1789773, False)
        self.regs = [0] * 24
        self.p = [Pulse(), Pulse()]
        self.tctl, self.tlr, self.tlin, self.trl = 1, 0, 0, False
        self.tlen = self.ttimer = self.tseq = 0
        self.tnext = 0.0
        self.n = Pulse()
        self.nmode, self.nper, self.nlfsr, self.en = 0, 4, 1, 0
        self.fcN, self.fcS = 7457.0, 0
        self.dP, self.dH = [-1] * 3, [-1] * 3
        self.swp = 8
        self.wf(0x4015, 15)
        self.wf(0x4017, 64)

    def target(self, i):
        c = self.p[i]
        d = c.timer >> c.ssh
        if c.sneg:
            return c.timer - d - (1 if i == 0 else 0)
        return c.timer + d

    def pout(self, i):
        c = self.p[i]
        if c.len == 0 or c.timer < 8 or self.target(i) >= 2048 or not NES_DUTY[c.duty][c.seq]:
            return 0
        return c.V if c.cv else c.decay

    def mix(self, t):
        p = self.pout(0) + self.pout(1)
        pulses = 0 if p == 0 else 95.88 / (100 + 8128 / p)
        nl = (self.n.V if self.n.cv else self.n.decay) if (self.nlfsr & 1) == 0 and self.n.len else 0
        d = TRI[self.tseq] / 8227 + nl / 12241
        rest = 0 if d == 0 else 159.79 / (1 / d + 100)
        self.emit(t, pulses + rest)

    @staticmethod
    def env(c):
        if c.start:
            c.start, c.ediv, c.decay = False, c.V, 15
        elif c.ediv > 0:
            c.ediv -= 1
        else:
            c.ediv = c.V
            if c.decay > 0:
                c.decay -= 1
            elif c.loop:
                c.decay = 15

    def sweep(self, i):
        c = self.p[i]
        tg = self.target(i)
        if c.sdiv == 0 and c.sen and c.ssh and c.timer > 7 and tg < 2048:
            c.timer = max(tg, 0)
            self.regs[2 + 4 * i] = c.timer & 255
            self.regs[3 + 4 * i] = (self.regs[3 + 4 * i] & ~7) | (c.timer >> 8)
        if c.sdiv == 0 or c.srl:
            c.sdiv, c.srl = c.sper, False
        else:
            c.sdiv -= 1

    def frame_seq(self):
        for c in (self.p[0], self.p[1], self.n):
            self.env(c)
        if self.trl:
            self.tlin = self.tlr
        elif self.tlin > 0:
            self.tlin -= 1
        if not self.tctl:
            self.trl = False
        if self.fcS in (1, 3):
            for c in self.p:
                if not c.loop and c.len > 0:
                    c.len -= 1
            if not self.tctl and self.tlen > 0:
                self.tlen -= 1
            if not self.n.loop and self.n.len > 0:
                self.n.len -= 1
            self.sweep(0)
            self.sweep(1)
        self.fcN += [7456, 7458, 7458, 7458][self.fcS]
        self.fcS = (self.fcS + 1) % 4

    def run(self, t):
        reach = max(t, self.cur)
        while True:
            times = [self.fcN, self.p[0].next, self.p[1].next, self.tnext, self.n.next]
            e = min(range(5), key=lambda i: (times[i], i))
            et = times[e]
            if et > reach:
                break
            if e == 0:
                self.frame_seq()
            elif e <= 2:
                c = self.p[e - 1]
                c.seq = (c.seq + 7) % 8
                c.next += 2 * (max(c.timer, 7) + 1)
            elif e == 3:
                if self.ttimer < 2:
                    self.tnext += 64
                else:
                    if self.tlin and self.tlen:
                        self.tseq = (self.tseq + 1) % 32
                    self.tnext += self.ttimer + 1
            else:
                fb = (self.nlfsr ^ (self.nlfsr >> (6 if self.nmode else 1))) & 1
                self.nlfsr = (self.nlfsr >> 1) + fb * 2 ** 14
                self.n.next += self.nper
            self.mix(et)
        self.cur = reach

    def write(self, a, v):
        if not 0x4000 <= a <= 0x4017:
            return
        self.regs[a - 0x4000] = v
        if a in (0x4000, 0x4004):
            c = self.p[(a - 0x4000) // 4]
            c.duty, c.loop, c.cv, c.V = v >> 6, (v >> 5) & 1, (v >> 4) & 1, v & 15
        elif a in (0x4001, 0x4005):
            c = self.p[(a - 0x4000) // 4]
            c.sen, c.sper, c.sneg, c.ssh, c.srl = v >> 7, (v >> 4) & 7, (v >> 3) & 1, v & 7, True
        elif a in (0x4002, 0x4006):
            c = self.p[(a - 0x4000) // 4]
            c.timer = (c.timer & 0x700) | v
        elif a in (0x4003, 0x4007):
            i = (a - 0x4000) // 4
            c = self.p[i]
            c.timer = (c.timer & 0xFF) | ((v & 7) << 8)
            if self.en & (1 << i):
                c.len = LEN_LOAD[v >> 3]
            c.seq, c.start = 0, True
        elif a == 0x4008:
            self.tctl, self.tlr = v >> 7, v & 127
        elif a == 0x400A:
            self.ttimer = (self.ttimer & 0x700) | v
        elif a == 0x400B:
            self.ttimer = (self.ttimer & 0xFF) | ((v & 7) << 8)
            if self.en & 4:
                self.tlen = LEN_LOAD[v >> 3]
            self.trl = True
        elif a == 0x400C:
            self.n.loop, self.n.cv, self.n.V = (v >> 5) & 1, (v >> 4) & 1, v & 15
        elif a == 0x400E:
            self.nmode, self.nper = v >> 7, NES_NOISE[v & 15]
        elif a == 0x400F:
            if self.en & 8:
                self.n.len = LEN_LOAD[v >> 3]
            self.n.start = True
        elif a == 0x4015:
            self.en = v & 31
            if not self.en & 1:
                self.p[0].len = 0
            if not self.en & 2:
                self.p[1].len = 0
            if not self.en & 4:
                self.tlen = 0
            if not self.en & 8:
                self.n.len = 0
        self.mix(self.cur)

    def glob(self, tone, kind):
        self.wc(0x4015, 15)
        a = math.floor(14 * (tone - 0.5) + 0.5)
        self.swp = 8 if a == 0 else 0xB0 + (8 if a > 0 else 0) + (8 - abs(a))

    def drive(self, ch, kind, m, pit, l2, vol, gate, trig):
        P = tune("nes", kind, pit, 0, False, m)[0]
        lo, hi = P % 256, P >> 8
        if ch in (0, 1):
            g = 4 * ch
            self.wc(0x4000 + g, vol + 64 * (l2 % 4) + 0x30)
            (self.wf if trig else self.wc)(0x4001 + g, self.swp)
            if not trig and P == self.dP[ch]:
                return
            self.dP[ch] = P
            self.wf(0x4002 + g, lo)
            if trig or hi != self.dH[ch]:
                self.dH[ch] = hi
                self.wf(0x4003 + g, hi + 0xF8)
        elif ch == 2:
            self.wc(0x4008, 0xFF if vol > 0 else 0x80)
            if trig or P != self.dP[2]:
                self.dP[2] = P
                self.wf(0x400A, lo)
                if trig or hi != self.dH[2]:
                    self.dH[2] = hi
                    self.wf(0x400B, hi + 0xF8)
        elif ch == 3:
            self.wc(0x400C, vol + 0x30)
            self.wc(0x400E, P + 128 * (l2 % 2))
            if trig:
                self.wf(0x400F, 0xF8)

    def mute(self, ch):
        if ch in (0, 1):
            self.wc(0x4000 + 4 * ch, 0x30)
        elif ch == 2:
            self.wc(0x4008, 0x80)
        elif ch == 3:
            self.wc(0x400C, 0x30)


# ---------------------------------------------------------------- Game Boy

GB_DUTY = [[0, 0, 0, 0, 0, 0, 0, 1], [1, 0, 0, 0, 0, 0, 0, 1], [1, 0, 0, 0, 0, 1, 1, 1], [0, 1, 1, 1, 1, 1, 1, 0]]
GB_DIV = [8, 16, 32, 48, 64, 80, 96, 112]


class GbC:
    def __init__(self):
        self.on = self.dac = False
        self.vol = self.eVol = self.eUp = self.ePer = self.eT = self.len = self.lenEn = self.freq = 0
        self.next = 0.0
        self.pos = self.duty = self.code = 0
        self.lfsr = 0x7FFF
        self.sh = self.w = self.dv = 0
        self.swPer = self.swNeg = self.swSh = self.swT = 0
        self.swEn = False
        self.shadow = 0


class GB(Base):
    def __init__(self, sr):
        super().__init__(sr, 4194304, True)
        self.regs = [0] * 48
        self.c = [GbC() for _ in range(4)]
        self.fsN, self.fsS, self.pan, self.mvol = 8192.0, 0, 255, 119
        self.wf(0xFF26, 128)
        self.wf(0xFF24, 119)
        self.wf(0xFF25, 255)

    def period(self, i):
        x = self.c[i]
        if i < 2:
            return max(4 * (2048 - x.freq), 16)
        if i == 2:
            return max(2 * (2048 - x.freq), 16)
        return GB_DIV[x.dv] * 2 ** x.sh

    def dig(self, i):
        x = self.c[i]
        if i < 2:
            return x.vol if GB_DUTY[x.duty][x.pos] else 0
        if i == 2:
            if x.code == 0:
                return 0
            b = self.regs[0x20 + x.pos // 2]
            nib = (b & 15) if x.pos & 1 else (b >> 4)
            return nib >> (x.code - 1)
        return 0 if x.lfsr & 1 else x.vol

    def mix(self, t):
        l = r = 0.0
        for i in range(4):
            x = self.c[i]
            if not x.dac:
                continue
            v = 1 - (self.dig(i) if x.on else 0) / 7.5
            if self.pan & (1 << (4 + i)):
                l += v
            if self.pan & (1 << i):
                r += v
        self.emit(t, l * (((self.mvol >> 4) % 8) + 1) / 32, r * ((self.mvol % 8) + 1) / 32)

    def calc(self, s):
        d = s >> self.c[0].swSh
        return s - d if self.c[0].swNeg else s + d

    def frame_seq(self):
        if self.fsS % 2 == 0:
            for x in self.c:
                if x.lenEn and x.len > 0:
                    x.len -= 1
                    if x.len == 0:
                        x.on = False
        if self.fsS in (2, 6):
            x = self.c[0]
            was = x.swT
            x.swT -= 1
            if was <= 1:
                x.swT = x.swPer or 8
                if x.swEn and x.swPer:
                    new = self.calc(x.shadow)
                    if new >= 2048:
                        x.on = False
                    elif x.swSh:
                        x.freq = x.shadow = new
                        if self.calc(new) >= 2048:
                            x.on = False
        if self.fsS == 7:
            for i in (0, 1, 3):
                x = self.c[i]
                if x.ePer:
                    was = x.eT
                    x.eT -= 1
                    if was <= 1:
                        x.eT = x.ePer
                        x.vol = min(15, max(0, x.vol + (1 if x.eUp else -1)))
        self.fsS = (self.fsS + 1) % 8
        self.fsN += 8192

    def run(self, t):
        reach = max(t, self.cur)
        while True:
            times = [self.fsN] + [x.next for x in self.c]
            e = min(range(5), key=lambda i: (times[i], i))
            et = times[e]
            if et > reach:
                break
            if e == 0:
                self.frame_seq()
            else:
                i = e - 1
                x = self.c[i]
                if i < 2:
                    x.pos = (x.pos + 1) % 8
                elif i == 2:
                    x.pos = (x.pos + 1) % 32
                else:
                    bit = (x.lfsr ^ (x.lfsr >> 1)) & 1
                    x.lfsr = (x.lfsr >> 1) + bit * 2 ** 14
                    if x.w:
                        x.lfsr = (x.lfsr & ~64) | (bit << 6)
                x.next += self.period(i)
            self.mix(et)
        self.cur = reach

    def trigger(self, i):
        x = self.c[i]
        x.on = x.dac
        if x.len == 0:
            x.len = 256 if i == 2 else 64
        x.next = self.cur + self.period(i)
        if i != 2:
            x.vol, x.eT = x.eVol, x.ePer or 8
        if i == 3:
            x.lfsr = 0x7FFF
        if i == 2:
            x.pos = 0
        if i == 0:
            x.shadow = x.freq
            x.swT = x.swPer or 8
            x.swEn = x.swPer > 0 or x.swSh > 0
            if x.swSh and self.calc(x.shadow) >= 2048:
                x.on = False

    def write(self, a, v):
        if not 0xFF10 <= a <= 0xFF3F:
            return
        self.regs[a - 0xFF10] = v
        c = self.c
        if a == 0xFF10:
            c[0].swPer, c[0].swNeg, c[0].swSh = (v >> 4) & 7, (v >> 3) & 1, v & 7
        elif a in (0xFF11, 0xFF16):
            x = c[0 if a == 0xFF11 else 1]
            x.duty, x.len = v >> 6, 64 - (v % 64)
        elif a in (0xFF12, 0xFF17, 0xFF21):
            x = c[{0xFF12: 0, 0xFF17: 1, 0xFF21: 3}[a]]
            x.eVol, x.eUp, x.ePer, x.dac = v >> 4, (v >> 3) & 1, v & 7, (v & 0xF8) != 0
            if not x.dac:
                x.on = False
        elif a in (0xFF13, 0xFF18, 0xFF1D):
            x = c[{0xFF13: 0, 0xFF18: 1, 0xFF1D: 2}[a]]
            x.freq = (x.freq & 0x700) | v
        elif a in (0xFF14, 0xFF19, 0xFF1E):
            i = {0xFF14: 0, 0xFF19: 1, 0xFF1E: 2}[a]
            x = c[i]
            x.freq = (x.freq & 0xFF) | ((v & 7) << 8)
            x.lenEn = (v >> 6) & 1
            if v & 0x80:
                self.trigger(i)
        elif a == 0xFF1A:
            c[2].dac = bool(v >> 7)
            if not c[2].dac:
                c[2].on = False
        elif a == 0xFF1B:
            c[2].len = 256 - v
        elif a == 0xFF1C:
            c[2].code = (v >> 5) & 3
        elif a == 0xFF20:
            c[3].len = 64 - (v % 64)
        elif a == 0xFF22:
            c[3].sh, c[3].w, c[3].dv = v >> 4, (v >> 3) & 1, v & 7
        elif a == 0xFF23:
            c[3].lenEn = (v >> 6) & 1
            if v & 0x80:
                self.trigger(3)
        elif a == 0xFF24:
            self.mvol = v
        elif a == 0xFF25:
            self.pan = v
        self.mix(self.cur)

    def glob(self, tone, kind):
        self.wc(0xFF26, 0x80)
        self.wc(0xFF24, 0x77)
        self.wc(0xFF10, 0)
        a = min(3, max(0, math.floor(3 * tone + 0.5)))
        self.wc(0xFF25, [0xF0, 0xFF, 0x0F, 0xDE][a])

    def drive(self, ch, kind, m, pit, l2, vol, gate, trig):
        P = tune("gb", kind, pit, 0, False, m)[0]
        env = 16 * vol if vol > 0 else 8
        hi = P >> 8
        if kind == "wave":
            if self.wave_dirty:
                self.wf(0xFF1A, 0)
                for i in range(16):
                    self.wf(0xFF30 + i, 16 * (self.wave[2 * i] % 16) + self.wave[2 * i + 1] % 16)
                self.wf(0xFF1A, 0x80)
                self.wave_dirty = False
                trig = True
            self.wc(0xFF1A, 0x80)
            code = 0 if vol == 0 else 3 if vol <= 4 else 2 if vol <= 9 else 1
            self.wc(0xFF1C, 32 * code)
            self.wc(0xFF1D, P % 256)
            if trig:
                self.wf(0xFF1E, hi + 0x80)
            else:
                self.wc(0xFF1E, hi)
        elif kind == "pulse":
            b = 0xFF16 if ch == 1 else 0xFF11
            self.wc(b, 64 * (l2 % 4))
            changed = trig or self.sh.get(b + 1, -1) != env
            if changed:
                self.wf(b + 1, env)
            self.wc(b + 2, P % 256)
            if changed:
                self.wf(b + 3, hi + 0x80)
            else:
                self.wc(b + 3, hi)
        else:
            changed = trig or self.sh.get(0xFF21, -1) != env
            if changed:
                self.wf(0xFF21, env)
            self.wc(0xFF22, P + 8 * (l2 % 2))
            if changed:
                self.wf(0xFF23, 0x80)

    def mute(self, ch):
        if ch in (0, 1):
            b = 0xFF16 if ch == 1 else 0xFF11
            self.wf(b + 1, 8)
            self.wf(b + 3, ((self.c[ch].freq >> 8) & 7) + 0x80)
        elif ch == 2:
            self.wc(0xFF1C, 0)
        elif ch == 3:
            self.wf(0xFF21, 8)
            self.wf(0xFF23, 0x80)


# ---------------------------------------------------------------- SN76489

class SN(Base):
    def __init__(self, sr):
        super().__init__(sr, 223721.5625, False)
        self.r = [0, 15, 0, 15, 0, 15, 0, 15]
        self.o = [0, 0, 0]
        self.nx = [0.0] * 4
        self.nt = 0
        self.ti = False
        self.lfsr = 0x8000
        self.latch = 0

    def byte(self, b):
        if b & 0x80:
            self.latch = (b >> 4) & 7
        L = self.latch
        if L == 6:
            self.r[6] = b & 7
            self.lfsr = 0x4000 if self.ti else 0x8000
        elif L & 1:
            self.r[L] = b & 15
        elif b & 0x80:
            self.r[L] = (self.r[L] & 0x3F0) | (b & 15)
        else:
            self.r[L] = ((b << 4) & 0x3F0) | (self.r[L] & 15)
        self.mix(self.cur)

    def write(self, a, v):
        self.byte(v)

    def set_tone(self, ch, per):
        if per == self.r[2 * ch]:
            return
        self.byte(0x80 | ch << 5 | (per & 15))
        self.byte((per >> 4) & 0x3F)

    def mix(self, t):
        s = sum(SN_ATT[self.r[2 * n + 1]] * self.o[n] for n in range(3)) + SN_ATT[self.r[7]] * (self.lfsr & 1)
        self.emit(t, 0.25 * s)

    def run(self, t):
        t = max(t, self.cur)
        while True:
            e = min(range(4), key=lambda i: (self.nx[i], i))
            et = self.nx[e]
            if t < et:
                break
            if e < 3:
                p = self.r[2 * e]
                if p > 1:
                    self.o[e] ^= 1
                    self.nx[e] += p
                else:
                    self.o[e] = 1
                    self.nx[e] += 64
            else:
                rate = self.r[6] & 3
                q = self.r[4] if rate == 3 else 16 << rate
                self.nx[3] += max(q, 1)
                self.nt ^= 1
                if self.nt == 1:
                    if self.r[6] & 4:
                        fb = (self.lfsr ^ (self.lfsr >> (1 if self.ti else 3))) & 1
                    else:
                        fb = self.lfsr & 1
                    self.lfsr = (self.lfsr >> 1) | (fb << (14 if self.ti else 15))
            self.mix(et)
        self.cur = t

    def glob(self, tone, kind):
        ti = tone >= 0.5
        if ti != self.ti:
            self.ti = ti
            self.lfsr = 0x4000 if ti else 0x8000

    def drive(self, ch, kind, m, pit, l2, vol, gate, trig):
        P = tune("sms", kind, pit, l2, self.ti, m)[0]
        a = 15 - vol
        if kind == "square":
            if not 0 <= ch <= 2:
                return
            self.set_tone(ch, P)
            if self.r[2 * ch + 1] != a:
                self.byte(0x90 | ch << 5 | a)
        else:
            l2 = min(3, max(0, l2))
            if l2 == 3:
                self.set_tone(2, P)
                if self.r[5] != 15:
                    self.byte(0xDF)
            c = (4 if kind == "white" else 0) | (l2 & 3)
            if c != self.r[6]:
                self.byte(0xE0 | c)
            if self.r[7] != a:
                self.byte(0xF0 | a)

    def mute(self, ch):
        if 0 <= ch <= 3 and self.r[2 * ch + 1] != 15:
            self.byte(0x9F | ch << 5)


# ---------------------------------------------------------------- AY

AY_MASK = [255, 15, 255, 15, 255, 15, 31, 255, 31, 31, 31, 255, 255, 15, 255, 255]
AY_LEVELS = [0, 0.00999465934234, 0.0144502937362, 0.0210574502174, 0.0307011520562, 0.0455481803616,
             0.0644998855573, 0.107362478065, 0.126588845655, 0.20498970016, 0.292210269322,
             0.372838941024, 0.492530708782, 0.635324635691, 0.805584802014, 1.0]


class AY(Base):
    def __init__(self, sr):
        super().__init__(sr, 111860.75, False)
        self.R = [255, 15, 255, 15, 255, 15, 31, 63, 0, 0, 0, 255, 255, 0, 0, 0]
        self.t = [0, 0, 0]
        self.nx = [0.0] * 5
        self.nb, self.lfsr = 1, 1
        self.es, self.eu, self.eh, self.ef = 0, False, False, 0

    def tper(self, ch):
        return max(self.R[2 * ch] | self.R[2 * ch + 1] << 8, 1)

    def eper(self):
        return max(self.R[11] | self.R[12] << 8, 1)

    def lvl(self, ch):
        R = self.R
        if not ((self.t[ch] or R[7] >> ch & 1) and (self.nb or R[7] >> (3 + ch) & 1)):
            return 0.0
        A = R[8 + ch]
        if A & 16:
            e = self.ef if self.eh else (self.es if self.eu else 31 - self.es)
            return AY_LEVELS[e >> 1]
        return AY_LEVELS[A & 15]

    def mix(self, t):
        self.emit(t, (self.lvl(0) + self.lvl(1) + self.lvl(2)) / 3)

    def env_clock(self):
        if self.eh:
            return
        self.es += 1
        if self.es < 32:
            return
        s = self.R[13]
        if not s & 8:
            self.eh, self.ef = True, 0
        elif s & 1:
            self.eh = True
            self.ef = 31 if bool(s & 2) != self.eu else 0
        else:
            if s & 2:
                self.eu = not self.eu
            self.es = 0

    def run(self, t):
        t = max(t, self.cur)
        while True:
            e = min(range(5), key=lambda i: (self.nx[i], i))
            et = self.nx[e]
            if t < et:
                break
            if e < 3:
                self.t[e] ^= 1
                self.nx[e] += self.tper(e)
            elif e == 3:
                self.nb = (self.lfsr >> 1) & 1
                self.lfsr = (((self.lfsr ^ (self.lfsr >> 3)) & 1) << 16) | (self.lfsr >> 1)
                self.nx[3] += 2 * max(self.R[6] & 31, 1)
            else:
                self.env_clock()
                self.nx[4] += self.eper()
            self.mix(et)
        self.cur = t

    def write(self, a, v):
        if not 0 <= a <= 15:
            return
        self.R[a] = v & AY_MASK[a]
        if a == 13:
            self.es, self.eh, self.eu = 0, False, bool((v >> 2) & 1)
            self.nx[4] = self.cur + self.eper()
        self.mix(self.cur)

    def glob(self, tone, kind):
        if kind == "tone":
            self.wc(6, math.floor(31 * min(1, max(0, tone)) + 0.5))

    def set_mix(self, ch, tone, noise):
        v = self.R[7] & ~((1 << ch) | (8 << ch))
        if not tone:
            v |= 1 << ch
        if not noise:
            v |= 8 << ch
        self.wc(7, v & 63)

    def set_per(self, ch, P):
        self.wc(2 * ch, P & 255)
        self.wc(2 * ch + 1, (P >> 8) & 15)

    def drive(self, ch, kind, m, pit, l2, vol, gate, trig):
        P, EP = tune("ay", kind, pit, l2, False, m)[:2]
        if not 0 <= ch <= 2:
            return
        if kind in ("tone", "noise"):
            if kind == "tone":
                self.set_per(ch, P)
            else:
                self.set_per(ch, tune("ay", "tone", pit, 0, False, m)[0])
                self.wc(6, P)
            self.set_mix(ch, l2 != 2, l2 > 0)
            self.wc(8 + ch, vol)
        else:
            s = [8, 10, 12, 14][l2 & 3]
            ep = P if kind == "buzzer" else EP
            self.wc(11, ep & 255)
            self.wc(12, (ep >> 8) & 255)
            if trig or s != self.R[13]:
                self.wf(13, s)
            if kind == "buzz+tone":
                self.set_per(ch, P)
            self.set_mix(ch, kind == "buzz+tone", False)
            self.wc(8 + ch, 16 if vol > 0 else 0)

    def mute(self, ch):
        if 0 <= ch <= 2:
            self.wc(8 + ch, 0)


# ---------------------------------------------------------------- TIA

def lfsr_seq(n, tap, count):
    reg = (1 << n) - 1
    out = []
    for _ in range(count):
        out.append(reg & 1)
        reg = ((((reg ^ (reg >> tap)) & 1) << (n - 1)) | (reg >> 1))
    return out


POLY4, POLY5, POLY9 = lfsr_seq(4, 1, 15), lfsr_seq(5, 2, 31), lfsr_seq(9, 4, 511)
DIV31 = [1 if i in (0, 13) else 0 for i in range(31)]


class TIA(Base):
    def __init__(self, sr):
        super().__init__(sr, 3579545 / 114, False)
        self.regs = [0] * 6
        self.c = [dict(cnt=1, p4=0, p5=0, p9=0, bit=0) for _ in range(2)]
        self.next = 1.0
        self.comp = 0

    def step(self, i):
        c = self.c[i]
        a, f = self.regs[i] & 15, self.regs[2 + i] & 31
        if a in (0, 11):
            c["bit"] = 1
            return
        c["cnt"] -= 1
        if c["cnt"] >= 1:
            return
        c["cnt"] = (3 if a & 12 == 12 else 1) * (f + 1)
        c["p5"] = (c["p5"] + 1) % 31
        if a & 2:
            if not ((POLY5 if a & 1 else DIV31)[c["p5"]]):
                return
        if a & 4:
            c["bit"] ^= 1
        elif not a & 8:
            c["p4"] = (c["p4"] + 1) % 15
            c["bit"] = POLY4[c["p4"]]
        elif a == 8:
            c["p9"] = (c["p9"] + 1) % 511
            c["bit"] = POLY9[c["p9"]]
        else:
            c["bit"] = POLY5[c["p5"]]

    def level(self):
        s = (self.regs[4] & 15 if self.c[0]["bit"] else 0) + (self.regs[5] & 15 if self.c[1]["bit"] else 0)
        lin = s / 30
        curve = (1 - math.exp(-s / 12)) / (1 - math.exp(-2.5)) if s > 0 else 0
        return lin + self.comp * (curve - lin)

    def run(self, t):
        t = max(t, self.cur)
        while t >= self.next:
            self.step(0)
            self.step(1)
            self.emit(self.next, self.level())
            self.next += 1
        self.cur = t

    def write(self, a, v):
        if 0 <= a <= 5:
            self.regs[a] = v
            self.emit(self.cur, self.level())

    def glob(self, tone, kind):
        self.comp = 1 if tone >= 0.5 else 0

    def drive(self, ch, kind, m, pit, l2, vol, gate, trig):
        cls = TIA_CLASSES.get(kind, TIA_CLASSES["pure"])
        audc = cls[min(max(l2, 0), len(cls) - 1)]
        P = tune("tia", kind, pit, l2, False, m)[0]
        if not 0 <= ch <= 1:
            return
        self.wc(ch, audc)
        self.wc(ch + 2, P)
        self.wc(ch + 4, vol)

    def mute(self, ch):
        if 0 <= ch <= 1:
            self.wc(ch + 4, 0)


# ---------------------------------------------------------------- HuC6280

class PCE(Base):
    def __init__(self, sr):
        super().__init__(sr, 3579545, True)
        self.regs = [0] * 32
        self.c = [dict(per=256, pos=0, next=0.0, vol=0, on=False, bal=255, noise=False, nf=0, lfsr=1, nb=0,
                       w=[16] * 32) for _ in range(6)]
        self.master, self.lfo, self.panB = 255, 0, 255

    def step_time(self, i):
        x = self.c[i]
        if x["noise"]:
            return (32 - x["nf"]) * 64
        p = x["per"]
        if i == 0 and self.lfo > 0:
            p = (x["per"] + ((self.c[1]["w"][self.c[1]["pos"]] - 16) << (4 * (self.lfo - 1)))) & 0xFFFF
        q = p & 0xFFF
        return max(q or 4096, 4)

    def lvl(self, i, left):
        x = self.c[i]
        if not x["on"] or x["vol"] == 0:
            return 0.0
        s = 31 * x["nb"] if x["noise"] else x["w"][x["pos"]]
        B = (x["bal"] >> 4) & 15 if left else x["bal"] & 15
        M = (self.master >> 4) & 15 if left else self.master & 15
        att = 1.5 * (31 - x["vol"]) + 3 * (15 - B) + 3 * (15 - M)
        return 10 ** (-att / 20) * (s - 15.5) / 15.5

    def mix(self, t):
        self.emit(t, 0.25 * sum(self.lvl(i, True) for i in range(6)), 0.25 * sum(self.lvl(i, False) for i in range(6)))

    def run(self, t):
        t = max(t, self.cur)
        while True:
            on = [i for i in range(6) if self.c[i]["on"]]
            if not on:
                break
            e = min(on, key=lambda i: (self.c[i]["next"], i))
            x = self.c[e]
            if t < x["next"]:
                break
            et = x["next"]
            if x["noise"]:
                x["lfsr"] = (((x["lfsr"] ^ (x["lfsr"] >> 1)) & 1) << 14) | (x["lfsr"] >> 1)
                x["nb"] = x["lfsr"] & 1
            else:
                x["pos"] = (x["pos"] + 1) & 31
            x["next"] += self.step_time(e)
            self.mix(et)
        self.cur = t

    def write(self, a, v):
        if not 0 <= a <= 31:
            return
        self.regs[a] = v
        if a < 24:
            i = a // 4
            x = self.c[i]
            r = a % 4
            if r == 0:
                x["per"] = (x["per"] & 0xF00) | v
            elif r == 1:
                x["per"] = ((v << 8) & 0xFFF) | (x["per"] & 0xFF)
            elif r == 2:
                if v & 0x80 and not x["on"]:
                    x["next"] = self.cur + self.step_time(i)
                x["on"], x["vol"] = bool(v & 0x80), v & 31
            else:
                x["bal"] = v
        elif a in (24, 25):
            x = self.c[a - 20]
            x["noise"], x["nf"] = bool(v & 0x80), v & 31
        elif a == 30:
            self.master = v
        elif a == 31:
            self.lfo = v & 3
        self.mix(self.cur)

    def glob(self, tone, kind):
        self.wc(30, 255)
        self.panB = math.floor(15 * min(1, 2 * tone) + 0.5) | math.floor(15 * min(1, 2 * (1 - tone)) + 0.5) << 4

    def drive(self, ch, kind, m, pit, l2, vol, gate, trig):
        if self.wave_dirty:
            for x in self.c:
                x["w"] = [min(31, 2 * c + 1) for c in self.wave]
            self.wave_dirty = False
        P = tune("pce", kind, pit, 0, False, m)[0]
        if not 0 <= ch <= 5:
            return
        if kind == "noise":
            if ch >= 4:
                self.wc(ch + 20, P | 0x80)
        else:
            if ch >= 4:
                self.wc(ch + 20, 0)
            self.wc(4 * ch, P & 255)
            self.wc(4 * ch + 1, (P >> 8) & 15)
            if kind == "lfo fm":
                self.wc(31, l2 & 3)
                self.wc(4, P & 255)
                self.wc(5, (P >> 8) & 15)
                self.wc(6, 128)
        self.wc(4 * ch + 3, self.panB)
        self.wc(4 * ch + 2, (2 * vol + 1) | 0x80 if vol > 0 else 0)

    def mute(self, ch):
        if 0 <= ch <= 5:
            self.wc(4 * ch + 2, 0)
            if ch == 0:
                self.wc(31, 0)
                self.wc(6, 0)


MODELS = {"nes": NES, "gb": GB, "sms": SN, "ay": AY, "tia": TIA, "pce": PCE}


def make(key, sr):
    if key in MODELS:
        return MODELS[key](sr)
    import chips_big
    return chips_big.make(key, sr)


def replay(key, sr, log, out):
    chip = make(key, sr)
    kinds = KINDS[key]
    got = []
    want = []
    pos = 0
    for row in log:
        op = int(row[0])
        if op == 0:
            chip.begin()
        elif op == 1:
            chip.run(row[1])
        elif op == 2:
            chip.glob(row[1], kinds[int(row[2])])
        elif op == 3:
            vol, l2, pit = clean(row[6], row[5], row[4])
            chip.drive(int(row[1]), kinds[int(row[2])], row[3], pit, l2, vol, bool(row[7]), bool(row[8]))
        elif op == 4:
            chip.mute(int(row[1]))
        elif op == 5:
            chip.wave_dirty = True
        elif op == 6:
            n = int(row[1])
            L, R = chip.read(n)
            want.append(np.stack([L, R]))
            got.append(out[pos:pos + 2 * n].reshape(2, n))
            pos += 2 * n
        elif op == 7:
            chip.wave = [int(v) for v in row[1:33]]
        elif op == 8:
            chip.Ad, chip.Sr = int(row[1]), int(row[2])
    g = np.concatenate(got, axis=1)
    w = np.concatenate(want, axis=1)
    return np.max(np.abs(g - w)), float(np.max(np.abs(w)))


if __name__ == "__main__":
    key, sr = sys.argv[1], float(sys.argv[2])
    log = load(sys.argv[3]).reshape(-1, 40)
    out = load(sys.argv[4])
    tol = float(sys.argv[5])
    err, peak = replay(key, sr, log, out)
    print(f"{key} at {sr:g}: peak {peak:.3g}")
    finish(verdict(f"{key} replay", err, tol))
