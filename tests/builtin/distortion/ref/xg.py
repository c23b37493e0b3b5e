"""Model of the fattener's processor, sample by sample.

usage: xg.py x.f64 side.f64 sets.f64 msgs.f64 y.f64 vis.f64 sr inch
  x: interleaved stereo input; inch: 0, 1 or 2 input channels the processor saw; side: the
  sidechain (empty file for none); sets: fat, color, notes, split, duck, duckRel, link, on for
  each 128-frame quantum; msgs: quantum, kind (0 note, 1 panic), at, pitch, on for each message
  handed to the processor before that quantum; y: the processor's interleaved stereo output;
  vis: loss and back of each measurement it made. Output within 1e-6, measurements within 1e-6 dB."""
import math
import sys

import numpy as np

from common import biq, finish, load, verdict

Q = 128


class Sec:
    def __init__(self, c):
        self.c = list(c)
        self.z1 = self.z2 = 0.0

    def retune(self, c):
        self.c = list(c)

    def run(self, x):
        b0, b1, b2, a1, a2 = self.c
        y = b0 * x + self.z1
        self.z1 = b1 * x - a1 * y + self.z2
        self.z2 = b2 * x - a2 * y
        return y


def ceil08(x):
    a = abs(x)
    if a < 0.8:
        return x
    y = 0.8 + 0.2 * math.tanh((a - 0.8) / 0.2)
    return -y if x < 0 else y


