// The distortion and lo-fi effects: the drive "xd-1", the crush "xb-12", the fattener "xg-1", the tape "xc-60", the dust "xn-1", the vapor
// tape "xj-2" and the filter blocks they share.
//
// | code | device | files |
// |---|---|---|
// | "xd-1" | drive (8x oversampled shaper, crush, tilts, clean lows, mid/side) | drive.cpp, drive_device.cpp, drive_view.cpp |
// | "xb-12" | crush (jittery sample clock, bits and dither between two low-passes) | crush.cpp, crush_device.cpp, crush_view.cpp |
// | "xg-1" | fattener (bass heard on small speakers) | fattener.cpp, fattener_device.cpp, fattener_panel.cpp |
// | "xc-60" | tape (saturation, head bump, wear) | tape.cpp, tape_deck.cpp |
// | "xn-1" | dust (crackle that follows the input) | dust.cpp, dust_view.cpp |
// | "xj-2" | vapor tape (slowed tape loop, haze, stop, wash room) | vapor.cpp, vapor_deck.cpp |
// | (shared) | half-band 2x interpolator and decimator, crossover low-pass | halfband.cpp |
// | (shared) | the family's registry rows | registry.cpp |
//
// Design note. The fattener runs its sound in one processor (`xgProc`) between an input and an
// output gain; a sidechain gain feeds the processor's second input from the channel the device's
// sidechain link (`devices::scLink`) names. The main thread keeps the parameters and, after every
// change, hands all of them to the processor in one closure on the context's send queue, so a
// change lands whole between two quanta. Notes of the channel reach the processor as timed
// messages, queued in storage sized at creation and handled at the start of the quantum they fall
// due in. The processor mails its phone measurement back every 2048 frames.
//
// The drive runs the same way: its processor has the channel on input 0 and the sidechain link's
// channel on input 1; a quiet 50 ms timer hands it the channel's pressure. The crush's processor
// keeps its arithmetic in a core record that also rings the last 2048 samples of each stage; the
// panel asks for a copy of the core through an atomic flag and reads it under a lock that the
// audio thread only ever tries, so a panel holding it never stalls the sound.
//
// The tape, the dust and the vapor tape follow the same pattern without the sidechain; the dust
// mails its click count every 2048 frames, which its view turns into flying specks. Their views
// run on the panel clock whether or not anything sounds: the tape's reels and tape, the record,
// the vapor tape's haze, and its reels and tape while the transport plays. So do the fattener's
// satellites, which stand only while its shift page is shown.
//
// The filter blocks run per sample in 64-bit floating point. The graph engine's wave shaper has
// its own half-band pair (float32, block-wise inside a node); the one here sits inside the
// processors' per-sample chains, where a block-wise float32 filter cannot go and where the
// processors' models ask for double precision.
//
// The processors that draw random numbers (tape, dust, vapor tape) each own a generator seeded at
// creation: the process-wide source belongs to the main thread (randomize), and sharing it with
// the audio thread would be a data race. Tests seed the generators and may record every draw.
//
// Everything runs on the main thread except `Process` of the processors and the blocks they
// call, which run on the audio thread and allocate nothing.
#pragma once
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "base/json.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "devices/readout.h"
#include "devices/shell.h"
#include "devices/shift.h"
#include "ui/widgets.h"
#include "wa/processor.h"

namespace wa {
class AnalyserNode;
namespace elem {}
}

namespace distortion {

// The series of src/wa/elementary.h, as the family's vector loops call them.
namespace elem = wa::elem;

// Registers the kinds with the device registry.
void registerDistortion();

// ---- half-band filters and the crossover (halfband.cpp) ----

// The 31 taps of the half-band low-pass (a Blackman-windowed sinc cut at a quarter of the higher
// rate), normalised to sum to 1; built before any audio runs, read-only afterwards.
extern const std::array<double, 31> hbTaps;
// The taps at odd distances from the centre, nearest first: hbOdd[k] = hbTaps[14 - 2k]. The same
// value stands on both sides of the centre.
extern const std::array<double, 7> hbOdd;

// The sum of the taps at odd distances over a run where h[k] is the sample k back and the centre
// lies between h[7] and h[8]: the seven products added as a tree, so they do not wait on each
// other.
inline double hbOddSum(const double* h) {
  const auto& c = hbOdd;
  const double p0 = c[0] * (h[7] + h[8]), p1 = c[1] * (h[6] + h[9]), p2 = c[2] * (h[5] + h[10]),
               p3 = c[3] * (h[4] + h[11]), p4 = c[4] * (h[3] + h[12]), p5 = c[5] * (h[2] + h[13]),
               p6 = c[6] * (h[1] + h[14]);
  return ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + p6);
}

