// The lo-fi FM keys "xj-8": the voice builder and the processor against the numpy model, the
// processor's pitch, tape delay, bend, release rules, panic and render path without allocations,
// and the device: the saved state and its reading rules, texts and settle, the voice button,
// randomize, the preview pattern, held notes and timers outliving the device.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <set>

#include "alloc_count.h"
#include "base/json.h"
#include "base/random.h"
#include "devices/patches.h"
#include "builtin/time/model.h"
#include "keys_rig.h"

using namespace keyboards;
using qvtest::KeysRig;

namespace {

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

// A text that does not parse, or is not an object, fails the test but still returns an empty
// object, so callers can dereference the result without a check.
base::ObjP obj(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  EXPECT_TRUE(ok && v.obj()) << s;
  return ok && v.obj() ? v.objP() : base::newObj();
}

// Samples are widened to double so that they can go to the model as they are through writeF64. The
// digit is the output, the letter its left or right channel.
struct Out {
  std::vector<double> L0, R0, L1, R1;
};

// Renders whole quanta of 128 frames and so rounds n up: 1300 frames give 11 quanta, or 1408
// samples a channel. A test that renders in several steps must pass the frames already done as
// `from`, because the time handed to render decides which queued messages are due.
Out run(xjProc& p, int64_t n, int64_t from = 0) {
  Out o;
  std::vector<float> b[4];
  for (auto& x : b) x.resize(128);
  for (int64_t f = 0; f < n; f += 128) {
    // Cleared before each quantum, so a render that writes nothing reads as silence and not as the
    // quantum before. The checks for silence before the first "p" depend on it.
    for (auto& x : b) std::fill(x.begin(), x.end(), 0.f);
    p.render(b[0].data(), b[1].data(), b[2].data(), b[3].data(), 128, double(from + f) / p.sr);
    for (int i = 0; i < 128; i++) {
      o.L0.push_back(b[0][size_t(i)]), o.R0.push_back(b[1][size_t(i)]);
      o.L1.push_back(b[2][size_t(i)]), o.R1.push_back(b[3][size_t(i)]);
    }
  }
  return o;
}

// Turns the Haze and Wow knobs into the "p" message. A processor stays silent until it has had
// one, so tests that listen send this first; the message's time is left at its default.
xjMsg tape(const xjS& s) {
  xjMsg m;
  m.t = xjT::p;
  m.cut = xjHazeCut(s.Haze), m.wd = xjWowDepth(s.Wow), m.wr = xjWowRate(s.Wow), m.fd = xjFlutter(s.Wow);
  m.hiss = xjHiss(s.Haze);
  return m;
}

// The voice leaves its unique_ptr and travels as a bare pointer, so copies of a message share one
// voice. That lets a test send copies and afterwards read a.v->end to see what the processor did
// to it. A dur of 0 builds a held voice.
xjMsg onMsg(const xjPatch& p, double slow, double n, double vel, double dur, double at, double sr) {
  xjMsg m;
  m.t = xjT::on;
  m.at = at;
  m.v = xjBuild(p, slow, n, vel, dur, sr).release();
  return m;
}

// With `at` left at 0 the message is already due, and the processor acts on it inside send, before
// the next render. The release tests read the voices' end straight after sending.
xjMsg offMsg(double n, double at = 0) {
  xjMsg m;
  m.t = xjT::off;
  m.n = n;
  m.at = at;
  return m;
}

// Reseeds the shared generator, so a seed gives the same patch on each call, also when two sample
// rates ask for it separately. Draws lacking a layer are thrown away and the loop goes on from the
// generator's next numbers.
xjPatch randomized(uint64_t seed) {
  base::rndSeed(seed);
  // a patch with operators, a tine and a pad, so every layer is in the comparison
  for (;;) {
    xjPatch p = xjRandomPatch([] { return base::rnd(); });
    if (!p.Ops.empty() && p.Tine && p.Pad) return p;
  }
}

// An envelope takes five values in this fixed order. The model's rows are compared by position, so
// a change here needs the same change in the model script.
void envRow(std::vector<double>& r, const xjEnv& e) { r.insert(r.end(), {e.peak, e.ai, e.dk, e.sus, e.rk}); }

// Builds 96 voices a patch (2 rates, 6 notes, 4 slow values, 2 lengths) and writes two files in
// step: the inputs as JSON, the resulting numbers as one flat row. The operator count stands in
// the row because the number of operators varies from patch to patch.
TEST(FmVoices, EqualTheModel) {
  QV_NEED_MODELS();
  std::vector<xjPatch> patches = xjPresets();
  patches.push_back(randomized(3));
  patches.push_back(randomized(4));
  base::List cases;
  std::vector<double> rec;
  for (double sr : {44100.0, 48000.0})
    for (const xjPatch& p : patches)
      for (double n : {24.0, 48.5, 60.0, 69.0, 93.0, 108.0})
        for (double slow : {0.0, 0.07, 0.5, 1.0})
          for (double dur : {0.0, 0.37}) {
            // Velocity grows with the note, from 0.444 at 24 to 0.948 at 108, so the comparison
            // covers many velocities without another loop.
            const double vel = 0.3 + 0.006 * n;
            auto v = xjBuild(p, slow, n, vel, dur, sr);
            auto c = base::newObj();
            c->Set("patch", base::parseJSON(xjPatchText(p)).first);
            c->Set("slow", slow), c->Set("n", n), c->Set("vel", vel), c->Set("dur", dur), c->Set("sr", sr);
            cases.push_back(base::Value(c));
            // A held voice's end is the marker xjHeld, not a frame count, so it is written as -1,
            // which no real length can give.
            rec.insert(rec.end(), {v->n, v->vel, v->end == xjHeld ? -1.0 : double(v->end), double(v->ops.size())});
            for (auto& o : v->ops) {
              rec.insert(rec.end(), {o.cf, o.mf, o.mod ? 1.0 : 0.0});
              envRow(rec, o.amp);
              envRow(rec, o.idx);
            }
            if (v->hasTine) {
              rec.insert(rec.end(), {1.0, v->tine.tf, v->tine.cf});
              envRow(rec, v->tine.dev);
              envRow(rec, v->tine.amp);
            } else {
              // A voice without a tine still fills its place, so the numbers after it keep their
              // positions: one flag, two frequencies and two envelopes of five make 13.
              rec.insert(rec.end(), 13, 0.0);
            }
            if (v->hasPad) {
              rec.insert(rec.end(), {1.0, v->pad.fc0, v->pad.fc1, v->pad.rmp});
              rec.insert(rec.end(), v->pad.f.begin(), v->pad.f.end());
              envRow(rec, v->pad.amp);
            } else {
              // The pad's place is 13 wide as well: the flag, three sweep values, the four in f
              // and one envelope of five.
              rec.insert(rec.end(), 13, 0.0);
            }
          }
  const std::string path = qvtest::tmpFile("xj-cases");
  std::ofstream(path) << base::toJSON(base::Value(std::make_shared<base::List>(cases)));
  EXPECT_TRUE(qvtest::runModel("fmkeys_model.py", {"voices", path, qvtest::writeF64(rec, "xj-voices")}));
}

TEST(FmVoices, SlowShiftsHalvesAwayFromZero) {
  struct {
    double slow;
    int64_t shift;
    const char* text;
  } cases[] = {{0, 0, "slow 0 st"}, {0.07, 0, "slow 0 st"}, {0.5, -4, "slow -4 st"},
               {0.5 / 7, -1, "slow -1 st"}, {1, -7, "slow -7 st"}, {3.0 / 7, -3, "slow -3 st"}};
  for (auto& c : cases) {
    EXPECT_EQ(xjSlowShift(c.slow), c.shift) << c.slow;
    xjS s;
    s.Slow = c.slow;
    EXPECT_EQ(xjText("slow", s), c.text);
  }
  // the shift moves the pitch, the voice keeps the note as played
  auto v = xjBuild(xjPresets()[0], 0.5, 69, 1, 0, 48000);
  EXPECT_EQ(v->n, 69);
  // The first operator of this preset has a carrier ratio of 1, so its frequency is the shifted
  // note itself: 69 played at slow 0.5 sounds as 65, about 349.23 Hz.
  EXPECT_NEAR(v->ops[0].cf, 440 * std::pow(2.0, -4 / 12.0), 1e-9);
  EXPECT_EQ(v->end, xjHeld);
}

// Plays one fixed scenario through the processor and hands the same events to the model as JSON,
// then lets the model script compare the two renders.
void processorMatchesModel(const std::string& name, const xjPatch& patch, double sr) {
  QV_NEED_MODELS();
  // Differs with the rate, 46848 at 44100 and 50748 at 48000. The seed goes to the model as a
  // double, which holds numbers of this size exactly.
  const uint64_t seed = 0xabc + uint64_t(sr);
  xjProc p(sr, seed);
  // Two seconds cut down to whole quanta, so that run does not round up past what the model is
  // told: 96000 frames at 48000, but 88192 instead of 88200 at 44100.
  const int64_t frames = int64_t(2 * sr) / 128 * 128;
  xjS st;
  base::List ev;
  // Records a message for the model and sends it to the processor in one step, so both get the
  // same list in the same order. The length comes as its own argument because the voice holds only
  // its end. The record is made first, while the voice is as it was built.
  auto put = [&](const xjMsg& m, double dur) {
    auto o = base::newObj();
    o->Set("at", m.at);
    if (m.t == xjT::p) {
      o->Set("t", "p"), o->Set("cut", m.cut), o->Set("wd", m.wd), o->Set("wr", m.wr), o->Set("fd", m.fd);
      o->Set("hiss", m.hiss);
    } else if (m.t == xjT::off) {
      o->Set("t", "off"), o->Set("n", m.n);
    } else {
      o->Set("t", "on"), o->Set("patch", base::parseJSON(xjPatchText(patch)).first), o->Set("slow", st.Slow);
      // The note is the one played, without the slow shift. The model gets `slow` beside it and
      // has to work out the shift itself.
      o->Set("n", m.v->n), o->Set("vel", m.v->vel), o->Set("dur", dur);
    }
    ev.push_back(base::Value(o));
    p.send(0, m);
  };
  put(tape(st), 0);
  put(onMsg(patch, st.Slow, 60, 0.6, 0, 0.05, sr), 0);
  put(onMsg(patch, st.Slow, 64, 0.5, 0, 0.05, sr), 0);
  put(onMsg(patch, st.Slow, 67, 0.45, 0, 0.06, sr), 0);
  put(onMsg(patch, st.Slow, 72.5, 0.6, 0.5, 0.4, sr), 0.5);
  put(offMsg(64, 0.9), 0);
  put(offMsg(72.5, 0.95), 0);  // has a length: not affected
  put(offMsg(60, 1.2), 0);
  put(onMsg(patch, st.Slow, 48, 0.6, 0.3, 1.3, sr), 0.3);
  auto out = run(p, frames);
  std::vector<double> all;
  // The channels follow one another whole, not interleaved: all of L0, then R0, L1 and R1, each
  // `frames` values long.
  for (auto* v : {&out.L0, &out.R0, &out.L1, &out.R1}) all.insert(all.end(), v->begin(), v->end());
  auto sc = base::newObj();
  sc->Set("name", name), sc->Set("sr", sr), sc->Set("frames", double(frames)), sc->Set("seed", double(seed));
  sc->Set("events", std::make_shared<base::List>(ev));
  const std::string path = qvtest::tmpFile("xj-scenario");
  std::ofstream(path) << base::toJSON(base::Value(sc));
  EXPECT_TRUE(qvtest::runModel("fmkeys_model.py", {"proc", path, qvtest::writeF64(all, "xj-render")}));
}

class FmProcessorModel : public ::testing::TestWithParam<std::tuple<int, double>> {};

TEST_P(FmProcessorModel, MatchesTheModel) {
  const auto [which, sr] = GetParam();
  const char* names[4] = {"e.piano", "bell", "pad", "random"};
  // Numbers 0 to 2 are the presets in order and 3 is a drawn patch. The names only label the
  // scenario, so they must stay in step with the presets.
  const xjPatch p = which < 3 ? xjPresets()[size_t(which)] : randomized(17);
  processorMatchesModel(names[which], p, sr);
}

INSTANTIATE_TEST_SUITE_P(Patches, FmProcessorModel,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Values(44100.0, 48000.0)));

