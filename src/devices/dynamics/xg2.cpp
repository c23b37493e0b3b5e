// "xg-2" (gate): a gate with hysteresis, hold, look-ahead, a floor and a key filter, and a
// 16-step rhythm that cuts into the open gate, locked to the grid or restarted on each opening.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

xg2Work xg2Map(const xg2P& p) {
  // Thr at 0.55 opens at -27 dB, and Hyst sets how far below that the gate closes.
  double open = 60 * p.Thr - 60;
  // Range at 0.5 gives a floor of -40 dB, or 0.01. Smooth at 0.2 gives times of 70 ms and 8.5 ms.
  return {open, open - p.Hyst, std::pow(10.0, -80 * p.Range / 20), 0.01 + 0.3 * p.Smooth,
          0.0005 + 0.04 * p.Smooth};
}

void xg2Fix(xg2P& p) {
  p.Thr = clampD(p.Thr, 0, 1);
  p.Range = clampD(p.Range, 0, 1);
  p.Smooth = clampD(p.Smooth, 0, 1);
  p.Depth = clampD(p.Depth, 0, 1);
  p.Hyst = clampD(p.Hyst, 0, 30);
  p.Look = clampD(p.Look, 0, 10);
  // Schi is settled first because it limits Sclo. At its minimum of 30 the limit is 20, which
  // equals the lower bound, so the range never turns inside out.
  p.Schi = clampD(p.Schi, 30, 20000);
  p.Sclo = clampD(p.Sclo, 20, p.Schi / 1.5);
  if (p.Trig != 1) p.Trig = 0;
  for (double& s : p.Steps) s = clampD(s, 0, 1);
}

// Converts milliseconds to whole samples: 10 ms at 48000 Hz is 480. The cap keeps the delay inside
// the 2048-sample ring. Process and the reported latency both use this, so they agree.
int xg2Look(const xg2P& p, double sr) {
  double L = std::floor(sr * clampD(p.Look, 0, 10) / 1000 + 0.5);
  return int(std::min(2047.0, L));
}

std::array<double, 16> xg2Pattern() {
  std::array<double, 16> s{};
  // euclid is listed twice and so comes up one time in three.
  static const char* styles[6] = {"euclid", "euclid", "trance", "pump", "accent", "stutter"};
  std::string st = styles[rndInt(6)];
  if (st == "euclid") {
    static const int pulses[6] = {3, 5, 6, 7, 9, 11};
    static const double offs[3] = {0, 0, 0.2};
    int n = pulses[rndInt(6)];
    double off = offs[rndInt(3)];
    int r = rndInt(16);
    // A step is a hit where the integer quotient goes up, which spreads n hits evenly over 16. For
    // n = 3 the hits fall at i = 5, 10 and 15, before r rotates the pattern.
    for (int i = 0; i < 16; i++) s[(r + i) % 16] = (n * (i + 1) / 16 > n * i / 16) ? 1 : off;
  } else if (st == "trance") {
    // Either one step on and one off, or two on and two off.
    int d = rndInt(2), per = 2 * d + 2;
    for (int i = 0; i < 16; i++) s[i] = i % per < d + 1 ? 1 : 0;
  } else if (st == "pump") {
    static const double v[4] = {0, 0.4, 0.75, 1};
    for (int i = 0; i < 16; i++) s[i] = v[i % 4];
  } else if (st == "accent") {
    // Steps not picked here keep the 0 they were created with.
    for (int i = 0; i < 16; i++) {
      if (i % 4 == 0)
        s[i] = 1;
      else if (rnd() < 0.5)
        s[i] = 0.3 + (0.7 - 0.3) * rnd();
    }
  } else {
    for (int i = 0; i < 8; i++) s[i] = i % 2 == 0 ? 1 : 0;
    for (int i = 8; i < 16; i++) s[i] = rnd() < 0.6 ? 1 : 0;
  }
  return s;
}

