// The additive bass "du-2": its processor record, messages, voices and processor (the audio
// side), and the device with its settings, notes, level match and panel (the main-thread side).
//
// Design note. A voice is a bank of 64 harmonic partials per unison copy, run as rotating
// phasors; each partial fades along the drawn pluck line. Voices come from a pool made with the
// processor (64 voices, each sized for seven copies), so a quantum never allocates. The device
// turns its 0..1 settings (`xrUI`) into the physical record `xrP` and sends it whole; notes and
// expression travel as `xrMsg` records. Every 1024 frames the processor mails an `xrVisMsg` that
// the stage paints from.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "devices/shift.h"
#include "wa/wa.h"

namespace devices {
struct scLink;
}

namespace additive {

// ---- the processor record and its pure functions ----

struct xrP {
  double wave = 0.45;
  double cutHz = 2000, res = 0;
  int64_t slope = 24;
  double fAmt = 0, fDec = 0.2;
  double A = 0.001, D = 0.3, S = 0.7, R = 0.2;
  int64_t uni = 1;
  double det = 0, spr = 0, sub = 0;
  bool subSq = false;
  int64_t mode = 0, voices = 8;
  double glide = 0.05, vLvl = 0, vCut = 0, acc = 0, echo = 0, echoT = 0.375, duck = 0, duckRel = 0.2;
  bool link = false;
  int64_t edo = 12;
  bool tuned = false;
  double pAmt = 0, sAmt = 0;
  std::array<double, 24> dc = defaultLine();
  double pluck = 0, drive = 0, trim = 1;

  static std::array<double, 24> defaultLine();
};

// Harmonic amplitudes 1..64 of the wave shape x (0 sine, 0.5 saw, 1 square); amps[0] is 0.
void xrAmps(std::array<double, 65>& amps, double x);
// The decay time constant in seconds of a partial at f Hz; infinity when it holds.
double xrTau(const xrP& p, double f);
// The analytic gain of the ladder (slope 12 or 24) at f for cutoff fc and feedback k.
double xrLadderMag(int64_t slope, double f, double fc, double k);
// One ladder sample; s holds the four stage states.
float xrLadder(std::array<double, 4>& s, int64_t slope, double x, double G, double k);
double xrLcosh(double x);
// The rational tanh of the ladder and the square sub.
inline double xrTanh(double u) { return u < -3 ? -1 : u > 3 ? 1 : u * (27 + u * u) / (27 + 9 * u * u); }

// ---- messages and voices ----

enum class xrKind : uint8_t { p, on, off, all, expr, panic, none };

struct xrMsg {
  xrKind t = xrKind::none;
  double at = 0;
  int64_t id = 0;
  double n = 0, v = 0;
  int64_t kind = 0;
  xrP p;
};

struct xrStack {
  int64_t id = 0;
  double pitch = 0, vel = 0;
};

constexpr int xrMaxUni = 7;
constexpr int xrPool = 64;

struct xrVoice {
  int64_t id = 0;
  double pitch = 0, vel = 0;
  double lf = 0, lt = 0;
  bool gl = false;
  double bend = 0, press = 0, slide = 0;
  int U = 1;
  std::array<double, xrMaxUni * 65> c{}, s{}, cr{}, si{};
  std::array<double, 65> base{}, av{}, dec{}, dk{}, fk{};
  bool gate = false, kill = false, acc = false;
  double amp = 0, fenv = 0;
  int stage = 0;
  std::array<double, 4> L{}, R{};
  double subPh = 0;
  double wave = -1, fq = 0, fc = 0;
};

struct xrVis {
  int64_t id = 0;
  double pitch = 0, f = 0, amp = 0, fc = 0;
  bool gate = false, acc = false;
  std::array<float, 64> cur{}, fk{};
};
struct xrVisMsg {
  int n = 0;
  std::array<xrVis, 16> v{};
  double duck = 1, ke = 0, khz = 0, t = 0;
};

struct xrKick {
  bool on = false;
  double t = 0;
  int n = 0;
  double t0 = 0, t1 = 0;
  bool last = false;
};

// The processor. send and Process run on the audio thread (send inside the context's queued
// closures, never during Process); the constructor on the main thread.
class xrProc final : public wa::Proc {
 public:
  xrProc(double sampleRate, uint64_t seed);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // Renders `frames` (a multiple of nothing in particular) straight into two buffers, the
  // sidechain optional: what Process does, for tests and benchmarks.
  void render(float* l, float* r, const float* sc, int frames, double time);

  void send(double now, const xrMsg& m);
  // A fresh start (devices::Inst::fresh): no voice sounds or waits, the filters, the delay and
  // the dynamics are at rest, the random draws start from `seed`. While nothing renders.
  void fresh(uint64_t seed);
  void handle(const xrMsg& m);
  void on(const xrMsg& m);
  void off(const xrMsg& m);

  xrP p;
  bool dirty = false;
  std::vector<xrVoice*> vs, free;
  std::vector<xrStack> stack;
  std::vector<xrMsg> q, run;
  double bend = 0;
  double sr = 48000;
  wa::Mail<xrVisMsg> mail;

