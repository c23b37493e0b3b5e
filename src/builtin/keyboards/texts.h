// The text helpers the keyboard instruments' devices and panels share.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace keyboards {

// One number through a printf format of one conversion ("%.1f hz").
inline std::string fmt(const char* f, double v) {
  char b[48];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// A number rounded to the nearest whole, in digits.
inline std::string whole(double v) { return std::to_string(int64_t(std::floor(v + 0.5))); }

// A text cut to at most n bytes, never inside a UTF-8 sequence.
inline std::string cutText(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t e = n;
  while (e > 0 && (uint8_t(s[e]) & 0xC0) == 0x80) e--;
  return s.substr(0, e);
}

}  // namespace keyboards
