// The FM family: the FM synth "xh-16", whose whole sound is a code of 16 genes.
//
// | code | device | files |
// |---|---|---|
// | "xh-16" | FM synth | gene_code.cpp, fm_voice.cpp, fm_synth.cpp, helix_view.cpp |
//
// Design note. The gene code (16 bytes, gene_code.cpp) is all the instrument keeps: `xhDecode`
// turns it into the synthesis record `xhQ` on the main thread, one fresh record per note (with
// per-note mutation each note may get its own). The processor (`xhProc`, fm_voice.cpp) plays up
// to eight three-operator voices from a shared sine table into a cross-coupled stereo echo; the
// main thread reaches it only through closures queued with the context's `Send`, each carrying
// its record by value, and the processor mails its summed voice level back through a `Mail`.
// The device (fm_synth.cpp) keeps the genes, the edits and previews and the panel's editing
// state; the stage paints the code as a turning helix over a scope of the output (helix_view.cpp).
//
// Everything runs on the main thread except `xhProc::Process` and what it calls, which run on
// the audio thread and allocate nothing.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "devices/contract.h"
#include "devices/frames.h"
#include "devices/sine_table.h"
#include "wa/wa.h"

namespace fm {

// Registers "xh-16" with the device registry. Main thread, once at start.
void registerFm();

// ---- the gene code (gene_code.cpp) ----

using genes = std::array<int, 16>;

// The synthesis record of a code (fields in their fixed order; see `xhDecode`).
struct xhQ {
  double rA = 1, dA = 0, rB = 1, dB = 0, beta = 0, bite = 0, tb = 0.03, lfoRate = 0.3, lfoDepth = 0, ta = 0.002,
         td = 0.05, sl = 0, tr = 0.03, cut = 0.875, Q = 0.6, cents = 0, width = 0.3, send = 0;
};

extern const char* const geneNames[16];
extern const char* const groupNames[4];
inline constexpr const char* defaultCode = "1073b08020c0604200a03070c0208060";

xhQ xhDecode(const genes& g);
// The description text of gene i under the code; an index other than 0..14 describes gene 15.
std::string xhDescribe(int i, const genes& g);
std::string hzText(double f);
// The genes of a text, read from its hexadecimal digits alone; nothing unless exactly 32 remain.
std::optional<genes> xhParseCode(std::string_view text);
std::string xhCodeText(const genes& g);
// A mutated copy: each gene moves with probability rate, by up to 255·(0.15 + 0.85·rate). Draws
// from `rnd` (uniform in 0..1), or from the process's random source.
genes xhMutated(const genes& g, double rate, const std::function<double()>& rnd = {});
genes xhRandomized();
genes xhMutateStep(const genes& g);
int geneValue(double x);
genes defaultGenes();

// ---- the processor (fm_voice.cpp) ----

struct xhPending {
  double n = 60, v = 1, at = 0, dur = 0;
  xhQ q;
};

struct xhVoice {
  double n = 60, vel = 1, f = 261.6, offAt = 0;
  xhQ q;
  double det[2] = {1, 1};
  double ks = 1;
  double t = 0, e = 0;
  int st = 0;
  bool rel = false;
  double lfo = 0;
  double o[2] = {}, pc[2] = {}, pa[2] = {}, pb[2] = {}, y1[2] = {}, y2[2] = {}, s1[2] = {}, s2[2] = {};
  double amp = 0, ampS = 0, ia = 0, iaS = 0, ib = 0, a1 = 0, a2 = 0, a3 = 0, vib = 1;
};

inline constexpr size_t kVoices = 8;
inline constexpr size_t kPendingCap = 512;

class xhProc final : public wa::Proc {
 public:
  // Main thread: the echo lines (a second each) and every list are sized here.
  explicit xhProc(double rate);

  // ---- audio thread (or a closure run under the graph lock); none allocates ----
  void on(double n, double vel, double offAt, const xhQ& q);
  void schedule(const xhPending& p);
  void release(double n);
  void setBend(double semi) { bend = semi; }
  void panic();
  // A fresh start (devices::Inst::fresh): no voice sounds or waits, the echo is silent, the
  // bend at rest. While nothing renders.
  void fresh();
  bool control(xhVoice& v, double dt, double now);
  void Process(std::span<const wa::Port> inputs, std::span<const wa::Port> outputs, double time) override;
  // One quantum into two float buffers (adding to what they hold); Process calls it.
  void render(float* L, float* R, int F, double time);

