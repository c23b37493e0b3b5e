// What a project keeps through the booted program: undo and saving keep devices whose kind this
// build cannot make (an edit, undo, redo and undo leave the project record byte for byte as it
// was), and a saved song reopens with its automation lanes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "chan/chan.h"
#include "ui/widgets.h"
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
  // Long enough for the history to take the last edit as a step of its own.
  void settle() {
    for (int i = 0; i < 8; i++) {
      shell::wake();
      ui::fixedNow += 250;
      plat::headless::step(g, in);
    }
  }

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
  // Every kind the demo names is built: none of its devices is a stand-in. (Kinds a build lacks
  // survive undo as they are: the next test.)
  for (auto& t : tracks)
    for (auto& d : song::devsOf(*t))
      EXPECT_FALSE(d && song::isStandIn(*d)) << t->name << ": " << d->code;
  editUndoRedoUndo();
}

TEST_F(Kept, AProjectNamingUnknownKindsSavesAndUndoesUnchanged) {
  // The demo's record with one channel's instrument and a last effect of kinds that do not exist,
  // their settings holding what no device would write (an empty record, a text). (Put after the
  // others, the effect moves no device that the channel's lanes name by place.)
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
  const size_t last = fx.size();
  fx.push_back(odd);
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
  ASSERT_EQ(tracks[at]->fx.size(), last + 1);
  EXPECT_EQ(tracks[at]->fx[last]->code, "zq-5");
  EXPECT_TRUE(song::isStandIn(*tracks[at]->fx[last]));

  // Saved back: the two devices as they were read, in their places.
  std::string saved = record();
  auto [sv, sok] = base::parseJSON(saved);
  ASSERT_TRUE(sok);
  const base::Obj* c = channel(sv, at);
  ASSERT_TRUE(c);
  EXPECT_EQ(base::toJSON(*c->find("inst")), base::toJSON(inst));
  EXPECT_EQ(base::toJSON((*c->find("fx")->list())[last]), base::toJSON(odd));
  editUndoRedoUndo();
}

TEST_F(Kept, ReopeningASavedSongShowsItsLanes) {
  auto lanes = [] {
    std::vector<std::string> out;
    auto one = [&](const std::string& who, const song::Lane& l) {
      std::string pts;
      for (auto& p : l.pts) pts += " " + base::jsNum(p.t) + ":" + base::jsNum(p.v);
      out.push_back(who + " " + std::to_string(l.d) + " " + l.k + pts);
    };
    if (song::songTrack)
      for (auto& l : song::songTrack->lanes) one("song", l);
    for (auto& t : tracks)
      for (auto& l : t->lanes) one(t->name, l);
    return out;
  };
  std::vector<std::string> before = lanes();
  ASSERT_FALSE(before.empty()) << "the demo has lanes";
  bool tempo = false;
  for (auto& l : song::songTrack->lanes) tempo = tempo || l.k == "tempo";
  ASSERT_TRUE(tempo);

  std::string dir = tempHome() + "/reopen";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/demo.quorvane";
  song::bytes b = song::projectBytes();
  ASSERT_FALSE(b.empty());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  std::string saved = record();

  song::replaceProject(path);
  frames();
  EXPECT_EQ(lanes(), before) << "the lanes, tempo included, as they were saved";
  EXPECT_EQ(record(), saved) << "and saved again unchanged";
}

TEST_F(Kept, TheStripReadsTheNameAnInstrumentGivesTheChannel) {
  size_t n = tracks.size();
  song::addChannel(int(n), false);
  settle();
  song::Track& t = *tracks[n];
  std::string first = t.name;
  ASSERT_TRUE(t.masterDev && t.masterDev->inst && t.masterDev->inst->label);
  EXPECT_EQ(t.masterDev->inst->label->S, first);
  chan::pickSource(t, "xz-2");
  settle();
  EXPECT_NE(t.name, first) << "the instrument names the channel";
  EXPECT_EQ(t.masterDev->inst->label->S, t.name);
  // Undo gives the channel its old name and the strip follows.
  shell::runGlobal("undo");
  frames();
  EXPECT_EQ(t.name, first);
  EXPECT_EQ(t.masterDev->inst->label->S, first);
}

}  // namespace
