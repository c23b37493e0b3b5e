// The wavetable synth device: assembly, effects chain, notes and key lights, the sound model's
// settle, morph, back and randomise, the audition phrase, saved settings and the tempo watcher.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "base/random.h"
#include "devices/helpers.h"
#include "builtin/synths/synthkit.h"
#include "builtin/synths/wavetable_device.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace synths {

namespace {

std::array<double, 25> keyVals(xzS& s) {
  std::array<double, 25> v{};
  const auto& ks = xzKeys();
  for (size_t i = 0; i < ks.size(); i++) v[i] = *xzField(s, ks[i]);
  return v;
}
void setKeyVals(xzS& s, const std::array<double, 25>& v) {
  const auto& ks = xzKeys();
  for (size_t i = 0; i < ks.size(); i++) *xzField(s, ks[i]) = v[i];
}

double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }

// The random sound of the bar's "randomize", drawn from the process's random source.
xzS randomSound() {
  auto r = [] { return base::rnd(); };
  auto pick = [](int n) { return int(base::rndInt(n)); };
  xzS s = xzInit();
  s.Poly = 1 + pick(8);
  bool pad = false;
  if (s.Poly > 1) pad = r() < .35;
  s.F.Mode = pick(3);
  s.F.Cut = .4 + .6 * r();
  if (s.F.Mode == 1) s.F.Cut = .4 + .4 * r();
  if (s.F.Mode == 2) s.F.Cut = .45 * r();
  s.E1.A = .4 * r();
  if (pad) s.E1.A = .55 + .2 * r();
  auto osc = [&](xzOsc& o, double lvl) {
    int k = pick(3);
    o.Oct = k - 1;
    if (s.Poly == 1) o.Oct = pick(2);
    o.Tab = xzTableNames()[size_t(pick(8))];
    o.Pos = r();
    o.Uni = 1 + pick(5);
    o.Det = r();
    o.Lvl = lvl;
  };
  double la = .5 + .5 * r();
  osc(s.A, la);
  double lb = r();
  osc(s.B, lb);
  s.F.Res = .9 * r();
  s.F.Drv = r();
  s.F.Key = r();
  s.E1.D = .3 + .7 * r();
  s.E1.S = .25 + .75 * r();
  s.E1.R = .2 + .65 * r();
  s.E2.A = .8 * r();
  s.E2.D = .2 + .8 * r();
  s.E2.S = r();
  s.E2.R = .2 + .7 * r();
  for (xzLfo* l : {&s.L1, &s.L2}) {
    l->Shape = pick(6);
    l->Rate = r();
    l->Sync = r() < .6;
    l->Trig = r() < .5;
  }
  s.Fx.Drive = r();
  s.Fx.Chorus = r();
  s.Fx.Delay = .7 * r();
  s.Fx.Reverb = .8 * r();
  s.Glide = .7 * r();
  s.B.Oct = s.Poly == 1 ? pick(3) - 1 : pick(4) - 2;
  std::vector<std::string> ts(xzDstKeys, xzDstKeys + 9);
  for (size_t i = ts.size() - 1; i > 0; i--) std::swap(ts[i], ts[size_t(pick(int(i) + 1))]);
  int take = 1 + pick(4);
  for (int i = 0; i < take; i++) {
    const std::string& d = ts[size_t(i)];
    double J = *xzField(s, d);
    double L = 2 * r() - 1;
    if (d == "a.lvl") L = std::max(L, .3 - J);
    if (d == "b.lvl") L = std::max(L, -J);
    if (d == "f.cut") L = s.F.Mode == 2 ? std::min(L, .5 - J) : std::max(L, .35 - J);
    std::string src = xzSrcKeys[pick(3)];
    double a = std::floor(100 * std::clamp(L, -1.0, 1.0) + .5) / 100;
    s.Mods.push_back({src, d, a});
  }
  return s;
}

}  // namespace

