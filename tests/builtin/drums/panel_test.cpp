// The drum synth panel laid out at the instrument frame and painted headless: the bar's value
// texts and their reset, the editor's view, rectangles and gestures as injected pointer events,
// and the step strip's geometry, notes and "clr row".
#include <gtest/gtest.h>

#include <functional>

#include "media/codec.h"
#include "rig.h"
#include "ui/kit.h"
#include "ui/paint.h"

using namespace drums;
using namespace drumtest;

namespace {

struct Panel : PaintFixture {
  std::unique_ptr<Rig> rig;
  xd8Dev* d = nullptr;
  void SetUp() override {
    PaintFixture::SetUp();
    ui::fixedNow = 50000;
    rig = std::make_unique<Rig>(0.5);
    d = rig->d.get();
    rig->in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(rig->in->el);
    rig->in->layout();
    shot();
  }
  void TearDown() override {
    ui::ui.body->Remove(rig->in->el.get());
    rig.reset();
    PaintFixture::TearDown();
  }
  Pixels shot() {
    rig->in->draw();
    return paint(900, 600);
  }
  panelT& p() { return *d->panel; }
  editorT& E() { return p().ed; }
  // A point of the editor canvas in window pixels.
  void at(double x, double y) {
    ui::El& cv = *E().cv;
    move(cv.ax + x * cv.ak, cv.ay + y * cv.ak);
  }
  void press(double x, double y) {
    at(x, y);
    down();
  }
  void stripAt(double x, double y) {
    ui::El& s = *p().strip.el;
    move(s.ax + x * s.ak, s.ay + y * s.ak);
  }
  std::string labels() {
    return p().pitch->S + "|" + p().morph->S + "|" + p().noise->S + "|" + p().length->S;
  }
};

TEST_F(Panel, BarTexts) {
  EXPECT_EQ(labels(), "pitch 50 hz|morph a|noise 3.0 khz lp|length 900 ms");
  d->selectVoice(3);
  d->settle();
  EXPECT_EQ(p().noise->S, "noise 8.0 khz bp");
  d->selectVoice(1);
  d->settle();
  EXPECT_EQ(p().length->S, "length 320 ms");
  d->state.M = 0.5;
  d->markDirty(true);
  d->settle();
  EXPECT_EQ(p().morph->S, "morph 50%");
  d->state.M = 1;
  d->markDirty(true);
  d->settle();
  EXPECT_EQ(p().morph->S, "morph b");
  // sample voices read semitones
  d->state.M = 0;
  xd8V& e = d->editVoice();
  e.Model = 4, e.F = smpBase;
  d->refreshLabels();
  EXPECT_EQ(p().pitch->S, "pitch +00 st");
  e.F = smpBase / 2;
  d->refreshLabels();
  EXPECT_EQ(p().pitch->S, "pitch -12 st");
  EXPECT_EQ(fmtTime(1.234), "1.23 s");
  EXPECT_EQ(fmtHzShort(12500), "12.5k");
  EXPECT_EQ(fmtHz(999.4), "999 hz");
}

TEST_F(Panel, DoubleClickResetsToTheBuiltInKick) {
  d->state.A[0].F = 900;
  d->markDirty(true);
  shot();
  ui::El& t = *p().pitch;
  double x = t.ax + t.R.W * t.ak / 2, y = t.ay + t.R.H * t.ak / 2;
  click(x, y);
  ui::fixedNow += 50;
  click(x, y);
  EXPECT_NEAR(d->state.A[0].F, 50, 1e-6);
}

TEST_F(Panel, EditorViewAndRectangles) {
  struct {
    double len, view;
  } views[] = {{0.3, 0.5}, {0.5, 1}, {0.2, 0.25}, {0.9, 2}, {0.89, 1}, {0.894, 2}, {0.05, 1.0 / 16}, {2, 2}};
  for (auto& v : views) EXPECT_EQ(viewStep(v.len), v.view) << v.len;
  ASSERT_TRUE(E().morphBox);
  EXPECT_EQ(E().morphBox->x, 612);
  EXPECT_EQ(E().modelBoxes.size(), 4u);  // no sample: no "smp" cell
  EXPECT_FALSE(E().oscBox);              // "ping" has no option control
  EXPECT_EQ(E().viewLen, 2);             // the 0.9 s kick
  EXPECT_NEAR(E().lenBox->x, timeX(2, 0.9) - 7, 1e-9);
  EXPECT_NEAR(E().pitchBox->x, hzX(50) - 6, 1e-9);
  // the pitch sweep line only above 0.0095 of the pitch curve
  auto sweep = [&](double top) {
    ui::El& cv = *E().cv;
    int x0 = int(cv.ax + hzX(50) + 3), x1 = int(cv.ax + hzX(50 * std::exp2(3 * 0.3)) - 1), y = int(cv.ay + 152);
    d->state.A[0].Pe.fill(0);
    d->markDirty(true);
    Pixels base = shot();
    d->state.A[0].Pe[0] = top;
    d->markDirty(true);
    Pixels px = shot();
    int n = 0;
    for (int yy = y - 1; yy <= y + 1; yy++)
      for (int x = x0; x < x1; x++) n += px.at(x, yy) != base.at(x, yy);
    return n;
  };
  EXPECT_EQ(sweep(0.009), 0);
  EXPECT_GT(sweep(0.3), 10);
  // a canvas of width 0 makes no rectangle
  Rig r2;
  editorT& e2 = r2.d->panel->ed;
  e2.cv->R.W = 0;
  EXPECT_FALSE(e2.morphBox);
}

// The pitch lane's label and its range text share the 42 pixels left of the lanes: painted, the
// two never cover the same pixels' box, at the default text size and at a larger one.
TEST_F(Panel, ThePitchLabelAndItsRangeTextDoNotOverlap) {
  const double size0 = ui::uiKit.fontSize;
  for (double size : {size0, 13.0}) {
    SCOPED_TRACE(size);
    ui::uiKit.fontSize = size;
    d->markDirty(true);
    Pixels px = shot();
    ui::El& cv = *E().cv;
    const laneT& l = laneOf("pe");
    struct Box {
      int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
      bool meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
    } label, range;
    for (int y = int(cv.ay + l.y); y < int(cv.ay + l.y + l.h); y++)
      for (int x = int(cv.ax + 10); x < int(cv.ax + 60); x++)
        for (auto [b, colour] : {std::pair<Box*, std::string>{&label, ui::pal[size_t(l.col)]}, {&range, ui::pal[9]}})
          if (px.is(x, y, colour, 40)) {
            b->x0 = std::min(b->x0, x), b->x1 = std::max(b->x1, x);
            b->y0 = std::min(b->y0, y), b->y1 = std::max(b->y1, y);
          }
    ASSERT_GE(label.x1, 0) << "the label is painted";
    ASSERT_GE(range.x1, 0) << "the range text is painted";
    EXPECT_FALSE(label.meets(range)) << "label " << label.x0 << "," << label.y0 << "-" << label.x1 << "," << label.y1
                                     << " range " << range.x0 << "," << range.y0 << "-" << range.x1 << "," << range.y1;
    EXPECT_LE(range.y1, cv.ay + l.y + l.h) << "inside its lane";
  }
  ui::uiKit.fontSize = size0;
  d->markDirty(true);
}

TEST_F(Panel, EditorGestures) {
  struct G {
    const char* what;
    std::function<void(Panel&)> act;
    std::function<void(Panel&)> check;
  };
  std::vector<G> gs = {
      {"a fast stroke fills every point between",
       [](Panel& t) {
         double x0 = 64 + (timeX(2, 0.9) - 64) * 5 / 47.0, x1 = 64 + (timeX(2, 0.9) - 64) * 20 / 47.0;
         t.press(x0, 124 + 32 - 0.2 * 32);
         t.at(x1, 124 + 32 - 0.8 * 32);
         t.up();
       },
       [](Panel& t) {
         const xd8Curve& a = t.d->state.A[0].Ae;
         EXPECT_NEAR(a[5], 0.2, 0.02);
         EXPECT_NEAR(a[20], 0.8, 0.02);
         for (int j = 6; j < 20; j++) EXPECT_NEAR(a[size_t(j)], 0.2 + 0.6 * (j - 5) / 15.0, 0.03) << j;
       }},
      {"morph within .02 of .5 snaps",
       [](Panel& t) {
         t.press(626 + 210 * 0.49, 10);
         t.up();
       },
       [](Panel& t) { EXPECT_EQ(t.d->state.M, 0.5); }},
      {"squares cycle 2..6",
       [](Panel& t) {
         t.d->selectVoice(3);
         t.shot();
         for (int i = 0; i < 2; i++) {
           t.press(620, 56);
           t.up();
           t.shot();
         }
       },
       [](Panel& t) { EXPECT_EQ(t.d->state.A[3].Sq, 3); }},
      {"noise mode cycles",
       [](Panel& t) {
         ASSERT_TRUE(t.E().modeBox);
         // The mode cells lie past the 800-pixel test window's edge: the press goes in directly.
         for (int i = 0; i < 2; i++) {
           editorDown(t.E(), *t.d, 790, 150);
           editorUp(t.E());
           t.shot();
         }
       },
       [](Panel& t) { EXPECT_EQ(t.d->state.A[0].Nmode, 2); }},
      {"a press on the pitch line changes nothing until a move",
       [](Panel& t) {
         t.press(hzX(50), 170);
         EXPECT_EQ(t.d->state.A[0].F, 50);
         t.at(hzX(200), 170);
         t.up();
       },
       [](Panel& t) { EXPECT_NEAR(t.d->state.A[0].F, 200, 2); }},
      {"a press on the dot changes nothing until a move",
       [](Panel& t) {
         t.press(t.E().dotBox->x + 8, t.E().dotBox->y + 8);
         EXPECT_EQ(t.d->state.A[0].Nf, 3000);
         t.up();
       },
       [](Panel& t) { EXPECT_EQ(t.d->state.A[0].Nf, 3000); }},
      {"length pushed to the view's end zooms out while held",
       [](Panel& t) {
         t.d->state.A[0].Len = 0.3;
         t.d->markDirty(true);
         t.shot();
         ASSERT_EQ(t.E().viewLen, 0.5);
         t.press(timeX(0.5, 0.3), 120);
         t.at(579, 120);
         EXPECT_EQ(t.E().viewLen, 1);
         t.shot();
         EXPECT_EQ(t.E().viewLen, 1) << "held: the paint keeps the view";
         t.up();
         t.shot();
       },
       [](Panel& t) { EXPECT_EQ(t.E().viewLen, viewStep(t.d->live[0].Len)); }},
      {"a double click restores the built-in curve",
       [](Panel& t) {
         t.d->state.A[0].Ne.fill(1);
         t.d->markDirty(false);
         t.shot();
         t.at(100, 170);
         ui::ui.buttons |= 1;
         ui::ui.pointerDown(0);
         t.up();
         ui::fixedNow += 50;
         ui::ui.pointerDown(0);
         t.up();
       },
       [](Panel& t) { EXPECT_EQ(t.d->state.A[0].Ne, xd8KitA()[0].Ne); }},
  };
  for (auto& g : gs) {
    SCOPED_TRACE(g.what);
    d->setParams(*rig->in->defaults());
    ui::fixedNow += 1000;
    shot();
    g.act(*this);
    g.check(*this);
  }
}

TEST_F(Panel, StripGeometryAndNotes) {
  struct {
    int num, den, steps, groups;
    double gap;
  } sigs[] = {{4, 4, 16, 4, 16}, {7, 8, 14, 7, 16}, {9, 8, 18, 9, 8}};
  for (auto& s : sigs) {
    rig->sig = song::Sig{s.num, s.den, 4.0 * s.num / s.den, 16.0 * s.num / s.den};
    stripUpdate(p(), *d);
    EXPECT_EQ(p().strip.stepsPerPage, s.steps);
    EXPECT_EQ(p().strip.groups, s.groups);
    EXPECT_EQ(p().strip.gap, s.gap);
  }
  rig->sig = {};
  EXPECT_EQ((stripUpdate(p(), *d), p().strip.barText), "bar -");
  // a press without a clip does nothing and selects nothing
  shot();
  stripAt(stepX(p().strip, 2) + 2, 15.4 + 28 * 5 + 5);
  down(), up();
  EXPECT_EQ(d->state.Sel, 0);
  // with a clip of 8 quarters
  rig->clip = std::make_shared<song::Clip>();
  rig->clip->q = 8;
  shot();
  EXPECT_EQ(p().strip.barText, "bar 1/2");
  stripAt(stepX(p().strip, 2) + 2, 15.4 + 28 * 5 + 5);
  down();
  stripAt(stepX(p().strip, 3) + 2, 15.4 + 28 * 6 + 5);  // a drag paints across rows
  up();
  ASSERT_EQ(rig->clip->notes.size(), 2u);
  EXPECT_EQ(rig->clip->notes[0].n, 5);
  EXPECT_EQ(rig->clip->notes[0].t, 0.5);
  EXPECT_EQ(rig->clip->notes[1].n, 6);
  EXPECT_EQ(rig->clip->notes[1].t, 0.75);
  EXPECT_EQ(d->state.Sel, 5);
  EXPECT_EQ(rig->edits, 2);
  // off removes every note of that voice in that sixteenth
  rig->clip->notes.push_back({0.6, 0.1, 5, 1});
  rig->clip->notes.push_back({0.55, 0.1, 2.5, 1});  // fractional pitch: never shown nor removed
  setStep(p(), *d, 5, 2, false);
  ASSERT_EQ(rig->clip->notes.size(), 2u);
  EXPECT_EQ(rig->clip->notes[1].n, 2.5);
  // playing: the playing bar and step
  rig->play = true;
  rig->beat = 13.3;  // 13.3 mod 8 = 5.3: bar 2, step 5
  stripUpdate(p(), *d);
  EXPECT_EQ(p().strip.page, 1);
  EXPECT_EQ(p().strip.playStep, 5);
  EXPECT_EQ(p().strip.barText, "bar 2/2");
  setStep(p(), *d, 0, 0, true);
  EXPECT_EQ(rig->clip->notes.back().t, 4);
  rig->play = false;
  stripUpdate(p(), *d);
  EXPECT_EQ(p().strip.page, 0);
  // "clr row": only this bar and voice; nothing removed marks nothing
  d->state.Sel = 0;
  rig->clip->notes.push_back({0.25, 0.25, 0, 1});
  rig->clip->notes.push_back({0.5, 0.25, 1, 1});
  int edits = rig->edits;
  clearRow(p(), *d);
  EXPECT_EQ(rig->edits, edits + 1);
  for (auto& n : rig->clip->notes) EXPECT_FALSE(n.n == 0 && n.t < 4) << n.t;
  EXPECT_EQ(rig->clip->notes.size(), 4u);  // the bar-2 kick stays
  clearRow(p(), *d);
  EXPECT_EQ(rig->edits, edits + 1);
  // ghost steps after a 3-quarter clip
  rig->clip->q = 3;
  stripUpdate(p(), *d);
  EXPECT_TRUE(inClip(p().strip, *rig->clip, 11));
  EXPECT_FALSE(inClip(p().strip, *rig->clip, 12));
  setStep(p(), *d, 3, 13, true);
  EXPECT_FALSE(hasStep(p().strip, *rig->clip, 3, 13));
  // a press on a name cell auditions even without a clip
  rig->clip = nullptr;
  shot();
  stripAt(40, 15.4 + 28 * 2 + 5);
  down(), up();
  EXPECT_EQ(d->state.Sel, 2);
  EXPECT_EQ(d->flashAt[2], ui::now());
}

TEST_F(Panel, DroppedOnRowsAndTheEditor) {
  media::bytes b;
  std::vector<float> x(4800);
  for (size_t i = 0; i < x.size(); i++) x[i] = float(0.5 * std::sin(0.05 * double(i)));
  ASSERT_EQ(media::encodeWav({x}, 16, 48000, b), "");
  auto drop = [&](ui::El& el, double lx, double ly) {
    ui::Ev e = ui::ui.ev("drop");
    e.X = el.ax + lx * el.ak, e.Y = el.ay + ly * el.ak;
    e.Drops.push_back({"dir/Tom.wav", std::vector<uint8_t>(b.begin(), b.end())});
    ui::ElP t = el.self();
    ui::ui.dispatch(e, t, true);
  };
  shot();
  drop(*p().strip.el, 300, 15.4 + 28 * 5 + 5);
  EXPECT_EQ(d->state.A[5].Name, "tom");
  EXPECT_EQ(d->state.B[5].Model, 4);
  shot();
  drop(*p().strip.el, 300, 5);  // on the beat numbers: the selected voice (5 after the drop)
  drop(*E().box, 300, 100);
  EXPECT_EQ(d->state.Sel, 5);
  EXPECT_EQ(d->samples.size(), 3u);
  // the row's name shows the sample's
  Pixels px = shot();
  EXPECT_EQ(d->live[5].Name, "tom");
  EXPECT_EQ(E().modelBoxes.size(), 5u) << "a sample voice shows the smp cell";
}

}  // namespace
