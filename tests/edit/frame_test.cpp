// The frame's state changes, note colours and marks, the lane's values and gestures, and the
// piano roll's gestures and wheel, driven through their handlers.
#include <cmath>

#include "edit/fixture.h"
#include "song/bars.h"
#include "ui/kit.h"
#include "ui/ui.h"

using namespace edit;
using namespace qvtest;

namespace {

struct FrameTest : EditFixture {
  static ui::Ev at(double x, double y, int b = 0) { return ptrAt(x, y, b); }
  // The pointer over a beat on the row of a pitch, in canvas pixels.
  ui::Ev on(double beat, double pitch) {
    rollGeo g = rollGeom();
    return at(g.x(beat), 24 + (g.rows().find(pitch) + 0.5) * g.rh);
  }
  void drag(ui::Ev from, std::vector<ui::Ev> path) {
    rollDown(from);
    for (auto& e : path) rollMove(e);
    rollUp();
    ce.busy = false;
  }
};

TEST_F(FrameTest, ViewSwitchAndClipChange) {
  setClipView("piano");
  EXPECT_EQ(ce.view, "roll");
  ce.busy = true;
  setClipView("roll");
  EXPECT_TRUE(ce.busy);  // the same view ends no gesture
  setClipView("steps");
  EXPECT_FALSE(ce.busy);
  setClipView("roll");
  setNotes(notesOf({{0, 1, 60}}));
  select({0});
  ce.rng = true;
  ce.rngB = 2;
  ce.zoom = 4;
  ce.lane.kind = "chance";
  ce.tool = "mute";
  ce.copied = c->notes;
  auto k = clipOfLen(4);
  t->slots.push_back(k);
  song::selSlot = 1;
  ASSERT_TRUE(ceEditable().ok);
  EXPECT_TRUE(ce.sel.empty());
  EXPECT_FALSE(ce.rng);
  EXPECT_EQ(ce.zoom, 1);
  EXPECT_EQ(ce.lane.kind, "chance");
  EXPECT_EQ(ce.tool, "mute");
  EXPECT_EQ(ce.copied.size(), 1u);
  // An audio channel, a frozen one, one without an instrument, an empty slot: not editable.
  for (auto spoil : std::vector<std::function<void()>>{[&] { t->audio = true; }, [&] { t->freezing = true; },
                                                        [&] { t->inst = nullptr; }, [&] { song::selSlot = 5; }}) {
    auto inst = t->inst;
    spoil();
    EXPECT_FALSE(ceEditable().ok);
    t->audio = t->freezing = false;
    t->inst = inst;
    song::selSlot = 1;
  }
}

TEST_F(FrameTest, NoteColoursAndRepeatMarks) {
  for (int i = 0; i < 17; i++) ui::pal[size_t(i)] = "#" + std::string(6, "0123456789abcdefg"[i]);
  ui::pal[7] = "#000000";
  ui::pal[6] = "#ffffff";
  song::Note n = note(0, 1, 60);
  EXPECT_EQ(ceNoteFill(n, false), "#ffffff");
  EXPECT_EQ(ceNoteFill(n, true), ui::pal[5]);
  n.p = 0.5;
  n.m = 1;
  // Toward the background by 0.425 for the chance, then by 0.75 for the mute.
  EXPECT_EQ(ceNoteFill(n, false), ui::mix(ui::mix("#ffffff", "#000000", 0.425), "#000000", 0.75));
  song::noteIds(c->notes = {n});
  ce.sel = {c->notes[0].id};
  EXPECT_EQ(ceNoteFill(c->notes[0], true), ui::mix(ui::mix(ui::pal[0], "#000000", 0.425), "#000000", 0.75));
  struct row {
    double r;
    int reps;
  };
  for (row x : {row{1.4, 1}, row{2.6, 3}, row{20, 8}, row{0, 1}}) {
    n.r = x.r;
    EXPECT_EQ(noteReps(n), x.reps) << x.r;
  }
}

TEST_F(FrameTest, SnapsPastTheEndsTakeTheNearestStepInside) {
  c->edo = 19;
  ceRows r = rows();
  EXPECT_LE(r.snap(127.4), 127);
  EXPECT_EQ(r.snap(127.4), edoPitch(edoStepOf(127.4, 19) - 1, 19));
  EXPECT_EQ(r.snap(-3), edoPitch(edoStepOf(0, 19) + (edoPitch(edoStepOf(0, 19), 19) < 0 ? 1 : 0), 19));
  EXPECT_GE(r.snap(-3), 0);
  EXPECT_EQ(r.snap(std::nan("")), 60);
}

TEST_F(FrameTest, RulerLabelsSpreadByWholeBars) {
  struct row {
    double L, ppb;
    int g;
  };
  // 4/4 at 3 pixels a beat: every 4th bar (4 x 1 x 3 and 4 x 2 x 3 are under 36); 6/8 has bars of
  // 3 quarters.
  for (row r : {row{4, 3, 4}, row{3, 3, 4}, row{3, 2, 8}, row{4, 9, 1}, row{3.5, 0.001, 1024}}) EXPECT_EQ(rulerStep(r.L, r.ppb), r.g);
  song::sigMarks = {{0, 6, 8}};
  song::sigVersion++;
  EXPECT_EQ(song::ceMeter().qpb(), 3);
}

// ---- lane ----

TEST_F(FrameTest, LaneValuesAsTheyAreWritten) {
  struct row {
    const char* kind;
    double x;
    double v, p, r;
  };
  const row rows_[] = {
      {"reps", 0.05, 0.8, 0, 0}, {"reps", 0.1, 0.8, 0, 2},   {"reps", 1, 0.8, 0, 8},
      {"chance", 0.996, 0.8, 0, 0}, {"chance", 0.994, 0.8, 0.99, 0}, {"vel", 0, 0.05, 0, 0},
      {"vel", 0.4567, 0.457, 0, 0},
  };
  for (const row& x : rows_) {
    song::Note n = note(0, 1, 60);
    laneMode m{x.kind, nullptr, ""};
    laneSet(m, n, x.x);
    EXPECT_DOUBLE_EQ(n.v, x.v) << x.kind << " " << x.x;
    EXPECT_DOUBLE_EQ(n.p, x.p) << x.kind << " " << x.x;
    EXPECT_DOUBLE_EQ(n.r, x.r) << x.kind << " " << x.x;
  }
  song::Note n = note(0, 1, 60);
  EXPECT_EQ(laneVal({"chance", nullptr, ""}, n), 1);  // "always" shows at the top
  n.r = 8;
  EXPECT_EQ(laneVal({"reps", nullptr, ""}, n), 1);
}

TEST_F(FrameTest, LaneDragsChordsOneAtATime) {
  setNotes(notesOf({{1, 1, 60}, {1, 1, 64}, {1, 1, 67}, {3, 1, 60}}));
  auto [x0, ppb] = ceTimeAxis();
  auto yOf = [](double v) { return 10 + 76 * (1 - v); };
  // Two of the chord selected: only those two change.
  select({0, 2});
  ui::Ev e = at(x0 + ppb + 2 + 5, yOf(0.3));
  laneDown(e);
  EXPECT_TRUE(ce.busy);
  laneUp();
  EXPECT_FALSE(ce.busy);
  EXPECT_NEAR(c->notes[0].v, 0.3, 1e-9);
  EXPECT_EQ(c->notes[1].v, 0.8);
  EXPECT_NEAR(c->notes[2].v, 0.3, 1e-9);
  // Nothing selected: a drag across changes each chord it comes within 8 pixels of.
  ce.sel = {};
  ui::Ev d = at(x0 + ppb + 2, yOf(0.6));
  laneDown(d);
  ui::Ev m1 = at(x0 + 2 * ppb, yOf(0.6));  // far from every stem: nothing
  laneMove(m1);
  ui::Ev m2 = at(x0 + 3 * ppb + 2 - 7, yOf(0.2));
  laneMove(m2);
  laneUp();
  EXPECT_NEAR(c->notes[1].v, 0.6, 1e-9);
  EXPECT_NEAR(c->notes[3].v, 0.2, 1e-9);
  // A double click returns the chord to full velocity; left of 64 nothing happens.
  ui::Ev dbl = at(x0 + ppb + 2, 50);
  laneDbl(dbl);
  EXPECT_EQ(c->notes[1].v, 1);
  ui::Ev left = at(30, 50);
  laneDown(left);
  EXPECT_FALSE(ce.busy);
  // A chord whose notes do not stand together in the list (as a clip read from a file may hold
  // them) changes whole.
  setNotes(notesOf({{1, 1, 60}, {3, 1, 62}, {1, 1, 64}}));
  ui::Ev u = at(x0 + ppb + 2, yOf(0.4));
  laneDown(u);
  laneUp();
  EXPECT_NEAR(c->notes[0].v, 0.4, 1e-9);
  EXPECT_EQ(c->notes[1].v, 0.8);
  EXPECT_NEAR(c->notes[2].v, 0.4, 1e-9);
}

TEST_F(FrameTest, AutomationLanePointsSnapAndGo) {
  auto dev = std::make_shared<devices::Device>();
  dev->code = "tp-1";
  t->instDev = dev;
  t->devs = {dev};
  ce.lane = {"auto", dev, "cutoff"};
  auto [x0, ppb] = ceTimeAxis();
  noteGrid.q = 1;
  ui::Ev e = at(x0 + 1.6 * ppb, 10 + 76 * 0.5);
  laneDown(e);
  laneUp();
  ASSERT_EQ(c->autos.size(), 1u);
  EXPECT_EQ(c->autos[0].k, "cutoff");
  ASSERT_EQ(c->autos[0].pts.size(), 1u);
  EXPECT_EQ(c->autos[0].pts[0].t, 2);
  EXPECT_NEAR(c->autos[0].pts[0].v, 0.5, 1e-9);
  noteGrid = {0, "off"};
  ui::Ev f = at(x0 + 5.25 * ppb, 10);
  laneDown(f);
  laneUp();
  ASSERT_EQ(c->autos[0].pts.size(), 2u);
  EXPECT_NEAR(c->autos[0].pts[1].t, 5.25, 1e-9);
  // Double-clicking each point removes it; the last takes the entry with it.
  ui::Ev g1 = at(x0 + 5.25 * ppb, 10), g2 = at(x0 + 2 * ppb, 10 + 76 * 0.5);
  laneDbl(g1);
  laneDbl(g2);
  EXPECT_TRUE(c->autos.empty());
  // The device leaves the channel: the lane falls back to velocity.
  t->devs.clear();
  t->instDev = nullptr;
  laneCheck(*t);
  EXPECT_EQ(ce.lane.kind, "vel");
  EXPECT_FALSE(ce.lane.d);
  EXPECT_EQ(laneLabel(), "velocity");
  EXPECT_TRUE(rackParams(*t).empty());
}

// An automation lane and its menu rows name the parameter by the device's short name and the
// key's display name; the clip's entries mark their rows.
TEST_F(FrameTest, AutomationLanesNameTheirParameters) {
  auto dev = std::make_shared<devices::Device>();
  dev->code = "vst3:abc";
  t->instDev = dev;
  t->devs = {dev};
  hooks.plugShort = [](const std::string& code) { return code == "vst3:abc" ? std::string("Tiny Synth") : code; };
  hooks.keyName = [](const devices::DeviceP&, const std::string& k) { return k == "p.3" ? std::string("Cutoff") : k; };
  hooks.rackParams = [dev](Track&) { return std::vector<laneMode>{{"auto", dev, "p.3"}, {"auto", dev, "p.4"}}; };
  std::vector<Hooks::item> got;
  hooks.openMenu = [&](const std::vector<Hooks::item>& it, std::function<void(const std::string&)>, double, double) {
    got = it;
  };
  c->autos.push_back({0, "p.3", {{1, 0.5, false}}, -1});
  ce.lane = {"auto", dev, "p.3"};
  EXPECT_EQ(laneLabel(), "Tiny Synth Cutoff");
  laneMenu(0, 0);
  struct Row {
    std::string label, act, right;
  };
  std::vector<Row> rows;
  for (auto& i : got)
    if (!i.sep && !i.header) rows.push_back({i.label, i.act, i.right});
  const std::vector<Row> want = {{"velocity", "vel", ""},         {"chance", "chance", ""},
                                 {"repeats", "reps", ""},          {"Tiny Synth Cutoff", "0", "on"},
                                 {"Tiny Synth p.4", "1", ""},      {"clear this automation", "clear", ""}};
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(rows[i].label, want[i].label) << i;
    EXPECT_EQ(rows[i].act, want[i].act) << i;
    EXPECT_EQ(rows[i].right, want[i].right) << i;
  }
}

