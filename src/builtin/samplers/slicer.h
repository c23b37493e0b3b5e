// The 12-pad slicing sampler "xs-12": the pad record, the processor and its messages, the sound
// analysis and slicing, the built-in sounds, loading and grab, triggering and the pattern player,
// the saved settings and the device with its panel.
//
// Files: slicer_voice.cpp (the processor), slice_analysis.cpp (onsets, tempo, key, roles, groove,
// the retuned copy), slice_sounds.cpp (the synthesised sounds), slice_load.cpp (loading path,
// grab, microphone, groove and clip export), slice_play.cpp (note to pad, audition, the pattern
// player), slicer_state.cpp (the saved settings), slicer.cpp (the device and its create
// function), slicer_panel.cpp (bar, layout and stage view), slicer_pads.cpp (the pad strip,
// randomize and evolve), slicer_shift.cpp (the shift layer's cells).
//
// Threads. The device and everything it owns live on the main thread. `xsProc` runs on the audio
// thread; the device reaches it only through `wa::Context::Send` closures carrying `xsMsg`
// records, and the processor answers through two mails (voice positions, grabbed audio). The
// analysis functions and `xsTuneTimbre` touch only their arguments and may run on any thread.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "audio/audio.h"
#include "audio/mixer.h"
#include "devices/contract.h"
#include "devices/shift.h"
#include "ui/widgets.h"
#include "wa/wa.h"


namespace samplers {

// ---- the pad record ----

struct xsPad {
  double start = 0, end = 0.1;
  char role = 't';
  bool oneshot = true, overlap = false;
  int choke = 0;
  double A = 0.001, H = 0.3, R = 0.08;
  double semi = 0, cents = 0;
  bool stretch = false;
  int ftype = 0;
  double cut = 1, res = 0.1, fAmt = 0, fDec = 0.15;
  int loop = 0;
  double xfade = 0.2, gain = 0.8, pan = 0, vLvl = 0.6, vCut = 0.3, vStart = 0;
  int play = 0, ratchet = 2;
  double crush = 0;
  bool tuned = false;
};
using xsPads = std::array<xsPad, 12>;

// Every field into its edit range; a value that is not finite takes the default.
void xsClamp(xsPad& p);

struct xsWarp {
  bool on = false;
  double ratio = 0, semi = 0;
};

// ---- the processor (slicer_voice.cpp) ----

enum class xsKind : uint8_t { on, off, buf, buf2, pads, sep, grab, expr, panic, other };

using xsBufP = std::shared_ptr<const std::vector<float>>;

struct xsMsg {
  xsKind t = xsKind::other;
  double at = 0;
  int64_t id = 0;
  int pad = 0;
  double v = 0, semi = 0;
  int kind = 0;
  xsBufP buf, old2;
  // Sounds the processor let go of since the last message, riding back with this one to be
  // freed off the audio thread (see xsProc::send).
  std::array<xsBufP, 4> spent{};
  xsPads pads{};
  xsWarp warp;
  double bpm = 120;
  int src = 0;
  uint32_t sep = 0;
  double sec = 0;
};

struct xsVoice {
  int64_t id = 0;
  int pad = 0;
  double vel = 0, s = 0, e = 0, ln = 0, pos = 0, dir = 1, tp = 0;
  bool bounced = false;
  double gr[2] = {0, 0}, gp[2] = {0, 0.5};
  double amp = 0, age = 0, fenv = 1;
  int stage = 0;
  bool gate = true, kill = false, dead = false;
  double ic1 = 0, ic2 = 0;
  double semi = 0, bend = 0, press = 0, slide = 0.5;
  double rat = 0;
  int ratN = 0;
};

struct xsVisV {
  int pad = 0;
  double at = 0, s = 0, e = 0, amp = 0;
};
struct xsVisMsg {
  int n = 0;
  std::array<xsVisV, 16> v{};
};

// What a grab answer carries: the number of samples waiting in the processor's grab buffer.
struct xsGrabMsg {
  int64_t k = 0;
};

class xsProc final : public wa::Proc {
 public:
  // Voices that sound at full level; past them the oldest fades out as a choke does. The pool
  // has room for as many again fading out.
  static constexpr int voiceMax = 128;
  static constexpr int poolSize = 2 * voiceMax;
  explicit xsProc(double sampleRate);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // Files the message by time or applies it now. A sound it replaces at once goes back in the
  // message, and so do the sounds timed messages replaced since the last one: the sender's
  // thread frees them with it.
  void send(double now, xsMsg& m);
  // A fresh start (devices::Inst::fresh): no pad sounds, no note waits, the output filter at
  // rest. While nothing renders.
  void fresh();
  void handle(xsMsg& m);
  void start(const xsMsg& m);

