// The tape "xc-60" as a device, and what it shares with the dust: the two-value pad (drag, wheel,
// double click, arrow keys, mapping zone), the saved settings and the bypass; then the cassette
// deck the tape paints, its valves glowing with the warmth and the level. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/distortion/distortion.h"
#include "devices/frames.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace distortion {

// ---- the two-value pad ----

double padDev::sc() const {
  // A zero, negative or non-finite scale becomes 1, because the drag divides by the result.
  const double s = scale ? scale() : 1;
  return s > 0 && std::isfinite(s) ? s : 1.0;
}

void padDev::setParam(size_t i, double v) {
  // NaN is refused because clamp would let it through; infinity isn't, and lands on 0 or 1.
  if (i >= ps.size() || std::isnan(v)) return;
  ps[i].V = std::clamp(v, 0.0, 1.0);
  pushParams();
}

base::ObjP padDev::params(bool defs) const {
  auto o = base::newObj();
  devices::putParams(*o, ps, defs);
  o->Set("bypass", defs ? false : bypass);
  return o;
}

void padDev::set(const base::Obj& s) {
  for (size_t i = 0; i < ps.size(); i++) {
    double v;
    // v is read only after numAt reports success. A found value is clamped and pushed on its own,
    // so a save with two values and bypass pushes three times.
    if (devices::numAt(s, ps[i].Name, v)) setParam(i, v);
  }
  if (auto [b, ok] = s.Bool("bypass"); ok) {
    bypass = b;
    if (bypB) bypB->On = b;
    pushParams();
  }
}

void padDev::flipBypass() {
  bypass = !bypass;
  if (bypB) bypB->On = bypass;
  pushParams();
}

void padDev::layout() {
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  box->R = {16, 16, 866, dev->body->R.H - 32};
  cv->R = {1, 1, box->R.W - 2, box->R.H - 2};
}

// ax0 decides which way value 0 moves: 'v' puts it on up and down and value 1 on sideways,
// anything else swaps them. keyX and keyY must name the parameters in the same arrangement, as the
// tape does with 'v', age and warm. dev and host have to be set before the call.
void padDev::buildView(const char* cls, char ax0, const std::string& keyX, const std::string& keyY) {
  padDev* me = this;
  box = ui::mkBox(dev->body, cls);
  box->Cursor = "move";
  box->Tab = true;
  cv = ui::mkCanvas(box);
  cv->None = true;
  surf.el = cv;
  cv->Paint = [me](ui::Ctx& c, ui::El&) { me->paint(c); };
  ui::El* bx = box.get();
  bx->Listen("pointerdown", [me, bx](ui::Ev& e) {
    if (e.Button != 0) return;
    e.Stop();
    bx->SetCapture();
    me->drag = d0T{e.X, e.Y, me->ps[0].V, me->ps[1].V};
  });
  bx->Listen("pointermove", [me, ax0](ui::Ev& e) {
    if (!me->drag) return;
    const d0T d = *me->drag;
    // Positive when the pointer goes down, hence the subtraction: 40 up at scale 1 gives -0.2 and
    // raises value 0 by 0.2.
    const double up = (e.Y - d.y) / (200 * me->sc());
    if (ax0 == 'v') {
      me->setParam(0, d.a - up);
      me->setParam(1, d.b + (e.X - d.x) / (400 * me->sc()));
    } else {
      me->setParam(0, d.a + (e.X - d.x) / (400 * me->sc()));
      me->setParam(1, d.b - (e.Y - d.y) / (200 * me->sc()));
    }
  });
  auto end = [me](ui::Ev&) { me->drag.reset(); };
  bx->Listen("pointerup", end);
  bx->Listen("pointercancel", end);
  bx->Listen("wheel", [me](ui::Ev& e) {
    e.Prevent();
    // The wheel moves value 0, whichever axis it is on.
    if (std::isfinite(e.Fine) && e.Fine != 0) me->setParam(0, me->ps[0].V - e.Fine);
  });
  bx->Listen("dblclick", [me](ui::Ev&) {
    me->setParam(0, me->ps[0].Def);
    me->setParam(1, me->ps[1].Def);
  });
  ui::padKeys(
      box, ax0 == 'v' ? 0 : 1, ax0 == 'v' ? 1 : 0, [me](int i, double v) { me->setParam(size_t(i), v); },
      [me](int i) { return me->ps[size_t(i)].V; });
  devices::zoneXY(*host, bx, keyX, keyY);
}

