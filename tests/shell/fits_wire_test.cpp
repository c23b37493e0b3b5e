// The demo song in a window of the size a laptop gives it, through the real wiring: what opens
// and what is laid out on the screens a musician meets first stays where it can be seen and used.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "aclip/aclip.h"
#include "base/store.h"
#include "base/toast.h"
#include "boot.h"
#include "edit/edit.h"
#include "export/dialog.h"
#include "export/export.h"
#include "plat/plat.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/keymap_run.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/channels.h"
#include "song/song.h"
#include "ui/paint.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

using song::tracks;

struct Fits : ::testing::Test {
  shell::game g;
  plat::headless::Input in;

  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
    ASSERT_FALSE(screens::splashOn);
    plat::setWindowSize(1440, 900);
    frames();
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    if (!screens::modalKind.empty()) screens::closeModal();
    screens::modalKind.clear();
    // A tour that still fades would come up on the next boot's page.
    if (screens::tourOn) screens::tourEnd();
    if (screens::tourEl && screens::tourEl->Parent) screens::tourEl->Parent->Remove(screens::tourEl.get());
    screens::tourSt = {};
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  static Pixels shot() {
    Pixels p;
    plat::Image* s = plat::headless::screen();
    p.w = s->width();
    p.h = s->height();
    p.px.resize(size_t(p.w) * size_t(p.h) * 4);
    s->readPixels(p.px.data());
    return p;
  }
  // The n-th chip of the open dialog with the label, pressed and let go as a pointer does.
  void press(const std::string& label, int nth = 0) {
    ui::ElP hit;
    std::function<void(const ui::ElP&)> walk = [&](const ui::ElP& e) {
      if (hit || !e) return;
      if (auto* c = std::any_cast<exporter::dlgChip>(&e->Data); c && c->label == label && nth-- == 0) hit = e;
      for (auto& k : e->Kids) walk(k);
    };
    walk(screens::modalEl);
    ASSERT_TRUE(hit) << "no chip " << label;
    ui::ui.layoutDone();
    pointerDown(hit->ax + hit->ak * hit->R.W / 2, hit->ay + hit->ak * hit->R.H / 2);
    pointerUp();
    frames();
  }
  static int channel(const std::string& name) {
    for (size_t i = 0; i < tracks.size(); i++)
      if (tracks[i]->name == name) return int(i);
    return -1;
  }
};

// A clip made with a double click on an empty cell of the demo's low channels opens in the piano
// roll where the channel plays: the middle of its other clips' notes at the middle of the rows in
// view (not c4, three octaves above the sub's bass line), whether the arranger or the clip editor
// was showing; one with notes opens with all of them in view.
TEST_F(Fits, ANewClipOnTheDemosBassChannelsOpensAtTheirNotes) {
  auto dblAt = [&](int col, int row) {
    ui::ui.layoutDone();
    ui::ui.pointerMove(views::ge.grid->ax + (views::colX(col) + 60) * views::ge.grid->ak,
                       views::ge.grid->ay + (row * views::rowH + 20) * views::ge.grid->ak);
    ui::Ev dbl = ui::ui.ev("dblclick");
    ui::ui.dispatch(dbl, views::ge.grid, true);
    frames(4);
  };
  // The rows in view, as fractional row indices.
  auto inView = [] {
    edit::rollGeo g = edit::rollGeom();
    ui::El* sc = edit::hooks.scroller();
    return std::pair<double, double>{(sc->SY - 24) / g.rh, (sc->SY + sc->R.H - 24) / g.rh};
  };
  struct Case {
    const char* channel;
    song::View from;
  };
  for (const Case& k : {Case{"sub", song::View::arr}, Case{"orbit", song::View::arr}, Case{"sub", song::View::clip},
                        Case{"orbit", song::View::clip}}) {
    std::string at = std::string(k.channel) + (k.from == song::View::arr ? " from the arranger" : " from the clip editor");
    int c = channel(k.channel);
    ASSERT_GE(c, 0) << at;
    song::Track& t = *tracks[size_t(c)];
    if (k.from == song::View::clip) {
      // The editor shows another clip of the channel, scrolled to its notes.
      dblAt(c, 0);
      ASSERT_EQ(shell::ps.view, song::View::clip) << at;
    } else {
      views::setView(song::View::arr);
      frames();
    }
    int r = 0;
    while (song::slotClip(t, r)) r++;
    ASSERT_FALSE(song::slotClip(t, r)) << at;
    dblAt(c, r);
    ASSERT_TRUE(song::slotClip(t, r)) << at << ": the double click made a clip";
    ASSERT_EQ(shell::ps.view, song::View::clip) << at;
    edit::rollGeo g = edit::rollGeom();
    auto [top, bottom] = inView();
    const auto& rows = g.rows().list;
    int lo = 1 << 30, hi = -1;
    for (const song::ClipP& o : t.slots)
      if (o && o != song::slotClip(t, r))
        for (const song::Note& n : o->notes) {
          lo = std::min(lo, g.rows().find(n.n));
          hi = std::max(hi, g.rows().find(n.n));
        }
    ASSERT_GE(hi, 0) << at << ": the channel's notes";
    EXPECT_NEAR((lo + hi) / 2.0 + 0.5, (top + bottom) / 2, 1)
        << at << ": rows " << rows[size_t(std::max(0.0, top))].name << " to "
        << rows[size_t(std::min(double(rows.size() - 1), bottom))].name;
    EXPECT_GT(top, g.rows().find(60) + 0.5) << at << ": c4 is far above the bass line";
    // The clip with notes, opened from the arranger: every note in view.
    views::setView(song::View::arr);
    frames();
    dblAt(c, 0);
    ASSERT_EQ(shell::ps.view, song::View::clip) << at;
    auto [t0, b0] = inView();
    edit::rollGeo h = edit::rollGeom();
    ASSERT_TRUE(h.c) << at;
    for (const song::Note& n : h.c->notes) {
      int i = h.rows().find(n.n);
      EXPECT_GE(i, t0) << at << ": note " << n.n << " above the view";
      EXPECT_LE(i + 1, b0) << at << ": note " << n.n << " below the view";
    }
    views::setView(song::View::arr);
    frames();
  }
}

