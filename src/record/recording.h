// Recording: heard time, metronome and count-in, note recording, audio recording with its loop
// and punch passes, audio takes and their comp, capture after the fact, the punch range.
//
// Design note. Everything here runs on the main thread except `micMark`'s caller (the input
// thread, through src/audio) and `acAt` (any thread). Time is the audio context's clock in
// seconds; the heard instant is that clock less the output latency and the mixer's delay
// compensation, and every recorded note, take and captured phrase is placed where the player
// heard it. The transport (src/song) calls in through `song::hooks`: each bar's first step
// (`audRecStep`, `recGrowStep`), every step (`metroStep`), its start (`countIn`) and stop
// (`metroStop`, `audRecEnd`, `recEnd` through `setRec`), and the bar recorder's phase helpers. Note
// input (the typing keyboard, MIDI input) hands every press and release to `recNoteOn` and
// `recNoteOff`, which pass it to capture first. Audio recording takes the input's samples at the
// end and cuts them to the bar line heard at the start, or to the passes over a loop or punch
// range, which become takes of one clip with a comp rendered into the clip's audio.
#pragma once
#include "seam/seam.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "song/song.h"
#include "song/transport.h"
#include "wa/wa.h"

namespace base {
struct Obj;
struct Value;
}  // namespace base
namespace song {
struct pack;
}
namespace audio {
struct outStream;
}
namespace ui {
struct Ctx;
struct Ev;
}  // namespace ui

namespace record {

// ---- heard time ----

// The context time of a wall-clock instant in Unix ns. Any thread, audio-thread safe.
double acAt(int64_t wallNs);
// The context time of what the listener hears now; `heardAt` for a press at a wall-clock instant.
double heardNow();
double heardAt(int64_t wallNs);
// The mixer's compensation latency in seconds (0 without a context).
double pdcSecs();
// The output latency in seconds as heard time takes it: the open output's figure, followed
// (`latState`). Main thread.
double outLat();

// The figure an output reports for its latency may move between its callbacks by a few ms (a
// sound server's estimate of what its buffer holds now); taken as it comes, presses played
// steadily would land a few ms apart from where they were played. The figure followed starts at
// the one the output reported as it opened; the figures read since (at most one every 5 ms, none
// older than 4 s, the last 16, and no fewer than 8) are averaged without their highest and lowest
// fifths, so the jump of one callback moves nothing while a new buffer size is followed within
// some readings; and it moves by no more than a fiftieth of what the clock advanced since it
// last moved, so a later instant is never heard before an earlier one.
struct latState {
  static constexpr int Keep = 16;
  const audio::outStream* of = nullptr;  // the output the readings are of
  int64_t ns[Keep] = {};
  double v[Keep] = {};
  int n = 0;          // readings taken; the newest at (n - 1) % Keep
  int64_t wall = 0;   // the instant the figure was last brought up to (0: never)
  double ac = 0;      // the clock at that instant
  double est = 0;     // the figure followed
};

// The step audible at context time x.
struct heard {
  bool found = false;
  double time = 0;
  int bar = 0, step = 0, arrBar = 0;
  song::SrcList src;
  int64_t g = 0;
};
heard heardStep(double x);

// Length in quarters of the fewest whole bars from bar b that cover q, with a tolerance in bars.
double barsFrom(int b, double q, double tol);
// The divisions of the octave for a new note clip on the channel.
int liveEdo(const song::Track& t);
// Song play with the loop on over a valid range.
bool loopRecOn();

// ---- metronome and count-in ----

// One scheduled click.
struct metroHit {
  wa::BufferSourceP src;
  double at = 0;
};
// The metronome's flag is the "metro" setting (`base::mirror.metro`), which the button's paint
// reads too.
struct metroState {
  wa::GainP out;
  wa::BufferP accent, plain;
  std::weak_ptr<wa::Context> ctx;  // the context the nodes above live on
  std::vector<metroHit> hits;
  int pend = 0;                // count-in bars asked for by whoever starts the transport
  double start = 0, end = 0, beat = 0.5;
};

// The click buffer: 60 ms of a sine at f with a 0.5 ms rise and an exponential decay.
wa::BufferP metroBuf(double f, double rate);
void metroStep(double t);
void metroClick(bool accent, double t);
void metroStop();
void metroToggle();
struct countSigT {
  int num = 4, den = 4;
  double bpm = 120;
};
countSigT countSig();
double countIn(double x);
// The countdown shown in the position display, empty when no count-in runs.
std::string countText();
// The count-in setting in bars: truncated, 0..2, 0 for what is not a number.
int countBars();

// ---- note recording ----

struct recHold {
  std::weak_ptr<song::Track> t;
  std::weak_ptr<song::Clip> c;
  double n = 60, v = 0.8, pos = 0, h = 0;
};

struct recState {
  std::unordered_map<std::string, recHold> hold;
  std::unordered_map<const song::Clip*, int> pass;
};

std::string recTitle();
void recClick();
// `at` is the heard time of the press or release (`heardAt` of its arrival instant); below 0,
// the heard time now.
void recNoteOn(const std::string& key, song::Track& t, double n, double v, double at = -1);
void recNoteOff(const std::string& key, double at = -1);

struct recPosT {
  song::ClipP clip;
  heard st;
  bool found = false;
  double pos = 0;
};
recPosT recPos(song::Track& t, int index, double x);
std::pair<song::ClipP, double> recNewClip(song::Track& t, int index, const heard& st, double pos);
void recCommit(const recHold& h, double x);
void recGrowStep();
void recEnd();
void recLoopPass(song::Clip& c);
void recLoopEnd();
double recPhase(song::Track& t, const song::Clip& c);
bool recPhaseHeld(int index, song::Track& t, const song::Clip& c);

// ---- audio recording ----

struct recWin {
  double t0 = 0, t1 = 0, off = 0;
};

struct audRecState {
  bool on = false;
  std::weak_ptr<song::Track> t;
  std::function<std::pair<std::vector<std::vector<float>>, double>()> stop;  // the input's samples, rate
  double at = 0;        // context time of the press
  bool started = false;
  double t0 = 0;        // context time of the start bar line
  int bar = 0;
  bool song = false;
  // regions
  bool decided = false, region = false;
  int a = 0, b = 0;
  bool open = false;
  int last = -1;
  recWin cur;
  std::vector<recWin> passes;
};

void audRecToggle(song::Track& t);
void audRecStep(double x);
void audRecEnd();
std::pair<std::string, bool> audRecText(const song::Track& t);
bool recRegStep(double x);
void recRegReset();
double takeLen(bool songPlay, int bar, double secs);
// Whether an audio recording runs into the channel.
bool audRecOn(const song::Track& t);
// The input side's mark, read at the end: the context time of the first recorded input frame.
double micZero(double inRate);

using recTakeFn = std::function<std::pair<std::vector<std::vector<float>>, double>()>;
// The input side of audio recording, which tests replace; kept apart from `aud`, which the end
// of every recording resets.
struct audInT {
  // What starts the input recording of a channel: unset, the audio input's `inRecStart` on the
  // channel's input choice. Returns the stop operation (which waits for the input side to stop
  // and hands over the samples and their rate) and an error text.
  std::function<std::pair<recTakeFn, std::string>(const song::Track&)> start;
  // The input's own latency in seconds (unset: the open input's).
  std::function<double()> lat;
};

// ---- takes and comp ----

}  // namespace record

