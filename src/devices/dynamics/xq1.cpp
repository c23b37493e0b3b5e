// "xq-1" (eq): up to 16 nodes, each a short chain of the engine's biquads, all in series.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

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
    out[0] = {s == "ramp up" ? "highpass" : "lowpass", 20 * std::log10(n.q), 0};
    return 1;
  }
  if (s == "hard cut up" || s == "hard cut down") {
    const char* t = s == "hard cut up" ? "highpass" : "lowpass";
    for (int i = 0; i < 4; i++) {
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

double xqClampQ(const xqNode& n, double v) {
  const xqShape* s = xqShapeOf(n.shape);
  bool cut = s && s->cut;
  double lo = cut ? 0.25 : 0.1, hi = cut ? 8 : 18;
  if (!(v >= lo)) return lo;
  return std::min(v, hi);
}

static void sortNodes(std::vector<xqNodeP>& ns) {
  std::stable_sort(ns.begin(), ns.end(), [](const xqNodeP& a, const xqNodeP& b) { return a->f < b->f; });
}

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

std::vector<xqNodeP> xqDefaultNodes() {
  return {std::make_shared<xqNode>(xqNode{30, 0, 0.7, "ramp up"}), std::make_shared<xqNode>(xqNode{800, 0, 1, "bell"}),
          std::make_shared<xqNode>(xqNode{6000, 0, 0.7, "bezier up"})};
}

double xqWidestGap(const std::vector<xqNodeP>& ns) {
  std::vector<double> fs{20};
  std::vector<double> mid;
  for (auto& n : ns) mid.push_back(n->f);
  std::sort(mid.begin(), mid.end());
  fs.insert(fs.end(), mid.begin(), mid.end());
  fs.push_back(20000);
  double best = 0, ans = 1000;
  for (size_t i = 0; i + 1 < fs.size(); i++) {
    if (!(fs[i + 1] > fs[i])) continue;
    double r = std::log(fs[i + 1] / fs[i]);
    if (r > best) best = r, ans = std::sqrt(fs[i] * fs[i + 1]);
  }
  return ans;
}

}  // namespace dyn
