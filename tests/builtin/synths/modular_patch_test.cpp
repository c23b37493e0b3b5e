// The modular synth's patch: ids, keys, texts, the saved form and what a broken saved form becomes.
#include "builtin/synths/modular_patch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>

#include "base/json.h"
#include "builtin/time/model.h"

using namespace synths;

namespace {

// A blank patch with one of each kind of element: g101 (wave, lane 1), f102 (filter in lane 1),
// m103 (lfo), g104 (table "growl"), f105 (crush in lane 2), f106 (comb in lane 0), m107 (env),
// m108 (rand), g109 (fm), m110 (lfo, synced).
struct Patch : ::testing::Test {
  xyS s = xyBlank();
  // The order of these calls fixes the ids. One counter numbers every kind, so swapping two lines
  // or adding one in the middle shifts the ids after it, and the key tables in the tests below
  // would then address other elements.
  void SetUp() override {
    s.Gens.push_back(s.gen("wave", 1, 2, "basic", .8, .3, .5, .2));
    s.Lanes[1].Fx.push_back(s.fx("filter", 0, .5, .2));
    s.Mods.push_back(s.mod("lfo", 0, false, .5, 0, 0, 0));
    s.Gens.push_back(s.gen("table", 0, 1, "growl", .7, 1, .5, 0));
    s.Lanes[2].Fx.push_back(s.fx("crush", 0, 1, 1));
    s.Lanes[0].Fx.push_back(s.fx("comb", 0, .5, .5));
    s.Mods.push_back(s.mod("env", 0, false, 0, .5, .5, .5));
    s.Mods.push_back(s.mod("rand", 0, false, .5, .5, 0, 0));
    s.Gens.push_back(s.gen("fm", 2, 1, "basic", .5, .5, .5, 0));
    s.Mods.push_back(s.mod("lfo", 2, true, .4, 0, 0, 0));
  }
};

}  // namespace

TEST(Ids, OneCounterForAllKindsNeverReused) {
  // A blank patch starts its counter at 100, so the first element made gets 101 whatever its kind,
  // and UID then holds the last number given out, not the next one.
  xyS s = xyBlank();
  EXPECT_EQ(s.gen("wave", 0, 1, "basic", 1, 0, .5, 0).ID, "g101");
  EXPECT_EQ(s.fx("filter", 0, .5, 0).ID, "f102");
  EXPECT_EQ(s.mod("lfo", 0, false, .5, 0, 0, 0).ID, "m103");
  EXPECT_EQ(s.UID, 103u);
  EXPECT_TRUE(s.Gens.empty());  // making an element does not place it
}

// The want column holds addresses, so a key must lead to the very field in the patch and not to a
// copy of its value. The rows also pin how unknown parts behave: a lane key falls back to Pan
// ("L1.x") and an effect key to B ("f105.z"), while generators, modulators and the amp give null.
TEST_F(Patch, KeysAddressTheirNumbers) {
  struct row {
    const char* key;
    double* want;
  };
  // These pointers reach into the patch's vectors, so they hold only while nothing is added to or
  // removed from Gens, Lanes, Fx or Mods before the loop has run.
  const row rows[] = {
      {"L1.pan", &s.Lanes[1].Pan},   {"L1.x", &s.Lanes[1].Pan},    {"L0.lvl", &s.Lanes[0].Lvl},
      {"L3.pan", nullptr},           {"Lx.pan", nullptr},          {"L.pan", nullptr},
      {"g101.lvl", &s.Gens[0].Lvl},  {"g101.shape", &s.Gens[0].Shape}, {"g101.pitch", &s.Gens[0].Pitch},
      {"g101.det", &s.Gens[0].Det},  {"g101.z", nullptr},          {"g999.lvl", nullptr},
      {"f102.a", &s.Lanes[1].Fx[0].A}, {"f105.b", &s.Lanes[2].Fx[0].B}, {"f105.z", &s.Lanes[2].Fx[0].B},
      {"f999.a", nullptr},           {"m103.a", &s.Mods[0].A},     {"m107.d", &s.Mods[1].D},
      {"m103.e", nullptr},           {"amp.a", &s.Amp.A},          {"amp.s", &s.Amp.S},
      {"amp.r", &s.Amp.R},           {"amp.x", nullptr},           {"glide", nullptr},
      {"x1.a", nullptr},             {"", nullptr},                {".lvl", nullptr},
  };
  for (const auto& r : rows) EXPECT_EQ(s.ptr(r.key), r.want) << r.key;
}

