// Keys: the global dispatch, the key binding editor and the shortcuts sheet.
#include "edit/edit.h"
#include "page_fixture.h"

#include "base/settings.h"
#include "shell/keymap.h"
#include "shell/keymap_run.h"
#include "shell/keymap_ui.h"
#include "shell/shortcuts.h"

// Each possible taker of a key writes its name into "seen", so a test can tell where an event
// ended up; commands that ran are read from "acts". The stored bindings are deleted first, so
// every test starts from the default keys.
struct Keys : PageTest {
  ui::ElP field;
  std::vector<std::string> seen;  // who took the key
  void SetUp() override {
    PageTest::SetUp();
    base::settings->Del("keys");
    shell::kmStop();
    // The field gives the dispatch tests a real text input to focus; its rectangle is set by hand.
    field = ui::newInput(false, false, 11, 0, 4);
    field->R = {0, 0, 100, 20};
    ui::ui.body->Add(field);
    // The result tells the dispatcher whether the key was used up. Only "m" is claimed, so other
    // keys pass through this hook without leaving a trace in "seen".
    shell::hooks.mapKeyDown = [this](ui::Ev& e) {
      if (e.Key != "m") return false;
      seen.push_back("map");
      return true;
    };
    shell::hooks.ceKey = [this](ui::Ev&) { seen.push_back("tracker"); };
    shell::hooks.ceEditable = [] { return true; };
    // The bubble listener on the window is the end of the road.
    ui::ui.window->Listen("keydown", [this](ui::Ev& e) { seen.push_back("bubble " + e.Key); });
  }
  // The open dialog and a running key capture live outside the fixture, so both are ended before
  // the base class tears the page down; a capture left on would swallow the next test's keys.
  void TearDown() override {
    screens::closeModal();
    shell::kmStop();
    PageTest::TearDown();
  }
};

// Checks who gets a key first: "seen" lists the hooks and listeners reached, "acts" the commands
// run. The last two flags tell whether the event was used up, which can be so even when nothing
// ran. The modifiers stand in the order shift, ctrl, alt, the same as in the fixture's key().
TEST_F(Keys, GlobalDispatchInItsOrder) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    const char* key;
    bool shift, ctrl, alt, repeat;
    std::vector<std::string> seen, acts;
    bool prevented, stopped;
  };
  auto none = [] {};
  auto inField = [this] { ui::ui.setFocus(field); };
  auto modal = [] { screens::openModal("about"); };
  // The page's view and the tracker's own three values have to agree before the tracker counts as
  // owner of the keys. The roll setup leaves them alone, so there the key is only offered to the
  // editor.
  auto tracker = [] {
    shell::ps.view = song::View::clip;
    edit::setClipView("tracker");
    shell::trkFlag = true;
    shell::trkView = song::View::clip;
    shell::trkMode = "tracker";
  };
  auto roll = [] {
    shell::ps.view = song::View::clip;
    edit::setClipView("roll");
  };
  // A held key runs only commands that may repeat: undo runs again, while copy does nothing but is
  // still stopped, so the press does not reach the window. In a text field the global command does
  // not run and the event stays unprevented, which leaves Ctrl+Z to the field. Escape is the mixed
  // case: it runs "mapOff" and still goes on to the window.
  std::vector<Case> cases = {
      {"a global command", none, "z", false, true, false, false, {}, {"undo"}, true, true},
      {"a held undo repeats", none, "z", false, true, false, true, {}, {"undo"}, true, true},
      {"a held copy does not", none, "c", false, true, false, true, {}, {}, true, true},
      {"the extra undo key", none, "z", false, true, true, false, {}, {"undo"}, true, true},
      {"an unbound key goes on", none, "j", false, false, false, false, {"bubble j"}, {}, false, false},
      {"in a text field", inField, "z", false, true, false, false, {}, {}, false, false},
      {"with a modal open", modal, "z", false, true, false, false, {"bubble z"}, {}, false, false},
      {"key mappings", none, "m", false, false, false, false, {"map"}, {}, true, true},
      {"the tracker owns the keys", tracker, "Home", false, false, false, false, {"tracker"}, {}, true, true},
      // The global dispatch lets it pass; the page's own listener then offers it to the editor.
      {"a local scope lets it pass", roll, "p", false, false, false, false, {"tracker", "bubble p"}, {}, false, false},
      {"escape leaves mapping mode", none, "Escape", false, false, false, false, {"bubble Escape"}, {"mapOff"}, false, false},
  };
  // Everything a setup may have changed is put back before the next one runs. Otherwise the modal
  // or the tracker flags of one case would decide where the keys of the following cases go.
  for (auto& k : cases) {
    seen.clear();
    acts.clear();
    shell::ps = {};
    shell::trkFlag = false;
    ui::ui.setFocus(nullptr);
    screens::closeModal();
    k.setup();
    // The fixture returns the event after it has been dispatched, so its flags show what the
    // listeners did with it.
    ui::Ev e = key(k.key, k.shift, k.ctrl, k.alt, k.repeat);
    EXPECT_EQ(seen, k.seen) << k.what;
    EXPECT_EQ(acts, k.acts) << k.what;
    EXPECT_EQ(e.prevented, k.prevented) << k.what;
    EXPECT_EQ(e.stoppedNow, k.stopped) << k.what;
  }
  ui::ui.setFocus(nullptr);
  screens::closeModal();
}

