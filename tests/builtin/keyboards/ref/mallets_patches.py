"""The mallets' factory patches against their table: 42 patches in this order, each setting only
"state", a JSON record with exactly these values and keys in the record's order.

    mallets_patches.py <assets/patches/xi-6.json>
"""
import json
import sys

KEYS = ["Inst", "Mal", "Ring", "Sun", "Wind", "Spread", "Trees", "Chicks"]
TABLE = [
    ("concert marimba", 0, 0.45, 0.5, 0.55, 0, 0.05, 1, 0),
    ("soft marimba", 0, 0.15, 0.55, 0.35, 0, 0.1, 2, 1),
    ("hard marimba", 0, 0.85, 0.4, 0.8, 0, 0.05, 1, 0),
    ("marimba ensemble", 0, 0.5, 0.55, 0.55, 0.1, 0.45, 4, 2),
    ("dry xylophone", 1, 0.7, 0.35, 0.75, 0, 0.05, 1, 0),
    ("bright xylophone", 1, 0.9, 0.5, 0.95, 0, 0.1, 2, 1),
    ("soft xylophone", 1, 0.25, 0.45, 0.5, 0, 0.1, 1, 2),
    ("glockenspiel", 2, 0.6, 0.55, 0.8, 0, 0.05, 1, 1),
    ("music box glock", 2, 0.3, 0.7, 0.65, 0, 0.3, 3, 3),
    ("dark glock", 2, 0.4, 0.5, 0.25, 0, 0.05, 1, 0),
    ("kalimba", 3, 0.5, 0.45, 0.6, 0, 0.05, 1, 1),
    ("buzzing kalimba", 3, 0.8, 0.4, 0.85, 0, 0.7, 4, 0),
    ("echo kalimba", 3, 0.45, 0.5, 0.55, 0, 0.1, 2, 5),
    ("steel pan", 4, 0.45, 0.5, 0.65, 0.1, 0.15, 2, 1),
    ("calypso pan duo", 4, 0.45, 0.5, 0.7, 0.15, 0.4, 2, 2),
    ("mellow pan", 4, 0.25, 0.6, 0.35, 0.05, 0.1, 1, 2),
    ("vibraphone", 5, 0.4, 0.6, 0.55, 0.45, 0.05, 1, 1),
    ("vibes, fast motor", 5, 0.45, 0.55, 0.6, 0.9, 0.05, 1, 1),
    ("vibes, no motor", 5, 0.4, 0.7, 0.5, 0, 0.05, 1, 0),
    ("bonang gong", 6, 0.45, 0.55, 0.6, 0, 0.2, 2, 1),
    ("gamelan ensemble", 6, 0.4, 0.65, 0.65, 0.1, 0.7, 2, 2),
    ("soft bonang", 6, 0.25, 0.6, 0.4, 0, 0.15, 2, 2),
    ("church bell", 7, 0.55, 0.7, 0.55, 0, 0.05, 1, 2),
    ("hand bell", 7, 0.4, 0.45, 0.7, 0.05, 0.05, 1, 0),
    ("bell choir", 7, 0.35, 0.65, 0.55, 0.1, 0.35, 4, 2),
    ("big dark bell", 7, 0.55, 0.95, 0.2, 0, 0.1, 1, 3),
    ("singing bowl", 8, 0.2, 0.8, 0.45, 0.2, 0.15, 2, 2),
    ("bowl with beat", 8, 0.35, 0.85, 0.5, 0, 0.55, 2, 1),
    ("long bowl drone", 8, 0.15, 1, 0.35, 0.1, 0.25, 3, 4),
    ("blown bottles", 9, 0.2, 0.5, 0.45, 0.3, 0.15, 2, 1),
    ("tapped bottles", 9, 0.8, 0.3, 0.8, 0, 0.05, 1, 0),
    ("bottle echo", 9, 0.5, 0.45, 0.6, 0, 0.1, 1, 6),
    ("tongue drum", 10, 0.45, 0.55, 0.45, 0, 0.05, 1, 1),
    ("soft tongue drum", 10, 0.15, 0.65, 0.3, 0, 0.1, 2, 2),
    ("tongue drum echo", 10, 0.5, 0.55, 0.55, 0.05, 0.2, 2, 5),
    ("slit drum", 11, 0.6, 0.45, 0.5, 0, 0.05, 1, 0),
    ("deep slit drum", 11, 0.7, 0.8, 0.3, 0, 0.1, 1, 1),
    ("log drum pattern", 11, 0.55, 0.5, 0.6, 0, 0.25, 2, 3),
    ("island breeze", 0, 0.35, 0.55, 0.55, 0.55, 0.35, 3, 3),
    ("tropical night", 5, 0.3, 0.75, 0.4, 0.3, 0.3, 3, 4),
    ("windy glass", 2, 0.35, 0.8, 0.75, 0.75, 0.4, 3, 3),
    ("wide shimmer pan", 4, 0.3, 0.7, 0.75, 0.25, 0.8, 3, 3),
]


def main(path):
    rows = json.load(open(path))
    bad = []
    if len(rows) != len(TABLE):
        bad.append(f"{len(rows)} patches, the table has {len(TABLE)}")
    for row, want in zip(rows, TABLE):
        name = want[0]
        if row.get("name") != name:
            bad.append(f"{row.get('name')!r} where the table has {name!r}")
            continue
        params = row.get("params", {})
        if list(params) != ["state"]:
            bad.append(f"{name}: sets {list(params)}")
            continue
        st = json.loads(params["state"], object_pairs_hook=lambda kv: kv)
        if [k for k, _ in st] != KEYS:
            bad.append(f"{name}: keys {[k for k, _ in st]}")
            continue
        got = [v for _, v in st]
        if got != list(want[1:]) or any(isinstance(got[i], float) for i in (0, 6, 7)):
            bad.append(f"{name}: {got} where the table has {list(want[1:])}")
    for b in bad:
        print(b)
    print(f"{len(rows)} patches checked")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main(sys.argv[1])
