// The visible side of mappings: the "map" menu, the items heading a control's menu, the status
// pill in the top bar and the overlay over each device panel in map mode.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "midi/maps.h"
#include "mod/mod.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace midi {

namespace {

const ui::Font pillFont{false, 11, 0.02, false};

song::menuRow row(std::string label, std::string act, std::string right = {}, bool on = false) {
  song::menuRow r;
  r.label = std::move(label);
  r.act = std::move(act);
  r.right = std::move(right);
  r.on = on;
  return r;
}

// An index after "m:" or "k:": a plain decimal below 10^9, else -1.
long indexOf(const std::string& s) {
  // Nine digits at most, tested before the sum, so n cannot overflow even a 32-bit long.
  if (s.empty() || s.size() > 9) return -1;
  long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Global actions belong to no panel; other links are matched by the address of their device.
bool onDevice(const midiBind& b, const devices::Device& d) { return b.g.empty() && bindDev(b) == &d; }

void dotAndTag(ui::Ctx& c, const midiBind& b, double x, double y, const std::string& label, const std::string& fill,
               const std::string& ink, double w, double h) {
  double ty = y;
  if (b.point) {
    c.box(fill, "", x - 5, y - 5, 10, 10, 5);
    // Lifts the tag clear of the dot, which is centred on the spot itself.
    ty = y - 18;
  }
  mod::mapTag(c, label, fill, ink, x, ty, w, h);
}

}  // namespace

// The act strings built here are read back by mapMenuAct: "mode:" with a kind, or "m:" and "k:"
// with a position in the list. Null entries get no row but still count, so the positions stay
// true.
std::vector<song::menuRow> mapMenuRows() {
  std::vector<song::menuRow> rows;
  song::menuRow h;
  h.label = "map";
  h.header = true;
  rows.push_back(h);
  auto label = [](const char* id) { return mapHooks.keyLabel ? mapHooks.keyLabel(id) : std::string(); };
  rows.push_back(row("midi map mode", "mode:midi", label("midiMap"), maps.on && maps.kind == "midi"));
  rows.push_back(row("key map mode", "mode:key", label("keyMap"), maps.on && maps.kind == "key"));
  if (!maps.midi.empty() || !maps.keys.empty()) {
    song::menuRow s;
    s.sep = true;
    rows.push_back(s);
  }
  for (size_t i = 0; i < maps.midi.size(); i++)
    if (maps.midi[i])
      rows.push_back(row("remove " + mapLabel(*maps.midi[i]) + ": " + bindWhere(*maps.midi[i]), "m:" + std::to_string(i)));
  for (size_t i = 0; i < maps.keys.size(); i++)
    if (maps.keys[i])
      rows.push_back(row("remove key " + maps.keys[i]->key + ": " + bindWhere(*maps.keys[i]), "k:" + std::to_string(i)));
  return rows;
}

void mapMenuAct(const std::string& act) {
  if (act.rfind("mode:", 0) == 0) {
    mapMode(act.substr(5));
    return;
  }
  if (act.size() < 2 || act[1] != ':' || (act[0] != 'm' && act[0] != 'k')) return;
  std::vector<bindP>& list = act[0] == 'm' ? maps.midi : maps.keys;
  long i = indexOf(act.substr(2));
  // The list may have shrunk while the menu was open, so the index is checked again when the row
  // is chosen.
  if (i < 0 || size_t(i) >= list.size()) return;
  // A link removed while held would leave its control pressed, so it is released before it leaves
  // the list.
  if (list[size_t(i)]) pressUp(*list[size_t(i)]);
  list.erase(list.begin() + i);
  if (mapHooks.repaint) mapHooks.repaint();
}

void mapMenu(double X, double Y) {
  if (mapHooks.openMenu) mapHooks.openMenu(mapMenuRows(), mapMenuAct, X, Y);
}

std::vector<song::menuRow> mapItems(const std::optional<midiBind>& target) {
  // mapAct works on this stored target, so the rows must be built before one of them is run. No
  // target clears it, and mapAct then refuses.
  maps.menuTarget = target;
  std::vector<song::menuRow> rows;
  if (!target) return rows;
  const midiBind& t = *target;
  const std::string name = bindName(t);
  const bool value = bindValue(t).has_value();
  bindP m = bindOf(maps.midi, t), k = bindOf(maps.keys, t);
  rows.push_back(row("map " + name + " to midi", "map:midi", m ? mapLabel(*m) : ""));
  if (m && value) {
    rows.push_back(row("invert", "opt:inv", "", m->inv));
    rows.push_back(row("pickup, no value jump", "opt:pickup", "", m->pickup));
  }
  if (m) rows.push_back(row("remove midi map: " + name, "unmap:midi"));
  rows.push_back(row("map " + name + " to key", "map:key", k ? k->key : ""));
  if (k && value) rows.push_back(row("key holds " + name + " while down", "hold:key", "", k->hold));
  if (k) rows.push_back(row("remove key map: " + name, "unmap:key"));
  // A range makes sense just for a control with a value, and there must be a link to store it in.
  if (value && (m || k)) {
    rows.push_back(row("set range minimum to this value", "opt:min"));
    rows.push_back(row("set range maximum to this value", "opt:max"));
    rows.push_back(row("reset range", "opt:full"));
  }
  return rows;
}

bool mapAct(const std::string& act) {
  if (!maps.menuTarget) return false;
  size_t c = act.find(':');
  // Exactly one colon is accepted. False tells the caller that the act is not a mapping act, so it
  // can be handled elsewhere.
  if (c == std::string::npos || act.find(':', c + 1) != std::string::npos) return false;
  const std::string a = act.substr(0, c), b = act.substr(c + 1);
  if (a != "map" && a != "unmap" && a != "hold" && a != "opt") return false;
  const midiBind t = *maps.menuTarget;
  if (a == "hold") {
    if (bindP k = bindOf(maps.keys, t)) k->hold = !k->hold;
  } else if (a == "unmap") {
    std::vector<bindP>& list = b == "key" ? maps.keys : maps.midi;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const bindP& x) { return !x || sameTarget(*x, t); }),
               list.end());
  } else if (a == "opt") {
    std::optional<getSet> gs = bindValue(t);
    // Options go to the midi link and the key link alike, so a range set here holds for both.
    for (bindP l : {bindOf(maps.midi, t), bindOf(maps.keys, t)}) {
      if (!l) continue;
      auto [lo, hi] = bindRange(*l);
      if (b == "inv") {
        l->inv = !l->inv;
      } else if (b == "max" && gs) {
        // Both ends are written because the other one may so far come from bindRange alone: in 0
        // to 1 with the value at 0.7, a new maximum stores 0 and 0.7.
        l->lo = lo;
        l->hi = gs->get();
      } else if (b == "min" && gs) {
        l->lo = gs->get();
        l->hi = hi;
      } else if (b == "full") {
        l->lo = l->hi = 0;
      } else if (b == "pickup") {
        l->pickup = !l->pickup;
        // The controller has to meet the value again after the switch, as on a new link.
        l->got = l->seen = false;
      }
    }
  } else {
    // Enters map mode with the target already picked; once makes learnDone leave the mode after a
    // single link.
    maps.on = true;
    maps.kind = b;
    maps.pick = t;
    maps.once = true;
    maps.status.clear();
  }
  if (mapHooks.repaint) mapHooks.repaint();
  return true;
}

