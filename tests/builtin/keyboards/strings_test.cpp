// The string machine and bowed string "xe-4": its processor against the numpy model (the machine
// over 2 s, every part over 100 ms) at three rates, the bowed pitch, the messages' edge cases and
// the allocation-free render; the device's texts, saved settings, randomize, audition, notes and
// bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>

#include "alloc_count.h"
#include "base/json.h"
#include "base/random.h"
#include "rig.h"

using namespace keyboards;
using qvtest::KeysRig;
using qvtest::ProcRun;

namespace {

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

base::ObjP obj(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  EXPECT_TRUE(ok && v.obj()) << s;
  return ok && v.obj() ? v.objP() : base::newObj();
}

const char* kindName(xe4K k) {
  switch (k) {
    case xe4K::on: return "on";
    case xe4K::off: return "off";
    case xe4K::hand: return "hand";
    default: return "panic";
  }
}

// One message of a script: sent before quantum q with now = that quantum's start.
struct sent {
  int q;
  xe4K t;
  double at, n, v, sp;
  bool hasN;
};

struct script {
  double sr;
  xe4P p;
  int quanta;
  std::vector<sent> msgs;
  const char* mode;
  double bend = 0;
};

ProcRun runScript(xe4Proc& pr, const script& s) {
  ProcRun r(pr, s.sr);
  pr.p = s.p;
  pr.ok = true;
  pr.bT = s.bend;
  for (int q = 0; q < s.quanta; q++) {
    for (auto& m : s.msgs)
      if (m.q == q) {
        xe4Msg x;
        x.t = m.t, x.at = m.at, x.n = m.n, x.v = m.v, x.sp = m.sp, x.hasN = m.hasN;
        pr.send(x, r.t());
      }
    r.quantum();
  }
  return r;
}

// The model's render of the script: left then right.
std::vector<double> model(const script& s, const std::string& tag) {
  std::string dir = ::testing::TempDir();
  std::string js = dir + "xe4_" + tag + ".json", out = dir + "xe4_" + tag + ".f64";
  {
    std::ofstream f(js);
    f << "{\"sr\":" << base::jsNum(s.sr) << ",\"mode\":\"" << s.mode << "\",\"quanta\":" << s.quanta << ",\"bend\":" << base::jsNum(s.bend) << ",\"p\":["
      << base::jsNum(s.p.Blend) << "," << base::jsNum(s.p.Ens) << "," << base::jsNum(s.p.Speed) << ","
      << base::jsNum(s.p.Pres) << "," << base::jsNum(s.p.Pos) << "],\"msgs\":[";
    for (size_t i = 0; i < s.msgs.size(); i++) {
      auto& m = s.msgs[i];
      f << (i ? "," : "") << "[" << m.q << ",\"" << kindName(m.t) << "\"," << base::jsNum(m.at) << ","
        << base::jsNum(m.n) << "," << base::jsNum(m.v) << "," << base::jsNum(m.sp) << "," << (m.hasN ? 1 : 0) << "]";
    }
    f << "]}";
  }
  std::string cmd = "/usr/bin/python3 " QV_KEYS_REF "/strings_model.py " + js + " " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out, std::ios::binary);
  std::vector<char> v((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> d(v.size() / 8);
  std::memcpy(d.data(), v.data(), d.size() * 8);
  return d;
}

double maxErr(const ProcRun& r, const std::vector<double>& m) {
  size_t n = r.L.size();
  if (m.size() != 2 * n) return 1e9;
  double e = 0;
  for (size_t i = 0; i < n; i++) {
    e = std::max(e, std::fabs(r.L[i] - m[i]));
    e = std::max(e, std::fabs(r.R[i] - m[n + i]));
  }
  return e;
}

TEST(StringMachineEngine, TheMachineMatchesTheModel) {
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    script s{sr, {0, 0, 0.45, 0.5, 0.3}, int(2 * sr / 128), {}, "machine"};
    const int Q = int(sr / 128);  // quanta a second
    // Notes on, one timed to fall inside a quantum, the double octave dropped on a high note,
    // 60 released and pressed again (its phase goes on), then a panic.
    s.msgs = {{0, xe4K::on, 0, 60, 0.8, 0, false},
              {2, xe4K::on, (2.5 * 128) / sr, 67, 0.6, 0, false},
              {3, xe4K::on, 0, 113, 0.5, 0, false},
              {Q / 4, xe4K::off, 0, 60, 0, 0, false},
              {Q / 2, xe4K::on, 0, 60, 1.0, 0, false},
              {Q, xe4K::off, 0, 67, 0, 0, false},
              {3 * Q / 2, xe4K::panic, 0, 0, 0, 0, false}};
    xe4Proc pr(sr);
    auto r = runScript(pr, s);
    auto m = model(s, "machine" + std::to_string(int(sr)));
    EXPECT_LT(maxErr(r, m), 1e-5) << sr;
  }
}

TEST(StringMachineEngine, EveryPartMatchesTheModelOver100ms) {
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    script s{sr, {0.7, 0.6, 0.5, 0.55, 0.35}, int(0.1 * sr / 128), {}, "full"};
    s.msgs = {{0, xe4K::on, 0, 55, 0.9, 0, false},
              {1, xe4K::on, 0, 62, 0.7, 0, false},
              {8, xe4K::off, 0, 62, 0, 0, false},
              {12, xe4K::hand, 0, 50, 0.4, 0.3, true},
              {20, xe4K::hand, (20.3 * 128) / sr, 50, -0.6, 0.5, true}};
    s.bend = 0.5;  // a bend gliding in from the start
    xe4Proc pr(sr);
    auto r = runScript(pr, s);
    EXPECT_LT(maxErr(r, model(s, "full" + std::to_string(int(sr)))), 1e-4) << sr;
  }
}

