// The modal mallets "xi-6": the model table, the note builder, the processor and the device.
//
// Design note. A note is built whole on the main thread (`xiBuild`): a list of modes, each a
// damped rotating phasor with its cosine, sine and decay ready, plus a burst of band-passed noise
// for the mallet's contact. The device hands the voice to the processor (`xiProc`) inside an "on"
// message through the context's send queue; from then on only the audio thread touches it. The
// processor rings the modes out, sums them, applies a tremolo and a state-variable low-pass and
// glides every mode under pitch bend. A voice the processor lets go of (rung out, evicted,
// cleared by panic) goes back to the main thread through a fixed ring (`keysReturn`) and is freed
// there, so the audio thread never frees. Room reverb, tempo echo and compressor are stock nodes.
//
// Threads: `xiBuild`, `xiState*`, `xiText` and the device are main thread; `xiProc::send`,
// `handle` and `Process` are audio thread (or a closure run under the graph lock) and allocate
// nothing.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "keys_return.h"
#include "ui/keep.h"
#include "wa/wa.h"

namespace keyboards {

// ---- models ----

struct xiModel {
  const char* name;
  int base;                  // the key row's first note
  std::vector<double> ratios, amps, decays;
  double ring;               // fundamental's decay time at the reference, seconds
  double beat;               // pair detune of modes 0 and 1, cents
};
const std::vector<xiModel>& xiModels();

// ---- the state record ----

struct xiS {
  int64_t Inst = 0;
  double Mal = 0.45, Ring = 0.5, Sun = 0.6, Wind = 0.25, Spread = 0.35;
  int64_t Trees = 3, Chicks = 3;
};
// The record as JSON text, fields in record order.
std::string xiStateText(const xiS& s);
// Reads JSON text over `into` (missing keys keep their values, names in any case, unknown names
// ignored). False (and `into` untouched) on a parse or type error, a fractional count included.
// Repairs: an `Inst` outside the table becomes 0, `Trees` 1..5, `Chicks` 0..6; a float is taken
// as it stands (1.5 stays 1.5, and is saved so), one that is not finite keeps its value.
bool xiStateRead(const std::string& text, xiS& into);
// The record with its five floats held to 0..1, the range the labels, the stage and randomize
// set: what the sound, the value texts and the picture are made from.
xiS xiHeld(const xiS& s);

// Derived controls, from the held floats.
double xiCut(const xiS& s);        // 800 * 20^Sun
double xiTremRate(const xiS& s);   // 0.6 + 6.5 Wind
double xiTremDepth(const xiS& s);  // 0.55 Wind
double xiRingFactor(const xiS& s); // 0.25 * 16^Ring
double xiEchoTime(double bpm);     // three sixteenths; a tempo not above 0 counts as 100
double xiFeedback(const xiS& s);
double xiEchoOut(const xiS& s);
// The value text of a key: "mal", "ring", "sun", "wind", "trees", "spread", "chicks" (of the held
// floats).
std::string xiText(const std::string& key, const xiS& s);

// ---- voices ----

struct xiMode {
  double x = 0, y = 0, c = 0, s = 0, k = 0, w = 0, cd = 0, sd = 0, tc = 0, ts = 0;
};
struct xiVoice {
  std::vector<xiMode> modes;
  double gain = 0, nzA = 0, nzK = 0, ba1 = 0, ba2 = 0, ba3 = 0, bz1 = 0, bz2 = 0;
};
// The voice of a note (fractional notes allowed) at velocity 0..1 for the state (its floats held)
// at rate sr.
std::unique_ptr<xiVoice> xiBuild(const xiS& s, double note, double vel, double sr);

// ---- the processor ----

enum class xiT { on, p, bend, panic };
struct xiMsg {
  xiT t = xiT::p;
  double at = 0;
  xiVoice* v = nullptr;  // "on": owned by the message until handled
  double cut = 0;
  std::array<double, 2> tr{};
  double bend = 0;
};

inline constexpr size_t xiVoiceMax = 40;

class xiProc final : public wa::Proc {
 public:
  // Main thread. The seed starts the mallet-noise generator (splitmix64), which tests replay.
  explicit xiProc(double sampleRate, uint64_t seed = 0x6d616c6c);
  ~xiProc() override;

  // ---- audio thread (or a closure under the graph lock); none allocates or frees ----
  void send(double now, const xiMsg& m);
  void handle(const xiMsg& m);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // One quantum of n frames added into L and R.
  void render(float* L, float* R, int n, double t);
  double rand01();

  // Main thread, while nothing renders: no voice sounds or waits, tremolo, filter and bend at
  // rest, the noise generator restarted from seed. The settings of the last "p" stay.
  void fresh(uint64_t seed);
  // Main thread: frees the voices the audio thread has let go of.
  void reap() { back.reap(); }

  std::vector<xiVoice*> vs;  // oldest first
  std::vector<xiMsg> q;
  double cut = 0, trR = 0, trD = 0, bt = 0, bs = 0, bm = 1, lfo = 0;
  std::array<double, 2> z{};
  double sr;
  uint64_t rng;
  keysReturn<xiVoice> back;
  int64_t dropped = 0;  // voices given back because the queue was full
};
using xiProcP = std::shared_ptr<xiProc>;

// ---- the device ----

struct xiDev;
using xiDevP = std::shared_ptr<xiDev>;
devices::InstP xi6Create(devices::Host& h);
xiDevP xiOf(const devices::Inst& in);
void registerMallets();

}  // namespace keyboards