// ---- the tape ----

std::string xcWarmText(double warm) { return "warm " + std::to_string(int64_t(std::floor(100 * warm + 0.5))) + "%"; }

std::string xcAgeText(double age) {
  char b[64];
  // The processor filters with the same xtCorner but caps it at 0.45 of the sample rate; the text
  // shows it uncapped.
  std::snprintf(b, sizeof b, "age %d%%   %.1f khz", int(std::floor(100 * age + 0.5)), xtCorner(age) / 1000);
  return b;
}

// Three joined ramps for g in 0..1: grey to dark red at 0.35, on to orange at 0.75, then pale. A g
// of 0.55 falls halfway along the middle one.
std::string xcGlow(double g) {
  if (g < 0.35) return ui::mix("#555555", "#9A2A00", g / 0.35);
  if (g < 0.75) return ui::mix("#9A2A00", "#FF5A00", (g - 0.35) / 0.4);
  return ui::mix("#FF5A00", "#FFD9A0", (g - 0.75) * 4);
}

std::shared_ptr<xc60Dev> xc60Of(const devices::Inst& in) { return devices::madeOf<xc60Dev>().of(in); }

void xc60Dev::pushParams() {
  auto p = proc;
  const double w = ps[0].V, a = ps[1].V;
  const bool o = !bypass;
  pushes++;
  // The closure holds copies and the shared processor, not this device, so it doesn't depend on
  // the device's lifetime.
  ac->Send([p, w, a, o] {
    p->warm = w, p->age = a, p->on = o;
  });
}

devices::InstP xc60Create(devices::Host& h) {
  auto D = std::make_shared<xc60Dev>();
  D->host = &h;
  D->ac = h.ac;
  D->scale = h.scale;
  D->ps = {devices::mkParam("warm", 0.5, 0), devices::mkParam("age", 0.3, 1)};
  devices::applyPreset(h, D->ps);
  // Whatever V holds after the preset step becomes the default, so a double click goes back to
  // that.
  for (auto& p : D->ps) p.V = p.Def = devices::clampUnit(p.V);
  // The panel's own generator, seeded apart from the processor's, so random draws in paint leave
  // the sound alone.
  D->g = rng(newSeed());

  auto& ac = *h.ac;
  D->proc = std::make_shared<xtProc>(ac.SampleRate, newSeed());
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->outA = ac.CreateAnalyser();
  D->outA->SetFftSize(2048);
  D->in->Connect(node);
  node->Connect(D->out);
  D->out->Connect(D->outA);
  D->pushParams();

  std::weak_ptr<xc60Dev> W = D;
  D->dev = devices::kitFrame("xc-60", "tape");
  D->bypB = devices::kitButton(*D->dev, "bypass", ui::gPower, "bypass", [W] {
    if (auto d = W.lock()) d->flipBypass();
  });
  D->buildView("box deck", 'v', "age", "warm");

  auto in = devices::kitInst(D);
  in->fresh = [p = D->proc](uint64_t seed) { p->fresh(seed); };
  devices::madeOf<xc60Dev>().add(in.get(), D);
  return in;
}

