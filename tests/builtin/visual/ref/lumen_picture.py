"""Reference model of the lumen's two picture passes (feedback and display), per pixel in
32-bit floats as a shader computes them, over RGBA8 images.

Usage: lumen_picture.py cases.json
Each case names its source image (raw RGBA8, w x h), the pass ("fb" or "disp"), its uniforms,
and the file the result goes to (raw RGBA8).
"""
import json
import sys

import numpy as np

f32 = np.float32
TAU = f32(6.28318)


def F(x):
    return f32(x)


def mod(x, y):
    x = np.asarray(x, dtype=np.float32)
    y = f32(y) if np.isscalar(y) else y
    return (x - y * np.floor(x / y)).astype(np.float32)


def fract(x):
    x = np.asarray(x, dtype=np.float32)
    return (x - np.floor(x)).astype(np.float32)


def clamp(x, lo, hi):
    return np.clip(x, f32(lo), f32(hi)).astype(np.float32)


def smoothstep(e0, e1, x):
    e0 = f32(e0) if np.isscalar(e0) else e0
    e1 = f32(e1) if np.isscalar(e1) else e1
    s = clamp((x - e0) / (e1 - e0), 0, 1)
    return (s * s * (f32(3) - f32(2) * s)).astype(np.float32)


def h21(x, y):
    v = np.sin(127.1 * np.asarray(x, dtype=np.float64) + 311.7 * np.asarray(y, dtype=np.float64)) * 43758.5453
    return v - np.floor(v)


def hsv(h, s, v):
    h = np.asarray(h, dtype=np.float32)
    out = []
    for o in (0, 4, 2):
        kc = clamp(np.abs(mod(f32(6) * h + f32(o), 6) - f32(3)) - f32(1), 0, 1)
        out.append((v * (f32(1) + (kc - f32(1)) * f32(s))).astype(np.float32))
    return np.stack(np.broadcast_arrays(*out), axis=-1).astype(np.float32)


def load(path, w, h):
    a = np.fromfile(path, dtype=np.uint8).reshape(h, w, 4)
    return (a[:, :, :3].astype(np.float32) * f32(1.0 / 255)).astype(np.float32)


def save(path, col):
    c = np.nan_to_num(col, nan=0.0)
    c = np.clip(c, 0, 1)
    b = np.floor(c * f32(255) + f32(0.5)).astype(np.uint8)
    h, w, _ = b.shape
    out = np.concatenate([b, np.full((h, w, 1), 255, np.uint8)], axis=2)
    out.tofile(path)


def px(img, jx, jy):
    h, w, _ = img.shape
    jx = np.clip(jx, 0, w - 1).astype(np.int64)
    jy = np.clip(jy, 0, h - 1).astype(np.int64)
    return img[jy, jx]


