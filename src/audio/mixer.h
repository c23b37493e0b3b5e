// The mixer: the channel strip device, returns and sends, delay compensation, sidechain links,
// multi-output channels, the master bus's phone-speaker check, the level meters, the strip
// interface and the mixer view.
//
// Design note. Every channel ends in one channel strip ("master", strip.cpp): level, pan and the
// two send values live in its parameters, and everything else reads and writes them through its
// getParams / setParams, so the mixer view (mixview.cpp), the strip interface (mixer.cpp) and the
// control surfaces agree. The song's channel records (song/song.h) hold the fixed nodes: `in`,
// `gain`, the two send gains and the compensation delays; this library moves their parameters
// and connections from timers and the painted frame:
//   sendSync (every automation frame)  send gains → the returns' `in`, gain = value²
//   pdcSync  (every 100 ms)            compensation delays from the chains' latencies
//   scLink.watch (every 500 ms)        a sidechain source found again by id or name
//   outSync  (every painted frame)     a voice node → its multi-output channel's `in`
// Meters (meters.cpp) read analysers on the main thread: the master meter on the master bus, and
// taps made lazily for the nodes the mixer shows. The phone-speaker check (phone.cpp) is the last
// processor of the master bus; the song's audio start builds it through `song::hooks`.
//
// Channel operations (insert, delete, select) and the views' state are other subsystems: they
// are reached through `audio::mixHooks`, filled by the shell; an unset hook is skipped.
//
// Main thread only, except `phoneProc::Process` and the strip's nodes, which the audio thread runs.
#pragma once
#include "seam/seam.h"
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "devices/devices.h"
#include "song/song.h"
#include "ui/ui.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace audio {

// ---- the channel strip (strip.cpp) ----

// A level value 0..1 as a linear gain: 66·v − 60 dB, exactly 0 for v ≤ 0.
double masterGainOf(double v);
// "-inf db", "+6.0 db", "0.0 db", "-12.3 db".
std::string masterDbText(double db);
// "l100", "c", "r25".
std::string panText(double pan);
// "send a 25%".
std::string sendText(char letter, double v);

// One optional part of the strip that another subsystem makes (macros, MIDI-out tee, expression
// state). Each member may be empty. `keys` appends the part's saved keys to a settings object,
// `load` takes what it knows of one, `layout` places the part inside the body and says whether it
// covers the strip's own body (an open macro view).
struct stripPart {
  std::function<void(base::Obj&)> keys, defaults, vals;
  std::function<void(const base::Obj&)> load;
  std::function<bool(double, double, double, double)> layout;
  std::function<void()> draw;
  // Bar widgets the part adds (tab buttons, the "midi out" button).
  std::vector<ui::WdP> bar;
  // The tee's output is available (the "midi out" button shows).
  std::function<bool()> has;
  // The expression state's bend range setter; absent: the strip keeps the range itself.
  std::function<void(double)> setRange;
  std::function<double()> range;
  std::shared_ptr<void> self;  // the part's record, kept alive by the strip
  // The strip's instance is made: the part's modulation sources join it.
  std::function<void(devices::Inst*)> attach;
};
using stripPartP = std::shared_ptr<stripPart>;

// Makers of the strip's parts; an unset one leaves the part out (and its keys).
struct stripSeams {
  base::Seam<stripPartP(devices::Host&, ui::Dev&)> macros{"mod", "audio.seams.macros"}, tee{"midi", "audio.seams.tee"}, expr{"midi", "audio.seams.expr"};
};
extern stripSeams seams;

// What the strip shows and meters, kept by the instance (main thread).
struct stripT {
  std::vector<devices::Param> ps;  // volume, pan, sendA, sendB
  double range = 2;                // bend range in semitones while no expression state exists
  std::array<float, 600> lo{}, hi{};
  int pos = 0;
  double side[2] = {0, 0};
  double peak = -INFINITY, peakAt = 0;
  bool over = false;
  std::string peakText = "peak -inf db";
  std::vector<float> scopeBuf = std::vector<float>(2048), sideBuf = std::vector<float>(2 * 1024);
  wa::GainP in, vol, out;
  wa::StereoPannerP pan;
  wa::AnalyserP scope, an[2];
  wa::ContextP ac;
  stripPartP macros, tee, expr;
  std::shared_ptr<ui::Dev> dev;
  ui::TxtP title, name, sendV[2], bend, peakV;
  ui::BtnP clip;
  ui::ElP box, scopeEl, tiles;
  ui::Tile tile[2];
  std::function<std::array<bool, 2>()> sends;
  bool sendShown[2] = {false, false};

