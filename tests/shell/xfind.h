/* Test helpers' shared X11 pieces: the top-level window with a title, the close button, and a
   quiet error handler. */
#pragma once
#include <X11/Xlib.h>
#include <string.h>
#include <time.h>

/* A request on a window that is going or not mapped yet (a window found by name can be replaced
   by the one the program keeps, or not be on the screen yet) is refused; Xlib's default handler
   would end the helper for it, in the middle of what it was sending. Refused requests fail their
   call here: a lookup finds nothing, a grab gives no picture, and the caller tries again. */
static int quietX(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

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

/* Presses the window's close button (WM_DELETE_WINDOW). */
static inline void pressClose(Display* d, Window w) {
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
}
