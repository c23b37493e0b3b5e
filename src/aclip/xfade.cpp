// The crossfade items of an arrangement block's menu and the crossfade mark over a block.
#include <cmath>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "ui/kit.h"
#include "song/arrange.h"

namespace aclip {

// Builds the two crossfade rows of a block's menu and draws a small cross on a block that has a
// crossfade partner before it. A pair's length is kept in xf of its later block, so the start
// submenu edits the block itself and the end submenu edits the next one. Both submenus are
// registered through a hook under the names their rows carry in sub. A row that is not audio gets
// no items and no mark.
const int xfLengths[6] = {10, 5, 20, 50, 100, 200};

namespace {

bool audioRow(int row) {
  return row >= 0 && size_t(row) < song::tracks.size() && song::tracks[size_t(row)] && song::tracks[size_t(row)]->audio;
}

// One length row per menu length; the block's setting in force is marked "on".
views::MRows lengthRows(const song::PlacementP& target) {
  views::MRows rows;
  // A zero, negative or non-finite length counts as 10 ms, so the default row shows "on".
  const double now = target->xf > 0 && std::isfinite(target->xf) ? target->xf : 10;
  // The menu does not keep the block alive: a choice made after it is gone does nothing.
  std::weak_ptr<song::Placement> w = target;
  for (int n : xfLengths) {
    views::MItem it;
    it.label = std::to_string(n) + " ms" + (n == 10 ? " default" : "");
    it.act = std::to_string(n);
    if (std::fabs(now - n) < 1e-9) it.right = "on";
    it.run = [w, n] {
      if (auto p = w.lock()) {
        p->xf = n;
        base::changeMark = true;
      }
    };
    rows.push_back(std::move(it));
  }
  return rows;
}

}  // namespace

views::MRows xfItems(int row, const song::PlacementP& p) {
  views::MRows rows;
  if (!p || !audioRow(row)) return rows;
  song::PlacementP prev = song::xfPrev(row, *p), next = song::xfNext(row, *p);
  views::MItem a, b;
  a.label = "crossfade at start";
  a.sub = "xfade";
  a.disabled = !prev;
  b.label = "crossfade at end";
  b.sub = "xfade2";
  b.disabled = !next;
  if (prev && views::hooks.setSub) views::hooks.setSub("xfade", lengthRows(p));
  if (next && views::hooks.setSub) views::hooks.setSub("xfade2", lengthRows(next));
  rows.push_back(std::move(a));
  rows.push_back(std::move(b));
  return rows;
}

void xfDraw(ui::Ctx& c, int row, const song::Placement& p, double x, double y) {
  if (!audioRow(row) || !song::xfPrev(row, p)) return;
  c.StrokeStyle = ui::pal[5];
  c.LineWidth = 1;
  c.BeginPath();
  c.MoveTo(x + 54, y - 4);
  c.LineTo(x + 66, y);
  c.MoveTo(x + 54, y);
  c.LineTo(x + 66, y - 4);
  c.Stroke();
}

}  // namespace aclip
