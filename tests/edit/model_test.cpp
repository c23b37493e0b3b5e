// The note check of the clip reader, note identity, and the note model: names, rows, tuning,
// order, adding and nudging.
#include <cmath>
#include <limits>

#include "edit/fixture.h"
#include "song/project.h"

using namespace edit;
using namespace qvtest;
using song::Note;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

struct ModelTest : EditFixture {};

// ---- the note check ----

TEST(NoteCheck, RepairsOrDropsEachBrokenField) {
  // `out` is compared only where `kept` is true, so the rows for dropped notes leave it empty.
  struct row {
    const char* what;
    Note in;
    bool kept;
    Note out;
  };
  // The arguments run start, length, pitch, velocity, then chance, repeats and mute, which default
  // to 0 so that a row spells them out only when it tests them.
  auto N = [](double t, double d, double n, double v, double p = 0, double r = 0, double m = 0) {
    Note x;
    x.t = t, x.d = d, x.n = n, x.v = v, x.p = p, x.r = r, x.m = m;
    return x;
  };
  // A start, length, pitch or velocity that is not finite drops the note, while the same fault in
  // chance, repeats or mute only resets that field to 0. Finite values out of range move to the
  // nearest limit: a start of 5000 becomes 1024, a length of 0.001 becomes 0.0156. Chance is the
  // exception, because 3 becomes 0 and not 1.
  const row rows[] = {
      {"a written note", N(1.5, 0.25, 61.7059, 0.8, 0.5, 3, 1), true, N(1.5, 0.25, 61.7059, 0.8, 0.5, 3, 1)},
      {"start not a number", N(nan, 1, 60, 0.8), false, {}},
      {"length infinite", N(0, inf, 60, 0.8), false, {}},
      {"pitch not a number", N(0, 1, nan, 0.8), false, {}},
      {"velocity infinite", N(0, 1, 60, -inf), false, {}},
      {"negative start", N(-3, 1, 60, 0.8), true, N(0, 1, 60, 0.8)},
      {"too short", N(0, 0.001, 60, 0.8), true, N(0, 0.0156, 60, 0.8)},
      {"negative length", N(0, -2, 60, 0.8), true, N(0, 0.0156, 60, 0.8)},
      {"start past twice the longest clip", N(5000, 1, 60, 0.8), true, N(1024, 1, 60, 0.8)},
      {"length past it", N(0, 1e9, 60, 0.8), true, N(0, 1024, 60, 0.8)},
      {"velocity above 1", N(0, 1, 60, 7), true, N(0, 1, 60, 1)},
      {"velocity below 0", N(0, 1, 60, -1), true, N(0, 1, 60, 0)},
      {"pitch of a billion", N(0, 1, 1e9, 0.8), true, N(0, 1, 127, 0.8)},
      {"negative pitch", N(0, 1, -5, 0.8), true, N(0, 1, 0, 0.8)},
      {"chance, repeats, mute broken", N(0, 1, 60, 0.8, nan, -4, inf), true, N(0, 1, 60, 0.8, 0, 0, 0)},
      {"chance above 1 means always", N(0, 1, 60, 0.8, 3), true, N(0, 1, 60, 0.8, 0)},
      {"a late note stays", N(900, 4, 60, 0.8), true, N(900, 4, 60, 0.8)},
  };
  for (const row& r : rows) {
    // The check repairs the note in place, so it gets a copy and the row stays as written.
    Note x = r.in;
    ASSERT_EQ(song::noteCheck(x), r.kept) << r.what;
    // What the check leaves in a dropped note is not part of the contract, so its fields are not
    // compared.
    if (!r.kept) continue;
    EXPECT_EQ(x.t, r.out.t) << r.what;
    EXPECT_EQ(x.d, r.out.d) << r.what;
    EXPECT_EQ(x.n, r.out.n) << r.what;
    EXPECT_EQ(x.v, r.out.v) << r.what;
    EXPECT_EQ(x.p, r.out.p) << r.what;
    EXPECT_EQ(x.r, r.out.r) << r.what;
    EXPECT_EQ(x.m, r.out.m) << r.what;
  }
}

