// Plug-ins that stop answering in the booted program, each in a host child of this binary (the
// test format of plugins/sandback.h): a scan that brings back two plug-ins hanging as they start,
// the restart of one that crashed and then hangs as it starts, one that hangs in its state save
// (the save, the autosave and the history go on, the file keeps its last known state and the
// notice says so), one that hangs in its state load as a project opens, one that hangs opening
// its editor, and a scan whose child never answers, still under way as the program ends. Every
// frame of the page stays short meanwhile, and each hang ends in its notice once the child's wait
// runs out (shortened here to a few seconds).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/toast.h"
#include "chan/chan.h"
#include "plugins/device.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "plugins/sandback.h"
#include "record/freeze.h"
#include "shell/boot.h"
#include "shell/safe.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "wa/wa.h"

namespace {

namespace fs = std::filesystem;
using song::tracks;

// The longest a frame of the page may take while a plug-in hangs: a second, or on a machine so busy
// that the page's ordinary frames come near that, four times the longest of those (at most 2 s).
// A frame that waits for the plug-in waits out the child's time-out, 3 s here; a busy machine
// gives an ordinary frame a few hundred milliseconds now and then.
constexpr double frameMs = 1000;

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// A saved file's first channel's first effect settings, read apart from the program.
std::string fxState(const std::string& file) {
  std::string cmd = "python3 -c \"import json,sys,zipfile;"
                    " r=json.loads(zipfile.ZipFile(sys.argv[1]).read('project.json'));"
                    " print(r['tracks'][0]['fx'][0]['params']['state'])\" '" +
                    file + "'";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The notice of an effect whose child was given up for not answering.
std::string gaveUpOf(const std::string& mode) {
  return "sand " + mode + " stopped answering. the sound passes through it dry until you restart it on its device";
}

// This process's scan children still there (not yet waited for).
int scanChildren() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    std::getline(st, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != int(::getpid())) continue;
    std::ifstream env(e.path() / "environ");
    std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    if (all.find("QUORVANE_PLUGSCAN=") != std::string::npos) n++;
  }
  return n;
}

void click(const ui::BtnP& b) {
  ui::Ev e;
  // A button's own On is its state; the element's holds the listeners.
  if (auto* ls = static_cast<ui::El&>(*b).On.find("click"))
    for (auto& l : *ls) l(e);
}

struct PlugHold : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::string dir;
  double slowWas = 0, openWas = 0;
  // The longest frame so far, and every notice shown.
  double worst = 0, limit = frameMs;
  int64_t seenSeq = -1;
  std::vector<std::string> told;

  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    dir = tempHome() + "/hold";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("QV_SAND_MARK", (dir + "/mark").c_str(), 1);
    slowWas = plugins::hst.slowMs;
    openWas = plugins::hst.openMs;
    // The child's wait for a start, a state or an editor: seconds here, not the real 30 s.
    plugins::hst.slowMs = 3000;
    seenSeq = base::noticeSeq;
  }
  // The page's ordinary frames as they are now set the limit; the worst frame counts anew.
  void baseline() {
    worst = 0;
    for (int i = 0; i < 30; i++) frame();
    limit = std::min(2000.0, std::max(frameMs, 4 * worst));
    worst = 0;
  }
  void TearDown() override {
    plugins::plugQuit();
    plugins::hst.slowMs = slowWas;
    plugins::hst.openMs = openWas;
    plugins::scn.cache.clear();
    plugins::plugCacheSave();
    ::unsetenv("QV_SAND_MARK");
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frame() {
    auto t = std::chrono::steady_clock::now();
    pageFrames(g, in, 1);
    double d = msSince(t);
    worst = std::max(worst, d);
    if (base::noticeSeq != seenSeq) {
      seenSeq = base::noticeSeq;
      if (!base::noticeText.empty()) told.push_back(base::noticeText);
    }
  }
  // Frames until the condition holds; the bound only ends a broken run.
  bool frames(const std::function<bool()>& f, double seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return f();
  }
  bool toldOf(const std::string& text) const { return std::find(told.begin(), told.end(), text) != told.end(); }
  std::string allTold() const {
    std::string s;
    for (auto& t : told) s += "\n  " + t;
    return s;
  }
  static bool opened(const song::Track& t) {
    for (auto& f : t.fx)
      if (f && plugins::isLoading(f->inst.get())) return false;
    return true;
  }
  // A channel with the test plug-in of this mode as its effect, running.
  song::Track& withEffect(const std::string& mode) {
    plugins::plugAdopt({qvtest::sandInfo(mode)});
    song::addChannel(0, false);
    song::Track& t = *tracks[0];
    chan::fxAdd(t, "test.e:" + mode, false);
    EXPECT_TRUE(frames([&] { return opened(t); }));
    EXPECT_EQ(t.fx.size(), 1u);
    EXPECT_FALSE(plugins::isPlaceholder(t.fx[0]->inst.get())) << allTold();
    baseline();
    return t;
  }
};

