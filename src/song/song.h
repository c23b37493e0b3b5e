// The song model: channels, clips, notes, arrangement blocks, the global song state and its helpers.
//
// Design note. The song is a list of channels (`tracks`); each channel has its column of clip
// slots (`slots`) and one arrangement row of blocks in `places` at the same index. Grid and
// arrangement share clip records by pointer. Positions and lengths are quarters (64-bit floats);
// a step is a sixteenth; bars follow the song signature and the signature marks (song/bars.h),
// seconds follow the tempo and the tempo lane (song/bars.h too).
//
// Every channel has two paths that song/audio.cpp keeps in order:
//   audio: instrument → `in` → effects (not note devices) → channel strip → `pdc.pdi` → `gain`
//          → `pdc.pdo` → `masterGain` (song/audio.h); `gain` also feeds the meter and the sends;
//   notes: `head` → modulation tap → note devices → listen tap → MIDI-out tee → instrument.
// Devices are made through one contract (`mkDev`, song/devs.cpp) from the kinds the device
// registry holds (devices/devices.h). The transport (song/transport.h) walks the song on a 25 ms
// timer and hands every step's notes to the channels' `head`.
//
// Everything here lives on the main thread. The audio thread never reads these records: it sees
// only audio nodes and what devices hand their processors through the graph's queues.
//
// Services of other subsystems that the song calls (recording, automation, MIDI, audio clips,
// grooves, follow actions, modulation, menus) are reached through `song::hooks` (song/hooks.h);
// an unset hook is skipped, so the song works before they land.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "wa/wa.h"

namespace ui {
struct El;
struct Ev;
using ElP = std::shared_ptr<El>;
}  // namespace ui

namespace devices {
struct Device;
struct Inst;
using DeviceP = std::shared_ptr<Device>;
using InstP = std::shared_ptr<Inst>;
}  // namespace devices

// The channel's effect chain bar, made by the channel interface library above this one.
namespace chan {
struct FxBar;
}

