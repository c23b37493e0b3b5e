// The pitch effects: the tuner "xt-53", the retune "xk-7" and the vocoder "xv-40", the first two
// sharing one pitch detector and one way of naming the steps of any equal division of the octave.
//
// | code | device | files |
// |---|---|---|
// | - | pitch detector, note spelling | yin.cpp, spelling.cpp |
// | "xt-53" | tuner | tuner.cpp, glyphs.cpp, tuner_panel.cpp |
// | "xk-7" | retune | retune.cpp, retune_device.cpp, retune_panel.cpp |
// | "xv-40" | vocoder | vocoder.cpp, vocoder_device.cpp, vocoder_panel.cpp |
//
// Design note. Each device runs its sound in one processor between an input and an output gain.
// The detector (`yinDet`) belongs to the processor that made it and runs on the audio thread once
// per hop; it decimates the frame to about 24 kHz so that its cost stays the same at every rate,
// and refines the lag it picks on the full-rate frame. The processors publish their readings in
// `aF` cells, the count of analyses last, and the panels read the count first. Spelling
// (`edoSpell`) is main-thread arithmetic for the painters and tile texts. The vocoder needs no
// pitch: its band layout and coefficients are built on the main thread and sent whole, its notes
// arrive as queued events.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "devices/readout.h"
#include "devices/frames.h"
#include "devices/shell.h"
#include "wa/processor.h"

namespace pitch {

// Registers the kinds with the device registry.
void registerPitch();

// The equal divisions of the octave a user is offered.
extern const std::array<int, 5> edoList;

// ---- the detector ----

// One detection: frequency in Hz (0: none), confidence 0..1, RMS level of the frame.
struct yinRes {
  double f = 0, c = 0, rms = 0;
};

struct yinDet {
  double sr = 0;
  int dec = 1, w = 0, t = 0, tmin = 2;
  double thr = 0.15;
  std::vector<float> fr;       // the full-rate frame, oldest first; the caller fills all of it
  std::vector<double> h, d;    // the decimated frame, the normalised difference by lag
  std::vector<double> refined; // full-rate squared differences around the chosen lag (2 dec + 3)

  // Audio thread; allocates nothing; depends only on `fr`.
  yinRes run();
};

// A detector for sample rate sr finding fmin..fmax Hz, its window wf times the largest lag.
yinDet newYin(double sr, double fmin, double fmax, double wf);

// ---- note spelling ----

// The name of one step: arrows (+ up, - down), accidentals (+ sharps, - flats), the letter.
struct upName {
  int up = 0, sh = 0;
  char l = 0;
};
// The written form: arrows, letter, accidentals ("^c#", "vd", "bb").
std::string spell(const upName& n);
// The natural positions c, d, e, f, g, a, b in n steps.
std::array<int, 7> edoNat(int n);
// One name per step of n steps above c, the cheapest along the chain of fifths; the same list
// for the same n, kept for the life of the process. Main thread.
const std::vector<upName>& edoSpell(int n);

// ---- the tuner ----

// The panel record saved as "state": the view (0 strobe, 1 needle) and the mute.
struct xt53P {
  int64_t View = 0;
  bool Mute = false;
};
std::string xt53State(const xt53P& p);
// Reads a "state" text over p; false, leaving p, for text that is not such a record.
bool xt53ReadState(std::string_view text, xt53P& p);
// The reference pitch in Hz for the "a" value, the division for "edo", the smoothing time
// constant in seconds for "smooth".
double xt53A(double v);
int xt53Edo(double v);
double xt53Tau(double v);
// The value text of parameter i ("a 440hz", "edo 12", "smooth 59ms").
std::string xt53Text(size_t i, double v);

class xt53Proc final : public wa::Proc {
 public:
  static constexpr int kRing = 16384;
  explicit xt53Proc(double sampleRate);
  // Audio thread; allocates nothing.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;

  double sr = 0;
  bool mute = false, on = true;
  std::vector<float> buf = std::vector<float>(kRing);
  int w = 0, c = 0, hop = 256;
  yinDet y;
  // Published for the panel: frequency, confidence and level first, the count of analyses last.
  devices::aF lf, lc, lr, ln;
};

// One row of the tuner's own presets.
struct xt53Preset {
  const char* name;
  double a, edo;
  int64_t view;
  double smooth;
};
extern const std::array<xt53Preset, 6> xt53Presets;

struct xt53Dev;
using xt53DevP = std::shared_ptr<xt53Dev>;
xt53DevP xt53Of(const devices::Inst& in);
devices::InstP xt53Create(devices::Host& h);

// One point of the four-second trace.
struct xt53Rd {
  double t = 0, ca = 0;
  bool ok = false, set = false;
};

struct xt53Dev : devices::shellCore<xt53P, 3> {
  std::shared_ptr<xt53Proc> proc;
  wa::GainP in, out;
  devices::fxShellP fr;
  std::function<double()> scale;
  ui::Btn* muteB = nullptr;
  double sr = 48000;