// xyModable gets no patch, so it can't know whether an element exists: "g999.lvl" passes here
// though ptr gives null for it. It is also stricter than ptr about the part after the dot, as
// "f1.c" and "L1.x" are refused instead of falling back.
TEST(Keys, ModulatableByFormAlone) {
  struct row {
    const char* key;
    bool want;
  };
  const row rows[] = {{"g999.lvl", true}, {"g1.shape", true}, {"g1.pitch", true}, {"g1.det", true},
                      {"g1.z", false},    {"f1.a", true},     {"f1.b", true},     {"f1.c", false},
                      {"L0.lvl", true},   {"L2.pan", true},   {"L1.x", false},    {"amp.a", false},
                      {"amp.s", false},   {"m103.a", false},  {"glide", false},   {"delay", false}};
  for (const auto& r : rows) EXPECT_EQ(xyModable(r.key), r.want) << r.key;
}

TEST_F(Patch, ValueTexts) {
  struct row {
    const char* key;
    double v;
    const char* want;
  };
  // The same key part reads differently by element type: "det" is cents on a wave but a ratio on
  // fm, and "a" of an lfo is a rate in hz until Sync turns it into a note length. Ids that are not
  // in the patch give an empty text, while an unknown prefix such as "x.y" falls back to percent.
  // The 1e300 rows need the number limited before it becomes an integer, since converting an
  // out-of-range double is undefined in C++; both stop at 10^15.
  const row rows[] = {
      {"amp.a", 0, "1 ms"},        {"amp.r", 1, "10.0 s"},      {"amp.s", .8, "80%"},
      {"f102.a", .5, "632"},       {"f102.a", 1, "20k"},        {"f102.a", .7, "2.5k"},
      {"f102.b", .25, "25%"},      {"f105.a", 1, "2 bit"},      {"f105.a", 0, "16 bit"},
      {"f105.b", 1, "1/32"},       {"f105.b", 0, "1/1"},        {"f106.b", .5, "0%"},
      {"f106.a", .75, "+12 st"},   {"g101.pitch", .75, "+12 st"}, {"g101.pitch", .5, "0 st"},
      {"g101.pitch", 0, "-24 st"}, {"L1.pan", .5, "mid"},       {"L1.pan", .47, "l 6"},
      {"L1.pan", .53, "r 6"},      {"L1.lvl", .8, "80%"},       {"g109.det", 0, "x0.5"},
      {"g109.det", 1, "x7"},       {"g109.det", 3, "x7"},       {"g109.det", -2, "x0.5"},
      {"g109.shape", .5, "50%"},   {"g104.shape", 1, "frame 64"}, {"g104.shape", 0, "frame 1"},
      {"g101.shape", .1, "sine"},  {"g101.shape", .3, "tri"},   {"g101.shape", .6, "saw"},
      {"g101.shape", .9, "square"}, {"g101.det", 1, "60 ct"},   {"g101.lvl", .5, "50%"},
      {"m103.a", 0, "0.05 hz"},    {"m103.a", 1, "20.0 hz"},    {"m110.a", .4, "1/4"},
      {"m110.a", 5, "1/32"},       {"m110.a", -3, "4/1"},       {"m108.a", .9, "3.2 hz"},
      {"m107.a", 0, "1 ms"},       {"m107.c", .5, "50%"},       {"g999.lvl", .5, ""},
      {"f999.a", .5, ""},          {"m999.a", .5, ""},          {"x.y", .5, "50%"},
      {"f105.b", 1e300, "1/1000000000000001"}, {"L1.pan", -1e300, "l 1000000000000000"},
  };
  // Several rows share a key, so the failure message prints the value too.
  for (const auto& r : rows) EXPECT_EQ(xyValText(s, r.key, r.v), r.want) << r.key << " " << r.v;
}

