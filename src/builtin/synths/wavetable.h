// The wavetable synth "xz-2": its sound record, the compiled sound the audio thread plays, the
// processor, and the device.
//
// Design note. A sound (`xzS`) is a plain record edited on the main thread by the panel, the
// morph, presets and the randomiser, and saved as JSON text under "state". Every edit marks it
// changed; the settle step compiles it into an `xzP` and sends it, with any newly chosen table, to
// the processor (`xzProc`) as messages through the audio context's send queue, so the audio thread
// only ever reads records that nobody writes any more. Notes, bends and panics travel the same
// way; timed ones wait in the processor's sorted queue and act at the start of the quantum they
// fall in. The processor mails a visual record (`xzVis`) back every sixth quantum for the panel.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "builtin/synths/memo.h"
#include "builtin/synths/messages.h"
#include "builtin/synths/tables.h"
#include "devices/contract.h"
#include "wa/wa.h"

namespace synths {

// ---- the sound ----

struct xzOsc {
  std::string Tab = "basic";
  double Pos = .5, Det = .2, Lvl = .8;
  int Oct = 0, Uni = 1;
};
struct xzFilt {
  int Mode = 0;
  double Cut = .85, Res = .2, Drv = 0, Key = .3;
};
struct xzEnv {
  double A = .1, D = .6, S = .8, R = .55;
};
struct xzLfo {
  int Shape = 0;
  double Rate = .6;
  bool Sync = true, Trig = true;
};
struct xzFx {
  double Drive = 0, Chorus = 0, Delay = 0, Reverb = .15;
};
struct xzRoute {
  std::string S, D;
  double A = 0;
};
struct xzS {
  xzOsc A, B{"basic", .25, .2, 0, -1, 1};
  xzFilt F;
  xzEnv E1, E2{0, .55, 0, .45};
  xzLfo L1, L2{1, .3, false, false};
  xzFx Fx;
  int Poly = 8;
  double Glide = 0;
  std::vector<xzRoute> Mods;
};

xzS xzInit();
std::string xzWrite(const xzS& s);
// Reads a "state" text into s: present keys set their fields, absent ones stay; a text of the
// wrong shape (not an object, a float where an int belongs, ...) fails as a whole and leaves s
// as it was. Unknown keys are ignored.
bool xzRead(const std::string& text, xzS& s);
// The repairs a loaded sound gets before it plays: tables, unison, poly, LFO shapes, filter mode
// and synced rates outside what the tables and lists hold.
void xzRepair(xzS& s);

// The 25 number keys of a sound, and the field each names (null for any other key).
const std::vector<std::string>& xzKeys();
double* xzField(xzS& s, const std::string& key);
// Modulation sources and targets: keys and labels, in index order.
extern const char* const xzSrcKeys[3];
extern const char* const xzSrcLabels[3];
extern const char* const xzDstKeys[9];
extern const char* const xzDstLabels[9];
int xzSrcIndex(const std::string& k);  // -1 when none
int xzDstIndex(const std::string& k);

struct xzPreset {
  std::string name;
  xzS s;
};
std::vector<xzPreset> xzPresets();

// ---- what the audio thread plays ----

struct xzOscP {
  double oct = 0;
  int uni = 1;
};
struct xzEnvP {
  double a = 0, d = 0, s = 0, r = 0;
};
struct xzLfoP {
  int shape = 0;
  double hz = 0;
  bool trig = false;
};
struct xzModP {
  int s = 0, d = 0;
  double a = 0;
};
struct xzP {
  xzOscP a, b;
  std::array<double, 9> base{};
  int mode = 0;
  double key = 0;
  xzEnvP e1, e2;
  std::array<xzLfoP, 2> l;
  int poly = 8;
  double glide = 0;
  std::vector<xzModP> mods;
  // The routes summed per source and target: the same sums, whatever the number of routes.
  std::array<std::array<double, 9>, 3> mat{};
};
using xzPP = std::shared_ptr<const xzP>;

// tempo: the host's tempo (0 or less counts as 140).
xzPP xzCompile(const xzS& s, double tempo);

struct xzMsg {
  msgT t = msgT::on;  // bend: n is the pitch ratio
  double at = 0, n = 0, v = 0;
  int o = 0;
  const float* d = nullptr;  // a cached table's samples, which live as long as the process
  xzPP p;
};

struct xzVis {
  std::array<double, 3> src{};
  std::array<double, 2> ph{};
  std::array<std::array<double, 4>, 20> vs{};
  int n = 0;
};

struct xzVoice {
  double n = 0, vel = 0, f = 0, ft = 0;
  int st1 = 0, st2 = 0;
  double e1 = 0, e2 = 0;
  bool kill = false, done = false;
  // fresh: not rendered yet; offDue: its note-off came before its first quantum and is held back
  // until after it, so that a note shorter than a quantum still sounds, with its release tail.
  bool fresh = true, offDue = false;
  double ph[2][5] = {};
  double lfoPh[2] = {}, lsh[2] = {}, lp[2] = {};
  double src[3] = {};
  double z[4] = {};
  // Per oscillator: the detune's depth, and per unison voice its pitch ratio and band level; the
  // key tracking's factor of the cutoff.
  memo depth[2], ratio[2][5], lev[2][5], keyed;
  bool held() const { return st1 != 3; }
};

// The audio-thread half of the synth. Everything here runs on the audio thread (or, while the
// context is not running, on the thread that sends, under the graph lock).
class xzProc final : public wa::Proc {
 public:
  static constexpr int MaxVoices = 21;
  xzProc(double sampleRate, uint64_t seed);

