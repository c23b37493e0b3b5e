// The device framework: the registry of device kinds, the device contract and saved settings.
//
// Design note. Every sound-making or note-shaping unit of a channel is a device. A device kind
// (`DevDef`) is registered once at start (`registerAll`; plug-ins later, into `devByCode` only).
// A channel creates an instance through `song::mkDev`: it fills a `Host` (what the device may ask
// of its channel, read live at call time), opens the audio context's ownership scope with the new
// `Device` as owner, calls the kind's `create`, which returns the callback table `Inst`, closes the
// scope and wraps the panel in a frame. Every `Inst` member is optional and every caller skips an
// absent one; members are std::function so that modulation can wrap them at run time. Settings
// travel as one `base::Obj` (`getParams` / `setParams`): floats are normalised parameters, "p" an
// indexed list, "bypass" the bypass switch, "state" and "hold" the private record of flat devices
// (`flatT`). Disposal (`song::disposeDev`) stops the device's timers, calls `dispose` and takes its
// nodes out of the audio context's always-run list.
//
// Services of modulation, mapping and the patch header, which later parts of the framework build,
// are reached through `devices::hooks`; an unset hook is skipped.
//
// Main thread only. A device's audio runs inside the nodes it made; it talks to them only through
// the audio context's queues and mailboxes.
#pragma once
#include "seam/seam.h"
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "ui/ui.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace ui {
struct Txt;
struct Dev;
}  // namespace ui
namespace midi {
struct moTeeCfg;
}
namespace record {
struct exprState;
}
// The song model sits above this contract (a channel holds its devices), so the contract names
// the song's records without their definitions.
namespace song {
struct pack;
struct Track;
struct Sig;
struct Clip;
using ClipP = std::shared_ptr<Clip>;
}  // namespace song

