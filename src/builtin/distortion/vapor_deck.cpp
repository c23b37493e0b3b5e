// The vapor tape "xj-2" as a device: its processor, the wash room after it (high-pass, pre-delay,
// convolution with a generated response) and the dry and wet gains, the value texts, randomize,
// back, the stop and bypass buttons, the saved settings, and the deck stage: reels turning with
// the tape speed, haze specks, the wow on the tape and the wash rings. Main thread.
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
#include "wa/biquad.h"
#include "wa/convolver.h"
#include "wa/nodes.h"

namespace distortion {

namespace {
// Halves round upward, so 2.5 gives 3 and -2.5 gives -2.
int64_t round0(double x) { return int64_t(std::floor(x + 0.5)); }
double frac(double x) { return x - std::floor(x); }
}  // namespace

std::string xjText(size_t i, double v) {
  if (i == 0) {
    char b[32];
    std::snprintf(b, sizeof b, "slow -%.1f", 7 * v);
    return b;
  }
  static const char* names[] = {"slow", "wow", "haze", "wash"};
  return std::string(names[std::min<size_t>(i, 3)]) + " " + std::to_string(round0(100 * v));
}

// The deck has a fixed width of 576 and the wash takes what is left: it starts at 608, and `W -
// 624` leaves 16 at the right edge. Painting and hit testing both call this, so a shape moved here
// moves its drag zone as well.
xjGeom xjDeckGeom(double W, double H) {
  xjGeom d;
  d.sx = 16, d.sy = 16, d.sw = 576, d.sh = H - 32, d.r = 56;
  d.l = {168, 104}, d.rr = {440, 104}, d.g1 = {56, H - 40}, d.g2 = {552, H - 40};
  d.win = {256, 72, 96, 64};
  d.lab = {32, 32, 544, 144};
  d.wx = 608, d.ww = W - 624;
  return d;
}

// The result is also the index of the setting in `ps`, which the handlers use unchecked. The order
// of the tests decides: wash first, then a circle 4 wider than each reel, then everything under
// the label as wow. What remains, margins included, is haze, not just the window.
int xjDeckZone(const xjGeom& d, double x, double y) {
  if (x >= d.wx) return 3;
  if (std::hypot(x - d.l.x, y - d.l.y) < d.r + 4 || std::hypot(x - d.rr.x, y - d.rr.y) < d.r + 4) return 0;
  if (y > d.lab.Y + d.lab.H) return 1;
  return 2;
}

std::shared_ptr<xj2Dev> xj2Of(const devices::Inst& in) { return devices::madeOf<xj2Dev>().of(in); }

// A missing, zero, negative or non-finite scale counts as 1, because the drag code divides by this
// value.
double xj2Dev::sc() const {
  const double s = scale ? scale() : 1;
  return s > 0 && std::isfinite(s) ? s : 1.0;
}

// Carries the whole state to the sound and to the value texts, so whoever changes `ps`, `stopOn`
// or `bypass` directly has to call it afterwards. The settings are copied into locals first, so
// the closure given to `Send` carries plain values and shares ownership of the processor, and does
// not read the device when it runs.
void xj2Dev::pushParams() {
  auto p = proc;
  const double sl = ps[0].V, wo = ps[1].V, hz = ps[2].V;
  const bool st = stopOn, o = !bypass;
  pushes++;
  ac->Send([p, sl, wo, hz, st, o] {
    p->slow = sl, p->wow = wo, p->haze = hz, p->stop = st, p->on = o;
  });
  const double now = ac->CurrentTime(), wash = ps[3].V;
  // At wash 0.5 the dry gain heads for 0.775 and the wet gain for 0.55. In bypass the sound still
  // runs through the processor, which then copies its input, and leaves by the dry gain at 1. The
  // 0.03 s time constant turns each change into a glide instead of a step.
  dry->Gain.SetTargetAtTime(bypass ? 1 : 1 - 0.45 * wash, now, 0.03);
  wet->Gain.SetTargetAtTime(bypass ? 0 : 1.1 * wash, now, 0.03);
  for (size_t i = 0; i < vals.size(); i++) vals[i]->S = xjText(i, ps[i].V);
}

void xj2Dev::setParam(size_t i, double v) {
  // NaN has to be turned away here, since `std::clamp` would let it through into the settings.
  // Infinities need no test: the clamp takes them to 0 or 1.
  if (i >= ps.size() || std::isnan(v)) return;
  ps[i].V = std::clamp(v, 0.0, 1.0);
  pushParams();
}

// Takes a snapshot before a change, so it must be called ahead of the first write. Drags call it
// once on the press, which makes a whole drag one step for `back`. Stop and bypass are not part of
// the snapshot.
void xj2Dev::remember() { hist.push({ps[0].V, ps[1].V, ps[2].V, ps[3].V}); }

void xj2Dev::back() {
  std::array<double, 4> s;
  // With no snapshot left the settings stay as they are and nothing is pushed.
  if (!hist.pop(s)) return;
  for (size_t i = 0; i < 4; i++) ps[i].V = s[i];
  pushParams();
}

void xj2Dev::randomize() {
  // Each setting has its own range inside 0 to 1, so no draw lands on an extreme: slow between 0.3
  // and 0.75 means a fall of 2.1 to 5.25 semitones. The values are written straight to `ps` and
  // pushed once, not four times as `setParam` would.
  static const double lo[4] = {0.3, 0.25, 0.3, 0.4}, hi[4] = {0.75, 0.65, 0.65, 0.75};
  remember();
  for (size_t i = 0; i < 4; i++) ps[i].V = lo[i] + (hi[i] - lo[i]) * devices::rand01();
  pushParams();
}

base::ObjP xj2Dev::params(bool defs) const {
  auto o = base::newObj();
  devices::putParams(*o, ps, defs);
  // With `defs` set both switches are written as off, whatever their present state.
  o->Set("stop", defs ? false : stopOn);
  o->Set("bypass", defs ? false : bypass);
  return o;
}

// Settings missing from the object keep their current value, so a partial object is a valid input.
// Each number goes through `setParam`, which clamps and pushes by itself; only the two switches
// need the extra push at the end.
void xj2Dev::set(const base::Obj& s) {
  for (size_t i = 0; i < ps.size(); i++) {
    double v;
    if (devices::numAt(s, ps[i].Name, v)) setParam(i, v);
  }
  bool found = false;
  if (auto [b, ok] = s.Bool("stop"); ok) {
    stopOn = b, found = true;
    // The button shows its own `On` flag, so it has to follow the restored state; the test covers
    // a call made before the button exists.
    if (stopB) stopB->On = b;
  }
  if (auto [b, ok] = s.Bool("bypass"); ok) {
    bypass = b, found = true;
    if (bypB) bypB->On = b;
  }
  if (found) pushParams();
}

void xj2Dev::layout() {
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  box->R = {16, 16, 866, dev->body->R.H - 32};
  // The canvas sits 1 inside the box on each side, so its size is the box less 2.
  cv->R = {1, 1, box->R.W - 2, box->R.H - 2};
}

ui::pt xj2Dev::local(const ui::Ev& e) const { return cv->Local(e); }

void xj2Dev::bind() {
  xj2Dev* me = this;
  box = ui::mkBox(dev->body, "stage");
  box->Tab = true;
  box->Cursor = "ns-resize";
  cv = ui::mkCanvas(box);
  cv->None = true;
  surf.el = cv;
  cv->Paint = [me](ui::Ctx& c, ui::El&) { me->paint(c); };
  ui::El* bx = box.get();
  auto geom = [me] { return xjDeckGeom(me->W, me->H); };
  bx->Listen("pointerdown", [me, bx, geom](ui::Ev& e) {
    if (e.Button != 0) return;
    bx->SetCapture();
    me->remember();
    const ui::pt p = me->local(e);
    const int z = xjDeckZone(geom(), p.x, p.y);
    // The zone, the pointer height and the value at the press are kept together. The zone stays
    // fixed for the whole drag, so crossing into another part of the deck does not switch
    // settings.
    me->drag = dragT{z, p.y, me->ps[size_t(z)].V};
  });
  bx->Listen("pointermove", [me, bx](ui::Ev& e) {
    const ui::pt p = me->local(e);
    me->hover = true, me->hx = p.x, me->hy = p.y;
    bx->Cursor = "ns-resize";
    if (!me->drag) return;
    const dragT d = *me->drag;
    // A travel of 160 at scale 1 covers the full range, measured from the press and not from the
    // last move, so clamping at an end builds up no error. Moving 40 up adds 0.25 to wow, haze or
    // wash but takes 0.25 from slow, where pulling down slows the tape.
    const double dy = (d.y0 - p.y) / 160 / me->sc();
    me->setParam(size_t(d.z), d.z == 0 ? d.v0 - dy : d.v0 + dy);
  });
  auto end = [me](ui::Ev&) { me->drag.reset(); };
  bx->Listen("pointerup", end);
  bx->Listen("pointercancel", end);
  bx->Listen("pointerleave", [me](ui::Ev&) { me->hover = false; });
  bx->Listen("wheel", [me, geom](ui::Ev& e) {
    e.Prevent();
    const ui::pt p = me->local(e);
    const int z = xjDeckZone(geom(), p.x, p.y);
    // A zero or non-finite step changes nothing, though the event has already been claimed by
    // `Prevent` above.
    if (e.Step == 0 || !std::isfinite(e.Step)) return;
    me->setParam(size_t(z), z == 0 ? me->ps[0].V + 0.02 * e.Step : me->ps[size_t(z)].V - 0.02 * e.Step);
  });
  bx->Listen("dblclick", [me, geom](ui::Ev& e) {
    const ui::pt p = me->local(e);
    const int z = xjDeckZone(geom(), p.x, p.y);
    // `Def` is the value the device was created with, preset included, not the fixed number given
    // to `mkParam`.
    me->setParam(size_t(z), me->ps[size_t(z)].Def);
  });
  ui::padKeys(
      box, 1, 0, [me](int i, double v) { me->setParam(size_t(i), v); }, [me](int i) { return me->ps[size_t(i)].V; });
  devices::zoneXY(*host, bx, "wow", "slow");
}

devices::InstP xj2Create(devices::Host& h) {
  auto D = std::make_shared<xj2Dev>();
  // The button closures hold this weak pointer. The device owns its frame and so its buttons, and
  // a shared pointer in them would form a cycle that keeps the device alive for good.
  std::weak_ptr<xj2Dev> W = D;
  D->host = &h;
  D->ac = h.ac;
  D->scale = h.scale;
  D->playing = h.playing;
  D->ps = {devices::mkParam("slow", 0.45, 0), devices::mkParam("wow", 0.4, 1), devices::mkParam("haze", 0.4, 2),
           devices::mkParam("wash", 0.5, 3)};
  devices::applyPreset(h, D->ps);
  // Runs after the preset is applied, so the preset's clamped values become the defaults for
  // double click as well as the starting values.
  for (auto& p : D->ps) p.V = p.Def = devices::clampUnit(p.V);
  D->g = rng(newSeed());
  // Multiples of fixed fractions spread the specks evenly without using random numbers, so the
  // pattern is the same on each deck. Speck 1 lands at about (0.618, 0.755) with size 0.567; the
  // third number stays between 0.3 and 1 and sets both radius and drift speed.
  for (int i = 0; i < 160; i++) D->specks.push_back({frac(0.618034 * i), frac(0.754877 * i), 0.3 + 0.7 * frac(0.3819 * i)});

  auto& ac = *h.ac;
  D->proc = std::make_shared<xj2Proc>(ac.SampleRate, newSeed());
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  D->dry = ac.CreateGain();
  D->wet = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->hp = ac.CreateBiquadFilter();
  D->hp->SetType("highpass");
  // The high-pass stands before the room, so lows under about 180 Hz are reduced in the wash alone
  // while the dry path keeps them.
  D->hp->Frequency.SetValue(180);
  D->pre = ac.CreateDelay(0.2);
  D->pre->DelayTime.SetValue(0.03);
  D->room = ac.CreateConvolver();
  // One room for every vapor tape, the same in every run: a song's wash (and its export) does not
  // depend on what the process drew before the device was made.
  rng rg(0x5DEECE66Dull);
  D->room->SetBuffer(xj2Response(ac.SampleRate, rg));
  D->outA = ac.CreateAnalyser();
  // `paint` reads 1024 samples from this analyser, so the two numbers must change together.
  D->outA->SetFftSize(1024);
  D->in->Connect(node);
  node->Connect(D->dry);
  D->dry->Connect(D->out);
  // The processor feeds two branches: straight to the dry gain, and through high-pass, pre-delay
  // and room to the wet gain. They meet in `out`, so the analyser sees the finished mix.
  node->Connect(D->hp);
  D->hp->Connect(D->pre);
  D->pre->Connect(D->room);
  D->room->Connect(D->wet);
  D->wet->Connect(D->out);
  D->out->Connect(D->outA);

  D->dev = devices::kitFrame("xj-2", "vapor tape");
  ui::Dev& d = *D->dev;
  devices::kitButton(d, "randomize", ui::gShuffle, "randomize: new values for every setting", [W] {
    if (auto s = W.lock()) s->randomize();
  });
  devices::kitButton(d, "back", ui::gUndo, "back: the settings before the last change", [W] {
    if (auto s = W.lock()) s->back();
  });
  static const char* tips[] = {"slow: pitch the sound down, in semitones, like a slow tape. drag a reel up or down",
                               "wow: the tape speed drifts and wobbles. drag the tape up or down",
                               "haze: dull top end, soft clip and hiss. drag the window up or down",
                               "wash: a long soft room. drag the orange rings up or down"};
  static const double widths[] = {80, 56, 64, 64};
  xj2Dev* me = D.get();
  for (size_t i = 0; i < 4; i++) {
    auto v = ui::dragVal(d.bar, [i] { return ui::pal[i]; }, tips[i], widths[i]);
    v->F = devices::valueFont;
    ui::bindDrag(*v, h.scale, [me, i] { return me->ps[i].V; }, [me, i](double x) { me->setParam(i, x); },
                 D->ps[i].Def, 0.02);
    v->Listen("pointerdown", [me](ui::Ev&) { me->remember(); });
    D->vals.push_back(v);
    d.items.push_back(v);
  }
  D->stopB = devices::kitButton(d, "stop", ui::gStop, "tape stop: the tape slows to a halt. click again to spin it back up",
                                [W] {
                                  auto s = W.lock();
                                  if (!s) return;
                                  s->stopOn = !s->stopOn;
                                  s->stopB->On = s->stopOn;
                                  // The processor also restarts its spin at 0.2 when a stop is
                                  // released, so the reels pick up speed along with the sound.
                                  if (!s->stopOn) s->spinUp = 0.2;
                                  s->pushParams();
                                });
  D->bypB = devices::kitButton(d, "bypass", ui::gPower, "bypass: hear the sound without the effect", [W] {
    auto s = W.lock();
    if (!s) return;
    s->bypass = !s->bypass;
    s->bypB->On = s->bypass;
    s->pushParams();
  });
  d.items.push_back(ui::spacer(d.bar));
  D->bind();
  // Comes after the value fields and `bind`, because it fills in the first texts as well as
  // sending the starting settings.
  D->pushParams();

  auto in = devices::kitInst(D);
  in->fresh = [p = D->proc](uint64_t seed) { p->fresh(seed); };
  devices::madeOf<xj2Dev>().add(in.get(), D);
  return in;
}

void xj2Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  if (surf.w <= 0) return;
  W = surf.w, H = surf.h;
  // The view draws past its canvas (the record above it, the valves beside a narrow deck).
  canvasClip clip(c, W, H);
  const auto& pal = ui::pal;
  const double t = ui::now() / 1000;
  // The first paint advances nothing, and later steps are capped at 0.1 s, so a view hidden for 5
  // s resumes without a jump.
  const double dt = lastPaint == 0 ? 0 : std::clamp(t - lastPaint, 0.0, 0.1);
  lastPaint = t;
  double sp;
  if (stopOn) {
    // The 0.9 s fall and the 0.45 s rise further down repeat the processor's own times; changing
    // one side alone would let the picture drift from the sound.
    stopFade = std::max(0.0, stopFade - dt / 0.9);
    sp = stopFade;
  } else {
    stopFade = 1;
    spinUp = std::min(1.0, spinUp + dt / 0.45);
    sp = spinUp;
  }
  const double V0 = ps[0].V, V1 = ps[1].V, V2 = ps[2].V, V3 = ps[3].V;
  const double spp = sp * std::exp2(-7 * V0 / 12);
  speed = spp;
  // The tape runs while the transport plays, at its own copy of the speed (full speed while
  // bypassed); the haze drifts on the panel clock whatever the tape does. Mended: the reels, the
  // wow wave and the wound tape ran over a stopped song and the haze stood under the stop, where
  // a stopped transport stands the tape and leaves the haze drifting.
  const bool play = playing && playing();
  const double k = !play ? 0 : bypass ? 1 : spp;
  runT += dt;
  reelAngle += 1.6 * k * dt;
  wowT += k * dt;
  // The wound share wraps at 1. At full speed it takes 250 s to go round, after which the tape
  // starts again on the left reel.
  tapePack = frac(tapePack + 0.004 * k * dt);
  const xjGeom d = xjDeckGeom(W, H);
  const int hz = hover ? xjDeckZone(d, hx, hy) : -1;
  const std::string& cSlow = bypass ? pal[9] : pal[0];
  const std::string& cWow = bypass ? pal[9] : pal[1];
  const std::string& cHaze = bypass ? pal[9] : pal[2];
  const std::string& cWash = bypass ? pal[9] : pal[3];
  const std::string no;
  auto line = [&](double x1, double y1, double x2, double y2, const std::string& col, double lw) {
    ui::kitLine(c, {{x1, y1}, {x2, y2}}, col, lw);
  };

