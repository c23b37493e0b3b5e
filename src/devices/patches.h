// Patches: named sets of device settings. A device with getParams and setParams has a patch list of
// "init" (its defaults), its own built-in presets, the factory patches shipped for its code, and the
// user's patches for its code from the store key "patches". Each device also keeps a short private
// history of earlier settings (`undo`, at most 32) that randomize, evolve and patch loads push to
// and "back" pops. The patch header in the device's bar and the patch picker sit on top of this.
//
// The user store is re-read before every change and written whole right after it, so two windows
// of the program that change it in turn both keep their patches. A write that fails is told with a
// notice; a store that did not parse is copied aside before anything is written over it.
// Main thread only.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/contract.h"

namespace devices {

struct factoryPatch {
  std::string name;
  base::ObjP params;
};

struct patchEntry {
  std::string name;
  int factory = -1;  // -1 "init", 0.. a built-in preset, -3 a factory patch, -2 a user patch
  int file = 0;      // for -3 the index in the factory list
};

// Every "<code>.json" under assets/patches/ as built into the program; null when there is none.
const std::string* embeddedPatches(const std::string& code);
std::vector<std::string> embeddedPatchCodes();
// What the patches keep on the main thread, as one record: the in-memory user store, and where
// factory texts come from (tests point it at their own; unset, the built-in files).
struct patchStateT {
  base::ObjP userStore = base::newObj();
  std::function<std::optional<std::string>(const std::string&)> factorySource;
};
extern patchStateT pst;
inline base::ObjP& userStore = pst.userStore;
void clearFactoryCache();

const std::vector<factoryPatch>& factoryPatches(const std::string& code);
// Reads one factory file's list; the rules the shipped files are checked against.
std::vector<factoryPatch> parseFactory(const std::string& text);
base::ObjP overDefaults(const Device& d, const base::Obj& s);
std::vector<patchEntry> patchList(const Device& d);
std::vector<std::string> userPatches(const Device& d);
void loadPatch(Device& d, const std::string& name, int factory, int file);
void patchStep(Device& d, int dir);
// False when the store could not be written (a notice says so).
bool storePatch(Device& d, const std::string& name);
std::string cleanPatchName(const std::string& s);
// The five keys that tie a device to its channel and are never stored or applied by a patch.
void dropChannelKeys(base::Obj& o);

void loadPatches();
bool savePatches();
// The code's record in the store, or null when it has none or it is not a record.
base::Obj* codeRec(const std::string& code);
// Puts a code's record back as the value of its first store entry, or appends one.
void putCodeRec(const std::string& code, base::ObjP rec);

// ---- settings history, randomize and evolve ----

void devKeep(Device& d);
void devBack(Device& d);
void devChanged(Device& d);
void devRandomize(Device& d);
void devEvolve(Device& d);

// ---- the patch header and its actions ----

struct ppAct {
  std::string label;
  std::function<void()> fn;
  ui::Rect r;
};

struct deletedPatch {
  std::string name;
  base::ObjP settings;
};
extern std::unordered_map<std::string, deletedPatch> deletedPatches;

void topline(Device& d);
std::vector<ppAct> patchActs(Device& d, ui::El* opener);
// The text a patch button shows: the name shortened while wider than w and longer than one
// character, each pass dropping the last character of the name and appending "..".
std::string fitName(const std::string& name, const ui::Font& f, double w);
// A name cut to its first 40 characters and "..." in labels and dialogs.
std::string cut40(const std::string& name);
void renamePatch(Device& d, const std::string& from, const std::string& to);
void deletePatch(Device& d, const std::string& name);
void restorePatch(Device& d);

}  // namespace devices
