// "xs-6" (hush): a de-esser and de-hisser; a look-ahead band detector on the mid drives a bell
// cut at the band ("split"), a cut of the whole signal ("wide"), or plays the band alone.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

// Lowers a frequency band when it gets too loud, by measuring it ahead of the sound. xs6Map turns
// the 0 to 1 settings into physical values, which Process recomputes for each block. There the
// undelayed mid is filtered to the band and followed by an envelope, xs6Red turns its level into a
// reduction, and the smoothed result acts on samples delayed by xs6LA. The device's push bounds
// the settings and hands a copy to the processor through ac->Send; peak readings come back through
// mail.
xs6Work xs6Map(const xs6P& p) {
  // Freq sweeps the centre from 2000 to 14000 Hz. Width is in octaves and h is half of it as a
  // ratio: a Width of 2 gives h = 2, so the band runs from c / 2 to c * 2.
  double c = 2000 * std::pow(7.0, p.Freq), h = std::pow(2.0, p.Width / 2), w2 = std::pow(2.0, p.Width);
  // Thr spans -60 to 0 dB, Range 0 to 24 dB and Rel 10 to 300 ms. The last value is the bell's
  // damping, 1 / Q: a Width of 2 gives 3 / 2 = 1.5.
  return {60 * p.Thr - 60, c, c / h, std::min(20000.0, c * h), 24 * p.Range, 10 * std::pow(30.0, p.Rel),
          (w2 - 1) / std::sqrt(w2)};
}

// A soft knee 4 dB wide around the threshold, then a 6:1 ratio, since 0.8333 is 1 - 1/6. At the
// threshold the curve gives 4 / 8 = 0.5 before the ratio, and at +2 dB it gives 2, where it meets
// the straight line. 12 dB over asks for 10 dB of cut, unless range is smaller.
double xs6Red(const xs6Work& m, double L) {
  double over = L - m.thr, r = 0;
  if (over > 2)
    r = over;
  else if (over > -2)
    r = (over + 2) * (over + 2) / 8;
  return std::min(m.range, r * 0.8333333333333334);
}

void xs6Fix(xs6P& p) {
  p.Thr = clampD(p.Thr, 0, 1);
  p.Freq = clampD(p.Freq, 0, 1);
  p.Range = clampD(p.Range, 0, 1);
  p.Rel = clampD(p.Rel, 0, 1);
  p.Width = clampD(p.Width, 0.3, 3);
  p.Mode = p.Mode == 1 ? 1 : 0;
}

std::string xs6StateJSON(const xs6P& p) {
  auto o = base::newObj();
  // The four tile values are written as zeros because putTiles stores them separately and push
  // refills these fields from ps.
  o->Set("Thr", 0.0);
  o->Set("Freq", 0.0);
  o->Set("Range", 0.0);
  o->Set("Rel", 0.0);
  o->Set("Width", p.Width);
  o->Set("Mode", double(p.Mode));
  o->Set("Listen", p.Listen);
  return base::toJSON(o);
}

// Works on a copy, so a refused record leaves out untouched. Fields held by the tiles keep the
// values they had in out.
bool xs6StateFrom(std::string_view text, xs6P& out) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xs6P p = out;
  // Zero marks a missing Width: unless the record supplies a positive one, the whole record is
  // refused.
  p.Width = 0;
  double m = 0;
  finiteNum(*o, "Width", p.Width);
  if (!(p.Width > 0)) return false;
  finiteNum(*o, "Mode", m);
  p.Mode = m == 1 ? 1 : 0;
  p.Listen = o->Bool("Listen").first;
  xs6Fix(p);
  out = p;
  return true;
}

