// Input monitoring: the reader's margins and jumps, rate conversion against a Python reference,
// one ring read per quantum for every monitoring channel, and when a channel monitors.
#include <cmath>
#include <set>
#include <sstream>

#include <fstream>

#include "base/home.h"
#include "base/jobs.h"
#include "devices/devices.h"
#include "fixture.h"
#include "song/outside.h"
#include "song/channels.h"
#include "song/song.h"
#include "wa/wa.h"

namespace {

using qvtest::run;

std::string tmpPath(const std::string& name) { return tempHome() + "/" + name; }

// Writes n frames of c channels whose channel j of absolute frame f is val(f, j), as the capture
// thread would, in one block.
void push(int n, int c, const std::function<float(int64_t, int)>& val) {
  // Samples are interleaved by frame. The frame number starts from the running total read before
  // the push, so values go on without a gap from one push to the next and a test can tell which
  // frame it got back.
  std::vector<float> b(size_t(n) * size_t(c));
  int64_t f0 = audio::monTotal.load();
  for (int i = 0; i < n; i++)
    for (int j = 0; j < c; j++) b[size_t(i * c + j)] = val(f0 + i, j);
  audio::inPush(b.data(), n, c);
}

// Each sample names its frame and channel: frame 300 of channel 1 is 300.25. Values stay under
// 10008 in steps of a quarter, which a float holds exactly, so tests may compare with ==. Channel
// 0 is 0 at every multiple of 10007.
float frameVal(int64_t f, int j) { return float(f % 10007) + 0.25f * float(j); }

struct Monitor : AudioFixture {
  void SetUp() override {
    AudioFixture::SetUp();
    audio::monRecording = nullptr;
  }
  // A new input at the rate; the reader resynchronises at its next read.
  void open(int ch, double rate) {
    // The last argument is the input's own delay in seconds; TheLatencyLine counts the same 0.01
    // as 10 ms.
    audio::inSetup(ch, rate, 0.01);
    auto& m = audio::monR;
    // The reader is one global shared by all tests, so what an earlier test left in it (margin,
    // fraction, fill) is cleared before the first read.
    m.q = -1;
    m.have = m.prime = false;
    m.pad = m.ok = 0;
    m.frac = 0;
    m.fill.store(0);
    EXPECT_FALSE(audio::monR.read(48000, true));  // priming: nothing buffered yet
    EXPECT_TRUE(audio::monR.prime);
  }
  int64_t buffered() const { return audio::monTotal.load() - audio::monR.pos; }
};

TEST_F(Monitor, ACaptureStreamHoldsItsBlockAndJumpsWhenFarAhead) {
  open(1, 48000);
  // Blocks of 480 frames: hold 128 + 480 = 608; up to 608 + 960 + 512 = 2080 may wait.
  push(2080, 1, frameVal);
  // Stored after the push, so that the hold is worked out from 480-frame blocks whatever size the
  // push had. The other tests keep the same order.
  audio::inBlock.store(480);
  EXPECT_EQ(audio::monR.hold(1, true), 608);
  int64_t start = audio::monR.pos;
  ASSERT_TRUE(audio::monR.read(48000, true));
  EXPECT_EQ(audio::monR.pos, start + 128) << "2080 buffered is not too many";
  for (int i = 0; i < 128; i++) ASSERT_EQ(audio::monR.buf[0][i], frameVal(start + i, 0));
  // One frame more than the limit: the reader jumps to leave a hold, then reads.
  push(int(2081 - buffered()), 1, frameVal);
  audio::inBlock.store(480);
  ASSERT_EQ(buffered(), 2081);
  int64_t w = audio::monTotal.load();
  ASSERT_TRUE(audio::monR.read(48000, true));
  // The jump leaves 608 frames and the same read then takes 128 of them, so 480 remain and the
  // first sample is 608 frames before the write position.
  EXPECT_EQ(buffered(), 608 - 128);
  EXPECT_EQ(audio::monR.buf[0][0], frameVal(w - 608, 0));
}

TEST_F(Monitor, JackInputsHoldNoBlock) {
  open(2, 48000);
  push(1152, 2, frameVal);
  audio::inBlock.store(256);
  // Without the block the hold is one quantum, 128 frames. The limit is then 128 + 2 * 256 + 512 =
  // 1152.
  EXPECT_EQ(audio::monR.hold(1, false), 128);
  ASSERT_TRUE(audio::monR.read(48000, false));
  EXPECT_EQ(buffered(), 1152 - 128) << "1152 buffered is not too many";
  push(int(1153 - buffered()), 2, frameVal);
  audio::inBlock.store(256);
  ASSERT_TRUE(audio::monR.read(48000, false));
  // The jump leaves only the 128 frames held, and the read uses them all up.
  EXPECT_EQ(buffered(), 0);
  EXPECT_EQ(audio::monR.buf[1][5], frameVal(audio::monR.pos - 128 + 5, 1));
}

TEST_F(Monitor, UnderrunsWidenTheMarginAndCleanRunsNarrowIt) {
  open(1, 48000);
  // Each round ends in one underrun, which adds 128 to the margin and sends the reader back to
  // priming. The next round has to push the new, larger hold before anything is delivered.
  for (int k = 1; k <= 3; k++) {
    // Enough for the hold, then reading without new frames until it runs dry.
    push(audio::monR.hold(1, true) + 256, 1, frameVal);
    audio::inBlock.store(128);
    int delivered = 0;
    while (audio::monR.read(48000, true)) delivered++;
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(audio::monR.pad, 128 * k);
    EXPECT_TRUE(audio::monR.prime);
  }
  // 10 s of clean quanta (3750 at 48 kHz), then one more: the margin goes down by 128.
  audio::inBlock.store(128);
  // The hold depends on inBlock, so 128 is stored before it is computed and again after this push,
  // whose size is the whole hold.
  push(audio::monR.hold(1, true), 1, frameVal);
  audio::inBlock.store(128);
  for (int q = 0; q < 3750; q++) {
    ASSERT_TRUE(audio::monR.read(48000, true)) << q;
    // Each read takes 128 frames and this puts 128 back, so the level stays the same and no
    // quantum underruns.
    push(128, 1, frameVal);
  }
  EXPECT_EQ(audio::monR.pad, 384);
  ASSERT_TRUE(audio::monR.read(48000, true));
  EXPECT_EQ(audio::monR.pad, 256);
}

TEST_F(Monitor, ConvertsFrom44100To48000LikeTheReference) {
  if (run("/usr/bin/python3 -c 'pass'").second != 0) GTEST_SKIP() << "no python3";
  open(1, 44100);
  const int64_t w0 = audio::monTotal.load();
  // A sawtooth-like pattern between -0.5 and 0.5, counted from w0 so that its frame 0 is the
  // script's k = 0. Both sides round to a 32-bit float, so they interpolate between the same
  // inputs.
  auto x = [w0](int64_t f, int) { return float(double(((f - w0) * 37) % 101) / 101 - 0.5); };
  push(441, 1, x);
  push(441, 1, x);
  std::set<int> needs;
  std::vector<float> got;
  for (int q = 0; q < 100; q++) {
    while (buffered() < 700) push(441, 1, x);
    needs.insert(audio::monR.need(44100.0 / 48000));
    ASSERT_TRUE(audio::monR.read(48000, true)) << q;
    got.insert(got.end(), audio::monR.buf[0], audio::monR.buf[0] + 128);
  }
  // 128 output frames span 128 * 0.91875 = 117.6 input frames. The last one lies at frac + 116.68
  // and needs the frame after it too: frac 0 or 0.2 needs 118 frames, frac 0.4, 0.6 or 0.8 needs
  // 119.
  EXPECT_EQ(needs, (std::set<int>{118, 119}));
  EXPECT_EQ(audio::monR.pad, 0);
  std::string script = tmpPath("conv.py");
  {
    std::ofstream f(script);
    // The reference carries the fraction from quantum to quantum: 117.6 moves pos by 117 and
    // leaves 0.6, the next quantum reaches 118.2 and moves it by 118. Dropping the fraction would
    // drift from the input.
    f << R"(import math, struct
def x(k):
    return struct.unpack('f', struct.pack('f', ((k * 37) % 101) / 101 - 0.5))[0]
ratio = 44100 / 48000
pos, frac = 0, 0.0
out = []
for q in range(100):
    for i in range(128):
        p = frac + i * ratio
        k = pos + math.floor(p)
        t = p - math.floor(p)
        x0, x1 = x(k), x(k + 1)
        out.append(x0 + t * (x1 - x0))
    qq = 128 * ratio + frac
    pos += math.floor(qq)
    frac = qq - math.floor(qq)
print(' '.join(repr(v) for v in out))
)";
  }
  auto [text, rc] = run("/usr/bin/python3 " + script);
  ASSERT_EQ(rc, 0) << text;
  std::istringstream is(text);
  std::vector<double> want;
  for (double v; is >> v;) want.push_back(v);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < got.size(); i++) ASSERT_NEAR(got[i], want[i], 1e-6) << i;
}

