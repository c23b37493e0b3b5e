// The texts of the note panels: each where the panel's layout puts it, in its font, colour and
// alignment, read back from the glyphs drawn; the bar's fonts and fixed widths; the scale list's
// rows, their scrolling and its clip.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "base/json.h"
#include "panels.h"
#include "song/song.h"
#include "song/transport.h"
#include "texts.h"

namespace {

using notestest::kitFont;
using notestest::textCase;
using notestest::TextLog;
const auto& pal = ui::pal;

struct PanelTexts : NotePanels {
  TextLog log;
  std::shared_ptr<devices::Inst> sink = std::make_shared<devices::Inst>();

  void SetUp() override {
    NotePanels::SetUp();
    sink->trigger = [](double, double, double, double) {};
    sink->noteOn = [](double, double) {};
    sink->noteOff = [](double) {};
  }
  void TearDown() override {
    c->onFlush = nullptr;
    NotePanels::TearDown();
  }
  // Paints with the glyphs recorded.
  Pixels shot() {
    log.watch(*c);
    auto p = paint(1000, 300);
    c->onFlush = nullptr;
    return p;
  }
  void expectAll(const std::vector<textCase>& cases, ui::El& on) {
    for (const auto& t : cases) EXPECT_EQ(log.check(t, on), "");
  }
  void load(const std::string& json) {
    auto [v, ok] = base::parseJSON(json);
    ASSERT_TRUE(ok) << json;
    in->setParams(*v.obj());
  }
  // The canvas of the effect-frame stage.
  ui::El& stageCanvas() { return *part("stage")->Kids[0]; }

