// The slicing sampler's panel laid out in its frame and driven through the element tree: the pad
// strip's press, bend, slide and release and its painting; the shift layer on the stage with its
// cells, texts, cycles, resets and wheel; randomize and evolve; the multi-out button; the stage's
// layout, header, pattern buttons, edge drags, pattern notes and status line.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "../../ui/paint.h"
#include "base/random.h"
#include "builtin/samplers/slicer.h"
#include "ui/kit.h"
#include "ui/timers.h"

using namespace samplers;

namespace {

// Builds the sampler in an offline audio context, puts its element in a 900 by 600 window and
// records what it sends. The host callbacks read the fixture's fields at call time, so a test
// changes the tempo, the tuning or the scale by assigning a field, with no need to build the
// device again.
struct Panel : PaintFixture {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xsDevP d;
  std::vector<xsMsg> sent;
  // edits counts the host's edited calls. Tests set it to 0 before a step, so a 1 afterwards means
  // one commit for the whole gesture.
  int edo = 12, edits = 0;
  double bpm = 120, scale = 1;
  bool multi = false;
  // Keeps the values handed to multiSet in order, where multi holds just the latest. A button that
  // fired twice would show up here.
  std::vector<bool> multiSets;
  // A channel the sidechain picker offers, and the picker's answer (-1: none given).
  std::shared_ptr<song::Track> keys = std::make_shared<song::Track>();
  // The labels of the last menu opened, kept even when no answer is given.
  std::vector<std::string> offered;
  int menuPick = -1;
  void SetUp() override {
    PaintFixture::SetUp();
    ui::hooks.winSize = [](double& w, double& hh) {
      w = 900;
      hh = 600;
    };
    ui::ui.init();
    // The clock stands still, so flash and status times can be compared exactly. A test moves it
    // by adding to fixedNow, and TearDown puts back -1.
    ui::fixedNow = 50000;
    ac = wa::NewOffline(2, 48000, 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [this] { return scale; };
    h.bpm = [this] { return bpm; };
    h.edo = [this] { return edo; };
    h.edited = [this] { edits++; };
    h.multiOn = [this] { return multi; };
    h.multiSet = [this](bool on) {
      multiSets.push_back(on);
      multi = on;
    };
    h.name = "vox";
    keys->name = "keys";
    h.sidechain.list = [this] { return std::vector<devices::scItem>{{keys, "keys"}}; };
    h.sidechain.connect = [](song::Track&, wa::NodeP) { return std::function<void()>([] {}); };
    // Answers while the menu call is still running: the picked index reaches the device before the
    // click returns, so a test can check the result on its next line.
    h.menu = [this](const std::vector<std::string>& labels, double, double, std::function<void(int)> pick) {
      offered = labels;
      if (menuPick >= 0) pick(menuPick);
    };
    ac->Begin(&h);
    in = xs12Create(h);
    ac->End();
    d = xsDevOf(*in);
    ASSERT_TRUE(d);
    // Runs background work on the spot. Its results are there when the call returns and no test
    // has to wait for a thread.
    d->runBg = [](std::function<void()> f) { f(); };
    // The element needs its rectangle and its place in the body before layout. The draw that
    // follows lets tests use the stage's hit boxes straight away.
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
    shot();
    // Set after the first layout and draw, so sent starts empty and holds only what a test caused.
    d->tap = [this](const xsMsg& m) { sent.push_back(m); };
  }
  // The element leaves the body while the instance still exists, then the instance and the device
  // handle are dropped, and the base fixture is torn down after them.
  void TearDown() override {
    ui::ui.body->Remove(in->el.get());
    in.reset();
    d.reset();
    PaintFixture::TearDown();
    ui::fixedNow = -1;
  }
  // Draws the device before painting, so a field a test has just assigned shows in the pixels and
  // in the hit boxes.
  Pixels shot() {
    in->draw();
    return paint(900, 600);
  }
  // A point of an element in window units, from its own units.
  void at(const ui::El& el, double x, double y) { move(el.ax + x * el.ak, el.ay + y * el.ak); }
  // Returns copies in sending order: back() is the latest message of that kind, and the result
  // stays valid after sent.clear().
  std::vector<xsMsg> of(xsKind k) const {
    std::vector<xsMsg> r;
    for (auto& m : sent)
      if (m.t == k) r.push_back(m);
    return r;
  }
  // Finds a row by its cell's title and its own label. A row that isn't there is recorded as a
  // failure and gives null, which text() turns into an empty string. The pointer leads into the
  // layer's own cells, so a click or a set through it acts on the device.
  devices::shRow* row(const std::string& cell, const std::string& label) {
    for (auto& c : d->shl->cells)
      if (c.title == cell)
        for (auto& r : c.rows)
          if (r.label == label) return &r;
    ADD_FAILURE() << cell << " / " << label;
    return nullptr;
  }
  // The row's rectangle in the stage canvas's units, as the shift layer last drew it.
  ui::Rect rowRect(const devices::shRow* r) {
    for (auto& x : d->shl->hits)
      if (x.row == r) return x.r;
    ADD_FAILURE() << "row not drawn";
    return {};
  }
  // Turns the layer on and draws it. The draw matters: rowRect reads the hits that the layer left
  // when it was last drawn.
  void showShift() {
    d->shift = true;
    d->refreshBar();
    shot();
  }
  std::string text(const std::string& cell, const std::string& label) {
    auto* r = row(cell, label);
    return r && r->fmt ? r->fmt() : "";
  }
};

TEST_F(Panel, APadPlaysWhileHeldAndADragBendsAndSlides) {
  ui::El& pe = *d->padEls[2];
  // The pad's width in its own units, from which the drag table below works out how far a bend of
  // 1 reaches.
  double w = pe.R.W;
  at(pe, 20, 30);
  down();
  auto on = of(xsKind::on);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].pad, 2);
  EXPECT_DOUBLE_EQ(on[0].v, 0.9);
  EXPECT_EQ(d->sel, 2);
  EXPECT_EQ(d->flash[2], ui::now());
  // Drags from the press point: bend by pad widths, slide by 120 units per whole range.
  struct tc {
    // dx and dy are in the pad's own units, since at() multiplies by the element's scale; bend and
    // slide are the values the voice should receive.
    double dx, dy, bend, slide;
  };
  // A bend of 1 takes the pad's width plus 8, so half of that to the left gives -0.5. The slide
  // starts at 0.5 and adds a 120th for each unit upwards: 30 up gives 0.5 + 30/120 = 0.75, 60 up
  // reaches 1, and 200 up is held at 1.
  for (auto c : std::vector<tc>{{0, 0, 0, 0.5},
                                {0, -60, 0, 1},
                                {0, 60, 0, 0},
                                {0, -200, 0, 1},
                                {w + 8, 0, 1, 0.5},
                                {-(w + 8) / 2, -30, -0.5, 0.75}}) {
    // Emptied before each move, so the two messages found belong to this case. Offsets count from
    // the press and not from the case before, which lets the rows stand in any order.
    sent.clear();
    at(pe, 20 + c.dx, 30 + c.dy);
    auto ex = of(xsKind::expr);
    // A move sends bend and slide together, even in the first case, where neither differs from its
    // resting value.
    ASSERT_EQ(ex.size(), 2u) << c.dx << " " << c.dy;
    // The expression messages, and later the release, carry the id of the press's own note, which
    // ties them to that voice.
    EXPECT_EQ(ex[0].id, on[0].id);
    EXPECT_EQ(ex[0].kind, 0);
    EXPECT_NEAR(ex[0].v, c.bend, 1e-12);
    EXPECT_EQ(ex[1].kind, 2);
    EXPECT_NEAR(ex[1].v, c.slide, 1e-12);
  }
  sent.clear();
  up();
  auto off = of(xsKind::off);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].id, on[0].id);
  // Released: a move sends nothing, and another button plays nothing.
  sent.clear();
  at(pe, 40, 10);
  down(1);
  at(pe, 50, 10);
  up(1);
  EXPECT_TRUE(sent.empty());
}

