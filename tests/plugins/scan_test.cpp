// Finding plug-ins: the folder walk, the scan child's answer (this test binary is its own scan
// child: its main asks plugScanChild first), the scan job with its cache and notices, and the
// crash marker of a plug-in that took the program down while it was opened.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/home.h"
#include "lone_fork.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "base/store.h"
#include "base/toast.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "ui/timers.h"

namespace fs = std::filesystem;
using namespace plugins;

namespace {

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
void spit(const std::string& p, const std::string& s) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// The test's scan of one ".clap" file: each line "id|name|vendor|kind" is a plug-in; "crash",
// "hang" and "err" do what they say. Every scan appends the path to $QV_SCANLOG.
std::pair<std::vector<plugInfo>, std::string> testScan(const std::string& path) {
  if (const char* log = std::getenv("QV_SCANLOG")) std::ofstream(log, std::ios::app) << path << "\n";
  std::string text = fs::is_directory(path) ? slurp(path + "/list") : slurp(path);
  if (text.rfind("crash", 0) == 0) std::abort();
  if (text.rfind("hang", 0) == 0)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (text.rfind("err", 0) == 0) return {{}, "Bad File"};
  if (text.rfind("throw", 0) == 0) throw std::runtime_error("x");
  std::vector<plugInfo> r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t i = 0;
    while (true) {
      size_t j = line.find('|', i);
      f.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
      if (j == std::string::npos) break;
      i = j + 1;
    }
    if (f.size() < 4) continue;
    plugInfo p;
    p.id = f[0];
    p.name = f[1];
    p.vendor = f[2];
    p.kind = f[3];
    r.push_back(p);
  }
  return {r, ""};
}

// Scans of files that end: a hanging child may be killed before it gets to write its line.
size_t scanCount(const std::string& log) {
  std::istringstream in(slurp(log));
  size_t n = 0;
  for (std::string l; std::getline(in, l);) n += l.find("slow") == std::string::npos;
  return n;
}

struct ScanTest : ::testing::Test {
  std::string root, log;
  void SetUp() override {
    static int n = 0;
    root = tempHome() + "/scan" + std::to_string(++n);
    fs::create_directories(root);
    log = root + "/log";
    setenv("QV_SCANLOG", log.c_str(), 1);
    scn = scanState{};
    scn.scanners["clap"] = testScan;
    scn.stdDirs["clap"] = {root + "/std"};
    // No other standard folder: the plug-ins a machine has installed are no part of these cases.
    scn.stdDirs["vst3"] = {};
    // Scaled down from 30 s, with room for a child of this sanitised binary to start on a busy
    // machine.
    scn.timeoutMs = 10000;
    base::storeDel("plugins");
    base::storeDel("plugload");
    base::loadSettings();
    plugAdopt({});
  }
  void TearDown() override {
    if (scn.watchTimer) ui::clearInterval(scn.watchTimer);
    scn = scanState{};
  }
  // Starts a scan and works the main thread's jobs until it and any queued one have finished.
  void scanAndWait() {
    plugRescan();
    waitIdle();
  }
  void waitIdle() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((scn.scanning || scn.pending) && std::chrono::steady_clock::now() < end) {
      base::drainMain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    base::drainMain();
    ASSERT_FALSE(scn.scanning);
  }
};

TEST_F(ScanTest, WalkFindsBundlesToFourFoldersDeep) {
  std::string r = root + "/walk";
  spit(r + "/a/b/c/d/four.clap", "x");
  spit(r + "/a/b/c/d/e/five.clap", "x");
  spit(r + "/top.clap", "x");
  spit(r + "/Big.CLAP/inside.clap", "x");
  spit(r + "/other.vst3", "x");
  fs::create_directories(r + "/loop");
  fs::create_directory_symlink(r + "/loop", r + "/loop/again");
  auto got = plugFind({r, r, r + "/missing"}, ".clap");
  std::vector<std::string> want = {r + "/Big.CLAP", r + "/a/b/c/d/four.clap", r + "/top.clap"};
  EXPECT_EQ(got, want);
  // A bundle folder is dated by the later of the folder and its library.
  spit(r + "/B.clap/Contents/x86_64-linux/B.so", "lib");
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, (r + "/B.clap").c_str(), old, 0);
  EXPECT_GT(plugMtime(r + "/B.clap", "clap"), int64_t(1000) * 1000000000);
  EXPECT_EQ(plugMtime(r + "/none.clap", "clap"), 0);
}

