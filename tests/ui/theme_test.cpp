// Themes, palette and skins: the theme table, colour mixing, palette slots by theme, contrast and
// skin, and the skin colours.
#include <gtest/gtest.h>

#include <map>

#include "ui/kit.h"

namespace {

struct Look : ::testing::Test {
  // The palette, skin colours and kit settings are global and outlive a test, so the defaults are
  // put back here.
  void TearDown() override {
    ui::uiKit.skin = "flat";
    ui::uiKit.theme("dark", 1);
  }
  // An id or skin may be unknown on purpose: nothing is checked on assignment, and theme() does
  // the falling back.
  static void apply(const std::string& id, double contrast, const std::string& skin) {
    ui::uiKit.skin = skin;
    ui::uiKit.theme(id, contrast);
  }
};

}  // namespace

TEST(Colours, MixingRoundsHalfUpAndClampsChannels) {
  struct Case {
    const char *a, *b;
    double t;
    const char* want;
  };
  // Clamping example: from 128 towards 255 with t = 2 gives 128 + 2 x 127 = 382, cut to 255; with
  // t = -2 it gives -126, raised to 0. The last row shows that text in rgba form is read as black,
  // whatever its channels.
  const Case cases[] = {
      {"#000000", "#ffffff", 0.5, "#808080"},  // 127.5 rounds up
      {"#F2F2F0", "#000000", 0, "#f2f2f0"},    // always lower case
      {"#102030", "#ffffff", 1, "#ffffff"},
      {"#808080", "#ffffff", 2, "#ffffff"},    // extrapolation clamps
      {"#808080", "#ffffff", -2, "#000000"},
      {"#000000", "#0a0a0a", 0.25, "#030303"},  // 2.5 rounds up
      {"rgba(1,2,3,.5)", "#ffffff", 0, "#000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::mix(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
  ui::rgb3 v = ui::hexRGB("rgba(0,0,0,.86)");
  EXPECT_EQ(v.r + v.g + v.b, 0);
  v = ui::hexRGB("#Ab10fF");
  EXPECT_EQ(v.r, 0xab);
  EXPECT_EQ(v.g, 0x10);
  EXPECT_EQ(v.b, 0xff);
  // Halves go towards positive infinity, so -0.5 becomes 0, where std::round would give -1.
  EXPECT_EQ(ui::jsRound(-0.5), 0);
  EXPECT_EQ(ui::jsRound(2.5), 3);
}

TEST(Colours, StayRightWhenTheTextCacheOverflows) {
  // Every i yields a different colour, the last one being red 15, green 64, so no call can be
  // answered by an entry from an earlier pass.
  for (int i = 0; i < 16400; i++) ui::hexOf(i & 255, (i >> 8) & 255, 7);
  // Blue was 7 throughout the loop, so neither of these two colours was asked for there.
  EXPECT_EQ(ui::hexOf(1, 2, 3), "#010203");
  EXPECT_EQ(ui::hexOf(255, 0, 171), "#ff00ab");
}

TEST(Themes, TheTableHoldsThirtyFiveRowsInThreeGroups) {
  ASSERT_EQ(ui::themes.size(), 35u);
  std::map<std::string, int> groups;
  for (auto& t : ui::themes) groups[t.group]++;
  // The three counts add up to 35, so no row can sit in a misspelt or additional group.
  EXPECT_EQ(groups["base"], 3);
  EXPECT_EQ(groups["dark"], 21);
  EXPECT_EQ(groups["light"], 11);
  // Fixed positions pin the order of the table: the first row, one in the middle and the last.
  EXPECT_EQ(ui::themes[0].id, "dark");
  EXPECT_EQ(ui::themes[16].label, "catppuccin frapp\u00e9");
  EXPECT_EQ(ui::themes[34].a4, "#cb4b16");
}

TEST_F(Look, PaletteByThemeContrastAndSkin) {
  struct Case {
    const char *theme, *skin;
    double contrast;
    // Only the slots listed are compared, so a case names just what its theme or skin makes
    // special.
    std::map<int, std::string> slots;
  };
  // In the flat skin slots 16 and 17 equal the background in slot 7. Bevel and rack lift slot 16
  // towards the text colour, by 0.11 and 0.085 here. Slot 17 follows slot 16 in bevel but is
  // darkened from the background in soft, as the github-dark row shows.
  const Case cases[] = {
      {"dark", "flat", 1,
       {{0, "#2D6FD6"}, {1, "#2FA86B"}, {2, "#F2F2F0"}, {3, "#FF5A00"}, {4, "#1b1b1b"},
        {5, "#bdbdbb"}, {6, "#F2F2F0"}, {7, "#000000"}, {8, "#333333"}, {9, "#555554"},
        {10, "#0c0c0c"}, {11, "#070707"}, {12, "#3a3a3a"}, {13, "#151515"}, {14, "#111111"},
        {15, "rgba(0,0,0,.86)"}, {16, "#000000"}, {17, "#000000"}}},
      {"light", "soft", 1, {{4, "#cdcdcb"}, {9, "#9b9b99"}, {16, "#e5e5e3"}, {17, "#cdcdcb"}, {15, "rgba(244,244,242,.86)"}}},
      {"no-such-theme", "flat", 1, {{4, "#1b1b1b"}, {5, "#bdbdbb"}, {7, "#000000"}}},
      {"nord", "flat", 1, {{0, "#81a1c1"}, {7, "#2e3440"}, {16, "#2e3440"}, {17, "#2e3440"}, {15, "rgba(46,52,64,.86)"}}},
      {"dim", "bevel", 1, {{16, ui::mix("#1B1B1B", "#F2F2F0", 0.11)}, {17, ui::mix("#1B1B1B", "#F2F2F0", 0.11)}}},
      {"dark", "rack", 1, {{16, ui::mix("#000000", "#F2F2F0", 0.085)}, {17, "#000000"}}},
      {"github-dark", "soft", 1, {{17, ui::mix("#0d1117", "#000000", 0.5)}}},
  };
  for (const Case& c : cases) {
    apply(c.theme, c.contrast, c.skin);
    for (auto& [slot, want] : c.slots) EXPECT_EQ(ui::pal[size_t(slot)], want) << c.theme << " " << c.skin << " slot " << slot;
  }
  EXPECT_EQ(ui::uiKit.themeId, "github-dark");
  apply("no-such-theme", 1, "flat");
  // An unknown id draws with the dark palette, yet the id itself is kept as given.
  EXPECT_EQ(ui::uiKit.themeId, "no-such-theme");
}

TEST_F(Look, ContrastScalesTheTintsUpToTheirCaps) {
  const std::string bg = "#2e3440", fg = "#d8dee9";
  apply("nord", 0, "rack");
  // Rack is used because its slot 16 differs from the background, which shows which of the two a
  // tint starts from; in flat they are the same. The value is taken at contrast 0 and used again
  // at 10, so slot 16 must not depend on contrast.
  const std::string base = ui::pal[16];
  for (int s : {4, 8, 9, 12}) EXPECT_EQ(ui::pal[size_t(s)], base) << s;
  for (int s : {10, 11, 13, 14}) EXPECT_EQ(ui::pal[size_t(s)], bg) << s;
  // Slot 5 is the exception at contrast 0: it keeps a share of 0.48 of the text colour instead of
  // vanishing into the background.
  EXPECT_EQ(ui::pal[5], ui::mix(bg, fg, 0.48));
  apply("nord", 10, "rack");
  // At contrast 10 the shares stop at their caps, 0.9 for these four slots and a separate cap for
  // each one below. The contrast setting itself is stored uncapped.
  for (int s : {4, 8, 9, 12}) EXPECT_EQ(ui::pal[size_t(s)], ui::mix(base, fg, 0.9)) << s;
  EXPECT_EQ(ui::pal[10], ui::mix(bg, fg, 0.5));
  EXPECT_EQ(ui::pal[11], ui::mix(bg, fg, 0.29));
  EXPECT_EQ(ui::pal[13], ui::mix(bg, fg, 0.87));
  EXPECT_EQ(ui::pal[14], ui::mix(bg, fg, 0.7));
  EXPECT_EQ(ui::pal[5], ui::mix(bg, fg, 0.97));
  EXPECT_EQ(ui::uiKit.contrast, 10);
}

TEST_F(Look, SlotsAreLongLivedAndAccessorsReadThemNow) {
  // The address is kept across theme changes: a slot is rewritten in place, so a held reference
  // stays valid and shows the new colour.
  const std::string* line = &ui::cLine();
  apply("light", 1, "flat");
  // This has to be a copy, since a reference would change along with the next theme and the
  // comparison would prove nothing.
  std::string light = ui::cLine();
  apply("dracula", 1, "flat");
  EXPECT_EQ(&ui::cLine(), line);
  EXPECT_NE(*line, light);
  EXPECT_EQ(ui::cA1(), "#bd93f9");
  EXPECT_EQ(ui::cA2(), "#50fa7b");
  EXPECT_EQ(ui::cA3(), "#f8f8f2");
  EXPECT_EQ(ui::cA4(), "#ff79c6");
  EXPECT_EQ(ui::cWhite(), "#f8f8f2");
  EXPECT_EQ(ui::cMute(), ui::pal[9]);
}

TEST_F(Look, SkinColoursFollowTheSkin) {
  apply("dark", 1, "flat");
  // A reference, so that each apply() below is seen through s without fetching it again.
  const ui::skinCols& s = ui::skinCol;
  for (const std::string* f : {&s.upTop, &s.upBot, &s.hi, &s.edge, &s.rim, &s.padTop, &s.padBot, &s.wellShade,
                               &s.wellHi, &s.wellEdge, &s.plateHi, &s.plateLow, &s.plateEdge, &s.ruleDark,
                               &s.ruleLight, &s.popFill, &s.screw})
    EXPECT_EQ(*f, "");
  apply("dark", 1, "chrome");  // unknown: flat
  EXPECT_EQ(ui::uiKit.skin, "flat");
  apply("light", 1, "rack");
  // Copied for the same reason: slot 16 is the rack's base here and gets another value with the
  // skins that follow.
  std::string c = ui::pal[16];
  EXPECT_EQ(c, ui::mix("#F4F4F2", "#111111", 0.085));
  EXPECT_EQ(s.upTop, ui::mix(c, "#ffffff", 0.2));
  EXPECT_EQ(s.wellShade, ui::mix("#F4F4F2", "#000000", 0.6));  // from the background, not the base
  EXPECT_EQ(s.screw, ui::mix(c, "#ffffff", 0.26));
  EXPECT_EQ(ui::pal[17], ui::mix("#F4F4F2", "#000000", 0.16));  // a light theme
  apply("light", 1, "soft");
  // An empty string marks a colour that the skin does not use, as with upBot in bevel below.
  EXPECT_EQ(s.rim, "");
  EXPECT_EQ(s.plateEdge, ui::mix(ui::pal[16], "#000000", 0.55));
  apply("light", 1, "bevel");
  EXPECT_EQ(s.upBot, "");
  EXPECT_EQ(s.rim, ui::mix(ui::pal[16], "#000000", 0.35));
  EXPECT_EQ(ui::pal[17], ui::pal[16]);
  ASSERT_EQ(ui::skins.size(), 4u);
  EXPECT_EQ(ui::skins[2].label, "hardware rack");
  EXPECT_EQ(ui::skinOf("bevel"), "bevel");
  // Names match by exact case, and anything else falls back to flat.
  EXPECT_EQ(ui::skinOf("Bevel"), "flat");
}

TEST_F(Look, CapColoursDeriveFromTheCapColour) {
  // The fill colours stay near the cap's own while light and dark go much further. For example,
  // top is 51 + 0.22 x 204 = 95.88 in red, so 96, and the whole colour becomes #6088af.
  const ui::capCols& c = ui::capOf("#336699");
  EXPECT_EQ(c.top, ui::mix("#336699", "#ffffff", 0.22));
  EXPECT_EQ(c.bot, ui::mix("#336699", "#000000", 0.16));
  EXPECT_EQ(c.light, ui::mix("#336699", "#ffffff", 0.55));
  EXPECT_EQ(c.dark, ui::mix("#336699", "#000000", 0.5));
  EXPECT_NEAR(ui::lum("#ffffff"), 255, 1e-9);
  // Brightness is a weighted sum on a scale of 0 to 255: full green alone gives 182.376.
  EXPECT_NEAR(ui::lum("#00ff00"), 0.7152 * 255, 1e-9);
}
