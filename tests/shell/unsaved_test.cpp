// What counts as unsaved on the booted page: a dialog's live preview is not, an accepted edit is,
// and the state a load ends in is the saved one whenever the history's watcher first ticks.
#include "shell/page_fixture.h"

#include "base/safewrite.h"
#include "devices/devices.h"
#include "edit/edit.h"
#include "edit/tooldlg.h"
#include "screens/ask.h"
#include "shell/safe.h"
#include "song/project.h"
#include "drain.h"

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

// The autosave goes on under a dialog that shows nothing on the song (the settings, left open),
// and waits under the note tools, whose preview is no state of the song's: a copy made then would
// hold the preview under the signature of the state before it, and keep it once cancelled.
TEST_F(Unsaved, TheAutosaveGoesOnUnderTheSettingsAndWaitsUnderAPreview) {
  // The page run for ms of interface time, each copy's writer waited for.
  auto run = [&](double ms) {
    for (double t = 0; t < ms; t += 250) {
      tick(250);
      ASSERT_TRUE(drainUntil([] { return !shell::autoBusy; }));
    }
  };
  auto copiedName = [] {
    auto head = base::packFileHead(shell::autoPath);
    if (!head) return std::string("no copy");
    auto [ts, ok] = head->Arr("tracks");
    const base::Obj* t = ok && !ts->empty() ? (*ts)[0].obj() : nullptr;
    return t ? t->Str("name").first : std::string("no channel");
  };
  song::tracks[0]->name = "under the settings";
  base::changeMark = true;
  run(1000);  // the history's snapshot
  ASSERT_TRUE(shell::dirty());
  key("F10");
  tick();
  ASSERT_EQ(screens::modalKind, "settings");
  run(12000);
  EXPECT_TRUE(shell::autoSig == shell::curSig) << "a copy while the settings are open";
  EXPECT_EQ(copiedName(), "under the settings");
  screens::closeModal();
  tick();

  // A change, then the note tools' preview before the next copy is due.
  song::tracks[0]->name = "under the preview";
  base::changeMark = true;
  run(1000);
  const shell::sigT before = shell::autoSig;
  ASSERT_FALSE(before == shell::curSig);
  const std::vector<double> real = starts();
  key("q", false, false, true);
  tick();
  ASSERT_EQ(screens::modalKind, "ntool");
  ASSERT_NE(starts(), real);
  run(45000);
  EXPECT_TRUE(shell::autoSig == before) << "no copy of the preview";
  EXPECT_EQ(copiedName(), "under the settings");
  screens::closeModal();  // cancels the preview
  tick();
  ASSERT_EQ(starts(), real);
  run(45000);
  EXPECT_TRUE(shell::autoSig == shell::curSig) << "the copy once the preview is gone";
  EXPECT_EQ(copiedName(), "under the preview");
}

}  // namespace