namespace ui {
struct Dev;
struct Txt;
struct KeyRow;
}  // namespace ui

namespace keyboards {

// One chicken of the beach (the list always holds six; the first `Chicks` are shown).
struct xiChick {
  double u = 0.5, dir = 1, tm = 0, ph = 0, x = 0;
  int st = 0;                                   // 0 walking, 1 pecking, 2 standing
  std::vector<std::array<double, 2>> hops;      // (time ms, height factor), at most 8
};
// One ripple of a played note on the front sea.
struct xiRipple {
  double x = 0, t0 = 0, vel = 0, dec = 0;
  int64_t inst = 0;
};
inline constexpr size_t xiRippleMax = 40;
// One hit region of the stage.
struct xiReg {
  double x = 0, y = 0, w = 0, h = 0;
  std::string key;  // flat key a drag or the wheel changes
  char axis = 'y';
  double sign = 0;
  int bar = 0, inst = 0, chick = 0;
  bool tree = false, hill = false, sand = false;
  std::string cursor;
};
// How regions rank when they overlap: bars and signs, chickens, ring and sun and palms, wind,
// hill and beach, the rest (the sea).
int xiRank(const xiReg& r);
// The region of the highest rank holding the point, the later one among equals; -1 for none.
int xiRegionAt(const std::vector<xiReg>& regs, double x, double y);
// The island's outline on a stage W wide with the shore at `shore`: its left foot, the 61 points
// of the hill and its right foot, left to right, as the island painter fills and strokes it.
std::vector<std::array<double, 2>> xiIslandOutline(double W, double shore, double ring);
// Whether the island's fill hides everything from xa to xb down from y: the outline lies at
// least 2 units above y all along (false where the island does not reach).
bool xiHides(const std::vector<std::array<double, 2>>& outline, double xa, double xb, double y);
// One bar zone: the hit rectangle and the anchor of its sparks and ripple.
struct xiZone {
  double x = 0, y = 0, w = 0, h = 0, bx = 0, by = 0;
};

struct xiDev {
  wa::ContextP ac;
  xiProcP proc;
  wa::ProcessorP node;
  wa::GainP dry, wet, fb, echoOut, outG;
  wa::ConvolverP conv;
  wa::DelayP delay;
  wa::BiquadP lp;
  wa::CompressorP comp;
  xiS st;
  bool dirty = true;
  struct {
    bool on = false;
    xiS from, to;
    double t0 = 0;
  } morph;
  double lastTempo = 100;
  std::function<double()> bpm;
  std::function<bool()> playing;
  std::function<double()> scale;
  int64_t tempoTimer = 0;
  std::array<xiChick, 6> chicks;
  std::vector<xiRipple> ripples;  // oldest first, at most xiRippleMax
  std::array<double, 13> litAt{};
  std::array<xiZone, 13> zones{};
  std::vector<xiReg> regs;
  // The scene's parts that stand over silence, each with the regions it registers (kept.h): the
  // sky's stars and sun, the glitter and the island, the model picker, the model's drawing, the
  // captions.
  struct keptT {
    ui::keptPart part;
    std::vector<xiReg> regs;
  };
  // What the island's and the model's parts leave for the rest of the scene and the pointer, as
  // their last painting left it: a sent part sets it again.
  struct {
    double x0 = 0, x1 = 0;
    std::vector<std::array<double, 2>> hill;
    std::array<xiZone, 13> zones{};
  } keptGeom;
  std::array<keptT, 5> kept;
  struct {
    bool on = false, sweep = false;
    std::string key;
    char axis = 'y';
    double sign = 1, v0 = 0, x0 = 0, y0 = 0;
    int sweepK = 0;
  } drag;
  int hover = -1;
  double px = 0, py = 0;
  // scene geometry of the last painting
  double W = 0, H = 0, horizon = 0, shore = 0, sunX = 0, prevT = -1;
  double ix0 = 0, ix1 = 0;
  std::vector<std::array<double, 2>> hill;
  // The back sea leaves out what the island hides, which would only change tiles of the screen
  // for nothing as it rolls; off, it is painted whole (to compare).
  bool hideSea = true;
  std::weak_ptr<xiDev> self;
  bool gone = false;
  int64_t lost = 0;  // notes refused because too many voices were out
  // panel
  std::shared_ptr<ui::Dev> dev;
  std::shared_ptr<ui::Txt> label;
  std::array<std::shared_ptr<ui::Txt>, 7> vals;  // ring, wind, sun, mallet, trees, spread, chickens
  ui::ElP stage, cv;
  ui::Surface surf;
  std::shared_ptr<ui::KeyRow> keys;

  double now() const;
  double tempo() const;
  const xiModel& model() const;
  void sendMsg(const xiMsg& m);
  // Builds the note's voice from the current record and sends it for audio time `at`.
  void strike(double note, double vel, double at);
  void strikeNow(double note, double vel) { strike(note, vel, now()); }
  void showHit(double note, double vel);
  void riff();
  void randomize();
  void morphStep();
  void settle();
  void tempoTick();
  devices::flatT flat();
  void setParams(const base::Obj& o);
  void dispose();
  // panel (mallets_panel.cpp)
  void buildPanel(const devices::Host& h);
  void layout();
  void paintStage(ui::Ctx& c);
  bool isLit(size_t k) const;
  double hillY(double x) const;
  // The pointer handlers of the stage, on stage points (mallets_scene.cpp).
  void press(int button, double x, double y);
  void move(double x, double y);
  bool wheel(double x, double y, double step);
  void dblclick(double x, double y);
};

}  // namespace keyboards