// The phase of frequency f in a Hann-weighted window of len frames from `at`.
double phaseAt(const std::vector<double>& x, double f, double sr, size_t at, size_t len) {
  std::complex<double> acc = 0;
  for (size_t i = 0; i < len; i++) {
    // The window falls to zero at its ends, which keeps other partials from leaking into the phase
    // measured at f.
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(len));
    // The reference turns with the absolute index at + i, not from the window's start. A steady
    // tone at exactly f therefore has the same phase wherever the window lies, and any drift
    // between two windows is a difference in frequency.
    acc += w * x[at + i] * std::polar(1.0, -2 * std::numbers::pi * f * double(at + i) / sr);
  }
  return std::arg(acc);
}

TEST(FmProcessor, Key69AtTheDefaultsSoundsAt349Hz) {
  for (double sr : {44100.0, 48000.0}) {
    const xjS s = xjDefault();
    xjProc p(sr);
    p.send(0, tape(s));
    p.send(0, onMsg(s.Patch, s.Slow, 69, 0.6, 0, 0, sr));
    const double f0 = 440 * std::pow(2.0, -4 / 12.0);
    EXPECT_NEAR(f0, 349.2, 0.05);
    // the phase followed in 20 ms hops over two whole wow cycles gives the mean frequency
    const double span = 2 / xjWowRate(s.Wow);
    auto out = run(p, int64_t((0.6 + span + 0.1) * sr));
    const size_t hop = size_t(0.02 * sr), len = size_t(0.04 * sr), a = size_t(0.5 * sr);
    const size_t hops = size_t(span * sr) / hop;
    double total = 0, last = phaseAt(out.L0, f0, sr, a, len);
    for (size_t k = 1; k <= hops; k++) {
      const double ph = phaseAt(out.L0, f0, sr, a + k * hop, len);
      // The step is brought into half a turn either way, which undoes the jump where arg wraps. It
      // holds as long as the pitch is less than 25 Hz away from f0, since half a turn in 20 ms is
      // 25 Hz.
      total += std::remainder(ph - last, 2 * std::numbers::pi);
      last = ph;
    }
    // The summed phase over the measured time is the mean offset in Hz. One whole turn gained in
    // two seconds would be 0.5 Hz, about 2.5 cents at this pitch and just inside the limit of 3.
    const double f = f0 + total / (2 * std::numbers::pi * double(hops * hop) / sr);
    EXPECT_LT(std::fabs(1200 * std::log2(f / f0)), 3) << sr << " " << f;
  }
}

