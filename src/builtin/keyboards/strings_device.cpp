// The string machine and bowed string device: its five settings and their texts, notes to the
// processor, the settle step, moods and randomize, the audition phrase, saved settings and the
// create function. Main thread only; the processor is reached through the context's Send.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/random.h"
#include "builtin/keyboards/keyboards.h"
#include "builtin/keyboards/room_out.h"
#include "builtin/keyboards/texts.h"
#include "devices/made.h"
#include "ui/timers.h"
#include "wa/convolver.h"
#include "wa/compressor.h"
#include "wa/nodes.h"

namespace keyboards {

namespace {

const char* const flatKeys[5] = {"blend", "ens", "speed", "pres", "pos"};
const char* const stateKeys[5] = {"Blend", "Ens", "Speed", "Pres", "Pos"};
const xe4P xe4Defaults{};
// Notes past this are no pitch at all; bends past four octaves only push the string out of
// hearing (and 2^(st/12) out of range).
constexpr double noteMost = 1000, bendMost = 48;
constexpr size_t textMost = 64;

double* member(xe4P& p, size_t i) {
  double* f[5] = {&p.Blend, &p.Ens, &p.Speed, &p.Pres, &p.Pos};
  return f[i];
}

double numOf(const base::Value& v, bool& ok) {
  ok = true;
  if (auto* d = v.num()) return *d;
  if (auto* i = v.integer()) return double(*i);
  ok = false;
  return 0;
}

}  // namespace

const std::vector<std::pair<std::string, moodT>>& xe4Moods() {
  static const std::vector<std::pair<std::string, moodT>> t = {
      {"machine", {{{{0, 0.12}, {0.72, 1.0}, {0.3, 0.6}, {0.3, 0.6}, {0.2, 0.5}}}}},
      {"section", {{{{0.35, 0.62}, {0.45, 0.78}, {0.35, 0.7}, {0.35, 0.65}, {0.15, 0.45}}}}},
      {"solo", {{{{0.86, 1.0}, {0, 0.18}, {0.3, 0.6}, {0.42, 0.72}, {0.12, 0.35}}}}},
      {"flautando", {{{{0.6, 1.0}, {0.08, 0.4}, {0.62, 0.95}, {0.08, 0.28}, {0.55, 0.92}}}}},
      {"ponticello", {{{{0.6, 1.0}, {0, 0.32}, {0.2, 0.5}, {0.6, 0.95}, {0, 0.07}}}}},
      {"chamber", {{{{0.5, 0.8}, {0.25, 0.5}, {0.25, 0.55}, {0.4, 0.7}, {0.25, 0.6}}}}},
  };
  return t;
}

std::string xe4Text(size_t i, const xe4P& p) {
  switch (i) {
    case 0:
      if (p.Blend < 0.04) return "blend machine";
      if (p.Blend > 0.96) return "blend solo bow";
      return "blend " + whole(100 * p.Blend) + "% bow";
    case 1:
      if (p.Ens < 0.03) return "ensemble off";
      return "ensemble " + fmt("%.2f", 0.45 + 0.35 * p.Ens) + " hz";
    case 2:
      return "speed " + whole(8 + 72 * p.Speed) + " cm/s";
    default:
      return "press " + whole(20 + 380 * p.Pres) + " g";
  }
}

std::string xe4Contact(double pos) { return "contact " + whole(100 * (0.03 + 0.3 * pos)) + "% from bridge"; }

xe4DevP xe4Of(const devices::Inst& in) { return devices::madeOf<xe4Dev>().of(in); }

double xe4Dev::now() const { return ac ? ac->CurrentTime() : 0; }

double& xe4Dev::val(int i) { return *member(P, size_t(i)); }

double* xe4Dev::field(const std::string& k) {
  for (size_t i = 0; i < 5; i++)
    if (k == flatKeys[i]) return member(P, i);
  return nullptr;
}

devices::flatT xe4Dev::flat() {
  devices::flatT f;
  f.keys = devices::fixedKeys({"blend", "ens", "speed", "pres", "pos"});
  std::weak_ptr<xe4Dev> W = self;
  devices::flatPtr(f, [W](const std::string& k) -> double* {
    auto d = W.lock();
    return d ? d->field(k) : nullptr;
  });
  return f;
}

std::string xe4Dev::state() const {
  std::string s = "{";
  xe4P p = P;
  for (size_t i = 0; i < 5; i++) {
    if (i) s += ",";
    s += "\"";
    s += stateKeys[i];
    s += "\":" + base::jsNum(*member(p, i));
  }
  return s + "}";
}

void xe4Dev::queueMsg(xe4K k, bool hasN, double at, double n, double v, double sp) {
  xe4Msg m;
  m.t = k, m.hasN = hasN, m.at = at, m.n = n, m.v = v, m.sp = sp;
  if (tap) tap(m);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  std::shared_ptr<xe4Proc> pr = proc;
  ac->Send([c, pr, m] { pr->send(m, c->CurrentTime()); });
}

void xe4Dev::noteOn(double n, double v) {
  if (!std::isfinite(n) || std::fabs(n) > noteMost || !std::isfinite(v) || held.count(n)) return;
  held.insert(n);
  last = n;
  if (ac) ac->Resume();
  queueMsg(xe4K::on, false, 0, n, std::clamp(v, 0.0, 1.0), 0);
}

void xe4Dev::noteOff(double n) {
  if (!held.count(n)) return;
  held.erase(n);
  queueMsg(xe4K::off, false, 0, n, 0, 0);
}

void xe4Dev::playAt(double n, double v, double t, double d) {
  if (ac) ac->Resume();
  queueMsg(xe4K::on, false, t, n, v, 0);
  queueMsg(xe4K::off, false, t + d, n, 0, 0);
  std::weak_ptr<xe4Dev> W = self;
  ui::kitAt(now(), [W, n] {
    if (auto x = W.lock())
      if (x->sh) x->sh->light(n, 140);
  }, t);
}

void xe4Dev::trigger(double n, double v, double t, double d) {
  if (!std::isfinite(n) || std::fabs(n) > noteMost || !std::isfinite(v) || !std::isfinite(t) || !std::isfinite(d))
    return;
  playAt(n, std::clamp(v, 0.0, 1.0), std::max(t, now()), std::max(0.0, d));
}

void xe4Dev::panic() {
  queueMsg(xe4K::panic, false, 0, 0, 0, 0);
  // A lost note-off is what a panic answers: the held notes are forgotten and their keys go
  // dark, so their next press plays again.
  if (sh)
    for (double n : held) {
      double x = n - sh->base - 12 * sh->oct;
      if (x >= 0 && x <= 12 && x == std::floor(x)) sh->keys->dn[size_t(x)] = false;
    }
  held.clear();
}

void xe4Dev::settle() {
  if (sh)
    for (size_t i = 0; i < 4 && i < sh->vals.size(); i++) sh->vals[i]->S = xe4Text(i, P);
  if (!dirty) return;
  dirty = false;
  if (!ac || !proc) return;
  std::shared_ptr<xe4Proc> pr = proc;
  xe4P copy = P;
  ac->Send([pr, copy] {
    pr->p = copy;
    pr->ok = true;
  });
}

void xe4Dev::stepMorph(double nowMs) {
  if (!morph) return;
  // Past 180 ms it is done, whatever the rounding of the clock's difference.
  double h = nowMs >= morph->t0 + 180 ? 1 : std::clamp((nowMs - morph->t0) / 180, 0.0, 1.0);
  for (size_t i = 0; i < 5; i++) {
    double a = *member(morph->from, i), b = *member(morph->to, i);
    *member(P, i) = a + h * (b - a);
  }
  dirty = true;
  if (h >= 1) morph.reset();
}

void xe4Dev::randomize() {
  const auto& moods = xe4Moods();
  std::vector<const std::pair<std::string, moodT>*> pick;
  for (auto& m : moods)
    if (m.first != mood) pick.push_back(&m);
  std::sort(pick.begin(), pick.end(), [](auto* a, auto* b) { return a->first < b->first; });
  if (pick.empty()) return;
  size_t k = std::min(pick.size() - 1, size_t(std::floor(base::rnd() * double(pick.size()))));
  const moodT& r = pick[k]->second;
  xe4P to;
  for (size_t i = 0; i < 5; i++) {
    double u = base::rnd();
    *member(to, i) = r.r[i][0] + (r.r[i][1] - r.r[i][0]) * u;
  }
  mood = pick[k]->first;
  morph = morphT{P, to, ui::now()};
  if (!playing || !playing()) audition();
}

void xe4Dev::audition() {
  queueMsg(xe4K::panic, false, 0, 0, 0, 0);
  const double root = std::trunc(sh ? 12 * sh->oct + sh->base : 48);
  const double start = now() + 0.1, step = 15.0 / 76;
  static const int chords[4][4] = {{0, 7, 12, 16}, {-3, 4, 9, 12}, {-7, 0, 5, 9}, {-5, 2, 7, 11}};
  static const int mel[10][3] = {{0, 24, 8},  {8, 23, 4},  {12, 19, 4}, {16, 21, 12}, {28, 19, 4},
                                 {32, 17, 6}, {38, 21, 2}, {40, 24, 8}, {48, 26, 8},  {56, 23, 8}};
  for (int i = 0; i < 64; i++) {
    double at = start + i * step;
    if (i % 16 == 0)
      for (int iv : chords[i / 16]) playAt(root + iv, 0.7, at, 3.0789473684210527);
    for (auto& m : mel)
      if (m[0] == i) playAt(root + m[1], 0.9, at + 0.004, m[2] * step + 0.05);
  }
}

base::ObjP xe4Dev::getParams() {
  auto extra = base::newObj();
  extra->kv.push_back({"mood", mood});
  return flat().obj([this] { return state(); }, {}, extra.get());
}

base::ObjP xe4Dev::defaults() const {
  auto o = base::newObj();
  xe4Dev tmp;
  o->kv.push_back({"state", tmp.state()});
  o->kv.push_back({"mood", std::string("section")});
  return o;
}

void xe4Dev::setParams(const base::Obj& s) {
  if (s.kv.empty()) return;
  devices::flatT f = flat();
  if (const base::Value* st = s.find("state"); st && st->str()) {
    auto [v, okp] = base::parseJSON(*st->str());
    if (okp && v.obj()) {
      xe4P np{0, 0, 0, 0, 0};
      for (size_t i = 0; i < 5; i++)
        if (const base::Value* m = v.obj()->find(stateKeys[i])) {
          bool ok = false;
          double x = numOf(*m, ok);
          // Loaded values outside 0..1 would drive the ensemble's reads out of their line.
          if (ok && std::isfinite(x)) *member(np, i) = std::clamp(x, 0.0, 1.0);
          else if (ok) *member(np, i) = x > 0 ? 1 : 0;
        }
      auto back = f.keep(s);
      P = np;
      back();
      morph.reset();
    }
  }
  if (const base::Value* m = s.find("mood"); m && m->str() && !m->str()->empty()) mood = cutText(*m->str(), textMost);
  f.apply(s);
  dirty = true;
  settle();
}

devices::InstP xe4Create(devices::Host& h) {
  auto D = std::make_shared<xe4Dev>();
  xe4Dev* d = D.get();
  d->self = D;
  d->ac = h.ac;
  d->playing = h.playing;
  d->scale = h.scale;
  d->sh = devices::newInstShell(
      h, "xe-4",
      {"blend: from the divide-down string machine to the solo bowed string",
       "ensemble: how far the three bucket brigade taps swing. the crank wheel grows",
       "speed: how fast the bow travels. louder and longer strokes",
       "pressure: how hard the bow presses. the friction curve grows. too much and it scratches"},
      {120, 120, 112, 96}, {}, {});
  d->sh->base = 48;
  d->sh->rnd->Title = "randomize: a new player. machine, section or solo bow. every setting changes";
  std::weak_ptr<xe4Dev> W = D;
  d->sh->rnd->Listen("click", [W](ui::Ev&) {
    if (auto x = W.lock()) x->randomize();
  });
  const double resets[4] = {0.45, 0.6, 0.45, 0.5};
  for (int i = 0; i < 4; i++) {
    ui::bindDrag(*d->sh->vals[size_t(i)], d->scale, [d, i] { return d->val(i); },
                 [d, i](double v) {
                   if (!std::isfinite(v)) return;
                   d->val(i) = std::clamp(v, 0.0, 1.0);
                   d->dirty = true;
                 },
                 resets[i], 0.02);
  }
  d->sh->press = [d](double n) {
    if (d->held.count(n)) return;
    d->noteOn(n, 0.9);
    d->sh->light(n, 140);
  };
  d->sh->release = [d](double n) { d->noteOff(n); };

  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->proc = std::make_shared<xe4Proc>(ac.SampleRate);
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    d->room = makeRoomOut(ac, d->node, h.out, 2.6, 3, 0.28);
    const roomOut& r = d->room;
    d->sum = r.sum, d->wet = r.wet, d->comp = r.comp, d->outG = r.outG;
  }
  d->buildPanel();

