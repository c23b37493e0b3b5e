// "xq-1" (eq): up to 16 nodes, each a short chain of the engine's biquads, all in series.
#include <algorithm>

#include "builtin/dynamics/dynamics.h"

namespace dyn {

// Turns a list of equaliser nodes into a series of engine biquads and gives that list an editable
// graph. Pointer, menu and button edits change the shared nodes in place, then either glide the
// existing filters or build the chain again. The same per-shape filter specs feed both the audio
// chain and the drawn curves, so the two stay in step. Nodes are matched by pointer rather than by
// index, because sorting by frequency moves them about. The node list stays unsorted during a drag
// and is put in order when the pointer capture ends.
const std::array<xqShape, 8> xqShapes = {{
    {"bell", true, true, false, "bell: boost or cut around the node"},
    {"notch", false, true, false, "notch: a narrow, deep cut at the node"},
    {"ramp up", false, true, true, "ramp up: cuts below the node, 12 db per octave"},
    {"ramp down", false, true, true, "ramp down: cuts above the node, 12 db per octave"},
    {"hard cut up", false, true, true, "hard cut up: cuts below the node, 48 db per octave"},
    {"hard cut down", false, true, true, "hard cut down: cuts above the node, 48 db per octave"},
    {"bezier up", true, false, false, "bezier up: a smooth step at the node, the highs move with the gain"},
    {"bezier down", true, false, false, "bezier down: a smooth step at the node, the lows move with the gain"},
}};

// Gives null for an unknown name, so callers test the result before reading its flags. The pointer
// leads into the static table and stays good for the life of the program.
const xqShape* xqShapeOf(std::string_view name) {
  for (const xqShape& s : xqShapes)
    if (name == s.name) return &s;
  return nullptr;
}

// Fills one entry per biquad and returns how many, from 0 to 4, so out must have room for four. An
// unknown shape gives 0, and such a node adds no filter and leaves the sound as it is.
int xqSpecs(const xqNode& n, xqSpec out[4]) {
  static const double bw[4] = {0.5098, 0.6013, 0.8999, 2.5629};
  const std::string& s = n.shape;
  if (s == "bell") {
    out[0] = {"peaking", n.q, n.g};
    return 1;
  }
  if (s == "notch") {
    out[0] = {"notch", n.q, 0};
    return 1;
  }
  if (s == "ramp up" || s == "ramp down") {
    // The engine's highpass and lowpass read Q in decibels, unlike peaking and notch, so the
    // linear q is converted: 0.7071 becomes about -3 dB. This needs q above 0, which xqClampQ
    // guarantees.
    out[0] = {s == "ramp up" ? "highpass" : "lowpass", 20 * std::log10(n.q), 0};
    return 1;
  }
  if (s == "hard cut up" || s == "hard cut down") {
    const char* t = s == "hard cut up" ? "highpass" : "lowpass";
    for (int i = 0; i < 4; i++) {
      // The four section Qs are those of an eighth-order Butterworth filter, and only the sharpest
      // one follows the node. At q 0.7071 the factor is 1 and the response is plain Butterworth.
      // The product of the four is about 0.707, so the root of 2 makes the level at the node equal
      // q, as it is for a single ramp section.
      double qi = i == 3 ? bw[i] * std::sqrt(2.0) * n.q : bw[i];
      out[i] = {t, 20 * std::log10(qi), 0};
    }
    return 4;
  }
  if (s == "bezier up") {
    out[0] = {"highshelf", 0, n.g};
    return 1;
  }
  if (s == "bezier down") {
    out[0] = {"lowshelf", 0, n.g};
    return 1;
  }
  return 0;
}

// Cut shapes take 0.25 to 8 and the others 0.1 to 18, with an unknown shape counted among the
// others. The negated test also sends NaN to the lower bound. The answer depends on n.shape, so
// set the shape before calling this.
double xqClampQ(const xqNode& n, double v) {
  const xqShape* s = xqShapeOf(n.shape);
  bool cut = s && s->cut;
  double lo = cut ? 0.25 : 0.1, hi = cut ? 8 : 18;
  if (!(v >= lo)) return lo;
  return std::min(v, hi);
}

// Stable, so nodes at the same frequency keep their order, and with it their numbers on the graph.
static void sortNodes(std::vector<xqNodeP>& ns) {
  std::stable_sort(ns.begin(), ns.end(), [](const xqNodeP& a, const xqNodeP& b) { return a->f < b->f; });
}

// Treats the list as outside input: entries that are not objects are skipped without using up the
// limit of 16, an unknown shape becomes a bell, and numbers are forced into range.
std::vector<xqNodeP> xqNodesFrom(const base::List& l) {
  std::vector<xqNodeP> ns;
  for (const base::Value& v : l) {
    if (ns.size() >= xqMaxNodes) break;
    base::Obj* o = v.obj();
    if (!o) continue;
    auto n = std::make_shared<xqNode>();
    n->f = o->Num("f").first;
    n->g = o->Num("g").first;
    n->q = o->Num("q").first;
    auto [sh, isStr] = o->Str("shape");
    n->shape = isStr && xqShapeOf(sh) ? sh : "bell";
    // The negated comparisons catch NaN as well as low values, which a plain std::min or std::max
    // would not do reliably. A q that is not above 0 becomes 1 before the clamp, so it does not
    // end up at the narrow end of the range.
    if (!(n->f >= 20)) n->f = 20;
    n->f = std::min(n->f, 20000.0);
    if (!(n->g >= -24)) n->g = -24;
    n->g = std::min(n->g, 24.0);
    if (!(n->q > 0)) n->q = 1;
    n->q = xqClampQ(*n, n->q);
    ns.push_back(n);
  }
  sortNodes(ns);
  return ns;
}

// Listed in rising frequency, as the rest of the code expects. The bell and the shelf start at 0
// dB and are flat, so only the 30 Hz ramp shapes the sound at first.
std::vector<xqNodeP> xqDefaultNodes() {
  return {std::make_shared<xqNode>(xqNode{30, 0, 0.7, "ramp up"}), std::make_shared<xqNode>(xqNode{800, 0, 1, "bell"}),
          std::make_shared<xqNode>(xqNode{6000, 0, 0.7, "bezier up"})};
}

// Measures gaps as frequency ratios, since the axis is logarithmic, and answers with the geometric
// middle of the widest one. With nodes at 30, 800 and 6000 the widest gap is 30 to 800, giving
// about 155 Hz; with no nodes it is about 632 Hz. It sorts its own copy because a drag can leave
// the node list out of order.
double xqWidestGap(const std::vector<xqNodeP>& ns) {
  std::vector<double> fs{20};
  std::vector<double> mid;
  for (auto& n : ns) mid.push_back(n->f);
  std::sort(mid.begin(), mid.end());
  fs.insert(fs.end(), mid.begin(), mid.end());
  fs.push_back(20000);
  double best = 0, ans = 1000;
  for (size_t i = 0; i + 1 < fs.size(); i++) {
    // Skips nodes that share a frequency or sit right on an end of the range, where there is no
    // gap to split.
    if (!(fs[i + 1] > fs[i])) continue;
    double r = std::log(fs[i + 1] / fs[i]);
    if (r > best) best = r, ans = std::sqrt(fs[i] * fs[i + 1]);
  }
  return ans;
}

}  // namespace dyn