  c.box(no, pal[5], d.sx, d.sy, d.sw, d.sh, 8);
  for (auto [x, y] : {std::pair{d.sx + 8, d.sy + 8}, {d.sx + d.sw - 8, d.sy + 8}, {d.sx + 8, d.sy + d.sh - 8},
                      {d.sx + d.sw - 8, d.sy + d.sh - 8}}) {
    c.circleStroke(pal[8], x, y, 2.5, 1);
    line(x - 1.5, y, x + 1.5, y, pal[8], 1);
  }
  c.box(no, pal[8], d.lab.X, d.lab.Y, d.lab.W, d.lab.H, 4);
  ui::kitText(c, "a", pal[9], d.lab.X + 8, d.lab.Y + 16);
  if (stopOn) ui::kitText(c, "stop", pal[3], d.lab.X + d.lab.W - 8, d.lab.Y + 16, "right");
  else ui::kitText(c, play ? "play" : "idle", pal[9], d.lab.X + d.lab.W - 8, d.lab.Y + 16, "right");
  c.box(no, hz == 2 ? pal[6] : pal[5], d.win.X, d.win.Y, d.win.W, d.win.H, 4);
  c.Save();
  c.ClipRect(d.win.X + 2, d.win.Y + 2, d.win.W - 4, d.win.H - 4);
  // Haze sets how many specks show, not their brightness: 0.4 gives 64 of the 160.
  const int nSpecks = int(std::floor(160 * V2 + 0.5));
  for (int j = 0; j < nSpecks && j < int(specks.size()); j++) {
    const dotT& s = specks[size_t(j)];
    c.circleFill(cHaze, d.win.X + d.win.W * frac(s.x + 0.012 * s.s * runT),
                 d.win.Y + 2 + (d.win.H - 4) * s.y + 1.5 * std::sin(0.4 * runT + j), 0.6 + 0.9 * s.s);
  }
  c.Restore();

