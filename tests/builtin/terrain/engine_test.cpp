// The processor of "xl-3" alone: silence until both lands arrive, chords and the weather they aim
// at, note ids, the voice limit, messages at quantum starts, and no allocation while lands and
// notes arrive every quantum.
#include <gtest/gtest.h>

#include <cmath>

#include "alloc_count.h"
#include "builtin/time/model.h"
#include "builtin/terrain/terrain.h"

namespace {

using namespace terrain;

// Drives one processor by hand and checks what comes out. The fixture builds the two lands once,
// keeps its own clock and renders 128 frames at a time; a message goes in through send, stamped
// with the clock, and acts there at once if it is due or waits in the queue for a later render.
// Tests therefore read voices either straight after a message or after some quanta. The last test
// renders whole scores and hands parameters, lands, events and samples to an outside model for
// judgement.
struct Proc {
  xlProc p{48000, 42};
  std::vector<float> L = std::vector<float>(128), R = std::vector<float>(128);
  double t = 0;
  levelsP a = std::make_shared<levels>(xlBlurLevels(xlRaster(xlHillsA, nullptr)));
  levelsP b = std::make_shared<levels>(xlBlurLevels(xlRaster(xlHillsB, nullptr)));

  // With the default time of 0 a message is already due, so it acts inside send and its effect can
  // be read before the next quantum. A later time leaves it queued. An id of 0 on an off message
  // releases every voice of that pitch.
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
  // Renders at the current clock, then moves it on by 128 / 48000 s, about 2.67 ms. The result is
  // the summed square of both channels, so it is exactly 0 only when every sample is.
  double quantum() {
    p.render(L.data(), R.data(), 128, t);
    t += 128 / 48000.0;
    double s = 0;
    for (int i = 0; i < 128; i++) s += double(L[size_t(i)]) * L[size_t(i)] + double(R[size_t(i)]) * R[size_t(i)];
    return s;
  }
  // A stolen voice stays in the list while it fades, so the list's size is not the number of held
  // notes; the kill mark has to be checked as well as the gate.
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
  // One land alone must still give silence, although a note is already waiting for it.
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
  // The targets map the root's pitch class from 0..11 to -1..1: 60 gives 0 and so -1, 71 gives 11
  // and so 1, 66 gives 6 and so 6 / 11 * 2 - 1, about 0.09.
  for (auto& c : cases) {
    Proc e;
    e.lands();
    e.msg(xlKind::on, c.first, 1);
    double chord0 = 0;
    e.quantum();
    chord0 = e.p.chordT;
    // Gaps are rounded to whole quanta: 30 ms is 11.25 and becomes 11 (29.3 ms), 50 ms is 18.75
    // and becomes 19 (50.7 ms). One quantum has already run above, so the loop adds one less.
    int q = int(std::round(c.gapMs / 1000 * 48000 / 128));
    for (int i = 0; i < q - 1; i++) e.quantum();
    e.msg(xlKind::on, c.second, 1);
    e.quantum();
    EXPECT_EQ(e.p.root, c.root) << c.gapMs;
    EXPECT_NEAR(e.p.wmT, c.target, 1e-12) << c.gapMs;
    // Exact equality is meant: a note that joins the chord leaves the stored start time untouched,
    // and a new chord writes another.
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
  // Ids 1 and 2 share pitch 60, so only the id can tell which one ends; the first voice must keep
  // its gate.
  e.msg(xlKind::off, 60, 0, 2);
  EXPECT_EQ(e.held(), 2);
  EXPECT_TRUE(e.p.voices[0]->gate);
  e.msg(xlKind::on, 60, 1, 4);
  // Ids 1, 3 and 4 are held here. Id 0 ends both voices at pitch 60, leaving only the 62.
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
  // A limit of 0 works as 1: after 60, 61 and 62 just the newest note is held.
  m.p.voices = 0;
  e.p.send(0, m);
  for (int i = 0; i < 3; i++) e.msg(xlKind::on, 60 + i, 1);
  EXPECT_EQ(e.held(), 1);
  EXPECT_EQ(e.p.voices.back()->n, 62);
  // 20 quanta are about 53 ms, enough for both stolen voices to fade out.
  for (int i = 0; i < 20; i++) e.quantum();
  EXPECT_EQ(e.p.voices.size(), 1u) << "stolen voices fade and leave";
}

TEST(TerrainEngine, MessagesActAtTheStartOfTheirQuantum) {
  Proc e;
  e.lands();
  e.quantum();
  // Due 1 ms into the next quantum: applied at its start.
  e.msg(xlKind::on, 60, 1, 0, e.t + 0.001);
  // Still queued: sending a message ahead of its time starts no voice.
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
    // Built before counting starts, so the loop only copies shared pointers and any allocation
    // counted comes from sending or rendering.
    for (int i = 0; i < 64; i++) keep.push_back(std::make_shared<levels>(xlBlurLevels(xlRaster(xlHillsA, nullptr))));
    qvtest::allocCountStart();
    for (int i = 0; i < 300; i++) {
      xlMsg m;
      m.t = xlKind::land;
      m.which = i % 2;
      m.lv = keep[size_t(i % 64)];
      e.p.send(e.t, m);
      if (i % 3 == 0) e.msg(xlKind::on, 40 + i % 40, 0.7, i + 1);
      // Ends the note begun one step earlier: at i = 3 note 43 starts with id 4, and at i = 4 the
      // off names 43 and id 4 again.
      if (i % 3 == 1) e.msg(xlKind::off, 40 + (i - 1) % 40, 0, i);
      // Due 10 ms ahead, or 3.75 quanta, so the queue always carries several messages while others
      // act at once.
      e.msg(xlKind::on, 50, 1, 0, e.t + 0.01);
      e.quantum();
    }
    EXPECT_EQ(qvtest::allocCountStop(), 0) << tuned;
    for (float v : e.L) EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace

namespace {

// The model receives bare numbers without names, so the order here is a contract with its script.
// A new parameter has to be added on both sides at the same place.
std::vector<double> paramRow(const xlP& p) {
  std::vector<double> r = {p.R0,     p.k,     p.tilt,  p.morph,   double(p.moons), p.A,     p.D,         p.S,
                           p.R,      p.cutHz, p.res,   p.fAmt,    p.fDec,          double(p.path), double(p.lp),
                           double(p.lq), p.drift, p.mSpread, p.mDet, p.weather, double(p.wMode), double(p.wBars),
                           p.vSize,  p.pAmt,  p.sAmt,  double(p.voices), double(p.edo), double(p.tuned), p.bpm,
                           p.trim};
  for (float v : p.dpath) r.push_back(v);
  return r;
}

struct ModelCase {
  const char* name;
  int voices, moons, wMode, path;
  bool tuned;
  double secs;
};

}  // namespace

TEST(TerrainEngine, MatchesTheModel) {
  QV_NEED_MODELS();
  const ModelCase cases[] = {
      {"one voice", 1, 0, 0, 0, false, 2},
      {"three voices, four moons, weather by the bar", 3, 4, 1, 1, false, 2},
      {"three voices, four moons, weather by the chord, drawn path", 3, 4, 2, 2, false, 2},
      {"tuned, one voice", 1, 0, 0, 0, true, 0.5},
      {"tuned, three voices, four moons", 3, 4, 0, 1, true, 0.3},
  };
  for (const auto& c : cases) {
    const double sr = 48000;
    // The model is given the same 1234 and 48000 as text at the end of this test; they must change
    // together.
    xlProc pr(sr, 1234);
    xlP p;
    p.moons = c.moons;
    p.wMode = c.wMode;
    p.weather = c.wMode ? 0.8f : 0;
    p.wBars = 1;
    p.bpm = 240;
    p.path = c.path;
    p.tuned = c.tuned;
    p.edo = c.tuned ? 19 : 12;
    p.drift = 0.6f;
    p.mSpread = 0.5f;
    p.mDet = 0.7f;
    p.morph = 0.3f;
    p.fAmt = 0.3f;
    p.A = 0.02f;
    p.R = 0.2f;
    p.vSize = 0.5f;
    p.cutHz = 6000;
    p.res = 0.4f;
    // Points are stored as x, y pairs. The wobble keeps |x| below 0.8 * 1.2 = 0.96 and |y| within
    // 0.6, so the path stays on the land.
    for (int i = 0; i < 32; i++) {
      p.dpath[size_t(2 * i)] = float(0.8 * std::cos(2 * M_PI * i / 32) * (1 + 0.2 * std::sin(6 * M_PI * i / 32)));
      p.dpath[size_t(2 * i + 1)] = float(0.6 * std::sin(2 * M_PI * i / 32));
    }
    xlMsg pm;
    pm.t = xlKind::p;
    pm.p = p;
    pr.send(0, pm);
    hills ha = xlHillsA, hb = xlHillsB;
    levels la = xlBlurLevels(xlRaster(ha, nullptr)), lb = xlBlurLevels(xlRaster(hb, nullptr));
    std::vector<float> lands;
    for (auto* L : {&la, &lb})
      for (auto& g : L->g) lands.insert(lands.end(), g->begin(), g->end());
    for (int w = 0; w < 2; w++) {
      xlMsg m;
      m.t = xlKind::land;
      m.which = w;
      m.lv = std::make_shared<levels>(w ? lb : la);
      pr.send(0, m);
    }
    // Notes at quantum starts: (quantum, on/off, note, velocity, id).
    std::vector<std::array<double, 5>> ev;
    // Cut to whole quanta: 0.3 s is 112.5 and becomes 112. The model is told this length, not the
    // seconds.
    const int quanta = int(c.secs * sr / 128);
    const double notes[3] = {45, 52, 60.5};
    for (int v = 0; v < c.voices; v++) {
      // For a 2 s case of 750 quanta the notes start at quanta 2, 5 and 8 and end at 500, 501 and
      // 502.
      ev.push_back({double(2 + 3 * v), 1, notes[v], 0.5 + 0.2 * v, double(v + 1)});
      ev.push_back({double(quanta * 2 / 3 + v), 0, notes[v], 0, double(v + 1)});
    }
    // A second chord after 50 ms, so the chord weather moves its target.
    if (c.voices > 1) ev.push_back({double(40), 1, 63, 0.9, 9});
    // Not interleaved: the whole left channel comes first, then the whole right one.
    std::vector<double> flat, out(size_t(2 * quanta * 128));
    for (auto& e : ev) flat.insert(flat.end(), e.begin(), e.end());
    std::vector<float> L(128), R(128);
    for (int q = 0; q < quanta; q++) {
      // Computed from the index instead of summed, so a note's time equals its render time
      // exactly.
      double t = q * 128 / sr;
      for (auto& e : ev)
        if (int(e[0]) == q) {
          xlMsg m;
          m.t = e[1] == 1 ? xlKind::on : xlKind::off;
          m.n = e[2], m.v = e[3], m.id = int64_t(e[4]), m.at = t;
          // Sent as if at -1, every note lies in the future and takes the path through the queue
          // into render.
          pr.send(-1, m);
        }
      pr.render(L.data(), R.data(), 128, t);
      for (int i = 0; i < 128; i++) {
        out[size_t(q * 128 + i)] = L[size_t(i)];
        out[size_t(quanta * 128 + q * 128 + i)] = R[size_t(i)];
      }
    }
    EXPECT_TRUE(qvtest::runModel("terrain_model.py",
                                 {"render", qvtest::writeF64(paramRow(p)), qvtest::writeF64(lands), qvtest::writeF64(flat),
                                  qvtest::writeF64(out), "1234", "48000", std::to_string(quanta * 128)}))
        << c.name;
  }
}