// A 2x interpolator or a 2x decimator over `hbTaps`: one instance is used in one direction only.
// The taps at even distances from the centre are zero up to rounding and are not multiplied; the
// histories are rings written twice so that every sum reads one straight run.
struct halfband {
  std::array<double, 32> up{};  // the interpolator's last 16 inputs, twice
  std::array<double, 32> dn{};  // the decimator's last 16 odd-position samples, twice
  std::array<double, 16> dc{};  // the decimator's last 8 even-position samples, twice
  int ui = 0, di = 0, ci = 0;

  // Two samples at twice the rate for one input sample. The newest input sits at distance 15
  // from the centre: the first output (the input's own position) sums the inputs 1..14 back on
  // the taps at odd distances; the second (the zero between two inputs) meets the centre tap
  // alone, seven inputs back. Audio thread.
  void upsample(double x, double& y0, double& y1) {
    ui = (ui + 15) & 15;
    up[size_t(ui)] = up[size_t(ui) + 16] = x;
    const double* h = up.data() + ui;  // h[k] = input k back
    y0 = 2 * hbOddSum(h);
    y1 = 2 * hbTaps[15] * h[7];
  }
  // One sample for two at the higher rate, filtered at the position of b: the b samples 1..14
  // back meet the taps at odd distances, the a sample seven back the centre tap. Audio thread.
  double downsample(double a, double b) {
    di = (di + 15) & 15;
    dn[size_t(di)] = dn[size_t(di) + 16] = b;
    ci = (ci + 7) & 7;
    dc[size_t(ci)] = dc[size_t(ci) + 8] = a;
    return hbOddSum(dn.data() + di) + hbTaps[15] * dc[size_t(ci) + 7];
  }
};

using biq = audio::biq;

// A fourth-order Linkwitz-Riley low-pass: two identical Butterworth sections in series. The high
// band is always the input minus this low band.
struct lr4 {
  biq a, b;
  double run(double x) { return b.run(a.run(x)); }
  // Retunes both sections in place; the state stays, so a retune does not click.
  void set(double fc, double sr);
};
lr4 newLr4(double fc, double sr);

// The soft output ceiling in double precision: unchanged below 0.8, then a tanh knee to 1.
inline double ceil08(double x);

// ---- the random source of one processor ----

// splitmix64, uniform in [0, 1) with 53 bits. Owned by one processor, drawn on its thread only.
// `rec`, when set (tests, with room reserved), receives every draw in order.
struct rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  std::vector<double>* rec = nullptr;
  explicit rng(uint64_t seed = 1) : s(seed) {}
  double U() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const double u = double(z >> 11) * 0x1.0p-53;
    if (rec) rec->push_back(u);
    return u;
  }
};
// A seed for a new processor, from the process-wide source (main thread).
uint64_t newSeed();

// The fractional part of 43758.5453 sin(v): the painters' stable pseudo-random figures.
double hashOf(double v);

// ---- the tape's processor (tape.cpp) ----

struct xtCh {
  std::array<float, 2048> buf{};
  double a = 0, b = 0, h1 = 0, h2 = 0, n = 0;
};

class xtProc final : public wa::Proc {
 public:
  explicit xtProc(double sampleRate, uint64_t seed = 1) : sr(sampleRate), g(seed) {}
  // Audio thread; allocates nothing.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A fresh start (main thread, the render held): the state of a processor just made, its noise
  // drawn from the seed; the settings stay.
  void fresh(uint64_t seed);

  double warm = 0.5, age = 0.3;
  bool on = true;
  int w = 0;
  double t = 0, drift = 0, dt = 0, dc = 0, drop = 1, dropT = 1;
  std::array<xtCh, 2> s;
  double sr = 48000;
  rng g;
};

// The age low-pass's corner in Hz: 18000 * 0.22^age.
inline double xtCorner(double age) { return 18000 * std::pow(0.22, age); }

// ---- the dust's processor (dust.cpp) ----

struct xnCh {
  double ck = 0, dk = 0.9, lp = 0, t = 0, h = 0;
};

