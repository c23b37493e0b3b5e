"""Recorded notes for the pitch effects' tests: a trumpet's a4 and a cello's d2 from the free
General MIDI patch set (Debian's freepats, recordings of real instruments), played as a sample
player plays a patch: the recording nearest the note, brought to it by the ratio of the note to
the recording's root, its held part looped.

    recorded.py OUT    writes OUT/trumpet.wav and OUT/cello.wav (16-bit mono) and prints, as JSON,
                       each note's held pitch measured here and where its held part starts.

The held pitch is measured from harmonic peaks: a Hann-windowed, zero-padded transform of one
second of the held part, each of the first six harmonics' peak refined by a parabola through the
log magnitudes, weighted by its height. Nothing here shares code with the program."""
import json
import struct
import sys
import wave

import numpy as np

PATCHES = "/usr/share/midi/freepats/Tone_000/"
# name: (patch file, note's frequency, seconds written)
NOTES = {
    "trumpet": ("056_Trumpet.pat", 440.0, 12.0),
    "cello": ("042_Cello.pat", 440.0 * 2 ** ((38 - 69) / 12), 6.0),
}


def samples(path):
    """The waves of a Gravis patch file's first layer: data in -1..1, loop, rate, root (Hz)."""
    d = open(path, "rb").read()
    if d[:8] != b"GF1PATCH":
        raise ValueError(path + ": not a patch file")
    layer = 129 + 63
    n = d[layer + 6]
    o = layer + 47
    out = []
    for _ in range(n):
        h = d[o:o + 96]
        size, ls, le = struct.unpack("<III", h[8:20])
        rate, = struct.unpack("<H", h[20:22])
        lo, hi, root = struct.unpack("<III", h[22:34])
        modes = h[55]
        raw = d[o + 96:o + 96 + size]
        if modes & 1:
            x = np.frombuffer(raw, dtype="<u2" if modes & 2 else "<i2").astype(np.float64)
            if modes & 2:
                x -= 32768
            x /= 32768
            ls //= 2
            le //= 2
        else:
            x = np.frombuffer(raw, dtype=np.uint8 if modes & 2 else np.int8).astype(np.float64)
            if modes & 2:
                x -= 128
            x /= 128
        out.append(dict(x=x, ls=ls, le=le, rate=rate, lo=lo / 1000, hi=hi / 1000, root=root / 1000))
        o += 96 + size
    return out


def harmonic_f0(x, rate, guess):
    n = len(x)
    pad = 8 * n
    mag = np.abs(np.fft.rfft(x * np.hanning(n), pad))
    df = rate / pad
    num = den = 0.0
    for k in range(1, 7):
        c = int(round(k * guess / df))
        r = int(0.03 * k * guess / df)
        i = c - r + int(np.argmax(mag[c - r:c + r]))
        a, b, g = np.log(mag[i - 1:i + 2])
        p = 0.5 * (a - g) / (a - 2 * b + g)
        num += (i + p) * df / k * mag[i]
        den += mag[i]
    return num / den


def main():
    out = sys.argv[1]
    res = {}
    for name, (patch, hz, secs) in NOTES.items():
        waves = samples(PATCHES + patch)
        s = next((w for w in waves if w["lo"] <= hz <= w["hi"]), waves[0])
        # A player brings the recording to the note by reading it faster or slower: here the
        # file's rate says so.
        rate = int(round(s["rate"] * hz / s["root"]))
        x, loop = s["x"], s["x"][s["ls"]:s["le"]]
        total = int(secs * rate)
        reps = (total - s["ls"]) // len(loop) + 1
        y = np.concatenate([x[:s["ls"]]] + [loop] * reps)[:total]
        y = y / max(1e-9, np.max(np.abs(y))) * 0.5
        pcm = np.round(np.clip(y, -1, 1) * 32767).astype("<i2")
        with wave.open("%s/%s.wav" % (out, name), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(pcm.tobytes())
        held = s["ls"] + len(loop) * 2
        f = harmonic_f0(pcm[held:held + rate].astype(np.float64), rate, hz)
        res[name] = {"hz": f, "held": s["ls"] / rate, "rate": rate}
    print(json.dumps(res))


if __name__ == "__main__":
    main()
