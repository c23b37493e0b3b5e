"""Writes WAV files with "smpl" chunks built with struct, and what each should give (root, loop
start, loop end exclusive), into a folder. usage: smpl_files.py folder"""
import json
import os
import struct
import sys


def chunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", len(body)) + body + pad


def smpl(unity, loops):
    body = struct.pack("<9I", 0, 0, 22675, unity, 0, 0, 0, len(loops), 0)
    for s, e in loops:
        body += struct.pack("<6I", 0, 0, s, e, 0, 0)
    return chunk(b"smpl", body)


def wav(frames, extra_before=b"", extra_after=b""):
    fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16))
    data = chunk(b"data", b"".join(struct.pack("<h", int(3000 * ((i % 50) - 25) / 25)) for i in range(frames)))
    body = b"WAVE" + fmt + extra_before + data + extra_after
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cases = {
        "unity62.wav": (wav(8000, smpl(62, [(1000, 5000)])), [62, 1000, 5001]),
        "later_wins.wav": (wav(8000, smpl(40, [(10, 20)]), smpl(70, [(2000, 3000)])), [70, 2000, 3001]),
        "unity200.wav": (wav(8000, smpl(200, [(100, 900)])), [-1, 100, 901]),
        "no_loops.wav": (wav(8000, smpl(50, [])), [50, -1, -1]),
        "past_end.wav": (wav(8000, smpl(60, [(7000, 99999)])), [60, 7000, 8000]),
        "plain.wav": (wav(8000), [-1, -1, -1]),
        # A chunk claiming 4 GB ends the walk: the "smpl" after it is never read.
        "huge_chunk.wav": (wav(8000, b"", b"junk" + struct.pack("<I", 0xFFFFFFF0) + b"\0" * 8), [-1, -1, -1]),
    }
    want = {}
    for name, (data, w) in cases.items():
        open(os.path.join(out, name), "wb").write(data)
        want[name] = w
    # The huge chunk case keeps a later "smpl" that a walk past it would find.
    data = cases["huge_chunk.wav"][0] + smpl(61, [(1, 2000)])
    open(os.path.join(out, "huge_chunk.wav"), "wb").write(data)
    json.dump(want, open(os.path.join(out, "want.json"), "w"))


if __name__ == "__main__":
    main()