TEST_F(Patch, LabelsAndNames) {
  struct row {
    const char* key;
    const char* want;
  };
  // A label needs the element's type, so "shape" turns into "pos" on a table generator and "det"
  // into "ratio" on fm. When the id is not found, the plain label or the bare part after the dot
  // is given instead of an empty text.
  const row rows[] = {{"amp.s", "s"},       {"g101.lvl", "level"}, {"g101.shape", "shape"}, {"g104.shape", "pos"},
                      {"g109.det", "ratio"}, {"g101.pitch", "pitch"}, {"g999.shape", "shape"}, {"f102.a", "cut"},
                      {"f105.b", "rate"},    {"f106.z", "feedback"}, {"f999.a", "a"},       {"L0.lvl", "level"},
                      {"L0.x", "pan"},       {"m107.b", "d"},       {"m107.c", "s"},       {"m107.e", ""},
                      {"m103.a", "rate"},    {"m103.c", "smooth"},  {"m999.a", "a"}};
  for (const auto& r : rows) EXPECT_EQ(xyLabel(s, r.key), r.want) << r.key;

  // The number is the place in Gens plus one and has no link to the id: g104 is second, hence
  // "growl 2". A table generator shows its table's name in place of its type.
  EXPECT_EQ(xyGenName(s, s.Gens[0]), "wave 1");
  EXPECT_EQ(xyGenName(s, s.Gens[1]), "growl 2");
  // This generator has an id but is not in Gens, so there is no place to count and the name stays
  // bare.
  xyGen stray = s.gen("sub", 0, 1, "basic", 1, 0, .5, 0);
  EXPECT_EQ(xyGenName(s, stray), "sub");
  // Putting an element in front moves the others up by one, so the generator that was "growl 2" is
  // now at index 2 and reads "growl 3".
  s.Gens.insert(s.Gens.begin(), stray);
  EXPECT_EQ(xyGenName(s, s.Gens[2]), "growl 3");
  // Modulators are counted within their own type, not by place: the lfo at index 3 is "lfo 2". A
  // type that occurs once gets no number, which is why removing m110 below turns "lfo 1" into
  // "lfo".
  EXPECT_EQ(xyModName(s, s.Mods[0]), "lfo 1");
  EXPECT_EQ(xyModName(s, s.Mods[3]), "lfo 2");
  EXPECT_EQ(xyModName(s, s.Mods[1]), "env");
  s.Mods.pop_back();
  EXPECT_EQ(xyModName(s, s.Mods[0]), "lfo");
}