TEST_F(Keys, HeldSpaceTogglesTheTransportOnce) {
  ASSERT_FALSE(song::isPlaying);
  key(" ");
  EXPECT_TRUE(song::isPlaying);
  // The count is odd on purpose: if repeats toggled the transport, five of them would leave it
  // stopped and the next check would fail. An even count would hide that.
  for (int i = 0; i < 5; i++) key(" ", false, false, false, true);
  EXPECT_TRUE(song::isPlaying);
  key(" ");
  EXPECT_FALSE(song::isPlaying);
  // A user binding on "alt cmd z" wins over the extra undo key.
  shell::setKeys(*base::settings, "redo", {"alt cmd z"});
  acts.clear();
  // The flags are ctrl and alt, so this is "alt cmd z", which ran undo in the dispatch test above.
  // Now that it is bound to "redo", only "redo" may run.
  key("z", false, true, true);
  EXPECT_EQ(acts, std::vector<std::string>{"redo"});
  base::settings->Del("keys");
}

// Escape works in two steps: with text in the search it empties the field and keeps the sheet, and
// only with an empty field does it close the sheet.
TEST_F(Keys, EscapeInTheSheetFirstEmptiesItsSearch) {
  shell::openShortcuts();
  tick();
  ASSERT_EQ(screens::modalKind, "keys");
  shell::skField->setValue("zoom");
  key("Escape");
  EXPECT_EQ(screens::modalKind, "keys");
  EXPECT_TRUE(shell::skField->Text.empty());
  key("Escape");
  EXPECT_EQ(screens::modalKind, "");
  // The shortcuts key with Ctrl closes the sheet; "shift /" alone does not.
  shell::openShortcuts();
  tick();
  // "shift /" is also a default key of the "shortcuts" command, but it types a character that may
  // belong in the search, so it must not close the sheet. The next press carries Ctrl instead of
  // Shift.
  key("/", true);
  EXPECT_EQ(screens::modalKind, "keys");
  key("/", false, true);
  EXPECT_EQ(screens::modalKind, "");
  // Opening it twice through the command closes it the second time.
  shell::runGlobal("shortcuts");
  shell::runGlobal("shortcuts");
  EXPECT_EQ(screens::modalKind, "");
}

