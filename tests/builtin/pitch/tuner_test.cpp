// The tuner: the processor passes the sound bit for bit while it reads the pitch, the device's
// settings, presets and back list, and the panel painted headless on a pinned clock.
#include <gtest/gtest.h>

#include <cmath>

#include "alloc_count.h"
#include "base/home.h"
#include "devices/patches.h"
#include "builtin/pitch/pitch.h"
#include "builtin/pitch/panel.h"
#include "builtin/pitch/recorded.h"
#include "builtin/pitch/rig.h"
#include "ui/paint.h"
#include "ui/timers.h"

using namespace pitch;
using qvtest::parse;
using qvtest::PitchPanel;
using qvtest::PitchRig;
using qvtest::text;

namespace {

// Runs quanta of interleaved stereo x through the processor with inCh input channels.
void runInto(wa::Proc& p, const std::vector<float>& x, std::vector<float>& y, int inCh) {
  float in[2][wa::Quantum], o[2][wa::Quantum];
  for (size_t q = 0; q + wa::Quantum <= x.size() / 2; q += wa::Quantum) {
    for (int i = 0; i < wa::Quantum; i++) in[0][i] = x[2 * (q + size_t(i))], in[1][i] = x[2 * (q + size_t(i)) + 1];
    wa::Port ip{{in[0], in[1]}, inCh}, op{{o[0], o[1]}, 2};
    std::fill(&o[0][0], &o[0][0] + 2 * wa::Quantum, 0.f);
    p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 0);
    for (int i = 0; i < wa::Quantum; i++) y[2 * (q + size_t(i))] = o[0][i], y[2 * (q + size_t(i)) + 1] = o[1][i];
  }
}
std::vector<float> run(wa::Proc& p, const std::vector<float>& x, int inCh) {
  std::vector<float> y(x.size());
  runInto(p, x, y, inCh);
  return y;
}

std::vector<float> noise(size_t frames, uint32_t seed) {
  std::vector<float> x(2 * frames);
  uint32_t s = seed;
  for (auto& v : x) {
    s = s * 1664525u + 1013904223u;
    v = float(int32_t(s)) / 4.3e9f;
  }
  return x;
}

}  // namespace

TEST(TunerProc, PassesTheSoundBitForBitWhileItListens) {
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(sr);
    xt53Proc p(sr);
    EXPECT_EQ(p.hop, sr == 44100 ? 919 : sr == 48000 ? 1000 : 2000);
    auto x = noise(size_t(sr / 2), 5);
    for (size_t i = 0; i < x.size() / 2; i++) x[2 * i] += float(0.3 * std::sin(2 * M_PI * 220 * double(i) / sr));
    std::vector<float> y(x.size());
    qvtest::allocCountStart();
    runInto(p, x, y, 2);
    EXPECT_EQ(qvtest::allocCountStop(), 0);
    size_t n = x.size() / 2 / wa::Quantum * wa::Quantum;
    EXPECT_TRUE(std::equal(y.begin(), y.begin() + long(2 * n), x.begin()));
    EXPECT_EQ(p.ln.get(), double(n / size_t(p.hop)));
  }
}

TEST(TunerProc, MuteSilencesUnlessBypassedAndReadingsGoOn) {
  struct Case {
    bool mute, on, silent;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    xt53Proc p(48000);
    p.mute = c.mute, p.on = c.on;
    auto x = qvtest::sine(440, 0.5, 48000);
    auto y = run(p, x, 2);
    double e = 0;
    for (float v : y) e += std::fabs(v);
    EXPECT_EQ(e == 0, c.silent) << c.mute << c.on;
    EXPECT_NEAR(p.lf.get(), 440, 0.05);
    EXPECT_GT(p.lc.get(), 0.9);
  }
}

TEST(TunerProc, AMonoInputIsAnalysedAsIsAndGoesToBothSides) {
  xt53Proc p(48000);
  auto x = qvtest::sine(330, 0.3, 48000);
  for (size_t i = 0; i < x.size() / 2; i++) x[2 * i + 1] = 0.9f;  // not read: one channel in
  auto y = run(p, x, 1);
  for (size_t i = 0; i < 1000; i++) EXPECT_EQ(y[2 * i + 1], y[2 * i]);
  EXPECT_NEAR(p.lf.get(), 330, 0.05);
  EXPECT_NEAR(p.lr.get(), 0.5 / std::sqrt(2), 0.01);
}

