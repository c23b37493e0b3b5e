// The distortion and lo-fi effects: the fattener "xg-1" and the filter blocks they share.
//
// | code | device | files |
// |---|---|---|
// | "xg-1" | fattener (bass heard on small speakers) | fattener.cpp, fattener_device.cpp, fattener_panel.cpp |
// | (shared) | half-band 2x interpolator and decimator, crossover low-pass | halfband.cpp |
//
// Design note. Each device runs its sound in one processor (`xgProc`) between an input and an
// output gain; a sidechain gain feeds the processor's second input from the channel the device's
// sidechain link (`devices::scLink`) names. The main thread keeps the parameters and, after every
// change, hands all of them to the processor in one closure on the context's send queue, so a
// change lands whole between two quanta. Notes of the channel reach the processor as timed
// messages, queued in storage sized at creation and handled at the start of the quantum they fall
// due in. The processor mails its phone measurement back every 2048 frames.
//
// The filter blocks run per sample in 64-bit floating point. The graph engine's wave shaper has
// its own half-band pair (float32, block-wise inside a node); the one here sits inside the
// processors' per-sample chains, where a block-wise float32 filter cannot go and where the
// processors' models ask for double precision.
//
// Everything runs on the main thread except `Process` of the processors and the blocks they
// call, which run on the audio thread and allocate nothing.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "base/json.h"
#include "devices/contract.h"
#include "devices/shift.h"
#include "wa/processor.h"

namespace wa {
class AnalyserNode;
}

namespace distortion {

// Registers the kinds with the device registry.
void registerDistortion();

// ---- half-band filters and the crossover (halfband.cpp) ----

// The 31 taps of the half-band low-pass (a Blackman-windowed sinc cut at a quarter of the higher
// rate), normalised to sum to 1; built before any audio runs, read-only afterwards.
extern const std::array<double, 31> hbTaps;

// A 2x interpolator or a 2x decimator over `hbTaps`: one instance is used in one direction only.
// The taps at even distances from the centre are zero up to rounding and are not multiplied; the
// histories are rings written twice so that every sum reads one straight run.
struct halfband {
  std::array<double, 32> up{};  // the interpolator's last 16 inputs, twice
  std::array<double, 32> dn{};  // the decimator's last 16 odd-position samples, twice
  std::array<double, 16> dc{};  // the decimator's last 8 even-position samples, twice
  int ui = 0, di = 0, ci = 0;

  // Two samples at twice the rate for one input sample. Audio thread.
  void upsample(double x, double& y0, double& y1);
  // One sample for two at the higher rate, filtered at the position of b. Audio thread.
  double downsample(double a, double b);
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

inline double ceil08(double x) {
  double a = x < 0 ? -x : x;
  if (a < 0.8) return x;
  double y = 0.8 + 0.2 * std::tanh((a - 0.8) / 0.2);
  return x < 0 ? -y : y;
}

}  // namespace distortion
