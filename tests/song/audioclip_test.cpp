// Audio clips: the resolved edit values, the mute and solo rule, the scheduler's restart rules,
// playback rendered against a WAV made with numpy, loading files (one, many, broken) and the riser
// against a reference written in Python.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "base/jobs.h"
#include "media/codec.h"
#include "song/bars.h"
#include "song/chanfix.h"

using namespace song;
using namespace qvtest;

namespace {

const char* py3 = "/usr/bin/python3";

// Exit status 0 from the import means that both the interpreter and numpy are there. The tests
// that compare against Python skip themselves otherwise.
bool havePy() { return run(std::string(py3) + " -c 'import numpy' 2>/dev/null").second == 0; }

// A Python script's standard output; the script is handed over in a file.
std::string pyOut(const std::string& script, const std::string& args = "") {
  // The arguments are appended to the command line unquoted, so they must be words the shell can
  // split at spaces.
  std::string f = tmpDir() + "/ref.py";
  writeFile(f, script);
  return run(std::string(py3) + " " + f + " " + args).first;
}

// At least one channel is needed, because the frame count is read from the first one. The given
// vectors then replace the storage that CreateBuffer made, so the other channels must have the
// same length as the first.
wa::BufferP bufOf(std::vector<std::vector<float>> ch, double rate = 48000) {
  auto b = wa::CreateBuffer(int(ch.size()), int(ch[0].size()), rate);
  b->Ch = std::move(ch);
  return b;
}

// Sets the flag and the buffer by hand, past putAudio: nothing here computes peaks or a name, and
// the length q is the caller's choice, not derived from the buffer.
ClipP audioClip(wa::BufferP b, double q) {
  auto c = clipOfLen(q);
  c->isAudio = true;
  c->audio = std::move(b);
  return c;
}

// Fixes the tempo at 120 bpm, which the expected numbers below rest on: a quarter lasts 0.5 s and
// a step of a quarter of that 0.125 s. TearDown clears the two replaceable functions because tests
// install lambdas that capture their locals by reference, and those must not be called once the
// test body has returned.
struct AudioClips : ChanTest {
  void SetUp() override {
    ChanTest::SetUp();
    bpm = baseBpm = 120;
  }
  void TearDown() override {
    sng.audDecode = nullptr;
    sng.riserRandom = nullptr;
    ChanTest::TearDown();
  }
  // An audio channel whose output goes straight to the destination, before the master bus.
  TrackP tapped() {
    // Both disconnects are needed: the first silences the master path, the second takes the
    // channel off it. What is rendered is then the channel alone and can be compared sample by
    // sample.
    auto t = built("aud", "audio");
    masterGain->Disconnect();
    t->pdc->pdo->Disconnect();
    t->pdc->pdo->Connect(ac->Destination());
    return t;
  }
};

TEST_F(AudioClips, ResolvedEditValues) {
  struct Case {
    const char* name;
    bool audio;
    std::function<void(AudioEdit&)> edit;
    double q;
    // The expected results: trim start and end in buffer seconds, playback rate, pitch factor, and
    // the reversed and stretched flags.
    double i, o, rate, pitch;
    bool rev, st;
  };
  const double d = 2.0;  // buffer seconds
  // Trims are clamped into the buffer and keep at least 0.01 s between them: in = 1 with out = 0.2
  // gives 1 to 1.01. Twelve semitones double the pitch, and the rate follows unless stretching is
  // on. Fit divides buffer time by clip time: 0.01 quarters are 0.005 s, 2 / 0.005 = 400, which is
  // held at 8. Warp markers switch off reverse, stretch and fit, but the 12 semitones still give a
  // rate of 2.
  const Case cases[] = {
      {"no edit, no audio", false, nullptr, 4, 0, 0, 1, 1, false, false},
      {"trim end without audio", false, [](AudioEdit& e) { e.hasOut = true, e.out = 1; }, 4, 0, 0.01, 1, 1, false, false},
      {"no edit", true, nullptr, 4, 0, d, 1, 1, false, false},
      {"trims", true, [](AudioEdit& e) { e.in = 0.5, e.hasOut = true, e.out = 1.5; }, 4, 0.5, 1.5, 1, 1, false, false},
      {"trim end before start", true, [](AudioEdit& e) { e.in = 1, e.hasOut = true, e.out = 0.2; }, 4, 1, 1.01, 1, 1, false, false},
      {"negative trim", true, [](AudioEdit& e) { e.in = -3; }, 4, 0, d, 1, 1, false, false},
      {"trim past the end", true, [](AudioEdit& e) { e.in = 9; }, 4, d - 0.01, d, 1, 1, false, false},
      {"semitones repitch", true, [](AudioEdit& e) { e.semi = 12; }, 4, 0, d, 2, 2, false, false},
      {"stretch keeps the rate", true, [](AudioEdit& e) { e.semi = 12, e.st = true; }, 4, 0, d, 1, 2, false, true},
      {"mode 4 repitches", true, [](AudioEdit& e) { e.semi = 12, e.st = true, e.wm = 4; }, 4, 0, d, 2, 2, false, false},
      // 4 quarters at 120 bpm are 2 s: a 2 s buffer fits at rate 1; 1 quarter asks for 4.
      {"fit", true, [](AudioEdit& e) { e.fit = true; }, 1, 0, d, 4, 4, false, false},
      {"fit clamps", true, [](AudioEdit& e) { e.fit = true; }, 0.01, 0, d, 8, 8, false, false},
      {"fit of length 0", true, [](AudioEdit& e) { e.fit = true; }, 0, 0, d, 8, 8, false, false},
      {"fit with stretch", true, [](AudioEdit& e) { e.fit = true, e.st = true; }, 1, 0, d, 4, 1, false, true},
      {"reversed", true, [](AudioEdit& e) { e.rev = true; }, 4, 0, d, 1, 1, true, false},
      {"warp markers win", true,
       [](AudioEdit& e) { e.rev = e.st = e.fit = true, e.semi = 12, e.warp = {{0, 0}, {1, 1}}; }, 1, 0, d, 2, 2, false,
       false},
      {"not a number", true, [](AudioEdit& e) { e.in = NAN, e.semi = NAN, e.fi = NAN; }, 4, 0, d, 1, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = clipOfLen(c.q);
    if (c.audio) k->audio = bufOf({std::vector<float>(96000)});
    // Rows with a null function leave the clip without an AudioEdit of their own, so they cover
    // the defaults.
    if (c.edit) {
      k->a = std::make_shared<AudioEdit>();
      c.edit(*k->a);
    }
    aInfo a = aGet(*k);
    EXPECT_NEAR(a.i, c.i, 1e-12);
    EXPECT_NEAR(a.o, c.o, 1e-12);
    EXPECT_NEAR(a.rate, c.rate, 1e-12);
    EXPECT_NEAR(a.pitch, c.pitch, 1e-12);
    EXPECT_EQ(a.rev, c.rev);
    EXPECT_EQ(a.st, c.st);
    // Guards the NAN row above all: a NAN that got through would make the played length NAN too.
    EXPECT_TRUE(std::isfinite(a.ln) && a.ln >= 0);
    EXPECT_GE(a.i, 0);
    // The played length is measured after the rate: in the "fit" row (2 - 0) / 4 = 0.5 s, exactly
    // the one quarter asked for.
    EXPECT_NEAR(a.ln, (a.o - a.i) / a.rate, 1e-12);
  }
}

TEST_F(AudioClips, TheMuteAndSoloRule) {
  struct Case {
    const char* name;
    // The flag ret makes the channel a return, which another channel's solo does not silence. The
    // flag out makes it an output of src, and then src's mute and solo decide, not its own.
    bool mute, solo, otherSolo, ret, out, srcMute, srcSolo;
    bool want;
  };
  const Case cases[] = {
      {"plain", false, false, false, false, false, false, false, true},
      {"muted", true, false, false, false, false, false, false, false},
      {"muted and soloed", true, true, false, false, false, false, false, false},
      {"another soloed", false, false, true, false, false, false, false, false},
      {"itself soloed", false, true, true, false, false, false, false, true},
      {"a return under solo", false, false, true, true, false, false, false, true},
      {"outputs follow a muted source", false, false, false, false, true, true, false, false},
      {"outputs follow a soloed source", false, false, true, false, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetSong();
    auto src = addTrack("src", "tr-1");
    // The id differs from the track's index, which is 0, so the output rows pass only if the
    // source is looked up by id.
    src->id = 7;
    auto other = addTrack("other");
    auto t = addTrack("t");
    t->mute = c.mute;
    t->solo = c.solo;
    other->solo = c.otherSolo;
    if (c.ret) t->ret = "a";
    if (c.out) {
      t->dev = "out";
      t->outSrc = 7;
    }
    src->mute = c.srcMute;
    src->solo = c.srcSolo;
    EXPECT_EQ(audible(*t), c.want);
  }
}

TEST_F(AudioClips, StepsRestartOrContinue) {
  struct Case {
    const char* name;
    bool song;
    // Here d is how far into the step the block begins and pos is the place within the clip, both
    // in quarters. One step is 0.25 quarters, so a pos below that still counts as the clip's first
    // step and restarts it.
    double d, pos;
    int curSlot;      // -1: no current clip
    bool otherClip;   // the current one is another clip
    // Both bounds are in quarters from the start of the song, and an end of -1 means none. Bar 1
    // begins at quarter 4: a record starting at 8 lies ahead of it, so the song jumped back; one
    // ending at 4 is over, one ending at 8 is not.
    double sb, eb;    // cut record of the current one; no record when sb is NAN
    int beatBar;      // the bar being scheduled
    bool restart;
  };
  const Case cases[] = {
      {"nothing playing", false, 0, 1, -1, false, NAN, -1, 0, true},
      {"first step", false, 0, 0, 0, false, NAN, -1, 0, true},
      {"just under a step", false, 0, 0.249998, 0, false, NAN, -1, 0, true},
      {"a step in", false, 0, 0.25, 0, false, NAN, -1, 0, false},
      {"another slot", false, 0, 1, 3, false, NAN, -1, 0, true},
      {"another clip", false, 0, 1, 0, true, NAN, -1, 0, true},
      {"a block starting inside", false, 0.1, 1, 0, false, NAN, -1, 0, true},
      {"song play, went on", true, 0, 1, 0, false, 0, -1, 1, false},
      {"song play, jumped back", true, 0, 1, 0, false, 8, -1, 1, true},
      {"song play, block ended", true, 0, 1, 0, false, 0, 4, 1, true},
      {"song play, block not ended", true, 0, 1, 0, false, 0, 8, 1, false},
      {"grid play ignores the record", false, 0, 1, 0, false, 8, 4, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetSong();
    registerPass("master");
    chanHooks();
    auto t = addTrack("a", "audio");
    buildTrack(*t);
    auto clip = clipOfLen(8);
    t->slots[0] = clip;
    songMode = c.song;
    arrBar = c.beatBar;
    stepInBar = 0;
    if (c.curSlot >= 0) {
      auto cur = std::make_shared<audioCur>();
      cur->slot = c.curSlot;
      cur->clip = c.otherClip ? clipOfLen(8) : clip;
      if (!std::isnan(c.sb)) {
        cur->x = std::make_shared<audX>();
        cur->x->sb = c.sb;
        cur->x->eb = c.eb;
      }
      t->cur = cur;
    }
    // Holding the old record keeps its memory in use, so a new record cannot get the same address.
    // That makes the pointer comparison below a reliable sign of a restart.
    auto before = t->cur;
    srcT s{0, clip, c.pos, c.d};
    audioStep(*t, &s, 1.0);
    ASSERT_TRUE(t->cur);
    EXPECT_EQ(t->cur != before, c.restart);
    // A clip without audio is silent but current.
    EXPECT_EQ(t->cur->clip, clip);
    EXPECT_FALSE(t->cur->src);
  }
  // No source: the channel stops.
  auto& t = *tracks[0];
  // This uses the channel left by the last row of the table, which has a current clip at this
  // point.
  audioStep(t, nullptr, 1.0);
  EXPECT_FALSE(t.cur);
  // The song mode is shared state set by the rows above, so it is put back before other code sees
  // it.
  songMode = false;
}

TEST_F(AudioClips, AFloatWavPlaysSampleForSample) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  std::string dir = tmpDir();
  // 0.5 s of stereo noise at the graph rate, and its overview as the Part computes it.
  std::string out = pyOut(R"(
import sys, struct, numpy as np
rng = np.random.default_rng(7)
x = (rng.random((24000, 2)) - 0.5).astype(np.float32)
data = x.tobytes()
fmt = struct.pack('<HHIIHH', 3, 2, 48000, 48000 * 8, 8, 32)
riff = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1] + '/noise.wav', 'wb').write(b'RIFF' + struct.pack('<I', len(riff)) + riff)
n = x.shape[0]
pk = []
for p in range(512):
    s = n * p // 512
    e = max(s + 1, n * (p + 1) // 512)
    pk.append(float(np.abs(x[s:e:4]).max()) if e > s else 0.0)
print(' '.join(repr(v) for v in pk))
)",
                          dir);
  std::vector<float> want;
  std::istringstream is(out);
  for (double v; is >> v;) want.push_back(float(v));
  // If the script fails, its output is short or empty. Printing it here shows the cause before the
  // peaks are compared.
  ASSERT_EQ(want.size(), 512u) << out;

  auto t = tapped();
  std::string raw = readFile(dir + "/noise.wav");
  loadAudio("Noise.WAV", byteList(raw.begin(), raw.end()), 0, 0);
  ClipP c = t->slots[0];
  ASSERT_TRUE(c && c->audio);
  EXPECT_EQ(c->name, "noise");
  // The clip length comes from the buffer's duration at the current tempo.
  EXPECT_EQ(c->q, 1.0);  // 0.5 s at 120 bpm
  EXPECT_EQ(selSlot, 0);
  // Each of the 512 peaks covers an equal share of the buffer, reads every fourth frame and takes
  // the larger of the two channels. With 24000 frames, share 0 runs from frame 0 up to 46.
  for (size_t p = 0; p < 512; p++) ASSERT_NEAR(c->peaks[p], want[p], 1e-7) << p;

  double started = -1;
  // Wraps the real step function to note the time of the first step that has a source, then passes
  // the call on unchanged. The expected sample positions are counted from that time.
  hooks.audioStep = [&](Track& tr, const srcT* s, double time) {
    if (s && started < 0) started = time;
    audioStep(tr, s, time);
  };
  const int64_t frames = 48000 * 2;
  auto buf = wa::CreateBuffer(2, int(frames), 48000);
  int64_t at = 0;
  // Renders 24 blocks, about half a second, before the launch. The clip thus starts well after
  // time 0, with silence in front of it that can be checked.
  for (; at < 24576; at += 1024) ac->RenderRange(*buf, at, at + 1024);
  launch(0, 0);
  // Audio and scheduler take turns: each block moves the audio clock on by 1024 frames, then tick
  // schedules from the new time.
  for (; at < frames; at += 1024) {
    ac->RenderRange(*buf, at, at + 1024);
    tick();
  }
  ASSERT_GT(started, 0);
  // The start may fall between two frames, and the first one that sounds is the next whole frame.
  // The small subtraction keeps a start that is a whole frame, apart from rounding error, from
  // being pushed one frame further.
  int64_t f0 = int64_t(std::ceil(started * 48000 - 1e-9));
  // A launched clip opens with a 3 ms linear de-click ramp.
  auto ramp = [&](int64_t f) { return std::clamp((double(f) / 48000 - started) / 0.003, 0.0, 1.0); };
  // Stops at 23850 of the 24000 frames: the closing fade takes 144 frames at 48 kHz, and 6 more
  // are left as a margin.
  for (int ch = 0; ch < 2; ch++)
    for (int64_t k = 0; k < 23850 && f0 + k < frames; k++)  // the last 3 ms fade out
      ASSERT_NEAR(buf->Ch[size_t(ch)][size_t(f0 + k)], c->audio->Ch[size_t(ch)][size_t(k)] * ramp(f0 + k), 1e-6) << ch << " " << k;
  for (int64_t k = f0 - 256; k < f0; k++) ASSERT_EQ(buf->Ch[0][size_t(k)], 0.f);
  stop();
}

TEST_F(AudioClips, ABlockInsideAStepStartsAtItsFraction) {
  auto t = tapped();
  // A buffer of constant ones makes the first nonzero output mark the start of the sound.
  auto c = audioClip(bufOf({std::vector<float>(48000, 1.f)}), 4);
  t->slots[0] = c;
  arrBar = 0;
  stepInBar = 2;
  songMode = true;
  const double step = 0.5;  // seconds at 120 bpm
  srcT s{0, c, 0, 0.1};
  audioStep(*t, &s, step);
  songMode = false;
  auto out = renderLeft(0, 48000);
  // Step 2 of the bar lies at quarter 0.5 and the block begins 0.1 quarters later. At 120 bpm that
  // is 0.05 s, so the sound is due at 0.55 s, frame 26400.
  double want = step + qSecs(0.5, 0.6);
  int64_t first = -1;
  for (size_t i = 0; i < out.size(); i++)
    if (out[i] != 0) {
      first = int64_t(i);
      break;
    }
  ASSERT_GE(first, 0);
  // The de-click ramp is 0 at the start itself: the first sound is the frame after it.
  EXPECT_GE(double(first), want * 48000 - 1e-6);
  // Allows one frame after the due time, because the ramp's own starting frame is silent.
  EXPECT_LE(double(first), want * 48000 + 1.0 + 1e-6);
}

TEST_F(AudioClips, ReversedClipsPlayTheReversedBuffer) {
  auto t = tapped();
  std::vector<float> ramp(9600);
  // A rising line gives each frame its own value, so a shift by one frame or a wrong direction
  // shows up.
  for (size_t i = 0; i < ramp.size(); i++) ramp[i] = float(i) / 9600;
  auto c = audioClip(bufOf({ramp}), 4);
  c->a = std::make_shared<AudioEdit>();
  c->a->rev = true;
  t->slots[0] = c;
  srcT s{0, c, 0, 0};
  audioStep(*t, &s, 0.1);
  auto out = renderLeft(0, 4800 + 9600);
  // The clip starts at 0.1 s, frame 4800, and plays from the last sample backwards: at k = 144 the
  // opening ramp has just reached 1 and the value is ramp[9455]. The loop ends 150 frames early to
  // stay clear of the closing fade.
  for (int k = 0; k < 9450; k++)
    ASSERT_NEAR(out[size_t(4800 + k)], ramp[size_t(9599 - k)] * std::min(1.0, k / 144.0), 1e-6) << k;
  // The cache holds while the buffer is the same, and follows a new one.
  auto r = revOf(*c);
  EXPECT_EQ(revOf(*c), r);
  // The samples are the same but the buffer is a new object, so the reversed copy must be tied to
  // the buffer's identity, not to its contents. The variable r still holds the old copy, so its
  // address cannot be reused.
  c->audio = bufOf({ramp});
  EXPECT_NE(revOf(*c), r);
}

TEST_F(AudioClips, StoppingFadesOverThreeMilliseconds) {
  auto t = tapped();
  auto c = audioClip(bufOf({std::vector<float>(96000, 1.f)}), 8);
  t->slots[0] = c;
  srcT s{0, c, 0, 0};
  audioStep(*t, &s, 0.0);
  // 4864 frames are 38 render quanta of 128. They end at about 0.101 s, so the stop at 0.2 s still
  // lies ahead when it is requested.
  renderLeft(0, 4864);  // whole quanta: the next render goes on from here
  stopAudio(*t, 0.2);
  // The channel has no current clip as soon as the stop is scheduled, although the sound goes on
  // until the stop time.
  EXPECT_FALSE(t->cur);
  // The second argument is a number of frames, not an end position: the span reaches frame 14464
  // and so includes the whole fade.
  auto out = renderLeft(4864, 9600);
  const int64_t s0 = 9600 - 4864;  // 0.2 s in the rendered span
  EXPECT_NEAR(out[size_t(s0 - 10)], 1.0, 1e-6);
  EXPECT_NEAR(out[size_t(s0 + 72)], 0.5, 0.02);  // halfway through 144 frames
  for (int64_t k = s0 + 145; k < s0 + 1000; k++) ASSERT_EQ(out[size_t(k)], 0.f);
}

TEST_F(AudioClips, PutAudioNamesAndMeasures) {
  struct Case {
    const char* file;
    double secs;
    const char* name;
    double q;
  };
  // The name loses its extension, is lowercased and is cut to 12 characters; a dot in a directory
  // part does not count as an extension. Lengths are whole steps of 0.25 quarters: 1.1 s are 2.2
  // quarters and become 2.25. A very short or empty buffer still gets one step.
  const Case cases[] = {
      {"My Loop.WAV", 1.1, "my loop", 2.25},
      {"short.wav", 0.05, "short", 0.25},
      {"dir.v2/Take", 1, "dir.v2/take", 2},
      {"A Very Long Sample Name.flac", 2, "a very long ", 4},
      {"noext", 0, "noext", 0.25},
  };
  auto t = built("aud", "audio");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    base::changeMark = false;
    // Each row puts its clip in slot 20 again, so from the second row on this also covers
    // replacing a clip. The change mark is cleared first, to tie it to this call.
    putAudio(c.file, nullptr, bufOf({std::vector<float>(size_t(c.secs * 48000))}), 0, 20);
    EXPECT_TRUE(base::changeMark) << "a new clip is an edit";
    ClipP k = t->slots[20];
    ASSERT_TRUE(k);
    EXPECT_EQ(k->name, c.name);
    EXPECT_DOUBLE_EQ(k->q, c.q);
    EXPECT_EQ(k->rawName, c.file);
    EXPECT_EQ(k->peaks.size(), 512u);
  }
  EXPECT_EQ(selSlot, 20);
}

