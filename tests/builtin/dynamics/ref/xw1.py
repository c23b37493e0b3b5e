"""The limiter: look-ahead length and delay, the ceiling under hostile input, a sample-exact model."""
from common import render, check, done, f32, noise
import math

import numpy as np



def LA(sr):
    return max(8, int(math.floor(0.005 * sr + 0.5)))


check(LA(48000) == 240 and LA(44100) == 221 and LA(1000) == 8, "look-ahead lengths")

# The delay is the look-ahead: a small impulse passes unchanged, LA frames late.
for sr in (44100.0, 48000.0, 96000.0):
    x = np.zeros(4096)
    x[100] = 0.25
    y = render("xw1", {"sr": sr, "push": 1.0, "ceil": 1.0}, x)
    k = int(np.argmax(np.abs(y[:, 0])))
    check(k - 100 == LA(sr) and abs(y[k, 0] - 0.25) < 1e-7, "delay at %g: %d" % (sr, k - 100))

# No output sample above the ceiling.
n = 48000
imp = np.zeros((n, 2))
imp[::1000] = 1.0
imp[500::1000] = -1.0
alt = np.where(np.arange(n) % 2 == 0, 1.0, -1.0)
cases = (("impulses", imp, 1.0), ("alternating", alt, 1.0), ("noise +18 db", noise(n, 3, 1.0), 10 ** (18 / 20)))
for name, x, push in cases:
    for ceil_db in (-12.0, -6.0, 0.0):
        c = f32(10 ** (ceil_db / 20))
        y = render("xw1", {"push": push, "ceil": c}, x)
        check(np.max(np.abs(y)) <= c, "%s at ceiling %g: peak %g" % (name, ceil_db, np.max(np.abs(y))))


def model(x, push, ceil, sr=48000.0, on=True):
    L = LA(sr)
    dl = np.zeros((2, L), np.float32)
    gb = np.ones(L, np.float32)
    s, w, g, hold, cnt = float(L), 0, 1.0, 0, 0
    r = 1 - math.exp(-1 / (0.08 * sr))
    p = push if on else 1.0
    out = np.zeros_like(x)
    gains = np.zeros(x.shape[0])
    for q in range(0, x.shape[0], 128):
        for i in range(q, q + 128):
            a, b = p * f32(x[i, 0]), p * f32(x[i, 1])
            m = max(abs(a), abs(b))
            d = ceil / m if (on and m > ceil) else 1.0
            if d <= g:
                g, hold = d, L
            elif hold > 0:
                hold -= 1
            else:
                g += r * (d - g)
            s += g - float(gb[w])
            gb[w] = g
            k = min(1.0, s / L)
            gains[i] = k
            dlL, dlR = float(dl[0, w]), float(dl[1, w])
            dl[0, w], dl[1, w] = a, b
            w = (w + 1) % L
            lo, ro = dlL * k, dlR * k
            if on:
                lo, ro = min(max(lo, -ceil), ceil), min(max(ro, -ceil), ceil)
            out[i] = f32(lo), f32(ro)
        cnt += 128
        if cnt >= 1024:
            cnt = 0
            s = float(np.sum(gb.astype(np.float64)))
    return out, gains


# A -20 dB sine with one full-scale spike: the gain ramps down over the look-ahead before the
# spike leaves the delay line and holds; a plain clamp would leave the sine untouched around it.
n = 9600
t = np.arange(n)
x = 0.1 * np.sin(2 * math.pi * 440 * t / 48000)
spike = 5000
x[spike] = 1.0
ceil = f32(10 ** (-6 / 20))
y = render("xw1", {"push": 1.0, "ceil": ceil}, x)
want, gains = model(np.stack([x, x], 1), 1.0, ceil)
err = np.max(np.abs(y - want))
check(err < 1e-6, "spike model: max error %g" % err)
L = LA(48000)
# Output frame j carries input j - L with the mean gain of the targets of frames j-L+1 .. j; the
# spike enters at `spike`, so the gain falls linearly over the L frames before it leaves, is the
# needed gain when it leaves, and then only creeps back (hold, then the 80 ms release).
ramp = gains[spike:spike + L]
check(np.all(np.diff(ramp) < 0) and np.allclose(np.diff(ramp), (ceil - 1) / L, atol=1e-6),
      "gain falls linearly over the look-ahead before the peak")
check(abs(gains[spike + L] - ceil) < 1e-6, "gain at the peak is the needed gain")
check(np.max(gains[spike + L:spike + 2 * L]) - ceil < 0.02, "gain holds after the peak, releasing slowly")
check(abs(y[spike + L, 0] - ceil) < 1e-6, "the peak leaves at the ceiling")
j = np.arange(spike + 10, spike + L)
check(np.max(np.abs(y[j, 0] - x[j - L] * gains[j])) < 1e-6 and np.min(gains[j]) < 0.6,
      "the sine before the spike is turned down with it")

done()
