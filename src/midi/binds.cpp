// The link record's target side: the target under the pointer, when two links name one target,
// whether a link is still valid, its value pair and its display names.
#include <algorithm>
#include <cmath>

#include "midi/maps.h"
#include "midi/midi.h"
#include "mod/mod.h"
#include "song/song.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace midi {

// A link names its target by `g` when that is set, else by `k` on a device, else by `path` inside
// the device, and the value and name functions branch in that order. The device is held twice: a
// raw pointer for comparing and a weak one that tells whether it still lives. setDev fills both,
// and bindDev must be asked before the device is touched.
mapState maps;
MapHooks mapHooks;

bindP newBind(const midiBind& b) {
  auto p = std::make_shared<midiBind>(b);
  p->id = ++maps.serial;
  return p;
}

namespace {

// `d` is compared by address and not dereferenced, so a stale pointer may be passed. A device that
// is not in the song gives an empty weak pointer.
std::weak_ptr<devices::Device> findDev(devices::Device* d) {
  if (song::songDev().get() == d) return song::songDev();
  for (auto& t : song::tracks)
    if (t)
      for (auto& x : song::devsOf(*t))
        if (x.get() == d) return x;
  return {};
}

}  // namespace

void setDev(midiBind& b, devices::Device* d) {
  b.d = d;
  b.dw = d ? findDev(d) : std::weak_ptr<devices::Device>();
  // The device was not found in the song at this moment; the flag makes bindDev search again on
  // later calls.
  b.dwLater = d && b.dw.expired();
}

devices::Device* bindDev(const midiBind& b) {
  if (!b.d) return nullptr;
  if (b.dwLater) {
    auto w = findDev(b.d);
    if (w.expired()) return nullptr;
    b.dw = w;
    b.dwLater = false;
  }
  // Once resolved, a dead device fails this lock, so a new device at the same address is not
  // mistaken for it. The returned pointer does not keep the device alive.
  auto p = b.dw.lock();
  return p.get() == b.d ? b.d : nullptr;
}

midiBind fromTarget(const devices::Target& t) {
  midiBind b;
  setDev(b, t.d);
  b.t = t.t;
  b.k = t.k;
  b.path = t.path;
  b.g = t.g;
  b.point = t.point;
  b.lx = t.lx;
  b.ly = t.ly;
  return b;
}

std::pair<double, double> bindRange(const midiBind& b) {
  // Both ends at zero count as no range set; a reversed range such as 1 to 0 passes through
  // unchanged.
  if (b.lo == 0 && b.hi == 0) return {0, 1};
  return {b.lo, b.hi};
}

midiBind songTarget(const std::string& key) {
  midiBind b;
  b.t = song::songTrack;
  setDev(b, song::songDev().get());
  b.k = key;
  return b;
}

std::optional<midiBind> hoverBind() {
  if (hooks.modalOpen && hooks.modalOpen()) return std::nullopt;
  ui::ElP hit = ui::ui.target(ui::ui.px, ui::ui.py);
  if (!hit) return std::nullopt;
  if (auto g = gAt(hit.get(), ui::ui.px, ui::ui.py)) return g;
  for (ui::El* e = hit.get(); e; e = e->Parent) {
    if (e->Class != "frame") continue;
    // The nearest frame decides: without a device or a target in it, outer frames are not tried.
    // The pointer form of any_cast yields null on another type instead of throwing.
    auto* dp = std::any_cast<devices::Device*>(&e->Data);
    if (!dp || !*dp) return std::nullopt;
    auto t = devices::targetAt(**dp, ui::ui.px, ui::ui.py);
    if (!t) return std::nullopt;
    return fromTarget(*t);
  }
  return std::nullopt;
}

bool sameTarget(const midiBind& a, const midiBind& b) {
  if (a.g != b.g || a.d != b.d || a.k != b.k || a.path != b.path || a.point != b.point) return false;
  if (!a.point) return true;
  // Points match by distance: (10, 10) and (13, 14) are 5 apart and count as one target, (10, 10)
  // and (16, 10) are 6 apart and do not.
  return std::hypot(a.lx - b.lx, a.ly - b.ly) < 6;
}

