"""The flanger's measured comb against scipy.signal.freqz of dry + k z^-D / (1 - g z^-D).

usage: xf1_comb.py freqs.f64 gains.f64 rate D g dry wet
gains: the measured gain in dB at each frequency; k = sqrt(max(0.05, 1 - g^2)) * wet."""
import math
import sys

import numpy as np
from scipy.signal import freqz

from common import finish, load, verdict


def main():
    freqs, gains = load(sys.argv[1]), load(sys.argv[2])
    sr, D, g, dry, wet = (float(a) for a in sys.argv[3:8])
    D = int(D)
    k = math.sqrt(max(0.05, 1 - g * g)) * wet
    b = np.zeros(D + 1)
    b[0] = dry
    b[D] += k
    a = np.zeros(D + 1)
    a[0] = 1
    a[D] = -g
    # dry (1 - g z^-D) + k z^-D over (1 - g z^-D)
    b = b + np.concatenate(([0.0] * D, [-g * dry]))
    _, h = freqz(b, a, worN=2 * np.pi * freqs / sr)
    want = 20 * np.log10(np.abs(h))
    finish(verdict("comb gain (dB)", float(np.max(np.abs(want - gains))), 0.1))


main()
