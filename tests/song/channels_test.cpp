// Channel building and the channel operations: insert, delete, copy and paste, the clip copy and
// the channel menu; a deleted channel rendered fading out and coming back through undo.
#include <cmath>

#include "song/chanfix.h"
#include "song/follow.h"

using namespace song;
using namespace qvtest;

namespace {

struct ChannelOps : ChanTest {};

TEST_F(ChannelOps, BuildingGivesAnOwnedMeterAndAFreshState) {
  auto t = addTrack("a", "tr-1");
  t->mute = t->solo = true;
  t->queued = 3;
  // No fixture registers "zz-9". It sits in the middle so that dropping it would move "xt-4" from
  // index 2 to 1.
  t->fxSpecs = {{"xe-1", nullptr, nullptr, "lead"}, {"zz-9", nullptr, nullptr, ""}, {"xt-4", nullptr, nullptr, ""}};
  buildTrack(*t);
  EXPECT_FALSE(t->mute);
  EXPECT_FALSE(t->solo);
  EXPECT_EQ(t->queued, -1);
  ASSERT_TRUE(t->meter);
  EXPECT_EQ(std::dynamic_pointer_cast<wa::AnalyserNode>(t->meter)->FftSize(), 256);
  // One entry for each sample of the meter's 256-sample window.
  EXPECT_EQ(t->td.size(), 256u);
  // The unknown code stays as a stand-in in its place; the name is kept.
  ASSERT_EQ(t->fx.size(), 3u);
  EXPECT_EQ(t->fx[0]->name, "lead");
  EXPECT_EQ(t->fx[1]->code, "zz-9");
  EXPECT_TRUE(song::isStandIn(*t->fx[1]));
  EXPECT_EQ(t->fx[2]->code, "xt-4");
  ASSERT_TRUE(t->masterDev);
  EXPECT_GE(int(t->slots.size()), gridRows);
  // Scrapping the channel takes the meter away with it.
  size_t before = ac->NodeCount();
  dropMeter(*t);
  EXPECT_FALSE(t->meter);
  // An equal node count passes too; only a rise fails.
  EXPECT_LE(ac->NodeCount(), before);
}

TEST_F(ChannelOps, TheMeterReadsThePeakAndDecays) {
  auto t = built("dc", "td-1");
  updateGains();
  // 4096 frames are far more than the meter's 256-sample window, so a reading sees nothing older
  // than this stretch.
  renderLeft(0, 4096);
  readMeters();
  EXPECT_NEAR(t->level, 1.0, 1e-3);
  // With the gain at 0 the next stretch is silent, so the second reading shows only the decay: one
  // call of readMeters takes the level from 1.0 to 0.9, not straight to 0.
  t->gain->Gain.SetValue(0);
  renderLeft(4096, 4096);
  readMeters();
  EXPECT_NEAR(t->level, 0.9, 1e-3);
}

TEST_F(ChannelOps, InsertPlacesJoinsAndSelects) {
  struct Case {
    const char* name;
    int at;
    bool groupAround;  // the channels at at-1 and at share a group
    bool ownGroup;     // the record brings a group of its own
    int wantGroup;     // 0 none, 1 the surrounding group, 2 its own
  };
  // The song holds a, b and d at 0 to 2, and groupAround joins b and d. Only index 2 therefore has
  // members on both sides, and there the surrounding group wins over the record's own. At 3 there
  // is a member on the left alone, which is not enough to join.
  const Case cases[] = {
      {"at 0", 0, false, false, 0},
      {"at the end", 3, false, false, 0},
      {"between two members", 2, true, false, 1},
      {"between two members, with its own", 2, true, true, 1},
      {"at 0 with its own", 0, true, true, 2},
      {"at the end next to a group", 3, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetSong();
    registerTestKinds();
    registerPass("master");
    auto a = built("a"), b = built("b"), d = built("d");
    auto g = std::make_shared<Group>();
    if (c.groupAround) b->grp = d->grp = g;
    auto own = std::make_shared<Group>();
    auto t = std::make_shared<Track>();
    t->name = "n";
    t->dev = "tr-1";
    if (c.ownGroup) t->grp = own;
    t->slots.resize(20);
    // The only clip sits in slot 5, so selSlot must come out as 5 and not as the first slot.
    t->slots[5] = clipOfLen(4);
    Row r{std::make_shared<Placement>()};
    // Put in beforehand so that the empty chanSel below proves that the insert clears it.
    chanSel.insert(a.get());
    insertTrack(t, c.at, r);
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[size_t(c.at)], t);
    EXPECT_EQ(places[size_t(c.at)].size(), 1u);
    EXPECT_EQ(selTrack, c.at);
    EXPECT_EQ(selSlot, 5);
    EXPECT_TRUE(chanSel.empty());
    // heardSrc has to grow together with tracks: one entry for each of the four channels.
    EXPECT_EQ(heardSrc.size(), 4u);
    GroupP want = c.wantGroup == 1 ? g : c.wantGroup == 2 ? own : nullptr;
    EXPECT_EQ(t->grp, want);
  }
}

TEST_F(ChannelOps, DeleteKeepsTheSelectionOnItsChannel) {
  struct Case {
    const char* name;
    int sel, del, want;
  };
  // With 2 selected, deleting 0 gives 1, because the same channel moved down. With 3 selected and
  // deleted, index 3 is gone and the selection falls back to 2. With 1 selected and deleted, the
  // index stays and now means the channel that moved up into its place.
  const Case cases[] = {
      {"the selected last channel", 3, 3, 2},
      {"left of the selected", 2, 0, 1},
      {"right of the selected", 1, 3, 1},
      {"the selected in the middle", 1, 1, 1},
      {"out of range", 1, 7, 1},
      {"negative", 1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetSong();
    registerTestKinds();
    std::vector<TrackP> ts;
    for (int i = 0; i < 4; i++) ts.push_back(built("c" + std::to_string(i)));
    TrackP selBefore = ts[size_t(c.sel)];
    selTrack = c.sel;
    // The selected block is put one channel to the right of the deleted one, so its index has to
    // drop by one: for del 0 it goes from 1 to 0.
    selPlace = {c.del + 1, std::make_shared<Placement>()};
    deleteChannel(c.del);
    bool gone = c.del >= 0 && c.del < 4;
    EXPECT_EQ(tracks.size(), gone ? 3u : 4u);
    EXPECT_EQ(selTrack, c.want);
    // Compares the channel itself, since a right index alone would not show that the selection
    // still means the same one.
    if (gone && c.sel != c.del) { EXPECT_EQ(tracks[size_t(selTrack)], selBefore); }
    if (gone) { EXPECT_EQ(selPlace.ti, c.del); }  // the block's channel moved down by one
  }
  // The only channel stays.
  resetSong();
  registerTestKinds();
  built("only");
  deleteChannel(0);
  EXPECT_EQ(tracks.size(), 1u);
}

TEST_F(ChannelOps, DeletingASourceTakesItsOutputsAlong) {
  // The second channel is needed because a song's only channel cannot be deleted.
  auto src = built("src"), other = built("other");
  std::vector<Track*> dropped;
  hooks.dropOuts = [&](Track& t) { dropped.push_back(&t); };
  // A cut is a copy and a delete in one: the record lands in chanBoard, the outputs go through the
  // hook exactly once, and the channel's id is kept in buried.
  channelAct(0, "cut");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], src.get());
  EXPECT_TRUE(buried.count(src->id));
  ASSERT_TRUE(chanBoard);
  EXPECT_EQ(chanBoard->name, "src");
}

