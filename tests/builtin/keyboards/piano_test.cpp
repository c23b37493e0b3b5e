// The modelled piano "xk-88": its laws, offsets, board and tables against the numpy model; the
// processor's strikes, retuning, dampers, pedal, sympathetic strings, bend, budget, hand-over of
// bundles and the allocation-free render; the device's texts, parameter path, notes, demo bar,
// saved settings, randomize and bad input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <thread>

#include "alloc_count.h"
#include "base/json.h"
#include "base/random.h"
#include "rig.h"

using namespace keyboards;
using qvtest::KeysRig;
using qvtest::ProcRun;

namespace {

// Tests compare settings as this text, so the order of the keys and the way numbers are written
// count as much as the values.
std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

// Text that doesn't parse to an object fails the test through EXPECT, yet an empty object still
// comes back, so a caller can dereference the result without a null check.
base::ObjP obj(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  EXPECT_TRUE(ok && v.obj()) << s.substr(0, 80);
  return ok && v.obj() ? v.objP() : base::newObj();
}

// Turns each element into a double, so the float tables and the integer delay lengths go into the
// JSON by the same route.
template <class C>
base::Value list(const C& c) {
  auto l = base::newList();
  for (auto x : c) l->push_back(base::Value(double(x)));
  return base::Value(l);
}

// Goes through xkStateText rather than reading the fields, so the model gets the record under the
// same names as a saved setting.
base::Value recordOf(const xkP& p) {
  auto [v, ok] = base::parseJSON(xkStateText(p));
  return v;
}

// Everything the laws and tables give for one record, for the model to recompute.
std::string dump(const xkP& P, double sr) {
  auto o = base::newObj();
  o->Set("P", recordOf(P));
  o->Set("sr", sr);
  auto laws = base::newList();
  // The 88 keys run from 21 to 108. Tables are indexed by key - 21, so key 60 is entry 39.
  for (int k = 21; k <= 108; k++) {
    auto r = base::newObj();
    r->Set("k", double(k));
    auto h = xkLawHammer(k, 0.7, P.Hard);
    auto kn = xkLawKnock(k);
    // These 17 values go out by position, with no names. A value added, dropped or moved here
    // shifts the ones after it for whatever reads "v".
    std::vector<double> v = {xkLawB(k, P.Stiff),     xkLawLen(k, P.Stiff),    xkLawStretch(k, P.Stiff),
                             xkLawF0(k, P.Stiff),    xkLawB1(k, P.Sustain),   xkLawB3(k, P.Bright),
                             xkLawSig(k, 1000, P.Sustain, P.Bright),          xkLawR(k, 1),
                             xkLawR(k, 7),           h[0],                    h[1],
                             xkLawStrike(k, P.Strike), xkLawGain(k),          kn[0],
                             kn[1],                  kn[2],                   kn[3]};
    r->Set("v", list(v));
    laws->push_back(base::Value(r));
  }
  o->Set("laws", base::Value(laws));
  auto tabs = std::make_unique<xkTabs>();
  xkBuild(*tabs, P, sr);
  o->Set("offs", list(tabs->offs));
  o->Set("offs2", list(tabs->offs2));
  auto bl = xkLawBoard(P.Seed, P.Board);
  std::vector<double> b;
  // The modes are flattened one after another and the scalar S goes last, so a reader must take
  // the final element apart from the rest.
  for (auto& l : bl.v) b.insert(b.end(), l.begin(), l.end());
  b.push_back(bl.S);
  o->Set("board", list(b));
  auto tl = base::newList();
  for (auto& t : tabs->c) {
    auto r = base::newObj();
    r->Set("U", double(t.U)), r->Set("M", double(t.M)), r->Set("K", double(t.K));
    r->Set("f0", t.f0), r->Set("B", t.B), r->Set("D0", t.D0), r->Set("gl", t.gl), r->Set("gr", t.gr);
    r->Set("cents", list(t.cents)), r->Set("cj", list(t.cj)), r->Set("hd", list(t.hd));
    r->Set("cw", list(t.cw)), r->Set("sw", list(t.sw)), r->Set("ek", list(t.ek));
    r->Set("phi", list(t.phi)), r->Set("freq", list(t.freq)), r->Set("ratio", list(t.ratio));
    r->Set("sig", list(t.sig)), r->Set("Rk", list(t.Rk)), r->Set("beK", list(t.beK));
    r->Set("xc", list(t.xc)), r->Set("xs", list(t.xs)), r->Set("xsig", list(t.xsig)), r->Set("xf", list(t.xf));
    tl->push_back(base::Value(r));
  }
  o->Set("tables", base::Value(tl));
  auto bd = base::newObj();
  const xkBd& B = tabs->bd;
  bd->Set("bb0", list(B.bb0)), bd->Set("ba1", list(B.ba1)), bd->Set("ba2", list(B.ba2));
  bd->Set("bgL", list(B.bgL)), bd->Set("bgR", list(B.bgR)), bd->Set("fdL", list(B.fdL));
  bd->Set("fdG", list(B.fdG)), bd->Set("fdP", list(B.fdP));
  bd->Set("fdHa", B.fdHa), bd->Set("hpA", B.hpA), bd->Set("lpA", B.lpA);
  o->Set("bd", base::Value(bd));
  auto hl = base::newList();
  std::vector<float> F(4096);
  // Two corners and a middle: the lowest key barely struck with Hard 0, an ordinary stroke, and
  // the highest key at full velocity with Hard 1.
  for (auto [k, v, h] : {std::tuple{21.0, 0.02, 0.0}, std::tuple{60.0, 0.7, 0.45}, std::tuple{108.0, 1.0, 1.0}}) {
    auto inf = xkHammerF(F.data(), k, v, h, sr);
    auto r = base::newObj();
    r->Set("k", k), r->Set("v", v), r->Set("h", h), r->Set("n", double(inf.n)), r->Set("sum", inf.sum);
    r->Set("tau", inf.tau), r->Set("e", inf.e);
    // xkHammerF fills the caller's buffer and reports the length in n. Only those n values belong
    // to this pulse; what follows may be left from the pulse before.
    r->Set("F", list(std::vector<float>(F.begin(), F.begin() + inf.n)));
    hl->push_back(base::Value(r));
  }
  o->Set("hammers", base::Value(hl));
  return base::toJSON(base::Value(o));
}

// The comparison itself happens in the Python script: each record is dumped to a JSON file, the
// script reads it, and a nonzero exit status fails the test. The three records differ in sample
// rate as well as in settings, and between them they cover Uni 3, 2 and 1.
TEST(PianoLaws, LawsOffsetsBoardAndTablesMatchTheModel) {
  xkP grand;
  xkP upright = grand;
  upright.Uni = 2, upright.Stiff = 0.8, upright.Drift = 0.3, upright.Detune = 0.6, upright.Seed = 1234;
  upright.Board = 0.1, upright.Hard = 0.9;
  xkP toy = grand;
  // 4294967295 is the largest 32-bit unsigned value, and also what an oversized saved seed is
  // clamped to in the settings test below.
  toy.Uni = 1, toy.Stiff = 0.1, toy.Board = 1, toy.Seed = 4294967295, toy.Strike = 0.3;
  int i = 0;
  for (auto [P, sr] : {std::pair{grand, 48000.0}, std::pair{upright, 44100.0}, std::pair{toy, 96000.0}}) {
    std::string path = ::testing::TempDir() + "xk_laws" + std::to_string(i++) + ".json";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the script opens it.
    std::ofstream(path) << dump(P, sr);
    // QV_KEYS_REF has to expand to a string literal, because it is joined to its neighbours by
    // literal concatenation.
    std::string cmd = "/usr/bin/python3 " QV_KEYS_REF "/piano_laws_model.py " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
}

TEST(PianoLaws, TheTellingValues) {
  // mulberry32 from seed 88: the first draws.
  xkRng g;
  g.s = 88;
  EXPECT_NEAR(g.next(), 0.837933, 1e-6);
  EXPECT_NEAR(g.next(), 0.685979, 1e-6);
  EXPECT_NEAR(g.next(), 0.397309, 1e-6);
  // The same Seed and Board as the default record; the device rounds this frequency to "board 54
  // hz" in ValueTexts.
  EXPECT_NEAR(xkLawBoard(88, 0.86).v[0][0], 54.2, 0.05);
  auto t = std::make_unique<xkTabs>();
  xkP P;
  xkBuild(*t, P, 48000);
  struct {
    // The rows sit on both sides of each change: one string up to 28, two from 29 to 47, three
    // from 48. M is the number of slots computed, and it stays at 2 even where U is 1.
    int key, U, M;
  } strings[] = {{21, 1, 2}, {28, 1, 2}, {29, 2, 2}, {47, 2, 2}, {48, 3, 3}, {108, 3, 3}};
  for (auto& s : strings) {
    EXPECT_EQ(t->c[size_t(s.key - 21)].U, s.U) << s.key;
    EXPECT_EQ(t->c[size_t(s.key - 21)].M, s.M) << s.key;
  }
  // Key 21 has a single string but two slots, and their cj values are 1 and 0.3.
  EXPECT_EQ(t->c[0].cj[0], 1);
  EXPECT_EQ(t->c[0].cj[1], 0.3);
  EXPECT_EQ(t->c[0].K, 80) << "a bass key runs every partial";
  EXPECT_EQ(t->c[87].K, 2) << "key 108 runs two partials at 48 kHz";
  // Compares two truths, so it fails both for a damper at 90 or above and for a missing one below
  // 90.
  for (int k = 21; k <= 108; k++) EXPECT_EQ(t->c[size_t(k - 21)].D0 == 0, k >= 90) << k;
  // Detune 0 and Drift 0: one tuning for every slot; Uni 1 everywhere.
  P.Detune = 0, P.Drift = 0;
  // The changes to P add up: Detune and Drift are still 0 when Uni becomes 1 below. Entry 60 is
  // key 81, which has three strings here, so slots 0 and 2 are both real strings.
  xkBuild(*t, P, 48000);
  EXPECT_EQ(t->c[60].cents[0], t->c[60].cents[2]);
  P.Uni = 1;
  xkBuild(*t, P, 48000);
  for (auto& c : t->c) EXPECT_EQ(c.U, 1);
  // Delay lengths stay within 16..1023 at any board and rate; pulses within 4096 values.
  std::vector<float> F(4096);
  // Rates far below and above the usual ones are crossed with both ends of Board, since the delay
  // lengths depend on both.
  for (double sr : {8000.0, 44100.0, 192000.0, 384000.0})
    for (double b : {0.0, 1.0}) {
      xkBd bd;
      P.Board = b;
      xkBoardTab(bd, P, sr);
      for (int l : bd.fdL) {
        EXPECT_GE(l, 16);
        EXPECT_LE(l, 1023);
      }
      auto inf = xkHammerF(F.data(), 21, 0.02, 0, sr);
      EXPECT_LE(inf.n, 4096);
      double s = 0;
      for (int i = 0; i < inf.n; i++) s += F[size_t(i)];
      // The pulse is normalised: its values add up to 1 whatever its length, so the sample rate
      // does not change its total.
      EXPECT_NEAR(s, 1, 1e-5);
    }
}

// A processor with its tables handed over as the device does.
struct Piano {
  double sr;
  std::shared_ptr<xkProc> p;
  ProcRun r;
  std::unique_ptr<xkTabs> tb = std::make_unique<xkTabs>();
  // Members are initialised in the order they are declared, so p exists before r takes a reference
  // to it, and tb before the body fills it. Reordering the fields would break this.
  explicit Piano(xkP P = {}, double rate = 48000) : sr(rate), p(std::make_shared<xkProc>(rate)), r(*p, rate) {
    xkBuild(*tb, P, sr);
    // Marks the bundle as in flight before it is sent. The processor clears the mark once it has
    // copied the tables, so setting it after send() could leave it at 1 for good.
    tb->busy = 1;
    xkMsg m;
    m.t = xkK::p, m.p = std::make_shared<const xkP>(P), m.tb = tb.get();
    p->send(m, 0);
  }
  // With at left at 0 the message is already due and acts at once, so a test can look at the
  // courses without rendering. A later time waits until the run reaches it.
  void msg(xkK t, double n = 0, double v = 0, double at = 0) {
    xkMsg m;
    m.t = t, m.n = n, m.v = v, m.at = at;
    p->send(m, r.t());
  }
  // There is no range check: k must lie in 21..108.
  xkCourse& key(int k) { return p->cs[size_t(k - 21)]; }
};

TEST(PianoEngine, NotesFindTheirCourses) {
  Piano pn;
  EXPECT_EQ(pn.tb->busy.load(), 0) << "the processor clears busy once it has copied the bundle";
  pn.msg(xkK::on, 60.5, 0.8);
  xkCourse& k61 = pn.key(61);
  EXPECT_TRUE(k61.held);
  // 60.5 rounds up to key 61, which is then tuned by (60.5 - 61) * 100 = -50 cents, so its f0 is
  // the law's value times 2^(-50/1200), about 0.9715.
  EXPECT_EQ(k61.tune, -50);
  EXPECT_NEAR(k61.f0, xkLawF0(61, 0.26) * std::exp2(-50 / 1200.0), 1e-9);
  pn.msg(xkK::off, 61);
  // A release is matched by the pitch that was struck, not by the key that sounds it.
  EXPECT_TRUE(k61.held) << "\"off\" 61 leaves 60.5";
  pn.msg(xkK::on, 60.5, 0.8);
  EXPECT_EQ(pn.p->hitSeq.load(), 2) << "a held 60.5 strikes again";
  // Another pitch on the held key goes to a free neighbour.
  pn.msg(xkK::on, 60.7, 0.8);
  // 60.7 also rounds to 61, but that key is held by 60.5. Either neighbour will do: 60 would be
  // tuned up by 70 cents, 62 down by 130.
  EXPECT_TRUE(pn.key(60).held || pn.key(62).held);
  pn.msg(xkK::off, 60.5);
  EXPECT_FALSE(k61.held);
  // Velocity 0 strikes at 0.02; out of range finds nothing.
  pn.msg(xkK::on, 40, 0);
  // hitV carries the bits of a double in an integer atomic, so it has to be cast back before it
  // can be compared.
  EXPECT_EQ(std::bit_cast<double>(pn.p->hitV.load()), 0.02);
  int64_t seq = pn.p->hitSeq.load();
  // 19.5 and 109.6 lie beyond the keyboard even after rounding. NaN is in the list because it
  // fails every ordered comparison, so a careless range test can let it through.
  for (double n : {19.5, 109.6, std::nan(""), 1e9}) pn.msg(xkK::on, n, 1);
  EXPECT_EQ(pn.p->hitSeq.load(), seq);
  // Two messages due at once act in the order sent; panic keeps the latch's hold.
  pn.msg(xkK::hold, 0, 1);
  pn.msg(xkK::on, 70, 0.5, 0.01);
  pn.msg(xkK::off, 70, 0, 0.01);
  pn.r.until(0.02);
  EXPECT_FALSE(pn.key(70).held);
  // held being false would also be true if the strike had never happened. The pitch left on the
  // course shows that the "on" acted first and the "off" after it.
  EXPECT_EQ(pn.key(70).pitch, 70) << "struck, then released";
  pn.msg(xkK::panic);
  for (auto& c : pn.p->cs) EXPECT_FALSE(c.held);
  EXPECT_EQ(pn.p->hold, 1);
  // Before the first record nothing is heard and notes are ignored.
  xkProc bare(48000);
  xkMsg m;
  m.t = xkK::on, m.n = 60, m.v = 1;
  bare.send(m, 0);
  // Entry 39 is key 60.
  EXPECT_FALSE(bare.cs[39].held);
}

TEST(PianoEngine, OneKeyMatchesTheModel) {
  struct {
    int key;
    int64_t uni;
    double sr, vel;
  } cases[] = {{33, 1, 44100, 0.8}, {60, 2, 48000, 0.6}, {96, 3, 96000, 1.0}, {60, 3, 48000, 0.9}};
  for (auto& c : cases) {
    xkP P;
    // Noise 0 leaves the noise out on both sides, so the difference measured below is that of the
    // strings and the board.
    P.Noise = 0;
    P.Uni = c.uni;
    // About one second in blocks of 128 samples: 375 blocks at 48 kHz with the release at block
    // 187, or 344 and 172 at 44.1 kHz.
    const int quanta = int(c.sr / 128), release = quanta / 2;
    Piano pn(P, c.sr);
    pn.msg(xkK::on, c.key, c.vel);
    for (int q = 0; q < quanta; q++) {
      // The release goes in before its block is rendered. The model is given the same block
      // number, so moving this below quantum() would put the two a block apart.
      if (q == release) pn.msg(xkK::off, c.key);
      pn.r.quantum();
    }
    std::string tag = std::to_string(c.key) + "_" + std::to_string(c.uni) + "_" + std::to_string(int(c.sr));
    std::string js = ::testing::TempDir() + "xk_run" + tag + ".json", out = ::testing::TempDir() + "xk_run" + tag + ".f64";
    {
      auto o = base::newObj();
      o->Set("P", recordOf(P));
      o->Set("sr", c.sr);
      o->Set("key", double(c.key));
      o->Set("vel", c.vel);
      o->Set("release", double(release));
      o->Set("quanta", double(quanta));
      std::ofstream(js) << base::toJSON(base::Value(o));
    }
    std::string cmd = "/usr/bin/python3 " QV_KEYS_REF "/piano_model.py " + js + " " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
    // The file is raw 8-byte doubles, the whole left channel and then the whole right, which is
    // why the loop below reads m[i] and m[n + i].
    std::vector<double> m(raw.size() / 8);
    std::memcpy(m.data(), raw.data(), m.size() * 8);
    const size_t n = pn.r.L.size();
    // This has to stop the test, not merely fail it: the loop indexes both halves of m by n and
    // would run past the end of a shorter file.
    ASSERT_EQ(m.size(), 2 * n) << tag;
    double err = 0, peak = 0;
    size_t at = 0;
    for (size_t i = 0; i < n; i++) {
      double e = std::max(std::fabs(pn.r.L[i] - m[i]), std::fabs(pn.r.R[i] - m[n + i]));
      if (e > err) err = e, at = i;
      peak = std::max(peak, double(std::fabs(pn.r.L[i])));
    }
    EXPECT_LT(err, 1e-5) << tag << " at sample " << at;
    // Two silent outputs would agree perfectly, so the peak shows that something was really
    // compared.
    EXPECT_GT(peak, 0.01) << tag << " sounds";
  }
}

// The vector kernels (where the processor has them) against the plain ones, bit for bit, over a
// phrase that reaches every path: one, two and three strings, the extra modes under the hammer,
// free strings on the pedal, a bend, a full group of partials and a partial group.
TEST(PianoEngine, VectorKernelsGiveThePlainBits) {
  for (double sr : {48000.0, 96000.0}) {
    std::vector<float> out[2];
    for (int plain = 0; plain < 2; plain++) {
      Piano pn(xkP{}, sr);
      // Set before the first note, so the whole phrase runs on one kind of kernel.
      pn.p->plain = plain == 1;
      pn.msg(xkK::on, 60, 0.7), pn.msg(xkK::on, 28, 1), pn.msg(xkK::on, 107, 0.6), pn.msg(xkK::on, 40.3, 0.8);
      pn.r.until(0.3);
      pn.msg(xkK::off, 60), pn.msg(xkK::hold, 0, 1);
      // Strikes 30, 37, 44 and so on up to 79 while the pedal is held, which spreads them over
      // keys with two and three strings.
      for (int i = 0; i < 8; i++) pn.msg(xkK::on, 30 + 7 * i, 1);
      pn.r.until(0.6);
      pn.p->bT = 1.5;
      pn.r.until(0.8);
      pn.msg(xkK::hold, 0, 0);
      pn.r.until(1.2);
      out[plain] = pn.r.L;
      out[plain].insert(out[plain].end(), pn.r.R.begin(), pn.r.R.end());
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    size_t differ = 0;
    // Compares bit patterns, not values: == would accept -0 for 0 and would call two identical
    // NaNs different.
    for (size_t i = 0; i < out[0].size(); i++) differ += std::bit_cast<uint32_t>(out[0][i]) != std::bit_cast<uint32_t>(out[1][i]);
    EXPECT_EQ(differ, 0u) << sr;
  }
}

// The magnitude of partial i of slot 0.
double mag(const xkCourse& c, int i) { return std::hypot(c.wr[size_t(i)], c.wi[size_t(i)]); }

TEST(PianoEngine, DampersPedalAndFreeStrings) {
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    // A released key decays at its damper's rate.
    xkP P;
    P.Noise = 0;
    Piano pn(P, sr);
    pn.msg(xkK::on, 40, 0.8);
    pn.r.until(0.3);
    pn.msg(xkK::off, 40);
    pn.r.until(0.45);
    xkCourse& c = pn.key(40);
    // until() advances in whole blocks, so the time actually reached is read back rather than
    // assumed to be 0.45.
    double a0 = mag(c, 0), t0 = pn.r.t();
    pn.r.until(0.65);
    double a1 = mag(c, 0), t1 = pn.r.t();
    // The amplitude falls as exp(-s t), so s = ln(a0 / a1) / (t1 - t0). A fall of 60 dB is a
    // factor of 1000, and ln 1000 is about 6.91, hence the time 6.91 / s. The expected time below
    // uses the same constant, so the ratio compares only the two decay rates.
    double t60 = 6.91 * (t1 - t0) / std::log(a0 / a1);
    double want = 6.91 / (c.D0 * 1.25 + c.sig[0]);
    EXPECT_NEAR(t60 / want, 1, 0.1) << sr;

    // Keys from 90 ring on whatever the key does.
    pn.msg(xkK::on, 96, 0.8);
    pn.r.until(0.7);
    pn.msg(xkK::off, 96);
    double e0 = pn.key(96).energy;
    pn.r.until(0.9);
    // Energy goes as the square of the amplitude and so decays at twice the rate, here over the
    // 0.2 s from 0.7 to 0.9. The half in the check below leaves room for partials that die faster
    // than the first.
    double natural = std::exp(-2 * pn.key(96).sig[0] * 0.2);
    EXPECT_GT(pn.key(96).energy, 0.5 * natural * e0) << "no damper from 90";
  }
  // With the pedal down a strike on 48 wakes the lowest partials of 60; without, 60 stays still.
  for (double pedal : {1.0, 0.0}) {
    xkP P;
    P.Noise = 0;
    P.Pedal = pedal;
    Piano pn(P);
    pn.r.until(0.05);
    pn.msg(xkK::on, 48, 1);
    pn.r.until(0.5);
    // Key 60 is an octave above 48, so its lowest partials lie close to the even partials of the
    // struck string. Without the pedal the check is for an exact 0: the course must not have been
    // driven at all.
    xkCourse& c = pn.key(60);
    for (int i = 0; i < 4; i++) {
      if (pedal > 0) EXPECT_GT(mag(c, i), 1e-7) << "partial " << i + 1;
      else EXPECT_EQ(mag(c, i), 0) << "partial " << i + 1;
    }
  }
}

TEST(PianoEngine, PartialsBendAndBudget) {
  // Partials of key 40 per slot: n q sqrt(1 + B n^2), shifted by the slot's cents.
  xkP P;
  P.Noise = 0;
  Piano pn(P);
  pn.msg(xkK::on, 40, 0.9);
  pn.r.until(0.2);
  xkCourse& c = pn.key(40);
  std::array<std::complex<double>, 240> z0;
  // 240 is three slots of 80 partials; slot j, partial n sits at j * 80 + n - 1. Comparing this
  // snapshot with a later one gives the phase each partial has turned through, and decay changes
  // only the magnitude.
  for (size_t w = 0; w < 240; w++) z0[w] = {c.wr[w], c.wi[w]};
  const int blocks = 40;
  for (int b = 0; b < blocks; b++) pn.r.quantum();
  // f0 is the frequency of the first partial with its stiffness included, q * sqrt(1 + B).
  // Dividing that out gives the q from which the other partials are computed.
  const double q = c.f0 / std::sqrt(1 + c.B);
  for (int j = 0; j < c.M; j++)
    for (int n = 1; n <= 12; n++) {
      size_t w = size_t(j * 80 + n - 1);
      std::complex<double> z1{c.wr[w], c.wi[w]};
      double ang = std::arg(z1 / z0[w]);
      double fz = n * q * std::sqrt(1 + c.B * n * n) * std::exp2(c.cents[size_t(j)] / 1200);
      // The phase advance is known up to whole turns: take the count nearest the expected one.
      double T = blocks * 128 / pn.sr, turns = std::round(fz * T - ang / (2 * M_PI));
      // For partial 1 of key 40, about 82.4 Hz, T is 5120 / 48000 = 0.1067 s, or 8.79 turns. The
      // angle shows only -0.21 of a turn, so round(8.79 + 0.21) gives 9 and f = (9 - 0.21) / T. A
      // wrong count would be 9.4 Hz off.
      double f = (turns + ang / (2 * M_PI)) / T;
      EXPECT_LT(std::fabs(1200 * std::log2(f / fz)), 0.5) << "slot " << j << " partial " << n;
    }
  // A bend of +2 glides with a 12 ms time constant.
  pn.p->bT = 2;
  double r0 = pn.p->bR;
  // About one time constant, which is 4.5 blocks at 48 kHz. The expected value below is worked out
  // from the rounded nq, so the rounding costs no accuracy.
  int nq = int(std::round(0.012 * pn.sr / 128));
  for (int i = 0; i < nq; i++) pn.r.quantum();
  // The glide closes the gap to its target exponentially. Two semitones are a ratio of 2^(2/12),
  // about 1.1225, and the glide starts from an unbent ratio of 1.
  double want = 1 + (std::exp2(2 / 12.0) - r0) * (1 - std::exp(-nq * 128 / (0.012 * pn.sr)));
  EXPECT_NEAR(pn.p->bR, want, 1e-9);
  // Bent, the partials turn bR times as fast and the longitudinal modes by half the interval.
  for (int i = 0; i < 40; i++) pn.r.quantum();
  {
    xkCourse& k = pn.key(40);
    const double bR = pn.p->bR, sr = pn.sr;
    // The rotations checked below were computed for bRat. If it differed from bR, every angle
    // would be compared with the wrong bend, so the test stops here.
    ASSERT_EQ(k.bRat, bR) << "the course's rotations follow the bend";
    for (int n = 0; n < 6; n++) {
      const double f = std::exp2(k.cents[0] / 1200) * bR * k.freq[size_t(n)];
      // bw and bs are the cosine and sine of the turn per sample, so their angle is 2 pi f / sr.
      EXPECT_NEAR(std::atan2(k.bs[size_t(n)], k.bw[size_t(n)]), 2 * M_PI * f / sr, 1e-9) << n;
    }
    for (int m = 8; m < 10; m++) {
      // Skips a mode that is absent (frequency 0) or that the bend would carry above 0.49 of the
      // sample rate. The factor sqrt(bR) is half the interval: a bend of 2 semitones moves these
      // modes by 1.
      if (!(k.xf[size_t(m)] > 0) || k.xf[size_t(m)] * std::sqrt(bR) > 0.49 * sr) continue;
      EXPECT_NEAR(std::atan2(k.bxs[size_t(m)], k.bxc[size_t(m)]), 2 * M_PI * std::sqrt(bR) * k.xf[size_t(m)] / sr, 1e-9)
          << "longitudinal " << m;
    }
  }

  // Ten keys struck hard with the pedal down: past 1500 the quietest courses lose 40 % steps,
  // never below 4.
  xkP loud;
  loud.Pedal = 1;
  Piano big(loud);
  big.r.until(0.05);
  for (int k = 21; k < 31; k++) big.msg(xkK::on, k, 1);
  big.r.until(0.2);
  int limited = 0;
  for (int k = 21; k < 31; k++) {
    EXPECT_GE(big.key(k).kLim, 4);
    // A kLim below kHold marks a course that the budget has cut.
    if (big.key(k).kLim < big.key(k).kHold) limited++;
  }
  EXPECT_GT(limited, 0) << "the budget trimmed someone";
  big.r.until(1);
  // The bound is looser than the 1500 where trimming starts, and it is checked only after the
  // budget has had 0.8 s more to act.
  EXPECT_LE(big.p->osc, 1700);
}

TEST(PianoEngine, NoAllocationAndTheRecordLock) {
  xkP P;
  P.Noise = 1;
  Piano pn(P);
  pn.r.quantum();
  // 32 hits, 24 events and 16 kicks live, the pedal moving, a bend gliding, a retuned key.
  for (int i = 0; i < 40; i++) pn.msg(xkK::on, 30 + i + 0.25, 1);
  // Forty strikes were sent, yet the lists stop at 24 and 16. They are bounded, so a burst of
  // notes cannot make them grow.
  EXPECT_EQ(pn.p->ev.size(), 24u);
  EXPECT_EQ(pn.p->kicks.size(), 16u);
  pn.msg(xkK::hold, 0, 1);
  pn.p->bT = -1;
  // Counting starts after the messages are sent, so only the render is measured. Process is called
  // directly with buffers on the stack because the test's runner collects its output in vectors,
  // whose growth would be counted too.
  qvtest::allocCountStart();
  float l[128], r[128];
  wa::Port o;
  o.ch[0] = l, o.ch[1] = r, o.n = 2;
  for (int i = 0; i < 100; i++) pn.p->Process({}, std::span<const wa::Port>(&o, 1), 1 + i * 128 / 48000.0);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  // The record goes out every fourth quantum, only when the lock is free.
  auto seen = pn.p->copyOut();
  EXPECT_TRUE(seen.live);
  {
    // The panel holds the lock (on its own thread): quanta go on and post nothing.
    std::atomic<int> stage{0};
    // The lock has to be held by a second thread: trying a std::mutex the calling thread already
    // owns is undefined. stage becomes 1 once the lock is taken, and the main thread sets it to 2
    // to let go, so the blocks between run entirely under the lock.
    std::thread panel([&] {
      std::lock_guard<std::mutex> lk(pn.p->mu);
      stage = 1;
      while (stage != 2) std::this_thread::yield();
    });
    while (stage != 1) std::this_thread::yield();
    pn.msg(xkK::on, 90, 1);
    // Eight blocks contain two turns for posting the record, so its absence is due to the lock and
    // not to the timing.
    for (int i = 0; i < 8; i++) pn.p->Process({}, std::span<const wa::Port>(&o, 1), 2 + i * 128 / 48000.0);
    stage = 2;
    panel.join();
    EXPECT_NE(pn.p->o.focus, 90 - 21);
  }
  pn.msg(xkK::on, 100, 1);
  // Any four blocks in a row contain one posting turn.
  for (int i = 0; i < 4; i++) pn.p->Process({}, std::span<const wa::Port>(&o, 1), 3 + i * 128 / 48000.0);
  EXPECT_EQ(pn.p->copyOut().focus, 100 - 21);
  // A "p" for a new table key without a bundle keeps the old tables and is counted.
  xkMsg m;
  auto P2 = std::make_shared<xkP>(P);
  P2->Stiff = 0.9;
  m.t = xkK::p, m.p = P2;
  pn.p->send(m, 0);
  // Stiff is part of the table key, so this record needs new tables but brings none. Key 60
  // therefore keeps the B of Stiff 0.26.
  EXPECT_EQ(pn.p->unbuilt.load(), 1u);
  EXPECT_EQ(pn.key(60).B, xkLawB(60, 0.26));
}

// ---- the device ----

using Rig = KeysRig<xk88Dev>;

TEST(PianoDevice, ValueTexts) {
  struct {
    const char* key;
    double v;
    const char* want;
  } cases[] = {
      {"hard", 0.45, "hammer warm"}, {"hard", 0, "hammer felt"},     {"hard", 1, "hammer steel"},
      {"detune", 0.17, "unison 0.9 ct"}, {"detune", 0.4163, "unison 5.2 ct"}, {"detune", 0.64, "unison 12 ct"},
      {"stiff", 0.26, "stiff b 3.8e-04"}, {"pedal", 0, "pedal up"},    {"pedal", 0.5, "pedal half 50%"},
      {"pedal", 1, "pedal down"},     {"board", 0.86, "board 54 hz"},
  };
  for (auto& c : cases) {
    xkP p;
    if (std::string(c.key) == "hard") p.Hard = c.v;
    if (std::string(c.key) == "detune") p.Detune = c.v;
    if (std::string(c.key) == "stiff") p.Stiff = c.v;
    if (std::string(c.key) == "board") p.Board = c.v;
    // The pedal's value reaches the text only through the third argument, since p.Pedal stays at
    // its default. In the device that argument is the effective pedal, which the latch can raise.
    EXPECT_EQ(xkText(c.key, p, c.v), c.want) << c.key << " " << c.v;
  }
  Rig r(xk88Create, xk88Of, 0.01);
  r.in->settle();
  EXPECT_EQ(r.d->sh->vals[3]->S, "pedal up");
  r.d->setLatch(true);
  r.in->settle();
  EXPECT_EQ(r.d->sh->vals[3]->S, "pedal down") << "the latch holds the pedal down";
}

TEST(PianoDevice, TheParameterPathAndThePool) {
  Rig r(xk88Create, xk88Of, 0.01);
  std::vector<xkMsg> got;
  // Installed after the device was made, so the record sent at creation is not in the list.
  r.d->tap = [&](const xkMsg& m) { got.push_back(m); };
  r.in->settle();
  EXPECT_TRUE(got.empty()) << "creation sent the first record with its tables; nothing changed since";
  ASSERT_EQ(r.d->pool.size(), 1u);
  EXPECT_TRUE(r.d->hasKey);
  // Dragging "pedal" sends records without tables; the pool stays.
  for (int i = 0; i < 5; i++) {
    // The first round writes 0, the value already there, and still counts among the five messages:
    // the dirty flag is what makes settle send.
    r.d->P.Pedal = 0.1 * i;
    r.d->dirty = true;
    r.in->settle();
  }
  ASSERT_EQ(got.size(), 5u);
  for (auto& m : got) EXPECT_EQ(m.tb, nullptr);
  EXPECT_EQ(r.d->pool.size(), 1u);
  // "stiff" builds a bundle a settle; the pool grows only while every bundle is busy.
  r.d->P.Stiff = 0.5;
  r.d->dirty = true;
  r.in->settle();
  ASSERT_NE(got.back().tb, nullptr);
  EXPECT_EQ(r.d->pool.size(), 1u) << "the processor had cleared the first one";
  // A bundle may be refilled only while busy is 0. Setting it by hand forces the second one, and
  // the first is left untouched for its reader.
  r.d->pool[0]->busy = 1;  // as if still in flight
  r.d->P.Stiff = 0.6;
  r.d->dirty = true;
  r.in->settle();
  EXPECT_EQ(r.d->pool.size(), 2u);
  EXPECT_EQ(got.back().tb, r.d->pool[1].get());
}

TEST(PianoDevice, NotesAndTheDemoBar) {
  Rig r(xk88Create, xk88Of, 0.01);
  std::vector<xkMsg> got;
  r.d->tap = [&](const xkMsg& m) { got.push_back(m); };
  r.in->noteOn(20.6, 0.5);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].n, 20.6);
  // The range is judged on the nearest key: 20.6 rounds to 21 and plays, 108.6 rounds to 109 and
  // does not.
  r.in->noteOn(108.6, 0.5);
  r.in->noteOn(20.6, 0.5);
  EXPECT_EQ(got.size(), 1u) << "out of range, and a second noteOn of a sounding pitch";
  r.in->panic();
  r.in->noteOn(20.6, 0.5);
  EXPECT_EQ(got.size(), 3u) << "a panic forgets the held pitches";
  got.clear();
  r.d->demoPhrase();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].t, xkK::panic);
  const double base = 0.08, st = 5.0 / 12;
  // Each note: on at, pitch, duration; then the pedal messages.
  struct {
    double at, n, dur;
  } notes[] = {
      {base, 36, 19.0 / 6}, {base + 0.008, 24, 19.0 / 6},
  };
  // Entry 0 is the panic. Each note is an "on" directly followed by its "off", so notes advance by
  // two and the difference of the two times is the duration.
  size_t k = 1;
  for (auto& w : notes) {
    EXPECT_EQ(got[k].t, xkK::on);
    EXPECT_NEAR(got[k].at, w.at, 1e-12);
    EXPECT_EQ(got[k].n, w.n);
    EXPECT_NEAR(got[k + 1].at - got[k].at, w.dur, 1e-12);
    k += 2;
  }
  EXPECT_EQ(got[k].t, xkK::demo);
  EXPECT_NEAR(got[k].at, base + 0.07, 1e-12);
  EXPECT_EQ(got[k].v, 1);
  std::vector<double> arp, mel, spark;
  double pedalUp = -1;
  // The remaining notes are told apart by duration alone: 0.375 s is the arpeggio, 0.75 s the
  // melody and 7/12 s the single high note. A changed duration would drop notes from these lists.
  for (size_t i = k + 1; i < got.size(); i++) {
    const xkMsg& m = got[i];
    if (m.t == xkK::demo) {
      EXPECT_EQ(m.v, 0);
      pedalUp = m.at;
      continue;
    }
    if (m.t != xkK::on) continue;
    // Notes may start a little after their step, so the time is floored to it; the 1e-9 keeps one
    // that lies exactly on a step from rounding down to the step before.
    double step = std::floor((m.at - base) / st + 1e-9);
    double dur = got[i + 1].at - m.at;
    if (std::fabs(dur - 0.375) < 1e-9) {
      arp.push_back(m.n);
      // Velocities are checked as a range, with 0.08 more on steps 0 and 4.
      EXPECT_GE(m.v, 0.26 + (int(step) % 4 == 0 ? 0.08 : 0));
      EXPECT_LT(m.v, 0.40 + (int(step) % 4 == 0 ? 0.08 : 0));
    } else if (std::fabs(dur - 0.75) < 1e-9) {
      mel.push_back(step), mel.push_back(m.n);
    } else if (std::fabs(dur - 7.0 / 12) < 1e-9) {
      spark.push_back(step), spark.push_back(m.n);
    }
  }
  EXPECT_EQ(arp, (std::vector<double>{48, 55, 59, 62, 64, 62, 59, 55}));
  // Pairs of step and pitch: 76 on step 0, 79 on step 4, 77 on step 6.
  EXPECT_EQ(mel, (std::vector<double>{0, 76, 4, 79, 6, 77}));
  EXPECT_EQ(spark, (std::vector<double>{3, 91}));
  // That is about 3.33 s, just after the two bass notes end at about 3.25 s.
  EXPECT_NEAR(pedalUp, base + 7 * st + 1.0 / 3, 1e-12);
}

