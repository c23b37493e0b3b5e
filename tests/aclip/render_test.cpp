// The render caches of stretched and warped clips: what is shared, what renders anew, what keeps
// playing meanwhile, which cursors restart at an install, the play plan of each kind of clip and
// the warp render itself (each hit on its beat, where aubio finds it too).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "aclip/aclip.h"
#include "export/export.h"
#include "media/export.h"
#include "shell/drain.h"
#include "song/bars.h"
#include "song/chanfix.h"
#include "song/transport.h"
#include "ui/timers.h"

using namespace song;
using namespace qvtest;

namespace {

wa::BufferP sine(double secs, double hz, double R = 48000) {
  auto b = wa::CreateBuffer(1, int(std::llround(secs * R)), R);
  for (size_t i = 0; i < b->Ch[0].size(); i++) b->Ch[0][i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / R));
  return b;
}

// aubioonset's onset times (hop 64) of 48 kHz mono samples; none when aubio or sox is missing.
bool aubioOk = false;
bool aubioRan() { return aubioOk; }
std::vector<double> aubioOnsets(const std::vector<float>& x, double R) {
  aubioOk = false;
  char dir[] = "/tmp/qv-onsets-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string d = dir;
  {
    std::ofstream o(d + "/x.f32", std::ios::binary);
    o.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
  }
  const std::string cmd = "sox -q -t f32 -r " + std::to_string(int(R)) + " -c 1 " + d + "/x.f32 " + d +
                          "/x.wav 2>/dev/null && aubioonset -i " + d + "/x.wav -B 512 -H 64 2>/dev/null";
  std::vector<double> t;
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    aubioOk = pclose(p) == 0;
  }
  std::filesystem::remove_all(d);
  std::istringstream in(text);
  for (double v; in >> v;) t.push_back(v);
  return t;
}

// Holds every render on its task until released.
struct gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void hold() {
    std::unique_lock l(m);
    waiting++;
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

struct Renders : ChanTest {
  TrackP t;
  std::shared_ptr<gate> g;
  void SetUp() override {
    ChanTest::SetUp();
    bpm = baseBpm = 120;
    aclip::renderReset();
    t = built("aud", "audio");
  }
  void TearDown() override {
    if (g) g->release();
    aclip::st.renderHold = nullptr;
    // Every render started must land before the song goes.
    drainUntil([] { return !aclip::renderBusy(); });
    aclip::renderReset();
    songMode = false;
    ChanTest::TearDown();
  }
  void holdRenders() {
    g = std::make_shared<gate>();
    auto k = g;
    aclip::st.renderHold = [k] { k->hold(); };
  }
  void letGo() {
    g->release();
    aclip::st.renderHold = nullptr;
  }
  ClipP clip(wa::BufferP b, double q, int slot) {
    auto c = clipOfLen(q);
    c->isAudio = true;
    c->audio = std::move(b);
    c->a = std::make_shared<AudioEdit>();
    if (int(t->slots.size()) <= slot) t->slots.resize(size_t(slot) + 1);
    t->slots[size_t(slot)] = c;
    return c;
  }
  // A clip of 2 s fitted to 4 quarters and stretched: at 120 bpm it needs no render, at any
  // other tempo a stretch by 120 / bpm.
  ClipP fitClip(int slot, wa::BufferP b = nullptr) {
    auto c = clip(b ? b : sine(2, 440), 4, slot);
    c->a->fit = true;
    c->a->st = true;
    return c;
  }
  static bool idle() { return !aclip::renderBusy(); }
  aclip::renderCounts& n() { return aclip::renderStats(); }
};

}  // namespace

