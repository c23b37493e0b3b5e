// The shared helpers against reference tables made by data/gen.py (numpy and Python), and the
// catalogue's path flattener and glyph table.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "alloc_count.h"
#include "devices/catalog.h"
#include "devices/helpers.h"
#include "wa/fft.h"

using namespace devices;

namespace {

std::string dataPath(const std::string& f) { return std::string(QV_DEVICES_DATA) + "/" + f; }

// Repeatable values from -1 to just under 1. The numbers in fft.txt belong to exactly these
// inputs, so a change to either formula needs a new table. Only the real part depends on n: for n
// = 1 it starts at 31 / 500 - 1 = -0.938.
std::vector<double> fftInput(size_t n, bool imag) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = imag ? double((i * 104729 + 17) % 997) / 498.5 - 1 : double((i * 7919 + n * 31) % 1000) / 500 - 1;
  return v;
}

TEST(Fft, MatchesNumpyForEveryPowerOfTwo) {
  std::ifstream f(dataPath("fft.txt"));
  ASSERT_TRUE(f) << "reference table missing";
  size_t n;
  int sizes = 0;
  while (f >> n) {
    std::vector<double> er(n), ei(n);
    for (size_t i = 0; i < n; i++) f >> er[i] >> ei[i];
    auto re = fftInput(n, false), im = fftInput(n, true);
    double big = 0;
    for (size_t i = 0; i < n; i++) big = std::max(big, std::hypot(er[i], ei[i]));
    // The count covers the transform alone, as the vectors exist already: it may not touch the
    // heap.
    qvtest::allocCountStart();
    wa::fftRadix2(re.data(), im.data(), n);
    EXPECT_EQ(qvtest::allocCountStop(), 0) << "n=" << n;
    double worst = 0;
    for (size_t i = 0; i < n; i++) worst = std::max(worst, std::hypot(re[i] - er[i], im[i] - ei[i]));
    // The bound is relative to the largest expected bin, because rounding errors grow with the
    // size of the values.
    EXPECT_LE(worst, 1e-9 * big) << "n=" << n;
    sizes++;
  }
  // A missing or damaged entry ends the reading loop quietly; the count of sizes turns that into a
  // failure.
  EXPECT_EQ(sizes, 13);
}

// Past the largest table size the transform makes its twiddles as it goes: a few bins against
// the sum written out.
TEST(Fft, LargeSizesMatchTheDirectSum) {
  for (size_t n : {size_t(8192), size_t(32768)}) {
    auto re = fftInput(n, false), im = fftInput(n, true);
    // The transform works in place, so the direct sum needs copies of the input.
    const auto r0 = re, i0 = im;
    qvtest::allocCountStart();
    wa::fftRadix2(re.data(), im.data(), n);
    EXPECT_EQ(qvtest::allocCountStop(), 0) << "n=" << n;
    for (size_t k : {size_t(0), size_t(1), size_t(7), n / 3, n / 2, n - 1}) {
      long double sr = 0, si = 0;
      for (size_t t = 0; t < n; t++) {
        // Reducing k * t modulo n keeps the angle within one turn, where cosl and sinl lose least.
        // With n = 8192 and k = t = 8191 the product 67092481 becomes 1.
        long double a = -2.0L * 3.14159265358979323846264338327950288L * (long double)((k * t) % n) / n;
        // The complex product of the sample and cos a + i sin a, split into its real and imaginary
        // part.
        sr += r0[t] * cosl(a) - i0[t] * sinl(a);
        si += r0[t] * sinl(a) + i0[t] * cosl(a);
      }
      EXPECT_NEAR(re[k], double(sr), 1e-9 * n) << "n=" << n << " k=" << k;
      EXPECT_NEAR(im[k], double(si), 1e-9 * n) << "n=" << n << " k=" << k;
    }
  }
}

