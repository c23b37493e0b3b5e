// Shared pieces of the dynamics effects: the randomize source and the settings readers.
#include <random>

#include "devices/dynamics/dynamics.h"

namespace dyn {

namespace {
std::mt19937_64& gen() {
  static std::mt19937_64 g{std::random_device{}()};
  return g;
}
}  // namespace

double rnd() { return std::uniform_real_distribution<double>(0, 1)(gen()); }
int rndInt(int n) { return n <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(gen())); }

bool finiteNum(const base::Obj& o, std::string_view k, double& out) {
  auto [v, ok] = o.Num(k);
  if (!ok || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace dyn
