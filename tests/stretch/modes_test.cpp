// The stretch modes: settings keys, lengths, the beats and texture modes' exact cases, the cut
// finders, broken input in every mode, and pitch and level measured by numpy on sines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "stretch/stretch.h"

using namespace stretch;

namespace {

chans sine(double f, double sr, int64_t n, double amp = 0.5, int ch = 1) {
  chans x(static_cast<size_t>(ch), std::vector<float>(size_t(n)));
  for (int c = 0; c < ch; c++)
    for (int64_t j = 0; j < n; j++) x[size_t(c)][size_t(j)] = float(amp * std::sin(2 * M_PI * f * double(j) / sr));
  return x;
}

// A loop of decaying noise hits every 0.25 s, one channel.
chans hits(double sr, int64_t n) {
  chans x(1, std::vector<float>(size_t(n), 0.f));
  uint32_t s = 7;
  for (int64_t j = 0; j < n; j++) {
    const int64_t at = j % int64_t(0.25 * sr);
    s = s * 1664525u + 1013904223u;
    const double v = (double(s >> 8) / double(1 << 24) - 0.5) * std::exp(-double(at) / sr * 30);
    x[0][size_t(j)] = at < int64_t(0.1 * sr) ? float(v) : 0.f;
  }
  return x;
}

std::string tmp() {
  char t[] = "/tmp/qv-stretch-XXXXXX";
  const char* d = mkdtemp(t);
  return d ? d : "/tmp";
}

std::pair<std::string, int> run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"", -1};
  char b[4096];
  for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  const int rc = pclose(p);
  return {out, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
}

void writeF32(const std::string& path, const std::vector<float>& x) {
  std::ofstream o(path, std::ios::binary);
  o.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
}

bool inCI() {
  const char* c = std::getenv("CI");
  return c && std::string(c) == "true";
}

bool havePy() { return run("/usr/bin/python3 -c 'import numpy' 2>/dev/null").second == 0; }

// Frequency (zero-padded FFT of the Hann-windowed middle, peak interpolated on the log
// magnitudes) and the RMS level in dB of the middle, skipping 0.1 s at each end.
const char* measure = R"PY(
import sys, numpy as np
sr = float(sys.argv[1])
for path in sys.argv[2:]:
    x = np.fromfile(path, dtype='<f4').astype(np.float64)
    m = int(0.1 * sr)
    y = x[m:len(x) - m] if len(x) > 4 * m else x
    w = np.hanning(len(y))
    n = 1 << int(np.ceil(np.log2(len(y) * 8)))
    s = np.abs(np.fft.rfft(y * w, n))
    k = int(np.argmax(s[1:])) + 1
    a, b, c = np.log(s[k - 1] + 1e-30), np.log(s[k] + 1e-30), np.log(s[k + 1] + 1e-30)
    d = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0
    f = (k + d) * sr / n
    rms = np.sqrt(np.mean(y ** 2))
    print('%s %.6f %.4f' % (path.split('/')[-1], f, 20 * np.log10(rms + 1e-30)))
)PY";

}  // namespace

TEST(StretchKey, Table) {
  struct Case {
    int mode, gran;
    bool fade;
    double grain, flux;
    bool fk;
    double pitch, g0, gl;
    const char* want;
  } cases[] = {
      {mTones, 0, false, 80, 0, false, 1, 0, 0, "t"},
      {mComplex, 0, false, 80, 0, true, std::pow(2.0, 2 / 12.0), 0, 0, "c|f1.1225"},
      {mBeats, 2, false, 80, 0, false, 1, 0, 60 / 140.0 * 0.5, "b2|false|0.0000|0.2143"},
      {mBeats, 0, true, 80, 0, false, 1, 1, 2, "b0|true"},
      {mTexture, 0, false, 80, 0, false, 1, 0, 0, "x80.0|0.000"},
      {mTexture, 0, false, 35.25, 0.5, true, 1.5, 0, 0, "x35.2|0.500"},
      {mRepitch, 0, false, 80, 0, true, 1.5, 0, 0, "r"},
      // Formants with the pitch moved by no more than 0.003 of a ratio add nothing.
      {mTones, 0, false, 80, 0, true, 1.002, 0, 0, "t"},
      {mTones, 0, false, 80, 0, true, 0.5, 0, 0, "t|f0.5000"},
      {mBeats, 1, false, 80, 0, true, 2, 0, 0.5, "b1|false|0.0000|0.5000"},
      {7, 0, false, 80, 0, false, 1, 0, 0, "t"},
  };
  for (auto& c : cases) {
    stOpt o;
    o.mode = c.mode, o.gran = c.gran, o.fade = c.fade, o.grain = c.grain, o.flux = c.flux, o.fk = c.fk;
    o.pitch = c.pitch, o.g0 = c.g0, o.gl = c.gl;
    EXPECT_EQ(o.key(), c.want);
  }
}

