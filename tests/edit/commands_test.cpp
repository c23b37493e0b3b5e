// The clipboard, the quick commands, the time tools, zoom and the kept selection, as tables of
// notes in and notes out worked by hand.
#include <cmath>

#include "base/toast.h"
#include "edit/fixture.h"
#include "song/bars.h"

using namespace edit;
using namespace qvtest;
using song::Note;

namespace {

// Adds a second slot to the fixture's channel, for commands that carry notes from one clip to
// another.
struct CmdTest : EditFixture {
  // Only appends the slot. A caller that wants the new clip under edit must also set song::selSlot
  // and c, since the fixture's helpers work on c.
  song::ClipP second(double q) {
    auto k = clipOfLen(q);
    t->slots.push_back(k);
    return k;
  }
};

// ---- clipboard ----

TEST_F(CmdTest, CopyRoundsTheRangeOutToTheGrid) {
  noteGrid.q = 1;
  setNotes(notesOf({{1.5, 0.7, 62}, {2.0, 0.2, 60}, {9, 1, 60}}));
  // The note at 9 stays unselected, so it must not widen the range. The two chosen notes cover 1.5
  // to 2.2, which rounds out to 1 to 3: a span of 2, with the paste point at its end.
  select({0, 1});
  ASSERT_TRUE(ceCopy(*c, false));
  EXPECT_EQ(ce.copySpan, 2);
  EXPECT_EQ(ce.pasteAt, 3);
  ASSERT_EQ(ce.copied.size(), 2u);
  // Copied starts are offsets from the rounded start, not from the first note: 1.5 - 1 = 0.5. The
  // paste below therefore lands at 3 + 0.5 = 3.5 and moves the paste point on by the span, to 5.
  EXPECT_EQ(ce.copied[0].t, 0.5);
  EXPECT_TRUE(cePaste(*c, rows(), -1));
  EXPECT_EQ(ce.pasteAt, 5);
  EXPECT_EQ(ce.sel.size(), 2u);
  EXPECT_NEAR(c->notes[2].t, 3.5, 1e-9);
  // Grid "off" still rounds to sixteenths.
  noteGrid = {0, "off"};
  // Index 0 is still the note from 1.5 to 2.2. In steps of 0.25 the range is 1.5 to 2.25.
  select({0});
  ceCopy(*c, false);
  EXPECT_EQ(ce.copySpan, 0.75);
  EXPECT_EQ(ce.pasteAt, 2.25);
  // Nothing selected, an empty clipboard: not handled.
  ce.sel = {};
  EXPECT_FALSE(ceCopy(*c, true));
  ce.copied.clear();
  EXPECT_FALSE(cePaste(*c, rows(), -1));
}

TEST_F(CmdTest, PasteIntoAShortClipInAnotherMeter) {
  // Copied in a 16-beat clip in 4/4, pasted into a 5-beat clip of a song in 7/8 with a 6/8 mark.
  noteGrid.q = 1;
  // One step of 19 is 12/19 of a semitone, so 61.8947 is step 98 and lies on the source clip's own
  // tuning.
  c->edo = 19;
  setNotes(notesOf({{1.5, 3, 61.8947}, {2, 0.5, 60}, {4.5, 1, 60}}));
  select({0, 1, 2});
  ASSERT_TRUE(ceCopy(*c, false));
  EXPECT_EQ(ce.copySpan, 5);  // base 1, last end 5.5
  song::songNum = 7;
  song::songDen = 8;
  song::sigMarks = {{2, 6, 8}};
  song::sigVersion++;
  song::ClipP k = second(5);
  song::selSlot = 1;
  c = k;
  ASSERT_TRUE(cePaste(*k, buildRows(t.get(), k.get(), false), 3));
  // 3 + 0.5 crosses the end and is cut; 3 + 1 fits; 3 + 3.5 starts past the end and is dropped;
  // the 19-division pitch snaps to the 12-division clip's nearest step.
  expectNotes(k->notes, {{3.5, 1.5, 62}, {4, 0.5, 60}});
  // The paste point moves by the whole copied span, 3 + 5, even though the clip ends at 5.
  EXPECT_EQ(ce.pasteAt, 8);
  // The next paste lands at 8, past the end: it wraps to the start; then end to end.
  ASSERT_TRUE(cePaste(*k, buildRows(t.get(), k.get(), false), -1));
  EXPECT_EQ(ce.pasteAt, 5);
  // Pasting adds to what is there: the two notes of the first paste remain. At the shared start of
  // 3.5 the older note stands first, and expectNotes compares by position.
  expectNotes(k->notes, {{0.5, 3, 62}, {1, 0.5, 60}, {3.5, 1.5, 62}, {3.5, 1, 60}, {4, 0.5, 60}});
  // "bar" is the song's bar: 3.5 quarters.
  noteGrid = {0, "bar"};
  EXPECT_EQ(snapQ(), 3.5);
  // This is the note from 1 to 1.5. Rounded out to bars of 3.5 it covers 0 to 3.5.
  select({1});
  ceCopy(*k, false);
  EXPECT_EQ(ce.copySpan, 3.5);
  EXPECT_EQ(ce.pasteAt, 3.5);
}

TEST_F(CmdTest, PasteOntoPadsKeepsOnlyNotesOnAPad) {
  noteGrid.q = 1;
  setNotes(notesOf({{0, 1, 38}, {0, 1, 60}, {1, 1, 36.4}}));
  select({0, 1, 2});
  ceCopy(*c, false);
  // The channel turns into pads 36 to 43 only after the copy, so it is the paste that has to sort
  // the pitches out: 38 stays, 60 has no pad, and 36.4 goes to pad 36.
  pads(36, 43);
  ASSERT_TRUE(cePaste(*c, rows(), 4));
  ASSERT_EQ(ce.sel.size(), 2u);
  // The originals are still in the clip, so the pasted notes are picked out by the selection,
  // which a paste moves to its own notes.
  std::vector<Note> pasted;
  for (auto& n : c->notes)
    if (ce.sel.count(n.id)) pasted.push_back(n);
  expectNotes(pasted, {{4, 1, 38}, {5, 1, 36}});
}

TEST_F(CmdTest, CutThenPastePutsNotesBack) {
  setNotes(notesOf({{1.25, 0.5, 60}, {2, 1, 64}}));
  select({0, 1});
  ASSERT_TRUE(ceCopy(*c, true));
  EXPECT_TRUE(c->notes.empty());
  EXPECT_TRUE(ce.sel.empty());
  // After a cut the paste point is the start of the range, not its end as after a copy, so a paste
  // with no place given (-1) restores the original starts.
  ASSERT_TRUE(cePaste(*c, rows(), -1));
  expectNotes(c->notes, {{1.25, 0.5, 60}, {2, 1, 64}});
  EXPECT_EQ(ce.sel.size(), 2u);
}

TEST_F(CmdTest, DuplicateGrowsToWholeBarsOrSaysItDoesNotFit) {
  noteGrid.q = 1;
  setNotes(notesOf({{14, 1, 60}, {15, 1, 62}}));
  select({0, 1});
  // Marker values no duplicate of these notes would produce. They show that duplicating does not
  // go through the clipboard.
  ce.copied = notesOf({{0, 9, 1}});
  ce.copySpan = 9;
  ce.pasteAt = 9;
  ASSERT_TRUE(ceDuplicate(*c, rows()));
  // The copy fills 16 to 18, and the clip grows by a full 4/4 bar, from 16 to 20, rather than to
  // 18.
  EXPECT_EQ(c->q, 20);
  expectNotes(c->notes, {{14, 1, 60}, {15, 1, 62}, {16, 1, 60}, {17, 1, 62}});
  EXPECT_EQ(ce.copySpan, 9);  // the clipboard is as it was
  EXPECT_EQ(ce.pasteAt, 9);
  c->q = 64;
  setNotes(notesOf({{62, 2, 60}}));
  select({0});
  // Cleared first so that an earlier notice cannot satisfy the check.
  base::noticeText.clear();
  // The copy would need 64 to 66. A refusal still counts as handled and returns true, unlike the
  // call with nothing selected below.
  ASSERT_TRUE(ceDuplicate(*c, rows()));
  EXPECT_EQ(base::noticeText, "the clip is at its longest, 16 bars. the copy does not fit");
  EXPECT_EQ(c->q, 64);
  EXPECT_EQ(c->notes.size(), 1u);
  ce.sel = {};
  EXPECT_FALSE(ceDuplicate(*c, rows()));
}

// ---- quick commands ----

struct quick {
  const char* what;
  double q;
  std::vector<tdp> in;
  std::vector<size_t> sel;
  std::vector<tdp> out;
};

// Runs each row on the same clip, replacing its length, notes and selection. A wrong note count
// only ends expectNotes, so the remaining rows still run.
void runTable(CmdTest& f, const std::vector<quick>& table, const std::function<bool(song::Clip&)>& cmd) {
  for (const quick& r : table) {
    SCOPED_TRACE(r.what);
    f.c->q = r.q;
    f.setNotes(notesOf(r.in));
    // Must follow setNotes, which clears the selection and gives the notes the ids that select
    // looks up.
    f.select(r.sel);
    EXPECT_TRUE(cmd(*f.c));
    expectNotes(f.c->notes, r.out);
  }
}

// Starts move to the nearest line of a 1-beat grid and the list is sorted again. 7.9 would round
// to 8, the clip end, so it takes 7 instead.
TEST_F(CmdTest, QuickQuantize) {
  runTable(*this,
           {
               {"half up", 8, {{2.5, 0.5, 60}, {1.49, 0.5, 62}}, {}, {{1, 0.5, 62}, {3, 0.5, 60}}},
               {"7.9 goes to the last line that leaves 1/64", 8, {{7.9, 0.05, 60}}, {}, {{7, 0.05, 60}}},
               {"a note across the end is trimmed", 8, {{6.6, 3, 60}}, {}, {{7, 1, 60}}},
               {"zero length becomes 1/64", 8, {{1.2, 0, 60}}, {}, {{1, 0.0156, 60}}},
               {"only the selection", 8, {{0.4, 1, 60}, {2.6, 1, 60}}, {1}, {{0.4, 1, 60}, {3, 1, 60}}},
           },
           [](song::Clip& k) { return ceQuantize(k, 1); });
  c->notes.clear();
  EXPECT_FALSE(ceQuantize(*c, 1));
}

// Each note runs to the next later start, so notes of a chord do not cut each other to nothing.
// With a selection, unselected starts are passed over: the note at 0 reaches 2, not 1.
TEST_F(CmdTest, QuickLegato) {
  runTable(*this,
           {
               {"a chord and a note", 8, {{0, 0.25, 64}, {0, 0.5, 60}, {1, 0.5, 62}}, {},
                {{0, 1, 64}, {0, 1, 60}, {1, 0.5, 62}}},
               {"overlaps are shortened", 8, {{0, 4, 60}, {1, 1, 62}}, {}, {{0, 1, 60}, {1, 1, 62}}},
               {"the last keeps its length past the end", 8, {{6, 1, 60}, {7, 3, 62}}, {}, {{6, 1, 60}, {7, 3, 62}}},
               {"only between selected notes", 8, {{0, 0.5, 60}, {1, 0.5, 62}, {2, 0.5, 64}}, {0, 2},
                {{0, 2, 60}, {1, 0.5, 62}, {2, 0.5, 64}}},
           },
           ceLegato);
}

// Cuts fall on the clip's grid lines, not at distances from the note's start. A tail under 1/64
// joins the piece before it: 0.5 + 1.51 ends at 2.01, and the last 0.01 makes the second piece
// 1.01 long.
TEST_F(CmdTest, QuickChop) {
  runTable(*this,
           {
               {"three pieces", 8, {{0.5, 2.01, 60}}, {}, {{0.5, 0.5, 60}, {1, 1, 60}, {2, 0.51, 60}}},
               {"a short tail is absorbed", 8, {{0.5, 1.51, 60}}, {}, {{0.5, 0.5, 60}, {1, 1.01, 60}}},
               {"pieces run to a crossing note's end", 8, {{7.5, 2, 60}}, {}, {{7.5, 0.5, 60}, {8, 1, 60}, {9, 0.5, 60}}},
               {"1/64 and zero length stay", 8, {{1, 0.015625, 60}, {2, 0, 62}}, {}, {{1, 0.015625, 60}, {2, 0, 62}}},
               {"only the selection", 8, {{0, 2, 60}, {4, 2, 62}}, {1}, {{0, 2, 60}, {4, 1, 62}, {5, 1, 62}}},
           },
           [](song::Clip& k) { return ceChop(k, 1); });
  // Pieces of selected notes join the selection.
  setNotes(notesOf({{0, 2, 60}}));
  select({0});
  ceChop(*c, 1);
  EXPECT_EQ(ce.sel.size(), 2u);
}

// Notes join when they share a row and touch or overlap, which is why the command needs the rows,
// built afresh for the clip in hand.
TEST_F(CmdTest, Glue) {
  runTable(*this,
           {
               {"tied notes join, a gap stays", 8, {{0, 1, 60}, {1, 1, 60}, {2.5, 0.5, 60}}, {},
                {{0, 2, 60}, {2.5, 0.5, 60}}},
               {"overlaps and zero length are absorbed", 8, {{0, 2, 60}, {1, 2, 60}, {3, 0, 60}}, {}, {{0, 3, 60}}},
               {"rows glue apart", 8, {{0, 1, 62}, {0, 1, 60}, {1, 1, 62}}, {}, {{0, 2, 62}, {0, 1, 60}}},
               {"only the selection", 8, {{0, 1, 60}, {1, 1, 60}, {2, 1, 60}}, {1, 2}, {{0, 1, 60}, {1, 2, 60}}},
           },
           [this](song::Clip& k) { return ceGlue(k, buildRows(t.get(), &k, false)); });
}

// ---- time tools ----

TEST_F(CmdTest, InsertTimeMovesNotesAndPointsAndStopsAtSixteenBars) {
  c->q = 8;
  setNotes(notesOf({{1, 4, 60}, {3, 1, 62}, {5, 1, 64}}));
  c->autos.push_back({0, "gain", {{1, 0.1, false}, {3, 0.5, false}}, -1});
  ce.rng = true;
  ce.rngA = 2;
  ce.rngB = 4;
  // Two beats open at 2. What starts later moves by 2, while the note sounding across 2 keeps its
  // start and length.
  ASSERT_TRUE(ceInsertTime(*c));
  EXPECT_EQ(c->q, 10);
  expectNotes(c->notes, {{1, 4, 60}, {5, 1, 62}, {7, 1, 64}});
  EXPECT_EQ(c->autos[0].pts[0].t, 1);
  EXPECT_EQ(c->autos[0].pts[1].t, 5);
  EXPECT_TRUE(ce.rng);
  c->q = 64;
  EXPECT_FALSE(ceInsertTime(*c));
  c->q = 63;  // 15.75 bars: one beat goes in
  ASSERT_TRUE(ceInsertTime(*c));
  EXPECT_EQ(c->q, 64);
  ce.rng = false;
  EXPECT_FALSE(ceInsertTime(*c));
}

TEST_F(CmdTest, DeleteTimeCutsNotesAndPoints) {
  c->q = 8;
  setNotes(notesOf({{1, 4, 60}, {3, 1, 62}, {5, 1, 64}}));
  select({1});
  c->autos.push_back({0, "gain", {{1, 0.1, false}, {3.5, 0.5, false}, {6, 0.9, false}}, -1});
  ce.rng = true;
  ce.rngA = 2;
  ce.rngB = 4;
  ASSERT_TRUE(ceDeleteTime(*c));
  EXPECT_EQ(c->q, 6);
  // The note from 1 to 5 ends at the cut; its last beat, beyond the range, is not kept. The one at
  // 3 goes, and 5 becomes 3.
  expectNotes(c->notes, {{1, 1, 60}, {3, 1, 64}});
  EXPECT_TRUE(ce.sel.empty());
  ASSERT_EQ(c->autos[0].pts.size(), 2u);
  EXPECT_EQ(c->autos[0].pts[1].t, 4);
  EXPECT_FALSE(ce.rng);
  // The whole clip: one beat of the signature is left.
  song::songNum = 6;
  song::songDen = 8;
  // The range is set again because the first delete cleared it. A beat in 6/8 is an eighth, hence
  // the 0.5 left below.
  ce.rng = true;
  ce.rngA = 0;
  ce.rngB = 6;
  ASSERT_TRUE(ceDeleteTime(*c));
  EXPECT_EQ(c->q, 0.5);
}

TEST_F(CmdTest, SliceNeedsRoomOnBothSides) {
  setNotes(notesOf({{1, 1, 60}, {1, 1, 72}}));
  ceRows r = rows();
  int row = r.find(60);
  // A cut at 1.01 would leave a piece of only 0.01, so nothing happens. Passing the same row twice
  // limits the slice to pitch 60.
  ceSlice(*c, r, row, row, 1.01);
  EXPECT_EQ(c->notes.size(), 2u);
  select({0});
  ceSlice(*c, r, row, row, 1.5);
  expectNotes(c->notes, {{1, 1, 72}, {1, 0.5, 60}, {1.5, 0.5, 60}});
  // Both halves of a selected note stay selected. They now stand at 1 and 2, behind the uncut 72.
  EXPECT_TRUE(selected(1));
  EXPECT_TRUE(selected(2));
}

TEST_F(CmdTest, ScrubSoundsNotesUnderOrAcrossThePointer) {
  setNotes(notesOf({{2, 2, 60}, {2.5, 0.25, 62}, {3, 1, 64}, {5, 1, 65}}));
  // The muted note at 2.5 lies inside the move from 2 to 3 and must stay silent.
  c->notes[1].m = 1;
  ceScrub(*t, *c, false, 2, 3);
  ASSERT_EQ(trig.size(), 2u);
  EXPECT_EQ(trig[0].p, 60);
  EXPECT_EQ(trig[1].p, 64);
  trig.clear();
  ceScrub(*t, *c, true, 2.1, 2.1);
  ASSERT_EQ(trig.size(), 1u);
  // The trigger length is half a beat in seconds, for example 0.25 at 120 bpm.
  EXPECT_NEAR(trig[0].d, 0.5 * 60 / song::safeBpm(), 1e-12);
}

TEST_F(CmdTest, ZoomKeepsTheBeatInPlace) {
  c->q = 8;
  rollZoomAt(2, 2);
  EXPECT_EQ(ce.zoom, 2);
  // Beat 2 stood a quarter of the way into the 8-beat view. At zoom 2 the view is 4 beats long, so
  // it starts at 2 - 1 = 1.
  EXPECT_EQ(ce.off, 1);
  rollZoomAt(0, 0.1);
  EXPECT_EQ(ce.zoom, 1);
  EXPECT_EQ(ce.off, 0);
  rollPan(2);
  EXPECT_EQ(ce.off, 0);
  rollZoomTo(6, 7);
  EXPECT_EQ(ce.zoom, 8);
  EXPECT_EQ(ce.off, 6);
  rollZoomTo(7.5, 8.5);
  // One beat is shown, so the view can start no later than 7. The tiny range below is ignored and
  // leaves it there.
  EXPECT_EQ(ce.off, 7);
  rollZoomTo(1, 1.0005);
  EXPECT_EQ(ce.off, 7);
}

// ---- kept selection ----

TEST_F(CmdTest, TheSelectionComesBackByPlaceOrByStartAndPitch) {
  setNotes(notesOf({{0, 1, 60}, {1, 1, 62}, {2, 1, 64}}));
  select({1, 2});
  auto k = ceKeepTake();
  ASSERT_TRUE(k);
  // The same count: by place, in a rebuilt clip.
  auto same = clipOfLen(16, notesOf({{0, 1, 60}, {1, 1, 62}, {2, 1, 64}}));
  t->slots[0] = same;
  // selected() reads c, so c must follow the slot.
  c = same;
  ceKeepApply(k);
  EXPECT_EQ(ce.clip.lock(), same);
  EXPECT_FALSE(selected(0));
  EXPECT_TRUE(selected(1));
  EXPECT_TRUE(selected(2));
  // Another count: by start and pitch.
  auto other = clipOfLen(16, notesOf({{0, 1, 60}, {1, 1, 62}, {1.5, 1, 63}, {2, 1, 64}}));
  t->slots[0] = other;
  c = other;
  ceKeepApply(k);
  EXPECT_FALSE(selected(0));
  EXPECT_TRUE(selected(1));
  // Going by place would have picked the added note at 1.5. The note at 2 is found by its start
  // and pitch, now at index 3.
  EXPECT_FALSE(selected(2));
  EXPECT_TRUE(selected(3));
  // A gone channel restores nothing.
  auto keep2 = ceKeepTake();
  // The fixture's t still holds the channel, so what counts is that it is no longer in the song's
  // list.
  song::tracks.clear();
  ceKeepApply(keep2);
  EXPECT_EQ(ce.clip.lock(), other);
}

}  // namespace
