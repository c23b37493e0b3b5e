// Saved target lists: the written bytes, the reading rules, combined forms, rebasing and bad input.
#include <cstdio>
#include <fstream>

#include "mod/fixture.h"

using namespace modtest;

namespace {

using ModTargets = ModTest;

// A bare LFO source with no channel or device behind it, enough for the load and write tests. The
// max of 8 caps its list: the limits test loads twelve targets and finds eight.
mod::modSrc lfoSrc() {
  mod::modSrc s;
  s.kind = "lfo";
  s.max = 8;
  return s;
}

// The kind decides which numbers a target carries: a macro reads and writes lo and hi, an LFO amt.
// max keeps its default here, and a list of twelve loads whole.
mod::modSrc macroSrc() {
  mod::modSrc s;
  s.kind = "macro";
  return s;
}

// The indices expected here are places in the channel's device list: q is 0, the LFO 1 and q2 2.
TEST_F(ModTargets, WrittenBytes) {
  auto q = add("tq-1");
  auto l = add("tl-1");
  auto q2 = add("tq-1");
  auto m = strip();
  auto& lfo = *lfos()[0]->src;
  lfo.tg = {tgt(q2, "cut", 0.3)};
  auto& mac = *strips()[0]->panel->src[0];
  mac.tg = {range(q, "amt", 0.2, 0.6)};
  mac.tg[0].off = true;
  mac.tg[0].path = "1/3";
  // Runs after the targets are set and before the first write, as the texts below expect each
  // target's place in this channel.
  mod::modSources(*t);
  EXPECT_EQ(mod::modTgtJSON(lfo), R"([{"dev":2,"k":"cut","amt":0.3}])");
  // "off" and "path" appear because this target sets them; the LFO's text above has neither key.
  EXPECT_EQ(mod::modTgtJSON(mac), R"([{"dev":0,"k":"amt","lo":0.2,"hi":0.6,"off":true,"path":"1/3"}])");
  // A target whose device left the channel is written with -1; an unresolved one keeps its index.
  t->fx.erase(t->fx.begin() + 2);
  // The local q2 still holds the device, so the -1 below comes from its leaving the channel, not
  // from its memory being freed.
  song::disposeDev(q2);
  EXPECT_EQ(mod::modTgtJSON(lfo), R"([{"dev":-1,"k":"cut","amt":0.3}])");
  // Only two devices are left, so 5 names none of them. No pass runs between load and write, so
  // nothing resolves or drops the target.
  mod::modTgtLoad(lfo, R"([{"dev":5,"k":"cut","amt":0.3}])");
  EXPECT_EQ(mod::modTgtJSON(lfo), R"([{"dev":5,"k":"cut","amt":0.3}])");
}

// Each case loads a text and writes it straight back, so the result shows both what the reader
// accepted and which fields the writer fills in, such as "dev" 0 and "amt" 0 when they are
// missing.
TEST_F(ModTargets, ReadingRules) {
  struct {
    const char* what;
    const char* text;
    // Picks the kind of source. The same lo and hi are clamped and kept by a macro but dropped by
    // an LFO, which writes amt 0 instead.
    bool macro;
    const char* back;
  } cases[] = {
      {"fraction truncates", R"([{"dev":2.9,"k":"a","amt":0.5}])", false, R"([{"dev":2,"k":"a","amt":0.5}])"},
      {"negative fraction", R"([{"dev":-0.5,"k":"a","amt":0.5}])", false, R"([{"dev":0,"k":"a","amt":0.5}])"},
      {"missing dev", R"([{"k":"a","amt":0.5}])", false, R"([{"dev":0,"k":"a","amt":0.5}])"},
      {"dev as text", R"([{"dev":"3","k":"a"}])", false, R"([{"dev":0,"k":"a","amt":0}])"},
      {"dev null", R"([{"dev":null,"k":"a"}])", false, R"([{"dev":0,"k":"a","amt":0}])"},
      {"dev huge", R"([{"dev":1e300,"k":"a"}])", false, R"([{"dev":-1,"k":"a","amt":0}])"},
      {"dev huge negative", R"([{"dev":-1e300,"k":"a"}])", false, R"([{"dev":-1,"k":"a","amt":0}])"},
      {"dev past int", R"([{"dev":4294967296,"k":"a"}])", false, R"([{"dev":-1,"k":"a","amt":0}])"},
      {"amt clamps", R"([{"dev":0,"k":"a","amt":3}])", false, R"([{"dev":0,"k":"a","amt":1}])"},
      {"amt clamps down", R"([{"dev":0,"k":"a","amt":-3}])", false, R"([{"dev":0,"k":"a","amt":-1}])"},
      {"lo clamps", R"([{"dev":0,"k":"a","lo":-0.5,"hi":2}])", true, R"([{"dev":0,"k":"a","lo":0,"hi":1}])"},
      {"macro list into an lfo", R"([{"dev":1,"k":"a","lo":0.2,"hi":0.6}])", false, R"([{"dev":1,"k":"a","amt":0}])"},
      {"off 0", R"([{"k":"a","amt":1,"off":0}])", false, R"([{"dev":0,"k":"a","amt":1}])"},
      {"off empty text", R"([{"k":"a","amt":1,"off":""}])", false, R"([{"dev":0,"k":"a","amt":1}])"},
      {"off null", R"([{"k":"a","amt":1,"off":null}])", false, R"([{"dev":0,"k":"a","amt":1}])"},
      {"off false", R"([{"k":"a","amt":1,"off":false}])", false, R"([{"dev":0,"k":"a","amt":1}])"},
      {"off 1", R"([{"k":"a","amt":1,"off":1}])", false, R"([{"dev":0,"k":"a","amt":1,"off":true}])"},
      {"off text", R"([{"k":"a","amt":1,"off":"no"}])", false, R"([{"dev":0,"k":"a","amt":1,"off":true}])"},
      {"off object", R"([{"k":"a","amt":1,"off":{}}])", false, R"([{"dev":0,"k":"a","amt":1,"off":true}])"},
      {"skipped elements", R"([1,"x",null,[],{"k":""},{"k":3},{"amt":1},{"k":"b","path":7}])", false,
       R"([{"dev":0,"k":"b","amt":0}])"},
      {"path kept", R"([{"k":"b","amt":0.25,"path":"0/2"}])", false, R"([{"dev":0,"k":"b","amt":0.25,"path":"0/2"}])"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh source for each case: a text that is refused leaves the old targets in place, so a
    // shared one could carry results over.
    mod::modSrc s = c.macro ? macroSrc() : lfoSrc();
    mod::modTgtLoad(s, c.text);
    EXPECT_EQ(mod::modTgtJSON(s), c.back);
  }
}

TEST_F(ModTargets, LimitsAndTextsThatChangeNothing) {
  std::string twelve = "[";
  // The raw strings are split around the number, giving keys "k0" to "k11", so the test can tell
  // which targets were kept.
  for (int i = 0; i < 12; i++) twelve += std::string(i ? "," : "") + R"({"dev":0,"k":"k)" + std::to_string(i) + R"(","amt":0.5})";
  twelve += "]";
  mod::modSrc l = lfoSrc(), m = macroSrc();
  mod::modTgtLoad(l, twelve);
  mod::modTgtLoad(m, twelve);
  ASSERT_EQ(l.tg.size(), 8u);
  // The first eight in text order stay, k0 to k7; the rest are dropped.
  EXPECT_EQ(l.tg[7].k, "k7");
  EXPECT_EQ(m.tg.size(), 12u);
  // Not JSON, or not a list: the targets stay exactly as they were.
  for (const char* bad : {"", "[", "{\"k\":\"a\"}", "3", "null", "[{\"k\":\"a\"}] x"}) {
    mod::modTgtLoad(l, bad);
    EXPECT_EQ(l.tg.size(), 8u) << bad;
  }
  // A million elements: eight are kept.
  std::string big = "[";
  for (int i = 0; i < 1000000; i++) big += i ? ",{\"k\":\"a\"}" : "{\"k\":\"a\"}";
  big += "]";
  mod::modTgtLoad(l, big);
  EXPECT_EQ(l.tg.size(), 8u);
}

TEST_F(ModTargets, CombinedForms) {
  auto q = add("tq-1");
  strip();
  auto& p = *strips()[0]->panel;
  // One digit per macro, its number of targets: "12000000" means one on the first, two on the
  // second and none on the other six. It stays readable only while each count is below ten.
  auto all = [&] {
    std::string s;
    for (auto& x : p.src) s += std::to_string(x->tg.size());
    return s;
  };
  // The settings hold "macros" alone, so set() has no knob values to apply.
  auto load = [&](const base::Value& v) {
    base::Obj o;
    o.kv.push_back({"macros", v});
    p.set(o);
  };
  for (auto& x : p.src) x->tg = {range(q, "cut", 0, 1)};
  load(base::Value("not json"));
  EXPECT_EQ(all(), "11111111");
  // A plain number is no text to parse, so it changes nothing, just like text that is not JSON.
  load(base::Value(int64_t(3)));
  EXPECT_EQ(all(), "11111111");
  // A list shorter than the eight macros empties those past its end.
  load(base::Value(R"([[{"k":"cut"}],[{"k":"cut"},{"k":"res"}]])"));
  EXPECT_EQ(all(), "12000000");
  for (auto& x : p.src) x->tg = {range(q, "cut", 0, 1)};
  // The empty list clears the first macro, the record and the number leave one target on theirs,
  // and the five places past the end are emptied.
  load(base::Value(R"([[],{"k":"x"},3])"));
  EXPECT_EQ(all(), "01100000");
  // A record in place of the outer list clears every macro, whereas modTgtLoad leaves a source's
  // targets alone when given one.
  load(base::Value(R"({"a":1})"));
  EXPECT_EQ(all(), "00000000");
  // A hundred elements and elements that are records.
  std::string hundred = "[";
  for (int i = 0; i < 100; i++) hundred += std::string(i ? "," : "") + R"([{"k":"cut","lo":0.5}])";
  load(base::Value(hundred + "]"));
  EXPECT_EQ(all(), "11111111");
  load(base::Value(R"([{"k":"cut"},{"k":"res"}])"));
  EXPECT_EQ(all(), "11000000");
  // Settings without "macros" keep the targets; knob values clamp.
  base::Obj o;
  // The names count from 1 and ps from 0, so "macro 3" is ps[2].
  o.kv.push_back({"macro 3", base::Value(1.7)});
  o.kv.push_back({"macro 4", base::Value(-2.0)});
  p.set(o);
  EXPECT_EQ(all(), "11000000");
  EXPECT_EQ(p.ps[2].V, 1);
  EXPECT_EQ(p.ps[3].V, 0);
}

TEST_F(ModTargets, AStripLoadsWhatItWroteToTheSameBytes) {
  auto q = add("tq-1");
  add("tl-1");
  auto m = strip();
  auto& p = *strips()[0]->panel;
  p.ps[1].V = 0.25;
  // The second range runs from 1 down to 0 and targets the strip itself; both the reversed order
  // and the self-reference have to survive the round trip.
  p.src[1]->tg = {range(q, "cut", 0.2, 0.6), range(m, "volume", 1, 0)};
  p.src[1]->tg[1].off = true;
  strips()[0]->ex[1]->tg = {tgt(q, "res", -0.75)};
  lfos()[0]->src->tg = {tgt(q, "amt", 0.125)};
  mod::modSources(*t);
  std::string a = params(m), lfoText = params(t->fx[1]);
  // A second channel built from the texts writes them back byte for byte.
  auto t2 = qvtest::addTrack("copy");
  auto q2 = add("tq-1", t2.get());
  auto [lo, ok1] = base::parseJSON(lfoText);
  // Built from the saved settings and appended after q2, so the copy has the same device order and
  // the saved indices mean the same places.
  auto l2 = song::mkDev(*t2, "tl-1", lo.objP(), nullptr);
  t2->fx.push_back(l2);
  auto [mo, ok2] = base::parseJSON(a);
  ASSERT_TRUE(ok1 && ok2);
  t2->masterDev = song::mkDev(*t2, "master", mo.objP(), nullptr);
  pass();
  EXPECT_EQ(params(t2->masterDev), a);
  EXPECT_EQ(params(l2), lfoText);
  EXPECT_EQ(strips()[1]->panel->src[1]->tg.size(), 2u);
  // The index resolved within the copy's own channel, not to the first channel's q.
  EXPECT_EQ(strips()[1]->panel->src[1]->tg[0].d, q2.get());

  // Python's reader takes the settings, then each inner text.
  std::string path = ::testing::TempDir() + "mod_strip.json";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(path) << a;
  // "macros" and "macro expr" are texts that hold JSON themselves, hence the second json.loads. A
  // failed assert gives a nonzero exit status, which the last check sees.
  std::string cmd = "/usr/bin/python3 -c \"import json,sys; o=json.load(open(sys.argv[1])); "
                    "m=json.loads(o['macros']); e=json.loads(o['macro expr']); "
                    "assert len(m)==8 and len(e)==2 and m[1][0]['hi']==0.6 and e[1][0]['amt']==-0.75\" " +
                    path;
  if (std::system("test -x /usr/bin/python3") != 0) GTEST_SKIP() << "/usr/bin/python3 is missing";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << a;
}

TEST_F(ModTargets, Rebasing) {
  auto a = std::make_shared<devices::Device>(), b = std::make_shared<devices::Device>(),
       c = std::make_shared<devices::Device>();
  // Only the devices' identity matters. b moves from 1 to 4; a moves from 0 to both 1 and 3, and
  // the later place is taken.
  std::vector<devices::DeviceP> from{a, b}, to{c, a, c, a, b};
  struct {
    const char* what;
    const char* in;
    const char* out;
  } cases[] = {
      {"index 1 becomes 4", R"([{"dev":1,"k":"cut","amt":0.3,"off":true,"path":"1/2"}])",
       R"([{"dev":4,"k":"cut","amt":0.3,"off":true,"path":"1/2"}])"},
      {"the last place wins", R"([{"k":"x","dev":0}])", R"([{"k":"x","dev":3}])"},
      {"outside the old list", R"([{"dev":2,"k":"x"},{"dev":-1,"k":"y"},{"dev":1e300,"k":"z"}])", "[]"},
      {"not records", R"([1,[],"a",{"dev":1.7,"k":"q"}])", R"([{"dev":4,"k":"q"}])"},
      {"not json", "[{", "[]"},
      {"not a list", R"({"dev":1})", "[]"},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.what);
    // Works on the text without a source: key order stays as written, and no "amt" is added as
    // modTgtJSON would.
    EXPECT_EQ(mod::modRebaseJS(x.in, from, to), x.out);
  }
  // A device that did not come along is dropped.
  EXPECT_EQ(mod::modRebaseJS(R"([{"dev":0,"k":"a"},{"dev":1,"k":"b"}])", from, {a}), R"([{"dev":0,"k":"a"}])");

  base::Obj s;
  s.kv.push_back({"targets", base::Value(R"([{"dev":1,"k":"cut"}])")});
  // One list per macro: the record in third place becomes an empty list, so the places of the
  // others do not shift.
  s.kv.push_back({"macros", base::Value(R"([[{"dev":0,"k":"a"}],[],{"x":1}])")});
  // Inside whole settings a text that is not JSON is kept as it is, while modRebaseJS alone turns
  // one into "[]".
  s.kv.push_back({"macro expr", base::Value("not json")});
  // Differs from "targets" only in its capital, and must come through untouched.
  s.kv.push_back({"Targets", base::Value(R"([{"dev":1,"k":"cut"}])")});
  s.kv.push_back({"rate", base::Value(0.5)});
  // Taken before the call to show that modRebase returns new settings and leaves its argument
  // unchanged.
  std::string before = base::toJSON(base::Value(std::make_shared<base::Obj>(s)));
  auto r = mod::modRebase(s, from, to);
  EXPECT_EQ(base::toJSON(base::Value(r)),
            R"({"targets":"[{\"dev\":4,\"k\":\"cut\"}]","macros":"[[{\"dev\":3,\"k\":\"a\"}],[],[]]",)"
            R"("macro expr":"not json","Targets":"[{\"dev\":1,\"k\":\"cut\"}]","rate":0.5})");
  EXPECT_EQ(base::toJSON(base::Value(std::make_shared<base::Obj>(s))), before);
}

}  // namespace