TEST(FmProcessor, TapeIsThirtyMillisecondsWithoutWowAndHissOnlyOnItsOutput) {
  for (double sr : {44100.0, 48000.0}) {
    xjProc p(sr);
    xjMsg m;
    // With both depths at 0 nothing moves the delay, so it stays constant and its length can be
    // read off the first sample that is not zero.
    m.t = xjT::p, m.cut = 9000, m.wd = 0, m.fd = 0, m.wr = 0.5, m.hiss = 0;
    p.send(0, m);
    p.send(0, onMsg(xjPresets()[0], 0, 69, 1, 0, 0, sr));
    auto out = run(p, 4096);
    size_t first = 0;
    while (first < out.L0.size() && out.L0[first] == 0) first++;
    // the voice's first sample reads its sines at phase 0 (silence); the next comes 30 ms late
    EXPECT_EQ(first, size_t(std::llround(0.03 * sr)) + 1) << sr;
    for (double x : out.L1) ASSERT_EQ(x, 0);
    // hiss on: output 1 carries it, output 0 does not change
    xjProc q(sr);
    m.hiss = 0.012;
    q.send(0, m);
    // A new voice, built from the same values: the first one now belongs to p and has aged there,
    // so it cannot be played again from its start.
    q.send(0, onMsg(xjPresets()[0], 0, 69, 1, 0, 0, sr));
    auto o2 = run(q, 4096);
    EXPECT_EQ(o2.L0, out.L0);
    double h = 0;
    for (double x : o2.L1) h = std::max(h, std::fabs(x));
    EXPECT_GT(h, 0.001);
    EXPECT_LE(h, 0.012 * 2);
  }
}

