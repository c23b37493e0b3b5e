// The drum synth family: eight synthesised drum voices in two kits blended by a morph.
//
// | code | device | files |
// |---|---|---|
// | "di-8" | drum synth | drum_voice.cpp, drum_kits.cpp, drum_processor.cpp, drum_synth.cpp, drum_state.cpp, drum_panel.cpp, voice_editor.cpp, step_strip.cpp |
//
// Design note. A voice (`xd8V`) is one settings record; every strike makes a hit (`xd8Hit`) that
// renders it sample by sample (drum_voice.cpp). The device keeps two kits and a morph
// (`xd8State`, drum_kits.cpp); `settle` blends them into the live kit, renders eight 16 kHz
// previews for the panel and sends a copy of the live kit to the processor (drum_synth.cpp). The
// processor (`xd8Proc`, drum_processor.cpp) runs on the audio thread: the main thread reaches it
// only through closures queued with the context's `Send`; whatever a closure replaces on the audio
// side it swaps back into its own holder, so it is freed with the closure on the main thread. The
// only value read the other way is the processor's list of sounding hits, copied under a lock
// that the audio thread only tries. Saved settings (drum_state.cpp) are the kit as JSON and the
// dropped samples as base64 16-bit PCM. The panel (drum_panel.cpp) holds the step strip
// (step_strip.cpp), which writes the channel's clip, over the voice editor (voice_editor.cpp).
//
// Everything runs on the main thread except `xd8Hit::sample` and `xd8Proc::Process` (and what
// they call), which run on the audio thread and allocate nothing.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/contract.h"
#include "wa/wa.h"

namespace drums {

// Registers "di-8" with the device registry. Main thread, once at start.
void registerDrums();

// ---- voices (drum_voice.cpp) ----

constexpr int kVoices = 8;
constexpr int kPts = 48;
using xd8Curve = std::array<double, kPts>;
// A curve shape: position 0..1 to value.
using xd8Shape = std::function<double(double)>;

extern const char* const voiceNames[kVoices];
extern const char* const modelNames[5];
extern const char* const waveNames[3];
extern const char* const modeNames[3];
extern const double metalRatios[6];
// The pitch at which model 4 plays a sample at its own speed.
constexpr double smpBase = 261.6256;

// One voice's settings; also its saved form.
struct xd8V {
  int Model = 0, Wave = 0, Sq = 6;
  double F = 100, Len = 0.3, Nf = 1000, Nq = 0;
  int Nmode = 0;
  double Lvl = 1;
  xd8Curve Pe{}, Ae{}, Ne{};
  std::string Smp, Name;
  double Slen = 0;
};
using xd8Kit = std::array<xd8V, kVoices>;

// A loaded sample: mono points at the rate they were recorded at. Never changed once posted.
struct xd8Smp {
  std::vector<float> x;
  double sr = 48000;
};
using xd8SmpP = std::shared_ptr<const xd8Smp>;

// The sound of a voice without its texts, which a hit keeps (copying it never allocates).
struct xd8Snd {
  int Model = 0, Wave = 0, Sq = 6, Nmode = 0;
  double F = 100, Len = 0.3, Nf = 1000, Nq = 0, Lvl = 1;
  xd8Curve Pe{}, Ae{}, Ne{};
};
xd8Snd soundOf(const xd8V& v);

// One sounding hit. Audio thread (or a preview render on the main thread); allocates nothing.
struct xd8Hit {
  xd8Snd v;
  int vi = 0;
  double vel = 1, sr = 48000;
  int64_t i = 0, n = 16;
  double ph[6] = {};
  double s[6] = {};
  int32_t seed = 1;
  int kill = 0;
  bool killed = false;
  double q = 1.5, ng = 0, nk = 2;
  int64_t fade = 8;
  double lpo = 0;
  const xd8Smp* smp = nullptr;
  // The resonator coefficients of the last frequency: a flat stretch of the pitch curve asks for
  // the same tangents again.
  double gl = -1, g1 = 0, g2 = 0;