std::string xg2StateJSON(const xg2P& p) {
  auto o = base::newObj();
  o->Set("Thr", 0.0);
  o->Set("Range", 0.0);
  o->Set("Smooth", 0.0);
  o->Set("Depth", 0.0);
  o->Set("Hyst", p.Hyst);
  o->Set("Look", p.Look);
  o->Set("Sclo", p.Sclo);
  o->Set("Schi", p.Schi);
  o->Set("Trig", double(p.Trig));
  auto l = base::newList();
  for (double s : p.Steps) l->push_back(s);
  o->Set("Steps", l);
  return base::toJSON(o);
}

bool xg2StateFrom(std::string_view text, xg2P& out) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xg2P p;
  // The text holds zeros for the tile values, so the current ones are carried over instead of
  // read.
  p.Thr = out.Thr, p.Range = out.Range, p.Smooth = out.Smooth, p.Depth = out.Depth;
  p.Hyst = p.Look = p.Sclo = p.Schi = 0;
  p.Steps.fill(0);
  finiteNum(*o, "Hyst", p.Hyst);
  finiteNum(*o, "Look", p.Look);
  finiteNum(*o, "Sclo", p.Sclo);
  finiteNum(*o, "Schi", p.Schi);
  // Schi was zeroed before reading, so an object without a usable one is rejected and out stays
  // untouched.
  if (!(p.Schi > 0)) return false;
  double t = 0;
  finiteNum(*o, "Trig", t);
  p.Trig = t == 1 ? 1 : 0;  // compared, never converted: 1e308 must not overflow an int
  if (auto [l, has] = o->Arr("Steps"); has)
    for (size_t i = 0; i < 16 && i < l->size(); i++)
      if (const double* d = (*l)[i].num(); d && std::isfinite(*d)) p.Steps[i] = *d;
  xg2Fix(p);
  out = p;
  return true;
}

xg2Proc::xg2Proc() {
  // The history starts as silence at unity gain, so a reader sees sensible values before the first
  // column is written.
  std::fill(std::begin(raws), std::end(raws), -120.f);
  std::fill(std::begin(dets), std::end(dets), -120.f);
  std::fill(std::begin(gns), std::end(gns), 0.f);
  std::fill(std::begin(sRaws), std::end(sRaws), -120.f);
  std::fill(std::begin(sDets), std::end(sDets), -120.f);
  std::fill(std::begin(sGns), std::end(sGns), 0.f);
}