// Copies what reaches it, every quantum.
struct Probe : wa::Proc {
  std::vector<float> got;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port>, double) override {
    // An input with no channels is recorded as zeros, so probes on the same context stay aligned
    // sample by sample.
    for (int i = 0; i < wa::Quantum; i++) got.push_back(in[0].n > 0 ? in[0][0][i] : 0.f);
  }
};

struct MonitorSong : Monitor {
  void SetUp() override {
    Monitor::SetUp();
    song::tracks.clear();
    song::places.clear();
    song::startAudio(wa::NewOffline(2, 48000, 48000));
    // The master strip is a single gain that is both input and output of the device.
    devices::registerKind(devices::DevDef{"master", "effect", "strip", 900, 150, true, [](devices::Host& h) {
                                            auto i = std::make_shared<devices::Inst>();
                                            auto g = h.ac->CreateGain();
                                            i->input = g;
                                            i->output = g;
                                            return i;
                                          }});
  }
  void TearDown() override {
    song::tracks.clear();
    // With the tracks gone, this tick drops their monitors before the fixture is taken down.
    audio::monTick();
    Monitor::TearDown();
  }
  song::TrackP chan(const std::string& mon, bool isAudio = true) {
    auto t = std::make_shared<song::Track>();
    t->name = "a";
    t->dev = isAudio ? "audio" : "";
    t->mon = mon;
    song::tracks.push_back(t);
    // places gets an entry for each track, added before the track is built.
    song::places.emplace_back();
    song::buildTrack(*t);
    return t;
  }
};