// The map modes add their pill to the bar and the bar gives way around it: what it shortens is
// not painted at its full length over the bar's end.
TEST_F(Fits, TheTransportBarKeepsItsControlsApartInTheMapModes) {
  using shell::pg;
  for (const char* mode : {"midiMap", "keyMap"}) {
    shell::runGlobal(mode);
    frames();
    const ui::El& bar = *pg.transport;
    std::vector<const ui::El*> shown;
    for (auto& it : pg.transportItems)
      if (!it->el().Hidden) shown.push_back(&it->el());
    ASSERT_FALSE(shown.empty());
    for (size_t i = 0; i < shown.size(); i++) {
      const ui::El& e = *shown[i];
      EXPECT_GE(e.R.X, 0) << mode << " " << e.Class;
      EXPECT_LE(e.R.X + e.R.W, bar.R.W) << mode << " " << e.Class << ": past the bar's end";
      if (i > 0) EXPECT_GE(e.R.X, shown[i - 1]->R.X + shown[i - 1]->R.W - 0.5) << mode << " " << e.Class;
    }
    EXPECT_TRUE(pg.outBox->E->Hidden) << mode << ": the level numbers make room";
    // Between the controls and after the last one the bar shows its plate: nothing drawn beyond
    // a control's place.
    Pixels p = shot();
    const std::string& plate = ui::pal[7];
    auto plain = [&](double x0, double x1) {
      int bad = 0;
      for (int x = int(std::ceil(bar.ax + x0)) + 1; x < int(std::floor(bar.ax + x1)) - 1; x++)
        for (int y = int(bar.ay) + 6; y < int(bar.ay + bar.R.H) - 6; y++)
          if (!p.is(x, y, plate)) bad++;
      return bad;
    };
    for (size_t i = 1; i < shown.size(); i++) {
      const ui::El& a = *shown[i - 1];
      EXPECT_EQ(plain(a.R.X + a.R.W, shown[i]->R.X), 0) << mode << ": between " << a.Class << " and " << shown[i]->Class;
    }
    const ui::El& last = *shown.back();
    EXPECT_EQ(plain(last.R.X + last.R.W, bar.R.W - 2), 0) << mode << ": after the " << last.Class;
    shell::runGlobal(mode);
    frames();
  }
}

