"""The demo samples' loop points recomputed: start round(P round(f0)), end round(start + P
round(22050 / P)) with P = 44100 / f0, so the loop holds whole periods; also each loop's length
is within one frame of a whole number of periods. usage: demo_loops.py table.f64 (key, ls, le)"""
import sys

import numpy as np


def main():
    t = np.fromfile(sys.argv[1], dtype="<f8").reshape(-1, 3)
    bad = 0
    for key, ls, le in t:
        f0 = 440 * 2 ** ((key - 69) / 12)
        P = 44100 / f0
        s = round(P * round(f0))
        e = round(s + P * round(22050 / P))
        n = 79380
        if abs(ls * n - s) > 1e-6 or abs(le * n - e) > 1e-6:
            print("key", key, "loop", ls * n, le * n, "want", s, e)
            bad += 1
        periods = (e - s) / P
        if abs(periods - round(periods)) * P > 1:
            print("key", key, "loop is not whole periods", periods)
            bad += 1
    print(len(t), "loops,", bad, "wrong")
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
