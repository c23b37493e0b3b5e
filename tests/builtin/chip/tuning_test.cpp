// Note tuning: the published register values, the noise list, the cutoff curve, and every kind
// of every chip over a grid of notes against the reference model.
#include "rig.h"

using namespace chiptest;
using qvtest::runModel;
using qvtest::writeF64;

namespace {

TEST(Tuning, PublishedValues) {
  tables();
  // One call to xnTuneOf with its expected register value P. A zero in hz or fn means that this
  // result is not checked for the row.
  struct {
    const char *key, *kind;
    int64_t pit, l2;
    bool alt;
    // The note may be fractional, huge or not a number.
    double m;
    int64_t P;
    double hz;  // 0: not checked
    int64_t fn, b;
  } cases[] = {
      {"nes", "pulse", 0, 0, false, 69, 253, 1789773.0 / 4064, 0, 0},
      {"nes", "pulse", 1, 0, false, 69, 252, 0, 0, 0},
      {"gb", "pulse", 0, 0, false, 69, 1750, 131072.0 / 298, 0, 0},
      {"gen", "fm bass", 0, 0, false, 69, 9275, 0, 1083, 4},
      {"6581", "pulse", 0, 0, false, 69, 7218, 0, 0, 0},
      {"6581", "pulse", 1, 0, false, 69, 7234, 0, 0, 0},
      {"nes", "noise", 0, 0, false, 70, 0, 1789773.0 / 4, 0, 0},
      {"nes", "noise", 0, 0, false, 40, 15, 1789773.0 / 4068, 0, 0},
      {"nes", "noise", 0, 0, false, 63, 0, 0, 0, 0},
      {"nes", "noise", 0, 0, false, 48, 15, 0, 0, 0},
      // Far outside every compass the registers clamp; NaN and huge notes give the range's end.
      {"nes", "pulse", 0, 0, false, std::nan(""), 0, 0, 0, 0},
      {"nes", "pulse", 0, 0, false, 1e300, 0, 0, 0, 0},
      {"nes", "pulse", 0, 0, false, -1e300, 0, 0, 0, 0},
      {"nes", "pulse", 0, 0, false, 0, 2047, 0, 0, 0},
      {"sms", "square", int64_t(1) << 40, 0, false, 60, 1, 0, 0, 0},
      {"6581", "pulse", -(int64_t(1) << 40), 0, false, 60, 0, 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.kind + " " + std::to_string(c.m));
    xnTune t = xnTuneOf(c.key, c.kind, c.pit, c.l2, c.alt, c.m);
    EXPECT_EQ(t.P, c.P);
    // The tolerance is relative. For NES note 69, P = 253 gives 1789773 / (16 * 254), about 440.40
    // Hz.
    if (c.hz) EXPECT_NEAR(t.hz, c.hz, 1e-9 * c.hz);
    // Where both are checked, P packs the pair: 4 * 2048 + 1083 = 9275.
    if (c.fn) {
      EXPECT_EQ(t.fn, c.fn);
      EXPECT_EQ(t.b, c.b);
    }
    // Checked for every row, so even a NaN note must yield a usable frequency.
    EXPECT_TRUE(std::isfinite(t.hz));
  }
  EXPECT_NEAR(xnTuneOf("nes", "pulse", 0, 0, false, 69).hz, 440.40, 0.005);
  EXPECT_NEAR(xnTuneOf("gb", "pulse", 0, 0, false, 69).hz, 439.84, 0.005);
}

TEST(Tuning, GameBoyNoiseList) {
  auto& l = gbNoiseList();
  ASSERT_EQ(l.size(), 60u);
  // Spot checks of the first six entries and the last one.
  struct {
    size_t i;
    int64_t code;
    double hz;
  } rows[] = {{0, 0, 524288},       {1, 1, 262144}, {2, 2, 131072}, {3, 3, 524288.0 / 6},
              {4, 4, 65536},        {5, 5, 524288.0 / 10}, {59, 215, 4194304.0 / (112 * 8192)}};
  for (auto& r : rows) {
    EXPECT_EQ(l[r.i].code, r.code) << r.i;
    EXPECT_DOUBLE_EQ(l[r.i].hz, r.hz) << r.i;
  }
  // 4194304 / (112 * 8192) is about 4.571.
  EXPECT_NEAR(l.back().hz, 4.571, 0.001);
}

TEST(Tuning, SidCutoffCurves) {
  // The inputs lie on, between and beyond the curve's points. For the 6581, 1023.5 is midway
  // between 6000 and 4600 and gives 5300. Below zero the first slope goes on: 220 - 128 * 5 / 64 =
  // 210.
  struct {
    int model;
    double x, hz;
  } rows[] = {{6581, 1023.5, 5300}, {8580, 3000, 12500}, {6581, 0, 220},     {6581, 64, 225},
              {6581, 1023, 6000},   {6581, 1024, 4600},  {8580, 2047, 12500}, {6581, -128, 210},
              {8580, 64, 400},      {6581, 5000, 18000}};
  for (auto& r : rows) EXPECT_NEAR(xnSidF0(r.model, r.x), r.hz, 1e-9) << r.model << " " << r.x;
}

TEST(Tuning, EveryKindOfEveryChipMatchesTheModel) {
  QV_NEED_MODELS();
  tables();
  for (auto& meta : chipTable()) {
    std::vector<double> out;
    std::string kinds;
    for (auto& k : meta.kinds) {
      kinds += (kinds.empty() ? "" : ",") + std::string(k.id);
      // Quarter-semitone steps from 0 to 127.75. With the pitch offsets, selector values and both
      // alt states that is 69632 rows per kind.
      for (int mi = 0; mi < 128 * 4; mi++)
        for (int pit = -8; pit <= 8; pit++)
          for (int l2 = 0; l2 < 4; l2++)
            for (bool alt : {false, true}) {
              xnTune t = xnTuneOf(meta.key, k.id, pit, l2, alt, mi / 4.0);
              // The seven numbers carry no inputs, so the script can tell rows apart only by their
              // order. Changing the loop nesting here means changing it there.
              out.insert(out.end(), {double(t.P), double(t.EP), t.hz, double(t.w), double(t.nz), double(t.fn), double(t.b)});
            }
    }
    // Kinds are passed joined by commas; "buzz+tone" keeps its plus sign.
    EXPECT_TRUE(runModel("tuning.py", {meta.key, "'" + kinds + "'", writeF64(out)})) << meta.key;
  }
}

}  // namespace
