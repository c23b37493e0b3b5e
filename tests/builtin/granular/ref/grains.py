"""Model of the granular synth's processor: one held note on a source.

usage: grains.py source.f64 case.f64 out.f64
  source: the samples; case: rate, source rate, period, root, grain, drive, pitch, velocity, bend,
  frames, then the 48 bird values; out: `frames` left then `frames` right samples of the C++
  processor (1e-5). The note starts at time 0 and is held; the bend is set before the first
  quantum."""
import math
import sys

import numpy as np

from common import finish, load, verdict


def model(buf, sr, bsr, per, root, grain, drive, n, vel, bend, frames, birds):
    Ls = len(buf)
    cA = 1 - math.exp(-1 / (0.012 * sr))
    cB = 1 - math.exp(-1 / (0.005 * sr))
    D = 1 + 8 * drive
    outK = D ** -0.4
    hop = max(32.0, math.floor(0.25 * sr * grain + 0.5))
    rate = 2 ** ((n - root) / 12)
    f = 440 * 2 ** ((n - 69) / 12)
    sg = min(max(1.6 - f / 110, 0.0), 1.0)
    e = clock = nxt = sph = 0.0
    bendS, bendR = 0.0, 1.0
    bi = 0
    grains = []
    hp = 0.0
    lens = [1447, 1913, 2377, 2903]
    rings = [np.zeros(L, np.float32) for L in lens]
    ws = [0, 0, 0, 0]
    lps = [0.0] * 4
    L = np.zeros(frames)
    R = np.zeros(frames)
    for k in range(frames):
        if bendS != bend:
            bendS += (bend - bendS) * cB
            if abs(bend - bendS) < 1e-6:
                bendS = bend
            bendR = 2 ** (bendS / 12)
        e += (1 - e) * cA
        if nxt <= 0:
            if len(grains) < 96:
                kk = bi % 24
                bi += 1
                pos, side = birds[2 * kk], birds[2 * kk + 1]
                det = 2 ** (5 * side / 1200)
                inc = bsr * rate / sr * det
                ln = max(128.0, math.floor(sr * grain + 0.5))
                if bendR * ln * inc > Ls - 16:
                    ln = math.floor((Ls - 16) / (bendR * inc))
                if ln >= 1:
                    span = bendR * ln * inc
                    c = pos * (Ls - 1) - 0.5 * ln * inc * bendR
                    start = None
                    if per <= 0:
                        start = min(max(2.0, c), max(2.0, Ls - 3 - span))
                    else:
                        base = inc * clock
                        s = base + math.floor((c - base) / per + 0.5) * per
                        while s < 2:
                            s += per
                        while s + span > Ls - 3:
                            s -= per
                        if s >= 2:
                            start = s
                    if start is not None:
                        th = math.pi * (1 + side) / 4
                        grains.append([start, inc, int(ln), 0, math.cos(th), math.sin(th)])
            nxt += hop
        nxt -= 1
        clock += bendR
        sph += bendR * f / sr
        if sph >= 1:
            sph -= 1
        sub = sg * (0.4 + 0.6 * vel) * e * math.sin(2 * math.pi * sph)
        l = r = 0.0
        for gi in range(len(grains) - 1, -1, -1):
            g = grains[gi]
            j = math.floor(g[0])
            u = g[0] - j
            s = 0.0
            if 1 <= j <= Ls - 3:
                xm, x0, x1, x2 = float(buf[j - 1]), float(buf[j]), float(buf[j + 1]), float(buf[j + 2])
                s = x0 + u * (0.5 * (x1 - xm) + u * ((xm - 2.5 * x0 + 2 * x1 - 0.5 * x2) + u * (0.5 * (x2 - xm) + 1.5 * (x0 - x1))))
            w = 0.25 - 0.25 * math.cos(2 * math.pi * g[3] / g[2])
            a = (0.4 + 0.6 * vel) * s * w * e
            l += a * g[4]
            r += a * g[5]
            g[0] += bendR * g[1]
            g[3] += 1
            if g[3] >= g[2]:
                del grains[gi]
        yL = math.tanh(D * l) * outK
        yR = math.tanh(D * r) * outK
        m = 0.5 * (yL + yR)
        hp += 0.04 * (m - hp)
        x = m - hp
        o = [float(rings[d][ws[d]]) for d in range(4)]
        S = sum(o)
        for d in range(4):
            lps[d] += 0.45 * (0.8 * (o[d] - 0.5 * S) + x - lps[d])
            rings[d][ws[d]] = lps[d]
            ws[d] = (ws[d] + 1) % lens[d]
        L[k] = np.float32(math.tanh(yL + 0.5 * sub + 0.2 * (o[0] + o[2])))
        R[k] = np.float32(math.tanh(yR + 0.5 * sub + 0.2 * (o[1] + o[3])))
    return L, R


def main(src, case, out):
    buf = load(src).astype(np.float32)
    c = load(case)
    sr, bsr, per, root, grain, drive, n, vel, bend, frames = c[:10]
    frames = int(frames)
    birds = c[10:58]
    L, R = model(buf, sr, bsr, per, root, grain, drive, n, vel, bend, frames, birds)
    got = load(out).reshape(2, frames)
    err = max(float(np.max(np.abs(L - got[0]))), float(np.max(np.abs(R - got[1]))))
    print(f"peak {np.max(np.abs(L)):.3f}")
    return verdict(f"grain {grain:g} per {per:g} bend {bend:g}", err, 1e-5)


if __name__ == "__main__":
    finish(main(sys.argv[1], sys.argv[2], sys.argv[3]))
