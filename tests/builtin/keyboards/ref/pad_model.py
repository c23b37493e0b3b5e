"""Reference model of the supersaw pad "ro-6": the voice's partials and the shared low-pass.

  pad_model.py saws <render> <rate> <note> <spread> <from_s>
      the render of one held note (dry path, drift 0) shows five saws at 40*spread cents per
      step around f and a sub at f/2, each within 0.3 Hz
  pad_model.py lowpass <freqs> <mags> <air>
      the filter's magnitudes agree within 0.5 dB with the Web Audio low-pass at Q 0.5 (dB) and
      300*40^air Hz
"""
import sys

import numpy as np

from common import finish, load, verdict

STEPS = [-1, -0.5, 0, 0.5, 1]


def peak_near(freqs, spec, f, width):
    band = (freqs > f - width) & (freqs < f + width)
    idx = np.nonzero(band)[0]
    k = idx[np.argmax(spec[idx])]
    # parabolic interpolation on the log magnitude
    a, b, c = np.log(spec[k - 1] + 1e-30), np.log(spec[k] + 1e-30), np.log(spec[k + 1] + 1e-30)
    p = 0.5 * (a - c) / (a - 2 * b + c)
    return freqs[k] + p * (freqs[1] - freqs[0])


def saws(path, rate, note, spread, t0):
    x = load(path)
    rate = float(rate)
    x = x[int(float(t0) * rate):]
    n = len(x)
    w = np.hanning(n)
    pad = 16 * n
    spec = np.abs(np.fft.rfft(x * w, pad))
    freqs = np.fft.rfftfreq(pad, 1 / rate)
    f = 440 * 2 ** ((float(note) - 69) / 12)
    ok = True
    worst = 0.0
    for r in STEPS:
        want = f * 2 ** (r * 40 * float(spread) / 1200)
        # each saw is searched for within a quarter of the gap to its neighbours
        gap = f * (2 ** (20 * float(spread) / 1200) - 1)
        got = peak_near(freqs, spec, want, gap / 2)
        worst = max(worst, abs(got - want))
    ok &= verdict("saws (Hz)", worst, 0.3)
    got = peak_near(freqs, spec, f / 2, 3)
    ok &= verdict("sub (Hz)", abs(got - f / 2), 0.3)
    finish(ok)


def lowpass(fpath, mpath, air):
    f = load(fpath)
    m = load(mpath)
    fc = 300 * 40 ** float(air)
    rate = 48000.0
    w0 = 2 * np.pi * fc / rate
    alpha = np.sin(w0) / (2 * 10 ** (0.5 / 20))
    b0 = (1 - np.cos(w0)) / 2
    b1 = 1 - np.cos(w0)
    b2 = b0
    a0 = 1 + alpha
    a1 = -2 * np.cos(w0)
    a2 = 1 - alpha
    z = np.exp(-1j * 2 * np.pi * f / rate)
    h = (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z)
    want = 20 * np.log10(np.abs(h))
    got = 20 * np.log10(np.maximum(m, 1e-12))
    # far down the stop band both are tiny; compare where the response is within 60 dB
    sel = want > -60
    finish(verdict("low-pass (dB)", float(np.max(np.abs(got[sel] - want[sel]))), 0.5))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "saws":
        saws(*sys.argv[2:])
    elif cmd == "lowpass":
        lowpass(*sys.argv[2:])
    else:
        sys.exit("unknown command " + cmd)
