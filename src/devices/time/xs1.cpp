// The shimmer reverb "xs-1": eight feedback delay lines whose shared tail climbs through a pitch
// shifter on every pass.
#include <cmath>

#include "devices/time/fx.h"
#include "devices/time/time.h"
#include "wa/analyser.h"
#include "wa/processor.h"

namespace timefx {

// Runs a reverb of eight cross-mixed delay lines and adds a pitch-shifted copy of their tail on
// each pass. xs1Proc reads the lines, feeds a scaled sum of them to a two-head shifter, mixes them
// with each other and writes back tail, input and shifted sound. xs1Dev holds the values behind
// the controls: set clamps one, and apply sends the whole group to the processor and renews the
// labels. xs1Create wires up controls, audio nodes and saved settings.
const std::array<double, 8> xs1Base = {29.7, 37.1, 41.1, 43.7, 53.0, 59.9, 67.1, 73.3};
const std::array<int, 6> xs1Steps = {-12, 5, 7, 12, 19, 24};

// The negated test also sends NaN to 0. A step of 0.6 gives index 3, twelve semitones.
int xs1Semi(double step) {
  if (!(step >= 0)) step = 0;
  if (step > 1) step = 1;
  return xs1Steps[size_t(std::floor(5 * step + 0.5))];
}

xs1Proc::xs1Proc(double sampleRate) : sr(sampleRate) {
  // The longest line is 73.3 ms times 1.5, about 110 ms, so the 170 ms ring holds it; the shifter
  // reaches back about 70 ms into its 250 ms.
  B = int(std::ceil(0.17 * sr));
  PB = int(std::ceil(0.25 * sr));
  for (auto& b : buf) b.assign(size_t(B), 0.f);
  ps.assign(size_t(PB), 0.f);
}

namespace {
// A decaying state below this is gone for good; keeping it would run the filters on subnormal
// numbers, many times slower, for as long as the tail is silent.
inline double flushTiny(double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; }
}  // namespace

void xs1Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n == 0) return;
  const wa::Port& o = out[0];
  const wa::Port* ip = in.empty() ? nullptr : &in[0];
  double scale = 0.7 + 0.8 * decay;
  double t60 = 1 + 19 * decay * decay;
  int L[8];
  double g[8];
  for (int i = 0; i < 8; i++) {
    L[i] = int(sr * (scale * xs1Base[size_t(i)]) / 1000);
    g[i] = std::pow(10.0, -3.0 * L[i] / sr / t60);
  }
  double ratio = std::pow(2.0, semi / 12);
  double u = std::floor(0.07 * sr);
  // Makes the read point advance ratio samples per sample: for an octave up with u = 3360, the
  // delay u * p shrinks by one sample each time.
  double d = (1 - ratio) / u;
  double k = std::exp(-1256.6370614359173 / sr);
  double h = 0.95 * shim;
  double m = on ? mix : 0;
  for (int n = 0; n < wa::Quantum; n++) {
    double a = 0, b = 0;
    if (ip && ip->n > 0) {
      a = ip->ch[0][n];
      b = ip->n >= 2 ? ip->ch[1][n] : a;
    }
    for (int j = 0; j < 8; j++) y[size_t(j)] = buf[size_t(j)][size_t((w + B - L[j]) % B)];
    double even = 0.4 * (y[0] + y[2] + y[4] + y[6]);
    double odd = 0.4 * (y[1] + y[3] + y[5] + y[7]);
    ps[size_t(pw)] = float(0.5 * (even + odd));
    ph += d;
    if (ph < 0) ph += 1;
    // Tested after the addition, since a tiny negative phase plus 1 can round to exactly 1.
    if (ph >= 1) ph -= 1;
    double s = 0;
    for (int j = 0; j < 2; j++) {
      // The heads run half a cycle apart: where one jumps to the other end of its range its sine
      // weight is near zero, and the other's is near its peak.
      double p = std::fmod(ph + 0.5 * j, 1.0);
      double wt = std::sin(M_PI * p);
      // The 2 keeps the interpolated pair behind pw, so neither sample is one not yet written.
      double pos = pw - (u * p + 2);
      double fl = std::floor(pos);
      int64_t A = int64_t(fl) % PB;
      if (A < 0) A += PB;
      double f = pos - fl;
      float va = ps[size_t(A)];
      float diff = ps[size_t((A + 1) % PB)] - va;
      s += wt * (va + diff * f);
    }
    pw = (pw + 1) % PB;
    hy = flushTiny(hy * k + (s - hz));
    hz = s;
    double t = std::tanh(1.3 * (h * hy));
    // An 8-point Hadamard mix, built from sums and differences taken before y is overwritten; with
    // the 0.35355339 below, 1 / sqrt(8), it keeps the energy unchanged.
    double S01 = y[0] + y[1], D01 = y[0] - y[1], S23 = y[2] + y[3], D23 = y[2] - y[3];
    double S45 = y[4] + y[5], D45 = y[4] - y[5], S67 = y[6] + y[7], D67 = y[6] - y[7];
    y[0] = (S23 + S01) + (S67 + S45);
    y[1] = (D67 + D45) + (D23 + D01);
    y[2] = (S45 - S67) + (S01 - S23);
    y[3] = (D01 - D23) + (D45 - D67);
    y[4] = (S23 + S01) - (S67 + S45);
    y[5] = (D23 + D01) - (D67 + D45);
    y[6] = (S01 - S23) - (S45 - S67);
    y[7] = (D01 - D23) - (D45 - D67);
    for (int q = 0; q < 8; q++) {
      double& l = lp[size_t(q)];
      l = flushTiny(l + 0.72 * (g[q] * 0.35355339 * y[size_t(q)] - l));
      double x = (q & 1) ? b : a;
      double c = (q & 2) ? -0.3 : 0.3;
      double e = (q & 4) ? -0.35 : 0.35;
      buf[size_t(q)][size_t(w)] = float(l + c * x + 0.8 * t * e);
    }
    w = (w + 1) % B;
    // With m = 0 the input passes unchanged while the lines go on running.
    o.ch[0][n] = float(a * (1 - m) + 1.6 * m * even);
    if (o.n >= 2) o.ch[1][n] = float(b * (1 - m) + 1.6 * m * odd);
  }
}

