// What the drum synth's tests share: voices as the model's JSON, the Python runner, and the device
// made through its create function on an offline context with a host whose clip, signature and
// transport the test sets.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "builtin/drums/drum_panel.h"
#include "builtin/drums/drums.h"
#include "song/song.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace drumtest {

inline const char* python = "/usr/bin/python3";
#ifndef QV_DRUM_REF
// Without a definition from the build, scripts are looked up relative to the directory the test
// runs in.
#define QV_DRUM_REF "."
#endif
inline std::string refDir() { return QV_DRUM_REF; }

// The static holds the answer, so the shell runs at most once per process, and a missing
// interpreter is ruled out before any shell starts.
inline bool numpyHere() {
  static bool ok = [] {
    if (access(python, X_OK) != 0) return false;
    return std::system((std::string(python) + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0;
  }();
  return ok;
}
// A macro because GTEST_SKIP returns from the function it stands in: use it directly in the test
// body, before the work that needs Python.
#define QV_NEED_NUMPY() \
  if (!drumtest::numpyHere()) GTEST_SKIP() << "no /usr/bin/python3 with numpy"

// The process id keeps test processes running side by side apart. Within one process the same
// `what` gives the same directory again, with the files already in it.
inline std::filesystem::path tmpDir(const std::string& what) {
  auto p = std::filesystem::temp_directory_path() / ("qv-drums-" + what + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(p);
  return p;
}

inline std::string curveJSON(const drums::xd8Curve& c) {
  std::string o = "[";
  for (size_t j = 0; j < c.size(); j++) o += (j ? "," : "") + base::jsNum(c[j]);
  return o + "]";
}

inline std::string voiceJSON(const drums::xd8V& v) {
  std::string o = "{";
  o += "\"Model\":" + std::to_string(v.Model) + ",\"Wave\":" + std::to_string(v.Wave) + ",\"Sq\":" + std::to_string(v.Sq);
  o += ",\"F\":" + base::jsNum(v.F) + ",\"Len\":" + base::jsNum(v.Len) + ",\"Nf\":" + base::jsNum(v.Nf);
  o += ",\"Nq\":" + base::jsNum(v.Nq) + ",\"Nmode\":" + std::to_string(v.Nmode) + ",\"Lvl\":" + base::jsNum(v.Lvl);
  o += ",\"Pe\":" + curveJSON(v.Pe) + ",\"Ae\":" + curveJSON(v.Ae) + ",\"Ne\":" + curveJSON(v.Ne) + "}";
  return o;
}

inline std::vector<double> readF64(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  // Whole doubles only: a 20-byte file gives 2 values and its last 4 bytes are dropped. A file
  // that can't be opened gives an empty vector.
  std::vector<double> v(b.size() / 8);
  std::memcpy(v.data(), b.data(), v.size() * 8);
  return v;
}

inline void writeText(const std::filesystem::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

inline int runPy(const std::string& script, const std::string& args) {
  std::string cmd = std::string(python) + " " + refDir() + "/" + script + " " + args;
  // This is the status from std::system, not the script's own exit code: 0 means success, but on
  // Linux an exit code of 1 arrives as 256.
  return std::system(cmd.c_str());
}

// A drum synth on an offline context; the host reads the test's clip, signature and transport.
struct Rig {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  drums::xd8DevP d;
  // Null until a test assigns one, so the host reports no clip at creation.
  song::ClipP clip;
  song::Sig sig;
  bool play = false;
  double beat = 0;
  int edits = 0;

  explicit Rig(double secs = 1, double sr = 48000, base::ObjP preset = base::newObj()) {
    ac = wa::NewOffline(2, int64_t(secs * sr), sr);
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "drums";
    h.preset = std::move(preset);
    h.scale = [] { return 1.0; };
    // The callbacks capture `this` and read the fields at each call, so a test can change them
    // after creation. A Rig must therefore stay where it was built: callbacks in a copy would
    // still read the first one.
    h.playing = [this] { return play; };
    h.beat = [this] { return beat; };
    h.clip = [this] { return clip; };
    h.sig = [this] { return sig; };
    h.edited = [this] { edits++; };
    ac->Begin(&h);
    in = drums::xd8Create(h);
    ac->End();
    d = drums::devOf(*in);
  }
  drums::panelT& panel() { return *d->panel; }
  // Renders the whole context: channel 0 of the destination.
  std::vector<float> render() {
    auto b = ac->StartRendering();
    return b && !b->Ch.empty() ? b->Ch[0] : std::vector<float>{};
  }
};

inline double rms(const std::vector<float>& x, size_t a = 0, size_t b = SIZE_MAX) {
  // The default end means the whole signal. A range that is empty after this clamp gives 0 instead
  // of dividing by zero; {3, 4} gives sqrt(25 / 2), about 3.54.
  b = std::min(b, x.size());
  double s = 0;
  for (size_t i = a; i < b; i++) s += double(x[i]) * x[i];
  return b > a ? std::sqrt(s / double(b - a)) : 0;
}

}  // namespace drumtest
