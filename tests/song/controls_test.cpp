// What the transport bar and the rename field ask of the song: the master level, the typed tempo,
// the signature submenu rows and a channel rename.
#include "fixture.h"

#include "base/settings.h"
#include "base/toast.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/widgets.h"

using namespace song;
using namespace qvtest;

// Feeds values through the controls and reads back what the song, its labels and the notice text
// then hold. The text field follows one path: open it, set its text, then call endRename with true
// to commit or false to cancel. A channel name reaches the song only through the hook that SetUp
// installs. The master level and that hook outlive a test, so TearDown sets 0.7 again and clears
// the hook.
struct Controls : SongTest {
  void SetUp() override {
    SongTest::SetUp();
    ui::ui = ui::UI{};
    ui::ui.init();
    ui::initRename();
    ui::fieldHook.renameChannel = song::renameChannel;
    base::noticeText.clear();
  }
  void TearDown() override {
    song::setMaster(0.7);
    ui::fieldHook = {};
    SongTest::TearDown();
  }
};

TEST_F(Controls, TheMasterLevelReachesTheMasterGain) {
  registerDc();
  auto t = addTrack("a", "td-1");
  buildTrack(*t);
  song::setMaster(0.2);
  EXPECT_EQ(base::masterLevel, 0.2);
  auto s = renderLeft(0, 24000);
  EXPECT_NEAR(s.back(), 0.2, 1e-3);
  EXPECT_GT(s[200], 0.5);  // it glides (time constant 0.02 s), it does not jump
  // Levels outside 0 to 1 are clamped, not refused.
  song::setMaster(7);
  EXPECT_EQ(base::masterLevel, 1);
  song::setMaster(-1);
  EXPECT_EQ(base::masterLevel, 0);
}

TEST_F(Controls, TypedTempo) {
  auto el = ui::newEl("span");
  // The field opens at ax, not at the element's own X of 0, and its width grows from 64 to the
  // minimum of 72.
  el->R = {0, 0, 64, 20};
  el->ax = 100;
  el->ay = 10;
  el->ak = 1;
  struct Case {
    const char* typed;
    double bpm;
    const char* notice;
  };
  // A number above the range is still applied, clamped to 300, with a notice. Zero, text and
  // "1e400", which is too large for a double, leave the tempo at 140.
  std::vector<Case> cases = {
      {"128", 128, ""},           {" 92.5 bpm ", 92.5, ""},   {"1e2", 100, ""},
      {"400", 300, "the tempo goes from 20 to 300 bpm"},
      {"abc", 140, "type a tempo, like 128 or 92.5"},
      {"0", 140, "type a tempo, like 128 or 92.5"},
      {"1e400", 140, "type a tempo, like 128 or 92.5"},
  };
  for (auto& k : cases) {
    // Set again for each case, so that a refused entry shows as 140 and not as the tempo of the
    // case before.
    bpm = baseBpm = 140;
    base::noticeText.clear();
    typeTempo(*el);
    ASSERT_TRUE(ui::renameOpen) << k.typed;
    EXPECT_EQ(ui::renameIn->value(), "140") << k.typed;
    EXPECT_EQ(ui::renameIn->R.X, 100);
    EXPECT_EQ(ui::renameIn->R.W, 72);  // at least 72 wide
    ui::renameIn->setValue(k.typed);
    ui::endRename(true);
    EXPECT_EQ(bpm, k.bpm) << k.typed;
    EXPECT_EQ(base::noticeText, k.notice) << k.typed;
  }
  // Cancelled: nothing changes.
  typeTempo(*el);
  ui::renameIn->setValue("99");
  ui::endRename(false);
  EXPECT_EQ(bpm, 140);
  // While the tempo follows the MIDI clock only a notice comes.
  clockFollow = true;
  typeTempo(*el);
  EXPECT_FALSE(ui::renameOpen);
  EXPECT_EQ(base::noticeText, "the tempo follows the midi clock");
  clockFollow = false;
}

TEST_F(Controls, SignatureRows) {
  // The mark at bar 8 must light exactly one row, the 7/8 one.
  setSigMark(8, 7, 8);
  auto rows = sigItems(8);
  ASSERT_EQ(rows.size(), sigChoices.size());
  int on = 0;
  for (size_t i = 0; i < rows.size(); i++) {
    EXPECT_EQ(rows[i].label, sigText(sigChoices[i].first, sigChoices[i].second));
    if (rows[i].on) {
      on++;
      EXPECT_EQ(rows[i].num, 7);
      EXPECT_EQ(rows[i].den, 8);
    }
  }
  EXPECT_EQ(on, 1);
  // Bar 0 lies before the mark, so the 7/8 must not reach back to it.
  auto first = sigItems(0);
  for (auto& r : first)
    if (r.on) {
      EXPECT_EQ(r.label, "4/4");
    }
}

TEST_F(Controls, ARenameReachesTheChannelAndItsLabels) {
  auto t = addTrack("bass", "tr-1");
  buildTrack(*t);
  auto label = std::make_shared<ui::Txt>();
  label->S = "bass";
  ASSERT_TRUE(t->instDev && t->instDev->inst);
  t->instDev->inst->label = label;
  struct Case {
    const char* typed;
    bool commit;
    const char* want;
  };
  // The cases build on each other: the first sets "lead", trimmed of its spaces, and the blank,
  // cancelled and unchanged entries after it must all leave that name.
  std::vector<Case> cases = {
      {"  lead  ", true, "lead"}, {"   ", true, "lead"}, {"pad", false, "lead"}, {"lead", true, "lead"},
  };
  for (auto& k : cases) {
    // endRename puts this back to -1, so the channel has to be named again before each opening.
    ui::renameTrack = 0;
    ui::showRename(t->name, nullptr, 0, 0, 100);
    ui::renameIn->setValue(k.typed);
    ui::endRename(k.commit);
    EXPECT_EQ(t->name, k.want) << k.typed;
    EXPECT_EQ(label->S, k.want) << k.typed;
    EXPECT_EQ(ui::renameTrack, -1);
  }
  // A label with a text function keeps showing what the function gives.
  label->Fn = [] { return std::string("fixed"); };
  // The name changes, but the label's stored text stays "lead" because its function decides what
  // is shown.
  renameChannel(0, "keys");
  EXPECT_EQ(t->name, "keys");
  EXPECT_EQ(label->S, "lead");
  renameChannel(5, "nobody");  // no such channel
  renameChannel(-1, "nobody");
  EXPECT_EQ(t->name, "keys");
}
