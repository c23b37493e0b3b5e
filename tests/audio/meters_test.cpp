// The master meter (holds, texts, loudness against ffmpeg's ebur128) and the mixer strips' taps.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "audio/mixfix.h"
#include "base/home.h"

using namespace mixtest;

namespace {

// Every expected text is six characters wide, so a readout keeps its width as the level changes.
// Minus infinity, NaN and -61 all give dashes, positive values carry a plus sign, and zero carries
// none.
TEST(MeterText, Numbers) {
  EXPECT_EQ(audio::meterNum(-INFINITY), "    --");
  EXPECT_EQ(audio::meterNum(-61), "    --");
  EXPECT_EQ(audio::meterNum(NAN), "    --");
  EXPECT_EQ(audio::meterNum(-12.04), " -12.0");
  EXPECT_EQ(audio::meterNum(1.55), "  +1.6");
  EXPECT_EQ(audio::meterNum(0), "   0.0");
}

struct MeterTest : MixTest {
  void SetUp() override {
    // Set before MixTest::SetUp, because that calls start(), which hands fullBus to startSong.
    // Left false, the master gain would be wired straight to the destination, past the meter.
    fullBus = true;
    MixTest::SetUp();
  }
  int64_t at = 0;
  std::vector<float> out;  // interleaved stereo of everything rendered
  // Renders one pass worth of audio (1/60 s) and runs a meter pass, as a painted frame would.
  int passes = 0;
  void pass(bool playing = true) {
    // Whole quanta up to the pass's time: the context renders nothing shorter.
    passes++;
    // The due frame comes from the pass count, not from the previous position, so rounding up to
    // whole quanta never adds up. With a quantum of 128 at 48000 Hz, pass 1 is due at 800 and
    // renders 896 frames; pass 2 is due at 1600 and renders 768, ending at 1664.
    int64_t due = int64_t(std::ceil(song::ac->SampleRate * passes / 60));
    int64_t n = (due - at + wa::Quantum - 1) / wa::Quantum * wa::Quantum;
    // Sized from frame 0, because the rendered samples are read back at their absolute positions.
    auto b = wa::CreateBuffer(2, int(at + n), song::ac->SampleRate);
    song::ac->RenderRange(*b, at, at + n);
    for (int64_t i = at; i < at + n; i++) out.push_back(b->Ch[0][size_t(i)]), out.push_back(b->Ch[1][size_t(i)]);
    at += n;
    // The meter's clock is derived from the frames rendered, not from real time, so hold times
    // come out the same on any machine.
    audio::meterPass(double(at) / song::ac->SampleRate * 1000, playing);
  }
};

// Writes a 44-byte header and then the samples as stereo 32-bit float. Numbers go out in the
// host's byte order, which has to be little-endian for a valid WAV.
void writeWav(const std::string& path, const std::vector<float>& s, int rate) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  uint32_t bytes = uint32_t(s.size() * 4);
  f.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  // Format tag 3 is IEEE float; tag 1 would have the samples read as integers.
  u16(3);
  u16(2);
  u32(uint32_t(rate));
  u32(uint32_t(rate) * 8);
  u16(8);
  u16(32);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(bytes));
}

// ffmpeg's short-term loudness at the end of the file.
double ffmpegShort(const std::string& wav) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i " + wav +
                    " -af ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.S:file=- -f null - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return NAN;
  char line[512];
  double last = NAN;
  // The filter prints a value for each audio frame, so the last one read covers the end of the
  // file. The number starts 13 characters in, after the key and its equals sign. With no such line
  // the result stays NaN.
  while (std::fgets(line, sizeof line, p))
    if (const char* k = std::strstr(line, "lavfi.r128.S=")) last = std::atof(k + 13);
  pclose(p);
  return last;
}

