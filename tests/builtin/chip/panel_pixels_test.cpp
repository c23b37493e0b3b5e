// The panel painted by the headless renderer and read back pixel by pixel: the kind cards' channel
// dots, the lanes' loop brackets, cells and duty waves, and the two output scopes.
#include <array>
#include <functional>

#include "builtin/chip/device.h"
#include "rig.h"
#include "ui/keep.h"
#include "ui/paint.h"
#include "ui/timers.h"
#include "plat/plat.h"
#include "wa/context.h"

using namespace chiptest;

namespace {

struct Panel : PaintFixture {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xnDevP d;

  void SetUp() override {
    PaintFixture::SetUp();
    tables();
    ac = wa::NewOffline(2, 4800, 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.playing = [] { return true; };
    ac->Begin(&h);
    in = xn2Create(h);
    ac->End();
    d = xnDevOf(*in);
  }
  void TearDown() override {
    d.reset();
    in.reset();
    PaintFixture::TearDown();
  }
  // Picks a chip and settles it (the processor of the new chip is in place afterwards).
  void chip(const char* key) {
    d->setChip(key);
    shot();
    ASSERT_TRUE(d->proc);
  }
  // What the next paint reads as the driver's snapshot: the chip live or not.
  xnSnap& snap() { return d->proc->snap; }
  Pixels shot() {
    img = std::make_unique<plat::Image>(900, 560);
    c->begin(*img);
    d->paint(*c, 868, 500);
    c->flush();
    Pixels p;
    p.w = 900, p.h = 560;
    p.px.resize(size_t(p.w) * size_t(p.h) * 4);
    img->readPixels(p.px.data());
    return p;
  }
};

// A line of width 1 on a whole coordinate covers the two pixels beside it by half: either shows it.
bool line(const Pixels& px, int x, int y, int slot, bool vertical = false) {
  return vertical ? (px.is(x - 1, y, ui::pal[size_t(slot)]) || px.is(x, y, ui::pal[size_t(slot)]))
                  : (px.is(x, y - 1, ui::pal[size_t(slot)]) || px.is(x, y, ui::pal[size_t(slot)]));
}
bool inkAt(const Pixels& px, int x, int y) { return px.at(x, y - 1)[3] > 0 || px.at(x, y)[3] > 0; }

TEST_F(Panel, ChannelDotsFillOnlyForTheSelectedKindsSoundingChannels) {
  chip("nes");
  // The pulse card (channels 0 and 1) at y 32: dots at x 178 and 190, y 43. The triangle card
  // (channel 2) at y 86: its dot at 190, 97.
  struct {
    const char* what;
    int kind;
    bool live;
    std::vector<int64_t> act;
    int64_t level;  // of every channel in the snapshot
    std::array<bool, 3> filled;
  } cases[] = {
      {"the selected kind's playing channel", 0, true, {0}, 9, {true, false, false}},
      {"both pulses playing", 0, true, {0, 1}, 9, {true, true, false}},
      {"another chip's snapshot is not live", 0, false, {0, 1}, 9, {false, false, false}},
      {"an active channel at level 0 is not audible", 0, true, {0}, 0, {false, false, false}},
      {"an audible channel the driver does not use", 0, true, {}, 9, {false, false, false}},
      {"only the selected card fills", 1, true, {0, 2}, 9, {false, false, true}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    d->p.Kind = k.kind;
    d->p.Voices = 2;
    snap().key = k.live ? "nes" : "gb";
    snap().act = k.act;
    snap().chs.assign(4, xnChView{100, k.level, 440, 0, 0});
    Pixels px = shot();
    const int dots[3][2] = {{178, 43}, {190, 43}, {190, 97}};
    for (size_t i = 0; i < 3; i++) {
      const auto [x, y] = dots[i];
      EXPECT_EQ(px.is(x, y, ui::pal[3]), k.filled[i]) << "dot " << i;
      if (!k.filled[i]) EXPECT_EQ(px.at(x, y)[3], 0) << "dot " << i << " is an empty ring";
    }
  }
  // Outlines: the selected card's dots within Voices in slot 3, beyond in slot 5; the others 8.
  d->p.Kind = 0;
  d->p.Voices = 1;
  snap().key = "gb";
  Pixels px = shot();
  EXPECT_TRUE(line(px, 178 + 4, 43, 3, true)) << "within Voices";
  EXPECT_TRUE(line(px, 190 + 4, 43, 5, true)) << "beyond Voices";
  EXPECT_TRUE(line(px, 190 + 4, 97, 8, true)) << "not selected";
  EXPECT_TRUE(line(px, 100, 32, 6)) << "the selected card's outline";
  EXPECT_TRUE(line(px, 100, 86, 8)) << "another card's";
}

TEST_F(Panel, LaneBracketsCellsAndDutyWaves) {
  chip("nes");
  d->p.Kind = 0;
  auto& T = d->p.T;
  T.Vol.D.fill(5);
  T.Vol.D[0] = 15, T.Vol.D[1] = 7, T.Vol.D[2] = 0;
  T.Vol.Len = 4, T.Vol.Loop = 3;  // holds its last cell: no "loop"
  T.Arp.D.fill(0);
  T.Arp.D[1] = -12, T.Arp.D[2] = 12;
  T.Arp.Len = 1, T.Arp.Loop = 0;  // one cell: a one-cell bracket and "loop"
  T.Duty.D.fill(2);
  T.Duty.D[1] = 0, T.Duty.D[2] = 3;
  T.Duty.Len = 3, T.Duty.Loop = 0;
  snap().key = "";  // nothing sounds: the panel's marker walks at frame 0
  d->frames = 0;
  Pixels px = shot();
  {
    SCOPED_TRACE("volume lane: y 64, 48 high, 3 px a step");
    EXPECT_TRUE(line(px, 301, 55, 5)) << "the bracket's top from the loop cell to the end";
    EXPECT_FALSE(line(px, 290, 55, 5)) << "not left of the loop cell";
    EXPECT_TRUE(line(px, 295, 58, 5, true)) << "the loop side";
    EXPECT_TRUE(line(px, 308, 58, 5, true)) << "the end side";
    EXPECT_EQ(px.inked(312, 50, 340, 63), 0) << "no \"loop\" when the last cell holds";
    EXPECT_TRUE(line(px, 258, 90, 5, true)) << "cell 0, 15: a full-height bar";
    EXPECT_TRUE(line(px, 262, 67, 5)) << "its top at 112 - 45";
    EXPECT_TRUE(line(px, 275, 91, 5)) << "cell 1, 7: top at 112 - 21";
    EXPECT_TRUE(line(px, 288, 111, 5)) << "cell 2, 0: a flat line a pixel above the bottom";
    EXPECT_EQ(px.inked(283, 70, 287, 105), 0) << "and no bar";
    EXPECT_TRUE(line(px, 388, 104, 8, true)) << "cell 10, past Len: slot 8";
    EXPECT_FALSE(line(px, 388, 104, 5, true));
    EXPECT_TRUE(line(px, 262, 116, 6)) << "the panel's marker under cell 0";
  }
  {
    SCOPED_TRACE("arpeggio lane: zero line at 210.75");
    EXPECT_TRUE(line(px, 262, 183, 5)) << "a one-cell bracket";
    EXPECT_FALSE(line(px, 275, 183, 5)) << "ending at the first cell";
    EXPECT_GT(px.inked(273, 180, 300, 191), 0) << "\"loop\" after it";
    EXPECT_TRUE(line(px, 500, 211, 4)) << "the zero line";
    EXPECT_GT(px.at(262, 210)[0], px.at(300, 210)[0] + 40) << "cell 0, 0: a flat line on the zero row";
    EXPECT_TRUE(px.is(275, 229, ui::pal[8])) << "cell 1, -12: down to the lane's bottom edge";
    EXPECT_TRUE(line(px, 271, 220, 8, true));
    EXPECT_TRUE(line(px, 288, 192, 8)) << "cell 2, +12: up to the top";
  }
  {
    SCOPED_TRACE("duty lane: y 132, 10 px a step, the nes duty rows");
    // Cell 0, duty 2 (0 1 1 1 1 0 0 0): its box from 143, the wave's high level at 145 and low
    // level at 149, each covering the row above by half (the box's own edges lie outside rows
    // 144..148).
    EXPECT_TRUE(line(px, 262, 143, 5)) << "the box";
    EXPECT_TRUE(px.is(261, 144, ui::pal[5])) << "steps 1..4 high";
    EXPECT_EQ(px.at(261, 148)[3], 0);
    EXPECT_TRUE(px.is(265, 148, ui::pal[5])) << "steps 5..7 low";
    EXPECT_EQ(px.at(265, 144)[3], 0);
    // Cell 1, duty 0 (0 1 0 0 0 0 0 0): low from step 2 on, at 169.
    EXPECT_TRUE(px.is(276, 168, ui::pal[5]));
    EXPECT_EQ(px.at(276, 164)[3], 0);
    // Cell 5, past Len: its box in slot 8 and no wave inside.
    EXPECT_TRUE(line(px, 322, 147, 8, true));
    EXPECT_EQ(px.inked(325, 144, 331, 149), 0);
  }
  // A note sounding: the driver's cell 1 of each lane lit in slot 3, and no panel marker.
  snap().key = "nes";
  snap().has = true;
  snap().vol = 15;
  snap().cur = {1, 1, 0, 0};
  px = shot();
  EXPECT_TRUE(line(px, 271, 100, 3, true)) << "volume cell 1";
  EXPECT_TRUE(px.is(276, 168, ui::pal[3])) << "duty cell 1's wave";
  EXPECT_TRUE(line(px, 270, 167, 3, true)) << "and its box";
  EXPECT_FALSE(line(px, 262, 116, 6)) << "no marker while a note sounds";
}

TEST_F(Panel, ScopesTraceFromTheTriggerAndLieFlatWhenNotLive) {
  chip("nes");
  snap().key = "gb";
  Pixels px = shot();
  EXPECT_TRUE(line(px, 100, 352, 8)) << "chip output: flat, slot 8";
  EXPECT_TRUE(line(px, 100, 412, 8)) << "after the stage: flat";
  EXPECT_EQ(px.inked(60, 332, 140, 348), 0);
  // A square of 100 samples starting low: the trace starts at its first rise (sample 50), high
  // for 50 points (y 352 - 22 x 0.7), then low.
  snap().key = "nes";
  for (size_t i = 0; i < snap().pre.size(); i++) snap().pre[i] = i % 100 < 50 ? -0.5f : 0.5f;
  snap().post.fill(0.25f);
  px = shot();
  EXPECT_TRUE(line(px, 34, 337, 5)) << "high at the start";
  EXPECT_FALSE(line(px, 34, 368, 5));
  EXPECT_TRUE(line(px, 98, 368, 5)) << "low after 50 points";
  EXPECT_FALSE(line(px, 98, 337, 5));
  EXPECT_FALSE(line(px, 60, 352, 8)) << "no flat line";
  EXPECT_TRUE(line(px, 100, 412, 6)) << "a constant after the stage is flat at its mean, slot 6";
  // Large samples are clamped to the box: 1.4 x 1 reaches its edge.
  for (size_t i = 0; i < snap().pre.size(); i++) snap().pre[i] = i % 100 < 50 ? -2.f : 2.f;
  px = shot();
  EXPECT_TRUE(line(px, 34, 330, 5));
  EXPECT_TRUE(line(px, 98, 374, 5));
}

TEST_F(Panel, TabUnderlineAndTheSidNoiseRegister) {
  chip("6581");
  d->p.Kind = 3;  // noise, selected: its card the fourth of six, 38 high, from y 164
  snap().key = "";
  d->lfsr = 1;  // idle: the picture shows the panel's own register, bit 0 set
  Pixels px = shot();
  {
    SCOPED_TRACE("the selected tab is underlined at y 25");
    const rr& sel = d->tabs[4].r;
    ASSERT_EQ(d->tabs[4].k, "6581");
    EXPECT_TRUE(px.is(int(sel.x + sel.w / 2), 25, ui::pal[6]));
    const rr& other = d->tabs[0].r;
    EXPECT_FALSE(px.is(int(other.x + other.w / 2), 25, ui::pal[6]));
  }
  // 17 cells of 9 pixels from x 28 (the highest bit) at y 185; taps 12 and 17 at the middles of
  // cells 12 and 16, ticks down to 199, the bracket back to the highest cell.
  EXPECT_TRUE(px.is(175, 189, ui::pal[6])) << "bit 0, set, on the right";
  EXPECT_EQ(px.at(166, 189)[3], 0) << "bit 1, clear";
  EXPECT_TRUE(line(px, 28, 189, 5, true)) << "the highest cell's box";
  EXPECT_EQ(px.inked(182, 186, 197, 193), 0) << "no 18th cell";
  EXPECT_TRUE(px.is(31, 197, ui::pal[5])) << "tap 17 on the highest cell";
  EXPECT_TRUE(px.is(67, 197, ui::pal[5])) << "tap 12";
  EXPECT_EQ(px.at(103, 197)[3], 0) << "no tap on bit 8";
  EXPECT_TRUE(line(px, 50, 199, 5)) << "the line joining the taps";
  EXPECT_TRUE(line(px, 24, 195, 5, true)) << "the feedback bracket's left side";
  EXPECT_TRUE(line(px, 28, 202, 5)) << "and its bottom";
}

// Over silence the panel moves only with its frame counter, so each paint draws afresh only what
// that moves (the tick and lane markers, the status text, a noise card's bits) and sends every
// other part as it was kept; every chip. (It once built the whole panel on every frame.)
TEST_F(Panel, OverSilenceOnlyWhatTheCounterMovesIsDrawnAfresh) {
  struct Pin {
    ~Pin() { ui::fixedNow = -1; }
  } pin;
  ui::fixedNow = 5000;
  for (const xnMeta& m : chipTable()) {
    SCOPED_TRACE(m.key);
    chip(m.key);
    for (int i = 0; i < 3; i++) {
      ui::fixedNow += 1000.0 / 60;
      shot();
    }
    const ui::keepCounts was = ui::keepStats;
    constexpr int frames = 30;
    for (int i = 0; i < frames; i++) {
      ui::fixedNow += 1000.0 / 60;
      shot();
    }
    const int64_t sent = ui::keepStats.sent - was.sent, painted = ui::keepStats.painted - was.painted;
    // The parts that stand: the tabs, the tick strip, the register view, the output views, per
    // lane its cells and its end, and every card but those showing noise bits; the selected card
    // moves too where it shows the duty the counter has reached.
    int64_t standing = 3 + 2 * int64_t(d->lanes.size());
    for (const xnKind& k : m.kinds) standing += d->picOf(k) != xnDev::cardPic::bits;
    EXPECT_GE(sent, frames * standing) << painted << " painted";
  }
}

// What a kept part shows is what painting it afresh shows, whatever changes between paints: the
// chip, the kind, the voices, a drawn wave, a table cell, the tick rate, the output and tone
// controls, a note sounding with its channels, registers and scopes, and the frame counter. (Kept
// and fresh geometry may differ by a thousandth of a pixel where a shape's cached points round
// otherwise, which no pixel shows.)
TEST_F(Panel, KeptPartsShowWhatAFreshPaintShows) {
  struct Pin {
    ~Pin() {
      ui::fixedNow = -1;
      ui::keepOn = true;
    }
  } pin;
  ui::fixedNow = 5000;
  // Each step painted with the parts kept from the step before, then the same moment painted
  // afresh; a paint with the parts on keeps them again for the next step.
  auto step = [&](const std::string& what) {
    ui::fixedNow += 1000.0 / 60;
    const Pixels kept = shot();
    ui::keepOn = false;
    const Pixels fresh = shot();
    ui::keepOn = true;
    shot();
    int off = 0;
    for (size_t i = 0; i < kept.px.size(); i++) off += std::abs(int(kept.px[i]) - int(fresh.px[i])) > 2;
    EXPECT_EQ(off, 0) << what;
  };
  for (const xnMeta& m : chipTable()) {
    SCOPED_TRACE(m.key);
    chip(m.key);
    step("at rest");
    step("the next frame");
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"the last kind", [&] { d->p.Kind = int64_t(m.kinds.size()) - 1; }},
        {"the first kind", [&] { d->p.Kind = 0; }},
        {"two voices", [&] { d->p.Voices = 2; }},
        {"a wave point", [&] { d->p.Wave[5] = 3; }},
        {"a volume cell", [&] { d->p.T.Vol.D[3] = 7; }},
        {"a duty cell", [&] { d->p.T.Duty.D[1] = 1; }},
        {"an arpeggio loop", [&] { d->p.T.Arp.Len = 8, d->p.T.Arp.Loop = 2; }},
        {"the tick rate", [&] { d->p.Rate = 50; }},
        {"the output", [&] { d->p.Out = 0.3; }},
        {"the tone", [&] { d->p.Tone = d->p.Tone < 0.5 ? 0.8 : 0.2; }},
        {"a note sounding",
         [&] {
           xnSnap& s = snap();
           s.key = m.key, s.has = true, s.vol = 9, s.n = 60, s.hz = 262, s.fi = 261.6, s.P = 300;
           s.act = {0};
           s.chs.assign(m.chans.size(), xnChView{});
           for (auto& ch : s.chs) ch.v = 9, ch.p = 200, ch.hz = 262;
           s.regs.assign(24, 0);
           s.regs[2] = 0x3f;
           s.cur = {1, 2, 3, 0};
           for (size_t i = 0; i < s.pre.size(); i++) s.pre[i] = float(i % 40 < 20 ? 0.5 : -0.5);
           for (size_t i = 0; i < s.post.size(); i++) s.post[i] = float(i % 40 < 20 ? 0.4 : -0.4);
         }},
        {"a register and the driver's place", [&] { snap().regs[2] = 0x10, snap().cur = {2, 3, 4, 1}; }},
        {"the note ending", [&] { snap().vol = 0, snap().has = false; }},
    };
    for (const auto& [what, change] : changes) {
      change();
      d->markDirty();
      step(what);
      step(std::string(what) + ", a frame later");
    }
    d->p = xnDefault();
    snap() = xnSnap();
  }
}

// On the screen, over silence, a frame redraws the tiles where the counter moved the picture (the
// tick strip's position, the lane markers, the frame number, the noise bits) and no others: the
// register view, the output views and the cards that stand are never drawn again.
TEST_F(Panel, OverSilenceAFrameRedrawsOnlyWhereTheCounterMovedThePicture) {
  struct Pin {
    ~Pin() { ui::fixedNow = -1; }
  } pin;
  struct Page : plat::Game {
    ui::Ctx* c = nullptr;
    xnDev* d = nullptr;
    bool update() override { return true; }
    void draw(plat::Image& s) override {
      plat::screenFrameBegin();
      c->begin(s);
      c->FillStyle = ui::pal[7];
      c->FillRect(0, 0, s.width(), s.height());
      d->paint(*c, 868, 500);
      c->flush();
      plat::screenFrameEnd();
    }
    void layout(double w, double h, double& sw, double& sh) override { sw = w, sh = h; }
  } page;
  page.c = c.get(), page.d = d.get();
  plat::headless::Input in;
  ui::fixedNow = 5000;
  chip("nes");
  plat::redrawWhole();
  for (int i = 0; i < 3; i++) {
    ui::fixedNow += 1000.0 / 60;
    plat::headless::step(page, in);
  }
  int64_t most = 0, moved = 0;
  for (int i = 0; i < 30; i++) {
    ui::fixedNow += 1000.0 / 60;
    plat::headless::step(page, in);
    const plat::FrameDamage f = plat::frameDamage();
    EXPECT_FALSE(f.whole) << i;
    most = std::max(most, f.area), moved += f.area > 0;
  }
  EXPECT_GT(moved, 20) << "the counter moves the picture on nearly every frame";
  // The strip's position, four lane markers, the frame number and the noise card's bits, each a
  // tile or two of 32 pixels: about a twentieth of the panel's tiles.
  EXPECT_LE(most, 24 * 32 * 32);
}

}  // namespace
