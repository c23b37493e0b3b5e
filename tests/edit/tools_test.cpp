// The note tools over hand-worked tables, with a scripted generator so that the draws a tool
// makes, and their order, are part of what is checked.
#include "edit/tools.h"
#include "edit/tooldlg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using edit::toolRun;
using song::Note;

// Hands out scripted numbers and logs every call: "seed N", "u", "intn N".
struct Script : edit::toolGen {
  // u and intn take from this one list through the shared index next, so the script must follow
  // the exact order in which a tool mixes the two calls.
  std::vector<double> vals;
  size_t next = 0;
  std::vector<std::string> log;
  // Seeding is only logged; it does not rewind the script, so values for a second seed simply
  // follow those for the first.
  void seed(int64_t s) override { log.push_back("seed " + std::to_string(s)); }
  double u() override {
    log.push_back("u");
    // Once the script runs out, u gives 0.5, the middle of its range, which leaves a value unmoved
    // where a tool draws evenly to both sides. The call is logged all the same.
    return next < vals.size() ? vals[next++] : 0.5;
  }
  int intn(int n) override {
    log.push_back("intn " + std::to_string(n));
    return next < vals.size() ? int(vals[next++]) : 0;
  }
};

Note mk(double t, double d, double n, double v = 0.8) {
  Note x;
  x.t = t, x.d = d, x.n = n, x.v = v;
  return x;
}

// What a table compares: start, length, pitch, velocity.
struct N {
  double t, d, n, v;
};

using Tool = void (*)(toolRun&);

struct Tools : qvtest::EditFixture {
  // The log and the script position carry over from one run to the next within a test, so a test
  // that scripts a second round has to reset gen first.
  Script gen;
  std::vector<size_t> out;
  // run copies these and the range fields below into each toolRun, so a test sets them before
  // calling run.
  double q = 4, g = 0.25;
  bool rng = false;
  double rngA = 0, rngB = 0;

  // Runs a tool on `ns` (targets: every note, or the positions given) and returns the notes after it.
  std::vector<Note> run(Tool tool, std::vector<Note> ns, std::vector<double> v,
                        std::vector<size_t> tg = {size_t(-1)}, std::vector<double> opened = {}) {
    c->q = q;
    c->notes = ns;
    // A single size_t(-1) stands for every note. An empty list could not serve as the default,
    // since it is a case of its own: no targets.
    if (tg.size() == 1 && tg[0] == size_t(-1)) {
      tg.clear();
      for (size_t i = 0; i < ns.size(); i++) tg.push_back(i);
    }
    std::vector<Note> all = ns;
    // rows() is read at this moment, so pads() or a change of c->edo must come before run. The
    // tool edits all in place, which is why all is what run returns.
    toolRun r = edit::toolMake(all, q, rows(), tg, v, gen);
    r.g = g;
    r.rng = rng, r.rngA = rngA, r.rngB = rngB;
    r.opened = std::move(opened);
    tool(r);
    // out keeps the positions that toolDone reports, counted in the returned notes and not in the
    // ones passed in.
    out = edit::toolDone(r);
    return all;
  }
};

void expectNotes(const std::vector<Note>& got, const std::vector<N>& want, const std::string& what) {
  // Stops the loop below from reading past the shorter list. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) {
    // The tolerance lets the tables write 1/64, which is 0.015625, as 0.0156.
    EXPECT_NEAR(got[i].t, want[i].t, 1e-4) << what << " note " << i << " start";
    EXPECT_NEAR(got[i].d, want[i].d, 1e-4) << what << " note " << i << " length";
    EXPECT_NEAR(got[i].n, want[i].n, 1e-4) << what << " note " << i << " pitch";
    EXPECT_NEAR(got[i].v, want[i].v, 1e-4) << what << " note " << i << " velocity";
  }
}

// ---- shared helpers ----

TEST_F(Tools, AddRefusesOutsideTheClipAndThePitchRange) {
  // want is compared only where made is true. A start within a hair of the end, 4 - 1e-7, counts
  // as the end itself. Pitch is rounded before the range check, so 127.6 becomes 128 and is
  // refused, as is -0.6, which becomes -1.
  struct Case {
    double t, l, n;
    bool made;
    N want;
  } cases[] = {
      {0, 0.5, 60, true, {0, 0.5, 60, 0.8}},
      {-0.01, 0.5, 60, false, {}},
      {4 - 1e-7, 0.5, 60, false, {}},
      {3.9, 1, 60, true, {3.9, 0.1, 60, 0.8}},      // cut at the clip end
      {1, 0, 60, true, {1, 0.0156, 60, 0.8}},       // zero length grows to 1/64
      {1, 0.5, 127, true, {1, 0.5, 127, 0.8}},
      {1, 0.5, 127.6, false, {}},
      {1, 0.5, -0.6, false, {}},
      {1, 0.5, 60.4, true, {1, 0.5, 60, 0.8}},      // snapped to a step
  };
  for (const auto& k : cases) {
    std::vector<Note> ns;
    std::vector<double> v;
    toolRun r = edit::toolMake(ns, 4, rows(), {}, v, gen);
    // The result is the new note's position, or a negative number when nothing was added.
    long j = edit::toolAdd(r, k.t, k.l, k.n, 0.8);
    EXPECT_EQ(j >= 0, k.made) << k.t << " " << k.n;
    if (k.made) expectNotes(ns, {k.want}, "add");
  }
}

