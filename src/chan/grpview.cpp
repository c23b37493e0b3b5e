// Group views: bands over the grid header, rails along the columns, and the folded group's header,
// cells, footer and arranger column, with the presses on them.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "chan/chan.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/transport.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace chan {

namespace {

// Draws a channel group as one unit and turns presses on it into changes to its member tracks.
// Each routine that acts on a group takes a member's index and gets the inclusive first and last
// track from song::runOf, so nothing about membership is stored here. The drawing code reads song
// state afresh on each call, while the press handlers write it: launches, stops, mutes, solos,
// fold and level. The band's press starts a level scrub or a header drag in shared state, and
// bandScrubMove continues the scrub. install must run before the song code can reach the chan
// entry points through song::hooks.
const ui::Font kitFont() { return ui::Font{false, ui::uiKit.fontSize, 0, false}; }

// T indexes without a check, so callers test an outside index here first; both -1 and
// tracks.size() are rejected.
bool inRange(int i) { return i >= 0 && i < int(song::tracks.size()); }

song::Track& T(int k) { return *song::tracks[size_t(k)]; }

std::string colorOf(const song::Group& g) { return g.color.empty() ? ui::cLine() : g.color; }

// With no blink hook set this stays false, so queued slots and stop buttons are drawn unlit.
bool blinkOn() { return hooks.blink && hooks.blink(); }

// Stops a member: at the next boundary while the transport plays, else at once.
void stopMember(song::Track& t) {
  if (song::isPlaying) {
    // -2 marks a queued stop. It cannot collide with a queued row, since rows count from 0, and
    // drawGrpFoot looks for this value to blink the stop button.
    t.queued = -2;
  } else {
    // Both fields matter: drawGrpArr takes a track with no launched clip and stopped unset as
    // following the song, so clearing launched alone would leave it playing the arrangement.
    t.launched.reset();
    t.stopped = true;
  }
}

std::string frozenText(int i) {
  auto [some, all] = song::grpFrozen(i);
  return all ? "frozen" : some ? "part frozen" : "";
}

}  // namespace

// Stops at the first member that fails. An index outside the tracks gives false, so a negated call
// such as the one in drawGrpFoot needs its own range check first.
bool grpAll(int i, const std::function<bool(const song::Track&)>& test) {
  if (!inRange(i)) return false;
  auto [s, e] = song::runOf(i);
  for (int k = s; k <= e; k++)
    if (!test(T(k))) return false;
  return true;
}

// Returns track indices, not clips, in track order; the result is empty for a bad index, a
// negative row or a row without clips.
std::vector<int> grpRow(int i, int row) {
  std::vector<int> out;
  if (!inRange(i) || row < 0) return out;
  auto [s, e] = song::runOf(i);
  for (int k = s; k <= e; k++)
    if (song::slotClip(T(k), row)) out.push_back(k);
  return out;
}

// Works as a toggle for the whole row. If one member already has this row launched, every member
// is stopped; otherwise members with a clip in the row launch it and the rest stop, so the group
// never mixes two rows.
void grpLaunchRow(int i, int row) {
  if (!inRange(i)) return;
  auto [s, e] = song::runOf(i);
  bool playing = false;
  // Decided in a pass of its own, because launching or stopping members in the same loop could
  // change the answer for later ones.
  for (int k = s; k <= e; k++) playing = playing || (T(k).launched && T(k).launched->slot == row);
  for (int k = s; k <= e; k++) {
    if (!playing && song::slotClip(T(k), row))
      song::launch(k, row);
    else
      stopMember(T(k));
  }
}

// Splits 104 units among n previews with gaps of 2. Three give (104 - 4) / 3 = 33.33 each; none
// gives 0 instead of a division by zero.
double previewW(int n) { return n > 0 ? (104 - (n - 1) * 2.0) / n : 0; }

