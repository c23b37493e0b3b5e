/* Test helper: watches the real program's splash window from outside, as a screenshot tool would.
   It waits for the window titled "quorvane", grabs it every 50 ms while it is 900 x 600 and
   undecorated, and notes what the grabs showed: the logo on black (its orange disc at the centre
   of the picture, black in the corners), then the title over the animation with the progress bar
   (near-white title ink, the bar's orange at the bottom left). Once the window has grown to its
   start size it prints what it saw and the new size, then presses the close button. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "../shell/xfind.h"


static void nap(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static int near(unsigned long px, int r, int g, int b, int tol) {
  int pr = (int)((px >> 16) & 255), pg = (int)((px >> 8) & 255), pb = (int)(px & 255);
  return abs(pr - r) <= tol && abs(pg - g) <= tol && abs(pb - b) <= tol;
}


/* The window's attributes. The window first found can be replaced by the one the program keeps
   (a renderer that needs another visual makes its window anew): when it has gone, the window is
   asked for again by name and 0 returned, so the caller reads it on its next turn. */
static int readAgain(Display* d, Window* w, XWindowAttributes* a) {
  if (XGetWindowAttributes(d, *w, a)) return 1;
  Window again = findNamed(d, DefaultRootWindow(d), "quorvane");
  if (again) *w = again;
  return 0;
}

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  XSetErrorHandler(quietX);
  Window w = 0;
  for (int i = 0; i < 600 && !w; i++) {
    w = findNamed(d, DefaultRootWindow(d), "quorvane");
    if (!w) nap(50);
  }
  if (!w) {
    fprintf(stderr, "no window named quorvane\n");
    return 3;
  }
  int logo = 0, title = 0, grabs = 0;
  XWindowAttributes a = {0};
  /* Two minutes at most: a busy machine runs the start steps slowly. */
  for (int i = 0; i < 2400; i++) {
    if (!readAgain(d, &w, &a)) {
      nap(50);
      continue;
    }
    if (a.width != 900 || a.height != 600) break;
    if (a.map_state != IsViewable) {
      nap(50);
      continue;
    }
    XImage* im = XGetImage(d, w, 0, 0, 900, 600, AllPlanes, ZPixmap);
    if (im) {
      grabs++;
      /* The logo's disc: 274, 512 of its 1024 drawing at 0.44, centred as the splash places it. */
      unsigned long disc = XGetPixel(im, 343, 300), corner = XGetPixel(im, 20, 20);
      if (near(disc, 255, 90, 0, 40) && near(corner, 0, 0, 0, 8)) logo = 1;
      unsigned long bar = XGetPixel(im, 1, 599);
      int ink = 0;
      for (int x = 200; x < 700 && !ink; x += 2)
        for (int y = 230; y < 320 && !ink; y += 2) ink = near(XGetPixel(im, x, y), 0xF2, 0xF2, 0xF0, 6);
      if (near(bar, 255, 90, 0, 12) && ink) title = 1;
      XDestroyImage(im);
    }
    nap(50);
  }
  nap(300);
  if (!readAgain(d, &w, &a)) readAgain(d, &w, &a);
  printf("grabs %d logo %d title %d then %dx%d\n", grabs, logo, title, a.width, a.height);
  fflush(stdout);
  pressClose(d, w);
  XCloseDisplay(d);
  return 0;
}
