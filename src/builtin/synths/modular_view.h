// The modular synth's patch view: the canvas that shows the whole patch as rows of text buttons,
// parameter cells and preview curves, and the pointer editing of everything in it.
//
// Design note. The view is rebuilt on every painted frame: painting walks the patch top to bottom
// and records a hit region (`xyReg`) for everything that reacts to the pointer, and the pointer
// handlers only ever consult the regions of the last painted frame, so what is hit is always what
// was seen. The view edits the device's patch record in place and tells the device through
// `xyViewHost` what it must do about it (take a back snapshot, mark the patch changed, settle).
// Live modulator values come from the processor's visual record (`xyVis`), which the device copies
// out of the mail; while no voice reports them the view simulates its LFO and random modulators for
// the traces. Everything here runs on the main thread.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/frames.h"
#include "ui/keep.h"
#include "builtin/synths/modular_patch.h"
#include "builtin/synths/modular_engine.h"

namespace synths {

// What the view asks of the device. Every member is optional.
struct xyViewHost {
  std::function<void()> snapshot;  // push a back snapshot of the patch
  std::function<void()> changed;   // mark the patch changed
  std::function<void()> settle;    // compile and send the patch when it was marked changed
  std::function<double()> tempo;   // the host's tempo; 0 or less counts as 140
  // The newest 2048 samples of the device's output (the analyser's time-domain data).
  std::function<void(std::vector<float>&)> scope;
};

// A hit region of the last painted frame.
struct xyReg {
  ui::Rect r;
  std::string t;      // parameter key of a cell
  char axis = 0;      // 'x' for cells
  double scale = 0;   // drag pixels per full range
  std::function<void()> click;
  std::string src;    // modulator id of a socket
  double cx = 0, cy = 0;
  std::function<void(int, double)> drag;  // phase 0 at the press, 1 with the distance on moves
  std::string lab;    // identity of a text button: text, x and baseline
  std::string cursor;
};

// A route being dragged out of a modulator's socket: the line's start, the pointer, and the key
// of the cell under the pointer that would take it.
struct xyRouteT {
  std::string m;
  double x0 = 0, y0 = 0, x = 0, y = 0;
  std::string over;
};

// A value drag of a cell or a route amount; the value follows once the pointer has left a 2 px
// band around the press.
struct xyDragT {
  xyReg r;
  double v0 = 0, x0 = 0;
  bool moved = false;
};

// The panel's own random modulator between visual records: value, target, seconds since the
// last new target.
struct xyRndS {
  double v = .5, t = .5, c = 0;
};

// ---- values the view and the device share ----

// The live value of each modulator by id; a modulator missing from it reads as 0.
using xyLiveMap = std::map<std::string, double>;
// The key's value with every route's amount times its modulator's live value added, in 0..1.
double xyModVal(const xyS& s, const std::string& key, const xyLiveMap& live);
struct xyRange {
  bool any = false;  // at least one route reaches the key
  double lo = 0, hi = 0;
};
// How far the routes reaching the key can move it: positive amounts raise the top, others lower
// the bottom.
xyRange xyModRange(const xyS& s, const std::string& key);
// A route amount as its row shows it: a whole percent, "+" in front of a positive one.
std::string xyAmountText(double a);

// ---- previews ----

// n points of one cycle of the generator's wave at the shape and detune given, before clamping.
// A "noise" generator draws fresh random numbers on every call.
void xyWave(const xyGen& g, double shape, double det, int n, std::vector<double>& out);
// The magnitude of a "filter" or "comb" effect at hz (1 for other types).
double xyFxResp(const xyFx& f, double a, double b, double hz);
// The transfer curve of a "fold", "crush" or "drive" effect at input u (u itself for others).
double xyFxShape(const xyFx& f, double a, double b, double u);

// ---- the view ----

class xyView {
 public:
  // The view paints on the shell's canvas and listens on its stage box; it keeps references to
  // the shell, the patch, the reference patch and the live record, which must outlive it.
  xyView(devices::instShell& sh, xyS& patch, const xyS& ref, const xyVis& vis, xyViewHost host);

  // The draw callback's half: live modulator values, traces, the settle step. Once per frame.
  void draw();
  // The canvas painter's half: the rows and their regions.
  void paint(ui::Ctx& c);

  // Pointer gestures in stage coordinates (the stage's listeners call them).
  void press(ui::Ev& e);
  void move(ui::Ev& e);
  void up(ui::Ev& e);
  void wheel(ui::Ev& e);
  void dbl(ui::Ev& e);

