// Finishing a 10-minute stereo take (44.1 kHz input, 48 kHz song: the cut to the bar line, the
// rate conversion, the clip and its peaks) and rendering the comp of three 4-minute takes with
// their seams. Prints each as a multiple of real time; exits 1 when the take finishes below 50x
// or the comp renders below 200x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "audio/audio.h"
#include "record/recording.h"
#include "song/song.h"

namespace {

using clk = std::chrono::steady_clock;

double secsSince(clk::time_point t) { return std::chrono::duration<double>(clk::now() - t).count(); }

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(g);
  return v;
}

}  // namespace

int main() {
  song::startAudio(wa::NewOffline(2, 128, 48000));
  auto t = std::make_shared<song::Track>();
  t->name = "voice";
  t->audio = true;
  t->slots.resize(4);
  song::tracks.push_back(t);
  song::places.emplace_back();

  // The take: what the input handed over at the stop, cut and converted.
  const double take = 600, rIn = 44100;
  std::vector<std::vector<float>> in{noise(size_t(take * rIn), 1), noise(size_t(take * rIn), 2)};
  record::aud = {};
  record::aud.on = true;
  record::aud.t = t;
  record::aud.started = true;
  record::aud.decided = true;
  record::aud.t0 = 0.5;
  record::aud.stop = [&in, rIn] { return std::pair{std::move(in), rIn}; };
  audio::micN.store(441);
  audio::micT.store(0.01);
  audio::micSet.store(true);
  auto t0 = clk::now();
  record::audRecEnd();
  const double endS = secsSince(t0);
  const bool made = t->slots[0] && t->slots[0]->audio;
  const double endX = take / endS;
  std::printf("finish a %.0f s stereo take (44.1 kHz in, 48 kHz song): %.3f s, %.0fx real time%s\n", take, endS, endX,
              made ? "" : " (no clip made)");

  // The comp: three takes over 4 minutes, each over its own third and the newest in the middle.
  const double len = 240, r = 48000;
  song::Clip c;
  c.tk = std::make_shared<song::takeSet>();
  for (int k = 0; k < 3; k++) {
    auto b = std::make_shared<wa::AudioBuffer>();
    b->SampleRate = r;
    b->Ch = {noise(size_t(len * r), unsigned(10 + k)), noise(size_t(len * r), unsigned(20 + k))};
    c.tk->list.push_back(record::newTake(b, 0, len));
  }
  record::compSet(*c.tk, 0, 0, 80);
  record::compSet(*c.tk, 1, 80, 160);
  record::compSet(*c.tk, 2, 160, 240);
  record::compSet(*c.tk, 2, 100, 120);
  std::vector<double> runs;
  for (int i = 0; i < 5; i++) {
    auto t1 = clk::now();
    record::compRender(c);
    runs.push_back(secsSince(t1));
  }
  std::sort(runs.begin(), runs.end());
  const double compX = len / runs[2];
  std::printf("comp of three %.0f s stereo takes: %.3f s (median of 5), %.0fx real time\n", len, runs[2], compX);
  return made && endX >= 50 && compX >= 200 ? 0 : 1;
}
