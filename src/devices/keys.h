// Automatable parameter keys and the mappable targets of a device panel.
//
// A key names a value of a device's settings object: a plain key a float or bool entry, "p.N"
// element N of the "p" list. Every user (automation, modulation, mappings, randomize) sees a
// key's value normalised to 0..1; stepped keys (whole-number indexes) spread their range over it.
// The target side of mappings finds the control under a window point inside a device frame and
// names it by parameter key or by element path (child indexes from the frame), so that a link
// still finds its control after the panel is rebuilt.
// Main thread only.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/contract.h"

namespace devices {

// ---- keys ----

// The keys automation leaves alone on every device (plug-in parameter keys keep clear of them).
const std::vector<std::string>& neverAutoKeys();

struct stepR {
  double lo = 0, hi = 0;
};
// The stepped range of a key of a device code, or none.
std::optional<stepR> stepOf(const std::string& code, const std::string& key);

double normK(const Device* d, const std::string& key, double x);
double rawK(const Device* d, const std::string& key, double x);
// The device's live values: `vals`, else `getParams`, else an empty object.
base::ObjP curVals(const Device& d);
// The raw value of a key in a values object; 0 when missing or of another type.
double getK(const base::Obj& vals, const std::string& key);
double getKD(const Device& d, const base::Obj& vals, const std::string& key);
// Writes one normalised value through the device's setParams (one single-entry object).
void setK(Device& d, const std::string& key, double x);
// The automatable keys, cached on the device until its key revision changes.
const std::vector<std::string>& autoKeys(Device& d);
std::string keyName(const Device& d, const std::string& key);
// A copy without empty records; emptiness is judged before pruning, and lists keep theirs.
base::Value prune(const base::Value& v);

// ---- mappable targets ----

// A target under the pointer, as a mapping link names it.
struct Target {
  Device* d = nullptr;
  std::weak_ptr<song::Track> t;
  std::string k, path, g;
  bool point = false;
  double lx = 0, ly = 0;
};

// One mappable area of a device in frame units.
struct liveZone {
  ui::Rect r;
  Target b;
  ui::El* el = nullptr;
  bool point = false;
};

// Registers the whole element as the zone of a key.
void zoneAll(Host& h, ui::El* el, const std::string& key);
// A two-axis pad: the left strip for the vertical key, the bottom strip for the horizontal one.
void zoneXY(Host& h, ui::El* el, const std::string& keyX, const std::string& keyY);
std::string elPath(const Device& d, const ui::El* el);
ui::El* elAt(const Device& d, const std::string& path);
std::vector<liveZone> zonesOf(Device& d);
// The smallest zone under a window point, or none (also when no channel holds the device).
std::optional<Target> targetAt(Device& d, double X, double Y);

}  // namespace devices
