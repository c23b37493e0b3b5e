// The window's game loop: opening the window, 60 ticks a second, events, the ticker and wake.
#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include <time.h>

#include "plat/internal.h"

namespace plat {
namespace detail {
namespace {

constexpr double tickMs = 1000.0 / 60;

struct Ticker {
  std::function<double()> fn;
  double due = 0;
  // A ticker that installs another one while it runs must not destroy itself mid-call.
  bool running = false;
  bool replaced = false;
  std::function<double()> next;
};
Ticker ticker;

// The wake token. acq_rel on both sides: what the waking thread wrote before `wake` is visible
// to the ticker run that takes the token.
std::atomic<bool> token{false};
// Set while SDL's event queue exists, so `wake` may push an event to end the loop's wait.
// seq_cst on both flags: the window thread clears `pushOn` and then reads `pushers`, a waking
// thread bumps `pushers` and then reads `pushOn`; with a single total order at least one side
// sees the other, so the queue is never shut down under a push.
std::atomic<bool> pushOn{false};
std::atomic<int> pushers{0};
std::atomic<uint32_t> wakeType{0};

double clampWait(double ms) {
  if (std::isnan(ms)) return 4;
  return std::clamp(ms, 0.0, 86400000.0);
}

int toPixels(double v, int fallback) {
  if (!std::isfinite(v)) return std::max(1, fallback);
  return int(std::lround(std::clamp(v, 1.0, 16384.0)));
}

struct LoopState {
  bool quit = false;
  bool present = false;
};

// An event's SDL time (milliseconds since SDL started, the clock of SDL_GetTicks) on the monotonic
// clock in nanoseconds, as the audio output stamps its callbacks.
int64_t eventAt(Uint32 ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t now = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  // Unsigned: the 32-bit count wraps after 49 days. An event is never from the future.
  const Uint32 ago = SDL_GetTicks() - ms;
  if (ago > 60000) return now;
  return now - int64_t(ago) * 1000000;
}

void handle(const SDL_Event& e, LoopState& ls) {
  switch (e.type) {
    case SDL_QUIT:  // also SIGINT and SIGTERM
      if (win.closingHandled)
        raw.close = true;
      else
        ls.quit = true;
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          if (win.closingHandled)
            raw.close = true;
          else
            ls.quit = true;
          break;
        // Only a picture the window lost is shown again; a new size or display is shown by the
        // next frame drawn (the window system exposes what it uncovers).
        // Either way the window shows the whole screen next, not just what changed.
        case SDL_WINDOWEVENT_EXPOSED:
          ls.present = true;
          clearShown(true);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          updateScale();
          clearShown(true);
          pointerMoved();
          break;
        case SDL_WINDOWEVENT_MOVED:
          pointerMoved();
          break;
        // The pointer came back, or the keys went while it stayed (a plug-in's editor opened).
        case SDL_WINDOWEVENT_ENTER:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          keysBack();
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (!e.key.repeat) {
        int k = keyOfScancode(e.key.keysym.scancode);
        if (k >= 0) rawKey(Key(k), e.type == SDL_KEYDOWN, eventAt(e.key.timestamp));
      }
      break;
    case SDL_MOUSEMOTION:
      raw.cx = int(std::lround(e.motion.x * win.scale));
      raw.cy = int(std::lround(e.motion.y * win.scale));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.type == SDL_MOUSEBUTTONDOWN) keysBack();
      int b = e.button.button == SDL_BUTTON_LEFT     ? 0
              : e.button.button == SDL_BUTTON_RIGHT  ? 1
              : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                     : -1;
      raw.cx = int(std::lround(e.button.x * win.scale));
      raw.cy = int(std::lround(e.button.y * win.scale));
      if (b >= 0) rawButton(b, e.type == SDL_MOUSEBUTTONDOWN);
      break;
    }
    case SDL_MOUSEWHEEL: {
      double f = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      raw.wheelX += f * e.wheel.preciseX;
      raw.wheelY += f * e.wheel.preciseY;
      break;
    }
    case SDL_TEXTINPUT:
      decodeUtf8(e.text.text, raw.chars);
      break;
    case SDL_DROPFILE:
      if (e.drop.file) {
        raw.drops.emplace_back(e.drop.file);
        SDL_free(e.drop.file);
      }
      break;
    case SDL_DROPBEGIN:
      raw.dropBegin = true;
      break;
    case SDL_DROPCOMPLETE:
      raw.dropEnd = true;
      break;
    case SDL_DROPTEXT:
      SDL_free(e.drop.file);
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      warnOnce("the renderer lost its images");
      redrawWhole();
      break;
    default:
      break;
  }
}

// Not drawn while nobody can see it; the ticker still runs.
bool idle() {
  Uint32 f = SDL_GetWindowFlags(win.window);
  if (f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return true;
  return !win.runUnfocused && !(f & SDL_WINDOW_INPUT_FOCUS);
}

void loop(Game& g) {
  LoopState ls;
  ls.present = true;
  double next = nowMs();
  // The last tick: an event or a ticker run during a rest brings the next one forward to the
  // 60 Hz step after it.
  double last = -1e18;
  // A window with nothing to show waits for events instead of ticking (Game::restMs).
  auto rest = [&] {
    const double r = g.restMs();
    return std::isfinite(r) ? std::min(r, 1000.0) : 1000.0;
  };
  while (!ls.quit) {
    if (tickerDueAt(nowMs())) {
      runTickerWith(nowMs);
      next = std::min(next, std::max(last + tickMs, nowMs() + rest()));
    }
    double t = nowMs();
    bool resting = idle();
    if (t >= next) {
      // After a stall start afresh instead of running a burst of late ticks.
      next = t - next > tickMs ? t + tickMs : next + tickMs;
      if (!resting) {
        last = t;
        if (!tick(g)) break;
        if (screenChanged()) ls.present = true;
        if (double r = rest(); r > tickMs) next = t + r;
      }
    }
    if (ls.present && !resting) {
      presentScreen();
      ls.present = false;
    }

    double until = resting ? t + 100 : next;
    if (ticker.fn) until = std::min(until, token.load(std::memory_order_acquire) ? t : ticker.due);
    int ms = int(std::ceil(until - nowMs()));
    SDL_Event e;
    bool got = ms > 0 ? SDL_WaitEventTimeout(&e, ms) != 0 : SDL_PollEvent(&e) != 0;
    // Bounded, so a flood of events cannot hold off the next tick. A wake only brings the ticker
    // (above), which asks the game again; any other event is news for the next tick.
    const uint32_t woke = wakeType.load(std::memory_order_relaxed);
    bool news = false;
    for (int n = 0; got && !ls.quit && n < 4096; n++) {
      news = news || e.type != woke;
      handle(e, ls);
      got = SDL_PollEvent(&e) != 0;
    }
    if (got) {
      news = news || e.type != woke;
      handle(e, ls);
    }
    if (news) next = std::min(next, last + tickMs);
  }
}

void closeWindow() {
  pushOn.store(false, std::memory_order_seq_cst);
  while (pushers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  SDL_StopTextInput();
  dropScreen();
  forgetCopy();
  detachRenderer();
  if (SDL_Renderer* r = SDL_GetRenderer(win.window)) SDL_DestroyRenderer(r);
  freeCursors();
  SDL_DestroyWindow(win.window);
  win.window = nullptr;
  win.scale = 1;
  videoDown();
  resetInput();
}

}  // namespace

void pointerMoved() { win.pointerUntil = nowMs() + 1000; }

void pointerAgain() {
  if (!win.window || nowMs() > win.pointerUntil) return;
  int gx = 0, gy = 0, wx = 0, wy = 0, ww = 0, wh = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  SDL_GetWindowPosition(win.window, &wx, &wy);
  SDL_GetWindowSize(win.window, &ww, &wh);
  const int x = gx - wx, y = gy - wy;
  // Outside the window the crossing events the window system sends tell where it went.
  if (x < 0 || y < 0 || x >= ww || y >= wh) return;
  raw.cx = int(std::lround(x * win.scale));
  raw.cy = int(std::lround(y * win.scale));
}

bool tick(Game& g) {
  // Mended: a pointer resting while the window moved or grew kept the position it had in the
  // window before (no motion is reported for it), and the page took the wheel and the next press
  // at a point the pointer was not over, until it moved.
  pointerAgain();
  int w = 0, h = 0;
  windowSize(w, h);
  double sw = w, sh = h;
  g.layout(w, h, sw, sh);
  sizeScreen(toPixels(sw, w), toPixels(sh, h));
  freezeInput();
  win.inUpdate = true;
  const bool go = g.update();
  win.inUpdate = false;
  if (!go) {
    applyDue();
    return false;
  }
  // Mended: an update that resized the window (the splash's end does) drew its frame into the
  // screen of the old size, and the grown window showed only that part of its page, the rest
  // black, until the next frame. The frame is laid out and drawn at the new size, and only then
  // does the window take it (with the position and limits asked for), so it shows that frame
  // whole at once rather than its old picture grown with black while the frame is drawn.
  int w2 = 0, h2 = 0;
  windowSize(w2, h2);
  if (w2 != w || h2 != h) {
    sw = w2;
    sh = h2;
    g.layout(w2, h2, sw, sh);
    sizeScreen(toPixels(sw, w2), toPixels(sh, h2));
  }
  if (Image* s = screenImage()) {
    if (win.clearEveryFrame) s->clear();
    g.draw(*s);
  }
  applyDue();
  return true;
}

bool tickerDueAt(double t) {
  return ticker.fn && (token.load(std::memory_order_acquire) || t >= ticker.due);
}

double tickerDueTime() { return ticker.due; }

void runTickerWith(double (*clock)()) {
  if (!ticker.fn) return;
  token.exchange(false, std::memory_order_acq_rel);
  struct Guard {
    ~Guard() { ticker.running = false; }
  } guard;
  ticker.running = true;
  double ms = ticker.fn();
  ticker.running = false;
  if (ticker.replaced) {
    ticker.replaced = false;
    ticker.fn = std::move(ticker.next);
    ticker.next = nullptr;
    ticker.due = clock() + 4;
    return;
  }
  ticker.due = clock() + clampWait(ms);
}

void resetTicker() {
  ticker = Ticker{};
  token.store(false, std::memory_order_release);
}

}  // namespace detail

void setTicker(std::function<double()> fn) {
  using detail::ticker;
  if (ticker.running) {
    ticker.next = std::move(fn);
    ticker.replaced = true;
    return;
  }
  ticker.fn = std::move(fn);
  ticker.due = detail::nowMs() + 4;
}

void wake() {
  using namespace detail;
  if (token.exchange(true, std::memory_order_acq_rel)) return;
  pushers.fetch_add(1, std::memory_order_seq_cst);
  if (pushOn.load(std::memory_order_seq_cst)) {
    SDL_Event e;
    SDL_zero(e);
    e.type = wakeType.load(std::memory_order_relaxed);
    SDL_PushEvent(&e);
  }
  pushers.fetch_sub(1, std::memory_order_seq_cst);
}

std::string run(Game& g) {
  using namespace detail;
  if (win.window) return "the window is already open";
  if (std::string e = videoUp(); !e.empty()) return e;

  Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
  if (win.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!win.decorated) flags |= SDL_WINDOW_BORDERLESS;
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  if (win.posSet) {
    SDL_Rect b{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &b) != 0) b = {0, 0, 0, 0};
    x = b.x + win.x;
    y = b.y + win.y;
  }
  win.window =
      SDL_CreateWindow(win.title.c_str(), x, y, std::max(1, win.w), std::max(1, win.h), flags);
  if (!win.window) {
    std::string e = std::string("the window cannot open: ") + SDL_GetError();
    videoDown();
    return e;
  }
  SDL_Renderer* r =
      SDL_CreateRenderer(win.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (!r)
    r = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
  if (!r) {
    std::string e = std::string("the window cannot draw: ") + SDL_GetError();
    SDL_DestroyWindow(win.window);
    win.window = nullptr;
    videoDown();
    return e;
  }
  attachRenderer(r);
  updateScale();
  applyWindowSettings();
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
  SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
  SDL_StartTextInput();
  static const Uint32 type = SDL_RegisterEvents(1);
  if (type != Uint32(-1)) {
    wakeType.store(type, std::memory_order_relaxed);
    pushOn.store(true, std::memory_order_seq_cst);
  }

  std::string fail;
  try {
    loop(g);
  } catch (const std::exception& e) {
    fail = std::string("the frame loop stopped on a failure: ") + e.what();
  } catch (...) {
    fail = "the frame loop stopped on a failure";
  }
  closeWindow();
  return fail;
}

}  // namespace plat
