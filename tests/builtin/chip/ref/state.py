"""The saved form of the sound record: the default record's JSON text as Python writes it, and
the order of the saved object's keys; argv: the default "state" text, the getParams text."""
import json
import sys


def tbl(cells, n, loop):
    n = min(n, 32)
    d = [cells[i] if i < n else cells[n - 1] for i in range(32)]
    return {"D": d, "Len": n, "Loop": n - 1 if loop < 0 else loop}


def default():
    return {
        "Chip": "nes", "Kind": 0, "Rate": 60, "Tone": 0.5, "Out": 1, "Voices": 2,
        "Wave": [8, 11, 13, 14, 15, 15, 14, 13, 11, 9, 8, 7, 7, 8, 9, 10, 10, 9, 8, 6, 4, 3, 2, 2, 3, 4, 5, 5, 4, 3, 2, 4],
        "T": {
            "Vol": tbl([15, 14, 12, 11, 10, 9, 9, 8, 8, 8, 7, 7, 7, 7, 6, 6], 16, -1),
            "Duty": tbl([2, 2, 1, 1], 4, 2),
            "Arp": tbl([0], 1, -1),
            "Pit": tbl([0] * 13 + [1, 2, 1, 0, -1, -2, -1], 20, 12),
        },
    }


if __name__ == "__main__":
    state, params = sys.argv[1], sys.argv[2]
    want = json.dumps(default(), separators=(",", ":"))
    ok = state == want
    if not ok:
        print("state:", state)
        print("want: ", want)
    o = json.loads(params, object_pairs_hook=lambda kv: kv)
    keys = [k for k, _ in o]
    if keys != ["state", "tone", "out"]:
        print("keys", keys)
        ok = False
    sys.exit(0 if ok else 1)
