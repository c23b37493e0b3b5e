// The modal mallets "xi-6": the note builder and the processor against the numpy model, the
// processor's pitch, decay, panic, bend limit, mute start and voice limit, its render path without
// allocations, and the device: echo and tempo, value texts, saved settings and their repairs,
// randomize with its glide and audition phrase, and timers outliving the device.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>

#include "alloc_count.h"
#include "base/json.h"
#include "base/random.h"
#include "devices/patches.h"
#include "builtin/time/model.h"
#include "keys_rig.h"
#include "wa/nodes.h"

using namespace keyboards;
using qvtest::KeysRig;

namespace {

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

base::ObjP obj(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  EXPECT_TRUE(ok && v.obj()) << s;
  return ok && v.obj() ? v.objP() : base::newObj();
}

// Renders n frames of the processor alone, quantum by quantum, from frame `from`.
std::vector<double> run(xiProc& p, int64_t n, int64_t from = 0) {
  std::vector<double> out;
  std::vector<float> L(128), R(128);
  for (int64_t f = 0; f < n; f += 128) {
    std::fill(L.begin(), L.end(), 0.f);
    std::fill(R.begin(), R.end(), 0.f);
    p.render(L.data(), R.data(), 128, double(from + f) / p.sr);
    for (int i = 0; i < 128; i++) out.push_back(L[size_t(i)]);
  }
  return out;
}

xiMsg pMsg(const xiS& s) {
  xiMsg m;
  m.t = xiT::p;
  m.cut = xiCut(s);
  m.tr = {xiTremRate(s), xiTremDepth(s)};
  return m;
}

xiMsg onMsg(const xiS& s, double note, double vel, double at, double sr) {
  xiMsg m;
  m.t = xiT::on;
  m.at = at;
  m.v = xiBuild(s, note, vel, sr).release();
  return m;
}

// The complex amplitude of frequency f over `len` frames from `at` (a Hann-weighted lock-in).
std::complex<double> lockIn(const std::vector<double>& x, double f, double sr, size_t at, size_t len) {
  std::complex<double> acc = 0;
  double wsum = 0;
  for (size_t i = 0; i < len; i++) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(len));
    const double t = double(at + i) / sr;
    acc += w * x[at + i] * std::polar(1.0, -2 * std::numbers::pi * f * t);
    wsum += w;
  }
  return acc / wsum;
}

TEST(MalletVoices, EqualTheModelForEveryModelNoteAndTreeCount) {
  QV_NEED_MODELS();
  std::vector<double> rec;
  for (double sr : {44100.0, 48000.0})
    for (int64_t inst = 0; inst < 12; inst++)
      for (int note = 24; note <= 108; note++)
        for (int64_t trees = 1; trees <= 5; trees++) {
          xiS s;
          s.Inst = inst;
          s.Trees = trees;
          // the three knobs the builder reads, moved with the case
          s.Mal = std::fmod(0.13 * double(note + trees), 1.0);
          s.Ring = std::fmod(0.29 * double(inst + note), 1.0);
          s.Spread = std::fmod(0.41 * double(trees + inst), 1.0);
          const double vel = 0.2 + 0.8 * std::fmod(0.37 * note, 1.0);
          auto v = xiBuild(s, note + 0.25 * double(trees % 2), vel, sr);
          rec.insert(rec.end(), {double(inst), note + 0.25 * double(trees % 2), double(trees), s.Mal, s.Ring,
                                 s.Spread, vel, sr, double(v->modes.size())});
          for (auto& m : v->modes) rec.insert(rec.end(), {m.x, m.c, m.s, m.k, m.w});
          rec.insert(rec.end(), {v->gain, v->nzA, v->nzK, v->ba1, v->ba2, v->ba3});
        }
  EXPECT_TRUE(qvtest::runModel("mallets_model.py", {"voices", qvtest::writeF64(rec, "xi-voices")}));
}