TEST_F(Renders, StretchKeysAndModes) {
  struct Case {
    const char* name;
    std::function<void(AudioEdit&)> edit;
    int mode;
    std::string key;
  } cases[] = {
      {"no stretch", [](AudioEdit& a) { a.st = false; }, 4, "r"},
      {"repitch", [](AudioEdit& a) { a.st = true, a.wm = 4; }, 4, "r"},
      {"mode 7 as tones", [](AudioEdit& a) { a.st = true, a.wm = 7; }, 0, "t"},
      {"mode -1 as tones", [](AudioEdit& a) { a.st = true, a.wm = -1; }, 0, "t"},
      {"texture default grain", [](AudioEdit& a) { a.st = true, a.wm = 2; }, 2, "x80.0|0.000"},
      {"complex formants +2", [](AudioEdit& a) { a.st = true, a.wm = 3, a.wfk = true, a.semi = 2; }, 3, "c|f1.1225"},
      {"formants within 0.003", [](AudioEdit& a) { a.st = true, a.wfk = true, a.semi = 0.03; }, 0, "t"},
      {"beats 1/8 at 140", [](AudioEdit& a) { a.st = true, a.wm = 1, a.wgran = 2; }, 1, "b2|false|0.0000|0.2143"},
      {"beats transients", [](AudioEdit& a) { a.st = true, a.wm = 1, a.wfade = true; }, 1, "b0|true"},
      {"warped, stretch off", [](AudioEdit& a) { a.warp = {{0, 0}, {1, 2}}; }, 0, "t"},
  };
  bpm = 140;
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = clip(sine(1, 440), 4, 0);
    k.edit(*c->a);
    auto o = aclip::stOptOf(*c);
    EXPECT_EQ(o.mode, k.mode);
    EXPECT_EQ(o.key(), k.key);
  }
  auto bare = clip(sine(1, 440), 4, 0);
  bare->a.reset();
  EXPECT_EQ(aclip::stOptOf(*bare).key(), "r");
  // The warp settings carry no slice grid.
  auto c = clip(sine(1, 440), 4, 0);
  c->a->st = true, c->a->wm = 1, c->a->wgran = 2, c->a->semi = 12;
  auto w = aclip::warpOpt(*c);
  EXPECT_EQ(w.gl, 0);
  EXPECT_NEAR(w.pitch, 2, 1e-12);
}

TEST_F(Renders, StretchReadyCases) {
  struct Case {
    const char* name;
    std::function<void(AudioEdit&)> edit;
  } cases[] = {
      {"stretch off", [](AudioEdit& a) { a.st = false, a.semi = 5; }},
      {"repitch", [](AudioEdit& a) { a.st = true, a.wm = 4, a.semi = 5; }},
      {"warped", [](AudioEdit& a) { a.st = true, a.semi = 5, a.warp = {{0, 0}, {1, 2}}; }},
      {"ratio within 0.003", [](AudioEdit& a) { a.st = true, a.semi = 0.04; }},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = clip(sine(1, 440), 4, 0);
    k.edit(*c->a);
    EXPECT_TRUE(aclip::stretchReady(*c));
  }
  EXPECT_EQ(n().stRuns, 0) << "none of them stretches";
  auto c = clip(sine(1, 440), 4, 0);
  c->a->st = true, c->a->semi = 5;
  EXPECT_FALSE(aclip::stretchReady(*c));
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_TRUE(aclip::stretchReady(*c));
  EXPECT_EQ(n().stRuns, 1);
}

