// The edit record in the project file: the keys Python reads in order, the load rules as one
// table, save-load-save byte for byte, and hostile values.
#include "aclip/aclip.h"
#include "song/projfix.h"

using namespace song;
using namespace qvtest;

namespace {

// Gives null when the text parses to something other than an object. The EXPECT lines only record
// the failure and run on, so a caller must check the pointer before it reads through it.
std::shared_ptr<AudioEdit> load(const std::string& text) {
  auto [v, ok] = base::parseJSON(text);
  EXPECT_TRUE(ok) << text;
  const base::Obj* o = v.obj();
  EXPECT_TRUE(o) << text;
  return o ? audioEditFrom(*o) : nullptr;
}

std::string save(const AudioEdit& a) { return base::toJSON(audioEditJSON(&a)); }

}  // namespace

// Each row's JSON goes through load and its own check. An ASSERT inside a check returns from that
// lambda alone, so the rows after a failed one still run.
TEST(EditRecord, LoadRules) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const AudioEdit&)> check;
  } cases[] = {
      {"one marker empties", R"({"warp": [[1.5, 0]]})", [](const AudioEdit& a) { EXPECT_TRUE(a.warp.empty()); }},
      {"markers sort by source", R"({"warp": [[2, 4], [1, 0]]})",
       [](const AudioEdit& a) {
         // Sorting moves whole pairs: [2, 4], [1, 0] becomes (1, 0), (2, 4), so each beat stays
         // with its second.
         ASSERT_EQ(a.warp.size(), 2u);
         EXPECT_EQ(a.warp[0].s, 1);
         EXPECT_EQ(a.warp[1].b, 4);
       }},
      {"a text in a pair reads as 0", R"({"warp": [["x", 0], [1, 2]]})",
       [](const AudioEdit& a) {
         ASSERT_EQ(a.warp.size(), 2u);
         EXPECT_EQ(a.warp[0].s, 0);
       }},
      {"other elements are skipped", R"({"warp": [[0, 0], 5, [1], [1, 2, 3], [2, 4]]})",
       [](const AudioEdit& a) { EXPECT_EQ(a.warp.size(), 2u); }},
      {"a falling beat is dropped", R"({"warp": [[0, 0], [1, 4], [2, 3], [3, 8]]})",
       [](const AudioEdit& a) {
         // Beat 3 at second 2 lies below the 4 before it, so that marker goes. Beat 8 is above 4
         // and stays, which moves second 3 to index 2.
         ASSERT_EQ(a.warp.size(), 3u);
         EXPECT_EQ(a.warp[2].s, 3);
       }},
      {"fic 7 keeps two bits", R"({"fic": 7, "foc": 2.9})",
       [](const AudioEdit& a) {
         // 7 is binary 111 and its low two bits give 3; 2.9 loses its fraction and gives 2.
         EXPECT_EQ(a.fic, 3);
         EXPECT_EQ(a.foc, 2);
       }},
      {"fic text leaves 0", R"({"fic": "x"})", [](const AudioEdit& a) { EXPECT_EQ(a.fic, 0); }},
      {"wgran 4 is ignored", R"({"wgran": 4})", [](const AudioEdit& a) { EXPECT_EQ(a.wgran, 0); }},
      {"wgran 2.5 is 2", R"({"wgran": 2.5})", [](const AudioEdit& a) { EXPECT_EQ(a.wgran, 2); }},
      {"wgrain 1000 is 400", R"({"wgrain": 1000, "wflux": -3})",
       [](const AudioEdit& a) {
         EXPECT_EQ(a.wgrain, 400);
         EXPECT_EQ(a.wflux, 0);
       }},
      {"mode by label", R"({"wm": "texture"})", [](const AudioEdit& a) { EXPECT_EQ(a.wm, 2); }},
      {"unknown mode is tones", R"({"wm": "fast"})", [](const AudioEdit& a) { EXPECT_EQ(a.wm, 0); }},
      {"truth rule", R"({"wfade": 1, "wfk": "", "st": "yes", "fit": 0, "rev": {}})",
       [](const AudioEdit& a) {
         // Numbers other than 0, non-empty text and even an empty object count as true; 0 and
         // empty text count as false.
         EXPECT_TRUE(a.wfade);
         EXPECT_FALSE(a.wfk);
         EXPECT_TRUE(a.st);
         EXPECT_FALSE(a.fit);
         EXPECT_TRUE(a.rev);
       }},
      {"semi is held to 8 octaves", R"({"semi": 1e9})", [](const AudioEdit& a) { EXPECT_EQ(a.semi, 96); }},
      {"out sets hasOut", R"({"out": 2.5})",
       [](const AudioEdit& a) {
         EXPECT_TRUE(a.hasOut);
         EXPECT_EQ(a.out, 2.5);
       }},
      {"a null out has none", R"({"out": null})", [](const AudioEdit& a) { EXPECT_FALSE(a.hasOut); }},
      {"markers at 1e9", R"({"warp": [[0, 0], [1, 1e9]]})",
       [](const AudioEdit& a) {
         ASSERT_EQ(a.warp.size(), 2u);
         EXPECT_EQ(a.warp[1].b, 1e9);
       }},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto a = load(k.json);
    // Unlike the ASSERTs in the checks, this one ends the whole test, since the next line
    // dereferences the pointer.
    ASSERT_TRUE(a);
    k.check(*a);
  }
}

