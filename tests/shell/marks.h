// Window points with the colour the headless render of the booted page has there, written by a
// test helper's "render" and checked against a PNG grabbed from the real window under Xvfb.
#pragma once
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell/boot.h"
#include "shell/shell.h"
#include "plat/plat.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace qvtest {

// The page booted headless on a project and past its splash, painted a few frames on the pinned
// clock; `settings` (a JSON text) replaces the returning user's stored settings. False when the
// boot failed.
struct bootedPage {
  shell::game g;
  plat::headless::Input in;
  bool ok = false;
  explicit bootedPage(const char* project, const char* settings = nullptr) {
    shell::startArg = project;
    if (!bootHeadless().empty()) return;
    if (settings) base::storeSet("settings", settings);
    passSplash(g, in);
    frames(3);
    ok = true;
  }
  void frames(int n) { pageFrames(g, in, n); }
  // The helper's exit status: the page stops first, so that no thread of it outlives the run.
  int end(int status) {
    plat::headless::stop();
    return status;
  }
};

struct mark {
  std::string name;
  int x = 0, y = 0, r = 0, g = 0, b = 0;
};

// The headless screen as it is now, to take marks from.
struct screenPx {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // RGBA
  screenPx() {
    plat::Image* s = plat::headless::screen();
    w = s->width();
    h = s->height();
    px.resize(size_t(w) * size_t(h) * 4);
    s->readPixels(px.data());
  }
  // The mark at an element's point (in its own units).
  mark at(const std::string& name, const ui::El& e, double x, double y) const {
    return atWin(name, int(e.ax + x * e.ak), int(e.ay + y * e.ak));
  }
  mark atWin(const std::string& name, int X, int Y) const {
    mark m{name, X, Y};
    if (X < 0 || Y < 0 || X >= w || Y >= h) return m;
    const uint8_t* p = px.data() + (size_t(Y) * size_t(w) + size_t(X)) * 4;
    m.r = p[0];
    m.g = p[1];
    m.b = p[2];
    return m;
  }
  // The brightest pixel of an element's box (x, y, w, h in its units): the ink of a label.
  mark brightest(const std::string& name, const ui::El& e, double x, double y, double bw, double bh) const {
    mark best = at(name, e, x, y);
    int bright = -1;
    for (double yy = y; yy < y + bh; yy++)
      for (double xx = x; xx < x + bw; xx++) {
        mark m = at(name, e, xx, yy);
        if (m.r + m.g + m.b > bright) {
          bright = m.r + m.g + m.b;
          best = m;
        }
      }
    return best;
  }
};

// The screen as a PNG, for a person to look at beside the grab.
inline void writePNG(const char* path, const screenPx& px) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = unsigned(px.w);
  p.height = unsigned(px.h);
  p.format = PNG_FORMAT_RGBA;
  png_image_write_to_file(&p, path, 0, px.px.data(), 0, nullptr);
}

inline bool sameRGB(const mark& m, int r, int g, int b) { return m.r == r && m.g == g && m.b == b; }

inline void writeMarks(const std::string& path, const std::vector<mark>& marks) {
  std::ofstream f(path);
  for (auto& m : marks) f << m.name << " " << m.x << " " << m.y << " " << m.r << " " << m.g << " " << m.b << "\n";
}

// 0 when the grab has every mark's colour (within 24 levels a channel) and there are `want`
// marks; 1 when one differs or is missing, 2 when the grab cannot be read. Prints each mark.
inline int checkMarks(const char* grab, const char* marksPath, int want) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, grab)) return 2;
  p.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(p));
  if (!png_image_finish_read(&p, nullptr, rgb.data(), 0, nullptr)) return 2;
  std::ifstream f(marksPath);
  mark m;
  int bad = 0, n = 0;
  while (f >> m.name >> m.x >> m.y >> m.r >> m.g >> m.b) {
    n++;
    if (m.x < 0 || m.y < 0 || m.x >= int(p.width) || m.y >= int(p.height)) {
      std::printf("%s at %d,%d lies outside the grab\n", m.name.c_str(), m.x, m.y);
      bad++;
      continue;
    }
    const uint8_t* q = rgb.data() + (size_t(m.y) * p.width + size_t(m.x)) * 3;
    bool ok = std::abs(q[0] - m.r) <= 24 && std::abs(q[1] - m.g) <= 24 && std::abs(q[2] - m.b) <= 24;
    std::printf("%s at %d,%d: grab %d %d %d, headless %d %d %d%s\n", m.name.c_str(), m.x, m.y, q[0], q[1],
                q[2], m.r, m.g, m.b, ok ? "" : "  DIFFERS");
    bad += !ok;
  }
  if (n != want) std::printf("%d marks, %d expected\n", n, want);
  return n == want && bad == 0 ? 0 : 1;
}

}  // namespace qvtest