TEST(NoteCheck, TheClipReaderRunsItAndWrittenNotesComeBackUnchanged) {
  std::vector<Note> ns(3);
  // The three notes use values at the edge of what the check accepts, such as length 0.0156,
  // pitches 127 and 0 and velocity 1, so a limit set slightly too tight shows up here.
  ns[0].t = 0.5, ns[0].d = 0.0156, ns[0].n = 60.7059, ns[0].v = 0.9, ns[0].p = 0.35;
  ns[1].t = 3, ns[1].d = 1.25, ns[1].n = 127, ns[1].v = 0.05, ns[1].r = 8, ns[1].m = 1;
  ns[2].t = 40, ns[2].d = 2, ns[2].n = 0, ns[2].v = 1;
  auto o = base::newObj();
  // The last note starts at 40, well past this 16, and must still come back: the reader does not
  // cut notes to the clip.
  o->Set("q", base::Value(16.0));
  o->Set("notes", base::Value(song::notesJSON(ns)));
  song::ClipP c = song::clipFromJSON(*o);
  ASSERT_EQ(c->notes.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(c->notes[i].t, ns[i].t);
    EXPECT_EQ(c->notes[i].d, ns[i].d);
    EXPECT_EQ(c->notes[i].n, ns[i].n);
    EXPECT_EQ(c->notes[i].v, ns[i].v);
    EXPECT_EQ(c->notes[i].p, ns[i].p);
    EXPECT_EQ(c->notes[i].r, ns[i].r);
    EXPECT_EQ(c->notes[i].m, ns[i].m);
  }
  // A text where a number belongs drops the note; the others are repaired.
  auto [v, ok] = base::parseJSON(
      R"({"q":4,"notes":[{"t":"x","d":1,"n":60,"v":1},{"t":1,"d":1,"n":1e9,"v":2},{"t":2,"d":1,"n":60,"v":0.5,"p":-1}]})");
  ASSERT_TRUE(ok);
  c = song::clipFromJSON(*v.obj());
  // The first of the three notes is dropped, so index 0 below is the second note in the text and
  // index 1 the third.
  ASSERT_EQ(c->notes.size(), 2u);
  EXPECT_EQ(c->notes[0].n, 127);
  EXPECT_EQ(c->notes[0].v, 1);
  EXPECT_EQ(c->notes[1].p, 0);
}

TEST(NoteIds, EveryNoteGetsOneAndCopiesAreTold) {
  std::vector<Note> ns(3);
  song::noteIds(ns);
  EXPECT_NE(ns[0].id, 0u);
  EXPECT_NE(ns[0].id, ns[1].id);
  uint64_t keep = ns[1].id;
  ns.push_back(ns[1]);  // a copy carries the id until the list is given ids again
  song::noteIds(ns);
  // Of two notes with the same id the earlier in the list keeps it, and the later one gets a new
  // id.
  EXPECT_EQ(ns[1].id, keep);
  EXPECT_NE(ns[3].id, keep);
  EXPECT_NE(ns[3].id, 0u);
}

// ---- names and rows ----

TEST(StepNames, NamesClassesAndOctaves) {
  struct row {
    long k;
    int e;
    const char* name;
    const char* cls;
    bool oct;
  };
  // `k` counts steps from c4 and may be negative; `e` is the number of divisions. Step 9 of 17
  // lies at 12 * 9 / 17 = 6.35 semitones and is named f#, while step 2 of 17 is nobody's nearest
  // step and gets a dot and its number.
  const row rows[] = {
      {0, 12, "c4", "white", true}, {-1, 12, "b", "white", false}, {-12, 12, "c3", "white", true},
      {1, 24, ".1", "micro", false}, {2, 24, "c#", "black", false}, {9, 17, "f#", "black", false},
      {2, 17, ".2", "micro", false}, {0, 5, "c4", "white", true},
  };
  for (const row& r : rows) {
    stepName s = edoStepName(r.k, r.e);
    EXPECT_EQ(s.name, r.name) << r.k << " in " << r.e;
    EXPECT_EQ(s.cls, r.cls) << r.k << " in " << r.e;
    EXPECT_EQ(s.oct, r.oct) << r.k << " in " << r.e;
  }
  std::vector<int> named;
  const auto& m = keyMap(17);
  for (size_t i = 0; i < m.size(); i++)
    if (!m[i].name.empty()) named.push_back(int(i));
  // These are the twelve semitones i at i * 17 / 12, rounded with halves up: 1 gives 1.42, so step
  // 1; 2 gives 2.83, so step 3; 6 gives 8.5, so step 9. Steps 2, 5, 8, 12 and 15 stay unnamed.
  EXPECT_EQ(named, (std::vector<int>{0, 1, 3, 4, 6, 7, 9, 10, 11, 13, 14, 16}));
  // In 5 divisions "c#" falls on step 0, which "c" already holds.
  EXPECT_EQ(keyMap(5)[0].name, "c");
}

