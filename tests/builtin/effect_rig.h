// A device of an effect family on its own offline context, made through the registry like a
// channel makes it. Each family's rig names its registering function.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "song/song.h"
#include "wa/wa.h"

namespace qvtest {

struct EffectRig {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;

  double bpmV = 120;
  song::Sig sigV;
  bool playV = false;
  double beatV = 0;
  bool heldV = false;

  EffectRig(void (*registerFamily)(), const std::string& code, base::ObjP preset, int64_t frames, double rate) {
    static std::set<void (*)()> registered;
    if (registered.insert(registerFamily).second) registerFamily();
    ac = wa::NewOffline(2, frames, rate);
    h.ac = ac;
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return bpmV; };
    h.sig = [this] { return sigV; };
    h.playing = [this] { return playV; };
    h.beat = [this] { return beatV; };
    h.beatHeld = [this] { return heldV; };
    h.preset = std::move(preset);
    ac->Begin(&h);
    if (auto def = devices::findDef(code)) in = def->create(h);
    ac->End();
  }
  // Plays interleaved stereo into the device from the start; the output goes to the destination.
  void feed(const std::vector<float>& x) {
    auto b = wa::CreateBuffer(2, int(x.size() / 2), ac->SampleRate);
    for (size_t i = 0; i < x.size() / 2; i++) b->Ch[0][i] = x[2 * i], b->Ch[1][i] = x[2 * i + 1];
    auto src = ac->CreateBufferSource();
    src->SetBuffer(b);
    src->Connect(in->input);
    in->output->Connect(ac->Destination());
    src->Start(0);
  }
  EffectRig(const EffectRig&) = delete;
  EffectRig& operator=(const EffectRig&) = delete;
};

inline base::ObjP parse(const std::string& json) {
  auto [v, ok] = base::parseJSON(json);
  return ok ? v.objP() : nullptr;
}
inline std::string text(const base::ObjP& o) { return o ? base::toJSON(base::Value(o)) : ""; }

#ifdef QV_SAVED_KEYS
// Has Python's json read each settings text (second) with its keys in the order given (first,
// comma-joined) and every number, the "state" text's too, at its shortest (saved_keys.py)? Its
// complaints go to the test's output. Empty when it agrees, else why not; "skip: ..." when the
// machine has no /usr/bin/python3.
inline std::string pythonReads(const std::vector<std::pair<std::string, std::string>>& cases) {
  if (access("/usr/bin/python3", X_OK) != 0) return "skip: no /usr/bin/python3";
  char path[] = "/tmp/qv-keys-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no temporary file";
  close(fd);
  {
    std::ofstream f(path);
    for (auto& [keys, json] : cases) f << keys << '\t' << json << '\n';
  }
  const std::string cmd = std::string("/usr/bin/python3 ") + QV_SAVED_KEYS + " " + path;
  const int rc = std::system(cmd.c_str());
  std::remove(path);
  return rc == 0 ? "" : "python's json disagrees (its lines above)";
}
#endif

}  // namespace qvtest
