// The toast notice: one short message at a time in the transport bar, the MIDI status otherwise.
// This is the model; the transport bar paints it (shell/notice.h).
#pragma once
#include <cstdint>
#include <string>

namespace base {

// The text shown, "" when no notice is up. Long jobs may rewrite or clear it directly.
extern std::string noticeText;
// Counts notices and progress lines; a clear timer only clears the notice it was made for.
extern int64_t noticeSeq;
// Shown while no notice is up; "midi off" at start.
extern std::string midiStatus;

// How long a notice stays, in ms.
constexpr double noticeMs = 6000;

// Main thread (other threads post a job that calls it). Shows the text for 6000 ms unless a newer
// notice or progress line takes the slot first.
void notice(const std::string& text);
// Main thread. A progress line: stays until the next notice or progress line.
void noticeProgress(const std::string& text);
// Main thread. Sets the MIDI status; a change repaints.
void setMidiStatus(const std::string& text);

// What the transport bar's status widget shows and in which palette slot (3 while a notice is up,
// else 5).
const std::string& midiTxtText();
int midiTxtSlot();

}  // namespace base
