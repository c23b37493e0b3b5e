// The additive bass panel: the bar texts and drag values, the stage (the comb of partials under
// the filter curve, the pluck line, the kick lane) with its cut and pluck-line editing, the typing
// keys' bend and slide, and the shift layer's twelve cells. Main thread only.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/mixer.h"
#include "builtin/additive/additive_bass.h"
#include "devices/helpers.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace additive {

namespace {

constexpr double pi = std::numbers::pi;
const std::string& P(int i) { return ui::pal[size_t(i)]; }

// Snaps x to a whole pixel and accepts the two ends in either order. The height is at least 1, so
// equal ends still leave a dot, and callers that want nothing drawn must test for it themselves.
void vline(ui::Ctx& c, const std::string& col, double x, double y0, double y1) {
  c.FillStyle = col;
  c.FillRect(std::floor(x + 0.5), std::min(y0, y1), 1, std::max(1.0, std::fabs(y1 - y0)));
}
void hline(ui::Ctx& c, const std::string& col, double x0, double x1, double y) {
  c.FillStyle = col;
  c.FillRect(x0, std::floor(y + 0.5), x1 - x0, 1);
}
void poly(ui::Ctx& c, const std::vector<ui::pt>& p, const std::string& col) {
  if (p.size() < 2) return;
  c.LineWidth = 1;
  c.LineCap = "square";
  c.LineJoin = "miter";
  c.strokePoly(p, false, col);
}
std::string pct(double v) { return std::to_string(int64_t(std::floor(100 * v + 0.5))) + "%"; }
std::string fixed1(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}
// Takes a frequency in Hz and cuts off the fraction, so 100 stays "100" and 10000 becomes "10k".
std::string dbLabel(double f) { return f >= 1000 ? std::to_string(int64_t(f / 1000)) + "k" : std::to_string(int64_t(f)); }
double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }

}  // namespace

// A logarithmic axis of three decades, 20 Hz to 20 kHz, between margins of 16 pixels. With W at
// 632 there are 200 pixels to a decade, so 200 Hz falls at x = 216.
double xr2Dev::freqX(double f) const { return 16 + (W - 32) * std::log(f / 20) / std::log(1000.0); }
// The inverse of freqX. It does not clamp, so an x in the margins gives a frequency outside the
// axis, and setCutAt limits the result afterwards.
double xr2Dev::xFreq(double x) const { return 20 * std::pow(1000.0, (x - 16) / (W - 32)); }
// Maps -60 dB to the comb's floor and +12 dB to y = 48. With combB at 192 the span is 144 pixels
// and 0 dB sits 120 above the floor, at y = 72. Anything quieter than -60 dB, even minus infinity,
// lands exactly on the floor.
double xr2Dev::levelY(double L) const { return combB - std::clamp((L + 60) / 72, 0.0, 1.0) * (combB - 48); }

// Does nothing until the shell has its four value texts. It writes texts and the button state and
// sends nothing, so callers push the settings themselves.
void xr2Dev::refreshBar() {
  if (!sh || sh->vals.size() < 4) return;
  sh->vals[0]->S = "wave " + xrWaveName(ui.wave);
  sh->vals[1]->S = "cut " + xrCutText(ui.cut);
  sh->vals[2]->S = "pluck " + pct(ui.pluck);
  sh->vals[3]->S = "drive " + pct(ui.drive);
  if (shiftBtn) shiftBtn->On = shiftOn;
}

// Inverts the cut formula of xrBuild: the place of 1000 Hz gives log2(1000 / 30) / 9.3, about
// 0.54. The level match is left to the commitEdit at the end of the drag.
void xr2Dev::setCutAt(double x) {
  ui.cut = clamp01(std::log2(xFreq(x) / 30) / 9.3);
  refreshBar();
  pushParams();
}

// Sets every point between two pointer positions, so a fast move leaves no gaps. From point 3 at
// 0.2 to point 7 at 1.0 the five points become 0.2, 0.4, 0.6, 0.8 and 1.0.
void xr2Dev::drawLine(double x1, double y1, double x2, double y2) {
  auto idx = [&](double x) { return std::clamp(int(std::floor((x - 16) / (W - 32) * 23 + 0.5)), 0, 23); };
  auto lvl = [&](double y) { return clamp01((plBot - y) / (plBot - plTop)); };
  int i1 = idx(x1), i2 = idx(x2);
  double v1 = lvl(y1), v2 = lvl(y2);
  // Both ends on one point would divide by zero below. The first position wins, which is the
  // newest one, since pointer passes the current place before the previous one.
  if (i1 == i2) {
    ui.dc[size_t(i1)] = v1;
  } else {
    // The loop runs upward, so a drag to the left swaps the ends together with their levels.
    if (i1 > i2) {
      std::swap(i1, i2);
      std::swap(v1, v2);
    }
    for (int i = i1; i <= i2; i++) ui.dc[size_t(i)] = v1 + (v2 - v1) * (i - i1) / double(i2 - i1);
  }
  pushParams();
}

