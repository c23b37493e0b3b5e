// Automatable keys, pruning, mappable targets and the rack wheel on an element tree.
#include <cmath>

#include "devices/keys.h"
#include "devices/rack.h"
#include "ui/fixture.h"
#include "ui/widgets.h"

using namespace devices;

namespace {

// For texts that hold a JSON object. A parse error is recorded but does not stop the test.
base::ObjP parse(const char* t) {
  auto [v, ok] = base::parseJSON(t);
  EXPECT_TRUE(ok) << t;
  return v.objP();
}

// A device whose values are a settings text and whose setParams records every call.
struct KeyDev {
  Device d;
  base::ObjP vals;
  std::vector<std::string> calls;
  // The lambdas capture this, so a KeyDev must stay where it was made: a copy would still read and
  // record through the first one. getParams returns vals as it is at the time of the call, which
  // lets a test swap the values later.
  KeyDev(const std::string& code, const char* json) {
    d.code = code;
    vals = parse(json);
    d.inst = std::make_shared<Inst>();
    d.inst->getParams = [this] { return vals; };
    // The call is kept as JSON text, so that number, order and content of the writes compare in
    // one go.
    d.inst->setParams = [this](const base::Obj& o) { calls.push_back(base::toJSON(base::Value(base::cloneObj(std::make_shared<base::Obj>(o))))); };
  }
};

// In general a boolean or a number from 0 to 1, both ends included, counts; 1.5 and strings do
// not. Names and codes override this: "mode" is out although 0.2 fits, "plen" is in with 16,
// "feedback" is out for xt-4 but in for xe-1. The list p is split into p.0, p.1 and so on for
// xb-24, not for xe-1.
TEST(Keys, WhichValuesAreAutomatable) {
  struct {
    const char* code;
    const char* vals;
    std::vector<std::string> keys;
  } cases[] = {
      {"xz-1", R"({"a":0.5,"b":1.5,"c":true,"d":"x","mode":0.2,"fb":0.1,"e":0,"f":1})", {"a", "c", "e", "f"}},
      {"xa-1", R"({"plen":16,"mode":3,"pto":1,"clipbars":0})", {"plen", "pto", "clipbars"}},
      {"xt-4", R"({"feedback":0.5,"mix":0.5})", {"mix"}},
      {"xe-1", R"({"feedback":0.5})", {"feedback"}},
      {"xb-24", R"({"p":[0.1,0.2,0.3,0.4],"kind":0})", {"p.0", "p.1", "p.2", "p.3"}},
      {"xe-1", R"({"p":[0.1,0.2]})", {}},
      {"xs-12", R"({"warpkey":-1,"steps":0.5})", {"warpkey"}},
      {"ru-1", R"({"bend":0.5,"bend range":0.2,"tuned":true})", {}},
  };
  for (auto& c : cases) {
    KeyDev k(c.code, c.vals);
    EXPECT_EQ(autoKeys(k.d), c.keys) << c.code << " " << c.vals;
  }
  // The list is kept until the key revision changes; states keep their keys across a rebuild.
  KeyDev k("xz-1", R"({"a":0.5,"on":true})");
  int rev = 1;
  // Reads rev by reference, so the test announces new keys by changing the variable.
  k.d.inst->keyRev = [&] { return rev; };
  autoKeys(k.d);
  EXPECT_TRUE(k.d.ps["on"].isBool);
  k.vals = parse(R"({"z":0.1,"on":false})");
  // The values have changed but the revision has not, so the old list comes back.
  EXPECT_EQ(autoKeys(k.d), (std::vector<std::string>{"a", "on"}));
  rev = 2;
  EXPECT_EQ(autoKeys(k.d), (std::vector<std::string>{"z", "on"}));
  // The rebuild dropped the state of "a", made one for "z" and kept "on", whose i matches its
  // place in the new list.
  EXPECT_EQ(k.d.ps.size(), 2u);
  EXPECT_EQ(k.d.ps["on"].i, 1);
}

// Stepped keys map a whole-number range to 0..1 and back. "warpkey" runs from -1 to 11, so 5
// becomes (5 + 1) / 12 = 0.5. "shape" runs from 0 to 3, so 0.49 becomes 1.47 and rounds to 1. Both
// directions clamp for these keys.
TEST(Keys, StepsReadAndWrite) {
  Device xs;
  xs.code = "xs-12";
  Device xf;
  xf.code = "xf-1";
  EXPECT_EQ(normK(&xs, "warpkey", -1), 0);
  EXPECT_EQ(normK(&xs, "warpkey", 5), 0.5);
  EXPECT_EQ(normK(&xs, "warpkey", 11), 1);
  EXPECT_EQ(normK(&xs, "warpkey", 40), 1);
  EXPECT_EQ(rawK(&xf, "shape", 0.5), 2);  // 1.5 rounds away from zero
  EXPECT_EQ(rawK(&xf, "shape", 0.49), 1);
  EXPECT_EQ(rawK(&xf, "shape", 7), 3);
  EXPECT_EQ(rawK(&xs, "warpkey", 0), -1);
  EXPECT_EQ(rawK(&xf, "mix", 7), 7);  // not stepped: unchanged, unclamped
  // Without a device there is no step range, and the value comes back as it is.
  EXPECT_EQ(normK(nullptr, "shape", 2), 2);

  auto v = parse(R"({"a":0.25,"b":true,"c":"x","p":[0.5,"y",0.75],"n":3})");
  // Reading does not fail: text, missing keys, an index past the end and a list without an index
  // all give 0, and true gives 1. An index that is no number reads the first element, as "p.x"
  // shows.
  struct {
    const char* key;
    double want;
  } gets[] = {{"a", 0.25}, {"b", 1}, {"c", 0}, {"p.0", 0.5}, {"p.1", 0}, {"p.2", 0.75},
              {"p.9", 0},  {"p.x", 0.5}, {"zz", 0}, {"n", 3}, {"p", 0}};
  for (auto& g : gets) EXPECT_EQ(getK(*v, g.key), g.want) << g.key;

  KeyDev k("xf-1", R"({"on":false,"shape":1,"mix":0.1})");
  // Builds the key states first; they hold the flag that marks "on" as a boolean.
  autoKeys(k.d);
  // A boolean switches at 0.5, that value included. The stepped "shape" is written as its raw
  // step, 2.
  setK(k.d, "on", 0.5);
  setK(k.d, "on", 0.49);
  setK(k.d, "shape", 0.5);
  setK(k.d, "mix", 0.3);
  // Writing one list element sends a list padded with nulls up to it, so the value keeps its
  // index.
  setK(k.d, "p.2", 0.7);
  EXPECT_EQ(k.calls, (std::vector<std::string>{R"({"on":true})", R"({"on":false})", R"({"shape":2})",
                                                R"({"mix":0.3})", R"({"p":[null,null,0.7]})"}));
  Device b;
  b.code = "xb-24";
  // Named list elements have their own label; for the others the key serves as the name.
  EXPECT_EQ(keyName(b, "p.1"), "speed");
  EXPECT_EQ(keyName(b, "p.7"), "p.7");
  EXPECT_EQ(keyName(b, "mix"), "mix");
  // This device has no instance, and the result is an empty object.
  EXPECT_EQ(base::toJSON(base::Value(curVals(b))), "{}");
}

// Removes object members that are empty objects, judged before going into them: in {"a":{"b":{}}}
// the inner b goes, and a stays although it is empty afterwards. List elements keep their places
// even when empty, while objects inside a list are pruned too. Null and empty lists stay.
TEST(Keys, PruneFollowsTheOwner) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"a":{},"b":1})", R"({"b":1})"},
      {R"({"a":{"b":{}}})", R"({"a":{}})"},
      {R"([{}])", R"([{}])"},
      {R"({"l":[{},{"x":{}},3]})", R"({"l":[{},{},3]})"},
      {R"({"a":null,"b":[]})", R"({"a":null,"b":[]})"},
      {R"(7)", R"(7)"},
  };
  for (auto& c : cases) {
    auto [v, ok] = base::parseJSON(c.in);
    ASSERT_TRUE(ok);
    EXPECT_EQ(base::toJSON(prune(v)), c.out) << c.in;
  }
}

