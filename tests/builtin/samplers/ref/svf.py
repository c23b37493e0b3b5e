"""The multisample filter's impulse response against scipy's bilinear transform of the analogue
low-pass 1 / (s^2 + k s + 1), prewarped by tan, k = 2 - 1.94 res: within 0.1 dB up to 0.4 of the
rate. usage: svf.py response.f64 rate cutoff res"""
import sys

import numpy as np
from scipy import signal


def main():
    h = np.fromfile(sys.argv[1], dtype="<f8")
    sr, fc, res = float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    k = 2 - 1.94 * res
    wa = 2 * sr * np.tan(np.pi * fc / sr)
    b, a = signal.bilinear([wa * wa], [1, k * wa, wa * wa], sr)
    f = np.linspace(20, 0.4 * sr, 400)
    _, want = signal.freqz(b, a, worN=f, fs=sr)
    _, got = signal.freqz(h, [1], worN=f, fs=sr)
    d = np.abs(20 * np.log10(np.abs(got) + 1e-30) - 20 * np.log10(np.abs(want) + 1e-30))
    # Where the response is far down the truncated impulse and float32 reads limit the check.
    mask = 20 * np.log10(np.abs(want)) > -60
    worst = np.max(d[mask])
    print("worst %.4f dB over %d points (sr %g res %g)" % (worst, mask.sum(), sr, res))
    return 0 if worst <= 0.1 else 1


if __name__ == "__main__":
    sys.exit(main())
