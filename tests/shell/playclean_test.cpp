// Playing the demo song is no edit: after a few bars and a stop the project is as it was opened,
// with nothing to undo and no unsaved change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "boot.h"
#include "shell/safe.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

// Where two snapshots part, with some text on either side.
std::string firstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  size_t from = i > 120 ? i - 120 : 0;
  return "at " + std::to_string(i) + ":\n  before: " + a.substr(from, 240) + "\n  after:  " + b.substr(from, 240);
}

TEST(PlayClean, PlayingTheDemoChangesNothingInTheProject) {
  shell::game g;
  plat::headless::Input in;
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in, true);
  ASSERT_FALSE(song::tracks.empty()) << "the demo song is open";
  pageFrames(g, in, 10);
  const std::string before = song::snapshot();
  ASSERT_FALSE(shell::dirtyNow()) << "fresh from the demo";
  song::play(-1, true);
  // Four seconds of frames on the pinned clock, each with its 16 ms of sound rendered as an output
  // renders it: the steps sound, the devices play and their panels paint.
  std::vector<float> buf(2 * 768);
  const double t0 = song::acNow();
  for (int i = 0; i < 250; i++) {
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
  }
  ASSERT_GT(song::acNow(), t0 + 3) << "the song's clock ran";
  song::stop();
  pageFrames(g, in, 200);
  const std::string after = song::snapshot();
  EXPECT_TRUE(before == after) << firstDifference(before, after);
  EXPECT_FALSE(shell::dirtyNow()) << "playing is not an unsaved change";
  plat::headless::stop();
}

}  // namespace