namespace {

using ui::Ctx;
const std::string none;

// An empty colour skips its step, so one call can fill, outline or do both.
void roundBox(Ctx& c, const std::string& fill, const std::string& line, double x, double y, double w, double h,
              double r, double lw) {
  c.BeginPath();
  c.RoundRect(x, y, w, h, r);
  if (!fill.empty()) c.FillStyle = fill, c.Fill();
  if (!line.empty()) c.StrokeStyle = line, c.LineWidth = lw, c.Stroke();
}

void disc(Ctx& c, const std::string& fill, const std::string& line, double x, double y, double r, double lw) {
  c.BeginPath();
  // A zero or negative radius is raised to 0.1 before it reaches Arc.
  c.Arc(x, y, std::max(0.1, r), 0, 2 * M_PI);
  if (!fill.empty()) c.FillStyle = fill, c.Fill();
  if (!line.empty()) c.StrokeStyle = line, c.LineWidth = lw, c.Stroke();
}

void seg(Ctx& c, double x1, double y1, double x2, double y2, const std::string& col, double lw) {
  ui::kitLine(c, {{x1, y1}, {x2, y2}}, col, lw);
}

void fillPts(Ctx& c, const std::vector<ui::pt>& p, const std::string& col) {
  const ui::rgba k = ui::parseColor(col);
  c.fillPoly(p, k.r, k.g, k.b, k.a);
}

}  // namespace

