"""Reads a block rack's text with Python's json and checks its form: member order, sorted
parameter keys, empties left out, four bar entries, each number the shortest text that reads
back to the same double.

usage: rack.py rack.json
"""
import json
import re
import sys

errors = []


def digits(t):
    m = re.match(r"-?(\d+)(?:\.(\d+))?(?:[eE]([-+]?\d+))?$", t)
    if not m:
        return None
    d = (m.group(1) + (m.group(2) or "")).lstrip("0").rstrip("0")
    return len(d)


def num(t):
    v = float(t)
    if float(repr(v)) != v or digits(t) is None or digits(t) > digits(repr(v)):
        errors.append("number %s is not the shortest (%s)" % (t, repr(v)))
    return v


BLOCK = ["id", "t", "p", "bars", "s", "cols"]


def block(b, where):
    keys = list(b.keys())
    if keys != [k for k in BLOCK if k in b]:
        errors.append("%s: members %s out of order" % (where, keys))
    if "id" not in b or "t" not in b:
        errors.append("%s: no id or t" % where)
    for k in ("p", "bars", "s", "cols"):
        if k in b and len(b[k]) == 0:
            errors.append("%s: empty %s written" % (where, k))
    if "p" in b and list(b["p"].keys()) != sorted(b["p"].keys()):
        errors.append("%s: p keys not sorted" % where)
    if b.get("t") == "partials" and len(b.get("bars", [])) != 32:
        errors.append("%s: bars" % where)
    if b.get("t") == "steps" and len(b.get("s", [])) != 16:
        errors.append("%s: steps" % where)
    for c in b.get("cols", []):
        for x in c:
            block(x, where + "/" + b["id"])


def main():
    text = open(sys.argv[1]).read()
    r = json.loads(text, parse_float=num, parse_int=num)
    order = ["keys", "mix", "out", "voice", "shared", "mods", "plugs", "bar"]
    if list(r.keys()) != order:
        errors.append("rack members %s" % list(r.keys()))
    for k in ("keys", "mix", "out"):
        block(r[k], k)
        if r[k]["t"] != k:
            errors.append("fixed block %s of type %s" % (k, r[k]["t"]))
    for k in ("voice", "shared", "mods"):
        for b in r[k] or []:
            block(b, k)
    for p in r["plugs"] or []:
        if list(p.keys()) != ["m", "b", "k", "amt"]:
            errors.append("plug members %s" % list(p.keys()))
    if len(r["bar"]) != 4:
        errors.append("bar has %d entries" % len(r["bar"]))
    for s in r["bar"]:
        if s is not None and list(s.keys()) != ["id", "key"]:
            errors.append("slot members %s" % list(s.keys()))
    # Written again compactly in the same order, the text is the same bytes.
    again = json.dumps(r, separators=(",", ":"))
    if re.sub(r"\d+(\.\d+)?(e[-+]?\d+)?", "#", again) != re.sub(r"\d+(\.\d+)?(e[-+]?\d+)?", "#", text):
        errors.append("the text is not compact json in its own order")
    for e in errors:
        print(e)
    print("rack text: %d bytes, %d problems" % (len(text), len(errors)))
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
