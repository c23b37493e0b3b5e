// Automation: playback, touch and takeover, touch recording, lanes from the menus, the song
// device's keys and saved lanes, on the pinned interface clock.
#include <array>
#include <cmath>

#include "base/jobs.h"
#include "devices/keys.h"
#include "alloc_count.h"
#include "rec_fixture.h"
#include "record/auto.h"
#include "song/bars.h"
#include "song/project.h"
#include "ui/timers.h"

using namespace qvtest;

namespace {

// A test effect "ta-1" with a plain key "cut", a bool "on", a stepped-looking "mode" (never
// automated) and a value out of range ("big"); settings arrive through setParams.
struct Knobs {
  double cut = 0.25, big = 3;
  bool on = false;
  int sets = 0;
};
Knobs& knobs() {
  static Knobs k;
  return k;
}

void registerKnobs() {
  devices::registerKind(devices::DevDef{"ta-1", "effect", "knobs", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto g = h.ac->CreateGain();
    i->input = g;
    i->output = g;
    i->getParams = [] {
      auto o = std::make_shared<base::Obj>();
      o->Set("cut", knobs().cut);
      o->Set("on", knobs().on);
      o->Set("mode", 0.0);
      o->Set("big", knobs().big);
      return o;
    };
    i->setParams = [](const base::Obj& o) {
      knobs().sets++;
      if (auto [x, ok] = o.Num("cut"); ok) knobs().cut = x;
      if (const base::Value* b = o.find("on"); b && b->boolean()) knobs().on = *b->boolean();
    };
    return i;
  }});
}

struct Auto : RecTest {
  song::TrackP t;
  devices::DeviceP fx;
  double clock = 1000;
  void SetUp() override {
    RecTest::SetUp();
    registerKnobs();
    knobs() = {};
    record::autoReset();
    record::au.frames = 0;
    t = withFx("keys", {"ta-1"});
    fx = t->fx.back();
    song::selTrack = 0;
    ui::fixedNow = clock;
  }
  void TearDown() override {
    ui::fixedNow = -1;
    RecTest::TearDown();
  }
  song::TrackP withFx(const std::string& name, std::vector<std::string> codes) {
    auto x = addTrack(name, "tr-1");
    for (auto& c : codes) x->fxSpecs.push_back({c, nullptr, nullptr, ""});
    buildTrack(*x);
    x->slots.resize(8);
    return x;
  }
  int fxIdx() { return record::devIdx(*t, *fx); }
  // One frame at a song position, with the clock moved on by ms.
  void frame(bool playing, double c, double ms = 25) {
    clock += ms;
    ui::fixedNow = clock;
    record::autoAll(playing, c, clock);
  }
  song::Lane* lane() { return record::laneOf(*t, fxIdx(), "cut"); }
};

