// The note devices' panels, built through the registry and driven through the element tree:
// geometry, colours, hits and gestures as tables of cases (their texts are in texts_test.cpp).
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "panels.h"
#include "ui/keep.h"
#include "song/groove.h"

namespace {

// ---- arpeggiator ----

TEST_F(NotePanels, ArpStepRowGeometryAndPresses) {
  place("xa-1");
  ui::El* box = part("box roll");
  ASSERT_TRUE(box);
  ui::El* cv = box->Kids[0].get();
  EXPECT_EQ(cv->R.W, 512);
  const double H = cv->R.H, X = cv->ax, Y = cv->ay;
  // 488 wide: cells 30.5 apart and 28.5 wide; the default steps are outlined in the text colour.
  auto px = paint(1000, 300);
  // The brightest channel over a rectangle of the painted frame.
  auto peak = [](const Pixels& p, int x0, int y0, int x1, int y1) {
    int m = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        for (int k = 0; k < 3; k++) m = std::max(m, p.at(x, y)[size_t(k)]);
    return m;
  };
  // The top edge of a step's outline against its inside.
  auto edge = [&](const Pixels& p, int j) {
    const int x = int(X + 12 + j * 30.5 + 1), ty = int(Y + H - 38);
    return std::pair{peak(p, x + 10, ty + 9, x + 18, ty + 13), peak(p, x + 10, ty + 15, x + 18, ty + 22)};
  };
  int lit = 0;
  for (int j : {0, 7, 15}) {
    auto [e, inside] = edge(px, j);
    EXPECT_GT(e, inside + 60) << j;
    lit = e;
  }
  struct Case {
    double x, y;
    int step, on;  // the step that changes and its new value, -1 for none
  } cases[] = {
      {5, H - 20, 0, 2},           // left of the row: column 0
      {12 + 3 * 30.5 + 5, H - 10, 3, 2},
      {505, H - 20, 15, 2},        // right of the last cell: column 15
      {12 + 3 * 30.5 + 5, H - 47, -1, 0},  // above the row: nothing
      {12 + 3 * 30.5 + 5, H - 30, 3, 0},   // the second press: accent to rest
  };
  auto params = [&] { return *in->getParams()->find("steps")->list(); };
  for (const auto& c : cases) {
    auto before = params();
    click(X + c.x, Y + c.y);
    auto after = params();
    for (int j = 0; j < 16; j++) {
      const double was = *(*before[size_t(j)].list())[0].num(), now = *(*after[size_t(j)].list())[0].num();
      if (j == c.step)
        EXPECT_EQ(now, c.on) << c.x << "," << c.y;
      else
        EXPECT_EQ(now, was) << c.x << "," << c.y << " step " << j;
    }
  }
  // A drag from a rest step paints "on" over every step passed; the first stays selected.
  const int e0 = edits;
  drag(X + 12 + 3 * 30.5 + 5, Y + H - 20, X + 12 + 8 * 30.5 + 5, Y + H - 20, false, 10);
  auto steps = params();
  for (int j = 3; j <= 8; j++) EXPECT_EQ(*(*steps[size_t(j)].list())[0].num(), 1) << j;
  EXPECT_EQ(edits, e0 + 1);
  // Steps past the pattern length are drawn in the dim line colour.
  auto o = base::newObj();
  o->Set("plen", 4.0);
  in->setParams(*o);
  px = paint(1000, 300);
  auto [dim, inside] = edge(px, 10);
  EXPECT_GT(dim, inside + 10);
  EXPECT_LT(dim, lit - 40);
}

TEST_F(NotePanels, ArpBarAndShiftPage) {
  place("xa-1");
  ui::Btn* pat = nullptr;
  ui::Btn* shift = nullptr;
  for (auto& k : in->bar->items)
    if (auto* b = dynamic_cast<ui::Btn*>(k.get())) {
      if (b->Title.rfind("pattern:", 0) == 0) pat = b;
      if (b->text() == "shift") shift = b;
    }
  ASSERT_TRUE(pat && shift);
  EXPECT_EQ(pat->text(), "up");
  click(pat->ax + 5, pat->ay + 5);
  EXPECT_EQ(num("mode"), 1);
  move(pat->ax + 5, pat->ay + 5);
  wheel(0, -100);
  wheel(0, -100);
  EXPECT_EQ(pat->text(), "chord");  // before "up" comes "chord"
  click(shift->ax + 5, shift->ay + 5);
  paint(1000, 300);
  ui::El* page = part("box shift");
  ASSERT_TRUE(page && !page->Hidden);
  ui::El* cv = page->Kids[0].get();
  // Six columns; the rows of a column end 8 units above its bottom, 16 each.
  const double W = cv->R.W, H = cv->R.H, uw = std::floor(((W - 32) - 40) / 6 / 4), uh = std::floor((H - 32) / 4);
  auto row = [&](int col, int r, int n) {
    const double x = 16 + (4 * uw + 8) * col + 20, top = 16 + 8 + (4 * uh - 16) - 16 * n + 16 * r;
    click(cv->ax + x, cv->ay + top + 8);
  };
  song::grooveReset();
  struct Case {
    int col, r, n, times;
    const char* key;
    double want;
  } cases[] = {
      {5, 0, 2, 3, "clipbars", 1},  // 2 -> 4 -> 8 -> 1
      {3, 0, 2, 1, "pto", 1},
      {4, 0, 1, 1, "lock", 0},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.times; i++) row(c.col, c.r, c.n);
    auto got = in->getParams();
    auto v = got->find(c.key);
    EXPECT_EQ(v->num() ? *v->num() : double(*v->boolean()), c.want) << c.key;
  }
  // The step column edits the selected step: octave 0 -> 1 -> 2 -> -1, ratchet 1 -> 2.
  for (int i = 0; i < 3; i++) row(0, 0, 4);
  row(0, 2, 4);
  auto s0 = *(*in->getParams()->find("steps")->list())[0].list();
  EXPECT_EQ(*s0[1].num(), -1);
  EXPECT_EQ(*s0[3].num(), 2);
  // The groove row: none -> the pool's first; an id the pool lacks reads none.
  row(2, 0, 1);
  EXPECT_EQ(*in->getParams()->find("groove")->str(), song::groovePool.front().id);
  auto o = base::newObj();
  o->Set("groove", std::string("gone"));
  in->setParams(*o);
  row(2, 0, 1);
  EXPECT_EQ(*in->getParams()->find("groove")->str(), song::groovePool.front().id);
}

