// The wavetable synth's device instance: what the assembly, the callbacks and the panel share.
// Main thread only.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devices/frames.h"
#include "builtin/synths/synthkit.h"
#include "builtin/synths/wavetable.h"

namespace synths {

// One editable value of the panel.
struct xzCtl {
  std::string key, lab;
  int col = 0;  // palette slot
  bool dst = false, toggle = false;
  std::function<double()> get;
  std::function<void(double)> set;
  std::function<void()> cycle;
  std::function<std::string(double)> fmt;
  std::optional<ui::Rect> r;
};

struct xzHit {
  ui::Rect r;
  std::function<void()> fn;
};
struct xzHandle {
  double x = 0, y = 0;
  std::string src;
};
struct xzChip {
  ui::Rect r, xr;
  size_t i = 0;
};
struct xzDrag {
  std::string kind;  // "ctl", "pos", "fdot", "env"
  xzCtl* c = nullptr;
  int o = 0;
  std::string k;
  double u0 = 0, x0 = 0, y0 = 0, v0 = 0;
  bool moved = false;
};
struct xzRouteDrag {
  std::string src;
  double hx = 0, hy = 0, x = 0, y = 0;
};

struct xzMorph {
  std::array<double, 25> from{}, to{};
  double t0 = 0;
};

// The sound type's part of the common device half (synthkit.h).
inline xzS keptCopy(const xzS& s) { return s; }
inline std::string soundText(const xzS& s) { return xzWrite(s); }
inline bool readSound(const std::string& text, xzS& s) {
  s = xzInit();
  if (!xzRead(text, s)) return false;
  xzRepair(s);
  return true;
}

struct xz2Dev : synthDev<xz2Dev, xzS, xzPreset, xzMsg, xzProc> {
  // (host services, the sound and its presets, the processor, the frame: synthDev)
  std::optional<xzMorph> morph;
  std::string sent[2];
  const std::vector<std::array<float, 128>>* disp[2] = {nullptr, nullptr};

  // the visual record (held notes and key lights: synthNotes)
  xzVis vis{};

  // audio: the drive, the chorus, the echo's level and the reverb's buses
  wa::GainP driveIn, makeup, dry, chorusRet, delayBus, delayRet, revBus, revRet;
  wa::WaveShaperP shaper;

  // panel
  std::vector<xzCtl> ctls;
  std::map<std::string, ui::Rect> reg;
  std::vector<xzHit> hits;
  std::vector<xzHandle> handles;
  std::vector<xzChip> chips;
  std::string selEnv = "e1", selLfo = "l1";
  double lw = 0, lh = 0;
  std::optional<xzDrag> drag;
  std::optional<xzRouteDrag> route;
  xzCtl* routeTo = nullptr;
  long chip = -1;
  double chipA0 = 0, chipX0 = 0;
  std::vector<float> scope = std::vector<float>(2048, 0.f);
  std::vector<ui::pt> pts;

  // ---- the sound model ----
  void settle();
  void goBack();
  void loadPreset(int i);
  void morphTo(const xzS& s);
  void randomize();
  void step();  // one morph step of the draw callback
  bool synced() const { return cur.L1.Sync || cur.L2.Sync; }
  void loaded() { morph.reset(); }
  // ---- notes ----
  void audition(const xzS& s);
  double keyBase() const;
  // ---- saved settings ----
  devices::flatT flat();
  // ---- panel ----
  void buildPanel();
  void layoutPanel(double W, double H);
  void paintOn(ui::Ctx& c);
  xzCtl* ctlAt(double x, double y);
  xzCtl* ctl(const std::string& key);
  double live(const std::string& key);
  bool sounding() const { return vis.n > 0; }
  void press(ui::Ev& e);
  void move(ui::Ev& e);
  void up(ui::Ev& e);
  void wheel(ui::Ev& e);
  void dbl(ui::Ev& e);
  std::pair<double, double> local(const ui::Ev& e) const;
  std::string cursorAt(double x, double y);
};

// The instance behind an Inst that xz2Create made, or null.
std::shared_ptr<xz2Dev> xzDevOf(const devices::Inst& in);

// The reverb's impulse: two channels of noise that darkens and decays over 2.8 s. Made once per
// sample rate and shared by every caller, so nobody may write into it. Any thread (it locks).
std::shared_ptr<const wa::AudioBuffer> xzImpulse(double sr);

// The value texts of the panel and the bar.
std::string xzFrameText(double v);
std::string xzOctText(int oct);
std::string xzVoicesText(int uni);
std::string xzCentsText(double v);
std::string xzPctText(double v);
std::string xzFreqText(double v);
std::string xzRateText(double v, bool sync);

}  // namespace synths
