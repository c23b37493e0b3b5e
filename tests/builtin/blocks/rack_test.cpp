// The block rack: its text form read by Python's json, reading and repair of loaded racks, the
// graph derivation, the visual records and the five built-in sounds, which are also rendered.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "builtin/time/model.h"
#include "rig.h"

using namespace blockrig;

namespace {

const double nan_ = std::numeric_limits<double>::quiet_NaN();

// A rack with its messages collected.
struct rackRig {
  // The rig has to stay where it was built: the callback set in the constructor captures this, so
  // a copied or moved rig would still append to the first one's list.
  xwRack r;
  std::vector<xwMsg> sent;
  rackRig() {
    r.rate = 48000;
    r.sample = std::make_shared<const std::vector<float>>(std::vector<float>(300, 0.1f));
    r.out = [this](xwMsg&& m) { sent.push_back(std::move(m)); };
  }
  // Searches from the newest message back, so after several sends the latest graph is the one
  // compared. With no graph sent yet it returns a shared empty one.
  const xwGraph& lastGraph() const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->t == "graph") return *it->g;
    static xwGraph none;
    return none;
  }
};

// Writes each wire as "from>to:port " in the graph's own order, so a comparison checks the order
// of the wires as well as their ends. Port 0 is a block's plain audio input; "n4>n5:1" is, for
// example, a wave exciting a string.
std::string wiresText(const xwGraph& g) {
  std::string s;
  for (auto& w : g.wires) s += w.a + ">" + w.b + ":" + std::to_string(w.bp) + " ";
  return s;
}

// ---- the text form ----

TEST(RackText, PythonReadsTheTextInItsOrderAndItReadsBackTheSame) {
  QV_NEED_MODELS();
  for (auto& snd : xwSounds) {
    rackRig k;
    k.r.st = snd.make(k.r);
    std::string t = k.r.stateText();
    EXPECT_EQ(t, k.r.stateText()) << "the same rack gives the same text";
    auto back = xwReadRack(t);
    ASSERT_TRUE(back) << snd.name;
    EXPECT_EQ(xwRackText(*back), t) << snd.name;
    std::string path = qvtest::tmpFile("rack") + ".json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the Python model opens it.
    std::ofstream(path) << t;
    EXPECT_TRUE(qvtest::runModel("rack.py", {path})) << snd.name;
  }
  rackRig k;
  k.r.st = k.r.freshRack();
  // A fresh rack holds just the three fixed blocks with ids n1 to n3, which is why the first block
  // made in the tests below is n4. Unbound bar slots are written as null, so the list keeps its
  // four places.
  EXPECT_EQ(k.r.stateText(),
            "{\"keys\":{\"id\":\"n1\",\"t\":\"keys\",\"p\":{\"glide\":0,\"voices\":0.75}},\"mix\":{\"id\":\"n2\",\"t\":\"mix\","
            "\"p\":{\"level\":0.8,\"spread\":0.5}},\"out\":{\"id\":\"n3\",\"t\":\"out\",\"p\":{\"level\":0.75}},\"voice\":[],"
            "\"shared\":[],\"mods\":[],\"plugs\":[],\"bar\":[null,null,null,null]}");
}

