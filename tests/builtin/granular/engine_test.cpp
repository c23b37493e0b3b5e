// The granular synth's sources and processor: the four recipes against the model in ref/, the
// random choice, file sources and names, and the processor's grain placement, messages, mail,
// reverb and its allocation-free render path.
#include <gtest/gtest.h>

#include <cmath>

#include "alloc_count.h"
#include "base/random.h"
#include "builtin/granular/granular.h"
#include "builtin/time/model.h"

using namespace granular;

namespace {

TEST(Sources, TheFourRecipesMatchTheModel) {
  QV_NEED_MODELS();
  std::vector<float> all;
  for (int k = 0; k < 4; k++) {
    // Note 36 is 65.41 Hz and 48000 / 65.41 rounds to 734, so the period checked below is one
    // cycle of the root note in samples.
    auto s = xbSource(k, defaultSeq(), kindNames[k]);
    ASSERT_EQ(s->data.size(), 192000u);
    EXPECT_EQ(s->per, 734);
    EXPECT_EQ(s->root, 36);
    EXPECT_EQ(s->dur, 4);
    EXPECT_TRUE(s->gen);
    float peak = 0;
    for (float x : s->data) peak = std::max(peak, std::fabs(x));
    EXPECT_NEAR(peak, 0.9f, 1e-6f);
    // The recipes go to the model as one run of 768000 samples, so they must be appended in kind
    // order.
    all.insert(all.end(), s->data.begin(), s->data.end());
  }
  EXPECT_TRUE(qvtest::runModel("sources.py", {qvtest::writeF64(all)}));
}

TEST(Sources, RandomChoiceNamesAndFiles) {
  base::rndSeed(11);
  for (int cur = 0; cur < 4; cur++)
    for (int i = 0; i < 50; i++) {
      srcChoice c = randomSource(cur);
      EXPECT_NE(c.kind, cur);
      EXPECT_GE(c.seq.size(), 3u);
      EXPECT_LE(c.seq.size(), 5u);
      for (int v : c.seq) EXPECT_TRUE(v >= 0 && v <= 4);
      EXPECT_EQ(c.name, kindNames[c.kind]);
    }
  struct {
    // Only the last extension is dropped, and the name is cut to 24 bytes without splitting a
    // character: in the last row the two-byte letter would straddle bytes 24 and 25, so it goes
    // whole and 23 letters stay.
    std::string file, name;
  } names[] = {{"My Loop.Final.WAV", "my loop.final"},
               {"take", "take"},
               {"abcdefghijklmnopqrstuvwxyz0123.wav", "abcdefghijklmnopqrstuvwx"},
               {"aaaaaaaaaaaaaaaaaaaaaaa\xc3\xa9.wav", "aaaaaaaaaaaaaaaaaaaaaaa"}};
  for (auto& n : names) EXPECT_EQ(sourceName(n.file), n.name);
  // a 30 s stereo file becomes 20 s of mono; a silent one a source of zeros
  wa::AudioBuffer b;
  b.SampleRate = 44100;
  b.Ch.assign(2, std::vector<float>(44100 * 30, 0.f));
  for (size_t i = 0; i < b.Ch[0].size(); i++) b.Ch[0][i] = 0.2f * std::sin(0.01f * float(i)), b.Ch[1][i] = 0.1f;
  auto s = fileSourceOf(b, "Long.wav");
  EXPECT_EQ(s->data.size(), size_t(44100 * 20));
  EXPECT_EQ(s->dur, 20);
  EXPECT_EQ(s->sr, 44100);
  EXPECT_FALSE(s->gen);
  EXPECT_EQ(s->name, "long");
  float peak = 0;
  for (float x : s->data) peak = std::max(peak, std::fabs(x));
  EXPECT_NEAR(peak, 0.9f, 1e-5f);
  wa::AudioBuffer z;
  z.SampleRate = 48000;
  z.Ch.assign(1, std::vector<float>(100, 0.f));
  // Silence has a peak of 0, so scaling it to 0.9 by division would give NaN, which would fail
  // this comparison with zero.
  auto zs = fileSourceOf(z, "z");
  for (float x : zs->data) EXPECT_EQ(x, 0.f);
}

// ---- the processor ----

struct rig {
  xbProc p;
  double sr;
  // Frames rendered so far. Messages and renders both take their time from it, so whoever calls
  // the processor's render directly must advance it too.
  int64_t frame = 0;
  explicit rig(double rate = 48000) : p(rate), sr(rate) {}
  void msg(xbMsg m) { p.send(m, double(frame) / sr); }
  void source(int kind) {
    auto s = xbSource(kind, defaultSeq(), kindNames[kind]);
    xbMsg m;
    m.t = xbKind::buf;
    m.data = s->data;
    m.sr = 48000;
    m.per = 734;
    m.root = 36;
    msg(std::move(m));
  }
  // Positions fall in 0 to 0.999 (even slots) and sides in -1 to 0.999 (odd slots). The standard
  // fixes the generator's output, so a seed gives the same flock on every platform.
  void birds(double grain, uint32_t seed = 1) {
    xbMsg m;
    m.t = xbKind::b;
    std::mt19937 g(seed);
    for (int k = 0; k < 24; k++) {
      m.b[size_t(2 * k)] = float((g() % 1000) / 1000.0);
      m.b[size_t(2 * k + 1)] = float((g() % 2000) / 1000.0 - 1);
    }
    m.grain = grain;
    m.drive = 0.25;
    msg(std::move(m));
  }
  void on(double n, int64_t id = 0, double at = 0) {
    xbMsg m;
    m.t = xbKind::on;
    m.n = n;
    m.v = 0.8;
    m.id = id;
    m.at = at;
    msg(std::move(m));
  }
  // Renders whole quanta of 128 frames and returns the left channel alone; a test that needs the
  // right one calls render itself.
  std::vector<float> run(int quanta) {
    std::vector<float> L(size_t(quanta) * 128), R(L.size());
    for (int q = 0; q < quanta; q++) {
      p.render(L.data() + 128 * q, R.data() + 128 * q, 128, double(frame) / sr);
      frame += 128;
    }
    return L;
  }
};

TEST(GrainEngine, HeldNotesMatchTheModel) {
  QV_NEED_MODELS();
  struct cse {
    int kind;  // -1: a file (no period)
    double grain, bend, note;
  } cases[] = {{0, 0.12, 0, 36}, {1, 0.12, 0, 43}, {2, 0.12, 0, 48}, {3, 0.12, 0, 31}, {-1, 0.12, 0, 60},
               {0, 0.02, 0, 36}, {3, 0.4, 0, 40},  {2, 0.12, 2, 45}};
  for (auto& c : cases) {
    rig r;
    std::vector<float> data;
    double bsr = 48000, per = 734, root = 36;
    if (c.kind >= 0) {
      data = xbSource(c.kind, defaultSeq(), kindNames[c.kind])->data;
    } else {
      wa::AudioBuffer b;
      b.SampleRate = 44100;
      b.Ch.assign(1, qvtest::noise(44100, 9, 0.7f));
      data = fileSourceOf(b, "noise")->data;
      bsr = 44100, per = 0, root = 48;
    }
    xbMsg m;
    m.t = xbKind::buf;
    m.data = data;
    m.sr = bsr, m.per = per, m.root = root;
    r.msg(std::move(m));
    r.birds(c.grain, 3);
    // Set after birds(), whose message carries a drive of 0.25, so that the render uses the same
    // 0.4 the model is given.
    r.p.drive = 0.4;
    r.p.bend = c.bend;
    r.on(c.note);
    // 11520 frames, 0.24 s: two full lengths of the 0.12 s grain, but only part of one 0.4 s
    // grain.
    const int frames = 128 * 90;
    std::vector<float> L(frames), R(frames);
    for (int q = 0; q < frames / 128; q++) {
      r.p.render(L.data() + 128 * q, R.data() + 128 * q, 128, double(r.frame) / r.sr);
      r.frame += 128;
    }
    // The model reads these by position, so the order is a contract with the script. The 0.8
    // repeats the velocity that on() sends, and the 48 bird values follow the ten numbers.
    std::vector<double> cs = {r.sr, bsr, per, root, c.grain, 0.4, c.note, 0.8, c.bend, double(frames)};
    for (float b : r.p.birds) cs.push_back(b);
    std::vector<float> out(L);
    out.insert(out.end(), R.begin(), R.end());
    EXPECT_TRUE(qvtest::runModel("grains.py", {qvtest::writeF64(data), qvtest::writeF64(cs), qvtest::writeF64(out)}))
        << c.kind << " " << c.grain;
  }
}

TEST(GrainEngine, GrainLengthsHopsAndOverlap) {
  // The length is the grain time at 48000 Hz, 0.12 s giving 5760 frames, with a floor of one
  // quantum: 0.001 s would be 48 frames and becomes 128.
  struct {
    double grain;
    int64_t ln;
  } cases[] = {{0.12, 5760}, {0.02, 960}, {0.4, 19200}, {0.001, 128}};
  for (auto& c : cases) {
    rig r;
    r.source(0);
    r.birds(c.grain);
    r.on(36);
    r.run(1);
    ASSERT_FALSE(r.p.gr.empty());
    EXPECT_EQ(r.p.gr[0].ln, c.ln) << c.grain;
  }
  rig r;
  r.source(0);
  r.birds(0.12);
  r.on(36);
  // 34 quanta are 4352 frames, just past the fourth start: grains begin at 0, 1440, 2880 and 4320,
  // and the first lasts until 5760.
  r.run(4320 / 128 + 1);
  EXPECT_EQ(r.p.gr.size(), 4u) << "a new grain every 1440 frames, four overlap";
}

TEST(GrainEngine, GrainsStartWholePeriodsFromThePlayback) {
  rig r;
  r.source(3);
  r.birds(0.12, 7);
  r.on(41);
  int checked = 0;
  for (int q = 0; q < 400; q++) {
    size_t before = r.p.gr.size();
    // Read before the render, as the start clock of a new grain is rebuilt from the clock at the
    // head of the quantum.
    double clk = r.p.pool[size_t(r.p.notes[0])].clock;
    r.run(1);
    // a grain starts at the first frame of this quantum or later; find new grains by i
    for (auto& g : r.p.gr) {
      // A grain's i counts the frames it has played, so above 128 it began in an earlier quantum,
      // and at 0 it has nothing to measure yet.
      if (g.i > 128 || g.i == 0) continue;
      // With i at 28 the grain began at frame 100 of the quantum, so its start clock is clk + 100.
      double startClock = clk + double(128 - g.i) * 1.0;  // the voice's clock when it started
      double from = g.p - double(g.i) * g.inc;
      // Steady playback would stand at inc * startClock. A grain may start elsewhere in the
      // source, but only whole 734-sample periods away, which keeps overlapping grains in phase.
      double k = (from - g.inc * startClock) / 734;
      EXPECT_NEAR(k, std::round(k), 1e-6);
      checked++;
    }
    (void)before;
  }
  EXPECT_GT(checked, 10);
}

TEST(GrainEngine, MessagesVoicesAndMail) {
  {
    rig r;
    r.source(0);
    r.birds(0.12);
    for (int i = 0; i < 9; i++) r.on(40 + i);
    ASSERT_EQ(r.p.notes.size(), 8u);
    EXPECT_EQ(r.p.pool[size_t(r.p.notes[0])].n, 41) << "the ninth on drops the first";
  }
  {
    rig r;
    r.source(0);
    r.birds(0.12);
    // The note is due at 0.5 s and the run below lasts 0.8 s, so a pending note that outlived the
    // panic would have started by then.
    r.on(50, 3, 0.5);
    xbMsg pn;
    pn.t = xbKind::panic;
    r.msg(pn);
    r.run(300);
    EXPECT_TRUE(r.p.notes.empty()) << "panic drops a pending on";
  }
  {
    rig r;
    r.source(0);
    r.birds(0.12);
    r.on(50, 1);
    // Repeating a held note releases the older voice but keeps it in the list, so for a while both
    // share the pitch and only the id tells them apart.
    r.on(50, 2);
    ASSERT_EQ(r.p.notes.size(), 2u);
    EXPECT_TRUE(r.p.pool[size_t(r.p.notes[0])].rel);
    xbMsg off;
    off.t = xbKind::off;
    off.n = 50;
    off.id = 1;
    r.msg(off);
    EXPECT_FALSE(r.p.pool[size_t(r.p.notes[1])].rel) << "an off with another id leaves the new voice";
  }
  {
    rig r;
    std::vector<xbFired> got;
    // the mail needs a node; record what would be put by reading fired before each eighth quantum
    r.source(2);
    r.birds(0.02);
    for (int i = 0; i < 8; i++) r.on(40 + 3 * i);
    // Seven quanta are 896 frames, short of the 1024 at which the fired list and the frame counter
    // n start over; the eighth quantum reaches it.
    for (int q = 0; q < 7; q++) r.run(1);
    EXPECT_LE(r.p.fired.n, 32);
    EXPECT_GT(r.p.fired.n, 0);
    r.run(1);
    EXPECT_EQ(r.p.fired.n, 0) << "cleared after the 1024th frame";
    EXPECT_EQ(r.p.n, 0);
  }
  {
    rig r;
    r.source(0);
    r.birds(0.12);
    r.on(36);
    r.run(20);
    r.source(1);
    EXPECT_TRUE(r.p.gr.empty()) << "a new source drops every grain";
  }
}

TEST(GrainEngine, ReverbLinesAtEveryRate) {
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    xbProc p(sr);
    const size_t want[4] = {1447, 1913, 2377, 2903};
    // The lengths are in samples and do not scale with the rate: 1447 samples last 32.8 ms at
    // 44100 Hz but 15.1 ms at 96000 Hz.
    for (size_t k = 0; k < 4; k++) EXPECT_EQ(p.dl[k].b.size(), want[k]);
  }
}