namespace devices {

struct Host;
struct Inst;
struct Device;
struct DevDef;
using InstP = std::shared_ptr<Inst>;
using DeviceP = std::shared_ptr<Device>;
using DevDefP = std::shared_ptr<DevDef>;

// ---- records of the contract ----

// An instrument's playable range; names make its channel a drum-grid channel.
struct NoteRange {
  int lo = 0, hi = 127;
  std::vector<std::string> names;
};

// An instrument's separate outputs.
struct MultiOut {
  std::vector<std::string> names;
  std::function<wa::NodeP(int)> node;
  std::function<void(uint32_t)> sep;
};

// A named hit area of a device panel, for mapping and modulation by pointer.
struct Zone {
  ui::El* el = nullptr;
  std::string k;
  std::function<ui::Rect()> fn;
};

struct scItem {
  std::weak_ptr<song::Track> ref;
  std::string name;
};

struct Sidechain {
  std::function<std::vector<scItem>()> list;
  std::function<std::function<void()>(song::Track&, wa::NodeP)> connect;
  std::function<bool(const song::Track&)> alive;
};

// A channel expression message: kind 0 bend, 1 controller, 2 channel pressure.
struct exprMsg {
  int kind = 0, cc = 0;
  double n = 0, v = 0, semi = 0;
  int ch = 0;
};

// One channel of samples at its rate, as the project or the browser hands it to an instrument.
struct Sample {
  std::string name;
  std::vector<float> data;
  double rate = 0;
};

struct scLink;  // a device's sidechain link, made by the sidechain links of the mixer

// One step of what a channel plays, as the transport has it: the step's context time, whether
// the channel plays then, and its play position there in quarters.
struct playStep {
  double at = 0;
  bool on = false;
  double beat = 0;
};

// What a device instance receives from its channel. Function members read the channel at the
// time of the call; every one is set by the channel, so a device may call any of them.
struct Host {
  wa::ContextP ac;
  wa::NodeP out;  // instruments: the channel's input gain; empty for every other kind
  std::function<double()> scale;
  std::function<double()> bpm;
  std::function<song::Sig()> sig;
  std::string name;  // the channel's name when the device was made
  base::ObjP preset;
  std::function<bool()> playing;
  std::function<double()> beat;
  // Whether `beat` is only held at the end of the channel's last step (the transport is behind).
  std::function<bool()> beatHeld;
  // The channel's steps from the last one heard through those the transport has scheduled ahead
  // (a tenth of a second or so), in time order; empty while the transport stands. What a device
  // keyed to the playing clip changes on the steps ahead then falls on their times, wherever the
  // interface happens to look.
  std::function<std::vector<playStep>()> steps;
  std::function<song::ClipP()> clip;
  std::function<void()> edited;
  // Keeps the device's current settings as one step of its settings history (what "back" and
  // undo restore), before the device changes them for a press on one of its controls.
  std::function<void()> keep;
  std::function<bool()> pitched;
  std::function<int()> edo;
  Sidechain sidechain;
  std::function<std::array<bool, 2>()> sends;
  std::function<bool()> multiOn;
  std::function<void(bool)> multiSet;
  std::function<void(const std::vector<std::string>&, double, double, std::function<void(int)>)> menu;
  std::function<InstP()> exprTo;
  std::function<bool(song::ClipP)> addClip;
  std::function<double()> press;
  std::vector<int64_t> timers;
  std::vector<Zone> zones;
  std::vector<std::shared_ptr<scLink>> scs;
};

// The callback table a device returns; every member is optional.
struct Inst {
  ui::ElP el;
  wa::NodeP input, output;
  // pitch, velocity 0..1, start (audio-clock seconds), duration (seconds)
  std::function<void(double, double, double, double)> trigger;
  std::function<void(double, double)> noteOn;
  std::function<void(double)> noteOff;
  std::shared_ptr<NoteRange> notes;
  std::function<base::ObjP()> getParams;
  std::function<std::optional<Sample>()> getSample;
  std::function<void(const Sample&)> setSample;
  std::function<void(const base::Obj&)> setParams;
  std::function<base::ObjP(song::pack&, const base::Obj&)> packFiles;
  std::function<base::ObjP()> defaults;
  std::function<void()> draw, resize, layout;
  std::function<void(InstP)> setNext;
  std::function<void()> settle;
  std::function<base::ObjP()> vals;
  std::function<base::ObjP(const std::vector<std::string>&)> hold;
  std::function<int()> keyRev;
  std::function<double(int)> aux;
  std::shared_ptr<MultiOut> multi;
  std::function<int()> latency;
  std::shared_ptr<ui::Txt> label;
  std::shared_ptr<ui::Dev> bar;
  std::function<std::vector<std::string>()> presets;
  std::function<void(int)> preset;
  std::function<double()> glide;
  std::function<void()> panic;
  std::function<void()> dispose;
  std::shared_ptr<midi::moTeeCfg> tee;
  std::function<void(double)> bend;
  std::function<void(const exprMsg&)> expr;
  std::shared_ptr<record::exprState> ex;
  // pitch, velocity, time (-1 means at once), on
  std::function<void(double, double, double, bool)> listen;
  std::function<void(double, int, double)> noteExpr;
  // A fresh start: the device forgets what playing left in it (voices and their tails, free-running
  // LFO phases, step and clock counters, where its random generator was) and goes on as if just
  // made with its current settings, its random draws seeded from `seed`. An export calls it for
  // every device before it renders, with a seed from the channel and the device's place in its
  // chain, so that the same song renders to the same samples every time; live playback never
  // calls it, so what it plays is untouched. The built-in nodes of a device need nothing here
  // (the export clears them itself, wa::Context::Fresh): a device fills it for its own
  // processors and for state it keeps on the main thread, and every device kind with such state
  // or with randomness must. Main thread, called while nothing renders the graph (the export holds
  // the output off, and what was sent before has reached the processors): it may write its
  // processors' state directly, and what it sets or sends applies before the next quantum. Time
  // in its processors then counts from the first quantum after it.
  std::function<void(uint64_t)> fresh;
};

// A device kind.
struct DevDef {
  std::string code;
  std::string kind;  // "instrument", "effect" or "note"
  std::string label;
  double w = 900, h = 300;
  bool fixed = false;
  std::function<InstP(Host&)> create;
  // Its panel moves by itself with the song stopped and nothing sounding (a free clock, an idle
  // animation, a test signal of its own): the page paints it apart and the output is not hushed
  // while it moves on the audio clock.
  bool moves = false;
};

// What the automatable-key list keeps per key: its position and whether it is a bool key, and
// the key's automation state (touch, recording pass, the value automation pushed last).
struct keyState {
  int i = 0;
  bool isBool = false;
  double last = 0;       // normalised value at the end of the previous full pass
  bool hasLast = false;
  double touch = -1e18;  // interface ms of the user's last change
  bool active = false;   // a touch recording pass runs
  double recT = 0;       // song position in bars the pass has written up to
  bool hasRecT = false;
  double lastW = -1;     // position of the pass's last written point
  double applied = 0;    // the value automation pushed last
  bool hasApplied = false;
};

// One device in a channel's chain.
struct Device {
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  // Takes its frame and panel out of the element tree: their painters and listeners reach into
  // the device's state, which goes with it (main thread).
  ~Device();
  DevDefP D;
  double h = 0;
  std::string code;
  InstP inst;
  ui::ElP fr;
  // Why the kind could not be made, for a stand-in (devices/standin.h); empty for a live device.
  std::string absent;
  bool held = false;
  std::string name;
  std::vector<std::string> keys;
  bool keysOK = false;
  int keyRev = 0;
  int seen = 0;
  std::unordered_map<std::string, keyState> ps;
  std::string patch;
  ui::El* patchEl = nullptr;
  std::vector<base::ObjP> undo;
  Host host;
  double flashAt = 0;
  std::string flashC;
  std::function<double(double)> fit;
  // Held only here: callbacks that may outlive the device (a question box, the patch picker) keep
  // a weak copy and do nothing once it has expired.
  std::shared_ptr<char> life = std::make_shared<char>(0);
  // What making it took from the devices' memory budget (devices/budget.h), given back with it.
  uint64_t cost = 0;
};

// ---- the registry ----

extern std::vector<DevDefP> devDefs;
extern std::unordered_map<std::string, DevDefP> devByCode;

// Registers every built-in kind whose create function is part of the build, in the fixed order
// of the kinds table, then starts plug-in registration.
void registerAll();
// A built-in kind: appended to devDefs and entered in devByCode (replacing an entry of the code).
void registerKind(DevDef d);
// A built-in instrument: kind and label "instrument", a 900 x 600 panel; `moves` as in DevDef.
inline void registerInstrument(std::string code, std::function<InstP(Host&)> create, bool moves = false) {
  DevDef d;
  d.code = std::move(code);
  d.kind = d.label = "instrument";
  d.w = 900;
  d.h = 600;
  d.create = std::move(create);
  d.moves = moves;
  registerKind(std::move(d));
}
// A plug-in kind: devByCode only.
void registerPlugin(DevDef d);
// The kind under a code, null when none is registered.
DevDefP findDef(const std::string& code);
// Whether a device is a note device (kind "note"); devices without a kind count as effects.
bool isNote(const Device& d);

// Every device made through the contract and not yet disposed (for the pointer release).
void track(const DeviceP& d);
void untrack(const Device* d);
// Clears the held flag of every device of every channel and of the song's own device.
void unholdAll();

// One button of the question box: its label, whether it is the primary one, and its action.
struct askBtn {
  std::string label;
  bool primary = false;
  std::function<void()> act;
};

// One plug-in of the plug-in list as hosting knows it.
struct plugInfo {
  std::string code, format, id, name, vendor, version, path, kind;
  bool missing = false;
};

// ---- services of modulation, mapping and the patch header ----

struct Hooks {
  // The modulation gate tap in front of a channel's note path (note on/off with its time).
  base::Seam<InstP(InstP, std::function<void(bool, double)>)> modTap{"mod", "devices.hooks.modTap"};
  // A note gate to the modulation sources among the devices.
  base::Seam<void(const std::vector<DeviceP>&, bool, double)> modNoteDevs{"mod", "devices.hooks.modNoteDevs"};
  // Undoes a device's modulation wrapping and removes its sources and targets.
  base::Seam<void(Device&)> modForget{"mod", "devices.hooks.modForget"};
  // Whether the device is a modulator with a wave or an envelope of its own (an LFO, an envelope),
  // whose value depends on the time it has run.
  base::Seam<bool(const Device&)> modulator{"mod", "devices.hooks.modulator"};
  base::Seam<bool(Device&, ui::Ev&)> modPickDown{"mod", "devices.hooks.modPickDown"};
  base::Seam<void(ui::Ctx&, Device&, double, double)> modOver{"mod", "devices.hooks.modOver"};
  base::Seam<void(Device&)> topline{"devices", "devices.hooks.topline"};
  // Mapping learn mode, the flag of presses made by a mapping, the pick and the overlay.
  base::Seam<bool()> learnOn{"midi", "devices.hooks.learnOn"};
  base::Seam<bool()> mapPress{"midi", "devices.hooks.mapPress"};
  base::Seam<void(Device&, ui::Ev&)> learnPick{"midi", "devices.hooks.learnPick"};
  base::Seam<void(ui::Ctx&, Device&, double, double)> drawMaps{"midi", "devices.hooks.drawMaps"};
  base::Seam<void(ui::Ctx&, Device&, double, double)> drawFlash{"record", "devices.hooks.drawFlash"};
  // A key vanished from the device's key list (its parameter set changed): its lane goes.
  base::Seam<void(Device&, const std::string&)> keyGone{"record", "devices.hooks.keyGone"};

