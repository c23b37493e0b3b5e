"""Tumble against a model that replays the driver's uniform numbers: 1000 steps of register,
flips, byte, curve, gate and rows; the first default step; a locked loop; the clock over held
spans (a quarter at 120, overlapping notes, live keys, the long-held key); bypass; randomize;
the silent clock; the saved state and its rejection rules."""
import json
import math

from common import check, done, drive, same

DEF_BITS = [1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0]
GRID = 0.025


def kfac(s):
    return 8 ** (1 - s / 0.6) if s < 0.6 else 0.25 ** ((s - 0.6) / 0.4)


def shape(u, s, b):
    x = 2 * u - 1
    sg = (x > 0) - (x < 0)
    e = min(1.0, max(0.0, 0.5 + 0.5 * sg * abs(x) ** kfac(s)))
    return e ** (math.log(min(0.97, max(0.03, b))) / math.log(0.5))


def round4(x):
    y = x * 10000
    return math.copysign(math.floor(abs(y) + 0.5), y) / 10000


class Tumble:
    def __init__(self, rand, change=0.12, spread=0.42, bias=0.5, chance=0.62, bits=None, ln=8, lo=57, hi=69,
                 on=None, bpm=120):
        self.r, self.ri = rand, 0
        self.change, self.spread, self.bias, self.chance = change, spread, bias, chance
        self.bits = list(bits or DEF_BITS)
        self.fl = [0] * 16
        self.len, self.lo, self.hi = ln, lo, hi
        self.on = dict(on if on is not None else {"vel": 1, "len": 1, "time": 0, "oct": 1})
        self.d = 60 / (bpm if bpm > 0 else 120) / 4
        self.k, self.running, self.c, self.spans, self.keys = 0, False, 0, [], set()
        self.now, self.out, self.evs = 0.0, [], []

    def u(self):
        x = self.r[self.ri]
        self.ri += 1
        return x

    def step(self, play, T):
        w = self.bits[self.len - 1]
        flip = self.u() < 0.5 * self.change ** 2
        self.bits = [1 - w if flip else w] + self.bits[:15]
        self.fl = [1 if flip else 0] + self.fl[:15]
        B = self.bits
        byte = sum(B[j] << (7 - j) for j in range(8))
        v = shape((byte + 0.5) / 256, self.spread, self.bias)
        n0 = round4(self.lo + (self.hi - self.lo) * v)
        jump = self.on.get("oct") == 1 and B[2] == B[6] == B[10] == 1
        n = min(108, n0 + 12 if jump else n0)
        gate = B[4] + 2 * B[5] + 4 * B[6] + 8 * B[7] < math.floor(16 * self.chance + 0.5)
        vel = 0.35 + 0.65 * (4 * B[8] + 2 * B[9] + B[10]) / 7 if self.on.get("vel") == 1 else 0.75
        steps = [0.5, 1, 2, 3][2 * B[11] + B[12]] if self.on.get("len") == 1 else 1
        m = 0.25 * ((4 * B[13] + 2 * B[14] + B[15]) - 3.5) / 3.5 if self.on.get("time") == 1 else 0
        dur = 0.9 * steps * self.d
        self.evs.append({"k": self.k, "T": T, "bits": list(B), "flip": flip, "byte": byte, "n0": n0, "n": n,
                         "gate": gate, "play": play, "vel": vel, "dur": dur, "m": m})
        self.evs = self.evs[-96:]
        self.k += 1
        if play and gate:
            self.out.append(["t", n, vel, max(T + self.d * m, self.now), dur])

    def clock(self):
        if not self.running:
            return
        while self.c < self.now + 0.1:
            probe = self.c + 0.0001
            covered = any(s <= probe < e for s, e, _ in self.spans)
            later = [s for s, e, _ in self.spans if s > probe]
            if covered:
                self.step(True, self.c + self.d)
                self.c += self.d
            elif not later:
                self.running = False
                break
            else:
                self.c = min(later)
        self.spans = [sp for sp in self.spans if not sp[1] < self.now - 0.5]

    def hold(self, s, e, key):
        self.spans.append([s, e, key])
        if not self.running:
            self.running, self.c = True, s

    def ops(self, ops):
        for op in ops:
            if op[0] == "t":
                self.hold(op[3], op[3] + op[4], False)
            elif op[0] == "on":
                self.keys.add(op[1])
                self.hold(self.now, math.inf, True)
            elif op[0] == "off":
                self.keys.discard(op[1])
                if not self.keys:
                    for sp in self.spans:
                        if sp[2] and sp[1] > self.now:
                            sp[1] = self.now
            elif op[0] == "run":
                j = math.floor(self.now / GRID + 1e-9) + 1
                while j * GRID <= op[1] + 1e-9:
                    self.now = j * GRID
                    self.clock()
                    j += 1
                self.now = op[1]
                self.clock()
        return self.out


