// Heard time, the metronome and the count-in, rendered offline by the real transport.
#include <cmath>
#include <functional>

#include "audio/audio.h"
#include "rec_fixture.h"

using namespace qvtest;

namespace {

// The click as the formula gives it, in float32, at the metronome gain of 0.5.
std::vector<float> click(double f) {
  std::vector<float> v(2880);
  for (int i = 0; i < 2880; i++) {
    double t = i / 48000.0;
    float x = float(std::min(1.0, 2000 * t) * std::exp(-70 * t) * std::sin(2 * M_PI * f * t));
    v[size_t(i)] = 0.5f * x;
  }
  return v;
}

// Frames where a click starts: the first non-silent frame after each silent stretch.
std::vector<int64_t> onsets(const std::vector<float>& x) {
  std::vector<int64_t> on;
  int64_t quiet = 1 << 30;
  for (size_t i = 0; i < x.size(); i++) {
    if (x[i] != 0) {
      if (quiet > 100) on.push_back(int64_t(i));
      quiet = 0;
    } else {
      quiet++;
    }
  }
  // A click's own zero crossing at its first frame: the buffer starts at sin(0) = 0.
  for (auto& o : on) o -= 1;
  return on;
}

using Heard = RecTest;

// Keys let go in one event carry one stamp and are handled one after another, while the output's
// delay estimate may move between them: they must end at one heard time.
TEST_F(Heard, OneStampIsOneHeardTimeWhileTheOutputsDelayMoves) {
  auto o = std::make_shared<audio::outStream>();
  double d = 0.010;
  o->lat = [&d] { return d += 0.0025; };
  const audio::outStreamP was = audio::outCur;
  audio::outCur = o;
  const int64_t at = audio::wallNs();
  const double a = record::heardAt(at), b = record::heardAt(at);
  audio::outCur = was;
  EXPECT_EQ(a, b);
}

// Presses played steadily, each heard at the instant it arrived, on a clock whose callbacks come
// every 10 ms, while the output reports a delay figure per callback: they land steadily however
// the figure jitters or jumps for a callback, a real change of it (a new buffer size) is followed
// within a few seconds, smoothly, and a later press is never heard before an earlier one.
TEST_F(Heard, PressesPlayedSteadilyLandSteadilyWhileTheOutputsDelayFigureMoves) {
  struct Case {
    const char* name;
    double every;                // seconds between presses
    double opened;               // the figure the output reported as it opened
    std::function<double(int)> lat;  // the figure at callback i (10 ms each)
    double settled;              // from here on the presses must be evenly spaced again
    double want;                 // the delay the heard time keeps at the end
  };
  const auto jitter = [](int i) { return 0.020 + 0.003 * std::sin(i * 2.1); };
  const Case cases[] = {
      {"a steady figure", 0.125, 0.020, [](int) { return 0.020; }, 0, 0.020},
      {"a figure jittering by 3 ms", 0.125, 0.020, jitter, 0, 0.020},
      {"jittering, pressed every 2 ms", 0.002, 0.020, jitter, 0, 0.020},
      {"a jump of one callback now and then", 0.125, 0.020, [](int i) { return i % 23 == 0 ? 0.045 : 0.020; }, 0, 0.020},
      {"opened on another figure than it keeps", 0.125, 0.012, [](int) { return 0.020; }, 2.5, 0.020},
      {"a larger buffer", 0.125, 0.010, [](int i) { return i < 150 ? 0.010 : 0.040; }, 4.5, 0.040},
      {"a larger buffer, pressed every 2 ms", 0.002, 0.010, [](int i) { return i < 150 ? 0.010 : 0.040; }, 4.5, 0.040},
      {"a smaller buffer", 0.125, 0.040, [](int i) { return i < 150 ? 0.040 : 0.010; }, 4.5, 0.010},
  };
  const audio::outStreamP was = audio::outCur;
  int64_t base = audio::wallNs() + 2000000000000;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    record::st = {};
    int i = 0;
    auto o = std::make_shared<audio::outStream>();
    o->info.delay = k.opened;
    o->lat = [&] { return k.lat(i); };
    audio::outCur = o;
    // Callbacks of no output context, as the clock keeps them for the one asked while none plays;
    // another context's stamp before them ends the case before's.
    audio::outStampKeep(base - 1000000000, 0, song::ac.get(), true);
    const int64_t cb = 10000000, every = int64_t(k.every * 1e9);
    std::vector<std::pair<double, double>> heard;  // (press time, heard time)
    int64_t press = 3000000;
    for (i = 0; i < 600; i++) {
      audio::outStampKeep(base + i * cb, i * 0.01, nullptr, true);
      for (; press < (i + 1) * cb; press += every) heard.emplace_back(press * 1e-9, record::heardAt(base + press));
    }
    for (size_t j = 1; j < heard.size(); j++) {
      const double gap = heard[j].second - heard[j - 1].second;
      ASSERT_GE(gap, 0) << "a press at " << heard[j].first << " s heard before the one before it";
      // While the figure is followed to where it now stays, presses may land apart by a small
      // share of their spacing more or less than they were played.
      const double tol = heard[j].first >= k.settled ? 0.001 : 0.025 * k.every + 0.0005;
      ASSERT_NEAR(gap, k.every, tol) << "the press at " << heard[j].first << " s";
    }
    EXPECT_NEAR(heard.back().first - heard.back().second, k.want, 0.001) << "the delay followed";
    base += 100000000000;
  }
  // The clock's callbacks end: another context's stamp is the newest, so the instants of the
  // tests after this one are placed by the engine's context again.
  audio::outStampKeep(base, 0, song::ac.get(), true);
  audio::outCur = was;
}

