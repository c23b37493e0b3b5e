// What the stem tests share: a temporary folder, running a helper, float files, the ONNX Runtime
// library fetched by `make deps` and the stand-in models made with python3-onnx.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace stemfix {

inline std::pair<std::string, int> run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"", -1};
  char b[4096];
  for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  const int rc = pclose(p);
  return {out, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
}

// A fresh folder, removed with its content at the end of the test.
struct tmpDir {
  std::string path;
  tmpDir() {
    char t[] = "/tmp/qvstems.XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~tmpDir() {
    if (!path.empty()) run("rm -rf '" + path + "'");
  }
  std::string operator/(const std::string& n) const { return path + "/" + n; }
};

inline bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
inline std::vector<std::string> list(const std::string& dir) {
  auto [o, rc] = run("ls -A '" + dir + "' 2>/dev/null");
  std::vector<std::string> v;
  size_t i = 0;
  while (i < o.size()) {
    size_t j = o.find('\n', i);
    if (j == std::string::npos) j = o.size();
    if (j > i) v.push_back(o.substr(i, j - i));
    i = j + 1;
  }
  return v;
}

template <class T>
void writeRaw(const std::string& p, const std::vector<T>& v) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}
template <class T>
std::vector<T> readRaw(const std::string& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const auto n = size_t(f.tellg());
  std::vector<T> v(n / sizeof(T));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
  return v;
}

inline bool inCI() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

// The runtime library from `make deps`, or "".
inline std::string ortLib() { return exists(QV_ORT_LIB) ? QV_ORT_LIB : ""; }

// The stand-in models (tests/stems/models.py), made once per process: <dir>/<kind>/htdemucs.onnx.
inline const std::string& modelDir() {
  static tmpDir d;
  static std::string made = [] {
    auto [o, rc] = run("/usr/bin/python3 " QV_STEM_TESTS "/models.py " + d.path + " 2>&1");
    return rc == 0 ? d.path : std::string();
  }();
  return made;
}
inline std::string model(const std::string& kind) { return modelDir() + "/" + kind + "/htdemucs.onnx"; }

inline bool havePy() { return run("/usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null").second == 0; }

// Copies the runtime and a model into `dir` (a stems folder), made with its parents.
inline void install(const std::string& dir, const std::string& kind) {
  run("mkdir -p '" + dir + "'");
  run("cp '" + ortLib() + "' '" + dir + "/libonnxruntime.so'");
  if (!kind.empty()) run("cp '" + model(kind) + "' '" + dir + "/htdemucs.onnx'");
}

}  // namespace stemfix

// Skips the test (fails it under CI=true) without the runtime library or the stand-in models.
#define NEED_ORT()                                                                          \
  do {                                                                                      \
    std::string why_;                                                                       \
    if (stemfix::ortLib().empty()) why_ = "no onnx runtime at " QV_ORT_LIB " (make deps)";  \
    else if (stemfix::modelDir().empty()) why_ = "python3-onnx did not make the models";    \
    if (!why_.empty()) {                                                                    \
      if (stemfix::inCI()) FAIL() << why_ << " (in CI)";                                    \
      GTEST_SKIP() << why_;                                                                 \
    }                                                                                       \
  } while (0)