// One point stays as it is. Two points give the sum and the difference: (2) + (5 + i) = 7 + i and
// (2) - (5 + i) = -3 - i. An impulse spreads as ones over all bins, and eight ones gather as 8 in
// bin 0, so the transform does not divide by n.
TEST(Fft, SmallCasesAndBothNames) {
  std::vector<double> re = {3}, im = {-1};
  wa::fftRadix2(re, im);
  EXPECT_EQ(re[0], 3);
  EXPECT_EQ(im[0], -1);
  re = {2, 5};
  im = {0, 1};
  wa::fftRadix2(re, im);
  EXPECT_EQ(re, (std::vector<double>{7, -3}));
  EXPECT_EQ(im, (std::vector<double>{1, -1}));
  std::vector<double> a(16, 0), b(16, 0);
  a[0] = 1;
  xb12FFT(a, b);
  for (size_t i = 0; i < 16; i++) {
    EXPECT_NEAR(a[i], 1, 1e-12);
    EXPECT_NEAR(b[i], 0, 1e-12);
  }
  std::vector<double> c(8, 1), d(8, 0);
  wa::fftRadix2(c, d);
  EXPECT_NEAR(c[0], 8, 1e-12);
  for (size_t i = 1; i < 8; i++) EXPECT_NEAR(std::hypot(c[i], d[i]), 0, 1e-12);
}

// Up to 0.8 a sample passes unchanged. Above, the expected values fit 0.8 + 0.2 * tanh((x - 0.8) /
// 0.2): for 1.0 that is 0.8 + 0.2 * 0.76159 = 0.95232. Negative samples mirror this.
TEST(Ceiling, MatchesNumpyTanhOnASweep) {
  std::ifstream f(dataPath("ceil.txt"));
  ASSERT_TRUE(f);
  double x, y;
  int n = 0;
  while (f >> x >> y) {
    EXPECT_NEAR(xlCeil(float(x)), y, 2e-7) << x;
    n++;
  }
  EXPECT_GT(n, 800);
  EXPECT_EQ(xlCeil(0.8f), 0.8f);
  EXPECT_NEAR(xlCeil(1.0f), 0.95232, 1e-5);
  EXPECT_NEAR(xlCeil(-2.0f), -0.9999975, 1e-6);
  EXPECT_EQ(xlCeil(0.5f), 0.5f);
  // Far above the knee the result settles at 1, with a little slack for float rounding.
  EXPECT_LT(xlCeil(100.0f), 1.0f + 1e-6f);
}

TEST(Ceiling, TheBlockFormEqualsThePerSampleOne) {
  // An empty block, a very short one, and longer ones, including 200, which is no multiple of 64.
  for (size_t n : {0u, 5u, 64u, 200u}) {
    // The 9 is beyond what the ceiling can return, so a sample the block form leaves unwritten
    // shows up.
    std::vector<float> in(n), out(n, 9), same(n);
    // Of every 70 samples 40 stay within 0.5 and 30 swing up to 1.6, so the longer blocks cross
    // between the unchanged and the bent range.
    for (size_t i = 0; i < n; i++) in[i] = float(std::sin(double(i) * 0.7) * (i % 70 < 40 ? 0.5 : 1.6));
    same = in;
    xlCeilBlock(in.data(), out.data(), n);
    // The same buffer as input and output must work as well.
    xlCeilBlock(same.data(), same.data(), n);
    for (size_t i = 0; i < n; i++) {
      EXPECT_EQ(out[i], xlCeil(in[i])) << n << " " << i;
      EXPECT_EQ(same[i], out[i]);
    }
  }
}

TEST(SecondsText, MatchesPythonFormattingOnASweep) {
  std::ifstream f(dataPath("secs.txt"));
  ASSERT_TRUE(f);
  std::string line;
  int n = 0;
  while (std::getline(f, line)) {
    // Each line is a number, a tab and the text. The text itself contains a space, so the line is
    // split at the tab instead of being read word by word.
    auto tab = line.find('\t');
    double x = std::stod(line.substr(0, tab));
    EXPECT_EQ(secsText(x), line.substr(tab + 1)) << line;
    n++;
  }
  EXPECT_GT(n, 600);
  // The unit is chosen before rounding, which is why 0.9996 reads "1000 ms" and not "1.0 s". Ties
  // differ between the units: 12.5 ms goes up to 13, while 1.25 s goes to the even 1.2.
  struct {
    double x;
    const char* want;
  } cases[] = {{0.0125, "13 ms"}, {0.9996, "1000 ms"}, {1.25, "1.2 s"}, {12, "12.0 s"},
               {0.0004, "0 ms"},  {0.9994, "999 ms"},  {1, "1.0 s"}};
  for (auto& c : cases) EXPECT_EQ(secsText(c.x), c.want) << c.x;
}

