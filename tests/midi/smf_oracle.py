#!/usr/bin/python3
"""Outside models of the Standard MIDI File import and export, for the reader's and writer's tests.

  corpus DIR SEED    writes a seeded corpus with mido into DIR and prints, as JSON, the parts the
                     pairing and lane rules give over what mido reads back of each file
  hostile DIR SEED   writes damaged files into DIR and prints the parts a byte-by-byte walk gives
                     (every prefix of a corpus file, listed by length, and crafted damage)
  export DIR         for every song DIR/*.json beside its DIR/*.mid: the messages mido reads must
                     equal the model of collecting clips over blocks and writing tracks; midicsv
                     must convert the file without complaint. Prints "ok N" or what differs.
  chain SRC OUT BPM PROJECT NAME...
                     SRC imported beside channels of the names as new channels, one block each
                     at bar 0, exported as OUT: mido must read OUT as the models chained say
"""
import json
import math
import os
import random
import struct
import subprocess
import sys

# ---- shared rules ----

LANES = [("pitch bend", 0.5, False), ("mod wheel", 0.0, False), ("sustain", 0.0, True), ("pressure", 0.0, False)]
PADS = {35: 0, 36: 0, 38: 1, 40: 1, 39: 2, 42: 3, 44: 3, 46: 4, 49: 4, 51: 4, 52: 4, 55: 4, 57: 4, 59: 4,
        41: 5, 43: 5, 45: 5, 47: 5, 48: 5, 50: 5, 37: 6, 56: 7}


def name_text(b):
    try:
        s = b.decode("utf-8")
    except UnicodeDecodeError:
        s = b.decode("latin-1")
    s = "".join(" " if (ord(ch) < 0x20 or 0x7F <= ord(ch) < 0xA0) else ch for ch in s)
    return s.strip(" ")


def expr(st, k, x):
    hi = st & 0xF0
    if hi == 0xA0:
        return 3, x / 127
    if hi == 0xB0:
        if k == 1:
            return 1, x / 127
        if k == 64:
            return 2, 0.0 if x < 64 else 1.0
        return None
    if hi == 0xD0:
        return 3, k / 127
    if hi == 0xE0:
        b = k + 128 * x
        return 0, 1.0 if b >= 16383 else b / 16384
    return None


class Track:
    """One track's parts as the pairing and lane rules build them."""

    def __init__(self, div):
        self.div = div
        self.parts = {}
        self.open = {}
        self.name = ""
        self.tick = 0

    def part(self, c):
        if c not in self.parts:
            self.parts[c] = {"name": "", "drums": c == 9, "notes": [], "ex": [[], [], [], []]}
        return self.parts[c]

    def close(self, c, k):
        o = self.open.pop((c, k), None)
        if o is None:
            return
        t0, vel = o
        self.part(c)["notes"].append([t0 / self.div, max(1 / 64, (self.tick - t0) / self.div), k, vel])

    def channel(self, st, k, x):
        c = st & 0x0F
        e = expr(st, k, x)
        if e:
            self.part(c)["ex"][e[0]].append([self.tick / self.div, e[1]])
        elif st & 0xF0 == 0x90 and x > 0:
            self.close(c, k)
            self.open[(c, k)] = (self.tick, x / 127)
        elif st & 0xF0 in (0x80, 0x90):
            self.close(c, k)

    def finish(self, out):
        for c in range(16):
            for k in range(128):
                self.close(c, k)
        for c in sorted(self.parts):
            p = self.parts[c]
            if not p["notes"]:
                continue
            p["name"] = self.name
            p["notes"].sort(key=lambda n: n[0])
            out.append(p)


# ---- reading through mido ----

def model_mido(path):
    import mido
    mf = mido.MidiFile(path)
    out = []
    for track in mf.tracks:
        tr = Track(mf.ticks_per_beat)
        for m in track:
            tr.tick += m.time
            if m.is_meta:
                if m.type == "track_name":
                    tr.name = name_text(m.name.encode("latin-1"))
                continue
            if m.type == "sysex":
                continue
            b = m.bytes()
            if b[0] >= 0xF0:
                continue
            tr.channel(b[0], b[1], b[2] if len(b) > 2 else 0)
        tr.finish(out)
    return out


