// The wavetables, the FFT and the LFO shapes: rebuilt by an independent reference and their edge
// cases.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "builtin/synths/memo.h"
#include "builtin/synths/tables.h"
#include "builtin/synths/sweep.h"
#include "builtin/time/model.h"

using namespace synths;

// Each table's samples go to a file of their own, and the script gets the word "tables" followed
// by name and path pairs. A table that should be checked here has to be added to the name list.
TEST(Tables, FourTablesMatchAnIndependentRebuild) {
  QV_NEED_MODELS();
  std::vector<std::string> args;
  for (const char* n : {"basic", "pwm", "organ", "vowel"}) {
    const xzTab& t = xzTable(n);
    args.push_back(n);
    args.push_back(qvtest::writeF64(t.data, n));
  }
  EXPECT_TRUE(qvtest::runModel("xz2.py", [&] {
    std::vector<std::string> a{"tables"};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }()));
}

namespace {

double peak(const float* p) {
  double m = 0;
  for (int i = 0; i < xzLen; i++) m = std::max(m, double(std::fabs(p[i])));
  return m;
}

// The amplitude of harmonic h in one frame, by its own sums.
double harmonic(const float* p, int h) {
  // Correlates the frame with a cosine and a sine of h cycles. The hypotenuse drops the phase and
  // 2 / xzLen restores the amplitude, so a sine of peak .9 gives .9 for h = 1. It avoids xzFFT so
  // that a fault there cannot hide itself.
  double c = 0, s = 0;
  for (int i = 0; i < xzLen; i++) {
    double a = 2 * M_PI * h * i / xzLen;
    c += p[i] * std::cos(a), s += p[i] * std::sin(a);
  }
  return 2 * std::hypot(c, s) / xzLen;
}

}  // namespace

TEST(Tables, EdgeCases) {
  const xzTab& basic = xzTable("basic");
  // Addresses are compared, not contents: one name yields one shared table, while an unknown name
  // yields another object holding the samples of "basic".
  EXPECT_EQ(&basic, &xzTable("basic"));
  const xzTab& odd = xzTable("no such table");
  EXPECT_NE(&odd, &basic);
  EXPECT_EQ(odd.data, basic.data);
  ASSERT_EQ(basic.data.size(), xzSize);
  ASSERT_EQ(basic.disp.size(), 64u);

  struct Case {
    const char* what;
    std::function<bool()> holds;
  } cases[] = {
      {"frame 0 of basic is a sine of peak .9 at every level",
       [&] {
         for (int L = 0; L < xzLevels; L++) {
           const float* p = basic.at(L, 0);
           for (int i = 0; i < xzLen; i += 37)
             if (std::fabs(p[i] - .9 * std::sin(2 * M_PI * i / xzLen)) > 1e-5) return false;
         }
         return true;
       }},
      {"frame 63 of pwm at level 0 peaks at .9 and is mostly low (a 3 % pulse)",
       [] {
         // With the offset removed, the long part of the cycle lies below zero, so counting
         // samples above zero measures the width of the pulse.
         const float* p = xzTable("pwm").at(0, 63);
         int high = 0;
         for (int i = 0; i < xzLen; i++) high += p[i] > 0;
         return std::fabs(peak(p) - .9) < 1e-6 && high < xzLen / 10;
       }},
      {"level 10 of every table is one sine and no table has an offset",
       [] {
         for (const auto& n : xzTableNames()) {
           const xzTab& t = xzTable(n);
           for (int f : {0, 31, 63}) {
             const float* p = t.at(10, f);
             // The second harmonic stands for the higher ones and is judged relative to the first.
             // A frame without a fundamental is skipped, since rounding noise would exceed a limit
             // of zero.
             double h1 = harmonic(p, 1);
             if (h1 > 0 && harmonic(p, 2) > 1e-6 * h1) return false;
             for (int L : {0, 5, 10}) {
               double sum = 0;
               for (int i = 0; i < xzLen; i++) sum += t.at(L, f)[i];
               if (std::fabs(sum / xzLen) > 1e-6) return false;
             }
           }
         }
         return true;
       }},
      {"organ frame 0 holds harmonic 1 only; frame 63 harmonics 1..32 falling as 1/sqrt(h)",
       [] {
         const xzTab& t = xzTable("organ");
         const float* a = t.at(0, 0);
         if (harmonic(a, 2) > 1e-6) return false;
         const float* b = t.at(0, 63);
         // Dividing by the first harmonic cancels the frame's scaling, leaving the bare slope:
         // harmonic 9 must come out at 1/3 of harmonic 1.
         double h1 = harmonic(b, 1);
         for (int h : {2, 9, 32})
           if (std::fabs(harmonic(b, h) / h1 - 1 / std::sqrt(double(h))) > 1e-4) return false;
         return harmonic(b, 33) < 1e-6;
       }},
      {"vowel frame 0 and 63 are rows 0 and 4; frame 16 lies just past row 1",
       [] {
         const xzTab& t = xzTable("vowel");
         // row 0 peaks near 730 Hz (harmonic 7), row 4 near 300 Hz (harmonic 3)
         auto top = [&](int f) {
           int best = 1;
           for (int h = 1; h < 40; h++)
             if (harmonic(t.at(0, f), h) > harmonic(t.at(0, f), best)) best = h;
           return best;
         };
         // Rows 0 to 4 spread over frames 0 to 63 put frame 16 at 16 * 4 / 63, about row 1.02, so
         // row 1's peak dominates.
         return top(0) == 7 && top(63) == 3 && top(16) == 5;
       }},
  };
  for (auto& c : cases) EXPECT_TRUE(c.holds()) << c.what;
}