  auto drawReel = [&](ui::pt ctr, double share) {
    c.circleStroke(hz == 0 ? pal[6] : pal[5], ctr.x, ctr.y, d.r, 1);
    // The tape radius runs from 20 to 52, so it stays outside the hub at 14 and inside the rim at
    // 56. It is returned because the tape lines must leave from this edge.
    const double p = 20 + share * (d.r - 24);
    c.circleFill(pal[4], ctr.x, ctr.y, p);
    c.circleStroke(pal[8], ctr.x, ctr.y, p, 1);
    c.circleStroke(cSlow, ctr.x, ctr.y, 14, 1.5);
    for (int i = 0; i < 6; i++) {
      const double a = 2 * M_PI * i / 6 - 2 * reelAngle;
      line(ctr.x + 6 * std::cos(a), ctr.y + 6 * std::sin(a), ctr.x + 14 * std::cos(a), ctr.y + 14 * std::sin(a), cSlow, 2);
    }
    for (int i = 0; i < 3; i++) {
      const double a = 2 * M_PI * i / 3 - 2 * reelAngle + 0.5;
      line(ctr.x + 16 * std::cos(a), ctr.y + 16 * std::sin(a), ctr.x + (p - 2) * std::cos(a), ctr.y + (p - 2) * std::sin(a),
           cSlow, 1);
    }
    return p;
  };
  const double pl = drawReel(d.l, 1 - tapePack), pr = drawReel(d.rr, tapePack);
  char tb[48];
  std::snprintf(tb, sizeof tb, "-%.1f st", 7 * V0);
  ui::kitText(c, tb, cSlow, d.l.x, d.lab.Y + d.lab.H - 4, "center");
  ui::kitText(c, std::to_string(round0(100 * spp)) + "%", cSlow, d.rr.x, d.lab.Y + d.lab.H - 4, "center");

