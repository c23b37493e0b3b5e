"""The organ's factory patches: the 42 names in their order, each setting "state" and "style" only,
the state a registration (nine whole drawbars 0..8, then Scan, Leslie, Drive, Perc in 0..1, in that
order), Scan a multiple of 1/6 written with at most four decimals, the style one of the seven.

Usage: organ_patches.py PATCHES.json
"""
import json
import sys

NAMES = [
    "jazz trio", "jazz, 2nd perc", "cool jazz", "hollow jazz", "bebop comp", "jazz ballad", "full gospel",
    "gospel shout", "gospel hymn", "church swell", "rock drive", "rock full", "rock 16 and 8", "screaming lead",
    "prog organ", "dirty blues", "soft ballad", "ballad flutes", "ballad bright", "flute 8", "flutes 8 and 4",
    "clarinet stop", "oboe stop", "soul groove", "soul full", "soul stabs", "funk bite", "theater pipes",
    "theater full", "theater tibia", "whistle stop", "reggae bubble", "reggae skank", "reggae chop",
    "deep pedal 16", "bright top bars", "16 and 1 shimmer", "mellow chorus", "still organ", "fast spin chords",
    "slow spin pad", "percussive pluck",
]
STYLES = {"jazz", "gospel", "rock", "ballad", "soul", "theater", "reggae"}


def main(path):
    rows = json.load(open(path))
    bad = []
    if [r["name"] for r in rows] != NAMES:
        bad.append("names or order differ")
    seen = set()
    for r in rows:
        p = r["params"]
        if list(p) != ["state", "style"]:
            bad.append(r["name"] + ": keys " + ",".join(p))
            continue
        st = json.loads(p["state"])
        if list(st) != ["Db", "Scan", "Leslie", "Drive", "Perc"]:
            bad.append(r["name"] + ": state fields")
            continue
        db = st["Db"]
        if len(db) != 9 or any(type(x) is not int or x < 0 or x > 8 for x in db):
            bad.append(r["name"] + ": drawbars")
        for k in ("Scan", "Leslie", "Drive", "Perc"):
            if not 0 <= st[k] <= 1:
                bad.append(r["name"] + ": " + k)
        s = st["Scan"]
        if abs(s * 6 - round(s * 6)) > 1e-3 or round(s, 4) != s:
            bad.append(r["name"] + ": scan %r" % s)
        if p["style"] not in STYLES:
            bad.append(r["name"] + ": style")
        key = (p["state"], p["style"])
        if key in seen:
            bad.append(r["name"] + ": same as another")
        seen.add(key)
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