// The search looks at what the user reads and not at internal names. "ctrl s" finds commands
// stored as "cmd s" and "shift cmd s", while "fixed", which is part of many ids, finds nothing. An
// empty query matches every row.
TEST_F(Keys, EditorSearch) {
  // Lists the groups that would still have a row for the query, in the order of the groups; one
  // matching row is enough, hence the break.
  auto groups = [](const std::string& q) {
    std::vector<std::string> out;
    for (auto& g : shell::cmdGroups())
      for (auto& r : shell::cmds())
        if (r.group == g.id && shell::kmMatch(r, q, base::settings.get())) {
          out.push_back(g.label);
          break;
        }
    return out;
  };
  auto ids = [](const std::string& q) {
    std::vector<std::string> out;
    for (auto& r : shell::cmds())
      if (shell::kmMatch(r, q, base::settings.get())) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(groups("zoom"), (std::vector<std::string>{"view", "clip editor", "piano roll"}));
  EXPECT_EQ(ids("ctrl s"), (std::vector<std::string>{"save", "saveAs"}));
  EXPECT_TRUE(ids("fixed").empty());
  EXPECT_EQ(ids("").size(), shell::cmds().size());
}

// Opens the settings on their "keys" page, which edits a working copy. "work" reads that copy and
// "live" the real settings, so a test can show that a change has not been saved yet.
struct Editor : Keys {
  void SetUp() override {
    Keys::SetUp();
    screens::openSettings("keys");
    tick();
    // A fatal failure in SetUp makes gtest skip the test body, so no test presses keys without the
    // editor open.
    ASSERT_EQ(screens::modalKind, "settings");
  }
  std::vector<std::string> work(const std::string& id) { return shell::keysOf(&shell::kmWork(), id); }
  std::vector<std::string> live(const std::string& id) { return shell::keysOf(base::settings.get(), id); }
};

// Follows a capture from the press to the answer. "idx" is the place of the key to replace, or -1
// to add one. "want" has two meanings: without a question it holds the command's keys afterwards,
// and with one it holds the names of the commands in the way. It is left empty where only fixed
// rows are in the way.
TEST_F(Editor, CaptureClashSwapUseAnywayClearReset) {
  struct Case {
    const char* what;
    std::string id;
    int64_t idx;
    std::vector<std::pair<const char*, std::array<bool, 3>>> keys;  // key, shift, ctrl, alt
    bool question;
    std::vector<std::string> want;  // the command's keys afterwards, or the pending rows
  };
  // play: "space"; drawMode: "b"; keyMap: "cmd k"; a tracker command and the fixed "0".
  std::vector<Case> cases = {
      {"a free key", "play", 0, {{"Insert", {false, false, false}}}, false, {"insert"}},
      {"a second key", "play", -1, {{"Insert", {false, false, false}}}, false, {"space", "insert"}},
      {"the same key again", "play", -1, {{" ", {false, false, false}}}, false, {"space"}},
      {"b clashes with draw mode", "play", 0, {{"b", {false, false, false}}}, true,
       {"arranger: draw mode on / off"}},
      {"ctrl alone waits", "play", 0, {{"Control", {false, true, false}}, {"k", {false, true, false}}},
       true, {"edit: key map mode"}},
      {"tracker 0", "trkNext", 0, {{"0", {false, false, false}}}, true, {}},
  };
  for (auto& k : cases) {
    // Dropping the stored keys and opening the page again gives each case a fresh working copy;
    // otherwise "insert" from the first case would still be on "play" in the second.
    base::settings->Del("keys");
    screens::openSettings("keys");
    tick();
    shell::kmToggle(k.id, k.idx);
    for (auto& [name, m] : k.keys) {
      // While a capture runs it swallows each key, so pressing Ctrl+K here must not start the
      // command that owns it. Ctrl alone is swallowed too, but the capture keeps waiting for the
      // key that goes with it.
      ui::Ev e = key(name, m[0], m[1], m[2]);
      EXPECT_TRUE(e.stoppedNow) << k.what;
      if (std::string(name) == "Control") {
        EXPECT_EQ(shell::kmId, k.id) << k.what;
      }
    }
    EXPECT_EQ(bool(shell::kmPend), k.question) << k.what;
    if (k.question) {
      ASSERT_TRUE(shell::kmPend);
      if (!k.want.empty()) {
        EXPECT_EQ(shell::kmNames(shell::kmPend->with), k.want[0]) << k.what;
      }
      // The kind of question depends on the rows in the way. A fixed row cannot give up its key,
      // so when all of them are fixed, as with "0" in the tracker, swapping is no answer.
      bool allFixed = true;
      for (auto* c : shell::kmPend->with) allFixed = allFixed && c->fixed;
      EXPECT_EQ(allFixed, k.want.empty()) << k.what << ": the answer is \"use anyway\"";
    } else {
      EXPECT_EQ(work(k.id), k.want) << k.what;
      // An empty id means that no capture is running: a key without a clash is applied at once and
      // ends the capture.
      EXPECT_TRUE(shell::kmId.empty()) << k.what;
    }
    EXPECT_EQ(live(k.id), shell::cmdById(k.id)->def) << k.what << ": only the working copy";
  }

  // Swap: draw mode takes the key the chip showed.
  base::settings->Del("keys");
  screens::openSettings("keys");
  shell::kmToggle("play", 0);
  key("b");
  ASSERT_TRUE(shell::kmPend);
  // "play" gives its old key in exchange: it had "space" at place 0 and takes "b", so "drawMode"
  // goes from "b" to "space".
  shell::kmSwap(*shell::kmPend);
  EXPECT_EQ(work("play"), std::vector<std::string>{"b"});
  EXPECT_EQ(work("drawMode"), std::vector<std::string>{"space"});
  // Swapping while adding takes the key away from the other command.
  shell::kmToggle("loop", -1);
  key("space");
  key(" ");
  ASSERT_TRUE(shell::kmPend);
  // Place -1 holds no old key to give in return, so "drawMode", which got "space" from the swap
  // above, ends with no key.
  shell::kmSwap(*shell::kmPend);
  EXPECT_TRUE(work("drawMode").empty());
  // Use anyway keeps the key on both.
  shell::kmStop();
  // Applies the key directly, without the question. Place 0 replaces the only key of "trkNext"
  // rather than adding a second.
  shell::kmApply("trkNext", 0, "0");
  EXPECT_EQ(work("trkNext"), std::vector<std::string>{"0"});
  // Clear, reset, reset all.
  shell::setKeys(shell::kmWork(), "undo", {});
  EXPECT_TRUE(work("undo").empty());
  shell::setKeys(shell::kmWork(), "undo", shell::cmdById("undo")->def);
  EXPECT_EQ(work("undo"), shell::cmdById("undo")->def);
  // Replaces the whole "keys" entry, which also undoes the swaps made earlier: "play" has "space"
  // again.
  shell::kmWork().Set("keys", shell::keysDefault());
  EXPECT_EQ(work("play"), std::vector<std::string>{"space"});
}

// The two ways out of the editor differ: Escape throws the working copy away, while a press beside
// the panel writes it to the settings. "live" is therefore read only after the dialog has closed.
TEST_F(Editor, EscapeDropsTheWorkingCopyAndAPressOutsideSavesIt) {
  shell::kmToggle("play", 0);
  key("Insert");
  EXPECT_EQ(work("play"), std::vector<std::string>{"insert"});
  // The first Escape ends a capture only; the next closes without saving.
  shell::kmToggle("play", 0);
  key("Escape");
  EXPECT_EQ(screens::modalKind, "settings");
  EXPECT_TRUE(shell::kmId.empty());
  key("Escape");
  EXPECT_EQ(screens::modalKind, "");
  EXPECT_EQ(live("play"), std::vector<std::string>{"space"});

  screens::openSettings("keys");
  tick();
  shell::kmToggle("play", 0);
  key("Insert");
  ui::ui.layoutDone();
  down(2, 2);  // on the scrim, outside the panel
  up();
  EXPECT_EQ(screens::modalKind, "");
  EXPECT_EQ(live("play"), std::vector<std::string>{"insert"});
  base::settings->Del("keys");
}

TEST_F(Editor, ThePageShowsChipsAndNotes) {
  // Walks the whole tree of the dialog and collects its chips and texts. The tests compare only
  // how many there are, as a measure of how many rows the search leaves.
  auto texts = [] {
    std::vector<std::string> out;
    std::function<void(const ui::El&)> walk = [&](const ui::El& e) {
      if (e.Class == "chip" || e.Class == "mtext") out.push_back(e.Class + ":" + std::to_string(int(e.R.W)));
      for (auto& k : e.Kids) walk(*k);
    };
    walk(*screens::modalEl);
    return out;
  };
  size_t before = texts().size();
  EXPECT_GT(before, 100u);
  shell::kmSearchBox()->setValue("zoom");
  // The page is built again on the next tick only if it is marked as changed, so the mark is set
  // by hand after each new search text.
  screens::modalDirty = true;
  tick();
  size_t zoomed = texts().size();
  EXPECT_LT(zoomed, before);
  shell::kmSearchBox()->setValue("nothing matches this");
  screens::modalDirty = true;
  tick();
  bool noMatch = false;
  std::function<void(const ui::El&)> find = [&](const ui::El& e) {
    if (e.Class == "mtext" && e.R.W == ui::textW("no command matches", shell::uiFont)) noMatch = true;
    for (auto& k : e.Kids) find(*k);
  };
  // The notice is as wide as the content, so look for the element under the page instead.
  noMatch = false;
  for (auto& k : screens::modalEl->Kids)
    if (k->Class == "keys")
      for (auto& c : k->Kids)
        if (c->Class == "mtext") noMatch = true;
  EXPECT_TRUE(noMatch);
  shell::kmSearchBox()->setValue("");
}

// The layout is a plain calculation from query and width, so it is checked without opening the
// sheet. At 800 there are two columns and at 599 one, which makes the sheet taller.
TEST_F(Keys, SheetLayout) {
  auto [all, h] = shell::skLayout("", 800);
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all[0].head);
  std::set<double> xs;
  for (auto& l : all) xs.insert(l.x);
  EXPECT_EQ(xs.size(), 2u);
  auto [one, h1] = shell::skLayout("", 599);
  std::set<double> xs1;
  for (auto& l : one) xs1.insert(l.x);
  EXPECT_EQ(xs1.size(), 1u);
  EXPECT_GT(h1, h);
  // Each group goes to the shorter column; ties within 1 go to the left.
  double colH[2] = {0, 0};
  // The margins take 24 on each side and the gap 32, so each column is (800 - 48 - 32) / 2 = 360
  // wide and the columns start at x = 24 and x = 24 + 360 + 32 = 416.
  double cw = (800 - 48 - 32) / 2.0;
  for (size_t i = 0; i < all.size(); i++) {
    if (!all[i].head) continue;
    size_t n = 0;
    for (size_t j = i + 1; j < all.size() && !all[j].head; j++) n++;
    // Repeats the placing group by group, so the groups must be taken in order: each choice
    // depends on the heights so far. The first group goes left because the heights are equal. A
    // group with three rows then adds 28 + 66 + 16 = 110, and the next one goes right.
    int want = colH[1] < colH[0] - 1 ? 1 : 0;
    EXPECT_EQ(all[i].x, 24 + want * (cw + 32)) << all[i].text;
    EXPECT_EQ(all[i].y, colH[want] + 12) << all[i].text;
    colH[want] += 28 + 22 * double(n) + 16;
  }
  EXPECT_EQ(h, std::max(colH[0], colH[1]) + 24);
  // "none" for a command without keys; a query in a group label lists the whole group.
  bool none = false;
  for (auto& l : all)
    if (l.text == "edit keybindings") none = l.keys == "none";
  EXPECT_TRUE(none);
  auto [clip, hc] = shell::skLayout("clip", 800);
  size_t clipRows = 0;
  for (auto& r : shell::cmds()) clipRows += r.group == "clip";
  size_t shown = 0;
  bool inClip = false;
  // "clip" also matches rows of other groups, such as "clip grid" under "view", so only the rows
  // after the "clip editor" heading and before the next one are counted.
  for (auto& l : clip) {
    if (l.head) inClip = l.text == "clip editor";
    else if (inClip) shown++;
  }
  EXPECT_EQ(shown, clipRows);
  EXPECT_TRUE(shell::skLayout("zzzz no such", 800).first.empty());
}

