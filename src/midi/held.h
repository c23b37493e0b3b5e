// The notes MIDI input holds down and the notes the sustain pedal keeps sounding.
//
// MIDI input enters a note when it plays it and removes it on its release; a release while the
// channel's sustain is down moves the note to `sustained`, which the channel's expression state
// ends when the pedal goes up. Expression input reads both to find the channel a message is for.
// Main thread only.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "devices/contract.h"

namespace song {
struct Track;
}

namespace midi {

// A held key: input port name, MIDI channel (0..15) and note number.
struct midiKey {
  std::string dev;
  int ch = 0, key = 0;
  bool operator<(const midiKey& o) const { return std::tie(dev, ch, key) < std::tie(o.dev, o.ch, o.key); }
};

// A note as played: its pitch in the channel's tuning, the instrument it went to, its channel.
struct midiHold {
  double k = 60;
  devices::InstP h;
  std::weak_ptr<song::Track> t;
  double at = 0;  // interface ms of the press: expression goes to the latest pressed
  // The input port and MIDI channel it came from: a pedal lifted once no key is down belongs to
  // the channel its sustained notes came from.
  std::string dev;
  int ch = -1;
};

// The keys held and the notes the pedal holds after their keys went up, as one record: a test
// lets every note go in one assignment. The names below are its fields under the names the program
// uses.
struct heldState {
  std::map<midiKey, midiHold> midiHeld;
  std::vector<midiHold> sustained;
};
extern heldState heldSt;
inline std::map<midiKey, midiHold>& midiHeld = heldSt.midiHeld;
inline std::vector<midiHold>& sustained = heldSt.sustained;

}  // namespace midi
