// The typing keyboard: two rows of letter keys play the selected channel's instrument, the number
// keys 1 to 6 launch the first six scenes.
//
// Design note. A held key remembers the pitch it sounded and the note entry that received it, so
// its release reaches that entry with that pitch whatever changed in between (selection, octave,
// tuning). The keyboard state (octave, row offset, velocity) is shared with the tracker, which
// changes it through the live commands. Main thread only.
#pragma once
#include <string>
#include <utility>

#include "song/song.h"
#include "ui/ui.h"

namespace views {

struct kbdT {
  int oct = 4;
  int row = 0;  // a multiple of 18: which 18 steps of a wide tuning the keys reach
  double vel = 0.9;
};
extern kbdT kbd;

// The key index of a one-character key name, -1 for none.
int keyIndex(const std::string& key);
// The pitch a key plays on a channel; false for none.
std::pair<bool, double> liveNote(const song::Track& t, int k);
// The window's key press and release.
void dawKeyDown(ui::Ev& e);
void dawKeyUp(ui::Ev& e);
// Notes still held by keys.
size_t heldKeys();
// The project is cleared: the held keys are forgotten (their channels go with it).
void keysForget();

}  // namespace views