TEST_F(ChannelOps, PasteKeepsEveryEffectInOrder) {
  // "xe-1" appears twice, so a copy that looked effects up by code would lose one or mix up the
  // order.
  auto t = built("lead", "tr-1", {"xe-1", "xt-4", "xe-1"});
  copyChannel(0);
  pasteChannel(1);
  ASSERT_EQ(tracks.size(), 2u);
  auto& p = *tracks[1];
  EXPECT_EQ(p.name, "lead 2");
  ASSERT_EQ(p.fx.size(), 3u);
  EXPECT_EQ(p.fx[0]->code, "xe-1");
  EXPECT_EQ(p.fx[1]->code, "xt-4");
  EXPECT_EQ(p.fx[2]->code, "xe-1");
  // The pasted effects are devices of their own; sharing them would let an edit on one channel
  // change the other.
  EXPECT_NE(p.fx[0], t->fx[0]);
}

TEST_F(ChannelOps, CopyKeepsOnlyInputsThatDifferFromTheDefaults) {
  struct Case {
    const char* in;
    const char* mon;
    bool audio;
    const char* wantIn;
    const char* wantMon;
  };
  // "1" and "off" count as defaults, just as empty strings do, so the record leaves both keys out
  // and the pasted channel gets empty strings back. A channel that is not audio writes neither
  // key, even with "2" and "in" set.
  const Case cases[] = {
      {"1", "off", true, "", ""},
      {"", "", true, "", ""},
      {"1/2", "auto", true, "1/2", "auto"},
      {"2", "in", true, "2", "in"},
      {"2", "in", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " " + c.mon);
    resetSong();
    registerTestKinds();
    auto t = built("a", c.audio ? "audio" : "tr-1");
    t->inCh = c.in;
    t->mon = c.mon;
    copyChannel(0);
    ASSERT_TRUE(chanBoard && chanBoard->io);
    EXPECT_EQ(chanBoard->io->Has("input"), std::string(c.wantIn) != "");
    EXPECT_EQ(chanBoard->io->Has("monitor"), std::string(c.wantMon) != "");
    pasteChannel(1);
    EXPECT_EQ(tracks[1]->inCh, c.wantIn);
    EXPECT_EQ(tracks[1]->mon, c.wantMon);
  }
}

