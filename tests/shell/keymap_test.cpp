// The command table, stored bindings and their migration, clashes and shadows, local scopes and
// key texts.
#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "base/settings.h"
#include "shell/keymap.h"
#include "ui/ui.h"

using namespace shell;
using namespace base;

namespace {

// Joins a key list with "|" so that one text comparison checks keys, count and order together:
// {"cmd ,", "f10"} gives "cmd ,|f10". An empty list gives "", which the tests read as "no key".
std::string keys(const std::vector<std::string>& v) {
  std::string s;
  for (auto& k : v) s += (s.empty() ? "" : "|") + k;
  return s;
}

// Keeps the order of the rows, so a comparison with a literal list also checks the order in which
// clashes and shadows are reported.
std::vector<std::string> ids(const std::vector<const cmdT*>& rows) {
  std::vector<std::string> r;
  for (auto* c : rows) r.push_back(c->id);
  return r;
}

bool has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result; after a
// parse error the test goes on with whatever value came back.
base::ObjP parsed(const std::string& t) {
  auto [v, ok] = base::parseJSON(t);
  EXPECT_TRUE(ok) << t;
  return v.objP();
}

// Builds an event without dispatching it. The flags come in the order shift, alt, ctrl, meta, so
// key("s", false, false, true) is Ctrl+S and a fifth argument is the Windows key.
ui::Ev key(std::string k, bool shift = false, bool alt = false, bool ctrl = false, bool meta = false) {
  ui::Ev e;
  e.Name = "keydown";
  e.Key = std::move(k);
  e.Shift = shift;
  e.Alt = alt;
  e.Ctrl = ctrl;
  e.Meta = meta;
  return e;
}

}  // namespace

// Ties together the three marks of a fixed row: the flag, the "fixed:" prefix of its id and a text
// in "show". A row with one of them must have all three. The counts are exact, so a new command
// means changing them here, and the 82 in DefaultObject, which is 97 rows less the 15 fixed ones.
TEST(Commands, TableShape) {
  auto& t = cmds();
  ASSERT_EQ(t.size(), 97u);
  int fixed = 0;
  std::set<std::string> seen;
  std::set<std::string> groups;
  for (auto& g : cmdGroups()) groups.insert(g.id);
  for (auto& r : t) {
    fixed += r.fixed;
    EXPECT_TRUE(groups.count(r.group)) << r.id;
    EXPECT_FALSE(scopeName(r.scope).empty()) << r.id;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(r.fixed, r.id.rfind("fixed:", 0) == 0) << r.id;
    EXPECT_EQ(r.fixed, !r.show.empty()) << r.id;
    // Ids are unique with one exception: "fixed:play notes" stands in the table once for the
    // tracker and once for live play (rows 81 and 91 below).
    if (!seen.insert(r.id).second) {
      EXPECT_EQ(r.id, "fixed:play notes");
    }
  }
  EXPECT_EQ(fixed, 15);
  EXPECT_EQ(cmdGroups().size(), 12u);
  EXPECT_EQ(cmdGroups()[5].label, "quorvane");
  EXPECT_EQ(cmdGroups()[6].label, "clip editor");
  EXPECT_EQ(scopeName("global"), "everywhere");
  EXPECT_EQ(scopeName("clip"), "the piano roll and steps");
  EXPECT_EQ(scopeName("nope"), "");
}

