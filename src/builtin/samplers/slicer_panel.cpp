// The slicing sampler's panel: the bar (value labels of the selected pad, grab, load, multi out,
// shift), the stage (header, overview with slice marks and playheads, zoom with envelope, info
// line, step pattern with its buttons, groove row, status line) with its pointer gestures, handing
// them to the shift layer while it shows, drops and the layout. Main thread only.
#include <algorithm>
#include <cmath>

#include "base/platform.h"
#include "builtin/samplers/slicer.h"
#include "devices/frames.h"
#include "devices/shift.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace samplers {

namespace {

// Builds the device frame, binds the bar's labels to the selected pad and gives the stage its
// painter and pointer handlers. Painting and input share the stage record: paintStage stores the
// row edges, the selected slice's edges and the button boxes there, and the handlers test presses
// against the values of the last paint. A finished pad edit ends in commit(), while dragging a
// slice edge calls sendPads() on the way. With the shift flag on and its layer built, the same
// canvas and pointer events go to that layer instead.
const std::string& P(int i) { return ui::pal[size_t(i)]; }
// Rounds halves away from zero, so up and down behave alike: 2.5 gives 3 and -2.5 gives -3, where
// a plain floor(x + 0.5) would give -2.
inline double roundAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// Text with d decimals, so fixed(12.34, 1) is "12.3". The 64-byte buffer bounds the result, as
// snprintf cuts off what doesn't fit.
std::string fixed(double x, int d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", d, x);
  return b;
}

// Indexed by semitones above c, so an index has to be brought into 0..11 first.
const char* noteNames[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};

std::string roleName(char r) { return xsRoleName(r); }

// The one-pixel mark every line of the stage is drawn with.
void vline(ui::Ctx& c, const std::string& col, double x, double a, double b) {
  // Snaps x to a whole pixel and takes the two ends in either order. The height is at least 1, so
  // a silent column still leaves a dot.
  c.box(col, "", std::floor(x + 0.5), std::min(a, b), 1, std::max(1.0, std::fabs(b - a)), 0);
}

// The fixed pattern shown under "kit link": a step within a bar of 16 and the role that plays on
// it. Step 10 appears twice because two roles share it.
const std::pair<int, char> kitPat[11] = {{0, 'k'}, {2, 'h'}, {4, 's'}, {6, 'h'}, {7, 'k'}, {8, 'h'},
                                         {10, 'k'}, {10, 'h'}, {12, 's'}, {14, 'h'}, {15, 'h'}};

// The glyph of the load button: an arrow down onto a base line.
void loadIcon(ui::Ctx& c, ui::Ib&) {
  ui::kitLine(c, {{8, 3.5}, {8, 10.5}}, ui::pal[6], 1);
  ui::kitLine(c, {{5, 7.5}, {8, 10.5}, {11, 7.5}}, ui::pal[6], 1);
  ui::kitLine(c, {{3.5, 12.5}, {12.5, 12.5}}, ui::pal[6], 1);
}

}  // namespace

// A pad whose role is '-' gets an empty name here, like any letter not listed.
std::string xsRoleName(char r) {
  switch (r) {
    case 'k': return "kick";
    case 's': return "snare";
    case 'h': return "hat";
    case 't': return "tone";
    default: return "";
  }
}

// ---- bar texts ----

std::string xsPitchText(const xsPad& p, int edo) {
  std::string s = p.semi < 0 ? "-" : "+";
  // With 12 steps to the octave pitches fall on whole semitones, so none of the text needs
  // decimals. Other tunings get one: a single step of 19 edo is 12 / 19 = 0.63 semitones and reads
  // "+0.6".
  if (edo == 12) s += std::to_string(int64_t(std::fabs(roundAway(p.semi))));
  else s += fixed(std::fabs(p.semi), 1);
  // The shift layer's semitone row cuts off the first six characters, "pitch ", so a change to
  // this word must be matched there.
  return "pitch " + s + " st";
}

