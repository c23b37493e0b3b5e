#!/usr/bin/env python3
"""A main process of our own making for a plug-in host child: it makes the exchange (folder,
socket, shared block), starts the given binary as the child of a test plug-in and drives it through
every request kind, checking each reply byte for byte, then the audio block exchange through the
shared block and its futex words, then broken streams. Prints "ok" or what differed, exit 0/1."""
import ctypes
import mmap
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
fails = []


def check(what, got, want):
    if got != want:
        fails.append(f"{what}: got {got!r}, want {want!r}")


def text(s):
    b = s.encode()
    return struct.pack("<I", len(b)) + b


def f64(v):
    return struct.pack("<d", v)


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v)


def i64(v):
    return struct.pack("<q", v)


libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
SYS_futex = 202
FUTEX_WAKE = 1


class Child:
    def __init__(self, env_extra=None):
        self.dir = tempfile.mkdtemp(prefix="zqh%d-peer-" % os.getpid(), dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        self.ls = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.ls.bind(os.path.join(self.dir, "c"))
        self.ls.listen(1)
        fd = os.open(os.path.join(self.dir, "m"), os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        os.ftruncate(fd, 65536)
        self.mm = mmap.mmap(fd, 65536, mmap.MAP_SHARED)
        os.close(fd)
        self.base = ctypes.addressof(ctypes.c_char.from_buffer(self.mm))
        env = dict(os.environ)
        env["QUORVANE_PLUGHOST"] = "%s\nzqh%d-1\n%d" % (self.dir, os.getpid(), os.getpid())
        if env_extra:
            env.update(env_extra)
        self.p = subprocess.Popen([BIN], env=env)
        self.ls.settimeout(30)
        self.c, _ = self.ls.accept()
        self.c.settimeout(30)
        self.buf = b""
        self.next = 0

    def frame(self, kind, id_, payload=b""):
        return struct.pack("<IBi", len(payload) + 5, kind, id_) + payload

    def send(self, kind, payload=b""):
        self.c.sendall(self.frame(kind, 0, payload))

    def read(self):
        while len(self.buf) < 9:
            d = self.c.recv(65536)
            if not d:
                raise EOFError
            self.buf += d
        ln, kind, id_ = struct.unpack("<IBi", self.buf[:9])
        while len(self.buf) < 4 + ln:
            d = self.c.recv(65536)
            if not d:
                raise EOFError
            self.buf += d
        p = self.buf[9:4 + ln]
        self.buf = self.buf[4 + ln:]
        return kind, id_, p

    def call(self, kind, payload=b""):
        self.next += 1
        self.c.sendall(self.frame(kind, self.next, payload))
        while True:
            k, i, p = self.read()
            if k == 100:
                check("reply id of kind %d" % kind, i, self.next)
                return p

    # The shared block's words, read and written whole (struct packs a field byte by byte after
    # clearing it: the child could take a request word caught half written for a new block).
    def word(self, off):
        return ctypes.c_uint32.from_address(self.base + off).value

    def set_word(self, off, v):
        ctypes.c_uint32.from_address(self.base + off).value = v

    def block(self, seq, n, ins, evs=b"", nb=0, bpm=120.0):
        struct.pack_into("<ii", self.mm, 256, n, nb)
        struct.pack_into("<dq", self.mm, 264, 0.0, 0)
        struct.pack_into("<dddB7xqq", self.mm, 280, bpm, 0.0, 0.0, 0, 4, 4)
        for c in range(2):
            struct.pack_into("<128f", self.mm, 328 + 512 * c, *ins[c])
        self.mm[2376:2376 + len(evs)] = evs
        self.set_word(0, seq)
        if self.word(128):
            libc.syscall(SYS_futex, ctypes.c_void_p(self.base), FUTEX_WAKE, 0x7fffffff, None, None, 0)
        end = time.time() + 30
        while self.word(64) != seq and time.time() < end:
            time.sleep(0.0002)
        check("block %d answered" % seq, self.word(64), seq)
        return [list(struct.unpack_from("<128f", self.mm, 1352 + 512 * c)) for c in range(2)]

    def end(self, want_rc=0):
        try:
            rc = self.p.wait(30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            rc = "still running"
        check("exit status", rc, want_rc)
        self.c.close()
        self.ls.close()
        self.mm.close()
        for f in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, f))
        os.rmdir(self.dir)


def open_payload(pid, kind="effect"):
    return text("test") + text(pid) + text("/nowhere/" + pid) + text("Sand " + pid) + text(kind) + text("test.e:" + pid) + f64(48000.0) + bytes([0])


def pi(name, module, v, d, steps, flags):
    return text(name) + text(module) + f64(v) + f64(d) + i64(steps) + i64(flags)


def ev(kind, pi_=0, val=0.0, off=0, key=0, vel=0.0):
    return struct.pack("<dddfiihBB", 0.0, vel, val, 0.0, off, pi_, key, kind, 0)


ch = Child()
# Before the instance exists every kind but open answers empty.
check("info before open", ch.call(2), b"")
check("open", ch.call(1, open_payload("gain")), b"\x01" + u32(0) + b"\x01")
check("info", ch.call(2), u32(2) + pi("Gain", "", 0.5, 0.5, 0, 0) + pi("Mix", "Out", 0.25, 0.25, 4, 8))
check("values", ch.call(3), u32(2) + f64(0.5) + f64(0.25))
check("text", ch.call(4, i32(0) + f64(0.5)), text("g 50"))
check("activate", ch.call(5, f64(48000.0) + i32(128)), b"\x01")
check("deactivate", ch.call(6), b"")
ch.send(7)
check("save", ch.call(8), text("gain=0.500000") + b"\x01\x00")
check("load", ch.call(9, text("gain=0.25")), b"\x01")
check("load refused", ch.call(9, text("nonsense")), b"\x00")
check("latency", ch.call(10), i32(64))
ch.send(11, i32(0) + f64(0.75))
check("values after setMain", ch.call(3), u32(2) + f64(0.75) + f64(0.25))
ch.send(12, u32(80) + ev(3, 1, 0.5) + ev(3, 7, 0.9))
check("values after flush", ch.call(3), u32(2) + f64(0.75) + f64(0.5))
# 81 bytes of events are two whole records; the byte after them is no event.
ch.send(12, u32(81) + ev(3, 0, 0.125) + ev(3, 1, 0.375) + b"\x03")
check("values after a flush of 81 bytes", ch.call(3), u32(2) + f64(0.125) + f64(0.375))
ch.send(12, u32(80) + ev(3, 0, 0.75) + ev(3, 1, 0.5))
check("values set back", ch.call(3), u32(2) + f64(0.75) + f64(0.5))
check("guiOpen", ch.call(13, text("title")), b"\x00")
check("guiClose while none is open", ch.call(14), b"")
ch.send(15, i32(300) + i32(200))
ch.send(16, i32(300) + i32(200))
check("texts", ch.call(18, u32(2) + i32(0) + f64(0.5) + i32(1) + f64(0.25)), text("g 50") + text("m 25"))
check("kind 19", ch.call(19), b"")
# A request with id 0 gets no reply even when its kind has one: the next reply is the next call's.
ch.c.sendall(ch.frame(3, 0))
check("values after a send of values", ch.call(10), i32(64))
# A short payload reads as zeros: text of parameter 0 at value 0.
check("text of a short payload", ch.call(4, b"\x00"), text("g 0"))

# Blocks: out = in * gain (0.75); n 0 and 200 count as 128; events outside the block land at 0.
ins = [[(i % 7) / 8.0 for i in range(128)], [-(i % 5) / 8.0 for i in range(128)]]
for seq, n in ((1, 128), (2, 0), (3, 200), (4, 64)):
    out = ch.block(seq, n, ins)
    frames = 64 if n == 64 else 128
    check("block %d left" % seq, out[0][:frames], [x * 0.75 for x in ins[0][:frames]])
    check("block %d right" % seq, out[1][:frames], [x * 0.75 for x in ins[1][:frames]])
# A gain change at offset -3 is applied from frame 0; one at offset 128 too.
out = ch.block(5, 128, ins, ev(3, 0, 0.5, off=-3), 1)
check("event at -3", out[0][0], ins[0][0] * 0.5)
out = ch.block(6, 128, ins, ev(3, 0, 0.25, off=128), 1)
check("event at n", out[0][0], ins[0][0] * 0.25)
out = ch.block(7, 128, ins, ev(3, 0, 1.0, off=64), 1)
check("event at 64 before", out[0][63], ins[0][63] * 0.25)
check("event at 64 after", out[0][64], ins[0][64] * 1.0)
ch.send(17)
ch.end(0)

# A failed open: its reply ends after the text, and the child goes on without an instance.
ch = Child()
check("refused open", ch.call(1, open_payload("refuse")), b"\x00" + text("no such plugin here"))
check("info after a failed open", ch.call(2), b"")
ch.c.shutdown(socket.SHUT_WR)
ch.end(0)

# Broken streams end the child with 0: a length of 4, and a frame claiming 1 GiB cut short.
for what, raw in (("length 4", struct.pack("<IBi", 4, 2, 1)),
                  ("length 2^30 + 1", struct.pack("<IBi", (1 << 30) + 1, 2, 1)),
                  ("1 GiB cut short", struct.pack("<IBi", 1 << 30, 2, 1) + b"x" * 1000)):
    ch = Child()
    ch.c.sendall(raw)
    if what == "1 GiB cut short":
        ch.c.shutdown(socket.SHUT_WR)
    ch.end(0)
    if fails and fails[-1].startswith("exit status"):
        fails[-1] = what + ": " + fails[-1]

# Bad environments end with 2 before anything.
for v in ("x", "a\nb"):
    env = dict(os.environ)
    env["QUORVANE_PLUGHOST"] = v
    check("environment %r" % v, subprocess.run([BIN], env=env).returncode, 2)

if fails:
    print("\n".join(fails))
    sys.exit(1)
print("ok")
