// Points the home and data folders (and the runtime folder, when the machine gives none) at a
// fresh temporary folder for the test binary, removed when the test process ends.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline std::string tempHome() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "qv-home-XXXXXX").string();
    char* d = mkdtemp(t.data());
    std::string s = d ? d : "/tmp";
    setenv("HOME", s.c_str(), 1);
    setenv("XDG_DATA_HOME", (s + "/data").c_str(), 1);
    // Without a runtime folder the sound server's client library makes one under /tmp for every
    // new home, and nothing removes it.
    if (d && !std::getenv("XDG_RUNTIME_DIR")) {
      const std::string run = s + "/run";
      if (mkdir(run.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    }
    if (d) {
      // Only the process that made the folder removes it: tests fork children that exit too.
      static const pid_t owner = getpid();
      static const std::string made = s;
      std::atexit([] {
        if (getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
      });
    }
    return s;
  }();
  return dir;
}
