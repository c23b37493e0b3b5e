// The twelve note tools against a reference written in Python from their description, on seeded
// random clips: pitched in three divisions and on pads, with chords, overlaps, notes past the clip
// end, notes without length, pitches at the ends of the range, any targets and any values the
// dialog can hold. The reference runs the same generator, so the draws must match too.
#include <random>

#include "edit/fixture.h"
#include "edit/oracle.h"
#include "edit/tooldlg.h"

using namespace edit;
using namespace qvtest;

namespace {

// Carries one random case from the draw to the comparison. make draws it from the shared engine,
// order then sorts its notes and renumbers its targets, and json writes it out for the Python
// reference. run applies the tool to the same notes in C++, and the test compares every note field
// and the positions returned. Both json and run call shape first, because the rows they read
// depend on the clip and track state that the previous case left behind.
struct caseT {
  std::string tool;
  std::vector<double> v, opened;
  double q = 4, g = 0.25, bar = 4;
  bool rng = false;
  double rngA = 0, rngB = 0;
  int kind = 0;  // 0: twelve steps, 1: another division, 2: pads
  int edo = 12;
  std::vector<song::Note> notes;
  std::vector<size_t> tg;
};

struct ToolsOracle : EditFixture {
  std::mt19937 rng;

  double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  // Gives 0 to n - 1, so n must be at least 1. Every draw advances the one engine, so adding or
  // reordering a draw changes all later cases of a seed.
  int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
  static double th(double v) { return std::round(v * 1000) / 1000; }

  // The fixture lives through all cases of the test, so the pad settings are cleared here before a
  // pad case sets them again; otherwise a pitched case after a pad case would still see pads.
  void shape(const caseT& k) {
    c->q = k.q;
    c->edo = k.kind == 1 ? k.edo : 0;
    t->grid = false;
    t->inst->notes = nullptr;
    if (k.kind == 2) pads(36, 51);
  }

  double pitchFor(const caseT& k) {
    if (k.kind == 2) return 28 + pick(30);  // some outside the pads
    // One pitch in ten is 0 to 3 and one in ten 124 to 127, where shifts run off the range; the
    // rest are 40 to 89.
    int r = pick(10);
    double p = r == 0 ? pick(4) : r == 1 ? 124 + pick(4) : 40 + pick(50);
    // Seven in eight are snapped to the division; the eighth stays a whole semitone, so tools also
    // meet notes that lie between steps.
    if (k.kind == 1 && pick(8)) p = edoSnap(p + uni(-0.5, 0.5), k.edo);
    return p;
  }

  double valueOf(const ntParam& p) {
    if (!p.opts.empty()) return pick(int(p.opts.size()));
    // Adding one to the step count makes hi reachable: a parameter from 0 to 100 by 5 has 20 steps
    // and 21 values.
    int steps = int(std::round((p.hi - p.lo) / p.step));
    return p.lo + p.step * pick(steps + 1);
  }