TEST_F(ScanTest, AnswersAreReadAsTheChildWroteThem) {
  auto ans = [](const std::string& json) { return "\nDADIRARIZEZU" + json + "\n"; };
  std::string big = "{\"err\":\"\",\"list\":[";
  for (int i = 0; i < 300; i++) big += std::string(i ? "," : "") + "{\"id\":\"p" + std::to_string(i) + "\",\"kind\":\"effect\"}";
  big += "]}";
  struct row {
    std::string out;
    bool ok;
    std::string fail;
    size_t n;
  };
  const row rows[] = {
      {"noise" + ans(R"({"err":"","list":[{"id":"a","name":"A","vendor":"V","version":"1","kind":"instrument"}]})"), true, "", 1},
      {ans(R"({"err":"","list":[]})") + ans(R"({"err":"","list":[{"id":"b","kind":"effect"}]})"), true, "", 1},
      {"", true, "the scan gave no answer", 0},
      {"", false, "crashed while scanning", 0},
      {ans("not json"), true, "the scan gave no answer", 0},
      {ans("[1,2]"), true, "", 0},
      {ans(R"({"err":"Could Not Open","list":[{"id":"a","kind":"effect"}]})"), true, "could not open", 0},
      {ans(R"({"err":"","list":[{"id":"","kind":"effect"},{"id":"x","kind":"synth"},7,{"id":3,"kind":"effect"}]})"), true, "", 0},
      {ans(big), true, "", 300},
  };
  for (const row& r : rows) {
    auto [list, fail] = plugReadAnswer(r.out, r.ok, "clap", "/p.clap");
    EXPECT_EQ(fail, r.fail) << r.out.substr(0, 80);
    EXPECT_EQ(list.size(), r.n) << r.out.substr(0, 80);
  }
  auto [l, f] = plugReadAnswer(ans(R"({"err":"","list":[{"id":"a:b","name":"A","kind":"instrument"}]})"), true, "vst3", "/x");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].code, "vst3.i:a:b");
  EXPECT_EQ(l[0].path, "/x");
}

TEST_F(ScanTest, ChildrenThatCrashHangOrFailAreNamed) {
  struct row {
    const char* content;
    std::string fail;
    size_t n;
  };
  const row rows[] = {
      {"a|Alpha|V|instrument\nb|Beta||effect\n", "", 2},
      {"crash", "crashed while scanning", 0},
      {"hang", "the scan timed out", 0},
      {"err", "bad file", 0},
      {"throw", "unexpected eof", 0},
  };
  for (const row& r : rows) {
    std::string p = root + "/one/" + std::to_string(&r - rows) + ".clap";
    spit(p, r.content);
    auto [list, fail] = plugScanFile("clap", p);
    EXPECT_EQ(fail, r.fail) << r.content;
    EXPECT_EQ(list.size(), r.n) << r.content;
  }
}

// Whether the process ends (its parent may be init, which reaps it, or long gone) within the bound.
bool endsWithin(pid_t pid, int seconds) {
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return r == 1;
}

