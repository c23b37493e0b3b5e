// The shell's wiring of the content browser: the instrument cards for the picker.
#include "browse/cards.h"
#include "chan/chan.h"
#include "shell/wire.h"

namespace shell {

void wireBrowse() {
  chan::hooks.instArt = browse::instArt;
  chan::hooks.cardText = browse::cardLines;
}

}  // namespace shell
