// The lumen look: its saved form and reader, the 32 named looks, the 11 palettes, HSV colours
// and the random genome.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/random.h"
#include "builtin/visual/visual.h"

namespace visual {

namespace {

// Whole-number fields of a saved look: truncated toward zero, kept within what an int64 holds.
int64_t wholeOf(double v) {
  // NaN takes the low end, because NaN > 0 is false.
  if (!std::isfinite(v)) return v > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  double t = std::trunc(v);
  // Casting a double outside int64's range is undefined, so values close to the limits snap to the
  // limits before the cast.
  if (t >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (t <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return int64_t(t);
}

}  // namespace

base::ObjP xm2Look::obj() const {
  auto o = base::newObj();
  // 13 real fields, 4 whole ones, the palette and the seeds make 19. A new field needs a line here
  // and a row in xm2LookFrom's tables, or it is lost on reload.
  o->kv.reserve(19);
  auto put = [&](const char* k, base::Value v) { o->kv.push_back({k, std::move(v)}); };
  put("fa", fa), put("fb", fb), put("mix", mix), put("zoom", zoom), put("rot", rot);
  put("freq", freq), put("sym", sym), put("mir", mir), put("blur", blur), put("fh", fh);
  put("hs", hs), put("sat", sat), put("k", k);
  // Whole fields are saved as doubles, which are exact up to 2^53; the reader truncates them back.
  put("thick", double(thick)), put("inj", double(inj)), put("show", double(show)), put("n", double(n));
  put("pal", pal);
  auto l = base::newList();
  l->reserve(seeds.size());
  for (auto s : seeds) l->push_back(double(s));
  put("seeds", l);
  return o;
}

xm2Look xm2LookFrom(const base::Obj& o, const xm2Look& base) {
  // Works on a copy, so absent or unusable keys keep the base's values, and a caller may assign
  // the result to the very look it passed as base.
  xm2Look L = base.clone();
  struct F {
    const char* k;
    double xm2Look::*f;
  };
  // Pairs each saved key with the member it fills, so one loop handles all of them. The keys must
  // match those obj() writes.
  static const F floats[] = {{"fa", &xm2Look::fa},     {"fb", &xm2Look::fb},   {"mix", &xm2Look::mix},
                             {"zoom", &xm2Look::zoom}, {"rot", &xm2Look::rot}, {"freq", &xm2Look::freq},
                             {"sym", &xm2Look::sym},   {"mir", &xm2Look::mir}, {"blur", &xm2Look::blur},
                             {"fh", &xm2Look::fh},     {"hs", &xm2Look::hs},   {"sat", &xm2Look::sat},
                             {"k", &xm2Look::k}};
  for (const auto& f : floats)
    if (const auto* v = o.find(f.k))
      // A number the saved text could not hold (an overflowing literal) is no value.
      if (const double* d = v->num(); d && std::isfinite(*d)) L.*f.f = *d;
  struct I {
    const char* k;
    int64_t xm2Look::*f;
  };
  static const I ints[] = {{"thick", &xm2Look::thick}, {"inj", &xm2Look::inj}, {"show", &xm2Look::show},
                           {"n", &xm2Look::n}};
  // Fractions are cut toward zero, so 2.9 becomes 2. Infinities and NaN are let in here, since
  // wholeOf maps them to a limit.
  for (const auto& f : ints)
    if (const auto* v = o.find(f.k))
      if (const double* d = v->num()) L.*f.f = wholeOf(*d);
  // Counts and line widths drive loops and stroke sizes: a saved 1e9 star points or a line
  // thicker than the stage would stall every frame, so they are bounded here.
  L.n = std::clamp<int64_t>(L.n, 0, 64);
  L.thick = std::clamp<int64_t>(L.thick, 0, 16);
  // A name outside the palette table is ignored and the base's palette stays.
  if (const auto* v = o.find("pal"))
    if (const auto* s = v->str())
      if (xm2PalFind(*s)) L.pal = *s;
  if (const auto* v = o.find("seeds"))
    if (const auto* l = v->list()) {
      // A saved list replaces the base's seeds instead of adding to them. Entries that aren't
      // numbers or lie outside 0 to 20 are skipped, 3.7 counts as 3, and repeats are kept.
      L.seeds.clear();
      for (const auto& e : *l)
        if (const double* d = e.num())
          if (*d >= 0 && *d < 20) {
            L.seeds.push_back(int64_t(*d));
            // A list longer than every kind twice over draws nothing more that a shorter one
            // would not; the cap keeps a crafted list from costing a frame per entry.
            if (L.seeds.size() >= 64) break;
          }
      // A list without a usable entry, such as [25], becomes kind 0, so a look read from a list
      // has at least one shape to draw.
      if (L.seeds.empty()) L.seeds = {0};
    }
  return L;
}

rgb xm2HSV(double h, double s, double v) {
  // fmod keeps the sign of its input, so adding 1 and wrapping again brings negative hues into
  // range: -0.25 becomes 0.75.
  double hp = std::fmod(std::fmod(h, 1.0) + 1.0, 1.0);
  // An infinite or NaN hue comes out of fmod as NaN and is treated as 0.
  if (!std::isfinite(hp)) hp = 0;
  rgb out{};
  // One offset each for red, green and blue. With h = 0 and s = v = 1, k is 5, 3 and 1; the inner
  // term is then 0, 1 and 1, giving (1, 0, 0), pure red.
  const int ns[3] = {5, 3, 1};
  for (int i = 0; i < 3; i++) {
    double k = std::fmod(ns[i] + 6 * hp, 6.0);
    out[size_t(i)] = float(v - v * s * std::max(0.0, std::min({k, 4 - k, 1.0})));
  }
  return out;
}

// ---- palettes ----

const std::array<std::string, 11>& xm2PalNames() {
  // The order must match the colour table in xm2PalFind, which is looked up by the same index. The
  // random look also picks by position, so a reordering changes what a given draw yields.
  static const std::array<std::string, 11> n{"rain", "fire", "sea",    "acid",   "pastel", "mono",
                                             "candy", "sunset", "forest", "vapor", "gold"};
  return n;
}

// The match is exact, including case. The result points into a static table, so callers may keep
// it and must not free it; an unknown name gives null, which the look reader uses as its validity
// test.
const xm2Pal* xm2PalFind(std::string_view name) {
  static const std::array<xm2Pal, 11> p{{
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0, 0.33f, 0.67f}},
      {{0.5f, 0.25f, 0.1f}, {0.5f, 0.4f, 0.2f}, {1, 1, 1}, {0, 0.12f, 0.2f}},
      {{0.2f, 0.4f, 0.5f}, {0.3f, 0.4f, 0.4f}, {1, 1, 1}, {0.5f, 0.4f, 0.3f}},
      {{0.5f, 0.5f, 0.2f}, {0.5f, 0.5f, 0.5f}, {1, 1, 0.5f}, {0.3f, 0.2f, 0.1f}},
      {{0.8f, 0.7f, 0.8f}, {0.2f, 0.3f, 0.2f}, {1, 1, 1}, {0, 0.3f, 0.6f}},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}},
      {{0.6f, 0.4f, 0.6f}, {0.4f, 0.4f, 0.4f}, {2, 1, 1}, {0.5f, 0.2f, 0.25f}},
      {{0.6f, 0.3f, 0.3f}, {0.4f, 0.3f, 0.3f}, {1, 1, 1}, {0, 0.1f, 0.3f}},
      {{0.3f, 0.5f, 0.3f}, {0.3f, 0.4f, 0.2f}, {1, 1, 1}, {0.2f, 0.1f, 0.5f}},
      {{0.6f, 0.4f, 0.7f}, {0.4f, 0.4f, 0.3f}, {1, 1, 1}, {0.6f, 0.8f, 0.5f}},
      {{0.6f, 0.45f, 0.2f}, {0.4f, 0.35f, 0.2f}, {1, 1, 1}, {0, 0.05f, 0.1f}},
  }};
  const auto& n = xm2PalNames();
  for (size_t i = 0; i < n.size(); i++)
    if (n[i] == name) return &p[i];
  return nullptr;
}

