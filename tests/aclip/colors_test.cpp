// Waveform colours against a numpy model text for text, the cache's single analysis per buffer,
// ids that never hand a dead buffer's colours to a new one, and the progress batch.
#include <fstream>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "song/projfix.h"
#include "ui/kit.h"

using namespace song;
using namespace qvtest;

namespace {

const char* model = R"PY(
import sys, math, numpy as np
d = sys.argv[1]
fallback = '#202020'
bands = [(0.9, 0.2, 0.1), (0.1, 0.8, 0.3), (0.2, 0.3, 1.0)]  # low, middle, high
def hexb(x):
    if x != x: x = 0
    return '%02x' % int(math.floor(min(max(x, 0.0), 1.0) * 255 + 0.5))
def colors(x, rate):
    aL = 1 - math.exp(-2 * math.pi * 250 / rate)
    aH = 1 - math.exp(-2 * math.pi * 2500 / rate)
    N = x.shape[1]
    bins = np.zeros((512, 3))
    l250 = 0.0; l2500 = 0.0
    m = x.mean(axis=0)
    for i in range(N):
        v = float(m[i])
        if not math.isfinite(v): v = 0.0
        l2500 += (v - l2500) * aH
        l250 += (v - l250) * aL
        b = i * 512 // N
        bins[b, 0] += l250 * l250
        bins[b, 1] += (l2500 - l250) ** 2
        bins[b, 2] += (v - l2500) ** 2
    out = []
    w = [1, 1.8, 4]
    for k in range(512):
        e = [(math.sqrt(bins[k, j]) * w[j]) ** 2 for j in range(3)]
        S = sum(e)
        if not S > 0:
            out.append(fallback); continue
        c = [sum(e[j] * bands[j][q] for j in range(3)) / S for q in range(3)]
        mx = max(c)
        if mx > 0: c = [v / mx for v in c]
        out.append('#' + ''.join(hexb(v) for v in c))
    return out
rng = np.random.default_rng(5)
R = 48000
t = np.arange(R // 2) / R
sigs = {
  'noise': (rng.random((2, R // 2)) - 0.5),
  'chirp': np.sin(2 * np.pi * (50 * t + 0.5 * 16000 * t * t))[None, :],
  'low': np.sin(2 * np.pi * 100 * t)[None, :],
  'high': np.sin(2 * np.pi * 10000 * t)[None, :],
  'silence': np.zeros((1, 4800)),
  'short': (rng.random((1, 300)) - 0.5),
}
for name, x in sigs.items():
    x = x.astype(np.float32)
    x.astype('<f4').tofile(d + '/' + name + '.f32')
    open(d + '/' + name + '.txt', 'w').write('\n'.join(colors(x.astype(np.float64), R)))
    open(d + '/' + name + '.ch', 'w').write(str(x.shape[0]))
print('ok')
)PY";

bool havePy() { return run("/usr/bin/python3 -c 'import numpy' 2>/dev/null").second == 0; }

struct Colors : ProjTest {
  void SetUp() override {
    ProjTest::SetUp();
    aclip::waveReset();
  }
};

}  // namespace

TEST_F(Colors, MatchTheModelTextForText) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  std::string dir = tmpDir();
  writeFile(dir + "/m.py", model);
  auto [out, rc] = run("/usr/bin/python3 " + dir + "/m.py " + dir + " 2>&1");
  ASSERT_EQ(rc, 0) << out;
  const aclip::rgb low{0.9, 0.2, 0.1}, mid{0.1, 0.8, 0.3}, high{0.2, 0.3, 1.0};
  for (std::string name : {"noise", "chirp", "low", "high", "silence", "short"}) {
    SCOPED_TRACE(name);
    int ch = std::stoi(readFile(dir + "/" + name + ".ch"));
    std::string raw = readFile(dir + "/" + name + ".f32");
    size_t n = raw.size() / 4 / size_t(ch);
    auto b = wa::CreateBuffer(ch, int(n), 48000);
    for (int c = 0; c < ch; c++) std::memcpy(b->Ch[size_t(c)].data(), raw.data() + 4 * n * size_t(c), 4 * n);
    auto got = aclip::computeWaveColors(*b, "#202020", int64_t(n), low, mid, high);
    std::istringstream want(readFile(dir + "/" + name + ".txt"));
    std::string line;
    for (size_t k = 0; k < 512; k++) {
      ASSERT_TRUE(std::getline(want, line));
      ASSERT_EQ(got[k], line) << k;
    }
  }
}

TEST_F(Colors, DamagedSamplesAndTinyBuffers) {
  for (int n : {0, 1, 2047}) {
    auto b = wa::CreateBuffer(2, n, 44100);
    for (auto& ch : b->Ch)
      for (size_t i = 0; i < ch.size(); i++) ch[i] = i % 3 ? NAN : 0.5f;
    auto c = aclip::computeWaveColors(*b, "#000000", n, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    ASSERT_EQ(c.size(), 512u);
    for (auto& s : c) ASSERT_EQ(s.size(), 7u) << s;
  }
  EXPECT_EQ(aclip::hexByte(NAN), "00");
  EXPECT_EQ(aclip::hexByte(2), "ff");
  EXPECT_EQ(aclip::hexByte(0.5), "80");
  EXPECT_EQ(aclip::anaClock(75), "1:15");
  EXPECT_EQ(aclip::anaClock(59.6), "1:00");
}

TEST_F(Colors, OneAnalysisPerBufferAndIdsNeverReused) {
  auto b = wa::CreateBuffer(1, 48000, 48000);
  for (size_t i = 0; i < b->Ch[0].size(); i++) b->Ch[0][i] = float(std::sin(i * 0.01));
  EXPECT_FALSE(aclip::waveColors(b));
  // Looks while it runs start no second task and give the fallback; the task stores its colours
  // on its own thread, so on a busy machine it may already have ended: then they give its colours.
  aclip::waveColors(b);
  EXPECT_EQ(aclip::anaState().jobs, 1);
  const std::string meanwhile = aclip::waveColorAt(b, "fb", 0.5);
  // The task posts its end to the main thread.
  // Waits on the condition itself, with a deadline far past any busy machine's delay.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (aclip::anaState().done < 1 && std::chrono::steady_clock::now() < until) {
    base::drainMain();
    std::this_thread::yield();
  }
  ASSERT_EQ(aclip::anaState().done, 1);
  auto c = aclip::waveColors(b);
  ASSERT_TRUE(c);
  EXPECT_EQ(aclip::anaState().jobs, 1);
  EXPECT_TRUE(meanwhile == "fb" || meanwhile == (*c)[256]) << meanwhile;
  EXPECT_EQ(aclip::anaState().unitsDone, 48000);
  EXPECT_EQ(aclip::waveColorAt(b, "fb", 1.0), (*c)[511]);
  EXPECT_EQ(aclip::waveColorAt(b, "fb", -1), (*c)[0]);

  // A copy is a new buffer with its own id; a freed buffer's entry serves no one.
  wa::AudioBuffer copy = *b;
  EXPECT_NE(copy.Id, b->Id);
  uint64_t old = b->Id;
  b.reset();
  auto nb = wa::CreateBuffer(1, 48000, 48000);
  EXPECT_NE(nb->Id, old);
  aclip::waveColorsPut(nb, std::vector<std::string>(512, "#010203"));
  EXPECT_EQ(aclip::waveColorAt(nb, "fb", 0.2), "#010203");
}

TEST_F(Colors, TheProgressBatch) {
  aclip::anaAdd(100);
  aclip::anaAdd(0);
  aclip::anaAdd(50);
  auto s = aclip::anaState();
  EXPECT_EQ(s.jobs, 3);
  EXPECT_EQ(s.units, 151);
  EXPECT_FALSE(s.finished);
  aclip::anaFileSet(std::string(50, 'x') + ".wav");
  EXPECT_EQ(aclip::anaState().file, std::string(40, 'x') + "...");
  for (int k = 0; k < 3; k++) aclip::anaDone();
  EXPECT_TRUE(aclip::anaState().finished);
  // A job after the finished batch starts a new one from 0.
  aclip::anaAdd(10);
  s = aclip::anaState();
  EXPECT_EQ(s.jobs, 1);
  EXPECT_EQ(s.done, 0);
  EXPECT_EQ(s.units, 10);
  aclip::anaDone();
}
