// The string machine and bowed string "xe-4": the shared fractional delay line, the engine's
// records and processor, and the device record behind an instance.
//
// Design note. One processor (`xe4Proc`) sounds two instruments and mixes them: a divide-down
// string machine whose notes all read one shared clock (a key only opens an envelope, a phase
// never restarts), and a monophonic bowed waveguide string (two fractional delay lines joined
// by a friction junction, a lossy bridge and four body resonances). The mix runs through a
// three-tap bucket-brigade ensemble and a soft clipper. The device (strings_device.cpp) lives
// on the main thread: it keeps the five settings, sends notes and copies of the settings to the
// processor through the context's Send, and paints the stage (strings_panel.cpp) from the
// visual record the processor publishes. The audio thread only tries the record's lock; when the
// panel holds it the quantum's record stays in the processor's spare and the next one goes out.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "builtin/keyboards/kept.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "wa/processor.h"
#include "wa/wa.h"
#include "builtin/keyboards/room_out.h"

namespace keyboards {

// A fractional delay line of single-precision samples. Delay 0 reads the sample written last.
// Reads are kept inside the ring whatever the delay asked (a delay beyond the ring reads its
// far end), so no setting can send a read around it. Audio thread after sizing.
struct xt9Line {
  std::vector<float> b;
  size_t w = 0;

  void size(size_t n) {
    b.assign(n, 0.f);
    w = 0;
  }
  void write(double x) {
    b[w] = float(x);
    if (++w == b.size()) w = 0;
  }
  double read(double d) const;
  void clear();
};

// ---- the string machine and bowed string "xe-4" (strings.cpp, strings_device.cpp,
//      strings_panel.cpp) ----

// The five settings, each 0..1.
struct xe4P {
  double Blend = 0.45, Ens = 0.6, Speed = 0.45, Pres = 0.5, Pos = 0.3;
};

enum class xe4K : uint8_t { on, off, hand, panic };

struct xe4Msg {
  xe4K t = xe4K::on;
  double at = 0;  // audio-clock seconds; 0 or a past time: at once
  double n = 0, v = 0, sp = 0;
  bool hasN = false;
};

struct xe4Voice {
  double n = 0, f = 0, env = 0, g = 0, vel = 0;
  int c = 0;
  bool on = false;
};

// A state-variable band-pass with trapezoidal integration.
struct xe4Svf {
  double k = 0, a1 = 0, a2 = 0, a3 = 0, c1 = 0, c2 = 0;
};
xe4Svf newXe4Svf(double f, double Q, double sr);

// One sample of a square (+1 below half a cycle) with both edges band-limited by a two-sample
// polynomial step; dt is the phase step per sample.
double xe4Sq(double p, double dt);

// What the panel reads of the engine, copied under the processor's lock.
struct xe4Out {
  double th = 0, ph = 0, sp = 0.5, vel = 0, gate = 0, dv = 0;
  std::array<float, 48> path{}, wave{}, bk{}, str{};
  double lvB = 0, lvM = 0;
  std::array<std::array<double, 3>, 32> vs{};  // note, envelope, gate per active voice
  size_t nv = 0;
  double bowN = 48, dir = 1;
};

class xe4Proc final : public wa::Proc {
 public:
  explicit xe4Proc(double sampleRate);

  // Audio thread (inside a closure given to Send): due messages act at once, later ones wait in
  // time order. The queue is reserved at creation; when it is full the message acts at once
  // rather than being lost (a lost note-off would leave a note sounding).
  void send(const xe4Msg& m, double now);
  void handle(const xe4Msg& m);
  void setBow(double n);
  void addVoice(double n, double v);
  void Process(std::span<const wa::Port> ins, std::span<const wa::Port> outs, double t) override;
  // Main thread, while nothing renders (a fresh start): forgets notes, string and tails.
  void fresh();
  // Main thread: copies the visual record (waits for the lock; the audio thread only tries it).
  xe4Out copyOut();