  caseT make(const noteTool& tool) {
    caseT k;
    k.tool = tool.key;
    const double qs[] = {2, 4, 6, 16, 3.5};
    const double gs[] = {0.25, 0.5, 1.0 / 3, 0.125, 1};
    const double bars[] = {4, 3, 3.5, 6};
    const int edos[] = {19, 31, 53};
    k.q = qs[pick(5)];
    k.g = gs[pick(5)];
    k.bar = bars[pick(4)];
    // Three in five cases use twelve steps, one in five another division and one in five pads.
    k.kind = pick(5) < 3 ? 0 : pick(2) + 1;
    k.edo = edos[pick(3)];
    if (pick(3) == 0) {
      k.rng = true;
      // Each end may lie up to 0.5 outside the clip, and the two may come in reverse order.
      k.rngA = th(uni(-0.5, k.q + 0.5));
      k.rngB = th(uni(-0.5, k.q + 0.5));
    }
    int n = pick(25);
    for (int i = 0; i < n; i++) {
      song::Note x;
      bool chord = i > 0 && pick(3) == 0;
      // A chord note copies the start of the note drawn just before it, so chords can grow past
      // two notes. Other starts may fall up to 0.5 past the clip end.
      x.t = chord ? k.notes.back().t : th(uni(0, k.q + 0.5));
      int len = pick(8);
      x.d = len == 0 ? 0 : len == 1 ? 1.0 / 64 : th(uni(0.001, 3));
      x.n = pitchFor(k);
      x.v = th(uni(0.01, 1));
      if (pick(3) == 0) x.p = std::round(uni(0.05, 0.95) * 100) / 100;
      if (pick(4) == 0) x.r = 2 + pick(4);
      if (pick(5) == 0) x.m = 1;
      k.notes.push_back(x);
    }
    // 0 leaves no targets, 1 takes each note with even odds, and 2 to 4 take every note.
    int who = pick(5);
    for (size_t i = 0; i < k.notes.size(); i++)
      if (who > 0 && (who > 1 || pick(2))) k.tg.push_back(i);
    for (const ntParam& p : tool.params) k.v.push_back(valueOf(p));
    if (tool.key == "props") {
      // The first target's own values at opening, then a few of them changed.
      k.opened = k.v;
      for (size_t i = 0; i < k.v.size(); i++)
        if (pick(3) == 0) k.v[i] = valueOf(tool.params[i]);
      // One pad, or one step in semitones: 12 / 19 is about 0.632 for a division of 19. The pitch
      // then moves by -4 to 4 such steps, and 0 leaves it unchanged.
      double unit = k.kind == 2 ? 1 : 12.0 / (k.kind == 1 ? k.edo : 12);
      if (!k.tg.empty()) {
        k.v[0] = k.notes[k.tg[0]].n + unit * (pick(9) - 4);
        k.opened[0] = k.notes[k.tg[0]].n;
      }
    }
    if (tool.key == "k" && pick(2)) {
      k.v[0] = 40 + pick(40);
      // The second bound runs from 5 below the first to 24 above it, so reversed bounds and ranges
      // narrower than an octave both turn up.
      k.v[1] = k.v[0] + pick(30) - 5;
    }
    return k;
  }

