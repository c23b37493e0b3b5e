// The granular synth device "xb-24": the processor and its messages, the four parameters and
// their texts, the source in use, live and timed notes, saved settings and samples, loading a
// file and randomize. Main thread only; the processor is reached through the context's Send.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/platform.h"
#include "base/random.h"
#include "builtin/granular/granular.h"
#include "devices/devices.h"
#include "devices/made.h"
#include "media/codec.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace granular {

namespace {


// Ties the device together: user gestures, sequencer calls and saved settings change `xbDev` on
// the main thread, and the results reach the processor as messages through `postMsg`. `xb24Create`
// builds the shell, the processor and the first source in that order, then wires the handlers to
// the methods. A change of source goes through `useSource`, a change of parameter through `setP`,
// so the stored state and what the processor was sent move together. Live notes are sent without a
// time and tracked in `held`, while `trigger` sends an on and an off with times and a shared id.
bool finiteNum(const base::Value& v, double& out) {
  if (auto* d = v.num())
    out = *d;
  else if (auto* i = v.integer())
    out = double(*i);
  else
    return false;
  return std::isfinite(out);
}

}  // namespace

// Far wider than the range of 24 to 96 offered in `xb24Create`; it only bounds what a caller can
// pass in.
bool notePlayable(double n) { return std::isfinite(n) && std::fabs(n) <= 1000; }

std::string paramText(int i, double v) {
  // Rounds halves up. Grain length is exponential in v: 0 gives 20 ms, 0.6 gives 121 ms and 1
  // gives 400 ms.
  auto whole = [](double x) { return std::to_string(int64_t(std::floor(x + 0.5))); };
  switch (i) {
    case 0: return "spread " + whole(100 * v) + "%";
    case 1: return "speed " + whole(100 * v) + "%";
    case 2: return "grain " + whole(1000 * 0.02 * std::pow(20.0, v)) + " ms";
    default: return "drive " + whole(100 * v) + "%";
  }
}

// The same curve as the grain text in `paramText`, in seconds; change both together or the label
// will disagree with the sound.
double xbDev::grainSecs() const { return 0.02 * std::pow(20.0, p[2]); }

void xbDev::postMsg(xbMsg m) {
  // The tap comes before the audio check, so it sees messages even on a device without a
  // processor.
  if (tap) tap(m);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  xbProc* pr = proc.get();
  // The shared box gives `send` a message it can modify, though the closure itself is const. The
  // current time is read when the closure runs, not when the message is posted.
  auto box = std::make_shared<xbMsg>(std::move(m));
  ac->Send([c, pr, box] { pr->send(*box, c->CurrentTime()); });
}

void xbDev::useSource(xbSrcP s) {
  src = std::move(s);
  columns = 0;
  sendSource();
}

void xbDev::sendSource() {
  if (!src) return;
  xbMsg m;
  m.t = xbKind::buf;
  // A copy, because the processor swaps the message's samples for its own, while `src` is still
  // needed for drawing and saving.
  m.data = src->data;
  m.sr = src->sr;
  m.per = src->per;
  // Loaded sources carry root 0, meaning none is known, and are then played as if recorded at note
  // 48.
  m.root = src->root == 0 ? 48 : src->root;
  postMsg(std::move(m));
}

void xbDev::refreshText(int i) {
  if (sh && size_t(i) < sh->vals.size()) sh->vals[size_t(i)]->S = paramText(i, p[size_t(i)]);
}

void xbDev::setP(int i, double v) {
  // Bad input is dropped here, before the clamp, since `std::clamp` would let a NaN through.
  if (i < 0 || i > 3 || !std::isfinite(v)) return;
  p[size_t(i)] = std::clamp(v, 0.0, 1.0);
  refreshText(i);
  sendBirds();
}

void xbDev::light(double n, bool on) {
  double k = n - 36;
  // The keyboard shows 13 keys from note 36: note 40 lights key 4, while 36.5 and 49 light
  // nothing.
  if (!sh || !sh->keys || k < 0 || k > 12 || k != std::floor(k)) return;
  sh->keys->dn[size_t(k)] = on;
}

void xbDev::liveOn(double n, double v) {
  if (ac) ac->Resume();
  // `at` and `id` stay 0, which sets live notes apart from timed ones, whose ids start at 1.
  xbMsg m;
  m.t = xbKind::on;
  m.n = n;
  m.v = v;
  postMsg(std::move(m));
  lit.insert(n);
  light(n, true);
}

