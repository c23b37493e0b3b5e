// The question box as the first dialog after start-up: "save changes?" and "restore your work?"
// show their box, texts and buttons on the painted page, not only the dimmed backdrop.
#include "shell/page_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/store.h"
#include "screens/ask.h"
#include "shell/safe.h"
#include "song/channels.h"
#include "song/project.h"

namespace {

struct FirstAsk : PageTest {
  void SetUp() override {
    PageTest::SetUp();
    // A fresh start: no dialog has been sized yet.
    screens::modalW = screens::modalH = 0;
    for (int i = 0; i < 4; i++) tick(250);
  }
  void TearDown() override {
    screens::closeModal();
    shell::quitNow = false;
    PageTest::TearDown();
  }

  // Colours painted inside a window rectangle (interface pixels at zoom 1).
  std::set<uint32_t> colours(const Pixels& p, const ui::El& e) const {
    std::set<uint32_t> out;
    for (int y = int(e.ay); y < int(e.ay + e.ak * e.R.H); y += 2)
      for (int x = int(e.ax); x < int(e.ax + e.ak * e.R.W); x += 2) {
        auto c = p.at(x, y);
        out.insert(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]));
      }
    return out;
  }

  // The open question is laid out and painted whole: the box at its size inside the window, and
  // every text element (title, lines, button labels) on painted pixels of more than one colour.
  void seen(const std::string& title, size_t lines, const std::vector<std::string>& buttons) {
    for (int i = 0; i < 3; i++) tick(250);
    ASSERT_EQ(screens::modalKind, "ask");
    ASSERT_EQ(screens::ask.title, title);
    const ui::El& box = *screens::modalEl;
    EXPECT_EQ(box.R.W, 520);
    EXPECT_NEAR(box.R.H, 49 + 40 + 23.4 * double(lines) + 56 + 1, 1e-9);
    ui::ui.layoutDone();
    Pixels p = shot();
    ASSERT_GE(box.ax, 0);
    ASSERT_GE(box.ay, 0);
    ASSERT_LE(box.ax + box.ak * box.R.W, p.w);
    ASSERT_LE(box.ay + box.ak * box.R.H, p.h);
    // The box holds the head (title, close button), the body (the lines) and the foot (buttons).
    ASSERT_EQ(box.Kids.size(), 3u);
    std::vector<std::pair<std::string, const ui::El*>> shown;
    shown.push_back({static_cast<const ui::Txt&>(*box.Kids[0]->Kids[0]).S, box.Kids[0]->Kids[0].get()});
    for (auto& k : box.Kids[1]->Kids) shown.push_back({static_cast<const ui::Txt&>(*k).S, k.get()});
    for (auto& k : box.Kids[2]->Kids) shown.push_back({static_cast<const ui::Btn&>(*k).S, k.get()});
    EXPECT_EQ(box.Kids[1]->Kids.size(), lines);
    std::vector<std::string> texts;
    for (auto& [text, e] : shown) {
      texts.push_back(text);
      EXPECT_GT(colours(p, *e).size(), 2u) << "the text \"" << text << "\" is painted";
      EXPECT_GE(e->ax, box.ax) << text;
      EXPECT_LE(e->ax + e->ak * e->R.W, box.ax + box.ak * box.R.W + 0.5) << text;
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), title), texts.end());
    for (auto& b : buttons) EXPECT_NE(std::find(texts.begin(), texts.end(), b), texts.end()) << b;
  }
};

TEST_F(FirstAsk, TheSaveQuestionOnClosingIsShown) {
  song::addChannel(int(song::tracks.size()), false);
  for (int i = 0; i < 12; i++) tick(250);
  ASSERT_TRUE(shell::dirty());
  shell::requestQuit();
  seen("save changes?", 1, {"cancel", "don't save", "save"});
}

TEST_F(FirstAsk, TheRecoveryOfferAfterACrashIsShown) {
  // An autosave left by a process that is gone.
  std::string dir = base::dataDir() + "/recover";
  ::mkdir(dir.c_str(), 0755);
  int64_t pid = 4000000;
  while (song::pidAlive(pid)) pid++;
  song::bytes b = song::projectBytes();
  ASSERT_FALSE(b.empty());
  std::string path = dir + "/" + std::to_string(pid) + "-1000.quorvane";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  shell::recoverOffer();
  seen("restore your work?", 2, {"discard", "restore"});
  ::unlink(path.c_str());
}

// A question asked while another is open closes the first the way any dialog is closed: a button
// of the first that had the keyboard focus loses it (and hears its blur) before the new box is
// built, so neither Enter nor Tab acts from a button that is gone.
TEST_F(FirstAsk, ASecondQuestionClosesTheFirstAndItsFocus) {
  screens::openAsk("first", "first question", {"one line"}, {screens::askBtn{"later", false, {}}, screens::askBtn{"go", true, {}}});
  seen("first question", 1, {"later", "go"});
  ui::ElP btn = screens::modalEl->Kids[2]->Kids[0];
  int blurs = 0;
  btn->Listen("blur", [&blurs](ui::Ev&) { blurs++; });
  ui::ui.setFocus(btn);
  ASSERT_EQ(ui::ui.focus, btn);
  screens::openAsk("second", "second question", {"a", "b"}, {screens::askBtn{"ok", true, {}}});
  EXPECT_EQ(ui::ui.focus, nullptr) << "the first question's button keeps no focus";
  EXPECT_EQ(blurs, 1);
  seen("second question", 2, {"ok"});
  EXPECT_EQ(screens::ask.kind, "second");
}

}  // namespace
