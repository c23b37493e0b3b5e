"""Model of the phaser processor, and its response curve against scipy.signal.freqz.

usage: xf6.py model input.f64 records.f64 output.f64 rate inch seed
  records: for each 128-frame quantum the record (Stages, Fb, Range, Rate, Src, Ctr, Spread, Limp,
  on, nTab, then 32 Tab values); output: interleaved stereo of the C++ processor.
usage: xf6.py curve curve.f64 record.f64 pos rate W
  curve: the stage's (x, dB) pairs for the record at the position; each point must lie within
  0.01 dB of freqz of the linear chain with one-sample feedback, mixed half with the dry signal."""
import math
import sys

import numpy as np
from scipy.signal import freqz

from common import finish, load, verdict

SCATTER = [0, 0.31, -0.22, 0.47, -0.38, 0.12, -0.5, 0.27, -0.08, 0.41, -0.29, 0.18, -0.44, 0.06,
           0.35, -0.15, 0.23, -0.33, 0.5, -0.04, 0.14, -0.47, 0.39, -0.2]
M64 = (1 << 64) - 1


def xmap(stages, fb, rng, rate, ctr):
    n = 2 * math.floor(11 * min(max(stages, 0), 1) + 0.5) + 2
    oct_ = 0.5 + 8.5 * rng
    fc = 20 * 1000 ** ctr
    lo = max(20.0, fc * 2 ** (-oct_ / 2))
    hi = max(min(18000.0, fc * 2 ** (oct_ / 2)), 1.05 * lo)
    return n, 0.95 * (2 * fb - 1), oct_, fc, lo, hi, 0.02 * 500 ** rate


def stage_f(lo, hi, j, limp, pos):
    return lo * (hi / lo) ** pos * 2 ** (0.7 * limp * SCATTER[j])


def shape_at(tab, x):
    if not tab:
        return 0.5
    L = len(tab)
    u = x - math.floor(x)
    i = math.floor(u * L)
    t = u * L - i
    a, b = tab[i % L], tab[(i + 1) % L]
    return a + t * (b - a)


class Rng:
    def __init__(self, seed):
        self.s = seed

    def __call__(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & M64
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        z ^= z >> 31
        return (z >> 11) * 2.0 ** -53


def model(x, recs, sr, inch, seed):
    n_frames = len(x) // 2
    quanta = n_frames // 128
    out = np.zeros(2 * 128 * quanta)
    s = [[0.0] * 24, [0.0] * 24]
    a = [[0.0] * 24, [0.0] * 24]
    fv = [0.0, 0.0]
    ph = env = 0.0
    shc = 1.0
    pos = [0.0, 0.0]
    tg = [0.0, 0.0]
    k = 0
    rnd = Rng(seed)
    W = 42
    for q in range(quanta):
        r = recs[W * q: W * q + W]
        stages, fb, rng, rate, src, ctr, spread, limp, on, ntab = r[:10]
        tab = list(r[10:10 + int(ntab)])
        src = int(src)
        n, mfb, _, _, lo, hi, rt = xmap(stages, fb, rng, rate, ctr)
        for i in range(128):
            f = 128 * q + i
            l = float(np.float32(x[2 * f])) if inch >= 1 else 0.0
            rr = float(np.float32(x[2 * f + 1])) if inch >= 2 else l
            if src == 1:
                e = max(abs(l), abs(rr))
                tau = (1 - rate) * 0.6 + 0.03
                if e > env:
                    tau *= 0.12
                env += (e - env) * (1 - math.exp(-1 / (tau * sr)))
                h = min(max((20 * math.log10(1e-6 + env) + 48) / 42, 0.0), 1.0)
                pos = [h, h + spread * (1 - 2 * h)]
            elif src != 0:
                shc += rt / sr
                if shc >= 1:
                    shc -= 1
                    r1, r2 = rnd(), rnd()
                    tg = [r1, r1 + min(1.0, 2 * spread) * (r2 - r1)]
                g = math.exp(-10 * rt / sr)
                pos = [pos[c] + (1 - g) * (tg[c] - pos[c]) for c in range(2)]
            else:
                v = ph + rt / sr * (1 + 0.6 * limp * math.sin(2 * math.pi * ph))
                ph = v - math.floor(v)
                pos = [shape_at(tab, ph), shape_at(tab, ph + 0.5 * spread)]
            if k % 16 == 0:
                for c in range(2):
                    for j in range(n):
                        fr = min(stage_f(lo, hi, j, limp, pos[c]), 0.45 * sr)
                        t = math.tan(math.pi * fr / sr)
                        a[c][j] = (t - 1) / (t + 1)
            k += 1
            for c, dry in ((0, l), (1, rr)):
                xv = fv[c] * mfb + dry
                for j in range(n):
                    y = a[c][j] * xv + s[c][j]
                    s[c][j] = xv - a[c][j] * y
                    xv = y
                fv[c] = math.tanh(xv)
                out[2 * f + c] = (xv + dry) * 0.5 if on else dry
    return out


def curve(pts, rec, pos, sr, W):
    stages, fb, rng, rate, src, ctr, spread, limp = rec[:8]
    n, mfb, _, _, lo, hi, _ = xmap(stages, fb, rng, rate, ctr)
    px, pw = 72, W - 304
    xs, want_db = pts[0::2], pts[1::2]
    f = 20 * 1000 ** np.clip((xs - px) / pw, 0, 1)
    w = 2 * np.pi * f / sr
    # The chain section by section (one long polynomial loses its low notches to rounding), then
    # the one-sample feedback loop and the half-and-half mix.
    Q = np.ones(len(w), complex)
    for j in range(n):
        t = math.tan(math.pi * min(stage_f(lo, hi, j, limp, pos), 0.45 * sr) / sr)
        c = (t - 1) / (t + 1)
        _, h = freqz([c, 1.0], [1.0, c], worN=w)
        Q *= h
    _, z1 = freqz([0.0, 1.0], [1.0], worN=w)
    H = (1 + Q / (1 - mfb * Q * z1)) / 2
    got = 10 * np.log10(1e-12 + np.abs(H) ** 2)
    return float(np.max(np.abs(got - want_db)))


def main():
    if sys.argv[1] == "model":
        x, recs, y = (load(a) for a in sys.argv[2:5])
        sr, inch, seed = float(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
        want = model(x, recs, sr, inch, seed)
        finish(verdict("phaser output", float(np.max(np.abs(want - y[:len(want)]))), 1e-6))
    else:
        pts, rec = load(sys.argv[2]), load(sys.argv[3])
        pos, sr, W = float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
        finish(verdict("phaser curve (dB)", curve(pts, rec, pos, sr, W), 0.01))


main()