TEST_F(Tools, ShiftKeepsThePitchAtTheEdges) {
  std::vector<Note> ns;
  toolRun r = edit::toolMake(ns, 4, rows(), {}, {}, gen);
  EXPECT_EQ(edit::toolShift(r, 60, 2.4), 62);
  EXPECT_EQ(edit::toolShift(r, 60, -2.5), 57);  // half away from zero
  // A shift that leaves the range is dropped whole, not clamped: 126 + 2 gives 126 again and not
  // 127, while 125 + 2 just fits.
  EXPECT_EQ(edit::toolShift(r, 126, 2), 126);
  EXPECT_EQ(edit::toolShift(r, 1, -2), 1);
  EXPECT_EQ(edit::toolShift(r, 125, 2), 127);
  pads(36, 43);
  // The run has to be built again, because r was made with the rows from before pads().
  r = edit::toolMake(ns, 4, rows(), {}, {}, gen);
  EXPECT_EQ(edit::toolShift(r, 42, 1), 43);
  EXPECT_EQ(edit::toolShift(r, 42, 2), 42);  // past the last pad
  EXPECT_EQ(edit::toolShift(r, 36, -1), 36);
}

// ---- quantize ("grid", "start", "ends", "swing") ----

TEST_F(Tools, Quantize) {
  // Grid 2 is a step of 0.25 here, and full swing delays odd lines by half a step, 0.25 to 0.375.
  // At 50 percent a note goes half the way: 0.3 becomes 0.3375. Ends ignore swing: that note's end
  // lands on 0.75, not 0.875, giving 0.4125. A start that would reach the clip end is held 1/64
  // before it.
  struct Case {
    const char* what;
    std::vector<double> v;
    Note in;
    N want;
  } cases[] = {
      {"down to the line", {2, 100, 0, 0}, mk(0.1, 0.3, 60), {0, 0.3, 60, 0.8}},
      {"up to the line", {2, 100, 0, 0}, mk(0.2, 0.3, 60), {0.25, 0.3, 60, 0.8}},
      {"swing moves odd lines", {2, 100, 0, 100}, mk(0.25, 0.25, 60), {0.375, 0.25, 60, 0.8}},
      {"swing leaves even lines", {2, 100, 0, 100}, mk(0.5, 0.25, 60), {0.5, 0.25, 60, 0.8}},
      {"half way to a swung line", {2, 50, 0, 100}, mk(0.3, 0.4, 60), {0.3375, 0.4, 60, 0.8}},
      {"half way to an even line", {2, 50, 0, 100}, mk(0.45, 0.4, 60), {0.475, 0.4, 60, 0.8}},
      {"end to grid", {2, 100, 1, 0}, mk(0.3, 0.4, 60), {0.25, 0.5, 60, 0.8}},
      {"end to grid after a half move", {2, 50, 1, 100}, mk(0.3, 0.4, 60), {0.3375, 0.4125, 60, 0.8}},
      {"end to grid at least a step", {2, 100, 1, 0}, mk(0.5, 0.05, 60), {0.5, 0.25, 60, 0.8}},
      {"a bar grid", {6, 100, 0, 0}, mk(2.2, 0.5, 60), {4 - 0.0156, 0.0156, 60, 0.8}},
      {"across the clip end", {2, 100, 0, 0}, mk(3.9, 0.5, 60), {3.9844, 0.0156, 60, 0.8}},
      {"zero length", {2, 100, 0, 0}, mk(1.1, 0, 60), {1, 0.0156, 60, 0.8}},
      {"start 0 only fits", {2, 0, 0, 100}, mk(1.1, 0.3, 60), {1.1, 0.3, 60, 0.8}},
  };
  for (const auto& k : cases) expectNotes(run(edit::toolQuantize, {k.in}, k.v), {k.want}, k.what);
}

TEST_F(Tools, QuantizeTouchesOnlyTargetsAndNoTargetsIsNothing) {
  auto got = run(edit::toolQuantize, {mk(0.1, 1, 60), mk(0.2, 1, 62)}, {2, 100, 0, 0}, {1});
  expectNotes(got, {{0.1, 1, 60, 0.8}, {0.25, 1, 62, 0.8}}, "second only");
  EXPECT_EQ(out, (std::vector<size_t>{1}));
  got = run(edit::toolQuantize, {mk(0.1, 1, 60)}, {2, 100, 0, 0}, {});
  expectNotes(got, {{0.1, 1, 60, 0.8}}, "no targets");
  EXPECT_TRUE(out.empty());
  // Quantize draws nothing, so the generator is not even seeded.
  EXPECT_TRUE(gen.log.empty());
}

// ---- chop ("step", "gate", "skip every", "velocity ramp") ----

TEST_F(Tools, Chop) {
  // The full ramp scales velocity by 0.5 for the first piece up to 1.5 for the last: 0.6 over four
  // pieces gives 0.3, 0.5, 0.7 and 0.9. Off the grid, a length of 0.5 counts as two steps but
  // crosses three, so the third piece gets 2.5 times 0.2. The very long note shows that cutting
  // stops at the clip end.
  struct Case {
    const char* what;
    std::vector<double> v;
    Note in;
    std::vector<N> want;
  } cases[] = {
      {"skip every second", {2, 100, 2, 0}, mk(0, 1, 60, 0.6), {{0, 0.25, 60, 0.6}, {0.5, 0.25, 60, 0.6}}},
      {"ramp",
       {2, 100, 0, 100},
       mk(0, 1, 60, 0.6),
       {{0, 0.25, 60, 0.3}, {0.25, 0.25, 60, 0.5}, {0.5, 0.25, 60, 0.7}, {0.75, 0.25, 60, 0.9}}},
      {"ramp capped at 1",
       {2, 100, 0, 100},
       mk(0, 1, 60, 0.9),
       {{0, 0.25, 60, 0.45}, {0.25, 0.25, 60, 0.75}, {0.5, 0.25, 60, 1}, {0.75, 0.25, 60, 1}}},
      {"gate", {3, 50, 0, 0}, mk(1, 1, 60), {{1, 0.25, 60, 0.8}, {1.5, 0.25, 60, 0.8}}},
      // Off the grid: pieces run to the next lines; the count P is 2, so the ramp goes past 1.
      {"off the grid",
       {2, 100, 0, 100},
       mk(0.1, 0.5, 60, 0.2),
       {{0.1, 0.15, 60, 0.1}, {0.25, 0.25, 60, 0.3}, {0.5, 0.1, 60, 0.5}}},
      {"across the clip end", {2, 100, 0, 0}, mk(3.9, 0.5, 60), {{3.9, 0.1, 60, 0.8}}},
      {"zero length makes nothing", {2, 100, 0, 0}, mk(1, 0, 60), {}},
      {"shorter than a step", {2, 100, 0, 0}, mk(1, 0.1, 60), {{1, 0.1, 60, 0.8}}},
      {"a very long note", {2, 100, 0, 0}, mk(3.5, 1e9, 60), {{3.5, 0.25, 60, 0.8}, {3.75, 0.25, 60, 0.8}}},
  };
  for (const auto& k : cases) {
    auto got = run(edit::toolChop, {k.in}, k.v);
    expectNotes(got, k.want, k.what);
    // One output position per piece: the source note is removed, so a zero length note leaves both
    // the clip and the selection empty.
    EXPECT_EQ(out.size(), k.want.size()) << k.what;
  }
}

