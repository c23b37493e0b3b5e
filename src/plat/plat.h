// The platform layer: window, game loop, input polling, cursor, clipboard, images and triangles.
//
// Design note. The program is driven like a 2D game: `run` opens the window and calls the game's
// `layout`, `update` (60 ticks a second) and `draw` (once per shown frame) until `update` asks to
// end. Input is polled: between ticks the layer gathers the window's events into a raw state, and at
// each tick it freezes that into the tick's snapshot, which the query functions below read (what
// went down or up this tick, how long keys have been held, typed characters, dropped files).
//
// Images live on one renderer. The screen is a persistent image that is never cleared between
// frames: a frame that draws nothing leaves the last picture, which is presented again when the
// window is exposed.
//
// A ticker can be installed that runs between ticks: when its wait runs out or when `wake` is called
// from any thread. It runs even while the window is minimised and `update` does not.
//
// Headless mode (namespace `headless`) runs the same game calls without a window: the screen is the
// surface the software renderer draws into, its pixels held in memory (`Image::direct`), and tests
// inject the raw input of each tick.
//
// Threads: everything here is for the window thread only, except `wake`.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Physical keys, named after their place on a US keyboard.
enum class Key : int {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter, NumpadEqual,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21,
  F22, F23, F24,
  Space, Enter, Escape, Backspace, Delete, Insert, Tab, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Comma, Period, Minus, Equal, Slash, Semicolon, Quote, BracketLeft, BracketRight, Backslash,
  Backquote, IntlBackslash,
  ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight, MetaLeft, MetaRight,
  CapsLock, NumLock, ScrollLock, PrintScreen, Pause, ContextMenu,
  Count
};
constexpr int KeyCount = int(Key::Count);

enum class Mouse : int { Left, Right, Middle };

enum class CursorShape : int { Default, Text, Crosshair, Pointer, EWResize, NSResize, Move, NotAllowed };

// ---- the game loop ----

class Image;

struct Game {
  virtual ~Game() = default;
  // One tick; return false to end the loop.
  virtual bool update() = 0;
  // One shown frame, drawn into the screen image.
  virtual void draw(Image& screen) = 0;
  // Given the window's inner size in window pixels, returns the screen size in device pixels.
  virtual void layout(double w, double h, double& sw, double& sh) = 0;
  // Milliseconds from now the loop may wait before the next tick when no event comes, asked after
  // each tick and each ticker run (the ticker still runs when due); 0 or less ticks 60 times a
  // second, and at most a second is waited.
  virtual double restMs() { return 0; }
};

// Opens the window with the settings made so far and runs the loop until `update` returns false
// or the window goes away. Returns "" on a normal end, else a failure text; without a display that
// can show the window it fails at once (an off-screen driver serves only who names it in
// SDL_VIDEODRIVER). Only frames drawn into the screen are presented, and the last one again when
// the window is exposed.
std::string run(Game& g);

// The ticker runs between ticks when its wait has run out or a wake token arrived; it returns the
// milliseconds to wait before its next run. Installing one arms it for 4 ms.
void setTicker(std::function<double()> tick);
// Puts a wake token for the ticker (at most one is held). Safe from any thread; never blocks.
void wake();

// ---- the window ----
// May be called before `run` (the values are kept and applied when the window opens) or during it.
// A size, position or size limits set during `update` reach the window once that tick's frame is
// drawn, laid out at the new size; `windowSize` reports the size set meanwhile.

void setWindowDecorated(bool on);
void setWindowResizable(bool on);
void setWindowSize(int w, int h);  // window pixels
void windowSize(int& w, int& h);
// Negative values mean no limit.
void setWindowSizeLimits(int minW, int minH, int maxW, int maxH);
// Relative to the top-left corner of the usable area of the window's monitor.
void setWindowPosition(int x, int y);
void setWindowTitle(const std::string& title);
// Straight-alpha RGBA pixels, w x h.
void setWindowIcon(const std::vector<uint8_t>& rgba, int w, int h);
void setRunnableOnUnfocused(bool on);
// Off by default: the screen keeps its picture between frames.
void setScreenClearedEveryFrame(bool on);
// When on, the close button (and a termination request) only sets `isWindowBeingClosed` for the
// next tick; the program decides what to do.
void setWindowClosingHandled(bool on);
bool isWindowBeingClosed();
// The size of the monitor the window is on, in window pixels; false when no monitor is known.
bool monitorSize(int& w, int& h);
// Device pixels per window pixel of the window's monitor.
double deviceScaleFactor();
// The window's X11 id (for windows of other processes that it owns), 0 when it has none.
unsigned long windowHandle();
// Where the top-left corner of the window's inner area lies on the screen, in window pixels;
// false without a window.
bool windowOrigin(int& x, int& y);