  xe4P p;
  bool ok = false;
  bool plain = false;  // the plain kernel even where a vector one exists (tests compare the two)
  std::vector<xe4Msg> q;
  double Sw = 0, bR = 1, bT = 0;
  std::array<int, 32> vs{};  // indices into vp, in start order
  size_t nv = 0;
  std::array<xe4Voice, 32> vp{};
  std::vector<double> held;
  xt9Line neck, br, bbd;
  double per = 0, perT = 0, bowN = 48, brY = 0, vel = 0, dir = 1, sp = 0.5, gate = 0;
  double hand = 0, handT = -1;
  double vph = 0, vibD = 0, noteT = 0;
  std::array<xe4Svf, 4> body{};
  std::array<double, 4> bg = {0.9, 0.7, 0.45, 0.5};
  double mLp = 0, mHp = 0, wL = 0, wR = 0, th = 0, ph = 0;
  std::vector<float> dvr, bor;
  size_t ri = 0;
  std::array<float, 48> snap{};
  bool want = false;
  double stb = 0, cyc = 0, rmsB = 0, rmsM = 0, agc = 1, lastDv = 0;
  double sr;
  double cur = 0;
  std::mutex mu;
  xe4Out o;      // guarded by mu
  xe4Out spare;  // audio thread only: filled every quantum, published when mu is free
  // Quanta whose record could not be published because the panel held the lock (for tests).
  std::atomic<uint64_t> missed{0};

  void capture(double lb, double ln, double pos);

 private:
  void fill();
};

// The mood table: each setting's range within a playing style.
struct moodT {
  std::array<std::array<double, 2>, 5> r{};  // blend, ens, speed, pres, pos
};
const std::vector<std::pair<std::string, moodT>>& xe4Moods();

// The value texts of the bar (i 0 blend .. 3 pres) and the bow's contact text.
std::string xe4Text(size_t i, const xe4P& p);
std::string xe4Contact(double pos);

struct xe4Dev;
using xe4DevP = std::shared_ptr<xe4Dev>;
xe4DevP xe4Of(const devices::Inst& in);
devices::InstP xe4Create(devices::Host& h);

// A region of the stage hit by the pointer, rebuilt on every paint (logical canvas units).
struct xe4Reg {
  double x = 0, y = 0, w = 0, h = 0;
  int key = -1;
  char axis = 'x';
  bool bow = false, fr = false, blend = false;
  std::string cursor;
};

struct xe4Drag {
  bool bow = false, fr = false, blend = false;
  int key = -1;
  char axis = 'x';
  double x0 = 0, y0 = 0, v0 = 0, pos0 = 0, sp0 = 0, s0 = 0, p0 = 0, lt = 0;
};

struct xe4Dev {
  wa::ContextP ac;
  devices::Host* host = nullptr;
  std::function<bool()> playing;
  std::function<double()> scale;
  std::shared_ptr<xe4Proc> proc;
  wa::ProcessorP node;
  wa::NodeP sum, wet, comp, outG;
  roomOut room;
  devices::instShellP sh;
  xe4P P;
  std::string mood = "section";
  bool dirty = true;
  double last = 48;
  std::set<double> held;
  struct morphT {
    xe4P from, to;
    double t0 = 0;
  };
  std::optional<morphT> morph;
  // A spy on every message queued for the processor (tests).
  std::function<void(const xe4Msg&)> tap;
  std::weak_ptr<xe4Dev> self;

  // panel
  std::vector<xe4Reg> regs;
  std::vector<std::string> painted;  // the texts of the last paint, in order (for tests)
  // The stretches of the stage that stand over silence (stage_view.h): the status line and the
  // string; the friction curve and the dividers' cells; the machine's captions and boxes; the
  // bow wave, the blend slider and the bucket line; the ensemble's captions.
  std::array<keptStretch, 5> kept;
  std::optional<xe4Drag> drag;
  int hover = -1;
  double px = 0, py = 0;
  double handPos = -1;
  double moveT = 0;  // interface ms of the pointer's last move during a bow drag
  struct {
    double th = 0, ph = 0, sp = 0.5, dir = 1;
  } loc;
  double lastFrame = 0;
  double bowX = 0, nutX = 0, bridgeX = 0, blendTop = 244, blendBot = 302;
  xe4Out out;
  double sc = 1;  // logical canvas scale of the last paint

  double now() const;
  void queueMsg(xe4K k, bool hasN, double at, double n, double v, double sp);
  void noteOn(double n, double v);
  void noteOff(double n);
  void playAt(double n, double v, double t, double d);
  void trigger(double n, double v, double t, double d);
  void panic();
  void settle();
  void randomize();
  void audition();
  void stepMorph(double nowMs);
  double* field(const std::string& k);
  double& val(int i);
  devices::flatT flat();
  std::string state() const;
  base::ObjP getParams();
  base::ObjP defaults() const;
  void setParams(const base::Obj& s);
  // panel (strings_panel.cpp)
  void buildPanel();
  void paint();
  int regionAt(double x, double y) const;
};

}  // namespace keyboards
