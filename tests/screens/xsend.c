/* Test helper: waits (up to 60 s) until the top-level window with the given title is W x H, then
   sends it what a person would do: "key NAME" presses and releases a key (an X keysym name),
   "down NAME" and "up NAME" press or release one (a held Alt, Control or Shift marks the keys
   after it),
   "click X Y" moves the pointer to window pixel (X, Y) and presses and releases the left button,
   "wait S" pauses S seconds, "settle" waits (up to 60 s) until the window shows something else
   than it did before the last key or click and then holds still for half a second, as a person
   waits for a dialog to open before pressing inside it (a busy machine can take the key and a
   click sent a fixed time after it in one frame), "until X Y RRGGBB" waits (up to 60 s) until the
   window shows something else than before the last key or click and its pixel (X, Y) is within 32
   levels of that colour, as a person waits for the part of a dialog they mean to press (the
   window can change for other reasons first, and a busy program can take a click in the frame
   before the key that opens the dialog). Synthetic events reach the window directly, so
   no window manager or input extension is needed. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The shared finder also holds a close helper this tool does not need. */
#pragma GCC diagnostic ignored "-Wunused-function"
#include "../shell/xfind.h"

static void nap(double s) {
  struct timespec ts = {(time_t)s, (long)((s - (long)s) * 1e9)};
  nanosleep(&ts, NULL);
}

/* The window's picture, or NULL when it cannot be read (the caller then only waits). */
static XImage* picture(Display* d, Window w, int W, int H) {
  return XGetImage(d, w, 0, 0, (unsigned)W, (unsigned)H, AllPlanes, ZPixmap);
}

static int same(XImage* a, XImage* b) {
  if (!a || !b) return 0;
  for (int y = 0; y < a->height; y++)
    if (memcmp(a->data + (long)y * a->bytes_per_line, b->data + (long)y * b->bytes_per_line,
               (size_t)a->width * (size_t)(a->bits_per_pixel / 8)))
      return 0;
  return 1;
}

static void settle(Display* d, Window w, int W, int H, XImage* before) {
  XImage* last = NULL;
  int still = 0, moved = 0;
  for (int i = 0; i < 600 && still < 5; i++) {
    nap(0.1);
    XImage* now = picture(d, w, W, H);
    if (!now) continue;
    if (!moved) moved = !before || !same(now, before);
    still = moved && same(now, last) ? still + 1 : 0;
    if (last) XDestroyImage(last);
    last = now;
  }
  if (last) XDestroyImage(last);
}

/* The colour of pixel (x, y) of a picture, as 0xrrggbb. */
static unsigned long colourAt(XImage* img, int x, int y) {
  unsigned long p = XGetPixel(img, x, y), out = 0;
  unsigned long masks[3] = {img->red_mask, img->green_mask, img->blue_mask};
  for (int c = 0; c < 3; c++) {
    unsigned long m = masks[c];
    if (!m) continue;
    int shift = 0;
    while (!(m & 1)) {
      m >>= 1;
      shift++;
    }
    unsigned long v = (p >> shift) & m;
    out = out << 8 | (m == 255 ? v : v * 255 / m);
  }
  return out;
}

static int near(unsigned long a, unsigned long b) {
  for (int c = 0; c < 3; c++) {
    long d = (long)((a >> (8 * c)) & 255) - (long)((b >> (8 * c)) & 255);
    if (d > 32 || d < -32) return 0;
  }
  return 1;
}

static void until(Display* d, Window w, int W, int H, XImage* before, int x, int y, unsigned long want) {
  int moved = 0;
  for (int i = 0; i < 600; i++) {
    XImage* now = picture(d, w, W, H);
    if (now) {
      if (!moved) moved = !before || !same(now, before);
      int there = moved && x >= 0 && y >= 0 && x < now->width && y < now->height && near(colourAt(now, x, y), want);
      XDestroyImage(now);
      if (there) return;
    }
    nap(0.1);
  }
  fprintf(stderr, "pixel %d %d never showed %06lx\n", x, y, want);
}

