// The widget kit: natural sizes, row layout, groups, device frames, button and label painting,
// clicks, and the small helpers.
#include <cmath>

#include "paint.h"
#include "ui/widgets.h"

using ui::Font;

namespace {
// Its size, 11, feeds the expected heights below: a label in this font is 11 * 1.4 = 15.4 high.
const Font regular{false, 11, 0, false};

// A fixed-size widget: a button of that width and height.
ui::WdP fixed(double w, double h = 24) {
  // With W and H set, the row tests can work with round numbers and never depend on measured text,
  // so the label can stay empty.
  auto b = ui::tb(nullptr, "", regular);
  b->W = w;
  b->H = h;
  return b;
}
// A spacer for the rows. It has no width of its own to keep and takes a share of what the other
// widgets leave over.
ui::WdP grow() { return std::make_shared<ui::Sp>(); }
}  // namespace

using Widgets = PaintFixture;

// Works on one label and then one button, adding a setting at a time, so each later expectation
// also shows which setting wins over those still in force.
TEST_F(Widgets, NaturalSizes) {
  auto t = ui::span(nullptr, "mix", regular);
  EXPECT_DOUBLE_EQ(t->nat().h, 11 * 1.4);
  t->PadX = 5;
  // PadX counts on both sides, 2 * 5 = 10.
  EXPECT_DOUBLE_EQ(t->nat().w, ui::textW("mix", regular) + 10);
  // The text function replaces the fixed text "mix", and nat() measures whatever it returns at the
  // time of the call.
  t->Fn = [] { return std::string("longer text"); };
  EXPECT_DOUBLE_EQ(t->nat().w, ui::textW("longer text", regular) + 10);
  t->W = 33;
  t->H = -2;
  EXPECT_EQ(t->nat().w, 33);
  EXPECT_EQ(t->nat().h, -2);  // any height but 0 is fixed

  auto b = ui::tb(nullptr, "go", regular);
  EXPECT_EQ(b->nat().h, 24);
  // The text, a PadX of 8 on each side and one pixel of outline on each side.
  EXPECT_DOUBLE_EQ(b->nat().w, ui::textW("go", regular) + 2 * 8 + 2);
  b->MinW = 60;
  EXPECT_EQ(b->nat().w, 60);
  // A glyph makes the width 28 even though MinW is still 60, so neither the text nor the minimum
  // counts for a glyph button.
  b->Glyph = ui::gPlus;
  EXPECT_EQ(b->nat().w, 28);
  // A set W beats the glyph's width, as it beat the text's for the label above.
  b->W = 50;
  EXPECT_EQ(b->nat().w, 50);
  EXPECT_EQ(b->nat().grow, 0);

  auto i = ui::ib(nullptr, {});
  EXPECT_EQ(i->nat().w, 32);
  EXPECT_EQ(i->nat().h, 32);
  auto s = ui::spacer(ui::ui.body);
  EXPECT_EQ(s->nat().grow, 1);
  EXPECT_TRUE(s->None);
}

