// The frame painter on the pinned clock: busy, signature and calm frames, layer caches, the frame
// cap, the idle sleep and what ends it, heard steps and grid rows, and frames redrawn only where
// they changed.
#include "page_fixture.h"

#include <cmath>
#include <cstdio>

#include "audio/audio.h"

#include "base/jobs.h"
#include "devices/devices.h"
#include "base/toast.h"
#include "ui/keep.h"

using shell::paint;

namespace {

struct frameLog {
  bool painted = false, sig = false, pageRan = false;
  int64_t same = 0;
  bool calm = false;
};

}  // namespace

struct Painter : PageTest {
  int pagePaints = 0;
  void SetUp() override {
    PageTest::SetUp();
    screens::fpsCap = 0;
    song::isPlaying = false;
    song::tracks.clear();
    pg().app->Paint = [this](ui::Ctx&, ui::El&) { pagePaints++; };
    // Start-up notices (no audio output here) and their clear timers run out first, so nothing
    // changes on the page by itself during a test.
    for (int i = 0; i < 3; i++) tick(7000);
    base::noticeText.clear();
  }
  static shell::Page& pg() { return shell::pg; }
  // One tick at +ms; what the painter did with it.
  frameLog step(double ms) {
    int64_t before = paint.painted;
    int pp = pagePaints;
    tick(ms);
    return {paint.painted != before, paint.sigFrame && paint.painted != before, pagePaints != pp,
            shell::pageMark.same, paint.calm};
  }
};

TEST_F(Painter, BusyThenSignatureFramesThenCalm) {
  shell::wake();
  double t0 = ui::now();
  std::vector<frameLog> log;
  std::vector<double> at;
  for (int i = 0; i < 400; i++) {
    log.push_back(step(16));
    at.push_back(ui::now() - t0);
  }
  size_t firstStill = 0;
  for (size_t i = 0; i < log.size(); i++) {
    if (at[i] < 500) {
      EXPECT_TRUE(log[i].painted) << i;
      EXPECT_FALSE(log[i].sig) << i;
      EXPECT_TRUE(log[i].pageRan) << i;
    } else if (!firstStill) {
      firstStill = i;
    }
  }
  ASSERT_GT(firstStill, 0u);
  // Every 8th still frame signs.
  for (size_t i = firstStill; i < firstStill + 7; i++) EXPECT_FALSE(log[i].sig) << i;
  EXPECT_TRUE(log[firstStill + 7].sig);
  // Calm after 4 signature frames without change; then at most one frame per 250 ms.
  size_t calmAt = 0;
  for (size_t i = 0; i < log.size() && !calmAt; i++)
    if (log[i].calm) calmAt = i;
  ASSERT_GT(calmAt, 0u);
  int sigs = 0;
  for (size_t i = firstStill; i <= calmAt; i++) sigs += log[i].sig;
  EXPECT_EQ(sigs, 5);  // the first one notes the page for the first time
  double last = at[calmAt];
  int perSecond = 0;
  for (size_t i = calmAt + 1; i < log.size(); i++) {
    if (!log[i].painted) continue;
    EXPECT_GE(at[i] - last, 250) << i;
    EXPECT_TRUE(log[i].sig) << i;
    last = at[i];
    if (at[i] - at[calmAt] < 1000) perSecond++;
  }
  EXPECT_LE(perSecond, 4);
}