  double sr = 48000;
  xsBufP buf, buf2;
  bool tuneOn = false;
  xsPads pads{};
  std::vector<xsVoice*> vs;
  std::vector<xsMsg> q, run;
  xsWarp warp;
  double bpm = 120;
  uint32_t sep = 0;
  int src = 0;
  std::vector<float> ring;
  int64_t rw = 0;
  double hs[2] = {0, 0};
  int64_t post = 0;
  // The node this processor runs in and the two mails back to the main thread.
  wa::Processor* node = nullptr;
  wa::Mail<xsVisMsg> vis;
  wa::Mail<xsGrabMsg> grab;
  // The grab answer's samples, sized at creation; the main thread clears `grabBusy` once it has
  // copied them (acquire/release pair the samples with the flag).
  std::vector<float> grabBuf;
  std::atomic<bool> grabBusy{false};
  int64_t grabK = 0;
  // Voices made to fade out past `voiceMax`, or cut at once because every slot held one fading.
  std::atomic<int64_t> stolen{0};

 private:
  std::vector<xsVoice> pool;
  std::vector<xsVoice*> free;
  // Sounds replaced by a "buf" or "buf2" that waited for its time, held until the next message
  // takes them (the audio thread frees nothing); a due one waits while there is no room.
  std::array<xsBufP, 4> spent{};
  size_t nSpent = 0;
  void keepSpent(xsMsg& m);
  void render(xsVoice& v, std::span<const wa::Port> out, int n);
};

// ---- analysis and slicing (slice_analysis.cpp) ----

struct xsOnset {
  double t = 0, s = 0;
};
struct xsAn {
  std::vector<xsOnset> onsets;
  double bpm = 0;
  int key = 0;
  bool minor = false;
  double dur = 0;
};
struct xsGrv {
  double off = 0, vel = 0;
  bool has = false;
};
using xsGroove16 = std::array<xsGrv, 16>;

xsAn xsAnalyse(std::span<const float> x, double rate);
std::vector<double> xsBands(std::span<const float> x, int64_t start);
char xsRole(std::span<const float> x, int64_t start, double rate);
xsGroove16 xsGroove(const xsAn& a);
std::vector<float> xsTuneTimbre(std::span<const float> x, double edo, double rate);
// The slices' pads: the cut of a sound of the analysis in a mode ("grid", "transient", "role").
xsPads xsSlice(std::span<const float> x, double rate, const xsAn& a, const std::string& mode);

struct xsNote {
  int s = 0, pad = 0, ln = 1;
  double vel = 0.9;
};
struct xsPattern {
  int steps = 32;
  std::vector<xsNote> notes;
};
// The pad pattern of pads cut from a sound of the analysis.
xsPattern xsPatternOf(const xsPads& pads, const xsAn& a);

// ---- built-in sounds (slice_sounds.cpp) ----

std::vector<float> xs12DefaultSample(double rate);
std::vector<float> xsBreak(int bars, double bpm, double swing, double rate);
std::vector<float> xsStabs(int bars, double bpm, double rate);

// The linear conversion of a sound to another rate.
std::vector<float> xsResample(std::span<const float> x, double from, double to);

// ---- the device ----

// The stage's layout numbers of the last paint, its hit list and the drag under way.
struct xsStage {
  double W = 0, H = 0, y0 = 48, y1 = 0, y2 = 0, y3 = 0, y4 = 0, y5 = 0;
  double sx0 = 0, sx1 = 0;
  double cw(int steps) const { return (W - 56) / std::max(steps < 2 ? 1 : steps, 1); }
  struct hitR {
    ui::Rect r;
    std::function<void()> fn;
  };
  struct drag {
    int kind = 0, nt = -1, ds = 0;
  };
  std::vector<hitR> hits;
  std::optional<drag> drg;
};

struct xsDev {
  std::weak_ptr<xsDev> self;
  // What the device reads of its channel, copied at creation (the host lives in the framework's
  // device record, which may go before a late callback of ours).
  std::function<double()> bpmF, scaleF;
  std::function<int()> edoF;
  std::function<void()> editedF;
  std::function<bool(song::ClipP)> addClipF;
  std::function<bool()> multiOnF;
  std::function<void(bool)> multiSetF;
  wa::ContextP ac;
  std::string chanName;
  std::shared_ptr<xsProc> proc;
  wa::ProcessorP node;
  wa::GainP inGain, mainGain;
  std::array<wa::GainP, 12> padGains;
  std::shared_ptr<devices::scLink> sc;