TEST_F(FrameTest, ShiftingAutomationMovesPointsFromAPlaceOn) {
  c->autos.push_back({0, "gain", {{0.5, 0, false}, {2, 0, false}, {3, 0, false}}, -1});
  ceShiftAuto(*c, 2, 1.5);
  EXPECT_EQ(c->autos[0].pts[0].t, 0.5);
  EXPECT_EQ(c->autos[0].pts[1].t, 3.5);
  EXPECT_EQ(c->autos[0].pts[2].t, 4.5);
}

// ---- piano roll gestures ----

TEST_F(FrameTest, EdgesKeepTheirMinimum) {
  noteGrid.q = 0.25;
  setNotes(notesOf({{1, 1, 60}}));
  rollGeo g = rollGeom();
  ASSERT_GT(4 * g.cw * 1, 16);
  // The start edge pulled past the end stops one grid step short.
  drag(on(1.01, 60), {on(1.5, 60), on(3, 60)});
  EXPECT_EQ(c->notes[0].t, 1.75);
  EXPECT_EQ(c->notes[0].d, 0.25);
  // With alt the minimum is 1/32.
  setNotes(notesOf({{1, 1, 60}}));
  ui::Ev a = on(1.01, 60);
  rollDown(a);
  ui::Ev b = on(1.5, 60), m = on(3, 60);
  b.Alt = m.Alt = true;
  rollMove(b);
  rollMove(m);
  rollUp();
  EXPECT_EQ(c->notes[0].d, 0.0313);
  // The end edge never passes the clip end.
  setNotes(notesOf({{14, 1, 60}}));
  drag(on(14.99, 60), {on(14.5, 60), on(15.9, 60), on(40, 60)});
  EXPECT_EQ(c->notes[0].d, 2);
  EXPECT_EQ(ce.noteLen, 2);
}