TEST_F(Panel, ADragScalesWithTheDevice) {
  scale = 2;
  ui::El& pe = *d->padEls[0];
  at(pe, 10, 10);
  down();
  sent.clear();
  // Given in window units. At a scale of 2 the pad's width counts double while the added 8 does
  // not, so a bend of 1 takes W * 2 + 8; the slide needs 120 window units for the half range that
  // takes 60 at a scale of 1.
  move(pe.ax + 10 * pe.ak + (pe.R.W * 2 + 8), pe.ay + 10 * pe.ak - 120);
  auto ex = of(xsKind::expr);
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_NEAR(ex[0].v, 1, 1e-12);
  EXPECT_NEAR(ex[1].v, 1, 1e-12);
  up();
}

TEST_F(Panel, PadsPaintFlashSelectionAndPlain) {
  // A pixel halfway across the pad and 20 below its top.
  auto centre = [](const ui::El& e) { return std::pair<int, int>(int(e.ax + e.R.W / 2), int(e.ay + 20)); };
  // Pad 5 sounds now: a pressed cap in the foreground colour, then it fades back after 150 ms.
  d->sel = 0;
  // flash holds the time of a pad's last hit, so writing the present time looks the same as a
  // press, without sending a note.
  d->flash[4] = ui::now();
  Pixels p = shot();
  const ui::El& e4 = *d->padEls[4];
  const ui::El& e7 = *d->padEls[7];
  // The pad's size in pixels. A pressed cap must fill over half of it with the foreground colour,
  // while a plain pad may have under a tenth in that colour.
  int area = int(e4.R.W * e4.R.H);
  EXPECT_GT(p.count(int(e4.ax), int(e4.ay), int(e4.ax + e4.R.W), int(e4.ay + e4.R.H), ui::pal[6]), area / 2);
  EXPECT_LT(p.count(int(e7.ax), int(e7.ay), int(e7.ax + e7.R.W), int(e7.ay + e7.R.H), ui::pal[6]), area / 10);
  // One millisecond past the 150 ms, so the same pad must now count as plain.
  ui::fixedNow += 151;
  p = shot();
  EXPECT_LT(p.count(int(e4.ax), int(e4.ay), int(e4.ax + e4.R.W), int(e4.ay + e4.R.H), ui::pal[6]), area / 10);
  auto [cx, cy] = centre(e4);
  EXPECT_FALSE(p.is(cx, cy, ui::pal[6]));
  // Labels: the number and the role word, or the number alone for a pad without a slice; a wider
  // label inks further right.
  d->pads[7].role = '-';
  d->pads[4].role = 's';
  p = shot();
  // Gives the rightmost column, from the pad's left edge, with label ink in the bottom 20 pixel
  // rows, or 0 if there is none. Pixels with no alpha are left out, since nothing was painted
  // there.
  auto ink = [&](const ui::El& e) {
    int right = 0;
    for (int x = int(e.ax); x < int(e.ax + e.R.W); x++)
      for (int y = int(e.ay + e.R.H - 20); y < int(e.ay + e.R.H); y++)
        if (p.at(x, y)[3] > 0 && p.is(x, y, ui::pal[9], 40)) right = std::max(right, x - int(e.ax));
    return right;
  };
  // Pad 5 carries its number and a word, so its ink passes 30 pixels; pad 8 has lost its slice and
  // its single digit must end before 20.
  EXPECT_GT(ink(e4), 30);
  EXPECT_LT(ink(e7), 20);
}

