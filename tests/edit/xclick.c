/* Test helper: xclick NAME W H X Y [X Y]... waits (up to 60 s) until the top-level window titled
   NAME has the size W x H, then clicks the left button at each point (window pixels), one second
   apart. Exits 0 when every click was sent. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../shell/xfind.h"

static void rest(double s) {
  struct timespec ts = {(time_t)s, (long)((s - (long)s) * 1e9)};
  nanosleep(&ts, NULL);
}

static void click(Display* d, Window w, int x, int y) {
  XWarpPointer(d, None, w, 0, 0, 0, 0, x, y);
  XFlush(d);
  rest(0.3);
  XButtonEvent b;
  memset(&b, 0, sizeof b);
  b.display = d;
  b.window = w;
  b.root = DefaultRootWindow(d);
  b.time = CurrentTime;
  b.x = x;
  b.y = y;
  b.same_screen = True;
  b.button = Button1;
  b.type = ButtonPress;
  XSendEvent(d, w, True, ButtonPressMask, (XEvent*)&b);
  XFlush(d);
  rest(0.15);
  b.type = ButtonRelease;
  b.state = Button1Mask;
  XSendEvent(d, w, True, ButtonReleaseMask, (XEvent*)&b);
  XFlush(d);
}

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 4) % 2) {
    fprintf(stderr, "xclick NAME W H X Y [X Y]...\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 3;
  XSetErrorHandler(quietX);
  int W = atoi(argv[2]), H = atoi(argv[3]);
  Window w = 0;
  for (int i = 0; i < 1200 && !w; i++) {
    w = findNamed(d, DefaultRootWindow(d), argv[1]);
    if (w) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a) || a.width != W || a.height != H || a.map_state != IsViewable) w = 0;
    }
    if (!w) rest(0.05);
  }
  if (!w) {
    fprintf(stderr, "no window %s of %d x %d\n", argv[1], W, H);
    return 4;
  }
  rest(2);
  for (int i = 4; i + 1 < argc; i += 2) {
    click(d, w, atoi(argv[i]), atoi(argv[i + 1]));
    rest(1);
  }
  XCloseDisplay(d);
  return 0;
}
