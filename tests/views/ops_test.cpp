// Slot operations, clip and channel actions and their routing, colours.
#include "fix.h"

using namespace vtest;

namespace {

// The fixture for changes to slots, blocks and channels. It replaces stopAudio with a recorder, so
// tests can tell a clip that was stopped from one that plays on, and it empties the notice so that
// a later check sees just what the test itself raised. The helpers build blocks and devices with
// the few fields the operations look at.
struct Ops : Views {
  std::vector<std::string> stopped;
  void SetUp() override {
    Views::SetUp();
    song::hooks.stopAudio = [this](song::Track& t, double) { stopped.push_back(t.name); };
    base::noticeText.clear();
  }
  // A block refers to its clip by row number, not by pointer, so operations that move or remove a
  // clip have to update the blocks as well. The channel must be added first, since its entry in
  // places is indexed here.
  song::PlacementP block(int ti, int slot, int bar) {
    auto p = std::make_shared<song::Placement>();
    p->slot = slot;
    p->bar = bar;
    song::places[size_t(ti)].push_back(p);
    return p;
  }
  // Lists the rows the channel's blocks refer to, in stored order, so one comparison shows which
  // blocks were dropped and which now follow another row.
  std::vector<int> blockSlots(int ti) {
    std::vector<int> v;
    for (auto& p : song::places[size_t(ti)]) v.push_back(p->slot);
    return v;
  }
  static devices::DeviceP dev(const std::string& code) {
    auto d = std::make_shared<devices::Device>();
    d->code = code;
    return d;
  }
};

TEST_F(Ops, DuplicateGoesOnlyIntoAFreeSlotBelow) {
  auto t = instTrack("a");
  // A free slot above the source shows that the search runs downwards and does not wrap to the
  // top.
  t->slots[0] = nullptr;
  t->slots[2] = clip("beat");
  t->slots[3] = clip("x");
  song::selTrack = 0;
  song::selSlot = 2;
  // Row 3 is taken, so the copy goes from row 2 to row 4. The selection moves along, and the
  // second call therefore copies the copy into row 5.
  ASSERT_TRUE(song::duplicateClip());
  EXPECT_EQ(song::selSlot, 4);
  ASSERT_TRUE(t->slots[4]);
  EXPECT_EQ(t->slots[4]->name, "beat copy");
  EXPECT_NE(t->slots[4], t->slots[2]);
  ASSERT_TRUE(song::duplicateClip());
  EXPECT_EQ(t->slots[5]->name, "beat copy copy");
  EXPECT_FALSE(t->slots[0]) << "an empty slot above is never used";

  // Filling the remaining holes leaves no free slot anywhere, so the refusal below cannot be due
  // to the selected row alone.
  for (size_t i = 0; i < t->slots.size(); i++)
    if (!t->slots[i]) t->slots[i] = clip("f");
  song::selSlot = 2;
  EXPECT_FALSE(song::duplicateClip()) << "a full column below";
  song::selSlot = int(t->slots.size()) - 1;
  EXPECT_FALSE(song::duplicateClip()) << "the last slot";
}

TEST_F(Ops, ACopyIsDeep) {
  auto k = clip("a");
  k->notes = {qvtest::note(0, 1)};
  // The audio edit is held by a shared pointer. Copying the clip member by member would leave both
  // clips with one edit, and the change to semi below would show in the source.
  k->a = std::make_shared<song::AudioEdit>();
  auto d = song::cloneClip(*k);
  d->notes[0].n = 70;
  d->a->semi = 3;
  EXPECT_EQ(k->notes[0].n, 60);
  EXPECT_EQ(k->a->semi, 0);
}

TEST_F(Ops, DeleteStopsTheClipDropsItsBlocksAndLeavesTheClipView) {
  auto t = instTrack("a");
  t->slots[1] = clip("k");
  t->slots[2] = clip("other");
  t->launched = song::Launched{1};
  t->queued = 1;
  // Two blocks use row 1 and one uses row 2. After the delete just the row 2 block may remain, and
  // it must be the same object, not a rebuilt one.
  block(0, 1, 0);
  auto keep = block(0, 2, 4);
  auto sel = block(0, 1, 8);
  // The selection points at a block that is about to go, so it has to be cleared with it;
  // otherwise the shared pointer would keep a removed block selected.
  song::selPlace = {0, sel};
  song::selTrack = 0;
  song::selSlot = 1;
  views::view = song::View::clip;
  ASSERT_TRUE(views::deleteClip());
  EXPECT_FALSE(t->slots[1]);
  EXPECT_FALSE(t->launched);
  EXPECT_EQ(t->queued, -1) << "a queued launch of an emptied row would stop the channel";
  EXPECT_EQ(stopped, std::vector<std::string>{"a"});
  EXPECT_EQ(blockSlots(0), std::vector<int>{2});
  EXPECT_EQ(song::places[0][0], keep);
  EXPECT_FALSE(song::selPlace.p);
  EXPECT_EQ(views::view, song::View::arr);
  EXPECT_FALSE(views::deleteClip()) << "an empty slot";
  // From here the delete starts in the mixer, on row 2, which still holds a clip.
  views::view = song::View::mix;
  song::selSlot = 2;
  views::deleteClip();
  EXPECT_EQ(views::view, song::View::mix) << "only the clip view is left";
}

TEST_F(Ops, AMoveWithinAChannelKeepsPlayingAndItsBlocksFollow) {
  auto t = instTrack("a");
  auto k = clip("k");
  t->slots[1] = k;
  t->launched = song::Launched{1};
  block(0, 1, 0);
  block(0, 1, 3);
  // The arguments are source channel and row, target channel and row, then whether to copy. Within
  // one channel the clip keeps its identity, so launched and both blocks are rewritten from row 1
  // to row 5 and no audio is stopped.
  ASSERT_TRUE(song::slotMove(0, 1, 0, 5, false));
  EXPECT_EQ(t->slots[5], k);
  EXPECT_FALSE(t->slots[1]);
  ASSERT_TRUE(t->launched);
  EXPECT_EQ(t->launched->slot, 5);
  EXPECT_EQ(blockSlots(0), (std::vector<int>{5, 5}));
  EXPECT_TRUE(stopped.empty());
  EXPECT_EQ(song::selTrack, 0);
  EXPECT_EQ(song::selSlot, 5);
  EXPECT_TRUE(base::changeMark);

  // Row 5 is now the source, both playing and queued. Moving it to another channel cannot carry
  // that state along: the launch, the queue entry and the blocks of the old channel are dropped.
  t->queued = 5;
  auto u = instTrack("b");
  ASSERT_TRUE(song::slotMove(0, 5, 1, 0, false));
  EXPECT_EQ(u->slots[0], k);
  EXPECT_FALSE(t->launched) << "across channels the source stops";
  EXPECT_EQ(t->queued, -1);
  EXPECT_TRUE(song::places[0].empty());
  EXPECT_EQ(stopped, std::vector<std::string>{"a"});
}

TEST_F(Ops, ACopyLeavesTheSourceAndOverwritesTheTarget) {
  auto t = instTrack("a");
  auto k = clip("k");
  t->slots[0] = k;
  t->slots[3] = clip("old");
  // The target row is the one playing. Overwriting it ends the launch, because the clip that was
  // started no longer lies there.
  t->launched = song::Launched{3};
  block(0, 3, 2);
  // This block uses the source row and must survive, while the block on row 3 belonged to the
  // overwritten clip.
  block(0, 0, 6);
  ASSERT_TRUE(song::slotMove(0, 0, 0, 3, true));
  EXPECT_EQ(t->slots[0], k);
  ASSERT_TRUE(t->slots[3]);
  EXPECT_NE(t->slots[3], k);
  EXPECT_EQ(t->slots[3]->name, "k");
  EXPECT_EQ(blockSlots(0), std::vector<int>{0}) << "the old clip's blocks went";
  EXPECT_FALSE(t->launched);
  EXPECT_FALSE(song::slotMove(0, 0, 0, 0, false)) << "onto itself";
  EXPECT_FALSE(song::slotMove(0, 7, 0, 8, false)) << "an empty source";
  // The row is checked against the column before it is used as an index, so a far too large number
  // is refused rather than read.
  EXPECT_FALSE(song::slotMove(0, 0, 0, 99999, false)) << "outside the column";
}

TEST_F(Ops, PlacementRulesRefuseWithTheirNotice) {
  auto a = instTrack("a");
  auto au = audioTrack("au");
  auto bare = qvtest::addTrack("bare");
  // This channel has no instrument but gets slots, so the refusal comes from its kind and not from
  // a missing row. The loop below also reads its row 5.
  bare->slots.resize(16);
  auto fr = instTrack("fr");
  fr->frozen = true;
  a->slots[0] = clip("notes");
  auto w = clip("wave");
  w->isAudio = true;
  au->slots[0] = w;
  fr->slots[0] = clip("frozen one");
  struct Case {
    int c1, s1, c2;
    bool copy;
    std::string notice;
  };
  // Channels by index are 0 instrument, 1 audio, 2 bare and 3 frozen. The last case moves a clip
  // out of the frozen channel, which would change it just as much as placing one there.
  std::vector<Case> cases = {
      {0, 0, 3, false, "this channel is frozen. unfreeze it first"},
      {0, 0, 1, false, "a note clip goes on an instrument channel"},
      {0, 0, 2, true, "a note clip goes on an instrument channel"},
      {1, 0, 0, true, "an audio clip goes on an audio channel"},
      {3, 0, 0, false, "this channel is frozen. unfreeze it first"},
  };
  for (auto& k : cases) {
    // Both globals are reset for each case. A notice left by the case before could otherwise
    // satisfy the check, and a change mark could hide that a refused move leaves the project
    // untouched.
    base::noticeText.clear();
    base::changeMark = false;
    EXPECT_FALSE(song::slotMove(k.c1, k.s1, k.c2, 5, k.copy));
    EXPECT_EQ(base::noticeText, k.notice) << k.c1 << "->" << k.c2;
    EXPECT_FALSE(song::tracks[size_t(k.c2)]->slots[5]);
    EXPECT_FALSE(base::changeMark);
  }
  // Copying leaves the frozen source as it is, so just the target's rules count.
  EXPECT_TRUE(song::slotMove(3, 0, 0, 5, true)) << "a frozen channel's clip may be copied";
}

TEST_F(Ops, AutomationIsKeptOnlyForTheSameCodeAtTheSameIndex) {
  auto a = instTrack("a");
  auto b = instTrack("b");
  a->instDev = dev("tr-1");
  a->fx = {dev("xe-1"), dev("xc-1")};
  b->instDev = dev("tr-1");
  b->fx = {dev("xc-1")};
  auto k = clip("k");
  // Index 0 is the instrument and the effects follow from 1. Going from a to b, 0 is tr-1 on both
  // and stays; 1 is xe-1 against xc-1 and goes; 2 is xc-1 in the source but absent in the target,
  // so finding the same code at index 1 does not help; 7 has no device at all.
  for (int d : {0, 1, 2, 7}) {
    song::ClipAuto ca;
    ca.d = d;
    ca.k = "k" + std::to_string(d);
    k->autos.push_back(ca);
  }
  a->slots[0] = k;
  ASSERT_TRUE(song::slotMove(0, 0, 1, 0, true));
  ASSERT_EQ(b->slots[0]->autos.size(), 1u);
  EXPECT_EQ(b->slots[0]->autos[0].k, "k0");
  EXPECT_EQ(k->autos.size(), 4u) << "the source keeps its own";
  // The clip is filtered in place, so this call empties the source clip itself.
  song::slotAuto(*k, nullptr, *b);
  EXPECT_TRUE(k->autos.empty()) << "without a source channel nothing is kept";
}

TEST_F(Ops, PasteOverAClipRemovesItsBlocksAndKeepsTheClipboard) {
  auto a = instTrack("a");
  a->slots[0] = clip("src");
  a->slots[2] = clip("old");
  a->launched = song::Launched{2};
  block(0, 2, 0);
  block(0, 0, 1);
  song::selTrack = 0;
  song::selSlot = 0;
  ASSERT_TRUE(song::slotCopy());
  // The clipboard holds a copy taken at the time of slotCopy. Renaming the source afterwards must
  // not show in what is pasted.
  a->slots[0]->name = "changed after copying";
  song::selSlot = 2;
  ASSERT_TRUE(song::slotPaste());
  EXPECT_EQ(a->slots[2]->name, "src");
  // The block of the overwritten row 2 is gone, while the one on row 0, where the source lies,
  // stays.
  EXPECT_EQ(blockSlots(0), std::vector<int>{0});
  EXPECT_FALSE(a->launched);
  song::selSlot = 3;
  ASSERT_TRUE(song::slotPaste());
  EXPECT_NE(a->slots[3], a->slots[2]) << "every paste is a copy of its own";
  song::selSlot = 99999;
  EXPECT_FALSE(song::slotPaste());
}

// Where cut, copy, paste, delete and duplicate go.
TEST_F(Ops, CommandsRouteByViewFocusAndDialog) {
  auto a = instTrack("a");
  instTrack("b");
  a->slots[0] = clip("k");
  song::selTrack = 0;
  song::selSlot = 0;
  std::vector<std::string> log;
  // The hooks capture these two by reference, so changing them in the loops changes what the
  // commands see without setting the hooks again.
  bool focus = true, modal = false;
  views::hooks.slotFocus = [&] { return focus; };
  views::hooks.modalOpen = [&] { return modal; };
  views::hooks.ceCommand = [&](const std::string& c) {
    log.push_back("editor " + c);
    return true;
  };
  views::hooks.copyRange = [&](bool cut) { log.push_back(cut ? "range cut" : "range copy"); };
  views::hooks.pasteRange = [&] { log.push_back("range paste"); };
  views::hooks.copyChannel = [&](int i) { log.push_back("channel copy " + std::to_string(i)); };
  views::hooks.pasteChannel = [&](int i) { log.push_back("channel paste " + std::to_string(i)); };
  views::hooks.deleteChannel = [&](int i) { log.push_back("channel delete " + std::to_string(i)); };
  // The channel clipboard has to report some content for the mixer's paste to go ahead; what the
  // value is does not matter here.
  views::hooks.chanBoard = [] { return std::any(1); };

  struct Case {
    std::string view;
    bool focus, modal;
    std::string want;
  };
  // Slot focus wins in the arranger and the clip view, but not while a dialog is open: then the
  // same focus falls through to the range or the editor. The mixer copies the channel even though
  // a slot has the focus.
  std::vector<Case> copies = {
      {"arr", true, false, "slot"},       {"clip", true, false, "slot"},
      {"arr", false, false, "range copy"}, {"clip", false, false, "editor copy"},
      {"arr", true, true, "range copy"},  {"clip", true, true, "editor copy"},
      {"mix", true, false, "channel copy 0"},
  };
  for (auto& k : copies) {
    log.clear();
    // A slot copy calls none of the logging hooks and is recognised by the filled clipboard. It is
    // therefore emptied before each case, or an earlier slot copy would be reported again.
    song::clipBoard = {};
    views::view = song::viewNamed(k.view).value();
    focus = k.focus;
    modal = k.modal;
    views::copyAny(false);
    std::string got = song::clipBoard.clip ? "slot" : log.empty() ? "" : log[0];
    EXPECT_EQ(got, k.want) << k.view << k.focus << k.modal;
  }
  // Channel 0 is selected and the mixer pastes behind it, at index 1. This loop does not set
  // modal; it is still false from the last copy case.
  std::vector<Case> pastes = {
      {"arr", false, false, "range paste"}, {"clip", false, false, "editor paste"},
      {"mix", false, false, "channel paste 1"},
  };
  for (auto& k : pastes) {
    log.clear();
    views::view = song::viewNamed(k.view).value();
    focus = k.focus;
    views::pasteAny();
    ASSERT_EQ(log.size(), 1u) << k.view;
    EXPECT_EQ(log[0], k.want);
  }
  log.clear();
  views::view = song::View::arr;
  focus = true;
  modal = false;
  // With slot focus a cut is a copy followed by a delete. The paste into row 4 then shows that the
  // clip outlived its slot, and the empty log shows that no range or editor hook was called.
  views::copyAny(true);
  EXPECT_FALSE(a->slots[0]) << "cut deletes the clip";
  song::selSlot = 4;
  views::pasteAny();
  ASSERT_TRUE(a->slots[4]);
  EXPECT_EQ(a->slots[4]->name, "k");
  EXPECT_TRUE(log.empty());
}

TEST_F(Ops, DeleteAndDuplicateInTheArrangerActOnTheSelectedBlock) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 8);  // two bars
  // Without slot focus the arranger's commands apply to the selected block instead of the selected
  // slot.
  views::hooks.slotFocus = [] { return false; };
  auto p = block(0, 0, 3);
  song::selPlace = {0, p};
  views::view = song::View::arr;
  // The copy starts where the block ends: bar 3 plus two bars is 5. It also becomes the selection,
  // so the delete below removes the copy and leaves the original.
  views::duplicateAny();
  ASSERT_EQ(song::places[0].size(), 2u);
  auto d = song::selPlace.p;
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bar, 5);
  EXPECT_DOUBLE_EQ(d->in, 0);
  views::deleteAny();
  EXPECT_EQ(song::places[0].size(), 1u);
  EXPECT_FALSE(song::selPlace.p);

  // Two bars on from 102 would be 104, which is refused. Nothing is added and the selection stays
  // on the block.
  auto late = block(0, 0, 102);
  song::selPlace = {0, late};
  views::duplicateAny();
  EXPECT_EQ(song::places[0].size(), 2u) << "a copy that would start in bar 104 is not made";
  EXPECT_EQ(song::selPlace.p, late);
}