TEST_F(AudioClips, LoadingRefusesWhatItCannotPlay) {
  bytes wav;
  ASSERT_EQ(media::encodeWavF32({std::vector<float>(4800, 0.25f)}, 48000, wav), "");
  bytes huge = wav;  // the data chunk claims 2 GB
  // Finds the chunk by its tag and overwrites the little-endian size after it with 0x7fffffff. The
  // bound i + 8 keeps the write to huge[i + 7] inside the vector.
  for (size_t i = 0; i + 8 < huge.size(); i++)
    if (huge[i] == 'd' && huge[i + 1] == 'a' && huge[i + 2] == 't' && huge[i + 3] == 'a') {
      huge[i + 4] = huge[i + 5] = huge[i + 6] = 0xff;
      huge[i + 7] = 0x7f;
    }
  // 30 bytes end within the header, before any sample data.
  bytes cut(wav.begin(), wav.begin() + 30);
  struct Case {
    const char* name;
    const char* dev;
    bool noteClip;
    bytes data;
    int row;
    std::string notice;
  };
  const std::string long45(45, 'x');
  const Case cases[] = {
      {"an instrument channel", "tr-1", false, wav, 0, "ch plays midi clips. drop audio on an empty channel"},
      {"a channel with note clips", "", true, wav, 1, "ch plays midi clips. drop audio on an empty channel"},
      {"no empty slot", "audio", false, wav, -1, "this channel has no empty slot for f.wav"},
      {"not audio", "audio", false, bytes{'h', 'e', 'l', 'l', 'o'}, 0, "f.wav cannot be read as audio"},
      {"truncated", "audio", false, cut, 0, "f.wav cannot be read as audio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetSong();
    registerTestKinds();
    registerPass("master");
    base::noticeText.clear();
    auto t = built("ch", c.dev);
    if (c.noteClip) t->slots[0] = clipOfLen(4);
    // The slots hold shared pointers, so comparing the vectors afterwards checks that the same
    // clips are still in place, not merely equal ones.
    auto before = t->slots;
    loadAudio("f.wav", c.data, 0, c.row);
    EXPECT_EQ(base::noticeText, c.notice);
    EXPECT_EQ(t->slots, before);
    // A refused file must not turn the channel into another kind, which matters for the row whose
    // device is empty: that is the kind of channel a successful load converts.
    EXPECT_EQ(t->dev, c.dev);
  }
  // A WAV whose data chunk claims 2 GB gives the samples it holds, without taking 2 GB.
  resetSong();
  registerTestKinds();
  registerPass("master");
  auto h = built("ch", "audio");
  base::noticeText.clear();
  loadAudio("f.wav", huge, 0, 0);
  // Either outcome is accepted, a clip with no more than the 4800 samples really present or a
  // refusal with a notice.
  if (h->slots[0]) {
    ASSERT_TRUE(h->slots[0]->audio);
    EXPECT_LE(h->slots[0]->audio->Length(), 4800);
  } else {
    EXPECT_EQ(base::noticeText, "f.wav cannot be read as audio");
  }
  // Empty data, or a channel out of range: nothing at all.
  base::noticeText.clear();
  // These calls return without a notice, unlike the refusals in the table.
  loadAudio("f.wav", {}, 0, 0);
  loadAudio("f.wav", wav, 5, 0);
  loadAudio("f.wav", wav, -1, 0);
  EXPECT_EQ(base::noticeText, "");
  // A long name is cut in the notice.
  loadAudio(long45 + ".wav", bytes{1, 2, 3}, 0, 0);
  EXPECT_EQ(base::noticeText, long45.substr(0, 40) + "... cannot be read as audio");
  // An empty channel becomes an audio channel and takes the file.
  resetSong();
  registerTestKinds();
  registerPass("master");
  auto e = built("empty", "");
  loadAudio("f.wav", wav, 0, 2);
  EXPECT_TRUE(e->audio);
  EXPECT_EQ(e->dev, "audio");
  ASSERT_TRUE(e->slots[2]);
  EXPECT_TRUE(e->slots[2]->isAudio);
}

TEST_F(AudioClips, DropRowsSkipOccupiedSlots) {
  auto t = built("aud", "audio");
  t->slots.resize(8);
  t->slots[3] = clipOfLen(4);
  t->slots[5] = clipOfLen(4);
  // The search starts at the given row and passes over rows 3 and 5, which are taken.
  EXPECT_EQ(dropRows(*t, 2, 3), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(dropRows(*t, 3, 3), (std::vector<int>{3, 4, 6}));  // the first replaces in place
  // A row of -1 means after the last slot. The rows returned may lie beyond the 8 existing slots,
  // so whoever uses them must grow the channel first.
  EXPECT_EQ(dropRows(*t, -1, 2), (std::vector<int>{8, 9}));
  EXPECT_EQ(dropRows(*t, 7, 3), (std::vector<int>{7, 8, 9}));
  EXPECT_TRUE(dropRows(*t, 0, 0).empty());
}

TEST_F(AudioClips, DroppedFilesDecodeOffTheMainThreadInOrder) {
  bytes wav;
  ASSERT_EQ(media::encodeWavF32({std::vector<float>(4800, 0.25f)}, 48000, wav), "");
  auto t = built("aud", "audio");
  t->slots[3] = clipOfLen(4);
  t->slots[5] = clipOfLen(4);
  // Marks the occupying clips as audio, so that this does not count as a channel of note clips,
  // which refuses audio files.
  t->slots[3]->isAudio = t->slots[5]->isAudio = true;
  const auto mainId = std::this_thread::get_id();
  // These are atomic because the decoder runs on other threads while the test thread reads and
  // sets them.
  std::atomic<bool> offMain{true}, release{false};
  std::atomic<int> decoded{0};
  // Holds each decode until release is set, so the test can look at the channel while the work is
  // still pending. It also records whether a decode ever ran on the main thread.
  sng.audDecode = [&](double r, const byteList& b, wa::BufferP& out) {
    if (std::this_thread::get_id() == mainId) offMain = false;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    decoded++;
    return media::decodeAudioData(r, media::byteView(b.data(), b.size()), out);
  };
  auto d = [](const std::string& n, const bytes& b) { return audDrop{n, std::make_shared<const byteList>(b)}; };
  gridRows = 4;  // the final step raises it
  // The bad file keeps its target (row 7) and leaves it empty.
  loadAudios({d("one.wav", wav), d("two.wav", wav), d("three.wav", wav), d("bad.wav", bytes{9, 9, 9})}, 0, 2);
  // Nothing has changed yet: the decoder waits.
  EXPECT_FALSE(t->slots[2]);
  release = true;
  // Waits in two stages: first for the decodes, then for their results, which reach the channel
  // when this thread drains the main queue. Both loops are bounded, so a failure ends the test
  // instead of hanging it.
  for (int i = 0; i < 4000 && decoded < 4; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The grid height is set by the final step, so reaching 15 tells that all the files have been
  // dealt with.
  for (int i = 0; i < 4000 && gridRows != 15; i++) {
    base::drainMain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(offMain);
  ASSERT_TRUE(t->slots[2] && t->slots[4] && t->slots[6]);
  EXPECT_EQ(t->slots[2]->name, "one");
  EXPECT_EQ(t->slots[4]->name, "two");
  EXPECT_EQ(t->slots[6]->name, "three");
  EXPECT_EQ(base::noticeText, "bad.wav cannot be read as audio");
  EXPECT_FALSE(t->slots[7]);
  // Row 6 is the last one filled, and 8 spare rows follow it. The bad file's row 7 does not count
  // towards the height.
  EXPECT_EQ(gridRows, 6 + 1 + 8);
  for (auto& x : tracks) EXPECT_GE(int(x->slots.size()), gridRows);

  // A channel deleted while its files decode drops them.
  built("other");
  release = false;
  decoded = 0;
  loadAudios({d("late.wav", wav)}, 0, 10);
  // Keeps the deleted channel alive so that its slots can still be checked. The channel named
  // "other" moves up to index 0, and the late file must not land there either.
  auto gone = tracks[0];
  deleteChannel(0);
  release = true;
  for (int i = 0; i < 4000 && decoded < 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // There is no event to wait for when nothing should happen, and the counter goes up before the
  // decode itself is done. Draining goes on for at least 0.2 s to give a wrong delivery time to
  // appear.
  for (int i = 0; i < 200; i++) {
    base::drainMain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(gone->slots[10]);
  EXPECT_FALSE(tracks[0]->slots[10]);
}

// A 64-bit linear congruential source, so that Python draws the same noise.
struct Lcg {
  uint64_t x = 12345;
  double operator()() {
    // Unsigned overflow wraps modulo 2^64, which the script has to do explicitly with % M. The
    // seed must be the same on both sides.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, and a double
    // holds it exactly.
    return double(x >> 11) / 9007199254740992.0;
  }
};

TEST_F(AudioClips, TheRiserMatchesItsReference) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  Lcg lcg;
  // Captured by reference, so that all draws advance one generator. A copy would leave lcg itself
  // unmoved.
  sng.riserRandom = [&lcg] { return lcg(); };
  auto c = clipOfLen(2);  // 1 s at 120 bpm
  c->name = "riser";
  renderRiser(*c);
  ASSERT_TRUE(c->audio);
  ASSERT_EQ(c->audio->Length(), 44100);
  // The reference takes its 44100 noise values first, in order, so the renderer has to draw them
  // in the same sequence. The band-pass centre sweeps from 300 to 7000 Hz and a quiet sine from
  // 110 to 880 Hz, both geometrically, over the first 95% of the length. Halfway through the sweep
  // they stand at about 1449 and 311 Hz. The level climbs to 0.6 at 90% and falls to 0 at the end.
  std::string out = pyOut(R"(
import math
x = 12345
M = 2**64
noise = []
for _ in range(44100):
    x = (x * 6364136223846793005 + 1442695040888963407) % M
    noise.append(2 * ((x >> 11) / 9007199254740992.0) - 1)
L = 1.0
sr = 44100.0
N = math.ceil(L * sr)
T = 0.95 * L
x1 = x2 = y1 = y2 = 0.0
ph = 0.0
out = []
for n in range(N):
    t = n / sr
    u = min(t / T, 1.0)
    fb = 300 * (7000 / 300) ** u
    fo = 110 * (880 / 110) ** u
    w0 = 2 * math.pi * fb / sr
    alpha = math.sin(w0) / (2 * 3)
    a0, a1, a2 = 1 + alpha, -2 * math.cos(w0), 1 - alpha
    b0, b2 = alpha, -alpha
    xn = noise[n % 44100]
    y = (b0 * xn + b2 * x2 - a1 * y1 - a2 * y2) / a0
    x2, x1, y2, y1 = x1, xn, y1, y
    s = y + 0.08 * math.sin(ph)
    ph += 2 * math.pi * fo / sr
    if t <= 0.9 * L:
        env = 0.6 * t / (0.9 * L)
    elif t <= L:
        env = 0.6 * (L - t) / (0.1 * L)
    else:
        env = 0.0
    out.append(s * env)
print(' '.join('%.9g' % v for v in out[::7]))
)");
  std::vector<double> want;
  std::istringstream is(out);
  for (double v; is >> v;) want.push_back(v);
  // The script prints every seventh sample, 6300 in all, so index k here stands for frame k * 7.
  // Both channels must carry the same signal.
  ASSERT_EQ(want.size(), size_t((44100 + 6) / 7));
  for (size_t k = 0; k < want.size(); k++)
    for (int ch = 0; ch < 2; ch++) ASSERT_NEAR(c->audio->Ch[size_t(ch)][k * 7], want[k], 1e-4) << k;
  EXPECT_EQ(c->peaks.size(), 512u);
}

TEST_F(AudioClips, RiserLengthsAreBounded) {
  auto zero = clipOfLen(0);
  // A length of zero or NAN leaves the clip without a buffer, instead of making an empty or
  // meaningless one.
  renderRiser(*zero);
  EXPECT_FALSE(zero->audio);
  auto nan = clipOfLen(NAN);
  renderRiser(*nan);
  EXPECT_FALSE(nan->audio);
  // A channel built with the demo's riser clip renders it; one with audio already is left alone,
  // and so is a clip that is only named "riser".
  auto t = addTrack("aud", "audio");
  t->slots.resize(16);
  t->slots[0] = clipOfLen(0.5);
  t->slots[0]->name = "riser";
  t->slots[0]->riser = true;
  // Keeping the pointer lets the test tell an untouched buffer from one rendered anew.
  auto kept = bufOf({std::vector<float>(10)});
  t->slots[1] = audioClip(kept, 4);
  t->slots[1]->name = "riser";
  t->slots[1]->riser = true;
  t->slots[2] = clipOfLen(0.5);
  t->slots[2]->name = "riser";
  buildTrack(*t);
  ASSERT_TRUE(t->slots[0]->audio);
  // Half a quarter is 0.25 s at 120 bpm, which is 11025 frames at the riser's own rate of 44100.
  EXPECT_EQ(t->slots[0]->audio->Length(), int(std::ceil(0.25 * 44100)));
  EXPECT_EQ(t->slots[1]->audio, kept);
  EXPECT_FALSE(t->slots[2]->audio);
}

TEST_F(AudioClips, AHugeRiserIsCappedAtTheArrangement) {
  bpm = baseBpm = 300;  // keeps the capped render short
  auto big = clipOfLen(1e9);
  renderRiser(*big);
  ASSERT_TRUE(big->audio);
  // The cap is the full arrangement of Bars bars of 4 quarters. At 300 bpm a bar lasts 0.8 s, or
  // 35280 frames; uncapped, 1e9 quarters would ask for 200 million seconds.
  EXPECT_EQ(big->audio->Length(), int(std::ceil(Bars * 4 * 60.0 / 300 * 44100)));
}

}  // namespace

namespace {

TEST_F(AudioClips, ASavedSampleThatIsNotAudioIsDropped) {
  int given = 0;
  // Registers an instrument that just counts the samples handed to it, so the test can tell
  // whether a decode result reached the device.
  devices::registerKind(devices::DevDef{"ts-9", "instrument", "sampler", 900, 600, false, [&given](devices::Host&) {
                                          auto i = std::make_shared<devices::Inst>();
                                          i->setSample = [&given](const devices::Sample&) { given++; };
                                          return i;
                                        }});
  hooks.sampleFor = [](const std::string& entry, std::vector<float>& out, double& rate) {
    if (entry != "samples/1-kick.wav") return false;  // "not a wav": nothing decodes
    out.assign(10, 0.5f);
    rate = 44100;
    return true;
  };
  auto bad = addTrack("bad", "ts-9");
  bad->sampleFile = "samples/2-text.wav";
  buildTrack(*bad);
  EXPECT_EQ(given, 0);
  // The reference to the undecodable file is cleared from the channel, and the device is never
  // called for it.
  EXPECT_TRUE(bad->sampleFile.empty());
  auto good = addTrack("good", "ts-9");
  good->sampleFile = "samples/1-kick.wav";
  buildTrack(*good);
  EXPECT_EQ(given, 1);
}

TEST_F(AudioClips, AnEmptyWavIsRefused) {
  bytes wav;
  // The encoder accepts zero frames without an error, so the refusal below comes from loading, and
  // with the same notice as for unreadable data.
  ASSERT_EQ(media::encodeWavF32({std::vector<float>()}, 48000, wav), "");
  auto t = built("aud", "audio");
  loadAudio("none.wav", wav, 0, 0);
  EXPECT_FALSE(t->slots[0]);
  EXPECT_EQ(base::noticeText, "none.wav cannot be read as audio");
}

}  // namespace

namespace {

// A stand-in file dialog: it answers with the path once the test lets it.
struct FakeDialog {
  std::string dir, flag, oldPath;
  // Build this before the dialog is opened, because the program is found through PATH at that
  // time. The answer is placed between single quotes in the script, so it must not contain one.
  explicit FakeDialog(const std::string& answer) {
    dir = tmpDir();
    flag = dir + "/go";
    writeFile(dir + "/zenity", "#!/bin/sh\nwhile [ ! -f '" + flag + "' ]; do sleep 0.01; done\nprintf '%s' '" + answer + "'\n");
    chmod((dir + "/zenity").c_str(), 0755);
    const char* p = std::getenv("PATH");
    oldPath = p ? p : "";
    // The temporary directory comes first, so its zenity is found ahead of an installed one. The
    // system directories stay in the path because the script needs sleep.
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  }
  ~FakeDialog() { setenv("PATH", oldPath.c_str(), 1); }
  // Creating the flag file merely lets the script finish. The result arrives later through the
  // main queue, so the caller has to keep draining it.
  void answer() { writeFile(flag, ""); }
};

TEST_F(AudioClips, TheDialogFileGoesToItsChannelAfterAMove) {
  bytes wav;
  ASSERT_EQ(media::encodeWavF32({std::vector<float>(4800, 0.25f)}, 48000, wav), "");
  std::string file = tmpDir() + "/pick.wav";
  writeBytes(file, wav);
  auto a = built("a", "audio"), b = built("b", "audio");
  {
    FakeDialog dlg(file);
    pickAudioFile(0, 1);
    // After the move index 0 belongs to b, so the file reaches a only if the request remembered
    // the channel rather than its index.
    moveRange(0, 0, 2, nullptr);  // a moves behind b while the dialog is open
    ASSERT_EQ(tracks[1], a);
    base::changeMark = false;
    dlg.answer();
    for (int i = 0; i < 4000 && !a->slots[1]; i++) {
      base::drainMain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_TRUE(a->slots[1]);
  EXPECT_EQ(a->slots[1]->name, "pick");
  EXPECT_FALSE(b->slots[1]);
  EXPECT_TRUE(base::changeMark);
  // Deleted while the dialog is open: the file goes nowhere.
  {
    FakeDialog dlg(file);
    pickAudioFile(1, 2);
    deleteChannel(1);
    // Cleared after the deletion, so that the edit just made cannot be taken for the dialog's
    // answer.
    base::changeMark = false;
    dlg.answer();
    // Running the dialog's post raises the mark (every drained job does): wait for it.
    for (int i = 0; i < 8000 && !base::changeMark; i++) {
      base::drainMain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(base::changeMark) << "the dialog answered";
  }
  // The variable a still owns the deleted channel, so its slots can be read here. Neither that
  // channel nor the remaining one may have received the file.
  EXPECT_FALSE(a->slots[2]);
  EXPECT_FALSE(b->slots[2]);
}

}  // namespace
