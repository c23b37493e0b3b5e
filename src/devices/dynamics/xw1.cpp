// "xw-1" (limiter): a push gain into a ceiling, with a look-ahead gain ring so the gain ramps
// down before each peak instead of clipping it.
#include <algorithm>
#include <numeric>

#include "devices/dynamics/dynamics.h"

namespace dyn {

// Keeps peaks under a ceiling by lowering the gain before they arrive. Process applies the push
// gain, computes the gain each sample needs, and averages the last LA of those gains while the
// sound waits in a delay of the same length. The two lengths must stay equal: that is what
// completes the ramp just as the peak comes out. The device converts its two tiles to plain gain
// factors, sends them to the processor, and receives peak and gain readings through mail.
xwProc::xwProc(double rate) : LA(xwLA(rate)), sr(rate) {
  dl[0].assign(LA, 0.f);
  dl[1].assign(LA, 0.f);
  gb.assign(LA, 1.f);
  // Matches a ring full of ones, so the average starts at 1; a sum of 0 would fade the sound in.
  sum = LA;
}

void xwProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  // A silent input still moves the delay line: a peak that entered it must come out on time,
  // not when the next sound arrives.
  static const float zeros[wa::Quantum] = {};
  const wa::Port* ip = in.empty() ? nullptr : &in[0];
  const wa::Port& o = out[0];
  const float* L = ip && ip->n > 0 ? (*ip)[0] : zeros;
  const float* R = ip && ip->n > 1 ? (*ip)[1] : L;
  double r = 1 - std::exp(-1 / (0.08 * sr));
  // When off, push and wanted gain are both 1, but the delay stays, so the reported latency
  // remains true.
  double pg = on ? push : 1;
  for (int i = 0; i < wa::Quantum; i++) {
    double a = pg * L[i], b = pg * R[i];
    double m = std::max(std::abs(a), std::abs(b));
    double d = (on && m > ceil) ? ceil / m : 1;
    // A lower gain is taken at once and held for LA samples, long enough to fill the whole ring;
    // only then does it recover, with a time constant of 80 ms.
    if (d <= g) {
      g = d;
      hold = LA;
    } else if (hold > 0) {
      hold--;
    } else {
      g += r * (d - g);
    }
    // Swaps the oldest gain for the newest in the running sum, so the average costs the same for
    // every LA. With LA = 100, a drop from 1 to 0.5 lowers k by 0.005 per sample and reaches 0.5
    // after 100, as the peak leaves the delay.
    sum += g - gb[w];
    gb[w] = float(g);
    double k = std::min(1.0, sum / LA);
    // Read before being overwritten, which makes the delay exactly LA samples.
    double dlL = dl[0][w], dlR = dl[1][w];
    dl[0][w] = float(a);
    dl[1][w] = float(b);
    w = (w + 1) % LA;
    double lo = dlL * k, ro = dlR * k;
    if (on) {
      // Catches the small excess that rounding in the average can leave.
      lo = std::clamp(lo, -ceil, ceil);
      ro = std::clamp(ro, -ceil, ceil);
    }
    if (o.n > 0) o[0][i] = float(lo);
    if (o.n > 1) o[1][i] = float(ro);
    pin = std::max(pin, m);
    pout = std::max(pout, std::max(std::abs(lo), std::abs(ro)));
    gr = std::min(gr, k);
  }
  n += wa::Quantum;
  if (n >= 1024) {
    n = 0;
    mail.Put({pin, pout, gr});
    pin = pout = 0;
    gr = 1;
    // g is added in double but stored as float, so the running sum slowly drifts; adding up the
    // ring again removes the error.
    sum = std::accumulate(gb.begin(), gb.end(), 0.0);
  }
}

}  // namespace dyn

// ---- the device ----

#include "devices/dynamics/fx.h"
#include "devices/dynamics/kinds.h"

namespace dyn {

namespace {

struct xw1Dev {
  wa::ContextP ac;
  std::vector<devices::Param> ps;  // push, ceiling
  bool bypass = false;
  wa::GainP in, out;
  wa::ProcessorP node;
  std::shared_ptr<xwProc> proc;
  std::array<double, 170> hist{};
  int hw = 0;
  double gr = 1, grShown = 1;

  void handOver() {
    // Push spans 0 to 18 dB and the ceiling -12 to 0 dB: the starting values 0.25 and 0.95 mean
    // +4.5 dB and -0.6 dB.
    double push = std::pow(10.0, 18 * ps[0].V / 20), ceil = std::pow(10.0, (12 * ps[1].V - 12) / 20);
    bool on = !bypass;
    auto p = proc;
    ac->Send([p, push, ceil, on] {
      p->push = push;
      p->ceil = ceil;
      p->on = on;
    });
  }
};

}  // namespace

devices::InstP xw1Create(devices::Host& h) {
  auto d = std::make_shared<xw1Dev>();
  d->ac = h.ac;
  d->ps = {mkParam("push", 0.25), mkParam("ceiling", 0.95)};
  loadParams(h, d->ps);
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->proc = std::make_shared<xwProc>(ac.SampleRate);
  d->node = ac.CreateProcessor(d->proc, 1, {2});
  // The device owns the processor that holds this callback, so a strong pointer would keep both
  // alive for ever.
  std::weak_ptr<xw1Dev> wd = d;
  d->proc->mail.Init(*d->node, [wd](const xwMeter& m) {
    auto s = wd.lock();
    if (!s) return;
    s->hist[size_t(s->hw)] = m[0];
    s->hw = (s->hw + 1) % 170;
    s->gr = m[2];
  });
  d->in->Connect(d->node);
  d->node->Connect(d->out);
  d->handOver();

  auto in = std::make_shared<devices::Inst>();
  in->input = d->in;
  in->output = d->out;
  in->getParams = [d] {
    auto o = base::newObj();
    for (auto& p : d->ps) o->Set(p.Name, p.V);
    o->Set("bypass", d->bypass);
    return o;
  };
  in->setParams = [d](const base::Obj& s) {
    for (auto& p : d->ps)
      if (unitAt(s, p.Name, p.V)) d->handOver();
    if (auto [b, ok] = s.Bool("bypass"); ok) d->bypass = b, d->handOver();
  };
  in->defaults = [d] {
    auto o = base::newObj();
    for (auto& p : d->ps) o->Set(p.Name, p.Def);
    o->Set("bypass", false);
    return o;
  };
  int la = d->proc->LA;
  in->latency = [la] { return la; };
  in->resize = [] {};
  return in;
}

}  // namespace dyn
