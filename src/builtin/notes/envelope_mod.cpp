// The envelope modulator ("xa-4"): an ADSR gated by the channel's notes, or a follower of the
// channel's sound at the device's place in the chain, handed to up to 8 targets as 0..1.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/random.h"
#include "builtin/notes/modframe.h"
#include "wa/analyser.h"
#include "wa/context.h"

namespace notes {

// Turns note gates, or the loudness of the channel's sound, into a level in 0..1 that src->val
// carries to the targets. Gates wait in pend, sorted by time, until tick() finds them due; tick()
// then moves the level on, publishes it and logs it in two 256-entry rings that paint() draws. The
// panel handlers write the same knob values and mode that tick() reads, then call refresh() so the
// shown texts follow.
const char* const xa4Modes[2] = {"notes adsr", "audio follow"};

// Maps a knob exponentially onto 1 ms to 4 s, so 0.3 gives about 12 ms. It does not reach zero,
// which lets tick() divide by it.
double xa4Attack(double v) { return 0.001 * std::pow(4000.0, v); }
// Decay and release share this curve, 5 ms to 8 s; 0.5 gives 5 ms * 40 = 200 ms.
double xa4Fall(double v) { return 0.005 * std::pow(1600.0, v); }
// Spans -12 to +24 dB; the default knob of 1/3 is 0 dB.
double xa4Gain(double v) { return 36 * v - 12; }

std::string xa4Ms(double t) {
  char b[64];
  if (t >= 1) std::snprintf(b, sizeof b, "%.2fs", t);
  else std::snprintf(b, sizeof b, "%lldms", static_cast<long long>(std::floor(1000 * t + 0.5)));
  return b;
}

// Adding a half before the floor rounds halves upwards for negatives too: -2.5 gives -2.
static std::string whole(double x) { return std::to_string(int64_t(std::floor(x + 0.5))); }

std::string xa4Dev::text(int i) const {
  double v = ps[size_t(i)].V;
  switch (i) {
    case 0: return "attack " + xa4Ms(xa4Attack(v));
    case 1: return "decay " + xa4Ms(xa4Fall(v));
    case 2: return "sustain " + whole(100 * v) + "%";
    case 3: return "release " + xa4Ms(xa4Fall(v));
    default: return std::string(xa4Gain(v) >= 0 ? "gain +" : "gain ") + whole(xa4Gain(v)) + "db";
  }
}

// Follow mode hides decay and sustain, note mode hides gain, since tick() doesn't use them there.
// The flags are set before flexRow so the row is laid out from the new ones.
void xa4Dev::refresh() {
  if (!pn.fr) return;
  auto& v = pn.fr->vals;
  if (v.size() >= 5) {
    v[1]->Hidden = v[2]->Hidden = P.Mode == 1;
    v[4]->Hidden = P.Mode == 0;
  }
  ui::flexRow(pn.fr->d->items, 16, 0, 866, 39, 16);
  for (size_t i = 0; i < v.size() && i < ps.size(); i++) v[i]->S = text(int(i));
}

// upper_bound puts an event after those with the same time, so an off and an on at one moment are
// applied in the order they came. Non-finite times are refused because they would break the sort.
void xa4Dev::note(bool on, double t) {
  if (pend.size() > 128 || !std::isfinite(t)) return;
  auto at = std::upper_bound(pend.begin(), pend.end(), t, [](double x, const xa4Ev& e) { return x < e.at; });
  pend.insert(at, xa4Ev{t, on});
}

void xa4Dev::tick(double now, double dt) {
  // A zero step still applies due gates and publishes a value but lets no envelope time pass, so a
  // jump of the clock after a rebase doesn't jump the level.
  if (!std::isfinite(dt) || dt < 0 || rebase) dt = 0;
  rebase = false;
  if (P.Mode == 1) {
    // Follow mode drops the gates and the held count, so going back to notes doesn't play old
    // ones.
    pend.clear();
    held = 0;
    float p = 0;
    if (an) {
      an->GetFloatTimeDomainData(buf);
      for (float x : buf) p = std::max(p, std::abs(x));
    }
    // Maps -48..0 dB of peak plus gain onto 0..1. A peak of 0.25 at 0 dB gain is about -12 dB, so
    // (48 - 12) / 48 = 0.75. The tiny addend keeps the logarithm finite in silence.
    target = std::clamp((48 + 20 * std::log10(double(p) + 0.000001) + xa4Gain(ps[4].V)) / 48, 0.0, 1.0);
    // Attack sets the time constant upwards, a quarter of the release time the one downwards.
    double tau = level > target ? 0.25 * xa4Fall(ps[3].V) : xa4Attack(ps[0].V);
    // The exponential makes the glide independent of how often tick() runs.
    if (dt > 0) level += (target - level) * (1 - std::exp(-dt / std::max(0.001, tau)));
  } else {
    size_t n = 0;
    for (; n < pend.size() && pend[n].at <= now; n++) {
      if (pend[n].on) {
        // Each on restarts the attack from the present level, not from zero, so overlapping notes
        // don't click down.
        held = std::min(held + 1, 32);
        stage = 0;
        st = 0;
      } else if (held > 0 && --held == 0) {
        // Release begins when the last held note ends; an off with none held changes nothing.
        stage = 3;
        st = 0;
        relStart = level;
      }
    }
    pend.erase(pend.begin(), pend.begin() + long(n));
    st += dt;
    const double S = ps[2].V;
    if (stage == 0) {
      // The rise is linear, so a restart from level 0.5 needs half the attack time.
      level += dt / xa4Attack(ps[0].V);
      if (level >= 1) level = 1, stage = 1, st = 0;
    } else if (stage == 1 || stage == 2) {
      // The time constant is a quarter of the decay, so after the full decay about 2% (e^-4) of
      // the drop is left. Stage 2 keeps the same formula, so a moved sustain knob is glided to.
      level = S + (level - S) * std::exp(-dt / (0.25 * xa4Fall(ps[1].V)));
      if (stage == 1 && st >= xa4Fall(ps[1].V)) stage = 2;
    } else {
      // Five time constants fit in the release time, leaving under 1% at its end; the cut below
      // brings the tail to a true zero.
      level *= std::exp(-dt / (xa4Fall(ps[3].V) / 5));
      if (level < 0.0001) level = 0;
    }
    target = 0;
  }
  level = std::clamp(level, 0.0, 1.0);
  // Bypass zeroes the output alone; the envelope runs on, so lifting bypass resumes at the current
  // level.
  src->val = bypass ? 0 : level;
  hL[size_t(hi)] = level;
  hT[size_t(hi)] = target;
  // After the step hi points at the oldest entry, where paint() starts reading.
  hi = (hi + 1) % 256;
}

void xa4Dev::randomize() {
  auto u = [](double lo, double hi) { return lo + (hi - lo) * base::rnd(); };
  if (P.Mode == 1) {
    ps[0].V = u(0.05, 0.4);
    ps[3].V = u(0.2, 0.6);
    ps[4].V = u(0.2, 0.6);
  } else {
    ps[0].V = u(0, 0.7);
    ps[1].V = u(0.2, 0.7);
    ps[2].V = u(0, 1);
    ps[3].V = u(0.2, 0.75);
  }
  refresh();
}

std::string xa4Dev::stateJSON() const { return "{\"Mode\":" + std::to_string(P.Mode) + "}"; }

// A missing Mode reads as 0. A wrong type or a value other than 0 or 1 returns false before P is
// touched.
bool xa4Dev::stateFrom(const std::string& text) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  double m = 0;
  if (const base::Value* x = findCI(*o, "Mode")) {
    if (x->num()) m = *x->num();
    else if (x->integer()) m = double(*x->integer());
    else return false;
  }
  if (m != 0 && m != 1) return false;
  P.Mode = int(m);
  return true;
}