TEST_F(Renders, TheStretchCacheSharesKeepsAndRendersAnew) {
  auto c = fitClip(0);
  aPlanT p;
  ASSERT_TRUE(aclip::aPlanOf(*c, p));
  EXPECT_EQ(p.key, "raw") << "at its own tempo a fit clip needs no render";
  EXPECT_EQ(n().stRuns, 0);

  bpm = 150;  // ratio 0.8
  ASSERT_TRUE(aclip::aPlanOf(*c, p));
  EXPECT_EQ(p.key, "raw") << "nothing rendered yet: the source plays tape-fast";
  EXPECT_EQ(n().stRuns, 1);
  // A second clip of the same source and settings shares the render under way.
  auto d = fitClip(1, c->audio);
  aclip::stretchWarm(*d);
  EXPECT_EQ(n().stRuns, 1);
  ASSERT_TRUE(drainUntil(idle));
  ASSERT_TRUE(aclip::aPlanOf(*c, p));
  EXPECT_EQ(p.key, "st|t");
  EXPECT_NEAR(p.sf, 0.8, 1e-12);
  EXPECT_EQ(p.src->Length(), int(0.8 * 96000));
  EXPECT_NEAR(p.sspb * p.src->SampleRate / p.src->Length() * 4, 1, 1e-9) << "4 quarters play the render";
  ASSERT_TRUE(aclip::aPlanOf(*d, p));
  EXPECT_EQ(p.key, "st|t");

  // 0.2 % keeps the render; 0.5 % renders anew while the old plays.
  bpm = 150 * 1.002;
  aclip::stretchWarm(*c);
  EXPECT_EQ(n().stRuns, 1);
  holdRenders();
  bpm = 150 * 1.005;
  ASSERT_TRUE(aclip::aPlanOf(*c, p));
  EXPECT_EQ(n().stRuns, 2);
  EXPECT_NEAR(p.sf, 0.8, 1e-12) << "the old render plays meanwhile";
  // One stretch per source at a time: other settings of the same source wait and get the
  // render there is.
  d->a->wm = 3;
  auto h = aclip::stretchOf(*d, false, 0.5);
  EXPECT_EQ(n().stRuns, 2);
  EXPECT_EQ(h.key, "t");
  letGo();
  ASSERT_TRUE(drainUntil(idle));
  // Installing warms the clips of the source again: the complex render follows.
  ASSERT_TRUE(drainUntil([&] { return n().stRuns == 3 && idle(); }));
  ASSERT_TRUE(aclip::aPlanOf(*d, p));
  EXPECT_EQ(p.key, "st|c");

  // An edit changes the key: a new render; the old entry goes once no clip needs it.
  c->a->wm = 2;
  aclip::stretchWarm(*c);
  EXPECT_EQ(n().stRuns, 4);
  ASSERT_TRUE(drainUntil(idle));
  ASSERT_TRUE(aclip::aPlanOf(*c, p));
  EXPECT_EQ(p.key, "st|x80.0|0.000");
  d->a->wm = 2;
  aclip::stPrune();
  d->a->wm = 0;
  auto gone = aclip::stretchOf(*d, false, 0.8 / 1.005);
  EXPECT_EQ(gone.key, "x80.0|0.000") << "the tones render went with the prune: only the texture one is left";
  EXPECT_EQ(n().stRuns, 5);
}

TEST_F(Renders, RatiosOutsideTheRangeRenderAtItsBounds) {
  auto c = clip(sine(0.5, 440), 4, 0);
  c->a->st = true;
  for (double r : {5.0, 0.1}) {
    aclip::stretchOf(*c, false, r);
    ASSERT_TRUE(drainUntil(idle));
    auto h = aclip::stretchOf(*c, false, r);
    ASSERT_TRUE(h.b);
    EXPECT_EQ(h.f, r > 1 ? 4 : 0.25);
    EXPECT_EQ(h.b->Length(), int(h.f * 24000));
  }
}

TEST_F(Renders, AnInstallRestartsCursorsThatPlayAnotherRatio) {
  struct Case {
    double sf;
    bool restart;
  } cases[] = {{0.8 * 1.05, true}, {0.8 * 1.039, false}, {0.8, false}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.sf);
    aclip::renderReset();
    bpm = 120;
    auto c = fitClip(0);
    auto cur = std::make_shared<audioCur>();
    cur->slot = 0;
    cur->clip = c;
    cur->pk = "st|t";
    cur->spb = 0.4;
    cur->sf = k.sf;
    t->cur = cur;
    bpm = 150;
    aclip::stretchWarm(*c);
    ASSERT_TRUE(drainUntil(idle));
    EXPECT_EQ(t->cur->clip == nullptr, k.restart);
  }
  // A cursor that plays the raw source moves to the render.
  aclip::renderReset();
  bpm = 120;
  auto c = fitClip(0);
  auto cur = std::make_shared<audioCur>();
  cur->clip = c;
  cur->pk = "raw";
  t->cur = cur;
  bpm = 150;
  aclip::stretchWarm(*c);
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_FALSE(t->cur->clip);
}

