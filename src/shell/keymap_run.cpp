// Global key dispatch, the global commands and the keyboard-area marks of the last press.
#include "shell/keymap_run.h"

#include "base/settings.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/keymap.h"
#include "shell/keymap_ui.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "shell/shortcuts.h"
#include "song/bars.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/input.h"
#include "ui/ui.h"

namespace shell {


namespace {

// Takes a key press through a chain of tests in which the first taker ends the search, and carries
// out the global commands at its end. The pointer handlers leave marks of where the last press
// landed, and trkOwns reads them to decide whether a key belongs to the tracker. Order matters: an
// earlier test can claim a key that is also bound to a global command. Paste can be put off
// through pasteDeferred, which the frame loop settles after the key event.
void consume(ui::Ev& e) {
  e.Prevent();
  e.StopNow();
}

bool inside(const ui::El* t, const ui::ElP& el) {
  for (; t; t = t->Parent)
    if (t == el.get()) return true;
  return false;
}

}  // namespace

void trkPointer(ui::Ev& e) {
  trkFlag = pg.lowerC[0] && inside(e.Target.get(), pg.lowerC[0]);
  trkView = curView();
  trkMode = curCeView();
}

// The marks need the press to hit the area itself: a press on a child element clears them, unlike
// inside, which climbs the parents.
void slotPointer(ui::Ev& e) {
  gridMark = pg.scrollC[0] && e.Target == pg.scrollC[0];
  headMark = pg.headC[0] && e.Target == pg.headC[0];
}

// Also updates the marks: when the view or mode differs from the last record, the flag turns on,
// so a tracker just opened gets keys without a click. A later press outside the lower area turns
// it off again.
bool trkOwns() {
  song::View v = curView();
  std::string m = curCeView();
  if (v != trkView || m != trkMode) {
    trkView = v;
    trkMode = m;
    trkFlag = true;
  }
  if (!trkFlag) return false;
  return v == song::View::clip && m == "tracker" && screens::modalKind.empty() &&
         hooks.ceEditable && hooks.ceEditable();
}

bool pasteDeferred = false;

bool focusTakesPaste() {
  for (ui::El* el = ui::ui.focus.get(); el; el = el->Parent) {
    auto* a = el->On.find("paste");
    auto* b = el->Cap.find("paste");
    if ((a && !a->empty()) || (b && !b->empty())) return true;
  }
  return false;
}

void globalKeyDown(ui::Ev& e) {
  if (keymapCapture(e)) return;
  if (hooks.fxPickKey && hooks.fxPickKey(e)) return;
  if (screens::modalKind == "keys" && skField) {
    // With text in the search field, Escape just empties it; the next Escape falls through to the
    // general branch and closes the sheet.
    if (e.Key == "Escape" && !skField->Text.empty()) {
      e.StopNow();
      skField->Text.clear();
      skField->caret = skField->anchor = 0;
      screens::modalDirty = true;
      return;
    }
    // Needs Meta or Ctrl, so that a plain key bound to this command can still be typed into the
    // search field.
    if ((e.Meta || e.Ctrl) && globalCmd(comboNorm(comboOf(e))) == "shortcuts") {
      consume(e);
      screens::closeModal();
      return;
    }
  }
  if (e.Key == "Escape") {
    closeSub();
    appMenuOpen = false;
    act("mapOff");
    if (!screens::modalKind.empty()) {
      if (screens::modalKind == "settings" && base::settings) screens::look(*base::settings);
      screens::closeByUser();
    }
    return;
  }
  if (!screens::modalKind.empty()) return;
  if (e.Target && e.Target->Class == "input") return;
  if (hooks.mapKeyDown && hooks.mapKeyDown(e)) {
    consume(e);
    return;
  }
  if (trkOwns() && !scopeCmd(e, "tracker").empty()) {
    if (hooks.ceKey) hooks.ceKey(e);
    consume(e);
    return;
  }
  if (localTakes(e)) return;
  std::string combo = comboNorm(comboOf(e));
  std::string id = globalCmd(combo);
  if (id == "paste" && !e.Repeat && focusTakesPaste()) {
    consume(e);
    pasteDeferred = true;
    return;
  }
  if (!id.empty()) {
    consume(e);
    // A held key is consumed but not run again, or holding play would start and stop by turns;
    // undo and redo may repeat.
    if (e.Repeat && id != "undo" && id != "redo") return;
    runGlobal(id);
    return;
  }
  // Reached when no command is bound to this combination, so a user's own binding for it wins.
  if (combo == "alt cmd z") {
    consume(e);
    act("undo");
  }
}

void runGlobal(const std::string& id) {
  auto ce = [](const char* name) { return hooks.ceCommand && hooks.ceCommand(name); };
  if (id == "play") {
    if (song::isPlaying)
      song::stop();
    else
      song::play(song::startBar, true);
  } else if (id == "loop") {
    song::loopOn = !song::loopOn;
    quietFrames = 0;
  } else if (id == "prevMarker" || id == "nextMarker") {
    song::markJump(id == "prevMarker" ? -1 : 1);
  } else if (id == "copy" || id == "cut" || id == "paste" || id == "undo" || id == "redo" ||
             id == "capture" || id == "split" || id == "join" || id == "midiMap" ||
             id == "keyMap" || id == "viewLaunch" || id == "viewClip" || id == "mixer" ||
             id == "browser" || id == "save" || id == "saveAs" || id == "export") {
    act(id);
  } else if (id == "selectAll") {
    ce("selectAll");
  } else if (id == "duplicate" || id == "delete") {
    // The clip editor is asked first; if it has no hook or declines, "delete" becomes the action
    // "deleteAny".
    if (!ce(id.c_str())) act(id + "Any");
  } else if (id == "viewArr") {
    setView(song::View::arr);
  } else if (id == "settings") {
    screens::openSettings("");
  } else if (id == "shortcuts") {
    openShortcuts();
  } else if (id == "keyEditor") {
    screens::openSettings("keys");
  } else if (id == "zoomIn" || id == "zoomOut" || id == "zoomReset") {
    screens::zoomStep(id == "zoomIn" ? 1 : id == "zoomOut" ? -1 : 0);
  } else if (id == "drawMode") {
    song::View v = curView();
    if (v == song::View::arr || (v == song::View::clip && curCeView() == "roll")) act("drawMode");
  }
}

}  // namespace shell
