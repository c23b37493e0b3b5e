// The guided tour's framed parts and step choices on the booted page, and the view keys F6 and F7.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/toast.h"
#include "devices/contract.h"
#include "edit/edit.h"
#include "shell/boot.h"
#include "shell/hooks.h"
#include "shell/page.h"
#include "shell/painter.h"
#include "song/hooks.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/kit.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

// A song of four channels: "keys" (a plain instrument, its clip in row 1), "drums" (named notes,
// a block at bar 5), "pad" (two lanes, the second folded; the first block, at bar 3) and "tape"
// (an audio channel with an audio clip).
struct TourWire : ::testing::Test {
  shell::game g;
  plat::headless::Input in;

  static song::ClipP noteClip(double pitch) {
    auto k = std::make_shared<song::Clip>();
    k->q = 8;
    k->notes.push_back(song::Note{});
    k->notes.back().n = pitch;
    k->notes.back().d = 1;
    return k;
  }
  static song::TrackP chan(const std::string& name, bool named) {
    auto t = std::make_shared<song::Track>();
    t->name = name;
    t->inst = std::make_shared<devices::Inst>();
    if (named) {
      t->inst->notes = std::make_shared<devices::NoteRange>();
      t->inst->notes->lo = 36;
      t->inst->notes->hi = 43;
      t->inst->notes->names = {"kick", "snare"};
      t->grid = true;
    }
    t->slots.resize(16);
    return t;
  }

  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    auto keys = chan("keys", false), drums = chan("drums", true), pad = chan("pad", false);
    auto tape = chan("tape", false);
    tape->audio = true;
    tape->inst = nullptr;
    keys->slots[1] = noteClip(60);
    drums->slots[0] = noteClip(36);
    pad->slots[2] = noteClip(64);
    auto a = std::make_shared<song::Clip>();
    a->isAudio = true;
    a->q = 4;
    tape->slots[0] = a;
    for (bool fold : {false, true}) {
      song::Lane l;
      l.k = fold ? "cutoff" : "gain";
      l.w = 60;
      l.fold = fold;
      pad->lanes.push_back(l);
    }
    song::tracks = {keys, drums, pad, tape};
    song::places.assign(4, {});
    song::places[1].push_back(std::make_shared<song::Placement>(song::Placement{5, 0}));
    song::places[2].push_back(std::make_shared<song::Placement>(song::Placement{3, 2}));
    song::heardSrc.assign(4, std::nullopt);
    song::selTrack = 0;
    song::selSlot = 1;
    setView(song::View::arr);
    frames();
  }
  void TearDown() override {
    if (screens::tourOn) screens::tourEnd();
    // A smooth scroll still running (the end's own among them) would outlive this page into the
    // next boot: let it end.
    frames(40);
    if (screens::tourEl && screens::tourEl->Parent) screens::tourEl->Parent->Remove(screens::tourEl.get());
    screens::tourSt = {};
    song::tracks.clear();
    song::places.clear();
    song::heardSrc.clear();
    views::unfold = 0;
    ui::uiKit.zoom = 1;
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  static void setView(song::View v) { shell::setView(v); }
  static void setView(const std::string& v) { shell::setView(song::viewNamed(v).value()); }
  void frames(int n = 3, double ms = 16) {
    for (int i = 0; i < n; i++) {
      shell::wake();
      ui::fixedNow += ms;
      plat::headless::step(g, in);
    }
  }
  // A key pressed on the window, as the frame loop hands it over.
  void press(const std::string& k) {
    ui::ui.key("keydown", k, false);
    ui::ui.key("keyup", k, false);
    frames(2);
  }
  static ui::pt mid(const ui::Rect& r) { return {r.X + r.W / 2, r.Y + r.H / 2}; }
  // A window interface point in a canvas's own pixels.
  static ui::pt inCanvas(const ui::El& c, ui::pt p) {
    double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
    return {(p.x * z - c.ax) / c.ak, (p.y * z - c.ay) / c.ak};
  }
  static bool within(const ui::Rect& r, const ui::Rect& area) {
    const double e = 0.5;
    return r.X >= area.X - e && r.Y >= area.Y - e && r.X + r.W <= area.X + area.W + e &&
           r.Y + r.H <= area.Y + area.H + e;
  }
};

