// The lumen device's record: parameters, look, auto cycle, analysis, panel and picture state.
// Main thread only.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "builtin/visual/visual.h"
#include "plat/plat.h"
#include "ui/widgets.h"

namespace wa {
class AnalyserNode;
}

namespace visual {

struct xm2Dev {
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<double()> scale;
  std::vector<devices::Param> ps;  // react, motion, trail, warp
  xm2Look look;
  std::string name;
  bool autoOn = false;
  int autoN = 0;
  xm2Audio audio;
  xm2Draw rnd = xm2Shared();  // every draw of the picture, the shapes and the looks

  wa::NodeP gain;
  std::shared_ptr<wa::AnalyserNode> an;

  ui::DevP dev;
  std::array<ui::TxtP, 4> vals;
  ui::BtnP autoB, rndB;
  ui::ElP stage, canvas;
  ui::Surface surf;
  bool drag = false;
  double y0 = 0, v0 = 0;

  // The picture: two feedback frames taking turns and the shown frame, in pixels.
  int pw = 0, ph = 0, idx = 0;
  std::array<std::vector<uint8_t>, 2> fb;
  std::vector<uint8_t> shown;
  std::unique_ptr<plat::Image> img;
  double last = 0, time = 0, hue = 0, rsign = 1, flash = 0;
  xm2Batch batch;
  xm2Shapes shapes;
  // The uniforms of the last painted frame (tests).
  xm2FbU lastFb;
  xm2DispU lastDisp;
  int frames = 0;
  bool due = false;  // the page painter asked for a step (`draw`), the canvas has not run it yet
  // The shown frame as the stage last showed it, and whether the last step changed it: a still
  // picture (the default look over silence fades to one) is not shown again and asks for no
  // frames, so the page may rest.
  std::vector<uint8_t> kept;
  bool moved = true;

  double react() const { return ps[0].V; }
  double motion() const { return ps[1].V; }
  double trail() const { return ps[2].V; }
  double warp() const { return ps[3].V; }

  // "react 60": the name and the whole percentage.
  static std::string valText(const devices::Param& p);
  void labels();
  // The set step of the labels and the stage: clamped, default untouched.
  void setOne(size_t i, double v);
  void applyNamed(size_t i);
  void randomize();
  // One counted beat of the auto cycle.
  void autoBeat();
  void setAuto(bool on);

  base::ObjP params() const;
  base::ObjP defaults() const;
  void set(const base::Obj& s);
  void layout();

  // One frame of the picture on the processor at pixel size w x h, the clock at `now` seconds,
  // analysis included; false when the size is too small to paint. Leaves the shown colours in
  // `shown`.
  bool frame(double now, int w, int h);
  // The picture step as the page painter calls it.
  void paint(ui::Ctx& c);
};

}  // namespace visual
