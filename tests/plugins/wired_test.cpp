// Plug-in devices in the running program: a project whose plug-ins this computer lacks opens,
// keeps their settings and saves them back unchanged (read with Python's zipfile and json), and a
// plug-in found later takes the placeholder's place with its state, name and automation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/settings.h"
#include "devices/keys.h"
#include "screens/screens.h"
#include "plugins/device.h"
#include "plugins/plugins.h"
#include "shell/boot.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "testback.h"

namespace {

using song::tracks;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  return out;
}

void writeBytes(const std::string& path, const song::bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

const std::string script = QV_PLUG_DIR "/project_edit.py";

struct Wired : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  qvtest::testFactory fac;
  std::string dir;
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    dir = tempHome();
  }
  void TearDown() override {
    plugins::hst.factory = nullptr;
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  // Saves the song into a file and reads channel 0's plug-in settings back with Python.
  std::string saved(const std::string& name) {
    std::string f = dir + "/" + name;
    writeBytes(f, song::projectBytes());
    return run("python3 " + script + " show " + f);
  }
  void openWithPlugins() {
    song::addChannel(0, false);
    std::string a = dir + "/a.quorvane", b = dir + "/b.quorvane";
    writeBytes(a, song::projectBytes());
    ASSERT_EQ(std::system(("python3 " + script + " put " + a + " " + b).c_str()), 0);
    song::replaceProject(b);
    pageFrames(g, in, 3);
    ASSERT_FALSE(tracks.empty());
  }
};

TEST_F(Wired, MissingPlugInsOpenAndSaveBackUnchanged) {
  openWithPlugins();
  song::Track& t = *tracks[0];
  ASSERT_TRUE(t.instDev);
  EXPECT_TRUE(plugins::isPlaceholder(t.instDev->inst.get()));
  ASSERT_EQ(t.fx.size(), 1u);
  EXPECT_TRUE(plugins::isPlaceholder(t.fx[0]->inst.get()));
  EXPECT_TRUE(t.fx[0]->inst->input && t.fx[0]->inst->output);
  std::string first = saved("c.quorvane");
  EXPECT_NE(first.find("\"keys\": [\"plugin\", \"name\", \"state\", \"params\"]"), std::string::npos) << first;
  EXPECT_NE(first.find("\"state\": \"AAEC/w==\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"state\": \"c3RhdGU=\""), std::string::npos) << first;
  // Reloaded and saved again: the same.
  song::replaceProject(dir + "/c.quorvane");
  pageFrames(g, in, 3);
  EXPECT_EQ(saved("d.quorvane"), first);
  // A single value changes a key the saved record holds, never adds one.
  devices::Device& fx = *tracks[0]->fx[0];
  auto one = base::newObj();
  one->Set("time", base::Value(0.9));
  one->Set("feedback", base::Value(0.5));
  one->Set("name", base::Value(1.0));
  fx.inst->setParams(*one);
  std::string after = saved("e.quorvane");
  EXPECT_NE(after.find("\"time\": 0.9"), std::string::npos) << after;
  EXPECT_EQ(after.find("feedback"), std::string::npos) << after;
  EXPECT_NE(after.find("\"name\": \"Acme Delay\""), std::string::npos) << after;
}