  std::shared_ptr<song::Clip> clip;
  // The scale device over a clip whose tuning a test sets; returns the circle's canvas.
  ui::El& placeScale() {
    clip = std::make_shared<song::Clip>();
    h.clip = [c = clip] { return c; };
    place("xk-1");
    return *part("box wheel")->Kids[0];
  }
  // Step i of e steps on the circle, r beyond its radius, in the canvas's units.
  static ui::pt onCircle(const ui::El& cv, int i, int e, double r) {
    const double W = cv.R.W, H = cv.R.H, R = std::min(W, H) / 2 - 34 + r;
    const double a = 2 * std::numbers::pi * i / e - std::numbers::pi / 2;
    return {W / 2 + R * std::cos(a), H / 2 + 8 + R * std::sin(a)};
  }
};

std::string stepsJSON(const std::vector<std::pair<int, std::string>>& set) {
  std::string s = "[";
  for (int j = 0; j < 16; j++) {
    std::string e = "[1,0,0,1,1]";
    for (auto& [k, v] : set)
      if (k == j) e = v;
    s += (j ? "," : "") + e;
  }
  return s + "]";
}

// ---- the bars ----

// Code labels in the 14-pixel font, name labels in the 11-pixel spaced font in the line colour,
// and the fixed widths of the value texts and buttons.
TEST_F(PanelTexts, BarsFontsAndWidths) {
  struct Case {
    const char* code;
    const char* label;
    std::vector<double> widths;  // of the value texts, in order
  } cases[] = {
      {"xa-1", "arpeggiator", {}},
      {"xk-1", "scale", {}},
      {"xh-1", "humanize", {96, 80, 80, 72}},
      {"xc-4", "chord", {112, 104, 120, 88}},
      {"xt-8", "tumble", {120, 104, 72, 96}},
  };
  for (const auto& cs : cases) {
    place(cs.code);
    auto& items = in->bar->items;
    auto* code = dynamic_cast<ui::Txt*>(items[0].get());
    auto* name = dynamic_cast<ui::Txt*>(items[1].get());
    ASSERT_TRUE(code && name) << cs.code;
    EXPECT_EQ(code->text(), cs.code);
    EXPECT_EQ(code->F, (ui::Font{false, 14, 0, false})) << cs.code;
    EXPECT_EQ(name->text(), cs.label);
    EXPECT_EQ(name->F, (ui::Font{false, 11, 0.02, false})) << cs.code;
    ASSERT_TRUE(name->Col);
    EXPECT_EQ(name->Col(), ui::cLine()) << cs.code;
    std::vector<double> got;
    for (auto& k : items)
      if (auto* t = dynamic_cast<ui::Txt*>(k.get()); t && t != code && t != name && !t->Title.empty() &&
                                                       t->Title.find(':') != std::string::npos)
        got.push_back(t->R.W);
    EXPECT_EQ(got, cs.widths) << cs.code;
    if (std::string(cs.code) == "xt-8") {
      EXPECT_EQ(items[3]->el().Title.rfind("change: the lock knob. locked repeats", 0), 0u) << items[3]->el().Title;
    }
    ui::ui.body->Remove(in->el.get());
  }
  // The arpeggiator's pattern button is 72 wide; the scale's root label 56, centred, in the
  // 11-pixel mono font, and so are its step buttons.
  place("xa-1");
  for (auto& k : in->bar->items)
    if (auto* b = dynamic_cast<ui::Btn*>(k.get()); b && b->Title.rfind("pattern:", 0) == 0) {
      EXPECT_EQ(b->R.W, 72);
    }
  ui::ui.body->Remove(in->el.get());
  place("xk-1");
  int seen = 0;
  const ui::Font mono{true, 11, 0.02, false};
  for (auto& k : in->bar->items) {
    if (auto* t = dynamic_cast<ui::Txt*>(k.get()); t && t->Title == "root of the scale") {
      EXPECT_EQ(t->R.W, 56);
      EXPECT_EQ(t->Align, "center");
      EXPECT_EQ(t->F, mono);
      seen++;
    }
    if (auto* b = dynamic_cast<ui::Btn*>(k.get()); b && b->Title.rfind("move the root", 0) == 0) {
      EXPECT_EQ(b->F, mono);
      seen++;
    }
  }
  EXPECT_EQ(seen, 3);
}

// ---- arpeggiator ----

TEST_F(PanelTexts, ArpDisplayHeaderAndStepLabels) {
  place("xa-1");
  ui::El& cv = *part("box roll")->Kids[0];
  const double W = cv.R.W, H = cv.R.H, l = W - 24, ty = H - 38;
  load(R"({"steps":)" + stepsJSON({{2, "[1,1,1,2,1]"}, {5, "[2,-1,0,3,1]"}, {9, "[0,2,0,1,1]"}}) + "}");
  auto cell = [&](int j) { return 12 + j * l / 16 + l / 32; };
  shot();
  expectAll({{"pattern", kitFont(), pal[2], "left", 12, 20},
             {"play a chord", kitFont(), pal[5], "right", W - 12, 20},
             {"1~x2", kitFont(), pal[9], "center", cell(2), ty + 20},
             {"-1x3", kitFont(), pal[7], "center", cell(5), ty + 20},  // on an accent step
             {"2", kitFont(), pal[9], "center", cell(9), ty + 20}},    // a rest keeps its label
            cv);
  // Held notes that sound count in the header; bypass replaces it.
  in->setNext(sink);
  for (double p : {60.0, 64.0, 67.0}) in->noteOn(p, 0.8);
  shot();
  expectAll({{"3 held  up", kitFont(), pal[5], "right", W - 12, 20}}, cv);
  load(R"({"bypass":true})");
  shot();
  expectAll({{"bypass", kitFont(), pal[5], "right", W - 12, 20}}, cv);
  // The shift page's step column tells the selected step 10 under the top of its drawing area
  // (the column's inside, under its title); a press on the row selects the step.
  click(cv.ax + 12 + 3 * l / 16 + 5, cv.ay + H - 20);  // step 4: on -> accent
  for (auto& k : in->bar->items)
    if (auto* b = dynamic_cast<ui::Btn*>(k.get()); b && b->text() == "shift") click(b->ax + 5, b->ay + 5);
  ui::El* page = part("box shift");
  ASSERT_TRUE(page && !page->Hidden);
  shot();
  expectAll({{"step 4  accent", kitFont(), pal[9], "left", 16 + 8, 16 + 28 + 10}}, *page->Kids[0]);
}

// ---- scale ----

TEST_F(PanelTexts, ScaleCircleTexts) {
  ui::El& cv = placeScale();
  const double W = cv.R.W, H = cv.R.H, cx = W / 2, cy = H / 2 + 8;
  auto lab = [&](int i, int e, const std::string& s, const std::string& col) {
    const ui::pt p = onCircle(cv, i, e, 16);
    return textCase{s, kitFont(), col, "center", p.x, p.y + 4};
  };
  struct Case {
    int edo;
    std::string root;  // the root text
    std::vector<std::pair<int, std::string>> labels;
    size_t notes;
  } cases[] = {
      {12, "c", {{0, "c"}, {2, "d"}, {3, "d#"}, {5, "f"}, {7, "g"}, {8, "g#"}, {10, "a#"}}, 7},
      {19, "0\\19", {{0, "0"}, {3, "3"}, {5, "5"}, {8, "8"}, {11, "11"}, {13, "13"}, {16, "16"}}, 7},
      {31, "0\\31", {}, 7},  // past 24 steps no labels
  };
  for (const auto& cs : cases) {
    clip->edo = cs.edo == 12 ? 0 : cs.edo;
    shot();
    std::vector<textCase> want = {{std::to_string(cs.edo) + " edo", kitFont(), pal[2], "left", 12, 20},
                                  {cs.root, kitFont(), pal[5], "right", W - 12, 20},
                                  {std::to_string(cs.notes) + " notes", kitFont(), pal[5], "center", cx, cy + 4}};
    for (auto& [i, s] : cs.labels) want.push_back(lab(i, cs.edo, s, i == 0 ? pal[2] : pal[5]));
    expectAll(want, cv);
    if (cs.labels.empty()) {
      EXPECT_NE(log.check(lab(3, cs.edo, "3", pal[5]), cv), "");
    }
  }
  // A root of 3 in 12 steps names the steps from e flat up.
  clip->edo = 0;
  load(R"({"root":3})");
  shot();
  expectAll({{"d#", kitFont(), pal[5], "right", W - 12, 20}, lab(0, 12, "d#", pal[2]), lab(2, 12, "f", pal[5])}, cv);
}

// Each entry's name left and its step count right in the box 13 in from its sides, vertically
// centred; the message of an instrument that is not pitched on the list's first line.
TEST_F(PanelTexts, ScaleListRows) {
  place("xk-1");
  ui::El* list = part("list");
  ASSERT_TRUE(list);
  shot();
  const auto& scales = notes::xkScalesOf(12);
  ASSERT_EQ(list->Kids.size(), scales.size());
  const ui::Font name{false, 11, 0.02, false}, count{true, 11, 0.02, false};
  for (size_t i = 0; i < scales.size(); i++) {
    ui::El& e = *list->Kids[i];
    const double w = e.R.W - 26, hh = e.R.H;
    expectAll({{scales[i].name, name, pal[6], "left", 13, 0, w, hh},
               {std::to_string(scales[i].steps.size()), count, pal[5], "right", 13, 0, w, hh}},
              e);
  }
  ui::ui.body->Remove(in->el.get());
  h.pitched = [] { return false; };
  place("xk-1");
  list = part("list");
  shot();
  expectAll({{"this instrument is not pitched. notes pass through", name, pal[5], "left", 0, 0, list->R.W, 15.4}},
            *list);
}

// The list's rows: three entries a row, the row height from the number of rows, the content as
// tall as the rows; it scrolls (by the wheel's pixels, within its content) only when the rows
// would be shorter than 32, stays clipped to its box, and a shorter list pulls the offset back.
TEST_F(PanelTexts, ScaleListRowsScrollingAndClip) {
  // Made-up tunings with more scales than the table gives any tuning.
  std::map<int, std::vector<notes::xkScale>> many;
  for (int n : {13, 15, 16, 21}) {
    const int e = 40 + n;
    for (int i = 0; i < n; i++) many[e].push_back({"s" + std::to_string(i), std::vector<int>(size_t(e), 1)});
  }
  notes::hooks.scales = [&many](int e) -> const std::vector<notes::xkScale>* {
    auto it = many.find(e);
    return it == many.end() ? nullptr : &it->second;
  };
  placeScale();
  ui::El* list = part("list");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->Clip);
  EXPECT_EQ(list->R.H, 226);
  struct Case {
    int edo;
    bool custom;
    size_t entries;
    double rowH, contentH;
    bool scroll;
  } cases[] = {
      {12, false, 14, 39, 227, false},  // five rows: one pixel past the box, not scrolling
      {12, true, 15, 39, 227, false},   // the custom scale's entry last
      {17, false, 4, 40, 88, false},
      {7, false, 1, 40, 40, false},     // a tuning without table: chromatic alone
      {53, false, 13, 39, 227, false},
      {56, false, 16, 32, 232, true},   // six rows would be 31.3 high
      {55, true, 16, 32, 232, true},
      {61, false, 21, 32, 272, true},
  };
  for (const auto& cs : cases) {
    clip->edo = cs.edo == 12 ? 0 : cs.edo;
    load(cs.custom ? R"({"custom":{"edo":)" + std::to_string(cs.edo) + R"(,"d":[0,1]}})" : R"({"custom":null})");
    in->layout();
    paint(1000, 300);
    ASSERT_EQ(list->Kids.size(), cs.entries) << cs.edo;
    for (size_t i = 0; i < cs.entries; i++) {
      const ui::Rect& r = list->Kids[i]->R;
      EXPECT_TRUE(r.X == 210.0 * double(i % 3) && r.Y == double(i / 3) * (cs.rowH + 8) && r.W == 202 && r.H == cs.rowH)
          << cs.edo << " entry " << i << ": " << r.X << "," << r.Y << " " << r.W << "x" << r.H;
    }
    EXPECT_EQ(list->CH, cs.contentH) << cs.edo;
    EXPECT_EQ(list->CW, 622);
    EXPECT_EQ(list->Scroll, cs.scroll) << cs.edo;
    // The wheel over the list: it moves only a scrolling list, by the wheel's pixels, within its
    // content.
    move(list->ax + 300, list->ay + 100);
    wheel(0, 30);
    EXPECT_EQ(list->SY, cs.scroll ? std::min(30.0, cs.contentH - 226) : 0) << cs.edo;
    wheel(0, 500);
    EXPECT_EQ(list->SY, cs.scroll ? cs.contentH - 226 : 0) << cs.edo;
    paint(1000, 300);
    EXPECT_NEAR(list->Kids.back()->ay, list->ay + list->Kids.back()->R.Y - list->SY, 1e-9);
    wheel(0, -1000);
    EXPECT_EQ(list->SY, 0);
  }
  // Scrolled to the end of 21 entries, then a tuning of 16: the offset comes back to the new
  // end; then 12 steps: no scrolling, no offset.
  clip->edo = 61;
  load(R"({"custom":null})");
  in->layout();
  paint(1000, 300);
  move(list->ax + 300, list->ay + 100);
  wheel(0, 500);
  ASSERT_EQ(list->SY, 46);
  clip->edo = 56;
  in->layout();
  EXPECT_EQ(list->SY, 6);
  clip->edo = 0;
  in->layout();
  EXPECT_EQ(list->SY, 0);
  // The rows past the box are cut at its bottom: under it the frame looks the same as with one
  // entry.
  auto under = [&](const Pixels& p) {
    std::vector<std::array<int, 4>> v;
    const int y0 = int(std::ceil(list->ay + list->R.H));
    for (int y = y0; y < y0 + 12; y++)
      for (int x = int(list->ax); x < int(list->ax + list->R.W); x++) v.push_back(p.at(x, y));
    return v;
  };
  clip->edo = 61;
  in->layout();
  auto full = under(paint(1000, 300));
  clip->edo = 7;
  in->layout();
  EXPECT_EQ(full, under(paint(1000, 300)));
}

