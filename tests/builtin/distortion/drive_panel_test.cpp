// The drive as a device and its stage: texts, the shift page, saved settings, the back history,
// the stage's zones and gestures, the pressure poll, and the curve view painted headless.
#include <gtest/gtest.h>

#include <cmath>

#include "base/random.h"
#include "builtin/distortion/distortion.h"
#include "builtin/distortion/history.h"
#include "builtin/distortion/panel_view.h"
#include "builtin/distortion/rig.h"
#include "ui/paint.h"
#include "ui/timers.h"

using namespace distortion;
using qvtest::DistRig;
using qvtest::parse;
using qvtest::text;

namespace {

// Takes the texts from the tiles themselves, so it also notices a tile that was not redrawn after
// its value changed.
std::vector<std::string> barTexts(const xd1Dev& d) {
  std::vector<std::string> r;
  for (auto& v : d.vals) r.push_back(v->S);
  return r;
}

std::vector<std::string> shiftTexts(xd1Dev& d) {
  std::vector<std::string> r;
  for (auto& c : d.sh.cells)
    for (auto& row : c.rows) r.push_back(row.fmt());
  return r;
}

// The defaults as saved text, in the order the device writes its keys. The sidechain key is
// missing here, so the tests that compare with getParams cut off the closing brace and append it.
const char* kDefaults =
    R"({"drive":0.45,"fold":0,"crush":0,"mix":1,"bypass":false,"ms":0,"auto":true,"tone":0.76,"split":0,"dyn":0,"tiltin":0.5,"tiltout":0.5,"pamt":0.5})";

}  // namespace

TEST(DriveDevice, ANewDriveShowsItsDefaultsAndSendsThemBeforeTheFirstQuantum) {
  DistRig r("xd-1");
  ASSERT_TRUE(r.in);
  auto d = xd1Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "drive");
  // The drive tile shows 36 dB times the value: 0.45 gives 16.2, shown as +16db.
  EXPECT_EQ(barTexts(*d), (std::vector<std::string>{"drive +16db", "fold 0", "crush 16bit", "mix 100"}));
  EXPECT_EQ(shiftTexts(*d), (std::vector<std::string>{"9.7 khz", "off", "0%", "the input", "flat", "flat", "both sides",
                                                      "50%", "matched"}));
  EXPECT_EQ(text(r.in->defaults()), kDefaults);
  const std::string saved = text(r.in->getParams());
  EXPECT_EQ(saved, std::string(kDefaults).substr(0, std::string(kDefaults).size() - 1) + R"(,"sc":""})");
  // The settings were sent when the device was made; the processor has them only after rendering
  // starts, so every check on p comes after this.
  r.ac->StartRendering();
  const auto& p = *d->proc;
  // The tone runs from 1 kHz to 20 kHz as 1000 * 20^v, so 0.76 gives 9745 Hz, the 9.7 khz of the
  // shift page.
  EXPECT_NEAR(p.tone, 1000 * std::pow(20.0, 0.76), 1e-9);
  EXPECT_NEAR(p.tone, 9745, 0.5);
  EXPECT_EQ(p.split, 0);
  EXPECT_EQ(p.tiltPre, 0);
  EXPECT_EQ(p.tiltPost, 0);
  EXPECT_EQ(p.ms, 0);
  EXPECT_TRUE(p.autoOn);
  EXPECT_FALSE(p.scOn);
  EXPECT_EQ(p.pAmt, 0.5);
  EXPECT_EQ(p.drive, 0.45);
}

TEST(DriveDevice, ValueTexts) {
  struct Case {
    size_t i;
    double v;
    const char* s;
  } cases[] = {{0, 0, "drive +0db"},   {0, 1, "drive +36db"},    {1, 0.505, "fold 51"},  {2, 0, "crush 16bit"},
               {2, 0.65, "crush 8bit"}, {2, 0.66, "crush 7bit"}, {2, 1, "crush 3bit"}, {3, 0.5, "mix 50"}};
  // The bit depth is 16 - 13 v, rounded: 0.65 gives 7.55 and shows 8, 0.66 gives 7.42 and shows 7,
  // so the two rows stand on either side of the switch.
  for (const auto& c : cases) EXPECT_EQ(xdText(c.i, c.v), c.s) << c.i << " " << c.v;
  struct Tilt {
    double t;
    const char* s;
  } tilts[] = {{0.5, "flat"}, {0.5 + 1.0 / 241, "flat"}, {0.5 - 1.0 / 241, "flat"}, {0, "-6.0 db/oct"}, {1, "6.0 db/oct"}, {0.75, "3.0 db/oct"}};
  // The slope is 12 (t - 0.5) dB per octave. One part in 241 off the centre is 0.0498, which would
  // print as 0.0 or -0.0, so it must read as flat.
  for (const auto& t : tilts) EXPECT_EQ(xdTiltText(t.t), t.s) << t.t;
  struct Split {
    double v, hz;
  } splits[] = {{0, 0}, {0.009, 0}, {0.01, 40 * std::pow(10.0, 0.01)}, {1, 400}};
  // Below 0.01 the split is off and reads 0 Hz. From there on it is 40 * 10^v, so it starts at
  // about 40.9 Hz and ends at 400.
  for (const auto& s : splits) EXPECT_NEAR(xdSplitHz(s.v), s.hz, 1e-9) << s.v;
}