  double sample();
  // The next samples as the processor takes them, up to `frames` of them into out: it stops
  // before a sample past the end and after a forced fade has run out (the hit is then done).
  // Returns how many it wrote; each equals what sample() would have returned.
  int run(double* out, int frames);
};

// A hit of voice copy v; smp may be null. Safe on the audio thread.
void xd8NewHit(xd8Hit& h, const xd8Snd& v, int vi, double vel, double sr, int32_t seed, const xd8Smp* smp);
// A whole hit at velocity 1, voice index 0, seed 12345.
std::vector<float> xd8Render(const xd8Smp* smp, double sr, const xd8V& v);

// The curve builders; the random ones draw from the process's random source (base::rnd).
xd8Curve xd8E(const xd8Shape& shape);
xd8Shape xd8Ex(double a, double k);
xd8Shape xd8Click(double w, double a);
xd8Shape xd8Bursts(int count, double gap, double k);
xd8Shape xd8Wobble(xd8Shape shape, double p);
xd8Curve xd8Dec(double lo, double hi, double a);
xd8Curve xd8PDrop(double k0, double k1, double a0, double a1);
xd8Curve xd8PLine(double a0, double a1);
xd8Curve xd8PClick(double a);
// The curve read at position p (0..1) by linear interpolation, the last point at and beyond 1.
double curveAt(const xd8Curve& c, double p);

// ---- kits (drum_kits.cpp) ----

struct xd8State {
  xd8Kit A, B;
  double M = 0;
  int Sel = 0;
};

xd8Kit xd8KitA();
xd8Kit xd8KitB();
xd8State defaultState();
xd8V xd8Blend(double m, const xd8V& a, const xd8V& b);
// The glide's blend: the target's discrete fields from the first step.
xd8V glideBlend(double c, const xd8V& a, const xd8V& b);

// The settings the two hi-hat slots of a generated kit share.
struct hatT {
  int model = 2, sq = 6, mode = 1;
  double pitch = 300, tone = 1, nf = 8000, nq = 0.3;
};
xd8V xd8GenVoice(int type, const hatT& hat);
xd8Kit xd8GenKit();
xd8Kit xd8KeepSamples(xd8Kit fresh, const xd8Kit& old);

// ---- processor (drum_processor.cpp) ----

struct xd8Msg {
  std::string t;
  double at = 0;
  int i = 0;
  double v = 1, tune = 0;
};

// A pending hit of the time-sorted queue.
struct hitMsg {
  double at = 0;
  int i = 0;
  double v = 1, tune = 0;
};

constexpr int kMaxHits = 40;
constexpr size_t kQueueCap = 4096;

class xd8Proc final : public wa::Proc {
 public:
  explicit xd8Proc(double rate);

  // ---- audio thread only ----
  void send(double now, const hitMsg& m);
  void hit(const hitMsg& m);
  void panic();
  // A fresh start (devices::Inst::fresh): no hit sounds or waits, the hit seeds start at `seed`.
  // While nothing renders.
  void fresh(uint64_t seed);
  // Takes the kit by swapping: the old one goes back to the caller's record.
  void takeKit(xd8Kit& k);
  // Enters a sample; the map node was made on the main thread, an unused one stays in `node`.
  void takeSmp(std::unordered_map<std::string, const xd8Smp*>::node_type& node);
  void Process(std::span<const wa::Port> inputs, std::span<const wa::Port> outputs, double time) override;

  // ---- main thread ----
  // Keeps a sample alive for as long as the processor; the audio side reads it by plain pointer.
  void keep(xd8SmpP s) { kept.push_back(std::move(s)); }
  // Copies the list of sounding hits (voice, progress, fade); false when the audio side holds it.
  bool viewCopy(std::vector<std::array<double, 3>>& out);

