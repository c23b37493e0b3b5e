// The key binding editor: the "keys" page of the settings dialog.
//
// Design note. The page lists every command by group, filtered by a search field, and edits only
// the dialog's working copy of the settings (`screens::draftSET`): saving the dialog makes the
// changes live, Escape or cancel drops them. A capture (`kmId`, `kmIdx`) waits for the next key
// press, which the global dispatcher hands to `keymapCapture` before anything else; a key that
// clashes asks first (`kmPend`). Every action marks the dialog for a rebuild, and the page is
// built again from the working copy. Main thread only.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/keymap.h"
#include "ui/input.h"

namespace shell {

struct kmPendT {
  std::string id;
  int64_t idx = -1;
  std::string combo;
  std::vector<const cmdT*> with;
};

extern std::string kmId;
extern int64_t kmIdx;
extern std::optional<kmPendT> kmPend;

// Builds the page at the running position y, which it advances.
void keymapPage(ui::El& page, double& y, double width);
// True when the capture took the key press.
bool keymapCapture(ui::Ev& e);
void kmApply(const std::string& id, int64_t idx, const std::string& combo);
void kmSwap(const kmPendT& q);
std::string kmNames(const std::vector<const cmdT*>& rows);
bool kmMatch(const cmdT& row, const std::string& query, const base::Obj* settings);
std::string kmQuery();
ui::TextInputP kmSearchBox();
// A search field as the editor and the shortcuts sheet have it: at most 40 characters, the
// placeholder "search commands or keys", its outline brighter while focused.
ui::TextInputP newSearchField();
// Ends a capture and drops a pending question.
void kmStop();
// Starts, or (for the same chip) ends, the capture of a command's key position.
void kmToggle(const std::string& id, int64_t idx);
// The working copy the editor changes.
base::Obj& kmWork();

}  // namespace shell