class xnProc final : public wa::Proc {
 public:
  explicit xnProc(double sampleRate, uint64_t seed = 1) : sr(sampleRate), g(seed) {}
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A fresh start (main thread, the render held): the state of a processor just made, its noise
  // drawn from the seed; the settings stay.
  void fresh(uint64_t seed);

  double dust = 0.4, grit = 0.4;
  bool on = true;
  double env = 0, gate = 0;
  int n = 0, pops = 0;
  std::array<xnCh, 2> s;
  double sr = 48000;
  rng g;
  wa::Mail<int> mail;
  int sent = -1;    // the newest report (tests read it with `reports`)
  int reports = 0;  // reports made
};

// ---- the vapor tape's processor (vapor.cpp) ----

class xj2Proc final : public wa::Proc {
 public:
  // Allocates the two tapes of floor(8 sr) samples (main thread).
  explicit xj2Proc(double sampleRate, uint64_t seed = 1);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // Linear read of both tapes at position p (samples, any sign).
  void read(double p, double& c0, double& c1) const;
  // A fresh start (main thread, the render held): the state of a processor just made, its noise
  // drawn from the seed; the settings stay.
  void fresh(uint64_t seed);

  double slow = 0.45, wow = 0.4, haze = 0.4;
  bool stop = false, on = true;
  std::array<std::vector<float>, 2> b;
  int64_t N = 0, w = 0;
  double ph = 0, t = 0, v = 1, spin = 1;
  bool stopped = false;
  std::array<double, 4> lp{};
  double hs = 0, dr = 0, dtg = 0;
  int64_t drT = 0;
  double sr = 48000;
  rng g;
};

// The wash room's response: 2 channels of floor(5.5 sr) samples of darkening noise under a 33 ms
// fade-in and a 1.25/s decay, each channel from its own draws of g.
wa::BufferP xj2Response(double sr, rng& g);

// ---- the fattener's processor (fattener.cpp) ----

struct xgMsg {
  enum Kind : uint8_t { note, panic, other };
  Kind t = other;
  double at = 0, n = 0;
  bool on = false;
};

// The phone measurement: how much of the input a phone speaker loses (dB, 0 or less) and how
// much the output brings back above 250 Hz (dB).
struct xgVis {
  double loss = 0, back = 0;
};

struct xgCh {
  lr4 lowX, lowY;
  double l1 = 0, l2 = 0, x1 = 0, y1 = 0;
  biq hpI, hpO;
};

class xgProc final : public wa::Proc {
 public:
  static constexpr size_t kMsgs = 256, kHeld = 128;
  explicit xgProc(double sampleRate);
  // Audio thread; allocates nothing.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A message arriving on the audio thread at the start of a quantum: queued while its time lies
  // ahead, else handled at once. Past the queue's capacity a message is dropped, except panic,
  // which always applies.
  void arrive(const xgMsg& m);
  // A fresh start (devices::Inst::fresh): filters and followers at rest, no note held or
  // waiting, the harmonics' phase and the tracker from zero. Main thread, while nothing renders.
  void fresh();
  void handle(const xgMsg& m);
  // The bass frequency the harmonics follow: the lowest held note folded under 160 Hz, else the
  // tracked frequency when it lies in 25..200 Hz, else 0.
  double bassHz() const;

  // settings
  double fat = 0.5, color = 0.4, notes = 0.5, split = 0.5, duck = 0.6, duckRel = 0.2;
  bool link = false, on = true;
  // running state
  double env = 0, lowEnv = 0;
  std::array<xgCh, 2> s;
  double sr = 48000;
  std::vector<double> held;
  std::vector<xgMsg> q, run;
  double ph = 0, f0 = 0;
  int64_t zcT = 0, zcLast = 0;
  bool zcPos = false;
  double ke = 0, kpk = 0.05, rin = 0, rout = 0, g = 1, pin = 0, pout = 0, pall = 0;
  double lastSplit = 0.5;
  int n = 0;
  wa::Mail<xgVis> mail;
  xgVis sent;     // the newest measurement put into the mail
  int sends = 0;  // measurements made
  double now = 0;  // the context time of the next quantum's first frame
};

// ---- the fattener device (fattener_device.cpp, fattener_panel.cpp) ----

// "2.1k" / "924": the colour's corner on the value text; "2.1 khz" / "924 hz" on the sea.
std::string xgColorTile(double v);
std::string xgColorText(double v);
// The value text of parameter i ("fat 50%", "color 2.1k", "notes 50%", "split 120").
std::string xgText(size_t i, double v);

