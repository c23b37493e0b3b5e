// The command table, default and stored key bindings, clashes, local scopes and key texts.
#include "shell/keymap.h"

#include <cmath>
#include <map>

#include "base/settings.h"
#include "ui/ui.h"

namespace shell {

// Builds one table of commands, merges stored keys with its defaults, and turns a key event into
// the id of the command bound to it. An event becomes a normalised text in comboWith, and boundIn
// compares that with the keys keysOf reads from the live settings on each call, so a change to
// those settings counts from the next key press. Clash checks, loading and listings use the same
// table and keysOf. The keyPlace callbacks decide which local scopes localTakes considers.
keyPlaceT keyPlace;

namespace {

// The clip editor's note tools (key letter, label) and piano roll tools (name, key), in the order
// its toolbars list them.
const std::vector<std::pair<const char*, const char*>> noteTools = {
    {"r", "randomize"}, {"s", "strum"}, {"a", "arpeggiate"}, {"q", "quantize"},
    {"u", "chop"},      {"l", "articulate"}, {"k", "limit"},  {"x", "scale levels"},
    {"y", "flip"},      {"o", "lfo"},   {"m", "claw machine"},
};
// The pairs run the other way round from noteTools: the name comes first and becomes part of the
// id, as in "tool:draw". Swapping a pair would still compile but change the id under which keys
// are stored.
const std::vector<std::pair<const char*, const char*>> rollTools = {
    {"draw", "p"}, {"paint", "b"}, {"delete", "d"}, {"mute", "t"},
    {"slice", "c"}, {"select", "e"}, {"zoom", "z"}, {"playback", "y"},
};

const char* trackerNoteKeys = "zsxdcvgbhnjm,l.;/q2w3er5t6y7ui9o0p[=]";
// localTakes searches this string too, so a key added here is not just listed but also held back
// by the piano roll.
const char* liveNoteKeys = "awsedftgyhujkolp;'";

cmdT row(const char* id, const char* name, const char* group, const char* scope,
         std::vector<std::string> def) {
  return {id, name, group, scope, std::move(def), false, ""};
}

// The id is derived from the name, so fixed rows with equal names share an id. The def keys feed
// the clash check, while show is what listings print.
cmdT fixedRow(const char* name, const char* group, const char* scope, std::vector<std::string> def,
              const char* show) {
  return {std::string("fixed:") + name, name, group, scope, std::move(def), true, show};
}

// Splits by byte, which suits the ASCII key strings here: "0123456789" gives ten one-character
// keys. A multi-byte character would be cut apart.
std::vector<std::string> chars(std::string_view s) {
  std::vector<std::string> r;
  for (char c : s) r.emplace_back(1, c);
  return r;
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < v.size(); i++) {
    if (i) r += sep;
    r += v[i];
  }
  return r;
}

struct table {
  std::vector<cmdT> rows;
  // The transparent std::less<> lets cmdById search with a string_view without building a string
  // first.
  std::map<std::string, const cmdT*, std::less<>> byId;
};

table& theTable() {
  // Built once, on the first call. byId holds pointers into rows; moving the finished table hands
  // over the vector's buffer and keeps them valid, but a copied table would have a map pointing
  // into the rows of the original.
  static table t = [] {
    table x;
    x.rows = buildCmds();
    for (auto& r : x.rows) x.byId[r.id] = &r;  // a later row of a shared id wins
    return x;
  }();
  return t;
}

// Related here means that one key in both scopes is a conflict. "clip" and "roll" belong together
// because localScopes can return both at once.
bool clashRelated(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto pair = [&](std::string_view x, std::string_view y) {
    return (a == x && b == y) || (a == y && b == x);
  };
  return pair("global", "live") || pair("clip", "roll");
}

// A local scope and a wide one may share a key without a clash. By default "f5" is both "octave 5"
// in the tracker and the global arranger view. "clip" and "tracker" are related in neither sense,
// as localScopes never returns the two together.
bool shadowRelated(std::string_view a, std::string_view b) {
  auto local = [](std::string_view s) { return s == "clip" || s == "roll" || s == "tracker"; };
  auto wide = [](std::string_view s) { return s == "global" || s == "live"; };
  return (local(a) && wide(b)) || (local(b) && wide(a));
}

// The keys a stored value names: non-empty texts of a list, or one non-empty text.
std::vector<std::string> keysIn(const base::Value& v) {
  std::vector<std::string> r;
  // A list gives several keys and a bare text gives one, so the one-key form still reads: ["f9",
  // ""] and "f9" both yield just "f9".
  if (base::List* l = v.list()) {
    for (auto& e : *l)
      if (auto* s = e.str(); s && !s->empty()) r.push_back(*s);
  } else if (auto* s = v.str(); s && !s->empty()) {
    r.push_back(*s);
  }
  return r;
}

base::Value listOf(const std::vector<std::string>& keys) {
  auto l = base::newList();
  for (auto& k : keys) l->push_back(base::Value(k));
  return base::Value(l);
}

// Finds other commands that use the combination. An unknown id or an empty combination gives an
// empty result, so an unbound command conflicts with nothing.
std::vector<const cmdT*> findUses(const base::Obj& settings, std::string_view id, std::string_view combo,
                                  bool shadowing) {
  std::vector<const cmdT*> out;
  const cmdT* me = cmdById(id);
  if (!me || combo.empty()) return out;
  for (auto& r : cmds()) {
    if (r.id == id) continue;
    // The two modes treat fixed rows differently: shadowing skips them, while a clash check
    // includes them, so that a built-in key such as "escape" is reported when a user tries to bind
    // it globally.
    if (shadowing ? (r.fixed || !shadowRelated(me->scope, r.scope)) : !clashRelated(me->scope, r.scope))
      continue;
    // Fixed rows cannot be rebound, so their table keys count; the others are read from the
    // settings passed in, which need not be the live ones.
    std::vector<std::string> keys = r.fixed ? r.def : keysOf(&settings, r.id);
    for (auto& k : keys)
      if (sameCombo(k, combo)) {
        out.push_back(&r);
        // One matching key is enough, so a command appears once even when several of its keys
        // match.
        break;
      }
  }
  return out;
}

}  // namespace

