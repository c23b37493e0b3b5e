// The two modulators packaged as effect devices: the LFO ("xl-6") and the envelope ("xa-4").
//
// Design note. Each is an engine record (declared here so panels and tests reach the same state)
// that owns one modulation source of the channel's modulation system. The audio passes through one
// gain node unchanged; the source's `tick` runs once per modulation frame and its `note` hears the
// channel's note tap. Both sit on the framework's effect frame: value texts over the parameters, a
// stage painted with the wave or envelope, the source's target list and its map button. Settings
// save each parameter as a number, the private record as JSON text under "state", the targets as
// the modulation library's text under "targets" and "bypass". Main thread only; the envelope's
// follower reads its analyser through the analyser's own safe copy.
#pragma once
#include <array>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/random.h"
#include "builtin/notes/draws.h"
#include "devices/frames.h"
#include "mod/mod.h"

namespace notes {

// What both modulator panels share: the frame, the target list and the pointer over the stage.
struct modPanel {
  devices::fxShellP fr;
  mod::modList list;
  std::string drag;             // the stage drag in progress, empty when none
  std::array<double, 5> at0{};  // parameter values at the press
  double px0 = 0, py0 = 0;
  double hx = 0, hy = 0;  // the last pointer position over the stage
  bool hover = false;
  double W = 866, H = 226;  // the canvas at the last draw
  // The target list's place for a canvas of the last drawn size.
  void placeList();
  // Starts a paint of the stage: the context, or null while the canvas has no size yet.
  ui::Ctx* begin(ui::Ctx& c0);
  // The cursor over the target list ("ew-resize" on an amount), empty elsewhere.
  std::string listCursor(double x, double y);
};

// ---- LFO ("xl-6") ----

struct xl6P {
  int Shape = 0;
  bool Sync = true;
  int Retrig = 0;
};
struct xl6Div {
  double q = 0;  // quarters, or bars when `bar`
  bool bar = false;
  std::string n;
};
extern const char* const xl6Shapes[6];
extern const char* const xl6Retrigs[3];
const std::vector<xl6Div>& xl6Divs();
xl6Div xl6DivAt(double x);
double xl6Wave(int shape, double f, double b, double c);
// "rate " and the division name (synced) or the frequency ("0.63hz", "2.0hz").
std::string xl6RateText(double v, bool sync);

struct xl6Dev {
  std::vector<devices::Param> ps;  // rate, depth, phase, smooth
  xl6P P;
  bool bypass = false;
  mod::modSrcP src;
  devices::Host* host = nullptr;
  std::string* devName = nullptr;  // the user's name of this instance, when the channel holds it
  std::vector<double> pend;        // pending note starts, ascending
  double acc = 0, lastBar = -1, lastK = -std::numeric_limits<double>::infinity();
  double old = 0, held = 0, next = 0, cur = 0, y = 0;
  double uiAt = -1;  // the interface clock at the last tick, ms
  std::array<double, 256> hist{};
  int hi = 0;
  modPanel pn;
  // The random steps' draws (see ownDraws); after a fresh start, the next tick counts no time
  // gone.
  ownDraws gen;
  bool rebase = false;
  double draw() { return gen(); }
  // A fresh start (devices::Inst::fresh): the wave at its start, no note pending.
  void fresh(uint64_t seed) {
    gen.seed(seed);
    pend.clear();
    acc = 0, lastBar = -1, lastK = -std::numeric_limits<double>::infinity();
    old = 0, held = 2 * draw() - 1, next = 2 * draw() - 1, cur = 0, y = 0;
    rebase = true;
  }

  std::string text(int i) const;
  void note(bool on, double t);
  void tick(double now, double dt);
  void randomize();
  std::string stateJSON() const;
  // Takes a saved record when it reads and its shape and retrigger mode are in range.
  bool stateFrom(const std::string& text);
  void set(const base::Obj& o);
  void texts();
  // The stage: painting and the pointer, in canvas units.
  void paint(ui::Ctx& c, devices::fxD& k);
  bool down(double x, double y);
  void move(double x, double y);
  void wheel(double step);
  double period() const;
};

devices::InstP xl6Create(devices::Host& h);

// ---- envelope ("xa-4") ----

struct xa4P {
  int Mode = 0;
};
struct xa4Ev {
  double at = 0;
  bool on = false;
};
extern const char* const xa4Modes[2];
std::string xa4Ms(double t);
double xa4Attack(double v);
double xa4Fall(double v);
double xa4Gain(double v);

struct xa4Dev {
  std::vector<devices::Param> ps;  // attack, decay, sustain, release, gain
  xa4P P;
  bool bypass = false;
  mod::modSrcP src;
  devices::Host* host = nullptr;
  wa::GainP gain;
  wa::AnalyserP an;
  std::vector<float> buf = std::vector<float>(1024);
  std::vector<xa4Ev> pend;
  int held = 0, stage = 3;
  double st = 0, level = 0, relStart = 0, target = 0;
  std::array<double, 256> hL{}, hT{};
  int hi = 0;
  modPanel pn;
  // After a fresh start the next tick counts no time gone.
  bool rebase = false;
  // A fresh start (devices::Inst::fresh): no note held or pending, the envelope at rest.
  void fresh() {
    pend.clear();
    held = 0, stage = 3;
    st = 0, level = 0, relStart = 0, target = 0;
    rebase = true;
  }

  std::string text(int i) const;
  void note(bool on, double t);
  void tick(double now, double dt);
  void randomize();
  std::string stateJSON() const;
  bool stateFrom(const std::string& text);
  void set(const base::Obj& o);
  // Tile visibility for the mode, the bar laid out again, the value texts.
  void refresh();
  void texts() { refresh(); }
  void setMode(int m);
  void paint(ui::Ctx& c, devices::fxD& k);
  bool down(double x, double y);
  void move(double x, double y);
  void wheel(double step);
};

devices::InstP xa4Create(devices::Host& h);

// The seam tests use to reach the engines of new instances (unset: nothing is told).
struct ModPeek {
  std::function<void(std::shared_ptr<xl6Dev>)> xl6;
  std::function<void(std::shared_ptr<xa4Dev>)> xa4;
};
extern ModPeek modPeek;

}  // namespace notes
