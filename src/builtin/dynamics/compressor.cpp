// "xc-1" (compressor): a feed-forward peak compressor with a fixed 6 dB knee, makeup and mix.
#include <algorithm>

#include "builtin/dynamics/dynamics.h"
#include "builtin/dynamics/vmath.h"

namespace dyn {

// Gain reduction in dB for a level L against threshold T, with ratio R and a knee W dB wide. Below
// the knee it is 0, above it the slope is 1 - 1/R, and the parabola between meets both ends: with
// W 6 and over 3 it gives (1 - 1/R) * 36 / 12, the same as the straight line's 3 * (1 - 1/R).
// Example: L -12, T -24, R 4 lies 12 dB over and returns 0.75 * 12 = 9. R must not be 0.
double xcReduction(double L, double T, double R, double W) {
  double over = L - T;
  if (2 * over < -W) return 0;
  if (2 * std::abs(over) <= W) return (1 - 1 / R) * (over + W / 2) * (over + W / 2) / (2 * W);
  return (1 - 1 / R) * over;
}

// The same starting values as the device's own fields and parameter defaults, so the first push
// without a preset does not make the sound glide.
xcProc::xcProc() {
  threshold.to(-24, 0);
  ratio.to(4, 0);
  makeup.to(0, 0);
  mix.to(1, 0);
}

// Runs one quantum. The envelope is followed even while bypassed, so switching back on continues
// from the reduction the signal calls for at that moment instead of starting at 0.
void xcProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  const wa::Port* mainP = in.size() > 0 ? &in[0] : nullptr;
  const wa::Port* det = mainP;
  // The sidechain takes over the detector only when it is switched on and its port carries
  // channels. Otherwise the main input drives its own compression.
  if (sc && in.size() > 1 && in[1].n > 0) det = &in[1];
  constexpr int N = wa::Quantum;
  double dt = N / sr;
  // Each ramp must be stepped once per quantum, by the quantum's whole duration; a second step
  // call would make it run ahead of time. Threshold, ratio, makeup and mix are therefore constant
  // within a quantum.
  double T = threshold.step(dt), R = ratio.step(dt);
  double mk = std::pow(10.0, makeup.step(dt) / 20), M = mix.step(dt);
  double W = knee;
  // One-pole factors per sample: the share of the old envelope that is kept. After the attack or
  // release time about 63 % of a step has been covered.
  double a = std::exp(-1 / (attack * sr)), r = std::exp(-1 / (release * sr));
  int dn = det ? det->n : 0;
  int mn = mainP ? mainP->n : 0;
  constexpr double dbL = 8.685889638065035;     // 20 / ln(10): 20·log10 from one natural logarithm
  constexpr double dbE = -0.11512925464970229;  // -ln(10) / 20: 10^(-dB/20) as one exponential