bool bindOK(const midiBind& b) {
  if (!b.g.empty()) return gOK(b.g);
  if (!bindDev(b)) return false;
  if (song::songDev().get() == b.d) return true;
  // Being alive is not enough: the device must still sit on the link's own track, and that track
  // must still be in the song.
  auto t = b.t.lock();
  if (!t || song::indexOf(t.get()) < 0) return false;
  for (auto& d : song::devsOf(*t))
    if (d.get() == b.d) return true;
  return false;
}

bindP bindOf(const std::vector<bindP>& list, const midiBind& target) {
  for (auto& b : list)
    if (b && sameTarget(*b, target) && bindOK(*b)) return b;
  return nullptr;
}

std::optional<getSet> bindValue(const midiBind& b) {
  devices::Device* d = bindDev(b);
  if (!b.g.empty() || !d) return std::nullopt;
  if (!b.k.empty()) {
    if (!d->inst || !d->inst->getParams) return std::nullopt;
    // The closures outlive `b`, so the key is copied; `d` stays a raw pointer, so the pair must
    // not be used after the device is gone.
    std::string k = b.k;
    return getSet{[d, k] { return devices::getKD(*d, *devices::curVals(*d), k); },
                  [d, k](double v) { devices::setK(*d, k, v); }};
  }
  ui::El* el = devices::elAt(*d, b.path);
  const ui::ctlTag* tag = el ? ui::tagOf(*el) : nullptr;
  if (!tag || !tag->get || !tag->set) return std::nullopt;
  return getSet{tag->get, tag->set};
}

std::optional<double> bindGet(const midiBind& b, const base::Obj* vals) {
  devices::Device* d = bindDev(b);
  if (!b.g.empty() || !d) return std::nullopt;
  if (!b.k.empty()) {
    if (!d->inst || !d->inst->getParams) return std::nullopt;
    if (vals) return devices::getKD(*d, *vals, b.k);
    return devices::getKD(*d, *devices::curVals(*d), b.k);
  }
  ui::El* el = devices::elAt(*d, b.path);
  const ui::ctlTag* tag = el ? ui::tagOf(*el) : nullptr;
  // A control without a setter gives no value even for reading, which keeps this in step with
  // bindValue. `vals` plays no part for such path targets.
  if (!tag || !tag->get || !tag->set) return std::nullopt;
  return tag->get();
}

std::string bindName(const midiBind& b) {
  if (!b.g.empty()) return gName(b.g);
  devices::Device* d = bindDev(b);
  if (!d) return b.k.empty() ? "control" : b.k;
  if (!b.k.empty()) return devices::keyName(*d, b.k);
  ui::El* el = devices::elAt(*d, b.path);
  if (!el) return "control";
  if (const ui::ctlTag* tag = ui::tagOf(*el); tag && tag->name) return tag->name();
  if (!el->Title.empty()) return el->Title;
  return el->Class + (b.point ? " point" : "");
}

std::string bindWhere(const midiBind& b) {
  if (!b.g.empty()) return gName(b.g);
  devices::Device* d = bindDev(b);
  // A link whose device is gone reads "removed control", or "removed" and its key if it has one.
  return (d ? mod::plugShort(d->code) : std::string("removed")) + " " + bindName(b);
}

std::string mapLabel(const midiBind& b) {
  if (!b.key.empty()) return b.key;
  if (b.note) return "note " + ui::noteName(b.cc);
  return "cc " + std::to_string(b.cc);
}

void mapRepoint(devices::Device& from, devices::Device& to) {
  for (auto* list : {&maps.midi, &maps.keys})
    for (auto& b : *list)
      if (b && b->d == &from) setDev(*b, &to);
  // The pending pick and the menu's target are links outside both lists, so they need the same
  // move.
  if (maps.pick && maps.pick->d == &from) setDev(*maps.pick, &to);
  if (maps.menuTarget && maps.menuTarget->d == &from) setDev(*maps.menuTarget, &to);
}

}  // namespace midi