// The tiles' pictures in their parameter's colour, between the tile's text row and its value bar:
// the rate's ticks, the gate's bars, the octaves' rising cells, the swing's bars with every
// second one pushed right.
TEST_F(NotePanels, ArpTilePictures) {
  place("xa-1");
  ui::El* tiles = part("tiles");
  ASSERT_TRUE(tiles && tiles->Kids.size() == 4);
  auto R = [](double v) { return std::floor(v + 0.5); };
  // The runs of a colour along a row of a tile: their starts and widths in tile pixels.
  auto runs = [&](const Pixels& p, ui::El& t, double y, const std::string& col) {
    std::vector<std::pair<int, int>> r;
    const int Y = int(t.ay + y);
    for (int x = 0; x < int(t.R.W); x++)
      if (p.is(int(t.ax) + x, Y, col)) {
        if (!r.empty() && r.back().first + r.back().second == x)
          r.back().second++;
        else
          r.push_back({x, 1});
      }
    return r;
  };
  const double W = tiles->Kids[0]->R.W, H = tiles->Kids[0]->R.H;
  const double l = 16, w = W - 32, t = 32, b = H - 20, h = b - t;
  EXPECT_EQ(W, 160);
  struct Case {
    int tile;
    double v;
    int n;  // bars, ticks or cells
  } cases[] = {{0, 0, 4}, {0, 0.2, 8}, {0, 0.4, 12}, {0, 0.6, 16}, {0, 0.8, 24}, {0, 1, 32},
               {1, 0, 4},  {1, 0.5, 4}, {1, 1, 4},   {2, 0, 4},    {2, 0.33, 8}, {2, 1, 16},
               {3, 0, 8},  {3, 0.3, 8}, {3, 0.6, 8}};  // further right the bars touch
  static const char* const keys[4] = {"rate", "gate", "octaves", "swing"};
  for (const auto& cs : cases) {
    auto o = base::newObj();
    o->Set(keys[cs.tile], cs.v);
    in->setParams(*o);
    auto px = paint(1000, 300);
    ui::El& tl = *tiles->Kids[size_t(cs.tile)];
    const std::string& col = ui::pal[size_t(cs.tile)];
    std::vector<std::pair<int, int>> want;
    if (cs.tile == 0) {
      for (int k = 0; k < cs.n; k++) want.push_back({int(R(l + k * w / cs.n)), int(R(std::max(1.0, w / cs.n - 2)))});
      EXPECT_EQ(runs(px, tl, b - 4, col), want) << "rate " << cs.v;
      EXPECT_TRUE(runs(px, tl, b - 9, col).empty()) << "rate " << cs.v;  // 8 high on the bottom line
    } else if (cs.tile == 1) {
      for (int k = 0; k < 4; k++)
        want.push_back({int(R(l + k * w / 4)), int(R(std::max(2.0, w / 4 * (0.1 + 0.9 * cs.v) - 2)))});
      EXPECT_EQ(runs(px, tl, R(t + h / 2 - 4) + 4, col), want) << "gate " << cs.v;
    } else if (cs.tile == 2) {
      for (int d = 0; d < cs.n; d++) {
        const double top = R(b - h * (d + 1) / cs.n);
        auto row = runs(px, tl, top + 1, col);
        const int x = int(R(l + d * w / cs.n));
        bool found = false;
        for (auto& rr : row) found |= rr.first == x && rr.second == int(R(std::max(2.0, w / cs.n - 2)));
        EXPECT_TRUE(found) << "octave cell " << d << " of " << cs.n;
      }
    } else {
      const int bw = int(R(std::max(2.0, std::floor(0.6 * w / 8 + 0.5))));
      for (int d = 0; d < 8; d++) want.push_back({int(R(l + d * w / 8 + (d % 2 ? 0.5 * cs.v * w / 8 : 0))), bw});
      EXPECT_EQ(runs(px, tl, b - 4, col), want) << "swing " << cs.v;
    }
  }
}