// ---- input of the current tick ----

void cursorPosition(int& x, int& y);  // device pixels, relative to the window
bool mousePressed(Mouse b);
bool mouseJustPressed(Mouse b);
// Where the cursor was when the button went down this tick (device pixels); false unless it did.
bool pressPosition(Mouse b, int& x, int& y);
bool mouseJustReleased(Mouse b);
// Wheel offsets of this tick in notches (fractions from precise wheels and touchpads).
void wheel(double& x, double& y);
bool keyPressed(Key k);
// Appends the keys that went down (or up) this tick, in the order they did.
void appendJustPressedKeys(std::vector<Key>& out);
void appendJustReleasedKeys(std::vector<Key>& out);
// When the key last went down (or up), as the platform stamped the event: monotonic ns, 0 when
// it gave no time.
int64_t keyAt(Key k, bool down);
// Ticks the key has been held, counting the tick it went down as 1; 0 when up.
int keyPressDuration(Key k);
// The character the current keyboard layout prints on the key, in lower case; "" when none.
std::string keyLayoutName(Key k);
// Appends the characters typed this tick.
void appendInputChars(std::vector<char32_t>& out);
// Absolute paths of the files and folders dropped this tick.
std::vector<std::string> droppedFiles();
// Whether a drop of files began (the desktop's drag entered with files) or ended this tick.
bool dropBegan();
bool dropEnded();

void setCursor(CursorShape s);

// Clipboard text; false when there is none or it cannot be read.
bool clipboardText(std::string& out);
bool setClipboardText(const std::string& text);

// ---- images and drawing ----

struct Color {
  float r = 0, g = 0, b = 0, a = 0;  // 0..1
};

// One vertex of a triangle list: destination position in the target's pixels, source position in
// the source image's pixels, straight-alpha colour (multiplied with the source's texels). Colours
// and colour scales are straight alpha in every blend; `Premultiplied` applies them to the
// premultiplied source as such.
struct Vertex {
  float x = 0, y = 0, u = 0, v = 0;
  float r = 1, g = 1, b = 1, a = 1;
};

enum class Blend : int {
  SourceOver,     // straight alpha: the usual painting
  Premultiplied,  // source-over for a source that holds premultiplied colour (cached layers)
  Copy,           // replace the target's pixels
};

struct ClipRect {
  int x = 0, y = 0, w = -1, h = -1;  // w < 0: no clip
};

class Image {
 public:
  // A transparent image that can be drawn into and drawn from. Images may be made before the loop
  // runs; their pixels are kept until the renderer exists.
  Image(int w, int h);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int width() const;
  int height() const;

  // A view of a rectangle of this image that shares its pixels; drawing into it is clipped to it
  // and offset by its origin. The rectangle is first cut to this image's bounds. A view that
  // outlives its image draws nothing and reads transparent.
  std::unique_ptr<Image> sub(int x, int y, int w, int h);

  void clear();
  void fill(Color c);
  // Linear filtering when this image is drawn scaled (a blur's steps); nearest by default.
  void setSmooth(bool on);
  bool smooth() const;
  // True when the image's pixels are memory the program holds (the headless screen): reading and
  // writing them is a plain copy, `readPixelsScaled` and `writePixelsScaled` work on them where
  // they are, and a blend there needs no `under`.
  bool direct() const;