TEST_F(Patch, TargetsInCompileOrderAndRoutesThatResolve) {
  // Generators come first in list order with four keys each. Then each lane gives its effects
  // followed by its own level and pan, so f106 stands before f102 despite its higher number.
  // Modulators and the amp add no targets.
  std::vector<std::string> want = {"g101.lvl", "g101.shape", "g101.pitch", "g101.det", "g104.lvl", "g104.shape",
                                   "g104.pitch", "g104.det",  "g109.lvl",   "g109.shape", "g109.pitch", "g109.det",
                                   "f106.a",   "f106.b",     "L0.lvl",     "L0.pan",   "f102.a",   "f102.b",
                                   "L1.lvl",   "L1.pan",     "f105.a",     "f105.b",   "L2.lvl",   "L2.pan"};
  auto ts = xyTargets(s);
  // This has to stop the test on a mismatch, because the loop indexes both lists by the same
  // counter.
  ASSERT_EQ(ts.size(), want.size());
  for (size_t i = 0; i < ts.size(); i++) {
    EXPECT_EQ(ts[i].key, want[i]);
    EXPECT_TRUE(xyModable(ts[i].key)) << ts[i].key;
    EXPECT_EQ(ts[i].v, *s.ptr(ts[i].key)) << ts[i].key;
  }
  // Four of the six routes must drop out: "amp.s" and "m103.a" can't be modulated, m999 is no
  // modulator here, and "g999.lvl" has a valid form but no generator behind it. The last case is
  // why resolving looks in the target list and can't rely on xyModable alone.
  s.Routes = {{"m103", "f105.a", .5},  {"m103", "amp.s", 1},  {"m999", "g101.lvl", 1}, {"m107", "m103.a", 1},
              {"m108", "g999.lvl", 1}, {"m107", "L2.pan", -.25}};
  s.Mods.push_back(s.Mods[0]);  // a repeated id resolves to the last modulator holding it
  auto rs = xyResolve(s, ts);
  ASSERT_EQ(rs.size(), 2u);
  // The copy was pushed behind four modulators, so index 4 is the copy and index 0 would be the
  // original. The results are indices into Mods and into the list passed as ts, so they lose their
  // meaning once either changes.
  EXPECT_EQ(rs[0].m, 4);
  EXPECT_EQ(ts[size_t(rs[0].t)].key, "f105.a");
  EXPECT_EQ(rs[0].a, .5);
  EXPECT_EQ(rs[1].m, 1);
  EXPECT_EQ(ts[size_t(rs[1].t)].key, "L2.pan");
  EXPECT_EQ(s.Routes.size(), 6u);  // the record keeps them all
}

TEST_F(Patch, SavedFormInKeyOrderReadsBackTheSame) {
  s.Routes = {{"m103", "g101.lvl", -.37}};
  // 1/3 and 4/7 have no finite binary or decimal form, so they read back equal only if the writer
  // puts out enough digits.
  s.Glide = .1, s.Delay = 1.0 / 3, s.Gens[0].Det = 4.0 / 7;
  std::string text = xyWrite(s);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("{\"Gens\":[{\"ID\":\"g101\",\"Type\":\"wave\",\"Lane\":1,\"Lvl\":0.8,", 0), 0u) << text;

  xyS back = xyBlank();
  // Starting at true shows that xyRead itself sets the flag to false for a sound text.
  bool mended = true;
  ASSERT_EQ(xyRead(text, back, &mended), "");
  EXPECT_FALSE(mended);
  EXPECT_EQ(xyWrite(back), text);
  EXPECT_EQ(xyWrite(s.clone()), text);
  EXPECT_EQ(xyWrite(xyBlank().clone()), xyWrite(xyBlank()));
  xyS c = s.clone();
  c.Lanes[1].Fx[0].A = .9;  // the copy is deep
  EXPECT_EQ(s.Lanes[1].Fx[0].A, .5);
  // The copy carries the counter along: s stands at 110, so the next id in the copy is g111.
  EXPECT_EQ(c.gen("wave", 0, 1, "basic", 1, 0, .5, 0).ID, "g111");

  QV_NEED_MODELS();
  std::string state = qvtest::tmpFile("xy3state"), check = qvtest::tmpFile("xy3check");
  // Each stream is a temporary that closes at the end of its statement, so both files are flushed
  // before Python opens them.
  std::ofstream(state) << text;
  // The pairs hook keeps each object as a list of pairs, so the script can check key order, which
  // a plain dict comparison would ignore. Python reads 1 as int and 1.0 as float, so the type
  // checks also pin how whole and fractional numbers are written.
  std::ofstream(check) << R"(import json, sys
o = json.load(open(sys.argv[1]), object_pairs_hook=lambda kv: kv)
def keys(kv, want):
    assert [k for k, _ in kv] == want.split(), ([k for k, _ in kv], want)
    return dict(kv)
