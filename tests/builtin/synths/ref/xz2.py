"""Reference checks of the wavetable synth, each recomputed here its own way.

Usage: xz2.py <check> <arguments...>; every check prints what it measured and exits 0 when the
synth's output agrees.
"""
import json
import sys

import numpy as np
from scipy import signal


def load(path):
    return np.fromfile(path, dtype="<f8")


def verdict(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    return ok


# ---- tables ----

def frac(y):
    return y - np.floor(y)


def row(x):
    k = int(min(3, np.floor(4 * x)))
    return k, 4 * x - k


def gen_basic(p, x):
    s = [np.sin(2 * np.pi * p), 1 - 4 * np.abs(frac(p + .25) - .5), 2 * frac(p + .5) - 1,
         np.where(p < .5, 1.0, -1.0), np.where(p < .1, 1.0, -1.0)]
    k, t = row(x)
    return s[k] + t * (s[k + 1] - s[k])


def gen_pwm(p, x):
    return np.where(p < .5 - .47 * x, 1.0, -1.0)


VOWELS = [(730, 1090, 2440), (530, 1840, 2480), (270, 2290, 3010), (570, 840, 2410), (300, 870, 2240)]


def spec_vowel(x):
    k, t = row(x)
    a = np.zeros(1025)
    h = np.arange(1, 201)
    a[1:201] = .015 / h
    for j, (B, w) in enumerate(zip((80, 100, 140), (1, .5, .25))):
        F = VOWELS[k][j] + t * (VOWELS[k + 1][j] - VOWELS[k][j])
        a[1:201] += w * np.exp(-((110 * h - F) / B) ** 2)
    return a


def spec_organ(x):
    a = np.zeros(1025)
    n = 1 + 31 * x
    h = np.arange(1, 33)
    a[1:33] = np.clip(n - h + 1, 0, 1) / np.sqrt(h)
    return a


GENS = {"basic": ("wave", gen_basic), "pwm": ("wave", gen_pwm), "vowel": ("spec", spec_vowel),
        "organ": ("spec", spec_organ)}


def table(name):
    kind, g = GENS[name]
    out = np.zeros((11, 64, 2048))
    m = np.arange(2048)
    for i in range(64):
        x = i / 63
        if kind == "wave":
            S = np.fft.fft(g(m / 2048, x))
        else:
            a = g(x)
            S = np.zeros(2048, complex)
            S[1:1024] = -1j * a[1:1024]
            S[2048 - np.arange(1, 1024)] = 1j * a[1:1024]
        gain = 0
        for L in range(11):
            top = min(1024 >> L, 1023)
            Z = np.zeros(2048, complex)
            Z[1:top + 1] = S[1:top + 1]
            Z[2048 - top:] = S[2048 - top:]
            w = np.fft.ifft(Z).real
            if L == 0:
                peak = np.abs(w).max()
                gain = .9 / peak if peak > 0 else 0
            out[L, i] = gain * w
    return out


def check_tables(args):
    ok = True
    for name, path in zip(args[0::2], args[1::2]):
        got = load(path).reshape(11, 64, 2048)
        err = np.abs(got - table(name)).max()
        ok &= verdict(err <= 1e-6, f"table {name}: largest difference {err:.3g}")
    return ok


# ---- renders ----

def check_band(args):
    """Every bin of a note away from its harmonics is 90 dB under the fundamental."""
    y, sr, ok = load(args[0]), float(args[1]), True
    segs = [a.split(":") for a in args[2:]]
    for start, note in segs:
        start, note = int(start), float(note)
        f = 440 * 2 ** ((note - 69) / 12)
        x = y[start:start + 32768]
        X = np.abs(np.fft.rfft(x * signal.windows.kaiser(len(x), 20)))
        freqs = np.arange(len(X)) * sr / len(x)
        fund = X[np.argmin(np.abs(freqs - f))]
        bin_hz = sr / len(x)
        near = np.zeros(len(X), bool)
        for k in range(0, int(sr / 2 / f) + 2):
            near |= np.abs(freqs - k * f) <= 14 * bin_hz
        worst = 20 * np.log10(X[~near].max() / fund + 1e-30)
        ok &= verdict(worst < -90, f"note {note:g}: strongest stray bin {worst:.1f} dB")
    return ok


def fit_freq(x, sr, f0):
    """Frequency of a clean sine by the slope of its unwrapped analytic phase."""
    a = signal.hilbert(x * 1.0)
    ph = np.unwrap(np.angle(a))
    n = len(x)
    cut = n // 8  # the analytic signal rings at both ends
    t = np.arange(n)[cut:n - cut] / sr
    slope = np.polyfit(t, ph[cut:n - cut], 1)[0]
    return slope / (2 * np.pi)


def check_pitch(args):
    y, sr, ok = load(args[0]), float(args[1]), True
    worst = 0
    for seg in args[2:]:
        start, length, f = seg.split(":")
        start, length, f = int(start), int(length), float(f)
        got = fit_freq(y[start:start + length], sr, f)
        cents = 1200 * np.log2(got / f)
        worst = max(worst, abs(cents))
        if abs(cents) > 1:
            ok = verdict(False, f"{f:.3f} Hz plays {got:.3f} Hz ({cents:+.2f} cents)")
    verdict(ok, f"{len(args) - 2} notes, worst {worst:.3f} cents")
    return ok


def lp_gain(f, fc, k, sr, mode=0):
    # The state-variable filter's three outputs over s^2 + k wc s + wc^2, the cutoff prewarped.
    wc = 2 * sr * np.tan(np.pi * fc / sr)
    b = {1: [0, wc, 0], 2: [1, 0, 0]}.get(mode, [wc * wc])
    a = [1, k * wc, wc * wc]
    bz, az = signal.bilinear(b, a, fs=sr)
    _, h = signal.freqz(bz, az, worN=[f], fs=sr)
    return np.abs(h[0])


def sines_fit(x, sr, fs):
    n = np.arange(len(x)) / sr
    cols = []
    for f in fs:
        cols += [np.cos(2 * np.pi * f * n), np.sin(2 * np.pi * f * n)]
    A = np.array(cols).T
    c, *_ = np.linalg.lstsq(A, x, rcond=None)
    return np.hypot(c[0::2], c[1::2]), A @ c


def check_unison(args):
    """Each unison voice at its detune and with its pan gains."""
    L, R, sr = load(args[0]), load(args[1]), float(args[2])
    ok = True
    from scipy.optimize import least_squares
    for seg in args[3:]:
        start, length, f, uni, det, amp, fc = seg.split(":")
        start, length, uni = int(start), int(length), int(uni)
        f, det, amp, fc = float(f), float(det), float(amp), float(fc)
        depth = 60 * det ** 1.5
        bs = [0.0] if uni < 2 else [2 * k / (uni - 1) - 1 for k in range(uni)]
        want = [f * 2 ** (depth * b / 1200) for b in bs]
        xl, xr = L[start:start + length], R[start:start + length]

        def res(fs):
            return np.concatenate([xl - sines_fit(xl, sr, fs)[1], xr - sines_fit(xr, sr, fs)[1]])

        fs = least_squares(res, want, x_scale=1.0, diff_step=1e-7).x
        al, _ = sines_fit(xl, sr, fs)
        ar, _ = sines_fit(xr, sr, fs)
        g = 1 / np.sqrt(uni)
        for b, fw, fg, l, r in zip(bs, want, fs, al, ar):
            th = np.pi / 4 * (1 + .8 * b)
            wl = np.cos(th) * g * np.sqrt(2) if uni > 1 else g
            wr = np.sin(th) * g * np.sqrt(2) if uni > 1 else g
            h = lp_gain(fw, fc, 2.0, sr)
            c = 1200 * np.log2(fg / fw)
            dl = 20 * np.log10(l / (amp * wl * h))
            dr = 20 * np.log10(r / (amp * wr * h))
            good = abs(c) <= 1 and abs(dl) <= .1 and abs(dr) <= .1
            ok &= verdict(good, f"uni {uni} det {det:g} b {b:+.2f}: {c:+.2f} ct, left {dl:+.3f} dB, right {dr:+.3f} dB")
    return ok


def check_filter(args):
    """Steady sines through the filter against the bilinear-transformed analog prototypes."""
    y, sr, ok, worst = load(args[0]), float(args[1]), True, 0
    for seg in args[2:]:
        start, length, f, mode, cut, res, amp = seg.split(":")
        start, length, mode = int(start), int(length), int(mode)
        f, cut, res, amp = float(f), float(cut), float(res), float(amp)
        fc = min(20 * 1000 ** cut, .45 * sr)
        k = 2 - 1.96 * res
        a, _ = sines_fit(y[start:start + length], sr, [f])
        want = amp * lp_gain(f, fc, k, sr, mode)
        d = 20 * np.log10(a[0] / want)
        worst = max(worst, abs(d))
        if abs(d) > .1:
            ok = verdict(False, f"mode {mode} cut {cut:g} res {res:g} at {f:.1f} Hz: {d:+.3f} dB")
    verdict(ok, f"{len(args) - 2} probes, worst {worst:.3f} dB")
    return ok


def env_curve(n, sr, a, d, s, r, off, kill_at=None):
    """Envelope 1 per sample, from its recurrences; None where the voice is done."""
    atk = 1 / (max(.0005, a) * sr)
    dc = 1 - np.exp(-4.6 / (d * sr))
    rc = 1 - np.exp(-4.6 / (r * sr))
    fade = 1 - np.exp(-1 / (.004 * sr))
    out = np.full(n, np.nan)
    lv, st, kill = 0.0, 0, False
    for i in range(n):
        if i == off and st != 3:
            st = 3
        if kill_at is not None and i == kill_at:
            st, kill = 3, True
        if st == 0:
            lv += atk
            if lv >= 1:
                lv, st = 1.0, 1
        elif st == 1:
            lv += (s - lv) * dc
            if lv - s < .0005:
                st = 2
        elif st == 2:
            lv = s
        else:
            lv -= lv * (fade if kill else rc)
            if lv < .00001:
                break
        out[i] = lv
    return out


def check_env(args):
    """The quotient of two renders that differ only in envelope 1 is envelope 1."""
    y, ref, sr = load(args[0]), load(args[1]), float(args[2])
    start, off = int(args[3]), int(args[4])
    a, d, s, r = (float(v) for v in args[5:9])
    kill = int(args[9]) if len(args) > 9 and args[9] != "-" else None
    n = len(y) - start
    want = env_curve(n, sr, a, d, s, r, off - start, None if kill is None else kill - start)
    x, b = y[start:], ref[start:]
    use = (np.abs(b) > .25 * np.abs(b).max()) & ~np.isnan(want) & (want > 1e-3)
    use[:48] = False  # the reference's own attack (.5 ms) is still rising
    q = x[use] / b[use]
    err = np.abs(q - want[use]).max()
    # A one-sample shift of the attack's end or of the note-off would differ by 1 / (a sr) or
    # more; rounding of the float samples stays near 1e-6.
    return verdict(err < 1e-4, f"quotient against the recurrences: largest difference {err:.2e} over {use.sum()} samples")


def check_state(args):
    """The state text's keys, in the field order, as a reader in another language sees them."""
    text = open(args[0]).read()
    s = json.loads(text)
    want = ["A", "B", "F", "E1", "E2", "L1", "L2", "Fx", "Poly", "Glide", "Mods"]
    sub = {"A": ["Tab", "Pos", "Det", "Lvl", "Oct", "Uni"], "F": ["Mode", "Cut", "Res", "Drv", "Key"],
           "E1": ["A", "D", "S", "R"], "L1": ["Shape", "Rate", "Sync", "Trig"],
           "Fx": ["Drive", "Chorus", "Delay", "Reverb"]}
    sub["B"], sub["E2"], sub["L2"] = sub["A"], sub["E1"], sub["L1"]
    ok = verdict(list(s) == want, f"keys {list(s)}")
    for k, ks in sub.items():
        ok &= verdict(list(s[k]) == ks, f"{k}: {list(s[k])}")
    ints = [s["A"]["Oct"], s["A"]["Uni"], s["F"]["Mode"], s["L1"]["Shape"], s["Poly"]]
    ok &= verdict(all(isinstance(v, int) for v in ints), "whole-number fields read as integers")
    ok &= verdict(all(list(m) == ["S", "D", "A"] for m in s["Mods"]), "routes as S, D, A")
    return ok


CHECKS = {"tables": check_tables, "band": check_band, "pitch": check_pitch, "unison": check_unison,
          "filter": check_filter, "env": check_env, "state": check_state}

if __name__ == "__main__":
    sys.exit(0 if CHECKS[sys.argv[1]](sys.argv[2:]) else 1)
