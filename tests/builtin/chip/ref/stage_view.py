"""The output stage response drawn by the panel: 61 points from 20 Hz to 20 kHz; argv: hp corners,
lp corners, cap, Out, the C++ y values."""
import math
import sys

import numpy as np
from common import finish, load, verdict

hp = [float(v) for v in sys.argv[1].split(",") if v]
lp = [float(v) for v in sys.argv[2].split(",") if v]
cap, out = float(sys.argv[3]), float(sys.argv[4])
got = load(sys.argv[5])
want = []
for i in range(61):
    f = 20 * 1000 ** (i / 60)
    g = 1.0
    for c in hp:
        g *= f / math.hypot(f, c * out)
    if cap > 0:
        g *= f / math.hypot(f, 28 * out)
    for c in lp:
        cut = min(21600, c * (21600 / c) ** (1 - out))
        g *= cut / math.hypot(f, cut)
    want.append(348 - 1.8 * min(12, max(-36, 20 * math.log10(g))))
finish(verdict("stage curve", float(np.max(np.abs(np.array(want) - got))), 1e-9))
