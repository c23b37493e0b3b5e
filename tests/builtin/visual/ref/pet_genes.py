"""Reference model of the pets' genes and pen: Mulberry32, FNV-1a, random genomes and names,
crossing (the program's draws replayed), HSL colour texts (against colorsys) and the point lists
of ellipses, arcs, curves and bodies.

Usage: pet_genes.py cases.json out.json
"""
import colorsys
import json
import math
import sys

M32 = 0xFFFFFFFF


def mulberry(seed):
    s = [seed & M32]

    def nxt():
        s[0] = (s[0] + 1831565813) & M32
        t = s[0]
        t = ((t ^ (t >> 15)) * (t | 1)) & M32
        t ^= (t + (((t ^ (t >> 7)) * (t | 61)) & M32)) & M32
        return ((t ^ (t >> 14)) & M32) / 4294967296.0
    return nxt


def fnv(text):
    h = 2166136261
    for b in text.encode():
        h ^= b
        h = (h * 16777619) & M32
    return h


FLOATS = ["Hue", "Sat", "BW", "BH", "Sq", "Taper", "Eye", "Gap", "Leg", "Energy", "Social", "Mouth"]
INTS = ["Eyes", "Top", "Legs", "Arms", "Tail", "Pat"]
SYL = ["bo", "zu", "mi", "ka", "lo", "pi", "nu", "ra", "te", "fu", "ji", "po", "da", "ki", "mo", "su", "wa", "ye", "bi", "gu"]


def genome(r):
    g = {}
    g["Hue"] = 360 * r()
    g["Sat"] = 0.55 + 0.35 * r()
    g["BW"] = 70 + 50 * r()
    g["BH"] = 60 + 40 * r()
    g["Sq"] = 2 + 2.5 * r()
    g["Taper"] = -0.15 + 0.45 * r()
    g["Eyes"] = 1 + int(3 * r())
    g["Eye"] = 7 + 8 * r()
    g["Gap"] = 0.25 + 0.3 * r()
    g["Top"] = int(6 * r())
    v = r()
    g["Legs"] = 4 if v < 0.35 else 2 if v < 0.8 else 0
    g["Leg"] = 10 + 22 * r()
    g["Arms"] = 1 if r() < 0.6 else 0
    g["Tail"] = int(3 * r())
    g["Pat"] = int(4 * r())
    g["PSeed"] = int(1000000 * r())
    g["Energy"] = r()
    g["Social"] = r()
    g["Mouth"] = 0.2 + 0.5 * r()
    return g


def name(r):
    n = 3 if r() < 0.3 else 2
    return "".join(SYL[int(r() * 20)] for _ in range(n))


def as_list(g):
    return [g[k] for k in FLOATS] + [g[k] for k in INTS] + [g["PSeed"]]


def cross(a, b, draws):
    it = iter(draws)
    u = lambda: next(it)
    below = lambda n: min(n - 1, int(u() * n))
    c = dict(a)
    for k in ["Sat", "BW", "BH", "Sq", "Taper", "Eye", "Gap", "Leg", "Energy", "Social", "Mouth"]:
        if u() < 0.35:
            c[k] = (a[k] + b[k]) / 2
        else:
            c[k] = a[k] if u() < 0.5 else b[k]
    for k in INTS:
        c[k] = a[k] if u() < 0.5 else b[k]
    d = math.fmod(b["Hue"] - a["Hue"] + 540, 360) - 180
    if u() < 0.5:
        c["Hue"] = math.fmod(a["Hue"] + d * u() + 360, 360)
    else:
        c["Hue"] = a["Hue"] if below(2) == 0 else b["Hue"]
    m = genome(u)
    for _ in range(2):
        if not u() < 0.5:
            continue
        k = below(10)
        if k == 0: c["Hue"] = m["Hue"]
        elif k == 1: c["BW"] = (c["BW"] + m["BW"]) / 2
        elif k == 2: c["BH"] = (c["BH"] + m["BH"]) / 2
        elif k == 3: c["Eyes"] = m["Eyes"]
        elif k == 4: c["Top"] = m["Top"]
        elif k == 5: c["Legs"] = m["Legs"]
        elif k == 6: c["Tail"] = m["Tail"]
        elif k == 7: c["Pat"] = m["Pat"]
        elif k == 8: c["Sq"] = (c["Sq"] + m["Sq"]) / 2
        else: c["Arms"] = m["Arms"]
    c["PSeed"] = below(2 ** 32) % 1000000
    return c


def hsl(h, s, l, a):
    h = math.fmod(math.fmod(h, 360) + 360, 360)
    r, g, b = colorsys.hls_to_rgb(h / 360, l, s)
    c = [int(255 * v + 0.5) for v in (r, g, b)]
    if a >= 1:
        return "#%02x%02x%02x" % tuple(c)
    return "rgba(%d,%d,%d,%.2f)" % (c[0], c[1], c[2], a)


def points(c):
    k, p = c["kind"], c["p"]
    out = []
    if k == "ell":
        n, cx, cy, rx, ry = p
        for i in range(int(n)):
            a = 2 * math.pi * i / n
            out.append([cx + rx * math.cos(a), cy + ry * math.sin(a)])
    elif k == "arc":
        n, cx, cy, r, a0, a1 = p
        for i in range(int(n) + 1):
            a = a0 + i * (a1 - a0) / n
            out.append([cx + r * math.cos(a), cy + r * math.sin(a)])
    elif k == "quad":
        n, x0, y0, qx, qy, x1, y1 = p
        for i in range(int(n) + 1):
            t = i / n
            u = 1 - t
            out.append([u * u * x0 + 2 * u * t * qx + t * t * x1, u * u * y0 + 2 * u * t * qy + t * t * y1])
    elif k == "cubic":
        n, x0, y0, x1, y1, x2, y2, x3, y3 = p
        for i in range(int(n) + 1):
            t = i / n
            u = 1 - t
            A, B, C, D = u ** 3, 3 * u * u * t, 3 * u * t * t, t ** 3
            out.append([A * x0 + B * x1 + C * x2 + D * x3, A * y0 + B * y1 + C * y2 + D * y3])
    elif k == "body":
        bw, bh, sq, taper, sx, sy = p
        for i in range(48):
            a = 2 * math.pi * i / 48
            cc, s = math.cos(a), math.sin(a)
            sg = lambda v: (v > 0) - (v < 0)
            out.append([sx * (1 + taper * s) * 0.5 * bw * sg(cc) * abs(cc) ** (2 / sq),
                        sy * 0.5 * bh * sg(s) * abs(s) ** (2 / sq)])
    return out


def main():
    cases = json.load(open(sys.argv[1]))
    out = {"seeds": [], "hashes": [], "crosses": [], "hsl": [], "points": []}
    for s in cases["seeds"]:
        r = mulberry(s)
        first = mulberry(s)()
        g = genome(r)
        out["seeds"].append({"first": first, "gene": as_list(g), "name": name(r)})
    out["hashes"] = [fnv(t) for t in cases["texts"]]
    for c in cases["crosses"]:
        a = dict(zip(FLOATS + INTS + ["PSeed"], c["a"]))
        b = dict(zip(FLOATS + INTS + ["PSeed"], c["b"]))
        out["crosses"].append(as_list(cross(a, b, c["draws"])))
    out["hsl"] = [hsl(*x) for x in cases["hsl"]]
    out["points"] = [points(c) for c in cases["points"]]
    json.dump(out, open(sys.argv[2], "w"))


if __name__ == "__main__":
    main()
