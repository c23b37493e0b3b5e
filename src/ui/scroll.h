// Thin overlay scroll bars that fade, and wheel scrolling that keeps to one axis and glides to
// cell boundaries.
//
// Design note. Scrolling elements (`Scroll` set) have no visible bars of their own. `customBars`
// puts two thin bars next to one (as last children of its parent) whose thumbs show the scroll
// position and can be dragged; they are fully visible for 2 s after each scroll and while hovered
// or dragged, then fade out over 0.6 s (unless fading is off). `snapScroll` takes over the
// element's wheel: a gesture scrolls along one axis only, and when it ends (90 ms without wheel
// input, or as soon as trackpad momentum decays) the offset glides for 140 ms to the nearest cell
// boundary of a grid in the gesture's direction.
//
// The owner keeps the returned records (the page keeps its bars and snappers in lists, calls
// `upd` after each layout and `tick` once a frame); listeners and timers hold them weakly, so a
// dropped record simply stops working. Files: scrollbars.cpp, snapscroll.cpp. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ui/ui.h"

namespace ui {

// Set when the settings are applied: "fade" (bars fade out) and "scrollSnap" (glide to cells).
extern bool fadeOn, snapOn;

// The opacity of a bar: 1 while active or when fading is off, else by the time of the last scroll.
double barAlpha(bool active, double live);

struct cbars {
  ElP sc;
  std::function<double()> leftOf;  // left inset: the horizontal bar starts after it
  ElP h, v;                        // class "cbar", in the parent's coordinates
  double live = 0;                 // time of the last scroll; 0 before the first
  bool dragH = false, dragV = false;
  double p0 = 0, s0 = 0;   // pointer coordinate (window pixels) and offset at the grab
  double mx = 0, my = 0;   // scroll ranges
  double tw = 0, th = 0;   // horizontal track and thumb length
  double vh = 0, tv = 0;   // vertical track and thumb length
  // Recomputes ranges, lengths and bar rectangles; the owner calls it after every layout.
  void upd();
  double offH() const;
  double offV() const;
};
using cbarsP = std::shared_ptr<cbars>;
cbarsP customBars(const ElP& el, std::function<double()> leftOf = {});

struct snapS {
  ElP el;
  std::function<std::pair<double, double>()> cell;  // cell width and height; 0: no snapping
  std::string axis;  // "x" or "y" during a gesture
  double dir = 0;    // sign of the last non-zero delta
  double peak = 0;   // largest delta of the gesture
  double last = 0;   // previous delta
  bool lock = false;  // snapped early: the decaying tail is swallowed
  int64_t idle = 0;   // the quiet timer
  bool anim = false;
  double from = 0, to = 0, t0 = 0;
  std::string animAx;
  // Advances a running glide; once a frame.
  void tick();
  void snap();
};
using snapSP = std::shared_ptr<snapS>;
snapSP snapScroll(const ElP& el, std::function<std::pair<double, double>()> cell);

}  // namespace ui
