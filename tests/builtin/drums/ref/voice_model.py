"""An independent model of the drum voice engine: reads cases (voice, rate, optional sample) from
a JSON file and writes each rendered hit as little-endian float64 to <out>/<k>.f64."""
import json
import math
import sys

import numpy as np

RATIOS = [1.0, 1.4827, 1.8003, 2.546, 2.6303, 3.8968]


def lookup(P, b):
    P = np.asarray(P, dtype=np.float64)
    p = 47 * b
    c = np.floor(p).astype(np.int64)
    c1 = np.minimum(c + 1, 47)
    out = P[np.minimum(c, 47)] + (p - c) * (P[c1] - P[np.minimum(c, 47)])
    return np.where(c < 47, out, P[47])


def to_i32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x & 0x80000000 else x


def render(v, sr, smp, smp_sr, seed=12345, vel=1.0):
    n = max(16, int(math.floor(v["Len"] * sr + 0.5)))
    q = min(max(0.45 * math.pi * v["Len"] * v["F"], 1.5), 300.0)
    ng = math.tan(math.pi * min(v["Nf"], 0.45 * sr) / sr)
    nk = 2 - 1.9 * v["Nq"]
    fade = max(8, int(math.floor(0.003 * sr + 0.5)))
    i = np.arange(n, dtype=np.float64)
    b = i / n
    pe, ae, ne = lookup(v["Pe"], b), lookup(v["Ae"], b), lookup(v["Ne"], b)
    l = np.minimum(0.4 * sr, v["F"] * np.power(2.0, 36 * pe / 12))
    # xorshift noise, int32 semantics
    w = np.empty(n)
    s = seed if seed != 0 else 1
    for k in range(n):
        s = to_i32(s ^ ((s << 13) & 0xFFFFFFFF))
        s = to_i32(s ^ (s >> 17))
        s = to_i32(s ^ ((s << 5) & 0xFFFFFFFF))
        w[k] = s / 2147483648.0
    model, st = v["Model"], [0.0] * 6

    def svf(slot, x, g, kk):
        ic1, ic2 = st[slot], st[slot + 1]
        a = 1 / (1 + g * (g + kk))
        band = a * g * (x - ic2) + a * ic1
        st[slot] = 2 * band - ic1
        low = ic2 + g * band
        st[slot + 1] = 2 * low - ic2
        return band, low

    r = np.zeros(n)
    if model in (0, 1):
        g = np.tan(np.pi * l / sr)
        g2 = np.tan(np.minimum(0.4 * sr, 1.83 * l) * np.pi / sr)
        for k in range(n):
            bd, _ = svf(0, 0.5 / g[k] if k == 0 else 0.0, g[k], 1 / q)
            if model == 1:
                bd2, _ = svf(2, 0.5 / g2[k] if k == 0 else 0.0, g2[k], 1.6 / q)
                bd = 0.6 * bd + 0.5 * bd2
            r[k] = bd
    elif model == 2:
        ph = [0.0] * 6
        sq = v["Sq"]
        for k in range(n):
            tot = 0.0
            for j in range(sq):
                ph[j] += l[k] * RATIOS[j] / sr
                if ph[j] >= 1:
                    ph[j] = ph[j] - math.floor(ph[j])
                tot += 1 if ph[j] < 0.5 else -1
            r[k] = tot / sq
    elif model == 4:
        if smp is not None:
            x = np.asarray(smp, dtype=np.float32).astype(np.float64)
            p = 0.0
            for k in range(n):
                j = int(math.floor(p))
                if j < len(x) - 1:
                    r[k] = x[j] + (x[j + 1] - x[j]) * (p - j)
                p = p + (l[k] / 261.6256) * smp_sr / sr
    else:
        ph = 0.0
        for k in range(n):
            ph += l[k] / sr
            if ph >= 1:
                ph -= 1
            if v["Wave"] == 0:
                r[k] = math.sin(2 * math.pi * ph)
            elif v["Wave"] == 1:
                r[k] = 4 * ph - 1 if ph < 0.5 else 3 - 4 * ph
            else:
                r[k] = 1 - 2 * ph

    def filt(x):
        bd, low = svf(4, x, ng, nk)
        if v["Nmode"] == 0:
            return low
        if v["Nmode"] == 1:
            return nk * bd
        return x - nk * bd - low

    t = np.zeros(n)
    for k in range(n):
        if model == 2:
            t[k] = filt(r[k] * ae[k] + 0.7 * w[k] * ne[k]) * 1.6
        else:
            t[k] = r[k] * ae[k] + 1.4 * filt(w[k] * ne[k])
    left = n - i
    u = np.where(left < fade, left / fade, 1.0)
    return u * v["Lvl"] * t * vel


def main():
    cases = json.load(open(sys.argv[1]))
    out = sys.argv[2]
    for k, c in enumerate(cases):
        y = render(c["v"], c["sr"], c.get("smp"), c.get("smpSr", 0))
        y.astype("<f8").tofile(f"{out}/{k}.f64")
    print("ok", len(cases))


if __name__ == "__main__":
    main()
