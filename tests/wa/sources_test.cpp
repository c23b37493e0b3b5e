// Oscillators, wave tables and buffer sources: timing to the frame, band limits, playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <limits>
#include <vector>

#include "nodes_probe.h"

namespace wa {
namespace {

using namespace wa::test;
constexpr double SR = 48000;

ContextP Ctx(int frames, double sr = SR) { return NewOffline(1, frames, sr); }

// ---- wave tables ----

TEST(WaveTables, SizesAndTableChoice) {
  EXPECT_EQ(waveSize(22050), 2048);
  EXPECT_EQ(waveSize(48000), 4096);
  EXPECT_EQ(waveSize(88200), 4096);
  EXPECT_EQ(waveSize(96000), 8192);
  auto w = makeBasic("square", SR);
  EXPECT_EQ(w->size, 4096);
  EXPECT_EQ(w->ranges, 36);
  EXPECT_DOUBLE_EQ(w->lowest, 11.71875);
  EXPECT_EQ(makeBasic("sine", 22050)->ranges, 33);
  EXPECT_EQ(makeBasic("sine", 192000)->ranges, 39);
  // 440 Hz lies between tables 16 and 17; 12 kHz on table 31; above half the rate, silence.
  auto p = w->tables(440);
  EXPECT_EQ(p.more, w->tabs[16]);
  EXPECT_EQ(p.fewer, w->tabs[17]);
  EXPECT_NEAR(p.frac, 0.69, 0.01);
  EXPECT_EQ(w->tables(12000).more, w->tabs[31]);
  auto top = w->tables(24000);
  for (int i = 0; i < w->size; i++) ASSERT_EQ(top.more[i], 0);
  EXPECT_EQ(w->tables(-440).more, p.more);
}

TEST(WaveTables, SharedTablesAndNormalisation) {
  auto w = makeBasic("sawtooth", SR);
  std::vector<const float*> distinct(w->tabs);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(distinct.size(), w->store.size());  // equal harmonic counts share one table
  float peak = 0;
  for (int i = 0; i < w->size; i++) peak = std::max(peak, std::fabs(w->tabs[0][i]));
  EXPECT_NEAR(peak, 1, 1e-6);
  // A custom wave of one sine at 0.5 comes out with a peak of 1.
  auto c = Ctx(128);
  std::vector<float> re = {0, 0}, im = {0, 0.5f};
  auto cw = c->CreatePeriodicWave(re, im);
  peak = 0;
  for (int i = 0; i < cw->size; i++) peak = std::max(peak, std::fabs(cw->tabs[0][i]));
  EXPECT_NEAR(peak, 1, 1e-6);
  EXPECT_NEAR(cw->tabs[0][cw->size / 4], 1, 1e-6);
  // Coefficients that are not numbers count as 0.
  std::vector<float> bad = {0, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  auto bw = c->CreatePeriodicWave(std::vector<float>(3, 0.0f), bad);
  for (int i = 0; i < bw->size; i++) ASSERT_TRUE(std::isfinite(bw->tabs[0][i]));
  EXPECT_NEAR(bw->tabs[0][bw->size / 8], 1, 1e-5);  // the second harmonic alone, peak 1
  // No usable coefficient: silent tables, not a crash.
  std::vector<float> one = {1};
  auto empty = c->CreatePeriodicWave(one, one);
  for (int i = 0; i < empty->size; i++) ASSERT_EQ(empty->tabs[0][i], 0);
}

// The per-frame choice without a logarithm places every frequency where tables() does: the same
// crossfade position (band plus crossfade) within 1e-6, at every rate's table size, through every
// band edge, at 0 Hz, backwards, below the lowest table and above half the rate.
TEST(WaveTables, BandsForManyFrequenciesMatchTheTableChoice) {
  for (double sr : {22050.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(sr);
    auto w = makeBasic("sawtooth", sr);
    std::vector<double> fs = {0, -0.0, 1e-30, 1e-3, 1, w->lowest, -w->lowest, sr / 2, sr, 1e9, -1e9, NAN, INFINITY, -INFINITY};
    for (double f = 0.01; f < 2 * sr; f *= 1.0007) {
      fs.push_back(f);
      fs.push_back(-f);
    }
    // both sides of each band edge, where the crossfade wraps from 1 to 0; odd counts leave a
    // tail past the last whole register
    for (int t = 0; t < w->ranges + 2; t++) {
      const double edge = w->lowest * std::exp2((t - 1) * w->cents / 1200);
      for (double e : {-1e-9, 0.0, 1e-9}) fs.push_back(edge * (1 + e));
    }
    if (fs.size() % 8 == 0) fs.push_back(3);
    std::vector<int32_t> band(fs.size());
    std::vector<float> frac(fs.size());
    w->bands(fs.data(), int(fs.size()), band.data(), frac.data());
    for (size_t i = 0; i < fs.size(); i++) {
      const PeriodicWave::Pick p = w->tables(fs[i]);
      const auto d = p.pair - w->pairStore.data();
      ASSERT_EQ(d % w->pairStride, 0);
      ASSERT_EQ(w->pairs[size_t(d / w->pairStride)], p.pair);
      ASSERT_NEAR(double(band[i]) + frac[i], double(d / w->pairStride) + p.frac, 1e-6) << fs[i] << " Hz";
      ASSERT_GE(frac[i], 0);
      ASSERT_LT(frac[i], 1);
    }
  }
}

// ---- oscillator ----

TEST(Oscillator, DefaultSineFromFrameZero) {
  auto c = Ctx(1024);
  auto o = c->CreateOscillator();
  EXPECT_EQ(o->Type(), "sine");
  o->Connect(c->Destination());
  o->Start();
  auto b = c->StartRendering();
  ASSERT_EQ(b->NumberOfChannels(), 1);
  for (int k = 0; k < 1024; k++) ASSERT_NEAR(b->Ch[0][size_t(k)], std::sin(2 * Pi * 440 * k / SR), 2e-5) << k;
}

TEST(Oscillator, StartAndStopAtExactFrames) {
  auto c = Ctx(4 * Quantum);
  auto o = c->CreateOscillator();
  std::vector<float> re = {0, 1}, im = {0, 0};
  o->SetPeriodicWave(c->CreatePeriodicWave(re, im));  // a cosine: its first sample is 1
  EXPECT_EQ(o->Type(), "custom");
  o->Frequency.SetValue(0.001);
  o->Connect(c->Destination());
  int ended = 0;
  o->OnEnded = [&] { ended++; };
  o->Start(200 / SR);
  o->Stop(333 / SR);
  auto y = RunCh(c);
  for (int k = 0; k < 200; k++) ASSERT_EQ(y[size_t(k)], 0) << k;
  EXPECT_NEAR(y[200], 1, 1e-6);
  EXPECT_NEAR(y[332], 1, 1e-6);
  for (size_t k = 333; k < y.size(); k++) ASSERT_EQ(y[k], 0) << k;
  EXPECT_TRUE(o->Ended());
  EXPECT_EQ(ended, 0);  // main thread callbacks wait for Drain
  c->Drain();
  EXPECT_EQ(ended, 1);
  c->Drain();
  EXPECT_EQ(ended, 1);
}

TEST(Oscillator, StopBeforeStartAndSecondStart) {
  auto c = Ctx(4 * Quantum);
  auto o = c->CreateOscillator();
  o->Connect(c->Destination());
  int ended = 0;
  o->OnEnded = [&] { ended++; };
  o->Stop(0);
  o->Start(300 / SR);
  o->Start(0);  // changes nothing
  auto y = RunCh(c);
  for (float v : y) ASSERT_EQ(v, 0);
  c->Drain();
  EXPECT_EQ(ended, 1);

  auto d = Ctx(2 * Quantum);
  auto p = d->CreateOscillator();
  p->Connect(d->Destination());
  p->Start(100 / SR);
  p->Start(0);
  auto z = RunCh(d);
  EXPECT_EQ(z[99], 0);
  EXPECT_EQ(z[100], 0);  // sine phase 0
  EXPECT_NE(z[101], 0);
}

TEST(Oscillator, TypesFrequenciesAndDirection) {
  // Names outside the four play a sine; so does "custom" without a wave.
  for (const char* t : {"custom", "foo", ""}) {
    auto c = Ctx(512);
    auto o = c->CreateOscillator();
    o->SetType(t);
    o->Connect(c->Destination());
    o->Start();
    auto y = RunCh(c);
    for (int k = 0; k < 512; k++) ASSERT_NEAR(y[size_t(k)], std::sin(2 * Pi * 440 * k / SR), 2e-5) << t;
  }
  auto render = [](const char* type, double f, int frames) {
    auto c = Ctx(frames);
    auto o = c->CreateOscillator();
    o->SetType(type);
    o->Frequency.SetValue(f);
    o->Connect(c->Destination());
    o->Start();
    return RunCh(c);
  };
  for (float v : render("square", 24000, 512)) ASSERT_EQ(v, 0);
  for (float v : render("sawtooth", 30000, 512)) ASSERT_EQ(v, 0);
  auto fwd = render("sawtooth", 300, 4096), back = render("sawtooth", -300, 4096);
  for (int k = 1; k < 4096; k++) ASSERT_NEAR(back[size_t(k)], -fwd[size_t(k)], 1e-4) << k;  // odd wave run backwards
  auto sq = render("square", 100, 4800);
  EXPECT_NEAR(*std::max_element(sq.begin(), sq.end()), 1, 0.2);
  EXPECT_NEAR(*std::min_element(sq.begin(), sq.end()), -1, 0.2);
  // at 10 kHz only the first harmonic is left: the samples lie on one sinusoid
  auto hi = render("square", 10000, 9600);
  const double a = AmplitudeAt(hi, 4800, 4800, 10000, SR);
  double peak = 0;
  for (size_t k = 4800; k < 9600; k++) peak = std::max(peak, double(std::fabs(hi[k])));
  EXPECT_NEAR(peak, a, 2e-3);
}

TEST(Oscillator, SameTypeSharesOneWave) {
  auto c = Ctx(128);
  auto a = c->CreateOscillator(), b = c->CreateOscillator();
  a->SetType("triangle");
  b->SetType("triangle");
  EXPECT_EQ(NodesProbe::wave(*a), NodesProbe::wave(*b));
  EXPECT_EQ(c->waveFor("triangle").get(), NodesProbe::wave(*a));
  EXPECT_EQ(c->waveFor("nonsense"), c->waveFor("sine"));
  b->SetPeriodicWave(nullptr);  // refused
  EXPECT_EQ(NodesProbe::wave(*b), NodesProbe::wave(*a));
}

// Every partial of a square wave near half the rate must be a true harmonic: folded ones stay
// below −90 dB. Frequencies sit on FFT bins so that the spectrum shows no leakage.
TEST(Oscillator, SquareNearNyquistHoldsNoAliases) {
  const int N = 8192;
  for (int bin : {1365, 2049, 2731, 3413}) {  // about 8, 12, 16 and 20 kHz
    const double f = bin * SR / N;
    auto c = Ctx(N + 2048);
    auto o = c->CreateOscillator();
    o->SetType("square");
    o->Frequency.SetValue(f);
    o->Connect(c->Destination());
    o->Start();
    auto y = RunCh(c);
    std::vector<float> x(y.begin() + 2048, y.end()), re(N / 2 + 1), im(N / 2 + 1);
    Rfft(N).forward(x.data(), re.data(), im.data());
    const double fund = std::hypot(re[size_t(bin)], im[size_t(bin)]);
    for (int k = 1; k <= N / 2; k++) {
      bool harmonic = false;
      for (int h = 1; h * bin <= N / 2; h += 2) harmonic |= k == h * bin;
      if (harmonic) continue;
      const double db = 20 * std::log10(std::hypot(re[size_t(k)], im[size_t(k)]) / fund + 1e-30);
      ASSERT_LT(db, -90) << f << " Hz: bin " << k;
    }
  }
}

TEST(Oscillator, NonNumbersNeverReachTheOutput) {
  auto c = Ctx(4 * Quantum);
  auto o = c->CreateOscillator();
  o->Frequency.SetValue(std::numeric_limits<double>::quiet_NaN());  // refused
  EXPECT_EQ(o->Frequency.Value(), 440);
  auto nan = Source(*c, 1, [](int64_t k, int) { return k % 3 ? 1e30f : std::numeric_limits<float>::quiet_NaN(); });
  nan->ConnectParam(o->Frequency);
  nan->ConnectParam(o->Detune);
  o->Connect(c->Destination());
  o->Start(std::numeric_limits<double>::quiet_NaN());  // counts as now
  for (float v : RunCh(c)) ASSERT_TRUE(std::isfinite(v));
}

// The oscillator reads a steady frequency a quantum at a time from a fixed-point phase. The
// reference is the frame-by-frame read it replaced: a running sum of the phase in doubles, the
// tables read with the index wrapped. The two must agree within -120 dB of full scale for every
// shape, at low, middle and high frequencies, backwards, detuned, started and stopped inside a
// quantum, over seconds (a drift of the phase would grow with time).
std::vector<float> FrameByFrame(const PeriodicWave& w, double sr, double f, int frames, int from, int to) {
  std::vector<float> y(size_t(frames), 0.0f);
  const double size = w.size, inc = size / sr * f;
  const int64_t mask = w.size - 1;
  const PeriodicWave::Pick pk = w.tables(f);
  double ph = 0;
  for (int j = from; j < std::min(to, frames); j++) {
    const int64_t ip = int64_t(ph);
    const int64_t i = ip & mask, k = (ip + 1) & mask;
    const float u = float(ph - double(ip));
    const float v1 = pk.more[i] + u * (pk.more[k] - pk.more[i]);
    const float v2 = pk.fewer[i] + u * (pk.fewer[k] - pk.fewer[i]);
    y[size_t(j)] = v1 + pk.frac * (v2 - v1);
    const double p = ph + inc;
    ph = p >= size || p < 0 ? p - size * std::floor(p / size) : p;
  }
  return y;
}

TEST(Oscillator, SteadyReadMatchesTheFrameByFrameReadWithin120Decibels) {
  struct Row {
    const char* type;
    double sr, freq, detune;
    int frames, from, to;  // start and stop frames
  };
  const std::vector<Row> rows = {
      {"sawtooth", 48000, 55, 0, 4 * 48000, 0, 1 << 30},    {"sawtooth", 48000, 440, 0, 48000, 37, 40000},
      {"square", 44100, 1234.5, 0, 44100, 0, 1 << 30},      {"triangle", 96000, 9000, 0, 48000, 200, 300},
      {"sine", 48000, 23999, 0, 9600, 0, 1 << 30},          {"sawtooth", 48000, -300, 0, 48000, 5, 1 << 30},
      {"square", 48000, 330, 700, 48000, 0, 1 << 30},       {"sine", 22050, 0.37, 0, 22050, 0, 1 << 30},
      {"sawtooth", 48000, 0, 0, 4096, 0, 1 << 30},          {"triangle", 48000, 61000, 0, 4096, 0, 1 << 30},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << " " << r.freq << " Hz + " << r.detune << " c at " << r.sr);
    auto c = NewOffline(1, r.frames, r.sr);
    auto o = c->CreateOscillator();
    o->SetType(r.type);
    o->Frequency.SetValue(r.freq);
    o->Detune.SetValue(r.detune);
    o->Connect(c->Destination());
    o->Start(r.from / r.sr);
    if (r.to < r.frames) o->Stop(r.to / r.sr);
    const auto y = RunCh(c);
    const double f = double(float(r.freq)) * (r.detune != 0 ? std::exp2(double(float(r.detune)) / 1200) : 1.0);
    const auto ref = FrameByFrame(*makeBasic(r.type, r.sr), r.sr, f, r.frames, r.from, r.to);
    double worst = 0;
    for (size_t k = 0; k < ref.size(); k++) worst = std::max(worst, double(std::fabs(y[k] - ref[k])));
    EXPECT_LT(worst, 1e-6);
  }
}

// A value set between quanta plays from the next quantum on, though the parameters are steady
// again when the oscillator reads them: against the frame-by-frame read with the frequency and
// wave switched at that quantum's first frame.
TEST(Oscillator, AFrequencySetBetweenQuantaPlaysFromTheNextQuantum) {
  struct Row {
    const char* type;
    double f, dt;
    const char* type2;
    double f2, dt2;
  };
  const std::vector<Row> rows = {
      {"sawtooth", 440, 0, "sawtooth", 1000, 0},  {"sine", 440, 0, "sine", 440, 700},
      {"square", 220, 300, "square", 220, 0},     {"sawtooth", 330, 0, "sawtooth", 330, 0},
      {"sine", 500, 0, "triangle", 500, 0},       {"triangle", 100, 0, "sawtooth", 2500, -1200},
  };
  const int quanta = 12, at = 5;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << " " << r.f << " Hz + " << r.dt << " c, then " << r.type2 << " "
                                    << r.f2 << " + " << r.dt2);
    auto c = NewOffline(1, quanta * Quantum, SR);
    auto o = c->CreateOscillator();
    o->SetType(r.type);
    o->Frequency.SetValue(r.f);
    o->Detune.SetValue(r.dt);
    o->Connect(c->Destination());
    o->Start();
    auto buf = CreateBuffer(1, quanta * Quantum, SR);
    c->RenderRange(*buf, 0, at * Quantum);
    if (std::string(r.type2) != r.type) o->SetType(r.type2);
    o->Frequency.SetValue(r.f2);
    o->Detune.SetValue(r.dt2);
    c->RenderRange(*buf, at * Quantum, quanta * Quantum);
    const auto w1 = makeBasic(r.type, SR), w2 = makeBasic(r.type2, SR);
    auto freq = [](double f, double dt) { return double(float(f)) * (dt != 0 ? std::exp2(double(float(dt)) / 1200) : 1.0); };
    double ph = 0, worst = 0;
    for (int j = 0; j < quanta * Quantum; j++) {
      const bool late = j >= at * Quantum;
      const PeriodicWave& w = late ? *w2 : *w1;
      const double f = late ? freq(r.f2, r.dt2) : freq(r.f, r.dt);
      const PeriodicWave::Pick pk = w.tables(f);
      const int64_t ip = int64_t(ph), mask = w.size - 1;
      const int64_t i = ip & mask, k = (ip + 1) & mask;
      const float u = float(ph - double(ip));
      const float v1 = pk.more[i] + u * (pk.more[k] - pk.more[i]);
      const float v2 = pk.fewer[i] + u * (pk.fewer[k] - pk.fewer[i]);
      worst = std::max(worst, double(std::fabs(buf->Ch[0][size_t(j)] - (v1 + pk.frac * (v2 - v1)))));
      const double p = ph + w.size / SR * f;
      ph = p >= w.size || p < 0 ? p - w.size * std::floor(p / w.size) : p;
    }
    EXPECT_LT(worst, 1e-6);
  }
}

// A frequency or detune that an input moves reads each frame from the tables of that frame's
// frequency and advances the phase by its increment: against the frame-by-frame read (tables()
// per frame, a running sum of doubles) within -120 dB of full scale, over seconds, for vibrato on
// a wave whose tables are one over its range, sweeps through every band, audio-rate modulation
// through 0 Hz and beyond half the rate, a moving detune, and starts and stops inside a quantum.
TEST(Oscillator, ModulatedFrequencyMatchesTheFrameByFrameRead) {
  using Fn = std::function<double(int64_t)>;
  struct Row {
    const char* name;
    const char* type;  // "custom": the wave below
    double sr, freq;   // the parameter's own value, to which the input adds
    Fn fIn, dIn;       // inputs to frequency and detune per frame (null: none)
    int frames, from, to;
  };
  const double sr = 48000;
  const std::vector<Row> rows = {
      {"vibrato on a custom wave", "custom", sr, 220, [](int64_t k) { return 2.2 * std::sin(2 * Pi * 5.3 * double(k) / 48000); },
       nullptr, 3 * 48000, 0, 1 << 30},
      {"custom wave swept from where its tables are one to where they part", "custom", sr, 0,
       [](int64_t k) { return 20 * std::pow(1000.0, double(k) / (2 * 48000)); }, nullptr, 2 * 48000, 0, 1 << 30},
      {"sweep 20 Hz to 20 kHz", "sawtooth", sr, 0,
       [](int64_t k) { return 20 * std::pow(1000.0, double(k) / (2 * 48000)); }, nullptr, 2 * 48000, 0, 1 << 30},
      {"through 0 Hz and above half the rate", "square", sr, 100,
       [](int64_t k) { return 30000 * std::sin(2 * Pi * 3 * double(k) / 48000); }, nullptr, 48000, 0, 1 << 30},
      {"audio-rate modulation", "triangle", 96000, 440, [](int64_t k) { return 600 * std::sin(2 * Pi * 330 * double(k) / 96000); },
       nullptr, 96000, 0, 1 << 30},
      {"moving detune", "sawtooth", 22050, 330, nullptr,
       [](int64_t k) { return 1200 * std::sin(2 * Pi * 0.7 * double(k) / 22050); }, 22050, 0, 1 << 30},
      {"both, started and stopped inside quanta", "sine", sr, 1000, [](int64_t k) { return 10 * double(k % 977); },
       [](int64_t k) { return -300 + double(k % 1301); }, 48000, 301, 40007},
  };
  std::vector<float> re(17, 0.0f), im(17, 0.0f);
  for (size_t h = 1; h < re.size(); h++) {
    im[h] = float(1.0 / double(h));
    re[h] = h % 3 ? 0.0f : float(0.3 / double(h));
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = NewOffline(1, r.frames, r.sr);
    auto o = c->CreateOscillator();
    PeriodicWaveP w = std::string(r.type) == "custom" ? c->CreatePeriodicWave(re, im) : makeBasic(r.type, r.sr);
    if (std::string(r.type) == "custom") o->SetPeriodicWave(w);
    else o->SetType(r.type);
    o->Frequency.SetValue(r.freq);
    if (r.fIn) Source(*c, 1, [fn = r.fIn](int64_t k, int) { return float(fn(k)); })->ConnectParam(o->Frequency);
    if (r.dIn) Source(*c, 1, [fn = r.dIn](int64_t k, int) { return float(fn(k)); })->ConnectParam(o->Detune);
    o->Connect(c->Destination());
    o->Start(r.from / r.sr);
    if (r.to < r.frames) o->Stop(r.to / r.sr);
    const auto y = RunCh(c);

    // The parameters hold floats: the base value plus the input, rounded as the node sees them.
    double ph = 0, worst = 0;
    const double size = w->size;
    const int64_t mask = w->size - 1;
    for (int j = 0; j < r.frames; j++) {
      float want = 0;
      if (j >= r.from && j < r.to) {
        const double fr = double(float(double(float(r.freq)) + (r.fIn ? double(float(r.fIn(j))) : 0.0)));
        const double dt = r.dIn ? double(float(r.dIn(j))) : 0.0;
        const double f = fr * (dt != 0 ? std::exp2(dt / 1200) : 1.0);
        const PeriodicWave::Pick pk = w->tables(f);
        const int64_t ip = int64_t(ph);
        const int64_t i = ip & mask, k = (ip + 1) & mask;
        const float u = float(ph - double(ip));
        const float v1 = pk.more[i] + u * (pk.more[k] - pk.more[i]);
        const float v2 = pk.fewer[i] + u * (pk.fewer[k] - pk.fewer[i]);
        want = v1 + pk.frac * (v2 - v1);
        const double p = ph + size / r.sr * f;
        ph = p >= size || p < 0 ? p - size * std::floor(p / size) : p;
      }
      worst = std::max(worst, double(std::fabs(y[size_t(j)] - want)));
    }
    EXPECT_LT(worst, 1e-6);
  }
}

// ---- buffer source ----

BufferP Ramp(int channels, int n, double sr) {
  auto b = CreateBuffer(channels, n, sr);
  for (int c = 0; c < channels; c++)
    for (int i = 0; i < n; i++) b->Ch[size_t(c)][size_t(i)] = float(i + 1000 * c);
  return b;
}

std::vector<float> Play(BufferP b, int frames, std::function<void(BufferSourceNode&)> set, int ch = 0,
                        int* endedOut = nullptr) {
  auto c = NewOffline(2, frames, SR);
  auto s = c->CreateBufferSource();
  s->SetBuffer(std::move(b));
  auto ended = std::make_shared<int>(0);
  s->OnEnded = [ended] { (*ended)++; };
  set(*s);
  s->Connect(c->Destination());
  auto out = c->StartRendering();
  c->Drain();
  if (endedOut) *endedOut = *ended;
  return out->Ch[size_t(ch)];
}

TEST(BufferSource, ChannelsAndPlainPlayback) {
  auto c = NewOffline(2, 256, SR);
  auto s = c->CreateBufferSource();
  s->SetBuffer(Ramp(1, 1000, SR));
  s->Connect(c->Destination());
  s->Start();
  auto buf = CreateBuffer(2, 256, SR);
  c->RenderRange(*buf, 0, 128);
  EXPECT_EQ(Probe::out(*s).N, 1);
  for (int k = 0; k < 128; k++) ASSERT_EQ(buf->Ch[0][size_t(k)], float(k));
  auto four = Play(Ramp(4, 300, SR), 256, [](BufferSourceNode& n) { n.Start(); }, 1);
  EXPECT_EQ(four[5], 1005);  // the second of four channels
}

TEST(BufferSource, OffsetRateAndResampling) {
  // 0.5 s into a 44.1 kHz buffer: frame 22050, then 0.91875 buffer frames per output frame.
  auto y = Play(Ramp(1, 44100, 44100), 256, [](BufferSourceNode& n) { n.Start(0, 0.5); });
  EXPECT_FLOAT_EQ(y[0], 22050);
  EXPECT_NEAR(y[100], 22050 + 100 * 0.91875, 1e-2);
  auto fast = Play(Ramp(1, 4000, SR), 256, [](BufferSourceNode& n) {
    n.PlaybackRate.SetValue(2);
    n.Start();
  });
  auto det = Play(Ramp(1, 4000, SR), 256, [](BufferSourceNode& n) {
    n.Detune.SetValue(1200);
    n.Start();
  });
  EXPECT_EQ(fast[10], 20);
  EXPECT_EQ(fast, det);  // an octave of detune is a rate of 2
}

TEST(BufferSource, DurationLoopAndEnds) {
  int ended = 0;
  // seconds 1 to 3 of a 4 s buffer, then the end
  auto d = Play(Ramp(1, 4 * 48000, SR), 3 * 48000, [](BufferSourceNode& n) { n.Start(0, 1, 2); }, 0, &ended);
  EXPECT_EQ(d[0], 48000);
  EXPECT_EQ(d[2 * 48000 - 1], 3 * 48000 - 1);
  EXPECT_EQ(d[2 * 48000], 0);
  EXPECT_EQ(ended, 1);
  // looping ignores the duration and wraps the whole buffer
  auto l = Play(Ramp(1, 1000, SR), 3000, [](BufferSourceNode& n) {
    n.SetLoop(true);
    n.Start(0, 0.01, 0.001);
  }, 0, &ended);
  EXPECT_EQ(l[0], 480);
  EXPECT_EQ(l[520], 0);
  EXPECT_EQ(l[1519], 999);
  EXPECT_EQ(ended, 0);
  // an offset beyond the end: finished at once without looping, wrapped with it
  auto past = Play(Ramp(1, 1000, SR), 256, [](BufferSourceNode& n) { n.Start(0, 1); }, 0, &ended);
  for (float v : past) ASSERT_EQ(v, 0);
  EXPECT_EQ(ended, 1);
  auto wrap = Play(Ramp(1, 1000, SR), 256, [](BufferSourceNode& n) {
    n.SetLoop(true);
    n.Start(0, 2500 / SR);
  });
  EXPECT_EQ(wrap[0], 500);
}

TEST(BufferSource, LastFrameInterpolation) {
  auto b = CreateBuffer(1, 4, SR);
  b->Ch[0] = {0, 1, 2, 3};
  auto once = Play(b, 128, [](BufferSourceNode& n) {
    n.PlaybackRate.SetValue(0.5);
    n.Start();
  });
  EXPECT_FLOAT_EQ(once[7], 3);  // 3.5 reads the last frame with itself
  EXPECT_EQ(once[8], 0);
  auto looped = Play(b, 128, [](BufferSourceNode& n) {
    n.PlaybackRate.SetValue(0.5);
    n.SetLoop(true);
    n.Start();
  });
  EXPECT_FLOAT_EQ(looped[7], 1.5f);  // and with the first frame in a loop
  EXPECT_FLOAT_EQ(looped[8], 0);
}

TEST(BufferSource, ExactStartAndStop) {
  int ended = 0;
  auto y = Play(Ramp(1, 10000, SR), 1024, [](BufferSourceNode& n) {
    n.Start(301 / SR);
    n.Stop(700 / SR);
  }, 0, &ended);
  for (int k = 0; k < 301; k++) ASSERT_EQ(y[size_t(k)], 0);
  EXPECT_EQ(y[301], 0);  // buffer frame 0
  EXPECT_EQ(y[302], 1);
  EXPECT_EQ(y[699], 398);
  EXPECT_EQ(y[700], 0);
  EXPECT_EQ(ended, 1);
}

TEST(BufferSource, BadBuffersFinishSilently) {
  auto uneven = CreateBuffer(2, 500, SR);
  uneven->Ch[1].assign(10, 1.0f);
  auto noRate = Ramp(1, 500, 0);
  const BufferP cases[] = {nullptr, CreateBuffer(1, 0, SR), CreateBuffer(0, 100, SR), noRate};
  for (const BufferP& b : cases) {
    int ended = 0;
    auto y = Play(b, 256, [](BufferSourceNode& n) { n.Start(); }, 0, &ended);
    for (float v : y) ASSERT_EQ(v, 0);
    EXPECT_EQ(ended, 1);
  }
  int ended = 0;
  auto y = Play(uneven, 256, [](BufferSourceNode& n) { n.Start(); }, 1, &ended);
  EXPECT_EQ(y[9], 1);  // plays as long as its shorter channel
  EXPECT_EQ(y[10], 0);
  EXPECT_EQ(ended, 1);
}

TEST(BufferSource, NegativeRatePlaysBackwards) {
  auto y = Play(Ramp(1, 1000, SR), 256, [](BufferSourceNode& n) {
    n.PlaybackRate.SetValue(-1);
    n.SetLoop(true);
    n.Start(0, 0.01);
  });
  EXPECT_EQ(y[0], 480);
  EXPECT_EQ(y[1], 479);
  int ended = 0;
  auto z = Play(Ramp(1, 1000, SR), 256, [](BufferSourceNode& n) {
    n.PlaybackRate.SetValue(-1);
    n.Start(0, 100 / SR);
  }, 0, &ended);
  EXPECT_EQ(z[0], 100);
  EXPECT_EQ(z[99], 1);
  EXPECT_EQ(z[100], 0);
  EXPECT_EQ(z[101], 0);
  EXPECT_EQ(ended, 1);
}

TEST(BufferSource, BackwardLoopWrapsInsideTheBuffer) {
  // Positions that land on an exact negative multiple of the loop (rate -4 over 2 frames) or a
  // hair below 0 used to wrap to the loop's length and read the frame after the buffer.
  struct Case {
    int frames;
    double rate, offset;
  } cases[] = {{2, -4, 0}, {2, -2, 0}, {3, -3, 0}, {2, -1e-17, 0}, {4, -4, 1 / SR}};
  for (const Case& k : cases) {
    auto b = CreateBuffer(1, k.frames, SR);
    for (int i = 0; i < k.frames; i++) b->Ch[0][size_t(i)] = float(10 + i);
    auto y = Play(b, 256, [&](BufferSourceNode& n) {
      n.PlaybackRate.SetValue(k.rate);
      n.SetLoop(true);
      n.Start(0, k.offset);
    });
    for (size_t j = 0; j < y.size(); j++) {
      ASSERT_GE(y[j], 10) << k.frames << " " << k.rate << " " << j;
      ASSERT_LE(y[j], float(10 + k.frames - 1)) << k.frames << " " << k.rate << " " << j;
    }
    // a whole number of loops per frame reads the start frame every time
    if (k.rate == -k.frames) {
      EXPECT_EQ(y[100], float(10 + int(k.offset * SR))) << k.frames;
    }
  }
}

}  // namespace
}  // namespace wa
