// The MIDI-out instrument's panel painted headless: the cutoff tile's curve where a Python model of
// the filter's response (numpy, written apart from the panel) puts it, for several settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "audio/audio.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "builtin/midi/midi_out.h"
#include "media/export.h"
#include "midi/midi.h"
#include "song/fixture.h"
#include "ui/paint.h"
#include "ui/widgets.h"

namespace {

struct Panel : PaintFixture {
  devices::Host h;
  devices::InstP in;
  midiout::xm1P d;
  int64_t clock = 1'000'000'000'000;

  void SetUp() override {
    PaintFixture::SetUp();
    qvtest::resetSong();
    base::settings = base::defaults();
    base::syncSET();
    midi::midiReset();
    midi::hooks = {};
    midi::out.clock = [this] { return clock; };
    auto p = std::make_unique<midi::FakePorts>();
    p->outs = {"synth"};
    p->clock = [this] { return clock; };
    midi::usePorts(std::move(p));
    midi::initMidiOut();
    h.ac = song::ac;
    h.scale = [] { return 1.0; };
    h.name = "keys";
    in = midiout::xm1Create(h);
    d = midiout::xm1Of(*in);
    ASSERT_TRUE(d);
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
  }
  void TearDown() override {
    if (in && in->el && in->el->Parent) in->el->Parent->Remove(in->el.get());
    for (auto id : h.timers) ui::clearInterval(id);
    if (in && in->dispose) in->dispose();
    in.reset();
    d.reset();
    base::drainMain();
    midi::midiReset();
    midi::out.clock = nullptr;
    PaintFixture::TearDown();
  }
  static ui::El* find(ui::El& e, const std::function<bool(ui::El&)>& f) {
    if (f(e)) return &e;
    for (auto& k : e.Kids)
      if (ui::El* r = find(*k, f)) return r;
    return nullptr;
  }
};

struct Model {
  double x, y, slope;
};

std::vector<Model> model(double cutoff, double reso, double top, double bottom, double width) {
  char cmd[512];
  std::snprintf(cmd, sizeof cmd, "echo %.17g %.17g %.17g %.17g %.17g | /usr/bin/python3 %s", cutoff, reso, top, bottom,
                width, QV_CUTOFF_MODEL);
  std::vector<Model> r;
  if (FILE* f = popen(cmd, "r")) {
    Model m{};
    while (std::fscanf(f, "%lf %lf %lf", &m.x, &m.y, &m.slope) == 3) r.push_back(m);
    pclose(f);
  }
  return r;
}

// The curve is a 2 px line: in each column of the tile's area where it runs at a slope of one or
// less, the middle of its ink (weighted by how much brighter than the tile's ground each pixel is)
// lies within 1 px of the model's height there. The headless rasteriser covers a stroke's edges in
// quarter pixels and places a straight 2 px line up to 0.8 px from where it was asked, so half a
// pixel cannot be told apart here; a wrong response, axis or clamp moves the curve by several.
constexpr double Tol = 1.0;
TEST_F(Panel, TheCutoffTileDrawsTheFilterResponseOfItsModel) {
  struct Case {
    double cutoff, reso;
  } cases[] = {{64.0 / 127, 64.0 / 127}, {0.2, 0}, {0.8, 1}, {0.5, 0.25}, {1, 0.5}, {0.35, 0.9}};
  ui::El* tile = find(*in->el, [](ui::El& e) { return e.Title.rfind("cc 74:", 0) == 0; });
  ASSERT_TRUE(tile);
  auto lum = [](const Pixels& px, int x, int y) {
    auto p = px.at(x, y);
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  };
  auto middle = [&](const Pixels& px, int x, int y0, int y1, double g) {
    double sw = 0, sy = 0;
    for (int y = y0; y <= y1; y++) {
      const double w = std::max(0.0, lum(px, x, y) - g);
      sw += w;
      sy += w * (y + 0.5);
    }
    return sw > 0 ? sy / sw : NAN;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cutoff) + " " + std::to_string(c.reso));
    d->ps[4].V = c.cutoff;
    d->ps[5].V = c.reso;
    auto px = paint(900, 600);
    ASSERT_GT(tile->ak, 0);
    const double k = tile->ak, W = tile->R.W, H = tile->R.H;
    // The tile's drawing area: 16 in from its sides, 40 below its top, 24 above its bottom.
    const double L = 16, T = 40, B = H - 24, G = W - 32;
    auto m = model(c.cutoff, c.reso, T, B, G);
    ASSERT_EQ(m.size(), size_t(G)) << "the model ran";
    int checked = 0;
    // Columns whose neighbours two either side run gently too and off the clamps: the line is
    // drawn through points 2 px apart, and its joins cut bends and corners short.
    auto gentle = [&](size_t i) {
      if (i < 3 || i + 3 >= m.size()) return false;
      for (size_t j = i - 2; j <= i + 2; j++)
        if (std::fabs(m[j].slope) > 1 || m[j].y <= T + 1 || m[j].y >= B - 1) return false;
      return true;
    };
    for (size_t i = 0; i < m.size(); i++) {
      const Model& mm = m[i];
      if (!gentle(i)) continue;
      const int X = int(std::floor(tile->ax + (L + mm.x) * k));
      const int y0 = int(tile->ay + T * k), y1 = int(std::ceil(tile->ay + B * k)) + 2;
      // The ground: the column's pixel farthest from the model's height.
      const int far = std::fabs(y0 - (tile->ay + mm.y * k)) > std::fabs(y1 - (tile->ay + mm.y * k)) ? y0 : y1;
      const double at = middle(px, X, y0, y1, lum(px, X, far));
      if (!std::isfinite(at)) {
        ADD_FAILURE() << "no curve in column " << mm.x;
        continue;
      }
      const double got = (at - tile->ay) / k;
      if (std::getenv("QV_DUMP") && (std::fabs(got - mm.y) > Tol)) {
        std::printf("col %.1f model %.3f got %.3f:", mm.x, mm.y, got);
        for (int y = int(tile->ay + mm.y * k) - 4; y <= int(tile->ay + mm.y * k) + 4; y++) std::printf(" %d:%.0f", y, lum(px, X, y));
        std::printf("\n");
      }
      EXPECT_NEAR(got, mm.y, Tol) << "column " << mm.x;
      checked++;
    }
    EXPECT_GE(checked, 4) << "some of the curve is gentle enough to read";
  }
}

