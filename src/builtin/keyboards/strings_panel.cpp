// The string machine and bowed string's stage: the frame step (idle animation, the resting hand,
// the randomize glide, settle, the copy of the processor's record), the painting of the string
// and bow, the friction curve, the divider grid, the blend slider and the ensemble with its crank
// wheel, the hover text, and the pointer (drawing the bow by hand, dragging values). The stage
// paints in a logical canvas 512 units high, scaled to the stage's height. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "builtin/keyboards/keyboards.h"
#include "builtin/keyboards/stage_view.h"
#include "builtin/keyboards/texts.h"
#include "devices/frames.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace keyboards {

namespace {

constexpr double tau = 2 * std::numbers::pi;

const std::string& P(int i) { return ui::pal[size_t(i)]; }

double sqw(double p) { return p < 0.5 ? 1 : -1; }

}  // namespace

int xe4Dev::regionAt(double x, double y) const {
  for (size_t i = regs.size(); i-- > 0;) {
    const xe4Reg& r = regs[i];
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return int(i);
  }
  return -1;
}

void xe4Dev::paint() {
  const double t = ui::now();
  const double g = lastFrame > 0 ? std::clamp((t - lastFrame) / 1000, 0.0, 0.05) : 0;
  lastFrame = t;
  loc.th = std::fmod(loc.th + (0.45 + 0.35 * P.Ens) * g, 1.0);
  loc.ph = std::fmod(loc.ph + (5.6 + 0.8 * P.Ens) * g, 1.0);
  loc.sp += 0.35 * g * (0.12 + 0.55 * P.Speed) * loc.dir;
  if (loc.sp >= 1) loc.sp = 1, loc.dir = -1;
  else if (loc.sp <= 0) loc.sp = 0, loc.dir = 1;
  if (handPos >= 0 && drag && drag->bow && t - moveT > 50) queueMsg(xe4K::hand, true, 0, last, 0, handPos);
  stepMorph(t);
  settle();
  if (proc) out = proc->copyOut();
  // Fault mended: once the output is hushed (the context suspended after a while of silence) the
  // processor's record stands as its last quantum left it, the tail's level still a hair above 0,
  // so after the first note the crank wheel and the bow froze for good over silence; a suspended
  // processor sounds nothing, and the stage shows the idle animation as before any note.
  const bool hushed = ac && ac->State() != "running";
  if (hushed || (!(out.lvB > 0) && !(out.gate > 0) && out.nv == 0)) {
    out.th = loc.th, out.ph = loc.ph, out.sp = loc.sp, out.dir = loc.dir;
  }
  if (handPos >= 0) out.sp = handPos;
}

