// The drive "xd-1" as a device: randomize and back, four value texts, bypass, the shift page
// (tone, clean lows, dynamic drive and its source, tilts, stereo, pressure, level), the sidechain
// link, the pressure poll and the saved settings. Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/distortion/distortion.h"
#include "devices/frames.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "devices/shell.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace distortion {

namespace {
// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
int64_t round0(double x) { return int64_t(std::floor(x + 0.5)); }
}  // namespace

// The index follows the order of ps, and 3 or more reads as mix. Crush runs from 16bit at 0 down
// to 3bit at 1: at 0.5, 6.5 rounds to 7 and the text is 9bit.
std::string xdText(size_t i, double v) {
  switch (i) {
    case 0: return "drive +" + std::to_string(round0(36 * v)) + "db";
    case 1: return "fold " + std::to_string(round0(100 * v));
    case 2: return "crush " + std::to_string(16 - round0(13 * v)) + "bit";
    default: return "mix " + std::to_string(round0(100 * v));
  }
}

// Maps 0..1 to -6..6 with 0.5 in the middle, so 0.75 reads "3.0 db/oct".
std::string xdTiltText(double t) {
  const double x = (2 * t - 1) * 6;
  // The test is negated so that a NaN also reads as flat; the limit keeps "0.0" and "-0.0" off the
  // screen.
  if (!(std::fabs(x) >= 0.05)) return "flat";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f db/oct", x);
  return b;
}

xd1DevP xd1Of(const devices::Inst& in) { return devices::madeOf<xd1Dev>().of(in); }

// A missing, zero, negative or non-finite scale counts as 1, so callers can divide by the result.
double xd1Dev::sc() const {
  const double s = scale ? scale() : 1;
  return s > 0 && std::isfinite(s) ? s : 1.0;
}

// Every value is copied into a local first, and the closure holds only those copies and a shared
// pointer to the processor. Naming a member inside the closure would capture the bare this and
// read the device whenever the closure runs.
void xd1Dev::pushParams() {
  auto p = proc;
  const double dr = ps[0].V, fo = ps[1].V, cr = ps[2].V, mx = ps[3].V;
  // With the link's source gone, scOn goes out false and the processor's level follower listens to
  // its own input again.
  const bool o = !bypass, au = sx.autoOn, sco = link && !link->ref.expired();
  // The tilts go from 0..1 to -1..1: 0.75 becomes 0.5, which the processor turns into 3 dB less in
  // the lows and 3 dB more in the highs.
  const double to = xdToneHz(sx.tone), sp = xdSplitHz(sx.split), dy = sx.dyn, tp = 2 * sx.tin - 1,
               tq = 2 * sx.tout - 1, pa = sx.pAmt;
  const int m = sx.ms;
  pushes++;
  ac->Send([=] {
    p->drive = dr, p->fold = fo, p->crush = cr, p->mix = mx, p->on = o;
    p->tone = to, p->split = sp, p->dyn = dy, p->tiltPre = tp, p->tiltPost = tq;
    p->ms = m, p->pAmt = pa, p->autoOn = au, p->scOn = sco;
  });
  for (size_t i = 0; i < vals.size() && i < ps.size(); i++) vals[i]->S = xdText(i, ps[i].V);
}

void xd1Dev::setParam(size_t i, double v) {
  // NaN has to be turned away here because std::clamp would let it through; infinities do end at 0
  // or 1.
  if (i >= ps.size() || std::isnan(v)) return;
  ps[i].V = std::clamp(v, 0.0, 1.0);
  pushParams();
}

// Keeps the four main values only; the shift page and bypass are not part of the history. Call it
// before a change, since setParam and evolve record nothing.
void xd1Dev::remember() { hist.push({ps[0].V, ps[1].V, ps[2].V, ps[3].V}); }

void xd1Dev::back() {
  std::array<double, 4> s;
  if (!hist.pop(s)) return;
  for (size_t i = 0; i < 4; i++) ps[i].V = s[i];
  pushParams();
}