static void send(Display* d, Window w, XEvent* ev, long mask) {
  XSendEvent(d, w, True, mask, ev);
  XFlush(d);
  nap(0.15);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "xsend NAME W H [key K | down K | up K | click X Y | wait S | settle | until X Y RRGGBB]...\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 3;
  XSetErrorHandler(quietX);
  int W = atoi(argv[2]), H = atoi(argv[3]);
  Window w = 0;
  for (int i = 0; i < 1200; i++) {
    w = findNamed(d, DefaultRootWindow(d), argv[1]);
    XWindowAttributes a;
    if (w && XGetWindowAttributes(d, w, &a) && a.width == W && a.height == H) break;
    w = 0;
    nap(0.05);
  }
  if (!w) {
    fprintf(stderr, "no window %s of %dx%d\n", argv[1], W, H);
    return 4;
  }
  nap(1);
  unsigned held = 0;
  XImage* before = NULL;  // the picture before the last key or click
  for (int i = 4; i < argc; i++) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    if (!strcmp(argv[i], "settle")) {
      settle(d, w, W, H, before);
      continue;
    }
    if (!strcmp(argv[i], "until") && i + 3 < argc) {
      until(d, w, W, H, before, atoi(argv[i + 1]), atoi(argv[i + 2]), strtoul(argv[i + 3], NULL, 16));
      i += 3;
      continue;
    }
    if (!strcmp(argv[i], "key") || !strcmp(argv[i], "down") || !strcmp(argv[i], "up") || !strcmp(argv[i], "click")) {
      if (before) XDestroyImage(before);
      before = picture(d, w, W, H);
    }
    int down = !strcmp(argv[i], "down"), up = !strcmp(argv[i], "up");
    if ((!strcmp(argv[i], "key") || down || up) && i + 1 < argc) {
      KeySym ks = XStringToKeysym(argv[++i]);
      unsigned mod = ks == XK_Alt_L || ks == XK_Alt_R           ? Mod1Mask
                     : ks == XK_Control_L || ks == XK_Control_R ? ControlMask
                     : ks == XK_Shift_L || ks == XK_Shift_R     ? ShiftMask
                                                                : 0;
      ev.xkey.display = d;
      ev.xkey.window = w;
      ev.xkey.root = DefaultRootWindow(d);
      ev.xkey.keycode = XKeysymToKeycode(d, ks);
      ev.xkey.same_screen = True;
      ev.xkey.state = held;
      if (!up) {
        ev.xkey.type = KeyPress;
        send(d, w, &ev, KeyPressMask);
        held |= mod;
      }
      if (!down) {
        ev.xkey.type = KeyRelease;
        ev.xkey.state = held;
        send(d, w, &ev, KeyReleaseMask);
        held &= ~mod;
      }
    } else if (!strcmp(argv[i], "click") && i + 2 < argc) {
      int x = atoi(argv[i + 1]), y = atoi(argv[i + 2]);
      i += 2;
      /* Motion and button events share their leading fields. */
      ev.xbutton.display = d;
      ev.xbutton.window = w;
      ev.xbutton.root = DefaultRootWindow(d);
      ev.xbutton.x = x;
      ev.xbutton.y = y;
      ev.xbutton.same_screen = True;
      ev.xmotion.type = MotionNotify;
      send(d, w, &ev, PointerMotionMask);
      ev.xbutton.type = ButtonPress;
      ev.xbutton.button = Button1;
      send(d, w, &ev, ButtonPressMask);
      ev.xbutton.type = ButtonRelease;
      ev.xbutton.state = Button1Mask;
      send(d, w, &ev, ButtonReleaseMask);
    } else if (!strcmp(argv[i], "wait") && i + 1 < argc) {
      nap(atof(argv[++i]));
    }
  }
  if (before) XDestroyImage(before);
  XCloseDisplay(d);
  return 0;
}
