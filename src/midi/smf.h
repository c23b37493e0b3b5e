// Standard MIDI Files: the reader and the writer, and the import and export commands built on them.
//
// Design note. `parseSMF` turns file bytes into parts (one channel of one track that holds notes)
// without touching the song; `smfClip` and `smfLanes` turn a part into a note clip and its clip
// automation on the channel strip, and `importMidiData` puts those into the song (a free slot of
// the selected channel for a single part, else one new channel per part). The other way,
// `smfAdd` and `smfExprAdd` collect what a clip sounds over a range into an export track,
// `smfFile` turns export tracks into format-1 bytes at 480 ticks per quarter, and `smfSave`
// writes them into Downloads. Positions are quarters throughout: a file's tempo and signature are
// not read, and the song's own are written into the conductor track.
//
// Everything here runs on the main thread, except that `parseSMF`, `smfFile` and `smfChunk` are
// pure and may run on any thread; the import command reads the picked file beside the main loop. Bad bytes never throw: a damaged track ends where the damage
// is, and anything unreadable gives no parts.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "song/song.h"

namespace midi {

// ---- records ----

// A note in quarters: from the file start on import, from the export file's start on export.
struct smfNote {
  double t = 0, d = 0;
  double n = 0;  // key (import: 0..127 as read; export: the clip's pitch)
  double v = 0;  // velocity 0..1
};

// One channel of one track that has notes.
struct smfPart {
  std::string name;    // the track's name, may be empty
  bool drums = false;  // read from MIDI channel 10 (index 9)
  std::vector<smfNote> notes;
  std::array<std::vector<song::AutoPt>, 4> ex;  // expression values per lane, in file order
};

// An expression lane: the channel strip's automation key, its rest value, whether points hold.
struct smfLane {
  const char* key;
  double rest;
  bool hold;
};
// Pitch bend, mod wheel, sustain, pressure.
extern const std::array<smfLane, 4> smfLanes4;
// The lane of an automation key, -1 for any other key.
int smfLaneOf(const std::string& key);

// The pad (0..7) of a General MIDI drum key, -1 for keys the drum synth has no pad for.
int smfDrumPad(int key);

// A channel message's expression: the lane and the value 0..1, or lane -1.
struct smfExprV {
  int lane = -1;
  double v = 0;
};
smfExprV smfExpr(int status, int k, int x);

// ---- reading and import ----

// Notes and expression values kept from one file, all parts together: past them a file's parts
// would cost memory in proportion to its size (60 MB of notes held 600 MB), for clips that hold
// a million notes at most.
constexpr uint64_t smfMaxEvents = uint64_t(1) << 21;
// Any thread. The parts of a file, in track order and within a track by channel; empty for bytes
// that are no Standard MIDI File with ticks per quarter. Time in proportion to the bytes; notes
// and values past smfMaxEvents are left out, their count in `left`.
std::vector<smfPart> parseSMF(std::string_view bytes, uint64_t* left = nullptr);

// The name of a clip or channel: trimmed, in lower case, cut to 12 characters; the fallback
// (unchanged but cut) when nothing is left.
std::string clipName(const std::string& name, const std::string& fallback);

// The pads a drum-pad channel offers.
struct smfPads {
  int lo = 0, hi = 7;
};
// A note clip of the part's notes, capped at 104 bars of the song signature; keys move onto the
// pads for a drum-pad target. Null when no note is left.
song::ClipP smfClip(const std::string& name, const std::optional<smfPads>& target, const smfPart& p);
// Writes the part's expression as the clip's automation of the channel strip (nothing for a
// channel without one, or a drum-pad channel).
void smfLanes(song::Clip& c, song::Track& t, const smfPart& p);

// The import of a file's bytes under its name (without extension): clips, channels and a notice.
void importMidiData(const std::string& name, std::string_view bytes);
// The same for a file already read by parseSMF, `left` being what it left out.
void importMidiParts(const std::string& name, std::vector<smfPart> parts, uint64_t left);
// The "import midi file..." command: the picker, then `importMidiData`.
void importMidi();
// Files larger than this are refused before they are read.
constexpr uint64_t smfMaxBytes = 64ull << 20;

// ---- writing and export ----

// One expression value of an export track: time in quarters, value 0..1, lane.
struct smfX {
  double t = 0, v = 0;
  int i = 0;
};

// One export track: a note channel.
struct smfOut {
  std::string name;
  bool drums = false;
  int lo = 0;  // a drum-pad channel's first pad key
  std::vector<smfNote> notes;
  std::vector<smfX> ex;
};

// One event of a track chunk: a channel message or a whole meta event from 0xFF on.
struct smfEv {
  int64_t tick = 0;
  std::string data;
};

// Adds the clip's notes (and, first, its expression) sounding from clip position b for c quarters,
// placed at a quarters in the file; loops the clip.
void smfAdd(smfOut& o, const song::Clip* c, double a, double b, double c_);
void smfExprAdd(smfOut& o, const song::Clip& c, double a, double b, double c_);

// What the conductor track says.
struct smfHead {
  std::string name;
  double bpm = 120;
  int num = 4, den = 4;
};
// Any thread. The file's bytes: format 1, 480 ticks per quarter, the conductor track, then one
// track per export track with notes.
std::string smfFile(const std::vector<smfOut>& tracks, const smfHead& h);
// Any thread. One "MTrk" chunk of the events (sorted here).
std::string smfChunk(std::vector<smfEv> evs);

// Writes the file into Downloads under the name base and says how it went.
void smfSave(const std::string& base, const std::vector<smfOut>& tracks);
// The file name for a name base: white space runs, slashes and control characters become "-",
// cut so that the name, " (99)" and ".mid" fit in 255 bytes.
std::string smfFileName(const std::string& base);

// The "export midi file" command: the whole arrangement.
void exportMidiSong();
// The clip menu's "export as midi file": one note clip.
void exportMidiClip(int ch, int slot);

}  // namespace midi
