// Screens read back from a real window, kept as binary PPM golden images, and the comparison that
// forgives the few pixels a driver's rasteriser may place differently.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/home.h"
#include "plat/plat.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/gfx.h"
#include "ui/ui.h"

namespace qvtest {

struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // RGBA
};

// The window tests' set-up: a temporary data folder, the fonts, the "dark" flat look, the clock
// pinned and an undecorated window of w x h (900 x 600 by default) with the title. Returns the
// fonts' failure text.
inline std::string shotWindow(const std::string& title, int w = 900, int h = 600) {
  tempHome();
  std::string err = ui::loadFonts();
  ui::uiKit.skin = "flat";
  ui::uiKit.theme("dark", 1);
  ui::hooks = ui::Hooks{};
  ui::hooks.winSize = [w, h](double& ww, double& wh) {
    ww = w;
    wh = h;
  };
  ui::fixedNow = 10000;
  plat::setWindowDecorated(false);
  plat::setWindowSize(w, h);
  plat::setWindowTitle(title);
  return err;
}

// A probe on the first frame: a filled square must read back before any picture is compared
// (some renderers under a virtual display draw text only).
inline bool probeFills(ui::Ctx& c, plat::Image& s) {
  c.FillStyle = "#ff0000";
  c.FillRect(0, 0, 8, 8);
  c.flush();
  std::vector<uint8_t> px(size_t(s.width()) * size_t(s.height()) * 4);
  s.readPixels(px.data());
  return px.size() > 4 * (4 * size_t(s.width()) + 4) && px[4 * (4 * size_t(s.width()) + 4)] > 200;
}

// Lays the tree out and paints it as the program does: the page, the top layer, the over-painters.
inline void paintAll(ui::Ctx& c) {
  ui::ui.layoutDone();
  ui::ui.paint(c, *ui::ui.body);
  ui::ui.paint(c, *ui::ui.top);
  ui::ui.paintOvers(c);
  c.flush();
}

inline Shot grab(plat::Image& s) {
  Shot sh{s.width(), s.height(), std::vector<uint8_t>(size_t(s.width()) * size_t(s.height()) * 4)};
  s.readPixels(sh.px.data());
  return sh;
}

// A fresh interface tree whose body is filled in palette slot 7.
inline void freshTree() {
  ui::ui = ui::UI{};
  ui::ui.init();
  ui::ui.body->Paint = [](ui::Ctx& k, ui::El& e) {
    k.FillStyle = ui::pal[7];
    k.FillRect(0, 0, e.R.W, e.R.H);
  };
}

// A window test's frame loop. Before each frame `step` (given the frame's number; the drawing
// context exists by then) builds or changes the scene and says whether to go on; every frame paints
// the tree as the program does, the first after the fill probe, and a frame `keep` names is read
// back into `shots`.
struct ShotGame : plat::Game {
  std::function<bool(int)> step;
  std::function<bool(int)> keep = [](int f) { return f % 2 == 1; };
  std::function<void()> beforePaint;  // runs before each frame's paint when set
  std::function<void(ui::Ctx&)> afterPaint;  // paints over the tree (views drawn outside it) when set
  std::unique_ptr<ui::Ctx> c;
  int frame = 0;
  bool shapesOK = false;
  std::vector<Shot> shots;
  bool update() override {
    if (!c) c = ui::newCtx();
    return step(frame);
  }
  void draw(plat::Image& s) override {
    c->begin(s);
    if (frame == 0) shapesOK = probeFills(*c, s);
    if (beforePaint) beforePaint();
    paintAll(*c);
    if (afterPaint) {
      afterPaint(*c);
      c->flush();
    }
    if (keep(frame)) shots.push_back(grab(s));
    frame++;
  }
  void layout(double w, double h, double& sw, double& sh) override {
    sw = w;
    sh = h;
  }
};

inline bool readPPM(const std::string& path, Shot& out) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  if (!(f >> magic >> w >> h >> max) || magic != "P6" || max != 255) return false;
  f.get();
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  if (!f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return false;
  out = {w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4, 255)};
  for (size_t i = 0; i < size_t(w) * size_t(h); i++)
    for (size_t j = 0; j < 3; j++) out.px[i * 4 + j] = rgb[i * 3 + j];
  return true;
}

inline void writePPM(const std::string& path, const Shot& s) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << s.w << " " << s.h << "\n255\n";
  for (size_t i = 0; i < size_t(s.w) * size_t(s.h); i++) f.write(reinterpret_cast<const char*>(&s.px[i * 4]), 3);
}

