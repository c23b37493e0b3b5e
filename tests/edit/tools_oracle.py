"""Reference note tools, written from the description of the tools rather than from the editor's
code: reads cases as JSON on stdin, writes each case's notes and result positions on stdout.

A note is [start, length, pitch, velocity, chance, repeats, mute]. A case names the tool, its
values (and the values the dialog opened with), the clip length, the grid, the bar, the time range,
the rows (drum flag, division, pad range, row pitches in row order), the notes of the clip and the
positions of the target notes. The result is the clip's notes after the tool (untouched and edited
notes where they were, added notes after them, removed ones left out) and the positions of the
result notes in it.

Random numbers come from the 64-bit Mersenne twister seeded as the tools say: u is the top 53
bits of the next output over 2^53, Intn(n) is the whole part of u * n (at most n - 1)."""
import json
import math
import sys

SHORT = 1 / 64
MASK = (1 << 64) - 1


class Twister:
    """The 64-bit Mersenne twister (MT19937-64)."""
    N, M = 312, 156

    def __init__(self):
        self.seed(5489)

    def seed(self, s):
        mt = [s & MASK]
        for i in range(1, self.N):
            mt.append((6364136223846793005 * (mt[-1] ^ (mt[-1] >> 62)) + i) & MASK)
        self.mt, self.i = mt, self.N

    def _twist(self):
        mt = self.mt
        for k in range(self.N):
            x = (mt[k] & 0xFFFFFFFF80000000) | (mt[(k + 1) % self.N] & 0x7FFFFFFF)
            xa = x >> 1
            if x & 1:
                xa ^= 0xB5026F5AA96619E9
            mt[k] = mt[(k + self.M) % self.N] ^ xa
        self.i = 0

    def next(self):
        if self.i >= self.N:
            self._twist()
        y = self.mt[self.i]
        self.i += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        return y & MASK

    def u(self):
        return (self.next() >> 11) * 2.0 ** -53

    def intn(self, n):
        return 0 if n <= 1 else min(n - 1, int(self.u() * n))


def rnd(x):
    """Half away from zero."""
    return math.copysign(math.floor(abs(x) + 0.5), x)


def r4(x):
    return math.floor(x * 10000 + 0.5) / 10000


def clamp(x, lo, hi):
    return max(lo, min(hi, x))


def edo_snap(p, d):
    return r4(60 + 12 * rnd((p - 60) * d / 12) / d)


def grid_len(i, bar):
    return [0.0625, 0.125, 0.25, 0.5, 1, 2][i] if 0 <= i < 6 else bar


def set_chance(note, x):
    c = rnd(clamp(x, 0.05, 1) * 100) / 100
    note[4] = 0 if c >= 1 else c


class Run:
    def __init__(self, k):
        self.k = k
        self.notes = [list(n) for n in k["notes"]]
        self.tg = list(k["tg"])
        self.orig = [list(self.notes[i]) for i in self.tg]
        self.v = k["v"]
        self.q = k["q"]
        self.g = k["g"]
        self.bar = k["bar"]
        self.drum = k["drum"]
        self.edo = k["edo"]
        self.lo, self.hi = k["lo"], k["hi"]
        self.rows = k["rows"]
        self.unit = 1 if self.drum else 12 / self.edo
        self.gen = Twister()
        self.out = None
        self.gone = set()

    def inside(self, p):
        return self.lo <= p <= self.hi if self.drum else 0 <= p <= 127

    def snap(self, p):
        return rnd(p) if self.drum else edo_snap(p, self.edo)

    def shift(self, a, b):
        p = self.snap(a + rnd(b) * self.unit)
        return p if self.inside(p) else a

    def add(self, t, l, n, v):
        if t < 0 or t >= self.q - 1e-6:
            return None
        p = self.snap(n)
        if not self.inside(p):
            return None
        self.notes.append([r4(t), r4(clamp(l, SHORT, self.q - t)), p, clamp(v, 0.01, 1), 0, 0, 0])
        if self.out is None:
            self.out = []
        self.out.append(len(self.notes) - 1)
        return len(self.notes) - 1

    def fit(self, n):
        n[0] = r4(clamp(n[0], 0, self.q - SHORT))
        n[1] = r4(clamp(n[1], SHORT, self.q - n[0]))

    def chords(self, idx):
        s = sorted(idx, key=lambda i: self.notes[i][0])
        out = []
        for i in s:
            if not out or abs(self.notes[i][0] - self.notes[out[-1][0]][0]) >= 1e-4:
                out.append([])
            out[-1].append(i)
        return out

    def row_of(self, p):
        best, bd = None, None
        for j, rp in enumerate(self.rows):
            d = abs(rp - p)
            if d <= self.unit / 2 + 1e-6 and (bd is None or d < bd):
                best, bd = j, d
        return best