def write_corpus(d, seed):
    import mido
    rng = random.Random(seed)
    names = ["  Lead Synth  ", "BASS", "Caf\u00e9 Noir", "\u266a Melody".encode("utf-8").decode("latin-1"),
             "drums", "", "Piano Left Hand Part", "a\u00e9\u00fc"]
    files = []
    for i in range(36):
        fmt = [0, 1, 2][i % 3]
        div = [1, 24, 96, 480, 960, 32767][i % 6]
        if i >= 30:
            div = 480  # the round trip's files
        mf = mido.MidiFile(type=fmt, ticks_per_beat=div)
        ntr = 1 if fmt == 0 else rng.randint(1, 20)
        for t in range(ntr):
            tr = mido.MidiTrack()
            mf.tracks.append(tr)
            nm = rng.choice(names)
            if nm or rng.random() < 0.5:
                tr.append(mido.MetaMessage("track_name", name=nm, time=0))
            evs = []  # (tick, order, message)
            chans = list(range(16)) if fmt == 0 else rng.sample(range(16), rng.randint(1, 3))
            span = max(1, div) * 16
            for _ in range(rng.randint(1, 40)):
                c = rng.choice(chans)
                k = rng.randint(0, 127) if c != 9 else rng.choice(list(PADS) + [53, 60])
                s = rng.randint(0, span)
                ln = rng.randint(0, max(1, div) * 2)
                v = rng.randint(1, 127)
                evs.append((s, 1, mido.Message("note_on", channel=c, note=k, velocity=v)))
                if rng.random() < 0.3:
                    off = mido.Message("note_on", channel=c, note=k, velocity=0)
                else:
                    off = mido.Message("note_off", channel=c, note=k, velocity=rng.randint(0, 127))
                if rng.random() < 0.9:
                    evs.append((s + ln, 0, off))
                if rng.random() < 0.2:  # an overlapping note of the same key
                    evs.append((s + ln // 2, 1, mido.Message("note_on", channel=c, note=k, velocity=v)))
            for _ in range(rng.randint(0, 30)):
                c = rng.choice(chans)
                s = rng.randint(0, span)
                kind = rng.randrange(8)
                if kind == 0:
                    m = mido.Message("pitchwheel", channel=c, pitch=rng.choice([-8192, 0, 8191, rng.randint(-8192, 8191)]))
                elif kind == 1:
                    m = mido.Message("control_change", channel=c, control=rng.choice([1, 64, 7, 10, 11]),
                                     value=rng.randint(0, 127))
                elif kind == 2:
                    m = mido.Message("aftertouch", channel=c, value=rng.randint(0, 127))
                elif kind == 3:
                    m = mido.Message("polytouch", channel=c, note=rng.randint(0, 127), value=rng.randint(0, 127))
                elif kind == 4:
                    m = mido.Message("program_change", channel=c, program=rng.randint(0, 127))
                elif kind == 5:
                    m = mido.Message("sysex", data=[rng.randint(0, 127) for _ in range(rng.randint(0, 6))])
                elif kind == 6:
                    m = rng.choice([mido.MetaMessage("set_tempo", tempo=rng.randint(200000, 1500000)),
                                    mido.MetaMessage("time_signature", numerator=rng.choice([3, 4, 6, 7]),
                                                     denominator=rng.choice([4, 8])),
                                    mido.MetaMessage("text", text="hello"),
                                    mido.MetaMessage("sequencer_specific", data=[0, 0, 0x41, 1])])
                else:
                    m = mido.Message("control_change", channel=c, control=64, value=rng.choice([0, 127]))
                evs.append((s, 2, m))
            evs.sort(key=lambda e: (e[0], e[1]))
            last = 0
            for s, _, m in evs:
                tr.append(m.copy(time=s - last))
                last = s
            tr.append(mido.MetaMessage("end_of_track", time=rng.randint(0, div)))
        p = os.path.join(d, "c%02d.mid" % i)
        mf.save(p)
        files.append(p)
    return files


# ---- reading byte by byte, as the file structure says ----

def vlq(d, p, end):
    v = 0
    for _ in range(4):
        if p >= end:
            return None, p
        b = d[p]
        p += 1
        v = (v << 7) | (b & 0x7F)
        if not b & 0x80:
            return v, p
    return v, p


def read_track(d, p, end, div, out):
    tr = Track(div)
    run = None
    while p < end:
        v = 0
        whole = False
        for _ in range(4):
            if p >= end:
                break
            b = d[p]
            p += 1
            v = (v << 7) | (b & 0x7F)
            if not b & 0x80:
                whole = True
                break
        else:
            whole = True
        tr.tick += v
        if not whole or p >= end:
            break
        if d[p] & 0x80:
            st = d[p]
            p += 1
        elif run is not None:
            st = run
        else:
            break
        if st < 0xF0:
            run = st
            want = 1 if st & 0xF0 in (0xC0, 0xD0) else 2
            if end - p < want:
                break
            k = d[p] & 0x7F
            x = d[p + 1] & 0x7F if want == 2 else 0
            p += want
            tr.channel(st, k, x)
        elif st in (0xF0, 0xF7):
            n, p = vlq(d, p, end)
            if n is None or n > end - p:
                break
            p += n
        elif st == 0xFF:
            if p >= end:
                break
            typ = d[p]
            p += 1
            n, p = vlq(d, p, end)
            if n is None or n > end - p:
                break
            if typ == 3:
                tr.name = name_text(bytes(d[p:p + n]))
            p += n
        else:
            break
    tr.finish(out)


def walk(d):
    out = []
    if len(d) < 14 or d[:4] != b"MThd":
        return out
    div = d[12] << 8 | d[13]
    if div == 0 or div & 0x8000:
        return out
    p = 8 + struct.unpack(">I", d[4:8])[0]
    if p > len(d):
        return out
    while len(d) - p >= 8:
        ln = struct.unpack(">I", d[p + 4:p + 8])[0]
        data = p + 8
        end = min(len(d), data + ln)
        if d[p:p + 4] == b"MTrk":
            read_track(d, data, end, div, out)
        p = data + ln
        if p > len(d):
            break
    return out


def write_hostile(d, seed, corpus):
    rng = random.Random(seed)
    be = lambda v, n: v.to_bytes(n, "big")
    head = lambda f, n, div, ln=6: b"MThd" + be(ln, 4) + be(f, 2) + be(n, 2) + be(div, 2)
    trk = lambda data: b"MTrk" + be(len(data), 4) + data
    on = bytes([0, 0x90, 60, 100])
    off = bytes([96, 0x80, 60, 0])
    end = bytes([0, 0xFF, 0x2F, 0])
    cases = {
        "hlen0": head(0, 1, 96, 0) + trk(on + off + end),
        "hlenmax": head(0, 1, 96, 2 ** 32 - 1) + trk(on + off + end),
        "chunkpast": head(1, 2, 96) + b"MTrk" + be(2 ** 31, 4) + on + off,
        "otherids": head(1, 1, 96) + b"XFIH" + be(3, 4) + b"abc" + trk(on + off + end) + b"MTrx" + be(1, 4) + b"z",
        "moretrks": head(1, 9, 96) + trk(on + off + end),
        "fewertrks": head(1, 1, 96) + trk(on + off + end) + trk(on + off + end) + trk(on + off + end),
        "delta5": head(0, 1, 96) + trk(on + bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x7F]) + bytes([60, 0]) + end),
        "deltasum": head(0, 1, 96) + trk(on + bytes([0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 1, 0]) * 20 + off + end),
        "f0past": head(1, 2, 96) + trk(on + bytes([0, 0xF0, 0x7F, 1])) + trk(on + off),
        "f7past": head(1, 1, 96) + trk(on + bytes([0, 0xF7, 0x8F, 0xFF, 0xFF, 0x7F, 1])),
        "ffpast": head(1, 1, 96) + trk(on + bytes([0, 0xFF, 3, 0x40, 65])),
        "ffvlqcut": head(1, 1, 96) + trk(on + bytes([0, 0xFF, 3, 0x81])),
        "nostatus": head(1, 2, 96) + trk(bytes([0, 60, 100]) + on + off) + trk(on + off),
        "runmeta": head(0, 1, 96) + trk(on + bytes([0, 0xFF, 1, 2, 65, 66, 10, 62, 50, 96, 60, 0, 0, 62, 0]) + end),
        "runsysex": head(0, 1, 96) + trk(on + bytes([0, 0xF0, 2, 1, 0xF7, 10, 62, 50, 96, 60, 0, 0, 62, 0]) + end),
        "div0": head(0, 1, 0) + trk(on + off),
        "timecode": head(0, 1, 0xE250) + trk(on + off),
        "cutmsg": head(0, 1, 96) + trk(on + bytes([96, 0x80, 60])),
        "databig": head(0, 1, 96) + trk(bytes([0, 0x90, 60, 0x80 | 100, 96, 0x80, 60, 0])),
    }
    for s in list(range(0xF1, 0xF7)) + list(range(0xF8, 0xFF)):
        cases["sys%02x" % s] = head(1, 2, 96) + trk(on + bytes([24, s, 1, 2]) + off) + trk(on + off)
    out = []
    for name, data in cases.items():
        p = os.path.join(d, name + ".mid")
        open(p, "wb").write(data)
        out.append({"file": p, "len": len(data), "parts": walk(data)})
    # Every prefix of a corpus file, and bytes of corpus files flipped at random.
    src = open(corpus[4], "rb").read()
    for n in range(len(src) + 1):
        out.append({"file": corpus[4], "len": n, "parts": walk(src[:n])})
    for i in range(300):
        b = bytearray(open(rng.choice(corpus), "rb").read())
        for _ in range(rng.randint(1, 6)):
            b[rng.randrange(len(b))] = rng.choice([0, 0x7F, 0x80, 0xFF, 0xF0, 0xF7, 0xF4, rng.randrange(256)])
        p = os.path.join(d, "m%03d.mid" % i)
        open(p, "wb").write(b)
        out.append({"file": p, "len": len(b), "parts": walk(bytes(b))})
    return out