TEST_F(Renders, ALiveTempoLaneWidensAFitClipsTolerance) {
  auto c = fitClip(0);
  bpm = 150;
  aclip::stretchWarm(*c);
  ASSERT_TRUE(drainUntil(idle));
  bpm = 150 * 1.029;
  EXPECT_FALSE(aclip::stretchReady(*c)) << "a fixed tempo serves 0.3 %";
  ASSERT_TRUE(drainUntil(idle));
  bpm = 150;
  aclip::stretchWarm(*c);
  ASSERT_TRUE(drainUntil(idle));
  const int runs = n().stRuns;
  clockFollow = true;
  bpm = 150 * 1.029;
  EXPECT_TRUE(aclip::stretchReady(*c)) << "an outside clock's tempo serves 3 %";
  EXPECT_EQ(n().stRuns, runs);
  clockFollow = false;
}

TEST_F(Renders, WarpRendersShareByKeyAndFollowTheTempo) {
  auto src = sine(2, 440);
  auto mk = [&](int slot, double b1) {
    auto c = clip(src, 4, slot);
    c->a->warp = {{0, 0}, {1, 1}, {2, b1}};
    return c;
  };
  auto a = mk(0, 4), b = mk(1, 4), x = mk(2, 4.00001);
  aPlanT p;
  ASSERT_TRUE(aclip::aPlanOf(*a, p));
  EXPECT_EQ(p.key, "raw") << "nothing rendered yet";
  EXPECT_FALSE(aclip::warpReady(*a));
  aclip::warpWarm(*b);
  aclip::warpWarm(*x);
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_EQ(n().warpRuns, 2) << "same source, settings and markers share one render";
  ASSERT_TRUE(aclip::aPlanOf(*a, p));
  EXPECT_EQ(p.key, aclip::warpBase(*a));
  EXPECT_TRUE(aclip::warpReady(*a));
  EXPECT_EQ(p.m, 0);
  EXPECT_EQ(p.e, 4);
  EXPECT_NEAR(p.sspb, 0.5, 1e-12);
  EXPECT_EQ(p.src->Length(), 96000) << "4 beats at 120 bpm";
  EXPECT_TRUE(p.fit);

  bpm = 120 * 1.002;
  aclip::warpWarm(*a);
  EXPECT_EQ(n().warpRuns, 2) << "0.2 % keeps the render";
  holdRenders();
  bpm = 120 * 1.005;
  ASSERT_TRUE(aclip::aPlanOf(*a, p));
  EXPECT_EQ(n().warpRuns, 3);
  EXPECT_NEAR(p.sspb, 0.5, 1e-12) << "the old render plays until the new one is in";
  // Asked again while it renders: queued once, dropped unrendered when the first lands.
  aclip::warpWarm(*b);
  EXPECT_TRUE(aclip::renderBusy());
  letGo();
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_EQ(n().warpRuns, 3);
  ASSERT_TRUE(aclip::aPlanOf(*b, p));
  EXPECT_NEAR(p.sspb, 60 / bpm, 1e-12);

  // Under the tempo lane in arrangement play the render serves 2.9 %.
  songMode = isPlaying = true;
  song::Lane l;
  l.k = "tempo";
  l.pts = {{0, 0.5}};
  ASSERT_TRUE(songTrack);
  songTrack->lanes.push_back(l);
  ASSERT_TRUE(tempoLane());
  const double was = bpm;
  bpm = was * 1.029;
  aclip::warpWarm(*a);
  EXPECT_EQ(n().warpRuns, 3);
  songTrack->lanes.pop_back();
  songMode = isPlaying = false;
  bpm = was;
}