// The circle's steps: a filled square for each scale step (the root in the foreground colour,
// the others in the line colour), a hollow one for the rest, 10 wide below 32 steps and 6 from
// there; the last note's way for 400 ms: a ring at the step it left on.
TEST_F(PanelTexts, ScaleCircleStepsAndTheLastNote) {
  ui::El& cv = placeScale();
  auto at = [&](int i, int e) {
    const ui::pt p = onCircle(cv, i, e, 0);
    return ui::pt{cv.ax + p.x, cv.ay + p.y};
  };
  struct Case {
    int edo;
    std::vector<int> in;  // the scale's steps
    double half;
  } cases[] = {{12, {0, 2, 3, 5, 7, 8, 10}, 5}, {31, {0, 5, 8, 13, 18, 21, 26}, 5}, {41, {0, 7, 10, 17, 24, 27, 34}, 3}};
  for (const auto& cs : cases) {
    clip->edo = cs.edo == 12 ? 0 : cs.edo;
    auto px = paint(1000, 300);
    for (int i = 0; i < cs.edo; i++) {
      const ui::pt p = at(i, cs.edo);
      const double l = std::floor(p.x - cs.half + 0.5), t = std::floor(p.y - cs.half + 0.5);
      const bool in = std::find(cs.in.begin(), cs.in.end(), i) != cs.in.end();
      // the square's middle pixel, and the last pixel row inside it
      const int mx = int(l + cs.half), my = int(t + cs.half), edge = int(t + 2 * cs.half - 1);
      if (in) {
        const std::string& col = i == 0 ? pal[2] : pal[5];
        EXPECT_TRUE(px.is(mx, my, col)) << cs.edo << " step " << i;
        EXPECT_TRUE(px.is(mx, edge, col)) << cs.edo << " step " << i;
        EXPECT_FALSE(px.is(mx, edge + 1, col)) << cs.edo << " step " << i;
      } else if (cs.half == 5) {
        EXPECT_FALSE(px.is(mx, my, pal[4])) << cs.edo << " step " << i;  // hollow
      }
    }
  }
  // 61 in 12 steps: c# leaves as c; the ring at c shows for 400 ms.
  clip->edo = 0;
  in->setNext(sink);
  in->trigger(61, 0.8, clock, 0.2);
  const ui::pt c0 = at(0, 12);
  auto ring = [&](const Pixels& p) { return p.count(int(c0.x) - 12, int(c0.y) - 12, int(c0.x) + 13, int(c0.y) + 13, pal[3]); };
  EXPECT_GT(ring(paint(1000, 300)), 10);
  ui::fixedNow += 399;
  EXPECT_GT(ring(paint(1000, 300)), 10);
  ui::fixedNow += 2;
  EXPECT_EQ(ring(paint(1000, 300)), 0);
  // A dropped note ("filter") rings nothing at a step it left on.
  load(R"({"mode":3})");
  in->trigger(61, 0.8, clock, 0.2);
  EXPECT_EQ(ring(paint(1000, 300)), 0);
}