TEST(FmProcessor, BendReleaseRulesPanicAndLimits) {
  const double sr = 48000;
  const xjS s = xjDefault();
  {  // a bend of 240 semitones is ignored; 12 doubles every oscillator, glided
    xjProc p(sr);
    xjMsg b;
    b.t = xjT::b, b.n = 240;
    p.send(0, b);
    EXPECT_EQ(p.bt, 1);
    b.n = 12;
    p.send(0, b);
    // The target bt jumps as soon as the message is sent; the ratio br, which is what sounds,
    // moves only while rendering. One quantum later it is still between 1.2 and 1.5.
    EXPECT_EQ(p.bt, 2);
    p.send(0, tape(s));
    run(p, 128);
    EXPECT_GT(p.br, 1.2);
    EXPECT_LT(p.br, 1.5);
    run(p, 128 * 60, 128);
    // Compared exactly: after 60 more quanta, 160 ms, the glide has to land on its target and not
    // merely come close.
    EXPECT_EQ(p.br, 2);
  }
  {  // a panic due in the same quantum as a note: the note is released before it sounds (and leaves
     // at the quantum's end), later ones are dropped
    xjProc p(sr);
    p.send(0, tape(s));
    p.send(0, onMsg(s.Patch, s.Slow, 60, 1, 0, 0.001, sr));
    xjMsg pz;
    pz.t = xjT::panic, pz.at = 0.002;
    p.send(0, pz);
    p.send(0, onMsg(s.Patch, s.Slow, 62, 1, 0, 0.5, sr));
    // One quantum covers the first 2.67 ms, so the note at 1 ms and the panic at 2 ms are both due
    // in it, while the note at 0.5 s is still waiting in the queue.
    run(p, 128);
    EXPECT_TRUE(p.q.empty());
    EXPECT_TRUE(p.vs.empty());
    p.reap();
  }
  {  // before the first "p": silent, and the voices do not age
    xjProc p(sr);
    p.send(0, onMsg(s.Patch, s.Slow, 60, 1, 0, 0, sr));
    auto o = run(p, 1280);
    for (double x : o.L0) ASSERT_EQ(x, 0);
    for (double x : o.L1) ASSERT_EQ(x, 0);
    // Age counts rendered frames, and ten quanta have gone by without it moving. A note sent
    // before the tape settings therefore still starts from its first sample.
    EXPECT_EQ(p.vs[0]->age, 0);
  }
  {  // "off" ends held voices of that note only; a voice with a length ignores it
    xjProc p(sr);
    p.send(0, tape(s));
    auto a = onMsg(s.Patch, s.Slow, 60, 1, 0, 0, sr), b = onMsg(s.Patch, s.Slow, 60, 1, 0, 0, sr);
    auto c = onMsg(s.Patch, s.Slow, 60, 1, 1.0, 0, sr), d = onMsg(s.Patch, s.Slow, 62, 1, 0, 0, sr);
    for (auto& m : {a, b, c, d}) p.send(0, m);
    run(p, 1280);
    p.send(0, offMsg(60));
    // An end is counted in frames of the voice's own age. The two held voices have run 1280 frames
    // and are ended right there; the one with a length keeps the 48000 frames of its one second.
    EXPECT_EQ(a.v->end, 1280);
    EXPECT_EQ(b.v->end, 1280);
    EXPECT_EQ(c.v->end, 48000);
    EXPECT_EQ(d.v->end, xjHeld);
    // a note started and stopped in one quantum: only its release
    auto e = onMsg(s.Patch, s.Slow, 70, 1, 0, 0.03, sr);
    p.send(0, e);
    p.send(0, offMsg(70, 0.0301));  // both queued, both taken at the start of the quantum holding them
    // The two quanta start at frames 1280 and 1408. The note is due at 1440 and its "off" at about
    // 1445, so both fall into the second.
    run(p, 256, 1280);
    // released before its first sample, its levels never rose: it leaves at the quantum's end
    ASSERT_TRUE(p.q.empty());
    EXPECT_EQ(p.vs.back()->n, 62);
    // the 41st voice removes the oldest at once
    for (int i = 0; i < 40; i++) p.send(0, onMsg(s.Patch, s.Slow, 30 + i, 1, 0, 0, sr));
    EXPECT_EQ(p.vs.size(), 40u);
    // Voices stand in the order they started. The forty new ones have pushed out what was left of
    // the earlier notes, so the first of them, 30, is now the oldest.
    EXPECT_EQ(p.vs.front()->n, 30);
    // panic drops queued notes and releases every voice within 20 ms
    p.send(0, onMsg(s.Patch, s.Slow, 90, 1, 0, 5, sr));
    ASSERT_EQ(p.q.size(), 1u);
    xjMsg pz;
    pz.t = xjT::panic;
    p.send(0, pz);
    EXPECT_TRUE(p.q.empty());
    // The factor an envelope keeps per frame for a 20 ms release, about 0.99896 at 48000. A
    // smaller factor falls faster, so the checks allow a patch whose own release is already
    // shorter.
    const double rk = std::exp(-1 / (0.02 * sr));
    for (auto* v : p.vs) {
      EXPECT_LE(v->end, v->age);
      for (auto& o : v->ops) EXPECT_LE(o.amp.rk, rk);
      if (v->hasTine) EXPECT_LE(v->tine.amp.rk, rk);
    }
    // 120 quanta are 0.32 s, sixteen times the 20 ms release, which takes a level down to about a
    // ten-millionth. By then the voices must have left by themselves.
    run(p, 128 * 120, 1536);
    EXPECT_TRUE(p.vs.empty());
    p.reap();
  }
  {  // the pad's sweep reaches its end after rmp frames and stays under 0.45 sr
    xjPatch pad = xjPresets()[2];
    pad.Pad->Bright = 64;
    auto v = xjBuild(pad, 0, 108, 1, 0, sr);
    EXPECT_EQ(v->pad.rmp, (0.3 + 0.9) * sr);
    // The built voice keeps a target above the limit of 21600 Hz, so holding the sweep under it is
    // the processor's work while it renders.
    EXPECT_GT(v->pad.fc1, 0.45 * sr);
    xjProc p(sr);
    p.send(0, tape(s));
    xjMsg m;
    m.t = xjT::on, m.v = v.release();
    p.send(0, m);
    // The sweep takes 57600 frames and this renders 62400, so the frames after its end are covered
    // too.
    auto o = run(p, int64_t(1.3 * sr));
    for (double x : o.L0) ASSERT_TRUE(std::isfinite(x));
  }
}

TEST(FmProcessor, RendersFortyVoicesWithoutAllocatingOrFreeing) {
  const double sr = 48000;
  xjS s = xjDefault();
  xjProc p(sr);
  p.send(0, tape(s));
  const auto pre = xjPresets();
  // The fifty notes are due 2 ms apart, which takes the voices past the limit of 40 inside the
  // counted stretch. Every second one has a length of 50 ms and ends there too.
  for (int i = 0; i < 50; i++)
    p.send(0, onMsg(pre[size_t(i % 3)], s.Slow, 40 + i, 1, i % 2 ? 0.05 : 0, 0.002 * i, sr));
  xjMsg b;
  b.t = xjT::b, b.n = 2;
  p.send(0, b);
  std::vector<float> x[4];
  for (auto& v : x) v.resize(128);
  const long n0 = qvtest::allocNew, d0 = qvtest::allocDelete;
  // Counting starts only after the voices are built, the notes queued and the buffers sized, since
  // those steps may allocate. The "off" and the panic sent inside the loop are counted, so send
  // has to do without the heap for them as well.
  qvtest::allocCountStart();
  for (int q = 0; q < 300; q++) {
    if (q == 100) p.send(0, offMsg(40));
    if (q == 150) {
      xjMsg pz;
      pz.t = xjT::panic;
      p.send(0, pz);
    }
    p.render(x[0].data(), x[1].data(), x[2].data(), x[3].data(), 128, q * 128 / sr);
  }
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  EXPECT_EQ(qvtest::allocNew - n0, 0);
  EXPECT_EQ(qvtest::allocDelete - d0, 0);
  EXPECT_LT(p.vs.size(), 40u);
  // Called after the counting has stopped, so whatever it frees does not count against the render
  // path.
  p.reap();
}