// Two devices whose plug-in a scan brings back, each hanging as it starts: the scan's end takes a
// moment, each device loads apart, and each says why it did not start once its wait ran out.
TEST_F(PlugHold, AScanBringingBackPlugInsThatHangAsTheyStartHoldsNoFrame) {
  song::addChannel(0, false);
  song::Track& t = *tracks[0];
  // Under a code of a format the program scans, run as the test format; not found by any scan
  // yet, so the devices are placeholders.
  plugins::plugInfo info = qvtest::sandInfo("hangstart");
  info.code = "clap.e:hangstart";
  plugins::plugEnsure(info.code);
  chan::fxAdd(t, info.code, false);
  chan::fxAdd(t, info.code, false);
  ASSERT_EQ(t.fx.size(), 2u);
  ASSERT_TRUE(plugins::isPlaceholder(t.fx[0]->inst.get()));
  baseline();
  plugins::plugFile f;
  f.path = "/nowhere/hangstart";
  f.format = "test";
  f.mt = 1;
  f.list = {info};
  std::map<std::string, plugins::plugFile> fresh{{f.path, f}};
  plugins::scn.scanning = true;
  auto at = std::chrono::steady_clock::now();
  plugins::scanDone(fresh);
  double took = msSince(at);
  EXPECT_LT(took, limit);
  ASSERT_EQ(t.fx.size(), 2u);
  EXPECT_TRUE(plugins::isLoading(t.fx[0]->inst.get()) && plugins::isLoading(t.fx[1]->inst.get()));
  const std::string why = "sand hangstart: the plugin did not start";
  EXPECT_TRUE(frames([&] { return opened(t) && toldOf(why); })) << allTold();
  EXPECT_LT(worst, limit);
  EXPECT_TRUE(plugins::isPlaceholder(t.fx[0]->inst.get()) && plugins::isPlaceholder(t.fx[1]->inst.get()));
}

// A plug-in that crashed and then hangs in its start again: the restart button answers at once,
// the page goes on, and the restart's failure is told when the child's wait ran out.
TEST_F(PlugHold, ARestartThatHangsAsItStartsHoldsNoFrame) {
  song::Track& t = withEffect("crashhang:2");
  plugins::panelView* pv = plugins::panelOf(t.fx[0]->inst.get());
  ASSERT_TRUE(pv);
  wa::ContextP ac = pv->host->ac;
  ASSERT_TRUE(ac);
  std::vector<float> pulled(2 * 128);
  // Headless, the context runs while the test pulls it, as an output would.
  ac->Resume();
  bool died = frames([&] {
    ac->Render(pulled.data(), pulled.size());
    return pv->host->isCrashed();
  });
  ac->Suspend();
  ASSERT_TRUE(died);
  ASSERT_TRUE(frames([&] { return !pv->restart->Hidden; }));
  worst = 0;
  auto at = std::chrono::steady_clock::now();
  click(pv->restart);
  EXPECT_LT(msSince(at), limit);
  EXPECT_TRUE(pv->restart->Disabled);
  size_t before = told.size();
  EXPECT_TRUE(frames([&] { return !pv->restart->Disabled; })) << allTold();
  EXPECT_LT(worst, limit);
  // The child given up and the restart's answer come together; the later notice stays.
  std::vector<std::string> after(told.begin() + long(before), told.end());
  const std::string why = "sand crashhang:2: the plugin did not start", gaveUp = gaveUpOf("crashhang:2");
  auto has = [&after](const std::string& s) { return std::find(after.begin(), after.end(), s) != after.end(); };
  EXPECT_TRUE(has(why) || has(gaveUp)) << allTold();
  EXPECT_TRUE(pv->host->isCrashed());
  EXPECT_FALSE(pv->restart->Hidden);
  EXPECT_FALSE(pv->restart->Disabled);
}

