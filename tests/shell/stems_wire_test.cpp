// The stem split through the booted program: the clip menu's row reaches the job, the menu offers
// cancelling while it runs and the job gives the notice, and a 48 kHz clip becomes four channels
// of its length after the source, which is muted.
#include <gtest/gtest.h>

#include "aclip/aclip.h"
#include "base/toast.h"
#include "boot.h"
#include "drain.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/channels.h"
#include "song/project.h"
#include "stems/fix.h"
#include "views/actions.h"
#include "views/hooks.h"

namespace {

using song::tracks;

struct StemsWired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    ASSERT_FALSE(screens::splashOn);
  }
  void TearDown() override {
    aclip::stemCancel();
    drainUntil([] { return aclip::stemTasks() == 0; });
    shell::closeSub();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  // An audio channel at the end of the song with 3 s of a 48 kHz stereo tone in slot 0.
  int audioChannel() {
    const int i = int(tracks.size());
    song::addChannel(i, true);
    auto c = std::make_shared<song::Clip>();
    c->q = 4;
    c->isAudio = true;
    c->audio = wa::CreateBuffer(2, 48000 * 3, 48000);
    for (int ch = 0; ch < 2; ch++)
      for (size_t k = 0; k < c->audio->Ch[size_t(ch)].size(); k++)
        c->audio->Ch[size_t(ch)][k] = float(0.4 * std::sin(2 * M_PI * (330 + 110 * ch) * double(k) / 48000));
    c->peaks = song::peaksOf(*c->audio);
    tracks[size_t(i)]->slots = {c};
    return i;
  }
  // The clip menu's row of that label, as the menu shows it.
  static views::MItem row(int c, const std::string& label) {
    for (auto& it : views::clipRows(c, 0))
      if (it.label == label) return it;
    return {};
  }
};

}  // namespace

TEST_F(StemsWired, TheClipMenuSplitsIntoStems) {
  for (const base::SeamBase* s : std::initializer_list<const base::SeamBase*>{
           &views::hooks.splitStems, &views::hooks.stemBusy, &views::hooks.stemCancel})
    EXPECT_TRUE(s->filled()) << s->nm;
  NEED_ORT();
  stemfix::install(stems::stemUserDir(), "c");  // long enough to cancel
  const int i = audioChannel();
  const size_t before = tracks.size();

  views::MItem split = row(i, "split into stems");
  ASSERT_TRUE(split.run);
  EXPECT_FALSE(split.disabled);
  EXPECT_FALSE(row(i, "cancel stem split").run);
  split.run();
  EXPECT_TRUE(aclip::stemBusy());
  EXPECT_EQ(base::noticeText, "splitting into stems");
  // While it runs: the cancel row instead, whose notice comes from the job.
  EXPECT_FALSE(row(i, "split into stems").run);
  views::MItem cancel = row(i, "cancel stem split");
  ASSERT_TRUE(cancel.run);
  cancel.run();
  EXPECT_EQ(base::noticeText, "stem split cancelled");
  EXPECT_FALSE(aclip::stemBusy());
  ASSERT_TRUE(drainUntil([] { return aclip::stemTasks() == 0; }));
  EXPECT_EQ(base::noticeText, "stem split cancelled");
  EXPECT_EQ(tracks.size(), before);


  // With the quick model the split goes through.
  stemfix::install(stems::stemUserDir(), "a");
  row(i, "split into stems").run();
  ASSERT_TRUE(drainUntil([] { return !aclip::stemBusy() && aclip::stemTasks() == 0; }));
  EXPECT_EQ(base::noticeText, "split into stems, the source channel is muted");
  ASSERT_EQ(tracks.size(), before + 4);
  EXPECT_TRUE(tracks[size_t(i)]->mute);
  const char* names[] = {"vocals", "drums", "bass", "other"};
  for (int l = 0; l < 4; l++) {
    SCOPED_TRACE(names[l]);
    song::Track& n = *tracks[size_t(i + 1 + l)];
    EXPECT_EQ(n.name, names[l]);
    EXPECT_TRUE(n.audio);
    ASSERT_FALSE(n.slots.empty());
    ASSERT_TRUE(n.slots[0] && n.slots[0]->audio);
    EXPECT_EQ(n.slots[0]->audio->Length(), 48000 * 3);
    EXPECT_EQ(n.slots[0]->audio->SampleRate, 48000);
    EXPECT_EQ(n.slots[0]->audio->NumberOfChannels(), 2);
  }
  EXPECT_EQ(song::selTrack, i + 1);
  // The new channels are part of the song: a frame of the page paints them.
  pageFrames(g, in, 2);
}
