"""Reference of the vocoder's band sections: each section's response against the bilinear
transform of the analog band-pass (s/Q)/(s^2 + s/Q + 1), prewarped at its centre.

usage: bands.py rows.f64 sr tol_db   (rows of f, Q, b0, b2, a1, a2)
"""
import math
import sys

import numpy as np
from scipy.signal import bilinear, freqz

from common import finish, load, verdict


def main():
    rows = load(sys.argv[1]).reshape(-1, 6)
    sr, tol = float(sys.argv[2]), float(sys.argv[3])
    worst = 0.0
    grid = np.geomspace(20, 0.49 * sr, 400)
    for f, q, b0, b2, a1, a2 in rows:
        fc = min(f, 0.45 * sr)
        w0 = 2 * sr * math.tan(math.pi * fc / sr)
        bz, az = bilinear([w0 / q, 0.0], [1.0, w0 / q, w0 * w0], sr)
        _, want = freqz(bz, az, worN=grid, fs=sr)
        _, got = freqz([b0, 0.0, b2], [1.0, a1, a2], worN=grid, fs=sr)
        db = lambda h: 20 * np.log10(np.maximum(np.abs(h), 1e-300))
        # Where the analog response is within 80 dB of its peak.
        keep = db(want) > -80
        worst = max(worst, float(np.max(np.abs(db(got)[keep] - db(want)[keep]))))
    finish(verdict("band sections (dB)", worst, tol))


if __name__ == "__main__":
    main()
