"""Reference model of the lo-fi FM keys, written from the instrument's description apart from the
C++: the voice builder (FM pairs, tine, pad), the envelopes, the single-precision sine table, the
polyBLEP saws and sub triangle under the sweeping two-pole, the two-tap chorus, the tape read with
wow and flutter, the saturation, the haze low-pass, the 70 Hz low cut and the hiss from a
splitmix64 generator. Voices are computed whole over time (each is independent of the others), the
shared stages sample by sample.

    fmkeys_model.py voices <cases.json> <records.f64>
    fmkeys_model.py proc <scenario.json> <render.f64>
"""
import json
import math
import sys

import numpy as np

from common import finish, load, verdict

TAB = np.sin(2 * np.pi * np.arange(4097) / 4096).astype(np.float32)
HELD = 2 ** 63 - 1


def tsin(p):
    """The table read at phases p in cycles, in single precision."""
    x = 4096.0 * np.asarray(p, dtype=float)
    i = x.astype(np.int64)
    j = i & 4095
    f = (x - i).astype(np.float32)
    return (TAB[j] + (TAB[j + 1] - TAB[j]) * f).astype(np.float64)


def env(sr, a, peak, d, s, r):
    return dict(peak=peak, ai=peak / max(1.0, a * sr), dk=1 - math.exp(-1 / (max(0.001, d) * sr)), sus=s,
                rk=math.exp(-1 / (max(0.001, r) * sr)))


def slow_shift(slow):
    x = 7 * slow
    return -int(math.floor(x + 0.5)) if x >= 0 else -int(math.ceil(x - 0.5))


def build(patch, slow, n, vel, dur, sr):
    r = 2.0 ** ((n + slow_shift(slow) - 69) / 12)
    m = 440 * r
    v = dict(n=n, vel=vel, end=int(dur * sr) if dur > 0 else HELD, ops=[], tine=None, pad=None)
    for o in patch["Ops"]:
        op = dict(cf=2.0 ** (o["Det"] / 1200) * (o["Cr"] * m), mf=o["Mr"] * m,
                  amp=env(sr, o["A"], o["Level"], o["D"], o["S"], o["R"]), mod=False, idx=None)
        if o["Mr"] > 0 and o["Index"] > 0:
            op["mod"] = True
            op["idx"] = env(sr, 0.002, vel * o["Index"] * m, o["IdxDec"], o["IdxS"], o["R"])
        v["ops"].append(op)
    if patch.get("Tine"):
        t = patch["Tine"]
        v["tine"] = dict(tf=t["Ratio"] * m, cf=m, dev=env(sr, 0.001, 3 * m, 0.03, 0, 0.05),
                         amp=env(sr, 0.001, t["Level"], 0.08, 0, 0.05))
    if patch.get("Pad"):
        p = patch["Pad"]
        v["pad"] = dict(amp=env(sr, p["A"], p["Level"], 2, 0.9, 1.4), fc0=440 * r + m, fc1=p["Bright"] * m,
                        rmp=(0.3 + p["A"]) * sr,
                        f=[2.0 ** (k * p["Det"] / 1200) * m for k in (-1, -0.35, 0.4, 1)])
    return v


def env_rows(e):
    return [e["peak"], e["ai"], e["dk"], e["sus"], e["rk"]]


def voices(cpath, rpath):
    cases = json.load(open(cpath))
    got = load(rpath)
    want = []
    for c in cases:
        v = build(c["patch"], c["slow"], c["n"], c["vel"], c["dur"], c["sr"])
        want += [v["n"], v["vel"], float(v["end"] if v["end"] != HELD else -1), len(v["ops"])]
        for o in v["ops"]:
            want += [o["cf"], o["mf"], 1.0 if o["mod"] else 0.0] + env_rows(o["amp"])
            want += env_rows(o["idx"]) if o["idx"] else [0.0] * 5
        t = v["tine"]
        want += [1.0, t["tf"], t["cf"]] + env_rows(t["dev"]) + env_rows(t["amp"]) if t else [0.0] * 13
        p = v["pad"]
        want += [1.0, p["fc0"], p["fc1"], p["rmp"]] + p["f"] + env_rows(p["amp"]) if p else [0.0] * 13
    want = np.array(want)
    if len(want) != len(got):
        print(f"{len(got)} numbers, the model has {len(want)}")
        finish(False)
    err = np.max(np.abs(want - got) / np.maximum(1.0, np.abs(want)))
    print(f"{len(cases)} voices")
    finish(verdict("voices (relative above 1)", float(err), 1e-12))


