// The block faces: the plotted faces as sampled points against Python's formulas (ref/faces.py),
// the other faces' edge cases, and the minimal standard generator's published check.
#include <gtest/gtest.h>

#include <fstream>

#include "builtin/time/model.h"
#include "rig.h"

using namespace blockrig;

namespace {

TEST(Faces, ParkMillerReachesThePublishedValue) {
  parkMiller g(1);
  for (int i = 0; i < 10000; i++) g.next();
  EXPECT_EQ(g.s, 1043618065);
}

TEST(Faces, PlottedFacesAgreeWithTheModel) {
  QV_NEED_MODELS();
  xwRack r;
  struct {
    const char* t;
    std::vector<std::pair<std::string, double>> v;
    double level;
  } rows[] = {
      {"wave", {{"shape", 0.0}}, 0},  {"wave", {{"shape", 0.66}}, 0}, {"wave", {{"shape", 1.0}}, 0},
      {"lfo", {{"shape", 0.5}}, 0},   {"fold", {{"fold", 0.8}, {"bias", 0.3}}, 0},
      {"ring", {{"ratio", 0.1}}, 0},  {"ring", {{"ratio", 1.0}}, 0}, {"drive", {{"drive", 0.7}}, 0},
      {"chorus", {{"depth", 0.3}}, 0}, {"filter", {{"cut", 0.5}, {"res", 0.3}, {"mode", 0.0}}, 0},
      {"filter", {{"cut", 0.3}, {"res", 1.0}, {"mode", 0.6}}, 0}, {"filter", {{"cut", 0.7}, {"res", 0.5}, {"mode", 1.0}}, 0},
      {"filter", {{"cut", 0.5}, {"res", 0.2}, {"mode", 0.3}}, 0}, {"string", {}, 0.3}, {"string", {}, 0.0},
  };
  auto all = base::newList();
  for (auto& row : rows) {
    auto b = r.mkBlock(row.t, row.v);
    xwFaceLive live{row.level, 0, 0, true};
    auto ops = blockFace(*b, live, 10, 20, 88, 28, 1.25, {});
    auto o = base::newObj();
    o->Set("t", row.t);
    auto vals = base::newObj();
    for (auto& [k, x] : b->P) vals->Set(k, x);
    o->Set("v", vals);
    o->Set("level", row.level);
    auto curves = base::newList();
    for (auto& op : ops)
      if (op.k == xwFaceOp::path) {
        auto c = base::newList();
        for (auto& [px, py] : op.pts) {
          c->push_back(px);
          c->push_back(py);
        }
        curves->push_back(c);
      }
    o->Set("curves", curves);
    all->push_back(o);
  }
  std::string path = qvtest::tmpFile("faces") + ".json";
  std::ofstream(path) << base::toJSON(base::Value(all));
  EXPECT_TRUE(qvtest::runModel("faces.py", {path}));
}

size_t count(const std::vector<xwFaceOp>& ops, xwFaceOp::Kind k) {
  return size_t(std::count_if(ops.begin(), ops.end(), [&](const xwFaceOp& o) { return o.k == k; }));
}

TEST(Faces, EdgeCasesOfTheOtherFaces) {
  xwRack r;
  const double x = 0, y = 0, w = 96, h = 32;
  // Steps: no report lights nothing; ph .999 lights step 15.
  auto st = r.mkBlock("steps");
  auto none = blockFace(*st, {}, x, y, w, h, 0, {});
  ASSERT_EQ(none.size(), 16u);
  for (auto& o : none) EXPECT_EQ(o.slot, -1);
  auto lit = blockFace(*st, {0, 0, 0.999, true}, x, y, w, h, 0, {});
  EXPECT_EQ(lit[15].slot, 6);
  EXPECT_EQ(lit[14].slot, -1);
  // Plate: rings below .34, bars to .67, the bell from there.
  struct {
    double kind;
    xwFaceOp::Kind k;
    size_t n;
  } plates[] = {{0.0, xwFaceOp::ring, 3}, {0.33, xwFaceOp::ring, 3}, {0.34, xwFaceOp::box, 3}, {0.66, xwFaceOp::box, 3},
                {0.67, xwFaceOp::closed, 1}, {1.0, xwFaceOp::closed, 1}};
  for (auto& p : plates) {
    auto ops = blockFace(*r.mkBlock("plate", {{"kind", p.kind}}), {}, x, y, w, h, 0, {});
    EXPECT_EQ(count(ops, p.k), p.n) << p.kind;
    EXPECT_EQ(ops.size(), p.n) << p.kind;
  }
  // Comb at fb 0: a full first line, the rest of zero height.
  auto comb = blockFace(*r.mkBlock("comb", {{"fb", 0.0}}), {}, x, y, w, h, 0, {});
  ASSERT_EQ(comb.size(), 8u);
  EXPECT_EQ(comb[0].pts[1].second, y);
  for (size_t i = 1; i < 8; i++) EXPECT_EQ(comb[i].pts[1].second, y + h);
  // Partials with every bar 0 draw at the bottom and divide by nothing.
  auto part = r.mkBlock("partials");
  part->Bars.assign(32, 0.0);
  for (auto& o : blockFace(*part, {}, x, y, w, h, 0, {})) {
    EXPECT_EQ(o.pts[1].second, y + h);
    EXPECT_TRUE(std::isfinite(o.pts[1].second));
  }
  // A silent string is a straight line between its posts.
  auto s = blockFace(*r.mkBlock("string"), {}, x, y, w, h, 3.7, {});
  for (auto& [px, py] : s[0].pts) EXPECT_EQ(py, y + h / 2);
  // The env's dot shows only while it sounds; the out's meters change colour with the level.
  EXPECT_EQ(count(blockFace(*r.mkBlock("env"), {0.005, 0, 0, true}, x, y, w, h, 0, {}), xwFaceOp::dot), 0u);
  EXPECT_EQ(count(blockFace(*r.mkBlock("env"), {0.5, 0, 0, true}, x, y, w, h, 0, {}), xwFaceOp::dot), 1u);
  auto quiet = blockFace(*r.mkBlock("out"), {}, x, y, w, h, 0, {});
  auto loud = blockFace(*r.mkBlock("out"), {2.0, 0, 0, true}, x, y, w, h, 0, {});
  EXPECT_EQ(quiet[1].slot, 9);
  EXPECT_EQ(loud[1].slot, 3);
  EXPECT_EQ(loud[1].pts[1].second, h - 2) << "the level is held at 1";
  // The random patterns stand still from paint to paint; keys and an unknown type draw nothing.
  for (const char* t : {"verb", "noise", "random"}) {
    auto a = blockFace(*r.mkBlock(t), {}, x, y, w, h, 0, {});
    auto b = blockFace(*r.mkBlock(t), {}, x, y, w, h, 9, {});
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(a[i].pts, b[i].pts) << t;
  }
  EXPECT_EQ(blockFace(*r.mkBlock("random", {{"smooth", 0.0}}), {}, x, y, w, h, 0, {})[0].pts.size(), 18u) << "steps";
  EXPECT_EQ(blockFace(*r.mkBlock("random", {{"smooth", 0.5}}), {}, x, y, w, h, 0, {})[0].pts.size(), 9u) << "slopes";
  EXPECT_TRUE(blockFace(*r.mkBlock("keys"), {}, x, y, w, h, 0, {}).empty());
  // The delay's echoes fit the face; the sample face follows the outline.
  auto d = blockFace(*r.mkBlock("delay", {{"time", 1.0}}), {}, x, y, w, h, 0, {});
  EXPECT_EQ(d.size(), 4u) << "step w / 3: lines at 0, 32, 64 and 96";
  std::vector<float> outline(112, 0.5f);
  EXPECT_EQ(blockFace(*r.mkBlock("sample"), {}, x, y, w, h, 0, outline).size(), 48u);
  EXPECT_EQ(blockFace(*r.mkBlock("split"), {}, x, y, w, h, 0, {}).size(), 2u);
}

}  // namespace
