"""The equaliser: every shape's rendered impulse response and cached curve against freqz of the
Web Audio biquad coefficients, and the hard cut against an eighth-order Butterworth."""
from common import DUMP, render_all, check, done
import json
import math
import subprocess

import numpy as np
from scipy import signal


BW = (0.5098, 0.6013, 0.8999, 2.5629)


def coef(typ, f, q, g, sr):
    """The Web Audio biquad (cookbook forms, Q in dB for the two passes, shelf slope 1)."""
    w0 = 2 * math.pi * f / sr
    c, sn = math.cos(w0), math.sin(w0)
    A = 10 ** (g / 40)
    if typ in ("lowpass", "highpass"):
        al = sn / (2 * 10 ** (q / 20))
        if typ == "lowpass":
            b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
        else:
            b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
        a = [1 + al, -2 * c, 1 - al]
    elif typ == "peaking":
        al = sn / (2 * q)
        b = [1 + al * A, -2 * c, 1 - al * A]
        a = [1 + al / A, -2 * c, 1 - al / A]
    elif typ == "notch":
        al = sn / (2 * q)
        b = [1, -2 * c, 1]
        a = [1 + al, -2 * c, 1 - al]
    elif typ == "lowshelf":
        al = sn / 2 * math.sqrt(2)
        s = 2 * math.sqrt(A) * al
        b = [A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s)]
        a = [(A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s]
    elif typ == "highshelf":
        al = sn / 2 * math.sqrt(2)
        s = 2 * math.sqrt(A) * al
        b = [A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s)]
        a = [(A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s]
    return np.array(b) / a[0], np.array(a) / a[0]


def stages(shape, f, g, q):
    if shape == "bell":
        return [("peaking", q, g)]
    if shape == "notch":
        return [("notch", q, 0)]
    if shape in ("ramp up", "ramp down"):
        return [("highpass" if shape == "ramp up" else "lowpass", 20 * math.log10(q), 0)]
    if shape in ("hard cut up", "hard cut down"):
        t = "highpass" if shape == "hard cut up" else "lowpass"
        return [(t, 20 * math.log10(BW[i] * (math.sqrt(2) * q if i == 3 else 1)), 0) for i in range(4)]
    if shape == "bezier up":
        return [("highshelf", 0, g)]
    return [("lowshelf", 0, g)]


def model_db(shape, f, g, q, sr, freqs):
    h = np.ones(len(freqs), complex)
    for typ, sq, sg in stages(shape, f, g, q):
        b, a = coef(typ, f, sq, sg, sr)
        h *= signal.freqz(b, a, worN=freqs, fs=sr)[1]
    return 20 * np.log10(np.abs(h) + 1e-300)


def curve(nodes, freqs, sr):
    s = {"sr": sr, "nodes": nodes, "freqs": list(map(float, freqs))}
    r = subprocess.run([DUMP, "xq1curve", json.dumps(s)], input=b"", capture_output=True)
    return np.frombuffer(r.stdout, np.float64)


def curves(jobs, sr):
    """The curve of each (nodes, freqs) of jobs, a few jobs a run of the renderer (the settings go
    on its command line, which has a length limit)."""
    if len(jobs) > 8:
        return curves(jobs[:8], sr) + curves(jobs[8:], sr)
    ss = [{"sr": sr, "nodes": nodes, "freqs": list(map(float, freqs)), "frames": 0} for nodes, freqs in jobs]
    r = subprocess.run([DUMP, "xq1curve", json.dumps(ss)], input=b"", capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("renderer failed: " + r.stderr.decode()[:500])
    out = np.frombuffer(r.stdout, np.float64)
    if out.size != sum(len(f) for _, f in jobs):
        raise RuntimeError("renderer wrote %d values for %d frequencies" % (out.size, sum(len(f) for _, f in jobs)))
    res, at = [], 0
    for _, f in jobs:
        res.append(out[at:at + len(f)])
        at += len(f)
    return res


SHAPES = ("bell", "notch", "ramp up", "ramp down", "hard cut up", "hard cut down", "bezier up", "bezier down")
N = 1 << 15
for sr in (44100.0, 48000.0, 96000.0):
    freqs = np.geomspace(20, min(20000, 0.49 * sr), 320)
    # The engine's biquads stop ringing 64 quanta after their input goes silent; a tiny tone at
    # half the rate keeps the input from counting as silent so the whole response is heard.
    imp = np.where(np.arange(N) % 2 == 0, 1e-10, -1e-10)
    imp[0] = 1
    # One run of the renderer takes the impulse responses of every node of this rate, each on a
    # chain of its own; the curves go a few nodes a run.
    nodes = []
    for shape in SHAPES:
        for f, g, q in ((60.0, 9.0, 0.7071), (1000.0, -12.0, 2.0), (8000.0, 18.0, 0.5)):
            if shape == "notch" and q < 1:
                q = 4.0
            nodes.append((shape, f, g, q, {"f": f, "g": g, "q": q, "shape": shape}))
    ys = render_all("xq1", [({"sr": sr, "nodes": [node]}, imp) for _, _, _, _, node in nodes], mainCh=1)
    caches = curves([([node], freqs) for _, _, _, _, node in nodes], sr)
    for (shape, f, g, q, node), y, cache in zip(nodes, ys, caches):
        want = model_db(shape, f, g, q, sr, freqs)
        y = y[:, 0]
        got = 20 * np.log10(np.abs(np.fft.rfft(y, n=N)) + 1e-300)
        bins = np.fft.rfftfreq(N, 1 / sr)
        got_at = np.interp(freqs, bins, got)
        want_b = model_db(shape, f, g, q, sr, bins)
        m = want_b > -60
        err_ir = np.max(np.abs(got - want_b)[m]) if m.any() else 0
        m2 = want > -60
        err_c = np.max(np.abs(cache - want)[m2]) if m2.any() else 0
        check(err_ir < 0.05, "%s f %g g %g q %g at %g: impulse response off by %.4f dB" % (shape, f, g, q, sr, err_ir))
        check(err_c < 0.05, "%s f %g g %g q %g at %g: curve off by %.4f dB" % (shape, f, g, q, sr, err_c))

# The hard cut at q 0.7071 is an eighth-order Butterworth: -3.01 dB at its frequency.
for sr in (44100.0, 48000.0):
    for shape, btype in (("hard cut up", "highpass"), ("hard cut down", "lowpass")):
        f = 1000.0
        freqs = np.geomspace(20, 20000, 400)
        ours = model_db(shape, f, 0, 0.7071, sr, freqs)
        b, a = signal.butter(8, f, btype=btype, fs=sr)
        bw = 20 * np.log10(np.abs(signal.freqz(b, a, worN=freqs, fs=sr)[1]) + 1e-300)
        m = bw > -60
        check(np.max(np.abs(ours - bw)[m]) < 0.05, "%s against butter(8) at %g" % (shape, sr))
        at = curve([{"f": f, "g": 0.0, "q": 0.7071, "shape": shape}], [f], sr)[0]
        check(abs(at + 3.01) < 0.01, "%s: %.3f dB at its frequency" % (shape, at))

done()
