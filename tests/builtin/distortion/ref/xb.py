"""Model of the crush's core and processor.

usage: xb.py run x.f64 sets.f64 y.f64 snap.f64 sr inch
  x: interleaved stereo input; inch: 1 or 2 input channels; sets: for each 128-frame quantum
  Rate, Bits, Filt, Jit, Dith, on; y: the processor's interleaved stereo output; snap: the
  core's snapshot after the run: x, a, h, y (1024 each), pv, then the capture times and values
  (tk, tv) interleaved. Output within 1e-6, the snapshot within 1e-9.
usage: xb.py lp fc sr imp.f64
  imp: the impulse response of the two sections at fc; within 0.001 dB of
  scipy.signal.butter(4, fc, fs=sr) where that lies above -100 dB, and -3.01 dB at fc.
usage: xb.py alias a.f64 rate sr db
  a: the 1024 filtered samples of a view snapshot; db: the alias figure the view showed for it,
  within 0.1 dB of the model's."""
import math
import sys

import numpy as np
from scipy.signal import butter, freqz, lfilter

from common import finish, load, verdict

Q = 128
M = 2147483647


def lp(f, Q_):
    w = 2 * math.pi * f
    g = math.sin(w) / (2 * Q_)
    k = 1 + g
    b0 = (1 - math.cos(w)) / 2 / k
    return [b0, (1 - math.cos(w)) / k, b0], [1.0, -2 * math.cos(w) / k, (1 - g) / k]


def derive(p, sr):
    rate = 500 * 96 ** p[0]
    per = max(1.0, sr / rate)
    q = 2 ** (15 * p[1])
    fc = min(0.45 * sr, 0.5 * rate * 2 ** (3 - 3.25 * p[2]))
    return rate, per, q, fc, lp(fc / sr, 0.5412), lp(fc / sr, 1.3066), 0.4 * p[3] ** 2


def rnd(x):
    return math.copysign(math.floor(abs(x) + 0.5), x)


class Filt:
    """Two sections carrying their state across quanta whose coefficients change."""

    def __init__(self):
        self.z1 = np.zeros(2)
        self.z2 = np.zeros(2)

    def run(self, c1, c2, x):
        y1, self.z1 = lfilter(c1[0], c1[1], x, zi=self.z1)
        y2, self.z2 = lfilter(c2[0], c2[1], y1, zi=self.z2)
        return y2


