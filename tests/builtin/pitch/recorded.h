// Recorded notes: a trumpet's a4 and a cello's d2 taken from Debian's freepats (recordings of
// real instruments) by ref/recorded.py, which also measures each note's held pitch from its
// harmonic peaks. The program's own decoder reads the files, brought to the test's rate.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "builtin/time/model.h"
#include "media/codec.h"

namespace qvtest {

struct Recorded {
  std::vector<float> x;  // mono at the asked rate
  double hz = 0;         // the held pitch, measured by the model
  double held = 0;       // seconds from the start to the looped, steady part
};

// Empty when the recordings can be made here, else why not.
inline std::string recordingsMissing() {
  if (auto why = modelsMissing(); !why.empty()) return why;
  if (access("/usr/share/midi/freepats/Tone_000/056_Trumpet.pat", R_OK) != 0)
    return "the freepats patch set is not installed (scripts/deps.sh installs it)";
  return "";
}

#define QV_NEED_RECORDINGS()                                                        \
  do {                                                                              \
    if (auto why = qvtest::recordingsMissing(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// "trumpet" or "cello" at the rate; the model runs once a process.
inline const Recorded& recorded(const std::string& name, double sr = 48000) {
  static std::map<std::pair<std::string, double>, Recorded> made;
  static base::ObjP told;
  auto key = std::make_pair(name, sr);
  if (auto it = made.find(key); it != made.end()) return it->second;
  const std::string dir = tmpDir().string();
  if (!told) {
    std::filesystem::create_directories(dir);
    const std::string cmd = std::string(python) + " " + QV_TIME_REF + "/recorded.py " + dir;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char line[512];
    while (p && fgets(line, sizeof line, p)) out += line;
    const int rc = p ? pclose(p) : -1;
    auto [v, ok] = base::parseJSON(out);
    told = ok && rc == 0 ? v.objP() : nullptr;
    if (!told) told = base::newObj();
  }
  Recorded& r = made[key];
  auto [rec, has] = told->Rec(name);
  if (!has) {
    ADD_FAILURE() << "the recording model made no " << name;
    return r;
  }
  r.hz = rec->Num("hz").first;
  r.held = rec->Num("held").first;
  std::ifstream f(dir + "/" + name + ".wav", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  wa::BufferP b;
  const std::string err = media::decodeAudioData(sr, media::byteView(bytes.data(), bytes.size()), b);
  if (!err.empty() || !b) {
    ADD_FAILURE() << name << ".wav: " << err;
    return r;
  }
  r.x.assign(b->Ch[0].begin(), b->Ch[0].end());
  return r;
}

}  // namespace qvtest