TEST_F(Ops, TheMixerDeletesTheSelectionButNeverEveryChannel) {
  instTrack("a");
  instTrack("b");
  instTrack("c");
  std::vector<int> gone;
  views::hooks.deleteChannel = [&](int i) { gone.push_back(i); };
  views::view = song::View::mix;
  song::selTrack = 0;
  song::chanSel = {song::tracks[0].get(), song::tracks[2].get()};
  views::deleteAny();
  // Removing a channel shifts the indexes behind it. Going from 2 to 0 keeps the index still to be
  // deleted valid; after removing 0 first, index 2 would name a different channel.
  EXPECT_EQ(gone, (std::vector<int>{2, 0})) << "from the last to the first";
  EXPECT_TRUE(song::chanSel.empty());
  gone.clear();
  // The hook just records and removes nothing, so all three channels still exist and can be
  // selected together.
  song::chanSel = {song::tracks[0].get(), song::tracks[1].get(), song::tracks[2].get()};
  views::deleteAny();
  EXPECT_TRUE(gone.empty());
  EXPECT_EQ(base::noticeText, "a project keeps at least one channel");
}

TEST_F(Ops, DuplicatingAChannelKeepsTheChannelClipboard) {
  instTrack("a");
  std::any board = std::string("kept");
  std::vector<std::string> log;
  views::hooks.chanBoard = [&] { return board; };
  views::hooks.chanBoardSet = [&](std::any v) { board = std::move(v); };
  // Copying a channel overwrites the board, and duplicating is a copy and a paste at the next
  // index. The command therefore has to read the board beforehand and write it back afterwards for
  // "kept" to survive.
  views::hooks.copyChannel = [&](int i) {
    board = std::string("channel ") + std::to_string(i);
    log.push_back("copy");
  };
  views::hooks.pasteChannel = [&](int i) { log.push_back("paste at " + std::to_string(i)); };
  views::view = song::View::mix;
  views::duplicateAny();
  EXPECT_EQ(log, (std::vector<std::string>{"copy", "paste at 1"}));
  EXPECT_EQ(std::any_cast<std::string>(board), "kept");
}

