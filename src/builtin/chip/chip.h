// The console chip family: the chip synth "xn-2", which plays notes through models of ten
// console and computer sound chips, driven by tracker-style frame tables.
//
// | code | device | files |
// |---|---|---|
// | "xn-2" | console chip synth | blip, tuning, driver, nes, game_boy, sid, fm, s_dsp, sn76489, ay, tia, huc6280, registry |
//
// Design note. Every chip model sits behind one small interface, `xnChip`: the driver advances
// it in chip clock ticks (`run`), writes its registers once per frame (`global`, `drive`, `mute`)
// and reads band-limited output (`read`). Most models embed `xnBase`, which keeps a fixed
// register shadow (write-on-change) and builds the output from windowed-sinc steps (blip.cpp);
// the SID oversamples and decimates on its own. `xnMeta` (registry.cpp) describes the ten chips
// to the driver and the panel; `xnTuneOf` (tuning.cpp) turns a note into each chip's pitch
// register. `xn2Proc` (driver.cpp) is the audio processor: it keeps a fixed pool of voices, a
// fixed time-ordered queue of messages, steps each voice's four frame tables at the patch's frame
// rate, lets the chip run between frames and passes its output through the console's analog
// output stage `xnStage`. A change of chip is built and warmed on the main thread in a prepared
// processor; the audio thread only swaps the chip in and hands the old one back in the prepared
// processor, which its sender frees off the audio thread.
//
// Threads: the tables are filled once at start (`initTables`) and only read afterwards. A chip
// model and a processor are used by one thread at a time: the main thread while it prepares
// them, the audio thread after the hand-over. Nothing on the audio thread allocates or blocks.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wa/processor.h"