std::string xsFiltText(const xsPad& p) {
  const char* t = p.ftype == 0 ? "lp " : p.ftype == 1 ? "bp " : "hp ";
  // The cutoff runs exponentially over 9.5 octaves from 30 Hz: cut 0.5 is 30 * 2^4.75, about 807
  // Hz, and cut 1 about 21.7 kHz. xsFiltLevel uses the same formula for its curve, so the two must
  // change together.
  double f = 30 * std::pow(2.0, 9.5 * p.cut);
  return t + (f >= 1000 ? fixed(f / 1000, 1) + "k" : std::to_string(int64_t(roundAway(f))));
}

std::string xsRelText(const xsPad& p) { return "rel " + devices::shSecs(p.R); }

std::string xsGainText(const xsPad& p) {
  // The floor of 0.0001 makes a gain of zero read -80db; without it the logarithm would be minus
  // infinity, which has no integer value. A gain of 0.5 reads -6db.
  return "gain " + std::to_string(int64_t(std::floor(20 * std::log10(std::max(0.0001, p.gain)) + 0.5))) + "db";
}

// Rewrites the labels from the selected pad, so it has to run after the selection or one of that
// pad's values changes. The null checks let it run before the bar is built.
void xsDev::refreshBar() {
  const xsPad& p = selPad();
  if (pitchT) pitchT->S = xsPitchText(p, edo());
  if (filtT) filtT->S = xsFiltText(p);
  if (relT) relT->S = xsRelText(p);
  if (gainT) gainT->S = xsGainText(p);
  if (shiftB) shiftB->On = shift;
}