// The key strip: a key is filled in slot 2 exactly while a note of its number sounds (a live note
// held, a scheduled one between its start and end), and the key painted under a point is the key
// a click there plays. Black keys are checked in their upper part, white keys below the black ones.
TEST_F(Panel, TheKeyStripLightsTheSoundingKeysWhereTheyAreHit) {
  ui::El* kc = find(*in->el, [](ui::El& e) { return e.Title == "the notes going out. click a key to send it"; });
  ASSERT_TRUE(kc);
  const double now = d->now();
  struct Case {
    const char* what;
    std::vector<midiout::xm1Ev> log;
    std::vector<int> lit;
  } cases[] = {
      {"nothing sounding", {}, {}},
      {"a live note held", {{now - 1, 0, 60, 1, true}}, {60}},
      {"a black key held", {{now - 1, 0, 61, 1, true}}, {61}},
      {"a scheduled note while it sounds", {{now - 0.5, 1, 64, 1, false}}, {64}},
      {"a note still to come", {{now + 0.5, 1, 67, 1, false}}, {}},
      {"a note that has ended", {{now - 2, 1, 69, 1, false}}, {}},
      {"a fraction rounds to its key", {{now - 1, 0, 71.6, 1, true}}, {72}},
      {"the lowest key and one far up", {{now - 1, 0, 0, 1, true}, {now - 1, 0, 113, 1, true}}, {0, 113}},
      {"a chord across both colours", {{now - 1, 0, 48, 1, true}, {now - 1, 0, 54, 1, true}, {now - 1, 0, 58, 1, true}},
       {48, 54, 58}},
  };
  auto black = [](int k) {
    const int m = k % 12;
    return m == 1 || m == 3 || m == 6 || m == 8 || m == 10;
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    d->log.assign(c.log.begin(), c.log.end());
    Pixels px = paint(900, 600);
    ASSERT_GT(kc->ak, 0);
    const double k = kc->ak, Wk = kc->R.W - 8, Hk = kc->R.H - 8, u = Wk / 75;
    std::vector<int> lit;
    for (int key = 0; key < 128; key++) {
      // The key's middle as the strip lays keys out: whites side by side, blacks over their edges.
      int whites = 0;
      for (int i = 0; i < key; i++) whites += !black(i);
      const double x = u * whites + (black(key) ? 0 : 0.5 * u);
      const double y = black(key) ? 0.3 * Hk : 0.7 * Hk;  // white keys under the octave labels' tops
      ASSERT_EQ(midiout::keyAt(x, y, Wk, Hk), key) << "the click there plays the key";
      const int X = int(kc->ax + (4 + x) * k), Y = int(kc->ay + (4 + y) * k);
      if (X >= 790) continue;  // the test's window is 800 wide: the top keys fall outside it
      if (px.is(X, Y, ui::pal[2], 12)) lit.push_back(key);
    }
    EXPECT_EQ(lit, c.lit);
  }
}

