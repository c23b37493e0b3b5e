// The step grid and the tracker on the booted page: what they paint, in a theme whose 17 slots are
// all different, pointer editing through the element tree, and the typing keyboard sharing the
// tracker's octave and velocity.
#include "edit/edit_page.h"

#include "alloc_count.h"

#include <cmath>

#include "base/jobs.h"
#include "song/bars.h"
#include "ui/gfx.h"
#include "views/keys.h"

using shell::pg;
using namespace edit;
using qvtest::EditPage;
using qvtest::slots17;

namespace {

struct ViewsPage : EditPage {
  void SetUp() override {
    EditPage::SetUp();
    trk = {};
    shell::noteSnap = {"", 0.25, "1/16"};
  }
  void TearDown() override {
    song::isPlaying = false;
    song::sigMarks.clear();
    song::sigVersion++;
    EditPage::TearDown();
  }
  void show(const char* view) {
    edit::setClipView(view);
    ce.clip = c;
    frame();
    ceCenterNow();
    frame();
  }
  const ui::El& cv() const { return *pg.lowerC[0]; }
  // Window pixel of a canvas point.
  ui::pt at(double x, double y) const { return win(cv(), x, y); }
  bool is(const Pixels& px, double x, double y, const std::string& col) const {
    ui::pt p = at(x, y);
    return px.is(int(p.x), int(p.y), col);
  }
  // Pixels in a canvas rectangle blended at least halfway from the background (the pixel at bx, by)
  // toward a colour: text is anti-aliased, so its glyphs rarely cover a whole pixel.
  int tinted(const Pixels& px, double x, double y, double w, double h, const std::string& col, double bx,
             double by, double least = 0.5) const {
    ui::pt a = at(x, y), b = at(x + w, y + h), o = at(bx, by);
    auto bg = px.at(int(o.x), int(o.y));
    ui::rgba c = ui::parseColor(col);
    double want[3] = {c.r * 255, c.g * 255, c.b * 255};
    int n = 0;
    for (int yy = int(std::ceil(a.y)); yy < int(b.y); yy++)
      for (int xx = int(std::ceil(a.x)); xx < int(b.x); xx++) {
        auto p = px.at(xx, yy);
        int k = 0;
        for (int i = 1; i < 3; i++)
          if (std::fabs(want[i] - bg[size_t(i)]) > std::fabs(want[k] - bg[size_t(k)])) k = i;
        double d = want[k] - bg[size_t(k)];
        if (std::fabs(d) < 40) continue;
        double t = (p[size_t(k)] - bg[size_t(k)]) / d;
        if (t < least) continue;
        bool fits = true;
        for (int i = 0; i < 3; i++)
          if (std::fabs(p[size_t(i)] - (bg[size_t(i)] + t * (want[i] - bg[size_t(i)]))) > 14) fits = false;
        n += fits;
      }
    return n;
  }
  // Pixels of a colour in a canvas rectangle.
  int count(const Pixels& px, double x, double y, double w, double h, const std::string& col) const {
    ui::pt a = at(x, y), b = at(x + w, y + h);
    return px.count(int(std::ceil(a.x)), int(std::ceil(a.y)), int(b.x), int(b.y), col, 8);
  }
};

TEST_F(ViewsPage, StepCellsByBeatSelectionTieVelocityAndTick) {
  // The clip's meter is 3/4 from the start, whatever the song's signature.
  song::sigMarks = {{0, 3, 4}};
  song::sigVersion++;
  add(0, 0.75, 60);   // tied over three steps
  add(0.3, 0.1, 62);  // off the step line: a tick
  add(2, 0.25, 64);
  c->notes[0].v = 0.5;
  show("steps");
  ASSERT_EQ(ce.view, "steps");
  ce.sel = {c->notes[2].id};
  Pixels px = paintNow();
  stepsGeo g = stepsGeom();
  const ceRows& rows = g.rows();
  auto cellX = [&](int j) { return 64 + j * g.cw + 2; };
  auto cellY = [&](double p) { return 24 + rows.find(p) * g.rh + 2; };
  double a = g.cw - 4, b = g.rh - 4;
  // Empty cells: beat 2 (step 4) even, beat 1 of the second 3/4 bar (step 12) odd.
  EXPECT_TRUE(is(px, cellX(4) + a / 2, cellY(67) + b / 2, slots17[11]));
  EXPECT_TRUE(is(px, cellX(12) + a / 2, cellY(67) + b / 2, slots17[13]));
  EXPECT_TRUE(is(px, cellX(8) + a / 2, cellY(67) + b / 2, slots17[13]));  // beat 3
  // The selected note's cell and velocity bar from slot 0; the others dimmed from slot 5.
  std::string sel = ui::mix(slots17[0], slots17[7], 0.7), dim = ui::mix(slots17[5], slots17[7], 0.7);
  EXPECT_TRUE(is(px, cellX(8) + a / 2, cellY(64) + 2, sel));
  EXPECT_TRUE(is(px, cellX(8) + a / 2, cellY(64) + b - 2, slots17[0]));
  // Velocity 0.5: a bar of floor(b / 2 + 0.5) pixels at the cell's bottom.
  double vh = std::max(3.0, std::floor(b * 0.5 + 0.5));
  EXPECT_TRUE(is(px, cellX(0) + a / 2, cellY(60) + b - vh + 0.5, slots17[5]));
  EXPECT_TRUE(is(px, cellX(0) + a / 2, cellY(60) + b - vh - 1.5, dim));
  // The tie bar across the gap to the next cells, half toward the background.
  EXPECT_TRUE(is(px, cellX(0) + a + 2, cellY(60) + b / 2, ui::mix(slots17[5], slots17[7], 0.5)));
  EXPECT_TRUE(is(px, cellX(2) + a - 4, cellY(60) + b / 2, ui::mix(slots17[5], slots17[7], 0.5)));
  EXPECT_FALSE(is(px, cellX(3) + 4, cellY(60) + b / 2, ui::mix(slots17[5], slots17[7], 0.5)));
  // The tick of the note at 0.3: 2 x 3 pixels in slot 3 at the cell's top.
  double tx = cellX(1) + std::floor(a * 0.05 / 0.25 + 0.5);
  EXPECT_TRUE(is(px, tx + 1, cellY(62) + 1.5, slots17[3]));
  EXPECT_FALSE(is(px, tx + 1, cellY(62) + 4.5, slots17[3]));
  // While the slot plays: its column in slot 8 and the play line in slot 3.
  song::isPlaying = true;
  song::heardSrc[0] = song::srcInfo{0, 1.5};
  song::heardTime = 1e12;
  px = paintNow();
  song::isPlaying = false;
  EXPECT_TRUE(is(px, cellX(6) + a / 2, cellY(67) + b / 2, slots17[8]));
  EXPECT_FALSE(is(px, cellX(7) + a / 2, cellY(67) + b / 2, slots17[8]));
  EXPECT_TRUE(is(px, std::floor(g.x(1.5) + 0.5) + 0.5, cellY(67) + b / 2, slots17[3]));
}

TEST_F(ViewsPage, StepsEditThroughTheTree) {
  show("steps");
  stepsGeo g = stepsGeom();
  auto cell = [&](int j, double pitch, double frac = 0.5) {
    return at(64 + (j + frac) * g.cw, 24 + (g.rows().find(pitch) + 0.5) * g.rh);
  };
  // A drag paints a run; the press and each cell sound.
  ui::pt p = cell(0, 62);
  down(p.x, p.y);
  EXPECT_TRUE(ce.busy);
  for (int j = 1; j < 4; j++) moveTo(cell(j, 62));
  up();
  EXPECT_FALSE(ce.busy);
  ASSERT_EQ(c->notes.size(), 4u);
  EXPECT_EQ(heard.size(), 4u);
  // A tie from the first cell's edge to the sixth step, which covers the painted ones.
  ui::pt e = cell(0, 62, 0.9);
  down(e.x, e.y);
  moveTo(cell(5, 62));
  up();
  EXPECT_EQ(c->notes[0].d, 1.5);
  EXPECT_EQ(ce.noteLen, 1.5);
  // Hovering the edge zone of a lit cell shows the resize cursor.
  moveTo(cell(1, 62, 0.95));
  tick();
  EXPECT_EQ(cv().Cursor, "ew-resize");
}

TEST_F(ViewsPage, TrackerFieldsCursorSelectionAndPlayRow) {
  add(0, 1, 60);
  add(1, 0.5, 64);
  c->notes[0].v = 1;
  show("tracker");
  ASSERT_EQ(ce.view, "tracker");
  EXPECT_EQ(pg.lowerScroll->SY, 0);
  ce.sel = {c->notes[1].id};
  trk.row = 4;
  trk.field = 1;
  Pixels px = paintNow();
  trkGeo g = trkGeom();
  double ch = ui::textW("0", ui::Font{true, ui::uiKit.fontSize, 0, false});
  ASSERT_GT(ch, 0);
  EXPECT_EQ(g.ch, ch);
  trkColT col = g.col(0);
  // Row 0: "c-4" in slot 6 inside the note field, "99" in slot 5 inside the velocity field, and
  // neither colour in the gap left of them. The band behind is read at the column's left edge.
  double y0 = g.rowY(0), bx = col.x + 1;
  auto ink = [&](int f, double y, double w, const char* colr) {
    return tinted(px, g.fieldX(col, f), y + 2, w, 14, colr, bx, y + 2);
  };
  EXPECT_GT(ink(0, y0, 3 * ch, slots17[6]), 3);
  EXPECT_EQ(tinted(px, g.fieldX(col, 0) - ch / 2 + 0.5, y0 + 2, ch / 2 - 1, 14, slots17[6], bx, y0 + 2), 0);
  EXPECT_GT(ink(1, y0, 2 * ch, slots17[5]), 3);
  EXPECT_EQ(ink(1, y0, 2 * ch, slots17[6]), 0);
  EXPECT_EQ(tinted(px, g.fieldX(col, 1) - ch / 2 + 0.5, y0 + 2, ch / 2 - 1, 14, slots17[5], bx, y0 + 2), 0);
  // The chance "--" and the repeats "-" in slot 8.
  EXPECT_GT(ink(3, y0, 2 * ch, slots17[8]), 0);
  EXPECT_GT(ink(4, y0, ch, slots17[8]), 0);
  // Row 4 holds the selected note: its fields in slot 0.
  double y4 = g.rowY(4);
  for (int f = 0; f < 3; f++) EXPECT_GT(ink(f, y4, 2 * ch, slots17[0]), 0) << f;
  EXPECT_EQ(ink(0, y4, 3 * ch, slots17[6]), 0);
  // Rows 1 to 3 sound the first note: the bar in slot 9 in the first field.
  EXPECT_GT(ink(0, g.rowY(2), 3 * ch, slots17[9]), 0);
  // Row 6 is empty: dots in slot 8.
  EXPECT_GT(ink(1, g.rowY(6), 2 * ch, slots17[8]), 0);
  // The cursor outline in slot 3 just left of the velocity field of row 4 (a line off the pixel
  // grid covers two pixels by halves).
  EXPECT_GT(tinted(px, g.fieldX(col, 1) - 2.5, y4 + 4, 2, 10, slots17[3], bx, y4 + 2, 0.4), 5);
  // The playing row in slot 8 left of its label.
  song::isPlaying = true;
  song::heardSrc[0] = song::srcInfo{0, 2};
  song::heardTime = 1e12;
  px = paintNow();
  song::isPlaying = false;
  EXPECT_TRUE(is(px, 3, g.rowY(8) + 9, slots17[8]));
  EXPECT_FALSE(is(px, 3, g.rowY(9) + 9, slots17[8]));
  EXPECT_TRUE(is(px, 3, g.rowY(4) + 9, slots17[13]));  // a beat row
}

TEST_F(ViewsPage, TrackerTypingAndClicksThroughThePage) {
  show("tracker");
  trkGeo g = trkGeom();
  // A click on row 2's note field, then the real bindings: "z", "x" write two notes, "`" ends.
  ui::pt p = at(g.fieldX(g.col(0), 0) + 2, g.rowY(2) + 9);
  down(p.x, p.y);
  up();
  EXPECT_EQ(trk.row, 2);
  auto press = [](const char* k) {
    ui::Ev e = ui::ui.ev("keydown");
    e.Key = k;
    ASSERT_TRUE(shell::hooks.ceKey);
    shell::hooks.ceKey(e);
    EXPECT_TRUE(e.prevented) << k;
  };
  press("z");
  press("x");
  press("`");
  ASSERT_EQ(c->notes.size(), 2u);
  EXPECT_EQ(c->notes[0].t, 0.5);
  EXPECT_EQ(c->notes[0].d, 0.25);
  EXPECT_EQ(c->notes[1].d, 0.25);
  EXPECT_EQ(trk.row, 5);
  // F5 through the tracker scope, then the header says so.
  press("F5");
  EXPECT_EQ(trk.oct, 5);
  EXPECT_EQ(trkHeader(trkGeom()), "oct 5");
}

TEST_F(ViewsPage, TheTypingKeyboardPlaysWithTheTrackersOctaveAndVelocity) {
  t->head = t->inst;
  std::vector<std::pair<double, double>> on;
  t->inst->noteOn = [&](double pitch, double v) { on.push_back({pitch, v}); };
  shell::ps.view = song::View::arr;
  trk.oct = 5;
  trk.vel = 0.5;
  ui::Ev a = ui::ui.ev("keydown");
  a.Key = "a";
  views::dawKeyDown(a);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].first, 72);
  EXPECT_EQ(on[0].second, 0.5);
  views::dawKeyUp(a);
  // The live commands reach the tracker state first.
  ui::Ev x = ui::ui.ev("keydown");
  x.Key = "x";
  views::dawKeyDown(x);
  EXPECT_EQ(trk.oct, 6);
  ui::Ev c2 = ui::ui.ev("keydown");
  c2.Key = "c";
  views::dawKeyDown(c2);
  EXPECT_DOUBLE_EQ(trk.vel, 0.5 - 20.0 / 127);
  views::dawKeyDown(a);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[1].first, 84);
  views::dawKeyUp(a);
}