namespace song {

// ---- the page's views ----

// The views of the lower pane: the arrangement with the grid, the clip page, the mixer.
enum class View : uint8_t { arr, clip, mix };
// The view's name where a text stands for it (the key table's commands, the tour's steps).
const char* viewName(View v);
// The view a name stands for, or `none` for any other text.
std::optional<View> viewNamed(std::string_view name);

// ---- units and limits ----

constexpr int Bars = 104;          // arrangement bars 0..103
constexpr double Step = 0.25;      // a sixteenth, in quarters
constexpr double Eps = 1e-6;       // position tolerance in quarters

// ---- records ----

struct Note {
  double t = 0;    // start, quarters from the clip start
  double d = 0.25; // duration, quarters
  double n = 60;   // pitch in semitones, 60 = c of octave 4 (fractional outside 12 steps an octave)
  double v = 0.8;  // velocity 0..1
  double p = 0;    // chance; 0 means always
  double r = 0;    // repeats; below 2 the note plays once
  double m = 0;    // muted when above 0
  // Not saved: who the note is while it is edited or heard (selection, gestures, the replay
  // guard). 0 until `noteId` gives one; copies carry it, so a copy kept as a new note needs `freshId`.
  uint64_t id = 0;
};

// The note's id, given on first use.
uint64_t noteId(Note& n);
// Gives the note an id no other note has had.
uint64_t freshId(Note& n);
// Gives every note of the list an id, and a new one to any note whose id an earlier note holds.
void noteIds(std::vector<Note>& notes);
// Repairs a note read from a file or an undo snapshot: false when it must be dropped (a
// non-finite start, length, pitch or velocity); otherwise clamps it into what the editors and the
// player can show and play. A note this program wrote passes unchanged.
bool noteCheck(Note& n);

// An automation point: `t` in bars on the song timeline, in beats inside a clip.
struct AutoPt {
  double t = 0, v = 0;
  bool h = false;  // hold: the value steps at the next point
};

// An automation lane: device index `d` in `devsOf` order (-1 for song lanes), parameter key `k`.
struct Lane {
  int d = -1;
  std::string k;
  std::vector<AutoPt> pts = {};
  bool over = false;  // overridden until re-armed
  double w = 0;
  bool fold = false;
  double shown = 0;  // the key's current normalised value, for the lane header
};

// One lane of a clip's own automation.
struct ClipAuto {
  int d = -1;
  std::string k;
  std::vector<AutoPt> pts = {};
  int dev = -1;
};

// Points with a non-finite time or value (a broken file) count as absent in both.
// The value of a point list at a time: the first value before the first point, the last after
// the last, a step after a held point, else the straight line between the two around it; 0 when
// no point is usable. The list must be in `sortPts` order.
double valAt(const std::vector<AutoPt>& pts, double x);
// Orders points by time, equal times keeping their order; points without a finite time go last.
void sortPts(std::vector<AutoPt>& pts);
// Whether any point has a finite time and value.
bool hasPts(const std::vector<AutoPt>& pts);
// Points read from a file or a snapshot made usable: non-finite ones dropped, values clamped to
// 0..1, the rest in `sortPts` order.
void cleanPts(std::vector<AutoPt>& pts);

struct warpPt {
  double s = 0, b = 0;  // source seconds, beat in the clip
};

// The edit record of an audio clip; the audio clip editor owns its behaviour. Trim points are
// seconds of source, fade lengths seconds of song time; `warp` is empty or holds at least two
// markers sorted by `s`.
struct AudioEdit {
  double in = 0, out = 0;
  bool hasOut = false;
  double fi = 0, fo = 0;
  double semi = 0;
  bool fit = false, rev = false, st = false;
  std::vector<warpPt> warp;
  int fic = 0, foc = 0;  // fade shapes 0..3: linear, equal power, slow, fast
  int wm = 0;            // stretch mode 0..4: tones, beats, texture, complex, repitch
  int wgran = 0;         // beats mode slicing 0..3: transients, 1/4, 1/8, 1/16
  bool wfade = false;    // beats mode: a slice before a gap fades instead of looping
  double wgrain = 0;     // texture grain in ms; 0 is the default of 80
  double wflux = 0;      // texture grain wander 0..1
  bool wfk = false;      // keep formants
};

// The fade curve of a shape (0 linear, 1 equal power, 2 slow, 3 fast) at x, clamped to 0..1; any
// shape outside 0..3 is linear. Safe on any thread.
double fadeCurve(int shape, double x);
// The crossfade curve: equal power or linear.
double xfCurve(bool equalPower, double x);

struct takeT;
struct compSeg;
// A clip's audio takes and their comp; the take records themselves are shared between copies.
struct takeSet {
  std::vector<std::shared_ptr<takeT>> list;
  std::vector<std::shared_ptr<compSeg>> comp;
};

// A clip's groove: pool groove id (empty for none), timing and velocity amounts 0..1.3.
struct grooveUse {
  std::string id;
  double t = 1, v = 1;
};

struct followT;

struct Clip {
  std::string name, color;
  double q = 4;  // length in quarters
  std::vector<Note> notes;
  int edo = 0;   // divisions of the octave; 0 means 12
  bool isAudio = false;
  wa::BufferP audio;
  std::vector<float> peaks;
  std::shared_ptr<AudioEdit> a;
  std::vector<ClipAuto> autos;  // `auto` of the clip (a keyword here)
  std::vector<base::ObjP> autoSpec;
  std::string fileName, aid, rawName, file;
  std::shared_ptr<std::vector<uint8_t>> raw;
  wa::BufferP rev, revOf;
  std::shared_ptr<takeSet> tk;
  std::shared_ptr<followT> fa;
  grooveUse gv;
  // Keys of the file this build has no owner for ("fa", "tk"), written back as they came.
  base::ObjP kept;
  // The demo song's riser, whose sound the channel builder synthesises while it has none; never
  // read from a file, so a clip of a project that happens to be named "riser" keeps its own
  // media (or stays silent, naming it, when that is missing).
  bool riser = false;
};
using ClipP = std::shared_ptr<Clip>;

// One arrangement block.
struct Placement {
  int bar = 0;         // start bar 0..103
  int slot = 0;        // row of the same channel's slots
  bool recd = false;   // being recorded
  double ln = 0;       // length in quarters; 0 or less: the clip's length
  double off = 0;      // clip position where playback of the block starts
  double in = 0;       // start in quarters after the bar line
  double xf = 0;       // crossfade with the block before, ms; 0 or less: 10 ms
};
using PlacementP = std::shared_ptr<Placement>;
using Row = std::vector<PlacementP>;

// Grid play state of a channel.
struct Launched {
  int slot = 0;
  int64_t start = 0;  // global step at which the launch takes effect
  int bar = 0, st = 0;
  bool at = false;
};

struct Sig {
  int num = 4, den = 4;
  double qpb = 4;  // quarters per bar
  double spb = 16; // steps per bar
};

// A named run of adjacent channels.
struct Group : std::enable_shared_from_this<Group> {
  std::string name;
  bool fold = false;
  double db = 0;
  wa::GainP bus;
  wa::NodeP meter;
  std::vector<float> td;
  double level = 0;
  double applied = 0;  // the db last applied to the bus gain
  bool live = false;   // some channel referred to it at the last sync
  std::string color;
};
using GroupP = std::shared_ptr<Group>;

// One effect of a channel in stored form.
struct fxSpec {
  std::string code;
  base::ObjP preset, params;
  std::string name;
};

// Delay compensation of a channel: the input and output delays around `gain`.
struct pdcT {
  wa::DelayP pdi, pdo;
  int ni = 0, no = 0, lat = 0;
};

struct audioCur;

struct Track : std::enable_shared_from_this<Track> {
  // identity
  int64_t id = 0;
  std::string name, color;
  std::string dev;  // instrument code, "audio", "out", "return" or empty
  bool audio = false;
  std::string ret;  // "a" or "b" on a return channel
  int64_t outSrc = 0;
  int outV = 0;

