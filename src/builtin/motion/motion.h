// The modulation effects: chorus "xc-3", ring modulator / frequency shifter "xr-1", flanger
// "xf-1" and phaser "xf-6".
//
// | code | device | files |
// |---|---|---|
// | "xc-3" | chorus | chorus.cpp, chorus_stage.cpp |
// | "xr-1" | ring (ring modulator and frequency shifter) | ring.cpp, ring_stage.cpp |
// | "xf-1" | flanger | flanger.cpp, flanger_device.cpp, flanger_panel.cpp |
// | "xf-6" | phaser | phaser.cpp, phaser_device.cpp, phaser_stage.cpp |
//
// Design note. Each device runs its sound in one processor (`xc3Proc`, `xr1Proc`) between an
// input and an output gain. The main thread keeps the four parameters; after every change the
// apply step hands all of them to the processor in one closure on the context's send queue, so a
// change lands whole between two quanta. The processor mails small records back (the voice phases
// of the chorus, the flanger's delay) once per 1024 frames; the stage turns its own picture
// between two mails from the panel clock. Analysers feed the stages' traces and spectra. The
// phaser publishes its sweep through atomic read-outs (`aF`) instead. The flanger also takes
// timed messages (notes, the playback anchor, panic) in queues sized at
// creation, handled at the start of the quantum they fall due in.
//
// Everything here runs on the main thread except `Process` of the processors, which runs on the
// audio thread and allocates nothing.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/shell.h"
#include "devices/readout.h"
#include "devices/shift.h"
#include "wa/processor.h"

namespace wa {
class AnalyserNode;
}

namespace motion {

// floor for the per-sample paths: without SSE4.1 std::floor is a library call. Exact for finite
// values of magnitude below 2^63; others go to std::floor.
inline double ffloor(double x) {
  if (!(std::fabs(x) < 9.0e18)) return std::floor(x);
  double t = double(int64_t(x));
  return t > x ? t - 1 : t;
}

// Registers the kinds with the device registry: chorus, ring, flanger, phaser.
void registerMotion();

// ---- chorus ----

// Rate multipliers of the six voices, shared by the processor and the stage.
extern const std::array<double, 6> xc3Mul;
// Voices for a "voices" value: 1 to 6.
int xc3Count(double voices);
// The value text of parameter i ("rate 0.27hz", "depth 3.8ms", "voices 3", "mix 50").
std::string xc3Text(size_t i, double v);

class xc3Proc final : public wa::Proc {
 public:
  explicit xc3Proc(double sampleRate);
  // Audio thread; allocates nothing.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // A fresh start (devices::Inst::fresh): the voices' phases, gains and pans and the delay line as
  // just made; the settings stay.
  void fresh();

  double rate = 0.35, depth = 0.4, voices = 0.4, mix = 0.5;
  bool on = true;
  std::array<double, 6> ph{}, vg{}, pan{};
  double dep = 0, dry = 1, wet = 0;
  std::array<std::vector<float>, 2> buf;
  int w = 0;
  double sr = 0;
  int n = 0;
  wa::Mail<std::array<double, 6>> mail;
};

struct xc3Dev;
using xc3DevP = std::shared_ptr<xc3Dev>;

// The device behind an instance made by the chorus kind, or null.
xc3DevP xc3Of(const devices::Inst& in);
devices::InstP xc3Create(devices::Host& h);

// The record the chorus keeps beyond its four values: none.
struct xc3Rec {};

struct xc3Dev : devices::shellCore<xc3Rec, 4> {
  std::shared_ptr<xc3Proc> proc;
  wa::GainP in, out;
  wa::AnalyserP inA;
  devices::fxShellP fr;
  std::function<double()> scale;
  double sr = 48000;

  // the stage
  double W = 0, H = 0, last = -1;
  bool hover = false, shift = false;
  double hx = 0, hy = 0;
  std::array<double, 6> ph{};  // the phases shown; each mail resets them
  std::vector<float> wave = std::vector<float>(2048);
  struct dragT {
    int z;
    double x0, y0;
    std::array<double, 4> v0;
  };
  std::optional<dragT> drag;

  // The set, apply, randomize and bypass steps.
  void apply();
  void setOne(size_t i, double v);
  void randomize();
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);

  // Stage geometry (stage units) and the zone under x: 0 rate, 1 the lanes, 3 mix.
  double gx() const { return 80; }
  double lw() const { return W - 152; }
  double mx() const { return W - 48; }
  double ty() const { return 16; }
  double lh() const { return H - 32; }
  int zone(double x) const;