std::vector<cmdT> buildCmds() {
  std::vector<cmdT> t;
  // The number equals the rows pushed below. It only saves reallocations, so a differing count
  // does no harm: pointers to rows are first taken in theTable, after the vector is complete.
  t.reserve(97);
  t.push_back(row("save", "save project", "file", "global", {"cmd s"}));
  t.push_back(row("saveAs", "save project as", "file", "global", {"shift cmd s"}));
  t.push_back(row("export", "export audio", "file", "global", {"shift cmd e"}));
  t.push_back(row("play", "play / stop", "transport", "global", {"space"}));
  t.push_back(row("loop", "loop on / off", "transport", "global", {"cmd l"}));
  t.push_back(row("prevMarker", "jump to the previous marker", "transport", "global", {"alt ["}));
  t.push_back(row("nextMarker", "jump to the next marker", "transport", "global", {"alt ]"}));
  t.push_back(row("capture", "capture midi into a new clip", "transport", "global", {"shift cmd c"}));
  t.push_back(row("undo", "undo", "edit", "global", {"cmd z"}));
  t.push_back(row("redo", "redo", "edit", "global", {"shift cmd z"}));
  t.push_back(row("copy", "copy notes, blocks or clips", "edit", "global", {"cmd c"}));
  t.push_back(row("cut", "cut notes, blocks or clips", "edit", "global", {"cmd x"}));
  t.push_back(row("paste", "paste notes, blocks or clips", "edit", "global", {"cmd v"}));
  t.push_back(row("selectAll", "select all notes", "edit", "global", {"cmd a"}));
  t.push_back(row("duplicate", "duplicate clip or block", "edit", "global", {"cmd b"}));
  t.push_back(row("delete", "delete clip or block", "edit", "global", {"del"}));
  t.push_back(row("split", "split at the mouse or the playhead", "edit", "global", {"cmd e"}));
  t.push_back(row("join", "join blocks or notes into one", "edit", "global", {"cmd j"}));
  t.push_back(row("midiMap", "midi map mode", "edit", "global", {"cmd m"}));
  t.push_back(row("keyMap", "key map mode", "edit", "global", {"cmd k"}));
  t.push_back(row("viewArr", "arranger", "view", "global", {"f5"}));
  t.push_back(row("viewLaunch", "clip grid", "view", "global", {"f6"}));
  t.push_back(row("viewClip", "clip editor", "view", "global", {"f7"}));
  t.push_back(row("settings", "settings", "view", "global", {"cmd ,", "f10"}));
  t.push_back(row("shortcuts", "keyboard shortcuts", "view", "global", {"cmd /", "shift /"}));
  // An empty default list means the command has no key until the user assigns one.
  t.push_back(row("keyEditor", "edit keybindings", "view", "global", {}));
  t.push_back(row("zoomIn", "zoom in", "view", "global", {"cmd ="}));
  t.push_back(row("zoomOut", "zoom out", "view", "global", {"cmd -"}));
  t.push_back(row("zoomReset", "zoom to 100%", "view", "global", {"cmd 0"}));
  t.push_back(fixedRow("close menus and dialogs", "view", "global", {"escape"}, "esc"));
  t.push_back(row("drawMode", "draw mode on / off", "arranger", "global", {"b"}));
  t.push_back(fixedRow("drag off the grid (no snap)", "edit", "global", {}, "alt drag"));
  t.push_back(fixedRow("copy while dragging", "edit", "global", {}, "shift drag"));
  t.push_back(row("ceQuantize", "quick quantize", "clip", "clip", {"cmd q"}));
  // "cmd l" is also the default of "loop". The scopes are clip and global, so this counts as
  // shadowing and not as a clash, and both defaults stand.
  t.push_back(row("ceLegato", "quick legato", "clip", "clip", {"cmd l"}));
  t.push_back(row("ceChop", "quick chop", "clip", "clip", {"cmd u"}));
  t.push_back(row("ceGlue", "glue notes", "clip", "clip", {"cmd g"}));
  t.push_back(row("ceDeselect", "deselect", "clip", "clip", {"cmd d"}));
  t.push_back(row("ceInsTime", "insert time", "clip", "clip", {"cmd insert"}));
  t.push_back(row("ceDelTime", "delete time", "clip", "clip", {"cmd del"}));
  // The key letter becomes part of the id: {"r", "randomize"} gives id "nt:r", name "randomize..."
  // and key "alt r". Changing a letter in noteTools therefore also changes the id that stored keys
  // refer to.
  for (auto& [k, label] : noteTools)
    t.push_back({std::string("nt:") + k, std::string(label) + "...", "clip", "clip", {std::string("alt ") + k},
                 false, ""});
  t.push_back(fixedRow("move notes", "clip", "clip", {}, "arrows"));
  t.push_back(fixedRow("zoom the piano roll in time", "clip", "clip", {}, "cmd wheel"));
  t.push_back(fixedRow("zoom the piano roll rows", "clip", "clip", {}, "cmd alt wheel"));
  for (auto& [name, key] : rollTools)
    t.push_back({std::string("tool:") + name, std::string(name) + " tool", "roll", "roll", {key}, false, ""});
  t.push_back(row("trkNext", "next column", "tracker", "tracker", {"tab"}));
  t.push_back(row("trkPrev", "previous column", "tracker", "tracker", {"shift tab"}));
  t.push_back(row("trkEnter", "enter the typed value", "tracker", "tracker", {"enter"}));
  t.push_back(row("trkOff", "note off", "tracker", "tracker", {"`", "capslock"}));
  t.push_back(row("trkTop", "first row", "tracker", "tracker", {"home"}));
  t.push_back(row("trkEnd", "last row", "tracker", "tracker", {"end"}));
  t.push_back(row("trkOctDown", "octave down", "tracker", "tracker", {"numpaddivide"}));
  t.push_back(row("trkOctUp", "octave up", "tracker", "tracker", {"numpadmultiply"}));
  // Gives "trkOct1" on "f1" up to "trkOct8" on "f8". The keys "f5" to "f8" also have global
  // defaults, which is allowed between a local and a wide scope.
  for (int n = 1; n <= 8; n++) {
    std::string d = std::to_string(n);
    t.push_back({"trkOct" + d, "octave " + d, "tracker", "tracker", {"f" + d}, false, ""});
  }
  t.push_back(row("trkRowDown", "keys one row down", "tracker", "tracker", {"numpadsubtract", "shift f9"}));
  t.push_back(row("trkRowUp", "keys one row up", "tracker", "tracker", {"numpadadd", "shift f10"}));
  {
    std::vector<std::string> k = chars(trackerNoteKeys);
    // The split at 17 must match trackerNoteKeys: its first 17 characters, "z" to "/", form the
    // lower row and the other 20, "q" to "]", the upper one. Adding a key to the first part means
    // raising both 17s.
    std::vector<std::string> lower(k.begin(), k.begin() + 17), upper(k.begin() + 17, k.end());
    std::string show = join(lower, " ") + "  and  " + join(upper, " ");
    t.push_back(fixedRow("play notes", "tracker", "tracker", k, ""));
    t.back().show = show;
  }
  t.push_back(fixedRow("type values", "tracker", "tracker", chars("0123456789"), "0 - 9"));
  t.push_back(fixedRow("clear a value", "tracker", "tracker", {"."}, "."));
  t.push_back(fixedRow("move the cursor", "tracker", "tracker", {}, "arrows"));
  t.push_back(row("liveOctDown", "octave down", "live", "live", {"z"}));
  t.push_back(row("liveOctUp", "octave up", "live", "live", {"x"}));
  t.push_back(row("liveVelDown", "velocity down", "live", "live", {"c"}));
  t.push_back(row("liveVelUp", "velocity up", "live", "live", {"v"}));
  t.push_back(row("liveRowDown", "keys one row down", "live", "live", {"numpadsubtract", "shift f9"}));
  t.push_back(row("liveRowUp", "keys one row up", "live", "live", {"numpadadd", "shift f10"}));
  {
    std::vector<std::string> k = chars(liveNoteKeys);
    std::string show = join(k, " ");
    t.push_back(fixedRow("play notes", "live", "live", k, ""));
    // The listing text is computed from the key string, so it is set on the finished row and
    // follows any change of the string.
    t.back().show = show;
  }
  t.push_back(fixedRow("launch scene", "live", "live", chars("123456"), "1 - 6"));
  t.push_back(row("mixer", "show or hide the mixer", "mixer", "global", {"f9", "alt cmd m"}));
  t.push_back(row("browser", "show or hide the browser", "browser", "global", {"f8", "alt cmd b"}));
  t.push_back(fixedRow("move in the list", "browser", "global", {}, "arrows"));
  t.push_back(fixedRow("move through channels and clips", "quorvane", "global", {}, "arrows"));
  t.push_back(fixedRow("load the item", "browser", "global", {}, "enter"));
  return t;
}

