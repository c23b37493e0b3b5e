// Panel editing as injected presses and drags: the lane layout, cells past a table's end, the
// wave stroke, the loop marks, the SID's output box, the tick strip and the double click; and the
// painter recording its zones headless.
#include "builtin/chip/device.h"
#include "rig.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "wa/context.h"

using namespace chiptest;

namespace {

// One device on an offline context, with no window. Tests edit the device by calling its press,
// drag and paint methods directly, so any zone that paint would record has to be set by hand or
// painted first.
struct Rig {
  wa::ContextP ac = wa::NewOffline(2, 4800, 48000);
  devices::Host h;
  devices::InstP in;
  xnDevP d;
  // The shared tables are built first, and the device is created between Begin and End on the
  // context. The lanes are laid out at the end because presses are resolved against them and no
  // paint has run yet.
  Rig() {
    tables();
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.playing = [] { return true; };  // no auditions in these cases
    ac->Begin(&h);
    in = xn2Create(h);
    ac->End();
    d = xnDevOf(*in);
    d->layoutLanes();
  }
};

// The rows follow one rule: the height is (hi - lo + 1) * px, the cells start 12 below the header,
// and the next header sits 8 below the cells. For "vol" that is 16 * 3 = 48, so it spans 64 to 112
// and "duty" starts at 120. The width of 416 is 32 cells of 13 pixels.
TEST(ChipPanel, LaneLayout) {
  Rig r;
  struct {
    int k;
    int64_t lo, hi;
    double px, hy, y, h;
    const char* label;
  } want[] = {{0, 0, 15, 3, 52, 64, 48, "vol"},
              {1, 0, 3, 10, 120, 132, 40, "duty"},
              {2, -12, 12, 1.5, 180, 192, 37.5, "arp"},
              {3, -8, 8, 2.25, 237.5, 249.5, 38.25, "pitch"}};
  ASSERT_EQ(r.d->lanes.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    auto& l = r.d->lanes[i];
    EXPECT_EQ(l.L.k, want[i].k);
    EXPECT_EQ(l.L.lo, want[i].lo);
    EXPECT_EQ(l.L.hi, want[i].hi);
    EXPECT_DOUBLE_EQ(l.L.px, want[i].px);
    EXPECT_DOUBLE_EQ(l.hy, want[i].hy);
    EXPECT_DOUBLE_EQ(l.y, want[i].y);
    EXPECT_DOUBLE_EQ(l.h, want[i].h);
    EXPECT_EQ(l.L.label, want[i].label);
    EXPECT_EQ(l.x, 256);
    EXPECT_EQ(l.w, 416);
  }
  r.d->setChip("6581");
  // A chip change alters the labels and scales, so the lanes are laid out again before they are
  // read.
  r.d->layoutLanes();
  EXPECT_EQ(r.d->lanes[0].L.label, "adsr");
  EXPECT_EQ(r.d->lanes[1].L.label, "width");
  EXPECT_DOUBLE_EQ(r.d->lanes[1].L.px, 2.5);
  EXPECT_EQ(r.d->tickR.x, 256);
  EXPECT_EQ(r.d->tickR.y, 32);
}

// Positions are built as 256 + 13 * cell plus a few pixels, which lands inside that cell. The
// expected values rest on the default tables, where Vol has Len 16 and Loop 15 and Duty loops from
// 2.
TEST(ChipPanel, Editing) {
  struct {
    const char* name;
    std::function<void(xnDev&)> act;
    std::function<void(const xnDev&)> check;
  } cases[] = {
      {"a cell past Len lengthens the table and carries a held loop",
       [](xnDev& d) { d.down(256 + 13 * 20 + 5, 64 + 1); },
       [](const xnDev& d) {
         EXPECT_EQ(d.p.T.Vol.Len, 21);
         EXPECT_EQ(d.p.T.Vol.Loop, 20);
         EXPECT_EQ(d.p.T.Vol.D[20], 15);
       }},
      {"a cell past Len keeps a loop that was not held",
       [](xnDev& d) { d.down(256 + 13 * 10 + 5, 132 + 1); },
       [](const xnDev& d) {
         EXPECT_EQ(d.p.T.Duty.Len, 11);
         EXPECT_EQ(d.p.T.Duty.Loop, 2);
         EXPECT_EQ(d.p.T.Duty.D[10], 3);
       }},
      {"a fast drag fills every cell between two events on the straight line",
       [](xnDev& d) {
         d.down(256 + 5, 64 + 1);             // cell 0 at the top: 15
         // A single move event jumps ten cells. At 3 pixels a level, 46 pixels down is 15 whole
         // levels below the top, hence 0.
         d.dragMove(256 + 13 * 10 + 5, 64 + 46);  // cell 10 at the bottom: 0
         d.up();
       },
       [](const xnDev& d) {
         EXPECT_EQ(d.p.T.Vol.D[0], 15);
         EXPECT_EQ(d.p.T.Vol.D[10], 0);
         for (int i = 1; i < 10; i++) {
           // Rounding to whole levels may repeat a value, but a falling stroke must never rise
           // again.
           EXPECT_LE(d.p.T.Vol.D[size_t(i)], d.p.T.Vol.D[size_t(i - 1)]) << i;
         }
         EXPECT_NEAR(double(d.p.T.Vol.D[5]), 7.5, 1.01);
       }},
      {"the loop end drags to 1 .. 32 and pulls the loop start along",
       [](xnDev& d) {
         // Header presses are measured in cell boundaries. Boundary 16 is 0 from the end and 1
         // from the loop start, so the end is grabbed. Dragging it to 4 would leave Loop at 15
         // outside the table, so Loop drops to the last cell, 3.
         d.down(256 + 13 * 16, 52 + 2);  // at Len 16, loop 15: nearer to the end
         d.dragMove(256 + 13 * 4, 54);
         d.up();
       },
       [](const xnDev& d) {
         EXPECT_EQ(d.p.T.Vol.Len, 4);
         EXPECT_EQ(d.p.T.Vol.Loop, 3);
       }},
      {"a press between end and loop start takes the end at or right of the loop mark",
       [](xnDev& d) {
         // Len and Loop are set two apart so that a boundary exists which is equally far from both
         // marks.
         d.p.T.Vol.Len = 10, d.p.T.Vol.Loop = 8;
         d.down(256 + 13 * 9, 54);  // g = 9: one from each
         d.dragMove(256 + 13 * 12, 54);
       },
       [](const xnDev& d) {
         EXPECT_EQ(d.p.T.Vol.Len, 12);
         EXPECT_EQ(d.p.T.Vol.Loop, 8);
       }},
      {"the loop start never passes the table's last cell",
       [](xnDev& d) {
         // This is 175 pixels in, or boundary 13.5: nearer to the loop start at 15 than to the end
         // at 16. The drag to 30 is then held at Len - 1 = 15, and Len does not grow.
         d.down(256 + 13 * 15 - 20, 54);  // near loop 15 from the left: the start
         d.dragMove(256 + 13 * 30, 54);
       },
       [](const xnDev& d) { EXPECT_EQ(d.p.T.Vol.Loop, 15); }},
      {"400 pixels of tick strip span the rate",
       [](xnDev& d) {
         d.p.Rate = 12;
         // The press only anchors the drag. Moving 400 pixels right from the lowest rate, 12,
         // reaches the highest, 240.
         d.down(256, 35);
         d.dragMove(256 + 400, 35);
       },
       [](const xnDev& d) { EXPECT_EQ(d.p.Rate, 240); }},
      {"a double click on the pitch lane restores the default vibrato",
       [](xnDev& d) {
         // A one-cell table replaces the default first, so the check can tell a restored table
         // from an untouched one.
         d.p.T.Pit = xnTbl(std::vector<int64_t>{3}, 1, 0);
         d.dblclick(256 + 30, 249.5 + 10);
       },
       [](const xnDev& d) {
         EXPECT_EQ(d.p.T.Pit.Len, 20);
         EXPECT_EQ(d.p.T.Pit.Loop, 12);
         EXPECT_EQ(d.p.T.Pit.D[14], 2);
       }},
      {"cells beyond the 32nd are ignored",
       [](xnDev& d) {
         // Cell 31 is the last that exists, and the press lengthens the table to 32. The drag to
         // cell 40 must not lengthen it further.
         d.down(256 + 13 * 31 + 2, 64 + 1);
         d.dragMove(256 + 13 * 40, 64 + 1);
       },
       [](const xnDev& d) { EXPECT_EQ(d.p.T.Vol.Len, 32); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case keeps one edit from leaking into the next.
    Rig r;
    c.act(*r.d);
    c.check(*r.d);
  }
}

TEST(ChipPanel, WaveStrokeAndOutBox) {
  Rig r;
  r.d->setChip("gb");
  // The box is placed by hand because nothing has been painted. At 224 by 64 it gives 32 columns
  // of 7 pixels and 16 levels of 4 pixels.
  r.d->waveR = rr{16, 200, 224, 64};
  r.d->down(16 + 1, 200 + 1);  // column 0, level 15
  EXPECT_EQ(r.d->p.Kind, 1) << "the wave box picks the chip's drawn kind";
  r.d->dragMove(16 + 223, 200 + 63);  // column 31, level 0: one event
  for (int i = 0; i < 32; i++) {
    // 63 * i / 31 is the height of the straight stroke at column i. Column 0 gives 16, which is
    // clamped to 15, and column 31 gives 16 - 15.75 = 0.25, which floors to 0. The check allows
    // one level of difference for rounding in between.
    int want = std::clamp(int(std::floor(16 - 16 * (63.0 * i / 31) / 64)), 0, 15);
    EXPECT_NEAR(double(r.d->p.Wave[size_t(i)]), want, 1) << i;
  }
  EXPECT_EQ(r.d->p.Wave[0], 15);
  EXPECT_EQ(r.d->p.Wave[31], 0);
  r.d->up();

  // The box keeps 8 pixels free on either side, so 180 of its 196 pixels carry the value. A press
  // 90 pixels into that range sets 0.5.
  r.d->outR = rr{688, 52, 196, 60};
  r.d->down(688 + 8 + 90, 60);
  r.d->up();
  EXPECT_NEAR(r.d->p.Out, 90.0 / 180, 1e-12);
  // On a SID the box picks the cutoff register nearest the target, and turns the filter off past .985.
  r.d->setChip("6581");
  r.d->down(688 + 8 + 90, 60);
  r.d->up();
  // The middle of the box is the middle of a logarithmic scale from 20 Hz to 20 kHz, about 632 Hz.
  double target = 20 * std::pow(1000.0, 0.5);
  int best = 0;
  double be = 1e300;
  for (int x = 0; x <= 2040; x += 8) {
    // Distance is taken between logarithms, so it measures a ratio and not a difference in hertz.
    // The floor of 30 Hz keeps very low cutoffs from reaching the logarithm.
    double e = std::fabs(std::log(std::max(30.0, xnSidF0(6581, x)) / target));
    // The strict comparison keeps the lowest register value on a tie.
    if (e < be) be = e, best = x;
  }
  EXPECT_DOUBLE_EQ(r.d->p.Tone, best / 2047.0);
  // 195 - 8 = 187 pixels is beyond the 180 that carry the value, so the position is past .985 and
  // Tone becomes 1.
  r.d->down(688 + 195, 60);
  r.d->up();
  EXPECT_EQ(r.d->p.Tone, 1);
  r.d->settle();
  EXPECT_EQ(r.d->sh->vals[1]->S, "filter off");
}

// Picking a chip resets Kind and loads that chip's own Tone, but keeps a voice count the new kind
// can play. Picking a kind with fewer channels cuts the count.
TEST(ChipPanel, ChipAndKindPicks) {
  Rig r;
  r.d->p.Voices = 2;
  r.d->setChip("snes");
  EXPECT_EQ(r.d->p.Kind, 0);
  EXPECT_EQ(r.d->p.Tone, 0.5);
  EXPECT_EQ(r.d->p.Voices, 2);
  r.d->setChip("tia");
  EXPECT_EQ(r.d->p.Tone, 1);
  // Three kind cards are set by hand in place of a paint. The press at y 100 falls in the second,
  // which covers 94 to 132.
  r.d->kindRs = {rr{16, 52, 224, 38}, rr{16, 94, 224, 38}, rr{16, 136, 224, 38}};
  r.d->p.Voices = 2;
  r.d->setChip("nes");
  r.d->down(20, 100);
  EXPECT_EQ(r.d->p.Kind, 1);
  EXPECT_EQ(r.d->p.Voices, 1) << "the triangle has one channel";
  EXPECT_EQ(r.d->cursorAt(20, 100), "pointer");
  // The cursor follows the zone under the pointer: y 70 is among the cells of the first lane, y 56
  // is in its header where the loop marks are dragged, and y 590 is below everything.
  EXPECT_EQ(r.d->cursorAt(300, 70), "crosshair");
  EXPECT_EQ(r.d->cursorAt(300, 56), "ew-resize");
  EXPECT_EQ(r.d->cursorAt(5, 590), "default");
}

TEST(ChipPanel, HeadlessPaintRecordsTheZones) {
  Rig r;
  ui::Ctx c;
  c.beginSize(900, 560);
  r.d->paint(c, 868, 500);
  EXPECT_EQ(r.d->tabs.size(), 10u);
  EXPECT_EQ(r.d->kindRs.size(), 3u);
  EXPECT_FALSE(r.d->waveR) << "no drawn kind on the nes";
  ASSERT_TRUE(r.d->outR);
  // The press uses the rectangle the paint has just recorded, so drawing and hit testing are
  // checked against each other. Index 3 is the fourth tab.
  r.d->down(r.d->tabs[3].r.x + 2, r.d->tabs[3].r.y + 2);
  EXPECT_EQ(r.d->p.Chip.sv(), "gb");
  // The wave box is recorded by paint, so it appears only once the new chip has been painted.
  r.d->paint(c, 868, 500);
  EXPECT_TRUE(r.d->waveR) << "the game boy's wave kind is drawn";
}

}  // namespace

namespace {

TEST(ChipPainter, FrameClockStatusAndNoise) {
  Rig r;
  ui::Ctx c;
  c.beginSize(900, 560);
  // Unpins the clock on every way out of the test, including an early return from a failed
  // assertion. Otherwise later tests would run at a frozen time.
  struct Pin {
    ~Pin() { ui::fixedNow = -1; }
  } pin;
  r.d->p.Rate = 50;  // a frame every 20 ms: the clock's steps count exactly
  ui::fixedNow = 1000;
  r.d->paint(c, 868, 500);
  EXPECT_EQ(r.d->frames, 0) << "the first paint does not advance";
  int64_t l0 = r.d->lfsr;
  ui::fixedNow = 1020;
  r.d->paint(c, 868, 500);
  EXPECT_NEAR(r.d->frames, 1, 1e-9);
  // The register is 15 bits wide: it shifts right, and the XOR of bits 0 and 1 enters at bit 14.
  // From 1 the next value is 0x4000; from 3 it is 1, because equal bits feed back 0.
  EXPECT_EQ(r.d->lfsr, (l0 >> 1) | (((l0 ^ (l0 >> 1)) & 1) << 14)) << "one frame crossed, one step";
  int64_t l1 = r.d->lfsr;
  ui::fixedNow += 40;
  r.d->paint(c, 868, 500);
  int64_t l2 = (l1 >> 1) | (((l1 ^ (l1 >> 1)) & 1) << 14);
  EXPECT_EQ(r.d->lfsr, (l2 >> 1) | (((l2 ^ (l2 >> 1)) & 1) << 14)) << "two frames crossed, two steps";
  double before = r.d->frames;
  ui::fixedNow += 5000;
  r.d->paint(c, 868, 500);
  // The 5000 ms gap counts as 0.1 s, which at 50 frames a second is 5 frames. Added to the 1 and 2
  // before it, the counter stands at 8, the number the status line shows next.
  EXPECT_NEAR(r.d->frames - before, 50 * 0.1, 1e-9) << "a long pause counts 0.1 s";
  EXPECT_NE(r.d->lastStatus.find("frame 0008"), std::string::npos) << r.d->lastStatus;
  // One more frame takes the counter to 10000.5, whose last four digits are 0000.
  r.d->frames = 9999.5;
  ui::fixedNow += 20;
  r.d->paint(c, 868, 500);
  EXPECT_NE(r.d->lastStatus.find("frame 0000"), std::string::npos) << "9999 wraps to 0000: " << r.d->lastStatus;
  EXPECT_EQ(r.d->lastStatus.rfind("2a03  1.789773 mhz  frame ", 0), 0u) << r.d->lastStatus;
  r.d->paint(c, 300, 500);
  EXPECT_EQ(r.d->lastStatus, "1.789773 mhz") << "a narrow surface shows the clock alone";
  // A surface of width 0 leaves the zones as they were.
  auto tabs = r.d->tabs.size();
  r.d->paint(c, 0, 500);
  EXPECT_EQ(r.d->tabs.size(), tabs);
}

// Over silence the panel moves only with its frame counter: paints at one pinned time sign the
// same and claim no drawing the signature cannot see; a paint after a frame has passed differs.
TEST(ChipPainter, OverSilenceOnlyTheFrameCounterMovesThePanel) {
  Rig r;
  ui::Ctx c;
  c.beginSize(900, 560);
  struct Pin {
    ~Pin() { ui::fixedNow = -1; }
  } pin;
  r.d->p.Rate = 50;
  // Paints once with the signature on and returns it. The signature is cleared first so that two
  // paints can be compared, and flush comes before the reading so that pending drawing is counted.
  auto sign = [&] {
    c.sigOn = true;
    c.sig = 0;
    c.live = false;
    r.d->paint(c, 868, 500);
    c.flush();
    EXPECT_FALSE(c.live);
    c.sigOn = false;
    return c.sig;
  };
  ui::fixedNow = 1000;
  // The first paint does not advance the counter, so its signature is discarded and the comparison
  // starts from the second.
  sign();
  ui::fixedNow = 2000;
  const uint64_t a = sign();
  EXPECT_EQ(sign(), a) << "the same time, the same panel";
  // At 50 frames a second 10 ms is half a frame, so the whole frame number is unchanged. The 20 ms
  // added below carry it over the next boundary.
  ui::fixedNow += 10;
  EXPECT_EQ(sign(), a) << "half a frame: the counter has not reached the next";
  ui::fixedNow += 20;
  EXPECT_NE(sign(), a) << "the next frame steps the tick strip, the markers and the frame number";
}

TEST(ChipPainter, TabsByMeasuredWidth) {
  Rig r;
  ui::Ctx c;
  c.beginSize(900, 560);
  r.d->paint(c, 868, 500);
  // x is where a label starts. Its zone reaches 4 pixels beyond the text on both sides, and the
  // step of the text width plus 12 leaves 4 pixels between neighbouring zones.
  double x = 16;
  for (auto& t : r.d->tabs) {
    const xnMeta* m = metaOf(t.k);
    ASSERT_TRUE(m);
    double tw = ui::textW(m->label, ui::defaultFont);
    EXPECT_DOUBLE_EQ(t.r.x, x - 4);
    EXPECT_DOUBLE_EQ(t.r.w, tw + 8);
    x += tw + 12;
  }
}

}  // namespace

namespace {

// The snapshot is filled by hand, so the texts can be checked without sound. It counts as live
// only while its key equals the panel's chip.
TEST(ChipViews, TuningLineAndChannelRows) {
  Rig r;
  xnSnap& s = r.d->snap;
  s.key = "nes";
  s.has = true;
  s.vol = 15;
  s.m = 69;
  s.n = 69;
  s.P = 253;
  s.fi = 440;
  // Period 253 divides the clock by 16 * (253 + 1) = 4064, which gives 440.4 Hz. That is 1.56
  // cents above 440 and is shown as +2.
  s.hz = 1789773.0 / 4064;
  s.chs.assign(4, xnChView{});
  s.chs[0] = {0xfd, 15, s.hz, 0, 0};
  s.act = {0};
  EXPECT_EQ(r.d->tuningLine(), "$0fd  440.0 > 440.4 hz  +2 ct");
  struct {
    double cents;
    const char* tail;
  } signs[] = {{0.4, "+0 ct"}, {-0.4, "0 ct"}, {-12.6, "-13 ct"}};
  for (auto& c : signs) {
    // Turns the cents back into a frequency: -12.6 cents is about 436.8 Hz, and the text rounds it
    // to -13.
    s.hz = 440 * std::pow(2.0, c.cents / 1200);
    std::string t = r.d->tuningLine();
    EXPECT_EQ(t.substr(t.size() - std::string(c.tail).size()), c.tail) << t;
  }
  auto [reg, hz] = r.d->channelTexts(0);
  EXPECT_EQ(reg, "$0fd");
  EXPECT_EQ(hz, "440");
  EXPECT_EQ(r.d->channelTexts(3).first, "$000");
  s.key = "gb";
  EXPECT_EQ(r.d->channelTexts(0).first, "-") << "not live: the snapshot is another chip's";
  EXPECT_EQ(r.d->tuningLine(), "note = clock / period register");
  r.d->setChip("gb");
  // Bit 0 of pan is the left side and bit 1 the right, so 3 is both.
  s.chs[0].pan = 1, s.chs[1].pan = 2, s.chs[2].pan = 3;
  EXPECT_EQ(r.d->panText(0), "l-");
  EXPECT_EQ(r.d->panText(1), "-r");
  EXPECT_EQ(r.d->panText(2), "lr");
  r.d->setChip("gen");
  EXPECT_EQ(r.d->tableChannels(), (std::vector<int>{0, 1, 2, 3, 4, 5})) << "ten channels: only the kind's";
  r.d->setChip("snes");
  EXPECT_EQ(r.d->tableChannels().size(), 8u);
}

// Compares the drawn output curve with the reference model for four chips at both ends and the
// middle of Out.
TEST(ChipViews, StageCurveAndCaptions) {
  QV_NEED_MODELS();
  for (const char* key : {"nes", "gb", "ay", "6581"})
    for (double out : {0.0, 0.5, 1.0}) {
      Rig r;
      r.d->setChip(key);
      r.d->p.Out = out;
      auto ys = r.d->stageCurve();
      const xnOutSpec& o = r.d->curMeta().out;
      // Joins the corner frequencies with commas into one text. A chip without corners gives an
      // empty one.
      auto join = [](const std::vector<double>& v) {
        std::string t;
        for (double d : v) t += (t.empty() ? "" : ",") + qvtest::num(d);
        return t;
      };
      EXPECT_TRUE(qvtest::runModel("stage_view.py", {"'" + join(o.hp) + "'", "'" + join(o.lp) + "'", qvtest::num(o.cap),
                                                     qvtest::num(out), qvtest::writeF64(ys)}))
          << key << " " << out;
      if (out == 0) EXPECT_NEAR(ys[0], 348, 1e-4) << key << ": Out 0 takes every high-pass corner away";
    }
  Rig r;
  EXPECT_EQ(r.d->stageCaptions(), (std::vector<std::string>{"hp 90", "hp 440", "lp 14.0k"}));
  r.d->setChip("gb");
  EXPECT_EQ(r.d->stageCaptions(), (std::vector<std::string>{"cap 28"}));
}

TEST(ChipViews, DetuneAndScopeTrigger) {
  Rig r;
  auto d = r.d->detune();
  for (double v : d) {
    // Half a semitone is the furthest a pitch can lie from its nearest note, so no reading may
    // exceed 50 cents.
    EXPECT_LE(std::fabs(v), 50);
  }
  // Index 9 is A when the row counts semitones from C. The expected value is the same 440.4 Hz as
  // for period 253, about 1.56 cents.
  EXPECT_NEAR(d[9], 1200 * std::log2((1789773.0 / 4064) / 440), 1e-9) << "the A of the row";
  r.d->p.Kind = 2;
  for (double v : r.d->detune()) EXPECT_EQ(v, 0) << "noise tunings report no pitch";
  std::vector<float> x(512, 1.f);
  EXPECT_EQ(scopeTrigger(x), 0u) << "never crossing: the first sample";
  // A square wave of 50 low and 50 high samples. Its first rise from negative to positive is at
  // sample 50, where the trigger has to land.
  for (size_t i = 0; i < x.size(); i++) x[i] = i % 100 < 50 ? -1.f : 1.f;
  EXPECT_EQ(scopeTrigger(x), 50u);
}

}  // namespace

namespace {

TEST(ChipRegisters, LayoutsTextsAndBits) {
  std::vector<int64_t> regs(72, 0);
  // 37 is odd, so i * 37 modulo 256 gives 72 different values, and a value taken from the wrong
  // register shows.
  for (size_t i = 0; i < regs.size(); i++) regs[i] = int64_t(i * 37 % 256);
  struct {
    const char* chip;
    const char* title;
    size_t rows;
    std::vector<size_t> tone;
  } layouts[] = {{"gb", "regs $ff10", 7, {21}},        {"nes", "regs $4000", 6, {1, 5}},
                 {"pce", "regs psg", 8, {3, 7, 11, 15, 19, 23}}, {"sms", "regs sn76489", 4, {}},
                 {"tia", "regs $15", 3, {}},            {"gen", "regs ym2612", 8, {}},
                 {"6581", "regs $d400", 5, {21, 22, 23}}, {"8580", "regs $d400", 5, {21, 22, 23}},
                 {"snes", "regs s-dsp", 9, {66, 67, 68}}, {"ay", "regs r0-r13", 6, {6}}};
  for (auto& l : layouts) {
    auto L = xnRegLayout(l.chip);
    EXPECT_EQ(L.title, l.title) << l.chip;
    EXPECT_EQ(L.rows.size(), l.rows) << l.chip;
    EXPECT_EQ(L.toneRegs, l.tone) << l.chip;
  }
  auto sms = xnRegLayout("sms");
  EXPECT_EQ(sms.digitsOf(0), 3);
  EXPECT_EQ(sms.digitsOf(1), 1);
  EXPECT_EQ(sms.digitsOf(6), 1);
  auto gen = xnRegLayout("gen");
  EXPECT_EQ(gen.digitsOf(10), 2);
  EXPECT_EQ(gen.digitsOf(48), 3);
  EXPECT_EQ(gen.digitsOf(49), 1);
  // With no registers to read, the text is one dash for each digit, so the column keeps its width.
  EXPECT_EQ(regText({}, 3, 2), "--");
  EXPECT_EQ(regText({}, 3, 1), "-");
  std::vector<int64_t> few{0xfd, 5};
  EXPECT_EQ(regText(few, 0, 3), "0fd");
  // A digit count of 0 means no padding.
  EXPECT_EQ(regText(few, 1, 0), "5");
  struct {
    const char* chip;
    int64_t F;
    const char *label, *legend;
  } bits[] = {{"nes", 1, "4004", "ddlcvvvv"},   {"nes", 2, "4008", "crrrrrrr"}, {"nes", 3, "400c", "--lcvvvv"},
              {"gb", 2, "ff1c", "-vv-----"},    {"gb", 3, "ff21", "vvvvappp"},  {"6581", 2, "d412", "nsptxrcg"},
              {"sms", 1, "att 2", "1cc1aaaa"},  {"tia", 1, "audc1", "----dddd"}, {"pce", 0, "ctl 1", "o--vvvvv"},
              {"gen", 0, "b0 fm1", "--fffaaa"}, {"gen", 12, "psg att", "1cc1aaaa"}, {"snes", 3, "adsr1 v3", "edddaaaa"},
              {"ay", 0, "r7", "iinnnttt"}};
  for (auto& b : bits) {
    auto r = xnRegBits(b.chip, regs, b.F);
    EXPECT_EQ(r.label, b.label) << b.chip << " " << b.F;
    EXPECT_EQ(r.legend, b.legend) << b.chip << " " << b.F;
  }
  EXPECT_EQ(xnRegBits("sms", regs, 1).value, regs[3] | (1 << 5) | 0x90);
  // Register 51 holds 51 * 37 % 256 = 0x5f, of which the low four bits are the attenuation. With
  // the channel number 1 in bits 5 and 6 and the fixed bits 0x90, the byte is 0xbf.
  EXPECT_EQ(xnRegBits("gen", regs, 7).value, (1 << 5) | (regs[51] & 15) | 0x90);
}

// regChanged keeps the time at which each register last changed, and regPrev the values to compare
// with. A snapshot that is not live must leave both alone, or another chip's values would make
// registers flash.
TEST(ChipRegisters, FlashMemory) {
  Rig r;
  ui::Ctx c;
  c.beginSize(900, 560);
  struct Pin {
    ~Pin() { ui::fixedNow = -1; }
  } pin;
  ui::fixedNow = 5000;
  r.d->snap.key = "gb";  // another chip's snapshot: not live
  r.d->drawRegs(c, 712);
  EXPECT_TRUE(r.d->regPrev.empty());
  r.d->snap.key = "nes";
  r.d->snap.regs.assign(24, 0);
  r.d->drawRegs(c, 712);
  EXPECT_EQ(r.d->regChanged.size(), 24u) << "the first live paint marks every register";
  ui::fixedNow = 5500;
  r.d->snap.regs[3] = 7;
  r.d->drawRegs(c, 712);
  EXPECT_EQ(r.d->regChanged[3], 5500);
  EXPECT_EQ(r.d->regChanged[2], 5000) << "a register that kept its value does not flash";
}

}  // namespace

namespace {

TEST(ChipLanes, CaptionsAndBrackets) {
  struct {
    const char* chip;
    int kind;
    int lane;
    const char* caption;
  } cases[] = {{"6581", 0, 0, "a0 d9 s6 r9"},  {"nes", 1, 0, "on / off only"}, {"gb", 1, 0, "nr32 0 25 50 100"},
               {"nes", 0, 0, "4 bit"},         {"snes", 0, 0, "vol x8"},         {"nes", 1, 1, "not on this channel"},
               {"nes", 0, 1, "50"},            {"gen", 0, 1, "2"},               {"nes", 0, 3, "1 = period step"},
               {"nes", 0, 2, ""}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.caption);
    Rig r;
    r.d->setChip(c.chip);
    // Kind is set after the chip because choosing a chip resets it.
    r.d->p.Kind = c.kind;
    EXPECT_EQ(r.d->laneCaption(c.lane), c.caption);
  }
  Rig r;
  // Default tables: Vol holds its last cell (no "loop"), Duty loops from 2, Arp is one cell.
  EXPECT_FALSE(r.d->loopText(0));
  EXPECT_TRUE(r.d->loopText(1));
  EXPECT_TRUE(r.d->loopText(2));
  r.d->setChip("6581");
  // On the SID the volume table is played as a fitted envelope, so the caption comes with a curve
  // of 32 points, one for each cell a table can have.
  auto [cap, curve] = r.d->volCaption();
  ASSERT_EQ(curve.size(), 32u);
  EXPECT_EQ(curve, xnSidCurve(xnFitADSR(r.d->p.T, r.d->p.Rate), 32, r.d->p.Rate)) << "the fitted curve";
  ui::Ctx c;
  c.beginSize(900, 560);
  r.d->paint(c, 868, 500);
}

}  // namespace

namespace {

TEST(ChipKinds, CardsAndNoisePictures) {
  Rig r;
  ui::Ctx c;
  c.beginSize(900, 560);
  struct {
    const char* chip;
    std::vector<double> heights;
  } cards[] = {{"nes", {48, 48, 48}}, {"gb", {48, 104, 48}}, {"gen", {38, 38, 38, 38, 38, 38}}, {"snes", {104, 48, 48, 48}}};
  for (auto& k : cards) {
    r.d->setChip(k.chip);
    r.d->paint(c, 868, 500);
    ASSERT_EQ(r.d->kindRs.size(), k.heights.size()) << k.chip;
    // Cards are stacked from y 32 with 6 pixels between them. On the gb the second card starts at
    // 32 + 48 + 6 = 86, and its drawn wave makes it 104 high instead of 48.
    double y = 32;
    for (size_t i = 0; i < k.heights.size(); i++) {
      EXPECT_EQ(r.d->kindRs[i].h, k.heights[i]) << k.chip << " " << i;
      EXPECT_EQ(r.d->kindRs[i].y, y);
      EXPECT_EQ(r.d->kindRs[i].x, 16);
      EXPECT_EQ(r.d->kindRs[i].w, 184);
      y += k.heights[i] + 6;
    }
  }
  r.d->setChip("gb");
  r.d->paint(c, 868, 500);
  ASSERT_TRUE(r.d->waveR);
  EXPECT_EQ(r.d->waveR->x, 24);
  EXPECT_EQ(r.d->waveR->y, 32 + 48 + 6 + 24);
  // The 184 pixels of the card less 8 on either side.
  EXPECT_EQ(r.d->waveR->w, 168);
  struct {
    const char* chip;
    int kind;
    double tone;
    int n;
    std::vector<int> taps;
  } bits[] = {{"6581", 3, 0.45, 17, {12, 17}}, {"nes", 2, 0.5, 15, {0, 1}}, {"sms", 1, 0.2, 16, {0, 3}},
              {"sms", 1, 1, 15, {0, 1}},      {"sms", 2, 1, 15, {0}},     {"ay", 1, 0.2, 17, {0, 3}},
              {"tia", 1, 1, 5, {0, 2}},       {"tia", 2, 1, 9, {0, 4}},   {"gen", 5, 0, 16, {0, 3}},
              {"pce", 1, 0.5, 15, {0, 1}}};
  for (auto& b : bits) {
    r.d->setChip(b.chip);
    r.d->p.Kind = b.kind;
    r.d->p.Tone = b.tone;
    // A one-cell Duty table of 0 fixes the noise mode, so the default table cannot change the
    // taps.
    r.d->p.T.Duty = xnTbl(std::vector<int64_t>{0}, 1, 0);
    auto got = r.d->noiseBits(r.d->curKind(), true);
    EXPECT_EQ(got.n, b.n) << b.chip;
    EXPECT_EQ(got.taps, b.taps) << b.chip;
  }
  // The NES noise in its 93 mode marks taps 0 and 6.
  r.d->setChip("nes");
  r.d->p.Kind = 2;
  r.d->p.T.Duty = xnTbl(std::vector<int64_t>{1}, 1, 0);
  EXPECT_EQ(r.d->noiseBits(r.d->curKind(), true).taps, (std::vector<int>{0, 6}));
  // Idle, the picture shows the panel's own register; a periodic kind a walking bit.
  r.d->lfsr = 0x1234;
  EXPECT_EQ(r.d->noiseBits(r.d->curKind(), true).mask, 0x1234);
  r.d->setChip("sms");
  r.d->p.Kind = 2;
  // The walking bit takes its place from the frame count: 21 modulo a register of 16 bits is 5.
  r.d->frames = 21;
  EXPECT_EQ(r.d->noiseBits(r.d->curKind(), true).mask, 1 << 5);
}

TEST(ChipKinds, Pictures) {
  // No Rig is made here, so the shared tables have to be built explicitly.
  tables();
  auto fm = xnFmShape("fm bell", 8, 96);
  ASSERT_EQ(fm.size(), 96u);
  double m = 0;
  for (double v : fm) m = std::max(m, std::fabs(v));
  EXPECT_NEAR(m, 1, 1e-12) << "normalised";
  EXPECT_TRUE(xnFmShape("psg", 0, 96).empty());
  auto saw = xnSnesShape("saw", 96);
  ASSERT_EQ(saw.size(), 96u);
  EXPECT_GT(saw[10], saw[40]) << "a falling saw";
  auto pulse = xnSidShape("pulse", 8, 6581, 96);
  int high = 0;
  // The comparison adds 1 for each high point, so the sum is the number of points in the high part
  // of the pulse.
  for (double v : pulse) high += v > 0.5;
  EXPECT_NEAR(high, 96 * (1 - 2176.0 / 4096), 1) << "high from width 8 x 256 + 128 of 4096 on";
  for (double v : xnSidShape("noise", 0, 6581, 96)) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
  }
}

}  // namespace