  void paint(ui::Ctx& c0);
  void press(double x, double y);
  void moveDrag(double x, double y);
  std::string cursorAt(double x, double y) const;
  void wheel(double x, double y, double step);
  void dbl(double x, double y);
};

// ---- ring modulator and frequency shifter ----

// The Hz text: "19.6hz" below 100, "196hz" from there on.
std::string xr1Hz(double f);
// The value text of parameter i ("freq 196hz", "shift ring", "wobble 0", "mix 70").
std::string xr1Text(size_t i, double v);
// The allpass coefficients of the two chains, first section first.
extern const std::array<double, 4> xr1A1, xr1A2;

// The filter state of one output channel.
struct xr1Ch {
  std::array<double, 16> c1{}, c2{};  // x1, x2, y1, y2 of each section
  double d = 0;                        // the first chain's output one frame ago
};

class xr1Proc final : public wa::Proc {
 public:
  explicit xr1Proc(double sampleRate) : sr(sampleRate) {}
  // Audio thread; allocates nothing.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // A fresh start (devices::Inst::fresh): the filters at rest, the carrier and its wobble at
  // their start; the settings stay.
  void fresh() {
    ch = {};
    ph = lfo = f = 0;
  }

  double freq = 0.62, shift = 0, wob = 0, mix = 0.7;
  bool on = true;
  std::array<xr1Ch, 2> ch;
  double ph = 0, lfo = 0, f = 0, sr = 0;
};

struct xr1Dev;
using xr1DevP = std::shared_ptr<xr1Dev>;
xr1DevP xr1Of(const devices::Inst& in);
devices::InstP xr1Create(devices::Host& h);

struct xr1Rec {};

// A spectrum peak (Hz, dB) of the stage.
struct xr1Pk {
  double f, v;
};

struct xr1Dev : devices::shellCore<xr1Rec, 4> {
  std::shared_ptr<xr1Proc> proc;
  wa::GainP in, out;
  wa::AnalyserP inA, outA;
  devices::fxShellP fr;
  std::function<double()> scale;
  double sr = 48000;

  // the stage
  double W = 0, H = 0, last = 0, wph = 0;
  bool hover = false, shift = false;
  double hx = 0, hy = 0;
  std::vector<float> inSpec = std::vector<float>(1024), outSpec = std::vector<float>(1024);
  std::vector<xr1Pk> peaks;  // the kept peaks of the last paint, loudest first
  struct dragT {
    int z;
    double x0, y0;
    std::array<double, 4> v0;
  };
  std::optional<dragT> drag;

  void apply();
  void setOne(size_t i, double v);
  void randomize();
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);

  // Stage geometry (stage units): the plot from px to px + pw, the mix zone from mx.
  double px() const { return 16; }
  double pw() const { return W - 88; }
  double mx() const { return W - 48; }
  double ty() const { return 24; }
  double by() const { return H - 32; }
  double X(double hz) const;
  double Hz(double x) const;
  int zone(double x, double y) const;
  void step(double x, double y);

  void paint(ui::Ctx& c0);
  void press(double x, double y);
  void moveDrag(double x, double y) { step(x, y); }
  std::string cursorAt(double x, double y) const;
  void wheel(double x, double y, double step);
  void dbl(double x, double y);
};

// ---- flanger ----

// A message to the flanger's processor: a note, the playback anchor or panic.
struct xfMsg {
  enum Kind : uint8_t { note, anchor, panic, other };
  Kind t = other;
  double at = 0, n = 0;
  bool on = false;
  std::array<double, 3> anchorV{};  // position in quarter notes, context time, tempo
  bool play = false;
};

// The LFO waveform for phase x, in -1..1: 0 sine, 1 triangle, 2 ramp up, 3 ramp down.
double xfShape(int shape, double x);

class xfProc final : public wa::Proc {
 public:
  static constexpr size_t kMsgs = 256, kHeld = 128;
  explicit xfProc(double sampleRate);
  // Audio thread; allocates nothing.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t0) override;
  // A message arriving on the audio thread at the start of a quantum: queued when it lies later
  // than the current time, else handled at once. Past the queue's capacity a message is dropped,
  // except panic, which always applies.
  void arrive(const xfMsg& m);
  // A fresh start (devices::Inst::fresh): the comb silent, the sweep at its start, no note held
  // or waiting, the glides arrived. While nothing renders.
  void fresh();
  void handle(const xfMsg& m);
  // The value x samples behind the write index of ring j, by four-point cubic interpolation.
  double read(int j, double x) const;

