// The lo-fi FM keys "xj-8": patches and the state record, the voice builder, the FM and tape
// processor, the preview pattern and the device.
//
// Design note. A note is built whole on the main thread (`xjBuild`) from the current patch: FM
// pairs with their envelopes, an optional tine click and an optional pad layer of four band-limited
// saws and a sub triangle under a sweeping low-pass. The voice travels to the processor (`xjProc`)
// inside an "on" message; the processor sums the voices, widens them with a two-tap chorus and
// runs them through the tape (a wobbling delay, soft saturation, the haze low-pass and a low cut),
// with cassette hiss on its second output. Every sine is read from the shared table
// (devices/sine_table.h). Voices the processor lets go of return to the main thread through a
// fixed ring (`keysReturn`) and are freed there. The wash reverb and compressor are stock nodes.
//
// Threads: everything but `xjProc::send`, `handle`, `Process` and `render` is main thread; those
// run on the audio thread (or a closure under the graph lock) and allocate nothing.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "keys_return.h"
#include "wa/processor.h"
#include "ui/keep.h"
#include "wa/wa.h"

namespace keyboards {

// ---- patches and the state record ----

struct xjOp {
  double Cr = 0, Mr = 0, Index = 0, IdxS = 0, IdxDec = 0, Level = 0, A = 0, D = 0, S = 0, R = 0, Det = 0;
};
struct xjTine {
  double Ratio = 0, Level = 0;
};
struct xjPad {
  double Level = 0, Det = 0, A = 0, Bright = 0;
};
struct xjPatch {
  std::string Name;
  std::vector<xjOp> Ops;
  std::optional<xjTine> Tine;
  std::optional<xjPad> Pad;
  double Sub = 0;
};
struct xjS {
  xjPatch Patch;
  std::string Name;
  int64_t Voice = 0, Prog = 0, Key = 0;
  double Slow = 0.5, Wow = 0.45, Haze = 0.5, Wash = 0.55;
  int64_t Seed = 7;
};

inline constexpr size_t xjOpMax = 8;  // operators a loaded patch keeps
inline constexpr int64_t xjSeedMax = (int64_t(1) << 53) - 1;  // seeds survive a JSON number

// The three starting voices, a new list on every call: "e.piano", "bell", "pad".
std::vector<xjPatch> xjPresets();
// The default record (a copy of the first voice, named "e.piano").
xjS xjDefault();
// The reading record of a load: the default with an empty name.
xjS xjReading();
std::string xjPatchText(const xjPatch& p);
std::string xjStateText(const xjS& s);
// A deep copy by writing the patch as JSON and reading it back.
xjPatch xjClonePatch(const xjPatch& p);
// Reads JSON text into `into` by the record's reading rules (names in any case, unknown names
// ignored, absent ones kept, objects read into what is there, arrays of their own length, a null
// tine or pad removed). False (and `into` untouched) when the text is not JSON or a value has the
// wrong type. Repairs: `Prog` outside the table becomes 0, at most eight operators, numbers held
// to their ranges (see fmkeys.cpp).
bool xjStateRead(const std::string& text, xjS& into);

// ---- tape controls ----

int64_t xjSlowShift(double slow);  // -(7 slow rounded, halves away from zero)
double xjHazeCut(double haze);     // 9000 * 0.12^haze
double xjWowDepth(double wow);     // 0.0005 + 0.0045 wow
double xjWowRate(double wow);      // 0.3 + 0.5 wow
double xjFlutter(double wow);      // 0.00035 wow
double xjHiss(double haze);        // 0.012 haze
// Any key but "slow", "wow" and "haze" names Wash.
double* xjFieldOf(xjS& s, const std::string& key);
std::string xjText(const std::string& key, const xjS& s);
std::string xjVoiceText(const xjS& s);

// ---- voices ----

struct xjEnv {
  double v = 0, peak = 0, ai = 0, dk = 0, sus = 0, rk = 0;
  int64_t st = 0;
};
xjEnv xjE(double sr, double a, double peak, double d, double s, double r);

struct xjOpS {
  double cp = 0, mp = 0, cf = 0, mf = 0;
  xjEnv amp, idx;
  bool mod = false;
};
struct xjTineS {
  double tp = 0, cp = 0, tf = 0, cf = 0;
  xjEnv dev, amp;
};
struct xjPadS {
  std::array<double, 4> ph{}, f{};
  double sp = 0, z1 = 0, z2 = 0, fc0 = 0, fc1 = 0, rmp = 0;
  xjEnv amp;
};
inline constexpr int64_t xjHeld = std::numeric_limits<int64_t>::max();
struct xjVoice {
  double n = 0, vel = 0;
  std::vector<xjOpS> ops;
  bool hasTine = false, hasPad = false;
  xjTineS tine;
  xjPadS pad;
  int64_t age = 0, end = xjHeld;
};
// The voice of note n (unshifted) at velocity vel for dur seconds (0 or less: until released).
std::unique_ptr<xjVoice> xjBuild(const xjPatch& p, double slow, double n, double vel, double dur, double sr);

// ---- the processor ----

enum class xjT { on, off, b, p, panic };
struct xjMsg {
  xjT t = xjT::p;
  double at = 0, n = 0;
  xjVoice* v = nullptr;  // "on": owned by the message until handled
  double cut = 0, wd = 0, wr = 0, fd = 0, hiss = 0;
};
inline constexpr size_t xjVoiceMax = 40;

class xjProc final : public wa::Proc {
 public:
  // Main thread: the rings are sized here. The seed starts the hiss generator (splitmix64).
  explicit xjProc(double sampleRate, uint64_t seed = 0x76617070);
  ~xjProc() override;

