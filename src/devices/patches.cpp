// Factory and user patches, the settings history, randomize and evolve.
#include "devices/patches.h"

#include <algorithm>
#include <unordered_map>

#include "base/safewrite.h"
#include "base/store.h"
#include "base/toast.h"
#include "devices/keys.h"
#include "devices/frames.h"
#include "ui/timers.h"

namespace devices {

// Applies named settings to a device, stores the user's own and lets a device step back. Applying
// runs in a fixed order: devKeep saves the present settings, the new ones go in through the
// device's setParams or preset, then devChanged tells the device and its host. Storing re-reads
// the store, changes a copy of the code's record, puts it back and writes the whole store. The
// user store, the factory cache and the text of an unreadable store are shared by all devices,
// while the history belongs to each one.
patchStateT pst;

namespace {

// Codes without a factory file are cached too, as an empty list. Growing the map does not move its
// elements, so the references factoryPatches returns hold until clearFactoryCache.
std::unordered_map<std::string, std::vector<factoryPatch>> factoryCache;

// The text of a "patches" store that did not parse, kept until it is copied aside.
std::string damaged;
bool damagedSeen = false;

const std::string storeFile() { return base::dataDir() + "/patches.json"; }

std::optional<std::string> builtIn(const std::string& code) {
  if (auto* s = embeddedPatches(code)) return *s;
  return std::nullopt;
}

constexpr const char* channelKeys[] = {"sc", "scid", "macros", "targets", "macro expr"};

}  // namespace

// Needed after factorySource changes, because a cached list is returned before the source is
// asked.
void clearFactoryCache() { factoryCache.clear(); }

// Text that is not a list gives no patches, and a bad entry is skipped without losing the rest.
// Indexes count kept entries only: a record named "a", the number 5 and a record named "b" give a
// at 0 and b at 1.
std::vector<factoryPatch> parseFactory(const std::string& text) {
  std::vector<factoryPatch> out;
  auto [v, ok] = base::parseJSON(text);
  base::List* l = ok ? v.list() : nullptr;
  if (!l) return out;
  for (auto& e : *l) {
    base::Obj* o = e.obj();
    if (!o) continue;
    auto [name, isText] = o->Str("name");
    if (!isText || name.empty()) continue;
    // Missing params become an empty record, which overDefaults later turns into the plain
    // defaults.
    const base::Value* p = o->find("params");
    base::ObjP params = p && p->obj() ? p->objP() : base::newObj();
    out.push_back({name, params});
  }
  return out;
}

const std::vector<factoryPatch>& factoryPatches(const std::string& code) {
  auto it = factoryCache.find(code);
  if (it != factoryCache.end()) return it->second;
  std::vector<factoryPatch> list;
  // A set factorySource replaces the built-in files entirely; when it returns nothing, there is no
  // fall back to them.
  if (auto text = pst.factorySource ? pst.factorySource(code) : builtIn(code)) list = parseFactory(*text);
  return factoryCache.emplace(code, std::move(list)).first->second;
}

void dropChannelKeys(base::Obj& o) {
  std::erase_if(o.kv, [](const base::KV& e) {
    for (auto* k : channelKeys)
      if (e.K == k) return true;
    return false;
  });
}

// Defaults {a:1, b:2} with s {b:5, c:7} give {a:1, b:5, c:7}. A nested value is replaced whole,
// not merged, and both sides are cloned so that the caller may change the result.
base::ObjP overDefaults(const Device& d, const base::Obj& s) {
  base::ObjP r;
  if (d.inst && d.inst->defaults)
    if (auto def = d.inst->defaults()) r = base::cloneObj(def);
  if (!r) r = base::newObj();
  for (auto& e : s.kv) {
    base::Value v = base::cloneJSON(e.V);
    if (base::Value* at = r->find(e.K))
      *at = std::move(v);
    else
      r->kv.push_back({e.K, std::move(v)});
  }
  return r;
}

// The pointer reaches into userStore, so do not keep it across loadPatches or putCodeRec, which
// can replace the record.
base::Obj* codeRec(const std::string& code) {
  if (!userStore) return nullptr;
  const base::Value* v = userStore->find(code);
  return v ? v->obj() : nullptr;
}

void putCodeRec(const std::string& code, base::ObjP rec) {
  if (!userStore) userStore = base::newObj();
  if (base::Value* v = userStore->find(code))
    *v = base::Value(std::move(rec));
  else
    userStore->kv.push_back({code, base::Value(std::move(rec))});
}

std::vector<std::string> userPatches(const Device& d) {
  std::vector<std::string> names;
  if (base::Obj* o = codeRec(d.code))
    for (auto& e : o->kv) names.push_back(e.K);
  // Byte order puts capitals before small letters: "Zed" comes before "alpha".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<patchEntry> patchList(const Device& d) {
  // "init" must stay first: the picker takes entry 0 as the one it leaves unsorted, and patchStep
  // relies on the list not being empty.
  std::vector<patchEntry> l = {{"init", -1, 0}};
  if (d.inst && d.inst->presets) {
    auto names = d.inst->presets();
    for (size_t i = 0; i < names.size(); i++) l.push_back({names[i], int(i), 0});
  }
  const auto& f = factoryPatches(d.code);
  for (size_t i = 0; i < f.size(); i++) l.push_back({f[i].name, -3, int(i)});
  for (auto& n : userPatches(d)) l.push_back({n, -2, 0});
  return l;
}

void loadPatch(Device& d, const std::string& name, int factory, int file) {
  if (!d.inst) return;
  if (factory == -2) {
    // A user patch that another window removed meanwhile: nothing is applied, and neither the
    // history nor the shown name may suggest otherwise.
    base::Obj* rec = codeRec(d.code);
    const base::Value* v = rec ? rec->find(name) : nullptr;
    // Works on a clone, so the keys dropped below stay untouched in the store.
    base::Value pruned = v ? prune(base::cloneJSON(*v)) : base::Value();
    base::ObjP o = pruned.objP();
    if (!o) {
      base::notice("the patch " + cut40(name) + " is gone");
      return;
    }
    devKeep(d);
    dropChannelKeys(*o);
    if (d.inst->setParams) d.inst->setParams(*o);
  } else if (factory == -3) {
    devKeep(d);
    const auto& f = factoryPatches(d.code);
    if (file >= 0 && size_t(file) < f.size()) {
      base::ObjP o = overDefaults(d, *f[size_t(file)].params);
      dropChannelKeys(*o);
      if (d.inst->setParams) d.inst->setParams(*o);
    }
  } else if (factory == -1) {
    devKeep(d);
    if (d.inst->defaults && d.inst->setParams)
      if (auto def = d.inst->defaults()) d.inst->setParams(*def);
  } else {
    devKeep(d);
    if (d.inst->preset) d.inst->preset(factory);
  }
  // Set before devChanged, so that whatever the host's edited callback runs already sees the new
  // name.
  d.patch = name;
  devChanged(d);
}

void patchStep(Device& d, int dir) {
  auto l = patchList(d);
  long n = long(l.size());
  long b = -1;
  for (long i = 0; i < n; i++)
    if (l[size_t(i)].name == d.patch) b = i;
  // A name not in the list, such as "random", leaves b at -1. A step of +1 then reaches entry 0,
  // and starting from 0 lets a step of -1 reach the last entry.
  if (b == -1 && dir < 0) b = 0;
  // The remainder of a negative number is negative in C++, hence the added n: with n = 5, b = 0
  // and dir = -1 it gives (-1 + 5) % 5 = 4.
  long i = ((b + dir) % n + n) % n;
  auto& e = l[size_t(i)];
  loadPatch(d, e.name, e.factory, e.file);
}

bool storePatch(Device& d, const std::string& name) {
  if (!d.inst || !d.inst->getParams) return false;
  // Must come before the record is looked up, or the write would drop patches another window
  // stored meanwhile.
  loadPatches();
  base::ObjP cur = d.inst->getParams();
  base::ObjP s = cur ? base::cloneObj(cur) : base::newObj();
  dropChannelKeys(*s);
  base::Obj* old = codeRec(d.code);
  base::ObjP rec = old ? base::cloneObj(userStore->find(d.code)->objP()) : base::newObj();
  rec->Set(name, base::Value(s));
  putCodeRec(d.code, rec);
  bool ok = savePatches();
  d.patch = name;
  return ok;
}

std::string cleanPatchName(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c != '<' && c != '>' && c != '&' && c != '"') r += c;
  // Trimming follows the removal, so spaces inside removed signs go too: "< pad >" becomes " pad "
  // and then "pad". The result can be empty.
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t a = 0, b = r.size();
  while (a < b && ws(r[a])) a++;
  while (b > a && ws(r[b - 1])) b--;
  return r.substr(a, b - a);
}

