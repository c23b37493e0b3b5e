// The drive's stage: the input scope, the transfer curve with the input's samples on it, the
// output scope and the mix bar, the readout under the pointer, and the stage's pointer, wheel and
// key handling. Main thread.
#include <algorithm>
#include <cmath>

#include "builtin/distortion/distortion.h"
#include "devices/frames.h"
#include "devices/keys.h"
#include "ui/kit.h"
#include "wa/analyser.h"

namespace distortion {

// Draws the drive's stage and turns pointer, wheel and key input on it into the parameters ps[0]
// to ps[3]. One geometry, worked out from the canvas size, serves both the painting and the hit
// testing, so what is drawn and what is grabbed stay aligned. The handlers wired by bind() measure
// against the W and H that the last paint stored. A press takes a snapshot of the values, moves
// work from that snapshot, and the release drops it.
xdGeom xdStageGeom(double W, double H) {
  xdGeom g;
  g.inX = 16, g.inW = 208, g.curveX = 248, g.curveY = 16, g.S = H - 32;
  g.outX = g.curveX + g.S + 24;
  g.outW = W - g.outX - 72;
  g.mixX = W - 48;
  return g;
}

// The zone number doubles as a parameter index: 0 is the curve, 2 the output scope, 3 the mix bar,
// -1 nothing. Parameter 1 has no zone because the curve's sideways drag sets it. The mix bar is
// tested first, since its x also satisfies the output's test.
int xdStageZone(const xdGeom& g, double x) {
  if (x >= g.mixX - 8) return 3;
  if (x >= g.outX) return 2;
  if (x >= g.curveX && x < g.curveX + g.S) return 0;
  return -1;
}

void xd1Dev::layout() {
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  const ui::Rect r{16, 16, 866, dev->body->R.H - 32};
  box->R = r;
  cv->R = {1, 1, r.W - 2, r.H - 2};
  if (shift && shift->box) {
    shift->box->R = r;
    shift->cv->R = {1, 1, r.W - 2, r.H - 2};
  }
}

ui::pt xd1Dev::local(const ui::Ev& e) const {
  const ui::El& b = *box;
  // A zero scale would divide by zero; the point returned instead has x = 0, left of the curve.
  if (b.ak == 0) return {0, 0};
  return {(e.X - b.ax) / b.ak, (e.Y - b.ay) / b.ak};
}

void xd1Dev::press0(double x, double y) {
  const xdGeom g = xdStageGeom(W, H);
  const int z = xdStageZone(g, x);
  if (z < 0) return;
  box->SetCapture();
  // Runs before the first setParam of the gesture, so it sees the values as they were.
  remember();
  // All four values are kept because a curve drag moves two of them, each from its own start.
  drag = dragT{z, x, y, {ps[0].V, ps[1].V, ps[2].V, ps[3].V}};
  // The mix bar jumps to the pointer at once: y at the box's top gives 1, at its bottom 0. The
  // other zones wait for movement.
  if (z == 3) setParam(3, 1 - (y - g.curveY) / g.S);
}

void xd1Dev::move(double x, double y) {
  hover = true, hx = x, hy = y;
  const xdGeom g = xdStageGeom(W, H);
  const int z = xdStageZone(g, x);
  // The cursor follows the zone under the pointer, while a running drag below keeps the zone it
  // was pressed in, even after the pointer has left it.
  box->Cursor = z == 0 ? "move" : z >= 2 ? "ns-resize" : "default";
  if (!drag) return;
  const dragT d = *drag;
  // Distances count from the press, not from the last move, so rounding cannot pile up. With sc()
  // at 1, 80 pixels up adds 80 / 160 = 0.5.
  const double s = sc(), dy = (d.y0 - y) / 160 / s;
  if (d.z == 0) {
    setParam(0, d.v0[0] + dy);
    setParam(1, d.v0[1] + (x - d.x0) / 200 / s);
  } else if (d.z == 2) {
    setParam(2, d.v0[2] + dy);
  } else if (d.z == 3) {
    setParam(3, 1 - (y - g.curveY) / g.S);
  }
}

bool xd1Dev::wheel(double x, double step) {
  const int z = xdStageZone(xdStageGeom(W, H), x);
  // The return value tells the caller whether to hold back the default scroll. Over a zone it is
  // true even for a zero or non-finite step, which changes nothing.
  if (z < 0) return false;
  if (step != 0 && std::isfinite(step)) setParam(size_t(z), ps[size_t(z)].V - 0.02 * step);
  return true;
}

// Over the curve both of its parameters go back to their defaults, matching the two that a drag
// there moves.
void xd1Dev::reset(double x) {
  const int z = xdStageZone(xdStageGeom(W, H), x);
  if (z == 0) {
    setParam(0, ps[0].Def);
    setParam(1, ps[1].Def);
  } else if (z > 0) {
    setParam(size_t(z), ps[size_t(z)].Def);
  }
}

void xd1Dev::bind() {
  // The listeners and the paint hook hold this bare pointer, so the device must outlive their use.
  xd1Dev* me = this;
  box = ui::mkBox(dev->body, "stage");
  box->Tab = true;
  cv = ui::mkCanvas(box);
  cv->None = true;
  surf.el = cv;
  cv->Paint = [me](ui::Ctx& c, ui::El&) { me->paint(c); };
  ui::El* bx = box.get();
  bx->Listen("pointerdown", [me](ui::Ev& e) {
    if (e.Button != 0) return;
    const ui::pt p = me->local(e);
    me->press0(p.x, p.y);
  });
  bx->Listen("pointermove", [me](ui::Ev& e) {
    const ui::pt p = me->local(e);
    me->move(p.x, p.y);
  });
  auto end = [me](ui::Ev&) { me->drag.reset(); };
  bx->Listen("pointerup", end);
  bx->Listen("pointercancel", end);
  // Leaving ends only the hover; a captured drag goes on until pointerup or pointercancel.
  bx->Listen("pointerleave", [me](ui::Ev&) { me->hover = false; });
  bx->Listen("wheel", [me](ui::Ev& e) {
    const ui::pt p = me->local(e);
    if (me->wheel(p.x, e.Step)) e.Prevent();
  });
  bx->Listen("dblclick", [me](ui::Ev& e) { me->reset(me->local(e).x); });
  ui::padKeys(
      box, 0, 1, [me](int i, double v) { me->setParam(size_t(i), v); }, [me](int i) { return me->ps[size_t(i)].V; });
  devices::zoneXY(*host, bx, "fold", "drive");
}

void xd1Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  // With no width the paint stops before W and H are touched, so the handlers keep the last usable
  // size.
  if (surf.w <= 0) return;
  W = surf.w, H = surf.h;
  const auto& pal = ui::pal;
  const double V0 = ps[0].V, V1 = ps[1].V, V2 = ps[2].V, V3 = ps[3].V;
  const xdGeom g = xdStageGeom(W, H);
  inA->GetFloatTimeDomainData(bufIn);
  outA->GetFloatTimeDomainData(bufOut);
  const std::string& cDrive = bypass ? pal[9] : pal[0];
  const std::string& cFold = bypass ? pal[9] : pal[1];
  const std::string& cCrush = bypass ? pal[9] : pal[2];
  const std::string& cMix = bypass ? pal[9] : pal[3];
  const std::string& cDots = bypass ? pal[9] : pal[5];
  const double S = g.S, cx = g.curveX + S / 2, cy = g.curveY + S / 2, mid = H / 2, amp = S / 2 - 4;
  auto line = [&](double x1, double y1, double x2, double y2, const std::string& col, double w = 1) {
    ui::kitLine(c, {{x1, y1}, {x2, y2}}, col, w);
  };
  // A non-finite sample becomes 0 here, since std::clamp would hand a NaN on to the drawing.
  auto clip1 = [](float v) { return std::isfinite(v) ? std::clamp(double(v), -1.0, 1.0) : 0.0; };

