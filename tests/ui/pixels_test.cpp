// Painting on the headless renderer: coverage of sharp and soft edges, clipping to elements, text
// ink, layers composited with premultiplied alpha, and golden images of a small scene in each
// kind of theme and every skin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "plat/fixture.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace ui::fontdata {
// The embedded font files, declared here so that a test can load one good face beside a broken
// one.
extern const unsigned char regular[];
extern const size_t regularSize;
extern const unsigned char medium[];
extern const size_t mediumSize;
}  // namespace ui::fontdata

namespace {

constexpr double pi = 3.14159265358979323846;

struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> p;
  // There is no bounds check, so callers must stay inside the image. Rows follow each other at
  // four bytes a pixel: in an image 40 wide, (1, 2) starts at byte 324.
  const uint8_t* at(int x, int y) const { return &p[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
};

Pixels read(const plat::Image& img) {
  Pixels px;
  px.w = img.width();
  px.h = img.height();
  px.p.resize(size_t(px.w) * size_t(px.h) * 4);
  img.readPixels(px.p.data());
  return px;
}

struct Paint : ::testing::Test {
  std::unique_ptr<ui::Ctx> c;
  void SetUp() override {
    plat::headless::start(64, 48);
    ASSERT_EQ(ui::loadFonts(), "");
    c = ui::newCtx();
  }
  void TearDown() override {
    // The context is let go while the renderer it was made under is still running.
    c.reset();
    // Skin and theme are global. The golden test ends on its last case, so the defaults are put
    // back here for whatever runs next.
    ui::uiKit.skin = "flat";
    ui::uiKit.theme("dark", 1);
    plat::headless::stop();
  }
  // Paints on a black image of w x h and reads it back.
  Pixels paint(int w, int h, const std::function<void(ui::Ctx&)>& fn) {
    plat::Image img(w, h);
    // On opaque black, the channel of a white shape reads directly as its coverage: half a pixel
    // covered gives about 128.
    img.fill({0, 0, 0, 1});
    c->begin(img);
    fn(*c);
    // Drawing is gathered in the context, so it has to be flushed into the image before the pixels
    // are read.
    c->flush();
    return read(img);
  }
};

// Sums one colour channel, red by default, as fractions of 255. For a shape with full red on black
// this is its area in pixels, so a test can compare it with plain geometry.
double alphaSum(const Pixels& px, int channel = 0) {
  double s = 0;
  for (int y = 0; y < px.h; y++)
    for (int x = 0; x < px.w; x++) s += px.at(x, y)[channel] / 255.0;
  return s;
}

}  // namespace

TEST_F(Paint, SharpRectanglesCoverTheirPixelsExactly) {
  Pixels px = paint(40, 30, [](ui::Ctx& c) {
    c.FillStyle = "#ff8000";
    c.FillRect(10, 5, 20, 10);
  });
  // The rectangle covers columns 10 to 29 and rows 5 to 14. Both corner pixels must be full, and
  // the neighbours at 9, 30 and row 15 untouched.
  EXPECT_EQ(px.at(10, 5)[0], 255);
  EXPECT_EQ(px.at(10, 5)[1], 128);
  EXPECT_EQ(px.at(29, 14)[0], 255);
  EXPECT_EQ(px.at(9, 5)[0], 0);
  EXPECT_EQ(px.at(30, 14)[0], 0);
  EXPECT_EQ(px.at(10, 15)[0], 0);
  EXPECT_NEAR(alphaSum(px), 200, 1e-9);
}

TEST_F(Paint, SoftEdgesCoverByArea) {
  Pixels half = paint(40, 30, [](ui::Ctx& c) {
    c.FillStyle = "#ffffff";
    // From 10.5 to 30.5, columns 10 and 30 are half covered and the 19 between them are full. A
    // row still adds up to 20 and the ten rows to 200.
    c.FillRect(10.5, 5, 20, 10);
  });
  EXPECT_NEAR(half.at(10, 8)[0], 128, 3);
  EXPECT_EQ(half.at(11, 8)[0], 255);
  EXPECT_NEAR(half.at(30, 8)[0], 128, 3);
  EXPECT_NEAR(alphaSum(half), 200, 2);
  Pixels disc = paint(60, 60, [](ui::Ctx& c) { c.circleFill("#ffffff", 30.3, 29.6, 20); });
  // The polygon lies inside the circle by at most 0.2 pixels.
  EXPECT_NEAR(alphaSum(disc), pi * 400, pi * 400 * 0.02);
  Pixels ring = paint(60, 60, [](ui::Ctx& c) { c.circleStroke("#ffffff", 30, 30, 20, 2); });
  // The area of a thin ring is its circumference times its width, here about 251 pixels, with 4
  // percent allowed.
  EXPECT_NEAR(alphaSum(ring), 2 * pi * 20 * 2, 2 * pi * 20 * 2 * 0.04);
  EXPECT_EQ(ring.at(30, 30)[0], 0);
  Pixels hair = paint(40, 30, [](ui::Ctx& c) {
    c.StrokeStyle = "#ffffff";
    // A line thinner than a pixel has to become fainter instead of wider: 30 long and 0.5 wide
    // must add up to 15.
    c.LineWidth = 0.5;
    c.BeginPath();
    c.MoveTo(5, 10.5);
    c.LineTo(35, 10.5);
    c.Stroke();
  });
  EXPECT_NEAR(alphaSum(hair), 30 * 0.5, 1);
}

TEST_F(Paint, ConcaveShapesFillOnlyTheirInside) {
  Pixels px = paint(60, 60, [](ui::Ctx& c) {
    c.FillStyle = "#ffffff";
    // An L made of a 40 by 10 bar and a 10 by 30 leg, 700 pixels in all. The path is left open,
    // and Fill() joins the last point to the first.
    c.BeginPath();
    c.MoveTo(10, 10);
    c.LineTo(50, 10);
    c.LineTo(50, 20);
    c.LineTo(20, 20);
    c.LineTo(20, 50);
    c.LineTo(10, 50);
    c.Fill();
  });
  EXPECT_EQ(px.at(15, 45)[0], 255);
  EXPECT_EQ(px.at(45, 15)[0], 255);
  EXPECT_EQ(px.at(35, 35)[0], 0);  // the notch stays empty
  // The ramp of a concave shape lies wholly outside it: half a pixel along its 140 of edge.
  EXPECT_NEAR(alphaSum(px), 700 + 70, 14);
}

TEST_F(Paint, PaintersAreClippedToTheirElements) {
  // The element tree and its hooks are global. This test works on fresh ones and leaves fresh ones
  // behind, so its panel and hooks do not reach another test.
  ui::ui = ui::UI{};
  ui::hooks = ui::Hooks{};
  ui::hooks.winSize = [](double& w, double& h) {
    w = 64;
    h = 48;
  };
  // Two device pixels to a unit: the 64 by 48 window fills an image of 128 by 96.
  ui::hooks.dpr = [] { return 2.0; };
  ui::ui.init();
  auto panel = ui::newEl("panel");
  // In device pixels the panel runs from (20, 16) to (60, 46), both ends exclusive. That is the 40
  // by 30 area counted below.
  panel->R = {10, 8, 20, 15};
  panel->Clip = true;
  ui::ui.body->Add(panel);
  auto kid = ui::newEl("kid");
  // The child reaches past its parent on all four sides, so the white area can end at the panel's
  // edges only through clipping.
  kid->R = {-10, -10, 100, 100};
  kid->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = "#ffffff";
    c.FillRect(0, 0, e.R.W, e.R.H);
  };
  panel->Add(kid);
  ui::ui.layoutDone();
  Pixels px = paint(128, 96, [](ui::Ctx& c) { ui::ui.paint(c, *ui::ui.body); });
  EXPECT_EQ(px.at(20, 16)[0], 255);
  EXPECT_EQ(px.at(59, 45)[0], 255);
  EXPECT_EQ(px.at(19, 30)[0], 0);
  EXPECT_EQ(px.at(60, 30)[0], 0);
  EXPECT_EQ(px.at(30, 46)[0], 0);
  EXPECT_NEAR(alphaSum(px), 40 * 30, 1e-9);
  ui::ui = ui::UI{};
  ui::hooks = ui::Hooks{};
}

