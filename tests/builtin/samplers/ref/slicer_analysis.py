"""The slicing sampler's analysis in numpy: the onset function over 24 log bands, the onsets
with their minimum gap, the free and whole-bar tempo scores, the key from chroma and bass, and the
slicing of the pads with their drum roles. Compares the program's onsets frame for frame, its
tempo, key and mode, and its cut.
usage: slicer_analysis.py sound.f64 rate got.json"""
import json
import math
import sys

import numpy as np

MAJOR = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88]
MINOR = [6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17]


def frame(x, at, n):
    out = np.zeros(n)
    a, b = max(0, at), min(len(x), at + n)
    if b > a:
        out[a - at:b - at] = x[a:b]
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
    return np.fft.fft(out * w)


def analyse(x, r):
    L = len(x)
    F = max(1, L // 256)
    odf = np.zeros(F)
    prev = np.zeros(24)
    bass = np.zeros(12)
    chroma = np.zeros(12)
    wts = np.array([0.05 if b < 4 else 0.15 + b / 24 for b in range(24)])
    j = np.arange(1, 1024)
    h = j * r / 2048
    bands = np.minimum(23, np.floor(24 * np.log(np.maximum(h, 1e-9) / 40) / np.log(400))).astype(int)
    inb = h >= 40
    jj = np.arange(2, 1023)
    hj = jj * r / 2048
    pc = (np.round(12 * np.log2(hj / 440)).astype(int) + 9) % 12
    for i in range(F):
        X = frame(x, 256 * i - 2048, 2048)
        P = np.abs(X[1:1024]) ** 2
        m = np.zeros(1024)
        m[1:1024] = np.log(1 + 100 * np.sqrt(P))
        band = np.zeros(24)
        np.add.at(band, bands[inb], P[inb])
        v = np.log(1 + 1000 * band)
        o = float(np.sum(np.maximum(0, v - prev) * wts))
        prev = v
        if i > 0:
            odf[i] = o
        mm = m[jj]
        peak = (mm >= m[jj - 1]) & (mm >= m[jj + 1])
        e = mm ** 2
        sb = peak & (hj >= 50) & (hj < 220)
        np.add.at(bass, pc[sb], e[sb])
        sc = peak & (hj >= 90) & (hj <= 900)
        np.add.at(chroma, pc[sc], e[sc] * np.where(hj[sc] < 300, 1.5, 1.0))
    top = max(0.0, float(odf.max()))
    G = int(math.floor(0.06 * r / 256))
    onsets, frames = [], []
    last = -1000
    for k in range(1, F - 2):
        mean = odf[max(0, k - 10):min(k + 10, F)].sum() / 20
        if not (odf[k] > 1.2 * mean + 0.03 * top and odf[k] >= odf[k - 1] and odf[k] >= odf[k + 1]):
            continue
        t = max(0.0, (256 * k - 2048 + 1433.6) / r)
        if onsets and k - last < G:
            if odf[k] > onsets[-1][1]:
                onsets[-1] = (t, odf[k])
                frames[-1] = k
                last = k
        else:
            onsets.append((t, odf[k]))
            frames.append(k)
            last = k

    def score(B):
        a = (r / 256) * 60 / B
        ks = np.arange(F)
        ks = ks[ks + 2 * a < F]
        s = np.sum(odf[ks] * (odf[np.floor(ks + a).astype(int)] + 0.5 * odf[np.floor(ks + 2 * a).astype(int)]))
        return s * (1 - 0.15 * abs(math.log2(B / 110)))

    best, free = -1, 70
    for i in range(221):
        B = 70 + 0.5 * i
        s = score(B)
        if s > best:
            best, free = s, B
    d = L / r
    barB, barS = None, None
    for bars in (1, 2, 4, 8):
        if d <= 0:
            break
        B = 240 * bars / d
        if 70 <= B <= 180:
            s = score(B)
            if barS is None or s > barS:
                barB, barS = B, s
    bpm = barB if barB is not None and barS > 0.5 * best else free
    while bpm > 150:
        bpm /= 2
    mean = chroma.sum() / 12
    bt = 1e-12 + bass.sum()
    bs, key, minor = -1e300, 0, False
    for t in range(12):
        for mode, prof in ((False, MAJOR), (True, MINOR)):
            s = sum((chroma[(g + t) % 12] - mean) * (prof[g] - 3.7) for g in range(12)) + 12 * mean * bass[t] / bt
            if s > bs:
                bs, key, minor = s, t, mode
    return {"onsets": onsets, "frames": frames, "bpm": bpm, "key": key, "minor": minor, "dur": d}


def bands(x, n):
    X = frame(x, n, 1024)
    return np.abs(X[:512]) ** 2


def role(x, n, r):
    cur = bands(x, n)
    prv = bands(x, n - 1024) if n >= 1024 else np.zeros(512)
    lat = bands(x, n + int(math.floor(0.15 * r)))
    i = np.arange(1, 512)
    h = i * r / 1024
    rise = np.maximum(0, cur[1:] - 1.2 * prv[1:])
    low, mid, high = rise[h < 150].sum(), rise[(h >= 150) & (h < 3000)].sum(), rise[h >= 3000].sum()
    fm = (h > 300) & (h < 8000)
    c = cur[1:][fm]
    flat = math.exp(np.mean(np.log(1e-12 + c))) / (1e-12 + np.mean(c)) if len(c) else 0
    lo = h < 150
    lc, ll = cur[1:][lo].sum(), lat[1:][lo].sum()
    tot = low + mid + high + 1e-12
    if low / tot > 0.5 and ll / max(1e-12, lc) < 0.35:
        return "k"
    if flat > 0.05 and mid / tot > 0.33:
        return "s"
    if high / tot > 0.35 and low / tot < 0.2:
        return "h"
    return "t"


def main():
    x = np.fromfile(sys.argv[1], dtype="<f8").astype(np.float32).astype(np.float64)
    r = float(sys.argv[2])
    got = json.load(open(sys.argv[3]))
    a = analyse(x, r)
    ok = True
    go = got["onsets"]
    if len(go) != len(a["onsets"]):
        print("onsets: %d, the model %d" % (len(go), len(a["onsets"])))
        ok = False
    else:
        for (t, s), (mt, ms) in zip(go, a["onsets"]):
            # Frame for frame: a frame is 256 samples, a time differs by less than one.
            if abs(t - mt) * r > 0.5 or abs(s - ms) > 1e-6 * max(1, abs(ms)):
                print("onset %.6f %.6f, the model %.6f %.6f" % (t, s, mt, ms))
                ok = False
    if abs(got["bpm"] - a["bpm"]) > 1e-9 or got["key"] != a["key"] or got["minor"] != a["minor"]:
        print("tempo %g key %d minor %s, the model %g %d %s" % (got["bpm"], got["key"], got["minor"], a["bpm"], a["key"], a["minor"]))
        ok = False
    if "roles" in got:
        for n, want in got["roles"]:
            m = role(x, int(n), r)
            if m != want:
                print("role at %d: %s, the model %s" % (n, want, m))
                ok = False
    print("%d onsets, %.2f bpm, key %d %s" % (len(a["onsets"]), a["bpm"], a["key"], "minor" if a["minor"] else "major"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
