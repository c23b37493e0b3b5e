// The visual effects: the light show "xm-2" lumen, an effect that passes its sound untouched and
// paints a feedback picture that dances to it.
//
// | code | device | files |
// |---|---|---|
// | "xm-2" | lumen | lumen_look.cpp, lumen_picture.cpp, lumen_shapes.cpp, lumen_analysis.cpp, lumen.cpp |
// | "xm-3" | pet | pet_genes.cpp, pet_world.cpp, pet_life.cpp, pet_pen.cpp, pet_drawing.cpp, pet_room.cpp (pet.h) |
//
// Design note. A look (`xm2Look`, lumen_look.cpp) holds everything that makes one picture differ
// from another; 32 named looks and 11 cosine palettes are built once, and the genome draws random
// looks. The picture runs on the processor, not a graphics card: two 8-bit RGBA buffers of the
// stage's pixel size take turns as the previous and the new frame. Each painted frame the
// feedback pass (lumen_picture.cpp) samples the previous frame through a zooming, turning and
// bending map, blurs, colour-rotates and fades it and adds injected light; the shape layer
// (lumen_shapes.cpp) builds triangles in a batch and rasterises them additively into the new
// frame; the display pass turns the stored light into the shown colours in a third buffer, which
// goes to the screen through one image per instance. Both passes are plain functions over
// buffers whose rows the platform's crew shares out. The analysis (lumen_analysis.cpp) reads
// the device's analyser once per painted frame into 32 bands, bass, mid, treble, a loudness and
// a beat. The device (lumen.cpp) owns the look and the four parameters, its panel and the
// picture state, and runs the picture step from its `draw` member, which is the only clock:
// a device that is not drawn analyses nothing and its picture stands still.
//
// Everything here runs on the main thread; the passes' row functions run on the crew's threads
// too, over memory the step hands them and nothing else.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"

namespace visual {

// Registers "xm-2" and "xm-3" with the device registry. Main thread, once at start.
void registerVisual();

// ---- looks (lumen_look.cpp) ----

struct xm2Look {
  double fa = 0, fb = 0, mix = 0, zoom = 1.01, rot = 0, freq = 1, sym = 0, mir = 0, blur = 1, fh = 0,
         hs = 0.03, sat = 0.9, k = 0.4;
  std::vector<int64_t> seeds{0};
  int64_t thick = 2, inj = 0, show = 0, n = 5;
  std::string pal = "rain";

