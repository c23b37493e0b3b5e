// The additive bass: its pure functions against independent forms, the processor alone (duck,
// kick pitch, echo timing, partial budget, message timing, pool, no allocation) and the device
// (settings edge cases, saved-state round trips, hostile states, notes, audition, tempo).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <functional>
#include <random>
#include <tuple>

#include "alloc_count.h"
#include "base/random.h"
#include "builtin/additive/rig.h"
#include "devices/patches.h"
#include "base/json.h"
#include <unistd.h>

using namespace additive;

// The fuzz entry point is declared here so that the seeded mutation test below can call it as an
// ordinary function, one text at a time. The C linkage has to match the definition, or the name
// would not link.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr double pi = std::numbers::pi;

// With the default time of 0 the note is due as soon as it is sent: the mono and stealing test
// looks at the voices straight after send, with no render between. A later time keeps the note
// waiting for the quantum that holds it.
xrMsg note(double n, double v = 0.8, int64_t id = 0, double at = 0) {
  xrMsg m;
  m.t = xrKind::on;
  m.n = n;
  m.v = v;
  m.id = id;
  m.at = at;
  return m;
}
// The message carries a whole settings record and not a single change, so a test fills in every
// field it cares about first. Tests send it ahead of the notes, so that the voices start under
// these settings.
xrMsg params(const xrP& p) {
  xrMsg m;
  m.t = xrKind::p;
  m.p = p;
  return m;
}

// A plain test sound: sine, no echo, no drive, no sub, open filter, flat envelope.
xrP plain() {
  // Fields not named here keep the defaults of the record, so a test that depends on another field
  // sets it after this call. Wave 0 leaves the first partial alone, as the amplitude test expects,
  // and a cutoff of 18000 Hz lies far above the pitches played with this sound.
  xrP p;
  p.wave = 0;
  p.cutHz = 18000;
  p.res = 0;
  p.A = 0.001;
  p.S = 1;
  p.echo = 0;
  p.drive = 0;
  p.sub = 0;
  p.pluck = 0;
  return p;
}

struct Run {
  std::vector<float> l, r;
};
// Renders in quanta of up to 128 frames and hands each one its own start time. The last may be
// shorter: 44100 frames are 344 full quanta and one of 68. The sidechain, when given, must hold at
// least as many samples as frames, since its pointer moves along with the outputs. A second run on
// the same processor can pass t0 to let time go on from where the first one ended.
Run run(xrProc& pr, int frames, const std::vector<float>* sc = nullptr, double t0 = 0) {
  Run o;
  o.l.assign(size_t(frames), 0.f);
  o.r.assign(size_t(frames), 0.f);
  for (int f = 0; f < frames; f += 128) {
    int n = std::min(128, frames - f);
    pr.render(o.l.data() + f, o.r.data() + f, sc ? sc->data() + f : nullptr, n, t0 + f / pr.sr);
  }
  return o;
}
// The mean is taken over b - a even when the data ends before b, so a window reaching past the end
// reads too low, and b must be greater than a. The sum is kept in double so that long windows lose
// no precision.
double rms(const std::vector<float>& x, size_t a, size_t b) {
  double s = 0;
  for (size_t i = a; i < b && i < x.size(); i++) s += double(x[i]) * x[i];
  return std::sqrt(s / double(b - a));
}

TEST(BassPure, AmplitudesAreTheFourierSeriesOfSineSawAndSquare) {
  for (double w : {0.0, 0.5, 1.0}) {
    // The array has 65 places so that the index is the partial's number. Place 0 has no partial
    // and is not checked.
    std::array<double, 65> a{};
    xrAmps(a, w);
    for (int i = 1; i <= 64; i++) {
      // The sawtooth and square series written out from their integrals over one period.
      double want = w == 0 ? (i == 1) : w == 0.5 ? 2 / (pi * i) * (i % 2 ? 1 : -1) : (i % 2 ? 4 / (pi * i) : 0);
      // Worked values: at 0.5 partial 2 is 2 / (2 pi) with a minus sign, -0.318; at 1 partial 3 is
      // 4 / (3 pi), 0.424, and partial 2 is 0; at 0 partial 1 alone is 1.
      EXPECT_NEAR(a[size_t(i)], want, 1e-12) << w << " " << i;
    }
  }
}

TEST(BassPure, LadderCurveIsTheAnalogFourPole) {
  for (int slope : {24, 12})
    for (double k : {0.0, 2.0, 3.5})
      for (double x : {0.01, 0.3, 0.9, 1.0, 1.7, 6.0}) {
        // The frequency is measured in units of the cutoff, so s = jx and x = 1 is the cutoff
        // itself. The 12 dB form multiplies by (1 + s) squared, which cancels two of the four
        // poles when k is 0.
        std::complex<double> s(0, x), one(1, 0);
        std::complex<double> H = (slope == 12 ? (one + s) * (one + s) : one) / (std::pow(one + s, 4) + k);
        // The function is given 1000x against a cutoff of 1000, the same ratio as x against 1. The
        // factor 1 + k / 2 is the gain it adds to make up for the level that feedback takes away.
        // At x = 1, k = 0 and 24 dB the result is 1 / |1 + j|^4 = 0.25.
        EXPECT_NEAR(xrLadderMag(slope, 1000 * x, 1000, k), (1 + k / 2) * std::abs(H), 1e-12);
      }
}

TEST(BassPure, RenderedLadderIsTheBilinearOfTheAnalogWithinATenthOfADecibel) {
  const double sr = 48000, fc = 1000;
  // The tangent is the bilinear transform's prewarping, which puts the digital cutoff exactly on
  // fc. G is the form of it that the ladder step takes: for 1000 Hz at 48 kHz g is 0.0655 and G is
  // 0.0615.
  double g = std::tan(pi * fc / sr), G = g / (1 + g);
  for (double k : {0.0, 2.0, 3.5})
    for (double f : {100.0, 700.0, 1000.0, 1500.0, 4000.0}) {
      std::array<double, 4> st{};
      double peak = 0;
      int n = int(sr);
      for (int i = 0; i < n; i++) {
        double y = xrLadder(st, 24, 0.001 * std::sin(2 * pi * f * i / sr), G, k);
        // The peak is taken from the second half of the one-second run, so the filter's start-up
        // transient is over and does not count as gain.
        if (i > n / 2) peak = std::max(peak, std::fabs(y));
      }
      // The analog response at the prewarped frequency, as scipy's bilinear with prewarping gives it.
      double xw = std::tan(pi * f / sr) / g;
      // At f = fc the warped ratio xw is exactly 1. The make-up factor is divided out again
      // because xrLadder returns the bare filter output, while xrLadderMag includes that factor.
      double want = xrLadderMag(24, xw, 1, k) / (1 + k / 2);
      EXPECT_NEAR(20 * std::log10(peak / 0.001), 20 * std::log10(want), 0.1) << k << " " << f;
    }
}

