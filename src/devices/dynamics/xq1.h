// The equaliser's main-thread model: the node list, its filter chains and their upkeep.
#pragma once
#include <string>
#include <vector>

#include "devices/dynamics/dynamics.h"
#include "wa/wa.h"

namespace dyn {

// Holds the node list together with the filters derived from it. nodes is what gets edited and
// saved; links is refilled from it by rebuild and adjusted by retune. ac, in and out must be set
// before either runs, and sel is an index into nodes.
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
};

}  // namespace dyn
