"""Models of the xl-3 lands, written apart from the C++.

usage:
  lands_model.py raster <hills.f64> <grid.f64>          hills as rows of x, y, h, w, c, a
  lands_model.py blur <grid.f64> <levels.f64>           five levels of a grid
  lands_model.py sound <samples.f64> <rate> <grid.f64>  a land from a sound (an empty grid: none)
  lands_model.py image <picture file> <grid.f64>        a land from a PNG or JPEG (PIL decodes it)
  lands_model.py freeze <wav> <a.f64> <b.f64> <shape> <morph>
                                                        the orbit wavetable file of two land grids
                                                        on the ellipse path (Python's wave reads it)
  lands_model.py level <a.f64> <b.f64> <size> <shape> <morph> <moons> <path> <ratio> <got.f64>
                                                        the level estimate (spread, peak, trim)
"""
import math
import sys

import numpy as np

from common import finish, load, verdict


def zraw(hills, x, y):
    s = np.zeros_like(x)
    for hx, hy, h, w, c, a in hills:
        if w < 1e-6:
            continue
        dx, dy = x - hx, y - hy
        rip = 1.0 if c == 0 else np.cos(2 * np.pi * c * (dx * np.cos(a) + dy * np.sin(a)))
        s = s + h * np.exp(-(dx * dx + dy * dy) / (2 * w * w)) * rip
    return s


def raster(hills):
    c = np.arange(64) * 2 / 63 - 1
    x, y = np.meshgrid(c, c)
    z = zraw(hills, x, y)
    m = max(1e-6, float(np.max(np.abs(z))))
    return (z.astype(np.float32) * np.float32(1 / max(1.0, m))).astype(np.float32)


def blur(g):
    out = [g.astype(np.float32)]
    for s in (1, 2, 4, 8):
        n = math.ceil(3 * s)
        j = np.arange(-n, n + 1)
        k = np.exp(-(j * j).astype(np.float32) / np.float32(2 * s * s)).astype(np.float32)
        k = (k / np.float32(np.sum(k, dtype=np.float32))).astype(np.float32)
        src = out[0]
        idx = np.clip(np.arange(64)[:, None] + j[None, :], 0, 63)
        tmp = np.zeros((64, 64), dtype=np.float32)
        for t in range(2 * n + 1):
            tmp = (tmp + k[t] * src[:, idx[:, t]]).astype(np.float32)
        res = np.zeros((64, 64), dtype=np.float32)
        for t in range(2 * n + 1):
            res = (res + k[t] * tmp[idx[:, t], :]).astype(np.float32)
        out.append(res)
    return np.stack(out)


def norm(g):
    g = g.astype(np.float64)
    mean = float(np.sum(g)) / g.size
    g = (g - mean).astype(np.float32)
    m = max(1e-6, float(np.max(np.abs(g))))
    return (g / np.float32(m)).astype(np.float32) if m > 1e-6 else (g / m).astype(np.float32)


def sound(x, sr):
    a = min(len(x), int(6 * sr))
    if a < 2048:
        return None
    hop = (a - 2048) // 64 if a - 2048 > 127 else 1
    win = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(2048) / 2048)
    g = np.zeros((64, 64))
    for i in range(64):
        seg = np.zeros(2048)
        part = x[hop * i:min(a, hop * i + 2048)]
        seg[:len(part)] = part
        spec = np.fft.fft(seg * win)
        pw = spec.real ** 2 + spec.imag ** 2
        for j in range(64):
            lo = int(50 * 240 ** (j / 64) / sr * 2048)
            hi = math.ceil(50 * 240 ** ((j + 1) / 64) / sr * 2048)
            b = pw[max(lo, 0):min(hi, 1023) + 1]
            p = float(np.sum(b)) / max(1, len(b))
            g[j, i] = max(-80.0, 10 * math.log10(1e-12 + p))
    return norm(g.astype(np.float32))


