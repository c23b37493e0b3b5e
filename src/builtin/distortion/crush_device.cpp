// The crush "xb-12" as a device: the effect frame with the dither button, the four controls and
// their ranges, the seven archetypes randomize draws from, the back history, the saved settings
// and the view's pointer, wheel and key handling. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/distortion/distortion.h"
#include "devices/frames.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "devices/shell.h"
#include "ui/kit.h"

namespace distortion {

// Joins the processor to its panel and owns the settings, held in ps and dither. Edits change
// these fields and end in pushParams, which sends all of them to the audio thread and refreshes
// the frame; remember, called before an edit, is what lets back undo it. Each archetype row gives
// a clock range in Hz, a range in bits, knob ranges for filter and jitter, and the chance of
// dither. press and move read the snapshot left by the last paint, and xb12Create wires everything
// together.
const std::array<xbArch, 7> xbArchetypes = {{
    {"twelve bit", {26040, 26040}, {12, 12}, {0, 0.2}, {0, 0.08}, 0},
    {"smooth twelve", {11000, 24000}, {12, 12}, {0.4, 0.7}, {0, 0.06}, 0.5},
    {"punch twelve", {40000, 40000}, {12, 12}, {0.3, 0.6}, {0, 0.05}, 0.5},
    {"toy", {3000, 8000}, {4, 8}, {0, 0.3}, {0, 0.15}, 0},
    {"chip", {6000, 16000}, {3, 5}, {0, 0.2}, {0, 0.05}, 0},
    {"crunch", {8000, 14000}, {5, 8}, {0, 0.15}, {0, 0.05}, 0},
    {"wreck", {800, 3000}, {1.5, 4}, {0, 0.2}, {0, 0.25}, 0},
}};

// Inverts 500 x 96^v: 8000 Hz gives ln 16 / ln 96, about 0.607. The negated test also sends NaN to
// 0, along with zero and negative rates.
double xbClockNorm(double hz) {
  if (!(hz > 0)) return 0;
  return std::clamp(std::log(hz / 500) / std::log(96.0), 0.0, 1.0);
}

// The filter reads "open" from 6x upwards, which means v up to about 0.127; at 0.4 it reads
// "filter 3.25x".
std::string xbText(size_t i, double v) {
  char b[48];
  switch (i) {
    case 0: std::snprintf(b, sizeof b, "clock %.1fkhz", xbClockHz(v) / 1000); break;
    case 1: std::snprintf(b, sizeof b, "bits %.1f", xbBitsOf(v)); break;
    case 2:
      if (xbFilterMult(v) >= 6) return "filter open";
      std::snprintf(b, sizeof b, "filter %.2fx", xbFilterMult(v));
      break;
    default: return "jitter " + std::to_string(int64_t(std::floor(100 * v + 0.5)));
  }
  return b;
}

// A stage of 866 x 226 puts split at 520, bottom at 186, the clock row at 204 and the spectrum
// from 548 to 850.
xbGeom xbViewGeom(double W, double H) {
  xbGeom g;
  g.left = 16, g.split = std::floor(0.6 * W + 0.5), g.top = 28, g.bottom = H - 40, g.clockRow = H - 22;
  g.specL = g.split + 28, g.specR = W - 16;
  return g;
}

std::string xbPressMode(const xbGeom& g, double x, double y, double rate, double sr) {
  if (x >= g.left && x <= g.split + 12) return y >= g.clockRow - 10 ? "jit" : "scope";
  if (x >= g.specL - 8) {
    // The axis ends at sr / 2 and the line marks rate / 2, so the halves cancel. A clock of 10990
    // Hz at 48 kHz lies 0.229 of the way across. Without a sample rate the line counts as sitting
    // at the left edge.
    const double nx = sr > 0 ? g.specL + (g.specR - g.specL) * rate / sr : g.specL;
    return std::fabs(x - nx) < 10 ? "rate" : "filt";
  }
  return "";
}

xb12DevP xb12Of(const devices::Inst& in) { return devices::madeOf<xb12Dev>().of(in); }

double xb12Dev::sc() const {
  const double s = scale ? scale() : 1;
  return s > 0 && std::isfinite(s) ? s : 1.0;
}

// The status line shows the archetype's name only while this text equals archSig, so a change in
// the third decimal drops the name. Dither is not part of it: flipping the button keeps the name.
std::string xb12Dev::paramSig() const {
  std::string s;
  char b[40];
  for (size_t i = 0; i < 4; i++) {
    std::snprintf(b, sizeof b, "%.3f", ps[i].V);
    s += b;
  }
  return s;
}

// The closure captures local copies and a shared pointer to the processor, not this device, so it
// stays valid even if the device goes before the queue runs.
void xb12Dev::pushParams() {
  auto p = proc;
  const double r = ps[0].V, b = ps[1].V, f = ps[2].V, j = ps[3].V, d = dither;
  const bool o = !fr->bypass;
  pushes++;
  ac->Send([=] {
    p->core.set(r, b, f, j, d);
    p->on = o;
  });
  if (ditherB) ditherB->On = dither > 0;
  devices::frameShow(fr, ps, fr->bypass);
}

// NaN is refused because clamp would let it through; infinities land on a limit. The limits are
// narrower than the knob: clock 0.3 to 0.9 is about 1966 to 30400 Hz, bits 0.1 to 0.75 is 2.5 to
// 12.25. History is the caller's task.
void xb12Dev::setParam(size_t i, double v) {
  if (i >= 4 || std::isnan(v)) return;
  ps[i].V = std::clamp(v, lo[i], hi[i]);
  pushParams();
}

void xb12Dev::remember() { hist.push({{ps[0].V, ps[1].V, ps[2].V, ps[3].V}, dither, archName, archSig}); }

void xb12Dev::back() {
  snapT s;
  // With no history nothing changes and nothing is sent. Otherwise the name and its signature
  // return with the values, so an undone edit shows its archetype again.
  if (!hist.pop(s)) return;
  for (size_t i = 0; i < 4; i++) ps[i].V = s.v[i];
  dither = s.d, archName = s.a, archSig = s.as;
  pushParams();
}

void xb12Dev::randomize() {
  remember();
  // The min keeps the index on the last row should the draw be exactly 1.
  const auto& a = xbArchetypes[std::min<size_t>(6, size_t(7 * devices::rand01()))];
  const double r1 = devices::rand01(), r2 = devices::rand01();
  // The second factor spreads the clock by up to 6 percent either way, so rows with a fixed rate
  // still vary: 26040 Hz becomes about 24480 to 27600.
  const double hz = (a.rate[0] + (a.rate[1] - a.rate[0]) * r1) * (0.94 + 0.12 * r2);
  double b = a.bits[0] + (a.bits[1] - a.bits[0]) * devices::rand01();
  if (devices::rand01() < 0.3) b += 2 * devices::rand01() - 1;
  ps[0].V = std::clamp(xbClockNorm(hz), 0.3, 0.9);
  // Undoes 1 + 15 v: 12 bits is 0.733. The clamp matters when the random offset adds up to one
  // bit, since 13 bits would be 0.8 and is held at 0.75.
  ps[1].V = std::clamp((b - 1) / 15, 0.1, 0.75);
  ps[2].V = a.filt[0] + (a.filt[1] - a.filt[0]) * devices::rand01();
  ps[3].V = a.jit[0] + (a.jit[1] - a.jit[0]) * devices::rand01();
  dither = devices::rand01() < a.dith ? 1 : 0;
  archName = a.n;
  // Taken after all four values are set; an earlier signature would never match what the status
  // line compares.
  archSig = paramSig();
  pushParams();
}

void xb12Dev::flipDither() {
  remember();
  dither = dither > 0 ? 0 : 1;
  pushParams();
}

base::ObjP xb12Dev::params(bool defs) const {
  auto o = base::newObj();
  devices::putParams(*o, ps, defs);
  if (!defs) o->Set("dither", dither);
  o->Set("bypass", defs ? false : fr->bypass);
  return o;
}

// An empty object leaves the device untouched. Otherwise keys that are absent keep their current
// values, the four knobs are clamped to their ranges, and one push at the end sends the result as
// a whole.
void xb12Dev::set(const base::Obj& s) {
  if (s.kv.empty()) return;
  for (size_t i = 0; i < 4; i++) {
    double v;
    if (devices::numAt(s, ps[i].Name, v)) ps[i].V = std::clamp(v, lo[i], hi[i]);
  }
  // Any finite number: above 0 is on. A huge or negative one stays as saved and reads as on or off.
  devices::numAt(s, "dither", dither);
  if (auto [b, ok] = s.Bool("bypass"); ok) fr->bypass = b;
  pushParams();
}

void xb12Dev::press(double x, double y) {
  const xbGeom g = xbViewGeom(W, H);
  const std::string mode = xbPressMode(g, x, y, snap.rate, snap.sr);
  if (mode.empty()) return;
  // One history entry covers the whole drag, and a press in a gap has already returned without
  // adding one. The drag must be stored before move, which applies the press at once: on the
  // spectrum the value jumps to the pointer, while in the scope and clock row the offset is still
  // zero.
  remember();
  fr->stage->SetCapture();
  drag = dragT{mode, x, y, {ps[0].V, ps[1].V, ps[2].V, ps[3].V}};
  move(x, y);
}

void xb12Dev::move(double x, double y) {
  hover = true, hx = x, hy = y;
  const xbGeom g = xbViewGeom(W, H);
  const bool inScope = x >= g.left && x <= g.split + 12;
  fr->stage->Cursor = inScope && y >= g.clockRow - 10 ? "ew-resize"
                      : inScope                       ? "move"
                      : x >= g.specL - 8              ? "ew-resize"
                                                      : "default";
  if (!drag) return;
  const dragT& d = *drag;
  const double s = sc(), dx = (x - d.sx) / s, dy = (d.sy - y) / s;
  const double sr = snap.sr > 0 ? snap.sr : ac->SampleRate;
  if (d.mode == "scope") {
    // Dragging right lowers the clock and widens the steps: 40 units at scale 1 take off 0.1. The
    // value is clamped here because it bypasses setParam; the call below then sends clock and bits
    // in one push.
    ps[0].V = std::clamp(d.v0[0] - dx / 400, 0.3, 0.9);
    setParam(1, d.v0[1] + dy / 220);
  } else if (d.mode == "jit") {
    setParam(3, d.v0[3] + (dx + dy) / 300);
  } else {
    // The spectrum maps position, not distance. The lower bound keeps the logarithms below away
    // from zero.
    const double f = std::clamp((x - g.specL) / std::max(1e-9, g.specR - g.specL), 0.002, 1.0);
    if (d.mode == "rate") {
      setParam(0, xbClockNorm(f * sr));
    } else {
      // The pointer's frequency over the clock's Nyquist, then the inverse of 2^(3 - 3.25 v).
      // Halfway across at 48 kHz is 12000 Hz; with a 12000 Hz clock that is 2x, so v is 2 / 3.25,
      // about 0.615.
      const double mult = (f * sr / 2) / (xbClockHz(ps[0].V) / 2);
      setParam(2, (3 - std::log2(mult)) / 3.25);
    }
  }
}

void xb12Dev::bind() {
  xb12Dev* me = this;
  ui::El* st = fr->stage.get();
  auto at = [st](const ui::Ev& e) {
    const double k = st->ak;
    return k != 0 ? ui::pt{(e.X - st->ax) / k, (e.Y - st->ay) / k} : ui::pt{0, 0};
  };
  fr->cv->Paint = [me](ui::Ctx& c, ui::El&) { me->paint(c); };
  st->Listen("pointerdown", [me, at](ui::Ev& e) {
    if (e.Button != 0) return;
    const ui::pt p = at(e);
    me->press(p.x, p.y);
  });
  st->Listen("pointermove", [me, at](ui::Ev& e) {
    const ui::pt p = at(e);
    me->move(p.x, p.y);
  });
  auto end = [me](ui::Ev&) { me->drag.reset(); };
  st->Listen("pointerup", end);
  st->Listen("pointercancel", end);
  // Leaving clears only the hover tag; a captured drag goes on until the pointer is released or
  // cancelled.
  st->Listen("pointerleave", [me](ui::Ev&) { me->hover = false; });
  st->Listen("wheel", [me](ui::Ev& e) {
    e.Prevent();
    if (e.Step == 0 || !std::isfinite(e.Step)) return;
    me->remember();
    // One step is 0.02, or 0.3 bits, and positive steps lower the bits. Every wheel event that
    // counts adds its own history entry.
    me->setParam(1, me->ps[1].V - 0.02 * e.Step);
  });
  ui::padKeys(
      fr->stage, 1, 0, [me](int i, double v) { me->setParam(size_t(i), v); },
      [me](int i) { return me->ps[size_t(i)].V; });
  devices::zoneXY(*host, st, "clock", "bits");
}

devices::InstP xb12Create(devices::Host& h) {
  auto D = std::make_shared<xb12Dev>();
  std::weak_ptr<xb12Dev> W = D;
  xb12Dev* me = D.get();
  D->host = &h;
  D->ac = h.ac;
  D->scale = h.scale;
  devices::fxShellCfg cfg;
  cfg.code = "xb-12";
  cfg.label = "crush";
  cfg.params = {devices::mkParam("clock", 0.677, 0), devices::mkParam("bits", 0.333, 1),
                devices::mkParam("filter", 0, 2), devices::mkParam("jitter", 0, 3)};
  for (size_t i = 0; i < 4; i++) cfg.fmt.push_back([i](double v) { return xbText(i, v); });
  cfg.tips = {"clock: how often the input is read and held. drag the steps left or right, or drag the blue nyquist line",
              "bits: how many height steps each held sample can take. drag the steps up or down",
              "filter: anti alias filter before the clock and image filter after it, as a multiple of nyquist. open = raw "
              "folding. drag the white knee",
              "jitter: the clock wobbles like an old sampler crystal. drag the clock row under the steps"};
  cfg.widths = {104, 72, 96, 72};
  cfg.extra = {"dither"};
  D->fr = devices::newFxShell(h, cfg);
  D->ps = D->fr->params;
  for (auto& p : D->ps) p.V = p.Def = devices::clampUnit(p.V);
  D->ditherB = D->fr->extra[0].get();
  D->ditherB->Title = "dither: a little noise before the steps, so quiet parts fade smoothly instead of buzzing";

  auto& ac = *h.ac;
  D->proc = std::make_shared<xb12Proc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->in->Connect(node);
  node->Connect(D->out);

  for (size_t i = 0; i < 4; i++) {
    ui::Txt& t = *D->fr->vals[i];
    t.Listen("pointerdown", [me](ui::Ev& e) {
      if (e.Button == 0) me->remember();
    });
    ui::bindDrag(t, h.scale ? h.scale : [] { return 1.0; }, [me, i] { return me->ps[i].V; },
                 [me, i](double v) { me->setParam(i, v); }, D->ps[i].Def, 0.02);
  }
  // The buttons belong to the frame, which the device holds, so a strong pointer in these
  // listeners would form a cycle and keep the device alive.
  D->ditherB->Listen("click", [W](ui::Ev&) {
    if (auto s = W.lock()) s->flipDither();
  });
  D->fr->rnd->Listen("click", [W](ui::Ev&) {
    if (auto s = W.lock()) s->randomize();
  });
  D->fr->back->Listen("click", [W](ui::Ev&) {
    if (auto s = W.lock()) s->back();
  });
  D->fr->byp->Listen("click", [W](ui::Ev&) {
    auto s = W.lock();
    if (!s) return;
    s->fr->bypass = !s->fr->bypass;
    s->pushParams();
  });
  D->pushParams();

  const size_t N = 1024;
  D->win.resize(N);
  // A Hann window: 0 at the start, 1 at sample 512. spectrum's divisor depends on its sum, 512.
  for (size_t i = 0; i < N; i++) D->win[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(N));
  D->re.resize(N), D->im.resize(N);
  for (auto* v : {&D->pIn, &D->pFilt, &D->pOut, &D->fold}) v->assign(512, 0);
  // paint indexes these vectors without checks, so they need all 512 bins before the first paint.
  // -120 is the level its 1e-12 floor gives.
  for (auto* v : {&D->dbIn, &D->dbOut, &D->dbAlias}) v->assign(512, -120);
  D->bind();

  auto in = D->fr->inst(D->in, D->out);
  in->getParams = [W] { return W.lock() ? W.lock()->params(false) : base::newObj(); };
  in->defaults = [W] { return W.lock() ? W.lock()->params(true) : base::newObj(); };
  in->setParams = [W](const base::Obj& s) {
    if (auto d = W.lock()) d->set(s);
  };
  in->resize = [] {};
  in->dispose = [D] {};  // the device lives as long as the instance
  // Applied once the processor and frame exist, because set ends in pushParams, which uses both.
  if (h.preset && !h.preset->kv.empty()) D->set(*h.preset);
  in->fresh = [W](uint64_t) {
    auto d = W.lock();
    if (!d) return;
    // The sound starts over from a new core with the current settings: the same clock, noise and
    // filters as a device just made.
    xb12Core c = newXb12Core(d->ac->SampleRate);
    c.set(d->ps[0].V, d->ps[1].V, d->ps[2].V, d->ps[3].V, d->dither);
    d->proc->core = c;
  };
  devices::madeOf<xb12Dev>().add(in.get(), D);
  return in;
}

}  // namespace distortion
