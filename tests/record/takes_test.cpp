// Audio takes and their comp, their record in undo snapshots, and audio recording from a fake
// input through the real transport.
#include <cmath>
#include <optional>

#include "rec_fixture.h"
#include "audio/audio.h"
#include "song/project.h"

using namespace qvtest;

namespace {

using Seg = std::tuple<int, double, double>;

std::vector<Seg> segs(const song::takeSet& s) {
  std::vector<Seg> v;
  for (auto& g : s.comp) v.emplace_back(g->k, g->a, g->b);
  return v;
}

song::takeSet twoTakes(double len = 8) {
  song::takeSet s;
  for (int i = 0; i < 2; i++) s.list.push_back(record::newTake(wa::CreateBuffer(1, int(len * 100), 100), 0, len));
  return s;
}

TEST(Takes, CompSetTable) {
  auto s = twoTakes();
  record::compSet(s, 0, 0, 8);
  record::compSet(s, 1, 2, 4);
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 0, 2}, {1, 2, 4}, {0, 4, 8}}));
  record::compSet(s, 0, 2, 4);
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 0, 8}}));
  // Too narrow, outside the take's span, a bad index: nothing changes.
  s.list[1]->a0 = 1;
  s.list[1]->a1 = 3;
  for (auto [k, a, b] : std::vector<Seg>{{1, 2, 2.0005}, {1, 5, 7}, {2, 0, 8}, {-1, 0, 8}}) record::compSet(s, k, a, b);
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 0, 8}}));
  // A click puts in all of a take, limited to its recorded span.
  record::compSet(s, 1, 0, 8);
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 0, 1}, {1, 1, 3}, {0, 3, 8}}));
  EXPECT_EQ(record::compAt(s, 2), 1);
  EXPECT_EQ(record::compAt(s, 9), -1);
  record::compDefault(s);
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 0, 1}, {1, 1, 3}, {0, 3, 8}}));
}

// A clip position goes to take time through the editor's map of the clip, kept inside the span
// its audio covers: here a warp that plays two seconds over beats 1 to 8.
TEST(Takes, ClipPositionsFollowTheClipsOwnMap) {
  song::Clip c;
  c.q = 8;
  record::takeGeom g;
  g.srcAt = [](double q) -> std::optional<double> {
    if (q < 1 || q > 8) return std::nullopt;
    return 2 * (q - 1) / 7;
  };
  g.span = std::pair{1.0, 8.0};
  struct row {
    double q, s;
  };
  for (auto [q, s] : std::vector<row>{{1, 0}, {4.5, 1}, {0, 0}, {-3, 0}, {8, 2 * (8 - 1e-6 - 1) / 7}, {20, 2 * (8 - 1e-6 - 1) / 7}})
    EXPECT_NEAR(record::audSec(c, q, g), s, 1e-9) << q;
  // A drag across the second take's lane from beat 4.5 back to before the audio: [0, 1) s.
  song::takeSet set = twoTakes(4);
  c.tk = std::make_shared<song::takeSet>(set);
  record::compSet(*c.tk, 0, 0, 4);
  g.pps = 16;
  record::audCompUp(c, {1, 64 + 4.5 * 64, 64}, g);
  EXPECT_EQ(segs(*c.tk), (std::vector<Seg>{{1, 0, 1}, {0, 1, 4}}));
}