// ---- chord ----

struct ChordPanel : NotePanels {
  ui::El* st = nullptr;
  void SetUp() override {
    NotePanels::SetUp();
    place("xc-4");
    st = part("stage");
    ASSERT_TRUE(st);
  }
  // A stage point in window pixels.
  double X(double x) { return st->ax + x; }
  double Y(double y) { return st->ay + y; }
  void setState(const std::string& s) {
    auto o = base::newObj();
    o->Set("state", s);
    in->setParams(*o);
  }
};

TEST_F(ChordPanel, RingTurnsMoveTheTonic) {
  const double cx = 112, cy = 124, r = 85;
  struct Case {
    double deg;  // clockwise from the top
    int tonic;
  } cases[] = {{45, 2}, {14, 0}, {-45, 11}, {-70, 10}, {31, 1}};
  for (const auto& c : cases) {
    auto o = base::newObj();
    o->Set("key", 0.25);  // "major", a fixed mode
    in->setParams(*o);
    setState(R"({"Mem":[0,4,7],"Tonic":0,"Reg":60})");
    const double a = -std::numbers::pi / 2, b = a + c.deg * std::numbers::pi / 180;
    drag(X(cx + r * std::cos(a)), Y(cy + r * std::sin(a)), X(cx + r * std::cos(b)), Y(cy + r * std::sin(b)), false,
         12);
    EXPECT_NE(stateOf().find("\"Tonic\":" + std::to_string(c.tonic)), std::string::npos) << c.deg << " " << stateOf();
  }
  // From "free" the turn also sets the key to "major".
  auto o = base::newObj();
  o->Set("key", 0.0);
  in->setParams(*o);
  drag(X(cx), Y(cy - r), X(cx + r), Y(cy), false, 12);
  EXPECT_EQ(num("key"), 0.25);
}

TEST_F(ChordPanel, RollDragsStepTheSpreadAndTheRegister) {
  struct Case {
    double dx, dy;
    double spread;
    int reg;
  } cases[] = {{39, 0, 0.25, 60}, {41, 0, 0.5, 60}, {121, 0, 0.75, 60}, {0, 400, 0.25, 50}, {0, -400, 0.25, 74}};
  for (const auto& c : cases) {
    auto o = base::newObj();
    o->Set("spread", 0.25);  // "drop 2"
    in->setParams(*o);
    setState(R"({"Mem":[0,4,7,11],"Tonic":0,"Reg":60})");
    drag(X(400), Y(120), X(400 + c.dx), Y(120 + c.dy));
    EXPECT_EQ(num("spread"), c.spread) << c.dx;
    EXPECT_NE(stateOf().find("\"Reg\":" + std::to_string(c.reg)), std::string::npos) << c.dy << " " << stateOf();
  }
}