struct xg1Dev;
using xg1DevP = std::shared_ptr<xg1Dev>;
// The device behind an instance made by the fattener kind, or null.
xg1DevP xg1Of(const devices::Inst& in);
devices::InstP xg1Create(devices::Host& h);

struct xg1Dev {
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<double()> scale;
  std::function<void()> edited;
  std::shared_ptr<xgProc> proc;
  wa::GainP in, out, side;
  wa::AnalyserP outA;
  std::shared_ptr<devices::scLink> link;
  std::vector<devices::Param> ps;
  double duck = 0.6, backIn = 0.4;
  bool bypass = false, shiftOn = false;
  xgVis vis;

  // the frame and the sea
  ui::DevP dev;
  std::vector<ui::TxtP> vals;
  ui::BtnP phoneB, shiftB, bypB;
  ui::ElP box, cv;
  ui::Surface surf;
  devices::shLayer sh;
  struct d0T {
    double x, y, f, c;
  };
  std::optional<d0T> drag;
  bool hover = false;
  double lastPaint = 0, seaPhase = 0, levelEnv = 0;
  std::vector<float> buf = std::vector<float>(2048);

  double rel() const;
  void apply();
  void setParam(size_t i, double v);
  void send(const xgMsg& m);
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);
  void evolve();
  void layout();
  void buildShift();
  void bind();
  void paint(ui::Ctx& c0);
};

// Clips a painter to its canvas for the rest of its scope.
struct canvasClip {
  ui::Ctx& c;
  canvasClip(ui::Ctx& ctx, double w, double h) : c(ctx) {
    c.Save();
    c.ClipRect(0, 0, w, h);
  }
  ~canvasClip() { c.Restore(); }
  canvasClip(const canvasClip&) = delete;
  canvasClip& operator=(const canvasClip&) = delete;
};

// ---- the two-value pads: tape and dust (tape_deck.cpp, dust_view.cpp) ----

// What the tape and dust devices share: two parameters dragged on one view like an XY pad, a
// bypass button, the settings closure and the saved settings "<p0>", "<p1>", "bypass".
struct padDev {
  virtual ~padDev() = default;
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<double()> scale;
  std::vector<devices::Param> ps;
  bool bypass = false;
  int pushes = 0;  // settings closures queued, for the tests
  wa::GainP in, out;
  ui::DevP dev;
  ui::BtnP bypB;
  ui::ElP box, cv;
  ui::Surface surf;
  struct d0T {
    double x, y, a, b;
  };
  std::optional<d0T> drag;
  double lastPaint = 0;

  // Queues the processor's settings; counts the closure.
  virtual void pushParams() = 0;
  virtual void paint(ui::Ctx& c0) = 0;
  void setParam(size_t i, double v);
  void flipBypass();
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);
  void layout();
  // The view's box and canvas and their listeners. A drag moves parameter 0 along `ax0` and
  // parameter 1 along the other axis: 'v' up by a full range per 200 units, 'h' right per 400.
  void buildView(const char* cls, char ax0, const std::string& keyX, const std::string& keyY);
  double sc() const;
};

struct xc60Dev;
struct xn1Dev;
std::shared_ptr<xc60Dev> xc60Of(const devices::Inst& in);
std::shared_ptr<xn1Dev> xn1Of(const devices::Inst& in);
devices::InstP xc60Create(devices::Host& h);
devices::InstP xn1Create(devices::Host& h);

// "warm 50%", "age 30%   11.4 khz".
std::string xcWarmText(double warm);
std::string xcAgeText(double age);
// The valves' glow colour at glow g.
std::string xcGlow(double g);

struct xc60Dev final : padDev {
  std::shared_ptr<xtProc> proc;
  wa::AnalyserP outA;
  std::vector<float> buf = std::vector<float>(2048);
  double tapeT = 0, levelEnv = 0, wobble = 0, wobT = 0, wobNext = 0, reelAngle = 0;
  rng g{1};  // the painter's wobble
  double glow[2] = {0, 0};  // the valves' last glow (tests)

  void pushParams() override;
  void paint(ui::Ctx& c0) override;
};

// A speck flying up the tonearm.
struct flyT {
  double u = 0, o = 0, v = 0, r = 0;
};

