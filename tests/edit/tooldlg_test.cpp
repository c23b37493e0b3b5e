// The note tools dialog on the modal kit: opening and its subtitle, the live preview from the
// snapshot, exact cancel by every way out, accept, remembered values, the layout of its elements
// and what it paints.
#include "edit/tooldlg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/jobs.h"
#include "edit/edit.h"
#include "screens/screens.h"
#include "song/fixture.h"
#include "ui/paint.h"

using namespace edit;
using namespace qvtest;

namespace {

// Seventeen colours far apart, so that a pixel tells its slot.
const char* slots17[17] = {"#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff00ff", "#00ffff", "#ffffff",
                           "#101010", "#804000", "#008040", "#400080", "#808000", "#800080", "#008080",
                           "#ff8000", "#80ff00", "#0080ff"};

double winW = 800;

struct ToolDlg : PaintFixture {
  song::TrackP t;
  song::ClipP c;

  void SetUp() override {
    PaintFixture::SetUp();
    winW = 800;
    ui::hooks.winSize = [](double& w, double& h) {
      w = winW;
      h = 600;
    };
    resetSong();
    rollUp();
    ce = {};
    hooks = {};
    edSt = {};
    ntSt = {};
    base::changeMark = false;
    t = addTrack("keys", "tr-1");
    t->inst = std::make_shared<devices::Inst>();
    c = clipOfLen(4);
    t->slots = {c};
    song::selTrack = 0;
    song::selSlot = 0;
    screens::hooks = {};
    screens::modalKinds.clear();
    screens::initModal();
    ntInstall();
    hooks.ntOpen = ntOpen;
  }
  void TearDown() override {
    screens::closeModal();
    screens::modalKinds.clear();
    nt = {};
    rollUp();
    PaintFixture::TearDown();
  }
  // Eight notes in clip order: two chords (64 and 60 at 0, 71 and 67 at 1) and four single notes,
  // one of them without length and one past the clip end.
  void eight() {
    c->notes = {note(0, 1, 60, 0.5), note(0, 1, 64, 0.6), note(0.6, 0.4, 62), note(1, 0.5, 67, 0.9),
                note(1, 0.5, 71), note(2.1, 0.3, 65), note(3, 0, 60), note(3.5, 2, 72, 0.3)};
    ceSort(*c);
    song::noteIds(c->notes);
    ce.clip = c;
    ce.sel = {};
  }
  void select(std::vector<size_t> idx) {
    ce.sel = {};
    for (size_t i : idx) ce.sel.insert(c->notes.at(i).id);
  }
  std::vector<size_t> selectedAt() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < c->notes.size(); i++)
      if (ce.sel.count(c->notes[i].id)) out.push_back(i);
    return out;
  }
  // The dialog laid out in the window as the page's placement does it.
  void place() {
    screens::placeModal(winW, 600);
    ui::ui.layoutDone();
  }
  // Elements of a class inside the dialog, in tree order.
  static void collect(const ui::ElP& e, const std::string& cls, std::vector<ui::El*>& out) {
    if (e->Class == cls) out.push_back(e.get());
    for (const auto& k : e->Kids) collect(k, cls, out);
  }
  static std::vector<ui::El*> all(const std::string& cls) {
    std::vector<ui::El*> out;
    collect(screens::modalEl, cls, out);
    return out;
  }
  // The option chip of a label: the chips of one parameter sit on its row, in option order.
  static ui::El* chip(const std::string& text) {
    std::vector<ui::El*> chips = all("chip");
    size_t k = 0;
    for (const ntParam& p : nt.params)
      for (const std::string& o : p.opts) {
        while (k < chips.size() && chips[k]->R.W != ui::textW(o, screens::chipFont) + 22) k++;
        if (k == chips.size()) return nullptr;
        if (o == text) return chips[k];
        k++;
      }
    return nullptr;
  }
  // The "-" or "+" chip beside the value field of the parameter.
  static ui::El* stepChip(size_t param, bool plus) {
    std::vector<ui::El*> fields = all("ntval");
    size_t f = 0;
    for (size_t i = 0; i < param; i++) f += nt.params[i].opts.empty();
    if (f >= fields.size()) return nullptr;
    double x = plus ? fields[f]->R.X + fields[f]->R.W + 4 : 164;
    for (ui::El* e : all("chip"))
      if (e->R.X == x && e->R.Y == fields[f]->R.Y) return e;
    return nullptr;
  }
  // The footer's buttons in the order they were made: reset, accept, cancel.
  static ui::El* button(const std::string& text) {
    std::vector<ui::El*> b = all("tb");
    if (b.size() != 3) return nullptr;
    return text == "reset" ? b[0] : text == "accept" ? b[1] : b[2];
  }
  void clickEl(const ui::El* e) {
    ASSERT_TRUE(e);
    place();
    click(e->ax + e->R.W / 2, e->ay + e->R.H / 2);
    place();
  }
  static double val(size_t i) { return ntVals[nt.tool->key].at(i); }
};