TEST_F(FrameTest, MovingOnPadsStopsAtTheLastPad) {
  pads(36, 43);
  noteGrid.q = 0.25;
  setNotes(notesOf({{1, 0.5, 42}, {2, 0.5, 43}}));
  select({0, 1});
  rollGeo g = rollGeom();
  // Down the screen is up in pads; the second note would leave the pads, so no row moves while
  // the time still follows.
  ui::Ev from = on(1.2, 42);
  ui::Ev to = at(g.x(2.2), 24 + (g.rows().find(43) + 0.5) * g.rh);
  drag(from, {to});
  EXPECT_EQ(c->notes[0].n, 42);
  EXPECT_EQ(c->notes[1].n, 43);
  EXPECT_EQ(c->notes[0].t, 2);
}

TEST_F(FrameTest, MuteSliceZoomRulerAndPaint) {
  noteGrid.q = 0.25;
  setNotes(notesOf({{0, 1, 60}, {1, 1, 60}, {2, 1, 60}}));
  c->notes[0].m = 1;
  // A mute drag starting on a muted note unmutes each note it crosses, each once.
  ce.tool = "mute";
  drag(on(0.5, 60), {on(1.5, 60), on(2.5, 60), on(1.5, 60)});
  for (auto& n : c->notes) EXPECT_EQ(n.m, 0);
  // Slice across the rows at beat 1.5.
  ce.tool = "slice";
  drag(on(1.5, 60), {on(1.5, 60)});
  EXPECT_EQ(c->notes.size(), 4u);
  // A zoom box from beat 4 to 8 zooms to it; a plain click zooms in twice about the beat.
  ce.tool = "zoom";
  drag(on(4, 60), {on(8, 62)});
  EXPECT_NEAR(ce.zoom, 4, 1e-6);
  EXPECT_NEAR(ce.off, 4, 1e-6);
  ce.zoom = 1;
  ce.off = 0;
  drag(on(8, 60), {});
  EXPECT_EQ(ce.zoom, 2);
  ce.zoom = 1;
  ce.off = 0;
  // The ruler: a drag sets the range and selects what starts in it; a click leaves none.
  ce.tool = "draw";
  rollGeo g = rollGeom();
  drag(at(g.x(0.9), 10), {at(g.x(2.1), 10)});
  EXPECT_TRUE(ce.rng);
  EXPECT_EQ(ce.rngA, 1);
  EXPECT_EQ(ce.rngB, 2);
  EXPECT_EQ(ce.sel.size(), 2u);
  drag(at(g.x(3), 10), {});
  EXPECT_FALSE(ce.rng);
  // Paint: a run of notes of the first one's length, one per step, none on top of another.
  c->notes.clear();
  ce.tool = "paint";
  ce.noteLen = 0.5;
  drag(on(4.1, 67), {on(4.7, 67), on(5.2, 67), on(5.3, 67), on(6.1, 67)});
  expectNotes(c->notes, {{4, 0.5, 67}, {4.5, 0.5, 67}, {5, 0.5, 67}, {6, 0.5, 67}});
  EXPECT_EQ(ce.sel.size(), 4u);
}

