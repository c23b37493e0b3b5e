// "xc-1" (compressor): a feed-forward peak compressor with a fixed 6 dB knee, makeup and mix.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

// Measures the peak of the input or key in dB, turns it into a reduction through a static curve,
// smooths that reduction, and applies one gain to both output channels. The device half converts
// its 0..1 controls into times and decibels and pushes them to the processor, which ramps the
// curve, makeup and mix. The key passes through scIn, optionally a lowpass, and scG before
// reaching the second input of the processor. Meter readings return through mail into a ring of
// recent reductions.
double xcReduction(double L, double T, double R, double W) {
  double over = L - T;
  if (2 * over < -W) return 0;
  // The quadratic joins both neighbours without a step. With T -24, R 4 and W 6, a level of -24 is
  // reduced by 0.5625 dB, and -21 by 2.25 dB, the same as the straight line gives there.
  if (2 * std::abs(over) <= W) return (1 - 1 / R) * (over + W / 2) * (over + W / 2) / (2 * W);
  return (1 - 1 / R) * over;
}

xcProc::xcProc() {
  threshold.to(-24, 0);
  ratio.to(4, 0);
  makeup.to(0, 0);
  mix.to(1, 0);
}

void xcProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  const wa::Port* mainP = in.size() > 0 ? &in[0] : nullptr;
  const wa::Port* det = mainP;
  // If the key input has no channels, detection falls back to the main input.
  if (sc && in.size() > 1 && in[1].n > 0) det = &in[1];
  const int N = wa::Quantum;
  double dt = N / sr;
  // The ramps advance once per block, so these values are constant within it.
  double T = threshold.step(dt), R = ratio.step(dt);
  double mk = std::pow(10.0, makeup.step(dt) / 20), M = mix.step(dt);
  double W = knee;
  double a = std::exp(-1 / (attack * sr)), r = std::exp(-1 / (release * sr));
  int dn = det ? det->n : 0;
  int mn = mainP ? mainP->n : 0;
  for (int i = 0; i < N; i++) {
    double d = 0;
    for (int c = 0; c < dn; c++) d = std::max(d, double(std::abs((*det)[c][i])));
    double L = 20 * std::log10(d + 1e-9);
    double g = xcReduction(L, T, R, W);
    // env is a reduction in positive dB, so a rising one is the attack and a falling one the
    // release.
    if (g > env)
      env = env * a + (1 - a) * g;
    else
      env = env * r + (1 - r) * g;
    double gain = 1, wet = 0;
    // When bypassed, wet stays 0 and the input passes unchanged, yet env keeps following the
    // signal, so switching on again starts from the current reduction.
    if (on) gain = std::pow(10.0, -env / 20) * mk, wet = M;
    for (int k = 0; k < o.n && k < 2; k++) {
      // A mono input feeds both outputs, and a missing one counts as silence.
      double x = mn == 0 ? 0 : (*mainP)[k < mn ? k : 0][i];
      // Makeup is part of gain and so acts on the wet share only.
      o[k][i] = float(x * (1 - wet) + wet * gain * x);
    }
    pk = std::max(pk, L);
  }
  n++;
  if (n % 6 == 0) {
    mail.Put({on ? env : 0.0, pk});
    pk = -120;
  }
}

}  // namespace dyn

// ---- the device ----

#include "devices/dynamics/fx.h"
#include "devices/dynamics/kinds.h"
#include "ui/timers.h"

namespace dyn {

namespace {

struct xc1Dev {
  wa::ContextP ac;
  std::vector<devices::Param> ps;  // attack, release, makeup, mix
  double thr = -24, ratio = 4, thr0 = -24, ratio0 = 4;
  bool lows = false, bypass = false;
  wa::GainP in, out, scIn, scG;
  wa::BiquadP lp;
  wa::ProcessorP node;
  std::shared_ptr<xcProc> proc;
  scTie sc;
  double gr = 0, pk = -120;
  std::array<double, 400> ring{};
  int rw = 0;

  // Seconds on an exponential scale from 0.1 ms to 100 ms; the default of 0.35 gives about 1.1 ms.
  double attackS() const { return 0.0001 * std::pow(1000.0, ps[0].V); }
  // Runs from 20 ms to 1 s; the default of 0.45 gives about 116 ms.
  double releaseS() const { return 0.02 * std::pow(50.0, ps[1].V); }