  // rendering state
  std::array<float, 32> lo{}, hi{}, bl{}, br{}, duckG{};
  // A block's voices, in the order they render: each one's two channels before the ladder (and
  // after it, in place), its ladder's states and gain, its envelope's ends and its level. The
  // ladders of all voices run together between the partials and the mix.
  std::array<std::array<float, 32>, 2 * xrPool> vo{};
  std::array<std::array<double, 4>*, 2 * xrPool> vst{};
  std::array<double, 2 * xrPool> vG{};
  std::array<double, xrPool> vE{}, vJ{}, vLvl{};
  std::array<double, 2> scl{};
  double ke = 0, kpk = 0.05, khz = 0;
  xrKick kz;
  std::array<std::vector<float>, 2> dl;
  int64_t dw = 0;
  double elp = 0, ehp = 0;
  std::array<double, 2> dp{};
  // The last input of each channel's drive and its log cosh, which the next sample needs again.
  std::array<double, 2> dpX{std::nan(""), std::nan("")}, dpL{};
  double dcomp = 1, dgn = 1, lastDrive = -1;
  std::array<double, 2> hs{};
  int64_t post = 0;
  double duckNow = 1;
  // Voices the pool could not give (every one busy); counted, the note stays silent.
  int64_t dry = 0;
  std::mt19937_64 rng;
  // The visual record being filled; kept here so Process builds it without a large stack frame.
  xrVisMsg vis;

  xrVoice* newVoice(int64_t id, double pitch, double vel);
  void trig(xrVoice& v, double vel);
  void refresh(xrVoice& v, bool trigger, bool force);
  void block(float* l, float* r, const float* sc, int scN, int o, int b);
  double adaa(int ch, double x);
  void postVis(double t);
  void takeOut(size_t i);

 private:
  std::vector<xrVoice> pool;
};

// ---- the device ----

// The interface-side settings, 0..1 unless said.
struct xrUI {
  double wave = 0.45, cut = 0.55, pluck = 0.5, drive = 0.2, res = 0.35;
  int slope = 24;
  double fAmt = 0.35, fDec = 0.25, A = 0, D = 0.35, S = 0.7, R = 0.3;
  int uni = 1;
  double det = 0.2, spr = 0.5, sub = 0.3;
  bool subSq = false;
  int mode = 0, voices = 8;
  double glide = 0.3, vLvl = 0.5, vCut = 0.3, acc = 0.5, echo = 0.2;
  int echoDiv = 2;
  double duck = 0.7, duckRel = 0.4;
  bool tuned = false;
  double pAmt = 0.5, sAmt = 0.4;
  std::array<double, 24> dc = xrP::defaultLine();
};

struct xrDiv {
  const char* name;
  double beats;
};
extern const std::array<xrDiv, 6> xrDivs;

// The 23 number keys of the saved settings, in their order, and their fields.
const std::array<const char*, 23>& xrNumKeys();
double* xrNumField(xrUI& u, size_t i);

// A point of the pluck line as the saved settings hold it, to a thousandth. The line sounds as
// it is saved, so a song sounds the same when opened again.
inline double xrSavedLevel(double v) { return std::floor(1000 * v + 0.5) / 1000; }
std::array<double, 24> xrSavedLine(const std::array<double, 24>& dc);

// The processor record for the settings at a tempo, tuning, link state and level factor.
xrP xrBuild(const xrUI& u, double bpm, int edo, bool link, double level);
// The estimated mean power of a note (level match), at a tuning.
double xrPower(const xrUI& u, int edo);
// Texts of the bar.
std::string xrWaveName(double w);
std::string xrCutText(double cut);
std::string xrModeName(int m);

struct kh {
  double t = 0, duck = 0, ke = 0;
};

struct xr2Dev {
  std::weak_ptr<xr2Dev> self;
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<double()> bpmF, scaleF;
  std::function<int()> edoF;
  std::function<void()> editedF;

  xrUI ui;
  std::shared_ptr<xrProc> proc;
  wa::ProcessorP node;
  wa::GainP in;
  std::shared_ptr<devices::scLink> link;
  double level = 1, refPower = 1;
  bool shiftOn = false;
  std::set<double> held;
  std::map<double, int> lights;
  double lastPitch = 36;
  int64_t ids = 0;
  int lastEdo = 12;
  double lastBpm = 120;
  xrVisMsg vis;
  bool hasVis = false;
  std::vector<kh> hist;

  devices::instShellP sh;
  ui::BtnP shiftBtn, scBtn;
  devices::shLayer layer;
  // Stage geometry of the last painted frame.
  double W = 0, H = 0, combB = 0, plTop = 0, plBot = 0, kTop = 0, kBot = 0;
  int drag = 0;  // 0 none, 1 cut, 2 line
  double px = 0, py = 0;

  // Sees every message the device hands to the processor (tests).
  std::function<void(const xrMsg&)> tap;

  int readEdo() const;
  double readBpm() const;
  bool linked() const;
  void sendMsg(const xrMsg& m);
  void pushParams();
  void refreshBar();
  double estimatePower() const { return xrPower(ui, readEdo()); }
  void matchLevel();
  void commitEdit();
  void startNote(double pitch, double vel);
  void stopNote(double pitch);
  void triggerNote(double p, double v, double t, double d);
  void lightKey(bool on, double p);
  void audition();
  void takeVis(const xrVisMsg& m);
  void watchTempo();
  void panic();

  base::ObjP getParams() const;
  base::ObjP vals() const;
  base::ObjP defaults();
  void setParams(const base::Obj& s);

  void randomizeAll();
  void evolve();

  // panel (additive_bass_panel.cpp)
  void buildPanel();
  void buildShift();
  void drawStage(ui::Ctx& c);
  void paintStage(ui::Ctx& c);
  double freqX(double f) const;
  double xFreq(double x) const;
  double levelY(double L) const;
  void setCutAt(double x);
  void drawLine(double x1, double y1, double x2, double y2);
  void pointer(const std::string& kind, ui::Ev& e);
};

devices::InstP xr2Create(devices::Host& h);
// The device behind an instance made by xr2Create (tests), null for any other.
std::shared_ptr<xr2Dev> xr2Of(const devices::Inst& in);

}  // namespace additive
