// What the dynamics devices share on the main thread: the back history, the sidechain tie, the
// saved-settings readers and the seam where the common effect frame will sit.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/devices.h"
#include "devices/dynamics/dynamics.h"
#include "devices/frames.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace dyn {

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

// A device's link to the channel whose sound keys it. The mixer's own link replaces this when
// it lands; until then the device binds by name (and by the stable id when the channel has one)
// through the host's sidechain hooks, which wire the compensating tap.
struct scTie {
  devices::Sidechain sc;
  wa::NodeP dst;
  std::weak_ptr<song::Track> track;
  std::string want;  // a remembered name that no channel bears yet
  int64_t wantId = 0;
  bool bound = false;  // a channel was linked (its pointer may have expired since)
  std::function<void()> unhook, changed;

  bool active() const { return !track.expired(); }
  std::string name() const;
  // Binds a channel (null unbinds) and tells the device.
  void link(const std::shared_ptr<song::Track>& t);
  // "scid" above 0 binds by id; else "sc": empty unbinds, another name unbinds and is remembered.
  void load(const base::Obj& o);
  // "sc" (the bound name or the remembered one) and "scid" when nonzero.
  void save(base::Obj& o) const;
  // Unbinds a channel that left the song; binds a remembered name once a channel bears it.
  void watch();
  ~scTie() {
    if (unhook) unhook();
  }
};

// The first entry under k when it is a finite number.
bool numAt(const base::Obj& o, std::string_view k, double& out);
// A tile value: the first finite number under k, clamped to 0..1.
bool unitAt(const base::Obj& o, std::string_view k, double& out);
// The host's preset, or an empty record.
const base::Obj& presetOf(const devices::Host& h);
// Loads saved values as values and defaults (the framework's applyPreset, over the host's
// preset; a missing preset leaves the parameters).
void loadParams(const devices::Host& h, std::vector<devices::Param>& ps);
devices::Param mkParam(const char* name, double def);
double clampUnit(double v);

}  // namespace dyn