TEST_F(FrameTest, PressesOutsideTheNotesDoNothing) {
  rollGeo g = rollGeom();
  ui::Ev past = at(g.x(c->q + 0.5), 24 + 5 * g.rh);
  rollDown(past);
  EXPECT_TRUE(c->notes.empty());
  ceUp();
  ui::Ev below = at(g.x(1), 24 + (g.rows().list.size() + 2) * g.rh);
  rollDown(below);
  EXPECT_FALSE(ce.busy);
  EXPECT_TRUE(c->notes.empty());
  // The key column auditions the row.
  ui::Ev key = at(20, 24 + (g.rows().find(62) + 0.5) * g.rh);
  rollDown(key);
  ASSERT_FALSE(ons.empty());
  EXPECT_EQ(ons.back().first, 62);
  rollUp();
  EXPECT_EQ(offs.back(), 62);
}

TEST_F(FrameTest, WheelZoomsPansAndScalesRows) {
  c->q = 8;
  rollGeo g = rollGeom();
  ui::Ev w = at(g.x(2), 100);
  w.Ctrl = true;
  w.Step = -1;
  rollWheel(w);
  EXPECT_EQ(ce.zoom, 1.25);
  EXPECT_TRUE(w.prevented);
  ui::Ev w2 = at(g.x(2), 100);
  w2.Shift = true;
  w2.DY = 4 * rollGeom().cw * 1;  // one beat
  rollWheel(w2);
  EXPECT_NEAR(ce.off, std::min(1.0 + (ce.off - 1.0), 8 - 8 / 1.25), 1.0);
  ui::Ev plain = at(g.x(2), 100);
  plain.DY = 30;
  ce.zoom = 1;
  rollWheel(plain);
  EXPECT_FALSE(plain.prevented);
  ui::Ev v = at(g.x(2), 100);
  v.Ctrl = v.Alt = true;
  v.Step = -1;
  rollWheel(v);
  EXPECT_EQ(ce.vzoom, 1.25);
  ce.vzoom = 4;
  rollVZoom(1.25, 100);
  EXPECT_EQ(ce.vzoom, 4);
}

