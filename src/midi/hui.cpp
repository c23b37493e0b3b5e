// The HUI surface: eight strips of motor faders, encoder rings, zone-and-port switches and LEDs,
// stereo meters and four-character names over a window of the mixer's strips, pinged every
// second so that the framework knows it talks.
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

// Drives eight strips from a sliding window over the mixer's strips and turns the controller's
// messages back into mixer and transport actions. start forgets what was sent, tick then sends
// whatever differs from the remembered values, in handles incoming messages, and stop blanks the
// controls. bank is the first strip of the window, and strips is refreshed before it is used, so
// both follow channels that come and go. Switches arrive in two messages, zone first and then
// port, and fader positions come as a high part and then a low part, so the order of messages
// matters in both directions.
struct hui final : surface {
  int bank = 0, zone = 0;
  // The high part of each fader position, kept until the low part arrives and completes it.
  std::array<int, 8> hi{};
  std::array<bool, 8> touched{};
  // Last values sent for faders and rings; -1 matches no real value and so forces a send.
  std::array<int, 8> fad{}, ring{};
  std::map<int, bool> led;
  std::array<std::string, 8> name;
  std::array<int, 8> meter{};
  double meterAt = 0, pingAt = 0, pongAt = 0;
  std::array<double, 8> panAt{};
  std::vector<audio::mixS> strips;

  hui() {
    fad.fill(-1);
    ring.fill(-1);
  }

  // Returns false and leaves s untouched when the window reaches past the last strip.
  bool strip(int i, audio::mixS& s) const {
    const size_t at = size_t(bank) + size_t(i);
    if (i < 0 || i > 7 || at >= strips.size()) return false;
    s = strips[at];
    return true;
  }

  void clampBank() {
    const int n = int(strips.size());
    // With 20 strips the window may start at 0 to 12. With eight or fewer it stays at 0.
    bank = n < 9 ? 0 : std::clamp(bank, 0, n - 8);
  }

  std::string hint() override {
    return pongAt > 0 ? "found, but it stopped answering the ping" : "found, waiting for the answer to the ping";
  }
  // Pings go out about once a second, so an answer may be missed now and then before the surface
  // counts as silent.
  bool talking() override { return pongAt > 0 && ui::now() - pongAt < 3000; }

  void ping() { surfSend({0x90, 0x00, 0x00}); }

  void setLed(int z, int port, bool on) {
    // Zone and port share one key, so zone 14 port 4 is 228. A lamp not yet in the map is sent
    // even when it is off, which brings the controller to a known state.
    const int k = z * 16 + port;
    auto it = led.find(k);
    if (it != led.end() && it->second == on) return;
    led[k] = on;
    // The second message acts on the zone named by the first, so nothing may be sent between the
    // two.
    surfSend({0xB0, 0x0C, uint8_t(z)});
    surfSend({0xB0, 0x2C, uint8_t((on ? 0x40 : 0) + (port & 7))});
  }

  void sendFader(int i, int lo, int h) {
    surfSend({0xB0, uint8_t(i), uint8_t(h)});
    surfSend({0xB0, uint8_t(0x20 + i), uint8_t(lo)});
  }