TEST_F(Painter, CachesFromSameTwoUsedFromFourUntilCacheOKEnds) {
  // The level bars change at every frame, so the page never turns calm while its own layers stay
  // the same: the frames between signature frames show when the caches are used.
  int n = 0;
  shell::hooks.drawLevels = [&n](ui::Ctx& c) {
    c.FillStyle = ui::hexOf(n++ % 200, 0, 0);
    c.FillRect(0, 0, 4, 4);
  };
  shell::wake();
  for (int i = 0; i < 40; i++) step(16);  // past the busy time
  bool sawDirect = false, sawCached = false, sawFill = false;
  int64_t cachedFrom = -1;
  for (int i = 0; i < 300; i++) {
    int64_t same = shell::pageMark.same;
    bool cacheable = shell::quietFrames < 16;
    frameLog f = step(16);
    ASSERT_FALSE(paint.calm);
    if (!f.painted) continue;
    if (f.sig) {
      if (same >= 2 && cacheable) {
        EXPECT_TRUE(f.pageRan);  // painted into the cache
        EXPECT_TRUE(shell::pageMark.fresh);
        sawFill = true;
      }
      continue;
    }
    if (same < 4) {
      EXPECT_TRUE(f.pageRan) << same;
      sawDirect = true;
    } else {
      EXPECT_FALSE(f.pageRan) << same;
      if (cachedFrom < 0) cachedFrom = same;
      sawCached = true;
    }
  }
  EXPECT_TRUE(sawDirect);
  EXPECT_TRUE(sawFill);
  EXPECT_TRUE(sawCached);
  EXPECT_EQ(cachedFrom, 4);
  shell::hooks.drawLevels = nullptr;

  // Once calm, signature frames fill the caches until 16 quiet ones; then nothing is painted.
  shell::wake();
  int ranAfter = 0;
  for (int i = 0; i < 200; i++) {
    bool quiet = shell::quietFrames >= 16;
    frameLog f = step(paint.calm ? 260 : 16);
    if (quiet && f.painted) ranAfter += f.pageRan;
  }
  EXPECT_GE(shell::quietFrames, 16);
  EXPECT_FALSE(paint.cacheOK);
  EXPECT_EQ(ranAfter, 0);
  // A notice resets the quiet count, so the next signature frame paints and signs again.
  base::notice("hello");
  frameLog f = step(260);
  EXPECT_TRUE(f.painted);
  EXPECT_TRUE(f.pageRan);
}

TEST_F(Painter, AFrameFromTheCachesEqualsAFullPaint) {
  song::bpm = 128;
  base::midiStatus = "midi: keyboard";
  shell::wake();
  for (int i = 0; i < 40; i++) step(16);
  for (int i = 0; i < 300 && shell::quietFrames < 16; i++) step(paint.calm ? 260 : 16);
  ASSERT_GE(shell::quietFrames, 16);
  frameLog f = step(260);
  ASSERT_TRUE(f.painted);
  ASSERT_FALSE(f.pageRan);  // drawn from the caches
  Pixels cached = shot();
  shell::wake();
  f = step(16);
  ASSERT_TRUE(f.pageRan);
  Pixels full = shot();
  ASSERT_EQ(cached.px.size(), full.px.size());
  int worst = 0;
  for (size_t i = 0; i < full.px.size(); i++)
    worst = std::max(worst, std::abs(int(full.px[i]) - int(cached.px[i])));
  EXPECT_LE(worst, 2);
  base::midiStatus = "midi off";
}

TEST_F(Painter, TheFrameCapSkipsAndReanchors) {
  screens::fpsCap = 30;
  shell::wake();
  step(16);
  double last = paint.lastFrame;
  EXPECT_FALSE(step(20).painted);
  frameLog f = step(180);  // 200 ms after the last painted frame
  EXPECT_TRUE(f.painted);
  EXPECT_EQ(paint.lastFrame, ui::now());
  EXPECT_GT(paint.lastFrame, last);
  // Within four intervals the painter stays on its grid.
  step(40);
  EXPECT_NEAR(std::fmod(ui::now() - paint.lastFrame, 1000.0 / 30), ui::now() - paint.lastFrame, 1e-9);
  EXPECT_LT(ui::now() - paint.lastFrame, 1000.0 / 30);
  screens::fpsCap = 0;
}

