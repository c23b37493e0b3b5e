// The vocoder: the processor against the reference model and its carrier synth's note handling,
// the band filters against the analog prototype, the device's layout, settings, presets and back
// list, and the panel painted headless.
#include <gtest/gtest.h>

#include <cmath>

#include "alloc_count.h"
#include "builtin/pitch/pitch.h"
#include "builtin/pitch/panel.h"
#include "builtin/pitch/rig.h"
#include "builtin/time/model.h"
#include "ui/paint.h"
#include "ui/timers.h"

using namespace pitch;
using qvtest::parse;
using qvtest::PitchPanel;
using qvtest::PitchRig;
using qvtest::text;

namespace {

// A sung-like voice: a 150 Hz tone with a slow vibrato and five harmonics, then a burst of hiss,
// then the tone again, in both channels (the right a little quieter).
std::vector<float> voice(size_t frames, double sr) {
  std::vector<float> x(2 * frames);
  uint32_t s = 99;
  double ph = 0;
  for (size_t i = 0; i < frames; i++) {
    const double t = double(i) / sr;
    ph += 2 * M_PI * 150 * (1 + 0.01 * std::sin(2 * M_PI * 5 * t)) / sr;
    double v = 0;
    for (int k = 1; k <= 5; k++) v += std::sin(k * ph) / k;
    s = s * 1664525u + 1013904223u;
    const double hiss = double(int32_t(s)) / 2147483648.0;
    const bool burst = t > 0.08 && t < 0.14;
    v = burst ? 0.5 * hiss : 0.3 * v + 0.01 * hiss;
    x[2 * i] = float(v);
    x[2 * i + 1] = float(0.8 * v);
  }
  return x;
}

// Runs interleaved stereo voice (and sidechain) through the processor from context time 0, one
// quantum at a time; inCh voice channels.
std::vector<float> run(xv40Proc& p, const std::vector<float>& v, const std::vector<float>& side = {}, int inCh = 2) {
  std::vector<float> y(v.size());
  float in[2][wa::Quantum], sc[2][wa::Quantum], o[2][wa::Quantum];
  for (size_t q = 0; q + wa::Quantum <= v.size() / 2; q += wa::Quantum) {
    for (int i = 0; i < wa::Quantum; i++) {
      const size_t k = 2 * (q + size_t(i));
      in[0][i] = v[k], in[1][i] = v[k + 1];
      sc[0][i] = side.empty() ? 0 : side[k], sc[1][i] = side.empty() ? 0 : side[k + 1];
    }
    wa::Port ports[2] = {{{in[0], in[1]}, inCh}, {{sc[0], sc[1]}, side.empty() ? 0 : 2}};
    wa::Port op{{o[0], o[1]}, 2};
    std::fill(&o[0][0], &o[0][0] + 2 * wa::Quantum, 0.f);
    p.Process(std::span<const wa::Port>(ports, 2), std::span<const wa::Port>(&op, 1), double(q) / p.sr);
    for (int i = 0; i < wa::Quantum; i++) y[2 * (q + size_t(i))] = o[0][i], y[2 * (q + size_t(i)) + 1] = o[1][i];
  }
  return y;
}

double rms(const std::vector<float>& x, size_t from = 0) {
  double s = 0;
  for (size_t i = from; i < x.size(); i++) s += double(x[i]) * x[i];
  return std::sqrt(s / double(std::max<size_t>(1, x.size() - from)));
}

// A processor with the settings the device would send for these values and record.
struct made : xv40Proc {
  made(const std::array<double, 4>& v, const xv40P& rec, double rate = 48000, bool sc = false) : xv40Proc(rate) {
    p = xv40Build(v, rec, rate, sc, true);
  }
};

}  // namespace

