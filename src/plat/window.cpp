// Window settings, the monitor and device scale, cursor shapes, the clipboard and the copy of
// changed parts to the window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "plat/internal.h"

namespace plat {
namespace detail {

WindowState win;

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void warnOnce(const char* what) {
  static std::unordered_set<std::string> said;
  if (!said.insert(what).second) return;
  const char* e = SDL_GetError();
  if (e && *e)
    std::fprintf(stderr, "plat: %s (%s)\n", what, e);
  else
    std::fprintf(stderr, "plat: %s\n", what);
  SDL_ClearError();
}

namespace {

// The drivers SDL falls back to when no display answers: they show nothing, and a program on them
// runs on unseen.
bool invisible(const char* driver) {
  for (const char* n : {"offscreen", "dummy", "evdev"})
    if (driver && SDL_strcasecmp(driver, n) == 0) return true;
  return false;
}

// Whether SDL_VIDEODRIVER (a comma-separated list) names the driver: who asks for it gets it.
bool askedFor(const char* driver) {
  const char* h = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (!h || !driver) return false;
  std::string list = h;
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = std::min(list.find(',', from), list.size());
    if (SDL_strcasecmp(list.substr(from, comma - from).c_str(), driver) == 0) return true;
    from = comma + 1;
  }
  return false;
}

std::string noDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  std::string at;
  if (x && *x) at = std::string("DISPLAY=") + x;
  if (w && *w) at += (at.empty() ? "WAYLAND_DISPLAY=" : " or WAYLAND_DISPLAY=") + std::string(w);
  if (at.empty()) return "no display to open the window on: DISPLAY is not set";
  return "no display to open the window on: none answers at " + at;
}

}  // namespace

std::string videoUp() {
  if (hl.on) return "the window cannot open in headless mode";
  if (win.video) return "";
  // A music program keeps playing behind other windows and must not hold off the screen saver
  // or switch off the desktop's compositor.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // Mesa's software rasteriser (llvmpipe, as under Xvfb or without a graphics driver) starts a
  // thread for every processor and hands each draw to all of them. The program's frames redraw
  // a few small damaged rectangles, where waking threads and waiting for them at every flush
  // costs more than they share: the calling thread rasterises them itself. Whoever sets the
  // count keeps it; other drivers ignore it.
  setenv("LP_NUM_THREADS", "0", 0);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // Taken at once: the next SDL call may replace it.
    std::string e = SDL_GetError();
    SDL_ClearError();
    return "the video system cannot start" + (e.empty() ? std::string() : ": " + e);
  }
  win.video = true;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (invisible(driver) && !askedFor(driver)) {
    videoDown();
    return noDisplay();
  }
  return "";
}

void videoDown() {
  if (!win.video) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // Nothing else of SDL is in use: let it release what it holds process-wide (its D-Bus
  // connection among them).
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  win.video = false;
}

namespace {

// The usable area of the window's display, or of the first display before the window opens.
bool usableBounds(SDL_Rect& r) {
  int d = win.window ? SDL_GetWindowDisplayIndex(win.window) : 0;
  if (d < 0) d = 0;
  if (SDL_GetDisplayUsableBounds(d, &r) == 0 && r.w > 0 && r.h > 0) return true;
  return SDL_GetDisplayBounds(d, &r) == 0 && r.w > 0 && r.h > 0;
}

void applyLimits() {
  SDL_SetWindowMinimumSize(win.window, std::max(1, win.minW), std::max(1, win.minH));
  // SDL cannot lift a maximum once set, so "no limit" becomes a size no monitor reaches.
  if (win.maxW > 0 || win.maxH > 0 || win.maxApplied) {
    SDL_SetWindowMaximumSize(win.window, win.maxW > 0 ? win.maxW : 1 << 15,
                             win.maxH > 0 ? win.maxH : 1 << 15);
    win.maxApplied = true;
  }
}

// Where the window asked for stands on the screen: its position within the display's usable area.
SDL_Point screenPosition() {
  SDL_Rect b{0, 0, 0, 0};
  if (!usableBounds(b)) b = {0, 0, 0, 0};
  return {b.x + win.x, b.y + win.y};
}

void applyPosition() {
  const SDL_Point p = screenPosition();
  SDL_SetWindowPosition(win.window, p.x, p.y);
}

void applyIcon() {
  if (win.icon.empty()) return;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(win.icon.data(), win.iconW, win.iconH, 32,
                                                      win.iconW * 4, SDL_PIXELFORMAT_RGBA32);
  if (!s) {
    warnOnce("the window icon cannot be made");
    return;
  }
  SDL_SetWindowIcon(win.window, s);
  SDL_FreeSurface(s);
}

void applyCursor() {
  static constexpr SDL_SystemCursor ids[] = {SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_IBEAM,
                                             SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_HAND,
                                             SDL_SYSTEM_CURSOR_SIZEWE,    SDL_SYSTEM_CURSOR_SIZENS,
                                             SDL_SYSTEM_CURSOR_SIZEALL,   SDL_SYSTEM_CURSOR_NO};
  int i = int(win.cursor);
  if (!win.cursors[i]) win.cursors[i] = SDL_CreateSystemCursor(ids[i]);
  if (!win.cursors[i]) {
    warnOnce("a cursor shape cannot be made");
    return;
  }
  SDL_SetCursor(win.cursors[i]);
  win.shownCursor = win.cursor;
}

}  // namespace

