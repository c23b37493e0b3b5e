// The fattener's panel: the sea (a sheet sagging under a ball, satellites turning round it), its
// pointer handling, and the shift page with the kick link, the phone check and the level match.
// Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/distortion/distortion.h"
#include "devices/frames.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace distortion {

namespace {
// Draws the fattener's face and turns pointer, wheel and key input into settings. shiftOn switches
// the pointer handling and paint between the shift grid sh and the sea, where up and down is fat
// and sideways is color. bind has to run before layout, which places the box and canvas it
// creates. Sea input goes through setParam, while the shift rows write the numbers directly and
// rely on onChange to call apply. paint takes its motion from the panel clock, its level from the
// analyser and its decibels from vis.
std::string oneDec(double v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.1f", std::isfinite(v) ? v : 0.0);
  return b;
}
}  // namespace

void xg1Dev::layout() {
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  // The box keeps 16 free above and below and the canvas sits 1 inside it: a body 260 high gives a
  // box of 228 and a canvas of 226.
  box->R = {16, 16, 866, dev->body->R.H - 32};
  cv->R = {1, 1, box->R.W - 2, box->R.H - 2};
}

void xg1Dev::buildShift() {
  xg1Dev* me = this;
  const auto& pal = ui::pal;
  // v is a reference because the row's setter writes the live number, so it must outlive the row
  // and ps must not be resized later. The reset value is a copy made at build time.
  auto valueRow = [](const char* label, std::function<std::string()> fmt, double& v) {
    devices::shRow r;
    r.label = label;
    r.fmt = std::move(fmt);
    std::tie(r.get, r.set) = devices::shU(v);
    r.def = v;
    return r;
  };
  devices::shCell cNotes, cSplit, cKick, cPhone, cLevel;
  cNotes.title = "notes";
  cNotes.color = pal[2];
  cNotes.rows = {valueRow("amount", [me] { return devices::shPct(me->ps[2].V); }, ps[2].V)};
  cNotes.rows[0].color = pal[2];
  cNotes.draw = [me](ui::Ctx& c, double x, double y, double w, double h) {
    // The first bar is fixed and the other three follow the amount: 0.5 gives 0.5, 0.5, 0.35 and
    // 0.25 of the height.
    const double g[4] = {0.5, me->ps[2].V, me->ps[2].V * 0.7, me->ps[2].V * 0.5};
    for (int i = 0; i < 4; i++) {
      c.FillStyle = ui::pal[i == 0 ? 8 : 2];
      c.FillRect(x + i * w / 4, y + h - g[i] * h, 2, g[i] * h);
    }
  };
  cSplit.title = "split";
  cSplit.color = pal[3];
  cSplit.rows = {valueRow("clean under",
                          [me] { return std::to_string(int64_t(std::floor(60 * std::pow(4.0, me->ps[3].V) + 0.5))) + " hz"; },
                          ps[3].V)};
  cSplit.rows[0].color = pal[3];
  cKick.title = "kick";
  devices::shRow ch;
  ch.label = "channel";
  ch.fmt = [me] {
    // The channel is held weakly, so one that is gone reads none.
    auto t = me->link ? me->link->ref.lock() : nullptr;
    return t ? t->name : std::string("none");
  };
  ch.click = [me] {
    if (!me->link) return;
    ui::El& f = *me->dev->el;
    const double k = f.ak > 0 ? f.ak : 1;
    me->link->pick(f.ax, f.ay, f.R.W * k, f.R.H * k);
  };
  cKick.rows = {ch, valueRow("duck", [me] { return devices::shPct(me->duck); }, duck),
                valueRow("back in", [me] { return devices::shSecs(me->rel()); }, backIn)};
  cPhone.title = "phone";
  cPhone.draw = [me](ui::Ctx& c, double x, double y, double, double) {
    // The sign is turned round for the wording: a vis.loss of -6.2 reads 6.2 here and -6.2 on the
    // sea.
    ui::kitText(c, "loses " + oneDec(-me->vis.loss) + " db", ui::pal[9], x, y + 10);
    ui::kitText(c, "fat brings back " + oneDec(me->vis.back), ui::pal[9], x, y + 24);
  };
  devices::shRow chk;
  chk.label = "check";
  chk.fmt = [] { return std::string(audio::phoneOn ? "on" : "off"); };
  chk.click = [] { audio::phoneSet(!audio::phoneOn); };
  cPhone.rows = {chk};
  cLevel.title = "level";
  cLevel.draw = [](ui::Ctx& c, double x, double y, double, double h) {
    // A fixed picture of two equal bars under a line; no measured level enters it.
    const double m = std::min(h, 28.0);
    c.FillStyle = ui::pal[5];
    c.FillRect(x, y + h - m, 10, m);
    c.FillStyle = ui::pal[1];
    c.FillRect(x + 16, y + h - m, 10, m);
    c.FillStyle = ui::pal[9];
    c.FillRect(x, y + h - m - 4, 26, 1);
  };
  sh.cells = {cNotes, cSplit, cKick, cPhone, cLevel};
  sh.cols = 6;
  sh.scale = scale;
  // The row setters bypass setParam, so without this call neither the processor nor the tiles
  // would follow.
  sh.onChange = [me] { me->apply(); };
  sh.onEnd = [me] {
    me->apply();
    // Runs when a gesture ends, not at each step, and may be unset.
    if (me->edited) me->edited();
  };
}

