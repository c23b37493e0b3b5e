"""The scale device against a model of its snapping: every pitch and its +.3 neighbour, every
scale of every tuning (and of a tuning without a table), every root and mode; then the live-key
bookkeeping, custom scales across tuning changes and the saved-settings rules."""
import math

from common import check, done, drive, half, same

TABLE = {
    12: [("major", "2212221"), ("minor", "2122122"), ("harmonic minor", "2122131"),
         ("melodic minor", "2122221"), ("dorian", "2122212"), ("phrygian", "1222122"),
         ("lydian", "2221221"), ("mixolydian", "2212212"), ("locrian", "1221222"),
         ("major penta", "22323"), ("minor penta", "32232"), ("blues", "321132"),
         ("whole tone", "222222"), ("chromatic", "111111111111")],
    17: [("major", "3313331"), ("minor", "3133133"), ("neutral", "2323232"), ("pentatonic", "33434")],
    19: [("major", "3323332"), ("minor", "3233233"), ("pentatonic", "33535"), ("magic", "331313131")],
    22: [("superpyth major", [4, 4, 1, 4, 4, 4, 1]), ("porcupine", "3334333"),
         ("pajara", "2223222232"), ("orwell", "323232322")],
    24: [("rast", "4334433"), ("bayati", "3344244"), ("major", "4424442"), ("minor", "4244244")],
    31: [("major", "5535553"), ("minor", "5355355"), ("neutral", "4545454"), ("pentatonic", "55858")],
    41: [("major", "7737773"), ("minor", "7377377"), ("pentatonic", [7, 7, 10, 7, 10])],
    53: [("major", "9859895"), ("minor", "9499499"), ("pentatonic", [9, 8, 14, 8, 14])],
}


def steps_of(s):
    return [int(c) for c in s] if isinstance(s, str) else list(s)


def scales(E):
    return [(n, steps_of(s)) for n, s in TABLE[E]] if E in TABLE else [("chromatic", [1] * E)]


def degrees_of(steps):
    out, acc = [], 0
    for s in steps:
        out.append(acc)
        acc += s
    return out


def model(x, E, root, degs, mode):
    r = int(math.fmod(root, E))
    k = half((x - 60) * E / 12) - r
    o = k // E
    g = k % E
    if g in degs:
        y = 60 + (g + E * o + r) * 12 / E
    elif mode == 3:
        return None
    else:
        cand = [d - E for d in degs] + degs + [d + E for d in degs]
        if mode == 1:
            c = next((v for v in cand if v > g), None)
        elif mode == 2:
            less = [v for v in cand if v < g]
            c = less[-1] if less else None
        else:
            c = cand[0] if cand else None
            for v in cand:
                if abs(v - g) < abs(c - g):
                    c = v
        if c is None:
            return None
        y = 60 + (E * o + c + r) * 12 / E
    return math.floor(y * 10000 + 0.5) / 10000


PITCHES = [float(n) for n in range(128)] + [n + 0.3 for n in range(128)]

# ---- every tuning, scale, root and mode ----
# One driver run a tuning takes the scripts of all its scales and modes, each on a device of its own.
for E in sorted(TABLE) + [7]:
    scripts, wants = [], []
    for name, steps in scales(E):
        check(sum(steps) == E, "table row %d %s adds up to %d" % (E, name, sum(steps)))
        degs = degrees_of(steps)
        for mode in range(4):
            ops, want = [], []
            for root in range(E):
                ops.append(["set", {"root": root, "scale": name, "mode": mode}])
                for x in PITCHES:
                    ops.append(["t", x, 0.5, 1.0, 0.25])
                    y = model(x, E, root, degs, mode)
                    if y is not None:
                        want.append(["t", y, 0.5, 1.0, 0.25])
            scripts.append({"dev": "xk-1", "host": {"edo": E}, "ops": ops})
            wants.append((want, "edo %d %s mode %d" % (E, name, mode)))
    results = drive(scripts)
    check(len(results) == len(scripts), "edo %d: %d records for %d scripts" % (E, len(results), len(scripts)))
    for r, (want, what) in zip(results, wants):
        same(r["out"], want, what)

# the worked example: 19 steps, "major", 64 leaves as 63.7895
got = drive({"dev": "xk-1", "host": {"edo": 19}, "set": {"scale": "major"}, "ops": [["t", 64, 1, 0, 1]]})["out"]
same(got, [["t", 63.7895, 1, 0, 1]], "19 major 64")
# a name the tuning lacks plays its first scale ("minor" in 22 steps is superpyth major)
got = drive({"dev": "xk-1", "host": {"edo": 22}, "ops": [["t", x, 1, 0, 1] for x in PITCHES]})["out"]
degs = degrees_of(scales(22)[0][1])
same(got, [["t", model(x, 22, 0, degs, 0), 1, 0, 1] for x in PITCHES], "22 unlisted name")

