// The Mackie Control surface: eight strips of motor faders, encoder rings, buttons, meters and a
// two-row display over a window of the mixer's strips, a master fader, banks, jog and transport.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "audio/mixer.h"
#include "midi/maps.h"
#include "midi/surface.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace midi {

namespace {

// Remembers what was last sent to the hardware, and tick sends just the differences. The eight
// strips show a window of the mixer starting at bank; index 8 in touched and fad is the master. A
// cached -1 matches no real value and so forces a send.
struct mackie final : surface {
  int bank = 0;
  std::array<bool, 9> touched{};
  std::array<int, 9> fad{};
  std::array<int, 8> ring{};
  std::map<int, int> led;
  std::array<uint8_t, 112> lcd{};
  // One flag per display cell, two rows of eight. False means the cell must be sent whatever lcd
  // holds.
  std::array<bool, 16> lcdOK{};
  std::array<int, 8> meter{};
  double meterAt = 0;
  // When each strip's pan was last turned, in ui::now() time; tick shows the pan in place of the
  // level for a while after.
  std::array<double, 8> panAt{};
  // Strips of the current tick (reused, so an unchanged tick allocates nothing once warm).
  std::vector<audio::mixS> strips;

  mackie() {
    fad.fill(-1);
    ring.fill(-1);
  }

  // The master needs no entry in strips. Others fail past the end of the mixer: with bank 8, i 3
  // reads strips[11]. s is left untouched on failure.
  bool strip(int i, audio::mixS& s) const {
    if (i == 8) {
      s = {"master", -1, 0};
      return true;
    }
    const size_t at = size_t(bank) + size_t(i);
    if (i < 0 || i > 8 || at >= strips.size()) return false;
    s = strips[at];
    return true;
  }

  void clampBank() {
    const int n = int(strips.size());
    // Keeps the last window full: 20 strips allow a bank of at most 12, and up to eight strips fit
    // without banking.
    bank = n < 9 ? 0 : std::clamp(bank, 0, n - 8);
  }

  std::string hint() override { return "found. move a fader or press a button to check that it talks"; }
  bool talking() override { return surfHeard(); }

  void setLed(int note, bool on) {
    const int v = on ? 127 : 0;
    auto it = led.find(note);
    if (it != led.end() && it->second == v) return;
    led[note] = v;
    surfSend({0x90, uint8_t(note), uint8_t(v)});
  }

  // Six characters and a space fill a seven-column cell, so row 1, column 2 starts at 56 + 14 =
  // 70. The arithmetic needs lcdText to return exactly six characters. The largest offset, 105,
  // still fits a seven-bit MIDI data byte.
  void cell(int row, int col, const std::string& text) {
    const std::string t = lcdText(text, 6) + " ";
    const size_t off = size_t(row) * 56 + size_t(col) * 7;
    const size_t ok = size_t(row) * 8 + size_t(col);
    if (lcdOK[ok] && std::equal(t.begin(), t.end(), lcd.begin() + long(off))) return;
    std::copy(t.begin(), t.end(), lcd.begin() + long(off));
    lcdOK[ok] = true;
    std::vector<uint8_t> m = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, uint8_t(off)};
    m.insert(m.end(), t.begin(), t.end());
    m.push_back(0xF7);
    surfSend(m);
  }

  void fader(int hw, const audio::mixS* s) {
    auto [lo, hi] = fader14(s ? audio::mixGet(s->kind, s->ti, "volume") : 0);
    // The motor must not pull against a finger. When the touch ends, in() sets the cache to -1 and
    // the next tick sends the position.
    if (touched[size_t(hw)]) return;
    const int v = lo + hi * 128;
    if (fad[size_t(hw)] == v) return;
    fad[size_t(hw)] = v;
    surfSend({uint8_t(0xE0 + hw), uint8_t(lo), uint8_t(hi)});
  }

  void touchCount() { surf.touches = int(std::count(touched.begin(), touched.end(), true)); }

  void start() override {
    fad.fill(-1);
    ring.fill(-1);
    led.clear();
    lcdOK.fill(false);
    // Dark buttons are recorded as 0 along with being sent, so the following tick sends just the
    // lit ones.
    for (int n = 0; n <= 118; n++) {
      surfSend({0x90, uint8_t(n), 0x00});
      led[n] = 0;
    }
  }