struct xn1Dev final : padDev {
  std::shared_ptr<xnProc> proc;
  int popCount = 0;
  double spin = 0, lift = 1;
  std::vector<flyT> flies;
  rng g{1};  // the painter's specks
  int64_t mailed = 0;                                   // clicks reported so far
  int clusters = 0, fine = 0, spawned = 0, under = 0;  // what the last frame drew (tests)

  void pushParams() override;
  void paint(ui::Ctx& c0) override;
};

// ---- the vapor tape (vapor_deck.cpp) ----

// "slow -3.1", "wow 40", "haze 40", "wash 50".
std::string xjText(size_t i, double v);

// The deck's layout in stage units for a stage of W x H.
struct xjGeom {
  double sx, sy, sw, sh, r;
  ui::pt l, rr, g1, g2;
  ui::Rect win, lab;
  double wx, ww;
};
xjGeom xjDeckGeom(double W, double H);
// The parameter a stage point edits: 0 slow (near a reel), 1 wow (the tape), 2 haze, 3 wash.
int xjDeckZone(const xjGeom& d, double x, double y);

struct xj2Dev;
std::shared_ptr<xj2Dev> xj2Of(const devices::Inst& in);
devices::InstP xj2Create(devices::Host& h);

struct xj2Dev {
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<double()> scale;
  std::function<bool()> playing;  // the transport plays
  std::shared_ptr<xj2Proc> proc;
  wa::GainP in, out, dry, wet;
  wa::BiquadP hp;
  wa::DelayP pre;
  wa::ConvolverP room;
  wa::AnalyserP outA;
  std::vector<devices::Param> ps;
  bool bypass = false, stopOn = false;
  int pushes = 0;
  devices::backList<std::array<double, 4>> hist;
  rng g{1};

  ui::DevP dev;
  std::vector<ui::TxtP> vals;
  ui::BtnP stopB, bypB;
  ui::ElP box, cv;
  ui::Surface surf;
  struct dragT {
    int z;
    double y0, v0;
  };
  std::optional<dragT> drag;
  bool hover = false;
  double hx = 0, hy = 0, W = 0, H = 0;
  // painter
  double lastPaint = 0, stopFade = 1, spinUp = 1, runT = 0, reelAngle = 0, wowT = 0, tapePack = 0.3;
  std::vector<double> rings;
  struct dotT {
    double x, y, s;
  };
  std::vector<dotT> specks;
  std::vector<float> buf = std::vector<float>(1024);
  double speed = 0;  // sp' of the last paint (tests)

  void pushParams();
  void setParam(size_t i, double v);
  void remember();
  void back();
  void randomize();
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);
  void layout();
  void bind();
  double sc() const;
  ui::pt local(const ui::Ev& e) const;
  void paint(ui::Ctx& c0);
};

// ---- the drive's processor (drive.cpp) ----

// The static transfer curve with the output compensation and the bit steps (no rate reduction).
double xdCurve(double x, double drive, double fold, double crush);
// The crush's steps per unit (2^(15 - 13 crush)) and its hold in samples (1 to 25).
inline double xdSteps(double crush) { return std::exp2(15 - 13 * crush); }
inline int64_t xdHold(double crush) { return int64_t(crush * crush * 24) + 1; }

// One path's oversampling and filter state: interpolators for 2x, 4x and 8x, decimators for 2x to
// 1x, 4x to 2x and 8x to 4x, the eight samples at the 8x rate, the clean-low crossover and the
// two tilts' one-pole states.
struct xdCh {
  std::array<halfband, 3> u, d;
  std::array<double, 8> os{};
  lr4 low;
  double tpre = 0, tpost = 0;
};

class xdProc final : public wa::Proc {
 public:
  explicit xdProc(double sampleRate) : sr(sampleRate > 0 && std::isfinite(sampleRate) ? sampleRate : 48000) {}
  // Audio thread; allocates nothing.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;
  // A fresh start: every filter, follower and hold at rest, the rate reduction's phase at 0.
  // Main thread, while nothing renders.
  void fresh();

  double drive = 0.45, fold = 0, crush = 0, mix = 1;
  bool on = true;
  int64_t c = 0;
  std::array<double, 2> h{}, lp{};
  double sr = 48000, tone = 12000, split = 0, dyn = 0, tiltPre = 0, tiltPost = 0;
  int ms = 0;
  double press = 0, pAmt = 0;
  bool scOn = false, autoOn = true;
  std::array<xdCh, 2> ch;
  double lastSplit = 0, env = 0, epk = 0.05, rin = 0, rout = 0, g = 1;
};

