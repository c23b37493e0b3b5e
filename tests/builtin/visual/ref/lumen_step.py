"""Reference model of the lumen's whole picture step, frame after frame on a pinned clock: the
analysis of the dumped spectrum and wave, the beat reactions, the clock, the uniforms, the
feedback pass, the shapes (the program's draws replayed) and the display pass, composed from
the models of each part.

Usage: lumen_step.py case.json
The case: size, the look and the four values, the first hue phase, the frames (time, spectrum
and wave files), the draws, and the files the shown frames go to.
"""
import json
import math
import sys

import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import lumen_picture as pic  # noqa: E402
import lumen_shapes as shp  # noqa: E402


def main():
    c = json.load(open(sys.argv[1]))
    w, h = c["w"], c["h"]
    L, P = c["look"], c["p"]
    react, motion, trail, warp = P
    U = shp.Replay(c["draws"])
    A = {"bands": [0.0] * 32, "bass": 0.0, "mid": 0.0, "treb": 0.0, "beat": 0.0, "lvl": 0.0}
    bassAvg, lastBeat = 0.0, 0.0
    last = tm = flash = 0.0
    hue, rsign = c["hue"], 1.0
    img = np.zeros((h, w, 4), np.uint8)
    img[:, :, 3] = 255
    shapes = shp.Shapes()
    q = 16000 / 30
    for k, fr in enumerate(c["frames"]):
        now = fr["now"]
        dt = min(max(now - last, 0.0), 0.1) if last != 0 else 0.0
        last = now
        spec = [float(x) for x in np.fromfile(fr["spec"], dtype=np.float32)]
        wave = [float(x) for x in np.fromfile(fr["wave"], dtype=np.float32)]
        g = react * 1.6 + 0.4
        rate = c["rate"]
        for i in range(32):
            fl, fh = 30 * q ** (i / 32), 30 * q ** ((i + 1) / 32)
            j0 = int(fl / (rate / 2) * 1024)
            j1 = max(j0 + 1, math.floor(fh / (rate / 2) * 1024))
            m = -140.0
            for j in range(j0, min(j1, 1024)):
                if spec[j] > m:
                    m = spec[j]
            A["bands"][i] = max(min(max(g * (m + 95) / 65, 0.0), 1.0), A["bands"][i] - 2 * dt)
        b = A["bands"]
        A["bass"], A["mid"], A["treb"] = sum(b[0:5]) / 5, sum(b[5:18]) / 13, sum(b[18:32]) / 14
        bassAvg += (A["bass"] - bassAvg) * 0.04
        A["beat"] = max(0.0, A["beat"] - 3 * dt)
        A["lvl"] = min(max(3 * g * math.sqrt(sum(wave[i] * wave[i] for i in range(0, 2048, 4)) / 512), 0.0), 1.0)
        A["wave"] = wave
        if A["bass"] > bassAvg * 1.25 + 0.06 and now - lastBeat > 0.2:
            A["beat"], lastBeat = 1.0, now
            flash = 1.0
            hue += 0.06 * react
            if U.u() < 0.15:
                rsign = -rsign
        flash = max(0.0, flash - 4 * dt)
        speed = 0.3 + 1.6 * motion
        tm += speed * dt
        hue += speed * dt * L["hs"]
        u = {"ResX": w, "ResY": h, "Time": tm, "Asp": w / h,
             "Zoom": min(max(L["zoom"] + react * 0.02 * (A["bass"] - 0.3) + react * 0.025 * flash, 0.96), 1.09),
             "Rot": (1 + 0.5 * math.sin(0.13 * tm)) * L["rot"] * rsign * speed,
             "Warp": 2.5 * warp * (0.6 + 1.5 * A["treb"] * react), "Freq": L["freq"], "Decay": 0.9 + 0.095 * trail,
             "Blur": L["blur"], "Hue": L["fh"] * speed, "Sym": L["sym"], "Mir": L["mir"], "Fa": L["fa"], "Fb": L["fb"],
             "Mixab": min(max(L["mix"] + 0.3 * math.sin(0.07 * tm), 0.0), 1.0), "Inj": L["inj"], "Bass": A["bass"],
             "Treb": A["treb"], "Beat": A["beat"], "Lvl": A["lvl"], "Hi": hue}
        src = (img[:, :, :3].astype(np.float32) * np.float32(1.0 / 255)).astype(np.float32)
        with np.errstate(all="ignore"):
            col = pic.feedback(src, u)
        colc = np.clip(np.nan_to_num(col, nan=0.0), 0, 1)
        img = np.concatenate([np.floor(colc * np.float32(255) + np.float32(0.5)).astype(np.uint8),
                              np.full((h, w, 1), 255, np.uint8)], axis=2)
        batch = shp.Batch(w, h)
        for i, kind in enumerate(L["seeds"]):
            shapes.draw(batch, kind, hue + 0.25 * i, tm, dt, w / h, L, A, react, U)
        for vs, idx in batch.flushes:
            shp.raster(img, vs, idx)
        d = {"ResX": w, "ResY": h, "Mode": L["show"], "Ph": hue, "Beat": A["beat"], "pal": c["pal"]}
        fsrc = (img[:, :, :3].astype(np.float32) * np.float32(1.0 / 255)).astype(np.float32)
        with np.errstate(all="ignore"):
            shown = pic.display(fsrc, d)
        if str(k) in c["keep"]:
            pic.save(c["keep"][str(k)], shown)
    if U.i != len(U.d):
        print("the model used %d of %d draws" % (U.i, len(U.d)))
        sys.exit(1)


if __name__ == "__main__":
    main()