def env_series(e, N, R):
    """The envelope's value after each of N steps; the release starts at step R."""
    v = np.zeros(N)
    lim = min(R, N)
    k = 0
    cur = 0.0
    stage = 0
    if lim > 0:
        acc = np.cumsum(np.full(lim, e["ai"]))
        hit = np.nonzero(acc >= e["peak"])[0]
        if len(hit):
            j = int(hit[0])
            v[:j] = acc[:j]
            v[j] = e["peak"]
            k = j + 1
            cur = e["peak"]
            stage = 1
        else:
            v[:lim] = acc
            k = lim
            cur = acc[-1]
    if stage == 1 and k < lim:
        T = e["peak"] * e["sus"]
        dk = e["dk"]
        out = np.empty(lim - k)
        x = cur
        # the decay's recurrence, step by step as the processor takes it
        for i in range(lim - k):
            x += (T - x) * dk
            out[i] = x
        v[k:lim] = out
        cur = x
        k = lim
    if k < N:
        v[k:] = cur * np.cumprod(np.full(N - k, e["rk"]))
    return v


def phases(inc):
    """Phases read at each step, starting at 0 (a cumulative sum wrapped into [0, 1))."""
    p = np.concatenate([[0.0], np.cumsum(inc)[:-1]])
    return p - np.floor(p)


def voice_out(v, N, R, sr):
    """The voice's sample after each of N steps and the largest of its amplitude envelopes."""
    c = np.zeros(N)
    amps = []
    bsr = 1.0 / sr
    for o in v["ops"]:
        a = env_series(o["amp"], N, R)
        amps.append(a)
        if o["mod"]:
            ix = env_series(o["idx"], N, R)
            mp = phases(np.full(N, o["mf"] * bsr))
            m = ix * tsin(mp)
        else:
            m = np.zeros(N)
        cp = phases((o["cf"] + m) * bsr)
        c += tsin(cp) * a
    if v["tine"]:
        t = v["tine"]
        dv = env_series(t["dev"], N, R)
        u = tsin(phases(np.full(N, t["tf"] * bsr)))
        a = env_series(t["amp"], N, R)
        amps.append(a)
        cp = phases((t["cf"] + dv * u) * bsr)
        c += tsin(cp) * a
    if v["pad"]:
        p = v["pad"]
        x = np.zeros(N)
        for f in p["f"]:
            inc = f * bsr
            ph = phases(np.full(N, inc))
            b = np.zeros(N)
            lo = ph < inc
            u = ph[lo] / inc
            b[lo] = 2 * u - u * u - 1
            hi = (ph > 1 - inc) & ~lo
            u = (ph[hi] - 1) / inc
            b[hi] = u * u + 2 * u + 1
            x += (2 * ph - 1) - b
        sp = phases(np.full(N, 0.5 * p["f"][0] * bsr))
        x += 0.5 * (1 - 4 * np.abs(sp - 0.5))
        age = np.arange(N)
        fc = np.minimum(0.45 * sr, (p["fc0"] + (p["fc1"] - p["fc0"]) * np.minimum(1.0, age / p["rmp"])))
        g = np.tan(np.pi * fc / sr)
        k = 1.4285714285714286
        a1 = 1 / (1 + g * (g + k))
        a2 = g * a1
        a3 = g * a2
        y = np.empty(N)
        z1 = z2 = 0.0
        for i in range(N):
            v3 = x[i] - z2
            v1 = a1[i] * z1 + a2[i] * v3
            v2 = z2 + a2[i] * z1 + a3[i] * v3
            z1 = 2 * v1 - z1
            z2 = 2 * v2 - z2
            y[i] = v2
        a = env_series(p["amp"], N, R)
        amps.append(a)
        c += y * a
    top = np.max(np.array(amps), axis=0) if amps else np.zeros(N)
    return v["vel"] * c, top


def splitmix(seed, count):
    M = np.uint64(0xFFFFFFFFFFFFFFFF)
    with np.errstate(over="ignore"):
        s = (np.uint64(seed) + np.arange(1, count + 1, dtype=np.uint64) * np.uint64(0x9E3779B97F4A7C15)) & M
        z = s
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    return (z >> np.uint64(11)).astype(np.float64) * 2.0 ** -53


def lerp_at(sig, pos):
    i0 = np.floor(pos).astype(np.int64)
    fr = pos - i0
    ext = np.concatenate([np.zeros(1), sig])  # index -1 reads silence (the ring before it was written)

    def at(i):
        return np.where(i >= 0, ext[np.clip(i, -1, len(sig) - 1) + 1], 0.0)

    a = at(i0)
    b = at(i0 + 1)
    return a + fr * (b - a)


