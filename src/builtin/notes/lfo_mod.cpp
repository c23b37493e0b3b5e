// The LFO modulator ("xl-6"): one wave value per modulation frame for up to 8 targets, synced in
// note lengths or free in hertz, restarted by notes or bars or locked to the song position.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "base/random.h"
#include "builtin/notes/modframe.h"
#include "song/hooks.h"
#include "song/song.h"
#include "ui/timers.h"

namespace notes {

// Makes one wave value per tick. A running phase, or the song position when synced and playing,
// gives the place in the cycle; xl6Wave() shapes it, then smoothing and depth are applied before
// it goes to src->val and a 256-entry ring for the panel. The two random shapes run between values
// that are drawn anew when the cycle number changes. Panel edits write the knobs and settings that
// the next tick() reads, then renew the texts.
const char* const xl6Shapes[6] = {"sine", "triangle", "saw", "square", "sample hold", "smooth rand"};
const char* const xl6Retrigs[3] = {"free run", "note", "bar"};
// Nine bases in three forms make 27 entries, built on first use. A synced rate knob stores a
// position in this list, so reordering it would change what saved values mean: 10/26 is entry 10,
// a plain 1/4.
const std::vector<xl6Div>& xl6Divs() {
  static const std::vector<xl6Div> divs = [] {
    struct baseT {
      const char* n;
      double q;
      bool bar;
    };
    // q counts quarter notes, or whole bars where bar is set; the users of the table multiply the
    // latter by the quarters in a bar.
    const baseT bases[] = {{"1/32", 0.125, false}, {"1/16", 0.25, false}, {"1/8", 0.5, false},
                           {"1/4", 1, false},      {"1/2", 2, false},     {"1 bar", 1, true},
                           {"2 bars", 2, true},    {"4 bars", 4, true},   {"8 bars", 8, true}};
    std::vector<xl6Div> v;
    for (auto& b : bases) {
      std::string n = b.n;
      // Triplet, plain, dotted, base by base. The list is therefore not sorted by length: a dotted
      // 1/32 (0.1875) stands before a 1/16 triplet (0.167).
      v.push_back({b.q * 2 / 3, b.bar, n + (b.bar ? " t" : "t")});
      v.push_back({b.q, b.bar, n});
      v.push_back({b.q * 1.5, b.bar, n + (b.bar ? " d" : "d")});
    }
    return v;
  }();
  return divs;
}

xl6Div xl6DivAt(double x) {
  // Rounds to the nearest entry: 0.4 gives 10.4 and so entry 10.
  double i = std::floor(26 * x + 0.5);
  if (!(i >= 0)) i = 0;  // a NaN reads as the first division
  return xl6Divs()[size_t(std::min(i, 26.0))];
}

// f is the place in the cycle, 0 to 1, and results stay in -1..1 if b and c do. The triangle
// starts at 0 like the sine, peaks at 0.25 and bottoms at 0.75. Shape 4 holds b for the whole
// cycle, shape 5 eases from b to c along half a cosine.
double xl6Wave(int shape, double f, double b, double c) {
  switch (shape) {
    case 0: return std::sin(2 * std::numbers::pi * f);
    case 1: return f < 0.25 ? 4 * f : f < 0.75 ? 2 - 4 * f : 4 * f - 4;
    case 2: return 2 * f - 1;
    case 3: return f < 0.5 ? 1 : -1;
    case 4: return b;
    default: return b + (c - b) * (1 - std::cos(std::numbers::pi * f)) / 2;
  }
}

static std::string fixed(double v, int dec) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", dec, v);
  return b;
}

std::string xl6RateText(double v, bool sync) {
  if (sync) return "rate " + xl6DivAt(v).n;
  // Free rates run from 0.02 to 20 Hz; the knob's middle is about 0.63 Hz.
  double hz = 0.02 * std::pow(1000.0, v);
  return "rate " + fixed(hz, hz < 1 ? 2 : 1) + "hz";
}

static std::string pct(double v, double k) { return std::to_string(int64_t(std::floor(k * v + 0.5))); }

