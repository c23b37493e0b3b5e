// The note devices that stand in a channel's note path before the instrument: arpeggiator
// ("xa-1"), scale ("xk-1"), humanize ("xh-1"), chord ("xc-4") and tumble ("xt-8").
//
// | code | device | files |
// |---|---|---|
// | "xa-1" | arpeggiator | arpeggiator.cpp, arpeggiator_panel.cpp |
// | "xk-1" | scale | scale.cpp, scale_panel.cpp |
// | "xh-1" | humanize | humanize.cpp, humanize_panel.cpp |
// | "xc-4" | chord | chord.cpp, chord_panel.cpp |
// | "xt-8" | tumble (random sequencer) | tumble.cpp, tumble_panel.cpp |
// | "xl-6" | LFO modulator (mods.h) | lfo_mod.cpp |
// | "xa-4" | envelope modulator (mods.h) | envelope_mod.cpp |
//
// Design note. Each device is an engine record (declared here, so panels and tests reach the
// same state) and a create function that binds the record to the device contract: notes in
// through trigger/noteOn/noteOff, out through the next `Inst` handed over with setNext, settings
// through getParams/setParams. The engines own no audio nodes and run on the main thread only;
// they read the audio clock through `clockNow` and the transport's step position from the song.
// The panels live in files of their own: `panels` is the seam they fill; a create function calls
// its entry (when set) with the host, the instance and the engine record, after the engine is
// bound.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/random.h"
#include "builtin/notes/draws.h"
#include "devices/devices.h"
#include "seam/seam.h"

namespace notes {

// Registers the note device kinds (each row appended through `devices::registerKind`). Main
// thread, once at start; the shell calls it.
void registerNotes();

// ---- shared helpers ----

struct xkScale;
struct Hooks {
  // The audio clock in seconds; tests drive a fake one. Unset: the host's audio context.
  base::Seam<double()> now{"tests", "notes.hooks.now"};
  // A tuning's scales in place of the built-in table when it gives a list (tests give a tuning
  // more scales than the scale list shows at once). Unset or null: the table.
  base::Seam<const std::vector<xkScale>*(int)> scales{"tests", "notes.hooks.scales"};
};
extern Hooks hooks;

double clockNow(const devices::Host& h);
// The host's tempo; one not above 0 (or missing, or not a number) counts as 120.
double tempoOf(const devices::Host& h);
// The integer part of a saved number, clamped to lo..hi before it becomes an integer (a NaN
// reads as lo), so no file value can make an undefined conversion.
int64_t truncTo(double v, int64_t lo, int64_t hi);
// The first entry whose key equals k without regard to case (saved "state" records), or null.
const base::Value* findCI(const base::Obj& o, std::string_view k);
// A uniform whole number in [0, n) drawn from one uniform number of the shared source.
int pick(int n);
// A device's parameters from names and defaults, coloured by palette slots 0, 1, 2, ... in order.
std::vector<devices::Param> makeParams(const std::vector<std::pair<const char*, double>>& defs);
// Saved settings of parameters: each V (or Def for the defaults), "state" when given, "bypass".
base::ObjP savedObj(const std::vector<devices::Param>& ps, bool defs, const std::string* state, bool bypass);

// Binds setNext, trigger and noteOn of the instance to the engine's members; the closures hold the
// engine weakly, so only the instance keeps it alive.
template <class D>
void bindNotes(devices::Inst& in, std::weak_ptr<D> w) {
  in.setNext = [w](devices::InstP n) {
    if (auto d = w.lock()) d->next = std::move(n);
  };
  in.trigger = [w](double p, double v, double t, double d) {
    if (auto s = w.lock()) s->trigger(p, v, t, d);
  };
  in.noteOn = [w](double p, double v) {
    if (auto s = w.lock()) s->noteOn(p, v);
  };
}
// Binds getParams and defaults of a device whose private record saves as "state".
template <class D>
void bindSaved(devices::Inst& in, const std::shared_ptr<D>& s) {
  in.getParams = [s] {
    const std::string st = s->stateJSON();
    return savedObj(s->ps, false, &st, s->bypass);
  };
  std::weak_ptr<D> w = s;
  in.defaults = [w] {
    auto s = w.lock();
    return s ? savedObj(s->ps, true, nullptr, false) : base::newObj();
  };
}
// Each parameter whose name holds a number takes it as V, clamped to 0..1 (a NaN is skipped).
void loadFloats(std::vector<devices::Param>& ps, const base::Obj& o);
// Gives each parameter its value text, the engine's text(i), read live.
template <class D>
void bindTexts(const std::shared_ptr<D>& s) {
  std::weak_ptr<D> w = s;
  for (size_t i = 0; i < s->ps.size(); i++)
    s->ps[i].Txt = [w, i] {
      auto d = w.lock();
      return d ? d->text(int(i)) : std::string();
    };
}
// A new engine of a device with parameters: its host, its parameters (the creation preset
// loaded into V and Def) and their value texts.
template <class D>
std::shared_ptr<D> newEngine(devices::Host& h, const std::vector<std::pair<const char*, double>>& defs) {
  auto s = std::make_shared<D>();
  s->host = &h;
  s->ps = makeParams(defs);
  devices::applyPreset(h, s->ps);
  bindTexts(s);
  return s;
}
// Starts a note generator's 25 ms quiet clock (its id goes into the host's timers, so removing
// the device stops it) and returns the request for one extra run at the next timer pass.
std::function<void()> startClock(devices::Host& h, std::function<void()> run);

// ---- scale ("xk-1") ----

struct xkScale {
  std::string name;
  std::vector<int> steps;
};
struct customT {
  int edo = 12;
  std::vector<int> d;
};
// The scales of a tuning of E steps per octave: the table's list, else "chromatic" alone.
const std::vector<xkScale>& xkScalesOf(int E);

struct xk1Dev {
  int64_t root = 0;
  std::string scale = "minor";
  int mode = 0;
  std::optional<customT> custom;
  bool bypass = false;
  std::map<double, double> sentFor;
  std::map<double, int> sentCount;
  devices::InstP next;
  // the last note's way through, for the circle
  double lastIn = 0, lastOut = 0, lastAt = 0;
  bool seen = false, kept = false;
  std::function<int()> edo;
  std::function<bool()> pitched;

