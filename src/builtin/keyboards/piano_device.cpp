// The modelled piano device: the parameter path (value texts, settle, the table pool), notes and
// hit markers, the sustain latch, the demo phrase, saved settings, archetypes and randomize, the
// room and the create function; and the registry rows of the string machine and the piano.
// Main thread only; the processor is reached through the context's Send and the bundles' flags.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "base/random.h"
#include "builtin/keyboards/keyboards.h"
#include "builtin/keyboards/texts.h"
#include "devices/devices.h"
#include "devices/made.h"
#include "ui/timers.h"
#include "wa/compressor.h"
#include "wa/convolver.h"
#include "wa/nodes.h"

namespace keyboards {

namespace {

const xkP xkDefault{};
constexpr double noteMost = 1000;
// Bent past an octave, the low, lightly damped partials turn faster than a quarter cycle a
// sample, where the bridge coupling feeds them instead of draining them: the strings would blow
// up. Bends stay within an octave either way.
constexpr double bendMost = 12;
constexpr size_t archMost = 64;

bool numOf(const base::Value& v, double& out) {
  if (auto* d = v.num()) out = *d;
  else if (auto* i = v.integer()) out = double(*i);
  else return false;
  return !std::isnan(out);
}

// The twelve float fields in the order randomize draws them after `Uni`.
double* floatField(xkP& p, size_t i) {
  double* f[12] = {&p.Hard, &p.Detune, &p.Stiff, &p.Pedal, &p.Strike, &p.Sustain,
                   &p.Bright, &p.Board, &p.Noise, &p.Drift, &p.Res, &p.Room};
  return f[i];
}
const char* const floatNames[12] = {"Hard",  "Detune", "Stiff", "Pedal", "Strike", "Sustain",
                                    "Bright", "Board", "Noise", "Drift", "Res",    "Room"};
// The range a loaded field is kept in: 0..1 except where the laws need more room.
std::array<double, 2> floatRange(size_t i) {
  if (i == 4) return {0.02, 0.5};
  if (i == 5) return {0.05, 4};
  if (i == 10) return {0, 2};
  return {0, 1};
}

}  // namespace

std::string xkText(const std::string& key, const xkP& p, double effPedal) {
  if (key == "hard") {
    static const char* const names[6] = {"felt", "soft", "warm", "firm", "hard", "steel"};
    int i = std::clamp(int(std::floor(std::clamp(p.Hard, 0.0, 1.0) * 6)), 0, 5);
    return std::string("hammer ") + names[i];
  }
  if (key == "detune") {
    double s = 30 * p.Detune * p.Detune;
    return "unison " + fmt(s < 10 ? "%.1f" : "%.0f", s) + " ct";
  }
  if (key == "stiff") return "stiff b " + fmt("%.1e", xkLawB(60, p.Stiff));
  if (key == "pedal") {
    if (effPedal < 0.04) return "pedal up";
    if (effPedal > 0.96) return "pedal down";
    return "pedal half " + whole(100 * effPedal) + "%";
  }
  return "board " + whole(xkLawBoard(p.Seed, p.Board).v[0][0]) + " hz";
}

std::string xkStateText(const xkP& p) {
  xkP c = p;
  std::string s = "{";
  for (size_t i = 0; i < 4; i++) s += std::string(i ? "," : "") + "\"" + floatNames[i] + "\":" + base::jsNum(*floatField(c, i));
  s += ",\"Uni\":" + std::to_string(p.Uni);
  for (size_t i = 4; i < 12; i++) s += std::string(",\"") + floatNames[i] + "\":" + base::jsNum(*floatField(c, i));
  s += ",\"Seed\":" + std::to_string(p.Seed) + ",\"Arch\":";
  base::jsStr(s, p.Arch);
  return s + "}";
}

xk88DevP xk88Of(const devices::Inst& in) { return devices::madeOf<xk88Dev>().of(in); }

double xk88Dev::now() const { return ac ? ac->CurrentTime() : 0; }

double xk88Dev::effPedal() const { return std::max({latch ? 1.0 : 0.0, demoPed, P.Pedal}); }

double* xk88Dev::param(const std::string& k) {
  double* f = field(k);
  return f ? f : &P.Board;
}

double* xk88Dev::field(const std::string& k) {
  if (k == "hard") return &P.Hard;
  if (k == "detune") return &P.Detune;
  if (k == "stiff") return &P.Stiff;
  if (k == "pedal") return &P.Pedal;
  return nullptr;
}

devices::flatT xk88Dev::flat() {
  devices::flatT f;
  f.keys = devices::fixedKeys({"hard", "detune", "stiff", "pedal"});
  std::weak_ptr<xk88Dev> W = self;
  devices::flatPtr(f, [W](const std::string& k) -> double* {
    auto d = W.lock();
    return d ? d->field(k) : nullptr;
  });
  return f;
}

void xk88Dev::send(xkK t, double at, double n, double v, std::shared_ptr<const xkP> p, xkTabs* tb) {
  xkMsg m;
  m.t = t, m.at = at, m.n = n, m.v = v, m.p = std::move(p), m.tb = tb;
  if (tap) tap(m);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  std::shared_ptr<xkProc> pr = proc;
  // The closure keeps the bundle it carries alive even if the device goes first.
  std::shared_ptr<xkTabs> keep;
  if (tb)
    for (auto& e : pool)
      if (e.get() == tb) keep = e;
  ac->Send([c, pr, m, keep] { pr->send(m, c->CurrentTime()); });
}

void xk88Dev::settle() {
  if (sh) {
    const char* keys[4] = {"hard", "detune", "stiff", "pedal"};
    for (size_t i = 0; i < 4 && i < sh->vals.size(); i++) sh->vals[i]->S = xkText(keys[i], P, effPedal());
  }
  if (sustainB) sustainB->On = latch;
  if (!dirty) return;
  dirty = false;
  auto copy = std::make_shared<const xkP>(P);
  // The record is kept here as well, so the processor never lets go of the last reference to a
  // record (that would free it on the audio thread); the ring is far longer than the time a
  // record waits in the context's queue.
  sent[sentI] = copy;
  sentI = (sentI + 1) % sent.size();
  xkP key = xkTableKey(P);
  xkTabs* tb = nullptr;
  if (!hasKey || !(key == lastKey)) {
    for (auto& e : pool)
      // Acquire: pairs with the processor's release once it has copied the bundle.
      if (e->busy.load(std::memory_order_acquire) == 0) {
        tb = e.get();
        break;
      }
    if (!tb) {
      pool.push_back(std::make_shared<xkTabs>());
      tb = pool.back().get();
    }
    // Relaxed is enough: the processor first sees the bundle through the context's queue, whose
    // lock orders this store and the build before it.
    tb->busy.store(1, std::memory_order_relaxed);
    xkBuild(*tb, P, ac ? ac->SampleRate : 48000);
    lastKey = key;
    hasKey = true;
  }
  send(xkK::p, 0, 0, 0, copy, tb);
  if (wet && ac) wet->Gain.SetTargetAtTime(P.Room * 0.45, now(), 0.05);
}

void xk88Dev::markHit(double n, double delayMs) {
  double i = n - 21;
  if (!(i >= 0 && i <= 87)) return;
  std::weak_ptr<xk88Dev> W = self;
  int k = int(i);
  ui::setTimeout([W, k] {
    if (auto d = W.lock()) {
      d->hitT[size_t(k)] = ui::now();
      d->lastKeyI = k;
    }
  }, std::max(0.0, std::isfinite(delayMs) ? delayMs : 0));
}

void xk88Dev::noteOn(double n, double v) {
  if (!std::isfinite(n) || !std::isfinite(v)) return;
  double r = std::round(n);
  if (r <= 20 || r > 108 || held.count(n)) return;
  if (ac) ac->Resume();
  held.insert(n);
  send(xkK::on, 0, n, std::clamp(v, 0.0, 1.0));
  markHit(r, 0);
  if (sh) sh->light(n, 140);
}

void xk88Dev::noteOff(double n) {
  if (!held.count(n)) return;
  held.erase(n);
  send(xkK::off, 0, n, 0);
}

void xk88Dev::timed(double n, double v, double t, double d) {
  if (ac) ac->Resume();
  send(xkK::on, t, n, v);
  send(xkK::off, t + d, n, 0);
  const double nw = now();
  markHit(std::round(n), (t - nw) * 1000);
  std::weak_ptr<xk88Dev> W = self;
  ui::kitAt(nw, [W, n] {
    if (auto x = W.lock())
      if (x->sh) x->sh->light(n, 140);
  }, t);
}

void xk88Dev::trigger(double n, double v, double t, double d) {
  if (!std::isfinite(n) || std::fabs(n) > noteMost || !std::isfinite(v) || !std::isfinite(t) || !std::isfinite(d))
    return;
  timed(n, std::clamp(v, 0.0, 1.0), std::max(t, now()), std::max(0.0, d));
}

void xk88Dev::panic() {
  send(xkK::panic, 0, 0, 0);
  // A lost note-off is what a panic answers: the held notes are forgotten and their keys go
  // dark, so their next press plays again.
  if (sh)
    for (double n : held) {
      double x = n - sh->base - 12 * sh->oct;
      if (x >= 0 && x <= 12 && x == std::floor(x)) sh->keys->dn[size_t(x)] = false;
    }
  held.clear();
}

void xk88Dev::setLatch(bool on) {
  latch = on;
  if (ac) ac->Resume();
  send(xkK::hold, 0, 0, on ? 1 : 0);
  if (sustainB) sustainB->On = latch;
}

void xk88Dev::stepMorph(double nowMs) {
  if (!morph) return;
  // Past 180 ms it is done, whatever the rounding of the clock's difference.
  double t = nowMs >= morph->t0 + 180 ? 1 : std::clamp((nowMs - morph->t0) / 180, 0.0, 1.0);
  for (size_t i = 0; i < 12; i++) {
    double a = *floatField(morph->from, i), b = *floatField(morph->to, i);
    *floatField(P, i) = a + t * (b - a);
  }
  dirty = true;
  if (t >= 1) morph.reset();
}

void xk88Dev::randomize() {
  const auto& A = xkArchs();
  size_t k = std::min(A.size() - 1, size_t(std::floor(base::rnd() * double(A.size()))));
  const xkArch& a = A[k].second;
  xkP to = P;
  to.Seed = 1 + base::rndInt(1000000);
  auto draw = [&](size_t i) { *floatField(to, i) = a.r[i][0] + (a.r[i][1] - a.r[i][0]) * base::rnd(); };
  for (size_t i = 0; i < 4; i++) draw(i);
  to.Uni = a.uni[0] + base::rndInt(a.uni[1] - a.uni[0] + 1);
  for (size_t i = 4; i < 12; i++) draw(i);
  to.Arch = A[k].first;
  morph = morphT{P, to, ui::now()};
  P.Arch = to.Arch;
  P.Uni = to.Uni;
  P.Seed = to.Seed;
  dirty = true;
  if (!playing || !playing()) demoPhrase();
}

void xk88Dev::newRoom(uint64_t seed) {
  if (!room || !ac) return;
  const double sr = ac->SampleRate;
  std::mt19937_64 g(seed);
  const size_t n = size_t(std::floor(2.4 * sr));
  auto ir = wa::CreateBuffer(2, int(n), sr);
  for (auto& ch : ir->Ch) {
    double e = 0;
    for (size_t j = 0; j < n; j++) {
      double r = double(g() >> 11) * 0x1.0p-53;
      double jj = double(j), L = double(n);
      e += (2 * r - 1 - e) * (0.6 - 0.5 * jj / L);
      ch[j] = float(std::min(1.0, jj / (0.012 * sr)) * std::pow(1 - jj / L, 3.6) * e);
    }
  }
  room->SetBuffer(ir);
  roomSeed = seed;
}

void xk88Dev::demoPhrase() {
  send(xkK::panic, 0, 0, 0);
  const double base = now() + 0.08;
  const double b = 36;
  const double arp[8] = {48, 55, 59, 62, 64, 62, 59, 55};
  const double mel[3][2] = {{0, 76}, {4, 79}, {6, 77}};
  std::weak_ptr<xk88Dev> W = self;
  for (int step = 0; step < 8; step++) {
    const double g = base + step * 5.0 / 12;
    if (step == 0) {
      timed(b, 0.62, g, 19.0 / 6);
      timed(b - 12, 0.42, g + 0.008, 19.0 / 6);
      send(xkK::demo, g + 0.07, 0, 1);
      ui::kitAt(now(), [W] {
        if (auto d = W.lock()) d->demoPed = 1;
      }, g + 0.07);
    }
    if (step == 7) {
      send(xkK::demo, g + 1.0 / 3, 0, 0);
      ui::kitAt(now(), [W] {
        if (auto d = W.lock()) d->demoPed = 0;
      }, g + 1.0 / 3);
    }
    double r1 = base::rnd(), r2 = base::rnd();
    timed(arp[step], (step % 4 == 0 ? 0.08 : 0) + 0.26 + 0.14 * r1, g + 0.012 * r2, 0.375);
    for (auto& m : mel)
      if (m[0] == step) timed(m[1], 0.62 + 0.14 * base::rnd(), g + 0.005, 0.75);
    if (step == 3) timed(91, 0.42 + 0.1 * base::rnd(), g + 0.01, 7.0 / 12);
  }
}

base::ObjP xk88Dev::defaults() const {
  auto o = base::newObj();
  o->kv.push_back({"state", xkStateText(xkDefault)});
  o->kv.push_back({"sustain", false});
  return o;
}

void xk88Dev::setParams(const base::Obj& s) {
  devices::flatT f = flat();
  if (const base::Value* st = s.find("state"); st && st->str()) {
    auto [v, ok] = base::parseJSON(*st->str());
    if (ok && v.obj()) {
      const base::Obj& o = *v.obj();
      xkP np;
      for (size_t i = 0; i < 12; i++) *floatField(np, i) = 0;
      np.Uni = 0, np.Seed = 0;
      np.Arch.clear();
      for (size_t i = 0; i < 12; i++)
        if (const base::Value* m = o.find(floatNames[i])) {
          double x = 0;
          if (numOf(*m, x)) *floatField(np, i) = x;
        }
      double uni = 0, seed = 0;
      if (const base::Value* m = o.find("Uni")) numOf(*m, uni);
      if (const base::Value* m = o.find("Seed")) numOf(*m, seed);
      if (const base::Value* m = o.find("Arch"); m && m->str()) np.Arch = cutText(*m->str(), archMost);
      if (uni > 0 && np.Sustain > 0) {
        // Range checks before any conversion: a loaded 1e9 hardness empties the hammer pulse
        // and a seed of 1e300 is no integer at all.
        for (size_t i = 0; i < 12; i++) {
          auto r = floatRange(i);
          *floatField(np, i) = std::clamp(*floatField(np, i), r[0], r[1]);
        }
        np.Uni = uni >= 3 ? 3 : uni <= 1 ? 1 : int64_t(uni);
        np.Seed = seed >= 4294967295.0 ? int64_t(4294967295) : seed <= 0 ? 0 : int64_t(seed);
        auto back = f.keep(s);
        P = np;
        back();
        morph.reset();
      }
    }
  }
  if (const base::Value* su = s.find("sustain"); su && su->boolean()) setLatch(*su->boolean());
  f.apply(s);
  dirty = true;
  settle();
}

devices::InstP xk88Create(devices::Host& h) {
  auto D = std::make_shared<xk88Dev>();
  xk88Dev* d = D.get();
  d->self = D;
  d->ac = h.ac;
  d->playing = h.playing;
  d->scale = h.scale;
  d->hitT.fill(-1e9);
  d->sh = devices::newInstShell(
      h, "xk-88",
      {"hammer: felt hardness. hard felt makes a shorter force pulse, so more of the upper partials get through",
       "unison: how far the 2 or 3 strings of one note are apart. they beat, and the decay splits in two",
       "stiff: string stiffness. shorter strings, partials stretched sharp. long grand to toy",
       "pedal: how far the dampers lift. half pedal damps the high partials more than the low"},
      {112, 104, 112, 112}, {}, {"sustain"});
  d->sh->base = 48;
  d->sh->rnd->Title = "randomize: a new piano. concert grand, upright, honky-tonk, felt, toy or tack. every setting changes";
  if (!d->sh->extra.empty()) {
    d->sustainB = d->sh->extra[0];
    d->sustainB->Title = "sustain: latch the pedal down";
  }
  std::weak_ptr<xk88Dev> W = D;
  d->sh->rnd->Listen("click", [W](ui::Ev&) {
    if (auto x = W.lock()) x->randomize();
  });
  if (d->sustainB)
    d->sustainB->Listen("click", [W](ui::Ev&) {
      if (auto x = W.lock()) x->setLatch(!x->latch);
    });
  const char* keys[4] = {"hard", "detune", "stiff", "pedal"};
  for (size_t i = 0; i < 4; i++) {
    std::string k = keys[i];
    double def = *d->field(k);
    ui::bindDrag(*d->sh->vals[i], d->scale, [d, k] { return *d->field(k); },
                 [d, k](double v) {
                   if (!std::isfinite(v)) return;
                   *d->field(k) = std::clamp(v, 0.0, 1.0);
                   d->dirty = true;
                 },
                 def, 0.02);
  }
  d->sh->press = [d](double n) { d->noteOn(n, 0.7); };
  d->L108 = xkLawLen(108, 0.26);
  d->L21 = xkLawLen(21, 0.26);
  d->buildPanel();
  d->sh->release = [d](double n) { d->noteOff(n); };

  if (d->ac) {
    wa::Context& ac = *d->ac;
    const double sr = ac.SampleRate;
    d->proc = std::make_shared<xkProc>(sr);
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    std::weak_ptr<xk88Dev> W = D;
    d->proc->mail.Init(*d->node, [W](const xkReport& r) {
      if (auto x = W.lock(); x && r.sounds) x->heardAt = ui::now();
    });
    d->dry = ac.CreateGain();
    auto conv = ac.CreateConvolver();
    // A room of its own for every instance, from a seed of the process's random source.
    d->room = conv;
    d->newRoom(uint64_t(base::rndInt(int64_t(1) << 62)));
    d->wet = ac.CreateGain();
    auto comp = ac.CreateDynamicsCompressor();
    comp->Threshold.SetValue(-4);
    comp->Knee.SetValue(4);
    comp->Ratio.SetValue(12);
    d->outG = ac.CreateGain();
    d->outG->Gain.SetValue(0.9);
    d->node->Connect(d->dry);
    d->dry->Connect(comp);
    d->node->Connect(conv);
    conv->Connect(d->wet);
    d->wet->Connect(comp);
    comp->Connect(d->outG);
    if (h.out) d->outG->Connect(h.out);
    d->comp = comp;
    d->conv = conv;
  }

  devices::InstP in = d->sh->inst();
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{21, 108, {}});
  in->resize = [] {};
  in->noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in->noteOff = [d](double n) { d->noteOff(n); };
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->panic = [d] { d->panic(); };
  in->bend = [d](double st) {
    if (!std::isfinite(st) || !d->ac || !d->proc) return;
    st = std::clamp(st, -bendMost, bendMost);
    std::shared_ptr<xkProc> pr = d->proc;
    d->ac->Send([pr, st] { pr->bT = st; });
  };
  in->settle = [d] { d->settle(); };
  // The strings and the room start over from the song's seed: the room drawn from it (once per
  // seed, as building a response is not cheap), the strings silent.
  in->fresh = [d](uint64_t seed) {
    if (!d->roomSeed || *d->roomSeed != seed) d->newRoom(seed);
    if (d->proc) d->proc->fresh();
  };
  d->flat().bind(*in, [d] { return xkStateText(d->P); }, [d] {
    auto e = base::newObj();
    e->kv.push_back({"sustain", d->latch});
    return e;
  });
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [d] { return d->defaults(); };
  in->draw = [d] { d->paint(); };
  in->dispose = [D] {
    D->morph.reset();
    D->tap = nullptr;
  };
  devices::madeOf<xk88Dev>().add(in.get(), D);
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  // The first record goes out now: a channel that is not selected neither paints nor settles its
  // panel, and its notes would meet a mute processor.
  d->settle();
  return in;
}

void registerStringAndPiano() {
  devices::registerInstrument("xe-4", xe4Create, true);
  devices::registerInstrument("xk-88", xk88Create, true);
}

}  // namespace keyboards