// Every field of every note, and the order.
void sameNotes(const std::vector<song::Note>& a, const std::vector<song::Note>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_EQ(a[i].t, b[i].t) << what << " " << i;
    EXPECT_EQ(a[i].d, b[i].d) << what << " " << i;
    EXPECT_EQ(a[i].n, b[i].n) << what << " " << i;
    EXPECT_EQ(a[i].v, b[i].v) << what << " " << i;
    EXPECT_EQ(a[i].p, b[i].p) << what << " " << i;
    EXPECT_EQ(a[i].r, b[i].r) << what << " " << i;
    EXPECT_EQ(a[i].m, b[i].m) << what << " " << i;
  }
}

// The notes' values without their ids, for comparing previews made at different times.
std::vector<song::Note> plain(std::vector<song::Note> ns) {
  for (auto& n : ns) n.id = 0;
  return ns;
}

TEST_F(ToolDlg, SubtitleCountsTheTargets) {
  struct row {
    std::vector<size_t> sel;
    const char* want;
  };
  for (const row& r : {row{{}, "all 8 notes"}, row{{1, 4, 6}, "3 notes"}, row{{2}, "1 note"}}) {
    eight();
    select(r.sel);
    ASSERT_TRUE(ntOpen("q"));
    EXPECT_EQ(ntTargetsLine(), r.want);
    EXPECT_EQ(nt.idx.size(), r.sel.empty() ? 8u : r.sel.size());
    screens::closeModal();
  }
  c->notes = {note(1, 1, 60)};
  ce.sel = {};
  ASSERT_TRUE(ntOpen("y"));
  EXPECT_EQ(ntTargetsLine(), "all 1 note");
}

TEST_F(ToolDlg, GridChoiceNearestTheEditorsGrid) {
  struct row {
    gridT grid;
    int num, den, want;
  };
  const row rows[] = {
      {{0.3, ""}, 4, 4, 2},      // 1/16
      {{3, ""}, 4, 4, 6},        // a bar of 4 is nearer than 2 beats
      {{3, ""}, 3, 4, 6},        // the bar itself
      {{1.0 / 3, ""}, 4, 4, 2},  // a triplet eighth: 1/16 is nearer than 1/8
      {{0.0625, ""}, 4, 4, 0},
      {{0.02, ""}, 4, 4, 0},
      {{2, ""}, 4, 4, 5},
      {{0, "off"}, 4, 4, 2},     // no grid counts as 1/16
      {{0, "bar"}, 7, 8, 6},
      {{0, "beat"}, 6, 8, 3},
  };
  for (const row& r : rows) {
    noteGrid = r.grid;
    song::songNum = r.num;
    song::songDen = r.den;
    EXPECT_EQ(gridIdx(), r.want) << r.grid.q << " " << r.grid.word << " in " << r.num << "/" << r.den;
  }
  // Quantize and chop open on it whatever they had; arpeggiate keeps its own.
  song::songNum = song::songDen = 4;
  eight();
  noteGrid = {3, ""};
  for (const char* k : {"q", "u"}) {
    ntVals[k] = {1, 50, 0, 0};
    ASSERT_TRUE(ntOpen(k));
    EXPECT_EQ(val(0), 6) << k;
    EXPECT_EQ(val(1), 50) << k;
    screens::closeModal();
  }
  ASSERT_TRUE(ntOpen("a"));
  EXPECT_EQ(val(1), 2);
}