  int E() const { return edo ? edo() : 12; }
  bool isPitched() const { return !pitched || pitched(); }
  std::vector<int> degrees() const;
  // The pitch a note leaves with, rounded to four decimals, or none when the mode drops it.
  std::optional<double> snap(double x);
  base::ObjP params() const;
  void load(const base::Obj& o, bool all);
};

// ---- humanize ("xh-1") ----

// A bell-shaped draw in about [-2, 2] from three uniform ones.
double xh1Gauss(ownDraws& g);
double xh1Drift(double i);
struct xh1Ev {
  double n, off, vel;
};
struct xh1Slot {
  int64_t stamp = -1;
  double t = 0;
  std::vector<xh1Ev> evs;
};
struct xh1Dev {
  std::vector<devices::Param> ps;  // time, vel, swing, drift
  bool bypass = false;
  devices::InstP next;
  xh1Slot slots[32];
  devices::Host* host = nullptr;
  // The jitter's draws (see ownDraws).
  ownDraws gen;

  void set(int i, double x);
  std::string text(int i) const;
  void trigger(double n, double v, double t, double d);
  void noteOn(double n, double v);
  void randomize();
};

// ---- arpeggiator ("xa-1") ----

struct xaStep {
  int on = 1, oct = 0;
  bool tie = false;
  int rat = 1;
  double chance = 1;
};
struct heldT {
  double n, vel, start, end;
  int64_t order;
};
struct sq {
  double n, vel;
};
struct histT {
  double n, t, d, v;
};
struct rt {
  double v;
  const char* s;
};
extern const rt xaRates[6];
extern const char* const xaModes[8];

struct xa1Dev {
  std::vector<devices::Param> ps;  // rate, gate, octaves, swing
  int mode = 0;
  bool bypass = false, latch = false, lock = true;
  xaStep steps[16];
  int plen = 16;
  std::string groove;
  int pto = 0;
  double pamt = 0.5;
  int clipbars = 2;
  int cur = -1, sel = 0;
  bool running = false;
  double nextT = 0;
  int64_t counter = 0, pos = 0, orderN = 0;
  std::vector<heldT> held;
  std::vector<histT> hist;
  std::map<double, bool> down;
  std::map<double, int> pass;
  devices::InstP next;
  devices::Host* host = nullptr;
  std::function<void()> kick;  // asks the scheduler to run at the next main tick
  // The steps' chance and the random order's picks (see ownDraws), so an export plays the same
  // steps every time.
  ownDraws gen;
  // A fresh start (devices::Inst::fresh): no note held, the row from its first step.
  void fresh(uint64_t seed) {
    held.clear();
    down.clear();
    pass.clear();
    running = false;
    nextT = 0;
    counter = pos = orderN = 0;
    cur = -1;
    gen.seed(seed);
  }

