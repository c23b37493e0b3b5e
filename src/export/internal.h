// Pieces of the export engine shared by its files and its tests; not for other libraries.
#pragma once
#include <cstdint>
#include <string>

#include "export/export.h"
#include "wa/context.h"

namespace exporter {

// The context switch under which nodes with background work wait for it, when the graph engine
// has it; without it a pumped render may miss a late convolver block (the tests say so).
template <class C>
concept hasWaitSwitch = requires(C& c) { c.SetWaitForWork(true); };
template <class C>
void waitForWork(C& c, bool on) {
  if constexpr (hasWaitSwitch<C>) c.SetWaitForWork(on);
}
template <class C>
bool waitsForWork(C& c) {
  if constexpr (hasWaitSwitch<C>)
    return c.WaitsForWork();
  else
    return false;
}
inline constexpr bool waitSwitchBuilt = hasWaitSwitch<wa::Context>;

// Frames the fresh start falls on a multiple of. Blocked work in the graph (a convolver's
// partitions, a device's control-rate steps) falls on the frame clock: started on the same
// multiple, every export lays its blocks over the song the same way.
inline constexpr int64_t StartGrid = 16384;
// The frame the next export starts fresh on, for a context clock at frame f: the next multiple
// of StartGrid.
inline int64_t freshFrame(int64_t f) { return (f + StartGrid - 1) / StartGrid * StartGrid; }
// The frame every export on a real-time context starts fresh on: its clock is moved one grid step
// before it (startOnGrid), so the song's times are the same seconds in every export, however long
// the program has run.
inline constexpr int64_t FreshAt = 2 * StartGrid;
// Frames the live clock stands ahead of the clock of the export that runs (0 when none does).
extern int64_t liveAhead;
// Moves the context's clock back where the live side has it, ahead by what the export rendered,
// with what the graph holds scheduled (see wa::Context::Rebase); nothing when no export moved it.
// Main thread, while no output renders (audio::outLock held).
void backToLive(wa::Context& c);

// The context time at which the latest export's transport started (its capture start less the
// compensation); a reference render starts there too, so both compute with the same clock values.
extern double lastStart;

// The interface clock's pin outside pump steps (-1: the real clock); the pump restores it.
extern double pinOutside;
// Pins the interface clock where it reads now, while an export starts; the pump's clock starts
// there (startPump). Gives the reading.
double holdClock();
// Lets go of a pin holdClock set, for an export that does not start after all.
void releaseClock();

// ---- the writer (save.cpp) ----

// Where the samples of one capture go while it runs: a spill file of interleaved floats in the
// target folder (unnamed), or memory when the folder takes no such file or the spill failed.
struct spill {
  int fd = -1;
  std::string temp;     // a named spill file, when the folder has no unnamed ones
  int64_t frames = 0;   // frames in the file
  std::vector<float> L, R;  // frames kept in memory, after those in the file
  std::vector<float> mixed; // the frames being written, interleaved; kept for the next ones
  ~spill();
  // Appends frames: to the file while it takes them, else (after moving the file's frames into
  // memory) to memory. False only when memory runs out.
  bool put(const float* l, const float* r, size_t n);
  // The whole capture as two channels; the spill is empty afterwards.
  bool take(std::vector<float>& l, std::vector<float>& r);
};
// Opens an unnamed spill file in the folder; false when it cannot (the spill then uses memory).
bool spillOpen(spill& s, const std::string& dir);

// ---- encoding while rendering (stream.cpp) ----

// A capture that encoder threads encode piece by piece while it renders, into a temporary file
// of the target folder (FLAC only: its frames stand alone).
struct stream;
using streamP = std::shared_ptr<stream>;
// Whether captures of the format are encoded while they render.
bool streams(const std::string& fmt);
// The encoder threads (started on first use).
int encoderThreads();
// A stream into the folder, or null when the folder takes no file (the capture then spills).
streamP streamOpen(const std::string& dir, int bits, double rate);
// Appends frames; main thread. While the encoders are a few pieces behind on this capture, it
// encodes pieces itself. False when memory ran out.
bool streamPut(stream& s, const float* l, const float* r, size_t n);
// The frames of a piece: what a capture's frames are handed to the encoders in.
size_t streamPieceFrames();
// Hands over a whole piece's frames, the lists themselves, and leaves in them empty lists (with
// room where a used piece came back); main thread. Other frames are appended as streamPut does.
// False when memory ran out.
bool streamPiece(stream& s, std::vector<float>& L, std::vector<float>& R);
// Hands over the last piece once the capture ended; main thread.
void streamEnd(stream& s);
// Frames handed over so far; main thread.
uint64_t streamFrames(const stream& s);
// Writer thread: waits until every piece is written (encoding pieces itself meanwhile), then
// writes the header. "" with the file's descriptor, temporary name (when named) and size given
// over to the caller, or the failure.
std::string streamFinish(stream& s, int& fd, std::string& temp, int64_t& size);
// Stops the encoders' work on the stream; its file goes with the last hold on it. Any time.
void streamDrop(stream& s);

// One capture to encode and write: a spilled one, or a stream already encoded.
struct saveJob {
  std::string name;  // file name
  std::shared_ptr<spill> data;
  streamP enc;
};

// Creates the folder and its missing parents (0755); "" or the failure.
std::string makeDir(const std::string& dir);
// An open temporary file in the folder, unnamed where the file system allows, else a hidden name
// given back in `temp`; -1 with errno set.
int openTemp(const std::string& dir, const std::string& name, std::string& temp);

// Moves what the capture processors hold into their spills, or a whole piece of it to the
// encoders (pump, after each render); `last`: everything, once the captures ended.
void drainCaptures(bool last = false);

// Starts encoding and writing the jobs on a thread of their own into `dir` ("": Downloads).
void saveStart(std::vector<saveJob> jobs, const std::string& dir, const std::string& fmt, int bits,
               double rate);
// Passes on a stop request to the writer.
void saveCancel();
// Once the writer is through: links what it wrote into place (unless cancelled, when it removes
// it), fills `written` with the names on disk and sizes, and gives the failure ("" when none) and
// the file it concerns. False while the writer still works.
bool saveFinish(std::vector<exFile>& written, std::string& fail, std::string& failName,
                bool& cancelled);
// The short text for a failed file operation's errno: "disk full", "permission denied", ...
std::string errText(int err);
// Encodes the file for the format into `out`; "" or the encoder's failure text.
std::string encodeAs(const std::string& fmt, int bits, double rate, const std::vector<std::vector<float>>& ch,
                     std::vector<uint8_t>& out);
// Where the files go: the hook's folder, else "" (the writer asks for the Downloads folder).
std::string targetDir();

}  // namespace exporter
