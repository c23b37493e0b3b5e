// The piano's panel laid out in the standard instrument frame and painted headless: the strings'
// lengths, the regions (a keyed region wins over a note region, the later among one kind), a
// sweep over the strings playing each new note for 260 ms, dragging a hammer and the inverted
// pedal, the wheel, and a canvas of no width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "panel_fixture.h"
#include "panel_window.h"

using namespace keyboards;

namespace {

struct PianoPanel : qvtest::KeysPanel<xk88Dev, xk88Create, xk88Of, xkMsg> {
  const xk88Dev::reg* find(const std::string& key, double x) const {
    for (auto& r : d->regs)
      if (r.key == key && x >= r.x && x < r.x + r.w) return &r;
    return nullptr;
  }
};

TEST_F(PianoPanel, StringsRegionsAndTheirOrder) {
  ASSERT_NEAR(d->sc, d->sh->hero.h / 512, 1e-12);
  const double W = d->panelW, pitch = (W - 56) / 87;
  // At Stiff 0.26 the lowest string is 236 long and the highest 24: their bridge regions.
  const auto* lo = find("stiff", 28);
  const auto* hi = find("stiff", 28 + 87 * pitch);
  ASSERT_TRUE(lo && hi);
  EXPECT_NEAR(lo->y + 7 - 52, 236, 1e-9);
  EXPECT_NEAR(hi->y + 7 - 52, 24, 1e-9);
  for (auto& r : d->regs) EXPECT_LE(r.y + r.h, 512.0 + 1e-9) << r.key << " reachable on the stage";
  // Over a string a damper (keyed) wins; on the string alone the note.
  const auto* damper = find("pedal", 28 + 10 * pitch);
  ASSERT_TRUE(damper);
  int i = d->regAt(damper->x + 1, damper->y + 4);
  ASSERT_GE(i, 0);
  EXPECT_EQ(d->regs[size_t(i)].key, "pedal");
  i = d->regAt(28 + 10 * pitch, 60);
  ASSERT_GE(i, 0);
  EXPECT_EQ(d->regs[size_t(i)].note, 31);
  // Key 69 (note 90) and up have no damper.
  EXPECT_TRUE(find("pedal", 28 + 68 * pitch));
  int dampers = 0;
  for (auto& r : d->regs)
    if (r.key == "pedal" && r.y < 312) dampers++;
  EXPECT_EQ(dampers, 69);
}

TEST_F(PianoPanel, TheTooltipNamesTheKeyedRegionUnderThePointer) {
  shot();
  // Each kind of keyed region shows its value's text last; a note region and an empty place
  // show none, and neither does a drag.
  std::vector<std::string> keys;
  for (auto& r : d->regs)
    if (!r.key.empty() && std::find(keys.begin(), keys.end(), r.key) == keys.end()) keys.push_back(r.key);
  ASSERT_GE(keys.size(), 4u);
  for (auto& key : keys) {
    int at = -1;
    for (size_t i = d->regs.size(); i-- > 0;)
      if (d->regs[i].key == key) {
        const auto& r = d->regs[i];
        if (d->regAt(r.x + r.w / 2, r.y + r.h / 2) == int(i)) at = int(i);
      }
    if (at < 0) continue;
    const auto r = d->regs[size_t(at)];
    move(wx(r.x + r.w / 2), wy(r.y + r.h / 2));
    shot();
    EXPECT_EQ(d->painted.back(), xkText(key, d->P, d->effPedal())) << key;
  }
  const double pitch = (d->panelW - 56) / 87;
  move(wx(28 + 40 * pitch), wy(60));
  const size_t quiet = (shot(), d->painted.size());
  const std::string last = d->painted.back();
  for (auto& key : keys) EXPECT_NE(last, xkText(key, d->P, d->effPedal())) << "over a string: " << key;
  move(wx(d->panelW - 3), wy(3));
  shot();
  EXPECT_EQ(d->painted.size(), quiet) << "an empty place shows none";
  // Near the right edge the box ends 4 before the panel's edge.
  const xk88Dev::reg* edge = nullptr;
  for (auto& r : d->regs)
    if (!r.key.empty() && (!edge || r.x + r.w > edge->x + edge->w)) edge = &r;
  ASSERT_TRUE(edge);
  const double ex = edge->x + edge->w - 1, ey = edge->y + edge->h / 2;
  move(wx(ex), wy(ey));
  auto px = shot();
  const double W = d->panelW, by = std::clamp(ey - 22, 4.0, 512.0 - 22) + 9;
  const auto bg = px.at(int(wx(W - 2)), int(wy(2)));  // the stage's ground
  auto at = [&](double x) { return qvtest::tinted(px, *d->sh->stage, x * d->sc, by * d->sc, ui::pal[5], bg); };
  EXPECT_GT(at(W - 4), 0) << "the box's right side";
  EXPECT_EQ(at(W - 1), 0) << "nothing beyond it";
}

TEST_F(PianoPanel, TheHammerViewFollowsTheFocusKey) {
  // Before the processor's first record the last marked key is the focus: from note 90 the
  // hammer view has no damper and so no "pedal" region there (the pedal drawing keeps its own);
  // below note 29 one string is drawn, so the view's note region is one string high.
  struct {
    double note;
    bool damper;
    double rowH;
  } rows[] = {{89, true, 28}, {90, false, 28}, {28, true, 12}, {29, true, 20}, {60, true, 28}};
  for (auto& row : rows) {
    d->markHit(row.note, 0);
    ui::runTimers();
    shot();
    bool viewPedal = false, drawingPedal = false;
    const xk88Dev::reg* view = nullptr;
    for (auto& r : d->regs) {
      if (r.key == "pedal" && r.y == 338) viewPedal = true;
      if (r.key == "pedal" && r.y > 440) drawingPedal = true;
      if (r.key.empty() && r.note == int(row.note) && r.x == 40 && r.y == 358) view = &r;
    }
    EXPECT_EQ(viewPedal, row.damper) << row.note;
    EXPECT_TRUE(drawingPedal) << row.note;
    ASSERT_TRUE(view) << row.note;
    EXPECT_EQ(view->h, row.rowH) << row.note;
  }
}

TEST_F(PianoPanel, SweepsAndDrags) {
  const double W = d->panelW, pitch = (W - 56) / 87;
  got.clear();
  move(wx(28 + 40 * pitch), wy(60));
  down();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].t, xkK::on);
  EXPECT_EQ(got[0].n, 61);
  EXPECT_EQ(got[0].v, 0.7);
  move(wx(28 + 40 * pitch + 1), wy(62));  // the same string: nothing
  EXPECT_EQ(got.size(), 1u);
  move(wx(28 + 41 * pitch), wy(60));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].n, 62);
  EXPECT_EQ(got[1].v, 0.5);
  up();
  // Each swept note ends 260 ms after it began.
  ui::fixedNow = 1000 + 261;
  ui::runTimers();
  int offs = 0;
  for (auto& m : got) offs += m.t == xkK::off;
  EXPECT_EQ(offs, 2);
  // Dragging the focus key's hammer up by 80 raises Hard by a half; the pedal drawing inverted.
  d->P.Hard = 0.2;
  move(wx(200), wy(470));
  down();
  move(wx(200), wy(470 - 80));
  EXPECT_NEAR(d->P.Hard, 0.2 + 80 / 160.0, 1e-9);
  up();
  d->P.Pedal = 0.2;
  move(wx(60), wy(470));
  down();
  move(wx(60), wy(470 + 32));
  EXPECT_NEAR(d->P.Pedal, 0.2 + 32 / 160.0, 1e-9) << "down raises the pedal";
  up();
  move(wx(60), wy(470));
  wheel(0, 100);
  EXPECT_LT(d->P.Pedal, 0.4) << "the wheel is not inverted";
  // The partials view drags Stiff sideways; vertical motion does nothing.
  d->P.Stiff = 0.3;
  move(wx(560), wy(420));
  down();
  move(wx(560), wy(380));
  EXPECT_EQ(d->P.Stiff, 0.3);
  move(wx(600), wy(380));
  EXPECT_NEAR(d->P.Stiff, 0.3 + 40 / 200.0, 1e-9);
  up();
}

