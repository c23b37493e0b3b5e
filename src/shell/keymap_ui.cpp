// The key binding editor.
#include "shell/keymap_ui.h"

#include <algorithm>

#include "screens/screens.h"
#include "shell/page.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace shell {

// Draws the command list with its keys as clickable chips and turns clicks and key presses into
// changes of the working copy. A chip click stores a command and key position through kmToggle,
// the next key press arrives in keymapCapture, and kmApply or kmSwap writes the result with
// setKeys. The three variables here are the whole capture state: an empty kmId means no capture,
// and kmPend holds a clash that waits for an answer. Handlers just change state and flag the
// dialog, and the chips are made anew from that state, so no chip is updated in place.
std::string kmId;
// Position in the command's key list; -1, or an index past the end, means the new key is added.
int64_t kmIdx = -1;
std::optional<kmPendT> kmPend;

namespace {

ui::TextInputP kmField;
const ui::Font keyFont{true, 11, 0, false};
const ui::Font actFont{false, 11, 0, false};

void rebuild() { screens::modalDirty = true; }

std::string groupLabel(const std::string& id) {
  for (auto& g : cmdGroups())
    if (g.id == id) return g.label;
  return "";
}

// Changes ASCII letters alone, so the bytes of multi-byte UTF-8 characters stay intact.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string joinKeys(const std::vector<std::string>& k) {
  std::string s;
  for (size_t i = 0; i < k.size(); i++) s += (i ? "|" : "") + k[i];
  return s;
}

using items = std::vector<screens::flowItem>;

void addChip(ui::El& page, items& out, const std::string& text, const ui::Font& f, bool on,
             bool cap, const std::string& tip, std::function<void()> click) {
  screens::chipT* ch = screens::mChip(page.self(), text, f, on, std::move(click));
  ch->cap = cap;
  ch->el->Title = tip;
  out.push_back({ch->el->self(), ch->el->R.W, 28, 0});
}

void addNote(ui::El& page, items& out, const std::string& text, std::function<std::string()> col,
             const ui::Font& f = uiFont, double margin = 12) {
  auto [el, w] = screens::noteEl(page, text, f, std::move(col));
  out.push_back({el, w, 15.4, margin});
}

// Gathers chips and notes into one list and lets screens::flow place them within w, so place must
// run after the last item was added.
double kmRow(ui::El& page, const cmdT& row, double x, double y, double w) {
  items it;
  auto place = [&] { return screens::flow(it, x, y, w, 4, 28); };
  if (row.fixed) {
    addNote(page, it, row.show, [] { return ui::cLine(); }, monoFont, 0);
    addNote(page, it, "fixed", [] { return ui::cMute(); });
    return place();
  }
  base::Obj& work = kmWork();
  auto keys = keysOf(&work, row.id);
  bool capturing = kmId == row.id;
  // Clicks come after this function has returned, so the handlers hold copies of the id and the
  // position instead of references to locals.
  std::string id = row.id;
  for (size_t j = 0; j < keys.size(); j++) {
    bool here = capturing && kmIdx == int64_t(j);
    // Once a clash is pending the chip shows its old key again, since the new one is not stored
    // until the question is answered.
    std::string text = here && !kmPend ? "press keys" : keyText(keys[j]);
    addChip(page, it, text, keyFont, here, here, "click, then press the new keys",
            [id, j] { kmToggle(id, int64_t(j)); });
  }
  bool adding = capturing && (kmIdx < 0 || kmIdx >= int64_t(keys.size()));
  // While a question is pending, the add chip returns to "+" or "none" in place of "press keys",
  // because further key presses are swallowed then.
  if (!adding || kmPend) {
    if (!keys.empty())
      addChip(page, it, "+", actFont, adding, adding, "add another key", [id] { kmToggle(id, -1); });
    else
      addChip(page, it, "none", keyFont, false, false, "click, then press the keys",
              [id] { kmToggle(id, -1); });
  } else {
    addChip(page, it, "press keys", keyFont, true, true, "", [id] { kmToggle(id, -1); });
  }
  if (!keys.empty())
    addChip(page, it, "clear", actFont, false, false, "remove every key from this command", [id] {
      setKeys(kmWork(), id, {});
      kmStop();
    });
  // The comparison includes order: the same two keys in reversed order also count as changed and
  // bring up the reset chip.
  if (joinKeys(keys) != joinKeys(row.def)) {
    std::string d = keysText(row.def);
    addChip(page, it, "reset", actFont, false, false, "back to the default: " + (d.empty() ? "none" : d),
            [id, def = row.def] {
              setKeys(kmWork(), id, def);
              kmStop();
            });
  }
  if (capturing && kmPend && kmPend->id == row.id) {
    // The handlers below need their own copy, because kmStop resets kmPend.
    kmPendT q = *kmPend;
    addNote(page, it, keyText(q.combo) + " is used by " + kmNames(q.with) + ".",
            [] { return ui::cA4(); });
    // Fixed commands cannot give up their key, so a swap is offered when at least one of the
    // clashing commands can change.
    bool allFixed = std::all_of(q.with.begin(), q.with.end(), [](const cmdT* c) { return c->fixed; });
    if (allFixed)
      addChip(page, it, "use anyway", actFont, false, false,
              "keep it on this command too. this command wins where both work", [q] {
                kmApply(q.id, q.idx, q.combo);
                kmStop();
              });
    else
      addChip(page, it, "swap", actFont, false, false,
              "give this key to this command; the other command gets the key this one had", [q] {
                kmSwap(q);
                kmStop();
              });
    addChip(page, it, "cancel", actFont, false, false, "", kmStop);
    return place();
  }
  for (auto& k : keys) {
    // A clash note takes precedence: shadows are looked up just for keys without a clash, so a key
    // gets one note at most.
    auto cl = clashes(work, row.id, k);
    if (!cl.empty()) {
      addNote(page, it, keyText(k) + " also: " + kmNames(cl), [] { return ui::cA4(); });
      continue;
    }
    auto sh = shadows(work, row.id, k);
    if (sh.empty()) continue;
    bool local = row.scope == "clip" || row.scope == "roll" || row.scope == "tracker";
    bool wide = sh[0]->scope == "global" || sh[0]->scope == "live";
    // The direction of the sentence follows the scopes. A clip, roll or tracker command over a
    // global or live one "wins over" it; otherwise the note says what the key does in the other
    // command's scope. The scope is taken from the first shadow, while the names list every one.
    std::string text = local && wide
                           ? keyText(k) + " wins over " + kmNames(sh) + " in " + scopeName(row.scope)
                           : "in " + scopeName(sh[0]->scope) + " " + keyText(k) + " is " + kmNames(sh);
    addNote(page, it, text, [] { return ui::cMute(); });
  }
  return place();
}

}  // namespace