std::string xl6Dev::text(int i) const {
  double v = ps[size_t(i)].V;
  switch (i) {
    case 0: return xl6RateText(v, P.Sync);
    case 1: return "depth " + pct(v, 100) + "%";
    case 2: return "phase " + pct(v, 360) + "\u00b0";
    default: return "smooth " + pct(v, 100);
  }
}

void xl6Dev::texts() {
  if (!pn.fr) return;
  for (size_t i = 0; i < pn.fr->vals.size() && i < ps.size(); i++) pn.fr->vals[i]->S = text(int(i));
}

void xl6Dev::note(bool on, double t) {
  // Note ends don't restart the wave, so they aren't queued. The list must stay sorted for the
  // search in tick().
  if (!on || pend.size() > 64 || !std::isfinite(t)) return;
  pend.insert(std::upper_bound(pend.begin(), pend.end(), t), t);
}

// Seconds per cycle. One bar of 6/8 is 4 * 6 / 8 = 3 quarters, which at 120 bpm lasts 1.5 s.
double xl6Dev::period() const {
  double rate = ps[0].V;
  if (!P.Sync) return 1 / (0.02 * std::pow(1000.0, rate));
  xl6Div d = xl6DivAt(rate);
  double L = d.q;
  if (d.bar) {
    song::Sig s = host && host->sig ? host->sig() : song::Sig{};
    L *= 4.0 * std::max(1, s.num) / std::max(1, s.den);
  }
  return 60 * L / (host ? tempoOf(*host) : 120);
}

void xl6Dev::tick(double now, double dt) {
  if (!std::isfinite(dt) || dt < 0 || rebase) dt = 0;
  // Fault mended: once the output is hushed (the context suspended after a while of silence) the
  // pass's audio clock stands, and the free-running wave stood still with it, panel and targets;
  // while the context is suspended the wave runs on the interface clock.
  const double uiNow = ui::now();
  // A negative uiAt means there is no earlier reading to measure from. The step is capped at 0.1 s
  // so a gap between ticks doesn't throw the wave ahead.
  if (dt == 0 && !rebase && uiAt >= 0 && host && host->ac && host->ac->State() != "running")
    dt = std::clamp((uiNow - uiAt) / 1000, 0.0, 0.1);
  uiAt = uiNow;
  // Cleared only now, because both tests above need it.
  rebase = false;
  // All notes due by now leave the queue together and cause a single restart.
  auto due = std::upper_bound(pend.begin(), pend.end(), now);
  bool started = due != pend.begin();
  pend.erase(pend.begin(), due);
  const double Pd = period();
  song::Sig sg = host && host->sig ? host->sig() : song::Sig{};
  const double Q = 4.0 * std::max(1, sg.num) / std::max(1, sg.den);
  double L = xl6DivAt(ps[0].V).q;
  if (xl6DivAt(ps[0].V).bar) L *= Q;
  double pos = 0;
  bool playing = song::hooks.songPos && song::hooks.songPos(pos);
  if (!std::isfinite(pos)) playing = false;
  if (!playing) pos = 0;
  if (P.Sync && playing && P.Retrig != 1) {
    // pos counts bars, Q quarters per bar and L quarters per cycle. In 4/4 with a 1/4 cycle, bar
    // position 2.375 gives 9.5, the middle of a cycle. Taking the phase from the position keeps it
    // from drifting and lets it follow jumps; bar retrigger uses the fraction alone, so each bar
    // starts a cycle.
    acc = P.Retrig == 2 ? (pos - std::floor(pos)) * Q / L : pos * Q / L;
  } else {
    // Free rates, a stopped song and note retrigger count time themselves and restart here.
    if ((P.Retrig == 1 && started) || (P.Retrig == 2 && playing && std::floor(pos) != lastBar)) acc = 0;
    acc += dt / Pd;
  }
  // While stopped this is -1, so with bar retrigger the first bar played counts as new.
  lastBar = playing ? std::floor(pos) : -1;
  // The phase knob is added on reading and not stored in acc, so turning it shifts the wave
  // without disturbing the count.
  double c = acc + ps[2].V, k = std::floor(c);
  // Tests for a difference, so a jump backwards draws too. One value is drawn per change, even if
  // several cycles were skipped.
  if (k != lastK) {
    old = held;
    held = next;
    next = 2 * draw() - 1;
    lastK = k;
  }
  cur = c - k;
  double wv = xl6Wave(P.Shape, cur, held, next);
  // Squaring gives finer control over short times: 0.5 is 0.1 s, full is 0.4 s.
  double s = ps[3].V, tau = s * s * 0.4;
  // With almost no smoothing, or no time passed, y takes the wave's value at once.
  y = tau > 0.001 && dt > 0 ? y + (wv - y) * (1 - std::exp(-dt / tau)) : wv;
  // Bypass brings both value and span to zero, while the ring below stores the unbypassed swing so
  // the panel keeps moving.
  double D = bypass ? 0 : ps[1].V;
  src->val = D * y;
  src->span = {-D, D};
  hist[size_t(hi)] = ps[1].V * y;
  hi = (hi + 1) % 256;
  // Takes off whole cycles only, leaving the place in the cycle as it was, so that small steps
  // aren't lost in a huge sum.
  if (acc > 1e6) acc -= std::floor(acc);
}