// Handles the stage's events in canvas units. The zones it tests come from drawStage, so a hit is
// judged by the layout of the last painted frame.
void xr2Dev::pointer(const std::string& kind, ui::Ev& e) {
  ui::El& cv = *sh->cv;
  // Takes off the canvas origin and divides by its scale. A scale of 0 gives 0 instead of a
  // division by zero.
  double x = cv.ak != 0 ? (e.X - cv.ax) / cv.ak : 0, y = cv.ak != 0 ? (e.Y - cv.ay) / cv.ak : 0;
  ui::El& st = *sh->stage;
  // With the shift layer open all events go to it, and the return keeps the cut and the pluck line
  // underneath from being edited.
  if (shiftOn) {
    if (kind == "down") {
      if (e.Button != 0) return;
      st.SetCapture();
      layer.down(x, y);
    } else if (kind == "move") {
      // Capture marks a drag that began on the stage. Without it a move just updates the cursor.
      if (st.HasCapture()) layer.move(x, y);
      else st.Cursor = layer.cursor(x, y);
    } else if (kind == "up") {
      layer.up();
    } else if (kind == "dbl") {
      layer.reset(x, y);
    } else if (kind == "wheel") {
      if (layer.wheel(e, x, y)) e.Prevent();
    }
    return;
  }
  // The comb is tested first, so a point belongs to one zone at most. The line's zone reaches 16
  // pixels above and 8 below its drawn range, which makes levels near 0 and 1 easier to grab.
  bool cutZone = y < combB + 4, lineZone = !cutZone && y > plTop - 16 && y < plBot + 8;
  if (kind == "down") {
    if (e.Button != 0) return;
    st.SetCapture();
    // drag remembers what was grabbed, 1 for the cut and 2 for the line, so the move keeps editing
    // it even when the pointer leaves the zone.
    if (cutZone) {
      drag = 1;
      setCutAt(x);
    } else if (lineZone) {
      drag = 2;
      px = x, py = y;
      drawLine(x, y, x, y);
    }
  } else if (kind == "move") {
    if (drag == 1) setCutAt(x);
    else if (drag == 2) {
      drawLine(x, y, px, py);
      px = x, py = y;
    } else {
      st.Cursor = cutZone ? "ew-resize" : lineZone ? "crosshair" : "default";
    }
  } else if (kind == "up") {
    // Moves have only pushed the settings, so the level match and the edit notice happen here,
    // once per drag. A release with nothing grabbed is no edit.
    if (drag) commitEdit();
    drag = 0;
  } else if (kind == "dbl") {
    if (cutZone) ui.cut = 0.55;
    else if (lineZone) ui.dc = xrP::defaultLine();
    refreshBar();
    commitEdit();
  }
}

void xr2Dev::drawStage(ui::Ctx& c) {
  // This has to run first, because the size is read from hero right after it.
  sh->hero.begin(c);
  W = sh->hero.w;
  H = sh->hero.h;
  if (W <= 0) return;
  // The lanes are fractions of the height. At H = 400 the comb's floor is at 208, the pluck line
  // runs from 234 to 300 and the kick lane from 328 to 384.
  combB = 0.52 * H;
  plTop = 0.585 * H;
  plBot = 0.75 * H;
  kTop = 0.82 * H;
  kBot = H - 16;
  if (shiftOn) layer.draw(c, W, H);
  else paintStage(c);
}

