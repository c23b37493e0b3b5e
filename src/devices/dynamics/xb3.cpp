// "xb-3" (press): three bands split at two walls, each pressed down above one threshold and lifted
// below another, summed back flat.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

// Splits the stereo input into three bands, follows the level of each, and sums the bands again
// after scaling each by its own gain. The device half holds the editable record: commit copies the
// four tile values into it, clamps it through xb3Fix and sends a copy to the processor, which
// stays silent until ok is set. The processor keeps its filters, levels and gains from block to
// block and posts meter readings back through mail. Saved text enters through xb3StateFrom, which
// clamps it the same way.
xb3P xb3Factory() {
  xb3P p;
  p.B[0] = {-18, 4, -42, 2, 12, 160, 0, false, false};
  p.B[1] = {-20, 3, -44, 2, 6, 110, 0, false, false};
  p.B[2] = {-24, 3, -48, 2, 3, 80, 0, false, false};
  return p;
}

// The order matters, because two limits depend on a value clamped just before. X1 goes first since
// X2 must be at least twice it: X1 at 1500 puts X2 in 3000..16000. Td goes before Tu, which must
// stay 1 dB or more below it: Td at -60 leaves Tu -72..-61. Ratios of at least 1 keep 1/Rd and
// 1/Ru finite, and the positive times keep the smoothing exponents finite.
void xb3Fix(xb3P& p) {
  p.X1 = clampD(p.X1, 30, 1500);
  p.X2 = clampD(p.X2, 2 * p.X1, 16000);
  p.In = clampD(p.In, -24, 24);
  p.Out = clampD(p.Out, -24, 24);
  for (xb3B& b : p.B) {
    b.Td = clampD(b.Td, -60, 0);
    b.Tu = clampD(b.Tu, -72, b.Td - 1);
    b.Rd = clampD(b.Rd, 1, 20);
    b.Ru = clampD(b.Ru, 1, 10);
    b.A = clampD(b.A, 0.1, 100);
    b.R = clampD(b.R, 10, 2000);
    b.G = clampD(b.G, -12, 12);
  }
  // The tiles keep these in 0..1; a record from outside might not.
  p.Down = clampD(p.Down, 0, 1);
  p.Up = clampD(p.Up, 0, 1);
  p.Time = clampD(p.Time, 0, 1);
  p.Mix = clampD(p.Mix, 0, 1);
}

// Returns a gain in dB, negative for pressing and positive for lifting. The knee is 6 dB wide and
// its quadratic meets the straight line at its upper edge: with Rd 4 and over at 3, both give
// -0.75 * 3 = -2.25 dB.
double xb3Gain(const xb3B& b, double L, double down, double up) {
  double over = L - b.Td, h = 0;
  if (over > 3)
    h = -(1 - 1 / b.Rd) * over;
  else if (over > -3)
    h = -(1 - 1 / b.Rd) * (over + 3) * (over + 3) / 12;
  if (b.Tu - L > 0) {
    // The lift is capped at 24 dB and fades out between -60 and -78 dB, so near silence is not
    // pulled up. With Tu -42 and Ru 2, a level of -60 is lifted 9 dB, while -69 gets half of 13.5,
    // or 6.75 dB.
    double u = std::min(24.0, (b.Tu - L) * (1 - 1 / b.Ru)) * std::clamp((L + 78) / 18, 0.0, 1.0);
    return down * h + up * u;
  }
  return down * h;
}

std::string xb3StateJSON(const xb3P& p) {
  // The tile values are written as zeros, since commit refills them from ps after a load.
  auto o = base::newObj();
  o->Set("Down", 0.0);
  o->Set("Up", 0.0);
  o->Set("Time", 0.0);
  o->Set("Mix", 0.0);
  o->Set("X1", p.X1);
  o->Set("X2", p.X2);
  o->Set("In", p.In);
  o->Set("Out", p.Out);
  auto l = base::newList();
  for (const xb3B& b : p.B) {
    auto r = base::newObj();
    r->Set("Td", b.Td);
    r->Set("Rd", b.Rd);
    r->Set("Tu", b.Tu);
    r->Set("Ru", b.Ru);
    r->Set("A", b.A);
    r->Set("R", b.R);
    r->Set("G", b.G);
    r->Set("Solo", b.Solo);
    r->Set("Off", b.Off);
    l->push_back(r);
  }
  o->Set("B", l);
  return base::toJSON(o);
}