  // the input scope
  ui::kitText(c, "in", pal[9], g.inX, 28);
  line(g.inX, mid, g.inX + g.inW, mid, pal[4]);
  std::vector<ui::pt> pts;
  pts.reserve(2048);
  // One point per pixel from each fourth sample: 208 pixels span the first 832 samples of the
  // buffer.
  for (int k = 0; k < 208; k++) pts.push_back({g.inX + k, mid - amp * clip1(bufIn[size_t(4 * k)])});
  ui::kitLine(c, pts, pal[5], 1);
  line(g.inX + g.inW + 4, mid, g.curveX - 8, mid, pal[9]);
  ui::kitLine(c, {{g.curveX - 12, mid - 4}, {g.curveX - 8, mid}, {g.curveX - 12, mid + 4}}, pal[9], 1);

  // the curve box
  c.box("", pal[4], g.curveX, g.curveY, S, S, 2);
  line(g.curveX, cy, g.curveX + S, cy, pal[4]);
  line(cx, g.curveY, cx, g.curveY + S, pal[4]);
  // The input level that a gain of 36 * V0 dB lifts to exactly 1. At V0 = 0.5 that is 18 dB, a
  // gain of about 7.94, so t is about 0.126 and the two marks stand 6.3% of S either side of the
  // centre.
  const double t = 1 / std::pow(10.0, 36 * V0 / 20);
  clipL = cx - S * t / 2, clipR = cx + S * t / 2;
  line(clipL, g.curveY + 4, clipL, g.curveY + S - 4, pal[8]);
  line(clipR, g.curveY + 4, clipR, g.curveY + S - 4, pal[8]);
  runs.clear();
  std::vector<ui::pt> run;
  const std::string* runCol = nullptr;
  ui::pt prev{0, 0};
  for (int k = 0; k <= 192; k++) {
    const double u = k / 192.0, xi = 2 * u - 1;
    const ui::pt p{g.curveX + u * S, cy - amp * xdCurve(xi, V0, V1, 0)};
    const std::string* col = std::fabs(xi) > t && V1 > 0.02 ? &cFold : &cDrive;
    // Colours are compared by content as well as by address: bypassed, both names hold the same
    // grey and the curve stays one run. A new run starts from the previous point, or a gap would
    // show where the colour changes.
    if (runCol && col != runCol && *col != *runCol) {
      ui::kitLine(c, run, *runCol, 2);
      runs.push_back({*runCol, int(run.size())});
      run.clear();
      run.push_back(prev);
    }
    if (!runCol || *col != *runCol) runCol = col;
    run.push_back(p);
    prev = p;
  }
  ui::kitLine(c, run, *runCol, 2);
  runs.push_back({*runCol, int(run.size())});
  // V2 = 0 gives 16 bits and V2 = 1 gives 3. J is the number of steps on each side of zero, so 3
  // bits make J = 4 and 9 ticks.
  const int bits = 16 - int(std::floor(13 * V2 + 0.5));
  const double J = std::exp2(bits - 1);
  ticks = 0;
  // Steps are drawn only from 7 bits down, at most 129 ticks; finer ones would run together.
  if (J <= 64) {
    for (int k = -int(J); k <= int(J); k++) {
      const double y = cy - amp * k / J;
      line(g.curveX + S - 8, y, g.curveX + S - 2, y, cCrush);
      ticks++;
    }
    pts.clear();
    for (int k = 0; k <= 192; k++) {
      const double u = k / 192.0;
      pts.push_back({g.curveX + u * S, cy - amp * xdCurve(2 * u - 1, V0, V1, V2)});
    }
    ui::kitLine(c, pts, cCrush, 1);
  }
  // Every sixteenth sample gives 128 dots, placed on the curve with the crush included.
  for (size_t i = 0; i < 2048; i += 16) {
    const double v = clip1(bufIn[i]);
    c.circleFill(cDots, cx + S * v / 2, cy - amp * xdCurve(v, V0, V1, V2), 1.5);
  }
  ui::kitText(c, "drive", cDrive, g.curveX + 6, g.curveY + 16);
  if (V1 > 0.02) ui::kitText(c, "fold", cFold, g.curveX + S - 6, g.curveY + S - 8, "right");