// A plug-in whose state saves hang once it has answered some: the save completes at once with the state
// last known of it and says so, the history and the autosave go on, and the child is given up
// with its notice when its wait ran out.
TEST_F(PlugHold, AStateSaveThatHangsLeavesTheSaveWholeAndTold) {
  song::Track& t = withEffect("savehang");
  auto one = base::newObj();
  one->Set("gain", base::Value(0.75));
  t.fx[0]->inst->setParams(*one);
  // The plug-in gets the value on its main side; its first save answers with it.
  plugins::plugHostP h = plugins::panelOf(t.fx[0]->inst.get())->host;
  const std::string known = plugins::b64enc("gain=0.750000");
  ASSERT_TRUE(frames([&] { return h->saveState() == known; })) << h->state;
  ASSERT_TRUE(shell::saveTo(dir + "/a.quorvane"));
  EXPECT_EQ(fxState(dir + "/a.quorvane"), known);
  // A change makes the next save ask again, and the plug-in answers no save from now on.
  std::ofstream(dir + "/mark").put('x');
  auto two = base::newObj();
  two->Set("gain", base::Value(0.25));
  t.fx[0]->inst->setParams(*two);
  frame();
  auto at = std::chrono::steady_clock::now();
  EXPECT_TRUE(shell::saveTo(dir + "/b.quorvane"));
  EXPECT_LT(msSince(at), limit);
  EXPECT_EQ(base::noticeText, "sand savehang did not answer: saved with its last known state");
  EXPECT_EQ(fxState(dir + "/b.quorvane"), known);
  // The history's snapshot and the autosave take the state on hand as well.
  at = std::chrono::steady_clock::now();
  song::snapshot();
  shell::autoSave();
  EXPECT_LT(msSince(at), limit);
  worst = 0;
  const std::string gaveUp = gaveUpOf("savehang");
  EXPECT_TRUE(frames([&] { return toldOf(gaveUp); })) << allTold();
  EXPECT_LT(worst, limit);
  // Saved again once given up: still the state last known, nothing lost.
  EXPECT_TRUE(shell::saveTo(dir + "/c.quorvane"));
  EXPECT_EQ(fxState(dir + "/c.quorvane"), known);
}

