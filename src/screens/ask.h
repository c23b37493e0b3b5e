// The ask dialog: the one question dialog every part of the program shares.
//
// It lives in the modal layer (screens::modalRoot): `openAsk` stores the question and builds the
// dialog's elements into the layer's box, `askKey` gives it Escape. The layout follows the modal
// kit's head, body and foot so that the dialog can move onto the kit's builders unchanged.
// Main thread only.
#pragma once
#include "seam/seam.h"
#include <functional>
#include <string>
#include <vector>

namespace ui {
struct Ev;
}

namespace screens {

struct askBtn {
  std::string label;
  bool primary = false;
  std::function<void()> run;  // runs after the dialog has closed; may be empty
};

struct askT {
  std::string kind, title;
  std::vector<std::string> lines;
  std::vector<askBtn> btns;
};
// The open question (kind "" when none).
extern askT ask;

// Opens the dialog (closing another open modal first); a modal that refuses to close keeps it
// from showing.
void openAsk(const std::string& kind, const std::string& title, const std::vector<std::string>& lines,
             const std::vector<askBtn>& btns);
// Builds the dialog's elements into the modal box; openAsk calls it, a relayout may call it again.
void askRender();
// Closes the dialog without running any button.
void askClose();
// Escape closes the dialog; true when the key was used.
bool askKey(ui::Ev& e);

// What the dialog asks of the layers above: closing another modal (false when it refuses), and
// the activity mark. Unset members are skipped.
struct askHooksT {
  base::Seam<bool()> closeModal{"shell", "screens.askHooks.closeModal"};
  base::Seam<void()> wake{"shell", "screens.askHooks.wake"};
};
extern askHooksT askHooks;

}  // namespace screens