TEST_F(Tools, ChopCarriesChanceRepeatsAndMuteAndKeepsOtherNotes) {
  Note a = mk(0, 0.5, 60);
  a.p = 0.5, a.r = 3, a.m = 1;
  // Only the second note is a target. Its pieces are appended after the notes that remain, so they
  // take positions 1 and 2 although they start earlier than the note at 2.
  auto got = run(edit::toolChop, {mk(2, 1, 64), a}, {2, 100, 0, 0}, {1});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].t, 2);  // the untouched note stays first
  for (size_t i = 1; i < 3; i++) {
    EXPECT_EQ(got[i].p, 0.5);
    EXPECT_EQ(got[i].r, 3);
    EXPECT_EQ(got[i].m, 1);
  }
  EXPECT_EQ(out, (std::vector<size_t>{1, 2}));
}

TEST_F(Tools, ChopOnPadsOutOfRangeRemovesAndSelectsNothing) {
  pads(36, 43);
  // Pitch 50 has no pad between 36 and 43, so its pieces are refused, but the note itself is still
  // taken out.
  auto got = run(edit::toolChop, {mk(0, 1, 50), mk(0, 0.5, 36)}, {2, 100, 0, 0});
  expectNotes(got, {{0, 0.25, 36, 0.8}, {0.25, 0.25, 36, 0.8}}, "pads");
  got = run(edit::toolChop, {mk(0, 1, 50)}, {2, 100, 0, 0});
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(out.empty());
}

// ---- strum ("time", "tension", "direction", "velocity tilt", "ends") ----

TEST_F(Tools, StrumSpreadsChordsByPitch) {
  // Clip order is not pitch order: the spread follows pitch.
  std::vector<Note> chord = {mk(0, 1, 67, 0.5), mk(0, 1, 60, 0.5), mk(0, 1, 64, 0.5)};
  // A time of 50 puts the last note 0.5 after the first, and the middle one at 0.25. With ends
  // kept, a later start shortens the note by the same amount; with lengths kept, the end moves
  // too. Velocity tilt works even with a time of 0, turning 0.5 into 0.25, 0.5 and 0.75 from low
  // to high.
  struct Case {
    const char* what;
    std::vector<double> v;
    std::vector<N> want;
  } cases[] = {
      {"up, ends kept", {50, 0, 0, 0, 0}, {{0.5, 0.5, 67, 0.5}, {0, 1, 60, 0.5}, {0.25, 0.75, 64, 0.5}}},
      {"down, lengths kept", {50, 0, 1, 0, 1}, {{0, 1, 67, 0.5}, {0.5, 1, 60, 0.5}, {0.25, 1, 64, 0.5}}},
      {"tension bunches at the start",
       {50, 100, 0, 0, 1},
       {{0.5, 1, 67, 0.5}, {0, 1, 60, 0.5}, {0.0224, 1, 64, 0.5}}},
      {"velocity tilt", {0, 0, 0, 100, 0}, {{0, 1, 67, 0.75}, {0, 1, 60, 0.25}, {0, 1, 64, 0.5}}},
  };
  for (const auto& k : cases) expectNotes(run(edit::toolStrum, chord, k.v), k.want, k.what);
}

TEST_F(Tools, StrumAlternatesByChordNumberCountingSingleNotes) {
  std::vector<Note> ns = {mk(0, 1, 60), mk(0, 1, 64),   // chord 0: up
                          mk(1, 1, 60),                 // chord 1: a single note, untouched
                          mk(2, 1, 60), mk(2, 1, 64),   // chord 2: up
                          mk(3, 1, 60), mk(3, 1, 64)};  // chord 3: down
  // Direction 2 strums odd chord numbers downwards. If the single note were not counted, the chord
  // at 2 would be number 1 and go down in place of the one at 3. The 60 moved to 3.5 is cut to 0.5
  // by the clip end.
  auto got = run(edit::toolStrum, ns, {50, 0, 2, 0, 1});
  expectNotes(got,
              {{0, 1, 60, 0.8}, {0.5, 1, 64, 0.8}, {1, 1, 60, 0.8}, {2, 1, 60, 0.8}, {2.5, 1, 64, 0.8},
               {3.5, 0.5, 60, 0.8}, {3, 1, 64, 0.8}},
              "alternate");
}

TEST_F(Tools, StrumChordAcrossTheClipEnd) {
  // The upper note would start at 4.8, so it is held at 4 - 1/64 with the shortest length, and the
  // lower one is cut to 0.2.
  auto got = run(edit::toolStrum, {mk(3.8, 1, 60), mk(3.8, 1, 64)}, {100, 0, 0, 0, 1});
  expectNotes(got, {{3.8, 0.2, 60, 0.8}, {3.9844, 0.0156, 64, 0.8}}, "end");
}