  // The channel whose device list holds the device (first in channel order), or null.
  base::Seam<std::shared_ptr<song::Track>(const Device&)> chanOf{"shell", "devices.hooks.chanOf"};
  // The shared question box (kind, heading, lines, buttons from the right edge leftwards).
  base::Seam<void(const std::string&, const std::string&, const std::vector<std::string>&,
                     const std::vector<askBtn>&)> openAsk{"shell", "devices.hooks.openAsk"};
  // Plug-in hosting: the known plug-ins, the scan status text ("" when no scan runs), a new scan
  // of every plug-in file (their stored times forgotten first), and the settings dialog on a page.
  base::Seam<const std::vector<plugInfo>&()> plugs{"plugins", "devices.hooks.plugs"};
  base::Seam<std::string()> scanStatus{"plugins", "devices.hooks.scanStatus"};
  base::Seam<void()> rescanAll{"plugins", "devices.hooks.rescanAll"};
  base::Seam<void(const std::string&)> openSettings{"shell", "devices.hooks.openSettings"};
};
extern Hooks hooks;

// ---- saved settings ----

// One normalised device parameter shown as a tile: the widget kit's record, shared by both.
using Param = ui::Param;

// Loads the host's saved values into the parameters: V and Def, clamped to 0..1.
void applyPreset(const Host& h, std::vector<Param>& ps);
// Pushes saved float values into the tiles showing the parameters; setters[i] shows ps[i].
void setTiles(const base::Obj& s, const std::vector<Param>& ps,
              const std::vector<std::function<void(double)>>& setters);
// The same over the tiles themselves: each finite number under a tile's parameter name goes to the
// tile's setter, so its change callback runs.
void setTiles(const base::Obj& s, const std::vector<ui::Tile>& tiles);
// Appends each parameter under its name: its value, or its default with `defs`.
void putParams(base::Obj& o, const std::vector<Param>& ps, bool defs);

// A flat parameter set: named float values of a device.
struct flatT {
  std::function<std::vector<std::string>()> keys;
  std::function<std::pair<double, bool>(const std::string&)> get;
  std::function<void(const std::string&, double)> set;

  base::ObjP vals() const;
  // The settings of a flat device: "state" (the state function's JSON text, with held keys at 0),
  // the extra entries, "hold" when keys are held, then the float values.
  base::ObjP obj(const std::function<std::string()>& state, const std::vector<std::string>& held,
                  const base::Obj* extra) const;
  // Captures the live values of the keys the object's "hold" names; the result writes them back.
  std::function<void()> keep(const base::Obj& s) const;
  // Sets every known key the object holds as a float (clamped to 0..1); true when one was set.
  bool apply(const base::Obj& s) const;
  // Binds getParams, hold and vals of the instance to this set.
  void bind(Inst& in, std::function<std::string()> state, std::function<base::ObjP()> extra = {}) const;
};

// A keys function returning a fixed list.
std::function<std::vector<std::string>()> fixedKeys(std::vector<std::string> names);
// get and set over the float fields that a lookup gives (null for an unknown name).
void flatPtr(flatT& f, std::function<double*(const std::string&)> lookup);

}  // namespace devices
