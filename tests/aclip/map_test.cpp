// The beat and source-time mapping, warp marker moves and the fade gain of a clip.
#include <random>

#include "aclip/aclip.h"
#include "song/fixture.h"

using namespace song;
using namespace qvtest;

namespace {

ClipP clipOf(double secs, double q, double rate = 48000) {
  auto c = clipOfLen(q);
  c->isAudio = true;
  c->audio = wa::CreateBuffer(1, int(std::llround(secs * rate)), rate);
  return c;
}

struct Mapping : SongTest {
  void SetUp() override {
    SongTest::SetUp();
    bpm = baseBpm = 120;
  }
};

}  // namespace

TEST_F(Mapping, SourceTimesAtBeats) {
  // 4 s of audio; at 120 bpm a beat is 0.5 s.
  struct Case {
    const char* name;
    std::function<void(AudioEdit&)> edit;
    double x;
    bool found;
    double s;
  } cases[] = {
      {"plain start", [](AudioEdit&) {}, 0, true, 0},
      {"plain beat 3", [](AudioEdit&) {}, 3, true, 1.5},
      {"before the start", [](AudioEdit&) {}, -0.001, false, 0},
      {"at the trim end", [](AudioEdit& e) { e.hasOut = true, e.out = 2; }, 4, false, 0},
      {"trimmed start", [](AudioEdit& e) { e.in = 1; }, 2, true, 2},
      {"an octave up", [](AudioEdit& e) { e.semi = 12; }, 1, true, 1},
      {"reversed", [](AudioEdit& e) { e.rev = true; }, 1, true, 3.5},
      {"warped inside", [](AudioEdit& e) { e.warp = {{1, 0}, {3, 8}}; }, 4, true, 2},
      {"warped 1e-10 before", [](AudioEdit& e) { e.warp = {{1, 0}, {3, 8}}; }, -1e-10, true, 1},
      {"warped 1e-8 before", [](AudioEdit& e) { e.warp = {{1, 0}, {3, 8}}; }, -1e-8, false, 0},
      {"warped past the end", [](AudioEdit& e) { e.warp = {{1, 0}, {3, 8}}; }, 8.01, false, 0},
      {"two markers on one beat", [](AudioEdit& e) { e.warp = {{1, 0}, {2, 4}, {2.5, 4}, {3, 8}}; }, 4, true, 2},
      {"warped ignores reverse", [](AudioEdit& e) { e.warp = {{0, 0}, {4, 8}}, e.rev = true; }, 2, true, 1},
  };
  for (auto& k : cases) {
    auto c = clipOf(4, 8);
    c->a = std::make_shared<AudioEdit>();
    k.edit(*c->a);
    auto [found, s] = aclip::aSrcAt(*c, k.x);
    EXPECT_EQ(found, k.found) << k.name;
    if (found && k.found) EXPECT_NEAR(s, k.s, 1e-9) << k.name;
  }
  // Without audio nothing is found.
  auto none = clipOfLen(4);
  EXPECT_FALSE(aclip::aSrcAt(*none, 0).first);
}

TEST_F(Mapping, BeatOfSourceInvertsTheMappingOnRandomMarkers) {
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(0, 1);
  for (int round = 0; round < 50; round++) {
    bpm = 60 + 140 * u(g);
    auto c = clipOf(30, 64);
    c->a = std::make_shared<AudioEdit>();
    int n = 2 + int(u(g) * 40);
    double s = 0, b = u(g);
    for (int k = 0; k < n; k++) {
      c->a->warp.push_back({s, b});
      s += 0.01 + u(g) * 0.7;
      b += 0.05 + u(g) * 2;
    }
    auto [b0, b1] = aclip::aSpan(*c);
    EXPECT_EQ(b0, c->a->warp.front().b);
    EXPECT_EQ(b1, c->a->warp.back().b);
    for (int k = 0; k <= 400; k++) {
      double x = b0 + (b1 - b0) * k / 400;
      auto [found, src] = aclip::aSrcAt(*c, x);
      ASSERT_TRUE(found) << round << " " << x;
      ASSERT_NEAR(aclip::aBeatOf(*c, src), x, 1e-9) << round << " " << k;
    }
  }
  // Unwarped, with a trim, a transpose and reverse.
  auto c = clipOf(10, 16);
  c->a = std::make_shared<AudioEdit>();
  c->a->in = 1.25, c->a->semi = 5, c->a->rev = true;
  for (double x : {0.0, 0.3, 2.7, 9.0}) {
    auto [found, src] = aclip::aSrcAt(*c, x);
    ASSERT_TRUE(found);
    EXPECT_NEAR(aclip::aBeatOf(*c, src), x, 1e-9) << x;
  }
}

