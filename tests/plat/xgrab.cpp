/*
 * Finds an SDL window's X11 id, then asks the server about it over a second connection that is
 * closed before returning. Both window functions sync SDL's own connection first, so requests
 * queued there take effect before the question. The pointer move needs no window.
 */
#include "plat/xgrab.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Shifts the mask down to bit 0 and scales the field to 0..255: mask 0xF800 shifts by 11, and a
// field of 16 gives 16 * 255 / 31 = 131. A zero mask gives 0.
uint8_t channel(unsigned long px, unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    shift++;
  }
  return uint8_t(mask ? ((px >> shift) & mask) * 255 / mask : 0);
}

}  // namespace

std::vector<uint8_t> grabWindow(SDL_Window* win, int& w, int& h) {
  std::vector<uint8_t> out;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!win || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return out;
  // What the window's own connection sent must have reached the server first.
  XSync(info.info.x11.display, False);
  // A connection of our own, as any other program would read the window.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  // An unmapped window makes XGetImage fail, which Xlib's default handler answers with exit.
  auto old = XSetErrorHandler(ignoreErrors);
  XWindowAttributes a;
  XImage* im = nullptr;
  if (XGetWindowAttributes(d, info.info.x11.window, &a))
    im = XGetImage(d, info.info.x11.window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes,
                   ZPixmap);
  // Brings in errors still due while the ignoring handler is installed; that handler is
  // process-wide, so the old one returns right after.
  XSync(d, False);
  XSetErrorHandler(old);
  if (im) {
    w = a.width;
    h = a.height;
    out.reserve(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        unsigned long px = XGetPixel(im, x, y);
        out.push_back(channel(px, im->red_mask));
        out.push_back(channel(px, im->green_mask));
        out.push_back(channel(px, im->blue_mask));
      }
    XDestroyImage(im);
  }
  XCloseDisplay(d);
  return out;
}

bool windowOrigin(SDL_Window* win, int& x, int& y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!win || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  XSync(info.info.x11.display, False);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window child;
  bool ok = XTranslateCoordinates(d, info.info.x11.window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XCloseDisplay(d);
  return ok;
}

bool warpPointer(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // Source window 0 makes the move unconditional, and the root as destination makes x and y
  // absolute.
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}