def state(bits=None, ln=8, lo=57, hi=69, on=None):
    return json.dumps({"Bits": bits or DEF_BITS, "Len": ln, "Lo": lo, "Hi": hi,
                       "On": on if on is not None else {"len": 1, "oct": 1, "time": 0, "vel": 1}}, separators=(",", ":"))


def compare(r, m, what):
    same(r["out"], m.out, what, tol=1e-9)
    for i, (g, w) in enumerate(zip(r["evs"], m.evs)):
        bad = [k for k in w if (abs(g[k] - w[k]) > 1e-9 if isinstance(w[k], float) else g[k] != w[k])]
        if bad:
            check(False, "%s: step %d differs in %s: %s want %s" % (what, i, bad, g, w))
            break
    check(len(r["evs"]) == len(m.evs), "%s: %d steps, want %d" % (what, len(r["evs"]), len(m.evs)))


# ---- 1000 steps of one long note, replayed, at several settings ----
SETS = [({}, {}), ({"change": 1, "spread": 0, "bias": 0.1, "chance": 1}, {"on": {"vel": 0, "len": 1, "time": 1, "oct": 1}}),
        ({"change": 0.5, "spread": 1, "bias": 0.9, "chance": 0.3}, {"ln": 13, "lo": 40, "hi": 90, "on": {"time": 1, "oct": 1}}),
        ({"change": 0.3, "spread": 0.6}, {"ln": 2, "lo": 36, "hi": 37, "on": {}})]
for i, (params, st) in enumerate(SETS):
    ops = [["t", 60, 1, 0.5, 125.0], ["run", 126.0]]
    s = dict(params, state=state(**st))
    r = drive({"dev": "xt-8", "seed": 40 + i, "nrand": 1200, "set": s, "ops": ops})
    m = Tumble(r["own"], **params, **st)
    m.ops(ops)
    check(r["counter"] == 1000, "set %d takes 1000 steps: %s" % (i, r["counter"]))
    compare(r, m, "set %d" % i)

# the first default step, without a flip
r = drive({"dev": "xt-8", "seed": 3, "nrand": 1, "ops": [["t", 60, 1, 0.2, 0.1], ["run", 0.5]]})
if r["own"][0] < 0.0072:
    print("SKIP: seed flips the first step")
else:
    e = r["evs"][0]
    check(e["byte"] == 89 and e["n0"] == 62.3624 and abs(e["vel"] - 0.628571) < 1e-6 and e["gate"] and not e["flip"],
          "first default step %s" % e)
    check(abs(e["v"] - 0.446869) < 1e-6, "first default curve %s" % e["v"])
# change 0 repeats the loop every Len steps
for ln in (2, 5, 8, 16):
    r = drive({"dev": "xt-8", "set": {"change": 0, "state": state(ln=ln)}, "ops": [["t", 60, 1, 0, 10], ["run", 10]]})
    bytes_ = [e["byte"] for e in r["evs"]]
    check(len(bytes_) > 3 * ln and all(bytes_[i] == bytes_[i + ln] for i in range(16, len(bytes_) - ln)),
          "locked loop of %d repeats" % ln)