TEST_F(ModelTest, RowsCoverTheRangeAndEveryNoteButStayBounded) {
  setNotes({note(0, 1, 100)});
  ceRows r = rows();
  EXPECT_FALSE(r.drum);
  EXPECT_EQ(r.list.front().n, 100);
  EXPECT_EQ(r.list.back().n, 24);
  // Rows run from the highest pitch down. The note at 100 raises the top row, and 100 down to 24
  // makes 77 rows, against 73 when the top is 96.
  EXPECT_EQ(r.list.size(), 77u);
  // Whatever a note or a division says, there are at most 128 steps of 1000 divisions.
  struct row {
    double pitch;
    int edo;
    size_t most;
  };
  // `most` is an upper bound, not an exact count. The last one is the whole range of 127 semitones
  // at 1000 divisions: 127 * 1000 / 12 = 10583.3, so 10583 steps and one more row for the start.
  const row cases[] = {{1e9, 0, 128}, {-1e9, 0, 128}, {nan, 0, 73}, {60, -7, 73}, {60, 1 << 30, 73}, {60, 3, 73},
                       {127, 1000, 10584}};
  for (const row& x : cases) {
    // The notes go straight into the clip, so the rows are built from the 1e9 or the NaN itself,
    // which the note check would have repaired or dropped.
    c->notes = {note(0, 1, x.pitch)};
    c->edo = x.edo;
    ceRows rr = rows();
    EXPECT_LE(rr.list.size(), x.most) << x.pitch << " " << x.edo;
    EXPECT_GE(rr.list.back().n, 0);
    EXPECT_LE(rr.list.front().n, 127);
  }
}

TEST_F(ModelTest, PitchedRowsLieOnExactFractionsOfTheOctave) {
  for (int e : tunings) {
    // A clip in 12 divisions stores 0 in `edo`, not 12.
    c->edo = e == 12 ? 0 : e;
    ceRows r = rows();
    for (const ceRow& row : r.list) {
      // Row pitches are rounded to four decimals, so step 1 of 17 is 60.7059. Notes hold the same
      // rounded value, which lets the comparison be exact.
      double want = std::floor((60 + 12.0 * double(row.k) / e) * 10000 + 0.5) / 10000;
      EXPECT_EQ(row.n, want) << e << " step " << row.k;
      // The pointer difference is the row's index, which works only because `row` is a reference
      // into `r.list` and not a copy.
      EXPECT_EQ(r.find(row.n), &row - r.list.data());
    }
  }
}

TEST_F(ModelTest, PadRowsAreClampedAndFoldingMayKeepEverything) {
  pads(-20, 300);
  ceRows r = rows();
  ASSERT_TRUE(r.drum);
  EXPECT_EQ(r.lo, 0);
  EXPECT_EQ(r.hi, 127);
  EXPECT_EQ(r.list.size(), 128u);
  pads(36, 43);
  setNotes({note(0, 1, 20)});  // outside every pad: folding keeps all rows
  ceRows f = rows(true);
  EXPECT_FALSE(f.folded);
  EXPECT_EQ(f.list.size(), 8u);
  setNotes({note(0, 1, 38), note(1, 1, 40)});
  f = rows(true);
  EXPECT_TRUE(f.folded);
  ASSERT_EQ(f.list.size(), 2u);
  // Pad rows start with the lowest pad, the opposite of pitched rows.
  EXPECT_EQ(f.list[0].name, "p38");
}

TEST_F(ModelTest, AddClampsIntoTheClip) {
  c->q = 6;
  Note* n = ceAdd(*c, rows(), 5.99, 1, 60.3, 2);
  ASSERT_TRUE(n);
  // The latest start leaves room for the shortest note: 6 - 0.0156 = 5.9844. The length of 1 is
  // then cut to the 0.0156 that remains.
  EXPECT_EQ(n->t, 5.9844);
  EXPECT_EQ(n->d, 0.0156);
  EXPECT_EQ(n->n, 60);
  EXPECT_EQ(n->v, 1);
  EXPECT_NE(n->id, 0u);
}

TEST_F(ModelTest, SortTakesStartsWithinAMillionthAsEqual) {
  c->notes = {note(1.0000005, 1, 60), note(1.0, 1, 64), note(0.5, 1, 50)};
  ceSort(*c);
  expectNotes(c->notes, {{0.5, 1, 50}, {1.0, 1, 64}, {1.0000005, 1, 60}});
  // Sorting by plain start would put 60 first here. The starts differ by only 0.0000005, so they
  // count as equal and the higher pitch goes first.
  c->notes = {note(1.0, 1, 60), note(1.0000005, 1, 64)};
  ceSort(*c);
  EXPECT_EQ(c->notes[0].n, 64);
}