void xa4Dev::set(const base::Obj& o) {
  if (o.kv.empty()) return;
  modLoad(*this, o);
  refresh();
}

void xa4Dev::setMode(int m) {
  // down() leans on this range check: a click above or below the two mode rows gives an index
  // outside 0..1 and is ignored here.
  if (m < 0 || m > 1 || m == P.Mode) return;
  P.Mode = m;
  level = 0;
  held = 0;
  stage = 3;
  refresh();
}

// ---- the panel ----

namespace {
// The envelope's corners in panel pixels and its times in seconds. paint(), down() and move() all
// take them from geo(), so the handles are grabbed where they are drawn.
struct adsrGeo {
  double bx, by, bw, bh, x0, xa, xd, xs, xr, top, bottom, ys, Ta, Td, Tr;
};
adsrGeo geo(const xa4Dev& d) {
  adsrGeo g{};
  g.bx = 8, g.by = 24, g.bw = d.pn.W - 352, g.bh = d.pn.H - 40;
  g.Ta = xa4Attack(d.ps[0].V), g.Td = xa4Fall(d.ps[1].V), g.Tr = xa4Fall(d.ps[3].V);
  // k is pixels per second. The sustain stretch has no time of its own and gets 0.35 of the sum,
  // hence 1.35: times of 0.1, 0.2 and 0.7 s over 270 px give 200 px per second.
  double T = g.Ta + g.Td + g.Tr, k = (g.bw - 16) / (1.35 * T);
  g.x0 = g.bx + 8;
  g.xa = g.x0 + g.Ta * k;
  g.xd = g.xa + g.Td * k;
  g.xs = g.xd + 0.35 * T * k;
  g.xr = g.xs + g.Tr * k;
  g.top = g.by + 8;
  g.bottom = g.by + g.bh - 8;
  g.ys = g.bottom - d.ps[2].V * (g.bottom - g.top);
  return g;
}
}  // namespace

