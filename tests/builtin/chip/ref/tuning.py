"""Note tuning of every chip, recomputed from the tuning table for a grid of notes, pit values,
level-2 values and both noise variants; argv: chip key, kinds joined by ',', the C++ results."""
import math
import sys

import numpy as np
from common import finish, load, verdict

NES_NOISE = [4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068]
DSP_RATES = [0, 2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
             64, 48, 40, 32, 24, 20, 16, 12, 10, 8, 6, 5, 4, 3, 2, 1]
TIA_DIV = [1, 15, 465, 465, 2, 2, 31, 31, 511, 31, 31, 1, 6, 6, 93, 93]  # AUDC 15 plays 93
TIA_CLASSES = {"pure": [12, 4, 6, 14], "buzz": [1, 2, 3, 15], "noise": [8, 7, 9]}
TIA_CLOCK = 3579545 / 114
FM_CLOCK = 7670454 / 144


def rnd(v):
    return math.floor(v + 0.5)


def clampi(v, lo, hi):
    return int(min(hi, max(lo, v)))


def gb_noise():
    div = [8, 16, 32, 48, 64, 80, 96, 112]
    all_ = [(r + 16 * s, 4194304 / (div[r] * 2 ** s)) for s in range(14) for r in range(8)]
    all_.sort(key=lambda e: -e[1])  # stable: generation order kept among equals
    out = []
    for e in all_:
        if not out or out[-1][1] != e[1]:
            out.append(e)
    return out


GB_NOISE = gb_noise()


def tune(key, kind, pit, l2, alt, m):
    """One tuning: P, EP, hz, w, nz, fn, b."""
    f = 440 * 2 ** ((m - 69) / 12)
    P = EP = fn = b = 0
    nz = 0
    if key == "nes":
        if kind in ("pulse", "triangle"):
            d = 16 if kind == "pulse" else 32
            P = clampi(rnd(1789773 / (d * f) - 1) - pit, 0, 2047)
            return P, 0, 1789773 / (d * (P + 1)), 11, 0, 0, 0
        P = clampi(rnd(15 - (m - 48)) - math.floor((pit + 1) / 2), 0, 15)
        return P, 0, 1789773 / NES_NOISE[P], 4, 1, 0, 0
    if key == "gb":
        if kind in ("pulse", "wave"):
            num = 131072 if kind == "pulse" else 65536
            P = clampi(pit + rnd(2048 - num / f), 0, 2047)
            return P, 0, num / (2048 - P), 11, 0, 0, 0
        errs = [abs(math.log(hz / (16 * f))) for _, hz in GB_NOISE]
        j = errs.index(min(errs))  # the first of equal errors
        j = clampi(j - pit, 0, len(GB_NOISE) - 1)
        return GB_NOISE[j][0], 0, GB_NOISE[j][1], 8, 1, 0, 0
    if key == "pce":
        if kind != "noise":
            P = clampi(rnd(3579545 / (32 * f)) - pit, 4, 4095)
            return P, 0, 3579545 / (32 * P), 12, 0, 0, 0
        P = clampi(pit + rnd((m - 36) / 2 + 10), 0, 31)
        return P, 0, 3579545 / (64 * max(1, 32 - P)), 5, 1, 0, 0
    if key == "gen" and kind in ("psg", "psg noise"):
        return tune("sms", "square" if kind == "psg" else "white", pit, l2, False, m)
    if key == "sms":
        if kind == "square":
            P = clampi(rnd(3579545 / (32 * f)) - pit, 1, 1023)
            return P, 0, 3579545 / (32 * P), 10, 0, 0, 0
        if kind == "periodic":
            L = 15 if alt else 16
            P = clampi(rnd(3579545 / (32 * L * f)) - pit, 1, 1023)
            return P, 0, 3579545 / (32 * L * P), 10, 0, 0, 0
        P = clampi(rnd(3579545 / (1024 * f)) - pit, 1, 1023)
        return P, 0, 3579545 / (32 * P), 10, 1, 0, 0
    if key == "tia":
        cls = TIA_CLASSES.get(kind, TIA_CLASSES["pure"])
        D = TIA_DIV[cls[clampi(l2, 0, len(cls) - 1)]]
        P = clampi(rnd(TIA_CLOCK / (D * f)) - pit - 1, 0, 31)
        return P, 0, TIA_CLOCK / (D * (P + 1)), 5, int(kind == "noise"), 0, 0
    if key == "gen":
        bl, v = 7, None
        for blk in range(8):
            v = rnd(2 ** (21 - blk) * f / FM_CLOCK)
            if v < 2048:
                bl = blk
                break
        fnum = clampi(v + pit, 0, 2047)
        return fnum + 2048 * bl, 0, 2 ** (bl - 1) * FM_CLOCK * fnum / 2 ** 20, 14, 0, fnum, bl
    if key in ("6581", "8580"):
        P = clampi(rnd(2 ** 24 * f / 1022727) + 16 * pit, 0, 65535)
        return P, 0, 1022727 * P / 2 ** 24, 16, 0, 0, 0
    if key == "snes":
        if kind != "noise":
            E = 32 if kind == "wave" else 64
            P = clampi(rnd(E * f * 4096 / 32000) + 4 * pit, 1, 16383)
            return P, 0, 32000 * P / (4096 * E), 14, 0, 0, 0
        P = clampi(pit + rnd((m - 36) / 2 + 12), 1, 31)
        return P, 0, 32000 / DSP_RATES[P], 5, 1, 0, 0
    if key == "ay":
        E = 512 if l2 % 2 else 256
        if kind == "tone":
            P = clampi(rnd(894886 / (16 * f)) - pit, 1, 4095)
            return P, 0, 894886 / (16 * P), 12, 0, 0, 0
        if kind == "noise":
            P = clampi(rnd(894886 / (512 * f)) - pit, 1, 31)
            return P, 0, 894886 / (16 * P), 5, 1, 0, 0
        if kind == "buzzer":
            P = clampi(rnd(894886 / (E * f)) - pit, 1, 65535)
            return P, 0, 894886 / (E * P), 16, 0, 0, 0
        g = rnd(894886 / (E * f)) - pit
        g = 1 if g <= 0 else min(g, 127 if l2 % 2 else 255)
        g = int(g)
        return (32 if l2 % 2 else 16) * g, g, 894886 / (E * g), 12, 0, 0, 0
    return 0, 0, f, 8, 0, 0, 0


def main():
    key, kinds, path = sys.argv[1], sys.argv[2].split(","), sys.argv[3]
    got = load(path).reshape(-1, 7)
    rows = []
    for kind in kinds:
        for mi in range(0, 128 * 4):
            m = mi / 4
            for pit in range(-8, 9):
                for l2 in range(4):
                    for alt in (False, True):
                        rows.append(tune(key, kind, pit, l2, alt, m))
    want = np.array(rows, dtype=float)
    if want.shape != got.shape:
        print(f"shape {got.shape} != {want.shape}")
        finish(False)
    exact = np.array([0, 1, 3, 4, 5, 6])
    bad = np.argwhere(want[:, exact] != got[:, exact])
    ok = len(bad) == 0
    if not ok:
        r = bad[0][0]
        print(f"{key}: row {r}: {got[r]} != {want[r]}")
    rel = np.max(np.abs(got[:, 2] - want[:, 2]) / np.maximum(np.abs(want[:, 2]), 1e-300))
    ok &= verdict(f"{key} hz relative", rel, 1e-9)
    finish(ok)


if __name__ == "__main__":
    main()
