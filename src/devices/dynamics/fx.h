// What the dynamics devices share on the main thread: the back history, the sidechain tie, the
// saved-settings readers and the seam where the common effect frame will sit.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/devices.h"
#include "devices/dynamics/dynamics.h"
#include "wa/wa.h"

namespace dyn {

// Back snapshots: at most 64, the oldest dropped; never saved.
template <class Snap>
struct backList {
  std::deque<Snap> q;
  void push(Snap s) {
    q.push_back(std::move(s));
    while (q.size() > 64) q.pop_front();
  }
  bool pop(Snap& out) {
    if (q.empty()) return false;
    out = std::move(q.back());
    q.pop_back();
    return true;
  }
};

// A device's link to the channel whose sound keys it. The mixer's own link replaces this when
// it lands; until then the device binds by name (and by the stable id when the channel has one)
// through the host's sidechain hooks, which wire the compensating tap.
struct scTie {
  devices::Sidechain sc;
  wa::NodeP dst;
  std::weak_ptr<song::Track> track;
  std::string want;  // a remembered name that no channel bears yet
  int64_t wantId = 0;
  std::function<void()> unhook, changed;

  bool active() const { return !track.expired(); }
  std::string name() const;
  // Binds a channel (null unbinds) and tells the device.
  void link(const std::shared_ptr<song::Track>& t);
  // "scid" above 0 binds by id; else "sc": empty unbinds, another name unbinds and is remembered.
  void load(const base::Obj& o);
  // "sc" (the bound name or the remembered one) and "scid" when nonzero.
  void save(base::Obj& o) const;
  // Unbinds a channel that left the song; binds a remembered name once a channel bears it.
  void watch();
  ~scTie() {
    if (unhook) unhook();
  }
};

// The first entry under k when it is a finite number.
bool numAt(const base::Obj& o, std::string_view k, double& out);
// A tile value: the first finite number under k, clamped to 0..1.
bool unitAt(const base::Obj& o, std::string_view k, double& out);
// The host's preset, or an empty record.
const base::Obj& presetOf(const devices::Host& h);
// Loads saved values as values and defaults (the framework's applyPreset, over the host's
// preset; a missing preset leaves the parameters).
void loadParams(const devices::Host& h, std::vector<devices::Param>& ps);
devices::Param mkParam(const char* name, double def);
double clampUnit(double v);

}  // namespace dyn
