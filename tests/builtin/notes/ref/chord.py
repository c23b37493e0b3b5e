"""The chord device against a model of its chord step: every shape, key, tonic and note 36..96
(chord tones, degree snaps, root, name, voicing, movement and the notes sent), the worked voicings,
strum timing and direction, another tuning, the key detector, live-key bookkeeping and the saved
settings."""
import json
import math

from common import check, done, drive, half, same

SHAPES = [("5", [0, 7]), ("triad", [0, 4, 7]), ("sus2", [0, 2, 7]), ("sus4", [0, 5, 7]), ("7th", [0, 4, 7, 11]),
          ("add9", [0, 2, 4, 7]), ("9th", [0, 2, 4, 7, 11]), ("6/9", [0, 2, 4, 9]), ("quartal", [0, 3, 5, 10])]
KEYS = ["free", "auto", "major", "minor", "dorian", "mixo", "lydian", "phryg", "harm min"]
MODES = {"major": [0, 2, 4, 5, 7, 9, 11], "minor": [0, 2, 3, 5, 7, 8, 10], "dorian": [0, 2, 3, 5, 7, 9, 10],
         "mixo": [0, 2, 4, 5, 7, 9, 10], "lydian": [0, 2, 4, 6, 7, 9, 11], "phryg": [0, 1, 3, 5, 7, 8, 10],
         "harm min": [0, 2, 3, 5, 7, 8, 11]}
STEPS = [0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6]
PROF = {"major": [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88],
        "minor": [6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17]}
PC = ["c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"]


def name(rpc, ivs):
    h = set(ivs).__contains__
    root = PC[rpc]
    if h(4) and h(8) and not h(7):
        q = "aug"
    elif h(3) and h(6) and not h(7):
        q = "dim7" if h(9) else "m7b5" if h(10) else "dim"
    elif h(4):
        q = "maj7" if h(11) else "7" if h(10) else "6" if h(9) and not h(2) else "6/9" if h(9) else ""
    elif h(3):
        q = "m7" if h(10) else "mmaj7" if h(11) else "m6" if h(9) else "m"
    elif h(5) and h(10):
        return root + " quartal"
    elif h(5) and h(7):
        q = "sus4"
    elif h(2) and h(7):
        q = "sus2"
    elif h(7):
        q = "5"
    else:
        q = ""
    if h(3) or h(4):
        if h(2) and q != "6/9":
            q += "(9)" if "7" in q else "add9"
        if h(5):
            q += "add11"
    return root + q


def dist(a, b):
    if len(a) == len(b):
        return sum(abs(x - y) for x, y in zip(a, b))
    return (sum(min([abs(x - y) for y in a] + [999]) for x in b) + sum(min([abs(x - y) for y in b] + [999]) for x in a)) / 2


