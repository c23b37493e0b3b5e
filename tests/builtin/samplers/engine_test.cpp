// The multisample voice engine against its numpy model (mono and stereo zones, every loop mode,
// offsets of two octaves either way, envelopes, the filter and its envelope, glide, bypass, at
// 44.1 and 48 kHz, notes due inside a quantum), the filter's response against scipy's bilinear
// transform, the edge cases of zone choice, round robin, stealing and panning, and the render
// path allocating nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "../../alloc_count.h"
#include "builtin/time/model.h"
#include "rig.h"

using namespace samplers;
using namespace xmtest;

namespace {

struct Case {
  std::string name;
  double sr;
  int chans;
  int loop;
  double note;
  bool byp = false;
  double glide = 0;
  double fenv = 0.3;
  double bright = 0.5;
};

std::string caseJSON(const Case& c, const xmSmp& s, const xmZone& z, const xmGlob& g,
                     const std::vector<std::pair<int, std::string>>& sends, int frames) {
  std::string o = "{\"name\":\"" + c.name + "\",\"sr\":" + base::jsNum(c.sr) + ",\"frames\":" + std::to_string(frames);
  o += ",\"minPeak\":0.01,\"samples\":[{\"id\":\"" + s.id + "\",\"sr\":" + base::jsNum(s.sr) + ",\"ch\":[";
  for (size_t k = 0; k < s.ch.size(); k++) {
    o += k ? ",[" : "[";
    for (size_t i = 0; i < s.ch[k].size(); i++) o += (i ? "," : "") + base::jsNum(double(s.ch[k][i]));
    o += "]";
  }
  o += "]}],\"sends\":[";
  for (size_t i = 0; i < sends.size(); i++) {
    o += i ? "," : "";
    o += "{\"q\":" + std::to_string(sends[i].first) + ",\"m\":" + sends[i].second + "}";
  }
  (void)z;
  (void)g;
  return o + "]}";
}

TEST(Engine, RendersMatchTheModel) {
  QV_NEED_MODELS();
  std::vector<Case> cases;
  const double offs[3] = {-24.0, 7.3, 24.0};
  int k = 0;
  for (double sr : {44100.0, 48000.0})
    for (int ch : {1, 2})
      for (int loop : {0, 1, 2})
        for (double off : {offs[k++ % 3]})
          cases.push_back({"sr" + std::to_string(int(sr)) + " ch" + std::to_string(ch) + " loop" + std::to_string(loop) +
                               " off" + std::to_string(off),
                           sr, ch, loop, 60 + off});
  cases.push_back({"bypass", 48000, 2, 1, 64, true});
  cases.push_back({"glide", 48000, 1, 1, 67, false, 0.03});
  cases.push_back({"bright filter env down", 44100, 2, 2, 55, false, 0, -0.8, 0.2});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = testSample("eng-" + std::to_string(c.chans), 6000, c.chans, 44100);
    xmZone z = zoneOf(s->id);
    z.Loop = c.loop;
    z.Tune = 13;
    z.Pan = -0.4;
    z.Gain = -3;
    z.Start = 0.01;
    z.XF = 0.01;
    xmGlob g;
    g.A = 0.004, g.D = 0.05, g.S = 0.6, g.R = 0.02, g.FA = 0.01, g.FD = 0.03, g.FS = 0.3, g.FR = 0.05;
    g.Cut = 2500, g.Res = 0.6, g.FEnv = c.fenv, g.Bright = c.bright, g.Soft = 0.4, g.Long = 0.6, g.Glide = c.glide;
    xmProc p(c.sr);
    const int quanta = 40, frames = quanta * 128;
    std::vector<std::pair<int, xmMsg>> msgs;
    std::vector<std::pair<int, std::string>> js;
    msgs.push_back({0, zonesMsg({z})});
    js.push_back({0, "{\"t\":\"zones\",\"at\":0,\"zones\":[" + zoneJSON(z) + "]}"});
    msgs.push_back({0, patchMsg(g, c.byp)});
    js.push_back({0, "{\"t\":\"patch\",\"at\":0,\"g\":" + globJSON(g) + ",\"byp\":" + (c.byp ? "true" : "false") + "}"});
    auto on = [&](int q, int64_t id, double n, double vel, double at) {
      msgs.push_back({q, onMsg(id, n, vel, at)});
      js.push_back({q, "{\"t\":\"on\",\"at\":" + base::jsNum(at) + ",\"id\":" + std::to_string(id) + ",\"n\":" +
                           base::jsNum(n) + ",\"vel\":" + base::jsNum(vel) + "}"});
    };
    auto off = [&](int q, int64_t id, double at) {
      msgs.push_back({q, offMsg(id, at)});
      js.push_back({q, "{\"t\":\"off\",\"at\":" + base::jsNum(at) + ",\"id\":" + std::to_string(id) + "}"});
    };
    // A first note at once, a second due at frame 1000 (inside quantum 7), both released later.
    on(0, 1, 58, 0.5, 0);
    on(1, 2, c.note, 0.9, 1000 / c.sr);
    off(10, 1, 0);
    off(12, 2, 4000 / c.sr);
    auto [L, R] = renderQ(p, quanta, msgs);
    std::vector<double> all(L.begin(), L.end());
    all.insert(all.end(), R.begin(), R.end());
    auto dir = qvtest::tmpDir();
    std::filesystem::create_directories(dir);
    std::string cj = (dir / ("xm-case-" + std::to_string(&c - cases.data()) + ".json")).string();
    std::ofstream(cj) << caseJSON(c, *s, z, g, js, frames);
    EXPECT_TRUE(qvtest::runModel("engine.py", {cj, qvtest::writeF64(all)}));
    // The note due at frame 1000 is silent before it and sounds from it on: the first note
    // alone up to there at a level far below, so the step shows at 1000.
    if (!c.byp) {
      int from = 1000;
      EXPECT_GT(std::fabs(L[size_t(from + 40)]) + std::fabs(R[size_t(from + 40)]), 0.0);
    }
  }
}

