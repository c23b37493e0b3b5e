"""Humanize against a model that replays the driver's uniform numbers: 10,000 seeded notes equal
the model, stay within their bounds, and their random timing part has the bell shape of three
summed uniforms (Kolmogorov-Smirnov); then the fixed cases: the velocity floor, swing, the tempo
guard, bypass, live keys and the saved settings."""
import math

from common import check, done, drive, half, same

from scipy import stats


def drift(i):
    return (math.sin(0.071 * i) + 0.6 * math.sin(0.193 * i + 1.3) + 0.3 * math.sin(0.41 * i + 2.1)) / 1.9


class Model:
    def __init__(self, rand, time=0.3, vel=0.35, swing=0.2, drift=0.3, bpm=120):
        self.r, self.i = rand, 0
        self.time, self.vel, self.swing, self.drift = time, vel, swing, drift
        self.bpm = bpm if bpm > 0 else 120

    def gauss(self):
        u = self.r[self.i:self.i + 3]
        self.i += 3
        return (u[0] + u[1] + u[2] - 1.5) / 0.75

    def trigger(self, n, v, t, d, c, bar, now):
        six = 60 / self.bpm * 0.25
        sw = (half(50 + 25 * self.swing) / 100 - 0.5) * 2 * six if bar % 2 == 1 else 0
        dr = drift(float(c))
        g1, g2 = self.gauss(), self.gauss()
        shift = g1 * (40 * self.time) / 1000 * 0.6 + self.drift * dr * 0.03 + sw
        v2 = min(1, max(0.08, v * (1 + 0.6 * self.vel * g2)))
        t2 = max(now, t + shift)
        return ["t", n, v2, t2, d], g1, sw, dr


def irwin3(x):
    """CDF of (u1 + u2 + u3 - 1.5) / 0.75 for three uniforms."""
    s = x * 0.75 + 1.5
    if s <= 0:
        return 0.0
    if s <= 1:
        return s ** 3 / 6
    if s <= 2:
        return (-2 * s ** 3 + 9 * s ** 2 - 9 * s + 3) / 6
    if s <= 3:
        return 1 - (3 - s) ** 3 / 6
    return 1.0


# ---- 10,000 seeded notes at several settings ----
N = 10000
for seed, vals, bpm in ((7, {}, 120), (8, {"time": 1, "vel": 1, "swing": 1, "drift": 1}, 140), (9, {"time": 0.6, "drift": 0}, 97)):
    ops, want, parts = [], [], []
    p = {"time": 0.3, "vel": 0.35, "swing": 0.2, "drift": 0.3}
    p.update(vals)
    r = drive({"dev": "xh-1", "seed": seed, "nrand": 6 * N, "host": {"bpm": bpm}, "set": vals})
    m = Model(r["own"], bpm=bpm, **p)
    for i in range(N):
        t = 1 + i * 0.125
        now = t - (0.01 if i % 7 == 0 else 0.2)
        n, v = 36 + i % 50, 0.05 + (i % 19) / 20
        ops += [["now", now], ["step", i % 16, i], ["t", n, v, t, 0.1]]
        e, g1, sw, dr = m.trigger(n, v, t, 0.1, i, i % 16, now)
        want.append(e)
        parts.append((t, now, sw, g1, dr))
    got = drive({"dev": "xh-1", "seed": seed, "host": {"bpm": bpm}, "set": vals, "ops": ops})["out"]
    same(got, want, "seed %d notes" % seed, tol=1e-12)
    rnd = []
    for (t, now, sw, g1, dr), g in zip(parts, got):
        move = g[3] - t - sw
        check(g[3] >= now, "note before now at %s" % t)
        check(g[3] == now or abs(move) <= 0.048 * p["time"] + 0.030 * p["drift"] + 1e-12,
              "note at %s moved %s" % (t, move))
        if g[3] > now and p["time"] > 0:
            rnd.append((move - p["drift"] * dr * 0.03) / (40 * p["time"] / 1000 * 0.6))
    if rnd:
        ks = stats.kstest(rnd, lambda xs: [irwin3(x) for x in xs] if hasattr(xs, "__len__") else irwin3(xs))
        check(ks.pvalue > 1e-4, "seed %d timing shape: KS p %g" % (seed, ks.pvalue))

