// How both modulators sit on the effect frame: value texts bound to the parameters, the hidden
// randomize button, bypass, the map button, the stage's pointer, wheel and keys, and the source
// registered under the instance. Main thread.
#pragma once
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "devices/keys.h"
#include "builtin/notes/mods.h"
#include "builtin/notes/notes.h"
#include "ui/kit.h"

namespace notes {

// A unit value read from a settings record: finite numbers only.
inline bool unitIn(const base::Obj& o, const std::string& k, double& out) {
  auto [v, ok] = o.Num(k);
  if (!ok || !std::isfinite(v)) return false;
  out = std::clamp(v, 0.0, 1.0);
  return true;
}

// The settings of a modulator: parameters, "state", "targets" (unless defaults), "bypass".
template <class D>
base::ObjP modSaved(const D& d, bool defs) {
  auto o = base::newObj();
  devices::putParams(*o, d.ps, defs);
  if (!defs) {
    o->Set("state", d.stateJSON());
    o->Set("targets", mod::modTgtJSON(*d.src));
  }
  o->Set("bypass", defs ? false : d.bypass);
  return o;
}

// "state", "targets", the parameters and "bypass" of a settings record, in that order; keys of
// other types are ignored. The caller refreshes what it shows.
template <class D>
void modLoad(D& d, const base::Obj& o) {
  if (auto [s, ok] = o.Str("state"); ok) d.stateFrom(s);
  if (auto [s, ok] = o.Str("targets"); ok) mod::modTgtLoad(*d.src, s);
  for (auto& p : d.ps) unitIn(o, p.Name, p.V);
  if (auto [b, ok] = o.Bool("bypass"); ok) {
    d.bypass = b;
    if (d.pn.fr) d.pn.fr->byp->On = b;
  }
}

// The point of an event in the canvas's own units.
inline ui::pt canvasAt(const ui::El& cv, const ui::Ev& e) {
  const double k = cv.ak > 0 ? cv.ak : 1;
  return {(e.X - cv.ax) / k, (e.Y - cv.ay) / k};
}

// Builds the frame over the engine `d` and returns the instance; `steps` are the value texts'
// wheel and arrow steps, `vert`/`horiz` the parameters the stage's arrow keys move, `zx`/`zy` the
// keys of the stage's two mapping strips.
template <class D>
devices::InstP modFrame(devices::Host& h, const std::shared_ptr<D>& d, devices::fxShellCfg cfg,
                        const std::vector<double>& steps, int vert, int horiz, const std::string& zx,
                        const std::string& zy, wa::NodeP node) {
  cfg.params = d->ps;
  cfg.extra = {"map"};
  d->pn.fr = devices::newFxShell(h, cfg);
  devices::fxShell& fr = *d->pn.fr;
  std::weak_ptr<D> w = d;
  auto scale = h.scale ? h.scale : [] { return 1.0; };
  for (size_t i = 0; i < fr.vals.size() && i < d->ps.size(); i++)
    ui::bindDrag(
        *fr.vals[i], scale,
        [w, i] {
          auto s = w.lock();
          return s ? s->ps[i].V : 0.0;
        },
        [w, i](double v) {
          if (auto s = w.lock(); s && std::isfinite(v)) {
            s->ps[i].V = std::clamp(v, 0.0, 1.0);
            s->texts();
          }
        },
        d->ps[i].Def, i < steps.size() ? steps[i] : 0.02);
  fr.rnd->Listen("click", [w](ui::Ev&) {
    if (auto s = w.lock()) s->randomize();
  });
  ui::Btn* byp = fr.byp.get();
  byp->Listen("click", [w, byp](ui::Ev&) {
    if (auto s = w.lock()) {
      s->bypass = !s->bypass;
      byp->On = s->bypass;
      s->texts();
    }
  });
  byp->On = d->bypass;
  mod::modMapBtn(*fr.extra[0], d->src);
  d->pn.list.s = d->src;

  ui::El* cv = fr.cv.get();
  ui::El* st = fr.stage.get();
  cv->Paint = [w](ui::Ctx& c0, ui::El&) {
    auto s = w.lock();
    ui::Ctx* c = s ? s->pn.begin(c0) : nullptr;
    if (!c) return;
    devices::fxD k{*c, s->pn.W, s->pn.H};
    s->paint(*c, k);
  };
  st->Listen("pointerdown", [w, cv, st](ui::Ev& e) {
    auto s = w.lock();
    if (!s || e.Button != 0) return;
    s->pn.placeList();
    ui::pt p = canvasAt(*cv, e);
    if (s->pn.list.down(p.x, p.y)) {
      if (s->pn.list.drag >= 0) st->SetCapture();
      return;
    }
    if (s->down(p.x, p.y)) st->SetCapture();
  });
  st->Listen("pointermove", [w, cv, st](ui::Ev& e) {
    auto s = w.lock();
    if (!s) return;
    s->pn.placeList();
    ui::pt p = canvasAt(*cv, e);
    s->pn.hx = p.x, s->pn.hy = p.y, s->pn.hover = true;
    if (s->pn.list.drag >= 0) {
      s->pn.list.move(p.x);
      return;
    }
    s->move(p.x, p.y);
    (void)st;
  });
  auto end = [w](ui::Ev&) {
    auto s = w.lock();
    if (!s) return;
    if (s->pn.list.drag >= 0) base::changeMark = true;  // the amount drag ends: one undo step
    s->pn.list.drag = -1;
    s->pn.drag.clear();
  };
  st->Listen("pointerup", end);
  st->Listen("pointercancel", end);
  st->Listen("pointerleave", [w](ui::Ev&) {
    if (auto s = w.lock()) s->pn.hover = false;
  });
  st->Listen("dblclick", [w, cv](ui::Ev& e) {
    auto s = w.lock();
    if (!s) return;
    s->pn.placeList();
    ui::pt p = canvasAt(*cv, e);
    s->pn.list.dbl(p.x, p.y);
  });
  st->Listen("wheel", [w, cv](ui::Ev& e) {
    e.Prevent();
    auto s = w.lock();
    if (!s) return;
    s->pn.placeList();
    ui::pt p = canvasAt(*cv, e);
    if (s->pn.list.wheel(e, p.x, p.y)) return;
    if (e.Step != 0) s->wheel(e.Step);
  });
  ui::padKeys(
      fr.stage, vert, horiz,
      [w](int i, double v) {
        if (auto s = w.lock(); s && std::isfinite(v)) {
          s->ps[size_t(i)].V = std::clamp(v, 0.0, 1.0);
          s->texts();
        }
      },
      [w](int i) {
        auto s = w.lock();
        return s ? s->ps[size_t(i)].V : 0.0;
      });
  devices::zoneXY(h, st, zx, zy);

  auto in = fr.inst(node, node);
  in->getParams = [w] {
    auto s = w.lock();
    return s ? modSaved(*s, false) : base::newObj();
  };
  in->defaults = [w] {
    auto s = w.lock();
    return s ? modSaved(*s, true) : base::newObj();
  };
  in->setParams = [w](const base::Obj& o) {
    if (auto s = w.lock()) s->set(o);
  };
  in->draw = [] {};
  in->dispose = [d] { d->src->tick = nullptr, d->src->note = nullptr; };
  mod::modRegister(in.get(), d->src);
  return in;
}

// Wires the source's callbacks to the engine (held weakly: the instance keeps the engine) and
// its name to the device's user name.
template <class D>
void modSource(const std::shared_ptr<D>& d, const char* kind) {
  d->src = std::make_shared<mod::modSrc>();
  mod::modSrc& s = *d->src;
  s.kind = kind;
  s.max = 8;
  std::weak_ptr<D> w = d;
  std::string fallback = kind;
  mod::modSrc* sp = d->src.get();
  s.name = [sp, fallback] {
    devices::Device* dv = sp->dev();
    return dv && !dv->name.empty() ? dv->name : fallback;
  };
  s.note = [w](bool on, double t) {
    if (auto e = w.lock()) e->note(on, t);
  };
  s.tick = [w](double now, double dt) {
    if (auto e = w.lock()) e->tick(now, dt);
  };
}

}  // namespace notes
