// The four-stem separator: its spectrogram against scipy's STFT, whole splits against a numpy
// reference through the runtime and the stand-in model, segment placement, mono and many
// channels, other sample rates, silence, bad samples and models that give bad outputs.
#include <atomic>
#include <random>

#include "stems/fix.h"
#include "stems/stems.h"

using namespace stems;
using namespace stemfix;

namespace {

// Noise with a few tones, seeded; different on each channel.
std::vector<std::vector<float>> signal(int chans, size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<float> nd(0, 0.1f);
  std::vector<std::vector<float>> x(static_cast<size_t>(chans), std::vector<float>(n));
  // Channel 0 has a tone at 220 Hz, channel 1 at 330 Hz, both reckoned at 44.1 kHz; the 0.01 added
  // keeps the mean off zero.
  for (int c = 0; c < chans; c++)
    for (size_t i = 0; i < n; i++)
      x[size_t(c)][i] = nd(g) + 0.3f * float(std::sin(2 * M_PI * (220 + 110 * c) * double(i) / 44100)) + 0.01f;
  return x;
}

// The spans point into x, which has to outlive them.
std::vector<std::span<const float>> views(const std::vector<std::vector<float>>& x) {
  std::vector<std::span<const float>> v;
  for (auto& c : x) v.emplace_back(c);
  return v;
}

// A stand-in that hands "mix" back as the drums and nothing else, counting its calls.
struct echoModel {
  // Shared, because the function from fn() is copied into sep.model: the test reads the same
  // counter and list that the copy writes.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<std::vector<float>>> mixes = std::make_shared<std::vector<std::vector<float>>>();
  auto fn() {
    return [c = calls, m = mixes](const std::vector<float>& mix, const std::vector<float>&, std::vector<float>& spec,
                                  std::vector<float>& wav) {
      (*c)++;
      m->push_back(mix);
      std::fill(spec.begin(), spec.end(), 0.f);
      std::fill(wav.begin(), wav.end(), 0.f);
      // wav holds four stems of two channels each, so the copy fills the first quarter, stem 0,
      // and leaves the rest zero.
      std::copy(mix.begin(), mix.end(), wav.begin());
      return std::string();
    };
  }
};

}  // namespace

TEST(StemSplit, TheSpectrogramIsScipysStftOfTheExtendedSegment) {
  if (!havePy()) {
    if (inCI()) FAIL() << "no python3 with numpy and scipy (in CI)";
    GTEST_SKIP() << "no python3 with numpy and scipy";
  }
  tmpDir d;
  auto x = signal(2, sepS, 3);
  std::vector<float> both(x[0]);
  both.insert(both.end(), x[1].begin(), x[1].end());
  writeRaw(d / "in.f32", both);
  auto [o, rc] = run("/usr/bin/python3 " QV_STEM_TESTS "/ref.py mag '" + d / "in.f32" + "' '" + d / "out.f64" + "' 2>&1");
  ASSERT_EQ(rc, 0) << o;
  auto want = readRaw<double>(d / "out.f64");
  ASSERT_EQ(want.size(), sepMagN);
  stemSep sep(3);
  std::vector<float> mag;
  // mag comes in empty, so spec has to size it.
  sep.spec(mag, x[0].data(), x[1].data());
  ASSERT_EQ(mag.size(), sepMagN);
  double worst = 0;
  for (size_t i = 0; i < sepMagN; i++) worst = std::max(worst, std::fabs(mag[i] - want[i]));
  EXPECT_LT(worst, 1e-5);
}

