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

// A lane of a device's parameter names it as the rack does, takes the key's colour and tells the
// parameter's value now; the lane menu names the rack's parameters alike.
TEST_F(AutoLane, ItNamesColoursAndReadsItsParameter) {
  // A four-macro device: its keys are "gain", then "p.0" .. "p.3", named by the macros.
  d->code = "xb-24";
  d->inst = std::make_shared<devices::Inst>();
  d->inst->getParams = [] {
    auto o = base::newObj();
    o->Set("gain", 0.3);
    auto l = base::newList();
    for (double v : {0.1, 0.6, 0.2, 0.9}) l->push_back(base::Value(v));
    o->Set("p", base::Value(l));
    return o;
  };
  d->keysOK = false;
  const auto& devs = song::devsOf(*t);
  const int di = int(std::find(devs.begin(), devs.end(), d) - devs.begin());
  ASSERT_LT(size_t(di), devs.size());
  c->autos.push_back({di, "p.1", {{2, 0.25, false}, {6, 0.75, false}}, -1});
  ce.clip = c;
  ce.lane = {"auto", d, "p.1"};
  frame();
  ASSERT_EQ(ce.lane.kind, "auto");
  EXPECT_EQ(laneLabel(), "xb-24 speed");
  // "p.1" is the device's third key: slot 2.
  EXPECT_EQ(ceLaneColor(), slots17[2]);
  Pixels px = shot();
  auto [x0, ppb] = ceTimeAxis();
  const ui::El& lane = *pg.stripC;
  const double sx = pg.lowerScroll->SX;
  ui::pt sq = win(lane, x0 + 2 * ppb - sx - 1, 10 + 76 * 0.75 - 1);
  EXPECT_TRUE(px.is(int(sq.x), int(sq.y), slots17[2])) << "the point's square in the key's colour";
  // "60%" under the label, in the lane's colour (its smoothed edges within a wider tolerance).
  ui::pt a = win(lane, 0, 24), b = win(lane, 64, 40);
  EXPECT_GT(px.count(int(a.x), int(a.y), int(b.x), int(b.y), slots17[2], 40), 0) << "the value under the label";
  // The lane menu's rack section names each parameter the same way.
  std::vector<Hooks::item> got;
  auto keep = hooks.openMenu;
  hooks.openMenu = [&got](const std::vector<Hooks::item>& items, std::function<void(const std::string&)>, double,
                          double) { got = items; };
  laneMenu(0, 0);
  hooks.openMenu = keep;
  std::vector<std::string> labels;
  for (auto& it : got)
    if (!it.act.empty() && it.act.find_first_not_of("0123456789") == std::string::npos) labels.push_back(it.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"xb-24 gain", "xb-24 spread", "xb-24 speed", "xb-24 grain",
                                              "xb-24 drive"}));
}

}  // namespace
