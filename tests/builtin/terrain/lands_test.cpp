// The lands of "xl-3": raster scaling, images, bilinear reads at the border, blur levels, random
// hills, degenerate hills and lands from sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "builtin/terrain/terrain.h"

namespace {

using namespace terrain;

// Checks the functions that make a 64 x 64 land, from hills, pictures or sounds, and those that
// read and blur it. Small inputs with known answers come first, then limits such as zero widths,
// huge heights and too few samples. The closing test passes the same inputs and results to an
// outside model, one stage at a time, so a mismatch points at rastering, blurring, sound or
// picture loading.
TEST(TerrainLands, RasterScalesOnlyDownAndTakesImages) {
  auto z = xlRaster({}, nullptr);
  for (float v : *z) EXPECT_EQ(v, 0.f);
  // A hill of height 0.8 stays as it is; one of 1.5 is divided by its highest cell everywhere.
  auto low = xlRaster({{1, 1, 0.8, 0.3, 0, 0}}, nullptr);
  auto high = xlRaster({{1, 1, 1.5, 0.3, 0, 0}}, nullptr);
  // The hill stands at (1, 1), which is the last cell, so its top falls exactly on a cell and the
  // divisor for the higher hill is its full 1.5.
  EXPECT_NEAR((*low)[4095], 0.8, 1e-7);
  for (size_t i = 0; i < 4096; i++) ASSERT_NEAR((*high)[i], (*low)[i] / 0.8, 1e-6);
  EXPECT_EQ((*high)[4095], 1.f);
  // A picture of the wrong length is no error: a short one leaves the remaining cells at 0, and of
  // a long one the first 4096 values count.
  std::vector<float> shortImg(100, 0.5f), longImg(5000, -0.25f);
  auto a = xlRaster({}, &shortImg), b = xlRaster({}, &longImg);
  EXPECT_EQ((*a)[99], 0.5f);
  EXPECT_EQ((*a)[100], 0.f);
  EXPECT_EQ((*b)[4095], -0.25f);
}

TEST(TerrainLands, LookReadsTheBorderAndNeverPastTheGrid) {
  // Each cell holds column + 100 * row, so a read gives its own position back. Coordinates -1..1
  // map to 0..63 and stop at 62.999, which keeps the right and lower neighbours inside the grid:
  // (0, 0) reads 31.5 + 3150. NaN reads as the first cell.
  grid g{};
  for (int r = 0; r < 64; r++)
    for (int c = 0; c < 64; c++) g[size_t(r * 64 + c)] = float(c + 100 * r);
  struct {
    double x, y, want;
  } cases[] = {
      {-1, -1, 0},
      {1, 1, 62.999 + 100 * 62.999},
      {-5, 0, 100 * 31.5},
      {0, 0, 31.5 + 100 * 31.5},
      {7, -7, 62.999},
      {NAN, NAN, 0},
  };
  for (auto& c : cases) EXPECT_NEAR(xlLook(g, c.x, c.y), c.want, 1e-6) << c.x << "," << c.y;
}

TEST(TerrainLands, BlurLevelsKeepLevelZeroAndSmoothTheRest) {
  auto g = xlRaster(xlHillsA, nullptr);
  levels L = xlBlurLevels(g);
  // Compares pointers: level 0 is the given grid itself, not a copy.
  EXPECT_EQ(L.g[0], g);
  // A blur keeps the mean of a grid away from its edges and lowers its largest slope.
  double prev = 1e9;
  for (int l = 0; l < 5; l++) {
    double slope = 0;
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < 63; c++)
        slope = std::max(slope, double(std::fabs((*L.g[size_t(l)])[size_t(r * 64 + c + 1)] - (*L.g[size_t(l)])[size_t(r * 64 + c)])));
    EXPECT_LT(slope, prev) << l;
    prev = slope;
  }
  // An even land must stay even up to its edges. A blur that counted cells outside the grid as 0
  // would pull the border below 0.5.
  grid flat{};
  flat.fill(0.5f);
  levels F = xlBlurLevels(std::make_shared<grid>(flat));
  for (int l = 1; l < 5; l++)
    for (float v : *F.g[size_t(l)]) ASSERT_NEAR(v, 0.5f, 1e-6);
}

