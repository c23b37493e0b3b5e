// A fresh song with one editable note channel whose first slot holds the clip under edit, and a
// fresh editor state.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/jobs.h"
#include "edit/edit.h"
#include "song/fixture.h"
#include "ui/ui.h"

namespace qvtest {

struct EditFixture : ::testing::Test {
  song::TrackP t;
  song::ClipP c;
  std::vector<std::pair<double, double>> ons;  // audition notes on (pitch, velocity)
  std::vector<double> offs;
  std::vector<Hit> trig;

  void SetUp() override {
    resetSong();
    edit::rollUp();
    edit::ce = {};
    edit::hooks = {};
    edit::edSt = {};
    base::changeMark = false;
    t = addTrack("keys", "tr-1");
    t->inst = std::make_shared<devices::Inst>();
    t->inst->noteOn = [this](double p, double v) { ons.push_back({p, v}); };
    t->inst->noteOff = [this](double p) { offs.push_back(p); };
    t->inst->trigger = [this](double p, double v, double s, double d) { trig.push_back({p, v, s, d}); };
    c = clipOfLen(16);
    t->slots = {c};
    song::selTrack = 0;
    song::selSlot = 0;
  }
  void TearDown() override { edit::rollUp(); }

  // A pad channel: pads lo..hi named "p<pad>".
  void pads(int lo, int hi) {
    t->grid = true;
    auto r = std::make_shared<devices::NoteRange>();
    r->lo = lo;
    r->hi = hi;
    for (int p = lo; p <= hi; p++) r->names.push_back("p" + std::to_string(p));
    t->inst->notes = r;
  }
  edit::ceRows rows(bool fold = false) const { return edit::buildRows(t.get(), c.get(), fold); }
  void setNotes(std::vector<song::Note> ns) {
    c->notes = std::move(ns);
    song::noteIds(c->notes);
    edit::ce.clip = c;
    edit::ce.sel = {};
  }
  // Selects the notes at these positions of the clip's list.
  void select(std::vector<size_t> idx) {
    song::noteIds(c->notes);
    edit::ce.clip = c;
    edit::ce.sel = {};
    for (size_t i : idx) edit::ce.sel.insert(c->notes.at(i).id);
  }
  bool selected(size_t i) const { return edit::ce.sel.count(c->notes.at(i).id) > 0; }
};

// A pointer event at a canvas position (the editor's handlers read it as canvas pixels when no
// canvas is bound).
inline ui::Ev ptrAt(double x, double y, int button = 0) {
  ui::Ev e;
  e.X = x;
  e.Y = y;
  e.Button = button;
  return e;
}

// A note as (start, length, pitch) for tables.
struct tdp {
  double t, d, n;
};

inline std::vector<song::Note> notesOf(std::vector<tdp> v) {
  std::vector<song::Note> out;
  for (auto& x : v) out.push_back(note(x.t, x.d, x.n));
  return out;
}

inline std::string show(const std::vector<song::Note>& ns) {
  std::string s;
  char b[96];
  for (auto& n : ns) {
    std::snprintf(b, sizeof b, "(%g %g %g) ", n.t, n.d, n.n);
    s += b;
  }
  return s;
}

inline void expectNotes(const std::vector<song::Note>& got, std::vector<tdp> want) {
  ASSERT_EQ(got.size(), want.size()) << show(got);
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_NEAR(got[i].t, want[i].t, 1e-9) << i << ": " << show(got);
    EXPECT_NEAR(got[i].d, want[i].d, 1e-9) << i << ": " << show(got);
    EXPECT_NEAR(got[i].n, want[i].n, 1e-9) << i << ": " << show(got);
  }
}

}  // namespace qvtest