# ---- live keys ----
# two keys on one outgoing pitch: the first release sends nothing, the second sends the note-off
got = drive({"dev": "xk-1", "ops": [["on", 61, 0.5], ["on", 60, 0.6], ["off", 61], ["off", 60]]})["out"]
same(got, [["on", 60, 0.5, 0, 0], ["on", 60, 0.6, 0, 0], ["off", 60, 0, 0, 0]], "two keys one pitch")
# filter: a dropped key sends nothing on, its release passes with the incoming pitch
got = drive({"dev": "xk-1", "set": {"mode": 3}, "ops": [["on", 61, 0.5], ["off", 61]]})["out"]
same(got, [["off", 61, 0, 0, 0]], "filtered key")
# bypass and a not-pitched instrument pass everything unchanged; no next member drops all
for host, st in (({}, {"bypass": True}), ({"pitched": False}, {})):
    got = drive({"dev": "xk-1", "host": host, "set": st, "ops": [["t", 61.3, 1, 0, 1], ["on", 61.3, 1]]})["out"]
    same(got, [["t", 61.3, 1, 0, 1], ["on", 61.3, 1, 0, 0]], "pass %s %s" % (host, st))
got = drive({"dev": "xk-1", "nonext": True, "ops": [["t", 61, 1, 0, 1], ["on", 61, 1], ["off", 61]]})["out"]
same(got, [], "no next member")

# ---- custom scales ----
# made in 12 steps, in force in 12, the named scale in force in 19, again in 12
custom = {"edo": 12, "d": [0, 3, 6, 9]}
for E in (12, 19, 12):
    degs = [0, 3, 6, 9] if E == 12 else degrees_of(scales(19)[1][1])
    r = drive({"dev": "xk-1", "host": {"edo": E}, "set": {"custom": custom},
               "ops": [["t", x, 1, 0, 1] for x in PITCHES]})
    same(r["out"], [["t", model(x, E, 0, degs, 0), 1, 0, 1] for x in PITCHES], "custom in %d" % E)
    check(r["params"]["custom"] == custom, "custom kept in %d: %s" % (E, r["params"]["custom"]))

# loaded lists stay as saved: numbers truncated, in order, other elements skipped; the order
# settles ties ([4, 0] takes 62 up to 64 under "nearest"); an empty list drops every note
for d, want in (([7, 4, 4, -2, 12, 99], [7, 4, 4, -2, 12, 99]), ([5.9, 3], [5, 3]), ([], []),
                (["x", 2], [2]), ([4, 0], [4, 0])):
    for mode in range(4):
        r = drive({"dev": "xk-1", "set": {"mode": mode, "custom": {"edo": 12, "d": d}},
                   "ops": [["t", x, 1, 0, 1] for x in PITCHES]})
        got = r["params"]["custom"]
        check(got == {"edo": 12, "d": want}, "kept %s -> %s" % (d, got))
        out = [["t", y, 1, 0, 1] for y in (model(x, 12, 0, want, mode) for x in PITCHES) if y is not None]
        same(r["out"], out, "saved %s plays in mode %d" % (d, mode))
got = drive({"dev": "xk-1", "set": {"custom": {"edo": 12, "d": [4, 0]}}, "ops": [["t", 62, 1, 0, 1]]})["out"]
same(got, [["t", 64, 1, 0, 1]], "the first of two equally near degrees wins")
# a tuning missing or not a number is 0, and such a scale is never in force
r = drive({"dev": "xk-1", "set": {"custom": {"d": [0, 1]}}, "ops": [["t", 61, 1, 0, 1]]})
check(r["params"]["custom"] == {"edo": 0, "d": [0, 1]}, "no edo %s" % r["params"]["custom"])
same(r["out"], [["t", 60, 1, 0, 1]], "a scale of no tuning is not in force")
# every mode stays defined with a one-degree custom scale
for mode in range(4):
    r = drive({"dev": "xk-1", "set": {"mode": mode, "custom": {"edo": 12, "d": [0]}},
               "ops": [["t", x, 1, 0, 1] for x in PITCHES]})
    want = [["t", y, 1, 0, 1] for y in (model(x, 12, 0, [0], mode) for x in PITCHES) if y is not None]
    same(r["out"], want, "single degree mode %d" % mode)

# ---- saved settings ----
default = {"root": 0, "scale": "minor", "mode": 0, "custom": None, "bypass": False}
r = drive({"dev": "xk-1", "ops": [["get"]]})
check(r["defaults"] == default and r["got"][0] == default, "defaults %s" % r["got"])
full = {"root": 3, "scale": "dorian", "mode": 2, "custom": {"edo": 19, "d": [0, 5, 11]}, "bypass": True}
r = drive({"dev": "xk-1", "set": full})
check(list(r["params"].items()) == list(full.items()), "round trip %s" % r["params"])
# modes clamp; wrong types leave settings alone; "root" 1e300 is not undefined
for st, want in (({"mode": 9}, 3), ({"mode": -4}, 0), ({"mode": "2"}, 0), ({"mode": 2.7}, 2)):
    check(drive({"dev": "xk-1", "set": st})["params"]["mode"] == want, "mode %s" % st)
r = drive({"dev": "xk-1", "set": {"root": 1e300, "scale": 5, "bypass": 1, "custom": {"edo": 1e12, "d": [1e300]}},
           "ops": [["t", 61, 1, 0, 1]]})
check(r["params"]["scale"] == "minor" and r["params"]["bypass"] is False, "wrong types %s" % r["params"])
check(len(r["out"]) == 1, "huge root still plays")
# the creation preset reads root, scale and mode only
r = drive({"dev": "xk-1", "preset": {"root": 2, "scale": "major", "mode": 1, "bypass": True}})
check(r["params"] == {"root": 2, "scale": "major", "mode": 1, "custom": None, "bypass": False}, "preset %s" % r["params"])
done()
