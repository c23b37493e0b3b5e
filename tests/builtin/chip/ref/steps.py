"""The stepped output: the kernel itself, random emits over several blocks, and a band-limited
pulse's spectrum against its harmonics."""
import sys

import numpy as np
from common import Blip, finish, kernel, load, verdict


def check_kernel(path):
    got = load(path).reshape(64, 16)
    want = kernel()
    ok = verdict("kernel", np.max(np.abs(got - want)), 1e-12)
    ok &= verdict("phase sums", np.max(np.abs(got.sum(axis=1) - 1)), 1e-12)
    return ok


def check_emits(emits_path, out_path, k, block):
    e = load(emits_path).reshape(-1, 3)  # block index, time, level
    out = load(out_path)
    b = Blip(k)
    res = []
    nblocks = len(out) // block
    clock_per_block = block / k
    for blk in range(nblocks):
        b.t0 = blk * clock_per_block
        for bi, t, lv in e:
            if int(bi) == blk:
                b.emit(t, lv)
        res.append(b.read(block))
    res = np.concatenate(res)
    return verdict("random emits", np.max(np.abs(res - out)), 1e-6)


def check_pulse(path, sr, f0):
    x = load(path)
    n = len(x)
    w = np.kaiser(n, 20)
    X = np.abs(np.fft.rfft((x - x.mean()) * w))
    freqs = np.fft.rfftfreq(n, 1 / sr)
    peak = X.max()
    # Bins more than a few bins (the Kaiser main lobe) away from every harmonic of f0.
    binhz = sr / n
    h = np.round(freqs / f0)
    dist = np.abs(freqs - h * f0)
    far = (dist > 12 * binhz) & (freqs > 30) & (freqs < 0.45 * sr)
    worst = 20 * np.log10(X[far].max() / peak + 1e-300)
    print(f"f0 {f0:.2f} Hz: worst bin off the harmonics {worst:.1f} dB")
    return worst < -40


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "kernel":
        finish(check_kernel(sys.argv[2]))
    elif what == "emits":
        finish(check_emits(sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5])))
    elif what == "pulse":
        ok = True
        for i in range(2, len(sys.argv), 2):
            ok &= check_pulse(sys.argv[i], 48000.0, float(sys.argv[i + 1]))
        finish(ok)
