// The plug-in sandbox: the exchange's encodings, frames and wait, and plug-ins of a test format
// (sandback.h) run in host children of this very binary, whose own main serves both child roles:
// calls, offline renders against the same plug-in in-process, failures while a real-time context
// is pulled like an output, restarts and closes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "alloc_count.h"
#include "audio/backend.h"
#include "base/jobs.h"
#include "base/toast.h"
#include "plugins/exchange.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "plugins/sandback.h"
#include "plugins/puller.h"
#include "wa/wa.h"

extern char** environ;

namespace {

using namespace plugins;
using qvtest::puller;
using qvtest::sandInfo;

// Runs the main thread's jobs until the condition holds; the bound only ends a broken run.
bool until(const std::function<bool()>& f, double seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    base::drainMain();
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  base::drainMain();
  return f();
}

// Whether a process has ended and was reaped (or is a zombie of a parent that is itself gone).
bool ended(int pid, bool zombieCounts = false) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  if (!zombieCounts) return false;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(f, s);
  size_t p = s.rfind(')');
  return p != std::string::npos && p + 2 < s.size() && s[p + 2] == 'Z';
}

bool dirGone(const std::string& d) { return !d.empty() && !std::filesystem::exists(d); }

std::string b64(const std::string& s) { return b64enc(s); }

// A plug-in device's audio, as the device builds it: the processor node around the host.
struct rig {
  plugHostP h;
  std::shared_ptr<plugProc> proc;
  wa::ProcessorP node;
  std::shared_ptr<std::atomic<int>> crashes = std::make_shared<std::atomic<int>>(0);
  int pid = 0;
  std::string dir;
};

rig openPlug(const wa::ContextP& ac, const plugInfo& info) {
  rig r;
  auto [h, err] = plugOpen(info, ac);
  EXPECT_TRUE(h) << err;
  if (!h) return r;
  r.h = h;
  auto proc = std::make_shared<plugProc>();
  proc->h = h.get();
  proc->sr = ac->SampleRate;
  proc->fx = !h->inst;
  h->proc = proc;
  r.node = ac->CreateProcessor(proc, proc->fx ? 1 : 0, {2});
  r.node->KeepAlive();
  plugBack* back = h->b.get();
  back->setProc(proc.get());
  ac->Send([proc, back] {
    proc->b = back;
    proc->ready = true;
  });
  r.proc = proc;
  auto c = r.crashes;
  h->onCrash = [c] { (*c)++; };
  std::tie(r.pid, r.dir) = plugProxyChild(back);
  return r;
}

wa::BufferP stereo(int len, float a, float b) {
  auto buf = std::make_shared<wa::AudioBuffer>();
  buf->SampleRate = 48000;
  buf->Ch.assign(2, std::vector<float>(size_t(len)));
  for (int i = 0; i < len; i++) {
    buf->Ch[0][size_t(i)] = a * float((i * 37) % 101 - 50) / 50.f;
    buf->Ch[1][size_t(i)] = b * float((i * 11) % 29 - 14) / 14.f;
  }
  return buf;
}

struct Sandbox : testing::Test {
  void SetUp() override {
    hst.factory = plugProxyOpen;
    hst.pumpTask = false;
    base::noticeText.clear();
  }
  void TearDown() override {
    for (auto& h : openHosts()) h->close();
    hst.factory = nullptr;
    base::drainMain();
  }
};

// ---- the exchange, without a child ----

TEST(Exchange, PayloadReadsRunShortIntoZeros) {
  phBuf b;
  b.u8(7);
  b.u32(0xdeadbeef);
  b.i64(-5);
  b.f64(2.5);
  b.text("héllo");
  b.bytes("");
  phR r(b.b);
  EXPECT_EQ(r.u8(), 7);
  EXPECT_EQ(r.u32(), 0xdeadbeefu);
  EXPECT_EQ(r.i64(), -5);
  EXPECT_EQ(r.f64(), 2.5);
  EXPECT_EQ(r.text(), "héllo");
  EXPECT_EQ(r.bytes(), "");
  EXPECT_FALSE(r.bad);
  // Past the end: zeros from now on, even for an item that would fit.
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_TRUE(r.bad);
  EXPECT_EQ(r.u8(), 0);

  struct row {
    std::string bytes;
    const char* what;
  };
  phBuf longText;
  longText.u32(10);
  longText.b += "abc";
  for (auto& c : std::vector<row>{{longText.b, "a text whose length runs past the payload"},
                                  {std::string("\x01\x00", 2), "a count cut short"},
                                  {std::string(), "nothing"}}) {
    phR q(c.bytes);
    EXPECT_EQ(q.text(), "") << c.what;
    EXPECT_TRUE(q.bad) << c.what;
    EXPECT_EQ(q.f64(), 0) << c.what;
  }
  // Whole 40-byte records only.
  phBuf e;
  e.bytes(std::string(81, '\x01'));
  phR er(e.b);
  EXPECT_EQ(er.evs().size(), 2u);
  EXPECT_FALSE(er.bad);
}

TEST(Exchange, ParameterListsRoundTripAndRefuseHugeCounts) {
  std::vector<plugPI> l(3);
  l[0].name = "Cutoff";
  l[0].module = "Filter/Main";
  l[0].v = 0.25;
  l[0].def = 0.5;
  l[0].steps = 0;
  l[1].name = "";
  l[1].steps = 12;
  l[1].flags = 2 | 8;
  l[2].name = "Mode";
  l[2].flags = 4;
  phBuf b;
  phPutPIs(b, l);
  phR r(b.b);
  auto got = phGetPIs(r);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(r.bad);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(got[i].name, l[i].name);
    EXPECT_EQ(got[i].module, l[i].module);
    EXPECT_EQ(got[i].v, l[i].v);
    EXPECT_EQ(got[i].def, l[i].def);
    EXPECT_EQ(got[i].steps, l[i].steps);
    EXPECT_EQ(got[i].flags, l[i].flags);
  }
  phBuf huge;
  huge.u32(65537);
  phR h(huge.b);
  EXPECT_TRUE(phGetPIs(h).empty());
  EXPECT_TRUE(h.bad);
  // A list cut inside an entry keeps the whole entries before it.
  std::string shorter = b.b.substr(0, b.b.size() - 3);
  phR cut(shorter);
  EXPECT_EQ(phGetPIs(cut).size(), 2u);
  EXPECT_TRUE(cut.bad);
}