TEST_F(MeterTest, LoudnessAgreesWithEbur128) {
  // The status of the pipeline is grep's, so a missing ffmpeg and an ffmpeg without the filter
  // both lead to the skip.
  if (std::system("ffmpeg -hide_banner -filters 2>/dev/null | grep -q ebur128") != 0)
    GTEST_SKIP() << "ffmpeg with the ebur128 filter is not installed";
  struct Sig {
    const char* name;
    // A factory: given the sample rate, it returns the function of frame and channel, so each run
    // starts with fresh state.
    std::function<std::function<float(int64_t, int)>(double)> fn;
  };
  const std::vector<Sig> sigs = {
      {"pink noise",
       [](double) {
         // Paul Kellet's filter over seeded white noise, per channel.
         auto st = std::make_shared<std::array<std::array<double, 7>, 2>>();
         auto gen = std::make_shared<std::mt19937>(7);
         auto last = std::make_shared<std::array<float, 2>>();
         auto lastF = std::make_shared<int64_t>(-1);
         return [st, gen, last, lastF](int64_t f, int c) {
           if (f != *lastF) {
             *lastF = f;
             std::uniform_real_distribution<double> u(-1, 1);
             for (int k = 0; k < 2; k++) {
               auto& b = (*st)[size_t(k)];
               double w = u(*gen);
               b[0] = 0.99886 * b[0] + w * 0.0555179;
               b[1] = 0.99332 * b[1] + w * 0.0750759;
               b[2] = 0.96900 * b[2] + w * 0.1538520;
               b[3] = 0.86650 * b[3] + w * 0.3104856;
               b[4] = 0.55000 * b[4] + w * 0.5329522;
               b[5] = -0.7616 * b[5] - w * 0.0168980;
               (*last)[size_t(k)] = float(0.05 * (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362));
               // Stored after the sum, which must use the value left by the previous step.
               b[6] = w * 0.115926;
             }
           }
           return (*last)[size_t(c)];
         };
       }},
      {"50 Hz", [](double sr) { return [sr](int64_t f, int) { return float(0.3 * std::sin(2 * M_PI * 50 * double(f) / sr)); }; }},
      {"1 kHz", [](double sr) { return [sr](int64_t f, int) { return float(0.3 * std::sin(2 * M_PI * 1000 * double(f) / sr)); }; }},
      {"left 100 Hz",
       [](double sr) {
         return [sr](int64_t f, int c) { return c == 0 ? float(0.4 * std::sin(2 * M_PI * 100 * double(f) / sr)) : 0.0f; };
       }},
  };
  auto dir = std::filesystem::path(tempHome()) / "lufs";
  std::filesystem::create_directories(dir);
  for (double r : {44100.0, 48000.0}) {
    for (auto& s : sigs) {
      rate = r;
      // Four seconds of context leave room for the 180 passes, which take three. Three seconds is
      // also the short-term window of EBU R128, so both meters judge the same audio.
      frames = int64_t(r * 4);
      start();
      // Must stand between start(), which resets nextFn to a constant 1, and add(), which copies
      // it into the new source.
      nextFn() = s.fn(r);
      add("sig", "tf-1");
      at = 0;
      passes = 0;
      out.clear();
      for (int i = 0; i < 180; i++) pass();
      auto wav = (dir / "out.wav").string();
      writeWav(wav, out, int(r));
      double want = ffmpegShort(wav);
      if (std::getenv("QV_KEEP_WAV")) std::filesystem::copy_file(wav, std::string("/tmp/lu/") + std::to_string(int(r)) + s.name + ".wav", std::filesystem::copy_options::overwrite_existing);
      // A failed ffmpeg run gives NaN and stops here, before it can look like a loudness mismatch.
      ASSERT_TRUE(std::isfinite(want)) << s.name;
      EXPECT_NEAR(audio::masterMeter.lufs, want, 0.1) << s.name << " at " << r;
    }
  }
}

