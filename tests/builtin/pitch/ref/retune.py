"""Model of the retune's sound: analyses by the detector model once per hop, the step choice and
the smoothed offset, pitch marks, and pitch-synchronous grains in 32-bit floats, recomputed from
the settings and compared with the program's output and pitch history.

usage: retune.py in.f64 out.f64 hist.f64 settings.f64 tol
  in: interleaved stereo input; out: the program's interleaved stereo output;
  hist: the program's history per analysis (input pitch, output pitch, target), oldest first;
  settings: sr, edo, key, tau, human, keep, low, on, then the edo states."""
import math
import sys

import numpy as np

from common import finish, load, verdict
import yin

C0 = 16.351597831287414
QUANTUM = 128
f32 = np.float32


def rnd(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


class Retune:
    def __init__(self, sr, edo, key, st, tau, human, keep, low, on):
        self.sr, self.edo, self.key, self.st = sr, edo, key, st
        self.tau, self.human, self.keep, self.on = tau, human, keep, on
        b = 140 if low else 70
        self.det = yin.sizes(sr, b, 1000, 1)
        self.F = self.det[4]
        self.tmax = sr / b
        self.tu = rnd(sr * 0.004)
        self.L = math.ceil(2.7 * sr / b) + 32
        self.hop = max(64, math.floor(0.0027 * sr + 0.5)) if low else max(128, math.floor(0.0053 * sr + 0.5))
        self.c = 0
        self.an = []  # newest last, at most 128
        self.mk = []  # newest last, at most 256
        self.n = 0
        self.mkNext = 0.0
        self.sc = float(-self.L)
        self.off = self.held = 0.0
        self.tgt = -1
        self.hist = []

    def state(self, i):
        g = self.edo
        return self.st[((i - self.key) % g + g) % g]

    def analyze(self, inp):
        F = self.F
        k0 = self.n - F + 1
        fr = np.zeros(F, dtype=np.float32)
        lo = max(0, k0)
        seg = inp[lo:self.n + 1]
        fr[lo - k0:] = (seg[:, 0] + seg[:, 1]) * f32(0.5)
        dec, t, w, tmin, _ = self.det
        f, conf, lvl = yin.run(fr, self.sr, dec, t, w, tmin)
        voiced = f > 0 and conf > 0.6 and lvl > 0.003
        dt = self.hop / self.sr
        decay = math.exp(-dt / 0.05)
        ratio, period, pin, pout, shown = 1.0, float(self.tu), math.nan, math.nan, -1
        if voiced:
            g = self.edo
            x = g * math.log2(f / C0)
            fx = math.floor(x)
            z, h = None, math.inf
            for i in range(fx - g, fx + g + 2):
                if self.state(i) != 0 and abs(i - x) < h:
                    z, h = i, abs(i - x)
            if z is None:
                self.off *= decay
                self.tgt = -1
            else:
                if self.tgt >= 0 and self.state(self.tgt) != 0 and abs(x - self.tgt) < h + 0.2:
                    z = self.tgt
                self.held = self.held + dt if z == self.tgt else 0.0
                self.tgt = z
                l = 0.0 if self.state(z) == 2 else z - x
                l = min(max(l, -3 * g / 12), 3 * g / 12)
                m = self.tau + self.human * 0.6 * min(max((self.held - 0.12) / 0.3, 0.0), 1.0)
                if m < 0.0001:
                    self.off = l
                else:
                    self.off += (l - self.off) * (1 - math.exp(-dt / m))
                shown = z
            ratio = 2 ** (self.off / g)
            period = min(self.tmax, self.sr / f)
            pin, pout = x, x + self.off
        else:
            self.off *= decay
            self.held = 0.0
            self.tgt = -1
        self.an.append((self.n - F * 0.5, ratio, period, voiced))
        self.an = self.an[-128:]
        self.hist.append((float(f32(pin)), float(f32(pout)), shown))

    def find_an(self, pos):
        for a in reversed(self.an):
            if a[0] <= pos:
                return a
        return None

    def nearest(self, x):
        best, ans = math.inf, (False, x, float(self.tu))
        for pos, T, v in reversed(self.mk):
            if abs(pos - x) < best:
                best, ans = abs(pos - x), (v, pos, T)
            if pos < x - 2 * self.tmax:
                break
        return ans

    def grain(self, count, inp, out, base):
        s = self.sc
        a = self.find_an(s)
        ratio, av = (a[1], a[3]) if a else (1.0, False)
        mv, q, T = self.nearest(s)
        if not mv or not av:
            ratio = 1.0
        r = ratio ** (1 - self.keep)
        j0, j1 = max(math.ceil(s - T), count), math.floor(s + T)
        if j1 >= j0:
            j = np.arange(j0, j1 + 1, dtype=np.float64)
            w = 0.5 + 0.5 * np.cos(math.pi * (j - s) / T)
            u = np.minimum(self.n - 1, q + (j - s) * r)
            fu = np.floor(u)
            i0 = fu.astype(np.int64)
            gain = (w / ratio).astype(np.float32)
            frac = (u - fu).astype(np.float32)
            for ch in range(2):
                av0 = self.read(inp, i0, ch)
                av1 = self.read(inp, i0 + 1, ch)
                v = gain * (av0 + (av1 - av0) * frac)
                idx = (j.astype(np.int64) + base)
                out[idx, ch] = out[idx, ch] + v
        self.sc = s + max(1.0, T / ratio)

    def read(self, inp, idx, ch):
        # Frames before the first and not yet written read as the silence the ring starts with.
        ok = (idx >= 0) & (idx < self.n + 1)
        v = np.zeros(len(idx), dtype=np.float32)
        v[ok] = inp[idx[ok], ch]
        return v

    def run(self, inp):
        N = inp.shape[0]
        base = self.L + 4096
        out = np.zeros((N + base + 4096, 2), dtype=np.float32)
        res = np.zeros((N, 2), dtype=np.float32)
        for i in range(N):
            self.c += 1
            if self.c >= self.hop:
                self.c = 0
                self.analyze(inp)
            if self.an:
                e = self.an[-1][0]
                while e >= self.mkNext:
                    a = self.find_an(self.mkNext)
                    v, T = (a[3], a[2]) if a else (False, float(self.tu))
                    if not v:
                        T = float(self.tu)
                    self.mk.append((self.mkNext, T, v))
                    self.mk = self.mk[-256:]
                    self.mkNext += T
            o = self.n - self.L
            while o + 1 >= self.sc - self.tmax:
                self.grain(o, inp, out, base)
            if self.on:
                res[i] = out[o + base]
            else:
                res[i] = inp[i]
            self.n += 1
        return res


def main():
    inp = load(sys.argv[1]).astype(np.float32).reshape(-1, 2)
    got = load(sys.argv[2]).reshape(-1, 2)
    hist = load(sys.argv[3]).reshape(-1, 3)
    s = load(sys.argv[4])
    tol = float(sys.argv[5])
    sr, edo, key, tau, human, keep, low, on = s[:8]
    edo = int(edo)
    st = [int(v) for v in s[8:8 + edo]]
    m = Retune(sr, edo, int(key), st, tau, human, keep, low > 0.5, on > 0.5)
    want = m.run(inp)
    voiced = sum(1 for h in m.hist if h[2] >= 0)
    print(f"{len(m.hist)} analyses, {voiced} with a target; output level {float(np.sqrt(np.mean(want ** 2))):.4f}")
    ok = verdict("output", float(np.max(np.abs(want.astype(np.float64) - got))), tol)
    mh = np.array(m.hist[-len(hist):], dtype=np.float64)
    ok &= len(m.hist) >= len(hist) > 0
    same_nan = np.array_equal(np.isnan(mh[:, :2]), np.isnan(hist[:, :2]))
    ok &= verdict("history voiced where the program's is", 0.0 if same_nan else 1.0, 0)
    both = ~np.isnan(mh[:, :2]) & ~np.isnan(hist[:, :2])
    err = float(np.max(np.abs(mh[:, :2][both] - hist[:, :2][both]))) if both.any() else 0.0
    ok &= verdict("history pitches", err, 1e-4)
    ok &= verdict("history targets", float(np.max(np.abs(mh[:, 2] - hist[:, 2]))), 0)
    finish(ok)


if __name__ == "__main__":
    main()
