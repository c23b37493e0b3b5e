// The wave-terrain family: the synth "xl-3", whose voices fly a dot along an orbit over two
// blended height fields ("lands") and play the heights they pass.
//
// | code | device | files |
// |---|---|---|
// | "xl-3" | wave-terrain synth | terrain_lands.cpp, terrain_picture.cpp, terrain_engine.cpp, terrain_synth.cpp, terrain_panel.cpp, terrain_view.cpp |
//
// Design note. A land is eight hills (or a 64 x 64 picture or sound grid). The device keeps both
// lands on the main thread, rasters each to a grid and blurs it into five levels (terrain_lands.cpp),
// and hands the levels to the processor in a "land" message that carries one shared, read-only
// pack. The processor (`xlProc`, terrain_engine.cpp) blends the two lands level by level, reads
// the blend along each voice's orbit (a smoother level the faster the dot flies) and filters,
// clips and ceils the sum. A pack the processor lets go of is never freed there: the device keeps
// every pack it sent until the processor no longer holds it, and drops it on the main thread.
// The processor mails its voices' positions and waves back every 1024 frames for the view.
// The panel (terrain_panel.cpp) plays its typing keys and preview chords, turns dropped or picked
// files into lands and freezes the orbit to a wavetable; the land view (terrain_view.cpp) paints
// the blended terrain far to near through depth bins and edits its hills by pointer.
//
// Everything runs on the main thread except `xlProc::Process` and what it calls, which run on
// the audio thread and allocate nothing.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "devices/shift.h"
#include "ui/keep.h"
#include "wa/wa.h"

namespace terrain {

// Registers "xl-3" with the device registry. Main thread, once at start.
void registerTerrain();

// ---- lands (terrain_lands.cpp); pure computations, any thread ----

struct xlHill {
  double x = 0, y = 0, h = 0, w = 0, c = 0, a = 0;
};
using hills = std::vector<xlHill>;
using grid = std::array<float, 4096>;
using gridP = std::shared_ptr<grid>;

// The five blur levels of one land (level 0 the raster itself), shared read-only between the
// main thread and the processor once made.
struct levels {
  std::array<gridP, 5> g;
};
using levelsP = std::shared_ptr<const levels>;

struct xlLand {
  hills H, D;
  std::optional<std::vector<float>> img;
  std::string name;
};

extern const hills xlHillsA, xlHillsB;

// A source of uniform numbers in [0, 1); the random hills draw from it in a fixed order.
using uniform = std::function<double()>;

double xlZRaw(const hills& hs, double x, double y);
hills xlRandomHills(const uniform& r);
hills xlRandomHillsKind(int kind, const uniform& r);
gridP xlRaster(const hills& hs, const std::vector<float>* img);
levels xlBlurLevels(const gridP& g);
double xlLook(const grid& g, double x, double y);
grid& xlNormLand(grid& g);
inline hills xlCopy(const hills& h) { return hills(h); }
// A land from a PNG or JPEG file's bytes; none when it does not decode, is 1 pixel across or
// holds more than 50 megapixels (refused from its header, before decoding).
std::optional<grid> xlLandFromImage(std::span<const uint8_t> bytes);
// A land from one channel of a sound; none below 2048 samples in its first six seconds.
std::optional<grid> xlLandFromSound(std::span<const float> s, double sampleRate);

// The part of a WAV file's bytes that holds at most its first `secs` seconds: the chunks before
// the sample data as they are and the data chunk cut (its size field set to what is kept). Any
// other file, or a WAV whose header does not parse, comes back unchanged for the decoders to
// judge. A sound land reads no more than its first six seconds, so a long take is never decoded
// whole.
std::string xlWavHead(const std::string& bytes, double secs);
// Clamps a loaded hill's fields to what the height formula can take (finite, a sane width).
xlHill xlSaneHill(xlHill h);

// ---- the processor (terrain_engine.cpp) ----

inline constexpr int kPartials = 48;

struct xlP {
  float R0 = 0.45f, k = 0.7f, tilt = 1, morph = 0;
  int moons = 0;
  float A = 0.01f, D = 0.5f, S = 0.7f, R = 0.3f, cutHz = 12000, res = 0.15f, fAmt = 0, fDec = 0.3f;
  int path = 0, lp = 1, lq = 2;
  std::array<float, 64> dpath = circlePath();
  float drift = 0, mSpread = 0, mDet = 0, weather = 0;
  int wMode = 0, wBars = 0;
  float vSize = 0, pAmt = 0, sAmt = 0;
  int voices = 8, edo = 12;
  bool tuned = false;
  float bpm = 120, trim = 1;