def proc(spath, rpath):
    sc = json.load(open(spath))
    sr = sc["sr"]
    N = sc["frames"]
    n = 128
    got = load(rpath).reshape(4, -1)[:, :N]
    events = sorted(sc["events"], key=lambda e: e["at"])
    # who sounds: voices start at the quantum taking their "on", end by their length or an "off"
    live = []
    tape = None
    started = None
    ev = 0
    for q0 in range(0, N, n):
        t = q0 / sr
        while ev < len(events) and events[ev]["at"] <= t + n / sr:
            e = events[ev]
            ev += 1
            if e["t"] == "p":
                if tape is None:
                    started = q0
                tape = e
            elif e["t"] == "on":
                v = build(e["patch"], e["slow"], e["n"], e["vel"], e["dur"], sr)
                v["start"] = q0
                live.append(v)
            elif e["t"] == "off":
                for v in live:
                    if v["n"] == e["n"] and v["end"] == HELD:
                        v["end"] = q0 - v["start"]
    assert tape is not None and started == 0, "the scenario opens with its tape settings"
    s = np.zeros(N)
    for v in live:
        L = N - v["start"]
        R = min(v["end"], L)
        c, top = voice_out(v, L, R, sr)
        # it leaves after the first quantum that ends released with every level at or below 1e-5
        for qe in range(n, L + n, n):
            age = min(qe, L)
            if age >= v["end"] and top[age - 1] <= 1e-5:
                c[age:] = 0
                break
        s[v["start"]:] += c
    idx = np.arange(N)
    y = []
    for k, rate in ((0, 0.4), (1, 0.63)):
        ph = np.cumsum(np.full(N, rate / sr))
        ph -= np.floor(ph)
        pos = idx - sr * (0.014 + 0.008 * k + 0.003 * tsin(ph))
        y.append(0.55 * lerp_at(s, pos))
    Lx = s + 0.85 * y[0] + 0.15 * y[1]
    Rx = s + 0.15 * y[0] + 0.85 * y[1]
    cut, wd, wr, fd, hiss = tape["cut"], tape["wd"], tape["wr"], tape["fd"], tape["hiss"]
    p2 = np.cumsum(np.full(N, wr / sr))
    p2 -= np.floor(p2)
    p3 = np.cumsum(np.full(N, 6.3 / sr))
    p3 -= np.floor(p3)
    pos = idx - sr * (0.03 + wd * tsin(p2) + fd * tsin(p3))
    sat = 1 / math.tanh(1.6)
    g = math.tan(math.pi * min(cut, 0.45 * sr) / sr)
    kk = 1.6666666666666667
    a1 = 1 / (1 + g * (g + kk))
    a2 = g * a1
    a3 = g * a2
    lc = math.exp(-439.8229715025711 / sr)
    r = splitmix(sc["seed"], 2 * N).reshape(N, 2)
    out = np.zeros((4, N))
    for c, sig in enumerate((Lx, Rx)):
        yy = np.tanh(1.6 * lerp_at(sig, pos)) * sat
        z1 = z2 = hz = nz = 0.0
        o0 = np.empty(N)
        o1 = np.empty(N)
        w = 2 * r[:, c] - 1
        for i in range(N):
            v3 = yy[i] - z2
            v1 = a1 * z1 + a2 * v3
            v2 = z2 + a2 * z1 + a3 * v3
            z1 = 2 * v1 - z1
            z2 = 2 * v2 - z2
            hz = hz * lc + v2 * (1 - lc)
            o0[i] = v2 - hz
            nz += (w[i] - nz) * 0.5
            o1[i] = (w[i] - nz) * hiss
        out[c] = o0.astype(np.float32)
        out[2 + c] = o1.astype(np.float32)
    err = float(np.max(np.abs(out - got)))
    for row in range(4):
        bad = np.nonzero(np.abs(out[row] - got[row]) > 1e-5)[0]
        if len(bad):
            print(f"output {row // 2} channel {row % 2}: first off at frame {bad[0]}")
    finish(verdict(f"{sc['name']} at {sr:g} Hz", err, 1e-5))


STATE_KEYS = ["Patch", "Name", "Voice", "Prog", "Key", "Slow", "Wow", "Haze", "Wash", "Seed"]
PATCH_KEYS = ["Name", "Ops", "Tine", "Pad", "Sub"]
OP_KEYS = ["Cr", "Mr", "Index", "IdxS", "IdxDec", "Level", "A", "D", "S", "R", "Det"]


def state(path):
    """Each line a saved state: keys in the record's order, absent layers as null, and Python's
    compact json writing the same text back."""
    ok = True
    for line in open(path).read().splitlines():
        pairs = json.loads(line, object_pairs_hook=lambda kv: kv)
        keys = [k for k, _ in pairs]
        d = dict(pairs)
        patch = dict(d["Patch"])
        good = keys == STATE_KEYS and [k for k, _ in d["Patch"]] == PATCH_KEYS
        good &= all([k for k, _ in op] == OP_KEYS for op in patch["Ops"])
        good &= patch["Tine"] is None or [k for k, _ in patch["Tine"]] == ["Ratio", "Level"]
        good &= patch["Pad"] is None or [k for k, _ in patch["Pad"]] == ["Level", "Det", "A", "Bright"]
        good &= json.dumps(json.loads(line), separators=(",", ":")) == line
        if not good:
            print("not in the record's form:", line)
            ok = False
    print("states checked")
    finish(ok)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "state":
        state(sys.argv[2])
    if cmd == "voices":
        voices(sys.argv[2], sys.argv[3])
    elif cmd == "proc":
        proc(sys.argv[2], sys.argv[3])
    else:
        sys.exit(f"unknown command {cmd}")
