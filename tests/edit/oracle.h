// Runs a reference script written in Python: the cases go in as JSON on standard input, the
// script's answer comes back parsed.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/home.h"
#include "base/json.h"

namespace qvtest {

// The system's interpreter, not whatever python3 comes first on PATH.
inline const char* const python = "/usr/bin/python3";

inline bool havePython() { return access(python, X_OK) == 0; }

// The script beside this test source, run on the cases; `err` holds what went wrong, if anything.
inline base::Value runOracle(const std::string& script, const std::string& cases, std::string& err) {
  std::string here = QV_TEST_SRC;
  std::string dir = tempHome();
  std::string in = dir + "/" + script + "-in.json", out = dir + "/" + script + "-out.json";
  std::ofstream(in) << cases;
  std::string cmd = std::string(python) + " " + here + "/" + script + " < " + in + " > " + out;
  if (std::system(cmd.c_str()) != 0) {
    err = "failed: " + cmd;
    return {};
  }
  std::stringstream ss;
  ss << std::ifstream(out).rdbuf();
  auto [v, ok] = base::parseJSON(ss.str());
  if (!ok) err = "not JSON: " + ss.str().substr(0, 200);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return v;
}

// A number as JSON, exactly.
inline std::string jnum(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

}  // namespace qvtest