TEST(RackText, ReadingRefusesOrRepairsBadRacks) {
  // The fixed blocks carry no "p" here on purpose: a rack without parameter values still has to be
  // accepted.
  const std::string fixed =
      "\"keys\":{\"id\":\"n1\",\"t\":\"keys\"},\"mix\":{\"id\":\"n2\",\"t\":\"mix\"},\"out\":{\"id\":\"n3\",\"t\":\"out\"}";
  struct {
    const char* name;
    std::string text;
    bool rack;
  } rows[] = {
      {"not json", "{keys", false},
      {"not an object", "[1,2]", false},
      {"out missing", "{\"keys\":{\"id\":\"n1\",\"t\":\"keys\"},\"mix\":{\"id\":\"n2\",\"t\":\"mix\"}}", false},
      {"mix of another type", "{\"keys\":{\"id\":\"n1\",\"t\":\"keys\"},\"mix\":{\"id\":\"n2\",\"t\":\"wave\"},\"out\":{\"id\":\"n3\",\"t\":\"out\"}}",
       false},
      {"keys not a record", "{\"keys\":5,\"mix\":{\"id\":\"n2\",\"t\":\"mix\"},\"out\":{\"id\":\"n3\",\"t\":\"out\"}}", false},
      {"the fixed blocks alone", "{" + fixed + "}", true},
      {"nulls for lists", "{" + fixed + ",\"voice\":null,\"shared\":null,\"mods\":null,\"plugs\":null,\"bar\":null}", true},
  };
  for (auto& r : rows) EXPECT_EQ(bool(xwReadRack(r.text)), r.rack) << r.name;

  // What loading drops and what repair mends.
  std::string t = "{" + fixed +
                  ",\"voice\":[{\"id\":\"n4\",\"t\":\"wave\",\"p\":{\"shape\":1e300,\"tune\":null,\"extra\":-3}},"
                  "{\"id\":\"n5\",\"t\":\"nonsense\"},{\"id\":\"n6\",\"t\":\"split\",\"cols\":[[{\"id\":\"n40\",\"t\":\"noise\"}]]},"
                  "{\"id\":\"n4\",\"t\":\"partials\",\"bars\":[1,2,3]},{\"id\":\"n8\",\"t\":\"steps\",\"s\":[0.1,0.2]},"
                  "{\"id\":\"n" + std::string(30, '9') + "\",\"t\":\"comb\"},{\"id\":\"n9\",\"t\":\"out\"}],"
                  "\"mods\":[{\"id\":\"n10\",\"t\":\"split\"},{\"id\":\"n11\",\"t\":\"wave\"},{\"id\":\"n12\",\"t\":\"lfo\"}],"
                  "\"plugs\":[{\"m\":\"n12\",\"b\":\"n4\",\"k\":\"pitch\",\"amt\":5},{\"m\":\"n12\",\"b\":\"n4\",\"k\":\"shape\",\"amt\":null},"
                  "{\"m\":\"n12\",\"b\":\"n4\",\"k\":\"shape\",\"amt\":-0.25}],\"bar\":[{\"id\":\"n4\",\"key\":\"shape\"},7,null,null,null]}";
  // Reading and repair share the work: text that is no JSON object, or that lacks a proper keys,
  // mix or out block, gives no rack at all, while faults inside the lists are dropped or mended
  // and the rest is kept.
  auto s = xwReadRack(t);
  ASSERT_TRUE(s);
  rackRig k;
  k.r.st = *s;
  k.r.repairRack();
  auto& v = k.r.st.Voice;
  // Seven entries go in and two are dropped, leaving wave, split, partials, steps and comb at
  // positions 0 to 4, the indices used below.
  ASSERT_EQ(v.size(), 5u) << "the unknown type and the out in the chain are dropped";
  bool f = false;
  EXPECT_EQ(v[0]->get("shape", f), 1e300) << "values present stay";
  EXPECT_EQ(v[0]->get("tune", f), 0.5) << "a value that is no number takes the default";
  EXPECT_EQ(v[0]->get("extra", f), -3.0) << "keys the catalogue lacks stay, and their values";
  ASSERT_EQ(v[1]->Cols.size(), 2u) << "a split gets its second column";
  EXPECT_EQ(v[1]->Cols[1].size(), 0u);
  // The three-entry bars and the two-entry steps are replaced whole by the defaults, neither
  // padded nor merged.
  EXPECT_EQ(v[2]->Bars, xwDefaultBars());
  EXPECT_EQ(v[3]->S, xwDefaultSteps());
  // The id made of n and thirty nines must not count as the largest, or the repeated n4 would not
  // become n41. The counter then stands at 41, so the block made at the end of the test gets n42.
  EXPECT_EQ(v[2]->ID, "n41") << "a repeated id is renumbered past the largest, n40 inside a split";
  EXPECT_EQ(k.r.st.Mods.size(), 1u) << "mods keep modulators only";
  // Repair keeps all three wires, even the two that join the same modulator to the same key.
  // Removing wires that lead nowhere is left to sendGraph.
  ASSERT_EQ(k.r.st.Plugs.size(), 3u);
  EXPECT_EQ(k.r.st.Plugs[0].Amt, 5.0) << "amounts stay as saved";
  EXPECT_EQ(k.r.st.Plugs[1].Amt, 0.0) << "an amount of no number is left empty";
  EXPECT_EQ(k.r.st.Plugs[2].Amt, -0.25);
  // The bare 7 in the second place reads as an unbound slot and does not shift the slots around
  // it.
  EXPECT_TRUE(k.r.st.Bar[0] && !k.r.st.Bar[1]);
  EXPECT_EQ(k.r.mkBlock("wave")->ID, "n42");
}

