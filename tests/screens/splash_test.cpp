// The splash frame, its helpers and its 17 animations, on the headless renderer with the clock
// pinned.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "base/random.h"
#include "icon/icon.h"
#include "plat/plat.h"
#include "screens/screens.h"
#include "screens/splash.h"
#include "screens/spmock.h"
#include "screens/spsort.h"
#include "ui/fixture.h"
#include "ui/gfx.h"

namespace {

using namespace screens;

// The splash's orange, at any coverage over black.
bool orangeAt(const std::array<int, 4>& p) { return p[0] > 40 && p[1] < p[0] * 0.6 && p[2] < p[0] * 0.25; }

struct Splash : UiFixture {
  double scale = 1;
  std::unique_ptr<ui::Ctx> c;
  int ended = 0;

  void SetUp() override {
    UiFixture::SetUp();
    plat::headless::start(900, 600);
    ASSERT_EQ(ui::loadFonts(), "");
    ui::hooks.dpr = [this] { return scale; };
    c = ui::newCtx();
    base::rndSeed(7);
    startSteps.clear();
    stepsRun = 0;
    hooks.splashEnd = [this] { ended++; };
  }
  void TearDown() override {
    hooks.logoText = nullptr;
    splashAnim() = {};
    splashOn = false;
    spDropTitle();
    spl = {};
    c.reset();
    plat::headless::stop();
    UiFixture::TearDown();
  }
  // One frame of the splash into a fresh image of the surface at the device scale (or larger).
  std::vector<uint8_t> frame(int w = 0, int h = 0) {
    if (!w) w = int(std::ceil(spW * scale));
    if (!h) h = int(std::ceil(spH * scale));
    plat::Image img(w, h);
    c->begin(img);
    splashDraw(*c);
    c->flush();
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    img.readPixels(px.data());
    return px;
  }
  static std::array<int, 4> at(const std::vector<uint8_t>& px, int w, int x, int y) {
    const uint8_t* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // Sets `bad` when a flushed vertex is not finite.
  void watchFinite(bool& bad) {
    c->onFlush = [&bad](const ui::Ctx& cx) {
      for (auto& v : cx.vs)
        if (!std::isfinite(v.x) || !std::isfinite(v.y)) bad = true;
    };
  }
  // A stand-in animation that records its calls and fills the surface with a light grey.
  std::vector<std::string> calls;
  void recorder() {
    splashT a;
    a.draw = [](ui::Ctx& cx, double, double) {
      cx.FillStyle = "#BDBDBA";
      cx.FillRect(0, 0, spW, spH);
    };
    a.down = [this](double, double) { calls.push_back("down"); };
    a.up = [this] { calls.push_back("up"); };
    a.wheel = [this](double dy) { calls.push_back("wheel " + std::to_string(int(dy))); };
    splashAnim() = a;
  }
};

TEST_F(Splash, ProgressFollowsTheStepsAndNeverMovesBack) {
  pickSplash();
  recorder();
  for (int i = 0; i < 2; i++) startSteps.push_back([] {});
  startSteps.push_back([] {
    for (int i = 0; i < 5; i++) startSteps.push_back([] {});
  });
  const double want[] = {0.05, 0.10, 0.15, 0.32, 0.49, 0.66, 0.83, 1.0};
  for (double w : want) {
    splashStep();
    frame();
    EXPECT_NEAR(splashProgress(), w, 1e-9) << "after step " << stepsRun;
  }
  EXPECT_EQ(stepsRun, 8);
}

TEST_F(Splash, AFailingStepCountsAsDoneAndTheNextRunsNextTick) {
  pickSplash();
  int ran = 0;
  startSteps.push_back([] { throw std::runtime_error("broken project"); });
  startSteps.push_back([&] { ran++; });
  splashStep();
  EXPECT_EQ(stepsRun, 1);
  EXPECT_EQ(ran, 0);
  splashStep();
  EXPECT_EQ(ran, 1);
}

TEST_F(Splash, EndsFiveSecondsAfterTheFirstFrameNotThePick) {
  pickSplash();
  recorder();
  ui::fixedNow += 20000;  // the window took a while to show its first frame
  frame();
  splashStep();
  EXPECT_TRUE(splashOn);
  ui::fixedNow += 4999;
  frame();
  splashStep();
  EXPECT_TRUE(splashOn);
  EXPECT_EQ(ended, 0);
  ui::fixedNow += 1;
  frame();
  splashStep();
  EXPECT_FALSE(splashOn);
  EXPECT_EQ(ended, 1);
}

TEST_F(Splash, FrameStepIsClampedAndDrivesThePointerVelocity) {
  pickSplash();
  recorder();
  splashInput(false, false, 100, 100, 0);
  frame();
  splashInput(false, false, 101, 100, 0);
  frame();  // same clock: dt is the floor of 0.001
  EXPECT_NEAR(spMouse.vx, 1000, 1e-6);
  ui::fixedNow += 1000;  // a stall: dt is capped at 0.05
  splashInput(false, false, 102, 100, 0);
  frame();
  EXPECT_NEAR(spMouse.vx, 20, 1e-6);
  EXPECT_NEAR(spNow, 1, 1e-9);
}

TEST_F(Splash, PressDragOutReleaseGivesOneDownAndTwoUps) {
  pickSplash();
  recorder();
  splashInput(false, false, 100, 100, 0);
  splashInput(true, false, 100, 100, 0);
  splashInput(false, false, 950, 100, 0);  // dragged out: still followed while held
  EXPECT_TRUE(spMouse.in);
  EXPECT_EQ(spMouse.x, 950);
  splashInput(false, true, 950, 100, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"down", "up", "up"}));
  EXPECT_FALSE(spMouse.in);
  calls.clear();
  splashInput(false, false, 950, 100, 100);  // wheel outside: ignored
  splashInput(false, false, 10, 10, 0);
  splashInput(false, false, 10, 10, 0);      // no wheel movement: no call
  splashInput(false, false, 10, 10, -100);
  EXPECT_EQ(calls, (std::vector<std::string>{"wheel -100"}));
}

