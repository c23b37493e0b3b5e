// The lumen's looks: the named table and the palettes against their transcription, the saved
// form and its reader, HSV colours and the genome's draws.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <set>

#include "base/random.h"
#include "builtin/visual/visual.h"

using namespace visual;

namespace {

// Text that does not parse gives a null pointer. The named-look and round-trip tests dereference
// the result at once, so they rely on their text being valid JSON, while ReaderCases asserts the
// pointer first.
base::ObjP parse(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  return ok ? v.objP() : nullptr;
}

// One row of the named-look table: the four values, the seeds and the fields that differ.
struct Row {
  const char* name;
  double r, m, t, w;
  // Kept apart from diff, because the table test assigns the seeds after the other fields have
  // been read.
  std::vector<int64_t> seeds;
  const char* diff;  // the saved form of the fields that differ, as JSON
};

// The table is built on the first call and shared afterwards. Row order matters: the test below
// compares row i with patch i, and other tests take looks by position, such as 0 for "drift", 5
// for "lava" and 30 for "starfield". A new look therefore goes in at the same place in both lists,
// and one put in the middle shifts those numbers.
const std::vector<Row>& rows() {
  static const std::vector<Row> t = {
      {"drift", .6, .5, .7, .5, {0}, R"({"fb":1,"mix":0.4,"zoom":1.02,"rot":0.006,"fh":0.004})"},
      {"kaleido", .6, .4, .75, .4, {2}, R"({"fa":5,"fb":2,"mix":0.3,"zoom":1.015,"rot":0.004,"sym":6,"fh":0.006,"hs":0.05,"sat":1})"},
      {"flame", .5, .35, .85, .35, {6}, R"({"fa":3,"fb":1,"mix":0.3,"zoom":1.004,"rot":0.002,"freq":0.6,"blur":1.2,"thick":1,"show":1})"},
      {"ripple pond", .6, .5, .7, .6, {1}, R"({"fa":2,"zoom":1.006,"freq":1.2,"show":1,"pal":"sea"})"},
      {"hyperwarp", .7, .7, .65, .5, {4}, R"({"fb":5,"mix":0.5,"zoom":1.045,"rot":0.01,"fh":0.008,"hs":0.06,"inj":3})"},
      {"lava", .5, .3, .85, .6, {3, 12}, R"({"fa":4,"fb":3,"mix":0.5,"zoom":1,"freq":0.5,"blur":1.3,"inj":1,"show":1,"pal":"fire"})"},
      {"aurora", .5, .3, .85, .45, {5}, R"({"fa":3,"fb":9,"mix":0.4,"zoom":1.002,"freq":0.4,"blur":1.4,"show":5,"pal":"sea"})"},
      {"mandala", .6, .45, .8, .4, {1, 3}, R"({"fa":2,"fb":1,"mix":0.5,"zoom":1.012,"rot":0.005,"sym":8,"fh":0.005})"},
      {"neon city", .6, .5, .6, .5, {11}, R"({"fa":10,"fb":9,"mix":0.3,"zoom":1,"mir":1,"show":4})"},
      {"storm", .7, .5, .8, .6, {9}, R"({"fa":13,"fb":6,"mix":0.4,"zoom":1.008,"inj":3,"show":5,"pal":"sea"})"},
      {"spirograph", .5, .4, .9, .2, {7}, R"({"fa":7,"zoom":1.003,"rot":0.003,"fh":0.003,"k":0.37,"thick":1})"},
      {"tiles", .6, .5, .7, .5, {8}, R"({"fa":8,"mix":0.3,"freq":0.8,"show":3,"n":6,"pal":"acid"})"},
      {"fountain", .7, .5, .75, .4, {10}, R"({"fa":9,"mix":0.5,"zoom":1.005,"show":2,"pal":"candy"})"},
      {"solar", .6, .4, .8, .5, {12, 4}, R"({"fa":12,"fb":6,"mix":0.4,"mir":3,"inj":2,"show":1,"pal":"fire"})"},
      {"spider web", .6, .4, .7, .4, {13}, R"({"fa":1,"fb":7,"mix":0.5,"rot":0.004,"show":6,"n":7})"},
      {"pastel dream", .5, .3, .9, .5, {2, 3}, R"({"fa":3,"fb":10,"mix":0.4,"zoom":1,"blur":1.4,"show":1,"pal":"pastel"})"},
      {"tunnel vision", .7, .6, .7, .4, {8}, R"({"fb":12,"mix":0.3,"zoom":1.05,"rot":0.006,"inj":4,"show":4,"n":4,"pal":"sea"})"},
      {"acid", .7, .6, .75, .6, {0, 13}, R"({"fa":11,"fb":13,"mix":0.5,"sym":4,"show":2,"pal":"acid"})"},
      {"bubble bath", .6, .4, .8, .5, {15}, R"({"fa":15,"fb":2,"mix":0.3,"zoom":1.005,"inj":7,"show":1,"pal":"pastel"})"},
      {"vortex", .7, .6, .75, .5, {4, 12}, R"({"fa":14,"mix":0.3,"inj":8})"},
      {"fisheye", .6, .5, .7, .6, {0}, R"({"fa":16,"fb":1,"mix":0.4,"show":9})"},
      {"checkers", .7, .5, .7, .5, {11}, R"({"fa":17,"fb":8,"mix":0.4,"zoom":1.008,"inj":9,"show":3,"pal":"candy"})"},
      {"melt", .5, .35, .85, .6, {16}, R"({"fa":19,"fb":3,"mix":0.4,"zoom":1,"show":1,"pal":"fire"})"},
      {"cells", .6, .4, .75, .4, {3}, R"({"fa":18,"fb":13,"mix":0.5,"zoom":1.004,"inj":6,"show":4,"pal":"sea"})"},
      {"orrery", .6, .4, .8, .3, {17}, R"({"fa":1,"fb":10,"mix":0.5,"zoom":0.997,"rot":0.002})"},
      {"rose window", .6, .4, .8, .4, {18}, R"({"fa":12,"fb":2,"mix":0.3,"sym":6,"show":1,"pal":"vapor"})"},
      {"thermal", .7, .5, .75, .5, {1, 10}, R"({"fa":13,"mix":0.4,"show":7})"},
      {"halftone", .6, .5, .75, .5, {2}, R"({"fa":2,"fb":5,"mix":0.4,"zoom":1.015,"show":8,"pal":"mono"})"},
      {"lissajous", .5, .4, .9, .3, {14}, R"({"fa":7,"zoom":1.004,"thick":1,"show":10,"n":2})"},
      {"eq ring", .7, .5, .7, .4, {19}, R"({"fb":14,"mix":0.3,"zoom":1.015,"inj":10,"show":1,"pal":"sunset"})"},
      {"starfield", .7, .7, .5, .3, {3}, R"({"zoom":1.06,"inj":8})"},
      {"gold dust", .5, .35, .85, .5, {6, 16}, R"({"fa":13,"fb":15,"mix":0.5,"zoom":1.003,"show":5,"pal":"gold"})"},
  };
  return t;
}

TEST(LumenLooks, NamedLooksEqualTheTable) {
  const auto& P = xm2Patches();
  // This has to stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(P.size(), rows().size());
  for (size_t i = 0; i < P.size(); i++) {
    const Row& r = rows()[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(P[i].name, r.name);
    // The four values are compared exactly, with no tolerance, so both tables must hold literals
    // that give the same doubles.
    EXPECT_EQ(P[i].p, (std::array<double, 4>{r.r, r.m, r.t, r.w}));
    // Every named look is the default look with the row's fields laid over it.
    xm2Look want = xm2LookFrom(*parse(r.diff), xm2Look{});
    // No diff string has a "seeds" key, so the reader leaves the default list [0] in place and the
    // row's own list replaces it here. For "lava" that turns [0] into [3, 12].
    want.seeds = r.seeds;
    EXPECT_EQ(P[i].v, want);
  }
}

TEST(LumenLooks, DefaultLookAndStarfieldKeepsTheDefaults) {
  xm2Look d;
  // This pins the whole saved text: which keys are written, their order and how numbers are
  // printed. A new field, a changed default or a reordered key shows up here first.
  EXPECT_EQ(base::toJSON(base::Value(d.obj())),
            R"({"fa":0,"fb":0,"mix":0,"zoom":1.01,"rot":0,"freq":1,"sym":0,"mir":0,"blur":1,"fh":0,"hs":0.03,"sat":0.9,"k":0.4,"thick":2,"inj":0,"show":0,"n":5,"pal":"rain","seeds":[0]})");
  // Patch 30 is "starfield", whose row names just zoom and inj. The fields fa, fb and mix must
  // therefore still hold the default 0, and the seeds come from the row.
  const auto& s = xm2Patches()[30];
  EXPECT_EQ(s.v.fa, 0);
  EXPECT_EQ(s.v.fb, 0);
  EXPECT_EQ(s.v.mix, 0);
  EXPECT_EQ(s.v.seeds, (std::vector<int64_t>{3}));
  // The named looks' seed lists are their own: a clone changed leaves the table alone.
  xm2Look c = xm2Patches()[0].v.clone();
  // Growing the clone's list must not reach the shared table. If the two shared one list, patch 0
  // would now read [0, 9] and later tests that use the table would see it.
  c.seeds.push_back(9);
  EXPECT_EQ(xm2Patches()[0].v.seeds, (std::vector<int64_t>{0}));
}

TEST(LumenLooks, PalettesEqualTheTable) {
  struct P {
    const char* n;
    // Twelve numbers in four groups of three, in the order a, b, c, d. For "sea" the last group
    // .5, .4, .3 is what d must hold.
    float v[12];
  };
  const P t[] = {
      {"rain", {.5f, .5f, .5f, .5f, .5f, .5f, 1, 1, 1, 0, .33f, .67f}},
      {"fire", {.5f, .25f, .1f, .5f, .4f, .2f, 1, 1, 1, 0, .12f, .2f}},
      {"sea", {.2f, .4f, .5f, .3f, .4f, .4f, 1, 1, 1, .5f, .4f, .3f}},
      {"acid", {.5f, .5f, .2f, .5f, .5f, .5f, 1, 1, .5f, .3f, .2f, .1f}},
      {"pastel", {.8f, .7f, .8f, .2f, .3f, .2f, 1, 1, 1, 0, .3f, .6f}},
      {"mono", {.5f, .5f, .5f, .5f, .5f, .5f, .5f, .5f, .5f, 0, 0, 0}},
      {"candy", {.6f, .4f, .6f, .4f, .4f, .4f, 2, 1, 1, .5f, .2f, .25f}},
      {"sunset", {.6f, .3f, .3f, .4f, .3f, .3f, 1, 1, 1, 0, .1f, .3f}},
      {"forest", {.3f, .5f, .3f, .3f, .4f, .2f, 1, 1, 1, .2f, .1f, .5f}},
      {"vapor", {.6f, .4f, .7f, .4f, .4f, .3f, 1, 1, 1, .6f, .8f, .5f}},
      {"gold", {.6f, .45f, .2f, .4f, .35f, .2f, 1, 1, 1, 0, .05f, .1f}},
  };
  ASSERT_EQ(xm2PalNames().size(), std::size(t));
  for (size_t i = 0; i < std::size(t); i++) {
    SCOPED_TRACE(t[i].n);
    // The position is checked as well as the name, so the list of palette names has a fixed order.
    EXPECT_EQ(xm2PalNames()[i], t[i].n);
    const xm2Pal* p = xm2PalFind(t[i].n);
    // Ends the test before a null result is dereferenced in the loop below.
    ASSERT_TRUE(p);
    for (size_t k = 0; k < 3; k++) {
      // Group g of the row starts at index 3 * g, so a reads 0 to 2, b reads 3 to 5, c reads 6 to
      // 8 and d reads 9 to 11. Both sides are floats made from short literals, so exact equality
      // is enough.
      EXPECT_EQ(p->a[k], t[i].v[k]);
      EXPECT_EQ(p->b[k], t[i].v[3 + k]);
      EXPECT_EQ(p->c[k], t[i].v[6 + k]);
      EXPECT_EQ(p->d[k], t[i].v[9 + k]);
    }
  }
  // Letter case counts: "rain" is in the table but "Rain" is not, and a name that is not found
  // gives a null pointer rather than a fallback palette.
  EXPECT_EQ(xm2PalFind("Rain"), nullptr);
  EXPECT_EQ(xm2PalFind(""), nullptr);
}

TEST(LumenLooks, ReaderCases) {
  // "lava" differs from the default look in the fields that matter here: palette "fire" instead of
  // "rain", zoom 1 instead of 1.01, seeds [3, 12] instead of [0]. A case can thus tell a value
  // kept from the base from one reset to the default.
  xm2Look base = xm2Patches()[5].v;  // "lava": palette "fire", seeds [3, 12]
  struct C {
    const char* what;
    const char* json;
    std::function<void(const xm2Look&)> check;
  };
  // The cases fix the reader's rules. A value of the wrong type keeps the base's value.
  // Whole-number fields drop their fraction, so 4.7 gives 4 and -2.9 gives -2, and n is held to
  // 0..64. Seeds are filtered one by one: of [3, 25, -1, 7.9], 3 stays, 25 and -1 fall outside
  // 0..19, and 7.9 becomes 7. A list with nothing usable gives [0], but a value that is no list
  // leaves [3, 12].
  const std::vector<C> cases = {
      {"seeds filtered and truncated", R"({"seeds":[3,25,-1,7.9]})", [](const xm2Look& l) { EXPECT_EQ(l.seeds, (std::vector<int64_t>{3, 7})); }},
      {"empty seeds", R"({"seeds":[]})", [](const xm2Look& l) { EXPECT_EQ(l.seeds, (std::vector<int64_t>{0})); }},
      {"only bad seeds", R"({"seeds":["a",20,25,-1,true]})", [](const xm2Look& l) { EXPECT_EQ(l.seeds, (std::vector<int64_t>{0})); }},
      {"seeds not a list", R"({"seeds":4})", [](const xm2Look& l) { EXPECT_EQ(l.seeds, (std::vector<int64_t>{3, 12})); }},
      {"unknown palette", R"({"pal":"nope"})", [](const xm2Look& l) { EXPECT_EQ(l.pal, "fire"); }},
      {"palette not a text", R"({"pal":3})", [](const xm2Look& l) { EXPECT_EQ(l.pal, "fire"); }},
      {"known palette", R"({"pal":"gold"})", [](const xm2Look& l) { EXPECT_EQ(l.pal, "gold"); }},
      {"show truncated", R"({"show":4.7})", [](const xm2Look& l) { EXPECT_EQ(l.show, 4); }},
      {"negative truncated toward zero", R"({"inj":-2.9})", [](const xm2Look& l) { EXPECT_EQ(l.inj, -2); }},
      {"zoom as text ignored", R"({"zoom":"2"})", [](const xm2Look& l) { EXPECT_EQ(l.zoom, 1); }},
      {"first duplicate wins", R"({"fa":7,"fa":9})", [](const xm2Look& l) { EXPECT_EQ(l.fa, 7); }},
      {"out-of-range float taken", R"({"zoom":3.5,"freq":1e308})", [](const xm2Look& l) { EXPECT_EQ(l.zoom, 3.5); EXPECT_EQ(l.freq, 1e308); }},
      {"huge count bounded", R"({"n":1e9})", [](const xm2Look& l) { EXPECT_EQ(l.n, 64); }},
      {"negative count bounded", R"({"n":-5})", [](const xm2Look& l) { EXPECT_EQ(l.n, 0); }},
      {"huge thickness bounded", R"({"thick":1e300})", [](const xm2Look& l) { EXPECT_EQ(l.thick, 16); }},
      {"missing keys change nothing", R"({})", [base = xm2Patches()[5].v](const xm2Look& l) { EXPECT_EQ(l, base); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = parse(c.json);
    // The parser must accept each text, the one with the repeated "fa" key included, before the
    // reader's own rules can be tested.
    ASSERT_TRUE(o);
    c.check(xm2LookFrom(*o, base));
  }
}

TEST(LumenLooks, BigPaletteTextAndLongSeedListsAreHarmless) {
  auto o = base::newObj();
  // A palette name of 1048576 characters matches no entry, so the look keeps "rain" from the base.
  o->Set("pal", std::string(1 << 20, 'x'));
  auto l = base::newList();
  // The numbers run 0 to 19 and start over, so each of the 10000 entries is a valid seed and the
  // filter alone would not shorten the list. Only a cap on its length brings it down to 64 or
  // fewer.
  for (int i = 0; i < 10000; i++) l->push_back(double(i % 20));
  o->Set("seeds", l);
  xm2Look r = xm2LookFrom(*o, xm2Look{});
  EXPECT_EQ(r.pal, "rain");
  EXPECT_LE(r.seeds.size(), 64u);
  EXPECT_EQ(r.seeds[0], 0);
  // Entry 19 still being 19 shows that the cap keeps the front of the list in its order.
  EXPECT_EQ(r.seeds[19], 19);
}

TEST(LumenLooks, SavedFormRoundTripsOverAnyBase) {
  // A fixed seed, so the same 200 looks are drawn on each run.
  base::rndSeed(11);
  for (int i = 0; i < 200; i++) {
    xm2Look a = xm2Genome();
    // The base cycles through the 32 named looks, whose values differ from the drawn look. If
    // obj() left a field out, the base's value would show through and the comparison would fail.
    xm2Look other = xm2Patches()[size_t(i % 32)].v;
    EXPECT_EQ(xm2LookFrom(*a.obj(), other), a);
    // The text written reads back to the same text.
    std::string t = base::toJSON(base::Value(a.obj()));
    // This goes from text to look and back to text, starting from the default look. It compares
    // the texts, so printing a number, reading it and printing it again must not change a digit.
    EXPECT_EQ(base::toJSON(base::Value(xm2LookFrom(*parse(t), xm2Look{}).obj())), t);
  }
}

TEST(LumenLooks, HsvCases) {
  struct C {
    // The hue is in turns, not degrees: 0 is red, 1/3 green and 2/3 blue. With s at 0 the hue has
    // no effect, so even 3.25 gives plain grey. For {0.75, 0.5, 1} the hue lies halfway between
    // blue and magenta: blue is 1, green falls to 1 - 0.5 = 0.5, and red is halfway between them
    // at 0.75.
    double h, s, v;
    rgb want;
  };
  const C cases[] = {
      {0, 1, 1, {1, 0, 0}},        {1.0 / 3, 1, 1, {0, 1, 0}}, {2.0 / 3, 1, 1, {0, 0, 1}},
      {0.5, 1, 0.5, {0, .5, .5}},  {0.2, 0, 0.7, {.7f, .7f, .7f}}, {3.25, 0, 0.3, {.3f, .3f, .3f}},
      {1.0 / 6, 1, 1, {1, 1, 0}},  {0.75, 0.5, 1, {.75f, .5f, 1}},
  };
  for (const auto& c : cases) {
    rgb g = xm2HSV(c.h, c.s, c.v);
    // Hues such as 1.0 / 3 are not exact in binary, so the channels are compared with a small
    // tolerance.
    for (size_t k = 0; k < 3; k++) EXPECT_NEAR(g[k], c.want[k], 1e-6) << c.h << " " << c.s << " " << c.v;
  }
  // Any hue wraps, negative ones included.
  for (double h : {-0.25, -3.1, 7.4, 1e6 + 0.3})
    for (size_t k = 0; k < 3; k++)
      EXPECT_NEAR(xm2HSV(h, 0.8, 0.9)[k], xm2HSV(h - std::floor(h), 0.8, 0.9)[k], 1e-5) << h;
  // Here exact equality can be asked for: -0.25 - floor(-0.25) is -0.25 + 1 = 0.75 with no
  // rounding in binary.
  EXPECT_EQ(xm2HSV(-0.25, 0.8, 0.9), xm2HSV(0.75, 0.8, 0.9));
  // A NaN hue has no place on the colour circle, but the channels must still come out as finite
  // numbers.
  for (float c : xm2HSV(NAN, 1, 1)) EXPECT_TRUE(std::isfinite(c));
}

// A source that replays a list of uniform numbers, then repeats its last.
xm2Draw replay(std::vector<double> v) {
  // The queue and the last value sit behind shared pointers, so copies of the returned source go
  // on from the same place instead of each replaying the list from the start. It also lets the
  // lambda pop from the queue without being mutable.
  auto q = std::make_shared<std::deque<double>>(v.begin(), v.end());
  // Calling back() on an empty vector is undefined, so an empty list replays 0.
  auto lastV = std::make_shared<double>(v.empty() ? 0 : v.back());
  return {[q, lastV] {
    if (q->empty()) return *lastV;
    double x = q->front();
    q->pop_front();
    return x;
  }};
}

TEST(LumenGenome, AllZeroSource) {
  xm2Look l = xm2Genome(replay({0}));
  xm2Look want;
  want.seeds = {0};
  // A draw of 0 gives the lower end of many ranges: freq 0.3, blur 0.6, fh -0.007, hs 0.01. Not so
  // for rot, which comes out 0 although values down to -0.012 are allowed.
  want.fa = 0, want.fb = 0, want.mix = 0, want.freq = 0.3, want.blur = 0.6, want.fh = -0.007, want.hs = 0.01;
  want.thick = 1, want.pal = "rain", want.sat = 0.5, want.n = 3, want.k = 0.2, want.zoom = 0.985, want.rot = 0;
  // With draws of 0, sym, mir and inj come out set, and with draws near 1 the next test finds them
  // at 0. Low draws switch these on and high draws leave them off.
  want.sym = 3, want.mir = 1, want.inj = 1, want.show = 0;
  EXPECT_EQ(l, want);
}

TEST(LumenGenome, AlmostOneSourceEndsItsSeedDraws) {
  // The count draw gives 3 and then the same largest kind every time: the draws still end.
  const double hi = 0.999999;
  xm2Look l = xm2Genome(replay({hi}));
  EXPECT_EQ(l.seeds.size(), 3u);
  // The source keeps giving kind 19, since 0.999999 * 20 is 19.99998, yet three different seeds
  // must come out. A loop that just redraws on a duplicate would never finish here.
  EXPECT_EQ(std::set<int64_t>(l.seeds.begin(), l.seeds.end()).size(), 3u);
  EXPECT_EQ(l.seeds[0], 19);
  // The pair of checks holds the value just under the open upper end: 0.985 + 0.055 * 0.999999 is
  // about 1.03999995, above 1.0399 but below 1.04.
  EXPECT_LT(l.zoom, 1.04);
  EXPECT_GT(l.zoom, 1.0399);
  EXPECT_LT(l.rot, 0.012);
  EXPECT_GT(l.rot, 0.0119);
  EXPECT_EQ(l.sym, 0);
  EXPECT_EQ(l.mir, 0);
  EXPECT_EQ(l.inj, 0);
  EXPECT_EQ(l.show, 10);
  EXPECT_EQ(l.pal, "gold");
  EXPECT_EQ(l.n, 8);
  EXPECT_EQ(l.thick, 3);
  // A source giving 19, 18, 17 for the seeds after the count.
  xm2Look m = xm2Genome(replay({hi, 19.5 / 20, 18.5 / 20, 17.5 / 20, 0.1}));
  EXPECT_EQ(m.seeds, (std::vector<int64_t>{19, 18, 17}));
}

TEST(LumenGenome, RangesOverManyDraws) {
  base::rndSeed(5);
  std::set<std::string> pals;
  for (int i = 0; i < 3000; i++) {
    xm2Look l = xm2Genome();
    ASSERT_GE(l.seeds.size(), 1u);
    ASSERT_LE(l.seeds.size(), 3u);
    // A set drops duplicates, so equal sizes mean that no look carries the same seed twice.
    EXPECT_EQ(std::set<int64_t>(l.seeds.begin(), l.seeds.end()).size(), l.seeds.size());
    for (auto s : l.seeds) EXPECT_TRUE(s >= 0 && s < 20);
    EXPECT_TRUE(l.fa >= 0 && l.fa <= 19 && l.fa == std::floor(l.fa));
    // The upper ends of the continuous ranges are open, while the whole-number fields further down
    // include their largest value.
    EXPECT_TRUE(l.freq >= 0.3 && l.freq < 1.6);
    EXPECT_TRUE(l.blur >= 0.6 && l.blur < 1.5);
    EXPECT_TRUE(l.fh >= -0.007 && l.fh < 0.007);
    EXPECT_TRUE(l.hs >= 0.01 && l.hs < 0.08);
    EXPECT_TRUE(l.sat >= 0.5 && l.sat < 1);
    EXPECT_TRUE(l.k >= 0.2 && l.k < 0.8);
    EXPECT_TRUE(l.zoom >= 0.985 && l.zoom < 1.04);
    EXPECT_TRUE(l.rot >= -0.012 && l.rot < 0.012);
    // The value 7 is not among the allowed ones, nor are 1 and 2, so a plain range check would be
    // too weak here.
    EXPECT_TRUE(l.sym == 0 || l.sym == 3 || l.sym == 4 || l.sym == 5 || l.sym == 6 || l.sym == 8);
    EXPECT_TRUE(l.mir >= 0 && l.mir <= 3);
    EXPECT_TRUE(l.inj >= 0 && l.inj <= 10);
    EXPECT_TRUE(l.show >= 0 && l.show <= 10);
    EXPECT_TRUE(l.n >= 3 && l.n <= 8);
    EXPECT_TRUE(l.thick >= 1 && l.thick <= 3);
    EXPECT_TRUE(xm2PalFind(l.pal));
    pals.insert(l.pal);
  }
  // Each of the 11 palettes must turn up at least once in the 3000 looks, which catches a draw
  // that cannot reach the last entry.
  EXPECT_EQ(pals.size(), 11u);
}

}  // namespace