TEST_F(Wired, AFoundPlugInReplacesItsPlaceholder) {
  openWithPlugins();
  song::Track& t = *tracks[0];
  // Automation of the instrument: one key the plug-in has, one it lacks.
  t.lanes.push_back(song::Lane{0, "drive"});
  t.lanes.push_back(song::Lane{0, "gone"});
  fac.mk = [] {
    auto b = std::make_unique<qvtest::fnBack>();
    b->params = {{"Drive", "", 0.5, 0.5, 0, 0}, {"Tone", "", 0.5, 0.5, 0, 0}, {"Time", "", 0.1, 0.1, 0, 0}};
    b->vals = {0.25, 0.5, 0.3};
    return b;
  };
  fac.install();
  plugins::plugInfo organ;
  organ.code = "clap.i:com.acme.organ";
  organ.format = "clap";
  organ.id = "com.acme.organ";
  organ.name = "Acme Organ";
  organ.kind = "instrument";
  plugins::plugInfo delay;
  delay.code = "vst3.e:ACME-DLY";
  delay.format = "vst3";
  delay.id = "ACME-DLY";
  delay.name = "Acme Delay";
  delay.kind = "effect";
  plugins::plugAdopt({organ, delay});
  plugins::plugRevive();
  // Each opens on a thread of its own, its device loading meanwhile.
  auto loading = [&] {
    return plugins::isLoading(t.instDev->inst.get()) || plugins::isLoading(t.fx[0]->inst.get());
  };
  for (int i = 0; i < 3000 && loading(); i++) {
    pageFrames(g, in, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(t.instDev);
  EXPECT_FALSE(plugins::isPlaceholder(t.instDev->inst.get()));
  EXPECT_EQ(t.inst, t.instDev->inst);
  EXPECT_FALSE(plugins::isPlaceholder(t.fx[0]->inst.get()));
  ASSERT_EQ(fac.made.size(), 2u);
  // In whichever order the two opens came.
  std::vector<std::string> loaded = {fac.made[0]->loaded, fac.made[1]->loaded};
  std::sort(loaded.begin(), loaded.end());
  EXPECT_EQ(loaded, (std::vector<std::string>{std::string("\x00\x01\x02\xff", 4), "state"}));
  ASSERT_EQ(t.lanes.size(), 1u);
  EXPECT_EQ(t.lanes[0].k, "drive");
  // The live devices save their state and values in the same record.
  std::string s = saved("f.quorvane");
  EXPECT_NE(s.find("\"state\": \"AAEC/w==\""), std::string::npos) << s;
  EXPECT_NE(s.find("\"bypass\": false"), std::string::npos) << s;
  EXPECT_NE(s.find("\"keys\": [\"plugin\", \"name\", \"state\", \"params\"]"), std::string::npos) << s;
  EXPECT_NE(s.find("\"fxkeys\": [\"plugin\", \"name\", \"state\", \"params\", \"bypass\"]"), std::string::npos) << s;
  // A note reaches the plug-in's processor.
  auto* pv = plugins::panelOf(t.instDev->inst.get());
  ASSERT_TRUE(pv);
  EXPECT_EQ(pv->host->ps.size(), 3u);
  song::clearProject();
}

// The settings dialog's plug-in page through the booted program: the rows, "remove" on the
// working copy, and the scan status.
TEST_F(Wired, SettingsRowsEditTheWorkingCopy) {
  auto dirs = base::newList();
  dirs->push_back(base::Value(std::string("/opt/plugs")));
  dirs->push_back(base::Value(std::string("/srv/more")));
  base::settings->Set("plugDirs", base::Value(dirs));
  screens::openSettings("plugins");
  pageFrames(g, in, 2);
  std::vector<ui::El*> removes;
  ui::El* scanNow = nullptr;
  std::function<void(ui::El&)> walk = [&](ui::El& e) {
    if (e.Title == "stop looking for plugins in this folder") removes.push_back(&e);
    if (e.Class == "chip" && e.Title.rfind("scan every plugin folder again", 0) == 0) scanNow = &e;
    for (auto& k : e.Kids) walk(*k);
  };
  ASSERT_TRUE(screens::modalEl);
  walk(*screens::modalEl);
  ASSERT_EQ(removes.size(), 2u);
  EXPECT_TRUE(scanNow);
  ui::Ev click;
  if (auto* ls = removes[0]->On.find("click"))
    for (auto& l : *ls) l(click);
  auto left = plugins::plugUserDirs(*screens::draftSET);
  EXPECT_EQ(left, std::vector<std::string>{"/srv/more"});
  // The live settings change only when the dialog saves.
  EXPECT_EQ(plugins::plugUserDirs(*base::settings).size(), 2u);
  screens::settingsCancel();
}

}  // namespace