# ---- fixed cases ----
zero = {"time": 0, "vel": 0, "swing": 0, "drift": 0}
got = drive({"dev": "xh-1", "set": zero, "ops": [["t", 60, 0.05, 1, 0.2], ["t", 61, 1.5, 2, 0.2]]})["out"]
same(got, [["t", 60, 0.08, 1, 0.2], ["t", 61, 1, 2, 0.2]], "all zero: velocity floor and ceiling")
sw1 = dict(zero, swing=1)
got = drive({"dev": "xh-1", "set": sw1, "ops": [["step", 1, 1], ["t", 60, 0.5, 1, 0.2], ["step", 2, 2], ["t", 60, 0.5, 2, 0.2]]})["out"]
same(got, [["t", 60, 0.5, 1.0625, 0.2], ["t", 60, 0.5, 2, 0.2]], "swing 1 at 120")
# a tempo not above 0 counts as 120 (it divided by zero)
for bpm in (0, -30):
    got = drive({"dev": "xh-1", "host": {"bpm": bpm}, "set": sw1, "ops": [["step", 3, 3], ["t", 60, 0.5, 1, 0.2]]})["out"]
    same(got, [["t", 60, 0.5, 1.0625, 0.2]], "tempo %s" % bpm)
# a start before now lands on now
got = drive({"dev": "xh-1", "set": zero, "ops": [["now", 5], ["t", 60, 0.5, 1, 0.2]]})["out"]
same(got, [["t", 60, 0.5, 5, 0.2]], "late note starts now")
# bypass passes timed and live notes unchanged and draws no numbers
r = drive({"dev": "xh-1", "seed": 3, "nrand": 1, "set": {"bypass": True},
           "ops": [["step", 1, 1], ["t", 60, 0.05, 1, 0.2], ["on", 62, 0.05], ["off", 62]]})
same(r["out"], [["t", 60, 0.05, 1, 0.2], ["on", 62, 0.05, 0, 0], ["off", 62, 0, 0, 0]], "bypass")
# live keys: velocity only, from one fresh bell value
r = drive({"dev": "xh-1", "seed": 4, "nrand": 3, "set": {"vel": 1}, "ops": [["on", 62, 0.5], ["off", 62]]})
u = r["own"]
g = (u[0] + u[1] + u[2] - 1.5) / 0.75
same(r["out"], [["on", 62, min(1, max(0.08, 0.5 * (1 + 0.6 * g))), 0, 0], ["off", 62, 0, 0, 0]], "live key", tol=1e-12)
got = drive({"dev": "xh-1", "nonext": True, "ops": [["t", 60, 1, 0, 1], ["on", 60, 1], ["off", 60]]})["out"]
same(got, [], "no next member")

# ---- saved settings ----
r = drive({"dev": "xh-1"})
check(r["defaults"] == {"time": 0.3, "vel": 0.35, "swing": 0.2, "drift": 0.3, "bypass": False}, "defaults %s" % r["defaults"])
full = {"time": 0.125, "vel": 0.75, "swing": 1, "drift": 0, "bypass": True}
r = drive({"dev": "xh-1", "set": full})
check(list(r["params"].items()) == list(full.items()), "round trip %s" % r["params"])
r = drive({"dev": "xh-1", "set": {"time": 7, "vel": -2, "swing": "x", "drift": 1e300, "bypass": 0}})
check(r["params"] == {"time": 1, "vel": 0, "swing": 0.2, "drift": 1, "bypass": False}, "clamps %s" % r["params"])
r = drive({"dev": "xh-1", "preset": {"time": 0.5, "swing": 3}})
check(r["defaults"]["time"] == 0.5 and r["defaults"]["swing"] == 1 and r["params"]["time"] == 0.5, "preset %s" % r["defaults"])
# ---- value texts and randomize ----
for v in (0, 0.3, 0.5, 0.99, 1):
    r = drive({"dev": "xh-1", "set": {"time": v, "vel": v, "swing": v, "drift": v}})
    want = ["time \u00b1%dms" % half(40 * v), "vel \u00b1%d%%" % half(60 * v), "swing %d%%" % half(50 + 25 * v), "drift %d" % half(100 * v)]
    check(r["texts"] == want, "texts at %s: %s" % (v, r["texts"]))
r = drive({"dev": "xh-1", "seed": 17, "nrand": 5, "ops": [["randomize"]]})
lo, hi = [0.1, 0.15, 0, 0.1], [0.6, 0.7, 0.6, 0.7]
# The process's first number seeded the device's own source; randomize draws the next ones.
want = [l + u * (h - l) for l, h, u in zip(lo, hi, r["rand"][1:])]
got = [r["params"][k] for k in ("time", "vel", "swing", "drift")]
check(got == want, "randomize %s want %s" % (got, want))
done()