// The note clip editor's toolbar in windows of common sizes: every control lies inside the lower
// pane, none over another, and the notes start under them.
TEST_F(Fits, TheClipToolbarShowsEveryControlInsideItsPane) {
  using shell::pg;
  int c = channel("sub");
  ASSERT_GE(c, 0);
  song::selTrack = c;
  song::selSlot = 0;
  views::setView(song::View::clip);
  for (auto [w, h] : {std::pair{1240, 720}, std::pair{1400, 820}, std::pair{1440, 900}, std::pair{1920, 1080}}) {
    plat::setWindowSize(w, h);
    frames();
    ASSERT_EQ(shell::ps.view, song::View::clip);
    ui::ui.layoutDone();
    const ui::El& pane = *pg.lowerPane;
    std::vector<const ui::El*> shown;
    for (auto& t : pg.tabs) shown.push_back(t.get());
    for (auto& it : pg.clipTools->Items)
      if (!it->el().Hidden && !it->el().Invis) shown.push_back(&it->el());
    const double right = pane.ax + pane.R.W - 1;
    double bottom = 0;
    for (size_t i = 0; i < shown.size(); i++) {
      const ui::El& e = *shown[i];
      const double x0 = e.ax, x1 = e.ax + e.R.W * e.ak, y0 = e.ay, y1 = e.ay + e.R.H * e.ak;
      bottom = std::max(bottom, y1);
      EXPECT_GE(x0, pane.ax + 1) << w << ": " << e.Class << " " << i << " left of the pane";
      EXPECT_LE(x1, right) << w << ": " << e.Class << " " << i << " past the pane";
      for (size_t j = 0; j < i; j++) {
        const ui::El& o = *shown[j];
        bool apart = x1 <= o.ax || o.ax + o.R.W * o.ak <= x0 || y1 <= o.ay || o.ay + o.R.H * o.ak <= y0;
        EXPECT_TRUE(apart) << w << ": " << e.Class << " " << i << " over " << o.Class << " " << j;
      }
    }
    EXPECT_GE(pg.lowerScroll->ay, bottom) << w << ": the notes start under the toolbar";
    EXPECT_EQ(pg.paneHead->MaxSX(), 0) << w << ": nothing left to scroll to";
  }
}

// The audio clip editor's toolbar in each stretch mode (each shows its own controls) at common
// window sizes: every control lies inside the lower pane, none over another, on as many rows as
// it takes, and the wave starts under them.
TEST_F(Fits, TheAudioClipToolbarShowsEveryControlInsideItsPane) {
  using shell::pg;
  int c = channel("riser");
  ASSERT_GE(c, 0);
  song::ClipP clip = song::tracks[size_t(c)]->slots[0];
  ASSERT_TRUE(clip && clip->audio);
  song::selTrack = c;
  song::selSlot = 0;
  views::setView(song::View::clip);
  if (!clip->a) clip->a = std::make_shared<song::AudioEdit>();
  struct Mode {
    const char* name;
    bool st;
    int wm;
  } modes[] = {{"repitch", false, 4}, {"tones", true, 0}, {"beats", true, 1}, {"texture", true, 2}, {"complex", true, 3}};
  for (auto [w, h] : {std::pair{1440, 900}, std::pair{1920, 1080}})
    for (auto& m : modes) {
      SCOPED_TRACE(std::to_string(w) + " " + m.name);
      clip->a->st = m.st;
      clip->a->wm = m.wm;
      plat::setWindowSize(w, h);
      frames();
      ASSERT_EQ(shell::ps.view, song::View::clip);
      ui::ui.layoutDone();
      const ui::El& pane = *pg.lowerPane;
      std::vector<const ui::El*> shown;
      for (auto& t : pg.tabs) shown.push_back(t.get());
      for (auto& it : pg.clipTools->Items) {
        const ui::El& e = it->el();
        if (e.Hidden || e.Invis) continue;
        if (&e != pg.audioTools.get()) {
          shown.push_back(&e);
          continue;
        }
        for (auto& k : pg.audioTools->Items)
          if (!k->el().Hidden && !k->el().Invis) shown.push_back(&k->el());
      }
      const double right = pane.ax + pane.R.W - 1;
      double bottom = 0;
      for (size_t i = 0; i < shown.size(); i++) {
        const ui::El& e = *shown[i];
        const double x0 = e.ax, x1 = e.ax + e.R.W * e.ak, y0 = e.ay, y1 = e.ay + e.R.H * e.ak;
        bottom = std::max(bottom, y1);
        EXPECT_GE(x0, pane.ax + 1) << e.Class << " " << i << " left of the pane";
        EXPECT_LE(x1, right) << e.Class << " " << i << " past the pane";
        for (size_t j = 0; j < i; j++) {
          const ui::El& o = *shown[j];
          bool apart = x1 <= o.ax || o.ax + o.R.W * o.ak <= x0 || y1 <= o.ay || o.ay + o.R.H * o.ak <= y0;
          EXPECT_TRUE(apart) << e.Class << " " << i << " over " << o.Class << " " << j;
        }
      }
      EXPECT_GE(pg.lowerScroll->ay, bottom) << "the wave starts under the toolbar";
      EXPECT_EQ(pg.paneHead->MaxSX(), 0) << "nothing left to scroll to";
    }
}

