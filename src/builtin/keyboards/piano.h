// The modelled piano "xk-88": its parameter record, the closed-form laws of the key number, the
// per-key course tables and the board table, the processor and the device record.
//
// Design note. Every key is a course of one to three strings whose partials are damped rotating
// phasors. Everything that can be known before a note (tuning, inharmonicity, decay rates,
// unison detune, strike weights, extra modes, the board's resonators and delay lengths) comes
// from the laws (piano_laws.cpp) and is built on the main thread into a bundle (`xkTabs`) from a
// pool. The settle step sends the record and, when the fields that shape the tables changed, a
// bundle; the processor (piano_engine.cpp) copies the bundle into its courses and clears its
// `busy` flag (release store), after which the pool may build into it again. The processor
// strikes courses with hammer pulses, couples the strings of a course through the bridge, damps
// them with the dampers, feeds every free string from the previous block's bridge signal and
// renders a board of 36 resonators and an 8-line delay network. It publishes a record for the
// panel every fourth quantum, only when its lock is free, and the last strike through atomics;
// every 2048 frames it mails whether the piano sounds, and the panel moves only while it does.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "wa/processor.h"
#include "wa/wa.h"

namespace keyboards {

// ---- the modelled piano "xk-88" (piano_laws.cpp, piano_engine.cpp, piano_device.cpp,
//      piano_panel.cpp) ----

struct xkP {
  double Hard = 0.45, Detune = 0.17, Stiff = 0.26, Pedal = 0;
  int64_t Uni = 3;
  double Strike = 0.122, Sustain = 1.1, Bright = 0.62, Board = 0.86, Noise = 0.26, Drift = 0.07, Res = 1,
         Room = 0.38;
  int64_t Seed = 88;
  std::string Arch = "concert grand";
};
bool operator==(const xkP& a, const xkP& b);
// The record with the fields that do not shape the tables cleared.
xkP xkTableKey(const xkP& p);

struct xkArch {
  // hard, detune, stiff, pedal, strike, sustain, bright, board, noise, drift, res, room
  std::array<std::array<double, 2>, 12> r{};
  std::array<int64_t, 2> uni{};
};
const std::vector<std::pair<std::string, xkArch>>& xkArchs();

struct xkTab {
  int U = 1, M = 2, K = 1;
  double f0 = 0, B = 0, D0 = 0;
  std::array<double, 3> cents{}, cj{}, hd{};
  std::array<double, 240> cw{}, sw{}, ek{};
  std::array<double, 80> phi{}, freq{}, ratio{}, sig{}, Rk{}, beK{};
  std::array<double, 10> xc{}, xs{}, xsig{}, xf{};
  double gl = 1, gr = 1;
};

struct xkBd {
  std::array<double, 36> bb0{}, ba1{}, ba2{}, bgL{}, bgR{};
  std::array<int, 8> fdL{};
  std::array<double, 8> fdG{}, fdP{};
  double fdHa = 0, hpA = 0.99, lpA = 0.5;
};

struct xkTabs {
  xkP key;
  std::array<double, 264> offs{}, offs2{};
  std::array<xkTab, 88> c{};
  xkBd bd;
  // Set (release) by the main thread before it fills the bundle; cleared (release) by the audio
  // thread once it has copied it, so the main thread's acquire load sees the copy done.
  std::atomic<int> busy{0};
};

// The mulberry32 generator on a 32-bit state.
struct xkRng {
  uint32_t s = 0;
  double next();
};

double xkLawB(double k, double s);
double xkLawLen(double k, double s);
double xkLawStretch(double k, double s);
double xkLawF0(double k, double s);
double xkLawB1(double k, double sus);
double xkLawB3(double k, double br);
double xkLawSig(double k, double f, double sus, double br);
double xkLawR(double k, double n);
std::array<double, 2> xkLawHammer(double k, double v, double h);  // corner Hz, exponent
double xkLawStrike(double k, double x);
double xkLawGain(double k);
std::array<double, 4> xkLawKnock(double k);  // frequency, quality, decay time, gain
// Six lists of 36 (frequency, quality, amplitude, pan, across, down) and the size scale.
struct xkBoardLaw {
  std::array<std::array<double, 36>, 6> v{};
  double S = 1;
};
xkBoardLaw xkLawBoard(int64_t seed, double board);
void xkOffs(int64_t seed, std::array<double, 264>& offs, std::array<double, 264>& offs2);
// Fills a course's table part; does not allocate (the processor retunes with it).
void xkTable(xkTab& t, const xkP& P, int k, int i, const std::array<double, 264>& offs,
             const std::array<double, 264>& offs2, double sr, double tune);
void xkBoardTab(xkBd& b, const xkP& P, double sr);
struct xkPulseInfo {
  int n = 0, end = 0;
  double sum = 0, peak = 0, fc = 0, tau = 0, e = 0;
};
// The force pulse into buf (4096 values), normalised to unit sum.
xkPulseInfo xkHammerF(float* buf, double k, double v, double hard, double sr);
void xkBuild(xkTabs& b, const xkP& P, double sr);

enum class xkK : uint8_t { p, on, off, demo, hold, panic };

struct xkMsg {
  xkK t = xkK::on;
  double at = 0, n = 0, v = 0;
  std::shared_ptr<const xkP> p;
  xkTabs* tb = nullptr;  // a bundle of the device's pool, or none
};

struct xkCourse : xkTab {
  int c = 0, n = 21, kLim = 0, kHold = 4;
  double tune = 0, pitch = 0;
  std::array<double, 240> wr{}, wi{};
  std::array<double, 80> wk{};
  std::array<double, 10> xr{}, xi{}, xw{};
  bool xOn = false, held = false, struck = false, awake = false;
  double contact = 1, energy = 0;
  struct xkPulse* hammer = nullptr;
  std::array<float, 512> own{}, cur{};
  std::array<double, 240> bw{}, bs{};
  std::array<double, 10> bxc{}, bxs{};
  int bK = 0, bM = 0;
  double bRat = 0;
};

struct xkPulse {
  const float* F = nullptr;
  int n = 0, i = 0;
};
struct xkKick {
  const float* F = nullptr;
  int n = 0, i = 0;
  double g = 0;
};
struct xkHit {
  xkPulse p;
  xkKick k;
  std::vector<float> F;
  xkCourse* C = nullptr;
};
struct xkEv {
  int typ = 0, dest = 0;
  double amp = 0, dec = 0, y1 = 0, y2 = 0, c = 0, s = 0, re = 0, im = 1, a1 = 0, a2 = 0;
};

struct xkOut {
  std::array<float, 264> amps{};
  std::array<float, 352> shp{};
  std::array<float, 88> dmp{};
  std::array<float, 80> fk{}, rat{}, t60{};
  int K = 0, U = 0, focus = 39;
  double f0 = 0;
  std::array<double, 3> cents{};
  std::array<float, 36> bd{};
  std::array<float, 8> fdv{};
  double ped = 0, env = 0;
  int osc = 0;
  bool live = false;
};

// Whether the piano sounds, sent every 2048 frames: a string or the focus key's level above what
// its panel can show. The panel moves only then.
struct xkReport {
  bool sounds = false;
};

class xkProc final : public wa::Proc {
 public:
  explicit xkProc(double sampleRate);
  // Audio thread: due messages act at once, later ones wait in time order (the queue is
  // reserved; a message that finds it full acts at once rather than being lost).
  void send(const xkMsg& m, double now);
  void handle(const xkMsg& m);
  void Process(std::span<const wa::Port> ins, std::span<const wa::Port> outs, double t) override;
  // Main thread: the panel's copy of the record (waits for the lock).
  xkOut copyOut();
  // Main thread, while nothing renders (a fresh start): forgets notes, strings' motion, the
  // board's and the feedback lines' ringing and the bend; keeps the tables and the settings.
  void fresh();