// ---- the path flattener ----

std::vector<std::vector<ui::pt>> P(const char* s) { return svgPolys(s); }

TEST(Paths, TheEdgeCases) {
  auto a = P("M2 4h6v8H2z");
  ASSERT_EQ(a.size(), 1u);
  std::vector<std::pair<double, double>> want = {{2, 4}, {8, 4}, {8, 12}, {2, 12}, {2, 4}};
  // Closing adds the start point again, so four corners make five points.
  ASSERT_EQ(a[0].size(), 5u);
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(a[0][i].x, want[i].first);
    EXPECT_EQ(a[0][i].y, want[i].second);
  }
  auto b = P("M2 13V3M8 13V6");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].size(), 2u);
  EXPECT_EQ(b[1].size(), 2u);
  auto c = P("M3 14a9 9 0 0 1 18 0");
  ASSERT_EQ(c.size(), 1u);
  // The start plus 37 arc points. The chord of 18 is twice the radius, so this is a half circle
  // around (12, 14); the other sweep would pass through y = 23.
  ASSERT_EQ(c[0].size(), 38u);
  for (auto& q : c[0]) EXPECT_NEAR(std::hypot(q.x - 12, q.y - 14), 9, 1e-9);
  EXPECT_LT(c[0][18].y, 6);  // over the top: the sweep runs through y = 5
  auto full = P("M3 8a9 9 0 0 1 18 0a9 9 0 0 1-18 0");
  ASSERT_EQ(full.size(), 1u);
  // Two arcs in one line share the point where they join. The "1-18" in the text also shows that a
  // minus sign starts a new number.
  EXPECT_EQ(full[0].size(), 1u + 37 + 37);
  // Q is not a known command: parsing stops and the line in progress is dropped.
  EXPECT_TRUE(P("M0 0Q1 1 2 2").empty());
  auto d = P("M1,2,3,4");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0][0].x, 1);
  EXPECT_EQ(d[0][1].y, 4);
}

// A curve adds 12 points to the one it starts from, hence 13, and 25 after two. A polyline is
// finished by a close, by a following move whose numbers are complete, or by a proper end of the
// text; an error keeps the finished ones and drops the rest. So "M0 0 L1 1 M" gives nothing, but
// "M0 0L1 1M2 2;" keeps its first line.
TEST(Paths, NumbersCommandsAndBreaks) {
  struct {
    const char* path;
    std::vector<size_t> sizes;  // points of each polyline
  } cases[] = {
      {"M0 0L1 1 2 2 3 3", {4}},
      {"m1 1l1 0 0 1z", {4}},
      {"M-.5.5 1.5.5", {2}},           // a second point starts the next number
      {"M3. 4 L5 6", {2}},
      {"M0 0C1 1 2 2 3 3", {13}},
      {"M0 0C1 1 2 2 3 3S5 5 6 6", {25}},
      {"M0 0 L1 1 M", {}},             // a missing number: the line in progress is dropped
      {"M0 0 L1 1 M2 2 L3 3 L-", {2}},  // the line in progress is dropped
      {"M0 0L1 1;L2 2", {}},           // a foreign character: nothing finished
      {"M0 0L1 1M2 2;", {2}},
      {"M0 0L5 1e2", {}},              // no exponent: 'e' ends the parse
      {"M0 0A0 5 0 0 1 4 4", {2}},     // a zero radius is a line
      {"M4 4A3 3 0 0 1 4 4", {2}},     // the end at the start is a line
      {"M0 0h2v2H0V0", {5}},
      {"M1 1 2 2 3 3", {3}},           // after a move, pairs are lines
      {"Z", {}},
      {"", {}},
  };
  for (auto& c : cases) {
    auto r = svgPolys(c.path);
    std::vector<size_t> got;
    for (auto& p : r) got.push_back(p.size());
    EXPECT_EQ(got, c.sizes) << c.path;
  }
  // The reflected point is 2 * (2, 0) - (2, 2) = (2, -2), the one written out in the second path.
  auto s = P("M0 0C0 2 2 2 2 0S4 -2 4 0");
  // The smooth curve reflects the previous second control point (2, 2) through (2, 0).
  auto t = P("M0 0C0 2 2 2 2 0C2 -2 4 -2 4 0");
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(t.size(), 1u);
  for (size_t i = 0; i < s[0].size(); i++) {
    EXPECT_NEAR(s[0][i].x, t[0][i].x, 1e-12);
    EXPECT_NEAR(s[0][i].y, t[0][i].y, 1e-12);
  }
}

