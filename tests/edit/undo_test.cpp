// Every kind of note edit undone and redone through the song's history: the snapshot and the
// saved "project.json" come back byte for byte, a whole drag is one step, and the selection
// returns with the notes.
#include "edit/edit.h"
#include "edit/fixture.h"
#include "song/projfix.h"
#include "ui/ui.h"

using namespace edit;
using namespace qvtest;

namespace {

struct UndoEdit : ProjTest {
  song::TrackP t;
  song::ClipP c;

  void SetUp() override {
    ProjTest::SetUp();
    rollUp();
    ce = {};
    hooks = {};
    edSt = {};
    t = addTrack("keys", "tr-1");
    song::buildTrack(*t);
    ASSERT_TRUE(t->inst);
    c = clipOfLen(8);
    for (auto [tt, n] : {std::pair{0.1, 60.0}, {0.6, 60.0}, {1.0, 62.0}, {2.6, 64.0}, {4.3, 60.0}}) c->notes.push_back(note(tt, 0.5, n));
    c->autos.push_back({0, "gain", {{1, 0.2, false}, {5, 0.8, false}}, -1});
    t->slots = {c};
    song::selTrack = 0;
    song::selSlot = 0;
    song::projHooks.busy = [] { return ce.busy; };
    song::projHooks.ceKeep = [] {
      auto k = ceKeepTake();
      return std::function<void()>([k] { ceKeepApply(k); });
    };
    // The clip scope's bindings as the key table holds them by default.
    hooks.scopeCmd = [](ui::Ev& e, const std::string& scope) -> std::string {
      if (scope != "clip" || !e.Ctrl) return "";
      if (e.Key == "q") return "ceQuantize";
      if (e.Key == "l") return "ceLegato";
      if (e.Key == "u") return "ceChop";
      if (e.Key == "g") return "ceGlue";
      return "";
    };
    start();
  }
  void TearDown() override {
    rollUp();
    ProjTest::TearDown();
  }
  double now = 1e6;
  void ticks(double ms) {
    double end = now + ms;
    while (now + 250 <= end) {
      now += 250;
      ui::fixedNow = now;
      song::histTick(false);
    }
  }
  void start() {
    ui::fixedNow = now;
    base::changeMark = true;
    song::histTick(false);
  }
  static std::string projectJson() {
    auto [kv, media] = song::projectPack(true);
    auto o = base::newObj();
    o->kv = kv;
    return song::recordText(base::Value(o), 0);
  }
  song::ClipP live() { return song::slotClip(*song::tracks[0], 0); }
  void selectAt(std::vector<size_t> idx) {
    song::ClipP k = live();
    song::noteIds(k->notes);
    ce.clip = k;
    ce.sel = {};
    for (size_t i : idx) {
      // A row that selects a note the clip does not have would test an empty selection.
      ASSERT_LT(i, k->notes.size());
      ce.sel.insert(k->notes[i].id);
    }
  }
  static ui::Ev ptr(double x, double y, int b = 0) { return ptrAt(x, y, b); }
};

TEST_F(UndoEdit, EveryEditComesBackByteForByte) {
  struct row {
    const char* what;
    std::function<void(UndoEdit&)> edit;
  };
  auto key = [](const char* k) {
    return [k](UndoEdit&) {
      ui::Ev e;
      e.Key = k;
      e.Ctrl = true;
      EXPECT_TRUE(ceKey(e));
    };
  };
  const row rows[] = {
      {"quantize by key", key("q")},
      {"legato by key", key("l")},
      {"chop by key", key("u")},
      {"glue by key", key("g")},
      {"nudge by arrow", [](UndoEdit& f) {
         f.selectAt({1});
         ui::Ev e;
         e.Key = "ArrowRight";
         EXPECT_TRUE(ceKey(e));
       }},
      {"cut by command", [](UndoEdit& f) {
         f.selectAt({0, 2});
         EXPECT_TRUE(ceCommand("cut"));
       }},
      {"duplicate by command", [](UndoEdit& f) {
         f.selectAt({1});
         const size_t n = f.live()->notes.size();
         EXPECT_TRUE(ceCommand("duplicate"));
         EXPECT_EQ(f.live()->notes.size(), n + 1) << "the selected note is duplicated";
       }},
      {"delete time from the menu", [](UndoEdit&) {
         ce.rng = true;
         ce.rngA = 0.5;
         ce.rngB = 2;
         toolAct("del");
       }},
      {"insert time from the menu", [](UndoEdit&) {
         ce.rng = true;
         ce.rngA = 1;
         ce.rngB = 3;
         toolAct("ins");
       }},
      {"retune", [](UndoEdit& f) { ceRetune(*f.live(), 1); }},
      {"velocity in the lane", [](UndoEdit& f) {
         ui::Ev e = f.ptr(ceTimeAxis().first + f.live()->notes[0].t * ceTimeAxis().second + 2, 60);
         laneDown(e);
         laneUp();
       }},
      {"a drawn note", [](UndoEdit& f) {
         rollGeo g = rollGeom();
         ui::Ev e = f.ptr(g.x(6.1), 24 + (g.rows().find(67) + 0.5) * g.rh);
         rollDown(e);
         rollUp();
         ce.busy = false;
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ticks(2000);
    std::string snap = song::snapshot(), json = projectJson();
    size_t steps = song::hist.undo.size();
    r.edit(*this);
    ASSERT_TRUE(base::changeMark) << "the edit raises the edit mark";
    ticks(2000);
    ASSERT_EQ(song::hist.undo.size(), steps + 1);
    std::string after = song::snapshot(), afterJson = projectJson();
    EXPECT_NE(after, snap);
    song::undo();
    EXPECT_EQ(song::snapshot(), snap);
    EXPECT_EQ(projectJson(), json);
    song::redo();
    EXPECT_EQ(song::snapshot(), after);
    EXPECT_EQ(projectJson(), afterJson);
  }
}

TEST_F(UndoEdit, AFortyMoveDragIsOneStepAndTheSelectionComesBack) {
  ticks(2000);
  size_t steps = song::hist.undo.size();
  std::string before = song::snapshot();
  rollGeo g = rollGeom();
  double y = 24 + (g.rows().find(62) + 0.5) * g.rh;
  ui::Ev e = ptr(g.x(1.2), y);
  rollDown(e);
  ASSERT_TRUE(ce.busy);
  for (int i = 1; i <= 40; i++) {
    ui::Ev m = ptr(g.x(1.2) + i * 3, y);
    rollMove(m);
    ticks(250);
  }
  ASSERT_EQ(song::hist.undo.size(), steps);
  rollUp();
  ce.busy = false;
  ticks(2000);
  EXPECT_EQ(song::hist.undo.size(), steps + 1);
  // The moved note is selected; after undo the same note (by place) is selected again.
  ASSERT_EQ(ce.sel.size(), 1u);
  song::undo();
  EXPECT_EQ(song::snapshot(), before);
  song::ClipP k = live();
  ASSERT_NE(k, c);
  EXPECT_EQ(ce.clip.lock(), k);
  ASSERT_EQ(ce.sel.size(), 1u);
  EXPECT_EQ(k->notes[2].id, *ce.sel.begin());
  EXPECT_EQ(k->notes[2].t, 1);
}


// The step grid and the tracker go through the same history: a paint run is one step however long,
// an entered value one, digits typed and not yet entered none.
TEST_F(UndoEdit, StepGridAndTrackerEditsAsSteps) {
  struct row {
    const char* what;
    const char* view;
    std::function<void(UndoEdit&)> edit;
    size_t steps;
  };
  auto cellAt = [](int j, double pitch, double frac = 0.5) {
    stepsGeo g = stepsGeom();
    return ptrAt(64 + (j + frac) * g.cw, 24 + (g.rows().find(pitch) + 0.5) * g.rh);
  };
  auto keys = [](std::vector<std::string> ks) {
    for (auto& k : ks) {
      ui::Ev e;
      e.Key = k;
      EXPECT_TRUE(ceKey(e));
    }
  };
  // The effect column first: a restored clip holds its automation unresolved until the loader of
  // automation resolves it against the channel's devices.
  const row rows[] = {
      {"an effect column value", "tracker", [&](UndoEdit&) {
         trk.col = trkGeom().nNote;
         trk.row = 8;
         keys({"3", "3"});
       }, 1},
      {"a paint run over five cells", "steps", [&](UndoEdit& f) {
         ui::Ev e = cellAt(20, 67);
         stepsDown(e);
         for (int j = 21; j < 25; j++) {
           ui::Ev m = cellAt(j, 67);
           stepsMove(m);
           f.ticks(250);
         }
         stepsUp();
         ce.busy = false;
       }, 1},
      {"an erasing run", "steps", [&](UndoEdit& f) {
         ui::Ev e = cellAt(4, 62);
         stepsDown(e);
         f.ticks(500);
         stepsUp();
         ce.busy = false;
       }, 1},
      {"a tie", "steps", [&](UndoEdit& f) {
         ui::Ev e = cellAt(4, 62, 0.95);
         stepsDown(e);
         for (int j = 5; j < 9; j++) {
           ui::Ev m = cellAt(j, 62);
           stepsMove(m);
           f.ticks(250);
         }
         stepsUp();
         ce.busy = false;
       }, 1},
      {"an entered velocity", "tracker", [&](UndoEdit&) {
         trk.field = 1;
         keys({"7", "5"});
       }, 1},
      {"a digit typed, not entered", "tracker", [&](UndoEdit&) {
         trk.field = 1;
         keys({"7"});
       }, 0},
      {"a typed note", "tracker", [&](UndoEdit&) {
         trk.row = 3;
         keys({"z"});
       }, 1},
      {"a stepped pitch", "tracker", [&](UndoEdit&) {
         ui::Ev e;
         e.Key = "ArrowUp";
         e.Shift = true;
         EXPECT_TRUE(ceKey(e));
       }, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    setClipView(r.view);
    trk = {};
    ticks(2000);
    std::string snap = song::snapshot();
    size_t steps = song::hist.undo.size();
    r.edit(*this);
    ticks(2000);
    ASSERT_EQ(song::hist.undo.size(), steps + r.steps);
    if (!r.steps) {
      EXPECT_EQ(song::snapshot(), snap);
      continue;
    }
    std::string after = song::snapshot();
    EXPECT_NE(after, snap);
    song::undo();
    EXPECT_EQ(song::snapshot(), snap);
    song::redo();
    EXPECT_EQ(song::snapshot(), after);
  }
  setClipView("roll");
}

}  // namespace
