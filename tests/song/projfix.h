// A fresh project state on the song fixture, and outside readers (Python's zipfile, unzip).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/home.h"
#include "base/jobs.h"
#include "base/toast.h"
#include "song/fixture.h"
#include "song/project.h"
#include "ui/timers.h"

namespace qvtest {

// "tp-1", an instrument, and "tq-1", an effect (one gain node), whose settings are one record kept
// as given.
inline void registerParamKinds() {
  auto mk = [](bool fx) {
    return [fx](devices::Host& h) {
      auto i = std::make_shared<devices::Inst>();
      auto s = std::make_shared<base::ObjP>(base::cloneObj(h.preset));
      i->getParams = [s] { return base::cloneObj(*s); };
      i->setParams = [s](const base::Obj& o) {
        for (auto& e : o.kv) (*s)->Set(e.K, e.V);
      };
      if (fx) {
        auto g = h.ac->CreateGain();
        i->input = g;
        i->output = g;
      }
      return i;
    };
  };
  devices::registerKind(devices::DevDef{"tp-1", "instrument", "instrument", 900, 600, false, mk(false)});
  devices::registerKind(devices::DevDef{"tq-1", "effect", "fx", 900, 300, false, mk(true)});
}

inline void resetProject() {
  using namespace song;
  projRec = nullptr;
  projPath.clear();
  entries.clear();
  wavCache.clear();
  audStore.clear();
  buried.clear();
  loaded = {};
  loadedVer = {};
  projectName = "quorvane-v2-demo";
  projNamed = false;
  projHooks = {};
  releaseClaim();
  histReset();
}

// Output and exit status of a shell command.
inline std::pair<std::string, int> run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return {"", -1};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int st = pclose(f);
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

inline bool have(const std::string& prog) { return run("command -v " + prog + " >/dev/null 2>&1").second == 0; }

inline std::string tmpDir() {
  static int n = 0;
  std::string d = tempHome() + "/t" + std::to_string(getpid()) + "-" + std::to_string(++n);
  std::filesystem::create_directories(d);
  return d;
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}
inline void writeBytes(const std::string& path, const song::bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
inline song::bytes readBytes(const std::string& path) {
  std::string s = readFile(path);
  return song::bytes(s.begin(), s.end());
}

// Runs a Python script with the argument; its standard output.
inline std::pair<std::string, int> py(const std::string& script, const std::string& arg) {
  std::string file = tmpDir() + "/s.py";
  writeFile(file, script);
  return run("python3 " + file + " '" + arg + "' 2>&1");
}

// Timers due by `ms` from now, run on the pinned clock.
inline void advance(double ms) {
  if (ui::fixedNow < 0) ui::fixedNow = 1e6;
  double end = ui::fixedNow + ms;
  while (ui::fixedNow < end) {
    ui::fixedNow = std::min(end, ui::fixedNow + 50);
    ui::runTimers();
  }
}

struct ProjTest : SongTest {
  void SetUp() override {
    tempHome();
    SongTest::SetUp();
    registerParamKinds();
    resetProject();
    ui::fixedNow = 1e6;
    ui::timers.clear();
  }
  void TearDown() override {
    resetProject();
    ui::timers.clear();
    ui::fixedNow = -1;
    SongTest::TearDown();
  }
};

}  // namespace qvtest
