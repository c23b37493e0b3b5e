// Pointer, wheel, keys and focus driven end to end: engine input injected into the headless
// window reaches the elements through the real frame loop, and the focus ring reaches the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "plat/plat.h"
#include "screens/screens.h"
#include "shell/boot.h"
#include "shell/shell.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

using plat::Key;

struct Engine : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::vector<std::string> log;

  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    ASSERT_FALSE(screens::splashOn);
    // These tests place their own widgets on an empty page: the main page's focusable controls
    // would take the Tab order and the pointer.
    ui::ui.body->SetKids({});
    ui::fixedNow += 1000;
    tick();
  }
  void TearDown() override {
    ui::fixedNow = -1;
    plat::headless::stop();
  }
  void tick(double ms = 16) {
    ui::fixedNow += ms;
    plat::headless::step(g, in);
    in.wheelX = in.wheelY = 0;
  }
  void at(int x, int y) {
    in.cx = x;
    in.cy = y;
    tick();
  }
  void click(double gap = 16) {
    in.buttons[0] = true;
    tick(gap);
    in.buttons[0] = false;
    tick();
  }
  void tap(Key k) {
    in.held.push_back(k);
    tick();
    in.held.erase(std::remove(in.held.begin(), in.held.end(), k), in.held.end());
    tick();
  }
  ui::ElP button(double x, double y, const std::string& tag) {
    auto b = ui::newEl("button");
    b->R = {x, y, 80, 24};
    b->Tab = true;
    b->Button = true;
    b->Paint = [](ui::Ctx& c, ui::El& e) { c.up("", 0, 0, e.R.W, e.R.H, 3); };
    for (const char* n : {"click", "dblclick", "focus"})
      b->Listen(n, [this, tag](ui::Ev& e) { log.push_back(tag + ":" + e.Name); });
    ui::ui.body->Add(b);
    return b;
  }
  // What a tooltip waits on, for a failure to name: the pointer's capture, the hovered element and
  // whether a frame laid it out, and how long the pointer has rested on the pinned clock.
  std::string tipState() {
    auto name = [](const ui::ElP& e) { return e ? e->Class : std::string("nothing"); };
    const ui::El* h = ui::ui.hover.get();
    std::string s = "captured by " + name(ui::ui.capture) + ", over " + name(ui::ui.hover);
    if (h) s += h->vis.W > 0 && h->vis.H > 0 ? " (laid out)" : " (not laid out)";
    return s + ", resting " + std::to_string(ui::now() - ui::ui.tipAt) + " ms";
  }
  const uint8_t* pixel(int x, int y) {
    static std::vector<uint8_t> px;
    plat::Image* s = plat::headless::screen();
    px.resize(size_t(s->width()) * s->height() * 4);
    s->readPixels(px.data());
    return &px[(size_t(y) * s->width() + x) * 4];
  }
  // The red light of columns 95..99 on a row, above the backdrop.
  int across(int y) {
    int bg = pixel(60, y)[0], sum = 0;
    for (int x = 95; x < 100; x++) sum += pixel(x, y)[0] - bg;
    return sum;
  }
};

TEST_F(Engine, ClicksAndDoubleClicks) {
  button(100, 100, "a");
  at(120, 110);
  click();
  ui::fixedNow += 200;
  at(123, 111);
  click();
  EXPECT_EQ(log, (std::vector<std::string>{"a:focus", "a:click", "a:click", "a:dblclick"}));
  log.clear();
  ui::fixedNow += 600;  // too late for a double click
  click();
  EXPECT_EQ(log, (std::vector<std::string>{"a:click"}));
}