// Samples the table by position, so a row put in or taken out shifts every later sample. Both the
// keys and the shown text are compared: "show" is filled for fixed rows only, while "def" may be
// filled for either sort and is empty for a command that starts without a key, such as
// "keyEditor".
TEST(Commands, Rows) {
  struct Case {
    int n;  // row number, from 1
    const char *id, *name, *group, *scope, *def, *show;
  };
  std::vector<Case> cases = {
      {1, "save", "save project", "file", "global", "cmd s", ""},
      {22, "viewLaunch", "clip grid", "view", "global", "f6", ""},
      {24, "settings", "settings", "view", "global", "cmd ,|f10", ""},
      {25, "shortcuts", "keyboard shortcuts", "view", "global", "cmd /|shift /", ""},
      {26, "keyEditor", "edit keybindings", "view", "global", "", ""},
      {30, "fixed:close menus and dialogs", "close menus and dialogs", "view", "global", "escape", "esc"},
      {32, "fixed:drag off the grid (no snap)", "drag off the grid (no snap)", "edit", "global", "", "alt drag"},
      {40, "ceDelTime", "delete time", "clip", "clip", "cmd del", ""},
      {41, "nt:r", "randomize...", "clip", "clip", "alt r", ""},
      {51, "nt:m", "claw machine...", "clip", "clip", "alt m", ""},
      {53, "fixed:zoom the piano roll in time", "zoom the piano roll in time", "clip", "clip", "", "cmd wheel"},
      {55, "tool:draw", "draw tool", "roll", "roll", "p", ""},
      {62, "tool:playback", "playback tool", "roll", "roll", "y", ""},
      {66, "trkOff", "note off", "tracker", "tracker", "`|capslock", ""},
      {71, "trkOct1", "octave 1", "tracker", "tracker", "f1", ""},
      {78, "trkOct8", "octave 8", "tracker", "tracker", "f8", ""},
      {79, "trkRowDown", "keys one row down", "tracker", "tracker", "numpadsubtract|shift f9", ""},
      {81, "fixed:play notes", "play notes", "tracker", "tracker",
       "z|s|x|d|c|v|g|b|h|n|j|m|,|l|.|;|/|q|2|w|3|e|r|5|t|6|y|7|u|i|9|o|0|p|[|=|]",
       "z s x d c v g b h n j m , l . ; /  and  q 2 w 3 e r 5 t 6 y 7 u i 9 o 0 p [ = ]"},
      {82, "fixed:type values", "type values", "tracker", "tracker", "0|1|2|3|4|5|6|7|8|9", "0 - 9"},
      {83, "fixed:clear a value", "clear a value", "tracker", "tracker", ".", "."},
      {91, "fixed:play notes", "play notes", "live", "live", "a|w|s|e|d|f|t|g|y|h|u|j|k|o|l|p|;|'",
       "a w s e d f t g y h u j k o l p ; '"},
      {92, "fixed:launch scene", "launch scene", "live", "live", "1|2|3|4|5|6", "1 - 6"},
      {93, "mixer", "show or hide the mixer", "mixer", "global", "f9|alt cmd m", ""},
      {96, "fixed:move through channels and clips", "move through channels and clips", "quorvane", "global", "",
       "arrows"},
      {97, "fixed:load the item", "load the item", "browser", "global", "", "enter"},
  };
  for (auto& c : cases) {
    // Row numbers count from 1 and the table from 0: row 22 is cmds()[21]. A sample's number has
    // to stay between 1 and the table's size.
    const cmdT& r = cmds()[size_t(c.n - 1)];
    EXPECT_EQ(r.id, c.id) << c.n;
    EXPECT_EQ(r.name, c.name) << c.n;
    EXPECT_EQ(r.group, c.group) << c.n;
    EXPECT_EQ(r.scope, c.scope) << c.n;
    EXPECT_EQ(keys(r.def), c.def) << c.n;
    EXPECT_EQ(r.show, c.show) << c.n;
  }
}

TEST(Commands, LookupsAndOldDefaults) {
  cmds();
  ASSERT_NE(cmdById("fixed:play notes"), nullptr);
  // Two rows carry this id, tracker at 81 and live at 91, and the lookup gives the later one.
  EXPECT_EQ(cmdById("fixed:play notes")->scope, "live");
  EXPECT_EQ(cmdById("nope"), nullptr);
  EXPECT_EQ(cmdById(""), nullptr);
  EXPECT_EQ(cmdById("trkOct5")->def[0], "f5");
  EXPECT_EQ(v1Default("export"), "cmd e");
  EXPECT_EQ(v1Default("browser"), "alt cmd b");
  // A command that had no key in the old defaults gives an empty text, which is also how the loop
  // below tells the 22 that had one from the rest.
  EXPECT_EQ(v1Default("split"), "");
  int n = 0;
  for (auto& r : cmds()) n += !v1Default(r.id).empty();
  EXPECT_EQ(n, 22);
  // A fresh build is the same table.
  auto b = buildCmds();
  ASSERT_EQ(b.size(), cmds().size());
  for (size_t i = 0; i < b.size(); i++) EXPECT_EQ(b[i].id, cmds()[i].id);
}

