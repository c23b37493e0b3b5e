// The factory patch files: the check every shipped "<code>.json" must pass, driven by the table of
// shipped files, tried first on files of the test's own, then on what the build embedded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "devices/patches.h"
#include "builtin/additive/additive.h"
#include "builtin/chip/chip.h"
#include "builtin/blocks/blocks.h"
#include "base/random.h"
#include "builtin/drums/drums.h"
#include "builtin/fm/fm.h"
#include "builtin/granular/granular.h"
#include "builtin/keyboards/keyboards.h"
#include "builtin/samplers/samplers.h"
#include "builtin/synths/synths.h"
#include "builtin/terrain/terrain.h"
#include "wa/context.h"

using namespace devices;

namespace {

struct shipped {
  const char* code;
  size_t count;
  std::vector<std::string> keys;  // the settings keys used; empty: individual keys, at most `most`
  size_t most = 0;
};

const std::vector<shipped>& table() {
  static const std::vector<shipped> t = {
      {"xb-24", 42, {"p", "kind"}},       {"di-8", 42, {"kit"}},
      {"xe-4", 41, {"mood", "state"}},    {"xh-16", 42, {"code", "per"}},
      {"xi-6", 42, {"state"}},            {"xj-8", 41, {"state"}},
      {"xk-88", 41, {"state", "sustain"}}, {"xl-3", 48, {}, 24},
      {"xn-2", 46, {"state"}},            {"xo-3", 42, {"c", "farRatio", "p"}},
      {"ro-6", 42, {"air", "drift", "spread", "swell"}}, {"du-2", 48, {}, 31},
      {"xs-12", 45, {"builtin", "pads", "slice", "warp"}}, {"xt-9", 42, {"state", "style"}},
      {"vo-24", 46, {"state"}},           {"xy-3", 37, {"state"}},
      {"xz-2", 36, {"state"}},
  };
  return t;
}

const shipped* rowOf(const std::string& code) {
  for (auto& r : table())
    if (code == r.code) return &r;
  return nullptr;
}

// Every way the file breaks its row, one text each; empty when it passes.
std::vector<std::string> faults(const std::string& code, const std::string& text) {
  std::vector<std::string> f;
  const shipped* row = rowOf(code);
  if (!row) return {"no factory file belongs to " + code};
  auto [v, ok] = base::parseJSON(text);
  if (!ok || !v.list()) return {"not a JSON list"};
  std::set<std::string> names, keys;
  size_t n = 0;
  for (auto& e : *v.list()) {
    base::Obj* o = e.obj();
    auto [name, isText] = o ? o->Str("name") : std::pair<std::string, bool>{"", false};
    if (!o || !isText || name.empty()) {
      f.push_back("an entry without a name");
      continue;
    }
    n++;
    for (char c : name)
      if (c >= 'A' && c <= 'Z') {
        f.push_back("not lower case: " + name);
        break;
      }
    if (!names.insert(name).second) f.push_back("twice: " + name);
    const base::Value* p = o->find("params");
    if (!p || !p->obj()) {
      f.push_back("no params: " + name);
      continue;
    }
    for (auto& kv : p->obj()->kv) {
      keys.insert(kv.K);
      if (!row->keys.empty() && std::find(row->keys.begin(), row->keys.end(), kv.K) == row->keys.end())
        f.push_back("key " + kv.K + " in " + name);
    }
  }
  if (n != row->count) f.push_back("count " + std::to_string(n) + ", not " + std::to_string(row->count));
  if (row->keys.empty() && keys.size() > row->most) f.push_back("more keys than the device has");
  return f;
}

TEST(FactoryCheck, CatchesEachFaultOnFilesOfItsOwn) {
  std::string good = "[";
  for (int i = 0; i < 42; i++) good += std::string(i ? "," : "") + R"({"name":"p)" + std::to_string(i) + R"(","params":{"kit":"x"}})";
  good += "]";
  EXPECT_TRUE(faults("di-8", good).empty());
  struct {
    std::string code, text, fault;
  } cases[] = {
      {"zz-1", good, "no factory file belongs to zz-1"},
      {"di-8", "{", "not a JSON list"},
      {"di-8", R"([{"name":"a","params":{"kit":1}}])", "count 1, not 42"},
      {"di-8", R"([{"name":"Big","params":{}}])", "not lower case: Big"},
      {"di-8", R"([{"name":"a","params":{}},{"name":"a","params":{}}])", "twice: a"},
      {"di-8", R"([{"name":"","params":{}}])", "an entry without a name"},
      {"di-8", R"([{"name":"a"}])", "no params: a"},
      {"di-8", R"([{"name":"a","params":{"cut":1}}])", "key cut in a"},
  };
  for (auto& c : cases) {
    auto f = faults(c.code, c.text);
    EXPECT_NE(std::find(f.begin(), f.end(), c.fault), f.end()) << c.text.substr(0, 40);
  }
}

// A short phrase through a fresh instance of the kind with the settings, rendered offline.
std::vector<float> render(const DevDefP& kind, const base::ObjP& settings) {
  // The same draws for every patch: flocks scatter and notes mutate alike, so only the settings
  // tell two renders apart.
  base::rndSeed(7);
  auto ac = wa::NewOffline(2, 44100, 44100);
  Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.preset = base::newObj();
  h.scale = [] { return 1.0; };
  h.bpm = [] { return 120.0; };
  h.playing = [] { return false; };
  h.beat = [] { return 0.0; };
  h.edited = [] {};
  h.pitched = [] { return true; };
  h.edo = [] { return 12; };
  h.multiOn = [] { return false; };
  h.multiSet = [](bool) {};
  h.press = [] { return 0.0; };
  h.sends = [] { return std::array<bool, 2>{}; };
  ac->Begin(&h);
  InstP in = kind->create(h);
  ac->End();
  if (!in) return {};
  if (in->setParams) in->setParams(*settings);
  // An instrument with named notes (a drum grid) plays only those: each of them is struck once.
  if (in->trigger && in->notes && !in->notes->names.empty()) {
    for (int n = in->notes->lo; n <= in->notes->hi; n++) in->trigger(n, 0.8, 0.05 + 0.1 * (n - in->notes->lo), 0.18);
  } else if (in->trigger) {
    for (int i = 0; i < 4; i++) in->trigger(48 + 5 * i, 0.8, 0.05 + 0.2 * i, 0.18);
  }
  auto b = ac->StartRendering();
  if (in->dispose) in->dispose();
  return b && !b->Ch.empty() ? b->Ch[0] : std::vector<float>{};
}

bool differ(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return true;
  for (size_t i = 0; i < a.size(); i++)
    if (std::fabs(a[i] - b[i]) > 1e-4f) return true;
  return false;
}

// Every kind with a factory file, registered once for the whole binary.
void registerKinds() {
  static const bool done = [] {
    registerAll();
    synths::registerSynths();
    additive::registerAdditive();
    drums::registerDrums();
    fm::registerFm();
    granular::registerGranular();
    terrain::registerTerrain();
    keyboards::registerKeyboards();
    keyboards::registerStringAndPiano();
    keyboards::registerOrgan();
    chip::registerChip();
    blocks::registerBlocks();
    samplers::registerSamplers();
    return true;
  }();
  (void)done;
}

// One case per row of the table: each file renders every one of its patches, so the binary is
// long, and as cases of their own the files spread over the binary's shards.
class FactoryFiles : public testing::TestWithParam<size_t> {};

TEST_P(FactoryFiles, EveryShippedFilePassesItsRow) {
  registerKinds();
  const shipped& r = table()[GetParam()];
  const std::string* text = embeddedPatches(r.code);
  if (!text) {
    GTEST_SKIP() << "no factory file for " << r.code << " is part of the build yet";
  }
  for (auto& f : faults(r.code, *text)) ADD_FAILURE() << r.code << ": " << f;
  DevDefP kind = findDef(r.code);
  if (!kind || !kind->create) {
    GTEST_SKIP() << r.code << "'s file checked; its instrument is not registered to render";
  }
  // Each patch, laid over the defaults as loading does, sounds unlike "init" and its siblings.
  Device d;
  d.code = r.code;
  Host h0;
  auto ac = wa::NewOffline(2, 128, 44100);
  h0.ac = ac;
  h0.preset = base::newObj();
  d.inst = kind->create(h0);
  auto init = d.inst && d.inst->defaults ? d.inst->defaults() : base::newObj();
  auto base0 = render(kind, init);
  std::vector<std::vector<float>> seen;
  for (auto& p : parseFactory(*text)) {
    auto s = render(kind, overDefaults(d, *p.params));
    // "grain growl" is the granular synth's own defaults, "warm pad" the pad's, "string
    // section" the string machine's, "concert grand" the piano's and "break kit" the slicing
    // sampler's on its built-in break.
    if (!(r.code == std::string("xb-24") && p.name == "grain growl") &&
        !(r.code == std::string("ro-6") && p.name == "warm pad") &&
        !(r.code == std::string("xe-4") && p.name == "string section") &&
        !(r.code == std::string("xk-88") && p.name == "concert grand") &&
        !(r.code == std::string("xs-12") && p.name == "break kit")) {
      EXPECT_TRUE(differ(s, base0)) << r.code << " " << p.name << " sounds like init";
    }
    for (size_t i = 0; i < seen.size(); i++) EXPECT_TRUE(differ(s, seen[i])) << r.code << " " << p.name;
    seen.push_back(std::move(s));
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, FactoryFiles, testing::Range(size_t{0}, table().size()),
                         [](const testing::TestParamInfo<size_t>& i) {
                           std::string n = table()[i.param].code;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// No file may exist for a code outside the table.
TEST(FactoryCheck, NoFileOutsideTheTable) {
  auto codes = embeddedPatchCodes();
  if (codes.empty()) {
    GTEST_SKIP() << "no factory patch file is part of the build yet";
  }
  for (auto& code : codes) EXPECT_TRUE(rowOf(code)) << "a factory file for " << code;
}

}  // namespace
