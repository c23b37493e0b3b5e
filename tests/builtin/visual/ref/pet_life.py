"""Reference model of the pets' world step: rooms found and lost, seeding, sound, beats,
snacks, effects and the life of every pet, replaying the program's logged uniform draws.

Usage: pet_life.py scenario.json states.f64
The scenario: stage width and height, the rooms (instrument code, channel name), the steps'
times, per step and room the level (dB) of every spectrum bin, the events (snack, pat, a room's
device removed) and the draws. states.f64 holds the program's state after every step, in the
layout `state` below writes; the model prints the first difference and exits 1, or prints "ok".
"""
import json
import math
import struct
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from pet_genes import mulberry, fnv, genome, name as mkname, cross as _cross  # noqa: E402

ST = {"egg": 0, "idle": 1, "visit": 2, "guest": 3, "home": 4}


class Draws:
    def __init__(self, d):
        self.d, self.i = d, 0

    def u(self):
        v = self.d[self.i]
        self.i += 1
        return v

    def below(self, n):
        return min(n - 1, int(self.u() * n))

    def u63(self):
        hi = self.below(2 ** 31)
        lo = self.below(2 ** 32)
        return (hi << 32) | lo

    def uid(self):
        # A uid is saved as a float: one that would round up to 2^63 is drawn again.
        u = self.u63()
        while float(u) >= 2.0 ** 63:
            u = self.u63()
        return u

    def u32(self):
        return self.below(2 ** 32)


class Room:
    def __init__(self, code, name):
        self.code, self.name = code, name
        self.bands = [0.0] * 32
        self.e = self.avg = self.lvl = self.beat = self.beatT = 0.0
        self.snacks, self.fx = [], []
        self.found = False
        self.present = True
        self.lost = 0.0
        self.seeded = False
        self.idx = 0
        self.spec_db = -140.0


class Pet:
    pass


def new_pet(W, D, g, nm, room, stage, parents):
    p = Pet()
    p.uid = D.uid()
    p.x = 120 + D.u() * (W["w"] - 240)
    p.dir = -1.0 if D.u() < 0.5 else 1.0
    p.g, p.name, p.home, p.room, p.stage, p.parents = g, nm, room, room, stage, list(parents)
    p.vx = p.grow = p.hatch = p.t = p.blink = p.quiet = 0.0
    p.food, p.joy, p.en = 0.6, 0.6, 0.8
    p.st = "egg" if stage == 0 else "idle"
    p.sleep = False
    p.loveCd, p.fightCd = 20.0, 10.0
    p.visitT = p.chomp = p.pulse = p.look = p.love = p.wander = p.fightT = 0.0
    p.hasWander = False
    p.dirOut = 1
    p.mate = p.fight = p.feed = None
    p.carry = False
    p.want = None
    return p


def col_of(g):
    return "c"


def related(a, b):
    if b.uid in a.parents or a.uid in b.parents:
        return True
    return any(u in b.parents for u in a.parents)


