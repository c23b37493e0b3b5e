"""Model of the dust's processor, sample by sample.

usage: xn.py x.f64 sets.f64 draws.f64 y.f64 reports.f64 sr inch
  x: interleaved stereo input; inch: 0, 1 or 2 input channels the processor saw; sets: dust,
  grit, on for each 128-frame quantum; draws: the processor's random draws in order; y: its
  interleaved stereo output; reports: the click counts it mailed. Output within 1e-6, the
  reports equal, and every draw used."""
import math
import sys

import numpy as np

from common import finish, load, verdict

Q = 128


def one_pole(f, sr):
    return 1 - math.exp(-2 * math.pi * f / sr)


def model(x, sets, draws, sr, inch):
    frames = len(x) // 2
    y = np.zeros(2 * (frames // Q) * Q)
    reports = []
    di = 0

    def U():
        nonlocal di
        u = draws[di]
        di += 1
        return u

    ck = [0.0, 0.0]
    dk = [0.9, 0.9]
    lp = [0.0, 0.0]
    tn = [0.0, 0.0]
    hh = [0.0, 0.0]
    env = gate = 0.0
    n = pops = 0
    for q in range(frames // Q):
        dust, grit, on = sets[3 * q], sets[3 * q + 1], sets[3 * q + 2] > 0.5
        if inch == 0:
            continue
        ctone, c300, chiss = one_pole(18000 - 6000 * dust, sr), one_pole(300, sr), one_pole(2000, sr)
        rel = math.exp(-1 / (1.5 * sr))
        dclick = math.exp(-1 / (0.0004 * sr))
        dpop = math.exp(-1 / (0.004 * sr))
        p = dust * dust * (30 + 90 * grit) / sr
        L = dust * dust * 0.02 * (1 - 0.5 * grit)
        for i in range(q * Q, q * Q + Q):
            xs = [x[2 * i], x[2 * i + 1]][:inch]
            m = max(abs(v) for v in xs)
            env = m if m > env else env * rel
            gate += 0.0005 * ((1.0 if env > 0.002 else 0.0) - gate)
            if on and gate > 0.01 and U() < p:
                u1, u2, u3, u4 = U(), U(), U(), U()
                a = dust * (0.5 * u3 ** 4 * (1 + 2 * grit) + 0.05)
                d = dclick
                if u1 < 0.15 * grit:
                    a *= 1.6
                    d = dpop
                if u4 < 0.5:
                    a = -a
                ck[0] += a * (1 - 0.8 * u2)
                ck[1] += a * (0.2 + 0.8 * u2)
                dk[0] = dk[1] = d
                pops += 1
            for j in range(2):
                xv = x[2 * i + (j if inch > 1 else 0)]
                if not on:
                    y[2 * i + j] = xv
                    continue
                tn[j] += ctone * (xv - tn[j])
                ck[j] *= dk[j]
                lp[j] += c300 * (ck[j] - lp[j])
                r = 2 * U() - 1
                hh[j] += chiss * (r - hh[j])
                y[2 * i + j] = xv + dust * (tn[j] - xv) + gate * (L * (r - hh[j]) + (ck[j] - lp[j]))
        n += Q
        if n >= 2048:
            n = 0
            reports.append(pops)
            pops = 0
    return y, reports, di


if __name__ == "__main__":
    a = sys.argv[1:]
    x, sets, draws, got, rep = load(a[0]), load(a[1]), load(a[2]), load(a[3]), load(a[4])
    sr, inch = float(a[5]), int(a[6])
    want, wrep, used = model(x, sets, draws, sr, inch)
    ok = verdict("dust", float(np.max(np.abs(want - got[: len(want)]))) if len(want) else 0.0, 1e-6)
    if list(map(int, rep)) != wrep:
        print(f"dust: reports differ: {len(rep)} made, {len(wrep)} modelled, sums {int(sum(rep))} and {sum(wrep)}")
        ok = False
    if used != len(draws):
        print(f"dust: the model used {used} draws of {len(draws)}")
        ok = False
    finish(ok)