namespace chip {

// Fills the family's start-up tables (in order: TIA sequences, SID curve cache, FM presets,
// S-DSP interpolation table, the chip table) and registers the family. Main thread, once.
void registerChip();
void initTables();

// ---- records crossing the chip interface ----

struct xnSt {
  double m = 69;      // note in semitones, 69 = A 440 Hz
  int64_t pit = 0;    // Pit table value this frame
  int64_t l2 = 0;     // Duty value clamped to the kind's selector
  int64_t vol = 0;    // level 0..15
  bool gate = false;  // the key is held
};

struct xnTune {
  int64_t P = 0, EP = 0;
  double hz = 0;
  int64_t w = 0;
  bool nz = false;
  int64_t fn = 0, b = 0;
};

struct xnExtra {
  int64_t lfsr = 0, bits = 0;
  bool ok = false;
};

struct xnChView {
  int64_t p = 0, v = 0;
  double hz = 0;
  int64_t pan = 0, env = 0;
};

struct xnADSR {
  int64_t A = 0, D = 0, S = 0, R = 0, Ad = 0, Sr = 0;
};

// ---- the sound record ----

struct xnTable {
  std::array<int64_t, 32> D{};
  int64_t Len = 1, Loop = 0;
};

struct xnT {
  xnTable Vol, Duty, Arp, Pit;
  xnTable& at(int i) { return i == 0 ? Vol : i == 1 ? Duty : i == 2 ? Arp : Pit; }
  const xnTable& at(int i) const { return i == 0 ? Vol : i == 1 ? Duty : i == 2 ? Arp : Pit; }
};

// A chip key is at most four letters: kept inline so a record copies without allocating.
struct xnKey {
  std::array<char, 8> c{};
  xnKey() = default;
  xnKey(std::string_view s);
  std::string_view sv() const;
  bool operator==(const xnKey& o) const { return c == o.c; }
};

struct xnPatch {
  xnKey Chip{"nes"};
  int64_t Kind = 0;
  double Rate = 60, Tone = 0.5, Out = 1;
  int64_t Voices = 2;
  std::array<int64_t, 32> Wave{};
  xnT T;
};

// Builds a table from cells, a count (cut to 32; 0 gives one cell 0) and a loop start
// (negative: the last cell).
xnTable xnTbl(std::span<const int64_t> cells, int64_t n, int64_t loop);
void xnInit(xnPatch& p);
xnPatch xnDefault();

// ---- the chip table ----

struct xnL2 {
  const char* n;
  int hi;
  std::vector<const char*> names;
};

struct xnKind {
  const char* id;
  std::vector<int> ch;
  const xnL2* l2;  // null: the kind has no level-2 selector
  const char* spec;
  const char* vq;
  const char* vtxt;
  bool low = false, noise = false, draw = false;
};

struct xnOutSpec {
  const char* name;
  std::vector<double> hp, lp;
  double cap = 0;
};

struct xnMeta {
  const char* key;
  const char* label;
  const char* chip;
  const char* where;
  const char* mhz;
  double rate, gain, bpm;
  const char* pit;
  bool stereo, adsr;
  std::vector<const char*> chans;
  std::vector<xnKind> kinds;
  double toneDef, toneSt;
  xnOutSpec out;
};

// The ten chips in table order.
const std::vector<xnMeta>& chipTable();
// The record of a key, or null for a key outside the table.
const xnMeta* metaOf(std::string_view key);
// The kind at index k clamped to the list (negative: the first).
const xnKind& kindOf(const xnMeta& m, int64_t k);

// ---- the chip interface ----

class xnChip {
 public:
  virtual ~xnChip() = default;
  virtual xnADSR* adsr() { return nullptr; }
  virtual void begin() = 0;
  virtual double clockHz() const = 0;
  virtual double curT() const = 0;
  virtual xnTune drive(int ch, std::string_view kind, const xnSt& st, bool trig, const xnPatch& p) = 0;
  virtual xnExtra extra() = 0;
  virtual void global(const xnPatch& p, std::string_view kind) = 0;
  virtual bool isStereo() const = 0;
  virtual void mute(int ch) = 0;
  virtual void read(double* L, double* R, int n) = 0;
  virtual std::span<const int64_t> regList() const = 0;
  virtual void run(double t) = 0;
  virtual void setWaveDirty() = 0;
  // Fills views into buf (resized only when too small) and returns the entries used.
  virtual std::span<xnChView> view(std::vector<xnChView>& buf) = 0;
  virtual void write(int64_t addr, int64_t value) = 0;
};
using xnChipP = std::unique_ptr<xnChip>;

// Chips made so far, on any thread (a test's count of where chips are built). Relaxed: a
// plain tally read after the work it counts has been joined.
extern std::atomic<long> chipsMade;

// The factory: "nes", "gb", "sms", "tia", "pce", "gen", "snes", "6581", "8580"; any other key
// the AY model. Allocates: main thread (or any thread that may allocate).
xnChipP xnMakeChip(std::string_view key, double sr);

// ---- the band-limited step buffer (blip.cpp) ----

inline constexpr int kBlipLen = 4120;
struct xnBlip {
  std::array<double, kBlipLen> b{};
  double acc = 0;
  int hi = 0;  // one past the last entry an emit touched: what a read must clear
};

// The step kernel: 64 phases by 16 taps, each phase summing to 1.
const std::array<std::array<double, 16>, 64>& stepKernel();

// The common base: register shadow with write-on-change and stepped output.
class xnBase : public xnChip {
 public:
  xnBase(double sr, double clock, bool stereo);
  void begin() override { t0 = cur; }
  double clockHz() const override { return clock; }
  double curT() const override { return cur; }
  bool isStereo() const override { return stereo; }
  void setWaveDirty() override { waveDirty = true; }
  void read(double* L, double* R, int n) override;

  // The output changes to level l (left) and r (right) at chip time t.
  void emit(double t, double l, double r);
  // Writes through the model only when the shadow differs (or has no entry).
  void wc(int64_t addr, int64_t value);
  // Stores the value in the shadow and writes it whatever the shadow held.
  void wf(int64_t addr, int64_t value);
  // The shadow of an address, or -1 when none was written.
  int64_t shadow(int64_t addr) const;

  double sr, clock, k, cur = 0, t0 = 0;
  std::unique_ptr<xnBlip> bl, br;
  double lv = 0, rv = 0;
  bool stereo;
  // Indexed by the address's low seven bits: every model's register file fits.
  std::array<int64_t, 128> sh;
  bool waveDirty = true;
};

// ---- note tuning (tuning.cpp) ----

// v rounded half up and clamped into lo..hi; a non-finite v gives lo.
int64_t rndClamp(double v, int64_t lo, int64_t hi);
xnTune xnTuneOf(std::string_view key, std::string_view kind, int64_t pit, int64_t l2, bool alt, double m);
double xnSidF0(int model, double x);

struct xnNz {
  int64_t code;
  double hz;
};
const std::vector<xnNz>& gbNoiseList();
extern const double snAtt[16];
extern const int nesNoise[16];
extern const int dspRates[32];
extern const int tiaDiv[16];
// The AUDC values of a TIA kind in l2 order ("pure" for an unknown kind).
std::span<const int> tiaClass(std::string_view kind);

// ---- SID helpers for the driver and the panel (sid.cpp) ----

xnADSR xnFitADSR(const xnT& T, double rate);

// ---- the driver (driver.cpp) ----

struct xnStage {
  xnStage(double sr, const xnOutSpec& d);
  void amt(double o);
  void side(double* a, int n, int base);
  void run(double* L, double* R, int n, bool stereo);