// Only commands that can be rebound get an entry, in table order, hence "save" in front and no
// "fixed:" ids. A command without keys is still present, with an empty list.
TEST(KeyBindings, DefaultObject) {
  base::ObjP d = keysDefault();
  EXPECT_EQ(d->kv.size(), 82u);
  EXPECT_EQ(d->kv.front().K, "save");
  EXPECT_EQ(base::toJSON(d->Get("settings").first), R"(["cmd ,","f10"])");
  EXPECT_EQ(base::toJSON(d->Get("keyEditor").first), "[]");
  EXPECT_FALSE(d->Has("fixed:close menus and dialogs"));
}

// A stored entry hides the default even when nothing usable is in it: "redo" as "", "cut" as null
// and "copy" as an object all end with no key. Only an id that is not stored, like "paste", falls
// back to its default. A plain text counts as a list of one, and a list loses its non-texts and
// empty texts, so ["cmd w",3,"","alt w"] leaves two keys.
TEST(KeyBindings, KeysOfAndSetKeys) {
  auto s = parsed(R"({"keys":{"save":["cmd w",3,"","alt w"],"undo":"cmd y","redo":"","cut":null,"copy":{}}})");
  EXPECT_EQ(keys(keysOf(s, "save")), "cmd w|alt w");
  EXPECT_EQ(keys(keysOf(s, "undo")), "cmd y");
  EXPECT_EQ(keys(keysOf(s, "redo")), "");
  EXPECT_EQ(keys(keysOf(s, "cut")), "");
  EXPECT_EQ(keys(keysOf(s, "copy")), "");
  EXPECT_EQ(keys(keysOf(s, "paste")), "cmd v");
  EXPECT_EQ(keys(keysOf(s, "nope")), "");
  EXPECT_EQ(keys(keysOf(base::ObjP(), "play")), "space");
  // "keys" that is no object: defaults everywhere, and a write replaces it.
  auto bad = parsed(R"({"a":1,"keys":"x"})");
  EXPECT_EQ(keys(keysOf(bad, "save")), "cmd s");
  setKeys(*bad, "save", {"f2"});
  EXPECT_EQ(base::toJSON(base::Value(bad)), R"({"a":1,"keys":{"save":["f2"]}})");
  auto none = parsed(R"({"a":1})");
  // Writing creates "keys" when it is missing and leaves the other settings alone. The second
  // write to "play" replaces the first in its place rather than adding to it, so "play" stays
  // ahead of "undo" in the JSON.
  setKeys(*none, "play", {});
  setKeys(*none, "play", {"f3", "f4"});
  setKeys(*none, "undo", {"f5"});
  EXPECT_EQ(base::toJSON(base::Value(none)), R"({"a":1,"keys":{"play":["f3","f4"],"undo":["f5"]}})");
}

