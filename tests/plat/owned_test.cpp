// The window among other clients' windows on a private X server: the keys that a window it owns
// (a plug-in's editor, in a process of its own) took come back once the pointer returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/fixture.h"
#include "plat/plat.h"
#include "plat/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Registered before the tests run, so the server is up for the first of them.
Xvfb& xvfb = Xvfb::get();

}  // namespace

// A window of another client that this one owns (a plug-in's editor) took the keys: once the
// pointer is back over this window, the keys are too. A window it does not own keeps them.
TEST(Window, TheKeysComeBackFromAnOwnedWindowWhenThePointerReturns) {
  NEED_X();
  ::unsetenv("SDL_VIDEODRIVER");
  plat::setWindowDecorated(false);
  plat::setWindowSize(320, 200);
  plat::setWindowPosition(0, 0);
  plat::setWindowTitle("plat keys");
  plat::setRunnableOnUnfocused(true);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  Window root = DefaultRootWindow(d);
  Window owned = 0, stranger = 0;
  auto focus = [&] {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(d, &f, &revert);
    return f;
  };
  auto take = [&](Window w) {
    XSetInputFocus(d, w, RevertToNone, CurrentTime);
    XWarpPointer(d, None, root, 0, 0, 0, 0, 550, 450);
    XSync(d, False);
  };
  auto back = [&] {
    XWarpPointer(d, None, root, 0, 0, 0, 0, 100, 100);
    XSync(d, False);
  };
  Window me = 0;
  Window keptBy = 0, cameBack = 0;
  int phase = 0, since = 0;
  FnGame g;
  g.onUpdate = [&] {
    since++;
    switch (phase) {
      case 0:
        if (g.updates < 3) return true;
        me = Window(plat::windowHandle());
        for (Window* w : {&owned, &stranger}) {
          *w = XCreateSimpleWindow(d, root, 500, 400, 100, 100, 0, 0, 0);
          XSelectInput(d, *w, StructureNotifyMask);
          XMapWindow(d, *w);
        }
        XSetTransientForHint(d, owned, me);
        XSync(d, False);
        take(stranger);
        phase = 1, since = 0;
        return true;
      case 1:  // the pointer away a while, then back
        if (since == 20) back();
        if (since < 80) return true;
        keptBy = focus();
        take(owned);
        phase = 2, since = 0;
        return true;
      case 2:
        if (since == 20) back();
        if (since > 20 && focus() == me) cameBack = me;
        return !cameBack && since < 600;
    }
    return false;
  };
  std::string err = plat::run(g);
  EXPECT_EQ(err, "");
  EXPECT_NE(me, 0u);
  EXPECT_EQ(keptBy, stranger);
  EXPECT_EQ(cameBack, me);
  plat::setRunnableOnUnfocused(false);
  XDestroyWindow(d, owned);
  XDestroyWindow(d, stranger);
  XCloseDisplay(d);
}