  devices::InstP in = d->sh->inst();
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{28, 96, {}});
  in->resize = [] {};
  in->noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in->noteOff = [d](double n) { d->noteOff(n); };
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->panic = [d] { d->panic(); };
  in->bend = [d](double st) {
    if (!std::isfinite(st) || !d->ac || !d->proc) return;
    st = std::clamp(st, -bendMost, bendMost);
    std::shared_ptr<xe4Proc> pr = d->proc;
    d->ac->Send([pr, st] { pr->bT = st; });
  };
  in->settle = [d] { d->settle(); };
  d->flat().bind(*in, [d] { return d->state(); }, [d] {
    auto e = base::newObj();
    e->kv.push_back({"mood", d->mood});
    return e;
  });
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [d] { return d->defaults(); };
  in->draw = [d] { d->paint(); };
  in->fresh = [d](uint64_t seed) {
    d->room.reseed(seed);
    if (d->proc) d->proc->fresh();
  };
  in->dispose = [D] {
    D->morph.reset();
    D->tap = nullptr;
  };
  devices::madeOf<xe4Dev>().add(in.get(), D);
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  // The first record goes out now: a channel that is not selected neither paints nor settles its
  // panel, and its notes would meet a mute processor.
  d->settle();
  return in;
}

}  // namespace keyboards