def field(f, px_, py_, t, fr):
    """Flow field f at p, a pair of float32 arrays."""
    r = np.sqrt(px_ * px_ + py_ * py_).astype(np.float32)
    tgx, tgy = -py_, px_
    if f == 0:
        return F(-0.03) * px_, F(-0.03) * py_
    if f == 1:
        k = F(0.035) / (r + F(0.25))
        return tgx * k, tgy * k
    if f == 2:
        k = (F(1) / (r + F(0.0001))) * (F(0.008) * np.sin(F(18) * fr * r - F(3) * t))
        return px_ * k, py_ * k
    if f == 3:
        a = np.sin(F(7) * fr * py_ + F(0.9) * t) + F(0.5) * np.sin(F(13) * fr * py_ - F(0.6) * t)
        b = np.cos(F(5) * fr * px_ - F(1.1) * t) + F(0.5) * np.cos(F(11) * fr * px_ + F(0.7) * t)
        return a * F(0.005), b * F(0.005)
    if f == 4:
        return F(0.004) * np.sin(F(9) * fr * py_ + t), F(0.007) + F(0.003) * np.sin(F(6) * fr * px_ + F(0.8) * t)
    if f == 5:
        return tgx * F(0.03) - px_ * F(0.02), tgy * F(0.03) - py_ * F(0.02)
    if f == 6:
        k = F(-0.06) * (F(0.35) - r)
        return px_ * k, py_ * k
    if f == 7:
        k = F(0.03) * np.sin(F(25) * fr * r - t)
        return tgx * k, tgy * k
    if f == 8:
        return F(-0.035) * (fract(F(3) * fr * px_) - F(0.5)), F(-0.035) * (fract(F(3) * fr * py_) - F(0.5))
    if f == 9:
        return np.full_like(px_, F(0.008)), F(0.003) * np.sin(F(8) * fr * px_ + t)
    if f == 10:
        return px_ * F(0.025), py_ * F(0.025)
    if f == 11:
        return F(0.01) * np.sin(F(20) * fr * py_ + F(2) * t), np.zeros_like(px_)
    if f == 12:
        a = np.arctan2(py_, px_).astype(np.float32)
        k = F(0.025) * np.sin(F(5) * a + t)
        return tgx * k - px_ * F(0.01), tgy * k - py_ * F(0.01)
    if f == 13:
        wx, wy = px_ * (F(4) * fr), py_ * (F(4) * fr)
        a = np.sin(wy + np.sin(F(1.7) * wx + t)) + F(0.5) * np.sin(F(2.3) * wy - F(0.8) * t)
        b = np.cos(wx + np.cos(F(1.3) * wy - t)) + F(0.5) * np.cos(F(2.1) * wx + F(0.6) * t)
        return a * F(0.009), b * F(0.009)
    if f == 14:
        k1 = F(0.02) / (r + F(0.08))
        k2 = F(0.012) / (r + F(0.1))
        return tgx * k1 - px_ * k2, tgy * k1 - py_ * k2
    if f == 15:
        bx = np.full_like(px_, F(9))
        by = np.full_like(py_, F(9))
        bd = np.sqrt((px_ - bx) ** 2 + (py_ - by) ** 2)
        for i in range(3):
            mx = F(0.6) * np.sin(F(0.3) * t + F(2.1) * F(i))
            my = F(0.3) * np.cos(F(0.4) * t + F(1.7) * F(i))
            d = np.sqrt((px_ - mx) ** 2 + (py_ - my) ** 2).astype(np.float32)
            near = d < bd
            bd = np.where(near, d, bd)
            bx = np.where(near, mx, bx)
            by = np.where(near, my, by)
        return (px_ - bx) * F(-0.05), (py_ - by) * F(-0.05)
    if f == 16:
        k = F(-0.25) * r * r
        return px_ * k, py_ * k
    if f == 17:
        cx = np.floor(F(4) * fr * px_)
        cy = np.floor(F(4) * fr * py_)
        k = F(0.02) * (F(2) * mod(cx + cy, 2) - F(1))
        return tgx * k, tgy * k
    if f == 18:
        return np.sin(F(30) * fr * py_ + t) * F(0.004), np.sin(F(30) * fr * px_ - t) * F(0.004)
    return np.zeros_like(px_), F(0.004) + F(0.008) * (F(0.5) + F(0.5) * np.sin(F(12) * fr * px_ + F(0.5) * t))


def field_no(f):
    if not (f >= 0.5):
        return 0
    if f >= 18.5:
        return 19
    return int(np.floor(f32(f) + f32(0.5)))


def pick(v, top):
    if v > top - 0.5:
        return top
    for k in range(1, top):
        if k - 0.5 < v < k + 0.5:
            return k
    return 0


def tap(img, sx, sy):
    h, w, _ = img.shape
    sx = (F(1) - np.abs(mod(sx, 2) - F(1))).astype(np.float32)
    sy = (F(1) - np.abs(mod(sy, 2) - F(1))).astype(np.float32)
    posx = sx * F(w) - F(0.5)
    posy = sy * F(h) - F(0.5)
    ix = np.floor(posx)
    iy = np.floor(posy)
    fx = (posx - ix)[..., None]
    fy = (posy - iy)[..., None]
    a = px(img, ix, iy)
    b = px(img, ix + 1, iy)
    c = px(img, ix, iy + 1)
    d = px(img, ix + 1, iy + 1)
    top = a * (F(1) - fx) + b * fx
    bot = c * (F(1) - fx) + d * fx
    return (top * (F(1) - fy) + bot * fy).astype(np.float32)


