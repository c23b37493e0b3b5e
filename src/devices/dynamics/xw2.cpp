// "xw-2" (wide): side gain, a made side from the delayed mid, the haas delay, and a mono
// crossover that keeps the bass centred.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

// Widens a stereo signal while keeping its lowest part in the centre. calc derives gains, delay
// length and crossover coefficients from the settings, and step uses them for one frame: it splits
// off the lows as mono, scales the side, and adds a delayed copy either as extra side or as a late
// right channel. Process runs step for each frame and copies recent output for display on request.
// The device's apply packs tiles and switches into one set and sends it to the core.
std::array<double, 5> xw2BQ(bool high, double fOverSr, double Q) {
  double w = 2 * M_PI * fOverSr, cw = std::cos(w), al = std::sin(w) / (2 * Q), a0 = 1 + al;
  double b0, b1;
  if (high)
    b0 = (1 + cw) / 2 / a0, b1 = -(1 + cw) / a0;
  else
    b0 = (1 - cw) / 2 / a0, b1 = (1 - cw) / a0;
  return {b0, b1, b0, -2 * cw / a0, (1 - al) / a0};
}

xw2Core::xw2Core(double rate) : sr(rate), td(0.0015 * rate) { calc(); }

void xw2Core::calc() {
  sg = 2 * p.Width;
  k = p.Space;
  // Time spans 0.3 to 19.2 ms, doubling six times. The cap leaves room in the 8192-sample ring for
  // the interpolated read.
  tau = std::min(8188.0, 0.0003 * sr * std::pow(2.0, 6 * p.Time));
  if (!(tau >= 0)) tau = 0;
  // The lowest settings turn the crossover off, and step takes fx = 0 as the sign to skip it.
  // Above that the split runs from about 32 to 551 Hz.
  if (p.Mono < 0.02 || !std::isfinite(p.Mono)) {
    fx = 0;
    return;
  }
  fx = 30 * std::pow(2.0, 4.2 * p.Mono);
  // step runs each of these sections twice, which makes a fourth-order Linkwitz-Riley split whose
  // low and high parts add up to a flat response.
  auto l = xw2BQ(false, std::min(fx, 0.45 * sr) / sr, 0.7071);
  auto h = xw2BQ(true, std::min(fx, 0.45 * sr) / sr, 0.7071);
  std::copy(l.begin(), l.end(), lp);
  std::copy(h.begin(), h.end(), hp);
}

// One transposed direct form II section; z holds its two states.
static inline double tdf2(const double* c, double* z, double x) {
  double y = c[0] * x + z[0];
  z[0] = c[1] * x - c[3] * y + z[1];
  z[1] = c[2] * x - c[4] * y;
  return y;
}

std::array<double, 2> xw2Core::step(double l, double r) {
  double low = 0;
  if (fx > 0) {
    // Each pass has its own pair of states in xs: 0 to 7 serve the left channel and 8 to 15 the
    // right. The lows are taken first, because l and r are overwritten with the highs below.
    double ll = tdf2(lp, xs + 2, tdf2(lp, xs + 0, l));
    double lr = tdf2(lp, xs + 10, tdf2(lp, xs + 8, r));
    low = 0.5 * (ll + lr);
    l = tdf2(hp, xs + 6, tdf2(hp, xs + 4, l));
    r = tdf2(hp, xs + 14, tdf2(hp, xs + 12, r));
  }
  // The delay glides towards its target by 0.2% of the distance per frame, so a change of time
  // bends the pitch briefly instead of clicking.
  td += (tau - td) * 0.002;
  // sg is 2 * Width, so 0.5 leaves the side as it came and 0 removes it.
  double m = (l + r) / 2, s = (l - r) / 2, s2 = sg * s;
  bool haas = p.Haas > 0;
  // Written before the read below, since a delay shorter than one sample interpolates with this
  // very value.
  buf[bw] = float(haas ? m - s2 : m);
  double pos = bw - td;
  double fi = std::floor(pos);
  double fr = pos - fi;
  // May be negative; the mask wraps it. With bw = 2 and td = 4.25 the position is -2.25, i is -3,
  // and slots 8189 and 8190 are blended with fr = 0.75.
  int i = int(fi);
  double b0 = buf[i & 8191], b1 = buf[(i + 1) & 8191];
  double d = b0 + fr * (b1 - b0);
  bw = (bw + 1) & 8191;
  double L, R;
  if (!haas) {
    // The delayed mid enters with opposite signs, so it cancels when the channels are summed to
    // mono.
    L = low + m + s2 + k * d;
    R = low + m - s2 - k * d;
  } else {
    L = low + m + s2;
    // Space fades the right channel from direct to delayed; at 1 only the late copy is left above
    // the crossover.
    R = low + k * d + (1 - k) * (m - s2);
  }
  if (p.Sum > 0) L = R = (L + R) / 2;
  rl[w] = float(L);
  rr[w] = float(R);
  w = (w + 1) & 2047;
  return {L, R};
}

