"""The arpeggiator against a model of its scheduler, run on the same 25 ms timer grid of a fake
audio clock: every pattern, rate, octave count, gate, swing and tempo on 67, 60, 64; then step
features (ratchets, ties, accents, chance, rests), pattern length locked to the clip position, a
pool groove, pressure, the gap restart, latch, bypass and the saved settings."""
import math

from common import check, done, drive, half, same

RATES = [1, 0.5, 1 / 3, 0.25, 1 / 6, 0.125]
INF = float("inf")
GRID = 0.025
SR = 48000


class Arp:
    def __init__(self, rand=(), rate=0.6, gate=0.5, octaves=0.33, swing=0, mode=0, steps=None, plen=16,
                 latch=False, lock=True, bypass=False, pto=0, pamt=0.5, groove=None,
                 bpm=120, playing=False, beat=0, beatAt=0, press=None):
        self.r, self.ri = list(rand), 0
        self.rate, self.gate, self.octs, self.swing = rate, gate, octaves, swing
        self.mode, self.plen, self.latch, self.lock, self.bypass = mode, plen, latch, lock, bypass
        self.steps = steps or [[1, 0, 0, 1, 1] for _ in range(16)]
        self.pto, self.pamt, self.groove = pto, pamt, groove
        self.bpm = bpm if bpm > 0 else 120
        self.playing, self.beat0, self.beatAt, self.press = playing, beat, beatAt, press
        self.held, self.down, self.passc = [], set(), {}
        self.running, self.t, self.k, self.pos, self.order = False, 0, 0, 0, 0
        self.now, self.out = 0.0, []

    def u(self):
        x = self.r[self.ri]
        self.ri += 1
        return x

    def beat(self):
        return self.beat0 + (self.now - self.beatAt) * self.bpm / 60 if self.playing else 0

    def add(self, n, v, s, e):
        self.held.append([n, v, s, e, self.order])
        self.order += 1
        if not self.running:
            self.running, self.t, self.k = True, s, 0

    def seq(self, act):
        a = sorted(act, key=(lambda h: h[4]) if self.mode == 4 else (lambda h: h[0]))
        s = [(h[0] + 12 * i, h[1]) for i in range(half(3 * self.octs) + 1) for h in a]
        n = len(s)
        if self.mode == 1:
            s = s[::-1]
        elif self.mode == 2 and n > 2:
            s = s + s[1:-1][::-1]
        elif self.mode in (5, 6) and n > 2:
            c, lo, hi = [], 0, n - 1
            while lo <= hi:
                c.append(s[lo])
                if hi != lo:
                    c.append(s[hi])
                lo, hi = lo + 1, hi - 1
            s = c[::-1] if self.mode == 6 else c
        return s

    def run(self):
        if self.bypass:
            self.held, self.running = [], False
            return
        if not self.running:
            return
        now, bpm = self.now, self.bpm
        while self.t < now + 0.1:
            t = self.t
            probe = t + 0.0001
            act = [h for h in self.held if h[2] <= probe < h[3]]
            if not act:
                self.pos = 0
                later = [h for h in self.held if h[2] > probe]
                if not later:
                    self.running = False
                    break
                self.t, self.k = min(h[2] for h in later), 0
                continue
            s = self.seq(act)
            rq = RATES[half(5 * self.rate)]
            I = rq * 60 / bpm
            c = self.press * self.pamt if self.press is not None else 0
            if self.pto == 0 and c > 0:
                I = I / (1 + c)
            K = self.k
            if self.lock and self.playing:
                K = math.floor(0.000001 + (self.beat() + (t - now) * bpm / 60) / rq)
            st = self.steps[K % self.plen]
            h = 0.5 * self.swing * I if math.fmod(K, 2) == 1 else 0
            g = 1
            if self.groove:
                gt, gv = self.groove
                p = self.beat() + (t - now) * bpm / 60
                x = 4 * p
                gi = int(math.copysign(math.floor(abs(x) + 0.5), x)) % len(gt)
                h += 15 * gt[gi] / bpm
                g = gv[gi]
            if st[0] > 0 and (st[4] >= 1 or self.u() < st[4]):
                if self.mode == 7:
                    pick = s
                elif self.mode == 3:
                    pick = [s[min(len(s) - 1, int(self.u() * len(s)))]]
                else:
                    pick = [s[self.pos % len(s)]]
                self.pos += 1
                dur = I * (0.1 + 0.9 * self.gate)
                if self.pto == 1:
                    dur *= 1 + c
                if st[2]:
                    dur = 1.02 * I
                r = max(1, st[3])
                for n, v in pick:
                    vel = min(1, v * g + 0.3) if st[0] == 2 else v * g
                    for k in range(r):
                        ln = I / r + 0.02 * I if st[2] and k == r - 1 else dur / r
                        self.out.append(["t", n + 12 * st[1], vel, t + h + I * k / r, ln])
            self.k += 1
            self.t = t + I
        self.held = [h for h in self.held if not h[3] < now - 0.5]

    def ops(self, ops):
        for op in ops:
            k = op[0]
            if k == "t":
                if self.bypass:
                    self.out.append(list(op))
                else:
                    self.add(op[1], op[2], op[3], op[3] + op[4])
            elif k == "on":
                if self.bypass:
                    self.passc[op[1]] = self.passc.get(op[1], 0) + 1
                    self.out.append(["on", op[1], op[2], self.now, 0])
                    continue
                if self.latch and not self.down:
                    for h in self.held:
                        if h[3] == INF:
                            h[3] = self.now
                self.down.add(op[1])
                self.add(op[1], op[2], self.now, INF)
            elif k == "off":
                if self.passc.get(op[1], 0) > 0:
                    self.passc[op[1]] -= 1
                    self.out.append(["off", op[1], 0, self.now, 0])
                    continue
                self.down.discard(op[1])
                if not self.latch:
                    for h in self.held:
                        if h[0] == op[1] and h[3] == INF:
                            h[3] = self.now
            elif k == "set":
                for key, val in op[1].items():
                    if key == "latch" and self.latch and not val:
                        for h in self.held:
                            if h[3] == INF and h[0] not in self.down:
                                h[3] = self.now
                    setattr(self, key, val)
            elif k == "panic":
                self.held, self.down, self.passc, self.running = [], set(), {}, False
            elif k == "run":
                j = math.floor(self.now / GRID + 1e-9) + 1
                while j * GRID <= op[1] + 1e-9:
                    self.now = j * GRID
                    self.run()
                    j += 1
                self.now = op[1]
                self.run()
        return self.out