  // Edit operations: each takes one back snapshot and marks the patch changed, except where a
  // limit makes it do nothing.
  void addSource(int lane);
  void addEffect(int lane);
  void addMod(const std::string& type);
  void addRoute(const std::string& m, const std::string& key);
  void remove(const std::string& id);
  void removeRoute(size_t at, const xyRoute& was);
  void cycleGen(const std::string& id);
  void cycleTab(const std::string& id);
  void cycleUni(const std::string& id);
  void nextLane(const std::string& id);
  void cycleFx(const std::string& id);
  void cycleMode(const std::string& id);
  void cycleShape(const std::string& id);
  void toggleSync(const std::string& id);
  // Writes the key's value clamped to 0..1 and marks the patch changed; nothing for a key that
  // names nothing.
  void setVal(const std::string& key, double x);
  double val(const std::string& key) const;

  // The region under a point of the last paint: searched from the last registered, so later
  // painted items win; skip leaves regions out.
  const xyReg* hit(double x, double y, const std::function<bool(const xyReg&)>& skip = {}) const;

  // State the painting reads and the gestures keep.
  std::vector<xyReg> regs;
  std::optional<xyReg> hov;
  std::optional<xyRouteT> route;
  std::optional<xyDragT> drag;
  xyLiveMap live;
  std::map<std::string, double> lfoAcc;
  std::map<std::string, xyRndS> rnd;
  std::map<std::string, std::array<float, 112>> traces;
  std::vector<float> out = std::vector<float>(2048, 0.f);
  double W = 0, H = 0;
  double prev = 0;

 private:
  void snap();
  void mark();
  // An edit of an element that may have gone since the frame was painted: nothing when it has.
  template <class E, class F>
  void edit(E* el, F f);
  bool sounding() const { return vis.n > 0; }
  double liveOf(const std::string& key) const;
  // Painting helpers; y is the row top.
  double button(ui::Ctx& c, const std::string& text, double x, double y, const std::string& col,
                std::function<void()> fn, bool right = false);
  void cell(ui::Ctx& c, const std::string& key, int col, const std::string& colour, double y);
  void fill(ui::Ctx& c, double x, double y, double w, double h, const std::string& col);
  void stroke(ui::Ctx& c, const std::string& col);
  void genRow(ui::Ctx& c, const xyGen& g, double y);
  void fxRow(ui::Ctx& c, const xyFx& f, int lane, double y);
  void routeRow(ui::Ctx& c, size_t i, const std::string& name, double y);

  // A stretch of rows kept from paint to paint with the regions it registers (ui::keepPart):
  // sent again while its key holds, its regions registered again in their order.
  struct keptRows {
    ui::keptPart part;
    std::vector<xyReg> regs;
    double end = 0;  // where the rows ended, for a stretch of a varying height
  };
  // True when the rows were painted rather than sent.
  template <class F>
  bool keep(ui::Ctx& c, keptRows& k, uint64_t key, F&& paint);
  // What every stretch of rows shows besides its own place: the patch, the size, the look, the
  // hovered button, a route being dragged and, while voices sound, the live modulator values.
  uint64_t rowsKey() const;
  void modHead(ui::Ctx& c, const xyMod& m, double y);
  void modTrace(ui::Ctx& c, const xyMod& m, double y);
  double modRoutes(ui::Ctx& c, const xyMod& m, double y);
  keptRows keptLanes, keptModHead, keptAmp;
  std::map<std::string, keptRows> keptMods, keptRoutes;

  devices::instShell& sh;
  xyS& s;
  const xyS& ref;
  const xyVis& vis;
  xyViewHost host;
  std::vector<ui::pt> pts;
  std::vector<double> wave;
  double amt0 = 0;
};
using xyViewP = std::shared_ptr<xyView>;

// Makes the view, installs its painter on the shell's canvas and its pointer listeners on the
// stage box. The device calls `draw` from its draw callback.
xyViewP xyViewMake(devices::instShell& sh, xyS& patch, const xyS& ref, const xyVis& vis, xyViewHost host);

struct xy3Dev;
// The device's panel seam: makes the view over the device's frame, patch and visual record and
// sets the device's draw half (`viewDraw`). Called once by xy3Create.
void xyViewAttach(xy3Dev& d);
// The view attached to a device, or null.
xyViewP xyViewOf(const xy3Dev& d);

}  // namespace synths