TEST_F(Widgets, FlexRowSharesSpareWidthAmongGrowers) {
  struct Case {
    std::string name;
    std::vector<ui::WdP> ws;
    double w;
    std::vector<double> xs, widths;
  };
  // The gap stands only between two neighbours that are both not spacers. In "spacer first" the
  // spacer gets 200 - 80 - 10 = 110, while in "spacer between" no gap is taken out and it gets 200
  // - 80 = 120. Several spacers share evenly, 120 / 2 = 60 each. A spacer never shrinks below the
  // gap: "too wide" still gives it 10 and lets the row run to 210, past its 150. With no spacer
  // the spare width stays empty at the end.
  const double g = 10;
  std::vector<Case> cases = {
      {"spacer between", {fixed(40), grow(), fixed(40)}, 200, {0, 40, 160}, {40, 120, 40}},
      {"spacer first", {grow(), fixed(40), fixed(40)}, 200, {0, 110, 160}, {110, 40, 40}},
      {"spacer last", {fixed(40), fixed(40), grow()}, 200, {0, 50, 90}, {40, 40, 110}},
      {"two spacers", {fixed(40), grow(), grow(), fixed(40)}, 200, {0, 40, 100, 160},
       {40, 60, 60, 40}},
      {"too wide", {fixed(100), grow(), fixed(100)}, 150, {0, 100, 110}, {100, 10, 100}},
      {"no spacer", {fixed(40), fixed(30)}, 200, {0, 50}, {40, 30}},
  };
  for (auto& c : cases) {
    ui::flexRow(c.ws, 0, 0, c.w, 40, g);
    for (size_t i = 0; i < c.ws.size(); i++) {
      const ui::Rect& r = c.ws[i]->el().R;
      EXPECT_DOUBLE_EQ(r.X, c.xs[i]) << c.name << " widget " << i;
      EXPECT_DOUBLE_EQ(r.W, c.widths[i]) << c.name << " widget " << i;
    }
  }
  // Heights are kept and centred in the row.
  auto tall = fixed(20, 24);
  // The row starts at x 16, and y is (39 - 24) / 2 = 7.5, so the centring does not round to whole
  // pixels.
  ui::flexRow({tall}, 16, 0, 866, 39, 16);
  EXPECT_DOUBLE_EQ(tall->el().R.X, 16);
  EXPECT_DOUBLE_EQ(tall->el().R.Y, 7.5);
  EXPECT_DOUBLE_EQ(tall->el().R.H, 24);
}

TEST_F(Widgets, HiddenWidgetsTakeNoSpaceAndKeepTheirPlace) {
  auto a = fixed(40), hid = fixed(40), b = fixed(40);
  hid->el().Hidden = true;
  // Four different values, so that a layout writing to the hidden widget would show up in the
  // checks below.
  hid->el().R = {5, 6, 7, 8};
  // The last widget ends at the row's right edge, 300 - 40 = 260, as if the hidden one were not in
  // the list.
  ui::flexRow({a, hid, grow(), b}, 0, 0, 300, 40, 10);
  EXPECT_EQ(b->el().R.X, 260);
  EXPECT_EQ(hid->el().R.X, 5);
  EXPECT_EQ(hid->el().R.W, 7);
  std::vector<size_t> seen;
  std::vector<double> widths;
  // The callback gets each visible widget's index in the full list, so the hidden one leaves a
  // hole: 0, 2, 3.
  ui::rowSize r = ui::rowMeasure(
      {a, hid, grow(), b},
      [&](size_t i, bool spacer, double w, double, double) {
        seen.push_back(i);
        // The minus sign is only this test's mark for a spacer, which is measured at its least
        // width, the gap of 10.
        widths.push_back(spacer ? -w : w);
      },
      10);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(widths, (std::vector<double>{40, -10, 40}));
  // 40 + 10 + 40: the spacer counts with its least width and adds no gaps beside it.
  EXPECT_EQ(r.w, 90);
  EXPECT_EQ(r.grow, 1);
}

TEST_F(Widgets, SegPlacesItsItemsInsideIt) {
  auto s = ui::seg(ui::ui.body, 4);
  auto a = fixed(40, 24), b = fixed(30, 30), h = fixed(99, 50);
  h->el().Hidden = true;
  s->Items = {a, h, b};
  // Asking for the size also places the items: the R values checked below come from this call,
  // with no layout run in between. The width is 40 + 4 + 30 = 74, and the height is that of the
  // tallest visible item, so the hidden 50 does not count.
  ui::natSize n = s->nat();
  EXPECT_EQ(n.w, 74);
  EXPECT_EQ(n.h, 30);
  EXPECT_EQ(n.grow, 0);
  // The lower item is centred against the tallest, (30 - 24) / 2 = 3.
  EXPECT_EQ(a->el().R.Y, 3);
  EXPECT_EQ(b->el().R.X, 44);
  EXPECT_EQ(b->el().R.Y, 0);
}

