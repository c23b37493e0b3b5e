"""Model of the phase vocoder (tick, frame, box) and of the pitch-stepping echo's processor.

usage: pv.py pv input.f64 output.f64 rate quality ratio fr
       pv.py proc input.f64 output.f64 rate shift form mix fb ct delay q on
input: mono (pv) or interleaved stereo (proc); output: what the C++ code gave."""
import math
import sys

import numpy as np

from common import finish, load, verdict

QUAL = [(512, 4), (1024, 4), (2048, 8)]


def fft(re, im, inverse):
    """The radix-2 transform step by step as the device does it (numpy's would round otherwise)."""
    n = len(re)
    bits = n.bit_length() - 1
    rev = np.array([int(format(j, f"0{bits}b")[::-1], 2) for j in range(n)])
    re[:] = re[rev]
    im[:] = im[rev]
    j = np.arange(n // 2)
    cs = np.cos(-2 * np.pi * j / n)
    sn = np.sin(-2 * np.pi * j / n)
    s = 2
    while s <= n:
        h = s // 2
        k = np.arange(h)
        t = (n // s) * k
        wr = cs[t]
        wi = -sn[t] if inverse else sn[t]
        a = (np.arange(0, n, s)[:, None] + k[None, :]).ravel()
        c = a + h
        wr = np.tile(wr, n // s)
        wi = np.tile(wi, n // s)
        xr, xi = re[c].copy(), im[c].copy()
        tr = xr * wr - xi * wi
        ti = xr * wi + xi * wr
        re[c] = re[a] - tr
        im[c] = im[a] - ti
        re[a] = re[a] + tr
        im[a] = im[a] + ti
        s *= 2


class PV:
    def __init__(self, q, sr):
        self.n, self.os = QUAL[q]
        n = self.n
        self.hop = n // self.os
        self.lat = n - self.hop
        self.rover = self.lat
        self.rb = max(2, math.floor(260 / (sr / n) + 0.5))
        self.win = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
        self.inF = np.zeros(n)
        self.outF = np.zeros(n)
        self.acc = np.zeros(2 * n)
        H = n // 2 + 1
        self.lastPh = np.zeros(H)
        self.sumPh = np.zeros(H)
        self.ratio = 1.0
        self.fr = 1.0

    def tick(self, x):
        self.inF[self.rover] = x
        y = self.outF[self.rover - self.lat]
        self.rover += 1
        if self.rover >= self.n:
            self.rover = self.lat
            self.frame()
        return y

    def box(self, src):
        L = len(src)
        cum = np.zeros(L + 1)
        for i in range(L):
            cum[i + 1] = cum[i] + src[i]
        j = np.arange(L)
        lo = np.maximum(0, j - self.rb)
        hi = np.minimum(L - 1, j + self.rb)
        return (cum[hi + 1] - cum[lo]) / (hi - lo + 1)

    def frame(self):
        n, hop, os_ = self.n, self.hop, self.os
        half = n // 2
        tau = 2 * math.pi
        expect = tau * hop / n
        re = self.win * self.inF
        im = np.zeros(n)
        fft(re, im, False)
        i = np.arange(half + 1)
        r, m = re[: half + 1], im[: half + 1]
        aMag = np.sqrt(r * r + m * m)
        phi = np.arctan2(m, r)
        d = phi - self.lastPh - i * expect
        self.lastPh = phi
        k = np.where(d / tau >= 0, np.floor(d / tau + 0.5), np.ceil(d / tau - 0.5))
        d = d - tau * k
        aFrq = i + d * os_ / tau
        lm = np.log(1e-9 + aMag)
        env = np.exp(self.box(self.box(lm)))
        sMag = np.zeros(half + 1)
        sFrq = np.zeros(half + 1)
        for s in range(half + 1):
            t = math.trunc(s * self.ratio + 0.5)
            if t > half:
                break
            sMag[t] += aMag[s] / env[s]
            sFrq[t] = self.ratio * aFrq[s]
        e = np.zeros(half + 1)
        for s in range(half + 1):
            dd = s / self.fr
            if dd >= half:
                e[s] = env[half]
            elif dd <= 0:
                e[s] = env[0]
            else:
                fl = math.floor(dd)
                e[s] = env[fl] + (dd - fl) * (env[fl + 1] - env[fl])
        mm = e * sMag
        p = self.sumPh + i * expect + (sFrq - i) * tau / os_
        p = p - tau * np.floor(p / tau)
        self.sumPh = p
        re = np.zeros(n)
        im = np.zeros(n)
        re[: half + 1] = mm * np.cos(p)
        im[: half + 1] = mm * np.sin(p)
        im[0] = 0
        im[half] = 0
        for s in range(1, half):
            re[n - s] = re[s]
            im[n - s] = -im[s]
        fft(re, im, True)
        self.acc[:n] += re * self.win * (1 / (n * os_ * 3 * 0.125))
        self.outF[:hop] = self.acc[:hop]
        self.acc[:-hop] = self.acc[hop:].copy()
        self.acc[-hop:] = 0
        self.inF[: self.lat] = self.inF[hop: hop + self.lat].copy()


def run_pv(x, sr, q, ratio, fr):
    v = PV(q, sr)
    v.ratio, v.fr = ratio, fr
    return np.array([v.tick(s) for s in x])


def run_proc(x, sr, shift, form, mix, fb, ct, delay, q, on):
    n = len(x) // 2
    b = 1
    while b < 1.1 * sr:
        b <<= 1
    mask = b - 1
    dl = [np.zeros(b), np.zeros(b)]
    dry = [np.zeros(4096), np.zeros(4096)]
    pv = [PV(q, sr), PV(q, sr)]
    lat = pv[0].n  # what the vocoder delays by
    ratio = 2 ** ((ct / 100 + math.floor(0.5 + 48 * shift - 24)) / 12)
    fr = 2 ** ((24 * form - 12) / 12)
    for v in pv:
        v.ratio, v.fr = ratio, fr
    kd = 1 - math.exp(-1 / (0.05 * sr))
    kl = 1 - math.exp(-56548.66776461628 / sr)
    g = 0.95 * fb
    dtgt = delay / 1000 * sr
    dcur = 0.0
    dw = drw = 0
    lp = [0.0, 0.0]
    dcx = [0.0, 0.0]
    dcy = [0.0, 0.0]
    out = np.zeros(2 * n)
    for i in range(n):
        xs = [x[2 * i], x[2 * i + 1]]
        dry[0][drw % 4096] = xs[0]
        dry[1][drw % 4096] = xs[1]
        d = [dry[0][(drw - lat) % 4096], dry[1][(drw - lat) % 4096]]
        drw += 1
        if on:
            dcur += (dtgt - dcur) * kd
            pos = dw - dcur
            m = math.floor(pos)
            f = pos - m
            for j in range(2):
                a = dl[j][m & mask]
                e = a + (dl[j][(m + 1) & mask] - a) * f
                t = pv[j].tick(e * g + xs[j])
                lp[j] += kl * (t - lp[j])
                dcy[j] = 0.995 * dcy[j] + (lp[j] - dcx[j])
                dcx[j] = lp[j]
                dl[j][dw & mask] = math.tanh(dcy[j])
                out[2 * i + j] = np.float32(mix * t + (1 - mix) * d[j])
            dw = (dw + 1) & mask
        else:
            out[2 * i] = np.float32(d[0])
            out[2 * i + 1] = np.float32(d[1])
    return out


def main():
    mode = sys.argv[1]
    x, got = load(sys.argv[2]), load(sys.argv[3])
    a = [float(v) for v in sys.argv[4:]]
    if mode == "pv":
        want = run_pv(x, a[0], int(a[1]), a[2], a[3])
        finish(verdict(f"vocoder q {int(a[1])} ratio {a[2]:.4f} fr {a[3]}", float(np.max(np.abs(want - got))), 1e-9))
    want = run_proc(x, a[0], a[1], a[2], a[3], a[4], a[5], a[6], int(a[7]), a[8] != 0)
    finish(verdict("xp-24", float(np.max(np.abs(want - got))), 1e-5))


if __name__ == "__main__":
    main()