// ---- the device ----

TEST(FmState, SavedInTheRecordsFormAndReadBack) {
  QV_NEED_MODELS();
  base::rndSeed(21);
  std::ofstream lines;
  const std::string path = qvtest::tmpFile("xj-states");
  lines.open(path);
  KeysRig r(xj8Create, 0.01);
  auto d = xjOf(*r.in);
  r.play = true;
  KeysRig q(xj8Create, 0.01);
  // Loads a saved text into the second device and saves it again. Comparing text also catches a
  // changed key order or number form, which comparing values would miss.
  auto sameBack = [&](const std::string& saved) {
    q.in->setParams(*obj(saved));
    return text(q.in->getParams()) == saved;
  };
  lines << xjStateText(d->st) << "\n";
  EXPECT_TRUE(sameBack(text(r.in->getParams())));
  for (int i = 0; i < 1000; i++) {
    d->randomizeState();
    // Longer than the 180 ms glide, so the next morphStep puts the four knobs on their targets and
    // the saved state is not one from the middle of a glide.
    r.wait(200);
    d->morphStep();
    if (i < 50) lines << xjStateText(d->st) << "\n";
    ASSERT_TRUE(sameBack(text(r.in->getParams()))) << i;
  }
  lines.close();
  EXPECT_TRUE(qvtest::runModel("fmkeys_model.py", {"state", path}));
  // getParams: the state, then the four numbers; defaults: the state alone
  KeysRig f(xj8Create, 0.01);
  auto g = f.in->getParams();
  ASSERT_EQ(g->kv.size(), 5u);
  EXPECT_EQ(g->kv[0].K, "state");
  EXPECT_EQ(g->kv[1].K, "slow");
  EXPECT_EQ(g->kv[4].K, "wash");
  auto def = f.in->defaults();
  ASSERT_EQ(def->kv.size(), 1u);
  EXPECT_EQ(*def->kv[0].V.str(), xjStateText(xjDefault()));
  // rfind from position 0 asks whether the text begins this way. It pins the order of the keys and
  // the short form of numbers, 1 and not 1.0.
  EXPECT_EQ(xjStateText(xjDefault()).rfind(R"({"Patch":{"Name":"e.piano","Ops":[{"Cr":1,"Mr":1,"Index":2.2,)", 0), 0u);
  EXPECT_NE(xjStateText(xjDefault()).find(R"("Tine":{"Ratio":14,"Level":0.12},"Pad":null,"Sub":0.55})"),
            std::string::npos);
}

// Each text is read into a new xjReading record, and what the text leaves out keeps that record's
// value. Keys match whatever their case, as "VOICE" and "cr" show.
TEST(FmState, ReadingRules) {
  struct {
    const char* json;
    std::function<void(const xjS&)> check;
  } cases[] = {
      {R"({"name":"x","VOICE":2,"wow":0.1,"unknown":5})",
       [](const xjS& s) {
         EXPECT_EQ(s.Name, "x");
         EXPECT_EQ(s.Voice, 2);
         EXPECT_EQ(s.Wow, 0.1);
         EXPECT_EQ(s.Haze, 0.5);  // absent: the reading record's
       }},
      {R"({})",
       [](const xjS& s) {
         EXPECT_EQ(s.Name, "");  // unlike the defaults
         EXPECT_EQ(s.Seed, 7);
         EXPECT_EQ(xjPatchText(s.Patch), xjPatchText(xjPresets()[0]));
       }},
      {R"({"Patch":{"Ops":[{"Index":5}]}})",
       [](const xjS& s) {
         ASSERT_EQ(s.Patch.Ops.size(), 1u);  // the array's own length
         EXPECT_EQ(s.Patch.Ops[0].Index, 5);
         EXPECT_EQ(s.Patch.Ops[0].IdxS, 0.18);  // the rest from the operator at its place
         EXPECT_TRUE(s.Patch.Tine);
       }},
      {R"({"Patch":{"Ops":[{},{},{"cr":2}]}})",
       [](const xjS& s) {
         ASSERT_EQ(s.Patch.Ops.size(), 3u);
         EXPECT_EQ(s.Patch.Ops[1].Det, 3);
         EXPECT_EQ(s.Patch.Ops[2].Cr, 2);
         EXPECT_EQ(s.Patch.Ops[2].Level, 0);  // no operator there before
       }},
      {R"({"Patch":{"Tine":null,"Pad":{"Level":0.2}}})",
       [](const xjS& s) {
         EXPECT_FALSE(s.Patch.Tine);
         ASSERT_TRUE(s.Patch.Pad);
         EXPECT_EQ(s.Patch.Pad->Level, 0.2);
         EXPECT_EQ(s.Patch.Pad->Bright, 0);
       }},
      {R"({"Prog":7})", [](const xjS& s) { EXPECT_EQ(s.Prog, 0); }},
      {R"({"Prog":-1})", [](const xjS& s) { EXPECT_EQ(s.Prog, 0); }},
      {R"({"Prog":4})", [](const xjS& s) { EXPECT_EQ(s.Prog, 4); }},
      // numbers far out are held to their ranges before any conversion
      {R"({"Key":1e300,"Seed":1e300,"Voice":-1e300,"Wow":1e300,"Patch":{"Ops":[{"Cr":1e300,"Index":-5,"R":1e9,"Det":-1e300}],"Pad":{"Det":500,"Bright":1e300}}})",
       [](const xjS& s) {
         EXPECT_EQ(s.Key, 24);
         EXPECT_EQ(s.Seed, xjSeedMax);
         // Voice is only kept within a wide range, not within the presets. Code that uses it has
         // to cope with other numbers, as the voice button and xjVoiceText do.
         EXPECT_EQ(s.Voice, -1000000000);
         EXPECT_EQ(s.Wow, 1);
         EXPECT_EQ(s.Patch.Ops[0].Cr, 32);
         EXPECT_EQ(s.Patch.Ops[0].Index, 0);
         EXPECT_EQ(s.Patch.Ops[0].R, 20);
         EXPECT_EQ(s.Patch.Ops[0].Det, -1200);
         EXPECT_EQ(s.Patch.Pad->Det, 100);
         EXPECT_EQ(s.Patch.Pad->Bright, 64);
       }},
  };
  for (auto& c : cases) {
    xjS s = xjReading();
    ASSERT_TRUE(xjStateRead(c.json, s)) << c.json;
    c.check(s);
  }
  // a million operators: the first eight are kept
  std::string many = R"({"Patch":{"Ops":[)";
  for (int i = 0; i < 1000000; i++) many += i ? ",{}" : "{}";
  many += "]}}";
  xjS s = xjReading();
  ASSERT_TRUE(xjStateRead(many, s));
  EXPECT_EQ(s.Patch.Ops.size(), xjOpMax);
  // refused: not JSON, not an object, wrong types; the record stays
  for (const char* bad : {"nope", "[1]", R"({"Slow":"x"})", R"({"Patch":{"Ops":{}}})", R"({"Patch":{"Tine":3}})",
                          R"({"Key":1.5})", R"({"Name":5})", R"({"Patch":{"Ops":[1]}})"}) {
    xjS t = xjReading();
    t.Name = "kept";
    EXPECT_FALSE(xjStateRead(bad, t)) << bad;
    EXPECT_EQ(t.Name, "kept");
  }
}

