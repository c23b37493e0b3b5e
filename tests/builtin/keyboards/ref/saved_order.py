"""Reads saved device settings the way another program would, with Python's json, and checks
that their keys stand in the fixed order each kind saves them in.

    saved_order.py <cases>

Each line of <cases> is a device code, a tab and the saved settings' JSON text; a code ending in
"/defaults" marks a device's defaults, which leave the flat keys out (the pad keeps its four). Exits 1 and
prints what is wrong when a record's keys, or the keys of its "state" text, are out of order."""
import json
import sys

BARS = ["bar%d" % i for i in range(1, 10)]
ORDER = {
    "xe-4": (["state", "mood"], ["blend", "ens", "speed", "pres", "pos"],
             ["Blend", "Ens", "Speed", "Pres", "Pos"]),
    "xk-88": (["state", "sustain"], ["hard", "detune", "stiff", "pedal"],
              ["Hard", "Detune", "Stiff", "Pedal", "Uni", "Strike", "Sustain", "Bright", "Board", "Noise",
               "Drift", "Res", "Room", "Seed", "Arch"]),
    "xt-9": (["state", "style"], ["scan", "rotor", "drive", "perc"] + BARS,
             ["Db", "Scan", "Leslie", "Drive", "Perc"]),
    "ro-6": ([], ["spread", "swell", "air", "drift"], None),
}


def pairs(text):
    return json.loads(text, object_pairs_hook=lambda kv: kv)


def check(tag, text):
    code, _, kind = tag.partition("/")
    head, flat, state = ORDER[code]
    if kind == "defaults" and head:
        flat = []
    rec = pairs(text)
    keys = [k for k, _ in rec]
    held = [v for k, v in rec if k == "hold"]
    want = head + (["hold"] if held else []) + flat
    if keys != want:
        return "%s: keys %s, want %s" % (code, keys, want)
    values = dict(rec)
    for k in flat:
        v = values[k]
        if not isinstance(v, (int, float)) or isinstance(v, bool) or not 0 <= v <= 1:
            return "%s: %s is %r, not a number 0..1" % (code, k, v)
    if state is not None:
        if not isinstance(values["state"], str):
            return "%s: state is not text" % code
        inner = [k for k, _ in pairs(values["state"])]
        if inner != state:
            return "%s: state keys %s, want %s" % (code, inner, state)
        for k in held[0] if held else []:
            if k not in flat:
                return "%s: held key %s is not a flat key" % (code, k)
    return None


def main():
    bad = 0
    n = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            code, text = line.split("\t", 1)
            n += 1
            err = check(code, text)
            if err:
                bad += 1
                print(err)
    print("%d records, %d out of order" % (n, bad))
    sys.exit(1 if bad or n == 0 else 0)


main()
