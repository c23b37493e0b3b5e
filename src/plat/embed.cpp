// Embedding windows on SDL2's x11 driver.
#include "plat/embed.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdlib>
#include <map>

namespace plat {

namespace {

struct embedState {
  bool tried = false, ok = false;
  void* x11 = nullptr;
  std::map<uint32_t, embedWin*> wins;
  int fd = -1;
};
embedState ews;

}  // namespace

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
  return ews.ok;
}

std::unique_ptr<embedWin> embedOpen(const std::string& title, int width, int height, bool resizable,
                                    std::function<void()> onClose, std::function<void(int, int)> onResize) {
  if (width <= 0 || height <= 0 || !embedSetup()) return nullptr;
  Uint32 flags = SDL_WINDOW_SHOWN | (resizable ? SDL_WINDOW_RESIZABLE : 0);
  SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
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