// The period (in samples) of the strongest partial near `guess` between a and b seconds: the
// Hann-windowed spectrum scanned in tenths of a cent.
double periodOf(const std::vector<float>& x, double sr, double a, double b, double guess) {
  size_t i0 = size_t(a * sr), i1 = std::min(x.size(), size_t(b * sr));
  auto power = [&](double f) {
    double w = 2 * M_PI * f / sr, re = 0, im = 0;
    for (size_t i = i0; i < i1; i++) {
      double h = 0.5 - 0.5 * std::cos(2 * M_PI * double(i - i0) / double(i1 - i0));
      re += h * x[i] * std::cos(w * double(i));
      im += h * x[i] * std::sin(w * double(i));
    }
    return re * re + im * im;
  };
  // Cents first over +-40, then tenths around the best.
  double f0 = sr / guess, best = -1, bestC = 0;
  for (int c = -40; c <= 40; c++)
    if (double m = power(f0 * std::exp2(c / 1200.0)); m > best) best = m, bestC = c;
  double mid = bestC;
  for (int k = -10; k <= 10; k++)
    if (double m = power(f0 * std::exp2((mid + k / 10.0) / 1200)); m > best) best = m, bestC = mid + k / 10.0;
  return sr / (f0 * std::exp2(bestC / 1200));
}

TEST(StringMachineEngine, TheBowPlaysItsNote) {
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    for (double n : {48.0, 60.0, 72.0}) {
      xe4Proc pr(sr);
      ProcRun r(pr, sr);
      pr.p = {1, 0, 0.45, 0.5, 0.3};
      pr.ok = true;
      xe4Msg m;
      m.t = xe4K::on, m.n = n, m.v = 0.9;
      pr.send(m, 0);
      r.until(0.34);
      EXPECT_EQ(pr.vibD, 0) << "no vibrato before 0.35 s";
      r.until(3);
      EXPECT_GT(pr.vibD, 0.0025) << "vibrato creeps in after 0.35 s";
      const double want = sr / (440 * std::exp2((n - 69) / 12));
      // From the end of the glide on, over the vibrato and the bow's turns at its hair ends.
      double got = periodOf(r.L, sr, 0.1, 3, want);
      EXPECT_LT(std::fabs(1200 * std::log2(want / got)), 5) << sr << " note " << n;
    }
  }
}