void xr2Dev::paintStage(ui::Ctx& c) {
  const double k = 3.9 * ui.res;
  for (double f : {100.0, 1000.0, 10000.0}) {
    double x = freqX(f);
    vline(c, P(4), x, 40, combB);
    ui::kitText(c, dbLabel(f), P(9), x, combB + 14, "center");
  }
  hline(c, P(8), 16, W - 16, combB);
  // Before the first visual record arrives the voice count is taken as 0, so the stage falls back
  // to a picture drawn from the settings.
  int nv = hasVis ? vis.n : 0;
  // One voice stands for the filter curve: the last one with its gate on, else the last in the
  // record. With no voices the curve follows the cut knob.
  const xrVis* ref = nullptr;
  for (int i = 0; i < nv; i++)
    if (vis.v[size_t(i)].gate) ref = &vis.v[size_t(i)];
  if (!ref && nv > 0) ref = &vis.v[size_t(nv - 1)];
  double refFc = ref ? ref->fc : 30 * std::exp2(9.3 * ui.cut);
  int edo = readEdo();
  std::array<double, 65> a{};
  xrAmps(a, ui.wave);
  // With nothing sounding, the comb shows the partials of a 55 Hz note computed from the settings,
  // the unfiltered level first and the filtered one over it.
  if (nv == 0) {
    for (int j = 1; j <= 64; j++) {
      double f = ui.tuned ? 55 * devices::edoTune(j, edo) : 55.0 * j;
      // Partials of amplitude 0 are skipped along with those off the axis, since they have no
      // level in dB.
      if (f > 20000 || a[size_t(j)] == 0) continue;
      double Lu = 20 * std::log10(0.8 * std::fabs(a[size_t(j)]));
      double Lf = Lu + 20 * std::log10(xrLadderMag(ui.slope, f, refFc, k));
      double x = freqX(f);
      // The test against the floor is needed because vline draws at least one pixel, which would
      // leave a dot for each inaudible partial.
      if (levelY(Lu) < combB) vline(c, P(4), x, combB, levelY(Lu));
      if (levelY(Lf) < combB) vline(c, P(9), x, combB, levelY(Lf));
    }
  }
  std::vector<double> labels;
  for (int i = 0; i < nv; i++) {
    const xrVis& v = vis.v[size_t(i)];
    const std::string& col = v.gate ? P(0) : P(6);
    for (int j = 0; j < 64; j++) {
      double cc = v.cur[size_t(j)], fk = v.fk[size_t(j)];
      // Written as a negated range so that a frequency of NaN is skipped as well.
      if (cc == 0 || !(fk > 20 && fk <= 20000)) continue;
      // The envelope is floored at 0.02, about -34 dB, so the bars of a fading voice stop sinking
      // there instead of dropping out of the picture.
      double Lu = 20 * std::log10(std::fabs(cc) * std::max(0.02, v.amp));
      double Lf = Lu + 20 * std::log10(xrLadderMag(ui.slope, fk, v.fc, k));
      double x = freqX(fk);
      if (levelY(Lu) < combB) vline(c, P(8), x, combB, levelY(Lu));
      if (levelY(Lf) < combB) {
        vline(c, col, x, combB, levelY(Lf));
        if (j == 0) c.circleFill(col, x + 0.5, levelY(Lf), 2);
      }
    }
    double x = freqX(v.f);
    bool near = false;
    // A note name closer than 28 pixels to one already drawn is left out, so voices on the same or
    // neighbouring pitches do not print over each other.
    for (double l : labels)
      if (std::fabs(l - x) < 28) near = true;
    if (!near) {
      labels.push_back(x);
      ui::kitText(c, ui::noteName(std::round(v.pitch)) + (v.acc ? "!" : ""), col, x, combB + 28, "center");
    }
  }
  // Samples the filter's response alone at every second pixel. It shares refFc with the marker
  // below, so the dot sits on the curve.
  std::vector<ui::pt> curve;
  for (double x = 16; x <= W - 16; x += 2)
    curve.push_back({x, levelY(20 * std::log10(xrLadderMag(ui.slope, xFreq(x), refFc, k)))});
  poly(c, curve, P(1));
  double cx = freqX(refFc);
  if (cx > 16 && cx < W - 16) {
    double cy = levelY(20 * std::log10(xrLadderMag(ui.slope, refFc, refFc, k)));
    c.circleFill(P(7), cx, cy, 3);
    c.circleStroke(P(1), cx, cy, 3, 1);
  }
  int heldN = 0;
  for (int i = 0; i < nv; i++) heldN += vis.v[size_t(i)].gate;
  std::string st = std::to_string(heldN) + " held   " + xrModeName(ui.mode);
  if (ui.mode == 0) st += " " + std::to_string(ui.voices);
  if (ui.uni > 1) st += "   unison " + std::to_string(ui.uni);
  if (edo != 12 || ui.tuned) st += "   " + std::to_string(edo) + " edo" + (ui.tuned ? " tuned" : "");
  ui::kitText(c, st, P(6), 16, 28);
  ui::kitText(c, std::to_string(ui.slope) + " db", P(1), W - 176, 28, "right");
  // One cycle of the wave over 64 pixels, summed from the first 24 partials. The clamp at 1.3
  // keeps overshoot within about 9 pixels of the centre line.
  std::vector<ui::pt> wv;
  for (int m = 0; m <= 64; m++) {
    double s = 0;
    for (int kk = 1; kk <= 24; kk++) s += a[size_t(kk)] * std::sin(2 * pi * kk * m / 64);
    wv.push_back({W - 160 + m, 24 - 7 * std::clamp(s, -1.3, 1.3)});
  }
  poly(c, wv, P(0));
  std::vector<ui::pt> dv;
  // The curve is tanh(g * x) / tanh(g), so it reaches -1 and 1 at its ends for any drive and only
  // its bend changes. g goes from 1 at drive 0 to 25 at full drive.
  double g = 1 + 24 * ui.drive * ui.drive;
  for (int Dd = 0; Dd <= 48; Dd++) dv.push_back({W - 64 + Dd, 24 - 9 * std::tanh((Dd / 24.0 - 1) * g) / std::tanh(g)});
  poly(c, dv, P(3));

  ui::kitText(c, "pluck", P(6), 16, plTop - 6);
  hline(c, P(8), 16, W - 16, plBot);
  const std::pair<double, const char*> marks[3] = {{0, "10 ms"}, {2.0 / 3, "1 s"}, {1, "hold"}};
  for (auto& [lv, txt] : marks) {
    double y = plBot - lv * (plBot - plTop);
    hline(c, P(4), 16, W - 16, y);
    ui::kitText(c, txt, P(9), W - 16, y - 3, "right");
  }
  bool off = ui.pluck < 0.005;
  const std::string& lc = off ? P(9) : P(6);
  std::vector<ui::pt> pl;
  for (int i = 0; i < 24; i++) pl.push_back({16 + (W - 32) * i / 23.0, plBot - ui.dc[size_t(i)] * (plBot - plTop)});
  poly(c, pl, lc);
  for (auto& p : pl) c.circleFill(lc, p.x, p.y, 1.5);
  char cap[64];
  // Pluck 0.5 shows x1.00, 1 shows x0.25 and 0.25 shows x4.00. The tiny term keeps the division
  // defined at pluck 0, where the text is worked out even though the "off" caption replaces it.
  std::snprintf(cap, sizeof cap, "x%.2f time", 1 / (4 * ui.pluck * ui.pluck + 1e-9));
  ui::kitText(c, off ? "off: every harmonic holds" : cap, P(9), 64, plTop - 6);

  ui::kitText(c, "kick", P(5), 16, kTop - 6);
  hline(c, P(8), 16, W - 16, kBot);
  // The lane is three seconds wide with the newest record at the right edge. A record 1.5 s old
  // falls in the middle, and those past the left margin are skipped.
  double T = vis.t;
  std::vector<ui::pt> dpts;
  for (auto& e : hist) {
    double x = (W - 16) - (W - 32) * (T - e.t) / 3;
    if (x < 16) continue;
    double h = std::floor((kBot - kTop) * std::clamp(0.9 * e.ke, 0.0, 1.0) + 0.5);
    if (h > 0) vline(c, P(9), x, kBot, kBot - h);
    dpts.push_back({x, kBot - e.duck * (kBot - kTop - 4)});
  }
  // Locked once for the rest of the painting, so the line and the caption agree on the channel and
  // its name stays valid while it is read.
  auto r = link ? link->ref.lock() : nullptr;
  if (r && dpts.size() >= 2) poly(c, dpts, P(6));
  std::string kc;
  if (!r) {
    kc = "not linked: pick a drum channel";
  } else {
    kc = "linked to " + r->name + "   duck " + devices::shPct(ui.duck) + "   " +
         devices::shSecs(0.04 * std::pow(10.0, ui.duckRel));
    if (hasVis && vis.khz > 20) {
      // The usual conversion to note numbers, where 440 Hz is 69 and each doubling adds 12, so a
      // kick at 55 Hz becomes 33.
      kc += "   kick " + ui::noteName(std::round(69 + 12 * std::log2(vis.khz / 440))) + " " +
            std::to_string(int64_t(std::floor(vis.khz + 0.5))) + " hz";
      // Looks for the lowest voice with its gate on, the one to compare with the kick.
      const xrVis* bass = nullptr;
      for (int i = 0; i < nv; i++)
        if (vis.v[size_t(i)].gate && (!bass || vis.v[size_t(i)].f < bass->f)) bass = &vis.v[size_t(i)];
      if (bass) {
        kc += "   bass " + ui::noteName(std::round(bass->pitch));
        // The distance in cents, ignoring octaves. fmod keeps the sign of its argument, so 1200 is
        // added and the remainder taken again. Bass at 55 Hz against a kick at 60 Hz is about -151
        // cents, which becomes 1049, and the next line folds that to 151.
        double cc = std::fmod(1200 + std::fmod(1200 * std::log2(bass->f / vis.khz), 1200.0), 1200.0);
        double d = std::min(cc, 1200 - cc);
        // Warns at roughly a semitone, 40 to 160 cents, and near the tritone, above 550. Below 40
        // cents the two count as the same note. The 151 cents of the example would show the box.
        if ((d > 40 && d < 160) || std::fabs(d - 600) < 50) {
          double w = ui::textW("clash", c.Font);
          c.box("", P(6), W - 16 - w - 12, kTop - 19, w + 12, 18, 1);
          ui::kitText(c, "clash", P(6), W - 22, kTop - 6, "right");
        }
      }
    }
  }
  ui::kitText(c, kc, P(9), 56, kTop - 6);
}