TEST_F(Widgets, DeviceFramesHaveBarAndBody) {
  for (bool fx : {false, true}) {
    ui::DevP d = ui::newDev("du-2", fx);
    // The fx flag halves the height and leaves the width at 900.
    double H = fx ? 300 : 600;
    EXPECT_EQ(d->code, "du-2");
    EXPECT_EQ(d->fx, fx);
    EXPECT_EQ(d->el->Class, "dev");
    EXPECT_TRUE(d->el->Clip);
    EXPECT_EQ(d->el->R.W, 900);
    EXPECT_EQ(d->el->R.H, H);
    ASSERT_EQ(d->el->Kids.size(), 2u);
    EXPECT_EQ(d->el->Kids[0], d->bar);
    EXPECT_EQ(d->el->Kids[1], d->body);
    EXPECT_EQ(d->bar->Class, "bar");
    EXPECT_EQ(d->bar->R.X, 1);
    // The outline takes one pixel on each side, 900 - 2.
    EXPECT_EQ(d->bar->R.W, 898);
    EXPECT_EQ(d->bar->R.H, 40);
    EXPECT_EQ(d->body->Class, "body");
    EXPECT_EQ(d->body->R.Y, 41);
    EXPECT_EQ(d->body->R.W, 898);
    // 42 is the 40 of the bar plus one outline pixel above and one below, so the full frame's body
    // is 558 high and the fx one's 258.
    EXPECT_EQ(d->body->R.H, H - 42);
    // A new frame belongs to no parent, so it must be added to one before it can be painted, as is
    // done below.
    EXPECT_FALSE(d->el->Parent);
  }
  // Painted: the plate's outline, the rule under the title row, in the flat skin's edge colour.
  ui::DevP d = ui::newDev("xc-1", true);
  ui::ui.body->Add(d->el);
  Pixels p = paint(920, 320);
  EXPECT_GT(p.at(0, 150)[0], 5);  // the outline, over the black fill
  EXPECT_TRUE(p.is(3, 150, ui::pal[7]));
  EXPECT_TRUE(p.is(450, 40, ui::pal[4]));  // bar y 1 + rule at 39
  EXPECT_TRUE(p.is(450, 20, ui::pal[7]));  // the plate's fill
}

TEST_F(Widgets, ButtonOutlineAndLabelColours) {
  struct Case {
    std::string name;
    std::function<void(ui::Btn&)> set;
    std::string outline, label;
  };
  const std::string white = ui::pal[6];
  // The rows also fix the precedence. Col and Border win over On, each for its own part, and
  // Disabled wins over Col. HoverLine changes the outline only while the button is Hot as well.
  const std::vector<Case> cases = {
      {"plain", [](ui::Btn&) {}, ui::pal[4], white},
      {"on", [](ui::Btn& b) { b.On = true; }, white, white},
      {"go", [](ui::Btn& b) { b.Go = true; }, ui::pal[3], ui::pal[3]},
      {"hover line", [](ui::Btn& b) { b.HoverLine = b.Hot = true; }, ui::pal[5], white},
      {"hover line, not hot", [](ui::Btn& b) { b.HoverLine = true; }, ui::pal[4], white},
      {"colours", [](ui::Btn& b) {
         b.On = true;
         b.Col = [] { return std::string("#00ff00"); };
         b.Border = [] { return std::string("#0000ff"); };
       }, "#0000ff", "#00ff00"},
      {"disabled", [](ui::Btn& b) {
         b.Disabled = true;
         b.Col = [] { return std::string("#00ff00"); };
       }, ui::pal[4], ui::pal[4]},
  };
  for (auto& c : cases) {
    // Drops the button of the case before, so that only this case's pixels are counted.
    ui::ui.body->SetKids({});
    auto b = ui::tb(ui::ui.body, "HHH", Font{false, 24, 0, true});
    b->R = {10, 10, 80, 40};
    c.set(*b);
    Pixels p = paint(120, 60);
    EXPECT_TRUE(p.is(10, 30, c.outline)) << c.name;
    // The counted area starts four pixels inside the button's edge, which keeps the outline out of
    // the label's count.
    EXPECT_GT(p.count(14, 14, 86, 46, c.label), 10) << c.name;
  }
}

