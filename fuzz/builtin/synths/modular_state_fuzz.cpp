// Any text as the modular synth's saved "state": read or refused as a whole; a read patch is held
// to what the editors and the engine address (counts, lanes, unison, tables, modes, shapes, poly,
// unique ids under the counter), names every key's text without an undefined conversion, compiles,
// plays a few quanta of finite sound and writes back to a text that reads again to the same patch.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "builtin/synths/tables.h"
#include "builtin/synths/modular_engine.h"

namespace {
// A broken promise stops the run with what was broken.
void need(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace synths;
  xyS s;
  if (!xyRead(std::string(reinterpret_cast<const char*>(data), size), s).empty()) return 0;
  const auto& names = xzTableNames();
  need(s.Gens.size() <= size_t(xyMaxGens) && s.Mods.size() <= size_t(xyMaxMods), "element counts");
  need(s.Poly >= 1 && s.Poly <= 8, "poly");
  std::set<std::string> ids;
  auto id = [&](const std::string& x, char c) {
    need(!x.empty() && x[0] == c && ids.insert(x).second, "ids of their kind's letter, unique");
  };
  std::vector<std::string> keys = {"amp.a", "amp.d", "amp.s", "amp.r", "L0.lvl", "L1.pan", "L2.pan"};
  for (const auto& g : s.Gens) {
    id(g.ID, 'g');
    need(g.Lane >= 0 && g.Lane <= 2 && g.Uni >= 1 && g.Uni <= 4, "lane and unison");
    need(std::find(names.begin(), names.end(), g.Tab) != names.end(), "a known table");
    for (const char* p : {".lvl", ".shape", ".pitch", ".det"}) keys.push_back(g.ID + p);
  }
  for (const auto& l : s.Lanes) {
    need(l.Fx.size() <= size_t(xyMaxFx), "effects per lane");
    for (const auto& f : l.Fx) {
      id(f.ID, 'f');
      need(f.Mode >= 0 && f.Mode <= 2, "filter mode");
      for (const char* p : {".a", ".b"}) keys.push_back(f.ID + p);
    }
  }
  for (const auto& m : s.Mods) {
    id(m.ID, 'm');
    need(m.Shape >= 0 && m.Shape <= 5, "lfo shape");
    (void)xzShapeNames[m.Shape];
    for (const char* p : {".a", ".b", ".c", ".d"}) keys.push_back(m.ID + p);
  }
  // The counter stays above every id it could ever reach (ids are exact up to 2^53).
  for (const auto& x : ids) {
    if (x.size() < 2 || x.find_first_not_of("0123456789", 1) != std::string::npos || x.size() > 17) continue;
    uint64_t n = std::strtoull(x.c_str() + 1, nullptr, 10);
    need(n > (uint64_t(1) << 53) || n <= s.UID, "the counter above every id");
  }
  for (const auto& k : keys) {
    const double* v = s.ptr(k);
    (void)xyLabel(s, k);
    (void)xyValText(s, k, v ? *v : 0);
  }
  for (const auto& g : s.Gens) (void)xyGenName(s, g);
  for (const auto& m : s.Mods) (void)xyModName(s, m);

  xyProc p(48000, 1);
  xyMsg m;
  m.t = msgT::sound, m.p = xyCompile(s, 120);
  p.send(m, 0);
  for (double n : {36.0, 60.0, 96.0}) {
    xyMsg on;
    on.t = msgT::on, on.n = n, on.v = 1;
    p.send(on, 0);
  }
  float L[128], R[128];
  wa::Port out{{L, R}, 2};
  for (int q = 0; q < 4; q++) {
    std::fill(L, L + 128, 0.f), std::fill(R, R + 128, 0.f);
    p.Process({}, std::span<const wa::Port>(&out, 1), 0);
    for (int i = 0; i < 128; i++)
      need(std::isfinite(L[i]) && std::isfinite(R[i]), "finite sound");
  }

  xyS back;
  std::string text = xyWrite(s);
  bool mended = true;
  need(xyRead(text, back, &mended).empty() && !mended && xyWrite(back) == text, "the written patch reads back as it is");
  return 0;
}