// Two takes meeting at 1.0 s cross with 5 ms equal-power fades; a mono take beside a stereo one
// feeds both channels.
TEST(Takes, CompRenderSeams) {
  const double r = 48000;
  song::takeSet s;
  auto a = wa::CreateBuffer(1, int(2 * r), r);
  auto b = wa::CreateBuffer(2, int(2 * r), r);
  for (auto& x : a->Ch[0]) x = 1;
  for (auto& x : b->Ch[0]) x = 2;
  for (auto& x : b->Ch[1]) x = 3;
  s.list = {record::newTake(a, 0, 2), record::newTake(b, 0, 2)};
  record::compSet(s, 0, 0, 1);
  record::compSet(s, 1, 1, 2);
  auto out = record::compMix(s);
  ASSERT_EQ(out->NumberOfChannels(), 2);
  ASSERT_EQ(out->Length(), int(2 * r));
  for (int j : {0, 47000, 47880, 48000, 48100, 48120, 95999}) {
    double t = j / r;
    double g0 = 1, g1 = 1;
    if (t > 1 - 0.0025) g0 = std::cos(M_PI / 2 * std::clamp((t - 0.9975) / 0.005, 0.0, 1.0));
    if (t >= 1 - 0.0025 - 1.0 / r && t < 1.0025) g1 = std::sin(M_PI / 2 * std::clamp((t - 0.9975) / 0.005, 0.0, 1.0));
    if (t < 0.9975 - 1.0 / r) g1 = 0;
    if (t > 1.0025) g0 = 0;
    EXPECT_NEAR(out->Ch[0][size_t(j)], g0 * 1 + g1 * 2, 1e-6) << j;
    EXPECT_NEAR(out->Ch[1][size_t(j)], g0 * 1 + g1 * 3, 1e-6) << j;
  }
  EXPECT_NEAR(out->Ch[0][48000], 0.7071 * 3, 1e-3);
}

// A seam where one take's audio ends (the pass the stop cut short) or begins (a pass that began
// late): the crossfade lies where both takes hold audio, so the comp never steps.
TEST(Takes, SeamsAtATakesEdgeFadeWhereBothHoldAudio) {
  const double r = 48000;
  struct Case {
    const char* what;
    double a0, a1;  // the span take 1 holds, on a 2 s time line that take 0 holds whole
    int winner;     // the take the comp plays over [1, 2)
  } cases[] = {{"a take cut short at 1 s", 0, 1, 0}, {"a take begun late at 1 s", 1, 2, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto full = wa::CreateBuffer(1, int(2 * r), r);
    for (auto& x : full->Ch[0]) x = 1;
    auto part = wa::CreateBuffer(1, int((k.a1 - k.a0) * r), r);
    for (auto& x : part->Ch[0]) x = 2;
    song::takeSet s;
    s.list = {record::newTake(full, 0, 2), record::newTake(part, k.a0, k.a1, k.a0)};
    record::compDefault(s);
    ASSERT_EQ(record::compAt(s, 1.5), k.winner);
    auto out = record::compMix(s);
    ASSERT_EQ(out->Length(), int(2 * r));
    const auto& x = out->Ch[0];
    float step = 0;
    for (size_t j = 1; j < x.size(); j++) step = std::max(step, std::fabs(x[j] - x[j - 1]));
    // A 5 ms equal-power fade between levels 1 and 2 moves by under 0.015 a frame; a take cut off
    // halfway through its fade stepped by 1.4.
    EXPECT_LT(step, 0.02f);
    // Outside the fade, one take alone; the fade lies within the shorter take.
    const float before = k.winner == 0 ? 2 : 1, after = k.winner == 0 ? 1 : 2;
    const double lo = k.winner == 0 ? 0.995 : 1.0, hi = k.winner == 0 ? 1.0 : 1.005;
    EXPECT_FLOAT_EQ(x[size_t((lo - 0.0001) * r)], before);
    EXPECT_FLOAT_EQ(x[size_t((hi + 0.0001) * r)], after);
    EXPECT_NEAR(x[size_t((lo + hi) / 2 * r)], 0.7071 * 3, 1e-2) << "the equal-power middle";
  }
}

struct TakeRec : RecTest {};

// Undo snapshots carry the takes by audio id; a damaged record loads without takes.
TEST_F(TakeRec, TakesInSnapshots) {
  song::Clip c;
  c.name = "take 1";
  c.isAudio = true;
  c.tk = std::make_shared<song::takeSet>(twoTakes(2));
  record::compDefault(*c.tk);
  base::Value v = record::takesSer(c, nullptr);
  base::Obj o;
  o.kv.push_back({"tk", v});
  song::Clip d;
  record::takesFrom(d, o);
  ASSERT_EQ(record::takeCount(d), 2);
  EXPECT_EQ(d.tk->list[0]->b, c.tk->list[0]->b);
  EXPECT_EQ(segs(*d.tk), segs(*c.tk));
  EXPECT_EQ(d.tk->list[0]->aid.rfind("a", 0), 0u);
  for (const char* bad : {R"({"tk": 3})", R"({"tk": {"list": [1]}})", R"({"tk": {"list": [{"a0": 0, "file": "gone.wav"}]}})",
                          R"({"tk": {"list": []}})"}) {
    auto [x, ok] = base::parseJSON(bad);
    ASSERT_TRUE(ok);
    song::Clip e;
    record::takesFrom(e, *x.obj());
    EXPECT_EQ(record::takeCount(e), 0) << bad;
  }
  // Comp entries with a huge or negative index, or an empty span, are skipped.
  auto [y, ok] = base::parseJSON(std::string(R"({"tk": {"list": [{"a0": 0, "a1": 2, "aid": ")") + c.tk->list[0]->aid +
                                 R"("}], "comp": [[1e300, 0, 1], [-1, 0, 1], [0, 1, 1], [0, 0, 1], [0.7, 1, 2]]}})");
  ASSERT_TRUE(ok);
  song::Clip f;
  record::takesFrom(f, *y.obj());
  ASSERT_EQ(record::takeCount(f), 1);
  EXPECT_EQ(segs(*f.tk), (std::vector<Seg>{{0, 0, 1}, {0, 1, 2}}));
}

