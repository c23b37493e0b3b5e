// The block family: the block synth "vo-24", whose sound is a rack of blocks.
//
// | code | device | files |
// |---|---|---|
// | "vo-24" | block synth | catalogue.cpp, oscillators.cpp, compile.cpp, voices.cpp, sources.cpp, bodies.cpp, shapers.cpp, controls.cpp, space.cpp, rack.cpp, sounds.cpp, randomize.cpp, layout.cpp, faces.cpp, summary.cpp, mod_column.cpp, painting.cpp, editing.cpp, device.cpp |
//
// Design note. The catalogue (`xwDefs`, catalogue.cpp) describes the 24 block types once at
// start; everything else reads it without a lock. The panel keeps the instrument as a rack
// (`xwState`, rack.cpp): fixed keys, mix and out blocks, a voice chain and a shared chain that may
// hold two-column splits, modulators, wires and four bar slots, saved as JSON text. From the rack
// it derives a graph description (`xwGraph`) and compiles it on the main thread into a program
// (`xwProg`, compile.cpp): the nodes in processing order split into a global, a voice and a shared
// pass, with fresh block states made only for the pass that runs each new node. The program
// travels to the audio thread inside a closure of the context's send queue; there the engine
// (`xwEng`, voices.cpp) moves the states of surviving blocks (same id, type and pass) into it and
// swaps it in, so the closure carries the replaced program back to be freed off the audio thread.
// Notes, values, tables, samples, tempo and panic travel the same way as `xwMsg` records. The
// engine renders every sample in three passes (global modulators, each sounding voice, the
// shared stereo chain); the blocks' processing lives in sources.cpp, bodies.cpp, shapers.cpp,
// controls.cpp and space.cpp. Every 2048 frames it mails a fixed-size visual record back. The
// engine draws its noise from a generator of its own (`xwRng`), seeded by the device.
//
// Threads: the rack, the compiler and the device run on the main thread; `xwEng::send`,
// `handle`, `adopt` and the render loop run on the audio thread and allocate nothing.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace blocks {

// Registers "vo-24" with the device registry. Main thread, once at start.
void registerBlocks();

// ---- the catalogue (catalogue.cpp) ----

enum Ty : uint8_t {
  tKeys, tEnv, tLfo, tRandom, tSteps, tWave, tPartials, tNoise, tSample, tString, tTube, tPlate,
  tComb, tFilter, tFold, tDrive, tRing, tAmp, tMix, tDelay, tChorus, tVerb, tWidth, tOut, tCount
};

// A display rule: all of the block's values in catalogue order, and the value shown.
using xwFmtFn = std::string (*)(const std::vector<double>& all, double v);

struct xwIO {
  std::string k;
  bool audio = false;
  std::string m;  // the parameter this input moves, or empty
};
struct xwPm {
  std::string k;
  double d = 0;
  xwFmtFn f = nullptr;
};
struct xwDef {
  std::string t, g;
  Ty ty = tKeys;
  std::vector<xwIO> ins;
  std::vector<xwPm> ps;
  int in(std::string_view k) const;  // position of an input key, or -1
  int pm(std::string_view k) const;  // position of a parameter key, or -1
};

// The catalogue by type text; filled on first use, read-only afterwards (any thread).
const std::map<std::string, xwDef, std::less<>>& xwDefs();
// The entry of a type, or null ("split" and unknown types have none).
const xwDef* xwFind(std::string_view t);
const xwDef& xwDefOf(Ty t);
// The family of a type: "gen", "body" or empty.
std::string_view xwFamily(std::string_view t);
bool xwIsMod(std::string_view t);
bool xwIsSpace(std::string_view t);
bool xwIsStereo(Ty t);
bool xwIsGlobal(Ty t);

extern const char* const xwShapeNames[4];
extern const char* const xwFilterModes[4];
struct xwDiv {
  double q;
  const char* text;
};
extern const xwDiv xwDelayDivs[6];
extern const xwDiv xwLfoDivs[7];
extern const xwDiv xwStepDivs[4];
extern const char* const xwPlateKinds[3];