TEST(AutoPoints, WritesThinMovingAndSteadyValues) {
  struct Case {
    const char* name;
    std::vector<double> at;
    bool moving;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"moving", {0, 0.05, 0.1, 0.13}, true, {0, 0.05, 0.1}},
      {"steady", {0, 0.1, 0.13}, false, {0, 0.13}},
  };
  for (const auto& c : cases) {
    song::Lane L;
    devices::keyState P;
    for (double x : c.at) record::writeAuto(P, L, false, c.moving, x, 0.5);
    std::vector<double> got;
    for (auto& p : L.pts) got.push_back(p.t);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(AutoPoints, OverwritesWhatThePlayheadCrossedAndKeepsWhatIsAhead) {
  song::Lane L;
  L.pts = {{0.5, 0.1, false}, {1.0, 0.2, false}, {3.0, 0.9, false}};
  devices::keyState P;
  record::writeAuto(P, L, true, false, 0.4, 0.5);
  record::writeAuto(P, L, true, false, 1.5, 0.6);
  ASSERT_EQ(L.pts.size(), 3u);
  EXPECT_DOUBLE_EQ(L.pts[0].t, 0.4);
  EXPECT_DOUBLE_EQ(L.pts[1].t, 1.5);
  EXPECT_DOUBLE_EQ(L.pts[2].t, 3.0);
  // A jump back starts a new pass from there.
  record::writeAuto(P, L, false, true, 0.2, 0.7);
  EXPECT_DOUBLE_EQ(P.recT, 0.2);
  EXPECT_DOUBLE_EQ(L.pts.front().t, 0.2);
}

TEST(AutoPoints, SawtoothForTheDemoRows) {
  auto p = record::sawPts(0, 2, 0.75, 0, 1);
  std::vector<std::pair<double, double>> want = {{0, 0}, {0.75, 1}, {0.75, 0}, {1.5, 1}, {1.5, 0}, {2, 1}};
  EXPECT_EQ(p, want);
  EXPECT_TRUE(record::sawPts(0, 2, 0, 0, 1).empty());
}

TEST_F(Auto, LanePlaysIntoTheDeviceOnlyWhilePlaying) {
  record::addLane(*t, *fx, "cut", {{0, 0, false}, {1, 1, false}});
  frame(false, 0);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.25);
  frame(true, 0.5);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.5);
  EXPECT_DOUBLE_EQ(lane()->shown, 0.5);
  // The same value is not pushed again.
  int sets = knobs().sets;
  frame(true, 0.5);
  EXPECT_EQ(knobs().sets, sets);
}

TEST_F(Auto, UserChangeWhilePlayingTakesTheLaneOverUntilTheHeaderPress) {
  record::addLane(*t, *fx, "cut", {{0, 0.2, false}, {4, 0.2, false}});
  frame(true, 0.1);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.2);
  knobs().cut = 0.8;  // the user turns the knob
  frame(true, 0.2);
  EXPECT_TRUE(lane()->over);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.8);
  frame(true, 0.3, 1000);  // long after the touch: the lane stays overridden
  EXPECT_DOUBLE_EQ(knobs().cut, 0.8);
  record::laneResume(*t, *lane());
  frame(true, 0.4);
  EXPECT_FALSE(lane()->over);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.2);
}

TEST_F(Auto, ClipAutomationWinsAndResumesAfterTheTouchWindow) {
  record::addLane(*t, *fx, "cut", {{0, 0.1, false}});
  auto c = clipOfLen(4);
  c->autos.push_back({fxIdx(), "cut", {{0, 0.6, false}}, -1});
  t->slots[0] = c;
  song::isPlaying = true;
  song::heardSrc.assign(1, song::srcInfo{0, 1.0});
  song::heardTime = song::acNow();
  frame(true, 0.1);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.6);
  knobs().cut = 0.3;
  frame(true, 0.2);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.3) << "touched";
  frame(true, 0.3, 200);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.3) << "still inside 350 ms";
  frame(true, 0.4, 200);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.6) << "the clip plays again";
  song::isPlaying = false;
}

