// The tonewheel organ "xt-9": wheel tables, the processor with its contacts, percussion,
// leakage, scanner, preamp and rotors, and the device record behind an instance.
//
// Design note. 91 wheels turn on one shaft: no wheel keeps a phase of its own, every phase is
// the shaft clock times the wheel's frequency, so all wheels stay locked and bend together. A
// key closes nine busbar contacts whose bounce times are drawn on the main thread and travel in
// the note's message as fixed arrays (at most seven times a busbar), so nothing allocates on the
// audio thread. Keys at whole notes only add drive to the shared wheels; a fractional note runs
// copies of its own. The summed wheels pass the scanner (a tapped delay line), the preamp curve
// and a crossover into a horn (Doppler delay and level swing) and a drum (level swing). The
// device (organ_device.cpp) keeps the registration on the main thread and hands copies over with
// the context's Send; the panel (organ_panel.cpp) paints from the observation the processor
// publishes. The audio thread only tries the observation's lock: when the panel holds it, the
// quantum's observation waits in a spare and the next quantum publishes.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "wa/processor.h"
#include "wa/wa.h"
#include "builtin/keyboards/room_out.h"
#include "builtin/keyboards/strings.h"

namespace keyboards {

inline constexpr int xt9Wheels = 91;
inline constexpr size_t xt9Bounce = 7;  // toggle times a busbar list holds at most
inline constexpr size_t xt9Keys = 32;

// The wheel frequencies (Hz), the pure and the complex table (4097 values each).
const std::array<double, 91>& xt9Freq();
const std::array<float, 4097>& xt9Pure();
const std::array<float, 4097>& xt9Complex();
// The table lookup at phase 0 <= ph < 1, in single precision.
float xt9Look(const std::array<float, 4097>& t, double ph);
// The drawbar offsets in semitones, 16' to 1'.
inline constexpr std::array<int, 9> xt9Offs = {-12, 7, 0, 12, 19, 24, 28, 31, 36};
// A wheel index folded by octaves into 0..90.
int xt9Fold(int64_t w);
// The wheel of drawbar j for key k.
int xt9Wheel(int64_t k, size_t j);

// The registration.
struct xt9P {
  std::array<int, 9> Db{};
  double Scan = 0, Leslie = 0, Drive = 0, Perc = 0;
};
xt9P xt9Initial();

double xt9PercTau(const xt9P& p);
double xt9HornHz(const xt9P& p);
double xt9DrumHz(const xt9P& p);
double xt9Shaper(double x, double drive);
// The scanner position 0..6 of a registration.
int xt9ScanPos(double scan);

// One busbar's toggle times (ms in a message, samples in a key).
struct xt9Bus {
  std::array<double, xt9Bounce> t{};
  uint8_t n = 0;
};
using xt9Set = std::array<xt9Bus, 9>;

enum class xt9K : uint8_t { on, off, panic, other };

struct xt9Msg {
  xt9K t = xt9K::on;
  double at = 0;
  double n = 0;
  double v = 0;
  xt9Set b{};
};

struct xt9V {
  int n = 0;
  double p = 0, ratio = 1;
  std::array<int, 9> wk{};
  xt9Set on{}, off{};
  bool hasOff = false;
  double age = 0, oage = 0;
  std::array<float, 9> cg{};
  double vel = 0;
};

// What the panel reads of the processor, copied under its lock.
struct xt9Obs {
  std::array<float, 91> A{}, lk{};
  double ah = 0, ad = 0, hs = 0, ds = 0, sc = 0, tap = 0, perc = 0, in = 0;
  int held = 0;
  bool live = false;  // published by a processor that has run
};

// Whether the organ sounds (a key alive, the output or the percussion not yet faded), sent every
// 2048 frames: the panel moves only then.
struct xt9Report {
  bool sounds = false;
};

class xt9Proc final : public wa::Proc {
 public:
  explicit xt9Proc(double sampleRate);

  // Audio thread (inside closures given to Send). A message later than now waits in time order;
  // the queue is reserved, and a message that finds it full acts at once (no release is lost).
  void send(const xt9Msg& m, double now);
  void handle(const xt9Msg& m);
  void Process(std::span<const wa::Port> ins, std::span<const wa::Port> outs, double t) override;
  // Main thread, while nothing renders (a fresh start): forgets keys, lines and the rotors'
  // angles and speeds.
  void fresh();
  // Main thread: the newest published observation (waits for the lock; the audio side only tries).
  xt9Obs copyObs();

  xt9P p;
  std::atomic<bool> ok{false};
  bool plain = false;  // the plain kernel even where a vector one exists (tests compare the two)
  std::vector<xt9Msg> q;
  double Sw = 0, br = 1, bt = 0;
  std::array<xt9V, xt9Keys + 1> vs{};
  size_t nv = 0;
  std::array<float, 91> wg{}, acc{}, A{}, lk{};
  double perc = 0;
  xt9Line scan, les;
  double sc = 0, vLp = 0, tapX = 0;
  double lo = 0, hiLp = 0;
  double ah = 0, ad = 0, hs = 0.8, ds = 0.67;
  double inLv = 0;
  double sr;
  std::mutex mu;
  xt9Obs o;      // guarded by mu
  xt9Obs spare;  // audio thread only
  // Quanta whose observation waited because the panel held the lock (for tests).
  std::atomic<uint64_t> missed{0};
  // The frames since the last report, and the mailbox the reports go through.
  int mailN = 0;
  wa::Mail<xt9Report> mail;