// A fake input whose sample i holds the value i: the clip's first sample names the input frame
// it came from. The input's first block (480 frames) arrives at context time 0.01.
struct FakeIn {
  int64_t frames;
  double rate;
  static std::pair<std::vector<std::vector<float>>, double> take(int64_t n, double rate) {
    std::vector<float> ch;
    ch.resize(size_t(n));
    for (int64_t i = 0; i < n; i++) ch[size_t(i)] = float(i);
    std::vector<std::vector<float>> chs;
    chs.push_back(std::move(ch));
    return {std::move(chs), rate};
  }
};

TEST_F(TakeRec, PlainTakeLinesUpWithTheBar) {
  auto t = chan("voice", "");
  t->audio = true;
  song::loopOn = false;
  record::audIn.lat = [] { return 0.01; };
  record::audIn.start = [](const song::Track&) {
    audio::micN.store(480);
    audio::micT.store(0.01);
    audio::micSet.store(true);
    std::pair<record::recTakeFn, std::string> r;
    r.first = [] { return FakeIn::take(int64_t(48000 * 0.5), 48000); };
    return r;
  };
  record::audRecToggle(*t);
  ASSERT_TRUE(record::aud.on);
  EXPECT_TRUE(song::isPlaying);
  EXPECT_EQ(record::audRecText(*t).first, "recording starts on the bar");
  run(0.5);
  EXPECT_EQ(record::audRecText(*t).first.rfind("recording 0.4", 0), 0u);
  record::audRecToggle(*t);
  ASSERT_TRUE(t->slots[0]);
  const song::Clip& c = *t->slots[0];
  EXPECT_EQ(c.name, "take 1");
  ASSERT_TRUE(c.audio);
  // The bar line at 0.06 s was heard then; the input took 10 ms to deliver it.
  EXPECT_EQ(c.audio->Ch[0][0], float(std::lround((0.06 + 0.01) * 48000)));
  EXPECT_DOUBLE_EQ(c.q, 4);
}

TEST_F(TakeRec, NothingRecordedAndNoSlot) {
  std::vector<std::string> said;
  record::hooks.notice = [&](const std::string& s) { said.push_back(s); };
  auto t = chan("voice", "");
  t->audio = true;
  record::audIn.start = [](const song::Track&) { return std::pair<record::recTakeFn, std::string>{nullptr, "no input"}; };
  record::audRecToggle(*t);
  EXPECT_EQ(said.back(), "no audio input found");
  record::audIn.start = [](const song::Track&) {
    audio::micSet.store(false);
    std::pair<record::recTakeFn, std::string> r;
    r.first = [] { return FakeIn::take(100, 48000); };
    return r;
  };
  record::audRecToggle(*t);
  record::audRecToggle(*t);
  EXPECT_EQ(said.back(), "nothing was recorded");
  // A channel without an empty slot says so when it is armed, and records nothing.
  if (song::isPlaying) song::stop();
  for (auto& s : t->slots) s = clipOfLen(4);
  record::audRecToggle(*t);
  EXPECT_FALSE(record::aud.on);
  EXPECT_FALSE(song::isPlaying);
  EXPECT_EQ(said.back(), "no empty slot in voice for the take");
}