// Adds a simulated keyboard focus: the grid reads slot and head through hooks and hands the focus
// over through setFocus, which writes the same two flags. Tests can thus set the focus before a
// key and read it back after.
struct Arrows : Ops {
  bool slot = true, head = false;
  void SetUp() override {
    Ops::SetUp();
    views::hooks.slotFocus = [this] { return slot; };
    views::hooks.headFocus = [this] { return head; };
    views::hooks.setFocus = [this](bool s, bool h) {
      slot = s;
      head = h;
    };
  }
  // Returns whether the grid took the key, and checks on each call that the event was marked
  // prevented just when it was taken and moved is true. Tests set moved to false before a key that
  // is handled but should leave the event alone.
  bool key(const std::string& k, bool ctrl = false) {
    ui::Ev e;
    e.Key = k;
    e.Ctrl = ctrl;
    bool used = views::gridKey(e);
    EXPECT_EQ(e.prevented, used && moved) << k;
    return used;
  }
  bool moved = true;
};

TEST_F(Arrows, UpDownMoveTheRowAndTheKeyboardBetweenSlotsAndHeaders) {
  instTrack("a");
  song::selTrack = 0;
  song::selSlot = 1;
  EXPECT_TRUE(key("ArrowUp"));
  EXPECT_EQ(song::selSlot, 0);
  EXPECT_TRUE(key("ArrowUp"));
  EXPECT_TRUE(head && !slot) << "row 0 hands the keyboard to the headers";
  moved = false;
  EXPECT_TRUE(key("ArrowUp")) << "handled, nothing changes";
  moved = true;
  EXPECT_TRUE(key("ArrowDown"));
  EXPECT_TRUE(slot && !head);
  EXPECT_EQ(song::selSlot, 0) << "back on the row selected before";
  // Down on the last row keeps the selection, yet moved is still true here: the event is expected
  // to be prevented, unlike Up when the headers already have the focus.
  song::selSlot = song::gridRows - 1;
  EXPECT_TRUE(key("ArrowDown"));
  EXPECT_EQ(song::selSlot, song::gridRows - 1);
  EXPECT_FALSE(key("ArrowDown", true)) << "ctrl";
  EXPECT_FALSE(key("a"));
  views::view = song::View::mix;
  EXPECT_FALSE(key("ArrowUp"));
  views::view = song::View::arr;
  // The earlier Down had taken the focus from the headers, so both flags are now false.
  slot = false;
  EXPECT_FALSE(key("ArrowUp")) << "no grid focus";
}