  // A copy with its own seeds list (a plain copy already is one).
  xm2Look clone() const { return *this; }
  // The saved form: 19 entries, every number a float, "pal" a text, "seeds" a list.
  base::ObjP obj() const;
  bool operator==(const xm2Look&) const = default;
};

struct xm2Patch {
  std::string name;
  std::array<double, 4> p{};  // react, motion, trail, warp
  xm2Look v;
};

// A cosine palette: a + b cos(6.28318 (c t + d)) per channel.
struct xm2Pal {
  std::array<float, 3> a{}, b{}, c{}, d{};
};

using rgb = std::array<float, 3>;

// A named look from the default look, changed by the setter.
xm2Patch xm2Mk(std::string name, const std::function<void(xm2Look&)>& set, double react,
               double motion, double trail, double warp);
// The 32 named looks, in the order the device offers them.
const std::vector<xm2Patch>& xm2Patches();
// The palette names in the genome's order, and the palette of a name (null when none).
const std::array<std::string, 11>& xm2PalNames();
const xm2Pal* xm2PalFind(std::string_view name);
// A look read from its saved form over a base look; bad entries change nothing.
xm2Look xm2LookFrom(const base::Obj& o, const xm2Look& base);
// Hue in turns (any value wraps), saturation and value to red, green, blue.
rgb xm2HSV(double h, double s, double v);

// A source of uniform numbers in [0, 1) and the whole numbers drawn from it.
struct xm2Draw {
  std::function<double()> u;
  double U() const { return u(); }
  // Uniform over 0..m-1; 0 when m <= 0.
  int64_t below(int64_t m) const;
};
// The process's shared random source.
xm2Draw xm2Shared();
// A random look; every field drawn from its own range.
xm2Look xm2Genome(const xm2Draw& r = xm2Shared());
// The same draws into an existing look, reusing its storage (the device's auto cycle).
void xm2GenomeInto(xm2Look& L, const xm2Draw& r);

// The randomize ranges of react, motion, trail, warp, and the 16 words of random names.
extern const std::array<std::array<double, 2>, 4> xm2Ranges;
extern const std::array<std::string, 16> xm2Words;

// ---- analysis (lumen_analysis.cpp) ----

struct xm2Audio {
  std::array<double, 32> bands{};
  double bass = 0, mid = 0, treb = 0, bassAvg = 0, beat = 0, lvl = 0, lastBeat = 0;
  std::vector<float> spec = std::vector<float>(1024, 0.f);  // dB per bin
  std::vector<float> wave = std::vector<float>(2048, 0.f);  // latest samples, oldest first
};
// One frame's analysis of what `spec` and `wave` hold: bands, levels, loudness and the beat
// detector. True when a beat falls on this frame.
bool xm2Analyze(xm2Audio& a, double now, double dt, double react, double rate);

// ---- the picture passes (lumen_picture.cpp) ----

// The feedback pass's inputs, as 32-bit floats the way a shader would take them.
struct xm2FbU {
  float resX = 0, resY = 0, time = 0, asp = 1, zoom = 1, rot = 0, warp = 0, freq = 1, decay = 0.9f,
        blur = 1, hue = 0, sym = 0, mir = 0, fa = 0, fb = 0, mixab = 0, inj = 0, bass = 0, treb = 0,
        beat = 0, lvl = 0, hi = 0;
};
struct xm2DispU {
  float resX = 0, resY = 0, mode = 0, ph = 0, beat = 0;
  xm2Pal pal;
};
// Whether the picture passes are usable (always, on the processor).
bool xm2Shaders();
// Rows [y0, y1) of the feedback pass from src into dst, both w x h RGBA8. Any thread: they read
// only src and the uniforms and write only their own rows of dst (src and dst never overlap).
void xm2FeedbackRows(const uint8_t* src, uint8_t* dst, int w, int h, const xm2FbU& u, int y0, int y1);
void xm2DisplayRows(const uint8_t* src, uint8_t* dst, int w, int h, const xm2DispU& u, int y0, int y1);
// The whole passes, rows shared by the platform's crew; they return when every row is done.
// Main thread.
void xm2Feedback(const uint8_t* src, uint8_t* dst, int w, int h, const xm2FbU& u);
void xm2Display(const uint8_t* src, uint8_t* dst, int w, int h, const xm2DispU& u);
// The flow field f (0..19, thresholds halfway) at p, and the field number of a value.
int xm2Field(float f);

// ---- the shape layer (lumen_shapes.cpp) ----

struct xm2Vert {
  float x = 0, y = 0;  // target pixels
  float r = 0, g = 0, b = 0;
};

// Adds triangles into an RGBA8 image: pixel centres, top-left rule, one colour per triangle
// (its first vertex's), each channel saturating at 255.
// Main thread: rows in bands shared by the platform's crew.
void xm2Raster(uint8_t* dst, int w, int h, const xm2Vert* v, size_t nv, const uint32_t* idx, size_t ni);
// Only the rows [y0, y1) of the same drawing; any thread, writing only those rows.
void xm2RasterRows(uint8_t* dst, int w, int h, const xm2Vert* v, size_t nv, const uint32_t* idx, size_t ni, int y0,
                   int y1);

// The triangle batch of one instance, drawn additively into the new feedback frame.
struct xm2Batch {
  static constexpr size_t kMax = 60000;
  std::vector<xm2Vert> vs;
  std::vector<uint32_t> is;
  uint8_t* dst = nullptr;
  int dw = 0, dh = 0;
  float iw = 0, ih = 0;
  // Watches each flush before it draws (tests).
  std::function<void(const xm2Batch&)> onFlush;

  xm2Batch();
  void target(uint8_t* d, int w, int h);
  void room(size_t n);
  void put(double x, double y, const rgb& c);
  void flush();
  void seg(double x1, double y1, double x2, double y2, double w, const rgb& c);
  void blob(double x, double y, double r, const rgb& c);
  void disc(int n, double x, double y, double r, const rgb& c);
  // Points as x0, y0, x1, y1, ...; thickness a whole number.
  void strip(const std::vector<double>& pts, int64_t thick, const rgb& c);
  void loop(std::vector<double>& pts, int64_t thick, const rgb& c);
};

struct xm2Part {
  double x = 0, y = 0, vx = 0, vy = 0, l = 0, h = 0;
};

// The shape drawer's state between frames: the chaos game's point and three particle lists.
struct xm2Shapes {
  double ix = 0, iy = 0;
  std::vector<xm2Part> sparks, balls, drops;
  std::vector<double> pts;  // scratch point list

  xm2Shapes();
  // Draws one kind (outside 0..19 nothing) and flushes the batch.
  void draw(xm2Batch& b, int64_t kind, double hue, double time, double dt, double aspect,
            const xm2Look& look, const xm2Audio& a, double react, const xm2Draw& r);
};

// ---- the device (lumen.cpp) ----

devices::InstP xm2Create(devices::Host& h);

struct xm2Dev;
// The device state behind an instance made here (tests), or null.
std::shared_ptr<xm2Dev> xm2Of(const devices::Inst& in);

}  // namespace visual
