// The Launchpad surface: an 8 x 8 window on the clip grid in programmer mode, pads lit, pulsing
// or flashing by play state in the clip's nearest palette colour, scene buttons, arrows that move
// the window and three modes that make the bottom row stop, mute or solo channels.
#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>

#include "midi/launchpad.h"
#include "midi/maps.h"
#include "midi/surface.h"
#include "song/clipops.h"
#include "song/song.h"
#include "ui/kit.h"

namespace midi {

// Shows a window of the clip grid on the pads and turns presses into the same target ids that
// mappings use, run through gRun. tick works out each light from the song and hands it to set,
// which sends only what differs from shown; pad and button handle presses. x and y place the
// window and mode decides whether the bottom row belongs to the grid, so clampXY runs before they
// are used and after button changes them. start must precede tick, since it picks the device byte
// and switches the device over. This table gives the colour behind each palette index, and
// lpNearest searches it.
const std::array<uint32_t, 128> lpPalette = {
    0x000000, 0x1e1e1e, 0x7f7f7f, 0xffffff, 0xff4c4c, 0xff0000, 0x590000, 0x190000, 0xffbd6c, 0xff5400, 0x591d00,
    0x271b00, 0xffff4c, 0xffff00, 0x595900, 0x191900, 0x88ff4c, 0x54ff00, 0x1d5900, 0x142b00, 0x4cff4c, 0x00ff00,
    0x005900, 0x001900, 0x4cff5e, 0x00ff19, 0x00590d, 0x001902, 0x4cff88, 0x00ff55, 0x00591d, 0x001f12, 0x4cffb7,
    0x00ff99, 0x005935, 0x001912, 0x4cc3ff, 0x00a9ff, 0x004152, 0x001019, 0x4c88ff, 0x0055ff, 0x001d59, 0x000819,
    0x4c4cff, 0x0000ff, 0x000059, 0x000019, 0x874cff, 0x5400ff, 0x190064, 0x0f0030, 0xff4cff, 0xff00ff, 0x590059,
    0x190019, 0xff4c87, 0xff0054, 0x59001d, 0x220013, 0xff1500, 0x993500, 0x795100, 0x436400, 0x033900, 0x005735,
    0x00547f, 0x0000ff, 0x00454f, 0x2500cc, 0x7f7f7f, 0x202020, 0xff0000, 0xbdff2d, 0xafed06, 0x64ff09, 0x108b00,
    0x00ff87, 0x00a9ff, 0x002aff, 0x3f00ff, 0x7a00ff, 0xb21a7d, 0x402100, 0xff4a00, 0x88e106, 0x72ff15, 0x00ff00,
    0x3bff26, 0x59ff71, 0x38ffcc, 0x5b8aff, 0x3151c6, 0x877fe9, 0xd31dff, 0xff005d, 0xff7f00, 0xb9b000, 0x90ff00,
    0x835d07, 0x392b00, 0x144c10, 0x0d5038, 0x15152a, 0x16205a, 0x693c1c, 0xa8000a, 0xde513d, 0xd86a1c, 0xffe126,
    0x9ee12f, 0x67b50f, 0x1e1e30, 0xdcff6b, 0x80ffbd, 0x9a99ff, 0x8e66ff, 0x404040, 0x757575, 0xe0ffff, 0xa00000,
    0x350000, 0x1ad000, 0x074200, 0xb9b000, 0x3f3100, 0xb35f00, 0x4b1502,
};

int lpNearest(int r, int g, int b) {
  // Greys and near blacks may use the four neutral entries at the start; other colours skip them,
  // so a dull colour is not shown as plain grey from there.
  const bool greys = r + g + b <= 40 || (r == g && g == b);
  int best = -1;
  long bestD = 0;
  for (int i = greys ? 0 : 4; i < 128; i++) {
    const uint32_t c = lpPalette[size_t(i)];
    const long R = long(c >> 16), G = long((c >> 8) & 255), B = long(c & 255);
    // A squared distance weighted towards green. Equal distances keep the lower index, so pure red
    // gives 5 although 72 holds the same colour.
    const long d = 2 * (R - r) * (R - r) + 4 * (G - g) * (G - g) + 3 * (B - b) * (B - b);
    if (best < 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

// Returns the device byte for system messages and whether the extra buttons exist. "pro" is tested
// first, so it wins over the other names; an unknown name gets 0x0D.
std::pair<uint8_t, bool> lpModel(const std::string& port) {
  std::string s = port;
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (s.find("pro") != std::string::npos) return {0x0E, true};
  if (s.find("lpx") != std::string::npos || s.find("launchpad x") != std::string::npos) return {0x0C, false};
  return {0x0D, false};
}

namespace {

struct lpLed {
  // Mode 0 is steady, 1 flashes and 2 pulses; col is a palette index.
  int mode = 0, col = 0;
};

struct launchpad final : surface {
  uint8_t dev = 0x0D;
  bool pro = false;
  // x and y are the window's first column and row. Mode 0 shows clips on all eight rows, while 1,
  // 2 and 3 turn the bottom row into stop, mute and solo.
  int x = 0, y = 0, mode = 0;
  // Keyed by note number for pads and by controller number plus 256 for buttons, so the two cannot
  // collide.
  std::map<int, lpLed> shown;
  // Remembers the palette index for each colour text, so the table is not searched for every pad
  // on every tick.
  std::unordered_map<std::string, int> cols;
  std::vector<int> T;

  std::string hint() override { return "found. press a pad to check that it talks"; }
  bool talking() override { return surfHeard(); }

  int colorOf(const std::string& text) {
    if (text.empty()) return 2;
    auto it = cols.find(text);
    if (it != cols.end()) return it->second;
    int k = 2;
    auto [hex, ok] = song::parseHex(text);
    if (ok) {
      ui::rgb3 c = ui::hexRGB(hex);
      k = lpNearest(int(c.r), int(c.g), int(c.b));
    }
    // Emptying the cache past 4096 entries bounds its size while a colour is being dragged about;
    // entries are simply worked out again.
    if (cols.size() > 4096) cols.clear();
    cols.emplace(text, k);
    return k;
  }

  void set(int num, int m, int col) {
    auto it = shown.find(num);
    if (it != shown.end() && it->second.mode == m && it->second.col == col) return;
    shown[num] = {m, col};
    const uint8_t st = num >= 256 ? 0xB0 : 0x90;
    const uint8_t n = uint8_t(num >= 256 ? num - 256 : num);
    if (m == 1) {
      // Flashing alternates with the steady colour, so that is set to 0 first and the pad blinks
      // between dark and col.
      surfSend({st, n, 0});
      // The MIDI channel selects the effect: the first is steady, the second flashes and the third
      // pulses.
      surfSend({uint8_t(st + 1), n, uint8_t(col)});
    } else if (m == 2) {
      surfSend({uint8_t(st + 2), n, uint8_t(col)});
    } else {
      surfSend({st, n, uint8_t(col)});
    }
  }

  void start() override {
    auto [d, p] = lpModel(surf.out);
    dev = d;
    pro = p;
    surfSend({0xF0, 0x00, 0x20, 0x29, 0x02, dev, 0x0E, 0x01, 0xF7});
    // Forgetting the sent lights makes the next tick send all of them.
    shown.clear();
  }

  void stop() override {
    // Lights go out while the device still takes direct commands; the last message hands it back
    // to its own layout.
    for (auto& [num, l] : shown)
      if (l.mode != 0 || l.col != 0) {
        const uint8_t st = num >= 256 ? 0xB0 : 0x90;
        surfSend({st, uint8_t(num >= 256 ? num - 256 : num), 0});
      }
    shown.clear();
    surfSend({0xF0, 0x00, 0x20, 0x29, 0x02, dev, 0x0E, 0x00, 0xF7});
  }

  int visible() const { return mode == 0 ? 8 : 7; }

  void clampXY() {
    surfTracksInto(T);
    // The lower bound is applied last, so with fewer than eight channels x is 0 and not negative.
    // Twelve channels allow 0 to 4.
    x = std::max(0, std::min(x, int(T.size()) - 8));
    y = std::max(0, std::min(y, song::gridRows - visible()));
  }

  song::Track* chan(int c) { return c >= 0 && size_t(c) < song::tracks.size() ? song::tracks[size_t(c)].get() : nullptr; }

  std::pair<int, int> modeLed(int c) {
    song::Track* t = chan(c);
    if (!t) return {0, 0};
    // Bright and dark shades of one colour show on and off: red for stop, orange for mute and blue
    // for solo. A queued stop flashes red.
    if (mode == 1) {
      if (t->queued == -2) return {1, 5};
      bool sounds = t->launched.has_value();
      if (song::isPlaying && size_t(c) < song::heardSrc.size() && song::heardSrc[size_t(c)]) sounds = true;
      return {0, sounds ? 5 : 7};
    }
    if (mode == 2) return {0, t->mute ? 9 : 11};
    return {0, t->solo ? 45 : 47};
  }

  void tick() override {
    clampXY();
    const int V = visible(), rows = song::gridRows;
    for (int i = 0; i < 8; i++)
      for (int j = 0; j < 8; j++) {
        // Pads are numbered by tens from the bottom: the top left is 81 and the bottom right 18.
        const int num = 81 + j - 10 * i;
        const size_t col = size_t(x + j);
        if (col >= T.size()) {
          set(num, 0, 0);
          continue;
        }
        const int c = T[col];
        if (i >= V) {
          auto [m, k] = modeLed(c);
          set(num, m, k);
          continue;
        }
        const int r = y + i;
        song::Track* t = chan(c);
        if (r >= rows || !t) {
          set(num, 0, 0);
          continue;
        }
        song::ClipP clip = song::slotClip(*t, r);
        // The clip's own colour comes first, then the channel's, then its group's. With none of
        // them, colorOf gives grey.
        std::string colour = clip && !clip->color.empty() ? clip->color : !t->color.empty() ? t->color
                             : t->grp ? t->grp->color : std::string();
        const int k = colorOf(colour);
        switch (slotState(c, r)) {
          case 1: set(num, 0, k); break;
          case 2: set(num, 2, k); break;
          case 3:
          // A queued slot may have no clip and so no colour of its own to show; it flashes green.
          case 4: set(num, 1, clip ? k : 21); break;
          default: set(num, 0, 0); break;
        }
      }
    for (int i = 0; i < 8; i++) {
      // The scene buttons run from 89 at the top down to 19 and are controllers, hence the 256.
      const int num = 256 + 89 - 10 * i;
      const int r = y + i;
      if (i >= V || r >= rows) {
        set(num, 0, 0);
        continue;
      }
      const int g = gState("scene:" + std::to_string(r)).value_or(0);
      if (g == 127) {
        set(num, 2, 21);
      } else if (g == 64) {
        set(num, 1, 21);
      } else {
        bool any = false;
        // A resting scene is lit grey if at least one channel has a clip in that row.
        for (int c : T)
          if (song::Track* t = chan(c); t && song::slotClip(*t, r)) any = true;
        set(num, 0, any ? 2 : 0);
      }
    }
    // Arrows are white while the window can move that way and dim at the edge. With eight channels
    // or fewer both side arrows stay dim.
    const int nT = int(T.size());
    set(256 + 91, 0, y > 0 ? 3 : 1);
    set(256 + 92, 0, y < rows - V ? 3 : 1);
    set(256 + 93, 0, x > 0 ? 3 : 1);
    set(256 + 94, 0, x < nT - 8 ? 3 : 1);
    set(256 + 95, 0, mode == 0 ? 3 : 1);
    set(256 + 96, 0, mode == 1 ? 5 : 7);
    set(256 + 97, 0, mode == 2 ? 9 : 11);
    set(256 + 98, 0, mode == 3 ? 45 : 47);
    if (pro) {
      set(256 + 80, 0, x > 0 ? 3 : 1);
      set(256 + 70, 0, x < nT - 8 ? 3 : 1);
      set(256 + 108, 0, mode == 1 ? 5 : 7);
      set(256 + 102, 0, mode == 2 ? 9 : 11);
      set(256 + 103, 0, mode == 3 ? 45 : 47);
    }
    set(256 + 99, 0, 3);
  }

  void pad(int note) {
    const int row = note / 10, column = note % 10;
    // Numbers ending in 0 or 9 and those outside rows 1 to 8 are not pads of the square.
    if (row < 1 || row > 8 || column < 1 || column > 8) return;
    clampXY();
    const size_t at = size_t(column + x - 1);
    if (at >= T.size()) return;
    const std::string ch = std::to_string(T[at]);
    const int V = visible();
    // Row 8 is the top, so note 81 is window row 0. In mode 0 this branch takes every pad, and the
    // lines after it serve the bottom row of the other modes.
    if (8 - row < V) {
      const int r = y + 8 - row;
      if (r >= song::gridRows) return;
      // An empty slot stops its channel; one with a clip starts it, or stops it if it already
      // plays.
      song::Track* t = chan(T[at]);
      if (t && song::slotClip(*t, r))
        gRun("clip:" + ch + ":" + std::to_string(r));
      else
        gRun("stoptrack:" + ch);
      return;
    }
    if (mode == 1) gRun("stoptrack:" + ch);
    if (mode == 2) gRun("mute:" + ch);
    if (mode == 3) gRun("solo:" + ch);
  }

  // Pressing the button of the active mode returns to the clip view.
  void toggle(int m) { mode = mode == m ? 0 : m; }

  void button(int cc) {
    clampXY();
    if (cc % 10 == 9 && cc >= 19 && cc <= 89) {
      // 89 is window row 0 and 19 is row 7. In modes 1 to 3 the lowest scene button does nothing,
      // as its row is not part of the grid.
      const int i = 8 - cc / 10;
      const int r = y + i;
      if (i < visible() && r < song::gridRows) gRun("scene:" + std::to_string(r));
      return;
    }
    switch (cc) {
      case 91: y--; break;
      case 92: y++; break;
      case 93: x--; break;
      case 94: x++; break;
      case 95: mode = 0; break;
      case 96: toggle(1); break;
      case 97: toggle(2); break;
      case 98: toggle(3); break;
      default:
        if (pro) {
          if (cc == 80) x--;
          if (cc == 70) x++;
          if (cc == 108) toggle(1);
          if (cc == 102) toggle(2);
          if (cc == 103) toggle(3);
        }
        break;
    }
    // Moves may overshoot, and a mode change alters the number of visible rows. With 16 rows y may
    // reach 9 in mode 1 but only 8 in mode 0.
    clampXY();
  }

  void in(int st, int d1, int d2) override {
    const int kind = st & 0xF0;
    // Value 0 is the release, so an action runs once per press.
    if (kind == 0x90 && d2 > 0) pad(d1);
    if (kind == 0xB0 && d2 > 0) button(d1);
  }
};

}  // namespace

surfaceP newLaunchpad() { return std::make_shared<launchpad>(); }

}  // namespace midi