// A pick waiting for its controller comes first, then the last result or complaint, then the
// general hint. learnDone drops the pick, which is what lets its text show.
std::string mapPillText() {
  const bool key = maps.kind == "key";
  if (maps.pick) return bindName(*maps.pick) + (key ? ": press a key" : ": move a midi control");
  if (!maps.status.empty()) return maps.status;
  return key ? "key map: point at a control, press a key" : "midi map: point at a control, move a midi control";
}

namespace {

struct mapPillW : ui::Wd {
  ui::ElP E;
  ui::El& el() override { return *E; }
  ui::natSize nat() override {
    // Zero width outside map mode takes no room across the bar, while the height stays the same.
    if (!maps.on) return {0, 24, 0};
    return {ui::textW(mapPillText(), pillFont) + 20, 24, 0};
  }
};

}  // namespace

std::shared_ptr<ui::Wd> newMapPill(const std::shared_ptr<ui::El>& parent) {
  auto w = std::make_shared<mapPillW>();
  w->E = ui::newEl("mappill");
  w->E->Scale = 1;
  w->E->Cursor = "pointer";
  w->E->Title = "click to see all links";
  // Reads the mapping state at each paint, so a repaint is enough to change the text. The width
  // comes from nat, which leaves 10 on either side.
  w->E->Paint = [](ui::Ctx& c, ui::El& e) {
    if (!maps.on || e.R.W < 1) return;
    c.box(ui::pal[3], "", 0, 0, e.R.W, e.R.H, 4);
    c.domText(mapPillText(), pillFont, ui::pal[7], "center", 0, 0, e.R.W, e.R.H);
  };
  w->E->Listen("click", [](ui::Ev& e) { mapMenu(e.X, e.Y); });
  if (parent) parent->Add(w->E);
  return w;
}

