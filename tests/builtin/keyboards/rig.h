// A keyboard instrument made through its create function on a context of its own (offline for
// renders), with the Host members the devices call, and a processor driven alone, quantum by
// quantum, for the reference renders.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "builtin/keyboards/keyboards.h"
#include "devices/patches.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace qvtest {

template <class Dev>
struct KeysRig {
  double sr;
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  std::shared_ptr<Dev> d;
  wa::BufferP buf;
  int64_t pos = 0;
  char owner = 0;
  bool play = false;
  std::vector<std::string> kept;  // the settings each call of the host's `keep` found

  KeysRig(devices::InstP (*create)(devices::Host&), std::shared_ptr<Dev> (*of)(const devices::Inst&), double secs,
          double rate = 48000, base::ObjP preset = nullptr)
      : sr(rate) {
    int64_t frames = int64_t(secs * sr);
    ac = wa::NewOffline(2, frames > 0 ? frames : 128, sr);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.name = "keys";
    h.playing = [this] { return play; };
    h.preset = preset ? preset : base::newObj();
    h.keep = [this] { kept.push_back(base::toJSON(base::Value(in->getParams()))); };
    ac->Begin(&owner);
    in = create(h);
    ac->End();
    d = of(*in);
    if (frames > 0) buf = wa::CreateBuffer(2, int(frames), sr);
  }
  KeysRig(const KeysRig&) = delete;
  KeysRig& operator=(const KeysRig&) = delete;

  void render(double secs) {
    int64_t frame = (pos + int64_t(secs * sr + .5) + 127) / 128 * 128;
    frame = std::min<int64_t>(frame, buf->Length());
    ac->RenderRange(*buf, pos, frame);
    pos = frame;
  }
};

// Runs a processor alone: quantum q starts at q * 128 / sr.
struct ProcRun {
  wa::Proc& p;
  double sr;
  int64_t q = 0;
  std::vector<float> L, R;

  ProcRun(wa::Proc& proc, double rate) : p(proc), sr(rate) {}
  double t() const { return double(q) * wa::Quantum / sr; }
  void quantum() {
    float l[wa::Quantum] = {}, r[wa::Quantum] = {};
    wa::Port out;
    out.ch[0] = l, out.ch[1] = r, out.n = 2;
    p.Process(std::span<const wa::Port>(), std::span<const wa::Port>(&out, 1), t());
    L.insert(L.end(), l, l + wa::Quantum);
    R.insert(R.end(), r, r + wa::Quantum);
    q++;
  }
  void until(double secs) {
    while (t() + 1e-12 < secs) quantum();
  }
};

// Every factory patch of the kind, laid over the defaults, loads into a bare instance (no audio
// context) and saves back byte for byte; returns how many were tried.
inline size_t patchesRoundTrip(const std::string& code, devices::InstP (*create)(devices::Host&)) {
  const std::string* file = devices::embeddedPatches(code);
  EXPECT_TRUE(file) << code;
  if (!file) return 0;
  size_t n = 0;
  for (auto& p : devices::parseFactory(*file)) {
    devices::Host h;
    h.scale = [] { return 1.0; };
    auto a = create(h);
    devices::Device d;
    d.inst = a;
    a->setParams(*devices::overDefaults(d, *p.params));
    std::string saved = base::toJSON(base::Value(a->getParams()));
    auto b = create(h);
    auto [v, ok] = base::parseJSON(saved);
    EXPECT_TRUE(ok && v.obj());
    if (ok && v.obj()) b->setParams(*v.obj());
    EXPECT_EQ(base::toJSON(base::Value(b->getParams())), saved) << code << " " << p.name;
    a->dispose(), b->dispose();
    d.inst = nullptr;
    n++;
  }
  return n;
}

}  // namespace qvtest
