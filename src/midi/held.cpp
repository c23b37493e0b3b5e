// The held and sustained notes.
#include "midi/held.h"

namespace midi {

heldState heldSt;

}  // namespace midi