TEST(RackText, RepairKeepsTheEditorsLimits) {
  std::string t =
      "{\"keys\":{\"id\":\"n1\",\"t\":\"keys\"},\"mix\":{\"id\":\"n2\",\"t\":\"mix\"},\"out\":{\"id\":\"n3\",\"t\":\"out\"},\"voice\":[";
  // The ids run from n4 to n10003, far past the limit, so the test also shows which blocks survive
  // the cut and what the id counter makes of the rest.
  for (int i = 0; i < 10000; i++) t += std::string(i ? "," : "") + "{\"id\":\"n" + std::to_string(i + 4) + "\",\"t\":\"delay\"}";
  t += "],\"shared\":[{\"id\":\"m\",\"t\":\"verb\"}],\"mods\":[";
  for (int i = 0; i < 9; i++) t += std::string(i ? "," : "") + "{\"id\":\"q" + std::to_string(i) + "\",\"t\":\"env\"}";
  t += "]}";
  auto s = xwReadRack(t);
  ASSERT_TRUE(s);
  rackRig k;
  k.r.st = *s;
  k.r.repairRack();
  // The limit of 32 covers the voice and shared chains together and is filled from the voice chain
  // first, so the one shared block finds no room.
  EXPECT_EQ(k.r.st.Voice.size(), 32u);
  EXPECT_TRUE(k.r.st.Shared.empty()) << "the 33rd chain block goes";
  EXPECT_EQ(k.r.st.Mods.size(), 4u);
  // The 32 surviving delays are n4 to n35. The counter follows the blocks that are kept, not the
  // ten thousand that were read, and the ids "m" and "q0" do not move it.
  EXPECT_EQ(k.r.idCounter, 35) << "ids that are not n and a number leave the counter alone";

  // Splits nested as deep as the reader allows: read, repaired, derived and written back.
  std::string deep = "{\"keys\":{\"id\":\"n1\",\"t\":\"keys\"},\"mix\":{\"id\":\"n2\",\"t\":\"mix\"},\"out\":{\"id\":\"n3\",\"t\":\"out\"},\"voice\":";
  // Each level opens an array, an object and a cols array, so 160 levels nest 480 deep before the
  // innermost wave is counted.
  const int levels = 160;  // three JSON levels each, within the reader's depth
  for (int i = 0; i < levels; i++) deep += "[{\"id\":\"s" + std::to_string(i) + "\",\"t\":\"split\",\"cols\":[";
  deep += "[{\"id\":\"w\",\"t\":\"wave\"}]";
  for (int i = 0; i < levels; i++) deep += "]}]";
  deep += "}";
  auto d = xwReadRack(deep);
  ASSERT_TRUE(d);
  rackRig dk;
  dk.r.st = *d;
  dk.r.repairRack();
  dk.r.sendGraph();
  // Splits are no nodes of the graph: through all 160 of them the wave is wired straight to the
  // mix, and the empty second columns that repair added contribute no wires.
  EXPECT_EQ(wiresText(dk.lastGraph()), "w>n2:0 n2>n3:0 ");
  EXPECT_EQ(xwRackText(*xwReadRack(dk.r.stateText())), dk.r.stateText());
}

// ---- graph derivation ----