  void apply();
  void read(double nowMs);
  void setBend(double x);
  double bendRange() const;
  void clearPeak();
  base::ObjP get() const;
  void set(const base::Obj& s);
};
using stripP = std::shared_ptr<stripT>;

devices::InstP masterCreate(devices::Host& h);
// The strip record behind a channel strip device, null for any other device.
stripT* stripOf(const devices::Device* d);
// Registers "master" (the registry keeps it last of the built-in kinds).
void registerMaster();

// ---- returns and sends (sends.cpp) ----

// The first channel whose `ret` is the letter, or null.
song::Track* returnOf(char letter);
// Inserts a new return channel at the index ("a" first, then "b"; with both, a notice).
void addReturn(int index);
// Connects and levels every channel's sends; touches the graph only where something changed.
void sendSync();
devices::DeviceP mkReturnDev(song::Track& t);

// ---- delay compensation (pdc.cpp) ----

int devLat(const devices::Device* d);
int chainLat(const song::Track& t);
int upLat(const song::Track& t, const devices::Device* d);
struct pdcSideT {
  std::weak_ptr<song::Track> t, ref;
  const devices::Device* d = nullptr;
  wa::DelayP dl;
  int n = 0;
};
void pdcSync();
std::function<void()> pdcSide(song::Track& t, devices::Device& d, song::Track& src, wa::NodeP dst);
// Starts the 100 ms sync timer once.
void pdcStart();
std::string msText(int n);
std::string pdcTip(const song::Track& t);

// ---- multi-output channels (multiout.cpp) ----

void multiSet(song::Track& t, bool on);
void dropOuts(song::Track& t);
void outSync();
void outLoad(song::Track& t, const base::Obj& r);
std::string outLabel(const song::Track& t);
devices::DeviceP mkOutDev(song::Track& t);
// Forgets the connection table and the sent masks (a new song).
void outReset();

// The first-device panel of return and multi-output channels (panel.cpp): title, channel name
// and a canvas painted by `paint` (width, height).
devices::InstP channelPanel(song::Track& t, const std::string& code, const std::string& title,
                            std::function<void(ui::Ctx&, double, double)> paint);

// ---- the phone-speaker check (phone.cpp) ----