void xc60Dev::paint(ui::Ctx& c0) {
  Ctx& c = surf.begin(c0);
  const double W = surf.w, H = surf.h;
  if (W <= 0) return;
  // The view draws past its canvas (the record above it, the valves beside a narrow deck).
  canvasClip clip(c, W, H);
  const auto& pal = ui::pal;
  const double now = ui::now();
  const double dt = lastPaint == 0 ? 0 : std::clamp((now - lastPaint) / 1000, 0.0, 0.05);
  lastPaint = now;
  // The tape runs on the panel clock, silent or not: the reels turn with its wow.
  tapeT += dt;
  const double warm = ps[0].V, age = ps[1].V;
  const bool byp = bypass;
  const double sig = byp ? 0 : 1;

  outA->GetFloatTimeDomainData(buf);
  // Samples become line coordinates further down and clamp doesn't stop NaN, so bad ones are
  // zeroed first.
  for (auto& v : buf)
    if (!std::isfinite(v)) v = 0;
  // The first upward zero crossing, so the drawn wave starts at the same phase from frame to
  // frame. It stays 0 when none is found and is at most 1023, so the last sample the tape line
  // reads is 2046, inside a window of 2048.
  int z = 0;
  for (int k = 1; k <= 1023; k++)
    if (buf[size_t(k - 1)] < 0 && buf[size_t(k)] >= 0) {
      z = k;
      break;
    }
  double sq = 0;
  for (size_t i = 0; i < 1024; i++) sq += double(buf[i]) * buf[i];
  const double level = std::min(1.0, 2.2 * std::sqrt(sq / 1024));
  levelEnv += (level - levelEnv) * (level > levelEnv ? 0.5 : 0.12);
  // A new target between -1 and 1 after 0.2 to 0.6 seconds of tape time, the spacing the processor
  // uses for its drift. The draws are separate, so the picture resembles the sound's wander
  // without tracking it.
  if (wobNext < tapeT) {
    wobNext = tapeT + 0.2 + 0.4 * g.U();
    wobT = 2 * g.U() - 1;
  }
  wobble += std::min(1.0, 2 * dt) * (wobT - wobble);
  // 1.1 pi is 2 pi times 0.55, the wow rate in xtProc::Process, and the weights 0.7 and 0.6 match
  // it too.
  const double wow = 0.7 * std::sin(1.1 * M_PI * tapeT) + 0.6 * wobble;
  // Bypass stops the reels but not tapeT. At age 0.3 the swing is at most about 5 * 1.3 * 0.09 =
  // 0.585 around 2.2 radians a second.
  if (!byp) reelAngle += dt * (2.2 + 5 * wow * age * age);

  const std::string& bg = pal[7];
  const std::string& Lc = byp ? pal[9] : pal[5];
  const std::string& Ec = byp ? pal[9] : pal[6];
  const std::string& Tc = byp ? pal[9] : warm <= 0.45 ? pal[5] : warm <= 0.8 ? pal[6] : pal[3];
  const std::string& warmC = byp ? pal[9] : pal[0];
  const std::string& ageC = byp ? pal[9] : pal[1];

  // Height A, top B and left edge X of the centred deck, from which the other positions follow. A
  // canvas of 864 by 226 gives A = 196, B = 15 and X = 258.
  const double A = std::min(196.0, H - 20), B = std::floor(0.5 * (H - A) + 0.5), X = std::floor(0.5 * W - 174 + 0.5);
  const double I = B + 0.6 * A, wx = X + 82, wy = I - 62;
  const double N = B + A - 1, I8 = I + 8, yb = I8 + 0.42 * (N - I8);
  const ui::pt reel[2] = {{wx + 38, wy + 26}, {wx + 146, wy + 26}};

  roundBox(c, bg, Ec, X, B, 348, A, 10, 2);
  roundBox(c, none, Lc, X + 14, B + 12, 320, 0.6 * A, 6, 1);
  for (auto [x, y] : {std::pair{X + 18, B + 10}, {X + 330, B + 10}, {X + 18, B + A - 10}, {X + 330, B + A - 10}}) {
    disc(c, bg, Lc, x, y, 3.5, 1);
    seg(c, x - 2, y - 2, x + 2, y + 2, Lc, 1);
  }
  ui::kitText(c, "a", Lc, X + 314, B + 30, "right");
  ui::kitText(c, "xc-60", Lc, X + 318, B + 46, "right");
  ui::kitText(c, "warm", warmC, X + 30, B + 30);
  ui::kitText(c, "age", ageC, X + 30, B + 46);
  std::vector<ui::pt> line;
  for (int i = 0; i < 2; i++) {
    const double yi = B + 26 + 16 * i, v = i == 0 ? warm : age;
    c.FillStyle = pal[8];
    c.FillRect(X + 70, yi, 150, 1);
    line.clear();
    // The jitter is a hash of the position, so the rough line stands still between frames. A value
    // of 0.5 draws 26 points up to 75; near 0 there is one point and the size check skips the
    // line.
    for (int s = 0; s <= 150 * v; s += 3) line.push_back({X + 70 + s, yi + 1.6 * (hashOf(127.1 * (16 * i + s)) - 0.5)});
    if (line.size() >= 2) ui::kitLine(c, line, i == 0 ? warmC : ageC, 2);
  }
  roundBox(c, bg, Ec, wx, wy, 184, 52, 8, 1.5);
  c.Save();
  // A full reel is taller than the window, so drawing is clipped until Restore.
  c.ClipRect(wx + 1, wy + 1, 182, 50);
  const double p = tapeT / 200 - std::floor(tapeT / 200);
  for (int j = 0; j < 2; j++) {
    // Over 200 seconds of tape time p goes from 0 to 1: the left radius shrinks from 44 to 18
    // while the right grows from 18 to 44, so they add up to 62.
    const double r = 18 + 26 * (j == 0 ? 1 - p : p);
    disc(c, bg, Tc, reel[j].x, reel[j].y, r, 1.5);
    for (int k = 2; 5 * k < r - 16; k++) disc(c, none, pal[8], reel[j].x, reel[j].y, 16 + 5 * k, 1);
  }
  c.Restore();
  const double corners[4][4] = {{wx, wy, 1, 1}, {wx + 184, wy, -1, 1}, {wx + 184, wy + 52, -1, -1}, {wx, wy + 52, 1, -1}};
  for (auto& k : corners) {
    // The clip is rectangular, so tape can show in the corners of the rounded window. This patch
    // of background runs from the corner point along an arc of radius 8; the outline is drawn
    // again afterwards because the patches cut into it.
    std::vector<ui::pt> poly = {{k[0], k[1]}};
    for (int d = 0; d <= 90; d += 15) {
      const double t = d * M_PI / 180;
      poly.push_back({k[0] + k[2] * (8 - 8 * std::sin(t)), k[1] + k[3] * (8 - 8 * std::cos(t))});
    }
    fillPts(c, poly, bg);
  }
  roundBox(c, none, Ec, wx, wy, 184, 52, 8, 1.5);
  for (int j = 0; j < 2; j++) {
    const double ang = j == 0 ? reelAngle : 1.08 * reelAngle;
    disc(c, bg, Ec, reel[j].x, reel[j].y, 13, 1.5);
    for (int k = 0; k < 6; k++) {
      const double a = ang + k * M_PI / 3;
      seg(c, reel[j].x + 7 * std::cos(a), reel[j].y + 7 * std::sin(a), reel[j].x + 12 * std::cos(a),
          reel[j].y + 12 * std::sin(a), Ec, 1.5);
    }
    disc(c, Ec, none, reel[j].x, reel[j].y, 3, 1);
  }
  ui::kitLine(c, {{X + 76, I8}, {X + 62, N}, {X + 286, N}, {X + 272, I8}, {X + 76, I8}}, Lc, 1);
  for (double f : {0.18, 0.36, 0.5, 0.64, 0.82}) disc(c, bg, Lc, X + 62 + 224 * f, N - 12, f == 0.5 ? 5 : 3.5, 1);
  line.clear();
  for (double x = X + 80; x <= X + 268; x += 2) {
    const double u = (x - X - 80) / 188;
    const double smp = std::clamp(double(buf[size_t(z) + size_t(std::floor(1023 * u))]), -1.0, 1.0);
    // Two ripples grow with age, and the signal's height grows with warm from 4 to 9. On bypass
    // sig is 0 and only the ripples remain.
    line.push_back({x, yb + 2.5 * age * age * std::sin(40 * u + 3 * tapeT) + 3 * age * wow * std::sin(3 * M_PI * u + 2 * tapeT) -
                           sig * (4 + 5 * warm) * smp});
  }
  ui::kitLine(c, line, Tc, 1.5 + 1.5 * warm);
  if (age > 0.6) {
    // Past age 0.6 a loose loop of tape hangs out from X + 268, where the line above ends; k grows
    // it from 0 at 0.6 to 1 at full age.
    const double k = (age - 0.6) / 0.4;
    line.clear();
    for (int i = 0; i <= 40; i++) {
      const double u = i / 40.0;
      line.push_back({X + 268 + (70 + 90 * k) * u + 10 * k * std::sin(9 * u + 1.2 * tapeT),
                      yb + 10 * u + (26 + 30 * k) * std::sin(M_PI * u) * std::sin(5 * u + 1)});
    }
    ui::kitLine(c, line, Tc, 1.5);
  }
  // Specks grow with the square of age: 4 at 0.3 and 40 at 1. The hashes depend on i alone, so old
  // specks stay put when more appear.
  const int nd = int(std::floor(40 * age * age + 0.5));
  c.FillStyle = Lc;
  for (int i = 0; i < nd; i++)
    c.FillRect(X + 8 + 332 * hashOf(3.3 * 127.1 * i), B + 8 + (A - 16) * hashOf(7.7 * 127.1 * i),
               hashOf(127.1 * i) < 0.3 ? 2 : 1, 1);

  const double vb = B + A - 34, vc = (B + 10 + vb) / 2 + 8;
  for (int j = 0; j < 2; j++) {
    const double vx = j == 0 ? X - 112 : X + 460;
    seg(c, vx, B + 6, vx, B - 1, Lc, 1.5);
    c.BeginPath();
    c.MoveTo(vx - 34, vb);
    c.LineTo(vx - 34, B + 40);
    c.QuadraticCurveTo(vx - 34, B + 10, vx, B + 6);
    c.QuadraticCurveTo(vx + 34, B + 10, vx + 34, B + 40);
    c.LineTo(vx + 34, vb);
    c.ClosePath();
    c.FillStyle = bg;
    c.Fill();
    c.StrokeStyle = Lc;
    c.LineWidth = 1.5;
    c.Stroke();
    roundBox(c, bg, Lc, vx - 39, vb, 78, 14, 2, 1.5);
    for (int m = 0; m < 5; m++) seg(c, vx - 24 + 12 * m, vb + 14, vx - 24 + 12 * m, vb + 25, Lc, 1.5);
    // Warm sets the glow and the level lifts it: at warm 0.5 it goes from 0.375 in silence to 0.55
    // at full level, with a flicker of at most 0.0075. The cap at 1 keeps xcGlow in its range.
    const double gl = byp ? 0 : std::min(1.0, warm * (0.75 + 0.35 * levelEnv) + 0.015 * std::sin(9 * tapeT + 2 * j) * warm);
    glow[j] = gl;
    const std::string G = xcGlow(gl);
    if (gl > 0.02) {
      const double rw = 10 + 22 * gl, rh = 8 + 44 * gl, fade = 0.35 + 0.65 * gl;
      // Four boxes, from the largest and faintest to the smallest and strongest, build the halo.
      // The corner radius is held to s * rh, half the box height.
      for (auto [s, a] : {std::pair{1.0, 0.1}, {0.72, 0.2}, {0.46, 0.34}, {0.24, 0.55}})
        roundBox(c, ui::mix(bg, G, a * fade), none, vx - 18 - s * rw, vc - s * rh, 36 + 2 * s * rw, 2 * s * rh,
                 std::min(6 + s * rw, s * rh), 1);
    }
    for (int e = -1; e <= 1; e += 2) {
      c.StrokeStyle = ui::mix(Lc, G, 0.8 * gl);
      c.LineWidth = 1.5;
      c.StrokeRect(vx - 22, vc + 40 * e - 3, 44, 6);
      for (double x = vx - 20; x <= vx + 12; x += 8) seg(c, x, vc + 22 * e, x + 4, vc + 22 * e, pal[9], 1);
    }
    line.clear();
    for (double x = vx - 18; x <= vx + 18; x += 2) {
      // A valve shows 512 samples, the second starting 256 later so the filaments differ. The
      // largest index is 1023 + 511 + 256 = 1790, and the min below also covers a shorter buffer.
      const size_t at = size_t(z) + size_t(std::floor((x - vx + 18) / 36 * 511)) + 256 * size_t(j);
      line.push_back({x, vc - sig * 9 * std::clamp(double(buf[std::min(at, buf.size() - 1)]), -1.0, 1.0)});
    }
    ui::kitLine(c, line, byp ? pal[9] : G, 1.5 + 2.5 * gl);
    seg(c, vx - 18, vc, vx - 18, vb, pal[9], 1);
    seg(c, vx + 18, vc, vx + 18, vb, pal[9], 1);
    const int ns = byp ? 0 : int(std::floor(10 * warm * (0.3 + levelEnv) + 0.5));
    // Steps 14 times a second of tape time and feeds the hashes, so the sparks hold their places
    // for one step and then jump.
    const double base = std::floor(14 * tapeT);
    c.FillStyle = G;
    for (int m = 0; m < ns; m++) {
      const double side = hashOf(127.1 * (5.7 * m + base)) < 0.5 ? -1 : 1;
      c.FillRect(vx - 20 + 40 * hashOf(127.1 * (50 * j + 3.1 * m + base)),
                 vc + side * (6 + 28 * hashOf(127.1 * (9.3 * m + base))), 1.5, 1.5);
    }
  }
  ui::kitText(c, xcWarmText(warm), pal[0], 12, 20);
  ui::kitText(c, xcAgeText(age), pal[1], W - 12, 20, "right");
}

}  // namespace distortion