void drawGrpSlots(ui::Ctx& c, int i, double x) {
  if (!inRange(i) || !T(i).grp) return;
  auto [s, e] = song::runOf(i);
  const song::Group& g = *T(i).grp;
  for (int j = 0; j < song::gridRows; j++) {
    double y = 44.0 * j;
    // One folded cell stands for all members, so a single queued, launched or heard member is
    // enough to mark it.
    bool Q = false, Lh = false, P = false;
    for (int k = s; k <= e; k++) {
      const song::Track& t = T(k);
      Q = Q || t.queued == j;
      Lh = Lh || (t.launched && t.launched->slot == j);
      // heardSrc can be shorter than the track list, and its entries can be empty, so both are
      // tested before the slot is read.
      P = P || (song::isPlaying && size_t(k) < song::heardSrc.size() && song::heardSrc[size_t(k)] &&
                song::heardSrc[size_t(k)]->slot == j);
    }
    std::vector<int> has = grpRow(i, j);
    bool qb = Q && blinkOn();
    if (has.empty()) {
      c.down(qb ? ui::cA4() : ui::pal[4], x, y, 120, 40, 2);
      continue;
    }
    c.pad(qb ? ui::cA4() : "", x, y, 120, 40, 2);
    if (Lh) {
      c.FillStyle = ui::cA4();
      c.FillRect(x + 8, y + 9, 7, 7);
    } else {
      ui::rgba k = ui::parseColor(P ? ui::cWhite() : ui::cLine());
      c.fillPoly({{x + 8, y + 8}, {x + 15, y + 12.5}, {x + 8, y + 17}}, k.r, k.g, k.b, k.a);
    }
    std::string label = P ? ui::cWhite() : ui::cLine();
    std::string text = has.size() == 1 ? song::slotClip(T(has[0]), j)->name : std::to_string(has.size()) + " clips";
    c.drawText(text, kitFont(), label, "left", x + 22, y + 16);
    double w = previewW(int(has.size()));
    for (size_t k = 0; k < has.size(); k++) {
      const song::Track& t = T(has[k]);
      const song::Clip& clip = *song::slotClip(t, j);
      // The first colour that is set wins: white while heard, then the clip's own, its track's,
      // the group's, and last the label colour.
      std::string col = P                     ? label
                        : !clip.color.empty() ? clip.color
                        : !t.color.empty()    ? t.color
                        : !g.color.empty()    ? g.color
                                              : label;
      // With three clips the previews start at x + 8, x + 43.33 and x + 78.67, and the last ends
      // at x + 112, 8 short of the cell's edge.
      double px = x + 8 + double(k) * (w + 2);
      if (hooks.preview)
        hooks.preview(c, t, clip, col, px, y + 22, w, 14);
      else {
        c.FillStyle = col;
        c.FillRect(px, y + 22, w, 14);
      }
    }
  }
}

void drawGrpHead(ui::Ctx& c, int i, double x) {
  if (!inRange(i) || !T(i).grp) return;
  auto [s, e] = song::runOf(i);
  const song::Group& g = *T(i).grp;
  // While folded the members have no headers of their own here, so selecting one of them lights
  // the shared header.
  bool sel = (song::selTrack >= s && song::selTrack <= e) || song::chSelected(i);
  c.up(sel ? colorOf(g) : ui::pal[4], x, 0, 120, 48, 2);
  if (!g.color.empty()) {
    c.FillStyle = g.color;
    c.FillRect(x + 1, 5, 3, 40);
  }
  bool loud = false;
  std::string names;
  for (int k = s; k <= e; k++) {
    loud = loud || song::audible(T(k));
    names += (k > s ? " " : "") + T(k).name;
  }
  c.drawText(std::to_string(e - s + 1) + " ch", kitFont(), loud ? ui::cWhite() : ui::cLine(), "left", x + 8, 18);
  std::string fz = frozenText(i);
  if (!fz.empty()) c.drawText(fz, kitFont(), ui::cA1(), "right", x + 112, 18);
  c.Save();  // without it the Restore below would pop the caller's state
  c.ClipRect(x + 1, 0, 111, 48);
  c.drawText(names, kitFont(), ui::cLine(), "left", x + 8, 34);
  c.Restore();
  c.FillStyle = ui::pal[4];
  c.FillRect(x + 8, 40, 104, 2);
}