namespace song {
// A take holds only what its pass recorded: its buffer's first frame lies at `at` seconds on the
// clip's time line (0 for a take saved as long as the region), the recorded audio in [a0, a1).
struct takeT {
  wa::BufferP b;
  std::vector<float> peaks;
  std::string aid;
  double a0 = 0, a1 = 0;
  double at = 0;
};
struct compSeg {
  int k = 0;
  double a = 0, b = 0;
};
}  // namespace song

namespace record {

std::shared_ptr<song::takeT> newTake(wa::BufferP b, double a0, double a1, double at = 0);
void compSet(song::takeSet& s, int k, double a, double b);
void compDefault(song::takeSet& s);
int compAt(const song::takeSet& s, double t);
// Renders the comp into a new buffer (null without takes).
wa::BufferP compMix(const song::takeSet& s);
void compRender(song::Clip& c);
void flattenComp(song::Clip& c);
int takeCount(const song::Clip& c);
// The clip's "tk" value: with a pack, each take's audio goes into it once; without, each take is
// registered in the undo snapshot's audio table under its id.
base::Value takesSer(song::Clip& c, song::pack* p);
void takesFrom(song::Clip& c, const base::Obj& o);
// What the take lanes need of the audio clip editor: its pixels per sixteenth, the bottom of the
// waveform area, and the clip's own beat-to-source map, which this library cannot reach: the
// position-to-source-seconds map (its trim and warp; unset: the song tempo from the clip start,
// as a recording lays a take down) and the quarters its audio spans (unset: the clip's length).
struct takeGeom {
  double pps = 4, y = 0;
  std::function<std::optional<double>(double)> srcAt;
  std::optional<std::pair<double, double>> span;
};
// Clip position in quarters to take-time-line seconds: the position is kept inside the audio's
// span and mapped through the clip's own map, both from the editor's geometry.
double audSec(const song::Clip& c, double q, const takeGeom& g);
struct compDrag {
  int k = -1;
  double x0 = 0, x1 = 0;
};
void audTakesDraw(ui::Ctx& c, const song::Clip& clip, const takeGeom& g, const compDrag* drag);
void audCompUp(song::Clip& clip, const compDrag& d, const takeGeom& g);
// The lane a press at editor y falls in, -1 for none.
int takeLaneAt(const song::Clip& clip, const takeGeom& g, double y);

// ---- capture after the fact ----

struct capNote {
  double on = 0, off = 0, n = 60, v = 0.8;
  int64_t ep = 0;
  bool play = false, arr = false;
  double g0 = 0, g1 = 0, bar0 = 0;
  int bar = 0;
};
struct capX {
  double at = 0, g = 0, v = 0;
  int i = 0;
  int64_t ep = 0;
};
struct capBuf {
  std::vector<capNote> notes;
  std::vector<capX> ex;
  std::unordered_map<std::string, size_t> held;  // key -> index into notes
  void trim(double now);
  std::vector<capNote> phrase(double now) const;
};
struct capNowT {
  int64_t ep = 0;
  bool play = false, arr = false;
  int bar = 0;
  double h = 0, g = 0, bar0 = 0;
};
struct capState {
  std::unordered_map<const song::Track*, capBuf> bufs;
  int64_t ep = 0;
  bool lastPlay = false;
};

// What recording keeps on the main thread, as one record: a test resets it in one assignment.
// The names below are its fields under the names the program uses. The automation's (au) and
// freezing's (fz) records are their own, beside their headers.
struct State {
  metroState metro;
  recState rec;
  audRecState aud;
  audInT audIn;
  capState cap;
  latState lat;
};
extern State st;
inline metroState& metro = st.metro;
inline recState& rec = st.rec;
inline audRecState& aud = st.aud;
inline audInT& audIn = st.audIn;
inline capState& cap = st.cap;
inline latState& heardLat = st.lat;

capNowT capNow(double h);
void capNoteOn(const std::string& key, song::Track& t, double n, double v, double h);
void capNoteOff(const std::string& key, double h);
void capExpr(song::Track& t, int i, double v, double h);
std::pair<bool, double> capTempo(const std::vector<double>& onsets, double ref);
void captureMidi();
void capMake(song::Track& t, capBuf& b, const std::vector<capNote>& ph, double now, double T);
// Drops every buffer (a new or loaded project).
void capReset();

// ---- punch range ----

void punchToggle();
void punchDraw(ui::Ctx& c, int bar, double top);

// ---- what recording needs of layers above it ----
//
// Changes to the song need no call: the history watcher finds them in its next snapshot, which
// waits while recording runs (`projHooks.recording`).

struct Hooks {
  // A notice for the user.
  base::Seam<void(const std::string&)> notice{"shell", "record.hooks.notice"};
  // The main view ("arr", "grid", "clip").
  base::Seam<song::View()> view{"shell", "record.hooks.view"};
  // The channel strip's current expression value i (0 bend, 1 mod wheel, 2 sustain, 3 pressure).
  base::Seam<double(song::Track&, int)> exprNow{"record", "record.hooks.exprNow"};
  // Opens a menu at the pointer: a header, (label, act) rows, the chosen act.
  base::Seam<void(const std::string&, const std::vector<std::pair<std::string, std::string>>&,
                  std::function<void(const std::string&)>)>
      menu{"shell", "record.hooks.menu"};
  // Sets the song tempo (the tempo parameter's writer).
  base::Seam<void(double)> setBpm{"shell", "record.hooks.setBpm"};
  // The followed external MIDI clock's tempo, 0 when none is followed (MIDI).
  base::Seam<double()> clockBpm{"shell", "record.hooks.clockBpm"};
  // Asks the MIDI clock output to lead the count-in over [a, b) (MIDI).
  base::Seam<void(double, double)> clockLead{"midi", "record.hooks.clockLead"};
  // The audio clip editor's render cache of a clip changed.
  base::Seam<void(song::Clip&)> audTouch{"audioedit", "record.hooks.audTouch"};
  // The spectral colour of a buffer at a fraction of its length, the fallback while none is
  // computed (the audio clip editor's colours).
  base::Seam<std::string(const wa::BufferP&, const std::string&, double)> waveColor{"shell", "record.hooks.waveColor"};
  // A new automation lane: the lane columns are switched on.
  base::Seam<void()> lanesOn{"shell", "record.hooks.lanesOn"};
  // A lane the user just added from a menu: the views bring its column into sight.
  base::Seam<void(const song::Track&, const song::Lane&)> laneAdded{"shell", "record.hooks.laneAdded"};
  // A modal dialog is open: expression played meanwhile is neither recorded nor captured.
  base::Seam<bool()> modalOpen{"shell", "record.hooks.modalOpen"};
  // The channel's pitch of a MIDI note number (its tuning or drum map); false when it has none.
  base::Seam<bool(song::Track&, int, double&)> notePitch{"midi", "record.hooks.notePitch"};
  // Whether a device of an offline render is still opening apart (plug-ins): the render starts
  // its devices again once none is.
  base::Seam<bool(const devices::Inst*)> opening{"shell", "record.hooks.opening"};
  // Whether an audio-to-MIDI conversion of one of the channel's clips runs (audio editing).
  base::Seam<bool(const song::Track&)> toMidiOf{"aclip", "record.hooks.toMidiOf"};
};
extern Hooks hooks;

}  // namespace record
