"""Reference checks of the modular synth, each recomputed here its own way.

Usage: xy3.py <check> <arguments...>; every check prints what it measured and exits 0 when the
synth's output agrees.
"""
import json
import math
import sys

import numpy as np
from scipy import signal, special

from xz2 import env_curve, load, sines_fit as sines_fit_model, verdict


# The lane gain of a centred lane at level .8 and the voice gain at velocity 1.
LANE = math.cos(math.pi * .5 / 2) * .8 * math.sqrt(2)
VOICE = .25


def blep(x, w):
    if x < w:
        t = x / w
        return 2 * t - t * t - 1
    if x > 1 - w:
        y = (x - 1) / w
        return y * y + 2 * y + 1
    return 0.0


def tri(x):
    y = x + .25
    y -= math.floor(y)
    return 1 - 4 * abs(y - .5)


def wave(shape, n, w):
    """One "wave" generator from phase 0, per sample, as written down: sine, triangle, corrected
    saw and square in thirds of the shape."""
    seg = 0 if 3 * shape < 1 else 1 if 3 * shape < 2 else 2
    m = 3 * shape - seg
    out, ph = [], 0.0
    for _ in range(n):
        B = (ph + .5) % 1
        sine = math.sin(2 * math.pi * ph)
        tr = tri(ph)
        saw = 2 * B - 1 - blep(B, w)
        sq = (1.0 if ph < .5 else -1.0) + blep(ph, w) - blep(B, w)
        out.append([sine + m * (tr - sine), tr + m * (saw - tr), saw + m * (sq - saw)][seg])
        ph += w
        if ph >= 1:
            ph -= 1
    return out


def effect(x, kind, a, b, mode, f, sr):
    """One lane effect over a mono input list, from cleared state."""
    y = []
    if kind == "filter":
        fc = min(20 * 1000 ** a, .45 * sr)
        g = math.tan(math.pi * fc / sr)
        k = 2 - 1.96 * b
        a1 = 1 / (1 + g * (g + k))
        a2 = g * a1
        a3 = g * a2
        ic1 = ic2 = 0.0
        for v in x:
            v3 = v - ic2
            v1 = a1 * ic1 + a2 * v3
            v2 = ic2 + a2 * ic1 + a3 * v3
            ic1, ic2 = 2 * v1 - ic1, 2 * v2 - ic2
            y.append(v2 if mode == 0 else v1 if mode == 1 else v - k * v1 - v2)
    elif kind == "drive":
        t = 0.0
        for v in x:
            t += (.05 + .95 * b) * (math.tanh(v * (1 + 24 * a)) / (1 + 3 * a) - t)
            y.append(t)
    elif kind == "fold":
        y = [math.sin((v * (1 + 7 * a) + b) * math.pi / 2) for v in x]
    elif kind == "crush":
        q = max(2, round_half_away(2 ** ((16 - 14 * a) / 2.2)))
        h = int(31 * b) + 1
        c, held = 0, 0.0
        for v in x:
            if c < 1:
                held, c = round_half_away(v * q) / q, h
            c -= 1
            y.append(held)
    elif kind == "comb":
        D = max(2, min(4000, sr / (2 ** (4 * (a - .5)) * f)))
        d, r = int(D), D - int(D)
        fb = .95 * (2 * b - 1)
        s = math.sqrt(1 - abs(fb))
        line = np.zeros(4096, np.float32)
        ci = 0
        for v in x:
            i = (ci - d) % 4096
            i2 = (i + 4095) % 4096
            dl = float(line[i]) + r * (float(line[i2]) - float(line[i]))
            o = v + fb * dl
            line[ci] = o
            y.append(o * s)
            ci = (ci + 1) % 4096
    else:
        y = list(x)
    return y


def round_half_away(v):
    return math.floor(abs(v) + .5) * (1 if v >= 0 else -1)