TEST(Paths, RandomArcsMatchTheEndpointToCentreFormula) {
  std::ifstream f(dataPath("arcs.txt"));
  ASSERT_TRUE(f);
  std::string path, pts;
  int n = 0;
  // Two lines make one case: the path, then its expected points as x,y pairs.
  while (std::getline(f, path) && std::getline(f, pts)) {
    std::vector<ui::pt> want;
    std::istringstream in(pts);
    std::string pair;
    while (in >> pair) {
      auto comma = pair.find(',');
      want.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
    }
    auto got = svgPolys(path);
    ASSERT_EQ(got.size(), 1u) << path;
    // Asserted, not expected, because the loop below indexes both lists by the same count.
    ASSERT_EQ(got[0].size(), want.size()) << path;
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_NEAR(got[0][i].x, want[i].x, 1e-9) << path << " point " << i;
      EXPECT_NEAR(got[0][i].y, want[i].y, 1e-9) << path << " point " << i;
    }
    n++;
  }
  EXPECT_EQ(n, 200);
}

TEST(Glyphs, EveryPathParsesToItsEndInsideTheBox) {
  const auto& g = fxGlyphs();
  // The size of the table is pinned, so adding or removing a glyph has to change this number.
  ASSERT_EQ(g.size(), 38u);
  std::vector<std::string> keys;
  for (auto& [k, p] : g) {
    keys.push_back(k);
    EXPECT_GE(p.size(), 15u) << k;
    EXPECT_LE(p.size(), 104u) << k;
    auto polys = svgPolys(p);
    EXPECT_FALSE(polys.empty()) << k;
    // Parsing to the end: the text with a trailing move and line gains exactly that line.
    auto more = svgPolys(p + "M1 1L2 2");
    // svgPolys reports no error when it stops early, it just returns what was finished. The added
    // line would then be missing from the result.
    EXPECT_EQ(more.size(), polys.size() + 1) << k << " stops early";
    for (auto& pl : polys)
      for (auto& q : pl) {
        EXPECT_GE(q.x, -1e-9) << k;
        EXPECT_LE(q.x, 24 + 1e-9) << k;
        EXPECT_GE(q.y, -1e-9) << k;
        EXPECT_LE(q.y, 16 + 1e-9) << k;
      }
  }
  for (auto& [code, head] : fxCats()) EXPECT_FALSE(head.empty()) << code;
  for (auto* k : {"plug", "scan", "dirs"}) EXPECT_TRUE(hasGlyph(k)) << k;
  EXPECT_EQ(fxInfoOf("xv-1").cat, "space");
  EXPECT_EQ(fxInfoOf("xt-8").desc, "notes that bounce and fall.");
  // An unknown code yields an empty entry.
  EXPECT_TRUE(fxInfoOf("zz-9").cat.empty());
  // These three keys draw rows that are not devices, so they have no category.
  for (auto& k : keys)
    if (k != "plug" && k != "scan" && k != "dirs") {
      EXPECT_FALSE(fxInfoOf(k).cat.empty()) << k;
    }
}

TEST(Glyphs, EachKeyIsFlattenedOnce) {
  // Counted as a difference, since earlier tests may have flattened glyphs. The key itself must
  // not have been used before in the process, or the count would not rise.
  size_t before = glyphFlattens();
  auto& a = fxGlyphPts("xq-1");
  auto& b = fxGlyphPts("xq-1");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(glyphFlattens(), before + 1);
  EXPECT_TRUE(fxGlyphPts("no such key").empty());
  fxGlyphPts("no such key");
  // An unknown key costs one flattening as well; its empty result is kept and the second request
  // adds nothing.
  EXPECT_EQ(glyphFlattens(), before + 2);
}

}  // namespace