TEST_F(Auto, TouchRecordingWritesAPassAndClosesItWithAPoint) {
  song::recMode = "add";
  frame(true, 0.0);
  EXPECT_EQ(lane(), nullptr);
  knobs().cut = 0.4;
  frame(true, 0.1);
  ASSERT_NE(lane(), nullptr);
  EXPECT_TRUE(record::laneLive(*t, *lane()));
  knobs().cut = 0.5;
  frame(true, 0.2);
  frame(true, 0.3, 400);  // touch lapsed: a closing point
  EXPECT_FALSE(record::laneLive(*t, *lane()));
  std::vector<double> ts;
  for (auto& p : lane()->pts) ts.push_back(p.t);
  EXPECT_EQ(ts, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_DOUBLE_EQ(lane()->pts.back().v, 0.5);
  song::recMode.clear();
}

TEST_F(Auto, HeldDeviceRecordsWithoutChangesAndLoopWrapStartsANewPass) {
  song::recMode = "add";
  frame(true, 1.0);
  knobs().cut = 0.4;
  fx->held = true;
  frame(true, 1.1);
  frame(true, 1.5, 2000);  // held: still touching
  ASSERT_NE(lane(), nullptr);
  EXPECT_TRUE(record::laneLive(*t, *lane()));
  frame(true, 0.0);  // the loop wrapped
  auto& P = fx->ps["cut"];
  EXPECT_DOUBLE_EQ(P.recT, 0.0);
  fx->held = false;
  song::recMode.clear();
}

TEST_F(Auto, ExpressionKeysOfTheStripGetNoLane) {
  // A stand-in channel strip reporting the four expression values and a volume.
  static std::array<double, 5> v{};
  v = {0.5, 0, 0, 0, 0.7};
  static const char* names[5] = {"pitch bend", "mod wheel", "sustain", "pressure", "volume"};
  devices::registerKind(devices::DevDef{"tm-9", "effect", "strip", 300, 200, false, [](devices::Host& h) {
    auto i = std::make_shared<devices::Inst>();
    auto g = h.ac->CreateGain();
    i->input = g;
    i->output = g;
    i->getParams = [] {
      auto o = std::make_shared<base::Obj>();
      for (int k = 0; k < 5; k++) o->Set(names[k], v[size_t(k)]);
      return o;
    };
    i->setParams = [](const base::Obj&) {};
    return i;
  }});
  t->masterDev = song::mkDev(*t, "tm-9", nullptr, nullptr);
  song::recMode = "add";
  frame(true, 0);
  v = {0.9, 0.4, 1, 0.3, 0.2};  // every key moves
  frame(true, 0.1);
  std::vector<std::string> got;
  for (auto& l : t->lanes) got.push_back(l.k);
  EXPECT_EQ(got, (std::vector<std::string>{"volume"}));
  song::recMode.clear();
}

// Another channel's device plays its lane whether or not the user holds it: only the selected
// channel's passes notice a touch. A value pushed once is not pushed again while it stays.
TEST_F(Auto, LightPassesPlayHeldDevicesOfOtherChannels) {
  auto u = withFx("other", {"ta-1"});
  devices::DeviceP ofx = u->fx.back();
  record::addLane(*u, *ofx, "cut", {{0, 0.9, false}});
  ofx->held = true;
  frame(true, 0.5);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.9);
  base::Obj o;
  o.Set("cut", 0.4);
  ofx->inst->setParams(o);  // the user moves it while holding it
  frame(true, 0.6);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.4) << "the lane's value did not change, so it is not pushed again";
  ofx->held = false;
}

// An unselected channel's device with no lane of its own still plays the automation of the clip
// its channel plays.
TEST_F(Auto, LightPassesPlayClipAutomationWithoutALane) {
  auto u = withFx("other", {"ta-1"});
  auto c = clipOfLen(4);
  c->autos.push_back({record::devIdx(*u, *u->fx.back()), "cut", {{0, 0.6, false}}, -1});
  u->slots[0] = c;
  song::isPlaying = true;
  song::heardSrc.assign(2, song::srcInfo{0, 1.0});
  song::heardTime = song::acNow();
  frame(true, 0.1);
  EXPECT_DOUBLE_EQ(knobs().cut, 0.6);
  song::isPlaying = false;
}

// Between value changes an unselected channel's pass writes nothing and allocates nothing, on a
// flat stretch of a lane as on a held step.
TEST_F(Auto, SteadyLightPassesAllocateNothing) {
  auto u = withFx("other", {"ta-1", "ta-1"});
  record::addLane(*u, *u->fx[0], "cut", {{0, 0.5, false}, {8, 0.5, false}});
  record::addLane(*u, *u->fx[1], "cut", {{0, 0.7, true}, {8, 0.2, false}});
  song::selTrack = 0;
  frame(true, 0.5);
  const int sets = knobs().sets;
  for (double c : {0.6, 1.5, 3.25}) {
    const auto& ds = song::devsOf(*u);
    qvtest::allocCountStart();
    for (size_t i = 0; i < ds.size(); i++)
      if (ds[i]->inst && ds[i]->inst->getParams) record::autoRun(*u, *ds[i], false, true, c, clock);
    EXPECT_EQ(qvtest::allocCountStop(), 0) << c;
  }
  EXPECT_EQ(knobs().sets, sets) << "nothing moved, nothing written";
}