  // build inputs, read when the channel is built
  base::ObjP preset, instParams, master, masterSet;
  std::string sampleFile, sampleName;
  std::vector<fxSpec> fxSpecs;
  bool loadMute = false, loadSolo = false;
  std::vector<base::ObjP> autoSpec;
  bool wantFreeze = false;

  // clip grid and play state
  std::vector<ClipP> slots;
  std::optional<Launched> launched;
  int queued = -1;  // row to launch at the next boundary; -1 nothing, -2 stop
  bool stopped = false;
  int leftAt = -1;
  std::shared_ptr<audioCur> cur;
  // Buffer sources of frozen playback; whoever stops the channel's audio stops and forgets them.
  std::vector<wa::BufferSourceP> ring;

  // mixing and routing
  bool mute = false, solo = false;
  double level = 0;
  GroupP grp;
  wa::NodeP routed;
  std::array<wa::GainP, 2> send{};
  std::array<std::weak_ptr<Track>, 2> sendTo{};
  std::array<double, 2> sendLv{};

  // audio nodes
  wa::GainP in, gain;
  wa::NodeP meter;
  std::vector<float> td;
  std::vector<std::pair<wa::NodeP, wa::NodeP>> links;
  std::shared_ptr<pdcT> pdc;

  // devices and note path
  devices::DeviceP instDev;
  devices::InstP inst;
  bool grid = false;
  std::vector<devices::DeviceP> fx;
  devices::DeviceP masterDev;
  std::vector<devices::DeviceP> devs;
  devices::InstP head;

  // interface elements
  ui::ElP chain, upper, dock, frzEl;
  std::shared_ptr<chan::FxBar> fxbar;

  // automation
  std::vector<Lane> lanes;