TEST_F(ToolDlg, OpeningRefusesWhatItCannotEdit) {
  eight();
  EXPECT_FALSE(ntOpen("nothing"));
  auto keep = c->notes;
  c->notes.clear();
  EXPECT_FALSE(ntOpen("props")) << "note properties needs a note";
  EXPECT_TRUE(ntOpen("q")) << "the other tools open on an empty clip";
  screens::closeModal();
  c->notes = keep;
  select({0});
  screens::openModal("other");
  EXPECT_FALSE(ntOpen("q")) << "another dialog is open";
  screens::closeModal();
  t->frozen = true;
  EXPECT_FALSE(ntOpen("q"));
  t->frozen = false;
  t->audio = true;
  EXPECT_FALSE(ntOpen("q"));
  t->audio = false;
  EXPECT_EQ(screens::modalKind, "");
  EXPECT_EQ(nt.tool, nullptr);
  ASSERT_TRUE(ntOpen("props"));
  EXPECT_EQ(screens::modalKind, "ntool");
  EXPECT_TRUE(hooks.ntOpen) << "the editor's keys and menus reach the dialog";
}

TEST_F(ToolDlg, ChangingBackGivesTheFirstPreviewExactly) {
  struct row {
    const char* key;
    size_t param;
    double a, b;
    std::vector<size_t> sel;
  };
  const row rows[] = {
      {"q", 1, 50, 10, {0, 2, 5}},
      {"u", 3, 100, -40, {}},      // chop makes and removes notes
      {"a", 0, 3, 1, {0, 1, 3}},   // random arpeggio, seeded per chord
      {"r", 0, 7, 8, {}},          // another seed
      {"r", 5, 60, 20, {1, 2}},    // new notes
      {"k", 2, 2, 0, {}},          // delete outside the range
      {"m", 1, 2, 0, {}},          // claw machine removes chords
      {"o", 1, 4, 2, {3, 4, 5, 6}},
      {"props", 0, 66, 58, {2, 5}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.key);
    eight();
    select(r.sel);
    ASSERT_TRUE(ntOpen(r.key));
    if (std::string(r.key) == "k") ntSet(0, 61), ntSet(1, 68);
    ntSet(r.param, r.a);
    auto first = plain(c->notes);
    auto firstSel = selectedAt();
    ntSet(r.param, r.b);
    ntSet(r.param, r.b + (r.b > r.a ? 1 : -1));
    ntSet(r.param, r.a);
    sameNotes(plain(c->notes), first, "back again");
    EXPECT_EQ(selectedAt(), firstSel);
    screens::closeModal();
  }
}

