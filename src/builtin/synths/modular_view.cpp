// The modular synth's patch view: painting the rows, cells and previews with their hit regions,
// the panel's own modulator simulation, and the pointer gestures and edit operations.
#include "builtin/synths/modular_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "builtin/synths/tables.h"
#include "builtin/synths/modular_device.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace synths {

namespace {

// Paints the patch as rows of text, value cells and small curves, and turns pointer input on them
// into edits. Each frame draw advances the modulator values and traces; paint then lays out the
// rows and records a region for each part that reacts. The pointer handlers look up these regions,
// so they act on what the last paint showed. Edits take a snapshot through the host before a
// gesture or operation, change the shared patch and report it with mark. Rows are kept as pictures
// together with their regions while the key of what they show stays the same.
const char* const xyLaneNames[3] = {"a", "b", "c"};
const char* const xyModeNames[3] = {"low", "band", "high"};
constexpr double pi = std::numbers::pi;
constexpr double rowH = 19, cellW = 108, traceW = 112;
const std::array<const char*, 5> addTypes = {"lfo", "env", "rand", "vel", "key"};

const std::string& P(int i) { return ui::pal[size_t(i)]; }
double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
// Columns are 124 pixels apart from 176 on, so column 1 starts at 300 and a cell of 108 leaves a
// gap of 16.
double cellX(int col) { return 176 + 124.0 * col; }
ui::Font font() { return ui::Font{false, ui::uiKit.fontSize, 0, false}; }
// Whole pixels of a length that may come from any stored value.
double px(double x) { return std::floor(x + .5); }

// Position of a name in a list, the first entry for a name it does not hold.
template <class L>
size_t posIn(const L& list, const std::string& name) {
  for (size_t i = 0; i < list.size(); i++)
    if (name == list[i]) return i;
  return 0;
}

// Triangle in phase with a sine over one cycle: 0 at d = 0, 1 at .25, 0 at .5 and -1 at .75.
double tri(double d) { return 1 - 4 * std::fabs(std::fmod(d + .25, 1.0) - .5); }

}  // namespace

// ---- values the view and the device share ----

double xyModVal(const xyS& s, const std::string& key, const xyLiveMap& live) {
  // Route outputs are summed before the clamp, so two routes that pull in opposite directions
  // cancel even where one alone would pass the limit. A modulator with no live value adds nothing,
  // and an unknown key starts from 0.
  const double* p = s.ptr(key);
  double v = p ? *p : 0;
  for (const auto& r : s.Routes) {
    if (r.T != key) continue;
    auto it = live.find(r.M);
    v += r.A * (it == live.end() ? 0 : it->second);
  }
  return clamp01(v);
}

// The span the routes can reach when each modulator runs from 0 to 1: positive amounts raise the
// top, the others lower the bottom. A stored .4 with routes of +.5 and -.2 gives .2 to .9. The
// clamp comes last, after all routes are added.
xyRange xyModRange(const xyS& s, const std::string& key) {
  const double* p = s.ptr(key);
  xyRange g;
  g.lo = g.hi = p ? *p : 0;
  for (const auto& r : s.Routes) {
    if (r.T != key) continue;
    g.any = true;
    (r.A > 0 ? g.hi : g.lo) += r.A;
  }
  g.lo = clamp01(g.lo), g.hi = clamp01(g.hi);
  return g;
}

std::string xyAmountText(double a) {
  // NaN shows as 0, and the clamp keeps the conversion to an integer defined for huge stored
  // amounts. An amount of .3 reads "+30%", -.25 reads "-25%".
  double pc = std::isnan(a) ? 0 : std::clamp(std::round(a * 100), -1e15, 1e15);
  return (a > 0 ? "+" : "") + std::to_string((long long)pc) + "%";
}

// ---- previews ----

void xyWave(const xyGen& g, double shape, double det, int n, std::vector<double>& out) {
  out.resize(size_t(std::max(n, 0)));
  double s = clamp01(shape), t = clamp01(det);
  if (g.Type == "table") {
    const auto& fr = xzTable(g.Tab).disp;
    // The shape walks through 64 frames and blends two neighbours: .5 gives 31.5, so frames 31 and
    // 32 at half each. At 1 both indexes are 63 and the weight is 0, which stays inside the table.
    int f0 = std::min(63, int(std::floor(63 * s))), f1 = std::min(63, f0 + 1);
    double w = 63 * s - f0;
    for (int i = 0; i < n; i++) {
      // Picks n evenly spaced points out of 128; with n = 56 the last one is 55 * 128 / 56 = 125.
      size_t k = size_t(i * 128 / n);
      double a = fr[size_t(f0)][k], b = fr[size_t(f1)][k];
      out[size_t(i)] = a + w * (b - a);
    }
    return;
  }
  double c = 0, ratio = xyFmRatio(t), k = 1 + 4 * t;
  for (int i = 0; i < n; i++) {
    double d = double(i) / n, v;
    if (g.Type == "wave") {
      // Sine, triangle, saw and square at phase d. The shape blends neighbours in this order: .5
      // gives 1.5, halfway from triangle to saw. Holding j to 2 lets a shape of 1 reach the square
      // without reading past the fourth entry.
      double sh[4] = {std::sin(2 * pi * d), tri(d), 2 * std::fmod(d + .5, 1.0) - 1, d < .5 ? 1.0 : -1.0};
      int j = std::min(2, int(std::floor(3 * s)));
      v = sh[j] + (3 * s - j) * (sh[j + 1] - sh[j]);
    } else if (g.Type == "noise") {
      // Random values smoothed by a one-pole filter whose state c runs on from point to point. The
      // step grows from .02 at shape 0 to 1 at shape 1, where nothing is smoothed; the gain below
      // falls from 1.5 to .5 as the noise gets rougher.
      c += (2 * base::rnd() - 1 - c) * (.02 + .98 * s * s);
      v = std::clamp((1.5 - s) * c, -1.0, 1.0);
    } else if (g.Type == "fm") {
      v = std::sin(2 * pi * d + 8 * s * std::sin(2 * pi * d * ratio));
    } else {
      // Remaining types blend a sine into a triangle and saturate it. Dividing by tanh(k) keeps a
      // full-scale input at full scale whatever the detune value makes of k, from 1 to 5.
      v = std::tanh(k * (std::sin(2 * pi * d) * (1 - s) + s * tri(d))) / std::tanh(k);
    }
    out[size_t(i)] = v;
  }
}

