// Embedding windows on SDL2's x11 driver.
#include "plat/embed.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace plat {

namespace {

struct embedState {
  bool tried = false, ok = false;
  void* x11 = nullptr;
  std::map<uint32_t, embedWin*> wins;
  int fd = -1;
};
embedState ews;

// Between the rectangle and the window; above it, room for a title bar too, as a window manager
// puts its frame's top where the window's top was asked for.
constexpr int gap = 8, titleRoom = 32;

int clampTo(int v, int lo, int len, int size) { return std::max(lo, std::min(v, lo + len - size)); }

// Xlib's calls that SDL has no word for, from the library SDL itself loaded.
using transientFn = int (*)(void*, unsigned long, unsigned long);
using errorFn = int (*)(Display*, XErrorEvent*);
using setErrorsFn = errorFn (*)(errorFn);
using errorTextFn = int (*)(Display*, int, char*, int);

// The X errors not yet taken, and how many did not fit. Written by whichever thread's request
// failed (an editor may draw from threads of its own), taken by the main thread.
std::mutex xMu;
std::vector<std::string> xErrs;
size_t xLost = 0;
errorTextFn xText = nullptr;
constexpr size_t xKeep = 32;

int onXError(Display* d, XErrorEvent* e) {
  char t[160] = "";
  if (xText) xText(d, e->error_code, t, sizeof t);
  char b[256];
  std::snprintf(b, sizeof b, "%s, request %d.%d", *t ? t : "unknown error", int(e->request_code), int(e->minor_code));
  std::lock_guard<std::mutex> g(xMu);
  if (xErrs.size() < xKeep)
    xErrs.push_back(b);
  else
    xLost++;
  return 0;
}

}  // namespace

std::vector<std::string> embedXErrors() {
  std::lock_guard<std::mutex> g(xMu);
  std::vector<std::string> out;
  out.swap(xErrs);
  if (xLost) out.push_back(std::to_string(xLost) + " more");
  xLost = 0;
  return out;
}

void embedBeside(const embedAt& a, int w, int h, const embedAt& s, int& x, int& y) {
  struct spot {
    int x, y;
  };
  const spot spots[] = {
      {a.x, a.y + a.h + gap},
      {a.x, a.y - gap - titleRoom - h},
      {a.x + a.w + gap, a.y},
      {a.x - gap - w, a.y},
  };
  for (int i = 0; i < 4; i++) {
    spot p = spots[i];
    // Above or below, the window slides along x; beside, along y.
    if (i < 2)
      p.x = clampTo(p.x, s.x, s.w, w);
    else
      p.y = clampTo(p.y, s.y, s.h, h);
    if (p.x >= s.x && p.y >= s.y && p.x + w <= s.x + s.w && p.y + h <= s.y + s.h) {
      x = p.x;
      y = p.y;
      return;
    }
  }
  x = std::max(s.x, clampTo(a.x, s.x, s.w, w));
  y = std::max(s.y, clampTo(a.y + a.h + gap, s.y, s.h, h));
}

bool embedSetup() {
  if (ews.tried) return ews.ok;
  ews.tried = true;
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) return false;
  // Before any other Xlib call of the process: embedded views may draw from threads of their own.
  ews.x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (!ews.x11) return false;
  using initFn = int (*)();
  auto init = reinterpret_cast<initFn>(::dlsym(ews.x11, "XInitThreads"));
  if (!init || !init()) return false;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  // The caller's own loop pumps the events; an embedding window is no reason to end the process.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  ews.ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  // Fault mended: an editor's toolkit makes requests of its own that may fail (where no window
  // manager runs, a focus asked for a window not shown, say), and the handler in place (sdl's,
  // which hands on to Xlib's) ended the process with status 1 for them. Such an error is the
  // plug-in's fault: it is kept for the caller to tell, and the process goes on. Toolkits that
  // set a handler of their own put this one back when they are done.
  if (ews.ok) {
    xText = reinterpret_cast<errorTextFn>(::dlsym(ews.x11, "XGetErrorText"));
    if (auto set = reinterpret_cast<setErrorsFn>(::dlsym(ews.x11, "XSetErrorHandler"))) set(onXError);
  }
  return ews.ok;
}