TEST(StringMachineEngine, MessagesAndTheirEdgeCases) {
  const double sr = 48000;
  auto on = [](double n, double v = 0.8, double at = 0) {
    xe4Msg m;
    m.t = xe4K::on, m.n = n, m.v = v, m.at = at;
    return m;
  };
  auto off = [](double n) {
    xe4Msg m;
    m.t = xe4K::off, m.n = n;
    return m;
  };
  {
    // Two "on" for one note, one "off": still gated; the second releases.
    xe4Proc p(sr);
    p.handle(on(60));
    p.handle(on(60));
    p.handle(off(60));
    ASSERT_EQ(p.nv, 1u);
    EXPECT_EQ(p.vp[size_t(p.vs[0])].g, 1);
    p.handle(off(60));
    EXPECT_EQ(p.vp[size_t(p.vs[0])].g, 0);
    // An "off" for a note not held changes nothing.
    p.handle(on(62));
    auto held = p.held;
    p.handle(off(70));
    EXPECT_EQ(p.held, held);
  }
  {
    // 60 then 64, 64 released: the bow returns to 60; 60 released too: the bow lifts.
    xe4Proc p(sr);
    ProcRun r(p, sr);
    p.p = {1, 0, 0.45, 0.5, 0.3};
    p.ok = true;
    p.send(on(60), 0);
    p.send(on(64), 0);
    EXPECT_EQ(p.bowN, 64);
    r.until(0.3);
    p.send(off(64), r.t());
    EXPECT_EQ(p.bowN, 60);
    EXPECT_DOUBLE_EQ(p.perT, sr / (440 * std::exp2(-9 / 12.0)));
    r.until(1.5);
    double want = sr / (440 * std::exp2(-9 / 12.0));
    EXPECT_LT(std::fabs(1200 * std::log2(want / periodOf(r.L, sr, 0.4, 1.5, want))), 5);
    p.send(off(60), r.t());
    r.until(1.7);
    EXPECT_LT(p.gate, 0.01) << "the bow lifts";
  }
  {
    // A 33rd note steals the voice with the smallest envelope and restarts it from 0.
    xe4Proc p(sr);
    ProcRun r(p, sr);
    p.p = {0, 0, 0.45, 0.5, 0.3};
    p.ok = true;
    for (int i = 0; i < 32; i++) {
      p.send(on(40 + i), r.t());
      r.quantum();
    }
    int quiet = p.vs[31];
    p.send(on(90), r.t());
    EXPECT_EQ(p.nv, 32u);
    EXPECT_EQ(p.vp[size_t(quiet)].n, 90);
    EXPECT_EQ(p.vp[size_t(quiet)].env, 0);
  }
  {
    // "hand" with a note while none is held bows that note; with a note held only drives.
    xe4Proc p(sr);
    xe4Msg h;
    h.t = xe4K::hand, h.n = 55, h.v = 0.3, h.sp = 0.2, h.hasN = true;
    p.handle(h);
    EXPECT_EQ(p.bowN, 55);
    p.handle(on(62));
    h.n = 50;
    p.handle(h);
    EXPECT_EQ(p.bowN, 62);
    EXPECT_EQ(p.sp, 0.2);
  }
  {
    // A message due inside the next quantum acts at its start; a later one waits, and
    // equal times keep their order.
    xe4Proc p(sr);
    ProcRun r(p, sr);
    p.p = {0, 0, 0.45, 0.5, 0.3};
    p.ok = true;
    p.send(on(60, 0.8, 200 / sr), 0);
    p.send(on(61, 0.8, 200 / sr), 0);
    p.send(off(61), 0);  // not held yet: nothing
    r.quantum();
    EXPECT_EQ(p.nv, 0u);
    r.quantum();  // 128..256 holds 200
    ASSERT_EQ(p.nv, 2u);
    EXPECT_EQ(p.vp[size_t(p.vs[0])].n, 60);
    EXPECT_EQ(p.held, (std::vector<double>{60, 61}));
  }
}

TEST(StringMachineEngine, SilenceEqualChannelsAndNoAllocation) {
  const double sr = 48000;
  xe4Proc p(sr);
  ProcRun r(p, sr);
  xe4Msg m;
  m.t = xe4K::on, m.n = 60, m.v = 1;
  p.send(m, 0);
  r.until(0.2);
  for (float x : r.L) ASSERT_EQ(x, 0) << "silent until the settings arrive";
  p.p = {0.5, 0, 0.45, 0.5, 0.3};
  p.ok = true;
  r.until(0.6);
  double e = 0;
  for (size_t i = 0; i < r.L.size(); i++) {
    ASSERT_EQ(r.L[i], r.R[i]) << "Ens 0 is dry: both channels alike";
    e += double(r.L[i]) * r.L[i];
  }
  EXPECT_GT(e, 1);
  // Quanta with notes, hands, bends and a full voice list allocate nothing.
  for (int i = 0; i < 40; i++) {
    m.n = 30 + i;
    p.send(m, r.t());
  }
  p.p.Ens = 0.8;
  qvtest::allocCountStart();
  for (int i = 0; i < 200; i++) {
    float l[128], rr[128];
    wa::Port o;
    o.ch[0] = l, o.ch[1] = rr, o.n = 2;
    p.Process({}, std::span<const wa::Port>(&o, 1), r.t() + i * 128 / sr);
  }
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  // The panel holding the lock costs the quantum its record only.
  {
    std::lock_guard<std::mutex> lk(p.mu);
    r.quantum();
  }
  EXPECT_GE(p.missed.load(), 1u);
  r.quantum();
  EXPECT_EQ(p.copyOut().nv, p.nv);
}