TEST(StemSplit, WholeSplitsMatchTheReference) {
  NEED_ORT();
  if (!havePy()) {
    if (inCI()) FAIL() << "no python3 with numpy and scipy (in CI)";
    GTEST_SKIP() << "no python3 with numpy and scipy";
  }
  auto [sep, e] = stemOpenAt({model("a"), ortLib()}, 4);
  ASSERT_EQ(e, "") << e;
  struct Case {
    const char* name;
    int chans;
    size_t n;
  } cases[] = {
      {"mono, one segment placed 21990 frames in", 1, 300000},
      {"four channels, exactly one segment", 4, size_t(sepS)},
      {"stereo, 20 s", 2, 20 * 44100},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tmpDir d;
    auto x = signal(c.chans, c.n, unsigned(c.n));
    std::vector<float> flat;
    for (auto& ch : x) flat.insert(flat.end(), ch.begin(), ch.end());
    writeRaw(d / "in.f32", flat);
    auto [o, rc] = run("/usr/bin/python3 " QV_STEM_TESTS "/ref.py split '" + d / "in.f32" + "' " +
                       std::to_string(c.chans) + " " + std::to_string(c.n) + " '" + d / "out.f64" + "' 2>&1");
    ASSERT_EQ(rc, 0) << o;
    auto want = readRaw<double>(d / "out.f64");
    ASSERT_EQ(want.size(), 4 * size_t(c.chans) * c.n);
    std::vector<double> prog;
    auto [st, err] = sep->splitAny(views(x), [&](double p) { prog.push_back(p); }, 44100);
    ASSERT_EQ(err, "");
    ASSERT_EQ(st.size(), 4u);
    double worst = 0;
    for (size_t s = 0; s < 4; s++) {
      ASSERT_EQ(st[s].size(), size_t(c.chans));
      for (size_t ch = 0; ch < size_t(c.chans); ch++) {
        ASSERT_EQ(st[s][ch].size(), c.n);
        // The reference goes stem by stem, then channel by channel: in the 882000-frame stereo
        // case stem 1, channel 0 starts at (1 × 2 + 0) × 882000 = 1764000.
        const double* w = want.data() + (s * size_t(c.chans) + ch) * c.n;
        for (size_t i = 0; i < c.n; i++) worst = std::max(worst, std::fabs(st[s][ch][i] - w[i]));
      }
    }
    EXPECT_LT(worst, 1e-4);
    // One segment for each stride begun, rounded up: with a stride of 257985, 300000 frames make 2
    // and 882000 make 4. Progress is reported once for each.
    const size_t segs = (c.n + sepStride - 1) / sepStride;
    ASSERT_EQ(prog.size(), segs);
    EXPECT_DOUBLE_EQ(prog.back(), 1.0);
  }
}