double xyFxResp(const xyFx& f, double a, double b, double hz) {
  if (f.Type == "filter") {
    // The cutoff runs exponentially from 20 Hz to 20 kHz, about 632 Hz at a = .5, and u is the
    // frequency relative to it. The damping k falls from 2 u to .04 u as b rises, so it stays
    // above zero and a low-pass at b = 1 peaks near 25.
    double u = hz / (20 * std::pow(1000.0, a)), k = u * (2 - 1.96 * b);
    double den = std::sqrt((1 - u * u) * (1 - u * u) + k * k);
    // The band output is v1, whose gain u / den peaks at 1 / k: the curve shows what is heard
    // rather than the normalised k / den. Modes past band play as high-pass and show as one.
    if (f.Mode == 0) return 1 / den;
    if (f.Mode == 1) return u / den;
    return u * u / den;
  }
  if (f.Type == "comb") {
    // The comb is tuned from 55 Hz to 880 Hz, with 220 Hz at a = .5. Feedback g runs from -.95 to
    // .95, so b = .5 gives a flat response and the root below cannot reach zero; the highest gain
    // is 1 / (1 - .95) = 20.
    double f0 = 220 * std::pow(2.0, 4 * (a - .5)), g = .95 * (2 * b - 1);
    return 1 / std::sqrt(1 + g * g - 2 * g * std::cos(2 * pi * hz / f0));
  }
  return 1;
}

// Output of a shaping effect for an input u in -1..1, used for the transfer curve of the row.
// Types without a case here return u, a straight line.
double xyFxShape(const xyFx& f, double a, double b, double u) {
  if (f.Type == "fold") return std::sin(.5 * pi * (u * (1 + 7 * a) + b));
  if (f.Type == "crush") {
    // Number of steps per unit of level, falling from 155 at a = 0 to 2 at a = 1. With 2 the
    // output can take the values -1, -.5, 0, .5 and 1.
    double q = std::max(2.0, std::round(std::pow(2.0, (16 - 14 * a) / 2.2)));
    return std::round(q * u) / q;
  }
  if (f.Type == "drive") {
    double k = 1 + 24 * a;
    return std::tanh(k * u) / std::tanh(k);
  }
  return u;
}

// ---- the view ----

xyView::xyView(devices::instShell& sh_, xyS& patch, const xyS& ref_, const xyVis& vis_, xyViewHost host_)
    : prev(ui::now()), sh(sh_), s(patch), ref(ref_), vis(vis_), host(std::move(host_)) {}

// The caller's pointer owns the view. The stage listeners and the canvas painter hold weak
// references, so they do nothing once it is gone, and a successful lock keeps the view alive while
// its handler runs.
xyViewP xyViewMake(devices::instShell& sh, xyS& patch, const xyS& ref, const xyVis& vis, xyViewHost host) {
  auto v = std::make_shared<xyView>(sh, patch, ref, vis, std::move(host));
  std::weak_ptr<xyView> w = v;
  auto on = [w](void (xyView::*fn)(ui::Ev&)) {
    return [w, fn](ui::Ev& e) {
      if (auto x = w.lock()) ui::safely([&] { ((*x).*fn)(e); });
    };
  };
  ui::El* st = sh.stage.get();
  st->Listen("pointerdown", on(&xyView::press));
  st->Listen("pointermove", on(&xyView::move));
  st->Listen("pointerup", on(&xyView::up));
  st->Listen("pointercancel", on(&xyView::up));
  st->Listen("wheel", on(&xyView::wheel));
  st->Listen("dblclick", on(&xyView::dbl));
  devices::instShell* shp = &sh;
  sh.cv->Paint = [w, shp](ui::Ctx& c, ui::El&) {
    auto x = w.lock();
    if (!x) return;
    x->paint(shp->hero.begin(c));
  };
  return v;
}

namespace {

// Attached views by device, for tests and tools that reach a view through its device.
std::vector<std::pair<const xy3Dev*, std::weak_ptr<xyView>>>& attached() {
  static std::vector<std::pair<const xy3Dev*, std::weak_ptr<xyView>>> a;
  return a;
}

}  // namespace

xyViewP xyViewOf(const xy3Dev& d) {
  // The list may still hold views that have ended; their weak pointer fails to lock and the search
  // goes on.
  for (auto& [k, w] : attached())
    if (k == &d)
      if (auto v = w.lock()) return v;
  return nullptr;
}