void xs6Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  // Silence until the first push has delivered settings and set ok.
  if (!ok) {
    for (const wa::Port& q : out)
      for (int c = 0; c < q.n; c++) std::fill(q[c], q[c] + wa::Quantum, 0.f);
    return;
  }
  const xs6P P = p;
  xs6Work m = xs6Map(P);
  const svfK kLo(gOf(m.lo, sr), Sqrt2), kHi(gOf(m.hi, sr), Sqrt2), kC(gOf(m.centre, sr), m.k);
  // aD is the fraction of the distance covered per sample on the way up (0.3 ms), whereas dD is a
  // plain decay factor (20 ms).
  double aD = 1 - std::exp(-1 / (0.0003 * sr)), dD = std::exp(-1 / (0.02 * sr));
  double aA = 1 - std::exp(-1 / (0.0005 * sr)), aR = 1 - std::exp(-1 / (m.rel * sr / 1000));
  int LA = xs6LA(sr);
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  for (int i = 0; i < wa::Quantum; i++) {
    double L = 0, R = 0;
    if (ip && ip->n > 0) {
      L = (*ip)[0][i];
      R = ip->n > 1 ? (*ip)[1][i] : L;
    }
    // The write comes before the read, and the 512-sample ring requires the look-ahead to stay
    // below 512.
    buf[0][w] = float(L);
    buf[1][w] = float(R);
    // The non-negative remainder: w − LA alone goes below 0 for the first LA positions.
    int rp = (w - LA + 512) & 511;
    double d2[2] = {buf[0][rp], buf[1][rp]};
    w = (w + 1) & 511;
    double x = (L + R) / 2;
    // Two high-pass and two low-pass passes give the band slopes of 24 dB per octave on each side.
    x = dt[0].tick(x, kLo).hp;
    x = dt[1].tick(x, kLo).hp;
    x = dt[2].tick(x, kHi).lo;
    double b = dt[3].tick(x, kHi).lo;
    if (std::abs(b) > env)
      env += (std::abs(b) - env) * aD;
    else
      env *= dD;
    // The small offset keeps the logarithm finite; complete silence reads -180 dB.
    double level = 20 * std::log10(env + 1e-9);
    double tgt = on ? xs6Red(m, level) : 0;
    red += (tgt - red) * (tgt > red ? aA : aR);
    double g = std::pow(10.0, -red / 20);
    for (int c = 0; c < o.n && c < 2; c++) {
      double s = d2[c], y;
      if (!on) {
        // Bypass still plays the delayed sample, so switching it does not shift the sound in time.
        y = s;
      } else if (P.Listen) {
        // Listening uses the detector's filter settings but separate state for each channel, as
        // the detector's own filters run on the mid.
        svfF* ch = lb[c];
        y = ch[0].tick(s, kLo).hp;
        y = ch[1].tick(y, kLo).hp;
        y = ch[2].tick(y, kHi).lo;
        y = ch[3].tick(y, kHi).lo;
      } else if (P.Mode == 1) {
        y = s * g;
      } else {
        double v = bell[c].tick(s, kC).bp;
        // The band-pass output times m.k has a gain of 1 at the centre, so the sum there is
        // exactly s * g. For g = 0.5 that is s - 0.5 * s, while far from the centre the sound is
        // unchanged.
        y = s + m.k * (g - 1) * v;
      }
      o[c][i] = float(y);
    }
    dmax = std::max(dmax, level);
    rmax = std::max(rmax, red);
  }
  n++;
  // Posts the peaks of two blocks at a time, then restarts both maxima.
  if (n % 2 == 0) {
    mail.Put({dmax, rmax});
    dmax = -120;
    rmax = 0;
  }
}

}  // namespace dyn

// ---- the device ----

#include "devices/dynamics/fx.h"
#include "devices/dynamics/kinds.h"

namespace dyn {

namespace {

struct xs6Dev : shellCore<xs6P, 4> {
  wa::GainP in, out;
  wa::ProcessorP node;
  std::shared_ptr<xs6Proc> proc;
  double lastLvl = -120, lastCut = 0;
  std::array<float, 1024> lvls, cuts;
  int mw = 0;