TEST_F(Painter, IdleSleepAndWhatEndsIt) {
  ASSERT_TRUE(song::ac) << "the boot makes an audio context";
  song::ac->Resume();
  shell::wake();
  step(16);
  EXPECT_FALSE(shell::asleep);
  step(30100);
  EXPECT_TRUE(shell::asleep);
  EXPECT_TRUE(paint.idleSuspended);
  EXPECT_NE(song::ac->State(), "running");
  EXPECT_FALSE(step(300).painted);
  shell::wake();
  EXPECT_FALSE(shell::asleep);
  EXPECT_EQ(song::ac->State(), "running");
  EXPECT_TRUE(step(16).painted);

  // A context that was not running when the sleep began is left alone by the wake.
  step(30100);
  ASSERT_TRUE(shell::asleep);
  song::ac->Suspend();
  paint.idleSuspended = false;
  shell::wake();
  EXPECT_NE(song::ac->State(), "running");
  song::ac->Resume();

  struct Case {
    const char* what;
    std::function<void()> act;
  };
  std::vector<Case> cases = {
      {"a resize", [] { plat::setWindowSize(1300, 800); }},
      {"a posted job", [] { base::postMain([] { base::notice("saved tune"); }); }},
      {"a notice", [] { base::notice("stems ready"); }},
  };
  for (auto& k : cases) {
    shell::wake();
    step(16);
    step(30100);
    ASSERT_TRUE(shell::asleep) << k.what;
    EXPECT_FALSE(step(300).painted) << k.what;
    k.act();
    bool painted = step(16).painted || step(16).painted;
    EXPECT_TRUE(painted) << k.what;
    EXPECT_FALSE(shell::asleep) << k.what;
  }
}

TEST_F(Painter, HeardStepsAndTheDelayedPosition) {
  auto queue = [](int64_t g, double time, int bar, int stepInBar) {
    song::visEntry e;
    e.g = g;
    e.time = time;
    e.bar = e.arrBar = bar;
    e.step = stepInBar;
    song::visQueue.push_back(e);
  };
  song::visQueue.clear();
  song::heardLog.clear();
  for (int64_t g = 0; g < 97; g++) queue(g, 0.1 * double(g), int(g / 16), int(g % 16));
  shell::hearSteps(5);  // up to g 50
  EXPECT_EQ(song::heardLog.size(), 51u);
  EXPECT_EQ(song::heardCur.g, 50);
  shell::hearSteps(100);
  EXPECT_EQ(song::heardLog.size(), 48u);
  EXPECT_EQ(song::heardLog.back().g, 96);
  EXPECT_EQ(song::heardLog.front().g, 49);
  EXPECT_TRUE(song::visQueue.empty());
  queue(200, 100, 0, 0);
  shell::hearSteps(100);
  EXPECT_EQ(song::heardLog.size(), 1u);

  // The position follows the delayed queue while playing.
  song::isPlaying = true;
  song::songMode = true;
  shell::showQueue.clear();
  shell::showValid = false;
  song::visQueue.clear();
  for (int i = 0; i < 4; i++) queue(i, 1 + 0.1 * i, 2, i * 4);
  shell::hearSteps(1.35);
  shell::showSteps(1.35, 0.2);
  shell::positionText();
  EXPECT_EQ(song::heardCur.g, 3);
  EXPECT_EQ(shell::showNow.g, 1);
  EXPECT_EQ(song::posText, "3.2.1");
  // A restart (global step 0) empties the delayed queue first.
  queue(0, 1.4, 0, 0);
  shell::hearSteps(1.4);
  EXPECT_EQ(shell::showQueue.size(), 1u);
  EXPECT_FALSE(shell::showValid);
  song::isPlaying = false;
  shell::showSteps(2, 0);
  EXPECT_TRUE(shell::showQueue.empty());
  song::songMode = false;
}

TEST_F(Painter, GridRowsNeverShrink) {
  auto t = std::make_shared<song::Track>();
  song::tracks = {t};
  song::gridRows = 16;
  shell::growGridRows();
  EXPECT_EQ(song::gridRows, 16);
  EXPECT_EQ(t->slots.size(), 16u);
  t->slots[12] = std::make_shared<song::Clip>();
  shell::growGridRows();
  EXPECT_EQ(song::gridRows, 21);
  EXPECT_EQ(t->slots.size(), 21u);
  t->slots[12] = nullptr;
  shell::growGridRows();
  EXPECT_EQ(song::gridRows, 21);
  song::tracks.clear();
  song::gridRows = 16;
}