// The entry of the scale in force is lit (its outline in the text colour), the one under the
// pointer is outlined in the line colour, the others faintly; a custom scale lights its own entry
// only, even while another tuning plays the named scale; a click picks a named scale.
TEST_F(PanelTexts, ScaleListLightsTheScaleInForce) {
  placeScale();
  ui::El* list = part("list");
  // Which outline an entry has, read at the middle of its top edge: the edge lies on a pixel
  // boundary, so the pixel there holds half of the outline's colour over the black page.
  auto lit = [&](const Pixels& p) {
    std::string s;
    for (auto& e : list->Kids) {
      const int v = p.at(int(e->ax + e->R.W / 2), int(e->ay))[0];
      const char* marks = ".hL";
      char best = '?';
      double bd = 12;
      for (int k = 0; k < 3; k++)
        if (double dd = std::abs(v - ui::parseColor(pal[size_t(4 + k)]).r * 255 / 2); dd < bd) bd = dd, best = marks[k];
      s += best;
    }
    return s;
  };
  struct Case {
    int edo;
    const char* set;
    const char* want;  // per entry: L lit, h hovered, . neither
  } cases[] = {
      {12, R"({"scale":"minor","custom":null})", ".L............"},
      {22, R"({"scale":"minor"})", "...."},  // not listed: the first is in force, none lit
      {12, R"({"custom":{"edo":12,"d":[0,4,7]}})", "..............L"},
      {19, R"({"scale":"minor","custom":{"edo":12,"d":[0,4,7]}})", "....L"},
  };
  for (const auto& cs : cases) {
    clip->edo = cs.edo == 12 ? 0 : cs.edo;
    load(cs.set);
    in->layout();
    move(0, 0);
    EXPECT_EQ(lit(paint(1000, 300)), cs.want) << cs.edo << " " << cs.set;
  }
  // Hovered, then clicked: "major" in 19 steps.
  ui::El* major = list->Kids[0].get();
  move(major->ax + 40, major->ay + 10);
  EXPECT_EQ(lit(paint(1000, 300)), "h...L");
  click(major->ax + 40, major->ay + 10);
  in->layout();
  move(0, 0);
  EXPECT_EQ(lit(paint(1000, 300)), "L...");
  EXPECT_EQ(*in->getParams()->find("scale")->str(), "major");
  EXPECT_TRUE(in->getParams()->find("custom")->isNull());
}

