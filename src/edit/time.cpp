// Piano roll zoom and pan, and the time tools: insert and delete time, slice, scrub, tools menu.
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "devices/devices.h"
#include "edit/edit.h"
#include "song/bars.h"
#include "ui/ui.h"

namespace edit {

// Works on the shared editor state `ce` and the clip being edited. The horizontal zoom and pan
// functions set a window of `q / ce.zoom` beats starting at `ce.off` and finish in rollClampZoom,
// which keeps it inside the clip. Inserting and deleting time change notes, automation points and
// clip length together, then sort the notes and raise the change mark. toolMenu builds entries
// whose action strings come back to toolAct, which fetches the editable clip and calls the
// matching tool.
void rollClampZoom(const Clip& c) {
  // The negated test also catches a NaN zoom.
  if (!(ce.zoom > 1)) {
    ce.zoom = 1;
    ce.off = 0;
    return;
  }
  // At zoom 4 a clip of 16 beats shows 4, so the offset can reach 12.
  ce.off = std::clamp(std::isfinite(ce.off) ? ce.off : 0.0, 0.0, std::max(0.0, c.q - c.q / ce.zoom));
}

void rollZoomAt(double beat, double factor) {
  ClipP c = selClip();
  if (!c) return;
  double z = std::clamp(factor * ce.zoom, 1.0, 32.0);
  double S = c->q / ce.zoom;
  // f is the beat's place in the window, kept through the zoom. With 16 beats, zoom 1 to 2 and
  // beat 4, f is 0.25, the new window is 8 beats and the offset is 4 - 2 = 2.
  double f = S > 0 ? (beat - ce.off) / S : 0.5;
  ce.off = beat - (c->q / z) * f;
  ce.zoom = z;
  rollClampZoom(*c);
}

void rollZoomTo(double from, double to) {
  ClipP c = selClip();
  if (!c || !(to - from >= 0.001)) return;
  // A range shorter than 1/32 of the clip meets the zoom limit, so more than the range is shown.
  ce.zoom = std::clamp(c->q / (to - from), 1.0, 32.0);
  ce.off = from;
  rollClampZoom(*c);
}

void rollPan(double beats) {
  ClipP c = selClip();
  if (!c || !(ce.zoom > 1)) return;
  ce.off += beats;
  rollClampZoom(*c);
}

void rollVZoom(double factor, double y) {
  double v = std::clamp(factor * ce.vzoom, 0.5, 4.0);
  if (v == ce.vzoom) return;
  double k = v / ce.vzoom;
  ce.vzoom = v;
  ui::El* sc = hooks.scroller ? hooks.scroller() : nullptr;
  if (!sc) return;
  sc->CH = 24 + (sc->CH - 24 - 8) * k + 8;
  // The content at y moves to 24 + (y - 24) * k; scrolling by the difference holds it in place.
  // With y 124 and k 2 that is 100.
  sc->SetScroll(sc->SX, std::max(0.0, sc->SY + (y - 24) * (k - 1)));
}

void ceShiftAuto(Clip& c, double from, double by) {
  for (auto& a : c.autos)
    for (auto& p : a.pts)
      if (p.t >= from - 1e-6) p.t = r4(p.t + by);
}

bool ceInsertTime(Clip& c) {
  if (!ce.rng) return false;
  double L = ce.rngB - ce.rngA;
  if (!(L >= 1e-6)) return false;
  // The clip may not grow past 16 bars, so the inserted length can be shorter than the range.
  L = std::min(L, 16 * QPB() - c.q);
  if (!(L >= 1e-6)) return false;
  c.q += L;
  // A note that starts before the range and sounds into it keeps its start and length.
  for (Note& n : c.notes)
    if (n.t >= ce.rngA - 1e-6) n.t = r4(n.t + L);
  ceShiftAuto(c, ce.rngA, L);
  ceSort(c);
  base::changeMark = true;
  return true;
}

bool ceDeleteTime(Clip& c) {
  if (!ce.rng) return false;
  double A = ce.rngA, B = ce.rngB, L = B - A;
  if (!(L >= 1e-6)) return false;
  std::unordered_set<uint64_t> gone;
  for (Note& n : c.notes) {
    if (A - 1e-6 <= n.t && n.t < B - 1e-6) {
      gone.insert(song::noteId(n));
    } else if (n.t >= B - 1e-6) {
      n.t = r4(n.t - L);
    } else if (n.t + n.d > A + 1e-6) {
      // With a range of 4 to 6, a note at 3 lasting 4 beats is cut to 1 beat; its part after the
      // range is dropped too.
      n.d = r4(std::max(1.0 / 64, A - n.t));
    }
  }
  ceRemove(c, gone);
  for (auto& a : c.autos) {
    // Erase before shifting, or points moved back into the range would be erased as well.
    std::erase_if(a.pts, [&](const song::AutoPt& p) { return A - 1e-6 <= p.t && p.t < B - 1e-6; });
    for (auto& p : a.pts)
      if (p.t >= B - 1e-6) p.t = r4(p.t - L);
  }
  // The clip keeps at least one beat of the time signature: 0.5 in x/8.
  c.q = std::max(4.0 / song::SIG().den, c.q - L);
  ce.rng = false;
  ce.rngA = ce.rngB = 0;
  // The shorter clip may end before the current window does.
  rollClampZoom(c);
  ceSort(c);
  base::changeMark = true;
  return true;
}

void ceSlice(Clip& c, const ceRows& rows, int ra, int rb, double x) {
  int lo = std::min(ra, rb), hi = std::max(ra, rb);
  // New notes wait here because growing c.notes inside the loop would invalidate its iterators.
  std::vector<Note> add;
  for (Note& n : c.notes) {
    int r = rows.find(n.n);
    if (r < lo || r > hi) continue;
    double end = n.t + n.d;
    // Both parts must be at least 1/64 beat long, with a little tolerance.
    if (!(n.t + 1.0 / 64 - 1e-9 < x && x < end - 1.0 / 64 + 1e-9)) continue;
    Note k = n;
    k.t = r4(x);
    k.d = r4(end - x);
    // The copy carries the id of the first part, and selection goes by id.
    song::freshId(k);
    if (n.id && ce.sel.count(n.id)) ce.sel.insert(k.id);
    n.d = r4(x - n.t);
    add.push_back(k);
  }
  if (add.empty()) return;
  c.notes.insert(c.notes.end(), add.begin(), add.end());
  ceSort(c);
  base::changeMark = true;
}

void ceScrub(Track& t, const Clip& c, bool point, double b, double cc) {
  if (!t.inst || t.frozen || t.freezing || !t.inst->trigger) return;
  double lo = std::min(b, cc), hi = std::max(b, cc);
  double now = song::ac ? song::ac->CurrentTime() : 0;
  for (const Note& n : c.notes) {
    if (n.m > 0 || !(n.t < c.q)) continue;
    // Point mode plays the notes sounding at `cc`; otherwise those that start between the two
    // positions, in either drag direction.
    bool on = point ? (n.t - 1e-6 <= cc && cc < n.t + n.d) : (lo - 1e-6 < n.t && n.t <= hi + 1e-6);
    // The length is capped at half a beat and turned into seconds: 0.25 at 120 bpm.
    if (on) t.inst->trigger(n.n, n.v, now + 0.005, std::min(n.d, 0.5) * 60 / song::safeBpm());
  }
}

void toolAct(const std::string& act) {
  editable e = ceEditable();
  if (!e.ok) return;
  Clip& c = *e.c;
  if (act.rfind("t:", 0) == 0) {
    ce.tool = act.substr(2);
  } else if (act.rfind("n:", 0) == 0) {
    if (hooks.ntOpen) hooks.ntOpen(act.substr(2));
  } else if (act == "q") {
    ceQuantize(c, ceGrid());
  } else if (act == "l") {
    ceLegato(c);
  } else if (act == "u") {
    ceChop(c, ceGrid());
  } else if (act == "g") {
    ceGlue(c, buildRows(e.t, &c, false));
  } else if (act == "ins") {
    ceInsertTime(c);
  } else if (act == "del") {
    ceDeleteTime(c);
  } else if (act == "zoom") {
    ce.zoom = 1;
    ce.off = 0;
  }
}

namespace {

// The note tools of the tools menu, (key, label), in the dialog's order. The note properties
// tool has no key of its own (its command key would clash), so it shows none.
const std::vector<std::pair<std::string, std::string>> noteTools = {
    {"r", "randomize"}, {"s", "strum"}, {"a", "arpeggiate"}, {"q", "quantize"},
    {"u", "chop"},      {"l", "articulate"}, {"k", "limit"},  {"x", "scale levels"},
    {"y", "flip"},      {"o", "lfo"},   {"m", "claw machine"}, {"props", "note properties"},
};

}  // namespace

void toolMenu(double x, double y) {
  if (!hooks.openMenu) return;
  auto key = [](const std::string& cmd) { return hooks.keyLabel ? hooks.keyLabel(cmd) : std::string(); };
  std::vector<Hooks::item> it;
  it.push_back({"tools", "", "", true});
  for (auto& [name, letter] : rollTools) {
    std::string k = key("tool:" + name);
    // The third field marks the current tool here, so the shortcut goes into the label.
    it.push_back({k.empty() ? name : name + "  (" + k + ")", "t:" + name, ce.tool == name ? "on" : ""});
  }
  it.push_back({"", "", "", false, false, true});
  it.push_back({"note tools", "", "", true});
  for (auto& [k, label] : noteTools) it.push_back({label + "...", "n:" + k, k == "props" ? "" : key("nt:" + k)});
  it.push_back({"", "", "", false, false, true});
  it.push_back({"quick quantize", "q", key("ceQuantize")});
  it.push_back({"quick legato", "l", key("ceLegato")});
  it.push_back({"quick chop", "u", key("ceChop")});
  it.push_back({"glue", "g", key("ceGlue")});
  it.push_back({"insert time", "ins", key("ceInsTime"), false, !ce.rng});
  it.push_back({"delete time", "del", key("ceDelTime"), false, !ce.rng});
  it.push_back({"zoom out all the way", "zoom", "", false, ce.zoom <= 1});
  hooks.openMenu(it, toolAct, x, y);
}

}  // namespace edit