void applyDue() {
  const bool moved = win.sizeDue || win.posDue;
  if (win.window) {
    // The size last but for the limits: the frame is presented right after it. The limits after
    // the size: a minimum above the old size would grow the window once more.
    // Both at once where the window system allows it: moved first and sized after, the window
    // would show its old picture at the new place for a moment (the splash where the page will
    // stand).
    bool together = false;
    if (win.posDue && win.sizeDue) {
      const SDL_Point p = screenPosition();
      together = moveResizeAtOnce(p.x, p.y, win.w, win.h);
    }
    if (!together && win.posDue) applyPosition();
    if (!together && win.sizeDue) SDL_SetWindowSize(win.window, win.w, win.h);
    if (win.limitsDue) applyLimits();
    if (moved) pointerMoved();
  }
  win.sizeDue = win.posDue = win.limitsDue = false;
}

void applyWindowSettings() {
  applyLimits();
  applyIcon();
  if (win.cursor != CursorShape::Default) applyCursor();
}

void updateScale() {
  win.scale = 1;
  if (!win.window || !gfx.r) return;
  int ww = 0, wh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(win.window, &ww, &wh);
  if (ww > 0 && SDL_GetRendererOutputSize(gfx.r, &dw, &dh) == 0 && dw > 0)
    win.scale = double(dw) / ww;
}

void freeCursors() {
  for (auto*& c : win.cursors) {
    if (c) SDL_FreeCursor(c);
    c = nullptr;
  }
  win.shownCursor = CursorShape::Default;
}

namespace {

// What GLX offers for copying parts of the back buffer to the window, looked up once per context.
// The GLX types are spelled out so that the layer builds without the GLX headers: a display
// pointer, a drawable id, a context pointer.
struct SubCopy {
  void* ctx = nullptr;  // the context the look-up was made for
  bool ok = false;
  void* (*display)() = nullptr;
  unsigned long (*drawable)() = nullptr;
  void (*copy)(void*, unsigned long, int, int, int, int) = nullptr;
};
SubCopy sub;
uint64_t copied = 0;

bool hasWord(const char* list, const char* word) {
  if (!list) return false;
  const size_t n = SDL_strlen(word);
  for (const char* p = list; (p = SDL_strstr(p, word)); p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}

void lookUpCopy(void* ctx) {
  sub = SubCopy{};
  sub.ctx = ctx;
  if (!ctx) return;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || SDL_strcmp(driver, "x11") != 0) return;
  using QueryCtx = int (*)(void*, void*, int, int*);
  using Extensions = const char* (*)(void*, int);
  auto display = reinterpret_cast<void* (*)()>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
  auto context = reinterpret_cast<void* (*)()>(SDL_GL_GetProcAddress("glXGetCurrentContext"));
  auto query = reinterpret_cast<QueryCtx>(SDL_GL_GetProcAddress("glXQueryContext"));
  auto exts = reinterpret_cast<Extensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  auto drawable = reinterpret_cast<unsigned long (*)()>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
  auto copy = reinterpret_cast<void (*)(void*, unsigned long, int, int, int, int)>(
      SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
  SDL_ClearError();
  if (!display || !context || !query || !exts || !drawable || !copy) return;
  void* dpy = display();
  void* glx = context();
  if (!dpy || !glx) return;
  int screen = 0;
  constexpr int glxScreen = 0x800C;  // GLX_SCREEN
  if (query(dpy, glx, glxScreen, &screen) != 0) return;
  // A look-up returns a function for any name; only the extension list says the driver has it.
  if (!hasWord(exts(dpy, screen), "GLX_MESA_copy_sub_buffer")) return;
  sub.display = display;
  sub.drawable = drawable;
  sub.copy = copy;
  sub.ok = true;
}

}  // namespace

bool copyToWindow(const std::vector<SDL_Rect>& parts, int ow, int oh) {
  if (!gfx.r || !gfx.opengl || !win.window) return false;
  void* ctx = SDL_GL_GetCurrentContext();
  if (!sub.ctx || ctx != sub.ctx) lookUpCopy(ctx);
  if (!sub.ok) return false;
  void* dpy = sub.display();
  unsigned long d = sub.drawable();
  if (!dpy || !d) return false;
  // The queued draws reach the back buffer first; the copy flushes them to the driver itself.
  if (SDL_RenderFlush(gfx.r) != 0) {
    SDL_ClearError();
    return false;
  }
  for (const SDL_Rect& q : parts) {
    const int x0 = std::max(0, q.x), y0 = std::max(0, q.y);
    const int x1 = std::min(ow, q.x + q.w), y1 = std::min(oh, q.y + q.h);
    // OpenGL counts window rows from the bottom.
    if (x1 > x0 && y1 > y0) sub.copy(dpy, d, x0, oh - y1, x1 - x0, y1 - y0);
  }
  copied++;
  return true;
}

void forgetCopy() { sub = SubCopy{}; }

uint64_t copiedPresents() { return copied; }

}  // namespace detail

