"""The LFO modulator against a model written from its description: every shape, synced and free
rates, the three restart modes, the song lock over tempo and signature changes, smoothing, depth
and bypass, with the random shapes replaying the driver's uniform numbers."""
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "ref"))
from common import check, done, drive  # noqa: E402

BASES = [("1/32", 0.125, False), ("1/16", 0.25, False), ("1/8", 0.5, False), ("1/4", 1, False), ("1/2", 2, False),
         ("1 bar", 1, True), ("2 bars", 2, True), ("4 bars", 4, True), ("8 bars", 8, True)]
DIVS = []
for n, q, bar in BASES:
    DIVS += [(q * 2 / 3, bar), (q, bar), (q * 1.5, bar)]


def div_at(x):
    return DIVS[min(26, max(0, math.floor(26 * x + 0.5)))]


def wave(shape, f, b, c):
    if shape == 0:
        return math.sin(2 * math.pi * f)
    if shape == 1:
        return 4 * f if f < 0.25 else 2 - 4 * f if f < 0.75 else 4 * f - 4
    if shape == 2:
        return 2 * f - 1
    if shape == 3:
        return 1 if f < 0.5 else -1
    if shape == 4:
        return b
    return b + (c - b) * (1 - math.cos(math.pi * f)) / 2


class Lfo:
    def __init__(self, rand, rate, depth, phase, smooth, shape, sync, retrig, bypass):
        self.r, self.i = rand, 0
        self.rate, self.depth, self.phase, self.smooth = rate, depth, phase, smooth
        self.shape, self.sync, self.retrig, self.bypass = shape, sync, retrig, bypass
        self.pend, self.acc, self.last_bar, self.last_k = [], 0.0, -1, -math.inf
        self.old, self.held, self.next, self.y = 0.0, 2 * self.u() - 1, 2 * self.u() - 1, 0.0
        self.bpm, self.num, self.den, self.playing, self.pos = 120, 4, 4, False, 0.0

    def u(self):
        x = self.r[self.i]
        self.i += 1
        return x

    def note(self, on, t):
        if on and len(self.pend) <= 64:
            self.pend.append(t)
            self.pend.sort()

    def tick(self, now, dt):
        due = [t for t in self.pend if t <= now]
        self.pend = [t for t in self.pend if t > now]
        tempo = self.bpm if self.bpm > 0 else 120
        q, bar = div_at(self.rate)
        Q = 4 * self.num / self.den
        L = q * Q if bar else q
        P = 60 * L / tempo if self.sync else 1 / (0.02 * 1000 ** self.rate)
        pos = self.pos if self.playing else 0
        if self.sync and self.playing and self.retrig != 1:
            self.acc = (pos - math.floor(pos)) * Q / L if self.retrig == 2 else pos * Q / L
        else:
            if (self.retrig == 1 and due) or (self.retrig == 2 and self.playing and math.floor(pos) != self.last_bar):
                self.acc = 0
            self.acc += dt / P
        self.last_bar = math.floor(pos) if self.playing else -1
        c = self.acc + self.phase
        k = math.floor(c)
        if k != self.last_k:
            self.old, self.held, self.next, self.last_k = self.held, self.next, 2 * self.u() - 1, k
        w = wave(self.shape, c - k, self.held, self.next)
        tau = self.smooth ** 2 * 0.4
        self.y = self.y + (w - self.y) * (1 - math.exp(-dt / tau)) if tau > 0.001 and dt > 0 else w
        D = 0 if self.bypass else self.depth
        if self.acc > 1e6:
            self.acc -= math.floor(self.acc)
        return [D * self.y, -D, D]


rng = random.Random(11)
cases = 0
scripts, runs = [], []
for shape in range(6):
    for sync in (True, False):
        for retrig in range(3):
            for variant in range(2):
                rate = rng.randrange(27) / 26 if sync else rng.random()
                depth, phase = rng.random(), rng.choice([0, 0.25, rng.random()])
                smooth = rng.choice([0, 0.04, 0.3, 0.8])
                bypass = variant == 1 and shape % 2 == 0
                ops, now = [], 1.0
                playing, pos = False, 0.0
                for j in range(300):
                    x = rng.random()
                    if x < 0.05:
                        playing = not playing
                        ops.append(["song", playing, pos])
                    elif x < 0.08:
                        ops.append(["bpm", rng.choice([-20, 0, 90, 120, 174.5])])
                    elif x < 0.1:
                        ops.append(["sig", rng.choice([4, 7, 3]), rng.choice([4, 8])])
                    elif x < 0.2:
                        ops.append(["note", rng.random() < 0.8, now + rng.random() * 0.3])
                    dt = rng.choice([0, 1 / 60, 0.02, 0.1, rng.random() * 0.1])
                    now += dt
                    if playing:
                        pos += dt * rng.random() * 0.6
                        ops.append(["song", True, pos])
                    ops.append(["tick", now, dt])
                settings = {"rate": rate, "depth": depth, "phase": phase, "smooth": smooth, "bypass": bypass,
                            "state": '{"Shape":%d,"Sync":%s,"Retrig":%d}' % (shape, "true" if sync else "false", retrig)}
                scripts.append({"dev": "xl-6", "seed": 100 + cases, "nrand": 400, "set": settings, "ops": ops})
                runs.append((rate, depth, phase, smooth, shape, sync, retrig, bypass, variant))
                cases += 1

# One driver run takes every script, each on a modulator of its own.
results = drive(scripts)
check(len(results) == len(scripts), "%d records for %d scripts" % (len(results), len(scripts)))
for r, s, (rate, depth, phase, smooth, shape, sync, retrig, bypass, variant) in zip(results, scripts, runs):
    ops = s["ops"]
    m = Lfo(r["own"], rate, depth, phase, smooth, shape, sync, retrig, bypass)
    want = []
    for op in ops:
        if op[0] == "tick":
            want.append(m.tick(op[1], op[2]))
        elif op[0] == "note":
            m.note(op[1], op[2])
        elif op[0] == "song":
            m.playing, m.pos = op[1], op[2]
        elif op[0] == "bpm":
            m.bpm = op[1]
        else:
            m.num, m.den = op[1], op[2]
    got = r["out"]
    what = "shape %d sync %s retrig %d variant %d" % (shape, sync, retrig, variant)
    check(len(got) == len(want), what + ": tick count")
    for i, (g, w) in enumerate(zip(got, want)):
        if any(abs(a - b) > 1e-9 for a, b in zip(g, w)):
            check(False, "%s: tick %d is %s, want %s" % (what, i, g, w))
            break
check(cases == 72, "every combination ran")
done()