void drawGrpFoot(ui::Ctx& c, int i, double x, double y) {
  if (!inRange(i)) return;
  // True when at least one member waits to stop; the stop square itself turns white only when no
  // member has a launched clip.
  bool stopQ = !grpAll(i, [](const song::Track& t) { return t.queued != -2; });
  c.up(stopQ && blinkOn() ? ui::cA4() : ui::pal[4], x, y, 56, 24, 2);
  bool allStopped = grpAll(i, [](const song::Track& t) { return !t.launched; });
  c.FillStyle = allStopped ? ui::cWhite() : ui::cLine();
  c.FillRect(x + 24, y + 8, 8, 8);
  // The offsets passed below, 64 and 94 with a width of 26, are the hit areas grpFootDown tests,
  // so the two must change together.
  auto btn = [&](double bx, const char* label, bool all) {
    if (all) {
      c.cap(ui::cWhite(), bx, y, 26, 24, 0);
      c.drawText(label, kitFont(), ui::pal[7], "center", bx + 13, y + 16);
    } else {
      c.up("", bx, y, 26, 24, 2);
      c.drawText(label, kitFont(), ui::cLine(), "center", bx + 13, y + 16);
    }
  };
  btn(x + 64, "m", grpAll(i, [](const song::Track& t) { return t.mute; }));
  btn(x + 94, "s", grpAll(i, [](const song::Track& t) { return t.solo; }));
}

// Takes x in the same coordinates as song::colX and handles three zones from the column's left
// edge: 0 to 56 stops, 64 to 90 mutes, 94 onward solos. The gaps between them do nothing.
void grpFootDown(int i, double x) {
  if (!inRange(i)) return;
  auto [s, e] = song::runOf(i);
  double c = song::colX(i);
  if (x < c + 56) {
    for (int k = s; k <= e; k++) stopMember(T(k));
    return;
  }
  if (x >= c + 64 && x < c + 90) {
    // Read once before the loop, since the loop changes it. Mutes of on, off, on give false, so
    // all become muted and lose their solo; the next press finds all muted and unmutes them.
    bool all = grpAll(i, [](const song::Track& t) { return t.mute; });
    for (int k = s; k <= e; k++) {
      T(k).mute = !all;
      if (!all) T(k).solo = false;
    }
  } else if (x >= c + 94) {
    bool all = grpAll(i, [](const song::Track& t) { return t.solo; });
    for (int k = s; k <= e; k++) {
      T(k).solo = !all;
      if (!all) T(k).mute = false;
    }
  } else {
    return;
  }
  // Reached only after a mute or solo change; stops and presses in a gap have returned already.
  song::updateGains();
}

void drawGrpArr(ui::Ctx& c, int i, double x) {
  if (!inRange(i) || !T(i).grp) return;
  auto [s, e] = song::runOf(i);
  const song::Group& g = *T(i).grp;
  int n = e - s + 1;
  // Members share the 120 wide column side by side: three get (120 - 4) / 3 = 38.67 each, 2 apart.
  double w = (120 - (n - 1) * 2.0) / n;
  for (int r = 0; r < song::Bars; r++) {
    bool any = false;
    // A bar gets its empty well only if no member has something placed there.
    for (int k = s; k <= e && !any; k++) any = song::placeAt(k, r) != nullptr;
    if (!any) c.down("", x, 4 + 28.0 * r, 120, 24, 2);
  }
  // The bar's length in quarter notes: 4/4 gives 4, 6/8 gives 3.
  double barLen = 4.0 * song::songNum / song::songDen;
  for (int k = s; k <= e; k++) {
    const song::Track& t = T(k);
    if (size_t(k) >= song::places.size()) continue;
    for (auto& p : song::places[size_t(k)]) {
      if (!p || p->bar >= song::Bars) continue;
      song::ClipP clip = song::slotClip(t, p->slot);
      if (!clip) continue;
      int span = song::spanOf(k, *p);
      // Without the hook, a block at bar 2 spanning 3 bars starts at 4 + 56 = 60 and is 84 - 4 =
      // 80 high, which lines up with the 28 per bar of the wells.
      auto [by, bh] = hooks.blockGeo ? hooks.blockGeo(k, *p) : std::pair<double, double>{4 + 28.0 * p->bar, 28.0 * span - 4};
      double bx = x + (k - s) * (w + 2);
      bool follows = !t.launched && !t.stopped;
      // White needs the heard bar inside the block, end excluded: bar 2 with a span of 3 covers
      // bars 2 to 4. Outside recording, a member with its own launched or stopped state does not
      // light up.
      bool plays = song::isPlaying && song::songMode && (follows || !song::recMode.empty()) &&
                   song::heardBar >= p->bar && song::heardBar < p->bar + span;
      std::string border = plays ? ui::cWhite() : ui::pal[4];
      if (ui::uiKit.skin == "flat") {
        c.box(ui::pal[7], border, bx, by, w, bh, 0);
      } else {
        c.pad(border, bx, by, w, bh, 2);
      }
      std::string col = !song::audible(t) ? ui::pal[4]
                        : plays           ? ui::cWhite()
                        : !clip->color.empty() ? clip->color
                        : !t.color.empty()     ? t.color
                                               : colorOf(g);
      // The preview covers only the clip's share of the block. A clip of 2 quarters in one 4/4
      // bar, 24 high, gets (24 - 8) * 0.5 = 8; a longer clip is held at the full height.
      double ph = (bh - 8) * std::min(1.0, clip->q / (barLen * span));
      if (hooks.preview) hooks.preview(c, t, *clip, col, bx + 3, by + 4, std::max(1.0, w - 6), ph);
    }
  }
}