TEST_F(ChordPanel, InnerRingClicksToggleNotes) {
  const double cx = 112, cy = 124, R2 = 50;
  auto at = [&](int i) {
    const double a = i / 12.0 * 2 * std::numbers::pi - std::numbers::pi / 2;
    click(X(cx + R2 * std::cos(a)), Y(cy + R2 * std::sin(a)));
  };
  setState(R"({"Mem":[0,4,7],"Tonic":0,"Reg":60})");
  struct Case {
    int pos;
    const char* mem;
  } cases[] = {{0, "[0,4,7]"}, {2, "[0,2,4,7]"}, {4, "[0,2,7]"}, {2, "[0,7]"}, {7, "[0,7]"}};
  for (const auto& c : cases) {
    at(c.pos);
    EXPECT_NE(stateOf().find(std::string("\"Mem\":") + c.mem), std::string::npos) << c.pos << " " << stateOf();
  }
  // A double click inside restores the shape preset.
  move(X(cx), Y(cy));
  down();
  up();
  down();
  up();
  EXPECT_NE(stateOf().find("\"Mem\":[0,4,7,11]"), std::string::npos) << stateOf();
}

TEST_F(ChordPanel, WheelStepsTheKeyAndTheDemoRuns) {
  move(X(112), Y(124));
  wheel(0, 100);
  EXPECT_EQ(num("key"), 0.25);
  for (int i = 0; i < 12; i++) wheel(0, 100);
  EXPECT_EQ(num("key"), 1);
  // An idle panel plays its phrase into itself: the chords reach the detector, never the next device.
  auto rec = std::make_shared<devices::Inst>();
  int sent = 0;
  rec->trigger = [&sent](double, double, double, double) { sent++; };
  rec->noteOn = [&sent](double, double) { sent++; };
  in->setNext(rec);
  for (int i = 0; i < 40; i++) {
    ui::fixedNow += 100;
    paint(1000, 300);
  }
  EXPECT_EQ(sent, 0);
}

// The wheel in colour: the key's scale ticks in the second accent, the shape memory's dots in the
// first around the newest root, the voices of the newest chord in the third accent while it
// sounds and in the line colour after; its voices' bars in the roll.
TEST_F(ChordPanel, WheelAndRollColours) {
  const double cx = 112, cy = 124, R = 78, R2 = 50;
  ui::El& cv = *st->Kids[0];
  auto at = [&](double c, double r) {
    const double a = c / 12 * 2 * std::numbers::pi - std::numbers::pi / 2;
    return ui::pt{cv.ax + cx + r * std::cos(a), cv.ay + cy + r * std::sin(a)};
  };
  auto near = [](const Pixels& p, ui::pt q, const std::string& col, int r = 1) {
    return p.count(int(q.x) - r, int(q.y) - r, int(q.x) + r + 1, int(q.y) + r + 1, col);
  };
  auto o = base::newObj();
  o->Set("key", 0.25);  // "major"
  in->setParams(*o);
  setState(R"({"Mem":[0,4,7],"Tonic":2,"Reg":60})");
  auto px = paint(1000, 300);
  const std::vector<int> dMajor = {2, 4, 6, 7, 9, 11, 1};
  for (int pc = 0; pc < 12; pc++) {
    const bool in = std::find(dMajor.begin(), dMajor.end(), pc) != dMajor.end();
    EXPECT_EQ(near(px, at(pc, R + 2.5), ui::pal[1]) > 0, in) << "tick " << pc;
    const bool mem = pc == 0 || pc == 4 || pc == 7;  // no chord yet: around c
    EXPECT_EQ(px.is(int(at(pc, R2).x), int(at(pc, R2).y), ui::pal[0]), mem) << "memory " << pc;
  }
  // A chord on c2: voices on e, b, c and g; the memory turns with the root.
  auto sink = std::make_shared<devices::Inst>();
  sink->noteOn = [](double, double) {};
  sink->noteOff = [](double) {};
  in->setNext(sink);
  in->noteOn(36 + 2, 0.8);  // d: the memory moves round by two
  ui::fixedNow += 300;
  px = paint(1000, 300);
  for (int i : {0, 4, 7}) EXPECT_TRUE(px.is(int(at(2 + i, R2).x), int(at(2 + i, R2).y), ui::pal[0])) << i;
  EXPECT_FALSE(px.is(int(at(0, R2).x), int(at(0, R2).y), ui::pal[0]));
  std::vector<int> classes;
  for (int pc = 0; pc < 12; pc++)
    if (near(px, at(pc, R), ui::pal[3]) >= 4) classes.push_back(pc);
  EXPECT_GE(classes.size(), 3u);
  for (int pc : classes) EXPECT_NE(std::find(dMajor.begin(), dMajor.end(), pc), dMajor.end()) << pc;  // bent into d major
  // Its bars run into the now line in the third accent while the chord sounds.
  const double W = cv.R.W, H = cv.R.H, nowX = W - 96, ry0 = 26, ry1 = H - 12;
  auto yOf = [&](double n) { return cv.ay + ry1 - (n - 34) / 56 * (ry1 - ry0); };
  int bars = 0;
  for (int n = 34; n <= 90; n++) bars += near(px, {cv.ax + nowX - 4, yOf(n)}, ui::pal[3], 0) > 0;
  EXPECT_GE(bars, 3);
  ui::fixedNow += 1500;  // one second long: over
  px = paint(1000, 300);
  for (int pc : classes) {
    EXPECT_EQ(near(px, at(pc, R), ui::pal[3]), 0) << pc;
    EXPECT_GE(near(px, at(pc, R), ui::pal[5]), 4) << pc;
  }
}