TEST(MalletVoices, EntriesPerModeAndEdges) {
  struct {
    int64_t inst, trees;
    double note, vel;
    size_t modes;  // entries in all
    double gain, nzA;
  } cases[] = {
      {6, 5, 60, 1, 22, 0.22, 0.225},  // bonang: 5 trees, pairs on modes 0 and 1: 10 + 10 + 1 + 1
      {0, 1, 60, 1, 3, 0.22, 0.225},   // one tree, no pair: one entry a mode
      {4, 1, 60, 1, 6, 0.22, 0.225},   // steel pan pairs modes 0 and 1 even with one tree
      {2, 3, 108, 1, 6, 0.22, 0.225},  // glock at 4186 Hz: 5.4 and 8.93 f0 lie above 17 kHz
      {0, 3, 60, 0, 7, 0, 0},          // velocity 0: a silent voice, still built
  };
  for (auto& c : cases) {
    xiS s;
    s.Inst = c.inst, s.Trees = c.trees, s.Mal = 0.45;
    auto v = xiBuild(s, c.note, c.vel, 48000);
    EXPECT_EQ(v->modes.size(), c.modes) << c.inst << " " << c.note;
    EXPECT_DOUBLE_EQ(v->gain, c.gain);
    EXPECT_DOUBLE_EQ(v->nzA, c.nzA);
  }
  // A note whose every mode lies above 17 kHz has none, and keeps its noise.
  xiS s;
  auto v = xiBuild(s, 140, 1, 48000);
  EXPECT_TRUE(v->modes.empty());
  EXPECT_GT(v->nzA, 0);
}

// A scenario both sides play: the state, the messages and the frames.
void processorMatchesModel(double sr) {
  QV_NEED_MODELS();
  xiProc p(sr, 0x1234 + uint64_t(sr));
  const int64_t frames = int64_t(2 * sr) / 128 * 128;
  base::List ev;
  auto put = [&](const xiMsg& m, const xiS* s, double note, double vel) {
    auto o = base::newObj();
    o->Set("at", m.at);
    if (m.t == xiT::p) {
      o->Set("t", "p"), o->Set("cut", m.cut);
      auto l = base::newList();
      l->push_back(m.tr[0]), l->push_back(m.tr[1]);
      o->Set("tr", l);
    } else if (m.t == xiT::bend) {
      o->Set("t", "bend"), o->Set("bend", m.bend);
    } else if (m.t == xiT::panic) {
      o->Set("t", "panic");
    } else {
      o->Set("t", "on"), o->Set("note", note), o->Set("vel", vel);
      auto so = base::parseJSON(xiStateText(*s)).first;
      o->Set("state", so);
    }
    ev.push_back(base::Value(o));
    p.send(0, m);
  };
  xiS a;
  a.Inst = 0, a.Mal = 0.7, a.Trees = 3, a.Wind = 0.6, a.Sun = 0.4;
  xiS b;
  b.Inst = 6, b.Mal = 0.3, b.Trees = 2, b.Spread = 0.8, b.Ring = 0.3;
  xiS c;
  c.Inst = 7, c.Mal = 0.9, c.Trees = 1;
  xiMsg pm = pMsg(a);
  pm.at = 0.01;
  put(pm, nullptr, 0, 0);
  put(onMsg(a, 60, 0.9, 0.02, sr), &a, 60, 0.9);
  put(onMsg(b, 67.3, 0.7, 0.25, sr), &b, 67.3, 0.7);
  put(onMsg(c, 55, 1.0, 0.5, sr), &c, 55, 1.0);
  xiMsg bend;
  bend.t = xiT::bend, bend.bend = 2, bend.at = 0.7;
  put(bend, nullptr, 0, 0);
  put(onMsg(a, 72, 0.5, 0.9, sr), &a, 72, 0.5);
  bend.bend = -0.5, bend.at = 1.2;
  put(bend, nullptr, 0, 0);
  put(onMsg(b, 48, 0.8, 1.5, sr), &b, 48, 0.8);
  xiMsg pz;
  pz.t = xiT::panic, pz.at = 1.8;
  put(pz, nullptr, 0, 0);
  auto out = run(p, frames);
  auto sc = base::newObj();
  sc->Set("sr", sr), sc->Set("frames", double(frames)), sc->Set("seed", double(0x1234 + uint64_t(sr)));
  sc->Set("events", std::make_shared<base::List>(ev));
  const std::string path = qvtest::tmpFile("xi-scenario");
  std::ofstream(path) << base::toJSON(base::Value(sc));
  EXPECT_TRUE(qvtest::runModel("mallets_model.py", {"proc", path, qvtest::writeF64(out, "xi-render")}));
}

