"""Outside checks of the block synth's filters with scipy.

usage: filters.py svf rows.f64     (rows of mode, res, frequency, measured gain)
       filters.py dc in.f64 out.f64 level
"""
import math
import sys

import numpy as np
from scipy import signal


def svf(path):
    rows = np.fromfile(path).reshape(-1, 4)
    fs = 48000.0
    fc = 20 * 1000 ** 0.5
    wc = 2 * fs * math.tan(math.pi * fc / fs)  # prewarped, as g = tan(pi fc / r)
    worst = 0
    ok = True
    for mode, res, f, got in rows:
        k = 2 - 1.96 * res
        m = int(min(3, math.floor(mode * 4)))
        a = [1 / wc ** 2, k / wc, 1]
        b = {1: [0, 0, 1], 2: [0, k / wc, 0], 3: [1 / wc ** 2, 0, 0]}[m]
        bz, az = signal.bilinear(b, a, fs)
        _, h = signal.freqz(bz, az, worN=[f], fs=fs)
        want = abs(h[0])
        err = abs(20 * math.log10(got) - 20 * math.log10(want))
        worst = max(worst, err)
        if err > 0.1:
            print("mode %d res %.1f at %.1f Hz: %.3f dB, want %.3f dB" % (m, res, f, 20 * math.log10(got), 20 * math.log10(want)))
            ok = False
        if m == 2 and abs(f - fc) < 1 and abs(want - 1) > 1e-9:
            ok = False
    # The band pass peaks at 1 at the cutoff.
    for res in (0.3, 0.9):
        k = 2 - 1.96 * res
        bz, az = signal.bilinear([0, k / wc, 0], [1 / wc ** 2, k / wc, 1], fs)
        _, h = signal.freqz(bz, az, worN=[fc], fs=fs)
        ok = ok and abs(abs(h[0]) - 1) < 1e-9
    print("svf: %d points, worst %.4f dB" % (len(rows), worst))
    return ok


def dc(pin, pout, level):
    x = np.fromfile(pin)
    y = np.fromfile(pout)
    want = np.tanh(1.6 * level * signal.lfilter([1, -1], [1, -0.998], x))
    err = np.max(np.abs(want - y))
    print("dc blocker: max error %.3g over %d frames" % (err, len(x)))
    return err < 1e-6


def main():
    if sys.argv[1] == "svf":
        ok = svf(sys.argv[2])
    else:
        ok = dc(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