  static std::array<float, 64> circlePath();
};

struct xlVoice {
  int64_t id = 0, sid = 0;
  double n = 0, vel = 0, bend = 0, press = 0, slide = 0.5;
  double ph = 0;
  std::array<double, 4> mph{}, ang{};
  double amp = 0, fenv = 1;
  int st = 0;
  bool gate = false, kill = false;
  std::array<double, 4> dc{}, sv{};
  std::array<double, 2> os{};
  double rad = 0, cx = 0, cy = 0;
  std::array<float, 64> wave{};
  std::array<double, kPartials + 1> mag{}, mag0{}, fq{};
  std::array<double, 5 * (kPartials + 1)> hc{};
  int64_t hk = 0, mt = 0;
};

enum class xlKind : uint8_t { p, on, off, all, expr, land, panic, none };

struct xlMsg {
  xlKind t = xlKind::none;
  double at = 0, n = 0, v = 0;
  int64_t id = 0;
  int which = 0, kind = 0;
  levelsP lv;
  xlP p;
};

struct xlVis {
  int64_t id = 0;
  double n = 0, amp = 0;
  bool gate = false;
  double ph = 0, rad = 0, cx = 0, cy = 0;
  std::array<double, 4> mph{}, ang{};
  std::array<float, 64> wave{};
};

struct xlVisMsg {
  int n = 0;
  std::array<xlVis, 16> v{};
  double m = 0;
};

// The soft clip: x(27 + x^2)/(27 + 9x^2), held at ±1 beyond ±3.
inline double xlTanh(double x) {
  if (x < -3) return -1;
  if (x > 3) return 1;
  return x * (27 + x * x) / (27 + 9 * x * x);
}

// The voice pool: 16 sounding voices plus the stolen ones still fading (each fades in about
// 450 frames, so a burst of notes within one quantum is what can fill the rest).
inline constexpr size_t kPool = 64;
inline constexpr size_t kQueue = 1024;

class xlProc final : public wa::Proc {
 public:
  // Main thread: every list, grid and table is sized here. The seed starts the generator of
  // voice and moon start phases (splitmix64), which tests replay.
  explicit xlProc(double sampleRate, uint64_t seed = 0x5eed);

  // ---- audio thread (or a closure run under the graph lock); none allocates ----
  void send(double now, const xlMsg& m);
  // A fresh start (devices::Inst::fresh): no voice sounds or waits, the weather, the chord and
  // the bend at rest, the start phases drawn from `seed`. While nothing renders.
  void fresh(uint64_t seed);
  void handle(const xlMsg& m);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // One quantum of N frames into two buffers (overwritten); Process calls it.
  void render(float* L, float* R, int N, double t);
  void block(float* L, float* R, int F, double t);
  void blend(double m);
  void pathAt(double ph, double r, double cx, double cy, double e);
  // The orbit point before its rotation and placement.
  void pathXY(double ph, double r, double& X, double& Y) const;
  void additive(xlVoice& v, double f, double r, double cx, double cy);
  std::pair<double, double> addSample(xlVoice& v, int M, double g);
  double rand01();
  void setBend(double semi) { bend = semi; }

