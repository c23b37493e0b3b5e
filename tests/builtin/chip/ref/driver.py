"""The frame-table driver: frame times in chip ticks, voices, table stepping, release fades and
what each frame drives; and the output stage's one-poles and capacitor against lfilter.

driver: argv json file with the run; prints nothing on success and exits 0 when the C++ log of
drive calls matches."""
import json
import math
import sys

import numpy as np
from scipy.signal import lfilter
from common import finish, load, verdict


def run_driver(cfg):
    sr, clock, rate = cfg["sr"], cfg["clock"], cfg["rate"]
    T = cfg["tables"]  # four of {D, Len, Loop}
    chans, l2hi, voices = cfg["chans"], cfg["l2hi"], cfg["voices"]
    n_allowed = min(voices, len(chans)) if voices > 0 else 1
    allowed = chans[:n_allowed]
    msgs = {}
    for blk, t, note, vel in cfg["msgs"]:
        msgs.setdefault(int(blk), []).append((t, note, vel))
    vs = []  # dicts
    log = []
    bend = 0.0

    def tick(v, t):
        cur = []
        val = []
        for i in range(4):
            tb = T[i]
            ln = max(1, tb["Len"])
            lp = min(max(tb["Loop"], 0), ln - 1)
            pos = v["fp"][i]
            if pos >= ln:
                pos = lp
            val.append(tb["D"][pos])
            nxt = pos + 1
            if nxt >= ln:
                nxt = lp
            v["fp"][i] = nxt
        if not v["held"]:
            v["rel"] -= 1
        l2 = min(max(val[1], 0), l2hi)
        fade = 1.0 if v["held"] else max(0, v["rel"]) / 6
        vol = int(min(15, max(0, math.floor(v["vel"] * val[0] * fade + 0.5))))
        m = bend + val[2] + v["n"]
        log.append([t, v["ch"], m, val[3], l2, vol, int(v["held"]), int(v["first"])])
        v["first"] = False

    def on(note, vel, t):
        nonlocal vs
        vs = [v for v in vs if v["n"] != note and v["ch"] in allowed]
        used = {v["ch"] for v in vs}
        free = [c for c in allowed if c not in used]
        if free:
            ch = free[0]
        else:
            ch = vs[0]["ch"]
            vs = vs[1:]
        v = {"n": note, "vel": vel, "ch": ch, "held": True, "rel": 6, "fp": [0, 0, 0, 0], "first": True}
        vs.append(v)
        tick(v, t)

    cur = 0.0
    nf = 0.0
    for blk in range(cfg["blocks"]):
        for kind, note, vel in msgs.get(blk, []):
            if kind == 0:
                on(note, vel, cur)
            elif kind == 1:
                for v in vs:
                    if v["n"] == note:
                        v["held"] = False
        n = cfg["split"][blk % len(cfg["split"])]
        end = cur + n * clock / sr
        nf = max(nf, cur)
        while end >= nf:
            keep = []
            for v in vs:
                tick(v, nf)
                if v["held"] or v["rel"] > 0:
                    keep.append(v)
            vs = keep
            nf += clock / rate
        cur = end
    return np.array(log, dtype=float).reshape(-1, 8)


def stage(x, sr, hp, lp, cap, o):
    y = np.array(x, dtype=float)
    for f in hp:
        c = math.exp(-2 * math.pi * o * f / sr)
        # y[n] = c (x[n] - x[n-1] + y[n-1])
        y = lfilter([c, -c], [1, -c], y)
    if cap > 0:
        capf = cap ** ((4194304 / sr) * o)
        if capf < 1:
            # out = a - s; s' = a - capf*out  => out[n] = a[n] - a[n-1] + capf*out[n-1]
            y = lfilter([1, -1], [1, -capf], y)
    for f in lp:
        fc = min(0.45 * sr, f * (0.45 * sr / f) ** (1 - o))
        c = 1 - math.exp(-2 * math.pi * fc / sr)
        y = lfilter([c], [1, -(1 - c)], y)
    return y


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "driver":
        cfg = json.load(open(sys.argv[2]))
        got = load(sys.argv[3]).reshape(-1, 8)
        want = run_driver(cfg)
        ok = got.shape == want.shape
        if not ok:
            print(f"frames: {got.shape} != {want.shape}")
        else:
            err = np.max(np.abs(got - want)) if len(got) else 0.0
            ok = verdict("drive log", err, 1e-6)
            if not ok:
                r = int(np.argmax(np.max(np.abs(got - want), axis=1)))
                print("row", r, got[r], want[r])
        finish(ok)
    if what == "stage":
        sr = float(sys.argv[2])
        hp = [float(v) for v in sys.argv[3].split(",") if v]
        lp = [float(v) for v in sys.argv[4].split(",") if v]
        cap = float(sys.argv[5])
        o = float(sys.argv[6])
        x = load(sys.argv[7])
        got = load(sys.argv[8])
        want = stage(x, sr, hp, lp, cap, o)
        finish(verdict(f"stage at {o}", np.max(np.abs(got - want)), 1e-6))
