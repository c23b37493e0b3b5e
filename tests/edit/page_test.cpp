// The note editor on the booted page: what the piano roll and the lane paint, in a theme whose 17
// slots are all different, and pointer editing through the element tree.
#include "edit/edit_page.h"

#include "alloc_count.h"

#include <cmath>
#include <random>

#include "base/jobs.h"
#include "devices/devices.h"
#include "edit/edit.h"
#include "edit/tooldlg.h"
#include "song/bars.h"

using shell::pg;
using namespace edit;
using qvtest::EditPage;
using qvtest::slots17;

namespace {

TEST_F(EditPage, NotesSitOnTheirRowsInTheirColours) {
  add(1, 1, 60);
  add(3, 0.5, 62);
  add(5, 2, 64);
  c->notes[2].m = 1;
  ce.clip = c;
  ce.sel = {c->notes[0].id};
  ceCenterNow();
  frame();
  Pixels px = shot();
  rollGeo g = rollGeom();
  const ui::El& cv = *pg.lowerC[0];
  auto rectOf = [&](const song::Note& n) {
    int row = g.rows().find(n.n);
    double x = g.x(n.t) + 1, y = 24 + row * g.rh + 2, w = std::max(3.0, 4 * g.cw * n.d - 2), h = g.rh - 5;
    return std::array<double, 4>{x, y, w, h};
  };
  struct want {
    size_t i;
    std::string col;
  };
  // Selected in slot 0; while something is selected the others dim to slot 5; the muted one is
  // mixed three quarters toward slot 7.
  for (const want& w : {want{0, slots17[0]}, want{1, slots17[5]}, want{2, ui::mix(slots17[5], slots17[7], 0.75)}}) {
    auto r = rectOf(c->notes[w.i]);
    ui::pt mid = win(cv, r[0] + r[2] / 2, r[1] + r[3] / 2);
    EXPECT_TRUE(px.is(int(mid.x), int(mid.y), w.col)) << "note " << w.i;
    ui::pt in = win(cv, r[0] + 0.5, r[1] + r[3] / 2);
    EXPECT_TRUE(px.is(int(in.x), int(in.y), w.col) || w.i == 2) << "left edge of note " << w.i;
    ui::pt out = win(cv, r[0] - 1.5, r[1] + r[3] / 2);
    EXPECT_FALSE(px.is(int(out.x), int(out.y), w.col)) << "left of note " << w.i;
  }
  // Nothing selected: every unmuted note in slot 6.
  ce.sel = {};
  frame();
  px = shot();
  auto r = rectOf(c->notes[1]);
  ui::pt mid = win(cv, r[0] + r[2] / 2, r[1] + r[3] / 2);
  EXPECT_TRUE(px.is(int(mid.x), int(mid.y), slots17[6]));
  // The key column: a white key in slot 5, a black key's inner key in slot 7.
  int row61 = g.rows().find(61);
  ui::pt k = win(cv, 10, 24 + (row61 + 0.5) * g.rh);
  EXPECT_TRUE(px.is(int(k.x), int(k.y), slots17[7]));
  ui::pt k2 = win(cv, 50, 24 + (row61 + 0.5) * g.rh);
  EXPECT_TRUE(px.is(int(k2.x), int(k2.y), slots17[5]));
}

TEST_F(EditPage, RowHeightsFollowTheDivisionAndTheTimeRangeIsShaded) {
  struct row {
    int edo;
    double rh;
  };
  for (const row& r : {row{0, 14}, row{17, 14}, row{19, 12}, row{22, 11}, row{24, 10}, row{31, 8}, row{53, 8}}) {
    c->edo = r.edo;
    EXPECT_EQ(rollGeom().rh, r.rh) << r.edo;
  }
  c->edo = 0;
  ce.vzoom = 2;
  EXPECT_EQ(rollGeom().rh, 28);
  ce.vzoom = 1;
  ce.clip = c;
  ce.rng = true;
  ce.rngA = 2;
  ce.rngB = 4;
  frame();
  Pixels px = shot();
  rollGeo g = rollGeom();
  const ui::El& cv = *pg.lowerC[0];
  ui::pt strip = win(cv, g.x(3), 2);
  EXPECT_TRUE(px.is(int(strip.x), int(strip.y), slots17[0]));
  ui::pt before = win(cv, g.x(1.5), 2);
  EXPECT_FALSE(px.is(int(before.x), int(before.y), slots17[0]));
}

TEST_F(EditPage, TheLaneShowsStemsOnTheNotesTimeAxis) {
  add(2, 1, 60);
  add(4, 1, 62);
  c->notes[0].v = 1;
  c->notes[1].v = 0.5;
  ce.clip = c;
  frame();
  Pixels px = shot();
  auto [x0, ppb] = ceTimeAxis();
  const ui::El& lane = *pg.stripC;
  double sx = pg.lowerScroll->SX;
  for (auto& n : c->notes) {
    double left = std::floor(x0 + n.t * ppb - sx + 0.5), top = std::floor(10.5 + 76 * (1 - n.v));
    ui::pt stem = win(lane, left + 2, (top + 86) / 2 + 3);
    EXPECT_TRUE(px.is(int(stem.x), int(stem.y), slots17[5])) << n.t;
    ui::pt head = win(lane, left + 1, top);
    EXPECT_TRUE(px.is(int(head.x), int(head.y), slots17[6])) << n.t;  // the velocity lane's colour
  }
}

// A new, empty clip opens the roll where its channel plays: a bass channel's notes (C#1 to D#2)
// are in view, not middle C three octaves above them; a channel with no notes elsewhere shows
// middle C; a clip with notes of its own centres on them.
TEST_F(EditPage, AnEmptyClipOpensWhereItsChannelPlays) {
  struct Case {
    const char* name;
    std::vector<double> others;  // the pitches of the channel's other clip
    std::vector<double> own;     // the pitches of the clip opened
    double lo, hi;               // the pitches to centre between
  } cases[] = {{"a bass line's new clip", {25, 30, 39}, {}, 25, 39},
               {"a channel without notes", {}, {}, 60, 60},
               {"a clip with notes", {25, 39}, {72, 76}, 72, 76}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto other = std::make_shared<song::Clip>();
    other->q = 8;
    for (size_t i = 0; i < k.others.size(); i++) other->notes.push_back({double(i), 0.5, k.others[i], 0.8});
    song::noteIds(other->notes);
    c->notes.clear();
    for (size_t i = 0; i < k.own.size(); i++) add(double(i), 0.5, k.own[i]);
    t->slots = {other, c};
    song::selSlot = 1;
    ce.clip = c;
    ceCenterNow();
    frame();
    rollGeo g = rollGeom();
    const ui::El& sc = *pg.lowerScroll;
    // The middle of those pitches' rows at the middle of the pane.
    const double y = 24 + g.rh * (g.rows().find(k.lo) + g.rows().find(k.hi)) / 2;
    EXPECT_NEAR(y, sc.SY + sc.R.H / 2, g.rh);
  }
}

TEST_F(EditPage, DrawingAndDraggingThroughTheTree) {
  noteGrid = {0.25, ""};
  shell::noteSnap = {"", 0.25, "1/16"};
  ce.clip = c;
  ceCenterNow();
  frame();
  // A press on empty space draws at the grid line at or before the pointer.
  ui::pt p = noteAt(2.3, 62);
  down(p.x, p.y);
  ASSERT_EQ(c->notes.size(), 1u);
  EXPECT_EQ(c->notes[0].t, 2.25);
  EXPECT_EQ(c->notes[0].d, 0.25);
  EXPECT_EQ(c->notes[0].n, 62);
  EXPECT_TRUE(ce.busy);
  EXPECT_EQ(heard.back(), 62);
  // Under 4 pixels nothing stretches; then the end follows the pointer to the next grid line.
  moveTo({p.x + 3, p.y});
  EXPECT_EQ(c->notes[0].d, 0.25);
  moveTo(noteAt(3.1, 62));
  EXPECT_EQ(c->notes[0].d, 1);
  up();
  EXPECT_FALSE(ce.busy);
  EXPECT_EQ(ce.noteLen, 1);
  // Moving snaps the displacement: a note at 0.1 dragged about one sixteenth lands at 0.35.
  c->notes.clear();
  add(0.1, 1, 60);
  ce.sel = {};
  ui::pt q = noteAt(0.5, 60);
  down(q.x, q.y);
  rollGeo g = rollGeom();
  moveTo({q.x + 4 * g.cw * 0.27 * pg.lowerC[0]->ak, q.y});
  up();
  EXPECT_NEAR(c->notes[0].t, 0.35, 1e-9);
  // A shift press copies; released without moving it leaves the clip as it was.
  ui::ui.tmpl.Shift = true;
  q = noteAt(0.8, 60);
  down(q.x, q.y);
  EXPECT_EQ(c->notes.size(), 2u);
  up();
  ui::ui.tmpl.Shift = false;
  EXPECT_EQ(c->notes.size(), 1u);
  EXPECT_EQ(ce.sel.size(), 1u);
  // Ctrl toggles; the right button erases.
  ui::ui.tmpl.Ctrl = true;
  down(q.x, q.y);
  up();
  ui::ui.tmpl.Ctrl = false;
  EXPECT_TRUE(ce.sel.empty());
  down(q.x, q.y, 2);
  up(2);
  EXPECT_TRUE(c->notes.empty());
}

TEST_F(EditPage, ARubberBandSelectsWhatItMeets) {
  add(1, 0.5, 60);
  add(2, 0.5, 62);
  add(6, 0.5, 60);
  ce.clip = c;
  ce.tool = "select";
  ceCenterNow();
  frame();
  ui::pt a = noteAt(0.5, 63), b = noteAt(2.2, 59);
  down(a.x, a.y);
  moveTo(b);
  EXPECT_EQ(ce.sel.size(), 2u);
  up();
  // With shift and ctrl the box adds to what was selected.
  ui::ui.tmpl.Ctrl = true;
  ui::ui.tmpl.Shift = true;
  ui::pt a2 = noteAt(5.5, 61), b2 = noteAt(6.2, 59);
  down(a2.x, a2.y);
  moveTo(b2);
  up();
  ui::ui.tmpl.Ctrl = ui::ui.tmpl.Shift = false;
  EXPECT_EQ(ce.sel.size(), 3u);
}

// The key table: each key press with the editor's state before, whether the editor takes it
// (the page then stops it), and what it changed. Keys reach the editor as the page's key handler
// hands them over, with the real bindings.
TEST_F(EditPage, KeysAsOneTable) {
  struct row {
    const char* what;
    std::function<void()> before;
    std::string key;
    bool shift, ctrl, alt;
    bool handled;
    std::function<void()> check;
  };
  auto fresh = [this](std::vector<std::array<double, 3>> ns, std::vector<size_t> sel) {
    c->notes.clear();
    for (auto& n : ns) add(n[0], n[1], n[2]);
    ce.clip = c;
    ce.sel = {};
    for (size_t i : sel) ce.sel.insert(c->notes[i].id);
  };
  const row rows[] = {
      {"t picks mute", [&] { ce.tool = "draw"; }, "t", false, false, false, true, [&] { EXPECT_EQ(ce.tool, "mute"); }},
      {"t again returns to draw", [&] { ce.tool = "mute"; }, "t", false, false, false, true,
       [&] { EXPECT_EQ(ce.tool, "draw"); }},
      {"p on draw keeps draw", [&] { ce.tool = "draw"; }, "p", false, false, false, true,
       [&] { EXPECT_EQ(ce.tool, "draw"); }},
      {"a letter without a tool is swallowed", [&] { edit::ce.typing = false; }, "a", false, false, false, true, [] {}},
      {"with typing on it goes on", [&] { edit::ce.typing = true; }, "a", false, false, false, false,
       [&] { edit::ce.typing = false; }},
      {"escape with nothing selected goes on", [&] { fresh({{0, 1, 60}}, {}); }, "Escape", false, false, false, false, [] {}},
      {"escape clears the selection", [&] { fresh({{0, 1, 60}}, {0}); }, "Escape", false, false, false, true,
       [&] { EXPECT_TRUE(ce.sel.empty()); }},
      {"right by the grid", [&] { fresh({{1, 1, 60}}, {0}); }, "ArrowRight", false, false, false, true,
       [&] { EXPECT_EQ(c->notes[0].t, 1.25); }},
      {"ctrl right by a bar of 3/4", [&] {
         song::songNum = 3;
         fresh({{1, 1, 60}}, {0});
       }, "ArrowRight", false, true, false, true, [&] {
         EXPECT_EQ(c->notes[0].t, 4);
         song::songNum = 4;
       }},
      {"left past the start is refused but taken", [&] { fresh({{0.1, 1, 60}}, {0}); }, "ArrowLeft", false, false, false,
       true, [&] { EXPECT_EQ(c->notes[0].t, 0.1); }},
      {"shift up an octave of 19 rows", [&] {
         c->edo = 19;
         fresh({{0, 1, 60}}, {0});
       }, "ArrowUp", true, false, false, true, [&] {
         EXPECT_EQ(c->notes[0].n, 72);
         c->edo = 0;
       }},
      {"down a row", [&] { fresh({{0, 1, 60}}, {0}); }, "ArrowDown", false, false, false, true,
       [&] { EXPECT_EQ(c->notes[0].n, 59); }},
      {"nothing selected: arrows go on", [&] { fresh({{0, 1, 60}}, {}); }, "ArrowDown", false, false, false, false, [] {}},
      {"cmd q quantizes", [&] { fresh({{0.4, 1, 60}}, {}); }, "q", false, true, false, true,
       [&] { EXPECT_EQ(c->notes[0].t, 0.5); }},
      {"cmd d deselects", [&] { fresh({{0, 1, 60}}, {0}); }, "d", false, true, false, true,
       [&] { EXPECT_TRUE(ce.sel.empty()); }},
      {"alt cmd z is the global undo", [] {}, "z", false, true, true, false, [] {}},
      {"alt r opens randomize", [] {}, "r", false, false, true, true, [] {
         EXPECT_EQ(screens::modalKind, "ntool");
         ASSERT_TRUE(nt.tool);
         EXPECT_EQ(nt.tool->key, "r");
         screens::closeModal();
       }},
      {"insert time without a range goes on", [&] { ce.rng = false; }, "Insert", false, true, false, false, [] {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    r.before();
    ui::Ev e = ui::ui.ev("keydown");
    e.Key = r.key;
    e.Shift = r.shift;
    e.Ctrl = r.ctrl;
    e.Alt = r.alt;
    ASSERT_TRUE(shell::hooks.ceKey);
    shell::hooks.ceKey(e);
    EXPECT_EQ(e.prevented, r.handled);
    r.check();
  }
}

TEST_F(EditPage, PadsMoveUpTheScreenAndFrozenClipsOnlySelect) {
  t->grid = true;
  auto range = std::make_shared<devices::NoteRange>();
  range->lo = 36;
  range->hi = 43;
  range->names.assign(8, "pad");
  t->inst->notes = range;
  add(0, 1, 40);
  ce.clip = c;
  ce.sel = {c->notes[0].id};
  ui::Ev e = ui::ui.ev("keydown");
  e.Key = "ArrowUp";
  e.Shift = true;
  shell::hooks.ceKey(e);
  EXPECT_EQ(c->notes[0].n, 39);
  // A frozen channel: select all still selects, copy still copies, cut and paste are taken and
  // do nothing, delete goes on.
  t->frozen = true;
  ce.sel = {};
  EXPECT_TRUE(shell::hooks.ceCommand("selectAll"));
  EXPECT_EQ(ce.sel.size(), 1u);
  ce.copied.clear();
  EXPECT_TRUE(shell::hooks.ceCommand("copy"));
  ASSERT_EQ(ce.copied.size(), 1u);
  EXPECT_EQ(ce.copied[0].n, 39);
  EXPECT_TRUE(shell::hooks.ceCommand("cut"));
  EXPECT_EQ(c->notes.size(), 1u);
  ce.copied = c->notes;
  EXPECT_TRUE(shell::hooks.ceCommand("paste"));
  EXPECT_EQ(c->notes.size(), 1u);
  EXPECT_FALSE(shell::hooks.ceCommand("delete"));
  t->frozen = false;
  ce.sel = {};
  EXPECT_FALSE(shell::hooks.ceCommand("delete"));
  ce.sel = {c->notes[0].id};
  EXPECT_TRUE(shell::hooks.ceCommand("delete"));
  EXPECT_TRUE(c->notes.empty());
}

TEST_F(EditPage, PaintingAllocatesNothingAfterTheFirstFrame) {
  std::mt19937 rng(7);
  c->q = 64;
  for (int i = 0; i < 3000; i++) {
    song::Note x;
    x.t = std::floor(std::uniform_real_distribution<double>(0, 64)(rng) * 100) / 100;
    x.d = 0.25 + (i % 7) * 0.1;
    x.n = 36 + double(i % 48);
    x.v = 0.5;
    x.p = i % 5 == 0 ? 0.5 : 0;
    x.r = i % 9 == 0 ? 3 : 0;
    x.m = i % 11 == 0 ? 1 : 0;
    c->notes.push_back(x);
  }
  edit::ceSort(*c);
  song::noteIds(c->notes);
  ce.clip = c;
  for (size_t i = 0; i < c->notes.size(); i += 3) ce.sel.insert(c->notes[i].id);
  ce.rng = true;
  ce.rngA = 4;
  ce.rngB = 8;
  frame();
  auto ctx = ui::newCtx();
  plat::Image img(900, 600);
  auto once = [&] {
    ctx->begin(img);
    drawClipEditor(*ctx);
    drawLane(*ctx);
    ctx->flush();
  };
  once();
  once();
  qvtest::allocCountStart();
  once();
  EXPECT_EQ(qvtest::allocCountStop(), 0);
}

TEST_F(EditPage, GlideBoxSliceAndPlayLine) {
  t->inst->glide = [] { return 60.0 / 140; };  // a beat at the song tempo
  add(0, 2, 60);
  add(1, 2, 64);
  ce.clip = c;
  ceCenterNow();
  pg.lowerScroll->SetScroll(0, std::round(pg.lowerScroll->SY));  // rows on whole pixels
  frame();
  Pixels px = shot();
  rollGeo g = rollGeom();
  const ui::El& cv = *pg.lowerC[0];
  // Halfway through the glide the curve sits between the two pitches' rows, in the later note's
  // colour; the glided part of that note is dimmed toward the background.
  double ya = rollPitchY(g.rows(), g.rh, 60), yb = rollPitchY(g.rows(), g.rh, 64);
  ui::pt mid = win(cv, g.x(1.5) + 1, (ya + yb) / 2);
  EXPECT_TRUE(px.is(int(mid.x), int(mid.y), slots17[6]));
  ui::pt dim = win(cv, g.x(2.6) + 1, yb + 3);  // past the glide's end: the plain colour again
  EXPECT_TRUE(px.is(int(dim.x), int(dim.y), slots17[6]));
  // A box being dragged, and a slice line.
  ce.tool = "select";
  Pixels bare = paintNow();
  ui::pt a = noteAt(4, 63), b = noteAt(6, 61);
  down(a.x, a.y);
  moveTo(b);
  px = paintNow();
  ui::pt top = win(cv, g.x(4.6), 24 + (g.rows().find(63) + 0.5) * g.rh);
  // The outline in slot 6 along the press's row (it may straddle two pixel rows).
  auto sum = [](std::array<int, 4> q) { return q[0] + q[1] + q[2]; };
  EXPECT_GT(sum(px.at(int(top.x), int(top.y))) + sum(px.at(int(top.x), int(top.y) - 1)),
            sum(bare.at(int(top.x), int(top.y))) + sum(bare.at(int(top.x), int(top.y) - 1)) + 100);
  up();
  ce.tool = "slice";
  ui::pt s0 = noteAt(5, 62);
  down(s0.x, s0.y);
  px = paintNow();
  ui::pt line = win(cv, std::floor(g.x(5) + 0.5), 24 + (g.rows().find(62) + 0.5) * g.rh);
  EXPECT_TRUE(px.is(int(line.x), int(line.y), slots17[3]));
  up();
  // The play line at floor(x(beat) + 0.5) while the slot plays; the heard position is pinned.
  song::isPlaying = true;
  song::heardSrc[0] = song::srcInfo{0, 6.5};
  song::heardTime = 1e12;
  px = paintNow();
  song::isPlaying = false;
  ui::pt play = win(cv, std::floor(g.x(6.5) + 0.5), 24 + (g.rows().find(62) + 0.5) * g.rh);
  EXPECT_TRUE(px.is(int(play.x), int(play.y), slots17[3]));
}

}  // namespace
