// The tonewheel organ "xt-9": wheels and tables against the numpy model, the processor against
// the model over 3 s (scanner, rotor, drive and percussion settings at 44.1 and 48 kHz), the
// messages' edge cases, contacts, the allocation-free render; the device's note path, texts,
// saved settings, randomize with its glide and the demo phrase, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "alloc_count.h"
#include "base/json.h"
#include "base/random.h"
#include "rig.h"

using namespace keyboards;
using qvtest::KeysRig;
using qvtest::ProcRun;

namespace {

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

// Text that fails to parse, or that isn't an object, records a non-fatal failure and yields an
// empty object, so callers can dereference the result without a null check.
base::ObjP obj(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  EXPECT_TRUE(ok && v.obj()) << s;
  return ok && v.obj() ? v.objP() : base::newObj();
}

// Reads the whole file as raw doubles in the machine's own byte order; trailing bytes short of
// eight are dropped. A file that can't be opened gives an empty vector, which maxErr reports as a
// length mismatch.
std::vector<double> readF64(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> v((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> d(v.size() / 8);
  std::memcpy(d.data(), v.data(), d.size() * 8);
  return d;
}

// Seventeen significant digits bring a double back exactly when it is parsed again, so the model
// computes from the same times and settings as the processor instead of from rounded ones.
std::string num(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

const char* kindName(xt9K k) {
  switch (k) {
    case xt9K::on: return "on";
    case xt9K::off: return "off";
    case xt9K::panic: return "panic";
    default: return "other";
  }
}

// Turns a registration string into drawbar numbers by subtracting '0', so "868400000" gives 8, 6,
// 8, 4 and five zeros. The string must hold at least nine digits, since neither its length nor its
// characters are checked.
xt9P reg(const char* db, double scan, double les, double drive, double perc) {
  xt9P p;
  for (size_t j = 0; j < 9; j++) p.Db[j] = db[j] - '0';
  p.Scan = scan, p.Leslie = les, p.Drive = drive, p.Perc = perc;
  return p;
}

// One message of a script: sent before quantum q with now = that quantum's start.
struct sent {
  int q;
  xt9Msg m;
};

// One scenario, played both by runScript and by model, so the two outputs can be compared frame by
// frame. A quantum is 128 frames.
struct script {
  double sr;
  xt9P p;
  int quanta;
  double bend = 0;
  std::vector<sent> msgs;
};

// Messages with contact lists drawn from a seeded source, the same the model reads.
struct msgMaker {
  // The fixed seed makes contact times depend only on the order of the make calls. Inserting or
  // reordering a call changes the contacts of those after it, though processor and model still get
  // the same ones because the times travel inside the message.
  std::mt19937_64 g{42};
  std::uniform_real_distribution<double> u{0.0, 1.0};
  xt9Msg make(xt9K t, double at, double n) {
    xt9Msg m;
    m.t = t, m.at = at, m.n = n, m.v = t == xt9K::on ? 0.9 : 0;
    // A panic draws no contacts and leaves the random sequence where it was. Every other kind
    // advances it, and only an off asks for the release form of the contact set.
    if (t != xt9K::panic) m.b = xt9Contacts(t == xt9K::off, [this] { return u(g); });
    return m;
  }
};

// Settings and bend are in place before the first quantum and stay fixed for the run. Messages of
// one quantum go out in list order, and an entry whose q reaches quanta or beyond is not sent.
ProcRun runScript(xt9Proc& pr, const script& s) {
  ProcRun r(pr, s.sr);
  pr.p = s.p;
  pr.ok = true;
  pr.bt = s.bend;
  for (int q = 0; q < s.quanta; q++) {
    for (auto& m : s.msgs)
      if (m.q == q) pr.send(m.m, r.t());
    r.quantum();
  }
  return r;
}

// Writes the script as JSON, has the Python model render it and reads the samples back. The tag
// goes into both file names, so scenarios with different tags don't overwrite each other's files.
std::vector<double> model(const script& s, const std::string& tag) {
  const std::string dir = ::testing::TempDir();
  const std::string js = dir + "xt9_" + tag + ".json", out = dir + "xt9_" + tag + ".f64";
  {
    // The enclosing block matters: leaving it closes and flushes the stream, so the script is
    // complete on disk before Python opens it.
    std::ofstream f(js);
    f << "{\"sr\":" << num(s.sr) << ",\"quanta\":" << s.quanta << ",\"bend\":" << num(s.bend) << ",\"p\":{\"Db\":[";
    for (size_t j = 0; j < 9; j++) f << (j ? "," : "") << s.p.Db[j];
    f << "],\"Scan\":" << num(s.p.Scan) << ",\"Leslie\":" << num(s.p.Leslie) << ",\"Drive\":" << num(s.p.Drive)
      << ",\"Perc\":" << num(s.p.Perc) << "},\"msgs\":[";
    for (size_t i = 0; i < s.msgs.size(); i++) {
      const xt9Msg& m = s.msgs[i].m;
      // A message row is quantum, kind, time, note, velocity and then nine contact lists, one per
      // drawbar. The model has to read the fields in this order.
      f << (i ? "," : "") << "[" << s.msgs[i].q << ",\"" << kindName(m.t) << "\"," << num(m.at) << "," << num(m.n)
        << "," << num(m.v) << ",[";
      for (size_t j = 0; j < 9; j++) {
        f << (j ? "," : "") << "[";
        for (size_t k = 0; k < m.b[j].n; k++) f << (k ? "," : "") << num(m.b[j].t[k]);
        f << "]";
      }
      f << "]]";
    }
    f << "]}";
  }
  const std::string cmd = "/usr/bin/python3 " QV_KEYS_REF "/organ_model.py render " + js + " " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return readF64(out);
}

// The model's file holds the whole left channel followed by the whole right one, hence the offset
// n for the right. A wrong length, as after a failed model run, returns 1e9, so any sensible bound
// fails without reading out of range.
double maxErr(const ProcRun& r, const std::vector<double>& m) {
  const size_t n = r.L.size();
  if (m.size() != 2 * n) return 1e9;
  double e = 0;
  for (size_t i = 0; i < n; i++) {
    e = std::max(e, std::fabs(r.L[i] - m[i]));
    e = std::max(e, std::fabs(r.R[i] - m[n + i]));
  }
  return e;
}

// Covers frames a up to but not including b; an empty range gives 0 instead of dividing by zero.
double rms(const std::vector<float>& v, size_t a, size_t b) {
  double s = 0;
  for (size_t i = a; i < b && i < v.size(); i++) s += double(v[i]) * v[i];
  return b > a ? std::sqrt(s / double(b - a)) : 0;
}

// ---- wheels ----

TEST(OrganWheels, FrequenciesTablesAndFoldingMatchTheModel) {
  const std::string out = ::testing::TempDir() + "xt9_wheels.json";
  ASSERT_EQ(std::system(("/usr/bin/python3 " QV_KEYS_REF "/organ_model.py wheels " + out).c_str()), 0);
  std::ifstream in(out);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  auto [v, ok] = base::parseJSON(s);
  ASSERT_TRUE(ok && v.obj());
  const base::Obj& o = *v.obj();
  auto list = [&](const char* k) { return o.find(k)->list(); };
  // The JSON parser keeps integers apart from floating numbers, so a whole value such as 440 may
  // arrive as either; this takes both.
  auto at = [](const base::Value& x) { return x.num() ? *x.num() : double(*x.integer()); };
  const auto& F = xt9Freq();
  for (size_t m = 0; m < 91; m++) EXPECT_NEAR(F[m], at((*list("f"))[m]), 1e-12 * F[m]) << m;
  EXPECT_NEAR(F[0], 32.6923, 5e-5);
  EXPECT_EQ(F[45], 440.0);
  EXPECT_NEAR(F[90], 5920, 1e-9);
  // The tables have 4097 entries, index 4096 included. They are compared exactly, with no
  // tolerance, after widening to double.
  for (size_t i = 0; i <= 4096; i++) {
    EXPECT_EQ(double(xt9Pure()[i]), at((*list("pure"))[i])) << i;
    EXPECT_EQ(double(xt9Complex()[i]), at((*list("complex"))[i])) << i;
  }
  for (auto& e : *list("fold")) {
    auto& r = *e.list();
    EXPECT_EQ(xt9Wheel(int64_t(at(r[0])), size_t(at(r[1]))), int(at(r[2]))) << at(r[0]) << " " << at(r[1]);
  }
  // Note 60 sounds wheel 36 at 8', so note 24 would be wheel 0 there and -12 at 16', an octave
  // lower. One octave up brings it back to 0.
  EXPECT_EQ(xt9Wheel(24, 0), 0) << "note 24's 16' folds up to wheel 0";
  // At 8' note 110 is wheel 86; 1' lies three octaves higher, at 122. The highest wheel is 90, so
  // three octaves come off: 110, 98, 86.
  EXPECT_EQ(xt9Wheel(110, 8), 86) << "note 110's 1' folds down to wheel 86";
  // Far outside, folding stays an octave step away, in one step.
  EXPECT_EQ(xt9Fold(-1000000000), 8);
  // Folding down ends in the top twelve wheels, 79 to 90, and keeps the remainder modulo 12. Here
  // (2^40 - 79) % 12 is 9, which gives wheel 88. The 64-bit argument is needed because 2^40
  // doesn't fit an int.
  EXPECT_EQ(xt9Fold(int64_t(1) << 40), 79 + int(((int64_t(1) << 40) - 79) % 12));
}

// ---- the processor against the model ----

TEST(OrganEngine, ProcessMatchesTheModelOverThreeSeconds) {
  // Between them the rows cover scanner settings 0, 0.5 and 1, a braked, slow and fast rotor,
  // drive from none to full, several percussion settings and bends of 0, 1 and -2, at both sample
  // rates.
  struct row {
    const char* name;
    double sr;
    xt9P p;
    double bend;
  } rows[] = {
      {"off_brake_clean_noperc", 44100, reg("888000000", 0, 0.05, 0, 0), 0},
      {"v3_slow_full_2nd", 48000, reg("868400000", 0.5, 0.2, 1, 0.3), 0},
      {"c3_fast_light_3rd", 44100, reg("888888888", 1, 1, 0.25, 0.7), 1},
      {"c3_fast_clean_3rd_slow", 48000, reg("808000008", 1, 1, 0, 1), -2},
      {"v3_brake_full_2nd", 44100, reg("006802000", 0.5, 0.05, 1, 0.1), 0},
  };
  for (auto& r : rows) {
    // Three seconds rounded down to whole quanta: 1125 at 48 kHz, 1033 at 44.1 kHz.
    script s{r.sr, r.p, int(3 * r.sr / 128), r.bend, {}};
    // A new maker per row restarts the seed, and the braced list below evaluates its calls from
    // left to right, so every row plays the same contact times.
    msgMaker mk;
    const double Q = r.sr / 128;  // quanta a second
    auto at = [&](double sec) { return sec; };
    // Rounds down to the quantum that contains the moment: at 48 kHz there are 375 quanta a
    // second, so 0.5 s gives 187.
    auto q = [&](double sec) { return int(sec * Q); };
    // A legato line (percussion only on its first note), a note timed inside a quantum, a
    // quarter-tone note on its own oscillators, a note held twice and released once, releases,
    // a new group after silence, and a panic with a note still held.
    s.msgs = {
        {0, mk.make(xt9K::on, 0, 60)},
        {0, mk.make(xt9K::on, at(0.3), 64)},
        {q(0.5), mk.make(xt9K::off, 0, 60)},
        {q(0.5), mk.make(xt9K::on, at(0.5) + 37.5 / r.sr, 67)},
        {q(0.8), mk.make(xt9K::on, 0, 60.5)},
        {q(1.0), mk.make(xt9K::on, 0, 72)},
        {q(1.1), mk.make(xt9K::on, 0, 72)},
        {q(1.3), mk.make(xt9K::off, 0, 72)},
        {q(1.5), mk.make(xt9K::off, 0, 64)},
        {q(1.5), mk.make(xt9K::off, 0, 67)},
        {q(1.5), mk.make(xt9K::off, 0, 60.5)},
        {q(1.6), mk.make(xt9K::off, 0, 72)},
        {q(2.0), mk.make(xt9K::on, 0, 36)},
        {q(2.0), mk.make(xt9K::on, 0, 96)},
        {q(2.4), mk.make(xt9K::off, 0, 96)},
        {q(2.7), mk.make(xt9K::panic, 0, 0)},
    };
    xt9Proc pr(r.sr);
    auto run = runScript(pr, s);
    auto m = model(s, r.name);
    // Two silent outputs would agree perfectly, so the peak check proves that there was something
    // to compare.
    double peak = 0;
    for (float x : run.L) peak = std::max(peak, double(std::fabs(x)));
    EXPECT_GT(peak, 0.05) << r.name << " sounds";
    EXPECT_LT(maxErr(run, m), 1e-5) << r.name;
  }
}

// ---- messages ----

struct OrganMsgs : ::testing::Test {
  msgMaker mk;
  xt9Proc pr{48000};
  // Three drawbars with scanner, drive and percussion off and the rotor braked, so that little
  // besides the notes shapes the output. Tests that need another setting overwrite it before
  // rendering.
  void SetUp() override {
    pr.p = reg("888000000", 0, 0.05, 0, 0);
    pr.ok = true;
  }
};

TEST_F(OrganMsgs, AQuarterToneRunsItsOwnOscillatorsAndLeaksNothing) {
  pr.send(mk.make(xt9K::on, 0, 60.5), 0);
  ProcRun r(pr, 48000);
  r.until(0.2);
  // Exact zeros, not small values: a note between two semitones must leave every wheel untouched,
  // in both arrays.
  for (size_t m = 0; m < 91; m++) {
    EXPECT_EQ(pr.A[m], 0.f) << m;
    EXPECT_EQ(pr.lk[m], 0.f) << m;
  }
  EXPECT_GT(rms(r.L, 4800, 9600), 0.01);
  // Its pitch lies a quarter tone above wheel 36 (note 60): count the 8' zero crossings with
  // only that drawbar out.
  xt9Proc one(48000);
  // With a single drawbar, no percussion and a braked rotor the output is close to one steady
  // sine, which crosses zero upwards once per cycle.
  one.p = reg("008000000", 0, 0.05, 0, 0);
  one.ok = true;
  one.send(mk.make(xt9K::on, 0, 60.5), 0);
  ProcRun o(one, 48000);
  o.until(1.1);
  int ups = 0;
  // Starts 0.1 s in, past the contacts' onset, and spans one second, so the count is the frequency
  // in hertz. A quarter tone above wheel 36 is about 269; the tolerance of 2 covers the partial
  // cycles at both ends.
  for (size_t i = 4801; i < 52800; i++) ups += o.L[i - 1] <= 0 && o.L[i] > 0;
  const double want = xt9Freq()[36] * std::exp2(0.5 / 12);
  EXPECT_NEAR(ups, want, 2) << "crossings over one second";
}

TEST_F(OrganMsgs, AnOffReleasesTheOlderOfTwoEqualNotes) {
  pr.send(mk.make(xt9K::on, 0, 72), 0);
  ProcRun r(pr, 48000);
  r.until(0.01);
  pr.send(mk.make(xt9K::on, 0, 72), r.t());
  r.quantum();
  pr.send(mk.make(xt9K::off, 0, 72), r.t());
  r.quantum();
  // The released voice is still counted, because a key stays for a while after its contacts open.
  // That lets the test see which of the two equal notes took the off.
  ASSERT_EQ(pr.nv, 2u);
  EXPECT_TRUE(pr.vs[0].hasOff);
  EXPECT_FALSE(pr.vs[1].hasOff);
  pr.send(mk.make(xt9K::off, 0, 71), r.t());
  pr.send(mk.make(xt9K::off, 0, 72.0000001), r.t());
  EXPECT_FALSE(pr.vs[1].hasOff) << "an off matches the note exactly";
  // A message of an unknown kind must be ignored, even when its note equals a held one.
  xt9Msg other = mk.make(xt9K::other, 0, 72);
  pr.send(other, r.t());
  EXPECT_FALSE(pr.vs[1].hasOff);
}

TEST_F(OrganMsgs, SilentUntilTheFirstRegistrationAndMessagesActAtTheQuantumStart) {
  xt9Proc fresh(48000);
  fresh.send(mk.make(xt9K::on, 0, 60), 0);
  ProcRun r(fresh, 48000);
  // The note is sent before any registration exists. It must give exact zeros, yet not be lost:
  // once the settings arrive below it sounds without being sent again.
  for (int i = 0; i < 20; i++) r.quantum();
  for (float x : r.L) ASSERT_EQ(x, 0.f);
  fresh.p = reg("888000000", 0, 0.05, 0, 0);
  fresh.ok = true;
  r.until(0.1);
  EXPECT_GT(rms(r.L, 20 * 128, r.L.size()), 0.01);

  // A note due 100 frames into quantum 3 is handled at that quantum's first frame: its age at
  // the end of the quantum is a whole quantum.
  xt9Proc t(48000);
  t.p = reg("888000000", 0, 0.05, 0, 0);
  t.ok = true;
  ProcRun tr(t, 48000);
  // The note is due at frame 484, inside quantum 3, which covers frames 384 to 511. After three
  // quanta it must still be waiting; the fourth one takes it.
  t.send(mk.make(xt9K::on, (3 * 128 + 100) / 48000.0, 60), 0);
  for (int i = 0; i < 3; i++) tr.quantum();
  EXPECT_EQ(t.nv, 0u);
  EXPECT_EQ(t.q.size(), 1u);
  tr.quantum();
  ASSERT_EQ(t.nv, 1u);
  // Sample-accurate handling would give an age of 28 here (512 - 484). The 128 shows that the
  // message acted from the quantum's first frame.
  EXPECT_EQ(t.vs[0].age, 128);
}

TEST_F(OrganMsgs, PercussionOnlyOnTheFirstNoteOfALegatoGroup) {
  pr.p = reg("888000000", 0, 0.05, 0, 0.3);
  ProcRun r(pr, 48000);
  pr.send(mk.make(xt9K::on, 0, 60), 0);
  r.until(0.2);
  const double after = pr.perc;
  // The level has to have dropped clearly by now, or the next two checks couldn't tell a restart
  // from a level that simply carried on.
  EXPECT_LT(after, 0.6);
  pr.send(mk.make(xt9K::on, 0, 64), r.t());
  r.quantum();
  EXPECT_LT(pr.perc, after) << "legato: no restart";
  // Both keys must be released before the next on. With either one still held, note 67 would
  // belong to the same legato group and the percussion would not restart.
  pr.send(mk.make(xt9K::off, 0, 60), r.t());
  pr.send(mk.make(xt9K::off, 0, 64), r.t());
  r.quantum();
  pr.send(mk.make(xt9K::on, 0, 67), r.t());
  r.quantum();
  EXPECT_GT(pr.perc, 0.9) << "a new group after every key was released";
}

TEST_F(OrganMsgs, ThirtyThreeKeysPushOutTheOldestAndPanicReleasesEveryKey) {
  ProcRun r(pr, 48000);
  // Notes 40 to 72 make 33 keys for 32 places, so the last one displaces note 40 and 41 becomes
  // the oldest.
  for (int i = 0; i < 33; i++) pr.send(mk.make(xt9K::on, 0, 40 + i), 0);
  EXPECT_EQ(pr.nv, 32u);
  EXPECT_EQ(pr.vs[0].p, 41);
  // Due a second later, this note is only queued. It shows that a panic drops notes still to come
  // as well as releasing the sounding ones; otherwise it would start after the panic.
  pr.send(mk.make(xt9K::on, 1.0, 90), 0);
  EXPECT_EQ(pr.q.size(), 1u);
  pr.send(mk.make(xt9K::panic, 0, 0), 0);
  EXPECT_TRUE(pr.q.empty());
  for (size_t i = 0; i < pr.nv; i++) EXPECT_TRUE(pr.vs[i].hasOff);
  // Long enough for the slowest contact, a few milliseconds, plus the 50 ms that a released key
  // remains.
  r.until(0.2);
  EXPECT_EQ(pr.nv, 0u) << "released keys leave 50 ms after their contacts open";
  EXPECT_LT(rms(r.L, r.L.size() - 128, r.L.size()), 1e-3);
}

TEST_F(OrganMsgs, TheRotorsStartAtTheirOwnSpeedsAndBrake) {
  xt9Proc a(48000);
  a.p = reg("888000000", 0, 1, 0, 0);
  a.ok = true;
  ProcRun r(a, 48000);
  // Checked before any quantum has run: even with the fast setting chosen, the speeds begin at
  // these values and not at their targets.
  EXPECT_EQ(a.hs, 0.8);
  EXPECT_EQ(a.ds, 0.67);
  r.quantum();
  EXPECT_GT(a.hs, 0.8);
  EXPECT_LT(a.hs, 0.9) << "one quantum of inertia";
  r.until(20);
  EXPECT_NEAR(a.hs, 6.75, 1e-6);
  EXPECT_NEAR(a.ds, 5.9, 0.05);
  // 0.07 is the highest rotor value the text table below labels as brake; 0.08 already reads slow.
  a.p.Leslie = 0.07;
  r.until(r.t() + 30);
  EXPECT_LT(a.hs, 1e-6) << "brake";
  const double stop = a.ah;
  // Another second must not move the angle noticeably, which shows that the rotor has stopped and
  // isn't just turning slowly.
  r.until(r.t() + 1);
  EXPECT_NEAR(a.ah, stop, 1e-6);
}

// Checks properties over a thousand draws, so a change to how contacts are drawn passes as long as
// counts, order and time windows hold.
TEST(OrganContacts, SeededSetsHoldTheirShape) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(0, 1);
  auto src = [&] { return u(g); };
  for (int s = 0; s < 1000; s++) {
    for (bool rel : {false, true}) {
      xt9Set set = xt9Contacts(rel, src);
      for (size_t i = 0; i < 9; i++) {
        const xt9Bus& b = set[i];
        ASSERT_TRUE(b.n == 1 || b.n == 3 || b.n == 5 || b.n == 7) << int(b.n);
        for (size_t k = 1; k < b.n; k++) ASSERT_GT(b.t[k], b.t[k - 1]);
        // Times are in milliseconds, so this requires whole microseconds, with room for
        // floating-point error.
        for (size_t k = 0; k < b.n; k++) ASSERT_NEAR(b.t[k] * 1000, std::round(b.t[k] * 1000), 1e-6);
        if (!rel) {
          // A closing key reaches its busbars one after another, 0.16 ms apart: busbar 0 first
          // touches between 0.25 and 1.75 ms, busbar 8 between 1.53 and 3.03 ms. The whole bounce
          // then lasts at most 1.56 ms.
          ASSERT_GE(b.t[0], 0.25 + 0.16 * i - 1e-9);
          ASSERT_LE(b.t[0], 1.75 + 0.16 * i + 1e-9);
          ASSERT_LE(b.t[b.n - 1] - b.t[0], 1.56 + 1e-9);
        } else {
          // On release there is no stagger; the same limit holds for all nine busbars.
          ASSERT_LT(b.t[0], 1.2 + 1e-9);
        }
      }
    }
  }
}

TEST(OrganContacts, EachBusbarStartsAtItsOwnFirstContact) {
  msgMaker mk;
  // One message serves all nine runs, so each busbar is measured against its own list in the same
  // contact set.
  const xt9Msg on = mk.make(xt9K::on, 0, 60);
  for (size_t j = 0; j < 9; j++) {
    xt9Proc pr(48000);
    std::string db = "000000000";
    db[j] = '8';
    pr.p = reg(db.c_str(), 0, 0.05, 0, 0);
    pr.ok = true;
    pr.send(on, 0);
    ProcRun r(pr, 48000);
    r.until(0.01);
    // Finds the first frame that isn't exactly zero. If nothing sounds it ends at the buffer's
    // length, far above the upper bound, since the latest first contact is near frame 146, so
    // silence fails too.
    size_t first = 0;
    while (first < r.L.size() && r.L[first] == 0) first++;
    // Milliseconds to frames at 48 kHz: a contact at 0.25 ms falls on frame 12. Sound may not
    // start earlier, nor more than one frame after the next whole frame.
    const double close = on.b[j].t[0] * 48;  // samples
    EXPECT_GE(double(first), close - 1e-9) << "busbar " << j;
    EXPECT_LE(double(first), std::ceil(close) + 1) << "busbar " << j;
  }
}

// The wheels' vector kernel (where the processor has one) against the plain one, bit for bit:
// the complex low wheels and the pure ones in one group of four and apart, leakage, a quarter
// tone on its own oscillators, percussion, releases, and quiet drawbars that drop wheels out.
TEST(OrganEngine, TheVectorWheelsGiveThePlainBits) {
  for (const char* db : {"888888888", "800000003"})
    for (double sr : {44100.0, 96000.0}) {
      std::vector<float> out[2];
      for (int plain = 0; plain < 2; plain++) {
        xt9Proc pr(sr);
        pr.plain = plain == 1;
        script s{sr, reg(db, 1, 1, 0.5, 0.7), int(0.8 * sr / 128), 0, {}};
        s.p.Perc = 0.6;
        // Created inside the loop so that both passes restart the seed and get identical contacts;
        // sharing one maker would make the outputs differ for reasons unrelated to the kernel.
        msgMaker mk;
        for (int i = 0; i < 12; i++) s.msgs.push_back({0, mk.make(xt9K::on, 0, 24 + 5 * i + (i == 3 ? 0.5 : 0))});
        for (int i = 0; i < 6; i++) s.msgs.push_back({int(0.4 * sr / 128), mk.make(xt9K::off, 0, 24 + 5 * i)});
        ProcRun r = runScript(pr, s);
        out[plain] = r.L;
        out[plain].insert(out[plain].end(), r.R.begin(), r.R.end());
      }
      ASSERT_EQ(out[0].size(), out[1].size());
      size_t differ = 0;
      // Compares the bytes because == would treat 0 and -0 as equal, and two identical NaNs as
      // different.
      for (size_t i = 0; i < out[0].size(); i++) differ += std::memcmp(&out[0][i], &out[1][i], 4) != 0;
      EXPECT_EQ(differ, 0u) << db << " " << sr;
    }
}

TEST(OrganEngine, RendersWithoutAllocating) {
  xt9Proc pr(48000);
  pr.p = reg("888888888", 1, 1, 0.5, 0.7);
  pr.ok = true;
  msgMaker mk;
  std::vector<xt9Msg> ms;
  // Forty notes exceed the 32 places, so voices are also pushed out during the run, and every
  // fifth note lies off the semitones and needs its own oscillators. The messages are built before
  // counting starts, because filling the vector allocates.
  for (int i = 0; i < 40; i++) ms.push_back(mk.make(xt9K::on, 0.001 * i, 36 + i + (i % 5 == 0 ? 0.3 : 0)));
  for (int i = 0; i < 40; i++) ms.push_back(mk.make(xt9K::off, 0.05 + 0.001 * i, 36 + i + (i % 5 == 0 ? 0.3 : 0)));
  float l[wa::Quantum], rr[wa::Quantum];
  wa::Port out;
  out.ch[0] = l, out.ch[1] = rr, out.n = 2;
  qvtest::allocCountStart();
  for (auto& m : ms) pr.send(m, 0);
  // 200 quanta are about 0.53 s, enough for the last off at 0.089 s to take effect and for the
  // keys to leave, so their removal is counted as well.
  for (int q = 0; q < 200; q++)
    pr.Process(std::span<const wa::Port>(), std::span<const wa::Port>(&out, 1), q * 128 / 48000.0);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
}

TEST(OrganEngine, AHeldObservationLockCostsOnlyThatQuantum) {
  xt9Proc pr(48000);
  pr.p = reg("888000000", 0, 0.2, 0, 0);
  pr.ok = true;
  ProcRun r(pr, 48000);
  r.quantum();
  {
    std::lock_guard<std::mutex> lk(pr.mu);
    r.quantum();  // would wait forever if the audio side took the lock
  }
  // Exactly one: the quantum before the lock published normally, and the one under the lock was
  // skipped and counted, not waited for.
  EXPECT_EQ(pr.missed.load(), 1u);
  r.quantum();
  // With the lock free again the next quantum publishes, so the copy has caught up with the
  // processor's own value.
  EXPECT_EQ(pr.copyObs().ah, pr.ah);
}

TEST(OrganEngine, BadNotesAndBendsStayFinite) {
  xt9Proc pr(48000);
  pr.p = reg("888888888", 1, 1, 1, 0.7);
  pr.ok = true;
  msgMaker mk;
  // Only 60 may become a voice. NaN, the infinities and numbers of huge size must be turned away
  // before they reach the pitch arithmetic.
  for (double n : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e9, -1e9, 60.0}) pr.send(mk.make(xt9K::on, 0, n), 0);
  EXPECT_EQ(pr.nv, 1u);
  ProcRun r(pr, 48000);
  for (double b : {48.0, -48.0}) {
    pr.bt = b;
    r.until(r.t() + 0.2);
  }
  for (float x : r.L) ASSERT_TRUE(std::isfinite(x));
}

// ---- the device ----

using Rig = KeysRig<xt9Dev>;

struct OrganDev : ::testing::Test {
  std::unique_ptr<Rig> rig;
  std::shared_ptr<xt9Dev> d;
  std::vector<xt9Msg> got;
  // The random seed and the fixed clock come before the rig, since building the device may already
  // use them. The tap is attached afterwards, so got holds only messages sent from then on.
  void SetUp() override {
    base::rndSeed(11);
    ui::fixedNow = 1000;
    rig = std::make_unique<Rig>(xt9Create, xt9Of, 2);
    d = rig->d;
    d->tap = [this](const xt9Msg& m) { got.push_back(m); };
  }
  void TearDown() override {
    // The clock override is global, so it is put back to -1 for the tests that follow. The test's
    // own pointer to the device is dropped before the rig goes.
    ui::fixedNow = -1;
    d.reset();
    rig.reset();
  }
};

TEST_F(OrganDev, ANewOrganSoundsItsInitialRegistration) {
  EXPECT_EQ(xt9State(d->P), R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":1,"Leslie":0.2,"Drive":0.25,"Perc":0.7})");
  EXPECT_EQ(d->style, "jazz");
  EXPECT_EQ(text(rig->in->getParams()),
            R"({"state":"{\"Db\":[8,8,8,0,0,0,0,0,0],\"Scan\":1,\"Leslie\":0.2,\"Drive\":0.25,\"Perc\":0.7}","style":"jazz",)"
            R"("scan":1,"rotor":0.2,"drive":0.25,"perc":0.7,"bar1":1,"bar2":1,"bar3":1,"bar4":0,"bar5":0,"bar6":0,"bar7":0,"bar8":0,"bar9":0})");
  EXPECT_EQ(text(rig->in->defaults()),
            R"({"state":"{\"Db\":[8,8,8,0,0,0,0,0,0],\"Scan\":1,\"Leslie\":0.2,\"Drive\":0.25,\"Perc\":0.7}","style":"jazz"})");
  // Held keys are zeroed inside the state text, here the second drawbar and Leslie, while their
  // live values stay in the separate fields: bar2 is still 1 and rotor 0.2.
  EXPECT_EQ(text(rig->in->hold({"bar2", "rotor"})),
            R"({"state":"{\"Db\":[8,0,8,0,0,0,0,0,0],\"Scan\":1,\"Leslie\":0,\"Drive\":0.25,\"Perc\":0.7}","style":"jazz","hold":["bar2","rotor"],)"
            R"("scan":1,"rotor":0.2,"drive":0.25,"perc":0.7,"bar1":1,"bar2":1,"bar3":1,"bar4":0,"bar5":0,"bar6":0,"bar7":0,"bar8":0,"bar9":0})");
  // Never painted: the first registration went out at creation and a note sounds.
  rig->in->trigger(60, 0.9, 0.05, 0.5);
  rig->render(1);
  EXPECT_GT(rms(rig->buf->Ch[0], 4800, 28800), 0.01);
}

TEST_F(OrganDev, LoadingFollowsItsRules) {
  // A readable state replaces everything: missing numbers become 0 and a missing Db clears the
  // drawbars, but a malformed Db leaves them alone. Separate keys such as rotor apply on top, and
  // numbers are limited to 0 to 1. A bar value is scaled by 8 and rounded: 0.56 gives 4.48, so 4,
  // and 0.57 gives 4.56, so 5.
  struct row {
    const char* in;
    const char* state;  // the saved state after loading
    const char* style;
  } rows[] = {
      {R"({"bar3":0.5})", R"({"Db":[8,8,4,0,0,0,0,0,0],"Scan":1,"Leslie":0.2,"Drive":0.25,"Perc":0.7})", "jazz"},
      {R"({"bar3":0.56})", R"({"Db":[8,8,4,0,0,0,0,0,0],"Scan":1,"Leslie":0.2,"Drive":0.25,"Perc":0.7})", "jazz"},
      {R"({"bar3":0.57})", R"({"Db":[8,8,5,0,0,0,0,0,0],"Scan":1,"Leslie":0.2,"Drive":0.25,"Perc":0.7})", "jazz"},
      {R"({"state":"not json","drive":1})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":1,"Leslie":0.2,"Drive":1,"Perc":0.7})", "jazz"},
      {R"({"state":"{\"Scan\":0.5}","rotor":0.4})", R"({"Db":[0,0,0,0,0,0,0,0,0],"Scan":0.5,"Leslie":0.4,"Drive":0,"Perc":0})", "jazz"},
      {R"({"state":"{\"Db\":[1,2,3,4,5,6,7,8,0],\"Scan\":3}","rotor":3})", R"({"Db":[1,2,3,4,5,6,7,8,0],"Scan":1,"Leslie":1,"Drive":0,"Perc":0})", "jazz"},
      {R"({"leslie":0.9})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":1,"Leslie":0.2,"Drive":0.25,"Perc":0.7})", "jazz"},
      {R"({"style":"  "})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":1,"Leslie":0.2,"Drive":0.25,"Perc":0.7})", "jazz"},
      {R"({"style":" mine "})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":1,"Leslie":0.2,"Drive":0.25,"Perc":0.7})", " mine "},
      {R"({"style":7})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":1,"Leslie":0.2,"Drive":0.25,"Perc":0.7})", "jazz"},
      // Bad drawbar lists leave the drawbars; the rest of the record loads.
      {R"({"state":"{\"Db\":[8,8,8],\"Leslie\":0.5}"})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":0,"Leslie":0.5,"Drive":0,"Perc":0})", "jazz"},
      {R"({"state":"{\"Db\":[1,1,1,1,1,1,1,1,1,1],\"Leslie\":0.5}"})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":0,"Leslie":0.5,"Drive":0,"Perc":0})", "jazz"},
      {R"({"state":"{\"Db\":[200,0,0,0,0,0,0,0,0]}"})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":0,"Leslie":0,"Drive":0,"Perc":0})", "jazz"},
      {R"({"state":"{\"Db\":[-5,0,0,0,0,0,0,0,0]}"})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":0,"Leslie":0,"Drive":0,"Perc":0})", "jazz"},
      {R"({"state":"{\"Db\":[2.5,0,0,0,0,0,0,0,0]}"})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":0,"Leslie":0,"Drive":0,"Perc":0})", "jazz"},
      {R"({"state":"{\"Db\":[\"8\",0,0,0,0,0,0,0,0]}"})", R"({"Db":[8,8,8,0,0,0,0,0,0],"Scan":0,"Leslie":0,"Drive":0,"Perc":0})", "jazz"},
      {R"({"state":"{\"Db\":[8,0,8,0,0,0,0,0,8.0]}"})", R"({"Db":[8,0,8,0,0,0,0,0,8],"Scan":0,"Leslie":0,"Drive":0,"Perc":0})", "jazz"},
      {R"({"state":"{\"Db\":[0,0,8,0,0,0,0,0,0],\"Leslie\":1000,\"Drive\":1e300,\"Perc\":-3}"})", R"({"Db":[0,0,8,0,0,0,0,0,0],"Scan":0,"Leslie":1,"Drive":1,"Perc":0})", "jazz"},
      {R"({"state":"{\"Db\":[0,0,8,0,0,0,0,0,0],\"Leslie\":\"fast\"}"})", R"({"Db":[0,0,8,0,0,0,0,0,0],"Scan":0,"Leslie":0,"Drive":0,"Perc":0})", "jazz"},
  };
  for (auto& r : rows) {
    // Each row needs its own organ, because the rules depend on the values present before loading.
    Rig fresh(xt9Create, xt9Of, 0);
    fresh.in->setParams(*obj(r.in));
    EXPECT_EQ(xt9State(fresh.d->P), r.state) << r.in;
    EXPECT_EQ(fresh.d->style, r.style) << r.in;
    EXPECT_FALSE(fresh.d->dirty) << "loading settles";
  }
  // Held keys keep their live values over a loaded state.
  rig->in->setParams(*obj(R"({"state":"{\"Db\":[1,1,1,1,1,1,1,1,1],\"Drive\":0.9}","hold":["bar1","drive"]})"));
  // bar1 and drive keep 8 and 0.25 although the state says 1 and 0.9. The keys not held follow the
  // state, including the zeros for what it leaves out.
  EXPECT_EQ(xt9State(d->P), R"({"Db":[8,1,1,1,1,1,1,1,1],"Scan":0,"Leslie":0,"Drive":0.25,"Perc":0})");
  // A style of 10^5 characters is kept short.
  rig->in->setParams(*obj("{\"style\":\"" + std::string(100000, 'x') + "\"}"));
  EXPECT_EQ(d->style.size(), 64u);
}