// Creates the working copy on first use, so callers get a valid object even before anything was
// edited.
base::Obj& kmWork() {
  if (!screens::draftSET) screens::draftSET = base::newObj();
  return *screens::draftSET;
}

void kmStop() {
  kmId.clear();
  kmPend.reset();
  rebuild();
}

void kmToggle(const std::string& id, int64_t idx) {
  // A second click on the same chip ends the capture. With a question pending, that click drops
  // the question and waits for a key again.
  if (kmId == id && kmIdx == idx && !kmPend)
    kmId.clear();
  else {
    kmId = id;
    kmIdx = idx;
  }
  kmPend.reset();
  rebuild();
}

ui::TextInputP newSearchField() {
  auto f = ui::newInput(false, false, 11, 0.02, 8);
  f->Placeholder = "search commands or keys";
  f->Max = 40;
  // A raw pointer, because the field stores this function itself: an owning pointer would keep the
  // field alive for good.
  ui::TextInput* me = f.get();
  f->Border = [me] { return me->focused ? ui::pal[6] : ui::pal[4]; };
  return f;
}

// The same field is handed out on every rebuild, so the typed text and caret survive and the
// listeners are added once.
ui::TextInputP kmSearchBox() {
  if (kmField) return kmField;
  kmField = newSearchField();
  ui::TextInput* f = kmField.get();
  for (const char* n : {"textinput", "keydown", "paste"})
    kmField->Listen(n, [](ui::Ev&) { rebuild(); });
  // Clicking into the search field ends a capture, so that the keys typed next are not meant for a
  // binding.
  kmField->Listen("pointerdown", [](ui::Ev&) {
    if (!kmId.empty()) kmStop();
  });
  kmField->OnEscape = [f] {
    f->Text.clear();
    f->caret = f->anchor = 0;
    rebuild();
  };
  return kmField;
}

// Trims blanks and lowers the case; kmMatch relies on that, as it lowers its own text but not the
// query.
std::string kmQuery() {
  if (!kmField) return "";
  std::string s = kmField->value();
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : lower(s.substr(a, b - a + 1));
}

bool kmMatch(const cmdT& row, const std::string& q, const base::Obj* settings) {
  if (q.empty()) return true;
  std::string t = row.name + " " + groupLabel(row.group) + " " + row.show;
  // Searches the keys of the working copy, so a key that was just changed is found before the
  // dialog is saved. Fixed rows are found by their shown text instead.
  if (!row.fixed) t += " " + keysText(keysOf(settings, row.id));
  return lower(t).find(q) != std::string::npos;
}

std::string kmNames(const std::vector<const cmdT*>& rows) {
  std::string s;
  for (size_t i = 0; i < rows.size(); i++) {
    std::string g = groupLabel(rows[i]->group);
    if (i) s += ", ";
    // The group is left out when it equals the command's name, which avoids texts such as "Play:
    // Play".
    if (!g.empty() && g != rows[i]->name) s += g + ": ";
    s += rows[i]->name;
  }
  return s;
}