void xl6Dev::randomize() {
  P.Shape = pick(6);
  if (base::rnd() < 0.75) {
    P.Sync = true;
    // Dividing by 26 lands exactly on an entry: 4 is a plain 1/16, 19 is 2 bars.
    ps[0].V = (4 + pick(16)) / 26.0;
  } else {
    P.Sync = false;
    ps[0].V = 0.2 + 0.5 * base::rnd();
  }
  ps[1].V = 0.3 + 0.7 * base::rnd();
  ps[2].V = 0;
  if (base::rnd() < 0.4) ps[2].V = 0.25 * std::floor(0.5 + 4 * base::rnd());
  ps[3].V = 0;
  // Smoothing is left for the square and the two random shapes.
  if (P.Shape >= 3 && base::rnd() < 0.5) ps[3].V = 0.1 + 0.4 * base::rnd();
  texts();
}

std::string xl6Dev::stateJSON() const {
  return "{\"Shape\":" + std::to_string(P.Shape) + ",\"Sync\":" + (P.Sync ? "true" : "false") +
         ",\"Retrig\":" + std::to_string(P.Retrig) + "}";
}

// A whole number of a saved record within lo..hi, or nothing (absent reads as 0).
static bool intIn(const base::Obj& o, const char* k, int lo, int hi, int& out) {
  const base::Value* v = findCI(o, k);
  double x = 0;
  if (v && v->num()) x = *v->num();
  else if (v && v->integer()) x = double(*v->integer());
  else if (v) return false;
  // Written as a negated range so that NaN fails too, and tested before the conversion to int. On
  // failure out is left alone.
  if (!(x >= lo && x <= hi) || x != std::floor(x)) return false;
  out = int(x);
  return true;
}

bool xl6Dev::stateFrom(const std::string& text) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  // Filled on the side and copied at the end, so a bad record leaves the present settings whole.
  // An absent Sync reads as false.
  xl6P p{0, false, 0};
  if (!intIn(*o, "Shape", 0, 5, p.Shape) || !intIn(*o, "Retrig", 0, 2, p.Retrig)) return false;
  if (const base::Value* s = findCI(*o, "Sync")) {
    if (!s->boolean()) return false;
    p.Sync = *s->boolean();
  }
  P = p;
  return true;
}

void xl6Dev::set(const base::Obj& o) {
  if (o.kv.empty()) return;
  modLoad(*this, o);
  texts();
}

// ---- the panel ----

