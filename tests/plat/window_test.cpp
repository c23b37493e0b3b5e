// The real window loop on a private X server: ticks and draws, the close request, what reaches
// the window (grabbed from outside and compared with the headless picture), which frames are
// presented, and the refusal to run without a display.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "plat/fixture.h"
#include "plat/internal.h"
#include "plat/xgrab.h"
#include "plat/xvfb.h"

namespace {

// Registered before the tests run, so the server is up for the first of them.
Xvfb& xvfb = Xvfb::get();

// Sets or removes environment variables for one scope.
class EnvScope {
 public:
  EnvScope(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [k, v] : vars) {
      const char* old = std::getenv(k);
      saved.push_back({k, old ? std::optional<std::string>(old) : std::nullopt});
      if (v)
        setenv(k, v, 1);
      else
        unsetenv(k);
    }
  }
  ~EnvScope() {
    for (auto& [k, v] : saved) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The renderer SDL picks by itself, batching on: what a user gets.
EnvScope defaults() {
  return EnvScope{{"SDL_RENDER_DRIVER", nullptr},
                  {"SDL_RENDER_BATCHING", nullptr},
                  {"SDL_VIDEODRIVER", nullptr}};
}

std::string rendererName() {
  SDL_RendererInfo ri;
  if (plat::detail::gfx.r && SDL_GetRendererInfo(plat::detail::gfx.r, &ri) == 0) return ri.name;
  return "?";
}

}  // namespace

TEST(Window, RunsTicksDrawsAndEndsWhenUpdateSaysSo) {
  NEED_X();
  auto env = defaults();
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
  NEED_X();
  auto env = defaults();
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

// A game with nothing to show rests: the loop waits for input or the ticker instead of ticking
// 60 times a second, and ticks again as soon as either brings news. The ticker runs every 10 ms
// and is the test's clock: counted in its runs, a loaded machine delays ticks and runs alike.
TEST(Window, ARestingGameWaitsForInputOrItsTicker) {
  NEED_X();
  auto env = defaults();
  plat::setWindowDecorated(false);
  plat::setWindowSize(200, 120);
  struct Resting : FnGame {
    double rest = 1000;
    double restMs() override { return rest; }
  };
  struct Case {
    const char* what;
    // What the ticker does on its 30th run, 300 ms into a rest of a second.
    std::function<void(Resting&)> news;
  };
  const Case cases[] = {
      {"an input event",
       [](Resting&) {
         SDL_Event e;
         SDL_zero(e);
         e.type = SDL_KEYDOWN;
         e.key.keysym.scancode = SDL_SCANCODE_A;
         SDL_PushEvent(&e);
       }},
      {"the ticker made the game busy", [](Resting& g) { g.rest = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Resting g;
    int runs = 0, newsAt = -1, tickAt = -1, ticksBefore = 0;
    plat::setTicker([&] {
      runs++;
      if (runs == 30) {
        newsAt = runs;
        c.news(g);
      }
      return 10.0;
    });
    g.onUpdate = [&] {
      if (newsAt < 0) {
        ticksBefore++;
        return runs < 400;
      }
      tickAt = runs;
      return false;
    };
    ASSERT_EQ(plat::run(g), "");
    plat::setTicker(nullptr);
    // The first tick opens the rest; the window's own first events (shown, exposed, focus) may
    // bring a few more.
    EXPECT_LE(ticksBefore, 5) << "ticks while the game rested (60 a second would be about 18)";
    ASSERT_GE(tickAt, 0);
    EXPECT_LE(tickAt - newsAt, 2) << "ticker runs between the news and the tick it brings";
  }
}

namespace {

constexpr int sceneW = 160, sceneH = 120;

// One frame that takes every road into the screen: fills, plain and textured triangles in each
// blend, images made before the renderer and images first written while it runs (as the glyph
// atlas is), a premultiplied layer and a view. Whole-pixel geometry only, so the two renderers
// must agree on every pixel up to rounding.
struct Scene {
  plat::Image early{4, 4};  // written before the window opens
  std::unique_ptr<plat::Image> late, layer;

  Scene() {
    std::vector<uint8_t> px;
    for (int i = 0; i < 16; i++) {
      bool on = (i / 4 + i % 4) % 2 == 0;
      px.insert(px.end(), {uint8_t(on ? 250 : 20), uint8_t(on ? 200 : 90), 40, 255});
    }
    early.writePixels(px.data());
  }

  static void quad(plat::Image& dst, float x0, float y0, float x1, float y1, plat::Color c,
                   const plat::Image* src = nullptr, plat::Blend b = plat::Blend::SourceOver,
                   float u1 = 0, float v1 = 0) {
    plat::Vertex v[4] = {{x0, y0, 0, 0, c.r, c.g, c.b, c.a},
                         {x1, y0, u1, 0, c.r, c.g, c.b, c.a},
                         {x1, y1, u1, v1, c.r, c.g, c.b, c.a},
                         {x0, y1, 0, v1, c.r, c.g, c.b, c.a}};
    uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    dst.drawTriangles(v, 4, idx, 6, src, b);
  }

  void draw(plat::Image& s) {
    s.fill({0.1f, 0.2f, 0.3f, 1});
    quad(s, 8, 8, 72, 48, {1, 0, 0, 0.5f});
    quad(s, 40, 24, 100, 60, {0, 0.8f, 0.2f, 1}, nullptr, plat::Blend::SourceOver);
    quad(s, 90, 8, 150, 30, {1, 1, 0, 0.25f}, nullptr, plat::Blend::Copy);
    // Sampled at texel centres, two screen pixels a texel.
    quad(s, 8, 64, 16, 72, {1, 1, 1, 1}, &early, plat::Blend::SourceOver, 4, 4);
    s.drawImage(early, 24, 64, {0.5f, 1, 1, 0.75f});

    late = std::make_unique<plat::Image>(8, 8);
    std::vector<uint8_t> px(8 * 8 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = uint8_t(i * 3);
      px[i + 1] = 255;
      px[i + 2] = uint8_t(255 - i);
      px[i + 3] = 255;
    }
    late->writePixels(px.data());
    s.drawImage(*late, 40, 70);
    quad(s, 56, 70, 72, 86, {1, 0.5f, 1, 1}, late.get(), plat::Blend::SourceOver, 8, 8);

    // A layer of premultiplied colour, as the frame painter caches them.
    layer = std::make_unique<plat::Image>(40, 30);
    layer->clear();
    quad(*layer, 0, 0, 30, 20, {0.2f, 0.4f, 1, 0.6f});
    quad(*layer, 10, 10, 40, 30, {1, 1, 1, 0.3f});
    s.drawImage(*layer, 100, 70, {1, 1, 1, 1}, plat::Blend::Premultiplied);

    auto view = s.sub(120, 40, 30, 20);
    view->fill({0.9f, 0.1f, 0.6f, 1});
    quad(*view, -10, 10, 10, 40, {0, 0, 0, 1});  // clipped to the view
  }
};

}  // namespace

TEST(Window, WhatReachesTheWindowIsTheHeadlessPicture) {
  NEED_X();
  auto env = defaults();
  Scene scene;
  plat::setWindowDecorated(false);
  plat::setWindowSizeLimits(-1, -1, -1, -1);
  plat::setWindowSize(sceneW, sceneH);
  FnGame g;
  std::vector<uint8_t> shown, last;
  int gw = 0, gh = 0;
  std::string renderer;
  g.onDraw = [&](plat::Image& s) {
    if (g.draws == 1) scene.draw(s);
  };
  // Grabbed after the first frame was presented, until two grabs agree.
  g.onUpdate = [&] {
    renderer = rendererName();
    if (g.updates < 3) return true;
    std::vector<uint8_t> now = grabWindow(plat::detail::win.window, gw, gh);
    bool settled = !now.empty() && now == last;
    last = std::move(now);
    if (settled) shown = last;
    return !settled && g.updates < 120;
  };
  ASSERT_EQ(plat::run(g), "");
  ASSERT_FALSE(shown.empty()) << "the window's pixels could not be grabbed";
  ASSERT_EQ(gw, sceneW);
  ASSERT_EQ(gh, sceneH);

  plat::headless::start(sceneW, sceneH);
  Scene again;
  FnGame hg;
  hg.onDraw = [&](plat::Image& s) { again.draw(s); };
  ASSERT_TRUE(plat::headless::step(hg, {}));
  std::vector<uint8_t> want(size_t(sceneW) * sceneH * 4);
  plat::headless::screen()->readPixels(want.data());
  again.late.reset();
  again.layer.reset();
  plat::headless::stop();

  int off = 0, worst = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < sceneH; y++)
    for (int x = 0; x < sceneW; x++) {
      int d = 0;
      for (int c = 0; c < 3; c++)
        d = std::max(d, std::abs(int(shown[(size_t(y) * sceneW + x) * 3 + c]) -
                                 int(want[(size_t(y) * sceneW + x) * 4 + c])));
      worst = std::max(worst, d);
      if (d > 3) {
        if (!off) firstX = x, firstY = y;
        off++;
      }
    }
  EXPECT_EQ(off, 0) << "renderer " << renderer << ": " << off << " pixels differ, by up to "
                    << worst << ", the first at (" << firstX << ", " << firstY << ")";
}

TEST(Window, PresentsTheFramesDrawnAndExposesOnly) {
  NEED_X();
  auto env = defaults();
  plat::setWindowSizeLimits(-1, -1, -1, -1);
  plat::setWindowSize(120, 80);
  static std::atomic<int> exposes;
  exposes = 0;
  auto watch = [](void*, SDL_Event* e) {
    if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_EXPOSED) exposes++;
    return 0;
  };
  FnGame g;
  uint64_t before = plat::detail::presentCount(), idleFrom = 0;
  int drawn = 0;
  g.onDraw = [&](plat::Image& s) {
    // Two frames with something drawn; the rest draw nothing, as an idle painter does.
    if (g.draws == 1 || g.draws == 4) {
      s.fill({float(g.draws) / 8, 0, 0, 1});
      drawn++;
    }
    if (g.draws == 5) idleFrom = plat::detail::presentCount();
  };
  g.onUpdate = [&] {
    // Before the loop first looks at the window's events.
    if (g.updates == 1) SDL_AddEventWatch(watch, nullptr);
    return g.updates < 40;
  };
  ASSERT_EQ(plat::run(g), "");
  SDL_DelEventWatch(watch, nullptr);
  uint64_t presents = plat::detail::presentCount() - before;
  EXPECT_EQ(drawn, 2);
  EXPECT_GE(presents, 2u) << "every drawn frame reaches the window";
  EXPECT_LE(presents, 2u + unsigned(exposes.load())) << "35 idle ticks";
  EXPECT_LE(plat::detail::presentCount() - idleFrom, unsigned(exposes.load()));
}

// Frames redrawn only where they changed, shown by copying only those parts to the window once
// it has shown that it keeps its picture: what the window holds at the end is the screen.
TEST(Window, DamagedFramesReachTheWindowAsTheScreenHoldsThem) {
  NEED_X();
  auto env = defaults();
  plat::setWindowDecorated(false);
  plat::setWindowSizeLimits(-1, -1, -1, -1);
  plat::setWindowSize(256, 192);
  FnGame g;
  std::vector<uint8_t> shown, last, screen(size_t(256) * 192 * 4);
  int gw = 0, gh = 0, partial = 0, frames = 0;
  std::string renderer;
  uint64_t partialBefore = plat::detail::partialPresents();
  g.onDraw = [&](plat::Image& s) {
    if (g.draws > 40) return;
    // Whole frames of changing colour first (the window's keeping is looked at on them), then a
    // bar that moves over a still page.
    int n = g.draws;
    if (n <= 8) plat::redrawWhole();
    plat::screenFrameBegin();
    Scene::quad(s, 0, 0, 256, 192, {n <= 8 ? float(n) / 10 : 0.1f, 0.2f, 0.3f, 1});
    for (int i = 0; i < 6; i++) Scene::quad(s, float(10 + i * 40), 20, float(40 + i * 40), 60, {0.9f, 0.6f, 0.1f, 0.7f});
    float x = float(n * 5 % 240);
    Scene::quad(s, x, 0, x + 3, 192, {1, 1, 1, 1});
    Scene::quad(s, 0, 150, float(n * 6), 160, {0.2f, 1, 0.3f, 1});
    plat::screenFrameEnd();
    frames++;
    if (n > 8 && !plat::frameDamage().whole) partial++;
  };
  g.onUpdate = [&] {
    renderer = rendererName();
    if (g.updates < 45) return true;
    std::vector<uint8_t> now = grabWindow(plat::detail::win.window, gw, gh);
    bool settled = !now.empty() && now == last;
    last = std::move(now);
    if (settled) {
      shown = last;
      plat::detail::screenImage()->readPixels(screen.data());
    }
    return !settled && g.updates < 160;
  };
  ASSERT_EQ(plat::run(g), "");
  ASSERT_FALSE(shown.empty()) << "the window's pixels could not be grabbed";
  ASSERT_EQ(gw, 256);
  ASSERT_EQ(gh, 192);
  EXPECT_GT(partial, 20) << "frames after the first redraw only what moved";
  int off = 0;
  for (size_t i = 0; i < size_t(256) * 192; i++)
    for (int c = 0; c < 3; c++)
      if (std::abs(int(shown[i * 3 + c]) - int(screen[i * 4 + c])) > 3) {
        off++;
        break;
      }
  EXPECT_EQ(off, 0) << "renderer " << renderer << ", "
                    << plat::detail::partialPresents() - partialBefore << " partial presents";
  std::printf("renderer %s: %llu of %d frames shown in part\n", renderer.c_str(),
              (unsigned long long)(plat::detail::partialPresents() - partialBefore), frames);
}

// A page that stands still but for a play line, level meters and a blinking clip mark, its changed
// parts shown alone: at several frames the window must hold, byte for byte, what a whole present
// of the same screen then shows.
TEST(Window, PartsShownEqualAWholePresentWhileAPageMoves) {
  NEED_X();
  auto env = defaults();
  plat::setWindowDecorated(false);
  plat::setWindowSizeLimits(-1, -1, -1, -1);
  constexpr int W = 300, H = 200;
  plat::setWindowSize(W, H);
  FnGame g;
  int partial = 0, checks = 0, differ = 0, lastDraw = 0;
  std::string renderer, where;
  uint64_t copiedBefore = plat::detail::copiedPresents();
  g.onDraw = [&](plat::Image& s) {
    int n = lastDraw = g.draws;
    if (n <= 8) plat::redrawWhole();
    plat::screenFrameBegin();
    Scene::quad(s, 0, 0, W, H, {0.12f, 0.13f, 0.15f, 1});
    // Clip boxes on channel rows; one blinks. Edges off the tile grid, half-transparent.
    for (int r = 0; r < 6; r++)
      for (int c = 0; c < 5; c++) {
        float x = 30.5f + c * 52, y = 12.25f + r * 30;
        bool blink = r == 2 && c == 3 && n % 6 < 3;
        Scene::quad(s, x, y, x + 44, y + 22, {0.3f + 0.1f * c, 0.5f, blink ? 1.0f : 0.4f, 0.8f});
      }
    // Meters at the left, a different height each frame.
    for (int m = 0; m < 6; m++) {
      float top = 12 + m * 30 + float((n * (m + 3)) % 20);
      Scene::quad(s, 4, top, 12, float(34 + m * 30), {0.2f, 0.9f, 0.3f, 1});
    }
    // The play line sweeping across, at fractional positions.
    float x = 30 + float(n) * 3.7f;
    Scene::quad(s, x, 0, x + 1.5f, H, {1, 1, 1, 0.9f});
    plat::screenFrameEnd();
    if (n > 8 && !plat::frameDamage().whole) partial++;
  };
  auto grab = [&] {
    int gw = 0, gh = 0;
    std::vector<uint8_t> px = grabWindow(plat::detail::win.window, gw, gh);
    if (gw != W || gh != H) px.clear();
    return px;
  };
  g.onUpdate = [&] {
    renderer = rendererName();
    // After the frame of a check was shown in part: the window now, then the same screen
    // presented whole.
    if (g.updates > 14 && g.updates % 7 == 0 && plat::detail::presentCount() > 0) {
      std::vector<uint8_t> inPart = grab();
      plat::detail::clearShown(true);
      plat::detail::presentScreen();
      std::vector<uint8_t> whole = grab();
      checks++;
      if (inPart.empty() || inPart != whole) {
        differ++;
        if (where.empty() && !inPart.empty() && !whole.empty())
          for (size_t i = 0; i < whole.size(); i++)
            if (inPart[i] != whole[i]) {
              where = "first at (" + std::to_string(i / 3 % W) + ", " + std::to_string(i / 3 / W) +
                      ") after frame " + std::to_string(lastDraw);
              break;
            }
      }
    }
    return g.updates < 60;
  };
  ASSERT_EQ(plat::run(g), "");
  EXPECT_GT(partial, 30) << "the moving parts alone are redrawn";
  EXPECT_GE(checks, 5);
  EXPECT_EQ(differ, 0) << "renderer " << renderer << ": " << where;
  std::printf("renderer %s: %llu frames copied in part without a swap\n", renderer.c_str(),
              (unsigned long long)(plat::detail::copiedPresents() - copiedBefore));
}

// X sends no motion when a window moves or grows under a resting pointer: the position the loop
// hands over must follow the window all the same, or a wheel turned there reaches what lay under
// the pointer before (the page's grid, the first time after the splash moved and grew it). The
// pointer is moved by the server as a mouse would; the waits are bounded by the clock only to end
// a broken run.
TEST(Window, ThePointerPositionFollowsTheWindowMovedUnderIt) {
  NEED_X();
  auto env = defaults();
  plat::setWindowDecorated(false);
  plat::setWindowSize(320, 200);
  plat::setWindowPosition(100, 100);
  FnGame g;
  int phase = 0, atX = -1, atY = -1, wantX = 0, wantY = 0, rootX = 0, rootY = 0, fromX = 0, fromY = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  g.onUpdate = [&] {
    plat::cursorPosition(atX, atY);
    int ox = 0, oy = 0;
    if ((phase == 0 || phase == 2) && windowOrigin(plat::detail::win.window, ox, oy)) {
      if (phase == 0) {
        fromX = ox;
        fromY = oy;
        wantX = 50;
        wantY = 40;
        rootX = ox + wantX;
        rootY = oy + wantY;
        warpPointer(rootX, rootY);
        phase = 1;
      } else if (ox != fromX || oy != fromY) {
        // Moved up and to the left and grown: the pointer's point of the screen lies further
        // into the window.
        wantX = rootX - ox;
        wantY = rootY - oy;
        phase = 3;
      }
    } else if (phase == 1 && atX == wantX && atY == wantY) {
      plat::setWindowSize(400, 260);
      plat::setWindowPosition(60, 80);
      phase = 2;
    } else if (phase == 3 && atX == wantX && atY == wantY) {
      return false;
    }
    return std::chrono::steady_clock::now() < until;
  };
  EXPECT_EQ(plat::run(g), "");
  EXPECT_EQ(phase, 3) << "the pointer was not seen in the window";
  EXPECT_EQ(atX, wantX);
  EXPECT_EQ(atY, wantY);
}

TEST(Window, WithoutADisplayRunSaysWhyAndDoesNotStart) {
  // A display number no server holds (its socket and lock file are missing).
  std::string unused;
  for (int n = 700; unused.empty(); n++) {
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (access(sock.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0)
      unused = ":" + std::to_string(n);
  }
  struct Case {
    const char* what;
    const char* display;
    const char* driver;
    const char* says;
  };
  const Case cases[] = {
      {"no DISPLAY", nullptr, nullptr, "DISPLAY is not set"},
      {"DISPLAY without a server", unused.c_str(), nullptr, unused.c_str()},
      // SDL's own reason, whole.
      {"x11 asked for, no DISPLAY", nullptr, "x11", "x11 not available"},
  };
  for (const Case& c : cases) {
    EnvScope env{{"DISPLAY", c.display},
                 {"WAYLAND_DISPLAY", nullptr},
                 {"SDL_VIDEODRIVER", c.driver},
                 {"SDL_RENDER_DRIVER", nullptr}};
    FnGame g;
    std::string err = plat::run(g);
    EXPECT_EQ(g.updates, 0) << c.what;
    ASSERT_FALSE(err.empty()) << c.what;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.back(), ' ') << c.what << ": " << err;
    EXPECT_NE(err.back(), ':') << c.what << ": " << err;
    int w = 0, h = 0;
    EXPECT_FALSE(plat::monitorSize(w, h)) << c.what;
  }
  {
    // Who names the off-screen driver gets it.
    EnvScope env{{"DISPLAY", nullptr}, {"SDL_VIDEODRIVER", "offscreen"}};
    FnGame g;
    g.onUpdate = [&] { return g.updates < 2; };
    EXPECT_EQ(plat::run(g), "");
    EXPECT_EQ(g.updates, 2);
  }
  // What asks for headless mode still gets it.
  EnvScope env{{"DISPLAY", nullptr}};
  plat::headless::start(32, 16);
  FnGame g;
  g.onDraw = [](plat::Image& s) { s.fill({1, 1, 1, 1}); };
  EXPECT_TRUE(plat::headless::step(g, {}));
  EXPECT_EQ(g.draws, 1);
  plat::headless::stop();
  // And the display, once there, is used again.
  if (xvfb.up()) {
    xvfb.use();
    FnGame back;
    back.onUpdate = [&] { return back.updates < 2; };
    EXPECT_EQ(plat::run(back), "");
  }
}
