// Test helper for the grid screenshot. "render PROJECT MARKS" boots the page headless on the
// project and writes the window points of the grid's marks with the colour the headless render
// has there: the clip's stripe, a scene arrow, the launch timing label, and in the arranger a
// block's stripe, a repetition tick and a locator line. "check GRAB MARKS" reads
// a PNG grabbed from the real window and fails unless every mark shows its colour there (within
// 24 levels a channel).
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "shell/boot.h"
#include "shell/shell.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

struct mark {
  std::string name;
  int x = 0, y = 0, r = 0, g = 0, b = 0;
};

int render(const char* project, const char* out) {
  shell::startArg = project;
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  for (int i = 0; i < 3; i++) {
    shell::wake();
    ui::fixedNow += 16;
    plat::headless::step(g, in);
  }
  if (song::tracks.size() != 3 || !song::slotClip(*song::tracks[0], 1)) {
    std::fprintf(stderr, "the project did not load (%zu channels)\n", song::tracks.size());
    return 3;
  }
  plat::Image* s = plat::headless::screen();
  std::vector<uint8_t> px(size_t(s->width()) * size_t(s->height()) * 4);
  s->readPixels(px.data());
  auto at = [&](const std::string& name, const ui::ElP& e, double x, double y) {
    mark m{name, int(e->ax + x * e->ak), int(e->ay + y * e->ak)};
    const uint8_t* p = px.data() + (size_t(m.y) * size_t(s->width()) + size_t(m.x)) * 4;
    m.r = p[0];
    m.g = p[1];
    m.b = p[2];
    return m;
  };
  auto& ge = views::ge;
  std::vector<mark> marks = {
      at("stripe", ge.grid, views::colX(0) + 2, 44 + 20),
      at("arrow", ge.scene, 14, 44 * 2 + 20),
  };
  // The label's ink: the brightest pixel of the launch timing text.
  double band = views::bandH();
  mark best = at("timing", ge.timing, 16, band + 34);
  int bright = -1;
  for (int y = 26; y < 40; y++)
    for (int x = 6; x < 28; x++) {
      mark m = at("timing", ge.timing, x, band + y);
      if (m.r + m.g + m.b > bright) {
        bright = m.r + m.g + m.b;
        best = m;
      }
    }
  marks.push_back(best);
  // The arranger under the grid: a block's stripe at y = 4 + 28 x bar, the tick where the drums'
  // two-bar block repeats its one-bar clip, and the locator line of bar 8 in a row gap.
  auto& A = ge.arrC;
  marks.push_back(at("block", A, views::colX(0) + 2, 4 + 28 * 4 + 10));
  marks.push_back(at("tick", A, views::colX(1) + 6, 4 + 28 * 3));
  marks.push_back(at("locator", A, views::colX(0) + 60, 4 + 28 * 8 - 2));
  std::ofstream f(out);
  for (auto& m : marks) f << m.name << " " << m.x << " " << m.y << " " << m.r << " " << m.g << " " << m.b << "\n";
  plat::headless::stop();
  auto is = [](const mark& m, const std::string& hex) {
    ui::rgb3 c = ui::hexRGB(hex);
    return m.r == int(c.r) && m.g == int(c.g) && m.b == int(c.b);
  };
  bool stripeOk = is(marks[0], "#E5484D");
  if (!stripeOk) std::fprintf(stderr, "the headless stripe is not the clip's colour\n");
  bool arrOk = is(marks[3], "#E5484D") && is(marks[4], "#8BCB3A") && is(marks[5], ui::cA3());
  if (!arrOk) std::fprintf(stderr, "the headless arranger lacks the block, its tick or the locator line\n");
  return stripeOk && arrOk ? 0 : 4;
}

int check(const char* grab, const char* marksPath) {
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
  return n == 6 && bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc == 4) return render(argv[2], argv[3]);
  if (mode == "check" && argc == 4) return check(argv[2], argv[3]);
  std::fprintf(stderr, "views_shot render PROJECT MARKS | check GRAB MARKS\n");
  return 2;
}