TEST_F(Panel, TheShiftLayerTakesTheStage) {
  EXPECT_FALSE(d->stage.hits.empty()) << "the stage's own buttons";
  showShift();
  EXPECT_TRUE(d->shiftB->On);
  // With the layer up the stage keeps no hit boxes of its own, so a press on a cell can't also
  // land on a pattern button underneath.
  EXPECT_TRUE(d->stage.hits.empty());
  ASSERT_EQ(d->shl->cells.size(), 12u);
  std::vector<std::string> titles;
  for (auto& c : d->shl->cells) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"pad", "envelope", "pitch", "filter", "loop", "mix", "velocity", "play",
                                              "slice", "warp", "groove", "always recording"}));
  EXPECT_EQ(d->shl->cells[2].color, ui::pal[0]);
  EXPECT_EQ(d->shl->cells[11].color, ui::pal[3]);
  // Four columns, three rows of cells.
  std::set<double> xs, ys;
  // Rows in one column share their left edge, so twelve cells in four columns leave four distinct
  // X values however many rows they hold.
  for (auto& hit : d->shl->hits) xs.insert(hit.r.X), ys.insert(hit.r.Y);
  EXPECT_EQ(xs.size(), 4u);
  ui::El& cv = *d->stageCv;
  // A click on a choice row acts on the selected pad and commits once.
  d->sel = 3;
  // The click is checked against the earlier value, so the test holds whichever mode a pad starts
  // with.
  bool was = d->pads[3].oneshot;
  ui::Rect r = rowRect(row("pad", "mode"));
  sent.clear();
  edits = 0;
  // A few units inside the row's top left corner. The value drag further down starts from the same
  // offset, so its length is simply 44 - 4 = 40.
  at(cv, r.X + 4, r.Y + 8);
  down();
  up();
  EXPECT_EQ(d->pads[3].oneshot, !was);
  EXPECT_EQ(edits, 1);
  // A pads message carries the whole set, so the last one sent has to show the change on pad 3.
  ASSERT_FALSE(of(xsKind::pads).empty());
  EXPECT_EQ(of(xsKind::pads).back().pads[3].oneshot, !was);
  EXPECT_TRUE(of(xsKind::on).empty()) << "no audition from the layer";
  // A value row drags (200 units for the range), a double click resets it, the wheel steps it.
  r = rowRect(row("envelope", "release"));
  d->pads[3].R = 0.08;
  at(cv, r.X + 4, r.Y + 8);
  down();
  at(cv, r.X + 44, r.Y + 8);
  up();
  // Release runs on a logarithmic scale from 0.003 to 2 s. The drag of 40 out of 200 units adds
  // 0.2 to the position, which multiplies the time by (2 / 0.003) to the power 0.2, about 3.67:
  // 0.08 s becomes about 0.294 s.
  EXPECT_NEAR(d->pads[3].R, 0.003 * std::pow(2 / 0.003, std::log(0.08 / 0.003) / std::log(2 / 0.003) + 0.2), 1e-9);
  // The same value is also shown in the bar, and its text has to follow a drag made in the layer.
  EXPECT_EQ(d->relT->S, xsRelText(d->pads[3]));
  // Built by hand with its own window coordinates, because the device finds the row from the
  // event's position. It goes to the stage box and not to the canvas.
  ui::Ev dbl = ui::ui.ev("dblclick");
  dbl.X = cv.ax + (r.X + 4) * cv.ak, dbl.Y = cv.ay + (r.Y + 8) * cv.ak;
  ui::ui.dispatch(dbl, d->stageBox, true);
  EXPECT_NEAR(d->pads[3].R, 0.08, 1e-12);
  shot();
  r = rowRect(row("mix", "pan"));
  at(cv, r.X + 4, r.Y + 8);
  // Hovering alone picks the row: the cursor changes with no button down, and the wheel below acts
  // on the row under the pointer.
  EXPECT_EQ(d->stageBox->Cursor, "ew-resize");
  double pan = d->pads[3].pan;
  wheel(0, 100);
  EXPECT_NE(d->pads[3].pan, pan);
  // Off again: the stage paints its own view and takes presses itself.
  d->shift = false;
  shot();
  EXPECT_FALSE(d->stage.hits.empty());
}

TEST_F(Panel, CellTexts) {
  // set changes one thing on a default pad; cell and label then name the row whose text must equal
  // want.
  struct tc {
    std::function<void(xsPad&)> set;
    std::string cell, label, want;
  };
  // The rows lean on edges. A crush of 0.02 still reads as off, a gain of 0 shows a floor of -80
  // dB where the logarithm has no value, 0.8 is 20 * log10(0.8) = -1.94 dB, a pan of -0.01 counts
  // as the middle, and -12.5 cents rounds away from zero to -13.
  for (auto& c : std::vector<tc>{
           {[](xsPad& p) { p.crush = 0.02; }, "mix", "crush", "off"},
           {[](xsPad& p) { p.crush = 1; }, "mix", "crush", "3 bit"},
           {[](xsPad& p) { p.crush = 0.5; }, "mix", "crush", "10 bit"},
           {[](xsPad& p) { p.gain = 0; }, "mix", "gain", "-80.0 db"},
           {[](xsPad& p) { p.gain = 0.8; }, "mix", "gain", "-1.9 db"},
           {[](xsPad& p) { p.pan = -0.01; }, "mix", "pan", "mid"},
           {[](xsPad& p) { p.pan = -0.5; }, "mix", "pan", "l 50%"},
           {[](xsPad& p) { p.pan = 0.25; }, "mix", "pan", "r 25%"},
           {[](xsPad& p) { p.oneshot = false; }, "pad", "mode", "gate"},
           {[](xsPad& p) { p.overlap = true; }, "pad", "again", "overlap"},
           {[](xsPad& p) { p.choke = 3; }, "pad", "choke", "group 3"},
           {[](xsPad& p) { p.semi = -3; }, "pitch", "semitones", "-3 st"},
           {[](xsPad& p) { p.cents = -12.5; }, "pitch", "cents", "-13 ct"},
           {[](xsPad& p) { p.stretch = true; }, "pitch", "how", "stretch"},
           {[](xsPad& p) { p.tuned = false; }, "pitch", "timbre", "as recorded"},
           {[](xsPad& p) { p.ftype = 1; }, "filter", "type", "band pass"},
           {[](xsPad& p) { p.fAmt = 0.5; }, "filter", "env", "+2.5 oct"},
           {[](xsPad& p) { p.res = 0.1; }, "filter", "res", "10%"},
           {[](xsPad& p) { p.fDec = 0.15; }, "filter", "env decay", "150 ms"},
           {[](xsPad& p) { p.loop = 2; }, "loop", "kind", "ping-pong"},
           {[](xsPad& p) { p.play = 4; }, "play", "direction", "tape stop"},
           {[](xsPad& p) { p.ratchet = 5; }, "play", "ratchets", "5"},
           {[](xsPad& p) { p.vCut = 0.3; }, "velocity", "to filter", "30%"},
       }) {
    // A fresh pad for each row keeps one case's setting out of the next.
    d->pads[0] = xsPad{};
    d->sel = 0;
    c.set(d->pads[0]);
    EXPECT_EQ(text(c.cell, c.label), c.want) << c.cell << " / " << c.label;
  }
  // No redraw follows: the row's text is worked out when asked for, from the host's current
  // tuning.
  edo = 19;
  d->pads[0].tuned = true;
  EXPECT_EQ(text("pitch", "timbre"), "tuned to 19 edo");
  // The whole sampler's cells.
  d->grabSrc = 0;
  EXPECT_EQ(text("always recording", "source"), "this sampler");
  // Source 1 is a channel, but none is linked here, so the row shows a prompt in place of a name.
  d->grabSrc = 1;
  EXPECT_EQ(text("always recording", "source"), "pick a channel");
  d->grabSrc = 2;
  EXPECT_EQ(text("always recording", "source"), "mic");
  d->grabSrc = 0;
  EXPECT_EQ(text("warp", "warp"), "off");
  EXPECT_EQ(text("groove", "groove pool"), "add");
  EXPECT_EQ(text("always recording", "grab now"), "grab");
  EXPECT_EQ(row("always recording", "grab now")->color, ui::pal[3]);
}

