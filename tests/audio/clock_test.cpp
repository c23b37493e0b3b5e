// The audio time of a wall-clock instant before any output has run: the engine's own context keeps
// the time (notes played then are placed by it). Its own binary, so no output of another test has
// run in the process.
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "song/song.h"
#include "wa/wa.h"

TEST(AudioClock, WithoutAnOutputTheEnginesContextKeepsTheTime) {
  song::ac = wa::NewOffline(2, 48000, 48000);
  auto buf = wa::CreateBuffer(2, 48000, 48000);
  song::ac->RenderRange(*buf, 0, 38 * 128);
  ASSERT_GT(song::ac->CurrentTime(), 0.1);
  EXPECT_DOUBLE_EQ(audio::acAt(audio::wallNs()), song::ac->CurrentTime());
  song::ac = nullptr;
  EXPECT_EQ(audio::acAt(audio::wallNs()), 0) << "no context at all: time 0";
}