// The display of the notes going out: each note a bar at its pitch's row, from its start to its
// end on a time axis where now sits at 85 % of the width and a second is a fifth of it; a note to
// come is drawn in slot 5, one sounding in slot 3, one that has ended in slot 2.
TEST_F(Panel, TheOutDisplayDrawsEachNoteAtItsRowAndTimes) {
  ui::El* cv = find(*in->el, [](ui::El& e) { return e.None && e.R.X == 1 && e.R.Y == 1 && e.R.W > 800 && e.Paint; });
  ASSERT_TRUE(cv);
  const double now = d->now();
  struct Case {
    const char* what;
    midiout::xm1Ev e;
    int slot;
  } cases[] = {
      {"ended", {now - 3, 1, 60, 1, false}, 2},
      {"sounding", {now - 0.8, 0.9, 64, 1, false}, 3},
      {"held live", {now - 1, 0, 67, 1, true}, 3},
      {"to come", {now + 0.03, 0.1, 55, 1, false}, 5},
  };
  // All four in one log, so that the rows are the ones the whole display shows.
  d->log.clear();
  for (auto& c : cases) d->log.push_back(c.e);
  Pixels px = paint(900, 600);
  ASSERT_GT(cv->ak, 0);
  const double k = cv->ak, W = cv->R.W, H = cv->R.H;
  const auto [lo, hi] = midiout::pitchSpan(*d, now);
  EXPECT_EQ(lo, 49) << "a span of less than two octaves is widened around its middle";
  EXPECT_EQ(hi, 73);
  const double h = W - 24, nowX = 12 + 0.85 * h, v = H - 16, r = (v - 60) / (hi - lo + 1);
  auto xOf = [&](double t) { return nowX + 0.2125 * h * (t - now); };
  auto yOf = [&](double p) { return v - r * (p - lo + 1); };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double end = c.e.open ? now : c.e.t + c.e.d;
    const double x0 = std::max(12.0, xOf(c.e.t)), x1 = std::min(W - 12, xOf(end));
    const double y = yOf(std::round(c.e.n)) + 1 + (r - 2) / 2;
    const std::string& col = ui::pal[size_t(c.slot)];
    const int Y = int(cv->ay + y * k);
    auto at = [&](double x) { return int(cv->ax + x * k); };
    ASSERT_LT(at(x1), 790) << "inside the test's window";
    EXPECT_TRUE(px.is(at((x0 + x1) / 2), Y, col, 12)) << "the bar's middle";
    EXPECT_TRUE(px.is(at(x0 + 2), Y, col, 12)) << "its start";
    if (x1 <= nowX) EXPECT_TRUE(px.is(at(x1 - 2), Y, col, 12)) << "its end";
    EXPECT_FALSE(px.is(at(x0 - 3), Y, col, 12)) << "nothing before it";
    if (x1 + 3 < nowX - 1 || x1 > nowX + 2) EXPECT_FALSE(px.is(at(x1 + 3), Y, col, 12)) << "nothing after it";
    EXPECT_FALSE(px.is(at((x0 + x1) / 2), int(cv->ay + (y - r) * k), col, 12)) << "nothing on the row above";
  }
  // Whole bars, ends included: the same rectangles filled by hand over the display without notes
  // cover the same pixels of each bar's row. The renderer leaves the last pixel or two of a
  // rectangle with a fractional edge short of full colour, so an end is judged against what the
  // renderer makes of the very rectangle its times give, not against the exact coordinate.
  d->log.clear();
  Pixels ref = paint(900, 600, [&](ui::Ctx& cc) {
    for (auto& c : cases) {
      const double end = c.e.open ? now : c.e.t + c.e.d;
      const double x0 = std::max(12.0, xOf(c.e.t)), x1 = std::min(W - 12, xOf(end));
      cc.FillStyle = ui::pal[size_t(c.slot)];
      cc.FillRect(cv->ax + x0 * k, cv->ay + (yOf(std::round(c.e.n)) + 1) * k, std::max(2.0, x1 - x0) * k,
                  std::max(2.0, r - 2) * k);
    }
  });
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double end = c.e.open ? now : c.e.t + c.e.d;
    const double x0 = std::max(12.0, xOf(c.e.t)), x1 = std::min(W - 12, xOf(end));
    const int Y = int(cv->ay + (yOf(std::round(c.e.n)) + 1 + (r - 2) / 2) * k);
    const std::string& col = ui::pal[size_t(c.slot)];
    for (int X = int(cv->ax + x0 * k) - 3; X <= int(cv->ax + x1 * k) + 3; X++)
      EXPECT_EQ(px.is(X, Y, col, 12), ref.is(X, Y, col, 12)) << "column " << X;
  }
}

}  // namespace