TEST(StemSplit, SegmentsSitWhereTheyShould) {
  struct Case {
    size_t n;
    // Half of what the segment leaves free, rounded down. A window is 343980 frames, so 2 frames
    // sit at 171989 and 300000 at 21990; the second segment of those has 300000 − 257985 = 42015
    // frames and sits at 150982.
    std::vector<size_t> d;  // each segment's offset into its window
  } cases[] = {
      // Starts run while below the length, so a clip of one segment's length or a little less
      // still gets a second, short segment centred in its window.
      {size_t(sepS), {0, 128992}},
      {300000, {21990, 150982}},
      {size_t(sepS) + 1, {0, 128992}},
      {size_t(sepStride), {42997}},
      {2, {171989}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.n);
    stemSep sep(2);
    echoModel m;
    sep.model = m.fn();
    auto x = signal(2, c.n, 9);
    auto [st, e] = sep.split(nullptr, x[0], x[1]);
    ASSERT_EQ(e, "");
    ASSERT_EQ(m.mixes->size(), c.d.size());
    for (size_t k = 0; k < c.d.size(); k++) {
      const auto& mix = (*m.mixes)[k];
      const size_t o = k * sepStride, n = std::min(c.n - o, size_t(sepS)), d = c.d[k];
      // The window holds the input from o − d on; zeros where the input has none.
      const int64_t t = int64_t(o) - int64_t(d);
      EXPECT_NE(mix[d], 0.f);
      // For 300000 frames the second segment has t = 257985 − 150982 = 107003, so the room before
      // it holds real audio from the clip and not padding.
      if (t > 0) {
        EXPECT_NE(mix[0], 0.f);
      } else if (d > 0) {
        EXPECT_EQ(mix[d - 1], 0.f);
      }
      if (t + sepS > int64_t(c.n)) {
        // The first frame past the clip's end: 300000 − 107003 = 192997 in that second window. The
        // condition keeps the index below sepS.
        EXPECT_EQ(mix[size_t(int64_t(c.n) - t)], 0.f);
      }
      (void)n;
    }
    // The echo comes back as the drums; the other stems are the mean alone.
    double worst = 0;
    for (int ch = 0; ch < 2; ch++)
      for (size_t i = 0; i < c.n; i++) worst = std::max(worst, double(std::fabs(st[0][size_t(ch)][i] - x[size_t(ch)][i])));
    // Neighbouring segments overlap, so this holds only if their weights are evened out to a sum
    // of one at every frame.
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(StemSplit, ChannelsRatesAndBadInput) {
  struct Case {
    const char* name;
    int chans;
    size_t n;
    double rate;
    std::function<void(std::vector<std::vector<float>>&)> spoil;
    const char* err;
  } cases[] = {
      {"mono gets the mid", 1, 50000, 44100, nullptr, ""},
      {"eight channels: the rest are the mid", 8, 50000, 44100, nullptr, ""},
      {"48 kHz keeps its length", 2, 100001, 48000, nullptr, ""},
      {"22.05 kHz keeps its length", 2, 30000, 22050, nullptr, ""},
      {"not-a-number samples count as silence", 2, 50000, 44100,
       [](auto& x) {
         // The comma makes both writes part of the loop: NaN on the left and infinity on the right
         // at every 97th frame.
         for (size_t i = 0; i < x[0].size(); i += 97) x[0][i] = NAN, x[1][i] = INFINITY;
       },
       ""},
      {"no frames", 2, 0, 44100, nullptr, ""},
      {"one frame", 2, 1, 44100, nullptr, ""},
      {"a rate that is not a number", 2, 1000, NAN, nullptr, "bad sample rate"},
      {"a rate of zero", 2, 1000, 0, nullptr, "bad sample rate"},
      {"a rate of 1e9", 2, 1000, 1e9, nullptr, "bad sample rate"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    stemSep sep(2);
    echoModel m;
    sep.model = m.fn();
    auto x = signal(c.chans, c.n, 5);
    if (c.spoil) c.spoil(x);
    auto [st, e] = sep.splitAny(views(x), nullptr, c.rate);
    EXPECT_EQ(e, c.err);
    // A refused rate gives no stems at all; a clip of no frames is no error and gives four stems
    // with empty channels.
    if (*c.err) {
      EXPECT_TRUE(st.empty());
      continue;
    }
    ASSERT_EQ(st.size(), 4u);
    for (auto& s : st) {
      ASSERT_EQ(s.size(), size_t(c.chans));
      for (auto& ch : s) {
        // 100001 frames at 48 kHz are about 91875.9 at 44.1 kHz, so the way there and back has to
        // end in the exact count, not a rounded one.
        ASSERT_EQ(ch.size(), c.n);
        for (float v : ch) ASSERT_TRUE(std::isfinite(v));
      }
      // From the third channel on each stem holds the mean of its first two, not a split of that
      // channel's own.
      for (int k = 2; k < c.chans; k++)
        for (size_t i = 0; i < c.n; i += 101) EXPECT_FLOAT_EQ(s[size_t(k)][i], (s[0][i] + s[1][i]) / 2);
    }
    if (c.chans == 1) {
      // Split as stereo with both sides the same: the drums give the clip back.
      for (size_t i = 0; i < c.n; i += 101) EXPECT_NEAR(st[0][0][i], x[0][i], 1e-4);
    }
  }
  // No channels at all.
  stemSep sep(1);
  // No model is set here: the refusal has to come before one is called.
  EXPECT_EQ(sep.splitAny({}, nullptr, 44100).second, "no audio");
}

TEST(StemSplit, SilenceNeverReachesTheModel) {
  // All three are constant signals. A steady 0.25 counts as silence as well, since nothing is left
  // of it once its mean is taken off.
  for (float level : {0.f, 0.25f, 1e-9f}) {
    SCOPED_TRACE(level);
    stemSep sep(2);
    echoModel m;
    sep.model = m.fn();
    std::vector<float> x(400000, level);
    auto [st, e] = sep.split(nullptr, x, x);
    EXPECT_EQ(e, "");
    EXPECT_EQ(*m.calls, 0);
    ASSERT_EQ(st.size(), 4u);
    for (auto& s : st)
      for (auto& ch : s) EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float v) { return v == 0; }));
  }
}

