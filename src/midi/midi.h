// MIDI input and output: the ports, the routing of incoming notes, the timed output scheduler,
// MIDI clock out and in, and the per-channel MIDI-out tee.
//
// Design note. All system traffic goes through one `Ports` (ports.h): the ALSA sequencer in the
// running program, a fake in tests. Input: the port layer's thread hands every short message to
// `midiIn`, which gives clock and song-position bytes to clock input (`midiSys`, stamped with
// their arrival) and posts channel messages to the main thread, where `midiMessage` routes them
// (surface, input filter, mappings, expression, held notes, the selected channel's instrument).
// Output: the main thread queues messages with an audio-clock time (`moQueue`) or at once
// (`moRaw`); `moWall` turns the audio-clock time into the monotonic instant the sound of that time
// leaves the speakers (from the output callback's stamp); one scheduler thread sends them in time
// order, keeping note counts so that overlapping notes neither cut each other short nor hang and
// a panic silences exactly what sounds. Clock out queues 24 clocks a quarter from the transport's
// step scheduler; clock in measures the incoming clock and leads the song's tempo. The tee wraps
// a channel's instrument so its notes also leave as MIDI.
//
// Times: "ns" values are CLOCK_MONOTONIC nanoseconds (a wall-clock step moves nothing); "t"
// values are audio-clock seconds. Main thread unless a function says otherwise.
#pragma once
#include "seam/seam.h"
#include "midi/held.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devices/contract.h"
#include "midi/ports.h"
#include "song/menurow.h"

namespace ui {
struct Ev;
struct Btn;
}  // namespace ui
namespace base {
struct Obj;
}
namespace song {
struct Track;
}
namespace audio {
struct stripPart;
}

