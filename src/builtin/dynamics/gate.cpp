// "xg-2" (gate): a gate with hysteresis, hold, look-ahead, a floor and a key filter, and a
// 16-step rhythm that cuts into the open gate, locked to the grid or restarted on each opening.
#include <algorithm>

#include "builtin/dynamics/dynamics.h"

namespace dyn {

xg2Work xg2Map(const xg2P& p) {
  double open = 60 * p.Thr - 60;
  return {open, open - p.Hyst, std::pow(10.0, -80 * p.Range / 20), 0.01 + 0.3 * p.Smooth,
          0.0005 + 0.04 * p.Smooth};
}

// Forces a record into the ranges the processor and the stage count on; apply and xg2StateFrom
// both run it before the record is used.
void xg2Fix(xg2P& p) {
  p.Thr = clampD(p.Thr, 0, 1);
  p.Range = clampD(p.Range, 0, 1);
  p.Smooth = clampD(p.Smooth, 0, 1);
  p.Depth = clampD(p.Depth, 0, 1);
  p.Hyst = clampD(p.Hyst, 0, 30);
  p.Look = clampD(p.Look, 0, 10);
  // Schi is limited before Sclo because Sclo's upper bound is taken from it. At the lowest Schi,
  // 30, that bound is 20, which equals the lower bound, so the two limits never cross.
  p.Schi = clampD(p.Schi, 30, 20000);
  p.Sclo = clampD(p.Sclo, 20, p.Schi / 1.5);
  if (p.Trig != 1) p.Trig = 0;
  for (double& s : p.Steps) s = clampD(s, 0, 1);
}

// Look-ahead in whole frames, rounded: 10 ms at 48000 Hz is 480. The cap of 2047 is the longest
// delay the 2048-frame ring in Process can give. The device's latency callback uses this function
// too, so the reported and the real delay agree.
int xg2Look(const xg2P& p, double sr) {
  double L = std::floor(sr * clampD(p.Look, 0, 10) / 1000 + 0.5);
  return int(std::min(2047.0, L));
}

// Draws one of five rhythm styles; "euclid" fills two of the six slots. Steps a style does not
// write stay at 0.
std::array<double, 16> xg2Pattern() {
  std::array<double, 16> s{};
  static const char* styles[6] = {"euclid", "euclid", "trance", "pump", "accent", "stutter"};
  std::string st = styles[rndInt(6)];
  if (st == "euclid") {
    static const int pulses[6] = {3, 5, 6, 7, 9, 11};
    static const double offs[3] = {0, 0, 0.2};
    int n = pulses[rndInt(6)];
    double off = offs[rndInt(3)];
    int r = rndInt(16);
    // A step is a pulse where the running count n * i / 16, in whole numbers, goes up. That gives
    // exactly n pulses, spread as evenly as 16 steps allow: n = 3 hits i = 5, 10 and 15, and r
    // then rotates the whole pattern.
    for (int i = 0; i < 16; i++) s[(r + i) % 16] = (n * (i + 1) / 16 > n * i / 16) ? 1 : off;
  } else if (st == "trance") {
    // d = 0 alternates one step on and one off; d = 1 gives two on and two off.
    int d = rndInt(2), per = 2 * d + 2;
    for (int i = 0; i < 16; i++) s[i] = i % per < d + 1 ? 1 : 0;
  } else if (st == "pump") {
    static const double v[4] = {0, 0.4, 0.75, 1};
    for (int i = 0; i < 16; i++) s[i] = v[i % 4];
  } else if (st == "accent") {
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

// The four knob values are written as 0 because they are not carried by this text: xg2StateFrom
// keeps the ones its caller already holds.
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

// Builds the new record aside and assigns it at the end, so a false return leaves out untouched.
// The knob values come from out; the other fields start from 0, not from the defaults of xg2P.
bool xg2StateFrom(std::string_view text, xg2P& out) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xg2P p;
  p.Thr = out.Thr, p.Range = out.Range, p.Smooth = out.Smooth, p.Depth = out.Depth;
  p.Hyst = p.Look = p.Sclo = p.Schi = 0;
  p.Steps.fill(0);
  finiteNum(*o, "Hyst", p.Hyst);
  finiteNum(*o, "Look", p.Look);
  finiteNum(*o, "Sclo", p.Sclo);
  finiteNum(*o, "Schi", p.Schi);
  // A record without a usable upper key frequency is refused as a whole, before the range limits
  // could turn the 0 into 30 Hz.
  if (!(p.Schi > 0)) return false;
  double t = 0;
  finiteNum(*o, "Trig", t);
  p.Trig = t == 1 ? 1 : 0;  // compared, never converted: 1e308 must not overflow an int
  // A short list leaves the remaining steps at 0, entries past the sixteenth are ignored, and an
  // entry that is not a finite number leaves its step at 0.
  if (auto [l, has] = o->Arr("Steps"); has)
    for (size_t i = 0; i < 16 && i < l->size(); i++)
      if (const double* d = (*l)[i].num(); d && std::isfinite(*d)) p.Steps[i] = *d;
  xg2Fix(p);
  out = p;
  return true;
}

// An empty history reads as silence at unity gain, so the graph has sensible traces before the
// first slots are filled.
xg2Proc::xg2Proc() {
  std::fill(std::begin(raws), std::end(raws), -120.f);
  std::fill(std::begin(dets), std::end(dets), -120.f);
  std::fill(std::begin(gns), std::end(gns), 0.f);
  std::fill(std::begin(sRaws), std::end(sRaws), -120.f);
  std::fill(std::begin(sDets), std::end(sDets), -120.f);
  std::fill(std::begin(sGns), std::end(sGns), 0.f);
}

// Runs one quantum on the audio thread: store the input in the ring, follow the key's level,
// switch the gate, read the rhythm step, then apply the combined gain to the delayed sound.
// Settings arrive through sendKeyed at the start of a quantum, so the copy P holds for all of its
// frames.
void xg2Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) {
  if (rebase) t0 = t, rebase = false;
  const wa::Port& o = out[0];
  // Until the first settings are installed the outputs are written as silence; leaving them
  // untouched would not define what is heard.
  if (!ok) {
    for (const wa::Port& q : out)
      for (int c = 0; c < q.n; c++) std::fill(q[c], q[c] + wa::Quantum, 0.f);
    return;
  }
  const xg2P P = p;
  xg2Work m = xg2Map(P);
  const svfK klo(gOf(P.Sclo, sr), 1.414), khi(gOf(P.Schi, sr), 1.414);
  // Each coefficient is the share of the distance left after one frame, for time constants of 20
  // ms (level decay) and 0.3 ms (gate attack); release and glide below use the times from xg2Map.
  double cEnv = std::exp(-1 / (0.02 * sr)), cAtt = std::exp(-1 / (0.0003 * sr));
  double cRel = std::exp(-1 / (m.rel * sr)), cGl = std::exp(-1 / (m.glide * sr));
  int L = xg2Look(P, sr);
  // The hold is 15 ms in frames, 720 at 48000 Hz.
  int H = int(std::floor(sr * 0.015 + 0.5));
  double st = step > 0 && std::isfinite(step) ? step : 0.125;
  // Step length in frames for the restarted rhythm, 6000 for 0.125 s at 48000 Hz. The minimum of 1
  // keeps the division by o16 below valid for very short steps.
  int64_t o16 = std::max<int64_t>(1, int64_t(std::floor(sr * st + 0.5)));
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  const wa::Port* kp = in.size() > 1 ? &in[1] : nullptr;
  for (int i = 0; i < wa::Quantum; i++) {
    double l = 0, r = 0;
    if (ip && ip->n > 0) {
      l = (*ip)[0][i];
      r = ip->n > 1 ? (*ip)[1][i] : l;
    }
    // The ring is written before it is read, so a look-ahead of 0 gives back the current frame.
    buf[0][w] = float(l);
    buf[1][w] = float(r);
    double u;
    // With the sidechain on, the key is the mono mix of the second input, and an absent or empty
    // input counts as silence. Otherwise the gate listens to its own undelayed sound.
    if (sc)
      u = !kp || kp->n == 0 ? 0 : kp->n > 1 ? 0.5 * (double((*kp)[0][i]) + (*kp)[1][i]) : (*kp)[0][i];
    else
      u = 0.5 * (l + r);
    double vh = hp.tick(u, klo).hp;
    double vl = lp.tick(vh, khi).lo;
    // The level follower jumps to a new peak at once and decays slowly, so it does not drop
    // between the cycles of a wave.
    if (std::abs(vl) > env)
      env = std::abs(vl);
    else
      env *= cEnv;
    // The small offset keeps the logarithm finite: silence reads -180 dB, below any threshold the
    // record allows.
    double A = 20 * std::log10(1e-9 + env);
    // Two thresholds give the hysteresis. Opening needs a level above the upper one; afterwards a
    // level above the lower one is enough to renew the hold. The gate closes on the H-th frame in
    // a row at or below the lower one, so short dips do not make it chatter.
    if (!open) {
      if (A > m.open) {
        open = true;
        hold = H;
        // In hit mode the rhythm restarts on the change from closed to open, not on later peaks
        // while the gate stays open.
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
      // Frames since the opening, divided by the step length, pick the step: with o16 = 6000,
      // frame 13000 is in step 2. Past the sixteenth step the index stays at 15.
      kx = since < 16 * o16 ? int(since / o16) : 15;
      if (since < 16 * o16) since++;  // saturates: a gate open for days never wraps
    } else {
      // The grid moves on the frame its scheduled change falls in.
      if (ahead.n > 0) ahead.reach(t + i / sr, t0);
      // A step's first frame reads as that step wherever the clock stands: the difference of
      // two large clock times may come out a hair under the step's edge.
      double q = std::floor((t - t0 + i / sr) / st + 1e-7);
      // The wrap is done in floating point because a distant grid start could give a step count
      // too large for an int. A time before step 0 wraps backwards: -1 becomes 15.
      double mq = std::fmod(q, 16.0);
      if (!std::isfinite(mq)) mq = 0;
      if (mq < 0) mq += 16;
      kx = std::clamp(int(mq), 0, 15);
    }
    kk = kx;
    double s = P.Steps[kx];
    // The restarted rhythm plays once; after its sixteen steps the gate stays fully open until it
    // closes and opens again.
    if (P.Trig == 1 && since >= 16 * o16) s = 1;
    // The step level glides to its target, so a jump between steps does not click.
    gR += (s - gR) * (1 - cGl);
    // Gate and rhythm multiply above the floor, so a step cannot cut deeper than Range. With floor
    // 0.01, the gate fully open, Depth 0.6 and a step at 0, the gain is 0.01 + 0.99 * 0.4 = 0.406.
    double G = m.floor + (1 - m.floor) * gD * (1 - P.Depth * (1 - gR));
    if (on) {
      // The gain comes from the present key but acts on sound L frames old, which lets the gate
      // open ahead of an attack. Adding 2048 before the mask keeps the index positive: w = 100 and
      // L = 480 read slot 1668.
      int rp = (w - L + 2048) & 2047;
      if (o.n > 0) o[0][i] = float(buf[0][rp] * G);
      if (o.n > 1) o[1][i] = float(buf[1][rp] * G);
    } else {
      // Bypass passes the undelayed input, in line with the latency of 0 reported for it.
      // Detection and metering go on, so the stage stays live.
      if (o.n > 0) o[0][i] = float(l);
      if (o.n > 1) o[1][i] = float(r);
    }
    w = (w + 1) & 2047;
    raw = std::max(raw, std::max(std::abs(l), std::abs(r)));
    det = std::max(det, env);
    // One history slot holds the peaks of 64 frames, so the 1024 slots cover 65536 frames, about
    // 1.4 s at 48000 Hz. The gain is sampled at the slot's end; its floor is at least 0.0001,
    // which keeps the logarithm finite.
    if (++c >= 64) {
      raws[wp] = float(20 * std::log10(1e-9 + raw));
      dets[wp] = float(20 * std::log10(1e-9 + det));
      gns[wp] = float(20 * std::log10(G));
      wp = (wp + 1) & 1023;
      c = 0;
      raw = det = 0;
    }
  }
  if (want.load()) {
    // The audio thread must not wait for paint, so it only tries the lock. If that fails, want
    // stays set and the next quantum tries again.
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

#include <cstdio>
#include <optional>

#include "builtin/dynamics/fx.h"
#include "builtin/dynamics/kinds.h"
#include "devices/keys.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace dyn {

namespace {

// The main-thread side of the gate. The knob values live in ps and the rest of the settings in
// rec; apply joins them and sends the whole record to proc, while paint reads back the processor's
// history and step.
struct xg2Dev : shellCore<xg2P, 4>, stageState {
  stepClock clk;
  wa::GainP in, out, scG;
  wa::ProcessorP node;
  wa::AnalyserP anIn, anSc;
  std::shared_ptr<xg2Proc> proc;
  devices::fxShellP fr;
  std::function<double()> scale;
  devices::scLinkP sc;  // made in create, before anything reads it
  // One value per analyser bin: 1024 is half the FFT size of 2048 set in xg2Create.
  std::vector<float> spec = std::vector<float>(1024, -140.0f);
  // Private copies of the processor's snapshot, so that paint holds the lock just for the copying
  // and not while it draws.
  float raws[1024] = {}, dets[1024] = {}, gns[1024] = {};
  int wp = 0;

  // ---- the panel ----
  struct dragT {
    // What a drag needs from its start: the zone pressed, the pointer position and the settings
    // then. li and lv are the last step drawn and its level; li = -1 means none yet.
    std::string mode;
    double sx = 0, sy = 0;
    xg2P s0;
    int li = -1;
    double lv = 0;
  };
  std::optional<dragT> drag;

  // Every edit ends here. The knobs overwrite their four fields in rec, so a change to one of
  // these must be made in ps or it is lost. The record is limited before it is sent.
  void apply() {
    rec.Thr = ps[0].V, rec.Range = ps[1].V, rec.Smooth = ps[2].V, rec.Depth = ps[3].V;
    xg2Fix(rec);
    sendKeyed(*ac, proc, rec, !bypass, sc->on(), clk.line());
    frameShow(fr, ps, bypass);
  }
  base::ObjP params(bool defs) const {
    auto o = savedState(defs, xg2StateJSON);
    if (!defs) sc->saveTo(*o);
    return o;
  }
  // Settings that cannot be read change nothing, the sidechain included.
  void set(const base::Obj& s) {
    if (!readState(s, xg2StateFrom)) return;
    sc->load(s);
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
    // Keeps the key band at least 3 to 1 wide: a low edge of 800 Hz with a drawn high edge of 150
    // Hz gives 2400 Hz.
    rec.Schi = std::max(3 * rec.Sclo, hi);
    rec.Trig = rnd() < 0.35 ? 1 : 0;
    rec.Steps = xg2Pattern();
    apply();
  }

  // Stage geometry: the level graph, the key strip, the step strip.
  ui::Rect G() const { return {8, 24, W - 240, 192}; }
  ui::Rect F() const { return {W - 216, 32, 200, 64}; }
  ui::Rect S() const { return {W - 216, 124, 200, 92}; }
  // Level to height, with 0 dB at the top and -72 dB at the bottom; anything outside is held at
  // the edge.
  double yOf(double d) const { return G().Y + G().H * std::clamp(d / -72, 0.0, 1.0); }
  // Three decades from 20 Hz to 20 kHz on a logarithmic axis, so about 632 Hz falls in the middle.
  // fOf is the inverse, held to the strip.
  double fx(double f) const { return F().X + F().W * std::log(f / 20) / std::log(1000.0); }
  double fOf(double x) const { return 20 * std::pow(1000.0, std::clamp((x - F().X) / F().W, 0.0, 1.0)); }
  double openDb() const { return 60 * rec.Thr - 60; }
  double closeDb() const { return openDb() - rec.Hyst; }
  bool modeRow(double x, double y) const { return x >= S().X && y > F().Y + F().H + 8 && y < S().Y - 4; }
  void setP(int i, double v) {
    ps[size_t(i)].V = clampUnit(v);
    apply();
  }

  // Picks the zone under the pointer and keeps it for the whole drag. The mode row is tested first
  // because it is a plain click that starts no drag.
  void press(double x, double y) {
    if (modeRow(x, y)) {
      snap();
      rec.Trig = x < S().X + 48 ? 0 : 1;
      return apply();
    }
    snap();
    dragT g;
    g.sx = x, g.sy = y, g.s0 = rec;
    const ui::Rect gr = G();
    if (x >= F().X && y < F().Y + F().H + 8) {
      g.mode = std::abs(x - fx(rec.Sclo)) < std::abs(x - fx(rec.Schi)) ? "sclo" : "schi";
    } else if (x >= S().X) {
      g.mode = "steps";
    } else if (y < gr.Y + 12 && x > gr.X + gr.W - 80) {
      g.mode = "look";
    } else {
      // On the level graph the nearest line within 8 pixels is taken; farther away, both
      // thresholds move together. When the open and close lines coincide, the open line wins,
      // which lets them be pulled apart upwards.
      double o = std::abs(y - yOf(openDb())), c = std::abs(y - yOf(closeDb())),
             r = std::abs(y - yOf(-80 * rec.Range));
      if (std::min({o, c, r}) < 8)
        g.mode = r < std::min(o, c) ? "range" : c < o ? "close" : "open";
      else
        g.mode = "both";
    }
    drag = g;
    // Band edges and steps jump to the pointer on the press itself; the other zones wait for
    // movement.
    if (g.mode == "sclo" || g.mode == "schi" || g.mode == "steps") moveDrag(x, y);
  }

  // Needs a drag started by press, as it reads drag without a test.
  void moveDrag(double x, double y) {
    dragT& g = *drag;
    const ui::Rect gr = G(), sr = S();
    const double fy = std::clamp((y - gr.Y) / gr.H, 0.0, 1.0);
    if (g.mode == "open") {
      double t = (60 - 72 * fy) / 60;
      // Moving the open line leaves the close line where it was at the press, by letting Hyst take
      // up the change: from -27 dB with Hyst 6, a drag to -20 dB gives Hyst 13. Where Hyst reaches
      // 0 or 30, the close line has to follow. Hyst is set first because setP sends the record.
      double closeWas = 60 * g.s0.Thr - 60 - g.s0.Hyst;
      rec.Hyst = std::clamp((60 * std::clamp(t, 0.0, 1.0) - 60) - closeWas, 0.0, 30.0);
      setP(0, t);
    } else if (g.mode == "close") {
      rec.Hyst = std::clamp(openDb() + 72 * fy, 0.0, 30.0);
      apply();
    } else if (g.mode == "both") {
      double k = scale ? scale() : 1;
      if (!(k > 0)) k = 1;
      // Relative to the press, so nothing jumps. The graph shows 72 dB and the knob spans 60: 16
      // pixels up at scale 1 is 6 dB, or 0.1 of the knob.
      setP(0, g.s0.Thr + ((g.sy - y) / gr.H * 72 / 60) / k);
    } else if (g.mode == "range") {
      // The graph ends at -72 dB, so a drag reaches Range 0.9 at most; the rest of the way to -80
      // dB needs the knob.
      setP(1, fy * 72 / 80);
    } else if (g.mode == "look") {
      // Dragging left lengthens the look-ahead, 4 pixels to the millisecond.
      rec.Look = std::clamp(g.s0.Look - 0.25 * (x - g.sx), 0.0, 10.0);
      apply();
    } else if (g.mode == "sclo") {
      rec.Sclo = std::clamp(fOf(x), 20.0, std::max(20.0, rec.Schi / 1.5));
      apply();
    } else if (g.mode == "schi") {
      rec.Schi = std::clamp(fOf(x), std::min(20000.0, 1.5 * rec.Sclo), 20000.0);
      apply();
    } else if (g.mode == "steps") {
      int j = std::clamp(int(std::floor((x - sr.X) / sr.W * 16)), 0, 15);
      double t = std::clamp((sr.Y + sr.H - y) / sr.H, 0.0, 1.0);
      // A fast pointer can skip steps between two events, so those in between are filled along a
      // straight line: from step 2 at 0.2 to step 6 at 1.0, steps 3, 4 and 5 get 0.4, 0.6 and 0.8.
      if (g.li >= 0 && j != g.li) {
        int n = std::abs(j - g.li), dir = j > g.li ? 1 : -1;
        for (int k = 1; k < n; k++) rec.Steps[size_t(g.li + dir * k)] = g.lv + (t - g.lv) * k / n;
      }
      rec.Steps[size_t(j)] = t;
      g.li = j, g.lv = t;
      apply();
    }
  }

  std::string cursorAt(double x, double y) const {
    const ui::Rect gr = G();
    if (modeRow(x, y)) return "pointer";
    if (x >= F().X && y < F().Y + F().H + 8) return "ew-resize";
    if (x >= F().X) return "crosshair";
    if (y < gr.Y + 12 && x > gr.X + gr.W - 80) return "ew-resize";
    return "ns-resize";
  }

  void wheel(double x, double y, double step) {
    snap();
    if (x >= S().X && y > S().Y)
      setP(2, ps[2].V - 0.02 * step);
    else
      setP(3, ps[3].V - 0.02 * step);
  }

  void paint(ui::Ctx& c0);
};

void xg2Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  // The width must be stored before G, F and S are called, as their rectangles are worked out from
  // it.
  W = fr->hero.w;
  devices::fxD k{c, fr->hero.w, fr->hero.h};
  const auto& pal = ui::pal;
  const double sr = ac->SampleRate;
  // The processor's history, copied when it hands it over.
  proc->want.store(true);
  {
    std::lock_guard<std::mutex> g(proc->mu);
    std::copy(std::begin(proc->sRaws), std::end(proc->sRaws), raws);
    std::copy(std::begin(proc->sDets), std::end(proc->sDets), dets);
    std::copy(std::begin(proc->sGns), std::end(proc->sGns), gns);
    wp = proc->sWp;
  }
  const double lOpen = proc->lOpen.get();
  const int lK = int(proc->lK.get());
  const ui::Rect gr = G(), fr_ = F(), st = S();
  const int n = int(std::min(gr.W, 1024.0));
  // Column n - 1 is the newest slot, just before wp. The added 2048 keeps the index from going
  // negative: wp = 10, n = 600 and i = 0 read slot 434.
  auto at = [&](const float* a, int i) { return double(a[(wp + i - n + 1024 * 2) % 1024]); };
  for (double v : {-12.0, -24.0, -36.0, -48.0, -60.0}) {
    k.line(gr.X, yOf(v), gr.X + gr.W, yOf(v), pal[4], 1);
    ui::kitText(c, std::to_string(int(v)), pal[8], gr.X + gr.W - 4, yOf(v) - 2, "right");
  }
  const double bottom = gr.Y + gr.H;
  for (int i = 0; i < n; i++) {
    double y = yOf(at(raws, i));
    if (y < bottom) k.line(gr.X + i + 0.5, bottom, gr.X + i + 0.5, y, pal[8], 1);
  }
  std::vector<ui::pt> det;
  det.reserve(size_t(n));
  for (int i = 0; i < n; i++) det.push_back({gr.X + i, yOf(at(dets, i))});
  k.pts(det, pal[5], 1);
  const double yo = yOf(openDb()), yc = yOf(closeDb());
  k.line(gr.X, yo, gr.X + gr.W, yo, pal[0], 2);
  k.line(gr.X, yc, gr.X + gr.W, yc, pal[0], 1);
  ui::kitText(c, "open " + std::to_string(int(std::floor(openDb() + 0.5))), pal[0], gr.X + 4, yo - 4);
  ui::kitText(c, "close " + std::to_string(int(std::floor(closeDb() + 0.5))), pal[0], gr.X + 4, yc + 12);
  const double yr = gr.Y + gr.H * std::clamp(80 * rec.Range / 72, 0.0, 1.0);
  k.line(gr.X, yr, gr.X + gr.W, yr, pal[1], 1);
  ui::kitText(c, "range -" + std::to_string(int(std::floor(80 * rec.Range + 0.5))), pal[1], gr.X + 96, yr - 4);
  // The look-ahead in history slots, 8 for 10 ms at 48000 Hz. The gain trace is shifted left by
  // it, so that each gain stands over the input it was applied to.
  const int lc = int(std::floor(rec.Look / 1000 * sr / 64 + 0.5));
  std::vector<ui::pt> gain;
  for (int i = lc; i < n; i++) gain.push_back({gr.X + i - lc, yOf(std::max(-72.0, at(gns, i)))});
  k.pts(gain, pal[3], 1.5);
  const double lw = std::max(2, lc), x0 = gr.X + gr.W - lw;
  k.line(x0, gr.Y + 4, gr.X + gr.W, gr.Y + 4, pal[5], 1);
  k.line(x0, gr.Y, x0, gr.Y + 8, pal[5], 1);
  k.line(gr.X + gr.W, gr.Y, gr.X + gr.W, gr.Y + 8, pal[5], 1);
  char t[160];
  std::snprintf(t, sizeof t, "look %.1fms", rec.Look);
  ui::kitText(c, t, pal[9], x0 - 6, gr.Y + 8, "right");
  // The key strip.
  const std::string band = hzText(rec.Sclo) + "-" + hzText(rec.Schi) + "hz";
  if (sc->on()) {
    ui::kitText(c, "key " + sc->label() + " " + band, pal[3], fr_.X, 16);
    anSc->GetFloatFrequencyData(spec);
  } else {
    ui::kitText(c, "sidechain " + band, pal[9], fr_.X, 16);
    anIn->GetFloatFrequencyData(spec);
  }
  ui::pt prev{};
  bool have = false;
  for (double x = fr_.X; x <= fr_.X + fr_.W; x += 2) {
    double f = fOf(x);
    // Nearest analyser bin: 1000 Hz at a rate of 48000 is bin 43. The cap keeps the index inside
    // spec when the strip goes past half the sample rate.
    size_t bin = size_t(std::min(1023.0, std::floor(1024 * f / (sr / 2) + 0.5)));
    double db = spec[bin];
    double lv = std::isfinite(db) ? std::clamp((100 + db) / 75, 0.0, 1.0) : 0;
    ui::pt p{x, fr_.Y + fr_.H - fr_.H * lv};
    if (have) k.line(prev.x, prev.y, p.x, p.y, f >= rec.Sclo && f <= rec.Schi ? pal[5] : pal[8], 1);
    prev = p, have = true;
  }
  const double xl = fx(rec.Sclo), xh = fx(rec.Schi);
  k.line(xl, fr_.Y, xl, fr_.Y + fr_.H, pal[5], 1);
  k.line(xh, fr_.Y, xh, fr_.Y + fr_.H, pal[5], 1);
  k.line(xl, fr_.Y, xh, fr_.Y, pal[5], 1);
  // The mode row and the steps.
  ui::kitText(c, "grid", rec.Trig == 0 ? pal[6] : pal[9], st.X, st.Y - 8);
  ui::kitText(c, "hit", rec.Trig == 1 ? pal[6] : pal[9], st.X + 48, st.Y - 8);
  ui::kitText(c, "steps", pal[9], st.X + st.W, st.Y - 8, "right");
  k.rr(st.X, st.Y, st.W, st.H, 2, pal[4], "", 1);
  for (int j = 0; j < 16; j++) {
    const double xj = st.X + j * st.W / 16, yj = st.Y + st.H - st.H * rec.Steps[size_t(j)];
    const bool on = j == lK;
    k.line(xj + st.W / 32, st.Y + st.H, xj + st.W / 32, yj, on ? pal[5] : pal[8], 1);
    k.line(xj + 2, yj, xj + st.W / 16 - 2, yj, on ? pal[3] : pal[5], 2);
  }
  // One cycle of the smoothed step level.
  const double step = clk.now().second, glide = xg2Map(rec).glide;
  // The same glide as in Process, taken in 200 points per cycle, so each covers 16 * step / 200
  // seconds, 10 ms at 120 bpm.
  const double a = glide > 0 ? std::exp(-(16 * step / 200) / glide) : 0;
  double v = rec.Steps[15];
  std::vector<ui::pt> pv(200);
  // The first pass just lets the level settle into the loop; the second is drawn, so the curve's
  // start already carries over from step 16.
  for (int pass = 0; pass < 2; pass++)
    for (int j = 0; j < 200; j++) {
      v += (1 - a) * (rec.Steps[size_t(16 * j / 200)] - v);
      if (pass == 1) pv[size_t(j)] = {st.X + st.W * j / 199, st.Y + st.H - st.H * v};
    }
  k.pts(pv, pal[2], 1);
  // The status line.
  const bool isOpen = lOpen > 0.5;
  ui::kitText(c, isOpen ? "open" : "closed", isOpen ? pal[6] : pal[5], 8, 16);
  const char* mode = rec.Depth < 0.01 ? "dynamic" : rec.Trig == 1 ? "rhythm on hit" : "rhythm on grid";
  std::snprintf(t, sizeof t, "  %.0f/%.0fdb  range -%ddb  look %.1fms  %s %d%s", std::floor(openDb() + 0.5),
                std::floor(closeDb() + 0.5), int(std::floor(80 * rec.Range + 0.5)), rec.Look, mode,
                int(std::floor(100 * rec.Depth + 0.5)), bypass ? "  bypassed" : "");
  ui::kitText(c, t, pal[5], 8 + ui::textW(isOpen ? "open" : "closed", ui::Font{false, ui::uiKit.fontSize, 0, false}),
              16);
  if (hover && !drag) {
    if (hx < fr_.X && hy > gr.Y + 12) {
      k.tag(hx + 12, hy - 12, std::to_string(int(std::floor(-72 * std::clamp((hy - gr.Y) / gr.H, 0.0, 1.0) + 0.5))) + "db",
            pal[5]);
    } else if (hx >= st.X && hy > st.Y) {
      int j = std::clamp(int(std::floor((hx - st.X) / st.W * 16)), 0, 15);
      k.tag(hx - 96, hy - 12,
            "step " + std::to_string(j + 1) + " " + std::to_string(int(std::floor(100 * rec.Steps[size_t(j)] + 0.5))),
            pal[5]);
    }
  }
}

void bindStage(devices::Host& h, const std::shared_ptr<xg2Dev>& d) {
  stageEvents(d);
  stageKeys(d, 0, 3, &xg2Dev::apply);
  devices::zoneXY(h, d->fr->stage.get(), "rhythm", "open");
}

}  // namespace

// Builds the device in a fixed order: knobs and nodes, then the sidechain link, then the panel,
// then the first apply, which reads the link and the panel. Saved settings come after that and
// replace the defaults.
devices::InstP xg2Create(devices::Host& h) {
  auto d = std::make_shared<xg2Dev>();
  d->ac = h.ac;
  d->clk.from(h);
  d->scale = h.scale;
  d->ps = {mkParam("open", 0.55), mkParam("range", 0.5), mkParam("smooth", 0.2), mkParam("rhythm", 0.6)};
  loadParams(h, d->ps);
  d->rec = xg2P{};
  d->rec0 = d->rec;
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->scG = ac.CreateGain();
  d->proc = std::make_shared<xg2Proc>();
  d->proc->sr = ac.SampleRate;
  d->node = ac.CreateProcessor(d->proc, 2, {2});
  d->anIn = ac.CreateAnalyser();
  d->anIn->SetFftSize(2048);
  d->anSc = ac.CreateAnalyser();
  d->anSc->SetFftSize(2048);
  d->in->Connect(d->node, 0, 0);
  d->in->Connect(d->anIn);
  d->scG->Connect(d->node, 0, 1);
  d->scG->Connect(d->anSc);
  d->node->Connect(d->out);
  // The callbacks below hold the device weakly, so they do not keep it alive and must check that
  // it still exists.
  std::weak_ptr<xg2Dev> wd = d;
  d->sc = devices::newScLink(h, d->scG, nullptr);

  devices::fxShellCfg cf;
  cf.code = "xg-2";
  cf.label = "gate";
  cf.fmt = {[](double v) { return "open " + std::to_string(int(std::floor(0.5 + 60 * v - 60))) + "db"; },
            [](double v) { return "range -" + std::to_string(int(std::floor(80 * v + 0.5))) + "db"; },
            [](double v) { return "smooth " + std::to_string(int(std::floor(0.5 + 300 * v + 10))) + "ms"; },
            [](double v) { return "rhythm " + std::to_string(int(std::floor(100 * v + 0.5))); }};
  cf.widths = {80, 88, 96, 80};
  cf.tips = {"open threshold: the gate opens above the top blue line and closes below the lower one. drag either line",
             "range: how far the closed gate turns the sound down. drag the green line",
             "smooth: release of the gate and the glide between steps, so nothing clicks. wheel on the steps",
             "rhythm: how much the drawn steps cut into the open gate. 0 is a plain gate, 100 is a full trance gate"};
  cf.extra = {"sc none"};
  auto in = frameShell(h, d, cf, &xg2Dev::apply, d->fr);
  scWire(*d->fr, *in, h, d,
         "sidechain: pick a channel whose signal opens the gate. the sound of this channel passes through it", 96,
         &xg2Dev::apply);
  bindStage(h, d);
  d->apply();
  watchKeyed(h, d, &xg2Dev::apply);
  // Reported in frames, and 0 in bypass, because there Process sends the sound through undelayed.
  in->latency = [wd] {
    auto s = wd.lock();
    return !s || s->bypass ? 0 : xg2Look(s->rec, s->ac->SampleRate);
  };
  if (h.preset && !h.preset->kv.empty()) d->set(*h.preset);
  // A channel the saved settings name is heard from the first render, not from the first watch.
  d->sc->watch();
  // The grid is installed anew at the next look, from what the transport plays then: the fresh
  // start forgets what the last look saw, so that every export gets the same installs.
  in->fresh = [p = d->proc, wd](uint64_t) {
    p->fresh();
    if (auto s = wd.lock()) s->clk.looked = false;
  };
  return in;
}

}  // namespace dyn
