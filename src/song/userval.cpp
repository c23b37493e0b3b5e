// The values the user set for automated parameters (song/userval.h).
#include "song/userval.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "devices/contract.h"
#include "devices/keys.h"
#include "song/song.h"

namespace song {

namespace {

// By device and key; a device's entries go with it (its life token expires).
struct kept {
  std::weak_ptr<char> life;
  std::map<std::string, double> v;
};
std::map<const devices::Device*, kept>& table() {
  static std::map<const devices::Device*, kept> t;
  return t;
}

// Gives the live entry of the device or null. A new device can be allocated at the address of one
// that went, so the pointer alone proves nothing: the life token must be the same too, and a stale
// entry is erased on the way.
kept* find(const devices::Device& d) {
  auto& t = table();
  auto it = t.find(&d);
  if (it == t.end()) return nullptr;
  auto life = it->second.life.lock();
  if (!life || life != d.life) {
    t.erase(it);
    return nullptr;
  }
  return &it->second;
}

}  // namespace

void userKeep(const devices::Device& d, const std::string& k, double v) {
  kept* e = find(d);
  if (!e) {
    // Devices that went leave their entries behind: swept when a new one comes.
    std::erase_if(table(), [](const auto& x) { return x.second.life.expired(); });
    e = &table()[&d];
    e->life = d.life;
  }
  // emplace leaves a key that is already kept: after 0.3 is kept, a call with 0.7 changes nothing
  // until userForget drops the key.
  e->v.emplace(k, v);
}

void userForget(const devices::Device& d, const std::string& k) {
  if (kept* e = find(d)) e->v.erase(k);
}

std::optional<double> userValue(const devices::Device& d, const std::string& k) {
  kept* e = find(d);
  if (!e) return std::nullopt;
  auto it = e->v.find(k);
  if (it == e->v.end()) return std::nullopt;
  return it->second;
}

void userValues(Track& t, const devices::Device& d, base::Obj& o) {
  kept* e = find(d);
  if (!e || e->v.empty()) return;
  int idx = -1;
  const auto& devs = devsOf(t);
  for (size_t i = 0; i < devs.size(); i++)
    if (devs[i].get() == &d) idx = int(i);
  // A lane counts only when it has points; an automation in a clip slot counts by device index and
  // key alone.
  auto automated = [&](const std::string& k) {
    for (const auto& l : t.lanes)
      if (l.d == idx && l.k == k && hasPts(l.pts)) return true;
    for (const auto& c : t.slots)
      if (c)
        for (const auto& a : c->autos)
          if (a.d == idx && a.k == k) return true;
    return false;
  };
  for (const auto& [k, v] : e->v) {
    if (!automated(k)) continue;
    // "p.3" addresses element 3 of the array "p". Trailing text as in "p.3x", an index past the
    // end and a null element are skipped.
    if (k.rfind("p.", 0) == 0) {
      char* end = nullptr;
      const long i = std::strtol(k.c_str() + 2, &end, 10);
      auto [pl, ok] = o.Arr("p");
      if (ok && end && *end == 0 && i >= 0 && size_t(i) < pl->size() && !(*pl)[size_t(i)].isNull())
        (*pl)[size_t(i)] = base::Value(devices::rawK(&d, k, v));
      continue;
    }
    // Only settings already in `o` are replaced, none added. For a boolean, 0.5 and above is true;
    // numbers go from normalised to raw.
    const base::Value* was = o.find(k);
    if (!was) continue;
    if (was->boolean())
      o.Set(k, base::Value(v >= 0.5));
    else if (was->num() || was->integer())
      o.Set(k, base::Value(devices::rawK(&d, k, v)));
  }
}

}  // namespace song