TEST_F(Panel, CellCyclesAndResets) {
  // Clicks a row n times and returns its text after each click. With n equal to the number of
  // choices, the last text must be the starting one again, which shows that the cycle closes.
  auto clicks = [&](const std::string& cell, const std::string& label, int n) {
    std::vector<std::string> seen;
    auto* r = row(cell, label);
    for (int i = 0; i < n; i++) {
      r->click();
      seen.push_back(r->fmt());
    }
    return seen;
  };
  d->sel = 0;
  d->pads[0].choke = 0;
  EXPECT_EQ(clicks("pad", "choke", 5), (std::vector<std::string>{"group 1", "group 2", "group 3", "group 4", "none"}));
  // Starts in the middle of the list, so the step from 8 back to 1 is crossed as well.
  d->grabBars = 2;
  EXPECT_EQ(clicks("always recording", "bars", 4), (std::vector<std::string>{"4", "8", "1", "2"}));
  // -1 means the key is kept. Twelve clicks walk through the keys from c to b and the thirteenth
  // returns to keep.
  d->warpKey = -1;
  // The row takes major or minor from the analysis, so the same first step reads "cm" here and "c"
  // once minor is false.
  d->an.minor = true;
  auto keys = clicks("warp", "to key", 13);
  EXPECT_EQ(keys[0], "cm");
  EXPECT_EQ(keys[11], "bm");
  EXPECT_EQ(keys[12], "keep");
  d->an.minor = false;
  EXPECT_EQ(clicks("warp", "to key", 1)[0], "c");
  d->pads[0].ftype = 0;
  EXPECT_EQ(clicks("filter", "type", 3), (std::vector<std::string>{"band pass", "high pass", "low pass"}));
  d->pads[0].play = 0;
  EXPECT_EQ(clicks("play", "direction", 5),
            (std::vector<std::string>{"reverse", "ping-pong", "ratchet", "tape stop", "forward"}));
  // Ratchets dragged to the top give 8, a reset 2; every value row resets to the default pad.
  auto* rat = row("play", "ratchets");
  // Rows take a position from 0 to 1 and not the value itself; def is a position too, which is why
  // a reset is just set(def).
  rat->set(1);
  EXPECT_EQ(d->pads[0].ratchet, 8);
  rat->set(rat->def);
  EXPECT_EQ(d->pads[0].ratchet, 2);
  const xsPad def;
  for (auto& c : d->shl->cells) {
    // These four cells act on the whole sampler or its slicing and not on one pad's values, so
    // comparing with a default pad says nothing about them.
    if (c.title == "slice" || c.title == "warp" || c.title == "groove" || c.title == "always recording") continue;
    for (auto& r : c.rows) {
      // Choice rows have no get and only cycle on a click.
      if (!r.get) continue;
      // Moved away from the default first, so the reset that follows has something to undo.
      r.set(0.93);
      r.set(r.def);
    }
  }
  const xsPad& p = d->pads[0];
  // A small tolerance, because a reset goes through the row's 0 to 1 position and back, which may
  // cost the last digits.
  EXPECT_NEAR(p.A, def.A, 1e-12);
  EXPECT_NEAR(p.H, def.H, 1e-12);
  EXPECT_NEAR(p.R, def.R, 1e-12);
  EXPECT_NEAR(p.semi, def.semi, 1e-12);
  EXPECT_NEAR(p.fDec, def.fDec, 1e-12);
  EXPECT_NEAR(p.gain, def.gain, 1e-12);
  EXPECT_NEAR(p.xfade, def.xfade, 1e-12);
  EXPECT_NEAR(p.vLvl, def.vLvl, 1e-12);
  EXPECT_NEAR(p.pan, def.pan, 1e-12);
  // Semitones land on the song's grid: at 19 edo, multiples of 12/19.
  edo = 19;
  auto* semi = row("pitch", "semitones");
  // Both ends of the range and points between grid steps. The ends fit the grid: 24 semitones are
  // 24 * 19 / 12 = 38 whole steps, so snapping need not pass the limit.
  for (double v : {0.0, 0.13, 0.5, 0.61, 0.99, 1.0}) {
    semi->set(v);
    double k = p.semi * 19 / 12;
    EXPECT_NEAR(k, std::round(k), 1e-9) << v;
    EXPECT_LE(std::fabs(p.semi), 24);
  }
  // Slicing from the layer: each mode's status, the pad counts covering every sliced pad.
  struct cut {
    std::string label, said;
  };
  for (auto& c : std::vector<cut>{{"by transient", "sliced at the hits"},
                                  {"by beat grid", "sliced on the beat grid"},
                                  {"by role", "sliced and sorted by role"}}) {
    row("slice", c.label)->click();
    EXPECT_EQ(d->status, c.said);
    int roles = 0, sliced = 0;
    // Counts the pads with one of the four known roles and the pads with a slice at all. The two
    // agree only if no sliced pad is left with another role.
    for (auto& q : d->pads) roles += q.role == 'k' || q.role == 's' || q.role == 'h' || q.role == 't', sliced += q.role != '-';
    EXPECT_EQ(roles, sliced);
  }
}

