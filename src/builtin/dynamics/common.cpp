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

std::string scTie::name() const {
  auto t = track.lock();
  return t ? t->name : want;
}

void scTie::link(const std::shared_ptr<song::Track>& t) {
  if (unhook) {
    auto u = std::move(unhook);
    unhook = nullptr;
    u();
  }
  track = t;
  bound = bool(t);
  if (t) {
    want.clear();
    wantId = 0;
    if (sc.connect && dst) unhook = sc.connect(*t, dst);
  }
  if (changed) changed();
}

void scTie::load(const base::Obj& o) {
  double id = 0;
  if (numAt(o, "scid", id) && id > 0) {
    auto t = track.lock();
    if (t && double(t->id) == id) return;
    if (t) link(nullptr);
    wantId = id < 9e15 ? int64_t(id) : 0;
    watch();
    return;
  }
  auto [s, isStr] = o.Str("sc");
  if (!isStr) return;
  auto t = track.lock();
  if (s.empty()) {
    want.clear();
    wantId = 0;
    if (t) link(nullptr);
    return;
  }
  if (t && t->name == s) return;
  if (t) link(nullptr);
  want = s;
  watch();
}

void scTie::save(base::Obj& o) const {
  o.Set("sc", name());
  if (auto t = track.lock(); t && t->id != 0) o.Set("scid", double(t->id));
}

void scTie::watch() {
  auto t = track.lock();
  // A channel that was deleted and freed leaves only an expired pointer; its tap still goes.
  if ((bound && !t) || (t && sc.alive && !sc.alive(*t))) link(nullptr);
  if (!track.expired() || (want.empty() && wantId == 0) || !sc.list) return;
  for (auto& it : sc.list()) {
    auto c = it.ref.lock();
    if (!c) continue;
    if ((wantId != 0 && c->id == wantId) || (wantId == 0 && it.name == want)) {
      link(c);
      return;
    }
  }
}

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