TEST_F(OrganDev, TextsAsATable) {
  // The values sit on either side of the limits between labels. The scanner has positions 0 to 6,
  // rounded from six times the value: 0.58 gives 3.48, so position 3, "v3", and 0.6 gives 3.6, so
  // position 4, "c1".
  struct row {
    size_t i;
    double v;
    const char* want;
  } rows[] = {
      {0, 0.08, "vibrato off"}, {0, 0.5, "vibrato v3"},  {0, 0.58, "vibrato v3"},  {0, 0.6, "vibrato c1"},
      {0, 1, "vibrato c3"},     {1, 0.07, "rotor brake"}, {1, 0.08, "rotor slow"},  {1, 0.3, "rotor 1.3 hz"},
      {1, 0.9, "rotor 5.4 hz"}, {1, 0.91, "rotor fast"},  {2, 0.25, "drive 25%"},   {2, 0.005, "drive 1%"},
      {3, 0.04, "perc off"},    {3, 0.15, "perc 2nd fast"}, {3, 0.5, "perc 2nd slow"}, {3, 0.7, "perc 3rd fast"},
      {3, 1, "perc 3rd slow"},
  };
  for (auto& r : rows) {
    xt9P p = xt9Initial();
    (r.i == 0 ? p.Scan : r.i == 1 ? p.Leslie : r.i == 2 ? p.Drive : p.Perc) = r.v;
    EXPECT_EQ(xt9Text(r.i, p), r.want) << r.i << " " << r.v;
  }
  xt9P p = xt9Initial();
  EXPECT_EQ(xt9BarText(1, xt9P{}), "5.3' 0");
  EXPECT_EQ(xt9BarText(0, p), "16' 8");
  EXPECT_NEAR(xt9PercTau(p), 0.264, 1e-3);
  p.Leslie = 0.3;
  EXPECT_NEAR(xt9HornHz(p), 1.33, 0.005);
  // Settling brings the panel labels up to date; they are read from the shell afterwards.
  d->settle();
  EXPECT_EQ(d->sh->vals[0]->S, "vibrato c3");
  EXPECT_EQ(d->sh->vals[3]->S, "perc 3rd fast");
  // One wheel notch on the scanner label moves one position.
  xt9P q = xt9Initial();
  // 1 - 1/6 has no exact binary form, so six times it may fall just beside 5; the position must
  // come from rounding, not truncation.
  q.Scan = 1 - 1.0 / 6;
  EXPECT_EQ(xt9ScanPos(q.Scan), 5);
}