def model(x, side, sets, msgs, sr, inch):
    frames = len(x) // 2
    quanta = frames // Q
    y = np.zeros(2 * quanta * Q)
    vis = []
    lp = biq(0, 60 * 4 ** 0.5, 0.7071, sr)
    hp = biq(1, 250, 0.7071, sr)
    ch = [dict(lx=[Sec(lp), Sec(lp)], ly=[Sec(lp), Sec(lp)], l1=0.0, l2=0.0, x1=0.0, y1=0.0,
               hi=Sec(hp), ho=Sec(hp)) for _ in range(2)]
    held, q = [], []
    env = low_env = ph = f0 = 0.0
    zc_t = zc_last = 0
    zc_pos = False
    ke, kpk, rin, rout, g = 0.0, 0.05, 0.0, 0.0, 1.0
    pin = pout = pall = 0.0
    last_split = 0.5
    n = 0
    now = 0.0
    mi = 0

    def handle(kind, pitch, on):
        if kind == 1:
            held.clear()
        elif on:
            if math.isfinite(pitch) and len(held) < 128:
                held.append(pitch)
        else:
            for j, p in enumerate(held):
                if abs(p - pitch) < 1e-6:
                    del held[j]
                    break

    for k in range(quanta):
        while mi < len(msgs) and int(msgs[mi][0]) == k:
            _, kind, at, pitch, on = msgs[mi]
            mi += 1
            if at > now:
                if len(q) < 256:
                    q.append((int(kind), at, pitch, bool(on)))
                elif int(kind) == 1:
                    handle(1, pitch, False)
            else:
                handle(int(kind), pitch, bool(on))
        fat, color, notes, split, duck, duck_rel, link, on = sets[8 * k: 8 * k + 8]
        link, on = bool(link), bool(on)
        t = k * Q / sr
        end = t + Q / sr
        now = end
        due = [m for m in q if m[1] <= end]
        q = [m for m in q if m[1] > end]
        for kind, _, pitch, o in due:
            handle(kind, pitch, o)
        if inch == 0:
            continue
        if split != last_split:
            c = biq(0, 60 * 4 ** split, 0.7071, sr)
            for s in ch:
                for f in s["lx"] + s["ly"]:
                    f.retune(c)
            last_split = split
        attack = 1 - math.exp(-1 / (0.002 * sr))
        release = 1 - math.exp(-1 / (0.08 * sr))
        bias = fat * 0.4 * color
        tb = math.tanh(bias)
        drive = 1 + 24 * fat * fat
        spread = 2 * fat + 1
        kg = 1 - math.exp(-2 * math.pi * min(0.45 * sr, 700 * 16 ** color) / sr)
        kr = 1 - math.exp(-1 / (duck_rel * sr))
        level = 1 - math.exp(-1 / (0.3 * sr))
        if held:
            f = 440 * 2 ** ((min(held) - 69) / 12)
            while f > 160:
                f *= 0.5
        else:
            f = f0 if 25 < f0 < 200 else 0.0
        for i in range(Q):
            fr = k * Q + i
            xs = [x[2 * fr], x[2 * fr + 1] if inch > 1 else x[2 * fr]]
            e = max(abs(v) for v in xs[:inch])
            env += (e - env) * (attack if env < e else release)
            a = min(1.0, max(0.0, (20 * math.log10(1e-9 + env) + 60) / 20))
            G = 1 + a * (min(4.0, max(env, 0.02) ** (-0.6 * fat)) - 1)
            h = 1.0
            if side is not None:
                kk = abs(side[fr])
                ke += (kk - ke) * (attack if ke < kk else kr)
                kpk = max(ke, kpk * math.exp(-1 / (4 * sr)))
                if link:
                    h = 1 - duck * min(1.0, 1.2 * ke / max(0.02, kpk))
            m = 0.0
            if f > 0 and notes > 0.005:
                ph += f / sr
                if ph >= 1:
                    ph -= math.floor(ph)
                m = (math.sin(4 * math.pi * ph) + 0.7 * math.sin(6 * math.pi * ph)
                     + 0.5 * math.sin(8 * math.pi * ph)) / 2.2 * low_env * notes * 2.5
            out = [0.0, 0.0]
            o = 0.0
            pi = po = 0.0
            for c in range(2):
                xv = xs[c]
                if not on:
                    out[c] = xv
                    continue
                s = ch[c]
                low = s["lx"][1].run(s["lx"][0].run(xv))
                hi = xv - low
                u = math.tanh((math.tanh(bias + G * xv * drive) - tb) * spread)
                uh = u - s["ly"][1].run(s["ly"][0].run(u))
                s["l1"] += (uh - s["l1"]) * kg
                s["l2"] += (s["l1"] - s["l2"]) * kg
                s["y1"] = 0.999 * s["y1"] + (s["l2"] - s["x1"])
                s["x1"] = s["l2"]
                out[c] = xv + h * (m + fat * (0.9 * s["y1"] - hi))
                if c == 0:
                    pa = s["hi"].run(xv)
                    pb = s["ho"].run(out[c])
                    pall += xv * xv
                    pin += pa * pa
                    pout += pb * pb
                    o = low
                pi += xv * xv
                po += out[c] * out[c]
            al = 1.6 * abs(o)
            low_env += (al - low_env) * (attack if low_env < al else release)
            zc_t += 1
            if o > 0 and not zc_pos:
                d = zc_t - zc_last
                if zc_last > 0 and sr / 220 < d < sr / 25:
                    f0 += (sr / d - f0) * 0.2
                zc_last = zc_t
            zc_pos = o > 0
            if on:
                rin += (pi - rin) * level
                rout += (po - rout) * level
                target = min(2.0, max(0.25, math.sqrt(rin / rout))) if rin > 1e-9 and rout > 1e-9 else 1.0
                g += (target - g) * 0.0002
                out = [ceil08(g * v) for v in out]
            y[2 * fr] = out[0]
            y[2 * fr + 1] = out[1]
        n += Q
        if n >= 2048:
            vis.append((10 * math.log10((1e-12 + pin) / (1e-12 + pall)),
                        10 * math.log10((g * g * pout + 1e-12) / (pin + 1e-12))))
            n = 0
            pin = pout = pall = 0.0
    return y, np.array(vis).reshape(-1, 2)


def main(a):
    x, side, sets, msgs, y, vis = (load(p) for p in a[:6])
    sr, inch = float(a[6]), int(a[7])
    side = side if len(side) else None
    msgs = msgs.reshape(-1, 5)
    want, wvis = model(x, side, sets, msgs, sr, inch)
    ok = verdict("output", np.max(np.abs(y[: len(want)] - want)), 1e-6)
    vis = vis.reshape(-1, 2)
    if len(vis) != len(wvis):
        print(f"measurements: {len(vis)} made, {len(wvis)} expected")
        return False
    if len(vis):
        ok &= verdict("measurements", np.max(np.abs(vis - wvis)), 1e-6)
    return ok


if __name__ == "__main__":
    finish(main(sys.argv[1:]))
