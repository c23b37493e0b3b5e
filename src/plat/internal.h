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

namespace plat {

// A root image owns the texture (or, before the renderer exists, its pixels in memory); a view
// points at its root with a rectangle. Roots are reference counted by their views, so a view that
// outlives its image draws nothing instead of touching freed memory.
struct Image::Impl {
  Impl* root = nullptr;
  int x = 0, y = 0, w = 0, h = 0;  // in the root's pixels

  // Root only.
  int refs = 1;
  bool dead = false;
  SDL_Texture* tex = nullptr;
  std::vector<uint8_t> mem;         // straight RGBA while there is no texture; empty = transparent
  uint64_t gen = 0;                 // bumped by every change of the pixels
  SDL_Texture* straight = nullptr;  // straight-alpha copy for premultiplied draws without the blend
  uint64_t straightGen = 0;
  // The headless screen: the software renderer's own target, a surface the headless state owns,
  // so its pixels are read and written where they are. Drawn from through `shadow`, a texture
  // copy redone only after the pixels changed.
  SDL_Surface* surf = nullptr;
  SDL_Texture* shadow = nullptr;
  uint64_t shadowGen = 0;
  bool smooth = false;  // sampled with linear filtering when drawn scaled
  // Damage-limited frames: a number no other root ever has, the add-only promise and the count of
  // its renewals, and the frame whose recorded draws sample this root.
  uint64_t uid = 0;
  bool addOnly = false;
  uint64_t renewed = 0;
  uint64_t frameRef = 0;
  // A kept root: its pixels as `writePixels` left them (straight RGBA, rows packed), valid while
  // `copyGen` is its generation.
  bool kept = false;
  std::vector<uint8_t> copy;
  uint64_t copyGen = ~uint64_t(0);
  // The hash of the pixels the last write of the whole root put there, valid while `wroteGen` is
  // its generation.
  uint64_t wroteHash = 0;
  uint64_t wroteGen = ~uint64_t(0);
  Impl* prev = nullptr;
  Impl* next = nullptr;
};


}  // namespace plat

namespace plat::detail {

// Milliseconds on a monotonic clock.
double nowMs();
// The pointer is over the window, which has not the keys: when a window it owns (a plug-in's
// editor, in a process of its own) took them, they come back, as a person expects who typed a
// key there.
void keysBack();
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
    int64_t at;  // the platform's time of the event (monotonic ns); 0: none
  };
  struct ButtonEv {
    int b;
    bool down;
    int x = 0, y = 0;  // the cursor when it changed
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
  // The platform's times of each key's last press and release (monotonic ns; 0: none).
  int64_t downAt[KeyCount] = {}, upAt[KeyCount] = {};
  int duration[KeyCount] = {};
  std::vector<Key> pressed, released;
  // Keys that went down and up between two ticks: held for one tick, released on the next.
  std::vector<Key> pendingUp;
  bool button[3] = {}, buttonPressed[3] = {}, buttonReleased[3] = {}, buttonPendingUp[3] = {};
  uint64_t buttonDownTick[3] = {};
  // Where the cursor was when each button last went down: a tick can see it move on after that.
  int downX[3] = {}, downY[3] = {};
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
// at: the platform's time of the event (monotonic ns), 0 when it has none.
void rawKey(Key k, bool down, int64_t at = 0);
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
  // Until when (loop ms) the pointer is read from the screen each tick: after the window moved or
  // changed size (see pointerAgain).
  double pointerUntil = -1;
  // While a tick's update runs, a new size, position or size limits wait until the frame the
  // update laid out for them has been drawn (applyDue); windowSize reports the size asked for.
  bool inUpdate = false, sizeDue = false, posDue = false, limitsDue = false;
};
extern WindowState win;

// Gives the open window the size, position and limits asked for during the update.
void applyDue();
// Moves the window to (x, y) on the screen and gives it the size w x h in one request to the X
// server, so that no one sees it moved at its old size; false where that cannot be done (not X11),
// and the caller moves and sizes it the usual way.
bool moveResizeAtOnce(int x, int y, int w, int h);

// After the window moved or changed size: the pointer's position is read from the screen for the
// next second of ticks, since the window system reports no motion of a pointer that rests while
// the window moves under it.
void pointerMoved();
void pointerAgain();

// Starts SDL's video once (real mode): "" when it runs, else why not (headless mode is on, or no
// display can show a window).
std::string videoUp();
void videoDown();
// Applies the stored settings to the freshly opened window.
void applyWindowSettings();
void updateScale();
void freeCursors();
// Shows rectangles of the window's back buffer (window pixels, rows from the top) without a swap,
// through GLX_MESA_copy_sub_buffer, after running what the renderer has queued; the back buffer
// keeps its picture. False, with nothing shown, where the OpenGL driver does not offer it (the
// caller then presents the whole window). Main thread; the renderer's context is current.
bool copyToWindow(const std::vector<SDL_Rect>& parts, int ow, int oh);
// Forgets the driver's functions looked up for `copyToWindow` (the renderer is going away).
void forgetCopy();
// How many presents `copyToWindow` has shown so far (for tests).
uint64_t copiedPresents();
// Joins the parts to be shown whose joint box is hardly larger than they are: the driver waits for
// the X server after each copy, a round trip that costs more than the few more pixels.
void joinParts(std::vector<SDL_Rect>& parts);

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
  // SDL's OpenGL renderer: a present may copy only what changed, once the window has shown that
  // it keeps its picture between presents.
  bool opengl = false;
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
// How many frames reached the window so far, and how many of them in part (for tests).
uint64_t presentCount();
uint64_t partialPresents();