TEST_F(ViewsPage, AChordOfAHundredThousandNotesPaintsOnlyWhatShows) {
  // As many columns as notes: the canvas is millions of pixels wide, and a frame costs what the
  // pane shows, not what the canvas holds.
  for (int i = 0; i < 100000; i++) {
    song::Note x;
    x.t = 0, x.d = 1, x.n = 30 + (i % 90), x.v = 0.8;
    c->notes.push_back(x);
  }
  ceSort(*c);
  song::noteIds(c->notes);
  show("tracker");
  trkGeo g = trkGeom();
  ASSERT_EQ(g.cols(), 100002);
  EXPECT_GT(g.W, 1e6);
  pg.lowerScroll->SetScroll(g.col(50000).x - 100, 0);
  auto ctx = ui::newCtx();
  plat::Image img(900, 600);
  auto once = [&] {
    ctx->begin(img);
    drawClipEditor(*ctx);
    ctx->flush();
  };
  once();
  qvtest::allocCountStart();
  once();
  int n = qvtest::allocCountStop();
  // A few texts a cell at most; one allocation a canvas pixel would be millions.
  EXPECT_LT(n, 20000);
  // The columns in view hold their notes.
  frame();
  Pixels px = shot();
  trkColT col = g.col(g.colAt(pg.lowerScroll->SX + 300));
  EXPECT_GT(tinted(px, g.fieldX(col, 1), g.rowY(0) + 2, 2 * g.ch, 14, slots17[5], col.x + 1, g.rowY(0) + 2), 3);
}

}  // namespace