void xsDev::buildFrame() {
  // The handlers below live in elements the device itself holds. A strong pointer in them would
  // close a circle and keep the device alive, so each one locks this weak pointer and does nothing
  // once the device is gone.
  std::weak_ptr<xsDev> w = self;
  frame = ui::newDev("xs-12", false);
  ui::Dev& f = *frame;
  codeT = ui::span(f.bar, "xs-12", ui::Font{false, 14, 0, false});
  nameT = ui::span(f.bar, chanName, ui::Font{false, 11, 0.02, false}, [] { return ui::cLine(); });
  auto sp1 = ui::spacer(f.bar);
  ui::Font lf{false, 11, 0, false};
  rndB = ui::tb(f.bar, "randomize", lf, [w](ui::Btn&) {
    if (auto d = w.lock()) d->randomize();
  });
  rndB->Glyph = ui::gShuffle;
  rndB->Title = "randomize: new pitch, filter, direction and pan on every pad";
  pitchT = ui::dragVal(f.bar, [] { return ui::cA1(); }, "pitch of this pad. in stretch mode the length stays the same", 76);
  filtT = ui::dragVal(f.bar, [] { return ui::cA2(); }, "filter of this pad", 56);
  relT = ui::dragVal(f.bar, [] { return ui::cA3(); }, "release of this pad", 72);
  gainT = ui::dragVal(f.bar, [] { return ui::cA4(); }, "gain: level of this pad", 72);
  grabB = ui::tb(f.bar, "grab", lf, [w](ui::Btn&) {
    if (auto d = w.lock()) d->grabNow();
  });
  grabB->HoverLine = true;
  grabB->Title = "grab: take the last bars that played, then slice them";
  auto lb = ui::ib(f.bar, loadIcon, [w](ui::Ib&) {
    std::weak_ptr<xsDev> w2 = w;
    // The dialog answers through a callback, and the device may have been removed by then, so the
    // callback locks its own weak pointer before loading.
    base::openFileDialog("audio", [w2](std::string name, std::string bytes) {
      if (auto d = w2.lock()) d->loadFile(name, bytes);
    });
  });
  lb->Title = "load a sound. you can also drop one on the sampler";
  devices::Host mh;
  mh.multiOn = multiOnF;
  mh.multiSet = multiSetF;
  multiB = devices::multiBtn(f, mh);
  shiftB = ui::tb(f.bar, "shift", lf, [w](ui::Btn&) {
    if (auto d = w.lock()) {
      d->shift = !d->shift;
      d->refreshBar();
    }
  });
  shiftB->Title = "shift: every other control for this pad, and slice, warp, groove and record";
  auto sp2 = ui::spacer(f.bar);
  f.evolve = [w] {
    if (auto d = w.lock()) d->evolve();
  };
  for (ui::WdP x : std::vector<ui::WdP>{codeT, nameT, sp1, rndB, pitchT, filtT, relT, gainT, grabB, lb, multiB, shiftB, sp2})
    ui::devAdd(f, x);

  // Wraps a setter for the drag labels: the position is clamped to 0..1, written to the pad
  // selected at that moment, and committed.
  auto edit = [w](auto fn) {
    return [w, fn](double v) {
      auto d = w.lock();
      if (!d) return;
      fn(*d, d->selPad(), std::clamp(v, 0.0, 1.0));
      d->commit();
    };
  };
  // The counterpart of edit: turns the selected pad's value into a position, or 0 when the device
  // is gone.
  auto read = [w](auto fn) {
    return [w, fn] {
      auto d = w.lock();
      return d ? fn(d->selPad()) : 0.0;
    };
  };
  // Positions 0..1 cover -24 to +24 semitones, so 0.5 is no transposition and 1/48 is one
  // semitone.
  ui::bindDrag(*pitchT, scaleF, read([](const xsPad& p) { return (p.semi + 24) / 48; }),
               edit([](xsDev& d, xsPad& p, double v) {
                 double e = d.edo();
                 // Snaps to the nearest step of the tuning, then converts back to semitones. With
                 // 19 edo, position 0.6 means 4.8 semitones, which is 7.6 steps, rounds to 8 and
                 // is stored as 8 * 12 / 19 = 5.05.
                 p.semi = roundAway(e * (48 * v - 24) / 12) * 12 / e;
               }),
               0.5, 1.0 / 48);
  ui::bindDrag(*filtT, scaleF, read([](const xsPad& p) { return p.cut; }),
               edit([](xsDev&, xsPad& p, double v) { p.cut = v; }), 1, 0.01);
  // Logarithmic from 0.003 to 1.8 seconds, which gives short releases as much travel as long ones.
  // Position 0.51328 is 0.08 seconds. The floor at 0.003 keeps the logarithm from going below
  // zero.
  ui::bindDrag(*relT, scaleF, read([](const xsPad& p) { return std::log(std::max(0.003, p.R) / 0.003) / std::log(600.0); }),
               edit([](xsDev&, xsPad& p, double v) { p.R = 0.003 * std::pow(600.0, v); }), 0.51328, 0.01);
  // The full travel is a gain of 1.2, so position 2/3 stands for 0.8.
  ui::bindDrag(*gainT, scaleF, read([](const xsPad& p) { return p.gain / 1.2; }),
               edit([](xsDev&, xsPad& p, double v) { p.gain = 1.2 * v; }), 2.0 / 3, 0.01);

  stageBox = ui::mkBox(f.body, "stage");
  stageBox->Cursor = "default";
  stageCv = ui::mkCanvas(stageBox);
  stageCv->None = true;
  // The device keeps the surface: one held by the canvas's own painter would hold the canvas.
  stageSurf.el = stageCv;
  stageCv->Paint = [w](ui::Ctx& c0, ui::El&) {
    auto d = w.lock();
    if (!d) return;
    ui::Surface& surf = d->stageSurf;
    ui::Ctx& c = surf.begin(c0);
    auto& st = d->stage;
    // Until the surface has a width there is nothing to lay out, and the stage keeps its former
    // size.
    if (!(surf.w > 0)) return;
    st.W = surf.w, st.H = surf.h;
    if (d->shift && d->shl) {
      // Drops the button boxes of the last stage paint, since those buttons are no longer on
      // screen.
      st.hits.clear();
      d->shl->draw(c, st.W, st.H);
    } else {
      d->paintStage(c);
    }
  };
  // Turns an event's position into canvas units by taking off the element's origin and dividing by
  // its scale: with the origin at 100 and scale 2, an X of 300 becomes 100. A scale of zero gives
  // the corner instead of a division by zero.
  auto local = [](const ui::El* el, const ui::Ev& e) -> std::pair<double, double> {
    if (!el || el->ak == 0) return {0, 0};
    return {(e.X - el->ax) / el->ak, (e.Y - el->ay) / el->ak};
  };
  ui::El* cv = stageCv.get();
  ui::El* sb = stageBox.get();
  stageBox->Listen("pointerdown", [w, cv, sb, local](ui::Ev& e) {
    auto d = w.lock();
    if (!d || e.Button != 0) return;
    // Captured before anything else is decided, so a drag that leaves the stage still gets its
    // moves and its release.
    sb->SetCapture();
    auto [x, y] = local(cv, e);
    if (d->shift && d->shl) {
      d->shl->down(x, y);
      return;
    }
    auto& st = d->stage;
    const xsStage& g = st;
    // Buttons are tested first and end the press, so a click on one can't also select a slice or
    // add a note.
    for (auto& h : st.hits)
      if (x >= h.r.X && x <= h.r.X + h.r.W && y >= h.r.Y && y <= h.r.Y + h.r.H) {
        h.fn();
        return;
      }
    // The band starts 16 units above the overview to take in the role letters, which are drawn
    // there.
    if (y >= g.y0 - 16 && y <= g.y1) {
      // A drag record holds its kind (0 slice start, 1 slice end, 2 pattern note), then for a note
      // its index and the step offset at which it was grabbed. When both edges are within reach,
      // the start wins.
      if (std::fabs(x - g.sx0) < 6) st.drg = xsStage::drag{0, -1, 0};
      else if (std::fabs(x - g.sx1) < 6) st.drg = xsStage::drag{1, -1, 0};
      else {
        // The inverse of X() in paintStage: with a width of 864, x = 432 is 416 / 832, the middle
        // of the sound.
        double u = (x - 16) / (g.W - 32);
        for (int i = 0; i < 12; i++) {
          const xsPad& p = d->pads[size_t(i)];
          // The end is exclusive, so where two slices touch, the later one is chosen. Where slices
          // overlap, the lowest pad number wins because the loop stops at its first match.
          if (p.role == '-' || !(p.start <= u && u < p.end)) continue;
          d->sel = i;
          d->refreshBar();
          d->audition(i, 0.9, d->now(), 0.12, 0);
          break;
        }
      }
      return;
    }
    // Only the clip's own notes can be edited; the kit link pattern is worked out while painting
    // and has no notes to move.
    if (y >= g.y4 && y <= g.y5 && d->patSrc == 0) {
      double cw = g.cw(d->pat.steps);
      // The steps start at x = 40, right of the row numbers, and the height is split into twelve
      // rows with pad 0 on top. A press exactly on y5 gives row 12, which the range check before
      // adding a note rejects.
      int step = int(std::floor((x - 40) / cw)), row = int(std::floor((y - g.y4) / ((g.y5 - g.y4) / 12)));
      auto& ns = d->pat.notes;
      for (size_t i = 0; i < ns.size(); i++)
        if (ns[i].pad == row && ns[i].s <= step && step < ns[i].s + ns[i].ln) {
          // Remembers which step of the note was grabbed, so it doesn't jump under the pointer. A
          // note starting at 4 and grabbed at 6 keeps an offset of 2, and dragging to step 10
          // starts it at 8.
          st.drg = xsStage::drag{2, int(i), step - ns[i].s};
          return;
        }
      if (step >= 0 && step < d->pat.steps && row >= 0 && row <= 11) {
        ns.push_back({step, row, 1, 0.9});
        // The new note is held at once, so the press that made it can also move it.
        st.drg = xsStage::drag{2, int(ns.size() - 1), 0};
      }
    }
  });
  stageBox->Listen("pointermove", [w, cv, sb, local](ui::Ev& e) {
    auto d = w.lock();
    if (!d) return;
    auto [x, y] = local(cv, e);
    if (d->shift && d->shl) {
      if (sb->HasCapture()) d->shl->move(x, y);
      else sb->Cursor = d->shl->cursor(x, y);
      return;
    }
    auto& st = d->stage;
    const xsStage& g = st;
    if (!st.drg) {
      // The same 6-unit reach as in the press handler, so the cursor shows where an edge can be
      // grabbed.
      if (y >= g.y0 - 16 && y <= g.y1 && (std::fabs(x - g.sx0) < 6 || std::fabs(x - g.sx1) < 6)) sb->Cursor = "ew-resize";
      else if ((y >= g.y4 && y <= g.y5) || (y >= g.y0 && y <= g.y1)) sb->Cursor = "pointer";
      else sb->Cursor = "default";
      return;
    }
    if (st.drg->kind < 2) {
      double u = std::clamp((x - 16) / (g.W - 32), 0.0, 1.0);
      xsPad& p = d->selPad();
      // The edges stay at least 0.002 of the sound apart, so a slice can't be emptied or turned
      // round: with the end at 0.3 the start stops at 0.298.
      if (st.drg->kind == 0) p.start = std::max(0.0, std::min(u, p.end - 0.002));
      else p.end = std::min(1.0, std::max(u, p.start + 0.002));
      // The change is sent as the edge moves; commit() waits for the release.
      d->sendPads();
      return;
    }
    double cw = g.cw(d->pat.steps);
    int step = int(std::floor((x - 40) / cw)), row = int(std::floor((y - g.y4) / ((g.y5 - g.y4) / 12)));
    auto& ns = d->pat.notes;
    // The index was stored at the press, and the notes may have changed since, so it is checked
    // against the current size.
    if (st.drg->nt >= 0 && size_t(st.drg->nt) < ns.size()) {
      // The inner max keeps the upper bound from dropping below the lower one, which clamp doesn't
      // allow, if the pattern has no steps.
      ns[size_t(st.drg->nt)].s = std::clamp(step - st.drg->ds, 0, std::max(0, d->pat.steps - 1));
      ns[size_t(st.drg->nt)].pad = std::clamp(row, 0, 11);
    }
  });
  // Serves both the release and a cancelled pointer, so neither leaves a drag or a capture behind.
  auto up = [w, sb](ui::Ev&) {
    auto d = w.lock();
    if (!d) return;
    auto& st = d->stage;
    if (d->shift && d->shl) d->shl->up();
    else if (st.drg && st.drg->kind < 2) d->commit();
    st.drg.reset();
    if (sb->HasCapture()) sb->ReleaseCapture();
  };
  stageBox->Listen("pointerup", up);
  stageBox->Listen("pointercancel", up);
  stageBox->Listen("dblclick", [w, cv, local](ui::Ev& e) {
    auto d = w.lock();
    if (!d) return;
    auto [x, y] = local(cv, e);
    if (d->shift && d->shl) {
      d->shl->reset(x, y);
      return;
    }
    const xsStage& g = d->stage;
    if (!(y >= g.y4 && y <= g.y5) || d->patSrc != 0) return;
    double cw = g.cw(d->pat.steps);
    int step = int(std::floor((x - 40) / cw)), row = int(std::floor((y - g.y4) / ((g.y5 - g.y4) / 12)));
    auto& ns = d->pat.notes;
    // Removes every note of this pad that covers the step, not just the first, and also when the
    // click lands in the middle of a long note.
    ns.erase(std::remove_if(ns.begin(), ns.end(),
                            [&](const xsNote& n) { return n.pad == row && n.s <= step && step < n.s + n.ln; }),
             ns.end());
  });

  stageBox->Listen("wheel", [w, cv, local](ui::Ev& e) {
    auto d = w.lock();
    if (!d || !d->shift || !d->shl) return;
    auto [x, y] = local(cv, e);
    // The event is held back only if the layer made use of it.
    if (d->shl->wheel(e, x, y)) e.Prevent();
  });

  buildPads();
  buildShift();

  // A drop loads its first file only.
  f.el->Listen("dragover", [](ui::Ev& e) { e.Prevent(); });
  f.el->Listen("drop", [w](ui::Ev& e) {
    e.Prevent();
    auto d = w.lock();
    if (!d || e.Drops.empty()) return;
    const ui::Drop& x = e.Drops.front();
    d->loadFile(x.Name, std::string(x.Data.begin(), x.Data.end()));
  });
  // Has to come last, because it places the stage and the twelve pads made above.
  layout();
}