TEST(PianoDevice, RandomizeWhilePlayingLeavesTheNotesAlone) {
  // Stopped, a randomize plays the demo bar (a panic first); while the song plays it only
  // changes the sound: no panic, no demo, no note.
  Rig r(xk88Create, xk88Of, 0.01);
  std::vector<xkMsg> got;
  r.d->tap = [&](const xkMsg& m) { got.push_back(m); };
  base::rndSeed(5);
  struct {
    bool playing;
    bool demo;
  } rows[] = {{false, true}, {true, false}, {false, true}};
  for (auto& row : rows) {
    r.play = row.playing;
    got.clear();
    const std::string before = text(r.in->getParams());
    r.d->randomize();
    // Jumps straight to the end of the 180 ms glide, so the settings read below are the final
    // ones.
    r.d->stepMorph(r.d->morph ? r.d->morph->t0 + 180 : 0);
    r.in->settle();
    EXPECT_NE(text(r.in->getParams()), before) << "the sound changes";
    int panics = 0, ons = 0, demos = 0;
    for (auto& m : got) panics += m.t == xkK::panic, ons += m.t == xkK::on, demos += m.t == xkK::demo;
    EXPECT_EQ(panics > 0, row.demo) << row.playing;
    EXPECT_EQ(ons > 0, row.demo) << row.playing;
    EXPECT_EQ(demos > 0, row.demo) << row.playing;
  }
}

