// The modulation effects: chorus "xc-3" and ring modulator / frequency shifter "xr-1".
//
// | code | device | files |
// |---|---|---|
// | "xc-3" | chorus | chorus.cpp, chorus_stage.cpp |
// | "xr-1" | ring (ring modulator and frequency shifter) | ring.cpp, ring_stage.cpp |
//
// Design note. Each device runs its sound in one processor (`xc3Proc`, `xr1Proc`) between an
// input and an output gain. The main thread keeps the four parameters; after every change the
// apply step hands all of them to the processor in one closure on the context's send queue, so a
// change lands whole between two quanta. The processor mails small records back (the voice phases
// of the chorus, the carrier of the ring) once per 1024 frames; the stage turns its own picture
// between two mails from the panel clock. An analyser on the input feeds the stage's traces.
//
// Everything here runs on the main thread except `Process` of the processors, which runs on the
// audio thread and allocates nothing.
#pragma once
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/shell.h"
#include "wa/processor.h"

namespace wa {
class AnalyserNode;
}

namespace motion {

// Registers the kinds with the device registry: chorus, ring.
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

}  // namespace motion
