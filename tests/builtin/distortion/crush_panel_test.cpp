// The crush as a device and its view: texts and signature, saved settings, randomize on its
// archetypes, the back history, the view's press modes and drags, and the staircase and spectrum
// painted headless.
#include <gtest/gtest.h>

#include <cmath>

#include "base/random.h"
#include "builtin/distortion/distortion.h"
#include "builtin/distortion/history.h"
#include "builtin/distortion/panel_view.h"
#include "builtin/distortion/rig.h"
#include "builtin/time/model.h"
#include "ui/paint.h"

using namespace distortion;
using qvtest::DistRig;
using qvtest::parse;
using qvtest::text;

namespace {

std::vector<std::string> barTexts(const xb12Dev& d) {
  std::vector<std::string> r;
  for (auto& v : d.fr->vals) r.push_back(v->S);
  return r;
}

}  // namespace

// Follows the defaults from the bar texts through the saved form to the values the processor
// holds.
TEST(CrushDevice, ANewCrushShowsItsDefaults) {
  DistRig r("xb-12");
  ASSERT_TRUE(r.in);
  auto d = xb12Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "crush");
  EXPECT_EQ(barTexts(*d), (std::vector<std::string>{"clock 11.0khz", "bits 6.0", "filter open", "jitter 0"}));
  // The signature is the four values at three decimals run together: 0.677, 0.333, 0.000 and
  // 0.000.
  EXPECT_EQ(d->paramSig(), "0.6770.3330.0000.000");
  EXPECT_EQ(text(r.in->defaults()), R"({"clock":0.677,"bits":0.333,"filter":0,"jitter":0,"bypass":false})");
  // The saved form holds dither, which the defaults above leave out.
  EXPECT_EQ(text(r.in->getParams()), R"({"clock":0.677,"bits":0.333,"filter":0,"jitter":0,"dither":0,"bypass":false})");
  EXPECT_FALSE(d->ditherB->On);
  // The processor's core is read only after a render, once it has taken the panel's settings.
  r.ac->StartRendering();
  EXPECT_NEAR(d->proc->core.rate, 10989, 1);
  EXPECT_EQ(d->proc->core.p.Bits, 0.333);
  EXPECT_TRUE(d->proc->on);
}

TEST(CrushDevice, ValueTexts) {
  // The index picks the parameter: 0 clock, 1 bits, 2 filter, 3 jitter. Bits read as 1 + 15v, so
  // 0.1 gives 2.5. The filter is a multiple, 2 to the power 3 - 3.25v: 0.13 gives 5.97 and 1 gives
  // 0.84.
  struct Case {
    size_t i;
    double v;
    const char* s;
  } cases[] = {{0, 0.3, "clock 2.0khz"}, {0, 0.9, "clock 30.4khz"}, {1, 0.1, "bits 2.5"},     {1, 0.75, "bits 12.2"},
               {2, 0.1277, "filter open"}, {2, 0.13, "filter 5.97x"}, {2, 1, "filter 0.84x"}, {3, 0.4, "jitter 40"}};
  for (const auto& c : cases) EXPECT_EQ(xbText(c.i, c.v), c.s) << c.i << " " << c.v;
  // The two conversions undo each other, and frequencies outside the scale stop at 0 and 1.
  EXPECT_NEAR(xbClockNorm(xbClockHz(0.42)), 0.42, 1e-12);
  EXPECT_EQ(xbClockNorm(1), 0);
  EXPECT_EQ(xbClockNorm(1e9), 1);
}

