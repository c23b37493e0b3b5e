// The step grid driven through its handlers: step length, geometry, clicking, painting and
// erasing runs, Shift toggles, ties from the edge zone, pads out of range and the cursor.
#include <cmath>

#include "edit/fixture.h"
#include "song/bars.h"
#include "ui/ui.h"

using namespace edit;
using namespace qvtest;

namespace {

struct StepsTest : EditFixture {
  void SetUp() override {
    EditFixture::SetUp();
    ce.view = "steps";
    noteGrid = {0.25, ""};
  }
  void TearDown() override {
    stepsUp();
    EditFixture::TearDown();
  }
  // The pointer in the middle of a cell, or at `frac` of its width.
  ui::Ev cell(int j, double pitch, double frac = 0.5) {
    stepsGeo g = stepsGeom();
    int row = g.rows().find(pitch);
    return ptrAt(64 + (j + frac) * g.cw, 24 + (row + 0.5) * g.rh);
  }
  static void down(ui::Ev e) { stepsDown(e); }
  static void move(ui::Ev e) { stepsMove(e); }
  void click(ui::Ev e) {
    stepsDown(e);
    stepsUp();
    ce.busy = false;
  }
  void drag(ui::Ev from, std::vector<ui::Ev> path) {
    stepsDown(from);
    for (auto& e : path) stepsMove(e);
    stepsUp();
    ce.busy = false;
  }
};

TEST_F(StepsTest, StepLengthFollowsTheGridWithinAnEighthAndABeat) {
  struct row {
    gridT grid;
    double res;
  };
  const row rows[] = {
      {{0.0625, ""}, 0.125}, {{0.125, ""}, 0.125}, {{1.0 / 6, ""}, 1.0 / 6}, {{0.25, ""}, 0.25},
      {{2, ""}, 1},          {{0, "off"}, 0.25},   {{0, "bar"}, 1},        {{0, "beat"}, 1},
  };
  for (const row& r : rows) {
    noteGrid = r.grid;
    EXPECT_DOUBLE_EQ(stepRes(), r.res) << r.grid.q << " " << r.grid.word;
  }
}

TEST_F(StepsTest, GeometryByRowsAndColumns) {
  struct row {
    const char* what;
    std::function<void()> set;
    double q;
    int cols;
    double rh;
  };
  const row rows[] = {
      {"pitched twelve", [] {}, 16, 64, 22},
      {"31 divisions", [this] { c->edo = 31; }, 4, 16, 16},
      {"31 divisions folded", [this] {
         c->edo = 31;
         ce.fold = true;
         setNotes(notesOf({{0, 1, 60}}));
       }, 4, 16, 22},
      {"pads", [this] { pads(36, 43); }, 3.9, 16, 28},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    c->edo = 0;
    ce.fold = false;
    t->grid = false;
    c->q = r.q;
    r.set();
    stepsGeo g = stepsGeom();
    EXPECT_EQ(g.cols, r.cols);
    EXPECT_EQ(g.rh, r.rh);
    EXPECT_EQ(g.cw, std::max(22.0, std::floor((1440.0 - 80) / r.cols)));
    EXPECT_EQ(g.W, 16 + g.cols * g.cw + 64);
    EXPECT_EQ(g.H, 8 + double(g.rows().list.size()) * g.rh + 24);
  }
}

TEST_F(StepsTest, AClickAddsAHeardStepAndASecondDeletesIt) {
  click(cell(3, 64));
  ASSERT_EQ(c->notes.size(), 1u);
  EXPECT_EQ(c->notes[0].t, 0.75);
  EXPECT_EQ(c->notes[0].d, 0.25);
  EXPECT_EQ(c->notes[0].n, 64);
  EXPECT_EQ(c->notes[0].v, 0.9);
  ASSERT_FALSE(ons.empty());
  EXPECT_EQ(ons.back().first, 64);
  EXPECT_TRUE(base::changeMark);
  EXPECT_FALSE(offs.empty());  // the release ends the audition
  click(cell(3, 64));
  EXPECT_TRUE(c->notes.empty());
}

TEST_F(StepsTest, OffLineNotesAreOnlySelected) {
  setNotes(notesOf({{0.3, 0.1, 60}, {0.35, 0.1, 60}}));
  base::changeMark = false;
  // A press selects both, and a drag on from there paints nothing.
  drag(cell(1, 60), {cell(2, 60), cell(3, 60)});
  EXPECT_EQ(c->notes.size(), 2u);
  EXPECT_EQ(ce.sel.size(), 2u);
  EXPECT_FALSE(base::changeMark);
}

TEST_F(StepsTest, ADragFromALitCellErasesOnLineNotesOnly) {
  setNotes(notesOf({{0, 0.25, 60}, {0.5, 0.25, 60}, {0.8, 0.1, 60}, {1, 0.25, 62}}));
  drag(cell(0, 60), {cell(1, 60), cell(2, 60), cell(3, 60), cell(4, 60)});
  // The off-line note in step 3 stays; the empty step 1 stays empty; the other row is untouched.
  expectNotes(c->notes, {{0.8, 0.1, 60}, {1, 0.25, 62}});
}

TEST_F(StepsTest, ADragFromAnEmptyCellPaintsEachCellOnce) {
  setNotes(notesOf({{0.5, 0.25, 60}}));
  // Back over a painted cell: it stays; the lit cell on the way is kept, not toggled.
  drag(cell(0, 60), {cell(1, 60), cell(0, 60), cell(1, 60), cell(2, 60), cell(3, 60), cell(3, 62)});
  expectNotes(c->notes, {{0, 0.25, 60}, {0.25, 0.25, 60}, {0.5, 0.25, 60}, {0.75, 0.25, 62}, {0.75, 0.25, 60}});
  for (auto& n : c->notes) EXPECT_EQ(n.d, 0.25);
}

TEST_F(StepsTest, ShiftTogglesTheCellsNotes) {
  setNotes(notesOf({{0, 0.25, 60}, {0.1, 0.1, 60}, {1, 0.25, 60}}));
  select({2});
  ui::Ev e = cell(0, 60);
  e.Shift = true;
  click(e);
  EXPECT_TRUE(selected(0) && selected(1) && selected(2));
  click(e);
  EXPECT_TRUE(!selected(0) && !selected(1) && selected(2));
  EXPECT_EQ(c->notes.size(), 3u);
}

TEST_F(StepsTest, TiesRoundToWholeStepsWithinTheClip) {
  c->q = 2;
  setNotes(notesOf({{0.5, 0.25, 60}}));
  struct row {
    int j;
    double len;
  };
  // Pressed in the edge zone of step 2, dragged to these steps: at least one step, never past
  // the end, back left shortens.
  const row rows[] = {{5, 1}, {3, 0.5}, {2, 0.25}, {0, 0.25}, {7, 1.5}, {20, 1.5}};
  down(cell(2, 60, 0.9));
  for (const row& r : rows) {
    move(cell(r.j, 60));
    EXPECT_DOUBLE_EQ(c->notes[0].d, r.len) << r.j;
  }
  move(cell(4, 60));
  stepsUp();
  EXPECT_EQ(ce.noteLen, 0.75);
  // Left of the edge zone the same press erases instead.
  click(cell(2, 60, 0.6));
  EXPECT_TRUE(c->notes.empty());
  // A tie never takes a note at an uneven start past the clip end.
  setNotes(notesOf({{1.6, 0.05, 60}}));
  down(cell(6, 60, 0.95));
  move(cell(7, 60));
  stepsUp();
  EXPECT_DOUBLE_EQ(c->notes[0].d, 0.4);
}

TEST_F(StepsTest, PadsOutOfRangeAreNeitherShownNorChanged) {
  pads(36, 39);
  setNotes(notesOf({{0, 0.25, 50}}));
  for (int j = 0; j < 4; j++)
    for (double p : {36.0, 37.0, 38.0, 39.0}) EXPECT_TRUE(stepsCell(stepsGeom(), j, stepsGeom().rows().find(p)).empty());
  drag(cell(0, 36), {cell(0, 37), cell(0, 38), cell(0, 39)});
  ASSERT_EQ(c->notes.size(), 5u);
  EXPECT_EQ(c->notes.front().n, 50);
  // A press below the last row does nothing at all.
  stepsGeo g = stepsGeom();
  down(ptrAt(100, 24 + 10 * g.rh));
  EXPECT_FALSE(ce.busy);
}

TEST_F(StepsTest, TheKeyColumnAuditionsAndTheCursorTellsTheZone) {
  stepsGeo g = stepsGeom();
  int r67 = g.rows().find(67);
  down(ptrAt(30, 24 + (r67 + 0.5) * g.rh));
  EXPECT_EQ(ons.back().first, 67);
  EXPECT_TRUE(c->notes.empty());
  stepsUp();
  // No canvas is bound here: the hover's cursor is read from a stand-in.
  auto cv = ui::newEl("canvas");
  cv->ak = 1;
  hooks.canvas = [&] { return cv.get(); };
  setNotes(notesOf({{0, 0.25, 60}}));
  struct row {
    ui::Ev e;
    const char* cur;
  };
  const row rows[] = {{cell(0, 60, 0.9), "ew-resize"}, {cell(0, 60, 0.5), "pointer"}, {cell(1, 60, 0.9), "pointer"},
                      {ptrAt(30, 40), ""},             {cell(64, 60), ""}};
  for (const row& r : rows) {
    ui::Ev e = r.e;
    stepsHover(e);
    EXPECT_EQ(cv->Cursor, r.cur) << r.e.X;
  }
}

TEST_F(StepsTest, KeysQuantizeToTheStepLength) {
  noteGrid = {0.0625, ""};
  setNotes(notesOf({{0.2, 0.25, 60}}));
  hooks.scopeCmd = [](ui::Ev& e, const std::string& s) -> std::string {
    return s == "clip" && e.Ctrl && e.Key == "q" ? "ceQuantize" : "";
  };
  ui::Ev e;
  e.Key = "q";
  e.Ctrl = true;
  EXPECT_TRUE(ceKey(e));
  EXPECT_EQ(c->notes[0].t, 0.25);  // one eighth of a beat, not the 1/64 grid
  auto [x0, ppb] = ceTimeAxis();
  EXPECT_EQ(x0, 64);
  EXPECT_EQ(ppb, stepsGeom().cw / 0.125);
}

TEST_F(StepsTest, ACellOfAHugeChordIsFoundWithoutAScan) {
  // A hundred thousand notes on one start: the cell under them holds those of its row.
  std::vector<song::Note> ns;
  for (int i = 0; i < 100000; i++) ns.push_back(note(1, 0.25, 36 + (i % 48)));
  setNotes(ns);
  ceSort(*c);
  stepsGeo g = stepsGeom();
  EXPECT_EQ(stepsCell(g, 4, g.rows().find(40)).size(), 100000u / 48 + (100000 % 48 > 4 ? 1 : 0));
  EXPECT_TRUE(stepsCell(g, 3, g.rows().find(40)).empty());
  click(cell(4, 40));  // lit: the press erases the whole row's notes of that step
  EXPECT_EQ(c->notes.size(), 100000u - (100000u / 48 + 1));
}

}  // namespace