const std::vector<cmdT>& cmds() { return theTable().rows; }

// The returned pointer stays valid for the life of the table, since the rows are not changed after
// they are built.
const cmdT* cmdById(std::string_view id) {
  auto& m = theTable().byId;
  auto it = m.find(id);
  return it == m.end() ? nullptr : it->second;
}

const std::vector<cmdGroup>& cmdGroups() {
  static const std::vector<cmdGroup> g = {
      {"file", "file"},         {"transport", "transport"}, {"edit", "edit"},       {"view", "view"},
      {"arranger", "arranger"}, {"quorvane", "quorvane"},   {"clip", "clip editor"}, {"roll", "piano roll"},
      {"tracker", "tracker"},   {"live", "live play"},      {"mixer", "mixer"},     {"browser", "browser"},
  };
  return g;
}

std::string scopeName(std::string_view scope) {
  if (scope == "global") return "everywhere";
  if (scope == "live") return "live play";
  if (scope == "clip") return "the piano roll and steps";
  if (scope == "roll") return "the piano roll";
  if (scope == "tracker") return "the tracker";
  return "";
}

// These are old defaults, not current ones: "export" was "cmd e" here, while the table now gives
// it "shift cmd e" and uses "cmd e" for "split". They must stay as they are, because keysLoad
// compares stored values with them.
std::string v1Default(std::string_view id) {
  static const std::map<std::string, std::string, std::less<>> v1 = {
      {"play", "space"},         {"undo", "cmd z"},        {"redo", "shift cmd z"},
      {"save", "cmd s"},         {"saveAs", "shift cmd s"}, {"export", "cmd e"},
      {"settings", "cmd ,"},     {"duplicate", "cmd b"},   {"delete", "del"},
      {"zoomIn", "cmd ="},       {"zoomOut", "cmd -"},     {"zoomReset", "cmd 0"},
      {"midiMap", "cmd m"},      {"keyMap", "cmd k"},      {"copy", "cmd c"},
      {"cut", "cmd x"},          {"paste", "cmd v"},       {"selectAll", "cmd a"},
      {"mixer", "alt cmd m"},    {"prevMarker", "alt ["},  {"nextMarker", "alt ]"},
      {"browser", "alt cmd b"},
  };
  auto it = v1.find(id);
  return it == v1.end() ? "" : it->second;
}