TEST(TerrainLands, RandomHillsOfEveryKind) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(0, 1);
  uniform r = [&] { return u(g); };
  for (int rep = 0; rep < 50; rep++)
    for (int k = 0; k < 4; k++) {
      hills h = xlRandomHillsKind(k, r);
      ASSERT_EQ(h.size(), 8u);
      // Starts at 2 because the first two hills are a pair with rules of their own, checked below.
      for (size_t i = 2; i < 8; i++) {
        if (k == 2) {
          EXPECT_LT(h[i].w, 0.13);
        }
        if (k == 0 || k == 2) {
          EXPECT_EQ(h[i].c, 0);
        }
        EXPECT_LE(std::fabs(h[i].x), 0.8);
      }
      // The first two are a pair on opposite sides of the centre, of opposite signs.
      EXPECT_NEAR(h[0].x, -h[1].x, 1e-12);
      EXPECT_LT(h[0].h * h[1].h, 0);
    }
  EXPECT_EQ(xlRandomHills(r).size(), 8u);
}

TEST(TerrainLands, DegenerateHillsAddNothing) {
  // A hill of width 0 divides by zero at its centre; a loaded height of 1e308 makes every cell
  // infinite: neither may reach the grid.
  hills h = {{0, 0, 1, 0, 0, 0}};
  EXPECT_EQ(xlZRaw(h, 0, 0), 0);
  // Each field is brought into its own range, and a NaN, which no clamp by comparison would
  // reliably catch, becomes 0.
  xlHill big = xlSaneHill({1e308, -1e308, 1e308, 1e308, 1e308, NAN});
  EXPECT_EQ(big.x, 1);
  EXPECT_EQ(big.y, -1);
  EXPECT_EQ(big.h, 2);
  EXPECT_EQ(big.w, 1);
  EXPECT_EQ(big.c, 8);
  EXPECT_EQ(big.a, 0);
  auto g = xlRaster({big, {0, 0, 1, 0, 0, 0}}, nullptr);
  for (float v : *g) ASSERT_TRUE(std::isfinite(v));
}