namespace {

wa::BufferP makeImpulse(double sr) {
  int E = int(2.8 * sr);
  auto b = wa::CreateBuffer(2, E, sr);
  // Its own generator from a fixed seed: every instance, in every run of the program, has the
  // same room, so that a song renders and exports the same however the process's source stands.
  std::mt19937_64 gen(0x5eed2a11);
  std::uniform_real_distribution<double> u(0, 1);
  for (auto& ch : b->Ch) {
    double y = 0;
    for (int i = 0; i < E; i++) {
      double f = double(i) / E;
      y += (2 * u(gen) - 1 - y) * (.9 - .8 * f);
      ch[size_t(i)] = float(y * (1 - f) * (1 - f) * (1 - f));
    }
  }
  return b;
}

// The rooms made so far, one per sample rate, kept for the life of the process: a song's sixteen
// synthesiser channels share one instead of each making its own 2.8 s of noise.
std::mutex roomsMu;
std::vector<std::pair<double, std::shared_ptr<const wa::AudioBuffer>>> rooms;

}  // namespace

std::shared_ptr<const wa::AudioBuffer> xzImpulse(double sr) {
  // A rate no context has (NaN, 0, negative) is not kept: NaN would never be found again.
  if (!(sr > 0 && std::isfinite(sr))) return makeImpulse(sr);
  std::lock_guard<std::mutex> l(roomsMu);
  for (const auto& [r, b] : rooms)
    if (r == sr) return b;
  rooms.emplace_back(sr, makeImpulse(sr));
  return rooms.back().second;
}

// ---- the sound model ----

void xz2Dev::settle() {
  if (!changed) return;
  changed = false;
  xzOsc* os[2] = {&cur.A, &cur.B};
  for (int o = 0; o < 2; o++) {
    if (os[o]->Tab == sent[o]) continue;
    sent[o] = os[o]->Tab;
    const xzTab& t = xzTable(sent[o]);
    disp[o] = &t.disp;
    xzMsg m;
    m.t = msgT::table, m.o = o, m.d = t.data.data();
    msg(m);
  }
  xzMsg m;
  m.t = msgT::sound;
  m.p = xzCompile(cur, tempo());
  msg(m);
  if (ac) {
    double t = ac->CurrentTime();
    // The amounts are 0..1 from every editor; a hand-edited record is held to that here so that
    // no gain leaves the range the chain was built for.
    double dr = clamp01(cur.Fx.Drive);
    driveIn->Gain.SetTargetAtTime(1 + 8 * dr, t, .02);
    makeup->Gain.SetTargetAtTime(1 / (1 + 3 * dr), t, .02);
    chorusRet->Gain.SetTargetAtTime(.8 * clamp01(cur.Fx.Chorus), t, .02);
    delayRet->Gain.SetTargetAtTime(.55 * clamp01(cur.Fx.Delay), t, .02);
    revRet->Gain.SetTargetAtTime(.7 * clamp01(cur.Fx.Reverb), t, .02);
  }
  if (sh && sh->vals.size() >= 6) {
    sh->vals[4]->S = cur.Poly == 1 ? "mono" : "poly " + std::to_string(cur.Poly);
    sh->vals[5]->S = cur.Glide < .01 ? "glide off" : "glide " + devices::secsText(cur.Glide * (.5 * cur.Glide));
  }
  if (sh) sh->base = keyBase();
}

void xz2Dev::goBack() {
  if (back.empty()) return;
  xzS s = std::move(back.back());
  back.pop_back();
  morphTo(s);
}

void xz2Dev::loadPreset(int i) {
  pushBack();
  idx = presetAt(i);
  ref = presets[size_t(idx)].s;
  morphTo(presets[size_t(idx)].s);
}

void xz2Dev::morphTo(const xzS& s) {
  xzMorph m;
  m.from = keyVals(cur);
  cur = s;
  m.to = keyVals(cur);
  setKeyVals(cur, m.from);
  m.t0 = ui::now();
  morph = m;
  mark();
}

void xz2Dev::step() {
  if (!morph) return;
  double c = std::clamp((ui::now() - morph->t0) / 150, 0.0, 1.0);
  std::array<double, 25> v{};
  // The last step lands on the target values themselves, not on from + (to - from).
  for (size_t i = 0; i < v.size(); i++) v[i] = c >= 1 ? morph->to[i] : morph->from[i] + c * (morph->to[i] - morph->from[i]);
  setKeyVals(cur, v);
  mark();
  if (c >= 1) morph.reset();
}

void xz2Dev::randomize() {
  pushBack();
  xzS s = randomSound();
  morphTo(s);
  // The phrase suits the new sound, whose numbers the morph has only begun to move toward.
  if (!(playingF && playingF())) audition(s);
}

