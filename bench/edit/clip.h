// A 64-beat clip of random notes shown in the editor on a channel of its own, for the note
// editor's benchmarks (their clock is in clock.h).
#pragma once
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "devices/devices.h"
#include "edit/edit.h"

#include "clock.h"

namespace benchclip {

// n notes over 64 beats, sorted; every `chord`-th note of a run of `chord` joins the one before
// (1: no chords). The channel is the song's only one and its first slot is selected.
inline song::ClipP showClip(int n, int chord) {
  auto t = std::make_shared<song::Track>();
  t->inst = std::make_shared<devices::Inst>();
  auto c = std::make_shared<song::Clip>();
  c->q = 64;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> at(0, 64);
  for (int i = 0; i < n; i++) {
    song::Note x;
    x.t = i % chord && i ? c->notes.back().t : std::floor(at(rng) * 1000) / 1000;
    x.d = 0.05 + (i % 13) * 0.05;
    x.n = 36 + double(rng() % 60);
    x.v = 0.2 + (i % 8) * 0.1;
    c->notes.push_back(x);
  }
  edit::ceSort(*c);
  t->slots = {c};
  song::tracks = {t};
  song::places.assign(1, {});
  song::heardSrc.assign(1, std::nullopt);
  song::selTrack = 0;
  song::selSlot = 0;
  return c;
}

}  // namespace benchclip
