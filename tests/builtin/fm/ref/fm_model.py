"""Model of the FM synth's gene code and of its processor.

usage: fm_model.py genes codes.f64 records.f64 texts.txt
  codes: 16 genes per code; records: the 18 fields the C++ decoder gave for each code (1e-12);
  texts: the 16 descriptions of each code, one a line (exact).
usage: fm_model.py render cases.f64 out.f64 frames rate
  cases: 16 genes, pitch, velocity, duration per case; out: for each case `frames` left samples
  then `frames` right samples from the C++ processor (1e-5). Every case is one scheduled note at
  time 0 rendered in 128-frame quanta; the model runs all cases side by side."""
import math
import sys

import numpy as np

from common import finish, load, verdict

RA = [0.5, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5, 6, 7, 8, 11, 14]
RB = [1, 2, 3, 4, 5, 6, 7, 9, 0.5, 1.5, 2.5, 3.5, 1.41, 2.76, 5.4, 13]
T = np.sin(2 * np.pi * np.arange(4097) / 4096).astype(np.float32)


def decode(g):
    u = [x / 255.0 for x in g]
    h, l = g[7] >> 4, g[7] & 15
    return [RA[g[0] >> 4], 7 * u[1] * u[1], RB[g[2] >> 4], 4 * u[3] * u[3] * u[3], 1.6 * u[4], u[5],
            0.03 * 100 ** u[6], 0.3 * 30 ** (h / 15), l / 15, 0.002 + 1.5 * u[8] ** 4, 0.05 * 200 ** u[9],
            u[10], 0.03 * 100 ** u[11], 0.875 + 5.6 * u[12], 0.6 + 8 * u[13] * u[13], 30 * u[14] * u[14],
            0.3 + 0.7 * u[14], 0.8 * u[15] * u[15]]


def pct(x):
    return f"{math.floor(100 * x + 0.5)}%"


def secs(x):
    return f"{math.floor(1000 * x + 0.5):.0f} ms" if x < 1 else f"{x:.1f} s"


def hz(f):
    if f >= 1000:
        return f"{f / 1000:.1f} khz"
    if f < 10:
        return f"{f:.1f} hz"
    return f"{f:.0f} hz"


def short(x):
    return repr(float(x)).removesuffix(".0")


def describe(g):
    q = decode(g)
    u = [x / 255.0 for x in g]
    return ["x " + short(q[0]), pct(u[1]), "x " + short(q[2]), pct(u[3]), pct(u[4]), pct(q[5]), secs(q[6]),
            hz(q[7]) + "  " + pct(q[8]), secs(q[9]), secs(q[10]), pct(q[11]), secs(q[12]),
            f"x {2 ** q[13]:.1f} of note", f"q {q[14]:.1f}", f"{q[15]:.1f} cents", pct(u[15])]


def genes(codes_path, rec_path, texts_path):
    codes = load(codes_path).reshape(-1, 16).astype(int)
    recs = load(rec_path).reshape(-1, 18)
    texts = open(texts_path, encoding="utf-8").read().split("\n")
    err = 0.0
    bad = 0
    for i, g in enumerate(codes):
        want = np.array(decode(list(g)))
        err = max(err, float(np.max(np.abs(want - recs[i]) / np.maximum(1, np.abs(want)))))
        for k, t in enumerate(describe(list(g))):
            got = texts[16 * i + k]
            if got != t:
                if bad < 10:
                    print(f"code {i} gene {k}: {got!r}, model {t!r}")
                bad += 1
    print(f"{bad} texts differ")
    return verdict("records", err, 1e-12) and bad == 0


def tsin(p):
    x = 4096.0 * p
    i = np.trunc(x).astype(np.int64)
    j = i & 4095
    f = (x - i).astype(np.float32)
    a = T[j]
    return (a + (T[j + 1] - a) * f).astype(np.float64)