TEST(Exchange, FrameLengths) {
  struct row {
    uint32_t len;
    std::string want;
  };
  for (auto& c : std::vector<row>{{5, ""}, {4, "bad frame"}, {0, "bad frame"}, {(1u << 30) + 1, "bad frame"}, {9, "short"}}) {
    phBuf f;
    f.u32(c.len);
    f.u8(3);
    f.i32(77);
    uint8_t kind = 0;
    int32_t id = 0;
    std::string payload = "x";
    size_t used = 0;
    EXPECT_EQ(phParse(f.b.data(), f.b.size(), kind, id, payload, used), c.want) << c.len;
    if (c.want.empty()) {
      EXPECT_EQ(kind, 3);
      EXPECT_EQ(id, 77);
      EXPECT_EQ(payload, "");
      EXPECT_EQ(used, 9u);
    }
  }
}

TEST(Exchange, SocketFramesArriveWholeAndAClaimedGibibyteIsNeverReserved) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::mutex wmu;
  std::string big(200000, 'q');
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i % 251);
  std::thread w([&] {
    EXPECT_EQ(phSend(sv[0], wmu, 100, 9, big), "");
    EXPECT_EQ(phSend(sv[0], wmu, 101, 0, ""), "");
    // A frame claiming a gibibyte, then the peer goes.
    phBuf f;
    f.u32(1u << 30);
    f.u8(100);
    f.i32(1);
    f.b += "only this";
    [[maybe_unused]] ssize_t n = ::write(sv[0], f.b.data(), f.b.size());
    ::close(sv[0]);
  });
  phReader r(sv[1]);
  uint8_t kind = 0;
  int32_t id = 0;
  std::string p;
  EXPECT_EQ(r.recv(kind, id, p), "");
  EXPECT_EQ(kind, 100);
  EXPECT_EQ(id, 9);
  EXPECT_EQ(p, big);
  EXPECT_EQ(r.recv(kind, id, p), "");
  EXPECT_EQ(kind, 101);
  EXPECT_EQ(p, "");
  qvtest::allocFailFrom = 64u << 20;
  EXPECT_EQ(r.recv(kind, id, p), "closed");
  qvtest::allocFailFrom = 0;
  w.join();
  ::close(sv[1]);
}

TEST(Exchange, AwaitOnTheSharedWords) {
  uint32_t word = 5, flag = 7;
  // Already different: true at once, the flag untouched.
  EXPECT_TRUE(phAwait(word, flag, 4, audio::wallNs() + 1000000000, 30000));
  EXPECT_EQ(flag, 7u);
  // The deadline passed and nothing changed: false, without a wait.
  EXPECT_FALSE(phAwait(word, flag, 5, audio::wallNs() - 1, 0));
  EXPECT_EQ(flag, 7u);
  // Another thread moves the word and wakes the waiter.
  std::thread t([&] {
    while (phGet(flag) != 1) std::this_thread::yield();
    phSet(word, 6);
    phWake(word);
  });
  EXPECT_TRUE(phAwait(word, flag, 5, audio::wallNs() + 60000000000, 0));
  t.join();
  EXPECT_EQ(phGet(flag), 0u);
  // A spin longer than the time left ends at the deadline (a real-time block spins its whole
  // wait, so a spin past it would hold the output).
  int64_t from = audio::wallNs();
  EXPECT_FALSE(phAwait(word, flag, 6, from + 1000000, 60000000000));
  EXPECT_LT(audio::wallNs() - from, 30000000000);
}