TEST_F(Splash, LogoOnBlackThenFadesOutDuringTheThirdSecond) {
  EXPECT_EQ(spAlpha("#000000", 0.5), "rgba(0,0,0,0.50)");
  EXPECT_EQ(spAlpha("#FF5A00", 1), "rgba(255,90,0,1.00)");
  pickSplash();
  recorder();
  // The logo's orange disc (274, 512 of the 1024 drawing) at 0.44 of its size, placed as drawn.
  int dx = int(std::round(450 - 226.82) + 274 * 0.44), dy = int(std::round(300 - 225.28) + 512 * 0.44);
  auto px = frame();
  auto p = at(px, 900, dx, dy);
  EXPECT_NEAR(p[0], 255, 3);
  EXPECT_NEAR(p[1], 90, 3);
  EXPECT_NEAR(p[2], 0, 3);
  EXPECT_EQ(at(px, 900, 50, 50)[0], 0) << "black covers the animation";
  ui::fixedNow += 2500;
  auto half = frame();
  ui::fixedNow += 500;
  px = frame();
  // From 3 s on neither the black nor the logo is drawn; at 2.5 s both at half strength: half the
  // orange over half the black over what shows at 3 s.
  auto under = at(px, 900, dx, dy);
  EXPECT_EQ(at(px, 900, 50, 50)[0], 0xBD);
  p = at(half, 900, dx, dy);
  EXPECT_NEAR(p[0], 0.5 * 255 + 0.25 * under[0], 4);
  EXPECT_NEAR(p[1], 0.5 * 90 + 0.25 * under[1], 4);
  EXPECT_NEAR(at(half, 900, 50, 50)[0], 0.5 * 0xBD, 3);
  // Inside the logo's rounded square, away from its shapes: the square is not drawn, so only the
  // black overlay dims the animation.
  EXPECT_NEAR(at(half, 900, int(450 - 226.82 + 150 * 0.44), int(300 - 225.28 + 150 * 0.44))[0], 0.5 * 0xBD, 3);
}

TEST_F(Splash, ALogoTextThatDoesNotParseDrawsNoLogoAndTheSplashGoesOn) {
  const std::string head = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024">)";
  const std::string logo(icon::logo);
  std::string zeroLengths = head + R"(<path fill="#FF5A00" d="M500 500)";
  for (int i = 0; i < 100000; i++) zeroLengths += " l0 0";
  zeroLengths += R"("/></svg>)";
  std::string deep = head;
  for (int i = 0; i < 100000; i++) deep += "<g>";
  deep += R"(<circle cx="274" cy="512" r="91" fill="#FF5A00"/>)";
  struct Case {
    const char* name;
    std::string text;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {"a drawing of its own", head + R"(<rect x="0" y="0" width="1024" height="1024" fill="#00FF00"/></svg>)", true},
      {"empty", "", false},
      {"not a drawing", "quorvane", false},
      {"cut in half", logo.substr(0, logo.size() / 2), false},
      {"cut before its end tag", logo.substr(0, logo.find("</svg>")), false},
      {"bad numbers",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 nan -1">)"
       R"(<circle cx="abc" cy="1e999" r="--91" fill="#FF5A00"/>)"
       R"(<rect x="1e999" y="nan" width="inf" height="" fill="#FF5A00"/>)"
       R"(<path d="M1e999 nan Labc 5 Z" fill="#FF5A00"/></svg>)",
       false},
      {"unknown commands", head + R"(<path d="K100 100 W900 100 X900 900 Y100 900" fill="#FF5A00"/><blob r="91"/></svg>)",
       false},
      {"a hundred thousand empty segments", zeroLengths, false},
      {"a hundred thousand open groups", deep, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    hooks.logoText = [&k] { return k.text; };
    bool bad = false;
    watchFinite(bad);
    ui::fixedNow = 1000;
    pickSplash();
    recorder();
    stepsRun = 0;
    startSteps = {[] {}, [] {}};
    splashStep();
    // Within the first two seconds only the logo shows through the black.
    ui::fixedNow += 1000;
    std::vector<uint8_t> px;
    ASSERT_NO_THROW(px = frame());
    frame();
    px = frame();  // and once the logo is cached
    int lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) lit += px[i] || px[i + 1] || px[i + 2];
    if (k.drawn)
      EXPECT_GT(lit, 400 * 400);
    else
      EXPECT_EQ(lit, 0);
    // After the fade the title and the bar show as always.
    ui::fixedNow += 3000;
    splashStep();
    px = frame();
    EXPECT_TRUE(orangeAt(at(px, 900, 5, 599))) << "the bar's fill";
    auto track = at(px, 900, 890, 599);
    EXPECT_EQ(track[0], 0x1B) << "the bar's track";
    int title = 0;
    for (int y = 240; y < 330; y++)
      for (int x = 200; x < 700; x++) title += at(px, 900, x, y)[0] > 0xE0;
    EXPECT_GT(title, 1000) << "the title";
    c->onFlush = nullptr;
    EXPECT_FALSE(bad);
  }
}

TEST_F(Splash, BylineAndVersionLineUpWithTheTitlesInk) {
  for (double s : {1.0, 2.0}) {
    SCOPED_TRACE(s);
    scale = s;
    pickSplash();
    splashAnim() = {};  // black under the texts
    stepsRun = 0;
    startSteps.push_back([] {});
    frame();
    splashStep();  // the shadow for this scale, and one step of progress
    ui::fixedNow += 3000;
    const int w = int(std::ceil(900 * s));
    auto px = frame();
    // The rightmost device column in a band of rows with a grey pixel at a tenth of the text's
    // colour or more (the version's orange is not grey); the leftmost one of the orange.
    auto right = [&](double top, double bottom, int least) {
      int r = -1;
      for (int y = int(top * s); y < int(bottom * s); y++)
        for (int x = 0; x < w; x++) {
          auto p = at(px, w, x, y);
          if (p[0] >= least && std::abs(p[0] - p[1]) <= 4) r = std::max(r, x);
        }
      return r;
    };
    int title = right(300 + 20 - 110, 300 + 20, 24), byline = right(300 + 68 - 17, 300 + 68 + 6, 19);
    ASSERT_GT(title, 0);
    EXPECT_NEAR(byline, title, 1) << "the byline's ink ends where the title's does";
    int left = w, orange = 0;
    for (int y = int((300 - 64 - 12) * s); y < int((300 - 64 + 2) * s); y++)
      for (int x = 0; x < w; x++)
        if (orangeAt(at(px, w, x, y))) {
          left = std::min(left, x);
          orange += at(px, w, x, y) == std::array<int, 4>{0xFF, 0x5A, 0, 255};
        }
    EXPECT_GT(orange, 0) << "no pixel of the version in its colour";
    EXPECT_NEAR(left, title + 1 + 8 * s, 1.5 * s) << "the version starts 8 pixels past the title's ink";
    // The bar: orange for the one step done (5 percent), dark after it, on the last two rows only.
    const int h = int(std::ceil(600 * s));
    EXPECT_EQ(at(px, w, int(40 * s), h - 1), (std::array<int, 4>{0xFF, 0x5A, 0, 255}));
    EXPECT_EQ(at(px, w, int(40 * s), h - 2), (std::array<int, 4>{0xFF, 0x5A, 0, 255}));
    EXPECT_EQ(at(px, w, int(50 * s), h - 1), (std::array<int, 4>{0x1B, 0x1B, 0x1B, 255}));
    EXPECT_EQ(at(px, w, int(40 * s), h - int(2 * s) - 1)[0], 0);
  }
}