TEST(StretchModes, LengthsToTheSampleAndRatioBounds) {
  const double sr = 48000;
  const auto x = sine(440, sr, 30011, 0.5, 2);
  struct R {
    double ask, use;
  } ratios[] = {{0.25, 0.25}, {0.5, 0.5}, {1.5, 1.5}, {2, 2}, {4, 4}, {5, 4}, {0.1, 0.25}, {1e9, 4}, {NAN, 1}};
  for (int mode : {mTones, mBeats, mTexture, mComplex, mRepitch})
    for (auto r : ratios) {
      stOpt o;
      o.mode = mode;
      auto y = stretchMode(x, o, r.ask, sr);
      ASSERT_EQ(y.size(), 2u);
      EXPECT_EQ(y[0].size(), size_t(int64_t(30011 * r.use))) << mode << " " << r.ask;
      EXPECT_EQ(y[1].size(), y[0].size());
    }
  // Too short for a 40 ms frame pair is copied: 20 frames stretched by 2 stay 20 frames.
  auto s = wsola(sine(440, sr, 20), 2, sr);
  EXPECT_EQ(s[0].size(), 20u);
}

TEST(StretchModes, BrokenInputGivesFiniteAudio) {
  const double sr = 48000;
  std::vector<chans> inputs;
  inputs.push_back({});
  inputs.push_back({{}});
  inputs.push_back({{0.5f}});
  auto nan = sine(440, sr, 12000, 0.5, 2);
  for (size_t j = 0; j < nan[0].size(); j += 97) nan[0][j] = NAN, nan[1][j] = INFINITY;
  inputs.push_back(nan);
  inputs.push_back(sine(300, sr, 9000, 0.3, 8));
  auto ragged = sine(200, sr, 9000, 0.3, 2);
  ragged[1].resize(100);
  inputs.push_back(ragged);
  for (size_t i = 0; i < inputs.size(); i++)
    for (int mode : {mTones, mBeats, mTexture, mComplex, mRepitch})
      for (double r : {0.5, 2.0, double(NAN)})
        for (bool fk : {false, true}) {
          stOpt o;
          o.mode = mode, o.fk = fk, o.pitch = 1.5;
          auto y = stretchMode(inputs[i], o, r, sr);
          ASSERT_EQ(y.size(), inputs[i].size());
          const size_t L = inputs[i].empty() ? 0 : inputs[i][0].size();
          for (auto& c : y) {
            // Tones and complex copy what is too short for their frames.
            const bool copied = L < 16 && (mode == mTones || mode == mComplex);
            EXPECT_EQ(c.size(), copied ? L : size_t(int64_t(double(L) * (std::isnan(r) ? 1 : r)))) << i << " " << mode;
            for (float v : c) ASSERT_TRUE(std::isfinite(v)) << i << " mode " << mode << " r " << r;
          }
        }
  EXPECT_TRUE(onsetCuts({}, sr).c == std::vector<int64_t>{0});
  EXPECT_EQ(resampleTo({{}}, 5)[0], std::vector<float>(5, 0.f));
}

TEST(Resample, Cases) {
  EXPECT_TRUE(resampleTo({{1, 2, 3}}, 0)[0].empty());
  EXPECT_EQ(resampleTo({{0.25f}}, 4)[0], std::vector<float>(4, 0.25f));
  EXPECT_EQ(resampleTo({{0, 1, 2, 3}}, 8)[0], (std::vector<float>{0, 0.5, 1, 1.5, 2, 2.5, 3, 3}));
  EXPECT_EQ(resampleTo({{0, 1, 2, 3}}, 2)[0], (std::vector<float>{0, 2}));
}

