/* Test helpers' shared X11 pieces: the top-level window with a title, and a short sleep. */
#pragma once
#include <X11/Xlib.h>
#include <string.h>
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

/* Presses the window's close button (WM_DELETE_WINDOW). */
static void pressClose(Display* d, Window w) {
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