TEST_F(Panel, TheSourceRowStartsAndStopsTheMic) {
  auto* src = row("always recording", "source");
  int stops = 0;
  d->grabSrc = 2;
  d->micStop = [&stops] {
    stops++;
    return audio::recTake{};
  };
  src->click();
  EXPECT_EQ(d->grabSrc, 0);
  EXPECT_EQ(stops, 1);
  // The stop function is dropped once it has run, so a recording can't be ended twice.
  EXPECT_FALSE(d->micStop);
  EXPECT_EQ(src->fmt(), "this sampler");
  // A channel with nothing picked: "pick a channel", and the grab stays on this sampler.
  src->click();
  EXPECT_EQ(d->grabSrc, 1);
  EXPECT_EQ(src->fmt(), "pick a channel");
  sent.clear();
  // onChange sends the pads message, and src in it is what the processor is told to record:
  // without a link it stays 0 although the row already shows source 1.
  d->shl->onChange();
  ASSERT_FALSE(of(xsKind::pads).empty());
  EXPECT_EQ(of(xsKind::pads).back().src, 0);
}

TEST_F(Panel, TheSourceRowPicksAChannelToGrabFrom) {
  auto* src = row("always recording", "source");
  // Nothing chosen: kind 1 without a link.
  d->grabSrc = 0;
  // menuPick is still -1, so the picker opens and gets no answer; the source moves to 1 all the
  // same.
  src->click();
  // The device puts "none" ahead of the host's list, so index 1 is the first channel.
  EXPECT_EQ(offered, (std::vector<std::string>{"none", "keys"}));
  EXPECT_EQ(d->grabSrc, 1);
  EXPECT_EQ(src->fmt(), "pick a channel");
  // The same with "keys" chosen: linked, named, and the processor told to record its input.
  d->grabSrc = 0;
  menuPick = 1;
  sent.clear();
  src->click();
  // The link is held through a reference that has to be locked, so the device itself doesn't keep
  // the channel alive.
  ASSERT_TRUE(d->sc->ref.lock());
  EXPECT_EQ(d->sc->ref.lock(), keys);
  EXPECT_EQ(src->fmt(), "keys");
  d->shl->onChange();
  ASSERT_FALSE(of(xsKind::pads).empty());
  EXPECT_EQ(of(xsKind::pads).back().src, 1);
  // The stage paints with the linked source; back to this sampler, the processor records itself.
  d->shift = false;
  shot();
  // Only the source changes and the link is left alone, so src must depend on the chosen source
  // and not merely on a link being there.
  d->grabSrc = 0;
  sent.clear();
  d->shl->onChange();
  EXPECT_EQ(of(xsKind::pads).back().src, 0) << "this sampler again";
}

TEST_F(Panel, PicturesOfThePitchAndFilterCells) {
  struct tc {
    double semi, cents;
    bool stretch, warp;
    double share;
  };
  // The share is 2 to the power -semitones / 12, cents included: 12 up halves the length, 24 up
  // quarters it, and 11 semitones with 100 cents equal 12. An octave down would double it, but it
  // is held at 1.6. Stretching or warping keeps the length at 1.
  for (auto c : std::vector<tc>{{0, 0, false, false, 1},
                                {12, 0, false, false, 0.5},
                                {12, 0, true, false, 1},
                                {12, 0, false, true, 1},
                                {-12, 0, false, false, 1.6},
                                {24, 0, false, false, 0.25},
                                {11, 100, false, false, 0.5},
                                {-24, 0, false, false, 1.6}}) {
    xsPad p;
    p.semi = c.semi, p.cents = c.cents, p.stretch = c.stretch;
    EXPECT_NEAR(xsLengthShare(p, c.warp), c.share, 1e-12) << c.semi;
  }
  xsPad p;
  // Four octaves up would leave 1/16 = 0.0625 of the length, so this reaches the lower limit of
  // 0.1.
  p.semi = 48;
  EXPECT_NEAR(xsLengthShare(p, false), 0.1, 1e-12);
  // The response: a low pass passes the bottom at 0 dB (level 30/42), a high pass there is far
  // down, and a band pass peaks near its cutoff.
  p = xsPad{};
  p.cut = 0.5;
  EXPECT_NEAR(xsFiltLevel(p, 0), 30.0 / 42, 1e-3);
  EXPECT_LT(xsFiltLevel(p, 60), 0.05);
  p.ftype = 2;
  EXPECT_LT(xsFiltLevel(p, 0), 0.05);
  EXPECT_NEAR(xsFiltLevel(p, 60), 30.0 / 42, 1e-3);
  p.ftype = 1;
  // Finds the curve's peak among its 61 points; on a tie the lowest point wins.
  int best = 0;
  for (int i = 0; i <= 60; i++)
    if (xsFiltLevel(p, i) > xsFiltLevel(p, best)) best = i;
  // The points run from 30 Hz over a factor of 600, about 0.154 octaves apart, and a cutoff of 0.5
  // is 30 * 2^4.75, about 807 Hz. The tolerance of 0.2 octaves is a little over one point.
  double fc = 30 * std::pow(2.0, 9.5 * 0.5), fi = 30 * std::pow(600.0, best / 60.0);
  EXPECT_LT(std::fabs(std::log2(fi / fc)), 0.2);
  // Full resonance on the band pass gives the highest peak, and the level still has to stay
  // between 0 and 1 to fit in its cell.
  p.res = 1;
  for (int i = 0; i <= 60; i++) {
    double l = xsFiltLevel(p, i);
    EXPECT_TRUE(l >= 0 && l <= 1) << i;
  }
  // Every cell draws on the stage without a fault on an empty sound, at a tempo of 0.
  d->an.bpm = 0;
  // Fills each groove step, so the drawing has steps to show and not just an empty grid.
  for (auto& g : d->groove) g = {0.01, 0.5, true};
  showShift();
}