TEST(Exchange, TheChildWatchesOnlyForBlocksAtAnOutputsPace) {
  constexpr int64_t miss = -1;  // the window of the block due passed without it
  constexpr int64_t late = -2;  // the thread woke past the block's due time and found it there
  struct row {
    const char* what;
    std::vector<int64_t> steps;  // ns from one block to the next (a first one came at 1 s), miss or late
    int64_t per;                 // the pace expected after them, 0 for none
  };
  const row rows[] = {
      {"one block", {}, 0},
      {"a 48 kHz output of 128 frames", {2666667}, 2666667},
      {"smoothed over about eight", {2600000, 2800000}, 2600000 + 200000 / 8},
      {"an export's blocks one after another", {20000, 20000, 20000}, 0},
      {"the shortest output pace", {500000}, 500000},
      {"faster than that", {499999}, 0},
      {"the longest output pace", {50000000}, 50000000},
      {"a pause", {2666667, 50000001}, 0},
      {"a pause, then an output again", {2666667, 900000000, 2666667}, 2666667},
      {"a block that did not come", {2666667, 2666667, miss}, 0},
      {"after a miss, the next gap starts the pace anew", {2666667, miss, 5333333, 2666667},
       5333333 + (2666667 - 5333333) / 8},
      // The next window stays on the output's time: a late wake-up costs the next block nothing.
      {"a block found after a late wake-up counts as come when due", {2666667, late}, 2666667},
      {"and the pace goes on from there", {2600000, late, 2700000}, 2600000 + 100000 / 8},
      {"late with no pace yet", {late}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    phPace p;
    int64_t t = 1000000000;
    p.arrived(t);
    for (int64_t s : r.steps) {
      if (s == miss) {
        p.missed();
        continue;
      }
      if (s == late) {
        if (p.due() > 0) t = p.due();
        p.kept();
        continue;
      }
      t += s;
      p.arrived(t);
    }
    EXPECT_EQ(p.per, r.per);
    EXPECT_EQ(p.due(), r.per > 0 ? t + r.per : 0);
  }
}

TEST(Exchange, EnvironmentLines) {
  std::string d, b;
  int pid = -1;
  EXPECT_TRUE(phEnvParse("/run/x/zqh1-1-abc\nzqh1-1\n4242", d, b, pid));
  EXPECT_EQ(d, "/run/x/zqh1-1-abc");
  EXPECT_EQ(b, "zqh1-1");
  EXPECT_EQ(pid, 4242);
  EXPECT_TRUE(phEnvParse("a\nb\nnot a number", d, b, pid));
  EXPECT_EQ(pid, 0);
  EXPECT_FALSE(phEnvParse("a\nb", d, b, pid));
  EXPECT_FALSE(phEnvParse("x", d, b, pid));
}

// The host child role of the binary itself, with broken environments: exit 2 before anything.
TEST(Exchange, ABrokenChildEnvironmentExitsWithTwo) {
  for (std::string v : {"x", "a\nb", "/nonexistent/zqh\nzqh1-1\n1"}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) envs.push_back(*e);
    envs.push_back("QUORVANE_PLUGHOST=" + v);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    char a0[] = "child";
    char* argv[] = {a0, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << v;
    EXPECT_EQ(WEXITSTATUS(st), 2) << v;
  }
}

// A main process written apart from ours (Python: struct, socket, mmap, the futex through ctypes)
// drives a real child through every request kind and the block exchange, byte for byte.
TEST(Exchange, APeerOfItsOwnDrivesARealChild) {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string cmd = std::string("python3 ") + QV_PLUG_DIR + "/peer.py " + exe + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  size_t k;
  while ((k = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
  int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("ok\n"), std::string::npos) << out;
}

// ---- plug-ins in host children ----

// A host child of our own making in Python (brokenchild.py) breaks the exchange: replies of other
// ids, replies short of their kind, floods of reported bits and values, a done word jumping ahead,
// a frame claiming a gibibyte. The main process keeps to what the child really answered, never
// reserves what a frame claims, and gives up a child that answers out of turn.
TEST_F(Sandbox, ABrokenChildNeverBreaksTheMainProcess) {
  struct row {
    const char* mode;
    std::string openErr;  // "" when the open succeeds
    size_t params;
    bool values;                // the values call is answered
    std::vector<double> vals;   // with these
    std::string text;           // of parameter 0 at 0.5
    bool fails;                 // given up at its first block
  };
  const row rows[] = {
      {"stale", "", 1, true, {0.5}, "g", false},
      {"short", "", 0, false, {}, "", false},
      // A count over 65536 refuses the whole list: no parameters, and values answered empty.
      {"huge", "", 0, true, {}, "g", false},
      {"flood", "", 1, true, {0.5}, "g", false},
      {"ahead", "", 1, true, {0.5}, "g", true},
      {"gib", "the plugin did not start", 0, false, {}, "", false},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.mode);
    ::setenv("QV_SAND_PEER", c.mode, 1);
    base::noticeText.clear();
    auto ac = wa::NewOffline(2, 128 * 8, 48000);
    if (!c.openErr.empty()) {
      qvtest::allocFailFrom = 64u << 20;
      auto [h, err] = plugOpen(sandInfo("gain"), ac);
      qvtest::allocFailFrom = 0;
      EXPECT_FALSE(h);
      EXPECT_EQ(err, c.openErr);
      base::drainMain();
      EXPECT_EQ(base::noticeText, "");
      ::unsetenv("QV_SAND_PEER");
      continue;
    }
    rig r = openPlug(ac, sandInfo("gain"));
    ::unsetenv("QV_SAND_PEER");
    ASSERT_TRUE(r.h);
    ASSERT_EQ(r.h->ps.size(), c.params);
    if (c.params) {
      EXPECT_EQ(r.h->ps[0].key, "gain");
    }
    auto v = r.h->b->values();
    ASSERT_EQ(bool(v), c.values);
    if (v) EXPECT_EQ(*v, c.vals);
    EXPECT_EQ(r.h->b->text(0, 0.5), c.text);
    EXPECT_EQ(r.h->b->latency(), 0);

    auto src = ac->CreateBufferSource();
    auto in = stereo(128 * 8, 0.5f, 0.25f);
    src->SetBuffer(in);
    src->Connect(r.node);
    r.node->Connect(ac->Destination());
    src->Start(0);
    wa::AudioBuffer out;
    out.Ch.assign(2, std::vector<float>(128 * 8));
    ac->RenderRange(out, 0, 128 * 8);
    for (size_t ch = 0; ch < 2; ch++)
      for (size_t i = 0; i < out.Ch[ch].size(); i++) {
        float want = c.fails ? in->Ch[ch][i] : in->Ch[ch][i] * 0.5f;
        ASSERT_EQ(out.Ch[ch][i], want) << ch << " " << i;
      }
    if (c.fails) {
      ASSERT_TRUE(until([&] { return !base::noticeText.empty(); }));
      EXPECT_EQ(base::noticeText,
                "sand gain stopped answering. the sound passes through it dry until you restart it on its device");
      EXPECT_EQ(*r.crashes, 1);
      EXPECT_TRUE(until([&] { return ended(r.pid) && dirGone(r.dir); }));
    } else {
      base::drainMain();
      EXPECT_EQ(*r.crashes, 0);
      EXPECT_FALSE(r.h->isCrashed());
    }
    int pid = r.pid;
    std::string dir = r.dir;
    r.h->close();
    EXPECT_TRUE(until([&] { return ended(pid) && dirGone(dir); }));
  }
}

// A plug-in that prints megabytes in its open and more in every block: where the program's error
// output is a pipe nobody reads, it still opens and plays; where it is a file, the file grows by a
// bounded amount.
TEST_F(Sandbox, APlugInThatPrintsWithoutEndNeitherStallsNorFloodsTheProgram) {
  for (bool unread : {true, false}) {
    SCOPED_TRACE(unread ? "a pipe nobody reads" : "a file");
    std::fflush(stderr);
    const int saved = ::dup(2);
    int sink[2] = {-1, -1};
    std::string file = (std::filesystem::temp_directory_path() / ("qv-stderr-" + std::to_string(::getpid()))).string();
    if (unread) {
      ASSERT_EQ(::pipe2(sink, O_CLOEXEC), 0);
      // Full, and blocking again, as a pipe whose reader went away is.
      ::fcntl(sink[1], F_SETFL, O_NONBLOCK);
      std::string junk(4096, 'j');
      while (::write(sink[1], junk.data(), junk.size()) > 0) {
      }
      ::fcntl(sink[1], F_SETFL, 0);
      ::dup2(sink[1], 2);
    } else {
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ::dup2(fd, 2);
      ::close(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    auto ac = wa::NewOffline(2, 128 * 64, 48000);
    rig r = openPlug(ac, sandInfo("chatty"));
    bool played = false;
    if (r.h) {
      auto src = ac->CreateBufferSource();
      auto in = stereo(128 * 64, 0.5f, 0.25f);
      src->SetBuffer(in);
      src->Connect(r.node);
      r.node->Connect(ac->Destination());
      src->Start(0);
      wa::AudioBuffer out;
      out.Ch.assign(2, std::vector<float>(128 * 64));
      ac->RenderRange(out, 0, 128 * 64);
      played = true;
      for (size_t ch = 0; ch < 2; ch++)
        for (size_t i = 0; i < out.Ch[ch].size(); i++) played = played && out.Ch[ch][i] == in->Ch[ch][i] * 0.5f;
      int pid = r.pid;
      std::string dir = r.dir;
      r.h->close();
      EXPECT_TRUE(until([&] { return ended(pid) && dirGone(dir); }));
      EXPECT_EQ(*r.crashes, 0);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::dup2(saved, 2);
    ::close(saved);
    for (int fd : sink)
      if (fd >= 0) ::close(fd);
    EXPECT_TRUE(r.h);
    EXPECT_TRUE(played);
    if (!unread) {
      std::error_code e;
      double size = double(std::filesystem::file_size(file, e));
      // What may pass: a burst, then a rate, and a line where it was cut.
      EXPECT_LE(size, 65536 + 16384 * secs + 4096) << secs << " s";
      std::filesystem::remove(file, e);
    }
  }
}

TEST_F(Sandbox, CallsReachThePlugInInItsChild) {
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, sandInfo("gain"));
  ASSERT_TRUE(r.h);
  EXPECT_GT(r.pid, 0);
  EXPECT_TRUE(std::filesystem::exists(r.dir + "/m"));
  EXPECT_EQ(std::filesystem::path(r.dir).filename().string().rfind("zqh" + std::to_string(::getpid()) + "-", 0), 0u);
  ASSERT_EQ(r.h->ps.size(), 2u);
  EXPECT_EQ(r.h->ps[0].key, "gain");
  EXPECT_EQ(r.h->ps[1].key, "mix");
  EXPECT_EQ(r.h->ps[1].module, "Out");
  EXPECT_EQ(r.h->ps[1].steps, 4);
  EXPECT_EQ(r.h->ps[1].flags, 8);
  EXPECT_EQ(r.h->lat.load(), 64);
  EXPECT_TRUE(r.h->gui);
  EXPECT_TRUE(r.h->refreshText({0, 1}));
  EXPECT_EQ(r.h->ps[0].text, "g 50");
  EXPECT_EQ(r.h->ps[1].text, "m 25");
  EXPECT_EQ(r.h->saveState(), b64("gain=0.500000"));
  r.h->loadState(b64("gain=0.25"));
  EXPECT_EQ(r.h->ps[0].v, 0.25);
  // A state the plug-in refuses leaves the values as they were.
  r.h->loadState(b64("nonsense"));
  EXPECT_EQ(r.h->ps[0].v, 0.25);
  std::string dir = r.dir;
  int pid = r.pid;
  r.h->close();
  EXPECT_TRUE(until([&] { return ended(pid) && dirGone(dir); }));
  EXPECT_EQ(*r.crashes, 0);
  EXPECT_EQ(base::noticeText, "");
}

// A request whose handling fails in the child with an exception is answered empty: the latency
// reads 0 and the save gives no state; the child lives on and answers the next requests, and
// no crash is reported.
TEST_F(Sandbox, ARequestThatFailsInTheChildIsAnsweredEmpty) {
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, sandInfo("throws"));
  ASSERT_TRUE(r.h);
  EXPECT_EQ(r.h->lat.load(), 0);
  EXPECT_EQ(r.h->saveState(), "");
  EXPECT_TRUE(r.h->refreshText({0, 1}));
  EXPECT_EQ(r.h->ps[0].text, "g 50");
  r.h->loadState(b64("gain=0.25"));
  EXPECT_EQ(r.h->ps[0].v, 0.25);
  EXPECT_FALSE(ended(r.pid));
  std::string dir = r.dir;
  int pid = r.pid;
  r.h->close();
  EXPECT_TRUE(until([&] { return ended(pid) && dirGone(dir); }));
  EXPECT_EQ(*r.crashes, 0);
  EXPECT_EQ(base::noticeText, "");
}

// The policy field of a thread's stat line (0 is normal scheduling), -1 when unreadable.
int policyOf(int pid, int tid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string s;
  std::getline(f, s);
  size_t p = s.rfind(')');
  if (p == std::string::npos) return -1;
  std::istringstream w(s.substr(p + 2));
  std::string v;
  // The state is the 3rd field, the policy the 41st.
  for (int i = 3; i <= 41 && (w >> v); i++)
    if (i == 41) return std::atoi(v.c_str());
  return -1;
}

TEST_F(Sandbox, AChildLaunchedFromARealTimeThreadStartsAtNormalScheduling) {
  sched_param fifo{};
  fifo.sched_priority = 1;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) != 0) {
    GTEST_SKIP() << "real-time scheduling is not allowed here";
  }
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, sandInfo("gain"));
  sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  ASSERT_TRUE(r.h);
  // The child's main thread runs the plug-in's main and editor work: never real-time.
  EXPECT_EQ(policyOf(r.pid, r.pid), SCHED_OTHER);
  r.h->close();
}

