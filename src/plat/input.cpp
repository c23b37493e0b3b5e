// The raw input gathered between ticks, its freezing into the tick's snapshot, and the queries.
#include <algorithm>

#include "plat/internal.h"

namespace plat {
namespace detail {

// Queues key and button changes in `raw` as they arrive, and once per tick `freezeInput` replays
// them into `snap`, which is all that the query functions read. Between two freezes the queries
// therefore keep giving the same answers, whatever arrives meanwhile. A press and release within
// one tick are spread over two: pressed in this one, released in the next. Both objects are plain
// globals without locking, so writing, freezing and querying must not overlap.
RawInput raw;
Snapshot snap;

void rawKey(Key k, bool down, int64_t at) {
  // `keyHeld` follows the events at once, ahead of `snap.held`, so the queued changes of one key
  // alternate between down and up.
  if (!validKey(k) || raw.keyHeld[int(k)] == down) return;
  raw.keyHeld[int(k)] = down;
  raw.keys.push_back({k, down, at});
}

void rawButton(int b, bool down) {
  if (b < 0 || b > 2 || raw.buttonHeld[b] == down) return;
  raw.buttonHeld[b] = down;
  // The cursor goes into the event because it may move on before the freeze: pressed at x = 10,
  // then moved to 50, the press still reports 10.
  raw.buttons.push_back({b, down, raw.cx, raw.cy});
}

namespace {

void freezeKeys() {
  Snapshot& s = snap;
  s.pressed.clear();
  s.released.clear();
  // Releases put off by the last tick come before this tick's events, so a new press of the same
  // key finds it up and counts as a press.
  for (Key k : s.pendingUp) {
    s.held[int(k)] = false;
    s.released.push_back(k);
  }
  s.pendingUp.clear();
  // A key released after another key's press in the same tick was still down at that press (Alt
  // let go right after Alt+Q during a slow frame): it stays held for this tick, as a tap does.
  bool pressedNow = false;
  for (const auto& e : raw.keys) {
    int i = int(e.k);
    if (e.down) {
      if (!s.held[i]) {
        s.held[i] = true;
        s.downTick[i] = s.tick;
        s.downAt[i] = e.at;
        s.pressed.push_back(e.k);
        pressedNow = true;
      } else {
        // Down, up and down again before the tick: one press, still held.
        auto it = std::find(s.pendingUp.begin(), s.pendingUp.end(), e.k);
        // Without this the next tick would release a key that is still down. `downAt` keeps the
        // first press's time.
        if (it != s.pendingUp.end()) s.pendingUp.erase(it);
      }
    } else if (s.held[i]) {
      s.upAt[i] = e.at;
      // Order decides: with Alt held since an earlier tick, Alt up before Q down releases Alt now,
      // while Q down before Alt up puts it off.
      if (s.downTick[i] == s.tick || pressedNow) {
        if (std::find(s.pendingUp.begin(), s.pendingUp.end(), e.k) == s.pendingUp.end())
          s.pendingUp.push_back(e.k);
      } else {
        s.held[i] = false;
        s.released.push_back(e.k);
      }
    }
  }
  raw.keys.clear();
  // Runs after the events, since it needs the final held state. A tap in tick 7 gives 1 there and
  // 0 in tick 8; a key kept down gives 1, 2, 3.
  for (int i = 0; i < KeyCount; i++)
    s.duration[i] = !s.held[i] ? 0 : s.downTick[i] == s.tick ? 1 : s.duration[i] + 1;
}

void freezeButtons() {
  Snapshot& s = snap;
  for (int b = 0; b < 3; b++) {
    s.buttonPressed[b] = s.buttonReleased[b] = false;
    if (s.buttonPendingUp[b]) {
      s.button[b] = false;
      s.buttonReleased[b] = true;
      s.buttonPendingUp[b] = false;
    }
  }
  for (const auto& e : raw.buttons) {
    int b = e.b;
    if (e.down) {
      if (!s.button[b]) {
        s.button[b] = true;
        s.buttonDownTick[b] = s.tick;
        s.buttonPressed[b] = true;
        s.downX[b] = e.x;
        s.downY[b] = e.y;
      } else {
        s.buttonPendingUp[b] = false;
      }
    } else if (s.button[b]) {
      // Only a press of this same tick delays a release; unlike keys, another button's press does
      // not.
      if (s.buttonDownTick[b] == s.tick) {
        s.buttonPendingUp[b] = true;
      } else {
        s.button[b] = false;
        s.buttonReleased[b] = true;
      }
    }
  }
  raw.buttons.clear();
}

}  // namespace

void freezeInput() {
  Snapshot& s = snap;
  // Must precede the two freezes, which stamp presses with the tick and compare against it.
  s.tick++;
  s.cx = raw.cx;
  s.cy = raw.cy;
  freezeKeys();
  freezeButtons();
  s.wheelX = raw.wheelX;
  s.wheelY = raw.wheelY;
  // Wheel movement counts for one tick only, whereas the cursor position stays until it is
  // changed.
  raw.wheelX = raw.wheelY = 0;
  // Swapping keeps both buffers' storage, so steady ticks do not allocate.
  s.chars.swap(raw.chars);
  raw.chars.clear();
  s.drops.swap(raw.drops);
  raw.drops.clear();
  s.dropBegin = raw.dropBegin;
  s.dropEnd = raw.dropEnd;
  raw.dropBegin = raw.dropEnd = false;
  s.close = raw.close;
  raw.close = false;
}

void resetInput() {
  // Replacing the objects drops their vectors' storage too, so the reserving has to follow.
  raw = RawInput{};
  snap = Snapshot{};
  raw.keys.reserve(64);
  raw.buttons.reserve(16);
  snap.pressed.reserve(64);
  snap.released.reserve(64);
  snap.pendingUp.reserve(64);
}

}  // namespace detail

using detail::snap;

bool isWindowBeingClosed() { return snap.close; }

void cursorPosition(int& x, int& y) {
  x = snap.cx;
  y = snap.cy;
}

bool mousePressed(Mouse b) { return int(b) >= 0 && int(b) < 3 && snap.button[int(b)]; }
bool mouseJustPressed(Mouse b) { return int(b) >= 0 && int(b) < 3 && snap.buttonPressed[int(b)]; }

bool pressPosition(Mouse b, int& x, int& y) {
  // On false, x and y are left as the caller had them.
  if (int(b) < 0 || int(b) >= 3 || !snap.buttonPressed[int(b)]) return false;
  x = snap.downX[int(b)];
  y = snap.downY[int(b)];
  return true;
}
bool mouseJustReleased(Mouse b) { return int(b) >= 0 && int(b) < 3 && snap.buttonReleased[int(b)]; }

void wheel(double& x, double& y) {
  x = snap.wheelX;
  y = snap.wheelY;
}

bool keyPressed(Key k) { return detail::validKey(k) && snap.held[int(k)]; }

void appendJustPressedKeys(std::vector<Key>& out) {
  out.insert(out.end(), snap.pressed.begin(), snap.pressed.end());
}

void appendJustReleasedKeys(std::vector<Key>& out) {
  out.insert(out.end(), snap.released.begin(), snap.released.end());
}

int64_t keyAt(Key k, bool down) {
  if (!detail::validKey(k)) return 0;
  // `upAt` is set when the release arrives, so it can already be newer than `downAt` while the key
  // is still held for the tick.
  return down ? snap.downAt[int(k)] : snap.upAt[int(k)];
}

int keyPressDuration(Key k) { return detail::validKey(k) ? snap.duration[int(k)] : 0; }

void appendInputChars(std::vector<char32_t>& out) {
  out.insert(out.end(), snap.chars.begin(), snap.chars.end());
}

std::vector<std::string> droppedFiles() { return snap.drops; }
bool dropBegan() { return snap.dropBegin; }
bool dropEnded() { return snap.dropEnd; }

}  // namespace plat