void xd1Dev::randomize() {
  // Drive stays off both ends, mix keeps at least half of the driven sound, and crush at 0.8 still
  // reads 6bit.
  static const double lo[4] = {0.15, 0, 0, 0.5}, hi[4] = {0.95, 1, 0.8, 1};
  remember();
  for (size_t i = 0; i < 4; i++) ps[i].V = lo[i] + (hi[i] - lo[i]) * devices::rand01();
  pushParams();
}

// The sum of three random numbers, centred and scaled, gives a step within 0.07 either way, with
// small steps likelier than large ones: 0.9, 0.8 and 0.7 move a value by 0.042.
void xd1Dev::evolve() {
  for (auto& p : ps) {
    const double r1 = devices::rand01(), r2 = devices::rand01(), r3 = devices::rand01();
    p.V = devices::clampUnit(p.V + 0.07 * (r1 + r2 + r3 - 1.5) / 1.5);
  }
  pushParams();
}

void xd1Dev::poll() {
  if (!press) return;
  double v = press();
  // A reading that is not a number or lies far out would pin the drive: it is read as none.
  if (!std::isfinite(v)) v = 0;
  v = std::clamp(v, -1.0, 1.0);
  auto p = proc;
  polls++;
  // Sends the pressure alone, not the whole set. In the processor it adds press * pAmt * 0.5 to
  // the drive: full pressure at an amount of 0.5 adds 0.25.
  ac->Send([p, v] { p->press = v; });
}

base::ObjP xd1Dev::params(bool defs) const {
  auto o = base::newObj();
  devices::putParams(*o, ps, defs);
  const xdShift d0;
  // A fresh xdShift supplies the defaults, so the saved keys are the same in both cases except for
  // those of the link.
  const xdShift& s = defs ? d0 : sx;
  o->Set("bypass", defs ? false : bypass);
  o->Set("ms", double(s.ms));
  o->Set("auto", s.autoOn);
  o->Set("tone", s.tone);
  o->Set("split", s.split);
  o->Set("dyn", s.dyn);
  o->Set("tiltin", s.tin);
  o->Set("tiltout", s.tout);
  o->Set("pamt", s.pAmt);
  // The link's pairs land flat among the device's own, which is why set hands the whole object to
  // link->load. A link key must not repeat one used above.
  if (!defs && link)
    if (auto l = link->save())
      for (auto& e : l->kv) o->Set(e.K, e.V);
  return o;
}

void xd1Dev::set(const base::Obj& s) {
  for (size_t i = 0; i < ps.size(); i++) {
    double v;
    // A missing key leaves its parameter as it is, and v is read only after numAt has filled it.
    if (devices::numAt(s, ps[i].Name, v)) setParam(i, v);
  }
  if (auto [b, ok] = s.Bool("bypass"); ok) {
    bypass = b;
    if (bypB) bypB->On = b;
  }
  devices::unitAt(s, "tone", sx.tone);
  devices::unitAt(s, "split", sx.split);
  devices::unitAt(s, "dyn", sx.dyn);
  devices::unitAt(s, "tiltin", sx.tin);
  devices::unitAt(s, "tiltout", sx.tout);
  devices::unitAt(s, "pamt", sx.pAmt);
  // The whole part is limited before it becomes an integer: 1e300 is 2, not undefined.
  if (double v; devices::numAt(s, "ms", v)) sx.ms = int(std::clamp(std::trunc(v), 0.0, 2.0));
  if (auto [b, ok] = s.Bool("auto"); ok) sx.autoOn = b;
  if (link) link->load(s);
  // Comes last because the push reads the shift values and the link state loaded just above.
  pushParams();
}