TEST_F(Panel, RandomizeAndEvolveKeepTheirRanges) {
  // A fixed seed gives the same run each time, so the check below that each choice turned up can't
  // fail by chance on one run only.
  base::rndSeed(11);
  EXPECT_EQ(d->frame->rnd, d->rndB);
  EXPECT_TRUE(d->rndB->Hidden);
  ASSERT_TRUE(d->frame->evolve);
  edo = 19;
  // Randomize must leave cuts, roles and levels alone, so each round is compared with this first
  // copy; a slow drift over many rounds would show too.
  const xsPads before = d->pads;
  std::set<int> plays, types;
  bool someStretch = false, someZero = false;
  for (int i = 0; i < 1000; i++) {
    edits = 0;
    // The button in the bar is hidden and can't be reached with the pointer, so the click is
    // dispatched to it directly.
    ui::Ev ce = ui::ui.ev("click");
    ui::ui.dispatch(ce, d->rndB, true);
    ASSERT_EQ(edits, 1);
    for (size_t k = 0; k < 12; k++) {
      const xsPad &a = before[k], &b = d->pads[k];
      ASSERT_EQ(std::make_tuple(a.start, a.end, a.role, a.oneshot, a.A, a.gain, a.loop, a.crush, a.choke),
                std::make_tuple(b.start, b.end, b.role, b.oneshot, b.A, b.gain, b.loop, b.crush, b.choke));
      double st = b.semi * 19 / 12;
      ASSERT_NEAR(st, std::round(st), 1e-9);
      // An octave plus one step of 19 edo, which leaves room for a draw near the edge to be
      // rounded to the next step.
      ASSERT_LE(std::fabs(b.semi), 12 + 12.0 / 19);
      ASSERT_TRUE(b.ftype >= 0 && b.ftype <= 2);
      ASSERT_TRUE(b.cut >= 0.5 && b.cut < 1) << b.cut;
      ASSERT_TRUE(b.res >= 0 && b.res < 0.6);
      ASSERT_TRUE(b.fAmt >= 0 && b.fAmt < 0.5);
      ASSERT_TRUE(b.R >= 0.01 && b.R < 0.4);
      ASSERT_TRUE(b.play >= 0 && b.play <= 4);
      ASSERT_TRUE(b.ratchet >= 2 && b.ratchet <= 4);
      ASSERT_TRUE(b.pan >= -0.5 && b.pan < 0.5);
      plays.insert(b.play), types.insert(b.ftype);
      someStretch = someStretch || b.stretch;
      someZero = someZero || b.semi == 0;
    }
  }
  // Twelve thousand draws have to show all five directions and all three filter types, so a range
  // cut one short would be caught.
  EXPECT_EQ(plays.size(), 5u);
  EXPECT_EQ(types.size(), 3u);
  EXPECT_TRUE(someStretch && someZero);
  // Evolve: small steps that never leave the ranges or move a start past its end's margin.
  for (auto& p : d->pads) p.start = 0.001, p.end = std::max(p.end, 0.003), p.pan = 0.99, p.cut = 0.01;
  // The starting values sit next to their limits (start 0.001, pan 0.99, cutoff 0.01), so even
  // small steps run into them. The end is at least 0.003, which leaves the margin of 0.002 intact
  // from the first round.
  for (int i = 0; i < 1000; i++) {
    // Taken anew each round, because the bounds below are on a single step and not on the whole
    // walk.
    xsPads prev = d->pads;
    edits = 0;
    d->frame->evolve();
    ASSERT_EQ(edits, 1);
    for (size_t k = 0; k < 12; k++) {
      const xsPad &a = prev[k], &b = d->pads[k];
      ASSERT_TRUE(b.cut >= 0 && b.cut <= 1);
      ASSERT_TRUE(b.res >= 0 && b.res <= 1);
      ASSERT_TRUE(b.pan >= -1 && b.pan <= 1);
      ASSERT_GE(b.start, 0);
      // The 1e-15 covers the rounding of the subtraction; the margin itself is 0.002, the same as
      // in an edge drag.
      ASSERT_LE(b.start, b.end - 0.002 + 1e-15);
      ASSERT_LE(std::fabs(b.cut - a.cut), 0.06 + 1e-12);
      ASSERT_LE(std::fabs(b.pan - a.pan), 0.1 + 1e-12);
      // Evolve moves neither the end of a slice nor its pitch.
      ASSERT_EQ(a.end, b.end);
      ASSERT_EQ(a.semi, b.semi);
    }
  }
}

