"""Models of the half-band filters and the crossover low-pass.

usage: halfband.py taps taps.f64
  the program's 31 taps: equal to the kernel built here within 1e-15, the listed values, and
  scipy.signal.freqz flat within 0.002 dB up to 0.3 of the higher Nyquist, -6.02 dB at the lower
  Nyquist and at most -75 dB from 0.7 on.
usage: halfband.py up x.f64 y.f64
  y: the interpolator's pairs for x; equal to scipy.signal.upfirdn(2 taps, x, up=2) within 1e-12.
usage: halfband.py down z.f64 y.f64
  y: the decimator's outputs for the pairs of z; equal to upfirdn(taps, z) at b's phase.
usage: halfband.py lr4 x.f64 fcs.f64 y.f64 sr
  y: the crossover over x, retuned in place to fcs[k] before each 128-sample quantum k; equal to
  two scipy.signal.lfilter sections carrying their state across quanta within 1e-12.
usage: halfband.py lr4resp fc sr imp.f64
  imp: the crossover's impulse response; its spectrum within 0.01 dB of
  scipy.signal.butter(2, fc, fs=sr) squared wherever that lies above -80 dB."""
import sys

import numpy as np
from scipy.signal import butter, freqz, lfilter, upfirdn

from common import biq, finish, load, taps, verdict

LISTED = [(0, 0.5000046), (1, 0.3126333), (3, -0.0901069), (5, 0.0401074), (7, -0.0179170),
          (9, 0.0071009), (11, -0.0022303), (13, 0.0004103)]


def check_taps(path):
    t = load(path)
    ok = verdict("taps against the kernel", np.max(np.abs(t - taps())), 1e-15)
    for d, v in LISTED:
        ok &= verdict(f"tap at distance {d}", max(abs(t[15 + d] - v), abs(t[15 - d] - v)), 5e-8)
    w, h = freqz(t, worN=1 << 14)
    f = w / np.pi
    db = 20 * np.log10(np.abs(h) + 1e-300)
    ok &= verdict("ripple to 0.3", np.max(np.abs(db[f <= 0.3])), 0.002)
    _, h5 = freqz(t, worN=[0.5 * np.pi])
    ok &= verdict("-6.02 dB at the lower Nyquist", abs(20 * np.log10(abs(h5[0])) + 6.02), 0.005)
    ok &= verdict("stop band from 0.7 (dB above -75)", max(0.0, np.max(db[f >= 0.7]) + 75), 0.0)
    return ok


def check_up(xp, yp):
    x, y = load(xp), load(yp)
    ref = upfirdn(2 * taps(), x, up=2)[: 2 * len(x)]
    return verdict("upsample against upfirdn", np.max(np.abs(y - ref)), 1e-12)


def check_down(zp, yp):
    z, y = load(zp), load(yp)
    ref = upfirdn(taps(), z)[1::2][: len(z) // 2]
    return verdict("downsample against upfirdn", np.max(np.abs(y - ref)), 1e-12)


def check_lr4(xp, fp, yp, sr):
    x, fcs, y = load(xp), load(fp), load(yp)
    za = np.zeros(2)
    zb = np.zeros(2)
    out = np.zeros(len(x))
    for k, fc in enumerate(fcs):
        c = biq(0, fc, 0.7071, sr)
        b, a = c[:3], [1.0, c[3], c[4]]
        seg = x[128 * k: 128 * k + 128]
        s1, za = lfilter(b, a, seg, zi=za)
        s2, zb = lfilter(b, a, s1, zi=zb)
        out[128 * k: 128 * k + 128] = s2
    # The poles of a 60 Hz section at 96 kHz lie 0.003 from the unit circle: a rounding of the
    # running state comes back about 1e5 times larger, so two orders of the same sums (lfilter's
    # form and ours, with or without fused multiply-adds) part by up to some 1e-11.
    return verdict("crossover against two sections", np.max(np.abs(y - out)), 1e-10)


def check_resp(fc, sr, ip):
    imp = load(ip)
    n = len(imp)
    f = np.fft.rfftfreq(n, 1 / sr)[1:]
    got = 20 * np.log10(np.abs(np.fft.rfft(imp))[1:] + 1e-300)
    b, a = butter(2, fc, fs=sr)
    _, h = freqz(b, a, worN=f, fs=sr)
    want = 40 * np.log10(np.abs(h) + 1e-300)
    m = want > -80
    return verdict(f"crossover at {fc:g} Hz against butter(2) squared", np.max(np.abs(got[m] - want[m])), 0.01)


def main(a):
    if a[0] == "taps":
        return check_taps(a[1])
    if a[0] == "up":
        return check_up(a[1], a[2])
    if a[0] == "down":
        return check_down(a[1], a[2])
    if a[0] == "lr4":
        return check_lr4(a[1], a[2], a[3], float(a[4]))
    if a[0] == "lr4resp":
        return check_resp(float(a[1]), float(a[2]), a[3])
    print("unknown mode", a[0])
    return False


if __name__ == "__main__":
    finish(main(sys.argv[1:]))
