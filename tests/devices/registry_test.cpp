// The registry of device kinds and saved device settings: presets, tiles and flat sets.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "devices/devices.h"

using namespace devices;

namespace {

DevDef kind(const std::string& code, const std::string& k = "effect", const std::string& label = "x") {
  return DevDef{code, k, label, 900, 300, false, [](Host&) { return std::make_shared<Inst>(); }};
}

struct RegistryTest : ::testing::Test {
  void SetUp() override {
    devDefs.clear();
    devByCode.clear();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(RegistryTest, KindsKeepRegistrationOrderAndPluginsOnlyTheMap) {
  registerKind(kind("ka-1"));
  registerKind(kind("kb-1", "note"));
  registerKind(kind("ka-1", "effect", "newer"));
  ASSERT_EQ(devDefs.size(), 2u);
  EXPECT_EQ(devDefs[0]->code, "ka-1");
  EXPECT_EQ(devDefs[0]->label, "newer");
  EXPECT_EQ(findDef("ka-1"), devDefs[0]);

  registerPlugin(kind("plug:1", "instrument", "a synth"));
  registerPlugin(kind("kb-1", "effect", "plugin over a built-in"));
  EXPECT_EQ(devDefs.size(), 2u);
  EXPECT_EQ(devDefs[1]->label, "x");
  EXPECT_EQ(findDef("kb-1")->label, "plugin over a built-in");
  EXPECT_EQ(findDef("plug:1")->kind, "instrument");
  EXPECT_FALSE(findDef("zz-0"));
}

TEST_F(RegistryTest, FamiliesRegisteredInAnyOrderKeepTheKindsTableOrder) {
  // Families register from their own libraries; the list follows the kinds table (du-2, di-8,
  // xs-12 are its first rows) with codes it does not know after them, in arrival order.
  registerKind(kind("zz-1"));
  registerKind(kind("xs-12", "instrument"));
  registerKind(kind("du-2", "instrument"));
  registerKind(kind("zz-2"));
  registerKind(kind("di-8", "instrument"));
  std::vector<std::string> codes;
  for (auto& d : devDefs) codes.push_back(d->code);
  EXPECT_EQ(codes, (std::vector<std::string>{"du-2", "di-8", "xs-12", "zz-1", "zz-2"}));
}

TEST_F(RegistryTest, BuiltInsWithoutTheirFamilyStayUnregistered) {
  // Kinds whose create function is not part of this build are not offered: no silent devices.
  registerAll();
  for (auto& d : devDefs) {
    EXPECT_TRUE(d->create) << d->code;
    EXPECT_EQ(findDef(d->code), d) << d->code;
  }
  for (size_t i = 0; i + 1 < devDefs.size(); i++) EXPECT_NE(devDefs[i]->code, "master");
  // A build without any built-in family still has to show that registration works: a kind of the
  // test's own goes through the same path and is found, made and offered in order.
  if (devDefs.empty()) {
    bool made = false;
    registerKind(DevDef{"tt-1", "effect", "test", 900, 300, false, [&made](Host&) {
                          made = true;
                          return std::make_shared<Inst>();
                        }});
    registerAll();
    ASSERT_EQ(devDefs.size(), 1u);
    Host h;
    ASSERT_TRUE(findDef("tt-1") && findDef("tt-1")->create);
    EXPECT_TRUE(findDef("tt-1")->create(h));
    EXPECT_TRUE(made);
  }
  ASSERT_FALSE(devDefs.empty()) << "no device kind has a create function";
}

TEST(DeviceKind, NoteDevicesAreToldApart) {
  Device d;
  EXPECT_FALSE(isNote(d));  // no kind: counts as an effect
  d.D = std::make_shared<DevDef>(kind("n", "note"));
  EXPECT_TRUE(isNote(d));
  d.D->kind = "instrument";
  EXPECT_FALSE(isNote(d));
}

// A device's frame and panel paint from the device's state: when the device goes they leave the
// tree with it, even where the page still holds the column they sat in.
TEST(DeviceKind, AGoneDeviceTakesItsFrameAndPanelOutOfTheTree) {
  auto column = ui::newEl("column"), side = ui::newEl("side");
  std::weak_ptr<ui::El> fr, panel;
  {
    auto d = std::make_shared<Device>();
    d->fr = ui::newEl("frame");
    d->inst = std::make_shared<Inst>();
    d->inst->el = ui::newEl("panel");
    column->Add(d->fr);
    side->Add(d->inst->el);
    fr = d->fr;
    panel = d->inst->el;
    ASSERT_EQ(column->Kids.size(), 1u);
  }
  EXPECT_TRUE(column->Kids.empty());
  EXPECT_TRUE(side->Kids.empty());
  EXPECT_TRUE(fr.expired());
  EXPECT_TRUE(panel.expired());
  // A device whose frame was never placed goes quietly.
  { auto d = std::make_shared<Device>(); d->fr = ui::newEl("frame"); }
}

base::ObjP parse(const char* text) {
  auto [v, ok] = base::parseJSON(text);
  EXPECT_TRUE(ok) << text;
  return v.objP();
}

TEST(SavedSettings, PresetValuesLoadIntoParameters) {
  Host h;
  std::vector<Param> ps(4);
  ps[0].Name = "cut";
  ps[1].Name = "res";
  ps[2].Name = "mix";
  ps[3].Name = "gone";
  for (auto& p : ps) p.V = p.Def = 0.5;
  applyPreset(h, ps);  // no preset: nothing
  EXPECT_EQ(ps[0].V, 0.5);
  h.preset = parse(R"({"cut": 1.7, "res": "loud", "mix": 0.25, "mix": 0.9, "gone": null})");
  applyPreset(h, ps);
  EXPECT_EQ(ps[0].V, 1);
  EXPECT_EQ(ps[0].Def, 1);
  EXPECT_EQ(ps[1].V, 0.5);  // a text leaves the parameter as it was
  EXPECT_EQ(ps[2].V, 0.25);  // the first entry of a key wins
  EXPECT_EQ(ps[2].Def, 0.25);
  EXPECT_EQ(ps[3].V, 0.5);
  h.preset = base::newObj();
  h.preset->Set("cut", -3.0);
  applyPreset(h, ps);
  EXPECT_EQ(ps[0].V, 0);
}

TEST(SavedSettings, TilesGetTheSavedValuesUnchanged) {
  std::vector<Param> ps(3);
  ps[0].Name = "a";
  ps[1].Name = "b";
  ps[2].Name = "c";
  std::map<std::string, double> got;
  std::vector<std::function<void(double)>> setters;
  for (auto& p : ps) setters.push_back([&got, n = p.Name](double v) { got[n] = v; });
  setTiles(*parse(R"({"a": 1.7, "b": true, "a": 0.1, "z": 0.5})"), ps, setters);
  EXPECT_EQ(got, (std::map<std::string, double>{{"a", 1.7}}));
  setters.pop_back();  // fewer tiles than parameters
  setTiles(*parse(R"({"c": 0.3})"), ps, setters);
  EXPECT_EQ(got.count("c"), 0u);
}

// A flat device's values and its state record (which sees the values at the time it is written).
struct FlatDev {
  std::map<std::string, double> v{{"cut", 0.3}, {"res", 0.8}, {"mix", 0.5}};
  std::string seenInState;
  flatT f;
  FlatDev() {
    f.keys = fixedKeys({"cut", "res", "mix"});
    flatPtr(f, [this](const std::string& k) -> double* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &it->second;
    });
  }
  std::string state() {
    seenInState = "cut=" + std::to_string(v["cut"]) + " res=" + std::to_string(v["res"]);
    return R"({"mode":2})";
  }
};

TEST(SavedSettings, FlatObjectHoldsKeysOutOfTheState) {
  FlatDev d;
  auto extra = base::newObj();
  extra->Set("mood", "calm");
  auto o = d.f.obj([&] { return d.state(); }, {"cut", "res"}, extra.get());
  EXPECT_EQ(d.seenInState, "cut=0.000000 res=0.000000");
  EXPECT_EQ(d.v["cut"], 0.3);
  EXPECT_EQ(d.v["res"], 0.8);
  EXPECT_EQ(base::toJSON(base::Value(o)),
            R"({"state":"{\"mode\":2}","mood":"calm","hold":["cut","res"],"cut":0.3,"res":0.8,"mix":0.5})");
  auto plain = d.f.obj([&] { return d.state(); }, {}, nullptr);
  EXPECT_EQ(base::toJSON(base::Value(plain)), R"({"state":"{\"mode\":2}","cut":0.3,"res":0.8,"mix":0.5})");
  EXPECT_EQ(base::toJSON(base::Value(d.f.vals())), R"({"cut":0.3,"res":0.8,"mix":0.5})");
}

TEST(SavedSettings, FlatApplyAndKeep) {
  FlatDev d;
  EXPECT_TRUE(d.f.apply(*parse(R"({"mix": 0.4})")));
  EXPECT_EQ(d.v, (std::map<std::string, double>{{"cut", 0.3}, {"res", 0.8}, {"mix", 0.4}}));
  EXPECT_FALSE(d.f.apply(*parse(R"({"other": 0.4, "cut": "x", "hold": []})")));
  EXPECT_TRUE(d.f.apply(*parse(R"({"cut": 0.1, "cut": 0.6, "res": 1.5})")));
  EXPECT_EQ(d.v["cut"], 0.6);  // every float entry applies: the last one wins
  EXPECT_EQ(d.v["res"], 1);    // clamped

  // Held keys keep their live values across a state that resets them.
  auto back = d.f.keep(*parse(R"({"hold": ["cut", "nope", 7, "cu"]})"));
  d.v["cut"] = 0;
  d.v["res"] = 0;
  back();
  EXPECT_EQ(d.v["cut"], 0.6);
  EXPECT_EQ(d.v["res"], 0);
  d.f.keep(*parse(R"({"hold": "cut"})"))();  // not a list: nothing captured, nothing written
  EXPECT_EQ(d.v["cut"], 0.6);
}

TEST(SavedSettings, BindGivesTheInstanceItsSettingsMembers) {
  FlatDev d;
  Inst in;
  d.f.bind(in, [&] { return d.state(); }, [] {
    auto o = base::newObj();
    o->Set("mood", "dark");
    return o;
  });
  ASSERT_TRUE(in.getParams && in.hold && in.vals);
  EXPECT_EQ(base::toJSON(base::Value(in.getParams())),
            R"({"state":"{\"mode\":2}","mood":"dark","cut":0.3,"res":0.8,"mix":0.5})");
  EXPECT_EQ(base::toJSON(base::Value(in.hold({"mix"}))),
            R"({"state":"{\"mode\":2}","mood":"dark","hold":["mix"],"cut":0.3,"res":0.8,"mix":0.5})");
  d.v["mix"] = 0.75;
  EXPECT_EQ(base::toJSON(base::Value(in.vals())), R"({"cut":0.3,"res":0.8,"mix":0.75})");
  flatT none;
  EXPECT_TRUE(none.vals()->kv.empty());
  EXPECT_FALSE(none.apply(*parse(R"({"cut": 0.2})")));
}

}  // namespace