TEST(MalletProcessor, MatchesTheModelAt44k) { processorMatchesModel(44100); }
TEST(MalletProcessor, MatchesTheModelAt48k) { processorMatchesModel(48000); }

TEST(MalletProcessor, FundamentalPitchAndDecay) {
  for (double sr : {44100.0, 48000.0}) {
    xiS s;
    s.Inst = 5, s.Trees = 1, s.Mal = 0, s.Wind = 0, s.Sun = 1, s.Ring = 0.5;
    xiProc p(sr);
    p.send(0, pMsg(s));
    p.send(0, onMsg(s, 60, 1, 0, sr));
    const double f0 = 440 * std::pow(2.0, -9 / 12.0);
    const double T = std::pow(261 / f0, 0.35) * 1 * 1 * 3.2;
    auto out = run(p, int64_t((0.2 + T + 0.6) * sr));
    const size_t len = size_t(0.25 * sr), a = size_t(0.1 * sr), b = a + size_t(std::llround(T * sr));
    auto z0 = lockIn(out, f0, sr, a, len), z1 = lockIn(out, f0, sr, a + size_t(0.5 * sr), len);
    auto zT = lockIn(out, f0, sr, b, len);
    // the phase turned between two windows half a second apart gives the frequency
    const double dph = std::arg(z1 / z0);
    const double f = f0 + dph / (2 * std::numbers::pi * double(size_t(0.5 * sr)) / sr);
    EXPECT_LT(std::fabs(1200 * std::log2(f / f0)), 0.5) << sr;
    const double fall = 20 * std::log10(std::abs(z0) / std::abs(zT));
    EXPECT_NEAR(fall, 43.4, 0.5) << sr;
  }
}

