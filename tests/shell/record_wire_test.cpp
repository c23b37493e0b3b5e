// Recording's parts of the booted program: the audio editor's "takes" button, on while the
// selected clip holds takes, and its menu putting the newest take everywhere or flattening the
// comp; the take lanes painted in the takes' own colours.
#include <gtest/gtest.h>

#include "boot.h"
#include "record/recording.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "song/channels.h"
#include "song/transport.h"

namespace {

using song::tracks;

struct RecordWired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    pageFrames(g, in, 3);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    if (shell::mainMenu) shell::mainMenu->close();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  ui::BtnP takesBtn() {
    if (!shell::pg.audioTools) return nullptr;
    for (auto& w : shell::pg.audioTools->Items)
      if (auto b = std::dynamic_pointer_cast<ui::Btn>(w); b && b->S == "takes") return b;
    return nullptr;
  }
  void click(const ui::BtnP& b) {
    ui::Ev e = ui::ui.ev("click");
    ui::ui.dispatch(e, b, true);
  }
  // An audio clip of two takes over 2 s, the second over its second half.
  song::ClipP takesClip() {
    auto c = std::make_shared<song::Clip>();
    c->q = 4;
    c->isAudio = true;
    c->tk = std::make_shared<song::takeSet>();
    for (float v : {0.25f, 0.5f}) {
      auto b = wa::CreateBuffer(1, 96000, 48000);
      std::fill(b->Ch[0].begin(), b->Ch[0].end(), v);
      c->tk->list.push_back(record::newTake(b, 0, 2));
    }
    record::compDefault(*c->tk);
    record::compSet(*c->tk, 0, 0, 1);
    record::compRender(*c);
    return c;
  }
};

TEST_F(RecordWired, TheTakesButtonFollowsTheSelectedClipAndItsMenuActs) {
  ui::BtnP b = takesBtn();
  ASSERT_TRUE(b) << "the audio editor's toolbar carries the takes button";
  EXPECT_FALSE(b->Title.empty());
  const int i = int(tracks.size());
  song::addChannel(i, true);
  song::Track& t = *tracks[size_t(i)];
  ASSERT_TRUE(t.audio);
  t.slots.resize(2);
  t.slots[0] = takesClip();
  // A plain audio clip beside it.
  auto plain = std::make_shared<song::Clip>();
  plain->q = 4;
  plain->isAudio = true;
  plain->audio = wa::CreateBuffer(1, 4800, 48000);
  plain->peaks = song::peaksOf(*plain->audio);
  t.slots[1] = plain;
  song::selectTrack(i);
  song::selSlot = 1;
  shell::setView(song::View::clip);
  pageFrames(g, in, 3);
  EXPECT_FALSE(b->On);
  EXPECT_TRUE(b->Disabled) << "a clip without takes";
  song::selSlot = 0;
  pageFrames(g, in, 3);
  EXPECT_TRUE(b->On);
  EXPECT_FALSE(b->Disabled);
  click(b);
  ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
  std::vector<std::string> rows;
  for (auto& it : shell::mainMenu->items) rows.push_back(it.label + "=" + it.act);
  EXPECT_EQ(rows, (std::vector<std::string>{"newest take everywhere=reset", "flatten comp=flat"}));
  // The newest take everywhere: the second take's level throughout.
  shell::mainMenu->act("reset");
  song::ClipP c = t.slots[0];
  ASSERT_EQ(c->tk->comp.size(), 1u);
  EXPECT_FLOAT_EQ(c->audio->Ch[0][1000], 0.5f);
  shell::mainMenu->close();
  click(b);
  ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
  shell::mainMenu->act("flat");
  EXPECT_FALSE(c->tk) << "flattened: plain audio";
  EXPECT_EQ(record::takeCount(*c), 0);
  pageFrames(g, in, 2);
  EXPECT_FALSE(b->On);
}

TEST_F(RecordWired, TakeLanesAskTheEditorForTheTakesColours) {
  ASSERT_TRUE(record::hooks.waveColor) << "the program fills the takes' colour";
  auto buf = wa::CreateBuffer(1, 4800, 48000);
  EXPECT_EQ(record::hooks.waveColor(buf, "#123456", 0.5), "#123456") << "no colours computed yet: the fallback";
}

}  // namespace