TEST(BassPure, PluckLineDecayTimes) {
  // Three cases in turn: a pluck amount close to zero gives no decay at all, a line close to full
  // gives none either even at half pluck, and a middle setting gives a finite time. No decay is
  // reported as infinity, so code that uses the time must cope with it.
  xrP p;
  p.pluck = 0.004;
  EXPECT_TRUE(std::isinf(xrTau(p, 100)));
  p.pluck = 0.5;
  p.dc.fill(0.97);
  EXPECT_TRUE(std::isinf(xrTau(p, 1000)));
  p.dc.fill(0.5);
  // The line is flat, so it does not matter where 440 Hz falls on it. The expected time is 0.01 *
  // 31.62 / 1 = 0.316 s.
  EXPECT_NEAR(xrTau(p, 440), 0.01 * std::pow(1000.0, 0.5) / (4 * 0.25), 1e-12);
}

TEST(BassProc, DuckTakesOnlyTheLowPartialsAndTheSubWhenLinked) {
  for (double rate : {44100.0, 48000.0}) {
    std::vector<float> kick(size_t(rate), 0.f);
    for (size_t i = 0; i < kick.size(); i++) kick[i] = float(std::sin(2 * pi * 60 * double(i) / rate));
    // Each call builds a new processor, so no duck, echo or voice state is carried from one level
    // to the next. The kick is passed in whether or not the link is on, which leaves the link flag
    // as the one difference between the compared pairs. The level is read from the second half of
    // the second, once the duck has settled.
    auto level = [&](double pitch, bool link, double sub) {
      xrProc pr(rate, 1);
      xrP p = plain();
      p.link = link;
      p.duck = 1;
      p.sub = sub;
      pr.send(0, params(p));
      pr.send(0, note(pitch));
      auto o = run(pr, int(rate), &kick);
      return rms(o.l, size_t(rate / 2), size_t(rate));
    };
    // A factor of 0.05 is a drop of 26 dB. The sub is on at 0.5 here, so a sub that escaped the
    // duck would keep the level too high to pass.
    EXPECT_LT(level(33, true, 0.5), 0.05 * level(33, false, 0.5)) << rate;  // 55 Hz and its sub go
    EXPECT_NEAR(level(69, true, 0), level(69, false, 0), 1e-6) << rate;     // 440 Hz stays
    // Without this check, two silent renders would satisfy the comparison above.
    EXPECT_GT(level(69, false, 0), 0.01);
  }
}

TEST(BassProc, KickPitchOfADecayingSixtyHertzKick) {
  const double sr = 48000;
  std::vector<float> kick(size_t(sr), 0.f);
  for (size_t i = 0; i < kick.size(); i++) {
    double t = double(i) / sr;
    kick[i] = float(std::sin(2 * pi * 60 * t) * std::exp(-t / 0.25));
  }
  // The processor gets no note: the pitch is read from the sidechain alone.
  xrProc pr(sr, 1);
  run(pr, int(sr), &kick);
  // The count runs from the window's first frame, up to half a period before the first
  // crossing, so a reading lies between the pitch and one crossing in the count above it.
  EXPECT_GE(pr.khz, 59.5);
  // One crossing too many in a count of 30 reads 60 * 31 / 30 = 62 Hz, which is the upper limit
  // allowed here.
  EXPECT_LE(pr.khz, 60 * (1 + 1.0 / 30));
  // A window that opens just after a crossing reads the pitch itself.
  std::vector<float> late(kick.size(), 0.f);
  for (size_t i = 0; i < kick.size(); i++) {
    double t = double(i) / sr;
    late[i] = float(std::sin(2 * pi * 60 * t + 2.6) * std::exp(-t / 0.25));
  }
  xrProc p2(sr, 1);
  run(p2, int(sr), &late);
  EXPECT_NEAR(p2.khz, 60, 1);
  // Four crossings or fewer in the window leave the last reading.
  std::vector<float> slow(kick.size(), 0.f);
  for (size_t i = 0; i < kick.size(); i++) slow[i] = float(std::sin(2 * pi * 6 * double(i) / sr));
  double before = p2.khz;
  // The start time of 1 continues from the second already rendered, so the clock does not step
  // back. The 6 Hz wave is at full level, so it is its slowness and not a weak signal that leaves
  // the reading alone.
  run(p2, int(sr), &slow, 1);
  // Exact equality is meant: the old reading must be left untouched, not measured again to nearly
  // the same value.
  EXPECT_EQ(p2.khz, before);
}

TEST(BassProc, EchoRepeatsAtThreeSixteenthsLeftThenRight) {
  const double sr = 48000;
  xrProc pr(sr, 1);
  xrP p = plain();
  p.echo = 1;
  // At 120 bpm a beat lasts 0.5 s and three quarters of it 0.375 s, which is 18000 frames at 48
  // kHz. The first repeat is therefore looked for at frame 18000 and the second at 36000.
  p.echoT = 60 * 0.75 / 120;
  p.R = 0.002;
  pr.send(0, params(p));
  pr.send(0, note(81));
  xrMsg off;
  off.t = xrKind::off;
  off.n = 81;
  // The note ends after 480 frames, long before the first repeat, so that its own sound and its
  // echoes do not overlap.
  off.at = 0.01;
  pr.send(0, off);
  auto o = run(pr, 60000);
  // A window of 600 frames is 12.5 ms, short enough to see one repeat by itself.
  auto win = [&](const std::vector<float>& x, size_t at) { return rms(x, at, at + 600); };
  EXPECT_GT(win(o.l, 18000), 10 * win(o.r, 18000));
  EXPECT_GT(win(o.r, 36000), 10 * win(o.l, 36000));
  // Frame 9000 lies halfway between the note and its first repeat. Near silence there shows that
  // the later windows measure echoes and not a note still ringing.
  EXPECT_LT(win(o.l, 9000), 0.01 * win(o.l, 18000));
}

