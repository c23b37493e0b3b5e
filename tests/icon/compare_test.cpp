// The rasteriser's coverage and colours against an independent SVG renderer (rsvg-convert).
// Skipped where that tool is not installed.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "icon/icon.h"

namespace {

namespace fs = std::filesystem;

// The shell only looks the name up and does not run it; exit status 0 means it was found.
bool haveRsvg() { return std::system("command -v rsvg-convert >/dev/null 2>&1") == 0; }

// Renders the text with rsvg-convert at n x n; false when the tool fails.
bool rsvg(const std::string& text, int n, std::vector<uint8_t>& rgba) {
  // mkdtemp overwrites the six X's in place, so this must be a writable array and not a pointer to
  // a literal.
  char dir[] = "/tmp/qv-icon-XXXXXX";
  if (!mkdtemp(dir)) return false;
  fs::path in = fs::path(dir) / "in.svg", out = fs::path(dir) / "out.png";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool reads it.
  std::ofstream(in) << text;
  std::string cmd = "rsvg-convert -w " + std::to_string(n) + " -h " + std::to_string(n) + " -o '" +
                    out.string() + "' '" + in.string() + "' 2>/dev/null";
  bool ok = std::system(cmd.c_str()) == 0;
  if (ok) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    ok = png_image_begin_read_from_file(&im, out.c_str()) != 0;
    if (ok) {
      // Set between the two read calls: libpng then converts whatever the file holds to 8-bit RGBA
      // with straight alpha, and PNG_IMAGE_SIZE below counts four bytes a pixel from it.
      im.format = PNG_FORMAT_RGBA;
      ok = int(im.width) == n && int(im.height) == n;
      // Sized from the file's own dimensions, not from n; on a mismatch the read is skipped and
      // the buffer stays zeroed.
      rgba.assign(PNG_IMAGE_SIZE(im), 0);
      ok = ok && png_image_finish_read(&im, nullptr, rgba.data(), 0, nullptr) != 0;
    }
    png_image_free(&im);
  }
  fs::remove_all(dir);
  return ok;
}

// Differences of premultiplied channels (so colour counts as much as it covers), 0..255.
struct Diff {
  double mean = 0;  // over all pixels and channels
  int max = 0;
};

// Walks ours.w * ours.h pixels, so theirs must hold at least four bytes for each of them, in the
// same row order.
Diff compare(const icon::Image& ours, const std::vector<uint8_t>& theirs) {
  Diff d;
  size_t n = size_t(ours.w) * size_t(ours.h);
  for (size_t p = 0; p < n; p++) {
    const uint8_t* a = ours.px.data() + 4 * p;
    const uint8_t* b = theirs.data() + 4 * p;
    for (int c = 0; c < 4; c++) {
      // Colour is weighted by alpha, alpha is taken as it is: red 200 at alpha 128 against alpha
      // 100 gives 100.4 and 78.4, a difference of 22. Colours under zero alpha count as equal.
      double pa = c == 3 ? a[3] : a[c] * a[3] / 255.0, pb = c == 3 ? b[3] : b[c] * b[3] / 255.0;
      int diff = int(std::lround(std::fabs(pa - pb)));
      d.mean += diff;
      d.max = std::max(d.max, diff);
    }
  }
  // Until here mean holds the plain sum; at 64 x 64 it is divided by 16384.
  d.mean /= double(n) * 4;
  return d;
}

std::string doc(const std::string& inner) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">" + inner + "</svg>";
}

}  // namespace

TEST(IconCompare, CoverageAgreesWithAnIndependentRenderer) {
  if (!haveRsvg()) GTEST_SKIP() << "rsvg-convert is not installed";
  // Strokes are written with round joins and caps, which is what the subset always draws.
  const std::string round = " stroke-linejoin=\"round\" stroke-linecap=\"round\"";
  struct Case {
    std::string name, text;
  };
  // The two stars share one outline: even-odd leaves the middle pentagon empty, non-zero fills it.
  const std::vector<Case> cases = {
      {"logo", std::string(icon::logo)},
      {"rounded rects", doc("<rect x=\"5\" y=\"5\" width=\"60\" height=\"30\" rx=\"12\" "
                            "fill=\"#2d6fd6\"/><rect x=\"40\" y=\"50\" width=\"50\" height=\"40\" "
                            "rx=\"20\" fill=\"#2fa86b\"/>")},
      {"circles", doc("<circle cx=\"30\" cy=\"30\" r=\"22.5\" fill=\"#ff5a00\"/>"
                      "<circle cx=\"70\" cy=\"70\" r=\"3.3\"/>")},
      {"evenodd star", doc("<path d=\"M50 5 L79 95 L2 39 L98 39 L21 95 Z\" fill-rule=\"evenodd\" "
                           "fill=\"#aa3377\"/>")},
      {"nonzero star", doc("<path d=\"M50 5 L79 95 L2 39 L98 39 L21 95 Z\"/>")},
      {"curves", doc("<path d=\"M10 80 C 40 10, 65 10, 95 80 Q 50 100 10 80 Z\" fill=\"#c0caf5\"/>")},
      {"arcs", doc("<path d=\"M20 50 a30 20 30 1 1 60 0 A15 15 0 0 0 20 50 z\" fill=\"#123456\"/>")},
      {"polyline stroke", doc("<path d=\"M10 10 L90 20 L20 60 L85 90\" fill=\"none\" "
                              "stroke=\"#ffffff\" stroke-width=\"7\"" + round + "/>")},
      {"closed stroke", doc("<path d=\"M20 20 h60 v60 h-60 Z\" fill=\"#000000\" stroke=\"#ff0000\" "
                            "stroke-width=\"5\"" + round + "/>")},
      {"transforms", doc("<g transform=\"translate(50 50) rotate(30)\"><rect x=\"-30\" y=\"-10\" "
                         "width=\"60\" height=\"20\" transform=\"scale(1.2 0.8)\" "
                         "fill=\"#ffcb6b\"/></g>")},
  };
  for (const auto& c : cases) {
    for (int n : {32, 64, 160}) {
      std::vector<uint8_t> theirs;
      // The tool is known to be installed by now, so a failed run fails the test instead of
      // skipping it.
      ASSERT_TRUE(rsvg(c.text, n, theirs)) << c.name;
      icon::Image ours = icon::Parse(c.text).Render(n);
      Diff d = compare(ours, theirs);
      // Both anti-alias, by different means: edges may differ a little, areas must not.
      EXPECT_LT(d.mean, 0.75) << c.name << " at " << n;
      // The mean alone would miss a stray pixel: one wrong by 255 in all four channels adds only
      // 0.25 to it at size 32.
      EXPECT_LE(d.max, 48) << c.name << " at " << n;
    }
  }
}
