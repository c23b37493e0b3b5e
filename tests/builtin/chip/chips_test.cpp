// Published behaviour of the chips, typed from their public documentation: duty patterns,
// noise shift registers, frame counters, pitch formulas and levels, read through the models'
// views, noise registers, register files and settled output.
#include <functional>
#include <random>
#include <set>

#include "rig.h"

using namespace chiptest;

namespace {

xnPatch tonePatch(const char* key, double tone) {
  xnPatch p = patchOf(key);
  p.Tone = tone;
  return p;
}

// The output level settled a while after the last change (the step kernel is 16 samples long).
double settled(xnChip& c, double uptoTicks) {
  std::vector<double> L(4096), R(4096);
  c.begin();
  double start = c.curT();
  c.run(uptoTicks);
  int n = std::min(4096, int((uptoTicks - start) * 48000 / c.clockHz()));
  c.read(L.data(), R.data(), n);
  // The next block starts here, so writes made before the next call land at this time.
  c.begin();
  return L[size_t(n - 1)];
}

// A fresh NES's triangle rests on step 15, which the mixer always adds.
const double nesTriRest = 159.79 / (8227.0 / 15 + 100);

// Steps a chip's noise register one event at a time through extra until it repeats.
int64_t lfsrPeriod(xnChip& c, double tick, int64_t cap = 1 << 24) {
  std::set<int64_t> seen;
  xnExtra first = c.extra();
  double t = c.curT();
  for (int64_t i = 1; i <= cap; i++) {
    t += tick;
    c.run(t);
    if (c.extra().lfsr == first.lfsr) return i;
  }
  return -1;
}

TEST(Nes, PublishedBehaviour) {
  tables();
  {
    SCOPED_TRACE("duty patterns, stepped down from step 0");
    const int rows[4][8] = {{0, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 1, 1, 1, 1}};
    for (int d = 0; d < 4; d++) {
      auto c = xnMakeChip("nes", 48000);
      c->write(0x4015, 1);
      c->write(0x4000, 0x30 | (d << 6) | 15);
      c->write(0x4001, 0x08);  // negate with shift 0: the target never overflows
      c->write(0x4002, 0xFF);
      c->write(0x4003, 0x07);  // period 2047: a step every 4096 cycles
      // Steps run at 0 (after the write's reset at time 0 the first step is due at 0).
      std::vector<int> got;
      for (int k = 0; k < 8; k++) {
        double mid = 4096.0 * k + 2048;
        got.push_back(settled(*c, mid) > nesTriRest + 0.005 ? 1 : 0);
      }
      // The sequencer counts down: step k plays entry (8 - k) mod 8, after the first step at 0.
      std::vector<int> want;
      for (int k = 0; k < 8; k++) want.push_back(rows[d][(8 - (k + 1)) % 8]);
      EXPECT_EQ(got, want) << "duty " << d;
    }
  }
  {
    SCOPED_TRACE("pulse and triangle pitch, silence below period 8 and at a sweep target of 0x800");
    auto c = xnMakeChip("nes", 48000);
    std::vector<xnChView> v;
    c->write(0x4000, 0x3F);
    c->write(0x4002, 253);
    c->write(0x4003, 0x08);
    c->write(0x400A, 100);
    c->write(0x400B, 0x08);
    c->write(0x4008, 0xFF);
    c->run(20000);
    auto views = c->view(v);
    EXPECT_NEAR(views[0].hz, 1789773.0 / (16 * 254), 1e-9);
    EXPECT_EQ(views[0].v, 15);
    EXPECT_NEAR(views[2].hz, 1789773.0 / (32 * 101), 1e-9);
    c->write(0x4002, 7);
    c->write(0x4003, 0x08);
    EXPECT_EQ(c->view(v)[0].v, 0) << "period 7 is silent";
    c->write(0x4002, 0x00);
    c->write(0x4003, 0x0C);  // period 0x400
    c->write(0x4001, 0x01);  // shift 1, target 0x600
    EXPECT_EQ(c->view(v)[0].v, 15);
    c->write(0x4002, 0xAB);
    c->write(0x4003, 0x0D);  // period 0x5AB: target 0x5AB + 0x2D5 = 0x880
    EXPECT_EQ(c->view(v)[0].v, 0) << "a sweep target past 0x7FF is silent even unswept";
  }
  {
    SCOPED_TRACE("frame counter: envelope steps at 7457, 14913, 22371, 29829, then every 29830");
    auto c = xnMakeChip("nes", 48000);
    std::vector<xnChView> v;
    c->write(0x4015, 1);
    c->write(0x4000, 0x80);  // envelope, period 0, no loop
    c->write(0x4002, 100);
    c->write(0x4003, 0x08);
    double steps[] = {7457, 14913, 22371, 29829, 37287, 44743, 52201, 59659, 67117};
    int64_t decay = 15;
    c->run(7456);
    EXPECT_EQ(c->view(v)[0].v, 0) << "decay starts at 0 until the first step";
    for (double s : steps) {
      c->run(s - 1);
      int64_t before = c->view(v)[0].v;
      c->run(s);
      int64_t after = c->view(v)[0].v;
      EXPECT_NE(before, after) << s;
      EXPECT_EQ(after, decay) << s;
      decay--;
    }
  }
  {
    SCOPED_TRACE("length counters run on the second and fourth steps");
    auto c = xnMakeChip("nes", 48000);
    std::vector<xnChView> v;
    c->write(0x4015, 1);
    c->write(0x4000, 0x1F);  // constant 15, counting length
    c->write(0x4002, 100);
    c->write(0x4003, 0x18);  // length load index 3: 2
    c->run(14912);
    EXPECT_EQ(c->view(v)[0].v, 15);
    c->run(29829);
    EXPECT_EQ(c->view(v)[0].v, 0) << "two half frames empty a length of 2";
    const int loads[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                           12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
    for (int i : {0, 1, 9, 31}) {
      auto d = xnMakeChip("nes", 48000);
      d->write(0x4015, 1);
      d->write(0x4000, 0x1F);
      d->write(0x4002, 100);
      d->write(0x4003, (i << 3));
      // Half frames at 14913 + 29830 k and 29829 + 29830 k.
      int n = loads[i];
      double last = (n % 2) ? 14913 + 29830.0 * (n / 2) : 29829 + 29830.0 * (n / 2 - 1);
      d->run(last - 1);
      EXPECT_EQ(d->view(v)[0].v, 15) << i;
      d->run(last);
      EXPECT_EQ(d->view(v)[0].v, 0) << i;
    }
  }
  {
    SCOPED_TRACE("noise: periods of the table; 32767 steps long, 93 short, from seed 1");
    const int periods[16] = {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068};
    for (int i = 0; i < 16; i++) {
      auto c = xnMakeChip("nes", 48000);
      std::vector<xnChView> v;
      c->write(0x400E, i);
      EXPECT_NEAR(c->view(v)[3].hz, 1789773.0 / periods[i], 1e-9);
    }
    for (auto [mode, want] : {std::pair{0, 32767}, std::pair{0x80, 93}}) {
      auto c = xnMakeChip("nes", 48000);
      c->write(0x400E, mode);  // period 4
      c->run(0.5);             // the first step at 0
      EXPECT_EQ(lfsrPeriod(*c, 4, 40000), want) << mode;
    }
  }
  {
    SCOPED_TRACE("mixer: pulses 95.88 / (8128 / p + 100), the rest 159.79 / (1 / d + 100)");
    for (int a = 0; a < 16; a++)
      for (int b = 0; b < 16; b++) {
        auto c = xnMakeChip("nes", 48000);
        c->write(0x4015, 3);
        for (int i = 0; i < 2; i++) {
          c->write(0x4000 + 4 * i, 0xF0 | (i == 0 ? a : b));  // duty 3: high on step 0
          c->write(0x4001 + 4 * i, 0x08);
          c->write(0x4002 + 4 * i, 0xFF);
          c->write(0x4003 + 4 * i, 0x07);
        }
        // Steps at 0 (entry 7 = 1) then 4096 (entry 6 = 1): both high in between.
        double lv = settled(*c, 3000) - nesTriRest;
        double p = a + b;
        EXPECT_NEAR(lv, p == 0 ? 0 : 95.88 / (8128.0 / p + 100), 1e-9) << a << " " << b;
      }
    // The other formula over triangle and noise levels: the triangle rests on step 15 (a period
    // of 0 holds it) and the noise's register starts with bit 0 set, so one step of period 4
    // (at time 0) leaves bit 0 clear and the noise sounds its level.
    for (int nl = 0; nl < 16; nl++) {
      auto c = xnMakeChip("nes", 48000);
      c->write(0x4015, 12);
      c->write(0x4008, 0xFF);
      c->write(0x400A, 0);
      c->write(0x400B, 0);
      c->write(0x400C, 0x30 | nl);
      c->write(0x400E, 15);  // period 4068: no second step before the reading
      c->write(0x400F, 0x08);
      double lv = settled(*c, 3000);
      int64_t bit0 = c->extra().lfsr & 1;
      double d = 15 / 8227.0 + (bit0 == 0 ? nl : 0) / 12241.0;
      EXPECT_NEAR(lv, 159.79 / (1 / d + 100), 1e-9) << nl;
    }
  }
}

TEST(GameBoy, PublishedBehaviour) {
  tables();
  {
    SCOPED_TRACE("pitch and noise formulas through the channel views");
    auto c = xnMakeChip("gb", 48000);
    std::vector<xnChView> v;
    c->write(0xFF12, 0xF0);
    c->write(0xFF13, 0x00);
    c->write(0xFF14, 0x87);  // freq 0x700
    c->write(0xFF1D, 0x00);
    c->write(0xFF1E, 0x06);
    c->write(0xFF22, 0x35);  // shift 3, divider 5
    auto vs = c->view(v);
    EXPECT_NEAR(vs[0].hz, 131072.0 / (2048 - 0x700), 1e-9);
    EXPECT_NEAR(vs[2].hz, 65536.0 / (2048 - 0x600), 1e-9);
    EXPECT_NEAR(vs[3].hz, 4194304.0 / (80 * 8), 1e-9);
    EXPECT_EQ(vs[0].v, 15);
    EXPECT_EQ(vs[0].pan, 3);
  }
  {
    SCOPED_TRACE("noise register: 32767 steps wide, 127 in 7-bit mode");
    for (auto [w, want] : {std::pair{0, 32767}, std::pair{8, 127}}) {
      auto c = xnMakeChip("gb", 48000);
      c->write(0xFF21, 0xF0);
      c->write(0xFF22, w);  // divider 8, shift 0
      c->write(0xFF23, 0x80);
      c->run(8.5);  // the first step, one period after the trigger
      EXPECT_EQ(lfsrPeriod(*c, 8, 40000), want) << w;
    }
  }
  {
    SCOPED_TRACE("DAC: 1 - v/7.5, a powered idle channel adds +1; sides scale by (v + 1)/32");
    auto c = xnMakeChip("gb", 48000);
    c->write(0xFF24, 0x77);
    c->write(0xFF25, 0x11);       // channel 1 on both sides
    c->write(0xFF12, 0x08);       // DAC on, level 0, not triggered
    double idle = settled(*c, 2000);
    EXPECT_NEAR(idle, 1 * 8 / 32.0, 1e-9);
    c->write(0xFF24, 0x30);  // left volume 3
    double quieter = settled(*c, 4000);
    EXPECT_NEAR(quieter, 1 * 4 / 32.0, 1e-9);
  }
  {
    SCOPED_TRACE("duty patterns");
    const int rows[4][8] = {{0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 0}};
    for (int d = 0; d < 4; d++) {
      auto c = xnMakeChip("gb", 48000);
      c->write(0xFF25, 0x11);
      c->write(0xFF11, d << 6);
      c->write(0xFF12, 0xF0);
      c->write(0xFF13, 0x00);
      c->write(0xFF14, 0x80);  // freq 0: a step every 8192 ticks
      std::vector<int> got, want;
      for (int k = 0; k < 8; k++) {
        // After the trigger at 0 the first step falls at 8192 (pos 1).
        double mid = 8192.0 * (k + 1) + 4096;
        got.push_back(settled(*c, mid) < 0.1 ? 1 : 0);
        want.push_back(rows[d][(k + 1) % 8]);
      }
      EXPECT_EQ(got, want) << d;
    }
  }
}

TEST(GameBoy, FrameSequencer) {
  tables();
  std::vector<xnChView> v;
  {
    SCOPED_TRACE("length counters run on steps 0, 2, 4 and 6: ticks 8192, 24576, 40960, 57344");
    for (auto [load, offAt] : {std::pair{63, 8192.0}, std::pair{62, 24576.0}, std::pair{60, 57344.0}}) {
      auto c = xnMakeChip("gb", 48000);
      c->write(0xFF11, load);  // length 64 − load
      c->write(0xFF12, 0xF0);
      c->write(0xFF14, 0xC0);  // trigger with the length counter on
      c->run(offAt - 1);
      EXPECT_GT(c->view(v)[0].v, 0) << load;
      c->run(offAt);
      EXPECT_EQ(c->view(v)[0].v, 0) << load;
    }
  }
  {
    SCOPED_TRACE("sweep on steps 2 and 6");
    auto c = xnMakeChip("gb", 48000);
    c->write(0xFF10, 0x11);  // period 1, up, shift 1
    c->write(0xFF12, 0xF0);
    c->write(0xFF13, 0x00);
    c->write(0xFF14, 0x81);  // freq 0x100
    c->run(24575);
    EXPECT_EQ(c->view(v)[0].p, 0x100);
    c->run(24576);
    EXPECT_EQ(c->view(v)[0].p, 0x180);
    c->run(57343);
    EXPECT_EQ(c->view(v)[0].p, 0x180);
    c->run(57344);
    EXPECT_EQ(c->view(v)[0].p, 0x240);
  }
  {
    SCOPED_TRACE("envelope on step 7: tick 65536, then every 65536 at period 1");
    auto c = xnMakeChip("gb", 48000);
    c->write(0xFF12, 0xF1);  // level 15, down, period 1
    c->write(0xFF14, 0x80);
    c->run(65535);
    EXPECT_EQ(c->view(v)[0].v, 15);
    c->run(65536);
    EXPECT_EQ(c->view(v)[0].v, 14);
    c->run(65536 * 2);
    EXPECT_EQ(c->view(v)[0].v, 13);
  }
}

TEST(Sid, PublishedBehaviour) {
  tables();
  std::vector<xnChView> v;
  auto c = xnMakeChip("6581", 48000);
  c->write(0xD400, 0x34);
  c->write(0xD401, 0x12);
  EXPECT_NEAR(c->view(v)[0].hz, 1022727.0 * 0x1234 / 16777216, 1e-9);
  {
    SCOPED_TRACE("23-bit noise, taps 17 and 22, clocked by accumulator bit 19: period 8388607");
    auto s = xnMakeChip("8580", 48000);
    s->write(0xD400, 0x00);
    s->write(0xD401, 0x00);
    s->write(0xD404, 0x80);
    // Frequency 0x8000: bit 19 rises once every 32 cycles.
    s->write(0xD401, 0x80);
    int64_t first = s->extra().lfsr;
    EXPECT_EQ(first, 0x7FFFF8);
    // A software copy of the register, stepped beside the chip's for a while.
    int64_t reg = first;
    for (int i = 0; i < 50; i++) reg = ((reg << 1) & 0x7FFFFF) | (((reg >> 17) ^ (reg >> 22)) & 1);
    double t = 0;
    while (s->extra().lfsr != reg && t < 1e6) {
      t += 32;
      s->run(t);
    }
    EXPECT_EQ(s->extra().lfsr, reg);
    int64_t n = 0, r2 = 0x7FFFF8;
    do {
      r2 = ((r2 << 1) & 0x7FFFFF) | (((r2 >> 17) ^ (r2 >> 22)) & 1);
      n++;
    } while (r2 != 0x7FFFF8 && n < 9000000);
    EXPECT_EQ(n, 8388607);
  }
  {
    SCOPED_TRACE("noise output bits 22, 20, 16, 13, 11, 7, 4, 2");
    int64_t lfsr = (1 << 22) | (1 << 16) | (1 << 4);
    EXPECT_EQ(xnSidWave(0x80, 0, 0, 0, lfsr, false), (1 << 11) | (1 << 9) | (1 << 5));
  }
  {
    SCOPED_TRACE("attack rates against the data sheet's times (255 steps within 15 %)");
    const int per[16] = {9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907, 11720, 19532, 31251};
    const double ms[16] = {2, 8, 16, 24, 38, 56, 68, 80, 100, 250, 500, 800, 1000, 3000, 5000, 8000};
    for (int i = 0; i < 16; i++) {
      double got = 255.0 * per[i] / 1022727 * 1000;
      EXPECT_NEAR(got / ms[i], 1, 0.15) << i;
    }
  }
  {
    SCOPED_TRACE("decay stops at sustain × 17 and the exponential breaks slow it");
    auto s = xnMakeChip("6581", 48000);
    s->write(0xD405, 0x00);  // attack 0, decay 0
    s->write(0xD406, 0x80);  // sustain 8
    s->write(0xD404, 0x21);
    s->run(400000);
    EXPECT_EQ(s->view(v)[0].env, 8 * 17);
  }
}

TEST(Fm, PublishedBehaviour) {
  tables();
  EXPECT_EQ(logSin[0], int(std::floor(-256 * std::log2(std::sin(M_PI * 0.5 / 512)) + 0.5)));
  EXPECT_EQ(logSin[255], 0);
  EXPECT_DOUBLE_EQ(expTab[0], 1);
  EXPECT_NEAR(expTab[255], std::pow(2.0, -255 / 256.0), 1e-15);
  auto tune = xnTuneOf("gen", "fm bass", 0, 0, false, 69);
  EXPECT_NEAR(tune.hz, 53267.041666666664 * 1083 * 8 / 1048576, 1e-9);
  auto c = xnMakeChip("gen", 48000);
  std::vector<xnChView> v;
  xnPatch p = patchOf("gen");
  xnSt st;
  st.m = 69, st.vol = 15, st.l2 = 8, st.gate = true;
  c->drive(0, "fm bass", st, true, p);
  auto vs = c->view(v);
  ASSERT_EQ(vs.size(), 10u);
  EXPECT_EQ(vs[0].p, 1083 | (4 << 11));
  auto regs = c->regList();
  EXPECT_EQ(regs[7], 0xF0);
  EXPECT_EQ(regs[2], 4 | (6 << 3));
  // Carrier (operator 4 of algorithm 4) at vol 15 keeps the preset's level; modulator at
  // "bright" 8 keeps its own too.
  EXPECT_EQ(regs[6], 8);
  EXPECT_EQ(regs[3], 24);
  st.vol = 0;
  c->drive(0, "fm bass", st, false, p);
  EXPECT_EQ(c->regList()[6], 127) << "vol 0 silences the carrier";
}

TEST(SDsp, PublishedBehaviour) {
  tables();
  struct {
    int64_t nib, shift, filter, p1, p2, want;
  } brr[] = {
      {7, 12, 0, 0, 0, 7 * 4096 / 2},  {-8, 12, 0, 0, 0, -8 * 4096 / 2}, {5, 13, 0, 0, 0, 0},
      {-1, 15, 0, 0, 0, -2048},        {0, 0, 1, 1000, 0, 1000 + (-1000 >> 4)},
      {0, 0, 2, 1000, 500, 2000 + (-3000 >> 5) - 500 + (500 >> 4)},
      {0, 0, 3, 1000, 500, 2000 + (-13000 >> 6) - 500 + (1500 >> 4)},
      {7, 12, 2, 32767, -32768, 32767},
  };
  for (auto& b : brr) EXPECT_EQ(xnBrrDec(b.nib, b.shift, b.filter, b.p1, b.p2), b.want);
  // A coded ramp decodes close to the input and is a multiple of 16 long.
  std::vector<double> x;
  for (int i = 0; i < 40; i++) x.push_back(std::sin(i * 0.3) * 0.8);
  auto d = xnBrr(x);
  ASSERT_EQ(d.size(), 48u);
  for (int i = 0; i < 40; i++) EXPECT_NEAR(double(d[size_t(i)]), std::floor(14000 * x[size_t(i)] + 0.5), 800) << i;
  auto c = xnMakeChip("snes", 48000);
  std::vector<xnChView> v;
  xnPatch p = tonePatch("snes", 1);
  c->global(p, "saw");
  EXPECT_EQ(c->regList()[66], 6);
  EXPECT_EQ(c->regList()[67], 80);
  EXPECT_EQ(c->regList()[68], 52);
  p.Tone = 0.01;
  c->global(p, "saw");
  EXPECT_EQ(c->regList()[66], 0);
  EXPECT_EQ(c->regList()[68], 0);
  p.Tone = 0.02;
  c->global(p, "saw");
  EXPECT_EQ(c->regList()[66], 1);
  {
    SCOPED_TRACE("noise register 32767 steps long at the fastest rate");
    auto s = xnMakeChip("snes", 48000);
    xnSt st;
    st.m = 36 + 2 * (31 - 12), st.vol = 15, st.gate = true;  // rate index 31: every sample
    s->drive(0, "noise", st, true, p);
    s->run(1.5);
    EXPECT_EQ(lfsrPeriod(*s, 1, 40000), 32767);
  }
}

TEST(SDsp, EveryBrrNibbleShiftAndFilter) {
  QV_NEED_MODELS();
  std::mt19937 g(9);
  std::uniform_int_distribution<int> u(-32768, 32767);
  std::vector<double> rows;
  for (int nib = -8; nib <= 7; nib++)
    for (int sh = 0; sh <= 15; sh++)
      for (int f = 0; f < 4; f++)
        for (int k = 0; k < 8; k++) {
          int64_t p1 = u(g), p2 = u(g);
          rows.insert(rows.end(), {double(nib), double(sh), double(f), double(p1), double(p2),
                                   double(xnBrrDec(nib, sh, f, p1, p2))});
        }
  EXPECT_TRUE(qvtest::runModel("brr.py", {qvtest::writeF64(rows)}));
}

TEST(SDsp, Envelope) {
  tables();
  std::vector<xnChView> v;
  auto c = xnMakeChip("snes", 48000);
  xnPatch p = patchOf("snes");
  xnSt st;
  st.m = 60, st.vol = 15, st.gate = true;
  c->drive(0, "saw", st, true, p);
  auto level = [&](double t) {
    c->run(t);
    return c->view(v)[0].v;  // floor(15 · env / 2047 + 0.5)
  };
  EXPECT_EQ(level(1.5), 8) << "attack: +1024 a sample at rate 31";
  EXPECT_EQ(level(2.5), 15) << "then 2047 and decay";
  // Decay: −((e − 1) >> 8) − 1 every 12 samples down to 1536, where it sustains.
  int64_t env = 2047, n = 0;
  while (env > 1536) env -= ((env - 1) >> 8) + 1, n++;
  EXPECT_EQ(level(2.5 + 12.0 * double(n) - 12), int64_t(std::floor(15.0 * (env + ((env - 1) >> 8) + 1) / 2047 + 0.5)));
  EXPECT_EQ(level(2.5 + 12.0 * double(n) + 100), int64_t(std::floor(15.0 * env / 2047 + 0.5)));
  EXPECT_EQ(level(5000), int64_t(std::floor(15.0 * env / 2047 + 0.5))) << "sustain holds";
  c->mute(0);
  double t0 = c->curT();
  EXPECT_GT(level(t0 + 100), 0);
  EXPECT_EQ(level(t0 + 256), 0) << "release: −8 a sample, off within 256 samples";
}

TEST(Sn76489, PublishedBehaviour) {
  tables();
  std::vector<xnChView> v;
  auto c = xnMakeChip("sms", 48000);
  // Latch tone 1, low 4 bits 0xE; data byte 0x0F: period 0xFE.
  c->write(0, 0x8E);
  c->write(0, 0x0F);
  c->write(0, 0x90 | 3);
  auto vs = c->view(v);
  EXPECT_EQ(vs[0].p, 0xFE);
  EXPECT_NEAR(vs[0].hz, 3579545.0 / (32 * 0xFE), 1e-9);
  EXPECT_EQ(vs[0].v, 12);
  for (auto [ctl, want] : {std::pair{0xE4, 512.0}, std::pair{0xE5, 1024.0}, std::pair{0xE6, 2048.0}}) {
    c->write(0, ctl);
    EXPECT_NEAR(c->view(v)[3].hz, 3579545.0 / want, 1e-9) << ctl;
  }
  struct {
    int ctl;
    double tone;
    int64_t period;
  } noise[] = {{0xE4, 0, 57337}, {0xE4, 1, 32767}, {0xE0, 0, 16}, {0xE0, 1, 15}};
  for (auto& n : noise) {
    auto s = xnMakeChip("sms", 48000);
    s->global(tonePatch("sms", n.tone), "white");
    s->write(0, n.ctl);  // rate 512: a shift every 32 counts
    s->run(0.5);
    EXPECT_EQ(lfsrPeriod(*s, 32, 70000), n.period) << n.ctl << " " << n.tone;
  }
  for (int a = 0; a < 15; a++) EXPECT_NEAR(20 * std::log10(snAtt[a]), -2.0 * a, 1e-9);
  EXPECT_EQ(snAtt[15], 0);
}

TEST(Ay, PublishedBehaviour) {
  tables();
  std::vector<xnChView> v;
  auto c = xnMakeChip("ay", 48000);
  c->write(0, 0x34);
  c->write(1, 0x12);
  auto vs = c->view(v);
  EXPECT_EQ(vs[0].p, 0x234) << "the period's high register keeps 4 bits";
  EXPECT_NEAR(vs[0].hz, 894886.0 / (16 * 0x234), 1e-9);
  const int masks[16] = {255, 15, 255, 15, 255, 15, 31, 255, 31, 31, 31, 255, 255, 15, 255, 255};
  for (int r = 0; r < 16; r++) {
    auto d = xnMakeChip("ay", 48000);
    d->write(r, 0xFF);
    EXPECT_EQ(d->regList()[size_t(r)], masks[r]) << r;
  }
  {
    SCOPED_TRACE("17-bit noise, taps 0 and 3: period 131071");
    auto d = xnMakeChip("ay", 48000);
    d->write(6, 1);  // a step every 2 counts
    d->run(0.5);
    EXPECT_EQ(lfsrPeriod(*d, 2, 140000), 131071);
  }
}

TEST(Ay, EnvelopeShapes) {
  tables();
  std::vector<xnChView> v;
  // Shapes 8 and 12 repeat a 32-step ramp (256 · EP clocks of 894886 Hz, 32 · EP counts here);
  // 10 and 14 turn at each end, a cycle of 512 · EP clocks.
  struct {
    int shape;
    int first, cycleSteps;
  } shapes[] = {{8, 15, 32}, {10, 15, 64}, {12, 0, 32}, {14, 0, 64}};
  const int EP = 3;
  for (auto& sh : shapes) {
    auto c = xnMakeChip("ay", 48000);
    c->write(8, 16);  // channel a follows the envelope
    c->write(11, EP);
    c->write(12, 0);  // the period's high byte starts at 255
    c->write(13, sh.shape);
    std::vector<int64_t> lv;
    for (int k = 0; k < 3 * sh.cycleSteps; k++) {
      c->run(double(k) * EP + 0.5);
      lv.push_back(c->view(v)[0].v);
    }
    EXPECT_EQ(lv[0], sh.first) << sh.shape;
    EXPECT_EQ(lv[31], 15 - sh.first) << sh.shape << ": a full ramp in 32 steps";
    for (size_t k = 0; k + size_t(sh.cycleSteps) < lv.size(); k++) EXPECT_EQ(lv[k], lv[k + size_t(sh.cycleSteps)]) << sh.shape << " " << k;
    bool shorter = true;
    for (size_t k = 0; k + 32 < lv.size(); k++) shorter &= lv[k] == lv[k + 32];
    EXPECT_EQ(shorter, sh.cycleSteps == 32) << sh.shape;
  }
  // The 16 levels of the output, through the mixer: a fixed amplitude and both sources off.
  const double levels[16] = {0, 0.00999465934234, 0.0144502937362, 0.0210574502174, 0.0307011520562, 0.0455481803616,
                             0.0644998855573, 0.107362478065, 0.126588845655, 0.20498970016, 0.292210269322,
                             0.372838941024, 0.492530708782, 0.635324635691, 0.805584802014, 1.0};
  for (int a = 0; a < 16; a++) {
    auto c = xnMakeChip("ay", 48000);
    c->write(8, a);  // R7 starts 63: tone and noise disabled, the level is constant
    EXPECT_NEAR(settled(*c, 4000), levels[a] / 3, 1e-12) << a;
  }
}

TEST(Tia, PublishedBehaviour) {
  tables();
  const double clock = 31399.51754385965;
  // At an output rate equal to the chip clock every clock is one sample, so the output repeats
  // after exactly the channel's period in clocks.
  auto periodOf = [&](int audc, int audf) {
    auto c = xnMakeChip("tia", clock);
    c->write(0, audc);
    c->write(2, audf);
    c->write(4, 15);
    std::vector<double> y, L(128), R(128);
    for (int b = 0; b < 96; b++) {
      c->begin();
      c->run(c->curT() + 128);
      c->read(L.data(), R.data(), 128);
      y.insert(y.end(), L.begin(), L.end());
    }
    for (size_t P = 1; P < 5000; P++) {
      bool same = true;
      for (size_t i = 1024; i < 1024 + 5000 && same; i++) same = std::fabs(y[i + P] - y[i]) < 1e-9;
      if (same) return int(P);
    }
    return -1;
  };
  for (int audc : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15})
    for (int audf : {0, 3}) EXPECT_EQ(periodOf(audc, audf), tiaDiv[audc] * (audf + 1)) << audc << " " << audf;
  EXPECT_EQ(tiaDiv[15], 93) << "f p5d6 plays 93 clocks a cycle per step, as its key is tuned";
  for (int audc : {0, 11}) {
    auto c = xnMakeChip("tia", clock);
    c->write(0, audc);
    c->write(4, 15);
    std::vector<double> L(128), R(128);
    c->begin();
    c->run(128);
    c->read(L.data(), R.data(), 128);
    c->begin();
    c->run(256);
    c->read(L.data(), R.data(), 128);
    for (double x : L) EXPECT_NEAR(x, 0.5, 1e-9) << "AUDC " << audc << " holds its bit high";
  }
}

TEST(Pce, PublishedBehaviour) {
  tables();
  std::vector<xnChView> v;
  auto c = xnMakeChip("pce", 48000);
  c->write(0, 0x34);
  c->write(1, 0x12);
  auto vs = c->view(v);
  EXPECT_EQ(vs[0].p, 0x234);
  EXPECT_NEAR(vs[0].hz, 3579545.0 / (32 * 0x234), 1e-9);
  c->write(24, 0x80 | 31);
  EXPECT_NEAR(c->view(v)[4].hz, 3579545.0 / 64, 1e-9);
  {
    SCOPED_TRACE("noise 32767 steps, one every (32 - nf) x 64 clocks");
    auto d = xnMakeChip("pce", 48000);
    d->write(25, 0x80 | 30);  // channel 6, a step every 128 clocks
    d->write(22, 0x9F);       // on, volume 31
    d->run(128.5);
    EXPECT_EQ(lfsrPeriod(*d, 128, 40000), 32767);
  }
  {
    SCOPED_TRACE("1.5 dB a volume step, 3 dB a balance step");
    auto level = [](int vol, int bal) {
      auto d = xnMakeChip("pce", 48000);
      d->write(3, bal);
      d->write(2, 0x80 | vol);  // wave all 16: sample 16 → (16 − 15.5)/15.5 on each side
      std::vector<double> L(4096), R(4096);
      d->begin();
      d->run(4000);
      d->read(L.data(), R.data(), 50);
      return L[49];
    };
    double full = level(31, 0xFF);
    EXPECT_NEAR(full, 0.25 * 0.5 / 15.5, 1e-12);
    EXPECT_NEAR(20 * std::log10(level(30, 0xFF) / full), -1.5, 1e-9);
    EXPECT_NEAR(20 * std::log10(level(31, 0xEF) / full), -3, 1e-9);
  }
}

}  // namespace