void xyViewAttach(xy3Dev& d) {
  xy3Dev* p = &d;  // the device holds the view through viewDraw, so it outlives it
  xyViewHost h;
  h.snapshot = [p] { p->pushBack(); };
  h.changed = [p] { p->mark(); };
  h.tempo = [p] { return p->tempo(); };
  h.scope = [p](std::vector<float>& o) {
    if (p->an) p->an->GetFloatTimeDomainData(o);
  };
  // No settle here: the device's draw callback settles right after the view's half.
  xyViewP v = xyViewMake(*d.sh, d.cur, d.ref, d.vis, std::move(h));
  // This closure is what keeps the view alive, as the list of attached views has weak references.
  // After each draw the live modulator values are copied to the device.
  d.viewDraw = [v, p] {
    v->draw();
    p->live = v->live;
  };
  // Drops ended views and any earlier entry for this device, so a device is listed once and a
  // lookup finds its newest view.
  std::erase_if(attached(), [&](auto& e) { return e.second.expired() || e.first == p; });
  attached().push_back({p, v});
}

// Must run before the patch is touched, so that the host sees the state to go back to; mark
// follows the change. Without a hook either does nothing.
void xyView::snap() {
  if (host.snapshot) host.snapshot();
}
void xyView::mark() {
  if (host.changed) host.changed();
}

double xyView::val(const std::string& key) const {
  const double* p = s.ptr(key);
  return p ? *p : 0;
}

// Takes no snapshot, because a drag calls it for each pointer move; press and dbl take theirs
// before the first call. An unknown key changes nothing and is not reported.
void xyView::setVal(const std::string& key, double x) {
  double* p = s.ptr(key);
  if (!p) return;
  *p = clamp01(x);
  mark();
}

// In silence the stored value is used, so the curves stand still and their kept pictures stay
// valid. rowsKey mixes in the live values under the same condition.
double xyView::liveOf(const std::string& key) const {
  return sounding() ? xyModVal(s, key, live) : clamp01(val(key));
}

void xyView::draw() {
  W = sh.cv->R.W, H = sh.cv->R.H;
  if (W <= 0) {
    // Nothing to paint yet, but an edit made before the first layout must still be heard.
    if (host.settle) host.settle();
    return;
  }
  // Milliseconds become seconds, held to 0..50 ms: after a long pause the modulators move on by
  // one small step instead of jumping, and a clock that goes back gives no step.
  double t = ui::now(), dt = std::clamp((t - prev) / 1000, 0.0, .05);
  prev = t;
  live.clear();
  size_t nm = s.Mods.size();
  // The values in vis are matched by position, so they are taken when their count equals that of
  // the patch. Until then, for example just after a modulator was added, the panel runs its own
  // simulation.
  if (vis.nm > 0 && size_t(vis.nm) == nm && nm <= vis.src.size()) {
    for (size_t i = 0; i < nm; i++) live[s.Mods[i].ID] = vis.src[i];
  } else {
    double tempo = host.tempo ? host.tempo() : 140;
    // Only "lfo" and "rand" are simulated. Other types get no live value, so they move no target
    // and their trace lies on the bottom line.
    for (const auto& m : s.Mods) {
      if (m.Type == "lfo") {
        double& a = lfoAcc[m.ID];
        a = std::fmod(a + dt * xyLfoHz(m, tempo), 1.0);
        // Written as a negated test so that NaN is caught along with negative phases; either would
        // otherwise be carried into every later frame.
        if (!(a >= 0)) a = 0;
        live[m.ID] = xzLfoV(m.Shape, a, .5);
      } else if (m.Type == "rand") {
        xyRndS& r = rnd[m.ID];
        r.c += dt;
        // A new random target is drawn once per period of the rate, and the value glides towards
        // it. With B = .8 the time constant is .401 s, so a 16 ms frame covers about 4% of the
        // remaining distance. The limit of 1 stops a short time constant from overshooting.
        if (r.c > 1 / xyRandHz(m.A)) r.t = base::rnd(), r.c = 0;
        r.v += std::min(1.0, dt / (.5 * clamp01(m.B) + .001)) * (r.t - r.v);
        live[m.ID] = r.v;
      }
    }
  }
  // A trace moves once per painted frame, whatever the frame rate.
  for (const auto& m : s.Mods) {
    auto [it, fresh] = traces.try_emplace(m.ID);
    if (fresh) it->second.fill(0);
    auto& tr = it->second;
    // The oldest point falls off on the left and the newest goes in at the end, mapped from 0..1
    // to -1..1 for drawing.
    std::copy(tr.begin() + 1, tr.end(), tr.begin());
    auto lv = live.find(m.ID);
    tr.back() = float(lv == live.end() ? -1 : 2 * lv->second - 1);
  }
  if (host.settle) host.settle();
}

// ---- painting ----

void xyView::fill(ui::Ctx& c, double x, double y, double w, double h, const std::string& col) {
  c.FillStyle = col;
  c.FillRect(x, y, w, h);
}

void xyView::stroke(ui::Ctx& c, const std::string& col) {
  if (pts.size() < 2) return;
  c.LineWidth = 1;
  c.LineJoin = "round";
  c.LineCap = "butt";
  c.StrokeStyle = col;
  c.strokePoly(pts, false, col);
}

// Draws a clickable text in the row whose top is y and returns its width, so callers can place the
// next one. With right set, x is the right edge. An empty fn gives a label that lights up under
// the pointer but does nothing when pressed.
double xyView::button(ui::Ctx& c, const std::string& text, double x, double y, const std::string& col,
                      std::function<void()> fn, bool right) {
  double w = ui::textW(text, font()), base = y + 12;
  if (right) x -= w;
  xyReg g;
  // Regions are rebuilt on each paint, so hover is matched by this label. The position in it tells
  // apart buttons with the same text, such as the "x" of different rows.
  g.lab = text + std::to_string((long long)x) + "," + std::to_string((long long)base);
  bool hot = hov && hov->lab == g.lab;
  ui::kitText(c, text, hot ? P(6) : col, x, base);
  g.r = {x - 3, base - 12, w + 6, 16};
  g.click = std::move(fn);
  regs.push_back(std::move(g));
  return w;
}