namespace midi {

// ---- the services of other subsystems (filled by the shell; unset ones are skipped) ----


struct Hooks {
  // The shell: user activity, and a repaint of the page.
  base::Seam<void()> wake{"shell", "midi.hooks.wake"}, calmWake{"shell", "midi.hooks.calmWake"};
  // Recording and channel expression: incoming bends, controllers and pressure; the last use of a
  // per-note channel; ending a note only the pedal holds; whether the channel's pedal is down and
  // keeping a released note on its sustained list; a frozen or freezing channel; the live notes
  // recording listens to (paired by the key text), with the monotonic ns the message arrived at.
  base::Seam<void(const std::string& port, int st, int d1, int d2)> midiExpr{"record", "midi.hooks.midiExpr"};
  base::Seam<void(const std::string& port, int ch)> mpeNote{"record", "midi.hooks.mpeNote"};
  base::Seam<void(const devices::InstP& head, double pitch)> susDrop{"record", "midi.hooks.susDrop"};
  base::Seam<bool(song::Track& t)> pedalDown{"record", "midi.hooks.pedalDown"};
  base::Seam<void(const midiHold& h)> susKeep{"record", "midi.hooks.susKeep"};
  base::Seam<bool(song::Track& t)> locked{"record", "midi.hooks.locked"};
  base::Seam<void(const std::string& key, song::Track& t, double pitch, double v, int64_t at)> recNoteOn{"shell", "midi.hooks.recNoteOn"};
  base::Seam<void(const std::string& key, int64_t at)> recNoteOff{"shell", "midi.hooks.recNoteOff"};
  // Mappings and control surfaces: true when they take the message.
  base::Seam<bool(const std::string& port, int st, int d1, int d2)> surfMessage{"midi", "midi.hooks.surfMessage"};
  base::Seam<bool(int cc, int v)> mapCC{"midi", "midi.hooks.mapCC"};
  base::Seam<bool(int key, bool on)> mapNote{"midi", "midi.hooks.mapNote"};
  // Whether a modal dialog is open (live notes are then not recorded).
  base::Seam<bool()> modalOpen{"shell", "midi.hooks.modalOpen"};
  // The settings dialog's working copy (null when closed) and its redraw.
  base::Seam<base::Obj*()> draft{"shell", "midi.hooks.draft"};
  base::Seam<void()> draftChanged{"shell", "midi.hooks.draftChanged"};
};
extern Hooks hooks;

// ---- start ----

// Sets the port layer; the start uses the sequencer's, tests give a fake (or null: no MIDI).
void usePorts(std::unique_ptr<Ports> p);
Ports* ports();
// Opens the inputs and starts their 2000 ms scan ("midi off" without a port layer).
void initMidi();
// Starts the output scheduler, the output scan and the clock timers.
void initMidiOut();
void initFeedback();
void initSurface();
// Stops the active control surface and flushes MIDI output (at most 200 ms).
void surfQuit();
// Key mappings: a key released.
void mapKeyUp(ui::Ev& e);
// Stops the scheduler thread and forgets every port and state (tests; the end of the program).
void midiReset();

// ---- input (input.cpp) ----

// Input state; `names` is read by the port thread under `mu`, the rest is the main thread's.
struct inState {
  std::mutex mu;
  std::vector<std::string> names;
  std::vector<bool> open;
  std::string scanSeen;
  bool scanned = false;
  std::string label = "midi off";
  std::string lastDev;
  int lastCh = 0;
  int64_t timer = 0;
  // Messages posted to the main thread and not yet routed; past the bound they are dropped and
  // counted, so a flooding peer cannot grow memory without end.
  std::atomic<int> pending{0};
  std::atomic<int64_t> dropped{0};
};
extern inState& in;
constexpr int InPendingMax = 4096;

void midiScan();
// The port layer's thread: one message from input `idx` arrived at `ns`.
void midiIn(int idx, const uint8_t* b, int n, int64_t ns);
void midiShow(const std::vector<std::string>& names);
// A channel message on the main thread; `arrival` is when it came (monotonic ns, 0 for now).
void midiMessage(const std::string& port, int st, int d1, int d2, int64_t arrival = 0);
// The pitch a key plays on a channel; false when the channel's drum range has no pad for it.
bool midiPitch(song::Track& t, int key, double& pitch);
std::string recKey(const std::string& port, int ch, int key);
bool midiRelease(const std::string& port, int ch, int key, int64_t arrival = 0);
// The input names of the last scan (the settings' pickers).
std::vector<std::string> midiNames();
// 60 + 12 (key - 60) / edo, to 4 decimals.
double edoPitch(int key, int edo);
// A held note ends when the project is cleared.
void midiClearHeld();

// ---- output (output.cpp) ----

struct moEv {
  int64_t wall = 0;
  uint64_t seq = 0;
  std::string port;
  std::array<uint8_t, 3> b{};
  int n = 0;
  std::vector<uint8_t> x;
  bool raw = false;
};
struct moKey {
  std::string port;
  int ch = 0, key = 0;
  bool operator<(const moKey& o) const {
    return port != o.port ? port < o.port : ch != o.ch ? ch < o.ch : key < o.key;
  }
};
struct moChan {
  std::string port;
  int ch = 0;
  bool operator<(const moChan& o) const { return port != o.port ? port < o.port : ch < o.ch; }
};

struct outState {
  std::mutex mu;  // guards everything down to `on`
  std::vector<moEv> q;
  uint64_t seq = 0;
  uint64_t panicN = 0;
  std::map<moKey, int> held;
  std::set<moChan> sounded;
  std::map<std::string, int64_t> used;
  std::vector<std::string> names;
  uint64_t namesRev = 0;  // counts changes of `names`
  bool on = false;
  // The system side (scheduler thread and scan), under its own lock.
  std::mutex osMu;
  std::map<std::string, int> idx;
  std::map<std::string, int> open;
  // The time map of moWall (main thread only): the instant, in ns, of context time 0 by the
  // output's stamps (set once baseOK), and the stamp last folded into it.
  double base = 0;
  bool baseOK = false;
  int64_t stampSeen = 0;
  double offset = 0;  // seconds, from "clockOffset"
  int64_t scanTimer = 0;
  // The monotonic clock in ns (`moNow`); tests replace it, and then the scheduler thread is not
  // started. Set before the output starts.
  std::function<int64_t()> clock;
};
extern outState& out;
int64_t moNow();
std::vector<std::string> moPorts();
// Changes whenever the output port list does (a cheap check before reading it again).
uint64_t moPortsRev();
bool moHas(const std::string& name);
void moUse(const std::string& port);
int64_t moWall(double t);
void moQueue(const std::string& port, const std::vector<uint8_t>& b, double t);
void moRaw(const std::string& port, const std::vector<uint8_t>& b);
void moPush(moEv e);
void moFlush(int ms);
void moDrop(const std::function<bool(const moEv&)>& keep);
void moPanic(const std::string& port, int ch);
void moStop();
uint64_t moEpoch();
bool moLive();
bool moQueued(const std::string& port);
void moScan();
// One pass of the scheduler at `now`: sends what is due; gives the ns until the next message
// (or -1 when none is queued). The scheduler thread loops on it; tests without the thread call it.
int64_t moPass(int64_t now);
// Whether the scheduler thread runs.
bool moThreaded();

// (key, bend) for a pitch with an extra bend in semitones on a receiver of the given range.
std::pair<int, int> moBendBy(double range, double pitch, double extra);
int moVel(double v);
std::string lowName(const std::string& name, int n);

// ---- clock out (clock_out.cpp) ----

struct clockOutState {
  std::vector<std::string> list, running;
  int lastBar = 0;
  int64_t keepTimer = 0, pollTimer = 0;
};
extern clockOutState clk;

void clockInit();
void clockSync();
std::vector<std::string> clockPorts();
void clockStep(double t);
void clockLead(double from, double to);
void clockHalt(bool sendStop);
int songSPP(int bar, int step);
std::string clockOffsetLabel(double ms);
std::string clockOutText(const std::vector<std::string>& chosen);
// The chooser row of the settings dialog.
std::shared_ptr<ui::El> clockOutDrop(ui::El& page);
// The chooser's menu rows for the chosen names (`order`: the names in menu order), and the
// chosen list after picking an action.
std::vector<song::menuRow> clockOutItems(const std::vector<std::string>& chosen, std::vector<std::string>& order);
std::vector<std::string> clockOutPick(const std::vector<std::string>& chosen, const std::vector<std::string>& order,
                                      const std::string& act);

// ---- clock in (clock_in.cpp) ----

struct cinTick {
  int64_t k = 0, wall = 0;
};
struct cinStepT {
  int64_t g = 0;
  double t = 0, sd = 0;
};
struct clockInState {
  std::mutex mu;  // guards down to `spp`
  std::string portCb;
  std::vector<int64_t> times;
  int64_t last = 0;
  bool run = false;
  int64_t count = 0;
  std::vector<cinTick> ticks;
  int spp = 0;
  // The poll's timer runs or has been asked for: a clock from the chosen port asks for it, and
  // the poll stops it once no clock has come for a while.
  bool armed = false;
  // main thread
  std::string port;
  bool leads = false;
  double bpm = 0, restore = 0, shown = 0, phase = 0;
  std::vector<cinStepT> steps;
  int skip = 0;
  double firstT = 0;
};
extern clockInState& cin;

void clockInSync();
// The port layer's thread: a system real-time or song-position message with its arrival.
void midiSys(const std::string& port, int st, int d1, int d2, int64_t arrival);
// Starts the poll's timer (main thread; the first clock from the chosen port posts it).
void clockInArm();
// Folds the clocks that came into the tempo and the phase; every 20 ms while clocks come from
// the chosen port (main thread), stopping itself when none has come for a while.
void clockInPoll();
void extGo(int pos, int64_t arrival);
void extStop();
void extMove(int pos, int64_t arrival, bool running);
void clockInEnd();
double cinPeriod(const std::vector<int64_t>& times);
std::pair<int, int> sppSong(int s);
std::string tempoTitle();
void cinStep(double t);
bool clockFollowing();
// Audio-clock time of an arrival, and the time it is heard.
double cinAc(int64_t arrival);
double extHeard(int64_t arrival);
// The tempo the song shows while the clock leads: setBpm's value goes to `restore` then.
void cinSetBpm(double v);

// ---- the per-channel tee (tee.cpp) ----

struct moTeeCfg {
  std::string port;
  int ch = 0;
  int bend = 8192;
  bool has = false;
  std::shared_ptr<ui::Btn> btn;
  wa::ContextP ac;