# ---- writing ----

def cround(x):
    if x < 0:
        return -cround(-x)
    f = math.floor(x)
    return f + 1 if x - f >= 0.5 else f


def val_at(pts, x):
    """The value of sorted points at x: before the first, after the last, held, or the line."""
    q = 0
    while q < len(pts) and pts[q][0] <= x:
        q += 1
    if q == 0:
        return pts[0][1] if pts else 0
    a = pts[q - 1]
    if q == len(pts) or a[2]:
        return a[1]
    b = pts[q]
    gap = b[0] - a[0]
    if gap == 0:
        gap = 1
    return a[1] + (b[1] - a[1]) * (x - a[0]) / gap


TINY = 0.000000001


def passes(q, b, c):
    k = math.floor(b / q)
    while k * q - b < c:
        yield k
        k += 1


def expr_add(o, clip, a, b, c):
    q = clip["q"]
    for au in clip["autos"]:
        lane = [l[0] for l in LANES].index(au["k"]) if au["k"] in [l[0] for l in LANES] else -1
        if lane < 0 or not au["pts"]:
            continue
        pts = sorted(au["pts"], key=lambda p: p[0])
        o["ex"].append([a, val_at(pts, b - math.floor(b / q) * q), lane])
        for k in passes(q, b, c):
            for i, p in enumerate(pts):
                if not p[0] < q:
                    continue
                nxt = i + 1 < len(pts)
                end = min(pts[i + 1][0], q) if nxt else q
                step = end - p[0]
                if not p[2] and lane != 2 and nxt:
                    step = 0.125
                if not step > 0:
                    continue
                j = 0
                while True:
                    u = p[0] + j * step
                    if not u < end - TINY:
                        break
                    w = k * q + u - b
                    if -TINY <= w < c - TINY:
                        o["ex"].append([a + w, val_at(pts, u), lane])
                    j += 1


