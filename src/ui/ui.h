// The interface runtime: the element tree, events, pointer, wheel, keys and focus.
//
// Design note. Everything visible is an element `El` in one retained tree under the roots of the one
// interface instance `ui`: "window" holds "body" (the page) and "top" (menus, pickers, dialogs).
// Each frame the page painter lays the tree out (`layoutDone` computes every element's absolute
// origin, scale and visible rectangle), then paints it depth first. Input from the frame loop
// arrives as a few calls on `ui` (pointerMove, pointerDown, pointerUp, wheel, key); they become
// events `Ev` that are dispatched like on a web page: capture listeners from the root down to the
// target, then bubble listeners back up. Every listener call runs inside the failure guard.
//
// Elements are held by shared pointers: a parent holds its children, and `ui` holds its capture,
// hover, focus and press elements, which may have left the tree meanwhile. A listener that needs
// its own element should capture a plain pointer, never the shared pointer, or it keeps it alive.
//
// Main thread only, under the interface lock; nothing here is locked.
#pragma once
#include "seam/seam.h"
#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ui {

struct Ctx;
struct El;
struct Ev;
using ElP = std::shared_ptr<El>;

struct Rect {
  double X = 0, Y = 0, W = 0, H = 0;
  // Intersection; an empty overlap gives a width or height of 0.
  Rect cut(const Rect& o) const;
  // Left and top edges inside, right and bottom edges outside.
  bool has(double x, double y) const;
};

struct pt {
  double x = 0, y = 0;
};

using Listener = std::function<void(Ev&)>;
using Painter = std::function<void(Ctx&, El&)>;

struct scrollAnim {
  double fx = 0, fy = 0, tx = 0, ty = 0, t0 = 0, dur = 0;
};

// One dropped file: its path inside the dropped tree and its bytes.
struct Drop {
  std::string Name;
  std::vector<uint8_t> Data;
};

// Listener lists by event name, created on first use; elements listen to few names.
struct Listeners {
  std::vector<std::pair<std::string, std::vector<Listener>>> by;
  const std::vector<Listener>* find(const std::string& name) const;
  std::vector<Listener>& at(const std::string& name);
};

struct El : std::enable_shared_from_this<El> {
  El() = default;
  El(const El&) = delete;
  El& operator=(const El&) = delete;
  // Children that outlive their parent (held by `ui` or by a listener) lose their parent link.
  ~El();
  Rect R;
  double Scale = 1;
  El* Parent = nullptr;
  std::vector<ElP> Kids;
  std::string Class;
  bool Hidden = false;
  bool Clip = false;
  bool Scroll = false;
  double SX = 0, SY = 0, CW = 0, CH = 0;
  Painter Paint, Over;
  std::string Cursor;
  std::string Title;
  std::function<std::string()> TitleFn;
  bool None = false;
  bool Invis = false;
  bool Tab = false;
  bool Button = false;
  bool Hot = false;
  Listeners On, Cap;
  double ax = 0, ay = 0, ak = 0;
  Rect vis;
  std::unique_ptr<scrollAnim> anim;
  std::any Data;

  // Detaches each child from its parent and appends it; returns this element.
  El& Add(const ElP& c);
  template <class... More>
  El& Add(const ElP& c, const More&... more) {
    Add(c);
    return Add(more...);
  }
  void Remove(const El* c);
  void SetKids(const std::vector<ElP>& kids);
  void Listen(const std::string& name, Listener fn);
  void Capture(const std::string& name, Listener fn);
  El* Closest(const std::string& cls);
  bool Contains(const El* o) const;
  Rect Bounds() const;
  pt Local(const Ev& e) const;
  bool Shown() const;
  double MaxSX() const;
  double MaxSY() const;
  void SetScroll(double x, double y);
  void ScrollTo(bool animate, double x, double y);
  void SetCapture();
  bool HasCapture() const;
  void ReleaseCapture();
  void Focus();
  ElP self() { return shared_from_this(); }
};

// An element of a class, scale 1, everything else empty.
ElP newEl(const std::string& cls);

struct Ev {
  std::string Name;
  double X = 0, Y = 0;
  int Button = 0;
  int Buttons = 0;
  bool Shift = false, Alt = false, Ctrl = false, Meta = false;
  double DX = 0, DY = 0;
  double Step = 0, Fine = 0;
  std::string Key;
  bool Repeat = false;
  // When the platform took a key event, in the monotonic clock's nanoseconds (the audio
  // output's wall clock); 0 when it gave no time.
  int64_t At = 0;
  ElP Target, Cur;
  std::vector<Drop> Drops;
  std::string Text;
  bool stopped = false, stoppedNow = false, prevented = false;