// nearest: halves away from zero (as std::round, inline: the render loop calls it every frame).
inline double xwNear(double x) {
  double a = std::fabs(x);
  if (!(a < 4503599627370496.0)) return x;  // 2^52 and past: whole already (or not a number)
  double t = double(int64_t(a));
  if (a - t >= 0.5) t += 1;
  return std::copysign(t, x);
}
inline int xwIdx(int n, double x) {
  if (!(x >= 0)) x = 0;
  if (x > 1) x = 1;
  int i = int(x * n);
  return i < n - 1 ? i : n - 1;
}
std::string xwSpct(double x);
std::string xwHzf(double x);
std::string xwTf(double x);
std::string xwStf(double x);
// The display text of parameter i of a type given all values (a missing one at its default).
std::string xwShow(const xwDef& d, size_t i, const std::vector<double>& vals);

// ---- oscillator shapes and tables (oscillators.cpp) ----

// The polyBLEP edge correction at phase t for a phase step dt; the four shapes (sine, triangle,
// saw, square) and their morph. Inline: the oscillators call them every frame.
inline double xwBlep(double t, double dt) {
  if (!(dt > 0)) return 0;
  if (t < dt) {
    double x = t / dt;
    return 2 * x - x * x - 1;
  }
  if (t > 1 - dt) {
    double x = (t - 1) / dt;
    return x * x + 2 * x + 1;
  }
  return 0;
}

inline double xwW1(int shape, double t, double dt) {
  switch (shape) {
    case 0:
      return std::sin(2 * std::numbers::pi * t);
    case 1:
      return 1 - 4 * std::fabs(t - 0.5);
    case 2:
      return (2 * t - 1) - xwBlep(t, dt);
    default: {
      double t2 = t + 0.5;
      if (t2 >= 1) t2 -= 1;
      return (t < 0.5 ? 1.0 : -1.0) + xwBlep(t, dt) - xwBlep(t2, dt);
    }
  }
}

inline double xwWv(double t, double dt, double c) {
  if (!(c >= 0)) c = 0;
  int i = int(std::min(2.0, std::floor(c)));
  double r = c - i;
  if (r < 0.0001) return xwW1(i, t, dt);
  if (r > 0.9999) return xwW1(i + 1, t, dt);
  return xwW1(i, t, dt) * (1 - r) + xwW1(i + 1, t, dt) * r;
}

// Ten 1024-point tables from harmonic bars and a tilt at rate r.
std::vector<float> xwTabs(const std::vector<double>& bars, double tilt, double r);
// The built-in struck tine at rate r.
std::vector<float> xwTine(double r);

// The engine's own generator (mulberry32): a fixed algorithm the tests reproduce.
struct xwRng {
  uint32_t s = 1;
  uint32_t next() {
    uint32_t z = (s += 0x6D2B79F5u);
    z = (z ^ (z >> 15)) * (z | 1u);
    z ^= z + (z ^ (z >> 7)) * (z | 61u);
    return z ^ (z >> 14);
  }
  double u() { return next() / 4294967296.0; }
};

// ---- engine records (compile.cpp, voices.cpp) ----

struct xwGNode {
  std::string id, t;
  std::vector<double> p, s;
};
struct xwGWire {
  std::string a, b;
  int bp = 0;
  double amt = 0;
};
struct xwGraph {
  int64_t ver = 0;
  std::vector<xwGNode> nodes;
  std::vector<xwGWire> wires;
};

// Kinds of messages.
enum class Mk : uint8_t { none, on, off, p, tab, buf, bpm, graph, panic };
Mk xwKind(std::string_view t);

struct xwProg;
// One message to the engine. `prog` is the compiled form of a "graph" (made by `xwPrepare`).
struct xwMsg {
  std::string t;
  double at = 0, n = 0, vel = 0;
  std::shared_ptr<xwGraph> g;
  std::string id;
  std::vector<double> p, s;
  std::vector<float> d;
  double sr = 0, bpm = 0;
  std::unique_ptr<xwProg> prog;
};

// The running state of one block in one context.
struct xwSt {
  bool ok = false;  // made for a pass (its lines sized); a state that is not runs silent
  double ph[3] = {0, 0.37, 0.71};
  double b0 = 0, b1 = 0, b2 = 0, br = 0;
  double pos = -1;
  std::vector<float> buf;
  int64_t w = 0;
  double lp = 0, env = 0;
  double y1[12] = {}, y2[12] = {}, c1[12] = {}, c2[12] = {}, gn[12] = {}, ge[12] = {};
  int64_t k = 0;
  double a = 0, b = 0;
  double s[4] = {}, y4 = 0;
  double pi = 0.0001, po = 0.0001, g = 1;
  double dcx = 0, dcy = 0;
  double v = 0, tg = 0;
  int stage = 0;
  bool gate = false;
  std::vector<float> L, R;
  double dt = 0, lpL = 0, lpR = 0;
  std::vector<float> vb;  // eight comb rings of vbN
  std::vector<float> a1, a2;
  int64_t vbN = 4096, aN = 1024;
  double vlp[8] = {};
  double x[2] = {}, y[2] = {};
  // Results of the costly functions of values that seldom change, by argument: each block type
  // gives the slots its own meaning. A key that is not a number never matches.
  double mk[6] = {NAN, NAN, NAN, NAN, NAN, NAN}, mv[6] = {};
  double vkey = NAN;   // the verb's size its offsets were taken for
  int64_t voff[10] = {};
};
// A fresh state of a type at a rate (lines sized for the type; the verb's rings by the rate).
xwSt xwFresh(Ty t, double sr);