TEST_F(Splash, TitleShadowDarkensOnlyAroundTheTextsAndFollowsTheScale) {
  for (double s : {1.0, 2.0}) {
    SCOPED_TRACE(s);
    scale = s;
    pickSplash();
    recorder();
    frame();
    ui::fixedNow += 4000;
    splashStep();  // builds the shadow for this scale
    ui::fixedNow += 100;
    int w = int(std::ceil(900 * s));
    auto px = frame();
    // Far from every text the grey is untouched; just under the title's ink it is darker.
    EXPECT_EQ(at(px, w, int(40 * s), int(40 * s))[0], 0xBD);
    EXPECT_LT(at(px, w, int(450 * s), int(335 * s))[0], 0xBD - 5);
    // The progress bar's two fills sit on the last two rows.
    EXPECT_EQ(at(px, w, int(899 * s), int(599 * s)), (std::array<int, 4>{0x1B, 0x1B, 0x1B, 255}));
    EXPECT_EQ(at(px, w, int(899 * s), int(597 * s))[0], 0xBD);
  }
}

TEST_F(Splash, HelpersFollowTheirFormulas) {
  EXPECT_EQ(spClamp(5, 0, 1), 1);
  EXPECT_EQ(spClamp(-2, 0, 1), 0);
  EXPECT_EQ(spNoise(0, 0, 0), 0);
  for (double x : {0.0, 1.0, 17.5, -3.0, 1e6}) {
    double h = spHash(x);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 1);
    EXPECT_EQ(h, spHash(x));
  }
  EXPECT_EQ(apBand("#FF5A00"), "#290E00");
}

TEST_F(Splash, SegmentsAreStrokedColourByColourInFirstUseOrder) {
  plat::Image img(40, 20);
  c->begin(img);
  c->LineWidth = 7;
  spFlush(*c, 3);  // an empty batch only sets the width and the cap
  EXPECT_EQ(c->LineWidth, 3);
  EXPECT_EQ(c->LineCap, "round");
  c->flush();
  // A, B, A over the same place: both A segments are stroked first, so B ends on top.
  spSeg("#FF0000", 5, 10, 35, 10);
  spSeg("#0000FF", 5, 10, 35, 10);
  spSeg("#FF0000", 5, 10, 35, 10);
  spFlush(*c, 4);
  c->flush();
  std::vector<uint8_t> px(40 * 20 * 4);
  img.readPixels(px.data());
  auto p = at(px, 40, 20, 10);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 255);
  EXPECT_EQ(spBatch.n, 0u);
  // After a flush the order starts again from the next frame's first use.
  spSeg("#0000FF", 0, 0, 1, 1);
  spSeg("#0000FF", 1, 1, 2, 2);
  spSeg("#FF0000", 0, 0, 1, 1);
  spSeg("#0000FF", 2, 2, 3, 3);
  ASSERT_EQ(spBatch.n, 2u);
  EXPECT_EQ(spBatch.order[0], "#0000FF");
  EXPECT_EQ(spBatch.segs[0], (std::vector<double>{0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3}));
  EXPECT_EQ(spBatch.segs[1], (std::vector<double>{0, 0, 1, 1}));
  spFlush(*c, 1);
  c->flush();
}

TEST_F(Splash, BlurMatchesAnIndependentModel) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "Debian's python3 with numpy is not installed";
  base::rndSeed(3);
  spMaskT m;
  m.w = 61;
  m.h = 47;
  m.px.assign(size_t(m.w) * size_t(m.h) * 4, 0);
  for (size_t i = 3; i < m.px.size(); i += 4) m.px[i] = base::rnd() < 0.3 ? uint8_t(base::rndInt(256)) : 0;
  int b = 2, cols = 31, rows = 24;
  std::vector<double> grid(size_t(cols) * size_t(rows), 1.0);
  spBlur(m, b, cols, rows, 4, grid, 9);
  auto dir = std::filesystem::temp_directory_path() / ("qv-blur-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir / "mask.txt");
    for (size_t i = 3; i < m.px.size(); i += 4) f << int(m.px[i]) << "\n";
  }
  std::ofstream(dir / "model.py") << R"(import numpy as np, sys
d = sys.argv[1]
a = np.loadtxt(d + "/mask.txt").reshape(47, 61) / 255.0
b, cols, rows, sigma, power = 2, 31, 24, 9.0, 4
cov = np.zeros((rows, cols))
for i in range(rows):
    for j in range(cols):
        blk = a[b*i:b*(i+1), b*j:b*(j+1)]
        if blk.size: cov[i, j] = blk.mean()
f = int(np.ceil(3 * sigma))
k = np.exp(-((np.arange(2*f+1) - f) ** 2) / (2 * sigma * sigma))
k /= k.sum()
def run(g, axis):
    out = np.zeros_like(g)
    n = g.shape[axis]
    for idx in range(n):
        s = 0
        for t in range(-f, f + 1):
            q = idx + t
            if 0 <= q < n:
                s = s + k[t + f] * (g[:, q] if axis == 1 else g[q, :])
        if axis == 1: out[:, idx] = s
        else: out[idx, :] = s
    return out
d2 = np.clip(run(run(cov, 1), 0), 0, 1)
np.savetxt(d + "/want.txt", ((1 - d2) ** power).ravel(), fmt="%.12f")
)";
  std::string cmd = "/usr/bin/python3 " + (dir / "model.py").string() + " " + dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "want.txt");
  for (size_t i = 0; i < grid.size(); i++) {
    double w = 0;
    ASSERT_TRUE(in >> w);
    EXPECT_NEAR(grid[i], w, 1e-6) << "cell " << i;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(Splash, PickIsUniformOverTheTable) {
  base::rndSeed(11);
  std::vector<int> n(17, 0);
  for (int i = 0; i < 17000; i++) n[size_t(splashPick())]++;
  double chi = 0;
  for (int k : n) chi += (k - 1000.0) * (k - 1000.0) / 1000.0;
  EXPECT_LT(chi, 39.25);  // 16 degrees of freedom at p = 0.001
}

TEST(SplashParts, PenroseSubdivisionCounts) {
  auto t = penroseTiles();
  ASSERT_EQ(t.size(), 6100u);
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const penTri& x) { return x.k == 0; }), 2330);
}

