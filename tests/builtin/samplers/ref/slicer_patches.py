"""The slicing sampler's factory patches recomputed from their formulas (five decimals as stored):
three that name a built-in sound and a cut, and 42 of twelve older-form pads each.
usage: slicer_patches.py patches.json"""
import json
import sys


def r5(x):
    return round(x + 0.0, 5)


I = range(12)
odd = [i % 2 == 1 for i in I]


def each(v):
    return [v] * 12 if not isinstance(v, list) else v


def pads(start, ln, semi=0, crush=0, rev=False):
    s, l, t, c, v = each(start), each(ln), each(semi), each(crush), each(rev)
    return [{"start": r5(s[i]), "len": r5(l[i]), "semi": float(t[i]), "crush": float(c[i]), "rev": bool(v[i])} for i in I]


ev = [i / 12 for i in I]
TABLE = [
    ("12 even slices", pads(ev, 1 / 12)),
    ("8 even slices", pads([(i % 8) / 8 for i in I], 0.125)),
    ("16 slices, first 12", pads([i / 16 for i in I], 0.0625)),
    ("6 slices, twice", pads([(i % 6) / 6 for i in I], 1 / 6, [0] * 6 + [12] * 6)),
    ("4 slices, 3 pitches", pads([(i % 4) / 4 for i in I], 0.25, [0] * 4 + [7] * 4 + [12] * 4)),
    ("quarters and eighths", pads([0, 0.25, 0.5, 0.75, 0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875], [0.25] * 4 + [0.125] * 8)),
    ("first quarter, 12 pitches", pads(0, 0.25, list(I))),
    ("all reversed", pads(ev, 1 / 12, 0, 0, True)),
    ("odd pads reversed", pads(ev, 1 / 12, 0, 0, odd)),
    ("reversed, octave down", pads(ev, 1 / 12, -12, 0, True)),
    ("octave down", pads(ev, 1 / 12, -12)),
    ("octave up", pads(ev, 1 / 12, 12)),
    ("fifth up", pads(ev, 1 / 12, 7)),
    ("fourth down", pads(ev, 1 / 12, -5)),
    ("slice 1, chromatic", pads(0, 1 / 12, list(I))),
    ("slice 2, major scale", pads(1 / 12, 1 / 12, [0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 17, 19])),
    ("slice 2, minor scale", pads(1 / 12, 1 / 12, [0, 2, 3, 5, 7, 8, 10, 12, 14, 15, 17, 19])),
    ("slice 6, pentatonic", pads(5 / 12, 1 / 12, [0, 3, 5, 7, 10, 12, 15, 17, 19, 22, 24, -12])),
    ("slice 5, bass octaves", pads(4 / 12, 1 / 12, [-24, -19, -17, -12, -10, -7, -5, 0, 2, 5, 7, 12])),
    ("short stabs", pads(ev, 1 / 48)),
    ("first halves", pads(ev, 1 / 24)),
    ("second halves", pads([(2 * i + 1) / 24 for i in I], 1 / 24)),
    ("stutter, one slice", pads(0, [1 / (12 * (i + 1)) for i in I])),
    ("tape stop", pads(ev, 1 / 12, [-i for i in I])),
    ("rising pitch", pads(ev, 1 / 12, list(I))),
    ("12 bit", pads(ev, 1 / 12, 0, 0.3)),
    ("8 bit", pads(ev, 1 / 12, 0, 0.62)),
    ("4 bit", pads(ev, 1 / 12, 0, 0.92)),
    ("8 bit, octave down", pads(ev, 1 / 12, -12, 0.62)),
    ("crush rises across pads", pads(ev, 1 / 12, 0, [0, 0.082, 0.164, 0.245, 0.327, 0.409, 0.491, 0.573, 0.655, 0.736, 0.818, 0.9])),
    ("pairs: dry and crushed", pads([(i // 2) / 6 for i in I], 1 / 6, 0, [0, 0.7] * 6)),
    ("pairs: forward and back", pads([(i // 2) / 6 for i in I], 1 / 6, 0, 0, odd)),
    ("shuffled order", pads([7 / 12, 2 / 12, 10 / 12, 0, 5 / 12, 11 / 12, 3 / 12, 8 / 12, 1 / 12, 6 / 12, 9 / 12, 4 / 12], 1 / 12)),
    ("backwards order", pads([(11 - i) / 12 for i in I], 1 / 12)),
    ("overlapping slices", pads([i / 14 for i in I], 1 / 6)),
    ("double length slices", pads(ev, [1 / 6] * 11 + [1 / 12])),
    ("swells: reversed tails", pads(ev, [1 / 6] * 11 + [1 / 12], 0, 0, True)),
    ("ghost notes: high, short", pads(ev, 1 / 36, 12)),
    ("slow and low", pads(ev, 1 / 12, -7)),
    ("lofi, down a tone", pads(ev, 1 / 12, -2, 0.45)),
    ("chords up the scale", pads(1 / 12, 1 / 12, [0, 2, 3, 5, 7, 8, 10, 12, -2, -4, -5, -7])),
    ("drum pairs at two pitches", pads([(i % 6) / 6 for i in I], 1 / 12, [0] * 6 + [-5] * 6)),
]


def expected():
    out = [
        {"name": "break kit", "params": {"builtin": "break", "slice": "role"}},
        {"name": "stabs warped", "params": {"builtin": "stabs", "slice": "transient", "warp": True}},
        {"name": "grid break", "params": {"builtin": "grid", "slice": "grid"}},
    ]
    for name, p in TABLE:
        out.append({"name": name, "params": {"pads": p}})
    return out


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "--write":
        with open(sys.argv[1], "w") as f:
            f.write("[\n" + ",\n".join("  " + json.dumps(e, separators=(", ", ": ")) for e in expected()) + "\n]\n")
        return 0
    got = json.load(open(sys.argv[1]))
    want = expected()
    bad = 0
    if len(got) != len(want):
        print("%d patches, the table %d" % (len(got), len(want)))
        return 1
    for g, w in zip(got, want):
        if g != w:
            print("differs: %s" % w["name"])
            bad += 1
    print("%d patches, %d differ" % (len(got), bad))
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