TEST_F(Widgets, GlyphsAreCentredOnWholePixels) {
  // The top edge of gKeys lies on row 2 of the glyph box; the box sits at floor((size - 16) / 2).
  for (double size : {24.0, 25.0, 26.0}) {
    ui::ui.body->SetKids({});
    auto b = ui::tb(ui::ui.body, "", regular);
    b->Glyph = ui::gKeys;
    b->R = {0, 0, size, size};
    Pixels p = paint(40, 40);
    // Sizes 24 and 25 both give 4 and 26 gives 5. A glyph at 4.5 would smear its lines over two
    // pixels and miss the exact colour.
    int off = int(std::floor((size - 16) / 2));
    EXPECT_TRUE(p.is(10, off + 2, ui::pal[6])) << size;
    EXPECT_FALSE(p.is(10, off, ui::pal[6])) << size;
    // The painter's state changes stay inside it.
    EXPECT_EQ(c->LineCap, "butt");
  }
}

TEST_F(Widgets, LeftAlignedButtonText) {
  auto b = ui::tb(ui::ui.body, "H", Font{false, 20, 0, false});
  b->R = {0, 0, 100, 30};
  b->Align = "left";
  Pixels p = paint(120, 40);
  // If nothing is inked, this start value fails the upper bound below.
  int first = 999;
  // Starts at column 2 to leave out the button's own outline.
  for (int x = 2; x < 98; x++)
    if (p.inked(x, 5, x + 1, 25) > 0) first = std::min(first, x);
  EXPECT_GE(first, 9);  // PadX 8 + 1, then the letter's own bearing
  EXPECT_LE(first, 13);
}

TEST_F(Widgets, ClicksReachTheCallbackUnlessDisabled) {
  int clicks = 0;
  ui::Btn* got = nullptr;
  auto b = ui::tb(ui::ui.body, "ok", regular, [&](ui::Btn& me) {
    clicks++;
    got = &me;
  });
  b->R = {10, 10, 60, 24};
  ui::ui.layoutDone();
  click(20, 20);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(got, b.get());
  b->Disabled = true;
  // Moves the test's clock on, so the two clicks at one spot are a second apart and not at the
  // same instant.
  ui::fixedNow += 1000;
  click(20, 20);
  EXPECT_EQ(clicks, 1);
  // Keyboard focus and Enter click it like the pointer does.
  b->Disabled = false;
  key("Tab");
  key("Enter");
  EXPECT_EQ(clicks, 2);

  int iconClicks = 0;
  auto i = ui::ib(
      ui::ui.body,
      [](ui::Ctx& c, ui::Ib& me) {
        c.FillStyle = me.On ? "#ff0000" : "#00ff00";
        c.FillRect(0, 0, 2, 2);
      },
      [&](ui::Ib& me) {
        iconClicks++;
        // The click flips On, so the red square painted later shows that the painter sees the new
        // state. Green would mean it did not.
        me.On = !me.On;
      });
  i->R = {100, 0, 32, 32};
  ui::fixedNow += 1000;
  ui::ui.layoutDone();
  click(110, 10);
  EXPECT_EQ(iconClicks, 1);
  Pixels p = paint(140, 40);
  EXPECT_TRUE(p.is(108, 8, "#ff0000"));  // the icon's origin is (8, 8)
}

TEST_F(Widgets, LabelsPaintInTheirColourAndAlignment) {
  auto t = ui::span(ui::ui.body, "HHH", Font{false, 24, 0, true});
  t->R = {0, 0, 200, 40};
  t->PadX = 10;
  t->Align = "right";
  Pixels p = paint(220, 40);
  EXPECT_GT(p.count(100, 0, 200, 40, ui::pal[6]), 10);
  // The text must end at 200 - PadX 10 = 190. The lower bound of 184 leaves room for the last
  // letter's bearing.
  int last = -1;
  for (int x = 0; x < 220; x++)
    if (p.inked(x, 0, x + 1, 40) > 0) last = x;
  EXPECT_LE(last, 190);
  EXPECT_GE(last, 184);
  t->Col = ui::cA4;
  p = paint(220, 40);
  EXPECT_GT(p.count(100, 0, 200, 40, ui::pal[3]), 10);
  // The set colour replaces the default one, with no pixel left in the old colour.
  EXPECT_EQ(p.count(100, 0, 200, 40, ui::pal[6]), 0);
}

