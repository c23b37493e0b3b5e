#!/usr/bin/python3
"""The curtain synth's wavetables, built with numpy's inverse real FFT from the painted curtains.

Reads JSON lines {"E": three 48-level curtains, "l": layer, "bm": bend, "f": fundamental,
"ratio": layer ratio, "sr": rate, "phases": 64 start offsets of 1024, "table": 1024 samples};
exits 1 when a table differs from the model by more than 1e-6.
"""
import json
import sys

import numpy as np


def table(E, l, bm, f, ratio, sr, phases):
    F = bm * f * ratio
    N = int(min(48, np.floor(min(12000.0, 0.45 * sr) / F)))
    c = np.zeros(N + 1)
    for i in range(1, N + 1):
        g = 47 * np.log(F * i / 60) / np.log(200.0)
        h = 0.0
        if g >= 0:
            k = min(46, int(np.floor(g)))
            ph = min(1.0, g - k)
            h = E[l][k] + ph * (E[l][k + 1] - E[l][k])
        c[i] = h * h / i ** 0.6
    if l == 0 and N >= 1:
        c[1] = max(c[1], 0.25)
    norm = max(0.15, np.sqrt(np.sum(c[1:] ** 2)))
    a = (c / norm).astype(np.float32).astype(np.float64)
    X = np.zeros(513, dtype=np.complex128)
    for i in range(1, N + 1):
        if a[i] < 0.0001:
            continue
        th = 2 * np.pi * phases[i] / 1024
        X[i] = 512 * a[i] * np.exp(1j * th)
    return np.fft.irfft(X, 1024)


def main():
    worst = 0.0
    rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
    for n, r in enumerate(rows):
        want = table(r["E"], r["l"], r["bm"], r["f"], r["ratio"], r["sr"], r["phases"])
        err = float(np.max(np.abs(np.array(r["table"]) - want)))
        if err > 1e-6:
            print(f"row {n} (layer {r['l']}, f {r['f']}, ratio {r['ratio']}): off by {err:.3g}")
        worst = max(worst, err)
    print(f"{len(rows)} tables: worst difference {worst:.3g}")
    sys.exit(0 if worst <= 1e-6 else 1)


main()
