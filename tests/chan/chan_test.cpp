// The channel interface: the effect bar's drag and menu, the instrument picker's sizes, the audio
// channel device's list, the group views' presses, and what they paint (headless).
#include <chrono>
#include <cmath>
#include <thread>

#include "base/jobs.h"
#include "media/codec.h"

#include "chan/chan.h"
#include "song/chanfix.h"
#include "ui/kit.h"
#include "ui/paint.h"

using namespace song;
using namespace qvtest;

namespace {

// Each test starts from an empty song with the device kinds registered and the channel hooks and
// state back at their defaults. Menus are not opened: openRows appends their rows to menus, where
// a test can read them. GoogleTest makes a new fixture object per test, so menus starts empty
// without being cleared.
struct Chan : PaintFixture {
  std::vector<std::vector<menuRow>> menus;
  void SetUp() override {
    PaintFixture::SetUp();
    resetSong();
    registerTestKinds();
    registerDc();
    registerPass("xe-1");
    registerPass("xt-4");
    registerPass("master");
    // A later test compares the notice text exactly, so text left by an earlier test must not
    // remain.
    base::noticeText.clear();
    // The defaults go in before install and chanHooks run; resetting afterwards would wipe
    // whatever those two had set.
    chan::hooks = {};
    chan::st = {};
    chan::install();
    song::chanHooks();
    // Assigned after install and chanHooks, so neither of them can replace the recorder during
    // set-up.
    song::hooks.openRows = [this](const std::vector<menuRow>& rows, double, double, std::function<void(const std::string&)>) {
      menus.push_back(rows);
    };
  }
  void TearDown() override {
    resetSong();
    PaintFixture::TearDown();
  }
  // Adds a channel, lists its effects as specs and lets buildTrack turn them into devices; t->fx
  // is filled after that call. An empty dev gives a channel showing the instrument picker, and
  // "audio" gives one with the clip list device.
  TrackP built(const std::string& name, const std::string& dev = "tr-1", std::vector<std::string> fx = {}) {
    auto t = addTrack(name, dev);
    for (auto& c : fx) t->fxSpecs.push_back({c, nullptr, nullptr, ""});
    buildTrack(*t);
    return t;
  }
  // Gives the pills of a bar the places of a laid-out row: 80 wide, 100 apart from x 0.
  static void placePills(Track& t) {
    // With these numbers the pill centres lie at 40, 140 and 240, and the drag tests choose their
    // pointer positions against them.
    for (size_t k = 0; k < t.fxbar->pills.size(); k++) {
      auto& p = *t.fxbar->pills[k];
      p.ax = 100.0 * double(k);
      p.ak = 1;
      p.R.W = 80;
    }
  }
};

TEST_F(Chan, DraggingAPillReordersOnRelease) {
  auto t = built("lead", "tr-1", {"xe-1", "xt-4", "xe-1"});
  // A copy of the shared pointers, so the later comparisons check the identity of the devices: a
  // reorder must move the same objects and not rebuild them.
  auto fx = t->fx;
  placePills(*t);
  chan::pillDown(*t, 0, 10);
  chan::pillMove(*t, 0, 250);  // right of the third pill's centre (240)
  // The order holds indices into t->fx by display position: effects 1 and 2 have closed up and the
  // dragged effect 0 stands last.
  EXPECT_EQ(t->fxbar->order, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(t->fx, fx) << "only the display order moves while dragging";
  chan::pillUp(*t, 0);
  EXPECT_EQ(t->fx, (std::vector<devices::DeviceP>{fx[1], fx[2], fx[0]}));
  // The first link leads into the head of the effect chain, so after the drop it must end at the
  // input of the old second effect.
  ASSERT_FALSE(t->links.empty());
  EXPECT_EQ(t->links[0].second, fx[1]->inst->input) << "rewired";
  // The release writes the order into t->fx itself, so the indices start again from the identity;
  // keeping {1, 2, 0} would apply the move twice.
  EXPECT_EQ(t->fxbar->order, (std::vector<int>{0, 1, 2}));
}

TEST_F(Chan, APressWithoutMovementOnlyScrolls) {
  auto t = built("lead", "tr-1", {"xe-1", "xt-4", "xe-1"});
  auto fx = t->fx;
  auto links = t->links;
  // The view and each effect frame get the same size, 300, which makes the expected scroll
  // position below easy to state.
  t->upper->R.H = 300;
  t->upper->CH = 5000;
  for (auto& d : t->fx) d->fr->R.H = 300;
  placePills(*t);
  chan::pillDown(*t, 2, 10);
  chan::pillMove(*t, 2, 14);  // 4 pixels: not a drag
  chan::pillUp(*t, 2);
  EXPECT_EQ(t->fx, fx);
  EXPECT_EQ(t->links, links);
  ASSERT_TRUE(t->upper->anim);
  // The two 300s are the frame's and the view's size; they cancel, so the scroll animation must
  // aim at the top of the third effect's frame.
  EXPECT_EQ(t->upper->anim->ty, chan::frameTop(*t, *fx[2]) + 300 - 300);
}

TEST_F(Chan, ThePickerAnswerAddsTheEffect) {
  auto t = built("lead", "tr-1", {"xe-1"});
  std::function<void(const std::string&, bool)> answer;
  // Stands in for the picker: it keeps the callback, and the test calls it later as if the user
  // had chosen a card.
  chan::hooks.fxPick = [&](Track&, ui::El&, std::function<void(const std::string&, bool)> f) { answer = std::move(f); };
  // The add button's click asks the picker.
  auto* clicks = static_cast<ui::El&>(*t->fxbar->add).On.find("click");
  ASSERT_TRUE(clicks);
  ui::Ev e;
  // Runs the registered click handlers directly with an empty event, so no layout or hit testing
  // is involved.
  for (auto& f : *clicks) f(e);
  ASSERT_TRUE(answer);
  answer("xt-4", true);
  ASSERT_EQ(t->fx.size(), 2u);
  EXPECT_EQ(t->fx[0]->code, "xt-4") << "shift puts it first";
  // Without shift the effect goes to the end. The chain is now xt-4, xe-1, xt-4, and the bar must
  // have a pill for each of the three.
  chan::fxAdd(*t, "xt-4", false);
  EXPECT_EQ(t->fx.back()->code, "xt-4");
  EXPECT_EQ(t->fxbar->pills.size(), 3u);
  chan::fxAdd(*t, "zz-9", false);
  EXPECT_EQ(t->fx.size(), 3u) << "an unknown code adds nothing";
}

TEST_F(Chan, TheEffectMenu) {
  registerParamKinds();
  auto t = built("lead", "tr-1", {"tq-1", "xe-1"});
  t->fx[0]->name = "lead";
  // A recognisable value, used further down to show that a duplicate takes over the parameters of
  // its source.
  t->fx[0]->inst->setParams(*base::parseJSON(R"({"mix": 0.3})").first.obj());
  // Lanes and clip automation of the effect (device index 1), and of the one after it.
  t->lanes = {{1, "mix"}, {2, "time"}, {0, "cut"}};
  // The clip's automation repeats the first two lanes, so every insert and delete below is checked
  // in both places. Device 0 is the instrument, which makes effect k device k + 1.
  t->slots[0] = clipOfLen(4);
  t->slots[0]->autos = {{1, "mix"}, {2, "time"}};
  auto rows = chan::fxRows(*t, 0, {});
  std::vector<std::string> labels;
  for (auto& r : rows) labels.push_back(r.sep ? "-" : r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"lead", "rename effect", "reset parameters", "copy parameters",
                                               "paste parameters", "duplicate effect", "-", "delete effect"}));
  // Row 4 is "paste parameters", and nothing has been copied yet.
  EXPECT_TRUE(rows[4].disabled);
  // Extra rows come first, then a separator.
  EXPECT_EQ(chan::fxRows(*t, 0, {{"map", "m"}})[1].label, "map");
  // The effect's name keeps row 0, so one extra item lands in row 1 and its separator in row 2.
  EXPECT_TRUE(chan::fxRows(*t, 0, {{"map", "m"}})[2].sep);
  // Copy: paste only for the same code.
  chan::fxAct(*t, 0, "copy");
  // The copy came from a tq-1, so the first effect may paste it while the xe-1 after it may not.
  EXPECT_FALSE(chan::fxRows(*t, 0, {})[4].disabled);
  EXPECT_TRUE(chan::fxRows(*t, 1, {})[4].disabled);
  // Duplicate: "lead copy" right after it, settings rebased against the new list.
  std::vector<size_t> rebased;
  chan::hooks.modRebase = [&](const base::ObjP& s, const std::vector<devices::DeviceP>& a,
                              const std::vector<devices::DeviceP>& b) {
    // Records the lengths of the device lists before and after the insert and hands the settings
    // back unchanged.
    rebased = {a.size(), b.size()};
    return s;
  };
  chan::fxAct(*t, 0, "dup");
  ASSERT_EQ(t->fx.size(), 3u);
  EXPECT_EQ(t->fx[1]->name, "lead copy");
  EXPECT_EQ(t->fx[1]->code, "tq-1");
  // The lists hold one entry besides the instrument and the effects: 1 + 2 + 1 = 4 before the
  // duplicate and 5 after it.
  EXPECT_EQ(rebased, (std::vector<size_t>{4, 5}));
  EXPECT_EQ(t->fx[1]->inst->getParams()->Num("mix").first, 0.3);
  // An unnamed effect gives an unnamed copy.
  chan::fxAct(*t, 2, "dup");
  EXPECT_EQ(t->fx[3]->name, "");
  // The duplicates moved the later effect's lanes down with it ("time" of xe-1, now device 3).
  EXPECT_EQ(t->lanes[1].d, 3);
  EXPECT_EQ(t->slots[0]->autos[1].d, 3);
  // Delete: the lanes of the effect go, later ones move up (xe-1 is device 2 after it).
  auto gone = t->fx[0];
  // Effect 0 is device 1. Its "mix" lane goes, "time" drops from device 3 to 2, and the
  // instrument's "cut" lane on device 0 stays, which leaves two lanes.
  chan::fxAct(*t, 0, "del");
  EXPECT_EQ(t->fx.size(), 3u);
  EXPECT_NE(t->fx[0], gone);
  ASSERT_EQ(t->lanes.size(), 2u);
  EXPECT_EQ(t->lanes[0].d, 2);
  EXPECT_EQ(t->lanes[0].k, "time");
  ASSERT_EQ(t->slots[0]->autos.size(), 1u);
  EXPECT_EQ(t->slots[0]->autos[0].k, "time");
  EXPECT_EQ(t->slots[0]->autos[0].d, 2);
  // Out of range: nothing.
  chan::fxAct(*t, 9, "del");
  EXPECT_EQ(t->fx.size(), 3u);
}