// The children of a process that dies end with it: a stopped test run or a killed program leaves
// none working under init (a scan child stuck in a plug-in, a test's child forking on).
TEST_F(ScanTest, ChildrenEndWithTheProcessThatStartedThem) {
  spit(root + "/hang.clap", "hang");
  struct row {
    const char* what;
    std::function<void()> start;  // in the process that dies: starts the child and waits
  };
  const std::string hang = root + "/hang.clap";
  const row rows[] = {
      {"a test's lone fork",
       [] {
         if (qvtest::forkAlone() == 0)
           for (;;) ::pause();
         for (;;) ::pause();
       }},
      {"a scan child", [hang] { plugScanFile("clap", hang); }},
  };
  scn.timeoutMs = 600000;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    pid_t dying = qvtest::forkAlone();
    ASSERT_GE(dying, 0);
    if (dying == 0) {
      r.start();
      _exit(0);
    }
    // Its child, once started.
    pid_t child = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!child && std::chrono::steady_clock::now() < end) {
      std::ifstream f("/proc/" + std::to_string(dying) + "/task/" + std::to_string(dying) + "/children");
      f >> child;
      if (!child) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(dying, SIGKILL);
    ::waitpid(dying, nullptr, 0);
    ASSERT_GT(child, 0);
    const bool ended = endsWithin(child, 30);
    EXPECT_TRUE(ended);
    if (!ended) ::kill(child, SIGKILL);
  }
}

TEST_F(ScanTest, ScanCacheNoticesAndRescans) {
  spit(root + "/std/a.clap", "a|Alpha|Acme|instrument\n");
  spit(root + "/std/b.clap", "b|Beta|Acme|effect\n");
  spit(root + "/std/bad.clap", "crash");
  spit(root + "/std/slow.clap", "hang");
  base::noticeText.clear();
  scanAndWait();
  EXPECT_EQ(scanCount(log), 3u);
  // The first scan of a fresh cache says nothing about new plug-ins.
  EXPECT_EQ(base::noticeText, "");
  EXPECT_EQ(reg.list.size(), 2u);
  auto fails = plugFailList();
  ASSERT_EQ(fails.size(), 2u);
  EXPECT_EQ(fails[0].fail, "crashed while scanning");
  EXPECT_EQ(fails[1].fail, "the scan timed out");
  // Python's json reads the cache in the data folder.
  std::string cache = base::dataDir() + "/plugins.json";
  std::string py = "python3 -c \"import json,sys; d=json.load(open('" + cache +
                   "')); print(d['v'], len(d['files']), sorted(f['fail'] for f in d['files']), type(d['files'][0]['mt']).__name__)\"";
  FILE* f = popen(py.c_str(), "r");
  char buf[512] = {};
  size_t k = fread(buf, 1, sizeof buf - 1, f);
  pclose(f);
  EXPECT_EQ(std::string(buf, k), "1 4 ['', '', 'crashed while scanning', 'the scan timed out'] str\n");
  // A restart reads the cache: no scan child runs for unchanged files.
  scn.cache.clear();
  plugCacheLoad();
  EXPECT_EQ(scn.cache.size(), 4u);
  scanAndWait();
  EXPECT_EQ(scanCount(log), 3u);
  // One new plug-in: the notice; one touched file: exactly it is scanned again.
  spit(root + "/std/c.clap", "c|Gamma||instrument\n");
  struct timespec later[2] = {{0, UTIME_NOW}, {4000000000, 0}};
  utimensat(AT_FDCWD, (root + "/std/a.clap").c_str(), later, 0);
  scanAndWait();
  EXPECT_EQ(scanCount(log), 5u);
  EXPECT_EQ(base::noticeText, "1 new plugin found");
  EXPECT_EQ(reg.list.size(), 3u);
  // "retry" scans a skipped file again; "scan now" every file.
  spit(root + "/std/bad.clap", "d|Delta||effect\n");
  plugRetry(root + "/std/bad.clap");
  waitIdle();
  EXPECT_EQ(scanCount(log), 6u);
  EXPECT_EQ(plugFailList().size(), 1u);
  plugRescanAll();
  waitIdle();
  EXPECT_EQ(scanCount(log), 10u);
}