TEST(PianoDevice, TwoInstancesShareTheirStringsNotTheirRoom) {
  // Same settings and seed: two pianos play the same strings sample for sample; only their room
  // responses, drawn afresh for each, differ, so without the room they are equal. (Read from
  // 0.5 s on: the room's level glides to a loaded 0 from the one it was made with.)
  auto render = [](double room) {
    xkP p;
    p.Room = room;
    // The settings are handed over at creation, so the device starts from them instead of being
    // changed while it runs.
    auto pre = base::newObj();
    pre->Set("state", xkStateText(p));
    Rig r(xk88Create, xk88Of, 1, 48000, pre);
    r.in->settle();
    r.in->noteOn(48, 0.8);
    r.in->noteOn(67, 0.6);
    r.render(1);
    return r.buf->Ch[0];
  };
  auto diff = [](const std::vector<float>& a, const std::vector<float>& b) {
    double m = 0, e = 0;
    for (size_t i = a.size() / 2; i < a.size(); i++) m = std::max(m, double(std::fabs(a[i] - b[i]))), e = std::max(e, double(std::fabs(a[i])));
    // The largest difference is taken relative to the peak of a, so 1e-4 means 80 dB below it and
    // 1e-3 means 60 dB.
    return m / std::max(1e-12, e);
  };
  const auto a = render(0), b = render(0);
  EXPECT_LT(diff(a, b), 1e-4) << "the strings are the same";
  const auto c = render(0.38), d = render(0.38);
  EXPECT_GT(diff(c, d), 1e-3) << "the rooms are not";
}

