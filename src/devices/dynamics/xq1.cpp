// "xq-1" (eq): up to 16 nodes, each a short chain of the engine's biquads, all in series.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

// Turns a list of equaliser nodes into biquad settings and keeps a live filter chain matching it.
// Node lists from outside pass through xqNodesFrom, which bounds every value and sorts by
// frequency. xqSpecs then translates each node into at most four filter sections. rebuild creates
// those sections and wires them in series from in to out, while retune glides the parameters of
// sections that already exist. The chain is derived from nodes, so an edit to a node is heard only
// after one of these two has run.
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

const xqShape* xqShapeOf(std::string_view name) {
  for (const xqShape& s : xqShapes)
    if (name == s.name) return &s;
  return nullptr;
}

// Writes the sections for one node into out and returns how many entries it filled. A shape
// matching no branch returns 0, so rebuild adds no filter for it and the signal passes that node
// unchanged.
int xqSpecs(const xqNode& n, xqSpec out[4]) {
  // These are the section Qs of an eighth-order Butterworth filter: four second-order sections at
  // 12 dB per octave make the 48 dB slope.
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
    // The low-pass and high-pass types get their Q in decibels, while bell and notch get it as a
    // plain ratio: a q of 0.7071 goes out as about -3.01.
    out[0] = {s == "ramp up" ? "highpass" : "lowpass", 20 * std::log10(n.q), 0};
    return 1;
  }
  if (s == "hard cut up" || s == "hard cut down") {
    const char* t = s == "hard cut up" ? "highpass" : "lowpass";
    for (int i = 0; i < 4; i++) {
      // Only the sharpest section follows the node's q. At q = 0.7071 the factor sqrt(2) * q is 1
      // and the response stays maximally flat; a higher q adds a peak at the corner.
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

// Cut shapes accept 0.25 to 8, the others 0.1 to 18. A name that is not in the table gets the
// wider range.
double xqClampQ(const xqNode& n, double v) {
  const xqShape* s = xqShapeOf(n.shape);
  bool cut = s && s->cut;
  double lo = cut ? 0.25 : 0.1, hi = cut ? 8 : 18;
  // Written as a negated test so that NaN also lands on the lower bound; v < lo would let it
  // through.
  if (!(v >= lo)) return lo;
  return std::min(v, hi);
}

static void sortNodes(std::vector<xqNodeP>& ns) {
  // Stable, so nodes at the same frequency keep their relative order.
  std::stable_sort(ns.begin(), ns.end(), [](const xqNodeP& a, const xqNodeP& b) { return a->f < b->f; });
}

// Entries that are not objects are skipped without counting towards xqMaxNodes; reading stops once
// that many nodes are kept.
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
    // The shape has to be settled before q is bounded, because xqClampQ picks its range from it.
    // Unknown names become a bell.
    n->shape = isStr && xqShapeOf(sh) ? sh : "bell";
    if (!(n->f >= 20)) n->f = 20;
    n->f = std::min(n->f, 20000.0);
    if (!(n->g >= -24)) n->g = -24;
    n->g = std::min(n->g, 24.0);
    // Zero, negative and NaN become the neutral 1 here; xqClampQ alone would turn them into its
    // lower bound.
    if (!(n->q > 0)) n->q = 1;
    n->q = xqClampQ(*n, n->q);
    ns.push_back(n);
  }
  sortNodes(ns);
  return ns;
}

std::vector<xqNodeP> xqDefaultNodes() {
  return {std::make_shared<xqNode>(xqNode{30, 0, 0.7, "ramp up"}), std::make_shared<xqNode>(xqNode{800, 0, 1, "bell"}),
          std::make_shared<xqNode>(xqNode{6000, 0, 0.7, "bezier up"})};
}

// Finds the widest empty stretch on a logarithmic axis from 20 to 20000 and returns its geometric
// middle. With nodes at 30, 800 and 6000 the widest ratio is 800 / 30, so the answer is sqrt(30 *
// 800), about 155. On a tie the lowest gap wins.
double xqWidestGap(const std::vector<xqNodeP>& ns) {
  std::vector<double> fs{20};
  std::vector<double> mid;
  for (auto& n : ns) mid.push_back(n->f);
  std::sort(mid.begin(), mid.end());
  fs.insert(fs.end(), mid.begin(), mid.end());
  fs.push_back(20000);
  double best = 0, ans = 1000;
  for (size_t i = 0; i + 1 < fs.size(); i++) {
    // Skips nodes sharing a frequency and pairs that run backwards, which happens when a node lies
    // outside 20 to 20000.
    if (!(fs[i + 1] > fs[i])) continue;
    double r = std::log(fs[i + 1] / fs[i]);
    if (r > best) best = r, ans = std::sqrt(fs[i] * fs[i + 1]);
  }
  return ans;
}

}  // namespace dyn

// ---- the device: node list operations and the filter chains ----

#include "devices/dynamics/fx.h"
#include "devices/dynamics/kinds.h"
#include "devices/dynamics/xq1.h"

