// Headless mode: the game calls without a window, on the software renderer, with injected input.
#include <algorithm>

#include "plat/internal.h"

namespace plat {
namespace detail {
HeadlessState hl;
}  // namespace detail

namespace headless {

using namespace detail;

void start(int w, int h, double deviceScale) {
  if (hl.on) stop();
  if (win.window) {
    warnOnce("headless mode cannot start while the window is open");
    return;
  }
  // A stand-in until the first tick sizes the screen, which then becomes the renderer's surface.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* r = s ? SDL_CreateSoftwareRenderer(s) : nullptr;
  if (!r) {
    warnOnce("the software renderer cannot start");
    if (s) SDL_FreeSurface(s);
    return;
  }
  hl = HeadlessState{};
  hl.on = true;
  hl.surface = s;
  hl.renderer = r;
  hl.scale = deviceScale > 0 ? deviceScale : 1;
  win.w = std::max(0, w);
  win.h = std::max(0, h);
  resetInput();
  attachRenderer(r);
}

void stop() {
  if (!hl.on) return;
  dropScreen();
  detachRenderer();
  SDL_DestroyRenderer(hl.renderer);
  SDL_FreeSurface(hl.surface);
  hl = HeadlessState{};
  win = WindowState{};
  resetInput();
  resetTicker();
}

bool active() { return hl.on; }

void setMonitor(int w, int h) {
  hl.monW = w;
  hl.monH = h;
}

void setDeviceScale(double s) { hl.scale = s > 0 ? s : 1; }

void setLayoutChar(Key k, const std::string& ch) {
  if (validKey(k)) hl.layout[int(k)] = ch;
}

void setClipboard(const std::string& text, bool ok) {
  hl.clip = text;
  hl.clipOk = ok;
}

bool step(Game& g, const Input& in) {
  if (!hl.on) {
    warnOnce("a headless step needs headless mode");
    return false;
  }
  const bool movedOn = in.downX >= 0 && in.downY >= 0;
  raw.cx = movedOn ? in.downX : in.cx;
  raw.cy = movedOn ? in.downY : in.cy;
  // The injected state becomes the changes the window would have reported, so the snapshot is
  // made by the same code as in the real loop.
  bool want[KeyCount] = {};
  for (Key k : in.held)
    if (validKey(k)) want[int(k)] = true;
  for (int i = 0; i < KeyCount; i++)
    if (raw.keyHeld[i] && !want[i]) rawKey(Key(i), false, in.at);
  for (Key k : in.held) rawKey(k, true, in.at);
  for (Key k : in.taps) {
    if (!validKey(k) || want[int(k)]) continue;
    rawKey(k, true, in.at);
    rawKey(k, false, in.at);
  }
  for (int b = 0; b < 3; b++) {
    rawButton(b, in.buttons[b]);
    if (in.buttonTaps[b] && !in.buttons[b]) {
      rawButton(b, true);
      rawButton(b, false);
    }
  }
  raw.cx = in.cx;
  raw.cy = in.cy;
  raw.wheelX += in.wheelX;
  raw.wheelY += in.wheelY;
  raw.chars += in.chars;
  raw.drops.insert(raw.drops.end(), in.drops.begin(), in.drops.end());
  raw.dropBegin = raw.dropBegin || in.dropBegin;
  raw.dropEnd = raw.dropEnd || in.dropEnd;
  if (in.close) {
    if (!win.closingHandled) return false;
    raw.close = true;
  }
  return tick(g);
}

void runTicker() {
  if (tickerDueAt(nowMs())) runTickerWith(nowMs);
}

Image* screen() { return screenImage(); }
CursorShape cursor() { return win.cursor; }
std::string title() { return win.title; }
bool decorated() { return win.decorated; }

}  // namespace headless
}  // namespace plat