void xd1Dev::buildShift() {
  xd1Dev* me = this;
  // The row works on v by reference through shU, so pass a field of the device, not a local.
  auto valueRow = [](const char* label, std::function<std::string()> fmt, double& v, double def) {
    devices::shRow r;
    r.label = label;
    r.fmt = std::move(fmt);
    std::tie(r.get, r.set) = devices::shU(v);
    r.def = def;
    return r;
  };
  auto clickRow = [](const char* label, std::function<std::string()> fmt, std::function<void()> click) {
    devices::shRow r;
    r.label = label;
    r.fmt = std::move(fmt);
    r.click = std::move(click);
    return r;
  };
  devices::shCell cTone, cLows, cDyn, cTilt, cStereo, cPress;
  cTone.title = "tone";
  cTone.rows = {valueRow("top", [me] {
                  char b[32];
                  std::snprintf(b, sizeof b, "%.1f khz", xdToneHz(me->sx.tone) / 1000);
                  return std::string(b);
                }, sx.tone, 0.76)};
  cLows.title = "clean lows";
  cLows.rows = {valueRow("under", [me] {
                  const double f = xdSplitHz(me->sx.split);
                  // Zero is the off state: the processor runs the crossover only for a split above
                  // zero.
                  return f == 0 ? std::string("off") : std::to_string(round0(f)) + " hz";
                }, sx.split, 0)};
  cDyn.title = "dynamic";
  cDyn.rows = {valueRow("amount", [me] { return devices::shPct(me->sx.dyn); }, sx.dyn, 0),
               clickRow("from",
                        [me] {
                          auto t = me->link ? me->link->ref.lock() : nullptr;
                          return t ? t->name : std::string("the input");
                        },
                        [me] {
                          // The rows are built before xd1Create makes the link, so they look it up
                          // at click time and must allow for none.
                          if (!me->link) return;
                          ui::El& f = *me->dev->el;
                          const double k = f.ak > 0 ? f.ak : 1;
                          me->link->pick(f.ax, f.ay, f.R.W * k, f.R.H * k);
                        })};
  cTilt.title = "tilt";
  cTilt.rows = {valueRow("in", [me] { return xdTiltText(me->sx.tin); }, sx.tin, 0.5),
                valueRow("out", [me] { return xdTiltText(me->sx.tout); }, sx.tout, 0.5)};
  cStereo.title = "stereo";
  cStereo.rows = {clickRow("drive",
                           [me] {
                             static const char* t[] = {"both sides", "the center", "the sides"};
                             // The order matches the processor's ms: 1 drives only the half sum of
                             // left and right, 2 only the half difference. The clamp keeps the
                             // index inside the table.
                             return std::string(t[std::clamp(me->sx.ms, 0, 2)]);
                           },
                           devices::shStep(sx.ms, 3))};
  cPress.title = "pressure";
  cPress.rows = {valueRow("adds drive", [me] { return devices::shPct(me->sx.pAmt); }, sx.pAmt, 0.5),
                 clickRow("level", [me] { return std::string(me->sx.autoOn ? "matched" : "as is"); },
                          [me] { me->sx.autoOn = !me->sx.autoOn; })};
  cPress.rows[0].color = ui::pal[0];
  sh.cells = {cTone, cLows, cDyn, cTilt, cStereo, cPress};
  sh.cols = 6;
  sh.scale = scale;
  // The rows write only to sx; this push carries the change to the processor. The end of an edit
  // also tells the host.
  sh.onChange = [me] { me->pushParams(); };
  sh.onEnd = [me] {
    me->pushParams();
    if (me->edited) me->edited();
  };
}

