// The processor of "xl-3" alone: silence until both lands arrive, chords and the weather they aim
// at, note ids, the voice limit, messages at quantum starts, and no allocation while lands and
// notes arrive every quantum.
#include <gtest/gtest.h>

#include <cmath>

#include "alloc_count.h"
#include "builtin/terrain/terrain.h"

namespace {

using namespace terrain;

struct Proc {
  xlProc p{48000, 42};
  std::vector<float> L = std::vector<float>(128), R = std::vector<float>(128);
  double t = 0;
  levelsP a = std::make_shared<levels>(xlBlurLevels(xlRaster(xlHillsA, nullptr)));
  levelsP b = std::make_shared<levels>(xlBlurLevels(xlRaster(xlHillsB, nullptr)));

  void msg(xlKind k, double n = 0, double v = 0, int64_t id = 0, double at = 0) {
    xlMsg m;
    m.t = k, m.n = n, m.v = v, m.id = id, m.at = at;
    p.send(t, m);
  }
  void lands() {
    xlMsg m;
    m.t = xlKind::land;
    m.lv = a;
    p.send(t, m);
    m.which = 1;
    m.lv = b;
    p.send(t, m);
  }
  double quantum() {
    p.render(L.data(), R.data(), 128, t);
    t += 128 / 48000.0;
    double s = 0;
    for (int i = 0; i < 128; i++) s += double(L[size_t(i)]) * L[size_t(i)] + double(R[size_t(i)]) * R[size_t(i)];
    return s;
  }
  int held() const {
    int h = 0;
    for (auto* v : p.voices) h += v->gate && !v->kill;
    return h;
  }
};

TEST(TerrainEngine, SilentUntilBothLandsArrive) {
  Proc e;
  e.msg(xlKind::on, 60, 1);
  for (int i = 0; i < 20; i++) EXPECT_EQ(e.quantum(), 0);
  // The voice waited unchanged in the list.
  ASSERT_EQ(e.p.voices.size(), 1u);
  EXPECT_EQ(e.p.voices[0]->amp, 0);
  xlMsg m;
  m.t = xlKind::land;
  m.lv = e.a;
  e.p.send(e.t, m);
  EXPECT_EQ(e.quantum(), 0);
  e.lands();
  double s = 0;
  for (int i = 0; i < 40; i++) s += e.quantum();
  EXPECT_GT(s, 1e-3);
  for (float v : e.L) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) < 1);
}

TEST(TerrainEngine, ChordsAndTheirWeather) {
  struct {
    double first, second, gapMs;
    bool oneChord;
    double root, target;
  } cases[] = {
      {64, 60, 30, true, 60, -1},
      {64, 60, 50, false, 60, -1},
      {75, 71, 10, true, 71, 1},
      {71, 66, 100, false, 66, (6.0 / 11) * 2 - 1},
  };
  for (auto& c : cases) {
    Proc e;
    e.lands();
    e.msg(xlKind::on, c.first, 1);
    double chord0 = 0;
    e.quantum();
    chord0 = e.p.chordT;
    int q = int(std::round(c.gapMs / 1000 * 48000 / 128));
    for (int i = 0; i < q - 1; i++) e.quantum();
    e.msg(xlKind::on, c.second, 1);
    e.quantum();
    EXPECT_EQ(e.p.root, c.root) << c.gapMs;
    EXPECT_NEAR(e.p.wmT, c.target, 1e-12) << c.gapMs;
    EXPECT_EQ(e.p.chordT == chord0, c.oneChord) << c.gapMs;
  }
}

TEST(TerrainEngine, NoteIdsReleaseTheirOwnVoices) {
  Proc e;
  e.lands();
  e.msg(xlKind::on, 60, 1, 1);
  e.msg(xlKind::on, 60, 1, 2);
  e.msg(xlKind::on, 62, 1, 3);
  e.quantum();
  EXPECT_EQ(e.held(), 3);
  e.msg(xlKind::off, 60, 0, 2);
  EXPECT_EQ(e.held(), 2);
  EXPECT_TRUE(e.p.voices[0]->gate);
  e.msg(xlKind::on, 60, 1, 4);
  e.msg(xlKind::off, 60, 0, 0);
  EXPECT_EQ(e.held(), 1);
  EXPECT_EQ(e.p.voices.back()->n, 60);
  EXPECT_FALSE(e.p.voices.back()->gate);
  // Notes that are not numbers start nothing.
  for (double n : {double(NAN), double(INFINITY), -double(INFINITY), 1e9}) e.msg(xlKind::on, n, 1);
  EXPECT_EQ(e.held(), 1);
}

TEST(TerrainEngine, TheVoiceLimitStealsTheOldest) {
  Proc e;
  e.lands();
  xlMsg m;
  m.t = xlKind::p;
  m.p.voices = 0;
  e.p.send(0, m);
  for (int i = 0; i < 3; i++) e.msg(xlKind::on, 60 + i, 1);
  EXPECT_EQ(e.held(), 1);
  EXPECT_EQ(e.p.voices.back()->n, 62);
  for (int i = 0; i < 20; i++) e.quantum();
  EXPECT_EQ(e.p.voices.size(), 1u) << "stolen voices fade and leave";
}

TEST(TerrainEngine, MessagesActAtTheStartOfTheirQuantum) {
  Proc e;
  e.lands();
  e.quantum();
  // Due 1 ms into the next quantum: applied at its start.
  e.msg(xlKind::on, 60, 1, 0, e.t + 0.001);
  EXPECT_TRUE(e.p.voices.empty());
  e.quantum();
  ASSERT_EQ(e.p.voices.size(), 1u);
  EXPECT_GT(e.p.voices[0]->amp, 0);
  // Panic drops pending messages and fades every voice.
  e.msg(xlKind::on, 64, 1, 0, e.t + 1);
  e.msg(xlKind::panic);
  EXPECT_TRUE(e.p.q.empty());
  for (int i = 0; i < 20; i++) e.quantum();
  EXPECT_TRUE(e.p.voices.empty());
}

TEST(TerrainEngine, NoAllocationWhileLandsAndNotesArrive) {
  for (bool tuned : {false, true}) {
    Proc e;
    xlMsg pm;
    pm.t = xlKind::p;
    pm.p.tuned = tuned;
    pm.p.moons = 4;
    pm.p.wMode = 2;
    pm.p.weather = 1;
    e.p.send(0, pm);
    e.lands();
    e.quantum();
    std::vector<levelsP> keep;
    for (int i = 0; i < 64; i++) keep.push_back(std::make_shared<levels>(xlBlurLevels(xlRaster(xlHillsA, nullptr))));
    qvtest::allocCountStart();
    for (int i = 0; i < 300; i++) {
      xlMsg m;
      m.t = xlKind::land;
      m.which = i % 2;
      m.lv = keep[size_t(i % 64)];
      e.p.send(e.t, m);
      if (i % 3 == 0) e.msg(xlKind::on, 40 + i % 40, 0.7, i + 1);
      if (i % 3 == 1) e.msg(xlKind::off, 40 + (i - 1) % 40, 0, i);
      e.msg(xlKind::on, 50, 1, 0, e.t + 0.01);
      e.quantum();
    }
    EXPECT_EQ(qvtest::allocCountStop(), 0) << tuned;
    for (float v : e.L) EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