  std::vector<xkMsg> q;
  std::shared_ptr<const xkP> P;
  std::array<double, 264> offs{}, offs2{};
  double hold = 0, demo = 0, ped = 0;
  int focus = 39;
  std::vector<xkCourse> cs;
  std::array<float, 512> bPrev{}, bCur{}, dL{}, dR{}, nzB{}, nzD{}, drv{}, F{}, kick{};
  std::array<float, 512> zeros{};  // stands for the drive or the force where there is none
  std::array<std::array<float, 512>, 2> idleDrv{};  // the drives of two free strings run side by side
  std::vector<xkEv*> ev;
  std::vector<xkKick*> kicks;
  xkBd bd;
  xkP tk;
  bool hasTk = false;
  std::array<xkHit, 32> hits;
  int hitI = 0;
  std::array<xkEv, 64> evs{};
  int evI = 0;
  std::atomic<int64_t> hitN{0}, hitV{0}, hitH{0}, hitSeq{0};
  std::array<double, 36> by1{}, by2{}, bdE{}, acc{};
  double bx1 = 0, bx2 = 0;
  std::array<std::array<float, 1024>, 8> fd{};
  std::array<int, 8> fdI{};
  std::array<double, 8> fdZ{}, fdE{}, fdV{};
  double fdH = 0, fdHx = 0, hl = 0, hr = 0, hxl = 0, hxr = 0, ll = 0, lr = 0;
  int osc = 0;
  uint32_t seedR = 0x2545F491u;
  double bT = 0, bR = 1;
  double sr;
  bool plain = false;  // the plain kernels even where vector ones exist (tests compare the two)
  uint64_t cnt = 0;
  std::mutex mu;
  xkOut o;
  // Whether a snapshot since the last report showed something sounding, and the reports' mailbox.
  bool loud = false;
  wa::Mail<xkReport> mail;
  // Bundles copied, and "p" messages that found no bundle for a new table key (kept the old
  // tables rather than building on this thread).
  std::atomic<uint64_t> used{0}, unbuilt{0};

