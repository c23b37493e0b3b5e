// The clip grid's painters (headers, cells, lane strips, footer, sticky columns, level bars) for
// 64 channels by 48 rows full of clips with notes, and 16 lane columns, on one core. The target is
// 8 frames in the time of one 60 Hz frame: a median under 2.08 ms.
#include <cstdio>

#include "devices/contract.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "bench_ui.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

void buildSong() {
  benchClips(64, 48, [](int r) { return 4.0 * (1 + (r % 4)); });
  for (size_t i = 0; i < song::tracks.size(); i++) {
    song::Track& t = *song::tracks[i];
    t.level = (i % 10) / 10.0;
    if (i % 4 == 0) {
      song::Lane l;
      l.w = 80;
      l.fold = i % 8 == 0;
      for (int p = 0; p < 20; p++) l.pts.push_back({p * 5.0, (p % 5) / 4.0, p % 3 == 0});
      t.lanes.push_back(l);
    }
  }
  song::places.assign(song::tracks.size(), {});
  song::heardSrc.assign(song::tracks.size(), std::nullopt);
}

struct Pane {
  ui::ElP head, grid, foot;
};

void buildPane(double w, double h) {
  auto& g = views::ge;
  g = {};
  ui::ui.body->SetKids({});
  auto mk = [](const ui::ElP& parent, double x, double y, double w, double h) {
    auto e = ui::newEl("box");
    e->R = {x, y, w, h};
    e->Clip = true;
    parent->Add(e);
    return e;
  };
  g.headWrap = mk(ui::ui.body, 0, 0, w, 52);
  g.gridScroll = mk(ui::ui.body, 0, 52, w, h);
  g.gridScroll->Scroll = true;
  g.footWrap = mk(ui::ui.body, 0, 52 + h, w, 32);
  g.head = ui::mkCanvas(g.headWrap);
  g.timing = ui::mkCanvas(g.headWrap);
  g.grid = ui::mkCanvas(g.gridScroll);
  g.scene = ui::mkCanvas(g.gridScroll);
  g.foot = ui::mkCanvas(g.footWrap);
  g.stopC = ui::mkCanvas(g.footWrap);
}

benchFrames run(ui::Ctx& c, int frames) {
  return timeFrames(c, frames, [&](int) {
    views::drawLaunch(c);
    views::drawSticky(c);
    views::drawLevels(c);
    c.flush();
  });
}

}  // namespace

int main() {
  if (!benchUi()) return 1;
  buildSong();
  auto c = ui::newCtx();
  // The grid pane takes at most 0.6 of the window's height: 1296 px of a 3840 x 2160 screen. The
  // last case shows every column and row at once, wider than any screen, for scale.
  const benchCase cases[] = {{"window-sized view 1100 x 500", 1100, 500},
                             {"3840 x 2160 screen 3840 x 1296", 3840, 1296},
                             {"everything in view", 64 * 124 + 2000, 48 * 44 + 400}};
  for (const auto& k : cases) {
    buildPane(k.w, k.h);
    c->beginSize(20000, 20000);
    views::drawLaunch(*c);
    ui::ui.layoutDone();
    benchFrames r = run(*c, 60);
    std::printf("%-32s median %7.3f ms (best %.3f)  %.1fx a 60 Hz frame (target 8x)  %zu vertices in %zu "
                "batches\n",
                k.name, r.median, r.best, (1000.0 / 60) / r.median, r.verts, r.batches);
  }
  return 0;
}
