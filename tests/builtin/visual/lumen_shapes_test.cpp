// The lumen's shape layer: every kind's vertex and index lists and its raster against the Python
// model (the program's random draws replayed there), and the batch's and kinds' edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "base/json.h"
#include "builtin/visual/visual.h"
#include "builtin/visual/ref_run.h"

using namespace visual;

namespace {

// A seeded source that keeps every number it gives.
struct Logged {
  std::shared_ptr<std::mt19937_64> g = std::make_shared<std::mt19937_64>(7);
  std::shared_ptr<std::vector<double>> log = std::make_shared<std::vector<double>>();
  xm2Draw draw() const {
    return {[g = g, log = log] {
      double u = double((*g)() >> 11) * 0x1.0p-53;
      log->push_back(u);
      return u;
    }};
  }
};

xm2Audio fixedAudio() {
  xm2Audio a;
  for (int i = 0; i < 32; i++) a.bands[size_t(i)] = 0.5 + 0.45 * std::sin(i * 0.7);
  a.bass = 0.62, a.mid = 0.41, a.treb = 0.33, a.beat = 1, a.lvl = 0.7;
  for (size_t i = 0; i < a.wave.size(); i++)
    a.wave[i] = float(0.6 * std::sin(double(i) * 0.031) + 0.2 * std::sin(double(i) * 0.17));
  return a;
}

xm2Look fixedLook() {
  xm2Look l;
  l.sat = 0.85, l.k = 0.37, l.thick = 3, l.n = 7;
  return l;
}

struct Frame {
  int64_t kind;
  double hue, time, dt, aspect;
};

struct Flush {
  std::vector<xm2Vert> vs;
  std::vector<uint32_t> is;
};

TEST(LumenShapes, EveryKindAgreesWithTheModel) {
  if (!qvtest::havePython()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  const int W = 300, H = 131;
  const double asp = double(W) / H;
  const xm2Audio A = fixedAudio();
  const xm2Look L = fixedLook();
  const double react = 0.8;
  std::string dir = qvtest::refDir("shapes");
  struct Run {
    std::vector<Flush> flushes;
    std::vector<uint8_t> img;
    std::vector<double> draws;
    std::vector<Frame> frames;
  };
  std::vector<Run> runs;
  for (int64_t kind = 0; kind < 20; kind++) {
    Run r;
    Logged lg;
    auto draw = lg.draw();
    xm2Shapes S;
    xm2Batch b;
    r.img.assign(size_t(W) * H * 4, 0);
    for (size_t i = 3; i < r.img.size(); i += 4) r.img[i] = 255;
    b.target(r.img.data(), W, H);
    b.onFlush = [&r](const xm2Batch& bb) { r.flushes.push_back({bb.vs, bb.is}); };
    // Three frames, so the particles and the chaos point carry over.
    for (int f = 0; f < 3; f++) {
      Frame fr{kind, 0.3 + 0.05 * f, 2.3 + 0.016 * f, f ? 0.016 : 0.0, asp};
      S.draw(b, fr.kind, fr.hue, fr.time, fr.dt, fr.aspect, L, A, react, draw);
      r.frames.push_back(fr);
    }
    r.draws = *lg.log;
    runs.push_back(std::move(r));
  }
  std::ostringstream js;
  js << "[";
  for (size_t k = 0; k < runs.size(); k++) {
    auto& r = runs[k];
    js << (k ? "," : "") << "{\"w\":" << W << ",\"h\":" << H << ",\"react\":" << react << ",\"out\":\"" << dir << "/img" << k
       << "\",\"look\":{\"sat\":" << L.sat << ",\"k\":" << L.k << ",\"thick\":" << L.thick << ",\"n\":" << L.n << "},\"audio\":{";
    js << "\"bass\":" << qvtest::jnum(A.bass) << ",\"mid\":" << qvtest::jnum(A.mid) << ",\"treb\":" << qvtest::jnum(A.treb)
       << ",\"beat\":" << qvtest::jnum(A.beat) << ",\"lvl\":" << qvtest::jnum(A.lvl) << ",\"bands\":[";
    for (size_t i = 0; i < 32; i++) js << (i ? "," : "") << qvtest::jnum(A.bands[i]);
    js << "],\"wave\":[";
    for (size_t i = 0; i < A.wave.size(); i++) js << (i ? "," : "") << qvtest::jnum(A.wave[i]);
    js << "]},\"frames\":[";
    for (size_t f = 0; f < r.frames.size(); f++) {
      auto& fr = r.frames[f];
      js << (f ? "," : "") << "{\"kind\":" << fr.kind << ",\"hue\":" << qvtest::jnum(fr.hue) << ",\"time\":" << qvtest::jnum(fr.time)
         << ",\"dt\":" << qvtest::jnum(fr.dt) << ",\"aspect\":" << qvtest::jnum(fr.aspect) << "}";
    }
    js << "],\"draws\":[";
    for (size_t i = 0; i < r.draws.size(); i++) js << (i ? "," : "") << qvtest::jnum(r.draws[i]);
    js << "]}";
  }
  js << "]";
  std::ofstream(dir + "/cases.json") << js.str();
  std::string err;
  std::string cmd = std::string(qvtest::python) + " " + QV_VISUAL_REF + "/lumen_shapes.py " + dir + "/cases.json " + dir + "/out.json";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir + "/out.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto [v, ok] = base::parseJSON(ss.str());
  ASSERT_TRUE(ok);
  const auto* ans = v.list();
  ASSERT_TRUE(ans);
  ASSERT_EQ(ans->size(), runs.size());
  for (size_t k = 0; k < runs.size(); k++) {
    SCOPED_TRACE("kind " + std::to_string(k));
    const auto& r = runs[k];
    const auto* o = (*ans)[k].obj();
    ASSERT_TRUE(o);
    EXPECT_EQ(size_t(o->Num("used").first), r.draws.size()) << "the model used another number of draws";
    auto [fl, fok] = o->Arr("flushes");
    ASSERT_EQ(fl->size(), r.flushes.size());
    for (size_t f = 0; f < fl->size(); f++) {
      const auto* fo = (*fl)[f].obj();
      auto [vs, vok] = fo->Arr("vs");
      auto [is, iok] = fo->Arr("is");
      ASSERT_EQ(vs->size(), r.flushes[f].vs.size());
      ASSERT_EQ(is->size(), r.flushes[f].is.size());
      int badPos = 0, badCol = 0, badIdx = 0;
      for (size_t i = 0; i < vs->size(); i++) {
        const auto* q = (*vs)[i].list();
        const auto& m = r.flushes[f].vs[i];
        auto at = [&](size_t j) { return *(*q)[j].num(); };
        if (std::fabs(at(0) - m.x) > 1e-3 || std::fabs(at(1) - m.y) > 1e-3) badPos++;
        if (std::fabs(at(2) - m.r) > 1e-6 || std::fabs(at(3) - m.g) > 1e-6 || std::fabs(at(4) - m.b) > 1e-6) badCol++;
      }
      for (size_t i = 0; i < is->size(); i++)
        if (uint32_t(*(*is)[i].num()) != r.flushes[f].is[i]) badIdx++;
      EXPECT_EQ(badPos, 0) << "flush " << f;
      EXPECT_EQ(badCol, 0) << "flush " << f;
      EXPECT_EQ(badIdx, 0) << "flush " << f;
    }
    auto ref = qvtest::readRaw<uint8_t>(dir + "/img" + std::to_string(k));
    ASSERT_EQ(ref.size(), r.img.size());
    int bad = 0;
    for (size_t i = 0; i < ref.size(); i++) bad += std::abs(int(ref[i]) - int(r.img[i])) > 1;
    EXPECT_EQ(bad, 0) << "raster channels off by more than one step";
  }
  std::filesystem::remove_all(dir);
}

TEST(LumenBatch, FlushesBeforeTheLimit) {
  std::vector<uint8_t> img(64 * 64 * 4);
  xm2Batch b;
  b.target(img.data(), 64, 64);
  int flushes = 0;
  b.onFlush = [&](const xm2Batch&) { flushes++; };
  for (int i = 0; i < 59998; i++) b.put(0, 0, {1, 1, 1});
  b.is = {0, 1, 2};
  b.seg(0, 0, 0.1, 0.1, 0.01, {1, 0, 0});
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(b.vs.size(), 4u);
  EXPECT_EQ(b.is.size(), 6u);
  // Room is made before a disc too: 59990 + 33 passes the limit.
  b.vs.assign(59990, {});
  b.disc(32, 0, 0, 0.1, {1, 1, 1});
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(b.vs.size(), 33u);
}

TEST(LumenBatch, PrimitiveEdgeCases) {
  std::vector<uint8_t> img(32 * 32 * 4, 0);
  xm2Batch b;
  b.target(img.data(), 32, 32);
  // A stroke whose ends meet has no width to show.
  b.seg(0.1, 0.1, 0.1, 0.1, 0.05, {1, 1, 1});
  EXPECT_EQ(b.vs.size(), 4u);
  b.flush();
  for (size_t i = 0; i < img.size(); i++) ASSERT_EQ(img[i], 0);
  // A strip of one point, or of none, draws nothing; a trailing odd number is ignored.
  b.strip({}, 2, {1, 1, 1});
  b.strip({0.1, 0.2}, 2, {1, 1, 1});
  b.strip({0.1, 0.2, 0.3}, 2, {1, 1, 1});
  EXPECT_TRUE(b.vs.empty());
  b.strip({0, 0, 0.1, 0, 0.2, 0.1, 0.5}, 2, {1, 1, 1});
  EXPECT_EQ(b.vs.size(), 8u);
  // A loop closes back to its first point.
  b.vs.clear(), b.is.clear();
  std::vector<double> tri{0, 0, 0.2, 0, 0.1, 0.2};
  b.loop(tri, 1, {1, 1, 1});
  EXPECT_EQ(b.vs.size(), 12u);
}

TEST(LumenBatch, RasterRulesAndSaturation) {
  // Two triangles sharing an edge cover each pixel centre once; a third pushes past 255 and
  // stays at 255.
  const int w = 8, h = 8;
  std::vector<uint8_t> img(w * h * 4, 0);
  xm2Vert v[4] = {{0, 0, 0.5f, 0.25f, 0.1f}, {8, 0, 0.5f, 0.25f, 0.1f}, {0, 8, 0.5f, 0.25f, 0.1f}, {8, 8, 0.5f, 0.25f, 0.1f}};
  uint32_t idx[6] = {0, 1, 2, 2, 1, 3};
  xm2Raster(img.data(), w, h, v, 4, idx, 6);
  for (int i = 0; i < w * h; i++) {
    ASSERT_EQ(img[size_t(i) * 4], 128) << i;
    ASSERT_EQ(img[size_t(i) * 4 + 1], 64) << i;
  }
  xm2Raster(img.data(), w, h, v, 4, idx, 6);
  xm2Raster(img.data(), w, h, v, 4, idx, 6);
  EXPECT_EQ(img[0], 255);
  EXPECT_EQ(img[1], 192);
  // A pixel centre on a shared vertical edge goes to one side only.
  std::vector<uint8_t> one(4 * 1 * 4, 0);
  xm2Vert s[6] = {{0, 0, 0.2f, 0, 0}, {2.5f, 0, 0.2f, 0, 0}, {2.5f, 1, 0.2f, 0, 0},
                  {2.5f, 0, 0.2f, 0, 0}, {4, 0, 0.2f, 0, 0}, {2.5f, 1, 0.2f, 0, 0}};
  uint32_t si[6] = {0, 1, 2, 3, 4, 5};
  xm2Raster(one.data(), 4, 1, s, 6, si, 6);
  EXPECT_LE(one[2 * 4], 51);
  // Non-finite and out-of-range vertices and indices draw nothing and read nothing outside.
  xm2Vert bad[3] = {{NAN, 0, 1, 1, 1}, {1e30f, 0, 1, 1, 1}, {0, INFINITY, 1, 1, 1}};
  uint32_t bi[6] = {0, 1, 2, 0, 1, 7};
  std::vector<uint8_t> clean(w * h * 4, 0);
  xm2Raster(clean.data(), w, h, bad, 3, bi, 6);
  for (auto c : clean) ASSERT_EQ(c, 0);
  // A huge finite triangle covers the image and no more.
  xm2Vert big[3] = {{-1e20f, -1e20f, 0.1f, 0.1f, 0.1f}, {1e20f, -1e20f, 0.1f, 0.1f, 0.1f}, {0, 1e20f, 0.1f, 0.1f, 0.1f}};
  uint32_t gi[3] = {0, 1, 2};
  xm2Raster(clean.data(), w, h, big, 3, gi, 3);
  EXPECT_EQ(clean[4 * 27], 26);
}

TEST(LumenBatch, RasterInBandsOfRowsMatchesTheWholeDrawing) {
  // Overlapping triangles of every size (specks, strokes, ones larger than the image), with
  // vertices on pixel centres and on band boundaries, drawn whole on one thread, through the
  // crew's bands, and in hand-made bands (one row, uneven, beyond the image): every pixel the
  // same, saturation included.
  const int w = 61, h = 201;
  std::mt19937 g(11);
  std::uniform_real_distribution<float> px(-10, 70), py(-10, 210), col(0, 1);
  std::vector<xm2Vert> v;
  std::vector<uint32_t> idx;
  for (int t = 0; t < 1500; t++) {
    // Large ones dim (a few bright, so some pixels saturate), smaller ones brighter.
    const float k = t % 10 == 0 ? 1 : (t % 3 == 0 ? 0.3f : 0.02f);
    const float lit = k == 1 ? (t % 70 == 0 ? 0.9f : 0.006f) : (k > 0.1f ? 0.1f : 0.6f);
    const float r = lit * col(g), gg = lit * col(g), b = lit * col(g);
    for (int c = 0; c < 3; c++) {
      float x = px(g), y = py(g);
      if (t % 5 == 0) x = std::round(x) + 0.5f, y = std::round(y) + 0.5f;  // on pixel centres
      if (t % 7 == 0) y = float(8 * (t % 17));                             // on a band's edge
      if (c > 0 && k < 1) x = v[v.size() - 1].x + (x - 30) * k, y = v[v.size() - 1].y + (y - 100) * k;
      v.push_back({x, y, r, gg, b});
      idx.push_back(uint32_t(v.size() - 1));
    }
  }
  auto differ = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
  };
  std::vector<uint8_t> whole(size_t(w) * h * 4, 7);
  xm2RasterRows(whole.data(), w, h, v.data(), v.size(), idx.data(), idx.size(), 0, h);
  std::vector<uint8_t> crew(whole.size(), 7);
  xm2Raster(crew.data(), w, h, v.data(), v.size(), idx.data(), idx.size());
  EXPECT_EQ(differ(crew, whole), 0u) << "through the crew";
  const std::vector<std::vector<int>> cuts = {{0, 1, 2, 3, 201}, {0, 8, 16, 24, 32, 40, 201}, {-5, 13, 14, 70, 300}};
  for (const auto& c : cuts) {
    std::vector<uint8_t> banded(whole.size(), 7);
    for (size_t i = 0; i + 1 < c.size(); i++)
      xm2RasterRows(banded.data(), w, h, v.data(), v.size(), idx.data(), idx.size(), c[i], c[i + 1]);
    EXPECT_EQ(differ(banded, whole), 0u) << "bands from " << c[1];
  }
  size_t lit = 0, full = 0, part = 0;
  for (size_t i = 0; i < whole.size(); i += 4) lit += whole[i] != 7, full += whole[i] == 255, part += whole[i] < 200;
  EXPECT_GT(lit, whole.size() / 32);
  EXPECT_GT(full, 0u);
  EXPECT_GT(part, whole.size() / 8);
}

struct Drawn {
  std::vector<Flush> flushes;
  size_t verts() const {
    size_t n = 0;
    for (auto& f : flushes) n += f.vs.size();
    return n;
  }
};

Drawn drawOne(int64_t kind, const xm2Look& L, const xm2Audio& A, double aspect = 2, double react = 0.7,
              xm2Shapes* S0 = nullptr, double dt = 0.016, uint64_t seed = 3) {
  Drawn d;
  std::vector<uint8_t> img(size_t(226 * 2 * 113) * 4);
  xm2Batch b;
  b.target(img.data(), 226, 113);
  b.onFlush = [&](const xm2Batch& bb) { d.flushes.push_back({bb.vs, bb.is}); };
  xm2Shapes local;
  xm2Shapes& S = S0 ? *S0 : local;
  std::mt19937_64 g(seed);
  xm2Draw r{[&g] { return double(g() >> 11) * 0x1.0p-53; }};
  S.draw(b, kind, 0.2, 1.5, dt, aspect, L, A, react, r);
  return d;
}

TEST(LumenShapes, KindEdgeCases) {
  xm2Audio silent;
  xm2Look L;
  // Twin scopes at aspect 2 on a silent wave stand at x = -0.44 and 0.44 (shape units).
  {
    auto d = drawOne(5, L, silent, 2);
    ASSERT_EQ(d.flushes.size(), 1u);
    const auto& vs = d.flushes[0].vs;
    const float ih = 113;
    float left = (vs.front().x + vs[1].x) / 2, right = (vs.back().x + vs[vs.size() - 2].x) / 2;
    EXPECT_NEAR((left - 226.f / 2) / ih, -0.44, 1e-4);
    EXPECT_NEAR((right - 226.f / 2) / ih, 0.44, 1e-4);
  }
  // A kind outside 0..19 draws nothing, yet the batch is flushed.
  {
    std::vector<uint8_t> img(16 * 16 * 4);
    xm2Batch b;
    b.target(img.data(), 16, 16);
    int n = 0;
    b.onFlush = [&](const xm2Batch&) { n++; };
    b.blob(0, 0, 0.1, {1, 1, 1});
    xm2Shapes S;
    S.draw(b, 25, 0, 0, 0, 1, L, silent, 0.5, xm2Shared());
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(b.vs.empty());
    S.draw(b, -1, 0, 0, 0, 1, L, silent, 0.5, xm2Shared());
    EXPECT_EQ(n, 1);
  }
  // Lightning strokes use thickness 2 whatever the look; boxes and orbits thickness 1.
  {
    xm2Audio a = silent;
    a.beat = 1;
    xm2Look t = L;
    t.thick = 9;
    // The bolt strikes on a draw below 0.54; some seed gives one.
    Drawn d;
    for (uint64_t seed = 0; seed < 50 && d.flushes.empty(); seed++) d = drawOne(9, t, a, 2, 1.0, nullptr, 0.016, seed);
    ASSERT_FALSE(d.flushes.empty());
    const auto& vs = d.flushes[0].vs;
    // Half-width 2 * 0.5 / 226 of the image height, across a stroke.
    double w = std::hypot(vs[0].x - vs[1].x, vs[0].y - vs[1].y) / 2;
    EXPECT_NEAR(w, 113.0 / 226, 1e-3);
    a.bands.fill(1);
    auto box = drawOne(11, t, a);
    const auto& bv = box.flushes[0].vs;
    EXPECT_NEAR(std::hypot(bv[0].x - bv[1].x, bv[0].y - bv[1].y) / 2, 0.5 * 113.0 / 226, 1e-3);
  }
  // Chords: n of 1 or less takes 2; with n 32 every chord runs to point 0.
  {
    xm2Look a = L, b = L, c = L;
    a.n = 1, b.n = 2, c.n = 32;
    auto da = drawOne(13, a, silent), db = drawOne(13, b, silent), dc = drawOne(13, c, silent);
    ASSERT_EQ(da.flushes[0].vs.size(), db.flushes[0].vs.size());
    for (size_t i = 0; i < da.flushes[0].vs.size(); i++) EXPECT_EQ(da.flushes[0].vs[i].x, db.flushes[0].vs[i].x);
    const auto& cv = dc.flushes[0].vs;
    // Each chord's far end (vertices 2 and 3) sits at point 0, the same for every chord.
    for (size_t s = 1; s < 32; s++) {
      EXPECT_NEAR(cv[4 * s + 2].x + cv[4 * s + 3].x, cv[2].x + cv[3].x, 1e-3);
      EXPECT_NEAR(cv[4 * s + 2].y + cv[4 * s + 3].y, cv[2].y + cv[3].y, 1e-3);
    }
  }
  // The chaos game adds 3979 diamonds a frame.
  EXPECT_EQ(drawOne(6, L, silent).verts(), size_t(3979 * 4));
}

TEST(LumenShapes, ParticleListsStayCapped) {
  xm2Audio a;
  a.lvl = 1, a.beat = 1, a.bass = 1;
  xm2Look L;
  xm2Shapes S;
  for (int f = 0; f < 200; f++) {
    drawOne(10, L, a, 2, 1.0, &S, 0.001);
    drawOne(16, L, a, 2, 1.0, &S, 0.0001);
    ASSERT_LE(S.sparks.size(), 1500u);
    ASSERT_LE(S.drops.size(), 600u);
  }
  EXPECT_EQ(S.sparks.size(), 1500u);
  EXPECT_EQ(S.drops.size(), 600u);
  // Balls are made once and kept.
  drawOne(15, L, a, 2, 1.0, &S);
  drawOne(15, L, a, 2, 1.0, &S);
  EXPECT_EQ(S.balls.size(), 6u);
  // Sparks live two seconds.
  xm2Audio quiet;
  xm2Shapes T;
  drawOne(10, L, a, 2, 1.0, &T, 0);
  ASSERT_FALSE(T.sparks.empty());
  for (int f = 0; f < 19; f++) drawOne(10, L, quiet, 2, 1.0, &T, 0.1);
  EXPECT_FALSE(T.sparks.empty());
  drawOne(10, L, quiet, 2, 1.0, &T, 0.1);
  EXPECT_TRUE(T.sparks.empty());
}

TEST(LumenShapes, WildLooksDrawNothingNonFinite) {
  // A look read from bad settings: k 0 gives an infinite ratio, huge counts are bounded by the
  // reader; the raster takes only finite triangles and the chaos point recovers.
  xm2Look L;
  L.k = 0;
  L.n = 64;
  xm2Audio a;
  a.bass = 1e300, a.mid = -1e300, a.lvl = 1;
  for (int64_t k = 0; k < 20; k++) {
    std::vector<uint8_t> img(64 * 32 * 4, 0);
    xm2Batch b;
    b.target(img.data(), 64, 32);
    xm2Shapes S;
    S.draw(b, k, 0.1, 1e12, 0.1, 2, L, a, 1, xm2Shared());
    EXPECT_TRUE(std::isfinite(S.ix) && std::isfinite(S.iy)) << k;
  }
}

}  // namespace