  // In passes, so the logarithms and exponentials of the quantum go through the array forms:
  // detector levels, the envelope (the only recursion), gains, output.
  double lv[N], g[N];
  for (int i = 0; i < N; i++) {
    double d = 0;
    // The loudest channel decides, and the one gain that results goes to both outputs, so the
    // stereo image does not lean when one side is louder. Without a detector port dn is 0 and the
    // level stays at silence.
    for (int c = 0; c < dn; c++) d = std::max(d, double(std::abs((*det)[c][i])));
    // Keeps the logarithm away from 0: digital silence reads as -180 dB, which is below any
    // threshold the device can set.
    lv[i] = d + 1e-9;
  }
  logs(lv, lv, N);
  for (int i = 0; i < N; i++) {
    double L = lv[i] * dbL;
    double gr = xcReduction(L, T, R, W);
    // The smoothing works on the reduction in dB, not on the level. A growing reduction follows
    // the attack factor, a shrinking one the release factor.
    if (gr > env)
      env = env * a + (1 - a) * gr;
    else
      env = env * r + (1 - r) * gr;
    // Still an exponent here, which exps turns into a gain below: 6 dB of reduction gives -0.69,
    // and from that a gain of about 0.5.
    g[i] = env * dbE;
    // The highest detector level in dB since the last meter message, before any gain, for the dot
    // on the curve.
    pk = std::max(pk, L);
  }
  // Bypassed, the output is the input as it came (x·1 + 0·x), so no gains are needed.
  const double wet = on ? M : 0;
  if (on) {
    exps(g, g, N);
    // Makeup is part of the compressed gain, so the dry share of the mix is not raised by it.
    for (int i = 0; i < N; i++) g[i] *= mk;
  } else {
    std::fill(g, g + N, 1.0);
  }
  for (int k = 0; k < o.n && k < 2; k++) {
    // A mono input feeds both outputs, and a missing input writes silence.
    const float* x = mn == 0 ? nullptr : (*mainP)[k < mn ? k : 0];
    for (int i = 0; i < N; i++) {
      double v = x ? x[i] : 0;
      o[k][i] = float(v * (1 - wet) + wet * g[i] * v);
    }
  }
  n++;
  // One meter message every six quanta: the envelope as it stands now and the peak since the
  // previous message. Bypassed, the reduction is reported as 0 although env keeps moving.
  if (n % 6 == 0) {
    mail.Put({on ? env : 0.0, pk});
    pk = -120;
  }
}

}  // namespace dyn

// ---- the device ----

#include "builtin/dynamics/fx.h"
#include "builtin/dynamics/kinds.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/widgets.h"

namespace dyn {

namespace {

// The panel side of the compressor. The fields here are the settings as the user sees them; the
// processor gets copies through push, and its meter comes back into gr, pk and ring. A change to a
// setting that the processor uses is not heard until push runs.
struct xc1Dev {
  wa::ContextP ac;
  std::array<ui::Param, 4> ps;  // attack, release, makeup, mix; tiles point at them
  double thr = -24, ratio = 4, thr0 = -24, ratio0 = 4;
  bool lows = false, bypass = false;
  wa::GainP in, out, scIn, scG;
  wa::BiquadP lp;
  wa::ProcessorP node;
  std::shared_ptr<xcProc> proc;
  devices::scLinkP sc;  // made in create, before anything reads it
  double gr = 0, pk = -120;
  // A circle of past reductions in dB, one per meter message. rw is the next slot to write, and so
  // also the oldest entry.
  std::array<double, 400> ring{};
  int rw = 0;
  // the panel
  std::function<double()> scale;
  devices::Sidechain side;
  std::function<void(const std::vector<std::string>&, double, double, std::function<void(int)>)> menu;
  ui::DevP dev;
  ui::BtnP scB, lowsB, bypB;
  ui::ElP curveBox, grBox, tilesEl, curveCv, grCv;
  ui::Surface curveS, grS;
  std::vector<ui::Tile> tiles;
  // A drag on the curve: where the pointer went down, and the threshold and ratio at that moment.
  struct {
    double x = 0, y = 0, thr = 0, r = 0;
    bool on = false;
  } dg;

  // Output level in dB for an input level x, for drawing. It repeats the arithmetic of xcReduction
  // with the knee written in as 6, so the two must change together or the picture stops matching
  // the sound. Example: x -12, thr -24, ratio 4 gives -12 - 9 = -21. Makeup and mix are not part
  // of it.
  static double curveOut(double x, double thr, double ratio) {
    if (2 * (x - thr) < -6) return x;
    if (2 * std::abs(x - thr) <= 6) return x - (3 + (x - thr)) * (3 + (x - thr)) * (1 - 1 / ratio) / 12;
    return x - (x - thr) * (1 - 1 / ratio);
  }
  void paintCurve(ui::Ctx& c0);
  void paintGr(ui::Ctx& c0);
  void paintTile(ui::Ctx& c0, size_t i);
  void build(const std::shared_ptr<xc1Dev>& self);
  void layout();