def frames(evs):
    return [e[:3] + [round(e[3] * SR), round((e[3] + e[4]) * SR)] for e in evs]


def compare(got, want, what):
    same(got, want, what, tol=1e-9)
    if len(got) == len(want):
        check(frames(got) == frames(want), what + ": frames")


CHORD = [["t", 67, 0.8, 0.5, 1.0], ["t", 60, 0.7, 0.5, 1.0], ["t", 64, 0.9, 0.5, 1.0], ["run", 2.5]]
SETKEYS = {"rate", "gate", "octaves", "swing", "mode", "plen", "latch", "lock", "bypass", "pto", "pamt"}


def case(host, st, ops, nrand=0, seed=1, **model):
    return {"dev": "xa-1", "seed": seed, "nrand": nrand, "host": host, "set": st, "ops": ops}, model


def run_cases(cases, what):
    res = drive([c for c, _ in cases])
    for (c, model), r in zip(cases, res):
        kw = {k: v for k, v in c["set"].items() if k in SETKEYS}
        if "steps" in c["set"]:
            kw["steps"] = c["set"]["steps"]
        for k in ("bpm", "playing", "beat", "beatAt", "press"):
            if k in c["host"]:
                kw[k] = c["host"][k]
        kw.update(model)
        want = Arp(rand=r["own"], **kw).ops(c["ops"])
        compare(r["out"], want, "%s %s %s" % (what, c["host"], c["set"]))
        # no run looks past 0.1 s: a step time (start less its swing) lies below the clock + 0.1
        if what == "grid":
            I = RATES[half(5 * kw["rate"])] * 60 / (kw.get("bpm") or 120)
            late = [e for e in r["out"] if e[3] - 0.5 * kw["swing"] * I >= e[5] + 0.1 + 1e-9]
            check(not late, "grid %s: sent past the look-ahead %s" % (c["set"], late[:2]))


# ---- the full grid on one chord ----
grid = []
for mode in range(8):
    for ri in range(6):
        for oc in range(4):
            for gate in (0.5, 1):
                for swing in (0, 0.6):
                    for bpm in (120, 140):
                        st = {"mode": mode, "rate": ri / 5, "octaves": oc / 3, "gate": gate, "swing": swing}
                        grid.append(case({"bpm": bpm}, st, CHORD, nrand=200, seed=ri * 8 + mode + 1))