void xg1Dev::bind() {
  xg1Dev* me = this;
  box = ui::mkBox(dev->body, "box sea");
  box->Cursor = "move";
  box->Tab = true;
  cv = ui::mkCanvas(box);
  cv->None = true;
  surf.el = cv;
  cv->Paint = [me](ui::Ctx& c, ui::El&) { me->paint(c); };
  ui::El* bx = box.get();
  ui::El* cvp = cv.get();
  auto sc = [me] {
    double s = me->scale ? me->scale() : 1;
    return s > 0 && std::isfinite(s) ? s : 1.0;
  };
  bx->Listen("pointerdown", [me, bx, cvp](ui::Ev& e) {
    if (e.Button != 0) return;
    e.Stop();
    // Capture keeps the moves and the release coming when the pointer leaves the box.
    bx->SetCapture();
    if (me->shiftOn) {
      ui::pt p = cvp->Local(e);
      me->sh.down(p.x, p.y);
      return;
    }
    // Moves are measured from this start instead of being added up, so going past an end and back
    // restores the starting values.
    me->drag = xg1Dev::d0T{e.X, e.Y, me->ps[0].V, me->ps[1].V};
  });
  bx->Listen("pointermove", [me, bx, cvp, sc](ui::Ev& e) {
    if (me->shiftOn) {
      ui::pt p = cvp->Local(e);
      if (bx->HasCapture()) me->sh.move(p.x, p.y);
      else bx->Cursor = me->sh.cursor(p.x, p.y);
      return;
    }
    // The shift page may have left another cursor behind.
    bx->Cursor = "move";
    if (!me->drag) return;
    const double s = sc();
    const d0T d = *me->drag;
    // Screen y grows downwards, hence the minus. At scale 1, 50 up adds 50 / 200 = 0.25 to fat and
    // 100 right adds 100 / 400 = 0.25 to color.
    me->setParam(0, d.f - (e.Y - d.y) / (200 * s));
    me->setParam(1, d.c + (e.X - d.x) / (400 * s));
  });
  auto end = [me](ui::Ev&) {
    if (me->shiftOn) me->sh.up();
    // Cleared on the shift page too, so a drag begun before the page flipped can't go on
    // afterwards.
    me->drag.reset();
  };
  bx->Listen("pointerup", end);
  bx->Listen("pointercancel", end);
  bx->Listen("pointerenter", [me](ui::Ev&) { me->hover = true; });
  bx->Listen("pointerleave", [me](ui::Ev&) { me->hover = false; });
  bx->Listen("wheel", [me, cvp](ui::Ev& e) {
    e.Prevent();
    if (me->shiftOn) {
      ui::pt p = cvp->Local(e);
      me->sh.wheel(e, p.x, p.y);
      return;
    }
    if (std::isfinite(e.Fine) && e.Fine != 0) me->setParam(0, me->ps[0].V - e.Fine);
  });
  bx->Listen("dblclick", [me, cvp](ui::Ev& e) {
    if (me->shiftOn) {
      ui::pt p = cvp->Local(e);
      me->sh.reset(p.x, p.y);
      return;
    }
    me->setParam(0, me->ps[0].Def);
    me->setParam(1, me->ps[1].Def);
  });
  ui::padKeys(
      box, 0, 1, [me](int i, double v) { me->setParam(size_t(i), v); },
      [me](int i) { return me->ps[size_t(i)].V; });
}