# ---- the clock ----
clocks = [
    [["t", 60, 1, 1.0, 0.5], ["run", 2]],  # a quarter at 120: t + .125 .. t + .5
    [["t", 60, 1, 1.0, 0.5], ["t", 62, 1, 1.3, 1.0], ["run", 3]],  # overlapping notes keep the first grid
    [["t", 60, 1, 1.0, 0.2], ["t", 62, 1, 2.0, 0.3], ["run", 3]],  # a gap jumps to the next span
    [["run", 0.5], ["on", 60, 1], ["run", 1.0], ["on", 64, 1], ["off", 60], ["run", 1.5], ["off", 64], ["run", 3]],
    [["run", 0.5], ["on", 60, 1], ["run", 700], ["off", 60], ["run", 702]],  # held past 600 s, stops at the release
]
for i, ops in enumerate(clocks):
    r = drive({"dev": "xt-8", "seed": 60 + i, "nrand": 30000, "set": {"chance": 1}, "ops": ops})
    m = Tumble(r["own"], chance=1)
    m.ops(ops)
    compare(r, m, "clock %d" % i)
r = drive({"dev": "xt-8", "set": {"chance": 1}, "ops": clocks[0]})
check([e["T"] for e in r["evs"]] == [1.125, 1.25, 1.375, 1.5], "quarter at 120: %s" % [e["T"] for e in r["evs"]])
r = drive({"dev": "xt-8", "ops": clocks[4]})
check(max(e["T"] for e in r["evs"]) <= 700.25, "long-held key stops at its release")
for bpm in (0, -90):
    r = drive({"dev": "xt-8", "host": {"bpm": bpm}, "set": {"chance": 1}, "ops": clocks[0]})
    check([e["T"] for e in r["evs"]] == [1.125, 1.25, 1.375, 1.5], "tempo %s counts as 120" % bpm)

# ---- bypass, panic, no next, silent clock ----
r = drive({"dev": "xt-8", "set": {"bypass": True}, "ops": [["t", 60, 1, 1, 0.5], ["on", 62, 0.5], ["set", {"bypass": False}],
                                                         ["off", 62], ["run", 1]]})
same(r["out"], [["t", 60, 1, 1, 0.5], ["on", 62, 0.5, 0, 0], ["off", 62, 0, 0.0, 0]], "bypass passes")
r = drive({"dev": "xt-8", "set": {"chance": 1}, "ops": [["t", 60, 1, 0.5, 5], ["run", 1], ["panic"], ["run", 2]]})
check(max(e["T"] for e in r["evs"]) <= 1.2, "panic stops the clock")
r = drive({"dev": "xt-8", "nonext": True, "ops": [["t", 60, 1, 0.5, 1], ["on", 60, 1], ["run", 2]]})
check(r["out"] == [] and r["evs"] == [], "no next member")
r = drive({"dev": "xt-8", "seed": 9, "nrand": 20, "ops": [["now", 3], ["silent"], ["now", 3.5], ["silent"]]})
check(r["out"] == [] and len(r["evs"]) == 4 and not any(e["play"] for e in r["evs"]), "silent clock sends nothing: %d" % len(r["evs"]))
check([e["T"] for e in r["evs"]] == [3.02, 3.145, 3.27, 3.395], "silent clock grid %s" % [e["T"] for e in r["evs"]])