TEST(MalletProcessor, PanicBendLimitMuteStartAndVoiceLimit) {
  const double sr = 48000;
  xiS s;
  s.Inst = 2, s.Trees = 3;
  {  // panic: every mode under -60 dB within 1400 frames
    xiProc p(sr);
    p.send(0, pMsg(s));
    p.send(0, onMsg(s, 84, 1, 0, sr));
    p.send(0, onMsg(s, 96, 1, 0, sr));
    run(p, 1280);
    std::vector<double> before;
    for (auto* v : p.vs)
      for (auto& m : v->modes) before.push_back(std::hypot(m.x, m.y));
    xiMsg pz;
    pz.t = xiT::panic;
    p.send(0, pz);
    run(p, 1408, 1280);
    size_t i = 0;
    for (auto* v : p.vs)
      for (auto& m : v->modes) EXPECT_LT(std::hypot(m.x, m.y), 1e-3 * before[i++]);
  }
  {  // a panic due in the same quantum as a note: the note is in, later notes are dropped
    xiProc p(sr);
    p.send(0, pMsg(s));
    p.send(0, onMsg(s, 60, 1, 0.001, sr));
    xiMsg pz;
    pz.t = xiT::panic, pz.at = 0.002;
    p.send(0, pz);
    p.send(0, onMsg(s, 62, 1, 0.5, sr));
    run(p, 128);
    EXPECT_TRUE(p.q.empty());
    ASSERT_EQ(p.vs.size(), 1u);
    for (auto& m : p.vs[0]->modes) EXPECT_LE(m.k, 0.995);
    p.reap();
  }
  {  // +12 semitones: every mode at twice its rotation, never past 0.9 pi
    xiProc p(sr);
    p.send(0, pMsg(s));
    p.send(0, onMsg(s, 100, 1, 0, sr));
    xiMsg b;
    b.t = xiT::bend, b.bend = 12;
    p.send(0, b);
    run(p, 128 * 80);
    EXPECT_EQ(p.bs, 12);
    ASSERT_FALSE(p.vs.empty());
    bool held = false;
    for (auto& m : p.vs[0]->modes) {
      const double want = std::min(2 * m.w, 0.9 * std::numbers::pi);
      held |= 2 * m.w > 0.9 * std::numbers::pi;
      EXPECT_NEAR(std::atan2(m.s, m.c), want, 1e-12);
    }
    EXPECT_TRUE(held);
    // a note struck while bent starts at the bent rotation
    p.send(0, onMsg(s, 60, 1, 0, sr));
    EXPECT_NEAR(std::atan2(p.vs.back()->modes[0].s, p.vs.back()->modes[0].c), 2 * p.vs.back()->modes[0].w, 1e-12);
  }
  {  // silent before the first "p"; the voices then start from their beginning
    xiProc a(sr, 9), b(sr, 9);
    a.send(0, onMsg(s, 60, 1, 0, sr));
    auto quiet = run(a, 1280);
    for (double x : quiet) ASSERT_EQ(x, 0);
    ASSERT_EQ(a.vs.size(), 1u);
    a.send(0, pMsg(s));
    b.send(0, pMsg(s));
    b.send(0, onMsg(s, 60, 1, 0, sr));
    auto x = run(a, 2560, 1280), y = run(b, 2560);
    EXPECT_EQ(x, y);
  }
  {  // the 41st voice evicts the oldest
    xiProc p(sr);
    p.send(0, pMsg(s));
    std::vector<xiVoice*> sent;
    for (int i = 0; i < 41; i++) {
      auto m = onMsg(s, 40 + i, 1, 0, sr);
      sent.push_back(m.v);
      p.send(0, m);
    }
    ASSERT_EQ(p.vs.size(), 40u);
    EXPECT_EQ(p.vs.front(), sent[1]);
    EXPECT_EQ(p.vs.back(), sent[40]);
    p.reap();
  }
}

TEST(MalletProcessor, RendersFortyVoicesWithoutAllocatingOrFreeing) {
  const double sr = 48000;
  xiS s;
  s.Inst = 6, s.Trees = 5, s.Ring = 0;  // short notes, so voices die inside the counted span
  xiProc p(sr);
  p.send(0, pMsg(s));
  for (int i = 0; i < 60; i++) p.send(0, onMsg(s, 40 + i, 1, 0.001 * i, sr));
  xiMsg b;
  b.t = xiT::bend, b.bend = 3;
  p.send(0, b);
  std::vector<float> L(128), R(128);
  const long n0 = qvtest::allocNew, d0 = qvtest::allocDelete;
  qvtest::allocCountStart();
  for (int q = 0; q < 400; q++) p.render(L.data(), R.data(), 128, q * 128 / sr);
  const int made = qvtest::allocCountStop();
  EXPECT_EQ(made, 0);
  EXPECT_EQ(qvtest::allocNew - n0, 0);
  EXPECT_EQ(qvtest::allocDelete - d0, 0);
  EXPECT_LT(p.vs.size(), 40u);  // some rang out and went home
  p.reap();
}

