"""The supersaw pad's factory patches: the 42 names in their order, each setting the four keys
"spread", "swell", "air" and "drift" in 0..1, and the rows a musician knows by ear at their values.

Usage: pad_patches.py PATCHES.json
"""
import json
import sys

NAMES = [
    "warm pad", "wide supersaw", "mono unison", "still choir", "slow swell", "dark swell", "bright strings",
    "soft strings", "muted pad", "air pad", "breathy wind", "tape wobble pad", "seasick chords", "trance stab",
    "hoover stab", "brass section", "soft brass", "glass shimmer", "night drone", "low string bed",
    "detuned organ", "chorus keys", "warm keys", "wide fade-in", "narrow fade-in", "lush 80s pad", "cinema swell",
    "cloud", "cold steel", "velvet", "sunrise", "thick unison lead", "fizzy unison", "dull unison",
    "vintage poly", "drifting choir", "deep space", "pulse of light", "hazy memory", "clear pad", "ice field",
    "dawn strings",
]
KEYS = ["spread", "swell", "air", "drift"]
# spread, swell, air, drift
ROWS = {
    "warm pad": (0.45, 0.55, 0.5, 0.4),
    "trance stab": (0.9, 0.05, 0.85, 0.05),
    "hoover stab": (1.0, 0.08, 0.65, 0.55),
    "still choir": (0.3, 0.6, 0.4, 0.0),
    "seasick chords": (0.65, 0.4, 0.6, 1.0),
    "muted pad": (0.35, 0.5, 0.08, 0.2),
}


def main(path):
    rows = json.load(open(path))
    bad = []
    names = [r["name"] for r in rows]
    if names != NAMES:
        bad.append("names or order differ: " + ", ".join(n for n in names if n not in NAMES))
    for r in rows:
        p = r["params"]
        if sorted(p) != sorted(KEYS):
            bad.append(r["name"] + ": keys " + ",".join(p))
            continue
        if any(not 0 <= p[k] <= 1 for k in KEYS):
            bad.append(r["name"] + ": a value outside 0..1")
        want = ROWS.get(r["name"])
        if want and any(abs(p[k] - w) > 1e-9 for k, w in zip(KEYS, want)):
            bad.append(r["name"] + ": " + ",".join(str(p[k]) for k in KEYS))
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