// One value cell: name, text and a bar, with a second bar for the reach of its routes. While a
// route is being pulled, the names of possible targets change colour and the one under the pointer
// gets a frame.
void xyView::cell(ui::Ctx& c, const std::string& key, int col, const std::string& colour, double y) {
  double x = cellX(col), v = val(key);
  bool modable = xyModable(key);
  ui::kitText(c, xyLabel(s, key), route && modable ? P(3) : P(9), x, y + 12);
  ui::kitText(c, xyValText(s, key, v), colour, x + cellW, y + 12, "right");
  fill(c, x, y + 15, cellW, 1, P(8));
  // The bar is at least one pixel wide, so a value of 0 can still be seen.
  fill(c, x, y + 15, std::max(1.0, px(cellW * clamp01(v))), 1, colour);
  xyRange g = xyModRange(s, key);
  if (g.any) {
    fill(c, x + px(cellW * g.lo), y + 17, std::max(1.0, px(cellW * (g.hi - g.lo))), 1, P(3));
    // Scaled by 107 rather than 108, so the one-pixel tick stays inside the cell at a value of 1.
    if (sounding()) fill(c, x + px(107 * xyModVal(s, key, live)), y + 14, 1, 5, P(3));
  }
  if (modable && route && route->over == key) c.box("", P(3), x - 4, y - 2, 116, 19, 2);
  xyReg r;
  r.r = {x - 4, y - 2, 116, 19};
  r.t = key;
  r.axis = 'x';
  // A drag of 150 pixels covers the whole 0..1 range, so 75 pixels change the value by .5.
  r.scale = 150;
  regs.push_back(std::move(r));
}

void xyView::genRow(ui::Ctx& c, const xyGen& g, double y) {
  const std::string& col = xyLaneColor(g.Lane);
  // The button actions capture the id by value and look the element up when clicked. A reference
  // to g could dangle by then, since edits add to and erase from the vector.
  std::string id = g.ID;
  double x = 12;
  x += button(c, g.Type, x, y, col, [this, id] { cycleGen(id); }) + 8;
  if (g.Type == "table") x += button(c, g.Tab, x, y, P(6), [this, id] { cycleTab(id); }) + 8;
  if (g.Type == "wave" || g.Type == "table")
    x += button(c, "u" + std::to_string(g.Uni), x, y, P(5), [this, id] { cycleUni(id); }) + 8;
  button(c, xyLaneNames[std::clamp(g.Lane, 0, 2)], x, y, P(5), [this, id] { nextLane(id); });
  const char* ends[4] = {".lvl", ".shape", ".pitch", ".det"};
  for (int k = 0; k < 4; k++) cell(c, id + ends[k], k, col, y);
  // The shape follows modulation while sounding; the detune is drawn at its stored value. The 56
  // points are spread over the full trace width below.
  xyWave(g, liveOf(id + ".shape"), val(id + ".det"), 56, wave);
  double L = W - traceW;
  pts.clear();
  for (int i = 0; i < 56; i++) pts.push_back({L + traceW * i / 55, y + 15 - 7 * std::clamp(wave[size_t(i)], -1.0, 1.0)});
  stroke(c, col);
  button(c, "x", L - 8, y, P(9), [this, id] { remove(id); }, true);
}

void xyView::fxRow(ui::Ctx& c, const xyFx& f, int lane, double y) {
  const std::string& col = xyLaneColor(lane);
  std::string id = f.ID;
  double w = button(c, "> " + f.Type, 12, y, col, [this, id] { cycleFx(id); });
  if (f.Type == "filter")
    button(c, xyModeNames[std::clamp(f.Mode, 0, 2)], 12 + w + 8, y, P(6), [this, id] { cycleMode(id); });
  cell(c, id + ".a", 0, col, y);
  cell(c, id + ".b", 1, col, y);
  double a = liveOf(id + ".a"), b = liveOf(id + ".b"), L = W - traceW;
  pts.clear();
  // Filters and combs are drawn as gain over frequency, the other types as output level over input
  // level.
  if (f.Type == "filter" || f.Type == "comb") {
    for (int m = 0; m <= 40; m++) {
      double r = xyFxResp(f, a, b, 20 * std::pow(1000.0, m / 40.0));
      // Maps -24..+12 dB to the height of the trace. A gain of 1 is 0 dB, giving p = 24 / 36, a
      // third of the way from the middle to the top. The 1e-9 keeps the logarithm finite when the
      // gain is 0.
      double p = std::clamp((20 * std::log10(1e-9 + r) + 24) / 36, 0.0, 1.0);
      pts.push_back({L + traceW * m / 40, y + 15 - 7 * (2 * p - 1)});
    }
  } else {
    for (int m = 0; m <= 40; m++) {
      double v = std::clamp(xyFxShape(f, a, b, m / 20.0 - 1), -1.0, 1.0);
      // The transfer curve takes the middle 40% of the trace width, about 45 pixels, while its
      // input runs from -1 to 1.
      pts.push_back({L + traceW * (.3 + .4 * m / 40), y + 15 - 7 * v});
    }
  }
  stroke(c, col);
  button(c, "x", L - 8, y, P(9), [this, id] { remove(id); }, true);
}

