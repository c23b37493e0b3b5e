// The equaliser's main-thread model: the node list, its filter chains and their upkeep.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "builtin/dynamics/dynamics.h"
#include "ui/keep.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace dyn {

struct xqEq {
  wa::ContextP ac;
  wa::GainP in, out;
  std::vector<xqNodeP> nodes;
  bool bypass = false;
  double range = 12;
  int sel = 1, hover = -1, drag = -1;
  struct link {
    xqNodeP n;
    std::vector<wa::BiquadP> fs;
  };
  std::vector<link> links;

  void rebuild();
  void retune(const xqNodeP& n);
  int indexOf(const xqNodeP& n) const;
  bool add(const std::string& shape, double f, double g);
  void remove(int i);
  void setShape(const xqNodeP& n, const std::string& name);
  void reset(const xqNodeP& n);
  base::ObjP params() const;
  void set(const base::Obj& s);
  static double bucket(double v);

  // ---- the graph panel ----
  std::function<void(const std::vector<std::string>&, double, double, std::function<void(int)>)> menu;
  wa::AnalyserP an;
  ui::DevP dev;
  ui::BtnP shapeB, rangeB, bypB;
  ui::ElP box, cv;
  ui::Surface sf;
  std::array<float, 320> fs{};
  std::array<std::array<double, 320>, 16> curves{};
  std::array<double, 320> total{};
  std::vector<xqNode> sig;
  double sigRate = 0;
  std::vector<float> spec;
  // The spectrum's columns (x, first bin, last bin as fractions), worked out again when the width,
  // the bin count or the rate moves; the points drawn from them, reused from frame to frame.
  struct {
    double w = -1, n = 0, rate = 0;
    std::vector<std::array<double, 3>> c;
  } specCols;
  std::vector<ui::pt> specPts;
  double px = -1, py = -1;  // pointer over the graph
  ui::keptPart kept[2];  // the graph under the spectrum and over it, sent again while their key holds
  struct {
    double x = 0, y = 0, f = 0, lv = 0, q = 0;
  } dr;

  void refresh();
  // Plot geometry of the canvas as last painted.
  double x0() const { return 12; }
  double x1() const { return sf.w - 12; }
  double y0() const { return 28; }
  double y1() const { return sf.h - 26; }
  double xOf(double f) const { return x0() + (x1() - x0()) * std::log(f / 20) / std::log(1000.0); }
  double fOf(double x) const;
  double yOf(double v) const { return y0() + (y1() - y0()) * (range - std::clamp(v, -range, range)) / (2 * range); }
  double lvOf(double y) const { return range - 2 * range * (y - y0()) / (y1() - y0()); }
  static double handleLevel(const xqNode& n);
  int hit(double x, double y) const;
  void paint(ui::Ctx& c0);
  void build(const std::shared_ptr<xqEq>& self);
  void layout();
  void openShapes(int i, double x, double y, bool del);
};

}  // namespace dyn
