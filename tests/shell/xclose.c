/* Test helper: with --intern, makes the window decoration hint atom; otherwise waits for a top-level window with the given title, prints its size and whether it
   asked for no decoration, then presses its close button (WM_DELETE_WINDOW).
   With --grab NAME W H X Y FIRST SECOND PAUSE it waits (up to 60 s) until the window has that size
   and position on the screen, grabs it into the PNG file FIRST once it has settled and into SECOND
   PAUSE seconds after that, prints its geometry, then presses its close button (QV_GRAB_CHECK,
   below, makes it grab again until the picture passes a check; QV_GRAB_STAY leaves it open, and
   QV_GRAB_MOVING skips the wait for a still page). --configs logs the window's places and sizes
   (below). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <time.h>

#include "xfind.h"


static int undecorated(Display* d, Window w) {
  Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", True);
  if (hints == None) return 0;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int res = 0;
  if (XGetWindowProperty(d, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &n, &after,
                         &data) == Success && data && n >= 3) {
    long* v = (long*)data;
    res = (v[0] & 2) && v[2] == 0; /* decorations flag set, no decorations */
  }
  if (data) XFree(data);
  return res;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static void nap(double s) {
  struct timespec ts = {(time_t)s, (long)((s - (long)s) * 1e9)};
  nanosleep(&ts, NULL);
}

static Window waitNamed(Display* d, const char* name, int tries) {
  Window w = 0;
  for (int i = 0; i < tries && !w; i++) {
    w = findNamed(d, DefaultRootWindow(d), name);
    if (!w) nap(0.05);
  }
  return w;
}

/* The window's size and its origin in screen coordinates; 0 when the window is gone. */
static int where(Display* d, Window w, int* x, int* y, int* width, int* height) {
  XWindowAttributes a = {0};
  if (!XGetWindowAttributes(d, w, &a)) {
    *x = *y = *width = *height = 0;
    return 0;
  }
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, x, y, &child);
  *width = a.width;
  *height = a.height;
  return 1;
}

static int writePNG(Display* d, Window w, const char* path) {
  XWindowAttributes a = {0};
  XGetWindowAttributes(d, w, &a);
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!img) return 1;
  FILE* f = fopen(path, "wb");
  if (!f) {
    XDestroyImage(img);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    XDestroyImage(img);
    return 1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)a.width, (png_uint_32)a.height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  unsigned char* row = malloc((size_t)a.width * 3);
  for (int y = 0; y < a.height; y++) {
    for (int x = 0; x < a.width; x++) {
      unsigned long p = XGetPixel(img, x, y);
      row[x * 3 + 0] = (unsigned char)((p & img->red_mask) >> 16);
      row[x * 3 + 1] = (unsigned char)((p & img->green_mask) >> 8);
      row[x * 3 + 2] = (unsigned char)(p & img->blue_mask);
    }
    png_write_row(png, row);
  }
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  free(row);
  fclose(f);
  XDestroyImage(img);
  return 0;
}

/* Waits until two grabs half a second apart are the same picture (the page has settled; on a
   busy machine its first frames at the new size can take a while), at most 30 s. */
static void settle(Display* d, Window w) {
  XWindowAttributes a = {0};
  XImage* last = NULL;
  for (int i = 0; i < 60; i++) {
    XGetWindowAttributes(d, w, &a);
    XImage* img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!img) break;
    int same = last && last->width == img->width && last->height == img->height &&
               memcmp(last->data, img->data, (size_t)img->bytes_per_line * (size_t)img->height) == 0;
    if (last) XDestroyImage(last);
    last = img;
    if (same) break;
    nap(0.5);
  }
  if (last) XDestroyImage(last);
}

