// Plug-in editor windows on SDL2's x11 driver.
#include "plugins/plugwin.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdlib>
#include <map>

namespace plugins {

namespace {

struct pwState {
  bool tried = false, ok = false;
  void* x11 = nullptr;
  std::map<uint32_t, plugWin*> wins;
  int fd = -1;
};
pwState pws;

}  // namespace

bool pwSetup() {
  if (pws.tried) return pws.ok;
  pws.tried = true;
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) return false;
  // Before any other Xlib call of the process: plug-ins draw from threads of their own.
  pws.x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (!pws.x11) return false;
  using initFn = int (*)();
  auto init = reinterpret_cast<initFn>(::dlsym(pws.x11, "XInitThreads"));
  if (!init || !init()) return false;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  // The child's own loop pumps the events; a plug-in window is no reason to end the process.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  pws.ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  return pws.ok;
}

std::unique_ptr<plugWin> plugWinOpen(const std::string& title, int width, int height, bool resizable,
                                     std::function<void()> onClose, std::function<void(int, int)> onResize) {
  if (width <= 0 || height <= 0 || !pwSetup()) return nullptr;
  Uint32 flags = SDL_WINDOW_SHOWN | (resizable ? SDL_WINDOW_RESIZABLE : 0);
  SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
  if (!w) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) {
    SDL_DestroyWindow(w);
    return nullptr;
  }
  auto pw = std::make_unique<plugWin>();
  pw->win = w;
  pw->id = SDL_GetWindowID(w);
  pw->xid = static_cast<unsigned long>(info.info.x11.window);
  pw->resizable = resizable;
  pw->onClose = std::move(onClose);
  pw->onResize = std::move(onResize);
  pw->w = width;
  pw->h = height;
  if (pws.fd < 0 && info.info.x11.display) {
    using connFn = int (*)(void*);
    if (auto conn = reinterpret_cast<connFn>(::dlsym(pws.x11, "XConnectionNumber")))
      pws.fd = conn(info.info.x11.display);
  }
  pws.wins[pw->id] = pw.get();
  return pw;
}

void plugWin::resize(int width, int height) {
  if (!win || width <= 0 || height <= 0 || (width == w && height == h)) return;
  // The size the window reports for this equals w and h: no onResize for the program's own.
  w = width;
  h = height;
  SDL_SetWindowSize(win, width, height);
}

void plugWin::close() {
  if (!win) return;
  pws.wins.erase(id);
  SDL_DestroyWindow(win);
  win = nullptr;
  xid = 0;
}

bool pwPump() {
  if (!pws.ok) return false;
  SDL_Event e;
  for (int i = 0; i < 256 && SDL_PollEvent(&e); i++) {
    if (e.type != SDL_WINDOWEVENT) continue;
    auto it = pws.wins.find(e.window.windowID);
    if (it == pws.wins.end()) continue;
    plugWin* w = it->second;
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
  return !pws.wins.empty();
}

int pwFd() { return pws.wins.empty() ? -1 : pws.fd; }

}  // namespace plugins