  xsPads pads{};
  int sel = 0;
  std::vector<float> snd;
  double sndRate = 44100;
  xsAn an;
  std::vector<float> peaks = std::vector<float>(1720, 0.f);
  xsGroove16 groove{};
  xsPattern pat;
  bool user = false;
  std::string sndName, builtin = "break";
  bool warpOn = false;
  int warpKey = -1;
  bool grooveOn = false, shift = false;
  int grabSrc = 0, grabBars = 2;
  std::function<audio::recTake()> micStop;
  std::string status;
  double statusAt = -1e9;
  xsVisMsg vis;
  std::array<double, 12> flash{};
  std::map<double, int64_t> held;
  int64_t ids = 0, rr = 0;
  int patSrc = 0;
  bool playing = false;
  int64_t stepIdx = 0;
  double stepAt = 0, startAt = 0;
  // The retunes asked for and the newest one whose copy went to the processor.
  int64_t tuneGen = 0, tuneHave = 0;
  int tuneEdo = 12;
  bool tunedOnce = false;
  // Sees every message handed to the processor (tests watch what goes out).
  std::function<void(const xsMsg&)> tap;
  // How the retune runs its background step; a thread unless a test sets it.
  std::function<void(std::function<void()>)> runBg;

  // panel
  ui::DevP frame;
  ui::TxtP codeT, nameT, pitchT, filtT, relT, gainT;
  ui::BtnP rndB, grabB, loadB, multiB, shiftB;
  ui::ElP stageBox, stageCv, padsEl;
  ui::Surface stageSurf;
  std::vector<ui::ElP> padEls;
  // Where the press on each pad of the strip began (window units).
  std::array<std::array<double, 2>, 12> padPress{};
  xsStage stage;
  // The shift layer's twelve cells; rows point into it, so it never moves.
  std::unique_ptr<devices::shLayer> shl;

  // ---- shared operations (slice_play.cpp) ----
  double now() const;
  double songBpm() const;
  int edo() const;
  double stepLen() const;
  void say(const std::string& text);
  xsWarp warpRec() const;
  void post(xsMsg m);
  void sendPads();
  void commit();
  xsPad& selPad();
  void audition(int pad, double vel, double t, double dur, double semi);
  int noteToPad(double note);
  void noteOn(double note, double vel);
  void noteOff(double note);
  void trigger(double note, double vel, double t, double dur);
  void noteExpr(double note, int kind, double v);
  void panic();
  void playStart();
  void playStop();
  void tick();
  void playStep(int64_t a, double x);
  // ---- loading (slice_load.cpp) ----
  void load(std::vector<float> s, bool norm, const std::string& mode, double rate);
  // What follows a new sound (`snd`, `sndRate`, `an` and `peaks` set): the slicing in the mode,
  // the groove, the engine's copy at the context's rate and the retune.
  void loaded(const std::string& mode);
  void slice(const std::string& mode);
  void loadFile(const std::string& name, const std::string& bytes);
  void pickBuiltin(const std::string& name);
  void grabNow();
  void grabbed(std::vector<float> s, const std::string& name, double rate);
  void onGrab(const xsGrabMsg& m);
  bool micBegin();
  void micEnd();
  void grooveToPool();
  void loopToClip();
  void retune();
  // A retune still under way is made here and now, its copy straight into the processor: an
  // export starts with the tuned pads playing the tuned copy, however far the background got.
  // While nothing renders, with what was sent before already taken up.
  void tuneNow();
  void edoWatch();
  // ---- saved settings (slicer_state.cpp) ----
  base::ObjP getParams() const;
  base::ObjP defaults() const;
  void setParams(const base::Obj& o);
  std::optional<devices::Sample> getSample() const;
  void setSample(const devices::Sample& s);
  // ---- panel (slicer_panel.cpp) ----
  void buildFrame();
  void layout();
  void draw();
  void refreshBar();
  void paintStage(ui::Ctx& c);
  // The stage's header line: the sound, its tempo and key, and the warp when it is on.
  std::string headText() const;
  // ---- pad strip, randomize, evolve and the shift layer (slicer_pads.cpp, slicer_shift.cpp) ----
  void buildPads();
  void paintPad(ui::Ctx& c, int i, double w, double h);
  void randomize();
  void evolve();
  void buildShift();
};
using xsDevP = std::shared_ptr<xsDev>;

// The word of a role letter ("kick", "snare", "hat", "tone"; empty for any other).
std::string xsRoleName(char r);

// The bar texts of a pad.
std::string xsPitchText(const xsPad& p, int edo);
std::string xsFiltText(const xsPad& p);
std::string xsRelText(const xsPad& p);
std::string xsGainText(const xsPad& p);

// A choice row's name for a field: the name at the field's index modulo the count.
const std::string& xsPick(const std::vector<std::string>& names, int v);
// The texts of the pad cells' rows.
std::string xsCrushText(double crush);
std::string xsDbText(double gain);
std::string xsPanText(double pan);
// The share of the unchanged length a pad plays (the "pitch" cell's second bar).
double xsLengthShare(const xsPad& p, bool warping);
// The filter picture's level (0..1) at point i of 0..60.
double xsFiltLevel(const xsPad& p, int i);

// The settings record of pads, pattern and flags as getParams writes it (without the sound).
base::ObjP xsPadObj(const xsPad& p);

devices::InstP xs12Create(devices::Host& h);
// The instance behind an Inst that xs12Create made, or null.
xsDevP xsDevOf(const devices::Inst& in);

}  // namespace samplers
