// The mixer view and the strip interface: lists, geometry, hit zones, pointer handling (direct and
// through the element tree) and headless pixels of a strip and its meter.
#include <algorithm>
#include <cmath>

#include "audio/mixfix.h"
#include "ui/paint.h"

using namespace mixtest;

namespace {

// Joins the paint fixture to a one-second offline song whose master gain feeds the destination
// directly. Teardown runs in the opposite order to setup: the song ends while the paint fixture
// still stands.
struct ViewTest : PaintFixture {
  void SetUp() override {
    PaintFixture::SetUp();
    startSong(48000, 48000, false);
  }
  void TearDown() override {
    // The view's state is global, so a drag or hover left by one test would otherwise reach the
    // next.
    audio::mixSt = {};
    endSong();
    PaintFixture::TearDown();
  }
  // Appends a return channel. The letter in ret, not the name, is what ties it to a send, so two
  // returns may share one.
  song::TrackP ret(char l) {
    auto r = std::make_shared<song::Track>();
    r->name = std::string("return ") + l;
    r->dev = "return";
    r->ret.assign(1, l);
    insertTrack(int(song::tracks.size()), r);
    return r;
  }
  // All effects are of one kind and differ only by name, which is how order() and the lane checks
  // tell them apart after a move.
  std::vector<song::fxSpec> effects(std::vector<std::string> names) {
    std::vector<song::fxSpec> v;
    for (auto& n : names) {
      song::fxSpec f;
      f.code = "te-1";
      f.name = n;
      v.push_back(f);
    }
    return v;
  }
  std::vector<std::string> order(const song::Track& t) {
    std::vector<std::string> v;
    for (auto& d : t.fx) v.push_back(d->name);
    return v;
  }
};

// Flattens a strip list to text such as "ch:18 ch:19 master:-1 ", with a space after each entry,
// so that one comparison covers kind, index and order.
std::string kinds(const std::vector<audio::mixS>& l) {
  std::string s;
  for (auto& x : l) s += x.kind + ":" + std::to_string(x.ti) + " ";
  return s;
}

TEST_F(ViewTest, ListsOfTwentyChannels) {
  auto g = std::make_shared<song::Group>();
  g->name = "g";
  for (int i = 0; i < 18; i++) {
    auto t = add("c" + std::to_string(i), "tf-1");
    if (i >= 4 && i < 7) t->grp = g;
  }
  ret('a');
  ret('b');
  audio::mixLists();
  // 18 channels and one group strip; the two returns are pinned and not counted here.
  EXPECT_EQ(audio::mixList.size(), 19u) << kinds(audio::mixList);
  // The group strip comes right after its last member: channels 0 to 6 fill the first seven
  // places. Its ti is the index of the first member, 4.
  EXPECT_EQ(audio::mixList[7].kind, "grp");
  EXPECT_EQ(audio::mixList[7].ti, 4);
  EXPECT_EQ(audio::mixList[7].x, 7 * 112);
  EXPECT_EQ(kinds(audio::mixPins), "ch:18 ch:19 master:-1 ");
  // Pinned strips count x from their own left edge, at the same 112 px step: 2 * 112 = 224.
  EXPECT_EQ(audio::mixPins[2].x, 224);
  g->fold = true;
  audio::mixLists();
  // Folding hides the three members but keeps the group strip, 19 - 3 = 16. The strip moves up to
  // place 4 and channel 7 follows it.
  EXPECT_EQ(audio::mixList.size(), 16u);
  EXPECT_EQ(audio::mixList[4].kind, "grp");
  EXPECT_EQ(audio::mixList[5].ti, 7);
}

TEST_F(ViewTest, GeometryAtFourHundred) {
  auto g = audio::mixGeom(400);
  EXPECT_EQ(g.n, 3);
  EXPECT_EQ(g.sendA, 104);
  EXPECT_EQ(g.sendB, 120);
  EXPECT_EQ(g.pan, 136);
  EXPECT_EQ(g.T, 168);
  EXPECT_EQ(g.B, 332);
  EXPECT_EQ(g.L, 352);
  EXPECT_EQ(g.btn, 360);
  // The number of device rows follows the height but stays at least 1 in a very low view, and is 8
  // in a very tall one.
  EXPECT_EQ(audio::mixGeom(100).n, 1);
  EXPECT_EQ(audio::mixGeom(2000).n, 8);
  // +6 dB is the top of the fader's track, and levels far below its range are held at the bottom
  // instead of running past it.
  EXPECT_EQ(audio::mixDbY(g, 6), 168);
  EXPECT_EQ(audio::mixDbY(g, -100), 332);
}

TEST_F(ViewTest, ZonesAsHits) {
  add("ch", "tf-1", effects({"e1", "e2", "e3", "e4"}));
  ret('a');
  ret('b');
  audio::mixLists();
  struct Case {
    bool pin;
    double x, y;
    const char* zone;
    int i;
  };
  // Device rows start at y 48 and are 16 px high, so y 52 is row 0 and y 82 is row 2. An empty
  // zone with ok set means that the point is inside a strip but on no control.
  const std::vector<Case> cases = {
      {false, 50, 20, "name", -1},  {false, 50, 52, "dev", 0},    {false, 50, 82, "dev", 2},
      {false, 50, 110, "sendA", -1}, {false, 50, 126, "sendB", -1}, {false, 50, 140, "pan", -1},
      {false, 80, 160, "clip", -1}, {false, 20, 250, "fader", -1}, {false, 20, 162, "fader", -1},
      {false, 80, 250, "meter", -1}, {false, 10, 370, "mute", -1},  {false, 45, 370, "solo", -1},
      {false, 75, 370, "arm", -1},  {false, 50, 345, "", -1},      {false, 50, 46, "", -1},
      // pinned: return a has no sends but a pan; the master has neither pan nor buttons
      {true, 50, 110, "", -1},      {true, 50, 140, "pan", -1},   {true, 224 + 50, 140, "", -1},
      {true, 224 + 10, 370, "", -1}, {true, 224 + 20, 250, "fader", -1}, {true, 224 + 50, 52, "", -1},
  };
  for (auto& c : cases) {
    auto h = audio::mixHitAt(c.pin, c.x, c.y, 400);
    EXPECT_TRUE(h.ok) << c.x << "," << c.y;
    EXPECT_EQ(h.zone, c.zone) << c.pin << " " << c.x << "," << c.y;
    EXPECT_EQ(h.i, c.i) << c.x << "," << c.y;
  }
  EXPECT_FALSE(audio::mixHitAt(false, 150, 20, 400).ok) << "no strip there";
  // Strips repeat every 112 px but are narrower than that, so x 106 belongs to none.
  EXPECT_FALSE(audio::mixHitAt(false, 106, 20, 400).ok) << "the gap between strips";
  song::tracks[0]->frozen = true;
  EXPECT_EQ(audio::mixHitAt(false, 75, 370, 400).zone, "") << "a frozen instrument has no arm button";
}

TEST_F(ViewTest, FaderSendsAndPanDrags) {
  auto t = add("ch", "tf-1");
  ret('a');
  audio::mixLists();
  auto g = audio::mixGeom(400);
  audio::mixSet("ch", 0, "volume", 0.5);
  double v0 = audio::mixGet("ch", 0, "volume");
  // Shift-drag over the fader's whole height: a tenth of the range.
  auto h = audio::mixHitAt(false, 20, 250, 400);
  audio::mixDown(h, 20, 250, 400);
  // Without shift, the same travel would cover the whole range. With it, 164 px at this height
  // move the value by 0.1, from 0.5 to 0.6.
  audio::mixMove(false, 20, 250 - (g.B - g.T), true, 400);
  audio::mixUp();
  EXPECT_NEAR(audio::mixGet("ch", 0, "volume"), v0 + 0.1, 1e-12);
  EXPECT_TRUE(t->masterDev->held) << "held until the pointer's release clears it";
  // Send presses at the track's ends.
  for (auto [x, want] : std::vector<std::pair<double, double>>{{20, 0}, {96, 1}, {58, 0.5}, {2, 0}}) {
    auto s = audio::mixHitAt(false, std::max(x, 8.0), 110, 400);
    ASSERT_EQ(s.zone, "sendA");
    audio::mixDown(s, x, 110, 400);
    audio::mixUp();
    EXPECT_NEAR(audio::mixGet("ch", 0, "sendA"), want, 1e-12) << x;
  }
  auto p = audio::mixHitAt(false, 50, 140, 400);
  audio::mixDown(p, 50, 140, 400);
  EXPECT_DOUBLE_EQ(audio::mixGet("ch", 0, "pan"), 0.5) << "a pan press does not jump";
  audio::mixMove(false, 80, 140, false, 400);
  audio::mixUp();
  EXPECT_DOUBLE_EQ(audio::mixGet("ch", 0, "pan"), 1.0);
  // A double click puts the pan back to its centre, 0.5.
  audio::mixDbl(p);
  EXPECT_DOUBLE_EQ(audio::mixGet("ch", 0, "pan"), 0.5);
  EXPECT_FALSE(t->masterDev->held);
}

TEST_F(ViewTest, EffectDrags) {
  struct Case {
    const char* name;
    int row;
    double dy;  // pointer travel
    std::vector<std::string> want;
  };
  // Rows at H 480: 0 the instrument, 1..3 the effects; the drop goes before row `to`.
  const std::vector<Case> cases = {
      {"under 5 px", 1, 4, {"a", "b", "c"}},
      {"own boundary", 1, -10, {"a", "b", "c"}},
      {"next boundary", 1, 8, {"a", "b", "c"}},
      {"down one", 1, 16, {"b", "a", "c"}},
      {"to the end", 1, 48, {"b", "c", "a"}},
      {"up one", 3, -24, {"a", "c", "b"}},
      {"above the first effect stays first", 2, -64, {"b", "a", "c"}},
  };
  for (auto& c : cases) {
    // tracks and places run in parallel and are emptied together, so that each case starts with
    // its channel at index 0.
    song::tracks.clear();
    song::places.clear();
    auto t = add("ch", "tf-1", effects({"a", "b", "c"}));
    // A lane and a clip's automation of every effect, which must stay with their effect.
    auto clip = std::make_shared<song::Clip>();
    t->slots.assign(1, clip);
    for (auto& fx : t->fx) {
      const auto& devs = song::devsOf(*t);
      int d = int(std::find(devs.begin(), devs.end(), fx) - devs.begin());
      // The index is what a move has to rewrite. The effect's name is stored as the key, so
      // afterwards each index can be checked against the device it should still point to.
      t->lanes.push_back({d, fx->name});
      clip->autos.push_back({d, fx->name});
    }
    audio::mixLists();
    double y = 48 + 16 * c.row + 8;
    auto h = audio::mixHitAt(false, 50, y, 480);
    ASSERT_EQ(h.zone, "dev") << c.name;
    audio::mixDown(h, 50, y, 480);
    audio::mixMove(false, 50, y + c.dy, false, 480);
    audio::mixUp();
    EXPECT_EQ(order(*t), c.want) << c.name;
    const auto& devs = song::devsOf(*t);
    for (auto& l : t->lanes) {
      // The index is checked before it is used; a stale one ends the test here instead of reading
      // outside the list.
      ASSERT_TRUE(l.d >= 0 && size_t(l.d) < devs.size()) << c.name;
      EXPECT_EQ(devs[size_t(l.d)]->name, l.k) << c.name << ": the lane stays with its effect";
    }
    for (auto& a : clip->autos) {
      ASSERT_TRUE(a.d >= 0 && size_t(a.d) < devs.size()) << c.name;
      EXPECT_EQ(devs[size_t(a.d)]->name, a.k) << c.name << ": the clip automation stays with its effect";
    }
    EXPECT_EQ(song::selTrack, 0);
  }
  auto t = song::tracks[0];
  t->frozen = true;
  // No channel is selected beforehand, so the 0 expected below can only come from the press.
  song::selTrack = -1;
  auto h = audio::mixHitAt(false, 50, 48 + 16 + 8, 480);
  // The first strip's x is 0, so the press lands at y 72, the middle of row 1.
  audio::mixDown(h, 50, h.s.x + 72, 480);
  EXPECT_FALSE(audio::mixDrag) << "a frozen channel's effects are selected, not dragged";
  EXPECT_EQ(song::selTrack, 0);
}

TEST_F(ViewTest, MoreRowsSelectTheChannel) {
  add("x", "tf-1");
  add("ch", "tf-1", effects({"e1", "e2", "e3", "e4"}));
  audio::mixLists();
  auto rows = audio::mixDevs(audio::mixList[1]);
  // The instrument and four effects make five devices, but only three rows fit at height 400. The
  // last row, i 2, therefore stands for the rest, and pressing it selects the channel without
  // starting a drag.
  EXPECT_EQ(rows.size(), 5u);
  song::selTrack = 0;
  auto h = audio::mixHitAt(false, 112 + 50, 48 + 32 + 8, 400);
  ASSERT_EQ(h.i, 2);
  audio::mixDown(h, 112 + 50, 88, 400);
  EXPECT_EQ(song::selTrack, 1);
  EXPECT_FALSE(audio::mixDrag);
}

TEST_F(ViewTest, StripInterfaceTable) {
  auto g = std::make_shared<song::Group>();
  // The value maps to dB as v * 66 - 60, so -48 dB reads as 12 / 66.
  g->db = -48;
  auto a = add("a", "tf-1");
  auto b = add("b", "tf-1");
  a->grp = b->grp = g;
  auto bare = std::make_shared<song::Track>();
  bare->name = "bare";
  // Added without insertTrack, so it is never built and has no strip. places still has to grow
  // with tracks, as the two are indexed together.
  song::tracks.push_back(bare);
  song::places.emplace_back();
  struct Case {
    const char* kind;
    int ti;
    double set;
    double get;
    const char* text;
  };
  // The cases run in order and share state: -1 reads without setting, and the NaN row expects the
  // 0.5 set just before it. The master is held at 0 dB, since 0.95 would be +2.7 dB, while a group
  // at 63 / 66 gives 3 dB.
  const std::vector<Case> cases = {
      {"grp", 0, -1, 12.0 / 66, "-inf db"},
      {"grp", 1, 0.05, 12.0 / 66, "-inf db"},  // -56.7 dB held at -48
      {"grp", 0, 60.0 / 66 + 3.0 / 66, 63.0 / 66, "3.0 db"},
      {"master", -1, 0.95, 60.0 / 66, "0.0 db"},
      {"master", -1, 0.5, 0.5, "-27.0 db"},
      {"master", -1, NAN, 0.5, "-27.0 db"},
      {"ch", 0, 1.0, 1.0, "+6.0 db"},
      {"ch", 0, 0.0, 0.0, "-inf db"},
      {"ch", 0, INFINITY, 1.0, "+6.0 db"},
      {"ch", 2, 0.5, 0.0, "-inf db"},  // no strip: nothing
  };
  for (auto& c : cases) {
    // NaN fails every comparison, so it needs its own test to reach mixSet.
    if (c.set >= 0 || std::isnan(c.set) || std::isinf(c.set)) audio::mixSet(c.kind, c.ti, "volume", c.set);
    // Groups and the master read their level under any key.
    const char* key = std::string(c.kind) == "ch" ? "volume" : "pan";
    EXPECT_NEAR(audio::mixGet(c.kind, c.ti, key), c.get, 1e-9) << c.kind << " " << c.set;
    EXPECT_EQ(audio::mixDbText(c.kind, c.ti), c.text) << c.kind << " " << c.set;
  }
  // The last accepted master value was 0.5, or 0.5 * 66 - 60 = -27 dB; masterLevel holds it as a
  // linear gain.
  EXPECT_NEAR(base::masterLevel, std::pow(10.0, -27.0 / 20), 1e-12);
  EXPECT_TRUE(a->masterDev->held);
  EXPECT_EQ(audio::mixGet("ch", 2, "volume"), 0);
  // An index past the last channel reads as 0, like a channel without a strip.
  EXPECT_EQ(audio::mixGet("ch", 99, "volume"), 0);

  // Solo a group where only some are soloed: all soloed and unmuted; again: all unsoloed.
  a->solo = true;
  b->mute = true;
  audio::mixMuteSolo("grp", 0, false);
  EXPECT_TRUE(a->solo && b->solo);
  EXPECT_FALSE(b->mute);
  b->mute = false;
  audio::mixMuteSolo("grp", 0, false);
  EXPECT_FALSE(a->solo || b->solo);
  EXPECT_EQ(audio::mixMuted("grp", 0), std::make_pair(false, false));
  // The last argument chooses between mute (true) and solo (false).
  audio::mixMuteSolo("ch", 0, true);
  EXPECT_TRUE(a->mute);
  audio::mixMuteSolo("ch", 0, false);
  EXPECT_TRUE(a->solo);
  EXPECT_FALSE(a->mute) << "soloing a muted channel unmutes it";
  audio::mixMuteSolo("master", -1, true);

  // Another channel is selected first, so that a refused arm and a successful one give different
  // results.
  song::selTrack = 1;
  a->frozen = true;
  audio::mixArm("ch", 0);
  EXPECT_EQ(song::selTrack, 1) << "a frozen instrument is not armed";
  a->frozen = false;
  audio::mixArm("ch", 0);
  EXPECT_EQ(song::selTrack, 0);
}

TEST_F(ViewTest, TwoReturnsBothA) {
  auto c = add("ch", "tf-1");
  auto r1 = ret('a');
  auto r2 = ret('a');
  base::Obj s;
  s.Set("sendA", NAN);
  c->masterDev->inst->setParams(s);
  // The valid level follows the NaN, and the send must still be connected after it.
  s.Set("sendA", 0.5);
  c->masterDev->inst->setParams(s);
  audio::sendSync();
  EXPECT_EQ(c->sendTo[0].lock(), r1) << "the first return a is the one";
  EXPECT_TRUE(c->sendTo[1].expired());
  audio::mixLists();
  // The second return a is left out of the pinned strips too: only index 1 is listed, not 2.
  EXPECT_EQ(kinds(audio::mixPins), "ch:1 master:-1 ");
}

// ---- pixels ----

TEST_F(ViewTest, StripPixels) {
  auto t = add("ch", "tf-1");
  ret('a');
  base::Obj s;
  s.Set("sendA", 0.5);
  s.Set("pan", 0.0);
  t->masterDev->inst->setParams(s);
  t->mute = true;
  audio::mixLists();
  auto g = audio::mixGeom(400);
  auto px = paint(240, 400, [&](ui::Ctx& c) { audio::drawMixStrip(c, audio::mixList[0], g); });
  const auto& pal = ui::pal;
  // A new channel's volume is 0 dB, which is 60 / 66 of the fader's travel. At height 400 this
  // puts the cap at y 183.
  double v = 60.0 / 66;
  int yv = int(std::floor(g.B - v * (g.B - g.T) + 0.5));
  EXPECT_GT(px.count(23, yv + 6, 25, int(g.B) - 1, pal[0]), (int(g.B) - yv - 8) * 2 - 4) << "the fader's fill";
  EXPECT_EQ(px.count(23, int(g.T) + 1, 25, yv - 5, pal[0]), 0) << "nothing above the cap";
  // Half of the 76 px send track is 38 px, so the fill ends at x 58. The next check starts at 60
  // to leave the edge out.
  EXPECT_GT(px.count(20, int(g.sendA) + 7, 20 + 37, int(g.sendA) + 9, pal[2]), 60) << "send a filled to 38";
  EXPECT_EQ(px.count(20 + 40, int(g.sendA) + 7, 96, int(g.sendA) + 9, pal[2]), 0);
  EXPECT_GT(px.count(32, int(g.pan) + 5, 40, int(g.pan) + 11, pal[1]), 30) << "the pan knob at the left";
  EXPECT_GT(px.count(9, int(g.btn) + 1, 31, int(g.btn) + 23, pal[6]), 200) << "the lit mute button";
  EXPECT_EQ(px.count(41, int(g.btn) + 4, 63, int(g.btn) + 20, pal[6]), 0) << "solo is not lit";
  EXPECT_EQ(px.inked(105, 0, 240, 400), 0) << "nothing outside the strip";
}

TEST_F(ViewTest, MeterPixelsAndClipLight) {
  // A single sample above full scale, late and on the left only: the clip light must catch it
  // although the right side stays at 0.25 throughout.
  nextFn() = [](int64_t f, int c) { return c == 0 && f == 47000 ? 1.5f : 0.25f; };
  add("loud", "tf-1");
  audio::mixLists();
  auto g = audio::mixGeom(400);
  audio::mixS s = audio::mixList[0];
  Pixels px = paint(120, 400, [&](ui::Ctx& c) { audio::drawMixMeter(c, s, g); });
  EXPECT_FALSE(audio::mixTapOf(audio::mixNode(s)).clip) << "nothing rendered yet";
  // Painted frames read the taps as the audio goes (an analyser nobody reads stops).
  auto b = wa::CreateBuffer(2, 48000, 48000);
  for (int64_t f = 0; f < 48000; f += 1280) {
    // The last step would run past the buffer, from 47360 to 48640, and is cut at 48000.
    song::ac->RenderRange(*b, f, std::min<int64_t>(f + 1280, 48000));
    audio::mixTapOf(audio::mixNode(s)).read(true, 0);
  }
  px = paint(120, 400, [&](ui::Ctx& c) { audio::drawMixMeter(c, s, g); });
  const auto& pal = ui::pal;
  auto& tap = audio::mixTapOf(audio::mixNode(s));
  EXPECT_TRUE(tap.clip);
  EXPECT_TRUE(px.is(83, int(g.T) - 9, pal[3])) << "the clip light is filled";
  // 0.25 is about -12 dB, which lands near y 213. The bar is checked a few pixels away from that
  // edge on both sides.
  int yl = int(std::floor(audio::mixDbY(g, 20 * std::log10(0.25)) + 0.5));
  EXPECT_GT(px.count(85, yl + 2, 94, int(g.B) - 1, pal[2]), (int(g.B) - yl - 4) * 8) << "the right side's level";
  EXPECT_EQ(px.count(85, int(g.T) + 1, 94, yl - 3, pal[2]), 0);
  auto h = audio::mixHitAt(false, 80, g.T - 10, 400);
  ASSERT_EQ(h.zone, "clip");
  // Pressing the clip light clears both the clip flag and the held peak.
  audio::mixDown(h, 80, g.T - 10, 400);
  EXPECT_FALSE(tap.clip);
  EXPECT_EQ(tap.hold[0], 0);
}

// The channel strip's own panel: the scope lights "over" and paints the clip in accent 4, the
// volume tile shows the level bars and marks, the pan tile its knob.
TEST_F(ViewTest, StripPanelPixels) {
  // One spike in every 2048 frames matches the render step below, so each draw comes after a block
  // that contains one.
  nextFn() = [](int64_t f, int) { return f % 2048 == 1500 ? 1.2f : 0.3f; };  // over 0 dB on both sides
  auto t = add("ch", "tf-1");
  auto& in = *t->masterDev->inst;
  ui::ui.body->Add(in.el);
  in.el->R.X = in.el->R.Y = 0;
  in.el->R.W = 900;
  // Width and layout come before the first draw, because the pixel positions checked below depend
  // on them.
  in.layout();
  auto b = wa::CreateBuffer(2, 48000, 48000);
  for (int64_t f = 0; f < 24576; f += 2048) {
    song::ac->RenderRange(*b, f, f + 2048);
    in.draw();
  }
  auto& st = strip(t);
  EXPECT_TRUE(st.over);
  // The panel is 900 px wide, so the window is reported as large enough to show all of it.
  ui::hooks.winSize = [](double& w, double& h) {
    w = 1000;
    h = 600;
  };
  auto px = paint(900, 150);
  const auto& pal = ui::pal;
  // The scope: box at (16, 16) in the body at (1, 41), canvas inset 1; "over" at its right.
  int cx = 1 + 16 + 1, cy = 41 + 16 + 1;
  EXPECT_GT(px.count(cx + 512 - 50, cy + 4, cx + 512 - 8, cy + 20, pal[3], 60), 10) << "over";
  EXPECT_GT(px.count(cx + 12, cy, cx + 500, cy + 74, pal[3]), 20) << "clipped columns";
  // The volume tile at (546, 16) of the body: the level bars, in accent 4 (slot 3) from 0 dB up.
  int tx = 1 + 546, ty = 41 + 16;
  EXPECT_GT(px.count(tx + 16, ty + 30, tx + 60, ty + 40, pal[3]), 50) << "level bars";
  // The pan tile's knob at the centre.
  EXPECT_GT(px.count(tx + 176 + 76, ty + 30, tx + 176 + 86, ty + 60, pal[1]), 20) << "pan knob";
  // The over state outlasts the spike that caused it and goes only when cleared.
  st.clearPeak();
  EXPECT_FALSE(st.over);
}

// Through the element tree: the canvases take the pointer, a shift drag on the fader moves it by a
// tenth of its travel.
TEST_F(ViewTest, InjectedDrag) {
  add("ch", "tf-1");
  audio::mixBuild(ui::ui.body);
  // The view is placed and painted before any pointer event, so the canvases have their positions
  // when the events are routed.
  audio::mixPlace(0, 0, 700, 400, true);
  paint(700, 400);
  auto g = audio::mixGeom(400);
  audio::mixSet("ch", 0, "volume", 0.5);
  double v0 = audio::mixGet("ch", 0, "volume");
  drag(20, 250, 20, 250 - (g.B - g.T), true, 8);
  EXPECT_NEAR(audio::mixGet("ch", 0, "volume"), v0 + 0.1, 1e-9);
  // A move with no button down only updates the hover. The canvas's tooltip must then be the text
  // for the strip and zone under the pointer.
  move(80, 250);
  EXPECT_EQ(audio::mixHover.zone, "meter");
  EXPECT_EQ(audio::mixScrollCv->TitleFn(), audio::mixTip(audio::mixHover.s, "meter"));
  audio::mixPlace(0, 0, 700, 400, false);
  EXPECT_TRUE(audio::mixScroll->Hidden);
}

}  // namespace
