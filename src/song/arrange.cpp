// Arranger positions: snap, block starts, which block sounds at a step, packed keys, labels and
// the snap setting.
#include <cmath>

#include "song/arrange.h"
#include "song/transport.h"

namespace song {

// Converts between absolute song positions in quarters and the bar-plus-offset form that blocks
// store, and answers which block covers a position. Pointer gestures go through snapArr and then
// setPosQ, while edits that cut blocks use pieceAt; lookups compare posQ plus the block's length.
// The snap setting shared by all of this lives in arrPg and is reached through the arrSnap
// reference.
arrPageT arrPg;

const std::vector<snapChoice> snapChoices = {{"bar", "bar"}, {"beat", "beat"}, {"8", "1/8"}, {"16", "1/16"}};

const char* const snapTip = "arranger snap: where blocks start, move, split and resize. hold alt for off the grid";

namespace {

double round4(double x) { return std::floor(x * 10000 + 0.5) / 10000; }

// floor(qBar(q) + 1e-9) as a bar index that stays an int for any finite position.
int barOf(double q) {
  double b = std::floor(qBar(q) + 1e-9);
  if (!(b == b)) return 0;
  return int(std::clamp(b, -1e6, 1e6));
}

}  // namespace

double gridAt(int bar) {
  if (arrSnap == "8") return 0.5;
  if (arrSnap == "16") return 0.25;
  Sig s = sigAt(bar);
  if (arrSnap == "beat") return 0.25 * (16 / s.den);
  return s.qpb;
}

double snapArr(bool alt, int mode, double q) {
  if (!(q > 0)) q = 0;  // also not a number
  if (std::isinf(q)) q = barQ(Bars);
  if (alt) return std::floor(q * 10000 + 0.5) / 10000;
  int c = barOf(q);
  double s = barQ(c), e = barQ(c + 1), g = gridAt(c);
  double k = (q - s) / g;
  double n = mode < 0 ? std::floor(k + 1e-9) : mode == 0 ? std::round(k) : std::ceil(k - 1e-9);
  return std::min(e, s + g * n);
}

double posQ(const Placement& p) { return barQ(p.bar) + p.in; }

void setPosQ(Placement& p, double q) {
  const double last = barQ(Bars - 1);
  if (!(q > 0)) q = 0;
  if (q > last) q = last;
  p.bar = barOf(q);
  p.in = round4(q - barQ(p.bar));
  if (p.in < 0.0001) p.in = 0;
  // An offset that rounds up to the bar's length becomes the start of the next bar, so one
  // position has one stored form.
  if (p.in > sigAt(p.bar).qpb - 0.0001) {
    p.bar++;
    p.in = 0;
  }
}

bool pieceAt(Placement& p, double q) {
  if (!(q > 0)) q = 0;
  if (!(q < barQ(Bars))) return false;
  p.bar = std::min(barOf(q), Bars - 1);
  double in = round4(q - barQ(p.bar));
  // Rounded down past the tolerance it would start inside what it was cut against.
  if (barQ(p.bar) + in < q - Eps) in += 0.0001;
  p.in = in < 0.0001 ? 0 : in;
  if (p.in > sigAt(p.bar).qpb - 0.0001) {
    p.bar++;
    p.in = 0;
  }
  // The carry above can reach Bars, so p may already be changed when this returns false.
  return p.bar < Bars;
}

PlacementP placeAtQ(int row, double q) {
  if (row < 0 || row >= int(places.size())) return nullptr;
  for (auto& p : places[size_t(row)]) {
    if (!p) continue;
    double s = posQ(*p), e = s + plen(row, *p);
    // Both ends shift by Eps, so where two blocks touch, the later one answers.
    if (s - Eps <= q && q < e - Eps) return p;
  }
  return nullptr;
}

PlacementP arrPlace(int row) {
  if (row < 0 || row >= int(places.size())) return nullptr;
  const double a = barQ(arrBar) + Step * stepInBar;
  for (auto& p : places[size_t(row)]) {
    if (!p) continue;
    double s = posQ(*p);
    // A block starting inside the step wins over one still sounding at the step's start.
    if (s > a + Eps && s < a + Step - Eps) return p;
  }
  return placeAtQ(row, a);
}

void mvTo(const mvT& m, bool alt, double y) {
  if (!m.p) return;
  // Compares with the press position rebuilt from q0 at 28 px a bar plus 4 px; a return there
  // restores s0 unsnapped.
  if (std::fabs(y - (28 * qBar(m.q0) + 4)) < 3) {
    setPosQ(*m.p, m.s0);
    return;
  }
  setPosQ(*m.p, snapArr(alt, 0, m.s0 + qAtY(y) - m.q0));
}

// Bar 2 with an offset of 1.5 packs to 2 × 65536 + 24 = 131096.
int64_t packKey(const Placement& p) {
  double in = std::clamp(std::isfinite(p.in) ? p.in : 0.0, 0.0, double(KeyBar - 1) / 16);
  return int64_t(p.bar) * KeyBar + std::llround(in * 16);
}

double keyBar(int64_t key) {
  int64_t b = key / KeyBar, r = key % KeyBar;
  // Division truncates toward zero, so key -1 needs this to become bar -1, remainder 65535.
  if (r < 0) {
    r += KeyBar;
    b--;
  }
  return qBar(barQ(int(std::clamp<int64_t>(b, -1000000, 1000000))) + 0.0625 * double(r));
}

// With 4/4 throughout, 5.75 gives "2.2.4".
std::string qLabel(double q) {
  if (!std::isfinite(q)) q = 0;
  int n = barOf(q);
  double a = barQ(n);
  double b = 0.25 * (16 / sigAt(n).den);
  double c = std::floor((q - a) / b + 0.000001);
  double s = 1 + std::floor((q - a - c * b) * 4 + 0.000001);
  return std::to_string(n + 1) + "." + std::to_string(int64_t(c) + 1) + "." + std::to_string(int64_t(s));
}

std::string snapText() {
  for (auto& c : snapChoices)
    if (arrSnap == c.key) return std::string("snap ") + c.label;
  return "snap bar";
}

std::vector<menuRow> snapRows() {
  std::vector<menuRow> out;
  out.push_back(mRow("arranger snap"));
  out.back().header = true;
  for (auto& c : snapChoices) {
    out.push_back(mRow(c.label, c.key));
    if (arrSnap == c.key) out.back().right = "on";
  }
  return out;
}

void snapPick(const std::string& act) {
  if (act.empty()) return;
  for (auto& c : snapChoices)
    if (act == c.key) arrSnap = act;
}

void songLoad(const base::Obj& project) {
  const base::Value* m = project.find("songMap");
  if (m && m->obj())
    songMapLoad(*m->obj());
  else
    songMapLoad(base::Obj{});
  // Reset first, because snapPick ignores unknown keys and would leave the previous project's
  // setting.
  arrSnap = "bar";
  if (const base::Value* s = project.find("arrSnap"))
    if (auto* t = std::get_if<std::string>(&s->v)) snapPick(*t);
}

}  // namespace song