void xyView::routeRow(ui::Ctx& c, size_t i, const std::string& name, double y) {
  const xyRoute& rt = s.Routes[i];
  ui::kitText(c, "> " + name + " " + xyLabel(s, rt.T), P(5), 28, y + 12);
  ui::kitText(c, "amount", P(9), 176, y + 12);
  ui::kitText(c, xyAmountText(rt.A), P(3), 284, y + 12, "right");
  fill(c, 176, y + 15, 108, 1, P(8));
  // The bar grows from the centre at 230, up to 54 pixels either way: an amount of -.5 fills 203
  // to 230.
  double len = std::max(1.0, std::fabs(std::clamp(rt.A, -1.0, 1.0)) * 54);
  fill(c, rt.A >= 0 ? 230 : 230 - len, y + 15, len, 1, P(3));
  // Position and both ends together identify the route for the actions below. If a removal has
  // shifted the list since the paint, the ends no longer match and the drag leaves the other route
  // alone.
  xyRoute was = rt;
  xyReg r;
  r.r = {172, y - 2, 116, 19};
  r.cursor = "ew-resize";
  r.drag = [this, i, was](int phase, double dx) {
    if (i >= s.Routes.size() || s.Routes[i].M != was.M || s.Routes[i].T != was.T) return;
    xyRoute& to = s.Routes[i];
    // Phase 0 comes from press and stores the starting amount. Later calls pass the whole distance
    // from the press, so going back to the start restores the amount, to the nearest hundredth.
    // From .5, a drag of 40 pixels gives .77.
    if (phase == 0) {
      amt0 = to.A;
      return;
    }
    to.A = std::round(std::clamp(amt0 + dx / 150, -1.0, 1.0) * 100) / 100;
    mark();
  };
  regs.push_back(std::move(r));
  button(c, "x", W - traceW - 8, y, P(9), [this, i, was] { removeRoute(i, was); }, true);
}

void xyView::modHead(ui::Ctx& c, const xyMod& m, double y) {
  std::string id = m.ID;
  bool from = route && route->m == id;
  c.circleFill(P(7), 16, y + 8, 5);
  c.circleStroke(P(3), 16, y + 8, 5, 1);
  c.circleFill(P(3), 16, y + 8, from ? 3 : 2);
  // The socket a route is pulled from. Its src makes press start a route instead of a click, and
  // cx, cy is where the line begins.
  xyReg sk;
  sk.r = {8, y, 16, 16};
  sk.src = id;
  sk.cx = 16, sk.cy = y + 8;
  regs.push_back(std::move(sk));
  double nw = button(c, xyModName(s, m), 28, y, P(3), {});
  if (m.Type == "lfo") {
    double x = 28 + nw + 8;
    double sw = button(c, xzShapeNames[std::clamp(m.Shape, 0, 5)], x, y, P(6), [this, id] { cycleShape(id); });
    button(c, m.Sync ? "beat" : "free", x + sw + 8, y, P(5), [this, id] { toggleSync(id); });
  }
  const char* ends[4] = {".a", ".b", ".c", ".d"};
  // How many of the four values a type shows: an "env" all of them, "rand" two, "lfo" one, and the
  // others none.
  int cells = m.Type == "env" ? 4 : m.Type == "lfo" ? 1 : m.Type == "rand" ? 2 : 0;
  for (int k = 0; k < cells; k++) cell(c, id + ends[k], k, P(3), y);
  // Left of the trace, clear of it: drawn before it, the same pixels.
  button(c, "x", W - traceW - 8, y, P(9), [this, id] { remove(id); }, true);
}

// Painted outside the kept pictures, because the trace moves on with every frame even in silence.
void xyView::modTrace(ui::Ctx& c, const xyMod& m, double y) {
  double L = W - traceW;
  auto tr = traces.find(m.ID);
  pts.clear();
  for (int i = 0; i < 112; i++) {
    double v = tr == traces.end() ? 0 : tr->second[size_t(i)];
    pts.push_back({L + traceW * i / 111, y + 15 - 7 * std::clamp(v, -1.0, 1.0)});
  }
  stroke(c, P(3));
}

// Lists the routes of one modulator under its row and returns the y below the last one. The part
// of the key before the dot finds the name: "L1.pan" gives "lane b". A route whose element is not
// found takes no row.
double xyView::modRoutes(ui::Ctx& c, const xyMod& m, double y) {
  const std::string& id = m.ID;
  for (size_t i = 0; i < s.Routes.size(); i++) {
    const xyRoute& r = s.Routes[i];
    if (r.M != id) continue;
    size_t dot = r.T.find('.');
    std::string el = r.T.substr(0, dot == std::string::npos ? r.T.size() : dot), name;
    if (el.size() == 2 && el[0] == 'L' && el[1] >= '0' && el[1] <= '2') {
      name = std::string("lane ") + xyLaneNames[el[1] - '0'];
    } else if (!el.empty() && el[0] == 'f') {
      for (int k = 0; k < 3 && name.empty(); k++)
        for (const auto& f : s.Lanes[size_t(k)].Fx)
          if (f.ID == el) {
            name = f.Type + " " + xyLaneNames[k];
            break;
          }
    } else if (!el.empty() && el[0] == 'g') {
      if (const xyGen* g = s.gen1(el)) name = xyGenName(s, *g);
    }
    if (name.empty()) continue;
    routeRow(c, i, name, y);
    y += rowH;
  }
  return y;
}

