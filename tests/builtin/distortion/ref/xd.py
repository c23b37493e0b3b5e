"""Model of the drive's processor.

usage: xd.py run x.f64 side.f64 sets.f64 y.f64 sr inch
  x: interleaved stereo input; inch: 0, 1 or 2 input channels the processor saw; side: the
  sidechain (empty file for none); sets: for each 128-frame quantum drive, fold, crush, mix, on,
  tone (Hz), split (Hz), dyn, tiltPre, tiltPost, ms, press, pAmt, scOn, auto; y: the processor's
  interleaved stereo output. Agreement within 1e-6.
usage: xd.py alias y.f64 sr f0 drive fold
  y: the processor's left output for a sine of f0 at 0.5 (tone 20 kHz, no level match); every
  non-harmonic component under 0.3 sr, in a Kaiser (beta 20) spectrum of 2^16 points, lies at
  least 25 dB under what the same shaper gives at the base rate; at drive 0.45 and fold 0 also
  70 dB under the fundamental.

The half-band stages are linear, so the model runs each path's 8x chain over the whole signal with
scipy.signal.upfirdn; the followers and the level match run sample by sample."""
import math
import sys

import numpy as np
from scipy.signal import lfilter, upfirdn
from scipy.signal.windows import kaiser

from common import biq, finish, load, taps, verdict

Q = 128
H = taps()


def rnd(x):
    """Nearest integer, halves away from zero."""
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def ceil08(x):
    a = np.abs(x)
    y = np.where(a < 0.8, a, 0.8 + 0.2 * np.tanh((a - 0.8) / 0.2))
    return np.sign(x) * y


def up8(z):
    n = len(z)
    s = z
    for k in (2, 4, 8):
        s = upfirdn(2 * H, s, up=2)[: k * n]
    return s


def down8(w):
    n = len(w) // 8
    s = w
    for k in (4, 2, 1):
        s = upfirdn(H, s)[1::2][: k * n]
    return s


def one_pole(x, k, zi=0.0):
    """t += (x - t) k, from t = zi; returns the states after each sample."""
    y, zf = lfilter([k], [1, -(1 - k)], x, zi=[(1 - k) * zi])
    return y


def shape(x, gain, comp, fold):
    t = np.tanh(gain * x)
    s = np.sin(np.pi / 2 * gain * x)
    return np.where(fold == 0, t, t + fold * (s - t)) * comp


