"""Reads the saved default state back and checks the two built-in kits against their tables."""
import json
import math
import sys

s = json.load(open(sys.argv[1]), object_pairs_hook=lambda kv: kv)
top = dict(s)
assert [k for k, _ in s] == ["A", "B", "M", "Sel"], s
KEYS = "Model Wave Sq F Len Nf Nq Nmode Lvl Pe Ae Ne Smp Name Slen".split()
A = [(0, 0, 6, 50, 0.9, 3000, 0.1, 0, 1.0), (1, 0, 6, 180, 0.32, 4500, 0.2, 2, 0.8),
     (3, 0, 6, 1000, 0.4, 1200, 0.5, 1, 1.0), (2, 0, 6, 300, 0.07, 8000, 0.45, 1, 0.55),
     (2, 0, 6, 300, 0.55, 8000, 0.45, 1, 0.5), (0, 0, 6, 105, 0.55, 2000, 0.2, 0, 0.9),
     (1, 0, 6, 470, 0.07, 2500, 0.3, 2, 0.7), (2, 0, 2, 540, 0.35, 2600, 0.45, 1, 0.55)]
B = [(3, 0, 6, 44, 0.5, 5000, 0.1, 0, 0.95), (3, 1, 6, 220, 0.24, 3000, 0.5, 1, 0.8),
     (3, 0, 6, 1000, 0.35, 2600, 0.2, 0, 0.95), (2, 0, 6, 520, 0.05, 9000, 0.2, 2, 0.5),
     (2, 0, 6, 520, 0.9, 7000, 0.2, 2, 0.45), (3, 0, 6, 80, 0.8, 2000, 0.2, 0, 0.9),
     (3, 2, 6, 900, 0.05, 4000, 0.3, 2, 0.6), (0, 0, 6, 820, 0.4, 5000, 0.3, 1, 0.6)]
X = [j / 47 for j in range(48)]
ex = lambda a, k: [a * math.exp(-k * x) for x in X]
click = lambda w, a: [a * (1 - x / w) if x < w else 0 for x in X]
def bursts(n, g, k):
    return [max([0] + [(math.exp(-(x - j * g) * k) if j == n - 1 else 0.8 * math.exp(-(x - j * g) * 60))
                       for j in range(n) if j * g <= x]) for x in X]
flat = [0] * 48
CA = [(ex(.2, 30), ex(1, 3.5), click(.03, .35)), (ex(.05, 20), ex(1, 9), ex(.75, 5)), (flat, flat, bursts(4, .035, 9)),
      (flat, ex(1, 6), ex(.5, 7)), (flat, ex(1, 3), ex(.5, 3)), (ex(.12, 9), ex(1, 4), click(.05, .2)),
      (flat, ex(1, 6), ex(.5, 20)), (flat, [.3 * math.exp(-4 * x) + .7 * math.exp(-22 * x) for x in X], flat)]
CB = [(ex(.8, 14), [1 if x < .55 else 1 - (x - .55) / .45 for x in X], click(.02, .5)),
      (ex(.4, 25), ex(1, 12), ex(1, 4)), (flat, flat, bursts(3, .06, 6)), (flat, ex(1, 5), ex(.7, 6)),
      (flat, ex(1, 2.2), ex(.6, 2)), (ex(.5, 6), ex(1, 3), flat), ([1 - x for x in X], ex(1, 5), flat),
      ([.1 * (1 - x) for x in X], ex(1, 5), click(.02, .3))]
for kit, rows, curves in (("A", A, CA), ("B", B, CB)):
    vs = top[kit]
    assert len(vs) == 8
    for v, row, cv in zip(vs, rows, curves):
        assert [k for k, _ in v] == KEYS, v
        d = dict(v)
        for key, want in zip(KEYS[:9], row):
            assert d[key] == want, (kit, key, d[key], want)
        for key in ("Model", "Wave", "Sq", "Nmode"):
            assert type(d[key]) is int
        for key, want in zip(("Pe", "Ae", "Ne"), cv):
            want = [min(1, max(0, w)) for w in want]
            assert len(d[key]) == 48 and max(abs(a - b) for a, b in zip(d[key], want)) < 1e-12, (kit, key)
        assert d["Smp"] == "" and d["Name"] == "" and d["Slen"] == 0
assert top["M"] == 0 and top["Sel"] == 0 and type(top["Sel"]) is int
print("ok")