// Everything is read into a local record and copied to out at the very end, so a rejected text
// leaves out as it was.
bool xb3StateFrom(std::string_view text, xb3P& out) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xb3P p{};  // keys missing from the text read as 0 and are clamped by the fix
  // A band absent from the text ends up neutral: the fix raises its zero ratios to 1, and a ratio
  // of 1 neither presses nor lifts.
  for (auto& b : p.B) b = xb3B{0, 0, 0, 0, 0, 0, 0, false, false};
  p.Down = p.Up = p.Time = p.Mix = p.X1 = p.X2 = p.In = p.Out = 0;
  finiteNum(*o, "Down", p.Down);
  finiteNum(*o, "Up", p.Up);
  finiteNum(*o, "Time", p.Time);
  finiteNum(*o, "Mix", p.Mix);
  finiteNum(*o, "X1", p.X1);
  finiteNum(*o, "X2", p.X2);
  finiteNum(*o, "In", p.In);
  finiteNum(*o, "Out", p.Out);
  // X1 was zeroed above, so this also rejects an object that has no usable X1.
  if (!(p.X1 > 0)) return false;
  if (auto [l, has] = o->Arr("B"); has)
    for (size_t i = 0; i < 3 && i < l->size(); i++) {
      base::Obj* r = (*l)[i].obj();
      if (!r) continue;
      xb3B& b = p.B[i];
      finiteNum(*r, "Td", b.Td);
      finiteNum(*r, "Rd", b.Rd);
      finiteNum(*r, "Tu", b.Tu);
      finiteNum(*r, "Ru", b.Ru);
      finiteNum(*r, "A", b.A);
      finiteNum(*r, "R", b.R);
      finiteNum(*r, "G", b.G);
      b.Solo = r->Bool("Solo").first;
      b.Off = r->Bool("Off").first;
    }
  xb3Fix(p);
  out = p;
  return true;
}