  // Sorted as the editor keeps the clip, so targets are in clip order.
  void order(caseT& k) {
    std::vector<size_t> pos(k.notes.size());
    for (size_t i = 0; i < pos.size(); i++) pos[i] = i;
    std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) {
      const song::Note &x = k.notes[a], &y = k.notes[b];
      if (x.t < y.t - 1e-6) return true;
      if (y.t < x.t - 1e-6) return false;
      return x.n > y.n;
    });
    std::vector<song::Note> ns;
    std::vector<size_t> to(pos.size());
    // pos maps new positions to old ones and to is its inverse: with pos {2, 0, 1}, old note 0
    // lands at 1, so a target 0 becomes 1.
    for (size_t i = 0; i < pos.size(); i++) ns.push_back(k.notes[pos[i]]), to[pos[i]] = i;
    std::vector<size_t> tg;
    for (size_t i : k.tg) tg.push_back(to[i]);
    std::sort(tg.begin(), tg.end());
    k.notes = ns;
    k.tg = tg;
  }

  std::string json(const caseT& k) {
    shape(k);
    // rows() must come after shape; this-> is needed because the local variable hides the method
    // of the same name.
    ceRows rows = this->rows();
    std::string s = "{\"tool\":\"" + k.tool + "\",\"v\":[";
    auto list = [](const std::vector<double>& v) {
      std::string o;
      for (size_t i = 0; i < v.size(); i++) o += (i ? "," : "") + jnum(v[i]);
      return o;
    };
    s += list(k.v) + "],\"opened\":[" + list(k.opened) + "],\"q\":" + jnum(k.q) + ",\"g\":" + jnum(k.g) +
         ",\"bar\":" + jnum(k.bar) + ",\"rng\":" + (k.rng ? "true" : "false") + ",\"rngA\":" + jnum(k.rngA) +
         ",\"rngB\":" + jnum(k.rngB) + ",\"drum\":" + (rows.drum ? "true" : "false") +
         ",\"edo\":" + std::to_string(rows.edo) + ",\"lo\":" + std::to_string(rows.lo) +
         ",\"hi\":" + std::to_string(rows.hi) + ",\"rows\":[";
    std::vector<double> rp;
    for (const auto& r : rows.list) rp.push_back(r.n);
    s += list(rp) + "],\"notes\":[";
    for (size_t j = 0; j < k.notes.size(); j++) {
      const song::Note& n = k.notes[j];
      // The seven fields go out in the order in which the test reads them back, so both places
      // must change together.
      s += std::string(j ? "," : "") + "[" + list({n.t, n.d, n.n, n.v, n.p, n.r, n.m}) + "]";
    }
    s += "],\"tg\":[";
    for (size_t j = 0; j < k.tg.size(); j++) s += (j ? "," : "") + std::to_string(k.tg[j]);
    return s + "]}";
  }

  // The tool as the dialog runs it, over the case's notes.
  std::vector<size_t> run(const caseT& k, std::vector<song::Note>& ns) {
    shape(k);
    ns = k.notes;
    // A fresh generator for each run keeps one case's draws from depending on the cases before it.
    seededGen gen;
    toolRun r = toolMake(ns, k.q, rows(), k.tg, k.v, gen);
    r.opened = k.opened;
    r.g = k.g;
    r.bar = k.bar;
    r.rng = k.rng;
    r.rngA = k.rngA;
    r.rngB = k.rngB;
    toolByKey(k.tool)->run(r);
    return toolDone(r);
  }
};

TEST_F(ToolsOracle, EveryToolAgreesWithTheReferenceOnRandomClips) {
  if (!havePython()) GTEST_SKIP() << "no " << python;
  for (uint32_t seed : {1u, 2u, 3u}) {
    rng.seed(seed);
    std::vector<caseT> cases;
    for (const noteTool& tool : noteTools())
      for (int i = 0; i < 60; i++) {
        cases.push_back(make(tool));
        order(cases.back());
      }
    std::string in = "[";
    for (size_t i = 0; i < cases.size(); i++) in += (i ? "," : "") + json(cases[i]);
    std::string err;
    // All cases of a seed go over in one call, so the reference is started once per seed and not
    // once per case.
    base::Value v = runOracle("tools_oracle.py", in + "]", err);
    ASSERT_EQ(err, "");
    const base::List* want = v.list();
    ASSERT_TRUE(want);
    // The sizes must match before the loop pairs answers with cases by index.
    ASSERT_EQ(want->size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
      const caseT& k = cases[i];
      SCOPED_TRACE("tool " + k.tool + " case " + std::to_string(i) + " seed " + std::to_string(seed) + ": " +
                   json(k));
      std::vector<song::Note> got;
      std::vector<size_t> out = run(k, got);
      const base::Obj& w = *(*want)[i].obj();
      const base::List& wn = *w.find("notes")->list();
      ASSERT_EQ(got.size(), wn.size()) << show(got);
      for (size_t j = 0; j < wn.size(); j++) {
        const base::List& e = *wn[j].list();
        const double mine[] = {got[j].t, got[j].d, got[j].n, got[j].v, got[j].p, got[j].r, got[j].m};
        for (size_t f = 0; f < 7; f++) EXPECT_NEAR(mine[f], *e[f].num(), 1e-9) << "note " << j << " field " << f;
      }
      const base::List& wo = *w.find("out")->list();
      std::vector<size_t> wantOut;
      for (const auto& x : wo) wantOut.push_back(size_t(*x.num()));
      EXPECT_EQ(out, wantOut);
    }
  }
}

}  // namespace