  // Finds where a line from `q` touches the circle of radius `rho`: the touch point lies acos(rho
  // / dist) away from the direction of `q`, and `sg` picks one of the two sides. The floor on the
  // distance and the cap at 1 keep `asin` in its domain when `q` is at or inside the circle.
  auto tangentPt = [](ui::pt ctr, double rho, ui::pt q, double sg) {
    const double dist = std::hypot(q.x - ctr.x, q.y - ctr.y);
    const double th = std::atan2(q.y - ctr.y, q.x - ctr.x) + sg * (M_PI / 2 - std::asin(std::min(1.0, rho / std::max(dist, 1e-9))));
    return ui::pt{ctr.x + rho * std::cos(th), ctr.y + rho * std::sin(th)};
  };
  const ui::pt t1 = tangentPt(d.l, pl, d.g1, 1), t2 = tangentPt(d.rr, pr, d.g2, -1);
  line(t1.x, t1.y, d.g1.x - 4, d.g1.y + 2, cWow, 1);
  line(t2.x, t2.y, d.g2.x + 4, d.g2.y + 2, cWow, 1);
  const double base = d.g1.y + 4, amp = 6 * V1;
  std::vector<ui::pt> wave;
  for (double x = d.g1.x; x <= d.g2.x; x += 2) {
    const double u = (x - d.g1.x) / (d.g2.x - d.g1.x);
    // The factor sin(pi u) pins both ends to the guides, and the weights 0.8 and 0.2 sum to 1, so
    // the swing never exceeds `amp`, at most 6.
    wave.push_back({x, base + amp * std::sin(M_PI * u) * (0.8 * std::sin(9 * u - 3.5 * wowT) + 0.2 * std::sin(31 * u - 38 * wowT))});
  }
  ui::kitLine(c, wave, hz == 1 ? pal[6] : cWow, 1.5);
  c.circleStroke(pal[5], d.g1.x, d.g1.y, 4, 1);
  c.circleStroke(pal[5], d.g2.x, d.g2.y, 4, 1);
  const double hxp = d.sx + d.sw / 2;
  c.box(no, pal[5], hxp - 16, base + 3, 32, 8, 2);
  line(hxp, base + 3, hxp, base + 7, pal[5], 1);
  c.circleStroke(pal[5], hxp + 48, base + 8, 4, 1);
  c.circleFill(pal[5], hxp + 48 + 2 * std::cos(9 * reelAngle), base + 8 + 2 * std::sin(9 * reelAngle), 1.2);

