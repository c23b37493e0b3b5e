// The lane under the notes showing a clip's automation of a rack parameter, painted on the
// booted page: the curve on the notes' time axis, the band under it, a square on each point.
#include <algorithm>

#include "edit/edit_page.h"
#include "ui/kit.h"

using namespace qvtest;

namespace {

struct AutoLane : EditPage {
  devices::DeviceP d;
  void SetUp() override {
    EditPage::SetUp();
    d = std::make_shared<devices::Device>();
    d->code = "tr-1";
    t->instDev = d;
  }
};

TEST_F(AutoLane, TheCurveItsBandAndPointsOnTheNotesTimeAxis) {
  c->autos.push_back({0, "cutoff", {{2, 0.25, false}, {6, 0.75, false}}, -1});
  ce.clip = c;
  ce.lane = {"auto", d, "cutoff"};
  frame();
  ASSERT_EQ(ce.lane.kind, "auto") << "the lane kept its device";
  Pixels px = shot();
  auto [x0, ppb] = ceTimeAxis();
  const ui::El& lane = *pg.stripC;
  const double sx = pg.lowerScroll->SX;
  auto X = [&](double b) { return x0 + b * ppb - sx; };
  auto Y = [](double v) { return 10 + 76 * (1 - v); };
  const std::string band = ui::mix(slots17[0], slots17[7], 0.84);
  // The points' squares in the lane's colour (slot 0).
  for (auto [b, v] : {std::pair{2.0, 0.25}, std::pair{6.0, 0.75}}) {
    ui::pt p = win(lane, X(b) - 1, Y(v) - 1);
    EXPECT_TRUE(px.is(int(p.x), int(p.y), slots17[0])) << "the point at beat " << b;
  }
  // Where the curve stands at a beat: held before the first point and after the last, a ramp
  // between them. Under it the band, above it the lane's background.
  struct Case {
    double beat, v;
  };
  for (const Case& k : {Case{0.5, 0.25}, Case{1.5, 0.25}, Case{3.5, 0.4375}, Case{4.5, 0.5625}, Case{7.5, 0.75}}) {
    ui::pt under = win(lane, X(k.beat), (Y(k.v) + 86) / 2 + 2);
    EXPECT_TRUE(px.is(int(under.x), int(under.y), band)) << "under the curve at beat " << k.beat;
    ui::pt over = win(lane, X(k.beat), Y(k.v) - 8);
    EXPECT_FALSE(px.is(int(over.x), int(over.y), band)) << "over the curve at beat " << k.beat;
    EXPECT_FALSE(px.is(int(over.x), int(over.y), slots17[0])) << "over the curve at beat " << k.beat;
    // The curve's 1.5-wide line in the lane's red, antialiased: its brightest red lies within two
    // pixels of the value.
    ui::pt on = win(lane, X(k.beat), Y(k.v));
    int red = 0;
    for (int dy = -2; dy <= 2; dy++) red = std::max(red, px.at(int(on.x), int(on.y) + dy)[0]);
    EXPECT_GE(red, 160) << "the curve at beat " << k.beat;
  }
  // Without automation for the key the lane shows no curve.
  c->autos.clear();
  frame();
  px = shot();
  ui::pt under = win(lane, X(1.5), (Y(0.25) + 86) / 2 + 2);
  EXPECT_FALSE(px.is(int(under.x), int(under.y), band));
}

// A parameter the device holds takes the colour of its place among the device's keys (one of the
// first four slots) and the lane shows the parameter's value now.
TEST_F(AutoLane, AParameterTakesItsKeysColourAndShowsItsValue) {
  d->inst = std::make_shared<devices::Inst>();
  d->inst->getParams = [] {
    auto o = base::newObj();
    o->Set("res", 0.5);
    o->Set("drive", 0.1);
    o->Set("cutoff", 0.304);
    return o;
  };
  c->autos.push_back({0, "cutoff", {{2, 0.25, false}}, -1});
  ce.clip = c;
  struct Case {
    std::string key;
    const char* colour;
    std::string value;
  };
  for (const Case& k : {Case{"cutoff", slots17[2], "30%"}, Case{"res", slots17[0], "50%"}, Case{"gone", slots17[0], "0%"}}) {
    ce.lane = {"auto", d, k.key};
    EXPECT_EQ(ceLaneColor(), k.colour) << k.key;
    EXPECT_EQ(laneValText(), k.value) << k.key;
  }
  ce.lane = {"auto", d, "cutoff"};
  frame();
  Pixels px = shot();
  auto [x0, ppb] = ceTimeAxis();
  const ui::El& lane = *pg.stripC;
  ui::pt p = win(lane, x0 + 2 * ppb - pg.lowerScroll->SX - 1, 10 + 76 * 0.75 - 1);
  EXPECT_TRUE(px.is(int(p.x), int(p.y), slots17[2])) << "the point in the key's colour";
  EXPECT_EQ(laneLabel(), "tr-1 cutoff") << "a built-in device's code and the plain key";
}

}  // namespace