class Chord:
    def __init__(self, shape=4, key=1, spread=1, strum=0.4, tonic=0, reg=60, mem=None, edo=12):
        self.mem = list(mem if mem is not None else SHAPES[shape][1])
        self.key, self.spread, self.strum, self.tonic, self.reg, self.edo = key, spread, strum, tonic, reg, edo
        self.hist, self.dt, self.dm, self.prev = [0.0] * 12, 0, "major", []
        self.out, self.evs, self.held = [], [], {}

    def listen(self, p, w):
        self.hist = [x * 0.94 for x in self.hist]
        self.hist[p % 12] += w
        mh = sum(self.hist) / 12
        best = -9
        for m in ("major", "minor"):
            q = PROF[m]
            mq = sum(q) / 12
            for j in range(12):
                a = [x - mh for x in self.hist]
                b = [q[(k - j) % 12] - mq for k in range(12)]
                num = sum(x * y for x, y in zip(a, b))
                r = num / math.sqrt(sum(y * y for y in b) * sum(x * x for x in a) + 1e-9)
                if r > best:
                    best, self.dt, self.dm = r, j, m

    def keyrec(self):
        k = KEYS[self.key]
        if k == "free":
            return None
        if k == "auto":
            return self.dt, self.dm
        return self.tonic, k

    def voice(self, root, ivs):
        n = len(ivs)
        c = [(root + i) % 12 for i in ivs]
        best, cost0 = None, 1e9
        for i in range(n):
            for j in range(2, 8):
                f = 12 * j + c[i]
                if not (self.reg - 16 <= f <= self.reg + 4):
                    continue
                v = [f]
                for k in range(1, n):
                    st = (c[(i + k) % n] - v[-1]) % 12
                    v.append(v[-1] + (st or 12))
                s = self.spread
                if s in (1, 3) and n >= 3:
                    v[n - 2] -= 12
                if s == 2 and n >= 3:
                    v[n - 3] -= 12
                if s == 3 and n >= 4:
                    v[n - 4] -= 12
                if s == 4:
                    for k in range(1, n, 2):
                        v[k] += 12
                v.sort()
                cost = 0.25 * abs(sum(v) / n - self.reg)
                if self.prev:
                    cost += dist(self.prev, v)
                cost += 20 if v[0] < 40 else 20 if v[-1] > 90 else 0
                if cost < cost0:
                    cost0, best = cost, v
        return best or [self.reg]

    def step(self, pitch, vel, time, dur, down, scheduled):
        p = math.floor(pitch + 0.5)
        self.listen(p, 8 * dur)
        k = self.keyrec()
        if k is None:
            root, ivs, snaps = p, sorted(set(self.mem)), [[m, m] for m in self.mem]
        else:
            tonic, mode = k
            s = [(d + tonic) % 12 for d in MODES[mode]]
            d = [((x - p + 6) % 12) - 6 for x in s]
            D = min(range(7), key=lambda i: (abs(d[i]), d[i], i))
            root = p + d[D]
            ivs, snaps = [], []
            for m in self.mem:
                u = (s[(D + STEPS[m % 12]) % 7] - root % 12) % 12
                if u not in ivs:
                    ivs.append(u)
                snaps.append([m, u])
            ivs.sort()
        v = self.voice(root, ivs)
        moved = math.floor(dist(self.prev, v) + 0.5) if self.prev else 0
        self.prev = v
        notes = [root % 12 + 36] + v
        pitches = []
        for x in notes:
            P = x - p
            if self.edo > 0 and self.edo != 12:
                P = round_away(self.edo * P / 12) * 12 / self.edo
            pitches.append(math.floor((P + pitch) * 10000 + 0.5) / 10000)
        S = 160 * self.strum ** 2 / 1000
        n = len(notes)
        offs = [((i if down else n - 1 - i) / (n - 1) * S) if n > 1 else 0 for i in range(n)]
        self.evs.append({"root": root, "ivs": ivs, "snaps": snaps, "v": v, "moved": moved, "down": down,
                         "name": name(root % 12, ivs)})
        self.evs = self.evs[-40:]
        if scheduled:
            for i, x in enumerate(pitches):
                self.out.append(["t", x, (0.9 if i == 0 else 0.65) * vel, time + offs[i], dur])
        return pitches

    def on(self, pitch, vel):
        if pitch in self.held:
            for x in self.held.pop(pitch):
                self.out.append(["off", x, 0, 0, 0])
        ps = self.step(pitch, vel, 0, 1, True, False)
        for i, x in enumerate(ps):
            self.out.append(["on", x, (0.9 if i == 0 else 0.65) * vel, 0, 0])
        self.held[pitch] = ps

    def off(self, pitch):
        for x in self.held.pop(pitch, [pitch]):
            self.out.append(["off", x, 0, 0, 0])


def round_away(x):
    return math.copysign(math.floor(abs(x) + 0.5), x)


def settings(shape, key, spread=1, strum=0.4, tonic=0, reg=60, mem=None):
    st = {"Mem": mem if mem is not None else SHAPES[shape][1], "Tonic": tonic, "Reg": reg}
    return {"shape": shape / 8, "key": key / 8, "spread": spread / 4, "strum": strum, "state": json.dumps(st)}


def compare(r, m, what):
    same(r["out"], m.out, what, tol=1e-9)
    for i, (g, w) in enumerate(zip(r["evs"], m.evs)):
        g = {k: g[k] for k in w}
        if g != w:
            check(False, "%s: chord %d is %s, want %s" % (what, i, g, w))
            break
    check(len(r["evs"]) == len(m.evs), "%s: %d chords, want %d" % (what, len(r["evs"]), len(m.evs)))


