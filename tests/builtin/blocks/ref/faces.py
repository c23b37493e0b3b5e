"""The plotted block faces from their formulas, against the program's sampled points.

usage: faces.py faces.json
"""
import json
import math
import sys

X, Y, W, H, NOW = 10.0, 20.0, 88.0, 28.0, 1.25


def w1(s, t):
    if s == 0:
        return math.sin(2 * math.pi * t)
    if s == 1:
        return 1 - 4 * abs(t - 0.5)
    if s == 2:
        return 2 * t - 1
    return 1.0 if t < 0.5 else -1.0


def wave(p, s):
    c = 3 * s
    i = min(2, int(math.floor(c)))
    r = c - i
    if r < 0.0001:
        return w1(i, p)
    if r > 0.9999:
        return w1(i + 1, p)
    return w1(i, p) * (1 - r) + w1(i + 1, p) * r


def plot(f):
    n = max(16, round(W))
    out = []
    for i in range(n + 1):
        t = i / n
        out += [X + W * t, Y + H / 2 - min(max(f(t), -1), 1) * H / 2]
    return out


def filt(t, cut, res, mode):
    m = min(3, int(math.floor(min(max(mode, 0), 1) * 4)))
    q = 0.5 + 6 * res
    f = 1000 ** (t - cut)
    c = f / q
    d = math.sqrt(c * c + (1 - f * f) ** 2) + 0.0001
    mag = c / d if m == 2 else f * f / d if m == 3 else 1 / d
    return 0.3 + 0.9 * min(max(20 * math.log10(mag + 0.0001) / 24, -1), 0.6)


def frac2(t):
    x = 2 * t
    return x - math.floor(x)


def curves(t, v, level):
    if t in ("wave", "lfo"):
        return [plot(lambda u: 0.9 * wave(frac2(u), v["shape"]))]
    if t == "fold":
        g = 1 + 5 * v["fold"]
        return [plot(lambda u: 0.9 * math.sin(math.pi / 2 * ((2 * u - 1) * g + 2 * v["bias"] - 1)))]
    if t == "ring":
        q = 0.25 * round(4 * (0.5 + 7.5 * v["ratio"]))
        return [plot(lambda u: 0.9 * math.sin(4 * math.pi * u * q) * math.sin(4 * math.pi * u))]
    if t == "drive":
        return [plot(lambda u: 0.9 * math.tanh((1 + 29 * v["drive"] ** 2) * (2 * u - 1)))]
    if t == "chorus":
        return [plot(lambda u: 0.8 * math.sin(4 * math.pi * u)),
                plot(lambda u: 0.8 * math.sin(4 * math.pi * u + 0.6 + 2 * v["depth"]))]
    if t == "filter":
        return [plot(lambda u: filt(u, v["cut"], v["res"], v["mode"]))]
    if t == "string":
        A = 0.4 * H * min(1, 2 * level)
        return [plot(lambda u: A * math.sin(math.pi * u) * math.cos(40 * NOW) / (H / 2))]
    return []


def main():
    rows = json.load(open(sys.argv[1]))
    worst = 0
    bad = 0
    for r in rows:
        want = curves(r["t"], r["v"], r["level"])
        got = r["curves"]
        if len(want) != len(got):
            print(r["t"], "curves", len(got), "want", len(want))
            bad += 1
            continue
        for a, b in zip(got, want):
            if len(a) != len(b):
                print(r["t"], "points", len(a), len(b))
                bad += 1
                continue
            e = max(abs(p - q) for p, q in zip(a, b))
            worst = max(worst, e)
            if e > 1e-9:
                print(r["t"], r["v"], "error", e)
                bad += 1
    print("faces: %d faces, worst %.3g, %d bad" % (len(rows), worst, bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