  // the panel
  double t0 = 0;  // the interface clock at creation, ms
  double W = 866, H = 0, lastPaint = 0, lastCount = -1, lastGood = -10, lastC = 0, shown = 0, B = 0;
  std::array<double, 3> ph{};
  std::vector<xt53Rd> trace = std::vector<xt53Rd>(600);
  size_t ti = 0;
  bool hover = false, shift = false;
  double hx = 0, hy = 0;
  struct dragT {
    std::string mode;
    double a0 = 0, v0 = 0;
  };
  std::optional<dragT> drag;
  // What the last paint showed, for tests and the top line.
  struct shownT {
    bool fresh = false;
    double K = 0, off = 0;
    int64_t L = 0;
    std::string note, cents, hz, target, state, top;
  } seen;

  int edo() const { return xt53Edo(ps[1].V); }
  double A() const { return xt53A(ps[0].V); }
  double clock() const;

  void apply();
  void setOne(size_t i, double v);
  void randomize();
  void preset(size_t i);
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);

  std::string zone(double x, double y) const;
  void paint(ui::Ctx& c0);
  void press(double x, double y);
  void moveDrag(double x, double y);
  std::string cursorAt(double x, double y) const;
  void wheel(double x, double y, double step);
  void dbl(double x, double y);
};

// ---- the retune ----

// The settings the retune's processor works with, replaced whole.
struct xk7Live {
  int64_t edo = 0, key = 0;
  std::array<int8_t, 53> st{};
  double tau = 0, human = 0, keep = 1;
  bool low = false, on = true;
};
struct xk7An {
  double t = 0, ratio = 1, T = 0;
  bool voiced = false;
};
struct xk7Mk {
  double pos = 0, T = 0;
  bool voiced = false;
};
// Frames between analyses.
int64_t xk7Hop(bool low, double sr);
// The delay in frames of the normal or low-latency mode.
int64_t xk7Latency(bool low, double sr);

class xk7Proc final : public wa::Proc {
 public:
  static constexpr int64_t kRing = 32768;
  explicit xk7Proc(double sampleRate);
  // Audio thread; allocates nothing.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  void reset(bool low);
  // A fresh start (devices::Inst::fresh): the rings silent, no analysis or mark kept, the frame
  // count from zero. Main thread, while nothing renders.
  void fresh() {
    n = 0;
    std::fill(in.begin(), in.end(), 0.f);
    an = {};
    mk = {};
    reset(low);
  }
  struct near {
    bool voiced;
    double pos, T;
  };
  near nearest(double x) const;
  void analyze();
  void grain(int64_t count);

  double sr = 0;
  xk7Live p;
  std::vector<float> in = std::vector<float>(2 * kRing), out = std::vector<float>(2 * kRing);
  int64_t n = 0;
  yinDet yN, yL;
  yinDet* y = nullptr;
  bool low = false;
  int64_t hop = 0, c = 0, L = 0;
  double tmax = 0, tu = 0;
  std::array<xk7An, 128> an{};
  int anW = 0, anC = 0;
  std::array<xk7Mk, 256> mk{};
  int mkW = 0, mkC = 0;
  double mkNext = 0, sc = 0, off = 0, held = 0;
  int64_t tgt = -1;
  std::atomic<bool> mu{false};  // held while either side copies the snapshot; only ever tried
  std::atomic<bool> want{false};
  std::vector<float> hin = std::vector<float>(1024), hout = std::vector<float>(1024);
  std::vector<int16_t> htg = std::vector<int16_t>(1024, -1);
  int64_t hw = 0;
  std::vector<float> sIn = std::vector<float>(1024), sOut = std::vector<float>(1024);
  std::vector<int16_t> sTg = std::vector<int16_t>(1024, -1);
  int64_t sW = 0;

 private:
  static int64_t at(int64_t pos) { return ((pos % kRing) + kRing) % kRing; }
};

// The tuning state saved as "state".
struct xk7P {
  int64_t Edo = 0, Scale = 6;
  std::vector<int8_t> St = std::vector<int8_t>(12, 1);
  bool Low = false;
};
struct xk7Scale {
  const char* name;
  std::vector<double> cents;  // empty: every step
};
extern const std::array<xk7Scale, 7> xk7Scales;
std::vector<int8_t> scaleMask(int n, int64_t s);
std::string xk7State(const xk7P& p);
// Reads a "state" text over p; false, leaving p, for text that is not such a record.
bool xk7ReadState(std::string_view text, xk7P& p);