  void scribble(int i, const std::string& text) {
    std::vector<uint8_t> m = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, uint8_t(i)};
    const std::string t = lcdText(text, 4);
    m.insert(m.end(), t.begin(), t.end());
    m.push_back(0xF7);
    surfSend(m);
  }

  void touchCount() { surf.touches = int(std::count(touched.begin(), touched.end(), true)); }

  void start() override {
    fad.fill(-1);
    ring.fill(-1);
    // The zero character marks a name as not yet sent, as -1 does for the faders.
    name.fill(std::string(1, '\0'));
    led.clear();
    pingAt = pongAt = 0;
    ping();
  }

  void stop() override {
    for (int i = 0; i < 8; i++) {
      sendFader(i, 0, 0);
      surfSend({0xB0, uint8_t(0x10 + i), 0});
      scribble(i, "    ");
    }
    for (auto& [k, on] : led)
      if (on) {
        surfSend({0xB0, 0x0C, uint8_t(k / 16)});
        // The port is sent without the 0x40 bit, which turns the lamp off. Dividing by 16 and
        // taking the remainder undoes the key made in setLed.
        surfSend({0xB0, 0x2C, uint8_t(k % 16 & 7)});
      }
    led.clear();
  }

  void tick() override {
    const double now = ui::now();
    if (now - pingAt >= 1000) {
      ping();
      pingAt = now;
    }
    surfStripsInto(strips);
    clampBank();
    const bool meters = now - meterAt >= 100;
    if (meters) meterAt = now;
    for (int i = 0; i < 8; i++) {
      audio::mixS s;
      const bool ok = strip(i, s);
      const bool chan = ok && s.kind == "ch";
      auto [lo, h] = fader14(ok ? audio::mixGet(s.kind, s.ti, "volume") : 0);
      // The motor must not pull against a finger, so a touched fader is left alone and fad keeps
      // its old value.
      if (!touched[size_t(i)] && lo + h * 128 != fad[size_t(i)]) {
        fad[size_t(i)] = lo + h * 128;
        sendFader(i, lo, h);
      }
      int r = 0;
      // Pan 0 to 1 becomes ring position 1 to 11, with the centre 0.5 at 6. Strips that are not
      // channels get 0, which differs from every pan position.
      if (chan) r = 1 + int(std::round(std::clamp(audio::mixGet(s.kind, s.ti, "pan"), 0.0, 1.0) * 10));
      if (r != ring[size_t(i)]) {
        ring[size_t(i)] = r;
        surfSend({0xB0, uint8_t(0x10 + i), uint8_t(r)});
      }
      auto [mute, solo] = ok ? audio::mixMuted(s.kind, s.ti) : std::pair<bool, bool>{false, false};
      setLed(i, 1, chan && s.ti == song::selTrack);
      setLed(i, 2, ok && mute);
      setLed(i, 3, ok && solo);
      setLed(i, 7, ok && stripArmed(s.kind, s.ti));
      std::string text;
      // For 1.5 seconds after a pan move the name gives way to the pan value.
      if (ok) text = chan && now - panAt[size_t(i)] < 1500 ? stripPan(s.kind, s.ti) : stripName(s.kind, s.ti);
      const std::string shown = lcdText(text, 4);
      if (name[size_t(i)] != shown) {
        name[size_t(i)] = shown;
        scribble(i, text);
      }
      if (meters) {
        const int level = ok ? stripMeter(s.kind, s.ti) : 0;
        // A level of 0 is sent once after a sounding one to clear the meter, and then the strip
        // goes quiet until it sounds again.
        if (level > 0 || meter[size_t(i)] >= 1) {
          meter[size_t(i)] = level;
          surfSend({0xA0, uint8_t(i), uint8_t(level)});
          surfSend({0xA0, uint8_t(i), uint8_t(0x10 + level)});
        }
      }
    }
    setLed(14, 4, song::isPlaying);
    setLed(14, 3, !song::isPlaying);
    setLed(14, 5, !song::recMode.empty());
    setLed(15, 3, song::loopOn);
  }

  static int delta(int v) {
    // Bit 0x40 gives the direction and the low bits the speed, capped at 8: 0x43 is 3, 0x03 is -3
    // and 0x0F is -8.
    const int steps = std::min(v & 0x3F, 8);
    return (v & 0x40) ? steps : -steps;
  }

  void press(int z, int port, bool pressed) {
    if (z >= 0 && z <= 7) {
      if (port == 0) {
        touched[size_t(z)] = pressed;
        // Letting go makes the next tick send the position again, so the motor settles on the
        // mixer's real value.
        if (!pressed) fad[size_t(z)] = -1;
        touchCount();
        return;
      }
      audio::mixS s;
      if (!pressed || !strip(z, s)) return;
      switch (port) {
        case 1: audio::mixSelect(s.kind, s.ti); break;
        case 2: audio::mixMuteSolo(s.kind, s.ti, true); break;
        case 3: audio::mixMuteSolo(s.kind, s.ti, false); break;
        case 5:
          if (s.kind == "ch") {
            audio::mixSet(s.kind, s.ti, "pan", 0.5);
            panAt[size_t(z)] = ui::now();
          }
          break;
        case 7: audio::mixArm(s.kind, s.ti); break;
        default: break;
      }
      return;
    }
    if (!pressed) return;
    if (z == 10) {
      static const int by[4] = {-1, -8, 1, 8};
      // The step may run past either end; clampBank below brings the window back in range.
      if (port >= 0 && port < 4) bank += by[port];
    } else if (z == 14) {
      if (port == 1) headMove(-1);
      if (port == 2) headMove(1);
      if (port == 3) song::stop();
      if (port == 4) {
        song::resume();
        song::playClick();
      }
      if (port == 5) {
        song::resume();
        if (mapHooks.recClick) mapHooks.recClick();
      }
    } else if (z == 15 && port == 3) {
      loopToggle();
    }
    surfStripsInto(strips);
    clampBank();
  }

  void in(int st, int d1, int d2) override {
    const int kind = st & 0xF0;
    // Channels may have changed since the last tick, so the list is read again before a strip is
    // looked up.
    surfStripsInto(strips);
    if (kind == 0x90) {
      // The answer to ping, which talking and hint judge the connection by.
      if (d1 == 0 && d2 == 127) pongAt = ui::now();
      return;
    }
    if (kind != 0xB0) return;
    if (d1 == 0x0F) {
      zone = d2;
    } else if (d1 == 0x2F) {
      press(zone, d2 & 0x0F, (d2 & 0x40) != 0);
    } else if (d1 >= 0x00 && d1 <= 0x07) {
      hi[size_t(d1)] = d2;
    } else if (d1 >= 0x20 && d1 <= 0x27) {
      const int i = d1 - 0x20;
      audio::mixS s;
      if (!strip(i, s)) return;
      // The high part shifted first and masked to 14 bits, then the low part added.
      const int v = ((hi[size_t(i)] * 128) & 0x3FFF) + (d2 & 0x7F);
      // 16383 is the largest 14-bit value, so a high part of 64 with a low part of 0 gives 8192
      // and a volume of about 0.5.
      audio::mixSet(s.kind, s.ti, "volume", std::min(v, 16383) / 16383.0);
      auto [lo, h] = fader14(audio::mixGet(s.kind, s.ti, "volume"));
      // The position read back from the mixer counts as sent, so tick does not drive the fader
      // against the hand that moved it.
      fad[size_t(i)] = lo + h * 128;
      if (!touched[size_t(i)]) surfMoved();
    } else if (d1 >= 0x40 && d1 <= 0x47) {
      const int i = d1 - 0x40;
      audio::mixS s;
      if (!strip(i, s) || s.kind != "ch") return;
      stripPanBy(s.kind, s.ti, delta(d2) * 0.01);
      panAt[size_t(i)] = ui::now();
    } else if (d1 == 0x0D) {
      const int n = delta(d2);
      // A turn moves the playhead one step per message, however fast the wheel spins.
      if (n != 0) headMove(n > 0 ? 1 : -1);
    }
  }
};

}  // namespace

surfaceP newHui() { return std::make_shared<hui>(); }

}  // namespace midi
