// The Standard MIDI File reader: bytes to parts, the expression lanes, drum pads and names.
#include <algorithm>
#include <cstring>
#include <memory>

#include "midi/smf.h"

namespace midi {

const std::array<smfLane, 4> smfLanes4 = {{
    {"pitch bend", 0.5, false},
    {"mod wheel", 0, false},
    {"sustain", 0, true},
    {"pressure", 0, false},
}};

int smfLaneOf(const std::string& key) {
  for (size_t i = 0; i < smfLanes4.size(); i++)
    if (key == smfLanes4[i].key) return int(i);
  return -1;
}

int smfDrumPad(int key) {
  // General MIDI drum keys onto the eight pads: kicks, snares, clap, closed hats, open hats and
  // cymbals, toms, side stick, cowbell.
  static const std::array<int8_t, 128> pads = [] {
    std::array<int8_t, 128> t{};
    t.fill(-1);
    const std::pair<int, int> map[] = {{35, 0}, {36, 0}, {38, 1}, {40, 1}, {39, 2}, {42, 3}, {44, 3}, {46, 4},
                                       {49, 4}, {51, 4}, {52, 4}, {55, 4}, {57, 4}, {59, 4}, {41, 5}, {43, 5},
                                       {45, 5}, {47, 5}, {48, 5}, {50, 5}, {37, 6}, {56, 7}};
    for (auto [k, p] : map) t[size_t(k)] = int8_t(p);
    return t;
  }();
  return key >= 0 && key < 128 ? pads[size_t(key)] : -1;
}

smfExprV smfExpr(int status, int k, int x) {
  switch (status & 0xF0) {
    case 0xA0: return {3, x / 127.0};
    case 0xB0:
      if (k == 1) return {1, x / 127.0};
      if (k == 64) return {2, x < 64 ? 0.0 : 1.0};
      return {};
    case 0xD0: return {3, k / 127.0};
    case 0xE0: {
      int b = k + 128 * x;
      return {0, b >= 16383 ? 1.0 : b / 16384.0};
    }
    default: return {};
  }
}

namespace {

// Track names are bytes of no stated encoding: valid UTF-8 stays, anything else is read as
// Latin-1; control characters become blanks so that a name never carries line breaks or escapes.
std::string nameText(std::string_view b) {
  auto valid = [&] {
    size_t i = 0;
    while (i < b.size()) {
      unsigned char c = uint8_t(b[i]);
      size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > b.size()) return false;
      uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
      for (size_t j = 1; j < n; j++) {
        unsigned char d = uint8_t(b[i + j]);
        if ((d >> 6) != 2) return false;
        cp = cp << 6 | (d & 0x3F);
      }
      // Overlong forms, surrogates and code points past Unicode are no UTF-8.
      static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      i += n;
    }
    return true;
  };
  std::string out;
  out.reserve(b.size());
  if (valid()) {
    for (size_t i = 0; i < b.size(); i++) {
      unsigned char c = uint8_t(b[i]);
      if (c < 0x20 || c == 0x7F) {
        out += ' ';
      } else if (c == 0xC2 && i + 1 < b.size() && uint8_t(b[i + 1]) < 0xA0) {
        out += ' ';  // C1 controls
        i++;
      } else {
        out += char(c);
      }
    }
  } else {
    for (unsigned char c : b) {
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        out += ' ';
      } else if (c < 0x80) {
        out += char(c);
      } else {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
      }
    }
  }
  return out;
}