// ---- humanize ----

TEST_F(PanelTexts, HumanizeLaneTextsAndTheReadout) {
  place("xh-1");
  ui::El& cv = stageCanvas();
  ui::El* st = part("stage");
  const double W = cv.R.W, H = cv.R.H, x0 = 64, w = W - 80, lh = H - 88;
  shot();
  expectAll({{"play notes into this device", kitFont(), pal[9], "center", x0 + w / 2, 72 + lh / 2 + 4},
             {"drift", kitFont(), pal[3], "right", x0 - 8, 36 + 4},
             {"swing", kitFont(), pal[2], "right", x0 - 8, 22}},
            cv);
  // Two pitches: two rows, the higher first, named at their middles; bypass mutes the colours.
  in->setNext(sink);
  for (int k = 0; k < 4; k++) {
    song::globalStep = k, song::stepInBar = k;
    in->trigger(k % 2 ? 64 : 60, 0.6, clock + 0.125 * k, 0.1);
  }
  song::globalStep = 0, song::stepInBar = 0;
  load(R"({"bypass":true})");
  shot();
  const double K = lh / 2;
  expectAll({{"e4", kitFont(), pal[9], "right", x0 - 8, 72 + K / 2 + 4},
             {"c4", kitFont(), pal[9], "right", x0 - 8, 72 + K + K / 2 + 4},
             {"drift", kitFont(), pal[9], "right", x0 - 8, 40},
             {"swing", kitFont(), pal[9], "right", x0 - 8, 22}},
            cv);
  load(R"({"bypass":false})");
  // Thirteen pitches: the twelve highest get rows, the lowest no name.
  for (int k = 0; k < 13; k++) {
    song::globalStep = 8 + k, song::stepInBar = (8 + k) % 16;
    in->trigger(60 + k, 0.6, clock + 1 + 0.125 * k, 0.1);
  }
  song::globalStep = 0, song::stepInBar = 0;
  shot();
  const double K12 = lh / 12;
  for (int k = 0; k < 12; k++)
    EXPECT_EQ(log.check({ui::noteName(72 - k), kitFont(), pal[9], "right", x0 - 8, 72 + K12 * k + K12 / 2 + 4}, cv), "");
  EXPECT_EQ(log.check({"c4", kitFont(), pal[9], "right", x0 - 8, 72 + K12 * 12 + K12 / 2 + 4}, cv).empty(), false);
  // The readout by the pointer: its box is as wide as the text plus 12 and stays inside.
  struct Case {
    double x, y;  // the pointer on the stage
    const char* text;
  } cases[] = {{300, 150, "time \u00b112ms  vel \u00b121%"},
               {W - 4, 150, "time \u00b112ms  vel \u00b121%"},  // held off the right edge
               {300, H - 2, "time \u00b112ms  vel \u00b121%"},  // and off the bottom
               {2, 30, "swing 55%  drift 30"},                  // the band, at the top left
               {W - 2, 10, "swing 55%  drift 30"}};
  for (const auto& cs : cases) {
    move(st->ax + cs.x, st->ay + cs.y);
    shot();
    const double tw = ui::textW(cs.text, kitFont());
    const double bx = std::clamp(cs.x + 14, 4.0, W - (12 + tw) - 4), by = std::clamp(cs.y - 22, 4.0, H - 22);
    EXPECT_EQ(log.check({cs.text, kitFont(), pal[6], "left", bx + 6, by + 13}, cv), "") << cs.x << "," << cs.y;
  }
  // No readout while dragging.
  move(st->ax + 300, st->ay + 150);
  down();
  move(st->ax + 301, st->ay + 150);
  shot();
  EXPECT_NE(log.check({"time \u00b112ms  vel \u00b121%", kitFont(), pal[6], "left", 320, 141}, cv), "");
  up();
}