namespace dyn {

void xqEq::rebuild() {
  // Cuts whichever route leaves the input, the direct bypass connection or the first filter,
  // before a new one is made.
  in->Disconnect();
  // The old biquads are let go, not only unplugged: nothing holds them after this, so the engine
  // frees them instead of keeping up to 64 dead filters per edit.
  for (auto& l : links)
    for (auto& b : l.fs) b->Disconnect();
  links.clear();
  for (auto& n : nodes) {
    xqSpec sp[4];
    int c = xqSpecs(*n, sp);
    // The link shares the node's pointer, which is how retune later finds the filters belonging to
    // a node.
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
  // The filters exist in bypass too, only unconnected, so retune still finds matching links and
  // keeps them up to date.
  if (bypass) {
    in->Connect(out);
    return;
  }
  // last is the end of the chain so far. With no filters at all it is still in, so the input
  // connects straight to the output.
  wa::NodeP last = in;
  for (auto& l : links)
    for (auto& b : l.fs) last->Connect(b), last = b;
  last->Connect(out);
}

// Moves a node's running filters to its current values without replacing them. It falls back to
// rebuild when the node has no link yet or its sections no longer match in number or type.
void xqEq::retune(const xqNodeP& n) {
  xqSpec sp[4];
  int c = xqSpecs(*n, sp);
  link* l = nullptr;
  for (auto& x : links)
    if (x.n == n) l = &x;
  bool same = l && int(l->fs.size()) == c;
  // The count alone is not enough: "ramp up" and "ramp down" both use one section but differ in
  // type.
  for (int i = 0; same && i < c; i++) same = l->fs[size_t(i)]->Type() == sp[i].typ;
  if (!same) return rebuild();
  double t = ac->CurrentTime();
  for (int i = 0; i < c; i++) {
    auto& b = l->fs[size_t(i)];
    // A time constant of 10 ms covers about 63% of the change in that time, which avoids the
    // clicks of a sudden jump.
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

bool xqEq::add(const std::string& shape, double f, double g) {
  if (nodes.size() >= xqMaxNodes) return false;
  auto n = std::make_shared<xqNode>(xqNode{f, g, 1, shape});
  nodes.push_back(n);
  std::stable_sort(nodes.begin(), nodes.end(), [](const xqNodeP& a, const xqNodeP& b) { return a->f < b->f; });
  // The position is looked up after the sort, since the new node rarely stays at the end.
  sel = indexOf(n);
  rebuild();
  return true;
}

void xqEq::remove(int i) {
  if (i < 0 || size_t(i) >= nodes.size()) return;
  nodes.erase(nodes.begin() + i);
  // Keeps the selection inside the shortened list; removing the last remaining node leaves it at
  // -1.
  sel = std::min(sel, int(nodes.size()) - 1);
  hover = -1;
  rebuild();
}

void xqEq::setShape(const xqNodeP& n, const std::string& name) {
  const xqShape* now = xqShapeOf(n->shape);
  const xqShape* next = xqShapeOf(name);
  if (!next) return;
  // A q is carried over only within the same family. Crossing between cut and other shapes starts
  // from that family's neutral value, 0.7071 or 1.
  if (!now || now->cut != next->cut) n->q = next->cut ? 0.7071067811865476 : 1;
  n->shape = name;
  n->q = xqClampQ(*n, n->q);
  rebuild();
}

// Returns gain and q to neutral but leaves the frequency alone. A bell keeps its q, as it is
// neither a cut nor the notch. The shape does not change, so retune is enough.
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

// Rounds up to the next display step: 7 gives 12 and 13 gives 24. Anything above 12 gives 24, and
// so does NaN, which fails both tests.
double xqEq::bucket(double v) { return v <= 6 ? 6 : v <= 12 ? 12 : 24; }

// Applies only the keys that are present. A change of range alone does not rebuild, because no
// filter depends on it.
void xqEq::set(const base::Obj& s) {
  bool re = false;
  if (auto [l, ok] = s.Arr("nodes"); ok) {
    nodes = xqNodesFrom(*l);
    sel = std::min(sel, int(nodes.size()) - 1);
    // These held positions in the old list and mean nothing in the new one.
    hover = drag = -1;
    re = true;
  }
  double r;
  if (numAt(s, "range", r)) range = bucket(r);
  if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b, re = true;
  if (re) rebuild();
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
  // Runs once, after the preset has replaced the default nodes and bypass, so the chain is built a
  // single time.
  d->rebuild();

  auto in = std::make_shared<devices::Inst>();
  in->input = d->in;
  in->output = d->out;
  // The closures own the device by shared pointer, which keeps it alive as long as the instance
  // that holds them.
  in->getParams = [d] { return d->params(); };
  in->setParams = [d](const base::Obj& s) { d->set(s); };
  in->defaults = [] {
    // A bare xqEq without a context works here because params reads only nodes, bypass and range.
    xqEq e;
    e.nodes = xqDefaultNodes();
    return e.params();
  };
  in->resize = [] {};
  return in;
}

}  // namespace dyn