run_cases(grid, "grid")
check(sum(len(x["out"]) for x in drive([grid[0][0], grid[-1][0]])) > 20, "the grid plays notes")
# the worked numbers: 1/16 at 120 is 6000 frames apart, gate .5 lasts 3300 frames
r = drive({"dev": "xa-1", "set": {"octaves": 0}, "ops": [["t", 60, 0.8, 0, 1], ["run", 0.3]]})
f = frames(r["out"])
check([e[3] for e in f] == [0, 6000, 12000, 18000] and all(e[4] - e[3] == 3300 for e in f), "1/16 at 120: %s" % f)
# the pattern table of the Part: 60 64 67 pressed as 67, 60, 64 over two octaves
TABLE = {0: [60, 64, 67, 72, 76, 79], 1: [79, 76, 72, 67, 64, 60], 2: [60, 64, 67, 72, 76, 79, 76, 72, 67, 64],
         4: [67, 60, 64, 79, 72, 76], 5: [60, 79, 64, 76, 67, 72], 6: [72, 67, 76, 64, 79, 60]}
for mode, want in TABLE.items():
    r = drive({"dev": "xa-1", "set": {"mode": mode, "octaves": 1 / 3},
               "ops": [["t", 67, 1, 0, 10], ["t", 60, 1, 0, 10], ["t", 64, 1, 0, 10], ["run", 0.125 * len(want) - 0.11]]})
    check([e[1] for e in r["out"]] == want, "pattern %d: %s" % (mode, [e[1] for e in r["out"]]))

# ---- step features ----
def steps(**at):
    s = [[1, 0, 0, 1, 1] for _ in range(16)]
    for i, v in at.items():
        s[int(i[1:])] = v
    return s


feat = [
    case({}, {"steps": steps(s1=[1, 0, 0, 3, 1], s2=[1, 0, 1, 1, 1], s3=[1, 1, 1, 3, 1])}, CHORD),  # ratchets, ties
    case({}, {"steps": steps(s0=[2, 0, 0, 1, 1], s2=[2, -1, 0, 2, 1])}, CHORD),  # accents, octave shift
    case({}, {"steps": steps(s1=[0, 0, 0, 1, 1], s2=[0, 0, 0, 1, 1], s5=[0, 2, 1, 4, 1])}, CHORD),  # rests keep the position
    case({}, {"steps": [[1, 0, 0, 1, 0.5]] * 16}, CHORD, nrand=400, seed=11),  # chance
    case({}, {"steps": [[1, 0, 0, 1, 0.3]] * 16, "mode": 3}, CHORD, nrand=400, seed=12),  # chance then the pick
    case({}, {"plen": 3, "lock": False}, CHORD),
    case({"playing": True, "beat": 0.3, "beatAt": 0}, {"plen": 3}, CHORD),  # locked to the clip position
    case({"playing": True, "beat": -2.1, "beatAt": 0}, {"plen": 5, "swing": 1}, CHORD),  # negative steps never swing
    case({"press": 1}, {"pto": 0, "pamt": 0.5}, CHORD),  # pressure on the rate: two thirds as long
    case({"press": 0.8}, {"pto": 1, "pamt": 1}, CHORD),  # pressure on the gate
    # the gap restart: a new chord after a held-nothing step starts the pattern over at its own time
    case({}, {"steps": steps(s1=[2, 0, 0, 1, 1])}, [["t", 60, 1, 0.5, 0.3], ["t", 64, 1, 0.5, 0.3],
                                                      ["t", 67, 1, 1.3, 0.3], ["t", 72, 1, 1.3, 0.3], ["run", 2.5]]),
    # a chord changed within one step plays on
    case({}, {}, [["t", 60, 1, 0.5, 0.26], ["t", 62, 1, 0.7, 0.5], ["run", 2]]),
]
run_cases(feat, "features")

