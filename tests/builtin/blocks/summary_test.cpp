// The sound summary line: each type's word, the word list in signal order with the voice count,
// splits and the "/", and the words that fit by x 882 with their hits.
#include <gtest/gtest.h>

#include "rig.h"

using namespace blockrig;

namespace {

// Joins the words' texts with " | " in list order, so one string comparison checks both wording
// and sequence; an empty list gives "".
std::string line(const std::vector<xwWord>& w) {
  std::string s;
  for (auto& x : w) s += (s.empty() ? "" : " | ") + x.text;
  return s;
}

TEST(Summary, WordsOfEachType) {
  xwRack r;
  // A row's values replace the block's defaults, and an empty list tests the defaults. The cutoffs
  // fit 20 * 1000^cut: 0.5 gives 632.5, shown as 632, and 1 gives 20000, shown as 20k. A drive of
  // 0.255 must read 26%, so the percentage is not cut off to 25.
  struct {
    const char* t;
    std::vector<std::pair<std::string, double>> v;
    const char* want;
  } rows[] = {
      {"filter", {{"cut", 0.5}, {"mode", 0}}, "ladder 632"}, {"filter", {{"cut", 1}, {"mode", 1}}, "hp 20k"},
      {"delay", {}, "echo 1/4"},                            {"verb", {{"mix", 0.25}, {"size", 0.9}}, "room 25%"},
      {"wave", {{"shape", 1}}, "square"},                   {"wave", {{"shape", 0.66}}, "saw"},
      {"noise", {{"color", 0.5}}, "pink noise"},            {"width", {}, "width 120%"},
      {"drive", {{"drive", 0.255}}, "drive 26%"},           {"chorus", {}, "chorus 50%"},
      {"fold", {}, "fold 4.3x"},                            {"string", {}, "string"},
      {"amp", {}, "amp"},
  };
  for (auto& row : rows) EXPECT_EQ(soundWord(r, *r.mkBlock(row.t, row.v)), row.want) << row.t;
}

TEST(Summary, TheLineInSignalOrder) {
  xwRack r;
  r.st = r.freshRack();
  // With no voice or shared blocks, the "/" still stands after the voice count.
  EXPECT_EQ(line(summaryWords(r)), "6 voices | /");
  r.st.Keys->put("voices", 0);
  r.st.Voice = {r.mkSplit({}, {r.mkBlock("wave", {{"shape", 1}})})};
  EXPECT_EQ(line(summaryWords(r)), "mono | square | /") << "no + before the only column with blocks";
  // The earlier split stays in front, so this one shows "+" appearing once both columns hold
  // blocks.
  r.st.Voice.push_back(r.mkSplit({r.mkBlock("noise")}, {r.mkBlock("string"), r.mkBlock("tube")}));
  r.st.Shared = {r.mkBlock("delay")};
  EXPECT_EQ(line(summaryWords(r)), "mono | square | pink noise | + | string | tube | / | echo 1/4");
  r.st = xwSounds[0].make(r);
  EXPECT_EQ(line(summaryWords(r)), "6 voices | saw | + | string | ladder 551 | drive 25% | amp | / | echo 3/16 | room 20%");
}

TEST(Summary, WordsPastTheEdgeAreNeitherDrawnNorHit) {
  xwRack r;
  r.st = r.freshRack();
  // Enough words to overrun the line, which the size comparison below depends on.
  for (int i = 0; i < 40; i++) r.st.Voice.push_back(r.mkBlock("comb"));
  xwView v;
  auto placed = placeWords(r, v);
  auto all = summaryWords(r);
  ASSERT_LT(placed.size(), all.size());
  double end = placed.back().x + labelW(placed.back().text);
  EXPECT_LE(end, 882);
  // The next word, after a gap of 12, would cross 882, so placement did not stop too early.
  EXPECT_GT(end + 12 + labelW(all[placed.size()].text), 882);
  EXPECT_EQ(v.hits.size(), placed.size()) << "one hit per block word drawn";
  const xwHit* h = hitAt(v, placed[1].x + 1, 15);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, "word");
  EXPECT_EQ(h->id, placed[1].id);
  EXPECT_FALSE(hitAt(v, end + 3, 15)) << "nothing beyond the last word";
}

}  // namespace