def check_samples(args):
    """One wave generator and one effect, sample for sample against the output."""
    y, sr = load(args[0]), float(args[1])
    f, shape, lvl = float(args[2]), float(args[3]), float(args[4])
    kind, a, b, mode = args[5], float(args[6]), float(args[7]), int(args[8])
    tol = float(args[9])
    n = len(y)
    x = [lvl * v for v in wave(shape, n, f / sr)]
    z = effect(x, kind, a, b, mode, f, sr)
    env = env_curve(n, sr, .001, .001, 1.0, .001, None)  # 1 ms attack to full sustain, held
    want = np.array([np.float32(v * LANE * (1 * e * VOICE)) for v, e in zip(z, env)], dtype=np.float64)
    scale = max(1e-9, np.abs(want).max())
    err = np.abs(want - y).max() / scale
    return verdict(err <= tol, f"{kind} a {a:g} b {b:g} on shape {shape:g}: largest difference {err:.2e} of the peak")


def check_levels(args):
    """The crush output takes at most q levels per unit and holds each value h samples."""
    y, lvl, q, h = load(args[0]), float(args[1]), int(args[2]), int(args[3])
    u = y[256:] / (lvl * LANE * VOICE)
    steps = np.round(u * q)
    ok = verdict(np.abs(u * q - steps).max() < 1e-4, f"{q} levels per unit (worst off-level {np.abs(u * q - steps).max():.1e})")
    runs = np.diff(np.flatnonzero(np.diff(steps) != 0))
    if h > 1:
        ok &= verdict(len(runs) > 0 and np.all(runs % h == 0), f"values held for multiples of {h} samples")
    return ok


def sines_fit(x, sr, fs):
    return sines_fit_model(x, sr, fs)[0]


def check_fm(args):
    """Carrier F, modulator 3F, index 1: the line at F (1 + 3k) has the amplitude |J_k(1)|."""
    y, sr, f, amp = load(args[0]), float(args[1]), float(args[2]), float(args[3])
    x = y[4800:]
    ks = range(0, 5)
    fs = [f * (1 + 3 * k) for k in ks] + [f * (3 * k - 1) for k in range(1, 5)]
    a = sines_fit(x, sr, fs)
    ok = True
    for i, k in enumerate(ks):
        want = amp * abs(special.jv(k, 1.0))
        d = 20 * np.log10(a[i] / want)
        ok &= verdict(abs(d) <= .2, f"sideband {k} at {fs[i]:.1f} Hz: {d:+.3f} dB from |J_{k}(1)|")
    return ok


def check_noise(args):
    """Welch spectrum of the left channel against the one-pole smoother of white noise; the two
    channels' correlation."""
    L, R, sr = load(args[0]), load(args[1]), float(args[2])
    shape, det, lvl, corr_max = float(args[3]), float(args[4]), float(args[5]), float(args[6])
    c = .02 + .98 * shape * shape
    G = (1.5 - shape) * lvl * LANE * VOICE
    f, P = signal.welch(L[1024:], fs=sr, nperseg=1024)
    w = 2 * np.pi * f / sr
    H2 = c * c / np.abs(1 - (1 - c) * np.exp(-1j * w)) ** 2
    want = 2 * G * G * (1 / 3) * H2 / sr
    # sixth-octave bands from 100 Hz to 20 kHz, so the estimate's own scatter stays well inside 1 dB
    edges = 100 * 2 ** (np.arange(0, 46) / 6)
    d = []
    for lo, hi in zip(edges[:-1], edges[1:]):
        b = (f >= lo) & (f < hi)
        if b.any():
            d.append(10 * np.log10(P[b].mean() / want[b].mean()))
    d = np.array(d)
    ok = verdict(np.abs(d).max() <= 1, f"shape {shape:g}: spectrum within {np.abs(d).max():.2f} dB of the one-pole")
    r = np.corrcoef(L[1024:], R[1024:])[0, 1]
    if corr_max < 1:
        ok &= verdict(abs(r) < corr_max, f"detune {det:g}: channel correlation {r:.3f}")
    return ok


def svf_gain(f, fc, k, sr, mode):
    wc = 2 * sr * np.tan(np.pi * fc / sr)
    b = {0: [wc * wc], 1: [0, wc, 0]}.get(mode, [1, 0, 0])
    a = [1, k * wc, wc * wc]
    bz, az = signal.bilinear(b, a, fs=sr)
    _, h = signal.freqz(bz, az, worN=[f], fs=sr)
    return np.abs(h[0])


