// The ring modulator and frequency shifter "xr-1": the input times a sine carrier, crossfading
// from plain ring modulation (sum and difference) to single-sideband shifting (the sum only),
// made with two allpass chains about 90 degrees apart.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/random.h"
#include "builtin/motion/motion.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "wa/analyser.h"

namespace motion {

const std::array<double, 4> xr1A1 = {0.47940086558884, 0.8762184935393101, 0.9765975895081994, 0.9974992559355491};
const std::array<double, 4> xr1A2 = {0.16175849836770106, 0.7330289323414906, 0.9453497003291134,
                                     0.9905991566845291};

std::string xr1Hz(double f) {
  char b[32];
  if (f < 100) std::snprintf(b, sizeof b, "%.1fhz", f);
  else std::snprintf(b, sizeof b, "%.0fhz", std::floor(f + 0.5));
  return b;
}

std::string xr1Text(size_t i, double v) {
  char b[48];
  int pc = int(std::floor(100 * v + 0.5));
  switch (i) {
    case 0: return "freq " + xr1Hz(std::pow(5000.0, v));
    case 1:
      if (v < 0.05) return "shift ring";
      if (v > 0.95) return "shift full";
      std::snprintf(b, sizeof b, "shift %d", pc);
      break;
    case 2: std::snprintf(b, sizeof b, "wobble %d", pc); break;
    default: std::snprintf(b, sizeof b, "mix %d", pc); break;
  }
  return b;
}

namespace {
// Four allpass sections in a row, each y = a (x + y2) - x2, with the state x1, x2, y1, y2 of
// each section in s.
inline double chain(double x, const std::array<double, 4>& a, std::array<double, 16>& s) {
  for (size_t k = 0; k < 4; k++) {
    double* q = &s[4 * k];
    double y = a[k] * (x + q[3]) - q[1];
    q[1] = q[0], q[0] = x, q[3] = q[2], q[2] = y;
    x = y;
  }
  return x;
}
}  // namespace

void xr1Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n == 0) return;
  const wa::Port& o = out[0];
  const wa::Port* ip = in.empty() || in[0].n == 0 ? nullptr : &in[0];
  const double F = std::pow(5000.0, freq);
  if (f == 0) f = F;
  const double m = on ? mix : 0;
  const int nOut = std::min(o.n, 2);
  for (int i = 0; i < wa::Quantum; i++) {
    f += 0.002 * (F - f);
    lfo += 0.45 / sr;
    if (lfo > 1) lfo -= 1;
    double k = std::exp2(2 * wob * std::sin(2 * M_PI * lfo));
    ph += k * f / sr;
    if (ph > 1) ph -= 1;
    double co = std::cos(2 * M_PI * ph), si = std::sin(2 * M_PI * ph);
    for (int j = 0; j < nOut; j++) {
      double x = ip ? ip->ch[std::min(j, ip->n - 1)][i] : 0.0;
      xr1Ch& s = ch[size_t(j)];
      double e = chain(x, xr1A1, s.c1);
      double I = s.d;
      s.d = e;
      double Q = chain(x, xr1A2, s.c2);
      double ring = co * x;
      // The sum sideband: cos(a)cos(b) - sin(a)sin(b) with the second chain lagging by 90 degrees.
      double ssb = I * co + Q * si;
      double wet = ring + shift * (ssb - ring);
      o.ch[j][i] = float(x * (1 - m) + 1.2 * m * wet);
    }
  }
  // After the input falls silent the allpass states decay towards subnormal numbers, which the
  // arithmetic would otherwise carry at a fraction of its speed.
  for (auto& c : ch) {
    for (auto& v : c.c1)
      if (std::fabs(v) < 1e-30) v = 0;
    for (auto& v : c.c2)
      if (std::fabs(v) < 1e-30) v = 0;
    if (std::fabs(c.d) < 1e-30) c.d = 0;
  }
}

// ---- the device ----

namespace {
}  // namespace

xr1DevP xr1Of(const devices::Inst& in) {
  return devices::madeOf<xr1Dev>().of(in);
}

void xr1Dev::apply() {
  auto p = proc;
  double fq = ps[0].V, sh = ps[1].V, wb = ps[2].V, m = ps[3].V;
  bool on = !bypass;
  ac->Send([p, fq, sh, wb, m, on] { p->freq = fq, p->shift = sh, p->wob = wb, p->mix = m, p->on = on; });
  devices::frameShow(fr, ps, bypass);
}

void xr1Dev::setOne(size_t i, double v) {
  if (!std::isfinite(v)) return;
  ps[i].V = devices::clampUnit(v);
  apply();
}

void xr1Dev::randomize() {
  rollTiles({0.2, 0, 0, 0.5}, {0.9, 1, 0.5, 0.9});
  apply();
}

base::ObjP xr1Dev::params(bool defs) const { return savedTiles(defs); }

void xr1Dev::set(const base::Obj& s) {
  readTiles(s);
  apply();
}

devices::InstP xr1Create(devices::Host& h) {
  auto D = std::make_shared<xr1Dev>();
  D->ac = h.ac;
  D->scale = h.scale;
  D->sr = h.ac->SampleRate;
  D->ps = {devices::mkParam("freq", 0.62, 0), devices::mkParam("shift", 0, 1), devices::mkParam("wobble", 0, 2),
           devices::mkParam("mix", 0.7, 3)};
  devices::applyPreset(h, D->ps);

  auto& ac = *h.ac;
  D->proc = std::make_shared<xr1Proc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->inA = ac.CreateAnalyser();
  D->outA = ac.CreateAnalyser();
  for (auto& a : {D->inA, D->outA}) {
    a->SetFftSize(2048);
    a->SetSmoothing(0.6);
  }
  D->in->Connect(node);
  D->in->Connect(D->inA);
  node->Connect(D->out);
  node->Connect(D->outA);

  devices::fxShellCfg cf;
  cf.code = "xr-1";
  cf.label = "ring";
  for (size_t i = 0; i < 4; i++) cf.fmt.push_back([i](double v) { return xr1Text(i, v); });
  cf.tips = {"freq: the carrier. low is tremolo, high is metal. drag the blue line",
             "shift: ring makes a sum and a difference. shift keeps only the sum. drag up or down",
             "wobble: the carrier slides slowly up and down. drag the white handle",
             "mix: dry sound to the ringed sound. drag the orange bar"};
  cf.widths = {96, 88, 80, 56};
  cf.steps = {0.02, 0.02, 0.02, 0.02};
  auto in = devices::frameShell(h, D, cf, &xr1Dev::apply, D->fr);
  devices::stageEvents(D);
  devices::stageKeys(D, 1, 0, &xr1Dev::apply);
  // The mapping strips: shift up the stage's left edge, freq along its bottom edge.
  devices::zoneXY(h, D->fr->stage.get(), "freq", "shift");
  D->apply();
  in->draw = [D] {};
  in->fresh = [p = D->proc](uint64_t) { p->fresh(); };
  devices::madeOf<xr1Dev>().add(in.get(), D);
  return in;
}

}  // namespace motion