TEST_F(OrganDev, TheNotePath) {
  // A trigger in the past starts now and lasts its full length.
  rig->render(0.5);
  // Rendering half a second first puts the trigger's start time of 0.1 s in the past. Clearing got
  // keeps the counts below to this section's messages.
  got.clear();
  rig->in->trigger(60, 0.7, 0.1, 0.25);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].t, xt9K::on);
  EXPECT_NEAR(got[0].at, d->now(), 1e-12);
  EXPECT_NEAR(got[1].at - got[0].at, 0.25, 1e-12);
  EXPECT_EQ(got[0].v, 0.7);
  for (size_t i = 0; i < 9; i++) {
    EXPECT_GE(got[0].b[i].t[0], 0.25 + 0.16 * i - 1e-9);
    EXPECT_LT(got[1].b[i].t[0], 1.2 + 1e-9);
  }
  got.clear();
  // Press twice, release once: one voice, released.
  d->sh->press(64);
  d->sh->press(64);
  d->sh->release(64);
  // One on and one off: the second press of a key already held sends nothing.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].v, 0.9) << "the key row presses at 0.9";
  // noteOff for a triggered note does nothing; panic forgets held notes.
  got.clear();
  // A triggered note brings its own off and is never entered among the held notes, so noteOff
  // finds nothing to release.
  rig->in->noteOff(60);
  EXPECT_TRUE(got.empty());
  rig->in->noteOn(67, 0.8);
  rig->in->panic();
  EXPECT_TRUE(d->held.empty());
  rig->in->noteOff(67);
  // Just the on and the panic. Had the panic not emptied the held list, noteOff(67) would have
  // added a third message.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].t, xt9K::panic);
  // Notes of no pitch are ignored.
  got.clear();
  for (double n : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e9}) {
    rig->in->noteOn(n, 0.5);
    rig->in->trigger(n, 0.5, 0, 1);
  }
  EXPECT_TRUE(got.empty());
  // An oversized and a NaN bend must neither be passed on raw nor spoil the note that follows; the
  // finite check on the output shows it.
  rig->in->bend(1e6);
  rig->in->bend(std::nan(""));
  rig->in->noteOn(60, 0.5);
  rig->render(1.5);
  for (float x : rig->buf->Ch[0]) ASSERT_TRUE(std::isfinite(x));
}

