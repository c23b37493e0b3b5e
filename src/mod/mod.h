// Modulation: sources, their targets, the per-frame pass, the saved target lists, mapping by
// pointer, the macro knobs and the matrix.
//
// Design note. A source (`modSrc`: a macro knob, an expression value, an LFO or an envelope) is
// registered under the instance of the device that owns it and holds a list of targets (`modTgt`:
// a device of the same channel, one of its automatable keys, an amount or a macro range). Once per
// automation frame `modFrame` walks every channel: it resolves each source's targets against the
// channel's device list, ticks the source, and sums the contributions into one slot per modulated
// key (`modSlot`). A device that is met by a target is wrapped (`modDev`): its `getParams`, `vals`,
// `hold` and `setParams` are swapped for versions that report the base value (what the user set)
// while the device itself is given the live value. Whatever reads a device's settings (saving,
// patches, undo, automation) therefore sees bases; whatever writes them sets a new base. When the
// last target on a device goes, the pass writes the bases back and unwraps it.
//
// In saved forms the targets are short JSON texts inside the owning device's settings ("macros",
// "macro expr", "targets"), naming their device by its index in the channel's device list;
// `modRebase` rewrites those indexes when settings move between two device lists.
//
// The channel strip builds a `macroPanel` (eight knobs that are sources, and the matrix view);
// modulator devices show their targets in a `modList` and make their map button with `modMapBtn`.
//
// Main thread only. The one value shared with the audio thread is the audio context's frame
// counter, read with a single atomic load.
#pragma once
#include "seam/seam.h"
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "ui/widgets.h"

namespace song {
struct Track;
}

namespace mod {

using devices::Device;
using devices::DeviceP;
using devices::Inst;

// One target of a source.
struct modTgt {
  Device* d = nullptr;         // null after loading until a pass resolves `di`
  std::weak_ptr<char> life;    // the device's life token: a freed device is never dereferenced
  int64_t di = 0;              // index in the channel's device list
  std::string k;
  double amt = 0.5;
  double lo = 0, hi = 0;
  bool off = false;
  std::string path;

  Device* dev() const { return d && !life.expired() ? d : nullptr; }
};

// Made with std::make_shared: the picking and dragging selections and the views hold it weakly.
struct modSrc : std::enable_shared_from_this<modSrc> {
  std::string kind;  // "macro", "expr", "lfo" or "env"
  std::function<std::string()> name;
  double val = 0;
  std::array<double, 2> span{0, 1};
  std::vector<modTgt> tg;
  std::weak_ptr<song::Track> t;
  Device* d = nullptr;
  std::weak_ptr<char> dlife;
  std::function<void(bool, double)> note;
  std::function<void(double, double)> tick;
  int max = 0;

  std::string label() const { return name ? name() : kind; }
  Device* dev() const { return d && !dlife.expired() ? d : nullptr; }
};
using modSrcP = std::shared_ptr<modSrc>;

// The state of one modulated key of one device.
struct modSlot {
  std::string k;
  double base = 0, out = 0, sum = 0, lo = 0, hi = 0, live = 0, mval = 0;
  bool has = false, mac = false;
  int64_t ref = 0;
};

struct modMap;

// A device wrapped for modulation. It keeps the device's own four callbacks and knows the device
// only by pointer and life token, so it never keeps the device alive.
struct modDev {
  Device* d = nullptr;
  std::weak_ptr<char> life;
  modMap* home = nullptr;
  std::function<base::ObjP()> get, vals;
  std::function<base::ObjP(const std::vector<std::string>&)> hold;
  std::function<void(const base::Obj&)> set;
  std::vector<modSlot> sl;

