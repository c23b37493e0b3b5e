// Small builders of Standard MIDI File bytes for the reader's and writer's tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

namespace smft {

inline std::string be(uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; i--) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += char(x);
  return s;
}

inline std::string vlq(uint64_t v) {
  std::string s(1, char(v & 0x7F));
  while (v >>= 7) s.insert(s.begin(), char(0x80 | (v & 0x7F)));
  return s;
}

inline std::string head(int format, int ntrk, int div, uint32_t len = 6) {
  std::string s = "MThd" + be(len, 4) + be(uint64_t(format), 2) + be(uint64_t(ntrk), 2) + be(uint64_t(div), 2);
  return s;
}

inline std::string chunk(const std::string& id, const std::string& data) { return id + be(data.size(), 4) + data; }
inline std::string trk(const std::string& data) { return chunk("MTrk", data); }

// A track-name meta event at delta 0.
inline std::string name(const std::string& n) { return bytes({0, 0xFF, 3}) + vlq(n.size()) + n; }

}  // namespace smft
