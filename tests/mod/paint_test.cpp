// What modulation paints: the marks under modulated controls, the picking overlay, and names cut
// to whole characters.
#include <cmath>

#include "mod/fixture.h"
#include "ui/kit.h"
#include "ui/paint.h"

using namespace modtest;

namespace {

// Which of two colours a pixel's hue is nearer (thin lines fall across two pixel rows).
bool nearer(const Pixels& px, int x, int y, const std::string& a, const std::string& b) {
  auto p = px.at(x, y);
  double s = std::max(1, p[0] + p[1] + p[2]);
  auto d = [&](const std::string& c) {
    ui::rgba k = ui::parseColor(c);
    double ks = std::max(1e-9, double(k.r + k.g + k.b));
    return std::abs(p[0] / s - k.r / ks) + std::abs(p[1] / s - k.g / ks) + std::abs(p[2] / s - k.b / ks);
  };
  return p[3] > 0 && d(a) < d(b);
}

struct ModPaint : ModBase<PaintFixture> {
  devices::DeviceP q, l, q2;
  song::TrackP other;
  void SetUp() override {
    ModBase<PaintFixture>::SetUp();
    q = add("tq-1");
    l = add("tl-1");
    other = qvtest::addTrack("keys");
    q2 = add("tq-1", other.get());
    q->fr->R = {0, 0, 400, 180};
    l->fr->R = {0, 200, 400, 180};
    q2->fr->R = {400, 0, 400, 180};
    for (auto& d : {q, l, q2}) {
      ui::ui.body->Add(d->fr);
      // A light patch in each frame, under the frame's over-painting, shows the dimming.
      auto patch = ui::newEl("patch");
      patch->R = {350, 150, 40, 20};
      patch->Paint = [](ui::Ctx& c, ui::El& e) {
        ui::ui.enter(c, e);
        c.FillStyle = "#ffffff";
        c.FillRect(0, 0, 40, 20);
      };
      d->fr->Add(patch);
    }
    ui::ui.layoutDone();
  }
  void TearDown() override {
    q = l = q2 = nullptr;
    other.reset();
    ModBase<PaintFixture>::TearDown();
  }
};

TEST_F(ModPaint, MarksUnderAModulatedControl) {
  lfos()[0]->src->tg = {tgt(q, "cut", 0.25)};
  lfos()[0]->v = 1;
  pass();
  pass();
  auto px = paint(800, 400);
  // Tile 0 lies at (17, 57, 100, 80) in its frame: the marks run along y = 134 from x 21, 92 wide.
  int y = 134;
  EXPECT_TRUE(px.is(30, y, ui::pal[4]));                    // the track, below the reach
  EXPECT_TRUE(px.is(60, y, ui::pal[5]));                    // the reach 0.25..0.75
  EXPECT_FALSE(px.is(30, y + 1, ui::pal[4]));               // one pixel high
  EXPECT_TRUE(px.is(int(std::floor(21 + 92 * 0.5)), y - 2, ui::pal[6]));   // the base
  EXPECT_TRUE(px.is(int(std::floor(21 + 92 * 0.75)) - 1, y + 2, ui::pal[1]));  // the live value
  // The tile of a key nobody modulates, and the other channel's device, carry no marks.
  EXPECT_FALSE(px.is(170, y, ui::pal[4]));
  EXPECT_FALSE(px.is(430, y, ui::pal[4]));
}

TEST_F(ModPaint, ThePickingOverlay) {
  // A smaller zone over tile 0's upper left quarter.
  ui::El* tile0 = q->inst->el->Kids[1]->Kids[0].get();
  q->host.zones.push_back({tile0, "res", [] { return ui::Rect{0, 0, 50, 40}; }});
  mod::modSources(*t);
  lfos()[0]->src->tg = {tgt(q, "amt", 0.25)};
  auto before = paint(800, 400);
  mod::modPickStart(*lfos()[0]->src);
  move(17 + 10, 57 + 10);
  auto px = paint(800, 400);
  // The source's channel is dimmed, the other channel is not.
  auto dimmer = [&](int x, int y) {
    auto a = before.at(x, y), b = px.at(x, y);
    return b[0] + b[1] + b[2] < a[0] + a[1] + a[2];
  };
  EXPECT_TRUE(dimmer(370, 160));
  EXPECT_TRUE(dimmer(370, 360));
  EXPECT_FALSE(dimmer(770, 160));
  // The smallest zone under the pointer is the hovered one; the others are outlined muted.
  EXPECT_TRUE(nearer(px, 17 + 50 - 2, 80, ui::pal[1], ui::pal[9]));
  EXPECT_TRUE(nearer(px, 17 + 100 - 2, 110, ui::pal[9], ui::pal[1]));
  // The target's own control (tile 2) is outlined in the accent, with its amount tag.
  EXPECT_TRUE(nearer(px, 17 + 240 + 1, 110, ui::pal[1], ui::pal[9]));
  EXPECT_GT(px.count(257, 88, 357, 106, ui::pal[1], 8), 100);
}

TEST_F(ModPaint, MatrixColumns) {
  auto m = strip();
  auto& p = *strips()[0]->panel;
  lfos()[0]->src->tg = {tgt(q, "cut", 0.5)};
  lfos()[0]->v = 1;
  pass();
  pass();
  m->fr->R = {0, 400, 600, 300};
  ui::ui.body->Add(m->fr);
  p.setView(2);
  p.layout(0, 0, 502, 250);
  ui::ui.layoutDone();
  auto px = paint(800, 700);
  const ui::El& cv = *p.mat.cv;
  int X = int(cv.ax), Y = int(cv.ay) + 32;  // row 0's centre line
  double w = 500, b = 84, c = 312 + b / 2, L = 320 + b;
  EXPECT_TRUE(nearer(px, X + 318, Y, ui::pal[4], ui::pal[1]));             // the bar's track
  EXPECT_TRUE(nearer(px, X + int(c) + 10, Y, ui::pal[1], ui::pal[4]));     // +50%: a quarter bar
  EXPECT_TRUE(nearer(px, X + int(c) - 10, Y, ui::pal[4], ui::pal[1]));
  EXPECT_TRUE(nearer(px, X + int(c), Y - 3, ui::pal[9], ui::pal[1]));      // the centre tick
  EXPECT_TRUE(nearer(px, X + int(w - 41), Y, ui::pal[1], ui::pal[9]));     // on
  EXPECT_TRUE(nearer(px, X + int(w - 16), Y, ui::pal[9], ui::pal[1]));     // the cross
  // The live column: the base tick at the middle, the live dot at 1.
  EXPECT_TRUE(nearer(px, X + int(L + 24), Y - 3, ui::pal[6], ui::pal[1]));
  EXPECT_GT(px.count(X + int(L + 44), Y - 3, X + int(L + 52), Y + 4, ui::pal[1], 60), 3);
  // Texts: the source name at 8, the target at 88, the amount ending at 304.
  EXPECT_GT(px.count(X + 8, Y - 8, X + 30, Y + 6, ui::pal[5], 80), 3);
  EXPECT_GT(px.count(X + 88, Y - 8, X + 120, Y + 6, ui::pal[5], 80), 3);
  EXPECT_GT(px.count(X + 270, Y - 8, X + 304, Y + 6, ui::pal[1], 80), 3);
  EXPECT_EQ(px.count(X + 305, Y - 8, X + 311, Y + 6, ui::pal[1], 80), 0);
}

TEST_F(ModPaint, MacroKnobsShowTheirTargets) {
  auto m = strip();
  auto& p = *strips()[0]->panel;
  p.src[1]->tg = {range(q, "cut", 0, 1), range(q, "res", 0, 1), range(q, "amt", 0, 1)};
  p.src[2]->tg = {range(q, "cut", 0, 1), range(q, "res", 0, 1)};
  m->fr->R = {0, 400, 900, 300};
  ui::ui.body->Add(m->fr);
  p.setView(1);
  p.layout(16, 16, 866, 226);
  ui::ui.layoutDone();
  auto px = paint(900, 700);
  auto text = [&](int knob, int dy, const std::string& col) {
    const ui::El& tile = *p.tiles[size_t(knob)].box;
    int x = int(tile.ax) + 16, y = int(tile.ay) + 32 + dy;
    return px.count(x, y - 9, x + 60, y + 2, col, 80);
  };
  EXPECT_GT(text(0, 12, ui::pal[9]), 5);  // "no maps"
  EXPECT_EQ(text(0, 12, ui::pal[5]), 0);
  EXPECT_GT(text(1, 12, ui::pal[5]), 5);  // the first target's name
  EXPECT_GT(text(1, 28, ui::pal[9]), 5);  // "+2 more"
  EXPECT_EQ(text(0, 28, ui::pal[9]), 0);
  EXPECT_EQ(p.maps[1]->text(), "map 3");
}

TEST_F(ModPaint, NamesAreCutToWholeCharacters) {
  // Two-byte and three-byte characters: every cut leaves valid UTF-8 behind.
  for (std::string s : {std::string("\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9"),
                        std::string("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC")}) {
    for (double w : {1.0, 10.0, 20.0, 30.0}) {
      std::string r = mod::cutToWidth(s, w);
      std::string back;
      base::jsStr(back, r);
      EXPECT_EQ(back.find("\\ufffd"), std::string::npos) << w;
      EXPECT_EQ(back.find("\xEF\xBF\xBD"), std::string::npos) << w;
      EXPECT_EQ(s.rfind(r, 0), 0u);
      EXPECT_GE(ui::utf8Count(r), 1u);
    }
  }
  devices::registerPlugin(devices::DevDef{"clap:x", "effect",
                                          "\xCE\xA9mega \xCE\x94" "elta synthesizer", 900, 300, false, {}});
  EXPECT_EQ(mod::plugShort("clap:x"), "\xCE\xA9mega \xCE\x94" "elta\xE2\x80\xA6");
  devices::registerPlugin(devices::DevDef{"clap:y", "effect", "twelve chars", 900, 300, false, {}});
  EXPECT_EQ(mod::plugShort("clap:y"), "twelve chars");
  EXPECT_EQ(mod::plugShort("tq-1"), "tq-1");
}

}  // namespace