void xg2Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) {
  const wa::Port& o = out[0];
  if (!ok) {
    for (const wa::Port& q : out)
      for (int c = 0; c < q.n; c++) std::fill(q[c], q[c] + wa::Quantum, 0.f);
    return;
  }
  const xg2P P = p;
  xg2Work m = xg2Map(P);
  const svfK klo(gOf(P.Sclo, sr), 1.414), khi(gOf(P.Schi, sr), 1.414);
  double cEnv = std::exp(-1 / (0.02 * sr)), cAtt = std::exp(-1 / (0.0003 * sr));
  double cRel = std::exp(-1 / (m.rel * sr)), cGl = std::exp(-1 / (m.glide * sr));
  int L = xg2Look(P, sr);
  int H = int(std::floor(sr * 0.015 + 0.5));
  // An unusable step length falls back to 0.125 s, since the grid position below is divided by it.
  double st = step > 0 && std::isfinite(step) ? step : 0.125;
  // At least one sample, because since is divided by it.
  int64_t o16 = std::max<int64_t>(1, int64_t(std::floor(sr * st + 0.5)));
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  const wa::Port* kp = in.size() > 1 ? &in[1] : nullptr;
  for (int i = 0; i < wa::Quantum; i++) {
    double l = 0, r = 0;
    if (ip && ip->n > 0) {
      l = (*ip)[0][i];
      r = ip->n > 1 ? (*ip)[1][i] : l;
    }
    // Written before the delayed read below, so a look-ahead of 0 returns the present frame. It is
    // also filled in bypass, which keeps the ring current.
    buf[0][w] = float(l);
    buf[1][w] = float(r);
    double u;
    // With the sidechain on but no key connected the detector hears silence, not the main input.
    if (sc)
      u = !kp || kp->n == 0 ? 0 : kp->n > 1 ? 0.5 * (double((*kp)[0][i]) + (*kp)[1][i]) : (*kp)[0][i];
    else
      u = 0.5 * (l + r);
    double vh = hp.tick(u, klo).hp;
    double vl = lp.tick(vh, khi).lo;
    // Rises at once and falls with a 20 ms time constant.
    if (std::abs(vl) > env)
      env = std::abs(vl);
    else
      env *= cEnv;
    double A = 20 * std::log10(1e-9 + env);
    // A closed gate needs a level above m.open. Once open, each sample above m.close reloads the
    // 15 ms hold, and the gate shuts only after the hold has run out below it. With -27 dB and a
    // Hyst of 6, a level of -30 keeps it open but cannot open it.
    if (!open) {
      if (A > m.open) {
        open = true;
        hold = H;
        // Restarts the pattern on a true opening only, not when the hold is reloaded.
        if (P.Trig == 1) since = 0;
      }
    } else if (A > m.close) {
      hold = H;
    } else if (--hold <= 0) {
      open = false;
    }
    if (open)
      gD += (1 - gD) * (1 - cAtt);
    else
      gD += (0 - gD) * (1 - cRel);
    int kx;
    if (P.Trig == 1) {
      kx = since < 16 * o16 ? int(since / o16) : 15;
      if (since < 16 * o16) since++;  // saturates: a gate open for days never wraps
    } else {
      // The position comes from absolute time, so it does not drift. Times before t0 give a
      // negative remainder, which is wrapped: step -1 becomes 15.
      double q = std::floor((t - t0 + i / sr) / st);
      double mq = std::fmod(q, 16.0);
      if (!std::isfinite(mq)) mq = 0;
      if (mq < 0) mq += 16;
      kx = std::clamp(int(mq), 0, 15);
    }
    kk = kx;
    double s = P.Steps[kx];
    // A restarted pattern plays once; after 16 steps the gate stays fully open until it closes.
    if (P.Trig == 1 && since >= 16 * o16) s = 1;
    gR += (s - gR) * (1 - cGl);
    // Depth sets how far a zero step cuts. With the floor at 0.01, the gate open, Depth 0.6 and gR
    // 0, G is 0.01 + 0.99 * 0.4 = 0.406.
    double G = m.floor + (1 - m.floor) * gD * (1 - P.Depth * (1 - gR));
    if (on) {
      // Reading L samples behind the write lets the gate begin to open before the sound that
      // triggered it comes out.
      int rp = (w - L + 2048) & 2047;
      if (o.n > 0) o[0][i] = float(buf[0][rp] * G);
      if (o.n > 1) o[1][i] = float(buf[1][rp] * G);
    } else {
      if (o.n > 0) o[0][i] = float(l);
      if (o.n > 1) o[1][i] = float(r);
    }
    w = (w + 1) & 2047;
    raw = std::max(raw, std::max(std::abs(l), std::abs(r)));
    det = std::max(det, env);
    // Each history column covers 64 samples, with the highest levels in that span but the gain of
    // its last sample.
    if (++c >= 64) {
      raws[wp] = float(20 * std::log10(1e-9 + raw));
      dets[wp] = float(20 * std::log10(1e-9 + det));
      // Range is at most 1, so the floor keeps G near 0.0001 or above and the logarithm finite.
      gns[wp] = float(20 * std::log10(G));
      wp = (wp + 1) & 1023;
      c = 0;
      raw = det = 0;
    }
  }
  if (want.load()) {
    // Never waits for the lock. If it is taken, want stays set and the copy is tried again in the
    // next block.
    std::unique_lock<std::mutex> g(mu, std::try_to_lock);
    if (g.owns_lock()) {
      std::copy(std::begin(raws), std::end(raws), sRaws);
      std::copy(std::begin(dets), std::end(dets), sDets);
      std::copy(std::begin(gns), std::end(gns), sGns);
      sWp = wp;
      want.store(false);
    }
  }
  lOpen.set(open ? 1 : 0);
  lK.set(kk);
}

}  // namespace dyn

// ---- the device ----

#include "devices/dynamics/fx.h"
#include "devices/dynamics/kinds.h"
#include "ui/timers.h"

namespace dyn {

namespace {

struct xg2Dev : shellCore<xg2P, 4> {
  stepClock clk;
  wa::GainP in, out, scG;
  wa::ProcessorP node;
  std::shared_ptr<xg2Proc> proc;
  scTie sc;

