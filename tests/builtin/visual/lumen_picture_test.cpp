// The lumen's picture passes against the Python model: the feedback pass over generated sources
// of odd sizes through every field, mirror, kaleidoscope, zoom, turn, blur, colour turn, decay
// and light, and the display pass through every colour mode, palette and beat. Plus the cases
// that need no model: row splits, bad numbers and the pass's exact values at a few pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "builtin/visual/visual.h"
#include "builtin/visual/ref_run.h"

using namespace visual;

namespace {

// A smooth gradient with a little noise, every channel different, opaque.
std::vector<uint8_t> source(int w, int h, uint32_t seed) {
  // Four bytes a pixel, row after row from the top, so pixel (x, y) starts at byte (y * w + x) *
  // 4.
  std::vector<uint8_t> v(size_t(w) * size_t(h) * 4);
  uint32_t s = seed;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &v[(size_t(y) * size_t(w) + size_t(x)) * 4];
      // The unsigned product wraps modulo 2^32, which is well defined, so a seed gives the same
      // picture on each run. The state steps once a pixel and one noise value serves all three
      // colours.
      s = s * 1664525u + 1013904223u;
      // The top five bits give 0 to 31, so the noise runs from -16 to 15.
      int n = int(s >> 27) - 16;
      // Red rises from left to right and green from top to bottom, with the noise added to one and
      // taken from the other. At x = 48 of 97 red is 255 * 48 / 97 = 126 before noise. The clamp
      // is needed near the dark edges, where a noise of -16 would otherwise wrap to 240 in a byte.
      p[0] = uint8_t(std::clamp(255 * x / w + n, 0, 255));
      p[1] = uint8_t(std::clamp(255 * y / h - n, 0, 255));
      p[2] = uint8_t(std::clamp(128 + int(100 * std::sin(x * 0.21 + y * 0.13)) + n, 0, 255));
      p[3] = 255;
    }
  return v;
}

std::string fbJSON(const xm2FbU& u) {
  std::ostringstream o;
  // Each pair ends with a comma, so the last key, "Hi", is written by hand below to keep the JSON
  // valid. A new field belongs before it.
  auto kv = [&](const char* k, float v) { o << "\"" << k << "\":" << qvtest::jnum(v) << ","; };
  o << "{";
  kv("ResX", u.resX), kv("ResY", u.resY), kv("Time", u.time), kv("Asp", u.asp), kv("Zoom", u.zoom);
  kv("Rot", u.rot), kv("Warp", u.warp), kv("Freq", u.freq), kv("Decay", u.decay), kv("Blur", u.blur);
  kv("Hue", u.hue), kv("Sym", u.sym), kv("Mir", u.mir), kv("Fa", u.fa), kv("Fb", u.fb), kv("Mixab", u.mixab);
  kv("Inj", u.inj), kv("Bass", u.bass), kv("Treb", u.treb), kv("Beat", u.beat), kv("Lvl", u.lvl);
  o << "\"Hi\":" << qvtest::jnum(u.hi) << "}";
  return o.str();
}

std::string dispJSON(const xm2DispU& u) {
  std::ostringstream o;
  o << "{\"ResX\":" << qvtest::jnum(u.resX) << ",\"ResY\":" << qvtest::jnum(u.resY) << ",\"Mode\":" << qvtest::jnum(u.mode)
    << ",\"Ph\":" << qvtest::jnum(u.ph) << ",\"Beat\":" << qvtest::jnum(u.beat) << ",\"pal\":{";
  // The flag leaves out the comma after the final array, since JSON allows none before a closing
  // brace.
  auto arr = [&](const char* k, const std::array<float, 3>& a, bool last) {
    o << "\"" << k << "\":[" << qvtest::jnum(a[0]) << "," << qvtest::jnum(a[1]) << "," << qvtest::jnum(a[2]) << "]"
      << (last ? "" : ",");
  };
  arr("a", u.pal.a, false), arr("b", u.pal.b, false), arr("c", u.pal.c, false), arr("d", u.pal.d, true);
  o << "}}";
  return o.str();
}

// One picture for one pass. The flag fb chooses the feedback pass with u or the display pass with
// d, and the other set of values is ignored. The source must hold w * h * 4 bytes, because the
// output buffer takes its size from it.
struct Case {
  std::string name;
  bool fb = true;
  int w = 0, h = 0;
  std::vector<uint8_t> src;
  xm2FbU u;
  xm2DispU d;
};

