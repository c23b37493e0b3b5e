"""Reference model of the lumen's shape layer: the batch with its primitives, the twenty shape
kinds (random draws replayed from the program's log) and the additive rasteriser.

Usage: lumen_shapes.py cases.json out.json
A case: the image size, the look fields the shapes read, the analysis record, the wave, the
react value, a list of frames (kind, hue, time, dt, aspect) and the uniform draws the program
made, in order. The answer per case: every flush's vertices (x, y, r, g, b) and indices, and
the raster of all flushes over a black image (raw RGBA8 into the file the case names).
"""
import json
import math
import sys

import numpy as np

MAXV = 60000


def hsv(h, s, v):
    hp = math.fmod(math.fmod(h, 1.0) + 1.0, 1.0)
    out = []
    for n in (5, 3, 1):
        k = math.fmod(n + 6 * hp, 6.0)
        out.append(float(np.float32(v - v * s * max(0.0, min(k, 4 - k, 1.0)))))
    return out


class Batch:
    def __init__(self, iw, ih):
        self.vs, self.is_ = [], []
        self.iw, self.ih = float(iw), float(ih)
        self.flushes = []

    def room(self, n):
        if len(self.vs) + n > MAXV:
            self.flush()

    def put(self, x, y, c):
        self.vs.append((self.iw / 2 + x * self.ih, self.ih / 2 - y * self.ih, c[0], c[1], c[2]))

    def flush(self):
        if self.is_:
            self.flushes.append((list(self.vs), list(self.is_)))
        self.vs, self.is_ = [], []

    def seg(self, x1, y1, x2, y2, w, c):
        self.room(4)
        L = math.hypot(x2 - x1, y2 - y1)
        if L == 0:
            L = 1
        h, g = (y1 - y2) * w / L, (x2 - x1) * w / L
        b = len(self.vs)
        self.put(x1 + h, y1 + g, c)
        self.put(x1 - h, y1 - g, c)
        self.put(x2 + h, y2 + g, c)
        self.put(x2 - h, y2 - g, c)
        self.is_ += [b, b + 1, b + 2, b + 2, b + 1, b + 3]

    def blob(self, x, y, r, c):
        self.room(4)
        b = len(self.vs)
        self.put(x - r, y, c)
        self.put(x, y - r, c)
        self.put(x + r, y, c)
        self.put(x, y + r, c)
        self.is_ += [b, b + 1, b + 2, b, b + 2, b + 3]

    def disc(self, n, x, y, r, c):
        self.room(n + 1)
        b = len(self.vs)
        self.put(x, y, c)
        for i in range(n):
            a = 2 * math.pi * i / n
            self.put(x + 1.2 * r * math.cos(a), y + r * math.sin(a), c)
        for i in range(n):
            self.is_ += [b, b + 1 + i, b + 1 + (i + 1) % n]

    def strip(self, pts, thick, c):
        w = thick * 0.5 / 226
        n = len(pts)
        for i in range(n - 1):
            self.seg(pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], w, c)

    def loop(self, pts, thick, c):
        self.strip(pts + pts[:1], thick, c)


