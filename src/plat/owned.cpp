// The window among the windows of other processes: its X11 id and place on the screen, and the
// keys given back by a window it owns (a plug-in's editor) once the pointer returns.
#include "plat/internal.h"

// After the layer's own headers: X11's headers define names (CursorShape among them) as macros.
#include <SDL_syswm.h>
#include <dlfcn.h>

namespace plat {

using detail::win;

namespace {

struct xInfo {
  void* display = nullptr;
  unsigned long window = 0;
};
xInfo x11Of(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, static_cast<unsigned long>(info.info.x11.window)};
}

// The few Xlib calls SDL has no word for, from the library SDL itself loaded.
struct xCalls {
  bool tried = false;
  int (*getFocus)(void*, unsigned long*, int*) = nullptr;
  int (*tree)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*) = nullptr;
  int (*owner)(void*, unsigned long, unsigned long*) = nullptr;
  int (*release)(void*) = nullptr;
  using onError = int (*)(void*, void*);
  onError (*errors)(onError) = nullptr;
  int (*sync)(void*, int) = nullptr;
  int (*moveResize)(void*, unsigned long, int, int, unsigned, unsigned) = nullptr;
};
xCalls xc;

bool xReady() {
  if (!xc.tried) {
    xc.tried = true;
    if (void* l = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) {
      xc.getFocus = reinterpret_cast<decltype(xc.getFocus)>(::dlsym(l, "XGetInputFocus"));
      xc.tree = reinterpret_cast<decltype(xc.tree)>(::dlsym(l, "XQueryTree"));
      xc.owner = reinterpret_cast<decltype(xc.owner)>(::dlsym(l, "XGetTransientForHint"));
      xc.release = reinterpret_cast<decltype(xc.release)>(::dlsym(l, "XFree"));
      xc.errors = reinterpret_cast<decltype(xc.errors)>(::dlsym(l, "XSetErrorHandler"));
      xc.sync = reinterpret_cast<decltype(xc.sync)>(::dlsym(l, "XSync"));
      xc.moveResize = reinterpret_cast<decltype(xc.moveResize)>(::dlsym(l, "XMoveResizeWindow"));
    }
  }
  return xc.getFocus && xc.tree && xc.owner && xc.release && xc.errors && xc.sync;
}

int quietX(void*, void*) { return 0; }

// Whether the keys are with a window that `me` owns, or its content (an embedded view), or with
// none at all.
bool keysWithOwned(const xInfo& me) {
  unsigned long f = 0;
  int revert = 0;
  xc.getFocus(me.display, &f, &revert);
  if (f == 0) return true;  // None: no window takes a key
  if (f == 1) return false;  // PointerRoot: the window under the pointer, which is this one
  // From the focused window up to the root: an owned window there, or a window manager's frame
  // around one, takes the keys.
  for (int depth = 0; f && depth < 32; depth++) {
    if (f == me.window) return false;
    unsigned long o = 0;
    if (xc.owner(me.display, f, &o) && o == me.window) return true;
    unsigned long root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!xc.tree(me.display, f, &root, &parent, &kids, &n)) return false;
    if (kids) xc.release(kids);
    if (parent == root) return false;
    f = parent;
  }
  return false;
}

}  // namespace

unsigned long windowHandle() { return x11Of(win.window).window; }

bool windowOrigin(int& x, int& y) {
  if (!win.window) return false;
  SDL_GetWindowPosition(win.window, &x, &y);
  return true;
}

namespace detail {

void keysBack() {
  if (!win.window || (SDL_GetWindowFlags(win.window) & SDL_WINDOW_INPUT_FOCUS)) return;
  if (SDL_GetMouseFocus() != win.window) return;
  xInfo me = x11Of(win.window);
  if (!me.display || !xReady()) return;
  // The windows looked at belong to other processes and may go meanwhile: an error about one
  // is no reason to end (Xlib's own handler would).
  xc.sync(me.display, 0);
  auto before = xc.errors(quietX);
  bool owned = keysWithOwned(me);
  xc.sync(me.display, 0);
  xc.errors(before);
  if (owned) SDL_SetWindowInputFocus(win.window);
}

bool moveResizeAtOnce(int x, int y, int w, int h) {
  xInfo me = x11Of(win.window);
  if (!me.display || !me.window || !xReady() || !xc.moveResize) return false;
  // As SDL places a window: the frame a window manager puts round it goes where the window is
  // asked to stand, so the window itself lands at (x, y).
  int top = 0, left = 0;
  if (SDL_GetWindowBordersSize(win.window, &top, &left, nullptr, nullptr) != 0) {
    top = left = 0;
    SDL_ClearError();
  }
  xc.moveResize(me.display, me.window, x - left, y - top, unsigned(std::max(1, w)), unsigned(std::max(1, h)));
  xc.sync(me.display, 0);
  // SDL learns the place and size through its own calls, which find the window there already.
  SDL_SetWindowPosition(win.window, x, y);
  SDL_SetWindowSize(win.window, w, h);
  return true;
}

}  // namespace detail

}  // namespace plat