// A project whose plug-in hangs as its saved state is loaded: the project opens, the page goes on,
// a save keeps the state the file gave, and the child is given up with its notice.
TEST_F(PlugHold, AStateLoadThatHangsAsAProjectOpensHoldsNoFrame) {
  song::Track& t = withEffect("loadhang");
  auto one = base::newObj();
  one->Set("gain", base::Value(0.75));
  t.fx[0]->inst->setParams(*one);
  plugins::plugHostP h = plugins::panelOf(t.fx[0]->inst.get())->host;
  const std::string known = plugins::b64enc("gain=0.750000");
  ASSERT_TRUE(frames([&] { return h->saveState() == known; })) << h->state;
  ASSERT_TRUE(shell::saveTo(dir + "/a.quorvane"));
  // The open builds the channel with the device loading; the live device takes its saved state
  // in a frame of its own.
  song::replaceProject(dir + "/a.quorvane");
  worst = 0;
  ASSERT_FALSE(tracks.empty());
  song::Track& back = *tracks[0];
  EXPECT_TRUE(frames([&] { return opened(back); })) << allTold();
  ASSERT_EQ(back.fx.size(), 1u);
  EXPECT_FALSE(plugins::isPlaceholder(back.fx[0]->inst.get()));
  EXPECT_TRUE(shell::saveTo(dir + "/b.quorvane"));
  EXPECT_EQ(fxState(dir + "/b.quorvane"), known);
  const std::string gaveUp = gaveUpOf("loadhang");
  EXPECT_TRUE(frames([&] { return toldOf(gaveUp); })) << allTold();
  EXPECT_LT(worst, limit);
}

// A plug-in whose editor never opens: the click answers at once, the page goes on, and the child
// is given up with its notice.
TEST_F(PlugHold, AnEditorThatHangsAsItOpensHoldsNoFrame) {
  song::Track& t = withEffect("guihang");
  plugins::panelView* pv = plugins::panelOf(t.fx[0]->inst.get());
  ASSERT_TRUE(pv);
  ASSERT_FALSE(pv->editor->Disabled);
  worst = 0;
  auto at = std::chrono::steady_clock::now();
  click(pv->editor);
  EXPECT_LT(msSince(at), limit);
  EXPECT_FALSE(pv->editor->On);
  const std::string gaveUp = gaveUpOf("guihang");
  EXPECT_TRUE(frames([&] { return toldOf(gaveUp); })) << allTold();
  EXPECT_LT(worst, limit);
  EXPECT_FALSE(pv->editor->On);
}

// A channel frozen with a plug-in effect: the render's copy of the effect opens apart while the
// page goes on, and the render begins once the open is over, with the effect running (it sounds
// in the frozen clip), or, for one that hangs as it starts, after the notice told why it did not.
// The frames of a render wait for its plug-ins' blocks, which a busy machine makes as slow as it
// likes; what shows the open apart is the page going on while the copy hangs in its start: a
// frame that waited on that open would hold until the child's wait ran out, and the notice would
// come with the next frame.
TEST_F(PlugHold, AFreezeOpensItsPlugInsApart) {
  struct row {
    std::string mode, told;
  };
  const std::vector<row> rows = {
      {"gain", ""},
      {"hangstart", "sand hangstart: the plugin did not start"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.mode);
    plugins::plugAdopt({qvtest::sandInfo(r.mode)});
    song::addChannel(0, false);
    song::Track& t = *tracks[0];
    chan::pickSource(t, "xz-2");
    frame();
    ASSERT_TRUE(record::freezable(t));
    chan::fxAdd(t, "test.e:" + r.mode, false);
    // The live device's own open is over first.
    ASSERT_TRUE(frames([&] { return opened(t) && (r.told.empty() || toldOf(r.told)); })) << allTold();
    auto k = std::make_shared<song::Clip>();
    k->name = "frz";
    k->q = 4;
    k->notes.push_back({0, 1, 60, 0.8});
    t.slots.resize(1);
    t.slots[0] = k;
    baseline();
    told.clear();
    bool offOpen = false;
    int untold = 0;
    record::freezeTrack(t);
    ASSERT_TRUE(t.freezing);
    // The renders go on a few milliseconds a frame, each block through the plug-in's child: on a
    // starved machine the two take minutes, moving all the while. The bound only ends a broken run.
    EXPECT_TRUE(frames(
        [&] {
          for (auto& h : plugins::openHosts())
            if (h->off) offOpen = true;
          if (!r.told.empty() && !toldOf(r.told)) untold++;
          return (r.told.empty() || toldOf(r.told)) && !t.freezing;
        },
        300))
        << allTold() << "\n  " << record::frzLabel(t);
    if (!r.told.empty()) EXPECT_GE(untold, 3) << "frames went on while the copy hung in its start";
    EXPECT_TRUE(t.frozen);
    EXPECT_EQ(offOpen, r.told.empty());
    if (r.told.empty()) {
      auto& fc = record::frzOf(t).frz;
      ASSERT_TRUE(fc.count(0) && fc[0].head);
      float peak = 0;
      for (auto& ch : fc[0].head->Ch)
        for (float v : ch) peak = std::max(peak, std::abs(v));
      EXPECT_GT(peak, 0.f);
    }
  }
}