TEST_F(Arrows, LeftRightSkipFoldedGroupsAndStopAtTheEnds) {
  auto g = std::make_shared<song::Group>();
  g->fold = true;
  instTrack("a");
  // The columns are a at 0, the group over 1 to 3, and z at 4. Folded, the group counts as a
  // single step, so Right goes 0, 1, 4 and Left from 4 lands on 1, not on 3.
  instTrack("g1")->grp = g;
  instTrack("g2")->grp = g;
  instTrack("g3")->grp = g;
  instTrack("z");
  song::selTrack = 0;
  song::selSlot = 3;
  moved = false;
  EXPECT_TRUE(key("ArrowLeft")) << "handled at the first channel";
  EXPECT_EQ(song::selTrack, 0);
  moved = true;
  EXPECT_TRUE(key("ArrowRight"));
  EXPECT_EQ(song::selTrack, 1) << "into the group's column";
  EXPECT_TRUE(key("ArrowRight"));
  EXPECT_EQ(song::selTrack, 4) << "past all of its channels";
  EXPECT_EQ(song::selSlot, 3) << "the row is kept";
  moved = false;
  EXPECT_TRUE(key("ArrowRight"));
  EXPECT_EQ(song::selTrack, 4);
  moved = true;
  EXPECT_TRUE(key("ArrowLeft"));
  EXPECT_EQ(song::selTrack, 1) << "into a folded group: its first channel";
  moved = false;
  EXPECT_TRUE(key("ArrowUp")) << "a folded group's column has no rows";
  EXPECT_TRUE(key("ArrowDown"));
}

