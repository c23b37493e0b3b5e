// Any text as an SFZ file beside a small index of dropped files (two WAVs, one text): the import
// ends with a report and a tip, reads nothing from disk (no folder is given), and every zone it
// makes keeps its keys, velocities, root, tune, gain, pan, points and crossfade in range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "builtin/samplers/multisample.h"

namespace {

std::vector<uint8_t> wav(int frames, int unity, int ls, int le) {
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
  u32(0);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1), u16(1), u32(22050), u32(44100), u16(2), u16(16);
  tag("smpl");
  u32(60);
  for (int i = 0; i < 3; i++) u32(0);
  u32(uint32_t(unity));
  for (int i = 0; i < 3; i++) u32(0);
  u32(1), u32(0), u32(0), u32(0), u32(uint32_t(ls)), u32(uint32_t(le)), u32(0), u32(0);
  tag("data");
  u32(uint32_t(frames * 2));
  for (int i = 0; i < frames; i++) u16(uint16_t(int16_t(8000 * ((i % 40) - 20) / 20)));
  uint32_t size = uint32_t(b.size() - 8);
  for (int i = 0; i < 4; i++) b[size_t(4 + i)] = uint8_t(size >> (8 * i));
  return b;
}

const std::vector<samplers::xmIn>& index() {
  static const std::vector<samplers::xmIn> v = [] {
    std::vector<samplers::xmIn> f(3);
    f[0].name = "kit/Samples/piano c4.wav";
    f[0].data = std::make_shared<const std::vector<uint8_t>>(wav(3000, 60, 500, 2500));
    f[1].name = "kit/sub/Hit.WAV";
    f[1].data = std::make_shared<const std::vector<uint8_t>>(wav(200, 200, 0, 0));
    f[2].name = "kit/readme.txt";
    f[2].data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'h', 'i'});
    return f;
  }();
  return v;
}

bool in01(double v) { return v >= 0 && v <= 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace samplers;
  xmIn sfz;
  sfz.name = "kit/inst.sfz";
  sfz.data = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  xmLoad r;
  xmLoadSfz(r, sfz, index(), "");
  if (r.report.empty() || r.tip.empty()) std::abort();
  for (const xmZone& z : r.zones) {
    for (int k : {z.Lo, z.Hi, z.VLo, z.VHi, z.Root})
      if (k < 0 || k > 127) std::abort();
    if (z.Hi < z.Lo || z.VHi < z.VLo || z.Loop < 0 || z.Loop > 2 || z.Seq < 0 || z.Pos < 0) std::abort();
    if (!(std::fabs(z.Tune) <= 9600) || !(z.Gain >= -48 && z.Gain <= 24) || !(z.Pan >= -1 && z.Pan <= 1)) std::abort();
    if (!in01(z.Start) || !in01(z.LS) || !in01(z.LE) || !(z.XF >= 0 && z.XF <= 0.5)) std::abort();
  }
  return 0;
}