  std::vector<xhVoice> voices;  // oldest first, capacity kVoices + 1
  std::vector<xhPending> pending;
  int64_t n = 0;
  std::array<double, 128> S{};
  std::vector<float> dl, dr;
  int64_t w = 0;
  double sr;
  wa::Mail<double> mail;
  double bend = 0, bendS = 0, bendR = 1;
  bool plain = false;  // the plain loop even where the vector one exists (tests compare the two)
  std::array<double, 128> B{};
  double level = 0;         // the last quantum's summed level
  uint64_t dropped = 0;     // scheduled notes lost to a full list
};
using xhProcP = std::shared_ptr<xhProc>;

// ---- the device (fm_synth.cpp) ----

struct xhFlash {
  double t = -9;
  int b = 0;
  bool on = false;
};
struct xhPulse {
  double t = 0, a = 0;
};
struct xhDrag {
  double y = 0;
  int b = 0;
  bool moved = false;
};

struct xhDev {
  std::weak_ptr<xhDev> self;
  wa::ContextP ac;
  std::function<double()> scaleF;
  xhProcP proc;
  wa::ProcessorP node;
  wa::AnalyserP an;

  genes g{}, start{};
  double per = 0.15;
  // The per-note mutations' draws: seeded from the process's random source at creation and
  // again by a fresh start, so an export mutates its notes the same way every time.
  std::mt19937_64 gen{0};
  std::set<double> held;
  double lastPitch = 60;
  int64_t previewId = 0;
  double lastPreview = -1e18, previewPitch = 60;
  int sel = -1, hover = -1;
  bool half = false;
  std::optional<xhDrag> dg;
  // per-note label drag: x − y and the value at the press
  std::optional<std::pair<double, double>> perDrag;

  // view state (helix_view.cpp)
  double clock = 0, spin = 0, energy = 0, level = 0, levelS = 0, lastRnd = -9;
  // The turn the helix was last painted at (NaN before the first paint).
  double shownSpin = std::numeric_limits<double>::quiet_NaN();
  std::array<double, 16> reveal{};
  std::array<xhFlash, 16> fl{};
  std::vector<xhPulse> pulses;
  double lastFrame = 0;
  std::vector<float> scope;
  // The scrambled digits as drawn at the last step: a frame between two steps shows the same.
  std::array<int, 16> scrambled{};

  devices::instShellP sh;
  ui::TxtP perLabel;
  ui::BtnP mutateB, copyB, pasteB;

  // A test's view of what goes to the processor: each start (pitch, velocity, exact genes sent).
  std::function<void(double, double, const genes&)> tap;

  genes genesFor(bool exact);
  void mark(const genes& ng, double vel);
  void keyLit(bool on, double n);
  void startNote(bool exact, double n, double vel);
  void releaseNote(double n);
  void preview();
  void setGene(int i, double x);
  void setPer(double x);
  void noteOn(double n, double v);
  void noteOff(double n);
  void trigger(double n, double v, double t, double d);
  void panic();
  void bendTo(double semi);
  void randomize();
  void mutate();
  bool paste(const std::string& text);
  void copy();
  void pasteClick();
  base::ObjP getParams() const;
  base::ObjP defaults() const;
  void setParams(const base::Obj& s);

  // stage events (fm_synth.cpp)
  int geneAt(double x) const;
  void stageDown(ui::Ev& e);
  void stageMove(ui::Ev& e);
  void stageWheel(ui::Ev& e);
  void stageKey(ui::Ev& e);

  // the helix and scope (helix_view.cpp)
  // The frame callback: steps the view at most 30 times a second (a frame between steps shows the
  // same picture), then the stage paints.
  void frame(double nowMs);
  // Whether anything on the stage but the resting turn changes: the synth sounds or fades, a
  // note's bump or flash runs, or an edit's spin, sweep or scramble runs.
  bool busy() const;
  void paint(ui::Ctx& c);
  std::string statusText() const;
  int shownValue(int k);
  double radius(double x, double W) const;
};
using xhDevP = std::shared_ptr<xhDev>;

// A button shows the text for 900 ms, then its own label again (remembered the first time).
void flashText(const ui::BtnP& b, const std::string& text);

devices::InstP xh16Create(devices::Host& h);
// The device behind an instance made by xh16Create, or null.
xhDevP xhOf(const devices::Inst& in);
// Whether a pitch is one the synth plays: finite and within ±1000.
bool notePlayable(double n);

}  // namespace fm
