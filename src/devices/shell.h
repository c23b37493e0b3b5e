// The device side of the effect frames, shared by every family of effects: the back history, the
// saved-settings readers, the buttons of the frame as a device answers them, the effect frame
// bound to a device's parameters, the sidechain button, the pointer events of a stage and the
// instance of a device on the plain kit frame.
//
// A device built on `frameShell` is a record (usually a `shellCore`) that has `ps`, `bypass`,
// `snap`, `undo`, `hist`, `randomize`, `params(bool defaults)`, `set(Obj)` and its `in`/`out`
// nodes, plus the commit member it names. The templates reach those members by name, so a family
// needs no base class. Main thread only.
#pragma once
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/random.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace devices {

// Back snapshots: at most 64, the oldest dropped; never saved.
template <class Snap>
struct backList {
  std::deque<Snap> q;
  void push(Snap s) {
    q.push_back(std::move(s));
    while (q.size() > 64) q.pop_front();
  }
  bool pop(Snap& out) {
    if (q.empty()) return false;
    out = std::move(q.back());
    q.pop_back();
    return true;
  }
};

// The first entry under k when it is a finite number.
bool numAt(const base::Obj& o, std::string_view k, double& out);
// A tile value: the first finite number under k, clamped to 0..1.
bool unitAt(const base::Obj& o, std::string_view k, double& out);
// The host's preset, or an empty record.
const base::Obj& presetOf(const Host& h);
// Loads saved values as values and defaults (over the host's preset; a missing preset leaves the
// parameters).
void loadParams(const Host& h, std::vector<Param>& ps);
// A parameter at its default; a palette slot of 0 or more colours it (tiles paint in it).
Param mkParam(const char* name, double def, int slot = -1);
double clampUnit(double v);

// The buttons of the common effect frame, as a shell device answers them. The frame calls these
// from its randomize, back and bypass buttons; tests call them directly.
struct fxOps {
  std::function<void()> randomize, back, bypass, snap;
  std::function<size_t()> depth;  // back snapshots held
  std::function<bool()> bypassed;
};
// The buttons of a shell device, or null.
fxOps* opsOf(const Inst* in);
void setOps(const Inst* in, std::shared_ptr<fxOps> ops);

// The main-thread half every shell device shares: parameters, bypass and back snapshots of the
// parameters with the device's settings record.
template <class Rec, size_t N>
struct shellCore {
  wa::ContextP ac;
  std::vector<Param> ps;
  Rec rec, rec0;
  bool bypass = false;
  struct snapT {
    std::array<double, N> v;
    Rec r;
  };
  backList<snapT> hist;
  void snap() {
    snapT s;
    for (size_t i = 0; i < N; i++) s.v[i] = ps[i].V;
    s.r = rec;
    hist.push(std::move(s));
  }
  bool undo() {
    snapT s;
    if (!hist.pop(s)) return false;
    for (size_t i = 0; i < N; i++) ps[i].V = s.v[i];
    rec = s.r;
    return true;
  }
  void tiles(const base::Obj& s) {
    for (auto& p : ps) unitAt(s, p.Name, p.V);
  }
  void putTiles(base::Obj& o, bool defs) const { putParams(o, ps, defs); }
  // The saved settings of a device whose settings are its tiles alone: the tiles and "bypass".
  base::ObjP savedTiles(bool defs) const {
    auto o = base::newObj();
    putTiles(*o, defs);
    o->Set("bypass", defs ? false : bypass);
    return o;
  }
  // Reads what savedTiles writes; what an object lacks stays.
  void readTiles(const base::Obj& s) {
    tiles(s);
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
  }
  // Each tile drawn at random within its own range, so a roll stays musical.
  void rollTiles(const std::array<double, N>& lo, const std::array<double, N>& hi) {
    for (size_t i = 0; i < N; i++) ps[i].V = lo[i] + (hi[i] - lo[i]) * base::rnd();
  }
  // The saved settings a stage device starts with: the tiles, the record as "state" text (the
  // creation record for the defaults), "bypass".
  base::ObjP savedState(bool defs, std::string (*toText)(const Rec&)) const {
    auto o = base::newObj();
    putTiles(*o, defs);
    o->Set("state", toText(defs ? rec0 : rec));
    o->Set("bypass", defs ? false : bypass);
    return o;
  }
  // Reads what savedState writes; false, changing nothing, for an empty object.
  bool readState(const base::Obj& s, bool (*fromText)(std::string_view, Rec&)) {
    if (s.kv.empty()) return false;
    if (auto [t, ok] = s.Str("state"); ok) fromText(t, rec);
    tiles(s);
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
    return true;
  }
};

// Sets parameter i from a value text, a key or a stage pad: through the device's own `setOne`
// where it snaps or limits a value, else clamped to 0..1 and committed.
template <class D>
void setParam(D& d, size_t i, double v, void (D::*commit)()) {
  if constexpr (requires { d.setOne(i, v); }) {
    d.setOne(i, v);
  } else {
    d.ps[i].V = clampUnit(v);
    (d.*commit)();
  }
}

// Fills the frame buttons of a shell device whose `apply` hands the settings over; `d` has
// randomize, undo, snap, hist and bypass (a shellCore).
template <class D>
void bindShell(const std::shared_ptr<Inst>& in, const std::shared_ptr<D>& d, void (D::*apply)()) {
  auto ops = std::make_shared<fxOps>();
  ops->randomize = [d] { d->randomize(); };
  ops->back = [d, apply] {
    if (d->undo()) ((*d).*apply)();
  };
  ops->bypass = [d, apply] {
    d->bypass = !d->bypass;
    ((*d).*apply)();
  };
  ops->snap = [d] { d->snap(); };
  ops->depth = [d] { return d->hist.q.size(); };
  ops->bypassed = [d] { return d->bypass; };
  setOps(in.get(), ops);
  in->dispose = [ops] {};  // the ops live as long as the instance
  in->getParams = [d] { return d->params(false); };
  in->setParams = [d](const base::Obj& s) { d->set(s); };
  in->defaults = [d] { return d->params(true); };
  in->resize = [] {};
}

// The framework's effect frame around a shell device: each value text bound to its parameter (a
// press takes a back snapshot, a drag moves it, the wheel and arrow keys by the configured step,
// 0.02 when none is given, double click gives its default), the randomize, back and bypass
// buttons answering the device. The device calls `frameShow` after each change it shows.
template <class D>
InstP frameShell(Host& h, const std::shared_ptr<D>& d, fxShellCfg cfg, void (D::*commit)(), fxShellP& fr) {
  cfg.params = d->ps;
  const std::vector<double> steps = cfg.steps;
  fr = newFxShell(h, cfg);
  std::weak_ptr<D> w = d;
  for (size_t i = 0; i < fr->vals.size() && i < d->ps.size(); i++) {
    ui::Txt& t = *fr->vals[i];
    t.Listen("pointerdown", [w](ui::Ev& e) {
      if (auto s = w.lock(); s && e.Button == 0) s->snap();
    });
    ui::bindDrag(
        t, h.scale ? h.scale : [] { return 1.0; },
        [w, i] {
          auto s = w.lock();
          return s ? s->ps[i].V : 0.0;
        },
        [w, i, commit](double v) {
          if (auto s = w.lock()) setParam(*s, i, v, commit);
        },
        d->ps[i].Def, i < steps.size() ? steps[i] : 0.02);
  }
  fr->rnd->Listen("click", [w](ui::Ev&) {
    if (auto s = w.lock()) s->randomize();
  });
  fr->back->Listen("click", [w, commit](ui::Ev&) {
    if (auto s = w.lock(); s && s->undo()) ((*s).*commit)();
  });
  fxShell* f = fr.get();
  fr->byp->Listen("click", [w, commit, f](ui::Ev&) {
    if (auto s = w.lock()) {
      s->bypass = !s->bypass;
      ((*s).*commit)();
      f->byp->On = s->bypass;
    }
  });
  fr->byp->On = d->bypass;
  auto in = fr->inst(d->in, d->out);
  auto keepLayout = in->layout;
  bindShell(in, d, commit);
  in->layout = keepLayout;
  return in;
}

// Dresses a frame's extra button i as the sidechain button of a device with an `sc` link
// (`devices::scLink`): left aligned, `w` wide, in the mono face, reading "sc " and the linked
// channel's name or "sc none"; a click opens the host's menu with "none" and the sources under the button. The button is lit
// while a channel is linked (`scLit`, from the device's draw).
template <class D>
ui::Btn* scButton(fxShell& fr, size_t i, const Host& h, const std::shared_ptr<D>& d, const std::string& tip,
                  double w) {
  ui::Btn* b = fr.extra.at(i).get();
  std::weak_ptr<D> wd = d;
  b->Align = "left";
  b->W = w;
  b->F.Mono = true;
  b->Title = tip;
  b->Fn = [wd] {
    auto s = wd.lock();
    return s && s->sc->on() ? "sc " + s->sc->label() : std::string("sc none");
  };
  b->Listen("click", [wd, b, list = h.sidechain.list, menu = h.menu](ui::Ev&) {
    if (!wd.lock() || !list || !menu) return;
    auto items = list();
    std::vector<std::string> names{"none"};
    for (auto& it : items) names.push_back(it.name);
    menu(names, b->ax, b->ay + b->R.H * b->ak + 4, [wd, items](int k) {
      auto s = wd.lock();
      if (!s) return;
      s->sc->set(k <= 0 || size_t(k) > items.size() ? nullptr : items[size_t(k - 1)].ref.lock());
    });
  });
  return b;
}

// The sidechain button wired for a device with an `sc` link (`devices::scLink`): a new link
// commits and lights the button, and every drawn frame looks after the link (a channel gone, a remembered name found).
template <class D>
ui::Btn* scWire(fxShell& fr, Inst& in, const Host& h, const std::shared_ptr<D>& d, const std::string& tip,
                double w, void (D::*commit)()) {
  ui::Btn* b = scButton(fr, 0, h, d, tip, w);
  std::weak_ptr<D> wd = d;
  d->sc->change = [wd, b, commit] {
    if (auto s = wd.lock()) {
      ((*s).*commit)();
      b->On = s->sc->on();
    }
  };
  in.draw = [wd, b] {
    if (auto s = wd.lock()) {
      s->sc->watch();
      b->On = s->sc->on();
    }
  };
  return b;
}

// A commit's last step on the frame: the value texts from the parameters, the bypass button lit
// while bypassed (nothing before the frame exists).
inline void frameShow(const fxShellP& fr, const std::vector<Param>& ps, bool bypass) {
  if (!fr) return;
  for (size_t i = 0; i < fr->vals.size() && i < ps.size() && i < fr->fmt.size(); i++)
    if (fr->fmt[i]) fr->vals[i]->S = fr->fmt[i](ps[i].V);
  fr->byp->On = bypass;
}

// What a stage remembers between frames: its width at the last paint, the hovering pointer and
// whether shift was held at the last pointer event.
struct stageState {
  double W = 866;
  bool hover = false, shift = false;
  double hx = 0, hy = 0;
};

// The pointer events of a device's stage, in stage units (the offset from the stage's origin
// over its scale). The device paints through `paint(ctx)`; `press(x, y)` may start `drag` (an
// optional) and the stage then holds the pointer; `moveDrag(x, y)` runs while it is held; the
// release ends the drag, through `release(x, y)` when the device has one; the cursor comes from
// `cursorAt`; `wheel(x, y, step)` takes the wheel (one that returns a bool keeps the page's
// scrolling where it returns false); `dbl(x, y)` and `tipAt(x, y)` are taken when the device has
// them.
template <class D>
void stageEvents(const std::shared_ptr<D>& d) {
  std::weak_ptr<D> w = d;
  ui::El* st = d->fr->stage.get();
  auto at = [st](const ui::Ev& e) {
    const double k = st->ak > 0 ? st->ak : 0;
    return k > 0 ? ui::pt{(e.X - st->ax) / k, (e.Y - st->ay) / k} : ui::pt{0, 0};
  };
  d->fr->cv->Paint = [w](ui::Ctx& c, ui::El&) {
    if (auto s = w.lock()) s->paint(c);
  };
  st->Listen("pointerdown", [w, st, at](ui::Ev& e) {
    auto s = w.lock();
    if (!s || e.Button != 0) return;
    ui::pt p = at(e);
    s->shift = e.Shift;
    s->press(p.x, p.y);
    if (s->drag) st->SetCapture();
  });
  st->Listen("pointermove", [w, st, at](ui::Ev& e) {
    auto s = w.lock();
    if (!s) return;
    ui::pt p = at(e);
    s->hover = true, s->hx = p.x, s->hy = p.y, s->shift = e.Shift;
    st->Cursor = s->cursorAt(p.x, p.y);
    if (s->drag) s->moveDrag(p.x, p.y);
  });
  auto end = [w](ui::Ev&) {
    if (auto s = w.lock()) s->drag.reset();
  };
  if constexpr (requires { d->release(0.0, 0.0); })
    st->Listen("pointerup", [w, at](ui::Ev& e) {
      if (auto s = w.lock()) {
        ui::pt p = at(e);
        s->release(p.x, p.y);
      }
    });
  else
    st->Listen("pointerup", end);
  st->Listen("pointercancel", end);
  st->Listen("pointerleave", [w](ui::Ev&) {
    if (auto s = w.lock()) s->hover = false;
  });
  if constexpr (std::is_same_v<decltype(d->wheel(0.0, 0.0, 0.0)), bool>)
    st->Listen("wheel", [w, at](ui::Ev& e) {
      auto s = w.lock();
      if (!s) return;
      ui::pt p = at(e);
      s->shift = e.Shift;
      if (s->wheel(p.x, p.y, std::isfinite(e.Step) ? e.Step : 0)) e.Prevent();
    });
  else
    st->Listen("wheel", [w, at](ui::Ev& e) {
      e.Prevent();
      auto s = w.lock();
      if (!s || e.Step == 0 || !std::isfinite(e.Step)) return;
      ui::pt p = at(e);
      s->shift = e.Shift;
      s->wheel(p.x, p.y, e.Step);
    });
  if constexpr (requires { d->dbl(0.0, 0.0); })
    st->Listen("dblclick", [w, at](ui::Ev& e) {
      if (auto s = w.lock()) {
        ui::pt p = at(e);
        s->dbl(p.x, p.y);
      }
    });
  if constexpr (requires { d->tipAt(0.0, 0.0); })
    st->TitleFn = [w] {
      auto s = w.lock();
      return s && s->hover ? s->tipAt(s->hx, s->hy) : std::string();
    };
}

// The arrow keys of a stage as a pad over two of the device's parameters.
template <class D>
void stageKeys(const std::shared_ptr<D>& d, int vert, int horiz, void (D::*commit)()) {
  std::weak_ptr<D> w = d;
  ui::padKeys(
      d->fr->stage, vert, horiz,
      [w, commit](int i, double v) {
        if (auto s = w.lock()) setParam(*s, size_t(i), v, commit);
      },
      [w](int i) {
        auto s = w.lock();
        return s ? s->ps[size_t(i)].V : 0.0;
      });
}

// The instance of a device on the plain kit frame (`dev`, from `kitFrame`, the label second in
// its bar): frame, nodes and the settings members; the canvases paint themselves with the frame.
// A device whose `params` takes the defaults flag answers `defaults` with it; another fills
// `defaults` itself.
template <class D>
InstP kitInst(const std::shared_ptr<D>& d) {
  auto in = std::make_shared<Inst>();
  in->el = d->dev->el;
  in->bar = d->dev;
  in->label = std::static_pointer_cast<ui::Txt>(d->dev->items[1]);
  in->layout = [d] { d->layout(); };
  in->draw = [] {};
  in->input = d->in;
  in->output = d->out;
  if constexpr (requires { d->params(true); }) {
    in->getParams = [d] { return d->params(false); };
    in->defaults = [d] { return d->params(true); };
  } else {
    in->getParams = [d] { return d->params(); };
  }
  in->setParams = [d](const base::Obj& s) { d->set(s); };
  in->resize = [] {};
  return in;
}

}  // namespace devices