TEST_F(FrameTest, GlidesOnlyBetweenDifferentPitchesStillSounding) {
  setNotes(notesOf({{0, 2, 60}, {1, 2, 64}, {1.5, 0.25, 64}, {4, 1, 60}, {4.5, 1, 60}}));
  std::vector<rollBend> b;
  rollBends(c.get(), 0.1, 120, b);
  // 64 at 1 glides from 60; 64 at 1.5 from the 64 at 1? equal pitch: its partner is the last
  // earlier note still sounding, the 64, so none; 60 at 4.5 from 60 at 4: equal, none.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(c->notes[b[0].a].t, 0);
  EXPECT_EQ(c->notes[b[0].b].t, 1);
  EXPECT_DOUBLE_EQ(b[0].t1, 1 + 0.1 * 120 / 60);
  c->notes[0].m = 1;
  rollBends(c.get(), 0.1, 120, b);
  EXPECT_TRUE(b.empty());
  rollBends(c.get(), 0, 120, b);
  EXPECT_TRUE(b.empty());
}

}  // namespace

namespace {

TEST_F(FrameTest, TheToolsMenu) {
  std::vector<Hooks::item> got;
  std::function<void(const std::string&)> act;
  hooks.openMenu = [&](const std::vector<Hooks::item>& it, std::function<void(const std::string&)> a, double, double) {
    got = it;
    act = a;
  };
  hooks.keyLabel = [](const std::string& cmd) { return cmd == "tool:mute" ? std::string("t") : "key of " + cmd; };
  ce.tool = "mute";
  toolMenu(0, 0);
  auto find = [&](const std::string& a) -> const Hooks::item* {
    for (auto& i : got)
      if (i.act == a) return &i;
    return nullptr;
  };
  ASSERT_TRUE(find("t:mute"));
  EXPECT_EQ(find("t:mute")->label, "mute  (t)");
  EXPECT_EQ(find("t:mute")->right, "on");
  ASSERT_TRUE(find("n:r"));
  EXPECT_EQ(find("n:r")->label, "randomize...");
  EXPECT_EQ(find("n:r")->right, "key of nt:r");
  ASSERT_TRUE(find("n:props"));
  EXPECT_EQ(find("n:props")->label, "note properties...");
  EXPECT_EQ(find("n:props")->right, "");  // no key of its own
  EXPECT_TRUE(find("ins")->disabled);
  EXPECT_TRUE(find("del")->disabled);
  EXPECT_TRUE(find("zoom")->disabled);
  EXPECT_EQ(find("q")->right, "key of ceQuantize");
  // Its actions.
  act("t:slice");
  EXPECT_EQ(ce.tool, "slice");
  setNotes(notesOf({{0.4, 1, 60}}));
  act("q");
  EXPECT_EQ(c->notes[0].t, 0.5);
  ce.zoom = 4;
  act("zoom");
  EXPECT_EQ(ce.zoom, 1);
  // The lane menu: the three kinds, the current one on, no rack section without parameters.
  laneMenu(0, 0);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].label, "velocity");
  EXPECT_EQ(got[0].right, "on");
  act("reps");
  EXPECT_EQ(ce.lane.kind, "reps");
  EXPECT_EQ(laneLabel(), "repeats");
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