class Shapes:
    def __init__(self):
        self.ix = self.iy = 0.0
        self.sparks, self.balls, self.drops = [], [], []

    def draw(self, b, kind, hue, time, dt, d, L, A, react, U):
        sat = L["sat"]
        c1, c2 = hsv(hue, sat, 0.7), hsv(hue + 0.5, sat, 0.7)
        amp = 0.08 + 0.5 * A["lvl"]
        T = L["thick"]
        J = 0.2 * time
        W, B = A["wave"], A["bands"]
        pi = math.pi
        if kind == 0:
            b.strip([(d * (i / 255 - 0.5) * 0.96, 1.4 * amp * W[8 * i]) for i in range(256)], T, c1)
        elif kind == 1:
            pts = []
            for i in range(200):
                a = 2 * pi * i / 200 + 0.3 * time
                r = 0.16 + 0.08 * A["bass"] + 0.6 * amp * W[8 * i]
                pts.append((1.3 * r * math.cos(a), r * math.sin(a)))
            b.loop(pts, T, c1)
        elif kind == 2:
            ca, sa = math.cos(0.4 * time), math.sin(0.4 * time)
            pts = []
            for i in range(600):
                X, Y = 2.2 * amp * W[i], 2.2 * amp * W[i + 61]
                pts.append((1.4 * (X * ca - Y * sa), Y * ca + X * sa))
            b.strip(pts, T, c1)
        elif kind == 3:
            for i in range(24):
                band = B[(3 * i) % 32]
                s = -0.4 if i % 2 == 0 else 0.6
                a = 2 * pi * i / 24 + s * time
                r = 0.08 + 0.3 * band
                b.blob(1.8 * r * math.cos(a), r * math.sin(a), (2 + 6 * A["bass"]) / 226, c2 if i % 2 == 0 else c1)
        elif kind == 4:
            for i in range(64):
                band = B[i % 32]
                a = 2 * pi * i / 64 + J
                r = 0.03 + 0.4 * band
                b.seg(0.03 * math.cos(a), 0.03 * math.sin(a), 1.5 * r * math.cos(a), r * math.sin(a), 0.75 / 226,
                      hsv(hue + i / 64, sat, 0.4 + 0.5 * band))
        elif kind == 5:
            for s in (-1, 1):
                pts = [(s * (0.22 * d + amp * W[16 * i]), i / 127 - 0.5) for i in range(128)]
                b.strip(pts, T, c1 if s < 0 else c2)
        elif kind == 6:
            maps = []
            for m in range(3):
                Lm = 2.1 * m + time * (0.11 + 0.04 * m)
                maps.append((Lm, hsv(hue + (0, 0.33, 0.66)[m], sat, 0.12)))
            x, y = self.ix, self.iy
            for step in range(4000):
                m = U.below(3)
                Lm, col = maps[m]
                nx = 0.55 * math.cos(Lm) * x - 0.55 * math.sin(Lm + A["bass"]) * y + 0.45 * math.sin(0.7 * Lm) + 0.3 * (m - 1)
                ny = 0.55 * math.sin(Lm) * x + 0.55 * math.cos(Lm - A["mid"]) * y + 0.3 * math.cos(0.9 * Lm)
                if m == 2:
                    nx, ny = math.sin(1.6 * nx), math.sin(1.6 * ny)
                x, y = nx, ny
                if step >= 21:
                    b.blob(0.55 * x, 0.4 * y, 0.8 / 226, col)
            self.ix, self.iy = x, y
        elif kind == 7:
            E = 0.2 + 0.1 * A["bass"]
            k = L["k"]
            R1, q, D = E * (1 - k), (1 - k) / k, (1.1 + A["mid"]) * k * E
            pts = []
            for i in range(500):
                M = 0.1 * time + 14 * pi * i / 500
                X = R1 * math.cos(M) + D * math.cos(q * M)
                Y = R1 * math.sin(M) - D * math.sin(q * M)
                pts.append((1.3 * (X * math.cos(J) - Y * math.sin(J)), Y * math.cos(J) + X * math.sin(J)))
            b.strip(pts, T, c1)
        elif kind == 8:
            P = max(L["n"], 3)
            for g in range(3):
                R = (1 + 0.55 * g) * (0.08 + 0.2 * A["bass"])
                ph = g + 0.5 * time if g == 1 else g - 0.35 * time
                pts = []
                for j in range(2 * P):
                    a = 2 * pi * j / (2 * P) + ph
                    rad = R if j % 2 == 0 else R * (0.5 + 0.5 * A["treb"])
                    pts.append((1.3 * rad * math.cos(a), rad * math.sin(a)))
                b.loop(pts, T, c2 if g == 1 else c1)
        elif kind == 9:
            if U.u() < 0.04 + 0.5 * A["beat"] * react:
                c = hsv(hue, 0.3, 0.9)
                x = -0.48 * d
                y = -0.3 + 0.6 * U.u()
                pts = []
                while x < 0.48 * d:
                    x += 0.02 + 0.04 * U.u()
                    y = min(max(y - 0.05 + 0.1 * U.u(), -0.48), 0.48)
                    pts.append((x, y))
                b.strip(pts, 2, c)
        elif kind == 10:
            n = int(10 * react * A["lvl"] + 15 * A["beat"])
            for _ in range(n):
                p = {"x": -0.02 + 0.04 * U.u(), "y": -0.5}
                p["vx"] = U.u() - 0.5
                p["vy"] = (0.5 + 0.6 * U.u()) * (A["bass"] + 0.6)
                p["l"] = 1.0
                p["h"] = hue - 0.1 + 0.2 * U.u()
                self.sparks.append(p)
            self.sparks = self.sparks[-1500:]
            keep = []
            for p in self.sparks:
                p["l"] -= 0.5 * dt
                if p["l"] > 0:
                    p["vy"] -= 1.2 * dt
                    p["x"] += p["vx"] * dt
                    p["y"] += p["vy"] * dt
                    b.blob(p["x"], p["y"], 1.5 / 226, hsv(p["h"], sat, 0.6 * p["l"]))
                    keep.append(p)
            self.sparks = keep
        elif kind == 11:
            w = 0.9 * d / 16
            for c in range(16):
                x = (c + 0.5) * w - 0.45 * d
                band = B[2 * c]
                col = hsv(hue + 0.3 * c / 16, sat, 0.5)
                for r in range(4):
                    if band >= 0.25 * r:
                        y = (r + 0.5) * 0.225 - 0.45
                        s = (0.4 + 0.5 * band) * 0.5 * min(w, 0.225)
                        b.strip([(x - s, y - s), (x + s, y - s), (x + s, y + s), (x - s, y + s), (x - s, y - s)], 1, col)
        elif kind == 12:
            b.disc(32, 0, 0, 0.04 + 0.14 * A["bass"], hsv(hue, sat, 0.25))
        elif kind == 13:
            pts = []
            for f in range(32):
                r = 0.12 + 0.28 * B[f]
                a = 2 * pi * f / 32 + 0.15 * time
                pts.append((1.5 * r * math.cos(a), r * math.sin(a)))
            m = max(L["n"], 2)
            for l in range(32):
                j = (m * l) % 32
                b.seg(pts[l][0], pts[l][1], pts[j][0], pts[j][1], 0.6 / 226, hsv(hue + 0.5 * l / 32, sat, 0.5))
        elif kind == 14:
            n = L["n"]
            q = int(math.fmod(n, 4)) + 1
            pts = []
            for m in range(400):
                M = 2 * pi * m / 399
                pts.append((0.48 * math.sin(time + q * M + 3 * A["mid"]), 0.3 * (A["bass"] + 0.6) * math.sin((1 + q) * M)))
            b.strip(pts, T, c1)
        elif kind == 15:
            if not self.balls:
                for _ in range(6):
                    p = {"x": 2 * U.u() - 1}
                    p["y"] = -0.3 + 0.6 * U.u()
                    p["vx"] = -0.4 + 0.8 * U.u()
                    p["vy"] = -0.3 + 0.6 * U.u()
                    self.balls.append(p)
            for i, p in enumerate(self.balls):
                if A["beat"] > 0.95:
                    p["vy"] += react * (0.3 + 0.5 * U.u())
                p["vy"] -= 0.9 * dt
                p["x"] += p["vx"] * dt
                p["y"] += p["vy"] * dt
                if p["y"] < -0.45:
                    p["y"], p["vy"] = -0.45, 0.9 * abs(p["vy"])
                if p["y"] > 0.45:
                    p["y"], p["vy"] = 0.45, -abs(p["vy"])
                if abs(p["x"]) > 0.48 * d:
                    p["x"] = math.copysign(0.48 * d, p["x"])
                    p["vx"] = -p["vx"]
                b.disc(16, p["x"], p["y"], 0.02 + 0.03 * A["bass"], hsv(hue + i / 6, sat, 0.3))
        elif kind == 16:
            n = int(2 * U.u() + 1 + 8 * A["lvl"])
            for _ in range(n):
                p = {"x": -0.5 * d + d * U.u(), "y": 0.5}
                p["vy"] = (0.5 + 2 * A["lvl"]) * (0.5 + 0.5 * U.u())
                self.drops.append(p)
            self.drops = self.drops[-600:]
            keep = []
            for p in self.drops:
                p["y"] -= p["vy"] * dt
                if p["y"] > -0.5:
                    b.seg(p["x"], p["y"], p["x"], p["y"] + 0.03 * p["vy"], 0.6 / 226, hsv(hue + 0.1 * p["x"], sat, 0.45))
                    keep.append(p)
            self.drops = keep
        elif kind == 17:
            b.disc(20, 0, 0, 0.03 + 0.04 * A["bass"], hsv(hue, sat, 0.3))
            for k in range(4):
                band = B[6 * k + 4]
                R = 0.09 + 0.085 * k
                hk = hue + 0.2 * k
                pts = [(1.9 * R * math.cos(2 * pi * j / 48), R * math.sin(2 * pi * j / 48)) for j in range(48)]
                b.loop(pts, 1, hsv(hk, sat, 0.12))
                a = time * (0.9 - 0.18 * k) + 1.7 * k
                b.disc(12, 1.9 * R * math.cos(a), R * math.sin(a), 0.008 + 0.025 * band, hsv(hk, sat, 0.6))
        elif kind == 18:
            A_ = 0.15 + 0.2 * A["bass"]
            pts = []
            for j in range(600):
                t = 4 * pi * j / 599
                r = A_ * math.cos(L["n"] * t / 2)
                X, Y = r * math.cos(t), r * math.sin(t)
                pts.append((1.4 * (X * math.cos(J) - Y * math.sin(J)), Y * math.cos(J) + X * math.sin(J)))
            b.strip(pts, T, c1)
        elif kind == 19:
            for i in range(64):
                band = B[i] if i < 32 else B[63 - i]
                a = 2 * pi * i / 64 - pi / 2 + 0.1 * time
                r = 0.18 + 0.22 * band
                b.seg(1.5 * 0.16 * math.cos(a), 0.16 * math.sin(a), 1.5 * r * math.cos(a), r * math.sin(a), 2 / 226,
                      hsv(hue + 0.3 * band, sat, 0.35 + 0.4 * band))
        b.flush()