def run_model(x, sets, sr, inch):
    nq = (len(x) // 2) // Q
    L = x[0::2][: nq * Q]
    R = x[1::2][: nq * Q] if inch == 2 else L
    S = sets.reshape(nq, 6)
    seed = 22222
    ph, nxt = 0.0, 1.0
    h0 = h1 = pa0 = pa1 = px = 0.0
    fa = [Filt(), Filt()]
    fo = [Filt(), Filt()]
    n = 0
    rx, ra, rh, ry = [], [], [], []
    caps = []
    y = np.zeros((2, nq * Q))
    for k in range(nq):
        rate, per, q, fc, c1, c2, jit = derive(S[k, :5], sr)
        dith = S[k, 4] > 0
        seg = slice(k * Q, (k + 1) * Q)
        dL = fa[0].run(c1, c2, L[seg])
        dR = fa[1].run(c1, c2, R[seg])
        H0 = np.zeros(Q)
        H1 = np.zeros(Q)
        for i in range(Q):
            ph += 1
            if ph >= nxt:
                u = min(0.999, ph - nxt)
                gL = dL[i] - u * (dL[i] - pa0)
                gR = dR[i] - u * (dR[i] - pa1)
                if dith:
                    r = []
                    for _ in range(4):
                        seed = seed * 16807 % M
                        r.append(seed / M)
                    gL += (r[0] - r[1]) / q
                    gR += (r[2] - r[3]) / q
                h0 = min(1.0, max(-1.0, rnd(gL * q) / q))
                h1 = min(1.0, max(-1.0, rnd(gR * q) / q))
                ph = u
                s = []
                for _ in range(3):
                    seed = seed * 16807 % M
                    s.append(seed / M)
                nxt = max(1.0, (1 + 1.6 * jit * (s[0] + s[1] + s[2] - 1.5)) * per)
                caps.append((n - u, np.float32(h0)))
            H0[i], H1[i] = h0, h1
            rx.append(px)
            ra.append(pa0)
            rh.append(h0)
            px, pa0, pa1 = L[k * Q + i], dL[i], dR[i]
            n += 1
        oL = fo[0].run(c1, c2, H0)
        oR = fo[1].run(c1, c2, H1)
        ry.extend(oL)
        on = S[k, 5] > 0.5
        y[0, seg] = oL if on else L[seg]
        y[1, seg] = oR if on else R[seg]
    f32 = lambda v: np.asarray(v[-1024:], np.float32).astype(np.float64)
    snap = [f32(rx), f32(ra), f32(rh), f32(ry)]
    base = n - 1025
    # slots never written count as captures of 0 long before the window, ahead of the real ones
    pv = snap[2][0]
    if len(caps) < 2048:
        pv = 0.0
    tk, tv = [], []
    for t, v in caps[-2048:]:
        b = t - base
        if b < 0:
            pv = float(v)
        elif b < 1024:
            tk.append(b)
            tv.append(float(v))
    return y, snap, pv, tk, tv


def check_run(xp, sp, yp, np_, sr, inch):
    x, sets, got, snap = load(xp), load(sp), load(yp), load(np_)
    y, want, pv, tk, tv = run_model(x, sets, sr, inch)
    y = y.astype(np.float32).astype(np.float64)
    g = np.stack([got[0::2], got[1::2]])[:, : y.shape[1]]
    ok = verdict("crush against the model", np.max(np.abs(g - y)), 1e-6)
    rings = snap[:4096].reshape(4, 1024)
    ok &= verdict("the snapshot's rings", max(np.max(np.abs(rings[i] - want[i])) for i in range(4)), 1e-9)
    ok &= verdict("the value before the window", abs(snap[4096] - pv), 1e-9)
    ticks = snap[4097:].reshape(-1, 2)
    if len(ticks) != len(tk):
        print(f"{len(ticks)} captures in the window, the model has {len(tk)}")
        return False
    if len(tk):
        ok &= verdict("capture times", np.max(np.abs(ticks[:, 0] - tk)), 1e-9)
        ok &= verdict("captured values", np.max(np.abs(ticks[:, 1] - tv)), 1e-9)
    return ok


def check_lp(fc, sr, ip):
    imp = load(ip)
    n = len(imp)
    f = np.fft.rfftfreq(n, 1 / sr)[1:]
    got = 20 * np.log10(np.abs(np.fft.rfft(imp))[1:] + 1e-300)
    b, a = butter(4, fc, fs=sr)
    _, h = freqz(b, a, worN=f, fs=sr)
    want = 20 * np.log10(np.abs(h) + 1e-300)
    m = want > -100
    ok = verdict(f"sections at {fc:g} Hz against butter(4)", np.max(np.abs(got[m] - want[m])), 0.001)
    c1 = lp(fc / sr, 0.5412)
    c2 = lp(fc / sr, 1.3066)
    _, h1 = freqz(c1[0], c1[1], worN=[fc], fs=sr)
    _, h2 = freqz(c2[0], c2[1], worN=[fc], fs=sr)
    ok &= verdict("-3.01 dB at the corner", abs(20 * np.log10(abs(h1[0] * h2[0])) + 3.01), 0.005)
    return ok


def check_alias(ap, rate, sr, got):
    """The view's alias figure: the filtered input's power above the clock's Nyquist over the
    power under it, from a Hann-windowed 1024-point spectrum."""
    a = load(ap)
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(1024) / 1024)
    p = np.abs(np.fft.fft(a * w)[:512]) ** 2 / 65536
    f = np.arange(512) * sr / 1024
    k = np.arange(1, 512)
    inband = 1e-12 + np.sum(p[k][f[k] <= rate / 2])
    alias = 1e-12 + np.sum(p[k][f[k] > rate / 2])
    want = 10 * np.log10(alias) - 10 * np.log10(inband)
    print(f"alias {want:.2f} dB, the view {got:.2f} dB")
    return verdict("the view's alias figure (dB)", abs(want - got), 0.1)


def main(a):
    if a[0] == "run":
        return check_run(a[1], a[2], a[3], a[4], float(a[5]), int(a[6]))
    if a[0] == "lp":
        return check_lp(float(a[1]), float(a[2]), a[3])
    if a[0] == "alias":
        return check_alias(a[1], float(a[2]), float(a[3]), float(a[4]))
    print("unknown mode", a[0])
    return False


if __name__ == "__main__":
    finish(main(sys.argv[1:]))