  // Indexed triangles, 32-bit indices; `src` may be null for plain coloured triangles, in which
  // case u and v are ignored. `same`, when not 0, is the caller's hash of exactly these vertices
  // and indices (a painter sending batches it kept): the screen's recorder then takes it for its
  // own hash of them instead of reading them all again.
  void drawTriangles(const Vertex* v, int nv, const uint32_t* idx, int ni, const Image* src,
                     Blend blend = Blend::SourceOver, ClipRect clip = {}, uint64_t same = 0);
  // The whole of `src` at (tx, ty), its texels multiplied by the colour scale.
  void drawImage(const Image& src, double tx, double ty, Color scale = {1, 1, 1, 1},
                 Blend blend = Blend::SourceOver, ClipRect clip = {});
  // The whole of `src` stretched over (x, y, w, h): the renderer's own scaled copy, which the
  // software renderer does far faster than two triangles, filtered linearly when `src` is smooth.
  void drawScaled(const Image& src, double x, double y, double w, double h,
                  Color scale = {1, 1, 1, 1}, Blend blend = Blend::SourceOver, ClipRect clip = {});

  // Straight-alpha RGBA, width x height x 4 bytes, rows top to bottom.
  void writePixels(const uint8_t* rgba);
  void readPixels(uint8_t* rgba) const;
  // The pixels stretched to w x h on the way out, as `drawScaled` from a smooth copy of this
  // image would give them (rgba holds w x h x 4 bytes). With `whole` (this image's size) the
  // pixels as they are land there too, as `readPixels` gives them.
  void readPixelsScaled(uint8_t* rgba, int w, int h, uint8_t* whole = nullptr) const;
  // Pixels of w x h stretched over the whole image on the way in, as `drawScaled` from a smooth
  // image holding them would draw them: copied when `alpha` >= 1, else blended source-over with
  // the opacity scaled by `alpha`; the pixels inside `keep` (in this image's pixels) stay. A blend
  // given `under`, the image's pixels as `readPixels` gives them, takes them from there instead of
  // reading them back. Both run through memory a band of rows at a time: meant for
  // `pixelsInMemory`, where they beat the renderer's filtered draws by far.
  void writePixelsScaled(const uint8_t* rgba, int w, int h, float alpha = 1, ClipRect keep = {},
                         const uint8_t* under = nullptr);

  // An add-only image promises that no change of its pixels touches a region that was drawn
  // from: it only fills parts never used before (a glyph atlas). Damage-limited frames then take
  // a draw from it as unchanged while it is not renewed; `renew` says its pixels may all change.
  void setAddOnly(bool on);
  bool addOnly() const;
  void renew();

  // A kept image holds a copy of what `writePixels` put in it in memory (a picture made there
  // each step). Where images live in memory (`pixelsInMemory`), drawing it at its own size on
  // whole pixels, replacing the target's pixels and unscaled in colour, copies those pixels into
  // the target instead of running a draw: the same pixels for a fraction of the work. Any other
  // change of its pixels (a draw into it, a fill) lapses the copy until the next whole write.
  void setKept(bool on);
  bool kept() const;

  struct Impl;
  Impl* impl() const { return p; }

 private:
  explicit Image(Impl* p);
  Impl* p;
};

// True when images live in main memory (the software renderer: headless and windows without a
// graphics card; OpenGL rasterised by the processor, as under Xvfb): reading or writing an image's
// pixels is then a plain copy, and work on them in memory beats the renderer's filtered and
// blended draws. On a graphics card it is the reverse: a read back waits for the card.
bool pixelsInMemory();

// The linear-filtered stretch of `drawScaled` from a smooth image over the whole of `dst`, done on
// straight RGBA pixels in memory (rows packed, top to bottom) to the same bytes the software
// renderer gives: copied when `alpha` >= 1, else blended source-over with the opacity scaled by
// `alpha`. The pixels of `dst` inside `keep` (w < 0: none) are left as they are.
void stretchPixels(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                   float alpha = 1, ClipRect keep = {});

