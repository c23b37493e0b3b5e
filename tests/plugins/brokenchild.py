#!/usr/bin/env python3
"""A plug-in host child of our own making that breaks the exchange the way a broken child could,
started by the test binary in place of its own host child (the exchange comes from
QUORVANE_PLUGHOST). It plays an effect with one parameter "Gain" and misbehaves as
its argument says (its block is its input times the gain):

  stale   every reply is preceded by replies of other ids (the one before, the one after, 0)
  short   values, text and info replies run short of what their kind needs
  huge    info and values replies count 65537 entries (of which two follow)
  flood   thousands of kind 101 and 102 frames (absurd counts, sizes, NaN) around every reply
  ahead   each block's done word jumps 1000 past the block it was given
  gib     after the open's reply, a frame claiming 1 GiB of which only 1000 bytes come
"""
import ctypes
import math
import mmap
import os
import socket
import struct
import sys
import threading
import time

MODE = sys.argv[1]
folder, base, ppid = os.environ["QUORVANE_PLUGHOST"].split("\n")

libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
SYS_futex = 202
FUTEX_WAKE = 1


def text(s):
    b = s.encode()
    return struct.pack("<I", len(b)) + b


def frame(kind, id_, payload=b""):
    return struct.pack("<IBi", len(payload) + 5, kind, id_) + payload


sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.connect(os.path.join(folder, "c"))
fd = os.open(os.path.join(folder, "m"), os.O_RDWR)
mm = mmap.mmap(fd, 65536, mmap.MAP_SHARED)
os.close(fd)
addr = ctypes.addressof(ctypes.c_char.from_buffer(mm))
wlock = threading.Lock()


def send(raw):
    with wlock:
        sock.sendall(raw)


# The words the other side waits on are read and written whole: struct's packing clears the
# field and then writes it byte by byte, so the parent could see a done word of 0 or half written,
# which it rightly takes for a broken child.
def word(off):
    return ctypes.c_uint32.from_address(addr + off).value


def set_word(off, v):
    ctypes.c_uint32.from_address(addr + off).value = v


def flood():
    out = []
    for i in range(2000):
        # bits: every bit, sizes of any kind, "changed"
        out.append(frame(101, 0, struct.pack("<IiiB", 0xFFFFFFFF, -(1 << 31), (1 << 31) - 1, 1)))
        out.append(frame(101, 0, b"\x01"))
        # values: a count far past the payload, NaN and infinity, an index out of range
        out.append(frame(102, 0, struct.pack("<I", 0xFFFFFFFF) + struct.pack("<id", 0, 0.5)))
        out.append(frame(102, 0, struct.pack("<I", 3) + struct.pack("<id", 0, math.nan) +
                         struct.pack("<id", 0, math.inf) + struct.pack("<id", 1 << 30, 0.5)))
    send(b"".join(out))


gain = 0.5


def answer(kind, id_, p):
    global gain
    if kind == 1:
        return b"\x01" + text("") + b"\x00"
    if kind == 2:
        one = text("Gain") + text("") + struct.pack("<ddqq", gain, 0.5, 0, 0)
        if MODE == "huge":
            return struct.pack("<I", 65537) + one + one
        info = struct.pack("<I", 1) + one
        return info[:-10] if MODE == "short" else info
    if kind == 3:
        if MODE == "huge":
            return struct.pack("<Idd", 65537, gain, gain)
        return struct.pack("<I", 1) if MODE == "short" else struct.pack("<Id", 1, gain)
    if kind == 4:
        return struct.pack("<I", 50) + b"g" if MODE == "short" else text("g")
    if kind == 5:
        return b"\x01"
    if kind == 8:
        return text("s") + b"\x01\x00"
    if kind == 9:
        return b"\x01"
    if kind == 10:
        return struct.pack("<i", 0)
    if kind == 18:
        n = struct.unpack_from("<I", p, 0)[0] if len(p) >= 4 else 0
        return b"".join(text("g") for _ in range(min(n, 65536)))
    return b""


def blocks():
    seen = 0
    while True:
        if word(196):
            return
        r = word(0)
        if r == seen:
            time.sleep(0.0002)
            continue
        seen = r
        ins = struct.unpack_from("<256f", mm, 328)
        struct.pack_into("<256f", mm, 1352, *[x * gain for x in ins])
        set_word(64, r + 1000 if MODE == "ahead" else r)
        if word(192):
            libc.syscall(SYS_futex, ctypes.c_void_p(addr + 64), FUTEX_WAKE, 0x7fffffff, None, None, 0)


threading.Thread(target=blocks, daemon=True).start()

buf = b""
while True:
    d = sock.recv(65536)
    if not d:
        break
    buf += d
    while len(buf) >= 9:
        ln, kind, id_ = struct.unpack_from("<IBi", buf, 0)
        if len(buf) < 4 + ln:
            break
        p, buf = buf[9:4 + ln], buf[4 + ln:]
        if kind == 17:
            os._exit(0)
        if kind == 11 and len(p) >= 12:
            gain = struct.unpack_from("<d", p, 4)[0]
        if id_ == 0:
            continue
        if MODE == "stale":
            send(frame(100, id_ - 1, b"\xff\xff\xff") + frame(100, id_ + 1, b"\xff") + frame(100, 0, b"\x01"))
        if MODE == "flood":
            flood()
        send(frame(100, id_, answer(kind, id_, p)))
        if MODE == "flood":
            flood()
        if MODE == "gib" and kind == 1:
            send(struct.pack("<IBi", 1 << 30, 100, 0) + b"x" * 1000)
os._exit(0)