TEST_F(Panel, TheMultiOutButton) {
  // In the bar between the load button and "shift".
  auto& it = d->frame->items;
  // The widget's index in the bar. A widget that isn't there would give the list's size.
  auto pos = [&](const ui::WdP& w) { return std::find(it.begin(), it.end(), w) - it.begin(); };
  EXPECT_EQ(pos(d->multiB) + 1, pos(d->shiftB));
  EXPECT_EQ(d->multiB->text(), "multi out");
  EXPECT_NE(d->multiB->Title.find("multi out: every voice gets its own channel"), std::string::npos);
  shot();
  EXPECT_FALSE(d->multiB->On);
  // Clicks go to the button's middle in window units, half its size times its scale.
  const ui::El& b = *d->multiB;
  click(b.ax + b.R.W / 2 * b.ak, b.ay + b.R.H / 2 * b.ak);
  EXPECT_EQ(multiSets, std::vector<bool>{true});
  // The button's lit state is refreshed by a draw from the host's multiOn, so the test draws after
  // each click before looking at it.
  shot();
  EXPECT_TRUE(d->multiB->On);
  click(b.ax + b.R.W / 2 * b.ak, b.ay + b.R.H / 2 * b.ak);
  EXPECT_EQ(multiSets, (std::vector<bool>{true, false}));
  shot();
  EXPECT_FALSE(d->multiB->On);
}

TEST_F(Panel, ADoubleClickOnABarValueResetsItAndCommits) {
  d->sel = 4;
  xsPad& p = d->pads[4];
  // label is the bar text that takes the double click; want is the value after the reset, which is
  // the default and not the value before the change.
  struct tc {
    ui::TxtP label;
    std::function<void()> set;
    std::function<double()> get;
    double want;
  };
  // p refers to the selected pad in the device, so the lambdas write and read the live value.
  for (auto& c : std::vector<tc>{{d->pitchT, [&] { p.semi = 7; }, [&] { return p.semi; }, 0},
                                 {d->filtT, [&] { p.cut = 0.2; }, [&] { return p.cut; }, 1},
                                 {d->relT, [&] { p.R = 1.5; }, [&] { return p.R; }, 0.08},
                                 {d->gainT, [&] { p.gain = 0.1; }, [&] { return p.gain; }, 0.8}}) {
    c.set();
    edits = 0;
    sent.clear();
    ui::Ev dbl = ui::ui.ev("dblclick");
    ui::ui.dispatch(dbl, c.label, true);
    EXPECT_NEAR(c.get(), c.want, 1e-4) << c.label->Title;
    EXPECT_EQ(edits, 1) << c.label->Title;
    EXPECT_FALSE(of(xsKind::pads).empty());
  }
  EXPECT_EQ(d->pitchT->S, "pitch +0 st");
  // The bar rounds to whole decibels: a gain of 0.8 is -1.94 dB and shows as -2.
  EXPECT_EQ(d->gainT->S, "gain -2db");
}

TEST_F(Panel, TheStageHeaderAndLayout) {
  const xsStage& g = d->stage;
  // The canvas: the stage box less its border, the box the body less the bar and the strip.
  EXPECT_EQ(g.W, 864);
  // 2 less than the box, whose own height is the body less 112.
  EXPECT_EQ(g.H, d->frame->body->R.H - 114);
  EXPECT_EQ(d->stageBox->R.H, d->frame->body->R.H - 112);
  EXPECT_EQ(d->padsEl->R.Y, d->frame->body->R.H - 80);
  // Of the bands checked below, two grow with the height and two are fixed at 28 and 40 units. The
  // last one ends 30 above the bottom, so the pattern grid takes up what remains.
  const double H = g.H;
  EXPECT_NEAR(g.y1, 48 + 0.17 * H, 1e-9);
  EXPECT_NEAR(g.y2, g.y1 + 28, 1e-9);
  EXPECT_NEAR(g.y3, g.y2 + 0.25 * H, 1e-9);
  EXPECT_NEAR(g.y4, g.y3 + 40, 1e-9);
  EXPECT_NEAR(g.y5, H - 30, 1e-9);
  struct tc {
    int key;
    bool minor, warp;
    int warpKey;
    std::string tail;
  };
  // Keys count semitones from c. The relative of a minor key lies 3 above it, so 9 gives (9 + 3) %
  // 12 = 0, c major. Warping key 0 to key 10 takes the short way, -2 and not +10, and a target
  // equal to the key, or -1, adds no shift to the text.
  for (auto& c : std::vector<tc>{{9, true, false, -1, "a minor or c major"},
                                 {0, false, false, -1, "c major or a minor"},
                                 {0, false, true, 10, "c major or a minor   warped to 120 bpm -2 st"},
                                 {0, false, true, -1, "c major or a minor   warped to 120 bpm"},
                                 {4, true, true, 4, "e minor or g major   warped to 120 bpm"}}) {
    d->an.key = c.key, d->an.minor = c.minor, d->warpOn = c.warp, d->warpKey = c.warpKey;
    // Only the start and the end are compared, so what stands between them may vary.
    std::string h = d->headText();
    EXPECT_EQ(h.substr(0, 14), "built in break") << h;
    ASSERT_GE(h.size(), c.tail.size());
    EXPECT_EQ(h.substr(h.size() - c.tail.size()), c.tail) << h;
  }
}

TEST_F(Panel, ThePatternButtonsSitByTheirTextWidths) {
  const xsStage& g = d->stage;
  // The boxes are stored from right to left, and the indices used in press below follow that
  // order: 0 is "to a clip" and 4 is "play".
  ASSERT_EQ(g.hits.size(), 5u);
  ui::Font f{false, ui::uiKit.fontSize, 0, false};
  // Walks left from 16 inside the right edge. Each button takes its text's width, then a gap of
  // 16, so a changed text moves the buttons to its left.
  double x = g.W - 16;
  size_t i = 0;
  for (const char* t : {"to a clip", "groove off", "kit link", "clip", "play"}) {
    double w = ui::textW(t, f);
    const ui::Rect& r = g.hits[i++].r;
    EXPECT_NEAR(r.X, x - w, 1e-9) << t;
    EXPECT_NEAR(r.W, w, 1e-9) << t;
    EXPECT_NEAR(r.Y, g.y4 - 20, 1e-9);
    EXPECT_EQ(r.H, 16);
    x -= w + 16;
  }
  // Each acts through a press on the stage.
  ui::El& cv = *d->stageCv;
  auto press = [&](size_t k) {
    // A copy and not a reference, because the draw at the end of press may fill the list again.
    // That draw also gives the next press boxes that fit the new state.
    const ui::Rect r = d->stage.hits[k].r;
    at(cv, r.X + r.W / 2, r.Y + r.H / 2);
    down();
    up();
    shot();
  };
  press(2);
  EXPECT_EQ(d->patSrc, 1);
  press(3);
  EXPECT_EQ(d->patSrc, 0);
  press(1);
  EXPECT_TRUE(d->grooveOn);
  press(4);
  EXPECT_TRUE(d->playing);
  press(4);
  EXPECT_FALSE(d->playing);
}