TEST_F(ModelTest, RetuneWrapsAndSnapsEveryPitch) {
  setNotes({note(0, 1, 61)});
  ceRetune(*c, 1);
  EXPECT_EQ(c->edo, 17);
  // 61 lies between step 1 of 17 at 60.7059 and step 2 at 61.4118, and moves to the nearer one.
  EXPECT_EQ(c->notes[0].n, 60.7059);
  c->edo = 53;
  ceRetune(*c, 1);
  EXPECT_EQ(c->edo, 0);
  // A clip of another channel, or a pad channel's clip, is not tunable.
  pads(36, 43);
  // A tunable clip would go from 0 to 17 here, as in the first call.
  ceRetune(*c, 1);
  EXPECT_EQ(c->edo, 0);
}

TEST_F(ModelTest, NudgeRefusesAsAWholeAndKeepsPitchesInRange) {
  struct row {
    const char* what;
    std::vector<tdp> in;
    std::vector<size_t> sel;
    double steps, beats;
    std::vector<tdp> out;
  };
  // One note that cannot move holds back the whole selection. In the second row the note at 14.5
  // would end at 16.5, so the note at 1 stays as well.
  const row rows_[] = {
      {"right by a beat", {{1, 1, 60}, {2, 1, 62}}, {0, 1}, 0, 1, {{2, 1, 60}, {3, 1, 62}}},
      {"one note would pass the end", {{1, 1, 60}, {14.5, 1, 62}}, {0, 1}, 0, 1, {{1, 1, 60}, {14.5, 1, 62}}},
      {"already past the end may go on", {{14.5, 4, 62}}, {0}, 0, 1, {{15.5, 4, 62}}},
      {"left of the start", {{0.5, 1, 60}, {3, 1, 62}}, {0, 1}, 0, -1, {{0.5, 1, 60}, {3, 1, 62}}},
      {"up an octave", {{0, 1, 60}}, {0}, 12, 0, {{0, 1, 72}}},
      {"above 127 is refused", {{0, 1, 120}, {1, 1, 60}}, {0, 1}, 12, 0, {{0, 1, 120}, {1, 1, 60}}},
      {"below 0 is refused", {{0, 1, 5}}, {0}, -12, 0, {{0, 1, 5}}},
  };
  for (const row& r : rows_) {
    setNotes(notesOf(r.in));
    select(r.sel);
    // True means there was a selection to act on, not that anything moved; the refused rows return
    // it too.
    EXPECT_TRUE(ceNudge(*c, rows(), r.steps, r.beats)) << r.what;
    expectNotes(c->notes, r.out);
  }
  setNotes(notesOf({{0, 1, 60}}));
  EXPECT_FALSE(ceNudge(*c, rows(), 1, 0));  // nothing selected
  pads(36, 43);
  setNotes(notesOf({{0, 1, 43}}));
  select({0});
  // 43 is the top pad, so the step is refused, yet the call still returns true.
  EXPECT_TRUE(ceNudge(*c, rows(), 1, 0));
  EXPECT_EQ(c->notes[0].n, 43);
}

TEST_F(ModelTest, StaleSelectionEntriesAreIgnored) {
  setNotes(notesOf({{0, 1, 60}, {1, 1, 62}}));
  select({0, 1});
  // The id is read before the erase, since index 0 is the other note afterwards.
  uint64_t gone = c->notes[0].id;
  c->notes.erase(c->notes.begin());  // another writer removed it
  EXPECT_EQ(ceSelected(*c).size(), 1u);
  EXPECT_EQ(noteById(*c, gone), nullptr);
  ceDeleteSel(*c);
  EXPECT_TRUE(c->notes.empty());
  // Deleting also clears the stale id, not just the id of the note it removed.
  EXPECT_TRUE(ce.sel.empty());
}

TEST_F(ModelTest, AuditionHoldsOneNoteAndSkipsFrozenChannels) {
  ceHear(*t, 60);
  ceHear(*t, 64);
  ASSERT_EQ(ons.size(), 2u);
  // The second note releases the first, so at most one sounds.
  ASSERT_EQ(offs.size(), 1u);
  EXPECT_EQ(offs[0], 60);
  ceQuiet();
  EXPECT_EQ(offs.back(), 64);
  EXPECT_FALSE(ce.hearing);
  t->frozen = true;
  ceHear(*t, 70);
  // The count is still 2, so the frozen channel started nothing.
  EXPECT_EQ(ons.size(), 2u);
}

}  // namespace