void xa4Dev::paint(ui::Ctx& c, devices::fxD& k) {
  const double W = pn.W, H = pn.H;
  const auto& pal = ui::pal;
  adsrGeo g = geo(*this);
  if (P.Mode == 0) {
    k.line(g.x0, g.bottom, g.bx + g.bw - 8, g.bottom, pal[4], 1);
    k.line(g.x0, g.bottom, g.xa, g.top, pal[0], 2);
    std::vector<ui::pt> dec, rel;
    for (int i = 0; i <= 24; i++) {
      // Uses the same e^-4 and e^-5 falls as tick(), so the drawn curves match what is played.
      dec.push_back({g.xa + (g.xd - g.xa) * i / 24, g.ys - std::exp(-4.0 * i / 24) * (g.ys - g.top)});
      rel.push_back({g.xs + (g.xr - g.xs) * i / 24, g.bottom - std::exp(-5.0 * i / 24) * (g.bottom - g.ys)});
    }
    k.pts(dec, pal[1], 2);
    k.line(g.xd, g.ys, g.xs, g.ys, pal[2], 2);
    k.pts(rel, pal[3], 2);
    k.circ(g.xa, g.top, 4, pal[0], 1.5);
    k.circ(g.xd, g.ys, 4, pal[1], 1.5);
    k.circ(g.xr, g.bottom, 4, pal[3], 1.5);
    double x = g.xs + (g.xr - g.xs);
    // The attack marker is placed by level, not by time, because a restarted attack may begin
    // above zero. Without a stage to show, the marker rests at the end of the release.
    if (stage == 0) x = g.x0 + level * (g.xa - g.x0);
    else if (stage == 1) x = g.xa + (g.xd - g.xa) * std::min(1.0, st / g.Td);
    else if (stage == 2) x = (g.xd + g.xs) / 2;
    else if (relStart > 0 && level > 0) x = g.xs + (g.xr - g.xs) * std::min(1.0, st / g.Tr);
    k.line(x, g.by, x, g.by + g.bh, pal[8], 1);
    k.dot(x, g.bottom - level * (g.bottom - g.top), 4, pal[6]);
  } else {
    const double t2 = g.by + 8, b2 = g.by + g.bh - 8, F = g.bx + g.bw;
    k.line(g.bx, b2, g.bx + g.bw, b2, pal[4], 1);
    std::vector<ui::pt> pt, pl;
    for (int i = 0; i < 256; i++) {
      double x = g.bx + (g.bw - 72) * i / 255.0;
      size_t j = size_t((hi + i) % 256);
      pt.push_back({x, b2 - hT[j] * (b2 - t2)});
      pl.push_back({x, b2 - hL[j] * (b2 - t2)});
    }
    k.pts(pt, pal[1], 1);
    k.pts(pl, pal[6], 2);
    // Logarithmic, so short times stay visible in a 24 px slope: 1 ms gives about 0.08 of it, 4 s
    // the whole.
    double a = std::min(1.0, std::log10(1 + 1000 * g.Ta) / 3.6), r = std::min(1.0, std::log10(1 + 1000 * g.Tr) / 4);
    double xa = F - 56 + 24 * a;
    k.line(F - 56, b2, xa, t2, pal[0], 2);
    k.line(xa, t2, xa + 8, t2, pal[4], 1);
    k.line(xa + 8, t2, xa + 8 + 24 * r, b2, pal[3], 2);
    k.dot(F - 72, b2 - level * (b2 - t2), 4, pal[6]);
  }
  const double mx = W - 328;
  for (int r = 0; r < 2; r++) ui::kitText(c, xa4Modes[r], r == P.Mode ? pal[6] : pal[9], mx, 32.0 + 16 * r);
  if (P.Mode == 1) ui::kitText(c, "in " + whole(100 * target) + "%", pal[1], mx, 80);
  else ui::kitText(c, "notes held " + std::to_string(held), pal[9], mx, 80);
  ui::kitText(c, "out " + whole(100 * level) + "%", pal[6], mx, 96);
  pn.list.draw(c, pn.hover, W, H, pn.hx, pn.hy);
  std::string head = P.Mode == 0 ? "notes adsr  " + xa4Ms(g.Ta) + " " + xa4Ms(g.Td) + " " + whole(100 * ps[2].V) +
                                       "% " + xa4Ms(g.Tr)
                                 : "audio follow  up " + xa4Ms(g.Ta) + "  down " + xa4Ms(g.Tr);
  if (bypass) head += "  bypassed";
  ui::kitText(c, head, pal[5], 8, 16);
}

