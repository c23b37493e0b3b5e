// The shift layer: a second page of controls, a grid of cells each with a title, an optional
// picture or pad, and rows of label and value. Value rows drag (200 units span the range), take the
// wheel and reset on a double click; choice rows step on a click. Hit lists are rebuilt whenever
// the layer is drawn, so hit tests use the geometry last drawn. `fxShift` puts a whole page in a
// device's body behind a "shift" button in its bar. Main thread only.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/widgets.h"

namespace devices {

struct shRow {
  std::string label, color;
  std::function<std::string()> fmt;
  std::function<double()> get;
  std::function<void(double)> set;
  std::function<void()> click;
  double def = 0;
};

struct shCell {
  std::string title, color;
  std::function<void(ui::Ctx&, double, double, double, double)> draw;
  std::vector<shRow> rows;
  std::function<void(int, double, double)> pad;
};

struct shHit {
  ui::Rect r;
  shRow* row = nullptr;
};
struct shPad {
  ui::Rect r;
  shCell* c = nullptr;
};

struct shLayer {
  std::vector<shCell> cells;
  std::vector<shHit> hits;
  std::vector<shPad> pads;
  shRow* drag = nullptr;
  shPad* pad = nullptr;
  double x0 = 0, v0 = 0;
  std::function<double()> scale;
  std::function<void()> onChange, onEnd;
  int cols = 0;

  void draw(ui::Ctx& c, double W, double H);
  bool down(double x, double y);
  void move(double x, double y);
  void up();
  bool wheel(const ui::Ev& e, double x, double y);
  void reset(double x, double y);
  std::string cursor(double x, double y);

 private:
  shPad padHeld;
  shRow* rowAt(double x, double y);
  shPad* padAt(double x, double y);
};

struct fxShiftT {
  ui::BtnP btn;
  ui::ElP box, cv;
  ui::Surface surf;
  shLayer* sh = nullptr;
  bool on = false;

  void mount(const ui::ElP& parent);
  void draw(ui::Ctx& c);
};
using fxShiftP = std::shared_ptr<fxShiftT>;
// The layer is the device's and must outlive the page.
fxShiftP fxShift(ui::Dev& d, shLayer& layer, const std::string& tip);

std::pair<std::function<double()>, std::function<void(double)>> shU(double& v);
std::function<void()> shStep(int& v, int count);
std::string shPct(double v);
std::string shSecs(double s);
void shADSR(ui::Ctx& c, const std::string& color, double x, double y, double w, double h, double a,
            double d, double s, double r);
void shTuning(ui::Ctx& c, int n, bool snap, double x, double y, double w, double h);
double edoTune(double k, double n);

}  // namespace devices
