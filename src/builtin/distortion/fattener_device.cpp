// The fattener "xg-1" as a device: four value texts, the phone check, the shift page with the kick
// link, the phone measurement and the level match, and the channel's notes as timed messages.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/random.h"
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

// Builds the fattener as a device and carries its settings to the audio side. xg1Create wires two
// inputs, the processor and an analyser tap, then makes the panel; drags, saved settings, evolve
// and the kick link end in apply. That method sends a copy of the settings to the processor and
// rewrites the value tiles. Notes and panic travel as messages through send, and the processor's
// measurements come back by mail into vis, which the panel paints.
std::string round0(double v) { return std::to_string(int64_t(std::floor(v + 0.5))); }
}  // namespace

// The curve spans four octaves, 700 Hz at 0 to 11200 Hz at 1. The default 0.4 gives about 2122, so
// the tile reads 2.1k.
std::string xgColorTile(double v) {
  const double f = 700 * std::pow(16.0, v);
  if (f < 1000) return round0(f);
  char b[32];
  std::snprintf(b, sizeof b, "%.1fk", f / 1000);
  return b;
}

// Uses the same curve as xgColorTile; change both together or the tile and the panel disagree.
std::string xgColorText(double v) {
  const double f = 700 * std::pow(16.0, v);
  if (f < 1000) return round0(f) + " hz";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f khz", f / 1000);
  return b;
}

std::string xgText(size_t i, double v) {
  switch (i) {
    case 0: return "fat " + devices::shPct(v);
    case 1: return "color " + xgColorTile(v);
    case 2: return "notes " + devices::shPct(v);
    // Two octaves, 60 Hz at 0 to 240 Hz at 1; 0.5 gives 120.
    default: return "split " + round0(60 * std::pow(4.0, v));
  }
}

xg1DevP xg1Of(const devices::Inst& in) {
  return devices::madeOf<xg1Dev>().of(in);
}

// Seconds on a tenfold curve: 0.04 at 0, about 0.1 at the default 0.4, and 0.4 at 1.
double xg1Dev::rel() const { return 0.04 * std::pow(10.0, backIn); }

void xg1Dev::apply() {
  auto p = proc;
  // Copied to locals first, so the closure holds values and the shared processor but not this
  // object. A link whose source has expired counts as no link.
  const double f = ps[0].V, c = ps[1].V, nt = ps[2].V, sp = ps[3].V, dk = duck, dr = rel();
  const bool o = !bypass, lk = link && !link->ref.expired();
  ac->Send([=] {
    p->fat = f, p->color = c, p->notes = nt, p->split = sp, p->on = o;
    p->duck = dk, p->duckRel = dr, p->link = lk;
  });
  for (size_t i = 0; i < vals.size() && i < ps.size(); i++) vals[i]->S = xgText(i, ps[i].V);
}

void xg1Dev::setParam(size_t i, double v) {
  if (i >= ps.size() || !std::isfinite(v)) return;
  ps[i].V = std::clamp(v, 0.0, 1.0);
  apply();
}

void xg1Dev::send(const xgMsg& m) {
  auto p = proc;
  ac->Send([p, m] { p->arrive(m); });
}

base::ObjP xg1Dev::params(bool defs) const {
  auto o = base::newObj();
  devices::putParams(*o, ps, defs);
  o->Set("bypass", defs ? false : bypass);
  o->Set("duck", defs ? 0.6 : duck);
  o->Set("duckrel", defs ? 0.4 : backIn);
  // Defaults leave the link out. A live save lays the link's entries flat beside the others, which
  // is why set hands link->load the whole object.
  if (!defs && link)
    if (auto l = link->save())
      for (auto& e : l->kv) o->Set(e.K, e.V);
  return o;
}

void xg1Dev::set(const base::Obj& s) {
  for (auto& p : ps) devices::unitAt(s, p.Name, p.V);
  devices::unitAt(s, "duck", duck);
  devices::unitAt(s, "duckrel", backIn);
  if (auto [b, ok] = s.Bool("bypass"); ok) {
    bypass = b;
    if (bypB) bypB->On = b;
  }
  if (link) link->load(s);
  apply();
}

void xg1Dev::evolve() {
  for (auto& p : ps) {
    // The sum lies between 0 and 3 and bunches around 1.5, so small steps are likelier than large
    // ones and none exceeds 0.07. A sum of 2.1 moves the value by 0.07 * 0.4 = 0.028.
    double r = base::rnd() + base::rnd() + base::rnd();
    p.V = devices::clampUnit(p.V + 0.07 * ((r - 1.5) / 1.5));
  }
  apply();
}

