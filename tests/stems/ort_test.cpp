// The ONNX Runtime binding: loading (libraries that are not a runtime, a wrong architecture, once
// per process), sessions over good and bad model files, runs checked element by element against
// the stand-in model, output sizes, terminating before and during a run, and closing.
#include <atomic>
#include <chrono>
#include <thread>

#include "stems/fix.h"
#include "stems/stems.h"

using namespace stems;
using namespace stemfix;

namespace {

const ortRT* realRT() {
  auto [rt, e] = ortLoad(ortLib());
  EXPECT_EQ(e, "");
  return rt;
}

// Inputs of the stand-in's shapes: "mix" and "mag" filled by the index.
struct io {
  std::vector<float> mix = std::vector<float>(sepWavN), mag = std::vector<float>(sepMagN);
  std::vector<float> spec = std::vector<float>(4 * sepMagN, -7.f), wav = std::vector<float>(4 * sepWavN, -7.f);
  io() {
    for (size_t i = 0; i < mix.size(); i++) mix[i] = float(i % 1000) / 1000 - 0.5f;
    for (size_t i = 0; i < mag.size(); i++) mag[i] = float(i % 777) / 777;
  }
  std::string run(ortSession& s) {
    return s.runF32({{"mix", mix.data(), mix.size(), {1, 2, sepS}}, {"mag", mag.data(), mag.size(), {1, 4, sepBins, sepFrames}}},
                    {"spec", "wav"}, {&spec, &wav});
  }
};

}  // namespace

TEST(StemRuntime, LibrariesThatAreNotARuntimeSaySo) {
  tmpDir d;
  // The fake with a table request that gives none, with its machine field turned into ARM64's.
  run("cp '" FAKE2 "' '" + d / "arm.so" + "' && printf '\\267\\000' | dd of='" + d / "arm.so" +
      "' bs=1 seek=18 conv=notrunc 2>/dev/null");
  run("head -c 5000 /dev/urandom > '" + d / "random.so" + "'");
  struct Case {
    const char* name;
    std::string path, want;  // want "": any loader error but those of the table
  } cases[] = {
      {"no OrtGetApiBase", FAKE0, "not an onnx runtime library"},
      {"an API base that is null", FAKE1, "onnx runtime has no api"},
      {"no table for version 16", FAKE2, "onnx runtime is too old"},
      {"another architecture", d / "arm.so", ""},
      {"random bytes", d / "random.so", ""},
      {"no file", d / "none.so", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [rt, e] = ortBind(c.path);
    EXPECT_EQ(rt.api, nullptr);
    if (!c.want.empty()) {
      EXPECT_EQ(e, c.want);
    } else {
      EXPECT_FALSE(e.empty());
      EXPECT_NE(e.find(c.path), std::string::npos) << e;  // the loader's own text names the file
    }
  }
}

TEST(StemRuntime, LoadsOncePerProcess) {
  NEED_ORT();
  const ortRT* a = realRT();
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->env, nullptr);
  EXPECT_NE(a->mem, nullptr);
  auto [b, e] = ortLoad(FAKE0);
  EXPECT_EQ(b, a);
  EXPECT_EQ(e, "");
}

TEST(StemRuntime, BadModelFilesGiveTheRuntimesError) {
  NEED_ORT();
  const ortRT* rt = realRT();
  ASSERT_NE(rt, nullptr);
  tmpDir d;
  run("head -c 100000 /dev/urandom > '" + d / "random.onnx" + "'; mkdir '" + d / "htdemucs.onnx" + "'");
  for (const std::string& p : {d / "random.onnx", d / "htdemucs.onnx", d / "none.onnx"}) {
    SCOPED_TRACE(p);
    auto [s, e] = ortOpen(*rt, p, 2);
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(e.empty());
  }
}

TEST(StemRuntime, ARunGivesTheModelsOutputs) {
  NEED_ORT();
  const ortRT* rt = realRT();
  ASSERT_NE(rt, nullptr);
  // A path that is not ASCII reaches the runtime as its UTF-8 bytes.
  tmpDir d;
  const std::string dir = d / "st\xc3\xabms \xc3\xbc";
  run("mkdir -p '" + dir + "' && cp '" + model("a") + "' '" + dir + "/htdemucs.onnx'");
  auto [s, e] = ortOpen(*rt, dir + "/htdemucs.onnx", 2);
  ASSERT_EQ(e, "");
  ASSERT_NE(s, nullptr);
  io x;
  ASSERT_EQ(x.run(*s), "");
  // "wav": the source's gain times the channel of "mix"; "spec": the swapped channel of "mag"
  // times the source's bin and frame masks (models.py).
  const float gain[4][2] = {{0.1f, 0.2f}, {0.3f, 0.15f}, {0.25f, 0.05f}, {0.05f, 0.4f}};
  for (int src = 0; src < 4; src++)
    for (int c = 0; c < 2; c++)
      for (size_t k : {size_t(0), size_t(12345), size_t(sepS - 1)})
        EXPECT_FLOAT_EQ(x.wav[size_t(src) * sepWavN + size_t(c) * sepS + k], gain[src][c] * x.mix[size_t(c) * sepS + k]);
  const size_t chan = size_t(sepBins) * sepFrames;
  for (int src = 0; src < 4; src++)
    for (int c = 0; c < 4; c++)
      for (int bin : {0, 700, 2047})
        for (int f : {0, 100, 335}) {
          const double bm = 0.5 + 0.5 * std::cos(2 * M_PI * bin * (src + 1) / 2048);
          const double fm = 0.75 + 0.25 * std::sin(2 * M_PI * f * (src + 1) / 336);
          const size_t at = size_t(bin) * sepFrames + size_t(f);
          EXPECT_NEAR(x.spec[size_t(src) * sepMagN + size_t(c) * chan + at],
                      x.mag[size_t((c + 2) % 4) * chan + at] * float(bm) * float(fm), 1e-6);
        }
}