void xbDev::liveOff(double n) {
  xbMsg m;
  m.t = xbKind::off;
  m.n = n;
  postMsg(std::move(m));
  lit.erase(n);
  light(n, false);
}

void xbDev::noteOn(double n, double v) {
  // A note already held is ignored, so repeated presses start one voice until `noteOff` releases
  // it.
  if (!notePlayable(n) || !std::isfinite(v) || held.count(n)) return;
  held.insert(n);
  liveOn(n, std::clamp(v, 0.0, 1.0));
}

void xbDev::noteOff(double n) {
  // An off without a matching `noteOn` sends nothing.
  if (!held.count(n)) return;
  held.erase(n);
  liveOff(n);
}

void xbDev::trigger(double n, double v, double t, double d) {
  if (!notePlayable(n) || !std::isfinite(v) || !std::isfinite(t) || !std::isfinite(d)) return;
  double now = ac ? ac->CurrentTime() : 0;
  // A late note starts now and keeps its full length: with now = 10, t = 9.5 and d = 0.25 it
  // sounds from 10 to 10.25.
  double at = std::max(t, now);
  int64_t id = ++ids;
  xbMsg a;
  a.t = xbKind::on;
  a.at = at;
  a.n = n;
  a.v = std::clamp(v, 0.0, 1.0);
  a.id = id;
  postMsg(std::move(a));
  xbMsg b;
  b.t = xbKind::off;
  b.at = at + std::max(0.0, d);
  b.n = n;
  b.id = id;
  postMsg(std::move(b));
  // The lights may fire after the device has gone, so they hold it weakly.
  std::weak_ptr<xbDev> w = self;
  ui::kitAt(now, [w, n] {
    if (auto x = w.lock()) {
      x->lit.insert(n);
      x->light(n, true);
    }
  }, t);
  ui::kitAt(now, [w, n] {
    if (auto x = w.lock())
      if (!x->held.count(n)) {
        x->lit.erase(n);
        x->light(n, false);
      }
  }, t + d);
}

void xbDev::randomize() {
  scatterFlock();
  // A loaded file is kept; only a built-in source is replaced. Speed, parameter 1, is left alone
  // as well.
  if (src && src->gen) {
    srcChoice c = randomSource(src->kind);
    useSource(xbSource(c.kind, c.seq, c.name));
  }
  setP(0, 0.05 + 0.8 * base::rnd());
  setP(2, 0.3 + 0.6 * base::rnd());
  setP(3, 0.2 + 0.7 * base::rnd());
}

void xbDev::fileSource(const std::string& fileName, const std::vector<uint8_t>& bytes) {
  wa::BufferP b;
  std::string err = ac ? media::decodeAudioData(*ac, media::byteView(bytes.data(), bytes.size()), b)
                       : std::string("no audio");
  if (!err.empty() || !b) {
    // The current source stays; only its name tells that the file could not be read.
    if (src) {
      // The copy is renamed instead of the shared source. Nothing is sent, because the samples are
      // unchanged and the processor goes on playing them.
      auto s = std::make_shared<xbSrc>(*src);
      s->name = "can not read the file";
      src = s;
    }
    return;
  }
  useSource(fileSourceOf(*b, fileName));
}

void xbDev::sampleSource(const std::string& name, const std::vector<float>& data, double rate) {
  // Written as a negated range so that a NaN rate fails too. Unlike `fileSourceOf`, this neither
  // trims nor rescales, so a saved sample returns at the level it had.
  if (!(rate >= 1000 && rate <= 768000) || data.empty()) return;
  auto s = std::make_shared<xbSrc>();
  s->data = data;
  // A saved source is ours and was finite when saved; a broken file may not be.
  for (float& x : s->data)
    if (!std::isfinite(x)) x = 0;
  s->sr = rate;
  s->name = name;
  s->dur = double(data.size()) / rate;
  s->gen = false;
  useSource(s);
}

base::ObjP xbDev::getParams() const {
  auto o = base::newObj();
  auto l = base::newList();
  for (double v : p) l->push_back(base::Value(v));
  o->Set("p", base::Value(l));
  // Only a built-in source is described by its kind; a loaded one travels through `getSample`
  // instead.
  if (src && src->gen) o->Set("kind", double(src->kind));
  return o;
}