TEST_F(ToolDlg, EveryWayOutButAcceptRestoresNotesAndSelection) {
  struct row {
    const char* how;
    std::function<void(ToolDlg&)> close;
  };
  const row rows[] = {
      {"cancel", [](ToolDlg& f) { f.clickEl(button("cancel")); }},
      {"cross", [](ToolDlg& f) { f.clickEl(all("mx").at(0)); }},
      {"outside", [](ToolDlg& f) {
         f.place();
         f.click(4, 4);
       }},
      {"closing the modal (Escape)", [](ToolDlg&) { screens::closeModal(); }},
  };
  for (const row& r : rows) {
    for (bool withSel : {true, false}) {
      SCOPED_TRACE(std::string(r.how) + (withSel ? " with a selection" : " without"));
      eight();
      c->notes[3].p = 0.4, c->notes[3].r = 3, c->notes[5].m = 1;
      if (withSel) select({1, 3, 4, 7});
      auto before = c->notes;
      auto sel = ce.sel;
      ASSERT_TRUE(ntOpen("u"));
      place();
      ntSet(0, 1);
      ntSet(2, 2);
      ntSet(3, 70);
      ASSERT_NE(c->notes.size(), before.size());
      base::changeMark = false;
      r.close(*this);
      EXPECT_EQ(screens::modalKind, "");
      EXPECT_EQ(nt.tool, nullptr);
      sameNotes(c->notes, before, "restored");
      for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(c->notes[i].id, before[i].id);
      EXPECT_EQ(ce.sel, sel);
      EXPECT_FALSE(base::changeMark) << "a cancel is no edit";
    }
  }
}

TEST_F(ToolDlg, AcceptKeepsTheLastPreviewAndSelectsItWhenNotesWereSelected) {
  for (bool withSel : {true, false}) {
    SCOPED_TRACE(withSel);
    eight();
    if (withSel) select({0, 1});
    ASSERT_TRUE(ntOpen("u"));
    ntSet(0, 1);  // 1/32: each one-beat note becomes eight pieces
    place();
    auto last = c->notes;
    clickEl(button("accept"));
    EXPECT_EQ(screens::modalKind, "");
    EXPECT_TRUE(base::changeMark);
    sameNotes(c->notes, last, "kept");
    ASSERT_EQ(c->notes.size(), withSel ? 22u : 36u);
    if (withSel) {
      EXPECT_EQ(selectedAt().size(), 16u);
      for (size_t i : selectedAt()) EXPECT_EQ(c->notes[i].d, 0.125);
    } else {
      EXPECT_TRUE(ce.sel.empty());
    }
    base::changeMark = false;
  }
}

TEST_F(ToolDlg, NotePropertiesSelectsItsResultAndStartsFromItsNotes) {
  eight();
  select({4});
  ASSERT_TRUE(ntOpen("props"));
  EXPECT_EQ(val(0), 67);
  EXPECT_EQ(val(3), 90);
  ntSet(0, 69);
  EXPECT_EQ(c->notes[4].n, 69);
  ntAccept();
  ASSERT_EQ(selectedAt(), (std::vector<size_t>{4}));
  select({5});
  ASSERT_TRUE(ntOpen("props"));
  EXPECT_EQ(val(0), 65) << "never the last values";
  EXPECT_EQ(nt.params[0].step, 1);
  screens::closeModal();
  // In 19 divisions the pitch moves by one step of the division.
  c->edo = 19;
  select({5});
  ASSERT_TRUE(ntOpen("props"));
  EXPECT_DOUBLE_EQ(nt.params[0].step, 12.0 / 19);
}

TEST_F(ToolDlg, ReopeningKeepsTheLastValuesBarTheOnesFilledFromTheNotes) {
  eight();
  ASSERT_TRUE(ntOpen("s"));
  ntSet(0, 60);
  ntSet(2, 2);
  screens::closeModal();
  ASSERT_TRUE(ntOpen("s"));
  EXPECT_EQ(ntVals["s"], (std::vector<double>{60, 0, 2, 0, 0}));
  screens::closeModal();
  // Limit: the range comes from the targets each time; the rest stays.
  select({2, 5});
  ASSERT_TRUE(ntOpen("k"));
  EXPECT_EQ(val(0), 62);
  EXPECT_EQ(val(1), 65);
  ntSet(0, 40);
  ntSet(4, 80);
  screens::closeModal();
  select({1, 7});
  ASSERT_TRUE(ntOpen("k"));
  EXPECT_EQ(val(0), 60);
  EXPECT_EQ(val(1), 72);
  EXPECT_EQ(val(4), 80);
  // Reset: defaults, then the notes' range again.
  ntSet(0, 10);
  ntReset();
  EXPECT_EQ(ntVals["k"], (std::vector<double>{60, 72, 0, 0, 100}));
}