void xr2Dev::buildPanel() {
  refreshBar();
  // Ties one bar value to a setting through a member pointer. Each step of these drags is a full
  // commitEdit, so the level follows while the value moves.
  auto bindV = [this](size_t i, double xrUI::*f, double def) {
    ui::bindDrag(*sh->vals[i], scaleF, [this, f] { return ui.*f; },
                 [this, f](double v) {
                   ui.*f = clamp01(v);
                   refreshBar();
                   commitEdit();
                 },
                 def, 0.02);
  };
  bindV(0, &xrUI::wave, 0.45);
  bindV(1, &xrUI::cut, 0.55);
  bindV(2, &xrUI::pluck, 0.5);
  bindV(3, &xrUI::drive, 0.2);
  shiftBtn->Listen("click", [this](ui::Ev&) {
    ui::safely([this] {
      shiftOn = !shiftOn;
      refreshBar();
    });
  });
  sh->rnd->Listen("click", [this](ui::Ev&) {
    ui::safely([this] {
      // The new settings are sent before the audition, so its notes play with them. The evolve
      // hook below keeps the same order.
      randomizeAll();
      refreshBar();
      commitEdit();
      audition();
    });
  });
  sh->d->evolve = [this] {
    evolve();
    refreshBar();
    commitEdit();
    audition();
  };
  ui::El* st = sh->stage.get();
  // A cancelled pointer counts as a release, so an interrupted drag is still committed and drag
  // goes back to 0.
  const char* evs[6][2] = {{"pointerdown", "down"}, {"pointermove", "move"}, {"pointerup", "up"},
                           {"pointercancel", "up"}, {"dblclick", "dbl"},     {"wheel", "wheel"}};
  for (auto& ev : evs) {
    std::string kind = ev[1];
    st->Listen(ev[0], [this, kind](ui::Ev& e) { ui::safely([&] { pointer(kind, e); }); });
  }
  sh->cv->Paint = [this](ui::Ctx& c, ui::El&) { ui::safely([&] { drawStage(c); }); };
  sh->press = [this](double n) { startNote(n, 0.85); };
  sh->release = [this](double n) { stopNote(n); };
  for (size_t i = 0; i < sh->keys->keys.size(); i++) {
    ui::El* ke = sh->keys->keys[i].get();
    // The press position, shared by the two listeners of this key. Bend and slide are measured
    // from it.
    auto at = std::make_shared<std::array<double, 2>>();
    // Must match the shell's base of 48 and the key range in lightKey, or the moves would go to
    // another note than the one pressed.
    double note = 48 + double(i);
    ke->Listen("pointerdown", [at](ui::Ev& e) {
      if (e.Button == 0) *at = {e.X, e.Y};
    });
    ke->Listen("pointermove", [this, ke, at, note](ui::Ev& e) {
      // Moving over a key without having pressed it sends nothing, nor does a move after the note
      // has been stopped.
      if (!ke->HasCapture() || !held.count(note)) return;
      double k = scaleF ? scaleF() : 1;
      xrMsg b;
      b.t = xrKind::expr;
      b.n = note;
      b.kind = 0;
      // Sideways travel is counted in key widths plus 8. On a key 32 wide at scale 1, moving 40
      // pixels to the right gives 1, and to the left gives -1.
      b.v = (e.X - (*at)[0]) / (k * ke->R.W + 8);
      sendMsg(b);
      xrMsg s;
      s.t = xrKind::expr;
      s.n = note;
      s.kind = 2;
      // Upward travel, where 80 pixels at scale 1 reach the full value and 40 give 0.5. Moving
      // below the press point stays at 0.
      s.v = clamp01(((*at)[1] - e.Y) / (80 * k));
      sendMsg(s);
    });
  }
  buildShift();
}