TEST(StringMachineEngine, TheSquareAndTheLine) {
  struct {
    double p, dt, want;
  } cases[] = {
      {0.25, 0.01, 1},                  // flat top
      {0.75, 0.01, -1},                 // flat bottom
      {0.005, 0.01, 1 + (1 - 0.25 - 1) - 0},  // just past the rising edge: 2u - u^2 - 1, u 0.5
      {0.995, 0.01, -1 + (0.25 - 1 + 1)},     // just before it: u^2 + 2u + 1, u -0.5
      {0.505, 0.01, -1 - (1 - 0.25 - 1)},     // just past the falling edge
  };
  for (auto& c : cases) EXPECT_NEAR(xe4Sq(c.p, c.dt), c.want, 1e-12) << c.p;
  xt9Line l;
  l.size(8);
  for (int i = 1; i <= 5; i++) l.write(i);
  EXPECT_EQ(l.read(0), 5);
  EXPECT_EQ(l.read(1.5), 3.5);
  EXPECT_EQ(l.read(4), 1);
  // Far past the ring, or not a number: a read stays inside it.
  EXPECT_TRUE(std::isfinite(l.read(1e300)));
  EXPECT_TRUE(std::isfinite(l.read(std::nan(""))));
}

// The machine voices' vector kernel (where the processor has one) against the plain one, bit for
// bit: a full group of four voices and a partial one, high notes whose top octave drops out, a
// bend up and down, releases and a second chord over the first.
TEST(StringMachineEngine, TheVectorSquaresGiveThePlainBits) {
  for (double sr : {44100.0, 96000.0}) {
    std::vector<float> out[2];
    for (int plain = 0; plain < 2; plain++) {
      xe4Proc p(sr);
      p.plain = plain == 1;
      p.ok = true;
      ProcRun r(p, sr);
      auto send = [&](xe4K t, double n) {
        xe4Msg m;
        m.t = t, m.n = n, m.v = 0.8;
        p.send(m, r.t());
      };
      for (int i = 0; i < 7; i++) send(xe4K::on, 36 + 5 * i);
      r.until(0.3);
      send(xe4K::on, 100), send(xe4K::on, 108), send(xe4K::off, 36);
      p.bT = 2;
      r.until(0.6);
      for (int i = 0; i < 7; i++) send(xe4K::off, 36 + 5 * i);
      p.bT = -5;
      for (int i = 0; i < 12; i++) send(xe4K::on, 50 + i);
      r.until(1.0);
      out[plain] = r.L;
      out[plain].insert(out[plain].end(), r.R.begin(), r.R.end());
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    size_t differ = 0;
    for (size_t i = 0; i < out[0].size(); i++) differ += std::memcmp(&out[0][i], &out[1][i], 4) != 0;
    EXPECT_EQ(differ, 0u) << sr;
  }
}

// ---- the device ----

using Rig = KeysRig<xe4Dev>;

TEST(StringMachineDevice, BarTextsAndDefaults) {
  struct {
    size_t i;
    xe4P p;
    const char* want;
  } cases[] = {
      {0, {0.45, 0.6, 0.45, 0.5, 0.3}, "blend 45% bow"},
      {0, {0.5, 0.6, 0.45, 0.5, 0.3}, "blend 50% bow"},
      {0, {0.03, 0.6, 0.45, 0.5, 0.3}, "blend machine"},
      {0, {0.97, 0.6, 0.45, 0.5, 0.3}, "blend solo bow"},
      {1, {0.45, 0.6, 0.45, 0.5, 0.3}, "ensemble 0.66 hz"},
      {1, {0.45, 0.02, 0.45, 0.5, 0.3}, "ensemble off"},
      {2, {0.45, 0.6, 0.45, 0.5, 0.3}, "speed 40 cm/s"},
      {3, {0.45, 0.6, 0.45, 0.5, 0.3}, "press 210 g"},
  };
  for (auto& c : cases) EXPECT_EQ(xe4Text(c.i, c.p), c.want) << c.want;
  EXPECT_EQ(xe4Contact(0.3), "contact 12% from bridge");
  Rig r(xe4Create, xe4Of, 0.1);
  EXPECT_EQ(text(r.in->getParams()),
            R"({"state":"{\"Blend\":0.45,\"Ens\":0.6,\"Speed\":0.45,\"Pres\":0.5,\"Pos\":0.3}","mood":"section",)"
            R"("blend":0.45,"ens":0.6,"speed":0.45,"pres":0.5,"pos":0.3})");
  EXPECT_EQ(text(r.in->defaults()),
            R"({"state":"{\"Blend\":0.45,\"Ens\":0.6,\"Speed\":0.45,\"Pres\":0.5,\"Pos\":0.3}","mood":"section"})");
  r.in->settle();
  EXPECT_EQ(r.d->sh->vals[0]->S, "blend 45% bow");
  auto h = r.in->hold({"ens"});
  EXPECT_EQ(text(h), R"({"state":"{\"Blend\":0.45,\"Ens\":0,\"Speed\":0.45,\"Pres\":0.5,\"Pos\":0.3}","mood":"section",)"
                     R"("hold":["ens"],"blend":0.45,"ens":0.6,"speed":0.45,"pres":0.5,"pos":0.3})");
}

TEST(StringMachineDevice, SavedSettingsLoadLenientlyAndRoundTrip) {
  struct {
    const char* in;
    const char* state;  // the state text after loading
    const char* mood;
  } cases[] = {
      {R"({"blend":1})", R"({"Blend":1,"Ens":0.6,"Speed":0.45,"Pres":0.5,"Pos":0.3})", "section"},
      {R"({"state":"{\"Blend\":0.2,\"Ens\":0.3,\"Speed\":0.4,\"Pres\":0.5}"})",
       R"({"Blend":0.2,"Ens":0.3,"Speed":0.4,"Pres":0.5,"Pos":0})", "section"},
      {R"({"state":"not json","mood":"solo","pres":2})", R"({"Blend":0.45,"Ens":0.6,"Speed":0.45,"Pres":1,"Pos":0.3})",
       "solo"},
      {R"({"state":"{\"Ens\":1e300,\"Blend\":-1e308,\"Speed\":\"x\"}"})",
       R"({"Blend":0,"Ens":1,"Speed":0,"Pres":0,"Pos":0})", "section"},
      {R"({"state":7,"mood":""})", R"({"Blend":0.45,"Ens":0.6,"Speed":0.45,"Pres":0.5,"Pos":0.3})", "section"},
      {R"({"state":"{\"Blend\":0.2,\"Ens\":0.9,\"Speed\":0.4,\"Pres\":0.5,\"Pos\":0.1}","hold":["ens"],"speed":0.7})",
       R"({"Blend":0.2,"Ens":0.6,"Speed":0.7,"Pres":0.5,"Pos":0.1})", "section"},
      {R"({"mood":"nowhere"})", R"({"Blend":0.45,"Ens":0.6,"Speed":0.45,"Pres":0.5,"Pos":0.3})", "nowhere"},
  };
  for (auto& c : cases) {
    Rig r(xe4Create, xe4Of, 0.01);
    r.in->setParams(*obj(c.in));
    auto o = r.in->getParams();
    EXPECT_EQ(o->Str("state").first, c.state) << c.in;
    EXPECT_EQ(o->Str("mood").first, c.mood) << c.in;
  }
  // A mood of 10^5 characters is cut; a state of 5 MB is read or skipped, never a crash.
  {
    Rig r(xe4Create, xe4Of, 0.01);
    auto o = base::newObj();
    o->Set("mood", std::string(100000, 'm'));
    o->Set("state", "[" + std::string(5 << 20, ' ') + "]");
    r.in->setParams(*o);
    EXPECT_LE(r.d->mood.size(), 64u);
  }
  // Randomized settings load into a fresh instance and save back byte for byte.
  base::rndSeed(5);
  Rig r(xe4Create, xe4Of, 0.01);
  for (int i = 0; i < 1000; i++) {
    r.d->randomize();
    r.d->stepMorph(r.d->morph->t0 + 180);
    std::string saved = text(r.in->getParams());
    // A bare instance (no audio context) holds the same settings.
    devices::Host h;
    h.scale = [] { return 1.0; };
    auto q = xe4Create(h);
    q->setParams(*obj(saved));
    ASSERT_EQ(text(q->getParams()), saved);
    q->dispose();
  }
}