// ---- the device ----

namespace {

struct xs1Dev {
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::vector<ui::Param> ps;
  bool bypass = false;
  std::shared_ptr<xs1Proc> proc;
  wa::GainP in, out;
  wa::AnalyserP inA, outA;
  fx::Frame f;
  ui::BtnP byp;
  ui::ElP stage, cv;
  std::vector<ui::TxtP> vals;

  std::string valText(int i) const {
    double v = ps[size_t(i)].V;
    char b[64];
    switch (i) {
      case 0: std::snprintf(b, sizeof b, "decay %.1fs", 1 + 19 * v * v); break;
      case 1: std::snprintf(b, sizeof b, "shimmer %d", int(std::floor(100 * v + 0.5))); break;
      case 2: std::snprintf(b, sizeof b, "step %+d", xs1Semi(v)); break;
      default: std::snprintf(b, sizeof b, "mix %d", int(std::floor(100 * v + 0.5))); break;
    }
    return b;
  }

  void apply() {
    double& st = ps[2].V;
    // Snaps to fifths so that each stop is one xs1Steps entry: 0.47 becomes 0.4, a step of 7.
    st = std::floor(5 * st + 0.5) / 5;
    double semi = xs1Semi(st);
    auto p = proc;
    double d = ps[0].V, sh = ps[1].V, mx = ps[3].V;
    bool on = !bypass;
    // Captures copies and its own reference to the processor, so the message does not depend on
    // the device still existing when it runs.
    ac->Send([p, d, sh, semi, mx, on] {
      p->decay = d, p->shim = sh, p->semi = semi, p->mix = mx, p->on = on;
    });
    for (size_t i = 0; i < vals.size(); i++) vals[i]->S = valText(int(i));
  }