// Keys of one device that move together reach it in one write, on the selected channel's pass as
// on another channel's; what the device then holds is what the lanes show, and the next pass does
// not take the automation's own change for the user's.
TEST_F(Auto, KeysMovingTogetherReachTheDeviceInOneWrite) {
  auto u = withFx("other", {"ta-1"});
  struct Case {
    const char* name;
    int sel;
  };
  // Both channels' effects are the one set of knobs; the first channel has no lanes.
  for (const Case& k : {Case{"selected", 1}, Case{"other channel", 0}}) {
    SCOPED_TRACE(k.name);
    knobs() = {};
    song::selTrack = k.sel;
    song::Track& tr = *u;
    devices::Device& d = *u->fx.back();
    tr.lanes.clear();
    d.ps.clear();
    d.keysOK = false;
    record::addLane(tr, d, "cut", {{0, 0, false}, {4, 1, false}});
    record::addLane(tr, d, "on", {{0, 0, false}, {1, 0, false}, {1.01, 1, false}});
    frame(true, 0.5);
    frame(true, 1.0);
    const int sets = knobs().sets;
    frame(true, 2.0);
    EXPECT_EQ(knobs().sets, sets + 1);
    EXPECT_DOUBLE_EQ(knobs().cut, 0.5);
    EXPECT_TRUE(knobs().on);
    EXPECT_DOUBLE_EQ(record::laneOf(tr, record::devIdx(tr, d), "cut")->shown, 0.5);
    EXPECT_DOUBLE_EQ(record::laneOf(tr, record::devIdx(tr, d), "on")->shown, 1);
    frame(true, 3.0);
    EXPECT_EQ(knobs().sets, sets + 2) << "only the moving key";
    EXPECT_DOUBLE_EQ(knobs().cut, 0.75);
    for (auto& l : tr.lanes) EXPECT_FALSE(l.over) << l.k;
  }
}

TEST_F(Auto, LaneTextsByKind) {
  auto& L = record::addLane(*t, *fx, "cut", {});
  L.shown = 0.504;
  EXPECT_EQ(record::laneText(L), "50%");
  auto& B = record::addLane(*t, *fx, "on", {});
  B.shown = 0.5;
  EXPECT_EQ(record::laneText(B), "on");
  t->lanes.back().shown = 0.49;
  EXPECT_EQ(record::laneText(t->lanes.back()), "off");
  auto& S = record::addLane(*song::songTrack, *song::songDev(), "tempo", {});
  S.shown = 0.5;
  EXPECT_EQ(record::laneText(S), "130");
}

TEST_F(Auto, MenuRowsAddAndRemoveALane) {
  std::optional<song::View> view;
  song::hooks.setView = [&](song::View v) { view = v; };
  auto rows = record::autoItems(*fx);
  std::vector<std::string> labels;
  for (auto& r : rows) labels.push_back(r.label);
  // "mode" is never offered and "big" (3) is out of range.
  EXPECT_EQ(labels, (std::vector<std::string>{"automate cut", "automate on"}));
  record::autoAct(*t, *fx, "auto:cut");
  ASSERT_NE(lane(), nullptr);
  ASSERT_EQ(lane()->pts.size(), 1u);
  EXPECT_DOUBLE_EQ(lane()->pts[0].t, 0);
  EXPECT_DOUBLE_EQ(lane()->pts[0].v, 0.25);
  EXPECT_EQ(lane()->w, 112);
  EXPECT_EQ(view, song::View::arr);
  EXPECT_EQ(record::autoItems(*fx)[0].label, "remove automation: cut");
  record::autoAct(*t, *fx, "auto:cut");
  EXPECT_EQ(lane(), nullptr);
}