TEST(BassProc, SixteenVoicesOfUnisonSevenRunTwentySixPartialsAndAllocateNothing) {
  const double sr = 48000;
  xrProc pr(sr, 7);
  xrP p;
  p.uni = 7;
  p.voices = 16;
  p.det = 0.3;
  pr.send(0, params(p));
  // The lowest note goes first because the checks below look at the first voice. Pitch 30 is about
  // 46 Hz, so its partial 27 lies near 1250 Hz, far below half the sample rate: if it stands
  // still, the budget is the reason and not its frequency.
  for (int i = 0; i < 16; i++) pr.send(0, note(30 + i));
  std::vector<float> l(128), r(128);
  // This first quantum is rendered before the counting starts, so that setting up the voices does
  // not count. What is measured is the steady rendering.
  pr.render(l.data(), r.data(), nullptr, 128, 0);
  ASSERT_EQ(pr.vs.size(), 16u);
  xrVoice& v = *pr.vs[0];
  double c26 = v.c[26], c27 = v.c[27];
  qvtest::countThisThread(true);
  qvtest::allocCountStart();
  // The time goes on from the quantum already rendered, hence q + 1. The 400 quanta make a little
  // over one second.
  for (int q = 0; q < 400; q++) pr.render(l.data(), r.data(), nullptr, 128, (q + 1) * 128 / sr);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  qvtest::countThisThread(false);
  EXPECT_NE(v.c[26], c26);
  // A turning partial changes its phasor at each frame, so an exactly equal value after 51200
  // frames means that it was never advanced.
  EXPECT_EQ(v.c[27], c27) << "partial 27 is past the budget and never turns";
  for (float x : l) EXPECT_TRUE(std::isfinite(x));
}

TEST(BassProc, MessagesActAtTheStartOfTheQuantumHoldingTheirTime) {
  const double sr = 48000;
  xrProc pr(sr, 1);
  // Frame 100 lies in the first quantum, frames 0 to 127, and frame 300 in the third, frames 256
  // to 383. The second quantum must therefore bring no new voice.
  pr.send(0, note(60, 0.8, 1, 100 / sr));
  pr.send(0, note(64, 0.8, 2, 300 / sr));
  std::vector<float> l(128), r(128);
  pr.render(l.data(), r.data(), nullptr, 128, 0);
  EXPECT_EQ(pr.vs.size(), 1u);
  // The note's own time is frame 100, so sound in frames 0 to 5 proves that it was moved to the
  // start of the quantum. Three samples are added because a single one may be close to zero.
  EXPECT_GT(std::fabs(l[0]) + std::fabs(l[1]) + std::fabs(l[5]), 0.f) << "sounds from the first frame";
  pr.render(l.data(), r.data(), nullptr, 128, 128 / sr);
  EXPECT_EQ(pr.vs.size(), 1u);
  pr.render(l.data(), r.data(), nullptr, 128, 256 / sr);
  EXPECT_EQ(pr.vs.size(), 2u);
}

TEST(BassProc, MonoGlidesBackWithoutRetriggerAndPolyStealsTheOldest) {
  xrProc pr(48000, 1);
  xrP p;
  p.mode = 1;
  pr.send(0, params(p));
  pr.send(0, note(36));
  pr.send(0, note(40));
  // In mono mode the second note takes over the sounding voice, so two notes down still make one
  // voice.
  ASSERT_EQ(pr.vs.size(), 1u);
  xrMsg off;
  off.t = xrKind::off;
  off.n = 40;
  pr.send(0, off);
  // When 40 ends, the voice returns to 36, which is still held. The gate must stay open through
  // this, or the end of the upper note would release the lower one as well.
  EXPECT_EQ(pr.vs[0]->pitch, 36);
  EXPECT_TRUE(pr.vs[0]->gl);
  EXPECT_TRUE(pr.vs[0]->gate);

  xrProc q(48000, 1);
  xrP pp;
  pp.voices = 1;
  q.send(0, params(pp));
  q.send(0, note(50));
  q.send(0, note(52));
  // The limit of one voice counts notes that are not being stolen. The old voice stays in the
  // list, marked to fade out, while the new one already plays, so the list may be longer than the
  // limit.
  ASSERT_EQ(q.vs.size(), 2u);
  EXPECT_TRUE(q.vs[0]->kill);
  EXPECT_FALSE(q.vs[1]->kill);
  // Endless fast notes never run the pool dry into a crash: the fading voices make room.
  for (int i = 0; i < 300; i++) q.send(0, note(40 + i % 20));
  // No render runs between these notes, so no fading voice gets the time to finish. The bound
  // therefore has to hold within send itself.
  EXPECT_LE(q.vs.size(), size_t(xrPool));
}

TEST(BassProc, SilenceAfterNotesStaysFiniteAndDies) {
  xrProc pr(44100, 3);
  xrP p;
  // Echo, drive and resonance are all at 1, the settings under which feedback is most likely to
  // grow or to ring on, and eight notes at full velocity feed them.
  p.echo = 1;
  p.drive = 1;
  p.res = 1;
  pr.send(0, params(p));
  for (int i = 0; i < 8; i++) pr.send(0, note(30 + 5 * i, 1));
  run(pr, 44100);
  xrMsg pn;
  pn.t = xrKind::panic;
  pr.send(0, pn);
  auto o = run(pr, 44100 * 4);
  for (float x : o.l) ASSERT_TRUE(std::isfinite(x));
  EXPECT_TRUE(pr.vs.empty());
  // The last 4410 frames are the final tenth of a second out of four. Below 1e-6 the echo line has
  // run empty too, not just the voices.
  EXPECT_LT(rms(o.l, o.l.size() - 4410, o.l.size()), 1e-6);
}

// ---- the device ----

base::ObjP parse(const std::string& s) {
  // Text that does not parse fails the test but does not stop it, and anything that is not an
  // object comes back as an empty one. The result is never null, so callers dereference it without
  // a check.
  auto [v, ok] = base::parseJSON(s);
  EXPECT_TRUE(ok) << s;
  return v.objP() ? v.objP() : base::newObj();
}

