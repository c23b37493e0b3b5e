"""Model of the ring modulator and frequency shifter, and the sideband check.

usage: xr1.py model input.f64 settings.f64 output.f64 rate inch
  input: interleaved stereo; settings: freq, shift, wobble, mix, on for each 128-frame quantum;
  output: interleaved stereo of the C++ processor. Each allpass section is
  scipy.signal.lfilter([a, 0, -1], [1, 0, -a]); the carrier runs frame by frame.
usage: xr1.py sideband outputs.f64 freqs.f64 carrier rate frames
  outputs: one channel of `frames` samples per input sine (freqs); every sum sideband must stand
  at least 40 dB above the difference (Kaiser window, beta 14)."""
import math
import sys

import numpy as np
from scipy.signal import lfilter

from common import finish, load, verdict

A1 = [0.47940086558884, 0.8762184935393101, 0.9765975895081994, 0.9974992559355491]
A2 = [0.16175849836770106, 0.7330289323414906, 0.9453497003291134, 0.9905991566845291]


def chain(x, coefs):
    for a in coefs:
        x = lfilter([a, 0.0, -1.0], [1.0, 0.0, -a], x)
    return x


def model(x, sets, sr, inch):
    n = len(x) // 2
    quanta = n // 128
    n = quanta * 128
    cos = np.zeros(n)
    sin = np.zeros(n)
    shift = np.zeros(n)
    m = np.zeros(n)
    f = 0.0
    ph = lfo = 0.0
    for q in range(quanta):
        freq, sh, wob, mix, on = sets[5 * q: 5 * q + 5]
        F = 5000 ** freq
        if f == 0:
            f = F
        for i in range(128 * q, 128 * q + 128):
            f += 0.002 * (F - f)
            lfo += 0.45 / sr
            if lfo > 1:
                lfo -= 1
            k = 2 ** (2 * wob * math.sin(2 * math.pi * lfo))
            ph += k * f / sr
            if ph > 1:
                ph -= 1
            cos[i] = math.cos(2 * math.pi * ph)
            sin[i] = math.sin(2 * math.pi * ph)
            shift[i] = sh
            m[i] = mix if on else 0.0
    out = np.zeros(2 * n)
    chans = [x[0:2 * n:2], x[1:2 * n:2]]
    for j in range(2):
        xj = chans[min(j, inch - 1)].astype(np.float32).astype(np.float64) if inch > 0 else np.zeros(n)
        e = chain(xj, A1)
        I = np.concatenate(([0.0], e[:-1]))
        Q = chain(xj, A2)
        ring = cos * xj
        ssb = I * cos + Q * sin
        wet = ring + shift * (ssb - ring)
        out[j:2 * n:2] = xj * (1 - m) + 1.2 * m * wet
    return out


def level(y, f, sr):
    w = np.kaiser(len(y), 14)
    spec = np.abs(np.fft.rfft(y * w))
    b = f * len(y) / sr
    lo, hi = max(0, int(b) - 3), min(len(spec), int(b) + 5)
    return 20 * np.log10(np.max(spec[lo:hi]) + 1e-300)


def sideband(ys, freqs, carrier, sr, frames):
    ok = True
    worst = 1e9
    for i, f in enumerate(freqs):
        y = ys[i * frames:(i + 1) * frames]
        up = level(y, f + carrier, sr)
        down = level(y, abs(f - carrier), sr)
        if f + carrier < sr / 2:
            worst = min(worst, up - down)
            if up - down < 40:
                print(f"{f:.1f} Hz with a {carrier} Hz carrier: sum {up:.1f} dB, difference {down:.1f} dB")
                ok = False
    print(f"carrier {carrier}: the sum stands at least {worst:.1f} dB above the difference")
    return ok


def main():
    if sys.argv[1] == "model":
        x, sets, y = (load(a) for a in sys.argv[2:5])
        sr = float(sys.argv[5])
        inch = int(sys.argv[6])
        want = model(x, sets, sr, inch)
        finish(verdict("ring output", float(np.max(np.abs(want - y[:len(want)]))), 1e-6))
    else:
        ys, freqs = load(sys.argv[2]), load(sys.argv[3])
        finish(sideband(ys, freqs, float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])))


main()
