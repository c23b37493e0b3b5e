// Sound servers that the tests start themselves: a child process with its own environment and
// log, jackd with its dummy driver under a name this binary reuses, and pulseaudio with null
// devices on a socket of its own.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

extern char** environ;

namespace servers {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Where a program is on the PATH ("" when it is not; a name with a slash as it stands).
inline std::string findOnPath(const std::string& prog) {
  if (prog.find('/') != std::string::npos) return access(prog.c_str(), X_OK) == 0 ? prog : "";
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  for (size_t a = 0; a <= p.size();) {
    size_t b = p.find(':', a);
    if (b == std::string::npos) b = p.size();
    std::string f = p.substr(a, b - a) + "/" + prog;
    if (b > a && access(f.c_str(), X_OK) == 0) return f;
    a = b + 1;
  }
  return "";
}

// Whether a program is on the PATH: a test of a server that is installed must run, so failing to
// start it is a failure, not a skip.
inline bool onPath(const std::string& prog) { return !findOnPath(prog).empty(); }

// A child process with its own environment, its output in a log file, always stopped again, and
// ended with the process that started it: a test killed with its ctest (or crashed) leaves no
// server behind, to hold its name in the next run.
struct Child {
  pid_t pid = -1;
  std::string log;
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& logFile) {
    log = logFile;
    if (argv.empty()) return false;
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) envs.push_back(*e);
    for (auto& e : env) envs.push_back(e);
    // Everything the child needs is made before the fork: after it, only calls that allocate
    // nothing.
    const std::string prog = findOnPath(argv[0]);
    if (prog.empty()) return false;
    std::vector<char*> a, v;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : envs) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
      int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || dup2(in, 0) < 0) _exit(127);
      execve(prog.c_str(), a.data(), v.data());
      _exit(127);
    }
    return pid > 0;
  }
  bool alive() {
    if (pid <= 0) return false;
    int st;
    if (waitpid(pid, &st, WNOHANG) == 0) return true;
    pid = -1;  // reaped: the number may belong to another process from now on
    return false;
  }
  void kill(int sig) {
    if (pid > 0) ::kill(pid, sig);
  }
  // Stops it; true when it had to be killed.
  bool stop() {
    if (pid <= 0) return false;
    ::kill(pid, SIGTERM);
    int st;
    bool killed = false;
    if (!waitUntil([&] { return waitpid(pid, &st, WNOHANG) != 0; }, 5000ms)) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      killed = true;
    }
    pid = -1;
    return killed;
  }
  std::string tail() {
    std::ifstream f(log);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    return s.size() > 600 ? s.substr(s.size() - 600) : s;
  }
  ~Child() { stop(); }
};

inline std::string tempDir(const char* stem) {
  std::string t = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  return mkdtemp(t.data()) ? t : "";
}

// A name this test binary reuses for its jack servers, run after run: jack's shared-memory
// registry holds 8 servers and frees the entry of one that died only when a server of the same
// name starts again, so a fresh name per run fills it after a few killed servers. The binary's
// path sets it apart from other builds that run the same tests at the same time.
inline std::string serverName(const std::string& suffix = "") {
  std::error_code ec;
  const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  char b[32];
  std::snprintf(b, sizeof b, "qv%08zx", std::hash<std::string>{}(exe) & 0xffffffffu);
  return b + suffix;
}

struct JackServer;
inline void reclaimDeadServers();

// A jack server with the dummy driver.
struct JackServer {
  Child proc;
  std::string name, dir;
  bool realtime = false;
  bool died = false;  // stopped without unregistering (killed)