TEST_F(Panel, EdgeDragsAndPatternNotes) {
  const xsStage& g = d->stage;
  ui::El& cv = *d->stageCv;
  // Turns a position from 0 to 1 in the sound into an X on the canvas, which leaves a margin of 16
  // on both sides.
  auto X = [&](double p) { return 16 + (g.W - 32) * p; };
  d->sel = 1;
  shot();
  xsPad& p = d->pads[1];
  // The cuts before any drag, used to put an edge back and to work out where the other one must
  // stop.
  double end = p.end, start = p.start;
  // The start dragged past the end stops 0.002 before it; the end below the start 0.002 after.
  at(cv, g.sx0, (g.y0 + g.y1) / 2);
  down();
  at(cv, X(std::min(1.0, end + 0.3)), (g.y0 + g.y1) / 2);
  up();
  EXPECT_NEAR(p.start, end - 0.002, 1e-12);
  shot();
  at(cv, g.sx0, (g.y0 + g.y1) / 2);
  down();
  // Left of the 16 unit margin, so the position comes out below 0 and has to be held at exactly 0.
  at(cv, 2, (g.y0 + g.y1) / 2);
  up();
  EXPECT_EQ(p.start, 0);
  p.start = start;
  shot();
  at(cv, g.sx1, (g.y0 + g.y1) / 2);
  down();
  at(cv, X(std::max(0.0, start - 0.3)), (g.y0 + g.y1) / 2);
  up();
  EXPECT_NEAR(p.end, start + 0.002, 1e-12);
  p.end = end;  // edges 0.002 apart: a press there takes the start first
  shot();
  at(cv, g.sx1, (g.y0 + g.y1) / 2);
  down();
  // The same on the right: past the margin the position exceeds 1 and is held there.
  at(cv, g.W - 2, (g.y0 + g.y1) / 2);
  up();
  EXPECT_EQ(p.end, 1);
  // Notes: a click in an empty cell adds one, a drag moves it, a double click deletes what covers
  // the cell (both of two overlapping notes); with the kit link nothing is added or deleted.
  d->pat.notes.clear();
  d->pat.steps = 16;
  shot();
  // A step's width and a row's height. The grid starts at X 40 and its 12 rows, one for each pad,
  // share the space between y4 and y5.
  double cw = g.cw(16), rh = (g.y5 - g.y4) / 12;
  auto cell = [&](int step, int row) { at(cv, 40 + cw * (step + 0.5), g.y4 + rh * (row + 0.5)); };
  cell(3, 5);
  down();
  up();
  ASSERT_EQ(d->pat.notes.size(), 1u);
  EXPECT_EQ(std::make_tuple(d->pat.notes[0].s, d->pat.notes[0].pad, d->pat.notes[0].ln), std::make_tuple(3, 5, 1));
  EXPECT_DOUBLE_EQ(d->pat.notes[0].vel, 0.9);
  // The cell now holds the note just added, so this press takes hold of it and doesn't add a
  // second.
  cell(3, 5);
  down();
  cell(7, 2);
  // Far outside the 16 by 12 grid, so the note stops in the last cell, step 15 and pad 11.
  cell(40, 30);
  up();
  ASSERT_EQ(d->pat.notes.size(), 1u);
  EXPECT_EQ(std::make_tuple(d->pat.notes[0].s, d->pat.notes[0].pad), std::make_tuple(15, 11));
  // Step, pad, length and velocity. The first note covers steps 4 to 7 and the second 5 to 6 on
  // pad 6, so both lie under step 5; the third is on the row of pad 7 and must survive.
  d->pat.notes = {{4, 6, 4, 0.5}, {5, 6, 2, 0.7}, {5, 7, 1, 0.7}};
  cell(5, 6);
  ui::Ev dbl = ui::ui.ev("dblclick");
  // cell() has already moved the pointer, so its window position is reused for the event.
  dbl.X = ui::ui.px, dbl.Y = ui::ui.py;
  ui::ui.dispatch(dbl, d->stageBox, true);
  ASSERT_EQ(d->pat.notes.size(), 1u);
  EXPECT_EQ(d->pat.notes[0].pad, 7);
  d->patSrc = 1;
  cell(9, 9);
  down();
  up();
  ui::ui.dispatch(dbl, d->stageBox, true);
  EXPECT_EQ(d->pat.notes.size(), 1u);
}

TEST_F(Panel, TheStatusLineShowsFor2400ms) {
  const xsStage& g = d->stage;
  const ui::El& cv = *d->stageCv;
  // Counts pixels close to the text colour in a box 120 wide and 16 high, centred a little below
  // y3.
  auto inked = [&](const Pixels& px) {
    int n = 0;
    for (int y = int(cv.ay + g.y3 + 8); y < int(cv.ay + g.y3 + 24); y++)
      for (int x = int(cv.ax + g.W / 2 - 60); x < int(cv.ax + g.W / 2 + 60); x++) n += px.is(x, y, ui::pal[6], 40);
    return n;
  };
  // The box may hold some of that colour already, so the counts are compared with this one and not
  // with 0.
  int before = inked(shot());
  d->say("sliced at the hits");
  EXPECT_GT(inked(shot()), before + 40);
  // The two steps land at 2399 and 2401 ms, one on each side of the limit.
  ui::fixedNow += 2399;
  EXPECT_GT(inked(shot()), before + 40);
  ui::fixedNow += 2;
  EXPECT_EQ(inked(shot()), before);
}

}  // namespace