TEST(RackGraph, ChainWalksWiresAndPruning) {
  // One case: build edits a fresh rack, then wires and unfed are what sendGraph must derive from
  // it. Ids are handed out in the order of the mkBlock calls, so changing that order inside a
  // build changes the expected text.
  struct row {
    const char* name;
    std::function<void(xwRack&, xwState&)> build;
    const char* wires;
    std::vector<std::string> unfed;
  };
  // A source joins whatever already runs down the chain, and a processing block takes in all of it
  // and passes on one signal. A block that nothing reaches gets no outgoing wire and is listed as
  // unfed, and that carries on down to the mix and the out, as the first two rows show.
  std::vector<row> rows = {
      {"a fresh rack", [](xwRack&, xwState&) {}, "", {"n2", "n3"}},
      {"a filter first", [](xwRack& r, xwState& s) { s.Voice = {r.mkBlock("filter")}; }, "", {"n4", "n2", "n3"}},
      {"two sources into a filter",
       [](xwRack& r, xwState& s) { s.Voice = {r.mkBlock("wave"), r.mkBlock("noise"), r.mkBlock("filter")}; },
       "n4>n6:0 n5>n6:0 n6>n2:0 n2>n3:0 ", {}},
      {"a split with one empty column after a source",
       [](xwRack& r, xwState& s) {
         // The wave is n4, the noise n5 and the split itself n6, which appears in no wire. The
         // empty column lets the wave pass, so both sources arrive at the mix, each by a single
         // wire.
         auto w = r.mkBlock("wave");
         auto n = r.mkBlock("noise");
         s.Voice = {w, r.mkSplit({n}, {})};
       },
       "n4>n2:0 n5>n2:0 n2>n3:0 ", {}},
      {"a body after a source is excited",
       [](xwRack& r, xwState& s) { s.Voice = {r.mkBlock("wave"), r.mkBlock("string"), r.mkBlock("amp")}; },
       "n4>n5:1 n5>n6:0 n6>n2:0 n2>n3:0 ", {}},
      {"a body first gets no wire",
       [](xwRack& r, xwState& s) { s.Voice = {r.mkBlock("tube"), r.mkBlock("filter")}; }, "n4>n5:0 n5>n2:0 n2>n3:0 ", {}},
      {"a processing block in the shared chain with no voice",
       [](xwRack& r, xwState& s) { s.Shared = {r.mkBlock("delay")}; }, "", {"n2", "n4", "n3"}},
      {"modulation wires come last and are pruned",
       [](xwRack& r, xwState& s) {
         // The ids are n4 wave, n5 string, n6 delay, n7 env and n8 lfo. Of the six wires below two
         // survive: the lfo into the delay's time and the env into the string's damp. The env's
         // wire into that same time is pruned although the lfo's stays, as are the wires to
         // bright, to the mix and from the unknown n99.
         auto w = r.mkBlock("wave");
         auto st = r.mkBlock("string");
         auto d = r.mkBlock("delay");
         auto env = r.mkBlock("env");
         auto lfo = r.mkBlock("lfo");
         s.Voice = {w, st};
         s.Shared = {d};
         s.Mods = {env, lfo};
         s.Plugs = {xwRack::mkPlug(env, d, "time", 0.5), xwRack::mkPlug(lfo, d, "time", 0.5),
                    xwRack::mkPlug(env, st, "bright", 1), xwRack::mkPlug(env, s.Mix, "in1", 1),
                    xwRack::mkPlug(env, st, "damp", 0.3), {"n99", "n5", "damp", 1}};
         // The first slot is valid, the second names a block that does not exist, the third a key
         // its block lacks, and the fourth is unbound.
         s.Bar = {xwRack::mkSlotRef(st, "decay"), xwSlotRef{"n99", "cut"}, xwSlotRef{"n5", "nope"}, std::nullopt};
       },
       "n4>n5:1 n5>n2:0 n2>n6:0 n6>n3:0 n8>n6:1 n7>n5:2 ", {}},
  };
  for (auto& r : rows) {
    rackRig k;
    k.r.st = k.r.freshRack();
    r.build(k.r, k.r.st);
    k.r.sendGraph();
    EXPECT_EQ(wiresText(k.lastGraph()), r.wires) << r.name;
    EXPECT_EQ(k.r.unfed, r.unfed) << r.name;
  }
  // The pruned wires and slots are gone from the rack for good.
  rackRig k;
  k.r.st = k.r.freshRack();
  // This relies on the pruning case being the last row of the table, so new rows belong before it.
  rows.back().build(k.r, k.r.st);
  k.r.sendGraph();
  EXPECT_EQ(k.r.st.Plugs.size(), 2u);
  EXPECT_TRUE(k.r.st.Bar[0] && !k.r.st.Bar[1] && !k.r.st.Bar[2]);
  // The order is keys, voice chain, mix, shared chain, out, then modulators. Visual records
  // address blocks by their position in this list, so a change of order would light the wrong
  // cards.
  EXPECT_EQ(k.r.graphIDs, (std::vector<std::string>{"n1", "n4", "n5", "n2", "n6", "n3", "n7", "n8"}));
  EXPECT_EQ(k.lastGraph().ver, 1);
}