void xsDev::layout() {
  if (!frame) return;
  ui::flexRow(frame->items, 16, 0, 866, 39, 16);
  // A body without a height yet counts as 560 high, so the sizes below are usable from the first
  // call.
  double H = frame->body ? frame->body->R.H : 560;
  if (!(H > 0)) H = 560;
  // At a height of 560 the stage ends at 464, the pads run from 480 to 544, and 16 units stay free
  // at the bottom.
  stageBox->R = {16, 16, 866, std::max(0.0, H - 112)};
  stageCv->R = {1, 1, 864, std::max(0.0, H - 114)};
  padsEl->R = {16, H - 80, 866, 64};
  // 874 is the row's 866 plus one gap of 8, so after each pad gives up its gap the twelfth ends
  // exactly at 866.
  for (int i = 0; i < 12; i++) padEls[size_t(i)]->R = {874.0 / 12 * i, 0, 874.0 / 12 - 8, 64};
}

void xsDev::draw() {}

std::string xsDev::headText() const {
  // Adding 12 after the first remainder brings a negative key into 0..11 too: -1 becomes 11, "b".
  int kk = ((an.key % 12) + 12) % 12;
  // Names the relative key as well, three semitones above a minor key or nine above a major one: a
  // minor (9) gives (9 + 3) % 12 = 0, c major.
  std::string key = an.minor ? std::string(noteNames[kk]) + " minor or " + noteNames[(kk + 3) % 12] + " major"
                             : std::string(noteNames[kk]) + " major or " + noteNames[(kk + 9) % 12] + " minor";
  std::string head = (user ? sndName : "built in " + builtin) + "   " + fixed(an.bpm, 1) + " bpm   " + key;
  xsWarp wr = warpRec();
  if (wr.on) {
    head += "   warped to " + std::to_string(int64_t(roundAway(songBpm()))) + " bpm";
    if (wr.semi != 0) head += " " + fixed(wr.semi, 0) + " st";
  }
  return head;
}