TEST(StringMachineDevice, RandomizeNeverRepeatsTheMoodAndGlides) {
  base::rndSeed(11);
  Rig r(xe4Create, xe4Of, 0.01);
  std::string last = r.d->mood;
  for (int i = 0; i < 200; i++) {
    r.d->randomize();
    ASSERT_NE(r.d->mood, last);
    last = r.d->mood;
    const moodT* m = nullptr;
    for (auto& e : xe4Moods())
      if (e.first == last) m = &e.second;
    ASSERT_TRUE(m);
    xe4P from = r.d->morph->from, to = r.d->morph->to;
    double t0 = r.d->morph->t0;
    r.d->stepMorph(t0 + 90);
    EXPECT_NEAR(r.d->P.Blend, 0.5 * (from.Blend + to.Blend), 1e-12);
    EXPECT_TRUE(r.d->morph.has_value());
    r.d->stepMorph(t0 + 180);
    EXPECT_FALSE(r.d->morph.has_value());
    double* vals[5] = {&r.d->P.Blend, &r.d->P.Ens, &r.d->P.Speed, &r.d->P.Pres, &r.d->P.Pos};
    for (size_t k = 0; k < 5; k++) {
      EXPECT_GE(*vals[k], m->r[k][0]);
      EXPECT_LE(*vals[k], m->r[k][1]);
    }
  }
  // A mood from a file that the table lacks: randomize picks among all six.
  r.d->mood = "nowhere";
  r.d->randomize();
  EXPECT_NE(r.d->mood, "nowhere");
}

