// Audio output and input: choosing and watching the output, the render callback, capture rings.
//
// Design note. Exactly one output back-end runs at a time and pulls the real-time graph through the
// one render callback `outRender`:
//
//   pulse render thread ─┐
//   alsa render thread ──┼─▶ outRender ─▶ (try outLock) ─▶ wa::Context::Render ─▶ fade ─▶ device
//   jack process thread ─┤        │
//   sdl player thread ───┘        └─▶ outStamp (wall clock ↔ context time), outDrops
//
// The main thread decides what plays (`outStart`: the wanted output, then the default output, then
// the sdl player), watches it once a second (`outTick`: dead streams, dropouts, a wanted
// device coming back) and restarts it after a short fade (`outRestart`). Back-ends: the sound
// server in shared mode (pulse, also served by pipewire), alsa for low latency and exclusive use of
// a hardware device, a jack client, and the sdl player, which plays the default device and is the
// last resort. Each back-end hands the main thread an `outStream` record of functions. While an
// output plays, its thread and the graph engine's render workers run with real-time scheduling
// (audio/prio.cpp: a jack client thread's priority, else what the limits allow, else a better nice
// value); `outLine` says which holds.
//
// Input: whichever thread delivers captured audio (the pulse capture thread or the jack process
// callback) calls `inPush`, which copies the block into the monitor ring (every input channel) and,
// while a recording is armed, into the record ring (the recorded pair). Both rings are fixed arrays
// written by one thread and published by frame totals; readers keep their own positions. The
// writer never waits for a reader, so a recording's reader can be lapped: the record ring's writer
// also announces how far it is about to write (`recClaim`) before it touches a slot, and the reader
// checks that figure after each piece it copies, dropping whatever may have been overwritten as if
// it had fallen behind. The capture stream opens only while something needs it (`inSync`, watched
// every 100 ms by `inTick`).
//
// Threads: everything here runs on the main thread unless its comment says otherwise. Functions
// marked "audio thread" never block, allocate or wait for a lock.
#pragma once
#include "seam/seam.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wa {
class Context;
}
namespace base {
struct Obj;
}
namespace song {
struct Track;
struct menuRow;
}
namespace ui {
struct Dev;
}

