// The guided tour, the first-run dialog and Escape on the booted main page, headless.
#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/store.h"
#include "shell/page_fixture.h"

namespace {

bool inside(const ui::El* e, const ui::El* of) {
  for (; e; e = e->Parent)
    if (e == of) return true;
  return false;
}

}  // namespace

struct TourPage : PageTest {
  void TearDown() override {
    if (screens::tourOn) screens::tourEnd();
    if (screens::tourEl && screens::tourEl->Parent) screens::tourEl->Parent->Remove(screens::tourEl.get());
    screens::tourSt = {};
    PageTest::TearDown();
  }
};

TEST_F(TourPage, TheLastStepWaitsForPlay) {
  screens::tourStart();
  ASSERT_TRUE(screens::tourOn);
  tick();
  // Step one clears the device area, grown by 4 on every side.
  ui::Rect area = screens::pageOf(shell::pg.devs.get());
  EXPECT_NEAR(screens::tourHole.X, area.X - 4, 1e-9);
  EXPECT_NEAR(screens::tourHole.W, area.W + 8, 1e-9);
  // Everything but the callout is blocked.
  ui::El* co = screens::tourCallout.get();
  ui::pt mid = centre(*shell::pg.devs);
  EXPECT_EQ(ui::ui.target(mid.x, mid.y)->Class, "tblock");
  ui::pt cm = centre(*co);
  EXPECT_TRUE(inside(ui::ui.target(cm.x, cm.y).get(), co));

  screens::tourGo(6);
  tick();
  ui::Rect play = screens::pageOf(shell::pg.playBtn.get());
  ASSERT_GT(play.W, 0);
  double wi = ui::ui.window->R.W;
  EXPECT_EQ(co->R.X, std::clamp(play.X - 40, 16.0, wi - 16 - 380));
  ui::pt pc = centre(*shell::pg.playBtn);
  EXPECT_TRUE(inside(ui::ui.target(pc.x, pc.y).get(), shell::pg.playBtn.get())) << "play stays clickable";
  EXPECT_EQ(ui::ui.target(mid.x, mid.y)->Class, "tblock");
  // Enter does nothing on the last step; the play key passes the tour untouched.
  key("Enter");
  EXPECT_EQ(screens::tourStep, 6);
  EXPECT_TRUE(screens::tourOn);
  ui::Ev sp;
  sp.Name = "keydown";
  sp.Key = " ";
  screens::tourKey(sp);
  EXPECT_FALSE(sp.prevented);
  ui::Ev other;
  other.Name = "keydown";
  other.Key = "q";
  screens::tourKey(other);
  EXPECT_TRUE(other.prevented);
  // Playing ends the tour at the next frame and stores it.
  song::isPlaying = true;
  tick();
  song::isPlaying = false;
  EXPECT_FALSE(screens::tourOn);
  EXPECT_TRUE(screens::tourFading);
  EXPECT_NE(base::storeGet("settings").first.find("\"tourDone\":true"), std::string::npos);
  EXPECT_TRUE(screens::tourCallout->Hidden);
  EXPECT_EQ(screens::tourBlocks[0]->R.W, 0);
}

TEST_F(TourPage, TheHoleStaysSharpAndTheShadeFades) {
  tick(100);
  tick(100);
  Pixels sharp = shot();
  screens::tourStart();
  tick(100);
  tick(100);
  Pixels tour = shot();
  double dpr = shell::dpr, z = ui::uiKit.zoom;
  const ui::Rect& h = screens::tourHole;
  ASSERT_GT(h.W, 20);
  int same = 0, n = 0;
  for (int y = int(dpr * z * (h.Y + 12)); y < int(dpr * z * (h.Y + h.H - 12)); y += 7)
    for (int x = int(dpr * z * (h.X + 12)); x < int(dpr * z * (h.X + h.W - 12)); x += 7) {
      // The callout may sit over the hole.
      ui::Rect co = screens::tourCallout->R;
      if (x >= dpr * z * co.X && x < dpr * z * (co.X + co.W) && y >= dpr * z * co.Y && y < dpr * z * (co.Y + co.H))
        continue;
      n++;
      same += sharp.at(x, y) == tour.at(x, y);
    }
  ASSERT_GT(n, 10);
  EXPECT_GT(same, n * 9 / 10) << "the hole shows the sharp page";
  // Outside the hole the bright parts of the page are shaded.
  int shaded = 0, bright = 0;
  for (int y = 0; y < sharp.h; y += 5)
    for (int x = 0; x < sharp.w; x += 5) {
      double ix = x / (dpr * z), iy = y / (dpr * z);
      if (ix >= h.X - 12 && ix < h.X + h.W + 12 && iy >= h.Y - 12 && iy < h.Y + h.H + 12) continue;
      ui::Rect co = screens::tourCallout->R;
      if (ix >= co.X - 30 && ix < co.X + co.W + 30 && iy >= co.Y - 30 && iy < co.Y + co.H + 30) continue;
      auto a = sharp.at(x, y), b = tour.at(x, y);
      if (a[0] + a[1] + a[2] < 300) continue;
      bright++;
      shaded += b[0] + b[1] + b[2] < (a[0] + a[1] + a[2]) / 2;
    }
  ASSERT_GT(bright, 0);
  EXPECT_GT(shaded, bright * 9 / 10);
  screens::tourEnd();
  double t0 = ui::now();
  ui::fixedNow = t0 + 2500;
  EXPECT_NEAR(screens::tourFade(), 0.5, 1e-9);
  ui::fixedNow = t0 + 5001;
  tick(0);
  tick(0);
  EXPECT_FALSE(screens::tourFading);
  EXPECT_EQ(screens::tourEl->Parent, nullptr);
}

TEST_F(TourPage, EscapeClosesEachKindWithItsRule) {
  // Settings: the previewed look goes back to the live one.
  std::string live = ui::uiKit.themeId;
  screens::openSettings("appearance");
  tick();
  screens::draftSET->Set("theme", "light");
  screens::look(*screens::draftSET);
  EXPECT_EQ(ui::uiKit.themeId, "light");
  key("Escape");
  EXPECT_EQ(screens::modalKind, "");
  EXPECT_EQ(ui::uiKit.themeId, live);
  // The setup: closing runs its close hook, which stores the setup as done and starts the tour.
  screens::setupOpen();
  tick();
  key("Escape");
  EXPECT_EQ(screens::modalKind, "");
  EXPECT_TRUE(base::flagOn(*base::settings, "setupDone"));
  EXPECT_TRUE(screens::tourOn);
  key("Escape");
  EXPECT_FALSE(screens::tourOn);
  // The about page drops its animation's clock.
  screens::openAbout();
  tick();
  key("Escape");
  EXPECT_EQ(screens::modalKind, "");
}

TEST_F(TourPage, TheClipStepsFindANoteClip) {
  bool any = false;
  for (auto& t : song::tracks)
    for (auto& c : t->slots) any = any || (c && !c->isAudio && !c->notes.empty() && t->instDev && !t->audio);
  song::selSlot = -1;
  screens::tourStart();
  screens::tourGo(4);
  tick();
  if (any) {
    ASSERT_GE(song::selTrack, 0);
    song::ClipP c = song::slotClip(*song::tracks[size_t(song::selTrack)], song::selSlot);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->notes.empty());
  }
  // Without a note clip the step still explains its view.
  EXPECT_TRUE(screens::tourOn);
  EXPECT_EQ(screens::tourStep, 4);
}
