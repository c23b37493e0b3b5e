// The plug-in children of a booted test binary. The scan and host children are this executable
// run again; one whose main does not take the child roles would, as a child, run its tests again,
// boot, scan and start a child of its own, without end. Built twice: with the test framework's
// own main (which takes no role: no child may be started) and with a main that takes the roles
// first, as the program's does (one scan child at a time, which starts nothing).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "plugins/plugins.h"
#include "shell/boot.h"

namespace {

namespace fs = std::filesystem;

std::string exeOf(pid_t pid) {
  std::error_code e;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", e).string();
}

// Every live process under this one that runs this executable, with its depth below it.
std::map<pid_t, int> ownCopies() {
  std::map<pid_t, pid_t> parent;
  std::error_code e;
  for (auto it = fs::directory_iterator("/proc", e); !e && it != fs::directory_iterator(); it.increment(e)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(it->path() / "stat");
    std::string line;
    std::getline(f, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int pp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &pp) != 2 || state == 'Z') continue;
    parent[pid_t(std::stoi(name))] = pid_t(pp);
  }
  const std::string self = exeOf(::getpid());
  std::map<pid_t, int> out;
  for (auto& [pid, pp] : parent) {
    int depth = 0;
    for (pid_t at = pid; at > 1 && depth < 64; depth++) {
      if (at == ::getpid()) break;
      auto p = parent.find(at);
      at = p == parent.end() ? 0 : p->second;
      if (at == ::getpid()) {
        depth++;
        break;
      }
      if (at <= 1) depth = -1;
    }
    if (depth > 0 && pid != ::getpid() && exeOf(pid) == self) out[pid] = depth;
  }
  return out;
}

// Watches the copies of this executable under it while a boot runs. A copy below a copy is ended
// at once, so a run that does cascade stays small.
struct Watch {
  std::atomic<bool> on{true};
  std::atomic<int> most{0}, deepest{0};
  std::thread t;
  Watch() {
    t = std::thread([this] {
      while (on.load()) {
        auto c = ownCopies();
        most.store(std::max(most.load(), int(c.size())));
        for (auto& [pid, d] : c) {
          deepest.store(std::max(deepest.load(), d));
          if (d > 1) ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~Watch() { end(); }
  void end() {
    if (!on.exchange(false)) return;
    t.join();
    // What is left is stopped first, so none starts another while the rest are ended.
    for (int round = 0; round < 50; round++) {
      auto c = ownCopies();
      if (c.empty()) break;
      for (auto& [pid, d] : c) ::kill(pid, SIGSTOP);
      for (auto& [pid, d] : c) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

struct Cascade : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::string home = tempHome();
  // A scan of the folders as "scan now" starts one, taken in, past the one the boot's folder watch
  // may have started.
  void scanNow() {
    plugins::plugRescan();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((plugins::scn.scanning || plugins::scn.pending) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pageFrames(g, in, 1);
    }
  }
  void TearDown() override {
    plugins::scn.stdDirs.clear();
    ::unsetenv("CLAP_PATH");
    plat::headless::stop();
    ui::fixedNow = -1;
  }
};

// One plug-in file, and a broken one at that, is all it took.
TEST_F(Cascade, ABootedBinaryRunsAsItselfPlusAtMostOneScanChild) {
  const std::string dir = home + "/named";
  fs::create_directories(dir);
  const std::string file = dir + "/broken.clap";
  std::ofstream(file) << "not a plug-in\n";
  plugins::scn.stdDirs["clap"] = {dir};
  plugins::scn.stdDirs["vst3"] = {};
  // A child that runs this binary's tests instead of answering is cut short.
  plugins::scn.timeoutMs = 15000;
  Watch w;
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in);
  scanNow();
  w.end();
  EXPECT_LE(w.most.load(), 1);
  EXPECT_LE(w.deepest.load(), 1);
  auto it = plugins::scn.cache.find(file);
  ASSERT_NE(it, plugins::scn.cache.end());
  EXPECT_TRUE(it->second.list.empty());
#ifdef QV_ANSWERS
  // The child answered about the file.
  EXPECT_NE(it->second.fail, "") << "a broken file scans as broken";
  EXPECT_NE(it->second.fail, "the scan timed out");
  EXPECT_NE(it->second.fail, "the scan gave no answer");
  EXPECT_EQ(w.most.load(), 1);
#else
  EXPECT_EQ(it->second.fail, "this program does not take the plugin child roles");
  EXPECT_EQ(w.most.load(), 0);
#endif
}

// The folders of the machine and of the (test's) home are not a booted test's: the plug-ins a
// musician has installed stay out of `make test`.
TEST_F(Cascade, ABootScansOnlyTheFoldersATestNames) {
  fs::create_directories(home + "/.clap");
  fs::create_directories(home + "/.vst3");
  fs::create_directories(home + "/path");
  std::ofstream(home + "/.clap/a.clap") << "x";
  std::ofstream(home + "/.vst3/b.vst3") << "x";
  std::ofstream(home + "/path/c.clap") << "x";
  ::setenv("CLAP_PATH", (home + "/path").c_str(), 1);
  Watch w;
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in);
  scanNow();
  w.end();
  EXPECT_EQ(w.most.load(), 0);
  for (auto& [path, f] : plugins::scn.cache) ADD_FAILURE() << "scanned " << path;
}

}  // namespace

#ifdef QV_ANSWERS
int main(int argc, char** argv) {
  if (plugins::plugScanChild() || plugins::plugHostChild()) return 0;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
#endif