namespace audio {

// ---------------------------------------------------------------------------------------------
// Output

// What an open output reports.
struct outInfo {
  std::string driver;  // "pulse", "alsa", "alsa exclusive", "jack...", "system"
  int frames = 0;      // frames per callback as the back-end reports it
  double delay = 0;    // output latency in seconds
  std::string note;    // why the wanted output is not the one playing; "" otherwise
};

// An open output. `close` stops it and returns when its thread has ended.
struct outStream {
  outInfo info;
  std::function<bool()> dead;   // true once the output stopped by itself; may be empty
  std::function<bool()> busy;   // true while it must not be closed; may be empty
  std::function<double()> lat;  // the current output delay in seconds; may be empty
  std::function<void()> close;
  // The real-time priority the back-end gives its own thread (a jack server's client threads);
  // 0 when it gives none. The render workers then follow that thread.
  int prio = 0;
};
using outStreamP = std::shared_ptr<outStream>;

// One render endpoint. `id` is what the "outDevice" setting stores: the sound server's sink name
// when the server knows the device, else its alsa hardware name ("hw:CARD=...,DEV=...").
struct outDev {
  std::string id, name;
  std::string pa;  // the sound server's sink name, "" when the server does not list it
  std::string hw;  // the alsa hardware device behind it, "" when none
};

// The buffer sizes the "buffer" setting accepts, in frames.
inline constexpr int bufSizes[] = {64, 128, 256, 512, 1024, 2048};

// Held by outRender around each render (tried, never waited for) and by the export pump.
extern std::mutex outLock;
// Dropouts since start. Written by the output thread, read anywhere; relaxed: a counter only.
extern std::atomic<int64_t> outDrops;
// Fade target 0 or 1. Main thread writes, output thread reads; relaxed: a lone value.
extern std::atomic<int> outFadeTo;
// Set by the export engine while it renders the real-time context itself.
extern std::atomic<bool> exportMute;

// The instant (`wallNs`) and the context time (s) at the start of the latest render callback
// (instant 0 while the context is suspended: its clock does not follow the wall), written as one
// pair by `outStampSet`: `outStampSeq` is odd while a store runs, so a reader that sees it even
// and unchanged around its two loads holds one callback's pair.
extern std::atomic<int64_t> outStampNs;
extern std::atomic<double> outStampT;
extern std::atomic<uint32_t> outStampSeq;
// Output thread (audio-thread safe): stores one callback's stamp.
void outStampSet(int64_t wallNs, double t);
// Any thread (audio-thread safe, never waits): the latest pair; false while a store runs.
bool outStampRead(int64_t& wallNs, double& t);

// The wanted output from the live settings: device, driver, frames.
struct want {
  std::string dev, drv;
  int frames = 512;
};
want outWant();
// Opens the wanted output or its fallback; closes the open one first.
void outStart();
// Fades the output out and reopens it a little later.
void outRestart();
// Reopens the output when the wanted device, driver or frames changed.
void outApply();
// Moves the "buffer" setting one size up and reopens the output.
void outRaise();
// Relists the render endpoints.
void outScan();
// The output watcher, every 1000 ms.
void outTick();
// The settings page's status line of the output.
std::string outLine();
// The driver choices besides "shared": "low", "exclusive", then one "jack:<server>" per server.
std::vector<std::string> outModes();
// The user's name of a driver choice: "pulse", "alsa", "alsa exclusive", "jack ..." or the text.
std::string outModeLabel(const std::string& drv);

// Output threads only (audio thread): fills n interleaved stereo floats from the real-time
// context, fading and counting dropouts.
void outRender(float* buf, size_t n);

// A context time for an instant of `wallNs`, on a clock the output's callbacks steer: it never
// steps back (a later instant never gets an earlier time, however late a callback comes), one
// instant gets one time whenever it is asked, and the time between two instants follows the wall
// at the context's own pace, eased toward the context's time where a callback finds them apart.
// It runs on 0.25 s at most past the latest callback (and to no more than 0.25 s past the
// context's time there), and stands from a callback that found the context suspended. Without a callback of the output's context the context's own clock answers.
// Any thread, audio-thread safe.
double acAt(int64_t wallNs);
// Output threads only (audio-thread safe): a callback at `wallNs` found the context's time at t,
// running or not; steers the clock `acAt` reads. `outRender` calls it.
void outStampKeep(int64_t wallNs, double t, const wa::Context* ctx, bool running);
// The clock of the context the output renders, -1 without one. Any thread, audio-thread safe.
double outClock();
// The stamps' clock in ns: CLOCK_MONOTONIC, so that setting the system clock moves no stamp and
// no MIDI message timed by one; durations are measured on it too. Any thread, audio-thread safe.
int64_t wallNs();

// ---------------------------------------------------------------------------------------------
// Input

// An open capture stream.
struct inStream {
  std::string driver;  // "pulse"
  int ch = 0;
  double rate = 0;
  int frames = 0;
  double lat = 0;
  std::function<void()> close;
  std::function<bool()> dead;
};
using inStreamP = std::shared_ptr<inStream>;

// One capture endpoint.
struct inDev {
  std::string id, name;
  int ch = 0;  // channels of its own format; 0 when unknown
};

inline constexpr int monFrames = 16384;
inline constexpr int recFrames = 262144;
inline constexpr int ringFloats = 524288;
// Frames a recording's reader copies before it checks whether the writer lapped them.
inline constexpr int recPiece = 8192;

// The rings: made by the first input that opens, never freed. Written only by the input thread.
extern std::atomic<float*> monRing;
extern std::atomic<float*> recRing;

// Input state shared between the input thread and readers. Each is a lone value unless noted.
extern std::atomic<int> inWidth;        // channels per monitor-ring frame, 1..32
extern std::atomic<double> inRate;      // frames per second of the open input
extern std::atomic<double> inLatency;   // seconds
extern std::atomic<int> inBlock;        // frames in the last pushed block
extern std::atomic<int> inGen;          // +1 whenever an input opens
extern std::atomic<int64_t> monTotal;   // frames ever written to monRing (release-published)
extern std::atomic<int64_t> recTotal;   // frames ever written to recRing (release-published)
// recTotal plus the block the writer is writing now: the slots of frames below recClaim − recFrames
// may hold newer frames already. Stored before the block's first sample (see inPush).
extern std::atomic<int64_t> recClaim;
extern std::atomic<int> recArmed;
extern std::atomic<int> recStarted;
extern std::atomic<int> recL, recR;
extern std::atomic<int> recGen;
extern std::atomic<double> recLastT;
extern std::atomic<int64_t> gapAt, gapLen;

// The first recorded block's mark: frames and context time; set once until micReset.
extern std::atomic<int> micN;
extern std::atomic<double> micT;
extern std::atomic<bool> micSet;
// The input latency in seconds when the mark was set (a sound server may change it as it runs).
extern std::atomic<double> micL;
void micReset();

// What the output and input keep on the main thread, as one record with its defaults: a test
// resets it in one assignment. The names below are its fields under the names the program uses.
// The output lock and the atomics the audio threads share stay outside: they cannot be assigned,
// and the threads read them while a test resets the rest.
struct State {
  outStreamP outCur;
  outInfo outNow;
  std::string outKey;
  bool outMissing = false;
  // The wanted output failed although the endpoint list has it: the watcher takes it back when the
  // list changes and the device is (still or again) there, instead of retrying on every tick.
  bool outBroken = false;
  std::string outNote;
  bool outPending = false;
  // Set by audioQuit: no output opens after it, whatever timer or tick comes later.
  bool outEnded = false;
  int outGrace = 0;
  // With nothing playing: watcher ticks to wait before the output is tried again, and the gap
  // between tries (it doubles up to 8 ticks, so a server away for long is not knocked at each
  // second, and 0 while something plays).
  int outAgain = 0, outAgainGap = 0;
  int64_t outHist[10] = {};
  int64_t outSeen = 0;
  std::vector<outDev> outDevs;

