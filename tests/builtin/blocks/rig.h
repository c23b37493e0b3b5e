// A bench for the block synth's engine without an audio context: a graph from a short
// description, compiled and adopted into an engine, notes, and quanta rendered while one node's
// signal is tapped; the same graph as JSON for the reference model in ref/.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "builtin/blocks/blocks.h"

namespace blockrig {

using namespace blocks;

struct node {
  std::string t;
  std::vector<std::pair<std::string, double>> p;  // values by key over the defaults
  std::vector<double> s = {};
};
struct wire {
  int a, b;
  std::string key;
  double amt = 1;
};

inline std::vector<double> values(const node& n) {
  const xwDef* d = xwFind(n.t);
  std::vector<double> v;
  for (auto& pm : d->ps) {
    double x = pm.d;
    for (auto& [k, y] : n.p)
      if (k == pm.k) x = y;
    v.push_back(x);
  }
  return v;
}

inline xwGraph graphOf(const std::vector<node>& ns, const std::vector<wire>& ws, int64_t ver = 1) {
  xwGraph g;
  g.ver = ver;
  for (size_t i = 0; i < ns.size(); i++) g.nodes.push_back({"n" + std::to_string(i + 1), ns[i].t, values(ns[i]), ns[i].s});
  for (auto& w : ws) {
    const xwDef* d = xwFind(ns[size_t(w.b)].t);
    g.wires.push_back({"n" + std::to_string(w.a + 1), "n" + std::to_string(w.b + 1), d->in(w.key), w.amt});
  }
  return g;
}

struct bench {
  double sr;
  xwEng eng;
  std::vector<xwShape> shape;
  double t = 0;
  explicit bench(double rate, uint32_t seed = 12345) : sr(rate), eng(rate) { eng.rng.s = seed; }
  void send(xwMsg m) {
    if (!xwPrepare(m, shape, sr)) return;
    eng.send(m, t);
  }
  void graph(const xwGraph& g) {
    xwMsg m;
    m.t = "graph";
    m.g = std::make_shared<xwGraph>(g);
    send(std::move(m));
  }
  void on(double n, double v = 0.8, double at = 0) {
    xwMsg m;
    m.t = "on";
    m.n = n;
    m.vel = v;
    m.at = at;
    send(std::move(m));
  }
  void off(double n, double at = 0) {
    xwMsg m;
    m.t = "off";
    m.n = n;
    m.at = at;
    send(std::move(m));
  }
  // Quanta covering at least `frames`; the output and (when tapping) the node's signal.
  void run(size_t frames, std::vector<float>* L, std::vector<float>* R = nullptr, std::vector<float>* tapped = nullptr,
           int node = -1) {
    size_t q = (frames + 127) / 128;
    size_t l0 = L ? L->size() : 0, r0 = R ? R->size() : 0, t0 = tapped ? tapped->size() : 0;
    std::vector<float> l(128), r(128), tp(128);
    for (size_t k = 0; k < q; k++) {
      eng.tap = tapped ? tp.data() : nullptr;
      eng.tapNode = node;
      eng.render(l.data(), r.data(), t);
      t += 128 / sr;
      if (L) L->insert(L->end(), l.begin(), l.end());
      if (R) R->insert(R->end(), r.begin(), r.end());
      if (tapped) tapped->insert(tapped->end(), tp.begin(), tp.end());
    }
    eng.tap = nullptr;
    if (L) L->resize(l0 + frames);
    if (R) R->resize(r0 + frames);
    if (tapped) tapped->resize(t0 + frames);
  }
};

inline double rms(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}
inline double peak(const std::vector<float>& v) {
  double m = 0;
  for (float x : v) m = std::max(m, double(std::fabs(x)));
  return m;
}
inline bool finite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace blockrig