def feedback(img, u):
    h, w, _ = img.shape
    U = {k: f32(v) for k, v in u.items()}
    yy, xx = np.mgrid[0:h, 0:w]
    resx, resy = U["ResX"], U["ResY"]
    uvx = ((xx.astype(np.float32) + F(0.5)) / resx).astype(np.float32)
    uvy = ((yy.astype(np.float32) + F(0.5)) / resy).astype(np.float32)
    asp = U["Asp"]
    p0x = ((uvx - F(0.5)) * asp).astype(np.float32)
    p0y = (F(0.5) - uvy).astype(np.float32)
    pxx, pyy = p0x.copy(), p0y.copy()
    mir = U["Mir"]
    if 0.5 < mir < 1.5:
        pxx = np.abs(pxx)
    elif 1.5 < mir < 2.5:
        pyy = np.abs(pyy)
    elif mir > 2.5:
        pxx, pyy = np.abs(pxx), np.abs(pyy)
    sym = U["Sym"]
    if sym > 1.5:
        a = np.arctan2(pyy, pxx).astype(np.float32)
        r = np.sqrt(pxx * pxx + pyy * pyy).astype(np.float32)
        s = TAU / sym
        a = np.abs(mod(a, s) - s / F(2))
        pxx, pyy = (r * np.cos(a)).astype(np.float32), (r * np.sin(a)).astype(np.float32)
    c, s = np.cos(U["Rot"]), np.sin(U["Rot"])
    t, fr = U["Time"], U["Freq"]
    f1 = field(field_no(u["Fa"]), pxx, pyy, t, fr)
    f2 = field(field_no(u["Fb"]), pxx, pyy, t, fr)
    m = U["Mixab"]
    qx = (c * pxx + s * pyy) / U["Zoom"] + (f1[0] * (F(1) - m) + f2[0] * m) * U["Warp"]
    qy = (c * pyy - s * pxx) / U["Zoom"] + (f1[1] * (F(1) - m) + f2[1] * m) * U["Warp"]
    sux = (qx / asp + F(0.5)).astype(np.float32)
    suy = (F(0.5) - qy).astype(np.float32)
    dx, dy = U["Blur"] / resx, U["Blur"] / resy
    col = (tap(img, sux, suy) * F(4) + tap(img, sux + dx, suy) + tap(img, sux - dx, suy) + tap(img, sux, suy + dy)
           + tap(img, sux, suy - dy)) * F(1.0 / 8)
    g = F(0.57735)
    ca, sa = np.cos(U["Hue"]), np.sin(U["Hue"])
    r_, g_, b_ = col[..., 0], col[..., 1], col[..., 2]
    dot = g * (r_ + g_ + b_)
    cross = (g * b_ - g * g_, g * r_ - g * b_, g * g_ - g * r_)
    rot = [ch * ca + cr * sa + g * dot * (F(1) - ca) for ch, cr in zip((r_, g_, b_), cross)]
    col = np.stack([np.maximum(x * U["Decay"] - F(0.005), F(0)) for x in rot], axis=-1).astype(np.float32)
    col = col + light(pick(u["Inj"], 10), p0x, p0y, uvx, uvy, xx, yy, U)
    return col