TEST_F(MonitorSong, TwoChannelsShareOneReadAQuantum) {
  open(2, 48000);
  auto a = chan("in"), b = chan("in");
  // Swapped stereo: left comes from input 2 and right from input 1. It is set before monTick makes
  // the monitor.
  b->inCh = "2/1";
  audio::monTick();
  EXPECT_EQ(audio::monCount(), 2u);
  std::vector<std::shared_ptr<Probe>> probes;
  for (auto& t : {a, b}) {
    auto p = std::make_shared<Probe>();
    auto n = song::ac->CreateProcessor(p, 1, {1});
    n->KeepAlive();
    t->in->Connect(n);
    probes.push_back(p);
  }
  push(512, 2, frameVal);
  audio::inBlock.store(128);
  auto buf = wa::CreateBuffer(2, 128 * 40, 48000);
  int64_t first = -1;
  for (int q = 0; q < 40; q++) {
    int64_t before = audio::monR.pos;
    song::ac->RenderRange(*buf, q * 128, (q + 1) * 128);
    // While the reader is still priming it has nothing for the quantum, and the position is not
    // checked.
    if (audio::monR.have) {
      if (first < 0) first = before;
      // A read for each channel would move the position by 256.
      EXPECT_EQ(audio::monR.pos - before, 128) << "one read for both channels";
    }
    push(128, 2, frameVal);
    audio::inBlock.store(128);
  }
  ASSERT_GE(first, 0);
  ASSERT_EQ(probes[0]->got.size(), probes[1]->got.size());
  // Left of b is input 2: its samples are a's plus a quarter.
  size_t sounding = 0;
  for (size_t i = 0; i < probes[0]->got.size(); i++) {
    // Skips the silence before the reader starts, and also a real sample of 0, which frameVal
    // gives at multiples of 10007.
    if (probes[0]->got[i] == 0) continue;
    sounding++;
    ASSERT_EQ(probes[1]->got[i], probes[0]->got[i] + 0.25f) << i;
  }
  // Guards against a loop that compared only silence: more than 30 of the 40 quanta must have
  // carried sound.
  EXPECT_GT(sounding, 128u * 30);
  // The channel leaves the song: its monitor goes.
  song::tracks.pop_back();
  audio::monTick();
  EXPECT_EQ(audio::monCount(), 1u);
}

