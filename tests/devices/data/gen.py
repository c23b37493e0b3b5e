#!/usr/bin/python3
# Writes the reference tables the device helper tests compare against: numpy's FFT and tanh,
# Python's number formatting, and elliptical arcs flattened with the endpoint-to-centre
# conversion of the SVG implementation notes. Run from this folder: /usr/bin/python3 gen.py
import math
import random

import numpy as np


def fft_input(n):
    re = [((i * 7919 + n * 31) % 1000) / 500 - 1 for i in range(n)]
    im = [((i * 104729 + 17) % 997) / 498.5 - 1 for i in range(n)]
    return re, im


with open("fft.txt", "w") as f:
    n = 1
    while n <= 4096:
        re, im = fft_input(n)
        out = np.fft.fft(np.array(re) + 1j * np.array(im))
        f.write("%d\n" % n)
        for z in out:
            f.write("%r %r\n" % (float(z.real), float(z.imag)))
        n *= 2

with open("ceil.txt", "w") as f:
    for k in range(-3000, 3001, 7):
        x = np.float32(k / 1000)
        a = abs(float(x))
        if a < 0.8:
            y = float(x)
        else:
            y = 0.8 + 0.2 * float(np.tanh((a - 0.8) / 0.2))
            y = -y if x < 0 else y
        f.write("%r %r\n" % (float(x), y))

with open("secs.txt", "w") as f:
    xs = [0.0004, 0.0005, 0.0125, 0.9994, 0.9996, 0.5, 1, 1.25, 1.35, 2.25, 2.35, 12, 9.95, 0.05, 0.0015]
    rnd = random.Random(7)
    xs += [rnd.uniform(0, 30) for _ in range(300)]
    xs += [k / 40 for k in range(0, 400)]
    for x in xs:
        t = "%d ms" % math.floor(1000 * x + 0.5) if x < 1 else "%.1f s" % x
        f.write("%r\t%s\n" % (x, t))


def arc(x1, y1, rx, ry, fa, fs, x2, y2):
    # The endpoint-to-centre conversion (rotation 0), steps F.6.5 and F.6.6 of the notes.
    rx, ry = abs(rx), abs(ry)
    if rx == 0 or ry == 0 or (x1 == x2 and y1 == y2):
        return [(x2, y2)]
    x1p, y1p = (x1 - x2) / 2, (y1 - y2) / 2
    lam = x1p ** 2 / rx ** 2 + y1p ** 2 / ry ** 2
    scaled = lam > 1
    if scaled:
        rx, ry = math.sqrt(lam) * rx, math.sqrt(lam) * ry
    num = rx ** 2 * ry ** 2 - rx ** 2 * y1p ** 2 - ry ** 2 * x1p ** 2
    den = rx ** 2 * y1p ** 2 + ry ** 2 * x1p ** 2
    # Scaled radii put the centre exactly on the chord's midpoint (the radicand is 0).
    co = 0.0 if scaled else math.sqrt(max(0.0, num / den))
    if fa == fs:
        co = -co
    cxp, cyp = co * rx * y1p / ry, -co * ry * x1p / rx
    cx, cy = cxp + (x1 + x2) / 2, cyp + (y1 + y2) / 2

    def ang(ux, uy, vx, vy):
        # The notes' signed angle between two vectors; atan2 of cross and dot keeps full precision
        # near 0 and pi, where the arc cosine of the normalised dot product loses digits.
        return math.atan2(ux * vy - uy * vx, ux * vx + uy * vy)

    t1 = ang(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry)
    dt = ang((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry)
    if fs and dt < 0:
        dt += 2 * math.pi
    if not fs and dt > 0:
        dt -= 2 * math.pi
    n = int(max(8, 12 * abs(dt)))
    return [(cx + rx * math.cos(t1 + dt * k / n), cy + ry * math.sin(t1 + dt * k / n)) for k in range(1, n + 1)]


with open("arcs.txt", "w") as f:
    rnd = random.Random(11)
    for i in range(200):
        x1, y1 = round(rnd.uniform(0, 24), 2), round(rnd.uniform(0, 16), 2)
        x2, y2 = round(rnd.uniform(0, 24), 2), round(rnd.uniform(0, 16), 2)
        small = i % 5 == 0  # radii too small for the chord
        rx = round(rnd.uniform(0.1, 2) if small else rnd.uniform(2, 20), 2)
        ry = round(rnd.uniform(0.1, 2) if small else rnd.uniform(2, 20), 2)
        fa, fs = (i // 2) % 2, i % 2
        path = "M%r %rA%r %r 0 %d %d %r %r" % (x1, y1, rx, ry, fa, fs, x2, y2)
        pts = [(x1, y1)] + arc(x1, y1, rx, ry, fa, fs, x2, y2)
        f.write(path + "\n")
        f.write(" ".join("%r,%r" % p for p in pts) + "\n")