def check_filter(args):
    """Several sines at once, one voice each, through each voice's filter: every amplitude within
    0.1 dB of the bilinear transform of the analog prototype of its mode (any mode past 1 high)."""
    y, sr = load(args[0]), float(args[1])
    ok, worst, probes = True, 0, 0
    for seg in args[2:]:
        parts = seg.split(":")
        start, length, mode, cut, res, amp = int(parts[0]), int(parts[1]), int(parts[2]), float(parts[3]), float(parts[4]), float(parts[5])
        fs = [float(v) for v in parts[6:]]
        a = sines_fit(y[start:start + length], sr, fs)
        fc = min(20 * 1000 ** cut, .45 * sr)
        for f, got in zip(fs, a):
            want = amp * svf_gain(f, fc, 2 - 1.96 * res, sr, mode)
            if want < amp * 1e-4:
                continue  # 80 dB down: below what a fit of float samples resolves to 0.1 dB
            d = 20 * np.log10(got / want)
            probes += 1
            worst = max(worst, abs(d))
            if abs(d) > .1:
                ok = verdict(False, f"mode {mode} cut {cut:g} res {res:g} at {f:.1f} Hz: {d:+.3f} dB")
    verdict(ok, f"{probes} probes, worst {worst:.3f} dB")
    return ok


def check_combpeaks(args):
    """Noise through a comb on A4 with feedback: the spectrum's peaks sit on multiples of 440 Hz."""
    y, sr = load(args[0]), float(args[1])
    f, P = signal.welch(y[4096:], fs=sr, nperseg=1 << 13)
    ok = True
    for k in range(1, 11):
        # The centre of the resonance: the power centroid over one tooth of the comb, recentred
        # on its own estimate until it settles (a tooth is symmetric about its peak).
        peak = 440.0 * k
        for _ in range(12):
            b = (f >= peak - 220) & (f <= peak + 220)
            w = P[b] - P[b].min()
            peak = float((f[b] * w).sum() / w.sum())
        ok &= verdict(abs(peak - 440 * k) <= 1, f"peak {k} at {peak:.2f} Hz")
    return ok


def check_patches(args):
    """The factory file: names in order, element counts by type, polyphony, ids and counters."""
    names = args[1].split("|")
    pats = json.load(open(args[0]))
    ok = verdict([p["name"] for p in pats] == names, f"{len(pats)} patches in order")
    gens, fx, mods, polys = {}, {}, {}, {}
    for p in pats:
        if list(p["params"]) != ["state"]:
            ok = verdict(False, f"{p['name']}: params hold more than the state")
        s = json.loads(p["params"]["state"])
        ids = [g["ID"] for g in s["Gens"]] + [f["ID"] for l in s["Lanes"] for f in l["Fx"]] + [m["ID"] for m in s["Mods"]]
        nums = sorted(int(i[1:]) for i in ids)
        if nums != list(range(101, 101 + len(nums))) or s["UID"] != nums[-1]:
            ok = verdict(False, f"{p['name']}: ids {ids}, UID {s['UID']}")
        for g in s["Gens"]:
            gens[g["Type"]] = gens.get(g["Type"], 0) + 1
        for l in s["Lanes"]:
            for f in l["Fx"]:
                fx[f["Type"]] = fx.get(f["Type"], 0) + 1
        for m in s["Mods"]:
            mods[m["Type"]] = mods.get(m["Type"], 0) + 1
        polys.setdefault(s["Poly"], []).append(p["name"])
    ok &= verdict(gens == {"wave": 27, "table": 7, "sub": 7, "fm": 6, "noise": 6}, f"sources {gens}")
    ok &= verdict(fx == {"filter": 32, "drive": 9, "crush": 3, "fold": 2, "comb": 2}, f"effects {fx}")
    ok &= verdict(mods == {"env": 16, "lfo": 14, "vel": 3, "rand": 2, "key": 1}, f"modulators {mods}")
    ok &= verdict(len(polys.get(1, [])) == 15 and polys.get(4) == ["crushed chip"] and len(polys.get(8, [])) == 21
                  and sorted(polys) == [1, 4, 8], f"poly 1: {len(polys.get(1, []))}, 4: {polys.get(4)}, 8: {len(polys.get(8, []))}")
    return ok


CHECKS = {"samples": check_samples, "levels": check_levels, "fm": check_fm, "noise": check_noise,
          "filter": check_filter, "combpeaks": check_combpeaks, "patches": check_patches}

if __name__ == "__main__":
    sys.exit(0 if CHECKS[sys.argv[1]](sys.argv[2:]) else 1)
