// The arrangement lookups the scheduler makes every step (each channel's source among its blocks)
// over block counts, and block moves with their trimming. Prints the lookup as a multiple of real
// time at 140 BPM and the moves as microseconds each.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "song/arrange.h"
#include "song/transport.h"

using clk = std::chrono::steady_clock;

namespace {

// Blocks start on quarter-step positions from 0 to 399.75 and are 0.25 to 4 long, each naming one
// of the four clips. With more blocks the random spans collide more often, so insertPlace has more
// to trim.
void setUp(int channels, int blocks, std::mt19937& rng) {
  using namespace song;
  tracks.clear();
  places.clear();
  // The two marks put 7/8 and 3/4 bars among the rest, so main's walk over the bars meets bars of
  // different step counts.
  setSigMark(20, 7, 8);
  setSigMark(50, 3, 4);
  for (int c = 0; c < channels; c++) {
    auto t = std::make_shared<Track>();
    for (double q : {1.0, 3.0, 4.0, 6.5}) {
      auto k = std::make_shared<Clip>();
      k->q = q;
      t->slots.push_back(k);
    }
    tracks.push_back(t);
    places.emplace_back();
    for (int b = 0; b < blocks; b++) {
      auto p = std::make_shared<Placement>();
      p->slot = int(rng() % 4);
      p->ln = 0.25 * double(1 + rng() % 16);
      setPosQ(*p, 0.25 * double(rng() % 1600));
      insertPlace(c, p);
    }
  }
}

}  // namespace

int main() {
  using namespace song;
  // The fixed seed gives every run the same blocks and moves. The one generator runs on through
  // all the set-ups, so changing an early block count also changes the later layouts.
  std::mt19937 rng(3);
  const int channels = 32;
  std::printf("arrangement lookup, %d channels\n", channels);
  for (int blocks : {10, 100, 400}) {
    setUp(channels, blocks, rng);
    int steps = 0;
    double sink = 0;
    auto t0 = clk::now();
    for (int pass = 0; pass < 4; pass++)
      for (int bar = 0; bar < Bars; bar++) {
        // Sixteenth steps in the bar: 16 * 7 / 8 gives 14, 16 * 3 / 4 gives 12.
        int n = 16 * sigAt(bar).num / sigAt(bar).den;
        for (int s = 0; s < n; s++, steps++) {
          // arrSrc is handed only the track and its index, so the position goes into these globals
          // before the lookups.
          arrBar = bar;
          stepInBar = s;
          for (int c = 0; c < channels; c++)
            if (auto src = arrSrc(*tracks[size_t(c)], c)) sink += src->pos;
        }
      }
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    // A sixteenth at 140 BPM lasts 60 / 140 / 4 s, about 0.107 s.
    double stepSecs = 15.0 / 140;
    std::printf("  %4d blocks a channel: %8.2f us a step, %10.0fx real time\n", blocks, 1e6 * secs / steps,
                stepSecs * steps / secs);
    if (sink < 0) std::puts("");  // keeps the lookups from being optimised away
  }
  std::printf("block moves with trimming, %d channels\n", channels);
  for (int blocks : {10, 100, 400}) {
    setUp(channels, blocks, rng);
    const int moves = 4000;
    auto t0 = clk::now();
    for (int m = 0; m < moves; m++) {
      int c = int(rng() % channels);
      Row& r = places[size_t(c)];
      if (r.empty()) continue;
      // The pointer is copied out of the row, because insertPlace may rearrange the row it came
      // from. The block is still in the row when it is inserted at its new position.
      PlacementP p = r[rng() % r.size()];
      setPosQ(*p, 0.25 * double(rng() % 1600));
      insertPlace(c, p);
    }
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    std::printf("  %4d blocks a channel: %8.2f us a move\n", blocks, 1e6 * secs / moves);
  }
}