// Puts the combination at position i, or at the end when i is out of range, and drops other copies
// of it from this command. With keys a, b: b at 0 gives just b, and a at -1 gives b, a. Other
// commands are not touched.
void kmApply(const std::string& id, int64_t i, const std::string& combo) {
  base::Obj& w = kmWork();
  auto keys = keysOf(&w, id);
  std::vector<std::string> out;
  if (i >= 0 && i < int64_t(keys.size())) {
    for (size_t j = 0; j < keys.size(); j++) {
      if (int64_t(j) == i)
        out.push_back(combo);
      else if (!sameCombo(keys[j], combo))
        out.push_back(keys[j]);
    }
  } else {
    for (auto& k : keys)
      if (!sameCombo(k, combo)) out.push_back(k);
    out.push_back(combo);
  }
  setKeys(w, id, out);
}

void kmSwap(const kmPendT& q) {
  base::Obj& w = kmWork();
  auto mine = keysOf(&w, q.id);
  // Empty when a key is being added: there is nothing to give in exchange, so the other command
  // simply loses the key.
  std::string old = q.idx >= 0 && q.idx < int64_t(mine.size()) ? mine[size_t(q.idx)] : "";
  for (const cmdT* c : q.with) {
    if (c->fixed) continue;
    std::vector<std::string> out;
    for (auto& k : keysOf(&w, c->id)) {
      if (!sameCombo(k, q.combo)) {
        out.push_back(k);
        continue;
      }
      if (old.empty()) continue;
      auto cl = clashes(w, c->id, old);
      // The old key still belongs to q.id at this point, so a clash with that command alone is
      // expected and allowed. A clash with another command means the old key is not handed over.
      // Example: if A has x, B has y and y is pressed for A, B gets x and then A gets y.
      if (cl.empty() || (cl.size() == 1 && cl[0]->id == q.id)) out.push_back(old);
    }
    setKeys(w, c->id, out);
  }
  // Must come last, since the loop above judges clashes while this command still holds its old
  // key.
  kmApply(q.id, q.idx, q.combo);
}

bool keymapCapture(ui::Ev& e) {
  if (kmId.empty() || screens::modalKind != "settings") return false;
  // Keys for a text field pass, so the search stays usable.
  if (e.Target && e.Target->Class == "input") return false;
  e.Prevent();
  e.StopNow();
  if (e.Key == "Escape") {
    kmStop();
    return true;
  }
  // Swallows keys while the question is open; Escape, handled above, still cancels.
  if (kmPend) return true;
  // A modifier alone is taken without ending the capture, so that it can be held for the key that
  // completes the combination.
  if (e.Key.empty() || e.Key == "Alt" || e.Key == "Meta" || e.Key == "Shift" || e.Key == "Control")
    return true;
  std::string combo = comboNorm(comboOf(e));
  auto cl = clashes(kmWork(), kmId, combo);
  // Nothing is written on a clash; the command, position and clashing rows are kept for the
  // buttons that kmRow draws.
  if (!cl.empty()) {
    kmPend = kmPendT{kmId, kmIdx, combo, cl};
    rebuild();
    return true;
  }
  kmApply(kmId, kmIdx, combo);
  kmStop();
  return true;
}

void keymapPage(ui::El& page, double& y, double width) {
  ui::TextInputP box = kmSearchBox();
  box->R = {32, y + 12, 260, 28};
  page.Add(box);
  screens::chipT* all = screens::mChip(page.self(), "reset all", actFont, false, [] {
    kmWork().Set("keys", keysDefault());
    kmStop();
  });
  all->el->R.X = 300;
  all->el->R.Y = y + 12;
  all->el->Title = "put every key back to its default";
  const std::string hint = "click a key, then press the new keys. esc cancels. + adds a second key";
  double hw = ui::textW(hint, uiFont), hl = 300 + all->el->R.W + 16;
  // The hint starts 16 after the button and is left out when it would run past the page's right
  // edge at 32 + width.
  if (32 + width >= hl + hw)
    screens::mText(page.self(), hint, uiFont, [] { return ui::cLine(); }, "left", hl, y + 12, hw, 28);
  // 12 above the field, its height of 28 and 12 below.
  y += 52;
  std::string q = kmQuery();
  const base::Obj& work = kmWork();
  bool any = false;
  for (auto& g : cmdGroups()) {
    std::vector<const cmdT*> rows;
    for (auto& r : cmds())
      if (r.group == g.id && kmMatch(r, q, &work)) rows.push_back(&r);
    // A group without a match vanishes together with its heading.
    if (rows.empty()) continue;
    any = true;
    y += 24;
    screens::mText(page.self(), g.label, titleFont, [] { return ui::cWhite(); }, "left", 32, y,
                   ui::textW(g.label, titleFont), 20);
    y += 20;
    for (const cmdT* r : rows)
      screens::addRow(
          page, y, width, r->name,
          [&page, r](double x, double yy, double w) { return kmRow(page, *r, x, yy, w); }, 240);
  }
  if (!any) {
    screens::mText(page.self(), "no command matches", uiFont, [] { return ui::cLine(); }, "left",
                   32, y + 24, width, 15.4);
    y += 24 + 15.4;
  }
}

}  // namespace shell