TEST(BeatsMode, RatioOneGivesTheInputBack) {
  const double sr = 48000;
  auto x = hits(sr, 48000 * 2);
  auto on = onsetCuts(x, sr);
  ASSERT_GE(on.c.size(), 6u);
  for (size_t i = 1; i < on.c.size(); i++) {
    EXPECT_EQ(on.a[i] - on.c[i], int64_t(0.005 * sr)) << "cut 5 ms before its hit";
    EXPECT_LT(on.a[i] % 12000, 64) << "the hit is where the noise starts";
  }
  auto grid = beatCuts(x, 2, sr, 0.1, 0.125);
  for (const cutList* c : {&on, &grid}) {
    auto y = beatsStretch(x, c->c, c->a, false, 1, sr);
    ASSERT_EQ(y[0].size(), x[0].size());
    for (size_t j = 0; j < x[0].size(); j++) ASSERT_NEAR(y[0][j], x[0][j], 1e-6) << j;
  }
}

TEST(BeatsMode, GapsLoopOrFadeAndFastSlicesAreCut) {
  const double sr = 48000;
  // A ramp makes every source frame tell where it came from.
  chans x(1, std::vector<float>(48000));
  for (size_t j = 0; j < x[0].size(); j++) x[0][j] = float(j) / 48000.f;
  const std::vector<int64_t> cuts{0, 24000};
  // Ratio 2, fade: the 0.5 s slice plays once in its 1 s place with a 10 ms fade-out, then
  // silence until the next slice fades in at 1 s.
  auto f = beatsStretch(x, cuts, cuts, true, 2, sr);
  ASSERT_EQ(f[0].size(), 96000u);
  for (size_t j = 0; j < 24000 - 480; j++) ASSERT_EQ(f[0][j], x[0][j]) << j;
  EXPECT_NEAR(f[0][23999], x[0][23999] / 480, 1e-6);
  for (size_t j = 24000; j < 48000; j++) ASSERT_EQ(f[0][j], 0.f) << j;
  EXPECT_EQ(f[0][48000], 0.f) << "the next slice fades in from 0";
  EXPECT_NEAR(f[0][48000 + 192], x[0][24000 + 192], 1e-6);
  // Loop: after the slice, its second half repeats (from frame 12000 on) with 10 ms crossfades.
  auto l = beatsStretch(x, cuts, cuts, false, 2, sr);
  for (size_t k = 0; k < 11520; k++) ASSERT_NEAR(l[0][24000 + k], x[0][12000 + k], 1e-6) << k;
  for (size_t k = 0; k < 11520; k++) ASSERT_NEAR(l[0][36000 + k], x[0][12000 + k], 1e-6) << k;
  // The crossfade into the repeat sums the two readings linearly.
  EXPECT_NEAR(l[0][23520 + 240], 0.5 * x[0][23520 + 240] + 0.5 * x[0][11520 + 240], 1e-6);
  // A slice under 128 frames fades out instead of looping.
  auto s = beatsStretch(x, {0, 100}, {0, 100}, false, 2, sr);
  EXPECT_EQ(s[0][150], 0.f);
  // Ratio 0.5: the first slice is cut at its place end (12000) and fades out over 4 ms into the
  // second, which starts there with a 4 ms fade-in.
  auto h = beatsStretch(x, cuts, cuts, false, 0.5, sr);
  ASSERT_EQ(h[0].size(), 24000u);
  for (size_t j = 0; j < 12000; j++) ASSERT_EQ(h[0][j], x[0][j]) << j;
  EXPECT_NEAR(h[0][12000 + 96], x[0][12000 + 96] * 0.5 + x[0][24000 + 96] * 0.5, 1e-6);
  EXPECT_NEAR(h[0][12192 + 5], x[0][24000 + 192 + 5], 1e-6);
}

TEST(BeatsMode, GridCuts) {
  const double sr = 48000;
  const chans x(1, std::vector<float>(48000, 0.f));
  // A grid of 0.1 s aligned to 0.105 s: its point at 5 ms is within 10 ms of the cut at 0.
  auto g = beatCuts(x, 1, sr, 0.105, 0.1);
  EXPECT_EQ(g.c, (std::vector<int64_t>{0, 5040, 9840, 14640, 19440, 24240, 29040, 33840, 38640, 43440}));
  EXPECT_EQ(g.a, g.c);
  // Slice code 0 or no grid length: the hits (none in silence).
  EXPECT_EQ(beatCuts(x, 0, sr, 0, 0.1).c, std::vector<int64_t>{0});
  EXPECT_EQ(beatCuts(x, 2, sr, 0, 0).c, std::vector<int64_t>{0});
}

