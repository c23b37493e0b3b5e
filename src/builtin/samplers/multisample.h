// The multisample instrument "xm-128": samples and zones, the voice engine, SFZ import, loading,
// the device and its three painted areas (street map, flat editor, sound panel).
//
// Threads. Everything here runs on the main thread, except: `xmProc::send`, `Process` and the
// voice operations (audio thread; they allocate nothing and never wait), and the sample readers
// `xmDecode`, `xmLoadSfz`, `xmLoadSet` (any thread: they touch only their arguments, plus the
// disk below an SFZ's own folder).
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace samplers {

// ---- samples and zones (sample_map.cpp) ----

// One decoded sample, shared by every zone that names it. Never changed once in the table.
struct xmSmp {
  std::string id, name;
  std::vector<std::vector<float>> ch;  // at most two
  double sr = 44100;
  std::shared_ptr<const std::vector<uint8_t>> raw;  // the file's bytes; null for built-in ones
  std::string ext;
  bool demo = false;
  int root = -1;
  int64_t ls = -1, le = -1;
  std::vector<float> pk;  // 1024 (min, max) pairs
  float peak = 0;
  int64_t frames() const { return ch.empty() ? 0 : int64_t(ch[0].size()); }
};
using xmSmpP = std::shared_ptr<const xmSmp>;

// One zone as edited and saved.
struct xmZone {
  int64_t Id = 0;
  std::string Smp, Name;
  int Lo = 0, Hi = 0, VLo = 0, VHi = 0, Root = 0;
  double Tune = 0, Gain = 0, Pan = 0, Start = 0, LS = 0, LE = 0, XF = 0;
  int Loop = 0, Seq = 0, Pos = 0;
};

// What a file name says of its sample.
struct xmName {
  int root = -1;
  int vkind = 0;  // 0 none, 1 ordinal layer word, 2 velocity value
  double vval = 0;
  int rr = 0;
};

// The process's sample table, by id. Main thread.
std::unordered_map<std::string, xmSmpP>& xmTable();
// Enters a sample unless one with its id is there (the earlier one stays); returns the one kept.
xmSmpP xmEnter(const xmSmpP& s);
// The sample a zone names, or null when it is missing.
xmSmpP xmSampleOf(const xmZone& z);
// Drops the samples no live instrument's zones name (a cleared project). Main thread.
void xmForgetUnused();

// Backslashes to "/", leading "./" removed.
std::string xmNorm(const std::string& p);
// The last element of the normalised path without its extension.
std::string xmBase(const std::string& p);
// ".wav": the lower-case extension of the last element; empty without one.
std::string xmExt(const std::string& p);
std::string lower(std::string s);
// Root, loop start and loop end (end exclusive) of a WAV file's "smpl" chunk; -1 each when absent.
std::array<int64_t, 3> xmSmpl(std::span<const uint8_t> b);
// The 64-bit FNV-1a hash of the bytes, in base 36 after "x".
std::string xmId(std::span<const uint8_t> b);
// A sample from a file's bytes, or null when they are not usable audio. Any thread.
std::shared_ptr<xmSmp> xmDecode(const std::string& path, std::shared_ptr<const std::vector<uint8_t>> bytes);
void xmPeaks(xmSmp& s);
xmName xmParseName(const std::string& name);

struct xmAuto {
  std::vector<xmZone> zones;
  int layers = 1, noNote = 0;
};
xmAuto xmAutoMap(const std::vector<xmSmpP>& smps);

struct xmSynthT {
  std::vector<float> x;
  double ls = 0, le = 0;  // fractions of the length
};
// One built-in sample: 79380 frames at 44100 Hz.
xmSynthT xmSynth(int key, bool hard, int take);
// A fresh copy of the built-in demo zones; their samples are entered in the table.
std::vector<xmZone> xmDemo();

// ---- the engine (multisample_voice.cpp) ----

struct xmGlob {
  double A = 0.003, D = 0.8, S = 0.75, R = 0.5;
  double FA = 0.002, FD = 0.6, FS = 0.5, FR = 0.5;
  double Cut = 16000, Res = 0.1, FEnv = 0;
  double VAmp = 0.7, VFilt = 0.35, Glide = 0, Voices = 16;
  double Bright = 0.5, Soft = 0.5, Long = 0.5, Drift = 0;
};

struct xmPatch {
  double A = 0, D = 0, S = 0, R = 0, FA = 0, FD = 0, FS = 0, FR = 0, Cut = 0, Res = 0, FOct = 0;
  double VAmp = 0, VFilt = 0, Glide = 0, Drift = 0;
  int Voices = 0;
  bool Byp = false;
};
// The saved settings to what the processor plays with.
xmPatch eff(const xmGlob& g, bool byp);

// A runtime zone. `s` points into the sample table, which outlives every voice.
struct xmRZ {
  int64_t id = 0;
  int lo = 0, hi = 0, vlo = 0, vhi = 0, root = 0;
  double tune = 0, gain = 1, pan = 0;
  const xmSmp* s = nullptr;
  double start = 0, ls = 0, le = 0, xf = 0;
  int loop = 0, seq = 0, pos = 0;
  int64_t sig = 0;
};
xmRZ xmRuntime(const xmZone& z, const xmSmp* s);

enum class xmKind : uint8_t { on, off, patch, zones, panic, other };
struct xmMsg {
  xmKind t = xmKind::other;
  double at = 0;
  int64_t id = 0;
  double n = 0, vel = 0;
  std::vector<xmRZ> zones;
  xmPatch pt;
};

struct xmVoice {
  xmRZ z;
  int64_t key = 0;
  double pitch = 0, vel = 0, pos = 0;
  int dir = 1;
  double rate = 1, rmul = 1, gl0 = 0, glT = 0, vg = 1, gL = 1, gR = 1, velF = 1;
  int st = 0, fst = 0;
  double lv = 0, flv = 0, aInc = 0, dK = 1, sLv = 1, rK = 0, faInc = 0, fdK = 1, fsLv = 0, frK = 0;
  double ic1[2] = {0, 0}, ic2[2] = {0, 0};
  double fa1 = 0, fa2 = 0, fa3 = 0;
  int64_t n = 0;
  bool done = false, byp = false, stereo = false;

  std::pair<double, double> read(double x) const;
  void release(const xmPatch& pt, double sr);
  std::pair<double, double> next(const xmPatch& pt, double sr);
};

double xmK(double secs, double rate);
double xmHerm(const float* x, int64_t n, double pos);
float xmSoft(double x);

// The round-robin counters: a fixed open table, so the audio thread never allocates for them.
struct xmRR {
  static constexpr int size = 1024;
  std::array<int64_t, size> sig;
  std::array<int64_t, size> n{};
  std::array<bool, size> used{};
  int count = 0;
  int64_t get(int64_t s) const;
  // False when the table is full (the caller makes room).
  bool add(int64_t s);
};

class xmProc final : public wa::Proc {
 public:
  explicit xmProc(double sampleRate, uint64_t seed = 1);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // Frames of output into l and r from audio time `time` (tests render through it).
  void render(float* l, float* r, int frames, double time);

  // Applies the message now or files it by time. The holder may get back a retired zone list,
  // which is then freed with it on the sender's thread.
  void send(double now, xmMsg& m);
  // A fresh start (devices::Inst::fresh): no voice sounds, no note waits, round robins start at
  // their first sample, no glide from a note before, the random draws start from `seed`. Main
  // thread, while nothing renders (what it drops is freed there).
  void fresh(uint64_t seed);
  void handle(xmMsg& m);
  void start(const xmRZ& z, const xmMsg& m);

  double sr = 48000;
  std::vector<xmRZ> zones;
  xmPatch pt;
  std::vector<xmVoice*> vs;
  std::vector<xmMsg> q;
  xmRR rr;
  std::vector<int64_t> seen;
  double last = 0;
  bool hasLast = false, rrDirty = false;
  // Guards view and rrv; the audio thread only tries it.
  std::mutex mu;
  std::vector<std::array<double, 6>> view;
  xmRR rrv;
  bool rrvSet = false;
  // Quanta whose view was skipped because the interface held the lock; messages that found the
  // queue full and acted at once.
  std::atomic<int64_t> viewSkips{0}, qFull{0};

 private:
  std::vector<xmVoice> pool;
  std::vector<xmVoice*> free;
  std::vector<std::vector<xmRZ>> spent;
  uint64_t rng = 1;
  double rnd();
  void drop(size_t i);
};

// Notes an instrument refuses (not finite, or too far out to have a rate).
bool xmPlayable(double n, double vel);

// ---- SFZ and loading (sfz.cpp, sample_load.cpp) ----

struct xmIn {
  std::string name, path;
  std::shared_ptr<const std::vector<uint8_t>> data;
};

struct xmLoad {
  std::vector<xmSmpP> smps;
  std::vector<xmZone> zones;
  std::optional<std::map<std::string, double>> amp;
  std::string report, tip;
};

struct xmSfzRegion {
  std::vector<std::pair<std::string, std::string>> op;  // lower-case name, value; later wins
  const std::string* get(const std::string& k) const;
};
struct xmSfzText {
  std::vector<xmSfzRegion> regions;
  xmSfzRegion control;
  std::map<std::string, int64_t> ignored;
};
xmSfzText xmParseSfz(std::string text);
std::pair<int, bool> xmKey(const std::string& t);
std::pair<double, bool> xmNum(const xmSfzRegion& r, const std::string& k);
void xmLoadSfz(xmLoad& out, const xmIn& sfz, const std::vector<xmIn>& others, const std::string& baseDir);
xmLoad xmLoadSet(const std::vector<xmIn>& files, const std::string& baseDir);
// The largest SFZ text the reader takes after macros.
constexpr size_t xmSfzMax = size_t(4) << 20;
constexpr size_t xmMaxZones = 128;
// The most entries the case-blind search of one SFZ load reads from a folder on disk (each real
// folder is listed once, however many links or spellings lead to it; of what it reads, only the
// names the regions ask for are kept). Read by any load; relaxed: a lone limit, lowered by tests
// before a load.
extern std::atomic<size_t> xmDiskNames;

// ---- the device (multisample.cpp) ----

struct xmSave {
  xmGlob G;
  std::vector<xmZone> Z;
  int64_t Sel = 1;
  bool Byp = false;
  std::string Rep, Tip;
};
std::string xmWriteState(const xmSave& s);
// False when the text is no state; a read state is repaired (ranges clamped, non-finite values
// taken as missing).
bool xmReadState(const std::string& text, xmSave& out);
void xmRepair(xmZone& z);
void xmRepair(xmGlob& g);

struct xmMorph {
  xmGlob g0, g1;
  std::vector<xmZone> z0, z1;
  double t0 = 0;
};
xmGlob xmBlend(const xmGlob& a, const xmGlob& b, double t);

// A hit region of the painted areas.
struct reg {
  ui::Rect r;
  std::string k, tip, cur;
};
const reg* regAt(const std::vector<reg>& rs, double x, double y);
struct gDrag {
  std::string k;
  double x0 = 0, y0 = 0, v0 = 0;
};

// The street map's geometry and its hit and drag records.
struct sgeo {
  double x0 = 48, x1 = 0, yt = 28, yb = 228, ky0 = 240, ky1 = 276;
  int k0 = 21, k1 = 108;
  double kw = 0;
  double keyX(double k) const { return x0 + kw * (k - k0); }
  double velY(double v) const { return yb - (v / 128) * (yb - yt); }
  double xKey(double x) const { return k0 + (x - x0) / kw; }
  double yVel(double y) const { return 128 * (yb - y) / (yb - yt); }
};
struct frect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct sHit {
  std::string k;
  int i = -1, side = 0;
  double key = 0, vel = 0;
};
struct sDrag {
  std::string k;
  int i = -1;
  std::vector<int> mem;
  std::vector<bool> loSide;
  int lo = 0, hi = 128, val = 0;
  double note = 0;
};
struct envG {
  double x0 = 0, seg = 0, top = 0, bot = 0;
};

struct xmDev {
  std::weak_ptr<xmDev> self;
  std::shared_ptr<char> life;
  wa::ContextP ac;
  std::function<double()> scaleF;
  std::function<bool()> playingF;
  std::string name;
  std::shared_ptr<xmProc> proc;
  wa::ProcessorP node;
  wa::GainP gain;

  xmGlob g;
  std::vector<xmZone> zones;
  int64_t sel = 1;
  bool byp = false, zonesDirty = true, patchDirty = true;
  std::string rep, tip;
  std::optional<xmMorph> morph;
  std::map<double, int64_t> held;
  int64_t ids = 0;
  std::map<int, int> lit;
  double lastPreview = 0;
  bool previewed = false;
  std::vector<std::array<double, 6>> vview;
  std::unordered_map<int64_t, int64_t> takes;
  bool loading = false, dropHover = false;
  // Sees every message handed to the processor (tests watch the order).
  std::function<void(const xmMsg&)> tap;
  // How a load runs its background step; a thread unless a test sets it.
  std::function<void(std::function<void()>)> runLoad;
  // The load under way: where its background step leaves the result, besides the main-thread job
  // that applies it (which does nothing once a fresh start has applied it instead).
  struct loadBox {
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<xmLoad> r;
  };
  std::shared_ptr<loadBox> pending;

  // frame
  ui::DevP frame;
  ui::TxtP codeT, nameT, tuneT, xfT, gainT, startT;
  ui::BtnP rndB, loadB, initB, bypB;
  ui::ElP stageBox, stageCv, laneBox, laneCv, globBox, globCv;
  ui::Surface stageS, laneS, globS;

  // street map
  std::optional<sDrag> sdrag;
  sHit shover;
  // flat editor
  std::vector<reg> eRegs;
  std::optional<reg> eHover;
  std::optional<gDrag> edrag;
  double sx0 = 16, sw = 0;
  // sound panel
  std::vector<reg> gRegs;
  std::optional<reg> gHover;
  std::optional<gDrag> gdrag;
  envG ampG, filtG;
  double fx0 = 16, fx1 = 0, mx0 = 16, mw = 0;

  // ---- state and messages ----
  xmZone* selected();
  int selIndex();
  void msg(xmMsg m);
  void sync();
  void refreshBar();
  void preview();
  void demoChord();
  void morphTo(const xmGlob& g1, const std::vector<xmZone>& z1);
  void morphStep();
  void morphDone();
  void noteOn(double n, double v);
  void noteOff(double n);
  void trigger(double n, double v, double t, double d);
  void panic();
  void light(double n, int by);
  void poll();
  void randomize();
  void init();
  void toggleBypass();
  xmSave save() const;
  base::ObjP getParams(const std::vector<std::string>& heldKeys) const;
  base::ObjP defaults() const;
  void setParams(const base::Obj& o);
  base::ObjP packFiles(song::pack& p, const base::Obj& o) const;
  devices::flatT flat();
  double now() const;
  // ---- loading (sample_load.cpp) ----
  void loadStart(std::vector<xmIn> files, const std::string& baseDir);
  // `chord`: the demo chord plays the new flats.
  void loadApply(xmLoad&& r, bool chord = true);
  // A fresh start waits for a load under way and applies it (without the demo chord): an export
  // that renders faster than real time would otherwise play the old flats, and change to the new
  // ones at whatever frame the decode finished. Main thread.
  void loadWait();
  void pickFiles();
  // ---- panels ----
  void buildFrame();
  void layout();
  void draw();
  void paintStreet(ui::Ctx& c);
  sHit streetHit(double x, double y);
  void streetDown(ui::Ev& e);
  void streetMove(ui::Ev& e);
  void streetUp(ui::Ev& e);
  std::string streetTip();
  void paintEditor(ui::Ctx& c);
  void editorDown(ui::Ev& e);
  void editorMove(ui::Ev& e);
  void editorUp(ui::Ev& e);
  void editorStep(double x, double y);
  void editorDbl(ui::Ev& e);
  void paintGlob(ui::Ctx& c);
  void globDown(ui::Ev& e);
  void globMove(ui::Ev& e);
  void globUp(ui::Ev& e);
  void globStep(double x, double y);
  void globDbl(ui::Ev& e);
};
using xmDevP = std::shared_ptr<xmDev>;

sgeo streetGeo(const std::vector<xmZone>& zones, double w);
int64_t rectKey(const xmZone& z);
// One zone index per distinct rectangle, in first-appearance order; the selected zone stands
// for its rectangle, else the lowest `Pos`.
std::vector<int> flatsOf(const std::vector<xmZone>& zones, int64_t sel);
std::vector<int> takesOf(const std::vector<xmZone>& zones, int i);
frect flatRect(const sgeo& g, const xmZone& z);
ui::pt lampPos(const sgeo& g, const xmZone& z);

// The value texts.
std::string secsT(double x);
std::string freqT(double x);
std::string pctT(double x);
std::string signedT(double x, int d);
std::string panT(double x);
std::string fitted(const std::string& s, double w);
double timeToX(double t, double w);
double xToTime(double x, double w);
std::string tuneText(const xmZone* z);
std::string xfText(const xmZone* z);
std::string gainText(const xmZone* z);
std::string startText(const xmZone* z);

devices::InstP xm128Create(devices::Host& h);
// The instance behind an Inst that xm128Create made, or null.
xmDevP xmDevOf(const devices::Inst& in);
// Every live instrument (the sample table keeps what their zones name).
std::vector<xmDevP> xmLive();

}  // namespace samplers