namespace {

// How far a pixel has moved from a ground colour towards a colour: 0 at the ground, 1 at the colour.
double toward(const Pixels& px, int x, int y, const std::string& col, const std::array<int, 4>& ground) {
  const ui::rgba c = ui::parseColor(col);
  const auto p = px.at(x, y);
  const double want[3] = {c.r * 255, c.g * 255, c.b * 255};
  double num = 0, den = 0;
  for (int j = 0; j < 3; j++) {
    const double d = want[j] - ground[size_t(j)];
    num += (p[size_t(j)] - ground[size_t(j)]) * d;
    den += d * d;
  }
  return den > 0 ? num / den : 0;
}

// Columns [first, last] of a band of rows where some pixel is at least half way to the colour;
// {-1, -1} when none is.
std::pair<int, int> inkColumns(const Pixels& px, int x0, int x1, int y0, int y1, const std::string& col,
                               const std::array<int, 4>& ground) {
  int a = -1, b = -1;
  for (int x = x0; x <= x1; x++)
    for (int y = y0; y <= y1; y++)
      if (toward(px, x, y, col, ground) >= 0.5) {
        if (a < 0) a = x;
        b = x;
        break;
      }
  return {a, b};
}

// The middle of the ink of a colour along a column (or a row), weighted by how far each pixel has
// moved towards it; NaN without ink.
double inkMiddle(const Pixels& px, int fixed, int from, int to, bool column, const std::string& col,
                 const std::array<int, 4>& ground) {
  double sw = 0, s = 0;
  for (int i = from; i <= to; i++) {
    const double w = std::max(0.0, toward(px, column ? fixed : i, column ? i : fixed, col, ground));
    if (w < 0.25) continue;
    sw += w;
    s += w * (i + 0.5);
  }
  return sw > 0 ? s / sw : NAN;
}

// The inked pixel of a band farthest from the ground, and whether it is nearer to one colour than
// to another: which of two colours a text was written in.
bool writtenIn(const Pixels& px, int x0, int x1, int y0, int y1, const std::string& col, const std::string& other,
               const std::array<int, 4>& ground) {
  auto dist = [](const std::array<int, 4>& p, const ui::rgba& c) {
    const double a = p[0] - c.r * 255, b = p[1] - c.g * 255, d = p[2] - c.b * 255;
    return a * a + b * b + d * d;
  };
  double far = -1;
  std::array<int, 4> ink{};
  const ui::rgba g{ground[0] / 255.0, ground[1] / 255.0, ground[2] / 255.0, 1};
  for (int x = x0; x <= x1; x++)
    for (int y = y0; y <= y1; y++)
      if (const auto p = px.at(x, y); dist(p, g) > far) far = dist(p, g), ink = p;
  return dist(ink, ui::parseColor(col)) < dist(ink, ui::parseColor(other));
}

// The panel in a window wide enough for all of it, so that texts at its right edge are painted.
struct WidePanel : Panel {
  void SetUp() override {
    Panel::SetUp();
    if (in->el->Parent) in->el->Parent->Remove(in->el.get());
    plat::headless::stop();
    plat::headless::start(920, 620);
    ui::hooks.winSize = nullptr;  // the window of the plain panel's fixture gives way to this one
    ui::hooks.winSize = [](double& w, double& h) {
      w = 920;
      h = 620;
    };
    ui::ui.init();
    ui::ui.body->Add(in->el);
    in->layout();
  }
  void TearDown() override {
    Panel::TearDown();
    ui::hooks.winSize = nullptr;
  }
};

// Each controller tile's glyph where its value puts it, in the controller's colour while it is
// active and in the muted colour before it was moved.
TEST_F(WidePanel, EachTileDrawsItsGlyphForItsValue) {
  struct Case {
    int i;  // the tile
    double v;
    bool on;
  } cases[] = {{0, 1, true},     {0, 0.5, false}, {1, 0.3, true}, {1, 0.85, false}, {2, 0.2, true},
               {2, 64.0 / 127, true}, {2, 1, true}, {3, 0.5, true}, {3, 1, false},  {6, 0.2, true},
               {6, 0.9, true},   {7, 0.3, true},  {7, 0.7, false}};
  std::vector<ui::El*> tiles;
  for (int i = 0; i < 8; i++) {
    const std::string head = "cc " + std::to_string(midiout::ccTable[size_t(i)].cc) + ":";
    tiles.push_back(find(*in->el, [&](ui::El& e) { return e.Title.rfind(head, 0) == 0; }));
    ASSERT_TRUE(tiles.back()) << head;
  }
  const double pi = 3.14159265358979323846;
  for (const auto& c : cases) {
    SCOPED_TRACE("tile " + std::to_string(c.i) + " value " + std::to_string(c.v) + (c.on ? " active" : " idle"));
    d->ps[size_t(c.i)].V = c.v;
    d->act.fill(false);
    d->act[size_t(c.i)] = c.on;
    const Pixels px = paint(920, 620);
    const ui::El& t = *tiles[size_t(c.i)];
    ASSERT_GT(t.ak, 0);
    const double k = t.ak, W = t.R.W, H = t.R.H;
    const double L = 16, T = 40, B = H - 24, G = W - 32, M = (T + B) / 2;
    const std::string col = c.on ? *d->ps[size_t(c.i)].Color : ui::cMute();
    auto X = [&](double x) { return int(std::floor(t.ax + x * k)); };
    auto Y = [&](double y) { return int(std::floor(t.ay + y * k)); };
    // The ground: the field between the name and the glyph area, at the tile's right.
    const auto ground = px.at(X(W - 20), Y(32));
    // Where a column's (or a row's) ink of the tile colour is, in tile units.
    auto colMid = [&](double x) {
      return (inkMiddle(px, X(L + x), Y(T - 2), Y(B + 2), true, col, ground) - t.ay) / k;
    };
    auto rowMid = [&](double y) {
      return (inkMiddle(px, Y(y), X(L - 2), X(L + G + 2), false, col, ground) - t.ax) / k;
    };
    const double V = c.v, tt = G * (0.05 + 0.9 * V);
    switch (midiout::ccTable[size_t(c.i)].cc) {
      case 1:  // two periods of a sine, as high as the value: checked at its crests and troughs, which
               // the line through points 2 px apart cuts by up to a pixel
        for (double q : {0.125, 0.375, 0.625, 0.875})
          EXPECT_NEAR(colMid(q * G), M - 0.4 * (B - T) * V * std::sin(4 * pi * q), 2.0) << "at " << q;
        break;
      case 7: {  // a track filled from the bottom up to the value
        const int cx = X(L + G / 2), top = Y(B - (B - T) * V);
        EXPECT_GE(toward(px, cx, top + 2, col, ground), 0.8) << "filled below the value";
        EXPECT_LT(toward(px, cx, top - 3, col, ground), 0.5) << "not above it";
        EXPECT_TRUE(px.is(cx, top - 3, ui::pal[4], 8)) << "the track above it";
        auto [a, b] = inkColumns(px, X(L), X(L + G), Y(B - 4), Y(B - 2), col, ground);
        EXPECT_NEAR(a, t.ax + (L + G / 2 - 8) * k, 1.5) << "16 wide in the middle";
        EXPECT_NEAR(b + 1, t.ax + (L + G / 2 + 8) * k, 1.5);
        break;
      }
      case 10: {  // a square on the line across the middle, at the value
        const double sx = std::floor(0.5 + L + G * V);
        auto [a, b] = inkColumns(px, X(L - 6), X(L + G + 6), Y(M - 3), Y(M + 3), col, ground);
        EXPECT_NEAR(a, t.ax + (sx - 4) * k, 1.0);
        EXPECT_NEAR(b + 1, t.ax + (sx + 4) * k, 1.0);
        const std::string& dim = ui::pal[4];
        // The 1 px tick falls across two columns.
        const int tx = X(L + G / 2), ty = Y(M - 6);
        EXPECT_GE(toward(px, tx, ty, dim, ground) + toward(px, tx + 1, ty, dim, ground), 0.6) << "the centre tick";
        EXPECT_LT(toward(px, tx - 3, ty, dim, ground), 0.2) << "one pixel wide";
        EXPECT_TRUE(px.is(sx < L + G / 2 ? X(L + G - 3) : X(L + 3), Y(M), ui::pal[4], 8)) << "the line";
        break;
      }
      case 11:  // a parabola up to the value at the right: checked where it runs gently
        for (double x : {8.0, 16.0, 24.0, 32.0}) EXPECT_NEAR(colMid(x), B - V * (B - T) * (x / G) * (x / G), 1.2) << x;
        break;
      case 73:  // a rise over 0.6 of the attack's width, then flat near the top
        EXPECT_NEAR(rowMid((B + T + 4) / 2), L + 0.3 * tt, 1.5) << "the rise's middle";
        EXPECT_NEAR(colMid(0.6 * tt + (G - 0.6 * tt) / 2), T + 4, 1.2) << "the flat top";
        break;
      case 72:  // flat, a fall over 0.7 of the release's width from 0.3 across, flat at the bottom
        EXPECT_NEAR(colMid(0.15 * G), T + 4, 1.2) << "held";
        EXPECT_NEAR(rowMid((B + T + 4) / 2), L + 0.3 * G + 0.35 * tt, 1.5) << "the fall's middle";
        if (0.3 * G + 0.7 * tt < G - 6) EXPECT_NEAR(colMid((0.3 * G + 0.7 * tt + G) / 2), B, 1.2) << "the floor";
        break;
    }
    // The name is written in the same colour: the whole tile says whether it is active.
    double best = 0;
    for (int x = X(10); x < X(40); x++)
      for (int y = Y(14); y <= Y(26); y++) best = std::max(best, toward(px, x, y, col, ground));
    EXPECT_GT(best, 0.8) << "the name in the tile's colour";
  }
}

}  // namespace

