"""The oscillator shapes, the partial tables and the tine, from their descriptions, against the
C++ values (float64 files).

usage: shapes.py shapes w1.f64 wv.f64 | tabs tab.f64 bars.f64 tilt rate | tine tine.f64 rate
"""
import sys

import numpy as np


def blep(t, dt):
    out = np.zeros_like(t)
    if dt <= 0:
        return out
    a = t < dt
    x = t[a] / dt
    out[a] = 2 * x - x * x - 1
    b = (t > 1 - dt) & ~a
    x = (t[b] - 1) / dt
    out[b] = x * x + 2 * x + 1
    return out


def w1(s, t, dt):
    if s == 0:
        return np.sin(2 * np.pi * t)
    if s == 1:
        return 1 - 4 * np.abs(t - 0.5)
    if s == 2:
        return (2 * t - 1) - blep(t, dt)
    t2 = t + 0.5
    t2 = np.where(t2 >= 1, t2 - 1, t2)
    return np.where(t < 0.5, 1.0, -1.0) + blep(t, dt) - blep(t2, dt)


def wv(t, dt, c):
    i = min(2, int(np.floor(c)))
    r = c - i
    if r < 0.0001:
        return w1(i, t, dt)
    if r > 0.9999:
        return w1(i + 1, t, dt)
    return (1 - r) * w1(i, t, dt) + r * w1(i + 1, t, dt)


def check(name, got, want, tol):
    err = np.max(np.abs(got - want))
    print("%s: max error %.3g" % (name, err))
    return err <= tol


def shapes(a, b):
    got1 = np.fromfile(a)
    got2 = np.fromfile(b)
    t = np.arange(200) / 200
    want1 = np.concatenate([w1(s, t, dt) for s in range(4) for dt in (0.0, 0.01, 0.2)])
    want2 = np.concatenate([wv(t, 0.01, c) for c in (0.0, 0.5, 1.0, 1.5, 2.25, 2.99995, 3.0)])
    ok = check("shapes", got1, want1, 1e-12) and check("morph", got2, want2, 1e-12)
    # The saw corrected by -0.25 at dt .01, t .005.
    ok = ok and abs(w1(2, np.array([0.005]), 0.01)[0] - (2 * 0.005 - 1 + 0.25)) < 1e-12
    return ok


def tabs(tab, bars, tilt, r):
    got = np.fromfile(tab)
    bars = np.fromfile(bars)
    k = np.arange(1024)
    want = np.zeros(10240)
    taken = []
    for w in range(10):
        top = 20 * 2 ** (w + 1)
        t = np.zeros(1024)
        n = 0
        for j in range(1, min(32, len(bars)) + 1):
            if 0.45 * r < top * j:
                break
            A = bars[j - 1] * j ** (1.2 * (2 * tilt - 1))
            if A < 0.0001:
                continue
            n = j
            t += A * np.sin(2 * np.pi * j * k / 1024 + 0.3 * j * j)
        taken.append(n)
        m = np.max(np.abs(t))
        want[1024 * w:1024 * (w + 1)] = t * (0.5 / m) if m > 0 else t
    ok = check("tables at %g, tilt %g" % (r, tilt), got, want, 1e-6)
    for w in range(10):
        pk = np.max(np.abs(got[1024 * w:1024 * (w + 1)]))
        if not (abs(pk - 0.5) < 1e-6 or (pk == 0 and np.max(np.abs(want[1024 * w:1024 * (w + 1)])) == 0)):
            print("table", w, "peaks at", pk)
            ok = False
    if r == 48000 and tilt == 0.5 and np.all(bars > 0.0001) and len(bars) == 32:
        # Table 0 takes 32 harmonics, table 9 the fundamental alone.
        if taken[0] != 32 or taken[9] != 1:
            print("harmonics taken", taken)
            ok = False
        spec = np.abs(np.fft.rfft(got[9216:]))
        if np.argmax(spec) != 1 or np.max(spec[2:]) > 1e-3 * spec[1]:
            print("table 9 is not the fundamental alone")
            ok = False
    return ok


def tine(path, r):
    got = np.fromfile(path)
    n = int(1.6 * r)
    t = np.arange(n) / r
    # Past 40 ms the click is gone: what is left is a constant multiple of the partials.
    x = np.zeros(n)
    for R, A, D in ((1, 1, 1.1), (2.01, 0.3, 0.5), (3.9, 0.22, 0.22), (5.43, 0.14, 0.12), (8.2, 0.07, 0.06)):
        x += A * np.exp(-t / D) * np.sin(2 * np.pi * 261.63 * R * t)
    late = t > 0.04
    k = np.dot(got[late], x[late]) / np.dot(x[late], x[late])
    err = np.max(np.abs(got[late] - k * x[late]))
    print("tine: %d frames, peak %.6f, scale %.6f, late error %.3g" % (len(got), np.max(np.abs(got)), k, err))
    return len(got) == n and abs(np.max(np.abs(got)) - 0.8) < 1e-6 and err < 1e-6


def main():
    kind = sys.argv[1]
    if kind == "shapes":
        ok = shapes(sys.argv[2], sys.argv[3])
    elif kind == "tabs":
        ok = tabs(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]))
    else:
        ok = tine(sys.argv[2], float(sys.argv[3]))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
