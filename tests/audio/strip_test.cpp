// The channel strip, returns and sends, and delay compensation: their tables and rendered paths.
#include <cmath>

#include "audio/mixfix.h"
#include "base/hooks.h"

using namespace mixtest;
using audio::stripT;

namespace {

// Turns a gain ratio into decibels, so 1 gives 0 and 0.1 gives -20. The difference of two results
// is the ratio of two levels, whatever the source's own level was. A ratio of 0 gives minus
// infinity, which a tolerance check can't take.
double db(double x) { return 20 * std::log10(x); }

// ---- texts ----

TEST(StripText, LevelsPansAndSends) {
  EXPECT_EQ(audio::masterDbText(-INFINITY), "-inf db");
  EXPECT_EQ(audio::masterDbText(6), "+6.0 db");
  EXPECT_EQ(audio::masterDbText(0), "0.0 db");
  EXPECT_EQ(audio::masterDbText(-12.34), "-12.3 db");
  // A level a hair under unity reads as unity, without a minus sign.
  EXPECT_EQ(audio::masterDbText(-0.006), "0.0 db");
  // One decimal is shown, and the sign stays as soon as the rounded figure isn't zero.
  EXPECT_EQ(audio::masterDbText(-0.05), "-0.1 db");
  EXPECT_EQ(audio::panText(0), "l100");
  EXPECT_EQ(audio::panText(1), "r100");
  EXPECT_EQ(audio::panText(0.5), "c");
  // Pan runs from 0 to 1 with the centre at 0.5, and the text gives the distance from the centre
  // in percent of one side: (0.625 - 0.5) / 0.5 = 25%.
  EXPECT_EQ(audio::panText(0.625), "r25");
  EXPECT_EQ(audio::sendText('a', 0.25), "send a 25%");
  // Zero, negative and NaN values are all silence, so no bad value can reach a gain node as NaN.
  EXPECT_EQ(audio::masterGainOf(0), 0.0);
  EXPECT_EQ(audio::masterGainOf(-1), 0.0);
  EXPECT_EQ(audio::masterGainOf(NAN), 0.0);
  // The top of the fader is +6 dB, as 10^(6/20) = 1.9953. Unity lies at 60/66 of the travel, about
  // 0.909, which is also the strip's default volume.
  EXPECT_NEAR(audio::masterGainOf(1), 1.9953, 1e-4);
  EXPECT_DOUBLE_EQ(audio::masterGainOf(60.0 / 66), 1.0);
}

// ---- the strip device ----

TEST_F(MixTest, ParamsInOrderAndPartialSets) {
  auto t = add("one", "tf-1");
  ASSERT_TRUE(t->masterDev);
  auto& in = *t->masterDev->inst;
  auto o = in.getParams();
  std::vector<std::string> keys;
  // The keys are gathered as a list and not a set because their order is part of what is checked.
  for (auto& kv : o->kv) keys.push_back(kv.K);
  EXPECT_EQ(keys, (std::vector<std::string>{"volume", "pan", "sendA", "sendB"}));
  EXPECT_DOUBLE_EQ(o->Num("volume").first, 60.0 / 66);
  EXPECT_DOUBLE_EQ(o->Num("pan").first, 0.5);

  struct Case {
    const char* name;
    base::Value v;
    const char* key;
    double want;
  };
  // The rows run one after another on the same strip, so each starts from what the earlier rows
  // left. The NaN row expects the 1 that the infinity row stored, and the text row expects the 0
  // from the -3.0 row. Numbers outside 0 to 1 land on the nearer end, infinities included, and an
  // integer is taken as a number.
  const std::vector<Case> cases = {
      {"sendB", 1.5, "sendB", 1},       {"sendA", -3.0, "sendA", 0},      {"volume", INFINITY, "volume", 1},
      {"pan", -INFINITY, "pan", 0},     {"volume", NAN, "volume", 1},     {"sendA", std::string("x"), "sendA", 0},
      {"pan", int64_t(1), "pan", 1},
  };
  for (auto& c : cases) {
    // A snapshot from before the set shows that a record with one key moves that key and leaves
    // the other three as they were.
    auto before = in.getParams();
    base::Obj s;
    s.Set(c.name, c.v);
    in.setParams(s);
    auto after = in.getParams();
    for (auto& kv : after->kv) {
      double was = before->Num(kv.K).first, now = after->Num(kv.K).first;
      if (kv.K == c.key)
        EXPECT_DOUBLE_EQ(now, c.want) << c.name;
      else
        EXPECT_DOUBLE_EQ(now, was) << c.name << " moved " << kv.K;
    }
  }
  // Index 1 is the second send, still at the 1 that the first row stored. An index with no send
  // behind it reads 0.
  EXPECT_DOUBLE_EQ(in.aux(1), 1);
  EXPECT_DOUBLE_EQ(in.aux(7), 0);
  // The defaults don't follow the sets: the current volume is 1 by now, yet the default still
  // reads 60/66.
  auto d = in.defaults();
  EXPECT_DOUBLE_EQ(d->Num("volume").first, 60.0 / 66);
  EXPECT_DOUBLE_EQ(d->Num("sendB").first, 0);
}

// The strip interface reads a strip's values from its record: the same numbers its values object
// holds, whatever was set; a key the strip lacks and a channel that is not there read 0.
TEST_F(MixTest, TheStripInterfaceReadsWhatTheValuesObjectHolds) {
  auto t = add("one", "tf-1");
  auto& in = *t->masterDev->inst;
  base::Obj s;
  s.Set("volume", 0.25);
  s.Set("pan", 0.8);
  s.Set("sendA", 0.4);
  // Above the range on purpose, so that the two ways of reading must agree on the stored value and
  // not on the one passed in.
  s.Set("sendB", 2.0);
  in.setParams(s);
  auto o = in.getParams();
  for (const char* k : {"volume", "pan", "sendA", "sendB"})
    EXPECT_DOUBLE_EQ(audio::mixGet("ch", 0, k), o->Num(k).first) << k;
  EXPECT_DOUBLE_EQ(audio::mixGet("ch", 0, "sendB"), 1.0) << "clamped as the strip keeps it";
  EXPECT_EQ(audio::mixGet("ch", 0, "nosuch"), 0.0);
  EXPECT_EQ(audio::mixGet("ch", 5, "volume"), 0.0);
  EXPECT_EQ(audio::mixGet("ch", -1, "volume"), 0.0);
}

TEST_F(MixTest, PresetGivesValueAndDefault) {
  // The track is built by hand so that its `master` record is filled before insertTrack, by whose
  // return the strip exists and has taken its volume from that record.
  auto t = std::make_shared<song::Track>();
  t->name = "x";
  t->dev = "tf-1";
  t->master = base::newObj();
  t->master->Set("volume", 0.5);
  t->master->Set("sendA", 0.7);  // sends are not preset-loaded
  insertTrack(0, t);
  auto o = t->masterDev->inst->getParams();
  EXPECT_DOUBLE_EQ(o->Num("volume").first, 0.5);
  EXPECT_DOUBLE_EQ(o->Num("sendA").first, 0);
  // The preset volume also replaces the usual 60/66 as the value the strip calls its default.
  EXPECT_DOUBLE_EQ(t->masterDev->inst->defaults()->Num("volume").first, 0.5);
}

TEST_F(MixTest, BendRangeAndSendVisibility) {
  auto t = add("one", "tf-1");
  auto& s = strip(t);
  // Both readings fit a range of 48 steps: 0.3 * 48 = 14.4 is shown as 14, and 48 / 24 = 2.
  s.setBend(0.3);
  EXPECT_EQ(s.bend->text(), "bend 14");
  s.setBend(1.0 / 24);
  EXPECT_EQ(s.bend->text(), "bend 2");

  struct Case {
    bool a, b;
  };
  for (Case c : std::vector<Case>{{false, false}, {false, true}, {true, false}, {true, true}}) {
    // Each combination needs a song without the returns of the one before, or a send expected to
    // be hidden would still have its target.
    start();
    auto ch = add("ch", "tf-1");
    // The letter is overwritten after insertion, because a first return added this way is given
    // "a".
    if (c.b) add("rb", "return")->ret = "b";
    // This return comes after b has its letter and leaves `ret` empty, so that insertion hands it
    // the free "a".
    if (c.a) {
      auto r = std::make_shared<song::Track>();
      r->name = "ra";
      r->dev = "return";
      insertTrack(int(song::tracks.size()), r);
    }
    // The sends' visibility is read after a layout pass, which has to follow the adding of the
    // returns.
    ch->masterDev->inst->layout();
    EXPECT_EQ(!strip(ch).sendV[0]->Hidden, c.a);
    EXPECT_EQ(!strip(ch).sendV[1]->Hidden, c.b);
    for (auto& x : song::tracks)
      if (!x->ret.empty()) {
        x->masterDev->inst->layout();
        EXPECT_TRUE(strip(x).sendV[0]->Hidden && strip(x).sendV[1]->Hidden) << "a return sends nowhere";
      }
  }
}

TEST_F(MixTest, PeakHoldOverAndClear) {
  // The source function is set before the channel is added, since the new instrument picks it up.
  // One left sample at frame 4000 is at full level and the rest lie at 0.1, which is -20 dB.
  nextFn() = [](int64_t f, int c) { return c == 0 && f == 4000 ? 1.0f : 0.1f; };
  auto t = add("one", "tf-1");
  auto& p = strip(t);
  render(4096);
  p.read(0);
  EXPECT_TRUE(p.over);
  EXPECT_EQ(p.peakText, "peak +0.0 db");  // 1 + 1e-12 is a hair above 0 dB
  // Later frames at -20 dB: the peak stays for 1500 ms, then follows.
  auto b = wa::CreateBuffer(2, 48000, 48000);
  // Rendering goes on from frame 4096, past the loud sample, so the meter now finds nothing above
  // -20 dB. The argument of read() is the time in milliseconds: at 1000 the peak is still held, at
  // 1600 the 1500 ms are over.
  song::ac->RenderRange(*b, 4096, 48000);
  p.read(1000);
  EXPECT_EQ(p.peakText, "peak +0.0 db");  // 1 + 1e-12 is a hair above 0 dB
  p.read(1600);
  EXPECT_EQ(p.peakText, "peak -20.0 db");
  EXPECT_TRUE(p.over) << "the clip light stays until cleared";
  // Clearing resets both the light and the held peak, and the text falls to -inf without waiting
  // for another read.
  p.clearPeak();
  EXPECT_FALSE(p.over);
  EXPECT_EQ(p.peakText, "peak -inf db");
}

// The volume glides with a 0.02 s time constant from unity to its law's gain; 0 ends exactly silent.
TEST_F(MixTest, RenderedGainAlongTheTimeConstant) {
  // Five seconds are 250 time constants. What is left of the glide, exp(-250), is far below the
  // smallest float, which is why volume 0 can be compared with an exact zero at the end.
  frames = 48000 * 5;
  for (double v : {0.5, 60.0 / 66, 1.0, 0.0}) {
    start();
    auto t = add("dc", "tf-1");
    base::Obj s;
    s.Set("volume", v);
    // From the nodes' initial gain 1 at time 0: the strip applied its default at creation.
    t->masterDev->inst->setParams(s);
    auto b = render();
    double g = audio::masterGainOf(v);
    // These frames are 0.5, 1 and 2 time constants in. For volume 0, frame 960 should read exp(-1)
    // = 0.368. The tolerance grows with the expected level where that is above 1.
    for (int64_t f : {480, 960, 1920}) {
      double want = g + (1 - g) * std::exp(-double(f) / 48000 / 0.02);
      EXPECT_NEAR(b->Ch[0][size_t(f)], want, 2e-3 * std::max(1.0, want)) << v << " at " << f;
    }
    double end = b->Ch[0][size_t(frames - 1)];
    // Silence gets its own branch because db(0) is minus infinity on both sides, and their
    // difference would be NaN.
    if (v == 0)
      EXPECT_EQ(end, 0.0f);
    else
      EXPECT_NEAR(db(end), db(g), 0.01) << v;
  }
}

TEST_F(MixTest, MonoInputCentredGivesEqualPowerSides) {
  nextMono() = true;
  start();
  nextMono() = true;
  auto t = add("mono", "tf-1");
  auto b = render(4800);
  // Each side gets 0.7071, whose squares add up to 1. A stereo source at the centre passes at full
  // level instead, as the other rendered tests here rely on.
  EXPECT_NEAR(b->Ch[0][4000], std::cos(M_PI / 4), 1e-5);
  EXPECT_NEAR(b->Ch[1][4000], std::cos(M_PI / 4), 1e-5);
}

TEST_F(MixTest, MasterLevelGlides) {
  song::setMaster(0.25);
  EXPECT_DOUBLE_EQ(base::masterLevel, 0.25);
  add("dc", "tf-1");
  auto b = render(9600);
  // Frame 960 is one time constant in: 0.25 + 0.75 / e = 0.526. By frame 9599, ten time constants
  // in, the remainder is about 0.00003.
  EXPECT_NEAR(b->Ch[0][960], 0.25 + 0.75 * std::exp(-0.02 / 0.02), 2e-3);
  EXPECT_NEAR(b->Ch[0][9599], 0.25, 1e-4);
  song::setMaster(NAN);
  EXPECT_DOUBLE_EQ(base::masterLevel, 0);
}

// Undo and project loading store the level through the settings' setter: the bus follows too.
TEST_F(MixTest, StoredMasterLevelReachesTheBus) {
  // base::setMaster reaches the audio bus through this hook. The hook is global, so the test takes
  // it out again at the end, lest later tests glide a bus through it.
  base::hooks.master = song::glideMaster;
  add("dc", "tf-1");
  base::setMaster(0.5);
  auto b = render(9600);
  EXPECT_NEAR(b->Ch[0][9599], 0.5, 1e-4);
  base::hooks.master = nullptr;
}

// ---- returns and sends ----

TEST_F(MixTest, AddReturnPicksTheFreeLetter) {
  add("ch", "tf-1");
  // This return takes "b" explicitly, which leaves "a" free although a return already exists. A
  // letter chosen from the number of returns would clash here.
  auto b = std::make_shared<song::Track>();
  b->name = "rb";
  b->dev = "return";
  b->ret = "b";
  insertTrack(1, b);
  audio::addReturn(1);
  ASSERT_EQ(song::tracks.size(), 3u);
  EXPECT_EQ(song::tracks[1]->ret, "a");
  EXPECT_EQ(song::tracks[1]->name, "return a");
  EXPECT_TRUE(song::tracks[1]->instDev) << "the return device";
  // The notice text is global, so it is emptied first to show that the refused call wrote it.
  base::noticeText.clear();
  audio::addReturn(0);
  EXPECT_EQ(song::tracks.size(), 3u);
  EXPECT_EQ(base::noticeText, "there are 2 return channels already");
}

TEST_F(MixTest, SendSyncConnectsLevelsAndForgets) {
  auto ch = add("ch", "tf-1");
  auto ra = add("ra", "return");
  ASSERT_EQ(ra->ret, "a");
  base::Obj s;
  s.Set("sendA", 0.5);
  ch->masterDev->inst->setParams(s);
  audio::sendSync();
  // The link is a weak pointer, so a channel doesn't keep its return alive.
  EXPECT_EQ(ch->sendTo[0].lock(), ra);
  // The stored level is the send's value and not its gain, which is the value squared.
  EXPECT_DOUBLE_EQ(ch->sendLv[0], 0.5);
  EXPECT_TRUE(ra->sendTo[0].expired() && ra->sendTo[1].expired()) << "returns never send";
  EXPECT_EQ(wa::Probe::outEdges(*ra->send[0]), 0u);
  // Counting parameter events shows that a repeated sync is idle: with the same targets and levels
  // it must not schedule another glide.
  size_t ev = wa::Probe::events(ch->send[0]->Gain);
  audio::sendSync();
  EXPECT_EQ(wa::Probe::events(ch->send[0]->Gain), ev) << "an unchanged song makes no parameter operation";

  // Deleting the return: the send is cut and glides to 0; a new return a picks the value up.
  deleteChannel(1);
  // The test still holds `ra`, so the weak link can't have expired by itself: the sync has to
  // reset it. The strip keeps its own sendA of 0.5, which is why the next return gets that level
  // back.
  audio::sendSync();
  EXPECT_TRUE(ch->sendTo[0].expired());
  EXPECT_EQ(wa::Probe::outEdges(*ch->send[0]), 0u);
  EXPECT_DOUBLE_EQ(ch->sendLv[0], 0);
  auto ra2 = add("ra2", "return");
  audio::sendSync();
  EXPECT_EQ(ch->sendTo[0].lock(), ra2);
  EXPECT_DOUBLE_EQ(ch->sendLv[0], 0.5);
}

TEST_F(MixTest, RenderedSendIsSixDbDown) {
  auto ch = add("ch", "tf-1");
  auto ra = add("ra", "return");
  base::Obj s;
  // The gain is the value squared, so half of the exponent goes into the value: 10^(-6/40) =
  // 0.708, and its square 0.501 is -6 dB.
  s.Set("sendA", std::pow(10.0, -6.0 / 40));
  ch->masterDev->inst->setParams(s);
  audio::sendSync();
  auto probeIn = song::ac->CreateAnalyser();
  probeIn->SetFftSize(1024);
  ra->in->Connect(probeIn);
  auto probeOut = song::ac->CreateAnalyser();
  probeOut->SetFftSize(1024);
  ch->gain->Connect(probeOut);
  // 24000 frames are 25 time constants, so the glide has settled in the last 1024 frames, which
  // the two analysers hold.
  render(24000);
  std::vector<float> a(1024), b(1024);
  probeIn->GetFloatTimeDomainData(a);
  probeOut->GetFloatTimeDomainData(b);
  EXPECT_NEAR(db(b[1000]) - db(a[1000]), 6.0, 0.01);
}

// A send raised from 0 to 1 glides its gain (the value squared) with a 0.02 s time constant.
TEST_F(MixTest, SendGlides) {
  auto ch = add("ch", "tf-1");
  auto ra = add("ra", "return");
  base::Obj s;
  s.Set("sendA", 1.0);
  ch->masterDev->inst->setParams(s);
  audio::sendSync();
  auto probe = song::ac->CreateAnalyser();
  // The window is as long as the render, so index f in the probe is frame f of the song.
  probe->SetFftSize(2048);
  ra->in->Connect(probe);
  render(2048);
  std::vector<float> v(2048);
  probe->GetFloatTimeDomainData(v);
  for (int f : {480, 960, 1920})
    EXPECT_NEAR(v[size_t(f)], 1 - std::exp(-f / 48000.0 / 0.02), 2e-3) << f;
}

// ---- delay compensation ----

struct PdcCase {
  const char* name;
  std::vector<int> mains, rets;  // chain latencies (a negative one is reported as such)
  std::vector<int> pdi, pdo;     // expected, mains first then returns
  int total;
};

TEST_F(MixTest, PdcTable) {
  // With latencies 64 and 256 the first main waits 256 - 64 = 192. With returns of 128 and 0 the
  // second return waits 128, and both mains wait 128 on their way out. A pad stops at 24000
  // frames, half a second at 48 kHz, while the total still tells the full latency. The largest int
  // must pass through the sums without overflow.
  const std::vector<PdcCase> cases = {
      {"nothing latent", {0, 0}, {}, {0, 0}, {0, 0}, 0},
      {"64 and 256", {64, 256}, {}, {192, 0}, {0, 0}, 256},
      {"returns 128 and 0", {0, 0}, {128, 0}, {0, 0, 0, 128}, {128, 128, 0, 0}, 128},
      {"held at the cap", {30000, 0}, {}, {0, 24000}, {0, 0}, 30000},
      {"negative counts 0", {-50, 10}, {}, {10, 0}, {0, 0}, 10},
      {"huge", {2147483647, 0}, {}, {0, 24000}, {0, 0}, 2147483647},
  };
  for (auto& c : cases) {
    start();
    std::vector<song::TrackP> ts;
    // The second argument is the latency the effect reports, which is what the pads are worked out
    // from.
    for (int l : c.mains) ts.push_back(add("m", "tf-1", {latent(0, l)}));
    for (size_t i = 0; i < c.rets.size(); i++) {
      auto r = std::make_shared<song::Track>();
      r->name = "r";
      r->dev = "return";
      r->ret = i == 0 ? "a" : "b";
      r->fxSpecs = {latent(0, c.rets[i])};
      insertTrack(int(song::tracks.size()), r);
      ts.push_back(r);
    }
    audio::pdcSync();
    for (size_t i = 0; i < ts.size(); i++) {
      EXPECT_EQ(ts[i]->pdc->ni, c.pdi[i]) << c.name << " pdi " << i;
      EXPECT_EQ(ts[i]->pdc->no, c.pdo[i]) << c.name << " pdo " << i;
      EXPECT_LE(ts[i]->pdc->pdi->DelayTime.Value(), 0.5) << c.name;
      // The delay node takes seconds: a pad of 192 frames is 0.004 s.
      EXPECT_NEAR(ts[i]->pdc->pdi->DelayTime.Value(), c.pdi[i] / 48000.0, 1e-12) << c.name;
    }
    EXPECT_EQ(song::pdcTotal, c.total) << c.name;
    if (c.total == 0) { EXPECT_EQ(audio::pdcTip(*ts[0]), "") << c.name; }
  }
  EXPECT_EQ(audio::msText(480), "10.0 ms");
}

TEST_F(MixTest, NoteDevicesAndFreezingLeaveTheLatency) {
  song::fxSpec n;
  n.code = "tln";
  auto a = add("a", "tf-1", {n, latent(0, 256)});
  auto b = add("b", "tf-1");
  audio::pdcSync();
  EXPECT_EQ(a->pdc->lat, 256) << "the note device's 999 is not counted";
  EXPECT_EQ(b->pdc->ni, 256);
  EXPECT_EQ(audio::pdcTip(*a), "latency 5.3 ms on this channel. every channel is delayed to 5.3 ms so they line up");
  // A frozen channel counts as having no latency, so the other channel's pad of 256 goes back to
  // 0.
  a->frozen = true;
  audio::pdcSync();
  EXPECT_EQ(b->pdc->ni, 0);
  EXPECT_EQ(song::pdcTotal, 0);
  size_t ev = wa::Probe::events(b->pdc->pdi->DelayTime);
  audio::pdcSync();
  EXPECT_EQ(wa::Probe::events(b->pdc->pdi->DelayTime), ev) << "an idle sync writes nothing";
}

// Impulses from a dry channel, one behind 64 frames and one behind 256, all sending to a return
// that is 128 late: every path reaches the master 384 frames after its instrument.
TEST_F(MixTest, RenderedImpulsesLineUp) {
  // The impulses are 10000 frames apart, so the windows searched below don't overlap, and the
  // first comes after more than 20 time constants, when the send glides have settled.
  const int64_t at[3] = {20000, 30000, 40000};
  std::vector<song::TrackP> ts;
  const int lats[3] = {0, 64, 256};
  for (int k = 0; k < 3; k++) {
    // The frame is copied into the function, which runs during the render, long after this loop
    // step has ended.
    int64_t when = at[k];
    nextFn() = [when](int64_t f, int) { return f == when ? 1.0f : 0.0f; };
    ts.push_back(add("ch", "tf-1", lats[k] ? std::vector<song::fxSpec>{latent(lats[k])} : std::vector<song::fxSpec>{}));
    base::Obj s;
    s.Set("sendA", 1.0);
    ts.back()->masterDev->inst->setParams(s);
  }
  auto r = std::make_shared<song::Track>();
  r->name = "ra";
  r->dev = "return";
  r->fxSpecs = {latent(128)};
  insertTrack(3, r);
  // For the channel that is 64 late: a pad of 192 and its own 64 make 256, then its dry path waits
  // 128 while the wet path spends 128 in the return. Both arrive at 384.
  audio::sendSync();
  audio::pdcSync();
  auto b = render(45000);
  for (int k = 0; k < 3; k++) {
    // Dry and wet both land here: 1 + 1.
    EXPECT_NEAR(b->Ch[0][size_t(at[k] + 384)], 2.0, 1e-4) << k;
    // The largest sample anywhere else in the window, so that a path arriving early or late shows
    // up even when the sum at the right frame looks correct.
    double stray = 0;
    for (int64_t f = at[k] - 500; f < at[k] + 900; f++)
      if (f != at[k] + 384) stray = std::max(stray, double(std::fabs(b->Ch[0][size_t(f)])));
    EXPECT_LT(stray, 1e-4) << k;
  }
}

}  // namespace