// ---- damage-limited screen frames ----
//
// Between `screenFrameBegin` and `screenFrameEnd` the draws into the screen are recorded rather
// than run. At the end each draw is hashed (its geometry, colours, clip, blend and source with the
// source's generation) into every screen tile of 64 x 64 pixels that it can touch; the tiles whose
// hashes differ from the last frame's are damaged, and only the draws touching them run, clipped
// to rectangles that cover the damaged tiles. A frame is taken to repaint what it shows from an
// opaque base (the page's background), so a tile drawn by the same draws as before holds the same
// pixels. The frame is redrawn whole after a size change, `redrawWhole`, a change of the screen
// outside a frame, or when the screen is cleared every frame. A frame that reads the screen (a
// blur of the page), draws from an image it changes later, or writes the screen's pixels runs
// every draw recorded so far at once and goes on unrecorded: it is then a whole frame.
// The damaged area is also what `run` shows: with OpenGL only its rectangles are copied to the
// window, once the window has shown that it keeps its picture between frames.

void screenFrameBegin();
void screenFrameEnd();
// Whether a frame is being recorded.
bool inScreenFrame();
// The next frame is drawn whole (a new theme, a lost picture).
void redrawWhole();

struct FrameDamage {
  int tiles = 0, of = 0;    // tiles whose draws changed, tiles of the screen
  int rects = 0;            // rectangles the redraw was clipped to (they may take in a few more)
  int64_t area = 0;         // pixels inside them
  int draws = 0, ran = 0;   // draws recorded, draw calls run
  // With the check on: the pixels the draw calls run cover (their triangles, copies and fills
  // within the parts they ran in), a pixel drawn twice counted twice; else -1.
  int64_t drawn = -1;
  bool whole = false;       // the frame was drawn whole
  bool early = false;       // it ran its draws at once (it read or wrote the screen's pixels)
  // With the check on: pixels that differ from the same frame painted whole; else -1.
  int64_t mismatch = -1;
  // Batches copied from the last frame, their input being the same; with the check on, those
  // unlike the same batch converted afresh.
  int kept = 0, keptWrong = 0;
  // Pixels of the redrawn parts that draws of kept images put there as plain copies (of those
  // the draw calls cover).
  int64_t copied = 0;
};
// What the last ended frame redrew.
FrameDamage frameDamage();
// When on, each frame is also painted whole into an image of its own, which is compared with the
// screen pixel for pixel (`FrameDamage::mismatch`). For tests; costs a full paint and two reads.
void checkFrameDamage(bool on);

// ---- headless mode ----

namespace headless {

// The raw input state as the window would report it; tests set it before each tick.
struct Input {
  int cx = 0, cy = 0;  // cursor, device pixels
  bool buttons[3] = {false, false, false};
  double wheelX = 0, wheelY = 0;  // this tick only
  std::vector<Key> held;          // keys held now; the order of newly held keys is their order
  std::u32string chars;           // typed this tick
  std::vector<std::string> drops;  // dropped this tick
  bool dropBegin = false, dropEnd = false;  // a drop began or ended this tick
  bool close = false;             // the close button was pressed this tick
  // Keys and buttons that went down and came up again within this tick (not held now).
  std::vector<Key> taps;
  bool buttonTaps[3] = {false, false, false};
  // Where the cursor was when this tick's presses happened (the cursor then moved on to cx, cy);
  // negative: at cx, cy.
  int downX = -1, downY = -1;
  // The platform's time of this tick's key changes (monotonic ns); 0: none.
  int64_t at = 0;
};

// Starts headless mode: no window; the screen is an offscreen image of the size that the game's
// `layout` asks for, drawn by the software renderer. The window size starts at w x h.
void start(int w, int h, double deviceScale = 1);
void stop();
bool active();
// Sets the monitor that `monitorSize` reports; w <= 0 means none.
void setMonitor(int w, int h);
void setDeviceScale(double s);
// The character the layout prints on a key ("" to restore the US default).
void setLayoutChar(Key k, const std::string& ch);
void setClipboard(const std::string& text, bool ok = true);
// Runs one tick the way the loop does: layout, the input snapshot, update, then draw unless the
// update ended the loop. Returns the value of update, or false at once for a close request while
// closing is not handled (the loop would end there).
bool step(Game& g, const Input& in);
// Runs the ticker as the loop would between ticks: only when a wake token is waiting or its wait
// has run out.
void runTicker();
// The screen image of the last step (null before the first).
Image* screen();
// The current cursor shape and window title, for tests.
CursorShape cursor();
std::string title();
bool decorated();

}  // namespace headless

}  // namespace plat
