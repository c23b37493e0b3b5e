// Song-wide mapping targets: the ids ("play", "scene:3", "clip:2:5", "mute:1"), when each is
// valid, its name and action, the areas where they are picked, and their overlay.
#include <charconv>
#include <cmath>

#include "midi/maps.h"
#include "midi/midi.h"
#include "mod/mod.h"
#include "song/clipops.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "views/geom.h"
#include "views/grid.h"

namespace midi {

namespace {

// A decimal integer part; 0 when it does not parse or does not fit.
int partNum(const std::string& s) {
  // The whole text has to be a number: "3x" and an empty text give 0. Numbers beyond a billion
  // either way are clamped to that limit, which leaves callers room to add 1 without overflow.
  long long n = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  auto [p, ec] = std::from_chars(b, e, n);
  if (p == b || p != e) return 0;
  if (ec == std::errc::result_out_of_range) return b[0] == '-' ? -1000000000 : 1000000000;
  if (ec != std::errc{}) return 0;
  if (n < -1000000000LL || n > 1000000000LL) return n < 0 ? -1000000000 : 1000000000;
  return int(n);
}

song::Track* chanAt(int i) {
  if (i < 0 || size_t(i) >= song::tracks.size()) return nullptr;
  return song::tracks[size_t(i)].get();
}

bool folded(int i) { return song::foldLead(i) || song::foldHidden(i); }

// A slot plays if it is the one heard now or the one launched on its channel. gRun uses this to
// decide whether a clip target starts or stops.
bool slotPlays(int ti, int slot) {
  song::Track* t = chanAt(ti);
  if (!t) return false;
  if (song::isPlaying && size_t(ti) < song::heardSrc.size() && song::heardSrc[size_t(ti)] &&
      song::heardSrc[size_t(ti)]->slot == slot)
    return true;
  return t->launched && t->launched->slot == slot;
}

}  // namespace

// "clip:2:5" gives the name "clip", a = 2 and b = 5. A missing part keeps its default, and text
// after a third colon is ignored. Nothing is validated here; that is the work of gOK.
gIdParts gParts(const std::string& id) {
  gIdParts r;
  size_t a = id.find(':');
  r.name = id.substr(0, a);
  if (a == std::string::npos) return r;
  size_t b = id.find(':', a + 1);
  r.a = partNum(id.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
  if (b == std::string::npos) return r;
  size_t c = id.find(':', b + 1);
  r.b = partNum(id.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1));
  return r;
}

// The test that gRun, gName and gState make before they use a channel or clip without a null
// check. It depends on the song as it is now, so an id can turn invalid when its channel or clip
// is removed.
bool gOK(const std::string& id) {
  gIdParts p = gParts(id);
  // Targets without a number must match exactly, so "play:1" is refused although its name part is
  // "play".
  if (p.name == "rec" || p.name == "play" || p.name == "stop" || p.name == "stopall") return id == p.name;
  if (p.name == "scene") return p.a >= 0 && p.a < song::gridRows;
  if (p.name == "clip") return chanAt(p.a) && song::slotClip(*chanAt(p.a), p.b) != nullptr && p.b >= 0;
  if (p.name == "stoptrack" || p.name == "mute" || p.name == "solo") return chanAt(p.a) != nullptr;
  return false;
}

std::string gName(const std::string& id) {
  gIdParts p = gParts(id);
  if (!gOK(id)) {
    // A clip id whose slot is empty still gets a readable name: "clip:2:5" becomes the channel's
    // name and "clip 6", or just "clip 6" if the channel is missing too. Numbers are shown from 1
    // but stored from 0.
    if (p.name == "clip") {
      std::string clip = "clip " + std::to_string(int64_t(p.b) + 1);
      song::Track* t = chanAt(p.a);
      return t ? t->name + " " + clip : clip;
    }
    return id;
  }
  if (p.name == "rec") return "record";
  if (p.name == "play") return "play";
  if (p.name == "stop") return "stop";
  if (p.name == "stopall") return "stop all clips";
  if (p.name == "scene") return "scene " + std::to_string(p.a + 1);
  song::Track* t = chanAt(p.a);
  if (p.name == "clip") return t->name + " " + song::slotClip(*t, p.b)->name;
  if (p.name == "stoptrack") return "stop " + t->name;
  return p.name + " " + t->name;
}

void chanStop(int ti) {
  if (song::Track* t = chanAt(ti)) song::stopTrack(*t);
}

void gRun(const std::string& id) {
  // A mapping may outlive its target, so an id that is no longer valid does nothing.
  if (!gOK(id)) return;
  song::resume();
  gIdParts p = gParts(id);
  if (p.name == "rec") {
    if (mapHooks.recClick) mapHooks.recClick();
  } else if (p.name == "play") {
    song::playClick();
  } else if (p.name == "stop") {
    song::stop();
  } else if (p.name == "stopall") {
    for (size_t i = 0; i < song::tracks.size(); i++) chanStop(int(i));
  } else if (p.name == "scene") {
    song::launchScene(p.a);
  } else if (p.name == "clip") {
    // A clip target is a toggle: pressing it while its slot plays stops the whole channel.
    if (slotPlays(p.a, p.b))
      chanStop(p.a);
    else
      song::launch(p.a, p.b);
  } else if (p.name == "stoptrack") {
    chanStop(p.a);
  } else if (p.name == "mute" || p.name == "solo") {
    song::Track& t = *chanAt(p.a);
    if (p.name == "mute") {
      // Mute and solo exclude each other on a channel, so turning one on turns the other off. The
      // gains are updated after both flags are settled.
      t.mute = !t.mute;
      if (t.mute) t.solo = false;
    } else {
      t.solo = !t.solo;
      if (t.solo) t.mute = false;
    }
    song::updateGains();
  }
}

// Gives the pickable areas in the element's own units, before scaling. gAt and drawGMaps both use
// it, so what is drawn is also what can be picked.
std::vector<gZone> gZonesOf(const ui::El* el) {
  std::vector<gZone> out;
  if (!el) return out;
  const int n = int(song::tracks.size());
  if (views::ge.grid && el == views::ge.grid.get()) {
    // Rows are 44 apart and 40 high, so row 3 covers 132 to 172 and the gap below belongs to no
    // zone. Slots without a clip and folded channels get no zone.
    for (int r = 0; r < song::gridRows; r++) {
      out.push_back({{0, 44.0 * r, 32, 40}, "scene:" + std::to_string(r)});
      for (int j = 0; j < n; j++) {
        if (folded(j) || !song::slotClip(*song::tracks[size_t(j)], r)) continue;
        out.push_back({{views::colX(j), 44.0 * r, 120, 40}, "clip:" + std::to_string(j) + ":" + std::to_string(r)});
      }
    }
    return out;
  }
  if (views::ge.foot && el == views::ge.foot.get()) {
    const double h = el->R.H;
    out.push_back({{0, 0, 32, h}, "stopall"});
    for (int i = 0; i < n; i++) {
      if (folded(i)) continue;
      const double x = views::colX(i);
      const std::string s = std::to_string(i);
      // The three zones fill the 120 wide column: stop from 0 to 56, mute from 64 to 90 and solo
      // from 94 to 120.
      out.push_back({{x, 0, 56, h}, "stoptrack:" + s});
      out.push_back({{x + 64, 0, 26, h}, "mute:" + s});
      out.push_back({{x + 94, 0, 26, h}, "solo:" + s});
    }
    return out;
  }
  // Any other element has a single zone over its full size, and only if it carries a gTag.
  if (auto* tag = std::any_cast<gTag>(&el->Data)) out.push_back({{0, 0, el->R.W, el->R.H}, tag->id});
  return out;
}

std::optional<midiBind> gAt(const ui::El* el, double X, double Y) {
  if (!el || el->ak == 0) return std::nullopt;
  // Takes off the element's position and then its scale, as the zones are unscaled. With ax = 100
  // and ak = 2, X = 164 becomes 32. A scale of 0 was refused above because of this division.
  const double x = (X - el->ax) / el->ak, y = (Y - el->ay) / el->ak;
  for (auto& z : gZonesOf(el))
    if (z.r.has(x, y)) {
      midiBind b;
      b.g = z.id;
      return b;
    }
  return std::nullopt;
}

void gBind(ui::El& el) {
  // Both closures keep the element's address, so it must not move in memory after this call.
  ui::El* self = &el;
  el.Capture("pointerdown", [self](ui::Ev& e) {
    if (!maps.on || e.Button != 0) return;
    e.Prevent();
    e.StopNow();
    ui::ui.press = nullptr;
    // A press that misses the zones clears the earlier pick and says so in the status.
    maps.pick = gAt(self, e.X, e.Y);
    maps.once = false;
    maps.status = maps.pick ? "" : "nothing to map there";
    if (mapHooks.repaint) mapHooks.repaint();
  });
  // The painter already installed is kept and runs first, so the overlay lies on top. Calling
  // gBind twice on one element would draw the overlay twice.
  ui::Painter own = el.Over;
  el.Over = [own, self](ui::Ctx& c, ui::El& e) {
    if (own) own(c, e);
    if (maps.on) drawGMaps(c, *self);
  };
}

void drawGMaps(ui::Ctx& c, ui::El& el) {
  const bool midiMode = maps.kind != "key";
  const std::string& accent = ui::pal[midiMode ? 0 : 3];
  const std::vector<bindP>& list = midiMode ? maps.midi : maps.keys;
  std::optional<midiBind> hov = hoverBind();
  const double bw = el.R.W;
  // The grid's height comes from its row count here, not from the element's own height, so that
  // tags on lower rows are placed against the full grid.
  const double bh = views::ge.grid && &el == views::ge.grid.get() ? 44.0 * song::gridRows : el.R.H;
  const double now = ui::now();
  for (auto& z : gZonesOf(&el)) {
    const double x = z.r.X, y = z.r.Y, w = z.r.W, h = z.r.H;
    const bool chosen = maps.pick && maps.pick->g == z.id;
    const bool hovered = hov && hov->g == z.id;
    c.box(tint(accent, chosen ? 0.6 : hovered ? 0.38 : 0.18), hovered || chosen ? accent : "", x + 1, y + 1, w - 2,
          h - 2, 3);
    // The target learned last flashes for 600 ms while its strength falls from 0.7 to 0; after 300
    // ms it is 0.35.
    if (maps.lastLearned && maps.lastLearned->g == z.id) {
      const double e = (now - maps.learnedAt) / 600;
      if (e >= 0 && e < 1) c.box(tint(ui::pal[6], (1 - e) * 0.7), "", x + 1, y + 1, w - 2, h - 2, 3);
    }
    midiBind t;
    t.g = z.id;
    // The probe carries just the target id, so the lookup finds the link for this zone in the list
    // of the current mode.
    if (bindP b = bindOf(list, t))
      mod::mapTag(c, mapLabel(*b), accent, ui::pal[7], x + w / 2, y + h / 2, bw, bh);
    else if (chosen)
      mod::mapTag(c, "?", accent, ui::pal[7], x + w / 2, y + h / 2, bw, bh);
  }
}

}  // namespace midi
