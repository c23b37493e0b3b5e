// The chorus "xc-3": up to six delayed copies of the input, each drifting on a slow sine of its
// own and spread evenly from left to right.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/random.h"
#include "builtin/motion/motion.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "ui/kit.h"
#include "wa/analyser.h"

namespace motion {

// Writes the input into a two-channel ring, reads it back at up to six moving delays and mixes
// their panned sum with the dry sound. A setter changes a 0..1 value and calls apply(), which
// posts the settings to the processor; Process() then glides the gains, pans and depth toward them
// sample by sample. The processor mails its phases back, and the device keeps them in ph for
// drawing. xc3Create() joins both sides and sends the first settings once the frame exists.
const std::array<double, 6> xc3Mul = {1.0, 1.13, 0.87, 1.27, 0.79, 1.41};

// Maps 0..1 onto 1..6 by rounding to the nearest fifth: 0.4 gives floor(2.5) + 1 = 3. The sound,
// the text and the stage share it, so they agree on the count.
int xc3Count(double voices) { return int(std::floor(5 * devices::clampUnit(voices) + 0.5)) + 1; }

std::string xc3Text(size_t i, double v) {
  char b[48];
  switch (i) {
    // The same curve as in Process(): 0 gives 0.05 Hz, 1 gives 6 Hz, and 0.35 reads "rate 0.27hz".
    case 0: std::snprintf(b, sizeof b, "rate %.2fhz", 0.05 * std::pow(120.0, v)); break;
    case 1: std::snprintf(b, sizeof b, "depth %.1fms", 9 * v + 0.2); break;
    case 2: std::snprintf(b, sizeof b, "voices %d", xc3Count(v)); break;
    default: std::snprintf(b, sizeof b, "mix %d", int(std::floor(100 * v + 0.5))); break;
  }
  return b;
}

xc3Proc::xc3Proc(double sampleRate) : sr(sampleRate) {
  for (int i = 0; i < 6; i++) ph[size_t(i)] = i / 6.0;
  // A tenth of a second, 4800 samples at 48 kHz. The longest delay is 31.5 ms for the sixth voice
  // plus 9.2 ms of swing, so a single wrap of the read index is enough.
  size_t L = size_t(std::max(1.0, std::floor(0.1 * sr)));
  for (auto& b : buf) b.assign(L, 0.f);
}

// Drops the old sound but leaves the settings alone. Gains, depth and wet restart at zero, so the
// voices fade in again from the dry signal.
void xc3Proc::fresh() {
  for (int i = 0; i < 6; i++) ph[size_t(i)] = i / 6.0;
  vg = {};
  pan = {};
  dep = 0, dry = 1, wet = 0;
  for (auto& b : buf) std::fill(b.begin(), b.end(), 0.f);
  w = 0;
  n = 0;
}

void xc3Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n == 0) return;
  const wa::Port& o = out[0];
  // Without input the loop still runs and writes silence into the ring, which lets the delayed
  // copies ring out.
  const wa::Port* ip = in.empty() || in[0].n == 0 ? nullptr : &in[0];
  const int L = int(buf[0].size());
  const int nv = xc3Count(voices);
  double tg[6], tp[6];
  for (int i = 0; i < 6; i++) {
    // Dividing by the root of the count holds the summed power steady: four voices get 0.5 each.
    // Voices past the count glide to zero instead of being cut off.
    tg[i] = i < nv ? 1 / std::sqrt(double(nv)) : 0;
    // Three voices land at -1, 0 and 1. A lone voice stays in the centre, which also avoids
    // dividing by zero.
    tp[i] = i < nv && nv > 1 ? 2.0 * i / (nv - 1) - 1 : 0;
  }
  const double tDep = (9 * depth + 0.2) / 1000;
  // At full mix the dry part still keeps 0.4. Bypass is a glide to dry 1 and wet 0, while the ring
  // goes on filling.
  const double tDry = on ? 1 - 0.6 * mix : 1, tWet = on ? 1.4 * mix : 0;
  // One-pole coefficient with a 20 ms time constant, applied once per sample.
  const double k = 1 - std::exp(-1 / (0.02 * sr));
  const double r = 0.05 * std::pow(120.0, rate);
  // Each voice's sine runs as a rotating phasor, set afresh from its phase at every quantum, so it
  // keeps to the sine of the phase within rounding; the pan law is evaluated again only while the
  // pan still moves.
  double step[6], sn[6], cs[6], rc[6], rs[6], pc[6], psn[6];
  for (int j = 0; j < 6; j++) {
    step[j] = r * xc3Mul[size_t(j)] / sr;
    sn[j] = std::sin(2 * M_PI * ph[size_t(j)]);
    cs[j] = std::cos(2 * M_PI * ph[size_t(j)]);
    rc[j] = std::cos(2 * M_PI * step[j]);
    rs[j] = std::sin(2 * M_PI * step[j]);
    // Turns pan -1..1 into an angle of 0..90 degrees. The factor of root two makes a centred voice
    // 1 on both sides and a fully panned one 1.41 on its own side.
    double th = (1 + tp[j]) * M_PI / 4;
    pc[j] = M_SQRT2 * std::cos(th);
    psn[j] = M_SQRT2 * std::sin(th);
  }
  float* bl = buf[0].data();
  float* br = buf[1].data();
  for (int f = 0; f < wa::Quantum; f++) {
    float xl = 0, xr = 0;
    if (ip) {
      xl = ip->ch[0][f];
      xr = ip->n >= 2 ? ip->ch[1][f] : xl;
    }
    bl[w] = xl;
    br[w] = xr;
    dep += k * (tDep - dep);
    dry += k * (tDry - dry);
    wet += k * (tWet - wet);
    double sl = 0, sr2 = 0;
    for (int j = 0; j < 6; j++) {
      double& g = vg[size_t(j)];
      double& pn = pan[size_t(j)];
      g += k * (tg[j] - g);
      pn += k * (tp[j] - pn);
      double& p = ph[size_t(j)];
      // The phase moves before the silent-voice test below, so a voice that is faded out keeps its
      // place in the cycle. The step is far below 1, so one subtraction wraps it.
      p += step[j];
      if (p >= 1) p -= 1;
      double s1 = sn[j] * rc[j] + cs[j] * rs[j];
      cs[j] = cs[j] * rc[j] - sn[j] * rs[j];
      sn[j] = s1;
      if (g < 0.0001) continue;
      // At full depth the first voice would swing to 9 - 9.2 = -0.2 ms, ahead of the input; the
      // floor of one sample stops that.
      double d = std::max(1.0, sr * (dep * s1 + (9 + 4.5 * j) / 1000));
      // floor by hand: without SSE4.1 std::floor is a library call, the costliest step here.
      double pos = w - d;
      int i0 = int(pos);
      // The cast truncates toward zero, so -2.3 becomes -2 and must step down to -3 for the
      // fraction to come out as 0.7.
      if (double(i0) > pos) i0--;
      double fr = pos - i0;
      if (i0 < 0) i0 += L;  // the longest delay is well inside one ring length
      int i1 = i0 + 1 == L ? 0 : i0 + 1;
      double aL = bl[i0] + fr * (double(bl[i1]) - bl[i0]);
      double aR = br[i0] + fr * (double(br[i1]) - br[i0]);
      // The copies are made from the mono sum and get their width from the pan alone; the dry path
      // stays stereo.
      double a = 0.5 * (aL + aR) * g;
      double gl, gr;
      if (std::fabs(tp[j] - pn) < 1e-12) {
        gl = pc[j], gr = psn[j];
      } else {
        double th = (1 + pn) * M_PI / 4;
        gl = M_SQRT2 * std::cos(th), gr = M_SQRT2 * std::sin(th);
      }
      sl += gl * a;
      sr2 += gr * a;
    }
    w = w + 1 == L ? 0 : w + 1;
    o.ch[0][f] = float(xl * dry + sl * wet);
    if (o.n >= 2) o.ch[1][f] = float(xr * dry + sr2 * wet);
  }
  // A glide that has arrived would otherwise creep on in subnormal steps for as long as the
  // setting holds.
  for (auto* v : {&dep, &dry, &wet})
    if (std::fabs(*v) < 1e-30) *v = 0;
  for (int j = 0; j < 6; j++) {
    if (std::fabs(vg[size_t(j)]) < 1e-30) vg[size_t(j)] = 0;
    if (std::fabs(pan[size_t(j)]) < 1e-30) pan[size_t(j)] = 0;
  }
  n += wa::Quantum;
  if (n >= 1024) {
    n = 0;
    mail.Put(ph);
  }
}

