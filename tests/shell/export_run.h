// The booted program's exports as the tests read them: a started export run to its end, and the
// first channel of the WAV files it writes.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/jobs.h"
#include "export/export.h"
#include "media/export.h"
#include "song/song.h"
#include "ui/timers.h"

namespace qvtest {

// The first channel of a 16- or 24-bit PCM WAV file, and its rate.
inline std::vector<double> wavLeft(const std::string& path, double& rate) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<double> out;
  auto u16 = [&](size_t p) { return uint32_t(d[p]) | uint32_t(d[p + 1]) << 8; };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  int chans = 0, bits = 0;
  for (size_t p = 12; p + 8 <= d.size();) {
    const uint32_t n = u32(p + 4);
    if (!std::memcmp(&d[p], "fmt ", 4)) {
      chans = int(u16(p + 10));
      rate = u32(p + 12);
      bits = int(u16(p + 22));
    } else if (!std::memcmp(&d[p], "data", 4) && chans > 0 && (bits == 16 || bits == 24)) {
      const size_t step = size_t(chans * bits / 8);
      for (size_t q = p + 8; q + step <= p + 8 + n && q + step <= d.size(); q += step) {
        int32_t v = bits == 16 ? int32_t(int16_t(u16(q))) : (int32_t(u16(q) | uint32_t(d[q + 2]) << 16) << 8) >> 8;
        out.push_back(double(v) / (bits == 16 ? 32768.0 : 8388608.0));
      }
    }
    p += 8 + n + (n & 1);
  }
  return out;
}

// Runs a started export to its end as the painter and the main tick would.
inline void finishExport() {
  for (int k = 0; k < 200000 && media::exporting; k++) {
    if (exporter::ex.pump) {
      exporter::ex.pump();
    } else {
      ui::fixedNow += 100;
      ui::runTimers();
      base::drainMain();
      if (media::exporting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (song::ac) song::ac->Drain();
  }
}

}  // namespace qvtest
