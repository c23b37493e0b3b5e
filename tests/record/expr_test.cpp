// Channel expression and expression input: MIDI bytes to the channel's expression state and its
// instrument, the pedal, MPE keyboards, recording into clip automation and the rest values.
#include <algorithm>
#include <cmath>

#include "midi/held.h"
#include "rec_fixture.h"
#include "record/expr.h"

using namespace qvtest;

namespace {

// What the instrument was told.
struct Heard {
  std::vector<double> bends;
  std::vector<devices::exprMsg> msgs;
  std::vector<double> offs;
  std::vector<std::tuple<int, double, double>> per;
};

struct Expr : RecTest {
  song::TrackP t;
  devices::InstP inst;
  Heard heard;
  record::exprState* ex = nullptr;
  void SetUp() override {
    RecTest::SetUp();
    record::exprReset();
    midi::heldSt = {};
    t = chan("keys");
    inst = std::make_shared<devices::Inst>();
    inst->bend = [this](double s) { heard.bends.push_back(s); };
    inst->expr = [this](const devices::exprMsg& m) { heard.msgs.push_back(m); };
    inst->noteOff = [this](double p) { heard.offs.push_back(p); };
    inst->noteExpr = [this](double p, int k, double v) { heard.per.push_back({k, p, v}); };
    t->inst = inst;
    // A channel strip holding only the expression state.
    auto m = std::make_shared<devices::Device>();
    m->code = "master";
    m->inst = std::make_shared<devices::Inst>();
    m->host.exprTo = [this] { return inst; };
    auto e = record::newExpr(m->host);
    m->inst->ex = e;
    ex = e.get();
    t->masterDev = m;
    song::selTrack = 0;
    ui::fixedNow = 1000;
  }
  void TearDown() override {
    midi::heldSt = {};
    ui::fixedNow = -1;
    RecTest::TearDown();
  }
  void hold(const std::string& port, int ch, int key, double pitch) {
    midi::midiHeld[{port, ch, key}] = {pitch, inst, t, ui::now()};
  }
};

TEST_F(Expr, MidiBytesReachTheStateAndTheInstrument) {
  struct Case {
    const char* name;
    int status, d1, d2;
    int i;          // value index checked, -1 none
    double v;       // its value after
    size_t bends;   // bend calls so far
    double semi;    // the last bend's semitones
  };
  const Case cases[] = {
      {"centre", 0xe0, 0, 64, 0, 0.5, 0, 0},
      {"full bend", 0xe0, 127, 127, 0, 1, 1, 2},
      {"down", 0xe0, 0, 0, 0, 0, 2, -2},
      {"mod wheel", 0xb0, 1, 127, 1, 1, 2, -2},
      {"pedal up at 63", 0xb0, 64, 63, 2, 0, 2, -2},
      {"pedal down at 64", 0xb0, 64, 64, 2, 1, 2, -2},
      {"channel pressure", 0xd0, 64, 0, 3, 64 / 127.0, 2, -2},
      {"data bytes above 127 are clamped", 0xe0, 200, 300, 0, 1, 3, 2},
  };
  for (const auto& c : cases) {
    record::midiExpr("kb", c.status, c.d1, c.d2);
    if (c.i >= 0) EXPECT_DOUBLE_EQ(ex->v[size_t(c.i)], c.v) << c.name;
    ASSERT_EQ(heard.bends.size(), c.bends) << c.name;
    if (c.bends) EXPECT_DOUBLE_EQ(heard.bends.back(), c.semi) << c.name;
  }
  // A pedal message that does not change the pedal sends nothing.
  size_t n = heard.msgs.size();
  record::midiExpr("kb", 0xb0, 64, 100);
  EXPECT_EQ(heard.msgs.size(), n);
  // Controller 74 on channel 1 goes to the instrument as it is and is not stored.
  record::midiExpr("kb", 0xb0, 74, 127);
  ASSERT_EQ(heard.msgs.size(), n + 1);
  EXPECT_EQ(heard.msgs.back().cc, 74);
  EXPECT_DOUBLE_EQ(heard.msgs.back().v, 1);
}

TEST_F(Expr, BendRangeResendsOnlyOffCentre) {
  ex->setRange(12);
  EXPECT_TRUE(heard.bends.empty()) << "centred: nothing to send";
  record::midiExpr("kb", 0xe0, 0, 96);  // 12288 / 16384 = 0.75
  ASSERT_FALSE(heard.bends.empty());
  EXPECT_DOUBLE_EQ(heard.bends.back(), 6);
  ex->setRange(24);
  EXPECT_DOUBLE_EQ(heard.bends.back(), 12);
  ex->setRange(std::nan(""));
  EXPECT_DOUBLE_EQ(ex->rng, 24);
  ex->setRange(100);
  EXPECT_DOUBLE_EQ(ex->rng, 48);
}

TEST_F(Expr, PedalHoldsReleasedNotesUntilItLiftsOrTheKeyStrikesAgain) {
  record::midiExpr("kb", 0xb0, 64, 127);
  midi::sustained.push_back({60, inst, t, 0});
  midi::sustained.push_back({64, inst, t, 0});
  record::susDrop(inst, 64);
  EXPECT_EQ(heard.offs, (std::vector<double>{64}));
  record::midiExpr("kb", 0xb0, 64, 0);
  EXPECT_EQ(heard.offs, (std::vector<double>{64, 60}));
  EXPECT_TRUE(midi::sustained.empty());
}

TEST_F(Expr, MpeKeyboardsBendTheirOwnNotes) {
  hold("mpe", 2, 60, 60);
  // One channel played: not MPE, the bend bends the whole channel.
  record::mpeNote("mpe", 2);
  record::midiExpr("mpe", 0xe2, 127, 127);
  EXPECT_TRUE(heard.per.empty());
  EXPECT_DOUBLE_EQ(ex->v[0], 1);
  // Two channels within 30 s: per note.
  record::mpeNote("mpe", 3);
  record::midiExpr("mpe", 0xb2, 74, 127);
  ASSERT_EQ(heard.per.size(), 1u);
  EXPECT_DOUBLE_EQ(std::get<1>(heard.per[0]), 60);
  EXPECT_DOUBLE_EQ(std::get<2>(heard.per[0]), 1);
  record::midiExpr("mpe", 0xe2, 0, 0);
  EXPECT_DOUBLE_EQ(std::get<2>(heard.per.back()), -48);
  // Channel 1 stays channel-wide.
  record::midiExpr("mpe", 0xb0, 74, 10);
  EXPECT_EQ(heard.per.size(), 2u);
  ui::fixedNow += 30001;
  EXPECT_FALSE(record::mpeActive("mpe"));
}

TEST_F(Expr, StopReturnsToRestUnlessKeysAreHeld) {
  record::midiExpr("kb", 0xe0, 127, 127);
  record::midiExpr("kb", 0xb0, 64, 127);
  hold("kb", 0, 60, 60);
  record::exprStop(*t);
  EXPECT_DOUBLE_EQ(ex->v[0], 1);
  midi::midiHeld.clear();
  midi::sustained.push_back({62, inst, t, 0});
  record::exprStop(*t);
  EXPECT_DOUBLE_EQ(ex->v[0], 0.5);
  EXPECT_DOUBLE_EQ(ex->v[2], 0);
  EXPECT_EQ(heard.offs, (std::vector<double>{62})) << "the pedal went up";
}

TEST_F(Expr, RecordedChangesLeadInAndReplaceNearPoints) {
  song::ClipAuto e;
  double b = record::exprPut(e, false, -1, 2, 0, 1);
  ASSERT_EQ(e.pts.size(), 2u);
  EXPECT_DOUBLE_EQ(e.pts[0].t, 1.9921875);
  EXPECT_DOUBLE_EQ(e.pts[0].v, 0);
  EXPECT_DOUBLE_EQ(e.pts[1].t, 2);
  EXPECT_DOUBLE_EQ(b, 2);
  record::exprPut(e, false, b, 2 + 1.0 / 512, 1, 0.3);
  ASSERT_EQ(e.pts.size(), 2u);
  EXPECT_DOUBLE_EQ(e.pts[1].v, 0.3);
  // Sustain writes steps.
  song::ClipAuto s;
  record::exprPut(s, true, -1, 1, 0, 1);
  for (auto& p : s.pts) EXPECT_TRUE(p.h);
  // A wrap past the clip's end clears what lies after the last write and before the new one.
  song::ClipAuto w;
  w.pts = {{0.5, 0.1, false}, {3.5, 0.2, false}, {3.9, 0.3, false}};
  record::exprPut(w, false, 3.6, 0.25, 0, 0.9);
  std::vector<double> ts;
  for (auto& p : w.pts) ts.push_back(p.t);
  EXPECT_EQ(ts, (std::vector<double>{0.25, 0.5, 3.5}));
}

// Recording into a launched clip: each write clears what the entry held since its last write,
// though a second entry made meanwhile moved the first in memory.
TEST_F(Expr, RecordingOverwritesWhatItPlayedSinceItsLastWrite) {
  auto c = clipOfLen(4);
  t->slots.resize(1);
  t->slots[0] = c;
  song::Launched l;
  l.slot = 0;
  l.start = 0;
  t->launched = l;
  const auto& devs = song::devsOf(*t);
  const int d = int(std::find(devs.begin(), devs.end(), t->masterDev) - devs.begin());
  ASSERT_LT(size_t(d), devs.size());
  // An earlier take left a mod wheel point at 2.5.
  c->autos.push_back({d, "mod wheel", {{2.5, 0.7, false}}, -1});
  c->autos.shrink_to_fit();
  song::recMode = "add";
  song::isPlaying = true;
  // The heard step 0 began `ago` seconds before now: at 120 bpm the clip stands at 2 * ago.
  auto at = [&](double ago) {
    song::visEntry e;
    e.time = record::heardNow() - ago;
    e.g = 0;
    e.src.resize(song::tracks.size());
    song::heardCur = e;
    song::heardHas = true;
    song::heardLog = {e};
    song::visQueue.clear();
  };
  at(1);
  record::exprPlay(*t, 1, 1.0);
  record::exprPlay(*t, 0, 0.75);
  ASSERT_EQ(c->autos.size(), 2u);
  at(1.5);
  record::exprPlay(*t, 1, 0.5);
  std::vector<double> ts;
  for (auto& p : c->autos[0].pts) ts.push_back(p.t);
  EXPECT_EQ(ts, (std::vector<double>{1.9921875, 2, 3})) << "the point at 2.5 lay in the stretch played over";
  song::isPlaying = false;
  song::recMode.clear();
  record::exprRecClear();
}

TEST_F(Expr, SustainAutomationLengthensClipNotes) {
  song::ClipAuto e;
  e.pts = {{1, 1, true}, {3, 0, true}};
  struct Case {
    std::vector<song::AutoPt> pts;
    double end, want;
  };
  const Case cases[] = {
      {{{1, 1, true}, {3, 0, true}}, 1.5, 3},
      {{{1, 1, true}}, 1.5, 4},
      {{{1, 1, true}, {1.5, 0, true}}, 1.5, 1.5},
      {{}, 1.5, 1.5},
  };
  for (const auto& c : cases) {
    e.pts = c.pts;
    EXPECT_DOUBLE_EQ(record::exprSusEnd(&e, c.end, 4), c.want);
  }
  EXPECT_DOUBLE_EQ(record::exprSusEnd(nullptr, 1.5, 4), 1.5);
}

TEST_F(Expr, AClipThatBentTheChannelLeavesItCentredWhenItStops) {
  const auto& ds = song::devsOf(*t);
  int strip = -1;
  for (size_t i = 0; i < ds.size(); i++)
    if (ds[i] == t->masterDev) strip = int(i);
  ASSERT_GE(strip, 0);
  auto a = clipOfLen(4);
  a->autos.push_back({strip, "pitch bend", {{0, 1, false}}, -1});
  auto b = clipOfLen(4);
  b->autos.push_back({strip, "pitch bend", {{0, 0.8, false}}, -1});
  record::exprClipSwitch(*t, a);
  ex->set(0, 1);
  record::exprClipSwitch(*t, b);
  EXPECT_DOUBLE_EQ(ex->v[0], 1) << "the next clip automates the bend too";
  record::exprClipSwitch(*t, nullptr);
  EXPECT_DOUBLE_EQ(ex->v[0], 0.5);
}

TEST_F(Expr, SavedSettingsRoundTripAndBadOnesChangeNothing) {
  auto o = base::newObj();
  ex->saved(*o);
  EXPECT_EQ(o->Str("macro expr").first, "[[],[]]");
  EXPECT_DOUBLE_EQ(o->Num("bend range").first, 2);
  struct Case {
    const char* text;
  };
  for (auto c : {Case{"not json"}, Case{"5"}, Case{"[[]]"}}) {
    auto s = base::newObj();
    s->Set("macro expr", base::Value(c.text));
    s->Set("bend range", std::nan(""));
    ex->load(*s);
    auto back = base::newObj();
    ex->saved(*back);
    EXPECT_EQ(back->Str("macro expr").first, "[[],[]]") << c.text;
    EXPECT_DOUBLE_EQ(ex->rng, 2);
  }
}

}  // namespace
