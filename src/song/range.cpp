// Range copy and paste: whole bars of every channel through the range clipboard.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "song/arrange.h"
#include "song/transport.h"

namespace song {

namespace {

// The loop range in order: a range stored backwards (an old file's start without its end) still
// names the same bars.
std::pair<int, int> loopRange() {
  int a = std::clamp(loopA, 0, Bars - 1), b = std::clamp(loopB, 0, Bars - 1);
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

void cutOut(int i, int from, int to) {
  if (i < 0 || i >= int(places.size()) || from > to) return;
  const double c = barQ(from), d = barQ(to + 1);
  Row out;
  for (auto& B : places[size_t(i)]) {
    if (!B) continue;
    const double s = posQ(*B), e = s + plen(i, *B);
    if (c >= e || d <= s) {
      out.push_back(B);
      continue;
    }
    if (s < c) {
      auto h = std::make_shared<Placement>(*B);
      h->ln = c - s;
      out.push_back(h);
    }
    if (d < e && to + 1 < Bars) {
      auto t = std::make_shared<Placement>();
      t->bar = to + 1;
      t->slot = B->slot;
      t->xf = B->xf;
      t->ln = e - d;
      t->off = B->off + (d - s);
      normOff(i, *t);
      out.push_back(t);
    }
  }
  places[size_t(i)] = std::move(out);
}

void copyRange(bool cut) {
  auto [c, b] = loopRange();
  rangeClip.clear();
  const double r0 = barQ(c), r1 = barQ(b + 1);
  for (size_t i = 0; i < tracks.size() && i < places.size(); i++)
    for (auto& B : places[i]) {
      if (!B) continue;
      const double s = posQ(*B), e = s + plen(int(i), *B);
      if (r0 >= e || r1 <= s) continue;
      const double m = std::max(s, r0), n = std::min(e, r1);
      const int mb = int(std::floor(qBar(m) + 1e-9));
      rangeItem it;
      it.id = ensureId(*tracks[i]);
      it.slot = B->slot;
      it.rel = mb - c;
      it.off = m - s + B->off;
      it.ln = n - m;
      it.in = m - barQ(mb);
      it.xf = B->xf;
      rangeClip.push_back(it);
    }
  rangeLen = b - c + 1;
  pastePos = b + 1;
  if (!cut) return;
  for (size_t i = 0; i < places.size(); i++) cutOut(int(i), c, b);
  pastePos = c;
  selPlace = {};
}

void pasteRange() {
  const int p = pastePos, k = rangeLen;
  if (rangeClip.empty() || p >= Bars || p < 0 || k < 1) return;
  std::unordered_map<int64_t, int> at;
  for (size_t i = 0; i < tracks.size(); i++) at[ensureId(*tracks[i])] = int(i);
  const int t = std::min(Bars - 1, p + k - 1);
  std::vector<char> cleared(tracks.size(), 0);
  for (auto& it : rangeClip) {
    auto f = at.find(it.id);
    if (f == at.end() || cleared[size_t(f->second)]) continue;
    cleared[size_t(f->second)] = 1;
    cutOut(f->second, p, t);
  }
  for (auto& it : rangeClip) {
    auto f = at.find(it.id);
    if (f == at.end()) continue;
    const int i = f->second;
    if (!slotClip(*tracks[size_t(i)], it.slot) || i >= int(places.size())) continue;
    const int bar = it.rel + p;
    if (bar >= Bars) continue;
    auto N = std::make_shared<Placement>();
    N->slot = it.slot;
    N->off = it.off;
    N->ln = it.ln;
    N->xf = it.xf;
    // An offset longer than a shorter target bar carries on into the next bar.
    if (!pieceAt(*N, barQ(bar) + it.in)) continue;
    normOff(i, *N);
    // Target bars shorter than the copied ones can make parts reach past the cleared range.
    trimPlaces(i, N);
  }
  loopA = p;
  loopB = t;
  pastePos = p + k;
  selPlace = {};
}

}  // namespace song