// ---- notes ----

double xz2Dev::keyBase() const { return cur.Poly == 1 ? 36 : 60; }

void xz2Dev::audition(const xzS& s) { phrase(s.Poly == 1 ? 'b' : s.E1.A > .5 ? 'p' : 'k', 29); }

// ---- saved settings ----

devices::flatT xz2Dev::flat() {
  devices::flatT f;
  f.keys = devices::fixedKeys(xzKeys());
  devices::flatPtr(f, [this](const std::string& k) { return xzField(cur, k); });
  return f;
}

// ---- assembly ----

std::shared_ptr<xz2Dev> xzDevOf(const devices::Inst& in) { return madeOf<xz2Dev>().of(in); }

devices::InstP xz2Create(devices::Host& h) {
  auto D = synthStart<xz2Dev>(
      h, xzPresets(),
      {"xz-2",
       {"a pos: which frame of table a plays", "b pos: which frame of table b plays", "cut: where the filter cuts",
        "lfo: how fast lfo 1 moves", "poly: how many notes sound at once. mono slides between held notes",
        "glide: how long a new note takes to slide to its pitch"},
       {104, 104, 80, 96, 56, 80},
       {[] { return ui::pal[0]; }, [] { return ui::pal[1]; }, [] { return ui::pal[2]; }, [] { return ui::pal[3]; },
        [] { return ui::pal[5]; }, [] { return ui::pal[5]; }},
       "randomize: new tables, new values, new modulation. every setting changes",
       "back: the sound before this one"});
  xz2Dev* d = D.get();

  if (d->ac) {
    wa::Context& ac = *d->ac;
    // drive
    d->driveIn = ac.CreateGain();
    d->shaper = ac.CreateWaveShaper();
    auto curve = std::make_shared<std::vector<float>>(2048);
    for (int k = 0; k < 2048; k++) (*curve)[size_t(k)] = float(std::tanh(k / 1023.5 - 1));
    d->shaper->SetCurve(curve);
    d->shaper->SetOversample("2x");
    d->makeup = ac.CreateGain();
    d->node->Connect(d->driveIn);
    d->driveIn->Connect(d->shaper);
    d->shaper->Connect(d->makeup);
    // chorus
    d->dry = ac.CreateGain();
    d->makeup->Connect(d->dry);
    d->chorusRet = ac.CreateGain();
    for (int k = 0; k < 2; k++) {
      auto dl = ac.CreateDelay(.05);
      dl->DelayTime.SetValue(.012 + .007 * k);
      auto pan = ac.CreateStereoPanner();
      pan->Pan.SetValue(-.8 + 1.6 * k);
      d->makeup->Connect(dl);
      dl->Connect(pan);
      pan->Connect(d->chorusRet);
      auto lfo = ac.CreateOscillator();
      lfo->Frequency.SetValue(.31 + .17 * k);
      auto lg = ac.CreateGain();
      lg->Gain.SetValue(.0025);
      lfo->Connect(lg);
      lg->ConnectParam(dl->DelayTime);
      lfo->Start(0);
    }
    d->chorusRet->Connect(d->dry);
    // ping-pong delay, then the reverb and the output
    d->delayBus = ac.CreateGain();
    d->dry->Connect(d->delayBus);
    auto [e, o] = d->effects(ac, d->dry, d->delayBus, h.out);
    d->delayRet = e.ret, d->revBus = o.bus, d->revRet = o.rev;
  }

  d->changed = true;
  bindFrame(d, *d->sh->vals[4]);
  unitDrag(d, *d->sh->vals[5], &xzS::Glide, 0);
  d->buildPanel();

  devices::InstP in = d->sh->inst();
  bindPlay(*in, d);
  in->glide = [d] { return d->cur.Glide * d->cur.Glide * .5; };
  in->bend = [d](double a) {
    if (!std::isfinite(a)) return;
    xzMsg m;
    m.t = msgT::bend, m.n = a;
    d->msg(m);
  };
  in->draw = [d] {
    if (d->sh->cv->R.W <= 0) return;
    d->step();
    d->settle();
  };
  // The instance lives as long as the callbacks that hold it.
  in->dispose = [D] { D->morph.reset(); };

  return synthFinish(h, D, in);
}

}  // namespace synths