namespace {

// Runs a SID for `cycles` chip cycles, one oversample at a time (at 48 kHz), calling `see` after
// each with the chip time reached.
void sidSteps(xnChip& c, double cycles, const std::function<void(double)>& see) {
  const double dcyc = 1022727.0 / (4 * 48000);
  std::vector<double> L(128), R(128);
  double end = c.curT() + cycles;
  while (c.curT() < end) {
    c.begin();
    const double t0 = c.curT();
    for (int k = 1; k <= 512; k++) {
      c.run(t0 + k * dcyc);
      see(c.curT());
    }
    c.read(L.data(), R.data(), 128);
  }
}

}  // namespace

TEST(Sid, ExponentialBreaks) {
  tables();
  // The data sheet's decay curve: below each break level the counter steps at a longer multiple
  // of the rate period. Levels 255..94 step once a period, 93..55 every 2, 54..27 every 4, 26..15
  // every 8, 14..7 every 16 and 6..1 every 30.
  struct {
    int hi, lo, periods;
  } breaks[] = {{254, 94, 1}, {93, 55, 2}, {54, 27, 4}, {26, 15, 8}, {14, 7, 16}, {6, 1, 30}};
  auto c = xnMakeChip("8580", 48000);
  std::vector<xnChView> v;
  c->write(0xD405, 0x02);  // attack 0 (9 cycles a step), decay 2 (63 cycles)
  c->write(0xD406, 0x00);  // sustain 0: decay falls to 0
  c->write(0xD404, 0x01);
  std::array<double, 256> since{}, held{};
  int last = 0;
  sidSteps(*c, 60000, [&](double t) {
    int e = int(c->view(v)[0].env);
    if (e != last) {
      held[size_t(last)] = t - since[size_t(last)];
      since[size_t(e)] = t;
      last = e;
    }
  });
  EXPECT_EQ(last, 0) << "the decay reached 0";
  for (auto& b : breaks)
    for (int lvl = b.hi; lvl >= b.lo; lvl--)
      EXPECT_EQ(std::lround(held[size_t(lvl)] / 63), b.periods) << "level " << lvl << " held " << held[size_t(lvl)];
}

