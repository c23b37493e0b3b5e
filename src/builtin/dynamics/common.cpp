// Shared pieces of the dynamics effects: the randomize source and the settings readers.
#include "base/random.h"

#include <cstdarg>
#include <cstdio>

#include "builtin/dynamics/dynamics.h"
#include "builtin/dynamics/fx.h"

namespace dyn {

double rnd() { return base::rnd(); }
int rndInt(int n) { return n <= 1 ? 0 : int(base::rndInt(n)); }

bool finiteNum(const base::Obj& o, std::string_view k, double& out) {
  auto [v, ok] = o.Num(k);
  if (!ok || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace dyn

// ---- main-thread helpers of the devices ----

#include "builtin/dynamics/fx.h"
#include "song/song.h"

namespace dyn {

}  // namespace dyn

namespace dyn {

std::string fmtS(const char* f, ...) {
  char b[256];
  va_list a;
  va_start(a, f);
  std::vsnprintf(b, sizeof b, f, a);
  va_end(a);
  return b;
}

std::string hzText(double f) {
  if (f < 1000) return fmtS("%.0f", std::floor(f + 0.5));
  if (f < 10000) return fmtS("%.1fk", f / 1000);
  return fmtS("%.0fk", std::floor(f / 1000 + 0.5));
}

std::string signed1(double v) {
  std::string t = fmtS("%.1f", v);
  // -0.04 prints as "-0.0"; the sign follows the value, so small negatives keep it
  return v >= 0 ? "+" + t : t;
}

}  // namespace dyn