struct xwIn {
  int src = 0, k = 0;
  double amt = 0;
  bool audio = false;
  uint8_t cls = 0;  // the source's pass (a Cls), settled by the compile
  uint8_t j = 0;    // the input it reaches
  double mul = 1;   // what the source is multiplied by: the amount on a control input, else 1
};

enum Cls : uint8_t { cVoice, cGlobal, cShared };

// How a node's inputs are gathered from its wires laid out input by input: where each input's
// wires begin (and the last one's end), and each input's scale.
struct xwFeed {
  std::array<int, 5> at{};
  std::array<double, 4> sc{1, 1, 1, 1};
  bool scaled = false;
};

struct xwN {
  std::string id;
  Ty ty = tKeys;
  int idx = 0;
  std::array<double, 4> p{};
  int np = 0;
  std::array<double, 16> s{};
  int ns = 0;
  std::array<std::vector<xwIn>, 4> ins;
  std::array<bool, 4> has{};
  std::array<double, 4> sc{1, 1, 1, 1};
  std::array<int, 4> mi{-1, -1, -1, -1};
  int nin = 0, pi = -1, tune = -1;
  Cls cls = cVoice;
  bool stereo = false, scaled = false;
  // Every wire into the node, input by input in wire order: what the render loop walks.
  std::vector<xwIn> flat;
  xwFeed feed;  // `flat`'s layout by input with the inputs' scales, for the render loop
  int nc = 0, w0 = 0, w1 = 0, s0 = 0;
  double gph = 0;
  const float* tabs = nullptr;
  const float* buf = nullptr;
  int64_t bn = 0;
  double bsr = 0;
};

// Where a node stood in the previous program, for moving its states.
struct xwShape {
  std::string id;
  Ty ty;
  Cls cls;
};

inline constexpr int kVoices = 8;
inline constexpr int kVisNodes = 64;

// A compiled graph with the states of its new nodes; made on the main thread.
struct xwProg {
  int64_t ver = 0;
  double sr = 48000;
  std::vector<xwN> nodes;
  std::vector<int> gOrder, vOrder, sOrder, exp;
  bool fade = true;
  int keys = -1, mix = -1, out = -1;
  std::vector<int> from;  // per node: the previous program's index whose states it takes, or -1
  std::vector<xwSt> gs, ss0, ss1;
  std::array<std::vector<xwSt>, kVoices> vst;
  std::array<std::vector<double>, kVoices> vO;
  std::vector<double> gO, sL, sR, vsL, vsR;
  std::vector<float> pk, cv;
  // Whether the voice pass may run node by node over a stretch of frames: no voice node reads a
  // node after it (a feedback pair's one-frame delay) and no block draws from the generator on
  // every frame, so the order of work changes nothing. What that pass works in, sized here:
  // `gB` each global node's frames (by its place in `gOrder`), `vB` each voice node's frames,
  // `aL`/`aR` the voices' sums into each `exp` slot; `vw` every voice node's wires as pointers
  // into those frames (`n.w0`..`n.w1`), per voice. `across`: the pass may also go node by node
  // across the held voices, two at a time, which changes no draw from the generator (at most one
  // block draws, a string on its strike).
  bool blk = false, across = false;
  std::vector<double> gB, aL, aR;
  std::array<std::vector<double>, kVoices> vB;
  struct Wire {
    const double* s;
    double mul;
    int j;
  };
  std::array<std::vector<Wire>, kVoices> vw;
  // The shared nodes' wires as pointers to their sources' left and right values (`gO`, `vsL`/`vsR`
  // or `sL`/`sR`), laid out as `flat` from each shared node's `s0`.
  struct SWire {
    const double* l;
    const double* r;
    double mul;
  };
  std::vector<SWire> sw;
  std::vector<int> gpos;
  std::vector<xwShape> shape() const;
};