TEST(StringMachineDevice, TheAuditionPlaysOnlyWhenStopped) {
  Rig r(xe4Create, xe4Of, 0.01);
  std::vector<xe4Msg> got;
  r.d->tap = [&](const xe4Msg& m) { got.push_back(m); };
  r.play = true;
  r.d->randomize();
  EXPECT_TRUE(got.empty()) << "nothing plays while the song plays";
  r.play = false;
  r.d->randomize();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].t, xe4K::panic);
  const double step = 15.0 / 76, start = 0.1;  // the context's clock reads 0
  struct {
    double at, n, v, dur;
  } want[] = {
      {start, 48, 0.7, 3.0789473684210527},          {start, 55, 0.7, 3.0789473684210527},
      {start, 60, 0.7, 3.0789473684210527},          {start, 64, 0.7, 3.0789473684210527},
      {start + 0.004, 72, 0.9, 8 * step + 0.05},     {start + 8 * step + 0.004, 71, 0.9, 4 * step + 0.05},
      {start + 12 * step + 0.004, 67, 0.9, 4 * step + 0.05},
      {start + 16 * step, 45, 0.7, 3.0789473684210527}, {start + 16 * step, 52, 0.7, 3.0789473684210527},
      {start + 16 * step, 57, 0.7, 3.0789473684210527}, {start + 16 * step, 60, 0.7, 3.0789473684210527},
      {start + 16 * step + 0.004, 69, 0.9, 12 * step + 0.05},
      {start + 28 * step + 0.004, 67, 0.9, 4 * step + 0.05},
      {start + 32 * step, 41, 0.7, 3.0789473684210527}, {start + 32 * step, 48, 0.7, 3.0789473684210527},
      {start + 32 * step, 53, 0.7, 3.0789473684210527}, {start + 32 * step, 57, 0.7, 3.0789473684210527},
      {start + 32 * step + 0.004, 65, 0.9, 6 * step + 0.05},
      {start + 38 * step + 0.004, 69, 0.9, 2 * step + 0.05},
      {start + 40 * step + 0.004, 72, 0.9, 8 * step + 0.05},
      {start + 48 * step, 43, 0.7, 3.0789473684210527}, {start + 48 * step, 50, 0.7, 3.0789473684210527},
      {start + 48 * step, 55, 0.7, 3.0789473684210527}, {start + 48 * step, 59, 0.7, 3.0789473684210527},
      {start + 48 * step + 0.004, 74, 0.9, 8 * step + 0.05},
      {start + 56 * step + 0.004, 71, 0.9, 8 * step + 0.05},
  };
  size_t k = 1;
  for (auto& w : want) {
    ASSERT_LT(k + 1, got.size());
    const xe4Msg &a = got[k], &b = got[k + 1];
    EXPECT_EQ(a.t, xe4K::on);
    EXPECT_NEAR(a.at, w.at, 1e-12);
    EXPECT_EQ(a.n, w.n);
    EXPECT_EQ(a.v, w.v);
    EXPECT_EQ(b.t, xe4K::off);
    EXPECT_EQ(b.n, w.n);
    EXPECT_NEAR(b.at - a.at, w.dur, 1e-12) << w.n;
    k += 2;
  }
  EXPECT_EQ(k, got.size());
}

