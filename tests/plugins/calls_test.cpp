// The typed call shapes against a C library of the five (probe/calls.c): called through the slots
// of the CLAP and VST3 records, every float, id, pointer and size reaches the plug-in side bit for
// bit, and the results come back the same.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "plugins/clap_abi.h"
#include "plugins/vst3_abi.h"

namespace {

using namespace plugins;

// The library's qv_seen is read through this layout, so the order and types of the fields must
// match the record there. It holds the latest call's arguments, so they are checked before the
// next call.
struct qvSeen {
  const void* self;
  uint32_t id;
  double v;
  void* text;
  uint32_t size, minFrames, maxFrames;
  int calls;
};

// Lets doubles be compared by representation, since == takes -0.0 and 0.0 as equal.
uint64_t bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

struct Calls : ::testing::Test {
  void* lib = nullptr;
  qvSeen* seen = nullptr;
  void SetUp() override {
    lib = ::dlopen(QV_CALLS_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << ::dlerror();
    seen = static_cast<qvSeen*>(::dlsym(lib, "qv_seen"));
    ASSERT_TRUE(seen);
  }
  // Copies a symbol's address into the function pointer type F, which must match the C signature.
  // A missing symbol fails the test but still returns null, so callers check before calling.
  template <class F>
  F fn(const char* name) {
    void* p = ::dlsym(lib, name);
    EXPECT_TRUE(p) << name;
    F f;
    std::memcpy(&f, &p, sizeof f);
    return f;
  }
};

TEST_F(Calls, FloatsIdsAndPointersArriveBitForBit) {
  // volatile keeps the sum from being folded at compile time; it comes to 0.30000000000000004, one
  // step above 0.3.
  volatile double a = 0.1, b = 0.2;
  const double values[] = {48000.0,
                           a + b,
                           -0.0,
                           std::numeric_limits<double>::denorm_min(),
                           1e300,
                           -std::numeric_limits<double>::infinity(),
                           0.999999999999999889};
  const uint32_t ids[] = {0, 1, 1000, 0xFFFFFFFFu};

  vst3::editControllerVt e{};
  e.setParamNormalized = fn<calls::idValue>("qv_set_norm");
  e.getParamStringByValue = fn<calls::idValueText>("qv_norm_text");
  e.getParamNormalized = fn<calls::idToValue>("qv_get_norm");
  clap::plugin pl{};
  pl.activate = fn<calls::activate>("qv_activate");
  clap::pluginParams pp{};
  pp.value_to_text = fn<calls::valueText>("qv_value_text");
  ASSERT_TRUE(e.setParamNormalized && e.getParamStringByValue && e.getParamNormalized && pl.activate &&
              pp.value_to_text);

  int self = 0;
  // 7 values by 4 ids by 3 calls should add 84 to this, so a call dropped or made twice shows
  // after the loops.
  int calls = seen->calls;
  for (double v : values)
    for (uint32_t id : ids) {
      SCOPED_TRACE(std::to_string(v) + " id " + std::to_string(id));
      // The result depends on the id: 1000 gives 1, and 0xFFFFFFFF gives 295 + 1 = 296.
      EXPECT_EQ(e.setParamNormalized(&self, id, v), int32_t(id % 1000) + 1);
      EXPECT_EQ(seen->self, &self);
      EXPECT_EQ(seen->id, id);
      EXPECT_EQ(bits(seen->v), bits(v));

      char16_t u[128];
      // Filled with nonzero units so that the reading loop below stops early only at a terminator
      // the library wrote.
      std::memset(u, 0xff, sizeof u);
      EXPECT_EQ(e.getParamStringByValue(&self, id, v, u), 0);
      EXPECT_EQ(seen->id, id);
      EXPECT_EQ(bits(seen->v), bits(v));
      EXPECT_EQ(seen->text, u);
      char want[32];
      // 17 significant digits tell any two finite doubles apart.
      std::snprintf(want, sizeof want, "%.17g", v);
      std::string got;
      for (size_t i = 0; i < 128 && u[i]; i++) got += char(u[i]);
      EXPECT_EQ(got, want);

      char t[40];
      EXPECT_TRUE(pp.value_to_text(&pl, id, v, t, sizeof t));
      EXPECT_EQ(seen->self, &pl);
      EXPECT_EQ(seen->id, id);
      EXPECT_EQ(bits(seen->v), bits(v));
      EXPECT_EQ(seen->text, t);
      EXPECT_EQ(seen->size, sizeof t);
      EXPECT_STREQ(t, want);
      calls += 3;
    }
  EXPECT_EQ(seen->calls, calls);

  // A value coming back: 0.1 + 0.2 as the library worked it out, not 0.3.
  const double r = e.getParamNormalized(&self, 77);
  EXPECT_EQ(seen->id, 77u);
  EXPECT_EQ(bits(r), bits(a + b));
  EXPECT_NE(bits(r), bits(0.3));

  // activate: the rate exact, the frame counts in their places, the bool back.
  struct row {
    double rate;
    uint32_t lo, hi;
    bool ok;
  };
  // The last rate is the double just below 48000; narrowed to float it would round to 48000 and be
  // accepted, so the refusal shows that the full double arrived.
  for (const row& c : {row{48000.0, 1, 128, true}, row{48000.0, 4096, 32, false}, row{44100.0, 1, 128, false},
                       row{std::nextafter(48000.0, 0.0), 1, 128, false}}) {
    EXPECT_EQ(pl.activate(&pl, c.rate, c.lo, c.hi), c.ok) << c.rate;
    EXPECT_EQ(seen->self, &pl);
    EXPECT_EQ(bits(seen->v), bits(c.rate));
    EXPECT_EQ(seen->minFrames, c.lo);
    EXPECT_EQ(seen->maxFrames, c.hi);
  }
}

}  // namespace