base::ObjP keysDefault() {
  auto o = base::newObj();
  // Entries are appended without looking for an existing key, so rebindable rows need unique ids.
  // The result keeps table order.
  for (auto& r : cmds())
    if (!r.fixed) o->kv.push_back({r.id, listOf(r.def)});
  return o;
}

std::vector<std::string> keysOf(const base::Obj* settings, std::string_view id) {
  if (settings) {
    if (const base::Value* k = settings->find("keys"); k && k->obj()) {
      // An entry that exists wins over the defaults even when it yields no keys. That is how a
      // command stays unbound: an empty list returns an empty list, not def.
      if (const base::Value* v = k->obj()->find(id)) return keysIn(*v);
    }
  }
  const cmdT* r = cmdById(id);
  return r ? r->def : std::vector<std::string>{};
}

// Replaces the command's whole list. Passing an empty list unbinds the command and does not bring
// its defaults back.
void setKeys(base::Obj& settings, std::string_view id, std::vector<std::string> keys) {
  base::Value* k = settings.find("keys");
  // A "keys" value that is missing or not an object is replaced by a new object holding just this
  // command; the others then fall back to their defaults.
  base::ObjP o = k && k->obj() ? k->objP() : base::newObj();
  o->Set(id, listOf(keys));
  settings.Set("keys", base::Value(o));
}