  // The entry point of every message; now is the context time. Safe on the audio thread: a
  // message due later waits in the queue (reserved ahead, so it grows only past 1024 waiting).
  void send(xzMsg& m, double now);
  void Process(std::span<const wa::Port> inputs, std::span<const wa::Port> outputs, double time) override;
  // A fresh start (devices::Inst::fresh): no voice sounds or waits, the LFOs and the bend are back
  // at rest, and the random draws start again from `seed`; the sound and the tables stay (a queued
  // one is taken now). Main thread, while nothing renders the graph.
  void fresh(uint64_t seed);

  // Read-only views for tests and the device.
  const std::vector<xzVoice*>& voices() const { return vs; }
  double bend() const { return bm; }
  double lfoPhase(int i) const { return gph[i]; }
  size_t queued() const { return q.size(); }

  wa::Mail<xzVis> mail;

 private:
  template <class P, class M>
  friend void dispatch(P&, M&);
  void handle(xzMsg& m) { dispatch(*this, m); }
  void takeSound(xzMsg& m);
  void on(double note, double vel);
  void off(double note);
  void bend(const xzMsg& m);
  void table(const xzMsg& m);
  void panic();
  void release(xzVoice& v, bool kill);
  double rnd() { return std::uniform_real_distribution<double>(0, 1)(gen); }
  void voice(xzVoice& v, float* L, float* R, int n, double bOld, double bNew);

  std::array<const float*, 2> tab{};
  xzPP p;
  // The envelopes' per-sample steps for the sound in p (set with it).
  struct envSteps {
    double atk1 = 0, atk2 = 0, dc1 = 0, dc2 = 0, rc1 = 0, rc2 = 0, fade = 0;
  } env;
  std::vector<xzVoice*> vs;
  std::vector<xzVoice*> free;
  std::array<xzVoice, MaxVoices> pool{};
  std::vector<xzMsg> q;
  double gph[2] = {}, gsh[2] = {};
  int64_t cnt = 0;
  double lastF = 0, bt = 0, bs = 0, bm = 1;
  std::vector<double> vL, vR;
  double sr;
  std::mt19937_64 gen;
};

// Whether a note can sound: a frequency 0 < f < 1,000,000 Hz and a velocity of 0 or more. Pure.
bool xzPlayable(double note, double vel);

// A tanh within 1e-7 of std::tanh, cheap enough for every sample of every voice. Pure; any thread.
double xzTanh(double x);
// x[i] = xzTanh(x[i]) for n values in place, bit for bit the same, four at a time where the
// processor has AVX2. Pure; any thread, allocates nothing.
void xzTanhs(double* x, int n);
// One unison oscillator's n samples added into the voice's sums bl, br (gains gl, gr): at each
// phase phs[s] (0 ≤ phase < xzLen) the neighbouring samples of frames t0 and t1 (xzLen floats
// each) read, interpolated and mixed by w. Vector lanes where the processor has them; `plain`
// takes the one-sample-at-a-time form, which the vector form equals bit for bit. Audio thread
// safe, allocates nothing.
void xzOscMix(const float* t0, const float* t1, double w, double gl, double gr, const double* phs, double* bl,
              double* br, int n, bool plain = false);

// One unison oscillator of a voice's quantum as the drive reads it: frames, frame mix, gains and
// the quantum's phases.
struct xzOscRun {
  const float *t0, *t1;
  double w, gl, gr;
  const double* phs;
};
// A voice's oscillators and drive over n samples: for each sample the sums of the no oscillators'
// reads (as xzOscMix adds them, in order, from 0) become bl[s] = post * xzTanh(pre * sum), and so
// for br. Vector lanes where the processor has them; `plain` takes the one-sample-at-a-time form,
// which the vector form equals bit for bit. Audio thread safe, allocates nothing.
void xzDrive(const xzOscRun* os, int no, double pre, double post, double* bl, double* br, int n, bool plain = false);

// Up to four oscillators' phase walks over n samples, side by side: walk k stores its phase into
// phs[k][s], then steps its increment inc[k] by dP[k] and its phase by the increment, wrapping
// at 2048; ph ends at the phases after the last step. Vector lanes where the processor has them;
// `plain` takes the one-walk-at-a-time form, which the vector form equals bit for bit. Audio thread
// safe, allocates nothing.
void xzWalks(double* ph, const double* inc, const double* dP, int u, double (*phs)[wa::Quantum], int n,
             bool plain = false);

// ---- the device ----

devices::InstP xz2Create(devices::Host& h);

}  // namespace synths