TEST_F(PianoPanel, TheDefaultFocusCaptions) {
  // The focus is key 39 (note 60) until the processor's record is live; the default piano.
  auto has = [&](const std::string& s) {
    return std::find(d->painted.begin(), d->painted.end(), s) != d->painted.end();
  };
  EXPECT_TRUE(has("c4"));
  EXPECT_TRUE(has("beat 0.24 hz"));
  EXPECT_TRUE(has("p8 +20 ct"));
  EXPECT_TRUE(has("medium"));
  EXPECT_TRUE(has("board"));
  ASSERT_FALSE(d->painted.empty());
  EXPECT_NE(d->painted[0].find("3 strings"), std::string::npos) << d->painted[0];
  EXPECT_NE(d->painted[0].find("pedal up"), std::string::npos);
  // Uni 1 everywhere: one string, one pin.
  d->P.Uni = 1;
  shot();
  EXPECT_TRUE(has("1 string"));
  EXPECT_NE(d->painted[0].find("1 string "), std::string::npos);
  // Board 1 is the largest board.
  d->P.Board = 1;
  shot();
  EXPECT_TRUE(has("large"));
}

TEST_F(PianoPanel, AStruckHammerIsFilledFor70ms) {
  const double W = d->panelW, pitch = (W - 56) / 87;
  rig->in->noteOn(60, 0.8);
  ui::runTimers();  // the hit is marked at once
  EXPECT_EQ(d->hitT[39], 1000);
  const auto* h = find("hard", 28 + 39 * pitch);
  ASSERT_TRUE(h);
  // The first accent's hue inside the hammer (the strings cross it, so its fill shows mixed).
  ui::rgba acc = ui::parseColor(ui::pal[0]);
  auto filled = [&](const Pixels& px) {
    int n = 0;
    // Inside the 8-wide box, clear of its outline.
    const double cx = h->x + h->w / 2, top = h->y + 3, hh = h->h - 6;
    for (int X = int(wx(cx - 2)) + 1; X < int(wx(cx + 2)); X++)
      for (int Y = int(wy(top + 2)) + 1; Y < int(wy(top + hh - 2)); Y++) {
        auto q = px.at(X, Y);
        double hue = (acc.b - acc.r) * 255;  // the accent's blue over red
        n += q[2] - q[0] > 0.25 * hue;
      }
    return n;
  };
  ui::fixedNow = 1060;
  auto px60 = shot();
  EXPECT_GT(filled(px60), 0) << "60 ms after the hit";
  ui::fixedNow = 1071;
  EXPECT_EQ(filled(shot()), 0) << "past 70 ms";
}

