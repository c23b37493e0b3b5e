// The settings model.
#include "base/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/hooks.h"
#include "base/store.h"
#include "base/toast.h"
#include "ui/scroll.h"
#include "ui/ui.h"

namespace base {

ObjP settings;
ObjP bootSET;
ObjP workCopy;
std::string brokenNote;
Mirror mirror;
double masterLevel = 0.7;

namespace {

ListP emptyList() { return newList(); }

// The surface kinds whose ports the record keeps, in the order of the surface table.
const char* const surfKinds[] = {"launchpad", "mackie", "hui"};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Moves an unreadable settings file aside so that no later write replaces what the user had; an
// older file kept aside stays and the new one takes the next free name.
void keepAside() {
  std::string dir = dataDir();
  std::string from = dir + "/settings.json";
  std::string name = "settings.json.broken";
  for (int i = 2; exists(dir + "/" + name) && i < 100; i++)
    name = "settings.json.broken." + std::to_string(i);
  if (std::rename(from.c_str(), (dir + "/" + name).c_str()) != 0) {
    brokenNote = "settings could not be read: defaults in use, the old file could not be moved";
    return;
  }
  brokenNote = "settings could not be read: defaults in use, the old file is " + name;
}

// A stored number is taken whole, as stored, except where a value out of range would do harm
// before any reader could refuse it: "contrast" at 1e308 paints clip names white on white, a new
// project's tempo or numerator of 1e308 overflows the transport's step arithmetic, a new clip of a
// billion bars or a tuning of a million notes an octave takes the memory, an export tail of 1e9
// seconds never ends and the writers have no other bit depths. Those are brought within what the
// settings offer (the nearest offered value where only a few exist); a value that is no finite
// number takes the default; other types are left to the readers' own fallbacks, and 0 stays where
// a reader gives it a meaning of its own ("tempo"). The other numbers have readers that refuse
// what they cannot use ("buffer", "den", "zoom", "fps", "countIn"), or hold it to what they can
// ("clockOffset", "previewLvl"), so a stored 4 bars of count-in counts 4 bars.
struct numLimit {
  const char* key;
  double lo, hi;
  std::vector<double> steps;  // when not empty, the values offered; the nearest one is taken
  bool zeroKept = false;
};

const std::vector<numLimit>& numLimits() {
  static const std::vector<numLimit> all = {
      {"tempo", 20, 999, {}, true},
      {"num", 1, 32, {}, true},
      {"clipBars", 1, 8, {}},
      {"clipEdo", 1, 1000, {}},
      {"contrast", 0.6, 1.6, {}},
      {"exBits", 16, 24, {16, 24}},
      {"exTail", 0, 4, {}},
  };
  return all;
}

void boundNumbers(Obj& s, const Obj& def) {
  for (const numLimit& l : numLimits()) {
    Value* v = s.find(l.key);
    if (!v || !v->num()) continue;
    double x = *v->num();
    if (!std::isfinite(x)) {
      const Value* d = def.find(l.key);
      x = d && d->num() ? *d->num() : l.lo;
    } else if (x == 0 && l.zeroKept) {
      continue;
    } else if (!l.steps.empty()) {
      x = std::clamp(x, l.lo, l.hi);  // a huge value is nearer no step than another in doubles
      double best = l.steps[0];
      for (double c : l.steps)
        if (std::fabs(c - x) < std::fabs(best - x)) best = c;
      x = best;
    } else {
      x = std::clamp(x, l.lo, l.hi);
    }
    *v = Value(x);
  }
}

}  // namespace

ObjP defaults() {
  ObjP keys = hooks.keysDefault ? hooks.keysDefault() : nullptr;
  if (!keys) keys = newObj();
  auto s = newObj();
  s->kv = {
      {"sampleRate", Value("system")}, {"outDevice", Value("default")},
      {"driver", Value("shared")},     {"buffer", Value(512.0)},
      {"inDevice", Value("default")},  {"midiIn", Value("all")},
      {"fbOut", Value("auto")},        {"velocity", Value("linear")},
      {"clockIn", Value("none")},      {"clockOut", Value(emptyList())},
      {"clockOffset", Value(0.0)},     {"tempo", Value(120.0)},
      {"num", Value(4.0)},             {"den", Value(4.0)},
      {"clipBars", Value(1.0)},        {"clipEdo", Value(12.0)},
      {"scrollSnap", Value(true)},     {"fade", Value(true)},
      {"clipView", Value("roll")},     {"countIn", Value(1.0)},
      {"metro", Value(false)},         {"skin", Value("flat")},
      {"theme", Value("dark")},        {"contrast", Value(1.0)},
      {"zoom", Value(1.0)},            {"fps", Value(0.0)},
      {"exWhat", Value("mix")},        {"exFmt", Value("wav")},
      {"exBits", Value(24.0)},         {"exTail", Value(2.0)},
      {"plugDirs", Value(emptyList())}, {"browseHide", Value(emptyList())},
      {"setupDone", Value(false)},     {"tourDone", Value(false)},
      {"keys", Value(keys)},           {"surface", Value("none")},
  };
  for (const char* k : surfKinds) {
    s->kv.push_back({std::string(k) + "In", Value("auto")});
    s->kv.push_back({std::string(k) + "Out", Value("auto")});
  }
  return s;
}

void loadSettings() {
  brokenNote.clear();
  settings = defaults();
  auto [text, ok] = storeGet("settings");
  ObjP stored;
  if (ok) {
    auto [v, good] = parseJSON(text);
    if (good) stored = v.objP();
    if (!stored) keepAside();
  } else if (exists(dataDir() + "/settings.json")) {
    // There but not readable (a folder, no permission): kept aside the same way.
    keepAside();
  }
  if (stored) {
    for (const KV& e : stored->kv) {
      if (e.K == "keys") continue;
      settings->Set(e.K, e.V);
    }
    const Value* k = stored->find("keys");
    ObjP keys = k ? k->objP() : nullptr;
    if (!keys) keys = newObj();
    const Value* ver = stored->find("keysVer");
    double version = ver && ver->num() ? *ver->num() : 0;
    ObjP merged = hooks.keysLoad ? hooks.keysLoad(keys, version) : keys;
    settings->Set("keys", Value(merged ? merged : newObj()));
    boundNumbers(*settings, *defaults());
  }
  settings->Set("keysVer", Value(2.0));
  syncSET();
  bootSET = newObj();
  bootSET->Set("sampleRate", settings->Get("sampleRate").first);
}

void syncSET() {
  if (!settings) return;
  const Obj& s = *settings;
  mirror.midiIn = s.Str("midiIn").first;
  mirror.velocity = s.Str("velocity").first;
  mirror.clipView = s.Str("clipView").first;
  mirror.clipBars = s.Num("clipBars").first;
  mirror.clipEdo = s.Num("clipEdo").first;
  mirror.countIn = s.Num("countIn").first;
  mirror.scrollSnap = s.Bool("scrollSnap").first;
  mirror.fade = s.Bool("fade").first;
  mirror.metro = s.Bool("metro").first;
  ui::snapOn = mirror.scrollSnap;
  ui::fadeOn = mirror.fade;
  if (hooks.settingsSynced) hooks.settingsSynced();
}

void applySettings() {
  if (hooks.applySettings)
    hooks.applySettings();
  else
    syncSET();
  if (!brokenNote.empty()) {
    notice(brokenNote);
    brokenNote.clear();
  }
}

void storeSettings() {
  if (!settings) return;
  // The first run is done once on this machine: a write from a copy that predates its end (another
  // process of the program still at its welcome, a dialog's working copy) does not undo it, or
  // the next start would greet the user again and forget the choices made there.
  if (auto [stored, ok] = storeGet("settings"); ok) {
    auto [v, good] = parseJSON(stored);
    if (const Obj* o = good ? v.obj() : nullptr)
      for (const char* k : {"setupDone", "tourDone"})
        if (flagOn(*o, k) && !flagOn(*settings, k)) settings->Set(k, Value(true));
  }
  std::string text;
  writeJSON(text, Value(settings));
  storeSet("settings", text);
}

void setWrite(const std::string& key, const Value& v) {
  if (!settings) settings = defaults();
  settings->Set(key, v);
  if (workCopy && workCopy != settings) workCopy->Set(key, cloneJSON(v));
  storeSettings();
}

void flagSet(const std::string& key) { setWrite(key, Value(true)); }

void metroToggle() {
  bool on = settings && flagOn(*settings, "metro");
  setWrite("metro", Value(!on));
  syncSET();
}

bool flagOn(const Obj& s, const std::string& key) {
  const Value* v = s.find(key);
  return v && v->boolean() && *v->boolean();
}

bool jsonEq(const Value* a, const Value* b) {
  std::string x, y;
  writeJSON(x, a ? *a : Value());
  writeJSON(y, b ? *b : Value());
  return x == y;
}

double zoomOf(const Obj& s) {
  double z = s.Num("zoom").first;
  return std::isfinite(z) && z > 0 && z <= 4 ? z : 1;
}

double fpsOf(const Obj& s) {
  double f = s.Num("fps").first;
  return std::isfinite(f) && f >= 1 ? f : 0;
}

double newTempo(const Obj& s) {
  double t = s.Num("tempo").first;
  return std::isfinite(t) && t > 0 ? t : 120;
}

double newNum(const Obj& s) {
  double n = s.Num("num").first;
  return std::isfinite(n) && n >= 1 && n == std::floor(n) ? n : 4;
}

double newDen(const Obj& s) {
  double d = s.Num("den").first;
  return d == 2 || d == 4 || d == 8 || d == 16 ? d : 4;
}

void setMaster(double level) {
  masterLevel = ui::clampF(level, 0, 1);
  if (hooks.master) hooks.master();
}

}  // namespace base