TEST_F(Sandbox, FailedStartsAnswerTheirTextAndShowNoNotice) {
  struct row {
    plugInfo info;
    std::string want;
  };
  plugInfo unknown = sandInfo("gain"), mac = sandInfo("gain");
  unknown.format = "nope";
  mac.format = "au";
  auto ac = wa::NewOffline(2, 128, 48000);
  for (auto& c : std::vector<row>{{sandInfo("refuse"), "no such plugin here"},
                                  {sandInfo("exitopen"), "the plugin crashed while loading"},
                                  {unknown, "unknown plugin format"},
                                  {mac, "audio units only run on macos"}}) {
    auto [h, err] = plugOpen(c.info, ac);
    EXPECT_FALSE(h) << c.want;
    EXPECT_EQ(err, c.want);
  }
  base::drainMain();
  EXPECT_EQ(base::noticeText, "");
}

// A child that never connects is given up after 15 s: killed, its exchange gone, no notice.
TEST_F(Sandbox, AChildThatNeverConnectsDidNotStart) {
  ::setenv("QV_SAND_NOCONNECT", "1", 1);
  auto ac = wa::NewOffline(2, 128, 48000);
  auto [h, err] = plugOpen(sandInfo("gain"), ac);
  ::unsetenv("QV_SAND_NOCONNECT");
  EXPECT_FALSE(h);
  EXPECT_EQ(err, "the plugin process did not start");
  base::drainMain();
  EXPECT_EQ(base::noticeText, "");
  // No folder of this process is left behind.
  std::string mine = "zqh" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(until([&] {
    for (const char* root : {"/dev/shm", "/tmp"}) {
      std::error_code ec;
      for (auto& e : std::filesystem::directory_iterator(root, ec))
        if (e.path().filename().string().rfind(mine, 0) == 0) return false;
    }
    if (const char* x = std::getenv("XDG_RUNTIME_DIR")) {
      std::error_code ec;
      for (auto& e : std::filesystem::directory_iterator(x, ec))
        if (e.path().filename().string().rfind(mine, 0) == 0) return false;
    }
    return true;
  }));
}