TEST_F(Painter, OnlyDevicePanelsInViewAreDrawnTheOthersSettle) {
  // A hand-made channel without the channel builder's effect bar: the rack's own placement of
  // that bar stays out of this.
  shell::hooks.grpSync = nullptr;
  auto t = std::make_shared<song::Track>();
  t->chain = ui::newEl("chain");
  t->upper = ui::newEl("upper");
  t->dock = ui::newEl("dock");
  t->chain->Add(t->upper, t->dock);
  pg().devs->Add(t->chain);
  song::tracks = {t};
  song::selTrack = 0;
  std::vector<std::string> log;
  auto dev = [&](const std::string& code, double h, const ui::ElP& parent) {
    auto d = std::make_shared<devices::Device>();
    d->code = code;
    d->inst = std::make_shared<devices::Inst>();
    d->inst->draw = [&log, code] { log.push_back("draw " + code); };
    d->inst->settle = [&log, code] { log.push_back("settle " + code); };
    d->fr = ui::newEl("dev");
    d->fr->R.H = h;
    parent->Add(d->fr);
    return d;
  };
  // The stack is 812 - (0.66 * 150 + 72) = 641 high: the instrument and the first effect show,
  // the second effect lies below; the channel strip (in the dock) is always drawn.
  song::devScale = 0.66;
  t->instDev = dev("inst", 300, t->upper);
  t->fx = {dev("fx1", 400, t->upper), dev("fx2", 300, t->upper)};
  t->masterDev = dev("strip", 100, t->dock);
  shell::wake();
  step(16);
  EXPECT_EQ(log, (std::vector<std::string>{"draw inst", "draw fx1", "settle fx2", "draw strip"}));
  EXPECT_EQ(t->fx[1]->fr->R.Y, 732);  // stacked with 16 between
  // Scrolled down (as far as the stack goes: 1032 - 641), the instrument leaves the view.
  t->upper->SY = 500;
  log.clear();
  step(16);
  EXPECT_EQ(log, (std::vector<std::string>{"settle inst", "draw fx1", "draw fx2", "draw strip"}));
  EXPECT_EQ(t->upper->SY, 1032 - 641);
  // A frozen channel draws every panel.
  t->frozen = true;
  log.clear();
  step(16);
  EXPECT_EQ(log, (std::vector<std::string>{"draw inst", "draw fx1", "draw fx2", "draw strip"}));
  song::tracks.clear();
  song::devScale = 1;
}