namespace {

// The out display's texts: "out", the port's state at the right, the program and the last note
// sent, each where it is anchored, as wide as its text and in its colour; and the octave rules.
TEST_F(WidePanel, TheOutDisplayWritesItsTextsWhereTheyBelong) {
  ui::El* cv = find(*in->el, [](ui::El& e) { return e.None && e.R.X == 1 && e.R.Y == 1 && e.R.W > 800 && e.Paint; });
  ASSERT_TRUE(cv);
  const std::string long30 = "an output port named at length";
  ASSERT_EQ(long30.size(), 30u);
  struct Case {
    const char* what;
    std::string port;
    bool connected;
    int ch, prog;
    std::string last;
    std::string status;
    int statusSlot;
    std::string program;
  } cases[] = {
      {"no port", "", false, 0, -1, "", "no port", 9, "program off"},
      {"connected", "synth", true, 2, 0, "C4 100", "synth  ch 3", 5, "program 1  acoustic grand piano"},
      {"unplugged, a long name", long30, false, 15, 127, "F#2 64", long30.substr(0, 27) + ".  not connected", 9,
       "program 128  gunshot"},
  };
  const ui::Font font{false, ui::uiKit.fontSize, 0, false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    d->port = c.port;
    d->connected = c.connected;
    d->ch = c.ch;
    d->prog = c.prog;
    d->lastNote = c.last;
    d->log.clear();
    const Pixels px = paint(920, 620);
    ASSERT_GT(cv->ak, 0);
    const double k = cv->ak, W = cv->R.W, H = cv->R.H;
    auto X = [&](double x) { return int(std::floor(cv->ax + x * k)); };
    auto Y = [&](double y) { return int(std::floor(cv->ay + y * k)); };
    const auto ground = px.at(X(W / 2), Y(34));
    // A text written at (x, baseline y), left or right aligned: its ink spans its width from x.
    auto text = [&](const std::string& t, double x, double y, bool right, int slot, const char* which) {
      SCOPED_TRACE(which);
      const double w = ui::textW(t, font);
      const double a = right ? x - w : x, b = right ? x : x + w;
      const auto ink = inkColumns(px, X(a - 12), X(b + 12), Y(y - 10), Y(y + 3), ui::pal[size_t(slot)], ground);
      if (t.empty()) {
        EXPECT_EQ(ink.first, -1) << "nothing written";
        return;
      }
      EXPECT_NEAR(ink.first, cv->ax + a * k, 2.0) << "starts";
      EXPECT_NEAR(ink.second + 1, cv->ax + b * k, 2.0) << "ends";
      const std::string& other = ui::pal[size_t(slot == 9 ? 5 : 9)];
      EXPECT_TRUE(writtenIn(px, ink.first, ink.second, Y(y - 10), Y(y + 3), ui::pal[size_t(slot)], other, ground))
          << "in slot " << slot;
    };
    text("out", 12, 24, false, 2, "the title");
    text(c.status, W - 12, 24, true, c.statusSlot, "the port");
    text(c.program, 12, 44, false, 5, "the program");
    text(c.last, W - 12, 44, true, 2, "the last note");
    // No notes lately: pitches 48..72, a rule and a name at each C.
    const double v = H - 16, r = (v - 60) / 25;
    for (int A : {48, 60, 72}) {
      SCOPED_TRACE(A);
      const double y = r + std::floor(0.5 + v - r * (A - 48 + 1));
      const int yy = Y(y), mid = X(W / 2);
      EXPECT_GE(toward(px, mid, yy, ui::pal[4], ground) + toward(px, mid, yy + 1, ui::pal[4], ground), 0.6) << "the rule";
      EXPECT_LT(toward(px, mid, yy - 3, ui::pal[4], ground), 0.2) << "one pixel high";
      text(ui::noteName(A), 16, y - 4, false, 4, "the octave's name");
    }
  }
}

// The bar's port button and values: each label centred on its control, as wide as its text; the
// port in the muted colour while the chosen port is not connected.
TEST_F(WidePanel, TheBarLabelsItsControls) {
  ui::Btn* port = nullptr;
  find(*in->el, [&](ui::El& e) {
    if (e.Class == "tb" && static_cast<ui::Btn&>(e).W == 176) port = &static_cast<ui::Btn&>(e);
    return port != nullptr;
  });
  ASSERT_TRUE(port);
  auto txt = [&](const std::string& tip) {
    ui::El* e = find(*in->el, [&](ui::El& x) { return x.Class == "span" && x.Title.rfind(tip, 0) == 0; });
    return static_cast<ui::Txt*>(e);
  };
  ui::Txt *ch = txt("channel:"), *prog = txt("program:"), *bend = txt("bend range:");
  ASSERT_TRUE(ch && prog && bend);
  const std::string long30 = "an output port named at length";
  struct Case {
    const char* what;
    std::string port;
    bool connected;
    int ch, prog, range;
    std::string portText, chText, progText, bendText;
    bool muted;
  } cases[] = {
      {"no port", "", false, 0, -1, 2, "no port", "ch 1", "prg off", "bend 2", false},
      {"connected", "synth", true, 9, 0, 12, "synth", "ch 10", "prg 1", "bend 12", false},
      {"unplugged, a long name", long30, false, 15, 127, 48, long30.substr(0, 23) + ".", "ch 16", "prg 128", "bend 48",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    d->port = c.port;
    d->connected = c.connected;
    d->ch = c.ch;
    d->prog = c.prog;
    d->range = c.range;
    const Pixels px = paint(920, 620);
    auto label = [&](ui::El& e, const std::string& want, const std::string& got, const ui::Font& f,
                     const std::string& col, const std::string& other) {
      SCOPED_TRACE(want);
      EXPECT_EQ(got, want);
      ASSERT_GT(e.ak, 0);
      const double k = e.ak;
      const int y0 = int(e.ay + 2 * k), y1 = int(e.ay + (e.R.H - 2) * k);
      // The ground beside the control, in the bar.
      const auto ground = px.at(int(e.ax - 3 * k), int(e.ay + e.R.H * k / 2));
      const auto ink = inkColumns(px, int(e.ax + 2 * k), int(e.ax + (e.R.W - 2) * k), y0, y1, col, ground);
      ASSERT_GE(ink.first, 0) << "written";
      const double w = ui::textW(want, f) * k, mid = e.ax + e.R.W * k / 2;
      EXPECT_NEAR((ink.first + ink.second + 1) / 2.0, mid, 2.0) << "centred";
      EXPECT_NEAR(ink.second + 1 - ink.first, w, 3.0) << "as wide as its text";
      EXPECT_TRUE(writtenIn(px, ink.first, ink.second, y0, y1, col, other, ground));
    };
    label(*port, c.portText, port->text(), port->F, c.muted ? ui::cMute() : ui::cWhite(),
          c.muted ? ui::cWhite() : ui::cMute());
    for (ui::Txt* t : {ch, prog, bend})
      label(*t, t == ch ? c.chText : t == prog ? c.progText : c.bendText, t->Fn ? t->Fn() : t->S, t->F, ui::cWhite(),
            ui::cMute());
  }
}

}  // namespace

namespace {

// A panic (here a change of channel) cuts the notes logged before it; notes scheduled after it,
// before the display was painted again, stay and are drawn.
TEST_F(Panel, NotesScheduledAfterAPanicOutliveTheNextPaint) {
  d->setPort("synth");
  d->trigger(60, 0.8, 0, 5);
  d->setCh(3);
  d->trigger(62, 0.8, 0.2, 0.3);
  d->trigger(64, 0.8, 0, 0.5);
  paint(900, 600);
  ASSERT_EQ(d->log.size(), 3u);
  EXPECT_FALSE(d->log[0].open);
  EXPECT_NEAR(d->log[0].d, 0.02, 1e-9) << "the note before the panic ends with it";
  EXPECT_EQ(d->log[1].n, 62);
  EXPECT_EQ(d->log[1].d, 0.3) << "the note to come keeps its length";
  EXPECT_EQ(d->log[2].d, 0.5) << "the sounding one too";
}

}  // namespace
