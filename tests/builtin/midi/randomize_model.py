# The MIDI-out instrument's randomize, written from its description. Each line on stdin holds a
# seed and a count of presses: the generator is seeded, then the randomize button is pressed that
# many times on a fresh device (channel 1, a port chosen, nothing sent yet). For each press the
# messages it sends, one hex line each, then a blank line. A controller goes out only when its
# 7-bit value changed, the program only when it changed.
# The generator is the 64-bit Mersenne Twister (the process's random source), a double taking the
# top 53 bits of a draw.
import math
import sys

M64 = (1 << 64) - 1


class MT64:
    def __init__(self, seed):
        self.mt = [0] * 312
        self.mt[0] = seed & M64
        for i in range(1, 312):
            self.mt[i] = (6364136223846793005 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 62)) + i) & M64
        self.i = 312

    def next(self):
        if self.i >= 312:
            for k in range(312):
                y = (self.mt[k] & 0xFFFFFFFF80000000) | (self.mt[(k + 1) % 312] & 0x7FFFFFFF)
                v = self.mt[(k + 156) % 312] ^ (y >> 1)
                if y & 1:
                    v ^= 0xB5026F5AA96619E9
                self.mt[k] = v
            self.i = 0
        x = self.mt[self.i]
        self.i += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000
        x ^= (x << 37) & 0xFFF7EEE000000000
        x ^= x >> 43
        return x & M64

    def uniform(self):
        return (self.next() >> 11) * 2.0 ** -53


CONTROLLERS = [1, 7, 10, 11, 74, 71, 73, 72]

for line in sys.stdin:
    if not line.strip():
        continue
    seed, presses = (int(x) for x in line.split())
    g = MT64(seed)
    last = [-1] * 8
    prog_now = -1
    for _ in range(presses):
        prog = int(g.uniform() * 128)
        v = [g.uniform() for _ in range(8)]
        v[1] = 0.5 + 0.4 * g.uniform()
        v[2] = 0.3 + 0.4 * g.uniform()
        v[3] = 0.6 + 0.4 * g.uniform()
        for i, cc in enumerate(CONTROLLERS):
            x = math.floor(127 * v[i] + 0.5)
            if x != last[i]:
                last[i] = x
                print("b0 %02x %02x" % (cc, x))
        if prog != prog_now:
            prog_now = prog
            print("c0 %02x" % prog)
        print()
