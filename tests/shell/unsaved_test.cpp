// What counts as unsaved on the booted page: a dialog's live preview is not, an accepted edit is,
// and the state a load ends in is the saved one whenever the history's watcher first ticks.
#include "shell/page_fixture.h"

#include "devices/devices.h"
#include "edit/edit.h"
#include "edit/tooldlg.h"
#include "screens/ask.h"
#include "shell/safe.h"
#include "song/project.h"

namespace {

// One note channel whose clip, open in the editor, has notes off the grid, so that quantize's
// first preview moves them.
struct Unsaved : PageTest {
  song::ClipP c;

  void SetUp() override {
    PageTest::SetUp();
    edit::ce = {};
    edit::ntSt = {};
    c = std::make_shared<song::Clip>();
    c->q = 8;
    for (double tt : {0.1, 0.6, 1.05, 2.9}) {
      song::Note x;
      x.t = tt, x.d = 0.4, x.n = 60;
      c->notes.push_back(x);
    }
    song::noteIds(c->notes);
    soleNoteChannel(c);
    place();
    for (int i = 0; i < 12; i++) tick(250);
    shell::markSaved();  // as if this channel had just been saved
    for (int i = 0; i < 12; i++) tick(250);
    ASSERT_FALSE(shell::dirty());
    shell::quitNow = false;
  }
  void TearDown() override {
    screens::closeModal();
    shell::quitNow = false;
    song::tracks.clear();
    song::places.clear();
    PageTest::TearDown();
  }
  std::vector<double> starts() const {
    std::vector<double> s;
    for (const auto& n : c->notes) s.push_back(n.t);
    return s;
  }
};

TEST_F(Unsaved, ClosingTheWindowOverTheNoteToolsAsksOnlyAfterAnAcceptedEdit) {
  struct Case {
    const char* name;
    bool accept;     // the dialog's result is taken before the close
    bool asks;       // the close asks "save changes?"
  };
  for (const Case& k : std::vector<Case>{{"the preview still showing", false, false},
                                        {"the preview accepted", true, true}}) {
    SCOPED_TRACE(k.name);
    std::vector<double> before = starts();
    key("q", false, false, true);  // alt q: quantize over the clip
    tick();
    ASSERT_EQ(screens::modalKind, "ntool");
    ASSERT_NE(starts(), before) << "the first preview moves the notes";
    for (int i = 0; i < 4; i++) tick(250);  // the history waits while the dialog is open
    if (k.accept) {
      edit::ntAccept();
      for (int i = 0; i < 12; i++) tick(250);
    }
    shell::requestQuit();  // what the window's close button does
    EXPECT_EQ(screens::modalKind == "ask" && screens::ask.title == "save changes?", k.asks) << screens::modalKind;
    EXPECT_EQ(shell::quitNow, !k.asks);
    if (!k.accept) { EXPECT_EQ(starts(), before) << "the close cancelled the preview"; }
    screens::closeModal();
    shell::quitNow = false;
  }
}

}  // namespace
