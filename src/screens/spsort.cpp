// Splash animations: bars sorted by six algorithms, an isometric field of columns, and a turning
// Penrose tiling.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/random.h"
#include "screens/spsort.h"

namespace screens {

// Runs three animations, each a set of callbacks around one shared state. The sorting one runs the
// whole sort in advance on a copy, recording each comparison, swap and write, then replays that
// list on the visible bars at a steady pace. The columns ease towards heights made of noise, the
// mouse and a press, and are painted back to front. The tiling is subdivided once at the start,
// then turned, zoomed and coloured in each frame.
const char* const sortNames[6] = {"insertion", "quick", "merge", "heap", "shell", "cocktail"};

namespace {

// Sorts v and logs every step. All changes to v must go through swap or write, or the replay by
// sortApply would end in a different order; at reads without logging.
struct recorder {
  std::vector<double> v;
  // The first number is the kind: 0 compares a and b, 1 swaps them, 2 writes the value to a.
  std::vector<sortOp> ops;
  void compare(int i, int j) { ops.push_back({0, i, j, 0}); }
  void swap(int i, int j) {
    ops.push_back({1, i, j, 0});
    std::swap(v[size_t(i)], v[size_t(j)]);
  }
  void write(int i, double x) {
    ops.push_back({2, i, 0, x});
    v[size_t(i)] = x;
  }
  double at(int i) const { return v[size_t(i)]; }
  int n() const { return int(v.size()); }