// ---- named looks ----

xm2Patch xm2Mk(std::string name, const std::function<void(xm2Look&)>& set, double react,
               double motion, double trail, double warp) {
  // Starts from the default look with kind 0 as its seed, so a setter names only what differs. An
  // empty setter is allowed. The four numbers are stored as react, motion, trail, warp, the order
  // of the device's parameters.
  xm2Look L;
  L.seeds = {0};
  if (set) set(L);
  return {std::move(name), {react, motion, trail, warp}, std::move(L)};
}

const std::vector<xm2Patch>& xm2Patches() {
  using L = xm2Look;
  // Built once, on the first call. Positions carry meaning: entry 0 supplies a new device's
  // starting look and its defaults, and the instance's preset call selects by index, so inserting
  // a look in the middle shifts the ones after it.
  static const std::vector<xm2Patch> list = {
      xm2Mk("drift", [](L& l) { l.fb = 1, l.mix = 0.4, l.zoom = 1.02, l.rot = 0.006, l.fh = 0.004; }, 0.6, 0.5, 0.7, 0.5),
      xm2Mk("kaleido", [](L& l) {
        l.seeds = {2};
        l.fa = 5, l.fb = 2, l.mix = 0.3, l.zoom = 1.015, l.rot = 0.004, l.sym = 6, l.fh = 0.006, l.hs = 0.05, l.sat = 1;
      }, 0.6, 0.4, 0.75, 0.4),
      xm2Mk("flame", [](L& l) {
        l.seeds = {6};
        l.fa = 3, l.fb = 1, l.mix = 0.3, l.zoom = 1.004, l.rot = 0.002, l.freq = 0.6, l.blur = 1.2, l.thick = 1, l.show = 1;
      }, 0.5, 0.35, 0.85, 0.35),
      xm2Mk("ripple pond", [](L& l) {
        l.seeds = {1};
        l.fa = 2, l.zoom = 1.006, l.freq = 1.2, l.show = 1, l.pal = "sea";
      }, 0.6, 0.5, 0.7, 0.6),
      xm2Mk("hyperwarp", [](L& l) {
        l.seeds = {4};
        l.fb = 5, l.mix = 0.5, l.zoom = 1.045, l.rot = 0.01, l.fh = 0.008, l.hs = 0.06, l.inj = 3;
      }, 0.7, 0.7, 0.65, 0.5),
      xm2Mk("lava", [](L& l) {
        // The order matters: the device draws kind 3 first and kind 12 after it, a quarter turn
        // further in hue.
        l.seeds = {3, 12};
        l.fa = 4, l.fb = 3, l.mix = 0.5, l.zoom = 1, l.freq = 0.5, l.blur = 1.3, l.inj = 1, l.show = 1, l.pal = "fire";
      }, 0.5, 0.3, 0.85, 0.6),
      xm2Mk("aurora", [](L& l) {
        l.seeds = {5};
        l.fa = 3, l.fb = 9, l.mix = 0.4, l.zoom = 1.002, l.freq = 0.4, l.blur = 1.4, l.show = 5, l.pal = "sea";
      }, 0.5, 0.3, 0.85, 0.45),
      xm2Mk("mandala", [](L& l) {
        l.seeds = {1, 3};
        l.fa = 2, l.fb = 1, l.mix = 0.5, l.zoom = 1.012, l.rot = 0.005, l.sym = 8, l.fh = 0.005;
      }, 0.6, 0.45, 0.8, 0.4),
      xm2Mk("neon city", [](L& l) {
        l.seeds = {11};
        l.fa = 10, l.fb = 9, l.mix = 0.3, l.zoom = 1, l.mir = 1, l.show = 4;
      }, 0.6, 0.5, 0.6, 0.5),
      xm2Mk("storm", [](L& l) {
        l.seeds = {9};
        l.fa = 13, l.fb = 6, l.mix = 0.4, l.zoom = 1.008, l.inj = 3, l.show = 5, l.pal = "sea";
      }, 0.7, 0.5, 0.8, 0.6),
      xm2Mk("spirograph", [](L& l) {
        l.seeds = {7};
        l.fa = 7, l.zoom = 1.003, l.rot = 0.003, l.fh = 0.003, l.k = 0.37, l.thick = 1;
      }, 0.5, 0.4, 0.9, 0.2),
      xm2Mk("tiles", [](L& l) {
        l.seeds = {8};
        l.fa = 8, l.mix = 0.3, l.freq = 0.8, l.show = 3, l.n = 6, l.pal = "acid";
      }, 0.6, 0.5, 0.7, 0.5),
      xm2Mk("fountain", [](L& l) {
        l.seeds = {10};
        l.fa = 9, l.mix = 0.5, l.zoom = 1.005, l.show = 2, l.pal = "candy";
      }, 0.7, 0.5, 0.75, 0.4),
      xm2Mk("solar", [](L& l) {
        l.seeds = {12, 4};
        l.fa = 12, l.fb = 6, l.mix = 0.4, l.mir = 3, l.inj = 2, l.show = 1, l.pal = "fire";
      }, 0.6, 0.4, 0.8, 0.5),
      xm2Mk("spider web", [](L& l) {
        l.seeds = {13};
        l.fa = 1, l.fb = 7, l.mix = 0.5, l.rot = 0.004, l.show = 6, l.n = 7;
      }, 0.6, 0.4, 0.7, 0.4),
      xm2Mk("pastel dream", [](L& l) {
        l.seeds = {2, 3};
        l.fa = 3, l.fb = 10, l.mix = 0.4, l.zoom = 1, l.blur = 1.4, l.show = 1, l.pal = "pastel";
      }, 0.5, 0.3, 0.9, 0.5),
      xm2Mk("tunnel vision", [](L& l) {
        l.seeds = {8};
        l.fb = 12, l.mix = 0.3, l.zoom = 1.05, l.rot = 0.006, l.inj = 4, l.show = 4, l.n = 4, l.pal = "sea";
      }, 0.7, 0.6, 0.7, 0.4),
      xm2Mk("acid", [](L& l) {
        l.seeds = {0, 13};
        l.fa = 11, l.fb = 13, l.mix = 0.5, l.sym = 4, l.show = 2, l.pal = "acid";
      }, 0.7, 0.6, 0.75, 0.6),
      xm2Mk("bubble bath", [](L& l) {
        l.seeds = {15};
        l.fa = 15, l.fb = 2, l.mix = 0.3, l.zoom = 1.005, l.inj = 7, l.show = 1, l.pal = "pastel";
      }, 0.6, 0.4, 0.8, 0.5),
      xm2Mk("vortex", [](L& l) {
        l.seeds = {4, 12};
        l.fa = 14, l.mix = 0.3, l.inj = 8;
      }, 0.7, 0.6, 0.75, 0.5),
      xm2Mk("fisheye", [](L& l) { l.fa = 16, l.fb = 1, l.mix = 0.4, l.show = 9; }, 0.6, 0.5, 0.7, 0.6),
      xm2Mk("checkers", [](L& l) {
        l.seeds = {11};
        l.fa = 17, l.fb = 8, l.mix = 0.4, l.zoom = 1.008, l.inj = 9, l.show = 3, l.pal = "candy";
      }, 0.7, 0.5, 0.7, 0.5),
      xm2Mk("melt", [](L& l) {
        l.seeds = {16};
        l.fa = 19, l.fb = 3, l.mix = 0.4, l.zoom = 1, l.show = 1, l.pal = "fire";
      }, 0.5, 0.35, 0.85, 0.6),
      xm2Mk("cells", [](L& l) {
        l.seeds = {3};
        l.fa = 18, l.fb = 13, l.mix = 0.5, l.zoom = 1.004, l.inj = 6, l.show = 4, l.pal = "sea";
      }, 0.6, 0.4, 0.75, 0.4),
      xm2Mk("orrery", [](L& l) {
        l.seeds = {17};
        // Close enough to 1 for the music to carry it across: at react 0.6 and bass 0.8 the
        // picture step adds 0.006, making 1.003.
        l.fa = 1, l.fb = 10, l.mix = 0.5, l.zoom = 0.997, l.rot = 0.002;
      }, 0.6, 0.4, 0.8, 0.3),
      xm2Mk("rose window", [](L& l) {
        l.seeds = {18};
        l.fa = 12, l.fb = 2, l.mix = 0.3, l.sym = 6, l.show = 1, l.pal = "vapor";
      }, 0.6, 0.4, 0.8, 0.4),
      xm2Mk("thermal", [](L& l) {
        l.seeds = {1, 10};
        l.fa = 13, l.mix = 0.4, l.show = 7;
      }, 0.7, 0.5, 0.75, 0.5),
      xm2Mk("halftone", [](L& l) {
        l.seeds = {2};
        l.fa = 2, l.fb = 5, l.mix = 0.4, l.zoom = 1.015, l.show = 8, l.pal = "mono";
      }, 0.6, 0.5, 0.75, 0.5),
      xm2Mk("lissajous", [](L& l) {
        l.seeds = {14};
        l.fa = 7, l.zoom = 1.004, l.thick = 1, l.show = 10, l.n = 2;
      }, 0.5, 0.4, 0.9, 0.3),
      xm2Mk("eq ring", [](L& l) {
        l.seeds = {19};
        l.fb = 14, l.mix = 0.3, l.zoom = 1.015, l.inj = 10, l.show = 1, l.pal = "sunset";
      }, 0.7, 0.5, 0.7, 0.4),
      xm2Mk("starfield", [](L& l) {
        l.seeds = {3};
        // The largest zoom in the table. At this patch's react of 0.7, full bass and full flash
        // add 0.0098 and 0.0175, reaching 1.0873, just under the 1.09 limit in xm2Dev::frame. With
        // react at 1 the limit cuts in.
        l.zoom = 1.06, l.inj = 8;
      }, 0.7, 0.7, 0.5, 0.3),
      xm2Mk("gold dust", [](L& l) {
        l.seeds = {6, 16};
        l.fa = 13, l.fb = 15, l.mix = 0.5, l.zoom = 1.003, l.show = 5, l.pal = "gold";
      }, 0.5, 0.35, 0.85, 0.5),
  };
  return list;
}