void loadPatches() {
  auto [text, exists] = base::storeGet("patches");
  if (!exists) return;
  auto [v, ok] = base::parseJSON(text);
  // Valid JSON that is not a record counts as damaged too; the store in memory then stays as it
  // was.
  if (ok && v.obj()) {
    userStore = v.objP();
    damaged.clear();
    return;
  }
  // Kept so that the next write copies it aside instead of destroying it.
  damaged = std::move(text);
  if (!damagedSeen) base::notice("your saved patches could not be read; they are kept aside");
  damagedSeen = true;
}

bool savePatches() {
  // The copy has to succeed before the store is written. On failure `damaged` keeps its text, so
  // the next save tries the copy again.
  if (!damaged.empty()) {
    std::string err = base::writeFileSafe(base::dataDir() + "/patches.broken.json", damaged);
    if (!err.empty()) {
      base::notice("patches not saved: the old store could not be kept aside (" + err + ")");
      return false;
    }
    damaged.clear();
  }
  std::string text = base::toJSON(base::Value(userStore ? userStore : base::newObj()));
  std::string err = base::writeFileSafe(storeFile(), text);
  if (!err.empty()) {
    base::notice("patches not saved: " + err);
    return false;
  }
  return true;
}

// ---- history, randomize, evolve ----

