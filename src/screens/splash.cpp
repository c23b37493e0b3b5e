// The splash screen behind which start-up runs: the step pump, the clock, the pointer, the title
// with its soft shadow, the logo fade and the progress bar.
#include "screens/splash.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>

#include "base/random.h"
#include "build_info.h"
#include "icon/icon.h"
#include "plat/plat.h"
#include "screens/screens.h"
#include "ui/timers.h"

namespace screens {

startStateT startSt;
Hooks hooks;

splashStateT spl;

const std::vector<splashCtor> splashTable = {
    spWarp,   spPhyllo, spKaleido, spInterference, spContour, spFlock,   spTruchet, spDipole, spAscii,
    spSort,   spBlocks, spPenrose, spLattice,      spKirigami, spBoot,   spGrid,    spArrange,
};

namespace {

splashT anim;
double origin = -1;
double prevT = 0;
double shown = 0;  // the largest progress drawn so far

// The title's shadow, rebuilt only when the scale or the surface size changes.
struct titleCache {
  std::unique_ptr<plat::Image> img;
  bool built = false;
  double scale = 0, w = 0, h = 0;
  int b = 1;
  double inkEnd = 0;  // right edge of the title's ink, interface pixels
  double byX = 0;     // where the byline is drawn right-aligned
} title;

struct logoCache {
  std::unique_ptr<plat::Image> img;
  int w = -1;  // the width last tried; the image stays empty when the logo gave none
} logoImg;

const ui::Font titleFont{false, 136, -0.029411764705882353, true};
const ui::Font bylineFont{false, 22, 0, false};
const ui::Font versionFont{true, 14, 0, false};

double devScale() {
  double s = ui::hooks.dpr ? ui::hooks.dpr() : 1;
  return s > 0 && std::isfinite(s) ? s : 1;
}

std::string versionTag() {
  std::string v = QV_VERSION;
  return "v" + v.substr(0, v.find('.'));
}

// The rightmost mask column holding a pixel with opacity 25 or more, plus one, in interface
// pixels; 0 for an empty mask.
double inkRight(const spMaskT& m, double scale) {
  for (int x = m.w - 1; x >= 0; x--)
    for (int y = 0; y < m.h; y++)
      if (m.px[(size_t(y) * size_t(m.w) + size_t(x)) * 4 + 3] >= 25) return (m.x0 + x + 1) / scale;
  return 0;
}

// The shadow grid drawn at b device pixels a cell, filtered linearly: the cell values are
// interpolated between cell centres, so the image is drawn once at full size.
std::unique_ptr<plat::Image> shadowImage(const std::vector<double>& cells, int cols, int rows, int b) {
  int W = cols * b, H = rows * b;
  auto img = std::make_unique<plat::Image>(W, H);
  // Only pixels within a cell of a shadowed cell can be anything but clear (a new image is).
  int r0 = rows, r1 = -1, c0 = cols, c1 = -1;
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      if (cells[size_t(i) * size_t(cols) + size_t(j)] < 1) {
        r0 = std::min(r0, i);
        r1 = std::max(r1, i);
        c0 = std::min(c0, j);
        c1 = std::max(c1, j);
      }
  if (r1 < 0) return img;
  const int X0 = std::max(0, (c0 - 1) * b), X1 = std::min(W, (c1 + 2) * b);
  const int Y0 = std::max(0, (r0 - 1) * b), Y1 = std::min(H, (r1 + 2) * b);
  const int bw = X1 - X0, bh = Y1 - Y0;
  std::vector<uint8_t> px(size_t(bw) * size_t(bh) * 4, 0);
  auto cell = [&](int i, int j) {
    i = std::clamp(i, 0, rows - 1);
    j = std::clamp(j, 0, cols - 1);
    return cells[size_t(i) * size_t(cols) + size_t(j)];
  };
  for (int y = Y0; y < Y1; y++) {
    double fy = (y + 0.5) / b - 0.5;
    int i0 = int(std::floor(fy));
    double wy = fy - i0;
    for (int x = X0; x < X1; x++) {
      double fx = (x + 0.5) / b - 0.5;
      int j0 = int(std::floor(fx));
      double wx = fx - j0;
      double v = (1 - wy) * ((1 - wx) * cell(i0, j0) + wx * cell(i0, j0 + 1)) +
                 wy * ((1 - wx) * cell(i0 + 1, j0) + wx * cell(i0 + 1, j0 + 1));
      px[(size_t(y - Y0) * size_t(bw) + size_t(x - X0)) * 4 + 3] = uint8_t(std::lround(255 * spClamp(1 - v, 0, 1)));
    }
  }
  img->sub(X0, Y0, bw, bh)->writePixels(px.data());
  return img;
}

// The context as every animation finds it.
void resetCtx(ui::Ctx& c, double scale) {
  c.setTransform(scale, 0, 0);
  c.LineWidth = 1;
  c.LineCap = "butt";
  c.LineJoin = "miter";
  c.TextAlign = "left";
  c.Font = ui::defaultFont;
}

}  // namespace

std::string spAlpha(const std::string& colour, double a) {
  ui::rgba c = ui::parseColor(colour);
  char b[64];
  std::snprintf(b, sizeof b, "rgba(%d,%d,%d,%.2f)", int(std::lround(c.r * 255)), int(std::lround(c.g * 255)),
                int(std::lround(c.b * 255)), std::round(a * 100) / 100);
  return b;
}

void spRunDraw(ui::Ctx& c, const splashT& a, double t, double dt) {
  if (!a.draw) return;
  // The caller's saved states are out of the animation's reach while it draws (an extra Restore
  // finds nothing to pop), and the state at entry is put back from a copy of its own, whatever
  // the animation left on the stack.
  std::vector<ui::ctxState> outer;
  outer.swap(c.stack);
  c.Save();
  ui::ctxState entry = c.stack.back();
  ui::safely([&] { a.draw(c, t, dt); });
  c.stack.clear();
  c.stack.push_back(std::move(entry));
  c.Restore();
  c.stack.swap(outer);
}

void spLogo(ui::Ctx& c, double a) {
  double s = c.k;
  int L = int(std::lround(450.56 * s));
  if (L <= 0 || !(a > 0)) return;
  if (logoImg.w != L) {
    logoImg.img.reset();
    logoImg.w = L;
    // Without its rounded background square the logo's shapes stand on the black splash.
    static const std::regex square(R"(<rect[^>]*\brx="220"[^>]*/>)");
    std::string text = std::regex_replace(hooks.logoText ? hooks.logoText() : std::string(icon::logo), square, "");
    bool ok = false;
    icon::Drawing d = icon::Parse(text, &ok);
    // The reader keeps what came before a fault; a logo cut short is still no logo.
    if (!ok || d.shapes.empty()) return;
    icon::Image im = d.Render(L);
    if (im.w <= 0 || im.px.size() < size_t(im.w) * size_t(im.h) * 4) return;
    bool ink = false;
    for (size_t i = 3; i < im.px.size() && !ink; i += 4) ink = im.px[i] != 0;
    if (!ink) return;
    logoImg.img = std::make_unique<plat::Image>(im.w, im.h);
    logoImg.img->writePixels(im.px.data());
  }
  if (!logoImg.img) return;
  c.flush();
  double x = std::round(s * (spW / 2 - 226.82)) + c.tx, y = std::round(s * (spH / 2 - 225.28)) + c.ty;
  // The fade multiplies colour and opacity together, as in premultiplied terms; the platform's
  // scale is straight alpha, where that is the opacity alone (scaling the colours too would
  // darken the logo as it fades).
  float f = float(spClamp(a, 0, 1));
  c.drawImage(*logoImg.img, x, y, plat::Color{1, 1, 1, f});
}

void spDropTitle() {
  title.img.reset();
  title.built = false;
}

void spPrepTitle(double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  if (title.built && title.scale == scale && title.w == spW && title.h == spH) return;
  title.img.reset();
  title.built = true;
  title.scale = scale;
  title.w = spW;
  title.h = spH;
  int b = std::max(1, int(std::lround(2 * scale)));
  title.b = b;
  int w = std::max(1, int(std::ceil(spW * scale))), h = std::max(1, int(std::ceil(spH * scale)));
  int cols = (w + b - 1) / b, rows = (h + b - 1) / b;
  std::vector<double> cells(size_t(cols) * size_t(rows), 1.0);

  spMaskT m = spMask("quorvane", titleFont, "center", spW / 2, spH / 2 + 20, scale);
  title.inkEnd = inkRight(m, scale);
  spBlur(m, b, cols, rows, 4, cells, 18 * scale / b);

  m = spMask("by vexmora", bylineFont, "left", 100, spH / 2 + 68, scale);
  double r = inkRight(m, scale);
  title.byX = title.inkEnd - (r - 100 - ui::textW("by vexmora", bylineFont));
  m = spMask("by vexmora", bylineFont, "right", title.byX, spH / 2 + 68, scale);
  spBlur(m, b, cols, rows, 4, cells, 8 * scale / b);

  m = spMask(versionTag(), versionFont, "left", title.inkEnd + 8, spH / 2 - 64, scale);
  spBlur(m, b, cols, rows, 3, cells, 6 * scale / b);

  title.img = shadowImage(cells, cols, rows, b);
}

void spDrawTitle(ui::Ctx& c, double p) {
  if (title.img) {
    c.flush();
    c.drawImage(*title.img, c.tx, c.ty);
  }
  spGlow(c, "quorvane", titleFont, "#F2F2F0", "center", 4, spW / 2, spH / 2 + 20);
  spGlow(c, "by vexmora", bylineFont, "#BDBDBA", "right", 4, title.byX, spH / 2 + 68);
  spGlow(c, versionTag(), versionFont, "#FF5A00", "left", 3, title.inkEnd + 8, spH / 2 - 64);
  if (p >= 0) {
    c.FillStyle = "#1B1B1B";
    c.FillRect(0, spH - 2, spW, 2);
    c.FillStyle = "#FF5A00";
    c.FillRect(0, spH - 2, std::floor(spW * p + 0.5), 2);
  }
}

int splashPick() { return int(base::rndInt(int64_t(splashTable.size()))); }

splashT& splashAnim() { return anim; }

void pickSplash() {
  splashPicked = splashPick();
  spW = 900;
  spH = 600;
  spMouse = {};
  origin = -1;
  prevT = 0;
  spNow = 0;
  shown = 0;
  logoImg = {};  // the logo text may have changed since the last splash
  anim = splashTable[size_t(splashPicked)]();
  splashOn = true;
}

void splashStep() {
  spPrepTitle(devScale());
  if (!startSteps.empty()) {
    auto step = std::move(startSteps.front());
    startSteps.pop_front();
    stepsRun++;
    // A step that fails (say, on a broken project named on the command line) is reported and
    // start-up goes on with the next one, rather than ending the process.
    ui::safely(step);
    return;
  }
  if (spNow < 5) return;
  splashOn = false;
  anim = {};
  spDropTitle();
  if (hooks.splashEnd) hooks.splashEnd();
}

double splashProgress() {
  double done = stepsRun, left = double(startSteps.size());
  double p = done + left <= 3 ? 0.15 * done / 3 : 0.15 + 0.85 * (done - 3) / (done + left - 3);
  shown = std::max(shown, p);
  return shown;
}

void splashDraw(ui::Ctx& c) {
  double now = ui::now() / 1000;
  if (origin < 0) origin = now;
  double t = std::max(0.0, now - origin);
  double dt = spClamp(t - prevT, 0.001, 0.05);
  prevT = t;
  spNow = t;
  auto& m = spMouse;
  if (m.in && m.lin) {
    m.vx = (m.x - m.lx) / dt;
    m.vy = (m.y - m.ly) / dt;
  } else {
    m.vx = m.vy = 0;
  }
  double s = devScale();
  // A window manager may give the splash window more room than the surface: everything stays
  // inside it, and an animation's state changes end with its frame.
  c.Save();
  resetCtx(c, s);
  c.ClipRect(0, 0, spW, spH);
  c.FillStyle = "#000000";
  c.FillRect(0, 0, spW, spH);
  spRunDraw(c, anim, t, dt);
  resetCtx(c, s);
  spDrawTitle(c, splashProgress());
  if (t < 3) {
    double u = spClamp(t - 2, 0, 1);
    double a = 1 - u * u * (3 - 2 * u);
    c.FillStyle = spAlpha("#000000", a);
    c.FillRect(0, 0, spW, spH);
    spLogo(c, a);
  }
  c.Restore();
  m.lx = m.x;
  m.ly = m.y;
  m.lin = m.in;
}

void splashInput(bool pressed, bool released, double x, double y, double dy) {
  auto& m = spMouse;
  bool over = x >= 0 && x < spW && y >= 0 && y < spH;
  auto up = [] {
    if (anim.up) ui::safely(anim.up);
  };
  if (over || m.down) {
    if (!m.in) {
      m.lx = x;
      m.ly = y;
    }
    m.x = x;
    m.y = y;
    m.in = true;
  } else if (m.in) {
    m.in = false;
    m.down = false;
    up();
  }
  if (pressed && over) {
    m.down = true;
    if (anim.down) ui::safely([&] { anim.down(m.x, m.y); });
  }
  if (released && m.down) {
    m.down = false;
    up();
    if (!over) {
      m.in = false;
      up();
    }
  }
  if (dy != 0 && std::isfinite(dy) && over && anim.wheel) ui::safely([&] { anim.wheel(dy); });
}

}  // namespace screens
