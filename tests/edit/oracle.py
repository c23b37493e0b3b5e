"""Reference note commands, written from the description of the commands rather than from the
editor's code: reads cases as JSON on stdin, writes the resulting clips as JSON on stdout.

A note is [start, length, pitch, selected]. Rows are one per semitone, row = top - pitch."""
import json
import math
import sys
from functools import cmp_to_key

SHORT = 1 / 64


def r4(x):
    return math.floor(x * 10000 + 0.5) / 10000


def order(notes):
    def cmp(a, b):
        if a[0] < b[0] - 1e-6:
            return -1
        if b[0] < a[0] - 1e-6:
            return 1
        return -1 if a[2] > b[2] else (1 if a[2] < b[2] else 0)
    return sorted(notes, key=cmp_to_key(cmp))


def targets(notes):
    sel = [n for n in notes if n[3]]
    return sel if sel else list(notes)


def quantize(c):
    g, q = c["g"], c["q"]
    for n in targets(c["notes"]):
        b = g * math.floor(0.5 + n[0] / g)
        if b >= q - 1e-6:
            b = g * math.floor(1e-6 + (q - SHORT) / g)
        n[0] = r4(max(0, b))
        n[1] = r4(max(SHORT, min(n[1], q - n[0])))
    c["notes"] = order(c["notes"])


def legato(c):
    ts = targets(c["notes"])
    for x in ts:
        later = [y[0] for y in ts if y[0] > x[0] + 1e-6]
        if later:
            x[1] = r4(max(SHORT, min(later) - x[0]))


def chop(c):
    g = c["g"]
    ts = targets(c["notes"])
    any_sel = any(n[3] for n in c["notes"])
    extra = []
    for n in ts:
        a, b = n[0], n[0] + n[1]
        first = True
        while a < b - SHORT:
            e = min(b, g * (1 + math.floor(1e-6 + a / g)))
            if b - e < SHORT:
                e = b
            ln = r4(e - a)
            if first:
                n[1] = ln
                first = False
            else:
                extra.append([r4(a), ln, n[2], any_sel])
            a = e
    c["notes"] = order(c["notes"] + extra)


def glue(c):
    heads = {}
    gone = set()
    for n in targets(c["notes"]):
        row = c["top"] - n[2]
        h = heads.get(row)
        if h is not None and n[0] <= h[0] + h[1] + 1e-6:
            h[1] = r4(max(h[1], n[0] + n[1] - h[0]))
            gone.add(id(n))
        else:
            heads[row] = n
    c["notes"] = [n for n in c["notes"] if id(n) not in gone]


def insert_time(c):
    a, q = c["rngA"], c["q"]
    ln = min(c["rngB"] - a, 16 * c["qpb"] - q)
    if ln < 1e-6:
        return
    c["q"] = q + ln
    for n in c["notes"]:
        if n[0] >= a - 1e-6:
            n[0] = r4(n[0] + ln)
    c["auto"] = [r4(t + ln) if t >= a - 1e-6 else t for t in c["auto"]]
    c["notes"] = order(c["notes"])


def delete_time(c):
    a, b = c["rngA"], c["rngB"]
    ln = b - a
    kept = []
    for n in c["notes"]:
        t = n[0]
        if a - 1e-6 <= t < b - 1e-6:
            continue
        if t >= b - 1e-6:
            n[0] = r4(t - ln)
        elif t + n[1] > a + 1e-6:
            n[1] = r4(max(SHORT, a - t))
        kept.append(n)
    pts = []
    for t in c["auto"]:
        if t >= b - 1e-6:
            pts.append(r4(t - ln))
        elif t < a - 1e-6:
            pts.append(t)
    c["auto"] = pts
    c["q"] = max(c["beat"], c["q"] - ln)
    c["notes"] = order(kept)


def slice_notes(c):
    lo, hi = min(c["ra"], c["rb"]), max(c["ra"], c["rb"])
    x = c["x"]
    extra = []
    for n in c["notes"]:
        row = c["top"] - n[2]
        end = n[0] + n[1]
        if lo <= row <= hi and n[0] + SHORT - 1e-9 < x < end - SHORT + 1e-9:
            extra.append([r4(x), r4(end - x), n[2], n[3]])
            n[1] = r4(x - n[0])
    if extra:
        c["notes"] = order(c["notes"] + extra)


OPS = {"quantize": quantize, "legato": legato, "chop": chop, "glue": glue,
       "insert": insert_time, "delete": delete_time, "slice": slice_notes}

cases = json.load(sys.stdin)
for c in cases:
    OPS[c["op"]](c)
json.dump([{"q": c["q"], "notes": c["notes"], "auto": c["auto"]} for c in cases], sys.stdout)