top = keys(o, "Gens Lanes Mods Routes Amp Poly Glide Delay Reverb UID")
for g in top["Gens"]:
    g = keys(g, "ID Type Lane Lvl Shape Pitch Det Uni Tab")
    assert type(g["Lane"]) is int and type(g["Uni"]) is int and type(g["Lvl"]) is float
assert len(top["Lanes"]) == 3
for l in top["Lanes"]:
    l = keys(l, "Fx Lvl Pan")
    for f in l["Fx"]:
        f = keys(f, "ID Type A B Mode")
        assert type(f["Mode"]) is int
for m in top["Mods"]:
    m = keys(m, "ID Type A B C D Shape Sync")
    assert type(m["Shape"]) is int and type(m["Sync"]) is bool
for r in top["Routes"]:
    keys(r, "M T A")
keys(top["Amp"], "A D S R")
assert type(top["Poly"]) is int and top["UID"] == 110 and type(top["UID"]) is int
assert dict(top["Routes"][0])["A"] == -0.37 and top["Delay"] == 1 / 3
assert dict(top["Gens"][0])["Det"] == 4 / 7
print("ok")
)";
  std::string cmd = std::string(qvtest::python) + " " + check + " " + state;
  // A failed assert makes Python exit with a non-zero status, which arrives here as a non-zero
  // result.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << text;
}

