// Screens read back from a real window, and their golden images: binary PPM files compared with
// a tolerance for the renderer's anti-aliasing (QV_UPDATE_GOLDEN=1 writes them instead).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/home.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace qvtest {

// Fonts, the "dark" look, the clock pinned and an undecorated 900 x 600 window; an empty text
// when ready, else why not.
inline std::string startWindow(const char* title) {
  tempHome();
  if (auto e = ui::loadFonts(); !e.empty()) return e;
  ui::uiKit.skin = "flat";
  ui::uiKit.theme("dark", 1);
  ui::hooks = ui::Hooks{};
  ui::hooks.winSize = [](double& w, double& h) {
    w = 900;
    h = 600;
  };
  ui::fixedNow = 10000;
  plat::setWindowDecorated(false);
  plat::setWindowSize(900, 600);
  plat::setWindowTitle(title);
  return "";
}

struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // RGBA
};

// The window's pixels as painted so far.
inline Shot grab(plat::Image& s) {
  Shot sh{s.width(), s.height(), std::vector<uint8_t>(size_t(s.width()) * size_t(s.height()) * 4)};
  s.readPixels(sh.px.data());
  return sh;
}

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

inline bool updatingGolden() { return std::getenv("QV_UPDATE_GOLDEN") != nullptr; }

// Empty when the screen matches the golden file at path (or the file was just written), else
// why not; a screen that does not match is written beside the test as <name>.actual.ppm.
inline std::string matchGolden(const Shot& got, const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  if (updatingGolden()) {
    writePPM(path, got);
    return "";
  }
  Shot want;
  if (!readPPM(path, want)) return path + " is missing (QV_UPDATE_GOLDEN=1 writes it)";
  if (want.w != got.w || want.h != got.h) return name + ": another size";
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

}  // namespace qvtest
