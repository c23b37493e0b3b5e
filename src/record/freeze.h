// Offline rendering of a channel's clips, freezing and bouncing, and frozen playback.
//
// A renderer copies a channel's chain into an offline context of its own and plays one note clip
// into it with the live transport's step scheduling, swing and automation, in slices on the main
// thread. While a slice runs, the current audio context, the timer and frame-callback lists, the
// interface clock, the transport's step counters and the song position are the render's own;
// every way out of a slice puts them back as they were.
//
// Freezing renders every note clip of a channel twice (from silence, and as the pass following
// itself), then puts the instrument and effects to sleep; the step scheduler then plays the
// renders through the channel strip (`frozenStep`). Render work is a program-wide queue worked
// by the painter for at most 8 ms a frame. Main thread only.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/contract.h"
#include "mod/mod.h"
#include "song/song.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "wa/wa.h"

namespace record {

// ---- the offline renderer ----

struct autoBind {
  devices::DeviceP x;
  std::string k;
  std::vector<song::AutoPt> clip, lane;
  double last = 0;
  bool set = false;
};

// A sidechain key channel played inside a render: its instrument and note devices, copied, and
// what they play into.
struct keyVoice {
  std::weak_ptr<song::Track> t;
  wa::NodeP out;
  std::vector<devices::DeviceP> devs;
  devices::InstP head;
};

struct renderer {
  std::weak_ptr<song::Track> t;
  song::ClipP c;
  int loops = 1;
  bool song = false;
  bool place = false;  // a block render: key channels follow the arrangement
  double bar = 0;
  double sr = 48000, spb = 0.5, sd = 0.125, bpm = 120, swing = 0;
  wa::ContextP off;
  wa::BufferP out;
  std::vector<devices::DeviceP> devs;
  devices::InstP head;
  std::vector<keyVoice> keys;
  std::vector<autoBind> binds;
  // The render's own modulation: its map of wrapped copies, and the pass count and time.
  std::shared_ptr<mod::modMap> mods;
  int64_t modN = 0;
  double modT = 0;
  std::vector<ui::jsTimer> timers;
  std::vector<std::function<void()>> rafs;
  int64_t si = 0, steps = 0, pos = 0, total = 0;
  bool started = false, done = false;
  // Some device was still opening when the devices started: no block renders until none is,
  // then the devices start again with what opened.
  bool opening = false;
  int lat = 0;
  double from = 0, ln = 0;
  int slot = -1;
  // A block render under the song's tempo lane: seconds from the render start at which each step
  // begins (one more entry: the end of the last step) and the seconds per quarter of each step.
  std::vector<double> mapAt, mapSpb;
};
using rendererP = std::shared_ptr<renderer>;

// The longest render: a clip longer than this many quarters is rendered only up to it.
constexpr double MaxRenderQ = 16 * 4 * 4;

// A clip render of one or two passes, or (with a start bar) a pass on the song timeline.
rendererP newRenderer(song::Track& t, song::ClipP c, int loops, std::optional<double> bar = std::nullopt);
// One arrangement block's render: from clip position `off` for `ln` quarters (the clip looping
// within it), starting at bar position `bar`, with the channel's lanes, its steps timed by the
// song's tempo lane when one is active.
rendererP newBlockRenderer(song::Track& t, song::ClipP c, double bar, double off, double ln);
// Renders 1024-frame blocks for about `budgetMs` of wall time (at least one block); true when
// the result is complete in `out`. A failure is thrown after the live state is restored.
bool run(renderer& r, double budgetMs);
// Tears down the copies of an unfinished render.
void drop(renderer& r);
// Whether a channel can key a sidechain inside a render: an instrument channel in the song whose
// voices no multi-out channel takes.
bool keyRendered(const song::Track& t);
// The strip's macro and expression settings that reach the copied instrument.
base::ObjP macroObj(song::Track& t);
// Quarters since the render start at a render time in seconds.
double beatAt(const renderer& r, double secs);
// The song position: the override while a render slice runs, else the transport's.
bool songPosAt(double& pos);

// ---- freezing and bouncing ----

struct frozenClip {
  wa::BufferP head, loop;
  double bpm = 0;
};

// A render of one arrangement block, or of one launched pass, at its place on the song timeline.
struct frozenPlace {
  int slot = -1;
  wa::BufferP buf;
  double bpm = 0;
  std::string key;  // the block key it was rendered for (blocks only)
  double ln = 0;    // quarters; 0: the clip's length (launched passes)
  std::vector<double> at;  // a render that followed the tempo lane (bpm 0): its step times
};
// Seconds into a render at `q` quarters from its start: by its step times when it has them, else
// at its tempo.
double renderSecs(const frozenPlace& f, double q);

// A block's place: its bar and its start after the bar line in sixteenths of a quarter, kept as a
// pair so that a start of 16 quarters or more (a long bar) never takes the next bar's place.
using placeK = std::pair<int, int64_t>;
using frozenPlaces = std::map<placeK, frozenPlace>;

// The freeze state of a channel beyond its flags (kept here, by channel).
struct frzState {
  std::map<int, frozenClip> frz;
  frozenPlaces frzP;
  std::map<std::string, frozenPlace> frzL;
  std::string frzTempo, frzLane, frzExt, extNow, sigWant;
  double sigAt = 0, extAt = 0;
  struct kept {
    std::string sig;
    std::map<int, frozenClip> frz;
    frozenPlaces frzP;
  };
  std::optional<kept> cache;
};

struct frzJob {
  std::weak_ptr<song::Track> t;
  std::string key;
  rendererP r;
  std::function<rendererP()> make;  // makes the renderer when the job first comes up
  std::function<void(renderer&)> then;
  std::function<void()> fn;
  bool count = false;
};

// What freezing keeps on the main thread, as one record: the renders waiting or running, the
// song position override while a render slice runs (empty otherwise), and each channel's freeze
// state by channel. A channel's entry remembers its owner: a channel freed and another made at
// the same address starts from a fresh state instead of the gone one's renders.
struct freezeStateT {
  std::vector<frzJob> jobs;
  std::function<bool(double&)> posOverride;
  struct held {
    std::weak_ptr<const song::Track> owner;
    bool owned = false;
    frzState s;
  };
  std::unordered_map<const song::Track*, held> states;
};
extern freezeStateT fz;
inline std::vector<frzJob>& jobs = fz.jobs;
frzState& frzOf(const song::Track& t);

bool freezable(const song::Track& t);
void freezeTrack(song::Track& t);
void unfreezeTrack(song::Track& t);
void bounceClip(int ti, int row);
void runFreezeJobs();
void cancelJobs(song::Track& t);
std::string frzLabel(const song::Track& t);
// Renders that play at the tempo and automation they were made for: "tempo/swing" and the lanes.
std::string tempoSig();
std::string laneSig(song::Track& t);
bool hasLanes(song::Track& t);
// The state outside the channel's own chain that its renders depend on: the strip's macros that no
// lane or clip automates, and the grooves of its clips.
std::string extSig(song::Track& t);
// Why the channel's renders could not hear a sidechain key; empty when nothing stops a freeze.
std::string freezeBlock(song::Track& t);
placeK placeKey(const song::Placement& p);
// The text key of a block render: its place, its row, its clip offset and its length.
std::string pfKey(int row, const song::Placement& p);
// The text key of a launched pass: its row and launch bar.
std::string launchKey(int slot, double bar);
// Watches frozen channels for a changed tempo or lanes and re-renders once the change held.
void maintainFreeze();
// Forgets every job and freeze state (a new project).
void freezeReset();

// ---- frozen playback ----

void frozenStep(song::Track& t, int row, const song::srcT* src, double x);
// The bar position one clip length of `q` quarters after launch bar `L`.
double nextLaunch(double L, double q);
// Queues the render of a launched pass unless it is held already.
void queueLaunch(song::Track& t, int row, double bar);

// ---- the frozen panel ----

ui::ElP frozenPanel(song::Track& t);
// The panel's button area, bounds included, for a panel of W x H.
bool panelButtonAt(double W, double H, double x, double y);

}  // namespace record