// ---- the device ----

namespace {
}  // namespace

xc3DevP xc3Of(const devices::Inst& in) {
  return devices::madeOf<xc3Dev>().of(in);
}

void xc3Dev::apply() {
  // Snaps to the fifths that xc3Count() tells apart, so the stored value matches the sound: 0.47
  // becomes 0.4.
  ps[2].V = std::floor(5 * ps[2].V + 0.5) / 5;
  auto p = proc;
  double r = ps[0].V, d = ps[1].V, v = ps[2].V, m = ps[3].V;
  bool on = !bypass;
  // The closure holds copies of the values and a shared pointer, so the processor is still there
  // when it runs.
  ac->Send([p, r, d, v, m, on] { p->rate = r, p->depth = d, p->voices = v, p->mix = m, p->on = on; });
  devices::frameShow(fr, ps, bypass);
}

void xc3Dev::setOne(size_t i, double v) {
  // Tested before the clamp so that a NaN can't reach the settings.
  if (!std::isfinite(v)) return;
  ps[i].V = devices::clampUnit(v);
  apply();
}

void xc3Dev::randomize() {
  rollTiles({0.15, 0.15, 0.2, 0.35}, {0.7, 0.8, 1, 0.7});
  apply();
}

base::ObjP xc3Dev::params(bool defs) const { return savedTiles(defs); }