TEST(BassDevice, SettingsEdgeCases) {
  // The cases share a few rules. Counts are clamped, so unison stays in 1 to 7 even for 1e300, and
  // text in place of a number leaves the default. A pluck line of the wrong length is replaced by
  // the default line, while a bad entry in a full one becomes 0. A glide in milliseconds counts
  // only beside a true or false glide: 50 gives 0.5 and 80 gives 0.602, which fits ms = 5 * 100^x.
  // Zero and negative times have no such x and leave 0.3.
  struct Case {
    const char* json;
    std::function<bool(const xrUI&)> ok;
  } cases[] = {
      {R"({"slope": 18})", [](const xrUI& u) { return u.slope == 24; }},
      {R"({"slope": 12})", [](const xrUI& u) { return u.slope == 12; }},
      {R"({"unison": 9})", [](const xrUI& u) { return u.uni == 7; }},
      {R"({"unison": 1e300})", [](const xrUI& u) { return u.uni == 7; }},
      {R"({"unison": -1e300})", [](const xrUI& u) { return u.uni == 1; }},
      {R"({"voices": 0})", [](const xrUI& u) { return u.voices == 1; }},
      {R"({"echodiv": 7})", [](const xrUI& u) { return u.echoDiv == 5; }},
      {R"({"mode": -1})", [](const xrUI& u) { return u.mode == 0; }},
      {R"({"cut": 0.9, "filt": 0.5})", [](const xrUI& u) { return std::fabs(u.cut - 0.558) < 0.001; }},
      {R"({"glide": true, "voices": 1, "glideMs": 50})",
       [](const xrUI& u) { return u.mode == 2 && std::fabs(u.glide - 0.5) < 1e-12; }},
      {R"({"glide": true, "voices": 4})", [](const xrUI& u) { return u.mode == 0; }},
      {R"({"glide": false, "glideMs": 80})", [](const xrUI& u) { return u.mode == 0 && std::fabs(u.glide - 0.602) < 0.001; }},
      {R"({"glideMs": 80})", [](const xrUI& u) { return u.glide == 0.3; }},
      {R"({"glide": true, "voices": 1, "glideMs": 0})", [](const xrUI& u) { return u.glide == 0.3 && std::isfinite(u.glide); }},
      {R"({"glide": true, "voices": 1, "glideMs": -5})", [](const xrUI& u) { return u.glide == 0.3; }},
      {R"({"pluckline": [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})", [](const xrUI& u) { return u.dc == xrP::defaultLine(); }},
      {R"({"pluckline": ["x",1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,2]})",
       [](const xrUI& u) { return u.dc[0] == 0 && u.dc[1] == 1 && u.dc[23] == 1; }},
      {R"({"wave": 1e308, "cut": -1e308, "drive": "loud"})", [](const xrUI& u) { return u.wave == 1 && u.cut == 0 && u.drive == 0.2; }},
  };
  for (auto& c : cases) {
    // A new rig for each case gives known defaults for the settings that the text does not name.
    qvtest::BassRig rig(0.1);
    rig.in->setParams(*parse(c.json));
    EXPECT_TRUE(c.ok(rig.d->ui)) << c.json;
  }
}

TEST(BassDevice, SavedSettingsOrderAndRoundTrips) {
  qvtest::BassRig rig(0.1);
  auto keysOf = [](const base::Obj& o) {
    std::vector<std::string> k;
    for (auto& e : o.kv) k.push_back(e.K);
    return k;
  };
  // The order is checked as well as the names: the numeric keys come first, then these nine in
  // this sequence.
  std::vector<std::string> want(xrNumKeys().begin(), xrNumKeys().end());
  for (const char* k : {"slope", "unison", "subsq", "mode", "voices", "echodiv", "tuned", "pluckline", "sc"}) want.push_back(k);
  EXPECT_EQ(keysOf(*rig.in->getParams()), want);
  auto defs = rig.in->defaults();
  EXPECT_FALSE(defs->Has("sc") || defs->Has("scid"));
  auto vals = keysOf(*rig.in->vals());
  ASSERT_EQ(vals.size(), 25u);
  EXPECT_EQ(vals[23], "unison");
  EXPECT_EQ(vals[24], "echodiv");
  // The settings keep the line in thousandths, so the digits of 0.12345 must not appear in the
  // saved text.
  rig.d->ui.dc[3] = 0.12345;
  EXPECT_EQ(base::toJSON(base::Value(rig.in->getParams())).find("0.12345"), std::string::npos);

  // The first save brings the settings into their stored form, with clamping and rounding done.
  // Loading that text and saving it again must reproduce it character for character. The
  // comparison is with the first saved text and not with the input, which may hold values that
  // loading changes.
  auto roundTrip = [](const base::ObjP& s, const std::string& what) {
    qvtest::BassRig a(0.05), b(0.05);
    a.in->setParams(*s);
    std::string t1 = base::toJSON(base::Value(a.in->getParams()));
    b.in->setParams(*parse(t1));
    EXPECT_EQ(base::toJSON(base::Value(b.in->getParams())), t1) << what;
  };
  roundTrip(rig.in->defaults(), "defaults");
  if (const std::string* text = devices::embeddedPatches("du-2"))
    for (auto& p : devices::parseFactory(*text)) {
      // A patch is laid over the full defaults, so any setting it does not name still has a known
      // value.
      auto s = rig.in->defaults();
      for (auto& kv : p.params->kv) s->Set(kv.K, kv.V);
      roundTrip(s, p.name);
    }
  // The fixed seed makes a failing round come back on the next run with the same number i.
  base::rndSeed(69);
  // The two rigs are kept for all the rounds, so each state is loaded over the one before. A
  // setting missing from the saved text could then show up as a leftover in the second device.
  qvtest::BassRig a(0.01), b(0.01);
  for (int i = 0; i < 1000; i++) {
    a.d->randomizeAll();
    if (i % 2) a.d->evolve();
    std::string t1 = base::toJSON(base::Value(a.in->getParams()));
    b.in->setParams(*parse(t1));
    ASSERT_EQ(base::toJSON(base::Value(b.in->getParams())), t1) << i;
  }
}

TEST(BassDevice, HostileStatesLeaveEverythingFinite) {
  std::mt19937 g(5);
  const char* base = R"({"wave":0.4,"unison":3,"pluckline":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"glide":true,"glideMs":40})";
  const char* junk[] = {"1e308", "-1e308", "1e300", "\"x\"", "[]", "{}", "null", "true", "-5", "0"};
  for (int i = 0; i < 60; i++) {
    auto s = parse(base);
    for (const char* k : {"wave", "cut", "unison", "mode", "voices", "echodiv", "slope", "glideMs", "filt", "rel", "echo", "drive"}) {
      // About one key in three is replaced, so a state mixes good and bad values instead of
      // failing in one place each time.
      if (g() % 3) continue;
      auto [v, ok] = base::parseJSON(junk[g() % 10]);
      s->Set(k, v);
    }
    if (i == 0) {
      auto big = base::newList();
      // One round carries a million entries where the line has 24, to show that the list's length
      // is not taken on trust.
      big->resize(1000000, base::Value(0.5));
      s->Set("pluckline", base::Value(big));
    }
    qvtest::BassRig rig(0.3, i % 2 ? 44100 : 48000);
    rig.in->setParams(*s);
    auto saved = rig.in->getParams();
    // JSON has no way to write an infinity or a NaN, so a number like that in the settings could
    // not be stored and read back.
    for (auto& kv : saved->kv)
      if (auto* n = kv.V.num()) ASSERT_TRUE(std::isfinite(*n)) << kv.K;
    // The derived record is checked apart from the saved settings, because a finite setting can
    // still turn into an infinite value when it is converted.
    xrP p = xrBuild(rig.d->ui, 120, 12, false, rig.d->level);
    EXPECT_TRUE(std::isfinite(p.glide) && std::isfinite(p.trim));
    rig.in->trigger(40, 1, 0, 0.1);
    rig.render(0.3);
    for (float x : rig.buf->Ch[0]) ASSERT_TRUE(std::isfinite(x));
  }
}