namespace {

// Everything the stage draws, in logical units; regions appended in painting order.
void paintStage(xe4Dev& d, ui::Ctx& c, double W, double H) {
  devices::fxD k{c, W, H};
  d.painted.clear();
  auto txt = [&](const std::string& s, const std::string& col, double x, double y, const char* align = "left") {
    ui::kitText(c, s, col, x, y, align);
    d.painted.push_back(s);
  };
  const xe4Out& o = d.out;
  const xe4P& p = d.P;
  const double T = ui::now() / 1000;
  d.regs.clear();
  const bool sounding = o.gate > 0.5 && o.lvB > 0.003;
  bool machineOn = false;
  int keys = 0;
  for (size_t i = 0; i < o.nv; i++) {
    if (o.vs[i][1] > 0.02) machineOn = true;
    if (o.vs[i][2] > 0) keys++;
  }
  const double bowN = o.bowN != 0 ? o.bowN : 48;
  std::string bow = !sounding ? "bow lifted" : (o.vel > 0 ? "up bow " : "down bow ") + ui::noteName(bowN);
  std::string ens = p.Ens < 0.03 ? "off" : fmt("%.2f", 0.45 + 0.35 * p.Ens) + " hz";
  const std::string status = d.mood + "  " + bow + "  " + std::to_string(keys) + " keys  bbd " + ens;

  // the string
  const double tB = W - 40;
  const double u = tB - (W - 80) * std::min(1.0, std::exp2(-(bowN - 36) / 12));
  const double v = tB - (tB - u) * (0.03 + 0.3 * p.Pos);
  d.bridgeX = tB, d.nutX = u, d.bowX = v;
  double mx = 0;
  for (float s : o.str) mx = std::max(mx, double(std::fabs(s)));
  const double a = 30 * std::min(1.0, 20 * o.lvB) / std::max(1e-9, mx);
  // Over silence the status line, the string, the friction curve, the dividers' cells, the
  // machine's captions, the bow wave, the blend slider and the bucket line stand: each stretch is
  // kept while what it shows is the same. The bow, the dividers' outputs, the machine wave and the
  // crank wheel move on the clock and are drawn afresh.
  const uint64_t look = lookKey(ui::keyNum(ui::keyNum(0x7865342d73746167ull, W), H));
  uint64_t k0 = ui::keyStr(ui::keyNum(ui::keyNum(ui::keyNum(look, u), a), bowN), status);
  k0 = ui::keyBytes(ui::sigMix(k0, sounding), o.str.data(), sizeof o.str);
  keepStretch(c, d.kept[0], k0, d.painted, [&] {
  txt(status, P(5), 16, 20);
  k.rr(34, 90, 6, 44, 1, P(5), P(7), 1);
  k.line(40, 112, u, 112, P(8), 1);
  k.line(40, 142, tB - 120, 142, P(4), 1);
  k.line(40, 82, tB - 120, 82, P(4), 1);
  k.circF(u, 105, 5, P(5), P(7), 1);
  k.line(u, 110, u, 112, P(5), 1);
  txt(ui::noteName(bowN), P(9), u, 94, "center");
  c.BeginPath();
  c.MoveTo(tB - 10, 134);
  c.LineTo(tB - 4, 112);
  c.LineTo(tB + 4, 112);
  c.LineTo(tB + 10, 134);
  c.ClosePath();
  c.FillStyle = P(7);
  c.Fill();
  c.strokePoly({{tB - 10, 134}, {tB - 4, 112}, {tB + 4, 112}, {tB + 10, 134}}, true, P(5));
  std::vector<ui::pt> shape;
  for (int i = 0; i < 48; i++)
    shape.push_back({u + (tB - u) * i / 47.0, 112 + std::clamp(a * o.str[size_t(i)], -38.0, 38.0)});
  k.pts(shape, sounding ? P(6) : P(5), sounding ? 1.5 : 1);
  });

  // the bow, clipped to 32..192
  const double B = 112 - 330 * o.sp;
  auto cl = [](double y) { return std::clamp(y, 32.0, 192.0); };
  k.line(v, cl(B + 6), v, cl(B + 326), P(5), 1);
  k.line(v + 7, cl(B - 4), v + 7, cl(B + 330), P(5), 1.5);
  if (B + 326 >= 32 && B + 330 <= 192) k.line(v, B + 326, v + 7, B + 330, P(5), 1);
  if (B - 10 >= 14 && B + 8 <= 210) k.rr(v - 3, cl(B - 10), 14, std::max(2.0, cl(B + 8) - cl(B - 10)), 2, P(5), P(7), 1);
  for (double y = B + 14; y < B + 324; y += 14)
    if (y >= 32 && y <= 192) k.line(v - 2, y, v + 2, y, P(9), 1);
  k.circF(v, 112, 3.5, sounding ? P(3) : P(5), P(7), 1.5);
  txt(std::string(o.vel > 0.004 ? "up" : o.vel < -0.004 ? "down" : "change") + " bow", P(9), v + 16, 186);
  d.regs.push_back({v - 18, 32, 36, 160, -1, 'x', true, false, false, "move"});
  std::vector<int> lit;
  for (size_t i = 0; i < o.nv; i++)
    if (o.vs[i][1] > 0.02)
      for (int add : {0, 12, 24}) lit.push_back(int(o.vs[i][0]) + add);
  auto isLit = [&lit](int note) { return std::find(lit.begin(), lit.end(), note) != lit.end(); };
  uint64_t k1 = ui::keyNum(ui::keyNum(ui::keyNum(ui::keyNum(look, tB), p.Pres), p.Speed), o.vel);
  k1 = ui::keyNum(ui::sigMix(ui::sigMix(k1, sounding), o.gate > 0.05), std::clamp(o.dv, -1.0, 1.0));
  if (o.gate > 0.05) k1 = ui::keyBytes(k1, o.path.data(), sizeof o.path);
  for (int n : lit) k1 = ui::sigMix(k1, uint64_t(n));
  keepStretch(c, d.kept[1], k1, d.painted, [&] {
  txt("nut", P(8), 36, 150);
  txt("bridge", P(8), tB + 6, 150, "right");

  // the friction curve
  k.line(16, 200, W - 16, 200, P(4), 1);
  k.rr(16, 210, 280, 280, 2, P(4), "", 1);
  txt("friction", P(9), 24, 226);
  txt("slip", P(8), 24, 342);
  txt("slip", P(8), 288, 342, "right");
  k.line(24, 350, 288, 350, P(8), 1);
  k.line(156, 234, 156, 466, P(8), 1);
  txt("dv", P(8), 288, 364, "right");
  const double sl = 5 - 4 * p.Pres;
  auto Fr = [sl](double x) {
    double b = 0.75 + std::fabs(sl * x);
    return std::min(1.0, 1 / (b * b * b * b));
  };
  auto X = [](double x) { return 156 + 128 * x; };
  auto Y = [&](double x) { return 350 - 106 * Fr(x) * x / 0.26; };
  std::vector<ui::pt> curve;
  for (int i = 0; i <= 160; i++) {
    double x = i / 80.0 - 1;
    curve.push_back({X(x), Y(x)});
  }
  k.pts(curve, P(5), 1);
  const double s0 = 0.25 / sl;
  txt("stick", P(5), 156, Y(s0) - 12, "center");
  k.circ(X(s0), Y(s0), 5, P(5), 1);
  k.circ(X(-s0), Y(-s0), 5, P(5), 1);
  const double bv = 0.04 + 0.22 * p.Speed;
  k.line(X(bv), 468, X(bv), 478, P(6), 1.5);
  k.line(X(-bv), 468, X(-bv), 478, P(6), 1.5);
  k.line(X(o.vel), 238, X(o.vel), 464, P(6), 1);
  if (o.gate > 0.05) {
    std::vector<ui::pt> path;
    for (float x : o.path) {
      double q = std::clamp(double(x), -1.0, 1.0);
      path.push_back({X(q), Y(q)});
    }
    k.pts(path, sounding ? P(3) : P(9), 1);
  }
  const double dvc = std::clamp(o.dv, -1.0, 1.0);
  k.circF(X(dvc), Y(dvc), 3.5, sounding ? P(3) : P(5), P(7), 1.5);
  txt("bow " + std::to_string(int64_t(std::floor(8 + 72 * p.Speed + 0.5))) + " cm/s", P(6), 24, 482);
  txt(std::to_string(int64_t(std::floor(20 + 380 * p.Pres + 0.5))) + " g", P(5), 288, 482, "right");

  // the dividers
  txt("divide-down: every note always on", P(9), 316, 214);
  for (int m = 0; m < 6; m++)
    for (int j = 0; j < 12; j++) k.rr(317 + 20 * j, 223 + 16 * m, 18, 14, 1, isLit(96 - 12 * m + j) ? P(3) : P(4), "", 1);
  });
  d.regs.push_back({16, 210, 280, 280, -1, 'x', false, true, false, "move"});
  // Each divider's output lies inside its cell, clear of the outline: drawn after all the cells,
  // the same pixels.
  for (int m = 0; m < 6; m++)
    for (int j = 0; j < 12; j++) {
      const bool odd = int64_t(std::floor(std::exp2(j / 12.0) * 19.2 * T / std::exp2(m))) % 2 != 0;
      const double ly = odd ? 226 + 16 * m : 234 + 16 * m;
      k.line(321 + 20 * j, ly, 331 + 20 * j, ly, isLit(96 - 12 * m + j) ? P(3) : P(9), 1);
    }
  static const char* const names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  keepStretch(c, d.kept[2], look, d.painted, [&] {
  for (int j = 0; j < 12; j++) txt(names[j], P(8), 326 + 20 * j, 330, "center");
  txt("/2", P(8), 560, 247.6);
  txt("/2", P(8), 560, 279.6);
  k.line(556, 256, 572, 256, P(8), 1);
  k.rr(584, 222, 232, 44, 2, P(4), "", 1);
  k.rr(584, 280, 232, 44, 2, P(4), "", 1);
  txt("machine", P(9), 590, 235);
  txt("bow", P(9), 590, 293);
  });
  std::vector<ui::pt> mw;
  for (int i = 0; i <= 200; i++) {
    double q = i / 200.0, ph = std::fmod(0.4 * T + 3 * q, 1.0);
    double y = (sqw(ph) + 0.5 * sqw(std::fmod(2 * ph, 1.0)) + 0.25 * sqw(std::fmod(4 * ph, 1.0))) / 1.75;
    mw.push_back({592 + 216 * q, 248 - 12 * y * (machineOn ? 1 : 0.15)});
  }
  k.pts(mw, machineOn ? P(3) : P(9), 1);
  uint64_t k3 = ui::keyNum(ui::sigMix(look, sounding), p.Blend);
  k3 = ui::keyBytes(ui::keyBytes(k3, o.wave.data(), sizeof o.wave), o.bk.data(), sizeof o.bk);
  keepStretch(c, d.kept[3], k3, d.painted, [&] {
  double wm = 0;
  for (float x : o.wave) wm = std::max(wm, double(std::fabs(x)));
  const double cw = sounding ? 13 / std::max(1e-9, wm) : 0;
  std::vector<ui::pt> bw;
  for (int i = 0; i < 48; i++) bw.push_back({592 + 216 * i / 47.0, 306 - std::clamp(cw * o.wave[size_t(i)], -14.0, 14.0)});
  k.pts(bw, sounding ? P(3) : P(9), 1);

  // the blend slider
  k.line(816, 244, 840, 244, P(8), 1);
  k.line(816, 302, 840, 302, P(8), 1);
  k.line(840, 244, 840, 302, P(0), 1);
  const double knob = 244 + 58 * p.Blend;
  k.circF(840, knob, 5, P(0), P(7), 1.5);
  k.line(840, knob + 5, 840, 456, P(5), 1);


  // the ensemble
  txt("bucket brigade: 3 taps, 120 deg apart", P(9), 336, 352);
  k.line(336, 456, 836, 456, P(8), 1);
  double peak = 0;
  for (float x : o.bk) peak = std::max(peak, double(std::fabs(x)));
  peak = std::max(1e-9, peak);
  const double gain = peak > 0.02 ? 1 / peak : 50;
  for (int i = 0; i < 48; i++) {
    const double x = 836 - 500 * i / 47.0, cc = std::clamp(gain * o.bk[size_t(i)], -1.0, 1.0);
    if (std::fabs(16 * cc) > 0.5) k.line(x, 456, x, 456 - 16 * cc, P(9), 1);
    k.circF(x, 456, 2, P(8), P(7), 1);
  }
  txt("in", P(8), 840, 460);
  });
  d.blendTop = 244, d.blendBot = 302;
  d.regs.push_back({826, 234, 28, 78, 0, 'y', false, false, true, "ns-resize"});
  const double rx = 41.666666666666664 * (0.3 + 2.7 * p.Ens), ry = 10 + 14 * p.Ens;
  k.ell(586, 384, rx, ry, P(1), 1);
  k.dot(586, 384, 2, P(1));
  const double rf = 41.666666666666664 * (0.12 + 0.38 * p.Ens);
  static const char* const taps[3] = {"l", "c", "r"};
  for (int i = 0; i < 3; i++) {
    const double px = 586 + rx * std::sin(tau * (o.th + i / 3.0)), py = 384 - ry * std::cos(tau * (o.th + i / 3.0));
    k.line(586, 384, px, py, P(8), 1);
    k.ell(px, py, rf, 4, P(1), 1);
    const double qx = px + rf * std::sin(tau * (o.ph + i / 3.0)), qy = py - 4 * std::cos(tau * (o.ph + i / 3.0));
    k.line(qx, qy, qx, 450, P(5), 1);
    k.circF(qx, qy, 2.5, P(1), P(7), 1.5);
    c.strokePoly({{qx, 460}, {qx - 4, 467}, {qx + 4, 467}}, true, P(1));
    txt(taps[i], P(9), qx, 480, "center");
  }
  keepStretch(c, d.kept[4], ui::keyNum(look, p.Ens), d.painted, [&] {
  txt("0 ms", P(8), 836, 496, "right");
  txt("12 ms", P(8), 336, 496);
  txt(fmt("%.2f", 0.45 + 0.35 * p.Ens) + " hz + " + fmt("%.1f", 5.6 + 0.8 * p.Ens) + " hz", P(1), 336, 368);
  });
  d.regs.push_back({336, 360, 500, 88, 1, 'x', false, false, false, "ew-resize"});

  // the hover text
  if (!d.drag && d.hover >= 0 && size_t(d.hover) < d.regs.size()) {
    const xe4Reg& r = d.regs[size_t(d.hover)];
    std::string s = r.fr ? xe4Text(2, p) + "  " + xe4Text(3, p) : r.bow ? xe4Contact(p.Pos) : xe4Text(size_t(r.key), p);
    if (!s.empty()) {
      const double tw = ui::textW(s, c.Font);
      const double x = std::clamp(d.px + 14, 4.0, std::max(4.0, W - tw - 16)), y = std::clamp(d.py - 22, 4.0, std::max(4.0, H - 22));
      k.rr(x, y, tw + 12, 18, 2, P(5), P(7), 1);
      txt(s, P(6), x + 6, y + 13);
    }
  }
}

}  // namespace