TEST_F(Auto, SongDeviceKeys) {
  auto& sd = *song::songDev();
  struct Case {
    double bpm;
    double want;
  };
  for (auto c : {Case{250, 1}, Case{40, 0}, Case{130, 0.5}, Case{60, 0}}) {
    song::bpm = c.bpm;
    base::ObjP v = devices::curVals(sd);
    EXPECT_DOUBLE_EQ(devices::getK(*v, "tempo"), c.want) << c.bpm;
  }
  devices::setK(sd, "tempo", 0);
  EXPECT_DOUBLE_EQ(song::bpm, 60);
  devices::setK(sd, "tempo", 1);
  EXPECT_DOUBLE_EQ(song::bpm, 200);
  devices::setK(sd, "swing", 1.7);
  EXPECT_DOUBLE_EQ(song::swing, 1);
  EXPECT_EQ(devices::autoKeys(sd), (std::vector<std::string>{"tempo", "swing", "level"}));
  song::setSwing(std::nan(""));
  EXPECT_DOUBLE_EQ(song::swing, 1);
}

TEST_F(Auto, SongLanePlaysTheTempoOutsideSongPlay) {
  record::addLane(*song::songTrack, *song::songDev(), "tempo", {{0, 0.5, false}});
  frame(true, 0.5);
  EXPECT_DOUBLE_EQ(song::bpm, 130);
}

TEST_F(Auto, VanishedKeyTakesItsLane) {
  devices::hooks.keyGone = record::keyGone;
  record::addLane(*t, *fx, "cut", {});
  record::addLane(*t, *fx, "on", {});
  int rev = 1;
  fx->inst->keyRev = [&] { return rev; };
  auto get = fx->inst->getParams;
  fx->inst->getParams = [] {
    auto o = std::make_shared<base::Obj>();
    o->Set("on", knobs().on);
    return o;
  };
  devices::autoKeys(*fx);
  ASSERT_EQ(t->lanes.size(), 1u);
  EXPECT_EQ(t->lanes[0].k, "on");
  fx->inst->getParams = get;
}

TEST_F(Auto, ReorderedEffectsKeepTheirLanes) {
  song::tracks.clear();
  song::places.clear();
  t = withFx("keys", {"ta-1", "te-1"});
  fx = t->fx[0];
  record::addLane(*t, *fx, "cut", {});
  auto c = clipOfLen(4);
  c->autos.push_back({fxIdx(), "cut", {{0, 0.6, false}}, -1});
  t->slots[1] = c;
  std::vector<devices::DeviceP> before = song::devsOf(*t);
  std::swap(t->fx[0], t->fx[1]);
  song::followDevs(*t, before);
  EXPECT_EQ(record::laneDev(*t, t->lanes[0]), fx.get());
  EXPECT_EQ(song::devsOf(*t)[size_t(c->autos[0].d)], fx);
}

TEST_F(Auto, SavedLanesWithBrokenFieldsAreDroppedOrClamped) {
  auto rec = std::make_shared<base::Obj>();
  song::projRec = rec;
  auto lane = [&](base::Value dev, base::List pts) {
    auto o = std::make_shared<base::Obj>();
    o->Set("dev", std::move(dev));
    o->Set("k", base::Value("cut"));
    o->Set("pts", base::Value(std::make_shared<base::List>(std::move(pts))));
    return o;
  };
  auto pt = [](double t, double v) {
    auto p = std::make_shared<base::Obj>();
    p->Set("t", t);
    p->Set("v", v);
    return base::Value(p);
  };
  const int fi = fxIdx();
  t->autoSpec = {lane(base::Value(1e300), {}), lane(base::Value(-1.0), {}), lane(base::Value(std::nan("")), {}),
                 lane(base::Value(double(fi)), {pt(2, 5), pt(std::nan(""), 0.5), pt(1, 0.5)})};
  record::loadAuto();
  song::projRec = nullptr;
  ASSERT_EQ(t->lanes.size(), 1u);
  auto& p = t->lanes[0].pts;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_DOUBLE_EQ(p[0].t, 1);
  EXPECT_DOUBLE_EQ(p[1].t, 2);
  EXPECT_DOUBLE_EQ(p[1].v, 1);
}

}  // namespace
