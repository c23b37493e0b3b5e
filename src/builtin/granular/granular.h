// The granular family: the granular synth "xb-24", whose grains a flock of 24 birds fires.
//
// | code | device | files |
// |---|---|---|
// | "xb-24" | granular synth | grain_sources.cpp, grain_engine.cpp, granular_synth.cpp, flock.cpp, flock_view.cpp |
//
// Design note. A source (`xbSrc`, grain_sources.cpp) is one mono sound: one of four built-in
// recipes synthesised whole when chosen, or a loaded file mixed down and trimmed to 20 s. The
// device (granular_synth.cpp) keeps the current source and the four parameters and sends a copy
// of the samples to the processor (`xbProc`, grain_engine.cpp) in a "buf" message; every message
// travels as a record in a closure queued with the context's `Send`, and whatever the processor
// lets go of (an old source, an old bird list) goes back into that record, so it is freed with
// the closure on the main thread. Each held note starts grains at a steady rate; grain k takes
// bird k mod 24, whose place over the stage chooses where in the source the grain reads and where
// it sits between the speakers. The flock (flock.cpp) flies in the processor, a step every 512
// frames it renders, over a field of fixed size: where the grains read depends on the song and the
// time alone, never on whether or how large the panel paints. The device scatters it (randomize,
// a fresh start) and sends it whole, and sends the spread, speed and pointer as they change; the
// processor mails back which birds fired and where the birds are, and the view (flock_view.cpp)
// draws them, scaled to its size, and lights the fired ones over the source's waveform.
//
// Everything runs on the main thread except `xbProc::Process` and the message handlers, which
// run on the audio thread and allocate nothing (room for 96 grains, 8 voices and the pending
// messages is made with the processor).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "devices/contract.h"
#include "devices/frames.h"
#include "wa/wa.h"

namespace granular {

// Registers "xb-24" with the device registry. Main thread, once at start.
void registerGranular();

// ---- sources (grain_sources.cpp) ----

struct xbSrc {
  std::vector<float> data;
  double sr = 48000;
  std::string name;
  double dur = 0;
  bool gen = false;
  double per = 0, root = 0;
  int kind = 0;
};
using xbSrcP = std::shared_ptr<xbSrc>;

extern const char* const kindNames[4];
extern const double formants[5][2];
const std::vector<int>& defaultSeq();

// A built-in source of recipe kind (0, 1, 2, anything else 3); seq is used by recipe 0 only.
xbSrcP xbSource(int kind, const std::vector<int>& seq, const std::string& name);
struct srcChoice {
  int kind = 0;
  std::vector<int> seq;
  std::string name;
};
// A new built-in choice whose kind differs from cur. Draws from the process's random source.
srcChoice randomSource(int cur);
// The name a file's source shows: lower case, without its extension, at most 24 bytes (cut on a
// character boundary).
std::string sourceName(const std::string& fileName);
// A source of decoded audio: the mono mix of at most 20 s, peaking at 0.9.
xbSrcP fileSourceOf(const wa::AudioBuffer& b, const std::string& fileName);

// ---- the processor (grain_engine.cpp) ----

enum class xbKind : uint8_t { b, on, off, buf, panic, fly, none };

struct roamT {
  double a = 0.5, b = 1, p = 0, q = 0, ax = 0.4, ay = 0.35;
};

// One bird of the flying flock.
struct xbFlyer {
  double x = 0, y = 0, vx = 0, vy = 0, th = 0, rho = 0, om = 0;
};

// The flock as it flies: 24 birds circling a roaming (or held) target over a field of fixed size,
// keeping apart and matching their neighbours. Plain data, stepped without allocating (the
// processor flies it on the audio thread).
struct xbFlock {
  static constexpr double W = 868, H = 440;
  std::array<xbFlyer, 24> b{};
  roamT roam;
  double T = 0;
  double spread = 0.25, speed = 0.35;
  bool pointer = false;
  double px = 0, py = 0;