  inStreamP inCur;
  std::string inCurDev;
  bool inRec = false;
  int inTicks = 0, inRetryAt = 0;
  std::string inErr;
  bool inNoted = false;
  std::vector<inDev> inDevs;
  int inDefN = 0;

  // Tests replace the real back-ends with these when set.
  std::function<std::pair<outStreamP, std::string>(const std::string&, const std::string&, int)> outOpenHook;
  std::function<outStreamP(int)> playerHook;
  std::function<std::vector<outDev>()> outListHook;
  std::function<std::pair<inStreamP, std::string>(const std::string&, int)> inOpenHook;
  // The names of the running jack servers, in place of looking for their sockets.
  std::function<std::vector<std::string>()> jackServersHook;
  // Runs on the recording's reading thread (the drain task, or the main thread in the stop
  // function) once the reader has chosen the next piece of the record ring from the total it
  // read, before it copies the piece and checks it against the writer's claim. Set or cleared
  // only while no recording runs.
  std::function<void()> recReadHook;
};
extern State st;
inline outStreamP& outCur = st.outCur;
inline outInfo& outNow = st.outNow;
inline std::string& outKey = st.outKey;
inline bool& outMissing = st.outMissing;
inline bool& outBroken = st.outBroken;
inline std::string& outNote = st.outNote;
inline bool& outPending = st.outPending;
inline bool& outEnded = st.outEnded;
inline int& outGrace = st.outGrace;
inline int64_t (&outHist)[10] = st.outHist;
inline int64_t& outSeen = st.outSeen;
inline std::vector<outDev>& outDevs = st.outDevs;
inline inStreamP& inCur = st.inCur;
inline std::string& inCurDev = st.inCurDev;
inline bool& inRec = st.inRec;
inline int& inTicks = st.inTicks;
inline int& inRetryAt = st.inRetryAt;
inline std::string& inErr = st.inErr;
inline bool& inNoted = st.inNoted;
inline std::vector<inDev>& inDevs = st.inDevs;
inline int& inDefN = st.inDefN;

// Whether some audio channel needs the capture stream for monitoring now. Filled in by the
// monitoring code; empty means no channel monitors. Main thread.
extern base::Seam<bool()> inMonNeeded;
// Runs once per input watcher tick before inSync (monitoring's own housekeeping). Main thread.
extern base::Seam<void()> inMonTick;
// The monitoring part of the input line; empty when none. Main thread.
extern base::Seam<std::string()> inMonLine;

// Input thread (audio-thread safe): one block of n frames of c interleaved channels that ended
// arriving at context time `at`; below 0, the time is read from the output stamp (`acAt`). A
// back-end that renders the output in the same call as it takes the input passes that render's
// own context time: the stamp still holds the previous call's, periods off at a slow pace.
void inPush(const float* block, int n, int c, double at = -1);
// Makes the rings and announces a newly opened input. Input-opening threads.
void inSetup(int ch, double rate, double lat);

int inChans();
// A channel pick is the text "1" (mono, 1-based) or "1/2" (a stereo pair).
std::pair<int, int> inPick(const std::string& chans, int n);
std::string inLabel(const std::string& chans);
std::string inLabelAt(const std::string& chans);
std::vector<std::string> inOpts(int n);
// A channel's input pick and monitor mode from its saved record ("input", "monitor").
void inLoad(std::string& inCh, std::string& mon, const base::Obj& saved);
// Puts back every channel's input pick and monitor mode from an undo snapshot's "io" list (one
// record per channel in channel order; a channel past its end keeps its own).
void inRestore(const base::Obj& snap);
void inSync();
void inApply();
void inScan();
void inTick();
void inInit();
std::string inLine();
// Closes the input and a jack output; takes the interface lock.
void audioQuit();

// The collected frames of a recording: one array (mono) or two, and the rate.
struct recTake {
  std::vector<std::vector<float>> ch;
  double rate = 0;
};
using recStop = std::function<recTake()>;
// Starts collecting the recorded pair that the input text names; the stop function returns what
// was recorded.
std::pair<recStop, std::string> inRecStart(const std::string& chans);
std::pair<recStop, std::string> micStart();

// ---------------------------------------------------------------------------------------------
// Input monitoring
//
// An audio channel that monitors gets a processor node feeding its `in` gain. All monitoring
// processors of one quantum share one read of the monitor ring (`monR`, keyed by the quantum's
// time): the first one to run reads 128 frames (converting the rate when input and graph differ),
// the others copy the same frames. The reader keeps a margin of buffered frames that grows by 128
// on every underrun (to at most 4096) and shrinks by 128 after 10 s without one, and jumps ahead
// when too much is buffered.

// The shared reader of the monitor ring. Audio thread (under the monitor lock), except `fill`.
struct monReader {
  double q = -1;        // context time of the quantum last read
  bool have = false;    // that quantum was delivered
  float buf[32][128] = {};
  int gen = 0;          // inGen at the last resynchronisation
  int ch = 0;           // inWidth then
  int64_t pos = 0;      // read position, an absolute frame number
  double frac = 0;      // fractional part of the read position
  bool prime = false;   // waiting until a full hold is buffered
  int pad = 0;          // extra margin in frames, 0..4096
  int ok = 0;           // quanta delivered since the margin last went down
  std::atomic<double> fill{0};  // smoothed frames buffered; relaxed: a display value