def image(path):
    from PIL import Image
    im = Image.open(path).convert("RGBA")
    px = np.asarray(im)

    def premultiplied(c):
        # 16-bit channels (8 bits x 257), colour times alpha
        c = c.astype(np.int64)
        a16 = c[:, :, 3] * 257
        return (c[:, :, :3] * 257 * a16[:, :, None]) // 65535

    ht, wd = px.shape[0], px.shape[1]
    s = min(wd, ht)
    if s <= 1:
        return None
    x0, y0 = (wd - s) // 2, (ht - s) // 2
    g = np.zeros((64, 64))
    for i in range(64):
        ya = y0 + s * i // 64
        yb = max(y0 + s * (i + 1) // 64, ya + 1)
        ys = max(1, (yb - ya) // 4)
        for j in range(64):
            xa = x0 + s * j // 64
            xb = max(x0 + s * (j + 1) // 64, xa + 1)
            xs = max(1, (xb - xa) // 4)
            c = premultiplied(px[ya:yb:ys, xa:xb:xs])
            v = (0.2126 * c[:, :, 0] + 0.7152 * c[:, :, 1] + 0.0722 * c[:, :, 2]) / 65535
            g[i, j] = float(np.mean(v))
    return norm(g.astype(np.float32))


def make(folder):
    """The test pictures: RGBA with transparent areas, 3 x 1000, 1 pixel high, 1 x 1, 4000 x 3000
    (and half that as PNG), as PNG and JPEG, and two headers claiming 30000 x 30000."""
    from PIL import Image
    rng = np.random.default_rng(3)
    px = rng.integers(0, 256, (300, 420, 4), dtype=np.uint8)
    px[:80, :, 3] = 0
    Image.fromarray(px, "RGBA").save(f"{folder}/rgba.png")
    Image.fromarray(px[:, :, :3], "RGB").save(f"{folder}/rgb.jpg", quality=90)
    Image.fromarray(rng.integers(0, 256, (1000, 3, 3), dtype=np.uint8), "RGB").save(f"{folder}/tall.png")
    Image.fromarray(rng.integers(0, 256, (1, 50, 3), dtype=np.uint8), "RGB").save(f"{folder}/flat.png")
    Image.fromarray(np.full((1, 1, 3), 200, dtype=np.uint8), "RGB").save(f"{folder}/dot.png")
    # A large photo-like picture: smooth shapes with some grain, 4000 x 3000.
    y, x = np.mgrid[0:3000, 0:4000].astype(np.float32)
    v = 127 + 60 * np.sin(x / 310) * np.cos(y / 170) + 40 * np.sin((x + y) / 90)
    big = np.clip(np.stack([v, 255 - v, v * 0.5 + 60], axis=2) + rng.normal(0, 6, (3000, 4000, 1)), 0, 255).astype(np.uint8)
    Image.fromarray(big, "RGB").save(f"{folder}/big.jpg", quality=85)
    Image.fromarray(big[::2, ::2], "RGB").save(f"{folder}/big.png")
    # Headers that claim 30000 x 30000 over a tiny body: a PNG with a valid header checksum and a
    # JPEG whose frame header says so.
    import io, struct, zlib
    b = io.BytesIO()
    Image.fromarray(np.zeros((8, 8, 3), dtype=np.uint8), "RGB").save(b, "PNG")
    png = bytearray(b.getvalue())
    png[16:24] = struct.pack(">II", 30000, 30000)
    png[29:33] = struct.pack(">I", zlib.crc32(bytes(png[12:29])) & 0xFFFFFFFF)
    open(f"{folder}/huge.png", "wb").write(png)
    b = io.BytesIO()
    Image.fromarray(np.zeros((8, 8, 3), dtype=np.uint8), "RGB").save(b, "JPEG")
    jpg = bytearray(b.getvalue())
    sof = jpg.find(b"\xff\xc0")
    jpg[sof + 5:sof + 9] = struct.pack(">HH", 30000, 30000)
    open(f"{folder}/huge.jpg", "wb").write(jpg)
    return True


def look(g, x, y):
    u = np.clip(31.5 * (1 + x), 0, 62.999)
    v = np.clip(31.5 * (1 + y), 0, 62.999)
    i, j = np.floor(u).astype(int), np.floor(v).astype(int)
    fu, fv = u - i, v - j
    top = (1 - fu) * g[j, i] + fu * g[j, i + 1]
    bot = (1 - fu) * g[j + 1, i] + fu * g[j + 1, i + 1]
    return (1 - fv) * top + fv * bot


def freeze(path, a, b, shape, morph):
    """Checks the wavetable file: its format as Python's wave reads it, and every frame against the
    orbit over the morphed land at its radius, mean removed and scaled to a peak of 0.9."""
    import wave
    with wave.open(path, "rb") as w:
        fmt = (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.getcomptype())
        raw = w.readframes(w.getnframes())
    print(f"freeze: channels, bytes, rate, frames, compression {fmt}")
    if fmt != (1, 2, 48000, 131072, "NONE"):
        return False
    got = np.frombuffer(raw, dtype="<i2").astype(np.float64).reshape(64, 2048) / 32767
    k, e = 1 - 0.8 * shape, shape * 2 + 0.5
    th = 2 * np.pi * np.arange(2048) / 2048
    worst, lsb = 0.0, 1 / 32767
    for i in range(64):
        r = 1.2 * (0.9 * i / 63 + 0.1)
        X, Y = r * np.cos(th), r * k * np.sin(th)
        x = np.clip(np.cos(e) * X - np.sin(e) * Y, -1, 1)
        y = np.clip(np.sin(e) * X + np.cos(e) * Y, -1, 1)
        za, zb = look(a, x, y), look(b, x, y)
        z = za + morph * (zb - za)
        z = z - np.mean(z)
        want = 0.9 * z / max(1e-6, float(np.max(np.abs(z))))
        worst = max(worst, float(np.max(np.abs(want - got[i]))))
        if abs(float(np.mean(got[i]))) > 2 * lsb or abs(float(np.max(np.abs(got[i]))) - 0.9) > 1.5 * lsb:
            print(f"freeze: frame {i} has mean {np.mean(got[i]):.3g}, peak {np.max(np.abs(got[i])):.6f}")
            return False
    return verdict("freeze", worst, 1.5 * lsb)


RATIOS = [(1, 2), (1, 3), (2, 3), (3, 4), (1, 4)]


def level(a, b, size, shape, morph, moons, path, ratio):
    """Spread, peak and trim of the level match: 128 points of the resting orbit."""
    k, e = 1 - 0.8 * shape, shape * 2 + 0.5
    r = 0.8 * (0.15 + 0.6 * size)
    th = 2 * np.pi * np.arange(128) / 128
    if path == 0:
        X, Y = r * np.cos(th), r * k * np.sin(th)
    else:
        lp, lq = RATIOS[ratio % len(RATIOS)]
        X, Y = r * np.sin(lp * th), r * np.sin(lq * th + k * np.pi / 2)
    x = np.clip(np.cos(e) * X - np.sin(e) * Y, -1, 1)
    y = np.clip(np.sin(e) * X + np.cos(e) * Y, -1, 1)
    za, zb = look(a, x, y), look(b, x, y)
    z = za + morph * (zb - za)
    m = np.mean(z)
    peak = max(0.001, float(np.max(np.abs(z - m))))
    rms = math.sqrt(float(np.sum((z - m) ** 2)) / 128)
    spread = rms * math.sqrt(1 + 0.5 * moons) / math.sqrt(1 + moons)
    trim = min(max(min(0.32 / max(0.02, spread), 0.7 / peak), 0.4), 2.5)
    return np.array([spread, peak, trim])


def main(a):
    if a[0] == "make":
        return make(a[1])
    if a[0] == "raster":
        want = raster(load(a[1]).reshape(-1, 6))
        return verdict("raster", float(np.max(np.abs(want.ravel() - load(a[2])))), 1e-6)
    if a[0] == "blur":
        want = blur(load(a[1]).reshape(64, 64).astype(np.float32))
        return verdict("blur", float(np.max(np.abs(want.ravel() - load(a[2])))), 1e-6)
    if a[0] == "sound":
        want = sound(load(a[1]), float(a[2]))
        got = load(a[3])
        if want is None or got.size == 0:
            print(f"sound: model {'none' if want is None else 'a land'}, program {'none' if got.size == 0 else 'a land'}")
            return want is None and got.size == 0
        return verdict("sound", float(np.max(np.abs(want.ravel() - got))), 1e-4)
    if a[0] == "image":
        want = image(a[1])
        got = load(a[2])
        if want is None or got.size == 0:
            print(f"image: model {'none' if want is None else 'a land'}, program {'none' if got.size == 0 else 'a land'}")
            return want is None and got.size == 0
        return verdict("image", float(np.max(np.abs(want.ravel() - got))), 1e-6)
    if a[0] == "freeze":
        return freeze(a[1], load(a[2]).reshape(64, 64), load(a[3]).reshape(64, 64), float(a[4]), float(a[5]))
    if a[0] == "level":
        want = level(load(a[1]).reshape(64, 64), load(a[2]).reshape(64, 64), float(a[3]), float(a[4]), float(a[5]),
                     int(a[6]), int(a[7]), int(a[8]))
        return verdict("level", float(np.max(np.abs(want - load(a[9])))), 1e-9)
    return False


if __name__ == "__main__":
    finish(main(sys.argv[1:]))