def randomize(r):
    v = r.v
    r.gen.seed(int(rnd(v[0])))
    for i in r.tg:
        n = r.notes[i]
        n[2] = r.shift(n[2], v[1] * (2 * r.gen.u() - 1))
        n[0] += r.g * v[2] * (2 * r.gen.u() - 1) / 100
        n[3] = clamp(n[3] + v[3] * (2 * r.gen.u() - 1) / 100, 0.01, 1)
        n[1] *= 1 + v[4] * (2 * r.gen.u() - 1) / 100
        r.fit(n)
    if not v[5] > 0:
        return
    pool = [r.notes[i][2] for i in r.tg]
    if not r.tg:
        pool = [p for p in r.rows if r.drum or abs(p - 60) < 12]
    a, b = 0, r.q
    if r.k["rng"]:
        a, b = sorted([r.k["rngA"], r.k["rngB"]])
    r.out = list(r.tg)
    k = math.ceil(a / r.g - 1e-6)
    while k * r.g < b - 1e-6:
        e = k * r.g
        k += 1
        u = r.gen.u()
        if not 100 * u < v[5] or not pool:
            continue
        if any(abs(n[0] - e) < 1e-4 for n in r.notes):
            continue
        p = pool[r.gen.intn(len(pool))]
        r.add(e, r.g, p, 0.5 + 0.5 * r.gen.u())


def strum(r):
    v = r.v
    ex = math.exp(1.5 * v[1] / 100)
    for num, ch in enumerate(r.chords(r.tg)):
        k = len(ch)
        if k < 2:
            continue
        ch = sorted(ch, key=lambda i: r.notes[i][2])
        for j, i in enumerate(ch):
            p = j / (k - 1)
            if v[2] == 1 or (v[2] == 2 and num % 2 == 1):
                p = 1 - p
            n = r.notes[i]
            end = n[0] + n[1]
            n[0] += v[0] / 100 * p ** ex
            if v[4] == 0:
                n[1] = end - n[0]
            n[3] = clamp((1 + v[3] / 100 * (p - 0.5)) * n[3], 0.01, 1)
            r.fit(n)


def arpeggiate(r):
    v = r.v
    h = grid_len(int(v[1]), r.bar)
    r.out = []
    for ch in r.chords(r.tg):
        start = r.notes[ch[0]][0]
        end = max(r.notes[i][0] + r.notes[i][1] for i in ch)
        vel = sum(r.notes[i][3] for i in ch) / len(ch)
        ps = sorted(r.notes[i][2] + (0 if r.drum else 12 * o) for o in range(int(v[3])) for i in ch)
        m = len(ps)
        if v[0] == 1:
            pat = ps[::-1]
        elif v[0] == 2:
            pat = ps + [ps[j] for j in range(m - 2, 0, -1)]
        else:
            pat = ps
        r.gen.seed(int(start * 1000) + 7)
        count, t = 0, start
        while t < end - 1e-6:
            p = ps[r.gen.intn(m)] if v[0] == 3 else pat[count % len(pat)]
            r.add(t, min(h * v[2] / 100, end - t), p, vel)
            count += 1
            t = start + count * h
    r.gone.update(r.tg)


def quantize(r):
    v = r.v
    a = grid_len(int(v[0]), r.bar)
    for i in r.tg:
        n = r.notes[i]
        s = n[0]
        c = rnd(s / a)
        line = a * c
        if c % 2 == 1:
            line += a * v[3] / 100 * 0.5
        n[0] = s + (line - s) * v[1] / 100
        if v[2] == 1:
            n[1] = max(a, a * rnd((s + n[1]) / a) - n[0])
        r.fit(n)


def chop(r):
    v = r.v
    a = grid_len(int(v[0]), r.bar)
    skip = int(rnd(v[2]))
    r.out = []
    for i in r.tg:
        src = list(r.notes[i])
        s, end = src[0], src[0] + src[1]
        P = max(1, math.ceil((end - s) / a - 1e-6))
        f, num = s, 1
        while f < end - SHORT:
            pe = min(a * (1 + math.floor(1e-6 + f / a)), end)
            if not (skip >= 2 and num % skip == 0):
                j = r.add(f, v[1] / 100 * (pe - f), src[2],
                          (1 + v[3] / 100 * ((num - 1) / max(1, P - 1) - 0.5)) * src[3])
                if j is not None:
                    r.notes[j][4:7] = src[4:7]
            f = pe
            num += 1
    r.gone.update(r.tg)


def articulate(r):
    v = r.v
    for i in r.tg:
        n = r.notes[i]
        n[1] = grid_len(int(v[2]), r.bar) if v[0] == 1 else n[1] * v[1] / 100
    if v[3] == 1:
        for i in r.tg:
            n = r.notes[i]
            row = r.row_of(n[2])
            for j, o in enumerate(r.notes):
                if j != i and o[0] > n[0] + 1e-6 and r.row_of(o[2]) == row and o[0] < n[0] + n[1]:
                    n[1] = o[0] - n[0]
    for i in r.tg:
        r.fit(r.notes[i])