  void Stop() { stopped = true; }
  void StopNow() {
    stopped = true;
    stoppedNow = true;
  }
  void Prevent() { prevented = true; }
};

// Calls from the runtime into the parts of the program built on top of it. Each may be left empty.
struct Hooks {
  // The device rack's press-and-hold arm.
  base::Seam<void(El*, double, double)> armDown{"devices", "ui.hooks.armDown"};
  base::Seam<bool(double, double)> armHolds{"devices", "ui.hooks.armHolds"};
  base::Seam<void()> armDrop{"devices", "ui.hooks.armDrop"};
  base::Seam<void(double, double)> armUp{"devices", "ui.hooks.armUp"};
  base::Seam<bool(El*, double, double)> rackWheel{"devices", "ui.hooks.rackWheel"};
  // The element of the modal layer while a dialog is open, else null.
  base::Seam<El*()> modalRoot{"screens", "ui.hooks.modalRoot"};
  // A non-quiet timer ran: the frame painter should paint again.
  base::Seam<void()> calmWake{"shell", "ui.hooks.calmWake"};
  // The interface zoom of the current look.
  base::Seam<double()> zoom{"shell", "ui.hooks.zoom"};
  // The device scale and window size in window pixels.
  base::Seam<double()> dpr{"shell", "ui.hooks.dpr"};
  base::Seam<void(double&, double&)> winSize{"shell", "ui.hooks.winSize"};
};
extern Hooks hooks;

struct UI {
  ElP window, body, top;
  ElP capture, hover, focus, press;
  double clickAt = 0, clickX = 0, clickY = 0;
  ElP clickEl;
  int clicks = 0;
  double px = 0, py = 0;
  int buttons = 0;
  std::set<ElP> anims;
  std::vector<El*> overs;
  double tipAt = 0;
  Ev tmpl;
  bool ringOn = false;
  int lastButton = 0, capButton = 0;
  bool cancelled = false;
  double wheelStep = 0, wheelFine = 0;
  // A wheel turn moved content under a resting pointer: the next placement that no scroll glide
  // follows takes the element now under it as hovered.
  bool hoverDue = false;
  std::function<void()> onCancel;

  void init();
  void layoutDone();
  void place(El& e, double x, double y, double k, Rect clip);
  void enter(Ctx& c, El& e);
  void paint(Ctx& c, El& e);
  // Painting a subtree apart from its tree (a moving panel over a cached page): `paint` leaves
  // out the elements of `apart` with their subtrees and their overs, and has the context watch
  // what it paints after them for draws into their pixels (`Ctx::reached`: then painting them
  // over the rest would cover what lies on them). While the context signs it also hands the
  // signature of each subtree of `told` to `tell` (folded into the tree's as before). They are
  // empty but while the page painter sets them.
  std::vector<El*> apart, told;
  std::function<void(El&, uint64_t sig, bool live)> tell;
  // Whether the element's subtree may be painted apart: it is shown in the page ("body"), paints
  // nothing itself and clips its subtree to its bounds, which show on the screen.
  bool paintsApart(const El& e) const;
  void paintOvers(Ctx& c);
  ElP hit(El& e, double x, double y);
  ElP target(double x, double y);
  void dispatch(Ev& ev, const ElP& t, bool bubbles);
  std::vector<ElP> path(const ElP& e);
  void setHover(const ElP& n);
  Ev ev(const std::string& name);

  void pointerMove(double x, double y);
  void pointerDown(int b);
  void pointerUp(int b);
  void cancelPointer();
  void wheel(double dx, double dy);
  Ev key(const std::string& name, const std::string& k, bool repeat);
  void setFocus(const ElP& e);
  std::vector<El*>& focusables(El& e, std::vector<El*>& list);
  void tabMove(bool backwards, El* root);
  void paintRing(Ctx& c);
  void tick();
  std::string tip();
  // No tooltip until the pointer moves again (as after a press): what it was over is covered.
  void hideTip();
};

extern UI ui;

// The step (-1, 0, +1) and fine amount of a wheel turn of dy interface pixels.
pt wheelNotes(double dy);

// min(hi, max(lo, v)): hi when lo > hi, lo for a value that is not a number.
inline double clampF(double v, double lo, double hi) {
  double m = lo < v ? v : lo;
  return m < hi ? m : hi;
}

}  // namespace ui