// The plus and equals signs count as one key and lose their Shift, since Shift may be what types
// the plus: "shift cmd +" becomes "cmd +" and then "cmd =". Other keys keep Shift, so "shift a"
// stays apart from "a" and "shift cmd z" from "cmd z".
TEST(KeyBindings, NormalFormAndTexts) {
  std::vector<std::pair<std::string, std::string>> norm = {
      {"shift +", "="}, {"shift =", "="}, {"+", "="}, {"cmd +", "cmd ="}, {"shift cmd =", "cmd ="},
      {"shift a", "shift a"}, {"shift cmd +", "cmd ="}, {"=", "="}, {"", ""},
  };
  for (auto& [in, want] : norm) EXPECT_EQ(comboNorm(in), want) << in;
  EXPECT_TRUE(sameCombo("cmd +", "cmd ="));
  EXPECT_FALSE(sameCombo("cmd z", "shift cmd z"));

  // Shown texts differ from stored ones: "cmd" reads as "ctrl", some keys get short names, and
  // "shift /" reads as the character it types. The pair with two spaces between its parts still
  // gives "ctrl /" with one.
  std::vector<std::pair<std::string, std::string>> text = {
      {"shift /", "?"}, {"alt cmd m", "alt ctrl m"}, {"arrowleft", "left"}, {"shift cmd z", "shift ctrl z"},
      {"numpadadd", "num +"}, {"escape", "esc"}, {"capslock", "caps lock"}, {"", ""}, {"cmd  /", "ctrl /"},
      {"shift arrowup", "shift up"}, {"f5", "f5"}, {"`", "`"},
  };
  for (auto& [in, want] : text) EXPECT_EQ(keyText(in), want) << in;
  EXPECT_EQ(keysText({"cmd ,", "f10"}), "ctrl ,  f10");
  EXPECT_EQ(keysText({}), "");
  // Without settings the defaults are shown, whatever an earlier test stored. A fixed row shows
  // its own text as it stands, which is why "cmd wheel" keeps its "cmd" while the keys of "mixer"
  // are turned into "ctrl".
  base::settings = nullptr;
  EXPECT_EQ(cmdKeysText(*cmdById("fixed:zoom the piano roll in time")), "cmd wheel");
  EXPECT_EQ(cmdKeysText(*cmdById("mixer")), "f9  alt ctrl m");
  EXPECT_EQ(cmdKeysText(*cmdById("keyEditor")), "");
}

// Loading starts from the defaults and lays the stored keys over them. A key the user chose is
// then taken away from the defaults it clashes with, so that one key does not end up on two
// commands. The comparison by JSON checks the order of the entries too.
TEST(KeyBindings, Load) {
  std::string defaults = base::toJSON(base::Value(keysDefault()));
  EXPECT_EQ(base::toJSON(base::Value(keysLoad(nullptr, 0))), defaults);
  EXPECT_EQ(base::toJSON(base::Value(keysLoad(base::newObj(), 2))), defaults);

  struct Case {
    const char* what;
    const char* stored;
    double version;
    std::vector<std::pair<std::string, std::string>> want;  // id, keys joined by "|"
  };
  // The version decides what "cmd e" on "export" means. Below 2 it is just the old default, so
  // "export" moves to "shift cmd e" and "split" keeps "cmd e". At version 2 it is the user's
  // choice, so "split" ends with no key. A command loses only the key that clashes: with "f10" on
  // "play", "settings" still has "cmd ,". Scopes matter as well: "b" on a live command empties
  // "drawMode" but not "tool:paint", and on a tracker command it empties neither.
  std::vector<Case> cases = {
      {"old default is dropped", R"({"export":"cmd e"})", 1, {{"export", "shift cmd e"}, {"split", "cmd e"}}},
      {"missing version counts as old", R"({"export":"cmd e"})", 0, {{"export", "shift cmd e"}, {"split", "cmd e"}}},
      {"a user key takes a default away", R"({"export":["cmd e"]})", 2, {{"export", "cmd e"}, {"split", ""}}},
      {"an old single key that is not the old default", R"({"export":"cmd r"})", 1,
       {{"export", "cmd r"}, {"split", "cmd e"}}},
      {"old settings key gets both new keys", R"({"settings":"cmd ,"})", 1, {{"settings", "cmd ,|f10"}}},
      {"same list, same order", R"({"settings":["cmd ,","f10"]})", 2, {{"settings", "cmd ,|f10"}}},
      {"same keys, other order", R"({"settings":["f10","cmd ,"]})", 2, {{"settings", "f10|cmd ,"}}},
      {"unknown and fixed ids dropped", R"({"nope":["f1"],"fixed:move notes":["m"],"fixed:play notes":["q"]})", 2,
       {{"save", "cmd s"}}},
      {"null leaves no key", R"({"save":null})", 2, {{"save", ""}}},
      {"a number leaves no key", R"({"undo":5})", 2, {{"undo", ""}}},
      {"non-texts and empty texts skipped", R"({"redo":[1,"","shift cmd y"]})", 2, {{"redo", "shift cmd y"}}},
      {"an empty list of a keyless command", R"({"keyEditor":[]})", 2, {{"keyEditor", ""}}},
      {"a user key in a related scope", R"({"liveOctDown":["b"]})", 2, {{"drawMode", ""}, {"tool:paint", "b"}}},
      {"a user key in an unrelated scope", R"({"trkNext":["b"]})", 2, {{"drawMode", "b"}, {"trkNext", "b"}}},
      {"normal form counts for clashes", R"({"save":["cmd +"]})", 2, {{"zoomIn", ""}}},
      {"one of two defaults given away", R"({"play":["f10"]})", 2, {{"settings", "cmd ,"}, {"play", "f10"}}},
  };
  for (auto& c : cases) {
    base::ObjP got = keysLoad(parsed(c.stored), c.version);
    // keysOf expects a whole settings object, so the loaded bindings are put under "keys" first.
    // Reading them back this way uses the same rules as the running program.
    base::Obj s;
    s.Set("keys", base::Value(got));
    for (auto& [id, want] : c.want) EXPECT_EQ(keys(keysOf(&s, id)), want) << c.what << ": " << id;
    EXPECT_FALSE(got->Has("nope")) << c.what;
    EXPECT_FALSE(got->Has("fixed:move notes")) << c.what;
  }
  // Apart from what the user set and what gave way, everything keeps its defaults.
  base::ObjP got = keysLoad(parsed(R"({"export":["cmd e"]})"), 2);
  base::ObjP d = keysDefault();
  for (auto& e : d->kv) {
    if (e.K != "export" && e.K != "split") {
      EXPECT_EQ(base::toJSON(got->Get(e.K).first), base::toJSON(e.V)) << e.K;
    }
  }
  // A command that lost its default keeps an entry with an empty list. If the entry were dropped
  // instead, keysOf would fall back to the default and the clash would return.
  EXPECT_EQ(got->kv.size(), d->kv.size());
}

