// Element operations: tree edits, listeners, geometry, scrolling and capture.
#include <algorithm>

#include "ui/timers.h"
#include "ui/ui.h"

namespace ui {

// Keeps the element tree consistent: Kids owns the children through shared pointers while Parent
// is a raw back pointer, so tree edits change both sides together. Listeners are filed by event
// name in two tables, and scrolling and capture announce their changes by dispatching events
// through the shared ui object.
Rect Rect::cut(const Rect& o) const {
  double l = std::max(X, o.X), t = std::max(Y, o.Y);
  double r = std::min(X + W, o.X + o.W), b = std::min(Y + H, o.Y + o.H);
  return {l, t, std::max(0.0, r - l), std::max(0.0, b - t)};
}

// The right and bottom edges are outside, so of two boxes that share an edge only one claims a
// point on it.
bool Rect::has(double x, double y) const { return x >= X && y >= Y && x < X + W && y < Y + H; }

// Unlike at, a lookup of an unknown name adds no entry.
const std::vector<Listener>* Listeners::find(const std::string& name) const {
  for (auto& [n, l] : by)
    if (n == name) return &l;
  return nullptr;
}

std::vector<Listener>& Listeners::at(const std::string& name) {
  for (auto& [n, l] : by)
    if (n == name) return l;
  by.emplace_back(name, std::vector<Listener>{});
  return by.back().second;
}

// Children held elsewhere may outlive this element, and their back pointer must not dangle.
El::~El() {
  for (auto& k : Kids)
    if (k && k->Parent == this) k->Parent = nullptr;
}

ElP newEl(const std::string& cls) {
  auto e = std::make_shared<El>();
  e->Class = cls;
  return e;
}

// Leaving the old parent first keeps a child in one list at a time; adding a present child again
// moves it to the end.
El& El::Add(const ElP& c) {
  if (!c) return *this;
  ElP keep = c;  // the child may be held only by its old parent
  if (c->Parent) c->Parent->Remove(c.get());
  c->Parent = this;
  Kids.push_back(keep);
  return *this;
}

void El::Remove(const El* c) {
  auto it = std::find_if(Kids.begin(), Kids.end(), [c](const ElP& k) { return k.get() == c; });
  if (it == Kids.end()) return;
  // The erase may drop the last other reference, and Parent is still written after it.
  ElP keep = *it;
  Kids.erase(it);
  keep->Parent = nullptr;
}

// A child listed twice ends at its last place: {a, b, a} leaves b, a.
void El::SetKids(const std::vector<ElP>& kids) {
  std::vector<ElP> keep = kids;  // the new list may share children with the old one
  for (auto& k : Kids) k->Parent = nullptr;
  Kids.clear();
  for (auto& k : keep) Add(k);
}

void El::Listen(const std::string& name, Listener fn) { On.at(name).push_back(std::move(fn)); }
void El::Capture(const std::string& name, Listener fn) { Cap.at(name).push_back(std::move(fn)); }

El* El::Closest(const std::string& cls) {
  for (El* e = this; e; e = e->Parent)
    if (e->Class == cls) return e;
  return nullptr;
}

bool El::Contains(const El* o) const {
  for (const El* e = o; e; e = e->Parent)
    if (e == this) return true;
  return false;
}

Rect El::Bounds() const { return {ax, ay, ak * R.W, ak * R.H}; }

pt El::Local(const Ev& e) const {
  // A zero scale has no inverse. With ax 100 and ak 2, an event at X 130 is at local x 15.
  if (ak == 0) return {0, 0};
  return {(e.X - ax) / ak, (e.Y - ay) / ak};
}

bool El::Shown() const {
  for (const El* e = this; e; e = e->Parent)
    if (e->Hidden) return false;
  return true;
}

double El::MaxSX() const { return std::max(0.0, CW - R.W); }
double El::MaxSY() const { return std::max(0.0, CH - R.H); }

void El::SetScroll(double x, double y) {
  x = clampF(x, 0, MaxSX());
  y = clampF(y, 0, MaxSY());
  // Only a real move sends the scroll event, so a call that clamps to the present offset is
  // silent.
  if (x == SX && y == SY) return;
  SX = x;
  SY = y;
  Ev e;
  e.Name = "scroll";
  ui.dispatch(e, self(), false);
}

void El::ScrollTo(bool animate, double x, double y) {
  x = clampF(x, 0, MaxSX());
  y = clampF(y, 0, MaxSY());
  if (!animate) {
    // A running animation is dropped first, or its next step would move the element away again.
    anim.reset();
    SetScroll(x, y);
    return;
  }
  anim = std::make_unique<scrollAnim>(scrollAnim{SX, SY, x, y, now(), 280});
  ui.anims.insert(self());
}

void El::SetCapture() {
  // Passing the capture from one element to another keeps the button that began it.
  if (!ui.capture) ui.capButton = ui.lastButton;
  ui.capture = self();
}

bool El::HasCapture() const { return ui.capture.get() == this; }

void El::ReleaseCapture() {
  if (ui.capture.get() != this) return;
  // The capture is cleared before the event goes out, so listeners already see it gone, and this
  // reference keeps the element alive meanwhile.
  ElP me = ui.capture;
  ui.capture.reset();
  Ev e;
  e.Name = "lostpointercapture";
  ui.dispatch(e, me, false);
}

void El::Focus() { ui.setFocus(self()); }

}  // namespace ui
