// The element-tree fixture with fonts, the "dark" look and a headless renderer: tests build
// widgets, drive them with input through the tree, then paint the tree and read its pixels.
#pragma once
#include <array>
#include <memory>

#include "fixture.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"

struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  std::array<int, 4> at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return {0, 0, 0, 0};
    const uint8_t* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // Whether the pixel shows the colour at half coverage or more. Pixels are read as painted over
  // a transparent image, so partly covered ones hold the colour scaled by their alpha.
  bool is(int x, int y, const std::string& colour, int tol = 4) const {
    ui::rgba c = ui::parseColor(colour);
    auto p = at(x, y);
    if (p[3] < 100) return false;
    double a = p[3] / 255.0;
    return std::abs(p[0] - c.r * 255 * a) <= tol && std::abs(p[1] - c.g * 255 * a) <= tol &&
           std::abs(p[2] - c.b * 255 * a) <= tol;
  }
  // Pixels in the rectangle that show the colour.
  int count(int x0, int y0, int x1, int y1, const std::string& colour, int tol = 6) const {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += is(x, y, colour, tol);
    return n;
  }
  // Pixels in the rectangle that anything was painted on.
  int inked(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += at(x, y)[3] > 0;
    return n;
  }
};

struct PaintFixture : UiFixture {
  std::unique_ptr<ui::Ctx> c;
  std::unique_ptr<plat::Image> img;

  void SetUp() override {
    UiFixture::SetUp();
    plat::headless::start(800, 600);
    ASSERT_EQ(ui::loadFonts(), "");
    look("dark", "flat");
    c = ui::newCtx();
  }
  void TearDown() override {
    c.reset();
    img.reset();
    look("dark", "flat");
    plat::headless::stop();
    UiFixture::TearDown();
  }
  static void look(const std::string& theme, const std::string& skin) {
    ui::uiKit.skin = skin;
    ui::uiKit.theme(theme, 1);
  }
  // Lays the tree out and paints both roots, then the over painters, into a transparent image.
  Pixels paint(int w = 400, int h = 200, const std::function<void(ui::Ctx&)>& after = {}) {
    img = std::make_unique<plat::Image>(w, h);
    c->begin(*img);
    ui::ui.layoutDone();
    ui::ui.paint(*c, *ui::ui.body);
    ui::ui.paint(*c, *ui::ui.top);
    ui::ui.paintOvers(*c);
    if (after) {
      c->setClip(0, 0, w, h);
      c->setTransform(1, 0, 0);
      after(*c);
    }
    c->flush();
    Pixels p;
    p.w = w;
    p.h = h;
    p.px.resize(size_t(w) * size_t(h) * 4);
    img->readPixels(p.px.data());
    return p;
  }
  // A paint with the draw signature on: the pixels, the signature of what was drawn and whether a
  // painter drew what the signature cannot see. Two still frames give the same of each.
  struct Shot {
    uint64_t sig = 0;
    bool live = false;
    std::vector<uint8_t> px;
  };
  Shot signedPaint(int w, int h) {
    c->sigOn = true;
    c->sig = 0;
    c->live = false;
    Shot s;
    s.px = paint(w, h).px;
    s.sig = c->sig;
    s.live = c->live;
    c->sigOn = false;
    return s;
  }
  void key(const std::string& k, bool shift = false, bool ctrl = false) {
    ui::ui.tmpl.Shift = shift;
    ui::ui.tmpl.Ctrl = ctrl;
    ui::ui.key("keydown", k, false);
    ui::ui.key("keyup", k, false);
    ui::ui.tmpl.Shift = false;
    ui::ui.tmpl.Ctrl = false;
  }
  void wheel(double dx, double dy, bool shift = false, bool ctrl = false) {
    ui::ui.tmpl.Shift = shift;
    ui::ui.tmpl.Ctrl = ctrl;
    ui::ui.wheel(dx, dy);
    ui::ui.tmpl.Shift = false;
    ui::ui.tmpl.Ctrl = false;
  }
  // A drag with the left button from one point to another, in steps, with Shift if asked.
  void drag(double x0, double y0, double x1, double y1, bool shift = false, int steps = 4) {
    move(x0, y0);
    ui::ui.tmpl.Shift = shift;
    down();
    for (int i = 1; i <= steps; i++)
      move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    up();
    ui::ui.tmpl.Shift = false;
  }
};