// ---- arpeggiate ("pattern", "step", "gate", "range") ----

std::vector<double> pitches(const std::vector<Note>& ns) {
  std::vector<double> p;
  for (const auto& n : ns) p.push_back(n.n);
  return p;
}

TEST_F(Tools, ArpeggiatePatterns) {
  // Neither sorted by pitch nor equal in velocity, so the patterns must sort the chord and the
  // average of 0.4, 0.6 and 0.8 must come out as 0.6.
  std::vector<Note> chord = {mk(0, 2, 64, 0.4), mk(0, 2, 60, 0.6), mk(0, 2, 67, 0.8)};
  // The up down pattern does not repeat its end notes: three pitches make a cycle of four, and six
  // pitches over two octaves a cycle of ten, which fills a length of 2.5 at a step of 0.25.
  struct Case {
    const char* what;
    std::vector<double> v;
    double len;
    std::vector<double> want;
  } cases[] = {
      {"up", {0, 2, 100, 1}, 1, {60, 64, 67, 60}},
      {"down", {1, 2, 100, 1}, 1, {67, 64, 60, 67}},
      {"up down", {2, 2, 100, 1}, 2, {60, 64, 67, 64, 60, 64, 67, 64}},
      {"up down, two octaves", {2, 2, 100, 2}, 2.5, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64}},
      {"up, two octaves", {0, 3, 100, 2}, 3, {60, 64, 67, 72, 76, 79}},
  };
  for (const auto& k : cases) {
    auto ns = chord;
    for (auto& n : ns) n.d = k.len;
    auto got = run(edit::toolArpeggiate, ns, k.v);
    EXPECT_EQ(pitches(got), k.want) << k.what;
    // Step 2 gives 0.25 and step 3 gives 0.5, and a gate of 100 makes each note as long as its
    // step.
    double h = edit::gridLen(int(k.v[1]), 4);
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_NEAR(got[i].t, h * double(i), 1e-9) << k.what;
      EXPECT_NEAR(got[i].d, h, 1e-9) << k.what;
      EXPECT_NEAR(got[i].v, 0.6, 1e-9) << k.what;  // the chord's average
    }
    EXPECT_EQ(out.size(), got.size());
  }
}

TEST_F(Tools, ArpeggiateGateAndTheChordEnd) {
  // The chord lasts to the end of its longest note, 1.6. The third step starts at 1.5, so its
  // gated length of 0.125 is cut to 0.1.
  auto got = run(edit::toolArpeggiate, {mk(1, 0.6, 60), mk(1, 0.4, 64)}, {0, 2, 50, 1});
  expectNotes(got, {{1, 0.125, 60, 0.8}, {1.25, 0.125, 64, 0.8}, {1.5, 0.1, 60, 0.8}}, "gate");
}

TEST_F(Tools, ArpeggiateRandomIsSeededPerChord) {
  gen.vals = {2, 0, 1, 1};
  auto got = run(edit::toolArpeggiate, {mk(0, 0.5, 60), mk(0, 0.5, 64), mk(0, 0.5, 67), mk(1.5, 0.5, 62),
                                         mk(1.5, 0.5, 65)},
                 {3, 2, 100, 1});
  // The seed is 7 plus a thousand times the chord's start: 1507 for the chord at 1.5. Each step
  // then draws an index into that chord's own pitches, 3 for the first and 2 for the second.
  EXPECT_EQ(gen.log, (std::vector<std::string>{"seed 7", "intn 3", "intn 3", "seed 1507", "intn 2", "intn 2"}));
  EXPECT_EQ(pitches(got), (std::vector<double>{67, 60, 65, 65}));
}

TEST_F(Tools, ArpeggiateRefusedNotesAndNothingAdded) {
  // The upper octave of 120 lies past 127 and is not made.
  auto got = run(edit::toolArpeggiate, {mk(0, 0.5, 120)}, {0, 2, 100, 2});
  // The chord fills two steps. The refused 132 would have been the second, and that step stays
  // silent instead of moving on to another pitch.
  EXPECT_EQ(pitches(got), (std::vector<double>{120}));
  pads(36, 43);
  got = run(edit::toolArpeggiate, {mk(0, 1, 36), mk(0, 1, 38)}, {0, 3, 100, 2});
  EXPECT_EQ(pitches(got), (std::vector<double>{36, 36}));  // each pad repeats per range
  got = run(edit::toolArpeggiate, {mk(0, 1, 50), mk(2, 1, 30)}, {0, 3, 100, 1});
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(out.empty());
  // Leaves the pads, since pitch 60 would be refused between 36 and 43.
  t->grid = false;
  got = run(edit::toolArpeggiate, {mk(3.5, 1e9, 60)}, {0, 2, 100, 1});  // steps stop at the clip end
  EXPECT_EQ(pitches(got), (std::vector<double>{60, 60}));
  got = run(edit::toolArpeggiate, {mk(0, 1, 60)}, {0, 2, 100, 1}, {});
  EXPECT_EQ(pitches(got), (std::vector<double>{60}));  // no targets: the clip is left alone
  EXPECT_TRUE(out.empty());
}

// ---- articulate ("mode", "scale", "set to", "overlap") ----