// What a saved patch from a damaged or hand-edited file becomes: every case loads something that
// the editors and the engine can index, or is refused and leaves the patch alone.
TEST(Load, BrokenStatesAreRepairedOrRefused) {
  // UID 200 lies above the ids used in most rows, so the counter needs no repair there and the
  // mended flag speaks for the tested field alone. The g777 row goes above it on purpose.
  auto gens = [](const std::string& g) { return "{\"Gens\":[" + g + "],\"UID\":200}"; };
  auto one = [](const std::string& field) { return "{\"Gens\":[{\"ID\":\"g101\"," + field + "}],\"UID\":200}"; };
  std::string fifty;
  for (int i = 0; i < 50; i++) fifty += (i ? "," : "") + std::string("{\"ID\":\"g") + std::to_string(101 + i) + "\"}";
  std::string lanes5 = "{\"Lanes\":[{\"Lvl\":0.1},{\"Lvl\":0.2},{\"Lvl\":0.3},{\"Lvl\":0.4},{\"Lvl\":0.5}]}";
  std::string fx9;
  for (int i = 0; i < 9; i++) fx9 += (i ? "," : "") + std::string("{\"ID\":\"f") + std::to_string(300 + i) + "\",\"Mode\":9}";

  // A row either is refused, and then has no check, or loads and is checked. The mended column is
  // not simply "input was odd": a lane of 1.5 is cut to 1 and a lane given as text becomes 0, both
  // without the flag.
  struct row {
    const char* name;
    std::string text;
    bool refused, mended;
    std::function<void(const xyS&)> check;
  };
  // A counter above 2^53, the point up to which a double holds every whole number, is dropped and
  // rebuilt from the highest id present, with 100 as the floor: 1e300 beside g150 gives 150.
  // Exactly 2^53 is kept.
  const std::vector<row> rows = {
      {"not json", "{\"Gens\":[", true, false, nullptr},
      {"not a record", "[1,2]", true, false, nullptr},
      {"lane 7", one("\"Lane\":7"), false, true, [](const xyS& s) { EXPECT_EQ(s.Gens[0].Lane, 2); }},
      {"lane -1", one("\"Lane\":-1"), false, true, [](const xyS& s) { EXPECT_EQ(s.Gens[0].Lane, 0); }},
      {"lane 1e300", one("\"Lane\":1e300"), false, true, [](const xyS& s) { EXPECT_EQ(s.Gens[0].Lane, 2); }},
      {"lane 1.5", one("\"Lane\":1.5"), false, false, [](const xyS& s) { EXPECT_EQ(s.Gens[0].Lane, 1); }},
      {"lane text", one("\"Lane\":\"b\""), false, false, [](const xyS& s) { EXPECT_EQ(s.Gens[0].Lane, 0); }},
      {"uni 9", one("\"Uni\":9"), false, true, [](const xyS& s) { EXPECT_EQ(s.Gens[0].Uni, 4); }},
      {"uni 0", one("\"Uni\":0"), false, true, [](const xyS& s) { EXPECT_EQ(s.Gens[0].Uni, 1); }},
      {"unknown table", one("\"Tab\":\"nope\""), false, true, [](const xyS& s) { EXPECT_EQ(s.Gens[0].Tab, "fold"); }},
      {"filter mode 9", "{\"Lanes\":[{\"Fx\":[{\"ID\":\"f101\",\"Mode\":9},{\"ID\":\"f102\",\"Mode\":-4}]}]}", false, true,
       [](const xyS& s) {
         // Unlike a lane, which goes to the nearer end of its range, a bad mode becomes 2 from
         // either side, so -4 does not turn into 0. Modulator shapes do the same with 5.
         EXPECT_EQ(s.Lanes[0].Fx[0].Mode, 2);
         EXPECT_EQ(s.Lanes[0].Fx[1].Mode, 2);
       }},
      {"lfo shape 12", "{\"Mods\":[{\"ID\":\"m101\",\"Shape\":12},{\"ID\":\"m102\",\"Shape\":-1e300}]}", false, true,
       [](const xyS& s) {
         EXPECT_EQ(s.Mods[0].Shape, 5);
         EXPECT_EQ(s.Mods[1].Shape, 5);
       }},
      {"poly 0", "{\"Poly\":0}", false, true, [](const xyS& s) { EXPECT_EQ(s.Poly, 8); }},
      {"uid 2^62", "{\"UID\":4611686018427387904}", false, true, [](const xyS& s) { EXPECT_EQ(s.UID, 100u); }},
      {"uid 1e300", "{\"Gens\":[{\"ID\":\"g150\"}],\"UID\":1e300}", false, true,
       [](const xyS& s) { EXPECT_EQ(s.UID, 150u); }},
      {"uid -5", "{\"UID\":-5}", false, true, [](const xyS& s) { EXPECT_EQ(s.UID, 100u); }},
      {"uid below an id", gens("{\"ID\":\"g777\"}"), false, true, [](const xyS& s) { EXPECT_EQ(s.UID, 777u); }},
      {"uid 2^53 kept", "{\"UID\":9007199254740992}", false, false,
       [](const xyS& s) { EXPECT_EQ(s.UID, 9007199254740992u); }},
      {"five lanes", lanes5, false, false,
       [](const xyS& s) {
         // Surplus lanes are left out without setting the flag, unlike surplus generators and
         // effects, which do set it.
         EXPECT_EQ(s.Lanes[0].Lvl, .1);
         EXPECT_EQ(s.Lanes[2].Lvl, .3);
       }},
      {"one lane", "{\"Lanes\":[{\"Pan\":0}]}", false, false,
       [](const xyS& s) {
         // The given 0 must survive as a real value, while fields and lanes absent from the text
         // take the blank patch's defaults.
         EXPECT_EQ(s.Lanes[0].Pan, 0);
         EXPECT_EQ(s.Lanes[1].Lvl, .8);
         EXPECT_EQ(s.Lanes[2].Pan, .5);
       }},
      {"50 sources", gens(fifty), false, true,
       [](const xyS& s) {
         ASSERT_EQ(s.Gens.size(), 6u);
         EXPECT_EQ(s.Gens[5].ID, "g106");
         EXPECT_EQ(s.UID, 200u);
       }},
      {"9 effects", "{\"Lanes\":[{},{\"Fx\":[" + fx9 + "]}]}", false, true,
       [](const xyS& s) {
         ASSERT_EQ(s.Lanes[1].Fx.size(), 4u);
         EXPECT_EQ(s.UID, 308u);  // the dropped effects' ids are not handed out again
       }},
      {"missing ids", "{\"Gens\":[{}],\"Mods\":[{\"ID\":5}],\"UID\":120}", false, true,
       [](const xyS& s) {
         // New ids come from the saved counter, generators before modulators: 120 leads to g121
         // and then m122. An id that is a number and not a string counts as missing.
         EXPECT_EQ(s.Gens[0].ID, "g121");
         EXPECT_EQ(s.Mods[0].ID, "m122");
       }},
      {"ids of the wrong kind or taken", "{\"Gens\":[{\"ID\":\"g7\"},{\"ID\":\"g7\"},{\"ID\":\"m8\"}],\"Mods\":[{\"ID\":\"g7\"}],\"UID\":120}",
       false, true,
       [](const xyS& s) {
         // The first holder of an id keeps it. The second "g7" and the ids with the wrong first
         // letter are numbered anew, so that a key leads to one element only.
         EXPECT_EQ(s.Gens[0].ID, "g7");
         EXPECT_EQ(s.Gens[1].ID, "g121");
         EXPECT_EQ(s.Gens[2].ID, "g122");
         EXPECT_EQ(s.Mods[0].ID, "m123");
         EXPECT_EQ(s.ptr("g122.lvl"), &s.Gens[2].Lvl);
       }},
      {"wrong shapes inside", "{\"Gens\":7,\"Lanes\":{},\"Mods\":[3,\"x\"],\"Routes\":[{\"M\":1,\"T\":\"g1.lvl\"}],\"Amp\":[]}",
       false, false,
       [](const xyS& s) {
         // Values of the wrong JSON type are skipped or read as defaults without setting the flag.
         // The route stays in the record with an empty M.
         EXPECT_TRUE(s.Gens.empty());
         EXPECT_TRUE(s.Mods.empty());
         ASSERT_EQ(s.Routes.size(), 1u);
         EXPECT_EQ(s.Routes[0].M, "");
         EXPECT_EQ(s.Amp.S, .8);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    xyS s = xyBlank();
    s.Poly = 3;  // a refused text must leave this
    // The flag starts at the opposite of what the row expects, so a load that leaves it untouched
    // fails.
    bool mended = !r.mended;
    std::string err = xyRead(r.text, s, &mended);
    if (r.refused) {
      EXPECT_FALSE(err.empty());
      EXPECT_EQ(s.Poly, 3);
      // Refused rows carry a null check, and calling an empty std::function would throw.
      continue;
    }
    ASSERT_EQ(err, "");
    EXPECT_EQ(mended, r.mended);
    r.check(s);
    // Whatever was loaded saves and loads again without further repair.
    xyS again = xyBlank();
    // Repair has to settle in one pass: a second load that still mended something would mean the
    // first left a value outside its range.
    ASSERT_EQ(xyRead(xyWrite(s), again, &mended), "");
    EXPECT_FALSE(mended);
    EXPECT_EQ(xyWrite(again), xyWrite(s));
  }
}

TEST(KeyRev, MovesOnAddRemoveAndLoadAndWraps) {
  xyS s = xyBlank();
  uint64_t r0 = xyKeyRev(s, 0);
  s.Gens.push_back(s.gen("wave", 0, 1, "basic", 1, 0, .5, 0));
  uint64_t r1 = xyKeyRev(s, 0);
  EXPECT_NE(r1, r0);
  // Clearing leaves UID as it was, so the revision can't depend on the counter alone or a removal
  // would go unnoticed.
  s.Gens.clear();
  EXPECT_NE(xyKeyRev(s, 0), r1);
  EXPECT_NE(xyKeyRev(s, 1), xyKeyRev(s, 0));
  // Past the range of an int the revision keeps moving with each load instead of overflowing.
  s.UID = 9007199254740992u;
  // Each load adds 1000003, so 3000 loads already come to 3000009000, beyond the 2147483647 of a
  // 32-bit int. In unsigned 64-bit arithmetic the sum wraps in a defined way and the difference
  // stays exact.
  EXPECT_NE(xyKeyRev(s, 3000), xyKeyRev(s, 3001));
  EXPECT_EQ(xyKeyRev(s, 3001) - xyKeyRev(s, 3000), 1000003u);
}

// Seeded byte mutations of a saved patch: whatever loads holds every repaired range, every key of it
// resolves and has texts, and it saves and loads again unchanged. Run under the sanitizers, this is
// also where an undefined conversion would show.
TEST_F(Patch, MutatedStatesLoadIntoRange) {
  s.Routes = {{"m103", "g101.lvl", .5}, {"m107", "f105.b", -1}};
  const std::string base = xyWrite(s);
  const std::string alphabet = "0123456789-+.eE,:[]{}\"gfmL";
  // The fixed seed makes a failing run repeatable, and the trace set below prints the mutated text
  // itself.
  std::mt19937 rng(29);
  int loaded = 0;
  for (int i = 0; i < 3000; i++) {
    std::string t = base;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; e++) {
      // At most four edits of up to eight erased bytes can't empty the much longer base, so the
      // modulo never divides by zero.
      size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0: t[at] = alphabet[rng() % alphabet.size()]; break;
        // The first eleven characters of the alphabet are the digits and the minus sign, so this
        // inserts a run of one of them and tends to produce very large numbers.
        case 1: t.insert(at, std::string(1 + rng() % 12, alphabet[rng() % 11])); break;
        default: t.erase(at, 1 + rng() % 8); break;
      }
    }
    xyS got = xyBlank();
    // Being refused is a valid outcome for a mutated text; only those that load are examined
    // further. The flag pointer may be left out.
    if (!xyRead(t, got).empty()) continue;
    loaded++;
    SCOPED_TRACE(t);
    ASSERT_LE(got.Gens.size(), size_t(xyMaxGens));
    ASSERT_LE(got.Mods.size(), size_t(xyMaxMods));
    for (const auto& g : got.Gens) {
      ASSERT_TRUE(g.Lane >= 0 && g.Lane <= 2);
      ASSERT_TRUE(g.Uni >= 1 && g.Uni <= 4);
      ASSERT_FALSE(g.ID.empty());
    }
    for (const auto& l : got.Lanes) {
      ASSERT_LE(l.Fx.size(), size_t(xyMaxFx));
      for (const auto& f : l.Fx) ASSERT_TRUE(f.Mode >= 0 && f.Mode <= 2);
    }
    for (const auto& m : got.Mods) ASSERT_TRUE(m.Shape >= 0 && m.Shape <= 5);
    ASSERT_TRUE(got.Poly >= 1 && got.Poly <= 8);
    auto ts = xyTargets(got);
    for (const auto& tg : ts) {
      ASSERT_NE(got.ptr(tg.key), nullptr) << tg.key;
      // The texts are not compared. The calls are there to run the conversions on whatever values
      // came through the load.
      xyLabel(got, tg.key);
      xyValText(got, tg.key, tg.v);
    }
    for (const auto& m : got.Mods)
      for (const char* p : {".a", ".b", ".c", ".d"}) {
        const double* v = got.ptr(m.ID + p);  // null when a mutated id no longer starts with "m"
        xyLabel(got, m.ID + p);
        xyValText(got, m.ID + p, v ? *v : 0);
      }
    for (const auto& r : xyResolve(got, ts)) {
      // The cast turns a negative index into a huge number, so one comparison catches both ends.
      ASSERT_LT(size_t(r.t), ts.size());
      ASSERT_LT(size_t(r.m), got.Mods.size());
    }
    bool mended = true;
    xyS again = xyBlank();
    ASSERT_EQ(xyRead(xyWrite(got), again, &mended), "");
    ASSERT_FALSE(mended);
    ASSERT_EQ(xyWrite(again), xyWrite(got));
  }
  EXPECT_GT(loaded, 100);  // the mutations must reach the repairs, not only the parser's refusal
}