// Compiles a graph at a rate; `prev` is the program it replaces (as `shape` gives it), so only
// new nodes get fresh states. Main thread. Unknown types and wires out of range are dropped,
// short or non-finite values take the defaults.
std::unique_ptr<xwProg> xwCompile(const xwGraph& g, const std::vector<xwShape>& prev, double sr);

struct xwV {
  bool on = false, gate = false, trig = false;
  double note = 60, f = 261.6, tf = 261.6, vel = 0.8;
  int64_t age = 0, rel = 0, quiet = 0;
  double fd = 1, gl = 0.7, gr = 0.7, gk = 1;
  int64_t gt = 0;
};

// The visual record: fixed storage, so mailing it never allocates.
struct xwVis {
  int64_t ver = 0;
  int n = 0;
  std::array<float, kVisNodes> pk{}, cv{}, ph{};
  std::array<double, kVoices> held{};
  int nh = 0, nv = 0;
};

// A timed message waiting in the engine (the kinds that carry no lists).
struct xwTimed {
  Mk k = Mk::none;
  double at = 0, n = 0, vel = 0, bpm = 0;
};

// One entry of the table or sample store.
struct xwStore {
  std::string id;
  std::vector<float> d;
  double sr = 0;
};

class xwEng final : public wa::Proc {
 public:
  // Main thread: every list the audio side uses is sized here.
  explicit xwEng(double rate);

  // ---- audio thread (or a closure run under the graph lock); none allocates ----
  // A message with the context time at the start of the quantum: handled now or queued.
  void send(xwMsg& m, double now);
  void handle(xwMsg& m);
  void handleTimed(const xwTimed& m);
  // Moves the states of surviving nodes into the program and swaps it in; the replaced program
  // goes back in `p`.
  void adopt(std::unique_ptr<xwProg>& p);
  void noteOn(double n, double v);
  void noteOff(double n);
  void panic();
  void Process(std::span<const wa::Port> inputs, std::span<const wa::Port> outputs, double time) override;
  // One quantum into L and R (written, not added).
  void render(float* L, float* R, double time);
  // A fresh start: voices idle, states fresh in place (main thread, while nothing renders).
  void fresh(uint64_t seed);

  // the block processing (sources.cpp .. space.cpp)
  double proc(xwN& n, xwSt& st, xwV& v, const double* I);
  void proc2(xwN& n, xwSt& st, const double* IL, const double* IR, double& oL, double& oR);
  double P(const xwN& n, const double* I, int i) const;
  double pf(const xwN& n, const xwV& v, const double* I, xwSt& st) const;
  double ag(xwSt& st, double x, double y) const;

  double sr, bpm = 120, agk;
  double isr;  // 1 / sr
  std::unique_ptr<xwProg> g;
  std::array<xwV, kVoices> voices;
  xwV V0;
  std::vector<xwTimed> q;  // sorted by `at`, capacity kQueue
  std::array<double, 256> held{};
  int nheld = 0;
  int64_t age = 0, gt = 0, cnt = 0;
  std::vector<xwStore> tabs, bufs;  // fixed slot count
  std::vector<float> pluck;  // 6001 floats
  xwRng rng;
  double fadeK = 1;
  wa::Mail<xwVis> mail;
  xwVis vis;
  uint64_t dropped = 0;  // timed messages lost to a full queue
  // A test's probe: the first output slot of one node per frame (voice 0 or the shared left).
  float* tap = nullptr;
  int tapNode = -1;

  static constexpr size_t kQueue = 4096;

 private:
  void storeIn(std::vector<xwStore>& st, xwMsg& m, bool table);
  void resolve(xwN& n);
  void frame(int i, double t, float& l, float& r);
  // The three passes of one frame; `voiceStep` adds the voice into `vsL`/`vsR` and is false once
  // the voice has ended.
  void globalStep(int i);
  bool voiceStep(int vi, int i);
  void sharedStep(int i, float& l, float& r);
  // Frames a..b-1 with no message due between them, the voice pass node by node where it may.
  void stretch(int a, int b, float* L, float* R);
  void voiceBlock(int vi, int a, int b);
  // The held voices' nodes node by node, two voices at a time, with each voice's pitch per frame
  // into `vf`; `voiceEnd` then takes each voice's peaks and sums.
  void voicesAcross(const int* vs, int nv, int a, int b, double (*vf)[wa::Quantum]);
  void voiceEnd(int vi, int a, int b, const double* vf);
  void glide(xwV& v, double* vf, int a, int b);
  void mailVis();
  void voiceCfg(int& n, double& gk) const;
};
using xwEngP = std::shared_ptr<xwEng>;