void xe4Dev::buildPanel() {
  if (!sh) return;
  std::weak_ptr<xe4Dev> W = self;
  layoutStage(*sh, W, [](xe4Dev& d, ui::Ctx& c, double w, double h) { paintStage(d, c, w, h); });
  ui::El* st = sh->stage.get();
  auto local = [st, W](const ui::Ev& e) { return stagePoint(*st, W.lock().get(), e); };
  st->Listen("pointerdown", [W, st, local](ui::Ev& e) {
    ui::safely([&] {
      auto d = W.lock();
      if (!d || e.Button != 0) return;
      ui::pt q = local(e);
      int i = d->regionAt(q.x, q.y);
      if (i < 0) return;
      const xe4Reg& r = d->regs[size_t(i)];
      st->SetCapture();
      xe4Drag g;
      g.x0 = q.x, g.y0 = q.y;
      g.bow = r.bow, g.fr = r.fr, g.blend = r.blend;
      if (r.bow) {
        if (d->ac) d->ac->Resume();
        g.pos0 = d->P.Pos;
        g.sp0 = d->out.sp;
        g.lt = ui::now();
        d->handPos = d->out.sp;
        d->moveT = g.lt;
      } else if (r.fr) {
        g.s0 = d->P.Speed, g.p0 = d->P.Pres;
      } else if (r.blend) {
        d->P.Blend = std::clamp((q.y - d->blendTop) / (d->blendBot - d->blendTop), 0.0, 1.0);
        d->dirty = true;
      } else {
        g.key = r.key, g.axis = r.axis, g.v0 = d->val(r.key);
      }
      d->drag = g;
    });
  });
  st->Listen("pointermove", [W, st, local](ui::Ev& e) {
    ui::safely([&] {
      auto d = W.lock();
      if (!d) return;
      ui::pt q = local(e);
      d->px = q.x, d->py = q.y;
      if (!d->drag) {
        d->hover = d->regionAt(q.x, q.y);
        st->Cursor = d->hover >= 0 ? d->regs[size_t(d->hover)].cursor : "default";
        return;
      }
      xe4Drag& g = *d->drag;
      const double s = d->scale ? d->scale() : 1, dx = q.x - g.x0, dy = q.y - g.y0;
      if (g.bow) {
        d->P.Pos = std::clamp(g.pos0 - (dx / s) / (0.3 * std::max(40.0, d->bridgeX - d->nutX)), 0.0, 1.0);
        const double h = std::clamp(g.sp0 - (dy / s) / 330, 0.0, 1.0), t = ui::now();
        const double speed = d->handPos < 0 ? 0 : (h - d->handPos) / std::max(0.004, (t - g.lt) / 1000);
        d->handPos = h;
        g.lt = t;
        d->moveT = t;
        d->queueMsg(xe4K::hand, true, 0, d->last, speed, h);
      } else if (g.fr) {
        d->P.Speed = std::clamp(g.s0 + (dx / s) / 160, 0.0, 1.0);
        d->P.Pres = std::clamp(g.p0 - (dy / s) / 160, 0.0, 1.0);
      } else if (g.blend) {
        d->P.Blend = std::clamp((q.y - d->blendTop) / (d->blendBot - d->blendTop), 0.0, 1.0);
      } else if (g.key >= 0) {
        d->val(g.key) = std::clamp(g.axis == 'x' ? g.v0 + (dx / s) / 240 : g.v0 - (dy / s) / 160, 0.0, 1.0);
      }
      d->dirty = true;
    });
  });
  auto up = [W](ui::Ev&) {
    ui::safely([&] {
      auto d = W.lock();
      if (!d) return;
      if (d->drag && d->drag->bow) {
        if (d->handPos >= 0) d->loc.sp = d->handPos;
        d->handPos = -1;
      }
      d->drag.reset();
    });
  };
  st->Listen("pointerup", up);
  st->Listen("pointercancel", up);
  st->Listen("pointerleave", [W](ui::Ev&) {
    if (auto d = W.lock()) d->hover = -1;
  });
  st->Listen("wheel", [W, local](ui::Ev& e) {
    ui::safely([&] {
      auto d = W.lock();
      if (!d) return;
      ui::pt q = local(e);
      int i = d->regionAt(q.x, q.y);
      if (i < 0) return;
      e.Prevent();
      const double n = e.Step;
      if (n == 0) return;
      const xe4Reg& r = d->regs[size_t(i)];
      double* f = r.fr ? &d->P.Pres : r.bow ? &d->P.Pos : r.key >= 0 ? &d->val(r.key) : nullptr;
      if (!f) return;
      *f = std::clamp(*f - 0.02 * n, 0.0, 1.0);
      d->dirty = true;
    });
  });
}

}  // namespace keyboards