TEST(BassDevice, SettingsFuzzChecksOverSeededMutations) {
  qvtest::BassRig rig(0.01), rig2(0.01);
  // The seeds are the device's own full settings, a text of foreign shape with nested lists, and
  // one with extreme and wrongly sized values. The embedded patch, when there is one, adds another
  // set of keys.
  std::vector<std::string> seeds = {base::toJSON(base::Value(rig.in->getParams())),
                                    R"({"c":[[1e200,-1],[0.5],"x"],"farRatio":-1,"p":[2,"a",null,1e308]})",
                                    R"({"unison":1e300,"glide":true,"voices":1,"glideMs":-5,"pluckline":[1,2]})"};
  if (const std::string* t = devices::embeddedPatches("xo-3")) {
    auto ps = devices::parseFactory(*t);
    if (!ps.empty()) seeds.push_back(base::toJSON(base::Value(ps[0].params)));
  }
  const char* bits[] = {"1e308", "-1e308", "\"x\"", "[]", "{}", "null", "true", "-5", "0", "7", "[[0.5]]", "1e300"};
  std::mt19937 g(11);
  for (int i = 0; i < 150; i++) {
    std::string t = seeds[size_t(i) % seeds.size()];
    for (int k = 0; k < 3; k++) {
      // Replace a number or a value after a colon with a hostile one.
      size_t at = t.find(':', size_t(g()) % t.size());
      // The search starts at a random place, so there may be no colon after it. That mutation is
      // then skipped and the text goes on with the others.
      if (at == std::string::npos) continue;
      size_t end = t.find_first_of(",}", at + 1);
      // A list is passed over because it would be cut at its first comma, leaving its tail behind
      // as broken text.
      if (end == std::string::npos || t[at + 1] == '[') continue;
      // For example "unison":1e300,"glide" can become "unison":"x","glide": the key and everything
      // from the comma on stay as they were.
      t = t.substr(0, at + 1) + bits[g() % 12] + t.substr(end);
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  }
}

TEST(BassDevice, NotesIdsLightsAndBadInput) {
  qvtest::BassRig rig(0.2);
  // Clears away whatever the set-up sent, so that the counts and indexes below start at the first
  // trigger.
  rig.sent.clear();
  rig.in->trigger(50, 0.8, 0, 0.001);
  rig.in->trigger(50, 0.8, 0, 0.1);
  ASSERT_EQ(rig.sent.size(), 4u);
  // Two notes of the same pitch overlap here in name only, but each needs its own id, so that an
  // end message stops the note it belongs to.
  EXPECT_NE(rig.sent[0].id, rig.sent[2].id);
  EXPECT_EQ(rig.sent[1].id, rig.sent[0].id);
  // The requested length of 1 ms is raised to 5 ms.
  EXPECT_NEAR(rig.sent[1].at - rig.sent[0].at, 0.005, 1e-12);
  rig.sent.clear();
  for (double n : {double(NAN), double(INFINITY), -double(INFINITY), 1e9}) {
    rig.in->noteOn(n, 1);
    rig.in->trigger(n, 1, 0, 0.1);
  }
  rig.in->noteOn(60, -1);
  rig.in->bend(1e6);
  rig.in->noteExpr(60, 0, 1e6);
  // Nothing may reach the processor from the impossible pitches, the negative velocity, or the
  // bend and expression calls.
  EXPECT_TRUE(rig.sent.empty());
  rig.in->noteOn(55, 0.8);
  rig.in->noteOn(55, 0.8);
  // The second press of a key that is already down sends nothing, so one release is enough to end
  // it.
  EXPECT_EQ(rig.sent.size(), 1u);
  // The index is the pitch within its octave: 55 = 4 * 12 + 7.
  EXPECT_TRUE(rig.d->sh->keys->dn[7]);
  rig.in->panic();
  EXPECT_FALSE(rig.d->sh->keys->dn[7]);
  rig.in->noteOn(55, 0.8);
  EXPECT_EQ(rig.sent.back().t, xrKind::on) << "a panic forgets the held key, so it plays again";
}

TEST(BassDevice, AuditionAfterAPressOnFiftyFivePlaysTheRolledChord) {
  qvtest::BassRig rig(0.2);
  // The press and release come first because the audition builds on the last key played: its
  // lowest note, 67, is 55 plus an octave.
  rig.in->noteOn(55, 0.8);
  rig.in->noteOff(55);
  rig.d->ui.mode = 0;
  rig.d->ui.voices = 8;
  rig.sent.clear();
  rig.d->audition();
  std::vector<double> ons, at;
  for (auto& m : rig.sent)
    if (m.t == xrKind::on) ons.push_back(m.n), at.push_back(m.at);
  // Counted from 67 the steps are 0, 3, 7 and 12, a minor chord with its octave. They start 0.12 s
  // apart, so the last comes 0.36 s after the first.
  ASSERT_EQ(ons, (std::vector<double>{67, 70, 74, 79}));
  for (int i = 0; i < 4; i++) EXPECT_NEAR(at[size_t(i)] - at[0], 0.12 * i, 1e-9);
  rig.sent.clear();
  rig.in->noteOn(40, 0.8);
  // The held note's own message is cleared, so anything found below could only come from the
  // audition.
  rig.sent.clear();
  rig.d->audition();
  EXPECT_TRUE(rig.sent.empty()) << "a held note stops the audition";
}

TEST(BassDevice, TempoChangeResendsAndEchoTimeFollows) {
  qvtest::BassRig rig(0.2);
  rig.sent.clear();
  rig.d->watchTempo();
  // With the tempo unchanged the watcher must stay quiet, or it would resend the settings each
  // time it looks.
  EXPECT_TRUE(rig.sent.empty());
  rig.bpmV = 30;
  rig.d->watchTempo();
  ASSERT_EQ(rig.sent.size(), 1u);
  // A beat at 30 bpm lasts 2 s, so three quarters of it is 1.5 s.
  EXPECT_NEAR(rig.sent[0].p.echoT, 60 * 0.75 / 30, 1e-12);
  // At 30 bpm "1/2" is 4 s, past the 3 s line: the render still reads inside it.
  rig.d->ui.echoDiv = 5;
  // The setting was written straight into the device's state, so the record has to be pushed by
  // hand before the note is played.
  rig.d->pushParams();
  rig.in->trigger(45, 1, 0, 0.1);
  rig.render(0.2);
  for (float x : rig.buf->Ch[0]) ASSERT_TRUE(std::isfinite(x));
}

TEST(BassDevice, OfflineRendersAtSeveralRatesSound) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    qvtest::BassRig rig(1, rate);
    rig.in->trigger(36, 0.9, 0.05, 0.5);
    rig.render(1);
    // The window from 0.1 to 0.5 s lies inside the note, which starts at 0.05 s and lasts half a
    // second, so neither the silence before it nor its release lowers the reading.
    EXPECT_GT(rig.rms(0, int64_t(0.1 * rate), int64_t(0.5 * rate)), 0.01) << rate;
  }
}

}  // namespace

