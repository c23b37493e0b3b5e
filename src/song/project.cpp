// The page's hooks into the song views, until their owners land.
#include "song/project.h"

#include "song/hooks.h"

namespace song {

void layout() {
  if (hooks.layout) hooks.layout();
}

void relayout() {
  layout();
  layout();
}
void dawKeyDown(ui::Ev& e) {
  if (hooks.dawKeyDown) hooks.dawKeyDown(e);
}
void dawKeyUp(ui::Ev& e) {
  if (hooks.dawKeyUp) hooks.dawKeyUp(e);
}

}  // namespace song