void xg1Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  const double W = surf.w, H = surf.h;
  if (W <= 0) return;
  const auto& pal = ui::pal;
  phoneB->On = audio::phoneOn;
  if (shiftOn) {
    sh.draw(c, W, H);
    return;
  }
  const double t = ui::now();
  // Seconds since the last frame, 0 on the first and at most 0.05, so the sea doesn't leap after a
  // pause or after the shift page, which returns before lastPaint is renewed.
  const double dt = lastPaint == 0 ? 0 : std::clamp((t - lastPaint) / 1000, 0.0, 0.05);
  lastPaint = t;
  // The sea's time runs on every painted frame, sounding or not (only the shift page stands it).
  // Mended: the satellites stood whenever the output was silent. The level under the ball
  // settles on what the analyser holds.
  seaPhase += dt;

  outA->GetFloatTimeDomainData(buf);
  double sq = 0;
  for (size_t i = 0; i < 1024; i++) sq += double(buf[i]) * buf[i];
  // RMS of 1024 samples times 2.2, capped at 1: a sine of amplitude 0.5 has an RMS of 0.354 and
  // gives 0.78.
  double lvl = std::min(1.0, 2.2 * std::sqrt(sq / 1024));
  if (!std::isfinite(lvl)) lvl = 0;
  levelEnv += (lvl - levelEnv) * (lvl > levelEnv ? 0.5 : 0.12);
  // The steps above only ever close part of the gap; this lands on the level.
  if (std::fabs(lvl - levelEnv) < 1e-4) levelEnv = lvl;

  const double fat = ps[0].V;
  const double u = 2 * (0.22 + 0.2 * fat) * (0.22 + 0.2 * fat), v = fat * (1.25 + 0.12 * levelEnv), w = 0.4 * W;
  // Maps a point on the sheet, a sideways and d in depth, to pixels. Nearer rows are wider and
  // lower, and the exponential adds the dip. With fat 0.5 in silence u is 0.2048 and v 0.625, so
  // the centre sinks by 0.21 of H and a point at a = 0.5, d = 0 by about 0.06.
  auto P = [&](double a, double d) {
    return ui::pt{W / 2 + w * a * (1 + 0.12 * d), 0.4 * H + 0.2 * d * H + 0.34 * H * v * std::exp(-(a * a + 2.2 * d * d) / u)};
  };
  std::vector<ui::pt> line;
  line.reserve(61);
  for (int j = 0; j <= 12; j++) {
    const double d = j / 6.0 - 1;
    line.clear();
    for (int k = 0; k <= 60; k++) line.push_back(P(k / 30.0 - 1, d));
    ui::kitLine(c, line, bypass ? pal[8] : pal[j <= 3 ? 9 : j <= 8 ? 5 : 6], 1);
  }
  for (int j = 0; j <= 24; j++) {
    const double a = j / 12.0 - 1;
    line.clear();
    for (int k = 0; k <= 24; k++) line.push_back(P(a, k / 12.0 - 1));
    ui::kitLine(c, line, pal[8], 1);
  }
  const double R = 7 + 30 * fat + 3 * levelEnv;
  devices::fxD fx{c, W, H};
  // The ball's centre is 0.75 R above P(0, 0), so a quarter of the radius sinks into the sheet.
  fx.circF(W / 2, 0.4 * H + 0.34 * H * v - 0.75 * R, R, bypass ? pal[9] : pal[0], pal[7], 2);

  // One to eight satellites: color 0.4 gives round(2.8) + 1 = 4.
  const int n = int(std::floor(7 * ps[1].V + 0.5)) + 1;
  const double q = 1.6 + 3 * fat;
  const std::string& sat = bypass ? pal[9] : pal[1];
  for (int j = 0; j < n; j++) {
    // The turning rate falls with D to the power 1.5, as in Kepler's third law, so inner
    // satellites circle faster; 2.4 * j spreads their starting angles.
    const double D = 0.34 + 0.075 * j, E = seaPhase * 0.35 * q / std::pow(D, 1.5) + 2.4 * j;
    const ui::pt s = P(D * std::cos(E), 0.6 * D * std::sin(E)), tr = P(D * std::cos(E - 0.25), 0.6 * D * std::sin(E - 0.25));
    ui::kitLine(c, {tr, s}, sat, 1);
    fx.dot(s.x, s.y, 2.5 + 2 * levelEnv, sat);
  }

  // A captured drag can leave the box, so it keeps the labels bright without hover.
  const bool lit = hover || drag.has_value();
  c.Font = devices::labelFont;
  ui::kitText(c, "fat " + std::to_string(int64_t(std::floor(100 * fat + 0.5))) + "%",
              lit ? pal[0] : ui::mix(pal[0], pal[7], 0.25), 12, 20);
  ui::kitText(c, "color " + xgColorText(ps[1].V), lit ? pal[1] : ui::mix(pal[1], pal[7], 0.25), W - 12, 20, "right");
  const std::string loss = oneDec(vis.loss) + " db";
  ui::kitText(c, loss, pal[9], 12, H - 12);
  ui::kitText(c, "+" + oneDec(std::max(0.0, vis.back)) + " db", pal[1], 12 + ui::textW(loss, devices::labelFont) + 16,
              H - 12);
}

}  // namespace distortion