namespace {

// The level estimate and the level factor of the default sound, every factory patch, seeded
// randomizes and tuned sounds at 19 divisions, against a numpy model of the saved settings.
TEST(BassDevice, LevelMatchAgreesWithTheNumpyModel) {
  const char* py = "/usr/bin/python3";
  if (std::system((std::string(py) + " -c 'import numpy' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  std::vector<std::pair<base::ObjP, int>> cases;
  {
    qvtest::BassRig rig(0.01);
    cases.push_back({rig.in->defaults(), 12});
    if (const std::string* text = devices::embeddedPatches("du-2"))
      for (auto& p : devices::parseFactory(*text)) {
        auto s = rig.in->defaults();
        for (auto& kv : p.params->kv) s->Set(kv.K, kv.V);
        cases.push_back({s, 12});
      }
    base::rndSeed(2207);
    for (int i = 0; i < 60; i++) {
      // Each of the 60 rounds goes on from the generator's last state. Every third one is marked
      // as tuned and gets 19 divisions, which makes 20 tuned cases.
      rig.d->randomizeAll();
      auto s = rig.in->getParams();
      if (i % 3 == 0) s->Set("tuned", true);
      cases.push_back({s, i % 3 == 0 ? 19 : 12});
    }
  }
  std::string lines;
  for (auto& [s, edo] : cases) {
    // Read back from its saved text, so that the model sees exactly the numbers the device holds.
    qvtest::BassRig b(0.01);
    // The division is set before the settings are loaded, so that the level match below works with
    // the same tuning that is written to the line.
    b.edoV = edo;
    b.in->setParams(*s);
    // The level is matched before the estimate, the level and the reference are written out, so
    // the three numbers on a line belong together.
    b.d->matchLevel();
    auto saved = b.in->getParams();
    lines += "{\"s\":" + base::toJSON(base::Value(saved)) + ",\"edo\":" + std::to_string(edo) +
             ",\"power\":" + base::jsNum(b.d->estimatePower()) + ",\"level\":" + base::jsNum(b.d->level) +
             ",\"ref\":" + base::jsNum(b.d->refPower) + "}\n";
  }
  // The process id in the name keeps test runs going on at the same time from overwriting each
  // other's file.
  auto path = std::filesystem::temp_directory_path() / ("qv-bass-level-" + std::to_string(getpid()) + ".jsonl");
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the script opens it.
  std::ofstream(path) << lines;
  std::string cmd = std::string(py) + " " + QV_ADDITIVE_REF + "/level_model.py " + path.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "the estimates differ from the model";
  std::filesystem::remove(path);
}

}  // namespace

namespace {

// A case changes the default record through its function, so it names just the settings that
// matter to it. The note times are seconds, and the test rounds them down to quanta.
struct modelCase {
  const char* name;
  double sr;
  std::function<void(xrP&)> set;
  std::vector<std::tuple<double, double, double, double>> notes;  // start s, pitch, velocity, end s
  bool kick;  // a linked decaying 60 Hz kick every half second
};

// Writes the record as JSON for the model. The reopened-sound test also compares two records
// through this text, so a field left out here would be neither modelled nor compared.
std::string pJSON(const xrP& p) {
  auto n = [](double x) { return base::jsNum(x); };
  std::string s = "{\"wave\":" + n(p.wave) + ",\"cutHz\":" + n(p.cutHz) + ",\"res\":" + n(p.res) +
                  ",\"slope\":" + std::to_string(p.slope) + ",\"fAmt\":" + n(p.fAmt) + ",\"fDec\":" + n(p.fDec) +
                  ",\"A\":" + n(p.A) + ",\"D\":" + n(p.D) + ",\"S\":" + n(p.S) + ",\"R\":" + n(p.R) +
                  ",\"uni\":" + std::to_string(p.uni) + ",\"det\":" + n(p.det) + ",\"spr\":" + n(p.spr) +
                  ",\"sub\":" + n(p.sub) + ",\"subSq\":" + (p.subSq ? "true" : "false") +
                  ",\"voices\":" + std::to_string(p.voices) + ",\"vLvl\":" + n(p.vLvl) + ",\"vCut\":" + n(p.vCut) +
                  ",\"acc\":" + n(p.acc) + ",\"echo\":" + n(p.echo) + ",\"echoT\":" + n(p.echoT) +
                  ",\"duck\":" + n(p.duck) + ",\"duckRel\":" + n(p.duckRel) + ",\"link\":" + (p.link ? "true" : "false") +
                  ",\"mode\":" + std::to_string(p.mode) + ",\"glide\":" + n(p.glide) +
                  ",\"tuned\":" + (p.tuned ? "true" : "false") + ",\"edo\":" + std::to_string(p.edo) +
                  ",\"pluck\":" + n(p.pluck) + ",\"drive\":" + n(p.drive) + ",\"trim\":" + n(p.trim) + ",\"dc\":[";
  for (size_t i = 0; i < p.dc.size(); i++) s += (i ? "," : "") + n(p.dc[i]);
  return s + "]}";
}

// Two seconds of the processor against a numpy model of its rendering, one case each: chords,
// unison copies from the processor's own seeded generator (their starting phasors read back for the
// model), pluck 0 and 1, drive 0 and 1, the square sub and the 12 dB slope, echo 1, a linked kick,
// accents and stealing, mono glides, legato with an accent, tuning at 19 divisions. Notes act at
// quantum starts.
const modelCase modelCases[] = {
    {"chord", 48000, [](xrP& p) { p.res = 0.3, p.sub = 0.3, p.pluck = 0.5, p.fAmt = 0.4; },
     {{0, 36, 0.7, 1.2}, {0, 43, 0.6, 1.2}, {0.01, 48, 0.5, 1.2}}, false},
    {"unison 7", 48000, [](xrP& p) { p.uni = 7, p.det = 0.3, p.spr = 0.7, p.wave = 0.8, p.cutHz = 3000; },
     {{0, 40, 0.7, 1.4}, {0.5, 47, 0.7, 1.4}}, false},
    {"pluck 0, drive 1, square sub, 12 dB", 44100,
     [](xrP& p) { p.pluck = 0, p.drive = 1, p.subSq = true, p.sub = 0.6, p.slope = 12, p.res = 0.5; },
     {{0, 33, 0.9, 1.0}, {0.3, 45, 0.4, 1.0}}, false},
    {"pluck 1, echo 1", 48000, [](xrP& p) { p.pluck = 1, p.echo = 1, p.echoT = 0.25, p.wave = 0.2, p.A = 0.01; },
     {{0, 52, 0.8, 0.4}}, false},
    {"linked kick", 48000, [](xrP& p) { p.link = true, p.duck = 1, p.duckRel = 0.15, p.sub = 0.5; },
     {{0, 31, 0.8, 1.6}, {0, 43, 0.8, 1.6}}, true},
    {"accents and stealing", 44100, [](xrP& p) { p.voices = 2, p.acc = 0.8, p.fAmt = 0.3, p.vLvl = 0.5, p.vCut = 0.4; },
     {{0, 40, 0.95, 1.3}, {0.2, 44, 0.5, 1.3}, {0.4, 47, 0.9, 1.3}, {0.6, 52, 0.85, 1.3}}, false},
    // A held 40, a glide up to 47 and back when it ends, then a new note after the release.
    {"mono glides", 48000, [](xrP& p) { p.mode = 1, p.voices = 1, p.glide = 0.08, p.fAmt = 0.3; },
     {{0, 40, 0.7, 1.0}, {0.3, 47, 0.7, 0.7}, {1.4, 35, 0.6, 1.8}}, false},
    // Overlapping notes slide without a new attack; the accented one reopens the filter.
    {"legato with an accent", 44100, [](xrP& p) { p.mode = 2, p.voices = 1, p.glide = 0.05, p.acc = 0.7, p.fAmt = 0.5; },
     {{0, 38, 0.6, 0.6}, {0.4, 45, 0.95, 1.1}, {0.9, 50, 0.5, 1.5}}, false},
    {"tuned at 19 divisions", 48000, [](xrP& p) { p.tuned = true, p.edo = 19, p.wave = 0.6, p.cutHz = 5000; },
     {{0, 36, 0.8, 1.5}, {0, 45, 0.7, 1.5}}, false},
};

// The parameter is an index into the table of cases and not the case itself, so the trace in the
// test body supplies the readable name.
struct BassModel : ::testing::TestWithParam<size_t> {};

// Plays the case quantum by quantum and logs each note event with the quantum it acted in. The
// record, the events, the sidechain and both output channels then go into one JSON file. The
// script renders the same events by itself and reports a difference through its exit status.
TEST_P(BassModel, RenderingMatchesTheNumpyModel) {
  const char* py = "/usr/bin/python3";
  if (std::system((std::string(py) + " -c 'import numpy' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  {
    const modelCase& c = modelCases[GetParam()];
    SCOPED_TRACE(c.name);
    const double sr = c.sr;
    xrProc pr(sr, 7);
    xrP p;
    c.set(p);
    // Rounded down to whole quanta: 750 at 48 kHz and 689 at 44.1 kHz.
    const int quanta = int(2 * sr / 128);
    std::vector<float> sc;
    if (c.kick) {
      sc.assign(size_t(quanta) * 128, 0.f);
      for (size_t i = 0; i < sc.size(); i++) {
        // The remainder restarts the kick every half second. That is 30 whole cycles of 60 Hz, so
        // each kick begins at the same phase.
        double t = std::fmod(double(i) / sr, 0.5);
        sc[i] = float(0.9 * std::exp(-t / 0.12) * std::sin(2 * pi * 60 * t));
      }
    }
    // The messages go to handle and not through the timed queue, so they act at once and the
    // quantum number in the log is exactly where they took effect.
    pr.handle(params(p));
    std::string events;
    std::vector<float> l(size_t(quanta) * 128), r(size_t(quanta) * 128);
    for (int q = 0; q < quanta; q++) {
      for (auto [at, n, v, end] : c.notes) {
        // Times become quantum numbers by rounding down: 1.2 s at 48 kHz is quantum 450, and 0.01
        // s is quantum 3.
        if (int(end * sr / 128) == q) {
          xrMsg m;
          m.t = xrKind::off, m.n = n;
          pr.handle(m);
          events += (events.empty() ? "" : ",") + std::string("{\"q\":") + std::to_string(q) +
                    ",\"t\":\"off\",\"n\":" + base::jsNum(n) + ",\"id\":0}";
        }
        if (int(at * sr / 128) != q) continue;
        // The voices are noted before the message, to tell a new voice from one that was reused. A
        // mono glide keeps its voice, and its event then carries no phasors.
        std::vector<const xrVoice*> had(pr.vs.begin(), pr.vs.end());
        pr.handle(note(n, v));
        std::string ev = std::string("{\"q\":") + std::to_string(q) + ",\"t\":\"on\",\"n\":" + base::jsNum(n) +
                         ",\"v\":" + base::jsNum(v) + ",\"id\":0";
        // A voice made by this note: its starting phasors.
        if (!pr.vs.empty() && std::find(had.begin(), had.end(), pr.vs.back()) == had.end()) {
          // The phasors must be read here, before the render below turns them, or the model would
          // start from the wrong phases.
          const xrVoice& vc = *pr.vs.back();
          std::string cs, ss;
          for (int k = 0; k < vc.U * 65; k++) {
            cs += (k ? "," : "") + base::jsNum(vc.c[size_t(k)]);
            ss += (k ? "," : "") + base::jsNum(vc.s[size_t(k)]);
          }
          ev += ",\"c\":[" + cs + "],\"s\":[" + ss + "]";
        }
        events += (events.empty() ? "" : ",") + ev + "}";
      }
      pr.render(l.data() + size_t(q) * 128, r.data() + size_t(q) * 128, c.kick ? sc.data() + size_t(q) * 128 : nullptr,
                128, q * 128 / sr);
    }
    std::string out = "{\"name\":\"" + std::string(c.name) + "\",\"sr\":" + base::jsNum(sr) +
                      ",\"quanta\":" + std::to_string(quanta) + ",\"p\":" + pJSON(p) + ",\"events\":[" + events +
                      "],\"sc\":";
    if (c.kick) {
      out += "[";
      for (size_t i = 0; i < sc.size(); i++) out += (i ? "," : "") + base::jsNum(sc[i]);
      out += "]";
    } else {
      out += "null";
    }
    out += ",\"out\":[";
    // The left channel is written whole and then the right one, in a single list, so the first
    // half of it is left and the second half right.
    for (size_t i = 0; i < l.size(); i++) out += (i ? "," : "") + base::jsNum(l[i]);
    for (float x : r) out += "," + base::jsNum(x);
    out += "]}";
    auto path = std::filesystem::temp_directory_path() / ("qv-bass-model-" + std::to_string(getpid()) + ".json");
    std::ofstream(path) << out;
    std::string cmd = std::string(py) + " " + QV_ADDITIVE_REF + "/bass_model.py " + path.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the output differs from the model";
    std::filesystem::remove(path);
  }
}

// The range follows the size of the table, so a case added there runs without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, BassModel, ::testing::Range(size_t(0), std::size(modelCases)));

}  // namespace

namespace {

// The ladder rendered at level 0.001 (where its tanh is linear) for feedback 0, 2 and 3.5 and both
// slopes, its gain measured from a steady sine, against scipy's bilinear of the analog filter.
TEST(BassPure, RenderedLadderIsScipysBilinearOfTheAnalog) {
  const char* py = "/usr/bin/python3";
  if (std::system((std::string(py) + " -c 'import scipy.signal' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with scipy";
  std::string lines;
  for (double sr : {44100.0, 48000.0})
    for (double fc : {300.0, 2000.0})
      for (int slope : {24, 12})
        for (double k : {0.0, 2.0, 3.5})
          for (double f : {60.0, 0.7 * fc, fc, 1.5 * fc, 6000.0}) {
            double g = std::tan(pi * fc / sr), G = g / (1 + g);
            // The filter state starts at zero for each combination, so nothing rings over from the
            // one before.
            std::array<double, 4> st{};
            const int n = int(sr / 2);
            double sc = 0, ss = 0;
            for (int i = 0; i < n; i++) {
              double y = xrLadder(st, slope, 0.001 * std::sin(2 * pi * f * i / sr), G, k);
              // The second half, past the filter's settling: its sine and cosine parts.
              if (i >= n / 2) sc += y * std::cos(2 * pi * f * i / sr), ss += y * std::sin(2 * pi * f * i / sr);
            }
            // Summed against a sine of the same frequency, N samples of amplitude A give A * N /
            // 2, so twice the length of the two sums over N is the amplitude, whatever the phase.
            // The window is a quarter second, in which each tested frequency makes a whole or half
            // number of cycles (210 Hz makes 52.5), so the cross terms cancel. Dividing by the
            // input level of 0.001 leaves the gain.
            double gain = 2 * std::hypot(sc, ss) / (n - n / 2) / 0.001;
            lines += "{\"sr\":" + base::jsNum(sr) + ",\"fc\":" + base::jsNum(fc) + ",\"k\":" + base::jsNum(k) +
                     ",\"slope\":" + std::to_string(slope) + ",\"f\":" + base::jsNum(f) + ",\"gain\":" +
                     base::jsNum(gain) + "}\n";
          }
  auto path = std::filesystem::temp_directory_path() / ("qv-bass-ladder-" + std::to_string(getpid()) + ".jsonl");
  std::ofstream(path) << lines;
  std::string cmd = std::string(py) + " " + QV_ADDITIVE_REF + "/ladder_bilinear.py " + path.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "the rendered gains differ from scipy's";
  std::filesystem::remove(path);
}

// A sound saved and opened again is the sound that was saved: the processor record the reopened
// device sends and what it renders equal the first device's, for the default pluck line, a drawn
// one between the thousandths the settings keep, and randomized sounds.
TEST(BassDevice, ASavedSoundOpenedAgainSoundsTheSame) {
  struct Case {
    const char* name;
    std::function<void(xr2Dev&)> set;
  } cases[] = {
      {"the default line", [](xr2Dev&) {}},
      {"a drawn line", [](xr2Dev& d) { for (size_t i = 0; i < 24; i++) d.ui.dc[i] = 0.12345 + 0.0311 * double(i); }},
      {"randomized", [](xr2Dev& d) { base::rndSeed(71), d.randomizeAll(); }},
      {"randomized and evolved", [](xr2Dev& d) { base::rndSeed(72), d.randomizeAll(), d.evolve(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::BassRig a(0.6), b(0.6);
    c.set(*a.d);
    // The cases change the device directly, so the edit is committed before anything is compared.
    // The drawn line must come out rounded by then: 0.12345 is stored as a thousandth, and the
    // reopened device can know no more than that.
    a.d->commitEdit();
    b.in->setParams(*parse(base::toJSON(base::Value(a.in->getParams()))));
    // Both lists must hold a message, because back on an empty vector is undefined.
    ASSERT_FALSE(a.sent.empty() || b.sent.empty());
    EXPECT_EQ(pJSON(b.sent.back().p), pJSON(a.sent.back().p));
    for (auto* r : {&a, &b}) {
      // Both devices get the same call with the same argument before their notes, so that they
      // start from equal conditions.
      r->in->fresh(5);
      r->in->trigger(36, 0.8, 0.01, 0.3);
      r->in->trigger(43, 0.6, 0.05, 0.3);
      r->render(0.6);
    }
    // Two silent buffers would also be equal, so the first device must be heard before the
    // comparison means anything.
    EXPECT_GT(a.rms(0, 0, a.buf->Length()), 0.001);
    // The samples are compared exactly, with no tolerance: equal records and equal starts must
    // give the same floats.
    EXPECT_TRUE(a.buf->Ch[0] == b.buf->Ch[0] && a.buf->Ch[1] == b.buf->Ch[1]);
  }
}

}  // namespace