// ---- targets and the rack, on an element tree ----

struct Rack : UiFixture {
  // The order in which SetUp adds the children matters, because element paths are child indexes
  // from the frame: panel is 0, and in it dial, wide, list, strip and empty are 0 to 4.
  ui::ElP chain, upper, fr, panel, dial, wide, list, item, strip, empty;
  Device dev;
  std::shared_ptr<song::Track> chan = std::shared_ptr<song::Track>(reinterpret_cast<song::Track*>(new char(0)),
                                                                   [](song::Track* p) { delete reinterpret_cast<char*>(p); });
  double dialV = 0.5;
  int dialWheels = 0;

  void SetUp() override {
    UiFixture::SetUp();
    devices::hooks = {};
    // Compares addresses, so only the fixture's own device is held by a channel.
    devices::hooks.chanOf = [this](const Device& d) { return &d == &dev ? chan : nullptr; };
    // The arm is shared state that outlives a test.
    armClear();
    chain = box(ui::ui.body, 0, 0, 600, 500, "chain");
    upper = box(chain, 0, 0, 600, 400, "upper");
    upper->Scroll = true;
    // 1200 of content in a view 400 high leaves the rack something to scroll.
    upper->CH = 1200;
    fr = box(upper, 0, 0, 600, 300, "frame");
    // The link goes both ways: the frame's Data leads from an element to its device, dev.fr from
    // the device to its elements.
    fr->Data = &dev;
    dev.fr = fr;
    dev.code = "xz-1";
    dev.inst = std::make_shared<Inst>();
    panel = box(fr, 0, 0, 600, 300, "dev");
    dial = box(panel, 20, 20, 40, 40, "dial");
    dial->Data = ui::ctlTag{[] { return std::string("level"); }, [this] { return dialV; },
                            [this](double v) { dialV = v; }};
    // Prevent marks the wheel as used, so that the rack does not scroll as well.
    dial->Listen("wheel", [this](ui::Ev& e) {
      dialWheels++;
      e.Prevent();
    });
    wide = box(panel, 100, 20, 300, 30, "wide");
    wide->Data = ui::ctlTag{[] { return std::string("wide"); }, [] { return 0.0; }, [](double) {}};
    list = box(panel, 20, 100, 200, 100, "list");
    list->Scroll = true;
    list->CH = 400;
    item = box(list, 0, 0, 200, 20, "item");
    strip = box(panel, 300, 100, 200, 50, "strip");
    strip->Scroll = true;
    strip->CW = 800;
    empty = box(panel, 300, 200, 200, 80, "space");
    ui::ui.layoutDone();
    installRack();
  }
  void TearDown() override {
    devices::hooks = {};
    UiFixture::TearDown();
  }
  // The move comes first, since a press goes to whatever lies under the pointer.
  void press(double x, double y) {
    ui::ui.pointerMove(x, y);
    ui::ui.pointerDown(0);
    ui::ui.pointerUp(0);
  }
};

