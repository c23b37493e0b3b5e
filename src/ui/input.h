// The single-line text field, the shared rename field, and the drag ghost and tooltip overlays.
//
// Design note. `TextInput` is the one editable text of the interface: an element of class "input"
// (the runtime sends typed text only to such an element and draws no focus ring around it) that
// keeps its text as code points with a caret and an anchor; the selection lies between them.
// Keys, typed text and pastes edit it; its owner reacts by adding its own listeners to the same
// element, which run after the field's (the field only stops the propagation to ancestors).
// Every in-place rename of the program goes through one shared field, placed over the name by
// `showRename` and closed by `endRename`, which commits (Enter, a click elsewhere, Tab) or
// cancels (Escape).
//
// The drag ghost and the tooltip are painted last in every frame by the frame painter: the ghost
// from the state that drag code of other subsystems writes, the tooltip from the runtime's `tip`.
// Files: textinput.cpp, rename.cpp, overlays.cpp. Main thread only.
#pragma once
#include "seam/seam.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/gfx.h"
#include "ui/ui.h"

namespace ui {

struct TextInput : El {
  std::u32string Text;
  int64_t caret = 0, anchor = 0;  // code point indices, 0..length
  int64_t Max = 0;                // greatest length; 0 or less: none
  ui::Font F;
  double PadX = 0;  // the text starts at PadX + 1
  std::string Placeholder;
  std::function<std::string()> Border;  // outline colour; palette slot 6 when absent
  std::function<void()> OnEnter, OnEscape, OnBlur;
  bool focused = false;
  double blinkAt = 0;  // when the caret blink last restarted
  double fullAt = 0;   // when the limit last cut an insertion short

  TextInput();
  // The caret index nearest to x, measured from the start of the text; the lower one on a tie.
  int64_t indexAt(double x) const;
  // Replaces the selection with the text (UTF-8), as far as the limit allows.
  void insert(const std::string& s);
  void insert(const std::u32string& s);
  // The text as UTF-8, and setting it (caret and anchor at its end).
  std::string value() const;
  void setValue(const std::string& s);
  // Owners may set Text directly: caret and anchor are kept within it before they are used.
  void keepInside();
};
using TextInputP = std::shared_ptr<TextInput>;

TextInputP newInput(bool mono, bool med, double size, double spacing, double padX);

// UTF-8 and code points; a byte that starts no valid sequence reads as U+FFFD.
std::u32string utf32(const std::string& s);
std::string utf8(const std::u32string& s);

// Calls into the subsystems built on top of the fields; each may be left empty.
struct fieldHooks {
  // The typing keyboard's key release, so a note started before the field took the focus ends.
  base::Seam<void(Ev&)> dawKeyUp{"shell", "ui.fieldHook.dawKeyUp"};
  // A committed channel rename (channel index, trimmed non-empty name). The song model checks the
  // index, keeps a name that did not change, and lets the labels of the channel's instrument and
  // strip devices follow (see `followName`).
  base::Seam<void(int64_t, const std::string&)> renameChannel{"shell", "ui.fieldHook.renameChannel"};
};
extern fieldHooks fieldHook;

// The shared rename field and its state, as one record: the field, whether it is open, the
// commit of whoever opened it, and the channel it renames when it was opened without a commit
// (-1 when none).
struct renameT {
  TextInputP in;
  bool open = false;
  std::function<void(bool, const std::string&)> done;
  int64_t track = -1;
};
extern renameT ren;
inline TextInputP& renameIn = ren.in;
inline bool& renameOpen = ren.open;
inline int64_t& renameTrack = ren.track;

// Makes the rename field under the overlay root; once, at the finishing start step.
void initRename();
// Opens the field over a name at (x, y), w wide, in the overlay root's units; done (commit, text)
// is called when it closes, also on cancel. A field that is open already drops its old callback.
void showRename(const std::string& text, std::function<void(bool, const std::string&)> done,
                double x, double y, double w);
void endRename(bool commit);

struct Txt;
// A device label that shows a fixed text (no text function) takes the new channel name.
void followName(Txt* label, const std::string& name);

// ---- drag ghost and tooltip (overlays.cpp) ----

// Written by the drag code of the grid and the browser; the box's top-left in interface pixels.
extern bool ghostOn;
extern std::string ghostText;
extern double ghostX, ghostY;
extern const ui::Font monoFont;  // the ghost's
extern const ui::Font uiFont;    // the tooltip's

// Both paint in interface pixels of the whole window.
void paintGhost(Ctx& c);
void paintTip(Ctx& c);
// The tooltip text wrapped into lines of at most 320 interface pixels (a longer word stays whole).
std::vector<std::string> tipLines(const std::string& text);

}  // namespace ui