TEST(DriveDevice, SetParamsCases) {
  struct Case {
    const char* json;
    const char* key;
    double want;
  } cases[] = {
      {R"({"ms":1.7})", "ms", 1},        {R"({"ms":5})", "ms", 2},           {R"({"ms":-0.5})", "ms", 0},
      {R"({"ms":2.7})", "ms", 2},        {R"({"ms":-1})", "ms", 0},          {R"({"ms":1e300})", "ms", 2},
      {R"({"tone":1.3})", "tone", 1},    {R"({"tone":"bright"})", "tone", 0.76}, {R"({"split":-1e308})", "split", 0},
      {R"({"drive":1e308})", "drive", 1}, {R"({"drive":"hot"})", "drive", 0.45}, {R"({"mix":-2})", "mix", 0},
      {R"({"pamt":0.25})", "pamt", 0.25}, {R"({"tiltin":2})", "tiltin", 1},  {R"({"bypass":1})", "bypass", 0},
      {R"({"auto":false})", "auto", 0},  {R"({"auto":0})", "auto", 1},      {R"({"sc":7,"scid":"x"})", "ms", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    DistRig r("xd-1");
    auto o = parse(c.json);
    ASSERT_TRUE(o);
    // The mode ms is cut to a whole number and held within 0..2, so 1.7 becomes 1 and 5 becomes 2.
    // Other numbers are clamped to 0..1, and a value of the wrong type leaves the default:
    // "auto":0 is a number, so auto stays on.
    r.in->setParams(*o);
    auto s = r.in->getParams();
    auto v = s->Get(c.key);
    // One table serves both kinds of setting: a bool is compared as 1 or 0, and anything else is
    // read as a number.
    if (auto [b, ok] = s->Bool(c.key); ok) EXPECT_EQ(b ? 1.0 : 0.0, c.want);
    else EXPECT_EQ(s->Num(c.key).first, c.want) << text(s);
    (void)v;
  }
  // Numbers that are not finite count as missing.
  DistRig r("xd-1");
  auto o = base::newObj();
  o->Set("drive", std::nan(""));
  o->Set("tone", INFINITY);
  o->Set("ms", -INFINITY);
  o->Set("dyn", std::nan(""));
  o->Set("scid", std::nan(""));
  r.in->setParams(*o);
  // The expected text goes through the parser and the writer once, so both sides are formatted by
  // the same code.
  EXPECT_EQ(text(r.in->getParams()), text(parse(std::string(kDefaults).substr(0, std::string(kDefaults).size() - 1) + R"(,"sc":""})")));
}

TEST(DriveDevice, SavedSettingsComeBackByteIdentical) {
  const char* s =
      R"({"drive":0.7,"fold":0.3,"crush":0.25,"mix":0.8,"bypass":true,"ms":2,"auto":false,"tone":0.5,"split":0.3,"dyn":0.4,"tiltin":0.2,"tiltout":0.9,"pamt":0.1,"sc":""})";
  DistRig a("xd-1", parse(s));
  EXPECT_EQ(text(a.in->getParams()), s);
  auto d = xd1Of(*a.in);
  EXPECT_TRUE(d->bypB->On);
  // The second device is made from the first one's own settings object, so a value lost in either
  // direction would show in the text.
  DistRig b("xd-1", a.in->getParams());
  EXPECT_EQ(text(b.in->getParams()), s);
  // The saved tiles are the device's defaults too; the rest start over, and no link keys.
  EXPECT_EQ(text(b.in->defaults()),
            R"({"drive":0.7,"fold":0.3,"crush":0.25,"mix":0.8,"bypass":false,"ms":0,"auto":true,"tone":0.76,"split":0,"dyn":0,"tiltin":0.5,"tiltout":0.5,"pamt":0.5})");
  // A bypassed drive passes its input unchanged.
  a.ac->StartRendering();
  EXPECT_FALSE(d->proc->on);
}

TEST(DriveDevice, TheBackHistory) {
  DistRig r("xd-1");
  auto d = xd1Of(*r.in);
  // The device has already sent settings while being made, so the count is compared with this
  // start and not with zero.
  const int p0 = d->pushes;
  d->back();
  EXPECT_EQ(d->pushes, p0) << "back with nothing to go back to sends nothing";
  // One more than the history can hold: the oldest entry, 0.00, must fall out, which leaves 0.01
  // at the front and 0.64 as the newest.
  for (int i = 0; i < 65; i++) {
    d->ps[0].V = i / 100.0;
    d->remember();
  }
  EXPECT_EQ(d->hist.q.size(), 64u);
  EXPECT_EQ(d->hist.q.front()[0], 0.01);
  d->back();
  // The last remembered value comes back, so back() takes from the newest end.
  EXPECT_EQ(d->ps[0].V, 0.64);
  // What adds an entry: a press on a value text, randomize, a press on the stage in a zone.
  // What does not: wheel, keys, double click, evolve, loading settings.
  d->hist.q.clear();
  // The presses below are sorted into zones by the stage size, so it has to be set by hand when
  // nothing has been painted. At this size the curve spans 248 to 442.
  d->W = 866, d->H = 226;
  // The table gives, for each action, how many entries it may add. The second function drops any
  // drag, because the presses here are never released.
  qvtest::expectHistory([&] { return d->hist.q.size(); }, [&] { d->drag.reset(); },
                        {
                            {"wheel over the curve", [&] { d->wheel(300, 1); }, 0},
                            {"double click", [&] { d->reset(300); }, 0},
                            {"evolve", [&] { d->evolve(); }, 0},
                            {"settings", [&] { r.in->setParams(*parse(R"({"drive":0.3})")); }, 0},
                            {"randomize", [&] { d->randomize(); }, 1},
                            {"a press on the curve", [&] { d->press0(300, 100); }, 1},
                            {"a press on the input scope", [&] { d->press0(100, 100); }, 0},
                            {"a press in the gap", [&] { d->press0(248 + 194 + 10, 100); }, 0},
                        });
  ui::Ev e = ui::ui.ev("pointerdown");
  ui::ui.dispatch(e, d->vals[1], false);
  // Randomize, the press on the curve and this press make three, as the history was emptied before
  // the table.
  EXPECT_EQ(d->hist.q.size(), 3u) << "a press on a value text";
}

TEST(DriveDevice, StageZonesAndGestures) {
  const xdGeom g = xdStageGeom(866, 226);
  // The curve square is the stage height less 16 pixels above and below: 226 - 32 = 194. The
  // output begins 24 pixels to its right, at 466.
  EXPECT_EQ(g.S, 194);
  EXPECT_EQ(g.outX, 248 + 194 + 24);
  EXPECT_EQ(g.outW, 866 - g.outX - 72);
  EXPECT_EQ(g.mixX, 818);
  struct Zone {
    double x;
    int z;
  } zones[] = {{0, -1}, {200, -1}, {247.9, -1}, {248, 0}, {441.9, 0}, {442, -1}, {465.9, -1}, {466, 2}, {809.9, 2}, {810, 3}, {866, 3}};
  // Zones are half-open and -1 means none: 441.9 is still the curve and 442 is already the gap.
  // The output zone reaches to 810, beyond the 794 where its drawing width ends, and the mix zone
  // begins there, 8 pixels before its bar.
  for (const auto& z : zones) EXPECT_EQ(xdStageZone(g, z.x), z.z) << z.x;

  DistRig r("xd-1");
  auto d = xd1Of(*r.in);
  d->W = 866, d->H = 226;
  struct Gesture {
    const char* what;
    double x0, y0, x1, y1;
    std::array<double, 4> want;
    bool drags;
  } gs[] = {
      {"up on the curve: drive; right: fold", 300, 100, 340, 20, {0.45 + 0.5, 0.2, 0, 1}, true},
      {"up on the output: crush", 600, 100, 600, 20, {0.45, 0, 0.5, 1}, true},
      {"a press on the mix bar sets it", 830, 16 + 97, 830, 16 + 97, {0.45, 0, 0, 0.5}, true},
      {"above the mix bar: 1, below: 0", 830, 100, 830, -50, {0.45, 0, 0, 1}, true},
      {"below the mix bar", 830, 100, 830, 400, {0.45, 0, 0, 0}, true},
      {"on the input scope: nothing", 100, 100, 160, 20, {0.45, 0, 0, 1}, false},
      {"in the gap: nothing", 450, 100, 450, 20, {0.45, 0, 0, 1}, false},
  };
  for (const auto& s : gs) {
    SCOPED_TRACE(s.what);
    // The gestures share one device, so the values go back to the defaults and the previous drag,
    // which got no release, is dropped.
    r.in->setParams(*r.in->defaults());
    d->drag.reset();
    d->press0(s.x0, s.y0);
    // A press outside every zone must not start a drag, or the move that follows would change a
    // value.
    EXPECT_EQ(d->drag.has_value(), s.drags);
    d->move(s.x1, s.y1);
    // Upward, 160 pixels are the full range, so 80 pixels add 0.5; sideways, 200 pixels are, so 40
    // add 0.2. The mix is set by position: y = 113 is 97 below the bar's top at 16, half of its
    // 194, so 0.5. Positions past the ends give 1 or 0.
    for (size_t i = 0; i < 4; i++) EXPECT_NEAR(d->ps[i].V, s.want[i], 1e-12) << i;
  }
  // The wheel: over the curve the drive only, over the input scope it is not taken.
  r.in->setParams(*r.in->defaults());
  EXPECT_TRUE(d->wheel(300, 1));
  // One wheel step is 0.02 and a positive amount lowers the value, so -2 over the output raises
  // the crush from 0 to 0.04.
  EXPECT_NEAR(d->ps[0].V, 0.43, 1e-12);
  EXPECT_EQ(d->ps[1].V, 0);
  EXPECT_FALSE(d->wheel(100, 1));
  EXPECT_FALSE(d->wheel(450, 1));
  EXPECT_TRUE(d->wheel(600, -2));
  EXPECT_NEAR(d->ps[2].V, 0.04, 1e-12);
  // Moved away from its default so that the reset is seen to restore both values of the curve
  // zone, not the drive alone.
  d->ps[1].V = 0.4;
  d->reset(300);
  EXPECT_EQ(d->ps[0].V, 0.45);
  EXPECT_EQ(d->ps[1].V, 0);
  // The stage is a mapping zone: fold across, drive up.
  bool fold = false, drive = false;
  for (auto& z : r.h.zones) fold |= z.k == "fold", drive |= z.k == "drive";
  EXPECT_TRUE(fold && drive);
}

TEST(DriveDevice, ThePressurePollSendsTheChannelsPressure) {
  DistRig r("xd-1");
  auto d = xd1Of(*r.in);
  d->poll();
  EXPECT_EQ(d->polls, 0) << "no reading without a pressure source";
  double v = 1;
  // The source reads v by reference, so changing v below changes what the next poll sees.
  d->press = [&] { return v; };
  d->poll();
  // The poll only sends the pressure; the processor has it once a block has been rendered.
  r.ac->StartRendering();
  EXPECT_EQ(d->proc->press, 1);
  v = std::nan("");
  d->poll();
  // A reading that is not a number is still counted as a poll.
  EXPECT_EQ(d->polls, 2);
}

// ---- the curve view ----

namespace {

// The fixture for the curve view, with a drive as its device. X and Y turn stage units into pixels
// by the canvas offset and scale, so they are of use only after a paint has set those up.
struct View : qvtest::PanelView<xd1DevP, xd1Of> {
  View() : PanelView("xd-1") {}
  int X(double x) const { return int(std::lround(d->cv->ax + x * d->cv->ak)); }
  int Y(double y) const { return int(std::lround(d->cv->ay + y * d->cv->ak)); }
  // Pixels within r of a stage point that are brighter than the ground.
  int ink(const Pixels& p, double x, double y, int r = 1, int over = 40) const {
    int n = 0;
    for (int j = Y(y) - r; j <= Y(y) + r; j++)
      for (int i = X(x) - r; i <= X(x) + r; i++) {
        const auto q = p.at(i, j);
        // The brightest of the three channels decides, so a mark in a single pure colour counts as
        // much as a white one. With r = 1 the result is at most 9.
        n += std::max({q[0], q[1], q[2]}) > over;
      }
    return n;
  }
};

}  // namespace

TEST_F(View, TheCurveRunsInDriveAndFoldColours) {
  struct Case {
    const char* json;
    std::vector<int> runs;  // points per colour run
    int ticks;
  } cases[] = {
      {nullptr, {193}, 0},
      {R"({"fold":0.02})", {193}, 0},
      // Past the clip markers at +-1/10^(36 d/20) the fold colour takes over; runs share a point.
      {R"({"fold":0.5})", {97 - 5, 12, 97 - 5}, 0},
      {R"({"crush":0.65})", {193}, 0},
      {R"({"crush":0.66})", {193}, 129},
      {R"({"crush":1})", {193}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json ? c.json : "defaults");
    make(c.json);
    auto px = paint(900, 300);
    // The input level at which the drive reaches full scale. At the default drive it is 1 /
    // 10^(16.2 / 20), about 0.155.
    const double t = 1 / std::pow(10.0, 36 * d->ps[0].V / 20);
    int inner = 0;  // points with |xi| <= t
    // The curve has 193 points from -1 to 1, 96 steps on each side of the centre. At t = 0.155 the
    // inner ones are 14 on each side and the centre, 29 in all.
    for (int k = 0; k <= 192; k++) inner += std::fabs(k / 96.0 - 1) <= t;
    std::vector<int> got;
    for (auto& run : d->runs) got.push_back(run.second);
    if (c.json && std::string(c.json).find("fold\":0.5") != std::string::npos) {
      const int outer = (193 - inner) / 2;
      // A new run starts at the last point of the one before.
      EXPECT_EQ(got, (std::vector<int>{outer, inner + 1, outer + 1}));
      // Folding colours the two outer parts, and the part between the clip markers keeps the drive
      // colour. With 29 inner points the runs are 82, 30 and 83 long: 195 points for 193, as two
      // are shared.
      EXPECT_EQ(d->runs[0].first, ui::pal[1]);
      EXPECT_EQ(d->runs[1].first, ui::pal[0]);
    } else {
      EXPECT_EQ(got, c.runs);
      EXPECT_EQ(d->runs[0].first, ui::pal[0]);
    }
    // Ticks mark the crush levels once the depth is 7 bits or less, 2^bits + 1 of them: 129 at 7
    // bits and 9 at 3. At 8 bits there are none.
    EXPECT_EQ(d->ticks, c.ticks);
    const xdGeom g = xdStageGeom(d->W, d->H);
    const double cx = g.curveX + g.S / 2;
    EXPECT_NEAR(d->clipL, cx - g.S * t / 2, 1e-9);
    EXPECT_NEAR(d->clipR, cx + g.S * t / 2, 1e-9);
    // The limit is 16 instead of the usual 40, so a fainter line is enough to count as a marker.
    EXPECT_GT(ink(px, d->clipR, g.curveY + 10, 1, 16), 0) << "the clip marker";
    EXPECT_GT(ink(px, d->clipL, g.curveY + 10, 1, 16), 0) << "the clip marker";
    // The number of ticks is odd, so one of them lies exactly at half height whatever the depth.
    // Without ticks a single pixel near the same edge, 30 above the centre, has to be dark.
    if (c.ticks) EXPECT_GT(ink(px, g.curveX + g.S - 5, g.curveY + g.S / 2), 0) << "the centre tick";
    else EXPECT_EQ(ink(px, g.curveX + g.S - 3, g.curveY + g.S / 2 - 30, 0), 0) << "no ticks";
  }
}

TEST_F(View, TheReadoutFollowsThePointerButNotADrag) {
  make();
  // The first paint gives the device its size, which move() needs to tell the zones apart.
  paint(900, 300);
  struct Case {
    double x;
    const char* text;
  } cases[] = {{300, "drive +16db  fold 0"}, {600, "crush 16bit"}, {830, "mix 100"}, {100, ""}, {450, ""}};
  for (const auto& c : cases) {
    d->move(c.x, 100);
    // The readout is made while painting, so each move needs a new paint before the text is read.
    paint(900, 300);
    EXPECT_EQ(d->readout, c.text) << c.x;
  }
  // The pointer is over the curve again, where a plain move showed a text, so the empty readout
  // comes from the drag this press begins.
  d->press0(300, 100);
  paint(900, 300);
  EXPECT_EQ(d->readout, "");
}
