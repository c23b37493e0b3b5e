#!/usr/bin/python3
"""The bass's level match, computed with numpy from the saved settings alone.

Reads JSON lines {"s": saved settings, "edo": divisions, "power": estimate, "level": factor,
"ref": reference power}; the first line is the factory default sound. The device takes its
reference from its built-in defaults before they are rounded to their saved form, so the model's
estimate of the saved defaults is held to it within 1e-4; every line's estimate, and its level
factor from the device's reference, within 1e-9. Exits 1 on a larger error.
"""
import json
import sys

import numpy as np


def amps(x):
    i = np.arange(1, 65, dtype=np.float64)
    sine = np.where(i == 1, 1.0, 0.0)
    saw = np.where(i % 2 == 1, 2 / (np.pi * i), -2 / (np.pi * i))
    square = np.where(i % 2 == 1, 4 / (np.pi * i), 0.0)
    if x < 0.5:
        return sine + 2 * x * (saw - sine)
    return saw + 2 * (x - 0.5) * (square - saw)


def tau(pluck, dc, f):
    if pluck < 0.005:
        return np.inf
    r = np.log(max(20.0, f) / 20) / np.log(1000.0)
    j = int(np.clip(np.floor(23 * r), 0, 22))
    fr = float(np.clip(23 * r - j, 0, 1))
    c = dc[j] + fr * (dc[j + 1] - dc[j])
    if c >= 0.97:
        return np.inf
    return 0.01 * 1000.0 ** c / (4 * pluck * pluck)


def ladder(slope, f, fc, k):
    x = f / fc
    b = 1 - x * x
    e = 2 * x
    den = abs((b + 1j * e) ** 2 + k)
    g = np.hypot(b, e) if slope == 12 else 1.0
    return (1 + k / 2) * g / den


def edo_tune(j, edo):
    if j < 2:
        return float(j)
    return 2.0 ** (np.floor(edo * np.log2(j) + 0.5) / edo)


def power(s, edo):
    a = amps(s["wave"])
    fc = 30 * 2.0 ** (9.3 * s["cut"])
    k = 3.9 * s["res"]
    dc = s["pluckline"]
    total = 0.0
    for T in (0.05, 0.2, 0.5):
        P = 0.0
        for j in range(1, 65):
            f = 110 * edo_tune(j, edo) if s["tuned"] else 110.0 * j
            if f > 18000:
                break
            t = tau(s["pluck"], dc, f)
            amp = a[j - 1] * (1.0 if np.isinf(t) else np.exp(-T / t)) * ladder(s["slope"], f, fc, k)
            P += amp * amp / 2
        P += (0.8 * s["sub"]) ** 2 / 2
        e = s["sustain"] + (1 - s["sustain"]) * np.exp(-T / (0.01 * 200.0 ** s["decay"]))
        total += e * e * P
    return total / 3


def main():
    rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
    ref = rows[0]["ref"]
    own = power(rows[0]["s"], rows[0]["edo"])
    if abs(own - ref) / ref > 1e-4:
        print(f"reference power {ref!r} against {own!r} for the saved defaults")
        sys.exit(1)
    worst_p = worst_l = 0.0
    for n, r in enumerate(rows):
        p = power(r["s"], r["edo"])
        lv = float(np.clip(np.sqrt(ref / max(1e-6, p)), 0.3, 3))
        ep = abs(r["power"] - p) / max(abs(p), 1e-300)
        el = abs(r["level"] - lv) / lv
        if ep > 1e-9 or el > 1e-9:
            print(f"row {n}: power {r['power']!r} against {p!r}, level {r['level']!r} against {lv!r}")
        worst_p, worst_l = max(worst_p, ep), max(worst_l, el)
    print(f"{len(rows)} settings: worst relative error {worst_p:.3g} (power), {worst_l:.3g} (level)")
    sys.exit(0 if worst_p <= 1e-9 and worst_l <= 1e-9 else 1)


main()