def smf_add(o, clip, a, b, c):
    q = clip["q"]
    if not q > 0:
        return
    expr_add(o, clip, a, b, c)
    notes = [n for n in clip["notes"] if n[0] < q]
    if not notes:
        return
    for k in passes(q, b, c):
        for t, d, n, v, r in notes:
            pieces = 1 if not r >= 2 else int(min(8, cround(r)))
            ln = d / pieces
            for j in range(pieces):
                g = k * q + t + j * ln - b
                if -TINY <= g < c - TINY:
                    o["notes"].append([a + g, min(ln, c - g), n, v])


def meta(typ, data):
    n = len(data)
    v = [n & 0x7F]
    n >>= 7
    while n:
        v.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes([0xFF, typ] + v) + data


def chunk_events(evs):
    evs = sorted(evs, key=lambda e: (e[0], 0 if e[1][0] & 0xF0 == 0x80 else 1))
    out = []
    last = 0
    for tick, data in evs:
        if tick - last >= 2 ** 28 or tick < last:
            continue
        out.append((tick, data))
        last = tick
    out.append((last, bytes([0xFF, 0x2F, 0])))
    return out


def smf_file(tracks, head):
    res = []
    cond = [(0, meta(3, head["name"].strip(" \t\r\n\f\v").encode("utf-8"))),
            (0, meta(0x51, int(min(max(cround(60000000 / head["bpm"]), 1), 0xFFFFFF)).to_bytes(3, "big")))]
    den, e = max(1, head["den"]), 0
    while (1 << e) < den:
        e += 1
    cond.append((0, meta(0x58, bytes([min(max(head["num"], 1), 255), e, 24, 8]))))
    res.append(chunk_events(cond))
    melodic = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15]
    nxt = 0
    for t in tracks:
        if not t["notes"]:
            continue
        if t["drums"]:
            ch = 9
        else:
            ch = melodic[nxt % 15]
            nxt += 1
        evs = [(0, meta(3, t["name"].encode("utf-8")))]
        for x in t["notes"]:
            key = cround(x[2]) - (t["lo"] - 36 if t["drums"] else 0)
            if key < 0 or key > 127:
                continue
            on = cround(480 * x[0])
            end = cround(480 * (x[0] + x[1]))
            vel = int(min(max(cround(127 * x[3]), 1), 127))
            evs.append((on, bytes([0x90 | ch, key, vel])))
            evs.append((max(on + 1, end), bytes([0x80 | ch, key, 0])))
        last = [None] * 4
        for x in sorted(t["ex"], key=lambda x: x[0]):
            i, v = x[2], x[1]
            tick = cround(480 * x[0])
            if i == 0:
                val = int(min(max(math.floor(16384 * v + 0.5), 0), 16383))
                m = bytes([0xE0 | ch, val & 0x7F, val >> 7])
            elif i == 1:
                val = int(math.floor(127 * min(max(v, 0), 1) + 0.5))
                m = bytes([0xB0 | ch, 1, val])
            elif i == 2:
                val = 127 if v >= 0.5 else 0
                m = bytes([0xB0 | ch, 64, val])
            else:
                val = int(math.floor(127 * min(max(v, 0), 1) + 0.5))
                m = bytes([0xD0 | ch, val])
            if last[i] == val:
                continue
            last[i] = val
            evs.append((tick, m))
        res.append(chunk_events(evs))
    return res