def light(kind, p0x, p0y, uvx, uvy, xx, yy, U):
    t, Hi = U["Time"], U["Hi"]
    r0 = np.sqrt(p0x * p0x + p0y * p0y).astype(np.float32)
    z = np.zeros(p0x.shape + (3,), np.float32)
    if kind == 1:
        v = np.sin(F(9) * p0x + t) + np.sin(F(13) * p0y - F(1.3) * t) + np.sin(F(20) * r0 - F(2) * t)
        k = (F(0.5) + F(0.5) * np.sin(F(2) * v)) * F(0.02) * (F(0.2) + F(2) * U["Bass"])
        return hsv(Hi + F(0.08) * v, 0.8, F(1)) * k[..., None]
    if kind == 2:
        k = smoothstep(F(0.1) + F(0.15) * U["Beat"], 0, r0) * U["Beat"] * F(0.5)
        return hsv(np.full_like(r0, Hi), 0.6, F(1)) * k[..., None]
    if kind == 3:
        o = fract(F(13.1) * t) * F(100)
        hx = (xx.astype(np.float32) + o).astype(np.float32)
        hy = (yy.astype(np.float32) + o).astype(np.float32)
        on = h21(hx, hy) >= 1 - 0.012 * float(U["Treb"])
        return np.repeat(on[..., None], 3, axis=2).astype(np.float32)
    if kind == 4:
        y0 = fract(F(0.15) * t) - F(0.5)
        k = smoothstep(0.008, 0, np.abs(p0y - y0)) * F(0.4) * (F(0.3) + U["Lvl"])
        return hsv(np.full_like(r0, Hi + F(0.3)), 0.7, F(1)) * k[..., None]
    if kind == 5:
        e = np.minimum(np.minimum(uvx, F(1) - uvx) * U["Asp"], np.minimum(uvy, F(1) - uvy))
        k = smoothstep(0.02, 0, e) * F(0.3) * (F(0.2) + F(2) * U["Lvl"])
        return hsv(np.full_like(r0, Hi + F(0.6)), 0.7, F(1)) * k[..., None]
    if kind == 6:
        gx, gy = p0x * F(6), p0y * F(6)
        fx, fy = np.floor(gx), np.floor(gy)
        d1 = np.full_like(gx, F(9))
        d2 = np.full_like(gx, F(9))
        for oy in (-1, 0, 1):
            for ox in (-1, 0, 1):
                cx, cy = fx + F(ox), fy + F(oy)
                hx = h21(cx, cy).astype(np.float32)
                hy = h21(cx + F(7), cy + F(7)).astype(np.float32)
                ccx = cx + F(0.5) + F(0.4) * np.sin(F(0.5) * t + F(6.28) * hx)
                ccy = cy + F(0.5) + F(0.4) * np.sin(F(0.5) * t + F(6.28) * hy)
                d = np.sqrt((gx - ccx) ** 2 + (gy - ccy) ** 2).astype(np.float32)
                first = d < d1
                second = (~first) & (d < d2)
                d2 = np.where(first, d1, np.where(second, d, d2))
                d1 = np.where(first, d, d1)
        k = smoothstep(0.06, 0, d2 - d1) * F(0.05) * (F(0.2) + F(2) * U["Lvl"])
        return hsv(np.full_like(r0, Hi + F(0.1)), 0.7, F(1)) * k[..., None]
    if kind == 7:
        rr = F(0.06) + F(0.06) * U["Bass"]
        m = np.zeros_like(r0)
        for i in range(3):
            cx = F(0.7) * np.sin(F(0.5) * t + F(2) * F(i))
            cy = F(0.3) * np.cos(F(0.6) * t + F(1.3) * F(i))
            dd = (p0x - cx) ** 2 + (p0y - cy) ** 2
            m = m + rr * rr / np.maximum(dd, F(0.0001))
        k = smoothstep(1, 1.3, m) * F(0.04) * (F(0.3) + F(2) * U["Bass"])
        return hsv(np.full_like(r0, Hi + F(0.2)), 0.8, F(1)) * k[..., None]
    if kind == 8:
        a = np.arctan2(p0y, p0x).astype(np.float32)
        k_ = np.floor(F(30) * a)
        v = fract((10 * h21(k_, 1)).astype(np.float32) + F(0.5) * t)
        on = (h21(k_, 2) >= 0.9).astype(np.float32)
        k = on * smoothstep(0.015, 0, np.abs(r0 - F(0.9) * v)) * F(0.6) * (F(0.2) + U["Lvl"])
        return hsv(np.full_like(r0, Hi + F(0.4)), 0.5, F(1)) * k[..., None]
    if kind == 9:
        c = mod(np.floor(F(8) * p0x) + np.floor(F(8) * p0y), 2)
        return hsv(np.full_like(r0, Hi), 0.5, F(1)) * (c * U["Beat"] * F(0.06))[..., None]
    if kind == 10:
        v = np.sin(F(40) * r0 - F(6) * t)
        k = smoothstep(0.97, 1, v) * F(0.15) * (F(0.2) + F(2) * U["Bass"])
        return hsv(np.full_like(r0, Hi + F(0.5)), 0.7, F(1)) * k[..., None]
    return z