  int rateIdx() const;
  int octaves() const;
  std::string text(int i) const;
  std::vector<sq> sequence(const std::vector<heldT>& active) const;
  void add(heldT h);
  void trigger(double n, double v, double t, double d);
  void noteOn(double n, double v);
  void noteOff(double n);
  void panic();
  void setLatch(bool on);
  void run();
  void evolve();
  // Turns the notes played in the last `clipbars` bars into a clip in the channel's first empty
  // slot and bypasses the device; tells the user what happened.
  void makeClip();
  base::ObjP params(bool defaults) const;
  void load(const base::Obj& o);
};

// ---- chord ("xc-4") ----

struct xc4Shape {
  const char* name;
  std::vector<int> notes;
};
extern const xc4Shape xc4Shapes[9];
extern const char* const xc4KeyNames[9];
extern const char* const xc4SpreadNames[5];
extern const char* const pcNames[12];
extern const int xc4Steps[12];
extern const double xc4Profiles[2][12];  // major, minor
// The seven degrees of a mode, or null for a name that is none.
const std::vector<int>* xc4Mode(const std::string& name);
// A note's name: pitch class and octave, 60 reads c4.
std::string xc4nm(double x);
std::string xc4ChordName(int rpc, const std::vector<int>& ivs);
double xc4Dist(const std::vector<int>& a, const std::vector<int>& b);
std::vector<double> xc4From(const std::vector<int>& a, const std::vector<int>& b);
std::vector<int> xc4Voice(int root, const std::vector<int>& ivs, const std::vector<int>& prev, int spread, int reg);

struct xc4S {
  double Shape = 0, Key = 0, Spread = 0, Strum = 0;
  std::vector<int> Mem{0, 4, 7, 11};
  int Tonic = 0, Reg = 60;
};
struct xc4K {
  bool free = false;
  int tonic = 0;
  std::string mode, name;
  std::vector<int> scale;
};
struct xc4Ev {
  int64_t root = 0, in = 0;
  int rpc = 0, bass = 0, moved = 0;
  std::vector<int> ivs, v;
  std::vector<std::pair<int, int>> snaps;
  std::vector<double> from, offs;
  double len = 0, t = 0;
  bool down = true;
  std::string name;
};
struct xc4Dev {
  std::vector<devices::Param> ps;  // shape, key, spread, strum
  xc4S S;
  double hist[12] = {};
  int detTonic = 0;
  std::string detMode = "major";
  std::vector<int> prev;
  double lastShape = 0;
  std::map<double, std::vector<double>> held;
  std::vector<xc4Ev> evs;
  double lastAct = -1e9;
  bool bypass = false;
  devices::InstP next;
  devices::Host* host = nullptr;