TEST(StemSplit, ModelsThatGiveBadOutputsEndTheSplit) {
  auto x = signal(2, 300000, 1);
  {
    // Needs no runtime, so it stands before NEED_ORT and runs where the rest is skipped.
    stemSep sep(2);
    sep.model = [](const std::vector<float>&, const std::vector<float>&, std::vector<float>& spec,
                   std::vector<float>& wav) {
      std::fill(wav.begin(), wav.end(), 0.f);
      std::fill(spec.begin(), spec.end(), 0.f);
      // One infinity among the spectrogram values is enough to end the split; wav is all zero, so
      // looking at wav alone would miss it.
      spec[12345] = INFINITY;
      return std::string();
    };
    auto [st, e] = sep.split(nullptr, x[0], x[1]);
    EXPECT_EQ(e, "the model gave values that are not numbers");
    EXPECT_TRUE(st.empty());
  }
  NEED_ORT();
  // A model not shaped as the separator needs is refused when opened, before any work; one that
  // goes wrong only in its values ends the split. Either way the model is what is bad.
  struct Case {
    const char* kind;
    const char* openErr;
    // Read only for a kind that opens, which is "d" alone; the others are stopped with openErr.
    const char* err;
  } cases[] = {
      {"b", "the model's output \"wav\" has another shape", ""},
      {"d", "", "the model gave values that are not numbers"},
      {"e", "the model's output \"wav\" is not of 32-bit floats", ""},
      {"f", "the model's output \"wav\" is not of 32-bit floats", ""},
      {"g", "the model's input \"mix\" is not of 32-bit floats", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto [sep, e] = stemOpenAt({model(c.kind), ortLib()}, 2);
    EXPECT_EQ(e, c.openErr);
    std::string err = e;
    if (sep) {
      auto [st, e2] = sep->splitAny(views(x), nullptr, 44100);
      EXPECT_EQ(e2, c.err);
      EXPECT_TRUE(st.empty());
      err = e2;
    }
    EXPECT_TRUE(ortBadModel(err)) << err;
  }
  // An empty path is what stemFilesIn gives when it finds no model.
  auto [none, e] = stemOpenAt({"", ortLib()}, 2);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(e, "missing");
}

TEST(StemSplit, ParGivesEachItemToOneWorker) {
  for (int w : {1, 3, 8}) {
    for (int n : {0, 1, 5, 100}) {
      std::vector<std::atomic<int>> seen(static_cast<size_t>(n));
      std::vector<int> by(size_t(n), -1);
      par(w, n, [&](int k, int i) {
        seen[size_t(i)]++;
        by[size_t(i)] = k;
      });
      for (int i = 0; i < n; i++) {
        EXPECT_EQ(seen[size_t(i)].load(), 1);
        // Items are dealt out in turn: with 3 workers item 7 goes to worker 1, and with 8 workers
        // for 5 items only 0 to 4 are used. With no items the loop does not run, so nothing is
        // divided by zero.
        EXPECT_EQ(by[size_t(i)], i % std::min(w, n));
      }
    }
  }
  EXPECT_GE(stemCores(), 1);
}