TEST_F(OrganDev, RandomizeDrawsAStyleAndGlides) {
  const auto& styles = xt9Styles();
  for (int s = 0; s < 1000; s++) {
    std::mt19937_64 g{uint64_t(s)};
    std::uniform_real_distribution<double> u(0, 1);
    // The lambda refers to g and u of this pass, so d->rnd has to be replaced before anything
    // draws after they go out of scope. The next pass does that, and so does the assignment after
    // the loop.
    d->rnd = [&] { return u(g); };
    const std::string before = d->style;
    rig->play = true;  // no phrase
    d->randomize();
    ASSERT_NE(d->style, before);
    ASSERT_TRUE(d->morph);
    // Copied, because the glide object is gone once stepMorph reaches the end, and the target is
    // compared after that.
    const xt9P to = d->morph->to;
    auto it = std::find_if(styles.begin(), styles.end(), [&](auto& e) { return e.first == d->style; });
    ASSERT_NE(it, styles.end());
    const styleT& st = it->second;
    // The 16' is one of the style's strings' digits, at most one other drawbar moved by 1 or 2.
    bool matched = false;
    for (auto& db : st.db) {
      // The first drawbar is never the one that moved, so it must match exactly and picks the
      // candidate strings. For those, one other drawbar at most may differ, by no more than 2.
      if (to.Db[0] != db[0] - '0') continue;
      int moved = 0, ok = 1;
      for (size_t j = 1; j < 9; j++) {
        int dlt = std::abs(to.Db[j] - (db[j] - '0'));
        if (dlt) moved++;
        if (dlt > 2) ok = 0;
      }
      if (ok && moved <= 1) matched = true;
    }
    ASSERT_TRUE(matched) << xt9State(to);
    for (int x : to.Db) ASSERT_TRUE(x >= 0 && x <= 8);
    // Scanner values are stored as sixths, so six times the value is a whole position and must be
    // in the style's list.
    ASSERT_NE(std::find(st.scan.begin(), st.scan.end(), int(std::round(to.Scan * 6))), st.scan.end());
    ASSERT_NEAR(to.Scan * 6, std::round(to.Scan * 6), 1e-12);
    ASSERT_TRUE(to.Leslie >= st.les[0] && to.Leslie <= st.les[1]);
    ASSERT_TRUE(to.Drive >= st.drive[0] && to.Drive <= st.drive[1]);
    ASSERT_TRUE(to.Perc >= st.perc[0] && to.Perc <= st.perc[1]);
    // The glide: half way, drawbars rounded; done at 180 ms.
    const xt9P from = d->morph->from;
    d->stepMorph(d->morph->t0 + 90);
    // Halves round upwards: from 3 to 8 the midpoint 5.5 becomes 6. The other settings glide
    // without rounding, as the Leslie check shows.
    for (size_t j = 0; j < 9; j++) ASSERT_EQ(d->P.Db[j], int(std::floor(0.5 + from.Db[j] + 0.5 * (to.Db[j] - from.Db[j]))));
    ASSERT_NEAR(d->P.Leslie, from.Leslie + 0.5 * (to.Leslie - from.Leslie), 1e-12);
    d->stepMorph(d->morph->t0 + 180);
    ASSERT_FALSE(d->morph);
    ASSERT_EQ(xt9State(d->P), xt9State(to));
    // Saved, the text loads into a fresh organ and saves back byte for byte.
    if (s % 50 == 0) {
      const std::string saved = text(rig->in->getParams());
      Rig other(xt9Create, xt9Of, 0);
      other.in->setParams(*obj(saved));
      ASSERT_EQ(text(other.in->getParams()), saved);
    } else {
      auto back = obj(text(rig->in->getParams()));
      d->setParams(*back);
      ASSERT_EQ(text(rig->in->getParams()), text(back)) << s;
    }
  }
  // A style outside the table excludes nothing; "jazz" is never drawn from "jazz".
  d->rnd = [] { return 0.0; };
  d->style = "jazz";
  d->randomize();
  EXPECT_EQ(d->style, "ballad") << "sorted: ballad gospel reggae rock soul theater";
  d->style = "mine";
  d->randomize();
  EXPECT_EQ(d->style, "ballad");
  d->rnd = [] { return 0.999999; };
  d->style = "mine";
  d->randomize();
  EXPECT_EQ(d->style, "theater");
  // A clock that jumps back holds the glide at its start.
  d->stepMorph(d->morph->t0 - 500);
  EXPECT_EQ(xt9State(d->P), xt9State(d->morph->from));
}