// The randomiser keeps every value on its steps and inside its range.
TEST_F(ChordPanel, RandomizeStaysInRange) {
  ASSERT_TRUE(in->bar->rnd);
  for (int i = 0; i < 60; i++) {
    ui::Ev e;
    e.Name = "click";
    for (auto& f : *in->bar->rnd->el().On.find("click")) f(e);
    const double shape = num("shape"), key = num("key"), spread = num("spread"), strum = num("strum");
    EXPECT_EQ(shape * 8, std::floor(shape * 8)) << shape;
    EXPECT_EQ(key * 8, std::floor(key * 8)) << key;
    EXPECT_LE(key, 1);
    EXPECT_EQ(spread * 4, std::floor(spread * 4)) << spread;
    EXPECT_GE(strum, 0.1);
    EXPECT_LT(strum, 0.8);
    auto [v, ok] = base::parseJSON(stateOf());
    ASSERT_TRUE(ok);
    auto [reg, rok] = v.obj()->Num("Reg");
    EXPECT_TRUE(rok && reg >= 54 && reg <= 65) << reg;
    auto [mem, mok] = v.obj()->Arr("Mem");
    ASSERT_TRUE(mok);
    EXPECT_GE(mem->size(), 2u);
    EXPECT_EQ(*(*mem)[0].num(), 0);  // the root stays
  }
}

// ---- tumble ----

TEST_F(NotePanels, TumbleHitsAndGestures) {
  place("xt-8");
  ui::El* st = part("stage");
  ASSERT_TRUE(st);
  auto X = [&](double x) { return st->ax + x; };
  auto Y = [&](double y) { return st->ay + y; };
  auto state = [&] { return *in->getParams()->find("state")->str(); };
  auto has = [&](const std::string& s) { return state().find(s) != std::string::npos; };
  // The knob: 16 pixels sideways is one more step of length, 140 up the whole change range.
  drag(X(108), Y(120), X(108 + 16), Y(120));
  EXPECT_TRUE(has("\"Len\":9")) << state();
  drag(X(108), Y(120), X(108), Y(120 - 70));
  EXPECT_NEAR(num("change"), 0.62, 1e-9);
  // The range: a press near the top end grabs it and moves it to the pointer at once.
  auto yOf = [](double p) { return 204 - 176 * (p - 36) / 60; };
  drag(X(440), Y(yOf(69) + 3), X(440), Y(yOf(80)));
  EXPECT_TRUE(has("\"Hi\":80")) << state();
  // The middle moves the range without changing its size, never past 96.
  drag(X(440), Y(yOf(68)), X(440), Y(yOf(68) - 300));
  EXPECT_TRUE(has("\"Lo\":73") && has("\"Hi\":96")) << state();
  // A row press flips its source; the wheel over a row changes nothing.
  click(X(500), Y(28 + 44 * 2 + 10));
  EXPECT_TRUE(has("\"time\":1")) << state();
  const std::string before = state();
  move(X(500), Y(40));
  wheel(0, 100);
  EXPECT_EQ(state(), before);
  // A loaded range wider than 60 keeps its ends ordered and its size when its middle is dragged.
  auto o = base::newObj();
  o->Set("state", std::string(R"({"Bits":[1,0,1,1,0,0,1,0,1,1,0,1,0,0,1,0],"Len":8,"Lo":20,"Hi":110,)"
                               R"("On":{"len":1,"oct":1,"time":0,"vel":1}})"));
  in->setParams(*o);
  ASSERT_TRUE(has("\"Lo\":20")) << state();
  drag(X(440), Y(yOf(60)), X(440), Y(yOf(60) - 200));
  EXPECT_TRUE(has("\"Lo\":36") && has("\"Hi\":126")) << state();
  drag(X(440), Y(yOf(60)), X(440), Y(yOf(60) + 300));
  EXPECT_TRUE(has("\"Lo\":36") && has("\"Hi\":126")) << state();
  // The wheel over the ring shortens the loop.
  move(X(108 + 90), Y(120));
  wheel(0, 100);
  EXPECT_TRUE(has("\"Len\":7")) << state();
}