  levelsP A, B;
  std::array<std::unique_ptr<grid>, 5> mix;
  double mixM = -1;
  bool dirty = true;
  std::vector<xlVoice*> voices;  // oldest first
  int64_t seq = 0, n = 0;
  xlP p;
  std::vector<xlMsg> q, run;
  double sr;
  wa::Mail<xlVisMsg> mail;
  double bend = 0, bendS = 0, gn = 1;
  std::array<double, 2> hs{};
  double chordT = -1e9, root = 60, wm = 0, wmT = 0, mNow = 0, cur = 0;
  double ox = 0, oy = 0;
  std::array<double, 128> w{};
  // The clock the wander and the bar-synced weather count from: 0, or the first quantum after a
  // fresh start.
  double t0 = 0;
  bool rebase = false;
  uint64_t rng;
  // Notes and messages lost to a full pool or queue (counted, never allocated for).
  int64_t dropped = 0;

 private:
  double look(int L, double fo, double x, double y) const;
  std::vector<xlVoice> pool;
  std::vector<xlVoice*> spare;
  xlVisMsg vis;
};
using xlProcP = std::shared_ptr<xlProc>;

// ---- the device (terrain_synth.cpp) ----

struct xlUI {
  double size = 0.6, shape = 0.35, morph = 0;
  int moons = 0;
  double A = 0.1, D = 0.45, S = 0.7, R = 0.4, cut = 1, res = 0.15, fAmt = 0, fDec = 0.35;
  int path = 0, ratio = 0;
  std::array<double, 64> dpath = circle();
  double drift = 0.25, mSpread = 0.4, mDet = 0.3, weather = 0;
  int wMode = 0, wBars = 2;
  double vSize = 0.5, pAmt = 0.5, sAmt = 0.5;
  int voices = 8;
  bool tuned = false;

  static std::array<double, 64> circle();
};

// The 18 continuous settings in their saved order, with their fields.
extern const char* const xlKeys[18];
double* xlField(xlUI& u, int i);
extern const int xlRatios[5][2];

// The orbit point from panel values, clamped to -1..1.
std::array<double, 2> xlPathPoint(const xlUI& u, double ph, double r, double cx, double cy);
// The engine record of the panel values (edo, bpm and trim added by the caller).
xlP xlParams(const xlUI& u, int edo, double bpm, double trim);

// The value texts of the shift layer that are the instrument's own.
std::string xlCutText(double cut);
std::string xlTrimText(double trim);
// The "bars" step: 1, 2, 4, 8, then 1 again.
int xlNextBars(int b);
// A drawn closed stroke resampled by arc length into 32 points; false (out untouched) under 4.
bool xlResamplePath(const std::vector<std::array<double, 2>>& pts, std::array<double, 64>& out);

// A drawing item of the land view: a segment, or a painter when fn is set; `key` holds what the
// painter draws (its kind and the points and sizes it was made with), for the kept terrain.
struct xlItem {
  double ax = 0, ay = 0, bx = 0, by = 0, lw = 1;
  std::string color;
  std::function<void(ui::Ctx&)> fn;
  uint64_t key = 0;
};
struct hitR {
  ui::Rect r;
  std::function<void()> fn;
};
struct xlDrag {
  int k = -1;
  double x = 0, y = 0, yaw0 = 0;
  xlHill h0;
};
struct xlView {
  double yaw = 0.6, c = 1, s = 0, clock = 0, last = 0, W = 0, H = 0;
  // The turn the land was last painted at (c and s are its cosine and sine); NaN before the first.
  double shown = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::array<double, 3>> grid = std::vector<std::array<double, 3>>(37 * 37);
  std::vector<std::vector<xlItem>> bins = std::vector<std::vector<xlItem>>(36 * 36);
  std::vector<xlItem> late;
  std::vector<ui::pt> handles;
  std::vector<hitR> hits;
  // The terrain with what stands on it, sent again while its grid and items stay the same (the
  // frames between two turns of a resting land).
  ui::keptPart kept;
};

struct xl3Dev {
  std::weak_ptr<xl3Dev> self;
  wa::ContextP ac;
  xlProcP proc;
  wa::ProcessorP node;
  std::function<int()> edoF;
  std::function<double()> bpmF, scaleF;
  std::function<void()> edited;

