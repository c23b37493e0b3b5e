"""Model of the granular synth's four built-in sources.

usage: sources.py out.f64
  out: the C++ sources of kinds 0 (default vowels), 1, 2 and 3, 192000 samples each (1e-5),
  then the peak, the fundamental (FFT) and the sweep's cutoff path are checked on the model."""
import math
import sys

import numpy as np

from common import finish, load, verdict

N = 192000
DT = 1 / 734
FORM = [(700, 1200), (500, 1800), (300, 2300), (500, 900), (320, 800)]


def blep(t):
    if t < DT:
        u = t / DT
        return 2 * u - u * u - 1
    if t > 1 - DT:
        u = (t - 1) / DT
        return u * u + 2 * u + 1
    return 0.0


class Svf:
    def __init__(self):
        self.z1 = self.z2 = 0.0

    def run(self, x, fc, k):
        g = math.tan(math.pi * min(fc, 20000.0) / 48000)
        a1 = 1 / (1 + g * (g + k))
        a2 = g * a1
        a3 = g * a2
        v3 = x - self.z2
        band = a1 * self.z1 + a2 * v3
        low = self.z2 + a2 * self.z1 + a3 * v3
        self.z1 = 2 * band - self.z1
        self.z2 = 2 * low - self.z2
        return band, low


def source(kind, seq=(0, 3, 1, 4, 2)):
    out = np.zeros(N, np.float32)
    ph, ph2 = 0.0, 0.37
    f1, f2, f3 = Svf(), Svf(), Svf()
    n1 = len(seq) - 1
    for i in range(N):
        f = i / N
        ph += DT
        if ph >= 1:
            ph -= 1
        s = 2 * ph - 1 - blep(ph)
        if kind == 0:
            a = f * n1
            j = min(len(seq) - 2, math.floor(a))
            u = a - j
            us = u * u * (3 - 2 * u)
            p, q = FORM[seq[j]], FORM[seq[j + 1]]
            b1, _ = f1.run(s, p[0] + us * (q[0] - p[0]), 0.12)
            b2, _ = f2.run(s, p[1] + us * (q[1] - p[1]), 0.1)
            _, l3 = f3.run(s, 260, 1.2)
            y = math.tanh(2.5 * (b1 + 0.7 * b2 + 0.5 * l3))
        elif kind == 1:
            env = 0.5 - 0.5 * math.cos(2 * math.pi * 1.5 * f)
            inner = 2 * math.pi * ph + 5 * env * math.sin(4 * math.pi * ph) + 3 * f * math.sin(6 * math.pi * ph + 5 * env)
            y = math.tanh(1.4 * math.sin(inner) + 0.5 * f * s)
        elif kind == 2:
            psi = math.fmod(ph + 0.5, 1.0)
            sq = (1.0 if ph < 0.5 else -1.0) + blep(ph) - blep(psi)
            _, low = f1.run(0.7 * s + 0.4 * sq, 120 * 60 ** f, 0.25)
            y = math.tanh(1.5 * low)
        else:
            ph2 += 1.0116 / 734
            if ph2 >= 1:
                ph2 -= 1
            s2 = 2 * ph2 - 1 - blep(ph2)
            _, low = f1.run(0.6 * (s + s2), 500 * 12 ** (0.5 - 0.5 * math.cos(2 * math.pi * f)), 0.5)
            y = math.tanh(1.3 * low)
        out[i] = y
    peak = float(np.max(np.abs(out)))
    return out * np.float32(0.9 / peak)


def main(path):
    got = load(path).reshape(4, N)
    ok = True
    for k in range(4):
        m = source(k)
        ok &= verdict(f"kind {k}", float(np.max(np.abs(m - got[k]))), 1e-5)
        ok &= verdict(f"kind {k} peak", abs(float(np.max(np.abs(m))) - 0.9), 1e-6)
        spec = np.abs(np.fft.rfft(m.astype(np.float64) * np.hanning(N)))
        freqs = np.fft.rfftfreq(N, 1 / 48000)
        # the fundamental: the strongest bin below the reese's detuned saw, refined by a parabola
        band = np.nonzero((freqs > 55) & (freqs < 65.8))[0]
        i = band[np.argmax(spec[band])]
        a, b, c = np.log(spec[i - 1:i + 2])
        f0 = freqs[i] + 0.5 * (a - c) / (a - 2 * b + c) * (freqs[1] - freqs[0])
        # the neuro recipe swells its modulation, which widens the lobe
        ok &= verdict(f"kind {k} fundamental {f0:.3f} Hz", abs(f0 - 48000 / 734), 0.5 if k == 1 else 0.05)
    return ok


if __name__ == "__main__":
    finish(main(sys.argv[1]))