TEST(StemRuntime, OutputsOfTheWrongSizeCopyNothing) {
  NEED_ORT();
  const ortRT* rt = realRT();
  ASSERT_NE(rt, nullptr);
  {
    auto [s, e] = ortOpen(*rt, model("a"), 1);
    ASSERT_NE(s, nullptr);
    io x;
    x.wav.push_back(-7.f);  // one more than the model gives
    EXPECT_EQ(x.run(*s), "the model gave an output of an unexpected size");
    EXPECT_TRUE(std::all_of(x.wav.begin(), x.wav.end(), [](float v) { return v == -7.f; }));
  }
  {
    auto [s, e] = ortOpen(*rt, model("b"), 1);  // gives one value short
    ASSERT_NE(s, nullptr);
    io x;
    EXPECT_EQ(x.run(*s), "the model gave an output of an unexpected size");
    EXPECT_TRUE(std::all_of(x.wav.begin(), x.wav.end(), [](float v) { return v == -7.f; }));
  }
}

// The outputs are copied as 4-byte floats: one of bytes or doubles with the right element count
// must not be read as floats (bytes were read far past their buffer).
TEST(StemRuntime, OutputsOfAnotherTypeCopyNothing) {
  NEED_ORT();
  const ortRT* rt = realRT();
  ASSERT_NE(rt, nullptr);
  for (const char* kind : {"e", "f"}) {
    SCOPED_TRACE(kind);
    auto [s, e] = ortOpen(*rt, model(kind), 1);
    ASSERT_NE(s, nullptr) << e;
    io x;
    EXPECT_EQ(x.run(*s), "the model gave an output that is not of 32-bit floats");
    EXPECT_TRUE(std::all_of(x.wav.begin(), x.wav.end(), [](float v) { return v == -7.f; }));
  }
}

// A pipe named like the model: the runtime would wait for a writer for ever.
TEST(StemRuntime, AModelThatIsNoRegularFileIsRefusedAtOnce) {
  NEED_ORT();
  const ortRT* rt = realRT();
  ASSERT_NE(rt, nullptr);
  tmpDir d;
  ASSERT_EQ(mkfifo((d / "htdemucs.onnx").c_str(), 0600), 0);
  auto [s, e] = ortOpen(*rt, d / "htdemucs.onnx", 1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(e, "the model is not a regular file");
  EXPECT_TRUE(ortBadModel(e));
}

TEST(StemRuntime, TerminateAndClose) {
  NEED_ORT();
  const ortRT* rt = realRT();
  ASSERT_NE(rt, nullptr);
  {
    auto [s, e] = ortOpen(*rt, model("a"), 1);
    ASSERT_NE(s, nullptr);
    s->terminate();
    io x;
    EXPECT_EQ(x.run(*s), "cancelled");
    EXPECT_EQ(x.wav[0], -7.f);
    EXPECT_EQ(x.run(*s), "cancelled");  // and every later one
  }
  {
    auto [s, e] = ortOpen(*rt, model("a"), 1);
    ASSERT_NE(s, nullptr);
    s->close();
    s->close();
    EXPECT_EQ(s->s, nullptr);
    io x;
    EXPECT_EQ(x.run(*s), "cancelled");
  }
}

TEST(StemRuntime, ARunningModelStopsWhenTerminated) {
  NEED_ORT();
  const ortRT* rt = realRT();
  ASSERT_NE(rt, nullptr);
  auto [s, e] = ortOpen(*rt, model("c"), 2);
  ASSERT_NE(s, nullptr);
  io x;
  std::atomic<bool> in{false};
  std::string got;
  std::chrono::steady_clock::time_point end;
  std::thread t([&] {
    in = true;
    got = x.run(*s);
    end = std::chrono::steady_clock::now();
  });
  while (!in) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into Run, most likely
  const auto t0 = std::chrono::steady_clock::now();
  s->terminate();
  t.join();
  EXPECT_EQ(got, "cancelled");
  EXPECT_EQ(x.wav[0], -7.f);
  std::printf("stopped %.0f ms after terminate\n", std::chrono::duration<double, std::milli>(end - t0).count());
}
