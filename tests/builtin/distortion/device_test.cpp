// The distortion effects as devices: value texts, the shift page, the apply and set steps, saved
// settings, notes and the mail back from the processor, on an offline context.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "builtin/distortion/distortion.h"
#include "builtin/distortion/rig.h"
#include "devices/shell.h"
#include "ui/ui.h"

using namespace distortion;
using qvtest::DistRig;
using qvtest::parse;
using qvtest::text;

namespace {

// Reads what the elements show rather than formatting the values again, so a display that was not
// refreshed after a change fails the test.
std::vector<std::string> barTexts(const xg1Dev& d) {
  std::vector<std::string> r;
  for (auto& v : d.vals) r.push_back(v->S);
  return r;
}

// Formats each row at the moment of the call, cell by cell and from top to bottom, so the expected
// lists must keep the page's order.
std::vector<std::string> shiftTexts(xg1Dev& d) {
  std::vector<std::string> r;
  for (auto& c : d.sh.cells)
    for (auto& row : c.rows) r.push_back(row.fmt());
  return r;
}

// Sends an event with nothing but its name set. Gestures that need a position, a button or a key
// build their own event.
void fire(const ui::ElP& el, const char* name) {
  ui::Ev e = ui::ui.ev(name);
  ui::ui.dispatch(e, el, false);
}

}  // namespace

TEST(FattenerDevice, ANewFattenerShowsItsDefaultsAndSavesThemInOrder) {
  DistRig r("xg-1");
  ASSERT_TRUE(r.in);
  auto d = xg1Of(*r.in);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.in->label->S, "fattener");
  EXPECT_EQ(barTexts(*d), (std::vector<std::string>{"fat 50%", "color 2.1k", "notes 50%", "split 120"}));
  EXPECT_EQ(shiftTexts(*d), (std::vector<std::string>{"50%", "120 hz", "none", "60%", "100 ms", "off"}));
  EXPECT_EQ(xgColorText(d->ps[1].V), "2.1 khz");
  const char* defs = R"({"fat":0.5,"color":0.4,"notes":0.5,"split":0.5,"bypass":false,"duck":0.6,"duckrel":0.4})";
  // The comparison is on text, so it fixes the order of the keys as well as their values. The
  // defaults leave out the sidechain key sc, which getParams adds at the end.
  EXPECT_EQ(text(r.in->defaults()), defs);
  EXPECT_EQ(text(r.in->getParams()), R"({"fat":0.5,"color":0.4,"notes":0.5,"split":0.5,"bypass":false,"duck":0.6,"duckrel":0.4,"sc":""})");
  // The processor takes the settings with the first quantum.
  r.in->setParams(*parse(R"({"duckrel":1})"));
  r.ac->StartRendering();
  // The duck release follows 40 ms * 10^v: the setting 1 gives 400 ms, stored here as 0.4 seconds,
  // while the default 0.4 shows as 100 ms.
  EXPECT_NEAR(d->proc->duckRel, 0.4, 1e-12);
  EXPECT_FALSE(d->proc->link);
  EXPECT_TRUE(d->proc->on);
}

TEST(FattenerDevice, ValueTexts) {
  struct Case {
    size_t i;
    double v;
    const char* s;
  } cases[] = {{0, 0, "fat 0%"},          {0, 1, "fat 100%"},          {1, 0.18, "color 1.2k"}, {1, 0.1, "color 924"},
               {1, 0, "color 700"},       {1, 1, "color 11.2k"},       {2, 0.255, "notes 26%"}, {3, 0, "split 60"},
               {3, 1, "split 240"},       {3, 0.5, "split 120"}};
  // The colour runs as 700 * 16^v Hz and the split as 60 * 4^v, so colour 0.1 is 923.6 and shows
  // as 924, while 0.18 is 1153 and shows as 1.2k. From 1000 Hz up the text changes to k with one
  // decimal. Notes at 0.255 round up to 26%.
  for (const auto& c : cases) EXPECT_EQ(xgText(c.i, c.v), c.s) << c.i << " " << c.v;
  EXPECT_EQ(xgColorText(0.1), "924 hz");
  EXPECT_EQ(xgColorText(0.18), "1.2 khz");
}

