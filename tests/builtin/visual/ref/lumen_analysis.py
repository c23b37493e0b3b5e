"""Reference model of the lumen's analysis: bands from the spectrum, bass, mid and treble, the
slow bass average, the beat and the loudness, frame after frame.

Usage: lumen_analysis.py cases.json out.json
A case: the sample rate, react, and its frames (time, dt, spec file, wave file; float32 raw).
The answer per case and frame: bands, bass, mid, treb, bassAvg, beat, lvl and whether a beat fell.
"""
import json
import math
import sys

import numpy as np


def run(case):
    rate, react = case["rate"], case["react"]
    g = react * 1.6 + 0.4
    q = 16000 / 30
    st = {"bands": [0.0] * 32, "bassAvg": 0.0, "beat": 0.0, "lastBeat": 0.0}
    out = []
    for fr in case["frames"]:
        spec = [float(x) for x in np.fromfile(fr["spec"], dtype=np.float32)]
        wave = [float(x) for x in np.fromfile(fr["wave"], dtype=np.float32)]
        now, dt = fr["now"], fr["dt"]
        for i in range(32):
            fl = 30 * q ** (i / 32)
            fh = 30 * q ** ((i + 1) / 32)
            j0 = int(fl / (rate / 2) * 1024)
            j1 = max(j0 + 1, math.floor(fh / (rate / 2) * 1024))
            m = -140.0
            for j in range(j0, min(j1, 1024)):
                if spec[j] > m:
                    m = spec[j]
            level = min(max(g * (m + 95) / 65, 0.0), 1.0)
            st["bands"][i] = max(level, st["bands"][i] - 2 * dt)
        b = st["bands"]
        bass = sum(b[0:5]) / 5
        mid = sum(b[5:18]) / 13
        treb = sum(b[18:32]) / 14
        st["bassAvg"] += (bass - st["bassAvg"]) * 0.04
        st["beat"] = max(0.0, st["beat"] - 3 * dt)
        rms = math.sqrt(sum(wave[k] * wave[k] for k in range(0, 2048, 4)) / 512)
        lvl = min(max(3 * g * rms, 0.0), 1.0)
        hit = bass > st["bassAvg"] * 1.25 + 0.06 and now - st["lastBeat"] > 0.2
        if hit:
            st["beat"] = 1.0
            st["lastBeat"] = now
        out.append({"bands": list(b), "bass": bass, "mid": mid, "treb": treb, "bassAvg": st["bassAvg"],
                    "beat": st["beat"], "lvl": lvl, "hit": bool(hit)})
    return out


def main():
    cases = json.load(open(sys.argv[1]))
    json.dump([run(c) for c in cases], open(sys.argv[2], "w"))


if __name__ == "__main__":
    main()