// How much of a picture is drawn at all: blocks that differ from the page's fill.
inline int drawnBlocks(const Shot& s) {
  const int B = 6;
  int n = 0;
  for (int by = 0; by < s.h / B; by++)
    for (int bx = 0; bx < s.w / B; bx++) {
      const size_t p0 = (size_t(by * B) * size_t(s.w) + size_t(bx * B)) * 4;
      bool diff = false;
      for (int y = by * B; y < by * B + B && !diff; y++)
        for (int x = bx * B; x < bx * B + B && !diff; x++) {
          const size_t p = (size_t(y) * size_t(s.w) + size_t(x)) * 4;
          for (size_t j = 0; j < 3; j++) diff = diff || s.px[p + j] != s.px[p0 + j];
        }
      n += diff;
    }
  return n;
}

// Where a window's picture and the headless renderer's differ by more than two rasterisers' edges
// do ("" when they agree): the renderers antialias thin lines differently, so the pictures are
// compared by the mean colour of 6 x 6 blocks. A mismatch leaves both as `name`.window.ppm and
// `name`.headless.ppm in the working folder.
inline std::string matchBlocks(const Shot& got, const Shot& want, const std::string& name) {
  if (want.w != got.w || want.h != got.h) return name + ": the size differs";
  const int B = 6, bw = got.w / B, bh = got.h / B;
  int off = 0;
  double total = 0;
  for (int by = 0; by < bh; by++)
    for (int bx = 0; bx < bw; bx++) {
      double d[3] = {0, 0, 0};
      for (int y = by * B; y < by * B + B; y++)
        for (int x = bx * B; x < bx * B + B; x++) {
          const size_t p = (size_t(y) * size_t(got.w) + size_t(x)) * 4;
          for (size_t j = 0; j < 3; j++) d[j] += double(got.px[p + j]) - double(want.px[p + j]);
        }
      double worst = 0;
      for (double v : d) worst = std::max(worst, std::fabs(v) / (B * B)), total += std::fabs(v) / (B * B);
      off += worst > 24;
    }
  const double mean = total / (3.0 * bw * bh);
  if (off <= bw * bh / 100 && mean < 1.5) return "";
  writePPM(name + ".window.ppm", got);
  writePPM(name + ".headless.ppm", want);
  return name + ": " + std::to_string(off) + " blocks off, mean difference " + std::to_string(mean);
}

// Compares a screen with the golden image `dir`/`name` ("" when they match). With
// QV_UPDATE_GOLDEN set it writes the golden image instead; a mismatch leaves the screen as
// `name`.actual.ppm in the working folder.
inline std::string matchGolden(const Shot& got, const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  if (std::getenv("QV_UPDATE_GOLDEN")) {
    writePPM(path, got);
    return "";
  }
  Shot want;
  if (!readPPM(path, want)) return path + " is missing (QV_UPDATE_GOLDEN=1 writes it)";
  if (want.w != got.w || want.h != got.h) return name + ": the size differs";
  int off = 0;
  double total = 0;
  for (size_t p = 0; p < got.px.size(); p += 4)
    for (size_t j = 0; j < 3; j++) {
      int d = std::abs(int(got.px[p + j]) - int(want.px[p + j]));
      total += d;
      if (d > 24) {
        off++;
        break;
      }
    }
  double mean = total / double(got.px.size() / 4 * 3);
  if (off <= got.w * got.h / 200 && mean < 1.0) return "";
  writePPM(name + ".actual.ppm", got);
  return name + ": " + std::to_string(off) + " pixels off, mean difference " + std::to_string(mean);
}

// The screens of a device panel window test, read back from a real window: the page is reset to
// a plain body, then each screen is put up by show(i) and painted twice (the window settles before
// the second frame is read); `frame` runs before each paint. `shapesOK` says whether the display
// drew the probe's filled square. Returns the window's failure text.
struct Screens {
  std::vector<Shot> shots;
  bool shapesOK = false;
};
inline std::string shootScreens(size_t n, const std::function<void(size_t)>& show, const std::function<void()>& frame,
                                Screens& out) {
  ShotGame g;
  g.step = [&](int f) {
    if (f == 0) freshTree();
    const size_t screen = size_t(f / 2);
    if (f % 2 == 0 && screen < n) show(screen);
    return screen < n;
  };
  g.beforePaint = frame;
  std::string err = plat::run(g);
  out.shots = std::move(g.shots);
  out.shapesOK = g.shapesOK;
  return err;
}

// The screen a window test read back, painted by the headless renderer at W x H: a fresh page,
// show(), then two paints with `before(k)` ahead of paint k, the second one read. The headless
// platform stays up for the caller's checks (it stops it); `err` gets a font failure.
inline Shot headlessScreen(int W, int H, const std::function<void()>& show, const std::function<void(int)>& before,
                           std::string& err) {
  plat::headless::start(W, H);
  Shot want;
  err = ui::loadFonts();
  if (!err.empty()) return want;
  auto c = ui::newCtx();
  freshTree();
  show();
  for (int k = 0; k < 2; k++) {
    if (before) before(k);
    plat::Image img(W, H);
    c->begin(img);
    paintAll(*c);
    want = grab(img);
  }
  return want;
}

}  // namespace qvtest