  void stop() override {
    for (int i = 0; i <= 8; i++) surfSend({uint8_t(0xE0 + i), 0, 0});
    for (int i = 0; i < 8; i++) {
      surfSend({0xB0, uint8_t(0x30 + i), 0});
      // One byte carries both parts, the strip in the high four bits and the level in the low
      // four; level 0 on strip 3 is 48.
      surfSend({0xD0, uint8_t(i * 16)});
    }
    for (auto& [n, v] : led)
      if (v) surfSend({0x90, uint8_t(n), 0});
    led.clear();
    std::vector<uint8_t> m = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00};
    m.insert(m.end(), 112, ' ');
    m.push_back(0xF7);
    surfSend(m);
  }

  void tick() override {
    surfStripsInto(strips);
    clampBank();
    const double now = ui::now();
    const bool meters = now - meterAt >= 100;
    if (meters) meterAt = now;
    for (int i = 0; i < 8; i++) {
      audio::mixS s;
      const bool ok = strip(i, s);
      fader(i, ok ? &s : nullptr);
      const bool chan = ok && s.kind == "ch";
      int r = 0;
      // 0 leaves the ring dark for a strip that is not a channel. A channel gets 1 to 11, so a
      // centred pan of 0.5 gives 6.
      if (chan) r = 1 + int(std::round(std::clamp(audio::mixGet(s.kind, s.ti, "pan"), 0.0, 1.0) * 10));
      if (r != ring[size_t(i)]) {
        ring[size_t(i)] = r;
        surfSend({0xB0, uint8_t(0x30 + i), uint8_t(r)});
      }
      auto [mute, solo] = ok ? audio::mixMuted(s.kind, s.ti) : std::pair<bool, bool>{false, false};
      setLed(0x00 + i, ok && stripArmed(s.kind, s.ti));
      setLed(0x08 + i, ok && solo);
      setLed(0x10 + i, ok && mute);
      setLed(0x18 + i, chan && s.ti == song::selTrack);
      std::string top, bottom;
      if (ok) {
        top = stripName(s.kind, s.ti);
        bottom = chan && now - panAt[size_t(i)] < 1500 ? stripPan(s.kind, s.ti) : stripDb(s.kind, s.ti);
      }
      cell(0, i, top);
      cell(1, i, bottom);
      if (meters) {
        const int level = ok ? stripMeter(s.kind, s.ti) : 0;
        // A level that falls to zero is sent once, then the strip stays silent until it sounds
        // again.
        if (level > 0 || meter[size_t(i)] > 0) {
          meter[size_t(i)] = level;
          surfSend({0xD0, uint8_t(i * 16 + level)});
        }
      }
    }
    audio::mixS m{"master", -1, 0};
    fader(8, &m);
    setLed(0x5E, song::isPlaying);
    setLed(0x5D, !song::isPlaying);
    setLed(0x5F, !song::recMode.empty());
    setLed(0x56, song::loopOn);
  }

  void button(int note) {
    audio::mixS s;
    // Five rows of eight buttons: the row is note >> 3 and the strip note & 7, so 0x13 is row 2,
    // strip 3.
    if (note <= 0x27) {
      const int i = note & 7;
      if (!strip(i, s) || i == 8) return;
      switch (note >> 3) {
        case 0: audio::mixArm(s.kind, s.ti); break;
        case 1: audio::mixMuteSolo(s.kind, s.ti, false); break;
        case 2: audio::mixMuteSolo(s.kind, s.ti, true); break;
        case 3: audio::mixSelect(s.kind, s.ti); break;
        case 4:
          if (s.kind == "ch") {
            audio::mixSet(s.kind, s.ti, "pan", 0.5);
            panAt[size_t(i)] = ui::now();
          }
          break;
      }
      return;
    }
    switch (note) {
      // The bank may leave its range here; clampBank after the switch brings it back. With 20
      // strips, 8 + 8 = 16 ends as 12.
      case 0x2E: bank -= 8; break;
      case 0x2F: bank += 8; break;
      case 0x30: bank -= 1; break;
      case 0x31: bank += 1; break;
      case 0x56: loopToggle(); break;
      case 0x5B: headMove(-1); break;
      case 0x5C: headMove(1); break;
      case 0x5D: song::stop(); break;
      case 0x5E:
        song::resume();
        song::playClick();
        break;
      case 0x5F:
        song::resume();
        if (mapHooks.recClick) mapHooks.recClick();
        break;
      default: break;
    }
    surfStripsInto(strips);
    clampBank();
  }

  void in(int st, int d1, int d2) override {
    const int hi = st & 0xF0;
    // Read afresh so that the window refers to the mixer as it is now, not as it was at the last
    // tick.
    surfStripsInto(strips);
    if (hi == 0x80 || hi == 0x90) {
      // In MIDI a note-on with velocity 0 is a release.
      const bool pressed = hi == 0x90 && d2 > 0;
      if (d1 >= 0x68 && d1 <= 0x70) {
        const size_t i = size_t(d1 - 0x68);
        touched[i] = pressed;
        if (!pressed) fad[i] = -1;
        touchCount();
      } else if (pressed) {
        button(d1);
      }
    } else if (hi == 0xB0) {
      if (d1 >= 0x10 && d1 <= 0x17) {
        const int i = d1 - 0x10;
        audio::mixS s;
        if (!strip(i, s) || s.kind != "ch") return;
        // Bit 6 is the direction and the low six bits the number of steps: 0x43 is -3 and moves
        // the pan by -0.03.
        const int steps = (d2 & 0x3F) * ((d2 & 0x40) ? -1 : 1);
        stripPanBy(s.kind, s.ti, steps * 0.01);
        panAt[size_t(i)] = ui::now();
      } else if (d1 == 0x3C) {
        const int steps = (d2 & 0x3F) * ((d2 & 0x40) ? -1 : 1);
        // The jog wheel moves the head by one per message, however many steps it reports.
        if (steps != 0) headMove(steps > 0 ? 1 : -1);
      }
    } else if (hi == 0xE0) {
      const int i = st & 0x0F;
      audio::mixS s;
      if (i > 8 || !strip(i, s)) return;
      // Two seven-bit halves make 14 bits, the high half in d2: 127 * 128 + 127 = 16383 gives 1.0.
      const double v = double((d2 & 0x7F) * 128 + (d1 & 0x7F)) / 16383;
      audio::mixSet(s.kind, s.ti, "volume", v);
      // The cache takes the value the mixer kept, in the form fader() would send, so tick does not
      // echo the move back to the motor.
      auto [lo, h] = fader14(audio::mixGet(s.kind, s.ti, "volume"));
      fad[size_t(i)] = lo + h * 128;
      // Touched faders are already counted in surf.touches; a move without a touch is reported
      // this way instead.
      if (!touched[size_t(i)]) surfMoved();
    }
  }
};

}  // namespace

surfaceP newMackie() { return std::make_shared<mackie>(); }

}  // namespace midi
