// Small helpers shared by several device kinds: the in-place FFT by its old name, the soft output
// ceiling, the seconds text, the dry/wet mix picture and the stage-and-side-column body layout.
// xb12FFT and xlCeil run on any thread and touch only their arguments; the rest is main thread
// only.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "ui/gfx.h"
#include "ui/widgets.h"
#include "wa/fft.h"

namespace devices {

// The spectrum views of two effects call the engine's double FFT under this name.
inline void xb12FFT(std::vector<double>& re, std::vector<double>& im) { wa::fftRadix2(re, im); }

// Unchanged below 0.8; above, a tanh knee that approaches 1 without reaching it. Inline: it runs
// per sample inside audio processors, and tanh is called only above the knee.
inline float xlCeil(float x) {
  float a = std::fabs(x);
  if (a < 0.8f) return x;
  float y = 0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f);
  return x < 0 ? -y : y;
}

// The ceiling over a block: stretches whose samples all lie below the knee are copied as they are,
// the rest go sample by sample. `in` and `out` may be the same buffer.
void xlCeilBlock(const float* in, float* out, size_t n);

// Whether a note can sound: a frequency 0 < f < 1,000,000 Hz and a velocity of 0 or more; NaN,
// infinities and notes far out (1e9, 1e19) cannot. Instruments ignore the notes it refuses, so
// none reaches an integer conversion or an infinite rate. Pure; any thread.
bool notePlayable(double note, double vel);

// "13 ms" below one second, else one decimal (ties to even) and " s".
std::string secsText(double x);

void drawMixTile(ui::Ctx& c, const std::string& color, double x, double bottom, double w, double h,
                 double mix);

// The bar row, a stage on the left and a side column of tiles (two per row) on the right.
void layoutSide(ui::Dev& d, ui::El& stage, ui::El* inner, ui::El& side, const std::vector<ui::El*>& tiles);
void layoutSide(ui::Dev& d, ui::El& stage, ui::El* inner, ui::El& side, const std::vector<ui::Tile>& tiles);

}  // namespace devices