TEST_F(Heard, ClickBufferIsTheFormula) {
  auto b = record::metroBuf(1568, 48000);
  ASSERT_EQ(b->Length(), 2880);
  auto want = click(1568);
  for (int i = 0; i < 2880; i++) ASSERT_EQ(0.5f * b->Ch[0][size_t(i)], want[size_t(i)]) << i;
}

// Every beat of the bar clicks on its own frame; the downbeat with the accent; compensation
// moves every click by its frames.
TEST_F(Heard, MetronomeClicksOnTheBeats) {
  struct Case {
    int num, den, pdc;
    std::vector<int> steps;
  };
  for (const Case& k : std::vector<Case>{{4, 4, 0, {0, 4, 8, 12}},
                                         {6, 8, 0, {0, 2, 4, 6, 8, 10}},
                                         {2, 2, 0, {0, 8}},
                                         {4, 4, 256, {0, 4, 8, 12}}}) {
    fresh(int64_t(Rate * 3));
    song::setSig(k.num, k.den);
    song::pdcTotal = k.pdc;
    base::mirror.metro = true;
    song::play(0, false);
    run(0.06 + 2.0 * k.num / k.den - 0.01);  // one bar at 120 bpm
    song::stop();
    std::vector<float> l(buf->Ch[0].begin(), buf->Ch[0].begin() + at);
    auto on = onsets(l);
    ASSERT_EQ(on.size(), k.steps.size()) << k.num << "/" << k.den;
    auto accent = click(1568), plain = click(1046.5);
    for (size_t s = 0; s < k.steps.size(); s++) {
      int64_t f = 2880 + 6000 * k.steps[s] + k.pdc;
      EXPECT_EQ(on[s], f) << k.num << "/" << k.den << " click " << s;
      const auto& want = s == 0 ? accent : plain;
      for (int i = 0; i < 2880 && f + i < at; i++) ASSERT_EQ(l[size_t(f + i)], want[size_t(i)]) << s << " frame " << i;
    }
  }
}

TEST_F(Heard, CountInOfOneBarInThreeFour) {
  song::setSig(3, 4);
  base::mirror.countIn = 1;
  record::metro.pend = record::countBars();
  song::play(0, false);
  EXPECT_NEAR(song::nextStepTime, 0.06 + 1.5, 1e-9);
  ASSERT_EQ(record::metro.hits.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(record::metro.hits[size_t(i)].at, 0.06 + 0.5 * i, 1e-12);
  std::vector<std::string> texts;
  for (double t : {0.2, 0.7, 1.2}) {
    run(t - double(at) / Rate);
    texts.push_back(record::countText());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"in 3", "in 2", "in 1"}));
  run(0.5);
  EXPECT_EQ(record::countText(), "");
  std::vector<float> l(buf->Ch[0].begin(), buf->Ch[0].begin() + 72000 + 2880 - 10);
  auto on = onsets(l);
  EXPECT_EQ(on, (std::vector<int64_t>{2880, 2880 + 24000, 2880 + 48000}));
}

