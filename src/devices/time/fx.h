// What the five devices share: their parameters with the saved-settings rules, typed lookups,
// the frame with its bar, and the equal-power mix.
#pragma once
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "wa/nodes.h"
#include "wa/biquad.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace timefx::fx {

struct ParamDef {
  const char* name;
  int slot;  // palette slot
  double def;
};

// The parameters with the host's saved values as value and default (clamped to 0..1).
std::vector<ui::Param> params(const devices::Host& h, std::initializer_list<ParamDef> defs);

// First entry under the key, when it holds a number (integers count) / a bool / a text.
const double* num(const base::Obj& o, const char* k, double& tmp);
const bool* flag(const base::Obj& o, const char* k);
const std::string* text(const base::Obj& o, const char* k);

double clamp01(double v);
// "37%" of a value 0..1.
std::string pct(double v);

// The frame: code and label texts in the bar; buttons are added by the device.
struct Frame {
  ui::DevP d;
  ui::TxtP label;
};
Frame frame(const std::string& code, const std::string& label);
ui::BtnP button(Frame& f, const std::string& text, const std::string& tip, std::function<void()> click);
// The bar row and the body's children as the tile-style effects lay them out: a stage box on the
// left and the tiles in a 2 x 2 grid on the right.
void layoutSide(Frame& f, const ui::ElP& stage, const ui::ElP& canvas, const ui::ElP& tilesEl,
                std::vector<ui::Tile>& tiles);

// setTiles of the framework over the device's tiles: each float under a parameter's name goes to
// its tile's setter.
void pushTiles(const base::Obj& s, const std::vector<ui::Param>& ps, const std::vector<ui::Tile>& tiles);

// The bar row and one stage box over the whole body, its canvas inside a 1-pixel border.
void layoutStage(Frame& f, const ui::ElP& stage, const ui::ElP& canvas);

// Saved settings of the parameters in order, then the extra entries.
base::ObjP saved(const std::vector<ui::Param>& ps, bool defaults);

}  // namespace timefx::fx

namespace timefx::fx {
// The equal-power mix picture of a tile: an outlined dry bar and a filled wet bar side by side.
// (The framework's tile kit has no such picture yet.)
void drawMix(ui::Ctx& c, const std::string& color, const ui::tileArea& a, double mix);
// A tile painter: the frame with name, value text and bar, then the device's picture.
void paintTile(ui::Tile& t, std::function<std::string()> value, std::function<void(ui::tileArea&)> picture);
}  // namespace timefx::fx

namespace timefx::fx {
// A maximally flat low-pass or high-pass biquad ("lowpass", "highpass"): Q -3.01 dB.
wa::BiquadP flatFilter(wa::Context& ac, const char* type);

// A switch button's click: flips the device's flag, shows it on the button, then runs `after`.
template <class D, class F>
std::function<void()> flip(std::weak_ptr<D> W, bool D::*flag, ui::BtnP D::*btn, F after) {
  return [W, flag, btn, after] {
    if (auto d = W.lock()) {
      D& x = *d;
      x.*flag = !(x.*flag);
      (x.*btn)->On = x.*flag;
      after(x);
    }
  };
}

// The frame's randomize and back buttons: made hidden and left out of the bar row, the randomize
// one registered as the frame's; the frame's own controls click them.
void randomBack(Frame& f, const std::string& rndTip, const std::string& backTip, std::function<void()> rnd,
                std::function<void()> back);

// The members every one of these devices fills the same way.
devices::InstP inst(const Frame& f, const wa::NodeP& input, const wa::NodeP& output);

// Value labels in the bar, one per parameter (colour slot = index), bound to get and set.
std::vector<ui::TxtP> valueLabels(Frame& f, const devices::Host& h, const std::vector<ui::Param>& ps,
                                  const char* const* tips, const double* widths, const double* steps,
                                  std::function<double(int)> get, std::function<void(int, double)> set,
                                  std::function<void()> pressed = {});

// The output level bar along the bottom of a view: the track in slot 4, the level in slot 2.
void outputBar(ui::Ctx& c, double W, double H, double hold);
// The output bar's hold: the newest window's peak, or the hold falling by 0.92 a frame.
double peakHold(wa::AnalyserNode& a, double hold);
}  // namespace timefx::fx