TEST(StringMachineDevice, ATriggeredNoteLightsItsKeyWhenItStarts) {
  // A trigger in the past lights its key at once; one 0.3 s ahead only once the clock gets
  // there; each light goes out 140 ms later.
  ui::fixedNow = 1000;
  {
    Rig r(xe4Create, xe4Of, 1);
    auto& dn = r.d->sh->keys->dn;  // the row starts at note 48
    ASSERT_EQ(r.d->sh->base, 48);
    const double t0 = r.d->now();
    r.in->trigger(52, 0.5, t0 - 3, 0.5);
    ui::runTimers();
    EXPECT_TRUE(dn[4]) << "a past time plays and lights at once";
    r.in->trigger(55, 0.5, t0 + 0.3, 0.5);
    ui::fixedNow += 200;
    ui::runTimers();
    EXPECT_FALSE(dn[4]) << "out after 140 ms";
    EXPECT_FALSE(dn[7]) << "not before the note starts";
    ui::fixedNow += 120;
    ui::runTimers();
    EXPECT_TRUE(dn[7]) << "lit when the note starts";
    ui::fixedNow += 150;
    ui::runTimers();
    EXPECT_FALSE(dn[7]);
  }
  ui::fixedNow = -1;
}

TEST(StringMachineDevice, NotesPanicAndBadInput) {
  Rig r(xe4Create, xe4Of, 2);
  std::vector<xe4Msg> got;
  r.d->tap = [&](const xe4Msg& m) { got.push_back(m); };
  r.in->noteOn(60, 0.8);
  r.in->noteOn(60, 0.8);
  EXPECT_EQ(got.size(), 1u) << "a second noteOn of a held note sends nothing";
  r.d->sh->press(60);
  EXPECT_EQ(got.size(), 1u) << "the key row shares the held notes";
  EXPECT_EQ(r.d->last, 60);
  r.in->noteOff(61);
  EXPECT_EQ(got.size(), 1u);
  // A panic forgets the held notes, so the next press plays again.
  r.in->panic();
  r.in->noteOn(60, 0.8);
  EXPECT_EQ(got.back().t, xe4K::on);
  r.in->trigger(64, 0.5, -3, 0.5);
  EXPECT_EQ(got[got.size() - 2].at, 0) << "a past time plays at once";
  // Notes of no pitch, bends past reason: ignored or kept in range, every sample finite.
  size_t before = got.size();
  for (double n : {std::nan(""), double(INFINITY), -double(INFINITY), 1e9}) {
    r.in->noteOn(n, 0.9);
    r.in->trigger(n, 0.9, 0, 1);
  }
  EXPECT_EQ(got.size(), before);
  r.in->bend(1e6);
  r.in->bend(-1e6);
  r.in->noteOn(96, 1);
  r.in->noteOn(28, 1);
  r.in->settle();
  r.render(2);
  for (int c = 0; c < 2; c++)
    for (float x : r.buf->Ch[size_t(c)]) ASSERT_TRUE(std::isfinite(x));
  double e = 0;
  for (float x : r.buf->Ch[0]) e += double(x) * x;
  EXPECT_GT(e, 0.1) << "the instrument sounds through its chain";
}

TEST(StringMachineDevice, EveryFactoryPatchSavesBackAsLoaded) {
  EXPECT_EQ(qvtest::patchesRoundTrip("xe-4", xe4Create), 41u);
}

}  // namespace