TEST_F(Tools, Articulate) {
  // Set to 3 is a length of 0.5. With overlap cut, the note at 0 stops at the nearest later start
  // on its row, which is 1, although the note at 1.5 comes first in the list. The other note at 0
  // does not cut it, because it starts at the same time.
  struct Case {
    const char* what;
    std::vector<double> v;
    std::vector<Note> in;
    std::vector<N> want;
  } cases[] = {
      {"scale", {0, 50, 0, 0}, {mk(0, 1, 60)}, {{0, 0.5, 60, 0.8}}},
      {"set", {1, 100, 3, 0}, {mk(0, 1, 60)}, {{0, 0.5, 60, 0.8}}},
      {"scale past the end", {0, 400, 0, 0}, {mk(3, 0.5, 60)}, {{3, 1, 60, 0.8}}},
      {"zero length", {0, 400, 0, 0}, {mk(1, 0, 60)}, {{1, 0.0156, 60, 0.8}}},
      {"overlap allowed", {0, 100, 0, 0}, {mk(0, 2, 60), mk(1, 1, 60)}, {{0, 2, 60, 0.8}, {1, 1, 60, 0.8}}},
      {"cut at the next note on the row",
       {0, 100, 0, 1},
       {mk(0, 2, 60), mk(1.5, 1, 60), mk(0.5, 1, 62), mk(1, 0.5, 60), mk(0, 0.5, 60)},
       {{0, 1, 60, 0.8}, {1.5, 1, 60, 0.8}, {0.5, 1, 62, 0.8}, {1, 0.5, 60, 0.8}, {0, 0.5, 60, 0.8}}},
      {"a note at the end does not cut",
       {0, 100, 0, 1},
       {mk(0, 1, 60), mk(1, 1, 60)},
       {{0, 1, 60, 0.8}, {1, 1, 60, 0.8}}},
  };
  for (const auto& k : cases) expectNotes(run(edit::toolArticulate, k.in, k.v), k.want, k.what);
}

TEST_F(Tools, ArticulateCutsAtNonTargetsAndOffRowPadsShareARow) {
  auto got = run(edit::toolArticulate, {mk(0, 2, 60), mk(1, 1, 60)}, {0, 100, 0, 1}, {0});
  expectNotes(got, {{0, 1, 60, 0.8}, {1, 1, 60, 0.8}}, "non-target cuts");
  pads(36, 43);
  // 50 and 20 both lie off the pads and count as one row, so the second cuts the first at 1. 36
  // and 37 are separate pads, and neither cuts the other.
  got = run(edit::toolArticulate, {mk(0, 2, 50), mk(1, 1, 20), mk(0, 2, 36), mk(0.5, 1, 37)}, {0, 100, 0, 1});
  expectNotes(got, {{0, 1, 50, 0.8}, {1, 1, 20, 0.8}, {0, 2, 36, 0.8}, {0.5, 1, 37, 0.8}}, "pads");
}

// ---- limit ("lowest", "highest", "outside", "velocity min", "velocity max") ----

TEST_F(Tools, Limit) {
  // Folding moves by whole octaves until the pitch fits: 85 goes to 73 and then 61. A range under
  // an octave clamps even where one octave would fit: 50 with bounds 60 and 64 becomes 60, not 62.
  struct Case {
    const char* what;
    std::vector<double> v;
    double in, want;
  } cases[] = {
      {"fold up", {60, 72, 0, 0, 100}, 50, 62},
      {"fold down", {60, 72, 0, 0, 100}, 85, 61},
      {"fold with the bounds swapped", {72, 60, 0, 0, 100}, 50, 62},
      {"inside stays", {60, 72, 0, 0, 100}, 65, 65},
      {"less than an octave clamps", {60, 64, 0, 0, 100}, 50, 60},
      {"less than an octave clamps above", {60, 64, 0, 0, 100}, 70, 64},
      {"clamp", {60, 72, 1, 0, 100}, 50, 60},
      {"clamp above", {60, 72, 1, 0, 100}, 127, 72},
      {"near zero folds", {0, 12, 0, 0, 100}, 0, 0},
  };
  for (const auto& k : cases)
    expectNotes(run(edit::toolLimit, {mk(0, 1, k.in)}, k.v), {{0, 1, k.want, 0.8}}, k.what);
}

TEST_F(Tools, LimitDeletesVelocityAndTuning) {
  auto got = run(edit::toolLimit, {mk(0, 1, 50), mk(1, 1, 62, 0.1), mk(2, 1, 64, 0.95)}, {60, 72, 2, 20, 90});
  expectNotes(got, {{1, 1, 62, 0.2}, {2, 1, 64, 0.9}}, "delete");
  // The deleted note came first, so the two that remain are reported at their new positions.
  EXPECT_EQ(out, (std::vector<size_t>{0, 1}));
  got = run(edit::toolLimit, {mk(0, 1, 62, 0.001)}, {60, 72, 0, 0, 0});
  EXPECT_NEAR(got[0].v, 0.01, 1e-12);  // never below 0.01
  c->edo = 19;
  got = run(edit::toolLimit, {mk(0, 1, 50)}, {60, 72, 0, 0, 100});
  // 62 semitones are 98.17 steps of 19, rounded to 98, and 98 * 12 / 19 is 61.8947.
  EXPECT_NEAR(got[0].n, 61.8947, 1e-4);  // 62 snapped to a step of 19
  c->edo = 0;
  pads(36, 43);
  // Folding would give 42, which is a pad in range; the clamped 36 shows that the fold is skipped.
  got = run(edit::toolLimit, {mk(0, 1, 30)}, {36, 60, 0, 0, 100});  // pads never fold
  EXPECT_EQ(got[0].n, 36);
}

// ---- lfo ("target", "shape", "rate", "amount", "center", "phase") ----

TEST_F(Tools, LfoShapes) {
  std::vector<Note> ns = {mk(0, 0.5, 60), mk(1, 0.5, 60), mk(1.9, 0.5, 60), mk(2, 0.5, 60), mk(3.5, 0.5, 60),
                          mk(4, 0.5, 60)};
  auto vels = [&](std::vector<double> v, std::vector<double> want) {
    auto got = run(edit::toolLfo, ns, v);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i].v, want[i], 1e-6) << "shape " << v[1] << " note " << i;
  };
  // The clip must reach past 4, the length of one cycle at rate 1, so that the last note shows the
  // wave starting over.
  q = 8;
  // A center of 70 and an amount of 50 swing velocity by 0.25 to either side, from 0.45 to 0.95.
  // The square wave is already low at exactly half a cycle, the note at 2.
  vels({0, 2, 1, 50, 70, 0}, {0.95, 0.95, 0.95, 0.45, 0.45, 0.95});
  vels({0, 0, 1, 50, 70, 0}, {0.7, 0.95, 0.739109, 0.7, 0.523223, 0.7});
  vels({0, 1, 1, 50, 70, 0}, {0.45, 0.7, 0.925, 0.95, 0.575, 0.45});
  // A phase of 25 starts the rising saw a quarter in: 0.45 + 0.5 * 0.25 is 0.575. The note at 3.5
  // wraps round to an eighth and gets 0.5125.
  vels({0, 3, 1, 50, 70, 25}, {0.575, 0.7, 0.8125, 0.825, 0.5125, 0.575});
}