// The lane's notes: each at its step, moved by its shift (here swing alone: half a sixteenth on
// an odd step of the bar), with a line from the grid to the move in the time colour and a
// velocity bar as tall as its share of the block in the vel colour; bypass draws them in place,
// muted.
TEST_F(PanelTexts, HumanizeNotesSitWhereTheyMoved) {
  struct Case {
    bool bypass;
    int step;  // its bar step too
    double vel;
    double move;  // in sixteenths
  } cases[] = {{false, 2, 0.5, 0}, {false, 3, 0.5, 0.5}, {false, 5, 0.9, 0.5}, {true, 3, 0.5, 0}};
  for (const auto& cs : cases) {
    if (in) ui::ui.body->Remove(in->el.get());
    place("xh-1");
    ui::El& cv = stageCanvas();
    const double W = cv.R.W, H = cv.R.H, x0 = 64, u = (W - 80) / 32, K = H - 88, bh = K - 6;
    in->setNext(sink);
    load(std::string(R"({"time":0,"vel":0,"drift":0,"swing":1,"bypass":)") + (cs.bypass ? "true" : "false") + "}");
    song::globalStep = cs.step, song::stepInBar = cs.step;
    in->trigger(60, cs.vel, clock + 1, 0.1);
    song::globalStep = 0, song::stepInBar = 0;
    auto px = paint(1000, 300);
    const double P = x0 + u * cs.step, O = P + cs.move * u, Q = 72;
    const std::string& cT = cs.bypass ? pal[9] : pal[0];
    const std::string& cV = cs.bypass ? pal[9] : pal[1];
    auto X = [&](double x) { return int(cv.ax + x); };
    auto Y = [&](double y) { return int(cv.ay + y); };
    // a pixel column inside the velocity bar, rows inside it and one above it
    const double top = Q + 3 + bh - cs.vel * bh;
    const int bx = X(std::floor(O + 1) + 1);
    EXPECT_TRUE(px.is(bx, Y(std::floor(top) + 2), cV)) << cs.step;
    EXPECT_TRUE(px.is(bx, Y(Q + 3 + bh - 4), cV)) << cs.step;  // above the block's own outline
    EXPECT_FALSE(px.is(bx, Y(std::floor(top) - 2), cV)) << cs.step;
    // the move line halfway between the grid and the move, 2 wide about the row's middle
    const int ly = Y(std::ceil(Q + K / 2 - 1));
    if (cs.move > 0)
      EXPECT_TRUE(px.is(X(std::floor((P + O) / 2)), ly, cT)) << cs.step;
    else
      EXPECT_FALSE(px.is(X(std::floor(P + u / 4)), ly, pal[0])) << cs.step;
  }
}