TEST_F(OrganDev, TheDemoPhrasePlaysOnlyWhenStopped) {
  rig->play = true;
  got.clear();
  d->randomize();
  EXPECT_TRUE(got.empty()) << "no phrase while the song plays";
  rig->play = false;
  // One octave up on the key row shifts the whole phrase by 12 semitones, which is why the notes
  // below are compared with 12 + n.
  d->sh->oct = 1;
  d->randomize();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].t, xt9K::panic);
  const auto& ph = xt9Phrase();
  ASSERT_EQ(ph.size(), 25u);
  // Index 0 is the panic that clears the stage for the phrase, so the note pairs start at 1.
  size_t k = 1;
  // The phrase starts 0.1 s from now, and a step is a quarter of a 60/104 s beat, about 0.144 s.
  const double t0 = d->now() + 0.1, s = 15.0 / 104;
  EXPECT_EQ(s, 0.14423076923076922);
  for (auto& e : ph)
    for (int n : e.ns) {
      ASSERT_LT(k + 1, got.size() + 1);
      EXPECT_EQ(got[k].t, xt9K::on);
      EXPECT_EQ(got[k].n, 12 + n);
      EXPECT_EQ(got[k].v, 0.9);
      EXPECT_NEAR(got[k].at, t0 + e.st * s, 1e-12);
      EXPECT_EQ(got[k + 1].t, xt9K::off);
      // Notes sound for 97% of their written length, which leaves a gap before the next: two steps
      // last about 0.280 s instead of 0.288 s.
      EXPECT_NEAR(got[k + 1].at, t0 + e.st * s + e.l * s * 0.97, 1e-12);
      k += 2;
    }
  // Every message is accounted for: the panic and one on/off pair per note, with nothing left
  // over.
  EXPECT_EQ(k, got.size());
  struct row {
    size_t i;
    double st, l;
    std::vector<int> ns;
  } rows[] = {{0, 0, 2, {62, 65, 69, 72}}, {6, 22, 1.1, {74}}, {12, 30, 2, {73}}, {18, 51, 5, {61, 64, 67, 69}}, {24, 62, 2, {79}}};
  // Spot checks from the start, middle and end of the phrase. The loop above compares the messages
  // with the table, so by itself it wouldn't notice a changed table.
  for (auto& r : rows) {
    EXPECT_EQ(ph[r.i].st, r.st);
    EXPECT_EQ(ph[r.i].l, r.l);
    EXPECT_EQ(ph[r.i].ns, r.ns);
  }
  EXPECT_TRUE(d->held.empty()) << "the phrase leaves the held notes alone";
}

TEST_F(OrganDev, EveryFactoryPatchSavesBackAsLoaded) {
  // The count is checked too, so a patch that goes missing from the bank fails here instead of
  // just being skipped.
  EXPECT_EQ(qvtest::patchesRoundTrip("xt-9", xt9Create), 42u);
  const std::string saved = text(rig->in->getParams());
  Rig other(xt9Create, xt9Of, 0);
  other.in->setParams(*obj(saved));
  EXPECT_EQ(text(other.in->getParams()), saved) << "defaults";
}

}  // namespace
