// What the view benchmarks share: the interface they paint with, the song of channels full of
// clips they start from, and the timed frames.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/contract.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

// The interface: the bundled fonts, a 20000 px window, the "dark" look and a pinned clock. False
// (with the reason on standard error) when the fonts do not load.
inline bool benchUi() {
  if (std::string e = ui::loadFonts(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return false;
  }
  ui::hooks.winSize = [](double& w, double& h) {
    w = 20000;
    h = 20000;
  };
  ui::ui.init();
  ui::uiKit.theme("dark", 1);
  ui::fixedNow = 1000;
  return true;
}

// A song of `channels` xz-2 channels (every third without a colour), each with `clips` clips of
// 16 notes; clip r is len(r) beats long. Placements and lanes are the caller's.
inline void benchClips(int channels, int clips, double (*len)(int r)) {
  song::tracks.clear();
  song::songTrack = std::make_shared<song::Track>();
  song::gridRows = 16;
  for (int i = 0; i < channels; i++) {
    auto t = std::make_shared<song::Track>();
    t->name = "channel " + std::to_string(i + 1);
    t->dev = "xz-2";
    t->color = i % 3 ? "#38BDF8" : "";
    t->inst = std::make_shared<devices::Inst>();
    for (int r = 0; r < clips; r++) {
      auto k = std::make_shared<song::Clip>();
      k->name = "clip " + std::to_string(r + 1);
      k->q = len(r);
      for (int n = 0; n < 16; n++) {
        song::Note x;
        x.t = n * k->q / 16;
        x.d = 0.25;
        x.n = 48 + (n * 7 + r) % 24;
        k->notes.push_back(x);
      }
      t->slots.push_back(k);
    }
    song::tracks.push_back(t);
  }
}

// A view size to time, by name.
struct benchCase {
  const char* name;
  double w, h;
};

// The frames' times in ms and the last frame's vertices and batches.
struct benchFrames {
  double median = 0, best = 0;
  size_t verts = 0, batches = 0;
};
// Times `frames` frames of paint (which flushes), each on a context begun at 20000 px.
template <class F>
benchFrames timeFrames(ui::Ctx& c, int frames, F paint) {
  using clk = std::chrono::steady_clock;
  std::vector<double> ms;
  ms.reserve(size_t(frames));
  size_t verts = 0, batches = 0;
  c.onFlush = [&](const ui::Ctx& x) {
    verts += x.vs.size();
    batches++;
  };
  for (int f = 0; f < frames; f++) {
    c.beginSize(20000, 20000);
    verts = batches = 0;
    auto t0 = clk::now();
    paint(f);
    ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
  }
  c.onFlush = nullptr;
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), verts, batches};
}
