// The sound summary line above the rack: one short word per block in signal order, the voice
// count first and a "/" where the voices meet, each block word a hit region. Main thread.
#include <algorithm>
#include <cmath>

#include "builtin/blocks/blocks.h"

namespace blocks {

// Turns the rack into a line of words and lays it out. summaryWords collects the voice count, the
// voice chain, the "/" and the shared chain, with soundWord giving a block's text; placeWords then
// sets positions and registers hit regions. The voice count here follows the same table and
// rounding as voiceCfg in the engine, so the two must change together.
int polyCount(const xwState& s) {
  static const int c[5] = {1, 2, 4, 6, 8};
  bool f = false;
  double v = s.Keys ? s.Keys->get("voices", f) : 0.75;
  if (!f) v = 0.75;
  return c[int(xwNear(4 * std::clamp(std::isfinite(v) ? v : 0.75, 0.0, 1.0)))];
}

namespace {
std::string pctText(double x) {
  double n = xwNear(100 * x);
  // Converting a non-finite double to an integer is undefined, so such a value shows as 0%.
  return std::to_string(int64_t(std::isfinite(n) ? n : 0)) + "%";
}
}  // namespace

std::string soundWord(const xwRack& r, const xwNode& b) {
  auto v = [&](const char* k) {
    bool f = false;
    double x = b.get(k, f);
    return f ? x : 0.0;
  };
  const std::string& t = b.T;
  if (t == "fold") return "fold " + r.xwFmt(b, "fold");
  if (t == "verb") return "room " + pctText(v("mix"));
  if (t == "wave") return xwShapeNames[int(xwNear(3 * std::clamp(v("shape"), 0.0, 1.0)))];
  if (t == "noise") return r.xwFmt(b, "color") + " noise";
  if (t == "width") return "width " + r.xwFmt(b, "width");
  if (t == "delay") return "echo " + r.xwFmt(b, "time");
  if (t == "drive") return "drive " + pctText(v("drive"));
  if (t == "chorus") return "chorus " + pctText(v("mix"));
  // The same curve as in pFilter, without key tracking or modulation: a cut of 0.5 reads as about
  // 632 Hz.
  if (t == "filter") return std::string(xwFilterModes[xwIdx(4, v("mode"))]) + " " + xwHzf(20 * std::pow(1000.0, v("cut")));
  return t;
}

namespace {
// Columns of a split are joined by "+"; empty ones are skipped first, so no stray "+" appears. A
// split inside a column shows just its type.
void chainWords(const xwRack& r, const std::vector<xwNodeP>& list, std::vector<xwWord>& out) {
  for (auto& b : list) {
    if (!b) continue;
    if (b->T != "split") {
      out.push_back({soundWord(r, *b), b->ID});
      continue;
    }
    bool first = true;
    for (auto& col : b->Cols) {
      if (col.empty()) continue;
      if (!first) out.push_back({"+", ""});
      first = false;
      for (auto& x : col)
        if (x) out.push_back({x->T == "split" ? x->T : soundWord(r, *x), x->ID});
    }
  }
}
}  // namespace

std::vector<xwWord> summaryWords(const xwRack& r) {
  std::vector<xwWord> w;
  int n = polyCount(r.st);
  w.push_back({n == 1 ? "mono" : std::to_string(n) + " voices", r.st.Keys ? r.st.Keys->ID : ""});
  chainWords(r, r.st.Voice, w);
  w.push_back({"/", ""});
  chainWords(r, r.st.Shared, w);
  return w;
}

std::vector<xwWord> placeWords(const xwRack& r, xwView& v) {
  std::vector<xwWord> out;
  double x = 16;
  for (auto& w : summaryWords(r)) {
    double tw = labelW(w.text);
    // Stops at the first word that would pass the right edge; skipping it instead would let later
    // words close the gap and misstate the chain.
    if (x + tw > 882) break;
    // The separators have an empty id and so get no hit region.
    if (!w.id.empty()) {
      xwHit h;
      h.kind = "word";
      h.id = w.id;
      addHit(v, h, x - 2, 10, tw + 4, 16);
    }
    w.x = x;
    out.push_back(w);
    x += tw + 12;
  }
  return out;
}

}  // namespace blocks