void xsDev::paintStage(ui::Ctx& c) {
  auto& st = stage;
  xsStage& g = st;
  double W = g.W, H = g.H;
  // The pointer handlers read these edges as well, so they are set before the early return below.
  // A height of 446 gives about 124 for y1, 152 for y2, 263 for y3, 303 for y4 and 416 for y5.
  g.y0 = 48, g.y1 = 48 + 0.17 * H, g.y2 = g.y1 + 28, g.y3 = g.y2 + 0.25 * H, g.y4 = g.y3 + 40, g.y5 = H - 30;
  st.hits.clear();
  if (snd.empty() || peaks.empty()) return;
  auto X = [&](double p) { return 16 + (W - 32) * p; };
  ui::kitText(c, headText(), P(6), 16, 28);
  // The picked channel is held weakly, so if it is gone, or none was picked, the text stays "this
  // sampler".
  std::string srcW = grabSrc == 2 ? "mic" : "this sampler";
  if (grabSrc == 1 && sc)
    if (auto t = sc->ref.lock()) srcW = t->name;
  ui::kitText(c, srcW + " recording, last " + std::to_string(grabBars) + " bars", P(5), W - 28, 28, "right");
  c.circleFill(P(3), W - 19, 24, 3);
  double mid = (g.y0 + g.y1) / 2, k = (g.y1 - g.y0) / 2 - 2;
  size_t n = peaks.size() / 2;
  // The peaks are stored as pairs of minimum and maximum. The maximum is subtracted first because
  // y grows downwards.
  for (size_t i = 0; i < n; i++) vline(c, P(9), 16 + (W - 32) * double(i) / double(n), mid - k * peaks[2 * i + 1], mid - k * peaks[2 * i]);
  for (int i = 0; i < 12; i++) {
    const xsPad& p = pads[size_t(i)];
    if (p.role == '-') continue;
    double xs = X(p.start), xe = X(p.end);
    bool s = i == sel;
    vline(c, s ? P(6) : P(8), xs, g.y0 - 4, g.y1);
    ui::kitText(c, std::string(1, p.role), s ? P(6) : P(9), xs + 3, g.y0 - 6);
    if (s) {
      c.box("", P(6), xs, g.y0, std::max(2.0, xe - xs), g.y1 - g.y0, 1);
      // Kept for the pointer handlers, which grab an edge within 6 units of these.
      g.sx0 = xs, g.sx1 = xe;
    }
  }
  // The sound's length at the output rate, in which the voices' positions are measured. One second
  // at 44100 becomes 48000 at an output of 48000, so a voice at 24000 is drawn in the middle.
  double L = double(snd.size()) * (ac ? ac->SampleRate : sndRate) / sndRate;
  for (int i = 0; i < vis.n && i < 16; i++) vline(c, P(6), X(vis.v[size_t(i)].at / L), g.y0, g.y1);
  const xsPad& sp = selPad();
  double len = double(snd.size());
  int64_t s0 = int64_t(std::floor(sp.start * len)), e0 = int64_t(std::min(std::floor(sp.end * len), len));
  int64_t nn = std::max<int64_t>(0, e0 - s0);
  double mid2 = (g.y2 + g.y3) / 2, k2 = (g.y3 - g.y2) / 2 - 4;
  c.box(P(4), "", 16, mid2, W - 32, 1, 0);
  // Samples per column, at least one: 83200 samples over 832 columns are 100 each. A slice with
  // fewer samples than columns fills only the left part, and the rest stays on the middle line.
  double stp = std::max(1.0, double(nn) / (W - 32));
  for (int cc = 0; cc < W - 32; cc++) {
    int64_t a = s0 + int64_t(std::floor(cc * stp)), b = std::min(s0 + int64_t(std::floor((cc + 1) * stp)), e0);
    // Starting at zero ties each column to the middle line, even where all its samples lie on one
    // side.
    float lo = 0, hi = 0;
    for (int64_t j = std::max<int64_t>(0, a); j < b; j++) lo = std::min(lo, snd[size_t(j)]), hi = std::max(hi, snd[size_t(j)]);
    vline(c, sp.play == 1 ? P(8) : P(5), 16 + cc, mid2 - k2 * hi, mid2 - k2 * lo);
  }
  double d = double(nn) / sndRate;
  // A gated pad holds as long as its note, which isn't known here, so 70% of the slice stands in
  // for it. A one-second gated slice with a release of 0.2 is drawn holding to 0.7 and silent at
  // 0.9.
  double ea = std::min(sp.A, d), eh = sp.oneshot ? std::min(d, sp.H) : 0.7 * d, er = std::min(d, eh + sp.R);
  // The floor of 0.001 avoids a division by zero for an empty slice.
  auto XT = [&](double t) { return 16 + (W - 32) * std::clamp(t / std::max(0.001, d), 0.0, 1.0); };
  ui::kitLine(c, {{XT(0), g.y3}, {XT(ea), g.y2}, {XT(eh), g.y2}, {XT(er), g.y3}}, P(6), 1);
  if (sp.loop > 0) {
    // Marks where the crossfade begins: at the slice's end for 0, and halfway through the slice
    // for 1.
    vline(c, P(6), XT(d * (1 - sp.xfade / 2)), g.y2, g.y3);
    ui::kitText(c, sp.loop == 1 ? "loop" : "ping-pong", P(6), XT(d) - 4, g.y2 + 12, "right");
  }
  static const char* dirs[5] = {"forward", "reverse", "ping-pong", "ratchet x", "tape stop"};
  std::string dir = dirs[std::clamp(sp.play, 0, 4)];
  if (sp.play == 3) dir += std::to_string(sp.ratchet);
  std::string info = "pad " + std::to_string(sel + 1) + "  " + roleName(sp.role) + "   " + devices::shSecs(d) + "   " +
                     (sp.oneshot ? "one-shot" : "gate") + "   " + dir + "   " + (sp.stretch || warpOn ? "stretch" : "speed");
  if (sp.choke > 0) info += "   choke " + std::to_string(sp.choke);
  ui::kitText(c, info, P(5), 16, g.y2 - 8);
  ui::kitText(c, patSrc == 1 ? "kit link: a drum pattern in roles" : "clip from the loop", P(5), 16, g.y4 - 8);
  std::weak_ptr<xsDev> w = self;
  struct btn {
    std::string t;
    bool on;
    int col;
    std::function<void()> fn;
  };
  // Listed from right to left, as bx starts at the right margin and moves left. A col of -1 lets
  // the button's state choose its colour. The actions outlive this paint inside st.hits, hence the
  // weak pointer.
  std::vector<btn> bs = {
      {"to a clip", false, 5, [w] { if (auto x = w.lock()) x->loopToClip(); }},
      {grooveOn ? "groove on" : "groove off", grooveOn, -1, [w] { if (auto x = w.lock()) x->grooveOn = !x->grooveOn; }},
      {"kit link", patSrc == 1, -1, [w] { if (auto x = w.lock()) x->patSrc = 1; }},
      {"clip", patSrc == 0, -1, [w] { if (auto x = w.lock()) x->patSrc = 0; }},
      {playing ? "stop" : "play", playing, -1, [w] {
         if (auto x = w.lock()) {
           if (x->playing) x->playStop();
           else x->playStart();
         }
       }}};
  double bx = W - 16;
  for (auto& b : bs) {
    double tw = ui::textW(b.t, ui::Font{false, ui::uiKit.fontSize, 0, false});
    ui::kitText(c, b.t, b.col >= 0 ? P(b.col) : b.on ? P(6) : P(9), bx, g.y4 - 8, "right");
    st.hits.push_back({{bx - tw, g.y4 - 20, tw, 16}, b.fn});
    bx -= tw + 16;
  }
  int steps = std::max(pat.steps < 2 ? 1 : pat.steps, 1);
  double cw = g.cw(pat.steps), rh = (g.y5 - g.y4) / 12;
  for (int s = 0; s <= steps; s += 4) vline(c, s % 16 == 0 ? P(8) : P(4), 40 + cw * s, g.y4, g.y5);
  for (int r = 0; r < 12; r++) ui::kitText(c, std::to_string(r + 1), r == sel ? P(6) : P(9), 16, g.y4 + rh * (r + 1) - 1);
  if (patSrc == 0) {
    for (auto& nt : pat.notes) {
      if (nt.pad < 0 || nt.pad > 11) continue;
      c.box(nt.pad == sel ? P(6) : P(5), "", 40 + cw * nt.s + 1, g.y4 + rh * nt.pad + 1, std::max(2.0, cw * nt.ln - 2), rh - 2, 0);
    }
  } else {
    for (auto& [step, role] : kitPat) {
      std::vector<int> hit;
      for (int i = 0; i < 12; i++)
        if (pads[size_t(i)].role == role) hit.push_back(i);
      // Without a pad of this role there is nothing to show, and the remainder below would divide
      // by zero.
      if (hit.empty()) continue;
      for (int b = 0; b < steps / 16; b++) {
        // Spreads the hits over the pads that share a role. With pads 0 and 5, step 10 falls on
        // pad 0 in the first bar (10 % 2 = 0) and on pad 5 in the second (11 % 2 = 1).
        int pd = hit[size_t((b + step) % int(hit.size()))];
        c.box(P(5), "", 40 + cw * (step + 16 * b) + 1, g.y4 + rh * pd + 1, std::max(2.0, cw - 2), rh - 2, 0);
      }
    }
  }
  if (playing) {
    // Wraps the elapsed steps into the pattern. Before a start that lies ahead fmod stays
    // negative, and the playhead isn't drawn.
    double p = std::fmod((now() - startAt) / stepLen(), double(steps));
    if (p >= 0) vline(c, P(6), 40 + cw * p, g.y4, g.y5);
  }
  const std::string& gc = grooveOn ? P(6) : P(9);
  ui::kitText(c, "groove", gc, 16, g.y5 + 22);
  if (an.bpm > 0) {
    // The length of a sixteenth in the loop's own tempo, 0.125 seconds at 120 bpm, so a hit 0.025
    // seconds late is drawn a fifth of a step to the right.
    double gs = 60 / an.bpm / 4;
    for (int j = 0; j < steps; j++) {
      // The groove holds one bar of 16 steps and repeats over longer patterns.
      const xsGrv& e = groove[size_t(j % 16)];
      if (e.has) vline(c, gc, 40 + cw * (j + e.off / gs), g.y5 + 22, g.y5 + 18 - 12 * e.vel);
    }
  }
  // Measured with ui::now(), the clock statusAt is compared against, and not with the device's
  // now() that times the playhead.
  if (ui::now() - statusAt < 2400) ui::kitText(c, status, P(6), W / 2, g.y3 + 20, "center");
}

}  // namespace samplers
