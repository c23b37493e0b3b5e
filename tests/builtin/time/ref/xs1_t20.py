"""The shimmer's wet decay time between 250 and 1000 Hz: T20 of the backward-integrated energy.

usage: xs1_t20.py wet.f64 rate decay   (wet: interleaved stereo impulse response)"""
import sys

import numpy as np
from scipy import signal

from common import finish, load, verdict


def t20(x, sr):
    e = np.cumsum((x ** 2)[::-1])[::-1]
    db = 10 * np.log10(e / e[0] + 1e-300)
    i5 = np.argmax(db <= -5)
    i25 = np.argmax(db <= -25)
    return 3 * (i25 - i5) / sr


def main():
    y = load(sys.argv[1]).reshape(-1, 2)
    sr, decay = float(sys.argv[2]), float(sys.argv[3])
    sos = signal.butter(4, [250, 1000], btype="bandpass", fs=sr, output="sos")
    want = 1 + 19 * decay * decay
    ok = True
    for c in range(2):
        t = t20(signal.sosfilt(sos, y[:, c]), sr)
        ok &= verdict(f"channel {c} T20 {t:.3f} s against {want:.3f} s", abs(t - want) / want, 0.10)
    finish(ok)


if __name__ == "__main__":
    main()