  outA->GetFloatTimeDomainData(buf);
  double sq = 0;
  // Every fourth sample is enough for a level: 256 values, hence the division by 256 below.
  // Non-finite samples count as silence so that one cannot spoil the sum.
  for (size_t i = 0; i < 1024; i += 4) sq += std::isfinite(buf[i]) ? double(buf[i]) * buf[i] : 0;
  const double level = std::sqrt(sq / 256);
  // Rings keep the interface clock, not the capped running time: after the view was hidden a
  // while, the rings whose life ended meanwhile are gone.
  if (play && level > 0.02 && (rings.empty() || t - rings.back() > 0.5 - 0.25 * V3)) rings.push_back(t);
  const double life = 1.5 + 5 * V3;
  // Old rings go before the drawing, which keeps age over `life` below 1. Lowering the wash
  // shortens `life`, so rings may vanish at once.
  rings.erase(std::remove_if(rings.begin(), rings.end(), [&](double s) { return t - s >= life; }), rings.end());
  c.Save();
  c.ClipRect(d.wx, d.sy, d.ww, d.sh);
  // From 1 arc at wash 0 to 7 at wash 1. A moving ring ends its life at the radius of arc `n`: at
  // wash 0.5 there are 4 arcs and a life of 4 s, so after 2 s a ring crosses arc 2.
  const int n = int(std::floor(1.5 + 6 * V3));
  const double ax = d.sx + d.sw, ay = d.sy + d.sh / 2;
  auto arcStroke = [&](double r, const std::string& col, double lw) {
    c.StrokeStyle = col;
    c.LineWidth = lw;
    c.BeginPath();
    c.Arc(ax, ay, r, -M_PI / 3, M_PI / 3);
    c.Stroke();
  };
  for (int i = 1; i <= n; i++) arcStroke(16 + i * (d.ww - 8) / 7, pal[4], 1);
  for (double s : rings) arcStroke(16 + ((t - s) / life) * (d.ww - 8) * n / 7, cWash, hz == 3 ? 2 : 1);
  c.Restore();
  ui::kitText(c, "wash", cWash, d.wx + d.ww, d.sy + 12, "right");

  if (hover && !drag && hz >= 0) {
    std::string s = xjText(size_t(hz), ps[size_t(hz)].V);
    if (hz == 0) s += " st";
    // measured in the face kitText draws it with
    const double w = ui::textW(s, ui::Font{false, ui::uiKit.fontSize, 0, false}) + 12;
    // Over the wash the label goes left of the pointer, away from the right edge. The inner `max`
    // keeps the upper bound from falling below 4 on a narrow view, as `std::clamp` requires.
    const double x = hz == 3 ? std::clamp(hx - w - 8, 4.0, std::max(4.0, W - w - 4))
                             : std::clamp(hx + 14, 4.0, std::max(4.0, W - w - 4));
    const double y = std::clamp(hy - 22, 4.0, std::max(4.0, H - 22));
    c.box(pal[7], pal[5], x, y, w, 18, 2);
    ui::kitText(c, s, pal[6], x + 6, y + 13);
  }
}

}  // namespace distortion