  // Converts the controls here and captures plain numbers, so the message does not read the
  // device's fields later. Makeup spans 0 to 24 dB.
  void push() {
    double a = attackS(), r = releaseS(), mk = 24 * ps[2].V, mx = ps[3].V, t = thr, q = ratio;
    bool s = sc.active(), on = !bypass;
    auto p = proc;
    ac->Send([p, a, r, mk, mx, t, q, s, on] {
      p->threshold.to(t, 0.01);
      p->ratio.to(q, 0.01);
      p->attack = a;
      p->release = r;
      p->makeup.to(mk, 0.02);
      p->mix.to(mx, 0.02);
      p->sc = s;
      p->on = on;
    });
  }
  void wire() {
    // The old route has to go first, or the direct and the filtered key would both reach scG.
    scIn->Disconnect();
    if (lows) {
      scIn->Connect(lp);
      lp->Disconnect();
      lp->Connect(scG);
    } else {
      scIn->Connect(scG);
    }
  }
  // A loaded curve is outside input: a ratio of 0 would divide by zero in the knee.
  static double fixThr(double v) { return std::clamp(v, -60.0, 0.0); }
  // A ratio of 1 makes the slope 1 - 1/R zero, so nothing is reduced.
  static double fixRatio(double v) { return std::clamp(v, 1.0, 20.0); }

  base::ObjP params() const {
    auto o = base::newObj();
    for (auto& p : ps) o->Set(p.Name, p.V);
    o->Set("threshold", thr);
    o->Set("ratio", ratio);
    o->Set("lows", lows);
    o->Set("bypass", bypass);
    sc.save(*o);
    return o;
  }
  void set(const base::Obj& s) {
    for (auto& p : ps) unitAt(s, p.Name, p.V);
    double v;
    if (numAt(s, "threshold", v)) thr = fixThr(v);
    if (numAt(s, "ratio", v)) ratio = fixRatio(v);
    // Rewired only on a real change, so repeated sets do not break and remake the key's
    // connections.
    if (auto [b, ok] = s.Bool("lows"); ok && b != lows) lows = b, wire();
    if (auto [b, ok] = s.Bool("bypass"); ok && b != bypass) bypass = b;
    sc.load(s);
    push();
  }
};

}  // namespace

devices::InstP xc1Create(devices::Host& h) {
  auto d = std::make_shared<xc1Dev>();
  d->ac = h.ac;
  d->ps = {mkParam("attack", 0.35), mkParam("release", 0.45), mkParam("makeup", 0), mkParam("mix", 1)};
  loadParams(h, d->ps);
  const base::Obj& pre = presetOf(h);
  double v;
  if (numAt(pre, "threshold", v)) d->thr = xc1Dev::fixThr(v);
  if (numAt(pre, "ratio", v)) d->ratio = xc1Dev::fixRatio(v);
  // Kept after the preset is read, because the defaults below return to the preset's curve.
  d->thr0 = d->thr, d->ratio0 = d->ratio;
  d->lows = pre.Truthy("lows");
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->scIn = ac.CreateGain();
  d->scG = ac.CreateGain();
  d->lp = ac.CreateBiquadFilter();
  d->lp->SetType("lowpass");
  d->lp->Frequency.SetValue(150);
  d->lp->Q.SetValue(0.7);
  d->proc = std::make_shared<xcProc>();
  d->proc->sr = ac.SampleRate;
  d->node = ac.CreateProcessor(d->proc, 2, {2});
  std::weak_ptr<xc1Dev> wd = d;
  d->proc->mail.Init(*d->node, [wd](const xcMeter& m) {
    auto s = wd.lock();
    if (!s) return;
    s->gr = m[0], s->pk = m[1];
    s->ring[size_t(s->rw)] = m[0];
    // rw is the next slot to write, so once the ring has filled it also points at the oldest
    // reading.
    s->rw = (s->rw + 1) % 400;
  });
  d->in->Connect(d->node, 0, 0);
  d->scG->Connect(d->node, 0, 1);
  d->node->Connect(d->out);
  // Needs lows, the three nodes and the filter to exist already.
  d->wire();
  d->sc.sc = h.sidechain;
  d->sc.dst = d->scIn;
  d->sc.changed = [wd] {
    if (auto s = wd.lock()) s->push();
  };
  d->sc.load(pre);
  h.timers.push_back(ui::setIntervalQuiet([wd] {
    if (auto s = wd.lock()) s->sc.watch();
  }, 500));
  d->push();

  auto in = std::make_shared<devices::Inst>();
  in->input = d->in;
  in->output = d->out;
  in->getParams = [d] { return d->params(); };
  in->setParams = [d](const base::Obj& s) { d->set(s); };
  in->defaults = [d] {
    auto o = base::newObj();
    for (auto& p : d->ps) o->Set(p.Name, p.Def);
    o->Set("threshold", d->thr0);
    o->Set("ratio", d->ratio0);
    o->Set("lows", false);
    o->Set("bypass", false);
    return o;
  };
  in->resize = [] {};
  return in;
}

}  // namespace dyn