  // Reads one quantum into buf; false when nothing was delivered. `capture`: the input is a
  // capture stream (its block adds to the hold), not the jack client's inputs. Audio thread.
  bool read(double graphRate, bool capture);
  // Frames that one quantum consumes at the ratio, and the margin the reader holds.
  int need(double ratio) const;
  int hold(double ratio, bool capture) const;
};
extern monReader monR;

// Whether the channel monitors its input now: an audio channel, no export, mode "in", or "auto"
// while an audio recording runs into it. Main thread.
bool monNow(const song::Track& t);
// Makes, rewires and switches the monitors of every channel; drops those of removed channels.
void monTick();
void monDrop(const song::Track* t);
// " · round trip N ms" for the first channel that monitors, "" when none.
std::string monLine();
// Whether some channel monitors now (the capture stream must be open).
bool monNeeded();
// Monitors made so far (tests).
size_t monCount();
// Whether an audio recording runs into the channel; the recording fills it in.
extern base::Seam<bool(const song::Track&)> monRecording;

// The channel input bar of an audio channel's device frame: the input and monitor buttons.
void audInBar(ui::Dev& d, song::Track& t);
// The rows of their menus (a heading, then one row a choice, the current one ticked), and a
// choice: "1" and "off" are stored as empty; a change raises the edit mark and retunes monitoring.
std::vector<song::menuRow> inRows(const song::Track& t);
std::vector<song::menuRow> monRows(const song::Track& t);
void inChoose(song::Track& t, const std::string& spec);
void monChoose(song::Track& t, const std::string& mode);

// ---------------------------------------------------------------------------------------------
// The jack client (the host of an outside audio driver)

// One running jack server the client can reach: the name shown to the user ("jack" for the
// default server, "jack <name>" for a named one) and what follows "jack:" in the "driver"
// setting ("default", or the server's name).
struct asioDrv {
  std::string name, clsid;
};
// The running jack servers, looked for at most every 2 s.
std::vector<asioDrv> asioDrivers();
std::string asioLabel(const std::string& drv);
void asioBoot();
std::string asioInText();
void asioPanel();
// Whether a live jack client provides inputs, and how many. Any thread.
bool asioInputs(int* nin = nullptr);

// The settings dialog, as far as this subsystem needs it: whether its audio page shows, a request
// to rebuild its content, and its editable copy of the settings (null when closed). The dialog
// fills these in (the shell at start); unset, the page counts as closed and nothing happens.
// Main thread.
extern base::Seam<bool()> dlgAudioOpen;
extern base::Seam<void()> dlgRebuild;
extern base::Seam<std::shared_ptr<base::Obj>()> dlgSettings;

// Test seam: the context outRender renders; normally song::ac at outStart.
void outSetCtx(std::shared_ptr<wa::Context> c);

}  // namespace audio