# ---- randomize, replayed ----
r = drive({"dev": "xt-8", "seed": 21, "nrand": 41, "ops": [["randomize"]]})
# The process's first number seeded the device's own source; randomize draws the next ones.
u = iter(r["rand"][1:])
pk = lambda n: min(n - 1, int(next(u) * n))
o = pk(16)
bits = [pk(2) for _ in range(16)]
ln = [4, 5, 6, 7, 8, 8, 8, 12, 16, 16][pk(10)]
lo = 45 + o
hi = min(96, lo + [5, 7, 12, 12, 19, 24][pk(6)])
on = {"vel": int(next(u) < 0.8), "len": int(next(u) < 0.7), "time": int(next(u) < 0.35), "oct": int(next(u) < 0.5)}
e = next(u)
change = 0.2 * next(u) if e < 0.55 else 0.2 + 0.3 * next(u) if e < 0.9 else 0.6 + 0.4 * next(u)
spread, bias, chance = 0.2 + 0.6 * next(u), 0.3 + 0.4 * next(u), 0.45 + 0.4 * next(u)
p = r["params"]
check(json.loads(p["state"]) == json.loads(state(bits, ln, lo, hi, on)), "randomize state %s" % p["state"])
check([p["change"], p["spread"], p["bias"], p["chance"]] == [change, spread, bias, chance], "randomize values %s" % p)

# ---- saved settings ----
r = drive({"dev": "xt-8"})
check(r["params"]["state"] == state() and list(r["params"]) == ["change", "spread", "bias", "chance", "state", "bypass"],
      "initial %s" % r["params"])
check(r["defaults"] == {"change": 0.12, "spread": 0.42, "bias": 0.5, "chance": 0.62, "bypass": False}, "defaults")
full = {"change": 0.5, "spread": 0.25, "bias": 1, "chance": 0, "state": state([1] * 16, 16, 40, 90, {"len": 0, "oct": 0, "time": 1, "vel": 0}), "bypass": True}
r = drive({"dev": "xt-8", "set": full})
check(list(r["params"].items()) == list(full.items()), "round trip %s" % r["params"])
r = drive({"dev": "xt-8", "set": {"state": '{"bits":[1,1],"LEN":3,"lo":50,"HI":60,"on":{"vel":1,"x":1}}'}})
check(json.loads(r["params"]["state"]) == {"Bits": [1, 1] + [0] * 14, "Len": 3, "Lo": 50, "Hi": 60, "On": {"vel": 1, "x": 1}},
      "keys without case %s" % r["params"]["state"])
bads = ['{"Len":1,"Lo":50,"Hi":60,"On":{}}', '{"Len":17,"Lo":50,"Hi":60,"On":{}}', '{"Len":1e9,"Lo":50,"Hi":60,"On":{}}',
        '{"Len":8,"Lo":70,"Hi":60,"On":{}}', '{"Len":8,"Lo":50,"Hi":60}', '{"Len":8,"Lo":50,"Hi":60,"On":null}',
        '{"Len":8,"Lo":-1e300,"Hi":1e300,"On":{}}', "[1,2", '{"Len":8,"Lo":50,"Hi":60,"On":{},"Bits":[' + ",".join(["1"] * 1000000) + "]}"]
for b in bads[:-1]:
    r = drive({"dev": "xt-8", "set": {"chance": 0.3, "state": b}})
    check(r["params"]["state"] == state() and r["params"]["chance"] == 0.3, "bad state %s" % b[:40])
r = drive({"dev": "xt-8", "set": {"state": bads[-1]}})
check(json.loads(r["params"]["state"])["Bits"] == [1] * 16, "a million bits read as sixteen")
# ---- value texts ----
for v, want in ((0, ["change locked", "spread narrow", "bias -100", "chance 0%"]), (0.5, ["change flip 13%", "spread bell", "bias 0", "chance 50%"]),
                (0.6, ["change flip 18%", "spread flat", "bias 20", "chance 60%"]), (1, ["change random", "spread edges", "bias 100", "chance 100%"])):
    r = drive({"dev": "xt-8", "set": {"change": v, "spread": v, "bias": v, "chance": v}})
    check(r["texts"] == want, "texts at %s: %s" % (v, r["texts"]))
done()
