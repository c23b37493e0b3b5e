// The quick commands and time tools against a reference written in Python from their description,
// on seeded random clips.
#include <random>

#include "edit/fixture.h"
#include "edit/oracle.h"

using namespace edit;
using namespace qvtest;

namespace {

// One command with its input. `sel` holds one flag per note and must be as long as `notes`; `ra`
// and `rb` are row indexes counted down from pitch 96, not pitches.
struct caseT {
  std::string op;
  double g = 0.25, q = 16, rngA = 0, rngB = 0, x = 0;
  int ra = 0, rb = 0;
  std::vector<song::Note> notes;
  std::vector<char> sel;
  std::vector<double> autoT;
};

std::string toJSON(const std::vector<caseT>& cs) {
  std::string s = "[";
  for (size_t i = 0; i < cs.size(); i++) {
    const caseT& c = cs[i];
    s += i ? "," : "";
    // Numbers go through `jnum` with 17 significant digits, so the script reads back the same
    // doubles. The fixed `top` of 96 must agree with the editor's first row; it does because the
    // random pitches stay within 48 to 72 and never raise the top.
    s += "{\"op\":\"" + c.op + "\",\"g\":" + jnum(c.g) + ",\"q\":" + jnum(c.q) + ",\"rngA\":" + jnum(c.rngA) +
         ",\"rngB\":" + jnum(c.rngB) + ",\"x\":" + jnum(c.x) + ",\"ra\":" + std::to_string(c.ra) +
         ",\"rb\":" + std::to_string(c.rb) + ",\"top\":96,\"qpb\":4,\"beat\":1,\"notes\":[";
    for (size_t j = 0; j < c.notes.size(); j++)
      s += std::string(j ? "," : "") + "[" + jnum(c.notes[j].t) + "," + jnum(c.notes[j].d) + "," + jnum(c.notes[j].n) +
           "," + (c.sel[j] ? "true" : "false") + "]";
    s += "],\"auto\":[";
    for (size_t j = 0; j < c.autoT.size(); j++) s += std::string(j ? "," : "") + jnum(c.autoT[j]);
    s += "]}";
  }
  return s + "]";
}

// Makes `per` cases for each command. A seed repeats its cases on one standard library, but
// another may draw different ones, since the standard does not fix how the distributions compute
// their values.
std::vector<caseT> randomCases(uint32_t seed, int per) {
  std::mt19937 rng(seed);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
  // Starts on a thousandth grid, so no two starts are nearer than the order's tolerance.
  auto th = [](double v) { return std::round(v * 1000) / 1000; };
  const double grids[] = {0.25, 1.0 / 3, 0.5, 1, 1.0 / 6, 3.5, 0.0625};
  const char* ops[] = {"quantize", "legato", "chop", "glue", "insert", "delete", "slice"};
  std::vector<caseT> out;
  for (const char* op : ops)
    for (int k = 0; k < per; k++) {
      caseT c;
      c.op = op;
      c.q = 0.25 * (1 + pick(255));
      // The 7 must match the number of entries in `grids`.
      c.g = grids[pick(7)];
      // From 0 to 39 notes, so empty clips turn up too.
      int n = pick(40);
      // About a third of the cases may have selected notes; the rest run with nothing selected.
      bool anySel = pick(3) == 0;
      for (int i = 0; i < n; i++) {
        // Starts reach 2 past the clip's length, so notes beyond its end are covered.
        song::Note x = note(th(uni(0, c.q + 2)), 0, 48 + pick(25), 0.8);
        int kind = pick(10);
        // About one note in ten has no length and one in ten lasts 1/64; the others get 0.001 to
        // 6.
        x.d = kind == 0 ? 0 : kind == 1 ? 1.0 / 64 : th(uni(0.001, 6));
        c.notes.push_back(x);
        c.sel.push_back(anySel && pick(3) == 0);
      }
      // Tied runs for glue and legato: some notes start where another ends.
      for (size_t i = 1; i < c.notes.size(); i += 3) c.notes[i].t = th(c.notes[i - 1].t + c.notes[i - 1].d);
      for (int i = pick(6); i > 0; i--) c.autoT.push_back(th(uni(0, c.q)));
      std::sort(c.autoT.begin(), c.autoT.end());
      double a = th(uni(0, c.q)), b = th(uni(0, c.q));
      c.rngA = std::min(a, b);
      c.rngB = std::max(a, b);
      c.x = th(uni(0, c.q));
      // Pitch 60 gives row 36. Either row may be the larger, so slice lines slope both ways.
      c.ra = 96 - (48 + pick(25));
      c.rb = 96 - (48 + pick(25));
      out.push_back(std::move(c));
    }
  return out;
}

struct OracleTest : EditFixture {
  // Runs one case on the editor: the clip's notes sorted as the editor keeps them.
  void run(caseT& k) {
    // The cases share one clip, so everything a command might read is set again here before it
    // runs.
    c->q = k.q;
    c->autos.clear();
    song::ClipAuto a;
    a.d = 0;
    a.k = "gain";
    for (double tt : k.autoT) a.pts.push_back({tt, 0.5, false});
    c->autos.push_back(a);
    setNotes(k.notes);
    std::vector<size_t> sel;
    for (size_t i = 0; i < k.sel.size(); i++)
      if (k.sel[i]) sel.push_back(i);
    // This follows `setNotes`, because the indexes refer to the notes just placed.
    select(sel);
    ce.rng = true;
    ce.rngA = k.rngA;
    ce.rngB = k.rngB;
    // An op that matches none of these names would leave the clip as it was, so the names must
    // stay the same as in `randomCases`.
    if (k.op == "quantize") ceQuantize(*c, k.g);
    if (k.op == "legato") ceLegato(*c);
    if (k.op == "chop") ceChop(*c, k.g);
    if (k.op == "glue") ceGlue(*c, rows());
    if (k.op == "insert") ceInsertTime(*c);
    if (k.op == "delete") ceDeleteTime(*c);
    if (k.op == "slice") ceSlice(*c, rows(), k.ra, k.rb, k.x);
  }
};

TEST_F(OracleTest, CommandsAgreeWithTheReferenceOnRandomClips) {
  if (!havePython()) GTEST_SKIP() << "no " << python;
  for (uint32_t seed : {1u, 2u, 3u}) {
    // Seven commands with 40 cases each make 280 cases per seed, sent to the script in a single
    // run.
    std::vector<caseT> cases = randomCases(seed, 40);
    std::string err;
    base::Value v = runOracle("oracle.py", toJSON(cases), err);
    // Checked before the answer is used, since a failed run returns an empty value.
    ASSERT_EQ(err, "");
    const base::List* want = v.list();
    ASSERT_TRUE(want);
    ASSERT_EQ(want->size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
      caseT& k = cases[i];
      SCOPED_TRACE(k.op + " case " + std::to_string(i) + " seed " + std::to_string(seed));
      run(k);
      const base::Obj& w = *(*want)[i].obj();
      EXPECT_NEAR(c->q, *w.find("q")->num(), 1e-9);
      const base::List& wn = *w.find("notes")->list();
      // The counts must agree before the loop below indexes both lists.
      ASSERT_EQ(c->notes.size(), wn.size()) << show(c->notes);
      for (size_t j = 0; j < wn.size(); j++) {
        const base::List& e = *wn[j].list();
        EXPECT_NEAR(c->notes[j].t, *e[0].num(), 1e-9) << j << " " << show(c->notes);
        EXPECT_NEAR(c->notes[j].d, *e[1].num(), 1e-9) << j << " " << show(c->notes);
        // Times get a tolerance because grids such as 1/3 have no exact double, but a pitch must
        // match exactly.
        EXPECT_EQ(c->notes[j].n, *e[2].num()) << j;
        // `boolean()` gives a pointer, so it is tested before it is read; an entry that is no
        // boolean counts as not selected.
        EXPECT_EQ(selected(j), e[3].boolean() && *e[3].boolean()) << j;
      }
      const base::List& wa = *w.find("auto")->list();
      ASSERT_EQ(c->autos[0].pts.size(), wa.size());
      for (size_t j = 0; j < wa.size(); j++) EXPECT_NEAR(c->autos[0].pts[j].t, *wa[j].num(), 1e-9);
    }
  }
}

}  // namespace