// 10 s of notes, parameter changes inside blocks and a tempo change: the child's render is the
// in-process render, sample for sample.
TEST_F(Sandbox, OfflineRenderEqualsTheSamePlugInInProcess) {
  const int len = 48000 * 10;
  auto render = [&](bool child) {
    hst.factory = child ? backFactory(plugProxyOpen) : backFactory(qvtest::sandOpen);
    auto ac = wa::NewOffline(2, len, 48000);
    rig r = openPlug(ac, sandInfo("gain"));
    auto src = ac->CreateBufferSource();
    src->SetBuffer(stereo(4800, 0.6f, 0.4f));
    src->SetLoop(true);
    src->Connect(r.node);
    r.node->Connect(ac->Destination());
    src->Start(0);
    std::shared_ptr<plugProc> p = r.proc;
    ac->Send([p] {
      for (int i = 0; i < 400; i++) {
        plugEv e;
        e.at = i * 0.0247 + 0.0001 * (i % 7);
        if (i % 2 == 0) {
          e.kind = 3;
          e.pi = 0;
          e.val = double((i * 13) % 17) / 16;
        } else {
          e.kind = uint8_t(i % 4 == 1 ? 1 : 2);
          e.key = int16_t(40 + (i % 5) * 3);
          e.vel = 0.8;
        }
        p->queue(e);
      }
    });
    wa::AudioBuffer out;
    out.SampleRate = 48000;
    out.Ch.assign(2, std::vector<float>(size_t(len)));
    ac->RenderRange(out, 0, len / 2);
    ac->Send([p] { p->tr.bpm = 97; });
    ac->RenderRange(out, len / 2, len);
    r.h->close();
    return out.Ch;
  };
  auto inProc = render(false);
  auto inChild = render(true);
  double energy = 0;
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < len; i++) {
      ASSERT_EQ(std::memcmp(&inProc[size_t(c)][size_t(i)], &inChild[size_t(c)][size_t(i)], 4), 0)
          << c << " " << i << " " << inProc[size_t(c)][size_t(i)] << " " << inChild[size_t(c)][size_t(i)];
      energy += std::fabs(inProc[size_t(c)][size_t(i)]);
    }
  EXPECT_GT(energy, 1000);
}

// Offline, a crash is found at the block it happens in: from the next block an instrument is
// silent, the notice names it, and a restart brings back the sound its saved state makes.
TEST_F(Sandbox, OfflineCrashSilencesAnInstrumentAndARestartBringsItBack) {
  auto ac = wa::NewOffline(2, 128 * 64, 48000);
  rig r = openPlug(ac, sandInfo("crash:8", "instrument"));
  ASSERT_TRUE(r.h);
  r.node->Connect(ac->Destination());
  r.h->set(0, 0.75);
  EXPECT_EQ(r.h->saveState(), b64("gain=0.750000"));
  std::shared_ptr<plugProc> p = r.proc;
  ac->Send([p] {
    plugEv e;
    e.kind = 1;
    e.key = 50;
    e.vel = 1;
    p->queue(e);
  });
  wa::AudioBuffer out;
  out.Ch.assign(2, std::vector<float>(128 * 64));
  ac->RenderRange(out, 0, 128 * 16);
  auto blockSum = [&](int b) {
    double s = 0;
    for (int i = 0; i < 128; i++) s += std::fabs(out.Ch[0][size_t(b * 128 + i)]);
    return s;
  };
  for (int b = 0; b < 8; b++) EXPECT_GT(blockSum(b), 1) << b;
  for (int b = 8; b < 16; b++) EXPECT_EQ(blockSum(b), 0) << b;
  ASSERT_TRUE(until([&] { return !base::noticeText.empty(); }));
  EXPECT_EQ(base::noticeText,
            "sand crash:8 crashed. its sound is off until you restart it on its device");
  EXPECT_EQ(*r.crashes, 1);
  EXPECT_TRUE(r.h->isCrashed());
  EXPECT_TRUE(until([&] { return ended(r.pid) && dirGone(r.dir); }));

  EXPECT_EQ(r.h->revive(), "");
  EXPECT_FALSE(r.h->isCrashed());
  ac->Send([p] {
    plugEv e;
    e.kind = 1;
    e.key = 50;
    e.vel = 1;
    p->queue(e);
  });
  // The fresh child gets the saved gain; its sound equals a fresh in-process instance's.
  ac->RenderRange(out, 128 * 16, 128 * 20);
  qvtest::sandBack fresh;
  fresh.load("gain=0.750000");
  plugProc q;
  q.sr = 48000;
  q.steady = p->steady - 4 * 128;
  q.nb = 1;
  q.blk[0].kind = 1;
  q.blk[0].key = 50;
  q.blk[0].vel = 1;
  for (int b = 0; b < 4; b++) {
    fresh.process(q, 128);
    q.nb = 0;
    q.steady += 128;
    for (int i = 0; i < 128; i++) ASSERT_EQ(out.Ch[0][size_t((16 + b) * 128 + i)], q.out[i]) << b << " " << i;
  }
  int before = *r.crashes;
  r.h->close();
  EXPECT_EQ(*r.crashes, before);
}