TEST(RackGraph, TablesAndSamplesGoBeforeTheirGraphAndSamplesOnce) {
  rackRig k;
  k.r.st = k.r.freshRack();
  k.r.st.Voice = {k.r.mkBlock("partials"), k.r.mkBlock("sample")};
  k.r.sendGraph();
  k.r.sendGraph();
  std::string kinds;
  for (auto& m : k.sent) kinds += m.t + " ";
  // The partials table goes out again with the second graph, while the sample buffer is sent a
  // single time. Both precede the first graph that needs them.
  EXPECT_EQ(kinds, "tab buf graph tab graph ");
  EXPECT_EQ(k.sent[0].d.size(), 10240u);
  // A "p" of a partials block also sends its table; values go in catalogue order.
  k.sent.clear();
  k.r.st.Voice[0]->put("tilt", 0.9);
  k.r.sendParams(*k.r.st.Voice[0]);
  ASSERT_EQ(k.sent.size(), 2u);
  EXPECT_EQ(k.sent[0].p, (std::vector<double>{0.9, 0.5}));
  EXPECT_EQ(k.sent[1].t, "tab");
}

TEST(RackGraph, VisualRecordsOfOtherVersionsChangeNothing) {
  rackRig k;
  k.r.st = xwSounds[0].make(k.r);
  k.r.sendGraph();
  xwVis v;
  // The first graph sent has version 1, so a record marked 5 belongs to another graph and must
  // leave the levels untouched.
  v.ver = 5;
  v.n = 3;
  v.pk[1] = 0.5f;
  k.r.onVis(v);
  EXPECT_TRUE(k.r.levels.empty());
  v.ver = 1;
  v.nv = 2;
  v.nh = 1;
  v.held[0] = 64;
  k.r.onVis(v);
  // The record covers three positions, so blocks further down the graph get no level entry.
  // Position 1 has a peak of 0.5 and is lit; position 0 has none and stays dark.
  EXPECT_EQ(k.r.levels.size(), 3u) << "only the positions the record has";
  EXPECT_TRUE(k.r.isLit(k.r.graphIDs[1]));
  EXPECT_FALSE(k.r.isLit(k.r.graphIDs[0]));
  EXPECT_EQ(k.r.heldNotes, std::vector<double>{64});
  EXPECT_EQ(k.r.voiceCount, 2);
  // commitEdit sends and reports only when the text changed.
  int edits = 0;
  size_t before = k.sent.size();
  // commitEdit takes the text from before the edit and compares it with the rack's present text.
  // Passing the current text therefore stands for an edit that changed nothing.
  k.r.commitEdit(k.r.stateText(), [&] { edits++; });
  EXPECT_EQ(edits, 0);
  EXPECT_EQ(k.sent.size(), before);
  // The text has to be taken before the value is put, since it is the only record of the earlier
  // state that commitEdit gets.
  std::string t = k.r.stateText();
  k.r.st.Voice[1]->put("cut", 0.1);
  k.r.commitEdit(t, [&] { edits++; });
  EXPECT_EQ(edits, 1);
  EXPECT_GT(k.sent.size(), before);
}

// ---- built-in sounds ----