TEST_F(MeterTest, HoldsMaximumAndTexts) {
  EXPECT_EQ(audio::masterMeter.luLine, "lufs    --");
  // A burst of 0.5, then silence: the hold stays 1500 ms, the maximum stays while playing and,
  // once the burst has left the last 180 frames, falls by 2 % a frame while stopped.
  nextFn() = [](int64_t f, int) { return f < 2400 ? 0.5f : 0.0f; };
  add("burst", "tf-1");
  auto& m = audio::masterMeter;
  for (int i = 0; i < 10; i++) pass();
  double peak = m.max, hold = m.hold[0];
  EXPECT_GT(peak, 0.1);
  EXPECT_EQ(hold, peak);
  // Pass 90 falls at about 1501 ms, but the burst was first metered no earlier than pass 1, at
  // about 19 ms, so the hold has not yet run out.
  for (int i = 0; i < 80; i++) pass();
  EXPECT_EQ(m.hold[0], hold) << "held for 1500 ms";
  for (int i = 0; i < 120; i++) pass();
  EXPECT_LT(m.hold[0], hold) << "the hold falls after 1500 ms";
  EXPECT_DOUBLE_EQ(m.max, peak) << "the held maximum stays while playing";
  pass(false);
  EXPECT_NEAR(m.max, 0.98 * peak, 1e-12);
  EXPECT_EQ(m.pkLine.substr(0, 3), "pk ");
  EXPECT_EQ(m.pkLine.size(), 9u);
  EXPECT_EQ(m.luLine, "lufs    --") << "silence over the whole ring";
}

// "pk" is the sample peak: numpy's max |x| of what the analyser holds, as a dB text.
TEST_F(MeterTest, PeakIsTheSamplePeak) {
  nextFn() = [](int64_t f, int c) { return c == 1 && f % 977 == 0 ? 0.25f : 0.01f; };
  start();
  // start() has put the constant source back, so the function is set again before add() reads it.
  nextFn() = [](int64_t f, int c) { return c == 1 && f % 977 == 0 ? 0.25f : 0.01f; };
  add("spiky", "tf-1");
  for (int i = 0; i < 30; i++) pass();
  double want = 0;
  // Two interleaved channels make 2 * 2048 floats the last 2048 frames. Spikes come every 977
  // frames, so at least two lie inside, all on the right channel, hence hold[1].
  for (size_t i = out.size() - 2 * 2048; i < out.size(); i++) want = std::max(want, double(std::fabs(out[i])));
  EXPECT_NEAR(audio::masterMeter.hold[1], want, 1e-6);
}

// ---- taps ----

TEST_F(MixTest, TapsAreLazyPrunedAndGoneWhenHidden) {
  auto a = add("a", "tf-1");
  auto b = add("b", "tf-1");
  size_t autos = wa::Probe::autoCount(*song::ac);
  auto root = ui::newEl("lower");
  audio::mixBuild(root);
  audio::mixPlace(0, 0, 800, 400, true);
  EXPECT_TRUE(audio::mixTaps.empty()) << "no tap before a meter pass";
  auto c = ui::newCtx();
  plat::Image img(800, 400);
  c->begin(img);
  audio::drawMixMeters(*c);
  EXPECT_EQ(audio::mixTaps.size(), 3u) << "two channels and the master";
  // Holding the node keeps its edges countable after the channel has left the song.
  wa::NodeP ao = a->masterDev->inst->output;
  size_t edges = wa::Probe::outEdges(*ao);
  deleteChannel(0);
  audio::mixLists();
  while (audio::mixPass % 60 != 59) audio::drawMixMeters(*c);
  EXPECT_EQ(audio::mixTaps.size(), 3u);
  // The loop above stops with mixPass at 59 modulo 60, so this draw is the one that prunes.
  audio::drawMixMeters(*c);
  EXPECT_EQ(audio::mixTaps.size(), 2u) << "pruned at the 60th pass";
  EXPECT_EQ(wa::Probe::outEdges(*ao), edges - 1);
  audio::mixPlace(0, 0, 800, 400, false);
  EXPECT_TRUE(audio::mixTaps.empty());
  // Both channels are built alike, so the edge count taken from the first also fits the second.
  EXPECT_EQ(wa::Probe::outEdges(*b->masterDev->inst->output), edges - 1);
  EXPECT_EQ(wa::Probe::autoCount(*song::ac), autos) << "no tap analyser left to run";
}

}  // namespace