void xw2Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  double a = 0;
  for (int i = 0; i < wa::Quantum; i++) {
    double l = 0, r = 0;
    if (ip && ip->n > 0) {
      l = (*ip)[0][i];
      r = ip->n > 1 ? (*ip)[1][i] : l;
    }
    a = std::max(a, std::abs(l) + std::abs(r));
    // Runs in bypass too, so the delay and filters hold current sound when the effect is switched
    // back on.
    auto y = core->step(l, r);
    if (o.n > 0) o[0][i] = float(on ? y[0] : l);
    if (o.n > 1) o[1][i] = float(on ? y[1] : r);
  }
  if (want.load()) {
    // Only tries the lock, so the audio thread does not wait for a reader. If it is taken, want
    // stays set and the next block tries again.
    std::unique_lock<std::mutex> g(mu, std::try_to_lock);
    if (g.owns_lock()) {
      for (int i = 0; i < 2048; i++) {
        // w points at the oldest sample in the ring, so the copy comes out in time order.
        snL[i] = core->rl[(core->w + i) & 2047];
        snR[i] = core->rr[(core->w + i) & 2047];
      }
      want.store(false);
    }
  }
  // A peak shows at once and then falls by 10% per block.
  lvl.set(std::max(a, 0.9 * lvl.get()));
}

}  // namespace dyn

// ---- the device ----

#include "devices/dynamics/fx.h"
#include "devices/dynamics/kinds.h"

namespace dyn {

namespace {

struct xw2Sw {
  double haas = 0, sum = 0;
};

struct xw2Dev : shellCore<xw2Sw, 4> {
  wa::GainP in, out;
  wa::ProcessorP node;
  std::shared_ptr<xw2Proc> proc;

  void apply() {
    xw2Set s{ps[0].V, ps[1].V, ps[2].V, ps[3].V, rec.haas, rec.sum};
    auto p = proc;
    bool on = !bypass;
    // All settings travel in one task by value, so the core gets a complete set and does not read
    // ps or rec.
    ac->Send([p, s, on] {
      p->core->set(s);
      p->on = on;
    });
  }
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    putTiles(*o, defs);
    o->Set("haas", defs ? 0.0 : rec.haas);
    o->Set("sum", defs ? 0.0 : rec.sum);
    o->Set("bypass", defs ? false : bypass);
    return o;
  }
  void set(const base::Obj& s) {
    tiles(s);
    // Taken as they are; only "greater than 0" matters to the sound, but a NaN must not reach
    // the core (it would fail every comparison the same way, yet prints as null when saved).
    numAt(s, "haas", rec.haas);
    numAt(s, "sum", rec.sum);
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
    apply();
  }
  void randomize() {
    snap();
    double u = rnd();
    // Picks one of three recipes with about equal chances, each keeping the four tiles in ranges
    // that suit one another; haas, sum and bypass stay as they are.
    double u1 = rnd(), u2 = rnd(), u3 = rnd(), u4 = rnd();
    if (u < 0.33)
      ps[0].V = 0.5 + 0.2 * u1, ps[1].V = 0.4 + 0.35 * u2, ps[2].V = 0.1 + 0.3 * u3, ps[3].V = 0.45 + 0.3 * u4;
    else if (u < 0.66)
      ps[0].V = 0.6 + 0.3 * u1, ps[1].V = 0.1 + 0.25 * u2, ps[2].V = 0.3 + 0.4 * u3, ps[3].V = 0.3 + 0.3 * u4;
    else
      ps[0].V = 0.42 + 0.38 * u1, ps[1].V = 0.2 + 0.4 * u2, ps[2].V = 0.4 + 0.35 * u3, ps[3].V = 0.35 + 0.35 * u4;
    apply();
  }
};

}  // namespace

devices::InstP xw2Create(devices::Host& h) {
  auto d = std::make_shared<xw2Dev>();
  d->ac = h.ac;
  d->ps = {mkParam("width", 0.5), mkParam("space", 0.35), mkParam("time", 0.42), mkParam("mono", 0.5)};
  loadParams(h, d->ps);
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->proc = std::make_shared<xw2Proc>(ac.SampleRate);
  d->node = ac.CreateProcessor(d->proc, 1, {2});
  d->in->Connect(d->node);
  d->node->Connect(d->out);
  d->apply();

  auto in = std::make_shared<devices::Inst>();
  in->input = d->in;
  in->output = d->out;
  bindShell(in, d, &xw2Dev::apply);
  // Applied last, once the processor exists, because set ends in apply and sends to it.
  if (h.preset && !h.preset->kv.empty()) d->set(*h.preset);
  return in;
}

}  // namespace dyn