void xl6Dev::paint(ui::Ctx& c, devices::fxD& k) {
  const double W = pn.W, H = pn.H;
  const auto& pal = ui::pal;
  const double bx = 8, by = 24, bw = W - 352, bh = H - 88;
  const double yc = by + bh / 2, A = bh / 2 - 4, depth = ps[1].V, ph = ps[2].V;
  k.line(bx, yc, bx + bw, yc, pal[4], 1);
  k.line(bx, yc - A * depth, bx + bw, yc - A * depth, pal[1], 1);
  k.line(bx, yc + A * depth, bx + bw, yc + A * depth, pal[1], 1);
  for (double x : {bx, bx + bw / 2, bx + bw}) k.line(x, by, x, by + bh, pal[0], 1);
  // The panel shows two cycles: the previous one from old to held, then the running one from held
  // to next.
  auto shapeAt = [&](double t) {
    bool first = t < 1;
    double b = first ? old : held, cc = first ? held : next;
    if (P.Shape == 4) cc = b;
    return xl6Wave(P.Shape, t - std::floor(t), b, cc);
  };
  std::vector<ui::pt> wave;
  for (int i = 0; i <= 200; i++) {
    // Stops just short of 2, where the place in the cycle would wrap back to its start.
    double t = std::min(i / 100.0, 1.9999);
    wave.push_back({bx + bw / 2 * i / 100.0, yc - A * depth * shapeAt(t)});
  }
  k.pts(wave, pal[5], 2);
  for (int j = 0; j < 2; j++) k.circ(bx + bw / 2 * (ph + j), yc - A * depth * shapeAt(ph + j), 4, pal[2], 1.5);
  // cur belongs to the running cycle, hence the offset of half the width.
  const double px = bx + bw / 2 + bw / 2 * cur;
  k.line(px, by, px, by + bh, pal[8], 1);
  // The newest entry lies just before hi; adding 255 steps back one without going negative.
  k.dot(px, yc - A * hist[size_t((hi + 255) % 256)], 4, pal[3]);
  // Cuts off the five characters of "rate ", which xl6RateText() puts in front.
  const std::string rate = text(0).substr(5);
  ui::kitText(c, rate, pal[0], bx + bw / 2 + 4, by + 12);
  const double sy = H - 48, sh = 40, sc = sy + sh / 2;
  k.line(bx, sc, bx + bw, sc, pal[4], 1);
  std::vector<ui::pt> hp;
  for (int i = 0; i < 256; i++) hp.push_back({bx + bw * i / 255.0, sc - hist[size_t((hi + i) % 256)] * (sh / 2 - 2)});
  k.pts(hp, pal[3], 1);
  const double mx = W - 328;
  auto row = [](int r) { return 32.0 + 16 * r; };
  for (int r = 0; r < 6; r++) ui::kitText(c, xl6Shapes[r], r == P.Shape ? pal[6] : pal[9], mx, row(r));
  ui::kitText(c, "sync", P.Sync ? pal[0] : pal[9], mx, row(7));
  ui::kitText(c, "free", P.Sync ? pal[9] : pal[0], mx + 48, row(7));
  ui::kitText(c, "retrigger", pal[9], mx, row(8));
  for (int r = 0; r < 3; r++) ui::kitText(c, xl6Retrigs[r], r == P.Retrig ? pal[6] : pal[9], mx, row(9 + r));
  pn.list.draw(c, pn.hover, W, H, pn.hx, pn.hy);
  std::string head = std::string(xl6Shapes[P.Shape]) + "  " + rate + (P.Sync ? " sync" : "");
  if (P.Retrig != 0) head += std::string("  retrig ") + xl6Retrigs[P.Retrig];
  head += "  out " + fixed(src->val, 2);
  if (bypass) head += "  bypassed";
  ui::kitText(c, head, pal[5], 8, 16);
}