// Paints a part or replays its kept picture. On a replay the paint function does not run and adds
// no regions, so the ones stored at the last real paint are put back; without them the part would
// be visible but dead to the pointer. Returns whether it was painted.
template <class F>
bool xyView::keep(ui::Ctx& c, keptRows& k, uint64_t key, F&& paint) {
  bool ran = false;
  const size_t n0 = regs.size();
  ui::keepPart(c, k.part, key, [&] {
    ran = true;
    paint();
  });
  if (ran)
    k.regs.assign(regs.begin() + ptrdiff_t(n0), regs.end());
  else
    regs.insert(regs.end(), k.regs.begin(), k.regs.end());
  return ran;
}

// Covers what the kept rows show: the patch in its saved form, palette, size, font size, hover,
// the route being pulled and, while sounding, the live values. Anything new that a row displays
// must be mixed in here, or the old picture stays. The moving end of a pulled route is left out,
// since its line is painted outside the kept parts.
uint64_t xyView::rowsKey() const {
  uint64_t h = ui::keyStr(0x78792d3376696577ull, xyWrite(s));
  for (const auto& col : ui::pal) h = ui::keyStr(h, col);
  h = ui::keyNum(ui::keyNum(ui::keyNum(h, W), H), ui::uiKit.fontSize);
  h = ui::keyStr(h, hov ? hov->lab : std::string());
  h = ui::keyStr(ui::keyStr(ui::sigMix(h, route.has_value()), route ? route->m : ""), route ? route->over : "");
  h = ui::sigMix(h, sounding());
  if (sounding())
    for (const auto& [id, v] : live) h = ui::keyNum(ui::keyStr(h, id), v);
  return h;
}

void xyView::paint(ui::Ctx& c) {
  // The layout goes from top to bottom, with y carried from part to part. The region list is
  // emptied first and filled again in the same pass, by painting or by replay.
  W = sh.hero.w, H = sh.hero.h;
  regs.clear();
  if (W <= 0) return;
  double L = W - traceW, M = L - 8, y = 2;
  // Over silence only the modulators' traces and the output line move: the rest of the rows
  // stand, kept from the last paint while what they show is the same.
  const uint64_t key = rowsKey();
  keep(c, keptLanes, key, [&] {
    double y = 2;
    for (int k = 0; k < 3; k++) {
      const std::string& col = xyLaneColor(k);
      std::string lk = "L" + std::to_string(k);
      // The header's rule goes under its cells: painted over them it would hide the lane's level
      // and pan bars, which sit on the same pixel row.
      fill(c, 0, y + 15, W, 1, P(4));
      ui::kitText(c, std::string("lane ") + xyLaneNames[k], col, 0, y + 12);
      cell(c, lk + ".lvl", 0, col, y);
      cell(c, lk + ".pan", 1, col, y);
      button(c, "+ source", 424, y, P(9), [this, k] { addSource(k); });
      button(c, "+ effect", 496, y, P(9), [this, k] { addEffect(k); });
      y += rowH;
      for (const auto& g : s.Gens)
        if (g.Lane == k) {
          genRow(c, g, y);
          y += rowH;
        }
      for (const auto& f : s.Lanes[size_t(k)].Fx) {
        fxRow(c, f, k, y);
        y += rowH;
      }
      y += 3;
    }
  });
  // Works out the height of the lanes separately, as the function above may not have run and has a
  // y of its own. The sums must match its steps: a lane with two generators and one effect takes
  // 19 + 38 + 19 + 3 = 79 pixels.
  for (int k = 0; k < 3; k++) {
    y += rowH;
    for (const auto& g : s.Gens) y += g.Lane == k ? rowH : 0;
    y += rowH * double(s.Lanes[size_t(k)].Fx.size()) + 3;
  }
  // The position goes into the key of this part and the ones below, so they are painted again when
  // the rows above push them down.
  keep(c, keptModHead, ui::keyNum(key, y), [&] {
    fill(c, 0, y, W, 1, P(8));
    ui::kitText(c, "mod", P(3), 0, y + 16);
    double x = 176;
    for (const char* t : addTypes) {
      std::string type = t;
      x += button(c, "+ " + type, x, y + 4, P(9), [this, type] { addMod(type); }) + 16;
    }
    fill(c, 0, y + 19, W, 1, P(4));
  });
  y += 4 + rowH;
  for (const auto& m : s.Mods) {
    keep(c, keptMods[m.ID], ui::keyNum(key, y), [&] { modHead(c, m, y); });
    modTrace(c, m, y);
    y += rowH;
    const double top = y;
    keptRows& kr = keptRoutes[m.ID];
    // The end position is stored with the kept rows, because on a replay modRoutes does not run
    // and y must still move past them.
    keep(c, kr, ui::keyNum(key, top), [&] { kr.end = modRoutes(c, m, top); });
    y = kr.end;
  }
  // Rows of modulators that are gone are let go.
  for (auto* kept : {&keptMods, &keptRoutes})
    std::erase_if(*kept, [this](const auto& e) { return !s.mod1(e.first); });
  y += 3;
  keep(c, keptAmp, ui::keyNum(key, y), [&] {
    fill(c, 0, y, W, 1, P(8));
    ui::kitText(c, "amp", P(6), 0, y + 16);
    const char* amp[4] = {"amp.a", "amp.d", "amp.s", "amp.r"};
    for (int k = 0; k < 4; k++) cell(c, amp[k], k, P(6), y + 4);
    const xyAmp& a = s.Amp;
    // Attack, decay and release take up to 30.24 pixels each and the sustain a fixed 21.28, which
    // adds up to the trace width of 112. A sustain of 1 lies level with the peak, and 0 on the
    // base line.
    double x1 = L + 30.24 * clamp01(a.A), x2 = x1 + 30.24 * clamp01(a.D), x3 = x2 + 21.28;
    double x4 = x3 + 30.24 * clamp01(a.R), sl = 2 * clamp01(a.S) - 1;
    pts.assign({{L, y + 26}, {x1, y + 12}, {x2, y + 19 - 7 * sl}, {x3, y + 19 - 7 * sl}, {x4, y + 26}});
    stroke(c, P(6));
  });
  y += 4;
  y += rowH;
  if (host.scope) host.scope(out);
  // Ensures the length read below even when the hook is absent or gives less. The highest index
  // used is 1023 + 8 * 111 = 1911.
  out.resize(2048);
  int j = 0;
  // Starts the curve at the first upward zero crossing, so a steady tone stands still from frame
  // to frame. With no crossing it starts at sample 0.
  for (int i = 1; i < 1024; i++)
    if (out[size_t(i - 1)] < 0 && out[size_t(i)] >= 0) {
      j = i;
      break;
    }
  // A tail decayed below a hundredth of a pixel's swing is drawn as the flat line of silence, so
  // the row stops changing once the sound has died away rather than when it reaches zero.
  float peak = 0;
  for (float x : out) peak = std::max(peak, std::fabs(x));
  const double gain = peak < 1e-3f ? 0 : 7;
  if (H > y + 12) {
    pts.clear();
    for (int i = 0; i < 112; i++)
      pts.push_back({L + i, y + 10 - gain * std::clamp(double(out[size_t(j + 8 * i)]), -1.0, 1.0)});
    stroke(c, P(5));
    ui::kitText(c, "out", P(9), M, y + 14, "right");
  }
  // The route being pulled is drawn last, so its line lies over all rows.
  if (route) {
    pts.assign({{route->x0, route->y0}, {route->x, route->y}});
    stroke(c, P(3));
    c.circleFill(P(3), route->x, route->y, 3);
  }
}