// The bypass state has two sources, a "bypass" button in the device's bar and a saved "bypass"
// parameter. The button decides when there is one, even if it is off while the parameter is on;
// with neither, the effect counts as active.
TEST_F(Chan, Bypass) {
  struct Case {
    const char* name;
    bool button, buttonOn, param, paramOn;
    bool want;
  };
  const Case cases[] = {
      {"nothing", false, false, false, false, false},
      {"the saved switch", false, false, true, true, true},
      {"the button wins", true, false, true, true, false},
      {"the button on", true, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare device outside any channel is enough here. In the cases without a parameter getParams
    // stays an empty function, so fxBypassed has to cope with that too.
    devices::Device d;
    d.inst = std::make_shared<devices::Inst>();
    if (c.button) {
      d.inst->bar = ui::newDev("x", true);
      auto b = ui::tb(d.inst->bar->bar, "bypass", ui::Font{});
      b->On = c.buttonOn;
      d.inst->bar->items.push_back(b);
    }
    if (c.param) {
      bool on = c.paramOn;
      d.inst->getParams = [on] {
        auto o = base::newObj();
        o->Set("bypass", base::Value(on));
        return o;
      };
    }
    EXPECT_EQ(chan::fxBypassed(&d), c.want);
  }
  EXPECT_FALSE(chan::fxBypassed(nullptr));
}

// The picker stacks five rows of four cards with 16 px gaps above the plug-in part, which takes P.
// The rows share what is left: (avail - P - 64) / 5 each, with 80 as the lowest card height.
TEST_F(Chan, PickerSizes) {
  struct Case {
    const char* name;
    bool header;
    int plugins;
    double avail;
    double P, fit, card, text;
  };
  // At 500 px with 9 plug-ins a card would get (500 - 112 - 64) / 5 = 64.8, below 80, so the fit
  // grows to 112 + 5 * 80 + 64 = 576 and exceeds the space available. The text part is 82 on the
  // 147.2 px cards of the first case and 44 on the 107.2 px cards of the second.
  const Case cases[] = {
      {"no plug-ins fill the rack", false, 0, 800, 0, 800, (800 - 64) / 5.0, 82},
      {"short cards: title and code", false, 0, 600, 0, 600, (600 - 64) / 5.0, 44},
      {"too low for 80 px cards", false, 0, 400, 0, 464, 80, 44},
      {"9 plug-ins", true, 9, 900, 112, 900, (900 - 112 - 64) / 5.0, 82},
      {"9 plug-ins, too low", true, 9, 500, 112, 112 + 464, 80, 44},
      {"3 plug-ins", true, 3, 900, 72, 900, (900 - 72 - 64) / 5.0, 82},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double P = chan::plugH(c.header, c.plugins);
    EXPECT_EQ(P, c.P);
    double h = chan::pickFit(c.avail, P);
    EXPECT_EQ(h, c.fit);
    auto L = chan::pickPlace(h, P);
    EXPECT_DOUBLE_EQ(L.c, c.card);
    EXPECT_EQ(L.text, c.text);
    ASSERT_EQ(L.cards.size(), 20u);
    // Cards fill row by row, 229 px from one column to the next: card 5 is the second in the
    // second row and card 19 the last in the fifth.
    EXPECT_EQ(L.cards[5].x, 229);
    EXPECT_DOUBLE_EQ(L.cards[5].y, c.card + 16);
    EXPECT_EQ(L.cards[19].x, 229 * 3);
    // The plug-in part begins where the fifth row ends, hence the last gap is taken off again.
    EXPECT_DOUBLE_EQ(L.plugY, (c.card + 16) * 5 - 16);
  }
  EXPECT_EQ(chan::cardCodes().back(), "audio");
}

TEST_F(Chan, ThePickerGivesTheChannelItsSource) {
  auto t = built("channel", "");
  ASSERT_TRUE(t->instDev);
  EXPECT_EQ(t->instDev->code, "pick");
  ASSERT_TRUE(t->instDev->fit);
  // The picker device asks for the same minimum as the sizes test without plug-ins: 5 * 80 + 64.
  EXPECT_EQ(t->instDev->fit(400), 464);
  // Note clips refuse "audio".
  t->slots[0] = clipOfLen(4);
  // A refused choice leaves a notice and keeps the picker in place, so the user can choose again.
  chan::pickSource(*t, "audio");
  EXPECT_EQ(base::noticeText, "channel plays midi clips. put clips on an empty channel");
  EXPECT_EQ(t->instDev->code, "pick");
  // An instrument replaces the picker; an empty channel takes "audio".
  auto old = t->instDev;
  nicknames["tr-1"] = "recorder";
  chan::pickSource(*t, "tr-1");
  EXPECT_EQ(t->dev, "tr-1");
  ASSERT_TRUE(t->inst);
  // The channel takes the nickname of the instrument's code as its name.
  EXPECT_EQ(t->name, "recorder");
  auto e = built("channel 2", "");
  chan::pickSource(*e, "audio");
  EXPECT_TRUE(e->audio);
  ASSERT_TRUE(e->instDev);
  EXPECT_EQ(e->instDev->code, "audio");
}

TEST_F(Chan, TheClipListRowsKeysAndWheel) {
  auto t = built("vox", "audio");
  ASSERT_TRUE(t->instDev && t->instDev->code == "audio");
  chan::clipList* L = chan::listOf(*t);
  ASSERT_TRUE(L);
  // Clips in slots 0, 5 and 7..12: rows a, f, h...
  for (int s : {0, 5, 7, 8, 9, 10, 11, 12}) {
    auto c = clipOfLen(8);
    c->isAudio = true;
    c->name = "c" + std::to_string(s);
    t->slots[size_t(s)] = c;
  }
  // Painting is what fills L->hits and L->maxScroll. Rows start at 40 and are 64 apart: 40, 104,
  // 168 and 232 are painted, while 296 lies beyond 292.
  Pixels none = paint(100, 100, [&](ui::Ctx& c) { chan::drawClips(c, *t, *L, 866, 300); });
  ASSERT_EQ(L->hits.size(), 4u);  // rows starting below 300 - 8 are not painted
  EXPECT_EQ(L->hits[1].slot, 5);
  EXPECT_EQ(L->hits[1].y, 104);
  // Eight rows need 512 px, and of the 300 px height 252 are left for them, so the list can scroll
  // by 260.
  EXPECT_EQ(L->maxScroll, 64 * 8 - 252);
  // A press on a row's play button launches it; elsewhere it selects it.
  chan::clipsDown(*t, *L, 40, 110);
  // Which of the two it is depends on whether play was already running, so both count as a launch.
  EXPECT_TRUE(t->launched || t->queued == 5);
  std::optional<song::View> view;
  song::hooks.setView = [&](song::View v) { view = v; };
  chan::clipsDown(*t, *L, 400, 110);
  EXPECT_EQ(selSlot, 5);
  EXPECT_EQ(view, song::View::clip);
  // The second row begins at 104, so y 100 hits neither row and the selection must survive.
  chan::clipsDown(*t, *L, 400, 100);  // the gap between rows
  EXPECT_EQ(selSlot, 5);
  // Arrows walk the list and scroll it into view.
  selSlot = -1;
  // With nothing selected the first arrow press picks the first clip.
  EXPECT_TRUE(chan::clipsKey(*t, *L, "ArrowDown", 302));
  EXPECT_EQ(selSlot, 0);
  EXPECT_TRUE(chan::clipsKey(*t, *L, "ArrowUp", 302));
  EXPECT_EQ(selSlot, 0) << "the first clip stays";
  for (int k = 0; k < 7; k++) chan::clipsKey(*t, *L, "ArrowDown", 302);
  // Arrows step through the clips and not the slots: seven steps from slot 0 pass 5, 7, 8, 9, 10
  // and 11 and end at 12.
  EXPECT_EQ(selSlot, 12);
  // The last row's lower end, 512, now meets the lower end of the view, which has 302 - 48 = 254
  // px for rows.
  EXPECT_EQ(L->scroll, 64 * 8 - 254);
  // False tells the caller that the key was not used here.
  EXPECT_FALSE(chan::clipsKey(*t, *L, "x", 302));
  EXPECT_TRUE(chan::clipsKey(*t, *L, "Enter", 302));
  // The wheel stays within 0..max.
  EXPECT_TRUE(chan::clipsWheel(*L, 1e6));
  EXPECT_EQ(L->scroll, L->maxScroll);
  EXPECT_TRUE(chan::clipsWheel(*L, -1e6));
  EXPECT_EQ(L->scroll, 0);
  // Drops go to the first empty slot.
  EXPECT_EQ(chan::firstEmpty(*t), 1);
  chan::clipList few;
  auto u = built("empty audio", "audio");
  paint(100, 100, [&](ui::Ctx& c) { chan::drawClips(c, *u, few, 866, 300); });
  EXPECT_EQ(few.maxScroll, 0);
  // A list that cannot scroll does not take the wheel.
  EXPECT_FALSE(chan::clipsWheel(few, 10));
}

TEST_F(Chan, GroupFooterZones) {
  for (int i = 0; i < 3; i++) built("c" + std::to_string(i));
  // The two calls chain the three channels into one group: 0 with 1, then 1 with 2.
  groupNext(0);
  groupNext(1);
  tracks[0]->grp->fold = true;
  // The mixed start matters: one member muted and another soloed shows that a press sets the whole
  // group alike instead of flipping each member.
  tracks[0]->mute = true;
  tracks[1]->solo = true;
  const double c = colX(0);
  struct Case {
    double dx;
    bool mute, solo;
  };
  // The gaps do nothing; mute clears solos; a second press undoes.
  chan::grpFootDown(0, c + 58);
  chan::grpFootDown(0, c + 92);
  EXPECT_TRUE(tracks[0]->mute);
  EXPECT_FALSE(tracks[1]->mute);
  EXPECT_TRUE(tracks[1]->solo);
  // One muted member does not make the group muted, so this press mutes all three and clears the
  // solo; the next one, with all muted, unmutes them.
  chan::grpFootDown(0, c + 70);
  for (auto& t : tracks) EXPECT_TRUE(t->mute && !t->solo);
  chan::grpFootDown(0, c + 89);
  for (auto& t : tracks) EXPECT_FALSE(t->mute);
  chan::grpFootDown(0, c + 94);
  for (auto& t : tracks) EXPECT_TRUE(t->solo);
  chan::grpFootDown(0, c + 119);
  for (auto& t : tracks) EXPECT_FALSE(t->solo);
  // Stop: every member, queued while playing.
  tracks[1]->launched = Launched{};
  chan::grpFootDown(0, c + 10);
  for (auto& t : tracks) EXPECT_TRUE(t->stopped && !t->launched);
}

TEST_F(Chan, GroupRowLaunches) {
  for (int i = 0; i < 3; i++) built("c" + std::to_string(i));
  groupNext(0);
  groupNext(1);
  tracks[0]->slots[2] = clipOfLen(4);
  tracks[2]->slots[2] = clipOfLen(4);
  // Any member's index names the group. The answer lists the channels that have a clip in that
  // row, and a row beyond the slots gives an empty list.
  EXPECT_EQ(chan::grpRow(1, 2), (std::vector<int>{0, 2}));
  EXPECT_TRUE(chan::grpRow(1, 99).empty());
  chan::grpLaunchRow(0, 2);
  // The member without a clip there stops (at the next boundary once the launch started play).
  EXPECT_TRUE(tracks[1]->stopped || tracks[1]->queued == -2);
  EXPECT_TRUE(tracks[0]->launched || tracks[0]->queued == 2);
  EXPECT_TRUE(tracks[2]->launched || tracks[2]->queued == 2);
  // The row already plays in one member: the whole group stops (queued while playing).
  tracks[2]->launched = Launched{2};
  bool was = isPlaying;
  // Play is forced on so that the stop has to wait for a boundary, which shows as -2 in queued;
  // the old value is put back because isPlaying is shared with the other tests.
  isPlaying = true;
  chan::grpLaunchRow(0, 2);
  for (auto& t : tracks) EXPECT_EQ(t->queued, -2);
  isPlaying = was;
}

TEST_F(Chan, BandScrubsAndPresses) {
  for (int i = 0; i < 3; i++) built("c" + std::to_string(i));
  groupNext(0);
  groupNext(1);
  auto g = tracks[0]->grp;
  // The span runs from the left end of the group's first column to the right end of its last; the
  // presses below are placed from these two ends.
  auto [l, r] = grpSpan(0);
  EXPECT_EQ(chan::bandAt(l + 50), 0);
  EXPECT_EQ(chan::bandAt(r + 50), -1);
  ASSERT_TRUE(chan::bandDown(r - 10));
  ASSERT_TRUE(chan::bandScrub);
  // Each pair is the distance from the press and the level it must give, at 0.25 db a pixel. 40 px
  // would be 10 db and stops at 6; 1 px would be 0.25 and snaps to 0; -3 px is -0.75 and rounds to
  // -0.8.
  const std::pair<double, double> moves[] = {{10, 2.5}, {40, 6}, {1, 0}, {-3, -0.8}};
  for (auto& [dx, want] : moves) {
    chan::bandScrubMove(r - 10 + dx);
    EXPECT_DOUBLE_EQ(g->db, want) << dx;
  }
  chan::bandDbl(r - 10);
  EXPECT_EQ(g->db, 0);
  // The fold sign folds; the middle starts a group drag.
  chan::bandDown(l + 5);
  EXPECT_TRUE(g->fold);
  // Unfolded again so that the next press meets the group as it was at the start.
  g->fold = false;
  ASSERT_TRUE(chan::bandDown(l + 60));
  ASSERT_TRUE(hdrDrag);
  // The drag covers the whole group, first to last channel, and not just the column under the
  // pointer.
  EXPECT_EQ(hdrDrag->a, 0);
  EXPECT_EQ(hdrDrag->b, 2);
  EXPECT_TRUE(hdrDrag->band);
  // The drag is global state and no release follows here, so it is ended by hand.
  hdrDrag.reset();
  EXPECT_EQ(chan::dbText(-48), "-inf db");
  // -3.25 is exact in binary, so it is a true tie and goes to the even digit, 2.
  EXPECT_EQ(chan::dbText(-3.25), "-3.2 db");
}

TEST_F(Chan, DroppedFilesGoToTheFirstEmptySlot) {
  auto t = built("vox", "audio");
  t->slots[0] = clipOfLen(4);
  t->slots[0]->isAudio = true;
  media::bytes wav;
  ASSERT_EQ(media::encodeWavF32({std::vector<float>(4800, 0.5f)}, 48000, wav), "");
  // Serves as a marker: the loop below takes a change of gridRows as the sign that the dropped
  // files have arrived.
  gridRows = 4;
  chan::clipsDrop(*t, {ui::Drop{"a.wav", wav}, ui::Drop{"b.wav", wav}});
  // The import finishes after clipsDrop has returned, so main-thread work is drained until then.
  // After 4000 rounds of at least 1 ms the loop gives up and leaves the verdict to the assertion.
  for (int i = 0; i < 4000 && gridRows == 4; i++) {
    base::drainMain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(t->slots[1] && t->slots[2]);
  // Slot 0 is taken, so the files fill 1 and 2 in the order dropped, named without their
  // extension.
  EXPECT_EQ(t->slots[1]->name, "a");
  EXPECT_EQ(t->slots[2]->name, "b");
}

TEST_F(Chan, TheRackMenuFindsTheFrame) {
  auto t = built("lead", "tr-1", {"xe-1", "xt-4"});
  chan::hooks.mapItems = [](devices::Device& d, double, double) {
    return std::vector<menuRow>{{"map " + d.code, "map"}};
  };
  auto inner = ui::newEl("knob");
  t->fx[1]->fr->Add(inner);
  ui::Ev e;
  // The target is a child inside the second effect's frame, so the menu has to climb from it to
  // the frame to find the device.
  e.Target = inner;
  song::hooks.rackMenu(*t, e);
  ASSERT_EQ(menus.size(), 1u);
  // An unnamed effect shows its code as the heading; the mapping item follows, then the separator.
  EXPECT_EQ(menus[0][0].label, "xt-4");
  EXPECT_EQ(menus[0][1].label, "map xt-4");
  EXPECT_TRUE(menus[0][2].sep);
  // The instrument without automatable keys, and a press outside any frame: no menu.
  e.Target = t->instDev->fr;
  song::hooks.rackMenu(*t, e);
  e.Target = t->chain;
  song::hooks.rackMenu(*t, e);
  EXPECT_EQ(menus.size(), 1u);
}

// ---- painting ----

TEST_F(Chan, PillsAndTheirStrikeThrough) {
  auto t = built("lead", "tr-1", {"xe-1", "xt-4"});
  // Shared with the getParams function below, so the test can switch the bypass after the pills
  // have been built.
  auto bypass = std::make_shared<bool>(true);
  t->fx[1]->inst->getParams = [bypass] {
    auto o = base::newObj();
    o->Set("bypass", base::Value(*bypass));
    return o;
  };
  chan::renderChain(*t);
  auto& bar = *t->fxbar;
  bar.el->R = {0, 0, 400, 40};
  ui::ui.body->Add(bar.el);
  bar.layout();
  Pixels p = paint(400, 40);
  auto& pill = *bar.pills[1];
  // The pixel row of the strike-through: half the pill's height, rounded, below its top. The 8 px
  // taken off at both ends keep the pill's border out of the count.
  int mid = int(std::floor(pill.R.H / 2 + 0.5) + pill.R.Y);
  int x0 = int(pill.R.X) + 8, x1 = int(pill.R.X + pill.R.W) - 8;
  EXPECT_GT(p.count(x0, mid, x1, mid + 1, ui::pal[9]), (x1 - x0) * 3 / 4) << "struck through";
  auto& plain = *bar.pills[0];
  EXPECT_LT(p.count(int(plain.R.X) + 8, mid, int(plain.R.X + plain.R.W) - 8, mid + 1, ui::pal[9]), 3);
  *bypass = false;
  // Painted again without another renderChain, so the line can disappear only if painting reads
  // the bypass state afresh.
  Pixels q = paint(400, 40);
  EXPECT_LT(q.count(x0, mid, x1, mid + 1, ui::pal[9]), 3);
  EXPECT_GT(bar.add->R.X, pill.R.X) << "the add button at the right end";
}

TEST_F(Chan, CardsPaintTheirTitles) {
  auto t = built("channel", "");
  auto fr = t->instDev->fr;
  // At 800 px the cards are tall enough for the 82 px text part that the sample points below
  // assume.
  t->instDev->h = 800;
  t->instDev->inst->layout();
  auto& kids = t->instDev->inst->bar->body->Kids;
  ASSERT_EQ(kids.size(), 20u);
  // Held by its own shared pointer, since the card is now moved from the picker into a small host
  // at the origin.
  auto card = kids[0];
  auto host = ui::newEl("host");
  host->R = {0, 0, 400, 300};
  host->Add(card);
  ui::ui.body->Add(host);
  Pixels p = paint(400, 300);
  // G is the height of the picture box, what remains above the 82 px text part: about 65 of 147 px
  // here.
  double H = card->R.H, G = H - 82;
  // The line under the picture, the title text, and the raised outline.
  EXPECT_GT(p.count(2, int(1 + G), 211, int(2 + G), ui::pal[4]), 150);
  EXPECT_GT(p.inked(12, int(12 + G), 120, int(32 + G)), 20) << "title";
  EXPECT_GT(p.count(1, 1, 212, int(G), ui::pal[10]), 1000) << "picture box";
}

TEST_F(Chan, ClipRowsAndTags) {
  auto t = built("vox", "audio");
  chan::clipList L;
  auto c = clipOfLen(8);
  c->isAudio = true;
  c->name = "take";
  t->slots[1] = c;
  t->frozen = true;
  selTrack = 0;
  // Selection is by slot. The clip in slot 1 is the only one, so it still paints as the first row,
  // at y 40.
  selSlot = 1;
  Pixels p = paint(866, 200, [&](ui::Ctx& cx) { chan::drawClips(cx, *t, L, 866, 200); });
  ASSERT_EQ(L.hits.size(), 1u);
  // The selected row's outline, the play triangle, the baseline and a tag box at the right.
  EXPECT_GT(p.count(20, 40, 840, 41, ui::pal[6]), 700);
  EXPECT_GT(p.count(33, 66, 40, 70, ui::pal[5]), 10);
  EXPECT_GT(p.count(80, 68, 280, 69, ui::pal[4]), 180);
  auto tags = clipStates(*t, *c);
  // The tag box is checked only if clipStates reports a tag for this clip.
  if (!tags.empty()) { EXPECT_GT(p.count(600, 57, 838, 58, ui::pal[4]), 20); }
  // No clips: the invitation.
  auto u = built("none", "audio");
  chan::clipList E;
  Pixels q = paint(866, 200, [&](ui::Ctx& cx) { chan::drawClips(cx, *u, E, 866, 200); });
  EXPECT_TRUE(E.hits.empty());
  EXPECT_GT(q.inked(330, 90, 540, 110), 20);
}

TEST_F(Chan, TheBandAndFoldedCells) {
  for (int i = 0; i < 3; i++) built("c" + std::to_string(i));
  groupNext(0);
  groupNext(1);
  auto g = tracks[0]->grp;
  g->color = "#FF0000";
  g->fold = true;
  for (int k = 0; k < 3; k++) tracks[size_t(k)]->slots[0] = clipOfLen(4);
  tracks[1]->slots[1] = clipOfLen(4);
  tracks[1]->slots[1]->name = "solo";
  std::vector<std::array<double, 4>> previews;
  // Records each rectangle and fills it with the colour it was given, so both the layout and the
  // colour can be checked.
  chan::hooks.preview = [&](ui::Ctx& c, const Track&, const Clip&, const std::string& col, double x, double y, double w,
                            double h) {
    previews.push_back({x, y, w, h});
    c.FillStyle = col;
    c.FillRect(x, y, w, h);
  };
  const double x = colX(0);
  Pixels p = paint(400, 200, [&](ui::Ctx& c) {
    chan::drawGrpSlots(c, 0, x);
  });
  ASSERT_GE(previews.size(), 4u);
  for (int k = 0; k < 3; k++) {
    // Three clips share the 104 px cell with two gaps of 2 px, 33.3 px each, starting at x + 8, x
    // + 43.3 and x + 78.7.
    EXPECT_DOUBLE_EQ(previews[size_t(k)][2], (104 - 4) / 3.0);
    EXPECT_DOUBLE_EQ(previews[size_t(k)][0], x + 8 + k * ((104 - 4) / 3.0 + 2));
  }
  EXPECT_DOUBLE_EQ(previews[3][2], 104) << "one clip in the row: one preview";
  EXPECT_GT(p.count(int(x + 9), 23, int(x + 40), 35, "#FF0000"), 200) << "previews take the group's colour";
  // The band: red bracket under a raised strip.
  Pixels b = paint(600, 40, [&](ui::Ctx& c) { chan::drawGrpBand(c); });
  auto [l, r] = grpSpan(0);
  // Two pixel rows are searched, so more than r - l red pixels means that over half of the strip
  // is bracket.
  EXPECT_GT(b.count(int(l), 18, int(r), 20, "#FF0000"), int(r - l)) << "bracket";
}

}  // namespace