// Zoom, turn, warp, hue and beat are all nonzero, so a case that changes one value still runs with
// the others at work. The fields sym, mir and inj are not set here and keep the struct's own
// defaults. The light-free test below relies on that for inj.
xm2FbU baseFb(int w, int h) {
  xm2FbU u;
  u.resX = float(w), u.resY = float(h), u.asp = float(w) / float(h);
  u.time = 3.7f, u.zoom = 1.02f, u.rot = 0.004f, u.warp = 1.6f, u.freq = 1.1f, u.decay = 0.97f, u.blur = 1;
  u.hue = 0.003f, u.fb = 0, u.fa = 0, u.mixab = 0, u.bass = 0.6f, u.treb = 0.4f, u.beat = 0.8f, u.lvl = 0.5f;
  u.hi = 0.37f;
  return u;
}

// Runs every case through the passes and the model and compares every channel.
void compare(const std::string& tag, std::vector<Case>& cases) {
  if (!qvtest::havePython()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  std::string dir = qvtest::refDir(tag);
  std::ostringstream js;
  js << "[";
  for (size_t i = 0; i < cases.size(); i++) {
    auto& c = cases[i];
    std::string src = dir + "/src" + std::to_string(i), out = dir + "/out" + std::to_string(i);
    qvtest::writeRaw(src, c.src.data(), c.src.size());
    js << (i ? "," : "") << "{\"pass\":\"" << (c.fb ? "fb" : "disp") << "\",\"w\":" << c.w << ",\"h\":" << c.h
       << ",\"src\":\"" << src << "\",\"out\":\"" << out << "\",\"u\":" << (c.fb ? fbJSON(c.u) : dispJSON(c.d)) << "}";
  }
  js << "]";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(dir + "/cases.json") << js.str();
  std::string err;
  ASSERT_TRUE(qvtest::runRef("lumen_picture.py", dir + "/cases.json", err)) << err;
  for (size_t i = 0; i < cases.size(); i++) {
    auto& c = cases[i];
    std::vector<uint8_t> mine(c.src.size());
    if (c.fb)
      xm2Feedback(c.src.data(), mine.data(), c.w, c.h, c.u);
    else
      xm2Display(c.src.data(), mine.data(), c.w, c.h, c.d);
    auto ref = qvtest::readRaw<uint8_t>(dir + "/out" + std::to_string(i));
    // Checked before the loop, which indexes both buffers by the length of ours.
    ASSERT_EQ(ref.size(), mine.size()) << c.name;
    int bad = 0, worst = 0;
    size_t at = 0;
    for (size_t k = 0; k < mine.size(); k++) {
      int d = std::abs(int(mine[k]) - int(ref[k]));
      // A difference of one step in 255 is accepted, since two implementations can round the same
      // value to neighbouring bytes.
      if (d > 1) {
        // Remembers the first bad byte for the message below. Byte 1000 of a picture 97 wide is
        // pixel 250, which is x = 250 % 97 = 56 and y = 250 / 97 = 2.
        if (!bad) at = k;
        bad++;
      }
      worst = std::max(worst, d);
    }
    EXPECT_EQ(bad, 0) << c.name << " " << c.w << "x" << c.h << ": " << bad << " channels off by more than one step, worst "
                      << worst << ", first at pixel " << at / 4 % size_t(c.w) << "," << at / 4 / size_t(c.w);
  }
  // Reached even when pictures differ, because EXPECT does not return. After a failed ASSERT the
  // folder stays, with the inputs and any output the model wrote.
  std::filesystem::remove_all(dir);
}

TEST(LumenFeedback, AgreesWithTheModel) {
  std::vector<Case> cases;
  for (auto [w, h] : {std::pair{97, 61}, std::pair{226, 131}}) {
    auto src = source(w, h, uint32_t(w * 7 + h));
    // Every case added here starts from baseFb and lets the callback change just the values it is
    // about.
    auto add = [&](std::string name, const std::function<void(xm2FbU&)>& set) {
      Case c;
      c.name = std::move(name);
      c.w = w, c.h = h, c.src = src;
      c.u = baseFb(w, h);
      set(c.u);
      cases.push_back(std::move(c));
    };
    for (int f = 0; f < 20; f++)
      for (float m : {0.f, 0.5f})
        add("field " + std::to_string(f) + " mix " + std::to_string(m), [f, m](xm2FbU& u) {
          // The second field is always another one than the first: 0 pairs with 7, and 15 pairs
          // with 22 % 20 = 2. At mix 0.5 both count.
          u.fa = float(f), u.fb = float((f + 7) % 20), u.mixab = m;
        });
    for (float v : {0.f, 1.f, 2.f, 3.f}) add("mir " + std::to_string(v), [v](xm2FbU& u) { u.mir = v, u.fa = 3; });
    // The value 1.5 is here on purpose to compare how both sides treat a count that is not whole.
    for (float v : {0.f, 1.5f, 3.f, 5.f, 8.f}) add("sym " + std::to_string(v), [v](xm2FbU& u) { u.sym = v, u.fa = 5; });
    for (float v : {0.96f, 1.09f}) add("zoom " + std::to_string(v), [v](xm2FbU& u) { u.zoom = v; });
    for (float v : {-0.012f, 0.012f}) add("rot " + std::to_string(v), [v](xm2FbU& u) { u.rot = v; });
    for (float v : {0.6f, 1.5f}) add("blur " + std::to_string(v), [v](xm2FbU& u) { u.blur = v; });
    for (float v : {-0.007f, 0.007f}) add("hue " + std::to_string(v), [v](xm2FbU& u) { u.hue = v; });
    for (float v : {0.9f, 0.995f}) add("decay " + std::to_string(v), [v](xm2FbU& u) { u.decay = v; });
    // Each light on a black picture.
    std::vector<uint8_t> black(src.size(), 0);
    for (int k = 1; k <= 10; k++) {
      Case c;
      c.name = "light " + std::to_string(k);
      c.w = w, c.h = h, c.src = black;
      c.u = baseFb(w, h);
      c.u.inj = float(k);
      cases.push_back(std::move(c));
    }
  }
  compare("fb", cases);
}

TEST(LumenDisplay, AgreesWithTheModel) {
  std::vector<Case> cases;
  const int w = 97, h = 61;
  auto src = source(w, h, 99);
  // A darker half so that the modes meet unlit pixels too.
  for (size_t i = 0; i < src.size() / 2; i++)
    if (i % 4 != 3) src[i] = uint8_t(src[i] / 9);
  auto add = [&](std::string name, float mode, const std::string& pal, float ph, float beat) {
    Case c;
    c.name = std::move(name);
    c.fb = false;
    c.w = w, c.h = h, c.src = src;
    c.d.resX = float(w), c.d.resY = float(h), c.d.mode = mode, c.d.ph = ph, c.d.beat = beat;
    // The name must be a known palette, since a null result would be dereferenced.
    c.d.pal = *xm2PalFind(pal);
    cases.push_back(std::move(c));
  };
  // Eleven modes with two phases and two beats make 44 cases. The palette loop adds 33 more, and
  // the odd mode values another five.
  for (int m = 0; m <= 10; m++)
    for (float ph : {0.f, 0.37f})
      for (float beat : {0.f, 1.f}) add("mode " + std::to_string(m), float(m), "sea", ph, beat);
  for (const auto& p : xm2PalNames())
    for (int m : {1, 4, 5}) add("palette " + p + " mode " + std::to_string(m), float(m), p, 0.37f, 0.f);
  // Mode values that are not whole or lie outside 0..10. EdgeCases below shows that 0.5 counts as
  // mode 0, a negative value as 0 and 12 as 10.
  for (float m : {0.5f, -3.f, 12.f, 4.49f, 9.51f}) add("mode value " + std::to_string(m), m, "rain", 0.f, 0.f);
  compare("disp", cases);
}

// ---- cases the model need not tell ----

std::array<uint8_t, 4> one(float mode, std::array<uint8_t, 3> c, const char* pal = "rain", int y = 0) {
  const int w = 4, h = 4;
  std::vector<uint8_t> src(w * h * 4), out(w * h * 4);
  for (size_t i = 0; i < src.size(); i += 4) src[i] = c[0], src[i + 1] = c[1], src[i + 2] = c[2], src[i + 3] = 255;
  xm2DispU u;
  u.resX = w, u.resY = h, u.mode = mode;
  u.pal = *xm2PalFind(pal);
  xm2Display(src.data(), out.data(), w, h, u);
  // Row y starts at byte y * 4 * 4, so row 1 begins at byte 16.
  const uint8_t* p = &out[size_t(y * w) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(LumenDisplay, EdgeCases) {
  struct C {
    const char* what;
    float mode;
    std::array<uint8_t, 3> in;
    const char* pal;
    int row;
    std::array<uint8_t, 4> want;
  };
  // exp(-1.8) is about 0.1653, so white gives 255 * 0.8347 = 212.85, rounded to 213.
  const uint8_t tw = uint8_t(std::lround(255 * (1 - std::exp(-1.8))));  // white through the soft curve
  // In mode 3 full white stays 255, while 13 of 255, about 0.05, must drop to black.
  const C cases[] = {
      {"white in mode 0", 0, {255, 255, 255}, "rain", 0, {tw, tw, tw, 255}},
      {"black in mode 0", 0, {0, 0, 0}, "rain", 0, {0, 0, 0, 255}},
      {"unlit in mode 1", 1, {0, 0, 0}, "fire", 0, {0, 0, 0, 255}},
      {"white in mode 3", 3, {255, 255, 255}, "rain", 0, {255, 255, 255, 255}},
      {"dim in mode 3", 3, {13, 13, 13}, "rain", 0, {0, 0, 0, 255}},
      {"mode 0.5 is mode 0", 0.5f, {255, 255, 255}, "rain", 0, {tw, tw, tw, 255}},
      {"negative mode is mode 0", -3, {255, 255, 255}, "rain", 0, {tw, tw, tw, 255}},
      {"NaN mode is mode 0", NAN, {255, 255, 255}, "rain", 0, {tw, tw, tw, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(one(c.mode, c.in, c.pal, c.row), c.want) << c.what;
  // Mode 1 with "mono": every lit pixel grey.
  auto g = one(1, {200, 90, 30}, "mono");
  // "mono" has the same number for all three channels in each of its groups, so the three results
  // have to be equal whatever the brightness picks.
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[1], g[2]);
  // Mode 9: row 0 dark, rows 1 and 2 bright, row 3 dark again.
  auto r0 = one(9, {128, 128, 128}, "rain", 0), r1 = one(9, {128, 128, 128}, "rain", 1),
       r3 = one(9, {128, 128, 128}, "rain", 3);
  // The input is the same grey in each row, so this difference is the row pattern of mode 9.
  EXPECT_LT(r0[0], r1[0]);
  EXPECT_EQ(r0, r3);
  // Mode 12 is mode 10.
  EXPECT_EQ(one(12, {90, 160, 40}), one(10, {90, 160, 40}));
}

TEST(LumenDisplay, ChromaticSplitClampsAtTheEdges) {
  // One lit column at x = 0: red is read 2 pixels to the right, blue 2 to the left (clamped).
  const int w = 8, h = 1;
  std::vector<uint8_t> src(w * 4, 0), out(w * 4);
  // Alpha is set on every pixel, lit or not, so the columns differ in colour only.
  for (int x = 0; x < w; x++) src[size_t(x) * 4 + 3] = 255;
  src[0] = src[1] = src[2] = 255;
  xm2DispU u;
  u.resX = w, u.resY = h, u.mode = 6, u.beat = 0;
  u.pal = *xm2PalFind("rain");
  xm2Display(src.data(), out.data(), w, h, u);
  // Indexes are pixel * 4 + channel, with 0 for red and 2 for blue.
  EXPECT_GT(out[0 * 4 + 2], 200);  // x = 0 reads blue from the clamped left edge: itself
  EXPECT_EQ(out[0 * 4 + 0], 0);    // and red from x = 2
  EXPECT_GT(out[2 * 4 + 2], 200);  // x = 2 reads blue from x = 0
  EXPECT_EQ(out[2 * 4 + 0], 0);    // and red from x = 4
  EXPECT_GT(out[1 * 4 + 2], 200);  // x = 1 reads blue from x = -1, clamped to x = 0
  // The last column lit: red comes from 2 pixels to the right, clamped there.
  src.assign(w * 4, 0);
  // The assign above cleared alpha too, so it is set again.
  for (int x = 0; x < w; x++) src[size_t(x) * 4 + 3] = 255;
  src[7 * 4] = src[7 * 4 + 1] = src[7 * 4 + 2] = 255;
  xm2Display(src.data(), out.data(), w, h, u);
  // x = 5 reads red from x = 7, the lit column, and x = 7 would read from x = 9, which is clamped
  // back to 7. x = 4 reads from 6, still dark, and the blue of x = 5 comes from 3, also dark.
  EXPECT_GT(out[5 * 4 + 0], 200);
  EXPECT_GT(out[7 * 4 + 0], 200);
  EXPECT_EQ(out[4 * 4 + 0], 0);
  EXPECT_EQ(out[5 * 4 + 2], 0);

}

TEST(LumenFeedback, RowsSplitAnyWayGiveTheSamePicture) {
  const int w = 61, h = 37;
  auto src = source(w, h, 3);
  xm2FbU u = baseFb(w, h);
  // Two mixed fields, a light and a kaleidoscope count are on together, so a part that depended on
  // where a band starts would show.
  u.fa = 13, u.fb = 6, u.mixab = 0.4f, u.inj = 6, u.sym = 5;
  std::vector<uint8_t> a(src.size()), b(src.size());
  xm2FeedbackRows(src.data(), a.data(), w, h, u, 0, h);
  // Each call gets the whole picture's buffers and a half-open range of rows, not a pointer to its
  // band. The min cuts the last band short: it starts at row 35 and ends at 37 instead of 40.
  for (int y = 0; y < h; y += 5) xm2FeedbackRows(src.data(), b.data(), w, h, u, y, std::min(h, y + 5));
  EXPECT_EQ(a, b);
  std::vector<uint8_t> c(src.size());
  // The whole-picture call must match the row version byte for byte, however it divides the work.
  xm2Feedback(src.data(), c.data(), w, h, u);
  EXPECT_EQ(a, c);
}

TEST(LumenFeedback, BadUniformsStayInsideTheImage) {
  // Non-finite and huge values: every read stays inside the source (the sanitizers watch), the
  // result is opaque.
  const int w = 13, h = 7;
  auto src = source(w, h, 5);
  const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.f};
  for (float v : bad) {
    // One value is spoiled at a time and the rest stay sound, which makes 6 * 6 = 36 runs.
    for (int which = 0; which < 6; which++) {
      xm2FbU u = baseFb(w, h);
      u.inj = 3;
      switch (which) {
        case 0: u.freq = v; break;
        case 1: u.zoom = v; break;
        case 2: u.warp = v; break;
        case 3: u.time = v; break;
        case 4: u.sym = v; break;
        default: u.blur = v; break;
      }
      // The buffer starts at 7, so a pixel the pass failed to write would show as alpha 7. Colours
      // are not checked, since bad input has no right colour.
      std::vector<uint8_t> out(src.size(), 7);
      xm2Feedback(src.data(), out.data(), w, h, u);
      for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 255);
    }
  }
}

TEST(LumenFeedback, BlackStaysBlackWithoutLight) {
  // The small subtraction after the decay lets dim light reach black and keeps black black.
  const int w = 9, h = 9;
  std::vector<uint8_t> src(w * h * 4, 0), out(src.size());
  for (size_t i = 3; i < src.size(); i += 4) src[i] = 255;
  // inj is left at its default here, so no light is added to the picture.
  xm2FbU u = baseFb(w, h);
  xm2Feedback(src.data(), out.data(), w, h, u);
  for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], i % 4 == 3 ? 255 : 0);
  // One step of grey 1 fades to 0 at decay 0.995: 1/255 * 0.995 - 0.005 < 0.5/255.
  for (size_t i = 0; i < src.size(); i++) src[i] = i % 4 == 3 ? 255 : 1;
  // 1/255 is about 0.0039, so the sum comes to about -0.0011, which must end as 0 and not wrap.
  // Hue is 0 so that no colour turn mixes the channels.
  u.decay = 0.995f, u.hue = 0;
  xm2Feedback(src.data(), out.data(), w, h, u);
  for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], i % 4 == 3 ? 255 : 0);
}

TEST(LumenFeedback, FieldNumbers) {
  // Field numbers round to the nearest whole with halves going up, so 0.5 gives 1 and 18.5 gives
  // 19, unlike the display mode, where 0.5 stays 0. The result is then held to 0..19: -3 gives 0,
  // while 40 and infinity give 19. NaN must be caught by itself and gives 0.
  const std::pair<float, int> cases[] = {{-3, 0}, {0.49f, 0}, {0.5f, 1}, {1.49f, 1}, {1.5f, 2},
                                         {18.49f, 18}, {18.5f, 19}, {40, 19}, {NAN, 0}, {INFINITY, 19}};
  for (auto [v, f] : cases) EXPECT_EQ(xm2Field(v), f) << v;
}

}  // namespace
