// The preview and the decoded-file cache on a real-time context that the test renders itself:
// the output against the resampled file, the stop's decay, only the newest of quick selections
// sounding, the cache's bounds, and files that must not be read (a FIFO, a device, a broken file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/home.h"
#include "base/json.h"
#include "base/settings.h"
#include "browse/browse.h"
#include "media/codec.h"
#include "shell/drain.h"
#include "song/song.h"

namespace fs = std::filesystem;
using browse::bs;

namespace {

// A 16-bit stereo WAV at 44.1 kHz: two sines of different pitch, so left and right differ.
std::vector<uint8_t> wavBytes(int frames, double rate = 44100) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  uint32_t data = uint32_t(frames * 4);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(2);
  u32(uint32_t(rate));
  u32(uint32_t(rate * 4));
  u16(4);
  u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(data);
  for (int i = 0; i < frames; i++) {
    u16(uint16_t(int16_t(20000 * std::sin(2 * M_PI * 440 * i / rate))));
    u16(uint16_t(int16_t(15000 * std::sin(2 * M_PI * 660 * i / rate))));
  }
  return b;
}

struct Preview : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = tempHome() + "/prev";
    fs::create_directories(dir);
    bs = browse::bState{};
    base::settings = base::newObj();
    song::ac = wa::NewContext(48000);
    song::startAudio(song::ac);
    song::ac->Resume();
  }
  void TearDown() override {
    drainUntil([] { return true; });
    bs = browse::bState{};
    song::ac->Drain();
  }

  browse::bNodeP file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto n = std::make_shared<browse::bNode>();
    n->kind = "file";
    n->name = name;
    n->path = p;
    n->key = "f:" + p;
    return n;
  }
  // Renders n frames; left and right.
  std::pair<std::vector<float>, std::vector<float>> render(size_t n) {
    std::vector<float> inter(2 * n);
    song::ac->Render(inter.data(), inter.size());
    song::ac->Drain();
    std::vector<float> l(n), r(n);
    for (size_t i = 0; i < n; i++) {
      l[i] = inter[2 * i];
      r[i] = inter[2 * i + 1];
    }
    return {l, r};
  }
};

TEST_F(Preview, ThePreviewIsTheResampledFileAtThePreviewLevelBesideTheMasterBus) {
  auto bytes = wavBytes(22050);
  auto n = file("tone.wav", bytes);
  // The master bus is silenced: the preview must not pass through it.
  song::masterGain->Gain.SetValue(0);
  render(256);  // the clock moves on before the request
  double t = song::ac->CurrentTime();
  browse::bPreview(n);
  ASSERT_TRUE(drainUntil([] { return bs.cur != nullptr; }));
  EXPECT_EQ(bs.heard, n->key);
  media::pcm p;
  ASSERT_EQ(media::decodePCM(media::byteView(bytes.data(), bytes.size()), p), "");
  auto wl = media::resample(p.ch[0], 44100, 48000), wr = media::resample(p.ch[1], 44100, 48000);
  size_t start = size_t(std::ceil((t + 0.01) * 48000)) - 256;
  auto [l, r] = render(start + wl.size() + 512);
  double worst = 0;
  for (size_t i = 0; i < l.size(); i++) {
    double el = i >= start && i - start < wl.size() ? 0.5 * wl[i - start] : 0;
    double er = i >= start && i - start < wr.size() ? 0.5 * wr[i - start] : 0;
    worst = std::max({worst, std::abs(l[i] - el), std::abs(r[i] - er)});
  }
  EXPECT_LT(worst, 1e-6);
  // Played once to its end: the source lets go and the row's square goes.
  render(1024);
  drainUntil([] { return bs.cur == nullptr; }, std::chrono::seconds(5));
  EXPECT_TRUE(bs.heard.empty());
}

TEST_F(Preview, TheLevelIsClampedAndDefaultsToAHalf) {
  struct c {
    base::Value v;
    double want;
  } table[] = {{base::Value(2.0), 1}, {base::Value(-1.0), 0}, {base::Value(0.7), 0.7}, {base::Value("loud"), 0.5}, {base::Value(), 0.5}};
  for (auto& x : table) {
    base::settings->Set("previewLvl", x.v);
    EXPECT_EQ(browse::bLevel(), x.want);
  }
  base::settings->Del("previewLvl");
  EXPECT_EQ(browse::bLevel(), 0.5);
}