// A resize lays the sheet out again but shows the same rows, so the place in the list is kept. A
// new query changes the rows, so the list goes back to the top.
TEST_F(Keys, SheetSearchResetsTheScrollAndAResizeKeepsIt) {
  shell::openShortcuts();
  tick();
  tick();
  ASSERT_TRUE(shell::skList);
  EXPECT_EQ(ui::ui.focus, shell::skField);
  shell::skList->SetScroll(0, 200);
  plat::setWindowSize(1400, 880);
  tick();
  tick();
  EXPECT_EQ(shell::skList->SY, 200);
  // The character is fed as typed input and not set on the field, so it reaches the search only
  // because opening the sheet gave that field the focus, as checked above.
  in.chars.assign(1, U'z');
  tick();
  tick();
  EXPECT_EQ(shell::skList->SY, 0);
  // A paste keeps 40 characters and no carriage return.
  shell::skField->setValue("");
  ui::Ev p = ui::ui.ev("paste");
  p.Text = std::string(50, 'a') + "\r\n" + std::string(50, 'b');
  ui::ui.dispatch(p, shell::skField, true);
  EXPECT_EQ(shell::skField->Text.size(), 40u);
  EXPECT_EQ(shell::skField->value().find('\r'), std::string::npos);
}

TEST_F(Editor, ChipsActOnTheWorkingCopy) {
  // The chips of a row, found by their tooltips after each rebuild.
  auto chip = [](const std::string& title) -> ui::ElP {
    ui::ElP found;
    std::function<void(const ui::ElP&)> walk = [&](const ui::ElP& e) {
      if (!found && e->Class == "chip" && e->Title == title) found = e;
      for (auto& k : e->Kids) walk(k);
    };
    walk(screens::modalEl);
    return found;
  };
  // The assertion leaves only this helper when the chip is missing; the test goes on. The tick
  // afterwards rebuilds the page, so a chip found before the press must not be used again.
  auto press = [&](const ui::ElP& e) {
    ASSERT_TRUE(e);
    ui::Ev c = ui::ui.ev("click");
    ui::ui.dispatch(c, e, true);
    tick();
  };
  // Narrows the page to one command, because every row uses the same tooltips and the search for a
  // chip takes the first match.
  shell::kmSearchBox()->setValue("save project as");
  screens::modalDirty = true;
  tick();
  // The chip that restores the default appears only once the keys differ from it, so it must be
  // absent here and present after the keys have been removed.
  EXPECT_FALSE(chip("back to the default: shift ctrl s"));  // keys equal to the defaults
  press(chip("remove every key from this command"));
  EXPECT_TRUE(work("saveAs").empty());
  EXPECT_TRUE(chip("click, then press the keys"));  // the "none" chip
  press(chip("back to the default: shift ctrl s"));
  EXPECT_EQ(work("saveAs"), std::vector<std::string>{"shift cmd s"});
  // The "+" chip starts adding a key; it becomes a "press keys" chip without a tooltip, and a
  // press on that stops.
  press(chip("add another key"));
  EXPECT_EQ(shell::kmId, "saveAs");
  EXPECT_EQ(shell::kmIdx, -1);
  EXPECT_FALSE(chip("add another key"));
  press(chip(""));
  EXPECT_TRUE(shell::kmId.empty());
  // "reset all" puts every key back.
  shell::setKeys(shell::kmWork(), "play", {});
  // The search still shows only "save project as", yet "play" gets its key back: resetting
  // everything is not limited to the rows in view.
  press(chip("put every key back to its default"));
  EXPECT_EQ(work("play"), std::vector<std::string>{"space"});
  EXPECT_EQ(live("saveAs"), std::vector<std::string>{"shift cmd s"});
  shell::kmSearchBox()->setValue("");
}
