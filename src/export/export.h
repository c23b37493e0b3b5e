// Export of the song, or some of its bars, to audio files: one file of the mix, one per channel,
// or both.
//
// Where it lives. The engine is its own library (src/export) because it needs the song model and
// transport, the output's lock and mute flag, and the codecs, while the shell above reads whether
// an export runs. The flag itself stays below everything as `media::exporting` (media/export.h),
// so the transport, recording and the shell can read it without reaching up; only the engine
// writes it. The shell installs `ex.pump` into its page painter and fills `hooks`.
//
// How an export runs. No second graph is built: a capture processor (`recTap`) is hung on every
// target node of the live real-time graph, the transport plays the range, and the pump renders
// that graph from the main thread faster than real time while the output thread plays silence
// (`audio::exportMute`). Before it starts, the context's clock moves to one fixed frame (with what
// the graph holds scheduled on it) and every device and node of the graph starts fresh
// (`freshStart`) one grid step later, so the same song renders the same samples every time,
// however long the program has run; the clock moves back ahead of where the live side had it
// when the export ends. While the pump runs, the interface clock is pinned to the rendered audio
// time, so the transport's scheduler, automation and timers follow the song as if it played live,
// on the same samples every time; timers are moved back to the real clock when the export ends. While pumping, the context waits for background
// work (the convolver's late blocks) as an offline render does, so the files do not depend on how
// busy the machine is. A 100 ms poll sees the captures end, stops the transport and hands the
// captures to one writer thread, which encodes and writes them target by target into unnamed
// temporary files in the target folder; the main thread links each into place under a free name
// only when it is whole, so a stopped, failed or killed export leaves no partial file behind.
//
// Threads. Everything here runs on the main thread except `recTap::Process` (the rendering thread
// or a render worker, under the graph lock; it never allocates: its lists are reserved when it is
// armed; the pump moves what they hold into spill files in the target folder after each render, so
// a long capture does not sit in memory) and the writer thread, which encodes one capture at a
// time and only touches its own job list and two atomics.
#pragma once
#include "seam/seam.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "wa/wa.h"