using detail::win;

void setWindowDecorated(bool on) {
  win.decorated = on;
  if (win.window) SDL_SetWindowBordered(win.window, on ? SDL_TRUE : SDL_FALSE);
}

void setWindowResizable(bool on) {
  win.resizable = on;
  if (win.window) SDL_SetWindowResizable(win.window, on ? SDL_TRUE : SDL_FALSE);
}

void setWindowSize(int w, int h) {
  if (w < 1 || h < 1) return;
  win.w = w;
  win.h = h;
  if (!win.window) return;
  if (win.inUpdate) {
    win.sizeDue = true;
    return;
  }
  SDL_SetWindowSize(win.window, w, h);
  detail::pointerMoved();
}

void windowSize(int& w, int& h) {
  if (win.window && !win.sizeDue) {
    SDL_GetWindowSize(win.window, &w, &h);
    return;
  }
  w = win.w;
  h = win.h;
}

void setWindowSizeLimits(int minW, int minH, int maxW, int maxH) {
  win.minW = minW;
  win.minH = minH;
  win.maxW = maxW;
  win.maxH = maxH;
  if (!win.window) return;
  if (win.inUpdate)
    win.limitsDue = true;
  else
    detail::applyLimits();
}

void setWindowPosition(int x, int y) {
  win.posSet = true;
  win.x = x;
  win.y = y;
  if (!win.window) return;
  if (win.inUpdate) {
    win.posDue = true;
    return;
  }
  detail::applyPosition();
  detail::pointerMoved();
}

void setWindowTitle(const std::string& title) {
  win.title = title;
  if (win.window) SDL_SetWindowTitle(win.window, title.c_str());
}

void setWindowIcon(const std::vector<uint8_t>& rgba, int w, int h) {
  if (w < 1 || h < 1 || w > 4096 || h > 4096 || rgba.size() < size_t(w) * size_t(h) * 4) {
    detail::warnOnce("a window icon of the wrong size was ignored");
    return;
  }
  win.icon.assign(rgba.begin(), rgba.begin() + ptrdiff_t(size_t(w) * size_t(h) * 4));
  win.iconW = w;
  win.iconH = h;
  if (win.window) detail::applyIcon();
}

void setRunnableOnUnfocused(bool on) { win.runUnfocused = on; }
void setScreenClearedEveryFrame(bool on) { win.clearEveryFrame = on; }
void setWindowClosingHandled(bool on) { win.closingHandled = on; }

bool monitorSize(int& w, int& h) {
  using namespace detail;
  if (hl.on) {
    if (hl.monW <= 0 || hl.monH <= 0) return false;
    w = hl.monW;
    h = hl.monH;
    return true;
  }
  SDL_Rect r;
  if (!videoUp().empty() || !usableBounds(r)) return false;
  w = r.w;
  h = r.h;
  return true;
}

double deviceScaleFactor() {
  if (detail::hl.on) return detail::hl.scale;
  return win.window ? win.scale : 1;
}

void setCursor(CursorShape s) {
  if (int(s) < 0 || int(s) > int(CursorShape::NotAllowed)) s = CursorShape::Default;
  win.cursor = s;
  if (win.window && s != win.shownCursor) detail::applyCursor();
}

bool clipboardText(std::string& out) {
  using namespace detail;
  if (hl.on) {
    if (!hl.clipOk) return false;
    out = hl.clip;
    return true;
  }
  if (!videoUp().empty() || !SDL_HasClipboardText()) return false;
  char* t = SDL_GetClipboardText();
  if (!t) return false;
  bool ok = *t != 0;
  if (ok) out = t;
  SDL_free(t);
  return ok;
}

bool setClipboardText(const std::string& text) {
  using namespace detail;
  if (hl.on) {
    hl.clip = text;
    hl.clipOk = true;
    return true;
  }
  if (!videoUp().empty()) return false;
  return SDL_SetClipboardText(text.c_str()) == 0;
}

}  // namespace plat