struct biq {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
  double run(double x) {
    double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};
// kind 0 low-pass, 1 high-pass, other peaking; q is a plain quality factor.
biq newBiq(int kind, double f0, double q, double rate, double gainDb);

struct phoneProc final : wa::Proc {
  bool on = false;
  double mix = 0;
  double sr = 48000;
  std::array<biq, 4> f{};
  bool init = false;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
};
// The master bus's check node (built by the song's audio start through its hook).
wa::ProcessorP mkPhone(wa::Context& c);
void phoneSet(bool on);

// ---- meters (meters.cpp) ----

struct meterT {
  wa::AnalyserP pk[2], kw[2];
  std::vector<float> td = std::vector<float>(2048);
  double disp[2] = {0, 0}, hold[2] = {0, 0}, holdAt[2] = {0, 0};
  std::array<double, 180> ring{}, pring{};
  int ri = 0;
  double lufs = -INFINITY;
  double max = 0;
  std::string pkLine = "pk     --", luLine = "lufs    --";
};
// The largest absolute sample of a read window (NaN samples passed over), as a double.
double peakOf(std::span<const float> s);
// Builds the meter's taps on the master compressor (the song's audio start calls it).
void buildMeter(wa::Context& c, const wa::NodeP& comp);
// One frame of the master meter: levels, holds, loudness, texts (no painting).
void meterPass(double nowMs, bool playing);
void drawMeter(ui::Ctx& c, ui::El& el);
void drawOutNum(ui::Ctx& c, ui::El& el);
// "  --" below -60 dB, else "+1.5" or "-12.0", padded on the left to 6 characters.
std::string meterNum(double db);

struct mixTap {
  wa::ChannelSplitterP sp;
  wa::AnalyserP an[2];
  wa::NodeP src;
  double lv[2] = {0, 0}, hold[2] = {0, 0}, holdAt[2] = {0, 0};
  bool clip = false;
  void read(bool live, double nowMs);
};
mixTap& mixTapOf(const wa::NodeP& n);
void mixDropTaps(const std::vector<const wa::AudioNode*>& keep);

// ---- the strip interface (mixer.cpp) ----

struct mixS {
  std::string kind;  // "ch", "grp" or "master"
  int ti = -1;
  double x = 0;
};
void mixWalk(const std::function<void(const std::string&, int)>& fn);
double mixGet(const std::string& kind, int ti, const std::string& key);
void mixSet(const std::string& kind, int ti, const std::string& key, double v);
std::string mixDbText(const std::string& kind, int ti);
std::pair<bool, bool> mixMuted(const std::string& kind, int ti);
bool mixSelected(const std::string& kind, int ti);
void mixSelect(const std::string& kind, int ti);
void mixArm(const std::string& kind, int ti);
void mixMuteSolo(const std::string& kind, int ti, bool mute);
// The channels of the group the channel belongs to, [first, last]; {ti, ti} without a group.
std::pair<int, int> grpRange(int ti);

// ---- the mixer view (mixview.cpp) ----

struct mixGeomT {
  double H = 0, plate = 0;
  int n = 1;
  double sendA = 0, sendB = 0, pan = 0, T = 0, B = 0, L = 0, btn = 0;
};
mixGeomT mixGeom(double H);
double mixDbY(const mixGeomT& g, double db);
struct mixHit {
  mixS s;
  std::string zone;
  int i = -1;
  bool pin = false, ok = false;
};
struct mixDevRow {
  devices::DeviceP d;
  std::string label;
  int fx = -1, ti = -1;
};
struct mixDragT {
  mixHit h;
  double v0 = 0, lx = 0, ly = 0;
  int to = 0;
  bool on = false;
};
void mixLists();
bool mixValid(const mixS& s);
std::vector<mixDevRow> mixDevs(const mixS& s);
struct mixNameT {
  std::string name, sub, color;
};
mixNameT mixName(const mixS& s);
std::string mixTip(const mixS& s, const std::string& zone);
// A hit at a point in area coordinates of the scroll (pin false) or pinned list.
mixHit mixHitAt(bool pin, double px, double py, double H);
// Pointer handling in area coordinates; shift for fine drags.
void mixDown(const mixHit& h, double px, double py, double H);
void mixMove(bool pin, double px, double py, bool shift, double H);
void mixUp();
void mixDbl(const mixHit& h);
void drawMixStrip(ui::Ctx& c, const mixS& s, const mixGeomT& g);
void drawMixMeter(ui::Ctx& c, const mixS& s, const mixGeomT& g);
// The active zone of a strip (drag first, then hover).
std::string mixZone(const mixS& s);
// The nodes the mixer meters for a strip, null when none.
wa::NodeP mixNode(const mixS& s);
// Builds the elements under the parent (the page's lower pane).
void mixBuild(const ui::ElP& parent);
void mixPlace(double x, double y, double w, double h, bool shown);
// The "mixer" command: into the mixer view, or back to the view it was opened from.
void toggleMixer();
// Scrolls the mixer, animated, to centre channel ti's strip when it is not wholly in view.
void mixReveal(int ti);
void drawMixer(ui::Ctx& c);
void drawMixMeters(ui::Ctx& c);

// What the mixer keeps on the main thread, as one record with its defaults (a test resets it in
// one assignment); the names below are its fields under the names the program uses. The meter
// taps hold unique pointers, so the record moves but is not copied.
struct mixStateT {
  std::vector<std::shared_ptr<pdcSideT>> pdcSides;
  bool phoneOn = false;
  meterT masterMeter;
  std::unordered_map<const wa::AudioNode*, std::unique_ptr<mixTap>> mixTaps;
  int64_t mixPass = 0;
  std::vector<mixS> mixList, mixPins;
  mixHit mixHover;
  std::optional<mixDragT> mixDrag;
  song::View mixPrev = song::View::arr;
  ui::ElP mixScroll, mixPin, mixScrollCv, mixPinCv;
};
extern mixStateT mixSt;
inline std::vector<std::shared_ptr<pdcSideT>>& pdcSides = mixSt.pdcSides;
inline bool& phoneOn = mixSt.phoneOn;
inline meterT& masterMeter = mixSt.masterMeter;
inline std::unordered_map<const wa::AudioNode*, std::unique_ptr<mixTap>>& mixTaps = mixSt.mixTaps;
inline int64_t& mixPass = mixSt.mixPass;
inline std::vector<mixS>& mixList = mixSt.mixList;
inline std::vector<mixS>& mixPins = mixSt.mixPins;
inline mixHit& mixHover = mixSt.mixHover;
inline std::optional<mixDragT>& mixDrag = mixSt.mixDrag;
inline song::View& mixPrev = mixSt.mixPrev;
inline ui::ElP& mixScroll = mixSt.mixScroll;
inline ui::ElP& mixPin = mixSt.mixPin;
inline ui::ElP& mixScrollCv = mixSt.mixScrollCv;
inline ui::ElP& mixPinCv = mixSt.mixPinCv;

// ---- what the mixer reaches of other subsystems ----

struct MixHooks {
  // Channel operations.
  base::Seam<void(int, song::TrackP)> insertTrack{"shell", "audio.mixHooks.insertTrack"};
  base::Seam<void(int)> deleteChannel{"shell", "audio.mixHooks.deleteChannel"}, selectTrack{"shell", "audio.mixHooks.selectTrack"}, selectGroup{"shell", "audio.mixHooks.selectGroup"};
  // The channel is part of the selection.
  base::Seam<bool(const song::Track&)> chSelected{"shell", "audio.mixHooks.chSelected"};
  // Recording: start or stop on an audio channel; whether it records into the channel.
  base::Seam<void(song::Track&)> audRecToggle{"record", "audio.mixHooks.audRecToggle"};
  base::Seam<bool(const song::Track&)> audRecOn{"record", "audio.mixHooks.audRecOn"};
  base::Seam<std::string(const song::Track&)> frzLabel{"record", "audio.mixHooks.frzLabel"};
  // The group's bus follows its level.
  base::Seam<void(song::Group&)> grpApply{"shell", "audio.mixHooks.grpApply"};
  // Menus at a window position.
  base::Seam<void(int, double, double)> channelMenu{"shell", "audio.mixHooks.channelMenu"}, groupMenu{"shell", "audio.mixHooks.groupMenu"};
  base::Seam<void(int, int, double, double)> fxMenu{"shell", "audio.mixHooks.fxMenu"};
  // The current view and switching it.
  base::Seam<song::View()> view{"shell", "audio.mixHooks.view"};
  base::Seam<void(song::View)> setView{"shell", "audio.mixHooks.setView"};
  base::Seam<void(int, const std::string&, double, double)> rename{"shell", "audio.mixHooks.rename"};
  // Whether the transport plays (the master meter's held maximum).
  base::Seam<bool()> playing{"shell", "audio.mixHooks.playing"};
};
extern MixHooks mixHooks;

// Fills the song's hooks this library serves and registers the strip; once at start.
void registerMixer();
// Back to a new song: the sync tables, taps and links forget every channel.
void mixReset();
// The project is being cleared: besides mixReset, the channels' compensation outputs and sends
// are cut from the buses once their gains have faded (100 ms).
void mixClear();

}  // namespace audio