TEST(MalletDevice, EchoFollowsChickensAndTempo) {
  KeysRig r(xi6Create, 3);
  auto d = xiOf(*r.in);
  ASSERT_TRUE(d);
  struct {
    int64_t chicks;
    double fb, out;
  } cases[] = {{0, 0, 0}, {1, 0.25 + 0.5 / 6, 0.55}, {3, 0.5, 0.55}, {6, 0.75, 0.55}};
  for (auto& c : cases) {
    d->st.Chicks = c.chicks;
    d->dirty = true;
    d->settle();
    r.render(0.4);
    EXPECT_NEAR(d->fb->Gain.Value(), c.fb, 1e-3) << c.chicks;
    EXPECT_NEAR(d->echoOut->Gain.Value(), c.out, 1e-3) << c.chicks;
  }
  // three sixteenths at the fallback 100 bpm, then the song's 120 within 50 ms of the change
  EXPECT_NEAR(d->delay->DelayTime.Value(), 0.45, 1e-3);
  r.tempo = 120;
  r.wait(50);
  r.render(0.5);
  EXPECT_NEAR(d->delay->DelayTime.Value(), 0.375, 1e-3);
  r.tempo = -3;
  r.wait(50);
  r.render(0.5);
  EXPECT_NEAR(d->delay->DelayTime.Value(), 0.45, 1e-3);
}

TEST(MalletDevice, EchoIsSilentWithoutChickens) {
  for (int64_t chicks : {0, 6}) {
    auto pre = obj(R"({"state":"{\"Chicks\":)" + std::to_string(chicks) + R"(,\"Mal\":0}"})");
    KeysRig r(xi6Create, 2.5, 48000, pre);
    auto d = xiOf(*r.in);
    // with the dry and room paths cut, what is left is the echo
    d->dry->Gain.SetValue(0);
    d->wet->Gain.SetValue(0);
    r.render(0.1);
    r.in->noteOn(60, 1);
    r.render(2.3);
    double late = 0;
    for (int64_t i = int64_t(0.5 * r.sr); i < r.pos; i++) late = std::max(late, double(std::fabs(r.buf->Ch[0][size_t(i)])));
    if (chicks == 0)
      EXPECT_EQ(late, 0);
    else
      EXPECT_GT(late, 1e-3);
  }
}

TEST(MalletSettings, ValueTexts) {
  struct {
    const char* key;
    xiS s;
    const char* want;
  } cases[] = {
      {"mal", xiS{}, "mallet medium"},
      {"mal", xiS{0, 0.2}, "mallet soft"},
      {"mal", xiS{0, 0.66}, "mallet hard"},
      {"ring", xiS{}, "ring 1.3 s"},
      {"ring", xiS{0, 0.45, 0}, "ring 325 ms"},
      {"sun", xiS{}, "sun 4.8k"},
      {"wind", xiS{}, "wind 2.2 hz"},
      {"wind", xiS{0, 0.45, 0.5, 0.6, 0.02}, "wind calm"},
      {"spread", xiS{}, "spread 8 ct"},
      {"trees", xiS{}, "trees 3"},
      {"chicks", xiS{}, "echo 3"},
  };
  for (auto& c : cases) EXPECT_EQ(xiText(c.key, c.s), c.want) << c.key;
  // whole hertz below 1000 Hz, 999.6 Hz reading as 1000; kilohertz from 1000 Hz on
  xiS s;
  s.Sun = std::log(999.6 / 800) / std::log(20.0);
  EXPECT_EQ(xiText("sun", s), "sun 1000");
  s.Sun = std::log(1000 / 800.0) / std::log(20.0) + 1e-12;
  EXPECT_EQ(xiText("sun", s), "sun 1.0k");
  s.Sun = 0;
  EXPECT_EQ(xiText("sun", s), "sun 800");
}

