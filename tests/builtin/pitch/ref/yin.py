"""Model of the pitch detector.

usage: yin.py frames.f64 results.f64 sr fmin fmax wf
  frames: the full-rate frames, one after another, each as long as the detector's frame;
  results: frequency, confidence and level of the C++ detector for each frame. The model sizes
  the detector itself, decimates by block averages, forms the cumulative mean normalised
  difference, picks the lag and refines it on the full-rate frame (differences in float32)."""
import math
import sys

import numpy as np

from common import finish, load, verdict


def rnd(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def sizes(sr, fmin, fmax, wf):
    dec = max(1, rnd(sr / 24000))
    sd = sr / dec
    t = math.ceil(sd / fmin) + 2
    w = math.ceil(t * wf)
    tmin = max(2, math.floor(sd / fmax))
    return dec, t, w, tmin, dec * (t + w + 2) + 8


def run(fr, sr, dec, t, w, tmin):
    N = dec * w
    last = fr[len(fr) - N:].astype(np.float64)
    rms = math.sqrt(float(np.sum(last * last)) / N)
    if rms < 0.001:
        return 0.0, 0.0, rms
    h = fr[: dec * (w + t)].astype(np.float64).reshape(w + t, dec).sum(axis=1) * (1.0 / dec)
    d = np.ones(t + 1)
    s = 0.0
    for tau in range(1, t + 1):
        e = h[:w] - h[tau:tau + w]
        c = float(np.sum(e * e))
        s += c
        d[tau] = c * tau / s if s > 0 else 1.0
    tau = -1
    for i in range(tmin, t):
        if d[i] < 0.15:
            tau = i
            break
    if tau >= 0:
        while tau + 1 < t and d[tau + 1] < d[tau]:
            tau += 1
    else:
        best = 1e9
        for i in range(tmin, t):
            if d[i] < best:
                best, tau = d[i], i
        if tau < 0 or best > 0.4:
            return 0.0, max(0.0, 1 - best), rms
    R = dec + 1
    ref = []
    for o in range(-R, R + 1):
        L = dec * tau + o
        if L < 2:
            ref.append(math.inf)
            continue
        e = (fr[:N] - fr[L:L + N]).astype(np.float32).astype(np.float64)
        ref.append(float(np.sum(e * e)))
    bo, bv = 0, math.inf
    for o in range(-R, R + 1):
        if ref[o + R] < bv:
            bv, bo = ref[o + R], o
    lag = dec * tau + bo
    if -R < bo < R:
        ym, y0, yp = ref[bo - 1 + R], ref[bo + R], ref[bo + 1 + R]
        den = ym - 2 * y0 + yp
        if den > 0 and math.isfinite(ym) and math.isfinite(yp):
            lag += 0.5 * (ym - yp) / den
    if lag < 2:
        return 0.0, 0.0, rms
    return sr / lag, 1 - d[tau], rms


def main():
    frames, res = load(sys.argv[1]), load(sys.argv[2])
    sr, fmin, fmax, wf = map(float, sys.argv[3:7])
    dec, t, w, tmin, F = sizes(sr, fmin, fmax, wf)
    n = len(frames) // F
    ok = len(res) == 3 * n and n > 0
    err = 0.0
    for k in range(n):
        fr = frames[k * F:(k + 1) * F].astype(np.float32)
        want = run(fr, sr, dec, t, w, tmin)
        got = res[3 * k:3 * k + 3]
        for a, b in zip(want, got):
            err = max(err, abs(a - b) / max(1.0, abs(a)))
    ok = verdict(f"detector at {sr:g} Hz over {n} frames", err, 1e-9) and ok
    finish(ok)


if __name__ == "__main__":
    main()