// Audio analysed while the guided tour shows (the tour's own steps select the demo's audio
// channel): the panel that reports it stays under the tour, whose card is read whole. In windows
// of these heights the panel, centred, reaches into the last card; the first time it is made
// while the tour runs, the second time it was made before.
TEST_F(Fits, TheAnalysisPanelLeavesTheTourCardWhole) {
  for (auto [w, h] : {std::pair{1400, 820}, std::pair{1280, 720}}) {
    plat::setWindowSize(w, h);
    screens::tourStart();
    screens::tourGo(int(screens::tourSteps().size()) - 1);
    frames(10);
    ui::ui.layoutDone();
    const ui::El& co = *screens::tourCallout;
    ASSERT_FALSE(co.Hidden);
    // Inside its edges, which the backdrop still eases into.
    const int x0 = int(co.ax) + 4, y0 = int(co.ay) + 4;
    const int x1 = int(co.ax + co.R.W * co.ak) - 4, y1 = int(co.ay + co.R.H * co.ak) - 4;
    Pixels before = shot();
    aclip::anaAdd(1);
    frames(3);
    ASSERT_TRUE(aclip::anaState().shown);
    const ui::El* panel = nullptr;
    for (auto& k : ui::ui.top->Kids)
      if (k->Class == "analyze") panel = k.get();
    ASSERT_TRUE(panel);
    EXPECT_LT(panel->ay, y1) << w << " x " << h << ": the panel reaches into the card";
    Pixels after = shot();
    int changed = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) changed += before.at(x, y) != after.at(x, y);
    EXPECT_EQ(changed, 0) << w << " x " << h << ": pixels of the card changed when the panel came";
    aclip::anaDone();
    screens::tourEnd();
    frames(3);
  }
}

// Notices in a 1280 x 800 window, where the bar has no room for them whole: the reason each gives
// can be read whole on the screen, beneath the bar, in painted text; the bar's own line is cut with
// an ellipsis as before.
TEST_F(Fits, ANoticeTheBarCutsCanBeReadWhole) {
  using shell::pg;
  plat::setWindowSize(1280, 800);
  const std::string notices[] = {
      "could not open song.quorvane: the file is damaged or is not a project. this is the demo song",
      "the data folder " + base::dataDir() + " cannot be written. another quorvane window could open this project too",
      "save failed. the file on disk is not changed",
      "not enough memory for an impulse response. its effect stays silent",
  };
  auto squeeze = [](std::string s) {
    std::erase(s, ' ');
    return s;
  };
  for (const std::string& n : notices) {
    SCOPED_TRACE(n);
    base::notice(n);
    frames();
    ui::ui.layoutDone();
    ASSERT_EQ(base::noticeText, n);
    EXPECT_NE(pg.midiTxt->text(), n) << "the bar is short of room";
    // The texts shown, in the order of the tree: a run of them holds the notice, broken at spaces.
    std::vector<const ui::Txt*> shown;
    std::function<void(const ui::El&)> walk = [&](const ui::El& e) {
      if (e.Hidden) return;
      // Text labels carry the class "span".
      if (e.Class == "span" && !static_cast<const ui::Txt&>(e).text().empty()) shown.push_back(&static_cast<const ui::Txt&>(e));
      for (auto& k : e.Kids) walk(*k);
    };
    walk(*ui::ui.window);
    std::vector<const ui::Txt*> run;
    for (size_t i = 0; i < shown.size() && run.empty(); i++) {
      std::string joined;
      for (size_t j = i; j < shown.size() && joined.size() < squeeze(n).size(); j++) {
        joined += squeeze(shown[j]->text());
        if (joined == squeeze(n)) run.assign(shown.begin() + long(i), shown.begin() + long(j) + 1);
      }
    }
    ASSERT_FALSE(run.empty()) << "the whole notice is shown";
    Pixels p = shot();
    const ui::El& bar = *pg.transport;
    for (const ui::Txt* t : run) {
      EXPECT_GE(t->ay, bar.ay + bar.ak * bar.R.H) << "beneath the bar: " << t->text();
      EXPECT_GE(t->ax, 0) << t->text();
      EXPECT_LE(t->ax + t->ak * ui::textW(t->text(), t->F), p.w) << "inside the window: " << t->text();
      EXPECT_LE(t->ay + t->ak * t->R.H, p.h) << t->text();
      std::set<std::array<int, 4>> inks;
      for (int y = int(t->ay); y < int(t->ay + t->ak * t->R.H); y++)
        for (int x = int(t->ax); x < int(t->ax + t->ak * t->R.W); x++) inks.insert(p.at(x, y));
      EXPECT_GT(inks.size(), 2u) << "painted: " << t->text();
    }
  }
  // Once the notice clears, so does the box beneath the bar.
  base::noticeText.clear();
  frames();
  ASSERT_TRUE(pg.noticeBox);
  EXPECT_TRUE(pg.noticeBox->Hidden);
}

}  // namespace