TEST_F(Arrows, TheSelectionIsScrolledIntoView) {
  for (int i = 0; i < 20; i++) instTrack("c" + std::to_string(i));
  // The visible part is 400 by 200, smaller than the 20 columns and 40 rows set below, so both
  // directions have to scroll.
  views::ge.gridScroll = box(ui::ui.body, 0, 0, 400, 200, "scroll");
  views::ge.gridScroll->CW = views::colX(20);
  views::ge.gridScroll->CH = 44 * 40;
  song::gridRows = 40;
  song::selTrack = 2;
  song::selSlot = 3;
  key("ArrowRight");
  // The view moves just far enough: the right end of column 3, 120 from its start, meets the right
  // edge of the view.
  EXPECT_DOUBLE_EQ(views::ge.gridScroll->SX, views::colX(3) + 120 - 400);
  key("ArrowDown");
  key("ArrowDown");
  // Row 5 starts at 220 and ends at 260, so a view 200 high has to scroll to 60.
  EXPECT_DOUBLE_EQ(views::ge.gridScroll->SY, 44 * 5 + 40 - 200);
  // The view is now past the selection, so the scroll has to go back. Row 5 is aligned with the
  // top at 220, and column 2 keeps a margin of 36 on its left.
  views::ge.gridScroll->SetScroll(1000, 400);
  key("ArrowLeft");
  EXPECT_DOUBLE_EQ(views::ge.gridScroll->SX, views::colX(2) - 36);
  EXPECT_DOUBLE_EQ(views::ge.gridScroll->SY, 44 * 5);
}

