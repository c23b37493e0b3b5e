// Reads a window's pixels and origin back from the X server and moves the pointer, as a screenshot
// tool and a mouse would. Kept apart from the tests because Xlib's macros (None, Bool, Status)
// clash with C++ names.
#pragma once
#include <cstdint>
#include <vector>

struct SDL_Window;

// RGB, rows top to bottom, w x h; empty when the window is not an X11 window or cannot be read.
std::vector<uint8_t> grabWindow(SDL_Window* win, int& w, int& h);

// The window's origin on the screen, as the server has it; false when it cannot be read.
bool windowOrigin(SDL_Window* win, int& x, int& y);
// Moves the pointer to (x, y) of the screen, as a person moving the mouse would (the server sends
// the motion to the window under it).
bool warpPointer(int x, int y);