// ---- pointer gestures ----

const xyReg* xyView::hit(double x, double y, const std::function<bool(const xyReg&)>& skip) const {
  // Searched from the end, so where regions overlap the one added last wins. The result points
  // into regs and is valid until the list is next rebuilt; handlers that need it longer copy the
  // region.
  for (size_t i = regs.size(); i-- > 0;) {
    const xyReg& g = regs[i];
    if (skip && skip(g)) continue;
    if (x >= g.r.X && x < g.r.X + g.r.W && y >= g.r.Y && y < g.r.Y + g.r.H) return &g;
  }
  return nullptr;
}

void xyView::press(ui::Ev& e) {
  if (e.Button != 0) return;
  ui::pt p = sh.stage->Local(e);
  const xyReg* g = hit(p.x, p.y);
  if (!g) return;
  // With the pointer captured, a drag goes on receiving moves and the release outside the stage.
  sh.stage->SetCapture();
  if (!g->src.empty()) {
    route = xyRouteT{g->src, g->cx, g->cy, p.x, p.y, ""};
  } else if (!g->t.empty()) {
    // One snapshot covers the whole drag, as the moves that follow change the value without taking
    // another.
    snap();
    drag = xyDragT{*g, val(g->t), p.x, false};
  } else if (g->drag) {
    snap();
    drag = xyDragT{*g, 0, p.x, false};
    auto fn = drag->r.drag;
    fn(0, 0);
  } else if (g->click) {
    auto fn = g->click;  // the action may change what the region list describes
    fn();
  }
}

void xyView::move(ui::Ev& e) {
  ui::pt p = sh.stage->Local(e);
  if (route) {
    route->x = p.x, route->y = p.y;
    route->over.clear();
    // The filter skips regions that are not modulatable cells, so the route can find a cell even
    // when something else lies over it.
    if (const xyReg* g = hit(p.x, p.y, [](const xyReg& r) { return r.t.empty() || !xyModable(r.t); }))
      route->over = g->t;
    return;
  }
  if (drag) {
    double dx = p.x - drag->x0;
    // The first 2 pixels count as a click and leave the value alone. Once passed, the drag stays
    // active even if the pointer comes back.
    if (std::fabs(dx) > 2) drag->moved = true;
    // Calculated from the value at the press, not from the last move, so clamping at an end loses
    // nothing: from .3, 30 pixels to the right give .5.
    if (!drag->r.t.empty() && drag->moved) setVal(drag->r.t, drag->v0 + dx / drag->r.scale);
    if (drag->r.drag) {
      auto fn = drag->r.drag;
      fn(1, dx);
    }
    return;
  }
  const xyReg* g = hit(p.x, p.y);
  if (g)
    hov = *g;
  else
    hov.reset();
  sh.stage->Cursor = !g                 ? "default"
                     : !g->cursor.empty() ? g->cursor
                     : !g->src.empty()    ? "grab"
                     : !g->t.empty()      ? "ew-resize"
                                          : "pointer";
}

void xyView::up(ui::Ev&) {
  if (route) {
    // Copied before the reset, which destroys the strings that addRoute needs.
    std::string m = route->m, over = route->over;
    route.reset();
    if (!over.empty()) addRoute(m, over);
  }
  drag.reset();
}

void xyView::wheel(ui::Ev& e) {
  ui::pt p = sh.stage->Local(e);
  const xyReg* g = hit(p.x, p.y, [](const xyReg& r) { return r.t.empty(); });
  if (!g) return;
  // Stops the default action over any cell, even when the step is 0 and the value stays as it is.
  e.Prevent();
  if (e.Step == 0) return;
  std::string k = g->t;
  setVal(k, val(k) - .02 * e.Step);
}

