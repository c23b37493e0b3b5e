"""Model of the tape's processor, sample by sample.

usage: xt.py run x.f64 sets.f64 draws.f64 y.f64 sr inch
  x: interleaved stereo input; inch: 0, 1 or 2 input channels the processor saw; sets: warm,
  age, on for each 128-frame quantum; draws: the processor's random draws in order; y: its
  interleaved stereo output. Output within 1e-6, and every draw used.
usage: xt.py resp h.f64 warm sr amp
  h: the left output for an impulse of height amp at age 0; its spectrum within 0.05 dB of the
  small-signal response of the saturator, head bump, tape delay and the two 18 kHz poles."""
import math
import sys

import numpy as np
from scipy import signal

from common import finish, load, verdict

Q = 128


def one_pole(f, sr):
    return 1 - math.exp(-2 * math.pi * f / sr)


def f32(v):
    return float(np.float32(v))


def model(x, sets, draws, sr, inch):
    frames = len(x) // 2
    y = np.zeros(2 * (frames // Q) * Q)
    di = 0

    def U():
        nonlocal di
        u = draws[di]
        di += 1
        return u

    buf = [[0.0] * 2048, [0.0] * 2048]
    a = [0.0, 0.0]
    b = [0.0, 0.0]
    h1 = [0.0, 0.0]
    h2 = [0.0, 0.0]
    n = [0.0, 0.0]
    w = 0
    t = drift = dt = dc = 0.0
    drop = drop_t = 1.0
    for q in range(frames // Q):
        warm, age, on = sets[3 * q], sets[3 * q + 1], sets[3 * q + 2] > 0.5
        if inch == 0:
            continue
        k = 1 + 6 * warm
        beta = 0.15 * warm
        off = math.tanh(beta)
        m = 1 / k ** 0.6
        c110, c45, ch = one_pole(110, sr), one_pole(45, sr), one_pole(2000, sr)
        cage = one_pole(min(0.45 * sr, 18000 * 0.22 ** age), sr)
        for i in range(q * Q, q * Q + Q):
            t += 1 / sr
            dc -= 1
            if dc <= 0:
                dc = math.floor(sr * (0.2 + 0.4 * U()) + 0.5)
                dt = 2 * U() - 1
                drop_t = 1.0
                if age > 0.5 and U() < (age - 0.5) * 0.5:
                    drop_t = 1 - U() * (age - 0.4) * 0.5
            drift += 0.00004 * (dt - drift)
            drop += 0.002 * (drop_t - drop)
            D = 0.0025 * sr + age * age * 0.0012 * sr * (0.7 * math.sin(2 * math.pi * 0.55 * t) + 0.6 * drift)
            for j in range(2):
                xv = x[2 * i + (j if inch > 1 else 0)]
                if not on:
                    y[2 * i + j] = xv
                    buf[j][w] = f32(xv)
                    continue
                c = m * (math.tanh(k * xv + beta) - off)
                a[j] += c110 * (c - a[j])
                b[j] += c45 * (c - b[j])
                buf[j][w] = f32(c + 0.9 * warm * (a[j] - b[j]))
                p = w - (D + age * age * 0.00015 * sr * math.sin(2 * math.pi * 6.3 * t + 1.3 * j))
                fl = math.floor(p)
                f = p - fl
                i0 = int(fl) % 2048
                yv = buf[j][i0] * (1 - f) + buf[j][(i0 + 1) % 2048] * f
                h1[j] += cage * (yv - h1[j])
                h2[j] += cage * (h1[j] - h2[j])
                r = 2 * U() - 1
                n[j] += ch * (r - n[j])
                y[2 * i + j] = h2[j] * drop + age * age * 0.012 * (r - n[j])
            w = (w + 1) % 2048
    return y, di


def run(args):
    x, sets, draws, got = load(args[0]), load(args[1]), load(args[2]), load(args[3])
    sr, inch = float(args[4]), int(args[5])
    want, used = model(x, sets, draws, sr, inch)
    ok = verdict("tape", float(np.max(np.abs(want - got[: len(want)]))) if len(want) else 0.0, 1e-6)
    if used != len(draws):
        print(f"tape: the model used {used} draws of {len(draws)}")
        ok = False
    return ok


def resp(args):
    h = load(args[0])
    warm, sr, amp = float(args[1]), float(args[2]), float(args[3])
    k = 1 + 6 * warm
    beta = 0.15 * warm
    g = k ** 0.4 * (1 - math.tanh(beta) ** 2)
    n = len(h)
    w = np.linspace(2 * np.pi * 20 / sr, 2 * np.pi * 16000 / sr, 800)

    def lp(f):
        c = one_pole(f, sr)
        return signal.freqz([c], [1, -(1 - c)], worN=w)[1]

    d = 0.0025 * sr
    di = math.floor(d)
    fr = d - di
    z = np.exp(-1j * w)
    tape = (1 - fr) * z ** di + fr * z ** (di + 1)
    want = g * (1 + 0.9 * warm * (lp(110) - lp(45))) * tape * lp(18000) ** 2
    got = signal.freqz(h / amp, [1], worN=w)[1]
    err = np.max(np.abs(20 * np.log10(np.abs(got) / np.abs(want))))
    return verdict(f"tape response at warm {warm}", float(err), 0.05)


if __name__ == "__main__":
    mode = sys.argv[1]
    finish(run(sys.argv[2:]) if mode == "run" else resp(sys.argv[2:]))