TEST(SplashParts, EveryRecordedSortReplaysToAscendingBars) {
  base::rndSeed(5);
  std::vector<double> v;
  for (int k = 1; k <= 150; k++) v.push_back(k / 150.0);
  for (size_t i = v.size() - 1; i > 0; i--) std::swap(v[i], v[size_t(base::rndInt(int64_t(i) + 1))]);
  for (auto name : sortNames) {
    SCOPED_TRACE(name);
    auto ops = sortRecord(name, v);
    auto w = v;
    for (auto& o : ops) sortApply(w, o);
    EXPECT_TRUE(std::is_sorted(w.begin(), w.end()));
    EXPECT_GT(ops.size(), 150u);
  }
}

TEST(SplashParts, EveryRecordedSortTakesTheStepsOfAnIndependentModel) {
  // The recording of each algorithm, step for step, against a Python model written from the same
  // description, on one shuffled set of 150 bars.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  base::rndSeed(11);
  std::vector<double> v;
  for (int k = 1; k <= 150; k++) v.push_back(k / 150.0);
  for (size_t i = v.size() - 1; i > 0; i--) std::swap(v[i], v[size_t(base::rndInt(int64_t(i) + 1))]);
  const std::string in = (std::filesystem::temp_directory_path() / ("qv-sorts-" + std::to_string(getpid()))).string();
  {
    std::ofstream f(in);
    f.precision(17);
    for (double x : v) f << x << "\n";
  }
  for (auto name : sortNames) {
    SCOPED_TRACE(name);
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_SCREENS_REF + "/sorts.py " + name + " " + in;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::vector<sortOp> want;
    sortOp o;
    while (std::fscanf(p, "%d %d %d %lf", &o.k, &o.a, &o.b, &o.v) == 4) want.push_back(o);
    ASSERT_EQ(pclose(p), 0);
    auto got = sortRecord(name, v);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
      ASSERT_EQ(got[i].k, want[i].k) << "step " << i;
      ASSERT_EQ(got[i].a, want[i].a) << "step " << i;
      if (got[i].k != 2) {
        ASSERT_EQ(got[i].b, want[i].b) << "step " << i;
      }
      ASSERT_EQ(got[i].v, want[i].v) << "step " << i;
    }
  }
  std::filesystem::remove(in);
}

TEST(SplashParts, BootLogLinesAreTheSameEveryTime) {
  EXPECT_EQ(bootStamp(0, 0), "[   0.0000]");
  EXPECT_EQ(bootStamp(0, 1), "[   3.1000]");
  EXPECT_EQ(bootStamp(100, 0), "[   1.3700]");
  for (int j = 0; j < 50; j++) EXPECT_EQ(bootMessage(j, 1), bootMessage(j, 1));
  EXPECT_NE(bootMessage(3, 0), bootMessage(3, 1));
}

TEST(SplashParts, MockSongAndBootLog) {
  apSong s = apLayout();
  std::vector<double> xs;
  for (size_t i : s.chans) xs.push_back(s.cols[i].x);
  EXPECT_EQ(xs, (std::vector<double>{40, 296, 508, 676, 844}));
  EXPECT_EQ(s.lanes.size(), 7u);
  auto drums = apClipNotes(2, 5);
  for (double t : {0.0, 0.25, 0.5, 0.75})
    EXPECT_TRUE(std::any_of(drums.begin(), drums.end(), [&](const apNote& n) { return n.t == t && n.n == 1; })) << t;
  apCol lane;
  lane.pts = {{0, 0.2}, {2, 0.6}, {5, 0.4}};
  EXPECT_NEAR(apLaneVal(lane, 1), 0.4, 1e-12);
  EXPECT_NEAR(apLaneVal(lane, -1), 0.0, 1e-12);  // before the second point: the first segment
  EXPECT_NEAR(apLaneVal(lane, 9), 0.4, 1e-12);
}

// ---- every animation through the same contract ----

struct Anim : Splash, ::testing::WithParamInterface<int> {
  // Frames of the animation at 60 per second of pinned time, with an optional pointer path.
  std::vector<uint8_t> run(double seconds, bool pointer, int w = 0, int h = 0) {
    base::rndSeed(21);
    double w0 = spW, h0 = spH;
    pickSplash();  // a fresh clock and pointer
    spW = w0;
    spH = h0;
    splashPicked = GetParam();
    splashAnim() = splashTable[size_t(GetParam())]();
    splashOn = true;
    std::vector<uint8_t> px;
    int n = int(seconds * 60);
    for (int i = 0; i <= n; i++) {
      ui::fixedNow += 1000.0 / 60;
      if (pointer) {
        double x = 200 + 400 * std::sin(i * 0.05), y = 150 + 200 * std::cos(i * 0.04);
        splashInput(i % 40 == 5, i % 40 == 25, x, y, i % 50 == 0 ? 100 : 0);
      }
      bool last = i == n;
      if (last) {
        px = frame(w, h);
      } else {
        c->beginSize(int(spW), int(spH));
        splashDraw(*c);
        c->flush();
      }
    }
    return px;
  }
  // A fresh splash running this animation, the random source seeded.
  void startSeeded(uint64_t seed) {
    base::rndSeed(seed);
    pickSplash();
    splashAnim() = splashTable[size_t(GetParam())]();
    splashOn = true;
  }
  static double differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4) n += std::memcmp(&a[i], &b[i], 4) != 0;
    return double(n) / double(a.size() / 4);
  }
};

TEST_P(Anim, MovesOnItsOwnAndAnswersThePointer) {
  auto a = run(3.5, false);
  splashAnim() = {};
  ui::fixedNow = 10000;
  spMouse = {};
  auto b = run(4.5, false);
  EXPECT_GT(differ(a, b), 0.001) << "frames a second apart look the same";
  ui::fixedNow = 10000;
  spMouse = {};
  auto p = run(3.5, true);
  EXPECT_GT(differ(a, p), 0.0005) << "the pointer changed nothing";
}

TEST_P(Anim, StaysInsideItsSurfaceAndLeavesTheContextAsItWas) {
  // A window manager may make the window larger than the surface; the about page's header is a
  // surface of 900 x 315.98...
  for (double h : {600.0, 315.98746081504703}) {
    SCOPED_TRACE(h);
    spH = h;
    auto px = run(3.5, true, 1200, 800);
    int hy = int(std::ceil(h));
    for (int y = 0; y < 800; y += 3)
      for (int x = (y < hy ? 900 : 0); x < 1200; x += 3) ASSERT_EQ(at(px, 1200, x, y)[3], 0) << x << "," << y;
    EXPECT_TRUE(c->stack.empty());
    EXPECT_EQ(c->k, 1);
    EXPECT_EQ(c->tx, 0);
    EXPECT_EQ(c->clip, (ui::devBox{0, 0, 1200, 800}));
  }
  spH = 600;
}

