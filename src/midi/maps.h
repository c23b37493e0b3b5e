// Mappings: links from a MIDI control, pad or computer key to a device control, a song value or a
// song-wide target, their learning and dispatch, the "map" menu, pill and overlays, saving, and
// the values sent back to the controller.
//
// Design note. A link (`midiBind`) names its target by position, never by object: a parameter
// key of a device, an element path under the device's frame, or a global id ("play", "clip:2:5").
// So a link still finds its control after the panel is rebuilt, and is saved by channel and
// device index. Two lists hold the links (`maps.midi`, `maps.keys`); a link whose device left its
// channel stays in its list (the "map" menu lists it for removal) but every other user skips it
// (`bindOK`). MIDI routing hands control changes and notes to `mapCC`/`mapNote`, the window's key
// handlers hand keys to `mapKeyDown`/`mapKeyUp`; in map mode those make links, otherwise they
// drive them: a value control through its (get, set) pair, a button or a pad through synthetic
// pointer events, a global id through `gRun`. Every 50 ms `fbTick` sends each MIDI link's current
// value back to the controller's paired output, changes only. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "seam/seam.h"
#include "devices/keys.h"
#include "song/menurow.h"

namespace ui {
struct Ctx;
struct El;
struct Ev;
struct Wd;
}  // namespace ui
namespace song {
struct Track;
}