namespace devices {

// A device's sidechain link: which channel keys the device's sidechain input.
struct scLink {
  Host* host = nullptr;
  wa::NodeP dest;
  std::weak_ptr<song::Track> ref;
  int64_t id = 0;
  std::string name;
  std::function<void()> unhook, change;
  ui::BtnP btn;

  void set(const std::shared_ptr<song::Track>& c);
  void watch();
  base::ObjP save() const;
  // `save`'s "sc" and "scid" added to a device's own settings.
  void saveTo(base::Obj& o) const;
  void load(const base::Obj& s);
  void pick(double x, double y, double w, double h);
  // A channel is bound now.
  bool on() const { return !ref.expired(); }
  // The bound channel's name, else the remembered one (possibly empty).
  std::string label() const;
};
using scLinkP = std::shared_ptr<scLink>;
// Made inside a device's create; loads the host's saved settings and starts the 500 ms watch.
scLinkP newScLink(Host& h, wa::NodeP dest, std::function<void()> change);
ui::BtnP scButton(ui::Dev& bar, const scLinkP& l, const std::string& tip, const ui::WdP& before, double w);
// The "multi out" button of an instrument's bar: a click turns the host's multi-output channels
// on or off; it shows on while they exist. The caller places it among the bar's items.
ui::BtnP multiBtn(ui::Dev& bar, const Host& h);
// Its glyph: a line that fans out into three.
void gOuts(ui::Ctx& c, const std::string& color);
base::ObjP scRebase(const base::Obj& s, const std::shared_ptr<song::Track>& r, const song::Track& t);

}  // namespace devices
