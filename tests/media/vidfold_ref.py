"""The stereo fold-down of a video's sound, as the extraction does it: channels c0..c(n-1) read
from interleaved 32-bit floats; with three or more channels
  left  = c0 + 0.7 c2 + 0.7 c4   (c4 only with more than 4 channels)
  right = c1 + 0.7 c2 + 0.7 c5   (c5 only with more than 5 channels)
each step a fused multiply-add in 32-bit floats: the product and sum are taken in 64-bit floats
(the product of two 32-bit floats is exact there) and rounded once to 32 bits. The low-frequency
channel 3 and channels from 6 on are left out; fewer than three channels stay as they are.

Usage: vidfold_ref.py IN.f32 OUT.f32 CHANNELS   (OUT is interleaved too)
"""
import sys

import numpy as np


def fma32(a, b, c):
    return (a.astype(np.float64) * b.astype(np.float64) + c.astype(np.float64)).astype(np.float32)


def fold(x):
    n = x.shape[1]
    if n < 3:
        return x
    k = np.float32(0.7)
    l = fma32(x[:, 2], k, x[:, 0])
    r = fma32(x[:, 2], k, x[:, 1])
    if n > 4:
        l = fma32(np.full_like(l, k), x[:, 4], l)
    if n > 5:
        r = fma32(np.full_like(r, k), x[:, 5], r)
    return np.stack([l, r], axis=1)


def main():
    src, dst, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    x = np.fromfile(src, dtype="<f4")
    x = x[: len(x) // n * n].reshape(-1, n)
    fold(x).astype("<f4").tofile(dst)


if __name__ == "__main__":
    main()