TEST(FmState, SetParamsSettlesOnceAndKeepsHeldKeys) {
  KeysRig r(xj8Create, 0.5);
  auto d = xjOf(*r.in);
  EXPECT_EQ(d->pSent, 1);  // the create function's first settle
  // A mark: any tape message would overwrite this cut, so finding it still 0 proves that settle
  // sent nothing.
  d->proc->cut = 0;
  r.in->settle();
  EXPECT_EQ(d->pSent, 1);
  EXPECT_EQ(d->proc->cut, 0);  // nothing changed: nothing sent
  // Two changes before one settle must cost one message, and the second settle finds nothing left
  // to send.
  d->st.Wow = 0.2, d->dirty = true;
  d->st.Haze = 0, d->dirty = true;
  r.in->settle();
  r.in->settle();
  EXPECT_EQ(d->pSent, 2);
  EXPECT_EQ(d->proc->cut, 9000);
  // Each row starts from a new device with slow 0.5 and wash 0.55. Single numbers win over the
  // state and are held to their range, a name under "hold" keeps the device's value, and a state
  // that cannot be read is skipped while the other keys still count.
  struct {
    const char* in;
    const char* name;
    double slow, wash;
    int64_t prog;
  } cases[] = {
      {R"({"wash":1})", "e.piano", 0.5, 1, 0},
      {R"({"slow":-3})", "e.piano", 0, 0.55, 0},
      {R"({"state":"{\"Name\":\"n\",\"Prog\":99}"})", "n", 0.5, 0.55, 0},
      {R"({"state":"{\"Name\":\"n\",\"Slow\":0.9}","hold":["slow"]})", "n", 0.5, 0.55, 0},
      {R"({"state":"not json","wash":0.2})", "e.piano", 0.5, 0.2, 0},
      {R"({"state":{"Name":"n"},"slow":0.3})", "e.piano", 0.3, 0.55, 0},
  };
  for (auto& c : cases) {
    KeysRig q(xj8Create, 0.5);
    auto e = xjOf(*q.in);
    q.in->setParams(*obj(c.in));
    EXPECT_EQ(e->st.Name, c.name) << c.in;
    EXPECT_EQ(e->st.Slow, c.slow) << c.in;
    EXPECT_EQ(e->st.Wash, c.wash) << c.in;
    EXPECT_EQ(e->st.Prog, c.prog) << c.in;
  }
  // loading only "wash" keeps the patch and glides the wash return toward 1.1
  KeysRig w(xj8Create, 1);
  w.in->setParams(*obj(R"({"wash":1})"));
  w.render(0.9);
  EXPECT_NEAR(xjOf(*w.in)->washG->Gain.Value(), 1.1, 1e-3);
}

// The haze text shows the tape's cutoff, which runs by ratio and not by difference: halfway
// between 9000 and 1100 is about 3146 Hz, hence 3.1k. An unknown key falls back to wash, both for
// the field and for the text.
TEST(FmState, ValueTexts) {
  struct {
    const char* key;
    double v;
    const char* want;
  } cases[] = {{"haze", 0, "haze 9.0k"}, {"haze", 1, "haze 1.1k"}, {"haze", 0.5, "haze 3.1k"},
               {"wow", 0.45, "wow 45%"}, {"wash", 0.55, "wash 55%"}, {"other", 0.3, "wash 30%"}};
  for (auto& c : cases) {
    xjS s;
    *xjFieldOf(s, c.key) = c.v;
    EXPECT_EQ(xjText(c.key, s), c.want) << c.key;
  }
  xjS s;
  s.Voice = 5;
  EXPECT_EQ(xjVoiceText(s), "voice random");
  s.Voice = 1;
  EXPECT_EQ(xjVoiceText(s), "voice bell");
}

