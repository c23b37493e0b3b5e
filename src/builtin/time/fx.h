// What the five devices share beyond the framework's frames: the percentage text, the tile painter,
// the flat tone filters, the switch buttons' click and the output level bar.
#pragma once
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "ui/kit.h"
#include "ui/widgets.h"
#include "wa/biquad.h"
#include "wa/nodes.h"

namespace wa {
class AnalyserNode;
}

namespace timefx::fx {

// "37%" of a value 0..1.
std::string pct(double v);

// A tile painter: the frame with name, value text and bar, then the device's picture.
void paintTile(ui::Tile& t, std::function<std::string()> value, std::function<void(ui::tileArea&)> picture);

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

// The output level bar along the bottom of a view: the track in slot 4, the level in slot 2.
void outputBar(ui::Ctx& c, double W, double H, double hold);
// The output bar's hold: the newest window's peak, or the hold falling by 0.92 a frame.
double peakHold(wa::AnalyserNode& a, double hold);

}  // namespace timefx::fx