// No count-in for a setting of 0, a negative or a missing one, or during an export; every other
// setting counts its whole bars; a stop in the count-in silences the clicks still to come.
TEST_F(Heard, CountInRefusalsAndStop) {
  struct Case {
    double setting;
    bool exporting;
    int bars;
  };
  for (const Case& k : std::vector<Case>{{0, false, 0}, {-3, false, 0}, {NAN, false, 0}, {3, false, 3}, {2.7, false, 2}, {1, true, 0}}) {
    fresh(int64_t(Rate * 2));
    base::mirror.countIn = k.setting;
    media::exporting = k.exporting;
    record::metro.pend = record::countBars();
    double len = record::countIn(1);
    EXPECT_NEAR(len, k.bars * 2.0, 1e-9) << k.setting;
    media::exporting = false;
  }
  fresh(int64_t(Rate * 4));
  base::mirror.countIn = 1;
  record::metro.pend = 1;
  song::play(0, false);
  run(0.7);  // two clicks started
  song::stop();
  EXPECT_EQ(record::countText(), "");
  run(2);
  std::vector<float> l(buf->Ch[0].begin(), buf->Ch[0].begin() + at);
  auto on = onsets(l);
  EXPECT_EQ(on.size(), 2u);
}

TEST_F(Heard, StepAudibleAtATime) {
  song::visQueue.clear();
  song::visEntry e;
  e.time = 1.0;
  e.g = 0;
  song::visQueue.push_back(e);
  e.time = 1.125;
  e.g = 1;
  e.step = 1;
  song::visQueue.push_back(e);
  EXPECT_TRUE(record::heardStep(1.0 - 0.149).found);
  EXPECT_FALSE(record::heardStep(1.0 - 0.151).found);
  auto h = record::heardStep(1.13);
  EXPECT_TRUE(h.found);
  EXPECT_EQ(h.g, 1);
  // Once heard, a time before the current step is found in the log.
  song::hearUpTo(1.2);
  song::visQueue.clear();
  auto back = record::heardStep(1.05);
  EXPECT_TRUE(back.found);
  EXPECT_EQ(back.g, 0);
}

TEST_F(Heard, WholeBarsAndTakeLength) {
  // 1 % of a bar past a line adds no bar; 3 % does.
  EXPECT_DOUBLE_EQ(record::barsFrom(0, 4 * 1.01, 0.02), 4);
  EXPECT_DOUBLE_EQ(record::barsFrom(0, 4 * 1.03, 0.02), 8);
  EXPECT_DOUBLE_EQ(record::barsFrom(2, 0, 0.02), 4);
  // Stopped 9 s after bar 4's line at 120 bpm: 4.5 bars make 5.
  EXPECT_DOUBLE_EQ(record::takeLen(true, 3, 9), 20);
  EXPECT_DOUBLE_EQ(record::takeLen(false, 0, 9), 20);
  EXPECT_DOUBLE_EQ(record::takeLen(false, 0, 8.03), 16);
  EXPECT_DOUBLE_EQ(record::takeLen(false, 0, 8.1), 20);
}

TEST_F(Heard, NewClipTuning) {
  auto t = chan("a");
  song::selTrack = 0;
  song::selSlot = 0;
  base::mirror.clipEdo = 19;
  EXPECT_EQ(record::liveEdo(*t), 19);
  auto c = clipOfLen(4);
  c->edo = 31;
  t->slots[0] = c;
  EXPECT_EQ(record::liveEdo(*t), 31);
  t->grid = true;
  EXPECT_EQ(record::liveEdo(*t), 12);
  base::mirror.clipEdo = 3;
  t->grid = false;
  song::selTrack = 5;
  EXPECT_EQ(record::liveEdo(*t), 12);
}

}  // namespace