  modSlot* slot(const std::string& k);
  // (found, value 0..1 for the device) of a key in a settings object.
  std::pair<bool, double> getK(const base::Obj& kvs, const std::string& k) const;
  void putK(base::Obj& kvs, const std::string& k, double x) const;
  // The device's live values through its own callbacks.
  base::ObjP raw() const;
  void rawSet(const std::string& k, double x) const;
  void readOut();
  base::ObjP mask(const base::ObjP& s) const;
  // (settings to give the device, whether a modulated key was found)
  std::pair<base::ObjP, bool> absorb(const base::Obj& s);
  void unwrap();
};
using modDevP = std::shared_ptr<modDev>;

// A target-device map: the global one, or an offline render's own.
struct modMap {
  std::vector<modDevP> ws;
  modDev* find(const Device* d) const;
  ~modMap();
};

// The unit a pass walks: a channel and its device list.
struct modGroup {
  song::Track* t = nullptr;
  const std::vector<DeviceP>* ds = nullptr;
};

// ---- key access on settings objects ----

// (found, value) of a key: "p.N" element N of the first "p" list, else the first entry's bool or
// number.
std::pair<bool, double> modGetK(const base::Obj& kvs, const std::string& key);
// Sets a key wherever the object holds it with a bool or number; a "p" list gets a changed copy.
void modPutK(base::Obj& kvs, const std::string& key, double x);
// N of a well-formed "p.N" key (N within 0..2^31-1), or -1.
int64_t pKey(const std::string& key);

// ---- the registry, the maps and the pass ----

// Sources by the instance of their device, in registration order.
void modRegister(const Inst* in, modSrcP s);
const std::vector<modSrcP>& modSourcesOf(const Inst* in);
extern modMap globalMap;

// The wrapper of a device in a map, made when missing.
modDev& modWrapIn(modMap& m, Device& d);
// The global map's wrapper of a device, or null.
modDev* wrapped(const Device& d);
// Whether the source may move this key of its own device.
bool selfOK(const modSrc& s, const std::string& key);
void resolve(modSrc& s, const std::vector<DeviceP>& ds);
std::vector<modSrc*> modSources(song::Track& t);
// One pass over the groups with a map; true when a device was written.
bool modRun(modMap& m, int64_t stamp, const std::vector<modGroup>& groups, double time, double elapsed);
void modFrame();
base::ObjP modRaw(Device& d);
double modBase(Device& d, const std::string& key);
// Puts a device's own callbacks back and forgets its sources, without writing anything (disposal).
void modForget(Device& d);

// The gate in front of a channel's note path.
devices::InstP modTapFn(const devices::InstP& in, std::function<void(bool, double)> tap);
std::function<void(bool, double)> modTap(song::Track& t);
void modNoteDevs(const std::vector<DeviceP>& ds, bool on, double time);

// The pass's state, for the page painter and for tests.
struct modState {
  int64_t stamp = 0;
  double last = 0;
  bool wrote = false;
  std::weak_ptr<modSrc> picking, dragging;
};

// What modulation keeps on the main thread beside the global map, as one record with its
// defaults: a test starts from a started program's in one assignment. The names below are its
// fields under the names the program uses. The global map stays outside: its wrappers hold the
// devices' own callbacks, which only taking a device out puts back.
struct modStateT {
  modState state;
  // Sources by the instance of their device, in registration order.
  std::unordered_map<const Inst*, std::vector<modSrcP>> sources;
};
extern modStateT modSt;
inline modState& state = modSt.state;

// ---- saved target lists ----

std::string modTgtJSON(const modSrc& s);
void modTgtLoad(modSrc& s, const std::string& text);
// The combined form of several sources, "[" + each list + "]".
std::string modTgtsJSON(const std::vector<modSrc*>& ss);
// Loads a combined form when the settings hold the key as text.
void modTgtsLoad(const std::vector<modSrc*>& ss, const base::Obj& settings, const std::string& key);
base::ObjP modRebase(const base::Obj& s, const std::vector<DeviceP>& from, const std::vector<DeviceP>& to);
std::string modRebaseJS(const std::string& text, const std::vector<DeviceP>& from, const std::vector<DeviceP>& to);

// ---- mapping by pointer ----

std::string modTgtName(const modTgt& g);
std::string modAmtText(const modSrc& s, const modTgt& g);
// A device code as a short label: a plug-in's label cut to 11 characters and "…" when longer
// than 12; any other code unchanged.
std::string plugShort(const std::string& code);
// The tag of the mapping and modulation overlays: the label on a rounded box centred at (cx, cy),
// kept 2 units inside the bounds (cw, ch); the tag font unless another is given.
extern const ui::Font tagFont;
void mapTag(ui::Ctx& c, const std::string& text, const std::string& fill, const std::string& ink, double cx,
            double cy, double cw, double ch, const ui::Font& f = tagFont);
// Points every target of one device at another (a plug-in device replaced by a new one).
void modRepoint(const Device& from, Device& to);
// Cuts a text to whole UTF-8 characters, from the end, until it fits the width (at least one
// character stays).
std::string cutToWidth(const std::string& s, double w);

struct modZone {
  ui::Rect r;
  std::string k;
};
std::string modPathOf(Device& d, const std::string& key);
std::string modTagKey(Device& d, const ui::ctlTag& tag);
std::pair<std::string, std::string> modKeyAt(Device& d, double X, double Y);
std::vector<modZone> modZones(Device& d);
bool modTgtRect(Device& d, modTgt& g, ui::Rect& r);
modTgt* modAdd(modSrc& s, Device& d, const std::string& key, const std::string& path);
bool modTry(modSrc& s, Device* d, double X, double Y);
void modPickStart(modSrc& s);
bool modPickDown(Device& d, ui::Ev& e);
void modMapBtn(ui::Btn& b, const modSrcP& s);
void modOver(ui::Ctx& c, Device& d, double w, double h);

// The target list of one source, drawn and driven by the device that owns it.
struct modList {
  std::weak_ptr<modSrc> s;
  double x = 0, y = 0, w = 0, h = 0;
  int drag = -1;
  double x0 = 0, a0 = 0;
  int top = 0;