void xbDev::setParams(const base::Obj& s) {
  if (const base::Value* pv = s.find("p"); pv && pv->list()) {
    const base::List& l = *pv->list();
    // A short list leaves the remaining parameters as they were, and an entry that isn't a finite
    // number is skipped.
    for (size_t i = 0; i < 4 && i < l.size(); i++) {
      double x = 0;
      if (finiteNum(l[i], x)) setP(int(i), x);
    }
    sendBirds();
  }
  if (const base::Value* kv = s.find("kind")) {
    double k = 0;
    // The range is tested before the cast, so the conversion to int can't overflow; 2.7 selects
    // kind 2. A loaded source is not displaced, and the kind already in use is not synthesised
    // again.
    if (finiteNum(*kv, k) && src && src->gen && k >= 0 && k < 4 && int(std::floor(k)) != src->kind) {
      int kind = int(std::floor(k));
      useSource(xbSource(kind, defaultSeq(), kindNames[kind]));
    }
  }
}

devices::InstP xb24Create(devices::Host& h) {
  auto D = std::make_shared<xbDev>();
  xbDev* d = D.get();
  d->self = D;
  d->ac = h.ac;
  d->scaleF = h.scale;
  d->sh = devices::newInstShell(h, "xb-24",
                                {"spread: a tight flock is a clear tone, a wide flock is a cloud",
                                 "speed: how fast the birds fly", "grain: the length of each small piece of sound",
                                 "drive: how hard the sound is pushed"},
                                {84, 84, 84, 84}, {}, {"load"});
  devices::instShell& sh = *d->sh;
  sh.base = 36;
  sh.rnd->Title = "randomize: scatter the flock and give it a new path";
  d->loadB = sh.extra[0];
  d->loadB->Glyph = ui::gFolder;
  d->loadB->Title = "load an audio file. you can also drop a file on the window";
  {
    // The bar reads: title, name, spacer, "load", the four values, spacer.
    auto& it = sh.d->items;
    auto l = std::find(it.begin(), it.end(), ui::WdP(d->loadB));
    auto v = std::find(it.begin(), it.end(), ui::WdP(sh.vals[0]));
    // Moves the "load" button from behind the values to just before the first one; the items
    // between shift right by one.
    if (l != it.end() && v != it.end() && l > v) std::rotate(v, l, l + 1);
  }
  sh.stage->Cursor = "crosshair";
  for (int i = 0; i < 4; i++) {
    d->refreshText(i);
    ui::bindDrag(*sh.vals[size_t(i)], d->scaleF, [d, i] { return d->p[size_t(i)]; },
                 [d, i](double v) { d->setP(i, v); }, d->defs[size_t(i)], 0.03);
  }
  // Without a context there is no processor, but the source, parameters and view still work, as
  // `postMsg` then returns early.
  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->proc = std::make_shared<xbProc>(ac.SampleRate);
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    if (h.out) d->node->Connect(h.out);
  }
  d->src = xbSource(0, defaultSeq(), "growl");
  d->prev = ui::now();
  if (d->proc) {
    // The device owns the processor, so mail handlers holding the device strongly would form a
    // cycle that never frees.
    std::weak_ptr<xbDev> W = D;
    d->proc->mail.Init(*d->node, [W](const xbFired& r) {
      if (auto x = W.lock()) x->onFired(r);
    });
    d->proc->seen.Init(*d->node, [W](const xbSeen& s) {
      if (auto x = W.lock()) x->onSeen(s);
    });
  }
  // These three post messages, so they must follow the creation of the processor.
  d->scatterFlock();
  d->sendSource();
  d->sendBirds();

  sh.rnd->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->randomize(); }); });
  std::weak_ptr<xbDev> W = D;
  d->loadB->Listen("click", [W](ui::Ev&) {
    // The dialog can outlast the device, hence the weak pointer checked on its return.
    base::openFileDialog("audio", [W](std::string name, std::string bytes) {
      auto x = W.lock();
      if (!x) return;
      ui::safely([&] { x->fileSource(name, std::vector<uint8_t>(bytes.begin(), bytes.end())); });
    });
  });
  sh.d->el->Listen("drop", [d](ui::Ev& e) {
    e.Prevent();
    if (e.Drops.empty()) return;
    ui::safely([&] { d->fileSource(e.Drops[0].Name, e.Drops[0].Data); });
  });
  ui::El* st = sh.stage.get();
  // The pointer over the view, in the flock's field.
  auto at = [d, st](const ui::Ev& e) {
    double k = st->ak != 0 ? st->ak : 1;
    double x = (e.X - st->ax) / k - 1, y = (e.Y - st->ay) / k - 1;
    double w = d->sh->hero.w, h = d->sh->hero.h;
    // Scales from the drawn size to the fixed field: on a view 434 wide, x = 100 becomes 200 of
    // 868. A view with no size skips the division.
    d->fl.px = w > 0 ? x * xbDev::W / w : x;
    d->fl.py = h > 0 ? y * xbDev::H / h : y;
    d->sendBirds();
  };
  st->Listen("pointerdown", [d, st, at](ui::Ev& e) {
    if (e.Button != 0) return;
    // Capture keeps the moves and the release coming here when the pointer leaves the view during
    // a drag.
    st->SetCapture();
    // Set before `at`, whose `sendBirds` carries the flag along with the position.
    d->fl.pointer = true;
    at(e);
  });
  st->Listen("pointermove", [d, at](ui::Ev& e) {
    if (d->fl.pointer) at(e);
  });
  auto up = [d](ui::Ev&) {
    if (!d->fl.pointer) return;
    d->fl.pointer = false;
    d->sendBirds();
  };
  st->Listen("pointerup", up);
  st->Listen("pointercancel", up);
  sh.press = [d](double n) { d->noteOn(n, 0.8); };
  sh.release = [d](double n) { d->noteOff(n); };
  sh.cv->Paint = [d](ui::Ctx& c, ui::El&) {
    ui::safely([&] {
      d->sh->hero.begin(c);
      d->drawFlock(c, d->lastDt);
    });
  };

  devices::InstP in = sh.inst();
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{24, 96, {}});
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->fresh = [d](uint64_t seed) {
    if (d->proc) d->proc->fresh();
    // The flock starts where the seed scatters it and flies the seed's path from its start, so
    // that the grains read the same places of the source every time.
    uint64_t s = seed;
    d->fl.pointer = false;
    // A splitmix64 generator whose top 53 bits become a number from 0 up to, but not including, 1.
    // It advances the local `s` by reference, so it must not be kept beyond this call.
    d->scatterFlock([&s] {
      uint64_t x = (s += 0x9e3779b97f4a7c15ull);
      x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
      x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
      return double((x ^ (x >> 31)) >> 11) * 0x1.0p-53;
    });
  };
  in->noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in->noteOff = [d](double n) { d->noteOff(n); };
  in->panic = [d] {
    xbMsg m;
    m.t = xbKind::panic;
    d->postMsg(std::move(m));
  };
  in->bend = [d](double semi) {
    // A bend past four octaves overflows the read speeds; non-finite ones are ignored.
    if (!std::isfinite(semi) || !d->ac || !d->proc) return;
    semi = std::clamp(semi, -48.0, 48.0);
    xbProc* p = d->proc.get();
    // Goes to the processor directly, not as an `xbMsg`, so `tap` doesn't see it.
    d->ac->Send([p, semi] { p->bend = semi; });
  };
  in->getSample = [d]() -> std::optional<devices::Sample> {
    // Built-in sources return nothing, since their kind in `getParams` is enough to synthesise one
    // again.
    if (!d->src || d->src->gen) return std::nullopt;
    return devices::Sample{d->src->name, d->src->data, d->src->sr};
  };
  in->setSample = [d](const devices::Sample& s) { d->sampleSource(s.name, s.data, s.rate); };
  in->getParams = [d] { return d->getParams(); };
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [] {
    auto o = base::newObj();
    auto l = base::newList();
    // Must match the initial `p` and `defs` in `xbDev`, and kind 0 the source made in
    // `xb24Create`.
    for (double v : {0.25, 0.35, 0.6, 0.25}) l->push_back(base::Value(v));
    o->Set("p", base::Value(l));
    o->Set("kind", 0.0);
    return o;
  };
  in->settle = [d] { d->sendBirds(); };
  in->draw = [d] { d->drawHook(ui::now()); };
  in->dispose = [D] { D->fl.pointer = false; };
  // Registers the device under its instance, which is how `xbOf` finds it.
  devices::madeOf<xbDev>().add(in.get(), D);
  // Comes last because `setParams` posts messages, updates the value texts and may replace the
  // first source.
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  return in;
}

xbDevP xbOf(const devices::Inst& in) {
  return devices::madeOf<xbDev>().of(in);
}

void registerGranular() {
  devices::registerInstrument("xb-24", xb24Create, true);
}

}  // namespace granular