TEST(Sounds, TheRecipesAreExact) {
  rackRig k;
  xwState s = xwSounds[0].make(k.r);
  // Three fixed blocks, nine blocks n4 to n12 and one split make 13. The split comes first in the
  // chain but has the highest id, because it is made after everything else.
  EXPECT_EQ(k.r.idCounter, 13);
  EXPECT_EQ(s.Keys->ID, "n1");
  EXPECT_EQ(s.Mix->ID, "n2");
  EXPECT_EQ(s.Out->ID, "n3");
  ASSERT_EQ(s.Voice.size(), 4u);
  EXPECT_EQ(s.Voice[0]->ID, "n13");
  EXPECT_EQ(s.Voice[0]->Cols[0][0]->ID, "n4");
  EXPECT_EQ(s.Voice[0]->Cols[1][0]->ID, "n5");
  EXPECT_EQ(s.Mods[1]->ID, "n12");
  k.r.st = s;
  EXPECT_EQ(k.r.xwFmt(*s.Voice[1], "cut"), k.r.xwFmt(*s.Voice[1], "cut"));
  // Parameters are written in alphabetical order, not in the catalogue's: the env's read a, d, r,
  // s here. Wires name their key "k" and bar slots "key". Saved racks depend on these spellings
  // and on this order, so a difference here means the stored form has changed.
  EXPECT_EQ(k.r.stateText(),
            "{\"keys\":{\"id\":\"n1\",\"t\":\"keys\",\"p\":{\"glide\":0,\"voices\":0.75}},\"mix\":{\"id\":\"n2\",\"t\":\"mix\",\"p\":{\"level\":0.8,"
            "\"spread\":0.5}},\"out\":{\"id\":\"n3\",\"t\":\"out\",\"p\":{\"level\":0.75}},\"voice\":[{\"id\":\"n13\",\"t\":\"split\",\"cols\":"
            "[[{\"id\":\"n4\",\"t\":\"wave\",\"p\":{\"shape\":0.66,\"tune\":0.5,\"unison\":0.35}}],[{\"id\":\"n5\",\"t\":\"string\",\"p\":"
            "{\"bright\":0.6,\"decay\":0.55,\"pos\":0.18,\"tune\":0.5}}]]},{\"id\":\"n6\",\"t\":\"filter\",\"p\":{\"cut\":0.48,\"mode\":0,"
            "\"res\":0.3,\"track\":0.5}},{\"id\":\"n7\",\"t\":\"drive\",\"p\":{\"drive\":0.25,\"tone\":0.6}},{\"id\":\"n8\",\"t\":\"amp\","
            "\"p\":{\"level\":0.8,\"vel\":0.5}}],\"shared\":[{\"id\":\"n9\",\"t\":\"delay\",\"p\":{\"fb\":0.3,\"mix\":0.2,\"time\":0.4,"
            "\"tone\":0.5}},{\"id\":\"n10\",\"t\":\"verb\",\"p\":{\"damp\":0.5,\"mix\":0.2,\"size\":0.6}}],\"mods\":[{\"id\":\"n11\",\"t\":"
            "\"env\",\"p\":{\"a\":0,\"d\":0.4,\"r\":0.38,\"s\":0.4}},{\"id\":\"n12\",\"t\":\"lfo\",\"p\":{\"rate\":0.35,\"shape\":0,\"sync\":0}}],"
            "\"plugs\":[{\"m\":\"n11\",\"b\":\"n6\",\"k\":\"cut\",\"amt\":0.35},{\"m\":\"n12\",\"b\":\"n6\",\"k\":\"cut\",\"amt\":0.05},"
            "{\"m\":\"n11\",\"b\":\"n8\",\"k\":\"amt\",\"amt\":1}],\"bar\":[{\"id\":\"n6\",\"key\":\"cut\"},{\"id\":\"n4\",\"key\":\"shape\"},"
            "{\"id\":\"n5\",\"key\":\"decay\"},{\"id\":\"n10\",\"key\":\"mix\"}]}");
  // The steps sound's bars: every odd position a quarter.
  xwState st = xwSounds[4].make(k.r);
  auto& bars = st.Voice[0]->Bars;
  // The values fit (i + 1) to the power -0.8, quartered at odd i: position 1 gives 0.5743 / 4 =
  // 0.1436, position 3 gives 0.3299 / 4 = 0.0825, and position 4 keeps its full 0.2759. The
  // tolerance is half of the fourth decimal.
  EXPECT_NEAR(bars[1], 0.1436, 5e-5);
  EXPECT_NEAR(bars[3], 0.0825, 5e-5);
  EXPECT_NEAR(bars[4], 0.2759, 5e-5);

  // Audio wires come first in chain order, then the modulation wires in the order of the rack's
  // list. The port numbers belong to the receiving block: in sound 1 the string n6 takes its
  // excitation on port 1 and the modulator n10 on port 2.
  struct {
    int sound;
    const char* wires;
  } edge[] = {
      {0, "n4>n6:0 n5>n6:0 n6>n7:0 n7>n8:0 n8>n2:0 n2>n9:0 n9>n10:0 n10>n3:0 n11>n6:1 n12>n6:1 n11>n8:1 "},
      {1, "n4>n5:0 n5>n6:1 n6>n2:0 n2>n7:0 n7>n8:0 n8>n3:0 n9>n5:1 n10>n6:2 "},
      {2, "n4>n5:0 n5>n2:0 n2>n6:0 n6>n7:0 n7>n3:0 n8>n4:1 n9>n4:0 "},
      {3, "n4>n5:0 n5>n6:0 n6>n7:0 n7>n2:0 n2>n8:0 n8>n3:0 n9>n7:1 n9>n5:1 n9>n6:1 "},
      {4, "n4>n5:0 n5>n6:0 n6>n2:0 n2>n7:0 n7>n8:0 n8>n3:0 n9>n6:1 n10>n5:1 "},
  };
  for (auto& e : edge) {
    // A new rig for each sound makes the ids start from n1 again, which the wire texts in the
    // table count on.
    rackRig r;
    r.r.st = xwSounds[size_t(e.sound)].make(r.r);
    // Taken before sendGraph, which removes dead wires and slots from the rack itself; the
    // comparison after it shows that the sound contained none.
    std::string text = r.r.stateText();
    r.r.sendGraph();
    EXPECT_EQ(wiresText(r.lastGraph()), e.wires) << xwSounds[size_t(e.sound)].name;
    EXPECT_EQ(r.r.stateText(), text) << "nothing pruned: " << xwSounds[size_t(e.sound)].name;
    EXPECT_TRUE(r.r.unfed.empty());
    // Twice the same sound: equal in everything but the ids.
    xwState again = xwSounds[size_t(e.sound)].make(r.r);
    // The second copy comes from the same rack, whose counter runs on, so its blocks have new ids
    // and the raw texts must differ.
    std::string t2 = xwRackText(again);
    auto strip = [](std::string s) {
      std::string o;
      for (size_t i = 0; i < s.size(); i++) {
        o += s[i];
        // Drops the digits after an n that directly follows a quote, so "n12" becomes "n" in
        // blocks, wires and bar slots alike. A word such as "noise" is left whole because no digit
        // follows its n.
        if (s[i] == 'n' && i > 0 && s[i - 1] == '"')
          while (i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1]))) i++;
      }
      return o;
    };
    EXPECT_NE(t2, text);
    EXPECT_EQ(strip(t2), strip(text));
  }
}