// Two relations between commands on one key: a clash is a conflict the user is asked about, a
// shadow is a local command standing in front of a global one. So "b" on the global "save" clashes
// with "drawMode" alone, while "b" on the clip command "ceQuantize" clashes with the roll's
// "tool:paint". The tracker stands apart from the roll, and against the global scope it shadows
// rather than clashes.
TEST(KeyBindings, ClashesAndShadows) {
  base::Obj s;  // nothing stored: defaults
  EXPECT_EQ(ids(clashes(s, "save", "b")), std::vector<std::string>{"drawMode"});
  EXPECT_TRUE(has(ids(clashes(s, "ceQuantize", "b")), "tool:paint"));
  auto trk = ids(clashes(s, "trkNext", "b"));
  EXPECT_FALSE(has(trk, "drawMode"));
  EXPECT_FALSE(has(trk, "tool:paint"));
  EXPECT_TRUE(has(trk, "fixed:play notes"));  // the tracker's own note keys
  // Fixed rows take part in clashes, unlike in shadows. The tracker uses "5" both as a note key
  // and as a typed value, so both rows come back, in table order.
  EXPECT_EQ(ids(clashes(s, "trkNext", "5")), (std::vector<std::string>{"fixed:play notes", "fixed:type values"}));
  EXPECT_EQ(ids(clashes(s, "save", "escape")), std::vector<std::string>{"fixed:close menus and dialogs"});
  EXPECT_TRUE(clashes(s, "save", "arrowup").empty());  // "arrows" rows hold no keys
  EXPECT_TRUE(clashes(s, "nope", "b").empty());
  EXPECT_TRUE(clashes(s, "save", "").empty());
  EXPECT_EQ(ids(clashes(s, "save", "cmd s")), std::vector<std::string>{});  // its own row is left out
  // Keys are compared in normal form: "shift cmd +" is "cmd =", which belongs to "zoomIn".
  EXPECT_EQ(ids(clashes(s, "zoomReset", "shift cmd +")), std::vector<std::string>{"zoomIn"});
  // A global key clashes with live play: the live keys act everywhere the typing keyboard plays.
  EXPECT_TRUE(has(ids(clashes(s, "save", "z")), "liveOctDown"));

  // Shadows are found from either side: a clip command asking for the key of "play" gets "play",
  // and "play" asking for the key of "ceQuantize" gets "ceQuantize".
  EXPECT_EQ(ids(shadows(s, "ceQuantize", "space")), std::vector<std::string>{"play"});
  EXPECT_EQ(ids(shadows(s, "play", "cmd q")), std::vector<std::string>{"ceQuantize"});
  EXPECT_TRUE(shadows(s, "save", "escape").empty());    // fixed rows never shadow
  EXPECT_TRUE(shadows(s, "ceQuantize", "a").empty());   // the fixed live note keys do not count
  EXPECT_TRUE(shadows(s, "save", "cmd e").empty());     // same scope: a clash, not a shadow
  EXPECT_TRUE(shadows(s, "trkNext", "b").size() == 1);  // drawMode
  // Stored keys count, not the defaults they replaced.
  base::Obj u;
  setKeys(u, "drawMode", {"f12"});
  EXPECT_TRUE(clashes(u, "save", "b").empty());
  EXPECT_EQ(ids(clashes(u, "save", "f12")), std::vector<std::string>{"drawMode"});
}