  // the output scope
  line(g.curveX + S + 6, mid, g.outX - 6, mid, pal[9]);
  ui::kitLine(c, {{g.outX - 10, mid - 4}, {g.outX - 6, mid}, {g.outX - 10, mid + 4}}, pal[9], 1);
  ui::kitText(c, "out", pal[9], g.outX, 28);
  line(g.outX, mid, g.outX + g.outW, mid, pal[4]);
  size_t i0 = 0;
  // Starting at the first rising zero crossing holds a steady tone still from frame to frame. The
  // search covers the first 1024 samples, so at least 1025 remain to draw; with no crossing the
  // trace starts at sample 0.
  for (size_t i = 1; i < 1024; i++)
    if (bufOut[i - 1] < 0 && bufOut[i] >= 0) {
      i0 = i;
      break;
    }
  const int n = int(std::min(g.outW, double(2048 - i0)));
  pts.clear();
  for (int k = 0; k < n; k++) pts.push_back({g.outX + k, mid - amp * clip1(bufOut[i0 + size_t(k)])});
  const bool crushed = V2 > 0.05;
  if (crushed) ui::kitText(c, "crush", cCrush, g.outX + g.outW, g.curveY + S - 8, "right");
  // A narrow stage can make outW small or negative, leaving fewer than the two points a line
  // needs.
  if (pts.size() >= 2) ui::kitLine(c, pts, crushed ? cCrush : cDots, 1);

  // the mix bar
  const double m = g.mixX + 12, ym = g.curveY + S * (1 - V3);
  line(m, g.curveY, m, g.curveY + S, pal[4]);
  line(m, g.curveY + S, m, ym, cMix, 2);
  c.box(cMix, "", m - 8, ym - 2, 16, 4, 1);
  ui::kitText(c, "mix", pal[9], m, g.curveY + S + 12, "center");

  // the readout
  readout.clear();
  // Hidden during a drag, even with the pointer still over the stage.
  if (hover && !drag) {
    const int z = xdStageZone(g, hx);
    if (z == 0) readout = xdText(0, V0) + "  " + xdText(1, V1);
    else if (z >= 2) readout = xdText(size_t(z), ps[size_t(z)].V);
    if (!readout.empty()) {
      const double w = ui::textW(readout, ui::defaultFont) + 12;
      // The inner max keeps the upper bound from falling below 4 on a small stage, as std::clamp
      // requires ordered bounds.
      const double x = std::clamp(hx + 14, 4.0, std::max(4.0, W - w - 4)), y = std::clamp(hy - 22, 4.0, std::max(4.0, H - 22));
      c.box(pal[7], pal[5], x, y, w, 18, 2);
      ui::kitText(c, readout, pal[6], x + 6, y + 13);
    }
  }
}

}  // namespace distortion