TEST(TextureMode, RepeatsAndGrains) {
  const double sr = 48000;
  auto x = sine(440, sr, 24000);
  auto a = grainStretch(x, 1.7, sr, 80, 0.5), b = grainStretch(x, 1.7, sr, 80, 0.5);
  ASSERT_EQ(a[0].size(), size_t(int64_t(24000 * 1.7)));
  EXPECT_EQ(std::memcmp(a[0].data(), b[0].data(), a[0].size() * 4), 0) << "not the same render twice";
  // Flux 0 at ratio 1: every grain from its own place, so the input comes back (but for the
  // grains held inside the audio at both ends).
  auto c = grainStretch(x, 1, sr, 80, 0);
  for (size_t j = 3840; j + 3840 < x[0].size(); j++) ASSERT_NEAR(c[0][j], x[0][j], 1e-5) << j;
  // A 10-frame buffer resamples.
  chans t{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
  EXPECT_EQ(grainStretch(t, 2, sr, 80, 0)[0], resampleTo(t, 20)[0]);
}

TEST(StretchModes, SinesKeepTheirPitchMeasuredByNumpy) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  const double sr = 48000;
  const std::string dir = tmp();
  std::ofstream(dir + "/m.py") << measure;
  struct Out {
    std::string name;
    double f, ratio;
    int mode;
  };
  std::vector<Out> outs;
  std::string files;
  for (double f : {440.0, 3000.0}) {
    auto x = sine(f, sr, int64_t(sr * 2));
    writeF32(dir + "/in" + std::to_string(int(f)) + ".f32", x[0]);
    for (double r : {0.25, 0.5, 2.0, 4.0})
      for (int mode : {mTones, mComplex, mRepitch}) {
        stOpt o;
        o.mode = mode;
        auto y = stretchMode(x, o, r, sr);
        ASSERT_EQ(y[0].size(), size_t(int64_t(sr * 2 * r)));
        const std::string name =
            "m" + std::to_string(mode) + "_" + std::to_string(int(f)) + "_" + std::to_string(r) + ".f32";
        writeF32(dir + "/" + name, y[0]);
        outs.push_back({name, f, r, mode});
        files += " " + dir + "/" + name;
      }
  }
  auto [out, rc] = run("/usr/bin/python3 " + dir + "/m.py 48000" + files + " 2>&1");
  ASSERT_EQ(rc, 0) << out;
  std::map<std::string, std::pair<double, double>> got;
  std::istringstream in(out);
  for (std::string n; in >> n;) in >> got[n].first >> got[n].second;
  const double level = 20 * std::log10(0.5 / std::sqrt(2.0));
  for (auto& o : outs) {
    SCOPED_TRACE(o.name);
    ASSERT_TRUE(got.count(o.name));
    const double want = o.mode == mRepitch ? o.f / o.ratio : o.f;
    const double cents = 1200 * std::log2(got[o.name].first / want);
    std::printf("ours %s: %.6f Hz %.4f dB\n", o.name.c_str(), got[o.name].first, got[o.name].second);
    EXPECT_LT(std::fabs(cents), 1.0) << got[o.name].first;
    if (o.mode == mComplex) {
      EXPECT_NEAR(got[o.name].second, level, 0.5);
    }
  }
  // rubberband -t and sox tempo on the same inputs at the same ratios, measured by the same
  // script, printed beside ours.
  if (run("command -v rubberband >/dev/null && command -v sox >/dev/null").second != 0) {
    if (inCI()) ADD_FAILURE() << "rubberband or sox is missing (scripts/deps.sh installs them)";
    std::printf("no rubberband or sox: nothing to compare with\n");
  } else {
    for (double f : {440.0, 3000.0}) {
      const std::string base = dir + "/in" + std::to_string(int(f));
      ASSERT_EQ(run("sox -q -t f32 -r 48000 -c 1 " + base + ".f32 " + base + ".wav").second, 0);
      for (double r : {0.25, 0.5, 2.0, 4.0}) {
        char tag[64], tempo[32];
        std::snprintf(tag, sizeof tag, "%d_%g", int(f), r);
        std::snprintf(tempo, sizeof tempo, "%.6f", 1 / r);
        const std::string rb = dir + "/rb" + tag, sx = dir + "/sx" + tag + ".f32";
        ASSERT_EQ(run("rubberband -q -t " + std::to_string(r) + " " + base + ".wav " + rb + ".wav 2>&1 && sox -q " +
                      rb + ".wav -t f32 " + rb + ".f32").second, 0) << tag;
        ASSERT_EQ(run("sox -q -t f32 -r 48000 -c 1 " + base + ".f32 -t f32 " + sx + " tempo " + tempo).second, 0) << tag;
        auto [m, mrc] = run("/usr/bin/python3 " + dir + "/m.py 48000 " + rb + ".f32 " + sx + " 2>&1");
        ASSERT_EQ(mrc, 0) << m;
        std::istringstream ms(m);
        std::string n1, n2;
        double rf = 0, rl = 0, sf = 0, sl = 0;
        ms >> n1 >> rf >> rl >> n2 >> sf >> sl;
        auto ours = [&](int mode) {
          const std::string n = "m" + std::to_string(mode) + "_" + std::to_string(int(f)) + "_" + std::to_string(r) + ".f32";
          return got.count(n) ? got[n] : std::pair<double, double>{0, 0};
        };
        const auto t = ours(mTones), c = ours(mComplex);
        auto cents = [&](double hz) { return hz > 0 ? 1200 * std::log2(hz / f) : NAN; };
        std::printf("%4g Hz x%-4g  tones %+7.3f c %6.2f dB | complex %+7.3f c %6.2f dB | rubberband %+7.3f c %6.2f dB"
                    " | sox tempo %+7.3f c %6.2f dB\n",
                    f, r, cents(t.first), t.second, cents(c.first), c.second, cents(rf), rl, cents(sf), sl);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(Formants, AResonanceStaysPutWhenTransposed) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  const double sr = 48000, p = std::pow(2.0, 7 / 12.0);
  // A 100 Hz pulse train through a two-pole resonance at 1 kHz.
  chans x(1, std::vector<float>(size_t(sr * 2), 0.f));
  const double rr = 0.99, th = 2 * M_PI * 1000 / sr;
  double y1 = 0, y2 = 0;
  for (size_t j = 0; j < x[0].size(); j++) {
    const double in = j % 480 == 0 ? 1.0 : 0.0;
    const double y = in + 2 * rr * std::cos(th) * y1 - rr * rr * y2;
    y2 = y1, y1 = y;
    x[0][j] = float(0.05 * y);
  }
  const std::string dir = tmp();
  for (bool fk : {true, false}) {
    stOpt o;
    o.mode = mTones, o.fk = fk, o.pitch = p;
    auto y = stretchMode(x, o, p, sr);
    // Played at the transposing rate: p times faster.
    auto played = resampleTo(y, int64_t(double(y[0].size()) / p));
    writeF32(dir + (fk ? "/fk.f32" : "/raw.f32"), played[0]);
  }
  std::ofstream(dir + "/e.py") << R"PY(
import sys, numpy as np
for path in sys.argv[1:]:
    x = np.fromfile(path, dtype='<f4').astype(np.float64)
    n = 4096
    frames = [x[a:a + n] * np.hanning(n) for a in range(n, len(x) - 2 * n, n // 2)]
    s = np.mean([np.abs(np.fft.rfft(f)) for f in frames], axis=0)
    k = int(300 * n / 48000)
    # The envelope: the spectrum's largest values over 200 Hz neighbourhoods, then smoothed.
    m = np.array([s[max(0, i - 9):i + 9].max() for i in range(len(s))])
    m = np.convolve(m, np.ones(25) / 25, mode='same')
    i = k + int(np.argmax(m[k:int(3000 * n / 48000)]))
    print('%.3f' % (i * 48000 / n))
)PY";
  auto [out, rc] = run("/usr/bin/python3 " + dir + "/e.py " + dir + "/fk.f32 " + dir + "/raw.f32 2>&1");
  ASSERT_EQ(rc, 0) << out;
  double kept = 0, moved = 0;
  std::istringstream(out) >> kept >> moved;
  EXPECT_NEAR(kept, 1000, 100) << out;
  EXPECT_NEAR(moved, 1000 * p, 150) << out;
  std::filesystem::remove_all(dir);
}
