// The registry of device kinds, the list of live devices and the pickers.
#include <algorithm>
#include <unordered_map>

#include "devices/budget.h"
#include "devices/devices.h"

namespace devices {

Device::~Device() {
  auto detach = [](const ui::ElP& el) {
    if (el && el->Parent) el->Parent->Remove(el.get());
  };
  detach(fr);
  if (inst) detach(inst->el);
  budgetGive(cost);
}

std::vector<DevDefP> devDefs;
std::unordered_map<std::string, DevDefP> devByCode;
Hooks hooks;

namespace {

// One row of the built-in kinds, in registration order. `create` is the kind's create function
// once its family is part of the build; rows without one are not registered, so projects and the
// browser treat their codes as unknown instead of making silent devices.
struct KindRow {
  const char* code;
  const char* kind;
  const char* label;
  double h;
  bool fixed;
  std::function<InstP(Host&)> create;
};

const std::vector<KindRow>& kindTable() {
  static const std::vector<KindRow> rows = {
      {"du-2", "instrument", "instrument", 600, false, {}},
      {"di-8", "instrument", "instrument", 600, false, {}},
      {"xs-12", "instrument", "instrument", 600, false, {}},
      {"ro-6", "instrument", "instrument", 600, false, {}},
      {"xh-16", "instrument", "instrument", 600, false, {}},
      {"xl-3", "instrument", "instrument", 600, false, {}},
      {"xb-24", "instrument", "instrument", 600, false, {}},
      {"xo-3", "instrument", "instrument", 600, false, {}},
      {"xz-2", "instrument", "instrument", 600, false, {}},
      {"xy-3", "instrument", "instrument", 600, false, {}},
      {"xi-6", "instrument", "instrument", 600, false, {}},
      {"xj-8", "instrument", "instrument", 600, false, {}},
      {"xt-9", "instrument", "instrument", 600, false, {}},
      {"xe-4", "instrument", "instrument", 600, false, {}},
      {"xk-88", "instrument", "instrument", 600, false, {}},
      {"xn-2", "instrument", "instrument", 600, false, {}},
      {"ru-1", "instrument", "instrument", 600, false, {}},
      {"xm-128", "instrument", "instrument", 600, false, {}},
      {"vo-24", "instrument", "instrument", 600, false, {}},
      {"xe-1", "effect", "echo", 300, false, {}},
      {"xv-1", "effect", "reverb", 300, false, {}},
      {"xf-1", "effect", "flanger", 300, false, {}},
      {"xt-4", "effect", "delay", 300, false, {}},
      {"xc-1", "effect", "compressor", 300, false, {}},
      {"xa-1", "note", "arpeggiator", 300, false, {}},
      {"xq-1", "effect", "eq", 300, false, {}},
      {"xk-1", "note", "scale", 300, false, {}},
      {"xg-1", "effect", "fattener", 300, false, {}},
      {"xc-60", "effect", "tape", 300, false, {}},
      {"xn-1", "effect", "dust", 300, false, {}},
      {"xw-1", "effect", "limiter", 300, false, {}},
      {"xd-1", "effect", "drive", 300, false, {}},
      {"xc-3", "effect", "chorus", 300, false, {}},
      {"xr-1", "effect", "ring", 300, false, {}},
      {"xs-1", "effect", "shimmer", 300, false, {}},
      {"xj-2", "effect", "vapor tape", 300, false, {}},
      {"xh-1", "note", "humanize", 300, false, {}},
      {"xm-2", "effect", "lumen", 300, false, {}},
      {"xm-3", "effect", "pet", 300, false, {}},
      {"xf-6", "effect", "phaser", 300, false, {}},
      {"xv-4", "effect", "filter", 300, false, {}},
      {"xg-2", "effect", "gate", 300, false, {}},
      {"xb-12", "effect", "crush", 300, false, {}},
      {"xb-3", "effect", "press", 300, false, {}},
      {"xs-6", "effect", "hush", 300, false, {}},
      {"xp-24", "effect", "stairs", 300, false, {}},
      {"xw-2", "effect", "wide", 300, false, {}},
      {"xc-4", "note", "chord", 300, false, {}},
      {"xt-8", "note", "tumble", 300, false, {}},
      {"xl-6", "effect", "lfo", 300, false, {}},
      {"xa-4", "effect", "env", 300, false, {}},
      {"xt-53", "effect", "tuner", 300, false, {}},
      {"xk-7", "effect", "retune", 300, false, {}},
      {"xv-40", "effect", "vocoder", 300, false, {}},
      // The channel strip: always last, never offered to the user.
      {"master", "effect", "master", 150, true, {}},
  };
  return rows;
}

// The live devices by address. Devices that went without untrack (the kinds' own tests drop
// theirs) are swept out once the map has doubled since the last sweep: a scan at every device
// made or let go took a song of 64,000 effects minutes to open and to close.
struct liveT {
  std::unordered_map<const Device*, std::weak_ptr<Device>> by;
  size_t swept = 0;  // the size after the last sweep
};
liveT live;

}  // namespace

namespace {
// A code's place in the kinds table; codes the table does not know come after all of them.
size_t tableIndex(const std::string& code) {
  const auto& t = kindTable();
  for (size_t i = 0; i < t.size(); i++)
    if (code == t[i].code) return i;
  return t.size();
}
}  // namespace

void registerKind(DevDef d) {
  auto p = std::make_shared<DevDef>(std::move(d));
  auto it = std::find_if(devDefs.begin(), devDefs.end(), [&](const DevDefP& x) { return x->code == p->code; });
  if (it != devDefs.end()) {
    *it = p;
  } else {
    // The families register their kinds from their own libraries, in any order: the list keeps
    // the kinds table's order all the same.
    size_t at = tableIndex(p->code);
    auto pos = std::find_if(devDefs.begin(), devDefs.end(), [&](const DevDefP& x) { return tableIndex(x->code) > at; });
    devDefs.insert(pos, p);
  }
  devByCode[p->code] = p;
}

void registerPlugin(DevDef d) {
  auto p = std::make_shared<DevDef>(std::move(d));
  devByCode[p->code] = p;
}

void registerAll() {
  for (auto& r : kindTable()) {
    if (!r.create) continue;
    registerKind(DevDef{r.code, r.kind, r.label, 900, r.h, r.fixed, r.create});
  }
  // The scanned plug-ins join after these: the start step calls the plug-in layer's start next.
}

DevDefP findDef(const std::string& code) {
  auto it = devByCode.find(code);
  return it == devByCode.end() ? nullptr : it->second;
}

bool isNote(const Device& d) { return d.D && d.D->kind == "note"; }

void track(const DeviceP& d) {
  if (!d) return;
  if (live.by.size() >= 2 * live.swept + 64) {
    std::erase_if(live.by, [](const auto& e) { return e.second.expired(); });
    live.swept = live.by.size();
  }
  live.by[d.get()] = d;
}

void untrack(const Device* d) {
  live.by.erase(d);
  live.swept = std::min(live.swept, live.by.size());
}

void unholdAll() {
  for (auto& [p, w] : live.by)
    if (auto d = w.lock()) d->held = false;
}

}  // namespace devices
