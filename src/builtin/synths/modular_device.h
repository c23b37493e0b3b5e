// The modular synth's device instance: what the assembly, the note and settings callbacks and the
// patch view share. Main thread only.
//
// The patch view (painting, parameter cells, previews and pointer editing of the stage) is its own
// unit, modular_view.h / modular_view.cpp: xy3Create calls its `xyViewAttach` once, after the frame, the
// processor, the effects and the bar are made and before saved settings load. It installs the
// stage's listeners and the canvas painter (d.sh->stage, d.sh->cv, d.sh->hero), and sets
// d.viewDraw, which the draw callback runs before it settles (the live modulator values are filled
// there).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/frames.h"
#include "builtin/synths/synthkit.h"
#include "builtin/synths/modular_engine.h"

namespace synths {

// The patch type's part of the common device half (synthkit.h): the device keeps copies made
// through the saved form.
inline xyS keptCopy(const xyS& s) { return s.clone(); }
inline std::string soundText(const xyS& s) { return xyWrite(s); }
// The reader repairs what the editors and the engine could not address (lanes, tables, unison,
// poly, modes, shapes, ids).
inline bool readSound(const std::string& text, xyS& s) { return xyRead(text, s).empty(); }

struct xy3Dev : synthDev<xy3Dev, xyS, xyPreset, xyMsg, xyProc> {
  // (host services, the patch and its presets, the processor, the frame: synthDev)
  uint64_t loads = 0;

  // what the panel reads
  xyVis vis{};
  std::map<std::string, double> live;  // modulator id -> live value 0..1, filled by the view
  double prevPaint = 0;

  // (held notes and key lights: synthNotes)

  // the automatable keys, rebuilt when the key revision moves
  std::vector<std::string> keyList;
  int keyListRev = -1;

  // audio: the dry bus, the echo's level and the reverb's buses
  wa::GainP dry, echoG, outBus, revG;

  // frame
  std::function<void()> viewDraw;

  // ---- the patch ----
  void settle();
  void goBack();
  void loadPreset(int i);
  void randomize();
  // value, set value, modulated value and modulation range of a key
  double value(const std::string& key) const;
  void setValue(const std::string& key, double x);
  double modValue(const std::string& key) const;
  struct range {
    bool has = false;
    double lo = 0, hi = 0;
  };
  range modRange(const std::string& key) const;
  bool sounding() const { return vis.n > 0; }
  // "bass" (mono), "pad" (slow attack) or "keys"
  std::string kind() const;
  double keyBase() const { return kind() == "bass" ? 48 : 60; }
  bool synced() const;
  void loaded() { loads++; }
  // ---- notes ----
  void audition();
  // ---- saved settings ----
  int keyRev() const;
  const std::vector<std::string>& keys();
  double* field(const std::string& key);
  devices::flatT flat();
};

// The instance behind an Inst that xy3Create made, or null.
std::shared_ptr<xy3Dev> xyDevOf(const devices::Inst& in);

// A new random patch after `old` (its ids start 100 above the old counter), drawn from the
// process's random source.
xyS xyRandomPatch(const xyS& old);

// The bar texts.
std::string xyPolyText(int poly);
std::string xyGlideText(double glide);

devices::InstP xy3Create(devices::Host& h);

}  // namespace synths