devices::InstP xg1Create(devices::Host& h) {
  auto D = std::make_shared<xg1Dev>();
  // Callbacks stored inside the device take this weak pointer or the raw one; a shared copy there
  // would make the device own itself and never be freed.
  std::weak_ptr<xg1Dev> W = D;
  xg1Dev* me = D.get();
  D->host = &h;
  D->ac = h.ac;
  D->scale = h.scale;
  D->edited = h.edited;
  // The order is fixed: apply, xgText, the pad and the shift page address these by index.
  D->ps = {devices::mkParam("fat", 0.5, 0), devices::mkParam("color", 0.4, 1), devices::mkParam("notes", 0.5, 2),
           devices::mkParam("split", 0.5, 3)};
  devices::applyPreset(h, D->ps);

  auto& ac = *h.ac;
  D->proc = std::make_shared<xgProc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->side = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 2, {2});
  D->outA = ac.CreateAnalyser();
  D->outA->SetFftSize(2048);
  D->in->Connect(node, 0, 0);
  D->side->Connect(node, 0, 1);
  node->Connect(D->out);
  D->out->Connect(D->outA);
  D->proc->mail.Init(*node, [W](const xgVis& v) {
    if (auto d = W.lock()) d->vis = v;
  });

  D->dev = devices::kitFrame("xg-1", "fattener");
  static const char* tips[] = {"fat: how much grit above the split. at 0 it is dry",
                               "color: the tone of the grit only. the dry top stays bright",
                               "notes: harmonics at 2, 3 and 4 times the bass note, so a phone hears the sub",
                               "split: under this the sub passes clean"};
  static const double widths[] = {56, 72, 68, 60};
  for (size_t i = 0; i < 4; i++) {
    auto v = ui::dragVal(D->dev->bar, [i] { return ui::pal[i]; }, tips[i], widths[i]);
    v->F = devices::valueFont;
    ui::bindDrag(*v, h.scale, [me, i] { return me->ps[i].V; }, [me, i](double x) { me->setParam(i, x); },
                 D->ps[i].Def, 0.02);
    // apply writes its texts through vals and layout places what is in items, so a tile has to be
    // in both.
    D->vals.push_back(v);
    D->dev->items.push_back(v);
  }
  D->phoneB = devices::kitButton(*D->dev, "phone", {},
                                 "phone check: hear the whole track as a phone or laptop speaker plays it",
                                 [] { audio::phoneSet(!audio::phoneOn); });
  D->shiftB = devices::kitButton(*D->dev, "shift", {},
                                 "shift: the kick link (pick a drum channel), the phone check and the level match",
                                 [W] {
                                   if (auto d = W.lock()) d->shiftB->On = d->shiftOn = !d->shiftOn;
                                 });
  D->bypB = devices::kitButton(*D->dev, "bypass", ui::gPower, "bypass",
                               devices::flipSwitch(W, &xg1Dev::bypass, &xg1Dev::bypB, [](xg1Dev& d) { d.apply(); }));

  // Has to exist before set runs below, because set skips loading the link when there is none.
  D->link = devices::newScLink(h, D->side, [W] {
    if (auto d = W.lock()) d->apply();
  });
  // Rows take the values they find now as their reset values, so duck and back in reset to what
  // they held before set loads the preset.
  D->buildShift();
  D->bind();
  devices::zoneXY(h, D->box.get(), "color", "fat");
  D->dev->evolve = [W] {
    if (auto d = W.lock()) d->evolve();
  };
  // The rest of the saved settings (duck, release, bypass) ride on the preset too.
  if (h.preset) D->set(*h.preset);
  else D->apply();

  auto in = devices::kitInst(D);
  in->draw = [W] {
    // The phone check is one shared switch, so the lamp is read back from it.
    if (auto d = W.lock()) d->phoneB->On = audio::phoneOn;
  };
  in->listen = [W](double pitch, double, double time, bool on) {
    auto d = W.lock();
    if (!d) return;
    xgMsg m;
    m.t = xgMsg::note;
    m.n = pitch;
    m.on = on;
    // A negative, infinite or NaN time is sent as 0.
    m.at = time < 0 || !std::isfinite(time) ? 0 : time;
    d->send(m);
  };
  in->panic = [W] {
    auto d = W.lock();
    if (!d) return;
    xgMsg m;
    m.t = xgMsg::panic;
    d->send(m);
  };
  devices::madeOf<xg1Dev>().add(in.get(), D);
  in->fresh = [W](uint64_t) {
    if (auto d = W.lock()) d->proc->fresh();
  };
  return in;
}

}  // namespace distortion