devices::InstP xd1Create(devices::Host& h) {
  auto D = std::make_shared<xd1Dev>();
  // Closures kept by the buttons, the timer and the link hold this weak pointer: a strong one
  // stored inside the device would keep it alive for good.
  std::weak_ptr<xd1Dev> W = D;
  xd1Dev* me = D.get();
  D->host = &h;
  D->ac = h.ac;
  D->scale = h.scale;
  D->press = h.press;
  D->edited = h.edited;
  D->ps = {devices::mkParam("drive", 0.45, 0), devices::mkParam("fold", 0, 1), devices::mkParam("crush", 0, 2),
           devices::mkParam("mix", 1, 3)};
  devices::applyPreset(h, D->ps);
  // The preset's values become the defaults too, so this must run before bindDrag takes Def.
  for (auto& p : D->ps) p.V = p.Def = devices::clampUnit(p.V);

  auto& ac = *h.ac;
  D->proc = std::make_shared<xdProc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->side = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 2, {2});
  D->inA = ac.CreateAnalyser();
  D->inA->SetFftSize(2048);
  D->outA = ac.CreateAnalyser();
  D->outA->SetFftSize(2048);
  // Input 0 is the sound and input 1 the sidechain, the order in which Process reads them.
  D->in->Connect(node, 0, 0);
  D->side->Connect(node, 0, 1);
  node->Connect(D->out);
  D->in->Connect(D->inA);
  node->Connect(D->outA);

  D->dev = devices::kitFrame("xd-1", "drive");
  ui::Dev& d = *D->dev;
  D->rndB = devices::kitButton(d, "randomize", ui::gShuffle, "randomize: new values for every setting", [W] {
    if (auto s = W.lock()) s->randomize();
  });
  D->backB = devices::kitButton(d, "back", ui::gUndo, "back: the settings before the last change", [W] {
    if (auto s = W.lock()) s->back();
  });
  static const char* tips[] = {"drive: how hard the sound hits the curve. drag the curve up or down",
                               "fold: loud parts fold back down instead of flat clip. drag the curve left or right",
                               "crush: fewer bits and a lower sample rate. drag the output up or down",
                               "mix: dry sound to driven sound. drag the orange bar"};
  static const double widths[] = {96, 64, 88, 56};
  for (size_t i = 0; i < 4; i++) {
    auto v = ui::dragVal(d.bar, [i] { return ui::pal[i]; }, tips[i], widths[i]);
    v->F = devices::valueFont;
    ui::bindDrag(*v, h.scale, [me, i] { return me->ps[i].V; }, [me, i](double x) { me->setParam(i, x); },
                 D->ps[i].Def, 0.02);
    // Recording on the press makes a whole drag one step for back, not one per move.
    v->Listen("pointerdown", [me](ui::Ev& e) {
      if (e.Button == 0) me->remember();
    });
    D->vals.push_back(v);
    d.items.push_back(v);
  }
  D->bypB = devices::kitButton(d, "bypass", ui::gPower, "bypass: hear the sound without the effect", [W] {
    auto s = W.lock();
    if (!s) return;
    s->bypass = !s->bypass;
    s->bypB->On = s->bypass;
    s->pushParams();
  });
  d.items.push_back(ui::spacer(d.bar));
  D->buildShift();
  D->shift = devices::fxShift(d, D->sh, "shift: tone, clean lows, dynamic drive, tilt, stereo, pressure and level");

  D->link = devices::newScLink(h, D->side, [W] {
    if (auto s = W.lock()) s->pushParams();
  });
  // Polls 20 times a second; a tick after the device has gone finds the weak pointer empty and
  // does nothing.
  h.timers.push_back(ui::setIntervalQuiet([W] {
    if (auto s = W.lock()) s->poll();
  }, 50));
  D->bind();
  D->shift->mount(D->dev->body);
  D->shift->cv->Paint = [me](ui::Ctx& c, ui::El&) { me->shift->draw(c); };
  D->dev->evolve = [W] {
    if (auto s = W.lock()) s->evolve();
  };
  // The processor gets its values even without a preset. The preset follows once the link and
  // buttons exist, since set reaches into both.
  D->pushParams();
  if (h.preset && !h.preset->kv.empty()) D->set(*h.preset);

  auto in = devices::kitInst(D);
  devices::madeOf<xd1Dev>().add(in.get(), D);
  // Holds the processor, not the device. fresh clears filters, envelope and gain but leaves the
  // parameters, so no new push is needed.
  in->fresh = [p = D->proc](uint64_t) { p->fresh(); };
  return in;
}

}  // namespace distortion