// Prepares a message on the main thread for the engine: compiles a graph against the previous
// program's shape (updated), and drops data the engine must not see (short tables, empty or
// rateless samples, non-finite notes, tempi and values). False when the message is to be dropped.
bool xwPrepare(xwMsg& m, std::vector<xwShape>& shape, double sr);

// ---- the rack (rack.cpp) ----

struct xwNode;
using xwNodeP = std::shared_ptr<xwNode>;
struct xwNode {
  std::string ID, T;
  std::vector<std::pair<std::string, double>> P;  // sorted by key
  std::vector<double> Bars, S;
  std::vector<std::vector<xwNodeP>> Cols;
  double get(std::string_view k, bool& found) const;
  double* val(std::string_view k);
  void put(const std::string& k, double v);
};
struct xwPlug {
  std::string M, B, K;
  double Amt = 0;
};
struct xwSlotRef {
  std::string ID, K;
};
struct xwState {
  xwNodeP Keys, Mix, Out;
  std::vector<xwNodeP> Voice, Shared, Mods;
  std::vector<xwPlug> Plugs;
  std::array<std::optional<xwSlotRef>, 4> Bar;
};

std::vector<double> xwDefaultBars();
std::vector<double> xwDefaultSteps();
std::vector<xwNodeP> xwBlocksIn(const std::vector<xwNodeP>& list);

// The rack of one device with its panel-side state.
struct xwRack {
  xwState st;
  int64_t idCounter = 0;
  int64_t graphVer = 0;
  std::vector<std::string> graphIDs;
  std::vector<xwNodeP> graphBlocks;
  struct vz {
    double lv = 0, cv = 0, ph = 0;
  };
  std::map<std::string, vz> levels;
  std::vector<double> heldNotes;
  int voiceCount = 0;
  std::vector<std::string> unfed, voiceIDs, sentBufs;
  // How messages leave (the device sends them to its engine); the sample table for "buf".
  std::function<void(xwMsg&&)> out;
  std::shared_ptr<const std::vector<float>> sample;
  double rate = 48000;

  xwNodeP mkBlock(const std::string& t, const std::vector<std::pair<std::string, double>>& vals = {});
  xwNodeP mkSplit(std::vector<xwNodeP> a, std::vector<xwNodeP> b);
  xwState freshRack();
  static xwPlug mkPlug(const xwNodeP& m, const xwNodeP& b, const std::string& k, double amt);
  static xwSlotRef mkSlotRef(const xwNodeP& b, const std::string& k);
  std::vector<xwNodeP> allBlocks() const;
  xwNodeP blockByID(const std::string& id) const;
  int slotOf(const std::string& id, const std::string& k) const;
  std::string xwFmt(const xwNode& b, const std::string& k) const;
  std::string stateText() const;
  void repairRack();
  // Derives the graph (pruning wires and slots) and sends it with its tables and samples first.
  xwGraph buildGraph();
  void sendGraph();
  void sendParams(const xwNode& b);
  void sendTable(const xwNode& b);
  void commitEdit(const std::string& before, const std::function<void()>& edited);
  void onVis(const xwVis& v);
  double levelOf(const std::string& id) const;
  bool isLit(const std::string& id) const { return levelOf(id) > 0.01; }
};

// The text form of a rack, and back: a text that does not parse, or lacks a fixed block of its
// type, gives nothing. Types the catalogue lacks are dropped and "mods" keeps modulators only.
std::string xwRackText(const xwState& s);
std::optional<xwState> xwReadRack(std::string_view text);
// Clamps what a loaded rack holds (values, bars, steps to 0..1, wire amounts to -1..1, wires of
// non-finite amounts go), renumbers repeated ids and keeps the editor's limits (32 chain blocks,
// 4 modulators). Called by repairRack.
void xwTidy(xwState& s);
std::vector<double> xwValues(const xwNode& b);  // in catalogue order, missing ones at defaults

// ---- built-in sounds (sounds.cpp) ----

struct xwSound {
  const char* name;
  xwState (*make)(xwRack& r);
};
extern const std::array<xwSound, 5> xwSounds;

// ---- randomize (randomize.cpp) ----

