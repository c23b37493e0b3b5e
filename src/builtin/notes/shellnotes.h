// How the note devices sit on the framework's frames. The chord, tumble and humanize panels use the
// effect frame: value texts over the parameters through the panel's setter, the hidden randomize
// button, bypass, and the frame members of the instance. Such a panel record `P` holds the engine
// `d`, the frame `fr` and the stage state; it has `set(i, v)` (the setter the value texts and the
// stage use), `randomize()` and `bypassed()`. The arpeggiator and scale panels stand on the plain
// kit frame (`kitPanel`). Main thread.
#pragma once
#include <algorithm>
#include <cmath>
#include <memory>

#include "devices/frames.h"
#include "builtin/notes/notes.h"
#include "ui/kit.h"

namespace notes {

// The value texts from the engine's texts and the bypass button from its flag.
template <class P>
void shellTexts(P& p) {
  if (!p.fr) return;
  for (size_t i = 0; i < p.fr->vals.size() && i < p.d->ps.size(); i++) p.fr->vals[i]->S = p.d->text(int(i));
  p.fr->byp->On = p.d->bypass;
}

// Builds the frame for panel `p` over its engine and fills the instance's frame members; saved
// settings that arrive later show on the frame too.
template <class P>
void noteShell(devices::Host& h, devices::Inst& in, const std::shared_ptr<P>& p, devices::fxShellCfg cfg) {
  cfg.params = p->d->ps;
  p->fr = devices::newFxShell(h, cfg);
  devices::fxShell& fr = *p->fr;
  std::weak_ptr<P> w = p;
  auto scale = h.scale ? h.scale : [] { return 1.0; };
  for (size_t i = 0; i < fr.vals.size() && i < p->d->ps.size(); i++)
    ui::bindDrag(
        *fr.vals[i], scale,
        [w, i] {
          auto s = w.lock();
          return s ? s->d->ps[i].V : 0.0;
        },
        [w, i](double v) {
          if (auto s = w.lock(); s && std::isfinite(v)) s->set(i, v);
        },
        p->d->ps[i].Def, 0.02);
  fr.rnd->Listen("click", [w](ui::Ev&) {
    if (auto s = w.lock()) s->randomize();
  });
  fr.byp->Listen("click", [w](ui::Ev&) {
    if (auto s = w.lock()) {
      s->d->bypass = !s->d->bypass;
      s->bypassed();
      shellTexts(*s);
    }
  });
  in.el = fr.d->el;
  in.label = fr.label;
  in.bar = fr.d;
  in.layout = [p] { p->fr->layout(); };
  auto load = in.setParams;
  in.setParams = [load, w](const base::Obj& o) {
    if (load) load(o);
    if (auto s = w.lock()) shellTexts(*s);
  };
  shellTexts(*p);
}

// The instance members of a panel `p` on the plain kit frame `p->dev` (the label second in its
// bar); saved settings that arrive later show on the panel through its `show`.
template <class P>
void kitPanel(devices::Inst& in, const std::shared_ptr<P>& p) {
  in.el = p->dev->el;
  in.label = std::static_pointer_cast<ui::Txt>(p->dev->items[1]);
  in.bar = p->dev;
  in.layout = [p] { p->layout(); };
  in.draw = [p] {};
  auto load = in.setParams;
  P* me = p.get();
  in.setParams = [load, me](const base::Obj& o) {
    if (load) load(o);
    me->show();
  };
  p->show();
}

}  // namespace notes