def run_model(x, side, sets, sr, inch):
    frames = len(x) // 2
    nq = frames // Q
    L = x[0::2][: nq * Q].copy()
    R = x[1::2][: nq * Q].copy()
    if inch == 0:
        L[:] = 0
        R[:] = 0
    elif inch == 1:
        R = L.copy()
    S = sets.reshape(nq, 15)
    on = S[:, 4] > 0.5
    y = np.zeros((2, nq * Q))
    # bypassed quanta: the input as it is, nothing else moves
    for k in np.nonzero(~on)[0]:
        y[0, k * Q:(k + 1) * Q] = L[k * Q:(k + 1) * Q]
        y[1, k * Q:(k + 1) * Q] = R[k * Q:(k + 1) * Q]
    aq = np.nonzero(on)[0]
    if len(aq) == 0:
        return y
    idx = (aq[:, None] * Q + np.arange(Q)[None, :]).ravel()
    qk = np.repeat(aq, Q)  # quantum of each processed sample
    St = S[qk]
    drive, fold, crush, mix = St[:, 0], St[:, 1], St[:, 2], St[:, 3]
    tone, split, dyn, tpre_, tpost_ = St[:, 5], St[:, 6], St[:, 7], St[:, 8], St[:, 9]
    ms, press, pamt, scon, auto = St[:, 10].astype(int), St[:, 11], St[:, 12], St[:, 13] > 0.5, St[:, 14] > 0.5
    l, r = L[idx], R[idx]
    n = len(idx)
    sc = side[idx] if len(side) else None
    att = 1 - math.exp(-1 / (0.003 * sr))
    rel = 1 - math.exp(-1 / (0.12 * sr))
    lvl = 1 - math.exp(-1 / (0.3 * sr))
    pkf = math.exp(-1 / (3 * sr))
    env, epk = 0.0, 0.05
    dr = np.zeros(n)
    J = np.maximum(np.abs(l), np.abs(r))
    if sc is not None:
        J = np.where(scon, np.abs(sc), J)
    for i in range(n):
        j = J[i]
        env += (j - env) * (att if env < j else rel)
        epk = max(env, epk * pkf)
        dr[i] = min(1.0, max(0.0, drive[i] + (env / max(0.02, epk) - 0.5) * dyn[i] * 0.6 + press[i] * pamt[i] * 0.5))
    gain = 10 ** (36 * dr / 20)
    comp = 1 - 0.45 * dr
    a = np.where(ms > 0, (l + r) / 2, l)
    b = np.where(ms > 0, (l - r) / 2, r)
    c = np.arange(n)
    q = 2.0 ** (15 - 13 * crush)
    hold = np.floor(crush * crush * 24).astype(np.int64) + 1
    k1 = 1 - math.exp(-2 * math.pi * 1000 / sr)
    toneA = np.exp(-2 * math.pi * np.minimum(0.45 * sr, tone) / sr)
    preLo, preHi = 10 ** (-6 * tpre_ / 20), 10 ** (6 * tpre_ / 20)
    postLo, postHi = 10 ** (-6 * tpost_ / 20), 10 ** (6 * tpost_ / 20)
    # the crossovers: rebuilt, state at rest, whenever a quantum's split differs from the last
    last = 0.0
    fresh = np.zeros(len(aq), bool)
    for m, k in enumerate(aq):
        if S[k, 6] != last:
            fresh[m] = S[k, 6] > 0
            last = S[k, 6]
    v = [a.copy(), b.copy()]
    for p in (0, 1):
        act = ~(((ms == 1) & (p == 1)) | ((ms == 2) & (p == 0)))
        s = np.nonzero(act)[0]
        if len(s) == 0:
            continue
        val = (a if p == 0 else b)[s]
        low = np.zeros(len(s))
        za = np.zeros(2)
        zb = np.zeros(2)
        coef = None
        qs = s // Q  # index into aq
        starts = np.searchsorted(qs, np.arange(len(aq)))
        ends = np.searchsorted(qs, np.arange(len(aq)), side="right")
        for m in range(len(aq)):
            if fresh[m]:
                coef = biq(0, S[aq[m], 6], 0.7071, sr)
                za = np.zeros(2)
                zb = np.zeros(2)
            if S[aq[m], 6] > 0 and ends[m] > starts[m]:
                bb, aa = coef[:3], [1.0, coef[3], coef[4]]
                seg = val[starts[m]:ends[m]]
                t1, za = lfilter(bb, aa, seg, zi=za)
                t2, zb = lfilter(bb, aa, t1, zi=zb)
                low[starts[m]:ends[m]] = t2
        hi = val - low
        tp = one_pole(hi, k1)
        z = tp * preLo[s] + (hi - tp) * preHi[s]
        g8 = np.repeat(gain[s], 8)
        c8 = np.repeat(comp[s], 8)
        f8 = np.repeat(fold[s], 8)
        yv = down8(shape(up8(z), g8, c8, f8))
        mark = (c[s] % hold[s]) == 0
        qv = rnd(yv * q[s]) / q[s]
        pos = np.where(mark, np.arange(len(s)), -1)
        pos = np.maximum.accumulate(pos)
        h = np.where(pos >= 0, qv[np.maximum(pos, 0)], 0.0)
        lp = np.zeros(len(s))
        prev = 0.0
        for m in range(len(aq)):
            if ends[m] > starts[m]:
                A = toneA[s[starts[m]]]
                seg = h[starts[m]:ends[m]]
                out, zf = lfilter([1 - A], [1, -A], seg, zi=[A * prev])
                lp[starts[m]:ends[m]] = out
                prev = out[-1]
        tq = one_pole(lp, k1)
        wet = tq * postLo[s] + (lp - tq) * postHi[s]
        v[p][s] = (1 - mix[s]) * hi + mix[s] * wet + low
    v0 = np.where(ms > 0, v[0] + v[1], v[0])
    v1 = np.where(ms > 0, v[0] - v[1], v[1])
    rin = rout = 0.0
    gg = 1.0
    G = np.zeros(n)
    pin = l * l + r * r
    pout = v0 * v0 + v1 * v1
    for i in range(n):
        if auto[i]:
            rin += (pin[i] - rin) * lvl
            rout += (pout[i] - rout) * lvl
            t = min(4.0, max(0.25, math.sqrt(rin / rout))) if rin > 1e-9 and rout > 1e-9 else 1.0
            gg += (t - gg) * 0.0002
        else:
            gg += (1 - gg) * 0.001
        G[i] = gg
    y[0, idx] = ceil08(G * v0)
    y[1, idx] = ceil08(G * v1)
    return y