TEST_F(Tools, LfoRandomDrawsOncePerCycle) {
  gen.vals = {0.75, 0.25};
  q = 8;
  // The last note lies in the first cycle but is listed after one from the second. It must reuse
  // 0.75, so two draws serve four notes. With center 50 and amount 100 the velocity is the draw
  // itself.
  auto got = run(edit::toolLfo, {mk(0, 0.5, 60), mk(1, 0.5, 60), mk(4.5, 0.5, 60), mk(2, 0.5, 60)},
                 {0, 4, 1, 100, 50, 0});
  EXPECT_EQ(gen.log, (std::vector<std::string>{"seed 5", "u", "u"}));
  expectNotes(got, {{0, 0.5, 60, 0.75}, {1, 0.5, 60, 0.75}, {4.5, 0.5, 60, 0.25}, {2, 0.5, 60, 0.75}}, "random");
}

TEST_F(Tools, LfoPitchAndChance) {
  // Full amount reaches 12 semitones at the peak, 1, and at the trough, 3. 120 + 12 and 5 - 12
  // both leave the range, so those notes keep their pitch.
  auto got = run(edit::toolLfo, {mk(1, 0.5, 60), mk(1, 0.5, 120), mk(3, 0.5, 5)}, {1, 0, 1, 100, 70, 0});
  expectNotes(got, {{1, 0.5, 72, 0.8}, {1, 0.5, 120, 0.8}, {3, 0.5, 5, 0.8}}, "pitch keeps past the range");
  got = run(edit::toolLfo, {mk(0, 0.5, 60), mk(2, 0.5, 60)}, {2, 2, 1, 50, 70, 0});
  EXPECT_NEAR(got[0].p, 0.95, 1e-12);
  EXPECT_NEAR(got[1].p, 0.45, 1e-12);
  // The top of the wave is 1 + 0.3, and a chance of 1 or more is stored as 0.
  got = run(edit::toolLfo, {mk(0, 0.5, 60)}, {2, 2, 1, 60, 100, 0});
  EXPECT_EQ(got[0].p, 0);  // 1 or more is stored as always
}

// ---- randomize ("seed", "pitch", "time", "velocity", "length", "new notes") ----

TEST_F(Tools, RandomizeWithAmountsZeroOnlyFits) {
  std::vector<Note> ns = {mk(0, 1, 60), mk(3.5, 1, 127), mk(1, 0, 0)};
  auto got = run(edit::toolRandomize, ns, {4, 0, 0, 0, 0, 0});
  expectNotes(got, {{0, 1, 60, 0.8}, {3.5, 0.5, 127, 0.8}, {1, 0.0156, 0, 0.8}}, "zero amounts");
  std::vector<std::string> want = {"seed 4"};
  // Four draws for each of the three notes, made even when an amount is 0, so changing one amount
  // does not shift the random values used by the others.
  for (int i = 0; i < 12; i++) want.push_back("u");
  EXPECT_EQ(gen.log, want);
}

TEST_F(Tools, RandomizeDrawsInOrder) {
  // Each note takes four draws in the order pitch, time, velocity, length. A draw u becomes 2u - 1
  // times the amount: 0.75 with 12 gives 6 steps up, 0.25 gives half a grid step of 0.25 earlier,
  // and 0.9 with 50 gives a length factor of 1.4.
  gen.vals = {0.75, 0.25, 0.5, 0.9, 0.99, 0, 0.99, 0.5, 0, 0.5, 0.5, 0.5};
  auto got = run(edit::toolRandomize, {mk(1, 0.5, 60, 0.5), mk(2, 0.5, 120), mk(3, 0.5, 3)}, {1, 12, 100, 30, 50, 0});
  // 60: up 6 steps, 0.125 earlier, velocity kept, length × 1.4; 120 and 3: a shift past the range
  // keeps the pitch; 120 moves a whole step earlier and its velocity rise is capped.
  expectNotes(got, {{0.875, 0.7, 66, 0.5}, {1.75, 0.5, 120, 1}, {3, 0.5, 3, 0.8}}, "draws");
}

TEST_F(Tools, RandomizeNewNotesOnEmptyGridPositions) {
  q = 1;
  // The first eight draws leave the two notes as they are. Then each grid position draws once,
  // taken or not, and only an empty one with 100u below 50 goes on to draw a pitch and a velocity.
  // A velocity draw of 0.5 gives 0.75.
  gen.vals = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.1, 0.2, 0, 0.5, 0.1, 0.9};
  std::vector<std::string> want = {"seed 1", "u", "u", "u", "u", "u", "u", "u", "u",
                                   "u",                 // 0: taken
                                   "u", "intn 2", "u",  // 0.25: new note
                                   "u",                 // 0.5: taken
                                   "u"};                // 0.75: 100u not below 50
  auto got = run(edit::toolRandomize, {mk(0, 0.25, 64), mk(0.5, 0.25, 67)}, {1, 0, 0, 0, 0, 50});
  EXPECT_EQ(gen.log, want);
  expectNotes(got, {{0, 0.25, 64, 0.8}, {0.5, 0.25, 67, 0.8}, {0.25, 0.25, 64, 0.75}}, "new");
  EXPECT_EQ(out, (std::vector<size_t>{0, 1, 2}));
}