TEST(FmRandomize, EveryRuleHoldsOverAThousandDraws) {
  base::rndSeed(99);
  const auto pre = xjPresets();
  const auto& heads = xjNameHeads();
  const auto& tails = xjNameTails();
  int noPad = 0, gained = 0;
  KeysRig r(xj8Create, 0.01);
  auto d = xjOf(*r.in);
  r.play = true;
  for (int i = 0; i < 1000; i++) {
    d->randomizeState();
    const xjS& s = d->st;
    const xjPatch& p = s.Patch;
    EXPECT_EQ(s.Voice, -1);
    EXPECT_GE(s.Prog, 0);
    EXPECT_LT(s.Prog, 5);
    EXPECT_GE(s.Key, -2);
    EXPECT_LE(s.Key, 3);
    EXPECT_GE(s.Seed, 0);
    const auto sp = s.Name.find(' ');
    ASSERT_NE(sp, std::string::npos);
    EXPECT_NE(std::find(heads.begin(), heads.end(), s.Name.substr(0, sp)), heads.end());
    EXPECT_NE(std::find(tails.begin(), tails.end(), s.Name.substr(sp + 1)), tails.end());
    const double lo[4] = {0.35, 0.3, 0.35, 0.45}, hi[4] = {0.7, 0.6, 0.6, 0.7};
    for (size_t k = 0; k < 4; k++) {
      // The targets are checked, not the knobs in the state: those still stand where the glide
      // begins. The order is slow, wow, haze, wash.
      EXPECT_GE(d->morph.to[k], lo[k]);
      EXPECT_LT(d->morph.to[k], hi[k]);
    }
    EXPECT_GE(p.Sub, 0.45);
    EXPECT_LT(p.Sub, 0.6);
    // which voice it came from
    const size_t base = p.Ops.empty() ? 2 : p.Ops[0].Mr == 1 ? 0 : 1;
    const xjPatch& b = pre[base];
    ASSERT_EQ(p.Ops.size(), b.Ops.size());
    for (size_t k = 0; k < p.Ops.size(); k++) {
      const xjOp &o = p.Ops[k], &q = b.Ops[k];
      EXPECT_GE(o.Index, q.Index * 0.75 - 1e-12);
      EXPECT_LE(o.Index, q.Index * 1.25 + 1e-12);
      EXPECT_LE(o.IdxS, 0.35);
      EXPECT_LE(o.S, 0.6);
      EXPECT_GE(o.Level, q.Level * 0.9 - 1e-12);
      EXPECT_LE(o.Level, q.Level * 1.1 + 1e-12);
      EXPECT_GE(o.R, q.R * 0.7 - 1e-12);
      EXPECT_LE(o.R, q.R * 1.3 + 1e-12);
      // The first operator keeps the preset's tuning and so holds the patch to the played pitch;
      // only the others may drift, up to 6 either way.
      if (k == 0)
        EXPECT_EQ(o.Det, q.Det);
      else
        EXPECT_LE(std::fabs(o.Det), 6);
      if (base == 1 && k == 0) EXPECT_TRUE(o.Mr == 3.5 || o.Mr == 2.76 || o.Mr == 4) << o.Mr;
    }
    if (p.Tine) {
      EXPECT_TRUE(p.Tine->Ratio == 14 || p.Tine->Ratio == 11 || p.Tine->Ratio == 17);
      EXPECT_GE(p.Tine->Level, 0.12 * 0.7 - 1e-12);
    }
    if (base != 2) {
      // Counts the draws whose preset has no pad of its own. Only these can gain one, so they are
      // what the one in four is measured against.
      noPad++;
      if (p.Pad) {
        gained++;
        EXPECT_GE(p.Pad->Level, 0.03);
        EXPECT_LT(p.Pad->Level, 0.06);
        EXPECT_GE(p.Pad->Det, 6);
        EXPECT_LT(p.Pad->Det, 12);
        EXPECT_GE(p.Pad->A, 0.6);
        EXPECT_LT(p.Pad->A, 1.2);
        EXPECT_GE(p.Pad->Bright, 3);
        EXPECT_LT(p.Pad->Bright, 5);
      }
    } else {
      ASSERT_TRUE(p.Pad);
      EXPECT_GE(p.Pad->Bright, 6 * 0.75 - 1e-12);
      EXPECT_LE(p.Pad->Bright, 6 * 1.25 + 1e-12);
    }
  }
  // a new pad one time in four (the binomial spread of about 800 draws is about 0.015)
  EXPECT_NEAR(double(gained) / noPad, 0.25, 0.06);
}

TEST(FmRandomize, ASecondClickGlidesOnFromWhereTheFirstHadGot) {
  KeysRig r(xj8Create, 0.01);
  auto d = xjOf(*r.in);
  r.play = true;  // no preview pattern
  d->randomizeState();
  const auto first = d->morph;
  // Half of the 180 ms, and the glide is linear: a knob going from 0.5 to 0.7 stands at 0.6. The
  // state moves only when morphStep runs, so it has to be called after the wait.
  r.wait(90);
  d->morphStep();
  const std::array<double, 4> reached = {d->st.Slow, d->st.Wow, d->st.Haze, d->st.Wash};
  for (size_t k = 0; k < 4; k++) EXPECT_NEAR(reached[k], first.from[k] + 0.5 * (first.to[k] - first.from[k]), 1e-12) << k;
  d->randomizeState();
  ASSERT_TRUE(d->morph.on);
  for (size_t k = 0; k < 4; k++) EXPECT_EQ(d->morph.from[k], reached[k]) << k;
  EXPECT_EQ(d->morph.t0, ui::now()) << "the second glide runs its own 180 ms";
  r.wait(180);
  d->morphStep();
  EXPECT_FALSE(d->morph.on);
  EXPECT_EQ(d->st.Wash, d->morph.to[3]);
}

TEST(FmRandomize, VoiceButtonCyclesAndAuditions) {
  KeysRig r(xj8Create, 0.5);
  auto d = xjOf(*r.in);
  struct {
    int64_t from, to;
  } cases[] = {{0, 1}, {1, 2}, {2, 0}, {-1, 0}, {7, 2}};
  for (auto& c : cases) {
    d->st.Voice = c.from;
    // Emptying the operators shows that the button puts in the whole preset and not just its name
    // and number.
    d->st.Patch.Ops.clear();
    d->nextVoice();
    EXPECT_EQ(d->st.Voice, c.to);
    EXPECT_EQ(d->st.Name, xjPresets()[size_t(c.to)].Name);
    EXPECT_EQ(xjPatchText(d->st.Patch), xjPatchText(xjPresets()[size_t(c.to)]));
  }
  // stopped: the voice plays note 60 for 1.2 s; playing: nothing
  EXPECT_FALSE(d->proc->vs.empty());
  EXPECT_EQ(d->proc->vs.back()->n, 60);
  EXPECT_EQ(d->proc->vs.back()->end, int64_t(1.2 * r.sr));
  const size_t n = d->proc->vs.size();
  r.play = true;
  d->nextVoice();
  d->randomizeState();
  // Voices and queue are counted together, because notes of a preview could be waiting for their
  // time instead of sounding already.
  EXPECT_EQ(d->proc->vs.size() + d->proc->q.size(), n);
}