TEST(FattenerDevice, SetParamsTakesFiniteNumbersAndBoolsOnly) {
  struct Case {
    const char* json;
    const char* key;
    double want;
  } cases[] = {
      {R"({"duck":1.4})", "duck", 1},          {R"({"duck":-3})", "duck", 0},       {R"({"duckrel":1e308})", "duckrel", 1},
      {R"({"fat":"loud"})", "fat", 0.5},       {R"({"fat":0.25})", "fat", 0.25},    {R"({"color":-1e308})", "color", 0},
      {R"({"split":true})", "split", 0.5},     {R"({"notes":2})", "notes", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A new device for each row, so that an ignored value shows up as the default and not as
    // something left by the row before. Numbers out of range are clamped to 0..1; values of the
    // wrong type are skipped.
    DistRig r("xg-1");
    r.in->setParams(*parse(c.json));
    EXPECT_EQ(r.in->getParams()->Num(c.key).first, c.want);
  }
  // Not-numbers and infinities written by other programs count as missing.
  DistRig r("xg-1");
  base::Obj o;
  o.Set("fat", std::nan(""));
  o.Set("duck", INFINITY);
  // The number 1 is not a bool, so bypass stays off, just as a bool is not accepted for split
  // above.
  o.Set("bypass", 1.0);
  // The long name and the not-a-number scid have no check of their own; they are here to show that
  // such values do not disturb the other settings.
  o.Set("sc", std::string(10000, 'k'));
  o.Set("scid", std::nan(""));
  r.in->setParams(o);
  auto p = r.in->getParams();
  EXPECT_EQ(p->Num("fat").first, 0.5);
  EXPECT_EQ(p->Num("duck").first, 0.6);
  EXPECT_FALSE(p->Bool("bypass").first);
  // The same device must still accept a proper bool after the bad values.
  r.in->setParams(*parse(R"({"bypass":true})"));
  EXPECT_TRUE(r.in->getParams()->Bool("bypass").first);
}

TEST(FattenerDevice, SavedSettingsComeBackByteForByte) {
  const char* s = R"({"fat":0.45,"color":0.3,"notes":0.2,"split":0.9,"bypass":true,"duck":0.25,"duckrel":0.7,"sc":""})";
  // Settings arrive by two ways, here through the constructor and below through setParams on a
  // finished device. Both must write back the same text.
  DistRig a("xg-1", parse(s));
  EXPECT_EQ(text(a.in->getParams()), s);
  DistRig b("xg-1");
  b.in->setParams(*a.in->getParams());
  EXPECT_EQ(text(b.in->getParams()), s);
  auto d = xg1Of(*a.in);
  EXPECT_TRUE(d->bypB->On);
  // Cell row 4 is the duck release: 40 * 10^0.7 is 200.5, shown as 200 ms. It shows that loading
  // reaches the shift page too.
  EXPECT_EQ(shiftTexts(*d)[4], "200 ms");
}

TEST(FattenerDevice, NotesReachTheProcessorAtTheirTimes) {
  DistRig r("xg-1");
  auto d = xg1Of(*r.in);
  r.in->listen(40, 0.8, -1, true);
  r.in->listen(52, 0.8, -1, true);
  // Half a second ahead, far beyond the 128 frames rendered below (2.7 ms), so this note has to
  // wait in the queue.
  r.in->listen(33, 0.8, 0.5, true);
  // A pitch that is not a number must vanish altogether: it appears neither among the held notes
  // nor in the queue count.
  r.in->listen(std::nan(""), 0.8, -1, true);
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  r.ac->RenderRange(*buf, 0, 128);
  EXPECT_EQ(d->proc->held, (std::vector<double>{40, 52})) << "a time of -1 is now";
  EXPECT_EQ(d->proc->q.size(), 1u);
  // With 40 and 52 both held, the bass follows 40, which is 82.4 Hz by the usual 440 Hz tuning of
  // note 69.
  EXPECT_NEAR(d->proc->bassHz(), 440 * std::exp2((40 - 69) / 12.0), 1e-9);
  r.in->panic();
  // The panic reaches the processor only when the next block is rendered, so held is checked after
  // it.
  r.ac->RenderRange(*buf, 128, 256);
  EXPECT_TRUE(d->proc->held.empty());
  EXPECT_EQ(d->proc->q.size(), 1u) << "a panic leaves later messages queued";
}

TEST(FattenerDevice, ButtonsPointerAndWheel) {
  DistRig r("xg-1");
  auto d = xg1Of(*r.in);
  fire(d->bypB, "click");
  EXPECT_TRUE(d->bypass);
  EXPECT_TRUE(d->bypB->On);
  fire(d->shiftB, "click");
  EXPECT_TRUE(d->shiftOn);
  EXPECT_TRUE(d->shiftB->On);
  fire(d->shiftB, "click");
  EXPECT_FALSE(d->shiftOn);

  // A press and a drag: up raises the fat, right the colour; a release ends the drag.
  ui::Ev e = ui::ui.ev("pointerdown");
  e.X = 100, e.Y = 100;
  ui::ui.dispatch(e, d->box, false);
  ASSERT_TRUE(d->drag);
  ui::Ev m = ui::ui.ev("pointermove");
  m.X = 140, m.Y = 80;
  ui::ui.dispatch(m, d->box, false);
  // 200 pixels of height and 400 of width span the full range: 20 up adds 0.1 to the fat and 40
  // right adds 0.1 to the colour.
  EXPECT_NEAR(d->ps[0].V, 0.5 + 20 / 200.0, 1e-12);
  EXPECT_NEAR(d->ps[1].V, 0.4 + 40 / 400.0, 1e-12);
  fire(d->box, "pointerup");
  EXPECT_FALSE(d->drag);
  EXPECT_EQ(d->vals[0]->S, "fat 60%");

  // The wheel is always taken, even when it changes nothing.
  ui::Ev w = ui::ui.ev("wheel");
  // A positive wheel amount lowers the value: the fat goes from the drag's 0.6 back to 0.5.
  w.Fine = 0.1;
  ui::ui.dispatch(w, d->box, false);
  EXPECT_TRUE(w.prevented);
  EXPECT_NEAR(d->ps[0].V, 0.5, 1e-12);
  // No amount is set, so no value moves, yet the event still has to be marked as handled.
  ui::Ev w0 = ui::ui.ev("wheel");
  ui::ui.dispatch(w0, d->box, false);
  EXPECT_TRUE(w0.prevented);
  // The fat is already back at 0.5 here, so the colour, still at 0.5 from the drag, is what proves
  // the reset to 0.4.
  fire(d->box, "dblclick");
  EXPECT_EQ(d->ps[0].V, 0.5);
  EXPECT_EQ(d->ps[1].V, 0.4);
}

TEST(FattenerDevice, TheSeaBoxGesturesAndKeys) {
  DistRig r("xg-1");
  auto d = xg1Of(*r.in);
  const auto ev = [&](const char* name, double x, double y, int button = 0) {
    ui::Ev e = ui::ui.ev(name);
    e.X = x, e.Y = y, e.Button = button;
    ui::ui.dispatch(e, d->box, false);
  };
  const auto key = [&](const char* k) {
    ui::Ev e = ui::ui.ev("keydown");
    e.Key = k;
    ui::ui.dispatch(e, d->box, false);
    // Each arrow key must be claimed by the box; a step is 0.02.
    EXPECT_TRUE(e.prevented) << k;
  };
  // A whole gesture from press to release, given as the distance moved. A drag of -5000 and 5000
  // pixels goes far past both ends and must stop at 0.
  const auto drag = [&](double dx, double dy) {
    ev("pointerdown", 100, 100);
    ev("pointermove", 100 + dx, 100 + dy);
    ev("pointerup", 100 + dx, 100 + dy);
  };
  struct Gesture {
    const char* what;
    bool shift;
    std::function<void()> act;
    double fat, color;
  } gs[] = {
      {"a drag: up the fat, right the colour", false, [&] { drag(40, -20); }, 0.6, 0.5},
      {"a drag past the ends", false, [&] { drag(-5000, 5000); }, 0, 0},
      {"a move without a press", false, [&] { ev("pointermove", 300, 10); }, 0.5, 0.4},
      {"a move after the release", false, [&] { drag(0, 0), ev("pointermove", 300, 10); }, 0.5, 0.4},
      {"a drag with the other button", false, [&] { ev("pointerdown", 100, 100, 2), ev("pointermove", 140, 80); }, 0.5, 0.4},
      {"ArrowUp", false, [&] { key("ArrowUp"); }, 0.52, 0.4},
      {"ArrowDown", false, [&] { key("ArrowDown"); }, 0.48, 0.4},
      {"ArrowRight", false, [&] { key("ArrowRight"); }, 0.5, 0.42},
      {"ArrowLeft", false, [&] { key("ArrowLeft"); }, 0.5, 0.38},
      {"a double click after a drag", false, [&] { drag(40, -20), ev("dblclick", 100, 100); }, 0.5, 0.4},
      {"on the shift page a drag is the page's", true, [&] { drag(40, -20); }, 0.5, 0.4},
      {"on the shift page a double click is the page's", true, [&] { d->ps[0].V = 0.7, ev("dblclick", 1, 1); }, 0.7, 0.4},
  };
  for (const auto& g : gs) {
    SCOPED_TRACE(g.what);
    // All gestures share one device, so each starts from the defaults. The shift page is set
    // directly as a flag, because a click would toggle whatever the last row left.
    r.in->setParams(*r.in->defaults());
    d->shiftOn = g.shift;
    g.act();
    EXPECT_NEAR(d->ps[0].V, g.fat, 1e-12);
    EXPECT_NEAR(d->ps[1].V, g.color, 1e-12);
    // Checked before the tidying release below: the press with the other button sends no release,
    // so it must not have begun a drag at all.
    EXPECT_FALSE(d->drag) << "no drag outlives its release";
    fire(d->box, "pointerup");
  }
  d->shiftOn = false;
  fire(d->box, "pointerenter");
  EXPECT_TRUE(d->hover);
  fire(d->box, "pointerleave");
  EXPECT_FALSE(d->hover);
  // The box is a mapping zone: colour across, fat up.
  bool fat = false, color = false;
  // Every zone is looked through and the hits are gathered, so neither the order of the zones nor
  // extra ones matter.
  for (auto& z : r.h.zones) fat |= z.k == "fat", color |= z.k == "color";
  EXPECT_TRUE(fat && color);
}

TEST(FattenerDevice, TheMailCarriesThePhoneMeasurement) {
  DistRig r("xg-1");
  auto d = xg1Of(*r.in);
  // Two stretches of 4096 frames, 32 blocks each: one with the effect on and one bypassed.
  std::vector<float> x(2 * 8192);
  for (size_t i = 0; i < x.size() / 2; i++) x[2 * i] = x[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
  r.feed(x);
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  r.ac->RenderRange(*buf, 0, 4096);
  // The measurement comes back from the processor as mail, so vis is read only once the waiting
  // mail has been delivered.
  r.ac->Drain();
  // A 1 kHz tone lies above the phone's corner: little lost.
  EXPECT_GT(d->vis.loss, -1);
  EXPECT_LE(d->vis.loss, 0);
  EXPECT_NE(d->vis.back, 0);
  r.in->setParams(*parse(R"({"bypass":true})"));
  r.ac->RenderRange(*buf, 4096, 8192);
  r.ac->Drain();
  // Exactly zero, not merely small: the same tone is still playing, so bypass has to clear the
  // figures and not keep the last ones.
  EXPECT_EQ(d->vis.loss, 0);
  EXPECT_EQ(d->vis.back, 0);
}