// A piano with seconds of output to render: each frame renders 16 ms of it beside the drawing, as
// the running program does, and hands the processor's reports to the panel; the last frame is
// painted (or every one, with `all`).
struct PianoSounding : PianoPanel {
  double secs() const override { return 6; }
  Pixels frames(int n, bool render = true, bool all = false) {
    for (int i = 0; i < n; i++) {
      ui::fixedNow += 16;
      if (render) {
        rig->render(0.016);
        rig->ac->Drain();
      }
      if (all && i + 1 < n) shot();
      else if (i + 1 < n) rig->in->draw();
    }
    return shot();
  }
};

// Over silence the unison's dashes drift (strings tuned apart drift against each other whether or
// not they sound) and the level history runs on to its floor: two frames apart differ inside the
// unison view and nowhere else, before any note (nothing rendered, as with the output suspended)
// and once a note played and let go has died away (its last partials counted out of the status
// line), with the output still running. The strings move while the piano sounds.
TEST_F(PianoSounding, OverSilenceOnlyTheUnisonViewMoves) {
  const xk88Dev::reg* v = nullptr;  // the view's own region, not a string's
  for (auto& r : d->regs)
    if (r.key == "detune" && r.w > 100) v = &r;
  ASSERT_TRUE(v);
  const double vx0 = wx(v->x) - 2, vx1 = wx(v->x + v->w) + 2, vy0 = wy(v->y) - 2, vy1 = wy(v->y + v->h) + 2;
  const double dy0 = wy(342) - 1, dy1 = wy(346 + 8 * 2 + 2) + 1;  // the dash rows
  auto compare = [&](const Pixels& a, const Pixels& b, const char* what) {
    int inside = 0, dashes = 0, outside = 0;
    for (int y = 0; y < a.h; y++)
      for (int x = 0; x < a.w; x++) {
        if (a.at(x, y) == b.at(x, y)) continue;
        const bool in = x >= vx0 && x < vx1 && y >= vy0 && y < vy1;
        (in ? inside : outside)++;
        dashes += in && y >= dy0 && y < dy1;
      }
    EXPECT_GT(dashes, 0) << what << ": the dashes drift";
    EXPECT_EQ(outside, 0) << what << ": " << inside << " inside the unison view";
  };
  frames(30, false, true);
  auto a = frames(1, false);
  compare(a, frames(62, false, true), "before any note");
  rig->in->noteOn(48, 0.9);
  auto b = frames(8, true, true);
  EXPECT_FALSE(frames(6, true, true).px == b.px) << "while the note sounds";
  rig->in->noteOff(48);
  frames(200);
  EXPECT_EQ(d->out.osc, 0) << "the note has died away";
  auto c = frames(1);
  compare(c, frames(62, true, true), "once the note has died away");
  EXPECT_GE(d->levels.size(), 2u) << "the level history holds the note";
}

TEST_F(PianoPanel, ANarrowCanvasPaintsNothing) {
  d->sh->cv->R.W = 0;
  d->P.Hard = 0.9;
  d->dirty = true;
  rig->in->draw();
  EXPECT_TRUE(d->dirty) << "no settle from a canvas of no width";
}

}  // namespace