TEST_F(Rack, ElementPathsAndZones) {
  // Child 0 of the frame is the panel, and child 0 of the panel is the dial.
  EXPECT_EQ(elPath(dev, dial.get()), "0/0");
  EXPECT_EQ(elPath(dev, item.get()), "0/2/0");
  // The frame itself and an element outside it both give the empty path, and elAt turns that into
  // no element.
  EXPECT_EQ(elPath(dev, fr.get()), "");
  auto loose = ui::newEl("x");
  EXPECT_EQ(elPath(dev, loose.get()), "");
  EXPECT_EQ(elAt(dev, "0/2/0"), item.get());
  for (auto* bad : {"", "0/x", "0/-1", "0/9", "0//1", "0/2/0/0", " 0"}) EXPECT_EQ(elAt(dev, bad), nullptr) << bad;

  auto zs = zonesOf(dev);
  ASSERT_EQ(zs.size(), 2u);  // the two controls with a tag
  EXPECT_EQ(zs[0].b.path, "0/0");
  EXPECT_EQ(zs[0].r.X, 20);
  // A listener for pointerdown or click makes an element a zone even without a tag, here a point
  // zone.
  empty->Listen("pointerdown", [](ui::Ev&) {});
  strip->Listen("click", [](ui::Ev&) {});
  zs = zonesOf(dev);
  ASSERT_EQ(zs.size(), 4u);
  EXPECT_TRUE(zs[3].point);
  strip->Hidden = true;
  EXPECT_EQ(zonesOf(dev).size(), 3u);
  strip->Hidden = false;

  // Named zones count only for automatable keys; zoneXY strips win over the pad by size.
  dev.inst->getParams = [] { return parse(R"({"x":0.5,"y":0.5,"big":4})"); };
  zoneXY(dev.host, empty.get(), "x", "y");
  zoneAll(dev.host, empty.get(), "big");
  zs = zonesOf(dev);
  ASSERT_EQ(zs.size(), 6u);
  EXPECT_EQ(zs[4].b.k, "y");
  // The pad is 80 high from y = 200, so the strip for y ends at 248 and leaves the rest to the one
  // for x.
  EXPECT_EQ(zs[4].r.H, 48);
  auto t = targetAt(dev, 310, 220);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->k, "y");
  t = targetAt(dev, 400, 270);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->k, "x");
  t = targetAt(dev, 450, 220);  // the pad itself: a point target with the position inside it
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->point);
  // Relative to the pad's corner at (300, 200).
  EXPECT_EQ(t->lx, 150);
  EXPECT_EQ(t->ly, 20);
  // A point on the border of two zones belongs to the right or lower one.
  t = targetAt(dev, 332, 248);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->k, "x");
  EXPECT_EQ(targetAt(dev, 5, 290), std::nullopt);
  devices::hooks.chanOf = nullptr;
  EXPECT_EQ(targetAt(dev, 30, 30), std::nullopt);  // no channel holds it
}