TEST(Tables, FftForwardThenInverseReturnsTheInput) {
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (size_t n : {1u, 2u, 8u, 256u, 4096u}) {
    std::vector<double> re(n), im(n);
    for (size_t i = 0; i < n; i++) re[i] = u(g), im[i] = u(g);
    // The transform overwrites its arguments, so the input is copied for the comparison.
    auto r0 = re, i0 = im;
    xzFFT(re, im, false);
    xzFFT(re, im, true);
    for (size_t i = 0; i < n; i++) {
      EXPECT_NEAR(re[i], r0[i], 1e-12) << n;
      EXPECT_NEAR(im[i], i0[i], 1e-12) << n;
    }
  }
  // forward is unscaled: a unit impulse gives ones; the inverse of ones is the impulse
  std::vector<double> re(8, 0.0), im(8, 0.0);
  // The round trip would pass whichever direction carried the 1/n factor; this impulse pins it to
  // the inverse.
  re[0] = 1;
  xzFFT(re, im, false);
  for (double v : re) EXPECT_NEAR(v, 1, 1e-15);
}

TEST(Lfo, ShapesAndTheSyncRows) {
  // The held value counts only for shape 5 and for numbers outside the list (9 and -1). Shape 4 is
  // already low at exactly half a cycle.
  struct Case {
    int shape;
    double ph, held, want;
  } cases[] = {{0, 0, .4, 0},  {0, .5, .4, 1},  {1, .25, 0, .5}, {1, .75, 0, .5}, {2, .25, 0, .75},
               {3, .25, 0, .25}, {4, .25, 0, 1}, {4, .5, .2, 0},  {5, .3, .7, .7}, {9, .3, .3, .3},
               {-1, .9, .6, .6}};
  for (auto& c : cases) EXPECT_NEAR(xzLfoV(c.shape, c.ph, c.held), c.want, 1e-12) << c.shape << " " << c.ph;
  // Rates 0..1 map to rows 0..10 by rounding, not truncation: .96 gives 10. Rates outside clamp to
  // the ends and NaN reads row 0.
  struct Row {
    double rate;
    int row;
  } rows[] = {{0, 0}, {.04, 0}, {.4, 4}, {.96, 10}, {1, 10}, {7, 10}, {-3, 0}, {NAN, 0}};
  for (auto& r : rows) EXPECT_EQ(xzSyncRow(r.rate), r.row) << r.rate;
  EXPECT_STREQ(xzSync[4].label, "1/4");
  EXPECT_DOUBLE_EQ(xzSync[10].beats, .125);
}

// A kept result is worked out again whenever an argument's bits change, even where == cannot tell
// (signed zeros), and a NaN argument never matches a number; the unison pans are those of their
// formula.
TEST(Memo, RecomputesOnEveryChangeOfBits) {
  memo m;
  int calls = 0;
  const auto tanOf = [&](double x) {
    return m.of(x, [&calls, x] {
      calls++;
      return std::tan(x);
    });
  };
  struct step {
    double x;
    int calls;
  };
  // The last step returns to 0.0 and still counts a fifth call, because a memo keeps just its
  // latest result.
  const step steps[] = {{0.0, 1}, {0.0, 1}, {-0.0, 2}, {-0.0, 2}, {NAN, 3}, {.5, 4}, {.5, 4}, {0.0, 5}};
  for (const step& s : steps) {
    const double got = tanOf(s.x);
    EXPECT_EQ(calls, s.calls) << s.x;
    if (std::isnan(s.x)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      // EXPECT_EQ takes 0.0 and -0.0 for equal, so the sign is compared separately.
      EXPECT_EQ(std::signbit(got), std::signbit(s.x)) << s.x;
      EXPECT_EQ(got, std::tan(s.x));
    }
  }
  memo two;
  EXPECT_EQ(two.of(2, 3, [] { return 8.0; }), 8);
  // The callback returns a different number on purpose: getting 8 again proves it was not run.
  EXPECT_EQ(two.of(2, 3, [] { return -1.0; }), 8);
  EXPECT_EQ(two.of(2, 4, [] { return 16.0; }), 16);
  for (int u = 2; u <= 5; u++)
    for (int k = 0; k < u; k++) {
      // Two voices sit at 9 and 81 degrees, and the middle one of three at 45. The count starts at
      // 2 because u - 1 divides. The comparison is exact, so even reordering this arithmetic may
      // fail it.
      const double th = std::numbers::pi / 4 * (1 + .8 * (2.0 * k / (u - 1) - 1));
      EXPECT_EQ(uniPans().c[u][k], std::cos(th)) << u << " " << k;
      EXPECT_EQ(uniPans().s[u][k], std::sin(th)) << u << " " << k;
    }
}