std::string dbText(double db) {
  if (db <= -48) return "-inf db";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f db", db);
  return b;
}

void drawGrpBand(ui::Ctx& c) {
  int n = int(song::tracks.size());
  for (int i = 0; i < n;) {
    auto [s, e] = song::runOf(i);
    if (!T(i).grp) {
      i = e + 1;
      continue;
    }
    const song::Group& g = *T(i).grp;
    auto [l, r] = song::grpSpan(s);
    std::string K = colorOf(g);
    bool hot = (g.fold && song::selTrack >= s && song::selTrack <= e) || song::chSelected(s);
    c.up(hot ? K : "", l, 0, r - l, 18, 2);
    c.FillStyle = K;
    c.FillRect(l, 18, r - l, 2);
    c.FillRect(l, 18, 2, 4);
    c.FillRect(r - 2, 18, 2, 4);
    c.drawText(g.fold ? "+" : "\u2212", kitFont(), ui::cWhite(), "center", l + 9, 13);
    std::string lv = dbText(g.db);
    double lw = ui::textW(lv, kitFont());
    c.drawText(lv, kitFont(), ui::cLine(), "right", r - 8, 13);
    // What is left for the name after the fold sign, the level text and the margins. At a width of
    // 240 and a level text of 40 this is 150; a frozen text of 44 is drawn, as 90 still remain,
    // and the name keeps 90.
    double room = (r - l) - 34 - lw - 16;
    std::string fz = frozenText(s);
    if (!fz.empty()) {
      double fw = ui::textW(fz, kitFont());
      if (room - fw - 16 >= 40) {
        c.drawText(fz, kitFont(), ui::cA1(), "right", r - 8 - lw - 16, 13);
        room -= fw + 16;
      }
    }
    c.Save();  // without it the Restore below would pop the caller's state
    c.ClipRect(l + 18, 0, std::max(0.0, room), 22);
    c.drawText(g.name, kitFont(), K, "left", l + 22, 13);
    c.Restore();
    i = e + 1;
  }
}

void drawGrpRails(ui::Ctx& c, double h) {
  int n = int(song::tracks.size());
  for (int i = 0; i < n;) {
    auto [s, e] = song::runOf(i);
    if (T(i).grp) {
      auto [l, r] = song::grpSpan(s);
      c.FillStyle = colorOf(*T(i).grp);
      c.FillRect(l - 2.5, 0, 1, h);
      c.FillRect(r + 1.5, 0, 1, h);
    }
    i = e + 1;
  }
}

// Returns the group's first track, or -1 over an ungrouped column or a gap. Both edges of the span
// count as inside.
int bandAt(double x) {
  int n = int(song::tracks.size());
  for (int i = 0; i < n;) {
    auto [s, e] = song::runOf(i);
    if (T(i).grp) {
      auto [l, r] = song::grpSpan(s);
      if (l <= x && x <= r) return s;
    }
    i = e + 1;
  }
  return -1;
}