def lum(c):
    return (F(0.3) * c[..., 0] + F(0.5) * c[..., 1] + F(0.2) * c[..., 2]).astype(np.float32)


def tone(c, k):
    return (F(1) - np.exp(-F(k) * c)).astype(np.float32)


def pal(P, x):
    a, b, c, d = (np.array(P[k], np.float32) for k in "abcd")
    x = np.asarray(x, np.float32)[..., None]
    return (a + b * np.cos(TAU * (c * x + d))).astype(np.float32)


def display(img, u):
    h, w, _ = img.shape
    yy, xx = np.mgrid[0:h, 0:w]
    c = img
    l = lum(c)
    mode = pick(u["Mode"], 10)
    ph, beat = f32(u["Ph"]), f32(u["Beat"])
    P = u["pal"]
    if mode == 1:
        return pal(P, F(1.5) * l + ph) * smoothstep(0, 0.1, l)[..., None]
    if mode == 2:
        return np.abs(np.sin(F(4.7) * tone(c, 2)))
    if mode == 3:
        return np.floor(F(4) * tone(c, 2)) / F(3)
    if mode == 4:
        gx = lum(px(img, xx + 1, yy)) - lum(px(img, xx - 1, yy))
        gy = lum(px(img, xx, yy + 1)) - lum(px(img, xx, yy - 1))
        e = clamp(F(6) * np.sqrt(gx * gx + gy * gy), 0, 1)
        return pal(P, ph + l) * e[..., None] + F(0.15) * tone(c, 1.8)
    if mode == 5:
        return pal(P, np.full_like(l, ph)) * ((F(1) - np.exp(-F(2.2) * l)) * F(1.3))[..., None]
    if mode == 6:
        s = F(2) + F(10) * beat
        r = px(img, np.floor(xx.astype(np.float32) + s + F(0.5)), yy)[..., 0]
        b = px(img, np.floor(xx.astype(np.float32) - s + F(0.5)), yy)[..., 2]
        return tone(np.stack([r, c[..., 1], b], axis=-1), 1.8)
    if mode == 7:
        x = F(1) - np.exp(-F(2) * l)
        return np.stack([clamp(F(3) * x, 0, 1), clamp(F(3) * x - F(1), 0, 1), clamp(F(3) * x - F(2), 0, 1)], axis=-1)
    if mode == 8:
        mx = (xx // 6) * 6 + 3
        my = (yy // 6) * 6 + 3
        s = px(img, mx, my)
        ll = F(1) - np.exp(-F(2) * lum(s))
        d = np.sqrt(((xx - mx) ** 2 + (yy - my) ** 2).astype(np.float32)) / F(3)
        on = d <= F(1.1) * np.sqrt(ll)
        return np.where(on[..., None], F(1.3) * tone(s, 2), F(0))
    if mode == 9:
        k = np.where(yy % 3 < 1, F(0.45), F(1.15)).astype(np.float32)
        return tone(c, 1.8) * k[..., None]
    if mode == 10:
        resx, resy = f32(u["ResX"]), f32(u["ResY"])
        ux = (xx.astype(np.float32) + F(0.5)) / resx
        uy = (yy.astype(np.float32) + F(0.5)) / resy
        a = np.arctan2(uy - F(0.5), (ux - F(0.5)) * resx / resy).astype(np.float32) / TAU
        return hsv(a + ph + F(0.5) * l, 0.85, F(1) - np.exp(-F(2.5) * l))
    return tone(c, 1.8)


def main():
    cases = json.load(open(sys.argv[1]))
    for c in cases:
        img = load(c["src"], c["w"], c["h"])
        with np.errstate(all="ignore"):
            out = feedback(img, c["u"]) if c["pass"] == "fb" else display(img, c["u"])
        save(c["out"], out)


if __name__ == "__main__":
    main()
