// Test helper for the window grab: renders the booted page headless into a PNG ("render OUT",
// optionally with the settings dialog or the shortcuts sheet open, for a look at them),
// or compares two PNG files ("compare A B"): of the pixels either image draws on (not the
// backdrop of the second), it prints the share that differ by more than 48 levels and fails when
// that share is 10% or more or when the first image is nearly one colour.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "boot.h"
#include "screens/screens.h"
#include "shell/painter.h"
#include "shell/shortcuts.h"
#include "shell/shell.h"
#include "ui/timers.h"

namespace {

struct Img {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

bool save(const char* path, const Img& im) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(im.w), png_uint_32(im.h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < im.h; y++)
    png_write_row(png, const_cast<uint8_t*>(im.rgb.data() + size_t(y) * size_t(im.w) * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

bool load(const char* path, Img& im) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, path)) return false;
  p.format = PNG_FORMAT_RGB;
  im.w = int(p.width);
  im.h = int(p.height);
  im.rgb.resize(PNG_IMAGE_SIZE(p));
  return png_image_finish_read(&p, nullptr, im.rgb.data(), 0, nullptr) != 0;
}

int render(const char* out, const std::string& dialog) {
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in, true);  // the real window opens on the demo song too
  if (dialog == "settings") screens::openSettings("keys");
  if (dialog == "shortcuts") shell::openShortcuts();
  for (int i = 0; i < 3; i++) {
    shell::wake();
    ui::fixedNow += 16;
    plat::headless::step(g, in);
  }
  plat::Image* s = plat::headless::screen();
  std::vector<uint8_t> rgba(size_t(s->width()) * size_t(s->height()) * 4);
  s->readPixels(rgba.data());
  Img im{s->width(), s->height(), {}};
  im.rgb.resize(size_t(im.w) * size_t(im.h) * 3);
  for (size_t i = 0; i < size_t(im.w) * size_t(im.h); i++)
    for (int c = 0; c < 3; c++) im.rgb[i * 3 + size_t(c)] = rgba[i * 4 + size_t(c)];
  plat::headless::stop();
  return save(out, im) ? 0 : 3;
}

int compare(const char* a, const char* b) {
  Img x, y;
  if (!load(a, x) || !load(b, y)) {
    std::printf("cannot read the images\n");
    return 2;
  }
  if (x.w != y.w || x.h != y.h) {
    std::printf("sizes differ: %dx%d and %dx%d\n", x.w, x.h, y.w, y.h);
    return 1;
  }
  // Only what the page draws counts: most of a dark page is backdrop, which a renderer that drops
  // every shape would still get right.
  uint8_t bg[3] = {y.rgb[0], y.rgb[1], y.rgb[2]};
  std::set<uint32_t> colours;
  int worst = 0;
  size_t off = 0, inked = 0, n = size_t(x.w) * size_t(x.h);
  for (size_t i = 0; i < n; i++) {
    int d = 0;
    bool ink = false;
    for (int c = 0; c < 3; c++) {
      size_t k = i * 3 + size_t(c);
      d = std::max(d, std::abs(int(x.rgb[k]) - int(y.rgb[k])));
      ink = ink || std::abs(int(y.rgb[k]) - bg[c]) > 24 || std::abs(int(x.rgb[k]) - bg[c]) > 24;
    }
    worst = std::max(worst, d);
    inked += ink;
    off += ink && d > 48;
    if (colours.size() < 64)
      colours.insert(uint32_t(x.rgb[i * 3]) << 16 | uint32_t(x.rgb[i * 3 + 1]) << 8 | x.rgb[i * 3 + 2]);
  }
  double share = inked ? double(off) / double(inked) : 1;
  std::printf("largest difference %d, %.2f%% of %zu drawn pixels off, %zu colours\n", worst,
              100 * share, inked, colours.size());
  return share < 0.10 && colours.size() >= 16 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc > 2) return render(argv[2], argc > 3 ? argv[3] : "");
  if (mode == "compare" && argc > 3) return compare(argv[2], argv[3]);
  std::fprintf(stderr, "pageshot render OUT [settings | shortcuts] | compare A B\n");
  return 2;
}