TEST_F(Sandbox, ARestartWhoseChildDiesAgainSaysSo) {
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, sandInfo("crashload"));
  ASSERT_TRUE(r.h);
  r.h->saveState();
  ::kill(r.pid, SIGKILL);
  ASSERT_TRUE(until([&] { return r.h->isCrashed() && *r.crashes == 1; }));
  EXPECT_EQ(r.h->revive(), "the plugin crashed again");
  EXPECT_TRUE(r.h->isCrashed());
}

// The song plays on: a plug-in effect on one of two channels fails mid-song; no pull waits on it,
// the other channel stays what it is without the plug-in to the bit, the effect passes dry from
// the block after its failure was found, and the user is told once.
TEST_F(Sandbox, TheSongPlaysOnWhenAPlugInFails) {
  struct row {
    std::string id, how, notice;
  };
  for (auto& c : std::vector<row>{
           {"gain", "kill -9", "sand gain crashed. the sound passes through it dry until you restart it on its device"},
           {"crash:300", "", "sand crash:300 crashed. the sound passes through it dry until you restart it on its device"},
           {"hang:300", "", "sand hang:300 stopped answering. the sound passes through it dry until you restart it on its device"},
           {"lathang", "latency", "sand lathang stopped answering. the sound passes through it dry until you restart it on its device"}}) {
    SCOPED_TRACE(c.id);
    base::noticeText.clear();
    auto ac = wa::NewContext(48000);
    rig r = openPlug(ac, sandInfo(c.id));
    ASSERT_TRUE(r.h);
    auto b1 = stereo(128, 0.5f, 0.5f);
    // Mono: the merger's inputs take one channel.
    auto b2 = stereo(128, 0.3f, 0.7f);
    b2->Ch.resize(1);
    auto s1 = ac->CreateBufferSource();
    s1->SetBuffer(b1);
    s1->SetLoop(true);
    auto s2 = ac->CreateBufferSource();
    s2->SetBuffer(b2);
    s2->SetLoop(true);
    auto split = ac->CreateChannelSplitter(2);
    auto merge = ac->CreateChannelMerger(2);
    auto g2 = ac->CreateGain();
    g2->Gain.SetValue(0.3f);
    s1->Connect(r.node);
    r.node->Connect(split);
    split->Connect(merge, 0, 0);
    s2->Connect(g2);
    g2->Connect(merge, 0, 1);
    merge->Connect(ac->Destination());
    s1->Start(0);
    s2->Start(0);
    puller pl(ac, 60);
    pl.start();
    // The plug-in is heard first (a block in which the left channel is the input at half gain).
    auto wet = [&](int64_t from) {
      for (int64_t f = from; f + 128 <= pl.frames.load(); f += 128) {
        bool all = true;
        for (int i = 0; i < 128 && all; i++) all = pl.L[size_t(f + i)] == b1->Ch[0][size_t(i)] * 0.5f;
        if (all) return true;
      }
      return false;
    };
    ASSERT_TRUE(until([&] { return wet(0); }));
    std::thread caller;
    if (c.how == "kill -9") ::kill(r.pid, SIGKILL);
    if (c.how == "latency") {
      plugBack* b = r.h->b.get();
      caller = std::thread([b] { b->latency(); });
    }
    ASSERT_TRUE(until([&] { return !base::noticeText.empty(); }));
    EXPECT_EQ(base::noticeText, c.notice);
    int64_t found = pl.frames.load() / 128 * 128 + 128;
    ASSERT_TRUE(until([&] { return pl.frames.load() > found + 128 * 40; }));
    pl.end();
    if (caller.joinable()) caller.join();
    EXPECT_EQ(*r.crashes, 1);
    EXPECT_TRUE(until([&] { return ended(r.pid) && dirGone(r.dir); }));
    int64_t n = pl.frames.load();
    for (int64_t f = 0; f < n; f++)
      ASSERT_EQ(pl.R[size_t(f)], b2->Ch[0][size_t(f % 128)] * 0.3f) << f;
    for (int64_t f = found; f < n; f++) ASSERT_EQ(pl.L[size_t(f)], b1->Ch[0][size_t(f % 128)]) << f;
    // No pull waited on the child beyond a few block times (the bound only catches a wait on a
    // dead or stuck child, which would last seconds).
    EXPECT_LT(pl.worstNs.load(), 2000000000) << pl.worstNs.load();
    r.h->close();
    base::drainMain();
    EXPECT_EQ(*r.crashes, 1);
  }
}