TEST_F(Mapping, WarpMarkersStartAddMoveAndRemove) {
  auto c = clipOf(4, 8);
  c->a = std::make_shared<AudioEdit>();
  c->a->in = 0.5;
  c->a->rev = true;
  aclip::warpStart(*c);
  ASSERT_EQ(c->a->warp.size(), 2u);
  EXPECT_FALSE(c->a->rev);
  EXPECT_EQ(c->a->warp[0].s, 0.5);
  EXPECT_EQ(c->a->warp[0].b, 0);
  EXPECT_EQ(c->a->warp[1].s, 4);
  EXPECT_NEAR(c->a->warp[1].b, 7, 1e-12);
  // A second start leaves a warped clip alone.
  c->a->warp[1].b = 6;
  aclip::warpStart(*c);
  EXPECT_EQ(c->a->warp[1].b, 6);

  int k = aclip::warpAdd(*c, 3);
  ASSERT_EQ(k, 1);
  EXPECT_EQ(c->a->warp.size(), 3u);
  double s = c->a->warp[1].s;
  // 0.0005 s from an existing marker: that one comes back, nothing is added.
  double near = aclip::aBeatOf(*c, s + 0.0005);
  EXPECT_EQ(aclip::warpAdd(*c, near), 1);
  EXPECT_EQ(c->a->warp.size(), 3u);
  EXPECT_EQ(aclip::warpAdd(*c, 99), -1);

  struct Move {
    int k;
    double x, want;
  } moves[] = {
      {0, -2, 0},                  // the first stops at beat 0
      {1, 6, 5.9844},              // onto its right neighbour: 1/64 short, to 4 decimals
      {1, 0, 0.0156},              // onto its left one
      {1, 2.123456, 2.1235},       // 4 decimals
      {2, 1e9, 1e9},               // the last has no upper bound
      {5, 3, -1},                  // outside the list: nothing
  };
  for (auto& m : moves) {
    auto before = c->a->warp;
    aclip::warpMove(*c, m.k, m.x);
    if (m.want < 0) {
      for (size_t j = 0; j < before.size(); j++) EXPECT_EQ(c->a->warp[j].b, before[j].b);
    } else {
      EXPECT_NEAR(c->a->warp[size_t(m.k)].b, m.want, 1e-12) << m.k << " " << m.x;
    }
  }
  // Neighbours closer than 1/32 beat leave no room: the beat stays (never an inverted clamp).
  c->a->warp = {{0, 0}, {1, 1}, {1.5, 1.01}, {2, 1.02}};
  aclip::warpMove(*c, 2, 5);
  EXPECT_EQ(c->a->warp[2].b, 1.01);

  c->a->warp = {{0, 0}, {1, 2}, {2, 4}};
  aclip::warpRemove(*c, 1);
  EXPECT_EQ(c->a->warp.size(), 2u);
  EXPECT_EQ(c->a->warp[1].s, 2);
  aclip::warpRemove(*c, 0);
  EXPECT_TRUE(c->a->warp.empty());
  EXPECT_FALSE(aclip::warped(*c));
}

TEST_F(Mapping, FadeGainShapesAndOverlaps) {
  auto c = clipOf(4, 8);
  c->a = std::make_shared<AudioEdit>();
  c->a->fi = 1;  // two beats at 120 bpm
  c->a->fo = 0.5;
  struct Case {
    int fic, foc;
    double x, want;
  } cases[] = {
      {0, 0, 1, 0.5},
      {1, 0, 1, std::sin(M_PI / 4)},
      {2, 0, 1, 0.25},
      {3, 0, 1, 0.75},
      {7, 0, 1, 0.5},  // not a shape: linear
      {0, 0, 4, 1},
      {0, 2, 7.5, 0.25},
      {0, 0, 8, 0},
  };
  for (auto& k : cases) {
    c->a->fic = k.fic, c->a->foc = k.foc;
    EXPECT_NEAR(aclip::fadeGain(*c, aGet(*c), k.x, 0, 8), k.want, 1e-12) << k.fic << " " << k.x;
  }
  // Fades longer than the audio multiply and never pass 1.
  c->a->fic = c->a->foc = 0;
  c->a->fi = c->a->fo = 10;
  for (double x = 0; x <= 8; x += 0.25) {
    double g = aclip::fadeGain(*c, aGet(*c), x, 0, 8);
    EXPECT_LE(g, 1);
    EXPECT_NEAR(g, (x * 0.5 / 10) * ((8 - x) * 0.5 / 10), 1e-12);
  }
}