// The tumble's ring, knob and range in colour: with the register locked each step only turns the
// loop, so its set bits stay as many as it starts with (dots in the line colour, past the eighth
// muted) and the rest are hollow; the knob's arc covers the change; the range bar spans Lo to Hi.
TEST_F(NotePanels, TumbleRingKnobAndRange) {
  struct Case {
    int len;
    const char* bits;
    double change;
    int lo, hi;
  } cases[] = {{8, "1,0,1,1,0,0,1,0,1,1,0,1,0,0,1,0", 0, 57, 69},
               {12, "1,1,1,0,0,0,0,0,1,0,1,0,0,0,0,0", 0.5, 40, 90},
               {5, "0,1,0,0,1,0,0,0,0,0,0,0,0,0,0,0", 0.25, 60, 61}};
  for (const auto& cs : cases) {
    place("xt-8");
    ui::El& cv = *part("stage")->Kids[0];
    auto o = base::newObj();
    o->Set("change", 0.0);
    o->Set("state", std::string(R"({"Bits":[)") + cs.bits + R"(],"Len":)" + std::to_string(cs.len) +
                        R"(,"Lo":)" + std::to_string(cs.lo) + R"(,"Hi":)" + std::to_string(cs.hi) +
                        R"(,"On":{"vel":1,"len":1,"time":0,"oct":1}})");
    in->setParams(*o);
    paint(1000, 300);
    clock += 0.02 + 0.125 * 3 + 0.121;  // the silent clock starts 0.02 in; three steps on, its glide done
    o = base::newObj();
    o->Set("change", cs.change);
    in->setParams(*o);
    auto px = paint(1000, 300);
    auto P = [&](double x, double y) { return ui::pt{cv.ax + x, cv.ay + y}; };
    int set8 = 0, setPast = 0, clear = 0;
    for (int j = 0; j < cs.len; j++) {
      const double a = 2 * std::numbers::pi * (j + 0.5) / cs.len - std::numbers::pi / 2;
      const ui::pt q = P(108 + 66 * std::cos(a), 120 + 66 * std::sin(a));
      const bool lit = px.is(int(q.x), int(q.y), ui::pal[5]), dim = px.is(int(q.x), int(q.y), ui::pal[9]);
      EXPECT_FALSE(j < 8 ? dim : lit) << cs.len << " bit " << j;
      set8 += j < 8 && lit;
      setPast += j >= 8 && dim;
      clear += !lit && !dim;
    }
    int ones = 0;
    for (int j = 0; j < cs.len; j++) ones += cs.bits[2 * j] == '1';
    EXPECT_EQ(set8 + setPast, ones) << cs.len;
    EXPECT_EQ(clear, cs.len - ones) << cs.len;
    // The knob's arc, clockwise from the top over the change.
    auto arcAt = [&](double f) {
      const double a = 2 * std::numbers::pi * f - std::numbers::pi / 2;
      const ui::pt q = P(108 + 26 * std::cos(a), 120 + 26 * std::sin(a));
      return px.count(int(q.x) - 1, int(q.y) - 1, int(q.x) + 2, int(q.y) + 2, ui::pal[0]) > 0;
    };
    EXPECT_EQ(arcAt(cs.change / 2), cs.change > 0) << cs.change;
    EXPECT_FALSE(arcAt(std::min(0.97, cs.change + 0.1))) << cs.change;
    // The range bar, 2 wide left of the lane.
    auto y = [](double p) { return 204 - 176 * (p - 36) / 60; };
    const ui::pt mid = P(432 - 4 - 0.5, (y(cs.lo) + y(cs.hi)) / 2);
    EXPECT_TRUE(px.is(int(mid.x), int(mid.y), ui::pal[5])) << cs.lo << "-" << cs.hi;
    // and its end ticks, from 10 left of the lane to 2 into it (lines land on whole pixels)
    auto tick = [&](double yy) {
      const ui::pt q = P(432 - 8, yy);
      return px.count(int(q.x), int(q.y) - 2, int(q.x) + 1, int(q.y) + 2, ui::pal[5]) > 0;
    };
    EXPECT_TRUE(tick(y(cs.lo))) << cs.lo;
    EXPECT_TRUE(tick(y(cs.hi))) << cs.hi;
    if (cs.hi - cs.lo > 4) {
      EXPECT_FALSE(tick((y(cs.lo) + y(cs.hi)) / 2)) << cs.lo << "-" << cs.hi;
    }
    ui::ui.body->Remove(in->el.get());
  }
}

