"""The FM keys' factory patches: 41 in this order, each setting only "state"; zero to four operator
pairs; a name ending in -n carries Slow n/7; the patch is named like the sound.

    fmkeys_patches.py <assets/patches/xj-8.json>
"""
import json
import re
import sys

NAMES = [
    "clean e.piano", "tape e.piano", "bright tine piano", "mellow e.piano", "bright e.piano",
    "chorus e.piano", "reed bark", "slowed e.piano -3", "sunset e.piano -5", "tape bell", "mall bell",
    "tape glass", "tubular chime", "tape music box", "tape marimba", "tape vibes", "tape kalimba",
    "tape steel drum", "dream bells -2", "drawbar organ", "tape organ", "tape reed organ",
    "tape funk keys", "tape harpsichord", "tape toy piano", "warm tape pad", "bright tape pad",
    "dark tape pad", "wide detuned pad", "slow swell pad", "pad and bell", "e.piano over pad",
    "vapor pad -4", "tape fm bass", "slap fm bass", "soft sine lead", "brass stab", "tape flute",
    "koto pluck", "lobby music", "hotel elevator -1",
]


def main(path):
    rows = json.load(open(path))
    bad = []
    got = [r.get("name") for r in rows]
    if got != NAMES:
        bad.append(f"names {got}")
    for r in rows:
        name = r.get("name")
        params = r.get("params", {})
        if list(params) != ["state"]:
            bad.append(f"{name}: sets {list(params)}")
            continue
        st = json.loads(params["state"])
        ops = st["Patch"]["Ops"]
        if not 0 <= len(ops) <= 4:
            bad.append(f"{name}: {len(ops)} operator pairs")
        if st["Name"] != name or st["Patch"]["Name"] != name:
            bad.append(f"{name}: named {st['Name']!r}")
        m = re.search(r" -(\d)$", name)
        if m and abs(st["Slow"] - int(m.group(1)) / 7) > 1e-15:
            bad.append(f"{name}: slow {st['Slow']}")
        if not m and round(7 * st["Slow"]) >= 3:
            bad.append(f"{name}: slowed by {round(7 * st['Slow'])} without saying so")
        if not ops and not st["Patch"]["Pad"]:
            bad.append(f"{name}: silent")
    for b in bad:
        print(b)
    print(f"{len(rows)} patches checked")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main(sys.argv[1])
