// Channel operations, audio clips and channel groups: what is done to a channel as a whole.
//
// Design note. Channels are made by `insertTrack` (which builds them with `buildTrack`) and taken
// away by `deleteChannel`, which hands them to the undo burial, so that undo brings back the very
// same devices and nodes. The channel clipboard `chanBoard` holds codes and clip copies, never
// live devices. Audio clips play through the channel's `in` node: the scheduler asks
// `audioStep` at every step whether the clip starts, restarts or goes on, and `audStart` starts
// one buffer source per (re)start, behind a cut gain that lets a stop fade over 3 ms. Files come
// in through `loadAudio` (decoded on the main thread) or `loadAudios` (decoded on a task of its
// own, one post per file back to the main thread). Groups are runs of adjacent channels sharing
// one `Group` record; `grpSync`, once per painted frame, routes every channel to its group's bus
// or to the master bus and applies the group levels.
//
// The meter of a channel and the bus and meter of a group are made under an owner (the channel's
// or the group's record) so that dropping the owner takes them off the audio thread's always-run
// list once the channel is scrapped or the group has died.
//
// Main thread only, except where a comment names another thread.
#pragma once
#include "song/menurow.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "song/song.h"

namespace song {

// A row of a menu this library builds; the shell's menu shows it.

// ---- channel operations (song/channels.cpp) ----

// The channel clipboard: codes and copies, no live device.
struct boardT {
  std::string color, name, dev;
  base::ObjP preset;
  std::vector<std::string> fx;
  std::vector<ClipP> slots;
  Row places;
  base::ObjP io;
};

// Builds the channel and puts it (and its arrangement row) at index i, 0..channel count.
void insertTrack(const TrackP& t, int i, Row r);
// A new channel ("channel", or "audio" for an audio channel) at index i.
void addChannel(int i, bool audio);
// A deep copy: own notes, edit record, warp markers, clip automation and take lists; the
// buffers, overview and imported bytes are shared.
ClipP copyClip(const ClipP& c);
void copyChannel(int i);
void pasteChannel(int i);
void deleteChannel(int i);
// Whether the channel can be frozen: an instrument, not audio, no multi-output channels, not the
// MIDI-out instrument.
bool canFreeze(const Track& t);
// The rows of the channel menu, and what a chosen action does.
std::vector<menuRow> channelRows(int i);
void channelAct(int i, const std::string& act);
void channelMenu(int i, double x, double y);
void selectTrack(int i);
// The index of the channel's first row holding a clip, -1 when none.
int firstClip(const Track& t);
// Reads every channel meter into `td` and its level (max(peak, 0.9 × level)).
void readMeters();
// Takes the channel's meter off the audio context (a scrapped channel).
void dropMeter(Track& t);
// The letter of a slot row: a..z, then aa, ab, ...
std::string slotLetter(int s);
// A channel with multi-output channels taking their sound from it.
bool hasOuts(const Track& t);

// ---- audio clips (song/audioclip.cpp) ----

// The resolved edit values of an audio clip, seconds of its buffer unless said otherwise.
struct aInfo {
  double i = 0, o = 0;    // trim start and end
  double fi = 0, fo = 0;  // fade lengths
  double rate = 1;        // playback rate
  bool rev = false;
  double dur = 0;         // the whole buffer
  double ln = 0;          // (o - i) / rate, seconds of playback
  double pitch = 1;
  bool st = false;        // time stretching applies
};

// The cut and crossfade record of a playing clip.
struct audX {
  wa::GainP k;      // the gain a cut fades
  double eb = -1;   // song position (quarters) where the block ends before the clip does, else -1
  double sb = -1;   // song position at which this playback of a block started; -1 in grid play
  double stop = 0;  // audio-clock time the source is already scheduled to stop at
};

struct audioCur {
  int slot = -1;
  ClipP clip;
  wa::BufferSourceP src;
  double end = 0;
  std::string key;
  double rate = 1;
  std::shared_ptr<audX> x;
  double spb = 0, sf = 0;
  std::string pk;
};
using audioCurP = std::shared_ptr<audioCur>;


aInfo aGet(const Clip& c);
// The clip's buffer reversed, from its cache while that is still the current buffer's.
wa::BufferP revOf(Clip& c);
// One scheduler step of an audio channel; src null when it plays nothing.
void audioStep(Track& t, const srcT* src, double time);
void stopAudio(Track& t, double time);
// Starts the clip's own or reversed buffer at the position (quarters into the clip).
void audStart(Track& t, const ClipP& c, double pos, double time, double beat);
void audCut(Track& t, double time, double beat);
void audFade(audioCur& a, double time);
// The 512-point waveform overview.
std::vector<float> peaksOf(const wa::AudioBuffer& b);
// A file name as a clip name: no extension, lower case, at most 12 characters.
std::string clipNameOf(const std::string& file);
// A name for a notice: its first 40 characters and "..." when longer.
std::string cutName(const std::string& s);

using byteList = std::vector<uint8_t>;
void loadAudio(const std::string& name, const byteList& data, int ti, int row);
void putAudio(const std::string& name, std::shared_ptr<const byteList> data, wa::BufferP buf, int ti, int row);
struct audDrop {
  std::string Name;
  std::shared_ptr<const byteList> Data;
};
// Puts the files into slots from the row on (-1: after the last slot), decoding on a task of its
// own; every change reaches the song as one post per file, in order, then the final row step.
void loadAudios(std::vector<audDrop> drops, int ti, int row);
// The slots the files of a drop go to: the first to `row` itself, every further one to the next
// slot that is empty or past the end and not taken by this drop.
std::vector<int> dropRows(const Track& t, int row, size_t n);
// Gives the channel a new source ("audio" or an instrument code): drops its instrument's lanes
// and clip automation, sets the source, disconnects and disposes the old instrument.
void bSwapSource(Track& t, const std::string& code);
// Remembers the channel and slot and opens the audio file dialog.
void pickAudioFile(int ti, int row);
// Renders the riser sound into the clip (offline, 44.1 kHz); the length is capped at 104 bars.
void renderRiser(Clip& c);
// Fills the song hooks this library implements (audio steps and stops).
void chanHooks();

// ---- groups (song/groups.cpp) ----

// The ends of the channel's run: the adjacent channels sharing its group (itself without one).
std::pair<int, int> runOf(int i);
void grpBus(Group& g);
void grpSync();
// The x of channel i's column in the grid (a folded group's later members take none).
double colX(int i);
std::pair<double, double> grpSpan(int i);
std::string freeGroupName();
void groupNext(int i);
void groupSelected();
void grpNormalize();
void leaveGroup(int i);
void deleteGroup(int i);
void selectGroup(int i);
void shiftSelect(int i);
bool chSelected(int i);
// Moves channels first..last to the insertion index `to`; with g they join g.
void moveRange(int first, int last, int to, const GroupP& g);

struct hdrDragT {
  int ti = -1, a = -1, b = -1;
  double x0 = 0, x = 0;
  bool on = false, band = false;
};

// What the channels keep beyond the song's record, as one record with its defaults: a test starts
// from a started program's in one assignment. The names below are its fields under the names the
// program uses.
struct chanStateT {
  std::optional<boardT> chanBoard;
  // The channel the last channel menu was opened for: the add-channel sub-menu inserts after it
  // (the shell's "addch" rows read it).
  int menuChannel = -1;
  // Sources that keep sounding after their channel moved on.
  std::unordered_map<const Track*, std::vector<audioCurP>> audTails;
  // The groups whose buses are built.
  std::vector<GroupP> liveGroups;
  std::optional<hdrDragT> hdrDrag;
};
extern chanStateT chanSt;
inline std::optional<boardT>& chanBoard = chanSt.chanBoard;
inline int& menuChannel = chanSt.menuChannel;
inline std::unordered_map<const Track*, std::vector<audioCurP>>& audTails = chanSt.audTails;
inline std::vector<GroupP>& liveGroups = chanSt.liveGroups;
inline std::optional<hdrDragT>& hdrDrag = chanSt.hdrDrag;
bool wholeGroup(const hdrDragT& d);
std::pair<int, GroupP> dropAt(double x);
std::pair<int, GroupP> dropFor(const hdrDragT& d);
std::string hdrDragName(const hdrDragT& d);
std::vector<menuRow> chanGrpItems(int i);
std::vector<menuRow> groupRows(int i);
void groupAct(int i, const std::string& act);
void groupMenu(int i, double x, double y);
// Whether a member of a group can be frozen (not the source of multi-output channels either).
bool grpCanFreeze(const Track& t);
// Every member frozen or freezing (of those that can freeze), and some.
std::pair<bool, bool> grpFrozen(int i);
// (true, db) after a scrub move of the level from db0 by dx pixels.
double scrubDb(double db0, double dx);

}  // namespace song