void xb3Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  // The message from commit sets ok together with the parameters, so no block is processed with
  // unsent settings.
  if (!ok) {
    for (int c = 0; c < o.n; c++) std::fill(o[c], o[c] + wa::Quantum, 0.f);
    return;
  }
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  const wa::Port* sp1 = in.size() > 1 ? &in[1] : nullptr;
  const int N = wa::Quantum;
  const svfK k1(gOf(p.X1, sr), Sqrt2), k2(gOf(p.X2, sr), Sqrt2);
  // Time scales every attack and release together: 0 gives a quarter, 0.5 leaves them alone and 1
  // gives four times.
  double s = std::pow(4.0, 2 * p.Time - 1);
  double c = 1 - std::exp(-1 / (0.005 * sr));
  double ka[3], kr[3];
  bool anySolo = false;
  for (int j = 0; j < 3; j++) {
    // A and R are in milliseconds. An A of 12 with s at 1 and 48000 Hz is a time constant of 576
    // samples.
    ka[j] = 1 - std::exp(-1 / (sr * p.B[j].A * s / 1000));
    kr[j] = 1 - std::exp(-1 / (sr * p.B[j].R * s / 1000));
    anySolo |= p.B[j].Solo;
  }
  double gin = std::pow(10.0, p.In / 20), gout = std::pow(10.0, p.Out / 20);
  double mk[3];
  for (int j = 0; j < 3; j++) mk[j] = std::pow(10.0, p.B[j].G / 20);
  // 10^(dB/20) as one exponential: the per-frame band gains are the hot path.
  constexpr double dbE = 0.11512925464970229;  // ln(10) / 20
  constexpr double dbL = 4.342944819032518;    // 10 / ln(10)
  bool useSc = sc && sp1 && sp1->n > 0;
  for (int i = 0; i < N; i++) {
    double a = 0, b = 0;
    if (ip && ip->n > 0) {
      a = (*ip)[0][i];
      b = ip->n > 1 ? (*ip)[1][i] : a;
    }
    // Bypass copies the input before either gain. The filters, levels and band gains are skipped,
    // so they hold their last values until the device is switched on again.
    if (!on) {
      if (o.n > 0) o[0][i] = float(a);
      if (o.n > 1) o[1][i] = float(b);
      continue;
    }
    a *= gin;
    b *= gin;
    pkIn = std::max(pkIn, std::max(std::abs(a), std::abs(b)));
    auto L = sp[0].run(a, k1, k2);
    auto R = sp[1].run(b, k1, k2);
    std::array<double, 3> d;
    if (useSc) {
      // The key is folded to mono and split at the same walls, so each band answers to its own
      // range of the key.
      double x = sp1->n > 1 ? 0.5 * (double((*sp1)[0][i]) + (*sp1)[1][i]) : (*sp1)[0][i];
      auto S = ss.run(x, k1, k2);
      for (int j = 0; j < 3; j++) d[j] = std::abs(S[j]);
    } else {
      // The louder channel sets one gain for both, which keeps the stereo balance of the band.
      for (int j = 0; j < 3; j++) d[j] = std::max(std::abs(L[j]), std::abs(R[j]));
    }
    double lo = 0, ro = 0;
    for (int j = 0; j < 3; j++) {
      ms[j] += c * (d[j] * d[j] - ms[j]);
      // The tiny offset keeps the logarithm finite on silence. Adding 3.01 makes a full-scale
      // sine, whose mean square is 0.5, read 0 dB.
      lv[j] = std::log(ms[j] + 1e-12) * dbL + 3.01;  // 10·log10, as one natural logarithm
      double t = xb3Gain(p.B[j], lv[j], p.Down, p.Up);
      // A falling gain uses the attack and a rising one the release, whether the band is being
      // pressed or lifted.
      cur[j] += (t - cur[j]) * (t < cur[j] ? ka[j] : kr[j]);
      double bg;
      // An Off band passes at unity, without its makeup gain G either. In the other case Mix
      // blends inside the makeup: a gain of -6 dB at Mix 0.5 gives about 0.75 times mk.
      if (p.B[j].Off)
        bg = 1;
      else
        bg = mk[j] * (p.Mix * std::exp(cur[j] * dbE) + 1 - p.Mix);
      // Solo is tested after Off, so an Off band is also muted while another one is soloed.
      if (anySolo && !p.B[j].Solo) bg = 0;
      lo += L[j] * bg;
      ro += R[j] * bg;
    }
    lo *= gout;
    ro *= gout;
    pkOut = std::max(pkOut, std::max(std::abs(lo), std::abs(ro)));
    if (o.n > 0) o[0][i] = float(lo);
    if (o.n > 1) o[1][i] = float(ro);
  }
  n++;
  // Readings go out every third block. The peaks cover all the blocks since the last reading,
  // while levels and gains are those of the latest frame.
  if (n % 3 == 0) {
    mail.Put({lv[0], lv[1], lv[2], cur[0], cur[1], cur[2], 20 * std::log10(pkIn + 1e-9),
              20 * std::log10(pkOut + 1e-9), useSc ? 1.0 : 0.0});
    pkIn = pkOut = 0;
  }
}

}  // namespace dyn

// ---- the device ----

#include "devices/dynamics/fx.h"
#include "devices/dynamics/kinds.h"
#include "ui/timers.h"

namespace dyn {

namespace {

struct xb3Dev : shellCore<xb3P, 4> {
  wa::GainP in, out, scG;
  wa::ProcessorP node;
  std::shared_ptr<xb3Proc> proc;
  scTie sc;
  xb3Meter meter{-120, -120, -120, 0, 0, 0, -120, -120, 0};

