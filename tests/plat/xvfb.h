// A private X server for the tests that open real windows: one Xvfb per test binary, on a display
// number the server picks itself (-displayfd), so test binaries run side by side and never meet
// the desktop's own display. Where Xvfb cannot start, the tests that need it skip, visibly; under
// CI (CI=true) they fail instead, since CI must run them.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

class Xvfb : public ::testing::Environment {
 public:
  // The one server of this binary; it starts with the first test and stops after the last.
  static Xvfb& get() {
    static Xvfb* x = static_cast<Xvfb*>(::testing::AddGlobalTestEnvironment(new Xvfb));
    return *x;
  }

  bool up() const { return pid > 0; }
  const std::string& display() const { return name; }
  const std::string& why() const { return fault; }

  // Points DISPLAY at the server (tests of a missing display change it).
  void use() const {
    if (up()) setenv("DISPLAY", name.c_str(), 1);
  }

  void SetUp() override {
    int fds[2];
    if (pipe(fds) != 0) {
      fault = std::string("no pipe: ") + std::strerror(errno);
      return;
    }
    std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server resets when its last client leaves, and a window opened
    // during the reset finds no display.
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                          "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_addclose(&acts, fds[0]);
    posix_spawn_file_actions_addopen(&acts, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acts, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acts, 2, "/dev/null", O_WRONLY, 0);
    pid_t p = 0;
    int rc = posix_spawnp(&p, "Xvfb", &acts, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&acts);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      fault = std::string("Xvfb cannot start: ") + std::strerror(rc);
      return;
    }
    // The server writes its display number once it accepts clients; end of file means it died.
    // The wait is bounded only so that a hung server cannot hang the suite.
    std::string got;
    bool done = false;
    while (!done) {
      pollfd pf{fds[0], POLLIN, 0};
      if (poll(&pf, 1, 120000) <= 0) break;
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (c == '\n')
        done = true;
      else
        got += c;
    }
    close(fds[0]);
    if (!done || got.empty()) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
      fault = "Xvfb did not report a display";
      return;
    }
    pid = p;
    name = ":" + got;
    use();
  }

  void TearDown() override {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }

 private:
  pid_t pid = 0;
  std::string name, fault;
};

// Skips the test (fails it under CI) when the private X server is not there.
#define NEED_X()                                                                  \
  do {                                                                            \
    Xvfb& x_ = Xvfb::get();                                                       \
    if (!x_.up()) {                                                               \
      const char* ci_ = std::getenv("CI");                                        \
      if (ci_ && std::strcmp(ci_, "true") == 0) FAIL() << x_.why() << " (in CI)"; \
      GTEST_SKIP() << x_.why();                                                   \
    }                                                                             \
    x_.use();                                                                     \
  } while (0)