TEST(PianoDevice, SavedSettingsLoadLenientlyAndRoundTrip) {
  const std::string def = xkStateText(xkP{});
  Rig r(xk88Create, xk88Of, 0.01);
  // The state is JSON text stored as a string inside JSON, hence the second toJSON to quote it.
  // The four knob values are repeated beside it, while defaults() leaves them out.
  EXPECT_EQ(text(r.in->getParams()), R"({"state":)" + base::toJSON(base::Value(def)) +
                                         R"(,"sustain":false,"hard":0.45,"detune":0.17,"stiff":0.26,"pedal":0})");
  EXPECT_EQ(def, R"({"Hard":0.45,"Detune":0.17,"Stiff":0.26,"Pedal":0,"Uni":3,"Strike":0.122,"Sustain":1.1,)"
                 R"("Bright":0.62,"Board":0.86,"Noise":0.26,"Drift":0.07,"Res":1,"Room":0.38,"Seed":88,)"
                 R"("Arch":"concert grand"})");
  EXPECT_EQ(text(r.in->defaults()), R"({"state":)" + base::toJSON(base::Value(def)) + R"(,"sustain":false})");
  struct {
    // The rows show the precedence: a knob given beside the state wins over the one inside it, so
    // hard 0.9 beats 0.1. Fields absent from a readable state load as 0, numbers out of range are
    // clamped, and an unreadable state leaves the defaults. "hold" drops the state's pedal, but a
    // pedal given outside still counts.
    const char* in;
    const char* state;  // a fragment the state holds afterwards
    bool latch;
    double pedal;
  } cases[] = {
      {R"({"pedal":0.5})", R"("Pedal":0.5)", false, 0.5},
      {R"({"state":"{\"Uni\":0,\"Sustain\":1,\"Hard\":0.1}","sustain":true,"hard":0.9})", R"("Hard":0.9)", true, 0},
      {R"({"state":"{\"Uni\":2,\"Sustain\":1}"})", R"("Drift":0,)", false, 0},
      {R"({"state":"{\"Uni\":9,\"Sustain\":1e300,\"Hard\":1e9,\"Strike\":0,\"Res\":5,\"Seed\":1e300}"})",
       R"("Hard":1,"Detune":0,"Stiff":0,"Pedal":0,"Uni":3,"Strike":0.02,"Sustain":4,)", false, 0},
      {R"({"state":"{\"Uni\":1,\"Sustain\":1,\"Seed\":1e300,\"Res\":-3}"})", R"("Res":0,"Room":0,"Seed":4294967295)", false, 0},
      {R"({"state":"{\"Uni\":3,\"Sustain\":1,\"Pedal\":0.9}","hold":["pedal"]})", R"("Pedal":0,)", false, 0},
      {R"({"state":"{\"Uni\":3,\"Sustain\":1,\"Pedal\":0.9}","hold":["pedal"],"pedal":0.3})", R"("Pedal":0.3,)", false, 0.3},
      {R"({"state":"nope","sustain":1})", R"("Hard":0.45)", false, 0},
  };
  for (auto& c : cases) {
    Rig q(xk88Create, xk88Of, 0.01);
    q.in->setParams(*obj(c.in));
    std::string st = q.in->getParams()->Str("state").first;
    EXPECT_NE(st.find(c.state), std::string::npos) << c.in << " gave " << st;
    EXPECT_EQ(q.d->latch, c.latch) << c.in;
    EXPECT_EQ(q.d->P.Pedal, c.pedal) << c.in;
  }
  {
    // An "Arch" of 10^5 characters is cut to 64 bytes; a state of 5 MB is read or skipped.
    Rig q(xk88Create, xk88Of, 0.01);
    auto o = base::newObj();
    o->Set("state", R"({"Uni":3,"Sustain":1,"Arch":")" + std::string(100000, 'a') + "\"}");
    q.in->setParams(*o);
    EXPECT_EQ(q.d->P.Arch.size(), 64u);
    // Valid JSON, but an array and not an object, so the Arch loaded before it stays.
    o->Set("state", "[" + std::string(5 << 20, ' ') + "]");
    q.in->setParams(*o);
    EXPECT_EQ(q.d->P.Arch.size(), 64u);
  }
  // Randomize keeps each archetype's bounds, glides 180 ms and saves back byte for byte.
  base::rndSeed(9);
  for (int i = 0; i < 1000; i++) {
    r.d->randomize();
    auto& m = *r.d->morph;
    const xkArch* a = nullptr;
    for (auto& e : xkArchs())
      if (e.first == m.to.Arch) a = &e.second;
    ASSERT_TRUE(a);
    EXPECT_EQ(r.d->P.Arch, m.to.Arch) << "Arch, Uni and Seed change at once";
    EXPECT_GE(r.d->P.Uni, a->uni[0]);
    EXPECT_LE(r.d->P.Uni, a->uni[1]);
    if (m.to.Arch == "toy piano") EXPECT_EQ(r.d->P.Uni, 1);
    if (m.to.Arch == "concert grand") EXPECT_EQ(r.d->P.Uni, 3);
    EXPECT_GE(r.d->P.Seed, 1);
    EXPECT_LE(r.d->P.Seed, 1000000);
    // Copied out because the step to t0 + 180 ends the morph, and m refers into it. Neither m nor
    // its fields may be used after that step.
    double t0 = m.t0;
    r.d->stepMorph(t0 + 90);
    ASSERT_TRUE(r.d->morph);
    r.d->stepMorph(t0 + 180);
    ASSERT_FALSE(r.d->morph);
    // Hard and Room glide, so their bounds are checked only once the glide is over; r[0] and r[11]
    // are their ranges.
    EXPECT_GE(r.d->P.Hard, a->r[0][0]);
    EXPECT_LE(r.d->P.Hard, a->r[0][1]);
    EXPECT_GE(r.d->P.Room, a->r[11][0]);
    EXPECT_LE(r.d->P.Room, a->r[11][1]);
    std::string saved = text(r.in->getParams());
    devices::Host h;
    h.scale = [] { return 1.0; };
    auto q = xk88Create(h);
    q->setParams(*obj(saved));
    // Compares the whole text, so any value that changes on its way through saving and loading
    // shows up, however slightly.
    ASSERT_EQ(text(q->getParams()), saved);
    q->dispose();
  }
}