void xyView::dbl(ui::Ev& e) {
  ui::pt p = sh.stage->Local(e);
  const xyReg* g = hit(p.x, p.y, [](const xyReg& r) { return r.t.empty(); });
  if (!g) return;
  std::string k = g->t;
  snap();
  // Goes back to the value in the reference patch; an element that does not exist there gets .5.
  const double* r = ref.ptr(k);
  setVal(k, r ? *r : .5);
}

// ---- edit operations ----

void xyView::addSource(int lane) {
  // The limit is tested before the snapshot, so a refused addition leaves no trace with the host.
  // The other add operations do the same.
  if (s.Gens.size() >= size_t(xyMaxGens)) return;
  snap();
  const auto& names = xzTableNames();
  // A "wave" does not show its table; the random pick appears once the type is switched to
  // "table".
  std::string tab = names[size_t(base::rndInt(int64_t(names.size())))];
  s.Gens.push_back(s.gen("wave", std::clamp(lane, 0, 2), 1, tab, .6, .66, .5, .2));
  mark();
}

void xyView::addEffect(int lane) {
  auto& fx = s.Lanes[size_t(std::clamp(lane, 0, 2))].Fx;
  if (fx.size() >= size_t(xyMaxFx)) return;
  snap();
  fx.push_back(s.fx("filter", 0, .6, .3));
  mark();
}

void xyView::addMod(const std::string& type) {
  if (s.Mods.size() >= size_t(xyMaxMods)) return;
  snap();
  if (type == "env")
    s.Mods.push_back(s.mod(type, 0, true, 0, .5, .2, .5));
  else if (type == "lfo")
    s.Mods.push_back(s.mod(type, 0, true, .6, .5, .5, .5));
  else
    s.Mods.push_back(s.mod(type, 0, true, .5, .5, .5, .5));
  mark();
}

void xyView::addRoute(const std::string& m, const std::string& key) {
  if (!xyModable(key)) return;
  // A modulator can have one route to a given key; pulling a second one changes nothing.
  for (const auto& r : s.Routes)
    if (r.M == m && r.T == key) return;
  snap();
  s.Routes.push_back({m, key, .5});
  mark();
}

void xyView::remove(const std::string& id) {
  if (id.empty()) return;
  snap();
  if (id[0] == 'f')
    for (auto& l : s.Lanes) std::erase_if(l.Fx, [&](const xyFx& f) { return f.ID == id; });
  else if (id[0] == 'g')
    std::erase_if(s.Gens, [&](const xyGen& g) { return g.ID == id; });
  else if (id[0] == 'm')
    std::erase_if(s.Mods, [&](const xyMod& m) { return m.ID == id; });
  // The dot is part of the prefix, so removing "f10" would not touch a route to "f104.a". Routes
  // that start at the element go as well, which leaves none pointing from or to something removed.
  std::string pre = id + ".";
  std::erase_if(s.Routes, [&](const xyRoute& r) { return r.M == id || r.T.compare(0, pre.size(), pre) == 0; });
  mark();
}

void xyView::removeRoute(size_t at, const xyRoute& was) {
  snap();
  if (at < s.Routes.size() && s.Routes[at].M == was.M && s.Routes[at].T == was.T)
    s.Routes.erase(s.Routes.begin() + long(at));
  mark();
}

namespace {

// The remainder of a negative number is negative in C++, hence the second step: wrap(-1, 3) is 2.
// Results stay in 0..n-1 for stored values below zero too.
int wrap(int x, int n) { return ((x % n) + n) % n; }

}  // namespace

// Shared path of the small edits: snapshot, change, report. A null element, as when the id is gone
// since the paint, ends it before the snapshot.
template <class E, class F>
void xyView::edit(E* el, F f) {
  if (!el) return;
  snap();
  f(*el);
  mark();
}

void xyView::cycleGen(const std::string& id) {
  // A type not in the list counts as the first, so a click moves it on to the second; after the
  // last it starts over.
  edit(s.gen1(id), [](xyGen& g) { g.Type = xyGenTypes[(posIn(xyGenTypes, g.Type) + 1) % xyGenTypes.size()]; });
}
void xyView::cycleTab(const std::string& id) {
  edit(s.gen1(id), [](xyGen& g) {
    const auto& names = xzTableNames();
    g.Tab = names[(posIn(names, g.Tab) + 1) % names.size()];
  });
}
void xyView::cycleUni(const std::string& id) {
  // Steps 1, 2, 3, 4 and back to 1: wrap(4, 4) is 0, plus 1.
  edit(s.gen1(id), [](xyGen& g) { g.Uni = wrap(g.Uni, 4) + 1; });
}
void xyView::nextLane(const std::string& id) {
  edit(s.gen1(id), [](xyGen& g) { g.Lane = wrap(g.Lane + 1, 3); });
}
void xyView::cycleFx(const std::string& id) {
  // Only the type changes; both values and the mode stay and are read by the new type in its own
  // way.
  edit(s.fx1(id), [](xyFx& f) { f.Type = xyFxTypes[(posIn(xyFxTypes, f.Type) + 1) % xyFxTypes.size()]; });
}
void xyView::cycleMode(const std::string& id) {
  edit(s.fx1(id), [](xyFx& f) { f.Mode = wrap(f.Mode + 1, 3); });
}
void xyView::cycleShape(const std::string& id) {
  edit(s.mod1(id), [](xyMod& m) { m.Shape = wrap(m.Shape + 1, 6); });
}
void xyView::toggleSync(const std::string& id) {
  edit(s.mod1(id), [](xyMod& m) { m.Sync = !m.Sync; });
}

}  // namespace synths