def step(W, D, now):
    if now - W["last"] < 0.004:
        return False
    dt = 0.0 if W["last"] == 0 else min(0.1, now - W["last"])
    W["last"] = now
    rooms, pets = W["rooms"], W["pets"]
    w = W["w"]
    gy = W["h"] - 20
    # rooms found and lost
    for r in list(rooms):
        if r.present:
            r.found, r.lost = True, 0.0
        elif r.found:
            r.lost += dt
            if r.lost > 1.5:
                W["pets"] = pets = [p for p in pets if p.home is not r]
                for p in pets:
                    if p.room is r:
                        p.room, p.st, p.x = p.home, "idle", w / 2
                rooms.remove(r)
    for p in pets:
        if p.mate is not None and p.mate not in pets:
            p.mate = None
        if p.fight is not None and p.fight not in pets:
            p.fight = None
        if p.feed is not None and p.feed not in pets:
            p.feed, p.carry = None, False
    rooms.sort(key=lambda r: r.idx)
    for r in rooms:
        if r.present and not r.seeded:
            r.seeded = True
            rnd = mulberry(fnv(r.code))
            g = genome(rnd)
            nm = mkname(rnd)
            pets.append(new_pet(W, D, g, nm, r, 2, []))
    sr, N, K = 48000, 1024, 16000 / 30
    for r in rooms:
        for J in range(32):
            lo = int(30 * K ** (J / 32) / (sr / 2) * N)
            hi = max(lo + 1, math.floor(30 * K ** ((J + 1) / 32) / (sr / 2) * N))
            peak = -140.0
            for k in range(lo, min(hi, 1024)):
                if r.spec_db > peak:
                    peak = r.spec_db
            level = min(max((peak + 90) / 60, 0.0), 1.0)
            r.bands[J] = max(level, r.bands[J] - 2 * dt)
        r.e = sum(r.bands) / 32
        r.avg += (r.e - r.avg) * 0.05
        r.lvl += (r.e - r.lvl) * 0.1
        r.beat = max(0.0, r.beat - 4 * dt)
        if r.e > 1.2 * r.avg + 0.04 and now - r.beatT > 0.22:
            r.beat, r.beatT = 1.0, now
            if D.u() < 0.35 and len(r.snacks) < 6:
                r.snacks.append({"x": 60 + D.u() * (w - 120), "y": -10.0, "vy": 0.0, "t": 0.0, "land": False, "gone": False})
    for r in rooms:
        for s in r.snacks:
            if s["land"]:
                s["t"] += dt
            else:
                s["vy"] += 300 * dt
                s["y"] += s["vy"] * dt
                if s["y"] >= gy - 6:
                    s["y"], s["land"] = gy - 6, True
        r.snacks = [s for s in r.snacks if not (s["t"] >= 12 or s["gone"])]
    for r in rooms:
        for f in r.fx:
            f["t"] += dt
        r.fx = [f for f in r.fx if f["t"] < 1.6]
    life(W, D, now, dt)
    return True


def add_fx(r, k, x, y):
    r.fx.append({"x": x, "y": y, "t": 0.0, "k": k})


def index_of(W, r):
    return W["rooms"].index(r) if r in W["rooms"] else 0


