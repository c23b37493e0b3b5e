// The keyboards family: the supersaw pad "ro-6", the string machine "xe-4", the modelled piano "xk-88" and the
// tonewheel organ "xt-9".
//
// | code | device | files |
// |---|---|---|
// | "ro-6" | supersaw pad | pad.cpp, pad_panel.cpp |
// | "xi-6" | modal mallets | mallets.h, mallets.cpp, mallets_device.cpp, mallets_panel.cpp |
// | "xj-8" | lo-fi FM keys | fmkeys.h, fmkeys.cpp, fmkeys_device.cpp, fmkeys_panel.cpp |
// | "xe-4" | string machine and bowed string | strings.h, strings.cpp, strings_device.cpp, strings_panel.cpp |
// | "xk-88" | modelled piano | piano.h, piano_laws.cpp, piano_engine.cpp, piano_device.cpp, piano_panel.cpp |
// | "xt-9" | tonewheel organ | organ.h, organ.cpp, organ_device.cpp, organ_panel.cpp |
//
// Design note. The pad has no processor of its own: each note is a small graph of stock nodes
// (five detuned saws, a sub and a band-passed breath) that the main thread builds when the note
// starts, schedules with parameter automation and lets go of once it has faded. Every voice
// feeds one shared low-pass filter, after which a dry path and a two-line chorus meet in the
// output gain, an analyser (read by the panel's cloud view) and the channel. One sine LFO wanders
// the filter and, through a second depth gain that every saw's detune listens to, the pitch.
// Voices live in the voice list (start order, at most twelve); a voice that leaves the list stays
// connected until its sources have stopped, then a timer unplugs it so the context frees its
// nodes. The voice nodes belong to their own ownership scope (each voice is the owner of what it
// made) so that the context's owner list does not keep every note ever played; removing the
// device cuts and unplugs its voices and the context forgets the device's own nodes.
//
// Main thread only: the device reaches the audio thread solely through node operations, which
// the audio context queues.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "ui/widgets.h"
#include "wa/wa.h"
#include "mallets.h"
#include "fmkeys.h"

namespace keyboards {

// Registers the family's kinds with the device registry. Main thread, once at start.
void registerKeyboards();

// ---- the supersaw pad "ro-6" (pad.cpp, pad_panel.cpp) ----

// The five saws' spread factors, in drawing and building order.
inline constexpr std::array<double, 5> padSteps = {-1, -0.5, 0, 0.5, 1};
inline constexpr size_t padVoiceMax = 12;

// The laws of the four parameters (each 0..1).
double padSpreadCents(double spread);  // 40 spread
double padAttack(double swell);        // 0.02 * 300^swell s
double padRelease(double swell);       // 0.2 + 1.5 attack s
double padCutoff(double air);          // 300 * 40^air Hz
double padBreath(double air);          // 0.12 air
double padDriftHz(double drift);       // 0.05 + 0.25 drift Hz
// The value text of parameter i (0 spread .. 3 drift) at v: "18 ct", "0.5 s", "1.9 khz", "40%".
std::string padValText(size_t i, double v);
// The breath band-pass centre of a note at f Hz: min(12000, 6 f).
double padBreathHz(double f);

// One sounding note.
struct xp6Voice {
  double n = 60;
  wa::GainP g;                          // the envelope
  std::array<wa::OscillatorP, 5> oscs;  // the saws, in spread-factor order
  wa::OscillatorP sub;
  wa::BiquadP bp;
  wa::BufferSourceP noise;
  wa::GainP ng;   // the breath level
  wa::GainP tap;  // the shared pitch wander's way into the saws' detune
  std::vector<wa::NodeP> rest;  // the voice's other nodes (mix, pans, sub gain), unplugged with it
  double t0 = 0;
  double end = std::numeric_limits<double>::infinity();
  bool unplugged = false;
};
using xp6VoiceP = std::shared_ptr<xp6Voice>;

struct xp6Dev;
using xp6DevP = std::shared_ptr<xp6Dev>;

// The device record behind a pad's instance (null for another kind); for tests and the panel.
xp6DevP xp6Of(const devices::Inst& in);
devices::InstP xp6Create(devices::Host& h);

struct xp6Dev {
  wa::ContextP ac;
  std::vector<devices::Param> ps;  // spread, swell, air, drift
  // the shared graph
  wa::BiquadP filter;
  wa::GainP outG, dry, chorus, filterWander, pitchWander;
  wa::AnalyserP an;
  wa::OscillatorP drift;
  std::array<wa::DelayP, 2> lines;
  std::array<wa::StereoPannerP, 2> linePans;
  std::array<wa::OscillatorP, 2> lineLfos;
  std::array<wa::GainP, 2> lineDepth;
  wa::NodeP out;
  wa::BufferP noiseBuf;
  // Where each voice's breath starts in the noise: seeded from the process's random source at
  // creation and again by a fresh start, so an export breathes the same way every time.
  std::mt19937_64 gen{0};
  // notes
  std::vector<xp6VoiceP> voices;         // start order
  std::map<double, xp6VoiceP> held;       // note -> voice, from noteOn and the keys
  std::vector<xp6VoiceP> fading;          // out of the list, still plugged in until they stop
  double bendSt = 0;
  int oct = 0;
  bool hold = false;
  bool gone = false;  // disposed: nothing more is built
  std::weak_ptr<xp6Dev> self;
  std::function<double()> scale;
  // panel
  ui::DevP dev;
  ui::TxtP label;
  std::array<ui::TxtP, 4> vals;
  ui::BtnP holdB, octB;
  ui::ElP cloudBox, cloudCv, tilesEl;
  ui::Surface cloud;
  std::vector<ui::Tile> tiles;
  ui::KeyRowP keys;
  std::vector<float> bins;    // the analyser's dB values, refilled every painted frame
  std::vector<double> cols;   // the cloud's column levels, kept with their peak hold
  size_t built = 0;           // voices built so far (for tests of the limit)

  double now() const;
  double v(size_t i) const { return ps[i].V; }
  // Brings the shared nodes and every sounding voice to the current parameter values.
  void applyParams();
  xp6VoiceP buildVoice(bool timed, double n, double vel, double t, double d);
  void releaseVoice(const xp6VoiceP& v, double T, double R);
  // A live release: the swell stops where it is, then the release runs from now.
  void releaseLive(const xp6VoiceP& v);
  void killVoice(xp6VoiceP v, double T);
  void dropVoice(xp6VoiceP v);
  // Takes a faded voice out of the graph, so the context can free its nodes.
  void unplug(const xp6VoiceP& v);
  // Unplugs the voice once the context's clock passes `at` (audio seconds), 50 ms later.
  void unplugAfter(const xp6VoiceP& v, double at, bool drop);
  void noteOn(double n, double vel);
  void releaseNote(bool force, double n);
  void trigger(double n, double vel, double t, double d);
  void bend(double st);
  void panic();
  void randomize();
  void setHold(bool on);
  void setOct(int o);
  bool lightKey(bool on, double n);
  // Voices whose end lies after now (released ones still count while they fade).
  size_t sounding() const;
  base::ObjP params(bool defs) const;
  void setParams(const base::Obj& s);
  void dispose();
  // panel (pad_panel.cpp)
  void buildPanel(const devices::Host& h);
  void layout();
  void draw();
  void paintCloud(ui::Ctx& c);
  void paintTile(size_t i, ui::tileArea& a);
};

}  // namespace keyboards

// ---- the string machine "xe-4" and the modelled piano "xk-88" (their own headers) ----
#include "builtin/keyboards/strings.h"
#include "builtin/keyboards/piano.h"
#include "builtin/keyboards/organ.h"
