// The bar ruler's markers: rows, the tooltip, dragging a marker and clicking it to play.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/jobs.h"
#include "song/arrange.h"
#include "song/transport.h"

namespace song {

namespace {

locMarkP markAt(int bar) {
  for (auto& m : locMarks)
    if (m && m->bar == bar) return m;
  return nullptr;
}

}  // namespace

// Rows are 28 pixels high and start at y = 4, so y = 65 gives floor(61 / 28) = 2, the third bar.
// The upper limit is applied while the value is still a double, so a huge y cannot overflow the
// int.
int rulerRow(double y) {
  double r = std::floor((y - 4) / 28);
  if (!(r > 0)) return 0;  // also not a number
  return int(std::min(r, double(Bars - 1)));
}

std::string rulerTip() {
  // Written as a negation so that a hover position that is not a number also gives no tip.
  if (!(rulerHoverY >= 0)) return "";
  const int r = rulerRow(rulerHoverY);
  Sig s = sigAt(r);
  std::string t = "bar " + std::to_string(r + 1) + " · " + sigText(s.num, s.den);
  locMarkP m = markAt(r);
  if (m) t += " · " + m->name;
  if (m) return t + ". click to jump here, drag to move the marker, right click to rename or delete it";
  return t + ". click to play from here, drag at the right edge for the loop, right click for markers and the time signature";
}

// True only when a marker was grabbed, left of x = 22. Whether the press is a click or a drag
// stays open until `rulerUp` reads `moved`.
bool rulerDown(double x, double y) {
  const int r = rulerRow(y);
  locMarkP m = markAt(r);
  if (!m || !(x < 22)) return false;
  markDrag = markDragT{m, r, false};
  return true;
}

void rulerMove(double y) {
  rulerHoverY = y;
  if (!markDrag || !markDrag->m) return;
  const int r = rulerRow(y);
  // A bar that holds another marker is passed over: the dragged one waits at its last free bar and
  // lands again once the pointer reaches another.
  if (r == markDrag->m->bar || markAt(r)) return;
  markDrag->m->bar = r;
  markDrag->moved = true;
}

void rulerUp(bool cancel) {
  if (!markDrag) return;
  markDragT d = std::move(*markDrag);
  // The drag is taken out and cleared before the calls below, so they run with no drag pending.
  markDrag.reset();
  // `moved` stays set even if the marker came back to its first bar, so such a drag does not start
  // playback.
  if (d.moved)
    markClean();
  else if (!cancel && d.m)
    resumeAt(d.m->bar);
}

std::vector<menuRow> rulerRows(int bar, bool tempoLane) {
  const bool mark = bool(markAt(bar));
  bool sig = false;
  for (auto& m : sigMarks) sig = sig || m.bar == bar;
  std::vector<menuRow> out;
  out.push_back(mRow("bar " + std::to_string(bar + 1)));
  out.back().header = true;
  if (mark) {
    out.push_back(mRow("rename marker", "ren"));
    out.push_back(mRow("delete marker", "delm"));
  } else {
    out.push_back(mRow("add marker", "add"));
  }
  out.push_back(mRow("previous marker", "prev", markTarget(-1) < 0));
  out.push_back(mRow("next marker", "next", markTarget(1) < 0));
  out.push_back(mRow(""));
  out.back().sep = true;
  out.push_back(mRow("time signature"));
  out.back().sub = "sig";
  out.push_back(mRow("remove time signature change", "delsig", !sig));
  out.push_back(mRow(""));
  out.back().sep = true;
  out.push_back(mRow(tempoLane ? "remove automation: tempo" : "automate tempo", "tempo"));
  return out;
}

// Returns the marker whose name is to be edited, for "add" and "ren"; null for other actions and
// when "ren" finds no marker.
locMarkP rulerAct(int bar, const std::string& act) {
  if (act == "add") {
    auto m = std::make_shared<locMark>(locMark{bar, markFree()});
    locMarks.push_back(m);
    markClean();
    return m;
  }
  if (act == "ren") return markAt(bar);
  if (act == "delm") {
    std::erase(locMarks, markAt(bar));
    markClean();
  } else if (act == "prev" || act == "next") {
    markJump(act == "prev" ? -1 : 1);
  } else if (act == "delsig") {
    delSigMark(bar);
  }
  return nullptr;
}

// Trims and lowercases the text, "  Verse 2 " becoming "verse 2"; blank text keeps the old name.
void markRenamed(const locMarkP& m, const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) b--;
  if (a == b || !m) return;
  std::string t = text.substr(a, b - a);
  for (auto& ch : t) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  // Compares the record itself, so a marker deleted since the rename began is left alone.
  if (markAt(m->bar) != m) return;
  m->name = t;
  base::changeMark = true;
}

}  // namespace song
