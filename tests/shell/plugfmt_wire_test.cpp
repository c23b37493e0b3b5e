// Real plug-in files in the booted program: DPF-built CLAP and VST3 plug-ins in a plug-in folder
// are found by the scan children, offered by the picker, run in host children of this binary as a
// channel's instrument (the plug-in's log says it was started there and got a played note), keep
// their values and state in a saved project and come back live from it. A plug-in effect that
// crashes in its child while the song plays shows its notice and banner, the instrument before
// it plays on, and the device's restart brings it back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/toast.h"
#include "chan/chan.h"
#include "plugins/device.h"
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

// One row a format: where its plug-ins are built and what a code of its instrument starts with.
struct fmtRow {
  const char* fmt;
  const char* synthCode;  // the whole code, or its prefix before the class id
};
const fmtRow fmtRows[] = {{"clap", "clap.i:org.vexmora.tests.synth"}, {"vst3", "vst3.i:"}};

struct PlugFmt : ::testing::TestWithParam<fmtRow> {
  shell::game g;
  plat::headless::Input in;
  std::string dir, log;
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    dir = tempHome();
    log = dir + "/plug.log";
    // An earlier case's lines would answer for this one.
    fs::remove(log);
    ::setenv("QV_PLUG_LOG", log.c_str(), 1);
    std::string fmt = GetParam().fmt;
    fs::create_directories(dir + "/clap");
    fs::create_directories(dir + "/vst3");
    // A bundle is a folder: copied whole.
    for (const char* f : {"qv_synth", "qv_gain", "qv_crash"})
      fs::copy(std::string(QV_TESTPLUGS) + "/" + fmt + "/" + f + "." + fmt, dir + "/" + fmt + "/" + f + "." + fmt,
               fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    plugins::scn.stdDirs["clap"] = {dir + "/clap"};
    plugins::scn.stdDirs["vst3"] = {dir + "/vst3"};
  }
  void TearDown() override {
    // A case may be done before the scan it started (a list of an earlier case's scan answered
    // for it): the scan ends first, or it would post to a program that has ended.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((plugins::scn.scanning || plugins::scn.pending) && std::chrono::steady_clock::now() < until) {
      pageFrames(g, in, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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
  // Whether no device of the channel is still opening its plug-in (each opens on a thread of its
  // own, and its device shows it loading meanwhile).
  static bool opened(const song::Track& t) {
    if (t.instDev && plugins::isLoading(t.instDev->inst.get())) return false;
    for (auto& f : t.fx)
      if (f && plugins::isLoading(f->inst.get())) return false;
    return true;
  }
  // Of this row's format: an earlier case's scan may still be listed.
  const devices::plugInfo* found(const std::string& name) {
    for (auto& p : plugins::reg.list)
      if (p.name == name && p.format == GetParam().fmt) return &p;
    return nullptr;
  }
};

TEST_P(PlugFmt, AnInstrumentIsFoundPlaysAndComesBackFromASavedProject) {
  plugins::plugRescan();
  ASSERT_TRUE(frames([&] { return found("qv synth") && found("qv gain"); })) << plugins::scanStatus();
  // A copy: a later scan replaces the list.
  const devices::plugInfo synthInfo = *found("qv synth");
  const devices::plugInfo* synth = &synthInfo;
  std::string want = GetParam().synthCode;
  if (std::string(GetParam().fmt) == "vst3") {
    EXPECT_EQ(synth->code.size(), want.size() + 32) << synth->code;
  }
  EXPECT_EQ(synth->code.substr(0, want.size()), want);
  EXPECT_EQ(synth->kind, "instrument");
  EXPECT_EQ(found("qv gain")->kind, "effect");
  // The picker offers the instrument, not the effect.
  auto picks = plugins::pickInstruments();
  std::vector<std::string> names;
  for (auto& p : picks)
    if (p.format == GetParam().fmt) names.push_back(p.name);
  EXPECT_EQ(names, std::vector<std::string>{"qv synth"});

  song::addChannel(0, false);
  ASSERT_FALSE(tracks.empty());
  song::Track& t = *tracks[0];
  chan::pickSource(t, synth->code);
  ASSERT_TRUE(frames([&] { return opened(t); }));
  ASSERT_TRUE(t.inst);
  ASSERT_FALSE(plugins::isPlaceholder(t.inst.get())) << base::noticeText;
  ASSERT_TRUE(t.inst->trigger);
  // The device runs the plug-in in a host child of this binary, started at the device's rate.
  ASSERT_TRUE(frames([&] { return slurp(log).find("activate 48000.0 128") != std::string::npos; })) << slurp(log);

  // A value set on the device is in the saved project and comes back with the plug-in live.
  // Decay, not level: DPF's VST3 side misreads its first parameter after the MIDI ones as 0.
  auto one = base::newObj();
  one->Set("decay", base::Value(0.5));
  t.inst->setParams(*one);
  pageFrames(g, in, 2);
  // A VST3 processor takes values only with its blocks, and no output device pulls the song here:
  // the test pulls it until the plug-in has the value (0.01 + 0.5 * 9.99 s).
  auto hosts = plugins::openHosts();
  ASSERT_EQ(hosts.size(), 1u);
  wa::ContextP ac = hosts[0]->ac;
  ASSERT_TRUE(ac);
  std::vector<float> pulled(2 * 128);
  // Headless, the context stays suspended; it runs while the test pulls it.
  ac->Resume();
  bool took = frames([&] {
    ac->Render(pulled.data(), pulled.size());
    return slurp(log).find("param 1 5.005") != std::string::npos;
  });
  // A note played on the device reaches the plug-in in its child as MIDI, and it sounds.
  bool played = false, heard = false;
  if (took) {
    t.inst->trigger(64, 1.0, ac->CurrentTime() + 0.01, 0.2);
    played = frames([&] {
      ac->Render(pulled.data(), pulled.size());
      for (float x : pulled) heard = heard || x != 0.f;
      return heard && slurp(log).find(" 90 64 127") != std::string::npos;
    });
  }
  ac->Suspend();
  ASSERT_TRUE(took) << slurp(log);
  EXPECT_TRUE(played) << heard << "\n" << slurp(log);
  std::string file = dir + "/synth.quorvane";
  {
    song::bytes b = song::projectBytes();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  song::replaceProject(file);
  ASSERT_TRUE(frames([&] { return !tracks.empty() && opened(*tracks[0]); }));
  ASSERT_FALSE(tracks.empty());
  song::Track& back = *tracks[0];
  ASSERT_TRUE(back.inst);
  EXPECT_FALSE(plugins::isPlaceholder(back.inst.get()));
  ASSERT_TRUE(back.inst->getParams);
  // The values follow the loaded state as the child reports them: within the host's wait on an
  // idle machine, a while later on a busy one.
  auto decayOf = [&] {
    base::ObjP p = back.inst->getParams();
    auto [v, ok] = p ? p->Rec("params") : std::pair<base::ObjP, bool>{nullptr, false};
    return ok && v ? v->Num("decay").first : -1.0;
  };
  frames([&] { return std::abs(decayOf() - 0.5) < 1e-6; });
  base::ObjP ps = back.inst->getParams();
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->Str("plugin").first, synth->code);
  auto [vals, has] = ps->Rec("params");
  ASSERT_TRUE(has && vals) << base::toJSON(base::Value(ps));
  EXPECT_NEAR(vals->Num("decay").first, 0.5, 1e-6) << base::toJSON(base::Value(ps)) << slurp(log);
  EXPECT_FALSE(ps->Str("state").first.empty());
  // The device that took the loading one's place plays the channel's notes in its child.
  ac = song::ac;
  ASSERT_TRUE(ac && back.head);
  ac->Resume();
  back.head->trigger(62, 1.0, ac->CurrentTime() + 0.01, 0.2);
  bool again = frames([&] {
    ac->Render(pulled.data(), pulled.size());
    return slurp(log).find(" 90 62 127") != std::string::npos;
  });
  ac->Suspend();
  EXPECT_TRUE(again) << slurp(log);
}

TEST_P(PlugFmt, AnEffectThatCrashesWhilePlayingShowsItsBannerAndComesBackOnRestart) {
  plugins::plugRescan();
  ASSERT_TRUE(frames([&] { return found("qv synth") && found("qv crash"); })) << plugins::scanStatus();
  const std::string synth = found("qv synth")->code, crash = found("qv crash")->code;
  song::addChannel(0, false);
  ASSERT_FALSE(tracks.empty());
  song::Track& t = *tracks[0];
  chan::pickSource(t, synth);
  chan::fxAdd(t, crash, false);
  ASSERT_TRUE(frames([&] { return opened(t); }));
  ASSERT_TRUE(t.inst);
  ASSERT_EQ(t.fx.size(), 1u);
  ASSERT_TRUE(t.fx[0]->inst);
  plugins::panelView* pv = plugins::panelOf(t.fx[0]->inst.get());
  ASSERT_TRUE(pv);
  EXPECT_TRUE(pv->restart->Hidden);
  EXPECT_FALSE(pv->listed.empty());
  // Past 6 dB qv crash dies inside its block.
  auto hot = base::newObj();
  hot->Set("gain", base::Value(1.0));
  t.fx[0]->inst->setParams(*hot);
  auto hosts = plugins::openHosts();
  ASSERT_EQ(hosts.size(), 2u);
  wa::ContextP ac = hosts[0]->ac;
  ASSERT_TRUE(ac);
  std::vector<float> pulled(2 * 128);
  // Headless, the context runs while the test pulls it, as an output would.
  ac->Resume();
  // The notice lasts its few seconds of the page's clock, which each frame moves on: on a busy
  // machine it may come and go while the song plays on below, so every frame looks for it.
  const std::string notice = "qv crash crashed. the sound passes through it dry until you restart it on its device";
  bool told = false;
  bool died = frames([&] {
    ac->Render(pulled.data(), pulled.size());
    told = told || base::noticeText == notice;
    return pv->host->isCrashed();
  });
  // The song plays on: a note on the instrument sounds through the dead effect, dry.
  bool heard = false;
  if (died) {
    t.inst->trigger(64, 1.0, ac->CurrentTime() + 0.01, 0.2);
    heard = frames([&] {
      ac->Render(pulled.data(), pulled.size());
      told = told || base::noticeText == notice;
      for (float x : pulled) heard = heard || x != 0.f;
      return heard;
    });
  }
  ac->Suspend();
  ASSERT_TRUE(died) << slurp(log);
  EXPECT_TRUE(heard);
  EXPECT_FALSE(plugins::panelOf(t.inst.get())->host->isCrashed());
  EXPECT_TRUE(frames([&] { return told = told || base::noticeText == notice; }, 10)) << base::noticeText;
  // Its banner in place of the tiles, and the restart button.
  EXPECT_FALSE(pv->restart->Hidden);
  EXPECT_TRUE(pv->listed.empty());
  ui::Ev click;
  // A button's own On is its state; the element's holds the listeners.
  if (auto* ls = static_cast<ui::El&>(*pv->restart).On.find("click"))
    for (auto& l : *ls) l(click);
  EXPECT_TRUE(frames([&] { return base::noticeText == "qv crash is running again"; }, 20)) << base::noticeText;
  pv = plugins::panelOf(t.fx[0]->inst.get());
  ASSERT_TRUE(pv);
  EXPECT_TRUE(pv->restart->Hidden);
  EXPECT_FALSE(pv->host->isCrashed());
  EXPECT_FALSE(pv->listed.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, PlugFmt, ::testing::ValuesIn(fmtRows),
                         [](const ::testing::TestParamInfo<fmtRow>& i) { return std::string(i.param.fmt); });

}  // namespace

int main(int argc, char** argv) {
  if (plugins::plugScanChild() || plugins::plugHostChild()) return 0;
  // The plug-in children are this binary: a sanitized child that crashes on purpose would spend
  // seconds of a busy machine symbolizing its report while the host, rightly, takes its silence
  // for a hang ("stopped answering"). The children report unsymbolized; this process as before.
  if (const char* a = std::getenv("ASAN_OPTIONS")) {
    std::string o = std::string(a) + (*a ? ":" : "") + "symbolize=0";
    ::setenv("ASAN_OPTIONS", o.c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
