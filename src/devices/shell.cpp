// The saved-settings readers and the frame-button table of the shell devices.
#include "devices/shell.h"

#include <map>

#include "ui/kit.h"

namespace devices {

bool numAt(const base::Obj& o, std::string_view k, double& out) {
  const base::Value* v = o.find(k);
  const double* d = v ? v->num() : nullptr;
  if (!d || !std::isfinite(*d)) return false;
  out = *d;
  return true;
}

// The negated test also catches NaN, which becomes 0; 1.3 becomes 1.
double clampUnit(double v) { return !(v >= 0) ? 0 : v > 1 ? 1 : v; }

bool unitAt(const base::Obj& o, std::string_view k, double& out) {
  if (!numAt(o, k, out)) return false;
  out = clampUnit(out);
  return true;
}

const base::Obj& presetOf(const Host& h) {
  // Static, so the returned reference stays valid when the host has no preset.
  static const base::Obj empty;
  return h.preset ? *h.preset : empty;
}

void loadParams(const Host& h, std::vector<Param>& ps) {
  if (!h.preset) return;
  for (auto& p : ps) {
    double v;
    if (unitAt(*h.preset, p.Name, v)) p.V = p.Def = v;
  }
}

Param mkParam(const char* name, double def, int slot) {
  Param p;
  p.Name = name;
  p.V = p.Def = def;
  // A slot outside the palette leaves Color as it was; otherwise it points into ui::pal itself.
  if (slot >= 0 && size_t(slot) < ui::pal.size()) p.Color = &ui::pal[size_t(slot)];
  return p;
}

namespace {
std::map<const Inst*, std::weak_ptr<fxOps>>& opsMap() {
  static std::map<const Inst*, std::weak_ptr<fxOps>> m;
  return m;
}
}  // namespace

// The map holds weak references, so the pointer is borrowed: it lasts only while another owner,
// such as the instance's dispose closure, keeps the ops.
fxOps* opsOf(const Inst* in) {
  auto it = opsMap().find(in);
  if (it == opsMap().end()) return nullptr;
  auto p = it->second.lock();
  return p.get();
}

void setOps(const Inst* in, std::shared_ptr<fxOps> ops) {
  auto& m = opsMap();
  // Sweeping expired entries at each insertion keeps the map from growing with devices that are
  // gone.
  for (auto it = m.begin(); it != m.end();) it = it->second.expired() ? m.erase(it) : std::next(it);
  m[in] = ops;
}

}  // namespace devices
