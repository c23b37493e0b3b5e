// The settings dialog's output row against a real PulseAudio server with a null sink, started
// here: an output that is not plugged in stays selectable beside the server's sinks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/audio.h"
#include "base/home.h"
#include "base/hooks.h"
#include "base/settings.h"
#include "screens/screens.h"
#include "ui/paint.h"

// Starts a private pulseaudio process, waits until the program's own scan lists its null sink,
// then opens the audio settings and reads the choices the output dropdown offers. SetUp directs
// this process to the server through PULSE_SERVER and gives the server a temporary directory for
// its socket and log. The dropdown's choices are captured by a fake openMenu hook. TearDown also
// runs after a skipped or failed SetUp, so it checks what was really started before it stops the
// server and deletes the directory.
extern char** environ;

namespace {

namespace fs = std::filesystem;

bool onPath(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Collects depth first, parent before children, so the result follows the order of the page; the
// test relies on that when it takes drops[1].
void findDrops(ui::El& e, std::vector<ui::El*>& out) {
  if (e.Class == "drop") out.push_back(&e);
  for (auto& k : e.Kids) findDrops(*k, out);
}

}  // namespace

struct PulseDialog : PaintFixture {
  pid_t pid = -1;
  std::string dir;
  void SetUp() override {
    PaintFixture::SetUp();
    if (!onPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
    std::string t = (fs::temp_directory_path() / "qvdlgpulseXXXXXX").string();
    // mkdtemp replaces the X's in t in place, so t holds the real directory name afterwards.
    dir = mkdtemp(t.data()) ? t : "";
    ASSERT_FALSE(dir.empty());
    std::string sock = dir + "/native";
    setenv("PULSE_SERVER", ("unix:" + sock).c_str(), 1);
    // --daemonize=no keeps the server in the spawned process, so pid is the one to signal and wait
    // for. --exit-idle-time=-1 stops it from quitting while no client is connected.
    std::vector<std::string> argv = {
        "pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=no",
        "--disable-shm=yes", "-L",
        "module-null-sink sink_name=qvnull sink_properties=device.description=Null-Test rate=48000",
        "-L", "module-native-protocol-unix socket=" + sock + " auth-anonymous=1"};
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) env.push_back(*e);
    for (auto& e : {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir + "/run",
                    "PULSE_STATE_PATH=" + dir + "/state"})
      env.push_back(e);
    // posix_spawnp needs null-terminated arrays of char pointers. These point into argv and env,
    // so neither may change until the spawn is done.
    std::vector<char*> a, v;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) v.push_back(s.data());
    v.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string log = dir + "/pulse.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error copies descriptor 1, so it must come after the line that opens the log there.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), v.data());
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(rc, 0) << "pulseaudio is installed but could not be started";
    tempHome();
    base::hooks = {};
    ui::hooks.winSize = [](double& w, double& h) {
      w = 1440;
      h = 900;
    };
    screens::hooks = {};
    screens::hooks.rescan = audio::outScan;
    screens::modalKinds.clear();
    screens::initModal();
    audio::st.outListHook = nullptr;
  }
  void TearDown() override {
    screens::closeModal();
    // pid stays -1 when nothing was spawned, and kill with -1 would signal every process this user
    // may signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st;
      // Reaps the server, so it has ended before its directory is removed.
      waitpid(pid, &st, 0);
    }
    unsetenv("PULSE_SERVER");
    if (!dir.empty()) fs::remove_all(dir);
    PaintFixture::TearDown();
  }
};

TEST_F(PulseDialog, UnpluggedOutputBesideTheServersSinks) {
  // The server takes a moment to listen; the sink list is what shows it is up.
  bool up = false;
  // Up to 200 tries with pauses of 50 ms, about 10 seconds plus the time of the scans.
  for (int i = 0; i < 200 && !up; i++) {
    audio::outScan();
    for (auto& d : audio::outDevs) up = up || d.id == "qvnull";
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(up) << "the pulse server did not list its null sink";
  base::loadSettings();
  base::settings->Set("outDevice", "unplugged-usb");
  std::vector<std::string> labels;
  // Starts at -2 because -1 is a value the dialog itself passes when no entry is current.
  int cur = -2;
  screens::hooks.openMenu = [&](const std::vector<std::string>& l, int c, double, double,
                                std::function<void(int)>) {
    labels = l;
    cur = c;
  };
  screens::openSettings("audio");
  screens::placeModal(1440, 900);
  std::vector<ui::El*> drops;
  findDrops(*screens::modalEl, drops);
  ASSERT_GE(drops.size(), 2u);
  ui::Ev c = ui::ui.ev("click");
  ui::ui.dispatch(c, drops[1]->self(), true);
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(labels.front(), "system default");
  EXPECT_EQ(labels.back(), "not connected");
  EXPECT_EQ(cur, int(labels.size()) - 1);
  // Labels are shown in lower case, so the description Null-Test is listed as "null-test".
  EXPECT_NE(std::find(labels.begin(), labels.end(), "null-test"), labels.end());
}