TEST(MalletSettings, LoadsRepairsAndIgnores) {
  const std::string def = R"({"Inst":0,"Mal":0.45,"Ring":0.5,"Sun":0.6,"Wind":0.25,"Spread":0.35,"Trees":3,"Chicks":3})";
  struct {
    const char* in;
    const char* state;  // the state afterwards
  } cases[] = {
      {R"({"state":"{\"Trees\":9,\"Chicks\":-2,\"Inst\":12}"})",
       R"({"Inst":0,"Mal":0.45,"Ring":0.5,"Sun":0.6,"Wind":0.25,"Spread":0.35,"Trees":5,"Chicks":0})"},
      {R"({"state":"{\"inst\":5,\"MAL\":0.2,\"other\":3}"})",
       R"({"Inst":5,"Mal":0.2,"Ring":0.5,"Sun":0.6,"Wind":0.25,"Spread":0.35,"Trees":3,"Chicks":3})"},
      // a fractional count drops the whole state
      {R"({"state":"{\"Trees\":2.5,\"Inst\":4}"})", nullptr},
      {R"({"state":"{\"Mal\":\"hard\",\"Inst\":4}"})", nullptr},
      {R"({"state":"not json"})", nullptr},
      {R"({"state":"[1,2]"})", nullptr},
      {R"({"state":{"Inst":4}})", nullptr},
      // floats are taken as they stand, far out too; the counts clamp, and 1e300 never reaches
      // an integer
      {R"({"state":"{\"Mal\":1e308,\"Ring\":-1e308,\"Inst\":1e300,\"Trees\":-1e300,\"Chicks\":1e300}"})",
       R"({"Inst":0,"Mal":1e+308,"Ring":-1e+308,"Sun":0.6,"Wind":0.25,"Spread":0.35,"Trees":1,"Chicks":6})"},
      {R"({"state":"{\"Mal\":1.5,\"Sun\":-0.25}"})",
       R"({"Inst":0,"Mal":1.5,"Ring":0.5,"Sun":-0.25,"Wind":0.25,"Spread":0.35,"Trees":3,"Chicks":3})"},
      {R"({"mal":2})", R"({"Inst":0,"Mal":1,"Ring":0.5,"Sun":0.6,"Wind":0.25,"Spread":0.35,"Trees":3,"Chicks":3})"},
      {R"({"sun":0.1,"trees":0.9})",
       R"({"Inst":0,"Mal":0.45,"Ring":0.5,"Sun":0.1,"Wind":0.25,"Spread":0.35,"Trees":3,"Chicks":3})"},
      {R"({"state":"{\"Inst\":3,\"Mal\":0.9}","hold":["mal"]})",
       R"({"Inst":3,"Mal":0.45,"Ring":0.5,"Sun":0.6,"Wind":0.25,"Spread":0.35,"Trees":3,"Chicks":3})"},
  };
  for (auto& c : cases) {
    KeysRig r(xi6Create, 0.01);
    auto d = xiOf(*r.in);
    r.in->setParams(*obj(c.in));
    EXPECT_EQ(xiStateText(d->st), c.state ? c.state : def) << c.in;
  }
  // getParams: the state, then the five flat values; defaults hold the state alone
  KeysRig r(xi6Create, 0.01);
  EXPECT_EQ(text(r.in->getParams()), R"({"state":")" + std::string(
                                         R"({\"Inst\":0,\"Mal\":0.45,\"Ring\":0.5,\"Sun\":0.6,\"Wind\":0.25,\"Spread\":0.35,\"Trees\":3,\"Chicks\":3})") +
                                         R"(","mal":0.45,"ring":0.5,"sun":0.6,"wind":0.25,"spread":0.35})");
  EXPECT_EQ(text(r.in->defaults()), R"({"state":")" + std::string(
                                        R"({\"Inst\":0,\"Mal\":0.45,\"Ring\":0.5,\"Sun\":0.6,\"Wind\":0.25,\"Spread\":0.35,\"Trees\":3,\"Chicks\":3})") +
                                        R"("})");
  // a held key stands as 0 in the state and keeps its live value
  auto held = r.in->hold({"sun"});
  EXPECT_NE(text(held).find(R"(\"Sun\":0,)"), std::string::npos);
  EXPECT_NE(text(held).find(R"("hold":["sun"],"mal":0.45,"ring":0.5,"sun":0.6)"), std::string::npos);
}

