// The two ready-made device frames and the drawing kit of the devices built on them.
//
// `fxShell` is the frame of effects and note devices: a title bar (code, label, one draggable value
// text per parameter, extra buttons, bypass) and one stage canvas to paint in. `instShell` is the
// frame of instruments: the same bar without back and bypass, a stage, and a row of 13 keys that
// plays one octave and lights for played notes. Both add their buttons to the bar by the bar rule
// of the widget kit (`ui::devAdd`), so the hidden "randomize" button is what the patch header's
// random button later clicks. `fxD` pairs a drawing context with the size of the view painted.
// `makeRoomIR` makes a synthetic, decorrelated stereo room response for a convolver.
// Main thread only.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/contract.h"
#include "ui/kit.h"
#include "ui/widgets.h"
#include "wa/biquad.h"
#include "wa/buffer.h"

namespace wa {
class AnalyserNode;
}

namespace devices {

// The three fonts of device panels.
extern const ui::Font labelFont, valueFont, codeFont;

struct fxShellCfg {
  std::string code, label;
  std::vector<Param> params;
  std::vector<std::function<std::string(double)>> fmt;
  std::vector<std::string> tips;
  std::vector<double> widths;
  // The wheel and arrow-key step of each value text (0.02 where none is given).
  std::vector<double> steps;
  std::string rndTip, bypTip;
  std::vector<std::string> extra;
};

struct fxShell {
  ui::DevP d;
  ui::TxtP label;
  std::vector<ui::TxtP> vals;
  ui::BtnP rnd, back, byp;
  std::vector<ui::BtnP> extra;
  ui::ElP stage, cv;
  ui::Surface hero;
  std::vector<Param> params;
  std::vector<std::function<std::string(double)>> fmt;
  bool bypass = false;

  void layout();
  InstP inst(wa::NodeP in, wa::NodeP out);
};
using fxShellP = std::shared_ptr<fxShell>;
fxShellP newFxShell(const Host& h, fxShellCfg cfg);

// The plain kit frame of a tile-style device: the code and the label (second in the bar's items)
// and a spacer, the device adding its buttons and body. A button for its bar, in the bar's face,
// kept by the bar rule (`ui::devAdd`), running `click` when clicked; the glyph may be empty.
ui::DevP kitFrame(const std::string& code, const std::string& label);
ui::BtnP kitButton(ui::Dev& d, const std::string& text, ui::GlyphFn glyph, const std::string& tip,
                   std::function<void()> click);

struct instShell {
  ui::DevP d;
  ui::TxtP label;
  std::vector<ui::TxtP> vals;
  ui::BtnP rnd;
  std::vector<ui::BtnP> extra;
  ui::ElP stage, cv;
  ui::Surface hero;
  ui::KeyRowP keys;
  double oct = 0, base = 60;
  std::function<void(double)> press, release;

  void layout();
  InstP inst();
  // Lights the key of a note for ms milliseconds; each call schedules its own darkening.
  void light(double note, double ms);
};
using instShellP = std::shared_ptr<instShell>;
using colorFns = std::vector<std::function<std::string()>>;
instShellP newInstShell(const Host& h, const std::string& code, const std::vector<std::string>& tips,
                        const std::vector<double>& widths, const colorFns& colors,
                        const std::vector<std::string>& extra);

// The drawing kit: strokes leave colour, width, square caps and mitre joins set.
struct fxD {
  ui::Ctx& c;
  double w = 0, h = 0;

  void line(double x1, double y1, double x2, double y2, const std::string& col, double lw);
  void poly(const std::vector<double>& xy, const std::string& col, double lw);
  void pts(const std::vector<ui::pt>& p, const std::string& col, double lw);
  void circ(double cx, double cy, double r, const std::string& col, double lw);
  void dot(double cx, double cy, double r, const std::string& col);
  void tag(double x, double y, const std::string& text, const std::string& col);
  void ell(double cx, double cy, double rx, double ry, const std::string& col, double lw);
  void ellArc(double cx, double cy, double rx, double ry, double a0, double a1, const std::string& col,
              double lw);
  void circF(double cx, double cy, double r, const std::string& line, const std::string& fill, double lw);
  void rr(double x, double y, double w, double h, double r, const std::string& line, const std::string& fill,
          double lw);

 private:
  void stroke(const std::vector<ui::pt>& p, const std::string& col, double lw);
};

wa::AudioBuffer makeRoomIR(double rate, double secs, double power);

// ---- pieces of tile-style panels ----

// "37%" of a value 0..1.
std::string pctText(double v);

// A tile painter: the frame with name, value text and bar, then the device's picture.
void paintTile(ui::Tile& t, std::function<std::string()> value, std::function<void(ui::tileArea&)> picture);

// A maximally flat low-pass or high-pass biquad ("lowpass", "highpass"): Q -3.01 dB.
wa::BiquadP flatFilter(wa::Context& ac, const char* type);

// A switch button's click: flips the device's flag, shows it on the button, then runs `after`.
template <class D, class F>
std::function<void()> flipSwitch(std::weak_ptr<D> W, bool D::*flag, ui::BtnP D::*btn, F after) {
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

// The shared random source of the device framework: uniform in [0, 1).
double rand01();

}  // namespace devices
