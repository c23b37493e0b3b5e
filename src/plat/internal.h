// State and helpers shared by the platform layer's files; only src/plat and its tests include it.
#pragma once
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "plat/crew.h"
#include "plat/plat.h"
#include "plat/utf8.h"

namespace plat::detail {

// Milliseconds on a monotonic clock.
double nowMs();
// Writes "plat: <what>" and SDL's last error to stderr, once per distinct text, so a failing call
// inside the frame loop cannot flood the log.
void warnOnce(const char* what);

// ---- keys ----

inline bool validKey(Key k) { return int(k) >= 0 && int(k) < KeyCount; }
SDL_Scancode scancodeOf(Key k);
// The key on a scancode, or -1 when it is none of ours.
int keyOfScancode(SDL_Scancode sc);
// What a US layout prints on the key, "" when nothing printable.
const char* usLayoutChar(Key k);
// The lower-case UTF-8 text of a key code that is one printable character, else "".
std::string layoutCharOf(SDL_Keycode kc);
// Appends the code points of UTF-8 text; malformed bytes become U+FFFD.
void decodeUtf8(const char* s, std::u32string& out);

// ---- input ----

// What the window reported since the last tick. Key and button changes keep their order so a
// press and release between two ticks still count as a press.
struct RawInput {
  struct KeyEv {
    Key k;
    bool down;
  };
  struct ButtonEv {
    int b;
    bool down;
  };
  int cx = 0, cy = 0;
  bool keyHeld[KeyCount] = {};
  bool buttonHeld[3] = {};
  std::vector<KeyEv> keys;
  std::vector<ButtonEv> buttons;
  double wheelX = 0, wheelY = 0;
  std::u32string chars;
  std::vector<std::string> drops;
  // A drag of files entered the window (SDL_DROPBEGIN) or its drop ended (SDL_DROPCOMPLETE).
  bool dropBegin = false, dropEnd = false;
  bool close = false;
};

// The frozen input of the current tick, read by the query functions.
struct Snapshot {
  uint64_t tick = 0;
  int cx = 0, cy = 0;
  bool held[KeyCount] = {};
  uint64_t downTick[KeyCount] = {};
  int duration[KeyCount] = {};
  std::vector<Key> pressed, released;
  // Keys that went down and up between two ticks: held for one tick, released on the next.
  std::vector<Key> pendingUp;
  bool button[3] = {}, buttonPressed[3] = {}, buttonReleased[3] = {}, buttonPendingUp[3] = {};
  uint64_t buttonDownTick[3] = {};
  double wheelX = 0, wheelY = 0;
  std::u32string chars;
  std::vector<std::string> drops;
  // A drag of files entered the window (SDL_DROPBEGIN) or its drop ended (SDL_DROPCOMPLETE).
  bool dropBegin = false, dropEnd = false;
  bool close = false;
};

extern RawInput raw;
extern Snapshot snap;

// Ignores a change that does not change the held state (key repeat, a release never seen down).
void rawKey(Key k, bool down);
void rawButton(int b, bool down);
// Turns the raw state gathered since the last tick into this tick's snapshot.
void freezeInput();
void resetInput();

// ---- window ----

struct WindowState {
  bool decorated = true, resizable = false;
  int w = 640, h = 480;
  int minW = -1, minH = -1, maxW = -1, maxH = -1;
  bool maxApplied = false;
  bool posSet = false;
  int x = 0, y = 0;
  std::string title;
  std::vector<uint8_t> icon;
  int iconW = 0, iconH = 0;
  bool runUnfocused = true, clearEveryFrame = false, closingHandled = false;
  CursorShape cursor = CursorShape::Default;

  // The open window (real mode only).
  SDL_Window* window = nullptr;
  SDL_Cursor* cursors[8] = {};
  CursorShape shownCursor = CursorShape::Default;
  double scale = 1;
  bool video = false;
};
extern WindowState win;

// Starts SDL's video once (real mode): "" when it runs, else why not (headless mode is on, or no
// display can show a window).
std::string videoUp();
void videoDown();
// Applies the stored settings to the freshly opened window.
void applyWindowSettings();
void updateScale();
void freeCursors();

// ---- headless mode ----

struct HeadlessState {
  bool on = false;
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  int monW = 0, monH = 0;
  double scale = 1;
  std::string layout[KeyCount];
  std::string clip;
  bool clipOk = false;
};
extern HeadlessState hl;

// ---- images ----

struct Gfx {
  SDL_Renderer* r = nullptr;
  // Whether the renderer takes the premultiplied source-over blend; the software renderer does
  // not, and premultiplied sources are then drawn from a straight-alpha copy.
  bool customBlend = false;
  int maxW = 16384, maxH = 16384;
  bool software = false;
  // An OpenGL renderer rasterised by the processor (Mesa's llvmpipe, as under Xvfb): its textures
  // sit in main memory too, and a read back is a copy, not a wait for a graphics card.
  bool softGL = false;
};
extern Gfx gfx;

SDL_BlendMode premultipliedBlend();
void attachRenderer(SDL_Renderer* r);
// Reads every image's pixels back into memory, so images survive the renderer.
void detachRenderer();

// The persistent screen image; sized by each tick's layout, content kept.
Image* screenImage();
void sizeScreen(int w, int h);
void dropScreen();
bool screenChanged();
// Copies the screen to the window and presents it.
void presentScreen();
// How many frames reached the window so far (for tests).
uint64_t presentCount();

// The stretch of `stretchPixels` one destination row at a time, for callers that bring the source
// rows in pieces. `stretchSetUp` makes the tables for the sizes (kept while they stay); row y
// reads source rows `stretchRow0`(y) and `stretchRow1`(y) and lands in `to`, copied (mod 256) or
// blended at opacity mod / 255, its pixels [kx0, kx1) left as they are.
void stretchSetUp(int sw, int sh, int dw, int dh);
int stretchRow0(int y);
int stretchRow1(int y);
void stretchRow(int y, const uint8_t* r0, const uint8_t* r1, uint8_t* to, unsigned mod, int kx0,
                int kx1);
// The stretch of `stretchPixels` on rows `spitch` and `dpitch` bytes apart at the opacity byte
// `mod`, dst's pixels in [kx0, kx1) x [ky0, ky1) left as they are; rows shared by the crew.
void stretchRows(const uint8_t* src, int sw, int sh, size_t spitch, uint8_t* dst, int dw, int dh, size_t dpitch,
                 unsigned mod, int kx0, int kx1, int ky0, int ky1);
// The renderer's opacity byte of a scale: 0 draws nothing, 256 stands for a plain copy.
unsigned opacityByte(float alpha);
// Off: the plain kernels run where the processor has wider ones (tests cover both).
void wideKernels(bool on);

// ---- the crew: plat/crew.h ----

// ---- the loop ----

// One tick: layout, the input snapshot, update, then draw unless update ended the loop.
bool tick(Game& g);

// The ticker is due at time t (ms): a wake token is waiting or its wait has run out.
bool tickerDueAt(double t);
double tickerDueTime();
// Runs the ticker, taking the wake token, and re-arms it at clock() + its returned wait.
void runTickerWith(double (*clock)());
void resetTicker();

}  // namespace plat::detail