  // Seconds on an exponential scale: 0.1 ms at 0, 100 ms at 1, and about 1.1 ms at the default
  // 0.35.
  double attackS() const { return 0.0001 * std::pow(1000.0, ps[0].V); }
  // 20 ms at 0, 1 s at 1, and about 116 ms at the default 0.45.
  double releaseS() const { return 0.02 * std::pow(50.0, ps[1].V); }

  // Hands the whole set of settings to the processor. The closure holds plain values and a share
  // of the processor, not the device, so it does not matter whether the device still exists when
  // it runs. It reads sc, which must be made before the first call.
  void push() {
    double a = attackS(), r = releaseS(), mk = 24 * ps[2].V, mx = ps[3].V, t = thr, q = ratio;
    bool s = sc->on(), on = !bypass;
    auto p = proc;
    ac->Send([p, a, r, mk, mx, t, q, s, on] {
      p->threshold.to(t, 0.01);
      p->ratio.to(q, 0.01);
      p->attack = a;
      p->release = r;
      p->makeup.to(mk, 0.02);
      p->mix.to(mx, 0.02);
      p->sc = s;
      p->on = on;
    });
  }
  // Routes the sidechain to the node directly or through the lowpass. The old connection of scIn
  // goes first, or both paths would sum at scG. With lows off the filter may stay joined to scG,
  // since nothing feeds it then.
  void wire() {
    scIn->Disconnect();
    if (lows) {
      scIn->Connect(lp);
      lp->Disconnect();
      lp->Connect(scG);
    } else {
      scIn->Connect(scG);
    }
  }
  // A loaded curve is outside input: a ratio of 0 would divide by zero in the knee.
  static double fixThr(double v) { return std::clamp(v, -60.0, 0.0); }
  static double fixRatio(double v) { return std::clamp(v, 1.0, 20.0); }

