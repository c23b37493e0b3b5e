// The slicing sampler's microphone through the real input back-end: a pulse server started here
// with a pipe source that a thread feeds a 440 Hz sine in real time. The first grab from the mic
// starts it, the next one takes the last two bars of what it heard; without an input the sampler
// says "no mic" and goes back to its own sound; removing the device ends the capture.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../audio/fixture.h"
#include "audio/backend.h"
#include "builtin/samplers/slicer.h"

// POSIX leaves this declaration to the program. It has to stand outside the unnamed namespace to
// mean the C library's variable.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace samplers;
namespace fs = std::filesystem;

// Tries each part of PATH in turn. After the last part a is one past the size, which ends the
// loop; an unset PATH is treated as an empty string.
bool onPath(const std::string& exe) {
  const char* p = std::getenv("PATH");
  std::string s = p ? p : "";
  size_t a = 0;
  while (a <= s.size()) {
    size_t b = s.find(':', a);
    if (b == std::string::npos) b = s.size();
    if (access((s.substr(a, b - a) + "/" + exe).c_str(), X_OK) == 0) return true;
    a = b + 1;
  }
  return false;
}

// Owns one child process and ends it on destruction. A pid of -1 means there is none, either not
// started or already reaped.
struct Server {
  pid_t pid = -1;
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) envs.push_back(*e);
    for (auto& e : env) envs.push_back(e);
    // The pointers are taken only once envs is complete, since adding a string could move the
    // others and leave them dangling.
    std::vector<char*> a, v;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : envs) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child carries these out in order: standard output has to be the log already when
    // standard error is made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), v.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid = -1;
    return pid > 0;
  }
  // waitpid gives 0 while the child runs. Any other answer means it has ended and been reaped, so
  // pid is cleared and stop cannot signal a number the system may have given to another process.
  bool alive() {
    int st;
    if (pid > 0 && waitpid(pid, &st, WNOHANG) == 0) return true;
    pid = -1;
    return false;
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int st;
    // Not 0 covers both a reaped child and an error such as no child, so neither waits out the 5 s
    // before the kill.
    if (!waitUntil([&] { return waitpid(pid, &st, WNOHANG) != 0; }, 5000ms)) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    pid = -1;
  }
  ~Server() { stop(); }
};

struct Mic : AudioFixture {
  Server server;
  std::string dir;
  std::thread feed;
  std::atomic<bool> quit{false};
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xsDevP d;

  void SetUp() override {
    AudioFixture::SetUp();
    audio::st.outListHook = nullptr;
    std::string t = (fs::temp_directory_path() / "qvmicXXXXXX").string();
    ASSERT_TRUE(mkdtemp(t.data()));
    dir = t;
    make();
  }
  void make() {
    ac = wa::NewOffline(2, 48000, 48000);
    h = {};
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    h.name = "vox";
    ac->Begin(&h);
    in = xs12Create(h);
    ac->End();
    d = xsDevOf(*in);
    // Background jobs run at once on the calling thread, so a test can read the status and the
    // sound as soon as grabNow returns.
    d->runBg = [](std::function<void()> f) { f(); };
  }
  // The server with one source, fed from a pipe: 440 Hz at half scale, 10 ms at a time.
  bool startServer() {
    // The server makes the pipe itself.
    std::string sock = dir + "/native", pipe = dir + "/mic.fifo";
    // Set in this process, so that the audio client here looks for the server on the private
    // socket.
    setenv("PULSE_SERVER", ("unix:" + sock).c_str(), 1);
    std::vector<std::string> env = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir + "/run",
                                    "PULSE_STATE_PATH=" + dir + "/state"};
    if (!server.start({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--disable-shm=yes", "-L",
                       "module-pipe-source source_name=qvmic file=" + pipe + " format=float32le rate=48000 channels=1",
                       "-L", "module-native-protocol-unix socket=" + sock + " auth-anonymous=1"},
                      env, dir + "/pulse.log"))
      return false;
    // The path is captured by value, because the thread outlives this call.
    feed = std::thread([this, pipe] {
      int fd = -1;
      while (!quit && fd < 0) {
        // Opening a pipe to write without blocking fails until someone reads it, so the loop
        // retries and can still notice quit. Once open, writes block again, and a full pipe holds
        // the feeder back instead of failing.
        fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(5ms);
      }
      if (fd < 0) return;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      std::vector<float> blk(480);
      int64_t n = 0;
      auto next = std::chrono::steady_clock::now();
      while (!quit) {
        for (auto& x : blk) x = float(0.5 * std::sin(2 * M_PI * 440 * double(n++) / 48000));
        if (write(fd, blk.data(), blk.size() * 4) < 0) break;
        // Adding to a fixed schedule, not sleeping 10 ms after each write, keeps the time spent
        // writing from slowing the feed below 48000 samples a second.
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
      close(fd);
    });
    return waitUntil(
        [&] {
          // A dead server ends the wait early; the check after the wait then turns that into a
          // failure.
          if (!server.alive()) return true;
          std::vector<audio::paDev> l;
          return audio::paList(1, l) && !l.empty();
        },
        10000ms) &&
           server.alive();
  }
  void TearDown() override {
    // This also runs after a skipped test, and after one that has disposed of the sampler itself,
    // so dispose has to bear a second call.
    if (in && in->dispose) in->dispose();
    in.reset();
    d.reset();
    audio::inCloseCur();
    // quit comes first so that the feeder stops by itself, and the server goes before the join so
    // that the feeder cannot wait forever on a full pipe.
    quit = true;
    server.stop();
    if (feed.joinable()) feed.join();
    unsetenv("PULSE_SERVER");
    if (!dir.empty()) fs::remove_all(dir);
    AudioFixture::TearDown();
  }
  // The strongest frequency of the sound by numpy's FFT, with the bin interpolated.
  double peakHz(const std::vector<float>& x, double rate) {
    std::string raw = dir + "/grab.f32";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * 4));
    std::string cmd = "/usr/bin/python3 -c \"import numpy as np; x=np.fromfile('" + raw +
                      "',dtype='<f4').astype(float); n=len(x); X=np.abs(np.fft.rfft(x*np.hanning(n),8*n)); "
                      "k=int(np.argmax(X)); print(k*" + std::to_string(rate) + "/(8*n))\"";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char buf[64] = {0};
    size_t got = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    return got ? std::atof(buf) : 0;
  }
};

