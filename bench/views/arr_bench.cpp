// The arranger's painter for 32 channels of 100 blocks each (clips with notes, repeating inside
// their blocks) and four song lanes of 2000 points, on one core, in views a window shows and with
// the whole canvas in view. The target, for the views a window shows, is 8 frames in the time of
// one 60 Hz frame: a median under 2.08 ms. Allocations are counted in every frame after the
// first: the lane point buffers and everything else the painter reuses must not grow again.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "devices/contract.h"
#include "song/arrange.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "views/arr.h"
#include "bench_ui.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocs{0};

}  // namespace

void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void buildSong() {
  benchClips(32, 4, [](int r) { return 2.0 * (1 + r % 2); });
  song::places.assign(song::tracks.size(), {});
  for (size_t i = 0; i < song::tracks.size(); i++)
    for (int b = 0; b < 100; b++) {
      auto p = std::make_shared<song::Placement>();
      p->bar = b;
      p->slot = b % 4;
      p->ln = 4;
      song::places[i].push_back(p);
    }
  for (int l = 0; l < 4; l++) {
    song::Lane lane;
    lane.w = 80;
    lane.k = "tempo";
    for (int p = 0; p < 2000; p++) lane.pts.push_back({p * 0.052, (p * 37 % 100) / 100.0, p % 7 == 0});
    song::songTrack->lanes.push_back(lane);
  }
  song::heardSrc.assign(song::tracks.size(), std::nullopt);
  song::selPlace = {3, song::places[3][10]};
}

void buildPane(double w, double h) {
  auto& g = views::ge;
  g = {};
  ui::ui.body->SetKids({});
  auto sc = ui::newEl("scroll");
  sc->R = {0, 0, w, h};
  sc->Clip = sc->Scroll = true;
  ui::ui.body->Add(sc);
  g.arrScroll = sc;
  g.arrC = ui::mkCanvas(sc);
  g.ruler = ui::mkCanvas(sc);
  sc->SetScroll(0, 900);
}

struct result : benchFrames {
  long allocsAfterFirst = 0;
};

result run(ui::Ctx& c, int frames) {
  allocs = 0;
  result r;
  static_cast<benchFrames&>(r) = timeFrames(c, frames, [&](int f) {
    counting = f > 0;
    views::drawArr(c);
    views::drawSticky(c);
    c.flush();
    counting = false;
  });
  r.allocsAfterFirst = allocs.load();
  return r;
}

}  // namespace

int main() {
  if (!benchUi()) return 1;
  buildSong();
  auto c = ui::newCtx();
  int bad = 0;
  // The first three are views a window shows, the largest that of a 3840 x 2160 screen less the
  // grid pane; the last paints the whole canvas, more than such a screen holds, for scale.
  const benchCase cases[] = {{"window-sized view 1200 x 600", 1200, 600},
                             {"full-screen view 1900 x 1000", 1900, 1000},
                             {"3840 x 2160 screen 3840 x 1800", 3840, 1800},
                             {"everything in view", 32 * 124 + 2000, 2916}};
  for (const auto& k : cases) {
    buildPane(k.w, k.h);
    c->beginSize(20000, 20000);
    views::drawArr(*c);
    ui::ui.layoutDone();
    result r = run(*c, 60);
    std::printf("%-30s median %7.3f ms (best %.3f)  %.1fx a 60 Hz frame (target 8x)  %zu vertices in %zu "
                "batches  %ld allocations after frame one\n",
                k.name, r.median, r.best, (1000.0 / 60) / r.median, r.verts, r.batches, r.allocsAfterFirst);
    if (r.allocsAfterFirst != 0) bad = 1;
  }
  return bad;
}