// The channel deleted while it records: the stop still releases the input and nothing is made.
TEST_F(TakeRec, AChannelDeletedMidTakeReleasesTheInput) {
  auto t = chan("voice", "");
  t->audio = true;
  auto stopped = std::make_shared<bool>(false);
  record::audIn.start = [stopped](const song::Track&) {
    audio::micN.store(480);
    audio::micT.store(0.01);
    audio::micSet.store(true);
    std::pair<record::recTakeFn, std::string> r;
    r.first = [stopped] {
      *stopped = true;
      return FakeIn::take(48000, 48000);
    };
    return r;
  };
  record::audRecToggle(*t);
  ASSERT_TRUE(record::aud.on);
  run(0.3);
  std::weak_ptr<song::Track> gone = t;
  song::tracks.clear();
  song::places.clear();
  t.reset();
  ASSERT_TRUE(gone.expired());
  song::stop();
  EXPECT_TRUE(*stopped) << "the transport's stop ended the take";
  EXPECT_FALSE(record::aud.on);
}

// A two-bar loop recorded over three cycles: one clip of three takes; take k holds what was
// played in cycle k, on the same frames.
TEST_F(TakeRec, LoopPassesBecomeTakes) {
  fresh(int64_t(Rate * 14));
  auto t = chan("voice", "");
  t->audio = true;
  song::loopOn = true;
  song::loopA = 0;
  song::loopB = 1;
  record::audIn.start = [](const song::Track&) {
    audio::micN.store(480);
    audio::micT.store(0.01);
    audio::micSet.store(true);
    std::pair<record::recTakeFn, std::string> r;
    r.first = [] {
      // Input frame i arrived at context time i / 48000: an impulse one second into each cycle,
      // scaled by its cycle number.
      std::vector<float> ch;
      ch.assign(size_t(48000 * 12), 0.0f);
      for (int k = 0; k < 3; k++) ch[size_t(std::lround((0.06 + 4.0 * k + 1.0) * 48000))] = float(k + 1);
      std::vector<std::vector<float>> chs;
      chs.push_back(std::move(ch));
      return std::pair<std::vector<std::vector<float>>, double>{std::move(chs), 48000.0};
    };
    return r;
  };
  record::audRecToggle(*t);
  run(11.95);
  record::audRecToggle(*t);
  ASSERT_TRUE(t->slots[0]);
  const song::Clip& c = *t->slots[0];
  ASSERT_EQ(record::takeCount(c), 3);
  EXPECT_DOUBLE_EQ(c.q, 8);
  for (int k = 0; k < 3; k++) {
    const song::takeT& tk = *c.tk->list[size_t(k)];
    const auto& ch = tk.b->Ch[0];
    // Each take holds what its pass recorded, from where the pass lies on the loop's time line.
    EXPECT_EQ(tk.at, tk.a0) << k;
    EXPECT_EQ(ch.size(), size_t(std::llround((tk.a1 - tk.a0) * 48000))) << k;
    const size_t hit = size_t(48000 - std::llround(tk.at * 48000));
    ASSERT_LT(hit, ch.size()) << k;
    EXPECT_EQ(ch[hit], float(k + 1)) << k;
    float rest = 0;
    for (size_t i = 0; i < ch.size(); i++)
      if (i != hit) rest += std::fabs(ch[i]);
    EXPECT_EQ(rest, 0) << k;
  }
  // The comp shows the third take wherever it has audio.
  EXPECT_EQ(record::compAt(*c.tk, 1.0), 2);
  EXPECT_NEAR(c.audio->Ch[0][48000], 3, 1e-6);
}