  // Starts it, with more of the dummy driver's arguments in extra (its pace: "-w", "5333"); ""
  // once it answers, else what went wrong.
  std::string start(const std::string& n, bool rt, const std::vector<std::string>& extra = {}) {
    name = n;
    realtime = rt;
    if (dir.empty()) dir = tempDir("qvjack");
    clean();
    std::vector<std::string> argv = {"jackd", rt ? "-R" : "-r", "-n", name, "-d", "dummy", "-r",
                                     "48000", "-p", "256", "-C", "2", "-P", "2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (rt) argv.insert(argv.begin() + 2, {"-P", "70"});
    if (!proc.start(argv, {"JACK_NO_AUDIO_RESERVATION=1"}, dir + "/jackd.log")) return "jackd could not be started";
    bool up = waitUntil(
        [&] {
          if (!proc.alive()) return true;
          jack_status_t st;
          jack_client_t* c = jack_client_open("qvprobe", jack_options_t(JackNoStartServer | JackServerName),
                                              &st, name.c_str());
          if (!c) return false;
          jack_client_close(c);
          return true;
        },
        20000ms);
    if (!up || !proc.alive()) return "the jack server did not start: " + proc.tail();
    // The name started again freed the entry a killed server of it left.
    died = false;
    return "";
  }
  void kill() {
    proc.kill(SIGKILL);
    died = true;
  }
  void stop() {
    if (proc.pid > 0) died = proc.stop() || died;
    if (died && !name.empty()) {
      // Starting the name again frees the dead server's registry entry; this one then stops
      // normally and leaves the registry as it found it.
      died = false;
      if (start(name, false).empty()) died = proc.stop();
    }
    clean();
  }
  // What a server of this name that died left behind: its socket and semaphores. Only when no
  // server of the name answers.
  void clean() {
    const std::string sock = "jack_" + name + "_", sem = "jack_sem." + std::to_string(getuid()) + "_" + name + "_";
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/dev/shm", ec)) {
      const std::string f = e.path().filename().string();
      if (f.rfind(sock, 0) == 0 || f.rfind(sem, 0) == 0) fs::remove_all(e.path(), ec);
    }
  }
  ~JackServer() {
    stop();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

// Test runs of this project that killed their servers under names never used again (as these
// tests once did) leave registry entries that only a server of the same name frees; enough of
// them and no jack server starts on the machine. Before its first server this binary starts and
// stops one under each such name whose process is gone. The registry is jackd2's: a header of 24
// bytes, then 8 entries of a 32-bit process id and a 257-byte name "jack-<uid>:<server>:", each
// padded to 264 bytes. Anything else is left alone.
inline void reclaimDeadServers() {
  static bool done = false;
  if (done) return;
  done = true;
  std::ifstream f("/dev/shm/jack-shm-registry", std::ios::binary);
  std::string r((std::istreambuf_iterator<char>(f)), {});
  if (r.size() < 24 + 8 * 264 || r.compare(0, 4, "KCAJ") != 0) return;
  const std::string prefix = "jack-" + std::to_string(getuid()) + ":qv";
  for (int i = 0; i < 8; i++) {
    const char* e = r.data() + 24 + 264 * i;
    int32_t pid;
    std::memcpy(&pid, e, 4);
    std::string n(e + 4, strnlen(e + 4, 257));
    if (pid <= 0 || n.rfind(prefix, 0) != 0 || n.back() != ':') continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // that server still runs
    const std::string server = n.substr(prefix.size() - 2, n.size() - prefix.size() + 1);
    JackServer s;
    if (s.start(server, false).empty()) s.stop();
  }
}

// A pulse server with a null sink "qvnull" and a null source "qvsrc" (48 kHz float stereo) on a
// socket in dir, PULSE_SERVER pointing at it; "" once it lists its devices, else what went wrong.
// More module lines ("-L", "...") may follow in extra.
inline std::string startPulse(Child& server, const std::string& dir, const std::vector<std::string>& extra = {}) {
  std::string sock = dir + "/native";
  setenv("PULSE_SERVER", ("unix:" + sock).c_str(), 1);
  std::vector<std::string> env = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir + "/run",
                                  "PULSE_STATE_PATH=" + dir + "/state"};
  std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--system=false",
                                   "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                                   "-L", "module-null-sink sink_name=qvnull rate=48000 format=float32le channels=2",
                                   "-L", "module-null-source source_name=qvsrc rate=48000 format=float32le channels=2",
                                   "-L", "module-native-protocol-unix socket=" + sock + " auth-anonymous=1"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!server.start(argv, env, dir + "/pulse.log")) return "pulseaudio could not be started";
  return "";
}

// What a pactl command prints (the test's server: PULSE_SERVER is set).
inline std::string pactl(const std::string& args) {
  std::string out;
  if (FILE* f = popen(("pactl " + args + " 2>&1").c_str(), "r")) {
    char b[4096];
    for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) out.append(b, n);
    pclose(f);
  }
  return out;
}

// The sink a client's playback streams play into, by the sink's name; "" when none plays.
inline std::string sinkOf(const std::string& app) {
  std::string sinks = pactl("list short sinks"), inputs = pactl("list sink-inputs");
  std::istringstream in(inputs);
  std::string line, sinkIdx;
  for (std::string l; std::getline(in, l);) {
    if (l.find("Sink:") != std::string::npos) sinkIdx = l.substr(l.find("Sink:") + 6);
    if (l.find("application.name = \"" + app + "\"") != std::string::npos) {
      std::istringstream sl(sinks);
      for (std::string k; std::getline(sl, k);) {
        std::istringstream w(k);
        std::string idx, name;
        w >> idx >> name;
        if (idx == sinkIdx) return name;
      }
    }
  }
  return "";
}

}  // namespace servers