  base::ObjP obj() const;
  void load(const base::Obj& o);
  void send(const std::vector<uint8_t>& b, double t);
  void bendTo(int b, double t);
};
using moTeeP = std::shared_ptr<moTeeCfg>;

std::string teeLabel(const moTeeCfg& c);
std::string teeTitle(const moTeeCfg& c);
std::vector<song::menuRow> teeItems(const moTeeCfg& c, const std::vector<std::string>& ports);
void teePick(moTeeCfg& c, const std::vector<std::string>& ports, const std::string& act);
// The channel strip's part (`audio::seams.tee`): the "midi out" button, the two saved keys and
// the tee record; `made` receives the record.
std::shared_ptr<audio::stripPart> moTeeNew(devices::Host& h, ui::Dev& d, moTeeP* made = nullptr);
// The menu of the tee's button at a window point.
void moTeeMenu(const moTeeP& c, double x, double y);
// The channel's tee record, null without one.
moTeeP teeOf(song::Track& t);
devices::InstP moTee(song::Track& t);
// The wrapper of the channel's instrument for a tee record (null record: the instrument itself).
devices::InstP teeWrap(const moTeeP& c, song::Track& t);
void moTeeOff(song::Track& t);
// Whether the context is the real-time one (renders of copies send nothing).
bool realCtx(const wa::ContextP& ac);

}  // namespace midi