  // audio input
  std::string inCh = "1", mon = "off";

  // freeze, bounce and recording
  bool frozen = false, freezing = false;
  int frzDone = 0, frzTotal = 0, bouncing = 0;
  ClipP recNew;
  bool recGrow = false;
  PlacementP recPlace;
};
using TrackP = std::shared_ptr<Track>;

// A channel's source for one step.
struct srcT {
  int slot = -1;
  ClipP clip;
  double pos = 0;  // clip position where the step's notes are read
  double d = 0;    // quarters from the step start to a block starting inside it; 0 otherwise
};

// A channel's source at one scheduled step, for playheads.
struct srcInfo {
  int slot = -1;
  double cpos = 0;  // clip position at the step start
};
using SrcList = std::vector<std::optional<srcInfo>>;

// ---- global song state (main thread) ----

// The song's own device (code "song"): its keys "tempo", "swing" and "level" make the song tempo,
// the swing amount and the master level automatable like any device parameter. Made on first use
// and kept for the whole run; its lanes live in `songTrack`.
devices::DeviceP songDev();
// Sets the swing amount, clamped to 0..1.
void setSwing(double x);
// After the channel's devices were reordered: its lanes and its clips' automation follow their
// devices from the order `before` (the former `devsOf`) to the current one.
void followDevs(Track& t, const std::vector<devices::DeviceP>& before);
extern std::unordered_map<std::string, std::string> nicknames;

// The selected arrangement block.
struct selPlaceT {
  int ti = -1;
  PlacementP p;
};

// The song's own random source (see transport.h), and an update tool run to its end (argv).
double songDraw();
void runWait(const std::vector<std::string>& argv);

// The song as the model holds it: one record with its defaults, so a new song (or a test) starts
// from them in one assignment and a field added here cannot be missed by a reset. The names below
// are the record's fields under the names the program uses.
struct songStateT {
  std::vector<TrackP> tracks;
  std::vector<Row> places;
  TrackP songTrack = std::make_shared<Track>();
  int songNum = 4, songDen = 4;
  double bpm = 140;
  int gridRows = 16;
  int selTrack = 0, selSlot = -1;
  int64_t lastTrackId = 0;
  std::set<Track*> chanSel;
  SrcList heardSrc;
  double heardTime = 0;
  int heardBar = 0;
  // The sixteenth within its bar of the step the audio clock reached last (with heardBar, heardTime).
  int heardStep = 0;
  selPlaceT selPlace;
  bool isPlaying = false;
  double devScale = 1;
  // The delay-compensation total in frames: every channel is delayed so that all of them line up by
  // it. The mixer's compensation sync keeps it current; 0 while nothing is compensated.
  int pdcTotal = 0;
  // Deleted channels by id, kept whole so that undo brings back the very same objects.
  std::map<int64_t, TrackP> buried;
  // What the model calls out to, which tests replace: the uniform source of chance draws and of
  // the follow actions' picks ([0, 1)), the noise source of risers ([0, 1); unset, its own
  // generator), the audio decoding task's decoder (any thread: the task takes a copy; unset,
  // the codecs), and the update tools of the desktop association.
  std::function<double()> chanceDraw = songDraw, followRandom = songDraw, riserRandom;
  std::function<std::string(double, const std::vector<uint8_t>&, wa::BufferP&)> audDecode;
  std::function<void(const std::vector<std::string>&)> assocRun = runWait;
};
extern songStateT sng;
inline std::vector<TrackP>& tracks = sng.tracks;
inline std::vector<Row>& places = sng.places;
inline TrackP& songTrack = sng.songTrack;
inline int& songNum = sng.songNum;
inline int& songDen = sng.songDen;
inline double& bpm = sng.bpm;
inline int& gridRows = sng.gridRows;
// The grid offers 8 empty rows below the lowest used slot and never loses rows (16 in a new song):
// raises `gridRows` and pads every channel's slots to it. True when anything grew.
bool padRows();
// The same as the grid draws: padding is no edit, so the history's start and the saved state
// move with it (see histQuiet), and an open or an undo that restores fewer rows stays unchanged.
void padRowsQuiet();
inline int& selTrack = sng.selTrack;
inline int& selSlot = sng.selSlot;
inline int64_t& lastTrackId = sng.lastTrackId;
inline std::set<Track*>& chanSel = sng.chanSel;
inline SrcList& heardSrc = sng.heardSrc;
inline double& heardTime = sng.heardTime;
inline int& heardBar = sng.heardBar;
inline int& heardStep = sng.heardStep;
inline selPlaceT& selPlace = sng.selPlace;
inline bool& isPlaying = sng.isPlaying;
inline double& devScale = sng.devScale;
inline int& pdcTotal = sng.pdcTotal;
inline std::map<int64_t, TrackP>& buried = sng.buried;

// The real-time audio context (an offline one in tests and renders that stand in for it).
extern wa::ContextP ac;

// ---- the model's helpers (main thread) ----

// The song signature.
Sig SIG();
// A signature's record; den must be 2, 4, 8 or 16 (callers keep it so).
Sig sigOf(int num, int den);
// Whole bars a clip spans at the song signature, at least 1.
int clipBars(const Clip& c);
// The selected clip's length in beats of 1/songDen, 0 when the selected slot is empty.
double clipBeats();
void setClipBeats(double n);
// A block's length in quarters.
double plen(int row, const Placement& p);
// Bars a block touches, at least 1.
int spanOf(int row, const Placement& p);
// The last bar (0-based) any arrangement block covers, bar + span - 1 at most 103; 0 without blocks.
int songEnd();
// Clamps the block into the arrangement, cuts the row's other blocks around it, appends it.
PlacementP insertPlace(int row, PlacementP p);
// The row's first block covering the bar, or null.
PlacementP placeAt(int row, int bar);
// A new block of the slot's clip at the bar, inserted; null when the slot is empty.
PlacementP place(int row, int slot, int bar);
// Rebuilds the row so that no other block overlaps p, then appends p.
void trimPlaces(int row, const PlacementP& p);
// Folds the block's clip offset into 0..clip length.
void normOff(int row, Placement& p);
// The channel's arrangement source at the song position (`arrBar`, `stepInBar`).
std::optional<srcT> arrSrc(Track& t, int row);
// The clip the channel's devices treat as current.
ClipP clipOf(const Track& t);
// The channel's play position in quarters (0 while stopped).
double trackBeat(int index);
// Whether that position is held at the end of the channel's last step because the step the clock
// is in has not been scheduled yet (the transport is behind): a guess, not a place to lock to.
bool trackBeatHeld(int index);
std::vector<std::string> clipStates(const Track& t, const Clip& c);
// Decibels of a linear gain, floor -100 dB.
double dbOf(double x);
// The name itself or the first "name N" (N = 2, 3, ...) that no channel has.
std::string freeName(const std::string& name);
// The channel's index in `tracks`, -1 when it is not there.
int indexOf(const Track* t);
// A committed rename of the channel at the index: a name that is empty or unchanged is kept; the
// labels of the channel's instrument and strip devices that show a fixed text follow.
void renameChannel(int64_t index, const std::string& name);
// Gives the channel an id when it has none.
int64_t ensureId(Track& t);
// The clip in a row of the channel, null for an empty or missing row.
ClipP slotClip(const Track& t, int row);
// The note order of the editors: by start (starts within Eps count as equal), equal starts with the
// higher pitch first, otherwise as they were.
void sortNotes(std::vector<Note>& notes);
// Replaces heardSrc with one empty entry per channel.
void nilSrc();

// ---- audio start, master bus and channel wiring (song/audio.cpp) ----

// The master bus: every channel output, group bus and return ends in masterGain.
extern wa::GainP masterGain;
// The bus nodes after masterGain, in signal order: the compressor and the analyser exist once the
// master bus is built; phoneNode stays null until the phone-speaker check exists.
extern wa::NodeP busComp, busAnalyser, phoneNode;
// The frames the master bus delays what reaches busComp's output (its look-ahead) at the
// context's rate; 0 before the bus is built.
int masterLat();
// Sets the master level (clamped to 0..1) and glides masterGain to it (time constant 0.02 s).
void setMaster(double level);
// Glides masterGain to the stored master level (time constant 0.02 s).
void glideMaster();

// The sample rate for a stored "sampleRate" value: a positive number, clamped to 8000..192000
// and rounded to whole hertz; 48000 for anything else.
double sampleRateOf(const base::Value& v);
// Creates the real-time context at the stored "sampleRate" setting and the master bus.
void initAudio();
// Makes c the song's context and builds the master bus on it (offline renders and tests).
void startAudio(wa::ContextP c);
// Puts the context into "running" when it is not.
void resume();
// Rebuilds the channel's audio path behind `in`, then its note path.
void wire(Track& t);
void noteChain(Track& t);
// The instrument wrapped so that the chain's listening effects hear every note first.
devices::InstP listenTap(const std::vector<devices::DeviceP>& devs, devices::InstP i);
// Gives the channel a new instrument (or makes it an audio channel). A code mkDev cannot make
// gets a stand-in keeping `kept` (an undo step bringing back such a device).
void setSource(Track& t, const std::string& code, base::ObjP kept = nullptr);
// Whether the channel sounds under mute and solo.
bool audible(const Track& t);
// Glides every channel gain to its mute and solo state.
void updateGains();
// Calls `panic` of every device of the channel.
void panicTrack(Track& t);

// ---- devices in a channel (song/devs.cpp) ----

// Makes a device of a registered kind for the channel (null for an unregistered code, a failing
// create, or one past the devices' memory budget or for which memory ran out: counted for the
// notice that names what was left out). `settings` gives it what it is to start with (a loaded
// song's settings), as part of the making: what they cost counts in the device's cost, and a
// failure in them fails the making. It is not added to the channel's lists and not wired.
devices::DeviceP mkDev(Track& t, const std::string& code, base::ObjP saved, wa::NodeP out,
                       const std::function<void(devices::Device&)>& settings = nullptr);
// For a saved device whose kind mkDev cannot make (not registered, or its create failed): a
// stand-in (devices/standin.h) that keeps the code, `params` as they are and its place, so that
// undo and saving hand it back unchanged. Null only for an empty code.
devices::DeviceP mkStandIn(Track& t, const std::string& code, base::ObjP params, wa::NodeP out, bool instrument);
// Whether the device is a stand-in for a kind that could not be made.
bool isStandIn(const devices::Device& d);
// Wraps the device's panel in its frame.
void frameOf(const devices::DeviceP& d);
// Stops the device's timers, calls its dispose, takes its nodes off the audio context.
void disposeDev(const devices::DeviceP& d);
// instDev, the effects in order, then the channel strip (cached in `devs`).
const std::vector<devices::DeviceP>& devsOf(Track& t);
void focusDev(Track& t, devices::Device& d);
void focusChannel(int i);
// Puts a clip a device made into the channel's first empty slot; false when it cannot.
bool addClip(Track& t, ClipP k);

// ---- channel building (song/build.cpp) ----

// Builds a channel in place: nodes, devices, delay compensation, wiring.
void buildTrack(Track& t);
// The two compensation delays around `gain`, and the route to the master bus.
void pdcBuild(Track& t);
void trackRoute(Track& t);

// Shortest decimal text of a number (1.5, not 1.50; 3, not 3.0).
std::string numText(double x);
// The text without the white space around it.
std::string trimmed(const std::string& s);

// Numbers of a dynamic value: doubles and integers, nothing else.
std::optional<double> numOf(const base::Value& v);

}  // namespace song