# a pool groove moves each step by its sixteenth's offset and scales its velocity
GT = [0.0, 0.3, -0.1, 0.5, 0.0, 0.25, 0.0, -0.2, 0.1, 0.4, 0.0, 0.3, 0.0, 0.2, -0.3, 0.45]
GV = [1.0, 0.7, 0.9, 0.6, 1.0, 0.8, 0.95, 0.7, 1.0, 0.75, 0.9, 0.65, 1.0, 0.8, 0.9, 0.7]
pool = {"id": "tg", "name": "test groove", "t": GT, "v": GV}
for host, st in (({}, {"groove": "tg"}), ({"playing": True, "beat": 1.3, "beatAt": 0.2, "bpm": 140}, {"groove": "tg", "rate": 0.8}),
                 ({"playing": True, "beat": -3.6, "beatAt": 0}, {"groove": "tg", "rate": 0})):
    c = {"dev": "xa-1", "host": host, "set": st, "groove": pool, "ops": CHORD}
    r = drive(c)
    kw = {k: v for k, v in host.items()}
    kw.update({k: v for k, v in st.items() if k in SETKEYS})
    compare(r["out"], Arp(groove=(GT, GV), **kw).ops(CHORD), "groove %s %s" % (host, st))
r = drive({"dev": "xa-1", "set": {"groove": "nope"}, "ops": CHORD})
compare(r["out"], Arp().ops(CHORD), "unknown groove plays straight")

# ---- live keys: latch, bypass pass-through, tempo guard ----
live = [
    case({}, {}, [["run", 0.5], ["on", 60, 0.9], ["on", 64, 0.8], ["run", 1.0], ["off", 60], ["run", 1.5], ["off", 64], ["run", 2.5]]),
    case({}, {"latch": True}, [["run", 0.5], ["on", 60, 0.9], ["on", 64, 0.8], ["run", 1.0], ["off", 60], ["off", 64],
                               ["run", 1.5], ["on", 67, 0.7], ["run", 2.0], ["off", 67], ["run", 2.2],
                               ["set", {"latch": False}], ["run", 3]]),
    case({}, {"bypass": True}, [["run", 0.2], ["on", 60, 0.9], ["t", 62, 0.5, 0.3, 0.1], ["set", {"bypass": False}],
                                ["off", 60], ["run", 1]]),
    case({}, {}, [["run", 0.2], ["on", 60, 0.9], ["run", 0.5], ["set", {"bypass": True}], ["run", 0.6],
                  ["set", {"bypass": False}], ["off", 60], ["run", 1]]),
    case({}, {}, [["t", 60, 1, 0.2, 5], ["run", 0.6], ["panic"], ["run", 1.2]]),
]
run_cases(live, "live")
for bpm in (0, -120):
    r = drive({"dev": "xa-1", "host": {"bpm": bpm}, "ops": CHORD})
    compare(r["out"], Arp(bpm=bpm).ops(CHORD), "tempo %s counts as 120" % bpm)
r = drive({"dev": "xa-1", "nonext": True, "ops": CHORD})
check(r["out"] == [], "no next member drops notes")

# ---- the last bars as a clip ----
def capture(evs, beat, now, bpm=120, qpb=4, bars=2):
    b0 = math.floor((beat - bars * qpb) / qpb)
    notes = []
    for e in evs:
        u = beat - (now - e[3]) * bpm / 60 - b0 * qpb
        if 0 <= u < qpb * bars and e[3] <= now:
            notes.append([math.floor(u * 10000 + 0.5) / 10000, math.floor(max(0.01, e[4] * bpm / 60) * 10000 + 0.5) / 10000,
                          e[1], max(0.01, min(1, e[2]))])
    return notes


for host, bars in (({"playing": True, "beat": 9.3, "beatAt": 2.2}, 2), ({}, 1), ({"playing": True, "beat": 0.5, "beatAt": 0, "qpb": 3}, 4)):
    ops = [["t", 60, 1, 0.5, 1.5], ["t", 67, 0.7, 0.5, 1.5], ["run", 2.4], ["make"], ["t", 62, 1, 2.5, 0.2], ["run", 3]]
    r = drive({"dev": "xa-1", "host": host, "set": {"clipbars": bars, "lock": False}, "ops": ops})
    m = Arp(lock=False, **{k: v for k, v in host.items() if k != "qpb"})
    played = m.ops(ops[:3])
    beat = host.get("beat", 0) + (2.4 - host.get("beatAt", 0)) * 2 if host.get("playing") else 0
    want = capture(played, beat, 2.4, qpb=host.get("qpb", 4), bars=bars)
    got = r["clips"][0] if r["clips"] else None
    check(got is not None and got[0] == "arp" and got[1] == host.get("qpb", 4) * bars, "clip head %s" % (got and got[:2]))
    check(got is not None and len(got[2:]) == len(want) and all(abs(a - b) < 1e-9 for g, w in zip(got[2:], want) for a, b in zip(g, w)),
          "clip notes %s want %s" % (got and got[2:6], want[:4]))
    check(r["params"]["bypass"] is True and r["out"][-1][1] != 62 or r["out"][-1][:5] == ["t", 62, 1, 2.5, 0.2], "bypass after the clip")