TEST_F(Widgets, BoxesCanvasesAndSurfaces) {
  auto box = ui::mkBox(ui::ui.body, "stage");
  box->R = {10, 10, 50, 30};
  auto cv = ui::mkCanvas(box);
  EXPECT_EQ(cv->Class, "canvas");
  EXPECT_EQ(box->Class, "stage");
  cv->R = {5, 5, 20, 10};
  Pixels p = paint(80, 60);
  EXPECT_TRUE(p.is(10, 25, ui::pal[4]));  // the sunken field's outline in the flat skin
  ui::Surface s{cv};
  // Spoils the painter's state first, so that the checks after begin() prove a reset and not just
  // untouched defaults.
  c->LineWidth = 7;
  c->TextAlign = "right";
  c->Font = Font{true, 20, 1, true};
  s.begin(*c);
  EXPECT_EQ(s.w, 20);
  EXPECT_EQ(s.h, 10);
  EXPECT_EQ(c->LineWidth, 1);
  EXPECT_EQ(c->LineCap, "butt");
  EXPECT_EQ(c->TextAlign, "left");
  EXPECT_EQ(c->Font, (Font{false, 11, 0, false}));
  // 10 of the box plus 5 of the canvas, which is placed relative to its parent.
  EXPECT_EQ(c->tx, 15);  // entered at the canvas's absolute origin
  EXPECT_EQ(c->ty, 15);
}

TEST_F(Widgets, LinesAndTextHelpers) {
  Pixels p = paint(80, 40, [](ui::Ctx& c) {
    // Centred on y 20, the line covers rows 19 and 20 but not 21. With the caps it runs from x 9
    // to 51.
    ui::kitLine(c, {{10, 20}, {50, 20}}, "#ff0000");
    ui::kitText(c, "HH", "#00ff00", 70, 35, "right");
  });
  // Two pixels wide, with square caps reaching one pixel past each end.
  EXPECT_TRUE(p.is(9, 19, "#ff0000"));
  EXPECT_TRUE(p.is(50, 20, "#ff0000"));
  EXPECT_FALSE(p.is(30, 21, "#ff0000"));
  EXPECT_FALSE(p.is(52, 20, "#ff0000"));
  EXPECT_GT(p.inked(50, 22, 70, 40), 5);
  EXPECT_EQ(p.inked(71, 22, 80, 40), 0);
}

TEST(KitHelpers, Pad2ClampAndFine) {
  struct P {
    int64_t v;
    std::string want;
  };
  // Pads to two characters and never cuts: 123 stays whole, and "-5" already has two.
  for (auto [v, want] : std::vector<P>{{7, "07"}, {0, "00"}, {99, "99"}, {123, "123"}, {-5, "-5"}})
    EXPECT_EQ(ui::pad2(v), want) << v;
  struct C {
    double v, lo, hi, want;
  };
  // When the bounds are crossed the upper one wins, so 5 in 10..0 gives 0. NaN must not pass
  // through and comes out as 0.
  for (auto [v, lo, hi, want] : std::vector<C>{{5, 10, 0, 0},
                                              {5, 0, 10, 5},
                                              {-1, 0, 1, 0},
                                              {2, 0, 1, 1},
                                              {std::nan(""), 0, 1, 0}})
    EXPECT_EQ(ui::clampF(v, lo, hi), want) << v << " " << lo << " " << hi;
  ui::Ev e;
  EXPECT_EQ(ui::fineK(e), 1);
  e.Shift = true;
  EXPECT_EQ(ui::fineK(e), 0.1);
}