# ---- every shape x key x tonic x note, live keys one after another ----
NOTES = list(range(36, 97))
cases, models = [], []
for si in range(9):
    for ki in range(9):
        for tonic in range(12) if ki >= 2 else [0, 5]:
            ops = []
            m = Chord(shape=si, key=ki, spread=(si + ki) % 5, tonic=tonic)
            for n in NOTES:
                ops += [["on", n, 0.8], ["off", n]]
                m.on(n, 0.8)
                m.off(n)
            m.evs = m.evs[-40:]
            cases.append({"dev": "xc-4", "set": settings(si, ki, spread=(si + ki) % 5, tonic=tonic), "ops": ops})
            models.append((m, "shape %d key %d tonic %d" % (si, ki, tonic)))
for r, (m, what) in zip(drive(cases), models):
    compare(r, m, what)

# ---- worked voicings ----
r = drive({"dev": "xc-4", "ops": [["on", 60, 1]]})
check(r["key"] == "auto c major", "new device key %s" % r["key"])
same(r["out"], [["on", 36, 0.9, 0, 0]] + [["on", x, 0.65, 0, 0] for x in (52, 59, 60, 67)], "new device c4", tol=1e-12)
check(r["evs"][0]["name"] == "cmaj7", "new device name %s" % r["evs"][0]["name"])
r = drive({"dev": "xc-4", "set": settings(1, 0, spread=0), "ops": [["on", 60, 1], ["on", 65, 1], ["on", 67, 1]]})
check([e["v"] for e in r["evs"]] == [[55, 60, 64], [57, 60, 65], [55, 59, 62]] and [e["moved"] for e in r["evs"]] == [0, 3, 6],
      "free triad walk %s" % r["evs"])
want = {0: [55, 59, 60, 64], 1: [52, 59, 60, 67], 2: [48, 59, 64, 67], 3: [48, 55, 64, 71], 4: [48, 55, 64, 71]}
for sp, v in want.items():
    r = drive({"dev": "xc-4", "set": settings(4, 0, spread=sp), "ops": [["on", 60, 1]]})
    check(r["evs"][0]["v"] == v, "spread %d: %s" % (sp, r["evs"][0]["v"]))
r = drive({"dev": "xc-4", "set": settings(4, 2), "ops": [["on", 71, 1]]})
e = r["evs"][0]
check(e["ivs"] == [0, 3, 6, 10] and e["name"] == "bm7b5" and e["snaps"] == [[0, 0], [4, 3], [7, 6], [11, 10]], "b in c major %s" % e)
r = drive({"dev": "xc-4", "set": settings(1, 2, mem=[0, 1, 2]), "ops": [["on", 60, 1]]})
check(len(r["evs"][0]["ivs"]) == 2 and len(r["evs"][0]["snaps"]) == 3, "mem 0 1 2 %s" % r["evs"][0])

# ---- strum: every strum step, down on a beat and up off it; another tuning ----
for strum, offs in ((0.8, [0, 25.6, 51.2, 76.8, 102.4]), (0.4, [0, 6.4, 12.8, 19.2, 25.6]), (0, [0] * 5)):
    for bar, down in ((0, True), (4, True), (1, False), (6, False)):
        ops = [["step", bar, bar], ["t", 60, 1, 2, 0.5]]
        r = drive({"dev": "xc-4", "set": settings(4, 0, strum=strum), "ops": ops})
        m = Chord(key=0, strum=strum)
        m.step(60, 1, 2, 0.5, down, True)
        compare(r, m, "strum %s bar step %d" % (strum, bar))
        got = sorted(round((e[3] - 2) * 1000, 6) for e in r["out"])
        check(got == offs, "strum %s offsets %s" % (strum, got))
        check((r["out"][0][3] <= r["out"][-1][3]) == down or strum == 0, "strum %s direction" % strum)
for edo, pitch in ((19, 60), (19, 60.25), (31, 64), (12, 60.25)):
    r = drive({"dev": "xc-4", "host": {"edo": edo}, "set": settings(4, 0), "ops": [["t", pitch, 1, 1, 1]]})
    m = Chord(key=0, edo=edo)
    m.step(pitch, 1, 1, 1, True, True)
    compare(r, m, "edo %d pitch %s" % (edo, pitch))

