"""Reference model of the channel vocoder: band layout, band filters, carrier synth, envelopes,
hiss pass and mix, recomputed here from the settings and compared with the program's render.

usage: vocoder.py voice.f64 side.f64 events.f64 out.f64 pub.f64 settings.f64 tol

voice: interleaved stereo voice input; side: interleaved stereo sidechain (or empty);
events: rows of (t, note, velocity, on); out: the program's interleaved stereo output;
pub: the program's published cells after the last quantum (lv, em, ec for 40 bands, sib, car);
settings: sr, bands, formant, unvoiced, mix, Lo, Hi, Atk, Rel, Wave, sc.
"""
import math
import sys

import numpy as np
from scipy.signal import lfilter

from common import finish, load, verdict

QUANTUM = 128


def bandpass(sr, f, q):
    w = 2 * math.pi * min(f, 0.45 * sr) / sr
    g = math.sin(w) / (2 * q)
    a0 = 1 + g
    return np.array([g / a0, 0.0, -g / a0]), np.array([1.0, -2 * math.cos(w) / a0, (1 - g) / a0])


def highpass(sr, f):
    w = 2 * math.pi * min(f, 0.45 * sr) / sr
    g = math.sin(w) / 1.414
    a0 = 1 + g
    c = math.cos(w)
    return np.array([(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0]), np.array([1.0, -2 * c / a0, (1 - g) / a0])


def layout(sr, bands, formant, lo, hi):
    hi = max(2 * lo, hi)
    r = math.log2(hi / lo)
    n = math.floor(32 * bands + 0.5) + 8
    u, w = 2 ** (r / (2 * n)), 2 ** (-r / (2 * n))
    q = 0.8 / (u - w)
    shift = 2 ** (2 * formant - 1)
    fa = [lo * (hi / lo) ** ((i + 0.5) / n) for i in range(n)]
    fs = [shift * f for f in fa]
    return n, q, fa, fs


class Synth:
    def __init__(self, sr, wave):
        self.sr, self.wave = sr, wave
        self.rng = 22222
        self.v = [dict(root=0.0, f=0.0, vel=0.0, ph1=0.0, ph2=0.0, env=0.0, gate=False, on=False) for _ in range(16)]

    def voice_on(self, note, f, vel):
        k = next((i for i, v in enumerate(self.v) if not v["on"]), None)
        if k is None:
            free = [(v["env"], i) for i, v in enumerate(self.v) if not v["gate"]]
            if free:
                k = min(free)[1]
        if k is None:
            k = (self.rng >> 8) % 16
        v = self.v[k]
        v.update(root=note, f=f, vel=0.3 + 0.7 * vel, ph1=(self.rng % 997) / 997, ph2=(self.rng % 631) / 631)
        v["gate"] = v["on"] = True

    def event(self, on, note, vel):
        if not on:
            for v in self.v:
                if v["gate"] and abs(v["root"] - note) < 1e-6:
                    v["gate"] = False
        elif self.wave == 3:
            for iv in (0, 7, 12, 19):
                self.voice_on(note, 440 * 2 ** ((note + iv - 69) / 12), vel)
        else:
            self.voice_on(note, 440 * 2 ** ((note - 69) / 12), vel)


def blep(t, dt):
    if t < dt:
        t /= dt
        return 2 * t - t * t - 1
    if t > 1 - dt:
        t = (t - 1) / dt
        return t * t + 2 * t + 1
    return 0.0


def saw(t, dt):
    return 2 * t - 1 - blep(t, dt)


def k(T, sr):
    return 1 - math.exp(-1 / (T * sr))


def main():
    voice = load(sys.argv[1]).reshape(-1, 2)
    side = load(sys.argv[2])
    events = load(sys.argv[3]).reshape(-1, 4)
    out = load(sys.argv[4]).reshape(-1, 2)
    pub = load(sys.argv[5])
    sr, bands, formant, unv, mix, lo, hi, atk, rel, wave, sc = load(sys.argv[6])
    tol = float(sys.argv[7])
    wave, sc = int(wave), bool(sc)
    N = voice.shape[0]

    # The queue: time order, an equal time after those already there, at most 256.
    queue = []
    for t, note, vel, on in events:
        if len(queue) >= 256:
            continue
        queue.append((max(0.0, t), len(queue), note, vel, on > 0.5))
    queue.sort(key=lambda e: (e[0], e[1]))

    # The carrier, sample by sample.
    syn = Synth(sr, wave)
    d = 2 ** (7 / 1200)
    kA, kR = k(0.003, sr), k(0.08, sr)
    car = np.zeros(N)
    qi = 0
    for i in range(N):
        now = i / sr
        while qi < len(queue) and queue[qi][0] <= now:
            syn.event(queue[qi][4], queue[qi][2], queue[qi][3])
            qi += 1
        if sc:
            s2 = side.reshape(-1, 2)
            car[i] = (s2[i, 0] + s2[i, 1]) * 0.5
            continue
        c = 0.0
        for v in syn.v:
            if not v["on"]:
                continue
            if v["gate"]:
                v["env"] += kA * (v["vel"] - v["env"])
            else:
                v["env"] -= kR * v["env"]
                if v["env"] < 1e-4:
                    v["on"] = False
                    continue
            if wave == 1:
                dt = v["f"] / sr
                x = saw(v["ph1"], dt) - saw((v["ph1"] + 0.7) % 1.0, dt)
                v["ph1"] = (v["ph1"] + dt) % 1.0
            elif wave == 2:
                syn.rng = (syn.rng * 1664525 + 1013904223) & 0xFFFFFFFF
                s = syn.rng - (1 << 32) if syn.rng >= (1 << 31) else syn.rng
                x = s / 2 ** 31 * 1.6
            else:
                d1, d2 = v["f"] * d / sr, v["f"] / d / sr
                x = 0.5 * (saw(v["ph1"], d1) + saw(v["ph2"], d2))
                v["ph1"] = (v["ph1"] + d1) % 1.0
                v["ph2"] = (v["ph2"] + d2) % 1.0
            c += 0.3 * x * v["env"]
        car[i] = c

    # The voice and its bands.
    left, right = voice[:, 0], voice[:, 1]
    m = (left + right) * 0.5
    b, a = highpass(sr, 4500)
    h = lfilter(b, a, m)
    n, q, fa, fs = layout(sr, bands, formant, lo, hi)
    A = np.zeros((n, N))
    B = np.zeros((n, N))
    for j in range(n):
        bb, aa = bandpass(sr, fa[j], q)
        A[j] = lfilter(bb, aa, lfilter(bb, aa, m))
        bb, aa = bandpass(sr, fs[j], q)
        B[j] = lfilter(bb, aa, lfilter(bb, aa, car))

    kS, kCu, kCd, kMu, kMd = k(0.03, sr), k(0.001, sr), k(0.04, sr), k(atk / 1000, sr), k(rel / 1000, sr)
    em, ec, lv = np.zeros(n), np.zeros(n), np.zeros(n)
    eHF = eAll = 0.0
    even = (np.arange(n) % 2 == 0)
    wl = np.where(even, 1.0, 0.6)
    wr = np.where(even, 0.6, 1.0)
    ref = np.zeros((N, 2))
    absA, absB = np.abs(A), np.abs(B)
    for i in range(N):
        x = abs(h[i])
        eHF += (kA if x > eHF else kS) * (x - eHF)
        x = abs(m[i])
        eAll += (kA if x > eAll else kS) * (x - eAll)
        x = absA[:, i]
        em += np.where(x > em, kMu, kMd) * (x - em)
        x = absB[:, i]
        ec += np.where(x > ec, kCu, kCd) * (x - ec)
        y = B[:, i] * em / (0.003 + ec)
        lv += kS * (np.abs(y) - lv)
        s = min(1.0, max(0.0, (eHF / (1e-6 + eAll) - 0.3) / 0.3))
        hiss = s * unv * h[i]
        ref[i, 0] = left[i] * (1 - mix) + math.tanh(1.2 * (np.dot(y, wl) + 1.5 * hiss)) * mix
        ref[i, 1] = right[i] * (1 - mix) + math.tanh(1.2 * (np.dot(y, wr) + 1.5 * hiss)) * mix

    ok = verdict("output", float(np.max(np.abs(ref - out))), tol)
    sib = min(1.0, max(0.0, (eHF / (1e-6 + eAll) - 0.3) / 0.3))
    q0 = (N // QUANTUM - 1) * QUANTUM
    got = pub.reshape(-1)
    ok &= verdict("band levels", float(np.max(np.abs(got[0:n] - lv))), tol)
    ok &= verdict("voice envelopes", float(np.max(np.abs(got[40:40 + n] - em))), tol)
    ok &= verdict("carrier envelopes", float(np.max(np.abs(got[80:80 + n] - ec))), tol)
    ok &= verdict("sibilance", abs(got[120] - sib), tol)
    ok &= verdict("carrier peak", abs(got[121] - float(np.max(np.abs(car[q0:])))), tol)
    finish(ok)


if __name__ == "__main__":
    main()