TEST_F(Renders, AWarpInstallRestartsTheCursorOfItsClip) {
  auto c = clip(sine(2, 440), 4, 0);
  c->a->warp = {{0, 0}, {2, 4}};
  auto cur = std::make_shared<audioCur>();
  cur->clip = c;
  cur->pk = "raw";
  t->cur = cur;
  aclip::warpWarm(*c);
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_FALSE(t->cur->clip);
  // One already playing this render keeps going.
  cur->clip = c;
  cur->pk = aclip::warpBase(*c);
  bpm = 130;
  aclip::warpWarm(*c);
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_TRUE(t->cur->clip) << "a new tempo's render of the same markers keeps the cursor";
}

TEST_F(Renders, DeletingTheClipMidRenderIsSafe) {
  holdRenders();
  {
    auto c = fitClip(0);
    c->a->warp.clear();
    bpm = 150;
    aclip::stretchWarm(*c);
    auto w = clip(sine(2, 440), 4, 1);
    w->a->warp = {{0, 0}, {2, 4}};
    aclip::warpWarm(*w);
    t->slots.clear();
  }
  letGo();
  ASSERT_TRUE(drainUntil(idle));
  aclip::stPrune();
  aclip::warpPrune();
  EXPECT_FALSE(aclip::renderBusy());
}

// A render that throws installs nothing and clears busy, so an export waiting for it starts at
// the next tick.
TEST_F(Renders, AThrowingRenderLetsTheExportGoOn) {
  t->audio = true;
  auto c = fitClip(0);
  bpm = 150;
  aclip::st.renderHold = [] { throw std::runtime_error("the render failed"); };
  int ran = 0;
  ASSERT_TRUE(aclip::exportWait([&] { ran++; }));
  aclip::st.renderHold = nullptr;  // each task holds its own copy
  EXPECT_TRUE(media::exporting);
  EXPECT_EQ(exporter::ex.status, "preparing audio");
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_EQ(n().stRuns, 1);
  ui::fixedNow = std::max(0.0, ui::now()) + 100;
  ui::runTimers();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(media::exporting);
  ui::fixedNow = -1;
  // Nothing was installed: the clip still plays its source (asking warms a new render).
  song::aPlanT p;
  ASSERT_TRUE(aclip::aPlanOf(*c, p));
  EXPECT_EQ(p.key, "raw");
}