void devKeep(Device& d) {
  base::ObjP cur = d.inst && d.inst->getParams ? d.inst->getParams() : nullptr;
  // Cloned, so that later changes to the live settings cannot reach into the history.
  d.undo.push_back(cur ? base::cloneObj(cur) : base::newObj());
  if (d.undo.size() > 32) d.undo.erase(d.undo.begin());
}

void devBack(Device& d) {
  if (d.undo.empty()) return;
  base::ObjP s = d.undo.back();
  d.undo.pop_back();
  // The present settings are read first: a device that keeps the text of its settings as last
  // read (a plug-in's state) and takes that text as nothing new would otherwise ignore the kept
  // settings when nothing has read the ones drawn since.
  if (d.inst && d.inst->getParams) d.inst->getParams();
  if (d.inst && d.inst->setParams && s) d.inst->setParams(*s);
  // The history holds settings without names, so no patch name can be claimed for them.
  d.patch.clear();
  devChanged(d);
}

void devChanged(Device& d) {
  // The device settles first, so that the host is told of an edit only when the settings are
  // final.
  if (d.inst && d.inst->settle) d.inst->settle();
  if (d.host.edited) d.host.edited();
}

void devRandomize(Device& d) {
  devKeep(d);
  // A device with its own random button decides itself what to vary, through a synthetic click;
  // for others each automation key gets its own random value.
  ui::BtnP rnd = d.inst && d.inst->bar ? d.inst->bar->rnd : nullptr;
  if (rnd) {
    ui::Ev e;
    e.Name = "click";
    ui::ui.dispatch(e, rnd, false);
  } else {
    // A copy: setting a key may change the list (a device whose key set follows its settings).
    std::vector<std::string> keys = autoKeys(d);
    for (auto& k : keys) setK(d, k, rand01());
  }
  d.patch = "random";
  devChanged(d);
}

void devEvolve(Device& d) {
  // Must precede evolve, which changes the settings the history is to bring back.
  devKeep(d);
  if (d.inst && d.inst->bar && d.inst->bar->evolve) d.inst->bar->evolve();
  d.patch.clear();
  devChanged(d);
}

}  // namespace devices
