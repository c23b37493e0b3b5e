// The note editor's keys and the edit commands the global layer offers it first.
#include <algorithm>
#include <cctype>

#include "base/jobs.h"
#include "edit/edit.h"
#include "ui/ui.h"

namespace edit {

// Turns key events and named commands into edits of the clip that ceEditable hands out. ceKey lets
// the tracker view answer for itself, asks the scope hook for a command, and falls back to plain
// keys such as the arrows and Escape. ceCommand takes a command by name and offers it to the
// tracker view before its own list. Both share ce, which holds the view, the tool and the
// selection, and both return true when the key or command was taken, even if nothing changed.
const std::vector<std::pair<std::string, std::string>> rollTools = {
    {"draw", "p"}, {"paint", "b"}, {"delete", "d"}, {"mute", "t"},
    {"slice", "c"}, {"select", "e"}, {"zoom", "z"}, {"playback", "y"},
};

namespace {

// The view that handles input: a view without its table entry falls back to the piano roll.
std::string liveView() { return ce.view != "roll" && viewOf(ce.view) ? ce.view : "roll"; }

// tolower is undefined for a negative char, so the byte goes through unsigned char first.
std::string lower(std::string s) {
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string scoped(ui::Ev& e, const char* scope) { return hooks.scopeCmd ? hooks.scopeCmd(e, scope) : std::string(); }

}  // namespace

// Picking the current tool again goes back to draw: "mute" twice gives mute, then draw.
void rollPick(const std::string& name) { ce.tool = name == ce.tool && name != "draw" ? "draw" : name; }

// Key.size() counts bytes, so named keys such as "Escape" drop out here. Letters pass in either
// case, and the string adds ; and ' to them.
bool rollToolKey(const ui::Ev& e) {
  if (liveView() != "roll" || ce.typing || e.Key.size() != 1) return false;
  char ch = char(std::tolower(static_cast<unsigned char>(e.Key[0])));
  return (ch >= 'a' && ch <= 'z') || std::string_view("awsedftgyhujkolp;'").find(ch) != std::string_view::npos;
}

bool ceKey(ui::Ev& e) {
  editable ed = ceEditable();
  if (!ed.ok) return false;
  std::string v = liveView();
  // This tests ce.view, not v: a tracker without its table entry would read as "roll" in v, yet
  // here it refuses the key.
  if (ce.view == "tracker") {
    const viewT* t = viewOf("tracker");
    return t && t->key ? t->key(e) : false;
  }
  bool ctrl = e.Ctrl || e.Meta;
  if (e.Alt && ctrl && lower(e.Key) == "z") return false;
  // The roll scope is asked before the clip scope, so a tool command wins. "tool:mute" picks
  // "mute".
  if (v == "roll" && !ce.typing) {
    std::string cmd = scoped(e, "roll");
    if (cmd.rfind("tool:", 0) == 0) {
      rollPick(cmd.substr(5));
      return true;
    }
  }
  Clip& c = *ed.c;
  const viewT* sv = v == "steps" ? viewOf("steps") : nullptr;
  ceRows rows = sv && sv->rows ? sv->rows(ed.t, &c) : buildRows(ed.t, &c, ce.fold);
  double g = sv && sv->grid ? sv->grid() : ceGrid();
  std::string cmd = scoped(e, "clip");
  if (cmd == "ceQuantize") return ceQuantize(c, g);
  if (cmd == "ceLegato") return ceLegato(c);
  if (cmd == "ceChop") return ceChop(c, g);
  if (cmd == "ceGlue") return ceGlue(c, rows);
  if (cmd == "ceDeselect") {
    ce.sel = {};
    return true;
  }
  if (cmd == "ceInsTime") return ceInsertTime(c);
  if (cmd == "ceDelTime") return ceDeleteTime(c);
  if (cmd.rfind("nt:", 0) == 0) return hooks.ntOpen ? hooks.ntOpen(cmd.substr(3)) : false;
  if (e.Alt) return false;
  // A plain letter that gave no command above is still taken in the roll.
  if (!ctrl && !e.Shift && rollToolKey(e)) return true;
  if (e.Key == "Escape") {
    if (ce.sel.empty()) return false;
    ce.sel = {};
    return true;
  }
  if (e.Key == "ArrowLeft" || e.Key == "ArrowRight") {
    double b = ctrl ? QPB() : g;
    return ceNudge(c, rows, 0, e.Key == "ArrowLeft" ? -b : b);
  }
  if (e.Key == "ArrowUp" || e.Key == "ArrowDown") {
    // Moving by edo steps is one octave. The pad list starts at the lowest pitch, so Up on pads
    // lowers the pitch by one.
    double k = (ctrl || e.Shift) && !rows.drum ? rows.edo : 1;
    if (e.Key == "ArrowDown") k = -k;
    if (rows.drum) k = -k;
    return ceNudge(c, rows, k, 0);
  }
  return false;
}

bool ceCommand(const std::string& cmd) {
  if (hooks.mainView && hooks.mainView() != song::View::clip) return false;
  editable ed = ceEditable();
  if (!ed.t || !ed.c || ed.t->audio) return false;
  Clip& c = *ed.c;
  song::noteIds(c.notes);
  if (ed.ok && ce.view == "tracker") {
    const viewT* tv = viewOf("tracker");
    if (tv && tv->command && tv->command(cmd)) return true;
  }
  if (cmd == "selectAll") {
    // The editor must be on this clip before the selection is filled with its note ids.
    if (ed.c != ce.clip.lock()) ceSync(ed.c);
    ce.sel = {};
    for (const Note& n : c.notes)
      if (n.t < c.q - 1e-6) ce.sel.insert(n.id);
    return true;
  }
  if (cmd == "cut" || cmd == "copy" || cmd == "paste") {
    // Copying leaves the clip as it is, so a frozen channel's notes can still be copied out;
    // cut and paste are taken there and do nothing.
    if (!ed.ok) {
      if (cmd == "copy") {
        if (ed.c != ce.clip.lock()) ceSync(ed.c);
        ceCopy(c, false);
      }
      return true;
    }
    if (cmd == "paste")
      cePaste(c, buildRows(ed.t, &c, false), -1);
    else
      ceCopy(c, cmd == "cut");
    return true;
  }
  if (!ed.ok) return false;
  if (cmd == "delete") {
    if (ceSelected(c).empty()) return false;
    ceDeleteSel(c);
    // ceDeleteSel leaves the change mark alone, so it is set here.
    base::changeMark = true;
    return true;
  }
  if (cmd == "duplicate") return ceDuplicate(c, buildRows(ed.t, &c, false));
  return false;
}

}  // namespace edit