  xlUI ui;
  std::array<xlLand, 2> land;
  std::array<gridP, 2> rasters;
  // What each land was last built from: a rebuild of the same hills and image is skipped.
  std::array<std::optional<std::pair<hills, std::optional<std::vector<float>>>>, 2> built;
  std::vector<levelsP> sent;  // packs the processor may still hold
  double trim = 1;
  int lastEdo = 12;
  double lastBpm = 120;
  int64_t ids = 0;
  std::optional<xlVisMsg> visual;
  std::set<double> held, lit;
  int editLand = 0;
  bool shiftOn = false;
  double frozeAt = -1e9, spin = 0;
  int64_t landsSent = 0;
  double lastNote = 48, pressNote = -1, prevRoot = 48;
  int64_t previewId = 0;
  // The note ids of the pending preview chord: its ends release its own voices only, never a
  // song's note of the same pitch.
  std::array<int64_t, 3> previewIds{};
  xlView view;
  std::optional<xlDrag> dg;
  int hover = -1;
  std::unique_ptr<devices::shLayer> shift;
  std::vector<std::array<double, 2>> drawn;

  devices::instShellP sh;
  std::vector<ui::TxtP> labels;

  std::function<void(const xlMsg&)> tap;

  void sendMsg(const xlMsg& m);
  int readEdo() const;
  double readBpm() const;
  void pushParams();
  std::pair<double, double> estimateLevel() const;
  void matchLevel();
  void commitEdit();
  void buildLand(int i, bool force = false);
  void settle();
  void trigger(double n, double v, double t, double d);
  void startNote(double n, double v);
  void stopNote(double n);
  void panic();
  void light(double n, bool on);
  void refreshBar();
  void setBarValue(int i, double v);
  void randomizeAll();
  void evolve();
  // The short chord that lets an edit be heard; the notes of the panel fill it.
  std::function<void()> audition;
  base::ObjP getParams() const;
  base::ObjP defaults() const;
  void setParams(const base::Obj& s);

  // panel (terrain_panel.cpp)
  // Id 0: a live note, whose end releases every voice of its pitch.
  void voiceOn(double n, double v, int64_t id = 0);
  void voiceOff(double n, int64_t id = 0);
  void previewChord();
  void endPreview();
  void previewOff(double root, const std::array<int64_t, 3>& pid);
  void setLandData(std::optional<grid> g, const std::string& name);
  void loadLandFile(const std::string& name, const std::string& bytes);
  // The land view's freeze action: "saved 64 frames" for 1500 ms after a freeze.
  std::string freezeText() const;
  void pickLandFile();
  // The 64 frames of 2048 samples "freeze to table" writes.
  std::vector<float> orbitTable() const;
  void freezeTable();
  void bindKeys();
  void buildShift();
  void drawPathPad(int kind, double u, double v);

  // land view (terrain_view.cpp)
  ui::pt project(double x, double y, double z) const;
  double shownMorph() const;
  double heightAt(double x, double y) const;
  void binItem(xlItem it, double x, double y, double bias);
  void drawOrbit(const std::string& col, double r, double cx, double cy, double lw);
  void frameStep(double now);
  std::string statusText() const;
  void paintStage(ui::Ctx& c);
  void paintTerrain(ui::Ctx& c);
  int handleAt(double x, double y) const;
  void pointerDown(const ui::Ev& e, double x, double y);
  void pointerMove(const ui::Ev& e, double x, double y);
  void pointerUp();
  bool wheelAt(const ui::Ev& e, double x, double y);
  void bindStage();
};

devices::InstP xl3Create(devices::Host& h);
std::shared_ptr<xl3Dev> xl3Of(const devices::Inst& in);

// Saved land and hill records.
base::Value hillsValue(const hills& h);
bool loadLand(const base::Value& v, xlLand& L);

}  // namespace terrain