  int shapeIdx() const;
  void sync();
  void apply();
  std::string text(int i) const;
  xc4K key() const;
  void listen(int64_t p, double w);
  // The chord step: builds, voices and (when scheduled) sends the chord; returns its pitches.
  std::vector<double> chord(int64_t p, bool down, bool scheduled, int edo, double vel, double time, double dur,
                            double pitch);
  std::string stateJSON() const;
  // Takes a saved record when it reads and every field is in range; false leaves the state.
  bool stateFrom(const std::string& text);
  // A fresh start (devices::Inst::fresh): no key heard or held, no chord before the next one to
  // lead its voices from; the settings stay.
  void fresh() {
    std::fill(std::begin(hist), std::end(hist), 0.0);
    detTonic = 0;
    detMode = "major";
    prev.clear();
    held.clear();
    evs.clear();
  }
};

// ---- tumble ("xt-8") ----

struct xt8St {
  int Bits[16] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0};
  int Len = 8, Lo = 57, Hi = 69;
  std::map<std::string, int> On{{"len", 1}, {"oct", 1}, {"time", 0}, {"vel", 1}};
};
struct xt8Ev {
  int64_t k = 0;
  double T = 0, t0 = 0;
  int bits[16] = {}, fl[16] = {};
  int ln = 0;
  bool flip = false, jump = false, gate = false, play = false;
  int byte = 0;
  double n0 = 0, n = 0, u = 0, v = 0, vel = 0, steps = 0, m = 0, dur = 0;
  int r4 = 0, thr = 0;
};
struct xt8Span {
  double start, end;
  bool key;  // made by a live key: ends when the last key comes up
};
// The tooltips of the four value texts, in parameter order.
extern const char* const xt8Tips[4];
double xt8K(double s);
double xt8Shape(double u, double s, double b);
std::string xt8Name(int64_t n);

struct xt8Dev {
  std::vector<devices::Param> ps;  // change, spread, bias, chance
  xt8St S;
  int fl[16] = {};
  // The register as the song holds it (as made, loaded or last edited), which playing turns on
  // from, and the register as the last step left it: a register that differs from that was
  // edited since, and is the song's from then on.
  int home[16] = {}, seen[16] = {};
  bool stepped = false;
  int64_t counter = 0;
  bool running = false, bypass = false;
  double clockT = 0, silentT = 0;
  std::vector<xt8Span> spans;
  std::map<double, bool> keys, passed;
  std::vector<xt8Ev> hist;
  devices::InstP next;
  devices::Host* host = nullptr;
  std::function<void()> kick;
  // The flips' draws (see ownDraws).
  ownDraws gen;

  double stepDur() const;
  std::string text(int i) const;
  void step(bool play, double T);
  void hold(double start, double end, bool key);
  // A fresh start (devices::Inst::fresh): nothing held or running, the flips drawn from the seed,
  // the register back as the song holds it.
  void fresh(uint64_t seed);
  // The register as the song holds it (what a save writes).
  const int* songBits() const;
  void clock();
  // The register turns on while the panel paints and nothing is held; never sounds.
  void silent();
  void randomize();
  // The state record, with the register as the song holds it (`songBits`): the undo history and
  // a save see no turning.
  std::string stateJSON() const;
  bool stateFrom(const std::string& text);
  void load(const base::Obj& o);
};

// ---- panels ----

// The seam the device panels fill: each entry builds its device's frame, bar and body over the
// engine record. Unset entries leave the instance without a panel (headless use, tests).
struct Panels {
  std::function<void(devices::Host&, devices::Inst&, std::shared_ptr<xk1Dev>)> xk1;
  std::function<void(devices::Host&, devices::Inst&, std::shared_ptr<xh1Dev>)> xh1;
  std::function<void(devices::Host&, devices::Inst&, std::shared_ptr<xa1Dev>)> xa1;
  std::function<void(devices::Host&, devices::Inst&, std::shared_ptr<xc4Dev>)> xc4;
  std::function<void(devices::Host&, devices::Inst&, std::shared_ptr<xt8Dev>)> xt8;
};
// Filled with the panels below; tests that want an engine alone put their own entries in.
extern Panels panels;
void xk1Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xk1Dev> d);
void xh1Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xh1Dev> d);
void xa1Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xa1Dev> d);
void xc4Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xc4Dev> d);
void xt8Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xt8Dev> d);

devices::InstP xk1Create(devices::Host& h);
devices::InstP xh1Create(devices::Host& h);
devices::InstP xa1Create(devices::Host& h);
devices::InstP xc4Create(devices::Host& h);
devices::InstP xt8Create(devices::Host& h);

}  // namespace notes