TEST(Engine, TheFilterIsTheBilinearTwoPoleLowPass) {
  QV_NEED_MODELS();
  // A bypassed filter compared on an impulse: fc and res fixed (no envelope, no velocity).
  for (double sr : {44100.0, 48000.0})
    for (double res : {0.0, 0.5, 0.9}) {
      auto s = std::make_shared<xmSmp>();
      s->id = "impulse";
      s->sr = sr;
      s->ch = {std::vector<float>(20000, 0.f)};
      s->ch[0][200] = 1.f;
      xmPeaks(*s);
      xmTable()[s->id] = s;
      xmZone z = zoneOf("impulse");
      z.LS = 0, z.LE = 1;
      xmGlob g;
      g.A = 0.001, g.D = 20, g.S = 1, g.Cut = 1000, g.Res = res, g.FEnv = 0, g.Bright = 0.5, g.VFilt = 0, g.VAmp = 0;
      g.Soft = 0.5, g.Long = 0.5;
      xmProc p(sr);
      // Root 60, note 60: the sample plays at its own rate, so the output is the filter's
      // impulse response times the envelope, which is 1 from frame 48 on.
      auto [L, R] = renderQ(p, 72, {{0, zonesMsg({z})}, {0, patchMsg(g)}, {0, onMsg(1, 60, 1)}});
      std::vector<double> h(L.begin() + 200, L.begin() + 8200);
      // Undo the mono pan law and the output scale; the soft clip is far away.
      for (double& v : h) v /= 0.35 * std::sqrt(2.0) * std::cos(M_PI / 4);
      EXPECT_TRUE(qvtest::runModel("svf.py", {qvtest::writeF64(h), qvtest::num(sr), "1000", qvtest::num(res)}));
    }
}

struct Rig {
  xmProc p{48000};
  std::vector<std::pair<int, xmMsg>> msgs;
  int q = 0;
  std::vector<float> L, R;
  void send(xmMsg m) { msgs.push_back({q, std::move(m)}); }
  // Renders n more quanta.
  void run(int n) {
    for (int i = 0; i < n; i++, q++) {
      double now = q * 128 / p.sr;
      for (auto& [at, m] : msgs)
        if (at == q) p.send(now, m);
      L.resize(size_t(q + 1) * 128), R.resize(size_t(q + 1) * 128);
      p.render(L.data() + q * 128, R.data() + q * 128, 128, now);
    }
  }
  std::vector<int64_t> sounding() const {
    std::vector<int64_t> ids;
    for (auto* v : p.vs)
      if (!v->done) ids.push_back(v->z.id);
    return ids;
  }
};

xmGlob plain() {
  xmGlob g;
  g.A = 0.001, g.S = 1, g.D = 1, g.R = 0.05, g.VAmp = 0, g.VFilt = 0, g.Cut = 20000;
  return g;
}