TEST_F(Preview, AStopFadesWithATenMillisecondTimeConstantAndIsSilentFrom60) {
  // A constant signal makes the fade readable: a DC file of 1 s.
  auto bytes = wavBytes(1);
  bs.decodeFile = [](const std::vector<uint8_t>&, std::vector<std::vector<float>>& ch, double& rate) {
    ch = {std::vector<float>(48000, 0.8f)};
    rate = 48000;
    return true;
  };
  auto n = file("dc.wav", bytes);
  browse::bPreview(n);
  ASSERT_TRUE(drainUntil([] { return bs.cur != nullptr; }));
  render(38 * 128);  // whole quanta, so the stop lands on the first frame rendered after it
  double t = song::ac->CurrentTime();
  browse::bPrevStop();
  EXPECT_TRUE(bs.heard.empty());
  auto [l, r] = render(4800);
  for (size_t i = 0; i < l.size(); i += 7) {
    double dt = double(i) / 48000;
    if (dt < 0.059) {
      EXPECT_NEAR(l[i], 0.4 * std::exp(-dt / 0.01), 2e-3) << dt;
    } else if (dt > 0.0605) {
      ASSERT_EQ(l[i], 0) << dt;
    }
  }
  (void)t;
}

TEST_F(Preview, OnlyTheNewestOfQuickSelectionsSoundsAndTheCacheKeepsTheLastThree) {
  // Each decode waits until the main thread has taken in the one before it: released as soon as
  // the one before returned, two readers would race to post their results.
  std::atomic<int> turn{0};
  bs.decodeFile = [&turn](const std::vector<uint8_t>& b, std::vector<std::vector<float>>& ch, double& rate) {
    int me = b[0] - '0';
    while (turn < me) std::this_thread::yield();
    ch = {std::vector<float>(4800, 0.1f * float(me + 1))};
    rate = 48000;
    return true;
  };
  std::set<std::string> taken;
  auto takeIn = [&] {
    for (auto& a : bs.cache) taken.insert(a->path);
    turn = int(taken.size());
  };
  std::vector<browse::bNodeP> files;
  for (int i = 0; i < 4; i++) files.push_back(file("f" + std::to_string(i) + ".wav", {uint8_t('0' + i)}));
  for (auto& f : files) browse::bPreview(f);
  ASSERT_TRUE(drainUntil([&] {
    takeIn();
    return bs.cache.size() == 3 && bs.cur && taken.size() == 4;
  }));
  EXPECT_EQ(bs.heard, files[3]->key) << "only the fourth sounds";
  drainUntil([] { return false; }, std::chrono::seconds(0));
  ASSERT_EQ(bs.cache.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(bs.cache[size_t(i)]->path, files[size_t(i + 1)]->path);
  // A cached file starts in the same step, without a posted job.
  browse::bPreview(files[2]);
  EXPECT_EQ(bs.heard, files[2]->key);
  // The byte bound drops the oldest but always keeps the newest.
  size_t cap = browse::cacheCap;
  browse::cacheCap = 1;
  turn = 0;
  browse::bPreview(files[0]);
  ASSERT_TRUE(drainUntil([&] { return bs.heard == files[0]->key; }));
  EXPECT_EQ(bs.cache.size(), 1u);
  EXPECT_EQ(bs.cache[0]->path, files[0]->path);
  browse::cacheCap = cap;
}

TEST_F(Preview, FilesThatCannotBeReadPlayNothingAndBlockNothing) {
  // A damaged file: no preview and, as previews are quiet, no notice.
  auto bad = file("bad.wav", {'R', 'I', 'F', 'F', 0, 0});
  browse::bPreview(bad);
  drainUntil([] { return false; }, std::chrono::seconds(2));
  EXPECT_FALSE(bs.cur);
  EXPECT_TRUE(bs.cache.empty());
  // A FIFO and a link to an endless device named like samples are refused without being read.
  std::string fifo = dir + "/a.wav", zero = dir + "/z.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  EXPECT_FALSE(browse::readWhole(fifo));
  EXPECT_FALSE(browse::readWhole(zero));
  EXPECT_FALSE(browse::readWhole(dir + "/missing.wav"));
  EXPECT_FALSE(browse::readWhole(dir));
  auto ok = browse::readWhole(bad->path);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 6u);
}

}  // namespace
