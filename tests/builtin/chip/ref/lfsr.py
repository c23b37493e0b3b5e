"""Noise shift registers stepped in Python from the chips' documented feedback rules, against the
states the C++ models report.

  lfsr.py nes MODE FILE   the NES noise register from seed 1, MODE 0 (feedback from bit 1) or 1
                          (bit 6): FILE holds the register after each of its steps
  lfsr.py tia N TAP FILE  an N-bit register from all ones with feedback from bit TAP: FILE holds
                          its output bit (bit 0) at each step, one whole period
  lfsr.py tia9 FILE       the 9-bit sequence's state (its next nine bits) after each step of a TIA
                          channel on AUDC 8
"""
import sys

import numpy as np
from common import finish, load


def nes(mode, n):
    reg, out = 1, []
    for _ in range(n):
        fb = (reg ^ (reg >> (6 if mode else 1))) & 1
        reg = (reg >> 1) | (fb << 14)
        out.append(reg)
    return out


def poly(n, tap, count):
    reg, out = (1 << n) - 1, []
    for _ in range(count):
        out.append(reg & 1)
        reg = (((reg ^ (reg >> tap)) & 1) << (n - 1)) | (reg >> 1)
    return out


kind = sys.argv[1]
if kind == "nes":
    got = load(sys.argv[3]).astype(np.int64).tolist()
    want = nes(int(sys.argv[2]), len(got))
elif kind == "tia":
    n, tap = int(sys.argv[2]), int(sys.argv[3])
    got = load(sys.argv[4]).astype(np.int64).tolist()
    want = poly(n, tap, (1 << n) - 1)
else:
    got = load(sys.argv[2]).astype(np.int64).tolist()
    seq = poly(9, 4, 511)
    # The chip's state after a step names its position p: bits p .. p + 8 of the sequence.
    states = [sum(seq[(p + i) % 511] << i for i in range(9)) for p in range(511)]
    start = states.index(got[0]) if got and got[0] in states else 0
    want = [states[(start + i) % 511] for i in range(len(got))]
bad = [i for i, (a, b) in enumerate(zip(got, want)) if a != b]
ok = len(got) == len(want) and not bad and len(got) > 0
print(f"{kind}: {len(got)} states, {len(bad)} differ" + (f", first at {bad[0]}" if bad else ""))
finish(ok)