// A value set on a plug-in of an offline render while the plug-in main thread is held by another
// plug-in's call: the set returns at once and the value reaches the plug-in.
TEST_F(PlugHold, AnOfflineValueSetWaitsForNoOtherPlugIn) {
  plugins::plugAdopt({qvtest::sandInfo("gain")});
  wa::ContextP off = wa::NewOffline(2, 48000, 48000);
  auto [h, err] = plugins::plugOpen(qvtest::sandInfo("gain"), off);
  ASSERT_TRUE(h) << err;
  baseline();
  std::atomic<bool> held{false};
  std::thread busy([&held] {
    plugins::plugCall([&held] {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto at = std::chrono::steady_clock::now();
  h->set(0, 0.75);
  EXPECT_LT(msSince(at), limit);
  busy.join();
  EXPECT_TRUE(frames([&] { return h->saveState() == plugins::b64enc("gain=0.750000"); }, 20)) << h->state;
  h->close();
}

// A scan still under way as the program ends, its child stuck on a plug-in file: the exit cuts
// it off at once and ends the child, and what the scan would have brought back never reaches the
// program (it posted into a program that had ended).
TEST_F(PlugHold, TheExitCutsOffAScanStillUnderWay) {
  const std::string plugs = dir + "/plugs";
  fs::create_directories(plugs);
  std::ofstream(plugs + "/slowscan.clap").put('x');
  auto dirsWas = plugins::scn.stdDirs;
  double timeoutWas = plugins::scn.timeoutMs;
  plugins::scn.stdDirs["clap"] = {plugs};
  // Left alone, the scan would end with its time-out and bring the file back as skipped.
  plugins::scn.timeoutMs = 2000;
  baseline();
  plugins::plugRescan();
  EXPECT_TRUE(frames([] { return scanChildren() == 1; }, 30));
  auto at = std::chrono::steady_clock::now();
  plugins::plugQuit();
  EXPECT_LT(msSince(at), limit);
  EXPECT_EQ(scanChildren(), 0);
  EXPECT_FALSE(plugins::scn.scanning);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
  while (std::chrono::steady_clock::now() < until) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(plugins::scn.cache.count(plugs + "/slowscan.clap"), 0u);
  EXPECT_FALSE(plugins::scn.scanning);
  plugins::scn.stdDirs = dirsWas;
  plugins::scn.timeoutMs = timeoutWas;
}

}  // namespace

int main(int argc, char** argv) {
  plugins::hst.formats["test"] = qvtest::sandOpen;
  // A scan child of this binary looking into a file named slowscan.clap never answers.
  plugins::scn.scanners["clap"] = [](const std::string& path) {
    if (path.size() >= 13 && path.compare(path.size() - 13, 13, "slowscan.clap") == 0) qvtest::sandBack::hang();
    return std::pair<std::vector<plugins::plugInfo>, std::string>{{}, "not a test plugin"};
  };
  if (plugins::plugScanChild() || plugins::plugHostChild()) return 0;
  // The plug-in children are this binary: one that crashes on purpose reports unsymbolized, so a
  // busy machine does not take its slow report for a hang.
  if (const char* a = std::getenv("ASAN_OPTIONS")) {
    std::string o = std::string(a) + (*a ? ":" : "") + "symbolize=0";
    ::setenv("ASAN_OPTIONS", o.c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