TEST_F(MonitorSong, WhenAChannelMonitors) {
  auto rec = chan("auto"), other = chan("auto"), in = chan("in"), off = chan("off"), none = chan(""),
       inst = chan("in", false);
  // The callback refers to a local of this test, so it has to be cleared before the test ends.
  // "auto" follows its answer, while "in" monitors without it.
  audio::monRecording = [&](const song::Track& t) { return &t == rec.get(); };
  EXPECT_TRUE(audio::monNow(*rec));
  EXPECT_FALSE(audio::monNow(*other));
  EXPECT_TRUE(audio::monNow(*in));
  EXPECT_FALSE(audio::monNow(*off));
  EXPECT_FALSE(audio::monNow(*none));
  // Mode "in" is not enough: a track whose device is not "audio" does not monitor.
  EXPECT_FALSE(audio::monNow(*inst));
  EXPECT_TRUE(audio::monNeeded());
  // An export silences monitoring whatever the channel's mode.
  audio::exportMute.store(true);
  EXPECT_FALSE(audio::monNow(*in));
  EXPECT_FALSE(audio::monNeeded());
  audio::exportMute.store(false);
  audio::monRecording = nullptr;
  EXPECT_FALSE(audio::monNow(*rec));
  // Only monitoring channels get a node; it stays once made.
  audio::monTick();
  EXPECT_EQ(audio::monCount(), 1u);
  in->mon = "off";
  audio::monTick();
  // Turning the mode off keeps the node, unlike removing the track from the song, which drops it.
  EXPECT_EQ(audio::monCount(), 1u);
}

TEST_F(MonitorSong, TheLatencyLine) {
  EXPECT_EQ(audio::monLine(), "");
  chan("in");
  // No capture stream open: nothing to say.
  EXPECT_EQ(audio::monLine(), "");
  auto s = std::make_shared<audio::inStream>();
  audio::inCur = s;
  audio::inSetup(1, 48000, 0.01);
  audio::inBlock.store(480);
  // 480 frames of block and 480 of fill make 960, which is 20 ms at 48 kHz.
  audio::monR.fill.store(480);
  audio::outNow.delay = 0.02;
  // 20 ms out, 20 ms of blocks and buffer, 10 ms in.
  EXPECT_EQ(audio::monLine(), " · round trip 50 ms");
  // The stream is global state, and later tests expect none to be open.
  audio::inCur = nullptr;
}

}  // namespace

namespace {

TEST_F(MonitorSong, TheInputBarChoices) {
  auto t = chan("off");
  t->inCh = "";
  audio::inCur = nullptr;
  // With no stream open, the choices come from this channel count: a header, two mono rows and one
  // stereo pair.
  audio::inDefN = 2;
  auto rows = audio::inRows(*t);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].header);
  EXPECT_EQ(rows[0].label, "input");
  std::vector<std::pair<std::string, std::string>> got;
  for (size_t k = 1; k < rows.size(); k++) got.push_back({rows[k].label, rows[k].act});
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"mono 1", "1"}, {"mono 2", "2"}, {"stereo 1/2", "1/2"}}));
  EXPECT_TRUE(rows[1].on) << "an empty spec reads as 1";
  base::changeMark = false;
  // The empty spec already means input 1, so choosing "1" changes nothing: the spec stays empty
  // and the song is not marked as changed.
  audio::inChoose(*t, "1");
  EXPECT_EQ(t->inCh, "");
  EXPECT_FALSE(base::changeMark);
  audio::inChoose(*t, "1/2");
  EXPECT_EQ(t->inCh, "1/2");
  EXPECT_TRUE(base::changeMark);
  auto mons = audio::monRows(*t);
  ASSERT_EQ(mons.size(), 4u);
  EXPECT_EQ(mons[2].label, "auto, while recording");
  EXPECT_TRUE(mons[1].on);  // "off" for an empty mode
  base::changeMark = false;
  audio::monChoose(*t, "in");
  EXPECT_EQ(t->mon, "in");
  EXPECT_TRUE(base::changeMark);
  // No monTick is called here, so the choice itself must have made the node.
  EXPECT_EQ(audio::monCount(), 1u) << "the choice retunes monitoring";
  audio::monChoose(*t, "off");
  // "off" is stored as an empty mode.
  EXPECT_EQ(t->mon, "");
  audio::inDefN = 0;
}

}  // namespace