TEST_F(ToolDlg, SettingAValueRoundsClampsAndAppliesOnlyAChange) {
  eight();
  ASSERT_TRUE(ntOpen("o"));
  // What a drag hands over: a rate of 0.30 is stored as 0.25.
  struct row {
    size_t i;
    double in, want;
  };
  for (const row& r : {row{2, 0.30, 0.25}, row{2, 0.38, 0.5}, row{2, 99, 16}, row{2, -3, 0.25}, row{3, 12.5, 13},
                       row{3, -12.5, 0}, row{1, 4, 4}, row{2, NAN, 0.25}}) {
    ntSet(r.i, r.in);
    EXPECT_EQ(val(r.i), r.want) << r.in;
  }
  // "+" at the maximum: nothing is applied (a hand edit of the clip stays).
  ntSet(2, 16);
  place();
  c->notes[0].d = 3.25;
  clickEl(stepChip(2, true));
  EXPECT_EQ(val(2), 16);
  EXPECT_EQ(c->notes[0].d, 3.25);
  clickEl(stepChip(2, false));
  EXPECT_EQ(val(2), 15.75);
  EXPECT_NE(c->notes[0].d, 3.25) << "a change applies from the snapshot";
}

TEST_F(ToolDlg, ValueFieldsDragByTheirStepOrAFineStepOverLongRanges) {
  struct drag {
    double step;
    std::function<void(double)> set;
  };
  std::vector<drag> fields;
  hooks.dragNum = [&](ui::El& e, std::function<double()>, std::function<void(double)> set, double step) {
    EXPECT_EQ(e.Class, "ntval");
    fields.push_back({step, set});
  };
  eight();
  select({2});
  ASSERT_TRUE(ntOpen("props"));
  place();
  // pitch, start, length, velocity, chance, repeats; mute has chips.
  ASSERT_EQ(fields.size(), 6u);
  const double want[] = {1, 256.0 / 200, (256 - 0.015625) / 200, 1, 1, 1};
  for (size_t i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(fields[i].step, want[i]) << i;
  fields[1].set(1.3);
  EXPECT_EQ(val(1), 1.296875) << "rounded to 1/64";
  ASSERT_EQ(selectedAt().size(), 1u);
  EXPECT_EQ(c->notes[selectedAt()[0]].t, 1.2969);
  EXPECT_DOUBLE_EQ(ntDragStep({"x", 0, 16, 0.25, 0, {}, {}, ""}), 0.25);
}

TEST_F(ToolDlg, CancelWhileTheEditorShowsAnotherClip) {
  eight();
  auto other = clipOfLen(4, {note(0, 1, 50), note(1, 1, 52)});
  song::noteIds(other->notes);
  t->slots.push_back(other);
  select({0, 1});
  auto before = c->notes;
  ASSERT_TRUE(ntOpen("u"));
  ntSet(0, 1);
  auto preview = c->notes;
  ASSERT_NE(preview.size(), before.size());
  // The editor moves to the other clip; value changes there do nothing to either clip.
  song::selSlot = 1;
  ASSERT_TRUE(ceEditable().ok);
  ce.sel = {other->notes[1].id};
  auto otherBefore = other->notes;
  ntSet(0, 2);
  sameNotes(c->notes, preview, "the hidden clip keeps the preview while open");
  sameNotes(other->notes, otherBefore, "the shown clip");
  screens::closeModal();
  sameNotes(c->notes, before, "the first clip is its old self again");
  sameNotes(other->notes, otherBefore, "the shown clip after the close");
  EXPECT_EQ(ce.sel, (std::unordered_set<uint64_t>{other->notes[1].id})) << "the shown selection stays";
  // A clip that left the song (undo or a load replaced it) is left alone.
  song::selSlot = 0;
  select({0, 1});
  ASSERT_TRUE(ntOpen("u"));
  ntSet(0, 1);
  preview = c->notes;
  auto gone = c;
  t->slots = {other};
  screens::closeModal();
  sameNotes(gone->notes, preview, "not the song's any more");
}

TEST_F(ToolDlg, RowsChipsFieldsAndFooterWhereTheyBelong) {
  eight();
  for (double w : {800.0, 420.0}) {
    SCOPED_TRACE(w);
    winW = w;
    ASSERT_TRUE(ntOpen("a"));  // pattern (4 chips), step (7 chips), gate, range
    place();
    const double W = std::min(520.0, w - 32);
    EXPECT_EQ(screens::modalEl->R.W, W);
    std::vector<ui::El*> bodies = all("mbody");
    ASSERT_EQ(bodies.size(), 1u);
    const ui::El& body = *bodies[0];
    EXPECT_EQ(body.R.Y, 49);
    // Labels at 24, 140 x 28, one row every 36, later rows 32 lower for each wrap of chips.
    std::vector<ui::El*> labels = all("mtext");
    double y = 20;
    size_t li = 0;
    for (size_t i = 0; i < nt.params.size(); i++) {
      const ntParam& p = nt.params[i];
      while (li < labels.size() && labels[li]->Parent != &body) li++;
      ASSERT_LT(li, labels.size());
      const ui::El& l = *labels[li++];
      EXPECT_EQ(l.R.X, 24);
      EXPECT_EQ(l.R.Y, y) << p.name;
      EXPECT_EQ(l.R.W, 140);
      EXPECT_EQ(l.R.H, 28);
      if (!p.opts.empty()) {
        // Chips from 164, 4 apart, a new line 32 lower when one would end past W - 24.
        double x = 164, cy = y;
        int line = 0;
        for (size_t k = 0; k < p.opts.size(); k++) {
          double cw = ui::textW(p.opts[k], screens::chipFont) + 22;
          if (x > 164 && x + cw > W - 24 + 0.5) x = 164, cy += 32, line++;
          ui::El* ch = nullptr;
          for (ui::El* e : all("chip"))
            if (e->R.X == x && e->R.Y == cy && e->R.W == cw) ch = e;
          EXPECT_TRUE(ch) << p.opts[k] << " at " << x << ", " << cy;
          if (ch) { EXPECT_LE(ch->R.X + ch->R.W, W - 24 + 0.5); }
          x += cw + 4;
        }
        y += 36 + 32 * line;
      } else {
        double mw = ui::textW("-", screens::chipFont) + 22;
        ui::El* field = nullptr;
        for (ui::El* e : all("ntval"))
          if (e->R.Y == y) field = e;
        ASSERT_TRUE(field) << p.name;
        EXPECT_EQ(field->R.X, 164 + mw + 4);
        EXPECT_EQ(field->R.W, 160);
        EXPECT_EQ(field->R.H, 28);
        y += 36;
      }
    }
    if (w == 800) { EXPECT_EQ(y, 20 + 36 * 4 + 32) << "the seven grid chips wrap once"; }
    if (w < 800) { EXPECT_GT(y, 20 + 36 * 4 + 32) << "a narrow dialog wraps more"; }
    EXPECT_EQ(body.R.H, y + 8);
    std::vector<ui::El*> feet = all("mfoot");
    ASSERT_EQ(feet.size(), 1u);
    const ui::El& foot = *feet[0];
    EXPECT_EQ(foot.R.Y, 49 + y + 8);
    EXPECT_EQ(foot.R.H, 56);
    EXPECT_EQ(screens::modalH, foot.R.Y + 57);
    ui::El *reset = button("reset"), *accept = button("accept"), *cancel = button("cancel");
    ASSERT_TRUE(reset && accept && cancel);
    EXPECT_EQ(foot.R.X + reset->R.X, 24);
    EXPECT_EQ(foot.R.X + accept->R.X + accept->R.W, W - 16);
    EXPECT_EQ(cancel->R.X + cancel->R.W, accept->R.X - 8);
    screens::closeModal();
  }
}

TEST_F(ToolDlg, ChipsPickOptionsAndResetGoesBackToTheDefaults) {
  eight();
  select({0, 1, 3, 4});
  ASSERT_TRUE(ntOpen("s"));
  place();
  clickEl(chip("down"));
  EXPECT_EQ(val(2), 1);
  // Down: the higher note of each chord starts first.
  EXPECT_EQ(c->notes[0].n, 64);
  EXPECT_EQ(c->notes[0].t, 0);
  clickEl(stepChip(0, true));
  EXPECT_EQ(val(0), 26);
  clickEl(button("reset"));
  EXPECT_EQ(ntVals["s"], (std::vector<double>{25, 0, 0, 0, 0}));
  EXPECT_EQ(screens::modalKind, "ntool");
}

TEST_F(ToolDlg, WhatTheDialogPaints) {
  for (int i = 0; i < 17; i++) ui::pal[size_t(i)] = slots17[i];
  eight();
  ASSERT_TRUE(ntOpen("o"));
  place();
  Pixels px = paint(800, 600);
  // The chosen chip's rim in slot 6, another chip's in slot 4.
  ui::El* sine = chip("sine");
  ui::El* saw = chip("saw");
  ASSERT_TRUE(sine && saw);
  // A one-pixel rim may fall across two pixel rows: a row shows the colour when it holds it at
  // some coverage over the panel's slot 7.
  auto rimAt = [&](const ui::El* e, const char* col) {
    ui::rgba c = ui::parseColor(col), b = ui::parseColor(slots17[7]);
    const double cc[3] = {c.r, c.g, c.b}, bb[3] = {b.r, b.g, b.b};
    int k = 0;
    for (int j = 1; j < 3; j++)
      if (std::abs(cc[j] - bb[j]) > std::abs(cc[k] - bb[k])) k = j;
    int x = int(e->ax + e->R.W / 2);
    for (int y = int(e->ay) - 1; y <= int(e->ay) + 1; y++) {
      auto p = px.at(x, y);
      double a = (p[size_t(k)] / 255.0 - bb[k]) / (cc[k] - bb[k]);
      if (a < 0.3) continue;
      bool same = true;
      for (int j = 0; j < 3; j++) same = same && std::abs(p[size_t(j)] / 255.0 - (bb[j] + a * (cc[j] - bb[j]))) < 0.04;
      if (same) return true;
    }
    return false;
  };
  EXPECT_TRUE(rimAt(sine, slots17[6]));
  EXPECT_TRUE(rimAt(saw, slots17[4]));
  // The value field: slot 4 rim, its text in slot 6; slot 5 while the pointer is over it.
  ui::El* field = all("ntval").at(0);
  EXPECT_TRUE(rimAt(field, slots17[4]));
  int inkText = px.count(int(field->ax + 40), int(field->ay + 6), int(field->ax + 120), int(field->ay + 22),
                         slots17[6], 80);
  EXPECT_GT(inkText, 10) << "the rate's text";
  move(field->ax + 20, field->ay + 14);
  px = paint(800, 600);
  EXPECT_TRUE(rimAt(field, slots17[5]));
  // The primary button's rim in slot 6, the others' in slot 4.
  EXPECT_TRUE(rimAt(button("accept"), slots17[6]));
  EXPECT_TRUE(rimAt(button("cancel"), slots17[4]));
  // Choosing "saw" marks it instead.
  clickEl(saw);
  px = paint(800, 600);
  EXPECT_TRUE(rimAt(chip("saw"), slots17[6]));
  EXPECT_TRUE(rimAt(chip("sine"), slots17[4]));
  ui::uiKit.theme("dark", 1);
}

}  // namespace