  static double Y() { return H - 148; }
  std::pair<double, double> target() const;
  void step(double dt);
  // Where bird k reads in the source (0..1) and where it sits between the speakers (-1..1).
  double pos(size_t k) const;
  double side(size_t k) const;
};

// Where the birds are, as the processor mails it: x, y, vx, vy of each in field units, each
// one's turn on its orbit, and the flock's path clock.
struct xbSeen {
  std::array<float, 96> v{};
  std::array<float, 24> th{};
  double T = 0;
};

struct xbMsg {
  xbKind t = xbKind::none;
  double at = 0, n = 0, v = 0;
  int64_t id = 0;
  // "buf": the source samples, which the processor swaps in, so what it held before comes back
  // here and is freed with the closure on the main thread.
  std::vector<float> data;
  std::array<float, 48> b{};  // "b": the 48 bird values
  double sr = 0, per = 0, root = 0, grain = 0, drive = 0;
  // "fly": the spread, speed and pointer of `fl`, and with `whole` its birds and path too.
  xbFlock fl;
  bool whole = false;
};

// A message waiting for its time: the notes and the panic are all that are ever timed, so the
// queue holds plain records.
struct xbTimed {
  xbKind t = xbKind::none;
  double at = 0, n = 0, v = 0;
  int64_t id = 0;
};

struct xbNote {
  double n = 0;
  int64_t sid = 0;
  double rate = 1, f = 0, sg = 0, vel = 0, e = 0;
  bool rel = false;
  double clock = 0, next = 0, sph = 0;
  bool used = false;
};

struct xbGrain {
  int o = 0;  // slot of the voice that started it
  double p = 0, inc = 0;
  int64_t ln = 0, i = 0;
  double gl = 0, gr = 0;
  // The window's cosine at step i, turned on by one step (the angle 2 pi / ln) each frame.
  double wc = 1, ws = 0, dc = 1, ds = 0;
  // Once its voice has gone, the grain plays on with the voice's last velocity and level.
  bool orphan = false;
  double fv = 0, fe = 0;
};

struct xbFired {
  int n = 0;
  std::array<int, 32> f{};
};

struct xbDl {
  std::vector<float> b;
  size_t w = 0;
  double lp = 0;
};

inline constexpr size_t kMaxNotes = 8;
inline constexpr size_t kMaxGrains = 96;
inline constexpr size_t kQueueCap = 1024;

class xbProc final : public wa::Proc {
 public:
  // Main thread: every list and ring is sized here.
  explicit xbProc(double rate);

  // ---- audio thread (or a closure run under the graph lock); none allocates ----
  void send(xbMsg& m, double now);
  // A fresh start (devices::Inst::fresh): no note or grain sounds or waits, the space's lines
  // are silent, the bend at rest; the source and the birds stay. While nothing renders.
  void fresh();
  void handle(xbMsg& m);
  void spawn(int slot);
  void Process(std::span<const wa::Port> inputs, std::span<const wa::Port> outputs, double time) override;
  void render(float* L, float* R, int F, double time);

  std::vector<float> buf;
  bool hasBuf = false;
  double bsr = 48000, per = 0, root = 48;
  std::array<float, 48> birds{};
  double grain = 0.12, drive = 0.45;
  // The flock that places the grains while `flying` (a "fly" message; a "b" message sets the
  // places as they are and stops it), stepped every 512 frames rendered; `fs` counts the frames
  // toward the next step.
  xbFlock fl;
  bool flying = false;
  int64_t fs = 0;
  static constexpr int64_t flyStep = 512;
  wa::Mail<xbSeen> seen;
  // Voice slots: the pool and the sounding order (oldest first) as slot numbers.
  std::array<xbNote, kMaxNotes + 1> pool{};
  std::vector<int> notes;
  std::vector<xbGrain> gr;
  int64_t bi = 0;
  xbFired fired;
  int64_t n = 0;
  double hp = 0;
  std::array<xbDl, 4> dl;
  std::vector<xbTimed> q, run;
  double sr;
  wa::Mail<xbFired> mail;
  double bend = 0, bendS = 0, bendR = 1;
  uint64_t lost = 0;  // timed messages dropped by a full queue

