// The instrument cards: the text table against the picker's codes, the waveform function, and the
// pictures probed at the pixel centres their geometry gives, headless.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "browse/cards.h"
#include "chan/chan.h"
#include "plat/plat.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace {

struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> p;
  const uint8_t* at(int x, int y) const { return &p[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
};

struct Cards : ::testing::Test {
  std::unique_ptr<ui::Ctx> c;
  void SetUp() override {
    plat::headless::start(64, 48);
    ui::uiKit.skin = "flat";
    ui::uiKit.theme("dark", 1);
    c = ui::newCtx();
  }
  void TearDown() override {
    c.reset();
    plat::headless::stop();
  }
  // Paints on a black image of w x h and reads it back.
  Pixels paint(int w, int h, const std::function<void(ui::Ctx&)>& fn) {
    plat::Image img(w, h);
    img.fill({0, 0, 0, 1});
    c->begin(img);
    fn(*c);
    c->flush();
    Pixels px{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    img.readPixels(px.p.data());
    return px;
  }
};

// How far a pixel on black is from some coverage of a palette slot's colour (0 is an exact fit).
double offSlot(const uint8_t* px, int slot) {
  ui::rgb3 c = ui::hexRGB(ui::pal[size_t(slot)]);
  double cc = c.r * c.r + c.g * c.g + c.b * c.b;
  double a = cc > 0 ? (px[0] * c.r + px[1] * c.g + px[2] * c.b) / cc : 0;
  double dr = px[0] - a * c.r, dg = px[1] - a * c.g, db = px[2] - a * c.b;
  return std::sqrt(dr * dr + dg * dg + db * db);
}

bool isSlot(const uint8_t* px, int slot) {
  ui::rgb3 c = ui::hexRGB(ui::pal[size_t(slot)]);
  return std::abs(px[0] - c.r) <= 1 && std::abs(px[1] - c.g) <= 1 && std::abs(px[2] - c.b) <= 1;
}

TEST(CardText, EveryPickerCardHasTwoLinesAndNoOtherCodeHasAny) {
  auto& cards = browse::instCards();
  EXPECT_EQ(cards.size(), 20u);
  for (auto& code : chan::cardCodes()) {
    auto lines = browse::cardLines(code);
    ASSERT_EQ(lines.size(), 2u) << code;
    for (auto& l : lines) {
      EXPECT_FALSE(l.empty()) << code;
      for (char ch : l) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << code << ": " << l;
    }
  }
  EXPECT_EQ(browse::cardLines("di-8")[0], "8 synthetic drum voices.");
  EXPECT_EQ(browse::cardLines("audio")[1], "every clip in the lane, with its state.");
  // The two lines that named other makers' products describe the sound instead.
  EXPECT_EQ(browse::cardLines("xt-9")[1], "drawbars, scanner and rotary speaker.");
  EXPECT_EQ(browse::cardLines("xn-2")[1], "chips of old consoles and home computers.");
  for (const char* other : {"xc-4", "", "plug:abc", "DI-8"}) EXPECT_TRUE(browse::cardLines(other).empty()) << other;
}

// The picker's cards paint their texts fitted to the card: with the instruments' own lines, at
// the width the picker gives and a narrower one, every text stays in its box, the title clear of
// the code beside it, and a text that had to be cut keeps its start and ends in "…", after a word
// where one ends late enough.
TEST(CardText, ThePickerCardsTextsStayInsideTheirCards) {
  plat::headless::start(64, 48);
  ASSERT_EQ(ui::loadFonts(), "");
  chan::hooks.cardText = browse::cardLines;
  const std::string dots = "\u2026";
  const std::string keep = song::nicknames["xe-4"];
  song::nicknames["xe-4"] = "bowed string machine of many names";
  struct Case {
    const char* name;
    double W, T;
    size_t texts;  // title, code and, on tall cards, the two lines
  } cases[] = {{"as the picker lays them out", 213, 82, 4}, {"narrower", 150, 82, 4}, {"short cards", 213, 44, 2}};
  int cut = 0;
  for (const Case& c : cases)
    for (const std::string& code : chan::cardCodes()) {
      SCOPED_TRACE(std::string(c.name) + " " + code);
      const auto texts = chan::cardTexts(code, c.W, 200, c.T);
      ASSERT_EQ(texts.size(), c.texts);
      std::vector<std::string> from = {code == "audio" ? "clips" : song::nicknames[code], code == "audio" ? "" : code};
      for (auto& l : browse::cardLines(code)) from.push_back(l);
      for (size_t k = 0; k < texts.size(); k++) {
        const chan::cardText& t = texts[k];
        ASSERT_TRUE(t.f);
        EXPECT_GE(t.x, 12);
        EXPECT_LE(t.x + t.w, c.W - 12 + 1e-9);
        EXPECT_LE(ui::textW(t.text, *t.f), t.w + 1e-9) << t.text;
        if (t.text == from[k]) continue;
        cut++;
        ASSERT_GE(t.text.size(), dots.size()) << from[k];
        ASSERT_EQ(t.text.compare(t.text.size() - dots.size(), dots.size(), dots), 0) << t.text;
        const std::string kept = t.text.substr(0, t.text.size() - dots.size());
        EXPECT_EQ(from[k].compare(0, kept.size(), kept), 0) << t.text << " of " << from[k];
        // Inside a word only when no word ends late enough to keep most of the room.
        const bool wordEnd = std::string(" ,.;:-").find(from[k][kept.size()]) != std::string::npos;
        const size_t sp = kept.empty() ? std::string::npos : from[k].find_last_of(' ', kept.size());
        const size_t end = sp == std::string::npos ? std::string::npos : from[k].find_last_not_of(" ,;:-", sp);
        const bool noWord = end == std::string::npos || ui::textW(from[k].substr(0, end + 1), *t.f) < 0.6 * t.w;
        EXPECT_TRUE(wordEnd || noWord) << "\"" << t.text << "\" cuts a word of \"" << from[k] << "\"";
      }
      // The title ends before the code begins.
      const double codeW = ui::textW(texts[1].text, *texts[1].f);
      EXPECT_LE(texts[0].x + ui::textW(texts[0].text, *texts[0].f), texts[1].x + texts[1].w - codeW - 4) << texts[0].text;
    }
  EXPECT_GT(cut, 0) << "no text needed fitting: the case shows nothing";
  EXPECT_EQ(chan::cardTexts("xe-4", 213, 200, 82)[0].text.find("bowed string"), 0u);
  song::nicknames["xe-4"] = keep;
  chan::hooks.cardText.clear();
  plat::headless::stop();
}

TEST(CardArt, PeakStartsAtTheFirstHitAndStaysBelowOne) {
  EXPECT_DOUBLE_EQ(browse::artHash(0), 0);
  EXPECT_DOUBLE_EQ(browse::artPeak(0, 136), 0.45);
  for (int n : {1, 7, 64, 99, 136, 1000})
    for (int i = 0; i < n; i++) {
      double v = browse::artPeak(i, n);
      ASSERT_GT(v, 0) << i << " of " << n;
      ASSERT_LT(v, 1) << i << " of " << n;
    }
  // Bar 30 of 64: the hit at 22 leads (e^-1.6), the one at 13 has faded further.
  double h = browse::artHash(30);
  EXPECT_NEAR(browse::artPeak(30, 64), std::exp(-64.0 * 8 / 64 / 5) * (0.45 + 0.55 * h), 1e-12);
  // The onset of the second hit lands on (n * 13) div 64: bar 21 of 104 is a fresh hit.
  EXPECT_NEAR(browse::artPeak(21, 104), 0.45 + 0.55 * browse::artHash(21), 1e-12);
  EXPECT_EQ(browse::artPeak(0, 0), 0);
}

TEST_F(Cards, DrumGridCellsTakeTheirPatternsColours) {
  int w = 300, h = 200;  // A 272, B 172: steps 17 apart, rows 21.5 apart
  Pixels px = paint(w, h, [&](ui::Ctx& k) { browse::instArt(k, "di-8", w, h); });
  auto cell = [&](int step, int row) {
    int x0 = int(std::floor(14 + step * 17.0 + 0.5)), y0 = int(std::floor(14 + row * 21.5 + 0.5));
    return px.at(x0 + 7, y0 + 9);
  };
  struct probe {
    int step, row, slot;
  } table[] = {{0, 0, 3}, {1, 0, 8}, {4, 0, 3}, {4, 1, 6}, {0, 1, 8}, {2, 3, 6}, {3, 3, 8},
               {10, 5, 6}, {13, 5, 6}, {1, 6, 6}, {14, 7, 6}, {15, 7, 8}};
  for (auto& t : table) EXPECT_TRUE(isSlot(cell(t.step, t.row), t.slot)) << t.step << "," << t.row;
  // Between cells: the 2-pixel gap stays black.
  EXPECT_EQ(px.at(int(std::floor(14 + 17.0 + 0.5)) - 1, 20)[0], 0);
}

TEST_F(Cards, PianoStringsNineAndThirteenStandOut) {
  int w = 278, h = 180;  // A 250, B 152
  double A = 250, B = 152;
  Pixels px = paint(w, h, [&](ui::Ctx& k) { browse::instArt(k, "xk-88", w, h); });
  for (int s : {8, 9, 13, 14}) {
    double X = 14 + 0.05 * A + 0.042 * s * A, L = B * (0.75 - 0.025 * s);
    int y = int(14 + 0.1 * B + 0.6 * L);
    // The brightest pixel across the string at 60 % of its length.
    int best = int(std::floor(X)) - 1;
    for (int x = best; x <= int(std::floor(X)) + 1; x++)
      if (px.at(x, y)[0] + px.at(x, y)[1] + px.at(x, y)[2] > px.at(best, y)[0] + px.at(best, y)[1] + px.at(best, y)[2]) best = x;
    const uint8_t* p = px.at(best, y);
    int want = s == 9 || s == 13 ? 3 : 9, other = want == 3 ? 9 : 3;
    EXPECT_LT(offSlot(p, want), offSlot(p, other)) << "string " << s;
    EXPECT_GT(p[0] + p[1] + p[2], 60) << "string " << s;
  }
}

TEST_F(Cards, AudioLaneOneIsThePlayingLane) {
  int w = 240, h = 132;  // B 104: lanes 26 high, their middles on whole rows
  Pixels px = paint(w, h, [&](ui::Ctx& k) { browse::instArt(k, "audio", w, h); });
  for (int lane = 0; lane < 4; lane++) {
    int yc = 14 + 13 + 26 * lane;
    EXPECT_TRUE(isSlot(px.at(16, yc), lane == 1 ? 3 : 5)) << "lane " << lane;
    // The lane line, between the waveform's bars (every 3 from x 34).
    EXPECT_TRUE(isSlot(px.at(35, yc), 8)) << "lane " << lane;
    EXPECT_TRUE(isSlot(px.at(34, yc), lane == 1 ? 3 : 2)) << "lane " << lane;
  }
}

TEST_F(Cards, PicturesStayInsideTheirArea) {
  for (auto [w, h] : {std::pair{230, 120}, std::pair{160, 104}, std::pair{118, 120}}) {
    for (auto& code : chan::cardCodes()) {
      int ox = w / 2, oy = h / 2;
      Pixels px = paint(2 * w, 2 * h, [&](ui::Ctx& k) {
        k.setTransform(1, ox, oy);
        browse::instArt(k, code, w, h);
      });
      int lit = 0, out = 0;
      for (int y = 0; y < 2 * h; y++)
        for (int x = 0; x < 2 * w; x++) {
          const uint8_t* p = px.at(x, y);
          if (p[0] + p[1] + p[2] == 0) continue;
          bool inside = x >= ox && x < ox + w && y >= oy && y < oy + h;
          (inside ? lit : out)++;
        }
      EXPECT_EQ(out, 0) << code << " at " << w << "x" << h;
      if (w > 100) {
        EXPECT_GT(lit, 100) << code << " at " << w << "x" << h;
      }
    }
  }
}

TEST_F(Cards, AnUnknownCodeLeavesTheContextAsItWas) {
  Pixels px = paint(100, 80, [&](ui::Ctx& k) {
    k.FillStyle = "#123456";
    k.StrokeStyle = "#654321";
    k.LineWidth = 3;
    k.LineCap = "round";
    for (const char* code : {"xc-4", "", "plug:abc", "Di-8"}) browse::instArt(k, code, 100, 80);
    EXPECT_EQ(k.FillStyle, "#123456");
    EXPECT_EQ(k.StrokeStyle, "#654321");
    EXPECT_EQ(k.LineWidth, 3);
    EXPECT_EQ(k.LineCap, "round");
  });
  for (size_t i = 0; i < px.p.size(); i += 4) ASSERT_EQ(px.p[i] + px.p[i + 1] + px.p[i + 2], 0);
}

TEST_F(Cards, ThePictureFollowsTheTheme) {
  int w = 200, h = 120;
  Pixels dark = paint(w, h, [&](ui::Ctx& k) { browse::instArt(k, "di-8", w, h); });
  ui::uiKit.theme("light", 1);
  Pixels light = paint(w, h, [&](ui::Ctx& k) { browse::instArt(k, "di-8", w, h); });
  EXPECT_NE(dark.p, light.p);
  EXPECT_TRUE(isSlot(light.at(14 + 5, 14 + 5), 3));
}

}  // namespace
