// What the multisample tests share: small samples entered in the table, zones, the processor
// driven quantum by quantum with messages, the device on an offline context, and WAV bytes.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "builtin/samplers/multisample.h"
#include "wa/wa.h"

namespace xmtest {

using namespace samplers;

// A sample of n frames (one or two channels) under the id, in the table.
inline xmSmpP testSample(const std::string& id, int n, int chans, double sr, double hz = 220) {
  auto s = std::make_shared<xmSmp>();
  s->id = id;
  s->name = id;
  s->sr = sr;
  // The second channel runs 1 % higher and has its own second partial, so swapped or doubled
  // channels show up in a comparison. The two amplitudes add up to 0.8 at most, below full scale.
  for (int c = 0; c < chans; c++) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
      x[size_t(i)] = float(0.6 * std::sin(2 * M_PI * hz * (1 + 0.01 * c) * i / sr) + 0.2 * std::sin(0.37 * i * (c + 1)));
    s->ch.push_back(std::move(x));
  }
  xmPeaks(*s);
  // An entry already under this id is replaced, so a test that loops over cases can use the same
  // id again.
  xmTable()[id] = s;
  return s;
}

// The zone covers all keys and velocities, so every ordinary note starts it, and at note 60 the
// sample plays at its own rate. LS and LE are fractions of the sample's length, XF is in seconds.
inline xmZone zoneOf(const std::string& smp, int64_t id = 1) {
  xmZone z;
  z.Id = id;
  z.Smp = smp;
  z.Name = smp;
  z.Lo = 0, z.Hi = 127, z.VLo = 0, z.VHi = 127, z.Root = 60;
  z.LS = 0.3, z.LE = 0.8, z.XF = 0.005;
  return z;
}

inline std::vector<xmRZ> runtimeOf(const std::vector<xmZone>& zs) {
  std::vector<xmRZ> r;
  for (auto& z : zs) r.push_back(xmRuntime(z, xmSampleOf(z).get()));
  return r;
}

inline xmMsg zonesMsg(const std::vector<xmZone>& zs) {
  xmMsg m;
  m.t = xmKind::zones;
  m.zones = runtimeOf(zs);
  return m;
}
inline xmMsg patchMsg(const xmGlob& g, bool byp = false) {
  xmMsg m;
  m.t = xmKind::patch;
  m.pt = eff(g, byp);
  return m;
}
// The time at is in seconds on the processor's clock: 1000 / sr is due at frame 1000, inside
// quantum 7. The default 0 acts in the quantum the message arrives in.
inline xmMsg onMsg(int64_t id, double n, double vel, double at = 0) {
  xmMsg m;
  m.t = xmKind::on, m.id = id, m.n = n, m.vel = vel, m.at = at;
  return m;
}
// A release finds its note by the id given to onMsg, not by key, so two notes on one key can end
// separately.
inline xmMsg offMsg(int64_t id, double at = 0) {
  xmMsg m;
  m.t = xmKind::off, m.id = id, m.at = at;
  return m;
}

// Renders quanta of the processor from time 0; msgs[q] arrive at the start of quantum q.
inline std::pair<std::vector<float>, std::vector<float>> renderQ(xmProc& p, int quanta,
                                                                  std::vector<std::pair<int, xmMsg>> msgs) {
  std::vector<float> L(size_t(quanta) * 128), R(size_t(quanta) * 128);
  for (int q = 0; q < quanta; q++) {
    double now = q * 128 / p.sr;
    // Messages of one quantum go out in list order and before its render, so zones and patch must
    // be listed ahead of the first note.
    for (auto& [at, m] : msgs)
      if (at == q) p.send(now, m);
    p.render(L.data() + q * 128, R.data() + q * 128, 128, now);
  }
  return {L, R};
}

// The zone goes through the device's own state writer and is picked out of the parsed result, so
// the model reads the same field names that a saved state has.
inline std::string zoneJSON(const xmZone& z) {
  xmSave s;
  s.Z = {z};
  auto [v, ok] = base::parseJSON(xmWriteState(s));
  return base::toJSON((*v.obj()->find("Z")->list())[0]);
}

inline std::string globJSON(const xmGlob& g) {
  xmSave s;
  s.G = g;
  auto [v, ok] = base::parseJSON(xmWriteState(s));
  return base::toJSON(*v.obj()->find("G"));
}

// A 16-bit PCM WAV of the samples, with an optional "smpl" chunk (unity note, loop).
inline std::vector<uint8_t> wavBytes(const std::vector<float>& x, int sr, int unity = -1, int ls = -1, int le = -1) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  // A placeholder: the length is known only when all chunks are in, and is written over these four
  // bytes at the end.
  u32(0);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1), u16(1), u32(uint32_t(sr)), u32(uint32_t(sr * 2)), u16(2), u16(16);
  if (unity >= 0 || ls >= 0) {
    tag("smpl");
    // 36 bytes of fixed fields and one loop record of 24. The record is written even when the loop
    // count is 0, so the size stays 60.
    u32(60);
    for (int i = 0; i < 3; i++) u32(0);
    u32(uint32_t(unity >= 0 ? unity : 200));  // 200: no unity note
    u32(0), u32(0), u32(0);
    u32(ls >= 0 ? 1 : 0);
    u32(0);
    u32(0), u32(0);
    u32(uint32_t(std::max(ls, 0))), u32(uint32_t(std::max(le, 0)));
    u32(0), u32(0);
  }
  tag("data");
  u32(uint32_t(x.size() * 2));
  for (float v : x) u16(uint16_t(int16_t(std::lround(std::clamp(v, -1.f, 1.f) * 32767))));
  // The length leaves out the tag and the field itself: 100 samples without a "smpl" chunk make
  // 244 bytes and a field of 236.
  uint32_t size = uint32_t(b.size() - 8);
  std::memcpy(b.data() + 4, &size, 4);
  return b;
}

inline std::vector<float> sine(int n, double hz, double sr, double a = 0.5) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) x[size_t(i)] = float(a * std::sin(2 * M_PI * hz * i / sr));
  return x;
}

inline xmIn inOf(const std::string& name, std::vector<uint8_t> data) {
  xmIn f;
  f.name = name;
  f.data = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  return f;
}

}  // namespace xmtest