// ---- the drive device (drive_device.cpp, drive_view.cpp) ----

// The tone corner in Hz (1000 x 20^v) and the clean-low split in Hz (0 under 0.01, else 40 x 10^v).
inline double xdToneHz(double v) { return 1000 * std::pow(20.0, v); }
inline double xdSplitHz(double v) { return v < 0.01 ? 0 : 40 * std::pow(10.0, v); }
// "drive +16db", "fold 0", "crush 16bit", "mix 100".
std::string xdText(size_t i, double v);
// "flat" or "-6.0 db/oct".
std::string xdTiltText(double t);

// The stage's columns: input scope, the square curve box, the output scope and the mix bar.
struct xdGeom {
  double inX, inW, curveX, curveY, S, outX, outW, mixX;
};
xdGeom xdStageGeom(double W, double H);
// The parameter a stage point edits: 0 drive and fold (the curve), 2 crush (the output scope), 3
// mix (the bar), -1 none (the input scope and the gaps).
int xdStageZone(const xdGeom& g, double x);

// The shift page's settings.
struct xdShift {
  double tone = 0.76, split = 0, dyn = 0, tin = 0.5, tout = 0.5, pAmt = 0.5;
  int ms = 0;
  bool autoOn = true;
};

struct xd1Dev;
using xd1DevP = std::shared_ptr<xd1Dev>;
xd1DevP xd1Of(const devices::Inst& in);
devices::InstP xd1Create(devices::Host& h);

struct xd1Dev {
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<double()> scale, press;
  std::function<void()> edited;
  std::shared_ptr<xdProc> proc;
  wa::GainP in, side, out;
  wa::AnalyserP inA, outA;
  std::shared_ptr<devices::scLink> link;
  std::vector<devices::Param> ps;
  xdShift sx;
  bool bypass = false;
  devices::backList<std::array<double, 4>> hist;
  int pushes = 0;  // settings closures queued, for the tests
  int polls = 0;   // pressure readings sent, for the tests

  ui::DevP dev;
  std::vector<ui::TxtP> vals;
  ui::BtnP rndB, backB, bypB;
  ui::ElP box, cv;
  ui::Surface surf;
  devices::shLayer sh;
  devices::fxShiftP shift;
  struct dragT {
    int z;
    double x0, y0;
    std::array<double, 4> v0;
  };
  std::optional<dragT> drag;
  bool hover = false;
  double hx = 0, hy = 0, W = 0, H = 0;
  std::vector<float> bufIn = std::vector<float>(2048), bufOut = std::vector<float>(2048);
  // What the last paint drew, for the tests: the curve's colour runs (points per run), the bit
  // ticks and the clip markers' x.
  std::vector<std::pair<std::string, int>> runs;
  int ticks = 0;
  double clipL = 0, clipR = 0;
  std::string readout;

  double sc() const;
  void pushParams();
  void setParam(size_t i, double v);
  void remember();
  void back();
  void randomize();
  void evolve();
  void poll();
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);
  void layout();
  void buildShift();
  void bind();
  ui::pt local(const ui::Ev& e) const;
  void press0(double x, double y);
  void move(double x, double y);
  bool wheel(double x, double step);
  void reset(double x);
  void paint(ui::Ctx& c0);
};

// ---- the crush's core and processor (crush.cpp) ----

struct xb12Set {
  double Rate = 0.677, Bits = 0.333, Filt = 0, Jit = 0, Dith = 0;
};

// The five coefficients (b0, b1, b2, a1, a2) of a low-pass section at f (a fraction of the rate).
std::array<double, 5> xb12LP(double f, double Q);

struct xb12Snap {
  std::array<double, 1024> x{}, a{}, h{}, y{};
  std::vector<double> tk, tv;
  double pv = 0, per = 0, sr = 0, fc = 0, rate = 0, q = 0;
  xb12Snap() {
    tk.reserve(2048);
    tv.reserve(2048);
  }
};

struct xb12Core {
  double sr = 48000, ph = 0, next = 1;
  int64_t seed = 22222;
  double h0 = 0, h1 = 0, pa0 = 0, pa1 = 0, px = 0;
  std::array<double, 4> pre0{}, pre1{}, po0{}, po1{};
  std::array<float, 2048> rx{}, ra{}, rh{}, ry{};
  int w = 0;
  int64_t n = 0;
  std::array<double, 2048> tt;
  std::array<float, 2048> tv{};
  int ti = 0;
  xb12Set p;
  double rate = 0, per = 1, q = 1, fc = 0, jit = 0;
  std::array<double, 5> c1{}, c2{};

