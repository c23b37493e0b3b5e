// Bringing plug-ins back: placeholders on the channels swapped for live devices once a scan found
// their plug-ins, with settings, names, automation, modulation and mappings carried over.
#include <algorithm>

#include "devices/keys.h"
#include "mod/mod.h"
#include "plugins/device.h"
#include "plugins/plugins.h"
#include "song/hooks.h"
#include "song/song.h"

namespace plugins {

devHooks dhooks;

namespace {

// Whether a device is a placeholder whose plug-in is now available.
bool revivable(const devices::DeviceP& d) {
  if (!d || !d->inst || !isPlaceholder(d->inst.get()) || isLoading(d->inst.get())) return false;
  if (!plugParse(d->code).ok) return false;
  const plugInfo* p = plugFind(d->code);
  return p && !p->missing;
}

int indexIn(song::Track& t, const devices::Device* d) {
  const auto& devs = song::devsOf(t);
  for (size_t i = 0; i < devs.size(); i++)
    if (devs[i].get() == d) return int(i);
  return -1;
}

}  // namespace

devices::DeviceP plugSwap(song::Track& t, const devices::DeviceP& old, wa::NodeP out) {
  base::ObjP saved = old->inst && old->inst->getParams ? old->inst->getParams() : nullptr;
  devices::DeviceP nd = song::mkDev(t, old->code, nullptr, std::move(out));
  if (!nd) return nullptr;
  if (saved && nd->inst && nd->inst->setParams) nd->inst->setParams(*saved);
  if (!old->name.empty()) {
    nd->name = old->name;
    if (nd->inst && nd->inst->label) {
      nd->inst->label->Fn = nullptr;
      nd->inst->label->S = old->name;
    }
  }
  const std::vector<std::string>& keys = devices::autoKeys(*nd);
  auto has = [&keys](const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  // The new device takes the old one's place in the chain, so lanes and clip entries keep their
  // device index; those of keys it lacks go.
  int at = indexIn(t, old.get());
  if (at >= 0) {
    std::erase_if(t.lanes, [&](const song::Lane& l) { return l.d == at && !has(l.k); });
    for (auto& c : t.slots)
      if (c) std::erase_if(c->autos, [&](const song::ClipAuto& a) { return a.d == at && !has(a.k); });
  }
  mod::modRepoint(*old, *nd);
  if (dhooks.mapRepoint) dhooks.mapRepoint(*old, *nd);
  song::disposeDev(old);
  return nd;
}

void plugRevive() {
  // Each live device opens its plug-in on a thread of its own, its loading placeholder in the chain
  // meanwhile (plugCreate), so plug-ins that hang as they start hold up neither the window nor
  // one another.
  for (auto& tp : song::tracks) {
    if (!tp) continue;
    song::Track& t = *tp;
    if (t.frozen || t.freezing || !t.instDev || !t.instDev->fr) continue;
    bool any = false;
    if (!t.dev.empty() && revivable(t.instDev) && t.instDev->code == t.dev) {
      devices::DeviceP old = t.instDev;
      if (devices::DeviceP nd = plugSwap(t, old, t.in)) {
        // Placed before the old one goes, so the chain's index of the device stays the same.
        t.instDev = nd;
        t.inst = nd->inst;
        any = true;
      }
    }
    for (auto& f : t.fx) {
      if (!revivable(f)) continue;
      devices::DeviceP old = f;
      if (devices::DeviceP nd = plugSwap(t, old, nullptr)) {
        f = nd;
        any = true;
      }
    }
    if (any) {
      song::wire(t);
      if (song::hooks.renderChain) song::hooks.renderChain(t);
    }
  }
}

}  // namespace plugins