def check_run(xp, sp, setp, yp, sr, inch):
    x, side, sets, got = load(xp), load(sp), load(setp), load(yp)
    want = run_model(x, side, sets, sr, inch).astype(np.float32).astype(np.float64)
    g = np.stack([got[0::2], got[1::2]])[:, : want.shape[1]]
    return verdict("drive against the model", np.max(np.abs(g - want)), 1e-6)


def base_rate(x, drive, fold, sr):
    """The same chain with the oversampler taken out: the curve at the base rate, the 1/32768
    steps, the tone low-pass at 20 kHz (capped at 0.45 sr) and the ceiling."""
    gain = 10 ** (36 * drive / 20)
    w = shape(x, gain, 1 - 0.45 * drive, fold)
    h = rnd(w * 32768) / 32768
    A = math.exp(-2 * math.pi * min(0.45 * sr, 20000) / sr)
    return ceil08(lfilter([1 - A], [1, -A], h))


def spectrum_db(y):
    n = 1 << 16
    seg = y[-n:]
    w = kaiser(n, 20)
    s = np.abs(np.fft.rfft(seg * w))
    return 20 * np.log10(s + 1e-300)


def non_harmonic(db, sr, f0):
    n = 1 << 16
    f = np.arange(len(db)) * sr / n
    near = np.zeros(len(db), bool)
    for k in range(0, int(sr / 2 / f0) + 2):
        near |= np.abs(f - k * f0) < 14 * sr / n
    m = (~near) & (f < 0.3 * sr)
    return np.max(db[m])


def check_alias(yp, sr, f0, drive, fold):
    y = load(yp)
    t = np.arange(len(y)) / sr
    x = 0.5 * np.sin(2 * np.pi * f0 * t)
    os_db = spectrum_db(y)
    base_db = spectrum_db(base_rate(x, drive, fold, sr))
    fund = np.max(os_db[np.abs(np.arange(len(os_db)) * sr / (1 << 16) - f0) < 14 * sr / (1 << 16)])
    got, ref = non_harmonic(os_db, sr, f0), non_harmonic(base_db, sr, f0)
    print(f"{f0} Hz drive {drive} fold {fold}: worst non-harmonic {got - fund:.1f} dB under the fundamental, "
          f"base rate {ref - fund:.1f} dB")
    ok = verdict("under the base rate by 25 dB (dB short)", max(0.0, got - (ref - 25)), 0.0)
    # The fold's harmonics, brought back to the base rate, overshoot the ceiling's knee, which
    # then bends them at the base rate: the 70 dB bound holds for the tanh curve.
    if abs(drive - 0.45) < 1e-9 and fold == 0:
        ok &= verdict("70 dB under the fundamental (dB short)", max(0.0, got - (fund - 70)), 0.0)
    return ok


def main(a):
    if a[0] == "run":
        return check_run(a[1], a[2], a[3], a[4], float(a[5]), int(a[6]))
    if a[0] == "alias":
        return check_alias(a[1], float(a[2]), float(a[3]), float(a[4]), float(a[5]))
    print("unknown mode", a[0])
    return False


if __name__ == "__main__":
    finish(main(sys.argv[1:]))