// ---- chord ----

TEST_F(PanelTexts, ChordWheelRollAndStatus) {
  place("xc-4");
  ui::El& cv = stageCanvas();
  const double W = cv.R.W, H = cv.R.H, cx = 112, cy = 124, R = 78, rx0 = 232, nowX = W - 96, rx1 = W - 16;
  const double ry0 = 26, ry1 = H - 12;
  auto y = [&](double n) { return ry1 - (n - 34) / 56 * (ry1 - ry0); };
  auto ring = [&](int pc, const std::string& col) {
    const double a = pc / 12.0 * 2 * std::numbers::pi - std::numbers::pi / 2;
    return textCase{notes::pcNames[pc], kitFont(), col, "center", cx + (R + 13) * std::cos(a), cy + (R + 13) * std::sin(a) + 4};
  };
  load(R"({"key":0.25,"state":"{\"Mem\":[0,4,7,11],\"Tonic\":2,\"Reg\":60}"})");
  shot();
  std::vector<textCase> want = {{"d major", kitFont(), pal[1], "center", cx, cy + 28},
                                {"silent demo  waiting for notes  d major  drop 2  strum 26ms", kitFont(), pal[5],
                                 "left", 16, 16}};
  for (int pc = 0; pc < 12; pc++) want.push_back(ring(pc, pc == 2 ? pal[1] : pal[9]));
  for (int n : {36, 48, 60, 72, 84})
    want.push_back({"c" + std::to_string(n / 12 - 1), kitFont(), pal[9], "right", rx0 - 6, y(n) + 4});
  expectAll(want, cv);
  // A played note: its chord's name in the middle, the top voice named by the bracket, the strum
  // direction under the now column; the status line tells the way in.
  load(R"({"key":0.0})");
  in->setNext(sink);
  in->noteOn(36, 0.8);
  ui::fixedNow += 200;
  shot();
  expectAll({{"cmaj7", kitFont(), pal[6], "center", cx, cy + 14},
             {"free", kitFont(), pal[1], "center", cx, cy + 28},
             {"g4", kitFont(), pal[9], "right", rx1 - 10, y(67) - 5},
             {"down", kitFont(), pal[3], "left", nowX + 8, ry1 + 2},
             {"in c2 > cmaj7  e3 b3 c4 g4  moved 0 st  free  drop 2  strum 26ms", kitFont(), pal[5], "left", 16, 16}},
            cv);
  for (int pc = 0; pc < 12; pc++) EXPECT_EQ(log.check(ring(pc, pal[9]), cv), "") << pc;  // no tonic when free
  // The tags by the pointer over each part, 4 in from the tag's left and 4 under its middle.
  ui::El* st = part("stage");
  struct Case {
    double x, y;
    std::string text;
    const std::string& col;
    double dx, dy;  // the tag's place from the pointer
  } cases[] = {
      {cx + R, cy, "turn: tonic -", pal[1], 12, -14},
      {cx, cy + 20, "click: add or remove a note  drag: presets", pal[0], 12, -14},
      {400, 120, "drop 2  home c4  drag", pal[2], 12, -12},
      {W - 40, 120, "strum 26ms  drag", pal[3], -120, -12},
  };
  for (const auto& cs : cases) {
    move(st->ax + cs.x, st->ay + cs.y);
    shot();
    EXPECT_EQ(log.check({cs.text, kitFont(), cs.col, "left", cs.x + cs.dx + 4, cs.y + cs.dy + 4}, cv), "") << cs.text;
  }
}