// Frames of the screen painted through a context: whatever a frame changes reaches the screen,
// however small (a pixel's move, a colour's one step, a text, an image's pixels), and a frame whose
// picture is the last one's redraws nothing (the image is filled anew on every frame, with the
// same pixels but for the one case).
TEST_F(Paint, AFrameShowsWhatChangedAndRedrawsNothingElse) {
  FnGame game;
  // The screen is dereferenced on the next line, so a failed step has to end the test here.
  ASSERT_TRUE(plat::headless::step(game, {}));
  plat::Image& screen = *plat::headless::screen();
  // With the check on, frameDamage() also reports a mismatch against the frame painted whole. It
  // is switched off again at the end of the test.
  plat::checkFrameDamage(true);
  // Holds what a case may alter. The defaults are the picture that each case starts from.
  struct Scene {
    double x = 4;
    std::string colour = "#808080", text = "level 10";
    uint8_t dot = 40;
  };
  plat::Image pic(8, 8);
  std::vector<uint8_t> px(8 * 8 * 4, 255);
  const ui::Font font{false, 11, 0, false};
  auto frame = [&](const Scene& s) {
    c->begin(screen);
    {
      // The block matters: the frame object must be destroyed before frameDamage() is asked what
      // the frame did.
      ui::screenFrame f(*c);
      c->FillStyle = "#101010";
      c->FillRect(0, 0, 64, 48);
      c->FillStyle = s.colour;
      c->FillRect(s.x, 4, 10, 10);
      c->drawText(s.text, font, "#ffffff", "left", 2, 24);
      // The red byte of the pixel at (5, 3), byte 116 of the buffer. The other bytes stay at 255,
      // so a change of dot alters a single byte of the picture.
      px[(3 * 8 + 5) * 4] = s.dot;
      pic.writePixels(px.data());
      c->drawImage(pic, 40, 36);
    }
    return plat::frameDamage();
  };
  struct Case {
    const char* what;
    void (*change)(Scene&);
    bool shows;
  };
  const Case cases[] = {
      {"the same drawing", [](Scene&) {}, false},
      {"a square moved by one pixel", [](Scene& s) { s.x = 5; }, true},
      {"a colour one step lighter", [](Scene& s) { s.colour = "#818181"; }, true},
      {"a text", [](Scene& s) { s.text = "level 11"; }, true},
      {"an image's pixel", [](Scene& s) { s.dot = 41; }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case starts from a whole redraw and two frames of the default scene. What the previous
    // case changed is then already gone from the screen and cannot count as damage in the frame
    // under test.
    plat::redrawWhole();
    frame(Scene{});
    frame(Scene{});
    const Pixels before = read(screen);
    Scene next;
    k.change(next);
    const plat::FrameDamage d = frame(next);
    EXPECT_EQ(d.mismatch, 0) << "the screen shows the frame as painted whole";
    const Pixels after = read(screen);
    if (k.shows) {
      EXPECT_GT(d.ran, 0);
      EXPECT_NE(after.p, before.p) << "the change reaches the screen";
    } else {
      // For an unchanged picture it is not enough that the pixels are equal. The counts must be
      // zero too, since a needless redraw would give the same pixels.
      EXPECT_EQ(d.tiles, 0);
      EXPECT_EQ(d.ran, 0);
      EXPECT_EQ(after.p, before.p);
    }
  }
  plat::checkFrameDamage(false);
}

TEST_F(Paint, TextInkStandsOnTheBaseline) {
  auto draw = [&](const ui::Font& f) {
    // The pen starts at x = 20 with the baseline at y = 30. An H has no descender, so ink in row
    // 30 or below would mean a misplaced baseline.
    return paint(60, 40, [&](ui::Ctx& c) { c.drawText("H", f, "#ffffff", "left", 20, 30); });
  };
  Pixels reg = draw({false, 22, 0, false});
  Pixels med = draw({false, 22, 0, true});
  double ink = 0;
  for (int y = 0; y < reg.h; y++)
    for (int x = 0; x < reg.w; x++) {
      int v = reg.at(x, y)[0];
      ink += v;
      if (v > 0) {
        EXPECT_GE(x, 20) << y;
        EXPECT_LT(x, 34) << y;
        EXPECT_LT(y, 30) << x;
        EXPECT_GE(y, 12) << x;
      }
    }
  EXPECT_GT(ink, 0);
  // Both stems run the whole cap height, down to the row above the baseline.
  EXPECT_GT(reg.at(22, 15)[0], 200);
  // Row 29 is the last one above the baseline. Columns 22 and 29 run through the two stems.
  EXPECT_GT(reg.at(22, 29)[0], 200);
  EXPECT_GT(reg.at(29, 29)[0], 200);
  EXPECT_EQ(reg.at(22, 30)[0], 0);
  EXPECT_NE(med.p, reg.p) << "Medium is a face of its own";
}

TEST_F(Paint, ABrokenMediumFaceDrawsRegular) {
  // The two fonts differ in the last flag alone, so a difference between their pictures can come
  // only from the face.
  ui::Font reg{false, 22, 0, false}, med{false, 22, 0, true};
  auto draw = [&](const ui::Font& f) {
    return paint(60, 40, [&](ui::Ctx& c) { c.drawText("Hm", f, "#ffffff", "left", 10, 30); });
  };
  const uint8_t junk[] = "definitely not a TrueType font";
  // A broken Medium is not an error: the load still returns an empty string, and text asked for in
  // Medium comes out the same as Regular.
  ASSERT_EQ(ui::loadFontsFrom(ui::fontdata::regular, ui::fontdata::regularSize, junk, sizeof junk), "");
  Pixels a = draw(reg), b = draw(med);
  EXPECT_EQ(a.p, b.p);
  // A broken Regular face is reported and draws nothing.
  std::string e = ui::loadFontsFrom(junk, sizeof junk, ui::fontdata::medium, ui::fontdata::mediumSize);
  // rfind with position 0 tests for a prefix. The prefix is 24 characters long, so a greater size
  // means that a reason follows it.
  EXPECT_EQ(e.rfind("jetbrains mono regular: ", 0), 0u) << e;
  EXPECT_GT(e.size(), 24u);
  EXPECT_EQ(ui::textW("abc", reg), 0);
  EXPECT_EQ(alphaSum(draw(reg)), 0);
  EXPECT_EQ(ui::loadFonts(), e) << "start-up reads the faces once";
  // loadFonts() now repeats the failure instead of reading again. Without this reload of both good
  // faces, the ASSERT in the SetUp of later tests in this process would fail.
  ASSERT_EQ(ui::loadFontsFrom(ui::fontdata::regular, ui::fontdata::regularSize, ui::fontdata::medium,
                              ui::fontdata::mediumSize),
            "");
  EXPECT_NE(draw(med).p, a.p);
}

TEST_F(Paint, LayersCompositedPremultipliedMatchDirectPainting) {
  // Translucent fills, soft edges, a curve and text overlap here, so many pixels of the layer hold
  // a partial alpha.
  auto scene = [](ui::Ctx& c) {
    c.circleFill("rgba(255,80,0,.8)", 20.3, 20.7, 12);
    c.box("#2fa86b", "#f2f2f0", 14.5, 24.25, 30, 16, 5);
    c.StrokeStyle = "rgba(255,255,255,.6)";
    c.LineWidth = 1.5;
    c.BeginPath();
    c.MoveTo(2, 40);
    c.QuadraticCurveTo(30, -10, 60, 44);
    c.Stroke();
    c.drawText("mix", {false, 11, 0, false}, "#ffffff", "left", 30, 14);
  };
  const plat::Color bg{0.1f, 0.15f, 0.3f, 1};
  plat::Image direct(64, 48), layer(64, 48), composed(64, 48);
  direct.fill(bg);
  c->begin(direct);
  scene(*c);
  c->flush();
  // The layer starts transparent, so it ends up holding colours already scaled by their alpha.
  layer.clear();
  c->begin(layer);
  scene(*c);
  c->flush();
  composed.fill(bg);
  // Premultiplied blending adds the layer's colour as it stands to the background times one minus
  // alpha. Straight blending would apply the alpha twice: white at half coverage over black would
  // give 0.25 instead of 0.5.
  composed.drawImage(layer, 0, 0, {1, 1, 1, 1}, plat::Blend::Premultiplied);
  Pixels a = read(direct), b = read(composed);
  int worst = 0;
  // The largest difference in a single byte. The few steps allowed leave room for rounding, as the
  // layer's route rounds at different points than direct painting.
  for (size_t i = 0; i < a.p.size(); i++) worst = std::max(worst, std::abs(int(a.p[i]) - int(b.p[i])));
  EXPECT_LE(worst, 3);
}

// ---- golden images ----

namespace {

#ifndef QV_GOLDEN_DIR
// Without a directory from the build, the goldens are looked for in the working directory.
#define QV_GOLDEN_DIR "."
#endif

// A few of each primitive, in palette colours only.
void goldenScene(ui::Ctx& c) {
  const ui::Font plain{false, 11, 0, false}, mono{true, 11, 0, false}, med{false, 10, 0.1, true};
  c.FillStyle = ui::pal[17];
  c.FillRect(0, 0, 128, 96);
  c.plate("pane", 3, 3, 122, 90, 8);
  // knownPixels() below repeats coordinates from this scene, so moving a shape here means changing
  // them there. This rectangle ends at (27, 19), which makes (26, 18) its last pixel.
  c.FillStyle = ui::pal[0];
  c.FillRect(9, 9, 18, 10);
  c.FillStyle = ui::pal[1];
  c.FillRect(30.5, 9.25, 18, 10);
  c.box(ui::pal[13], ui::pal[8], 52, 8, 32, 14, 5);
  c.circleFill(ui::pal[3], 101, 16, 7);
  c.circleStroke(ui::pal[6], 101, 16, 9.5, 1);
  c.FillStyle = ui::pal[2];
  // The point at (24, 40) lies inward, so this outline tests a concave fill with slanted edges.
  c.BeginPath();
  c.MoveTo(9, 38);
  c.LineTo(30, 28);
  c.LineTo(24, 40);
  c.LineTo(35, 50);
  c.LineTo(11, 49);
  c.ClosePath();
  c.Fill();
  c.StrokeStyle = ui::pal[0];
  c.LineWidth = 2;
  c.LineCap = "round";
  c.BeginPath();
  c.Arc(56, 44, 10, pi, 2 * pi);
  c.Stroke();
  // The cap style stays set in the context, so it goes back to "butt" before the next stroke.
  c.LineCap = "butt";
  c.StrokeStyle = ui::pal[5];
  c.LineWidth = 1.5;
  c.BeginPath();
  c.MoveTo(72, 50);
  c.QuadraticCurveTo(86, 20, 100, 50);
  c.LineTo(118, 30);
  c.Stroke();
  c.rule(9, 55, 110);
  c.up("", 9, 60, 40, 16, 3);
  c.domText("play", plain, ui::pal[5], "center", 9, 60, 40, 16);
  c.down("", 54, 60, 64, 16, 3);
  c.drawText("-> 120.0", mono, ui::pal[6], "right", 114, 72);
  c.drawText("gain", med, ui::pal[9], "left", 10, 90);
  c.cap(ui::pal[3], 90, 80, 28, 10, 2);
}

// Pixels of the golden scene whose colour follows from the palette and the geometry alone, so a
// renderer that drifts fails even against goldens it wrote itself.
struct Known {
  int x, y;
  ui::rgba want;
  const char* what;
};

std::vector<Known> knownPixels(const std::string& skin) {
  // Reads the palette as it is now, so knownPixels() must be called after the theme of the case
  // has been set.
  auto slot = [](int i) { return ui::parseColor(ui::pal[size_t(i)]); };
  // Lays one opaque colour over another at coverage a. The result is opaque: white over black at
  // 0.5 gives 0.5 in each channel.
  auto over = [](ui::rgba top, ui::rgba under, float a) {
    return ui::rgba{top.r * a + under.r * (1 - a), top.g * a + under.g * (1 - a),
                    top.b * a + under.b * (1 - a), 1};
  };
  // The plate's face: the flat skin fills its box with slot 7, the others with slot 16.
  ui::rgba plate = slot(skin == "flat" ? 7 : 16);
  return {
      {1, 1, slot(17), "the backdrop, outside the plate"},
      {60, 40, plate, "the plate's face"},
      {15, 14, slot(0), "inside the rectangle on whole pixels"},
      {26, 18, slot(0), "its last pixel, bottom right"},
      {27, 14, plate, "the pixel right of it"},
      {40, 14, slot(1), "inside the rectangle off the grid"},
      // Its left and right edges at 30.5 and 48.5 cover half of their pixels.
      {30, 14, over(slot(1), plate, 0.5f), "its left edge"},
      {48, 14, over(slot(1), plate, 0.5f), "its right edge"},
      {101, 16, slot(3), "the centre of the disc"},
  };
}

// Reads a binary PPM with 255 levels. A missing file, another format or too few pixel bytes return
// false, and out is left untouched because it is filled only after the whole read has succeeded.
bool readPPM(const std::string& path, Pixels& out) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  if (!(f >> magic >> w >> h >> max) || magic != "P6" || max != 255 || w <= 0 || h <= 0) return false;
  // Exactly one byte separates the header from the pixels. Skipping white space in general could
  // swallow pixel bytes that happen to look like it.
  f.get();
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  if (!f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return false;
  out.w = w;
  out.h = h;
  out.p.resize(size_t(w) * size_t(h) * 4);
  // Three bytes become four with an opaque alpha, so the result can be compared index by index
  // with a picture read from an image.
  for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
    out.p[i * 4] = rgb[i * 3];
    out.p[i * 4 + 1] = rgb[i * 3 + 1];
    out.p[i * 4 + 2] = rgb[i * 3 + 2];
    out.p[i * 4 + 3] = 255;
  }
  return true;
}

// Writes the form that readPPM() accepts. The alpha byte is dropped.
void writePPM(const std::string& path, const Pixels& px) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << px.w << " " << px.h << "\n255\n";
  for (size_t i = 0; i < size_t(px.w) * size_t(px.h); i++) f.write(reinterpret_cast<const char*>(&px.p[i * 4]), 3);
}

}  // namespace

