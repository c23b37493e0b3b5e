// The real window loop; runs only where a display is available (DISPLAY set, e.g. under xvfb-run).
#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "plat/fixture.h"

namespace {

bool haveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

}  // namespace

TEST(Window, RunsTicksDrawsAndEndsWhenUpdateSaysSo) {
  if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY";
  plat::setWindowDecorated(false);
  plat::setWindowSize(320, 200);
  plat::setWindowTitle("plat test");
  plat::setWindowSizeLimits(200, 100, -1, -1);
  std::vector<uint8_t> icon(16 * 16 * 4, 200);
  plat::setWindowIcon(icon, 16, 16);
  plat::setCursor(plat::CursorShape::Crosshair);

  std::atomic<int> tickerRuns{0};
  plat::setTicker([&] {
    tickerRuns++;
    return 1.0;
  });
  std::thread waker([] {
    for (int i = 0; i < 50; i++) plat::wake();
  });

  FnGame g;
  int w = 0, h = 0;
  std::vector<uint8_t> seen(4);
  g.onUpdate = [&] {
    plat::windowSize(w, h);
    return g.updates < 6;
  };
  g.onDraw = [&](plat::Image& s) {
    if (g.draws == 1) {
      s.fill({0, 0.5f, 1, 1});
    } else {
      // Nothing drawn since the first frame: the screen still holds it.
      std::vector<uint8_t> px(size_t(s.width()) * s.height() * 4);
      s.readPixels(px.data());
      std::copy(px.begin() + 40, px.begin() + 44, seen.begin());
    }
  };
  std::string err = plat::run(g);
  waker.join();
  EXPECT_EQ(err, "");
  EXPECT_EQ(g.updates, 6);
  EXPECT_EQ(g.draws, 5);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(g.lastW, 320);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0, 128, 255, 255}));
  EXPECT_GT(tickerRuns.load(), 0);
  plat::setTicker(nullptr);
}

TEST(Window, CloseRequestIsReportedWhenHandled) {
  if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY";
  plat::setWindowClosingHandled(true);
  FnGame g;
  int closedAt = 0;
  g.onUpdate = [&] {
    if (g.updates == 2) {
      SDL_Event q;
      SDL_zero(q);
      q.type = SDL_QUIT;  // what the close button and SIGTERM send
      SDL_PushEvent(&q);
    }
    if (plat::isWindowBeingClosed()) closedAt = g.updates;
    return closedAt == 0 && g.updates < 600;
  };
  EXPECT_EQ(plat::run(g), "");
  EXPECT_EQ(closedAt, 3);

  // Not handled: the loop ends by itself.
  plat::setWindowClosingHandled(false);
  FnGame h;
  h.onUpdate = [&] {
    if (h.updates == 2) {
      SDL_Event q;
      SDL_zero(q);
      q.type = SDL_QUIT;
      SDL_PushEvent(&q);
    }
    return h.updates < 600;
  };
  EXPECT_EQ(plat::run(h), "");
  EXPECT_EQ(h.updates, 2);
}