  double sr;
  const xnOutSpec* d;
  std::array<double, 32> s{};
  std::array<double, 5> hc{};
  std::array<double, 4> lc{};
  int nh = 0, nl = 0;
  double cap = 1;
};

struct xnVoice {
  double n = 60, vel = 1;
  int ch = 0;
  bool held = true;
  int rel = 6;
  std::array<int64_t, 4> fp{}, cur{}, val{};
  bool first = true;
  double m = 60;
  int64_t P = 0;
  double hz = 0, fi = 0;
  int64_t vol = 0;
};

struct xnSnap {
  std::string key;
  bool has = false;
  double n = 0, m = 0;
  std::array<int64_t, 4> cur{}, val{};
  int64_t ch = 0, P = 0;
  double hz = 0, fi = 0;
  int64_t vol = 0;
  bool held = false;
  std::vector<xnChView> chs;  // capacity 10, kept
  std::vector<int64_t> regs;  // capacity 72, kept
  std::vector<int64_t> act;   // capacity 10, kept
  std::array<float, 512> pre{};
  std::array<float, 1024> post{};
  xnExtra x;
  xnSnap();
};

class xn2Proc;
struct xnMsg {
  std::string_view t;  // "on", "off", "bend", "panic", "p" or "fresh" (static texts)
  double at = 0, n = 0, v = 0;
  const xnPatch* p = nullptr;
  xn2Proc* c = nullptr;
};

inline constexpr int kMaxVoices = 10;
inline constexpr size_t kQueueCap = 512;

class xn2Proc final : public wa::Proc {
 public:
  // Main thread: every buffer, the voice pool and the queue are sized here.
  explicit xn2Proc(double sr);

  // Audio thread (or the main thread before hand-over); none allocates.
  void send(const xnMsg& m, double now);
  void handle(const xnMsg& m);
  // Takes the patch. A patch naming a new chip builds and pre-rolls it only when `build` is
  // set (the main thread preparing a processor); otherwise the voices are dropped, the
  // processor stays silent and `lack` is called with the wanted key.
  void setPatch(const xnPatch& patch, bool build);
  void on(double note, double vel);
  void tick(xnVoice& v);
  void frame();
  void render(int n);
  void Process(std::span<const wa::Port> inputs, std::span<const wa::Port> outputs, double time) override;
  // Copies the snapshot under the lock (main thread, may wait briefly).
  void copySnap(xnSnap& out);

  // State, public for the tests and the panel's reads through the snapshot.
  xnPatch p;
  bool hasP = false;
  // The patch names a chip this processor has not got: silent until a prepared one arrives.
  bool waiting = false;
  std::string key;  // reserved to 8 characters: assignments never allocate
  xnChipP chip;
  std::unique_ptr<xnStage> stage;
  std::array<xnVoice, kMaxVoices + 1> vs;
  int nv = 0;
  std::vector<xnMsg> q;
  double nf = 0;
  std::vector<double> L, R;
  std::array<float, 1024> pre{}, post{};
  int pp = 0, qp = 0;
  double sr;
  int64_t cnt = 0;
  std::mutex mu;
  xnSnap snap;
  double bend = 0;
  // Set on the audio thread when a patch named a chip this processor could not build there; the
  // device reads it on the main thread and prepares one (acquire/release: the flag carries no
  // data beyond itself, the patch travels again in the next message).
  std::atomic<bool> lacking{false};
  // Called with the wanted chip key at the same moment (tests).
  std::function<void(std::string_view)> lack;
  // A frame hook for tests: called after each frame with the processor (audio thread).
  std::function<void(xn2Proc&)> onFrame;
  uint64_t dropped = 0;  // "on" messages lost to a full queue
  // Views filled at every snapshot (storage kept).
  std::vector<xnChView> viewBuf;

 private:
  void dropVoice(int i);
  void muteAll();
  std::pair<const xnKind*, int> allowed() const;
};

}  // namespace chip