  base::ObjP params() const {
    auto o = base::newObj();
    for (auto& p : ps) o->Set(p.Name, p.V);
    o->Set("threshold", thr);
    o->Set("ratio", ratio);
    o->Set("lows", lows);
    o->Set("bypass", bypass);
    sc->saveTo(*o);
    return o;
  }
  // Takes saved settings; a key that is missing leaves its value as it was. The graph is rewired
  // only when lows really changes. The buttons are tested because they are null until build has
  // run. push comes last, so that one message carries everything, the sidechain state included.
  void set(const base::Obj& s) {
    for (auto& p : ps) unitAt(s, p.Name, p.V);
    double v;
    if (numAt(s, "threshold", v)) thr = fixThr(v);
    if (numAt(s, "ratio", v)) ratio = fixRatio(v);
    if (auto [b, ok] = s.Bool("lows"); ok && b != lows) lows = b, wire();
    if (auto [b, ok] = s.Bool("bypass"); ok && b != bypass) bypass = b;
    if (bypB) bypB->On = bypass;
    if (lowsB) lowsB->On = lows;
    sc->load(s);
    push();
  }
};

// Three columns with gaps of 16: the curve, the reduction history, and a two by two grid of tiles.
// Two tiles of 112 and their gap fill the 240 of tilesEl.
void xc1Dev::layout() {
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  double A = dev->body->R.H - 32;
  curveBox->R = {16, 16, 228, A};
  grBox->R = {260, 16, 366, A};
  tilesEl->R = {642, 16, 240, A};
  curveCv->R = {1, 1, 226, A - 2};
  grCv->R = {1, 1, 364, A - 2};
  double th = (A - 16) / 2;
  for (size_t i = 0; i < tiles.size(); i++) tiles[i].box->R = {double(i % 2) * 128, double(i / 2) * (th + 16), 112, th};
}

void xc1Dev::paintCurve(ui::Ctx& c0) {
  ui::Ctx& c = curveS.begin(c0);
  double w = curveS.w, h = curveS.h;
  if (w <= 0) return;
  const auto& pal = ui::pal;
  // The plot is a square, the same number of pixels per dB on both axes, so the 1:1 line is a true
  // diagonal. Both axes run from -60 to 0 dB.
  double s = std::min(w - 24, h - 56), B = s + 28;
  auto X = [&](double v) { return 12 + s * (v + 60) / 60; };
  auto Y = [&](double v) { return B - s * (v + 60) / 60; };
  ui::kitText(c, "curve", pal[2], 12, 20);
  c.FillStyle = pal[4];
  for (double v : {-48.0, -36.0, -24.0, -12.0}) {
    double k = (v + 60) / 60;
    c.FillRect(std::floor(12 + s * k + 0.5), 28, 1, s);
    c.FillRect(12, std::floor(B - s * k + 0.5), s, 1);
  }
  c.LineWidth = 1;
  c.strokePoly({{12, B}, {12 + s, 28}}, false, pal[8]);
  c.FillStyle = pal[5];
  c.FillRect(std::floor(12 + s * (60 + thr) / 60 + 0.5), 28, 1, s);
  std::vector<ui::pt> pts;
  for (int i = 0; i <= 120; i++) {
    double x = -60 + 0.5 * i;
    pts.push_back({X(x), Y(curveOut(x, thr, ratio))});
  }
  c.LineWidth = 2;
  c.strokePoly(pts, false, pal[2]);
  // The dot rides on the curve at the last reported peak. A peak at or below -60 lies off the plot
  // and draws nothing, and one above 0 stays at the right edge.
  if (pk > -60) {
    double x = std::clamp(pk, -60.0, 0.0);
    c.FillStyle = pal[3];
    c.FillRect(std::floor(X(x) + 0.5) - 3, std::floor(Y(curveOut(x, thr, ratio)) + 0.5) - 3, 6, 6);
  }
  char t[48];
  std::snprintf(t, sizeof t, "thr %.0f db", thr);
  ui::kitText(c, t, pal[2], 12, h - 10);
  if (ratio < 10)
    std::snprintf(t, sizeof t, "%.1f:1", ratio);
  else
    std::snprintf(t, sizeof t, "%.0f:1", ratio);
  ui::kitText(c, t, pal[2], w - 12, h - 10, "right");
}

void xc1Dev::paintGr(ui::Ctx& c0) {
  ui::Ctx& c = grS.begin(c0);
  double w = grS.w, h = grS.h;
  if (w <= 0) return;
  const auto& pal = ui::pal;
  ui::kitText(c, "gain reduction", pal[2], 12, 20);
  char t[96];
  if (sc->on()) {
    std::snprintf(t, sizeof t, "-%.1f db  from %s", gr, sc->label().c_str());
    ui::kitText(c, t, pal[3], w - 12, 20, "right");
  } else {
    std::snprintf(t, sizeof t, "-%.1f db  self", gr);
    ui::kitText(c, t, pal[5], w - 12, 20, "right");
  }
  double H = h - 44;
  for (int v : {6, 12, 18}) {
    double y = std::floor(0.5 + 32 + v / 24.0 * H);
    c.FillStyle = pal[4];
    c.FillRect(12, y, w - 24, 1);
    std::snprintf(t, sizeof t, "-%d", v);
    ui::kitText(c, t, pal[9], w - 12, y - 3, "right");
  }
  int n = std::min(400, int(std::floor(w - 24)));
  c.FillStyle = pal[2];
  for (int i = 0; i < n; i++) {
    // The newest n entries, oldest at the left. Adding 800 keeps the index from going negative.
    // Example: with rw 0 and n 340 the last column, i 339, reads 799 % 400 = 399, the slot written
    // just before rw wrapped.
    double v = ring[size_t((i + rw + 800 - n) % 400)];
    // 24 dB fills the height; deeper reductions are cut off there.
    double bh = H * std::min(1.0, v / 24);
    if (bh >= 1) c.FillRect(12 + i, 32, 1, std::floor(bh + 0.5));
  }
}

void xc1Dev::paintTile(ui::Ctx& c0, size_t i) {
  ui::Param& p = ps[i];
  char t[48];
  if (i == 0 || i == 1)
    std::snprintf(t, sizeof t, "%.1f ms", 1000 * (i == 0 ? attackS() : releaseS()));
  else if (i == 2)
    std::snprintf(t, sizeof t, "+%.1f db", 24 * p.V);
  else
    std::snprintf(t, sizeof t, "%d%%", int(std::floor(100 * p.V + 0.5)));
  ui::tileArea a = ui::tileFrame(c0, tiles[i], p.Name, *p.Color, t, p.V, 32, 20);
  ui::Ctx& c = *a.c;
  if (i == 2) {
    double l = a.l + a.w / 2 - 8;
    c.FillStyle = ui::pal[4];
    c.FillRect(l, a.t, 16, a.h);
    c.FillStyle = *p.Color;
    c.FillRect(l, a.b - a.h * p.V, 16, a.h * p.V);
  } else if (i < 2) {
    // Attack and release share one picture that spans 1.2 s. The attack part is given at least 4 *
    // 2 ms of width, since the shortest attacks would otherwise be thinner than a pixel.
    double att = attackS(), rel = releaseS(), ta = std::max(att, 0.002), k = a.w / 1.2;
    auto P = [&](double tt, double y) { return ui::pt{std::min(a.l + tt * k, a.r), y}; };
    std::vector<ui::pt> pts{{a.l, a.b}};
    for (int j = 0; j <= 20; j++) {
      double u = j / 20.0 * 4 * ta;
      pts.push_back(P(u, a.b - (a.b - a.t) * (1 - std::exp(-u / std::max(att, 0.0005)))));
    }
    // The plateau ends 0.15 s plus the attack part after the start. At the longest attack of 100
    // ms that is 0.55 s, so some of the 1.2 s is left for the release.
    double h0 = 0.15 + 4 * ta;
    // Marks the first point of the release, so the release tile can draw the whole shape faintly
    // and then only this tail in colour.
    size_t hold = pts.size();
    pts.push_back(P(h0, a.t));
    for (int j = 0; j <= 30; j++) {
      double dt = j / 30.0 * (1.2 - h0);
      pts.push_back(P(h0 + dt, a.b - (a.b - a.t) * std::exp(-dt / (rel / 3))));
    }
    if (i == 0) {
      c.LineWidth = 2;
      c.strokePoly(pts, false, *p.Color);
    } else {
      c.LineWidth = 1;
      c.strokePoly(pts, false, ui::pal[4]);
      c.LineWidth = 2;
      c.strokePoly(std::vector<ui::pt>(pts.begin() + long(hold), pts.end()), false, *p.Color);
    }
  } else {
    // the dry and wet bars of a mix tile (the framework's shared mix painter when it lands)
    double dry = std::cos(p.V * M_PI / 2), wet = std::sin(p.V * M_PI / 2), bw = (a.w - 8) / 2;
    c.box("", *p.Color, a.l, a.b - a.h * dry, bw, a.h * dry, 0);
    c.FillStyle = *p.Color;
    c.FillRect(a.l + bw + 8, a.b - a.h * wet, bw, a.h * wet);
  }
}

void xc1Dev::build(const std::shared_ptr<xc1Dev>& self) {
  // The callbacks hold the device weakly. The device owns the elements that own the callbacks, so
  // a strong pointer here would form a ring that is never freed.
  std::weak_ptr<xc1Dev> w = self;
  dev = ui::newDev("xc-1", true);
  ui::Font f{false, ui::uiKit.fontSize, 0, false};
  dev->items.push_back(ui::span(dev->bar, "xc-1", f));
  dev->items.push_back(ui::span(dev->bar, "compressor", f, [] { return ui::cLine(); }));
  dev->items.push_back(ui::spacer(dev->bar));
  scB = ui::tb(dev->bar, "sc none", ui::Font{true, ui::uiKit.fontSize, 0, false}, [w](ui::Btn& b) {
    auto s = w.lock();
    if (!s || !s->menu || !s->side.list) return;
    auto l = s->side.list();
    std::vector<std::string> items{"none"};
    for (auto& it : l) items.push_back(it.name);
    ui::Rect r = b.R;
    // The list is captured as it was shown, so the chosen row still means the same channel if the
    // live list changes while the menu is open. Row 0 is "none", so row k is entry k - 1. A
    // channel that has gone since then locks to null, which is also none.
    s->menu(items, b.ax, b.ay + r.H * b.ak + 4, [w, l](int k) {
      auto s2 = w.lock();
      if (!s2) return;
      s2->sc->set(k > 0 && size_t(k - 1) < l.size() ? l[size_t(k - 1)].ref.lock() : nullptr);
    });
  });
  scB->W = 120;
  scB->Align = "left";
  scB->Fn = [w] {
    auto s = w.lock();
    return s && s->sc->on() ? "sc " + s->sc->label() : std::string("sc none");
  };
  scB->Title = "sidechain: pick a channel whose signal drives the compression";
  dev->items.push_back(scB);
  lowsB = ui::tb(dev->bar, "lows", f, [w](ui::Btn& b) {
    // Only the routing changes here, so wire is enough; the processor has no setting for lows.
    if (auto s = w.lock()) s->lows = !s->lows, b.On = s->lows, s->wire();
  });
  lowsB->On = lows;
  lowsB->Title = "lows: the sidechain listens only below 150 hz, so a kick drives it and hats do not";
  dev->items.push_back(lowsB);
  bypB = ui::tb(dev->bar, "bypass", f, [w](ui::Btn& b) {
    if (auto s = w.lock()) s->bypass = !s->bypass, b.On = s->bypass, s->push();
  });
  bypB->Glyph = ui::gPower;
  bypB->Title = "bypass";
  dev->items.push_back(bypB);
  curveBox = ui::mkBox(dev->body, "box curve");
  curveBox->Cursor = "move";
  curveBox->Title = "drag left or right for threshold, up or down for ratio. double click resets";
  grBox = ui::mkBox(dev->body, "box gr");
  tilesEl = ui::newEl("tiles");
  dev->body->Add(tilesEl);
  curveCv = ui::mkCanvas(curveBox);
  curveCv->None = true;
  grCv = ui::mkCanvas(grBox);
  grCv->None = true;
  curveS.el = curveCv;
  grS.el = grCv;
  curveCv->Paint = [w](ui::Ctx& c, ui::El&) {
    if (auto s = w.lock()) s->paintCurve(c);
  };
  grCv->Paint = [w](ui::Ctx& c, ui::El&) {
    if (auto s = w.lock()) s->paintGr(c);
  };
  for (size_t i = 0; i < 4; i++) {
    // The tile refers to the device's own parameter, so ps must stay where it is for as long as
    // the tiles live.
    tiles.push_back(ui::kitTile(tilesEl, ps[i], scale, [w](ui::Param&) {
      if (auto s = w.lock()) s->push();
    }));
    tiles.back().box->Paint = [w, i](ui::Ctx& c, ui::El&) {
      if (auto s = w.lock()) s->paintTile(c, i);
    };
  }
  ui::El* cb = curveBox.get();
  cb->Listen("pointerdown", [w, cb](ui::Ev& e) {
    auto s = w.lock();
    if (!s || e.Button != 0) return;
    cb->SetCapture();
    e.Stop();
    // Moves are measured from this point and not from the previous move, so rounding and clamping
    // do not add up along the drag.
    s->dg = {e.X, e.Y, s->thr, s->ratio, true};
  });
  cb->Listen("pointermove", [w, cb](ui::Ev& e) {
    auto s = w.lock();
    if (!s || !s->dg.on || !cb->HasCapture()) return;
    double k = s->scale ? s->scale() : 1;
    // Written this way so that a NaN scale is caught along with 0 and negative ones.
    if (!(k > 0)) k = 1;
    // Three units of travel per dB, so 30 to the right raises the threshold by 10 dB. Below, 50
    // upward doubles the ratio: 4 becomes 8.
    s->thr = std::clamp(s->dg.thr + (e.X - s->dg.x) / k / 3, -60.0, 0.0);
    s->ratio = std::clamp(s->dg.r * std::pow(2.0, -(e.Y - s->dg.y) / k / 50), 1.0, 20.0);
    s->push();
  });
  // The drag ends with the capture, however it is released (a plain pointerup included).
  for (const char* off : {"lostpointercapture", "pointerup", "pointercancel"})
    cb->Listen(off, [w](ui::Ev&) {
      if (auto s = w.lock()) s->dg.on = false;
    });
  cb->Listen("dblclick", [w](ui::Ev&) {
    auto s = w.lock();
    if (!s) return;
    s->thr = s->thr0, s->ratio = s->ratio0;
    s->push();
  });
}

}  // namespace

// Builds the audio graph first, then the sidechain link, then the panel. The order matters: push
// needs sc and proc, and build needs scale, side and menu.
devices::InstP xc1Create(devices::Host& h) {
  auto d = std::make_shared<xc1Dev>();
  d->ac = h.ac;
  const char* names[4] = {"attack", "release", "makeup", "mix"};
  const double defs[4] = {0.35, 0.45, 0, 1};
  const base::Obj& pre = presetOf(h);
  double v;
  for (size_t i = 0; i < 4; i++) {
    d->ps[i].Name = names[i];
    d->ps[i].Color = &ui::pal[i];
    // A preset value also becomes the default, so a reset returns to the preset and not to the
    // built-in numbers.
    d->ps[i].V = d->ps[i].Def = unitAt(pre, names[i], v) ? v : defs[i];
  }
  if (numAt(pre, "threshold", v)) d->thr = xc1Dev::fixThr(v);
  if (numAt(pre, "ratio", v)) d->ratio = xc1Dev::fixRatio(v);
  d->thr0 = d->thr, d->ratio0 = d->ratio;
  d->lows = pre.Truthy("lows");
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->scIn = ac.CreateGain();
  d->scG = ac.CreateGain();
  d->lp = ac.CreateBiquadFilter();
  d->lp->SetType("lowpass");
  d->lp->Frequency.SetValue(150);
  d->lp->Q.SetValue(0.7);
  d->proc = std::make_shared<xcProc>();
  d->proc->sr = ac.SampleRate;
  // Two inputs and one stereo output. Process reads input 0 as the sound and input 1 as the
  // sidechain, which is how the Connect calls below number them.
  d->node = ac.CreateProcessor(d->proc, 2, {2});
  std::weak_ptr<xc1Dev> wd = d;
  // The meter may arrive after the device is gone, so it holds the device weakly and then does
  // nothing.
  d->proc->mail.Init(*d->node, [wd](const xcMeter& m) {
    auto s = wd.lock();
    if (!s) return;
    s->gr = m[0], s->pk = m[1];
    s->ring[size_t(s->rw)] = m[0];
    s->rw = (s->rw + 1) % 400;
  });
  d->in->Connect(d->node, 0, 0);
  d->scG->Connect(d->node, 0, 1);
  d->node->Connect(d->out);
  d->wire();
  d->sc = devices::newScLink(h, d->scIn, [wd] {
    if (auto s = wd.lock()) s->push();
  });
  // A channel the saved settings name is heard from the first render, not from the first watch.
  d->sc->watch();
  d->push();
  d->scale = h.scale;
  d->side = h.sidechain;
  d->menu = h.menu;
  d->build(d);

  auto in = kitInst(d);
  in->defaults = [d] {
    auto o = base::newObj();
    for (auto& p : d->ps) o->Set(p.Name, p.Def);
    o->Set("threshold", d->thr0);
    o->Set("ratio", d->ratio0);
    o->Set("lows", false);
    o->Set("bypass", false);
    return o;
  };
  in->fresh = [p = d->proc](uint64_t) { p->fresh(); };
  return in;
}

}  // namespace dyn