void xc3Dev::set(const base::Obj& s) {
  readTiles(s);
  apply();
}

devices::InstP xc3Create(devices::Host& h) {
  auto D = std::make_shared<xc3Dev>();
  D->ac = h.ac;
  D->scale = h.scale;
  D->sr = h.ac->SampleRate;
  D->ps = {devices::mkParam("rate", 0.35, 0), devices::mkParam("depth", 0.4, 1),
           devices::mkParam("voices", 0.4, 2), devices::mkParam("mix", 0.5, 3)};
  devices::applyPreset(h, D->ps);
  // The same starting phases as in the processor, so the drawing is right before the first mail.
  for (int i = 0; i < 6; i++) D->ph[size_t(i)] = i / 6.0;

  auto& ac = *h.ac;
  D->proc = std::make_shared<xc3Proc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  // The device owns the processor, which owns this callback; a shared pointer here would keep the
  // device alive through itself.
  std::weak_ptr<xc3Dev> W = D;
  D->proc->mail.Init(*node, [W](const std::array<double, 6>& v) {
    if (auto d = W.lock()) d->ph = v;
  });
  D->inA = ac.CreateAnalyser();
  // Must match the 2048 samples that paint() indexes.
  D->inA->SetFftSize(2048);
  D->in->Connect(node);
  D->in->Connect(D->inA);
  node->Connect(D->out);

  devices::fxShellCfg cf;
  cf.code = "xc-3";
  cf.label = "chorus";
  for (size_t i = 0; i < 4; i++) cf.fmt.push_back([i](double v) { return xc3Text(i, v); });
  cf.tips = {"rate: how fast each copy drifts. drag the blue wheels up or down",
             "depth: how far each copy drifts. drag the lanes left or right",
             "voices: how many copies. drag the lanes up or down",
             "mix: dry sound to the copies. drag the orange bar"};
  cf.widths = {96, 96, 72, 56};
  cf.steps = {0.02, 0.02, 0.02, 0.02};
  auto in = devices::frameShell(h, D, cf, &xc3Dev::apply, D->fr);
  devices::stageEvents(D);
  devices::stageKeys(D, 0, 1, &xc3Dev::apply);
  // The mapping strips: rate up the stage's left edge, depth along its bottom edge.
  devices::zoneXY(h, D->fr->stage.get(), "depth", "rate");
  // Comes after frameShell() because apply() also shows the values on the frame.
  D->apply();
  in->draw = [D] {};
  in->fresh = [p = D->proc](uint64_t) { p->fresh(); };
  devices::madeOf<xc3Dev>().add(in.get(), D);
  return in;
}

}  // namespace motion