// Returns true only when a drag has begun, either of the level or of the header; a fold press or a
// miss returns false.
bool bandDown(double x) {
  int i = bandAt(x);
  if (i < 0) return false;
  auto [l, r] = song::grpSpan(i);
  song::Group& g = *T(i).grp;
  if (x < l + 18) {
    g.fold = !g.fold;
    // The index is captured by value and focusing is passed to ui::raf, so this handler finishes
    // with the fold state already changed.
    ui::raf([i] { song::focusChannel(i); });
    return false;
  }
  if (x > r - 64) {
    // Keeps the starting x and level, from which bandScrubMove computes each new level; adding up
    // single steps would accumulate error.
    bandScrub = bandScrubT{i, x, g.db};
    return true;
  }
  auto [s, e] = song::runOf(i);
  song::hdrDrag = song::hdrDragT{i, s, e, x, x, false, true};
  return true;
}

void bandScrubMove(double x) {
  // The track list may change during a scrub, so the stored index and its group are tested again
  // on each move.
  if (!bandScrub || !inRange(bandScrub->ti) || !T(bandScrub->ti).grp) return;
  T(bandScrub->ti).grp->db = song::scrubDb(bandScrub->db0, x - bandScrub->x0);
}

void bandDbl(double x) {
  int i = bandAt(x);
  if (i < 0) return;
  auto [l, r] = song::grpSpan(i);
  if (x > r - 64)
    T(i).grp->db = 0;
  else if (x >= l + 18)
    song::groupAct(i, "ren");
}

void install() {
  song::hooks.focusDev = focusDev;
  song::hooks.mkPicker = mkPicker;
  song::hooks.mkAudioDev = mkAudioDev;
  song::hooks.mkFxBar = [](song::Track& t) { t.fxbar = mkFxBar(t); };
  song::hooks.renderChain = renderChain;
  song::hooks.rackMenu = [](song::Track& t, ui::Ev& e) {
    // Climbs from the pressed element to its enclosing frame, which is then matched by pointer
    // against the track's effects and after them its instrument and master devices.
    ui::El* el = e.Target ? e.Target.get() : nullptr;
    while (el && el->Class != "frame") el = el->Parent;
    if (!el) return;
    for (size_t k = 0; k < t.fx.size(); k++)
      if (t.fx[k] && t.fx[k]->fr.get() == el) {
        e.Prevent();
        std::vector<song::menuRow> extra = hooks.mapItems ? hooks.mapItems(*t.fx[k], e.X, e.Y) : std::vector<song::menuRow>{};
        fxMenu(t, int(k), extra, e.X, e.Y);
        return;
      }
    for (auto& d : {t.instDev, t.masterDev}) {
      if (!d || d->fr.get() != el || !d->inst || !d->inst->getParams) continue;
      // Leaves before e.Prevent, so a device with no automation keys does not claim the event.
      if (!hooks.autoKeys || hooks.autoKeys(*d).empty()) return;
      e.Prevent();
      std::vector<song::menuRow> rows{{d->code, "", "", true}};
      if (hooks.mapItems)
        for (auto& r : hooks.mapItems(*d, e.X, e.Y)) rows.push_back(r);
      rows.push_back({"", "", "", false, true});
      if (hooks.autoItems)
        for (auto& r : hooks.autoItems(*d)) rows.push_back(r);
      // The menu's callback can run after the track or device is gone; weak pointers let it notice
      // that and keep neither alive.
      std::weak_ptr<song::Track> w = t.weak_from_this();
      std::weak_ptr<devices::Device> wd = d;
      if (song::hooks.openRows)
        song::hooks.openRows(rows, e.X, e.Y, [w, wd](const std::string& act) {
          // Mapping gets the action first, and only what it declines goes on to automation.
          if (hooks.mapAct && hooks.mapAct(act)) return;
          auto tp = w.lock();
          auto dp = wd.lock();
          if (tp && dp && hooks.autoAct) hooks.autoAct(*tp, *dp, act);
        });
      return;
    }
  };
}

}  // namespace chan