  int rows() const;
  void scroll(int n);
  std::pair<int, std::string> at(double px, double py);
  bool down(double px, double py);
  void move(double px);
  void dbl(double px, double py);
  bool wheel(const ui::Ev& e, double px, double py);
  void draw(ui::Ctx& c, bool hover, double cw, double ch, double px, double py);
};

// ---- macros and the matrix ----

struct macroPanel;

struct matRow {
  modSrc* s = nullptr;
  int g = -1;  // index of the target, -1 for a source without targets
};

struct matrixView {
  macroPanel* m = nullptr;
  ui::ElP box, cv;
  ui::Surface hero;
  double sy = 0, w = 0, h = 0;
  // The dragged row, by source and target index; the source is held weakly so that disposing
  // its device mid-drag leaves nothing dangling.
  std::weak_ptr<modSrc> dragS;
  int dragG = -1;
  std::string part;
  double x0 = 0, a0 = 0, l0 = 0, h0 = 0;
  bool hov = false;
  double hx = 0, hy = 0;

  std::vector<matRow> rows() const;
  double bar() const;
  std::pair<int, std::string> at(double px, double py) const;
  void move(double px);
  void draw(ui::Ctx& c);
  void down(double px, double py);
  void wheelAt(double step, double px, double py);
  void dblAt(double px, double py);
};

struct macroPanel {
  devices::Host* host = nullptr;
  std::vector<devices::Param> ps;  // eight, never resized: the tiles point into it
  std::array<modSrcP, 8> src;
  int view = 0;
  std::array<ui::BtnP, 2> tabs;
  ui::ElP box;
  matrixView mat;
  std::array<ui::Tile, 8> tiles;
  std::array<ui::BtnP, 8> maps;

  bool layout(double x, double y, double w, double h);
  // Paints one knob's tile (the tiles' painter).
  void drawKnob(ui::Ctx& c, int i);
  // The knob values under their names, then "macros".
  std::vector<base::KV> obj() const;
  void set(const base::Obj& s);
  void setView(int v);
};
using macroPanelP = std::shared_ptr<macroPanel>;

// Builds the panel in the channel strip's frame and body; the strip registers `src` after it.
macroPanelP newMacros(devices::Host& h, ui::Dev& frame);
// Makes the matrix's box in the parent and binds its listeners and painter.
void newMatrix(const macroPanelP& m, const ui::ElP& parent);

// ---- what this library needs from above ----

struct Hooks {
  // The audio-clock time of a pass; empty: the song's audio context.
  base::Seam<double()> now{"tests", "mod.hooks.now"};
  // Switches the mapping learn mode off and clears its learn state.
  base::Seam<void()> learnOff{"midi", "mod.hooks.learnOff"};
};
extern Hooks hooks;

// Fills the device framework's and the song's modulation hooks.
void installHooks();

}  // namespace mod
