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
#include "song/outside.h"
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

inline std::string tmpDir() {
  static int n = 0;
  std::string d = tempHome() + "/t" + std::to_string(getpid()) + "-" + std::to_string(++n);
  std::filesystem::create_directories(d);
  return d;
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
