// The modular synth's sound engine: the compiled patch, the messages, the voices with their
// per-element states, the generators and lane effects, and the processor that plays them.
//
// Design note. The main thread compiles a patch (`xyS`, modular_patch.h) into an `xyP`: flat lists of
// generators, lanes with their effect chains, modulators and resolved routes, and `T`, the base
// value of every modulatable number. The record is never written after it is sent, so the audio
// thread reads it without locks. Each voice evaluates the modulators once per quantum, adds the
// routes onto a copy of `T` (`eff`), renders its generators into three lane buses, runs each used
// lane's chain and mixes the lanes into its stereo sum, then applies the amplitude envelope per
// sample. Per-element states (oscillator phases, filter memories, LFO phases, ...) live in fixed
// slot tables of the voice, found by the element's id and restarted lazily when the voice starts a
// new note (by generation), so resending or editing a patch keeps every sounding state whose id
// stays. Nothing on the render path allocates once the processor is made, except a comb's two
// delay lines the first time a voice's effect slot runs a comb.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "builtin/synths/memo.h"
#include "builtin/synths/messages.h"
#include "builtin/synths/modular_patch.h"
#include "wa/wa.h"

namespace synths {

// ---- the compiled patch ----

struct xyGenP {
  std::string id;
  uint64_t key = 0;  // the id's hash: what the voice's state slots are found by
  int typ = 0, lane = 0, uni = 1;
  const float* tab = nullptr;  // a cached table's samples ("table" only); they outlive every patch
  int t0 = 0;
};
struct xyFxP {
  std::string id;
  uint64_t key = 0;
  int typ = 0, mode = 0, t0 = 0;
};
struct xyLaneP {
  std::vector<xyFxP> fx;
  int t0 = 0;
  bool used = false;
};
struct xyModP {
  std::string id;
  uint64_t key = 0;
  int typ = 0, shape = 0;
  double hz = 0, smooth = 0, ta = 0, td = 0, s = 0, tr = 0;
};
struct xyP {
  std::vector<xyGenP> gens;
  std::array<xyLaneP, 3> lanes;
  std::vector<xyModP> mods;
  std::vector<xyRouteP> routes;
  std::vector<double> T;
  std::array<double, 4> amp{};  // attack s, decay s, sustain, release s
  int poly = 8;
  double glide = 0;
};
using xyPP = std::shared_ptr<const xyP>;

// Seconds of an envelope time 0..1: 1 ms to 10 s.
double xyEnvT(double v);
// Hz of a random modulator's rate 0..1.
double xyRandHz(double a);
// The LFO rate rule: synced to the tempo division at round(10 A), else free 0.05..20 Hz. tempo is
// the host's (0 or less counts as 140).
double xyLfoHz(const xyMod& m, double tempo);
// Main thread: compiles a patch; the tables its "table" generators name are built here.
xyPP xyCompile(const xyS& s, double tempo);

// ---- messages and the visual record ----

struct xyMsg {
  msgT t = msgT::on;  // bend: v in semitones
  double at = 0, n = 0, v = 0;
  xyPP p;
};

struct xyVis {
  std::array<double, 6> src{}, ph{};
  int nm = 0, n = 0;
};

// ---- voices and their states ----

struct xyGS {
  double ph[4] = {};
  double pm = 0, nl = 0, nr = 0;
  // The pitch's factor, the detune's spread and per unison voice its ratio and band level.
  memo pitch, spread, ratio[4], lev[4];
};
struct xyFS {
  double z[4] = {};
  std::vector<float> cl, cr;  // comb lines, made on first use, then kept with the slot
  int ci = 0, hc = 0;
  double hl = 0, hr = 0, tl = 0, tr = 0;
  memo cut;  // a filter's prewarped cutoff gain
};
struct xyModS {
  int st = 0;
  double e = 0;      // env level
  double ph = 0, sh = 0;  // lfo phase and held value
  double v = 0, t = 0, c = 0;  // rand value, target, samples since the last target
};

// A fixed table of states found by element key. A slot whose key is not asked for any more is
// taken over by a new key once no free slot is left (least recently used first).
template <class S, int N>
struct xySlots {
  struct slot {
    uint64_t key = 0;
    bool live = false;
    int64_t g = -1;     // the generation it was last restarted for
    int64_t used = -1;  // the quantum it was last asked for
    S s;
  };
  std::array<slot, N> at{};
  // The slot of a key (restarted: true when it is new or of an older generation); null only when
  // every slot was asked for in this very quantum.
  slot* find(uint64_t key, int64_t gen, int64_t now, bool& restart);
};

struct xyVoice {
  double n = 0, vel = 0, f = 0, ft = 0, ae = 0;
  int ast = 0;
  int64_t g = 0;
  bool rel = false, kill = false, done = false;
  // fresh: not rendered yet; offDue: its note-off came before its first quantum and is held back
  // until after it, so a note shorter than a quantum still sounds, with its release tail.
  bool fresh = true, offDue = false;
  xySlots<xyGS, 12> gs;
  xySlots<xyFS, 24> fs;
  xySlots<xyModS, 12> ms;
  std::vector<double> src, ph;
  bool held() const { return !rel; }
};

// The polynomial correction of a unit step at phase 0, for phase x and increment w. Pure.
inline double xyBlep(double x, double w) {
  if (x < w) {
    double t = x / w;
    return 2 * t - t * t - 1;
  }
  if (x > 1 - w) {
    double y = (x - 1) / w;
    return y * y + 2 * y + 1;
  }
  return 0;
}

// y[i] = sin(2 pi ph[i]) for n phases, within 3e-16 of the true sine, four at a time where the
// processor has AVX2; `plain` takes the one-at-a-time form, which the vector form equals bit for
// bit. y may be ph itself. Pure; any thread, allocates nothing.
void xySines(const double* ph, double* y, int n, bool plain = false);
// y[i] = 1 - 4 |frac(ph[i] + 1/4) - 1/2|, the triangle of a phase, for n phases, four at a time
// where the processor has AVX2; `plain` takes the one-at-a-time form, which the vector form equals
// bit for bit. y may be ph itself. Pure; any thread, allocates nothing.
void xyTris(const double* ph, double* y, int n, bool plain = false);

// The FM ratio table, by index 0..7.
extern const double xyFmRatios[8];

// The audio-thread half of the synth. Everything here runs on the audio thread (or, while the
// context is not running, on the thread that sends, under the graph lock).
class xyProc final : public wa::Proc {
 public:
  static constexpr int Room = 24, Made = 18;
  xyProc(double sampleRate, uint64_t seed);