// A loop of hits moved ±15 ms off a 120 bpm grid, with a marker 5 ms before each hit on its
// beat: rendered in beats mode, each hit sounds 5 ms after its beat.
TEST_F(Renders, AWarpRenderPutsEachHitOnItsBeat) {
  const double R = 48000;
  const int hits = 8;
  const double jitter[hits] = {0, 0.015, -0.012, 0.009, -0.015, 0.004, 0.013, -0.007};
  auto b = wa::CreateBuffer(1, int(R * 4.6), R);
  std::vector<double> at(hits);
  uint32_t seed = 7;
  for (int k = 0; k < hits; k++) {
    at[size_t(k)] = 0.1 + 0.55 * k + jitter[k];  // played a little slower than 120 bpm
    const int64_t s = std::llround(at[size_t(k)] * R);
    for (int j = 0; j < int(0.08 * R); j++) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = double(seed >> 8) / double(1 << 24) * 2 - 1;
      b->Ch[0][size_t(s + j)] = float(0.8 * noise * std::exp(-j / (0.01 * R)));
    }
  }
  std::vector<warpPt> w;
  for (int k = 0; k < hits; k++) w.push_back({at[size_t(k)] - 0.005, double(k)});
  w.push_back({4.5, double(hits)});
  for (int gran : {0, 2}) {
    SCOPED_TRACE(gran);
    stretch::stOpt o;
    o.mode = stretch::mBeats;
    o.gran = gran;
    auto out = aclip::warpRenderOpt(b->Ch, w, o, R, 0.5);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), size_t(hits * 0.5 * R));
    for (int k = 0; k < hits; k++) {
      // The first frame at a quarter of the hit's peak, near the beat.
      const int64_t from = std::max<int64_t>(0, std::llround((k * 0.5 - 0.004) * R));
      int64_t on = -1;
      for (int64_t j = from; j < from + int64_t(0.03 * R) && j < int64_t(out[0].size()); j++)
        if (std::fabs(out[0][size_t(j)]) > 0.2) {
          on = j;
          break;
        }
      ASSERT_GE(on, 0) << "hit " << k;
      EXPECT_NEAR(double(on) / R, k * 0.5 + 0.005, 0.001) << "hit " << k;
    }
    // aubio finds the same onsets in the render as in the hits copied to where they belong.
    std::vector<float> want(out[0].size(), 0.f);
    for (int k = 0; k < hits; k++) {
      const int64_t from = std::llround(at[size_t(k)] * R), to = std::llround((k * 0.5 + 0.005) * R);
      for (int64_t j = 0; j < int64_t(0.08 * R) && to + j < int64_t(want.size()); j++)
        want[size_t(to + j)] = b->Ch[0][size_t(from + j)];
    }
    const auto ours = aubioOnsets(out[0], R), theirs = aubioOnsets(want, R);
    if (ours.empty() && theirs.empty() && !aubioRan()) {
      if (const char* c = std::getenv("CI"); c && std::string(c) == "true") ADD_FAILURE() << "aubioonset or sox is missing";
      continue;
    }
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_GE(ours.size(), size_t(hits - 1));
    for (size_t k = 0; k < ours.size(); k++) EXPECT_NEAR(ours[k], theirs[k], 0.0015) << "onset " << k;
  }
  // Two markers on one source second: that segment is silent, the others still join.
  std::vector<warpPt> same = {{0, 0}, {1, 1}, {1, 2}, {2, 3}};
  stretch::stOpt t0;
  t0.mode = stretch::mTones;
  auto s = aclip::warpRenderOpt(sine(2, 440)->Ch, same, t0, R, 0.5);
  ASSERT_EQ(s[0].size(), size_t(1.5 * R));
  double mid = 0, rest = 0;
  for (int64_t j = int64_t(0.51 * R); j < int64_t(0.99 * R); j++) mid = std::max(mid, double(std::fabs(s[0][size_t(j)])));
  for (int64_t j = int64_t(1.1 * R); j < int64_t(1.4 * R); j++) rest = std::max(rest, double(std::fabs(s[0][size_t(j)])));
  EXPECT_EQ(mid, 0);
  EXPECT_GT(rest, 0.4);
  EXPECT_TRUE(aclip::warpRenderOpt(sine(2, 440)->Ch, {{0, 0}}, t0, R, 0.5).empty());
}

TEST_F(Renders, WarpCutsOnTheGridAndAtHits) {
  const double R = 48000;
  // One segment of beats 1..2 over source frames 48000..72000, 30 ms of context.
  const aclip::warpSeg g{R, 48000, 72000, 48000 - 1440, 72000 + 1440, 1, 2};
  auto q = aclip::warpCuts(g, 3, {});
  std::vector<int64_t> want = {0, 1440, 1440 + 6000, 1440 + 12000, 1440 + 18000, 1440 + 24000};
  EXPECT_EQ(q.c, want);
  EXPECT_EQ(q.a, want);
  stretch::cutList hits{{0, 50000, 50100, 60000, 80000}, {0, 50240, 50340, 60240, 80240}};
  auto h = aclip::warpCuts(g, 0, hits);
  EXPECT_EQ(h.c, (std::vector<int64_t>{0, 1440, 50000 - 46560, 60000 - 46560}));
  EXPECT_EQ(h.a, (std::vector<int64_t>{0, 1440, 50240 - 46560, 60240 - 46560}));
}