TEST(EditRecord, KeysInOrderAndByteIdenticalRoundTrip) {
  AudioEdit a;
  a.in = 0.25, a.out = 3.5, a.hasOut = true, a.fi = 0.1, a.fo = 0.2, a.semi = -3;
  a.fit = true, a.st = true, a.fic = 1, a.foc = 3, a.wm = 2, a.wgran = 3, a.wfade = true;
  // These values carry more decimals than the file keeps, so the first save rounds them. The round
  // trip is therefore compared as text, s1 with s2, and not against the fields of a.
  a.wgrain = 120.123456, a.wflux = 0.333333, a.wfk = true;
  a.warp = {{0.123456789, 0}, {1.5, 2.123456}, {3, 7}};
  std::string s1 = save(a);
  auto b = load(s1);
  ASSERT_TRUE(b);
  std::string s2 = save(*b);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(b->wgrain, 120.1235);
  EXPECT_EQ(b->warp[0].s, 0.12346);
  auto c = load(s2);
  EXPECT_EQ(save(*c), s2);

  std::string dir = tmpDir();
  writeFile(dir + "/a.json", s1);
  // The hook hands over each object as its list of pairs, so the printed keys stand in file order,
  // duplicates included.
  auto [out, rc] = py(R"(
import json, sys
d = json.load(open(sys.argv[1] + '/a.json'), object_pairs_hook=lambda p: p)
print(' '.join(k for k, v in d))
)",
                      dir);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "in out fi fo semi fit rev st fic foc wm wgran wfade wgrain wflux wfk warp\n");

  // The zero record writes only the first keys; an empty warp list is not written.
  EXPECT_EQ(save(AudioEdit{}), R"({"in":0,"out":null,"fi":0,"fo":0,"semi":0,"fit":false,"rev":false})");
}

TEST(EditRecord, ManyAndDamagedMarkers) {
  // 100,000 markers load (bounded); more are cut at the bound.
  std::string big = R"({"warp": [)";
  // Marker k sits at second k and beat k. Both rise strictly, so neither sorting nor the
  // falling-beat rule removes one and the size checked below depends on the bound alone.
  for (int k = 0; k < 100005; k++) big += (k ? "," : "") + std::string("[") + std::to_string(k) + "," + std::to_string(k) + "]";
  big += "]}";
  auto a = load(big);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->warp.size(), maxWarp);
  // The mapping stays a binary search: the last beat maps back.
  auto c = std::make_shared<Clip>();
  c->isAudio = true;
  // The audio lasts 10 s while the markers run far beyond it, so the lookup below has to answer
  // from the markers and not be held to the audio's length.
  c->audio = wa::CreateBuffer(1, 48000 * 10, 48000);
  c->a = a;
  // Markers count from 0, so with 100,000 kept the last is number 99999, and its beat must give
  // second 99999.
  auto [found, s] = aclip::aSrcAt(*c, 99999);
  EXPECT_TRUE(found);
  EXPECT_EQ(s, 99999);
}
