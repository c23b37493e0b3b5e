// The clip's follow dialog in the booted program on its demo song: its rows lie one under the
// other in every mode and look, and a press on a chip or a stepper of a row changes what that row
// says (the rows were drawn over each other and a press landed on the row drawn last).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boot.h"
#include "screens/screens.h"
#include "shell/clipdlg.h"
#include "shell/hooks.h"
#include "shell/shell.h"
#include "song/follow.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/ui.h"

namespace {

struct FollowDialog : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  song::ClipP clip;

  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
    plat::setWindowSize(1440, 900);
    frames();
    for (size_t i = 0; i < song::tracks.size(); i++)
      if (song::tracks[i]->name == "sub") song::selTrack = int(i);
    ASSERT_EQ(song::tracks[size_t(song::selTrack)]->name, "sub");
    song::selSlot = 0;
    clip = song::tracks[size_t(song::selTrack)]->slots[0];
    ASSERT_TRUE(clip);
  }
  void TearDown() override {
    if (!screens::modalKind.empty()) screens::closeModal();
    ui::uiKit.theme("dark", 1);
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }

  void open(const std::string& mode) {
    if (!screens::modalKind.empty()) screens::closeModal();
    shell::act("follow");
    ASSERT_EQ(screens::modalKind, "follow");
    clip->fa->mode = mode;
    screens::modalDirty = true;
    frames();
    ui::ui.layoutDone();
  }

  // The row of a label: the label's element and the chips after it, up to the next label. A
  // label tells its text in its tooltip ("time: ...").
  struct Row {
    ui::El* label = nullptr;
    std::vector<ui::El*> chips;
  };
  static bool isLabel(const ui::El& e) { return e.Class == "mtext" && e.Title.find(": ") != std::string::npos; }
  static Row row(const std::string& name) {
    Row r;
    for (auto& k : screens::modalEl->Kids) {
      if (isLabel(*k)) {
        if (r.label) break;
        if (k->Title.rfind(name + ": ", 0) == 0) r.label = k.get();
      } else if (r.label && k->Class == "chip") {
        r.chips.push_back(k.get());
      }
    }
    return r;
  }
  // A press and release at the centre of an element, through the element tree.
  void press(const ui::El& e) {
    double x = e.ax + e.ak * e.R.W / 2, y = e.ay + e.ak * e.R.H / 2;
    pointerDown(x, y);
    pointerUp();
    frames(1);
    ui::ui.layoutDone();
  }
};

TEST_F(FollowDialog, RowsLieOneUnderTheOtherInEveryModeAndLook) {
  struct Case {
    const char* theme;
    const char* mode;
  } cases[] = {{"dark", "time"}, {"dark", "linked"}, {"dark", "end"},
               {"light", "time"}, {"light", "linked"}, {"light", "end"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.theme) + ", " + k.mode);
    ui::uiKit.theme(k.theme, 1);
    open(k.mode);
    const auto& kids = screens::modalEl->Kids;
    ASSERT_GT(kids.size(), 20u);
    for (size_t i = 0; i < kids.size(); i++) {
      const ui::Rect& a = kids[i]->R;
      EXPECT_GE(a.X, 0);
      EXPECT_GE(a.Y, 0);
      EXPECT_LE(a.X + a.W, screens::modalW) << kids[i]->Class << " " << kids[i]->Title;
      EXPECT_LE(a.Y + a.H, screens::modalH) << kids[i]->Class << " " << kids[i]->Title;
      if (kids[i]->Class == "chip") EXPECT_LE(a.X + a.W, screens::modalW - 24) << "a chip past the wrap";
      for (size_t j = i + 1; j < kids.size(); j++) {
        const ui::Rect& b = kids[j]->R;
        bool apart = a.X + a.W <= b.X || b.X + b.W <= a.X || a.Y + a.H <= b.Y || b.Y + b.H <= a.Y;
        EXPECT_TRUE(apart) << kids[i]->Class << " " << kids[i]->Title << " (" << a.X << ", " << a.Y << ") and "
                           << kids[j]->Class << " " << kids[j]->Title << " (" << b.X << ", " << b.Y << ")";
      }
    }
    // The rows in their order, each label a row below the one before; the nine actions wrap.
    double last = -1;
    for (const char* name : {"time", "action a", "action b", "chance"}) {
      Row r = row(name);
      ASSERT_TRUE(r.label) << name;
      EXPECT_GE(r.label->R.Y, last + 36) << name;
      last = r.label->R.Y;
    }
    EXPECT_EQ(row("action a").chips.size(), 9u);
    EXPECT_EQ(row("action b").label->R.Y - row("action a").label->R.Y, 36 + 32) << "one wrapped line of actions";
  }
}

TEST_F(FollowDialog, APressOnARowChangesThatRow) {
  open("time");
  const char* const acts[] = {"none", "stop", "again", "previous", "next", "first", "last", "any", "other"};
  struct Case {
    std::string row;
    size_t chip;
    std::function<bool(const song::followT&)> took;
    std::string what;
  };
  std::vector<Case> cases = {
      {"bars", 1, [](const song::followT& f) { return f.bars == 2; }, "bars 2 after its +"},
      {"beats", 1, [](const song::followT& f) { return f.beats == 1; }, "beats 1 after its +"},
      {"chance", 0, [](const song::followT& f) { return f.pa == 95; }, "a 95% after its -"},
  };
  for (size_t i = 0; i < 9; i++) {
    std::string a = acts[i];
    cases.push_back({"action a", i, [a](const song::followT& f) { return f.a == a; }, "a " + a});
    cases.push_back({"action b", i, [a](const song::followT& f) { return f.b == a; }, "b " + a});
  }
  // The mode chips last: "linked" and "clip end" take the bars and beats rows away.
  cases.push_back({"time", 1, [](const song::followT& f) { return f.mode == "linked"; }, "linked"});
  cases.push_back({"time", 2, [](const song::followT& f) { return f.mode == "end"; }, "clip end"});
  cases.push_back({"time", 0, [](const song::followT& f) { return f.mode == "time"; }, "bars + beats"});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Row r = row(k.row);
    ASSERT_TRUE(r.label);
    ASSERT_GT(r.chips.size(), k.chip);
    song::followT before = *clip->fa;
    press(*r.chips[k.chip]);
    EXPECT_TRUE(k.took(*clip->fa));
    // The other action row is as it was.
    if (k.row == "action a") EXPECT_EQ(clip->fa->b, before.b);
    if (k.row == "action b") EXPECT_EQ(clip->fa->a, before.a);
  }
}

}  // namespace