  void set(int i, double v) {
    ps[size_t(i)].V = fx::clamp01(v);
    apply();
  }
};

}  // namespace

devices::InstP xs1Create(devices::Host& h) {
  auto D = std::make_shared<xs1Dev>();
  D->host = &h;
  D->ac = h.ac;
  D->ps = fx::params(h, {{"decay", 0, 0.5}, {"shimmer", 1, 0.45}, {"step", 2, 0.6}, {"mix", 3, 0.45}});
  D->f = fx::frame("xs-1", "shimmer");
  static const char* tips[4] = {"decay: how long the tail rings. drag the blue curve",
                                "shimmer: how much of the tail climbs again on each pass. drag the green bars up or down",
                                "step: how far each climb goes, in semitones. drag the spiral up or down, or scroll it",
                                "mix: dry sound to the tail. drag the orange bar"};
  static const double widths[4] = {96, 96, 64, 56};
  // The callbacks hold weak references, because D owns the controls that own them and a strong one
  // would form a cycle.
  std::weak_ptr<xs1Dev> W = D;
  for (int i = 0; i < 4; i++) {
    int slot = i;
    auto t = ui::dragVal(D->f.d->bar, [slot] { return ui::pal[size_t(slot)]; }, tips[i], widths[i]);
    ui::bindDrag(*t, h.scale, [W, i] { auto d = W.lock(); return d ? d->ps[size_t(i)].V : 0.0; },
                 [W, i](double v) { if (auto d = W.lock()) d->set(i, v); }, D->ps[size_t(i)].Def, i == 2 ? 0.2 : 0.02);
    D->vals.push_back(t);
    D->f.d->items.push_back(t);
  }
  D->byp = fx::button(D->f, "bypass", "bypass: hear the sound without the effect", [W] {
    if (auto d = W.lock()) {
      d->bypass = !d->bypass;
      d->byp->On = d->bypass;
      d->apply();
    }
  });
  D->f.d->items.push_back(ui::spacer(D->f.d->bar));
  D->stage = ui::mkBox(D->f.d->body, "stage");
  D->cv = ui::mkCanvas(D->stage);

  auto& ac = *h.ac;
  D->proc = std::make_shared<xs1Proc>(ac.SampleRate);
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
  // Comes after vals and proc are set up, since it fills the labels and sends to proc.
  D->apply();

  auto in = std::make_shared<devices::Inst>();
  in->el = D->f.d->el;
  in->bar = D->f.d;
  in->label = D->f.label;
  in->input = D->in;
  in->output = D->out;
  in->layout = [W] {
    auto d = W.lock();
    if (!d) return;
    ui::flexRow(d->f.d->items, 16, 0, 866, 39, 16);
    double bh = d->f.d->body->R.H;
    d->stage->R = {16, 16, 866, bh - 32};
    d->cv->R = {1, 1, 864, bh - 34};
  };
  in->resize = [] {};
  in->getParams = [W] {
    auto d = W.lock();
    auto o = d ? fx::saved(d->ps, false) : base::newObj();
    if (d) o->kv.push_back({"bypass", d->bypass});
    return o;
  };
  in->defaults = [W] {
    auto d = W.lock();
    auto o = d ? fx::saved(d->ps, true) : base::newObj();
    o->kv.push_back({"bypass", false});
    return o;
  };
  in->setParams = [W](const base::Obj& s) {
    auto d = W.lock();
    if (!d) return;
    double tmp;
    // An absent or non-numeric entry leaves that parameter as it is.
    for (int i = 0; i < 4; i++)
      if (const double* v = fx::num(s, d->ps[size_t(i)].Name.c_str(), tmp)) d->set(i, *v);
    if (const bool* b = fx::flag(s, "bypass")) {
      d->bypass = *b;
      d->byp->On = *b;
      d->apply();
    }
  };
  // The painted view keeps the device alive for as long as the panel is drawn.
  in->draw = [D] {};
  return in;
}

}  // namespace timefx