TEST_F(Engine, WheelNotchesAndTouchpadFractions) {
  auto panel = ui::newEl("panel");
  panel->R = {0, 200, 400, 200};
  panel->Scroll = true;
  panel->CH = 2000;
  std::vector<ui::Ev> seen;
  panel->Listen("wheel", [&](ui::Ev& e) { seen.push_back(e); });
  ui::ui.body->Add(panel);
  at(50, 250);
  in.wheelY = -1;  // one notch towards the user
  tick();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].DY, 100);
  EXPECT_EQ(seen[0].Step, 1);
  EXPECT_DOUBLE_EQ(seen[0].Fine, 0.01);
  EXPECT_EQ(panel->SY, 100);
  seen.clear();
  ui::fixedNow += 1000;
  for (int i = 0; i < 4; i++) {
    in.wheelY = -0.3;
    tick();
  }
  ASSERT_EQ(seen.size(), 4u);
  std::vector<double> steps;
  for (auto& e : seen) steps.push_back(e.Step);
  EXPECT_EQ(steps, (std::vector<double>{0, 0, 0, 1}));
  EXPECT_NEAR(panel->SY, 100 + 4 * 30, 1e-9);
}

TEST_F(Engine, TabPaintsTheRingAndEnterClicks) {
  auto a = button(100, 100, "a");
  button(300, 100, "b");
  tick();
  // The ring runs 2.5 pixels outside the button, one pixel wide: its left side lies across
  // columns 95..99 of row 110 (the software renderer places ramps at half-pixel precision, so
  // its light may be shared by two columns).
  EXPECT_LT(across(110), 40);
  tap(Key::Tab);
  ASSERT_EQ(ui::ui.focus, a);
  ui::rgba fg = ui::parseColor(ui::pal[6]);
  EXPECT_NEAR(across(110), fg.r * 255, 12);
  tap(Key::Enter);
  EXPECT_EQ(log, (std::vector<std::string>{"a:focus", "a:click"}));
  log.clear();
  in.held.push_back(Key::ShiftLeft);
  tap(Key::Tab);
  in.held.clear();
  tick();
  EXPECT_EQ(log, (std::vector<std::string>{"b:focus"}));  // from the first backwards: the last
  // A pointer press takes the ring away.
  at(120, 110);
  click();
  EXPECT_EQ(ui::ui.focus, a);
  EXPECT_LT(across(110), 40);
}

// A tip shows once the pointer rested 700 ms on its element, and not again after a click until
// the pointer moves and rests anew.
void tipsWaitForTheRestingPointer(Engine& t) {
  auto icon = ui::newEl("icon");
  icon->R = {500, 300, 20, 20};
  icon->Title = "loop: repeats the range";
  ui::ui.body->Add(icon);
  t.tick();  // laid out by the next frame
  t.at(505, 305);
  ui::fixedNow += 650;
  EXPECT_EQ(ui::ui.tip(), "") << t.tipState();
  ui::fixedNow += 60;
  EXPECT_EQ(ui::ui.tip(), "loop: repeats the range") << t.tipState();
  t.click();
  ui::fixedNow += 2000;
  EXPECT_EQ(ui::ui.tip(), "") << t.tipState();
  t.at(506, 305);
  ui::fixedNow += 700;
  EXPECT_EQ(ui::ui.tip(), "loop: repeats the range") << t.tipState();
}

TEST_F(Engine, TooltipsWaitForTheRestingPointer) { tipsWaitForTheRestingPointer(*this); }

// A program that comes up more than the painter's idle half minute after its last input (a test
// binary booting again on a busy machine, a start that took that long): the page is awake, lays
// out what is added to it and shows its tips.
struct LateStart : Engine {
  void SetUp() override {
    Engine::SetUp();
    if (HasFatalFailure()) return;
    tick();
    plat::headless::stop();
    ui::fixedNow += 60000;
    Engine::SetUp();
  }
};

TEST_F(LateStart, TooltipsWaitForTheRestingPointer) { tipsWaitForTheRestingPointer(*this); }

TEST_F(Engine, ScrollAnimationsAdvanceWithTheFrames) {
  auto list = ui::newEl("list");
  list->R = {0, 0, 300, 300};
  list->CH = 3000;
  ui::ui.body->Add(list);
  list->ScrollTo(true, 0, 1000);
  double last = 0;
  for (int i = 0; i < 17; i++) {
    tick(16);
    EXPECT_GE(list->SY, last);
    last = list->SY;
  }
  EXPECT_LT(list->SY, 1000);
  tick(16);
  tick(16);
  EXPECT_EQ(list->SY, 1000);
}