// Scatters a fresh block's values by up to 0.25 around the defaults ("tune" and the fixed keys
// excepted), then writes the fixed values.
xwNodeP xwJitter(const xwNodeP& b, const std::vector<std::pair<std::string, double>>& fixed);
// A whole new rack from the recipe, drawing from the process's random source.
xwState xwRandomRack(xwRack& r);

// ---- the rack's layout (layout.cpp) ----

struct xwCellV {
  std::string k, s1, s2;
  double x = 0, y = 0, w = 0, w1 = 0;
  int line = 0;
};
struct xwCellS {
  std::string k;
  double cx = 0, cy = 0;
};
struct xwCells {
  double h = 44, ix = 0, iy = 0, iw = 0, ih = 0, nx = 0, ny = 0;
  std::vector<xwCellV> vals;
  std::vector<xwCellS> socks;
};
// One placed card; `arr` is the block list that holds it (none for the out block).
struct xwLB {
  xwNodeP it;
  const std::vector<xwNodeP>* arr = nullptr;
  int idx = -1;
  double x = 0, y = 0, w = 0, h = 0;
  bool split = false;
  double colX[2] = {0, 0}, colW = 0;
  char sect = 'v';
  std::optional<xwCells> c;
  bool fixed = false;
};
struct xwSlot {
  const std::vector<xwNodeP>* arr = nullptr;
  int i = 0;
  double w = 0;
};
struct xwLayout {
  std::vector<xwLB> blocks;
  std::optional<ui::Rect> gap;
  double keysY = 40, mixY = 76, bottom = 0;
};
// One registered hit region of the last paint. `id` names the block of a "val", "bars", "card",
// "block" or "word" hit and the source of a "plug" or "pamt" hit; `k` the key of a "val" hit, the
// type of a "tile" hit and "<target>.<key>" of a wire's hits, whose wire is `plug` (its index in
// the rack's wire list at the paint).
struct xwHit {
  std::string kind, id, k;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool st = false;
  xwNodeP it;
  const std::vector<xwNodeP>* arr = nullptr;
  int idx = -1, plug = -1;
  double bx = 0, by = 0, w = 0, note = 0;
  double bbx = 0, bby = 0, bbw = 0, bbh = 0;
};
// One socket painted by the last paint: its block and input key, centre on screen, section and the
// wire shown in it (an index into the rack's wire list, or -1).
struct xwSock {
  std::string n, k;
  double cx = 0, cy = 0;
  char sect = 'v';
  int plug = -1;
};
// The gesture the layout needs to know of: a block being moved or a new one from the tray.
struct xwDragLite {
  bool live = false, block = false, isNew = false;
  xwNodeP blk;
  std::optional<xwSlot> slot;
};
// The stage's view state shared by layout, painter and editor.
struct xwView {
  double viewH = 558, scrollGoal = 0, scrollY = 0, scrollMax = 0, scrollSeen = 0;
  std::vector<xwHit> hits;
  bool clip = false, roomForBlock = true;
  std::optional<xwHit> hover;
  double px = 0, py = 0;
  double prevPaint = 0;
  bool painted = false;
  xwDragLite drag;
  std::vector<xwSock> socks;
  // The texts of the last paint: what, in which colour, where.
  struct txt {
    std::string s, col;
    double x = 0, y = 0;
  };
  std::vector<txt> texts;
  // When each block was put into the rack (seconds), and each card's animated y.
  std::map<std::string, double> bornAt;
  std::map<std::string, double> shownY;
};

// The width of a text in the regular 11-pixel face.
double labelW(const std::string& text);
xwCells blockCells(const xwNode& b, double w);
inline double splitColW(double w) { return (w - 24) / 2; }
double splitH(const xwNode& split, double w);
double blockH(const xwNode& b, double w);
xwLayout rackLayout(const xwState& s, const xwView& v, bool withGap);
std::optional<xwSlot> dropSlot(const xwState& s, const xwView& v, double x, double y);
void scrollToBlock(const xwState& s, xwView& v, const std::string& id);
inline bool inRack(const xwView& v, double x, double y) { return x >= 120 && x <= 692 && y >= 32 && y <= v.viewH; }
inline bool overTray(double x) { return x >= 688; }
int blockCount(const xwState& s);
xwHit& addHit(xwView& v, xwHit h, double x, double y, double w, double hh);
const xwHit* hitAt(const xwView& v, double x, double y);
// One paint's scroll step: dt in seconds since the previous paint, now in milliseconds.
void scrollStep(const xwState& s, xwView& v, double dt, double nowMs);
// The scroll bar's thumb (top, length), only while the rack scrolls.
std::optional<std::pair<double, double>> scrollThumb(const xwView& v);