// ---- random looks ----

int64_t xm2Draw::below(int64_t m) const {
  // An empty range gives 0 without using up a draw.
  if (m <= 0) return 0;
  double x = U() * double(m);
  // The negated test sends NaN to 0 along with negative numbers, before the cast.
  if (!(x >= 0)) return 0;
  // With m = 20 a draw of 0.5 gives 10. The min keeps a source that returns exactly 1 at 19, so
  // the result can index a table of m entries.
  return std::min(m - 1, int64_t(x));
}

xm2Draw xm2Shared() { return {[] { return base::rnd(); }}; }

// Low and high for react, motion, trail and warp, in the order of the device's parameters. They
// are narrower than the 0 to 1 the panel accepts, so a random look avoids the extremes.
const std::array<std::array<double, 2>, 4> xm2Ranges{{{0.4, 0.85}, {0.25, 0.75}, {0.55, 0.9}, {0.25, 0.7}}};
// xm2Dev::randomize draws its index with a fixed 16, so the size here and the number there must
// change together.
const std::array<std::string, 16> xm2Words{"tidal", "halo",  "nebula", "mantra", "plasma", "vortex",
                                           "lotus", "nova",  "prism",  "dream",  "cosmo",  "zenith",
                                           "fractal", "helix", "ripple", "quasar"};