// Thirteen seconds recorded across the end of a long loop: two takes, each as long as what its
// pass recorded, not as the loop; saved as media entries named as WAV files, they come back on the
// same frames of the loop's time line.
TEST_F(TakeRec, ATakeAcrossTheLoopsEndHoldsOnlyWhatWasRecorded) {
  fresh(int64_t(Rate * 40));
  auto t = chan("voice", "");
  t->audio = true;
  song::loopOn = true;
  song::loopA = 0;
  song::loopB = 11;  // 24 s
  record::audIn.start = [](const song::Track&) {
    audio::micN.store(480);
    audio::micT.store(0.01);
    audio::micSet.store(true);
    std::pair<record::recTakeFn, std::string> r;
    r.first = [] {
      // Input frame i arrived at context time i / 48000, up to the stop; a 1 over each second's
      // first 100 frames.
      std::vector<float> ch(size_t(std::llround(song::ac->CurrentTime() * 48000)), 0.0f);
      for (size_t i = 0; i < ch.size(); i++) ch[i] = i % 48000 < 100 ? 1.0f : 0.0f;
      std::vector<std::vector<float>> chs;
      chs.push_back(std::move(ch));
      return std::pair<std::vector<std::vector<float>>, double>{std::move(chs), 48000.0};
    };
    return r;
  };
  song::play(0, true);
  run(17);
  record::audRecToggle(*t);
  run(13);
  record::audRecToggle(*t);
  ASSERT_TRUE(t->slots[0]);
  song::Clip& c = *t->slots[0];
  ASSERT_EQ(record::takeCount(c), 2);
  const double loopS = 24;
  size_t held = 0;
  for (const auto& tk : c.tk->list) {
    EXPECT_EQ(tk->at, tk->a0);
    EXPECT_EQ(tk->b->Length(), int(std::llround((tk->a1 - tk->a0) * 48000)));
    held += size_t(tk->b->Length());
  }
  EXPECT_LT(double(held) / 48000, 14) << "the takes hold about what was recorded, not twice the loop";
  EXPECT_GT(c.tk->list[0]->a0, 12);
  EXPECT_NEAR(c.tk->list[0]->a1, loopS, 1e-6);
  EXPECT_EQ(c.tk->list[1]->a0, 0);
  // The comp plays each take on its own frames of the time line (away from the seams).
  ASSERT_EQ(c.audio->Length(), int(loopS * 48000));
  for (const auto& tk : c.tk->list) {
    const auto& src = tk->b->Ch[0];
    const size_t o = size_t(std::llround(tk->at * 48000));
    size_t differ = 0, pulses = 0;
    for (size_t j = 480; j + 480 < src.size(); j++) {
      differ += c.audio->Ch[0][o + j] != src[j];
      pulses += src[j] > 0.5f;
    }
    EXPECT_EQ(differ, 0u) << tk->at;
    EXPECT_GT(pulses, 100u) << tk->at;
  }

  // Saved: one WAV entry per take, named with its extension; read back, the same takes.
  song::pack p;
  base::Value v = record::takesSer(c, &p);
  ASSERT_EQ(p.files.size(), 2u);
  for (auto& f : p.files) {
    EXPECT_EQ(f.path.substr(f.path.size() - 4), ".wav") << f.path;
    song::entries[f.path] = f.data;
  }
  base::Obj o;
  o.kv.push_back({"tk", v});
  song::Clip d;
  record::takesFrom(d, o);
  ASSERT_EQ(record::takeCount(d), 2);
  for (size_t k = 0; k < 2; k++) {
    EXPECT_EQ(d.tk->list[k]->at, c.tk->list[k]->at) << k;
    EXPECT_EQ(d.tk->list[k]->b->Ch[0], c.tk->list[k]->b->Ch[0]) << k;
  }
  record::compRender(d);
  EXPECT_EQ(d.audio->Ch[0], c.audio->Ch[0]);
  song::entries.clear();
}

}  // namespace