// "#ff8000" with 0.5 gives "rgba(255,128,0,0.500)". Text not in the form of # and six digits gives
// black, and a character that is no hex digit counts as 0.
std::string tint(const std::string& colour, double a) {
  int r = 0, g = 0, b = 0;
  if (colour.size() == 7 && colour[0] == '#') {
    auto hex = [&](size_t i) {
      int v = 0;
      for (size_t k = i; k < i + 2; k++) {
        char ch = colour[k];
        v = v * 16 + (ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : 0);
      }
      return v;
    };
    r = hex(1);
    g = hex(3);
    b = hex(5);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", r, g, b, a);
  return buf;
}

// Finds where to draw a link in the panel's own units. On false there is no place to draw and x
// and y are left as they were.
bool bindSpot(devices::Device& d, const std::vector<devices::liveZone>& zones, const midiBind& b, double& x, double& y) {
  if (b.point) {
    ui::El* el = devices::elAt(d, b.path);
    if (!el || !d.fr || d.fr->ak == 0) return false;
    for (ui::El* e = el; e; e = e->Parent)
      if (e->Hidden) return false;
    // From element to window, then back through the frame: an element at 300 with scale 2 and lx
    // 10 lies at 320, and in a frame at 100 with scale 2 that is 110.
    x = (el->ax + el->ak * b.lx - d.fr->ax) / d.fr->ak;
    y = (el->ay + el->ak * b.ly - d.fr->ay) / d.fr->ak;
    return true;
  }
  for (auto& z : zones) {
    // Point zones cover an area rather than one control, so their middle says nothing about a
    // link.
    if (z.point) continue;
    midiBind t = fromTarget(z.b);
    if (!sameTarget(t, b)) continue;
    x = z.r.X + z.r.W / 2;
    y = z.r.Y + z.r.H / 2;
    return true;
  }
  return false;
}

// Paints in layers, later ones on top: the dimming, the zones, the tags of existing links, the
// prompts, and last the ring around a new link.
void drawMaps(ui::Ctx& c, devices::Device& d, double w, double h) {
  const bool midiMode = maps.kind != "key";
  const std::string& accent = ui::pal[midiMode ? 0 : 3];
  const std::string& ink = ui::pal[7];
  const std::vector<bindP>& list = midiMode ? maps.midi : maps.keys;
  const std::vector<devices::liveZone> zones = devices::zonesOf(d);
  std::optional<midiBind> hov = hoverBind();
  // The pointer may be over another device, whose own overlay shows the hover.
  if (hov && !onDevice(*hov, d)) hov.reset();
  c.box("rgba(0,0,0,.5)", "", 0, 0, w, h, 0);
  const bool pickHere = maps.pick && onDevice(*maps.pick, d);
  for (auto& z : zones) {
    const double x = z.r.X, y = z.r.Y, zw = z.r.W, zh = z.r.H;
    if (z.point) {
      c.box(tint(accent, 0.07), "", x + 1, y + 1, zw - 2, zh - 2, 3);
      continue;
    }
    midiBind t = fromTarget(z.b);
    const bool picked = pickHere && sameTarget(*maps.pick, t);
    const bool hovered = hov && sameTarget(*hov, t);
    // The pick outranks the hover, and both outrank a plain zone, in strength of fill; the outline
    // marks the first two.
    c.box(tint(accent, picked ? 0.6 : hovered ? 0.38 : 0.18), picked || hovered ? accent : "", x + 1, y + 1, zw - 2,
          zh - 2, 3);
    if (hovered && !picked) mod::mapTag(c, bindName(t), ink, accent, x + zw / 2, y - 12, w, h);
  }
  for (auto& b : list) {
    if (!b || !onDevice(*b, d)) continue;
    double x = 0, y = 0;
    if (!bindSpot(d, zones, *b, x, y)) continue;
    dotAndTag(c, *b, x, y, mapLabel(*b), accent, ink, w, h);
  }
  // Shown while nothing is picked and the spot has no link yet, since a linked spot already
  // carries its own tag.
  if (hov && hov->point && !maps.pick && !bindOf(list, *hov)) {
    double x = 0, y = 0;
    if (bindSpot(d, zones, *hov, x, y)) dotAndTag(c, *hov, x, y, "press here", ink, accent, w, h);
  }
  // The question mark stands on the picked control until a link exists for it.
  if (pickHere && !bindOf(list, *maps.pick)) {
    double x = 0, y = 0;
    if (bindSpot(d, zones, *maps.pick, x, y)) dotAndTag(c, *maps.pick, x, y, "?", accent, ink, w, h);
  }
  if (maps.lastLearned && onDevice(*maps.lastLearned, d)) {
    // Runs from 0 to 1 over 600 units of ui::now(). Halfway the ring has a radius of 25 and half
    // its strength; from 1 on nothing is drawn.
    const double e = (ui::now() - maps.learnedAt) / 600;
    double x = 0, y = 0;
    if (e >= 0 && e < 1 && bindSpot(d, zones, *maps.lastLearned, x, y)) {
      const double r = 10 + 30 * e;
      c.box("", tint(ui::pal[6], 1 - e), x - r, y - r, 2 * r, 2 * r, r);
    }
  }
}

}  // namespace midi