def mido_events(path):
    import mido
    mf = mido.MidiFile(path)
    assert mf.type == 1 and mf.ticks_per_beat == 480, (mf.type, mf.ticks_per_beat)
    out = []
    for tr in mf.tracks:
        tick = 0
        evs = []
        for m in tr:
            tick += m.time
            evs.append((tick, bytes(m.bytes())))
        out.append(evs)
    return out


def compare(want, got, what):
    if want == got:
        return None
    if len(want) != len(got):
        return "%s: %d tracks, mido reads %d" % (what, len(want), len(got))
    for i, (w, g) in enumerate(zip(want, got)):
        if w != g:
            for j in range(max(len(w), len(g))):
                a = w[j] if j < len(w) else None
                b = g[j] if j < len(g) else None
                if a != b:
                    show = lambda e: e and "%d %s" % (e[0], e[1].hex())
                    return "%s: track %d event %d: model %s, file %s" % (what, i, j, show(a), show(b))
    return what + ": differs"


def midicsv_ok(path):
    r = subprocess.run(["midicsv", path, "/dev/null"], capture_output=True, text=True)
    return r.returncode == 0 and not r.stderr.strip(), r.stderr.strip()


def check_export(d):
    n = 0
    for f in sorted(os.listdir(d)):
        if not f.endswith(".json"):
            continue
        song = json.load(open(os.path.join(d, f)))
        mid = os.path.join(d, f[:-5] + ".mid")
        tracks = []
        for t in song["tracks"]:
            o = {"name": t["name"], "drums": t["drums"], "lo": t["lo"], "notes": [], "ex": []}
            for b in t["adds"]:
                smf_add(o, song["clips"][b["clip"]], b["a"], b["b"], b["c"])
            tracks.append(o)
        err = compare(smf_file(tracks, song), mido_events(mid), f)
        if err:
            return err
        ok, why = midicsv_ok(mid)
        if not ok:
            return "midicsv on %s: %s" % (mid, why)
        n += 1
    return "ok %d" % n