// ---- humanize ----

TEST_F(NotePanels, HumanizeDragsEditTwoValuesAtOnce) {
  struct Case {
    double y;           // where the drag starts: the band above y 64, the lane below
    double dx, dy;      // pointer offsets (dy down)
    const char* a;      // the value moved by dx
    const char* b;      // the value moved by dy
    double a0, b0;      // their values before
  } cases[] = {
      {30, 60, -28, "swing", "drift", 0.2, 0.3},
      {150, 30, -14, "time", "vel", 0.3, 0.35},
      {150, -300, 280, "time", "vel", 0.3, 0.35},  // clamped at 0
  };
  for (const auto& c : cases) {
    place("xh-1");
    ui::El* st = part("stage");
    ASSERT_TRUE(st);
    drag(st->ax + 300, st->ay + c.y, st->ax + 300 + c.dx, st->ay + c.y + c.dy);
    EXPECT_NEAR(num(c.a), std::clamp(c.a0 + c.dx / 300, 0.0, 1.0), 1e-9) << c.a;
    EXPECT_NEAR(num(c.b), std::clamp(c.b0 - c.dy / 140, 0.0, 1.0), 1e-9) << c.b;
    // A double click in the band resets swing and drift and leaves time and vel.
    const double t = num("time");
    move(st->ax + 300, st->ay + 30);
    down();
    up();
    down();
    up();
    EXPECT_EQ(num("swing"), 0.2);
    EXPECT_EQ(num("drift"), 0.3);
    EXPECT_EQ(num("time"), t);
    ui::ui.body->Remove(in->el.get());
  }
}

// ---- scale ----

TEST_F(NotePanels, ScaleCircleRootAndModes) {
  place("xk-1");
  ui::El* box = part("box wheel");
  ASSERT_TRUE(box);
  ui::El* cv = box->Kids[0].get();
  const double W = cv->R.W, H = cv->R.H, cx = W / 2, cy = H / 2 + 8, R = std::min(W, H) / 2 - 34;
  auto step = [&](int i) {
    const double a = 2 * std::numbers::pi * i / 12 - std::numbers::pi / 2;
    click(cv->ax + cx + R * std::cos(a), cv->ay + cy + R * std::sin(a));
  };
  auto custom = [&] { return base::toJSON(base::Value(in->getParams()->find("custom")->objP())); };
  step(0);  // the root never changes
  EXPECT_TRUE(in->getParams()->find("custom")->isNull());
  step(1);  // c# joins the minor scale's steps
  EXPECT_EQ(custom(), R"({"edo":12,"d":[0,1,2,3,5,7,8,10]})");
  step(3);
  EXPECT_EQ(custom(), R"({"edo":12,"d":[0,1,2,5,7,8,10]})");
  // The root buttons wrap around the tuning; a mode button lights alone.
  std::vector<ui::Btn*> btns;
  for (auto& k : in->bar->items)
    if (auto* b = dynamic_cast<ui::Btn*>(k.get())) btns.push_back(b);
  ASSERT_GE(btns.size(), 2u);
  click(btns[0]->ax + 4, btns[0]->ay + 4);  // "-"
  EXPECT_EQ(num("root"), 11);
  click(btns[1]->ax + 4, btns[1]->ay + 4);  // "+"
  EXPECT_EQ(num("root"), 0);
  ui::Seg* modes = nullptr;
  for (auto& k : in->bar->items)
    if (auto* s = dynamic_cast<ui::Seg*>(k.get())) modes = s;
  ASSERT_TRUE(modes);
  paint(1000, 300);
  auto* up = dynamic_cast<ui::Btn*>(modes->Items[1].get());
  click(up->ax + 4, up->ay + 4);
  EXPECT_EQ(num("mode"), 1);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(dynamic_cast<ui::Btn*>(modes->Items[i].get())->On, i == 1) << i;
}

