# Reference picture shrinker, written apart from the C++: reads a w x h picture of 4-byte pixels
# (rows top to bottom), shrinks it to at most maxw wide from four taps per output pixel and
# writes the red, green, blue, 255 bytes.
# usage: vidscale_ref.py in out w h maxw swap
import sys
import numpy as np

src, dst, w, h, maxw, swap = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
pic = np.fromfile(src, dtype=np.uint8).reshape(h, w, 4).astype(np.int32)
if maxw < w:
    ow = max(1, maxw)
    oh = max(1, int(np.floor(h * ow / w + 0.5)))
else:
    ow, oh = w, h


def taps(n, on):
    f = n / on
    a, b = [], []
    for i in range(on):
        c = (i + 0.5) * f
        if f >= 1.8:
            x, y = int(c - f * 0.25), int(c + f * 0.25)
        else:
            x = y = int(c)
        a.append(min(max(x, 0), n - 1))
        b.append(min(max(y, 0), n - 1))
    return np.array(a), np.array(b)


ca, cb = taps(w, ow)
ra, rb = taps(h, oh)
s = pic[ra][:, ca] + pic[ra][:, cb] + pic[rb][:, ca] + pic[rb][:, cb]
out = ((s + 2) >> 2).astype(np.uint8)
if swap:
    out = out[:, :, [2, 1, 0, 3]]
out[:, :, 3] = 255
out.tofile(dst)