namespace midi {

// ---- the link record and its lists ----

struct midiBind {
  int cc = 0, ch = 0;
  std::string key, path;
  double lx = 0, ly = 0;
  bool point = false, hold = false, down = false;
  std::shared_ptr<ui::El> cap;
  std::string g;
  bool note = false;
  double lo = 0, hi = 0;
  bool inv = false, pickup = false, got = false;
  double last = 0, prev = 0;
  bool seen = false;
  std::weak_ptr<song::Track> t;
  devices::Device* d = nullptr;
  // The device while it lives: a link outlives a removed device, whose memory may be reused.
  mutable std::weak_ptr<devices::Device> dw;
  // The device was not in a channel yet when the link was pointed at it (a revived plug-in
  // takes its place after): it is looked up again on use.
  mutable bool dwLater = false;
  std::string k;
  // Identity for the feedback table (an address may be reused after a removal).
  uint64_t id = 0;
};
using bindP = std::shared_ptr<midiBind>;

// The mark of a global target on an element's Data (the transport buttons carry "rec", "play",
// "stop").
struct gTag {
  std::string id;
};

struct mapState {
  std::vector<bindP> midi, keys;
  bool on = false;
  std::string kind = "midi";
  std::optional<midiBind> pick;
  bool once = false;
  std::string status;
  bindP lastLearned;
  double learnedAt = 0;
  bool pressing = false;
  std::optional<midiBind> menuTarget;
  uint64_t serial = 0;
};
extern mapState maps;

// Services of the shell the mappings use (filled by the shell's wiring; unset ones are skipped).
struct MapHooks {
  // The normalised combination text of a key event, and the global command bound to one.
  base::Seam<std::string(const ui::Ev&)> combo{"shell", "midi.mapHooks.combo"};
  base::Seam<std::string(const std::string&)> globalCmd{"shell", "midi.mapHooks.globalCmd"};
  // The shortcut text of a command ("midiMap", "keyMap").
  base::Seam<std::string(const std::string&)> keyLabel{"shell", "midi.mapHooks.keyLabel"};
  // The shared context menu with its rows and action handler at a window position.
  base::Seam<void(const std::vector<song::menuRow>&, std::function<void(const std::string&)>, double, double)> openMenu{
      "shell", "midi.mapHooks.openMenu"};
  // The record button's action (cycles the record mode); clearing the window's pointer-held flag
  // after a synthetic press.
  base::Seam<void()> recClick{"shell", "midi.mapHooks.recClick"};
  base::Seam<void()> ptrRelease{"shell", "midi.mapHooks.ptrRelease"};
  // A repaint of the page.
  base::Seam<void()> repaint{"shell", "midi.mapHooks.repaint"};
};
extern MapHooks mapHooks;

// New link with a fresh identity.
bindP newBind(const midiBind& b);
midiBind fromTarget(const devices::Target& t);
// Points a link at a device (and remembers it weakly); the device of a link while it lives.
void setDev(midiBind& b, devices::Device* d);
devices::Device* bindDev(const midiBind& b);
// The effective range: 0..1 when both ends are 0.
std::pair<double, double> bindRange(const midiBind& b);

// ---- targets (binds.cpp) ----

std::optional<midiBind> hoverBind();
bool sameTarget(const midiBind& a, const midiBind& b);
bool bindOK(const midiBind& b);
bindP bindOf(const std::vector<bindP>& list, const midiBind& target);
struct getSet {
  std::function<double()> get;
  std::function<void(double)> set;
};
std::optional<getSet> bindValue(const midiBind& b);
// The link's current value without making a value pair; `vals`, when given, is the device's
// values object already read.
std::optional<double> bindGet(const midiBind& b, const base::Obj* vals = nullptr);
std::string bindName(const midiBind& b);
std::string bindWhere(const midiBind& b);
std::string mapLabel(const midiBind& b);
// The song device's target of a song value ("tempo", "swing", "level").
midiBind songTarget(const std::string& key);
// Links to `from` follow a device that replaced it (a plug-in revived in place).
void mapRepoint(devices::Device& from, devices::Device& to);

// ---- global targets (globals.cpp) ----

struct gIdParts {
  std::string name;
  int a = 0, b = 0;
};
gIdParts gParts(const std::string& id);
bool gOK(const std::string& id);
std::string gName(const std::string& id);
void gRun(const std::string& id);
struct gZone {
  ui::Rect r;
  std::string id;
};
std::vector<gZone> gZonesOf(const ui::El* el);
std::optional<midiBind> gAt(const ui::El* el, double X, double Y);
void gBind(ui::El& el);
void drawGMaps(ui::Ctx& c, ui::El& el);
// Channel stop: queued to the next boundary while playing, at once otherwise.
void chanStop(int ti);

// ---- persistence (persist.cpp) ----

base::Value bindsJSON(const std::vector<bindP>& list);
std::vector<bindP> bindsLoad(const base::List& list);
// The project loader's step: "midi" and "keys" of a project record appended to the lists (a
// broken entry is dropped with a notice; everything else loads).
void bindsLoadProject(const base::Obj& rec);

// ---- learn and dispatch (learn.cpp) ----

void mapMode(const std::string& kind);
void mapOff();
void clearPick();
void learnPick(devices::Device& d, ui::Ev& e);
void learnDone(const bindP& b, const std::string& text);
bool mapLearn(int number, bool isNote);
bool mapCC(int cc, int v);
bool mapNote(int key, bool on);
bool mapKeyDown(ui::Ev& e);
void bindCC(midiBind& b, double x);
void bindKey(midiBind& b, bool down);
void pressDown(midiBind& b);
void pressUp(midiBind& b);
void pressSend(ui::El& el, const std::string& name, double X, double Y);
// A project cleared: both lists emptied, map mode off.
void mapsClear();

// ---- menu, pill and overlay (mapmenu.cpp) ----

std::vector<song::menuRow> mapMenuRows();
void mapMenuAct(const std::string& act);
void mapMenu(double X, double Y);
std::vector<song::menuRow> mapItems(const std::optional<midiBind>& target);
bool mapAct(const std::string& act);
std::string mapPillText();
std::shared_ptr<ui::Wd> newMapPill(const std::shared_ptr<ui::El>& parent);
// "#rrggbb" at an opacity: "rgba(r,g,b,0.500)".
std::string tint(const std::string& colour, double a);
// Where a link sits in a device overlay, in frame units.
bool bindSpot(devices::Device& d, const std::vector<devices::liveZone>& zones, const midiBind& b, double& x, double& y);
void drawMaps(ui::Ctx& c, devices::Device& d, double w, double h);

// ---- controller feedback (feedback.cpp) ----

struct fbSentT {
  int v = 0;
  uint64_t tick = 0;  // the tick that last saw the link with a value
};
// The output a feedback tick sends to, kept with what it was worked out from: a tick that finds
// the same setting, source, surface ports and port list takes it without copying anything.
struct fbPortMemo {
  bool ok = false;
  std::string fbOut, midiIn, src, surfIn, surfOut, port;
  uint64_t rev = 0;
};
struct fbState {
  bool init = false;
  // By link identity: the last value sent. An unchanged tick finds every entry and allocates
  // nothing; entries no tick saw are dropped.
  std::map<uint64_t, fbSentT> sent;
  uint64_t tick = 0;
  std::string src, lastPort;
  int64_t timer = 0;
  fbPortMemo memo;
  // One values object per device a tick reads (kept between ticks for its room).
  std::vector<std::pair<devices::Device*, base::ObjP>> vals;
};
extern fbState fb;

void fbFrom(const std::string& port);
void fbHeard(midiBind& b);
std::optional<int> fbValue(const midiBind& b);
void fbSend(const std::string& port, const midiBind& b, int v);
std::string fbPort();
std::string portKey(const std::string& name);
std::string pairPort(const std::string& in, const std::vector<std::string>& outs, const std::vector<std::string>& excluded);
int slotState(int ti, int slot);
std::optional<int> gState(const std::string& id);
std::vector<std::pair<base::Value, std::string>> fbOpts();
void fbTick();
void fbReset();

}  // namespace midi