def render(cases_path, out_path, frames, sr):
    c = load(cases_path).reshape(-1, 19)
    got = load(out_path).reshape(len(c), 2, frames)
    n = len(c)
    Q = np.array([decode([int(x) for x in row[:16]]) for row in c])
    rA, dA, rB, dB, beta, bite, tb, lr, ld, ta, td, sl, tr, cut, Qf, cents, width, send = Q.T
    pitch, vel, dur = c[:, 16], c[:, 17], c[:, 18]
    f = 440 * 2 ** ((pitch - 69) / 12)
    det = np.stack([2 ** (-cents / 2400), 2 ** (cents / 2400)])
    ks = np.where(pitch > 60, 2 ** ((60 - pitch) / 24), 1.0)
    t = np.zeros(n); e = np.zeros(n); st = np.zeros(n, int); rel = np.zeros(n, bool); lfo = np.zeros(n)
    pc = np.zeros((2, n)); pa = np.zeros((2, n)); pb = np.zeros((2, n)); y1 = np.zeros((2, n)); y2 = np.zeros((2, n))
    s1 = np.zeros((2, n)); s2 = np.zeros((2, n))
    amp = np.zeros(n); ampS = np.zeros(n); ia = np.zeros(n); iaS = np.zeros(n); ib = np.zeros(n)
    a1 = np.zeros(n); a2 = np.zeros(n); a3 = np.zeros(n); vib = np.ones(n)
    alive = np.ones(n, bool)
    N = int(math.floor(sr))
    dl = np.zeros((n, N), np.float32); dr = np.zeros((n, N), np.float32)
    c0 = int(math.floor(0.27 * sr + 0.5)); c1 = int(math.floor(0.36 * sr + 0.5))
    w = 0
    out = np.zeros((n, 2, frames))
    dt = 8 / sr
    vk = 0.5 + 0.5 * vel
    wl, wr = (1 + width) / 2, (1 - width) / 2
    for q0 in range(0, frames, 128):
        now = q0 / sr
        ok = np.ones(n, bool)
        S = np.zeros((n, 128))
        for k in range(128):
            if k % 8 == 0:
                t = t + dt
                rel = rel | (now >= dur)
                st = np.where(rel, 2, st)
                e0 = e + dt / ta
                reach = (st == 0) & (e0 >= 1)
                e = np.where(st == 0, np.where(reach, 1.0, e0), e)
                e = np.where(st == 1, e + (sl - e) * (1 - np.exp(-3 * dt / td)), e)
                e = np.where(st == 2, e + (0 - e) * (1 - np.exp(-3 * dt / tr)), e)
                st = np.where(reach, 1, st)
                lfo = lfo + lr * dt
                m = ld * np.sin(2 * np.pi * lfo)
                kk = bite * np.exp(-t / tb) + (1 - bite)
                amp = (0.4 + 0.6 * vel) * e
                ia = ks * (1 + 0.4 * m) * dA * kk * vk
                ib = dB * kk * ks * vk
                vib = 1 + 0.004 * m
                fc = np.minimum(0.45 * sr, np.maximum(30.0, 2 ** (cut + 0.5 * m) * f))
                g = np.tan(np.pi * fc / sr)
                a1 = 1 / (1 + g * (1 / Qf + g)); a2 = g * a1; a3 = g * a2
                ok = (e >= 0.0002) | ((st == 1) & (sl >= 0.001)) | (st == 0)
            ampS = ampS + 0.05 * (amp - ampS)
            iaS = iaS + 0.05 * (ia - iaS)
            o = np.zeros((2, n))
            for h in range(2):
                a = tsin(pa[h] + beta * (y1[h] + y2[h]) / (4 * np.pi))
                y2[h] = y1[h]; y1[h] = a
                b = tsin(pb[h])
                cc = tsin(pc[h] + (ib * b + iaS * a) / (2 * np.pi))
                d = vib * f * det[h] / sr
                x = pc[h] + d; pc[h] = x - np.floor(x)
                x = pa[h] + d * rA; pa[h] = x - np.floor(x)
                x = pb[h] + d * rB; pb[h] = x - np.floor(x)
                v3 = cc - s2[h]
                v1 = a1 * s1[h] + a2 * v3
                v2 = s2[h] + a2 * s1[h] + a3 * v3
                s1[h] = 2 * v1 - s1[h]; s2[h] = 2 * v2 - s2[h]
                o[h] = v2 * ampS * 0.2
            L = np.where(alive, o[0] * wl + o[1] * wr, 0.0)
            R = np.where(alive, o[0] * wr + o[1] * wl, 0.0)
            out[:, 0, q0 + k] = L.astype(np.float32)
            out[:, 1, q0 + k] = R.astype(np.float32)
            S[:, k] = (L + R) * send
        alive = alive & ok
        for k in range(128):
            eL = dl[:, (w + N - c0) % N].astype(np.float64)
            eR = dr[:, (w + N - c1) % N].astype(np.float64)
            dl[:, w] = (S[:, k] + 0.45 * eR).astype(np.float32)
            dr[:, w] = (0.45 * eL).astype(np.float32)
            w = (w + 1) % N
            out[:, 0, q0 + k] = np.tanh(out[:, 0, q0 + k] + eL).astype(np.float32)
            out[:, 1, q0 + k] = np.tanh(out[:, 1, q0 + k] + eR).astype(np.float32)
    err = float(np.max(np.abs(out - got)))
    print(f"peak {np.max(np.abs(out)):.3f}")
    return verdict("render", err, 1e-5)


if __name__ == "__main__":
    if sys.argv[1] == "genes":
        finish(genes(sys.argv[2], sys.argv[3], sys.argv[4]))
    else:
        finish(render(sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])))