TEST(FmPattern, NotesOfTheFirstBar) {
  xjS s = xjDefault();
  s.Voice = -1;  // snapped melody
  s.Patch.Sub = 0.5;
  auto notes = xjPattern(s, 1, 0);  // tempo 0 plays at 72: a beat is 5/6 s
  const double beat = 60.0 / 72;
  // The order is the chord, the bass, the stabs an octave above the chord, then the melody. Chord
  // notes start 25 ms apart and stab notes 20 ms apart, like a strum.
  struct {
    double n, vel, t, dur;
  } want[] = {
      {53, 0.5, 0, 3.8 * beat},         {57, 0.5, 0.025, 3.8 * beat},     {60, 0.5, 0.05, 3.8 * beat},
      {64, 0.5, 0.075, 3.8 * beat},     {67, 0.5, 0.1, 3.8 * beat},       {41, 0.5, 0, 3.6 * beat},
      {65, 0.25, 2.5 * beat, 1.2 * beat}, {69, 0.25, 2.5 * beat + 0.02, 1.2 * beat},
      {72, 0.25, 2.5 * beat + 0.04, 1.2 * beat}, {76, 0.25, 2.5 * beat + 0.06, 1.2 * beat},
      {79, 0.25, 2.5 * beat + 0.08, 1.2 * beat},
      {76, 0.42, 0, 1.4 * beat},  // 76 stays 76 (64 + 12)
      {72, 0.42, 1.5 * beat, 1.4 * beat},  // 74 snaps to 72 (the earlier of two at distance 2)
      {72, 0.42, 2 * beat, 1.4 * beat},    {72, 0.42, 3 * beat, 1.4 * beat},
  };
  ASSERT_EQ(notes.size(), std::size(want));
  for (size_t i = 0; i < notes.size(); i++) {
    EXPECT_EQ(notes[i].n, want[i].n) << i;
    EXPECT_EQ(notes[i].vel, want[i].vel) << i;
    EXPECT_NEAR(notes[i].t, want[i].t, 1e-12) << i;
    EXPECT_NEAR(notes[i].dur, want[i].dur, 1e-12) << i;
  }
  // as written at voice 0 and row 0; transposed by Key; no stabs for a pad without operators
  s.Voice = 0;
  EXPECT_EQ(xjPattern(s, 1, 120).back().n, 71);
  s.Key = 3;
  EXPECT_EQ(xjPattern(s, 1, 120)[5].n, 44);
  s.Patch = xjPresets()[2];
  // Without stabs a bar has ten notes, so index 10 in the two-bar pattern below is the first chord
  // note of the second bar.
  EXPECT_EQ(xjPattern(s, 1, 120).size(), 5u + 1 + 4);
  EXPECT_NEAR(xjPattern(s, 2, 120)[10].t, 2.0, 1e-12);  // at 120 a bar lasts 2 s
}

TEST(FmDevice, HeldNotesPanicAndTimersAfterRemoval) {
  KeysRig r(xj8Create, 1);
  auto d = xjOf(*r.in);
  r.in->noteOn(60, 1);
  r.in->noteOn(60, 1);
  // The second noteOn of a key already held is ignored, so one noteOff is enough to end it. Its
  // end is 0 because nothing has been rendered and the voice's age is still 0.
  ASSERT_EQ(d->proc->vs.size(), 1u);
  EXPECT_EQ(d->proc->vs[0]->vel, 0.6);
  r.in->noteOff(60);
  EXPECT_EQ(d->proc->vs[0]->end, 0);
  // a note only trigger started is not released by noteOff
  r.in->trigger(64, 1, -5, 0);
  r.in->noteOff(64);
  EXPECT_EQ(d->proc->vs.back()->end, xjHeld);
  // panic forgets held notes, so a key whose note-off got lost plays again
  r.in->noteOn(67, 1);
  r.in->panic();
  r.in->noteOn(67, 1);
  EXPECT_EQ(d->proc->vs.back()->n, 67);
  EXPECT_EQ(d->proc->vs.back()->end, xjHeld);
  // bad notes and bends
  const size_t n = d->proc->vs.size();
  for (double x : {double(NAN), double(INFINITY), -double(INFINITY), 1e9}) r.in->noteOn(x, 1);
  r.in->trigger(60, NAN, 0, 1);
  r.in->trigger(60, 1, 0, NAN);
  EXPECT_EQ(d->proc->vs.size(), n + 1);  // only the last: a NaN length holds
  r.in->bend(1e6);
  r.in->bend(NAN);
  EXPECT_EQ(d->proc->bt, 1);
  // a thousand notes a second: the pops stay bounded, every sample finite
  for (int i = 0; i < 1000; i++) r.in->trigger(40 + i % 60, 1, 0.001 * i, 0.05);
  r.render(0.6);
  r.wait(1000);
  d->showNote(60, 1);
  EXPECT_LE(d->pops.size(), xjPopMax);
  for (int64_t i = 0; i < r.pos; i++) ASSERT_TRUE(std::isfinite(r.buf->Ch[0][size_t(i)]));
  // notes pending in timers when the device goes
  r.in->trigger(60, 1, 0.95, 0.1);
  // One more reference keeps the device alive past r.in.reset(), so it is disposed first and
  // destroyed later. Only when r.in, in and d are all let go can the wait show that timers still
  // pending do not reach into a device that is gone.
  auto in = r.in;
  r.in->dispose();
  r.in.reset();
  in.reset();
  d.reset();
  r.wait(2000);
}

TEST(FmState, EveryFactoryPatchLoadsAndSavesBackItsState) {
  const std::string* file = devices::embeddedPatches("xj-8");
  ASSERT_TRUE(file);
  auto patches = devices::parseFactory(*file);
  EXPECT_EQ(patches.size(), 41u);
  KeysRig r(xj8Create, 0.01);
  for (auto& p : patches) {
    r.in->setParams(*p.params);
    auto [want, ok] = p.params->Str("state");
    ASSERT_TRUE(ok) << p.name;
    // Compared as text, so the stored states must already be in the form xjStateText writes.
    // Adding a field to the state or changing its order makes this fail until the factory patches
    // are saved anew.
    EXPECT_EQ(*r.in->getParams()->kv[0].V.str(), want) << p.name;
  }
}

}  // namespace