TEST_P(Anim, LongRunsWithRandomInputStayFinite) {
  bool bad = false;
  watchFinite(bad);
  startSeeded(99);
  for (int i = 0; i < 600 && !bad; i++) {
    ui::fixedNow += 50;
    double x = base::rnd() * 1000 - 50, y = base::rnd() * 700 - 50;
    splashInput(base::rnd() < 0.05, base::rnd() < 0.05, x, y, base::rnd() < 0.02 ? 1e6 : 0);
    c->beginSize(900, 600);
    splashDraw(*c);
    c->flush();
  }
  EXPECT_FALSE(bad);
}

TEST_P(Anim, OddDeviceScalesDrawNothingNonFinite) {
  for (double s : {0.5, 3.0}) {
    SCOPED_TRACE(s);
    scale = s;
    bool bad = false;
    watchFinite(bad);
    startSeeded(5);
    for (int i = 0; i < 240 && !bad; i++) {
      ui::fixedNow += 1000.0 / 60;
      splashInput(i % 30 == 3, i % 30 == 20, 450 + 300 * std::sin(i * 0.1), 300 + 200 * std::cos(i * 0.13), i % 25 == 0 ? -1e6 : 0);
      splashStep();  // the title's shadow for this scale
      c->beginSize(int(std::ceil(900 * s)), int(std::ceil(600 * s)));
      splashDraw(*c);
      c->flush();
    }
    c->onFlush = nullptr;
    EXPECT_FALSE(bad);
  }
}

INSTANTIATE_TEST_SUITE_P(All17, Anim, ::testing::Range(0, 17));

TEST_F(Splash, WarpRingsWhileHeldAndOneOrangeRingAfterAFastRelease) {
  // Pixels of the hue, anti-aliased edges included (the rings are one pixel wide).
  auto orange = [&](const std::vector<uint8_t>& px) {
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 4) n += px[i] > 60 && px[i + 1] < px[i] * 0.6 && px[i + 2] < px[i] * 0.2;
    return n;
  };
  auto blue = [&](const std::vector<uint8_t>& px) {
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 4) n += px[i + 2] > 30 && px[i + 2] > 2 * px[i] && px[i + 2] > px[i + 1];
    return n;
  };
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    pickSplash();
    splashAnim() = spWarp();
    ui::fixedNow += 5000;  // past the logo
    frame();
    splashInput(false, false, 450, 300, 0);
    if (fast) splashInput(true, false, 450, 300, 0);
    for (int i = 0; i < 300; i++) {
      ui::fixedNow += 1000.0 / 60;
      c->beginSize(900, 600);
      splashDraw(*c);
      c->flush();
    }
    auto held = frame();
    if (fast) EXPECT_GT(blue(held), 1500) << "no warp rings at full speed";
    else EXPECT_LT(blue(held), 300);
    splashInput(false, fast, 450, 300, 0);
    for (int i = 0; i < 12; i++) {
      ui::fixedNow += 1000.0 / 60;
      c->beginSize(900, 600);
      splashDraw(*c);
      c->flush();
    }
    auto after = frame();
    if (fast) EXPECT_GT(orange(after), 800) << "no shock ring after a fast release";
    else EXPECT_LT(orange(after), 300);
  }
}

// ---- checks that pin single animations, through the segments they hand to the batch ----

struct Pins : Splash {
  std::vector<spBatchT> batches;  // every batch of the last frame, as it was flushed
  void SetUp() override {
    Splash::SetUp();
    spl.flushTap = [this](const spBatchT& b) { batches.push_back(b); };
  }
  void TearDown() override {
    spl.flushTap = nullptr;
    Splash::TearDown();
  }
  void start(splashT a) {
    pickSplash();
    splashAnim() = std::move(a);
    splashOn = true;
  }
  // Frames at 60 a second; only the last one's batches are kept.
  void frames(int n) {
    for (int i = 0; i < n; i++) {
      batches.clear();
      ui::fixedNow += 1000.0 / 60;
      c->beginSize(int(spW), int(spH));
      splashDraw(*c);
      c->flush();
    }
  }
  // One more frame, read back (its left `w` pixels only when given).
  std::vector<uint8_t> shot(int w = 0) {
    batches.clear();
    ui::fixedNow += 1000.0 / 60;
    return frame(w);
  }
  // Every segment of the kept batches in one colour: x1, y1, x2, y2.
  std::vector<std::array<double, 4>> segs(const std::string& colour) const {
    std::vector<std::array<double, 4>> out;
    for (auto& b : batches)
      for (size_t i = 0; i < b.n; i++)
        if (b.order[i] == colour)
          for (size_t k = 0; k + 3 < b.segs[i].size(); k += 4)
            out.push_back({b.segs[i][k], b.segs[i][k + 1], b.segs[i][k + 2], b.segs[i][k + 3]});
    return out;
  }
};

TEST_F(Pins, WarpStarZeroIsBlue) {
  // Stars go to the batch in index order, so the first colour used is star 0's.
  start(spWarp());
  for (int i = 0; i < 3; i++) {
    frames(1);
    ASSERT_FALSE(batches.empty());
    ASSERT_GT(batches[0].n, 0u);
    EXPECT_EQ(batches[0].order[0], "#2D6FD6") << "frame " << i;
  }
}

TEST_F(Pins, KirigamiPitchFollowsTheTurn) {
  struct Case {
    double turn, pitch;
  };
  // The pointer's x sets the turn, 0 at the left edge to 0.78 (a hair short of a quarter turn's
  // half, where the pitch peaks) at the right; 8 s of easing settles it.
  for (Case k : {Case{0, 30}, Case{0.78, 42.43}}) {
    SCOPED_TRACE(k.turn);
    start(spKirigami());
    splashInput(false, false, std::min(k.turn / 0.78 * spW, spW - 1e-9), 3, 0);
    frames(8 * 60);
    // Each square is four segments in one colour, in order: their starts average to its centre.
    std::vector<std::pair<double, double>> centres;
    for (auto& b : batches)
      for (size_t i = 0; i < b.n; i++)
        for (size_t q = 0; q + 15 < b.segs[i].size(); q += 16) {
          double x = 0, y = 0;
          for (int e = 0; e < 4; e++) {
            x += b.segs[i][q + size_t(e) * 4] / 4;
            y += b.segs[i][q + size_t(e) * 4 + 1] / 4;
          }
          centres.push_back({x, y});
        }
    ASSERT_GT(centres.size(), 100u);
    // The nearest other centre on the middle row.
    double best = 1e9;
    for (auto& a : centres)
      for (auto& o : centres)
        if (std::fabs(a.second - spH / 2) < 1e-6 && std::fabs(o.second - a.second) < 1e-6 && o.first > a.first)
          best = std::min(best, o.first - a.first);
    EXPECT_NEAR(best, k.pitch, 0.01);
  }
}