 private:
  void handleTimed(const xbTimed& m);
  void placeBirds();
  void dropVoice(size_t order);
  int freeSlot();
};
using xbProcP = std::shared_ptr<xbProc>;

// ---- the device (granular_synth.cpp), flock (flock.cpp) and view (flock_view.cpp) ----

// A bird as the view shows it (field units, as last mailed), with its trail and when it fired.
struct xbBird {
  double x = 0, y = 0, vx = 0, vy = 0, fire = -9;
  std::vector<double> trail;
};

struct xbDev {
  std::weak_ptr<xbDev> self;
  wa::ContextP ac;
  std::function<double()> scaleF;
  xbProcP proc;
  wa::ProcessorP node;

  std::array<double, 4> p{0.25, 0.35, 0.6, 0.25}, defs{0.25, 0.35, 0.6, 0.25};
  xbSrcP src;
  std::set<double> lit, held;
  int64_t ids = 0;

  // flock: fl is the state last scattered and the controls last sent; birds and T are what the
  // processor mailed back; clock is the panel's own (the fired birds' glow).
  xbFlock fl;
  std::array<xbBird, 24> birds;
  double T = 0, clock = 0, prev = 0;
  // The flock as last mailed, flown on here once the mail has stopped (the output resting after
  // a silence renders nothing); the panel clock's seconds since the last mail, and those of its
  // own flight not yet stepped.
  xbFlock own;
  double unmailed = 0, owed = 0;
  int ownSteps = 0;
  static constexpr double W = xbFlock::W, H = xbFlock::H;

  // view
  int columns = 0;
  std::vector<float> peaks, heat;

  devices::instShellP sh;
  ui::BtnP loadB;
  // A test's view of every message posted, before it goes to the processor.
  std::function<void(const xbMsg&)> tap;

  void postMsg(xbMsg m);
  void useSource(xbSrcP s);
  void sendSource();
  void setP(int i, double v);
  void refreshText(int i);
  void liveOn(double n, double v);
  void liveOff(double n);
  void noteOn(double n, double v);
  void noteOff(double n);
  void trigger(double n, double v, double t, double d);
  void light(double n, bool on);
  void randomize();
  void fileSource(const std::string& fileName, const std::vector<uint8_t>& bytes);
  void sampleSource(const std::string& name, const std::vector<float>& data, double rate);
  base::ObjP getParams() const;
  void setParams(const base::Obj& s);
  double grainSecs() const;

  // flock.cpp
  double Y() const { return xbFlock::Y(); }
  // The flock's target as the view shows it (at the mailed path clock).
  std::pair<double, double> flockTarget() const;
  // The birds scattered over the field and a new path for the flock, drawn from r (the
  // process's random source when empty), sent whole to the processor.
  void scatterFlock(const std::function<double()>& r = {});
  double birdPos(const xbBird& b) const;
  double birdSide(const xbBird& b) const;
  // Sends the spread, speed, pointer, grain and drive (and with whole the scattered flock).
  void sendBirds(bool whole = false);
  void onSeen(const xbSeen& s);
  void frameStep(double nowMs);
  void drawHook(double nowMs);

  // flock_view.cpp
  void buildOverview(int cols);
  void onFired(const xbFired& r);
  void drawFlock(ui::Ctx& c, double dt);
  std::string statusText() const;
  std::string bottomLeft() const;
  std::string bottomRight() const;
  double lastDt = 0;
};
using xbDevP = std::shared_ptr<xbDev>;

std::string paramText(int i, double v);
std::string noteText(double n);

devices::InstP xb24Create(devices::Host& h);
// The device behind an instance made by xb24Create, or null.
xbDevP xbOf(const devices::Inst& in);
bool notePlayable(double n);

}  // namespace granular