TEST(VocoderProc, MatchesTheModel) {
  QV_NEED_MODELS();
  struct Case {
    const char* name;
    double sr;
    std::array<double, 4> v;
    xv40P rec;
    bool sc;
    // (time, note, velocity, on)
    std::vector<std::array<double, 4>> ev;
  };
  const std::vector<Case> cases = {
      {"saw, three notes, one let go", 48000, {0.25, 0.5, 0.5, 1}, {}, false,
       {{0.00123, 48, 0.9, 1}, {0.00123, 55, 0.5, 1}, {0.0301, 60, 1, 1}, {0.1107, 55, 0, 0}}},
      {"pulse, few bands, leaning down", 44100, {0.06, 0.2, 0.8, 0.7}, {150, 5000, 2, 15, 1}, false,
       {{0, 43, 0.7, 1}, {0.0911, 50, 0.3, 1}}},
      {"noise, many bands", 48000, {0.75, 0.6, 0.5, 1}, {100, 10000, 3, 40, 2}, false,
       {{0.0051, 40, 1, 1}, {0.0052, 47, 1, 1}, {0.0999, 40, 0, 0}}},
      // Five chords of four voices: the last ones steal among the sixteen held.
      {"chords steal", 48000, {0.4, 0.5, 0.4, 1}, {80, 6000, 4, 40, 3}, false,
       {{0.0011, 36, 1, 1}, {0.0211, 38, 0.8, 1}, {0.0411, 41, 0.6, 1}, {0.0611, 43, 0.4, 1}, {0.0811, 45, 0.2, 1},
        {0.1211, 41, 0, 0}}},
      {"a sidechain carrier", 48000, {1, 0.5, 0.6, 0.8}, {80, 12000, 1, 20, 0}, true, {}},
      // Voices that step more than a cycle a frame: the chord's top one, the pulse's only one.
      {"a chord above the rate", 22050, {0.25, 0.5, 0.5, 1}, {100, 8000, 4, 30, 3}, false, {{0.0011, 118, 1, 1}}},
      {"a pulse above the rate", 22050, {0.25, 0.5, 0.5, 1}, {100, 8000, 4, 30, 1}, false, {{0.0011, 140, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t frames = size_t(0.2 * c.sr) / wa::Quantum * wa::Quantum;
    const auto x = voice(frames, c.sr);
    std::vector<float> side;
    if (c.sc) side = qvtest::noise(2 * frames, 7, 0.4f);
    made p(c.v, c.rec, c.sr, c.sc);
    std::vector<double> ev;
    for (auto& e : c.ev) {
      p.queue({e[0], e[1], e[2], e[3] > 0.5});
      ev.insert(ev.end(), e.begin(), e.end());
    }
    const auto y = run(p, x, side);
    std::vector<double> pub;
    for (auto* cells : {&p.lLv, &p.lEm, &p.lEc})
      for (auto& a : *cells) pub.push_back(a.get());
    pub.push_back(p.lSib.get());
    pub.push_back(p.lCar.get());
    const std::vector<double> set = {c.sr, c.v[0], c.v[1], c.v[2], c.v[3], c.rec.Lo, c.rec.Hi, c.rec.Atk, c.rec.Rel,
                                     double(c.rec.Wave), c.sc ? 1.0 : 0.0};
    EXPECT_GT(rms(y), 0.01);
    EXPECT_TRUE(qvtest::runModel("vocoder.py", {qvtest::writeF64(x), qvtest::writeF64(side), qvtest::writeF64(ev),
                                                qvtest::writeF64(y), qvtest::writeF64(pub), qvtest::writeF64(set),
                                                "1e-6"}));
  }
}

TEST(VocoderProc, BandsMatchTheAnalogBandPass) {
  QV_NEED_MODELS();
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(sr);
    std::vector<double> rows;
    for (double f : {40.0, 114.68, 1000.0, 6976.2, 16000.0})
      for (double q : {0.9, 2.912, 12.0}) {
        const xv40Bq b = xv40BP(sr, f, q);
        rows.insert(rows.end(), {f, q, b.b0, b.b2, b.a1, b.a2});
      }
    EXPECT_TRUE(qvtest::runModel("bands.py", {qvtest::writeF64(rows), qvtest::num(sr), "0.01"}));
  }
}

TEST(VocoderProc, TheDefaultLayout) {
  const xv40Live l = xv40Build({0.25, 0.5, 0.5, 1}, {}, 48000, false, true);
  EXPECT_EQ(l.n, 16);
  EXPECT_NEAR(l.fa[0], 114.68, 0.01);
  EXPECT_NEAR(l.fa[15], 6976.2, 0.1);
  // Q read back from a section: g = sin(w) / 2Q, b0 = g / (1 + g).
  const double w = 2 * M_PI * l.fa[3] / 48000, g = l.ca[3].b0 / (1 - l.ca[3].b0);
  EXPECT_NEAR(std::sin(w) / (2 * g), 2.912, 0.001);
  for (size_t i = 0; i < 16; i++) EXPECT_DOUBLE_EQ(l.fs[i], l.fa[i]);
  const xv40Live down = xv40Build({0.25, 0, 0.5, 1}, {}, 48000, false, true);
  for (size_t i = 0; i < 16; i++) EXPECT_NEAR(down.fs[i], down.fa[i] / 2, 1e-9);
  struct {
    double v;
    int n;
  } counts[] = {{0, 8}, {0.06, 10}, {0.25, 16}, {1, 40}};
  for (auto& c : counts) EXPECT_EQ(xv40Build({c.v, 0.5, 0.5, 1}, {}, 48000, false, true).n, c.n) << c.v;
  // A band above 0.45 of the rate is computed there.
  const xv40Live top = xv40Build({1, 1, 0.5, 1}, {100, 16000, 4, 30, 0}, 22050, false, true);
  const double r = std::log2(16000.0 / 100), q = 0.8 / (std::pow(2.0, r / 80) - std::pow(2.0, -r / 80));
  const xv40Bq at = xv40BP(22050, 0.45 * 22050, q);
  ASSERT_GT(top.fs[39], 0.45 * 22050);
  EXPECT_EQ(top.cs[39].b0, at.b0);
  EXPECT_EQ(top.cs[39].a1, at.a1);
  EXPECT_EQ(top.cs[39].a2, at.a2);
}

TEST(VocoderProc, BeforeSettingsAndBypassedTheVoicePasses) {
  const size_t frames = 4096;
  const auto x = voice(frames, 48000);
  for (int inCh : {1, 2}) {
    SCOPED_TRACE(inCh);
    xv40Proc fresh(48000);
    auto y = run(fresh, x, {}, inCh);
    for (size_t i = 0; i < frames; i++) {
      ASSERT_EQ(y[2 * i], x[2 * i]);
      ASSERT_EQ(y[2 * i + 1], inCh == 1 ? x[2 * i] : x[2 * i + 1]);
    }
    made off({0.25, 0.5, 0.5, 1}, {});
    off.p.on = false;
    off.queue({0.01, 60, 1, true});
    y = run(off, x, {}, inCh);
    for (size_t i = 0; i < frames; i++) ASSERT_EQ(y[2 * i], x[2 * i]);
    // Bypassed, the notes still play into the synth, which does not advance.
    EXPECT_EQ(off.nev, 0);
    EXPECT_TRUE(off.vs[0].gate);
    EXPECT_EQ(off.vs[0].env, 0);
  }
}

TEST(VocoderProc, MixAndSilentCarriers) {
  const size_t frames = 48000 / 4 / wa::Quantum * wa::Quantum;
  const auto x = voice(frames, 48000);
  // Mix 0 is the dry voice exactly, whatever the carrier does.
  made dry({0.25, 0.5, 0.5, 0}, {});
  dry.queue({0, 60, 1, true});
  auto y = run(dry, x);
  for (size_t i = 0; i < y.size(); i++) ASSERT_EQ(y[i], x[i]) << i;
  // No notes and no sidechain sound: only the hiss pass speaks, and only in the burst.
  for (bool sc : {false, true}) {
    SCOPED_TRACE(sc);
    made p({0.25, 0.5, 0.8, 1}, {}, 48000, sc);
    y = run(p, x, sc ? std::vector<float>(x.size(), 0.f) : std::vector<float>{});
    made mute({0.25, 0.5, 0, 1}, {}, 48000, sc);
    const auto z = run(mute, x, sc ? std::vector<float>(x.size(), 0.f) : std::vector<float>{});
    EXPECT_EQ(rms(z), 0);
    double in = 0, out = 0;
    for (size_t i = 0; i < frames; i++) {
      const double t = double(i) / 48000;
      if (t > 0.09 && t < 0.14) in += std::fabs(y[2 * i]);
      if (t > 0.2) out += std::fabs(y[2 * i]);
    }
    EXPECT_GT(in, 1);
    EXPECT_LT(out, 1e-3 * in);
  }
}

TEST(VocoderProc, NotesQueueReleaseAndSteal) {
  // A note-off releases all four voices of a chord.
  made c({0.25, 0.5, 0.5, 1}, {100, 8000, 4, 30, 3});
  c.apply(true, 48, 1);
  int held = 0;
  for (auto& v : c.vs) held += v.gate;
  EXPECT_EQ(held, 4);
  EXPECT_NEAR(c.vs[3].f, 440 * std::pow(2.0, (48 + 19 - 69) / 12.0), 1e-9);
  EXPECT_EQ(c.vs[0].ph1, c.vs[3].ph1);
  c.apply(false, 48, 0);
  for (auto& v : c.vs) EXPECT_FALSE(v.gate);

  // With sixteen held, a new note steals voice (rng >> 8) mod 16.
  made s({0.25, 0.5, 0.5, 1}, {});
  for (int i = 0; i < 16; i++) s.apply(true, 40 + i, 1);
  s.rng = 0x1234567u;
  s.apply(true, 90, 1);
  EXPECT_EQ(s.vs[(0x1234567u >> 8) % 16].root, 90);
  // A released voice goes before a held one, the quietest first.
  s.vs[3].gate = false, s.vs[3].env = 0.2;
  s.vs[9].gate = false, s.vs[9].env = 0.1;
  s.apply(true, 91, 1);
  EXPECT_EQ(s.vs[9].root, 91);

  // Noise advances the random state once per sounding voice per sample.
  made n({0.25, 0.5, 0.5, 1}, {100, 8000, 4, 30, 2});
  n.apply(true, 50, 1);
  n.apply(true, 57, 1);
  uint32_t r = n.rng;
  run(n, std::vector<float>(2 * wa::Quantum, 0.f));
  for (int i = 0; i < 2 * wa::Quantum; i++) r = r * 1664525u + 1013904223u;
  EXPECT_EQ(n.rng, r);

  // The queue keeps time order, an equal time after the ones waiting; the 257th note-on is
  // dropped, a note-off that finds it full plays at once.
  made q({0.25, 0.5, 0.5, 1}, {});
  q.queue({0.5, 1, 1, true});
  q.queue({0.2, 2, 1, true});
  q.queue({0.5, 3, 1, true});
  q.queue({-4, 4, 1, true});
  ASSERT_EQ(q.nev, 4);
  EXPECT_EQ(q.evs[0].n, 4);
  EXPECT_EQ(q.evs[0].t, 0);
  EXPECT_EQ(q.evs[1].n, 2);
  EXPECT_EQ(q.evs[2].n, 1);
  EXPECT_EQ(q.evs[3].n, 3);
  q.apply(true, 70, 1);
  for (int i = 4; i < 256; i++) q.queue({10, 100, 1, true});
  q.queue({11, 101, 1, true});
  EXPECT_EQ(q.nev, 256);
  EXPECT_EQ(q.evs[255].n, 100);
  q.queue({11, 70, 0, false});
  EXPECT_EQ(q.nev, 256);
  EXPECT_FALSE(q.vs[0].gate);
  // Panic empties the queue and lets every voice go.
  q.apply(true, 72, 1);
  q.panic();
  EXPECT_EQ(q.nev, 0);
  for (auto& v : q.vs) EXPECT_FALSE(v.gate);
}

TEST(VocoderProc, RunsWithoutAllocating) {
  made p({1, 0.5, 0.5, 1}, {80, 12000, 1, 20, 3});
  for (int i = 0; i < 8; i++) p.queue({0.001 * i, 40.0 + i, 1, true});
  const auto x = voice(48 * wa::Quantum, 48000);
  std::vector<float> y(x.size());
  qvtest::allocCountStart();
  y = run(p, x);
  const int n = qvtest::allocCountStop();
  // The output vector of run is the one allocation.
  EXPECT_LE(n, 1);
  EXPECT_GT(rms(y), 0.01);
}

// ---- the device ----

TEST(VocoderDevice, ANewVocoderSavesItsDefaultsInOrder) {
  PitchRig r("xv-40");
  ASSERT_TRUE(r.in);
  auto d = xv40Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(text(r.in->defaults()),
            R"({"bands":0.25,"formant":0.5,"unvoiced":0.5,"mix":1,"state":"{\"Lo\":100,\"Hi\":8000,\"Atk\":4,\"Rel\":30,\"Wave\":0}","bypass":false})");
  std::vector<std::string> keys;
  auto saved = r.in->getParams();
  for (auto& e : saved->kv) keys.push_back(e.K);
  EXPECT_EQ(keys, (std::vector<std::string>{"bands", "formant", "unvoiced", "mix", "state", "bypass", "sc"}));
  std::vector<std::string> tiles;
  for (auto& v : d->fr->vals) tiles.push_back(v->S);
  EXPECT_EQ(tiles, (std::vector<std::string>{"bands 16", "formant +0.0st", "hiss 50", "mix 100"}));
  EXPECT_TRUE(d->sent.ok);
  EXPECT_EQ(d->sent.n, 16);
  EXPECT_EQ(r.in->presets(), (std::vector<std::string>{"robot", "choir", "whisper", "tiny", "deep", "talk box"}));
  EXPECT_EQ(xv40Text(1, 0), "formant -12.0st");
}

TEST(VocoderDevice, LoadsTakeWhatReads) {
  struct Case {
    const char* saved;
    const char* field;
    double want;
  };
  const std::vector<Case> cases = {
      {R"({"state":"{\"Lo\":1000,\"Hi\":1500}"})", "Hi", 2000},
      {R"({"state":"{\"Lo\":1000,\"Hi\":1500}"})", "Lo", 1000},
      {R"({"state":"{\"Lo\":30}"})", "Lo", 40},
      {R"({"state":"{\"Lo\":1e9}"})", "Lo", 1000},
      {R"({"state":"{\"Wave\":7}"})", "Wave", 3},
      {R"({"state":"{\"Wave\":-2}"})", "Wave", 0},
      {R"({"state":"{\"Rel\":-1}"})", "Rel", 5},
      {R"({"state":"{\"Atk\":1e300}"})", "Atk", 50},
      {R"({"state":"{\"Hi\":0,\"Lo\":200}"})", "Lo", 100},
      {R"({"state":"{\"Hi\":\"lots\",\"Lo\":200}"})", "Lo", 200},
      {R"({"state":"not json"})", "Lo", 100},
      {R"({"state":"[1,2]"})", "Hi", 8000},
      {R"({"mix":1.4})", "mix", 1},
      {R"({"mix":-3})", "mix", 0},
      {R"({"mix":"loud"})", "mix", 1},
      {R"({"bands":1e300})", "bands", 1},
      {R"({"formant":null})", "formant", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    PitchRig r("xv-40", parse(c.saved));
    auto d = xv40Of(*r.in);
    const std::string f = c.field;
    const double got = f == "Lo"     ? d->rec.Lo
                       : f == "Hi"   ? d->rec.Hi
                       : f == "Atk"  ? d->rec.Atk
                       : f == "Rel"  ? d->rec.Rel
                       : f == "Wave" ? double(d->rec.Wave)
                       : f == "mix"  ? d->ps[3].V
                       : f == "bands" ? d->ps[0].V
                                      : d->ps[1].V;
    EXPECT_EQ(got, c.want);
  }
  // A state of megabytes is refused whole.
  PitchRig big("xv-40");
  auto d = xv40Of(*big.in);
  auto o = base::newObj();
  o->Set("state", "{\"Lo\":200," + std::string(5 << 20, ' ') + "}");
  big.in->setParams(*o);
  EXPECT_EQ(d->rec.Lo, 100);
}

TEST(VocoderDevice, SavedSettingsComeBackByteForByteAndBackUndoes) {
  PitchRig r("xv-40");
  auto d = xv40Of(*r.in);
  auto* ops = devices::opsOf(r.in.get());
  std::vector<std::string> states{text(r.in->getParams())};
  for (int i = 0; i < 6; i++) {
    r.in->preset(i);
    states.push_back(text(r.in->getParams()));
    PitchRig back("xv-40", r.in->getParams());
    EXPECT_EQ(text(back.in->getParams()), states.back()) << i;
  }
  EXPECT_EQ(d->sent.n, 40);
  EXPECT_EQ(d->fr->vals[3]->S, "mix 80");
  for (int i = 5; i >= 0; i--) {
    ops->back();
    EXPECT_EQ(text(r.in->getParams()), states[size_t(i)]) << i;
  }
  ops->back();
  EXPECT_EQ(text(r.in->getParams()), states[0]);
  for (int i = 0; i < 65; i++) ops->randomize();
  EXPECT_EQ(ops->depth(), 64u);
  PitchRig again("xv-40", r.in->getParams());
  EXPECT_EQ(text(again.in->getParams()), text(r.in->getParams()));
  // Bypass takes no back entry and reaches the processor.
  const size_t depth = ops->depth();
  ops->bypass();
  EXPECT_EQ(ops->depth(), depth);
  EXPECT_FALSE(d->sent.on);
}

TEST(VocoderDevice, RandomizeStaysInItsRanges) {
  PitchRig r("xv-40");
  auto d = xv40Of(*r.in);
  for (int i = 0; i < 200; i++) {
    d->randomize();
    EXPECT_TRUE(d->rec.Lo == 60 || d->rec.Lo == 100 || d->rec.Lo == 150 || d->rec.Lo == 250);
    EXPECT_TRUE(d->rec.Hi == 4000 || d->rec.Hi == 6000 || d->rec.Hi == 8000 || d->rec.Hi == 12000);
    EXPECT_GE(d->rec.Atk, 1);
    EXPECT_LE(d->rec.Atk, 15);
    EXPECT_GE(d->rec.Rel, 10);
    EXPECT_LE(d->rec.Rel, 400);
    EXPECT_GE(d->ps[3].V, 0.5);
    EXPECT_GE(d->ps[2].V, 0.2);
    EXPECT_LE(d->ps[2].V, 0.8);
    EXPECT_GE(d->rec.Wave, 0);
    EXPECT_LE(d->rec.Wave, 3);
  }
}

TEST(VocoderDevice, TheChannelsNotesPlayTheCarrier) {
  PitchRig r("xv-40", nullptr, 48000 / 2);
  auto d = xv40Of(*r.in);
  r.feed(voice(48000 / 2, 48000));
  r.in->listen(57, 1, 0.05, true);
  r.in->listen(NAN, 1, 0.05, true);
  r.in->listen(57, 1, 0.3, false);
  auto out = r.ac->StartRendering();
  ASSERT_TRUE(out);
  double before = 0, during = 0;
  for (int i = 0; i < 2000; i++) before += std::fabs(out->Ch[0][size_t(i)]);
  for (int i = 4800; i < 12000; i++) during += std::fabs(out->Ch[0][size_t(i)]);
  EXPECT_LT(before, 0.5);
  EXPECT_GT(during, 20);
  int held = 0;
  for (auto& v : d->proc->vs) held += v.on;
  EXPECT_EQ(held, 1);
}

// ---- the panel ----

namespace {

struct VocoderPanel : PitchPanel {
  xv40DevP d;

  void make(base::ObjP preset = nullptr) {
    open("xv-40", std::move(preset), 900, 900);
    d = xv40Of(*rig->in);
  }
  void TearDown() override {
    d.reset();
    PitchPanel::TearDown();
  }
  // The stage's origin in the window.
  ui::pt origin() const { return {d->fr->stage->ax, d->fr->stage->ay}; }
  void send(const char* type, double x, double y, double step = 0) {
    ui::Ev e = ui::ui.ev(type);
    const ui::pt o = origin();
    e.X = o.x + x, e.Y = o.y + y, e.Button = 0, e.Step = step;
    ui::ui.dispatch(e, d->fr->stage, false);
  }
};

}  // namespace

TEST_F(VocoderPanel, WithoutNotesTheStringsLieStraightAndDim) {
  make();
  Pixels p = paint(900, 300);
  ASSERT_EQ(d->strings.size(), 16u);
  for (auto& s : d->strings) {
    EXPECT_TRUE(s.straight);
    EXPECT_FALSE(s.lit);
  }
  EXPECT_FALSE(d->meter);
  EXPECT_FALSE(d->arrow);
  EXPECT_EQ(d->top, "16 bands 100-8.0khz  formant 0.0st  carrier saw  attack 4.0ms release 30ms  mix 100  no notes");
  // The first string's voice end sits on the bottom rail at x(fa[0]), in the first accent.
  const ui::pt o = origin();
  const double xa = xv40X(d->sent.fa[0]);
  auto near = [&](double x, double y, const std::string& col) {
    ui::rgba want = ui::parseColor(col);
    for (int dx = -1; dx <= 1; dx++)
      for (int dy = -1; dy <= 1; dy++) {
        auto px = p.at(int(o.x + x) + dx, int(o.y + y) + dy);
        if (std::abs(px[0] - int(want.r * 255)) < 40 && std::abs(px[1] - int(want.g * 255)) < 40 &&
            std::abs(px[2] - int(want.b * 255)) < 40)
          return true;
      }
    return false;
  };
  EXPECT_TRUE(near(xa, 172, ui::pal[0]));
  EXPECT_TRUE(near(xa, 60, ui::pal[1]));
}

TEST_F(VocoderPanel, LoudBandsShakeTheirStringsAndTheArrowLeans) {
  make(parse(R"({"bands":1,"formant":0.25})"));
  for (size_t j = 0; j < 40; j++) d->proc->lLv[j].set(j % 2 ? 1.0 : 0.0);
  d->proc->lCar.set(0.5);
  paint(900, 300);
  ASSERT_EQ(d->strings.size(), 40u);
  EXPECT_FALSE(d->strings[0].lit);
  EXPECT_TRUE(d->strings[1].lit);
  EXPECT_FALSE(d->strings[1].straight);
  EXPECT_TRUE(d->meter);
  EXPECT_TRUE(d->arrow);
  EXPECT_EQ(d->top.find("no notes"), std::string::npos);
  EXPECT_NE(d->top.find("formant -6.0st"), std::string::npos);
}

TEST_F(VocoderPanel, PointerAndWheelEditTheSettings) {
  make();
  paint(900, 300);
  const double X = d->X();
  ASSERT_EQ(X, d->W - 202);
  struct Zone {
    double x, y;
    const char* zone;
    const char* cursor;
  };
  const std::vector<Zone> zones = {
      {X + 4, 30, "wave", "pointer"},    {X + 4, 120, "env", "ew-resize"},   {X + 4, 200, "mix", "ew-resize"},
      {620, 100, "lane", "ns-resize"},   {xv40X(100) + 3, 172, "range", "ew-resize"},
      {300, 40, "top", "ew-resize"},     {300, 120, "harp", "ns-resize"},    {X - 10, 100, "", "default"},
  };
  for (auto& z : zones) {
    EXPECT_EQ(d->zone(z.x, z.y), z.zone) << z.x << "," << z.y;
    send("pointermove", z.x, z.y);
    EXPECT_EQ(d->fr->stage->Cursor, z.cursor) << z.zone;
  }
  // A press on a wave row picks it.
  send("pointerdown", X + 4, 28 + 16 * 2);
  send("pointerup", X + 4, 28 + 16 * 2);
  EXPECT_EQ(d->rec.Wave, 2);
  // The mix row jumps to the pointer.
  send("pointerdown", X + 48, 200);
  EXPECT_NEAR(d->ps[3].V, 0.25, 1e-9);
  send("pointerup", X + 48, 200);
  // 24 px right doubles the attack on the left half, the release on the right.
  send("pointerdown", X + 40, 130);
  send("pointermove", X + 64, 130);
  send("pointerup", X + 64, 130);
  EXPECT_NEAR(d->rec.Atk, 8, 1e-9);
  send("pointerdown", X + 150, 130);
  send("pointermove", X + 126, 130);
  send("pointerup", X + 126, 130);
  EXPECT_NEAR(d->rec.Rel, 15, 1e-9);
  // 160 px up adds every band.
  send("pointerdown", 300, 150);
  send("pointermove", 300, 150 - 160 * 0.75);
  send("pointerup", 300, 150 - 160 * 0.75);
  EXPECT_NEAR(d->ps[0].V, 1, 1e-9);
  EXPECT_EQ(d->fr->vals[0]->S, "bands 40");
  // The range handles stop at half and twice.
  send("pointerdown", xv40X(100), 170);
  send("pointermove", 590, 170);
  send("pointerup", 590, 170);
  EXPECT_EQ(d->rec.Lo, 1000);
  EXPECT_EQ(d->rec.Hi, 8000);
  send("pointerdown", xv40X(8000), 170);
  send("pointermove", 10, 170);
  send("pointerup", 10, 170);
  EXPECT_EQ(d->rec.Hi, 2000);
  // The wheel: a quarter semitone on the top, a band on the harp, mix on the column.
  const double f0 = d->ps[1].V;
  send("wheel", 300, 40, -1);
  EXPECT_NEAR(d->ps[1].V, f0 + 1.0 / 48, 1e-12);
  send("wheel", 300, 120, 1);
  EXPECT_EQ(d->fr->vals[0]->S, "bands 39");
  const double m0 = d->ps[3].V;
  send("wheel", X + 4, 200, -1);
  EXPECT_NEAR(d->ps[3].V, m0 + 0.02, 1e-12);
  // Each press and wheel took a back entry; back undoes the last.
  const size_t depth = devices::opsOf(rig->in.get())->depth();
  EXPECT_GE(depth, 9u);
  devices::opsOf(rig->in.get())->back();
  EXPECT_NEAR(d->ps[3].V, m0, 1e-12);
}