  void push() {
    // The tiles are the authority for these four fields; whatever a loaded state put there is
    // overwritten.
    rec.Thr = ps[0].V, rec.Freq = ps[1].V, rec.Range = ps[2].V, rec.Rel = ps[3].V;
    xs6Fix(rec);
    auto p = proc;
    xs6P r = rec;
    bool on = !bypass;
    // Captures copies and a shared pointer to the processor, so the task does not depend on rec or
    // on the device still existing.
    ac->Send([p, r, on] {
      p->p = r;
      p->ok = true;
      p->on = on;
    });
  }
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    putTiles(*o, defs);
    o->Set("state", xs6StateJSON(defs ? rec0 : rec));
    o->Set("bypass", defs ? false : bypass);
    return o;
  }
  void set(const base::Obj& s) {
    if (s.kv.empty()) return;
    // A record that fails to parse leaves rec as it was, and the remaining keys still apply.
    if (auto [t, ok] = s.Str("state"); ok) xs6StateFrom(t, rec);
    tiles(s);
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
    push();
  }
  void randomize() {
    snap();
    ps[0].V = 0.35 + 0.35 * rnd();
    ps[1].V = 0.3 + 0.5 * rnd();
    ps[2].V = 0.2 + 0.4 * rnd();
    ps[3].V = 0.2 + 0.5 * rnd();
    rec.Width = 0.6 + 1.6 * rnd();
    rec.Mode = rnd() < 0.25 ? 1 : 0;
    push();
  }
};

}  // namespace

devices::InstP xs6Create(devices::Host& h) {
  auto d = std::make_shared<xs6Dev>();
  d->ac = h.ac;
  d->ps = {mkParam("thresh", 0.5), mkParam("freq", 0.565), mkParam("range", 1.0 / 3), mkParam("release", 0.527)};
  loadParams(h, d->ps);
  d->lvls.fill(-120);
  d->cuts.fill(0);
  const base::Obj& pre = presetOf(h);
  if (auto [t, ok] = pre.Str("state"); ok) xs6StateFrom(t, d->rec);
  double w;
  // The separate width and wide keys are read after the state text and therefore win over it.
  if (numAt(pre, "width", w)) d->rec.Width = w;
  if (pre.Has("wide") && pre.Truthy("wide")) d->rec.Mode = 1;
  if (pre.Has("bypass")) d->bypass = pre.Truthy("bypass");
  d->rec.Thr = d->ps[0].V, d->rec.Freq = d->ps[1].V, d->rec.Range = d->ps[2].V, d->rec.Rel = d->ps[3].V;
  d->rec0 = d->rec;
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->proc = std::make_shared<xs6Proc>();
  d->proc->sr = ac.SampleRate;
  d->node = ac.CreateProcessor(d->proc, 1, {2});
  // The callback is held by the processor, which the device owns; a strong pointer here would form
  // a cycle that keeps both alive.
  std::weak_ptr<xs6Dev> wd = d;
  d->proc->mail.Init(*d->node, [wd](const xs6Meter& m) {
    auto s = wd.lock();
    if (!s) return;
    s->lastLvl = m[0], s->lastCut = m[1];
    s->lvls[size_t(s->mw)] = float(m[0]);
    s->cuts[size_t(s->mw)] = float(m[1]);
    // mw is the next slot to write, and once the ring has filled it is also the oldest reading.
    s->mw = (s->mw + 1) % 1024;
  });
  d->in->Connect(d->node);
  d->node->Connect(d->out);
  d->push();

  auto in = std::make_shared<devices::Inst>();
  in->input = d->in;
  in->output = d->out;
  // The look-ahead delays the sound in every mode, bypass included; reporting it keeps the
  // channel aligned with delay compensation.
  int la = xs6LA(ac.SampleRate);
  in->latency = [la] { return la; };
  bindShell(in, d, &xs6Dev::push);
  return in;
}

}  // namespace dyn