  // Every message enters here; now is the context time. A message due later waits in the queue
  // (reserved ahead; it grows only past 1024 waiting).
  void send(xyMsg& m, double now);
  void Process(std::span<const wa::Port> inputs, std::span<const wa::Port> outputs, double time) override;
  // A fresh start (devices::Inst::fresh): no voice sounds or waits, the bend is back at rest, and
  // the random draws start again from `seed`; the patch stays (a queued one is taken now). Main
  // thread, while nothing renders the graph.
  void fresh(uint64_t seed);

  // Read-only views for tests and the device.
  const std::vector<xyVoice*>& voices() const { return vs; }
  size_t pooled() const { return pool.size(); }
  size_t queued() const { return q.size(); }
  double bend() const { return br; }
  int64_t dry() const { return starved; }
  const xyP* patch() const { return p.get(); }

  wa::Mail<xyVis> mail;

 private:
  template <class P, class M>
  friend void dispatch(P&, M&);
  void handle(xyMsg& m) { dispatch(*this, m); }
  void takeSound(xyMsg& m);
  void on(double note, double vel);
  void off(double note);
  void bend(const xyMsg& m);
  void panic();
  void release(xyVoice& v);
  void voice(xyVoice& v, float* L, float* R, int n);
  void mods(xyVoice& v, int n);
  void gens(xyVoice& v, const std::vector<double>& eff, double e, int n);
  void lanes(xyVoice& v, const std::vector<double>& eff, double e, int n);
  void effect(const xyFxP& fx, xyFS& s, const std::vector<double>& eff, double e, double* L, double* R, int n);
  xyFS* fxState(xyVoice& v, const xyFxP& fx);
  double rnd();

  xyPP p;
  std::vector<xyVoice*> vs, pool, act;
  std::array<xyVoice, Room> store{};
  int64_t gen = 0, cnt = 0, starved = 0;
  std::vector<xyMsg> q;
  double lastF = 0, bt = 1, br = 1;
  std::array<std::array<double, wa::Quantum>, 8> buf{};
  std::vector<double> eff;
  memo panCos[3], panSin[3];  // the lanes' pan gains
  double sr;
  uint64_t rs[4];
};

// xoshiro256**: a uniform number in [0, 1) from the processor's own generator. Inline: the noise
// generator draws two for every sample.
inline double xyProc::rnd() {
  uint64_t r = rs[1] * 5;
  r = ((r << 7) | (r >> 57)) * 9;
  uint64_t t = rs[1] << 17;
  rs[2] ^= rs[0], rs[3] ^= rs[1], rs[1] ^= rs[2], rs[0] ^= rs[3], rs[2] ^= t;
  rs[3] = (rs[3] << 45) | (rs[3] >> 19);
  return double(r >> 11) * 0x1.0p-53;
}

// Whether a note can sound: a frequency 0 < f < 1,000,000 Hz and a velocity of 0 or more. Pure.
bool xyPlayable(double note, double vel);

// ---- the built-in sounds ----

struct xyPreset {
  std::string name;
  xyS s;
};
std::vector<xyPreset> xyPresets();

}  // namespace synths