bool xl6Dev::down(double x, double y) {
  const double mx = pn.W - 328;
  if (x >= mx && x < pn.list.x - 8) {
    // The inverse of paint()'s rows; row 6 and the "retrigger" heading in row 8 do nothing.
    int r = int(std::floor((y - 20) / 16));
    if (r >= 0 && r <= 5) P.Shape = r;
    else if (r == 7) {
      P.Sync = !P.Sync;
      // The knob means something else in each mode, so it restarts at a 1/4 note or about 0.63 Hz.
      ps[0].V = P.Sync ? 10 / 26.0 : 0.5;
    } else if (r >= 9 && r <= 11) P.Retrig = r - 9;
    texts();
    return false;
  }
  const double bx = 8, bw = pn.W - 352;
  if (x >= bx + bw + 8) return false;
  for (size_t i = 0; i < 4; i++) pn.at0[i] = ps[i].V;
  pn.px0 = x, pn.py0 = y;
  pn.drag = y > pn.H - 48 - 8 ? "smooth" : "wave";
  // A wave drag sets absolute values, so the press itself already applies; a smooth drag counts
  // from the press.
  if (pn.drag == "wave") move(x, y);
  return true;
}

void xl6Dev::move(double x, double y) {
  ui::El* st = pn.fr->stage.get();
  const double bx = 8, by = 24, bw = pn.W - 352, bh = pn.H - 88, yc = by + bh / 2, A = bh / 2 - 4;
  if (pn.drag.empty()) {
    std::string lc = pn.listCursor(x, y);
    st->Cursor = !lc.empty() ? lc : x >= pn.W - 328 ? "pointer" : y > pn.H - 48 - 8 ? "ns-resize" : "move";
    return;
  }
  if (pn.drag == "wave") {
    // Two cycles span the width, so three quarters across gives 1.5 and a phase of 0.5. The limit
    // of 1.999 keeps the right edge from wrapping to 0.
    double t = std::clamp((x - bx) / (bw / 2), 0.0, 1.999);
    ps[2].V = t - std::floor(t);
    // Depth is the distance from the centre line, above or below alike.
    ps[1].V = std::clamp(std::abs(yc - y) / A, 0.0, 1.0);
  } else {
    double s = host && host->scale ? host->scale() : 1;
    if (!(s > 0)) s = 1;
    ps[3].V = std::clamp(pn.at0[3] + (pn.py0 - y) / 120 / s, 0.0, 1.0);
  }
  texts();
}

void xl6Dev::wheel(double step) {
  // When synced, one wheel step moves one division.
  ps[0].V = std::clamp(ps[0].V - step * (P.Sync ? 1 / 26.0 : 0.02), 0.0, 1.0);
  texts();
}

devices::InstP xl6Create(devices::Host& h) {
  auto d = newEngine<xl6Dev>(h, {{"rate", 10 / 26.0}, {"depth", 0.8}, {"phase", 0}, {"smooth", 0}});
  modSource(d, "lfo");
  d->src->span = {-1, 1};
  // Seeds first, because the two starting values below are drawn right after.
  d->gen.seedFromProcess();
  d->held = 2 * d->draw() - 1;
  d->next = 2 * d->draw() - 1;
  devices::fxShellCfg cf;
  cf.code = "xl-6";
  cf.label = "lfo";
  cf.widths = {96, 88, 88, 80};
  cf.tips = {"rate: how fast the wave turns. synced to the song in note lengths, or free in hz. the blue line is one cycle",
             "depth: how far the wave swings. every target moves by its amount times this. drag the curve up or down",
             "phase: where the wave starts in its cycle after a retrigger. the white dot. drag the curve left or right",
             "smooth: rounds the corners off the wave so steps glide. the orange line is what the targets get"};
  cf.rndTip = "randomize: a new wave, rate, depth and phase";
  cf.bypTip = "bypass: stop moving the targets, they go back to where you set them";
  auto g = h.ac->CreateGain();
  auto in = modFrame(h, d, cf, {1 / 26.0, 0.02, 0.02, 0.02}, 1, 2, "phase", "depth", g);
  in->fresh = [w = std::weak_ptr<xl6Dev>(d)](uint64_t seed) {
    if (auto e = w.lock()) e->fresh(seed);
  };
  d->texts();
  if (h.preset && !h.preset->kv.empty()) d->set(*h.preset);
  if (modPeek.xl6) modPeek.xl6(d);
  return in;
}

}  // namespace notes
