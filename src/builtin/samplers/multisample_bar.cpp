// The multisample device's frame: the bar (code, channel name, the four value labels of the
// selected flat, randomize, load, init and bypass), the three painted boxes, dropping files on
// the panel, the layout and the per-frame draw sequence. Main thread only.
#include <algorithm>
#include <cmath>

#include "builtin/samplers/multisample.h"
#include "ui/kit.h"

namespace samplers {

namespace {

// The glyph of "init": a ring and its centre dot.
void xmGInit(ui::Ctx& c, const std::string& col) {
  c.circleStroke(col, 8, 8, 4.5, 1);
  c.circleFill(col, 8, 8, 1.5);
}

// Halves go up, not away from zero: -2.5 becomes -2, where std::round would give -3.
double hu(double x) { return std::floor(x + 0.5); }

// A write through a bar label: nothing without a selected flat.
template <class F>
void barWrite(xmDev* d, bool previews, F write) {
  // The flat is looked up again after morphDone, because the pointer taken before that call may no
  // longer be the selected flat, or there may be none left. The first lookup only keeps morphDone
  // from running when there is nothing to write.
  xmZone* z = d->selected();
  if (!z) return;
  d->morphDone();
  z = d->selected();
  if (!z) return;
  write(*z);
  d->zonesDirty = true;
  d->sync();
  if (previews) d->preview();
}

}  // namespace

// Needs `self` to be set already, since the listeners lock a weak pointer taken from it and do
// nothing once that fails. Elements are made first, then the bindings; layout and refreshBar come
// last because they work on the finished frame.
void xmDev::buildFrame() {
  // The elements may outlive the device in the interface's hover, focus or capture: every
  // listener, painter and label reaches the device through a weak pointer.
  std::weak_ptr<xmDev> w = self;
  // Turns a member function into a listener. The locked pointer lives until the handler returns,
  // so the device cannot be destroyed in the middle of its own event.
  auto ev = [w](void (xmDev::*fn)(ui::Ev&)) {
    return [w, fn](ui::Ev& e) {
      if (auto x = w.lock()) ((*x).*fn)(e);
    };
  };
  auto act = [w](void (xmDev::*fn)()) {
    return [w, fn](ui::Btn&) {
      if (auto x = w.lock()) ((*x).*fn)();
    };
  };
  frame = ui::newDev("xm-128", false);
  ui::Dev& f = *frame;
  codeT = ui::span(f.bar, "xm-128", devices::codeFont);
  nameT = ui::span(f.bar, name, devices::labelFont, [] { return ui::cLine(); });
  auto sp1 = ui::spacer(f.bar);
  rndB = ui::tb(f.bar, "randomize", devices::labelFont, act(&xmDev::randomize));
  rndB->Glyph = ui::gShuffle;
  rndB->Col = [] { return ui::pal[3]; };
  rndB->Border = [] { return ui::pal[3]; };
  rndB->HoverLine = true;
  rndB->Title = "randomize: new envelopes, filter, velocity, glide, macros, pan spread, starts and loops. the map and the recordings stay";
  tuneT = ui::dragVal(f.bar, [] { return ui::cA1(); }, "tune: fine pitch of the selected flat in cents. the blue lamp is its root key", 96);
  xfT = ui::dragVal(f.bar, [] { return ui::cA2(); }, "xfade: how long the loop end blends into the loop start. it moves the green ramp", 96);
  gainT = ui::dragVal(f.bar, [] { return ui::cA3(); }, "gain: level of the selected flat", 104);
  startT = ui::dragVal(f.bar, [] { return ui::cA4(); }, "start: where the selected flat starts to play. it moves the orange line", 96);
  loadB = ui::tb(f.bar, "load", devices::labelFont, act(&xmDev::pickFiles));
  loadB->Glyph = ui::gFolder;
  loadB->HoverLine = true;
  loadB->Title = "load: pick audio files or one sfz. note names or numbers in the file names (c3, a#2, db4, 60) set the keys, velocity words (pp, mf, ff, v1) set the layers. you can also drop files or a folder";
  initB = ui::tb(f.bar, "init", devices::labelFont, act(&xmDev::init));
  initB->Glyph = xmGInit;
  initB->HoverLine = true;
  initB->Title = "init: the built-in keys and plain settings";
  bypB = ui::tb(f.bar, "bypass", devices::labelFont, act(&xmDev::toggleBypass));
  bypB->Glyph = ui::gPower;
  bypB->HoverLine = true;
  bypB->Title = "bypass: hear the plain recordings. no envelope, filter, velocity, glide or macros";
  auto sp2 = ui::spacer(f.bar);
  for (ui::WdP w : std::vector<ui::WdP>{codeT, nameT, sp1, rndB, tuneT, xfT, gainT, startT, loadB, initB, bypB, sp2})
    ui::devAdd(f, w);

  // Makes the getter for a label: the selected flat's value as a 0 to 1 position, or `none` when
  // the device is gone or no flat is selected. Each getter must be the exact inverse of the write
  // beside it, or the label would jump when a drag begins.
  auto read = [w](auto fn, double none) {
    return [w, fn, none] {
      auto x = w.lock();
      xmZone* z = x ? x->selected() : nullptr;
      return z ? fn(*z) : none;
    };
  };
  // Position 0 to 1 covers -100 to +100 cents, stored in whole cents: 0.73 writes 46. The closing
  // 0.5 is 0 cents and 0.005 is one cent.
  ui::bindDrag(*tuneT, scaleF, read([](const xmZone& z) { return (z.Tune + 100) / 200; }, 0.5),
               [w](double x) {
                 if (auto d = w.lock())
                   barWrite(d.get(), true, [x](xmZone& z) { z.Tune = hu(200 * std::clamp(x, 0.0, 1.0) - 100); });
               },
               0.5, 0.005);
  // The position is squared, which gives short fades more of the travel: 0.5 writes 0.0625 s and 1
  // writes 0.25 s. The closing 0.346 corresponds to 0.03 s. The max guards the square root against
  // a negative stored value.
  ui::bindDrag(*xfT, scaleF, read([](const xmZone& z) { return std::clamp(std::sqrt(std::max(0.0, 4 * z.XF)), 0.0, 1.0); }, 0),
               [w](double x) {
                 // The one label of the four that asks for no preview after a write.
                 if (auto d = w.lock())
                 barWrite(d.get(), false, [x](xmZone& z) {
                   double c = std::clamp(x, 0.0, 1.0);
                   z.XF = c * c / 4;
                 });
               },
               0.34641016151377546, 0.02);
  // Position 0 to 1 covers -24 to +12 dB, so two thirds is 0 dB and 1/72 is half a decibel. The
  // write rounds to a tenth of a decibel: 0.5 gives -6.
  ui::bindDrag(*gainT, scaleF, read([](const xmZone& z) { return (z.Gain + 24) / 36; }, 0.6666666666666666),
               [w](double x) {
                 if (auto d = w.lock())
                   barWrite(d.get(), true, [x](xmZone& z) { z.Gain = hu(10 * (36 * std::clamp(x, 0.0, 1.0) - 24)) / 10; });
               },
               0.6666666666666666, 1.0 / 72);
  // Start is a fraction of the recording, squared like the crossfade so that the first moments get
  // finer control: 0.5 writes 0.25.
  ui::bindDrag(*startT, scaleF, read([](const xmZone& z) { return std::clamp(std::sqrt(std::max(0.0, z.Start)), 0.0, 1.0); }, 0),
               [w](double x) {
                 if (auto d = w.lock())
                 barWrite(d.get(), true, [x](xmZone& z) {
                   // Stopping at 0.99 keeps the start at or below 0.9801 of the recording, so some
                   // sound is left to play.
                   double c = std::clamp(x, 0.0, 0.99);
                   z.Start = c * c;
                 });
               },
               0, 0.01);

  // The three painted areas: the canvases are not hit; their boxes take the pointer.
  auto area = [&](const char* cls, ui::ElP& box, ui::ElP& cv, ui::Surface& s, std::function<void(ui::Ctx&)> paint) {
    // The box and canvas are members passed by reference; layout places them later, so each area
    // has to be built before layout runs.
    box = ui::mkBox(f.body, cls);
    cv = ui::mkCanvas(box);
    cv->None = true;
    s.el = cv;
    cv->Paint = [paint](ui::Ctx& c, ui::El&) { paint(c); };
  };
  auto painter = [w](void (xmDev::*fn)(ui::Ctx&)) {
    return [w, fn](ui::Ctx& c) {
      if (auto x = w.lock()) ((*x).*fn)(c);
    };
  };
  area("stage", stageBox, stageCv, stageS, painter(&xmDev::paintStreet));
  area("lane", laneBox, laneCv, laneS, painter(&xmDev::paintEditor));
  area("glob", globBox, globCv, globS, painter(&xmDev::paintGlob));

  stageBox->Listen("pointerdown", ev(&xmDev::streetDown));
  stageBox->Listen("pointermove", ev(&xmDev::streetMove));
  stageBox->Listen("pointerup", ev(&xmDev::streetUp));
  // A cancelled pointer ends the drag through the same handler as a release, so no drag state is
  // left hanging.
  stageBox->Listen("pointercancel", ev(&xmDev::streetUp));
  // The hover is cleared only when no drag is on; a drag that runs outside the box keeps its mark
  // until it ends. The other two boxes follow the same rule.
  stageBox->Listen("pointerleave", [w](ui::Ev&) {
    if (auto d = w.lock(); d && !d->sdrag) d->shover = {};
  });
  stageBox->TitleFn = [w] {
    auto d = w.lock();
    return d ? d->streetTip() : std::string();
  };

  laneBox->Listen("pointerdown", ev(&xmDev::editorDown));
  laneBox->Listen("pointermove", ev(&xmDev::editorMove));
  laneBox->Listen("pointerup", ev(&xmDev::editorUp));
  laneBox->Listen("pointercancel", ev(&xmDev::editorUp));
  laneBox->Listen("pointerleave", [w](ui::Ev&) {
    if (auto d = w.lock(); d && !d->edrag) d->eHover.reset();
  });
  laneBox->Listen("dblclick", ev(&xmDev::editorDbl));
  // The tip comes from the hover mark, which editorMove and the leave listener share through
  // eHover; with no mark the tip is empty.
  laneBox->TitleFn = [w] {
    auto d = w.lock();
    return d && d->eHover ? d->eHover->tip : std::string();
  };

  globBox->Listen("pointerdown", ev(&xmDev::globDown));
  globBox->Listen("pointermove", ev(&xmDev::globMove));
  globBox->Listen("pointerup", ev(&xmDev::globUp));
  globBox->Listen("pointercancel", ev(&xmDev::globUp));
  globBox->Listen("pointerleave", [w](ui::Ev&) {
    if (auto d = w.lock(); d && !d->gdrag) d->gHover.reset();
  });
  globBox->Listen("dblclick", ev(&xmDev::globDbl));
  globBox->TitleFn = [w] {
    auto d = w.lock();
    return d && d->gHover ? d->gHover->tip : std::string();
  };

  // Files and folders dropped anywhere on the panel load as one set.
  f.el->Listen("dragover", [w](ui::Ev& e) {
    e.Prevent();
    if (auto d = w.lock()) d->dropHover = true;
  });
  f.el->Listen("dragleave", [w](ui::Ev&) {
    if (auto d = w.lock()) d->dropHover = false;
  });
  f.el->Listen("drop", [w](ui::Ev& e) {
    e.Prevent();
    auto d = w.lock();
    if (!d) return;
    // A drop ends the drag just as leaving does, so the highlight is cleared here as well.
    d->dropHover = false;
    std::vector<xmIn> in;
    for (auto& x : e.Drops) {
      xmIn f1;
      f1.name = x.Name;
      // The bytes are copied into a shared, constant buffer, so the loader can keep them after the
      // event and its Drops are gone.
      f1.data = std::make_shared<const std::vector<uint8_t>>(x.Data);
      in.push_back(std::move(f1));
    }
    d->loadStart(std::move(in), "");
  });
  f.el->Over = [w](ui::Ctx& c, ui::El& el) {
    auto d = w.lock();
    if (!d || !d->dropHover) return;
    c.box("", ui::pal[6], 0, 0, el.R.W, el.R.H, 8);
  };
  layout();
  refreshBar();
}

// Does nothing before the frame exists; after that the three boxes and canvases are dereferenced
// unchecked and must have been built.
void xmDev::layout() {
  if (!frame) return;
  ui::flexRow(frame->items, 16, 0, 866, 39, 16);
  double H = frame->body ? frame->body->R.H : 559;
  // Written as a negated test so that NaN is caught along with zero and negative heights.
  if (!(H > 0)) H = 559;
  auto place = [](ui::El& box, ui::El& cv, ui::Rect r) {
    box.R = r;
    // The canvas sits one unit inside its box on each side; the max keeps tiny boxes from getting
    // a negative size.
    cv.R = {1, 1, std::max(0.0, r.W - 2), std::max(0.0, r.H - 2)};
  };
  // Margins and gaps are 16: the stage ends at 316 and the lower row begins at 332, and 552 + 330
  // meets the stage's right edge at 882. The 348 is 332 plus the bottom margin, so a body of 559
  // leaves 211 for the lower boxes.
  place(*stageBox, *stageCv, {16, 16, 866, 300});
  place(*laneBox, *laneCv, {16, 332, 520, std::max(0.0, H - 348)});
  place(*globBox, *globCv, {552, 332, 330, std::max(0.0, H - 348)});
}

// The morph advances before sync, so that sync works on this frame's values and not on those of
// the frame before.
void xmDev::draw() {
  morphStep();
  sync();
  poll();
}

}  // namespace samplers