// Plays one built-in sound through the bench, with the rack's messages passed straight on to it.
// The callback must be in place before sendGraph, or the bench would get no graph. Every sound
// runs for the same 172800 frames, 3.6 s, which lets the test below subtract two renders sample by
// sample.
std::vector<float> soundRender(int i, std::vector<float>* right) {
  bench b(48000, 77);
  xwRack r;
  r.rate = 48000;
  r.sample = std::make_shared<const std::vector<float>>(xwTine(48000));
  r.out = [&](xwMsg&& m) { b.send(std::move(m)); };
  r.st = xwSounds[size_t(i)].make(r);
  r.sendGraph();
  std::vector<float> L;
  // A chord, then a line.
  for (double n : {48.0, 55.0, 60.0, 64.0}) b.on(n, 0.8);
  b.run(48000, &L, right);
  for (double n : {48.0, 55.0, 60.0, 64.0}) b.off(n);
  b.run(4800, &L, right);
  // Each note is held for 0.2 s and followed by a gap of 0.05 s, so releases and new attacks are
  // rendered as well as the sustained chord.
  for (double n : {60.0, 62.0, 64.0, 67.0, 69.0, 67.0, 64.0, 62.0}) {
    b.on(n, 0.7);
    b.run(9600, &L, right);
    b.off(n);
    b.run(2400, &L, right);
  }
  b.run(24000, &L, right);
  return L;
}

TEST(Sounds, EachSoundsBelowFullScaleAndUnlikeTheOthers) {
  std::vector<std::vector<float>> all;
  for (int i = 0; i < 5; i++) {
    std::vector<float> R;
    auto L = soundRender(i, &R);
    EXPECT_TRUE(finite(L) && finite(R)) << xwSounds[size_t(i)].name;
    // Both channels must stay under full scale, while the loudness and the pairwise comparison use
    // the left one.
    EXPECT_LT(std::max(peak(L), peak(R)), 1.0) << xwSounds[size_t(i)].name;
    EXPECT_GT(20 * std::log10(rms(L) + 1e-30), -45) << xwSounds[size_t(i)].name;
    all.push_back(L);
  }
  for (int a = 0; a < 5; a++)
    for (int b = a + 1; b < 5; b++) {
      std::vector<float> d(all[size_t(a)].size());
      for (size_t k = 0; k < d.size(); k++) d[k] = all[size_t(a)][k] - all[size_t(b)][k];
      // The difference is measured against the quieter of the two, so a mere change of level is
      // not enough: a copy at 0.9 of the level differs by 0.1, below the required 0.18.
      EXPECT_GT(rms(d), 0.2 * std::min(rms(all[size_t(a)]), rms(all[size_t(b)]))) << a << " and " << b;
    }
}

}  // namespace
