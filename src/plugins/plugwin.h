// Editor windows of hosted plug-ins: a top-level X11 window (through SDL2's x11 driver) of a
// given client size that a plug-in's view embeds into, inside the host child. Everything here runs
// on the host child's main thread, which also pumps the window events.
#pragma once
#include <functional>
#include <memory>
#include <string>

struct SDL_Window;

namespace plugins {

struct plugWin {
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
  ~plugWin() { close(); }
};

// Starts the window system once per process (Xlib's threads first: plug-ins call Xlib from their
// own threads); the first answer stays. False without a display.
bool pwSetup();
// A shown window of that client size, or null (no display, or a size not above 0).
std::unique_ptr<plugWin> plugWinOpen(const std::string& title, int width, int height, bool resizable,
                                     std::function<void()> onClose, std::function<void(int, int)> onResize);
// Handles up to 256 pending window events; whether any window is open.
bool pwPump();
// The display connection's descriptor for the child's poll, or -1.
int pwFd();

}  // namespace plugins
