// The pets' genes, names, crossing, kinship, saved form and reader, and the colour and point
// helpers of the pen: as tables of cases, and against a Python model (the crosses' draws
// replayed there).
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <sstream>

#include "base/random.h"
#include "builtin/visual/pet.h"
#include "builtin/visual/ref_run.h"

using namespace visual;

namespace {

// Text that does not parse gives a null pointer, so a caller with doubtful input must check before
// dereferencing, as ReaderCases does.
base::ObjP parse(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  return ok ? v.objP() : nullptr;
}

// Each test starts from reset state, a fixed width and a fixed seed, so its random draws do not
// depend on which tests ran before.
struct Genes : ::testing::Test {
  void SetUp() override {
    xm3Reset();
    // SizesAndNewPets relies on this width: it expects new pets between 120 and 866 - 120 = 746.
    xm3W = 866;
    base::rndSeed(3);
  }
  // Clearing the state also drops a draw function a test has set. Those functions capture the
  // test's locals by reference and would dangle if a failed ASSERT returned before the test's own
  // reset.
  void TearDown() override { xm3St = {}; }
};

TEST_F(Genes, SeededGeneratorAndHash) {
  auto r = xm3Rng(0);
  // Exact values are pinned because genomes and names are built from this stream; a change in the
  // generator would change the pet that belongs to a seed.
  EXPECT_DOUBLE_EQ(r(), 0.26642920868471265);
  auto a = xm3Rng(12345), b = xm3Rng(12345);
  for (int i = 0; i < 100; i++) {
    double x = a();
    EXPECT_EQ(x, b());
    EXPECT_TRUE(x >= 0 && x < 1);
  }
  EXPECT_EQ(xm3Hash("du-2"), 0x9cf3f8adu);
  EXPECT_EQ(xm3Hash(""), 2166136261u);
}

TEST_F(Genes, ChannelAdults) {
  struct C {
    const char* code;
    const char* name;
  };
  {
    // Genome and name come from one generator, in this order. Drawing the name first would take
    // numbers meant for the genome and change both.
    auto r = xm3Rng(xm3Hash("du-2"));
    xm3Gene g = xm3Genome(r);
    EXPECT_EQ(xm3Name(r), "wamo");
    EXPECT_NEAR(g.Hue, 156.66, 0.005);
    EXPECT_EQ(g.Eyes, 2);
    EXPECT_STREQ(xm3Tops[size_t(g.Top)], "horns");
    EXPECT_STREQ(xm3Pats[size_t(g.Pat)], "stripes");
  }
  {
    auto r = xm3Rng(xm3Hash("xz-2"));
    // The genome is thrown away here, but drawing it moves the generator on to where the name
    // begins.
    xm3Genome(r);
    EXPECT_EQ(xm3Name(r), "zubo");
  }
  // The same seed always gives the same genome and name.
  auto r1 = xm3Rng(77), r2 = xm3Rng(77);
  EXPECT_EQ(xm3Genome(r1), xm3Genome(r2));
  EXPECT_EQ(xm3Name(r1), xm3Name(r2));
}

// One stream feeds all 2000 rounds, with a name drawn after each genome, so the ranges are checked
// over many generator states and not just at fresh seeds.
TEST_F(Genes, GenomeRanges) {
  auto r = xm3Rng(5);
  for (int i = 0; i < 2000; i++) {
    xm3Gene g = xm3Genome(r);
    ASSERT_TRUE(g.Hue >= 0 && g.Hue < 360);
    ASSERT_TRUE(g.BW >= 70 && g.BW < 120);
    ASSERT_TRUE(g.Eyes >= 1 && g.Eyes <= 3);
    ASSERT_TRUE(g.Top >= 0 && g.Top <= 5);
    ASSERT_TRUE(g.Legs == 0 || g.Legs == 2 || g.Legs == 4);
    ASSERT_TRUE(g.Pat >= 0 && g.Pat <= 3);
    ASSERT_LT(g.PSeed, 1000000u);
    std::string n = xm3Name(r);
    ASSERT_TRUE(n.size() == 4 || n.size() == 6) << n;
  }
}

// A record is refused only when its gene is unusable as a whole; odd values inside a gene of
// sufficient length are wrapped, capped or replaced, and the pet still loads.
TEST_F(Genes, ReaderCases) {
  auto room = std::make_shared<xm3Room>();
  // Nineteen values in the order geneList writes them. Counting from 0, Sq is at 4, Eyes at 12,
  // Top at 13, Legs at 14, Pat at 17 and PSeed at 18; the cases below alter single places of this
  // list.
  const std::string g19 = "[10,0.7,90,80,3,0.1,10,0.4,20,0.5,0.5,0.4,2,3,2,1,1,2,4242]";
  struct C {
    std::string json;
    std::function<void(const xm3PetP&)> check;
  };
  // Eighteen gene values are too few, while a twentieth is ignored. Indices wrap: with six tops, 7
  // becomes 1; with four patterns, 5 becomes 1 and -1 becomes 3. A stage wraps over three, so -7
  // becomes 2, but 1e300 falls back to 0. Names hold at most 32 bytes and are cut between
  // characters: after 31 letters a two-byte character would end at byte 33, so it is dropped
  // whole.
  const std::vector<C> cases = {
      {R"({"gene":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]})", [](const xm3PetP& p) { EXPECT_FALSE(p); }},
      {R"({"gene":"x"})", [](const xm3PetP& p) { EXPECT_FALSE(p); }},
      {R"({"gene":[10,0.7,90,80,3,0.1,10,0.4,20,0.5,0.5,0.4,2,3,2,1,1,2,4242,99]})",
       [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_EQ(p->g.PSeed, 4242u); }},
      {R"({"gene":[10,0.7,90,80,3,0.1,10,0.4,20,0.5,0.5,0.4,2,7,2,1,1,5,1]})",
       [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_EQ(p->g.Top, 1); EXPECT_EQ(p->g.Pat, 1); }},
      {R"({"gene":[10,0.7,90,80,3,0.1,10,0.4,20,0.5,0.5,0.4,2,-1,2,1,1,-1,1]})",
       [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_STREQ(xm3Tops[size_t(p->g.Top)], "tuft"); EXPECT_EQ(p->g.Pat, 3); }},
      {R"({"gene":[10,0.7,90,80,3,0.1,10,0.4,20,0.5,0.5,0.4,"a",3,2,1,1,2,4]})",
       [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_EQ(p->g.Eyes, 0); }},
      {R"({"gene":[10,0.7,90,80,3,0.1,10,0.4,20,0.5,0.5,0.4,1e9,3,1e9,1,1,2,4]})",
       [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_EQ(p->g.Eyes, 16); EXPECT_EQ(p->g.Legs, 16); }},
      {R"({"gene":[1e300,-5,1e300,-1e300,0,9,1e300,1e300,1e300,7,-7,1e300,2,3,2,1,1,2,1e300]})",
       [](const xm3PetP& p) {
         ASSERT_TRUE(p);
         // The record gives Sq as 0. PointLists shows Sq working as a divisor in an exponent, so
         // the reader has to lift it to a usable minimum.
         EXPECT_GE(p->g.Sq, 0.5);
         for (double v : {p->g.Hue, p->g.BW, p->g.BH, p->g.Eye, p->g.Leg, p->g.Mouth}) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1000);
       }},
      {"{\"gene\":" + g19 + "}", [](const xm3PetP& p) {
         ASSERT_TRUE(p);
         // With nothing but a gene in the record, these are the reader's defaults; the state "egg"
         // follows from stage 0, as "idle" follows from stage 2 in other cases.
         EXPECT_EQ(p->food, 0.6);
         EXPECT_EQ(p->stage, 0);
         EXPECT_EQ(p->st, "egg");
         EXPECT_GE(p->uid, 0);
         EXPECT_EQ(p->name, "");
       }},
      {"{\"uid\":1e300,\"gene\":" + g19 + "}", [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_GE(p->uid, 0); }},
      // A saved uid keeps up to 2^63 (a new pet's may lie above 9.2e18); 2^63 itself is no uid.
      {"{\"uid\":9220553716215166000,\"gene\":" + g19 + "}",
       [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_EQ(p->uid, int64_t(9220553716215166000.0)); }},
      {"{\"uid\":9223372036854775808,\"gene\":" + g19 + "}",
       [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_NE(double(p->uid), 9223372036854775808.0); }},
      {"{\"uid\":12345,\"stage\":2,\"food\":0.2,\"parents\":[7,\"x\",1e300,-3,9],\"gene\":" + g19 + "}",
       [](const xm3PetP& p) {
         ASSERT_TRUE(p);
         EXPECT_EQ(p->uid, 12345);
         EXPECT_EQ(p->st, "idle");
         EXPECT_EQ(p->food, 0.2);
         // Bad entries are dropped one by one without losing the list: the text, the huge number
         // and the negative go, while 7 and 9 stay in order.
         EXPECT_EQ(p->parents, (std::vector<int64_t>{7, 9}));
       }},
      {"{\"stage\":-7,\"gene\":" + g19 + "}", [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_EQ(p->stage, 2); EXPECT_EQ(p->st, "idle"); }},
      {"{\"stage\":1e300,\"gene\":" + g19 + "}", [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_EQ(p->stage, 0); }},
      {"{\"name\":\"" + std::string(40, 'a') + "\xC3\xA9\",\"gene\":" + g19 + "}", [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_EQ(p->name, std::string(32, 'a')); }},
      {"{\"name\":\"" + std::string(31, 'a') + "\xC3\xA9\",\"gene\":" + g19 + "}", [](const xm3PetP& p) { ASSERT_TRUE(p); EXPECT_EQ(p->name, std::string(31, 'a')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 90));
    auto o = parse(c.json);
    // Every case must be valid JSON, even those expecting no pet; this way a null result is the
    // reader's refusal and not a parse failure.
    ASSERT_TRUE(o);
    c.check(xm3FromObj(*o, room));
  }
}

TEST_F(Genes, SavedFormRoundTrips) {
  auto room = std::make_shared<xm3Room>();
  auto r = xm3Rng(9);
  for (int i = 0; i < 50; i++) {
    // i % 3 runs through egg, baby and adult, so each stage's saved form is covered.
    auto p = xm3NewPet(xm3Genome(r), xm3Name(r), room, i % 3, {int64_t(i), int64_t(i + 1)});
    // Values such as food 0.25 differ from the reader's default of 0.6, so a field lost in saving
    // or reading would show up in the second text.
    p->grow = 0.3, p->hatch = 0.5, p->food = 0.25;
    std::string t = base::toJSON(base::Value(p->obj()));
    auto q = xm3FromObj(*parse(t), room);
    ASSERT_TRUE(q);
    EXPECT_EQ(base::toJSON(base::Value(q->obj())), t);
  }
  auto p = xm3NewPet(xm3Gene{}, "bo", room, 2, {});
  // The saved form is pinned by count and by order, so adding, renaming or moving a key fails
  // here.
  EXPECT_EQ(p->obj()->kv.size(), 10u);
  const char* keys[] = {"uid", "name", "stage", "grow", "food", "joy", "en", "hatch", "parents", "gene"};
  for (size_t i = 0; i < 10; i++) EXPECT_EQ(p->obj()->kv[i].K, keys[i]);
}

// A uid is built from two draws, 31 high bits and 32 low bits: 0.5 and 0.25 give 2^62 + 2^30. Just
// below 2^63 doubles lie 1024 apart, so 2^63 - 256 would be saved as 2^63, which the reader does
// not accept as a uid. Such a pair is discarded and two more numbers are drawn.
TEST_F(Genes, UidsThatWouldSaveAsTwoToThe63AreDrawnAgain) {
  auto room = std::make_shared<xm3Room>();
  // Draws giving the high and low words of a uid: the top one, one whose float rounds up to 2^63,
  // the last below the rounding, and a plain one.
  const double top = 1 - 0x1.0p-53, lowTop = (4294967296.0 - 256) / 4294967296.0;
  // This gives the low word 2^32 - 1024, so the uid is 2^63 - 1024, which a double holds exactly
  // and which must therefore be kept.
  const double low511 = (4294967296.0 - 1024) / 4294967296.0;
  struct Case {
    std::vector<double> draws;  // high word, low word, ... then the position and the direction
    int64_t uid;
  } cases[] = {
      {{top, top, 0.25, 0.5, 0.5, 0.5}, (int64_t(1) << 61) | (int64_t(1) << 31)},
      {{top, lowTop, 0.25, 0.5, 0.5, 0.5}, (int64_t(1) << 61) | (int64_t(1) << 31)},
      {{top, low511, 0.5, 0.5}, int64_t((uint64_t(0x7fffffff) << 32) | (4294967296ull - 1024))},
      {{0.5, 0.25, 0.5, 0.5}, (int64_t(1) << 62) | (int64_t(1) << 30)},
  };
  auto r = xm3Rng(5);
  const xm3Gene g = xm3Genome(r);
  for (auto& c : cases) {
    size_t k = 0;
    // The fallback of 0.5 keeps a longer run of draws from reading past the end of the script.
    xm3St.draw = [&] { return k < c.draws.size() ? c.draws[k++] : 0.5; };
    auto p = xm3NewPet(g, "u", room, 2, {});
    EXPECT_EQ(p->uid, c.uid);
    EXPECT_EQ(k, c.draws.size()) << "the uid's draws, then the position and the direction";
    // The function refers to k, which ends with this round, and the reading below should not take
    // numbers from the script.
    xm3St.draw = nullptr;
    std::string t = base::toJSON(base::Value(p->obj()));
    auto q = xm3FromObj(*parse(t), room);
    ASSERT_TRUE(q);
    EXPECT_EQ(double(q->uid), double(p->uid)) << t;
    EXPECT_EQ(base::toJSON(base::Value(q->obj())), t);
  }
}

// From 350 to 10 the short way is 20 degrees across 0, whereas a plain average would give 180, the
// opposite colour.
TEST_F(Genes, CrossingHuesTakeTheShortArc) {
  xm3Gene a, b;
  a.Hue = 350, b.Hue = 10;
  for (int i = 0; i < 400; i++) {
    double h = xm3Cross(a, b).Hue;
    // The mutation may take a random hue; the parents' own arcs stay within 350..10.
    if (h > 20 && h < 340) continue;
    EXPECT_TRUE(h >= 350 || h <= 10) << h;
  }
  int near180 = 0;
  // This counts hues between 120 and 240, where nearly all children would land if the hues were
  // averaged without wrapping. Fewer than 60 of 400 leaves room for random mutations.
  for (int i = 0; i < 400; i++) near180 += std::fabs(xm3Cross(a, b).Hue - 180) < 60;
  EXPECT_LT(near180, 60) << "only mutations land far from the parents";
}

// Kinship is decided from uids alone: one pet is the other's parent, or both share a parent. c and
// d share 1 and are kin; e, child of 3, is kin to c but not to its grandparent a or to c's sibling
// d.
TEST_F(Genes, KinshipAndFreshUids) {
  auto room = std::make_shared<xm3Room>();
  auto a = xm3NewPet({}, "a", room, 2, {}), b = xm3NewPet({}, "b", room, 2, {});
  // The drawn uids are replaced by small ones so that the parent lists can name them. Uids 5 and 8
  // belong to no pet here, which kinship must tolerate.
  a->uid = 1, b->uid = 2;
  auto c = xm3NewPet({}, "c", room, 1, {1, 2}), d = xm3NewPet({}, "d", room, 1, {1, 5});
  c->uid = 3, d->uid = 4;
  auto e = xm3NewPet({}, "e", room, 0, {3, 8});
  e->uid = 6;
  const std::tuple<xm3PetP, xm3PetP, bool> cases[] = {
      {a, c, true}, {c, a, true}, {c, d, true}, {a, b, false}, {e, a, false}, {e, c, true}, {e, d, false}};
  for (auto& [x, y, want] : cases) EXPECT_EQ(xm3Related(*x, *y), want) << x->name << " " << y->name;
  std::vector<xm3PetP> list{a, b, c};
  auto dup = xm3NewPet({}, "dup", room, 2, {});
  dup->uid = 2;
  // dup clashes with b's uid 2 and must get another; 99 below is free and must stay, or the parent
  // lists naming it would lose their pet.
  xm3Fresh(*dup, list);
  EXPECT_NE(dup->uid, 2);
  auto uniq = xm3NewPet({}, "u", room, 2, {});
  uniq->uid = 99;
  xm3Fresh(*uniq, list);
  EXPECT_EQ(uniq->uid, 99);
}

TEST_F(Genes, SizesAndNewPets) {
  auto room = std::make_shared<xm3Room>();
  auto p = xm3NewPet({}, "x", room, 0, {});
  EXPECT_EQ(p->st, "egg");
  EXPECT_EQ(xm3Size(*p), 0.5);
  p->stage = 1, p->grow = 0.5;
  // The baby sizes fit 0.55 + 0.3 * grow: 0.5 gives 0.7, and 4 counts as 1 and gives 0.85, still
  // below an adult's 1.
  EXPECT_NEAR(xm3Size(*p), 0.7, 1e-12);
  p->grow = 4;
  EXPECT_NEAR(xm3Size(*p), 0.85, 1e-12);
  p->stage = 2;
  EXPECT_EQ(xm3Size(*p), 1);
  p->stage = 9;
  EXPECT_EQ(xm3Size(*p), 1);
  for (int i = 0; i < 200; i++) {
    auto q = xm3NewPet({}, "y", room, 2, {});
    ASSERT_TRUE(q->x >= 120 && q->x < 866 - 120);
    ASSERT_TRUE(q->dir == 1 || q->dir == -1);
    ASSERT_GE(q->uid, 0);
  }
}

// Hues wrap round the circle, so -120 and 240 are the same blue. Full opacity gives the hex form
// and anything less gives rgba with two decimals. xm3Alpha limits opacity to 0..1 and treats a
// colour it cannot read as black.
TEST(PetPen, ColourCases) {
  const std::pair<std::string, std::string> cases[] = {
      {xm3HSL(0, 1, 0.5, 1), "#ff0000"},
      {xm3HSL(-120, 1, 0.5, 1), "#0000ff"},
      {xm3HSL(240, 1, 0.5, 1), "#0000ff"},
      {xm3HSL(120, 1, 0.5, 0.5), "rgba(0,255,0,0.50)"},
      {xm3HSL(720, 0, 1, 1), "#ffffff"},
      {xm3Alpha("#ff0000", 1.7), "rgba(255,0,0,1.00)"},
      {xm3Alpha("nothing", 0.3), "rgba(0,0,0,0.30)"},
      {xm3Alpha("#00ff00", -1), "rgba(0,255,0,0.00)"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(PetPen, PointLists) {
  // An ellipse of n steps has n points and does not repeat its start, while the arc and the curves
  // below return n + 1, both ends included. Point 0 is at x 1 + 3 = 4, and a quarter turn on, y is
  // 2 + 4 = 6.
  auto e = xm3Ell(4, 1, 2, 3, 4);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_NEAR(e[0].x, 4, 1e-12);
  EXPECT_NEAR(e[1].y, 6, 1e-12);
  auto a = xm3Arc(2, 0, 0, 1, 0, M_PI);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_NEAR(a[1].y, 1, 1e-12);
  auto q = xm3Quad(2, 0, 0, 1, 2, 2, 0);
  ASSERT_EQ(q.size(), 3u);
  // The middle of the quadratic is (0 + 2 * 2 + 0) / 4 = 1, half the height of its control point.
  EXPECT_NEAR(q[1].y, 1, 1e-12);
  auto c = xm3Cubic(2, 0, 0, 0, 4, 4, 4, 4, 0);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[1].x, 2, 1e-12);
  // The middle of the cubic weighs its points 1, 3, 3, 1 over 8: y is (0 + 12 + 12 + 0) / 8 = 3.
  EXPECT_NEAR(c[1].y, 3, 1e-12);
  // A body of Sq 2 and no taper is an ellipse of BW by BH; a large Sq nears a rectangle.
  xm3Gene g;
  g.BW = 100, g.BH = 60, g.Sq = 2, g.Taper = 0;
  // BW and BH are full sizes, so the half axes are 50 and 30, whose squares are 2500 and 900.
  for (const auto& p : xm3Body(g, 1, 1)) EXPECT_NEAR(p.x * p.x / 2500 + p.y * p.y / 900, 1, 1e-9);
  g.Sq = 40;
  auto box = xm3Body(g, 1, 1);
  // Point 6 lies at 45 degrees and the exponent is 2 / 40 = 0.05, giving about 49.1; a plain
  // ellipse would reach only about 35.4 there.
  EXPECT_NEAR(box[6].x, 50 * std::pow(std::cos(M_PI / 4), 0.05), 1e-9);
  EXPECT_GT(box[6].x, 49);
  // The pen's scale halves positions.
  xm3Pen pen;
  pen.x = 10, pen.y = 20, pen.scale = 0.5;
  auto t = pen.tp({8, -4});
  EXPECT_EQ(t.x, 14);
  EXPECT_EQ(t.y, 18);
  // The second and third arguments move the origin; they are not a pivot. (2, 0) turns to (0, 2),
  // moves by (1, 0) to (1, 2), is halved to (0.5, 1) and lands at (10.5, 21).
  pen.rotate(M_PI / 2, 1, 0);
  t = pen.tp({2, 0});
  EXPECT_NEAR(t.x, 10.5, 1e-12);
  EXPECT_NEAR(t.y, 21, 1e-12);
}

}  // namespace

namespace {

// The order is shared with the model's output, which is compared by position; a new or moved gene
// must change in both places.
std::vector<double> geneList(const xm3Gene& g) {
  return {g.Hue, g.Sat,    g.BW,     g.BH,    g.Sq,     g.Taper,        g.Eye,         g.Gap,         g.Leg,         g.Energy,
          g.Social, g.Mouth, double(g.Eyes), double(g.Top), double(g.Legs), double(g.Arms), double(g.Tail), double(g.Pat), double(g.PSeed)};
}

std::string jlist(const std::vector<double>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + qvtest::jnum(v[i]);
  return s + "]";
}

// The inputs are written to a JSON file while this program's own results are kept; the Python
// model then reads the file, and its answers are compared item by item, in the order they were
// sent.
TEST_F(Genes, AgreeWithTheModel) {
  if (!qvtest::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  // A generator of the test's own with a fixed seed picks the inputs, so each run sends the same
  // cases.
  std::mt19937 mt(4);
  std::ostringstream js;
  // Seeds, texts, crosses with their logged draws, colours and point lists.
  std::vector<uint32_t> seeds{0, 1, 12345, 0xFFFFFFFFu, xm3Hash("du-2"), xm3Hash("xz-2")};
  for (int i = 0; i < 40; i++) seeds.push_back(mt());
  std::vector<std::string> texts{"", "du-2", "xz-2", "audio loop", "\xC3\xA9t\xC3\xA9", std::string(300, 'z')};
  js << "{\"seeds\":[";
  for (size_t i = 0; i < seeds.size(); i++) js << (i ? "," : "") << seeds[i];
  js << "],\"texts\":[";
  for (size_t i = 0; i < texts.size(); i++) {
    std::string q;
    base::jsStr(q, texts[i]);
    js << (i ? "," : "") << q;
  }
  js << "],\"crosses\":[";
  std::vector<xm3Gene> crossed;
  for (int i = 0; i < 60; i++) {
    auto ra = xm3Rng(mt()), rb = xm3Rng(mt());
    xm3Gene a = xm3Genome(ra), b = xm3Genome(rb);
    std::vector<double> log;
    std::mt19937_64 g(uint64_t(i) + 1);
    // Every number the cross consumes is logged so that the model can replay it. Keeping the top
    // 53 of 64 bits gives a double from 0 up to but not including 1.
    xm3St.draw = [&] {
      double u = double(g() >> 11) * 0x1.0p-53;
      log.push_back(u);
      return u;
    };
    crossed.push_back(xm3Cross(a, b));
    // log and g are locals of this round and the function refers to them, so it must be gone
    // before they are.
    xm3St.draw = nullptr;
    js << (i ? "," : "") << "{\"a\":" << jlist(geneList(a)) << ",\"b\":" << jlist(geneList(b)) << ",\"draws\":" << jlist(log) << "}";
  }
  js << "],\"hsl\":[";
  struct H {
    double h, s, l, a;
  };
  std::vector<H> hs{{0, 1, 0.5, 1}, {-120, 1, 0.5, 1}, {120, 1, 0.5, 0.5}, {725, 0.3, 0.7, 1}, {-1e5, 0.9, 0.13, 1}};
  std::uniform_real_distribution<double> U(0, 1);
  // About half the colours are fully opaque, so both the hex and the rgba form are compared.
  for (int i = 0; i < 200; i++) hs.push_back({720 * U(mt) - 360, U(mt), U(mt), U(mt) < 0.5 ? 1 : U(mt)});
  for (size_t i = 0; i < hs.size(); i++)
    js << (i ? "," : "") << "[" << qvtest::jnum(hs[i].h) << "," << qvtest::jnum(hs[i].s) << "," << qvtest::jnum(hs[i].l) << ","
       << qvtest::jnum(hs[i].a) << "]";
  js << "],\"points\":[";
  std::vector<std::vector<ui::pt>> mine;
  for (int i = 0; i < 40; i++) {
    // Coordinates lie between -100 and 100. Inside the braces below the calls run from left to
    // right, and p keeps the values so that the model and this program get the same ones.
    auto r = [&] { return 200 * U(mt) - 100; };
    const int n = 3 + int(U(mt) * 30);
    std::vector<double> p;
    std::string kind;
    switch (i % 5) {
      case 0: p = {double(n), r(), r(), r(), r()}, kind = "ell", mine.push_back(xm3Ell(n, p[1], p[2], p[3], p[4])); break;
      case 1: p = {double(n), r(), r(), r(), r() / 30, r() / 30}, kind = "arc", mine.push_back(xm3Arc(n, p[1], p[2], p[3], p[4], p[5])); break;
      case 2: p = {double(n), r(), r(), r(), r(), r(), r()}, kind = "quad", mine.push_back(xm3Quad(n, p[1], p[2], p[3], p[4], p[5], p[6])); break;
      case 3:
        p = {double(n), r(), r(), r(), r(), r(), r(), r(), r()}, kind = "cubic";
        mine.push_back(xm3Cubic(n, p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]));
        break;
      default: {
        xm3Gene g;
        g.BW = 70 + 50 * U(mt), g.BH = 60 + 40 * U(mt), g.Sq = 2 + 2.5 * U(mt), g.Taper = -0.15 + 0.45 * U(mt);
        // A body takes no point count, so its list begins with BW and not with n as the others do.
        p = {g.BW, g.BH, g.Sq, g.Taper, 0.5 + U(mt), 0.5 + U(mt)}, kind = "body";
        mine.push_back(xm3Body(g, p[4], p[5]));
      }
    }
    js << (i ? "," : "") << "{\"kind\":\"" << kind << "\",\"p\":" << jlist(p) << "}";
  }
  js << "]}";
  std::string dir = qvtest::refDir("genes");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(dir + "/cases.json") << js.str();
  std::string cmd = std::string(qvtest::python) + " " + QV_VISUAL_REF + "/pet_genes.py " + dir + "/cases.json " + dir + "/out.json";
  // A fatal failure returns from the test before the directory is removed at the end, which leaves
  // the cases there to look at.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::stringstream ss;
  ss << std::ifstream(dir + "/out.json").rdbuf();
  auto [v, ok] = base::parseJSON(ss.str());
  ASSERT_TRUE(ok);
  const base::Obj& o = *v.obj();
  auto near = [](const base::List& a, const std::vector<double>& b, double tol) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (!(std::fabs(*a[i].num() - b[i]) <= tol)) return false;
    return true;
  };
  auto sl = o.Arr("seeds").first;
  for (size_t i = 0; i < seeds.size(); i++) {
    const auto& e = *(*sl)[i].obj();
    auto r = xm3Rng(seeds[i]);
    // A second generator with the same seed checks the first number; taking it from r would shift
    // the genome and name drawn below.
    auto r0 = xm3Rng(seeds[i]);
    EXPECT_EQ(e.Num("first").first, r0()) << seeds[i];
    xm3Gene g = xm3Genome(r);
    EXPECT_TRUE(near(*e.Arr("gene").first, geneList(g), 1e-9)) << seeds[i];
    EXPECT_EQ(e.Str("name").first, xm3Name(r)) << seeds[i];
  }
  auto hl = o.Arr("hashes").first;
  for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(uint32_t(*(*hl)[i].num()), xm3Hash(texts[i])) << i;
  auto cl = o.Arr("crosses").first;
  for (size_t i = 0; i < crossed.size(); i++) EXPECT_TRUE(near(*(*cl)[i].list(), geneList(crossed[i]), 1e-9)) << "cross " << i;
  auto col = o.Arr("hsl").first;
  for (size_t i = 0; i < hs.size(); i++)
    EXPECT_EQ(*(*col)[i].str(), xm3HSL(hs[i].h, hs[i].s, hs[i].l, hs[i].a)) << hs[i].h << " " << hs[i].s << " " << hs[i].l;
  auto pl = o.Arr("points").first;
  for (size_t i = 0; i < mine.size(); i++) {
    const auto& ref = *(*pl)[i].list();
    // The lengths must match before the loop below indexes both lists, so this one stops the test.
    ASSERT_EQ(ref.size(), mine[i].size()) << "list " << i;
    for (size_t k = 0; k < ref.size(); k++) {
      const auto& q = *ref[k].list();
      EXPECT_NEAR(*q[0].num(), mine[i][k].x, 1e-9);
      EXPECT_NEAR(*q[1].num(), mine[i][k].y, 1e-9);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