TEST(Colours, HexEntriesAndReservedAccents) {
  struct Hex {
    std::string in, out;
    bool ok;
  };
  // Blanks around the text and one leading "#" are dropped, then three or six hex digits are
  // accepted. Three digits are doubled one by one, so "#AbC" becomes "#AABBCC". The text is
  // compared just for accepted entries.
  for (auto& k : std::vector<Hex>{{" #AbC ", "#AABBCC", true},
                                  {"abc123", "#ABC123", true},
                                  {"#abcdef", "#ABCDEF", true},
                                  {"##abc", "", false},
                                  {"abcd", "", false},
                                  {"12345g", "", false},
                                  {"", "", false},
                                  {"#", "", false}}) {
    auto [h, ok] = song::parseHex(k.in);
    EXPECT_EQ(ok, k.ok) << k.in;
    if (k.ok) { EXPECT_EQ(h, k.out) << k.in; }
  }
  struct Fix {
    std::string in, out;
  };
  // Reserved colours are replaced by a fixed partner, whatever their case or surrounding blanks.
  // Other input comes back as it is, even if it is no colour at all, so this function is no check
  // of validity.
  for (auto& k : std::vector<Fix>{{"#ff5a00", "#F28C38"},
                                  {"  #2d6fd6 ", "#7FA8F0"},
                                  {"#2FA86B", "#5CC98A"},
                                  {"#f2f2f0", "#8A8A86"},
                                  {"#FFFFFF", "#8A8A86"},
                                  {"#123456", "#123456"},
                                  {"no colour", "no colour"},
                                  {"", ""}})
    EXPECT_EQ(song::colorFix(k.in), k.out) << k.in;
}

TEST_F(Ops, TheHexEntryAnnouncesAnAccentAndIgnoresBadText) {
  std::vector<std::string> set;
  auto f = [&](const std::string& c) { set.push_back(c); };
  // The entry is parsed first, then exchanged if it is an accent, and the callback gets the
  // exchanged colour. The notice names that colour in lower case.
  views::hexCommit("#2D6FD6", f);
  EXPECT_EQ(set, std::vector<std::string>{"#7FA8F0"});
  EXPECT_EQ(base::noticeText, "that is an accent color. the track gets #7fa8f0 instead");
  base::noticeText.clear();
  // Text that does not parse calls neither the callback nor the notice, so set keeps its single
  // entry.
  for (const char* bad : {"##abc", "abcd", "12345g", ""}) views::hexCommit(bad, f);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(base::noticeText, "");
  views::hexCommit(" 1a2 ", f);
  EXPECT_EQ(set.back(), "#11AA22");
  EXPECT_EQ(base::noticeText, "");
}

}  // namespace