// ---- drawing, shared with the frame recorder ----

using Impl = Image::Impl;

// A draw into the root `r` clipped to `cl` (root pixels), made ready: target, clip, the texture
// it samples from `sr` (null for plain colour) and the blend. `tex` is what to sample; with
// `premultiply` the colours must be premultiplied. False when nothing can be drawn.
bool bindDraw(Impl* r, Impl* sr, Blend blend, const SDL_Rect& cl, SDL_Texture*& tex,
              bool& premultiply);
// Whether a draw from `sr` in this blend takes premultiplied colours.
bool premultipliedColours(const Impl* sr, Blend blend);
// A rectangle of a root's pixels (inside its bounds) into packed rows, or from them.
bool readRoot(Impl* r, const SDL_Rect& a, uint8_t* out);
void writeRoot(Impl* r, const SDL_Rect& a, const uint8_t* in, int pitch);
bool ensureRootTexture(Impl* r);
// Plain triangles and copies on a bound draw; SDL's results folded into a warning.
void runTriangles(SDL_Texture* tex, const float* xy, const SDL_Color* col, const float* uv, int nv,
                  const uint32_t* idx, int ni, Blend blend);
void runCopy(SDL_Texture* tex, const SDL_Rect& from, const SDL_FRect& to, const uint8_t mod[4]);
void runFill(const SDL_Rect& a, const uint8_t c[4]);
// A copy of the kept root `sr` (from: its pixels; to: where they land in `r`, clipped to `cl`),
// done as a plain copy of its pixels where that gives what the draw gives: images in memory, a
// replacing blend, no colour scale, its own size on whole pixels. Returns the pixels written,
// or -1 when the draw must run instead.
int64_t copyKept(Impl* r, Impl* sr, Blend blend, const SDL_Rect& cl, const SDL_Rect& from, const SDL_FRect& to,
                 const uint8_t mod[4]);

// ---- the frame recorder (damage.cpp) ----

// Before any change of a root's pixels (or its end): a change of the screen outside a frame
// makes the next one whole; a change of an image the open frame samples runs the frame's draws
// first, so they sample what was there when they were made.
void willChange(Impl* r);
// Before the screen's pixels are read (or a draw samples it): the open frame's draws run first.
void willRead(Impl* r);
// Whether a draw into `r` is recorded rather than run.
bool recording(const Impl* r);
// A batch of triangles recorded in place: `roomForTriangles` hands out unwritten room in the
// recorder's lists for nv positions and colours (texture positions when textured) and ni indices;
// the caller fills it and hands it back with `recordRoom` and the extents of its positions
// (x0, y0, x1, y1), which keeps it, or gives the room back when nothing of it can be seen. No
// other recorder call may come between the two.
struct TriangleRoom {
  float* xy = nullptr;
  SDL_Color* col = nullptr;
  float* uv = nullptr;
  uint32_t* idx = nullptr;
};
TriangleRoom roomForTriangles(int nv, int ni, bool textured);
// `key` is the batch's input (`batchKey`), or 0 for a batch the next frame may not copy.
void recordRoom(Impl* sr, Blend blend, const SDL_Rect& cl, const float ext[4], int nv, int ni, bool textured,
                uint64_t key = 0);
// The input of a batch of triangles: its vertices and indices, what it samples, where its target
// and source sit in their roots (`place`: target x, y, source x, y), its blend and its clip. Equal
// inputs convert and record to equal draws.
uint64_t batchKey(const Vertex* v, int nv, const uint32_t* idx, int ni, const Impl* sr, const float place[4],
                  bool premultiply, Blend blend, const SDL_Rect& cl);
// Records the last frame's batch of this input again, from its data still in the recorder's lists
// (its conversion and its tile folds with it); false when the last frame drew none.
// The same from a hash of the vertices and indices alone (`content`); `given`: the hash is the
// caller's (`drawTriangles`' `same`), not batchKey's own, so the two never stand for one another.
uint64_t batchKeyOf(uint64_t content, bool given, int nv, int ni, const Impl* sr, const float place[4],
                    bool premultiply, Blend blend, const SDL_Rect& cl);
bool recordKept(uint64_t key, Impl* sr, int nv, int ni, bool textured);
// With the frame check on, a batch recorded again is also converted afresh and compared (`keptMatches`,
// with the fresh positions, colours, texture positions, indices and extents).
bool checkingKept();
void keptMatches(const float* xy, const SDL_Color* col, const float* uv, const uint32_t* idx, const float ext[4]);
void recordCopy(Impl* sr, Blend blend, const SDL_Rect& cl, const SDL_Rect& from, const SDL_FRect& to,
                const uint8_t mod[4]);
void recordFill(const SDL_Rect& a, const uint8_t c[4]);
// The screen root is going away or changing size: the recorder forgets it.
void forgetScreen();
// The side of the damage tiles in pixels (32 unless set; a screen of more than 256 tiles across or
// down takes a multiple), and the side the last or open frame uses. Setting it redraws the next
// frame whole. For tests that count tiles of a side of their own.
void setTileSide(int px);
int tileSideNow();
// The rectangles of the screen drawn since the last present; false when it must be shown whole.
bool shownDamage(std::vector<SDL_Rect>& out);
void clearShown(bool whole);
uint64_t newUid();
// A hash of n bytes of pixels, to tell a picture written again from one that changed.
uint64_t pixelSum(const uint8_t* px, size_t n);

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