# ---- the detector ----
r = drive({"dev": "xc-4", "ops": [["on", n, 0.8] for n in (60, 64, 67, 57, 60, 64)]})
check(r["key"] == "auto c major", "detector after c e g a c e: %s" % r["key"])
for seq, want in (([57, 60, 64, 57, 60, 64, 69], "auto a minor"), ([65, 69, 72, 65, 69, 72, 77], "auto f major"),
                  ([62, 65, 69, 62, 65, 69, 74], "auto d minor")):
    r = drive({"dev": "xc-4", "ops": [["t", n, 0.8, 1, 1] for n in seq]})
    check(r["key"] == want, "detector %s: %s" % (seq, r["key"]))

# ---- live keys and bypass ----
r = drive({"dev": "xc-4", "ops": [["on", 60, 1], ["on", 60, 1], ["off", 60]]})
m = Chord()
m.on(60, 1), m.on(60, 1), m.off(60)
same(r["out"], m.out, "second key-down of a held pitch releases first", tol=1e-12)
r = drive({"dev": "xc-4", "ops": [["on", 60, 1], ["set", {"bypass": True}], ["off", 60], ["on", 62, 1], ["off", 62]]})
m = Chord()
m.on(60, 1), m.off(60)
same(r["out"], m.out + [["on", 62, 1, 0, 0], ["off", 62, 0, 0, 0]], "bypass", tol=1e-12)
r = drive({"dev": "xc-4", "nonext": True, "ops": [["on", 60, 1], ["t", 60, 1, 0, 1]]})
check(r["out"] == [] and r["evs"] == [], "no next member")
r = drive({"dev": "xc-4", "ops": [["t", 40 + i % 40, 1, 1, 0.1] for i in range(41)]})
check(len(r["evs"]) == 40 and r["evs"][0]["root"] == 41, "history keeps 40")

# ---- saved settings ----
init = '{"Shape":0,"Key":0,"Spread":0,"Strum":0,"Mem":[0,4,7,11],"Tonic":0,"Reg":60}'
r = drive({"dev": "xc-4"})
check(r["params"] == {"shape": 0.5, "key": 0.125, "spread": 0.25, "strum": 0.4, "state": init, "bypass": False}, "initial %s" % r["params"])
check(list(r["defaults"]) == ["shape", "key", "spread", "strum", "bypass"], "defaults %s" % r["defaults"])
full = {"shape": 0.75, "key": 0.5, "spread": 1, "strum": 1, "state": '{"Shape":0,"Key":0,"Spread":0,"Strum":0,"Mem":[0,3,7,10,2],"Tonic":7,"Reg":52}', "bypass": True}
r = drive({"dev": "xc-4", "set": full})
check(list(r["params"].items()) == list(full.items()), "round trip %s" % r["params"])
r = drive({"dev": "xc-4", "set": {"shape": 0.25, "state": '{"mem":[0,5,9],"TONIC":3,"reg":55,"other":1}'}})
check(json.loads(r["params"]["state"]) == {"Shape": 0, "Key": 0, "Spread": 0, "Strum": 0, "Mem": [0, 5, 9], "Tonic": 3, "Reg": 55},
      "keys without case %s" % r["params"]["state"])
for bad in ('{"Mem":[5]}', '{"Mem":[0,99]}', '{"Mem":[-3,4]}', '{"Mem":[0,4],"Tonic":12}', '{"Mem":[0,4],"Reg":1e300}', "not json",
            '{"Mem":[' + ",".join(["1"] * 100000) + "]}"):
    r = drive({"dev": "xc-4", "set": {"strum": 0.1, "state": bad}})
    check(r["params"]["state"] == init and r["params"]["strum"] == 0.1, "bad state %s kept %s" % (bad[:30], r["params"]))
# ---- value texts ----
for sh, key, sp, st, want in ((4, 1, 1, 0.4, ["shape 7th", "key auto", "spread drop 2", "strum 26ms"]),
                              (0, 8, 4, 0.8, ["shape 5", "key harm min", "spread wide", "strum 102ms"]),
                              (8, 0, 0, 0, ["shape quartal", "key free", "spread close", "strum 0ms"])):
    r = drive({"dev": "xc-4", "set": settings(sh, key, spread=sp, strum=st)})
    check(r["texts"] == want, "texts %s" % r["texts"])
r = drive({"dev": "xc-4", "set": settings(4, 0, mem=[0, 3, 7])})
check(r["texts"][0] == "shape memory", "edited memory text %s" % r["texts"][0])
done()