def limit(r):
    v = r.v
    lo, hi = min(v[0], v[1]), max(v[0], v[1])
    vmin, vmax = max(0.01, v[3] / 100), max(0.01, v[4] / 100)
    for i in r.tg:
        n = r.notes[i]
        if n[2] < lo - 1e-6 or n[2] > hi + 1e-6:
            if v[2] == 2:
                r.gone.add(i)
            else:
                if v[2] == 0 and not r.drum and hi - lo >= 11.999999:
                    while n[2] < lo - 1e-6:
                        n[2] += 12
                    while n[2] > hi + 1e-6:
                        n[2] -= 12
                else:
                    n[2] = clamp(n[2], lo, hi)
                n[2] = r.snap(n[2])
        n[3] = clamp(n[3], vmin, vmax)


def scale_levels(r):
    v = r.v
    r.gen.seed(11)
    if not r.tg:
        return
    starts = [r.notes[i][0] for i in r.tg]
    a, b = min(starts), max(starts)
    for i in r.tg:
        n = r.notes[i]
        c = (n[0] - a) / (b - a) if b > a else 0
        lv = (v[2] + (v[3] - v[2]) * c) / 100
        if v[1] == 1:
            lv *= (n[4] if 0 < n[4] < 1 else 1) if v[0] == 1 else n[3]
        lv = clamp(lv + v[4] / 100 * (2 * r.gen.u() - 1), 0.01, 1)
        if v[0] == 1:
            set_chance(n, lv)
        else:
            n[3] = lv


def flip(r):
    if not r.tg:
        return
    ns = [r.notes[i] for i in r.tg]
    t0, t1 = min(n[0] for n in ns), max(n[0] + n[1] for n in ns)
    p0, p1 = min(n[2] for n in ns), max(n[2] for n in ns)
    for n in ns:
        if r.v[0] != 1:
            n[0] = t0 + t1 - (n[0] + n[1])
        if r.v[0] != 0:
            if r.drum:
                p = rnd(p0 + p1 - n[2])
                if r.lo <= p <= r.hi:
                    n[2] = p
            else:
                n[2] = edo_snap(p0 + p1 - n[2], r.edo)
        r.fit(n)


def lfo(r):
    v = r.v
    r.gen.seed(5)
    cycles = {}
    for k, i in enumerate(r.tg):
        o, n = r.orig[k], r.notes[i]
        x = v[2] * o[0] / r.bar + v[5] / 100
        cy = math.floor(x)
        ph = x - cy
        shape = v[1]
        if shape == 0:
            f = math.sin(2 * math.pi * ph)
        elif shape == 1:
            f = 1 - 4 * abs(ph - 0.5)
        elif shape == 2:
            f = 1 if ph < 0.5 else -1
        elif shape == 3:
            f = 2 * ph - 1
        else:
            if cy not in cycles:
                cycles[cy] = 2 * r.gen.u() - 1
            f = cycles[cy]
        if v[0] == 1:
            n[2] = r.shift(o[2], f * v[3] / 100 * 12 / r.unit)
        elif v[0] == 2:
            set_chance(n, clamp(v[4] / 100 + f * v[3] / 200, 0.05, 1))
        else:
            n[3] = clamp(v[4] / 100 + f * v[3] / 200, 0.01, 1)


def claw(r):
    v = r.v
    keep, drop, off = int(rnd(v[0])), int(rnd(v[1])), int(rnd(v[2]))
    units = r.chords(r.tg) if v[3] == 0 else [[i] for i in r.tg]
    for i, unit in enumerate(units):
        if (i + off) % (keep + drop) >= keep:
            r.gone.update(unit)
    r.out = [i for i in r.tg if i not in r.gone]


def props(r):
    if not r.tg:
        return
    v, opened = r.v, r.k["opened"]
    ref = r.orig[0]
    for k, i in enumerate(r.tg):
        o, n = r.orig[k], r.notes[i]
        n[2] = r.shift(o[2], (v[0] - ref[2]) / r.unit)
        n[0] = o[0] + v[1] - ref[0]
        if v[2] != opened[2]:
            n[1] = v[2]
        if v[3] != opened[3]:
            n[3] = v[3] / 100
        if v[4] != opened[4]:
            set_chance(n, v[4] / 100)
        if v[5] != opened[5]:
            n[5] = 0 if v[5] < 2 else min(8, v[5])
        if v[6] != opened[6]:
            n[6] = v[6]
        r.fit(n)


TOOLS = {"r": randomize, "s": strum, "a": arpeggiate, "q": quantize, "u": chop, "l": articulate, "k": limit,
         "x": scale_levels, "y": flip, "o": lfo, "m": claw, "props": props}


def run(k):
    r = Run(k)
    TOOLS[k["tool"]](r)
    res = r.out if r.out is not None else r.tg
    kept = [i for i in range(len(r.notes)) if i not in r.gone]
    where = {old: new for new, old in enumerate(kept)}
    return {"notes": [r.notes[i] for i in kept], "out": [where[i] for i in res if i in where]}


def main():
    cases = json.load(sys.stdin)
    json.dump([run(k) for k in cases], sys.stdout)


if __name__ == "__main__":
    main()