// A device panel that moves by itself (its picture changes on every frame) is painted over the
// page instead of in it: the page layer stays cached while it moves, every frame shows what the
// page painted whole shows, and once the panel stands again it goes back into the page, which then
// comes to rest.
TEST_F(Painter, AMovingPanelIsPaintedOverTheCachedPage) {
  shell::hooks.grpSync = nullptr;
  auto t = std::make_shared<song::Track>();
  t->chain = ui::newEl("chain");
  t->upper = ui::newEl("upper");
  t->dock = ui::newEl("dock");
  t->chain->Add(t->upper, t->dock);
  pg().devs->Add(t->chain);
  song::tracks = {t};
  song::selTrack = 0;
  double phase = 0;
  int moverPaints = 0;
  // A frame as the channel builder makes it: clipped, painting nothing itself, the panel in it.
  auto dev = [&](const std::string& code, bool moves) {
    auto d = std::make_shared<devices::Device>();
    d->code = code;
    d->inst = std::make_shared<devices::Inst>();
    d->fr = ui::newEl("frame");
    d->fr->Clip = true;
    d->fr->R = {0, 0, 900, 200};
    auto panel = ui::newEl("panel");
    panel->R = {0, 0, 900, 200};
    panel->Paint = [&, moves](ui::Ctx& c, ui::El& e) {
      c.box(ui::pal[4], ui::pal[8], 0, 0, e.R.W, e.R.H, 4);
      c.FillStyle = ui::pal[0];
      if (moves) {
        moverPaints++;
        c.FillRect(20 + phase, 40, 30, 30);
      } else {
        c.FillRect(20, 40, 30, 30);
      }
    };
    d->fr->Add(panel);
    t->upper->Add(d->fr);
    return d;
  };
  t->instDev = dev("still", false);
  t->fx = {dev("mover", true)};
  const ui::El* still = t->instDev->fr.get();
  ui::El* mover = t->fx[0]->fr.get();
  plat::checkFrameDamage(true);
  shell::wake();
  auto moving = [&](int frames) {
    for (int i = 0; i < frames; i++) {
      phase = std::fmod(phase + 0.5, 200);
      step(16);
      const plat::FrameDamage d = plat::frameDamage();
      if (d.mismatch >= 0) {
        ASSERT_EQ(d.mismatch, 0) << "frame " << i;
      }
    }
  };
  moving(300);
  ASSERT_TRUE(shell::calmMarks.count(mover));
  EXPECT_TRUE(shell::calmMarks[mover].apart);
  EXPECT_FALSE(shell::calmMarks[still].apart);
  EXPECT_FALSE(paint.calm) << "a moving panel keeps the page painting";
  // Between signing frames the page comes from its cache and only the panel is painted.
  int direct = 0, painted = 0;
  for (int i = 0; i < 64; i++) {
    phase = std::fmod(phase + 0.5, 200);
    const int before = moverPaints;
    frameLog f = step(16);
    if (!f.painted || f.sig) continue;
    painted++;
    direct += f.pageRan;
    EXPECT_EQ(moverPaints, before + 1);
  }
  EXPECT_GT(painted, 40);
  EXPECT_EQ(direct, 0) << "the page painted while only the panel moved";
  // The same frame, the page from its cache under the panel and then painted whole.
  phase = std::fmod(phase + 0.5, 200);
  frameLog f = step(16);
  if (f.sig) f = step(16);
  ASSERT_TRUE(f.painted);
  ASSERT_FALSE(f.pageRan);
  Pixels over = shot();
  shell::wake();
  f = step(16);
  ASSERT_TRUE(f.pageRan);
  Pixels whole = shot();
  ASSERT_EQ(over.px.size(), whole.px.size());
  int worst = 0;
  for (size_t i = 0; i < whole.px.size(); i++) worst = std::max(worst, std::abs(int(whole.px[i]) - int(over.px[i])));
  EXPECT_LE(worst, 2);
  // Something the page paints after the panel and over it (a notice laid over the column): the
  // panel goes back into the page at once, so that it lies under it, and is tried apart again
  // once it has gone.
  moving(40);
  ASSERT_FALSE(paint.apart.empty());
  auto cover = ui::newEl("cover");
  cover->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[2];
    c.FillRect(0, 0, e.R.W, e.R.H);
  };
  ui::ui.body->Add(cover);
  cover->R = {mover->ax + 10, mover->ay + 20, 80, 60};
  ui::ui.layoutDone();
  // The page shows it from its next signing frame on.
  for (int i = 0; i < 16 && !paint.apart.empty(); i++) step(16);
  ASSERT_TRUE(paint.apart.empty());
  EXPECT_GT(shell::calmMarks[mover].covered, 0);
  over = shot();
  shell::wake();
  step(16);
  whole = shot();
  worst = 0;
  for (size_t i = 0; i < whole.px.size(); i++) worst = std::max(worst, std::abs(int(whole.px[i]) - int(over.px[i])));
  EXPECT_LE(worst, 2) << "the cover lies over the panel";
  ui::ui.body->Remove(cover.get());
  moving(400);
  EXPECT_FALSE(paint.apart.empty()) << "tried apart again";
  // Standing again, the panel goes back into the page and the page comes to rest.
  for (int i = 0; i < 400 && !paint.calm; i++) step(16);
  EXPECT_FALSE(shell::calmMarks[mover].apart);
  EXPECT_TRUE(paint.calm);
  plat::checkFrameDamage(false);
  song::tracks.clear();
}