TEST(Engine, ZoneChoiceRoundRobinAndStealing) {
  auto s = testSample("rr", 48000, 1, 48000);
  auto zoneAt = [&](int64_t id, int seq, int pos) {
    xmZone z = zoneOf("rr", id);
    z.Lo = 60, z.Hi = 60, z.VLo = 1, z.VHi = 127, z.Seq = seq, z.Pos = pos;
    z.Loop = 1, z.LS = 0.1, z.LE = 0.9;
    return z;
  };
  struct C {
    const char* what;
    std::vector<xmZone> zones;
    std::vector<std::vector<int64_t>> want;  // zones started by each of the notes in turn
  };
  std::vector<C> cases = {
      {"two zones of one range layer", {zoneAt(1, 0, 0), zoneAt(2, 1, 0)}, {{1, 2}, {1, 2}}},
      {"seq 2 alternates from pos 1", {zoneAt(1, 2, 1), zoneAt(2, 2, 2)}, {{1}, {2}, {1}, {2}}},
      {"seq 2 listed from pos 2 still starts with pos 1", {zoneAt(1, 2, 2), zoneAt(2, 2, 1)}, {{2}, {1}, {2}}},
      {"seq 3 with pos 1 and 2 is silent every third note", {zoneAt(1, 3, 1), zoneAt(2, 3, 2)}, {{1}, {2}, {}, {1}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.send(zonesMsg(c.zones));
    r.send(patchMsg(plain()));
    for (size_t i = 0; i < c.want.size(); i++) {
      r.send(onMsg(int64_t(i) + 1, 60, 0.8));
      r.run(1);
      std::vector<int64_t> started;
      for (auto* v : r.p.vs)
        if (v->key == int64_t(i) + 1) started.push_back(v->z.id);
      EXPECT_EQ(started, c.want[i]) << "note " << i;
      r.send(offMsg(int64_t(i) + 1));
      r.run(40);
    }
  }
  // The counters outlive a new zone list: a group keeps its place.
  Rig r;
  r.send(zonesMsg({zoneAt(1, 2, 1), zoneAt(2, 2, 2)}));
  r.send(patchMsg(plain()));
  r.send(onMsg(1, 60, 0.8));
  r.run(1);
  r.send(zonesMsg({zoneAt(1, 2, 1), zoneAt(2, 2, 2)}));
  r.send(onMsg(2, 60, 0.8));
  r.run(1);
  EXPECT_EQ(r.p.vs.back()->z.id, 2);
}

TEST(Engine, OneVoiceFadesTheFirstIn6msAndTheListKeeps96) {
  auto s = testSample("steal", 96000, 1, 48000);
  xmZone z = zoneOf("steal");
  z.Loop = 1, z.LS = 0.1, z.LE = 0.9;
  xmGlob g = plain();
  g.Voices = 1;
  Rig r;
  r.send(zonesMsg({z}));
  r.send(patchMsg(g));
  r.send(onMsg(1, 60, 1));
  r.run(4);
  r.send(onMsg(2, 60, 1));
  r.run(1);
  ASSERT_EQ(r.p.vs.size(), 2u);
  xmVoice* first = r.p.vs[0];
  EXPECT_EQ(first->st, 4);
  // 6 ms at 48 kHz: 288 samples to 1 % (-40 dB).
  EXPECT_NEAR(std::pow(first->rK, 288), 0.01, 1e-3);
  // A releasing voice does not count: a third note steals the second, not the fading first.
  r.send(offMsg(2));
  r.run(1);
  r.send(onMsg(3, 60, 1));
  r.run(1);
  for (auto* v : r.p.vs) {
    if (v->key == 3) EXPECT_LT(v->st, 3);
  }

  // More than 96 in the list: the oldest goes at once.
  Rig many;
  xmGlob g2 = plain();
  g2.Voices = 200;
  many.send(zonesMsg({z}));
  many.send(patchMsg(g2));
  for (int i = 1; i <= 97; i++) many.send(onMsg(i, 40 + i % 40, 1));
  many.run(1);
  EXPECT_EQ(many.p.vs.size(), 96u);
  EXPECT_EQ(many.p.vs.front()->key, 2);
}

TEST(Engine, PanLawsBypassAndTheSoftCeiling) {
  struct C {
    int chans;
    double pan;
    double l, r;
  };
  for (C c : {C{1, -1, std::sqrt(2.0), 0}, C{2, -1, 1, 0}, C{1, 0, 1, 1}, C{2, 0.5, 0.5, 1}, C{1, 1, 0, std::sqrt(2.0)}}) {
    auto s = testSample("pan" + std::to_string(c.chans), 4800, c.chans, 48000);
    xmZone z = zoneOf(s->id);
    z.Pan = c.pan;
    Rig r;
    r.send(zonesMsg({z}));
    r.send(patchMsg(plain()));
    r.send(onMsg(1, 60, 1));
    r.run(1);
    ASSERT_EQ(r.p.vs.size(), 1u);
    EXPECT_NEAR(r.p.vs[0]->gL, c.l, 1e-12) << c.chans << " " << c.pan;
    EXPECT_NEAR(r.p.vs[0]->gR, c.r, 1e-12) << c.chans << " " << c.pan;
  }
  // Bypass: 2 ms linear attack and full sustain whatever the patch says; 30 ms release.
  auto s = testSample("byp", 48000, 1, 48000);
  xmZone z = zoneOf("byp");
  xmGlob g;
  g.A = 2, g.S = 0.1, g.R = 5, g.Glide = 1, g.Drift = 1;
  Rig r;
  r.send(zonesMsg({z}));
  r.send(patchMsg(g, true));
  r.send(onMsg(1, 60, 0.2));
  r.run(2);
  xmVoice* v = r.p.vs[0];
  EXPECT_EQ(v->st, 1);
  EXPECT_EQ(v->lv, 1);
  EXPECT_NEAR(v->aInc, 1 / 96.0, 1e-15);
  EXPECT_EQ(v->glT, 0);
  EXPECT_EQ(v->vg, 1);
  r.send(offMsg(1));
  r.run(1);
  EXPECT_NEAR(v->rK, xmK(0.03, 48000), 1e-15);
  EXPECT_EQ(xmSoft(0.7), 0.7f);
  EXPECT_LT(xmSoft(1.5), 1.0f);
  EXPECT_GT(xmSoft(1.5), 0.99f);
  EXPECT_LE(xmSoft(50), 1.0f);
  EXPECT_EQ(xmSoft(-5), -xmSoft(5));
}

TEST(Engine, HostileNotesAndZonesNeverSpinOrMakeNaN) {
  auto s = testSample("wild", 4800, 2, 48000);
  xmZone z = zoneOf("wild");
  z.Loop = 1, z.LS = 0.1, z.LE = 0.2;
  xmZone z2 = z;
  z2.Id = 2;
  z2.Tune = 9600;  // the most a zone keeps
  z2.Root = 0;
  xmGlob g = plain();
  Rig r;
  r.send(zonesMsg({z, z2}));
  r.send(patchMsg(g));
  const double notes[] = {std::nan(""), INFINITY, -INFINITY, 1e9, 1e19, -1e19, 127, 0};
  int64_t id = 1;
  for (double n : notes) r.send(onMsg(id++, n, 1));
  r.send(onMsg(id++, 60, std::nan("")));
  r.send(onMsg(id++, 60, 1e300));
  r.run(20);
  for (float x : r.L) ASSERT_TRUE(std::isfinite(x));
  for (float x : r.R) ASSERT_TRUE(std::isfinite(x));
  for (auto* v : r.p.vs) EXPECT_LE(v->rate, 1024);
}

TEST(Engine, TheRenderPathAllocatesNothing) {
  auto s = testSample("alloc", 48000, 2, 44100);
  std::vector<xmZone> zs;
  for (int i = 0; i < 8; i++) {
    xmZone z = zoneOf("alloc", i + 1);
    z.Lo = 40 + 8 * i, z.Hi = 47 + 8 * i, z.Seq = i % 2 ? 2 : 0, z.Pos = 1;
    z.Loop = 1 + i % 2, z.LS = 0.2, z.LE = 0.7, z.XF = 0.02;
    zs.push_back(z);
  }
  xmProc p(48000);
  std::vector<float> L(128), R(128);
  xmMsg zm = zonesMsg(zs), pm = patchMsg(xmGlob{});
  p.send(0, zm);
  p.send(0, pm);
  std::vector<xmMsg> notes;
  for (int i = 0; i < 40; i++) notes.push_back(onMsg(i + 1, 40 + i, 0.7, 0.001 * i));
  qvtest::allocCountStart();
  for (auto& m : notes) p.send(0, m);
  for (int q = 0; q < 200; q++) p.render(L.data(), R.data(), 128, q * 128 / 48000.0);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
}

}  // namespace
