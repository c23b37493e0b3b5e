// Embedding windows: a top-level X11 window (through SDL2's x11 driver) of a given client size
// that another toolkit's view embeds into by its X11 id; the plug-in host child opens one for each
// plug-in editor. Everything here runs on the thread that opened the first one, which also pumps
// their events; it is apart from the program's own window and loop (plat.h).
//
// Where one goes: beside a rectangle of the screen (the control that opened it), never over it,
// and on the screen; owned by the program's window (WM_TRANSIENT_FOR), so a window manager keeps
// it above that window and with it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace plat {

// A screen rectangle (root pixels) and the window that owns what opens beside it; w or h 0 is none.
struct embedAt {
  unsigned long owner = 0;  // X11 Window; 0: none
  int x = 0, y = 0, w = 0, h = 0;
};

// The top-left corner for a window of w x h beside the rectangle a on the screen s: below it, else
// above, else to its right, else to its left, each moved along its edge to lie on the screen; the
// first that fits whole. When none does, the window lies as far on the screen as it can.
void embedBeside(const embedAt& a, int w, int h, const embedAt& s, int& x, int& y);

struct embedWin {
  SDL_Window* win = nullptr;
  uint32_t id = 0;          // SDL's window id
  unsigned long xid = 0;    // the X11 Window a view embeds into
  bool resizable = false;
  std::function<void()> onClose;            // the user asked to close: the window stays
  std::function<void(int, int)> onResize;   // the user gave the client area a new size
  int w = 0, h = 0;  // the client size last set or seen

  // Sets the client size; what the window reports back for it calls no onResize.
  void resize(int width, int height);
  void close();
  ~embedWin() { close(); }
};

// Starts the window system once per process (Xlib's threads first: embedded views may call Xlib
// from their own threads); the first answer stays. False without a display.
bool embedSetup();
// A shown window of that client size, or null (no display, or a size not above 0); placed beside
// `at` and owned by its owner when it gives them, else where the window system puts it.
std::unique_ptr<embedWin> embedOpen(const std::string& title, int width, int height, bool resizable,
                                    std::function<void()> onClose, std::function<void(int, int)> onResize,
                                    const embedAt& at = {});
// The X errors of the process's connections since the last call, once `embedSetup` started the
// window system, each as its text and the request it answered ("BadMatch (invalid parameter
// attributes), request 42.0"); the process goes on after them. When more came than are kept, the
// last entry says how many more. Main thread.
std::vector<std::string> embedXErrors();
// Handles up to 256 pending window events; whether any window is open.
bool embedPump();
// The display connection's descriptor for the child's poll, or -1.
int embedFd();

}  // namespace plat