TEST_F(TourWire, EveryFramedPartLiesInThePaneItsStepExplains) {
  struct row {
    int step;
    ui::El* area;
  };
  const row rows[] = {{1, shell::pg.gridPane.get()},
                      {2, shell::pg.lowerPane.get()}, {3, shell::pg.lowerPane.get()},
                      {4, shell::pg.lowerPane.get()}, {5, shell::pg.lowerPane.get()},
                      {6, shell::pg.transport.get()}};
  screens::tourStart();
  for (double zoom : {1.0, 1.5})
  for (const row& r : rows) {
    ui::uiKit.zoom = zoom;
    screens::tourGo(r.step);
    frames();
    ui::Rect area = screens::pageOf(r.area);
    ASSERT_GT(area.W, 0) << "step " << r.step;
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    const auto& st = screens::tourSteps()[size_t(r.step)];
    for (int k = 1; k <= st.parts; k++) {
      ui::Rect p = screens::tourH.part(r.step, k);
      // The notes' area of the step grid and the tracker frames only once the editor has them.
      bool absent = k == 2 && (r.step == 4 || r.step == 5) && !edit::viewOf(r.step == 4 ? "steps" : "tracker");
      // Zoomed, the 900 x 600 window leaves the lower pane and the grid's right part too small
      // to show everything; what shows must still lie in its pane.
      if (absent || (zoom > 1 && p.W == 0)) continue;
      EXPECT_GE(p.W, 1) << "step " << r.step << " part " << k;
      EXPECT_GE(p.H, 1) << "step " << r.step << " part " << k;
      EXPECT_TRUE(within(p, area)) << "step " << r.step << " part " << k << " at " << p.X << "," << p.Y
                                   << " " << p.W << "x" << p.H;
    }
  }
}

TEST_F(TourWire, TheGridStepFramesTheChannelsClipSceneAndLanes) {
  song::selTrack = 2;  // "pad": its clip sits in row 2 while the selected slot is empty
  song::selSlot = 0;
  screens::tourStart();
  screens::tourGo(1);
  frames();
  ASSERT_EQ(song::selTrack, 2);
  ui::El& grid = *shell::pg.scrollC[0];
  ui::Rect clip = screens::tourH.part(1, 2);
  ASSERT_GT(clip.W, 0);
  ui::pt c = inCanvas(grid, mid(clip));
  views::hitT h = views::hitAt(c.x, c.y);
  EXPECT_EQ(h.col, 2);
  EXPECT_EQ(h.row, 2) << "the first row of the channel that holds a clip";
  EXPECT_TRUE(h.slot);

  // The scene button of the same row, on the pinned scene column.
  ui::Rect scene = screens::tourH.part(1, 3);
  ASSERT_GT(scene.W, 0);
  EXPECT_NEAR(mid(scene).y, mid(clip).y, 0.5);
  ui::pt sp = inCanvas(*shell::pg.scrollC[1], mid(scene));
  EXPECT_GE(sp.x, 0);
  EXPECT_LE(sp.x, 32);

  // The channel joins the header with the whole column.
  ui::Rect col = screens::tourH.part(1, 1);
  EXPECT_NEAR(col.X, clip.X, 0.5);
  EXPECT_NEAR(col.W, clip.W, 0.5);
  EXPECT_LT(col.Y, screens::pageOf(&grid).Y) << "the header strip above the grid";

  // The lanes: every lane column of the channel and nothing of its neighbours.
  ui::Rect lanes = screens::tourH.part(1, 4);
  ASSERT_GT(lanes.W, 0);
  EXPECT_GT(lanes.X, col.X + col.W);
  int own = 0;
  for (const auto& lc : views::laneCols()) {
    ui::pt l = inCanvas(grid, {lanes.X, lanes.Y});
    ui::pt r = inCanvas(grid, {lanes.X + lanes.W, lanes.Y});
    bool in = lc.x >= l.x - 0.5 && lc.x + lc.w <= r.x + 0.5;
    EXPECT_EQ(in, lc.t == song::tracks[2].get()) << lc.lane->k;
    own += in;
  }
  EXPECT_EQ(own, 2);

  // A channel without lanes frames none; a channel with no clip frames no clip and row 0's scene.
  song::selTrack = 0;
  song::tracks[0]->slots[1] = nullptr;
  frames();
  EXPECT_EQ(screens::tourH.part(1, 4).W, 0);
  EXPECT_EQ(screens::tourH.part(1, 2).W, 0);
  ui::Rect s0 = screens::tourH.part(1, 3);
  ASSERT_GT(s0.W, 0);
  EXPECT_NEAR(inCanvas(*shell::pg.scrollC[1], {s0.X, s0.Y}).y, 0, 0.5);
}