  // Audio-side state; main-thread tests read it while nothing renders.
  xd8Kit kit;
  bool hasKit = false;
  std::vector<xd8Hit> hs;  // oldest first, capacity kMaxHits + 1
  std::vector<hitMsg> q;   // by time, capacity kQueueCap
  std::unordered_map<std::string, const xd8Smp*> smp;
  double sr;
  uint32_t sep = 0;
  uint64_t rng;          // the hit seeds' generator (seedable in tests)
  uint64_t dropped = 0;  // queued hits lost to a full queue

 private:
  std::mutex mu;
  std::vector<std::array<double, 3>> view;
  std::vector<xd8SmpP> kept;
  int32_t nextSeed();
};
using xd8ProcP = std::shared_ptr<xd8Proc>;

// ---- saved state (drum_state.cpp) ----

// The JSON of a state: keys in the saved order, numbers in shortest form.
std::string kitJSON(const xd8State& s);
// A state read from JSON and repaired; nullopt when the text is not a valid kit (then the caller
// keeps its state).
std::optional<xd8State> parseKit(const std::string& text);
std::string base64Enc(const uint8_t* p, size_t n);
// Strict standard base64 (padding required, no other bytes); false on anything else.
bool base64Dec(const std::string& s, std::vector<uint8_t>& out);
// The saved entry of a sample and its reading: a sample needs a rate in 1000..192000 and at
// least two points, at most two seconds of them are kept.
std::string smpSave(const std::string& id, const std::string& name, const xd8Smp& s);
struct smpEntry {
  std::string id, name;
  xd8Smp smp;
};
std::optional<smpEntry> smpLoad(const std::string& text);
// Cuts a text to at most n bytes on a character boundary.
std::string cutUtf8(const std::string& s, size_t n);

// ---- the device (drum_synth.cpp) ----

struct stripT;
struct editorT;
struct panelT;

struct xd8Anim {
  xd8State from, to;
  double t0 = 0;
};

struct xd8Dev : std::enable_shared_from_this<xd8Dev> {
  devices::Host host;
  wa::ContextP ac;
  xd8State state;
  std::optional<xd8Anim> anim;
  xd8Kit live;
  std::array<std::vector<float>, kVoices> previews;
  bool dirty = true, renderAll = true;
  std::unordered_map<std::string, xd8SmpP> samples;
  std::unordered_map<std::string, std::string> sampleNames;
  int sampleCount = 0;
  double lastPreview = 0;
  std::array<double, kVoices> flashAt{};
  xd8ProcP proc;
  wa::ProcessorP node;
  std::array<wa::GainP, kVoices> voiceOut;
  wa::CompressorP comp;
  wa::GainP outGain;
  std::shared_ptr<panelT> panel;

  xd8Kit& editKit() { return state.M < 0.5 ? state.A : state.B; }
  xd8V& editVoice() { return editKit()[size_t(std::clamp(state.Sel, 0, kVoices - 1))]; }

  void markDirty(bool all);
  void selectVoice(int k);
  void audition(int k);
  void flash(int k);
  void previewEdit();
  void addSample(const std::string& id, const std::string& name, xd8SmpP s);
  void refreshLabels();
  void settle();

  // Glide and randomize.
  void startMorph(const xd8State& target);
  void morphTick();
  void finishMorph();
  void randomize();
  void previewAll();

  // To the processor.
  void sendHit(int i, double v, double tune, double at);
  void hitAt(int i, double v, double t);
  void postKit();
  void postPanic();
  void setSep(uint32_t mask);

  base::ObjP getParams();
  void setParams(const base::Obj& o);
  base::ObjP vals();
  bool loadSample(int i, const std::string& name, const std::vector<uint8_t>& bytes);
};
using xd8DevP = std::shared_ptr<xd8Dev>;

devices::InstP xd8Create(devices::Host& h);
// The device behind an instance made by xd8Create, or null.
xd8DevP devOf(const devices::Inst& in);

// The 33 automation keys in order.
const std::vector<std::string>& valKeys();

// ---- the panel (drum_panel.cpp, voice_editor.cpp, step_strip.cpp) ----

std::string fmtHz(double f);
std::string fmtHzShort(double f);
std::string fmtTime(double t);
double viewStep(double len);

}  // namespace drums