std::unique_ptr<embedWin> embedOpen(const std::string& title, int width, int height, bool resizable,
                                    std::function<void()> onClose, std::function<void(int, int)> onResize,
                                    const embedAt& at) {
  if (width <= 0 || height <= 0 || !embedSetup()) return nullptr;
  int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
  if (at.w > 0 && at.h > 0) {
    // The screen of the rectangle's middle (the first one when it lies on none).
    SDL_Rect b{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &b) != 0) b = {0, 0, 0, 0};
    const SDL_Point mid{at.x + at.w / 2, at.y + at.h / 2};
    for (int d = 0, n = SDL_GetNumVideoDisplays(); d < n; d++) {
      SDL_Rect r;
      if (SDL_GetDisplayUsableBounds(d, &r) == 0 && SDL_PointInRect(&mid, &r)) {
        b = r;
        break;
      }
    }
    if (b.w > 0 && b.h > 0) embedBeside(at, width, height, embedAt{0, b.x, b.y, b.w, b.h}, x, y);
  }
  // Hidden until its owner is named: a window manager reads that when the window is mapped.
  Uint32 flags = SDL_WINDOW_HIDDEN | (resizable ? SDL_WINDOW_RESIZABLE : 0);
  SDL_Window* w = SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
  if (!w) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) {
    SDL_DestroyWindow(w);
    return nullptr;
  }
  auto pw = std::make_unique<embedWin>();
  pw->win = w;
  pw->id = SDL_GetWindowID(w);
  pw->xid = static_cast<unsigned long>(info.info.x11.window);
  pw->resizable = resizable;
  pw->onClose = std::move(onClose);
  pw->onResize = std::move(onResize);
  pw->w = width;
  pw->h = height;
  if (ews.fd < 0 && info.info.x11.display) {
    using connFn = int (*)(void*);
    if (auto conn = reinterpret_cast<connFn>(::dlsym(ews.x11, "XConnectionNumber")))
      ews.fd = conn(info.info.x11.display);
  }
  if (at.owner && info.info.x11.display) {
    if (auto owned = reinterpret_cast<transientFn>(::dlsym(ews.x11, "XSetTransientForHint")))
      owned(info.info.x11.display, pw->xid, at.owner);
  }
  SDL_ShowWindow(w);
  ews.wins[pw->id] = pw.get();
  return pw;
}

void embedWin::resize(int width, int height) {
  if (!win || width <= 0 || height <= 0 || (width == w && height == h)) return;
  // The size the window reports for this equals w and h: no onResize for the program's own.
  w = width;
  h = height;
  SDL_SetWindowSize(win, width, height);
}

void embedWin::close() {
  if (!win) return;
  ews.wins.erase(id);
  SDL_DestroyWindow(win);
  win = nullptr;
  xid = 0;
}

bool embedPump() {
  if (!ews.ok) return false;
  SDL_Event e;
  for (int i = 0; i < 256 && SDL_PollEvent(&e); i++) {
    if (e.type != SDL_WINDOWEVENT) continue;
    auto it = ews.wins.find(e.window.windowID);
    if (it == ews.wins.end()) continue;
    embedWin* w = it->second;
    if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
      if (w->onClose) w->onClose();
    } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      int nw = e.window.data1, nh = e.window.data2;
      // A minimised window's zero size, or the size the program set itself, calls nothing.
      if (nw > 0 && nh > 0 && (nw != w->w || nh != w->h)) {
        w->w = nw;
        w->h = nh;
        if (w->onResize) w->onResize(nw, nh);
      }
    }
  }
  return !ews.wins.empty();
}

int embedFd() { return ews.wins.empty() ? -1 : ews.fd; }

}  // namespace plat