namespace dyn {

// The buttons of the common effect frame, as a shell device answers them. The frame (built by
// the device framework) calls these from its randomize, back and bypass buttons; tests call them
// directly. Main thread.
struct fxOps {
  std::function<void()> randomize, back, bypass, snap;
  std::function<size_t()> depth;  // back snapshots held
  std::function<bool()> bypassed;
};
// The buttons of a shell device made by this library, or null.
fxOps* opsOf(const devices::Inst* in);
void setOps(const devices::Inst* in, std::shared_ptr<fxOps> ops);

// The main-thread half every shell device shares: parameters, bypass and back snapshots of the
// parameters with the device's settings record.
template <class Rec, size_t N>
struct shellCore {
  wa::ContextP ac;
  std::vector<devices::Param> ps;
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
  void putTiles(base::Obj& o, bool defs) const {
    for (auto& p : ps) o.Set(p.Name, defs ? p.Def : p.V);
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

}  // namespace dyn

namespace dyn {

// Fills the frame buttons of a shell device whose `apply` hands the settings over; `d` has
// randomize, undo, snap, hist and bypass (a shellCore).
template <class D>
void bindShell(const std::shared_ptr<devices::Inst>& in, const std::shared_ptr<D>& d, void (D::*apply)()) {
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
// press takes a back snapshot, a drag moves it by 0.02 a step, double click gives its default),
// the randomize, back and bypass buttons answering the device. `texts` rewrites the value texts
// from the parameters; the device calls it after each change it shows.
template <class D>
devices::InstP frameShell(devices::Host& h, const std::shared_ptr<D>& d, devices::fxShellCfg cfg, void (D::*commit)(),
                          devices::fxShellP& fr) {
  cfg.params = d->ps;
  fr = devices::newFxShell(h, cfg);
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
          if (auto s = w.lock()) {
            s->ps[i].V = clampUnit(v);
            ((*s).*commit)();
          }
        },
        d->ps[i].Def, 0.02);
  }
  fr->rnd->Listen("click", [w](ui::Ev&) {
    if (auto s = w.lock()) s->randomize();
  });
  fr->back->Listen("click", [w, commit](ui::Ev&) {
    if (auto s = w.lock(); s && s->undo()) ((*s).*commit)();
  });
  devices::fxShell* f = fr.get();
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

// Dresses a frame's extra button i as the sidechain button of a device with an `sc` tie: left
// aligned, `w` wide, in the mono face, reading "sc " and the linked channel's name or "sc none";
// a click opens the host's menu with "none" and the sources under the button. The button is lit
// while a channel is linked (`scLit`, from the device's draw).
template <class D>
ui::Btn* scButton(devices::fxShell& fr, size_t i, const devices::Host& h, const std::shared_ptr<D>& d,
                  const std::string& tip, double w) {
  ui::Btn* b = fr.extra.at(i).get();
  std::weak_ptr<D> wd = d;
  b->Align = "left";
  b->W = w;
  b->F.Mono = true;
  b->Title = tip;
  b->Fn = [wd] {
    auto s = wd.lock();
    return s && s->sc.active() ? "sc " + s->sc.name() : std::string("sc none");
  };
  b->Listen("click", [wd, b, list = h.sidechain.list, menu = h.menu](ui::Ev&) {
    if (!wd.lock() || !list || !menu) return;
    auto items = list();
    std::vector<std::string> names{"none"};
    for (auto& it : items) names.push_back(it.name);
    menu(names, b->ax, b->ay + b->R.H * b->ak + 4, [wd, items](int k) {
      auto s = wd.lock();
      if (!s) return;
      s->sc.link(k <= 0 || size_t(k) > items.size() ? nullptr : items[size_t(k - 1)].ref.lock());
    });
  });
  return b;
}

// The sidechain button wired for a device with an `sc` tie: a new link commits and lights the
// button, and every drawn frame looks after the link (a channel gone, a remembered name found).
template <class D>
ui::Btn* scWire(devices::fxShell& fr, devices::Inst& in, const devices::Host& h, const std::shared_ptr<D>& d,
                const std::string& tip, double w, void (D::*commit)()) {
  ui::Btn* b = scButton(fr, 0, h, d, tip, w);
  std::weak_ptr<D> wd = d;
  d->sc.changed = [wd, b, commit] {
    if (auto s = wd.lock()) {
      ((*s).*commit)();
      b->On = s->sc.active();
    }
  };
  in.draw = [wd, b] {
    if (auto s = wd.lock()) {
      s->sc.watch();
      b->On = s->sc.active();
    }
  };
  return b;
}

// A commit's last step on the frame: the value texts from the parameters, the bypass button lit
// while bypassed (nothing before the frame exists).
inline void frameShow(const devices::fxShellP& fr, const std::vector<devices::Param>& ps, bool bypass) {
  if (!fr) return;
  for (size_t i = 0; i < fr->vals.size() && i < ps.size() && i < fr->fmt.size(); i++)
    if (fr->fmt[i]) fr->vals[i]->S = fr->fmt[i](ps[i].V);
  fr->byp->On = bypass;
}

}  // namespace dyn

namespace dyn {

// The step grid of the gate and the filter: step 0 falls on beat 0 of what the channel plays, or
// on context time 0 while it is stopped. Main thread.
struct stepClock {
  wa::ContextP ac;
  std::function<double()> bpm, beat;
  std::function<bool()> playing;
  double lastT0 = -1;
  void from(const devices::Host& h) {
    ac = h.ac, bpm = h.bpm, beat = h.beat, playing = h.playing;
  }
  // (t0, step length) in seconds; a tempo of 0 or less (or not a number) counts as 120.
  std::pair<double, double> now() const {
    double b = bpm ? bpm() : 120;
    if (!(b > 0) || !std::isfinite(b)) b = 120;
    double step = 60 / b / 4, t0 = 0;
    if (playing && playing()) {
      double bt = beat ? beat() : 0;
      if (std::isfinite(bt)) t0 = ac->CurrentTime() - 4 * bt * step;
    }
    return {t0, step};
  }
  // True when the grid moved by more than 2 ms since the last look.
  bool moved() {
    double t0 = now().first;
    if (std::abs(t0 - lastT0) <= 0.002) return false;
    lastT0 = t0;
    return true;
  }
};

// Installs a whole settings record in a keyed processor (p, ok, on, sc, t0, step) at the start of
// the next quantum.
template <class P, class R>
void sendKeyed(wa::Context& ac, const std::shared_ptr<P>& proc, const R& rec, bool on, bool sc,
               std::pair<double, double> clk) {
  auto p = proc;
  R r = rec;
  ac.Send([p, r, on, sc, clk] {
    p->p = r;
    p->ok = true;
    p->on = on;
    p->sc = sc;
    p->t0 = clk.first;
    p->step = clk.second;
  });
}

// The 25 ms watcher of a keyed device: keeps its sidechain link and its step grid current.
template <class D>
void watchKeyed(devices::Host& h, const std::shared_ptr<D>& d, void (D::*apply)()) {
  std::weak_ptr<D> wd = d;
  h.timers.push_back(ui::setIntervalQuiet([wd, apply] {
    auto s = wd.lock();
    if (!s) return;
    s->sc.watch();
    if (s->clk.moved()) ((*s).*apply)();
  }, 25));
}

}  // namespace dyn

namespace dyn {

// The instance of a device on the plain kit frame (`dev`, with the label second in its bar):
// frame, nodes and the settings members; the canvases paint themselves with the frame.
template <class D>
std::shared_ptr<devices::Inst> kitInst(const std::shared_ptr<D>& d) {
  auto in = std::make_shared<devices::Inst>();
  in->el = d->dev->el;
  in->bar = d->dev;
  in->label = std::static_pointer_cast<ui::Txt>(d->dev->items[1]);
  in->layout = [d] { d->layout(); };
  in->draw = [] {};
  in->input = d->in;
  in->output = d->out;
  in->getParams = [d] { return d->params(); };
  in->setParams = [d](const base::Obj& s) { d->set(s); };
  in->resize = [] {};
  return in;
}

}  // namespace dyn

namespace dyn {

// "632" below 1 kHz, "1.0k" up to 10 kHz, "10k" above: the frequency texts of every stage.
std::string hzText(double f);
// "+1.8", "-0.5": one decimal with the sign always shown (0 reads "+0.0").
std::string signed1(double v);
// printf into a short text.
std::string fmtS(const char* f, ...) __attribute__((format(printf, 1, 2)));

// What a stage remembers between frames: its width at the last paint and the hovering pointer.
struct stageState {
  double W = 866;
  bool hover = false;
  double hx = 0, hy = 0;
};

// The pointer events of a device's stage, in stage units (the offset from the stage's origin
// over its scale). The device paints through `paint(ctx)`; `press(x, y)` may start `drag` (an
// optional) and the stage then holds the pointer; `moveDrag(x, y)` runs while it is held; the
// cursor comes from `cursorAt`; `wheel(x, y, step)`, `dbl(x, y)` and `tipAt(x, y)` are taken
// when the device has them.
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
    s->press(p.x, p.y);
    if (s->drag) st->SetCapture();
  });
  st->Listen("pointermove", [w, st, at](ui::Ev& e) {
    auto s = w.lock();
    if (!s) return;
    ui::pt p = at(e);
    s->hover = true, s->hx = p.x, s->hy = p.y;
    st->Cursor = s->cursorAt(p.x, p.y);
    if (s->drag) s->moveDrag(p.x, p.y);
  });
  auto end = [w](ui::Ev&) {
    if (auto s = w.lock()) s->drag.reset();
  };
  st->Listen("pointerup", end);
  st->Listen("pointercancel", end);
  st->Listen("pointerleave", [w](ui::Ev&) {
    if (auto s = w.lock()) s->hover = false;
  });
  st->Listen("wheel", [w, at](ui::Ev& e) {
    e.Prevent();
    auto s = w.lock();
    if (!s || e.Step == 0 || !std::isfinite(e.Step)) return;
    ui::pt p = at(e);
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
        if (auto s = w.lock()) {
          s->ps[size_t(i)].V = clampUnit(v);
          ((*s).*commit)();
        }
      },
      [w](int i) {
        auto s = w.lock();
        return s ? s->ps[size_t(i)].V : 0.0;
      });
}

}  // namespace dyn