std::string comboNorm(std::string_view combo) {
  std::string s(combo);
  // A lone "+" has no space before it, so the suffix test below would miss it.
  if (s == "+")
    s = "=";
  else if (s.size() >= 2 && s.compare(s.size() - 2, 2, " +") == 0)
    s[s.size() - 1] = '=';
  // Runs after the "+" step so that both spellings meet: "shift cmd +" becomes "shift cmd =" and
  // then "cmd =", and "shift =" becomes "=". Shift is dropped for this key alone; "shift cmd z" is
  // left as it is.
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, " =") == 0) {
    if (size_t p = s.find("shift "); p != std::string::npos) s.erase(p, 6);
  }
  return s;
}

bool sameCombo(std::string_view a, std::string_view b) { return comboNorm(a) == comboNorm(b); }

std::vector<const cmdT*> clashes(const base::Obj& settings, std::string_view id, std::string_view combo) {
  return findUses(settings, id, combo, false);
}

std::vector<const cmdT*> shadows(const base::Obj& settings, std::string_view id, std::string_view combo) {
  return findUses(settings, id, combo, true);
}

// Starts from the defaults, lays the stored changes over them, then removes defaults that collide
// with those changes. Ids in userSet are the ones the user really changed, and their keys are not
// taken away, even if two of them clash.
base::ObjP keysLoad(const base::ObjP& stored, double version) {
  base::ObjP keys = keysDefault();
  std::vector<std::string> userSet;
  auto isUser = [&](const std::string& id) {
    for (auto& u : userSet)
      if (u == id) return true;
    return false;
  };
  // NaN compares false with everything, so without this the version test below would skip the
  // migration.
  if (std::isnan(version)) version = 0;
  if (stored) {
    for (auto& e : stored->kv) {
      const cmdT* r = cmdById(e.K);
      // Entries for unknown ids and for fixed rows are dropped, so they do not reach the merged
      // result.
      if (!r || r->fixed) continue;
      std::vector<std::string> list = keysIn(e.V);
      // An old record holding the old default was not a user's choice, so the command moves to the
      // new default. With version 1 and "export" stored as "cmd e", export gets "shift cmd e";
      // counted as user-set, it would keep "cmd e" and take that key from "split".
      if (version < 2 && e.V.str() && *e.V.str() == v1Default(e.K)) continue;
      // A list equal to the defaults is not marked as user-set, so its keys can still give way
      // below. The separator keeps two keys apart from one key with a space in it.
      if (join(list, "|") == join(r->def, "|")) continue;
      keys->Set(e.K, listOf(list));
      if (!isUser(e.K)) userSet.push_back(e.K);
    }
  }
  // A default key that a user-set command now uses elsewhere in a related scope gives way.
  base::Obj scratch;
  // clashes and setKeys expect a settings record, so the merged keys are wrapped under "keys".
  scratch.Set("keys", base::Value(keys));
  for (auto& r : cmds()) {
    if (r.fixed || isUser(r.id)) continue;
    std::vector<std::string> kept;
    // Each default key is judged by itself. If the user put "play" on "f9", the mixer loses "f9"
    // but keeps "alt cmd m"; a command whose every default is taken ends up with an empty list.
    for (auto& k : r.def) {
      bool taken = false;
      // Shadowing is not considered: a user's key in the clip scope leaves an equal global default
      // in place.
      for (const cmdT* c : clashes(scratch, r.id, k))
        if (isUser(c->id)) taken = true;
      if (!taken) kept.push_back(k);
    }
    if (kept.size() < r.def.size()) setKeys(scratch, r.id, kept);
  }
  return scratch.Rec("keys").first;
}