// ---- block faces (faces.cpp) ----

// One drawing operation of a face: `slot` is a palette slot, or -1 for the face's own colour.
struct xwFaceOp {
  enum Kind : uint8_t { line, path, closed, box, fill, dot, ring } k = line;
  std::vector<std::pair<double, double>> pts;  // line: two points; path: all; box: corner, size
  double r = 0;                                // box radius, dot or ring radius
  int slot = -1;
};
// The minimal standard generator: state = state x 16807 mod 2^31 - 1.
struct parkMiller {
  int64_t s;
  explicit parkMiller(int64_t seed) : s(seed) {}
  double next() {
    s = s * 16807 % 2147483647;
    return double(s) / 2147483647;
  }
};
// What a face reads of the engine's report.
struct xwFaceLive {
  double level = 0, cv = 0, ph = 0;
  bool reported = false;
};
// The face of a block in a rectangle, as drawing operations; `now` in seconds. `outline` is the
// sample outline (112 peaks).
std::vector<xwFaceOp> blockFace(const xwNode& b, const xwFaceLive& live, double x, double y, double w, double h,
                                double now, const std::vector<float>& outline);
// The points of a plotted curve over 0..1.
std::vector<std::pair<double, double>> plotCurve(const std::function<double(double)>& f, double x, double y, double w,
                                                 double h);
// The filter face's value at t.
double filterFaceAt(double t, double cut, double res, double mode);

// ---- the modulator column and the tray (mod_column.cpp) ----

// The height of a modulator card: 52 + 14 per parameter of its type.
double modCardH(const xwNode& b);
xwNodeP modByID(const xwState& s, const std::string& id);
// One tray tile as the painter draws it.
struct xwTile {
  std::string t;
  double x = 0, y = 0;
  bool disabled = false, hot = false;
  int outline = 8, face = 5, name = 5;  // palette slots
};
// The tray's tiles and where its rows end (f), registering a "tile" hit per enabled tile.
std::vector<xwTile> trayTiles(const xwState& s, xwView& v, double& f);
// One modulator card as the painter draws it, registering its "card", "bars" and "val" hits.
struct xwModCard {
  xwNodeP n;
  double y = 0, h = 0;
  bool lit = false;
  std::vector<int> valSlot;  // per parameter row: its value text's palette slot, or 100 + a bar slot
};
std::vector<xwModCard> modCards(const xwRack& r, xwView& v, double now, const std::map<std::string, double>& bornAt);
// The colour of a wire's source disc: a palette slot, or 100 + a bar slot; -1 draws nothing.
int plugColor(const xwRack& r, const xwView& v, const xwPlug& p, bool dragging);
// How full the ring around a wire's disc is: the source's level, or for an "lfo" or "random"
// its control value mapped to 0..1.
double plugRing(const xwRack& r, const xwPlug& p);

// ---- the sound summary line (summary.cpp) ----

struct xwWord {
  std::string text, id;  // a separator has no id
  double x = 0;          // where it is written, once placed
};
// The voice count the keys block asks for: 1, 2, 4, 6 or 8.
int polyCount(const xwState& s);
std::string soundWord(const xwRack& r, const xwNode& b);
std::vector<xwWord> summaryWords(const xwRack& r);
// Places the words from x 16 up to x 882 and registers a "word" hit per block word; the words
// that fit, with their x.
std::vector<xwWord> placeWords(const xwRack& r, xwView& v);

// ---- the device (device.cpp) ----

// The stage's current gesture.
struct xwDrag {
  xwHit h;
  double x0 = 0, y0 = 0;
  std::string s0;
  bool live = false;
  std::string kind;
  double v0 = 0;
  xwNodeP item;
  double w0 = 0;
  std::optional<xwSlot> slot, from;
  double offX = 0, offY = 0;
  bool isNew = false;
  int plug = -1;  // the picked-up wire (index into the rack's wires), or -1 for a new one
  std::string mod, t;
};

// The amount of a new wire into a target's key.
double wireDefault(const xwNode& target, const std::string& key);
// The painted socket a live wire drag would connect to, or none.
std::optional<xwSock> dropSocket(const xwState& s, const xwView& v, const std::optional<xwDrag>& d);
// Inserts at i clamped to 0..length; removes and returns the block at i (none outside).
void insertAt(std::vector<xwNodeP>& list, int i, const xwNodeP& b);
xwNodeP removeAt(std::vector<xwNodeP>& list, int i);

