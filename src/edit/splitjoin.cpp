// The split and join commands in the clip editor: notes cut at the pointer, the cursor row or the
// playhead, and the notes of each row glued.
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/jobs.h"
#include "base/toast.h"
#include "edit/edit.h"
#include "song/arrange.h"
#include "ui/ui.h"

namespace edit {

namespace {

// The roll's beat under the pointer when the pointer is over the notes below the ruler, within the
// clip; rounded to the roll's grid unless Alt is held.
std::optional<double> pointerBeat(const Clip& c) {
  ui::El* cv = hooks.canvas ? hooks.canvas() : nullptr;
  const ui::ElP& h = ui::ui.hover;
  if (!cv || !h || !(h.get() == cv || cv->Contains(h.get())) || cv->ak == 0) return std::nullopt;
  ui::Ev e;
  e.X = ui::ui.px;
  e.Y = ui::ui.py;
  rollP p = rollPos(rollGeom(), e);
  if (p.y < 24 || p.beat < 0 || p.beat > c.q) return std::nullopt;
  const double g = snapQ();
  if (g > 0 && !ui::ui.tmpl.Alt) return g * std::floor(p.beat / g + 0.5);
  return p.beat;
}

}  // namespace

void ceSplitCmd() {
  editable e = ceEditable();
  if (!e.ok) return;
  Clip& c = *e.c;
  std::optional<double> q;
  if (ce.view == "tracker")
    q = trk.row * trkRes();
  else if (ce.view == "roll")
    q = pointerBeat(c);
  if (!q) {
    if (auto [on, b] = cePlayBeat(&c); on) q = b;
  }
  if (!q) return base::notice("point at the notes or start the playhead to split");
  std::vector<size_t> which;
  std::vector<char> sel(c.notes.size(), 0);
  for (size_t i = 0; i < c.notes.size(); i++) {
    const bool s = c.notes[i].id && ce.sel.count(c.notes[i].id);
    sel[i] = s;
    if (s || ce.sel.empty()) which.push_back(i);
  }
  // A selection of notes that are all gone counts as none.
  if (which.empty())
    for (size_t i = 0; i < c.notes.size(); i++) which.push_back(i);
  if (song::splitNotes(c, which, *q, &sel) == 0) {
    char t[32];
    std::snprintf(t, sizeof t, "%.2f", *q);
    return base::notice(std::string("no note crosses ") + t);
  }
  song::noteIds(c.notes);
  ce.sel.clear();
  for (size_t i = 0; i < c.notes.size() && i < sel.size(); i++)
    if (sel[i]) ce.sel.insert(song::noteId(c.notes[i]));
  base::changeMark = true;
}

void ceJoinCmd() {
  editable e = ceEditable();
  if (!e.ok) return;
  const size_t before = e.c->notes.size();
  ceGlue(*e.c, buildRows(e.t, e.c.get(), false));
  if (e.c->notes.size() == before) base::notice("no notes to join");
}

}  // namespace edit