class Replay:
    def __init__(self, draws):
        self.d, self.i = draws, 0

    def u(self):
        v = self.d[self.i]
        self.i += 1
        return v

    def below(self, m):
        return min(m - 1, int(self.u() * m))


def to8(v):
    if not v > 0:
        return 0
    if not v < 1:
        return 255
    return int(np.float32(v) * np.float32(255) + np.float32(0.5))


def raster(img, vs, idx):
    h, w, _ = img.shape
    ys, xs = np.mgrid[0:h, 0:w]
    cx, cy = xs + 0.5, ys + 0.5
    for t in range(0, len(idx) - 2, 3):
        a, b, c = (vs[idx[t + k]] for k in range(3))
        ax, ay = float(np.float32(a[0])), float(np.float32(a[1]))
        bx, by = float(np.float32(b[0])), float(np.float32(b[1]))
        qx, qy = float(np.float32(c[0])), float(np.float32(c[1]))
        area = (bx - ax) * (qy - ay) - (by - ay) * (qx - ax)
        if area == 0:
            continue
        if area < 0:
            bx, by, qx, qy = qx, qy, bx, by
        x0 = max(0, int(math.ceil(min(ax, bx, qx) - 0.5)))
        x1 = min(w - 1, int(math.floor(max(ax, bx, qx) - 0.5)))
        y0 = max(0, int(math.ceil(min(ay, by, qy) - 0.5)))
        y1 = min(h - 1, int(math.floor(max(ay, by, qy) - 0.5)))
        if x0 > x1 or y0 > y1:
            continue
        px, py = cx[y0:y1 + 1, x0:x1 + 1], cy[y0:y1 + 1, x0:x1 + 1]
        inside = np.ones(px.shape, bool)
        for (ex, ey, fx, fy) in ((ax, ay, bx, by), (bx, by, qx, qy), (qx, qy, ax, ay)):
            dx, dy = fx - ex, fy - ey
            v = dx * (py - ey) - dy * (px - ex)
            top_left = (dy == 0 and dx > 0) or dy < 0
            inside &= (v > 0) | ((v == 0) & top_left)
        col = np.array([to8(a[2]), to8(a[3]), to8(a[4])], np.int32)
        region = img[y0:y1 + 1, x0:x1 + 1, :3].astype(np.int32)
        region[inside] = np.minimum(255, region[inside] + col)
        img[y0:y1 + 1, x0:x1 + 1, :3] = region.astype(np.uint8)


def main():
    cases = json.load(open(sys.argv[1]))
    answers = []
    for c in cases:
        b = Batch(c["w"], c["h"])
        S = Shapes()
        U = Replay(c["draws"])
        for fr in c["frames"]:
            S.draw(b, fr["kind"], fr["hue"], fr["time"], fr["dt"], fr["aspect"], c["look"], c["audio"], c["react"], U)
        img = np.zeros((c["h"], c["w"], 4), np.uint8)
        img[:, :, 3] = 255
        for vs, idx in b.flushes:
            raster(img, vs, idx)
        img.tofile(c["out"])
        answers.append({"flushes": [{"vs": vs, "is": idx} for vs, idx in b.flushes], "used": U.i})
    json.dump(answers, open(sys.argv[2], "w"))


if __name__ == "__main__":
    main()
