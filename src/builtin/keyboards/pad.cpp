// The supersaw pad "ro-6": its laws, voices on stock nodes, notes and hold, settings and the
// create function.
#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>

#include "base/random.h"
#include "devices/frames.h"
#include "devices/helpers.h"
#include "devices/made.h"
#include "devices/shell.h"
#include "keyboards.h"
#include "ui/timers.h"
#include "wa/analyser.h"
#include "wa/biquad.h"
#include "wa/nodes.h"
#include "wa/sources.h"

namespace keyboards {

namespace {


// Bends past four octaves only push the saws out of hearing; the detune parameters stay finite.
constexpr double bendMost = 48;

}  // namespace

double padSpreadCents(double spread) { return 40 * spread; }
double padAttack(double swell) { return 0.02 * std::pow(300.0, swell); }
double padRelease(double swell) { return 0.2 + 1.5 * padAttack(swell); }
double padCutoff(double air) { return 300 * std::pow(40.0, air); }
double padBreath(double air) { return 0.12 * air; }
double padDriftHz(double drift) { return 0.05 + 0.25 * drift; }
double padBreathHz(double f) { return std::min(12000.0, 6 * f); }

std::string padValText(size_t i, double v) {
  char b[32];
  switch (i) {
    case 0:
      return std::to_string(int64_t(std::floor(padSpreadCents(v) + 0.5))) + " ct";
    case 1:
      std::snprintf(b, sizeof b, "%.1f s", padAttack(v));
      return b;
    case 2:
      std::snprintf(b, sizeof b, "%.1f khz", padCutoff(v) / 1000);
      return b;
    default:
      return std::to_string(int64_t(std::floor(100 * v + 0.5))) + "%";
  }
}

xp6DevP xp6Of(const devices::Inst& in) {
  return devices::madeOf<xp6Dev>().of(in);
}

double xp6Dev::now() const { return ac ? ac->CurrentTime() : 0; }

void xp6Dev::applyParams() {
  if (!ac) return;
  const double T = now();
  const double cut = padCutoff(v(2)), dr = v(3);
  filter->Frequency.SetTargetAtTime(cut, T, 0.05);
  drift->Frequency.SetTargetAtTime(padDriftHz(dr), T, 0.1);
  filterWander->Gain.SetTargetAtTime(0.45 * cut * dr, T, 0.1);
  pitchWander->Gain.SetTargetAtTime(14 * dr, T, 0.1);
  const double sp = padSpreadCents(v(0));
  for (auto& vc : voices) {
    for (size_t j = 0; j < 5; j++) vc->oscs[j]->Detune.SetTargetAtTime(100 * bendSt + padSteps[j] * sp, T, 0.05);
    vc->ng->Gain.SetTargetAtTime(padBreath(v(2)), T, 0.05);
  }
}

xp6VoiceP xp6Dev::buildVoice(bool timed, double n, double vel, double t, double d) {
  if (gone || !ac) return nullptr;
  if (voices.size() >= padVoiceMax) killVoice(voices.front(), now());
  const double f = 440 * std::pow(2.0, (n - 69) / 12);
  const double A = padAttack(v(1)), R = padRelease(v(1));
  const double sp = padSpreadCents(v(0));
  auto vc = std::make_shared<xp6Voice>();
  vc->n = n;
  vc->t0 = t;
  wa::Context& c = *ac;
  // The voice's nodes are its own (see the family's design note); the scope closes before
  // anything else can be built.
  c.Begin(vc.get());
  vc->g = c.CreateGain();
  vc->g->Gain.SetValue(0);
  vc->g->Gain.SetValueAtTime(0, t);
  auto mix = c.CreateGain();
  mix->Gain.SetValue(0.09 * vel);
  vc->rest.push_back(mix);
  // The shared pitch wander reaches the saws through a tap of the voice's own: an audio edge
  // into the tap can be taken away when the voice goes, where a parameter edge could not.
  vc->tap = c.CreateGain();
  pitchWander->Connect(vc->tap);
  for (size_t j = 0; j < 5; j++) {
    auto o = c.CreateOscillator();
    o->SetType("sawtooth");
    o->Frequency.SetValue(f);
    o->Detune.SetValue(100 * bendSt + padSteps[j] * sp);
    auto p = c.CreateStereoPanner();
    p->Pan.SetValue(0.8 * padSteps[j] * v(0));
    vc->tap->ConnectParam(o->Detune);
    o->Connect(p);
    p->Connect(mix);
    o->Start(t);
    vc->oscs[j] = o;
    vc->rest.push_back(p);
  }
  vc->sub = c.CreateOscillator();
  vc->sub->Frequency.SetValue(f / 2);
  vc->sub->Detune.SetValue(100 * bendSt);
  auto subG = c.CreateGain();
  subG->Gain.SetValue(0.25);
  vc->sub->Connect(subG);
  subG->Connect(mix);
  vc->sub->Start(t);
  vc->rest.push_back(subG);
  vc->noise = c.CreateBufferSource();
  vc->noise->SetBuffer(noiseBuf);
  vc->noise->SetLoop(true);
  vc->bp = c.CreateBiquadFilter();
  vc->bp->SetType("bandpass");
  vc->bp->Frequency.SetValue(padBreathHz(f));
  vc->bp->Detune.SetValue(100 * bendSt);
  vc->bp->Q.SetValue(1.5);
  vc->ng = c.CreateGain();
  vc->ng->Gain.SetValue(padBreath(v(2)));
  vc->noise->Connect(vc->bp);
  vc->bp->Connect(vc->ng);
  vc->ng->Connect(vc->g);
  vc->noise->Start(t, std::uniform_real_distribution<double>(0, 1)(gen));
  mix->Connect(vc->g);
  vc->g->Connect(filter);
  c.End();
  built++;
  if (timed) {
    const double m = std::min(A, d);
    vc->g->Gain.LinearRampToValueAtTime(m / A, t + m);
    voices.push_back(vc);
    releaseVoice(vc, t + d, R);
  } else {
    vc->g->Gain.LinearRampToValueAtTime(1, t + A);
    voices.push_back(vc);
  }
  return vc;
}

void xp6Dev::releaseVoice(const xp6VoiceP& vc, double T, double R) {
  vc->g->Gain.SetTargetAtTime(0, T, R / 3);
  const double e = T + 2 * R;
  for (auto& o : vc->oscs) o->Stop(e);
  vc->sub->Stop(e);
  vc->noise->Stop(e);
  vc->end = e;
  unplugAfter(vc, e, true);
}

void xp6Dev::releaseLive(const xp6VoiceP& vc) {
  const double T = now();
  wa::Param& g = vc->g->Gain;
  const double at = g.Value();
  g.CancelScheduledValues(T);
  g.SetValueAtTime(at, T);
  releaseVoice(vc, T, padRelease(v(1)));
}

void xp6Dev::killVoice(xp6VoiceP vc, double T) {
  wa::Param& g = vc->g->Gain;
  // Held first, as a live release does: a voice cut mid-swell fades from where it is instead of
  // jumping to silence.
  const double at = g.Value();
  g.CancelScheduledValues(T);
  g.SetValueAtTime(at, T);
  g.SetTargetAtTime(0, T, 0.02);
  const double e = T + 0.1;
  for (auto& o : vc->oscs) o->Stop(e);
  vc->sub->Stop(e);
  vc->noise->Stop(e);
  vc->end = std::min(vc->end, e);
  dropVoice(vc);
  fading.push_back(vc);
  unplugAfter(vc, e, false);
}

void xp6Dev::dropVoice(xp6VoiceP vc) {
  // By value: the caller's voice may be an element of the list (the oldest, cut by the limit),
  // which the removal itself moves over.
  voices.erase(std::remove(voices.begin(), voices.end(), vc), voices.end());
}

void xp6Dev::unplug(const xp6VoiceP& vc) {
  if (vc->unplugged) return;
  vc->unplugged = true;
  for (auto& o : vc->oscs) o->Disconnect();
  vc->sub->Disconnect();
  vc->noise->Disconnect();
  vc->bp->Disconnect();
  vc->ng->Disconnect();
  for (auto& n : vc->rest) n->Disconnect();
  vc->g->Disconnect();
  pitchWander->Disconnect(vc->tap);
  vc->tap->Disconnect();
  if (ac) ac->ForgetOwner(vc.get());
  dropVoice(vc);
  fading.erase(std::remove(fading.begin(), fading.end(), vc), fading.end());
}

void xp6Dev::unplugAfter(const xp6VoiceP& vc, double at, bool drop) {
  const double ms = std::max(0.0, (at - now()) * 1000) + 50;
  std::weak_ptr<xp6Dev> W = self;
  std::weak_ptr<xp6Voice> wv = vc;
  ui::setTimeout([W, wv, drop] {
    auto d = W.lock();
    auto vc = wv.lock();
    if (!d || !vc || vc->unplugged) return;
    // The interface clock may run ahead of the audio clock (a busy output, a suspended
    // context): the voice waits for its end as the audio clock reads it.
    if (d->now() + 0.001 < vc->end) {
      d->unplugAfter(vc, vc->end, drop);
      return;
    }
    if (drop) d->dropVoice(vc);
    d->unplug(vc);
  }, ms);
  if (drop && std::find(fading.begin(), fading.end(), vc) == fading.end()) fading.push_back(vc);
}

bool xp6Dev::lightKey(bool on, double n) {
  const double k = n - 60 - 12 * oct;
  if (!keys || k != std::floor(k) || k < 0 || k > 12) return on;
  keys->dn[size_t(k)] = on;
  return on;
}

void xp6Dev::noteOn(double n, double vel) {
  if (!devices::notePlayable(n, vel) || gone) return;
  if (ac && ac->State() == "suspended") ac->Resume();
  if (held.count(n)) releaseNote(true, n);
  auto vc = buildVoice(false, n, std::clamp(vel, 0.0, 1.0), now(), 0);
  if (!vc) return;
  held[n] = vc;
  lightKey(true, n);
}

void xp6Dev::releaseNote(bool force, double n) {
  if (hold && !force) return;
  auto it = held.find(n);
  if (it == held.end()) return;
  auto vc = it->second;
  held.erase(it);
  // A voice the limit or a panic already cut is not released again.
  if (std::find(voices.begin(), voices.end(), vc) != voices.end()) releaseLive(vc);
  lightKey(false, n);
}

void xp6Dev::trigger(double n, double vel, double t, double d) {
  if (!devices::notePlayable(n, vel) || gone) return;
  const double T = now();
  if (!std::isfinite(t) || t < T) t = T;
  if (!(d > 0)) d = 0;
  d = std::min(d, 1e6);
  buildVoice(true, n, std::clamp(vel, 0.0, 1.0), t, d);
  std::weak_ptr<xp6Dev> W = self;
  ui::kitAt(T, [W, n] {
    if (auto s = W.lock()) s->lightKey(true, n);
  }, t);
  ui::kitAt(T, [W, n] {
    if (auto s = W.lock(); s && !s->held.count(n)) s->lightKey(false, n);
  }, t + d);
}

void xp6Dev::bend(double st) {
  if (!std::isfinite(st)) return;
  bendSt = std::clamp(st, -bendMost, bendMost);
  const double T = now(), sp = padSpreadCents(v(0));
  for (auto& vc : voices) {
    for (size_t j = 0; j < 5; j++) vc->oscs[j]->Detune.SetTargetAtTime(100 * bendSt + padSteps[j] * sp, T, 0.005);
    vc->sub->Detune.SetTargetAtTime(100 * bendSt, T, 0.005);
    vc->bp->Detune.SetTargetAtTime(100 * bendSt, T, 0.005);
  }
}

void xp6Dev::panic() {
  const double T = now();
  auto all = voices;
  for (auto& vc : all) killVoice(vc, T);
  for (auto& [n, vc] : held) lightKey(false, n);
  held.clear();
}

void xp6Dev::randomize() {
  for (auto& p : ps) p.V = base::rnd();
  applyParams();
}

void xp6Dev::setHold(bool on) {
  hold = on;
  if (holdB) holdB->On = on;
  if (on) return;
  std::vector<double> ns;
  for (auto& [n, vc] : held) ns.push_back(n);
  for (double n : ns) releaseNote(true, n);
}

void xp6Dev::setOct(int o) {
  oct = o ? 1 : 0;
  if (octB) octB->On = oct == 1;
  if (keys) keys->dn.fill(false);
}

size_t xp6Dev::sounding() const {
  const double T = now();
  size_t k = 0;
  for (auto& vc : voices)
    if (vc->end > T) k++;
  for (auto& vc : fading)
    if (vc->end > T && std::find(voices.begin(), voices.end(), vc) == voices.end()) k++;
  return k;
}

base::ObjP xp6Dev::params(bool defs) const {
  auto o = base::newObj();
  for (auto& p : ps) o->Set(p.Name, defs ? p.Def : p.V);
  return o;
}

void xp6Dev::setParams(const base::Obj& s) {
  if (tiles.size() == ps.size()) {
    devices::setTiles(s, tiles);
    return;
  }
  bool any = false;
  for (auto& p : ps) any |= devices::unitAt(s, p.Name, p.V);
  if (any) applyParams();
}

void xp6Dev::dispose() {
  if (gone) return;
  gone = true;
  const double T = now();
  auto all = voices;
  for (auto& vc : all) killVoice(vc, T);
  held.clear();
  // The device goes now: nothing waits for the fades.
  auto f = fading;
  for (auto& vc : f) unplug(vc);
  voices.clear();
  for (auto& o : lineLfos) o->Stop();
  drift->Stop();
  for (wa::NodeP n : std::initializer_list<wa::NodeP>{filter, outG, dry, chorus, filterWander, pitchWander, an, drift})
    n->Disconnect();
  for (size_t i = 0; i < 2; i++) {
    lines[i]->Disconnect();
    linePans[i]->Disconnect();
    lineLfos[i]->Disconnect();
    lineDepth[i]->Disconnect();
  }
}

devices::InstP xp6Create(devices::Host& h) {
  auto D = std::make_shared<xp6Dev>();
  D->self = D;
  D->ac = h.ac;
  D->scale = h.scale;
  D->ps = {devices::mkParam("spread", 0.45, 0), devices::mkParam("swell", 0.55, 1), devices::mkParam("air", 0.5, 2),
           devices::mkParam("drift", 0.4, 3)};
  devices::applyPreset(h, D->ps);
  if (!h.ac) return nullptr;
  wa::Context& c = *h.ac;
  D->filter = c.CreateBiquadFilter();
  D->filter->SetType("lowpass");
  D->filter->Q.SetValue(0.5);
  D->outG = c.CreateGain();
  D->outG->Gain.SetValue(0.5);
  D->an = c.CreateAnalyser();
  D->an->SetFftSize(4096);
  D->an->SetSmoothing(0.85);
  D->outG->Connect(D->an);
  D->out = h.out;
  if (h.out) D->an->Connect(h.out);
  D->dry = c.CreateGain();
  D->filter->Connect(D->dry);
  D->dry->Connect(D->outG);
  D->chorus = c.CreateGain();
  D->chorus->Gain.SetValue(0.5);
  D->chorus->Connect(D->outG);
  for (size_t i = 0; i < 2; i++) {
    D->lines[i] = c.CreateDelay(0.05);
    D->lines[i]->DelayTime.SetValue(0.012 + 0.007 * double(i));
    D->linePans[i] = c.CreateStereoPanner();
    D->linePans[i]->Pan.SetValue(i == 0 ? -0.7 : 0.7);
    D->filter->Connect(D->lines[i]);
    D->lines[i]->Connect(D->linePans[i]);
    D->linePans[i]->Connect(D->chorus);
    D->lineLfos[i] = c.CreateOscillator();
    D->lineLfos[i]->Frequency.SetValue(0.21 + 0.13 * double(i));
    D->lineDepth[i] = c.CreateGain();
    D->lineDepth[i]->Gain.SetValue(0.003);
    D->lineLfos[i]->Connect(D->lineDepth[i]);
    D->lineDepth[i]->ConnectParam(D->lines[i]->DelayTime);
    D->lineLfos[i]->Start();
  }
  D->drift = c.CreateOscillator();
  D->filterWander = c.CreateGain();
  D->pitchWander = c.CreateGain();
  D->drift->Connect(D->filterWander);
  D->drift->Connect(D->pitchWander);
  D->filterWander->ConnectParam(D->filter->Frequency);
  D->drift->Start();
  // Each device its own breath: two seconds of white noise, made once.
  D->noiseBuf = wa::CreateBuffer(1, int(std::floor(2 * c.SampleRate)), c.SampleRate);
  for (float& x : D->noiseBuf->Ch[0]) x = float(2 * base::rnd() - 1);
  D->gen.seed(uint64_t(base::rndInt(int64_t(1) << 62)));
  // The shared nodes start at the settings (their own defaults would glide in over the first
  // tenth of a second); later changes glide as applyParams says.
  {
    const double cut = padCutoff(D->v(2)), dr = D->v(3);
    D->filter->Frequency.SetValue(cut);
    D->drift->Frequency.SetValue(padDriftHz(dr));
    D->filterWander->Gain.SetValue(0.45 * cut * dr);
    D->pitchWander->Gain.SetValue(14 * dr);
  }
  D->applyParams();
  D->buildPanel(h);

  auto in = std::make_shared<devices::Inst>();
  std::weak_ptr<xp6Dev> W = D;
  in->el = D->dev->el;
  in->bar = D->dev;
  in->label = D->label;
  in->output = D->an;
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{24, 96, {}});
  in->layout = [W] {
    if (auto d = W.lock()) d->layout();
  };
  in->resize = [] {};
  // The shared nodes start over with the graph (wa::Context::Fresh); what is left is the voices
  // and the breath.
  in->fresh = [W](uint64_t seed) {
    auto d = W.lock();
    if (!d) return;
    d->gen.seed(seed);
    // What sounds now was played before: a note still held on the keyboard (with the transport
    // standing nothing stops it, and the graph's fresh start would take its saws, which have no
    // stop time, for free-running ones and start them over), a release, a cut voice fading. The
    // render from here starts from the song alone: every voice goes at once, unheard.
    auto all = d->voices;
    for (auto& vc : d->fading)
      if (std::find(all.begin(), all.end(), vc) == all.end()) all.push_back(vc);
    for (auto& vc : all) d->unplug(vc);
    d->voices.clear();
    d->fading.clear();
    for (auto& [n, vc] : d->held) d->lightKey(false, n);
    d->held.clear();
    // The breath too, in place: its voices are gone, and the next ones read it from the start.
    std::uniform_real_distribution<double> u(0, 1);
    if (d->noiseBuf)
      for (float& x : d->noiseBuf->Ch[0]) x = float(2 * u(d->gen) - 1);
  };
  in->draw = [W] {
    if (auto d = W.lock()) d->draw();
  };
  in->trigger = [W](double n, double vel, double t, double d) {
    if (auto s = W.lock()) s->trigger(n, vel, t, d);
  };
  in->noteOn = [W](double n, double vel) {
    if (auto s = W.lock()) s->noteOn(n, vel);
  };
  in->noteOff = [W](double n) {
    if (auto s = W.lock()) s->releaseNote(false, n);
  };
  in->bend = [W](double st) {
    if (auto s = W.lock()) s->bend(st);
  };
  in->panic = [W] {
    if (auto s = W.lock()) s->panic();
  };
  in->getParams = [W] {
    auto s = W.lock();
    return s ? s->params(false) : base::newObj();
  };
  in->defaults = [W] {
    auto s = W.lock();
    return s ? s->params(true) : base::newObj();
  };
  in->setParams = [W](const base::Obj& o) {
    if (auto s = W.lock()) s->setParams(o);
  };
  // The instance keeps the device: every other holder is weak.
  in->dispose = [D] { D->dispose(); };
  devices::madeOf<xp6Dev>().add(in.get(), D);
  return in;
}

void registerKeyboards() {
  devices::registerInstrument("ro-6", xp6Create);
  registerMallets();
  registerFmKeys();
}

}  // namespace keyboards