TEST_F(Sandbox, ARestartAfterAKillPlaysAgain) {
  auto ac = wa::NewContext(48000);
  rig r = openPlug(ac, sandInfo("gain"));
  ASSERT_TRUE(r.h);
  auto b1 = stereo(128, 0.5f, 0.5f);
  auto s1 = ac->CreateBufferSource();
  s1->SetBuffer(b1);
  s1->SetLoop(true);
  s1->Connect(r.node);
  r.node->Connect(ac->Destination());
  s1->Start(0);
  puller pl(ac, 120);
  pl.start();
  auto wetFrom = [&](int64_t from, float g) {
    for (int64_t f = from / 128 * 128; f + 128 <= pl.frames.load(); f += 128) {
      bool all = true;
      for (int i = 0; i < 128 && all; i++) all = pl.L[size_t(f + i)] == b1->Ch[0][size_t(i)] * g;
      if (all) return true;
    }
    return false;
  };
  ASSERT_TRUE(until([&] { return wetFrom(0, 0.5f); }));
  r.h->set(0, 0.25);
  ASSERT_TRUE(until([&] { return wetFrom(0, 0.25f); }));
  r.h->saveState();
  ::kill(r.pid, SIGKILL);
  ASSERT_TRUE(until([&] { return *r.crashes == 1; }));
  int64_t at = pl.frames.load();
  EXPECT_EQ(r.h->revive(), "");
  auto [pid2, dir2] = plugProxyChild(r.h->b.get());
  EXPECT_NE(pid2, r.pid);
  EXPECT_NE(dir2, r.dir);
  EXPECT_TRUE(until([&] { return wetFrom(at, 0.25f); })) << base::noticeText << " " << r.h->b->why();
  pl.end();
  EXPECT_EQ(*r.crashes, 1);
}

// Non-finite samples of a broken plug-in become 0 before the graph, and one notice names it.
TEST_F(Sandbox, NonFiniteSamplesBecomeZero) {
  auto ac = wa::NewOffline(2, 128 * 4, 48000);
  rig r = openPlug(ac, sandInfo("nan:1"));
  ASSERT_TRUE(r.h);
  auto src = ac->CreateBufferSource();
  src->SetBuffer(stereo(128, 0.5f, 0.5f));
  src->SetLoop(true);
  src->Connect(r.node);
  r.node->Connect(ac->Destination());
  src->Start(0);
  auto out = ac->StartRendering();
  for (int c = 0; c < 2; c++)
    for (float v : out->Ch[size_t(c)]) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(out->Ch[0][256], 0.f);
  EXPECT_EQ(out->Ch[0][257], out->Ch[0][257 - 128]);
  const std::string told = "sand nan:1 gives sound that is not a number. it is silenced where it does";
  ASSERT_TRUE(until([&] { return base::noticeText == told; })) << base::noticeText;
  // Once: more broken blocks tell nothing more.
  int64_t seq = base::noticeSeq;
  for (int k = 0; k < 20; k++) r.h->b->process(*r.proc, quantum);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  base::drainMain();
  EXPECT_EQ(base::noticeSeq, seq);
  EXPECT_FALSE(r.h->isCrashed());
}

// The values a plug-in reports on its own reach the host through the mail.
TEST_F(Sandbox, ReportedValuesReachTheHost) {
  auto ac = wa::NewOffline(2, 128 * 8, 48000);
  rig r = openPlug(ac, sandInfo("outs"));
  ASSERT_TRUE(r.h);
  std::shared_ptr<plugHost> h = r.h;
  std::atomic<int> seen{0};
  r.proc->mail.Init(*r.node, [&seen, h](const plugOut& o) {
    h->onOut(o.pi, o.v);
    seen++;
  });
  r.node->Connect(ac->Destination());
  r.h->set(0, 0.125);
  ac->StartRendering();
  EXPECT_TRUE(until([&] {
    ac->Drain();
    return seen.load() > 0 && h->ps[0].v == 0.125;
  }));
}

// The audio side of the proxy allocates nothing, also while the child is gone.
TEST_F(Sandbox, TheProxyProcessAllocatesNothing) {
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, sandInfo("gain"));
  ASSERT_TRUE(r.h);
  plugBack* b = r.h->b.get();
  plugProc& p = *r.proc;
  for (int i = 0; i < 2 * quantum; i++) p.in[i] = float(i) / 256;
  p.nb = 3;
  b->process(p, quantum);
  qvtest::allocCountStart();
  for (int k = 0; k < 200; k++) b->process(p, quantum);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  EXPECT_EQ(p.out[10], p.in[10] * 0.5f);
  ::kill(r.pid, SIGKILL);
  ASSERT_TRUE(until([&] { return r.h->isCrashed(); }));
  qvtest::allocCountStart();
  for (int k = 0; k < 50; k++) b->process(p, quantum);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  EXPECT_EQ(p.out[10], p.in[10]);
}

