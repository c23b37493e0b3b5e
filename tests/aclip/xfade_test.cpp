// The crossfade items of a block's menu and the crossfade mark, through the booted views' seams.
#include "aclip/aclip.h"
#include "song/chanfix.h"
#include "ui/kit.h"

using namespace song;
using namespace qvtest;

namespace {

// Checks which crossfade rows a block gets, what choosing one changes, and the mark drawn at a
// join. The fixture stands in for the menu: xfItems returns the two rows and hands their submenus
// to the setSub hook, which stores them in subs by name for the tests to read and run. A
// crossfade's length lives in xf of the later block, so the end row of one block and the start row
// of the next edit the same value.
struct Xfade : ChanTest {
  std::map<std::string, views::MRows> subs;
  void SetUp() override {
    ChanTest::SetUp();
    views::hooks = {};
    views::hooks.setSub = [this](const std::string& n, views::MRows r) { subs[n] = std::move(r); };
  }
  void TearDown() override {
    // The hook captures this, so it must go before the fixture does.
    views::hooks = {};
    ChanTest::TearDown();
  }
};

}  // namespace

TEST_F(Xfade, ItemsFollowTheNeighbours) {
  auto a = built("aud", "audio");
  auto n = built("keys", "tr-1");
  for (auto& t : {a, n}) {
    t->slots[0] = clipOfLen(4);
    t->slots[1] = clipOfLen(4);
  }
  places.resize(tracks.size());
  auto b0 = std::make_shared<Placement>();
  auto b1 = std::make_shared<Placement>();
  b1->bar = 1, b1->slot = 1, b1->xf = 50;
  auto lone = std::make_shared<Placement>();
  lone->bar = 5;
  places[0] = {b0, b1, lone};
  // The same blocks on the note channel, so only the kind of channel can explain the empty result.
  places[1] = {b0, b1};

  EXPECT_TRUE(aclip::xfItems(1, b0).empty()) << "a note channel has no crossfades";
  auto rows = aclip::xfItems(0, b0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "crossfade at start");
  EXPECT_EQ(rows[0].sub, "xfade");
  EXPECT_TRUE(rows[0].disabled);
  EXPECT_EQ(rows[1].label, "crossfade at end");
  EXPECT_EQ(rows[1].sub, "xfade2");
  EXPECT_FALSE(rows[1].disabled);
  ASSERT_EQ(subs.count("xfade2"), 1u);
  const auto& end = subs["xfade2"];
  ASSERT_EQ(end.size(), 6u);
  std::vector<std::string> labels, on;
  for (auto& r : end) {
    labels.push_back(r.label);
    if (r.right == "on") on.push_back(r.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"10 ms default", "5 ms", "20 ms", "50 ms", "100 ms", "200 ms"}));
  EXPECT_EQ(on, std::vector<std::string>{"50 ms"}) << "the next block's length is in force";
  base::changeMark = false;
  // Row 4 is "100 ms"; run from b0's end menu, it writes to b1, the block that follows.
  end[4].run();
  EXPECT_EQ(b1->xf, 100);
  EXPECT_TRUE(base::changeMark);

  // Without this, b0's "xfade2" would still be there and hide whether b1's disabled end row
  // publishes one.
  subs.clear();
  rows = aclip::xfItems(0, b1);
  EXPECT_FALSE(rows[0].disabled);
  EXPECT_TRUE(rows[1].disabled);
  ASSERT_EQ(subs.count("xfade"), 1u);
  EXPECT_EQ(subs.count("xfade2"), 0u);
  // An xf of 0 means no length of its own, shown as the default row.
  b1->xf = 0;
  rows = aclip::xfItems(0, b1);
  for (auto& r : subs["xfade"]) EXPECT_EQ(r.right == "on", r.label == "10 ms default") << r.label;
  subs["xfade"][1].run();
  EXPECT_EQ(b1->xf, 5);
  EXPECT_TRUE(aclip::xfItems(0, lone)[0].disabled);
}

TEST_F(Xfade, TheMarkIsAnXAboveTheJoin) {
  auto a = built("aud", "audio");
  a->slots[0] = clipOfLen(4);
  places.resize(tracks.size());
  auto b0 = std::make_shared<Placement>();
  auto b1 = std::make_shared<Placement>();
  b1->bar = 1;
  places[0] = {b0, b1};
  ui::pal[5] = "#123456";
  std::vector<std::pair<double, double>> pts;
  ui::Ctx c;
  c.beginSize(400, 400);
  std::string stroke;
  aclip::xfDraw(c, 0, *b0, 100, 50);
  EXPECT_EQ(c.pathLen, 0u) << "no block before the first";
  aclip::xfDraw(c, 0, *b1, 100, 50);
  ASSERT_EQ(c.pathLen, 2u);
  EXPECT_EQ(c.StrokeStyle, "#123456");
  auto& p0 = c.path[0].p;
  auto& p1 = c.path[1].p;
  ASSERT_EQ(p0.size(), 2u);
  // Two strokes, 12 wide and 4 high, cross at x 160 with their lower ends at the y passed in, 50.
  EXPECT_EQ(p0[0].x, 154);
  EXPECT_EQ(p0[0].y, 46);
  EXPECT_EQ(p0[1].x, 166);
  EXPECT_EQ(p0[1].y, 50);
  EXPECT_EQ(p1[0].y, 50);
  EXPECT_EQ(p1[1].y, 46);
}
