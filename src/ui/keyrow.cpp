// The one-octave key row of instrument panels, arrow keys for pads, note names, and callbacks at
// an audio-clock time.
#include <algorithm>
#include <cmath>

#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/widgets.h"

namespace ui {

namespace {
// Builds a row of 13 keys that paint themselves from the pressed flags in dn, and supplies
// arrow-key stepping, note naming and delayed calls. The constructor creates the keys once and
// layout only moves them, so a key's index ties together its colour, its flag and its place.
constexpr bool black[13] = {false, true, false, true, false, false, true,
                            false, true, false, true, false, false};
const char* const names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
}  // namespace

KeyRow::KeyRow() {
  Class = "keys";
  for (int i = 0; i < 13; i++) {
    auto k = newEl("key");
    k->Cursor = "pointer";
    // The keys are this row's children and paint only inside it.
    k->Paint = [this, i](Ctx& c, El& e) {
      if (dn[size_t(i)])
        c.cap(pal[6], 0, 0, e.R.W, e.R.H, 4);
      else if (black[i])
        c.pad("", 0, 0, e.R.W, e.R.H, 4);
      else
        c.up(pal[6], 0, 0, e.R.W, e.R.H, 4);
    };
    keys.push_back(k);
    Add(k);
  }
}

// The 96 is twelve gaps of 8, and key positions are relative to the row: a width of 486 gives keys
// 30 wide, the last running from 456 to 486.
void KeyRow::layout(double x, double y, double w, double h) {
  R = {x, y, w, h};
  double k = (w - 96) / 13;
  for (size_t i = 0; i < keys.size(); i++) keys[i]->R = {double(i) * (k + 8), 0, k, h};
}

KeyRowP mkKeys(const ElP& parent) {
  auto r = std::make_shared<KeyRow>();
  parent->Add(r);
  return r;
}

void padKeys(const ElP& el, int vert, int horiz, std::function<void(int, double)> set,
             std::function<double(int)> get) {
  el->Listen("keydown", [vert, horiz, set = std::move(set), get = std::move(get)](Ev& e) {
    int idx;
    double sign;
    if (e.Key == "ArrowUp" || e.Key == "ArrowDown") {
      idx = vert;
      sign = e.Key == "ArrowUp" ? 1 : -1;
    } else if (e.Key == "ArrowLeft" || e.Key == "ArrowRight") {
      idx = horiz;
      sign = e.Key == "ArrowRight" ? 1 : -1;
    } else {
      // Other keys leave before Prevent and Stop, so they travel on unchanged.
      return;
    }
    set(idx, get(idx) + sign * 0.02 * fineK(e));
    e.Prevent();
    e.Stop();
  });
}

// Rounds to the nearest note and appends the rest in cents: 60.25 gives "c4+25", 59.5 gives
// "c4-50".
std::string noteName(double x) {
  double n = std::floor(x + 0.5);
  // Must precede the casts, as converting NaN or infinity to an integer is undefined.
  if (!std::isfinite(n)) return "";
  int64_t ni = int64_t(n);
  int64_t oct = int64_t(std::floor(n / 12)) - 1;
  // The remainder of a negative number is negative in C++, so -1 is brought to 11, "b".
  int64_t pc = ((ni % 12) + 12) % 12;
  int64_t cents = int64_t(std::floor(100 * (x - n) + 0.5));
  std::string s = names[pc] + std::to_string(oct);
  if (cents > 0) {
    s += '+';
    s += std::to_string(cents);
  }
  if (cents < 0) s += std::to_string(cents);
  return s;
}

// Times are in seconds and the timer takes milliseconds; a time already past becomes a delay of 0.
int64_t kitAt(double now, std::function<void()> fn, double time) {
  return setTimeout(std::move(fn), std::max(0.0, (time - now) * 1000));
}

}  // namespace ui