TEST_F(TourWire, TheArrangementStepFramesTheSelectedColumn) {
  song::selTrack = 1;
  screens::tourStart();
  screens::tourGo(2);
  frames();
  EXPECT_EQ(shell::curView(), song::View::arr);
  ui::Rect col = screens::tourH.part(2, 2);
  ASSERT_GT(col.W, 0);
  ui::pt c = inCanvas(*shell::pg.lowerC[0], mid(col));
  EXPECT_EQ(views::arrHit(c.x, c.y).col, 1);
  ui::Rect bars = screens::tourH.part(2, 1), tools = screens::tourH.part(2, 3);
  EXPECT_LT(bars.X, col.X) << "the bar strip left of the columns";
  EXPECT_LT(tools.Y + tools.H, col.Y + 1) << "the tools above the arranger";
}

TEST_F(TourWire, TheStepsPickTheirChannelClipAndView) {
  struct row {
    int step;
    int selT, selS;  // selection before the step
    int wantT, wantS;
    std::string view, ceView;
  };
  const row rows[] = {
      // The grid step moves to the first channel with lanes.
      {1, 0, 1, 2, 2, "arr", ""},
      // The piano roll wants a clip of a channel without named notes: from the drums to keys.
      {3, 1, 0, 0, 1, "clip", "roll"},
      // The step grid wants named notes: from keys to the drums.
      {4, 0, 1, 1, 0, "clip", "steps"},
      // An audio clip is never explained.
      {5, 3, 0, 0, 1, "clip", "tracker"},
      // A fitting selection is kept.
      {3, 2, 2, 2, 2, "clip", "roll"},
      {2, 1, 0, 1, 0, "arr", ""},
      // The transport step starts from the song's first block.
      {6, 0, 1, 2, 2, "arr", ""},
  };
  for (const row& r : rows) {
    if (screens::tourOn) screens::tourEnd();
    song::selTrack = r.selT;
    song::selSlot = r.selS;
    screens::tourStart();
    screens::tourGo(r.step);
    frames();
    EXPECT_EQ(song::selTrack, r.wantT) << "step " << r.step;
    EXPECT_EQ(song::selSlot, r.wantS) << "step " << r.step;
    EXPECT_EQ(std::string(song::viewName(shell::curView())), r.view) << "step " << r.step;
    if (!r.ceView.empty()) { EXPECT_EQ(edit::ce.view, r.ceView) << "step " << r.step; }
  }
  // The end sets the editor back to the setting and starts from the first block in the arranger.
  screens::tourEnd();
  frames();
  EXPECT_EQ(edit::ce.view, "roll");
  EXPECT_EQ(shell::curView(), song::View::arr);
  EXPECT_EQ(song::selTrack, 2);
}

TEST_F(TourWire, NoNoteClipAnywhereStillSetsTheEditorView) {
  for (auto& t : song::tracks)
    for (auto& k : t->slots)
      if (k && !k->isAudio) k->notes.clear();
  song::selTrack = 3;
  song::selSlot = 0;
  screens::tourStart();
  screens::tourGo(5);
  frames();
  EXPECT_EQ(edit::ce.view, "tracker");
  EXPECT_EQ(song::selTrack, 3) << "nothing fits, the selection stays";
}

