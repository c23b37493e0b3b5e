// Real plug-in files in the booted program: DPF-built CLAP plug-ins in a plug-in folder are found
// by the scan children, offered by the picker, run in host children of this binary as a channel's
// instrument (the plug-in's log says it was started there), keep their values and state in a saved
// project and come back live from it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/toast.h"
#include "chan/chan.h"
#include "plugins/formats.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "shell/boot.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "wa/wa.h"

namespace {

namespace fs = std::filesystem;
using song::tracks;

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct PlugFmt : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::string dir, log;
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    dir = tempHome();
    log = dir + "/plug.log";
    ::setenv("QV_PLUG_LOG", log.c_str(), 1);
    fs::create_directories(dir + "/clap");
    for (const char* f : {"qv_synth", "qv_gain"})
      fs::copy_file(std::string(QV_TESTPLUGS) + "/clap/" + f + ".clap", dir + "/clap/" + f + ".clap",
                    fs::copy_options::overwrite_existing);
    plugins::scn.stdDirs["clap"] = {dir + "/clap"};
    plugins::scn.stdDirs["vst3"] = {dir + "/vst3"};
  }
  void TearDown() override {
    plugins::plugQuit();
    plugins::scn.stdDirs.clear();
    ::unsetenv("QV_PLUG_LOG");
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  // Frames of the page until the condition holds; the bound only ends a broken run.
  bool frames(const std::function<bool()>& f, double seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      pageFrames(g, in, 1);
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return f();
  }
  const devices::plugInfo* found(const std::string& name) {
    for (auto& p : plugins::reg.list)
      if (p.name == name) return &p;
    return nullptr;
  }
};

TEST_F(PlugFmt, AClapInstrumentIsFoundPlaysAndComesBackFromASavedProject) {
  plugins::plugRescan();
  ASSERT_TRUE(frames([&] { return found("qv synth") && found("qv gain"); })) << plugins::scanStatus();
  const devices::plugInfo* synth = found("qv synth");
  EXPECT_EQ(synth->code, "clap.i:org.vexmora.tests.synth");
  EXPECT_EQ(synth->kind, "instrument");
  EXPECT_EQ(found("qv gain")->kind, "effect");
  // The picker offers the instrument, not the effect.
  auto picks = plugins::pickInstruments();
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].name, "qv synth");

  song::addChannel(0, false);
  ASSERT_FALSE(tracks.empty());
  song::Track& t = *tracks[0];
  chan::pickSource(t, synth->code);
  pageFrames(g, in, 2);
  ASSERT_TRUE(t.inst);
  ASSERT_FALSE(plugins::isPlaceholder(t.inst.get()));
  ASSERT_TRUE(t.inst->trigger);
  // The device runs the plug-in in a host child of this binary, started at the device's rate.
  ASSERT_TRUE(frames([&] { return slurp(log).find("activate 48000.0 128") != std::string::npos; })) << slurp(log);

  // A value set on the device is in the saved project and comes back with the plug-in live.
  auto one = base::newObj();
  one->Set("level", base::Value(0.25));
  t.inst->setParams(*one);
  pageFrames(g, in, 2);
  std::string file = dir + "/synth.quorvane";
  {
    song::bytes b = song::projectBytes();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  song::replaceProject(file);
  pageFrames(g, in, 3);
  ASSERT_FALSE(tracks.empty());
  song::Track& back = *tracks[0];
  ASSERT_TRUE(back.inst);
  EXPECT_FALSE(plugins::isPlaceholder(back.inst.get()));
  ASSERT_TRUE(back.inst->getParams);
  base::ObjP ps = back.inst->getParams();
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->Str("plugin").first, synth->code);
  auto [vals, has] = ps->Rec("params");
  ASSERT_TRUE(has && vals) << base::toJSON(base::Value(ps));
  EXPECT_NEAR(vals->Num("level").first, 0.25, 1e-6) << base::toJSON(base::Value(ps));
  EXPECT_FALSE(ps->Str("state").first.empty());
}

}  // namespace

int main(int argc, char** argv) {
  if (plugins::plugScanChild() || plugins::plugHostChild()) return 0;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