TEST_F(Tools, RandomizeNewNotesInTheTimeRangeAndWithoutTargets) {
  q = 2;
  // The ends are given in reverse and still work. The upper end, 1.5, gets no note.
  rng = true, rngA = 1.5, rngB = 0.9;
  gen.vals = {0, 0, 0, 0, 0, 0};
  auto got = run(edit::toolRandomize, {mk(0, 0.25, 60)}, {1, 0, 0, 0, 0, 100}, {});
  // Positions 1 and 1.25 (ceil from 0.9); the pool is every row within an octave of 60, top first.
  EXPECT_EQ(gen.log, (std::vector<std::string>{"seed 1", "u", "intn 23", "u", "u", "intn 23", "u"}));
  expectNotes(got, {{0, 0.25, 60, 0.8}, {1, 0.25, 71, 0.5}, {1.25, 0.25, 71, 0.5}}, "range");
  EXPECT_EQ(out, (std::vector<size_t>{1, 2}));
}

TEST_F(Tools, RandomizeIsRepeatable) {
  // Two separate generators with the same seed, so equal results come from the seed and not from
  // shared state. The comparison is exact.
  edit::seededGen a, b;
  std::vector<Note> ns = {mk(0, 1, 60), mk(1, 1, 64), mk(2, 1, 67)};
  std::vector<Note> x = ns, y = ns;
  auto r1 = edit::toolMake(x, 4, rows(), {0, 1, 2}, {7, 12, 100, 100, 100, 50}, a);
  auto r2 = edit::toolMake(y, 4, rows(), {0, 1, 2}, {7, 12, 100, 100, 100, 50}, b);
  edit::toolRandomize(r1);
  edit::toolRandomize(r2);
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); i++) {
    EXPECT_EQ(x[i].t, y[i].t);
    EXPECT_EQ(x[i].n, y[i].n);
    EXPECT_EQ(x[i].v, y[i].v);
    EXPECT_EQ(x[i].d, y[i].d);
  }
}

// ---- scale levels ("level", "mode", "from", "to", "random") ----

TEST_F(Tools, ScaleLevels) {
  // b and c2 keep the default chance of 0, which stands for always.
  Note a = mk(0, 0.5, 60, 0.5), b = mk(1, 0.5, 60, 0.4), c2 = mk(2, 0.5, 60, 0.8);
  a.p = 0.5;
  auto vels = [](const std::vector<Note>& ns) {
    std::vector<double> v;
    for (const auto& n : ns) v.push_back(std::round(n.v * 1e6) / 1e6);
    return v;
  };
  // The level follows the start between the first and last target: 0, 50 and 100 percent at 0, 1
  // and 2. Mode 0 sets it, and the 0 is raised to 0.01; mode 1 multiplies, so 0.4 at 75 percent
  // becomes 0.3.
  EXPECT_EQ(vels(run(edit::toolScaleLevels, {a, b, c2}, {0, 0, 0, 100, 0})), (std::vector<double>{0.01, 0.5, 1}));
  // One draw per target even with a random amount of 0.
  EXPECT_EQ(gen.log, (std::vector<std::string>{"seed 11", "u", "u", "u"}));
  EXPECT_EQ(vels(run(edit::toolScaleLevels, {a, b, c2}, {0, 1, 100, 50, 0})), (std::vector<double>{0.5, 0.3, 0.4}));
  // Chance: an "always" note scales from 1, and 1 is stored as always.
  auto got = run(edit::toolScaleLevels, {a, b}, {1, 1, 100, 100, 0});
  EXPECT_NEAR(got[0].p, 0.5, 1e-12);
  EXPECT_EQ(got[1].p, 0);
  got = run(edit::toolScaleLevels, {b}, {1, 0, 1, 1, 0});
  // A chance of 1 percent is raised to 0.05.
  EXPECT_NEAR(got[0].p, 0.05, 1e-12);
  // All at one start: every note takes "from"; the random part moves each by its own draw.
  gen = {};
  gen.vals = {0.75, 0.25};
  // With no span in time to divide by, both notes take 50. The random 40 then adds (2u - 1) * 0.4,
  // which is 0.2 for 0.75 and -0.2 for 0.25.
  EXPECT_EQ(vels(run(edit::toolScaleLevels, {mk(1, 1, 60), mk(1, 1, 64)}, {0, 0, 50, 100, 40})),
            (std::vector<double>{0.7, 0.3}));
}

// ---- flip ("flip") ----

TEST_F(Tools, Flip) {
  std::vector<Note> ns = {mk(0, 1, 60), mk(1, 2, 64), mk(2.5, 0.5, 67)};
  // Time mirrors each note's end within the span of the targets, 0 to 3: the note from 1 to 3
  // starts at 0, and the one from 0 to 1 at 2.
  expectNotes(run(edit::toolFlip, ns, {0}), {{2, 1, 60, 0.8}, {0, 2, 64, 0.8}, {0, 0.5, 67, 0.8}}, "time");
  // A pitch becomes lowest plus highest minus itself: 60 + 67 - 64 is 63.
  expectNotes(run(edit::toolFlip, ns, {1}), {{0, 1, 67, 0.8}, {1, 2, 63, 0.8}, {2.5, 0.5, 60, 0.8}}, "pitch");
  expectNotes(run(edit::toolFlip, ns, {2}), {{2, 1, 67, 0.8}, {0, 2, 63, 0.8}, {0, 0.5, 60, 0.8}}, "both");
  expectNotes(run(edit::toolFlip, {mk(3.5, 1, 60)}, {0}), {{3.5, 0.5, 60, 0.8}}, "across the end");
  expectNotes(run(edit::toolFlip, {mk(1, 1, 60)}, {1}, {}), {{1, 1, 60, 0.8}}, "no targets");
  pads(36, 43);
  // 30 mirrors to 40, which is a pad, but 40 would go to 30, which is not.
  expectNotes(run(edit::toolFlip, {mk(0, 1, 30), mk(1, 1, 40)}, {1}), {{0, 1, 40, 0.8}, {1, 1, 40, 0.8}},
              "a pad leaving the range keeps its pitch");
}

