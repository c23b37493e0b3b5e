"""The compressor against its knee law, its attack and release laws and a sample-exact model."""
from common import render, check, done, f32, noise
import math

import numpy as np


SR = 48000.0


def law(L, T, R, W=6.0):
    over = L - T
    if 2 * over < -W:
        return 0.0
    if 2 * abs(over) <= W:
        return (1 - 1 / R) * (over + W / 2) ** 2 / (2 * W)
    return (1 - 1 / R) * over


def square(n, amp, period=96):
    return np.where((np.arange(n) // (period // 2)) % 2 == 0, amp, -amp)


# The static law: a square wave has a constant peak, so the envelope settles on the knee's value.
seg = 12000
levels = np.arange(-60.0, 0.0001, 0.5)
for T in (-40.0, -24.0, -6.0):
    for R in (1.0, 4.0, 20.0):
        x = np.concatenate([square(seg, 10 ** (L / 20)) for L in levels])
        y = render("xc1", {"thr": T, "ratio": R, "attack": 0.0001, "release": 0.02}, x)
        worst = 0.0
        for i, L in enumerate(levels):
            A = f32(10 ** (L / 20))
            got = -20 * math.log10(abs(y[(i + 1) * seg - 1, 0]) / A)
            worst = max(worst, abs(got - law(20 * math.log10(A + 1e-9), T, R)))
        check(worst < 0.01, "knee law thr %g ratio %g: worst %.4f dB" % (T, R, worst))

# Attack and release: after a level step the reduction in dB follows 1 - e^(-t/tau).
for tau, kind in ((0.01, "attack"), (0.1, "release")):
    lo, hi = 10 ** (-30 / 20), 10 ** (-6 / 20)
    n1, n2 = 48000, 48000
    first, second = (lo, hi) if kind == "attack" else (hi, lo)
    x = np.concatenate([square(n1, first), square(n2, second)])
    s = {"thr": -40.0, "ratio": 4.0, "attack": tau if kind == "attack" else 0.0001,
         "release": tau if kind == "release" else 0.02}
    y = render("xc1", s, x)
    g1 = law(20 * math.log10(f32(first) + 1e-9), -40, 4)
    g2 = law(20 * math.log10(f32(second) + 1e-9), -40, 4)
    worst = 0.0
    for t in np.arange(0.002, 5 * tau, tau / 10):
        k = n1 + int(round(t * SR))
        red = -20 * math.log10(abs(y[k, 0]) / f32(second))
        want = g2 + (g1 - g2) * math.exp(-(k - n1 + 1) / (tau * SR))
        worst = max(worst, abs(red - want) / abs(g2 - g1))
    check(worst < 0.01, "%s law: worst %.4f of the step" % (kind, worst))


def model(x, key, s):
    """The processor frame by frame, in the same order of operations."""
    thr = [-24.0, s["thr"], s.get("tcT", 0)]
    rat = [4.0, s["ratio"], s.get("tcT", 0)]
    mk = [0.0, s.get("makeup", 0), s.get("tcM", 0)]
    mx = [1.0, s.get("mix", 1), s.get("tcM", 0)]
    att, rel = s["attack"], s["release"]
    on = not s.get("bypass", False)
    env = 0.0
    out = np.zeros_like(x)
    N = 128
    dt = N / SR

    def step(sm):
        if not (sm[2] > 0):
            sm[0] = sm[1]
        else:
            sm[0] += (1 - math.exp(-dt / sm[2])) * (sm[1] - sm[0])
        return sm[0]

    det = key if key is not None else x
    for q in range(0, x.shape[0], N):
        T = step(thr)
        R = step(rat)
        mkg = math.pow(10.0, step(mk) / 20)
        M = step(mx)
        a = math.exp(-1 / (att * SR))
        r = math.exp(-1 / (rel * SR))
        # A key quantum that is silent reaches the processor without channels: the main input
        # drives the detector then.
        src = det if np.max(np.abs(det[q:q + N])) > 1e-12 else x
        for i in range(q, q + N):
            d = max(abs(f32(src[i, 0])), abs(f32(src[i, 1])))
            L = 20 * math.log10(d + 1e-9)
            g = law(L, T, R)
            if g > env:
                env = env * a + (1 - a) * g
            else:
                env = env * r + (1 - r) * g
            gain, wet = 1.0, 0.0
            if on:
                gain, wet = math.pow(10.0, -env / 20) * mkg, M
            for k in range(2):
                v = f32(x[i, k])
                out[i, k] = f32(v * (1 - wet) + wet * gain * v)
    return out


n = 128 * 160
x = noise(n, 1, 0.9) * np.linspace(0.05, 1, n)[:, None]
key = noise(n, 2, 0.9) * (np.arange(n) % 9000 < 3000)[:, None]
for name, s, k in (
    ("self", {"thr": -18.0, "ratio": 6.0, "attack": 0.002, "release": 0.08, "makeup": 6.0, "mix": 0.7,
              "tcT": 0.01, "tcM": 0.02}, None),
    ("sidechain", {"thr": -30.0, "ratio": 20.0, "attack": 0.0003, "release": 0.3, "makeup": 0.0, "mix": 1.0,
                   "tcT": 0.01, "tcM": 0.02}, key),
):
    y = render("xc1", s, x, k, keyCh=2 if k is not None else 0)
    want = model(x, k, s)
    err = np.max(np.abs(y - want))
    check(err < 1e-6, "model %s: max error %g" % (name, err))

done()