  double sr = 0;
  // settings
  double rate = 0, ctr = 0, swing = 0, fb = 0, dry = 1, wet = 0;
  int shape = 0, mode = 0, restart = 0;
  double width = 0;
  bool tz = false, freeze = false, sync = false;
  double cycle = 0;
  // playback anchor
  double ab = 0, at = 0, abpm = 0;
  bool playing = false;
  // running state
  std::array<std::vector<float>, 2> buf;
  int w = 0;
  double ph = 0, env = 0, cS = 0, sS = 0, fS = 0, dS = 0, wS = 0;
  std::vector<double> held;
  double tune = 0;
  std::vector<xfMsg> q, run;
  double tauNow = 0;
  int n = 0;
  double plp1 = 0, plp2 = 0, pf0 = 0, pT = 0, pLast = 0, pEnv = 0;
  bool pPos = false;
  wa::Mail<double> mail;
  bool init = false;
  double now = 0;  // the context time of the next quantum's first frame
};

// The tempo divisions of the synced rate.
struct xfDiv {
  double v;  // bars
  const char* s;
};
extern const std::array<xfDiv, 8> xfDivs;
int xfDivAt(double rate);
// The comb's steady-state response in dB at f Hz for the delay tau, feedback gain g and the dry
// and wet gains.
double xfResp(double f, double tau, double g, double dry, double wet);

struct xf1Dev;
using xf1DevP = std::shared_ptr<xf1Dev>;
xf1DevP xf1Of(const devices::Inst& in);
devices::InstP xf1Create(devices::Host& h);

struct xf1Dev {
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<double()> bpm, scale;
  std::function<double()> beat;
  std::function<bool()> beatHeld;
  std::function<bool()> playing;
  std::function<void()> edited;
  std::shared_ptr<xfProc> proc;
  wa::GainP in, out;
  wa::AnalyserP outA;
  std::vector<devices::Param> ps;
  double delay = 0.45, delay0 = 0.45;
  bool sync = false, invert = false, bypass = false;
  int shape = 0, moved = 0, starts = 1;
  double width = 1;
  bool tape = false, hold = false;
  double lastTempo = 0, shown = 0;
  // The playback anchor last sent, and how many late looks in a row were passed over since.
  struct anchorT {
    double beat = 0, at = 0, bpm = 0;
    bool play = false, set = false;
    int late = 0;
  } sentA;

  // the frame
  ui::DevP dev;
  ui::BtnP syncB, invB, bypB;
  devices::shLayer sh;
  devices::fxShiftP shift;
  ui::ElP comb, cv, tilesEl;
  ui::Surface surf;
  std::vector<ui::Tile> tiles;
  std::vector<float> spec = std::vector<float>(1024);
  double dragX = 0, dragD = 0;

  double tempo() const;
  // The 50 ms look at the transport: sends the playback anchor to the processor. The transport
  // holds a channel's position at the end of the sixteenth it last heard until the main thread
  // hears the next one, so a look taken in that moment lies behind the sweep's own line: a look
  // less than half a beat behind the anchor in use (same tempo, still playing) is passed over,
  // at most a second's worth in a row (the line it keeps runs on the same clock and tempo, so it
  // does not drift); anything else (a loop, a jump, a tempo change, a stop) is sent.
  static constexpr int kLateLooks = 20;
  void anchorLook();
  double hz() const;
  double centre() const { return 0.0005 * std::pow(20.0, delay); }
  double depthS() const { return ps[1].V * centre() * 0.95; }
  double gain() const { return 0.95 * ps[2].V * (invert ? -1 : 1); }
  double dryG() const { return bypass ? 1 : std::cos(M_PI / 2 * ps[3].V); }
  double wetG() const { return bypass ? 0 : std::sin(M_PI / 2 * ps[3].V); }
  double quarters() const;
  std::string tileText(size_t i) const;

  void apply();
  void send(const xfMsg& m);
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);
  void evolve();
  void layout();
  void paintComb(ui::Ctx& c0);
};

// ---- phaser ----