TEST(GrainEngine, TinySourcesAndBadValuesStayFinite) {
  for (size_t len : {1, 4, 16, 17, 20, 140}) {
    rig r;
    xbMsg m;
    m.t = xbKind::buf;
    m.data.assign(len, 0.5f);
    m.sr = 48000;
    m.root = 48;
    r.msg(std::move(m));
    r.birds(0.4);
    r.on(60);
    // Four octaves above the root reads 16 source samples per frame, so the shortest sources are
    // crossed in a single step.
    r.on(96);
    auto L = r.run(50);
    for (float x : L) ASSERT_TRUE(std::isfinite(x)) << len;
    for (auto& g : r.p.gr) EXPECT_GE(g.ln, 1);
  }
}

TEST(GrainEngine, NinetySixGrainsAllocateNothing) {
  rig r;
  r.source(3);
  r.birds(0.4);
  // Each new note pushes out the oldest voice, whose grains play on: the grains pile up to the cap.
  size_t most = 0;
  for (int q = 0; q < 150; q++) {
    r.on(36 + q % 40);
    r.run(1);
    most = std::max(most, r.p.gr.size());
  }
  EXPECT_EQ(most, 96u) << "up to the cap, never past it";
  EXPECT_GE(r.p.gr.capacity(), 96u);
  // The buffers are made before counting starts, and render is called directly because run()
  // allocates its own vectors.
  std::vector<float> L(128), R(128);
  qvtest::allocCountStart();
  // 25600 frames outlast a 19200-frame grain, so the counted stretch includes grains ending as
  // well as playing.
  for (int q = 0; q < 200; q++) {
    r.p.render(L.data(), R.data(), 128, double(r.frame) / r.sr);
    r.frame += 128;
  }
  EXPECT_EQ(qvtest::allocCountStop(), 0);
}

}  // namespace