// The dipole's field lines in the last frame. A line's first segments are the bright ones, each
// starting where the last ended: a start no segment ends at begins a line.
int dipoleLines(const Pins& f) {
  auto bright = f.segs("#555555");
  int lines = 0;
  for (auto& a : bright) {
    bool chained = false;
    for (auto& o : bright) chained |= o[2] == a[0] && o[3] == a[1];
    lines += !chained;
  }
  return lines;
}

TEST_F(Pins, DipoleDrawsThirtySixPlusTwoLinesFromTheWanderingCharges) {
  start(spDipole());
  frames(30);
  EXPECT_EQ(dipoleLines(*this), 36 + 2);
}

TEST_F(Pins, PressesPastACapDropTheOldest) {
  auto press = [&](double x, double y) {
    splashInput(true, false, x, y, 0);
    splashInput(false, true, x, y, 0);
    frames(1);
  };
  auto away = [&] { splashInput(false, false, -50, -50, 0); };
  // Markers at the presses: a contour peak's light square while younger than a second, a placed
  // interference source's orange one.
  struct Marked {
    const char* name;
    splashCtor make;
    int presses, dropped;
    bool (*mark)(const std::array<int, 4>&);
  };
  for (Marked k : {Marked{"contour: six peaks", spContour, 7, 1, [](const std::array<int, 4>& p) { return p[0] == 0xF2; }},
                   Marked{"interference: five placed sources", spInterference, 8, 3, orangeAt}}) {
    SCOPED_TRACE(k.name);
    start(k.make());
    frames(200);
    for (int i = 0; i < k.presses; i++) press(60 + 100 * i, 80);
    away();
    auto px = shot();
    for (int i = 0; i < k.presses; i++) EXPECT_EQ(k.mark(at(px, 900, 60 + 100 * i, 80)), i >= k.dropped) << "press " << i;
  }
  {
    SCOPED_TRACE("dipole: four placed charges");
    start(spDipole());
    frames(10);
    // Presses give -, +, -, +, then - with the oldest dropped: two of each beside the wanderers.
    for (int i = 0; i < 5; i++) press(150 + 120 * i, 100);
    away();
    frames(1);
    EXPECT_EQ(dipoleLines(*this), 36 + 2 + 2 * 18 + 2);
    // Four more, all negative, push out every earlier one.
    for (int i = 0; i < 4; i++) press(210 + 120 * i, 520);
    away();
    frames(1);
    EXPECT_EQ(dipoleLines(*this), 36 + 2 + 4);
  }
}

TEST_F(Pins, FlockTrailsNeverCrossAWrappedEdge) {
  start(spFlock());
  bool crossed = false;
  int trails = 0;
  for (int s = 0; s < 40 && !crossed; s++) {
    frames(15);
    for (const char* tc : {"#333333", "#1B1B1B", "#15335F", "#15462E"})
      for (auto& g : segs(tc)) {
        trails++;
        // A step of a boid is a few pixels; a segment across the surface joins the two sides.
        crossed |= std::fabs(g[2] - g[0]) > spW / 4 || std::fabs(g[3] - g[1]) > spH / 4;
      }
  }
  EXPECT_GT(trails, 1000);
  EXPECT_FALSE(crossed);
}

// The flock stepped the plain way: every boid looks at every other one in index order, so the
// sums add up in the same order as in the animation and positions agree to the last bit.
struct flockModel {
  struct boid {
    double x, y, vx, vy;
    std::string c;
    std::vector<double> tr;
  };
  std::vector<boid> b;
  bool shock = false;
  double sx = 0, sy = 0, st = 0;

  flockModel() {
    for (int i = 0; i < 280; i++) {
      double h = 2 * M_PI * spHash(i);
      const char* c = i % 41 == 0 ? "#2D6FD6" : i % 67 == 0 ? "#2FA86B" : i % 3 == 0 ? "#BDBDBA" : "#555555";
      b.push_back({spW * spHash(i + 1), spH * spHash(i + 2), 80 * std::cos(h), 80 * std::sin(h), c, {}});
    }
    spMouseT none;
    for (int k = 0; k < 260; k++) step(0.03 * k, 0.03, none);
  }
  void step(double tau, double dt, const spMouseT& m) {
    for (size_t i = 0; i < b.size(); i++) {
      boid& p = b[i];
      double sdx = 0, sdy = 0, svx = 0, svy = 0, sepx = 0, sepy = 0;
      int n = 0;
      for (size_t j = 0; j < b.size(); j++) {
        if (j == i) continue;
        double dx = b[j].x - p.x, dy = b[j].y - p.y;
        if (dx > spW / 2) dx -= spW;
        if (dx < -spW / 2) dx += spW;
        if (dy > spH / 2) dy -= spH;
        if (dy < -spH / 2) dy += spH;
        double d2 = dx * dx + dy * dy;
        if (d2 > 2116) continue;
        sdx += dx;
        sdy += dy;
        svx += b[j].vx;
        svy += b[j].vy;
        n++;
        if (d2 < 256) {
          sepx -= 16 * dx / (1 + d2);
          sepy -= 16 * dy / (1 + d2);
        }
      }
      double ax = 25 * spNoise(0.01 * p.x, 0.01 * p.y, 0.5 * tau), ay = 25 * spNoise(0.01 * p.y + 4, 0.01 * p.x, 0.5 * tau);
      if (n > 0) {
        ax += 60 * sepx + 1.6 * (sdx / n) + 2.2 * (svx / n - p.vx);
        ay += 60 * sepy + 1.6 * (sdy / n) + 2.2 * (svy / n - p.vy);
      }
      if (m.in) {
        double l = std::hypot(p.x - m.x, p.y - m.y) + 0.01, ux = (p.x - m.x) / l, uy = (p.y - m.y) / l;
        if (m.down) {
          ax -= 260 * ux;
          ay -= 260 * uy;
        } else if (l < 130) {
          ax += 900 * (1 - l / 130) * ux;
          ay += 900 * (1 - l / 130) * uy;
        }
      }
      double cap = 150;
      if (shock) {
        double r = std::hypot(p.x - sx, p.y - sy) + 0.01;
        if (tau - st < 0.5 && r < 260) {
          ax += 2600 * (1 - r / 260) * (p.x - sx) / r;
          ay += 2600 * (1 - r / 260) * (p.y - sy) / r;
        }
        if (tau - st < 1.5) cap = 420;
      }
      p.vx += dt * ax;
      p.vy += dt * ay;
      double sp = std::hypot(p.vx, p.vy), want = spClamp(sp, 55, cap);
      p.vx *= want / sp;
      p.vy *= want / sp;
    }
    for (auto& p : b) {
      p.x = std::fmod(p.x + dt * p.vx + spW, spW);
      p.y = std::fmod(p.y + dt * p.vy + spH, spH);
      p.tr.push_back(p.x);
      p.tr.push_back(p.y);
      if (p.tr.size() > 24) p.tr.erase(p.tr.begin(), p.tr.begin() + 2);
    }
  }
};