TEST_F(ChannelOps, AThirdReturnIsRefused) {
  auto a = built("ret a", "return");
  // Return channels take their letter when they are built: the first gets "a", the pasted one "b",
  // and a third finds none left.
  EXPECT_EQ(a->ret, "a");
  copyChannel(0);
  pasteChannel(1);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[1]->ret, "b");
  pasteChannel(2);
  EXPECT_EQ(tracks.size(), 2u);
  EXPECT_EQ(base::noticeText, "there are 2 return channels already");
  // Nothing on the clipboard: nothing happens.
  chanBoard.reset();
  pasteChannel(0);
  EXPECT_EQ(tracks.size(), 2u);
}

TEST_F(ChannelOps, ACopiedClipOwnsItsEditsAndSharesItsBuffers) {
  auto c = clipOfLen(4, {note(0, 1)});
  c->audio = wa::CreateBuffer(1, 10, 48000);
  c->peaks.assign(512, 0.5f);
  c->raw = std::make_shared<std::vector<uint8_t>>(3, 1);
  c->a = std::make_shared<AudioEdit>();
  c->a->warp = {{0, 0}, {1, 2}};
  c->autos.push_back({0, "cut", {{0, 0.5}, {1, 1}}, 0});
  c->tk = std::make_shared<takeSet>();
  c->tk->list = {nullptr, nullptr};
  c->fa = std::make_shared<followT>();
  c->fa->mode = "time";
  // The sample buffer and the raw bytes must be the same objects in both clips, while everything
  // edited below has to be a separate copy, including what hangs behind the pointers a, tk and fa.
  ClipP k = copyClip(c);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->audio, c->audio);
  EXPECT_EQ(k->raw, c->raw);
  k->notes[0].n = 72;
  k->a->warp[1].b = 9;
  k->autos[0].pts[0].v = 0.9;
  k->tk->list.pop_back();
  ASSERT_TRUE(k->fa);
  k->fa->mode = "end";  // as the clip dialog edits it
  EXPECT_EQ(c->notes[0].n, 60);
  EXPECT_EQ(c->fa->mode, "time");
  EXPECT_NE(k->a, c->a);
  EXPECT_EQ(c->a->warp[1].b, 2);
  EXPECT_EQ(c->autos[0].pts[0].v, 0.5);
  EXPECT_EQ(c->tk->list.size(), 2u);
  EXPECT_FALSE(copyClip(nullptr));
}

TEST_F(ChannelOps, TheMenuRowsFollowTheChannel) {
  auto a = built("lead"), b = built("pad"), au = built("vox", "audio");
  auto rows = channelRows(0);
  std::vector<std::string> labels;
  for (auto& r : rows) labels.push_back(r.sep ? "-" : r.label);
  // The checks below address rows by position, such as 8 for freeze and 10 for grouping, so a row
  // added or moved here shifts them all.
  std::vector<std::string> want = {"lead", "cut channel", "copy channel", "paste channel", "-", "rename channel",
                                   "add channel", "color", "freeze channel", "-", "group with next", "-",
                                   "delete channel"};
  EXPECT_EQ(labels, want);
  EXPECT_TRUE(rows[0].header);
  EXPECT_TRUE(rows[3].disabled);  // nothing copied yet
  EXPECT_FALSE(rows[8].disabled);
  EXPECT_EQ(rows[6].sub, "addch");
  EXPECT_EQ(rows[7].sub, "color");
  // An audio channel cannot freeze.
  EXPECT_TRUE(channelRows(2)[8].disabled);
  // The freeze text follows the state.
  a->frozen = true;
  EXPECT_EQ(channelRows(0)[8].label, "unfreeze channel");
  a->freezing = true;
  EXPECT_EQ(channelRows(0)[8].label, "cancel freeze");
  a->frozen = a->freezing = false;
  // A multi-selection counts its channels.
  chanSel = {a.get(), b.get(), au.get()};
  rows = channelRows(0);
  EXPECT_EQ(rows[7].label, "color 3 channels");
  EXPECT_EQ(rows[10].label, "group 3 channels");
  EXPECT_EQ(rows[10].act, "gsel");
  chanSel.clear();
  // Grouped: "remove from group" joins; the last channel cannot group with next.
  groupNext(0);
  // Channel 1 now shares a group with channel 0 but not with channel 2, so it can still group with
  // its next one.
  rows = channelRows(1);
  EXPECT_EQ(rows[10].label, "group with next");
  EXPECT_FALSE(rows[10].disabled);
  EXPECT_EQ(rows[11].label, "remove from group");
  EXPECT_TRUE(channelRows(0)[10].disabled);  // same group as the next
  EXPECT_TRUE(channelRows(2)[10].disabled);  // the last channel
  // One channel left: no cut, no delete.
  resetSong();
  registerTestKinds();
  built("only");
  rows = channelRows(0);
  EXPECT_TRUE(rows[1].disabled);
  EXPECT_TRUE(rows.back().disabled);
}