struct xk7Preset {
  const char* name;
  int64_t edo, sc;
  double key, human, keepF, speed;
};
extern const std::array<xk7Preset, 6> xk7Presets;

struct xk7Dev;
using xk7DevP = std::shared_ptr<xk7Dev>;
xk7DevP xk7Of(const devices::Inst& in);
devices::InstP xk7Create(devices::Host& h);

struct xk7Dev : devices::shellCore<xk7P, 4> {
  std::shared_ptr<xk7Proc> proc;
  wa::GainP in, out;
  devices::fxShellP fr;
  std::function<double()> scale;
  ui::Btn* lowB = nullptr;
  double sr = 48000;
  xk7Live sent;  // the last record sent

  wa::AnalyserP inA, outA;

  // the panel
  double W = 866, H = 0, lo = 36;
  int64_t oct = 3;
  bool hover = false, shift = false;
  double hx = 0, hy = 0;
  struct dragT {
    std::string mode;
    double sx = 0, sy = 0;
    std::array<double, 4> v0{};
    int64_t key0 = 0;
    bool moved = false;
  };
  std::optional<dragT> drag;
  std::vector<float> cIn = std::vector<float>(1024, NAN), cOut = std::vector<float>(1024, NAN);
  std::vector<int16_t> cTg = std::vector<int16_t>(1024, -1);
  int64_t cW = 0;
  std::vector<float> specIn = std::vector<float>(1024), specOut = std::vector<float>(1024);
  std::string status;  // the status line of the last paint
  struct valleyT {
    bool found = false;
    int64_t k = 0;
    double lo = 0, hi = 0;
  };

  int edoN() const { return edoList[size_t(std::clamp<int64_t>(rec.Edo, 0, 4))]; }
  int64_t keyStep() const { return int64_t(std::floor((edoN() - 1) * ps[0].V + 0.5)); }
  std::string text(size_t i, double v) const;
  void fitSteps();
  void apply();  // the push of the live settings
  void setOne(size_t i, double v);
  void setKey(int64_t k);
  void setEdo(int64_t i);
  void randomize();
  void preset(size_t i);
  int latency() const;
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);

  double plotW() const { return W - 226; }
  double sideX() const { return W - 202; }
  double stepX(double s) const { return 8 + plotW() * (s - lo + 0.5) / (2.0 * edoN()); }
  double xStep(double x) const { return 2.0 * edoN() * (x - 8) / plotW() + lo - 0.5; }
  int stepState(int64_t m);
  valleyT valley(double x);
  double washY(double x);
  std::string zoneAt(double x, double y) const;
  std::string pitchText(double x) const;

  void paint(ui::Ctx& c0);
  void press(double x, double y);
  void moveDrag(double x, double y);
  void release(double x, double y);
  std::string cursorAt(double x, double y) const;
  void wheel(double x, double y, double step);
};
std::string xk7FreqText(double f);

// ---- the vocoder ----

// A band-pass section (b1 is 0) and the state of one section.
struct xv40Bq {
  double b0 = 0, b2 = 0, a1 = 0, a2 = 0;
};
struct xv40Z {
  double z1 = 0, z2 = 0;
};
// A high-pass section with its state.
struct xv40Hp {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
};
// A band-pass of 0 dB peak at f (at most 0.45 sr) and quality q.
xv40Bq xv40BP(double sr, double f, double q);
// A high-pass of Q 0.707 at f.
xv40Hp xv40HP(double sr, double f);

// The settings the vocoder's processor works with, replaced whole.
struct xv40Live {
  static constexpr int kMax = 40;
  int n = 16;
  std::array<double, kMax> fa{}, fs{};
  std::array<xv40Bq, kMax> ca{}, cs{};
  double atk = 0.004, rel = 0.03, unv = 0.5, mix = 1;
  int wave = 0;
  bool sc = false, on = true, ok = false;
};
// One voice of the built-in carrier.
struct xv40V {
  double root = 0, f = 0, vel = 0, ph1 = 0, ph2 = 0, env = 0;
  double dt = 0, d1 = 0, d2 = 0;  // phase steps of f, f detuned up and down, cycles per frame
  bool gate = false, on = false;
};
// One queued note event, at context time t.
struct xv40Ev {
  double t = 0, n = 0, vel = 0;
  bool on = false;
};