std::string comboKey(const ui::Ev& e) {
  if (e.Key == " ") return "space";
  // Both keys map to one name, so a command bound to "del" answers to either.
  if (e.Key == "Delete" || e.Key == "Backspace") return "del";
  std::string k = e.Key;
  // Lowers ASCII letters only: "ArrowUp" becomes "arrowup", and the bytes of other characters stay
  // as they are.
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return k;
}

std::string comboWith(const ui::Ev& e, bool cmdHeld) {
  std::string s;
  // The modifiers must be added in this order, since combinations are compared as plain text and
  // stored ones spell it "shift alt cmd". Control with Shift and "+" gives "shift cmd +", which
  // comboNorm turns into "cmd =", the zoom in key.
  if (e.Shift) s += "shift ";
  if (e.Alt) s += "alt ";
  if (cmdHeld) s += "cmd ";
  return comboNorm(s + comboKey(e));
}

// Where onMac is false, Meta with "s" gives just "s" here, whereas scopeCmd would see "cmd s" for
// the same press.
std::string comboOf(const ui::Ev& e) { return comboWith(e, onMac ? e.Meta : e.Ctrl); }

namespace {

// The combination must already be in normal form, because only the stored side is normalised in
// the loop. If two commands of the scope share a key, the one earlier in the table wins.
std::string boundIn(std::string_view scope, const std::string& combo) {
  const base::Obj* live = base::settings.get();
  for (auto& r : cmds()) {
    if (r.fixed || r.scope != scope) continue;
    for (auto& k : keysOf(live, r.id))
      if (comboNorm(k) == combo) return r.id;
  }
  return "";
}

}  // namespace

