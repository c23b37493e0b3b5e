"""The demo phrase read back from the messages the device sent: argv bpm, root, phrase name, count,
the start time, and a file of (at, note, velocity, off time) rows, one per note in sending order."""
import sys

import numpy as np
from common import finish, load

PHRASES = {
    "melody": (64, [(0, 0, 2), (2, 3, 2), (4, 7, 4), (8, 5, 2), (10, 3, 2), (12, 2, 4), (16, 0, 2), (18, 3, 2),
                    (20, 7, 2), (22, 12, 6), (28, 10, 4), (32, 8, 2), (34, 7, 2), (36, 5, 4), (40, 3, 2), (42, 2, 2),
                    (44, 0, 4), (48, -2, 2), (50, 2, 2), (52, 5, 2), (54, 7, 6), (60, -5, 2), (62, -1, 2)]),
    "noise": (16, [(0, 0, 2), (4, 9, 1), (6, 12, 1), (8, 2, 2), (10, 0, 1), (12, 9, 1), (14, 12, 1)]),
    "low": (32, [(0, 0, 2), (2, 0, 1), (3, 12, 1), (4, 0, 2), (6, 7, 2), (8, -2, 2), (10, -2, 1), (11, 10, 1),
                 (12, -2, 2), (14, 5, 2), (16, -4, 2), (18, -4, 1), (19, 8, 1), (20, -4, 2), (22, 3, 2), (24, -5, 2),
                 (26, -5, 1), (27, 7, 1), (28, -5, 2), (30, 2, 2)]),
    "chord": (32, [(0, 0, 7), (0, 3, 7), (0, 7, 7), (8, -2, 7), (8, 2, 7), (8, 5, 7), (16, -4, 7), (16, 0, 7),
                   (16, 3, 7), (24, -5, 7), (24, -1, 7), (24, 2, 7)]),
}

if __name__ == "__main__":
    bpm, root, name, count, now = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
    got = load(sys.argv[6]).reshape(-1, 4)
    cycle, entries = PHRASES[name]
    d = 15 / bpm
    t0 = now + 0.08
    want = []
    for i in range(count):
        s = i % cycle
        for step, semi, ln in entries:
            if step == s:
                v = 0.8 if name == "noise" and s % 8 != 0 else 1.0
                at = t0 + i * d
                want.append((at, root + semi, v, at + ln * d * 0.9))
    want = np.array(want).reshape(-1, 4)
    ok = want.shape == got.shape and np.max(np.abs(want - got)) < 1e-9
    if not ok:
        print(name, got.shape, want.shape)
        if want.shape == got.shape:
            r = int(np.argmax(np.max(np.abs(want - got), axis=1)))
            print(r, got[r], want[r])
    finish(ok)