  // Insertion sort over elements g apart; g = 1 is the plain one. The j >= g test keeps j - g from
  // going below 0.
  void gapped(int g) {
    for (int i = g; i < n(); i++)
      for (int j = i; j >= g;) {
        compare(j - g, j);
        if (at(j) < at(j - g)) {
          swap(j - g, j);
          j -= g;
        } else {
          break;
        }
      }
  }
  // The last element is the pivot, and [lo, store) holds what is smaller than it. Swapping the
  // pivot to store puts it in its final place, so neither call includes it. The ranges passed on
  // may be empty, which the first test catches.
  void quick(int lo, int hi) {
    if (hi <= lo) return;
    int store = lo;
    for (int i = lo; i < hi; i++) {
      compare(hi, i);
      if (at(i) < at(hi)) swap(i, store++);
    }
    swap(store, hi);
    quick(lo, store - 1);
    quick(store + 1, hi);
  }
  void merge(int lo, int hi) {
    if (hi - lo < 1) return;
    int mid = (lo + hi) / 2;
    merge(lo, mid);
    merge(mid + 1, hi);
    std::vector<double> out;
    int i = lo, j = mid + 1;
    while (i <= mid && j <= hi) {
      compare(i, j);
      // Taking the left one on a tie keeps equal values in order.
      if (at(i) <= at(j))
        out.push_back(at(i++));
      else
        out.push_back(at(j++));
    }
    while (i <= mid) out.push_back(at(i++));
    while (j <= hi) out.push_back(at(j++));
    // Written back only once the merge is complete, as the loops above still read both halves from
    // v.
    for (size_t k = 0; k < out.size(); k++) write(lo + int(k), out[k]);
  }
  // Moves c down a max-heap over 0..last until neither child is larger. Both children must already
  // be heaps.
  void sift(int c, int last) {
    for (;;) {
      int l = 2 * c + 1;
      if (l > last) return;
      compare(l, c);
      int big = at(c) < at(l) ? l : c;
      int r = 2 * c + 2;
      if (r <= last) {
        compare(r, big);
        if (at(big) < at(r)) big = r;
      }
      if (big == c) return;
      swap(c, big);
      c = big;
    }
  }
};

}  // namespace

// Takes the values by copy, so the caller's stay unsorted for the replay. An unknown name gives an
// empty list.
std::vector<sortOp> sortRecord(const std::string& name, std::vector<double> values) {
  recorder r;
  r.v = std::move(values);
  int n = r.n();
  if (name == "insertion") {
    r.gapped(1);
  } else if (name == "shell") {
    // For n = 150 the gaps are 75, 34, 15, 6 and 2, then 2 / 2.2 truncates to 0. The pass with gap
    // 1 after the loop is what guarantees a sorted result.
    for (int g = n / 2; g > 0; g = int(g / 2.2)) r.gapped(g);
    r.gapped(1);
  } else if (name == "quick") {
    r.quick(0, n - 1);
  } else if (name == "merge") {
    r.merge(0, n - 1);
  } else if (name == "heap") {
    // Builds the heap from the last parent up to the root, then repeatedly swaps the largest value
    // to the end and repairs the shorter heap before it.
    for (int c = n / 2 - 1; c >= 0; c--) r.sift(c, n - 1);
    for (int i = n - 1; i >= 1; i--) {
      r.swap(0, i);
      r.sift(0, i - 1);
    }
  } else if (name == "cocktail") {
    // The pass up carries the largest value to hi and the pass down the smallest to lo, so both
    // ends close in by one each round. Once they meet nothing is swapped, which also ends the
    // loop.
    int lo = 0, hi = n - 1;
    for (;;) {
      bool swapped = false;
      for (int j = lo; j < hi; j++) {
        r.compare(j, j + 1);
        if (r.at(j) > r.at(j + 1)) {
          r.swap(j, j + 1);
          swapped = true;
        }
      }
      for (int k = hi - 1; k >= lo + 1; k--) {
        r.compare(k - 1, k);
        if (r.at(k - 1) > r.at(k)) {
          r.swap(k - 1, k);
          swapped = true;
        }
      }
      lo++;
      hi--;
      if (!swapped) break;
    }
  }
  // A member of a local object is copied on return unless moved.
  return std::move(r.ops);
}

// Must change v just as the recorder's swap and write do. Comparisons change nothing.
void sortApply(std::vector<double>& v, const sortOp& o) {
  if (o.k == 1) std::swap(v[size_t(o.a)], v[size_t(o.b)]);
  if (o.k == 2) v[size_t(o.a)] = o.v;
}

splashT spSort() {
  struct S {
    std::vector<double> v;
    int alg = 0;
    std::vector<sortOp> ops;
    size_t cur = 0;
    // speed is in operations per second, acc holds the operations due but not yet played, and fin
    // is the time the replay ended, or -1 until then.
    double speed = 0, acc = 0, fin = -1, bw = spW / 150;
    std::vector<char> written = std::vector<char>(150), compared = std::vector<char>(150);
  };
  auto s = std::make_shared<S>();
  auto restart = [](S& st, int idx) {
    st.v.resize(150);
    for (int k = 1; k <= 150; k++) st.v[size_t(k - 1)] = k / 150.0;
    // A Fisher-Yates shuffle: each place swaps with one at or below it, itself included.
    for (size_t i = st.v.size() - 1; i > 0; i--) std::swap(st.v[i], st.v[size_t(base::rndInt(int64_t(i) + 1))]);
    st.alg = idx;
    st.ops = sortRecord(sortNames[idx], st.v);
    st.cur = 0;
    st.acc = 0;
    st.fin = -1;
    // Sets the pace from the length of the list, so each algorithm takes about 7 seconds: 7000
    // operations play at 1000 a second.
    st.speed = double(st.ops.size()) / 7;
  };
  restart(*s, int(base::rndInt(6)));
  // The first run starts a quarter done.
  for (; s->cur < s->ops.size() / 4; s->cur++) sortApply(s->v, s->ops[s->cur]);
  splashT a;
  a.down = [s, restart](double, double) { restart(*s, (s->alg + 1) % 6); };
  a.draw = [s, restart](ui::Ctx& c, double t, double dt) {
    static const ui::Font f{true, 11, 0, false};
    auto& m = spMouse;
    // Cleared each frame, so the colours mark only what this frame touched.
    std::fill(s->written.begin(), s->written.end(), 0);
    std::fill(s->compared.begin(), s->compared.end(), 0);
    if (s->cur < s->ops.size()) {
      // The mouse sets the pace, from 0.2 times at the left edge to 2.7 at the right.
      double fac = m.in ? 0.2 + 2.5 * m.x / spW : 1;
      s->acc += dt * s->speed * fac;
      // The fraction left in acc carries over: 16.7 operations due play 16 and leave 0.7 for the
      // next frame.
      while (s->acc >= 1 && s->cur < s->ops.size()) {
        s->acc -= 1;
        const sortOp& o = s->ops[s->cur++];
        sortApply(s->v, o);
        if (o.k == 0) {
          s->compared[size_t(o.a)] = s->compared[size_t(o.b)] = 1;
        } else {
          s->written[size_t(o.a)] = 1;
          if (o.k == 1) s->written[size_t(o.b)] = 1;
        }
      }
    } else if (s->fin == -1) {
      s->fin = t;
    }
    if (s->fin > 0 && t - s->fin > 2.5) restart(*s, (s->alg + 1) % 6);
    // -99 is more than 5 bars from any index, so without the mouse no bar is lit as near it.
    double hov = m.in ? std::trunc(m.x / s->bw) : -99;
    for (int i = 0; i < 150; i++) {
      double v = s->v[size_t(i)];
      const char* col = s->written[size_t(i)]                                   ? "#2D6FD6"
                        : s->compared[size_t(i)]                                ? "#FF5A00"
                        : s->fin > 0 && i < 150 * (t - s->fin) / 1.2            ? "#2FA86B"
                        : i == hov                                              ? "#F2F2F0"
                        : std::fabs(i - hov) > 5                                ? (v > 0.66 ? "#555555" : "#333333")
                                                                                : "#BDBDBA";
      double x = s->bw * (i + 0.5);
      spSeg(col, x, spH / 2 - 260 * v, x, spH / 2 + 260 * v);
    }
    spFlush(c, 2);
    char label[64];
    std::snprintf(label, sizeof label, "%s sort   %d/%d", sortNames[s->alg], int(std::min(s->cur, s->ops.size())),
                  int(s->ops.size()));
    c.drawText(label, f, "#555555", "left", 16, spH - 16);
  };
  return a;
}

namespace {
struct isoPt {
  double x, y;
};
// Projects field coordinates to the surface: u runs down to the right, w down to the left, and z
// lifts straight up. One step is 22 across and 11 down.
isoPt iso(double u, double w, double z) { return {spW / 2 + 22 * (u - w), 40 + 11 * (u + w) - z}; }
}  // namespace

splashT spBlocks() {
  struct S {
    std::vector<double> h = std::vector<double>(484, 0.0);
    spPress wave;
  };
  auto s = std::make_shared<S>();
  splashT a;
  a.down = [s](double x, double y) {
    s->wave.start(x, y);
  };
  a.draw = [s](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    s->wave.expire(t, 3);
    for (int r = 0; r < 22; r++)
      for (int col = 0; col < 22; col++) {
        isoPt p = iso(col + 0.5, r + 0.5, 0);
        double g = 14 + 46 * std::max(0.0, 0.3 + spNoise(0.25 * col, 0.25 * r, 0.35 * t));
        if (m.in) {
          // Weighting the vertical distance makes the raised area wider than high, to suit the
          // tilted field.
          double dy = 1.6 * (p.y - m.y);
          g += 120 * std::exp(-((p.x - m.x) * (p.x - m.x) + dy * dy) / 9000);
        }
        if (s->wave.on) {
          double age = t - s->wave.t;
          double d = std::hypot(p.x - s->wave.x, 1.6 * (p.y - s->wave.y));
          // A ridge spreading at 300 pixels a second. Its height fades to zero at 3 seconds, when
          // expire ends the wave, so it goes without a jump.
          g += 60 * std::exp(-(d - 300 * age) * (d - 300 * age) / 1500) * std::max(0.0, 1 - age / 3);
        }
        double& h = s->h[size_t(col + 22 * r)];
        h += (1 - std::exp(-8 * dt)) * (g - h);
      }
    c.LineWidth = 1;
    c.LineJoin = "round";
    // Columns with equal col + r lie on one level, so going by d from 0 to 21 + 21 = 42 paints
    // from back to front. Each black silhouette then hides the lines of the columns behind it.
    for (int d = 0; d <= 42; d++)
      for (int col = 0; col < 22; col++) {
        int r = d - col;
        if (r < 0 || r > 21) continue;
        double h = s->h[size_t(col + 22 * r)];
        isoPt TB = iso(col, r, h), TR = iso(col + 1, r, h), TF = iso(col + 1, r + 1, h), TL = iso(col, r + 1, h);
        isoPt GR = iso(col + 1, r, 0), GF = iso(col + 1, r + 1, 0), GL = iso(col, r + 1, 0);
        c.BeginPath();
        spPoly(c, {TB.x, TB.y, TR.x, TR.y, GR.x, GR.y, GF.x, GF.y, GL.x, GL.y, TL.x, TL.y});
        c.FillStyle = "#000000";
        c.Fill();
        c.BeginPath();
        c.MoveTo(TR.x, TR.y);
        c.LineTo(GR.x, GR.y);
        c.LineTo(GF.x, GF.y);
        c.LineTo(GL.x, GL.y);
        c.LineTo(TL.x, TL.y);
        c.MoveTo(TF.x, TF.y);
        c.LineTo(GF.x, GF.y);
        c.StrokeStyle = h > 95 ? "#2D6FD6" : "#333333";
        c.Stroke();
        c.BeginPath();
        spPoly(c, {TB.x, TB.y, TR.x, TR.y, TF.x, TF.y, TL.x, TL.y});
        c.StrokeStyle = h > 95                                 ? "#F2F2F0"
                        : spHash(13.0 * col + 7.0 * r) < 0.012 ? "#FF5A00"
                        : h > 55                               ? "#BDBDBA"
                                                               : "#555555";
        c.Stroke();
      }
  };
  return a;
}

// Starts from ten triangles with 36-degree tips round the origin and splits them seven times in
// the golden ratio. Kind 0 gives two triangles and kind 1 three, so 10 become 20, then 50, and
// 6100 at the end.
std::vector<penTri> penroseTiles() {
  std::vector<penTri> tris;
  for (int i = 0; i < 10; i++) {
    penTri t;
    t.k = 0;
    t.a = {0, 0};
    t.b = {std::cos(M_PI * (2 * i - 1) / 10), std::sin(M_PI * (2 * i - 1) / 10)};
    t.c = {std::cos(M_PI * (2 * i + 1) / 10), std::sin(M_PI * (2 * i + 1) / 10)};
    // Mirrors every second triangle so that neighbours match along their common edge; without it
    // the splits would not meet.
    if (i % 2 == 0) std::swap(t.b, t.c);
    tris.push_back(t);
  }
  const double inv = 0.6180339887498948;
  auto lerp = [](ui::pt p, ui::pt q, double f) { return ui::pt{p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f}; };
  for (int n = 0; n < 7; n++) {
    std::vector<penTri> next;
    next.reserve(tris.size() * 3);
    for (auto& t : tris) {
      if (t.k == 0) {
        ui::pt P = lerp(t.a, t.b, inv);
        // The order of the corners matters: the first is the tip between the two equal sides, and
        // the next round splits by it.
        next.push_back({0, t.c, P, t.b});
        next.push_back({1, P, t.c, t.a});
      } else {
        ui::pt Q = lerp(t.b, t.a, inv), R = lerp(t.b, t.c, inv);
        next.push_back({1, R, t.c, t.a});
        next.push_back({1, Q, R, t.b});
        next.push_back({0, R, Q, t.a});
      }
    }
    tris.swap(next);
  }
  for (auto& t : tris) {
    t.cx = (t.a.x + t.b.x + t.c.x) / 3;
    t.cy = (t.a.y + t.b.y + t.c.y) / 3;
  }
  return tris;
}

splashT spPenrose() {
  struct S {
    std::vector<penTri> tris = penroseTiles();
    double rot = 0;
    spPress ring;
    // Kept between frames so its storage is reused.
    std::vector<double> fill;
  };
  auto s = std::make_shared<S>();
  splashT a;
  a.down = [s](double x, double y) {
    s->ring.start(x, y);
  };
  a.draw = [s](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    s->rot += 0.015 * dt;
    s->ring.expire(t, 2.5);
    double z = 720 * (1.15 + 0.15 * std::sin(0.12 * t)), co = std::cos(s->rot), si = std::sin(s->rot);
    auto map = [&](double x, double y) { return ui::pt{spW / 2 + z * (x * co - y * si), spH / 2 + z * (x * si + y * co)}; };
    s->fill.clear();
    for (auto& tr : s->tris) {
      ui::pt cpt = map(tr.cx, tr.cy);
      // Tiles are dropped by their centre, so the 40-pixel margin keeps those that only partly
      // reach the surface.
      if (cpt.x < -40 || cpt.y < -40 || cpt.x > spW + 40 || cpt.y > spH + 40) continue;
      const char* col = tr.k == 0 ? "#1B1B1B" : "#333333";
      double n = spNoise(0.006 * cpt.x, 0.006 * cpt.y, 0.25 * t);
      if (tr.k == 1 && n > 0.55) col = "#555555";
      if (m.in) {
        double d = std::hypot(cpt.x - m.x, cpt.y - m.y);
        if (d < 45)
          col = "#BDBDBA";
        else if (d < 90)
          col = "#555555";
      }
      // Checked last, so the ring overrides the mouse and noise colours. It is 44 pixels wide and
      // grows by 360 a second.
      if (s->ring.on && std::fabs(std::hypot(cpt.x - s->ring.x, cpt.y - s->ring.y) - 360 * (t - s->ring.t)) < 22) col = "#FF5A00";
      ui::pt A = map(tr.a.x, tr.a.y), B = map(tr.b.x, tr.b.y), C = map(tr.c.x, tr.c.y);
      if (tr.k == 1 && n > 0.35 && n < 0.5) s->fill.insert(s->fill.end(), {A.x, A.y, B.x, B.y, C.x, C.y});
      // The side from B to C is left out: there two mirrored triangles join into one rhombus.
      spSeg(col, C.x, C.y, A.x, A.y);
      spSeg(col, A.x, A.y, B.x, B.y);
    }
    c.BeginPath();
    // Six numbers make one triangle. All are filled as one path before spFlush, so the fill does
    // not cover the lines.
    for (size_t i = 0; i + 5 < s->fill.size(); i += 6) spPoly(c, s->fill.data() + i, 6);
    c.FillStyle = "#1B1B1B";
    c.Fill();
    spFlush(c, 1);
  };
  return a;
}

}  // namespace screens
