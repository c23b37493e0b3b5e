// The note tools dialog on the booted page: "alt q" opens quantize from the editor, Escape and
// the buttons close it, a drag on a value field moves by the field's step, and accepting makes
// one step in the song's history while cancelling makes none.
#include "shell/page_fixture.h"

#include "devices/devices.h"

#include "edit/edit.h"
#include "edit/tooldlg.h"
#include "song/project.h"

using namespace edit;

namespace {

struct ToolPage : PageTest {
  song::TrackP t;
  song::ClipP c;

  void SetUp() override {
    PageTest::SetUp();
    ce = {};
    ntVals.clear();
    c = std::make_shared<song::Clip>();
    c->q = 8;
    for (auto [tt, n] : {std::pair{0.1, 60.0}, {0.6, 64.0}, {1.05, 62.0}, {2.9, 67.0}}) {
      song::Note x;
      x.t = tt, x.d = 0.4, x.n = n;
      c->notes.push_back(x);
    }
    song::noteIds(c->notes);
    t = soleNoteChannel(c);
    settle();
  }
  void TearDown() override {
    screens::closeModal();
    song::tracks.clear();
    song::places.clear();
    PageTest::TearDown();
  }
  // Frames until the history has seen the state (its watcher runs every 250 ms).
  void settle() {
    place();
    for (int i = 0; i < 12; i++) tick(250);
  }
  static ui::El* find(const ui::ElP& e, const std::string& cls) {
    if (e->Class == cls) return e.get();
    for (const auto& k : e->Kids)
      if (ui::El* f = find(k, cls)) return f;
    return nullptr;
  }
  static std::vector<ui::El*> buttons() {
    std::vector<ui::El*> out;
    if (ui::El* f = find(screens::modalEl, "mfoot"))
      for (const auto& k : f->Kids)
        if (k->Class == "tb") out.push_back(k.get());
    return out;
  }
  std::vector<double> starts() const {
    std::vector<double> s;
    for (const auto& n : c->notes) s.push_back(n.t);
    return s;
  }
};

TEST_F(ToolPage, AltQOpensQuantizeAndEscapeCancels) {
  auto before = starts();
  size_t steps = song::hist.undo.size();
  key("q", false, false, true);
  tick();
  ASSERT_EQ(screens::modalKind, "ntool");
  ASSERT_TRUE(nt.tool);
  EXPECT_EQ(nt.tool->key, "q");
  EXPECT_EQ(starts(), (std::vector<double>{0, 0.5, 1, 3})) << "the first preview snaps every note";
  ui::El* field = find(screens::modalEl, "ntval");
  ASSERT_TRUE(field);
  key("Escape");
  tick();
  EXPECT_EQ(screens::modalKind, "");
  EXPECT_EQ(starts(), before);
  settle();
  EXPECT_EQ(song::hist.undo.size(), steps) << "a cancel leaves no step";
}

TEST_F(ToolPage, AcceptIsOneUndoStepAndADragMovesByTheFieldsStep) {
  std::string snap = song::snapshot();
  size_t steps = song::hist.undo.size();
  ASSERT_TRUE(ntOpen("o"));  // lfo: target, shape, then the rate field
  tick();
  ui::El* field = find(screens::modalEl, "ntval");
  ASSERT_TRUE(field);
  EXPECT_EQ(ntVals["o"][2], 1);
  // Dragging up by 3 pixels adds 0.75 at 0.25 a pixel; half a pixel more is rounded away.
  ui::pt p = centre(*field);
  down(p.x, p.y);
  for (double dy : {1.0, 2.0, 3.0, 3.2}) {
    ui::ui.pointerMove(p.x, p.y - dy * field->ak);
    tick();
  }
  up();
  EXPECT_EQ(ntVals["o"][2], 1.75);
  // Many frames with the dialog open: the history waits for it.
  for (int i = 0; i < 12; i++) tick(250);
  EXPECT_EQ(song::hist.undo.size(), steps);
  std::vector<ui::El*> b = buttons();
  ASSERT_EQ(b.size(), 3u);
  click(*b[1]);  // accept
  EXPECT_EQ(screens::modalKind, "");
  std::string after = song::snapshot();
  EXPECT_NE(after, snap);
  settle();
  EXPECT_EQ(song::hist.undo.size(), steps + 1);
  song::undo();
  EXPECT_EQ(song::snapshot(), snap);
}

}  // namespace