static int grab(Display* d, char** argv) {
  const char* name = argv[2];
  int W = atoi(argv[3]), H = atoi(argv[4]), X = atoi(argv[5]), Y = atoi(argv[6]);
  double pause = atof(argv[9]);
  Window w = waitNamed(d, name, 600);
  if (!w) {
    fprintf(stderr, "no window named %s\n", name);
    return 3;
  }
  int x = 0, y = 0, width = 0, height = 0;
  for (int i = 0; i < 1200; i++) {
    /* The window first found can be replaced by the one the program keeps: find it again. */
    if (!where(d, w, &x, &y, &width, &height)) {
      Window again = findNamed(d, DefaultRootWindow(d), name);
      if (again) w = again;
    }
    if (width == W && height == H && x == X && y == Y) break;
    nap(0.05);
  }
  printf("at %d,%d size %dx%d\n", x, y, width, height);
  fflush(stdout);
  if (width != W || height != H || x != X || y != Y) {
    pressClose(d, w);
    return 4;
  }
  nap(1);
  /* QV_GRAB_MOVING: the page moves on its own (a song plays), so it never settles. */
  if (!getenv("QV_GRAB_MOVING")) settle(d, w);
  int bad = writePNG(d, w, argv[7]);
  nap(pause);
  bad |= writePNG(d, w, argv[8]);
  /* With QV_GRAB_CHECK set (a shell command that reads the grab named by $GRAB and fails while it
     does not show what it must), both grabs are taken again until each passes, for up to 60 s by
     the clock: on a busy machine the program can still be working through the input it was sent
     (or a relayout at the grown size) when the page first looks still, and the check itself can
     take seconds, so a count of tries would end early there. Both grabs are checked: the test
     reads the first, which is taken before the second. A picture that never comes right still
     fails the test's own check. */
  const char* check = getenv("QV_GRAB_CHECK");
  if (check && *check && !bad) {
    double until = now() + 60;
    for (;;) {
      setenv("GRAB", argv[7], 1);
      int ok = system(check) == 0;
      if (ok) {
        setenv("GRAB", argv[8], 1);
        ok = system(check) == 0;
      }
      if (ok || now() > until) break;
      nap(1.5);
      bad |= writePNG(d, w, argv[7]);
      bad |= writePNG(d, w, argv[8]);
      if (bad) break;
    }
  }
  /* QV_GRAB_STAY leaves the window open, for a test that goes on with the program. */
  if (!getenv("QV_GRAB_STAY")) pressClose(d, w);
  return bad ? 5 : 0;
}


/* --configs NAME OUT: from the moment the window appears, every place and size the X server gives
   it (its configure notices, as an observer sees them), a line "x y w h" each in OUT, until its
   size has been other than its first for 2 s (at most 120 s); then presses its close button. A
   window the program makes anew under the same name is followed. */
static int configs(Display* d, const char* name, const char* out) {
  FILE* f = fopen(out, "w");
  if (!f) return 2;
  Window w = waitNamed(d, name, 1200);
  if (!w) {
    fclose(f);
    return 3;
  }
  XSelectInput(d, w, StructureNotifyMask);
  int x, y, W, H;
  if (!where(d, w, &x, &y, &W, &H)) {
    fclose(f);
    return 3;
  }
  const int firstW = W, firstH = H;
  fprintf(f, "%d %d %d %d\n", x, y, W, H);
  double changed = 0;
  const double end = now() + 120;
  while (now() < end && !(changed > 0 && now() - changed > 2)) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ConfigureNotify && e.xconfigure.window == w) {
        /* Without a window manager the window is the root's child: its place is on the screen. */
        fprintf(f, "%d %d %d %d\n", e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height);
        fflush(f);
        if ((e.xconfigure.width != firstW || e.xconfigure.height != firstH) && changed == 0) changed = now();
      } else if (e.type == DestroyNotify && e.xdestroywindow.window == w) {
        Window n = waitNamed(d, name, 200);
        if (!n) break;
        w = n;
        XSelectInput(d, w, StructureNotifyMask);
      }
    }
    nap(0.002);
  }
  fclose(f);
  pressClose(d, w);
  return changed > 0 ? 0 : 4;
}

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "quorvane";
  double waitS = argc > 2 ? atof(argv[2]) : 0;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  XSetErrorHandler(quietX);
  if (strcmp(name, "--grab") == 0) {
    if (argc < 10) {
      fprintf(stderr, "--grab NAME W H X Y FIRST SECOND PAUSE\n");
      return 2;
    }
    int r = grab(d, argv);
    XCloseDisplay(d);
    return r;
  }
  if (strcmp(name, "--configs") == 0) {
    if (argc < 4) {
      fprintf(stderr, "--configs NAME OUT\n");
      return 2;
    }
    int r = configs(d, argv[2], argv[3]);
    XCloseDisplay(d);
    return r;
  }
  if (strcmp(name, "--intern") == 0) {
    /* Without a window manager the decoration hint atom may not exist yet; programs only use it
       when it does. Making it first lets the window say it wants no decoration. */
    XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XCloseDisplay(d);
    return 0;
  }
  Window w = waitNamed(d, name, 300);
  if (!w) {
    fprintf(stderr, "no window named %s\n", name);
    return 3;
  }
  if (waitS > 0) nap(waitS);
  XWindowAttributes a = {0};
  /* The window first found can be replaced by the one the program keeps (a renderer that needs
     another visual makes its window anew): ask again by name when the first one has gone. */
  if (!XGetWindowAttributes(d, w, &a)) {
    w = waitNamed(d, name, 300);
    if (!w || !XGetWindowAttributes(d, w, &a)) {
      fprintf(stderr, "no window named %s\n", name);
      return 3;
    }
  }
  printf("size %dx%d undecorated %d\n", a.width, a.height, undecorated(d, w));
  fflush(stdout);
  pressClose(d, w);
  XCloseDisplay(d);
  return 0;
}