// An instrument that is not pitched: the root reads "-", the list is empty, the circle ignores
// clicks.
TEST_F(NotePanels, ScaleBeforeAnInstrumentThatIsNotPitched) {
  h.pitched = [] { return false; };
  place("xk-1");
  ui::El* box = part("box wheel");
  ui::El* list = part("list");
  ASSERT_TRUE(box && list);
  EXPECT_TRUE(list->Kids.empty());
  ui::El* cv = box->Kids[0].get();
  const double W = cv->R.W, H = cv->R.H, R = std::min(W, H) / 2 - 34;
  click(cv->ax + W / 2 + R, cv->ay + H / 2 + 8);  // the step at three o'clock
  EXPECT_TRUE(in->getParams()->find("custom")->isNull());
  std::string root;
  for (auto& k : in->bar->items)
    if (auto* t = dynamic_cast<ui::Txt*>(k.get()); t && t->Title == "root of the scale") root = t->text();
  EXPECT_EQ(root, "-");
}

// Where the stage takes the wheel the page does not scroll; elsewhere it does.
TEST_F(NotePanels, StageWheelKeepsThePageScrollingOutsideItsParts) {
  struct Case {
    const char* code;
    double x, y;
    bool taken;
  } cases[] = {
      {"xc-4", 112, 124, true},    // the wheel of pitch classes
      {"xc-4", 400, 120, false},   // the roll
      {"xt-8", 500, 40, true},     // a row: nothing changes, the page still stays
      {"xt-8", 640, 210, false},   // between the parts
      {"xt-8", 108 + 90, 120, true},
  };
  for (const auto& c : cases) {
    place(c.code);
    ui::El* st = part("stage");
    ASSERT_TRUE(st);
    ui::Ev e;
    e.Name = "wheel";
    e.X = st->ax + c.x, e.Y = st->ay + c.y;
    e.Step = 1;
    for (auto& f : *st->On.find("wheel")) f(e);
    EXPECT_EQ(e.prevented, c.taken) << c.code << " " << c.x << "," << c.y;
    ui::ui.body->Remove(in->el.get());
  }
}

}  // namespace

// The wheel's two rings stand while the key, the shape memory and the newest chord's root do:
// kept from frame to frame, they show what painting them afresh shows, through the idle demo's
// chords, played chords on other roots, a turn of the key and another shape. (They were painted afresh on every
// frame while the roll scrolled.)
TEST_F(ChordPanel, TheRingsAreKeptAndShowWhatAFreshPaintShows) {
  struct On {
    ~On() { ui::keepOn = true; }
  } on;
  auto step = [&](const std::string& what) {
    ui::fixedNow += 1000.0 / 60;
    const Pixels kept = paint(1000, 300);
    ui::keepOn = false;
    const Pixels fresh = paint(1000, 300);
    ui::keepOn = true;
    paint(1000, 300);
    int off = 0;
    for (size_t i = 0; i < kept.px.size(); i++) off += std::abs(int(kept.px[i]) - int(fresh.px[i])) > 2;
    EXPECT_EQ(off, 0) << what;
  };
  const ui::keepCounts was = ui::keepStats;
  for (int i = 0; i < 90; i++) step("the idle demo, frame " + std::to_string(i));
  EXPECT_GT(ui::keepStats.sent - was.sent, 60) << "the rings sent while the demo's chord stands";
  for (double n : {62.0, 67.0, 61.0}) {
    in->noteOn(n, 0.8);
    step("a played chord on " + std::to_string(int(n)));
    in->noteOff(n);
    step("after it");
  }
  move(X(112), Y(124));
  wheel(0, 100);
  step("a turn of the key");
  setState(R"({"Mem": [0, 3, 7, 10]})");
  step("another shape");
  step("another shape, a frame later");
}