  void commit() {
    rec.Down = ps[0].V, rec.Up = ps[1].V, rec.Time = ps[2].V, rec.Mix = ps[3].V;
    xb3Fix(rec);
    // The message captures copies and a shared pointer to the processor, so later edits to rec
    // cannot change one already sent.
    auto p = proc;
    xb3P r = rec;
    bool on = !bypass, s = sc.active();
    ac->Send([p, r, on, s] {
      p->p = r;
      p->ok = true;
      p->on = on;
      p->sc = s;
    });
  }
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    putTiles(*o, defs);
    o->Set("state", xb3StateJSON(defs ? rec0 : rec));
    o->Set("bypass", defs ? false : bypass);
    // "init" and factory patches must not unlink the sidechain, so the defaults carry no "sc".
    if (!defs) o->Set("sc", sc.name());
    return o;
  }
  void set(const base::Obj& s) {
    if (s.kv.empty()) return;
    // The state text comes before the tiles because it overwrites the whole record, tile fields
    // included. A rejected text keeps the current record.
    if (auto [t, ok] = s.Str("state"); ok) xb3StateFrom(t, rec);
    tiles(s);
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
    // Without an "sc" key the present sidechain link is left alone.
    if (s.Str("sc").second) {
      base::Obj only;
      only.Set("sc", s.Str("sc").first);
      sc.load(only);
    }
    commit();
  }
  void randomize() {
    snap();
    ps[0].V = 0.3 + 0.7 * rnd();
    ps[1].V = 0.8 * rnd();
    ps[2].V = 0.2 + 0.6 * rnd();
    ps[3].V = rnd() < 0.6 ? 1 : 0.4 + 0.6 * rnd();
    rec.X1 = 60 * std::pow(5.0, rnd());
    rec.X2 = std::max(4 * rec.X1, 1200 * std::pow(5.0, rnd()));
    static const double ratios[5] = {2, 3, 4, 6, 10};
    for (xb3B& b : rec.B) {
      b.Td = -36 + 26 * rnd();
      b.Rd = ratios[rndInt(5)];
      // The top of this range is Td - 8, so the two thresholds keep at least 8 dB between them. Td
      // at -20 gives Tu -60..-28.
      b.Tu = -60 + rnd() * (b.Td + 52);
      b.Ru = 1.5 + 2.5 * rnd();
      b.A = 0.5 * std::pow(60.0, rnd());
      b.R = 40 * std::pow(10.0, rnd());
      b.G = -3 + 6 * rnd();
      b.Solo = b.Off = false;
    }
    rec.In = rec.Out = 0;
    commit();
  }
};

}  // namespace

devices::InstP xb3Create(devices::Host& h) {
  auto d = std::make_shared<xb3Dev>();
  d->ac = h.ac;
  // commit, randomize and the lines below address these by position, so the order is fixed.
  d->ps = {mkParam("down", 0.5), mkParam("up", 0.25), mkParam("time", 0.5), mkParam("mix", 1)};
  loadParams(h, d->ps);
  const base::Obj& pre = presetOf(h);
  d->rec = xb3Factory();
  if (auto [t, ok] = pre.Str("state"); ok) xb3StateFrom(t, d->rec);
  d->rec.Down = d->ps[0].V, d->rec.Up = d->ps[1].V, d->rec.Time = d->ps[2].V, d->rec.Mix = d->ps[3].V;
  // Taken after the preset is loaded, so the defaults are the preset's values and not the bare
  // factory ones.
  d->rec0 = d->rec;
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->scG = ac.CreateGain();
  d->proc = std::make_shared<xb3Proc>();
  d->proc->sr = ac.SampleRate;
  d->node = ac.CreateProcessor(d->proc, 2, {2});
  // The device owns the processor, whose mail callback would otherwise own the device and keep
  // both alive for good.
  std::weak_ptr<xb3Dev> wd = d;
  d->proc->mail.Init(*d->node, [wd](const xb3Meter& m) {
    if (auto s = wd.lock()) s->meter = m;
  });
  d->in->Connect(d->node, 0, 0);
  d->scG->Connect(d->node, 0, 1);
  d->node->Connect(d->out);
  if (auto [s, ok] = pre.Str("sc"); ok) d->sc.want = s;
  if (pre.Has("bypass")) d->bypass = pre.Truthy("bypass");
  // These must be set before the first commit, which asks the tie whether it is active.
  d->sc.sc = h.sidechain;
  d->sc.dst = d->scG;
  d->sc.changed = [wd] {
    if (auto s = wd.lock()) s->commit();
  };
  h.timers.push_back(ui::setIntervalQuiet([wd] {
    if (auto s = wd.lock()) s->sc.watch();
  }, 500));
  d->commit();

  auto in = std::make_shared<devices::Inst>();
  in->input = d->in;
  in->output = d->out;
  in->draw = [d] { d->sc.watch(); };
  bindShell(in, d, &xb3Dev::commit);
  return in;
}

}  // namespace dyn
