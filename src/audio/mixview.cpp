// The mixer view: strips of channels, groups, returns and the song output, their geometry, hit
// zones, pointer handling and painting.
#include <algorithm>
#include <cmath>

#include "audio/mixer.h"
#include "song/hooks.h"
#include "ui/kit.h"
#include "ui/scroll.h"
#include "ui/timers.h"

namespace audio {

// Lays strips out side by side and uses one geometry for both painting and hit testing, so what is
// drawn is what reacts. Placement rebuilds two lists of strips, scrolling and pinned. Pointer
// events become a strip and zone, which then select, toggle or start a drag whose changes go out
// through the strip interface. Hover, drag and lists are shared state that the painters read. The
// elements must be built before they are placed; strips and meters are painted in separate passes.
mixStateT mixSt;

namespace {

// The scroll area's slim bars; the vertical one stays hidden.
ui::cbarsP mixBars;

// Strips stand 112 apart and are 104 wide, so the 8 units between two of them belong to neither
// and a press there hits nothing.
constexpr double StripW = 104, Pitch = 112;

song::Track* chan(int ti) {
  if (ti < 0 || size_t(ti) >= song::tracks.size()) return nullptr;
  return song::tracks[size_t(ti)].get();
}

bool isReturn(const song::Track& t) { return !t.ret.empty(); }

// The same condition under which mixArm acts on a channel, so the button is offered where a click
// has an effect to ask for.
bool showsArm(const song::Track& t) { return t.audio || (t.inst && !t.frozen && !t.freezing); }

// Comparing x exactly works because positions are copied from the lists, not recomputed. A strip
// that has moved since the hit was taken no longer matches.
bool sameStrip(const mixS& a, const mixS& b) { return a.kind == b.kind && a.ti == b.ti && a.x == b.x; }

const std::string& P(int i) { return ui::pal[size_t(i)]; }

}  // namespace

// Pinned strips have their own coordinates starting at 0, and the master goes last because
// mixPlace takes the pane's width from the last entry. With both returns present they stand at 0
// and 112 and the master at 224.
void mixLists() {
  mixList.clear();
  mixPins.clear();
  double x = 0;
  mixWalk([&](const std::string& k, int i) {
    mixList.push_back({k, i, x});
    x += Pitch;
  });
  x = 0;
  for (char l : {'a', 'b'})
    if (song::Track* r = returnOf(l)) {
      mixPins.push_back({"ch", song::indexOf(r), x});
      x += Pitch;
    }
  mixPins.push_back({"master", -1, x});
}

// The lists are rebuilt on placement, so an entry can outlast its channel or its group. Painting
// and hit testing ask here before using one; the master passes with index −1.
bool mixValid(const mixS& s) {
  if (s.ti >= int(song::tracks.size())) return false;
  if (s.ti < 0 && s.kind != "master") return false;
  if (s.kind == "grp") {
    song::Track* t = chan(s.ti);
    return t && t->grp;
  }
  return true;
}

// Extra height goes to device rows first, between 1 and 8 of them, and the parts below shift down.
// For H = 400, (400 − 348) / 16 gives 3 rows, sendA 104, sendB 120, pan 136, T 168, B 332, L 352
// and btn 360.
mixGeomT mixGeom(double H) {
  mixGeomT g;
  g.H = H;
  g.plate = H - 8;
  g.n = std::clamp(int(std::floor((H - 348) / 16)), 1, 8);
  g.sendA = 56 + 16 * g.n;
  g.sendB = g.sendA + 16;
  g.pan = g.sendB + 16;
  g.T = g.pan + 32;
  // The fader keeps at least 48 units of travel however low the pane is, so the division by B − T
  // in mixMove cannot be by zero.
  g.B = std::max(g.T + 48, H - 68);
  g.L = H - 48;
  g.btn = H - 40;
  return g;
}

// Screen y grows downwards, so +6 dB lands on T and −60 dB on B; levels outside that range stick
// to the nearer end.
double mixDbY(const mixGeomT& g, double db) {
  return g.B - (g.B - g.T) * ui::clampF((ui::clampF(db, -60, 6) + 60) / 66, 0, 1);
}

// The row number here is the number a hit, a drag and the painter use. It differs from the effect
// index, as an instrument row may come first and empty effect slots are left out, so rows carry
// `fx` themselves, −1 for a row that is no effect.
std::vector<mixDevRow> mixDevs(const mixS& s) {
  std::vector<mixDevRow> r;
  if (s.kind == "grp") {
    if (!mixValid(s)) return r;
    auto [a, b] = grpRange(s.ti);
    for (int i = a; i <= b; i++) r.push_back({nullptr, chan(i)->name, -1, i});
    return r;
  }
  if (s.kind != "ch") return r;
  song::Track* t = chan(s.ti);
  if (!t) return r;
  if (t->instDev) {
    std::string label;
    if (isReturn(*t))
      label = "return " + t->ret;
    else if (t->dev == "out")
      label = outLabel(*t);
    else if (t->dev.empty())
      label = "no instrument";
    else
      label = t->instDev->D ? t->instDev->code : t->dev;
    r.push_back({t->instDev, label, -1, s.ti});
  }
  for (size_t i = 0; i < t->fx.size(); i++) {
    auto& d = t->fx[i];
    if (!d) continue;
    std::string label = !d->name.empty() ? d->name : d->D ? d->D->label : d->code;
    r.push_back({d, label, int(i), s.ti});
  }
  return r;
}

mixNameT mixName(const mixS& s) {
  if (s.kind == "master") return {"master", "out", ""};
  song::Track* t = chan(s.ti);
  if (!t) return {};
  if (s.kind == "grp") {
    auto [a, b] = grpRange(s.ti);
    return {t->grp ? t->grp->name : "", "group " + std::to_string(b - a + 1) + " ch", t->grp ? t->grp->color : ""};
  }
  std::string sub = isReturn(*t) ? "return " + t->ret : t->dev == "out" ? outLabel(*t) : t->dev.empty() ? "new" : t->dev;
  return {t->name, sub, t->color};
}

// The master's index is −1, so its channel is null; the channel is read in the "arm" branch alone,
// after a null check.
std::string mixTip(const mixS& s, const std::string& z) {
  song::Track* t = chan(s.ti);
  bool grp = s.kind == "grp", master = s.kind == "master";
  if (z == "arm")
    return t && t->audio ? "record: record the microphone into a new clip on this channel. it starts on the next bar"
                         : "record: keys and midi play this channel and record into it";
  if (z == "dev")
    return grp ? "click to open this channel in the rack"
               : "click to open this device in the rack. drag an effect up or down to move it in the chain";
  if (z == "pan") return "pan: drag left or right, double click for center";
  if (z == "name") {
    if (grp) return "group: click to select its channels, double click to rename, right click for the group menu";
    if (master) return "master: the whole song after the master compressor";
    return "click to select the channel, double click to rename, right click for the channel menu";
  }
  if (z == "mute" || z == "solo") return z;
  if (z == "clip") return "clip: lights when the signal went over 0 db. click to clear it and the peak hold";
  if (z == "sendA") return "send a: how much of this channel goes to return a. drag left or right, double click for 0";
  if (z == "sendB") return "send b: how much of this channel goes to return b. drag left or right, double click for 0";
  if (z == "fader")
    return master ? "master level: drag up or down, shift for fine steps, double click for 0 db"
                  : "volume: drag up or down, shift for fine steps, double click for 0 db. the same volume as the "
                    "master module in the rack";
  if (z == "meter")
    return "peak meter, left and right. the line is the peak of the last 1.5 s. the number under it is that peak in db";
  return "";
}

// `ok` means a valid strip was hit, while an empty zone means no control lies at that point of it.
// Selecting by zone alone would miss this difference: the context menu still opens on bare parts
// of a strip.
mixHit mixHitAt(bool pin, double px, double py, double H) {
  mixHit h;
  h.pin = pin;
  const auto& list = pin ? mixPins : mixList;
  const mixS* hit = nullptr;
  for (auto& s : list)
    if (s.x <= px && px < s.x + StripW) {
      if (!mixValid(s)) return h;
      hit = &s;
      break;
    }
  if (!hit) return h;
  h.s = *hit;
  h.ok = true;
  mixGeomT g = mixGeom(H);
  double X = px - hit->x, y = py;
  song::Track* t = chan(hit->ti);
  bool ch = hit->kind == "ch";
  bool sends = ch && t && !isReturn(*t);
  auto rows = mixDevs(*hit);
  if (y < 44) {
    h.zone = "name";
  } else if (y >= 48 && y < 48 + 16 * g.n) {
    int r = int(std::floor((y - 48) / 16));
    // A press below the last device leaves the zone empty instead of naming a row that does not
    // exist.
    if (r < int(rows.size())) h.zone = "dev", h.i = r;
  } else if (sends && returnOf('a') && y >= g.sendA && y < g.sendA + 16) {
    h.zone = "sendA";
  } else if (sends && returnOf('b') && y >= g.sendB && y < g.sendB + 16) {
    h.zone = "sendB";
  } else if (ch && y >= g.pan && y < g.pan + 16) {
    h.zone = "pan";
  } else if (y >= g.T - 16 && y < g.T - 2 && X >= 70) {
    h.zone = "clip";
  } else if (y >= g.T - 8 && y < g.B + 8 && X < 44) {
    // The zone reaches 8 units past both ends of the track, so the cap, drawn 4 units to either
    // side of its value, can still be grabbed at the extremes.
    h.zone = "fader";
  } else if (y >= g.T && y < g.B && X >= 70) {
    h.zone = "meter";
  } else if (hit->kind != "master" && y >= g.btn && y < g.btn + 24) {
    for (int j = 0; j < 3; j++)
      if (X >= 8 + 32 * j && X < 32 + 32 * j) {
        // The third button is absent on groups and on channels that cannot be armed, so its place
        // must not react.
        if (j == 2 && !(ch && t && showsArm(*t))) break;
        h.zone = j == 0 ? "mute" : j == 1 ? "solo" : "arm";
      }
  }
  return h;
}

// During a drag the dragged strip alone has an active zone, even while the pointer passes over
// others.
std::string mixZone(const mixS& s) {
  if (mixDrag) return sameStrip(mixDrag->h.s, s) ? mixDrag->h.zone : "";
  return mixHover.ok && sameStrip(mixHover.s, s) ? mixHover.zone : "";
}

// Clicks act at once, while fader, pan, sends and effects also open a drag that mixMove continues.
// The caller captures the pointer when a drag exists afterwards.
void mixDown(const mixHit& h, double px, double py, double H) {
  mixHover = h;
  if (!h.ok) return;
  const mixS& s = h.s;
  const std::string& z = h.zone;
  // Keeps the start value and start point. Later moves are measured from these, not from the
  // previous event, so rounding or clamping does not build up along the way.
  auto drag = [&](double v0) { mixDrag = mixDragT{h, v0, px, py, 0, false}; };
  if (z == "name") {
    mixSelect(s.kind, s.ti);
  } else if (z == "mute" || z == "solo") {
    mixMuteSolo(s.kind, s.ti, z == "mute");
  } else if (z == "clip" || z == "meter") {
    if (wa::NodeP n = mixNode(s)) {
      auto& t = mixTapOf(n);
      t.clip = false;
      t.hold[0] = t.hold[1] = 0;
    }
  } else if (z == "fader") {
    drag(mixGet(s.kind, s.ti, "volume"));
  } else if (z == "arm") {
    mixArm(s.kind, s.ti);
  } else if (z == "dev") {
    auto rows = mixDevs(s);
    // The rows are listed anew, so the index from the hit is checked against them before use.
    if (h.i < 0 || h.i >= int(rows.size())) return;
    mixGeomT g = mixGeom(H);
    if (s.kind == "grp") {
      song::chanSel.clear();
      if (mixHooks.selectTrack) mixHooks.selectTrack(rows[size_t(h.i)].ti);
      else song::selTrack = rows[size_t(h.i)].ti;
      return;
    }
    // With more devices than rows the last row is the "+N more" line, so it selects the channel
    // instead of opening the device hidden behind it.
    if (h.i + 1 == g.n && int(rows.size()) > g.n) {
      mixSelect(s.kind, s.ti);
      return;
    }
    song::chanSel.clear();
    if (mixHooks.selectTrack) mixHooks.selectTrack(s.ti);
    else song::selTrack = s.ti;
    song::Track* t = chan(s.ti);
    auto& row = rows[size_t(h.i)];
    if (row.d && row.d->fr && t) song::focusDev(*t, *row.d);
    // Effects can be dragged, instruments cannot, and a frozen or freezing channel keeps its
    // order. The drop position starts at the effect's own row, which means no move.
    if (row.fx >= 0 && t && !t->frozen && !t->freezing) {
      drag(0);
      mixDrag->to = h.i;
    }
  } else if (z == "sendA" || z == "sendB") {
    // A send jumps to the pointer on the press, unlike the fader and pan. The bar begins 20 units
    // into the strip and is 76 long, so a press 58 units in gives 0.5.
    double v = ui::clampF((px - (s.x + 20)) / 76, 0, 1);
    mixSet(s.kind, s.ti, z, v);
    drag(v);
  } else if (z == "pan") {
    drag(mixGet(s.kind, s.ti, "pan"));
  }
}

// Without a drag this just refreshes the hover. With one, the strip and zone stay those of the
// press, wherever the pointer has gone.
void mixMove(bool pin, double px, double py, bool shift, double H) {
  if (!mixDrag) {
    mixHover = mixHitAt(pin, px, py, H);
    return;
  }
  auto& d = *mixDrag;
  const mixS& s = d.h.s;
  double k = shift ? 0.1 : 1;
  mixGeomT g = mixGeom(H);
  const std::string& z = d.h.zone;
  if (z == "fader") {
    // Moving up lowers y and must raise the level, hence start minus current. With 164 units of
    // travel, 16.4 up adds 0.1, or 0.01 with shift; mixSet clamps the result.
    mixSet(s.kind, s.ti, "volume", d.v0 + k * (d.ly - py) / (g.B - g.T));
  } else if (z == "pan") {
    mixSet(s.kind, s.ti, "pan", d.v0 + k * (px - d.lx) / 60);
  } else if (z == "sendA" || z == "sendB") {
    mixSet(s.kind, s.ti, z, d.v0 + k * (px - d.lx) / 76);
  } else if (z == "dev") {
    // A press that wanders 4 units or less remains a click. Once the drag has begun it stays
    // begun, even if the pointer returns to its start.
    if (std::fabs(py - d.ly) > 4) d.on = true;
    if (d.on) {
      auto rows = mixDevs(s);
      int first = 0;
      while (first < int(rows.size()) && rows[size_t(first)].fx < 0) first++;
      // `to` counts gaps between rows, not rows: the nearest gap is taken, so y = 90 gives 3. The
      // lower bound keeps an effect from landing above the instrument, and the upper one means
      // after the last row.
      d.to = std::clamp(int(std::floor((py - 48) / 16 + 0.5)), first, int(rows.size()));
    }
  }
}

void mixUp() {
  if (!mixDrag) return;
  // Copied before the reset, because the drag's data are still needed and the early returns below
  // must leave no drag behind.
  mixDragT d = *mixDrag;
  mixDrag.reset();
  if (d.h.zone != "dev" || !d.on) return;
  auto rows = mixDevs(d.h.s);
  int r = d.h.i;
  if (r < 0 || r >= int(rows.size())) return;
  int f = rows[size_t(r)].fx, t = d.to;
  // The gaps just above and just below the row both mean that it stays where it is.
  int r2 = t > r ? r + 1 : r;
  if (r2 == t) return;
  song::Track* c = chan(d.h.s.ti);
  if (!c || f < 0) return;
  // Taking the effect out first shifts the later ones down, which r2 allows for. With an
  // instrument in row 0 and effects in rows 1 to 3, dragging row 1 to gap 4 gives 0 + 4 − 2 = 2,
  // the last place; row 3 to gap 1 gives 2 + 1 − 3 = 0.
  int ni = f + t - r2;
  if (ni < 0 || ni >= int(c->fx.size())) return;
  auto dev = c->fx[size_t(f)];
  // The lanes and clip automation of the moved effect go with it.
  std::vector<devices::DeviceP> before = song::devsOf(*c);
  c->fx.erase(c->fx.begin() + f);
  c->fx.insert(c->fx.begin() + ni, dev);
  song::followDevs(*c, before);
  song::wire(*c);
  if (song::hooks.renderChain) song::hooks.renderChain(*c);
}

void mixDbl(const mixHit& h) {
  if (!h.ok) return;
  const mixS& s = h.s;
  if (h.zone == "name") {
    if (s.kind != "master" && mixHooks.rename) mixHooks.rename(s.ti, s.kind, s.x, 0);
  } else if (h.zone == "fader") {
    mixSet(s.kind, s.ti, "volume", 60.0 / 66);
  } else if (h.zone == "pan") {
    mixSet(s.kind, s.ti, "pan", 0.5);
  } else if (h.zone == "sendA" || h.zone == "sendB") {
    mixSet(s.kind, s.ti, h.zone, 0);
  }
  // Comes after the resets above, because mixSet marks the device as held. A double click anywhere
  // on a channel strip therefore ends with the mark cleared.
  if (s.kind == "ch")
    if (song::Track* t = chan(s.ti); t && t->masterDev) t->masterDev->held = false;
}

wa::NodeP mixNode(const mixS& s) {
  if (s.kind == "master") return song::busComp;
  song::Track* t = chan(s.ti);
  if (!t) return nullptr;
  if (s.kind == "grp") return t->grp ? wa::NodeP(t->grp->bus) : nullptr;
  return t->masterDev && t->masterDev->inst ? t->masterDev->inst->output : nullptr;
}

// ---- painting ----

void drawMixStrip(ui::Ctx& c, const mixS& s, const mixGeomT& g) {
  // Paints the parts that follow from state, from the name down to the buttons; the level meter is
  // left to drawMixMeter. Values are read afresh through mixGet, so nothing painted here needs to
  // be told of a change.
  const double x = s.x, H = g.H;
  song::Track* t = chan(s.ti);
  std::string zone = mixZone(s);
  std::string outline = P(4);
  if (mixSelected(s.kind, s.ti)) {
    outline = P(6);
    if (t && t->grp && (s.kind == "grp" || s.kind == "ch")) outline = t->grp->color.empty() ? P(5) : t->grp->color;
  }
  c.up(outline, x, 0, StripW, H - 8, 4);
  mixNameT nm = mixName(s);
  if (!nm.color.empty()) {
    c.FillStyle = nm.color;
    c.FillRect(x + 1, 5, 3, 38);
  }
  c.Save();
  c.ClipRect(x + 4, 0, 96, H - 8);
  // An inaudible channel's name is dimmed, except while the pointer is on it.
  bool loud = s.kind != "ch" || (t && song::audible(*t)) || zone == "name";
  ui::kitText(c, nm.name, loud ? P(6) : P(5), x + 8, 18);
  ui::kitText(c, nm.sub, P(5), x + 8, 34);
  if (s.kind == "ch" && t && mixHooks.frzLabel) ui::kitText(c, mixHooks.frzLabel(*t), P(0), x + 96, 34, "right");
  c.FillStyle = P(4);
  c.FillRect(x + 8, 44, 88, 1);
  c.Restore();

  auto rows = mixDevs(s);
  c.Save();
  c.ClipRect(x + 4, 48, 96, 16 * g.n);
  int r = int(rows.size());
  for (int i = 0; i < std::min(r, g.n); i++) {
    // The hovered row lights up, but during a drag on this strip the dragged row takes its place.
    bool hot = zone == "dev" && mixHover.i == i;
    if (mixDrag && sameStrip(mixDrag->h.s, s)) hot = mixDrag->h.i == i;
    if (r > g.n && i == g.n - 1) {
      // The line itself uses up one row, hence the + 1: five devices in three rows show two labels
      // and "+3 more".
      ui::kitText(c, "+" + std::to_string(r - g.n + 1) + " more", hot ? P(6) : P(9), x + 8, 60 + 16 * i);
      break;
    }
    ui::kitText(c, rows[size_t(i)].label, hot ? P(6) : P(5), x + 8, 60 + 16 * i);
  }
  if (s.kind == "master" && rows.empty()) ui::kitText(c, "song out", P(9), x + 8, 60);
  if (mixDrag && mixDrag->on && sameStrip(mixDrag->h.s, s)) {
    c.FillStyle = P(6);
    c.FillRect(x + 8, 48 + 16 * mixDrag->to, 88, 1);
  }
  c.Restore();

  if (s.kind == "ch" && t && !isReturn(*t)) {
    for (int l = 0; l < 2; l++) {
      double y = l == 0 ? g.sendA : g.sendB;
      const std::string& col = P(l == 0 ? 2 : 3);
      bool exists = returnOf(char('a' + l)) != nullptr;
      std::string key = l == 0 ? "sendA" : "sendB";
      ui::kitText(c, std::string(1, char('a' + l)), exists ? col : P(9), x + 8, y + 12);
      c.FillStyle = P(4);
      c.FillRect(x + 20, y + 7, 76, 2);
      // Without its return a send shows a dim letter and an empty track, matching mixHitAt, which
      // gives it no zone.
      if (!exists) continue;
      double q = std::floor(76 * ui::clampF(mixGet("ch", s.ti, key), 0, 1) + 0.5);
      c.FillStyle = col;
      c.FillRect(x + 20, y + 7, q, 2);
      c.FillStyle = zone == key ? P(6) : col;
      c.FillRect(x + 20 + q - 1, y + 4, 2, 8);
    }
  }
  if (s.kind == "ch") {
    double pan = ui::clampF(mixGet("ch", s.ti, "pan"), 0, 1);
    ui::kitText(c, panText(pan), P(1), x + 8, g.pan + 12);
    c.FillStyle = P(4);
    c.FillRect(x + 36, g.pan + 7, 60, 2);
    c.FillRect(x + 66, g.pan + 3, 1, 10);
    // The knob is 8 wide and shifted left by 4 to sit centred on its value; pan 0.5 puts it at x +
    // 66, on the centre tick.
    c.box(zone == "pan" ? P(6) : P(1), "", std::floor(x + 36 + 60 * pan + 0.5) - 4, g.pan + 4, 8, 8, 2);
  }
  for (double m : {6.0, 0.0, -6.0, -12.0, -18.0, -24.0, -36.0, -48.0, -60.0}) {
    double ym = std::floor(mixDbY(g, m) + 0.5);
    c.FillStyle = P(4);
    c.FillRect(x + 44, ym, 4, 1);
    std::string lab = m == -60 ? "inf" : (m > 0 ? "+" : "") + std::to_string(int(m));
    ui::kitText(c, lab, m == 0 ? P(5) : P(9), x + 68, ym + 4, "right");
  }
  double v = ui::clampF(mixGet(s.kind, s.ti, "volume"), 0, 1);
  c.FillStyle = P(4);
  c.FillRect(x + 23, g.T, 2, g.B - g.T);
  // Because the fader scale is linear in dB, the position can be used directly and still lines up
  // with the marks from mixDbY: v = 60/66 falls on the 0 dB mark.
  double yv = std::floor(g.B - v * (g.B - g.T) + 0.5);
  c.FillStyle = P(0);
  c.FillRect(x + 23, yv, 2, g.B - yv);
  c.cap(zone == "fader" ? P(6) : P(0), x + 12, yv - 4, 24, 8, 2);
  ui::kitText(c, mixDbText(s.kind, s.ti), P(0), x + 8, g.L);
  if (s.kind == "master") return;
  auto [muted, soloed] = mixMuted(s.kind, s.ti);
  struct btnT {
    const char* l;
    const char* z;
    bool lit;
  };
  std::vector<btnT> bs{{"m", "mute", muted}, {"s", "solo", soloed}};
  if (s.kind == "ch" && t && showsArm(*t)) {
    // Lit means recording on an audio channel, but being the selected track on an instrument
    // channel, in line with what mixArm does for the two.
    bool lit = t->audio ? (mixHooks.audRecOn && mixHooks.audRecOn(*t)) : song::selTrack == s.ti;
    bs.push_back({"r", "arm", lit});
  }
  for (size_t j = 0; j < bs.size(); j++) {
    double bx = x + 8 + 32 * double(j);
    bool rec = bs[j].l[0] == 'r';
    if (bs[j].lit) {
      c.cap(rec ? P(3) : P(6), bx, g.btn, 24, 24, 0);
      ui::kitText(c, bs[j].l, P(7), x + 20 + 32 * double(j), g.btn + 16, "center");
    } else {
      c.up(zone == bs[j].z ? P(6) : P(4), bx, g.btn, 24, 24, 2);
      ui::kitText(c, bs[j].l, rec ? P(3) : P(5), x + 20 + 32 * double(j), g.btn + 16, "center");
    }
  }
}

// Does nothing until the song has an audio context. The tap is read before painting, because that
// call refreshes the levels and holds drawn below.
void drawMixMeter(ui::Ctx& c, const mixS& s, const mixGeomT& g) {
  wa::NodeP n = mixNode(s);
  if (!n || !song::ac) return;
  mixTap& tp = mixTapOf(n);
  bool live = true;
  if (s.kind == "ch")
    if (song::Track* t = chan(s.ti)) live = song::audible(*t);
  tp.read(live, ui::now());
  const double x = s.x;
  double o = std::floor(mixDbY(g, 0) + 0.5);
  // The floor of 1e-5 is −100 dB: it keeps the logarithm finite for silence and lies well below
  // the −60 dB where drawing starts.
  auto dbOf = [](double v) { return 20 * std::log10(std::max(v, 1e-5)); };
  for (int i = 0; i < 2; i++) {
    double cx = x + 72 + 12 * i;
    c.FillStyle = P(4);
    c.FillRect(cx, g.T, 10, g.B - g.T);
    double l = dbOf(tp.lv[i]);
    if (l > -60) {
      double w = std::floor(mixDbY(g, l) + 0.5);
      c.FillStyle = P(2);
      // The bar is split at 0 dB: the normal colour never rises above that line, and the part over
      // it is painted separately in the warning colour.
      double top = std::max(w, o);
      c.FillRect(cx, top, 10, g.B - top);
      if (l > 0) {
        c.FillStyle = P(3);
        c.FillRect(cx, w, 10, o - w);
      }
    }
    double hd = dbOf(tp.hold[i]);
    if (hd > -60) {
      c.FillStyle = hd >= 0 ? P(3) : P(6);
      c.FillRect(cx, std::floor(mixDbY(g, hd) + 0.5), 10, 2);
    }
  }
  c.FillStyle = P(5);
  c.FillRect(x + 70, o, 26, 1);
  if (tp.clip)
    c.box(P(3), P(3), x + 72, g.T - 14, 22, 10, 2);
  else
    c.box("", mixZone(s) == "clip" ? P(6) : P(4), x + 72, g.T - 14, 22, 10, 2);
  double tt = dbOf(std::max(tp.hold[0], tp.hold[1]));
  std::string txt = "-inf";
  if (tt > -60) {
    char b[24];
    std::snprintf(b, sizeof b, "%.1f", tt);
    txt = b;
  }
  ui::kitText(c, txt, tt >= 0 ? P(3) : P(5), x + 96, g.L, "right");
}

// ---- the elements ----

namespace {

double areaH() { return mixScroll ? mixScroll->R.H : 0; }

// Turns window coordinates into the canvas's own by its origin and scale. A scale of 0 gives the
// origin instead of a division by zero.
ui::pt areaPt(ui::El& cv, const ui::Ev& e) {
  double k = cv.ak;
  if (k == 0) return {0, 0};
  return {(e.X - cv.ax) / k, (e.Y - cv.ay) / k};
}

void bindCanvas(const ui::ElP& cv, bool pin) {
  // The listeners stored on the element take a plain pointer; a shared one would make the element
  // keep itself alive.
  ui::El* me = cv.get();
  cv->Listen("pointerdown", [me, pin](ui::Ev& e) {
    if (e.Button != 0) return;
    auto p = areaPt(*me, e);
    mixHit h = mixHitAt(pin, p.x, p.y, areaH());
    mixDown(h, p.x, p.y, areaH());
    // Capture keeps the moves coming to this canvas when a drag leaves it. The other canvas,
    // lacking capture, ignores moves meanwhile.
    if (mixDrag) me->SetCapture();
  });
  cv->Listen("pointermove", [me, pin](ui::Ev& e) {
    auto p = areaPt(*me, e);
    if (mixDrag && !me->HasCapture()) return;
    mixMove(pin, p.x, p.y, e.Shift, areaH());
    if (!mixDrag) {
      const std::string& z = mixHover.zone;
      me->Cursor = z == "pan" || z == "sendA" || z == "sendB" ? "ew-resize"
                   : z == "fader"                             ? "ns-resize"
                   : z.empty()                                ? ""
                                                              : "pointer";
    }
  });
  cv->Listen("pointerup", [](ui::Ev&) { mixUp(); });
  // A cancelled drag is dropped without mixUp, so an effect is not moved. Fader, pan and send
  // values already set remain.
  cv->Listen("pointercancel", [](ui::Ev&) { mixDrag.reset(); });
  cv->Listen("pointerleave", [](ui::Ev&) {
    if (!mixDrag) mixHover = {};
  });
  cv->Listen("dblclick", [me, pin](ui::Ev& e) {
    auto p = areaPt(*me, e);
    mixDbl(mixHitAt(pin, p.x, p.y, areaH()));
  });
  cv->Listen("contextmenu", [me, pin](ui::Ev& e) {
    auto p = areaPt(*me, e);
    mixHit h = mixHitAt(pin, p.x, p.y, areaH());
    if (!h.ok) return;
    e.Prevent();
    e.Stop();
    if (h.s.kind == "ch") {
      auto rows = mixDevs(h.s);
      // The instrument row has no effect index and so falls through to the channel's menu.
      if (h.zone == "dev" && h.i >= 0 && h.i < int(rows.size()) && rows[size_t(h.i)].fx >= 0) {
        if (mixHooks.fxMenu) mixHooks.fxMenu(h.s.ti, rows[size_t(h.i)].fx, e.X, e.Y);
      } else if (mixHooks.channelMenu) {
        mixHooks.channelMenu(h.s.ti, e.X, e.Y);
      }
    } else if (h.s.kind == "grp" && mixHooks.groupMenu) {
      mixHooks.groupMenu(h.s.ti, e.X, e.Y);
    }
  });
  // Only while the pointer is over the strips: the mixer left by a key, or a dialog opened over
  // it, keeps the canvas as the hovered element until the pointer moves, but not its tip.
  std::weak_ptr<ui::El> wc = cv;
  cv->TitleFn = [pin, wc] {
    auto c = wc.lock();
    if (!c || !c->Shown() || ui::ui.target(ui::ui.px, ui::ui.py) != c) return std::string();
    // Both canvases share one hover record, so its side is compared before its tip is used.
    return mixHover.ok && mixHover.pin == pin ? mixTip(mixHover.s, mixHover.zone) : std::string();
  };
  if (!pin)
    cv->Listen("wheel", [](ui::Ev& e) {
      e.Prevent();
      // Strips scroll sideways alone, so both wheel directions are added into the horizontal
      // offset.
      if (mixScroll) mixScroll->SetScroll(mixScroll->SX + e.DX + e.DY, 0);
    });
  else
    cv->Listen("wheel", [](ui::Ev& e) { e.Prevent(); });
}

}  // namespace

// The elements start hidden and stay so until mixPlace shows them. The scroll area and pinned area
// get separate canvases, each told which list its hits belong to.
void mixBuild(const ui::ElP& parent) {
  mixScroll = ui::newEl("scroll");
  mixScroll->Clip = true;
  mixScroll->Scroll = true;
  mixScroll->Hidden = true;
  mixScrollCv = ui::mkCanvas(mixScroll);
  mixPin = ui::newEl("mixpin");
  mixPin->Clip = true;
  mixPin->Hidden = true;
  mixPinCv = ui::mkCanvas(mixPin);
  if (parent) parent->Add(mixScroll, mixPin);
  // A slim bar under the strips shows that more of them lie beside the view (the strips keep
  // their width and scroll); the strips never scroll vertically, so that bar is hidden.
  mixBars = ui::customBars(mixScroll);
  bindCanvas(mixScrollCv, false);
  bindCanvas(mixPinCv, true);
}

// Hiding also ends a drag, clears the hover and drops the meter taps; showing rebuilds the lists
// first, since the widths below come from them.
void mixPlace(double x, double y, double w, double h, bool shown) {
  if (!mixScroll) return;
  if (!shown) {
    mixScroll->Hidden = mixPin->Hidden = true;
    if (mixBars) mixBars->h->Hidden = mixBars->v->Hidden = true;
    mixDrag.reset();
    mixHover = {};
    mixDropTaps({});
    return;
  }
  mixScroll->Hidden = mixPin->Hidden = false;
  mixLists();
  // With both returns the pinned pane is 224 + 104 = 328 wide. A placement 1000 wide then leaves
  // 1000 − 8 − 328 = 664 for the scrolling strips.
  double P = StripW + (mixPins.empty() ? 0 : mixPins.back().x);
  double cw = mixList.empty() ? 0 : mixList.back().x + StripW;
  mixScroll->R = {x, y, std::max(0.0, w - 8 - P), h};
  mixPin->R = {x + w - P, y, P, h};
  mixScrollCv->R = {0, 0, std::max(cw, 1.0), h};
  mixScroll->CW = cw;
  mixScroll->CH = h;
  mixPinCv->R = {0, 0, P, h};
  // Strips may have gone since the last placement, so the old offset is brought back within the
  // new content width.
  mixScroll->SetScroll(std::clamp(mixScroll->SX, 0.0, std::max(0.0, cw - mixScroll->R.W)), 0);
  if (mixBars) {
    mixBars->upd();
    mixBars->v->Hidden = true;
  }
}

void toggleMixer() {
  song::View v = mixHooks.view ? mixHooks.view() : song::View::arr;
  if (v == song::View::mix) {
    if (mixHooks.setView) mixHooks.setView(mixPrev);
    return;
  }
  // Remembered on the way in alone, so leaving the mixer returns to the view it was entered from.
  mixPrev = v;
  if (mixHooks.setView) mixHooks.setView(song::View::mix);
  // The bar shows for its while on opening, as after a scroll, so strips beside the view are seen.
  if (mixBars) mixBars->live = ui::now();
  // Bring the selected channel's strip into view, centred, once the mixer is laid out.
  ui::raf([] { mixReveal(song::selTrack); });
}

// Works from the lists of the last placement. A channel inside a folded group, or a return, has no
// "ch" entry there and causes no scroll. For a view 664 wide, a strip at 1120 scrolls to 1120 −
// 280 = 840.
void mixReveal(int ti) {
  if (!mixScroll) return;
  for (auto& s : mixList)
    if (s.kind == "ch" && s.ti == ti) {
      double off = mixScroll->SX, w = mixScroll->R.W;
      if (s.x < off || s.x + StripW > off + w) mixScroll->ScrollTo(true, std::max(0.0, s.x - (w - StripW) / 2), 0);
    }
}

// Strips wholly outside the scrolled window are skipped; a partly visible one is painted.
void drawMixer(ui::Ctx& c) {
  if (!mixScroll || mixScroll->Hidden) return;
  mixGeomT g = mixGeom(mixScroll->R.H);
  mixScrollCv->R.H = g.H;
  ui::ui.enter(c, *mixScrollCv);
  double off = mixScroll->SX, w = mixScroll->R.W;
  for (auto& s : mixList)
    if (mixValid(s) && s.x + StripW > off && s.x < off + w) drawMixStrip(c, s, g);
  ui::ui.enter(c, *mixPinCv);
  for (auto& s : mixPins)
    if (mixValid(s)) drawMixStrip(c, s, g);
}

void drawMixMeters(ui::Ctx& c) {
  if (!mixScroll || mixScroll->Hidden) return;
  mixPass++;
  mixGeomT g = mixGeom(mixScroll->R.H);
  double off = mixScroll->SX, w = mixScroll->R.W;
  ui::ui.enter(c, *mixScrollCv);
  for (auto& s : mixList)
    if (mixValid(s) && s.x + StripW > off && s.x < off + w) drawMixMeter(c, s, g);
  ui::ui.enter(c, *mixPinCv);
  for (auto& s : mixPins)
    if (mixValid(s) && s.x + StripW > 0 && s.x < mixPin->R.W) drawMixMeter(c, s, g);
  // Once in 60 passes the taps of nodes no longer listed are dropped. Strips scrolled out of sight
  // count as listed, so their holds and clip lights survive until they come back into view.
  if (mixPass % 60 == 0) {
    std::vector<const wa::AudioNode*> keep;
    for (auto* l : {&mixList, &mixPins})
      for (auto& s : *l)
        if (mixValid(s))
          if (wa::NodeP n = mixNode(s)) keep.push_back(n.get());
    mixDropTaps(keep);
  }
}

}  // namespace audio