void xr2Dev::buildShift() {
  using devices::shCell;
  using devices::shRow;
  layer.scale = scaleF;
  // Changes in the layer are pushed as they happen, and the level match with the edit notice waits
  // for onEnd, as with drags on the stage.
  layer.onChange = [this] {
    refreshBar();
    pushParams();
  };
  layer.onEnd = [this] { commitEdit(); };
  // Builds a row for a setting from 0 to 1. The row reads and writes ui through the member
  // pointer, while fmt shows the value in real units and must use the same curve as xrBuild.
  auto drag = [this](const std::string& label, double xrUI::*f, std::function<std::string()> fmt, double def,
                     std::string col = "") {
    shRow r;
    r.label = label;
    r.color = col;
    r.fmt = std::move(fmt);
    r.get = [this, f] { return ui.*f; };
    r.set = [this, f](double v) { ui.*f = clamp01(v); };
    r.def = def;
    return r;
  };
  auto secs = [](double s) { return devices::shSecs(s); };
  // A fresh settings record supplies the reset values, the same source that defaults uses, so the
  // two cannot drift apart.
  const xrUI D0;
  std::vector<shCell> cs;
  {
    shCell c;
    c.title = "amp";
    c.rows = {drag("attack", &xrUI::A, [this, secs] { return secs(0.001 * std::pow(2000.0, ui.A)); }, D0.A),
              drag("decay", &xrUI::D, [this, secs] { return secs(0.01 * std::pow(200.0, ui.D)); }, D0.D),
              drag("sustain", &xrUI::S, [this] { return devices::shPct(ui.S); }, D0.S),
              drag("release", &xrUI::R, [this, secs] { return secs(0.005 * std::pow(600.0, ui.R)); }, D0.R)};
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) {
      devices::shADSR(g, P(6), x, y, w, h, 0.001 * std::pow(2000.0, ui.A), 0.01 * std::pow(200.0, ui.D), ui.S,
                      0.005 * std::pow(600.0, ui.R));
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "filter";
    c.color = "";
    c.rows = {drag("env", &xrUI::fAmt, [this] { return "+" + fixed1(6 * ui.fAmt) + " oct"; }, D0.fAmt, P(1)),
              drag("env decay", &xrUI::fDec, [this, secs] { return secs(0.02 * std::pow(100.0, ui.fDec)); }, D0.fDec, P(1)),
              drag("res", &xrUI::res, [this] { return devices::shPct(ui.res); }, D0.res, P(1))};
    shRow s;
    s.label = "slope";
    s.color = P(1);
    s.fmt = [this] { return std::to_string(ui.slope) + " db"; };
    // Switches between 12 and 24, which works because setParams and randomizeAll store no other
    // slope.
    s.click = [this] { ui.slope = 36 - ui.slope; };
    c.rows.push_back(s);
    c.color = P(1);
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) {
      // The picture spans 1.5 s. With a decay of 0.5 s the curve has fallen to e^-3, about 5
      // percent of its start, at the right edge.
      std::vector<ui::pt> p;
      double b = y + h;
      for (int i = 0; i <= 40; i++)
        p.push_back({x + w * i / 40, b - ui.fAmt * h * std::exp(-(1.5 * i / 40) / (0.02 * std::pow(100.0, ui.fDec)))});
      poly(g, p, P(1));
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "unison";
    shRow v;
    v.label = "voices";
    v.fmt = [this] { return std::to_string(ui.uni); };
    // One to seven voices sit at sixths of the range, and set rounds to the nearest: 0.5 gives
    // floor(3.5) + 1 = 4, which reads back as 3 / 6 = 0.5.
    v.get = [this] { return (ui.uni - 1) / 6.0; };
    v.set = [this](double x) { ui.uni = int(std::floor(6 * clamp01(x) + 0.5)) + 1; };
    v.def = 0;
    c.rows = {v, drag("detune", &xrUI::det, [this] { return std::to_string(int64_t(std::floor(50 * ui.det + 0.5))) + " ct"; }, D0.det),
              drag("spread", &xrUI::spr, [this] { return devices::shPct(ui.spr); }, D0.spr)};
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) {
      double b = y + h;
      for (int k = 0; k < ui.uni; k++) {
        // e spreads the voices evenly from -1 to 1, so three get -1, 0 and 1. A single voice is
        // handled apart because uni - 1 would be 0. Spread sets the angle of each line, and detune
        // shortens the outer ones.
        double e = ui.uni == 1 ? 0 : 2.0 * k / (ui.uni - 1) - 1, a = 1.1 * ui.spr * e;
        poly(g, {{x + w / 2, b}, {x + w / 2 + h * std::sin(a), b - h * std::cos(a) * (1 - 0.5 * ui.det * std::fabs(e))}}, P(6));
      }
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "sub";
    shRow s;
    s.label = "shape";
    s.fmt = [this] { return std::string(ui.subSq ? "square" : "sine"); };
    s.click = [this] { ui.subSq = !ui.subSq; };
    c.rows = {drag("level", &xrUI::sub, [this] { return devices::shPct(ui.sub); }, D0.sub), s};
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) {
      std::array<double, 65> a{};
      xrAmps(a, ui.wave);
      std::vector<ui::pt> wv, sb;
      for (int i = 0; i <= 80; i++) {
        double e = i / 80.0, s = 0;
        // The wave runs through two cycles while the sub below runs through one, which shows the
        // sub an octave lower.
        for (int k = 1; k <= 16; k++) s += a[size_t(k)] * std::sin(4 * pi * k * e);
        wv.push_back({x + w * e, y + h / 2 - 0.25 * h * std::clamp(s, -1.3, 1.3)});
        double q = ui.subSq ? std::tanh(4 * std::sin(2 * pi * e)) : std::sin(2 * pi * e);
        sb.push_back({x + w * e, y + h / 2 - 0.5 * ui.sub * h * q});
      }
      poly(g, wv, P(8));
      poly(g, sb, P(6));
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "voice";
    shRow m;
    m.label = "mode";
    m.fmt = [this] { return xrModeName(ui.mode); };
    // Steps from poly to mono to legato and back, in the numbering of xrModeName.
    m.click = [this] { ui.mode = (ui.mode + 1) % 3; };
    shRow v;
    v.label = "poly";
    v.fmt = [this] { return std::to_string(ui.voices); };
    // One to sixteen voices sit at fifteenths of the range, so 4 voices read as 0.2, and set turns
    // 0.2 back into 4.
    v.get = [this] { return (ui.voices - 1) / 15.0; };
    v.set = [this](double x) { ui.voices = int(std::floor(15 * clamp01(x) + 0.5)) + 1; };
    v.def = 0;
    c.rows = {m, v, drag("glide", &xrUI::glide, [this, secs] { return secs(0.005 * std::pow(100.0, ui.glide)); }, D0.glide)};
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) {
      // The width of the ramp stands for the glide time. The longest, 0.5 s, takes 0.4 of the
      // cell, and poly mode has no glide, so the step is drawn upright.
      double b = std::floor(y + h + 0.5), gw = ui.mode == 0 ? 0 : std::min(0.5 * w, w * 0.005 * std::pow(100.0, ui.glide) * 0.8);
      g.FillStyle = P(6);
      g.FillRect(x, b, 0.45 * w, 1);
      if (gw > 0) poly(g, {{x + 0.45 * w, y + h}, {x + 0.45 * w + gw, y}}, P(6));
      else vline(g, P(6), x + 0.45 * w, y, y + h);
      g.FillRect(x + 0.45 * w + gw, y, w - 0.45 * w - gw, 1);
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "velocity";
    c.rows = {drag("to level", &xrUI::vLvl, [this] { return devices::shPct(ui.vLvl); }, D0.vLvl),
              drag("to cut", &xrUI::vCut, [this] { return "\xc2\xb1" + fixed1(1.5 * ui.vCut) + " oct"; }, D0.vCut, P(1))};
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) {
      (void)w;
      g.box("", P(6), x, y + h * (1 - ui.vLvl), 16, 1 + ui.vLvl * h, 1);
      g.box("", P(1), x + 32, y + h * (1 - ui.vCut), 16, 1 + ui.vCut * h, 1);
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "accent";
    c.rows = {drag("amount", &xrUI::acc, [this] { return devices::shPct(ui.acc); }, D0.acc)};
    // The first curve is a fixed reference starting at half height. The second starts there too at
    // amount 0 and at full height at amount 1, and falls faster.
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) {
      std::vector<ui::pt> a, b;
      for (int i = 0; i <= 40; i++) {
        a.push_back({x + w * i / 40, y + h - 0.5 * h * std::exp(-5.0 * i / 40)});
        b.push_back({x + w * i / 40, y + h - h * (0.5 + 0.5 * ui.acc) * std::exp(-7.0 * i / 40)});
      }
      poly(g, a, P(8));
      poly(g, b, P(6));
      ui::kitText(g, "loud notes are accents", P(9), x, y + 10);
      ui::kitText(g, "overlapped notes slide", P(9), x, y + 24);
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "echo";
    shRow t;
    t.label = "time";
    t.fmt = [this] { return std::string(xrDivs[size_t(ui.echoDiv)].name); };
    // Wraps after the sixth division, which keeps the index valid for the direct lookups in
    // xrDivs.
    t.click = [this] { ui.echoDiv = (ui.echoDiv + 1) % 6; };
    c.rows = {drag("amount", &xrUI::echo, [this] { return devices::shPct(ui.echo); }, D0.echo), t};
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) {
      // A beat is 30 pixels wide, but the spacing is held to a tenth of the cell so that ten
      // strokes fit.
      double s = std::min(w / 10, 30 * xrDivs[size_t(ui.echoDiv)].beats), ht = 1;
      for (int k = 0; k < 10; k++) {
        // The first repeat has 0.7 of the amount and each later one 0.6 of the amount times the
        // one before. At 0.5 the heights are 1, 0.35, 0.105 and 0.03, and the next falls under
        // 0.02 and ends the loop.
        if (k == 1) ht = 0.7 * ui.echo;
        else if (k > 1) ht *= 0.6 * ui.echo;
        if (k > 0 && ht <= 0.02) break;
        vline(g, k == 0 ? P(5) : P(6), x + s * k, y + h, y + h - ht * h);
      }
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "kick";
    shRow ch;
    ch.label = "channel";
    ch.fmt = [this] {
      auto r = link ? link->ref.lock() : nullptr;
      return r ? r->name : std::string("none");
    };
    ch.click = [this] {
      if (!link) return;
      ui::El& st = *sh->stage;
      // The rectangle handed to the picker is in scaled units, so the stage's size is multiplied
      // by its scale, with 1 standing in while that is not positive.
      double k = st.ak > 0 ? st.ak : 1;
      link->pick(st.ax, st.ay, st.R.W * k, st.R.H * k);
    };
    c.rows = {ch, drag("duck", &xrUI::duck, [this] { return devices::shPct(ui.duck); }, D0.duck),
              drag("back in", &xrUI::duckRel, [this, secs] { return secs(0.04 * std::pow(10.0, ui.duckRel)); }, D0.duckRel)};
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) {
      std::vector<ui::pt> p;
      for (int i = 0; i <= 60; i++) {
        // The phase restarts at each quarter of the width, giving four kicks. y grows downward, so
        // the added term pulls the line down at each kick and lets it climb back at the release
        // time.
        double pp = std::fmod(i / 60.0, 0.25);
        p.push_back({x + w * i / 60, y + ui.duck * h * std::exp(-1.4 * pp / (0.04 * std::pow(10.0, ui.duckRel)))});
      }
      poly(g, p, P(6));
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "tuning";
    shRow n;
    // This row has neither a setter nor a click: it shows the tuning that comes from the host.
    n.label = "notes in";
    n.fmt = [this] { return std::to_string(readEdo()) + " edo"; };
    shRow t;
    t.label = "timbre";
    t.fmt = [this] { return std::string(ui.tuned ? "tuned to edo" : "harmonic"); };
    t.click = [this] { ui.tuned = !ui.tuned; };
    c.rows = {n, t};
    c.draw = [this](ui::Ctx& g, double x, double y, double w, double h) { devices::shTuning(g, readEdo(), ui.tuned, x, y, w, h); };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "mpe";
    c.rows = {drag("pressure", &xrUI::pAmt, [this] { return "+" + fixed1(3 * ui.pAmt) + " oct"; }, D0.pAmt, P(1)),
              drag("slide", &xrUI::sAmt, [this] { return devices::shPct(ui.sAmt); }, D0.sAmt, P(0))};
    c.draw = [](ui::Ctx& g, double x, double y, double, double) {
      ui::kitText(g, "pressure opens the cut", P(9), x, y + 10);
      ui::kitText(g, "slide moves the wave", P(9), x, y + 24);
      ui::kitText(g, "bend is per note", P(9), x, y + 38);
    };
    cs.push_back(c);
  }
  {
    shCell c;
    c.title = "out";
    shRow t;
    t.label = "trim";
    // A level of 0.5 reads -6.0 db. matchLevel keeps it between 0.3 and 3, so the logarithm is
    // defined and the text stays between -10.5 and 9.5.
    t.fmt = [this] { return fixed1(20 * std::log10(level)) + " db"; };
    c.rows = {t};
    c.draw = [](ui::Ctx& g, double x, double y, double, double) {
      ui::kitText(g, "the level of each sound is matched", P(9), x, y + 10);
      ui::kitText(g, "under 120 hz is mono", P(9), x, y + 24);
    };
    cs.push_back(c);
  }
  layer.cells = std::move(cs);
}

}  // namespace additive