struct xwDev {
  std::weak_ptr<xwDev> self;
  wa::ContextP ac;
  std::function<double()> scaleF;  // the panel's display scale
  std::function<void()> edited;
  std::function<double()> bpmF;
  xwRack rack;
  xwEngP eng;
  wa::ProcessorP node;
  std::vector<xwShape> shape;  // the engine's program as the compiler last left it
  std::shared_ptr<const std::vector<float>> sample;
  int soundIndex = 0;
  std::vector<double> notesOn;
  double lastBpm = 0;
  // The tray's template blocks by type ("split" has none); their ids take no number.
  std::map<std::string, xwNodeP> tray;
  std::shared_ptr<ui::Dev> frame;
  std::shared_ptr<ui::Txt> label;
  std::array<std::shared_ptr<ui::Txt>, 4> slots;
  std::array<std::string, 4> slotColors;
  ui::ElP stage, canvas;
  ui::Surface surf;
  xwView view;
  std::optional<xwDrag> drag;
  std::string cursor = "default";
  devices::flatT flat;
  int keyRev = 0;
  std::vector<std::string> lastKeys;
  // A test's view of every message that leaves for the engine.
  std::function<void(const xwMsg&)> tap;

  void post(xwMsg&& m);
  void noteOn(double n, double v);
  void noteOff(double n);
  void trigger(double n, double v, double at, double dur);
  void panic();
  double glide() const;
  void tempoTick();
  void preset(int i);
  void randomize();
  // The bar slots' gestures: turning a bound value, its reset; the slot under an event, or -1.
  struct slotPressT {
    std::string text;
    double x = 0, v = 0;
  };
  std::array<slotPressT, 4> slotPress;
  int barSlotAt(const ui::Ev& e) const;
  void slotDown(int i, ui::Ev& e);
  void slotMove(int i, ui::Ev& e);
  void slotUp(int i);
  void slotReset(int i);
  // The stage (painting.cpp): the frame painter and its parts; `now` in seconds.
  void paintRack(ui::Ctx& c);
  void paintBlock(ui::Ctx& c, const xwLB& card, bool ghost, double y, double now);
  void paintSplit(ui::Ctx& c, const xwLB& card, bool ghost, double y, double now);
  void paintKeysMix(ui::Ctx& c, double a, double b, double now);
  void valueCell(ui::Ctx& c, const xwNode& b, const std::string& k, const std::string& label, const std::string& text,
                 bool dim, double x, double y, double w, double lw);
  void paintMods(ui::Ctx& c, double now);
  void paintPlug(ui::Ctx& c, const xwPlug& p, bool dragging, double x, double y);
  void paintTray(ui::Ctx& c, double now);
  void paintFace(ui::Ctx& c, const xwNode& b, const std::string& col, double x, double y, double w, double h,
                 double now);
  std::string barColor(int i) const;
  // The four bar slots' texts, as the last paint set them.
  std::array<std::string, 4> slotTexts;
  // The stage's gestures (editing.cpp); positions in stage pixels.
  void press(double x, double y, int button);
  void move(double x, double y, bool shift);
  void release(double x, double y, const ui::Ev* e);
  void leave();
  void dblclick(double x, double y);
  void wheel(double x, double y, ui::Ev& e);
  void startDrag();
  void addFromTray(const std::string& t);
  void setStep(const xwHit& h, double x, double y);
  void dragScrollBar(double y);
  void updateCursor();
  void syncDrag();
  std::pair<double, double> stageAt(const ui::Ev& e) const;
  std::vector<std::string> flatKeys() const;
  base::ObjP getParams() const;
  base::ObjP defaults();
  void setParams(const base::Obj& s);
  void keysMoved();
};
using xwDevP = std::shared_ptr<xwDev>;

// The tray's five rows of block types.
extern const std::array<std::vector<const char*>, 5> xwTrayRows;
// A template block of the tray: id "tray-<type>", defaults, default bars and steps.
xwNodeP xwTemplate(const std::string& t);
// The sample outline shared by every instance (112 peaks), made by the first.
const std::vector<float>& xwSampleOutline();
devices::InstP xw24Create(devices::Host& h);
xwDevP xwOf(const devices::Inst& in);
// Whether a note sounds: its frequency finite within 0 .. 1,000,000 Hz.
bool notePlayable(double n);

}  // namespace blocks