class xv40Proc : public wa::Proc {
 public:
  static constexpr int kVoices = 16, kQueue = 256;
  explicit xv40Proc(double sampleRate);
  // Audio thread; allocates nothing. Input 1 is the voice, input 2 the sidechain carrier.
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // Audio thread: queues a note event in time order; a full queue drops a note-on and plays a
  // note-off at once, so no voice is left held.
  void queue(const xv40Ev& e);
  // Audio thread: the queue emptied and every voice released.
  void panic();
  // A fresh start: filters, envelopes, voices, queue and random state as when made.
  void fresh();
  void voiceOn(double note, double f, double vel);
  void apply(bool on, double note, double vel);

  double sr = 0;
  xv40Live p;
  std::array<std::array<xv40Z, 2>, xv40Live::kMax> mz{}, cz{};
  std::array<double, xv40Live::kMax> em{}, ec{}, lv{};
  xv40Hp hp;
  double eHF = 0, eAll = 0;
  std::array<xv40V, kVoices> vs{};
  std::array<xv40Ev, kQueue> evs{};
  int nev = 0;
  uint32_t rng = 22222;
  // Published for the panel once per quantum.
  std::array<devices::aF, xv40Live::kMax> lLv, lEm, lEc;
  devices::aF lSib, lCar;
};

// The further settings saved as "state".
struct xv40P {
  double Lo = 100, Hi = 8000, Atk = 4, Rel = 30;
  int64_t Wave = 0;
};
// The carrier names, in the order of `Wave`.
extern const std::array<const char*, 4> xv40Waves;
std::string xv40State(const xv40P& p);
// Reads a "state" text over p, clamped; false, leaving p, for text that is not such a record or
// whose Hi is not above 0.
bool xv40ReadState(std::string_view text, xv40P& p);
// The band pairs for a "bands" value.
int xv40Bands(double v);
// The value text of parameter i ("bands 16", "formant +0.0st", "hiss 50", "mix 100").
std::string xv40Text(size_t i, double v);
// The processor's settings from the four values and the record.
xv40Live xv40Build(const std::array<double, 4>& v, const xv40P& p, double sr, bool sc, bool on);

struct xv40Preset {
  const char* name;
  std::array<double, 4> v;
  xv40P p;
};
extern const std::array<xv40Preset, 6> xv40Presets;

// The panel's frequency axis: 40 Hz at x 8 to 16 kHz at x 600, and back.
double xv40X(double f);
double xv40F(double x);
std::string xv40FreqText(double f);

struct xv40Dev;
using xv40DevP = std::shared_ptr<xv40Dev>;
xv40DevP xv40Of(const devices::Inst& in);
devices::InstP xv40Create(devices::Host& h);

struct xv40Dev : devices::shellCore<xv40P, 4> {
  std::shared_ptr<xv40Proc> proc;
  wa::GainP in, out, side;
  devices::fxShellP fr;
  std::shared_ptr<devices::scLink> link;
  ui::BtnP scB;
  std::function<double()> scale;
  double sr = 48000;
  xv40Live sent;  // the last record sent

  // the panel
  double t0 = 0;  // the interface clock at creation, ms
  double W = 866, H = 0;
  bool hover = false, shift = false;
  double hx = 0, hy = 0;
  struct dragT {
    std::string mode;
    double sx = 0, sy = 0;
    std::array<double, 4> v0{};
    xv40P p0;
  };
  std::optional<dragT> drag;
  std::string top;  // the top line of the last paint
  // What the last paint drew of each string, for tests: straight or wobbling, lit or dim.
  struct stringT {
    bool straight = true, lit = false;
  };
  std::vector<stringT> strings;
  bool meter = false, arrow = false;

  std::array<double, 4> vals() const { return {ps[0].V, ps[1].V, ps[2].V, ps[3].V}; }
  bool linked() const;
  std::string scName() const;
  xv40Live build() const;
  void apply();
  void setOne(size_t i, double v);
  void randomize();
  void preset(size_t i);
  void listen(double note, double vel, double time, bool on);
  base::ObjP params(bool defs) const;
  void set(const base::Obj& s);

  double X() const { return W - 202; }
  std::string zone(double x, double y) const;
  void paint(ui::Ctx& c0);
  void press(double x, double y);
  void moveDrag(double x, double y);
  std::string cursorAt(double x, double y) const;
  void wheel(double x, double y, double step);
};

// ---- seven-segment note glyphs ----

// The lit segments of a character ("abcdeg" for a), empty for one the table lacks.
std::string_view xt53Segs(char ch);
// Draws one character with its top-left corner at (x, y), h high; returns its width.
double xt53Glyph(devices::fxD& d, char ch, const std::string& col, double x, double y, double h, double lw);
// Draws a spelled note name and its octave at (x, y) in size s.
void xt53Note(devices::fxD& d, const upName& n, int64_t oct, const std::string& col, double x, double y, double s);

}  // namespace pitch