TEST_F(Pins, FlockFollowsThePlainStepToTheLastBit) {
  // The pre-roll, then frames with the pointer away, hovering, holding a press (with its shock)
  // and hovering again; on the about page's surface too, and on one so small that the flock
  // crowds a few cells.
  struct Surface {
    double w, h;
  };
  for (Surface k : {Surface{900, 600}, Surface{900, 315.98746081504703}, Surface{130, 90}}) {
    SCOPED_TRACE(k.h);
    spW = k.w;
    spH = k.h;
    start(spFlock());
    // The constructor read the surface before the pick set it back.
    spW = k.w;
    spH = k.h;
    flockModel want;
    double prev = 0;
    for (int i = 0; i < 150; i++) {
      double x = k.w * (0.33 + 0.22 * std::sin(i * 0.07)), y = k.h * (0.5 + 0.3 * std::cos(i * 0.05));
      splashInput(i == 60, i == 100, i < 30 ? -50 : x, y, 0);
      if (i == 60) {
        want.shock = true;
        want.sx = x;
        want.sy = y;
        want.st = spNow + 7.8;
      }
      spMouseT m = spMouse;
      frames(1);
      double t = spNow, dt = i == 0 ? 0.001 : spClamp(t - prev, 0.001, 0.05);
      prev = t;
      want.step(t + 7.8, dt, m);
      if (want.shock && t + 7.8 - want.st > 1.2) want.shock = false;
      ASSERT_EQ(batches.size(), 2u);
      // The heads and the trails, colour by colour in index order.
      std::map<std::string, std::vector<double>> heads, trails;
      for (auto& p : want.b) {
        heads[p.c].insert(heads[p.c].end(), {p.x - 0.06 * p.vx, p.y - 0.06 * p.vy, p.x, p.y});
        for (size_t k = 2; k + 2 < p.tr.size(); k += 2)
          if (std::fabs(p.tr[k] - p.tr[k - 2]) + std::fabs(p.tr[k + 1] - p.tr[k - 1]) < 60)
            trails[p.c].insert(trails[p.c].end(), {p.tr[k - 2], p.tr[k - 1], p.tr[k], p.tr[k + 1]});
      }
      for (size_t q = 0; q < batches[1].n; q++)
        ASSERT_EQ(batches[1].segs[q], heads[batches[1].order[q]]) << "frame " << i << ", " << batches[1].order[q];
      ASSERT_EQ(batches[0].n, trails.size());
      for (auto& [c, v] : trails) {
        const char* tc = c == "#BDBDBA" ? "#333333" : c == "#555555" ? "#1B1B1B" : c == "#2D6FD6" ? "#15335F" : "#15462E";
        size_t q = 0;
        while (q < batches[0].n && batches[0].order[q] != tc) q++;
        ASSERT_LT(q, batches[0].n) << tc;
        ASSERT_EQ(batches[0].segs[q], v) << "frame " << i << ", " << tc;
      }
    }
  }
}

TEST_F(Pins, TruchetTileFlipsOncePerEntryOfThePointer) {
  start(spTruchet());
  frames(200);  // past the logo
  // Tile 33 (column 3, row 1) and its right neighbour 34. A tile's arcs circle either its top left
  // and bottom right corners (orientation 0) or the other two, so the middle of the arc around the
  // top left corner shows which. Only the surface's left 160 pixels are read back.
  const double cx = 105, cy = 45;
  auto ink = [&](const std::vector<uint8_t>& px, double x, double y) {
    int m = 0;
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) m = std::max(m, at(px, 160, int(x) + dx, int(y) + dy)[1]);
    return m > 25;
  };
  auto orientation = [&](const std::vector<uint8_t>& px) {
    bool tl = ink(px, cx - 15 + 15 * M_SQRT1_2, cy - 15 + 15 * M_SQRT1_2);
    bool tr = ink(px, cx + 15 - 15 * M_SQRT1_2, cy - 15 + 15 * M_SQRT1_2);
    EXPECT_NE(tl, tr) << "an idle tile shows one orientation";
    return tl ? 0 : 1;
  };
  auto pointerFlip = [&](const std::vector<uint8_t>& px) {
    int n = 0;
    for (int y = 31; y < 59; y++)
      for (int x = 92; x < 118; x++) n += orangeAt(at(px, 160, x, y));
    return n > 10;
  };
  const int o0 = orientation(frame(160));
  // The pointer wanders inside the tile, steps out to the neighbour while the tile still turns,
  // comes back and stays until long after the turn ended; then it leaves and enters once more.
  struct Move {
    double x, y;
    int frames;
  };
  const Move path[] = {{95, 35, 4}, {112, 52, 6}, {130, 45, 5}, {100, 40, 40}, {135, 40, 3}, {101, 44, 40}};
  std::vector<int> runs;  // lengths of the stretches of frames in which the tile turns orange
  std::vector<int> idle;  // its orientation whenever it is not turning
  bool was = false;
  for (const Move& mv : path)
    for (int i = 0; i < mv.frames; i++) {
      splashInput(false, false, mv.x, mv.y, 0);
      auto px = shot(160);
      bool on = pointerFlip(px);
      if (on && !was) runs.push_back(0);
      if (on) runs.back()++;
      else if (i > 0) idle.push_back(orientation(px));
      was = on;
    }
  // Two entries that found the tile idle: two turns of 0.35 s (21 frames), none restarted.
  ASSERT_EQ(runs.size(), 2u);
  for (int r : runs) EXPECT_NEAR(r, 21, 1);
  ASSERT_FALSE(idle.empty());
  EXPECT_EQ(idle.back(), o0) << "two quarter turns bring the tile back";
  EXPECT_TRUE(std::count(idle.begin(), idle.end(), 1 - o0) > 0) << "the first turn changed the tile";
}