// ---- the device ----

TEST(TunerDevice, ANewTunerShowsItsDefaultsAndSavesThemInOrder) {
  PitchRig r("xt-53");
  ASSERT_TRUE(r.in);
  auto d = xt53Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "tuner");
  std::vector<std::string> tiles;
  for (auto& v : d->fr->vals) tiles.push_back(v->S);
  EXPECT_EQ(tiles, (std::vector<std::string>{"a 440hz", "edo 12", "smooth 59ms"}));
  EXPECT_EQ(text(r.in->getParams()),
            R"({"a":0.49019607843137253,"edo":0,"smooth":0.3,"state":"{\"View\":0,\"Mute\":false}","bypass":false})");
  EXPECT_EQ(text(r.in->defaults()), text(r.in->getParams()));
  auto names = r.in->presets();
  EXPECT_EQ(names, (std::vector<std::string>{"baroque 415", "orchestra 442", "19 edo", "quarter tones", "31 edo",
                                             "53 edo"}));
  r.in->preset(5);
  EXPECT_EQ(d->fr->vals[2]->S, "smooth 93ms");
  EXPECT_EQ(d->fr->vals[1]->S, "edo 53");
  EXPECT_EQ(d->rec.View, 0);
  r.in->preset(3);
  EXPECT_EQ(d->rec.View, 1);
  EXPECT_EQ(d->fr->vals[1]->S, "edo 24");
}

// The three ship no factory patch file: the patch list is "init", the six built-in presets, then the
// user's own patches.
TEST(PitchPatches, TheListIsInitThenTheSixPresetsThenTheUsersPatches) {
  tempHome();
  devices::userStore = base::newObj();
  devices::clearFactoryCache();
  for (const char* code : {"xt-53", "xk-7", "xv-40"}) {
    SCOPED_TRACE(code);
    PitchRig r(code);
    ASSERT_TRUE(r.in);
    devices::Device d;
    d.code = code;
    d.inst = r.in;
    EXPECT_EQ(devices::embeddedPatches(code), nullptr);
    auto names = [&] {
      std::vector<std::string> n;
      for (auto& e : devices::patchList(d)) n.push_back(e.name);
      return n;
    };
    std::vector<std::string> want = {"init"};
    for (auto& p : r.in->presets()) want.push_back(p);
    ASSERT_EQ(want.size(), 7u);
    EXPECT_EQ(names(), want);
    ASSERT_TRUE(devices::storePatch(d, "mine"));
    want.push_back("mine");
    EXPECT_EQ(names(), want);
    d.inst = nullptr;
  }
  devices::userStore = base::newObj();
}

// Saved settings as another program reads them: Python's json finds the keys in their order, the
// "state" texts read as JSON, and every number is written at its shortest, for new devices and
// after randomize.
TEST(PitchPatches, PythonsJsonReadsTheKeysInOrder) {
  const std::pair<const char*, const char*> kinds[] = {
      {"xt-53", "a,edo,smooth,state,bypass"},
      {"xk-7", "key,human,formant,speed,state,bypass"},
      // Without a sidechain channel picked, "scid" (the channel's id) is not written.
      {"xv-40", "bands,formant,unvoiced,mix,state,bypass,sc"},
  };
  std::vector<std::pair<std::string, std::string>> lines;
  for (auto [code, keys] : kinds) {
    PitchRig r(code);
    ASSERT_TRUE(r.in) << code;
    lines.push_back({keys, text(r.in->getParams())});
    for (int k = 0; k < 3; k++) {
      auto* ops = devices::opsOf(r.in.get());
      ASSERT_TRUE(ops && ops->randomize) << code;
      ops->randomize();
      lines.push_back({keys, text(r.in->getParams())});
    }
  }
  const std::string why = qvtest::pythonReads(lines);
  if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
  EXPECT_EQ(why, "");
}