// A saved float out of 0..1 stays in the record, is saved back as loaded and shows through the
// flat value, while the sound is made from it held to 0..1: every note stays finite and its
// mallet noise dies away (at a Mal of 1.5 the noise's time constant as written is negative).
TEST(MalletSettings, FloatsPastTheirRangeStayInTheRecordAndSoundHeld) {
  const std::vector<std::string> states = {
      R"({"Mal":1.5})",
      R"({"Mal":1e308,"Ring":1e308,"Sun":1e308,"Wind":1e308,"Spread":1e308})",
      R"({"Mal":-1e308,"Ring":-1e308,"Sun":-1e308,"Wind":-1e308,"Spread":-1e308})",
  };
  for (const std::string& st : states) {
    SCOPED_TRACE(st);
    KeysRig r(xi6Create, 2);
    auto d = xiOf(*r.in);
    auto saved = base::newObj();
    saved->Set("state", base::Value(st));
    r.in->setParams(*saved);
    xiS want;
    ASSERT_TRUE(xiStateRead(st, want));
    EXPECT_NE(want.Mal, xiHeld(want).Mal);
    EXPECT_EQ(xiStateText(d->st), xiStateText(want));
    const base::ObjP vals = r.in->vals();
    const base::Value* mal = vals->find("mal");
    ASSERT_TRUE(mal && mal->num());
    EXPECT_EQ(*mal->num(), want.Mal);
    r.in->trigger(60, 1, 0.01, 0.2);
    r.in->trigger(84, 1, 0.5, 0.2);
    r.render(2);
    double peak = 0, last = 0;
    for (const auto& ch : r.buf->Ch)
      for (size_t i = 0; i < ch.size(); i++) {
        ASSERT_TRUE(std::isfinite(ch[i])) << "sample " << i;
        peak = std::max(peak, double(std::fabs(ch[i])));
        if (i >= ch.size() - 4800) last = std::max(last, double(std::fabs(ch[i])));
      }
    EXPECT_LT(peak, 2);
    EXPECT_LT(last, 0.5 * peak) << "the notes die away";
    for (const char* k : {"mal", "ring", "sun", "wind", "trees", "spread", "chicks"})
      EXPECT_EQ(xiText(k, d->st), xiText(k, xiHeld(d->st))) << k;
  }
}

TEST(MalletSettings, SavedTextsLoadBackByteForByte) {
  base::rndSeed(11);
  KeysRig r(xi6Create, 0.01);
  auto d = xiOf(*r.in);
  r.play = true;  // no audition: only the settings matter here
  KeysRig q(xi6Create, 0.01);
  auto same = [&](const std::string& saved) {
    q.in->setParams(*obj(saved));
    return text(q.in->getParams()) == saved;
  };
  EXPECT_TRUE(same(text(r.in->getParams())));
  for (int i = 0; i < 1000; i++) {
    d->randomize();
    r.wait(200);
    d->morphStep();
    ASSERT_FALSE(d->morph.on);
    ASSERT_TRUE(same(text(r.in->getParams()))) << i;
  }
}

TEST(MalletSettings, RandomizeGlidesAndAuditionsOnlyWhenStopped) {
  base::rndSeed(5);
  KeysRig r(xi6Create, 0.5);
  auto d = xiOf(*r.in);
  const xiS from = d->st;
  d->randomize();
  const xiS to = d->morph.to;
  EXPECT_EQ(d->st.Inst, to.Inst);
  EXPECT_EQ(d->st.Trees, to.Trees);
  EXPECT_EQ(d->st.Chicks, to.Chicks);
  EXPECT_EQ(d->st.Mal, from.Mal);
  r.wait(90);
  d->morphStep();
  EXPECT_NEAR(d->st.Mal, from.Mal + 0.5 * (to.Mal - from.Mal), 1e-12);
  EXPECT_NEAR(d->st.Sun, from.Sun + 0.5 * (to.Sun - from.Sun), 1e-12);
  EXPECT_TRUE(d->morph.on);
  r.wait(90);
  d->morphStep();
  EXPECT_EQ(d->st.Mal, to.Mal);
  EXPECT_EQ(d->st.Spread, to.Spread);
  EXPECT_FALSE(d->morph.on);
  EXPECT_GE(to.Ring, 0.15);
  EXPECT_GE(to.Sun, 0.2);
  // the phrase: seven notes on the model's base at sixteenth steps, only while stopped
  EXPECT_EQ(d->proc->q.size(), 7u);
  KeysRig p(xi6Create, 0.5);
  p.play = true;
  xiOf(*p.in)->randomize();
  EXPECT_TRUE(xiOf(*p.in)->proc->q.empty());
}

