// The recorded sorts and the Penrose subdivision behind two splash animations.
#pragma once
#include <string>
#include <vector>

#include "screens/splash.h"

namespace screens {

// One recorded step: kind 0 compare, 1 swap, 2 write (v at a).
struct sortOp {
  int k = 0, a = 0, b = 0;
  double v = 0;
};
extern const char* const sortNames[6];
// Sorts a copy of the values with the named algorithm and returns every step it took.
std::vector<sortOp> sortRecord(const std::string& name, std::vector<double> values);
void sortApply(std::vector<double>& v, const sortOp& o);

// A Robinson triangle of kind 0 or 1 with its centroid.
struct penTri {
  int k = 0;
  ui::pt a, b, c;
  double cx = 0, cy = 0;
};
// A wheel of ten triangles subdivided seven times.
std::vector<penTri> penroseTiles();

}  // namespace screens