TEST(TunerDevice, SavedSettingsComeBackByteForByte) {
  PitchRig a("xt-53");
  auto d = xt53Of(*a.in);
  d->setOne(0, 27.0 / 51);
  d->setOne(1, 0.75);
  d->rec = {1, true};
  d->bypass = true;
  d->apply();
  std::string saved = text(a.in->getParams());
  PitchRig b("xt-53", parse(saved));
  EXPECT_EQ(text(b.in->getParams()), saved);
  EXPECT_TRUE(xt53Of(*b.in)->muteB->On);
}

TEST(TunerDevice, LoadsSnapAndRefuseBadValues) {
  struct Case {
    const char* in;
    const char* a;
    const char* edo;
    int64_t view;
    bool mute;
  } cases[] = {
      {R"({"a":0.5})", "a 441hz", "edo 12", 0, false},
      {R"({"edo":0.6})", "a 440hz", "edo 24", 0, false},
      {R"({"a":"loud","edo":1e300})", "a 440hz", "edo 53", 0, false},
      {R"({"a":-4,"state":"{\"View\":9,\"Mute\":true}"})", "a 415hz", "edo 12", 1, true},
      {R"({"state":"not json"})", "a 440hz", "edo 12", 0, false},
      {R"({"state":"{\"View\":-3}"})", "a 440hz", "edo 12", 0, false},
      {R"({"state":5})", "a 440hz", "edo 12", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    PitchRig r("xt-53");
    auto d = xt53Of(*r.in);
    auto o = parse(c.in);
    ASSERT_TRUE(o);
    r.in->setParams(*o);
    EXPECT_EQ(d->fr->vals[0]->S, c.a);
    EXPECT_EQ(d->fr->vals[1]->S, c.edo);
    EXPECT_EQ(d->rec.View, c.view);
    EXPECT_EQ(d->rec.Mute, c.mute);
  }
  // A "state" of megabytes is no record of two fields.
  PitchRig r("xt-53");
  auto big = base::newObj();
  big->Set("state", "{\"View\":1,\"x\":\"" + std::string(5 << 20, 'a') + "\"}");
  r.in->setParams(*big);
  EXPECT_EQ(xt53Of(*r.in)->rec.View, 0);
}

TEST(TunerDevice, BackTakesChangesBackOneByOne) {
  PitchRig r("xt-53");
  auto d = xt53Of(*r.in);
  auto* ops = devices::opsOf(r.in.get());
  ASSERT_TRUE(ops);
  std::vector<std::string> states;
  for (int i = 0; i < 6; i++) {
    states.push_back(text(r.in->getParams()));
    d->snap();
    d->setOne(size_t(i % 3), 0.1 * (i + 1));
  }
  for (int i = 5; i >= 0; i--) {
    ops->back();
    EXPECT_EQ(text(r.in->getParams()), states[size_t(i)]) << i;
  }
  std::string first = text(r.in->getParams());
  ops->back();
  EXPECT_EQ(text(r.in->getParams()), first);
  for (int i = 0; i < 65; i++) {
    d->snap();
    d->setOne(2, (i + 1) / 100.0);
  }
  EXPECT_EQ(ops->depth(), 64u);
  // The mute button takes a back entry of its own.
  PitchRig m("xt-53");
  auto dm = xt53Of(*m.in);
  ui::Ev e = ui::ui.ev("click");
  ui::ui.dispatch(e, dm->fr->extra[0], false);
  EXPECT_TRUE(dm->rec.Mute);
  EXPECT_TRUE(dm->muteB->On);
  devices::opsOf(m.in.get())->back();
  EXPECT_FALSE(dm->rec.Mute);
}

// ---- the panel ----

namespace {

struct TunerPanel : PitchPanel {
  xt53DevP d;

  void make(base::ObjP preset = nullptr) {
    open("xt-53", std::move(preset), 900, 900);
    d = xt53Of(*rig->in);
  }
  void TearDown() override {
    d.reset();
    PitchPanel::TearDown();
  }
  // Feeds a tone (or the sound) for `secs`, painting every 20 ms of it on the pinned clock.
  void listen(const std::vector<float>& x, double sr = 48000) {
    const size_t step = size_t(0.02 * sr) / wa::Quantum * wa::Quantum;
    for (size_t q = 0; q + step <= x.size() / 2; q += step) {
      std::vector<float> part(x.begin() + long(2 * q), x.begin() + long(2 * (q + step)));
      run(*d->proc, part, 2);
      ms += 1000.0 * double(step) / sr;
      ui::fixedNow = ms;
      paint(900, 300);
    }
  }
  void wait(double secs) {
    ms += 1000 * secs;
    ui::fixedNow = ms;
    paint(900, 300);
  }
  static constexpr double SX = 17, SY = 57;
};

}  // namespace

TEST_F(TunerPanel, BeforeAnyReadingItShowsNoPitchAndA4Dimmed) {
  make();
  paint(900, 300);
  EXPECT_FALSE(d->seen.fresh);
  EXPECT_EQ(d->seen.note, "a4");
  EXPECT_EQ(d->seen.cents, "--");
  EXPECT_EQ(d->seen.hz, "-- hz");
  EXPECT_EQ(d->seen.state, "no pitch");
}

TEST_F(TunerPanel, ReadsTonesAgainstTheReferenceAndDivision) {
  // A sine of hz, or (hz 0) the trumpet's a4 or (hz -1) the cello's d2.
  struct Case {
    double hz;
    const char* set;
    const char* note;
    double cents;
    const char* state;
  } cases[] = {
      {440, "{}", "a4", 0, "in tune"},
      {440, R"({"a":0.5294117647058824})", "a4", -7.9, "flat"},
      {450, R"({"edo":0.5})", "^a4", -11.1, "flat"},
      {261.6256, "{}", "c4", 0, "in tune"},
      {233.6, "{}", "a#3", 3.9, "sharp"},
      {0, "{}", "a4", -6.3, "flat"},
      {0, R"({"a":0.5294117647058824})", "a4", -14.2, "flat"},
      {-1, "{}", "d2", -17.2, "flat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " " << c.set);
    make(parse(c.set));
    auto x = c.hz > 0    ? qvtest::sine(c.hz, 1.7, 48000)
             : c.hz == 0 ? qvtest::stereo(qvtest::trumpet(1.7))
                         : qvtest::stereo(qvtest::cello(1.7));
    const size_t cut = 2 * 896 * 80;  // whole paint steps, so the tone runs on unbroken
    listen(std::vector<float>(x.begin(), x.begin() + long(cut)));
    EXPECT_TRUE(d->seen.fresh);
    EXPECT_EQ(d->seen.note, c.note);
    EXPECT_NEAR(d->seen.off, c.cents, 0.1);
    EXPECT_EQ(d->seen.state, c.state);
    if (c.hz == 440 && std::string(c.set) == "{}") {
      EXPECT_EQ(d->seen.cents, "+0.0c");
      EXPECT_EQ(d->seen.hz, "440.0 hz");
      EXPECT_EQ(d->seen.target, "target 440.0 hz");
      EXPECT_EQ(d->seen.top, "a4  +0.0c  440.0hz  a 440  12 edo  strobe");
      // In tune, the strobe stands still.
      auto ph = d->ph;
      listen(std::vector<float>(x.begin() + long(cut), x.end()));
      EXPECT_NEAR(d->ph[0], ph[0], 1e-3);
    }
    rig->in->el->Parent->Remove(rig->in->el.get());
  }
}

// Real instruments: each recording's held part reads its note and the cents its harmonic peaks
// give.
TEST_F(TunerPanel, ReadsRecordedNotes) {
  QV_NEED_RECORDINGS();
  struct Case {
    const char* name;
    const char* note;
    double hz;  // the note's own frequency at a 440
    const char* state;
  } cases[] = {{"trumpet", "a4", 440, "sharp"}, {"cello", "d2", 440 * std::exp2((38 - 69) / 12.0), "in tune"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qvtest::Recorded& r = qvtest::recorded(c.name);
    make();
    const size_t frames = 896 * 130;  // whole paint steps, well into the held part
    ASSERT_GT(double(frames) / 48000, r.held + 0.5);
    ASSERT_GE(r.x.size(), frames);
    listen(qvtest::stereo(std::vector<float>(r.x.begin(), r.x.begin() + long(frames))));
    const double off = 1200 * std::log2(r.hz / c.hz);
    EXPECT_TRUE(d->seen.fresh);
    EXPECT_EQ(d->seen.note, c.note);
    EXPECT_NEAR(d->seen.off, off, 0.5);
    EXPECT_EQ(d->seen.state, c.state) << off << " cents";
    rig->in->el->Parent->Remove(rig->in->el.get());
  }
}

TEST_F(TunerPanel, TheReadingGoesStaleAfterAThirdOfASecond) {
  make();
  listen(qvtest::sine(440, 0.6, 48000));
  EXPECT_TRUE(d->seen.fresh);
  wait(0.31);
  EXPECT_EQ(d->seen.state, "no pitch");
  EXPECT_EQ(d->seen.cents, "--");
  EXPECT_EQ(d->seen.hz, "-- hz");
  EXPECT_EQ(d->seen.note, "a4");
}

TEST_F(TunerPanel, PointerTurnsTheRingPicksDivisionsAndViews) {
  make();
  paint(900, 300);
  const double W = d->W;
  // A quarter turn clockwise from the top of the ring reaches the 466 Hz limit.
  move(SX + 120 + 1, SY + 120 - 80);
  down();
  move(SX + 120 + 80, SY + 120 + 1);
  up();
  EXPECT_EQ(d->fr->vals[0]->S, "a 466hz");
  ui::Ev e = ui::ui.ev("dblclick");
  move(SX + 120, SY + 120 - 80);
  ui::ui.dispatch(e, d->fr->stage, false);
  EXPECT_EQ(d->fr->vals[0]->S, "a 440hz");
  // The division list on the right, then the views under it.
  struct Case {
    double y;
    const char* edo;
  } cases[] = {{26, "edo 12"}, {42, "edo 19"}, {58, "edo 24"}, {74, "edo 31"}, {90, "edo 53"}};
  for (const auto& c : cases) {
    click(SX + W - 150, SY + c.y);
    EXPECT_EQ(d->fr->vals[1]->S, c.edo) << c.y;
  }
  click(SX + W - 150, SY + 140);
  EXPECT_EQ(d->rec.View, 1);
  EXPECT_NE(text(rig->in->getParams()).find(R"(\"View\":1)"), std::string::npos);
  devices::opsOf(rig->in.get())->back();
  EXPECT_EQ(d->rec.View, 0);
  // The wheel: a hertz a notch on the ring, the smoothing elsewhere.
  move(SX + 120, SY + 120 - 80);
  wheel(0, 100);
  EXPECT_EQ(d->fr->vals[0]->S, "a 439hz");
  move(SX + 500, SY + 100);
  const double s0 = d->ps[2].V;
  wheel(0, 100);
  EXPECT_NEAR(std::fabs(d->ps[2].V - s0), 0.02, 1e-9);
  move(SX + 120, SY + 120 - 80);
  EXPECT_EQ(d->fr->stage->Cursor, "grab");
}

TEST_F(TunerPanel, TheNoteGlyphsSitWhereTheyShould) {
  make();
  Pixels p = paint(900, 300, [this](ui::Ctx& c) {
    devices::fxD dd{c, 900, 300};
    xt53Note(dd, {0, 1, 'c'}, 4, "#ffffff", 500, 100, 48);
  });
  auto lit = [&](int x, int y) { return p.at(x, y)[0] > 200 && p.at(x, y)[1] > 200; };
  // c: the bottom segment from 500 to 526, the lower left from y 124.
  EXPECT_TRUE(lit(513, 148));
  EXPECT_TRUE(lit(500, 140));
  EXPECT_FALSE(lit(500, 110));
  // The sharp at the top right (9.5 high) and the 4 at the bottom right (19 high, from y 129),
  // both starting at 534.
  EXPECT_TRUE(lit(534 + 3, 102));
  EXPECT_FALSE(lit(534 + 3, 115));
  EXPECT_TRUE(lit(534 + 10, 140));
  EXPECT_EQ(xt53Segs('g'), xt53Segs('9'));
}