TEST(Sid, HardSync) {
  tables();
  // Voice n takes its sync from voice (n + 2) mod 3: voice 3 from voice 2. Voice 3's saw is read
  // back through register 27; a sawtooth restart shows as a fall of its top bits.
  struct {
    const char* what;
    int f1, f2, ctl3;
    double interval;  // cycles between restarts
  } cases[] = {
      {"synced by voice 2's wraps", 0, 0x1000, 0x22, 4096},
      {"voice 1 is not its source", 0x1000, 0, 0x22, 16777216.0 / 0xC00},
      {"a source at frequency 0 never syncs", 0, 0, 0x22, 16777216.0 / 0xC00},
      {"without the sync bit it runs free", 0, 0x1000, 0x20, 16777216.0 / 0xC00},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = xnMakeChip("6581", 48000);
    c->write(0xD400, k.f1 & 255), c->write(0xD401, k.f1 >> 8);
    c->write(0xD407, k.f2 & 255), c->write(0xD408, k.f2 >> 8);
    c->write(0xD40E, 0x00), c->write(0xD40F, 0x0C);  // voice 3 at 0xC00: wraps every 5461 cycles
    c->write(0xD412, k.ctl3);
    std::vector<double> falls;
    int64_t prev = 0;
    sidSteps(*c, 40000, [&](double t) {
      c->extra();
      int64_t o = c->regList()[27];
      if (o + 8 < prev) falls.push_back(t);
      prev = o;
    });
    ASSERT_GE(falls.size(), 5u);
    for (size_t i = 1; i < falls.size(); i++) EXPECT_NEAR(falls[i] - falls[i - 1], k.interval, 12) << i;
  }
}

