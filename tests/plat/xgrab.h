// Reads a window's pixels back from the X server, as a screenshot tool would. Kept apart from the
// tests because Xlib's macros (None, Bool, Status) clash with C++ names.
#pragma once
#include <cstdint>
#include <vector>

struct SDL_Window;

// RGB, rows top to bottom, w x h; empty when the window is not an X11 window or cannot be read.
std::vector<uint8_t> grabWindow(SDL_Window* win, int& w, int& h);