bool xa4Dev::down(double x, double y) {
  const double mx = pn.W - 328;
  if (x >= mx && x < pn.list.x - 8) {
    // The inverse of paint()'s 16 px rows: y = 40 gives 20 / 16 = 1.25, row 1.
    setMode(int(std::floor((y - 20) / 16)));
    return false;
  }
  adsrGeo g = geo(*this);
  if (x >= g.bx + g.bw + 8) return false;
  // move() measures from these values at the press, so rounding and clamping don't add up during a
  // drag.
  for (size_t i = 0; i < 5; i++) pn.at0[i] = ps[i].V;
  pn.px0 = x, pn.py0 = y;
  pn.drag = "gain";
  if (P.Mode == 0) {
    const std::pair<const char*, ui::pt> hs[] = {
        {"a", {g.xa, g.top}}, {"d", {g.xd, g.ys}}, {"s", {(g.xd + g.xs) / 2, g.ys}}, {"r", {g.xr, g.bottom}}};
    // The nearest handle wins at whatever distance; the first in the list wins a tie.
    double best = 1e300;
    for (auto& [n, p] : hs) {
      double dd = std::hypot(x - p.x, y - p.y);
      if (dd < best) best = dd, pn.drag = n;
    }
  }
  return true;
}

void xa4Dev::move(double x, double y) {
  if (pn.drag.empty()) {
    std::string lc = pn.listCursor(x, y);
    pn.fr->stage->Cursor = !lc.empty() ? lc : x >= pn.W - 328 ? "pointer" : P.Mode == 1 ? "ns-resize" : "move";
    return;
  }
  adsrGeo g = geo(*this);
  double s = host && host->scale ? host->scale() : 1;
  if (!(s > 0)) s = 1;
  // t is an absolute height in the graph, while dx is relative to the press: 24 px at scale 1
  // moves a knob by 0.1.
  const double t = (g.bottom - y) / (g.bottom - g.top), dx = (x - pn.px0) / 240 / s;
  auto put = [&](size_t i, double v) { ps[i].V = std::clamp(v, 0.0, 1.0); };
  if (pn.drag == "a") put(0, pn.at0[0] + dx);
  else if (pn.drag == "d") put(1, pn.at0[1] + dx), put(2, t);
  else if (pn.drag == "s") put(2, t);
  else if (pn.drag == "r") put(3, pn.at0[3] + dx);
  else put(4, pn.at0[4] + (pn.py0 - y) / 160 / s);
  refresh();
}

void xa4Dev::wheel(double step) {
  size_t i = P.Mode == 1 ? 4 : 2;
  ps[i].V = std::clamp(ps[i].V - 0.02 * step, 0.0, 1.0);
  refresh();
}

devices::InstP xa4Create(devices::Host& h) {
  auto d = newEngine<xa4Dev>(h, {{"attack", 0.3}, {"decay", 0.45}, {"sustain", 0.6}, {"release", 0.45},
                                 {"gain", 1 / 3.0}});
  d->ps[4].Color = &ui::pal[1];
  modSource(d, "env");
  d->src->span = {0, 1};
  devices::fxShellCfg cf;
  cf.code = "xa-4";
  cf.label = "env";
  cf.widths = {104, 96, 96, 104, 88};
  cf.tips = {"attack: how long the envelope takes to rise. the blue slope",
             "decay: how long it takes to fall from the top to the sustain level. the green curve",
             "sustain: the level it holds while a note is down. the white line",
             "release: how long it takes to fall to zero after the last note ends. the orange curve",
             "gain: how hard the channel sound drives the follower. the green trace"};
  cf.rndTip = "randomize: a new envelope";
  cf.bypTip = "bypass: stop moving the targets, they go back to where you set them";
  // The node handed to modFrame as the sound input; it feeds the analyser whose samples tick()
  // reads.
  d->gain = h.ac->CreateGain();
  d->an = h.ac->CreateAnalyser();
  d->an->SetFftSize(1024);
  d->gain->Connect(d->an);
  auto in = modFrame(h, d, cf, {0.02, 0.02, 0.02, 0.02, 0.02}, 2, 0, "attack", "sustain", d->gain);
  // The weak pointer keeps this callback from holding the engine alive; once the engine is gone
  // the call does nothing.
  in->fresh = [w = std::weak_ptr<xa4Dev>(d)](uint64_t) {
    if (auto e = w.lock()) e->fresh();
  };
  d->pn.fr->vals[4]->Col = [] { return ui::pal[1]; };
  d->refresh();
  if (h.preset && !h.preset->kv.empty()) d->set(*h.preset);
  if (modPeek.xa4) modPeek.xa4(d);
  return in;
}

}  // namespace notes