def life(W, D, now, dt):
    rooms, pets, w = W["rooms"], W["pets"], W["w"]
    gy = W["h"] - 20
    n = len(rooms)
    eggs = []
    u = D.u
    sgn = lambda v: (v > 0) - (v < 0)

    def target(p):
        best, bd = None, 0
        for s in p.room.snacks:
            if not s["land"] or s["gone"]:
                continue
            d = abs(s["x"] - p.x)
            if best is None or d < bd:
                best, bd = s, d
        return best

    def free_adult(p):
        return (p.stage == 2 and p.fight is None and p.mate is None and p.feed is None and not p.sleep and p.fightCd <= 0
                and p.st not in ("visit", "home"))

    def grumpy(p):
        return p.joy < 0.35 or p.food < 0.3

    def way_home(p):
        h, c = index_of(W, p.home), index_of(W, p.room)
        d = (h - c + n) % n
        return 1 if d <= n // 2 else -1

    def count(r):
        return sum(1 for q in pets if q.room is r)

    for p in list(pets):
        R = p.room
        p.t += dt
        p.chomp = max(0.0, p.chomp - dt)
        p.loveCd = max(0.0, p.loveCd - dt)
        p.fightCd = max(0.0, p.fightCd - dt)
        p.pulse = max(p.pulse - 5 * dt, R.beat)
        if p.st == "egg":
            p.hatch += (0.12 * R.lvl + 0.02) * dt
            if p.hatch >= 1:
                p.st, p.stage, p.grow = "idle", 1, 0.0
                add_fx(R, 1, p.x, gy - 40)
            continue
        quiet = R.lvl <= 0.12
        p.quiet = p.quiet + dt if quiet else 0.0
        p.food = min(max(p.food - 0.006 * dt, 0.0), 1.0)
        dj = -0.01 * dt if quiet else 0.4 * dt * R.beat
        if p.food < 0.2:
            dj -= 0.02 * dt
        p.joy = min(max(p.joy + dj, 0.0), 1.0)
        if p.sleep:
            p.en = min(1.0, p.en + 0.05 * dt)
            if not quiet and p.en > 0.4:
                p.sleep = False
            p.vx -= p.vx * min(1.0, 4 * dt)
            continue
        p.en = min(max(p.en - (dt * 0.002 if quiet else dt * (0.006 + 0.006 * p.g["Energy"])), 0.0), 1.0)
        if p.quiet > 6 or p.en < 0.1:
            p.sleep = True
            if p.fight is not None and p.fight.fight is p:
                p.fight.fight = None
            p.fight = None
            if p.mate is not None and p.mate.mate is p:
                p.mate.mate = None
            p.mate = None
            p.feed, p.carry = None, False
            continue
        p.blink -= dt
        if p.blink < -3 - 3 * u():
            p.blink = 0.15
        if p.stage == 1:
            p.grow += 0.004 * dt
            if p.grow >= 1:
                p.stage = 2
                add_fx(R, 2, p.x, gy - 130)
        speed = (30 + 50 * p.g["Energy"]) * (1.2 if p.stage == 1 else 1)
        wsn = target(p)
        if wsn is None:
            p.want = None
        goal, walk = p.x, False
        side = lambda q: -1.0 if p.x < q.x else 1.0
        if p.st in ("visit", "home"):
            if (p.dirOut > 0 and p.x > w + 40) or (p.dirOut < 0 and p.x < -40):
                R2 = rooms[(p.dirOut + index_of(W, R) + n) % n]
                p.room = R2
                p.x = -40 if p.dirOut > 0 else w + 40
                if p.st == "home" and R2 is p.home:
                    p.st = "idle"
                elif p.st == "visit":
                    p.st = "guest"
                    p.visitT = 25 + 20 * u()
                    add_fx(R2, 4, w - 40 if p.dirOut < 0 else 40, gy - 120)
            goal, walk = (w + 80 if p.dirOut > 0 else -80), True
        elif p.fight is not None:
            q = p.fight
            if q.room is p.room and q.fight is p:
                p.fightT += dt
                goal, walk = q.x + side(q) * (q.g["BW"] + p.g["BW"]) * 0.32, True
                if u() < 4 * dt:
                    k = 3 if u() < 0.5 else 1
                    fx = (q.x + p.x) / 2 + 32 * u() - 16
                    fy = gy - 40 - 60 * u()
                    add_fx(R, k, fx, fy)
                if p.fightT > 2.6 and p.uid < q.uid:
                    sp = p.food + p.en + u()
                    sq = q.food + q.en + u()
                    win, lose = (q, p) if sp < sq else (p, q)
                    win.joy = min(1.0, win.joy + 0.15)
                    add_fx(R, 2, win.x, gy - 130)
                    lose.joy = max(0.0, lose.joy - 0.3)
                    lose.food = max(0.0, lose.food - 0.05)
                    if lose.st == "guest" and n > 1:
                        lose.st, lose.dirOut = "home", way_home(lose)
                    else:
                        lose.wander, lose.hasWander = (w - 60 if lose.x > w / 2 else 60), True
                    for s in (p, q):
                        s.fight, s.fightT, s.fightCd = None, 0.0, 40.0
            else:
                p.fight = None
        elif p.feed is not None:
            b = p.feed
            if b.room is p.room and b.stage == 1:
                if p.carry:
                    goal, walk = b.x + side(b) * (0.5 * p.g["BW"] + 0.3 * b.g["BW"]), True
                    if abs(b.x - p.x) < 6 + 0.5 * p.g["BW"] + 0.35 * b.g["BW"]:
                        b.food = min(1.0, b.food + 0.25)
                        b.grow += 0.15
                        b.chomp = 0.5
                        b.joy = min(1.0, b.joy + 0.1)
                        p.joy = min(1.0, p.joy + 0.1)
                        p.carry, p.feed = False, None
                        add_fx(R, 0, (p.x + b.x) / 2, gy - 90)
                elif wsn is not None:
                    goal, walk = wsn["x"], True
                    if abs(wsn["x"] - p.x) < 14:
                        wsn["gone"], p.carry = True, True
                else:
                    p.feed = None
            else:
                p.feed, p.carry = None, False
        elif p.mate is not None:
            m = p.mate
            goal, walk = m.x + side(m) * 0.5 * p.g["BW"], True
            if m.room is not p.room or m.mate is not p:
                p.mate = None
            elif abs(p.x - m.x) < 0.55 * (m.g["BW"] + p.g["BW"]):
                p.love += dt
                if u() < 3 * dt:
                    add_fx(R, 0, (m.x + p.x) / 2 + 40 * u() - 20, gy - 110)
                if p.love > 3 and p.uid < m.uid:
                    g = _cross(p.g, m.g, Lazy(D))
                    nm = mkname(u)
                    egg = new_pet(W, D, g, nm, p.room, 0, [p.uid, m.uid])
                    egg.x = min(max((m.x + p.x) / 2, 100), max(100, w - 100))
                    eggs.append(egg)
                    for s in (p, m):
                        s.loveCd, s.love, s.mate, s.joy = 90.0, 0.0, None, 1.0
        elif wsn is not None and p.food < 0.95:
            goal, walk = wsn["x"], True
            p.want = wsn
            if p.stage == 2 and p.fightCd <= 0 and abs(p.x - wsn["x"]) < 70:
                rival = None
                for q in pets:
                    if (q is not p and q.room is p.room and q.stage == 2 and q.want is wsn and q.mate is None and q.fight is None
                            and q.feed is None and q.fightCd <= 0 and abs(q.x - wsn["x"]) < 70):
                        rival = q
                        break
                if rival is not None and u() < 0.5:
                    p.fight, rival.fight = rival, p
                else:
                    p.fightCd = 6.0
            if p.fight is None and abs(p.x - wsn["x"]) < 14:
                wsn["gone"] = True
                p.food = min(1.0, p.food + 0.2)
                p.chomp = 0.5
                if p.stage == 1:
                    p.grow += 0.12
                p.joy = min(1.0, p.joy + 0.05)
        elif p.st == "guest":
            p.visitT -= dt
            if p.visitT <= 0:
                p.st, p.dirOut = "home", way_home(p)
        elif quiet or p.stage == 1:
            if not p.hasWander or u() < 0.2 * dt:
                p.wander, p.hasWander = 80 + u() * (w - 160), True
            goal, walk = p.wander, True
        # social decisions
        if (n > 1 and p.stage == 2 and p.st == "idle" and not quiet and p.food > 0.4 and p.fight is None and p.mate is None
                and p.feed is None and u() < dt * (0.03 * p.g["Social"] + 0.01)):
            d = -1 if u() < 0.5 else 1
            T = rooms[(d + index_of(W, R) + n) % n]
            if count(T) < 4:
                p.st, p.dirOut = "visit", d
        if grumpy(p) and free_adult(p) and u() < 0.3 * dt:
            for q in pets:
                if q is not p and q.room is p.room and grumpy(q) and free_adult(q):
                    p.fight, q.fight = q, p
                    break
        if free_adult(p) and p.st == "guest" and u() < 0.03 * dt:
            for q in pets:
                if q is not p and q.home is p.room and q.room is p.room and free_adult(q) and not related(p, q):
                    p.fight, q.fight = q, p
                    break
        if p.stage == 2 and p.feed is None and p.fight is None and p.mate is None and p.food > 0.6 and wsn is not None:
            pick = None
            for q in pets:
                if q.room is not p.room or q.stage != 1 or not q.food < 0.8:
                    continue
                if any(o.feed is q for o in pets):
                    continue
                if pick is None or p.uid in q.parents:
                    pick = q
            p.feed = pick
        if (p.stage == 2 and p.mate is None and p.fight is None and p.feed is None and p.loveCd <= 0 and p.joy > 0.55
                and p.st in ("idle", "guest") and count(p.room) < 4 and len(pets) < 3 * n):
            for q in pets:
                if (q is not p and q.room is p.room and q.stage == 2 and q.mate is None and q.fight is None and q.loveCd <= 0
                        and q.joy > 0.55 and not q.sleep and not related(p, q) and q.st in ("idle", "guest")):
                    p.mate, q.mate = q, p
                    break
        tgt = speed * sgn(goal - p.x) if walk and abs(goal - p.x) > 4 else 0
        p.vx += min(1.0, 3 * dt) * (tgt - p.vx)
        p.x += p.vx * dt
        if p.st not in ("visit", "home"):
            p.x = min(max(p.x, 40), max(40, w - 40))
        if abs(p.vx) > 2:
            p.dir = float(sgn(p.vx))
        gt = min(max((wsn["x"] - p.x) / 200, -1), 1) if wsn is not None else 0.3 * p.dir
        p.look += min(1.0, 4 * dt) * (gt - p.look)
    pets.extend(eggs)