TEST(Fm, EnvelopeIncrementsAndAttack) {
  tables();
  {
    SCOPED_TRACE("the increment patterns of the two tables, typed from the chip's documentation");
    const int lo[4][8] = {{0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
    const int hi[4][8] = {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}};
    // Rates 44..47 step on every counter value (shift 0), so their columns follow the counter.
    for (int r = 44; r < 48; r++)
      for (int e = 0; e < 8; e++) EXPECT_EQ(xnFmInc(r, e), lo[r & 3][e]) << r << " " << e;
    // Rate 8 (shift 9) steps only on multiples of 512, each step the next column.
    for (int e = 0; e < 4096; e++)
      EXPECT_EQ(xnFmInc(8, e), e % 512 == 0 ? lo[0][(e / 512) & 7] : 0) << e;
    for (int r = 48; r < 60; r++)
      for (int e = 0; e < 8; e++) EXPECT_EQ(xnFmInc(r, e + 8 * 37), hi[r & 3][e] << (r / 4 - 12)) << r << " " << e;
    for (int r : {0, 1}) EXPECT_EQ(xnFmInc(r, 0), 0);
    for (int r = 60; r < 64; r++) EXPECT_EQ(xnFmInc(r, 123), 8);
  }
  {
    SCOPED_TRACE("over a whole counter cycle the steps double every four rates, 4:5:6:7 between");
    for (int r = 8; r < 60; r++) {
      int64_t sum = 0;
      for (int e = 0; e < 4096; e++) sum += xnFmInc(r, e);
      EXPECT_EQ(sum, (int64_t(4 + (r & 3)) << (r / 4)) / 4) << r;
    }
  }
  {
    SCOPED_TRACE("attack: env += (~env x inc) >> 4, from silence to full level");
    struct {
      int c;
      std::vector<int> seq;
    } runs[] = {
        {8, {1023, 511, 255, 127, 63, 31, 15, 7, 3, 1, 0}},
        {1, {1023, 959, 899, 842, 789, 739, 692, 648, 607, 569, 533}},
        {2, {1023, 895, 783, 685, 599, 524, 458, 400, 349, 305, 266}},
    };
    for (auto& k : runs) {
      int env = k.seq[0];
      for (size_t i = 1; i < k.seq.size(); i++) {
        env = xnFmAttack(env, 40, k.c);
        EXPECT_EQ(env, k.seq[i]) << "inc " << k.c << " step " << i;
      }
    }
    EXPECT_EQ(xnFmAttack(1023, 62, 8), 0) << "rates above 61 reach full level at once";
    EXPECT_EQ(xnFmAttack(700, 30, 0), 700) << "no step, no change";
    // The whole attack at increment 1 takes a fixed number of steps: each removes a sixteenth.
    int env = 1023, n = 0;
    while (env > 0 && n < 1000) env = xnFmAttack(env, 40, 1), n++;
    EXPECT_EQ(env, 0);
    EXPECT_EQ(n, 73);
  }
}

TEST(SDsp, GaussianRowsAndRates) {
  tables();
  auto G = [](double x) { return std::exp(-x * x / 0.7688); };
  for (int k = 0; k < 256; k++) {
    const double* g = snesGauss[k];
    EXPECT_NEAR(g[0] + g[1] + g[2] + g[3], 1, 1e-12) << "row " << k;
    const double t = k / 256.0, s = G(1 + t) + G(t) + G(1 - t) + G(2 - t);
    EXPECT_NEAR(g[1], G(t) / s, 1e-12) << k;
    if (k > 0) {
      EXPECT_LT(g[1], snesGauss[k - 1][1]) << "the weight of the current sample falls across the row";
      EXPECT_GT(g[2], snesGauss[k - 1][2]) << "the next sample's rises";
    }
  }
  EXPECT_NEAR(snesGauss[0][0], snesGauss[0][2], 1e-15) << "row 0 is centred on its sample";
  EXPECT_NEAR(snesGauss[128][1], snesGauss[128][2], 1e-15) << "row 128 halfway between two";
  {
    SCOPED_TRACE("the 32 rates: noise steps every rates[r] samples");
    const int rates[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
                           64,  48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1};
    for (int r = 0; r < 32; r++) EXPECT_EQ(dspRates[r], rates[r]) << r;
    for (int r : {1, 9, 17, 25, 31}) {
      auto s = xnMakeChip("snes", 48000);
      xnSt st;
      st.m = 36 + 2 * (r - 12), st.vol = 15, st.gate = true;
      s->drive(0, "noise", st, true, patchOf("snes"));
      std::vector<double> at;
      int64_t prev = s->extra().lfsr;
      for (int t = 1; t < 3 * rates[r] + 2 && at.size() < 3; t++) {
        s->run(t + 0.5);
        if (s->extra().lfsr != prev) at.push_back(t), prev = s->extra().lfsr;
      }
      ASSERT_EQ(at.size(), 3u) << r;
      EXPECT_EQ(at[2] - at[1], rates[r]) << r;
      EXPECT_EQ(at[1] - at[0], rates[r]) << r;
    }
  }
}

TEST(Pce, LfoShiftsAndPeriods) {
  tables();
  // Channel 1 plays a square (cells 8 then 0: samples 17 then 1); channel 2 stays off on its first
  // sample, 17, so the LFO adds (17 − 16) shifted by 0, 4 or 8 to channel 1's period.
  auto freq = [](int per, int lfo) {
    const double sr = 192000;
    auto c = xnMakeChip("pce", sr);
    xnPatch p = patchOf("pce");
    for (int i = 0; i < 32; i++) p.Wave[size_t(i)] = i < 16 ? 8 : 0;
    xnSt st;
    st.m = 69, st.vol = 15, st.gate = true;
    c->drive(0, "wave", st, true, p);
    c->write(0, per & 255);
    c->write(1, per >> 8);
    c->write(31, lfo);
    std::vector<double> y, L(1024), R(1024);
    for (int b = 0; b < 375; b++) {
      c->begin();
      c->run(c->curT() + 1024 * 3579545.0 / sr);
      c->read(L.data(), R.data(), 1024);
      y.insert(y.end(), L.begin(), L.end());
    }
    double mean = 0;
    for (size_t i = 4096; i < y.size(); i++) mean += y[i];
    mean /= double(y.size() - 4096);
    double first = -1, last = -1;
    int n = 0;
    for (size_t i = 4097; i < y.size(); i++)
      if (y[i - 1] < mean && y[i] >= mean) {
        double t = double(i - 1) + (mean - y[i - 1]) / (y[i] - y[i - 1]);
        if (first < 0) first = t;
        last = t, n++;
      }
    return n > 1 ? (n - 1) * sr / (last - first) : 0;
  };
  struct {
    int per, lfo, step;  // step: clocks between wave steps
  } cases[] = {{256, 0, 256}, {256, 1, 257}, {256, 2, 272}, {256, 3, 512},
               {0, 0, 4096},  {1, 0, 4},     {3, 0, 4},     {4, 0, 4}, {5, 0, 5}};
  for (auto& k : cases)
    EXPECT_NEAR(freq(k.per, k.lfo) / (3579545.0 / (32.0 * k.step)), 1, 2e-4)
        << "period " << k.per << " lfo " << k.lfo;
}

TEST(Lfsr, NoiseRegistersAgainstPython) {
  QV_NEED_MODELS();
  tables();
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode ? "nes, 93-step mode" : "nes, long mode");
    auto c = xnMakeChip("nes", 48000);
    c->write(0x400E, mode ? 0x80 : 0);  // period 4
    c->run(0.5);                         // the first step at 0
    std::vector<double> seq;
    double t = 0.5;
    for (int i = 0; i < 4000; i++) {
      seq.push_back(double(c->extra().lfsr));
      t += 4;
      c->run(t);
    }
    EXPECT_TRUE(qvtest::runModel("lfsr.py", {"nes", std::to_string(mode), qvtest::writeF64(seq)}));
  }
  {
    SCOPED_TRACE("tia: the 4-, 5- and 9-bit sequences");
    EXPECT_EQ(std::vector<int>(poly4.begin(), poly4.end()), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0}));
    EXPECT_EQ(std::vector<int>(poly5.begin(), poly5.end()),
              (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0}));
    EXPECT_EQ(std::count(poly9.begin(), poly9.end(), 1), 256);
    EXPECT_TRUE(qvtest::runModel("lfsr.py", {"tia", "4", "1", qvtest::writeF64(std::vector<int>(poly4.begin(), poly4.end()))}));
    EXPECT_TRUE(qvtest::runModel("lfsr.py", {"tia", "5", "2", qvtest::writeF64(std::vector<int>(poly5.begin(), poly5.end()))}));
    EXPECT_TRUE(qvtest::runModel("lfsr.py", {"tia", "9", "4", qvtest::writeF64(std::vector<int>(poly9.begin(), poly9.end()))}));
    // A channel on AUDC 8 steps through the 9-bit sequence; its state read through extra.
    const double clock = 31399.51754385965;
    auto c = xnMakeChip("tia", clock);
    c->write(0, 8);
    c->write(4, 15);
    std::vector<double> seq;
    int64_t prev = -1;
    for (int i = 1; i < 40000 && seq.size() < 1200; i++) {
      c->run(i);
      int64_t s = c->extra().lfsr;
      if (s != prev) seq.push_back(double(s)), prev = s;
    }
    EXPECT_TRUE(qvtest::runModel("lfsr.py", {"tia9", qvtest::writeF64(seq)}));
  }
}
