"""The ladder filter: each mode's small-signal response against the response law, and the
ladder's self-oscillation at full resonance."""
from common import render, render_all, check, done
import math

import numpy as np


SR = 48000.0
FORM = ((325, 700, 2530), (450, 800, 2830), (800, 1150, 2900), (400, 1600, 2700), (270, 2140, 2950))
FG = (1.0, 0.55, 0.28)


def vow(o):
    a = min(max((o - 7.23) / 5.3, 0), 0.9999)
    b = int(math.floor(4 * a))
    r = 4 * a - b
    return [FORM[b][m] + r * (FORM[b + 1][m] - FORM[b][m]) for m in range(3)]


def resp(o, f, sr, p):
    w = math.tan(math.pi * min(f, 0.49 * sr) / sr)
    fc = min(2 ** o, 0.45 * sr)
    s = w / math.tan(math.pi * fc / sr)
    mode, res = p["Mode"], p["Res"]
    if mode == 0:
        K = 4.2 * res
        H4 = (1 / (1 + 1j * s)) ** 4
        H = (1 + K / 2) * H4 / (1 + K * H4)
    elif mode <= 4:
        d = 2 - 1.96 * res
        den = (1 - s * s) + 1j * d * s
        num = {1: 1, 2: 1j * d * s, 3: -s * s, 4: 1 - s * s}[mode]
        H = num / den
    else:
        q = 1 / (5 + 25 * res)
        H = 0
        for m, F in enumerate(vow(o)):
            sm = w / math.tan(math.pi * min(F, 0.45 * sr) / sr)
            H += 1.6 * FG[m] * (1j * q * sm) / ((1 - sm * sm) + 1j * q * sm)
    return 10 * math.log10(abs(H) ** 2 + 1e-12)


def live_oct(p):
    return min(max(math.log2(20 * 1000 ** p["Cut"]), 4.33), 14.2)


# Steady tones at -60 dBFS, one per frequency, measured by projection over whole cycles.
N = 1 << 15
skip = 1 << 14
bins = np.unique(np.round(np.geomspace(30, 16000, 14) * N / SR).astype(int))
for mode in range(6):
    for cut, res in ((0.5, 0.0), (0.35, 0.5), (0.7, 0.8)):
        p = {"Cut": cut, "Res": res, "Drive": 0, "Env": 0.5, "Mode": mode, "Steps": [0] * 16}
        o = live_oct(p)
        t = np.arange(skip + N)
        worst = 0.0
        # One run of the renderer takes the tones of all bins, each on a filter of its own.
        ys = render_all("xv4", [(p, 1e-3 * np.sin(2 * math.pi * (b * SR / N) * t / SR)) for b in bins])
        for b, y in zip(bins, ys):
            f = b * SR / N
            y = y[skip:, 0]
            ph = np.exp(-2j * math.pi * f * t[skip:] / SR)
            got = 20 * math.log10(abs(2 * np.mean(y * ph)) / 1e-3)
            want = resp(o, f, SR, p) + 20 * math.log10(0.9) + (20 * math.log10(1.2) if mode > 0 else 0)
            if want > -30:
                worst = max(worst, abs(got - want))
        check(worst < 0.1, "mode %d cut %g res %g: worst %.3f dB" % (mode, cut, res, worst))


def ladder_model(n, cut, res, sr=SR, seed=1):
    """One channel of the ladder on silence with its dither, sample by sample."""
    rng = np.random.default_rng(seed).random(n)
    K = 4.2 * res
    Cin = 1 + K / 2
    f = min(2 ** live_oct({"Cut": cut}), 0.45 * sr)
    g = math.tan(math.pi * f / sr)
    G, B = g / (1 + g), 1 / (1 + g)
    st = [0.0] * 4
    out = np.zeros(n)
    for i in range(n):
        x = (rng[i] - 0.5) * 0.00001
        S = B * (G ** 3 * st[0] + G ** 2 * st[1] + G * st[2] + st[3])
        u = math.tanh((x * Cin - K * S) / (1 + K * G ** 4))
        for m in range(4):
            v = G * (u - st[m])
            y = st[m] + v
            st[m] = y + v
            u = y
        out[i] = math.tanh(0.9 * u)
    return out


n = 96000
for cut in (0.3, 0.5, 0.8):
    p = {"Cut": cut, "Res": 1.0, "Drive": 0, "Env": 0.5, "Mode": 0, "Steps": [0] * 16}
    y = render("xv4", p, np.zeros(n))[:, 0]
    tail = y[48000:]
    win = tail * np.hanning(len(tail))
    Y = np.abs(np.fft.rfft(win, 1 << 20))
    k = int(np.argmax(Y))
    a, b, c = np.log(Y[k - 1:k + 2] + 1e-300)
    fpk = (k + 0.5 * (a - c) / (a - 2 * b + c)) * SR / (1 << 20)
    fc = min(2 ** live_oct(p), 0.45 * SR)
    check(abs(fpk / fc - 1) < 0.005, "self-oscillation at cut %g: %.2f Hz against %.2f Hz" % (cut, fpk, fc))
    rms = 20 * math.log10(np.sqrt(np.mean(tail ** 2)))
    m = ladder_model(n, cut, 1.0)[48000:]
    mrms = 20 * math.log10(np.sqrt(np.mean(m ** 2)))
    check(abs(rms - mrms) < 0.5, "self-oscillation level at cut %g: %.2f dB against %.2f dB" % (cut, rms, mrms))
p = {"Cut": 0.5, "Res": 0.95, "Drive": 0, "Env": 0.5, "Mode": 0, "Steps": [0] * 16}
y = render("xv4", p, np.zeros(n))
check(20 * math.log10(np.max(np.abs(y)) + 1e-30) < -90, "res 0.95 stays below -90 dBFS on silence")
done()
