// Clip slot operations on the song model: the clip clipboard, moving and copying clips between
// slots with the rules that keep automation and the arrangement consistent, deleting and
// duplicating the selected clip, folded-group membership, and the object colours (the fixed list,
// hex entry reading and the reserved accent colours).
//
// These work on the song model alone; what depends on the current view or on the keyboard focus
// (routing of cut, copy, paste, delete and duplicate) lives with the views. Every edit raises the
// edit mark. Refusals show a notice and change nothing. Main thread only.
#pragma once
#include <array>
#include <string>
#include <utility>

#include "song/song.h"

namespace song {

// ---- folded groups ----

// The first channel of a folded group: its column shows the whole group.
bool foldLead(int i);
// A later channel of a folded group: it has no column of its own.
bool foldHidden(int i);

// ---- selection ----

// Makes the channel the selected one and shows its rack; the selected row stays.
void pickTrack(int c);
// The selected channel becomes c and the selected slot row r.
void selectSlot(int c, int r);
// Stops a channel: queued to stop at the next boundary while playing, at once otherwise.
void stopTrack(Track& t);

// ---- the clip clipboard ----

struct clipBoardT {
  ClipP clip;   // a deep copy, kept after pasting
  TrackP from;  // the channel it was copied from, read for the device positions of automation
};
extern clipBoardT clipBoard;

// A deep copy of a clip: notes, edit record, automation and follow record are its own; audio
// buffers and takes are shared, as they never change in place.
ClipP cloneClip(const Clip& c);

// ---- slot operations ----

// The notice that refuses a clip on a channel, or "" when it may go there.
std::string placeRule(const Clip& c, const Track& to);
// Keeps only the clip's automation whose device position holds a device of the same code on both
// channels; without a source channel none is kept.
void slotAuto(Clip& c, Track* from, Track& to);
// After a clip left a slot: its blocks go, a launch or queued launch of it ends, a selected block
// of it is deselected.
void slotLeave(int c, int s);
// Moves or copies a clip between slots; false when nothing happened.
bool slotMove(int c1, int s1, int c2, int s2, bool copy);
// Copies the selected slot's clip to the clipboard; nothing for an empty slot.
bool slotCopy();
// Pastes the clipboard into the selected slot; false when nothing happened.
bool slotPaste();
// Removes the clip in channel c, row r and everything that plays it; false for an empty slot.
bool clearSlot(int c, int r);
// Copies the selected clip into the first empty slot below it, named "<name> copy".
bool duplicateClip();

// ---- colours ----

struct clipColor {
  const char* name;
  const char* hex;
};
extern const std::array<clipColor, 14> clipColors;
// The colour with the interface's reserved accents replaced by nearby list colours; any other
// text, a colour or not, comes back as it was. The hex entry and the project reader both use it.
std::string colorFix(const std::string& s);
// A typed hex colour: three or six digits, one optional "#", any case, white space around; the
// result is "#" and six upper-case digits.
std::pair<std::string, bool> parseHex(const std::string& s);

}  // namespace song
