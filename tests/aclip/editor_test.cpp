// The audio clip editor's geometry, fade handle and marker hit rules, and the fade curve points.
#include "aclip/aclip.h"
#include "song/fixture.h"

using namespace song;
using namespace qvtest;

namespace {

ClipP clipOf(double secs, double q) {
  auto c = clipOfLen(q);
  c->isAudio = true;
  c->audio = wa::CreateBuffer(1, int(secs * 48000), 48000);
  return c;
}

struct Editor : SongTest {
  void SetUp() override {
    SongTest::SetUp();
    bpm = baseBpm = 120;
    aclip::audEd = {};
  }
};

}  // namespace

TEST_F(Editor, Geometry) {
  struct Case {
    double q, W, H;
    size_t takes;
    double steps, step, cw, ch, bottom;
  } cases[] = {
      {16, 1000, 400, 0, 64, 16, 64 + 64 * 16 + 16, 392, 376},
      {4, 1000, 400, 0, 16, 57, 64 + 16 * 57 + 16, 392, 376},
      {16, 1000, 100, 0, 64, 16, 1104, 120, 104},
      {16, 1000, 400, 2, 64, 16, 1104, 48 * 2 + 16 + 264 + 8, 264},
      {16, 1000, 200, 3, 64, 16, 1104, 48 * 3 + 16 + 136 + 8, 136},
      {0.01, 1000, 400, 0, 1, 920, 64 + 920 + 16, 392, 376},
  };
  for (auto& k : cases) {
    auto c = clipOfLen(k.q);
    auto g = aclip::audGeomOf(c.get(), k.W, k.H, k.takes);
    EXPECT_EQ(g.steps, k.steps) << k.q;
    EXPECT_EQ(g.step, k.step) << k.q;
    EXPECT_EQ(g.cw, k.cw) << k.q;
    EXPECT_EQ(g.ch, k.ch) << k.q << " " << k.takes;
    EXPECT_EQ(g.bottom, k.bottom) << k.q << " " << k.takes;
    EXPECT_EQ(g.mid, (40 + g.bottom) / 2);
    EXPECT_EQ(g.half, (g.bottom - 40) / 2);
  }
  EXPECT_EQ(aclip::audGeomOf(nullptr, 1000, 400, 0).steps, 16);
}

TEST_F(Editor, FadeHandlesAndZones) {
  // 2 s of audio in a 4-beat clip at 120 bpm: the audio spans beats 0..4, x 64..1088 at 64 px a beat.
  auto c = clipOf(2, 4);
  auto g = aclip::audGeomOf(c.get(), 1000, 400, 0);
  ASSERT_EQ(g.step, 57);
  const double beat = 4 * g.step;
  auto [xi, xo] = aclip::audFadeX(*c, g);
  EXPECT_EQ(xi, 64);
  EXPECT_EQ(xo, 64 + 4 * beat);
  struct Hit {
    double x, y;
    const char* want;
  } hits[] = {
      {64, 40, "fi"},   {70, 46, "fi"},  {64, 47, ""},  {64, 33, ""},
      {71, 40, ""},     {64 + 4 * beat - 6, 40, "fo"},
  };
  for (auto& h : hits) EXPECT_EQ(aclip::audFadeHit(*c, g, h.x, h.y), h.want) << h.x << " " << h.y;
  // Handles within 6 px of each other: the nearer wins, a tie goes to "fi".
  c->a = std::make_shared<AudioEdit>();
  c->a->fi = 0.995;
  c->a->fo = 1.0;  // handles at beats 1.99 and 2, under 3 px apart
  std::tie(xi, xo) = aclip::audFadeX(*c, g);
  EXPECT_EQ(aclip::audFadeHit(*c, g, (xi + xo) / 2, 40), "fi");
  EXPECT_EQ(aclip::audFadeHit(*c, g, xo - 1, 40), "fo");
  EXPECT_EQ(aclip::audFadeZone(*c, g, 100, 200), "fi");
  EXPECT_EQ(aclip::audFadeZone(*c, g, xo + 20, 200), "fo");
  c->a->fi = 0.1;
  c->a->fo = 0.1;
  EXPECT_EQ(aclip::audFadeZone(*c, g, 64 + 2 * beat, 200), "") << "between the fades";
  EXPECT_EQ(aclip::audFadeZone(*c, g, 64 + 2, 380), "") << "below the wave";
  // A fade-in longer than the clip has its handle at the clip end.
  c->a->fi = 10;
  EXPECT_EQ(aclip::audFadeX(*c, g).first, 64 + 4 * beat);
}

TEST_F(Editor, MarkerHits) {
  auto c = clipOf(4, 8);
  auto g = aclip::audGeomOf(c.get(), 1000, 400, 0);
  c->a = std::make_shared<AudioEdit>();
  EXPECT_EQ(aclip::audWarpHit(*c, g, 64, 100), -1) << "not warped";
  c->a->warp = {{0, 0}, {1, 2}, {1.01, 2.2}, {4, 8}};
  const double ppb = 4 * g.step;
  struct Hit {
    double x, y;
    int want;
  } hits[] = {
      {64, 100, 0},
      {64 + 2 * ppb + 5, 100, 1},
      {64 + 2 * ppb + 6, 100, -1},
      {64 + 2 * ppb, 23, -1},
      {64 + 2 * ppb, g.bottom + 1, -1},
      {64 + 8 * ppb, 30, 3},
  };
  for (auto& h : hits) EXPECT_EQ(aclip::audWarpHit(*c, g, h.x, h.y), h.want) << h.x << " " << h.y;
  // Two markers equally near: the later wins.
  c->a->warp = {{0, 0}, {1, 2}, {1.01, 2 + 8.0 / ppb}, {4, 8}};
  EXPECT_EQ(aclip::audWarpHit(*c, g, std::floor(64 + 2 * ppb + 0.5) + 4, 100), 2);
}
