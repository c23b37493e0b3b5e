#include "views/keys.h"

#include <cctype>
#include <cmath>
#include <map>

#include "devices/contract.h"
#include "song/transport.h"
#include "views/actions.h"
#include "views/geom.h"
#include "views/hooks.h"

namespace views {

kbdT kbd;

namespace {

const std::string keyMap = "awsedftgyhujkolp;'";

struct held {
  double pitch = 0;
  devices::InstP to;
};
std::map<std::string, held> holding;

std::string lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

song::Track* selected() {
  int s = song::selTrack;
  if (s < 0 || size_t(s) >= song::tracks.size()) return nullptr;
  return song::tracks[size_t(s)].get();
}

void release(const std::string& key, int64_t at = 0) {
  auto it = holding.find(key);
  if (it == holding.end()) return;
  held h = it->second;
  holding.erase(it);
  if (hooks.recNoteOff) hooks.recNoteOff("k" + key, at);
  if (h.to && h.to->noteOff) h.to->noteOff(h.pitch);
}

// The octave, row and velocity in force: the tracker's when it shares them.
kbdT keysNow() {
  if (!hooks.trkKeys) return kbd;
  Hooks::keysT k = hooks.trkKeys();
  return {k.oct, k.keyBase, k.vel};
}

}  // namespace

int keyIndex(const std::string& key) {
  if (key.size() != 1) return -1;
  size_t i = keyMap.find(char(std::tolower(static_cast<unsigned char>(key[0]))));
  return i == std::string::npos ? -1 : int(i);
}

std::pair<bool, double> liveNote(const song::Track& t, int k) {
  if (t.grid && t.inst && t.inst->notes) {
    int p = t.inst->notes->lo + k;
    return {p <= t.inst->notes->hi, double(p)};
  }
  int e = song::inEdo(t);
  if (e <= 0) e = 12;
  kbdT now = keysNow();
  int R = now.row < 0 || now.row >= e ? 0 : now.row;
  double p = 60 + 12.0 * (R + e * (now.oct - 4) + k) / e;
  return {true, std::floor(p * 10000 + 0.5) / 10000};
}

void dawKeyDown(ui::Ev& e) {
  // A dialog has the keyboard: the page's keys (scenes, the channel's notes) rest behind it, as
  // the global ones do. Releases still end notes held when it opened.
  if (hooks.modalOpen && hooks.modalOpen()) return;
  if (gridKey(e)) return;
  if (curView() == song::View::clip && hooks.ceKey && hooks.ceKey(e)) {
    e.Prevent();
    return;
  }
  song::Track* t = selected();
  if (!e.Repeat && t && !t->audio && hooks.liveMove &&
      hooks.liveMove(e, t->grid ? 12 : song::inEdo(*t), t->grid))
    return;
  if (e.Repeat || e.Meta || e.Ctrl || e.Alt) return;
  if (e.Key.size() == 1 && e.Key[0] >= '1' && e.Key[0] <= '6') {
    song::launchScene(e.Key[0] - '1');
    return;
  }
  int k = keyIndex(e.Key);
  if (k < 0 || !t || !t->inst || !t->head || t->frozen || t->freezing) return;
  auto [ok, p] = liveNote(*t, k);
  if (!ok) return;
  std::string key = lower(e.Key);
  // A key whose release was lost still holds its note: end it before sounding the new one.
  release(key, e.At);
  holding[key] = held{p, t->head};
  double vel = keysNow().vel;
  if (t->head->noteOn) t->head->noteOn(p, vel);
  if (hooks.recNoteOn) hooks.recNoteOn("k" + key, *t, p, vel, e.At);
}

void dawKeyUp(ui::Ev& e) { release(lower(e.Key), e.At); }

size_t heldKeys() { return holding.size(); }

void keysForget() { holding.clear(); }

}  // namespace views
