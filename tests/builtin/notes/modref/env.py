"""The envelope modulator's notes mode against a model written from its description: ADSR stages
over overlapping notes, the held-note limit, ends with nothing held, the pending-event limit and
bypass, at several time settings on a fake clock."""
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "ref"))
from common import check, done, drive  # noqa: E402


class Env:
    def __init__(self, a, d, s, r, bypass):
        self.ta, self.td, self.s, self.tr = 0.001 * 4000 ** a, 0.005 * 1600 ** d, s, 0.005 * 1600 ** r
        self.bypass = bypass
        self.pend, self.held, self.stage, self.st, self.level = [], 0, 3, 0.0, 0.0

    def note(self, on, t):
        if len(self.pend) <= 128:
            i = len(self.pend)
            while i > 0 and self.pend[i - 1][0] > t:
                i -= 1
            self.pend.insert(i, (t, on))

    def tick(self, now, dt):
        while self.pend and self.pend[0][0] <= now:
            _, on = self.pend.pop(0)
            if on:
                self.held, self.stage, self.st = min(self.held + 1, 32), 0, 0.0
            elif self.held > 0:
                self.held -= 1
                if self.held == 0:
                    self.stage, self.st = 3, 0.0
        self.st += dt
        if self.stage == 0:
            self.level += dt / self.ta
            if self.level >= 1:
                self.level, self.stage, self.st = 1.0, 1, 0.0
        elif self.stage in (1, 2):
            self.level = self.s + (self.level - self.s) * math.exp(-dt / (0.25 * self.td))
            if self.stage == 1 and self.st >= self.td:
                self.stage = 2
        else:
            self.level *= math.exp(-dt / (self.tr / 5))
            if self.level < 0.0001:
                self.level = 0.0
        self.level = min(1.0, max(0.0, self.level))
        return [0 if self.bypass else self.level, 0, 1]


rng = random.Random(5)
for case in range(24):
    a, d, s, r = (rng.random(), rng.random(), rng.random(), rng.random()) if case else (0.3, 0.45, 0.6, 0.45)
    if case % 6 == 5:
        a = 0
    bypass = case % 8 == 7
    ops, now = [], 1.0
    for j in range(400):
        x = rng.random()
        if x < 0.15:
            for _ in range(rng.choice([1, 1, 2, 40 if case % 4 == 3 else 3])):
                ops.append(["note", rng.random() < 0.5, now + rng.random() * 0.5])
        dt = rng.choice([0, 1 / 60, 0.02, 0.1, rng.random() * 0.1])
        now += dt
        ops.append(["tick", now, dt])
    settings = {"attack": a, "decay": d, "sustain": s, "release": r, "bypass": bypass}
    res = drive({"dev": "xa-4", "seed": 1, "set": settings, "ops": ops})
    m = Env(a, d, s, r, bypass)
    want = []
    for op in ops:
        if op[0] == "tick":
            want.append(m.tick(op[1], op[2]))
        else:
            m.note(op[1], op[2])
    got = res["out"]
    check(len(got) == len(want), "case %d: tick count" % case)
    for i, (g, w) in enumerate(zip(got, want)):
        if any(abs(p - q) > 1e-9 for p, q in zip(g, w)):
            check(False, "case %d: tick %d is %s, want %s" % (case, i, g, w))
            break
done()