xm2Look xm2Genome(const xm2Draw& r) {
  xm2Look L;
  xm2GenomeInto(L, r);
  return L;
}

void xm2GenomeInto(xm2Look& L, const xm2Draw& r) {
  // Every field is drawn, so the look's old values do not matter; its seeds list keeps its
  // storage.
  L.pal.clear();
  // One to three seeds.
  const int64_t count = 1 + r.below(3);
  L.seeds.clear();
  // Distinct kinds in the order drawn. A source that keeps repeating itself would never end the
  // redraws, so after a bounded number of them the next free kind upward is taken instead.
  while (int64_t(L.seeds.size()) < count) {
    int64_t s = r.below(20);
    auto has = [&](int64_t x) { return std::find(L.seeds.begin(), L.seeds.end(), x) != L.seeds.end(); };
    // With 7 already taken and a source stuck on 7, 64 redraws fail and the step upward yields 8.
    // At most two of the 20 kinds are taken at this point, so a free one is found.
    for (int tries = 0; has(s) && tries < 64; tries++) s = r.below(20);
    while (has(s)) s = (s + 1) % 20;
    L.seeds.push_back(s);
  }
  L.fa = double(r.below(20));
  L.fb = double(r.below(20));
  L.mix = r.U();
  L.freq = 0.3 + 1.3 * r.U();
  L.blur = 0.6 + 0.9 * r.U();
  L.fh = -0.007 + 0.014 * r.U();
  L.hs = 0.01 + 0.07 * r.U();
  // Drawn here but used two lines later, after the thickness and palette draws. Moving the call
  // down to its use would shift the sequence and change the look a given source produces; uk below
  // is the same.
  double us = r.U();
  L.thick = 1 + r.below(3);
  // The bound comes from the name list itself, so a palette added there can be drawn without a
  // change here.
  L.pal = xm2PalNames()[size_t(r.below(int64_t(xm2PalNames().size())))];
  L.sat = 0.5 + 0.5 * us;
  double uk = r.U();
  L.n = 3 + r.below(6);
  L.k = 0.2 + 0.6 * uk;
  // The first draw picks the direction, the second the amount. One time in five the zoom lies
  // between 0.985 and 1, otherwise between 1 and 1.04: draws of 0.1 and 0.5 give 0.9925.
  L.zoom = r.U() < 0.2 ? 0.985 + 0.015 * r.U() : 1 + 0.04 * r.U();
  // Three times in ten there is no rotation; otherwise it falls evenly on both sides of 0, up to
  // 0.012.
  L.rot = !(r.U() < 0.3) ? -0.012 + 0.024 * r.U() : 0;
  static const double syms[5] = {3, 4, 5, 6, 8};
  // The second draw happens only when the first succeeds, so the number of draws differs from look
  // to look. The bound 5 is the length of syms.
  L.sym = r.U() < 0.25 ? syms[r.below(5)] : 0;
  L.mir = r.U() < 0.35 ? double(1 + r.below(3)) : 0;
  L.inj = r.U() < 0.5 ? 1 + r.below(10) : 0;
  // 0 can come from either branch, since below(11) includes it: its chance is 0.3 + 0.7/11, about
  // 0.36.
  L.show = !(r.U() < 0.3) ? r.below(11) : 0;
}

}  // namespace visual
