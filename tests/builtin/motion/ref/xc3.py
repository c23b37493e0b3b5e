"""Model of the chorus processor, one frame at a time, with float32 delay lines.

usage: xc3.py input.f64 settings.f64 output.f64 phases.f64 rate inch
input: interleaved stereo; settings: rate, depth, voices, mix, on for each 128-frame quantum;
output: interleaved stereo of the C++ processor; phases: its six phases after the last quantum.
inch is the number of input channels (0, 1 or 2)."""
import math
import sys

import numpy as np

from common import finish, load, verdict

MUL = [1.0, 1.13, 0.87, 1.27, 0.79, 1.41]


def model(x, sets, sr, inch):
    L = math.floor(0.1 * sr)
    left = np.zeros(L, np.float32)
    right = np.zeros(L, np.float32)
    ph = [i / 6 for i in range(6)]
    vg = [0.0] * 6
    pan = [0.0] * 6
    dep, dry, wet = 0.0, 1.0, 0.0
    w = 0
    n = len(x) // 2
    out = np.zeros(2 * n)
    k = 1 - math.exp(-1 / (0.02 * sr))
    for q in range(n // 128):
        rate, depth, voices, mix, on = sets[5 * q: 5 * q + 5]
        nv = math.floor(5 * voices + 0.5) + 1
        tg = [1 / math.sqrt(nv) if i < nv else 0.0 for i in range(6)]
        tp = [2 * i / (nv - 1) - 1 if i < nv and nv > 1 else 0.0 for i in range(6)]
        tdep = (9 * depth + 0.2) / 1000
        tdry, twet = (1 - 0.6 * mix, 1.4 * mix) if on else (1.0, 0.0)
        r = 0.05 * 120 ** rate
        for f in range(128):
            i = 128 * q + f
            xl = float(np.float32(x[2 * i])) if inch >= 1 else 0.0
            xr = float(np.float32(x[2 * i + 1])) if inch >= 2 else xl
            left[w] = xl
            right[w] = xr
            dep += k * (tdep - dep)
            dry += k * (tdry - dry)
            wet += k * (twet - wet)
            sl = sr2 = 0.0
            for j in range(6):
                vg[j] += k * (tg[j] - vg[j])
                pan[j] += k * (tp[j] - pan[j])
                ph[j] += r * MUL[j] / sr
                if ph[j] >= 1:
                    ph[j] -= 1
                if vg[j] < 0.0001:
                    continue
                d = max(1.0, sr * (dep * math.sin(2 * math.pi * ph[j]) + (9 + 4.5 * j) / 1000))
                p = w - d
                i0 = math.floor(p) % L
                i1 = (i0 + 1) % L
                fr = p - math.floor(p)
                aL = float(left[i0]) + fr * (float(left[i1]) - float(left[i0]))
                aR = float(right[i0]) + fr * (float(right[i1]) - float(right[i0]))
                a = 0.5 * (aL + aR) * vg[j]
                th = (1 + pan[j]) * math.pi / 4
                sl += math.sqrt(2) * math.cos(th) * a
                sr2 += math.sqrt(2) * math.sin(th) * a
            w = (w + 1) % L
            out[2 * i] = xl * dry + sl * wet
            out[2 * i + 1] = xr * dry + sr2 * wet
    return out, ph


def main():
    x, sets, y, phs = (load(a) for a in sys.argv[1:5])
    sr = float(sys.argv[5])
    inch = int(sys.argv[6])
    want, ph = model(x, sets, sr, inch)
    ok = verdict("chorus output", float(np.max(np.abs(want - y))), 1e-6)
    ok = verdict("chorus phases", float(np.max(np.abs(np.array(ph) - phs))), 1e-9) and ok
    finish(ok)


main()