TEST_F(ScanTest, OneJobAtATimeAndForcedFilesStayForced) {
  spit(root + "/std/a.clap", "a|Alpha||instrument\n");
  spit(root + "/std/slow.clap", "hang");
  scanAndWait();
  size_t base0 = scanCount(log);
  EXPECT_EQ(base0, 1u);
  // While a scan runs (the hanging file keeps it busy), "scan now" only queues one.
  plugRescanAll();
  EXPECT_TRUE(scn.scanning);
  plugRescanAll();
  EXPECT_TRUE(scn.pending);
  waitIdle();
  // The queued scan kept the forced marks the running one's result would have written over.
  EXPECT_EQ(scanCount(log), base0 + 2);
}

TEST_F(ScanTest, BrokenCachesChangeNothing) {
  for (const char* text : {"", "not json", "[]", "{\"files\":7}", "{\"files\":[1,\"x\",{\"path\":5}],\"au\":{}}",
                           "{\"files\":[{\"path\":\"/p\",\"mt\":\"12x\",\"list\":[{\"id\":\"a\",\"kind\":\"effect\"}]}]}"}) {
    plugCacheRead(text);
    for (auto& [p, f] : scn.cache) {
      EXPECT_EQ(p, "/p");
      EXPECT_EQ(f.mt, 0);
    }
  }
  plugCacheRead(R"({"v":1,"files":[{"path":"/x.clap","format":"clap","mt":"1234567890123","fail":"","list":[{"id":"z","name":"Z","vendor":"","version":"","kind":"effect"}]}],"au":[{"id":"q","name":"Q","kind":"instrument"}]})");
  ASSERT_EQ(scn.cache.size(), 1u);
  EXPECT_EQ(scn.cache["/x.clap"].mt, 1234567890123);
  ASSERT_EQ(scn.au.size(), 1u);
  EXPECT_EQ(scn.au[0].code, "au.i:q");
  // A crash marker of the wrong type is dropped without a mark.
  base::storeSet("plugload", "{\"x\":1}");
  plugInit();
  EXPECT_FALSE(base::storeGet("plugload").second);
  EXPECT_TRUE(plugFailList().empty());
}

TEST_F(ScanTest, APlugInThatKilledTheProgramIsSkippedUntilRetried) {
  spit(root + "/std/organ.clap", "o|Big Organ|Acme|instrument\n");
  scanAndWait();
  ASSERT_EQ(reg.list.size(), 1u);
  // Another run of this binary opens it through a back-end that never returns, and is killed.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("QV_HANG_OPEN", "clap.i:o", 1);
    execl("/proc/self/exe", "scan_test", nullptr);
    _exit(127);
  }
  std::string marker = base::dataDir() + "/plugload.json";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(fs::exists(marker));
  // The next start.
  plugAdopt({});
  reg.table.erase("clap.i:o");
  base::noticeText.clear();
  ui::fixedNow = ui::now();
  plugInit();
  EXPECT_FALSE(base::storeGet("plugload").second);
  auto fails = plugFailList();
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0].fail, "crashed while loading");
  EXPECT_TRUE(reg.list.empty());
  EXPECT_EQ(scn.skipped["clap.i:o"], "crashed while loading");
  ui::fixedNow += 2400;
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "");
  ui::fixedNow += 200;
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "big organ crashed last time. it is skipped until you retry it in settings");
  ui::fixedNow = -1;
  plugRetry(root + "/std/organ.clap");
  waitIdle();
  EXPECT_TRUE(plugFailList().empty());
  EXPECT_EQ(reg.list.size(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
  scn.scanners["clap"] = testScan;
  if (plugScanChild()) return 0;
  if (const char* code = std::getenv("QV_HANG_OPEN")) {
    // The parent's home and data folder, from the environment it passed on.
    hst.pumpTask = false;
    hst.factory = [](const plugInfo&, plugHost&, std::string&) -> std::unique_ptr<plugBack> {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    plugInfo p;
    p.code = code;
    p.kind = "instrument";
    plugOpen(p, nullptr);
    return 3;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
