/* Test helper: with --intern, makes the window decoration hint atom; otherwise waits for a top-level window with the given title, prints its size and whether it
   asked for no decoration, then presses its close button (WM_DELETE_WINDOW). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <time.h>

static Window findNamed(Display* d, Window w, const char* name) {
  char* got = NULL;
  if (XFetchName(d, w, &got) && got) {
    int same = strcmp(got, name) == 0;
    XFree(got);
    if (same) return w;
  }
  Window root, parent, *kids = NULL;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; i++) found = findNamed(d, kids[i], name);
    if (kids) XFree(kids);
  }
  return found;
}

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

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "quorvane";
  double waitS = argc > 2 ? atof(argv[2]) : 0;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  if (strcmp(name, "--intern") == 0) {
    /* Without a window manager the decoration hint atom may not exist yet; programs only use it
       when it does. Making it first lets the window say it wants no decoration. */
    XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XCloseDisplay(d);
    return 0;
  }
  Window w = 0;
  for (int i = 0; i < 300 && !w; i++) {
    w = findNamed(d, DefaultRootWindow(d), name);
    if (!w) {
      struct timespec ts = {0, 50 * 1000 * 1000};
      nanosleep(&ts, NULL);
    }
  }
  if (!w) {
    fprintf(stderr, "no window named %s\n", name);
    return 3;
  }
  if (waitS > 0) {
    struct timespec ts = {(time_t)waitS, (long)((waitS - (long)waitS) * 1e9)};
    nanosleep(&ts, NULL);
  }
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  printf("size %dx%d undecorated %d\n", a.width, a.height, undecorated(d, w));
  fflush(stdout);
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