std::string scopeCmd(const ui::Ev& e, std::string_view scope) {
  return boundIn(scope, comboWith(e, e.Meta || e.Ctrl));
}

std::string globalCmd(std::string_view combo) { return boundIn("global", std::string(combo)); }

std::vector<std::string> localScopes() {
  // A callback that is not set yields the given default, since calling an empty std::function
  // would throw. With none set, the view reads as the arranger and no local scope is active.
  auto get = [](auto& f, auto dflt) { return f ? f() : dflt; };
  if (get(keyPlace.view, song::View::arr) != song::View::clip || get(keyPlace.modal, false) ||
      !get(keyPlace.ceEditable, false))
    return {};
  std::string v = get(keyPlace.ceView, std::string());
  // While the typing keyboard is on, the "roll" scope is left out so that its plain letter keys do
  // not pick tools; the "clip" scope stays active. "roll" comes first and so is asked first.
  if (v == "roll" && !get(keyPlace.ceTyping, false)) return {"roll", "clip"};
  if (v == "tracker") return {"tracker"};
  return {"clip"};
}

bool localTakes(const ui::Ev& e) {
  for (auto& s : localScopes()) {
    // A binding is checked before the character rules, so named keys and combinations with
    // modifiers can be taken as well.
    if (!scopeCmd(e, s).empty()) return true;
    // What remains below is a single printable byte without Control, Alt or Meta. Names such as
    // "Enter" are longer, so they are taken only through a binding.
    if (e.Key.size() != 1 || e.Key[0] == ' ' || e.Meta || e.Ctrl || e.Alt) continue;
    char c = e.Key[0];
    // The tracker takes plain characters even without a binding, as they may be notes or values.
    // With Shift held it takes only capital letters.
    if (s == "tracker" && (!e.Shift || (c >= 'A' && c <= 'Z'))) return true;
    // The roll takes unshifted letters and the live note keys, bound or not: "h" has no tool but
    // is still taken, and so is ";".
    if (s == "roll" && !e.Shift &&
        ((c >= 'a' && c <= 'z') || std::string_view(liveNoteKeys).find(c) != std::string_view::npos))
      return true;
  }
  return false;
}

std::string keyText(std::string_view combo) {
  if (combo.empty()) return "";
  // Must come before the split into words, which would show this as "shift /".
  if (combo == "shift /") return "?";
  static const std::map<std::string, std::string, std::less<>> names = {
      {"numpadsubtract", "num -"}, {"numpadadd", "num +"}, {"numpaddivide", "num /"},
      {"numpadmultiply", "num *"}, {"escape", "esc"},      {"capslock", "caps lock"},
      {"arrowup", "up"},           {"arrowdown", "down"},  {"arrowleft", "left"},
      {"arrowright", "right"},
  };
  std::vector<std::string> words;
  std::string w;
  for (char c : combo) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  // A text of nothing but white space has no words; it is kept as it is, so that words.back()
  // below is valid.
  if (words.empty()) words.emplace_back(combo);
  // Only the last word is the key name, so the modifiers before it are left alone: "shift
  // numpadadd" becomes "shift num +".
  if (auto it = names.find(words.back()); it != names.end()) words.back() = it->second;
  std::string s = join(words, " ");
  // The search resumes four characters on, just past the inserted "ctrl".
  for (size_t p = s.find("cmd"); p != std::string::npos; p = s.find("cmd", p + 4)) s.replace(p, 3, "ctrl");
  return s;
}

std::string keysText(const std::vector<std::string>& combos) {
  std::vector<std::string> t;
  for (auto& c : combos) t.push_back(keyText(c));
  // Two spaces separate the combinations, since single spaces already occur inside them: "f9  alt
  // ctrl m".
  return join(t, "  ");
}

std::string cmdKeysText(const cmdT& row) {
  if (row.fixed) return row.show;
  // Reads the live settings, so a listing shows the user's keys and gives an empty text for an
  // unbound command.
  return keysText(keysOf(base::settings.get(), row.id));
}

}  // namespace shell
