// The command table and the rules that turn it into working keys.
//
// Design note. `cmds` is the one list of keyboard commands: rebindable rows, whose keys the user
// may change, and fixed rows that only document built-in keys so that listings and clash checks
// know them. A command's keys live in a settings record under "keys" (id to a list of combination
// texts); an id without an entry has its defaults. `keysLoad` merges what the user stored with the
// defaults at start, migrating the older one-key-per-command form. Every key press reads the live
// settings afresh (`scopeCmd`, `globalCmd`); nothing is cached. Combinations are texts ("shift alt
// cmd" in that order, then the key name) compared in normal form, where "+" and "shift =" are "=".
// Main thread only.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "song/song.h"

namespace ui {
struct Ev;
}

namespace shell {

struct cmdT {
  std::string id;
  std::string name;
  std::string group;
  std::string scope;
  std::vector<std::string> def;
  bool fixed = false;
  std::string show;  // fixed rows: what listings show in place of keys, as written
};

struct cmdGroup {
  std::string id, label;
};

// The command table in listing order; built on the first call, never changed after.
const std::vector<cmdT>& cmds();
// The row of an id, or null. Both "play notes" rows share one id; this gives the live play row.
const cmdT* cmdById(std::string_view id);
// A fresh copy of the whole table.
std::vector<cmdT> buildCmds();
// The groups in listing order.
const std::vector<cmdGroup>& cmdGroups();
// The display name of a scope ("global" is "everywhere"), or "" for an unknown one.
std::string scopeName(std::string_view scope);
// The single default key of an id in the key format before version 2, or "".
std::string v1Default(std::string_view id);
// The key format version that `keysLoad` writes.
constexpr int keysVersion = 2;

// A new default key object: every rebindable row's id mapped to its default list.
base::ObjP keysDefault();
// The command's current keys in the settings (null settings: the defaults).
std::vector<std::string> keysOf(const base::Obj* settings, std::string_view id);
inline std::vector<std::string> keysOf(const base::ObjP& s, std::string_view id) { return keysOf(s.get(), id); }
// Stores the keys of one command in the settings' "keys" object.
void setKeys(base::Obj& settings, std::string_view id, std::vector<std::string> keys);

// The combination in the form comparisons use.
std::string comboNorm(std::string_view combo);
bool sameCombo(std::string_view a, std::string_view b);
// Commands (table order) using the combination in a scope where it would clash with id's row.
std::vector<const cmdT*> clashes(const base::Obj& settings, std::string_view id, std::string_view combo);
// Rebindable commands whose keys id's row would hide, or that would hide it, in a related scope.
std::vector<const cmdT*> shadows(const base::Obj& settings, std::string_view id, std::string_view combo);
// The merged key object from what was stored (null: nothing) and the stored version.
base::ObjP keysLoad(const base::ObjP& stored, double version);

// The key name of an event as combinations spell it ("space", "del", lower case otherwise).
std::string comboKey(const ui::Ev& e);
// The event's combination in normal form; cmdHeld stands for the command modifier.
std::string comboWith(const ui::Ev& e, bool cmdHeld);
// Whether the command modifier is the Meta key (the platform's name contains "darwin"); false
// here, so "cmd" is the Control key and is shown as "ctrl".
extern const bool onMac;
// The form the global dispatcher uses: "cmd" is the command modifier alone.
std::string comboOf(const ui::Ev& e);
// The id of the rebindable command of the scope bound to the event in the live settings, or "".
// Control or the Windows key counts as "cmd".
std::string scopeCmd(const ui::Ev& e, std::string_view scope);
// The id of the "global" command bound to a combination in normal form, or "".
std::string globalCmd(std::string_view combo);

// Where the clip editor stands, told by the views that own it; unset parts read as "not there".
struct keyPlaceT {
  std::function<song::View()> view;     // the main view
  std::function<bool()> ceEditable;     // the clip editor holds an editable note clip
  std::function<std::string()> ceView;  // "roll", "steps" or "tracker"
  std::function<bool()> ceTyping;       // the piano roll's typing keyboard is on
  std::function<bool()> modal;          // a modal dialog is open
};
extern keyPlaceT keyPlace;
// The local scopes active now, in the order in which they take keys.
std::vector<std::string> localScopes();
// Whether an active local scope takes this key press.
bool localTakes(const ui::Ev& e);

// How a combination is shown ("shift ctrl z", "num +", "?").
std::string keyText(std::string_view combo);
std::string keysText(const std::vector<std::string>& combos);
// What listings show for a row's keys.
std::string cmdKeysText(const cmdT& row);

}  // namespace shell