bool blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(uint8_t(s[a]))) a++;
  while (b > a && blank(uint8_t(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

// Lower case for ASCII and the Latin-1 letters, which is what track names hold in practice.
std::string lower(const std::string& s) {
  std::string o = s;
  for (size_t i = 0; i < o.size(); i++) {
    unsigned char c = uint8_t(o[i]);
    if (c >= 'A' && c <= 'Z') {
      o[i] = char(c + 32);
    } else if (c == 0xC3 && i + 1 < o.size()) {
      unsigned char d = uint8_t(o[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) o[i + 1] = char(d + 32);
      i++;
    }
  }
  return o;
}

// The first n characters (code points) of UTF-8 text.
std::string cutChars(const std::string& s, size_t n) {
  size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    i++;
    while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) i++;
    k++;
  }
  return s.substr(0, i);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A variable-length number of at most four bytes, read up to the end; false when the end came
// before a byte that ends it.
bool vlq(const uint8_t* d, uint64_t& p, uint64_t end, uint64_t& v) {
  v = 0;
  for (int i = 0; i < 4; i++) {
    if (p >= end) return false;
    uint8_t b = d[p++];
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  // Four bytes with the top bit set: the number ends after the fourth all the same.
  return true;
}

struct openNote {
  uint64_t tick = 0;
  double vel = 0;
  bool on = false;
};

// What one file's tracks share: the open notes (made once, not per chunk: a file of millions of
// empty chunks would clear them millions of times), the keys opened in the current track, and
// how many notes and expression values may still be kept.
struct reading {
  std::array<openNote, 16 * 128> open{};
  std::vector<uint16_t> opened;  // indices into open, each once while its `listed` is set
  std::array<bool, 16 * 128> listed{};
  uint64_t room = smfMaxEvents, left = 0;
};

// One track chunk's data: its parts appended to out in channel order.
void readTrack(const uint8_t* d, uint64_t p, uint64_t end, double div, reading& r, std::vector<smfPart>& out) {
  std::array<std::optional<smfPart>, 16> parts;
  auto& open = r.open;
  std::string name;
  uint64_t tick = 0;
  int run = -1;
  auto part = [&](int c) -> smfPart& {
    if (!parts[size_t(c)]) {
      parts[size_t(c)].emplace();
      parts[size_t(c)]->drums = c == 9;
    }
    return *parts[size_t(c)];
  };
  auto close = [&](int c, int k) {
    openNote& o = open[size_t(c * 128 + k)];
    if (!o.on) return;
    o.on = false;
    if (!r.room) {
      r.left++;
      return;
    }
    r.room--;
    smfNote n;
    n.t = double(o.tick) / div;
    n.d = std::max(1.0 / 64, double(tick - o.tick) / div);
    n.n = k;
    n.v = o.vel;
    part(c).notes.push_back(n);
  };

  while (p < end) {
    uint64_t delta = 0;
    bool whole = vlq(d, p, end, delta);
    tick += delta;
    if (!whole || p >= end) break;
    int st;
    if (d[p] & 0x80) {
      st = d[p++];
    } else if (run >= 0) {
      st = run;
    } else {
      break;  // a data byte with nothing to run on
    }
    if (st < 0xF0) {
      run = st;
      int want = (st & 0xF0) == 0xC0 || (st & 0xF0) == 0xD0 ? 1 : 2;
      if (end - p < uint64_t(want)) break;
      int k = d[p] & 0x7F, x = want == 2 ? d[p + 1] & 0x7F : 0;
      p += uint64_t(want);
      int c = st & 0x0F;
      if (smfExprV e = smfExpr(st, k, x); e.lane >= 0) {
        if (r.room) {
          r.room--;
          part(c).ex[size_t(e.lane)].push_back({double(tick) / div, e.v, false});
        } else {
          r.left++;
        }
      } else if ((st & 0xF0) == 0x90 && x > 0) {
        close(c, k);
        const size_t at = size_t(c * 128 + k);
        open[at] = {tick, x / 127.0, true};
        if (!r.listed[at]) r.listed[at] = true, r.opened.push_back(uint16_t(at));
      } else if ((st & 0xF0) == 0x80 || (st & 0xF0) == 0x90) {
        close(c, k);
      }
    } else if (st == 0xF0 || st == 0xF7) {
      uint64_t len = 0;
      if (!vlq(d, p, end, len) || len > end - p) break;
      p += len;
    } else if (st == 0xFF) {
      if (p >= end) break;
      int type = d[p++];
      uint64_t len = 0;
      if (!vlq(d, p, end, len) || len > end - p) break;
      if (type == 3) name = trim(nameText(std::string_view(reinterpret_cast<const char*>(d + p), size_t(len))));
      p += len;
    } else {
      break;  // a system message that has no place in a file
    }
  }

  // In channel and key order, as the notes still sounding have always been closed.
  std::sort(r.opened.begin(), r.opened.end());
  for (uint16_t at : r.opened) {
    close(at / 128, at % 128);
    r.listed[at] = false;
  }
  r.opened.clear();
  for (auto& q : parts) {
    if (!q || q->notes.empty()) continue;
    q->name = name;
    std::stable_sort(q->notes.begin(), q->notes.end(), [](const smfNote& a, const smfNote& b) { return a.t < b.t; });
    for (auto& l : q->ex) l.shrink_to_fit();
    out.push_back(std::move(*q));
  }
}

}  // namespace

std::vector<smfPart> parseSMF(std::string_view bytes, uint64_t* left) {
  std::vector<smfPart> out;
  if (left) *left = 0;
  const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t size = bytes.size();
  if (size < 14 || std::memcmp(d, "MThd", 4) != 0) return out;
  unsigned div = unsigned(d[12]) << 8 | d[13];
  if (div == 0 || (div & 0x8000)) return out;  // time-code divisions have no quarters
  uint64_t p = 8 + uint64_t(be32(d + 4));
  if (p > size) return out;
  auto r = std::make_unique<reading>();
  while (size - p >= 8) {
    uint64_t len = be32(d + p + 4);
    uint64_t data = p + 8, end = std::min(size, data + len);
    if (std::memcmp(d + p, "MTrk", 4) == 0) readTrack(d, data, end, double(div), *r, out);
    p = data + len;
    if (p > size) break;
  }
  if (left) *left = r->left;
  return out;
}

std::string clipName(const std::string& name, const std::string& fallback) {
  std::string s = lower(trim(name));
  return cutChars(s.empty() ? fallback : s, 12);
}

}  // namespace midi
