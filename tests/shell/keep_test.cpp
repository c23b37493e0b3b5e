// Undo and saving keep devices whose kind this build cannot make: through the booted program, an
// edit, undo, redo and undo leave the project record byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "boot.h"
#include "devices/contract.h"
#include "base/jobs.h"
#include "shell/hooks.h"
#include "shell/keymap_run.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"

namespace {

using song::tracks;

struct Kept : ::testing::Test {
  shell::game g;
  plat::headless::Input in;

  void SetUp() override {
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
    ASSERT_FALSE(screens::splashOn);
    frames();
  }
  void TearDown() override {
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }

  // The text "project.json" of a save of the live song.
  static std::string record() {
    auto [kv, p] = song::projectPack(true);
    auto o = base::newObj();
    o->kv = std::move(kv);
    return song::recordText(o, 0);
  }
  static const base::Obj* channel(const base::Value& rec, size_t i) {
    const base::List* l = rec.obj() ? rec.obj()->find("tracks")->list() : nullptr;
    return l && i < l->size() ? (*l)[i].obj() : nullptr;
  }

  // Adds a channel, then undo, redo and undo through the global commands the keys run.
  void editUndoRedoUndo() {
    std::string before = record();
    size_t n = tracks.size();
    song::addChannel(int(n), false);
    frames();
    std::string edited = record();
    ASSERT_EQ(tracks.size(), n + 1);
    ASSERT_NE(edited, before);
    shell::runGlobal("undo");
    frames();
    EXPECT_EQ(tracks.size(), n);
    EXPECT_EQ(record(), before) << "undo brings back exactly what was there";
    shell::runGlobal("redo");
    frames();
    EXPECT_EQ(tracks.size(), n + 1);
    EXPECT_EQ(record(), edited) << "redo brings back the edit";
    shell::runGlobal("undo");
    frames();
    EXPECT_EQ(record(), before);
  }
};

TEST_F(Kept, TheDemoSongComesBackWholeAfterUndo) {
  // The demo names instruments and effects not built yet: they must survive as they are.
  size_t unknown = 0;
  for (auto& t : tracks)
    for (auto& d : song::devsOf(*t))
      if (d && song::isStandIn(*d)) unknown++;
  ASSERT_GT(unknown, 0u) << "the demo uses kinds this build lacks";
  editUndoRedoUndo();
}

TEST_F(Kept, AProjectNamingUnknownKindsSavesAndUndoesUnchanged) {
  // The demo's record with one channel's instrument and a middle effect of kinds that do not
  // exist, their settings holding what no device would write (an empty record, a text).
  auto [v, ok] = base::parseJSON(record());
  ASSERT_TRUE(ok);
  base::Obj& top = *v.objP();
  base::List& chans = *top.find("tracks")->listP();
  size_t at = 0;
  for (size_t i = 0; i < chans.size(); i++) {
    const base::Obj* c = chans[i].obj();
    const base::List* fx = c ? c->find("fx")->list() : nullptr;
    if (fx && fx->size() >= 2) {
      at = i;
      break;
    }
  }
  base::Obj& ch = *chans[at].objP();
  ch.Set("dev", base::Value(std::string("zz-9")));
  auto [inst, iok] = base::parseJSON(R"({"state":"opaque","knob":0.375,"nested":{},"list":[1,{"a":null}]})");
  ch.Set("inst", inst);
  base::List& fx = *ch.find("fx")->listP();
  auto [odd, fok] = base::parseJSON(R"({"code":"zq-5","name":"mystery","params":{"x":0.25,"keep":{}}})");
  fx.insert(fx.begin() + 1, odd);
  std::string text = song::recordText(v, 0);

  song::pack p;
  std::string dir = tempHome() + "/keep";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/odd.quorvane";
  {
    song::bytes b = song::finish(p, text);
    ASSERT_FALSE(b.empty());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  song::replaceProject(path);
  frames();
  ASSERT_EQ(tracks[at]->dev, "zz-9");
  ASSERT_TRUE(tracks[at]->instDev && song::isStandIn(*tracks[at]->instDev));
  ASSERT_GE(tracks[at]->fx.size(), 2u);
  EXPECT_EQ(tracks[at]->fx[1]->code, "zq-5");
  EXPECT_TRUE(song::isStandIn(*tracks[at]->fx[1]));

  // Saved back: the two devices as they were read, in their places.
  std::string saved = record();
  auto [sv, sok] = base::parseJSON(saved);
  ASSERT_TRUE(sok);
  const base::Obj* c = channel(sv, at);
  ASSERT_TRUE(c);
  EXPECT_EQ(base::toJSON(*c->find("inst")), base::toJSON(inst));
  EXPECT_EQ(base::toJSON((*c->find("fx")->list())[1]), base::toJSON(odd));
  editUndoRedoUndo();

  // Taking the odd effect out and undoing brings it back in its place with its settings.
  std::string before = record();
  song::disposeDev(tracks[at]->fx[1]);
  tracks[at]->fx.erase(tracks[at]->fx.begin() + 1);
  song::wire(*tracks[at]);
  base::changeMark = true;
  frames();
  ASSERT_NE(record(), before);
  shell::runGlobal("undo");
  frames();
  EXPECT_EQ(record(), before);
}

}  // namespace