TEST_F(ChannelOps, TheMenuActsOnItsChannelAfterAMove) {
  auto a = built("a"), b = built("b");
  std::function<void(const std::string&)> pick;
  // Keeps the menu's callback instead of opening anything, so that the choice can be made after
  // the channels have moved.
  hooks.openRows = [&](const std::vector<menuRow>&, double, double, std::function<void(const std::string&)> f) {
    pick = std::move(f);
  };
  channelMenu(0, 10, 10);
  ASSERT_TRUE(pick);
  // The target is counted with the channel still in place: in [a, b], moving a to 2 puts it after
  // b, at index 1.
  moveRange(0, 0, 2, nullptr);
  ASSERT_EQ(tracks[1], a);
  // The callback must hold on to the channel. Using the old index 0 would copy "b".
  pick("copy");
  ASSERT_TRUE(chanBoard);
  EXPECT_EQ(chanBoard->name, "a");
}

TEST_F(ChannelOps, SlotLettersGoOnPastTheAlphabet) {
  // The count has no zero digit: 26 single letters fill 0 to 25, 676 pairs fill 26 to 701, and 702
  // starts the triples.
  const std::pair<int, const char*> cases[] = {{0, "a"}, {5, "f"}, {25, "z"}, {26, "aa"}, {27, "ab"}, {51, "az"},
                                              {52, "ba"}, {701, "zz"}, {702, "aaa"}};
  for (auto& [s, want] : cases) EXPECT_EQ(slotLetter(s), want) << s;
}

TEST_F(ChannelOps, ADeletedChannelFadesAndUndoBringsItBack) {
  auto a = built("dc", "td-1", {"xe-1"});
  auto keep = built("other");
  updateGains();
  const double sr = ac->SampleRate;
  ASSERT_NEAR(renderLeft(0, 9600).back(), 0.7, 1e-3);
  auto inst = a->instDev;
  // Read before the delete, since the fade is measured from this moment.
  double at = ac->CurrentTime();
  deleteChannel(0);
  ASSERT_EQ(tracks.size(), 1u);
  auto fall = renderLeft(int64_t(at * sr), int64_t(0.09 * sr));
  // The fade has a time constant of 10 ms: after 10 ms about 0.37 of the level is left, after 30
  // ms about 0.05.
  EXPECT_NEAR(fall[size_t(0.010 * sr)] / 0.7, std::exp(-1.0), 0.06);
  EXPECT_NEAR(fall[size_t(0.030 * sr)] / 0.7, std::exp(-3.0), 0.02);
  advance(150);
  // Cut off after its fade: exact silence, where the glide alone would leave a trace.
  for (float v : renderLeft(int64_t(ac->CurrentTime() * sr) + 128, 512)) ASSERT_EQ(v, 0.f);
  base::List back{base::Value(double(a->id)), base::Value(double(keep->id))};
  ASSERT_TRUE(reconcileTracks(back));
  EXPECT_EQ(tracks[0], a);
  // Undo brings back the same device instance, so the channel is not built anew.
  EXPECT_EQ(a->instDev, inst);
  int64_t now = int64_t(ac->CurrentTime() * sr) + 128;
  // Half a second leaves the gain time to climb back before the last sample is compared.
  EXPECT_NEAR(renderLeft(now, int64_t(0.5 * sr)).back(), 0.7, 1e-2);
}

}  // namespace
