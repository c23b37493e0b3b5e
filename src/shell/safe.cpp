// Quitting, autosave and recovery.
#include "shell/safe.h"

#include "media/export.h"
#include "shell/notice.h"
#include "shell/shell.h"

namespace shell {

bool dirty() { return false; }
bool savedUnderName() { return false; }

void requestQuit() {
  if (media::exporting) {
    base::notice("an export is running. stop it first");
    return;
  }
  // Nothing can be unsaved before projects can be edited; the question comes with them.
  if (!dirty()) quitNow = true;
}

void autoInit() {}
void autoStop() {}
void autoSave() {}
void recoverOffer() {}

}  // namespace shell