  void apply() {
    rec.Thr = ps[0].V, rec.Range = ps[1].V, rec.Smooth = ps[2].V, rec.Depth = ps[3].V;
    xg2Fix(rec);
    // The clamped record goes out with the clock reading of this moment, which ties the pattern to
    // the grid.
    sendKeyed(*ac, proc, rec, !bypass, sc.active(), clk.now());
  }
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    putTiles(*o, defs);
    o->Set("state", xg2StateJSON(defs ? rec0 : rec));
    o->Set("bypass", defs ? false : bypass);
    if (!defs) sc.save(*o);
    return o;
  }
  void set(const base::Obj& s) {
    if (s.kv.empty()) return;
    // Must come before apply, which puts the tile values back over the record.
    if (auto [t, ok] = s.Str("state"); ok) xg2StateFrom(t, rec);
    tiles(s);
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
    sc.load(s);
    apply();
  }
  void randomize() {
    snap();
    ps[0].V = 0.4 + 0.35 * rnd();
    rec.Hyst = 2 + 12 * rnd();
    ps[1].V = rnd() < 0.5 ? 0.15 + 0.25 * rnd() : 0.5 + (0.95 - 0.5) * rnd();
    ps[2].V = 0.03 + 0.52 * rnd();
    switch (rndInt(4)) {
      case 0: ps[3].V = 0; break;
      case 1: ps[3].V = 0.3 + (0.9 - 0.3) * rnd(); break;
      // Covers two of the four draws, so full depth comes up half the time.
      default: ps[3].V = 1;
    }
    rec.Look = 1 + 9 * rnd();
    switch (rndInt(3)) {
      case 0: rec.Sclo = 20; break;
      case 1: rec.Sclo = 40 + 80 * rnd(); break;
      default: rec.Sclo = 200 + 600 * rnd();
    }
    double hi;
    switch (rndInt(3)) {
      case 0: hi = 20000; break;
      case 1: hi = 2000 + 6000 * rnd(); break;
      default: hi = 150 + 250 * rnd();
    }
    // Keeps the key filter at least a factor of 3 wide: Sclo 800 with hi 200 gives Schi 2400.
    rec.Schi = std::max(3 * rec.Sclo, hi);
    rec.Trig = rnd() < 0.35 ? 1 : 0;
    rec.Steps = xg2Pattern();
    apply();
  }
};

}  // namespace

devices::InstP xg2Create(devices::Host& h) {
  auto d = std::make_shared<xg2Dev>();
  d->ac = h.ac;
  d->clk.from(h);
  d->ps = {mkParam("open", 0.55), mkParam("range", 0.5), mkParam("smooth", 0.2), mkParam("rhythm", 0.6)};
  loadParams(h, d->ps);
  d->rec = xg2P{};
  // Taken before the preset is applied at the end, so the default state is the built-in one.
  d->rec0 = d->rec;
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->scG = ac.CreateGain();
  d->proc = std::make_shared<xg2Proc>();
  d->proc->sr = ac.SampleRate;
  d->node = ac.CreateProcessor(d->proc, 2, {2});
  d->in->Connect(d->node, 0, 0);
  d->scG->Connect(d->node, 0, 1);
  d->node->Connect(d->out);
  std::weak_ptr<xg2Dev> wd = d;
  d->sc.sc = h.sidechain;
  d->sc.dst = d->scG;
  d->sc.changed = [wd] {
    if (auto s = wd.lock()) s->apply();
  };
  d->apply();
  watchKeyed(h, d, &xg2Dev::apply);

  auto in = std::make_shared<devices::Inst>();
  in->input = d->in;
  in->output = d->out;
  // Bypass sends the undelayed input to the output, so it reports no latency.
  in->latency = [d] { return d->bypass ? 0 : xg2Look(d->rec, d->ac->SampleRate); };
  bindShell(in, d, &xg2Dev::apply);
  // Comes last because set ends in apply, which needs the processor, the clock and the sidechain
  // tie in place.
  if (h.preset && !h.preset->kv.empty()) d->set(*h.preset);
  return in;
}

}  // namespace dyn