namespace {

// A loop of eight hits a beat apart at 120 bpm (4 s): the first at the loop's first frame.
// Noise bursts, or a kick and snare of sines and noise.
wa::BufferP eightHits(int kind, double R) {
  auto b = wa::CreateBuffer(1, int(4 * R), R);
  uint32_t seed = 11;
  for (int h = 0; h < 8; h++) {
    const int64_t at = std::llround(h * 0.5 * R);
    double ph = 0;
    for (int64_t j = 0; j < int64_t(0.2 * R) && at + j < b->Length(); j++) {
      seed = seed * 1664525u + 1013904223u;
      const double n = double(seed >> 8) / double(1 << 24) * 2 - 1, u = double(j) / R;
      double v;
      if (kind == 0) {
        v = 0.8 * n * std::exp(-u / 0.0125);
      } else {
        ph += 2 * M_PI * (60 + 120 * std::exp(-u / 0.03)) / R;
        v = h % 2 == 0 ? 0.9 * std::sin(ph) * std::exp(-u / 0.1) + (u < 0.003 ? 0.3 * n : 0)
                       : 0.5 * n * std::exp(-u / 0.05) + 0.3 * std::sin(2 * M_PI * 200 * u) * std::exp(-u / 0.04);
      }
      b->Ch[0][size_t(at + j)] = float(v);
    }
  }
  return b;
}

// Onsets of what was heard: the first frame of each burst over a tenth of the loudest level after
// 40 ms below a hundredth of it.
std::vector<double> heardOnsets(const std::vector<float>& x, double R) {
  float top = 0;
  for (float v : x) top = std::max(top, std::fabs(v));
  std::vector<double> on;
  int64_t quiet = int64_t(R);
  for (size_t j = 0; j < x.size(); j++) {
    const float a = std::fabs(x[j]);
    if (a > 0.1f * top && quiet > int64_t(0.04 * R)) on.push_back(double(j) / R);
    quiet = a < 0.01f * top ? quiet + 1 : (a > 0.1f * top ? 0 : quiet);
  }
  return on;
}

}  // namespace

// An automatically warped loop of eight hits launched at 140 bpm and played over three passes:
// every hit heard lies on its beat, each pass's downbeat too.
TEST_F(Renders, AnAutoWarpedLoopPlaysEveryHitOnTheBeat) {
  const double R = 48000;
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind ? "kick and snare" : "noise bursts");
    const double T = 60.0 / 140, secs = 0.2 + 3 * 8 * T;
    resetSong(R, int64_t(secs * R) + 4096);
    registerTestKinds();
    registerDc();
    registerPass("master");
    chanSt = {};
    chanHooks();
    hooks.aPlanOf = aclip::aPlanOf;
    hooks.warpReady = aclip::warpReady;
    hooks.warpWarm = aclip::warpWarm;
    aclip::renderReset();
    t = built("aud", "audio");
    t->pdc->pdo->Disconnect();
    t->pdc->pdo->Connect(ac->Destination());
    bpm = baseBpm = 140;
    auto c = clip(eightHits(kind, R), 8, 0);
    ASSERT_TRUE(aclip::autoWarp(*c));
    EXPECT_EQ(c->q, 8);
    aclip::warpWarm(*c);
    ASSERT_TRUE(drainUntil(idle));
    launch(0, 0);
    auto b = wa::CreateBuffer(2, int(secs * R) + 4096, R);
    for (int64_t at = 0; at + 1024 <= int64_t(secs * R); at += 1024) {
      ac->RenderRange(*b, at, at + 1024);
      tick();
    }
    auto on = heardOnsets(b->Ch[0], R);
    ASSERT_GE(on.size(), 24u);
    for (size_t k = 0; k < on.size(); k++)
      EXPECT_NEAR(on[k] - on[0], double(k) * T, 0.003) << "hit " << k % 8 << " of pass " << k / 8;
    stop();
  }
}