TEST(PianoDevice, SoundsThroughItsChainWithBadInput) {
  Rig r(xk88Create, xk88Of, 2);
  r.in->settle();
  r.in->noteOn(60, 0.9);
  r.in->noteOn(36, 1);
  r.in->trigger(72, 0.8, -5, 0.5);
  for (double n : {std::nan(""), double(INFINITY), 1e9}) {
    r.in->noteOn(n, 1);
    r.in->trigger(n, 1, 0, 1);
  }
  // Absurd bends in both directions, each followed by rendering, so the extreme ratios pass
  // through the strings and the rest of the chain.
  r.in->bend(1e6);
  r.render(0.5);
  r.in->bend(-1e6);
  r.render(1.5);
  double e = 0;
  for (int c = 0; c < 2; c++)
    for (float x : r.buf->Ch[size_t(c)]) {
      ASSERT_TRUE(std::isfinite(x));
      e += double(x) * x;
    }
  // Finite samples alone could be silence. The energy shows that the valid notes still sounded
  // among the bad ones.
  EXPECT_GT(e, 0.1);
}

TEST(PianoDevice, EveryFactoryPatchSavesBackAsLoaded) {
  EXPECT_EQ(qvtest::patchesRoundTrip("xk-88", xk88Create), 41u);
}

}  // namespace