// The phaser's parameter record. The first four fields mirror the four controls; the shape has
// 32 points (`nTab` 0 means none: both positions then sit at 0.5).
struct xf6P {
  double Stages = 0, Fb = 0, Range = 0, Rate = 0;
  int64_t Src = 0;
  double Ctr = 0.53, Spread = 0.25, Limp = 0.45;
  std::array<double, 32> Tab{};
  int nTab = 32;
};
// What the processor and the stage make of a record.
struct xf6M {
  int n = 2;
  double fb = 0, oct = 0, fc = 0, lo = 0, hi = 0, rt = 0;
};
extern const std::array<double, 24> xf6Scatter;
xf6M xf6Map(const xf6P& p);
double xf6StageF(const xf6M& m, int j, double limp, double pos);
double xf6Limp(double ph, double rt, double limp, double dt);
// The shape at phase x, interpolated, the last point leading back to the first.
double xf6At(const xf6P& p, double x);
// A new shape of the name ("limp", "sine", "tri", "ramp", "fall", "steps", "wander"; empty picks
// one), its draws from r.
std::array<double, 32> xf6Shape(const std::string& name, const std::function<double()>& r);
// The record as its saved "state" text (the four control fields written as 0) and back; false,
// leaving out alone, for text that is not such a record or whose shape has not 32 points.
std::string xf6State(const xf6P& p);
bool xf6ReadState(std::string_view text, xf6P& out);

class xf6Proc final : public wa::Proc {
 public:
  explicit xf6Proc(double sampleRate) : sr(sampleRate) {}
  // Audio thread; allocates nothing.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // A fresh start (devices::Inst::fresh): the stages at rest, the sweep, the follower and the
  // sample-and-hold (its generator too) at their start; the settings stay.
  void fresh() {
    s = {};
    fv = {};
    ph = env = 0;
    shc = 1;
    pos = {};
    tg = {};
    k = 0;
    seed = xf6Proc(sr).seed;
  }
  void coef();
  // The sample-and-hold's own generator: uniform in [0, 1).
  double draw();

  xf6P p;
  xf6M m;
  bool ok = false, on = true;
  std::array<std::array<double, 24>, 2> s{}, a{};
  std::array<double, 2> fv{};
  double ph = 0, env = 0, shc = 1;
  std::array<double, 2> pos{}, tg{};
  int64_t k = 0;
  double sr = 0;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  devices::aF lastPh, lastL, lastR;
  std::array<double, 24> scat{};
  double scatLimp = -1;  // the limp amount scat was made for
};

// The stage layout for a stage width.
struct xf6Lay {
  double ladX = 8, ladY = 28, px = 72, py = 24, pw = 0, ph = 160, stripY = 192, panX = 0, panY = 32, panW = 200,
         panH = 184;
  explicit xf6Lay(double W) : pw(W - 304), panX(W - 216) {}
  double xOfHz(double f) const { return px + pw * std::log(f / 20) / std::log(1000.0); }
  double hzAtX(double x) const { return 20 * std::pow(1000.0, std::clamp((x - px) / pw, 0.0, 1.0)); }
  double yOfDb(double d) const { return py + ph * std::clamp((24 - d) / 60, 0.0, 1.0); }
};
std::string xf6HzText(double f);
std::string xf6RateText(double v);
// The response the stage draws: P + 1 points (x, level in dB) across the plot.
std::vector<std::pair<double, double>> xf6Curve(const xf6M& m, int P, double limp, double pos, double sr,
                                                const xf6Lay& L);

struct xf6Dev;
using xf6DevP = std::shared_ptr<xf6Dev>;
xf6DevP xf6Of(const devices::Inst& in);
devices::InstP xf6Create(devices::Host& h);

struct xf6Dev : devices::shellCore<xf6P, 4> {
  std::shared_ptr<xf6Proc> proc;
  wa::GainP in, out;
  wa::AnalyserP an;
  devices::fxShellP fr;
  std::function<double()> scale;
  std::function<double()> rnd;  // the randomize source (the process-wide one)
  double sr = 48000;

  // the stage
  double W = 866;
  bool hover = false, shift = false;
  double hx = 0, hy = 0;
  std::vector<double> posL, posR;
  std::vector<float> spec = std::vector<float>(1024);
  int notches = 0;
  std::string status;
  struct dragT {
    std::string mode;
    double sx = 0, sy = 0;
    xf6P s0;
    std::array<double, 4> v0{};
    int li = -1;
    double lv = 0;
  };
  std::optional<dragT> drag;

  void syncCtl();
  void apply();
  void setOne(size_t i, double v);
  void randomize();
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);

  void paint(ui::Ctx& c0);
  void press(double x, double y);
  void moveDrag(double x, double y);
  std::string cursorAt(double x, double y) const;
  void wheel(double x, double y, double step);
};

}  // namespace motion
