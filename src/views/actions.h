// Clip and channel actions of the key commands and menus, their routing by view and focus, the
// slot menu rows, the colour rows and the clip menu.
//
// Design note. The song model does the slot work (song/clipops.h); what is here decides where a
// command goes: the mixer, the grid's slots (slot focus: the last press was on the slot canvas,
// no dialog is open, the selected channel is not a folded group's column), the clip editor or the
// arranger. Menus are built as `MItem` rows and handed to the shell's shared menu through
// `hooks.openMenu`, so tests read and choose them without painting. Main thread only.
#pragma once
#include <functional>
#include <string>

#include "views/geom.h"
#include "views/hooks.h"

namespace views {

// Slot focus as the commands see it.
bool slotOwns();
// The grid's arrow keys while its slots or headers have the keyboard; true when used.
bool gridKey(ui::Ev& e);
// Scrolls the grid so that the selected column (and with slot focus the selected row) shows.
void gridReveal();

void renameClip();
// Removes the selected slot's clip and everything that plays it; leaves the clip view.
bool deleteClip();
// Inserts a copy of the selected channel after it; the channel clipboard is kept.
void duplicateChannel();
void duplicateAny();
void deleteAny();
void copyAny(bool cut);
void pasteAny();
// Deletes the selected channels (the multi-selection when the selected one is in it).
void mixDelete();
// Copies (or cuts) the selected slot's clip.
void slotCopy(bool cut);
void slotPaste();

// "cut clip", "copy clip", "paste clip" for a clip under the pointer or none.
MRows slotItems(const song::Clip* k);

// Where the last menu with a colour list opened, for the hex entry.
inline double& colorAtX = vst.colorAtX;
inline double& colorAtY = vst.colorAtY;
MRows colorItems(const std::string& cur, std::function<void(const std::string&)> set);
void askHex(const std::string& cur, std::function<void(const std::string&)> set);
// The hex entry's commit: parses, replaces accent colours with a notice, sets.
void hexCommit(const std::string& text, const std::function<void(const std::string&)>& set);
void channelColorSubs(int c, double x, double y);

// Whether the channel may be frozen, and the freeze row's label.
bool canFreeze(const song::Track& t);
std::string freezeLabel(const song::Track& t);
// The clip menu's rows for a slot (with `arrCtx` for an arrangement block), and its actions.
MRows clipRows(int c, int r);
void clipAct(int c, int r, const arrCtxT& ctx, const std::string& act);
// Opens the clip menu at a window position; nothing for an empty slot.
void clipMenu(int c, int r, double x, double y);

}  // namespace views
