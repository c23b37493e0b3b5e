// Runs a reference model under ref/ with the system's Python: the cases go in as a JSON file
// naming raw files beside it, the model writes its answers into the files the cases name.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvtest {

inline const char* const python = "/usr/bin/python3";
inline bool havePython() {
  return access(python, X_OK) == 0 && std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

// A fresh folder for one test's files.
inline std::string refDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("qv-visual-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d.string();
}

inline void writeRaw(const std::string& path, const void* p, size_t n) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(p), std::streamsize(n));
}

template <class T>
std::vector<T> readRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<T> v(b.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
  return v;
}

// Runs ref/<script> on the cases file; false (with the command in err) when it fails.
inline bool runRef(const std::string& script, const std::string& casesPath, std::string& err) {
  std::string cmd = std::string(python) + " " + QV_VISUAL_REF + "/" + script + " " + casesPath;
  if (std::system(cmd.c_str()) != 0) {
    err = "failed: " + cmd;
    return false;
  }
  return true;
}

inline std::string jnum(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

}  // namespace qvtest