TEST(MalletSettings, RiffNotesAndTimes) {
  KeysRig r(xi6Create, 0.5);
  auto d = xiOf(*r.in);
  d->st.Inst = 2;  // glock, base 72
  r.tempo = 0;     // 100 bpm: a sixteenth is 0.15 s
  d->riff();
  struct {
    double note, at, vel;
  } want[] = {{72, 0.08, 0.95}, {79, 0.53, 0.7}, {88, 0.98, 0.7}, {79, 1.28, 0.95},
              {84, 1.58, 0.7},  {76, 1.73, 0.7}, {79, 2.18, 0.7}};
  ASSERT_EQ(d->proc->q.size(), 7u);
  for (size_t i = 0; i < 7; i++) {
    const xiMsg& m = d->proc->q[i];
    EXPECT_NEAR(m.at, want[i].at, 1e-9) << i;
    EXPECT_NEAR(m.v->gain, 0.22 * want[i].vel, 1e-12) << i;
    const double f0 = m.v->modes[0].w * r.sr / (2 * std::numbers::pi) / std::pow(2.0, -22 * d->st.Spread / 1200);
    EXPECT_NEAR(69 + 12 * std::log2(f0 / 440), want[i].note, 1e-9) << i;
  }
}

TEST(MalletDevice, BadNotesAndBendsAndTimersAfterRemoval) {
  KeysRig r(xi6Create, 1);
  auto d = xiOf(*r.in);
  for (double n : {double(NAN), double(INFINITY), -double(INFINITY), 1e9}) r.in->noteOn(n, 1);
  r.in->trigger(60, NAN, 0, 1);
  EXPECT_EQ(d->proc->q.size() + d->proc->vs.size(), 0u);
  r.in->bend(NAN);
  r.in->bend(INFINITY);
  EXPECT_EQ(d->proc->bt, 0);
  r.in->bend(1e6);
  EXPECT_EQ(d->proc->bt, 1e6);
  // a thousand notes a second: the ripples and hops the stage keeps stay bounded
  for (int i = 0; i < 1000; i++) r.in->trigger(40 + i % 60, 1, 0.001 * i, 0);
  r.render(0.5);
  r.wait(1000);
  EXPECT_LE(d->ripples.size(), xiRippleMax);
  for (auto& k : d->chicks) EXPECT_LE(k.hops.size(), 8u);
  for (int64_t i = 0; i < r.pos; i++) ASSERT_TRUE(std::isfinite(r.buf->Ch[0][size_t(i)]));
  // notes pending in timers when the device goes: the timers find nothing
  r.in->trigger(60, 1, 0.9, 0);
  auto in = r.in;
  r.in->dispose();
  r.in.reset();
  in.reset();
  d.reset();
  r.wait(2000);
}

TEST(MalletSettings, EveryFactoryPatchLoadsAndSavesBackItsState) {
  const std::string* file = devices::embeddedPatches("xi-6");
  ASSERT_TRUE(file);
  auto patches = devices::parseFactory(*file);
  EXPECT_EQ(patches.size(), 42u);
  KeysRig r(xi6Create, 0.01);
  for (auto& p : patches) {
    r.in->setParams(*p.params);
    auto [want, ok] = p.params->Str("state");
    ASSERT_TRUE(ok) << p.name;
    EXPECT_EQ(*r.in->getParams()->kv[0].V.str(), want) << p.name;
  }
}

}  // namespace
