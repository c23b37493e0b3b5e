// Points the data folder at a fresh temporary folder for the test binary.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string tempHome() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "qv-home-XXXXXX").string();
    char* d = mkdtemp(t.data());
    std::string s = d ? d : "/tmp";
    setenv("HOME", s.c_str(), 1);
    setenv("XDG_DATA_HOME", (s + "/data").c_str(), 1);
    return s;
  }();
  return dir;
}