TEST(CrushDevice, SetParamsCases) {
  // Out-of-range numbers stop at the parameter's own limits: 0.3 to 0.9 for clock, 0.1 to 0.75 for
  // bits, at most 0.4 for jitter. Dither is kept as given, even -5. A value of the wrong type is
  // ignored, so "fast" leaves the default clock and a bypass of 1 leaves it off.
  struct Case {
    const char* json;
    const char* key;
    double want;
  } cases[] = {
      {R"({"clock":1.0})", "clock", 0.9},     {R"({"clock":0.1})", "clock", 0.3},  {R"({"bits":0})", "bits", 0.1},
      {R"({"jitter":0.8})", "jitter", 0.4},   {R"({"jitter":1})", "jitter", 0.4},  {R"({"filter":1})", "filter", 1},
      {R"({"dither":0.5})", "dither", 0.5},   {R"({"dither":-5})", "dither", -5},  {R"({"clock":"fast"})", "clock", 0.677},
      {R"({"bits":1e308})", "bits", 0.75},    {R"({"bypass":1})", "bypass", 0},    {R"({"bypass":true})", "bypass", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    DistRig r("xb-12");
    r.in->setParams(*parse(c.json));
    auto s = r.in->getParams();
    // Bypass is stored as a boolean and the others as numbers, so the getter that succeeds decides
    // how to compare.
    if (auto [b, ok] = s->Bool(c.key); ok) EXPECT_EQ(b ? 1.0 : 0.0, c.want);
    else EXPECT_EQ(s->Num(c.key).first, c.want) << text(s);
  }
  // A dither of 0.5 counts as on.
  DistRig r("xb-12", parse(R"({"dither":0.5})"));
  EXPECT_TRUE(xb12Of(*r.in)->ditherB->On);
  r.ac->StartRendering();
  // The core gets the 0.5 itself, not a rounded 1.
  EXPECT_EQ(xb12Of(*r.in)->proc->core.p.Dith, 0.5);
  // Numbers that are not finite count as missing.
  DistRig n("xb-12");
  // JSON has no way to write NaN or infinity, so the object is built by hand.
  auto o = base::newObj();
  o->Set("clock", std::nan(""));
  o->Set("bits", INFINITY);
  o->Set("dither", -INFINITY);
  n.in->setParams(*o);
  EXPECT_EQ(text(n.in->getParams()), R"({"clock":0.677,"bits":0.333,"filter":0,"jitter":0,"dither":0,"bypass":false})");
}

TEST(CrushDevice, SavedSettingsComeBackByteIdentical) {
  // No value here is a default, so a setting lost on the way would show.
  const char* s = R"({"clock":0.5,"bits":0.6,"filter":0.25,"jitter":0.1,"dither":1,"bypass":true})";
  DistRig a("xb-12", parse(s));
  // The text is compared whole, which also fixes the key order and the number format.
  EXPECT_EQ(text(a.in->getParams()), s);
  // The second device is built from the first one's saved object, which closes the round trip.
  DistRig b("xb-12", a.in->getParams());
  EXPECT_EQ(text(b.in->getParams()), s);
  EXPECT_TRUE(xb12Of(*b.in)->fr->byp->On);
  // Defaults hold no dither: applied, they leave it.
  b.in->setParams(*b.in->defaults());
  EXPECT_EQ(b.in->getParams()->Num("dither").first, 1);
}

TEST(CrushDevice, RandomizeDrawsFromOneArchetypeRow) {
  DistRig r("xb-12");
  auto d = xb12Of(*r.in);
  // Each of the seven archetypes is forced in turn.
  for (size_t row = 0; row < 7; row++) {
    SCOPED_TRACE(xbArchetypes[row].n);
    // A seed whose first draw picks this row, then the same draws replayed.
    uint64_t seed = 1;
    // The first draw chooses the row as the whole part of 7 times the draw. Seeds are tried until
    // that gives the wanted row.
    for (;; seed++) {
      base::rndSeed(seed);
      if (size_t(7 * base::rnd()) == row) break;
    }
    // Forty different seeds per row, so that both outcomes of the chance draws below can come up.
    for (int rep = 0; rep < 40; rep++, seed += 1000) {
      for (;; seed++) {
        base::rndSeed(seed);
        if (size_t(7 * base::rnd()) == row) break;
      }
      base::rndSeed(seed);
      // Nine draws are the most one randomize uses: row, rate, wobble, bits, the chance of a
      // nudge, the nudge itself, filter, jitter and dither.
      double rr[9];
      for (double& v : rr) v = base::rnd();
      const xbArch& a = xbArchetypes[row];
      // The wobble scales the rate by 0.94 to 1.06.
      const double hz = (a.rate[0] + (a.rate[1] - a.rate[0]) * rr[1]) * (0.94 + 0.12 * rr[2]);
      double b = a.bits[0] + (a.bits[1] - a.bits[0]) * rr[3];
      int k = 4;
      // The nudge of up to one bit either way takes a draw only when the chance comes up. Every
      // later draw then moves along by one, which is why k counts instead of fixed indices.
      if (rr[k++] < 0.3) b += 2 * rr[k++] - 1;
      const double filt = a.filt[0] + (a.filt[1] - a.filt[0]) * rr[k++];
      const double jit = a.jit[0] + (a.jit[1] - a.jit[0]) * rr[k++];
      const double dith = rr[k++] < a.dith ? 1 : 0;
      // The same seed again, so randomize sees exactly the draws replayed above. The expected
      // values are compared for equality, so the order of draws and the arithmetic must both
      // match.
      base::rndSeed(seed);
      d->randomize();
      EXPECT_EQ(d->ps[0].V, std::clamp(xbClockNorm(hz), 0.3, 0.9));
      // Turns a depth into the 0 to 1 setting: 12 bits would be 11 / 15 = 0.733.
      EXPECT_EQ(d->ps[1].V, std::clamp((b - 1) / 15, 0.1, 0.75));
      EXPECT_EQ(d->ps[2].V, filt);
      EXPECT_EQ(d->ps[3].V, jit);
      EXPECT_EQ(d->dither, dith);
      EXPECT_EQ(d->archName, a.n);
      // The signature is stored with the name, so that a later change of the settings can be
      // noticed.
      EXPECT_EQ(d->archSig, d->paramSig());
      if (row == 0) {
        const double f = xbClockHz(d->ps[0].V);
        // 26040 Hz times 0.94 and 1.06 is 24477.6 and 27602.4, just inside these bounds.
        EXPECT_GE(f, 24477.5);
        EXPECT_LE(f, 27602.5);
      }
      if (row == 2) {
        // Even the lowest wobble leaves 37.6 kHz, above the 30.4 kHz that 0.9 stands for.
        EXPECT_EQ(d->ps[0].V, 0.9) << "40 kHz ends at the top of the clock range";
      }
    }
  }
  EXPECT_EQ(std::string(xbArchetypes[0].n), "twelve bit");
}

TEST(CrushDevice, TheBackHistory) {
  DistRig r("xb-12");
  auto d = xb12Of(*r.in);
  const int p0 = d->pushes;
  d->back();
  EXPECT_EQ(d->pushes, p0) << "back with nothing to go back to sends nothing";
  for (int i = 0; i < 65; i++) {
    d->ps[3].V = i / 1000.0;
    d->remember();
  }
  // Of 65 remembered states the history keeps 64 and drops the oldest, so the front is the one
  // with jitter 0.001.
  EXPECT_EQ(d->hist.q.size(), 64u);
  EXPECT_EQ(d->hist.q.front().v[3], 0.001);
  base::rndSeed(5);
  d->randomize();
  const std::string name = d->archName;
  // Flipping dither remembers the randomized state, so the first back returns to it, name
  // included. The second back undoes the randomize and gives the unnamed state with jitter 0.064.
  d->flipDither();
  d->back();
  EXPECT_EQ(d->archName, name);
  d->back();
  EXPECT_EQ(d->archName, "");
  EXPECT_EQ(d->ps[3].V, 0.064);
  // Emptied because a full history cannot grow, and the rows below measure growth.
  d->hist.q.clear();
  // Nothing has been painted yet, so the view's size is set by hand for the presses to find their
  // regions.
  d->W = 866, d->H = 226;
  // Each row names an action and the number of history steps it should add. A press that hits no
  // region, or settings applied from outside, add none.
  qvtest::expectHistory([&] { return d->hist.q.size(); }, [&] { d->drag.reset(); },
                        {
                            {"dither", [&] { d->flipDither(); }, 1},
                            {"randomize", [&] { d->randomize(); }, 1},
                            {"a press on the steps", [&] { d->press(100, 100); }, 1},
                            {"a press in the gap", [&] { d->press(xbViewGeom(866, 226).split + 16, 100); }, 0},
                            {"a press left of the scope", [&] { d->press(8, 100); }, 0},
                            {"settings", [&] { r.in->setParams(*parse(R"({"bits":0.5})")); }, 0},
                        });
  // The wheel on the view: a step adds one; one too small for a step is swallowed, adds nothing.
  const size_t n = d->hist.q.size();
  ui::Ev w = ui::ui.ev("wheel");
  w.Step = 1;
  ui::ui.dispatch(w, d->fr->stage, false);
  EXPECT_TRUE(w.prevented);
  EXPECT_EQ(d->hist.q.size(), n + 1);
  // This event keeps the default step, yet it must still be marked as handled.
  ui::Ev w0 = ui::ui.ev("wheel");
  ui::ui.dispatch(w0, d->fr->stage, false);
  EXPECT_TRUE(w0.prevented);
  EXPECT_EQ(d->hist.q.size(), n + 1);
}

TEST(CrushDevice, PressModesAndDrags) {
  // All the pixel numbers below belong to this one size of 866 by 226.
  const xbGeom g = xbViewGeom(866, 226);
  EXPECT_EQ(g.split, 520);
  EXPECT_EQ(g.specL, 548);
  EXPECT_EQ(g.clockRow, 204);
  // The spectrum's axis ends at 24 kHz and the line marks half the clock, so its share of the
  // width is 10989 / 48000.
  const double nx = g.specL + (g.specR - g.specL) * 10989.0 / 48000;
  // The cases sit close to each region's edge. The scope starts at 16 and still answers at 532,
  // twelve past the split. The filter begins at 540, eight before the spectrum. The rate line is
  // caught 9 pixels away but not 11.
  struct Mode {
    double x, y;
    const char* m;
  } modes[] = {{16, 100, "scope"}, {532, 100, "scope"}, {100, 194, "jit"}, {100, 193.9, "scope"}, {533, 100, ""},
               {539.9, 100, ""},   {540, 100, "filt"},  {nx + 9, 50, "rate"}, {nx - 9, 50, "rate"}, {nx + 11, 50, "filt"},
               {15.9, 100, ""}};
  for (const auto& m : modes) EXPECT_EQ(xbPressMode(g, m.x, m.y, 10989, 48000), m.m) << m.x << " " << m.y;

  DistRig r("xb-12");
  auto d = xb12Of(*r.in);
  d->W = 866, d->H = 226;
  // Without a paint there is no snapshot, and the press needs its rate to place the line.
  d->snap.rate = 10989, d->snap.sr = 48000;
  // "scope": right lowers the clock, up adds bits; past the range the clock stops at its end and
  // the bits still follow.
  d->press(100, 100);
  // Far left drives the clock past its top, while 22 pixels up add 0.1 to bits.
  d->move(100 - 4000, 100 - 22);
  EXPECT_EQ(d->ps[0].V, 0.9);
  EXPECT_NEAR(d->ps[1].V, 0.333 + 0.1, 1e-12);
  // Releases the drag, so that the next press starts a new one from the current values.
  d->drag.reset();
  // "jit": right and up add jitter.
  d->press(100, 210);
  d->move(130, 210);
  // Thirty pixels to the right add 0.1.
  EXPECT_NEAR(d->ps[3].V, 0.1, 1e-12);
  d->drag.reset();
  // "rate": the Nyquist line follows the pointer.
  d->press(nx, 50);
  // The pointer's place as a share of the spectrum's width. Multiplied by 48000 it is the clock
  // whose half lies under the pointer.
  const double f = (nx + 40 - g.specL) / (g.specR - g.specL);
  d->move(nx + 40, 50);
  EXPECT_NEAR(d->ps[0].V, std::clamp(xbClockNorm(f * 48000), 0.3, 0.9), 1e-12);
  d->drag.reset();
  // "filt": the knee follows the pointer.
  d->press(800, 50);
  // The press alone sets the filter, with no move needed. The knee is taken as a multiple of half
  // the current clock, then the exponent 3 - 3.25v is solved for v.
  const double ff = (800 - g.specL) / (g.specR - g.specL), mult = (ff * 24000) / (xbClockHz(d->ps[0].V) / 2);
  EXPECT_NEAR(d->ps[2].V, std::clamp((3 - std::log2(mult)) / 3.25, 0.0, 1.0), 1e-12);
  bool cl = false, bi = false;
  // Both named zones must have been reported to the host by the end of the drags.
  for (auto& z : r.h.zones) cl |= z.k == "clock", bi |= z.k == "bits";
  EXPECT_TRUE(cl && bi);
}

// ---- the view ----

namespace {

struct View : qvtest::PanelView<xb12DevP, xb12Of> {
  View() : PanelView("xb-12") {}
  // Counts the lit pixels in a rectangle given in the view's own units. The canvas scale and
  // origin turn these into image pixels, and a pixel counts when its brightest channel is above
  // 40.
  int ink(const Pixels& p, double x0, double y0, double x1, double y1) const {
    const ui::El& c = *d->fr->cv;
    int n = 0;
    for (int j = int(c.ay + y0 * c.ak); j < int(c.ay + y1 * c.ak); j++)
      for (int i = int(c.ax + x0 * c.ak); i < int(c.ax + x1 * c.ak); i++) {
        const auto q = p.at(i, j);
        n += std::max({q[0], q[1], q[2]}) > 40;
      }
    return n;
  }
};

}  // namespace

TEST_F(View, ASilentInputShowsTheTestTone) {
  make();
  auto px = paint(900, 300);
  EXPECT_FALSE(d->listening);
  EXPECT_EQ(d->stepsText, "65 steps");
  // Searching backwards from position 0 tests for a prefix. The alias figure that follows is left
  // open.
  EXPECT_EQ(d->status.rfind("test tone  clock 11.0khz  6.0 bit  filters open  jitter 0  alias ", 0), 0u) << d->status;
  EXPECT_FALSE(d->knee);
  const xbGeom g = xbViewGeom(d->W, d->H);
  EXPECT_GT(ink(px, g.left, g.top, g.split, g.bottom), 200) << "the staircase and its traces";
  EXPECT_GT(ink(px, g.specL, g.top, g.specR, g.bottom), 200) << "the spectra";
  // The tone moves on from frame to frame.
  const double t0 = d->toneT;
  paint(900, 300);
  // Each paint moves the tone on by 800 samples, a sixtieth of a second at 48 kHz.
  EXPECT_NEAR(d->toneT - t0, 800 / 48000.0, 1e-12);
}

TEST_F(View, StepsKneeAndStatus) {
  // The step counts equal 2 to the power of the depth, plus one, rounded: 5.995 bits give 64.8 and
  // 12.25 bits give 4872.0. The full filter puts the knee at 0.84 times half of 10989 Hz, about
  // 4.6 kHz.
  struct Case {
    const char* json;
    const char* steps;
    bool knee;
    const char* has;
  } cases[] = {
      {R"({"bits":0.75})", "4872 steps", false, "12.2 bit  filters open"},
      {R"({"filter":1})", "65 steps", true, "filters at 4.6k"},
      {R"({"jitter":0.4,"dither":1})", "65 steps", false, "jitter 40  alias "},
      {R"({"bypass":true,"dither":1})", "65 steps", false, "  dither  bypassed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    make(c.json);
    paint(900, 300);
    EXPECT_EQ(d->stepsText, c.steps);
    EXPECT_EQ(d->knee, c.knee);
    EXPECT_NE(d->status.find(c.has), std::string::npos) << d->status;
  }
  // An archetype is named while the settings still give its signature.
  make();
  base::rndSeed(3);
  d->randomize();
  paint(900, 300);
  EXPECT_NE(d->status.find(d->archName + " like  "), std::string::npos) << d->status;
  // A change of 0.01 shows in a signature of three decimals, so the name no longer applies.
  d->setParam(3, d->ps[3].V + 0.01);
  paint(900, 300);
  EXPECT_EQ(d->status.find(" like  "), std::string::npos) << d->status;
}

TEST_F(View, ListeningReadsTheProcessorsCopyAndTheAliasFigureAgreesWithNumpy) {
  QV_NEED_MODELS();
  make(R"({"clock":0.4,"filter":0.9})");
  // A view copy of a core fed a bright tone; no rising crossing of a DC input moves the window.
  xb12Core c = newXb12Core(48000);
  // Clock and filter match the device's settings, with the default depth and no jitter or dither,
  // so the run is repeatable.
  c.set(0.4, 0.333, 0.9, 0, 0);
  for (int i = 0; i < 3000; i++) {
    const double s = 0.5 * std::sin(2 * M_PI * 900 * i / 48000.0) + 0.3 * std::sin(2 * M_PI * 2900 * i / 48000.0);
    c.step(s, s);
  }
  // The test puts the copy and a level in place directly, without rendering, and the level makes
  // the panel count as listening.
  d->proc->view = c;
  d->proc->lvl.set(0.5);
  paint(900, 300);
  EXPECT_TRUE(d->listening);
  EXPECT_TRUE(d->proc->want.load());
  EXPECT_EQ(d->status.rfind("listening  ", 0), 0u);
  std::vector<double> a(d->snap.a.begin(), d->snap.a.end());
  // The script gets the very samples the panel analysed, so both figures describe the same window.
  EXPECT_TRUE(qvtest::runModel("xb.py", {"alias", qvtest::writeF64(a), qvtest::num(d->snap.rate), qvtest::num(d->snap.sr),
                                         qvtest::num(d->aliasDb)}));
  xb12Core dc = newXb12Core(48000);
  // A constant input never rises through zero, so there is nothing to align the picture on.
  for (int i = 0; i < 3000; i++) dc.step(0.3, 0.3);
  d->proc->view = dc;
  paint(900, 300);
  // The window's start when no crossing has moved it.
  EXPECT_EQ(d->start, 728);
}