// "zoomIn" is stored as "cmd +" on purpose: the events below must reach it both as Ctrl+= and as
// Ctrl+Shift++, which works only if the stored key and the pressed one are both brought to normal
// form.
TEST(KeyBindings, EventsToCommands) {
  base::settings = parsed(R"({"keys":{"ceQuantize":["cmd q"],"save":["cmd s"],"zoomIn":["cmd +"]}})");
  EXPECT_EQ(scopeCmd(key("s", false, false, true), "global"), "save");
  EXPECT_EQ(scopeCmd(key("s", false, false, false, true), "global"), "save");  // the Windows key counts
  EXPECT_EQ(comboOf(key("s", false, false, false, true)), "s");                 // ...but not for comboOf
  EXPECT_EQ(comboOf(key("S", true, false, true)), "shift cmd s");
  // comboWith takes "cmd" from its second argument and not from the event. This event has no Ctrl
  // and still gives "cmd", while the later one for "+" holds Ctrl and gives a bare "=".
  EXPECT_EQ(comboWith(key("Q", true, true, false), true), "shift alt cmd q");
  EXPECT_EQ(comboWith(key(" "), false), "space");
  EXPECT_EQ(comboWith(key("Backspace"), false), "del");
  EXPECT_EQ(comboWith(key("Delete"), true), "cmd del");
  EXPECT_EQ(comboWith(key("ArrowUp"), false), "arrowup");
  EXPECT_EQ(comboWith(key("+", true, false, true), false), "=");
  EXPECT_EQ(scopeCmd(key("q", false, false, true), "clip"), "ceQuantize");
  // The lookup stays within the scope it is given: "ceQuantize" belongs to "clip", so the same
  // press finds nothing in "global".
  EXPECT_EQ(scopeCmd(key("q", false, false, true), "global"), "");
  EXPECT_EQ(scopeCmd(key("=", false, false, true), "global"), "zoomIn");
  EXPECT_EQ(scopeCmd(key("+", true, false, true), "global"), "zoomIn");
  EXPECT_EQ(scopeCmd(key("z"), "live"), "liveOctDown");
  EXPECT_EQ(scopeCmd(key("Escape"), "global"), "");  // fixed rows carry out nothing
  EXPECT_EQ(globalCmd("cmd s"), "save");
  EXPECT_EQ(globalCmd("z"), "");  // live keys are not global commands
  EXPECT_EQ(globalCmd("f8"), "browser");
  // The settings are shared by the tests of this program, so they are cleared here; the last check
  // shows that the defaults then answer.
  base::settings = nullptr;
  EXPECT_EQ(globalCmd("cmd s"), "save");
}