# ---- the import, then the export of one block a channel at bar 0 ----

def lower(s):
    return "".join(ch.lower() if ("A" <= ch <= "Z" or ("\u00c0" <= ch <= "\u00de" and ch != "\u00d7")) else ch
                   for ch in s)


def clip_name(name, fallback):
    s = lower(name.strip(" \t\r\n\f\v"))
    return (s if s else fallback)[:12]


def free_name(name, taken):
    if name not in taken:
        return name
    n = 2
    while "%s %d" % (name, n) in taken:
        n += 1
    return "%s %d" % (name, n)


def import_clip(p, pads):
    cap = 104 * 4.0
    notes = []
    e = 0
    for t, d, n, v in p["notes"]:
        if not t < cap:
            continue
        key = n
        if pads:
            pad = PADS.get(n, -1) if p["drums"] else -1
            key = pad if pad >= 0 else n - 36
            if key < 0 or key > 7:
                continue
        t1 = math.floor(t * 10000 + 0.5) / 10000
        d1 = math.floor(min(d, cap - t) * 10000 + 0.5) / 10000
        notes.append([t1, d1, key, min(max(v, 0.01), 1), 0])
        e = max(e, t1 + d1)
    if not notes:
        return None
    return {"q": max(1, math.ceil(e / 4 - 0.000001)) * 4.0, "notes": notes, "autos": []}


def import_lanes(clip, p):
    for li, (key, rest, hold) in enumerate(LANES):
        pts = []
        for t, v in p["ex"][li]:
            if not t < clip["q"]:
                continue
            t1 = math.floor(t * 1024 + 0.5) / 1024
            if pts and t1 - pts[-1][0] < 1 / 256:
                pts[-1][1] = v
            else:
                pts.append([t1, v, hold])
        if not pts:
            continue
        if pts[0][0] > 0:
            pts.insert(0, [0, rest, hold])
        clip["autos"].append({"k": key, "pts": pts})


def chain(src, out, bpm, proj, taken):
    stem = os.path.splitext(os.path.basename(src))[0]
    tracks = []
    for i, p in enumerate(model_mido(src)[:16], 1):
        if p["drums"]:
            name = free_name("drums", taken)
            clip = import_clip(p, True)
        else:
            name = free_name(clip_name(p["name"], "%s %d" % (stem, i)), taken)
            clip = import_clip(p, False)
        if clip is None:
            continue
        taken.append(name)
        clip["notes"].sort(key=lambda n: (n[0], -n[2]))
        if not p["drums"]:
            import_lanes(clip, p)
        o = {"name": name, "drums": p["drums"], "lo": 0, "notes": [], "ex": []}
        smf_add(o, clip, 0, 0, clip["q"])
        tracks.append(o)
    err = compare(smf_file(tracks, {"name": proj, "bpm": bpm, "num": 4, "den": 4}), mido_events(out),
                  os.path.basename(src))
    return err or "ok"


def main():
    cmd = sys.argv[1]
    if cmd == "corpus":
        files = write_corpus(sys.argv[2], int(sys.argv[3]))
        print(json.dumps([{"file": f, "parts": model_mido(f)} for f in files]))
    elif cmd == "hostile":
        corpus = write_corpus(sys.argv[2], int(sys.argv[3]))
        print(json.dumps(write_hostile(sys.argv[2], int(sys.argv[3]), corpus)))
    elif cmd == "export":
        print(check_export(sys.argv[2]))
    elif cmd == "chain":
        print(chain(sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5], sys.argv[6:]))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