// ---- claw machine ("keep", "remove", "offset", "count by") ----

TEST_F(Tools, ClawMachine) {
  std::vector<Note> ns;
  // Four chords of two notes, so counting by chord and counting by note give different results.
  for (int i = 0; i < 4; i++) ns.push_back(mk(i, 1, 60)), ns.push_back(mk(i, 1, 64));
  auto starts = [](const std::vector<Note>& got) {
    std::vector<double> t;
    for (const auto& n : got) t.push_back(n.t);
    return t;
  };
  // Count by 0 steps through chords: keep one, remove one. An offset of 1 starts the cycle one
  // chord later, so the chords at 1 and 3 stay.
  EXPECT_EQ(starts(run(edit::toolClaw, ns, {1, 1, 0, 0})), (std::vector<double>{0, 0, 2, 2}));
  EXPECT_EQ(out, (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(starts(run(edit::toolClaw, ns, {1, 1, 1, 0})), (std::vector<double>{1, 1, 3, 3}));
  // Count by 1 steps through notes: keeping two and removing one drops positions 2 and 5, a note
  // at 1 and a note at 2.
  EXPECT_EQ(starts(run(edit::toolClaw, ns, {2, 1, 0, 1})), (std::vector<double>{0, 0, 1, 2, 3, 3}));
  EXPECT_EQ(starts(run(edit::toolClaw, ns, {1, 0, 0, 0})).size(), 8u);  // nothing to remove
  // Only targets count, and the others stay.
  EXPECT_EQ(starts(run(edit::toolClaw, ns, {1, 1, 0, 1}, {2, 3, 4})), (std::vector<double>{0, 0, 1, 2, 2, 3, 3}));
  EXPECT_EQ(out, (std::vector<size_t>{2, 3}));
}

// ---- note properties ("pitch", "start", "length", "velocity", "chance", "repeats", "mute") ----

TEST_F(Tools, NotePropertiesApplyOnlyChangedValues) {
  std::vector<Note> ns = {mk(0, 1, 60, 0.5), mk(1, 0.5, 64, 0.6), mk(2, 0.25, 126, 0.7)};
  ns[1].p = 0.3, ns[1].r = 4, ns[1].m = 1;
  // Matches the first note as the dialog would show it: velocity and chance in percent, and one
  // repeat for a note played once.
  std::vector<double> opened = {60, 0, 1, 50, 100, 1, 0};
  // Changes one value against opened, so whatever else moves in the result was applied by mistake.
  // opened is captured by reference, and a later edit to it changes the baseline too.
  auto with = [&](size_t k, double x) {
    auto v = opened;
    v[k] = x;
    return run(edit::toolProps, ns, v, {size_t(-1)}, opened);
  };
  // Pitch: every note moves by the first note's change; past 127 a note keeps its pitch.
  expectNotes(with(0, 62), {{0, 1, 62, 0.5}, {1, 0.5, 66, 0.6}, {2, 0.25, 126, 0.7}}, "pitch");
  EXPECT_EQ(with(0, 62)[1].p, 0.3);
  EXPECT_EQ(with(0, 62)[1].r, 4);
  EXPECT_EQ(with(0, 62)[1].m, 1);
  // Start, like pitch, moves each note by the difference, here 0.5, while velocity and length
  // below are set to the same value for all.
  expectNotes(with(1, 0.5), {{0.5, 1, 60, 0.5}, {1.5, 0.5, 64, 0.6}, {2.5, 0.25, 126, 0.7}}, "start");
  expectNotes(with(3, 80), {{0, 1, 60, 0.8}, {1, 0.5, 64, 0.8}, {2, 0.25, 126, 0.8}}, "velocity only");
  expectNotes(with(2, 3), {{0, 3, 60, 0.5}, {1, 3, 64, 0.6}, {2, 2, 126, 0.7}}, "length, cut at the end");
  auto got = with(4, 40);
  for (const auto& n : got) EXPECT_NEAR(n.p, 0.4, 1e-12);
  got = with(5, 8);
  for (const auto& n : got) EXPECT_EQ(n.r, 8);
  // The baseline was 1 repeat, so it is raised to 3 to make 1 count as a change. One repeat is
  // stored as 0.
  opened[5] = 3;
  got = with(5, 1);
  for (const auto& n : got) EXPECT_EQ(n.r, 0);
  got = with(6, 1);
  for (const auto& n : got) EXPECT_EQ(n.m, 1);
  EXPECT_EQ(with(0, 60)[1].m, 1);  // unchanged mute stays
}

}  // namespace

// ---- every tool ----

TEST_F(Tools, NoTargetsLeaveEveryNoteAloneWithTheDialogsDefaults) {
  for (const edit::noteTool& tool : edit::noteTools()) {
    SCOPED_TRACE(tool.key);
    std::vector<double> v;
    for (const auto& p : tool.params) v.push_back(p.def);
    // The zero length note and the one running past the clip end would be altered by a tool that
    // fits notes it was not given.
    std::vector<Note> ns = {mk(0, 1, 60), mk(0, 1, 0), mk(0.1, 0, 127), mk(3.9, 1, 64)};
    // The values also serve as the opening values, so a tool that compares the two sees no change.
    auto got = run(tool.run, ns, v, {}, v);
    expectNotes(got, {{0, 1, 60, 0.8}, {0, 1, 0, 0.8}, {0.1, 0, 127, 0.8}, {3.9, 1, 64, 0.8}}, tool.key);
    EXPECT_TRUE(out.empty());
  }
}