TEST(KeyBindings, LocalScopes) {
  struct Case {
    const char* view;
    bool modal, editable;
    const char* ce;
    bool typing;
    const char* want;
  };
  // Local scopes exist only in the clip view, with an editable clip and no modal open. The inner
  // scope comes first, so the roll's own keys go before those of "clip". Typing notes removes
  // "roll" and keeps "clip", which leaves the roll's plain letters free for playing. The tracker
  // stands alone, without "clip".
  std::vector<Case> cases = {
      {"arr", false, true, "roll", false, ""},
      {"clip", true, true, "roll", false, ""},
      {"clip", false, false, "roll", false, ""},
      {"clip", false, true, "roll", false, "roll|clip"},
      {"clip", false, true, "roll", true, "clip"},
      {"clip", false, true, "steps", false, "clip"},
      {"clip", false, true, "tracker", false, "tracker"},
  };
  for (auto& c : cases) {
    // These functions refer to the loop's case and are stored in a global, so they must be dropped
    // before "cases" goes away; the reset after the loop does that.
    keyPlace.view = [&] { return song::viewNamed(c.view).value_or(song::View::arr); };
    keyPlace.modal = [&] { return c.modal; };
    keyPlace.ceEditable = [&] { return c.editable; };
    keyPlace.ceView = [&] { return std::string(c.ce); };
    keyPlace.ceTyping = [&] { return c.typing; };
    EXPECT_EQ(keys(localScopes()), c.want) << c.view << " " << c.ce;
  }
  keyPlace = {};
  // With no functions set there are no local scopes, so code that asks before the page has filled
  // them in gets an empty list.
  EXPECT_TRUE(localScopes().empty());

  // Sets three of the five functions; "modal" and "ceTyping" stay empty after the reset and count
  // as false. The inner function copies the pointer because it outlives this call.
  auto at = [](const char* ce) {
    keyPlace.view = [] { return song::View::clip; };
    keyPlace.ceEditable = [] { return true; };
    keyPlace.ceView = [ce] { return std::string(ce); };
  };
  base::settings = nullptr;
  at("tracker");
  // In the tracker a letter is taken with or without Shift, but not with Ctrl, Alt or the Windows
  // key, and a digit with Shift is let through. The roll is stricter: there a letter with Shift
  // goes on too.
  EXPECT_TRUE(localTakes(key("a")));
  EXPECT_TRUE(localTakes(key("A", true)));
  EXPECT_FALSE(localTakes(key("1", true)));
  EXPECT_FALSE(localTakes(key("a", false, false, true)));
  EXPECT_FALSE(localTakes(key("a", false, true)));
  EXPECT_FALSE(localTakes(key("a", false, false, false, true)));
  EXPECT_FALSE(localTakes(key(" ")));
  EXPECT_TRUE(localTakes(key("Tab")));        // bound: trkNext
  EXPECT_TRUE(localTakes(key("F3")));         // bound: trkOct3
  EXPECT_FALSE(localTakes(key("ArrowUp")));   // the built-in cursor keys are handled elsewhere
  at("roll");
  EXPECT_TRUE(localTakes(key("q")));
  EXPECT_TRUE(localTakes(key(";")));
  EXPECT_TRUE(localTakes(key("'")));
  EXPECT_FALSE(localTakes(key("Q", true)));
  EXPECT_FALSE(localTakes(key("1")));
  // The roll view includes the "clip" scope, so a command bound there is taken although the roll
  // itself has no such key.
  EXPECT_TRUE(localTakes(key("q", false, false, true)));  // bound in "clip": ceQuantize
  at("steps");
  EXPECT_FALSE(localTakes(key("a")));  // the step view takes only bound commands
  EXPECT_TRUE(localTakes(key("g", false, false, true)));
  keyPlace = {};
}