TEST_F(TourWire, HoveringTheLanesParagraphUnfoldsTheFoldedLane) {
  song::selTrack = 2;
  screens::tourStart();
  screens::tourGo(1);
  frames();
  const double folded = views::lanesW(*song::tracks[2]);
  ui::El* para = nullptr;
  for (auto& k : screens::tourCallout->Kids)
    if (k->Class == "tpara" && (!para || k->R.Y > para->R.Y)) para = k.get();  // the lowest: (4), the lanes
  ASSERT_TRUE(para);
  in.cx = int(para->ax + para->ak * para->R.W / 2);
  in.cy = int(para->ay + para->ak * para->R.H / 2);
  frames(30, 16);
  EXPECT_EQ(screens::hoverPart, 4);
  EXPECT_NEAR(views::lanesW(*song::tracks[2]), folded + 60 - 16, 1e-6) << "unfolded in 0.28 s";
  in.cx = in.cy = 2;
  frames(30, 16);
  EXPECT_NEAR(views::lanesW(*song::tracks[2]), folded, 1e-6);
}

TEST_F(TourWire, F6AndF7SwitchTheViews) {
  struct row {
    std::string from;  // "mix" is reached from the view before it
    std::string before;
    int slot;
    const char* key;
    std::string view;
    int selS;
    bool notice;
  };
  const row rows[] = {
      {"arr", "", 1, "F7", "clip", 1, false},
      // An empty slot opens the channel's first clip.
      {"arr", "", 5, "F7", "clip", 1, false},
      {"clip", "", 1, "F7", "arr", 1, false},
      {"mix", "arr", 1, "F7", "clip", 1, false},
      // F6 leaves the mixer for the view before it and stays elsewhere.
      {"mix", "clip", 1, "F6", "clip", 1, false},
      {"mix", "arr", 1, "F6", "arr", 1, false},
      {"clip", "", 1, "F6", "clip", 1, false},
  };
  for (const row& r : rows) {
    song::selTrack = 0;
    song::selSlot = r.slot;
    setView(r.before.empty() ? r.from : r.before);
    if (r.from == "mix") shell::act("mixer");
    frames();
    ASSERT_EQ(std::string(song::viewName(shell::curView())), r.from);
    press(r.key);
    EXPECT_EQ(std::string(song::viewName(shell::curView())), r.view) << r.key << " from " << r.from;
    EXPECT_EQ(song::selSlot, r.selS) << r.key << " from " << r.from;
  }
  // A channel without any clip stays in its view with a notice.
  song::selTrack = 1;
  song::tracks[1]->slots[0] = nullptr;
  song::selSlot = 0;
  setView(song::View::arr);
  frames();
  base::notice("");
  press("F7");
  EXPECT_EQ(shell::curView(), song::View::arr);
  EXPECT_EQ(base::noticeText, "this channel has no clip to edit");
}

TEST_F(TourWire, F6BringsTheSelectedColumnIntoTheGrid) {
  for (int i = 0; i < 12; i++) {
    song::tracks.push_back(chan("more", false));
    song::places.emplace_back();
    song::heardSrc.emplace_back();
  }
  frames();
  ui::El& sc = *shell::pg.gridScroll;
  ASSERT_LT(sc.R.W, views::colX(int(song::tracks.size()))) << "the grid scrolls";
  song::selTrack = int(song::tracks.size()) - 1;
  press("F6");
  frames(60, 16);
  double x = views::colX(song::selTrack);
  EXPECT_GE(x, 36 + sc.SX - 0.5);
  EXPECT_LE(x + views::colW, sc.SX + sc.R.W + 0.5);
}

TEST_F(TourWire, TheSongsViewSwitchGoesStraightToItsView) {
  song::selTrack = 0;
  song::selSlot = 1;
  setView(song::View::clip);
  frames();
  song::hooks.setView(song::View::clip);
  EXPECT_EQ(shell::curView(), song::View::clip) << "a clip opened while the editor shows keeps it";
  song::hooks.setView(song::View::mix);
  EXPECT_EQ(shell::curView(), song::View::mix);
  song::hooks.setView(song::View::mix);
  EXPECT_EQ(shell::curView(), song::View::mix);
  song::hooks.setView(song::View::arr);
  EXPECT_EQ(shell::curView(), song::View::arr);
}

}  // namespace