  xkCourse* courseFor(double pitch);
  xkCourse* courseHolding(double pitch);
  void tables(xkCourse& c);
  void useTabs(xkTabs& b);
  void addEv(int typ, int dest, double f, double q, double amp, double dec);
  void strike(xkCourse& c, double vel);
  void pedalNoise(bool down);
  void damperNoise(xkCourse& c);
  void bendTab(xkCourse& c, int np, int ns);
  void runCourse(xkCourse& c, int nb, double x);
  void steal();
  void post();
  double noise();
};

// The value texts of the bar ("hard", "detune", "stiff", "pedal", "board").
std::string xkText(const std::string& key, const xkP& p, double effPedal);
// The record's JSON text, in declaration order.
std::string xkStateText(const xkP& p);

struct xk88Dev;
using xk88DevP = std::shared_ptr<xk88Dev>;
xk88DevP xk88Of(const devices::Inst& in);
devices::InstP xk88Create(devices::Host& h);
// Registers "xe-4" and "xk-88" with the device registry. Main thread, once at start.
void registerStringAndPiano();

struct xk88Dev {
  wa::ContextP ac;
  std::function<bool()> playing;
  std::function<double()> scale;
  std::shared_ptr<xkProc> proc;
  wa::ProcessorP node;
  wa::GainP dry, wet, outG;
  wa::NodeP comp, conv;
  // The room's convolver and the seed its response was drawn from.
  wa::ConvolverP room;
  std::optional<uint64_t> roomSeed;
  devices::instShellP sh;
  ui::BtnP sustainB;
  xkP P;
  bool dirty = true, latch = false, hasKey = false;
  xkP lastKey;
  std::vector<std::shared_ptr<xkTabs>> pool;
  std::array<std::shared_ptr<const xkP>, 64> sent;
  size_t sentI = 0;
  std::set<double> held;
  struct morphT {
    xkP from, to;
    double t0 = 0;
  };
  std::optional<morphT> morph;
  double demoPed = 0;
  std::array<double, 88> hitT{};
  int lastKeyI = 39;
  std::function<void(const xkMsg&)> tap;
  std::weak_ptr<xk88Dev> self;
  xkOut out;

  // panel (piano_panel.cpp), in the logical canvas 512 high
  struct reg {
    double x = 0, y = 0, w = 0, h = 0;
    std::string key;  // empty for a note region
    char axis = 'y';
    bool inv = false;
    int note = 0;
    std::string cursor;
  };
  struct dragT {
    bool sweep = false;
    std::string key;
    char axis = 'y';
    bool inv = false;
    double v0 = 0, x0 = 0, y0 = 0;
  };
  std::vector<reg> regs;
  std::vector<std::string> painted;  // the texts of the last paint, in order (for tests)
  std::optional<dragT> drag;
  int swept = -1, hover = -1;
  double px = 0, py = 0, panelW = 866, sc = 1, prevT = 0, dt = 0, T = 0;
  double paintDt = 0;  // the paint's own step, which the unison and the level history run on
  int64_t frames = 0;
  std::vector<double> levels;
  int64_t offSeed = -1;
  std::array<double, 264> offCache{};
  std::array<double, 4> shape{};
  std::vector<float> pulse;
  double pulseDur = 0, pulseFc = 0, pulseVel = 0;
  int64_t seenSeq = 0;
  std::array<double, 3> uniPh{};
  double L108 = 0, L21 = 0;
  // The interface clock (ms) of the last report that the piano sounds: the strings, the unison's
  // dashes and the level history move while it does and for a moment after, and stand still (the
  // page at rest) otherwise.
  double heardAt = -1e18;

  void buildPanel();
  void paintStage(ui::Ctx& c, double W, double H);
  int regAt(double x, double y) const;
  double* param(const std::string& k);

  double now() const;
  double effPedal() const;
  void send(xkK t, double at, double n, double v, std::shared_ptr<const xkP> p = nullptr, xkTabs* tb = nullptr);
  void settle();
  void noteOn(double n, double v);
  void noteOff(double n);
  void timed(double n, double v, double t, double d);
  void trigger(double n, double v, double t, double d);
  void markHit(double n, double delayMs);
  void panic();
  void setLatch(bool on);
  void randomize();
  // Draws the room's response from the seed. Main thread.
  void newRoom(uint64_t seed);
  void demoPhrase();
  void stepMorph(double nowMs);
  double* field(const std::string& k);
  devices::flatT flat();
  base::ObjP defaults() const;
  void setParams(const base::Obj& s);
  void paint();
};

}  // namespace keyboards
