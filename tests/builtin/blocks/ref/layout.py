"""A model of the block synth's rack layout, fed the program's own label widths: the cells of
each type at each card width, and the placed cards of each built-in sound.

usage: layout.py layout.json
"""
import json
import math
import sys

AUDIO = {
    "keys": [], "env": [False], "lfo": [False], "random": [False], "steps": [],
    "wave": [False, False], "partials": [False], "noise": [False], "sample": [False, False],
    "string": [False, True, False], "tube": [False, False, True], "plate": [False, True, False],
    "comb": [True, False, False], "filter": [True, False, False], "fold": [True, False],
    "drive": [True, False], "ring": [True, True], "amp": [True, False],
    "mix": [True, True, True, True], "delay": [True, False], "chorus": [True], "verb": [True],
    "width": [True], "out": [True],
}
INKEYS = {
    "env": ["gate"], "lfo": ["rate"], "random": ["rate"], "wave": ["pitch", "shape"], "partials": ["pitch"],
    "noise": ["level"], "sample": ["pitch", "start"], "string": ["pitch", "exc", "damp"],
    "tube": ["pitch", "breath", "exc"], "plate": ["pitch", "exc", "damp"], "comb": ["in", "pitch", "fb"],
    "filter": ["in", "cut", "res"], "fold": ["in", "amt"], "drive": ["in", "amt"], "ring": ["in", "mod"],
    "amp": ["in", "amt"], "mix": ["in1", "in2", "in3", "in4"], "delay": ["in", "time"], "chorus": ["in"],
    "verb": ["in"], "width": ["in"], "out": ["in"], "keys": [], "steps": [],
}
errors = []


def cells(t, w, keys, texts, W):
    mods = [k for k, a in zip(INKEYS[t], AUDIO[t]) if not a]
    i = len(mods)
    title = t + (" x8" if t in ("delay", "verb", "chorus") else "")
    narrow = w < 360
    d = 16 if narrow else 116
    room = w - d - 8 if i == 0 else w - d - (40 * i + 4)
    run, line = 0.0, 0
    vals = []
    for k, s2 in zip(keys, texts):
        s1 = "" if k in s2 else k + " "
        cw = math.ceil((W[s1] if s1 else 0) + W[s2])
        if run > 0 and run + cw > room:
            run, line = 0.0, line + 1
        vals.append({"k": k, "s1": s1, "s2": s2, "x": d + run, "y": 33 + 15 * line, "w": cw, "line": line})
        run += cw + 16
    h = 44 + 15 * line
    socks = [[m, w - 24 - 40 * (i - k - 1), 16] for k, m in enumerate(mods)]
    if narrow:
        face = [16 + W[title] + 8, 7, 36, 14, 16, 18]
    else:
        face = [16, 8, 88, h - 16, 116, 18]
    return {"h": h, "face": face, "vals": vals, "socks": socks}


def same(a, b, where):
    if isinstance(a, dict):
        if set(a) != set(b):
            errors.append("%s: keys %s vs %s" % (where, sorted(a), sorted(b)))
            return
        for k in a:
            same(a[k], b[k], where + "." + k)
    elif isinstance(a, list):
        if len(a) != len(b):
            errors.append("%s: %d vs %d entries" % (where, len(a), len(b)))
            return
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, "%s[%d]" % (where, i))
    elif isinstance(a, float) or isinstance(b, float):
        if abs(a - b) > 1e-9:
            errors.append("%s: %r vs %r" % (where, a, b))
    elif a != b:
        errors.append("%s: %r vs %r" % (where, a, b))


def place(lst, sect, x, w, y, out, W, texts_of):
    """Places one chain from y; returns the y below it."""
    for b in lst:
        if b["t"] == "split":
            cw = (w - 24) / 2
            at = len(out)
            out.append([x, y, w, 0, b["id"], sect])
            tall = 0
            for k, col in enumerate(b.get("cols", [])[:2]):
                cx = x + 8 if k == 0 else x + 16 + cw
                tall = max(tall, place(col, sect, cx, cw, y + 12, out, W, texts_of) - (y + 12))
            out[at][3] = max(36, tall) + 12 + 4
            y += out[at][3]
        else:
            h = cells(b["t"], w, *texts_of(b), W)["h"]
            out.append([x, y, w, h, b["id"], sect])
            y += h
    return y


def main():
    data = json.load(open(sys.argv[1]))
    W = data["widths"]
    by_type = {}
    for c in data["cells"]:
        keys = [v["k"] for v in c["cells"]["vals"]]
        by_type.setdefault(c["t"], keys)
        want = cells(c["t"], c["w"], keys, c["texts"], W)
        same(c["cells"], want, "%s at %g" % (c["t"], c["w"]))
    for s in data["sounds"]:
        rack = json.loads(s["rack"])

        # Heights need the value texts the program gave this block's values.
        def height_texts(b):
            keys = by_type[b["t"]]
            return keys, b["_texts"]

        def attach(lst):
            for b in lst:
                if b["t"] == "split":
                    for col in b.get("cols", []):
                        attach(col)
                else:
                    b["_texts"] = s["texts"][b["id"]]

        attach(rack["voice"])
        attach(rack["shared"])
        rack["out"]["_texts"] = s["texts"][rack["out"]["id"]]
        out = []
        mixY = place(rack["voice"], "v", 152, 528, 76, out, W, height_texts)
        y = place(rack["shared"], "s", 128, 552, mixY + 28, out, W, height_texts)
        h = cells("out", 552, *height_texts(rack["out"]), W)["h"]
        out.append([128, y, 552, h, rack["out"]["id"], "s"])
        same(s["cards"], out, s["name"] + " cards")
        same(s["mixY"], mixY, s["name"] + " mixY")
        same(s["bottom"], y + h, s["name"] + " bottom")
    for e in errors[:20]:
        print(e)
    print("layout: %d cells, %d sounds, %d problems" % (len(data["cells"]), len(data["sounds"]), len(errors)))
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