TEST_F(Rack, WheelWithoutAPressScrollsTheRack) {
  ui::ui.pointerMove(30, 30);
  ui::ui.wheel(0, 100);
  // Over a dial that was not pressed the wheel belongs to the rack, and the dial's own listener is
  // not even called.
  EXPECT_EQ(upper->SY, 100);
  EXPECT_EQ(dialWheels, 0);
  // A rack wheel never falls through, even with nothing left to scroll.
  upper->CH = 0;
  EXPECT_TRUE(rackWheel(dial.get(), 0, 100));
}

TEST_F(Rack, APressedDialGetsTheWheelAtThePressPoint) {
  press(30, 30);
  EXPECT_TRUE(armed());
  double gotX = -1;
  dial->Listen("wheel", [&](ui::Ev& e) { gotX = e.X; });
  ui::ui.wheel(0, 100);
  EXPECT_EQ(dialWheels, 1);
  EXPECT_EQ(gotX, 30);
  // The armed dial took the wheel, so the rack stays put.
  EXPECT_EQ(upper->SY, 0);
}

// The limit is 24 pixels times the zoom, reached but not passed: at zoom 1 a move from 30 to 54
// still holds, and at zoom 2 the limit is 48, so 40 holds and 50 does not.
TEST_F(Rack, TheArmHoldsNearThePressAndOverTheSameTarget) {
  struct {
    double zoom, x, y;
    bool holds;
  } cases[] = {
      {1, 30 + 20, 30, true},   {1, 30 + 30, 30, false}, {2, 30 + 40, 30, true},
      {2, 30 + 50, 30, false},  {1, 54, 30, true},
  };
  for (auto& c : cases) {
    ui::hooks.zoom = [z = c.zoom] { return z; };
    // The dial has no channel: only the distance decides.
    devices::hooks.chanOf = nullptr;
    press(30, 30);
    ui::ui.pointerMove(c.x, c.y);
    EXPECT_EQ(armed(), c.holds) << c.zoom << " " << c.x;
  }
  ui::hooks.zoom = nullptr;
  devices::hooks.chanOf = [this](const Device& d) { return &d == &dev ? chan : nullptr; };
  // Along a wide tile the arm holds beyond 24 pixels: the same mapping target.
  press(110, 30);
  ui::ui.pointerMove(380, 30);
  EXPECT_TRUE(armed());
  ui::ui.pointerMove(380, 80);
  EXPECT_FALSE(armed());
  // With the arm gone the wheel goes back to the rack.
  ui::ui.wheel(0, 100);
  EXPECT_EQ(upper->SY, 100);
  // Hidden, or disarmed by a press outside any rack.
  press(30, 30);
  dial->Hidden = true;
  // One pixel from the press would be near enough; hiding the pressed element ends the arm all the
  // same.
  EXPECT_FALSE(armHolds(31, 31));
  dial->Hidden = false;
  auto outside = box(ui::ui.body, 700, 0, 50, 50);
  ui::ui.layoutDone();
  press(710, 10);
  EXPECT_FALSE(armed());
}

TEST_F(Rack, InnerScrollersAndFrozenPanels) {
  ui::ui.pointerMove(310, 110);
  ui::ui.wheel(100, 0);
  // A sideways wheel reaches the strip without a press, whereas the vertical one over the list
  // goes to the rack.
  EXPECT_EQ(strip->SX, 100);
  ui::ui.pointerMove(30, 110);
  ui::ui.wheel(0, 50);
  EXPECT_EQ(list->SY, 0);
  EXPECT_EQ(upper->SY, 50);
  // The rack has scrolled by 50, so the list now shows from 50 to 150 and y = 110 still hits it.
  press(30, 110);
  ui::ui.wheel(0, 50);
  EXPECT_EQ(list->SY, 50);
  EXPECT_EQ(upper->SY, 50);

  auto frozen = box(chain, 0, 400, 600, 100, "frozen");
  auto inner = box(frozen, 10, 10, 50, 50);
  ui::ui.layoutDone();
  // The frozen panel lies in the chain but not in the scrolling part, so it has no rack and
  // rackWheel leaves the event to others.
  EXPECT_EQ(rackOf(inner.get()), nullptr);
  EXPECT_FALSE(rackWheel(inner.get(), 0, 100));
  EXPECT_EQ(rackOf(nullptr), nullptr);
  EXPECT_EQ(rackOf(dial.get()), upper.get());
  // The list is still armed from the press above; a press outside the rack must clear that.
  armDown(inner.get(), 10, 410);
  EXPECT_FALSE(armed());
}

}  // namespace