// A new device's idle demo: one pass of its phrase (64 sixteenths, 8 s at 120) moves the detected
// key, shown under the chord's name, through a minor, f major and d minor back to c major.
TEST_F(PanelTexts, ChordIdleDemoWalksTheDetectedKey) {
  place("xc-4");
  ui::El& cv = stageCanvas();
  const char* keys[] = {"c major", "a minor", "f major", "d minor", "g major", "e minor"};
  std::vector<std::string> seen;
  for (int f = 0; f < 85; f++) {
    ui::fixedNow += 100;
    shot();
    for (const char* k : keys)
      if (log.check({k, kitFont(), pal[1], "center", 112, 124 + 28}, cv).empty() && (seen.empty() || seen.back() != k))
        seen.push_back(k);
  }
  std::string all;
  for (auto& k : seen) all += k + std::string(", ");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "c major") << all;
  EXPECT_EQ(seen.back(), "c major") << all;
  size_t at = 0;
  for (const char* want : {"a minor", "f major", "d minor"}) {
    while (at < seen.size() && seen[at] != want) at++;
    EXPECT_LT(at, seen.size()) << want << " not named in order: " << all;
  }
}

// ---- tumble ----

TEST_F(PanelTexts, TumbleLabelsRowsAndTips) {
  place("xt-8");
  ui::El& cv = stageCanvas();
  const double W = cv.R.W;
  shot();
  EXPECT_EQ(log.check({"waiting", kitFont(), pal[9], "left", 16, 16}, cv), "");
  clock += 0.05;  // the silent clock's first step
  shot();
  auto y = [](double p) { return 204 - 176 * (p - 36) / 60; };
  std::vector<textCase> want = {
      {"range a3-a4", kitFont(), pal[5], "right", W - 16, 16},
      {"spread", kitFont(), pal[1], "left", 232, 220},
      {"bias", kitFont(), pal[2], "right", 408, 220},
      {"chance 62%", kitFont(), pal[9], "left", 648, 220},
      {"flip", kitFont(), pal[0], "center", 108, 118},  // "flip 1%" on two lines
      {"1%", kitFont(), pal[0], "center", 108, 132},
      {"pitch", kitFont(), pal[9], "center", 108, 214 + 4},  // under the ring, its place clamped
      {"gate", kitFont(), pal[9], "center", 32, 120 + 4},
      {"vel", kitFont(), pal[5], "left", 488, 28 + 16},
      {"b9-11", kitFont(), pal[8], "left", 488, 28 + 32},
      {"len", kitFont(), pal[5], "left", 488, 72 + 16},
      {"time", kitFont(), pal[9], "left", 488, 116 + 16},  // a fixed row
      {"fixed", kitFont(), pal[8], "left", 488, 116 + 32},
      {"b3 7 11", kitFont(), pal[8], "left", 488, 160 + 32},
  };
  for (int p : {48, 60, 72, 84, 96}) want.push_back({notes::xt8Name(p), kitFont(), pal[8], "left", 432 + 16, y(p) + 4});
  expectAll(want, cv);
  // A change word of one part sits on the knob's middle. A loop of 4: no "pitch" label, and the
  // gate's label moves to the middle of the whole ring, under it.
  load(R"({"change":0,"state":"{\"Bits\":[1,0,1,1,0,0,1,0,1,1,0,1,0,0,1,0],\"Len\":4,\"Lo\":57,\"Hi\":69,)"
       R"(\"On\":{\"vel\":1,\"len\":1,\"time\":0,\"oct\":1}}"})");
  clock += 0.125;
  shot();
  expectAll({{"locked", kitFont(), pal[0], "center", 108, 124}, {"gate", kitFont(), pal[9], "center", 108, 214 + 4}}, cv);
  EXPECT_NE(log.check({"pitch", kitFont(), pal[9], "center", 108, 214 + 4}, cv), "");
  // Tooltips by the pointer.
  ui::El* st = part("stage");
  struct Case {
    double x, y;
    std::string text;
    const std::string& col;
  } cases[] = {
      {300, 100, "spread bell  left/right   bias 0  up/down", pal[1]},
      {108, 120, "change locked  up/down   length 4  left/right", pal[0]},
      {500, 30, "vel from b9-11  click: fixed", pal[5]},
      {700, 100, "chance 62%  drag up/down", pal[5]},
      {440, 100, "range a3 to a4  drag an end, or the middle to move", pal[5]},
  };
  for (const auto& cs : cases) {
    move(st->ax + cs.x, st->ay + cs.y);
    shot();
    const double tw = ui::textW(cs.text, kitFont()), x = std::max(2.0, std::min(W - tw - 10, cs.x + 12));
    EXPECT_EQ(log.check({cs.text, kitFont(), cs.col, "left", x + 4, cs.y - 14 + 4}, cv), "") << cs.text;
  }
}

}  // namespace
