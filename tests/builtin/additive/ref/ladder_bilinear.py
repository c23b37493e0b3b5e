#!/usr/bin/python3
"""The bass's rendered ladder against scipy's bilinear transform of the analog four-pole ladder.

Reads JSON lines {"sr", "fc", "k", "slope", "f", "gain"}: the rendered filter's gain at f for a
sine of level 0.001. The analog filter is 1 / ((1 + s/w)^4 + k), times (1 + s/w)^2 for slope 12,
with w prewarped to 2 sr tan(pi fc / sr); its bilinear transform is read at f with freqz. Exits 1
when a gain is more than 0.1 dB away.
"""
import json
import sys

import numpy as np
from scipy import signal


def main():
    worst = 0.0
    rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
    for r in rows:
        sr, fc, k = r["sr"], r["fc"], r["k"]
        w = 2 * sr * np.tan(np.pi * fc / sr)
        one = np.poly1d([1 / w, 1])
        den = one ** 4 + k
        num = one ** 2 if r["slope"] == 12 else np.poly1d([1.0])
        bz, az = signal.bilinear(num.coeffs, den.coeffs, fs=sr)
        _, h = signal.freqz(bz, az, worN=[r["f"]], fs=sr)
        want = 20 * np.log10(abs(h[0]))
        got = 20 * np.log10(r["gain"])
        err = abs(got - want)
        if err > 0.1:
            print(f"slope {r['slope']}, k {k}, {r['f']} Hz: {got:.3f} dB against {want:.3f} dB")
        worst = max(worst, err)
    print(f"{len(rows)} gains: worst {worst:.3g} dB")
    sys.exit(0 if worst <= 0.1 else 1)


main()