TEST(TerrainLands, LandsFromSounds) {
  // 2048 samples are the least that make a land; one fewer gives none.
  std::vector<float> s(2047, 0.3f);
  EXPECT_FALSE(xlLandFromSound(s, 48000));
  s.resize(2048);
  EXPECT_TRUE(xlLandFromSound(s, 48000));
  EXPECT_FALSE(xlLandFromSound(s, 0));
  EXPECT_FALSE(xlLandFromSound({}, 48000));
  // Silence is a valid land of zeros, so scaling to the peak has to cope with a peak of 0.
  std::vector<float> quiet(48000, 0.f);
  auto q = xlLandFromSound(quiet, 48000);
  ASSERT_TRUE(q);
  for (float v : *q) EXPECT_EQ(v, 0.f);
  // A tone of 1 kHz rises as a ridge along the row of its band.
  std::vector<float> tone(96000);
  for (size_t i = 0; i < tone.size(); i++) tone[i] = float(std::sin(2 * M_PI * 1000 * double(i) / 48000));
  auto t = xlLandFromSound(tone, 48000);
  ASSERT_TRUE(t);
  // The 64 rows are spaced by ratio from 50 Hz up to 50 * 240 = 12000 Hz. For 1000 Hz this gives
  // 34.98, cut to 34; so close to the next row, the check allows one row either way.
  int row = int(64 * std::log(1000.0 / 50) / std::log(240.0));
  double mx = -1e9;
  int best = -1;
  for (int j = 0; j < 64; j++)
    if ((*t)[size_t(j * 64 + 10)] > mx) mx = (*t)[size_t(j * 64 + 10)], best = j;
  EXPECT_NEAR(best, row, 1);
  // Unlike hills, which are only scaled down, a sound's land is brought to a peak of 1.
  double peak = 0;
  for (float v : *t) peak = std::max(peak, double(std::fabs(v)));
  EXPECT_NEAR(peak, 1.0, 1e-6);
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <iterator>

#include "builtin/time/model.h"

namespace {

// Six numbers a hill in a fixed order, which the model script relies on.
std::vector<double> hillRows(const terrain::hills& hs) {
  std::vector<double> r;
  for (auto& h : hs) r.insert(r.end(), {h.x, h.y, h.h, h.w, h.c, h.a});
  return r;
}

TEST(TerrainLands, MatchTheModel) {
  QV_NEED_MODELS();
  // One seeded generator feeds both the hills and the noise below, so adding or moving a draw
  // changes every later input.
  std::mt19937_64 g(9);
  std::uniform_real_distribution<double> u(0, 1);
  terrain::uniform r = [&] { return u(g); };
  std::vector<terrain::hills> sets = {terrain::xlHillsA, terrain::xlHillsB};
  for (int k = 0; k < 4; k++) sets.push_back(terrain::xlRandomHillsKind(k, r));
  for (auto& hs : sets) {
    auto grid = terrain::xlRaster(hs, nullptr);
    std::vector<float> gv(grid->begin(), grid->end());
    EXPECT_TRUE(qvtest::runModel("lands_model.py", {"raster", qvtest::writeF64(hillRows(hs)), qvtest::writeF64(gv)}));
    auto lv = terrain::xlBlurLevels(grid);
    std::vector<float> all;
    for (auto& l : lv.g) all.insert(all.end(), l->begin(), l->end());
    // The blur is judged from the finished raster, so an error in rastering does not show up here
    // a second time.
    EXPECT_TRUE(qvtest::runModel("lands_model.py", {"blur", qvtest::writeF64(gv), qvtest::writeF64(all)}));
  }
  for (double sr : {44100.0, 48000.0, 96000.0})
    for (size_t n : {size_t(2047), size_t(2048), size_t(3 * sr), size_t(8 * sr)}) {
      std::vector<float> s(n);
      // The phase grows with the square of time, so the pitch sweeps from 200 Hz to 200 + 2 * 3000
      // = 6200 Hz, with a little noise on top.
      for (size_t i = 0; i < n; i++)
        s[i] = float(0.5 * std::sin(2 * M_PI * (200 + 3000 * double(i) / double(n)) * double(i) / sr) + 0.1 * (u(g) - 0.5));
      auto land = terrain::xlLandFromSound(s, sr);
      // A refused sound is written as an empty list, so the model also has to agree on which
      // lengths make no land.
      std::vector<float> out = land ? std::vector<float>(land->begin(), land->end()) : std::vector<float>{};
      EXPECT_TRUE(qvtest::runModel("lands_model.py", {"sound", qvtest::writeF64(s), std::to_string(int(sr)), qvtest::writeF64(out)}))
          << sr << " " << n;
    }
  auto dir = qvtest::tmpDir() / "pictures";
  std::filesystem::create_directories(dir);
  // The model draws the pictures, so nothing below can run if this step fails.
  ASSERT_TRUE(qvtest::runModel("lands_model.py", {"make", dir.string()}));
  struct {
    const char* file;
    bool land;
  } pictures[] = {{"rgba.png", true}, {"rgb.jpg", true},  {"tall.png", true}, {"flat.png", false},
                  {"dot.png", false}, {"big.jpg", true},  {"big.png", true}};
  for (auto [f, makes] : pictures) {
    std::ifstream in(dir / f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A file that could not be read would be refused too, and the cases that expect a refusal
    // would pass without testing anything.
    ASSERT_FALSE(bytes.empty()) << f;
    auto land = terrain::xlLandFromImage(bytes);
    EXPECT_EQ(bool(land), makes) << f;
    std::vector<float> out = land ? std::vector<float>(land->begin(), land->end()) : std::vector<float>{};
    EXPECT_TRUE(qvtest::runModel("lands_model.py", {"image", (dir / f).string(), qvtest::writeF64(out)})) << f;
    // The same file cut short is refused, never half read.
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(terrain::xlLandFromImage(bytes)) << f;
  }
  // Headers claiming 30000 x 30000 are refused from the header, before any pixel is decoded.
  for (const char* f : {"huge.png", "huge.jpg"}) {
    std::ifstream in(dir / f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty()) << f;
    EXPECT_FALSE(terrain::xlLandFromImage(bytes)) << f;
  }
  EXPECT_FALSE(terrain::xlLandFromImage(std::vector<uint8_t>{}));
  EXPECT_FALSE(terrain::xlLandFromImage(std::vector<uint8_t>{0xFF, 0xD8, 0xFF}));
}

}  // namespace