// ---- the device: node list operations and the filter chains ----

#include "builtin/dynamics/fx.h"
#include "builtin/dynamics/kinds.h"
#include "builtin/dynamics/eq.h"
#include "ui/kit.h"

namespace dyn {

// Needed whenever the number or type of filters changes. The links are made even under bypass,
// only left unconnected, so retune still finds its filters then. With no nodes the loop connects
// nothing and the input goes straight to the output.
void xqEq::rebuild() {
  in->Disconnect();
  // The old biquads are let go, not only unplugged: nothing holds them after this, so the engine
  // frees them instead of keeping up to 64 dead filters per edit.
  for (auto& l : links)
    for (auto& b : l.fs) b->Disconnect();
  links.clear();
  for (auto& n : nodes) {
    xqSpec sp[4];
    int c = xqSpecs(*n, sp);
    link l{n, {}};
    for (int i = 0; i < c; i++) {
      auto b = ac->CreateBiquadFilter();
      b->SetType(sp[i].typ);
      b->Frequency.SetValue(n->f);
      b->Q.SetValue(sp[i].q);
      b->Gain.SetValue(sp[i].g);
      l.fs.push_back(b);
    }
    links.push_back(std::move(l));
  }
  if (bypass) {
    in->Connect(out);
    return;
  }
  wa::NodeP last = in;
  for (auto& l : links)
    for (auto& b : l.fs) last->Connect(b), last = b;
  last->Connect(out);
}

// Glides the node's filters to its present values when the chain still has the right length and
// types, and falls back to a rebuild otherwise. The link is found by pointer, so callers must edit
// the node itself and not a copy.
void xqEq::retune(const xqNodeP& n) {
  xqSpec sp[4];
  int c = xqSpecs(*n, sp);
  link* l = nullptr;
  for (auto& x : links)
    if (x.n == n) l = &x;
  bool same = l && int(l->fs.size()) == c;
  for (int i = 0; same && i < c; i++) same = l->fs[size_t(i)]->Type() == sp[i].typ;
  if (!same) return rebuild();
  double t = ac->CurrentTime();
  for (int i = 0; i < c; i++) {
    auto& b = l->fs[size_t(i)];
    // Approaches the target with a 10 ms time constant, covering about 63 percent of the way in
    // that time. Setting the values outright during a drag could be heard as clicks.
    b->Frequency.SetTargetAtTime(n->f, t, 0.01);
    b->Q.SetTargetAtTime(sp[i].q, t, 0.01);
    b->Gain.SetTargetAtTime(sp[i].g, t, 0.01);
  }
}

int xqEq::indexOf(const xqNodeP& n) const {
  for (size_t i = 0; i < nodes.size(); i++)
    if (nodes[i] == n) return int(i);
  return -1;
}

// Returns false and changes nothing once 16 nodes exist. Neither f nor g is clamped here, so
// callers pass values already in range. The selection is looked up after the sort, since the new
// node seldom stays last.
bool xqEq::add(const std::string& shape, double f, double g) {
  if (nodes.size() >= xqMaxNodes) return false;
  auto n = std::make_shared<xqNode>(xqNode{f, g, 1, shape});
  nodes.push_back(n);
  std::stable_sort(nodes.begin(), nodes.end(), [](const xqNodeP& a, const xqNodeP& b) { return a->f < b->f; });
  sel = indexOf(n);
  rebuild();
  return true;
}

void xqEq::remove(int i) {
  if (i < 0 || size_t(i) >= nodes.size()) return;
  nodes.erase(nodes.begin() + i);
  // Keeps the selection inside the shortened list: removing the last of three nodes while it is
  // selected moves sel from 2 to 1, and an emptied list gives -1. The hover index is dropped
  // because later nodes have moved down.
  sel = std::min(sel, int(nodes.size()) - 1);
  hover = -1;
  rebuild();
}

void xqEq::setShape(const xqNodeP& n, const std::string& name) {
  const xqShape* now = xqShapeOf(n->shape);
  const xqShape* next = xqShapeOf(name);
  if (!next) return;
  // For cut shapes q sets the level at the node, for the others the width, so a value is not
  // carried across that divide. Changes within one group keep q. The gain is kept even when the
  // new shape ignores it, so it returns with a later bell or shelf.
  if (!now || now->cut != next->cut) n->q = next->cut ? 0.7071067811865476 : 1;
  n->shape = name;
  n->q = xqClampQ(*n, n->q);
  rebuild();
}

// A bell goes flat but keeps its width, and a cut returns to about -3 dB at the node. The shape
// stays, so retune can glide there without a rebuild.
void xqEq::reset(const xqNodeP& n) {
  const xqShape* s = xqShapeOf(n->shape);
  if (s && s->gain) n->g = 0;
  if (s && s->cut) n->q = 0.7071067811865476;
  if (n->shape == "notch") n->q = 1;
  retune(n);
}

base::ObjP xqEq::params() const {
  auto o = base::newObj();
  auto l = base::newList();
  for (auto& n : nodes) {
    auto r = base::newObj();
    r->Set("f", n->f);
    r->Set("g", n->g);
    r->Set("q", n->q);
    r->Set("shape", n->shape);
    l->push_back(r);
  }
  o->Set("nodes", l);
  o->Set("bypass", bypass);
  o->Set("range", range);
  return o;
}

// Rounds up to the next range the graph offers: 8 gives 12, and anything above 12 gives 24.
double xqEq::bucket(double v) { return v <= 6 ? 6 : v <= 12 ? 12 : 24; }

// Touches only the keys present in the record. New nodes are new objects, so hover and drag are
// dropped and a drag under way ends. A range alone needs no rebuild because it only scales the
// graph.
void xqEq::set(const base::Obj& s) {
  bool re = false;
  if (auto [l, ok] = s.Arr("nodes"); ok) {
    nodes = xqNodesFrom(*l);
    sel = std::min(sel, int(nodes.size()) - 1);
    hover = drag = -1;
    re = true;
  }
  double r;
  if (numAt(s, "range", r)) range = bucket(r);
  if (auto [b, ok] = s.Bool("bypass"); ok) {
    bypass = b, re = true;
    if (bypB) bypB->On = b;
  }
  if (re) rebuild();
}

// Spreads three decades evenly over the width, so the middle is about 632 Hz. Positions outside
// the graph give 20 or 20000.
double xqEq::fOf(double x) const { return 20 * std::pow(1000.0, std::clamp((x - x0()) / (x1() - x0()), 0.0, 1.0)); }

// The height of the handle is the level of the node's own curve at its frequency. A shelf reaches
// half its gain there, so 12 dB puts the handle at 6. A notch has no finite level at its centre
// and is held at 0.
double xqEq::handleLevel(const xqNode& n) {
  const xqShape* s = xqShapeOf(n.shape);
  if (n.shape == "bell") return n.g;
  if (n.shape == "notch") return 0;
  if (s && s->cut) return 20 * std::log10(n.q);
  return n.g / 2;
}

int xqEq::hit(double x, double y) const {
  int best = -1;
  double bd = 0;
  for (size_t i = 0; i < nodes.size(); i++) {
    double d = std::hypot(xOf(nodes[i]->f) - x, yOf(handleLevel(*nodes[i])) - y);
    // The nearest handle within 11 pixels wins, and on a tie the later one, which is also the one
    // painted on top.
    if (d <= 11 && (best < 0 || d <= bd)) best = int(i), bd = d;
  }
  return best;
}

// Recomputes the curves only when a node or the sample rate differs from the copies kept in sig.
// It needs fs filled first, which build does.
void xqEq::refresh() {
  double sr = ac->SampleRate;
  bool same = sig.size() == nodes.size() && sigRate == sr;
  for (size_t i = 0; same && i < nodes.size(); i++)
    same = sig[i].f == nodes[i]->f && sig[i].g == nodes[i]->g && sig[i].q == nodes[i]->q && sig[i].shape == nodes[i]->shape;
  if (same) return;
  total.fill(0);
  sig.clear();
  for (size_t i = 0; i < nodes.size() && i < 16; i++) {
    auto& c = curves[i];
    c.fill(0);
    xqSpec sp[4];
    int n = xqSpecs(*nodes[i], sp);
    for (int k = 0; k < n; k++) wa::BiquadMag(sp[k].typ, fs, c, nodes[i]->f, sp[k].q, sp[k].g, sr);
    // Filters in series multiply their gains, so their decibel curves add up.
    for (size_t j = 0; j < 320; j++) total[j] += c[j];
    sig.push_back(*nodes[i]);
  }
  sigRate = sr;
}

static std::string xqHz(double f) {
  char t[32];
  if (f >= 1000)
    std::snprintf(t, sizeof t, "%.2f khz", f / 1000);
  else
    std::snprintf(t, sizeof t, "%d hz", int(std::floor(f + 0.5)));
  return t;
}
static std::string xqDb(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%s%.1f db", v > 0 ? "+" : "", v);
  return t;
}

void xqEq::paint(ui::Ctx& c0) {
  ui::Ctx& c = sf.begin(c0);
  double w = sf.w;
  if (w <= 0) return;
  const auto& pal = ui::pal;
  refresh();
  double X0 = x0(), X1 = x1(), Y0 = y0(), Y1 = y1();
  // The grid under the spectrum draws from the size, the range and the look; what lies over it
  // from the nodes, their curves and the pointer as well.
  uint64_t look = 0x452821e638d01377ull;
  for (const auto& col : pal) look = ui::keyStr(look, col);
  look = ui::keyStr(look, ui::uiKit.skin);
  look = ui::keyNum(ui::keyNum(ui::keyNum(look, sf.w), sf.h), range);
  ui::keepPart(c, kept[0], look, [&] {
  for (double dec : {10.0, 100.0, 1000.0, 10000.0})
    for (int m = 1; m <= 9; m++) {
      double f = m * dec;
      if (f < 20 || f > 20000) continue;
      c.FillStyle = m == 1 ? pal[4] : pal[13];
      c.FillRect(std::floor(xOf(f) + 0.5), Y0, 1, Y1 - Y0);
    }
  for (double f : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
    std::string t = f >= 1000 ? std::to_string(int(f / 1000)) + "k" : std::to_string(int(f));
    ui::kitText(c, t, pal[9], std::floor(xOf(f) + 0.5), Y1 + 16, "center");
  }
  // Keeps the spacing whole, since labels are cut to integers: 2 dB at range 6, 3 at range 12 and
  // 6 at range 24.
  double step = range == 6 ? 2 : range / 4;
  for (double v = step; v < range; v += step)
    for (double sv : {v, -v}) {
      double y = std::floor(yOf(sv) + 0.5);
      c.FillStyle = pal[13];
      c.FillRect(X0, y, X1 - X0, 1);
      ui::kitText(c, (sv > 0 ? "+" : "") + std::to_string(int(sv)), pal[9], X0 + 2, y - 3);
    }
  c.FillStyle = pal[8];
  c.FillRect(X0, std::floor(yOf(0) + 0.5), X1 - X0, 1);
  });
  if (an) {
    an->GetFloatFrequencyData(spec);
    double N = double(spec.size()), F = ac->SampleRate / 2;
    if (specCols.w != w || specCols.n != N || specCols.rate != F) {
      specCols.w = w, specCols.n = N, specCols.rate = F;
      specCols.c.clear();
      // Each column is two pixels wide and stores its edges as fractional bin positions. They are
      // kept between frames, since each takes a power, and depend only on width, bin count and
      // rate.
      for (double x = X0; x <= X1; x += 2) specCols.c.push_back({x, N * fOf(x - 1) / F, N * fOf(x + 1) / F});
    }
    std::vector<ui::pt>& pts = specPts;
    pts.clear();
    for (const auto& [x, lo, hi] : specCols.c) {
      double v = -200;
      // At low frequencies a column is narrower than one bin, so it blends two neighbours:
      // position 8.5 gives the mean of bins 8 and 9. The limit N - 2 keeps k + 1 inside the array,
      // and the floor of -200 keeps the minus infinity of silence out of the arithmetic. Wider
      // columns take their loudest bin, so narrow peaks still show.
      if (hi - lo < 1) {
        int k = std::min(int(std::floor(lo)), int(N) - 2);
        double a = std::max(-200.0, double(spec[size_t(k)])), b = std::max(-200.0, double(spec[size_t(k + 1)]));
        v = a + (b - a) * (lo - k);
      } else {
        for (int k = int(std::floor(lo)); k <= int(std::floor(hi)) && k < int(N); k++) v = std::max(v, double(spec[size_t(k)]));
      }
      // Maps -96 dB to the bottom and -12 dB to full height, so -54 dB lands halfway. Full height
      // is 92 percent of the graph.
      double l = std::clamp((96 + v) / 84, 0.0, 1.0);
      pts.push_back({x, Y1 - l * (Y1 - Y0) * 0.92});
    }
    c.fillBand(pts, false, pal[13], 0, Y1);
  }
  uint64_t over = ui::sigMix(look, uint64_t(bypass) | uint64_t(uint32_t(sel)) << 8 | uint64_t(uint32_t(hover)) << 24 |
                                      uint64_t(uint32_t(drag)) << 40);
  over = ui::keyNum(ui::keyNum(over, px), py);
  over = ui::sigMix(over, nodes.size());
  for (const auto& n : nodes) over = ui::keyStr(ui::keyNum(ui::keyNum(ui::keyNum(over, n->f), n->g), n->q), n->shape);
  over = ui::keyBytes(over, fs.data(), sizeof fs);
  // The total goes into the key because a new sample rate changes the curve while the nodes stay
  // equal. Whatever else the closure below comes to draw from must be added to the key too.
  over = ui::keyBytes(over, total.data(), sizeof total);
  for (int i : {sel, hover, drag})
    if (i >= 0 && i < 16) over = ui::keyBytes(over, curves[size_t(i)].data(), sizeof curves[0]);
  ui::keepPart(c, kept[1], over, [&] {
  auto curvePts = [&](const std::array<double, 320>& cv2) {
    std::vector<ui::pt> pts;
    for (size_t i = 0; i < 320; i++) pts.push_back({xOf(fs[i]), yOf(cv2[i])});
    return pts;
  };
  if (!bypass)
    for (size_t i = 0; i < nodes.size() && i < 16; i++)
      if (int(i) == sel || int(i) == hover || int(i) == drag) {
        c.LineWidth = 1;
        c.strokePoly(curvePts(curves[i]), false, int(i) == sel ? pal[3] : pal[5]);
      }
  c.LineWidth = 2;
  c.strokePoly(curvePts(total), false, bypass ? pal[9] : pal[2]);
  for (size_t i = 0; i < nodes.size(); i++) {
    double hx = xOf(nodes[i]->f), hy = yOf(handleLevel(*nodes[i]));
    const std::string& col = bypass ? pal[9] : int(i) == sel ? pal[3] : pal[2];
    std::string lab = std::to_string(i + 1);
    if (int(i) == sel) {
      c.circleFill(col, hx, hy, 8);
      ui::kitText(c, lab, pal[7], hx, hy + 4, "center");
    } else {
      c.circleFill(pal[7], hx, hy, 8);
      c.circleStroke(col, hx, hy, 7.25, int(i) == hover ? 2.5 : 1.5);
      ui::kitText(c, lab, col, hx, hy + 4, "center");
    }
  }
  int info = drag >= 0 ? drag : hover;
  if (info >= 0 && size_t(info) < nodes.size()) {
    const xqNode& n = *nodes[size_t(info)];
    const xqShape* s = xqShapeOf(n.shape);
    // Note numbers count semitones with 440 Hz as 69, so 880 Hz is 81.
    std::vector<std::string> lines{n.shape, xqHz(n.f) + "  " + ui::noteName(69 + 12 * std::log2(n.f / 440))};
    if (s && s->gain) lines.push_back(xqDb(n.g));
    char t[32];
    std::snprintf(t, sizeof t, "q %.2f", n.q);
    if (s && s->q) lines.push_back(t);
    double hx = xOf(n.f), hy = yOf(handleLevel(n)), bh = 8 + 14 * double(lines.size());
    double left = std::max(X0, std::min(X1 - 112, hx - 56)), top = hy - 14 - bh;
    // Without room above the handle the box moves below it.
    if (top < Y0) top = hy + 14;
    const std::string& oc = info == sel ? pal[3] : pal[2];
    c.box(pal[7], oc, left, top, 112, bh, 3);
    for (size_t i = 0; i < lines.size(); i++) ui::kitText(c, lines[i], i == 0 ? oc : pal[5], left + 8, top + 17 + 14 * double(i));
  }
  ui::kitText(c, "eq", pal[2], 12, 20);
  if (px >= X0 && px <= X1 && py >= Y0 && py <= Y1 && drag < 0 && hover < 0) {
    double f = fOf(px);
    ui::kitText(c, xqHz(f) + "  " + ui::noteName(69 + 12 * std::log2(f / 440)) + "  " + xqDb(lvOf(py)), pal[9], 40, 20);
  }
  if (sel >= 0 && size_t(sel) < nodes.size()) {
    const xqNode& n = *nodes[size_t(sel)];
    const xqShape* s = xqShapeOf(n.shape);
    std::string t = std::to_string(sel + 1) + "  " + n.shape + "  " + xqHz(n.f);
    if (s && s->gain) t += "  " + xqDb(n.g);
    char q[32];
    std::snprintf(q, sizeof q, "  q %.2f", n.q);
    if (s && s->q) t += q;
    ui::kitText(c, t, pal[2], w - 12, 20, "right");
  } else {
    ui::kitText(c, std::to_string(nodes.size()) + " nodes", pal[5], w - 12, 20, "right");
  }
  });
}

void xqEq::openShapes(int i, double x, double y, bool del) {
  if (!menu) return;
  std::vector<std::string> items;
  for (auto& s : xqShapes) items.push_back(s.name);
  if (del) items.push_back("delete node");
  xqNodeP n = i >= 0 && size_t(i) < nodes.size() ? nodes[size_t(i)] : nullptr;
  // Holds the node and not its index, because the list can be sorted or replaced while the menu is
  // open; a node that has gone by then is ignored. Choices 0 to 7 follow the order of xqShapes and
  // 8 is the delete entry, so a new shape means changing these numbers.
  menu(items, x, y, [this, n](int k) {
    int at = indexOf(n);
    if (at < 0) return;
    if (k == 8) return remove(at);
    if (k < 0 || k >= 8) return;
    setShape(n, xqShapes[size_t(k)].name);
    sel = indexOf(n);
  });
}

void xqEq::layout() {
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  double bh = dev->body->R.H - 32;
  box->R = {16, 16, 866, bh};
  cv->R = {1, 1, 864, bh - 2};
}

void xqEq::build(const std::shared_ptr<xqEq>& self) {
  // Callbacks hold a weak pointer: the widgets belong to this object, and a strong one would form
  // a cycle that never frees either.
  std::weak_ptr<xqEq> w = self;
  for (size_t i = 0; i < 320; i++) fs[i] = float(20 * std::pow(1000.0, double(i) / 319));
  dev = ui::newDev("xq-1", true);
  ui::Font f{false, ui::uiKit.fontSize, 0, false};
  auto on = [w](std::function<void(xqEq&)> fn) {
    return [w, fn](ui::Btn&) {
      if (auto s = w.lock()) fn(*s);
    };
  };
  dev->items.push_back(ui::span(dev->bar, "xq-1", f));
  dev->items.push_back(ui::span(dev->bar, "eq", f, [] { return ui::cLine(); }));
  dev->items.push_back(ui::spacer(dev->bar));
  dev->items.push_back(ui::span(dev->bar, "nodes", f, [] { return ui::cLine(); }));
  auto minus = ui::tb(dev->bar, "-", f, on([](xqEq& s) {
    if (s.nodes.empty()) return;
    s.remove(s.sel >= 0 ? s.sel : int(s.nodes.size()) - 1);
  }));
  minus->Glyph = ui::gMinus;
  minus->Title = "remove the selected node";
  dev->items.push_back(minus);
  auto count = ui::span(dev->bar, "", f);
  count->Align = "center";
  count->W = 24;
  dev->items.push_back(count);
  auto plus = ui::tb(dev->bar, "+", f, on([](xqEq& s) { s.add("bell", std::floor(xqWidestGap(s.nodes) + 0.5), 0); }));
  plus->Glyph = ui::gPlus;
  plus->Title = "add a node in the widest gap";
  dev->items.push_back(plus);
  shapeB = ui::tb(dev->bar, "shape -", f, [w](ui::Btn& b) {
    auto s = w.lock();
    if (s && s->sel >= 0) s->openShapes(s->sel, b.ax, b.ay + b.R.H * b.ak + 4, false);
  });
  shapeB->W = 120;
  shapeB->Align = "left";
  shapeB->Fn = [w] {
    auto s = w.lock();
    return s && s->sel >= 0 && size_t(s->sel) < s->nodes.size() ? "shape " + s->nodes[size_t(s->sel)]->shape
                                                                 : std::string("shape -");
  };
  shapeB->TitleFn = [w] {
    auto s = w.lock();
    const xqShape* sh = s && s->sel >= 0 && size_t(s->sel) < s->nodes.size() ? xqShapeOf(s->nodes[size_t(s->sel)]->shape)
                                                                            : nullptr;
    return sh ? std::string(sh->title) : std::string("select a node");
  };
  dev->items.push_back(shapeB);
  rangeB = ui::tb(dev->bar, "range 12", f, on([](xqEq& s) { s.range = s.range == 6 ? 12 : s.range == 12 ? 24 : 6; }));
  rangeB->W = 72;
  rangeB->Fn = [w] {
    auto s = w.lock();
    return "range " + std::to_string(s ? int(s->range) : 12);
  };
  rangeB->Title = "range: how many db the graph shows above and below 0";
  dev->items.push_back(rangeB);
  bypB = ui::tb(dev->bar, "bypass", f, [w](ui::Btn& b) {
    if (auto s = w.lock()) s->bypass = !s->bypass, b.On = s->bypass, s->rebuild();
  });
  bypB->On = bypass;
  bypB->Glyph = ui::gPower;
  bypB->Title = "bypass";
  dev->items.push_back(bypB);
  box = ui::mkBox(dev->body, "box graph");
  box->Cursor = "crosshair";
  box->Title =
      "drag a node to move it, shift for fine moves. option drag or scroll for width. double click adds a node or "
      "resets one. right click a node for its shape";
  cv = ui::mkCanvas(box);
  cv->None = true;
  sf.el = cv;
  cv->Paint = [w, count](ui::Ctx& c, ui::El&) {
    if (auto s = w.lock()) count->S = std::to_string(s->nodes.size()), s->paint(c);
  };
  ui::El* b = box.get();
  auto L = [w](std::function<void(xqEq&, ui::Ev&)> fn) {
    return [w, fn](ui::Ev& e) {
      if (auto s = w.lock()) fn(*s, e);
    };
  };
  b->Listen("pointerdown", L([b](xqEq& s, ui::Ev& e) {
    e.Stop();
    if (e.Button != 0) return;
    s.sf.w = s.cv->R.W, s.sf.h = s.cv->R.H;
    ui::pt l = b->Local(e);
    s.sel = s.hit(l.x, l.y);
    if (s.sel < 0) return;
    const xqNode& n = *s.nodes[size_t(s.sel)];
    s.drag = s.sel;
    // The drag keeps its own unrounded frequency, level and q. Rounding goes only into the node,
    // so slow moves add up instead of being rounded away.
    s.dr = {l.x, l.y, n.f, handleLevel(n), n.q};
    b->SetCapture();
  }));
  b->Listen("pointermove", L([b](xqEq& s, ui::Ev& e) {
    ui::pt l = b->Local(e);
    s.px = l.x, s.py = l.y;
    if (s.drag < 0 || size_t(s.drag) >= s.nodes.size() || !b->HasCapture()) {
      if (s.drag < 0) s.hover = s.hit(l.x, l.y);
      return;
    }
    xqNodeP n = s.nodes[size_t(s.drag)];
    const xqShape* sh = xqShapeOf(n->shape);
    double fine = e.Shift ? 0.2 : 1, dx = l.x - s.dr.x, dy = l.y - s.dr.y;
    // Each event moves on from the previous one, so pressing or releasing shift midway changes the
    // speed without a jump.
    s.dr.x = l.x, s.dr.y = l.y;
    // Window managers take Alt-drag for moving windows, so Ctrl-drag widens as well.
    if ((e.Alt || e.Ctrl) && sh && sh->q) {
      s.dr.q = xqClampQ(*n, s.dr.q * std::pow(2.0, -fine * dy / 40));
      if (sh->cut) s.dr.lv = 20 * std::log10(s.dr.q);
    } else {
      s.dr.f = std::clamp(s.dr.f * std::pow(1000.0, fine * dx / (s.x1() - s.x0())), 20.0, 20000.0);
      // The full height of the graph is twice the range: at range 12 and 240 pixels, 10 pixels up
      // adds 1 dB, or 0.2 dB with shift.
      s.dr.lv -= 2 * s.range * fine * dy / (s.y1() - s.y0());
      if (sh && sh->gain) {
        // A shelf handle shows half the gain, so it is limited to 12 dB either way and doubled for
        // the node: a handle at 3 dB means a gain of 6.
        double k = n->shape == "bell" ? 1 : 0.5;
        s.dr.lv = std::clamp(s.dr.lv, -24 * k, 24 * k);
        n->g = std::floor(10 * s.dr.lv / k + 0.5) / 10;
      } else if (sh && sh->cut) {
        s.dr.q = xqClampQ(*n, std::pow(10.0, s.dr.lv / 20));
        // Read back from the clamped q, so dragging past the limit stores no overshoot that would
        // have to be undone first.
        s.dr.lv = 20 * std::log10(s.dr.q);
      }
    }
    n->f = std::floor(10 * s.dr.f + 0.5) / 10;
    n->q = std::floor(100 * s.dr.q + 0.5) / 100;
    s.retune(n);
  }));
  b->Listen("pointerleave", L([](xqEq& s, ui::Ev&) {
    if (s.drag < 0) s.hover = -1, s.px = s.py = -1;
  }));
  b->Listen("lostpointercapture", L([](xqEq& s, ui::Ev&) {
    if (s.drag < 0 || size_t(s.drag) >= s.nodes.size()) return s.drag = -1, void();
    xqNodeP n = s.nodes[size_t(s.drag)];
    s.drag = -1;
    // Sorting waits until now because s.drag is an index and must keep pointing at the same node
    // throughout the drag. The filters stay in their old order, which does not alter the summed
    // response, and retune finds them by node.
    std::stable_sort(s.nodes.begin(), s.nodes.end(), [](const xqNodeP& a, const xqNodeP& c) { return a->f < c->f; });
    s.sel = s.hover = s.indexOf(n);
  }));
  b->Listen("dblclick", L([b](xqEq& s, ui::Ev& e) {
    ui::pt l = b->Local(e);
    int i = s.hit(l.x, l.y);
    if (i >= 0) return s.reset(s.nodes[size_t(i)]);
    // Level and frequency are clamped and rounded here because add takes them as given.
    s.add("bell", std::floor(s.fOf(l.x) + 0.5), std::floor(10 * std::clamp(s.lvOf(l.y), -24.0, 24.0) + 0.5) / 10);
  }));
  b->Listen("wheel", L([](xqEq& s, ui::Ev& e) {
    e.Prevent();
    // The node under the pointer goes before the selected one. Each step changes q by a tenth:
    // from 1 to 1.1, or to 0.91 the other way.
    int i = s.hover >= 0 ? s.hover : s.sel;
    if (i < 0 || size_t(i) >= s.nodes.size() || e.Step == 0) return;
    xqNodeP n = s.nodes[size_t(i)];
    const xqShape* sh = xqShapeOf(n->shape);
    if (!sh || !sh->q) return;
    n->q = std::floor(100 * xqClampQ(*n, e.Step < 0 ? n->q * 1.1 : n->q / 1.1) + 0.5) / 100;
    s.retune(n);
  }));
  b->Listen("contextmenu", L([b](xqEq& s, ui::Ev& e) {
    ui::pt l = b->Local(e);
    int i = s.hit(l.x, l.y);
    // Away from a node the event is left alone, so outer handlers can still act on it.
    if (i < 0) return;
    e.Prevent();
    e.Stop();
    s.sel = i;
    s.openShapes(i, e.X, e.Y, true);
  }));
}

devices::InstP xq1Create(devices::Host& h) {
  auto d = std::make_shared<xqEq>();
  d->ac = h.ac;
  d->in = h.ac->CreateGain();
  d->out = h.ac->CreateGain();
  d->nodes = xqDefaultNodes();
  const base::Obj& pre = presetOf(h);
  if (auto [l, ok] = pre.Arr("nodes"); ok) d->nodes = xqNodesFrom(*l);
  if (auto [b, ok] = pre.Bool("bypass"); ok) d->bypass = b;
  double r;
  if (numAt(pre, "range", r)) d->range = xqEq::bucket(r);
  // The preset is applied before this, so the chain is built once from the final nodes and bypass.
  d->rebuild();
  d->an = h.ac->CreateAnalyser();
  // An FFT of 4096 gives 2048 bins, the size spec must have. The analyser hangs on the output, so
  // it shows the sound after the equaliser.
  d->an->SetFftSize(4096);
  d->an->SetSmoothing(0.8);
  d->out->Connect(d->an);
  d->spec.assign(2048, -200.f);
  d->menu = h.menu;
  d->build(d);

  auto in = kitInst(d);
  // A bare object is enough here, since params reads only nodes, bypass and range and needs
  // neither audio context nor widgets.
  in->defaults = [] {
    xqEq e;
    e.nodes = xqDefaultNodes();
    return e.params();
  };
  return in;
}

}  // namespace dyn