// The demo playing, each frame painted only where it changed and also whole beside it: every
// frame shows what the whole paint shows, every batch copied from the last frame equals the same
// batch made afresh, and while the song plays most of the page stays as it was drawn and most of
// its batches are copied. Once with every kept part also painted afresh and compared, once with
// the kept parts sent as they were kept (under their own hashes, which the screen takes for its
// own). Two tests, so that a sanitized build's shards run the two halves side by side.
struct PainterDamage : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::vector<float> buf = std::vector<float>(2 * 768);
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
    ASSERT_FALSE(song::tracks.empty()) << "the demo song is open";
    screens::fpsCap = 0;
    plat::checkFrameDamage(true);
  }
  void TearDown() override {
    song::stop();
    pageFrames(g, in, 20);
    plat::checkFrameDamage(false);
    ui::keepCheck = false;
    ui::fixedNow = -1;
    plat::headless::stop();
  }
  // Two and a half seconds of frames in each view on the pinned clock, each with its 16 ms of
  // sound rendered as an output renders it: the play line, the meters and the device panels move.
  void views(bool check) {
    for (const char* view : {"arr", "mix", "clip"}) {
      ui::keepCheck = check;
      ui::keepStats = {};
      shell::setView(song::viewNamed(view).value());
      pageFrames(g, in, 5);
      if (!song::isPlaying) song::play(-1, true);
      const double t0 = song::acNow();
      int frames = 0, whole = 0, early = 0;
      int64_t tiles = 0, of = 0, draws = 0, kept = 0;
      for (int i = 0; i < 160; i++) {
        ui::fixedNow += 16;
        plat::headless::step(g, in);
        audio::outRender(buf.data(), buf.size());
        plat::FrameDamage d = plat::frameDamage();
        if (d.draws == 0 && !d.early) continue;
        frames++;
        whole += d.whole;
        early += d.early;
        tiles += d.tiles;
        of += d.of;
        draws += d.draws;
        kept += d.kept;
        ASSERT_EQ(d.keptWrong, 0) << view << " frame " << i << ": copied batches unlike their input";
        ASSERT_EQ(ui::keepStats.wrong, 0) << view << " frame " << i << ": a kept part unlike its paint";
        if (d.mismatch >= 0) {
          ASSERT_EQ(d.mismatch, 0) << view << " frame " << i << " at " << song::acNow() - t0 << " s";
        }
      }
      EXPECT_GT(song::acNow(), t0 + 2) << view << ": the song's clock ran";
      EXPECT_GT(frames, 100) << view;
      EXPECT_LT(early, frames / 10) << view << ": frames that read the screen paint whole";
      EXPECT_LT(double(tiles) / double(std::max<int64_t>(1, of)), 0.5) << view << ": tiles redrawn while playing";
      EXPECT_GT(kept, draws / 2) << view << ": batches copied while playing";
      if (check) {
        EXPECT_GT(ui::keepStats.checked, 0) << view << ": parts were kept while playing";
      } else {
        EXPECT_GT(ui::keepStats.sent, 0) << view << ": parts were sent from what they kept";
      }
      std::printf("%s%s: %d frames, %d whole, %d early, %.1f%% of the tiles redrawn, %.1f%% of the batches copied\n",
                  view, check ? "" : " (parts sent)", frames, whole, early,
                  100.0 * double(tiles) / double(std::max<int64_t>(1, of)),
                  100.0 * double(kept) / double(std::max<int64_t>(1, draws)));
    }
  }
};

TEST_F(PainterDamage, ThePlayingDemoPaintsWhatAWholePaintShows) { views(true); }

TEST_F(PainterDamage, PartsSentAsTheyWereKeptShowWhatTheirPaintShows) {
  views(false);
  if (HasFatalFailure()) return;
  ui::keepCheck = true;
  // Eight seconds more in the arranger, without the screen check: the play lines, clip marks and
  // meters move and clips start and end, and no part sent from what it kept differs from its paint.
  plat::checkFrameDamage(false);
  shell::setView(song::View::arr);
  ui::keepStats = {};
  const double t1 = song::acNow();
  for (int i = 0; i < 500; i++) {
    ui::fixedNow += 16;
    plat::headless::step(g, in);
    audio::outRender(buf.data(), buf.size());
    ASSERT_EQ(ui::keepStats.wrong, 0) << "frame " << i << " at " << song::acNow() - t1 << " s: a kept part unlike its paint";
  }
  EXPECT_GT(song::acNow(), t1 + 7) << "the song's clock ran";
  EXPECT_GT(ui::keepStats.checked, ui::keepStats.painted / 2) << "most parts are kept while playing";
  std::printf("kept parts: %lld of %lld painted were kept\n", static_cast<long long>(ui::keepStats.checked),
              static_cast<long long>(ui::keepStats.painted));
}