TEST_F(Paint, GoldenScenesInEachKindOfThemeAndSkin) {
  struct Case {
    const char *theme, *skin;
  };
  const Case cases[] = {{"dark", "flat"}, {"nord", "rack"}, {"solarized-light", "soft"}, {"dim", "bevel"}};
  // Being set is enough: even an empty value switches to writing the goldens.
  bool update = std::getenv("QV_UPDATE_GOLDEN") != nullptr;
  for (const Case& k : cases) {
    // The skin is set before theme() is called, the same order as in TearDown().
    ui::uiKit.skin = k.skin;
    ui::uiKit.theme(k.theme, 1);
    Pixels got = paint(128, 96, goldenScene);
    std::string name = std::string(k.theme) + "-" + k.skin + ".ppm";
    // These checks run when goldens are being written too, so a wrong colour is reported even
    // then.
    for (const Known& p : knownPixels(k.skin)) {
      const uint8_t* q = got.at(p.x, p.y);
      float want[3] = {p.want.r, p.want.g, p.want.b};
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(q[c], want[c] * 255, 2.5)
            << name << ": " << p.what << " at (" << p.x << ", " << p.y << "), channel " << c;
    }
    std::string path = std::string(QV_GOLDEN_DIR) + "/" + name;
    if (update) {
      writePPM(path, got);
      continue;
    }
    Pixels want;
    // A missing golden ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(readPPM(path, want)) << path << " (QV_UPDATE_GOLDEN=1 writes it)";
    // The loop below indexes both pictures with the size of one, so the sizes have to agree first.
    ASSERT_EQ(want.w, got.w);
    ASSERT_EQ(want.h, got.h);
    // Small differences of rasterisation are allowed; a shape out of place or a wrong colour is
    // not.
    int off = 0;
    double total = 0;
    for (size_t i = 0; i < got.p.size(); i += 4)
      for (size_t j = 0; j < 3; j++) {
        int d = std::abs(int(got.p[i + j]) - int(want.p[i + j]));
        total += d;
        if (d > 24) {
          off++;
          break;
        }
      }
    // Averaged over the colour channels: 128 x 96 x 3 = 36864 of them.
    double mean = total / double(got.p.size() / 4 * 3);
    // Up to 61 of the 12288 pixels may be far off. The mean catches the other kind of drift, a
    // slight shift of colour over a large area that no single pixel would show.
    bool ok = off <= got.w * got.h / 200 && mean < 1.0;
    // Written to the working directory and not beside the goldens, so a failing run leaves the
    // reference picture as it was.
    if (!ok) writePPM(name + ".actual.ppm", got);
    EXPECT_TRUE(ok) << name << ": " << off << " pixels off, mean difference " << mean
                    << " (this run's picture: " << name << ".actual.ppm)";
  }
}