class Lazy(list):
    """The cross's draws, taken from the log as the cross asks for them."""

    def __init__(self, D):
        super().__init__()
        self.D = D

    def __iter__(self):
        while True:
            yield self.D.u()


def state(W):
    out = [float(len(W["pets"])), float(len(W["rooms"]))]
    uid = lambda q: float(q.uid) if q is not None else -1.0
    for p in W["pets"]:
        out += [float(p.uid), p.x, p.vx, p.dir, float(p.stage), p.grow, p.food, p.joy, p.en, float(ST[p.st]), p.hatch, p.t,
                p.blink, p.quiet, float(p.sleep), p.loveCd, p.fightCd, p.visitT, p.chomp, p.pulse, p.look, p.love, p.wander,
                p.fightT, float(p.carry), float(index_of(W, p.room)), float(index_of(W, p.home)), uid(p.mate), uid(p.fight),
                uid(p.feed)]
    for r in W["rooms"]:
        out += [r.e, r.avg, r.lvl, r.beat, r.beatT, float(len(r.snacks)), float(len(r.fx))]
        for s in r.snacks:
            out += [s["x"], s["y"], s["vy"], s["t"]]
    return out


def main():
    sc = json.load(open(sys.argv[1]))
    states = open(sys.argv[2], "rb")
    D = Draws(sc["draws"])
    W = {"w": sc["w"], "h": sc["h"], "last": 0.0, "pets": [], "rooms": []}
    for i, r in enumerate(sc["rooms"]):
        room = Room(r["code"], r["name"])
        room.idx = i
        W["rooms"].append(room)
    rooms0 = list(W["rooms"])
    fields = ["uid", "x", "vx", "dir", "stage", "grow", "food", "joy", "en", "st", "hatch", "t", "blink", "quiet", "sleep",
              "loveCd", "fightCd", "visitT", "chomp", "pulse", "look", "love", "wander", "fightT", "carry", "room", "home",
              "mate", "fight", "feed"]
    for k, st in enumerate(sc["steps"]):
        for i, r in enumerate(rooms0):
            r.spec_db = st["db"][i]
        for ev in st.get("ev", []):
            r = rooms0[ev["room"]]
            if ev["k"] == "snack":
                if r in W["rooms"]:
                    r.snacks.append({"x": 60 + D.u() * (W["w"] - 120), "y": -10.0, "vy": 0.0, "t": 0.0, "land": False, "gone": False})
            elif ev["k"] == "pat":
                gy = W["h"] - 20
                for p in W["pets"]:
                    if p.room is not r:
                        continue
                    size = 0.5 if p.stage == 0 else (0.55 + 0.3 * min(1, p.grow) if p.stage == 1 else 1.0)
                    if abs(p.x - ev["x"]) < p.g["BW"] * size * 0.7 and gy - 140 * size < ev["y"] < gy + 4:
                        p.joy, p.sleep, p.quiet = min(1.0, p.joy + 0.3), False, 0.0
                        add_fx(r, 0, p.x, gy - 120 * size)
            elif ev["k"] == "remove":
                r.present = False
        step(W, D, st["now"])
        mine = state(W)
        raw = states.read(8 * len(mine))
        theirs = struct.unpack("<%dd" % (len(raw) // 8), raw)
        n = int(theirs[0]) if theirs else -1
        if len(theirs) != len(mine) or any(abs(a - b) > 1e-9 * max(1.0, abs(a)) for a, b in zip(mine, theirs)):
            for j, (a, b) in enumerate(zip(mine, theirs)):
                if abs(a - b) > 1e-9 * max(1.0, abs(a)):
                    what = str(j)
                    if 2 <= j < 2 + 30 * len(W["pets"]):
                        what = "pet %d %s" % ((j - 2) // 30, fields[(j - 2) % 30])
                    print("step %d: %s model %r program %r (pets %d vs %d)" % (k, what, a, b, len(W["pets"]), n))
                    break
            else:
                print("step %d: sizes %d vs %d" % (k, len(mine), len(theirs)))
            sys.exit(1)
    if states.read(8):
        print("the program has more steps than the model")
        sys.exit(1)
    if D.i != len(D.d):
        print("the model used %d of %d draws" % (D.i, len(D.d)))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