r = drive({"dev": "xa-1", "full": True, "ops": [["t", 60, 1, 0.5, 1.5], ["run", 2.4], ["make"]]})
check(r["clips"] == [] and r["params"]["bypass"] is False, "no empty slot leaves bypass alone")
r = drive({"dev": "xa-1", "ops": [["make"]]})
check(r["clips"] == [], "nothing played, no clip")

# ---- saved settings ----
r = drive({"dev": "xa-1"})
keys = ["rate", "gate", "octaves", "swing", "mode", "bypass", "latch", "lock", "steps", "plen", "groove", "pto", "pamt", "clipbars"]
check(list(r["defaults"]) == keys and list(r["params"]) == keys, "key order %s" % list(r["params"]))
full = {"rate": 0.2, "gate": 1, "octaves": 0, "swing": 0.6, "mode": 6, "bypass": True, "latch": True, "lock": False,
        "steps": [[i % 3, i % 4 - 1, i % 2, i % 4 + 1, (i % 5) / 4] for i in range(16)], "plen": 5,
        "groove": "g1", "pto": 1, "pamt": 0.25, "clipbars": 3}
r = drive({"dev": "xa-1", "set": full})
check(r["params"] == full and list(r["params"]) == keys, "round trip %s" % r["params"])
bad = {"mode": 9, "plen": 40, "clipbars": 1e9, "pamt": 7, "pto": 3, "steps": [[9, 9, 1, 9, 9]] * 16, "rate": "x", "latch": 1}
r = drive({"dev": "xa-1", "set": bad})["params"]
check((r["mode"], r["plen"], r["clipbars"], r["pamt"], r["pto"], r["rate"], r["latch"]) == (7, 16, 8, 1, 1, 0.6, False),
      "clamps %s" % r)
check(r["steps"][0] == [2, 2, 1, 4, 1], "step clamps %s" % r["steps"][0])
r = drive({"dev": "xa-1", "set": {"mode": -3, "plen": 0, "steps": [[0, 0, 0, 0, 0]] * 15}})["params"]
check(r["mode"] == 0 and r["plen"] == 1 and r["steps"][0] == [1, 0, 0, 1, 1], "lows %s" % r)
r = drive({"dev": "xa-1", "set": {"steps": [[1, 0, 0, 1, 1]] * 15 + [[2, "x", 0, 1]], "mode": 1e300}})["params"]
check(r["mode"] == 7 and r["steps"][15] == [1, 0, 0, 1, 1], "odd entries %s" % r["steps"][15])
r = drive({"dev": "xa-1", "preset": {"rate": 1, "mode": 12, "plen": 3}})
check(r["params"]["rate"] == 1 and r["defaults"]["rate"] == 1 and r["params"]["mode"] == 7 and r["params"]["plen"] == 16,
      "preset %s" % r["params"])
# ---- value texts and evolve ----
for v, want in ((0, ["1/4", "10%", "1 oct", "0%"]), (0.33, ["1/8 t", "40%", "2 octs", "33%"]), (1, ["1/32", "100%", "4 octs", "100%"]),
                (0.6, ["1/16", "64%", "3 octs", "60%"])):
    r = drive({"dev": "xa-1", "set": {"rate": v, "gate": v, "octaves": v, "swing": v}})
    check(r["texts"] == want, "texts at %s: %s" % (v, r["texts"]))
r = drive({"dev": "xa-1", "seed": 23, "nrand": 60, "ops": [["evolve"]]})
# Evolving draws from the process's source, whose first number seeded the device's own.
u = iter(r["rand"][1:])
on = []
for i in range(16):
    on.append(min(2, int(next(u) * 3)) if next(u) < 0.15 else 1)
vals = []
for k, d in (("rate", 0.6), ("gate", 0.5), ("octaves", 0.33), ("swing", 0)):
    r1, r2, r3 = next(u), next(u), next(u)
    vals.append(min(1, max(0, d + 0.05 * (r1 + r2 + r3 - 1.5) / 1.5)))
p = r["params"]
check([s[0] for s in p["steps"]] == on, "evolve steps %s want %s" % ([s[0] for s in p["steps"]], on))
check([p[k] for k in ("rate", "gate", "octaves", "swing")] == vals, "evolve values")
done()
