"""Model of the vapor tape's processor and of its wash room's response.

usage: xj.py run x.f64 sets.f64 draws.f64 y.f64 sr inch
  x: interleaved stereo input; inch: 0, 1 or 2 input channels the processor saw; sets: slow,
  wow, haze, stop, on for each 128-frame quantum; draws: the processor's random draws in order;
  y: its interleaved stereo output. Output within 1e-6, and every draw used.
usage: xj.py room ir.f64 draws.f64 sr
  ir: the two channels of the response one after the other; draws: the draws that made them.
  Equal to the model within 1e-6 (float32), the channels correlating below 0.1.
usage: xj.py peak y.f64 sr hz cents
  y: a mono render; its strongest partial within `cents` of hz.
usage: xj.py stop y.f64 sr at
  y: a held 440 Hz sine at slow 0.45 whose stop is engaged at sample `at`: from 368 Hz the
  instantaneous frequency only falls, and the largest sample step after the onset stays within
  that of the second before."""
import math
import sys

import numpy as np
from scipy import signal

from common import finish, load, verdict

Q = 128


def model(x, sets, draws, sr, inch):
    frames = len(x) // 2
    y = np.zeros(2 * (frames // Q) * Q)
    di = 0

    def U():
        nonlocal di
        u = draws[di]
        di += 1
        return u

    N = int(math.floor(8 * sr))
    b = [[0.0] * N, [0.0] * N]
    w = 0
    ph = t = 0.0
    v = spin = 1.0
    stopped = False
    lp = [0.0] * 4
    hs = dr = dtg = 0.0
    drt = 0

    def read(p):
        fl = math.floor(p)
        f = p - fl
        k = int(fl) % N
        k2 = (k + 1) % N
        return b[0][k] + f * (b[0][k2] - b[0][k]), b[1][k] + f * (b[1][k2] - b[1][k])

    for q in range(frames // Q):
        slow, wow, haze, stop, on = sets[5 * q: 5 * q + 5]
        stop, on = stop > 0.5, on > 0.5
        s0 = q * Q
        if not on:
            for i in range(s0, s0 + Q):
                for j in range(2):
                    y[2 * i + j] = 0.0 if inch == 0 else x[2 * i + (j if inch > 1 else 0)]
            continue
        hz = 1600 + 15000 * (1 - haze) ** 2
        kh = 1 - math.exp(-2 * math.pi * hz / sr)
        a = 1 + 3 * haze
        ra = 1 / math.sqrt(a)
        e = max(1.0, math.floor(0.06 * sr))
        ratio = 2 ** (-7 * slow / 12)
        for i in range(s0, s0 + Q):
            b[0][w] = float(np.float32(x[2 * i])) if inch > 0 else 0.0
            b[1][w] = float(np.float32(x[2 * i + (1 if inch > 1 else 0)])) if inch > 0 else 0.0
            t += 1 / sr
            drt -= 1
            if drt <= 0:
                drt = int(math.floor(0.4 * sr))
                dtg = 2 * U() - 1
            dr += (dtg - dr) * 0.00002
            m = 0.0028 * (math.sin(2 * math.pi * 0.55 * t) + 1) + 0.0012 * (dr + 1) + 0.00035 * (
                math.sin(2 * math.pi * 6.1 * t) + 1)
            D = m * sr * wow
            gain = 0.72
            if stop:
                v = max(0.0, v - 1 / (0.9 * sr))
                gain *= min(1.0, 12 * v)
                speed = v * spin * ratio
                stopped = True
            else:
                if stopped:
                    stopped = False
                    v = 1.0
                    spin = 0.2
                spin = min(1.0, spin + 1 / (0.45 * sr))
                speed = spin * ratio
            ph += (1 - speed) / e
            if ph >= 1:
                ph -= 1
            if ph < 0:
                ph += 1
            c = [0.0, 0.0]
            for j in range(2):
                pj = ph + 0.5 * j
                pj -= math.floor(pj)
                wt = math.sin(math.pi * pj)
                r0, r1 = read(w - (64 + e * pj + D))
                c[0] += wt * r0
                c[1] += wt * r1
            c = [c[0] * gain, c[1] * gain]
            hs += 0.5 * ((2 * U() - 1) * haze * 0.012 - hs)
            for j in range(2):
                yy = math.tanh(c[j] * a)
                lp[2 * j] += (yy * ra + hs - lp[2 * j]) * kh
                lp[2 * j + 1] += (lp[2 * j] - lp[2 * j + 1]) * kh
                y[2 * i + j] = lp[2 * j + 1]
            w = (w + 1) % N
    return y, di


def room(args):
    ir, draws, sr = load(args[0]), load(args[1]), float(args[2])
    L = int(math.floor(5.5 * sr))
    ok = len(ir) == 2 * L and len(draws) == 2 * L
    if not ok:
        print(f"room: {len(ir)} samples and {len(draws)} draws for 2 x {L}")
        return False
    tau = np.arange(L) / sr
    want = np.zeros(2 * L)
    for ch in range(2):
        r = draws[ch * L:(ch + 1) * L]
        coef = 0.5 - 0.4 * tau / 5.5
        e = 0.0
        env = np.exp(-1.25 * tau) * np.minimum(1.0, 30 * tau)
        out = np.empty(L)
        for j in range(L):
            e += (2 * r[j] - 1 - e) * coef[j]
            out[j] = e
        want[ch * L:(ch + 1) * L] = env * out
    ok = verdict("room", float(np.max(np.abs(want - ir))), 1e-6)
    cor = abs(np.corrcoef(ir[:L], ir[L:])[0, 1])
    return verdict("room channels' correlation", float(cor), 0.1) and ok


def peak(args):
    y, sr, hz, cents = load(args[0]), float(args[1]), float(args[2]), float(args[3])
    n = 1 << int(math.ceil(math.log2(len(y) * 8)))
    s = np.abs(np.fft.rfft(y * signal.windows.hann(len(y)), n))
    f = np.argmax(s) * sr / n
    return verdict(f"strongest partial {f:.2f} Hz against {hz}, cents", abs(1200 * math.log2(f / hz)), cents)


def stop(args):
    y, sr, at = load(args[0]), float(args[1]), int(args[2])
    ph = np.unwrap(np.angle(signal.hilbert(y)))
    f = np.diff(ph) * sr / (2 * np.pi)
    # Averaged over 10 ms, the frequency the shifter's crossfade wobbles about.
    k = int(0.01 * sr)
    fa = np.convolve(f, np.ones(k) / k, mode="valid")
    before = float(np.median(fa[at - int(0.5 * sr):at - k]))
    ok = verdict("frequency before the stop, Hz from 368", abs(before - 440 * 2 ** (-7 * 0.45 / 12)), 4)
    seg = fa[at:at + int(0.6 * sr)]
    rise = float(np.max(seg[int(0.05 * sr):] - np.minimum.accumulate(seg)[int(0.05 * sr):]))
    ok = verdict("largest rise during the stop, Hz", rise, 6) and ok
    ok = verdict("frequency at the stop's onset above the one before, Hz", float(np.max(seg[: int(0.05 * sr)]) - before), 6) and ok
    step_before = float(np.max(np.abs(np.diff(y[at - int(sr):at]))))
    step_after = float(np.max(np.abs(np.diff(y[at:at + int(0.5 * sr)]))))
    return verdict("largest step after the onset over the one before", step_after / step_before, 1.05) and ok


if __name__ == "__main__":
    mode, a = sys.argv[1], sys.argv[2:]
    if mode == "run":
        x, sets, draws, got = load(a[0]), load(a[1]), load(a[2]), load(a[3])
        want, used = model(x, sets, draws, float(a[4]), int(a[5]))
        ok = verdict("vapor tape", float(np.max(np.abs(want - got[: len(want)]))), 1e-6)
        if used != len(draws):
            print(f"vapor tape: the model used {used} draws of {len(draws)}")
            ok = False
        finish(ok)
    finish({"room": room, "peak": peak, "stop": stop}[mode](a))