  // The minimal standard generator's next draw in 0..1.
  double draw() {
    seed = seed * 16807 % 2147483647;
    return double(seed) / 2147483647;
  }
  void calc();
  void set(double rate, double bits, double filt, double jit, double dith);
  double f(std::array<double, 4>& s, double x) const;
  std::pair<double, double> step(double l, double r);
  void snap(xb12Snap& s) const;
};
xb12Core newXb12Core(double sampleRate);

class xb12Proc final : public wa::Proc {
 public:
  explicit xb12Proc(double sampleRate) : core(newXb12Core(sampleRate)), view(core) {}
  // Audio thread; allocates nothing; never waits for the panel.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override;

  xb12Core core, view;
  std::atomic<bool> want{false};
  bool on = true;
  std::mutex mu;
  devices::aF lvl;
};

// ---- the crush device (crush_device.cpp, crush_view.cpp) ----

// 500 x 96^v Hz, 1 + 15 v bits, 2^(3 - 3.25 v) times the clock's Nyquist, and the clock's inverse.
inline double xbClockHz(double v) { return 500 * std::pow(96.0, v); }
inline double xbBitsOf(double v) { return 1 + 15 * v; }
inline double xbFilterMult(double v) { return std::exp2(3 - 3.25 * v); }
double xbClockNorm(double hz);
// "clock 11.0khz", "bits 6.0", "filter open", "jitter 0".
std::string xbText(size_t i, double v);

struct xbArch {
  const char* n;
  double rate[2], bits[2], filt[2], jit[2], dith;
};
extern const std::array<xbArch, 7> xbArchetypes;

// The view's areas: the staircase scope (left .. split), the clock row under it and the spectrum.
struct xbGeom {
  double left, split, top, bottom, clockRow, specL, specR;
};
xbGeom xbViewGeom(double W, double H);
// What a press at (x, y) drags: "scope", "jit", "rate", "filt", or "" for none. nx is the clock's
// Nyquist on the spectrum.
std::string xbPressMode(const xbGeom& g, double x, double y, double rate, double sr);

struct xb12Dev;
using xb12DevP = std::shared_ptr<xb12Dev>;
xb12DevP xb12Of(const devices::Inst& in);
devices::InstP xb12Create(devices::Host& h);

struct xb12Dev {
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<double()> scale;
  std::shared_ptr<xb12Proc> proc;
  wa::GainP in, out;
  std::vector<devices::Param> ps;
  std::array<double, 4> lo{0.3, 0.1, 0, 0}, hi{0.9, 0.75, 1, 0.4};
  double dither = 0;
  std::string archName, archSig;
  struct snapT {
    std::array<double, 4> v;
    double d;
    std::string a, as;
  };
  devices::backList<snapT> hist;
  int pushes = 0;
  devices::fxShellP fr;
  ui::Btn* ditherB = nullptr;
  struct dragT {
    std::string mode;
    double sx, sy;
    std::array<double, 4> v0;
  };
  std::optional<dragT> drag;
  bool hover = false;
  double hx = 0, hy = 0;

  // the view
  double W = 866, H = 226;
  xb12Snap snap;
  xb12Core test = newXb12Core(48000);
  double toneT = 0, tonePh = 0, zoom = 2;
  std::vector<double> win, re, im, pIn, pFilt, pOut, fold, dbIn, dbOut, dbAlias;
  // What the last paint showed, for the tests.
  std::string status, stepsText;
  double aliasDb = -300;
  int start = 0;
  bool knee = false, listening = false;

  double sc() const;
  std::string paramSig() const;
  void pushParams();
  void setParam(size_t i, double v);
  void remember();
  void back();
  void randomize();
  void flipDither();
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);
  void bind();
  void press(double x, double y);
  void move(double x, double y);
  void testTone();
  void spectrum(const std::array<double, 1024>& x, std::vector<double>& out);
  void paint(ui::Ctx& c0);
};

inline double ceil08(double x) {
  double a = x < 0 ? -x : x;
  if (a < 0.8) return x;
  double y = 0.8 + 0.2 * std::tanh((a - 0.8) / 0.2);
  return x < 0 ? -y : y;
}

}  // namespace distortion