  void send(double now, const xjMsg& m);
  void handle(const xjMsg& m);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // One quantum of n frames: the tape signal added into L0, R0, the hiss into L1, R1.
  void render(float* L0, float* R0, float* L1, float* R1, int n, double t);
  double rand01();
  // Main thread, while nothing renders: no voice, queue, chorus or tape memory, the LFOs and bend
  // at rest, the hiss generator from seed; the last tape settings stay.
  void fresh(uint64_t seed);
  void reap() { back.reap(); }

  std::vector<xjVoice*> vs;
  std::vector<xjMsg> q;
  double sr, cut = 0, wd = 0, wr = 0, fd = 0, hiss = 0;
  std::vector<double> cb;
  size_t ci = 0;
  std::array<std::vector<double>, 2> wb;
  size_t wi = 0;
  std::array<double, 4> ph{}, lz{};
  std::array<double, 2> hz{}, nz{};
  double bt = 1, br = 1;
  bool on = false;
  uint64_t rng;
  keysReturn<xjVoice> back;
  int64_t dropped = 0;
};
using xjProcP = std::shared_ptr<xjProc>;

// ---- the preview pattern and randomize ----

struct xjProgRow {
  const char* name;
  std::array<std::vector<int>, 4> chords;
};
const std::vector<xjProgRow>& xjProgs();
struct xjNote {
  double beat, note;
};
const std::vector<xjNote>& xjMelody();
std::vector<xjNote> xjSnapMelody(size_t row);
// A varied copy of a starting voice, every draw from `u` (uniform in [0, 1)).
xjPatch xjRandomPatch(const std::function<double()>& u);
const std::vector<std::string>& xjNameHeads();
const std::vector<std::string>& xjNameTails();
// One note the pattern plays: note, velocity, start offset in seconds, length in seconds.
struct xjPlayed {
  double n, vel, t, dur;
};
// The notes of `bars` bars of the pattern of the state at tempo bpm (72 when not above 0), times
// from the pattern's start.
std::vector<xjPlayed> xjPattern(const xjS& s, int bars, double bpm);

// ---- the device ----

struct xjDev;
using xjDevP = std::shared_ptr<xjDev>;
devices::InstP xj8Create(devices::Host& h);
xjDevP xjOf(const devices::Inst& in);
void registerFmKeys();

// One flying glyph of the note feedback: start point, speed in pixels a second, start angle,
// birth time (interface ms), glyph kind and colour.
struct xjPop {
  double x = 0, y = 0, vx = 0, vy = 0, a = 0, t0 = 0;
  int k = 0;
  std::string col;
};
// The stage's scene layout, rows in canvas pixels (see fmkeys_panel.cpp).
struct xjLayout {
  std::vector<std::array<double, 4>> rings, zig, squ, dots, sq, bits;
  std::vector<std::array<double, 5>> tri;
  std::vector<std::array<double, 2>> cross;
};
// One hit region of the stage: a control key and drag axis, or a note to play.
struct xjReg {
  double x = 0, y = 0, w = 0, h = 0;
  std::string key;
  char axis = 0;
  double play = 0;
  std::string cursor;
};
// Builds the scene layout for a seed and patch on a W x H canvas; equal inputs, equal layouts.
xjLayout xjBuildScene(uint64_t seed, const xjPatch& p, double W, double H);
inline constexpr size_t xjPopMax = 120;

struct xjDev {
  wa::ContextP ac;
  xjProcP proc;
  wa::ProcessorP node;
  wa::GainP dry, washG, outG;
  wa::DelayP pre;
  wa::ConvolverP conv;
  wa::CompressorP comp;
  xjS st;
  bool dirty = true;
  std::vector<double> held;
  struct {
    bool on = false;
    std::array<double, 4> from{}, to{};
    double t0 = 0;
  } morph;
  int64_t sceneSeed = -1;
  std::function<double()> bpm;
  std::function<bool()> playing;
  std::function<double()> scale;
  std::vector<xjPop> pops;
  std::vector<double> hits;  // interface ms of the newest notes, at most 12
  double lastHit = -9e9;  // nothing flashes before the first note
  xjLayout scene;
  double sceneW = -1, sceneH = -1;
  std::vector<xjReg> regs;
  // The stretches of the scene that stand from paint to paint (kept.h) with their regions: the
  // ring sets, the dot grids with the pad squares and tine crosses, and the title row. What turns,
  // crawls, wobbles or flickers between them is painted on every frame. How often the scene's
  // figures were made.
  struct keptRegs {
    ui::keptPart part;
    std::vector<xjReg> regs;
  };
  std::array<keptRegs, 3> kept;
  uint64_t sceneMade = 0;
  // The grain's own generator (keysRand01), drawn from anew on every paint: the process's random
  // source, which the randomizers draw from, is left to them.
  uint64_t grainRng = 0x6772616e;
  struct {
    bool on = false;
    std::string key;
    char axis = 0;
    double v0 = 0, x0 = 0, y0 = 0;
  } drag;
  int hover = -1;  // index into regs, or -1
  double px = 0, py = 0;
  std::weak_ptr<xjDev> self;
  bool gone = false;
  int64_t lost = 0;
  int64_t pSent = 0;  // tape messages sent, one a settle that found changes
  // panel
  ui::DevP dev;
  ui::TxtP label;
  ui::BtnP voiceB;
  std::array<ui::TxtP, 4> vals;  // slow, wow, haze, wash
  ui::ElP stage, cv;
  ui::Surface surf;
  ui::KeyRowP keys;

  double now() const;
  void sendMsg(const xjMsg& m);
  void playNote(double n, double vel, double at, double dur);
  void holdNote(double n, double vel);
  void releaseNote(double n);
  void nextVoice();
  void randomizeState();
  void playPattern(int bars);
  void morphStep();
  void settle();
  void panic();
  devices::flatT flat();
  void setParams(const base::Obj& o);
  void showNote(double n, double vel);
  void dispose();
  // panel (fmkeys_panel.cpp)
  void buildPanel(const devices::Host& h);
  void layout();
  void paintStage(ui::Ctx& c);
  // The region under a stage point: the last one registered that holds it, or -1.
  int hitTest(double x, double y) const;
  // The pointer handlers of the stage, on stage points.
  void press(int button, double x, double y);
  void move(double x, double y);
  bool wheel(double x, double y, double step);  // true when the wheel changed a control
  void dblclick(double x, double y);
};

}  // namespace keyboards
