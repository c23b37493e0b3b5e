// A drawing context bound to no image, for tests that look at the triangles a shape adds.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ui/gfx.h"
#include "ui/kit.h"

// Vertices and triangles one drawing call added to the batch.
struct Added {
  size_t verts = 0, tris = 0;
  std::vector<plat::Vertex> v;      // the added vertices
  std::vector<uint32_t> idx;        // their indices, counted from the first added vertex
  bool operator==(const Added& o) const { return verts == o.verts && tris == o.tris; }
};

inline std::ostream& operator<<(std::ostream& os, const Added& a) {
  return os << a.verts << " vertices, " << a.tris << " triangles";
}

struct DrawTest : ::testing::Test {
  std::unique_ptr<ui::Ctx> c = ui::newCtx();
  int flushes = 0;

  void SetUp() override {
    c->beginSize(200, 200);
    c->onFlush = [this](const ui::Ctx&) { flushes++; };
  }

  // Runs fn and reports what it added; fails when it flushed meanwhile.
  Added added(const std::function<void()>& fn) {
    size_t v0 = c->vs.size(), i0 = c->is.size();
    int f0 = flushes;
    fn();
    EXPECT_EQ(flushes, f0) << "the shape flushed the batch";
    Added a;
    a.verts = c->vs.size() - v0;
    a.tris = (c->is.size() - i0) / 3;
    a.v.assign(c->vs.begin() + long(v0), c->vs.end());
    for (size_t i = i0; i < c->is.size(); i++) a.idx.push_back(c->is[i] - uint32_t(v0));
    return a;
  }
  static Added counts(size_t v, size_t t) {
    Added a;
    a.verts = v;
    a.tris = t;
    return a;
  }
};