namespace exporter {

// One written file: its name in the target folder and its size in bytes.
struct exFile {
  std::string name;
  int64_t size = 0;
};

// The export options and progress; main thread.
struct exState {
  std::string what = "mix";   // "mix", "stems" or "both"
  std::string range = "loop"; // "loop", "song", else the custom bars
  int from = 0, to = 15;      // the custom bars, 0-based, kept within 0..103 by the dialog
  // The channels chosen for stems, by channel id; absent: every channel.
  std::optional<std::map<int64_t, bool>> chans;
  std::string fmt = "wav";    // "wav", "aif", "flac" or "ogg"; also the extension
  int bits = 24;              // 16 or 24; not used by "ogg"
  double tail = 2;            // seconds recorded after the range
  std::string status;
  double progress = 0;        // 0..1
  std::vector<exFile> files;
  bool cancel = false;        // the stop request
  // The installed pump; the page painter calls it once per painted frame while it is set and
  // paints every frame meanwhile.
  std::function<void()> pump;
};
extern exState ex;

// The capture processor of one target. The main thread touches its fields only under the graph
// lock (Context::Do): arming, checking `done`, taking the samples.
struct recTap final : wa::Proc {
  double t0 = 0, t1 = 0;  // capture start and end on the context clock
  double sr = 48000;
  bool on = false, done = false;
  // Reserved when armed and never grown here: a quantum past the reserve is dropped and counted.
  // The pump empties them after each render, so the reserve covers a few renders only.
  std::vector<float> L, R;
  int64_t lost = 0;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // Frames a capture from t0 to t1 can hold at most.
  static size_t reserveFor(double t0, double t1, double sr);
};

struct exTarget {
  std::string name;
  wa::NodeP node;
  std::shared_ptr<recTap> tap;
  wa::ProcessorP proc;
  // Frames the node's output lags the channels' compensated outputs by (the master bus's own
  // latency, for the mix): its capture starts and ends that much later, so that every file
  // starts on the same frame of the music and keeps its whole tail.
  int lag = 0;
};

// First and last bar of the range, 0-based, both included.
std::pair<int, int> exRange();
// The range's seconds plus the tail.
double exSecs();
// The targets for the current options (nodes set, no taps yet); the mix first.
std::vector<exTarget> exTargets();
// The file name a target is written under: runs of white space become one "-", then "." fmt.
std::string fileNameOf(const std::string& target, const std::string& fmt);
// The project's name as a file name base: trimmed, only letters, digits, "_", "-" and blanks,
// runs of white space as "-"; "project" when nothing is left.
std::string fileBase();
// Every device of the song and every node of the graph starts fresh (devices::Inst::fresh with a
// seed from the channel's id and the device's place in its chain, then wa::Context::Fresh), so
// that what renders next depends on the song alone. Main thread, while no output renders (the
// caller holds audio::outLock).
void freshStart(wa::Context& c);
// The start of a render from the song alone: the clock of a real-time context moves to one grid
// step before FreshAt, the graph renders on, unheard, up to FreshAt (an offline context: up to
// the next frame of the start grid), the devices take the automation's values at bar `a`, and
// everything starts fresh there; gives the time the render starts at. Main thread, with audio::outLock held and
// audio::exportMute set.
double startOnGrid(wa::Context& c, int a);
// Starts an export when none runs and there is a target.
void runExport();
// Copies "exWhat", "exFmt", "exBits" and "exTail" of a settings record into the options
// (defaults "mix", "wav", 24, 2); the settings model calls it when it applies the settings.
void exApplySettings(const base::Obj& settings);

// ---- the pump ----

// Installs the pump for captures ending at `end` (context seconds).
// `from`: the captures' first frame (context seconds); the master bus's compressor starts fresh
// at the quantum holding it.
void startPump(double end, double from = -1);
// Clears the pump.
void stopPump();

// ---- what the engine asks of others; an unset member is skipped ----
struct Hooks {
  // Audio clips still to prepare: when it returns true it runs `then` once they are ready (and
  // handles `exporting`, the status and the cancel meanwhile). Until audio clip editing exists,
  // there is never anything to prepare.
  base::Seam<bool(std::function<void()> then)> exportWait{"audioedit", "exporter.hooks.exportWait"};
  // The open export dialog should repaint (status or progress changed).
  base::Seam<void()> repaint{"shell", "exporter.hooks.repaint"};
  // A choice in the open export dialog changed what it shows: it is built again at the next frame.
  base::Seam<void()> rebuild{"shell", "exporter.hooks.rebuild"};
  // Counts as user activity; brings the context back from idle sleep.
  base::Seam<void()> wake{"shell", "exporter.hooks.wake"};
  // Closes the open modal dialog (the dialog's cross and "cancel"); the modal layer refuses while
  // an export runs.
  base::Seam<void()> closeModal{"screens", "exporter.hooks.closeModal"};
  // The rest of an automation frame after its automation pass: the modulation pass (a channel's
  // macros move their targets), then the send levels. An export runs it after the automation at
  // its first bar, before the fresh start: a reverb whose size a macro moves builds its room from
  // the song's size there, not from what the last playing left. Unset: the automation alone.
  base::Seam<void()> settle{"shell", "exporter.hooks.settle"};
  // The folder files are written to; the user's Downloads folder when unset.
  base::Seam<std::string()> folder{"tests", "exporter.hooks.folder"};
  // Tests only: the writer thread has written a piece of a file (name, bytes so far).
  base::Seam<void(const std::string&, int64_t)> wrote{"tests", "exporter.hooks.wrote"};
};
extern Hooks hooks;

// Whether an export's captures are being encoded or written (after the render, before the
// result); main thread.
bool saving();

}  // namespace exporter