 private:
  void removeKey(size_t i);
};

// A playing style: registrations and ranges that randomize draws from.
struct styleT {
  std::vector<std::string> db;
  std::vector<int> scan;
  std::array<double, 2> les{}, drive{}, perc{};
};
const std::vector<std::pair<std::string, styleT>>& xt9Styles();

// One step of the demo phrase.
struct seqT {
  double st = 0;
  std::vector<int> ns;
  double l = 0;
};
const std::vector<seqT>& xt9Phrase();
inline constexpr double xt9Sixteenth = 15.0 / 104;

inline constexpr std::array<const char*, 7> xt9ScanNames = {"off", "v1", "v2", "v3", "c1", "c2", "c3"};
inline constexpr std::array<const char*, 9> xt9Foot = {"16", "5.3", "8", "4", "2.7", "2", "1.6", "1.3", "1"};
inline constexpr std::array<double, 7> xt9Depth = {0, 2.8, 4.8, 8, 2.8, 4.8, 8};

// The value texts of the four controls (0 scanner, 1 rotor, 2 drive, 3 percussion) and of a drawbar.
std::string xt9Text(size_t i, const xt9P& p);
std::string xt9BarText(size_t i, const xt9P& p);

// Nine fresh contact lists in ms: press (false) or release (true), drawn from `rnd`.
xt9Set xt9Contacts(bool release, const std::function<double()>& rnd);

// The registration's JSON text, and its reading into a zeroed record (false when it does not parse).
std::string xt9State(const xt9P& p);
bool xt9Read(const std::string& s, xt9P& out);

struct xt9Dev;
using xt9DevP = std::shared_ptr<xt9Dev>;
xt9DevP xt9Of(const devices::Inst& in);
devices::InstP xt9Create(devices::Host& h);
void registerOrgan();

// A hit region of the stage, in logical canvas units.
struct xt9Reg {
  double x = 0, y = 0, w = 0, h = 0;
  int wheel = -1, db = -1, key = -1;
  char axis = 'y';
  bool les = false;
  std::string cursor;
};

struct xt9Drag {
  int wheel = -1, db = -1, key = -1;
  char axis = 'y';
  double v0 = 0, x0 = 0, y0 = 0;
  bool les = false, moved = false;
};

struct xt9Dev {
  wa::ContextP ac;
  std::function<bool()> playing;
  std::function<double()> scale;
  std::function<void()> keep;  // the host's: keeps the settings for undo before a label's drag
  std::shared_ptr<xt9Proc> proc;
  wa::ProcessorP node;
  wa::NodeP sum, wet, comp, outG;
  roomOut room;
  devices::instShellP sh;
  xt9P P = xt9Initial();
  std::string style = "jazz";
  bool dirty = true;
  std::set<double> held;
  struct morphT {
    xt9P from, to;
    double t0 = 0;
  };
  std::optional<morphT> morph;
  xt9Set lastContacts{};
  double lastNoteAt = -1e9;
  int lastNote = 60;
  // The uniform source of randomize (and of contacts when set); the process's source unless a
  // test sets one.
  std::function<double()> rnd;
  // The contacts' own source while no test sets `rnd`: seeded from the process's at creation and
  // again by a fresh start, so an export closes the same contacts every time.
  std::mt19937_64 gen{0};
  // A spy on every message queued for the processor (tests).
  std::function<void(const xt9Msg&)> tap;
  std::weak_ptr<xt9Dev> self;

  // panel
  std::vector<xt9Reg> regs;
  std::vector<std::string> painted;  // the texts of the last paint, in order (for tests)
  std::optional<xt9Drag> drag;
  int hover = -1;
  double px = 0, py = 0;
  struct {
    double ah = 0, ad = 0, hs = 0.8, ds = 0.67, sc = 0;
  } loc;
  double prevT = 0;
  bool framed = false;
  // The interface clock (ms) of the last report that the organ sounds: the panel moves while it
  // does and for a quarter second after (a stopped or suspended output sends none), and stands
  // still, the page at rest, otherwise.
  double heardAt = -1e18;
  // The panel's own clock (s), which runs only while the panel moves: the motor and the wheels.
  double runT = 0;
  xt9Obs obs;
  std::array<std::array<double, 2>, 91> wheelAt{};
  double sc = 1;  // logical canvas scale of the last paint

  double now() const;
  double draw01();
  double contact01();
  void sendMsg(const xt9Msg& m);
  void startNote(double n, double v, double t);
  void stopNote(double n, double t);
  void press(double n, double v);
  void release(double n);
  void trigger(double n, double v, double t, double d);
  void panic();
  void settle();
  void randomize();
  void demoPhrase();
  void startMorph(const std::string& name, const xt9P& to);
  void stepMorph(double nowMs);
  double& ctl(int i);
  double* field(const std::string& k);
  devices::flatT flat();
  base::ObjP defaults() const;
  void setParams(const base::Obj& s);
  // panel (organ_panel.cpp)
  void buildPanel();
  // The per-frame step: clocks, the panel's rotor model, the glide, settle and the observation.
  void frame();
  // Whether the panel moves now: a report that the organ sounds came within the last 250 ms.
  bool moving() const;
  void paintStage(ui::Ctx& c, double W, double H);
  int regionAt(double x, double y) const;
  void setBar(int k, double y);
  void pointerDown(double x, double y, int button);
  void pointerMove(double x, double y);
  void pointerUp();
  void wheelStep(double x, double y, double step, bool& prevent);
};

}  // namespace keyboards