TEST_F(Pins, PressOnAnEmptyGridCellStopsThatChannelAtTheNextBarLine) {
  // Channel 0 (x 40) plays its first clip and has no clip in row 6; channel 1 (x 296) plays too.
  ASSERT_LE(spHash(17.0 * 0 + 3.1 * 6), 0.28);
  start(spGrid());
  splashInput(false, false, 450, 30, 0);  // over the header: no automatic launches from here on
  frames(1);
  splashInput(false, false, 450, 30, -1e6);  // scrolled to the top, which holds for 4 s
  frames(233);                               // t = 3.9 s, just past the second bar line (3.75 s)
  // A channel's meter: bright while it plays, falling to nothing once it stops.
  auto meter = [&](const std::vector<uint8_t>& px, double x) { return at(px, 900, int(x + 8 + 30), 48)[0]; };
  auto px = shot();
  ASSERT_EQ(meter(px, 40), 0xF2);
  ASSERT_EQ(meter(px, 296), 0xF2);
  splashInput(true, false, 100, 60 + 44 * 6 + 20, 0);
  splashInput(false, true, 100, 60 + 44 * 6 + 20, 0);
  frames(95);  // t = 5.5 s: the third bar line is still ahead
  px = shot();
  EXPECT_EQ(meter(px, 40), 0xF2) << "stopped before the bar line";
  frames(45);  // past the line, and time for the meter to fall
  px = shot();
  EXPECT_EQ(meter(px, 40), 0x1B) << "still playing after the bar line";
  EXPECT_EQ(meter(px, 296), 0xF2) << "the stop reached another channel";
  // The stop row at the bottom: the stopped channel's square lights up, the playing one's not.
  splashInput(false, false, 450, 30, 1e6);
  frames(150);
  px = shot();
  double top = 1204 - (1240 - 600) + 8;  // the square's top with the grid scrolled to its end
  EXPECT_EQ(at(px, 900, 40 + 28, int(top + 6))[0], 0xF2);
  EXPECT_EQ(at(px, 900, 296 + 28, int(top + 6))[0], 0xBD);
}

TEST_F(Pins, PressOnABarNumberJumpsThereAtTheNextBarLineAtTheSameFraction) {
  // The playhead crosses the gap left of the first channel, where nothing else is drawn: its
  // height on the surface, found with sub-pixel weight, or -1 when it is out of view. Only the
  // surface's left 40 pixels are read back.
  auto playhead = [&](const std::vector<uint8_t>& px) {
    double s = 0, w = 0;
    for (int y = 0; y < 600; y++) {
      auto p = at(px, 40, 37, y);
      if (orangeAt(p)) {
        s += (y + 0.5) * p[0];
        w += p[0];
      }
    }
    return w > 0 ? s / w : -1.0;
  };
  // The same song twice from the same seed, the pointer over the bar numbers, the view held at
  // the top by the wheel; the second time bar number 10 is pressed.
  const int pressAt = 240, after = 160;
  std::vector<double> y[2];
  bool blinked = false;
  for (int run = 0; run < 2; run++) {
    base::rndSeed(7);
    start(spArrange());
    for (int i = 0; i < pressAt + after; i++) {
      double wheel = i % 90 == 1 ? -1e6 : 0;
      splashInput(run == 1 && i == pressAt, run == 1 && i == pressAt + 1, 10, 6 + 28 * 9 + 12, wheel);
      if (i < pressAt - 1) {
        frames(1);
        continue;
      }
      auto px = shot(40);
      y[run].push_back(playhead(px));
      // The pressed number blinks while the jump waits.
      if (run == 1 && i > pressAt)
        for (int yy = 6 + 28 * 9 + 4; yy < 6 + 28 * 9 + 17; yy++)
          for (int x = 2; x < 20; x++) blinked |= orangeAt(at(px, 40, x, yy));
    }
  }
  auto bar = [](double yc) { return int(std::floor((yc - 6) / 28)); };
  ASSERT_GT(y[0][0], 0) << "the playhead is out of view";
  int b0 = bar(y[0][0]);
  ASSERT_TRUE(b0 != 8 && b0 != 9 && b0 < 20) << "start bar " << b0;
  // Up to the bar line both runs agree; from there the pressed one plays bar 10 at the fraction
  // the other reached in its next bar.
  size_t line = 1;
  while (line < y[0].size() && bar(y[0][line]) == b0) line++;
  ASSERT_LT(line + 30, y[0].size()) << "no bar line in the frames watched";
  for (size_t i = 0; i < line; i++) EXPECT_NEAR(y[1][i], y[0][i], 1e-9) << "frame " << i << " jumped early";
  for (size_t i = line; i < line + 30; i++) {
    EXPECT_EQ(bar(y[1][i]), 9) << "frame " << i;
    EXPECT_NEAR(y[1][i] - y[0][i], 28.0 * (9 - bar(y[0][i])), 1e-6) << "frame " << i;
  }
  EXPECT_TRUE(blinked);
}

TEST_F(Pins, MockSongOnASurfaceThatHoldsItAllNeitherScrollsNorDrawsAScrollBar) {
  // 1000 wide, so the scroll bar's column (4 from the right) is clear of the song's columns.
  struct Case {
    const char* name;
    splashCtor make;
    double h;
    bool bar;
  };
  for (Case k : {Case{"grid", spGrid, 700, true}, Case{"grid", spGrid, 1240, false}, Case{"grid", spGrid, 1400, false},
                 Case{"arrange", spArrange, 700, true}, Case{"arrange", spArrange, 1126, false},
                 Case{"arrange", spArrange, 1400, false}}) {
    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(int(k.h)));
    spW = 1000;
    spH = k.h;
    bool bad = false;
    watchFinite(bad);
    auto a = k.make();
    start(a);
    spW = 1000;
    spH = k.h;
    for (int i = 0; i < 300; i++) {
      splashInput(false, false, 500, 200, i % 40 == 0 ? 1e6 : i % 40 == 20 ? -300 : 0);
      frames(1);
    }
    auto px = shot();
    c->onFlush = nullptr;
    EXPECT_FALSE(bad);
    int h = int(k.h), bar = 0, other = 0;
    for (int y = 0; y < h - 2; y++) {
      auto p = at(px, 1000, 996, y);
      bar += p == std::array<int, 4>{0x1B, 0x1B, 0x1B, 255};
      other += p[0] != 0 && p[0] != 0x1B;
    }
    EXPECT_EQ(bar > 0, k.bar);
    if (!k.bar) {
      EXPECT_EQ(other, 0);
    }
    // Unscrolled, the grid's first scene row and the arrangement's first bar are in place.
    if (!k.bar) {
      int y0 = k.make == spGrid ? 60 : 6, ink = 0;
      for (int y = y0; y < y0 + 24; y++)
        for (int x = 0; x < 40; x++) ink += at(px, 1000, x, y)[0] > 0x40;
      EXPECT_GT(ink, 5) << "the content moved";
    }
  }
}

TEST(SplashParts, CharacterFieldGrid) {
  struct Case {
    double w, h;
    int rows, cols;
  };
  for (Case k : {Case{900, 600, 34, 75}, Case{900, 315.98746081504703, 18, 75}, Case{11, 17, 1, 0},
                 Case{0, 600, 0, 0}, Case{NAN, 600, 0, 0}}) {
    auto g = spAsciiCells(k.w, k.h);
    EXPECT_EQ(g.rows, k.rows) << k.w << " x " << k.h;
    EXPECT_EQ(g.cols, k.cols) << k.w << " x " << k.h;
  }
}

}  // namespace