// While a call holds the proxy (its child stuck in it), what runs under the graph lock — a flush
// of parameter changes, a stop, the blocks — hands its work over and returns.
TEST_F(Sandbox, NothingUnderTheGraphLockWaitsOnAStuckCall) {
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, sandInfo("lathang"));
  ASSERT_TRUE(r.h);
  plugBack* b = r.h->b.get();
  std::atomic<bool> back{false};
  std::thread caller([b, &back] {
    b->latency();
    back = true;
  });
  int64_t worst = 0;
  plugProc& p = *r.proc;
  for (int i = 0; i < 200 && !back.load(); i++) {
    int64_t t0 = audio::wallNs();
    underLock(*ac, [&] {
      plugEv e;
      e.kind = 3;
      e.pi = 0;
      e.val = double(i % 10) / 10;
      p.queue(e);
      b->flush(p);
      b->stop();
    });
    b->process(p, quantum);
    worst = std::max(worst, audio::wallNs() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The call waits up to 8 s; a step that waited on it would show seconds.
  EXPECT_LT(worst, 1000000000) << worst;
  caller.join();
  r.h->close();
}

// Events of blocks the child was still busy with reach it with the next block handed over, at
// offset 0, at most 512 of them; while the export's switch is on, a real-time context waits for a
// slow child as offline does, so no block is missed.
TEST_F(Sandbox, CarriedEventsAndTheExportsWait) {
  auto ac = wa::NewContext(48000);
  rig r = openPlug(ac, sandInfo("slow:200"));
  ASSERT_TRUE(r.h);
  plugBack* b = r.h->b.get();
  plugProc& p = *r.proc;
  std::mutex mu;
  std::vector<std::pair<int, double>> got;
  p.outFn = [&](int i, double v) {
    std::lock_guard<std::mutex> g(mu);
    got.push_back({i, v});
  };
  auto reports = [&] {
    std::lock_guard<std::mutex> g(mu);
    return got;
  };
  for (int i = 0; i < 2 * quantum; i++) p.in[i] = 0.25f;
  // The first block misses (the child takes 200 ms); the next ones find it busy and carry.
  p.nb = 0;
  b->process(p, quantum);
  EXPECT_EQ(p.out[5], 0.25f) << "dry while the child works";
  int calls = 0;
  for (; calls < 3; calls++) {
    p.nb = 300;
    for (int i = 0; i < 300; i++) {
      p.blk[i] = plugEv{};
      p.blk[i].kind = 3;
      p.blk[i].pi = 7;
      p.blk[i].off = 1 + i % 100;
    }
    b->process(p, quantum);
  }
  // Once the first block is answered the next hand-over takes the carried 512 at offset 0.
  ASSERT_TRUE(until([&] {
    p.nb = 0;
    b->process(p, quantum);
    for (auto& [i, v] : reports())
      if (i == 99 && v > 0) return true;
    return false;
  }));
  auto rs = reports();
  std::vector<double> counts, sums;
  for (auto& [i, v] : rs) (i == 99 ? counts : sums).push_back(v);
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 512);
  EXPECT_EQ(sums[1], 0);

  // The export's switch: every block answered although each takes ten block times.
  ac->SetWaitForWork(true);
  ASSERT_TRUE(until([&] {
    b->process(p, quantum);
    return p.out[5] == 0.25f * 0.5f;
  }));
  for (int k = 0; k < 5; k++) {
    for (int i = 0; i < 2 * quantum; i++) p.in[i] = 0.125f * float(k + 1);
    p.nb = 0;
    b->process(p, quantum);
    ASSERT_EQ(p.out[5], 0.125f * float(k + 1) * 0.5f) << k;
  }
  ac->SetWaitForWork(false);
  EXPECT_FALSE(r.h->isCrashed());
  r.h->close();
}

// A stuck child (its main thread hung in a call) is killed by the close within its 3 s, with no
// notice; the exchange goes with it.
TEST_F(Sandbox, CloseKillsAStuckChildWithoutANotice) {
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, sandInfo("lathang"));
  ASSERT_TRUE(r.h);
  plugBack* b = r.h->b.get();
  std::thread caller([b] { b->latency(); });
  auto t0 = std::chrono::steady_clock::now();
  b->close();
  b->close();
  EXPECT_TRUE(until([&] { return ended(r.pid) && dirGone(r.dir); }));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  caller.join();
  // The call gave up when the child went, well before its own 8 s.
  EXPECT_LT(took, 7.5);
  base::drainMain();
  EXPECT_EQ(base::noticeText, "");
  EXPECT_EQ(*r.crashes, 0);
  r.h->close();
}

// A main process killed with -9 takes its children along, also one whose main thread is hung in
// a call: each child's socket reports the end, and no sibling holds it open.
TEST(SandboxParent, ChildrenEndWithTheirKilledParent) {
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  std::vector<std::string> envs;
  for (char** e = environ; *e; e++) envs.push_back(*e);
  envs.push_back("QV_SAND_PARENT=1");
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  char a0[] = "parent";
  char* argv[] = {a0, nullptr};
  pid_t parent = 0;
  ASSERT_EQ(posix_spawn(&parent, "/proc/self/exe", &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  std::string got;
  std::vector<int> pids;
  bool hung = false;
  char buf[4096];
  while (!(pids.size() == 2 && hung)) {
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
    size_t nl;
    while ((nl = got.find('\n')) != std::string::npos) {
      std::string line = got.substr(0, nl);
      got.erase(0, nl + 1);
      if (line.rfind("child ", 0) == 0) pids.push_back(std::atoi(line.c_str() + 6));
      if (line == "latency hangs") hung = true;
    }
  }
  ASSERT_EQ(pids.size(), 2u) << got;
  ASSERT_TRUE(hung) << got;
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_TRUE(until([&] { return ended(pids[0], true) && ended(pids[1], true); }));
  ::close(pipefd[0]);
}

// The main process of the test above: two instances, one of them stuck in a call.
int sandParent() {
  hst.factory = plugProxyOpen;
  hst.pumpTask = false;
  auto ac = wa::NewOffline(2, 128, 48000);
  auto [a, ea] = plugOpen(sandInfo("gain"), ac);
  auto [b, eb] = plugOpen(sandInfo("lathang"), ac);
  if (!a || !b) return 1;
  std::printf("child %d\nchild %d\n", plugProxyChild(a->b.get()).first, plugProxyChild(b->b.get()).first);
  std::fflush(stdout);
  plugBack* bb = b->b.get();
  std::thread([bb] { bb->latency(); }).detach();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  plugins::hst.formats["test"] = qvtest::sandOpen;
  // A child that never connects (its parent gives it 15 s).
  if (std::getenv("QUORVANE_PLUGHOST") && std::getenv("QV_SAND_NOCONNECT"))
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  // A broken host child written apart from ours takes this child's place (same process).
  if (const char* mode = std::getenv("QV_SAND_PEER"); mode && std::getenv("QUORVANE_PLUGHOST")) {
    std::string script = std::string(QV_PLUG_DIR) + "/brokenchild.py";
    ::execlp("python3", "python3", script.c_str(), mode, static_cast<char*>(nullptr));
    return 3;
  }
  if (plugins::plugScanChild() || plugins::plugHostChild()) return 0;
  if (std::getenv("QV_SAND_PARENT")) return sandParent();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