TEST_F(Mic, TheMicRecordsFromNowAndTheNextGrabTakesTwoBars) {
  if (!onPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
  ASSERT_TRUE(startServer()) << "the pulse server did not start";
  base::settings->Set("inDevice", "qvmic");
  // The source row: a channel (nothing picked), then the mic, which starts at once.
  auto& cells = d->shl->cells;
  devices::shRow* src = nullptr;
  for (auto& c : cells)
    for (auto& r : c.rows)
      if (r.label == "source") src = &r;
  ASSERT_TRUE(src);
  // Each click moves on to the next source, so two go from 0 to 2, the mic.
  src->click();
  src->click();
  ASSERT_EQ(d->grabSrc, 2);
  ASSERT_TRUE(d->micStop) << d->status;
  EXPECT_EQ(src->fmt(), "mic");
  // Leaving the mic and coming back through the grab button: it records from now.
  src->click();
  EXPECT_FALSE(d->micStop);
  EXPECT_FALSE(audio::inRec);
  // Setting the field directly picks the mic without starting it, as a click would, so grabNow
  // finds it idle and has to start it.
  d->grabSrc = 2;
  d->grabNow();
  EXPECT_EQ(d->status, "the mic records from now. grab again later");
  ASSERT_TRUE(d->micStop);
  const int64_t r0 = audio::recTotal.load();
  // Two bars at 120 bpm are 8 beats of 0.5 s, so 4.5 s leaves half a second to spare. The sound
  // arrives in real time, hence the long limit.
  ASSERT_TRUE(waitUntil([&] { return audio::recTotal.load() > r0 + int64_t(48000 * 4.5); }, 30000ms))
      << "the mic delivered " << audio::recTotal.load() - r0 << " frames";
  d->grabNow();
  EXPECT_EQ(d->status, "grabbed 2 bars and sliced them");
  EXPECT_EQ(d->sndName, "mic 2 bars");
  EXPECT_TRUE(d->user);
  ASSERT_NEAR(double(d->snd.size()), 4 * d->sndRate, 1) << "the last 4 s: 2 bars at 120 bpm";
  // The pitch checks the rate as well: 48 kHz sound labelled 44.1 kHz would read about 404 Hz.
  EXPECT_NEAR(peakHz(d->snd, d->sndRate), 440, 1);
  // The grab starts the next take; removing the device ends it.
  EXPECT_TRUE(d->micStop);
  EXPECT_TRUE(audio::inRec);
  in->dispose();
  EXPECT_FALSE(audio::inRec);
  EXPECT_FALSE(d->micStop);
}

TEST_F(Mic, WithoutAnInputTheSamplerSaysNoMic) {
  // The hook makes each attempt to open an input fail, so this test needs no server.
  audio::st.inOpenHook = [](const std::string&, int) { return std::pair<audio::inStreamP, std::string>{nullptr, "no input"}; };
  d->grabSrc = 2;
  d->grabNow();
  EXPECT_EQ(d->status, "no mic");
  EXPECT_EQ(d->grabSrc, 0);
  EXPECT_FALSE(d->micStop);
  EXPECT_FALSE(audio::inRec);
  EXPECT_EQ(d->builtin, "break") << "its own sound stays";
}

}  // namespace
