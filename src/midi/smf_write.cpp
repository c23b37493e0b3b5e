// The Standard MIDI File writer: what clips sound over a range, and export tracks to file bytes.
#include <algorithm>
#include <cmath>

#include "midi/smf.h"

namespace midi {

namespace {

constexpr double Tiny = 0.000000001;
// Bounds for songs no musician makes (a clip a billionth of a quarter long under a 104-bar block,
// a million repeats): a track takes at most this many notes and values, a block at most this many
// passes of its clip, so that an export ends in bounded time and memory.
constexpr size_t TrackBudget = size_t(1) << 21;
constexpr int64_t MaxPasses = int64_t(1) << 22;
constexpr int Ticks = 480;

bool full(const smfOut& o) { return o.notes.size() + o.ex.size() >= TrackBudget; }

// The loop passes of a clip of length q that sound from clip position b for c quarters; false for
// ranges no pass can be counted for.
bool passes(double q, double b, double c, int64_t& k0, int64_t& k1) {
  if (!(q > 0) || !std::isfinite(q) || !std::isfinite(b) || !std::isfinite(c) || !(c > 0)) return false;
  double f = std::floor(b / q), l = std::ceil((b + c) / q);
  if (!(std::fabs(f) < 4e15) || !(std::fabs(l) < 4e15)) return false;
  k0 = int64_t(f);
  k1 = std::min(int64_t(l) + 1, k0 + MaxPasses);
  return true;
}

// A tick for a time in quarters; false for times that have none.
bool tickOf(double t, int64_t& tick) {
  double x = std::round(Ticks * t);
  if (!(x >= 0) || !(x < 4e15)) return false;
  tick = int64_t(x);
  return true;
}

void vlqOut(std::string& s, uint64_t v) {
  char b[4];
  int n = 0;
  do {
    b[n++] = char(v & 0x7F);
    v >>= 7;
  } while (v && n < 4);
  while (n--) s += char(b[n] | (n ? 0x80 : 0));
}

void be(std::string& s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) s += char((v >> (8 * i)) & 0xFF);
}

std::string meta(int type, const std::string& data) {
  std::string s;
  s += char(0xFF);
  s += char(type);
  vlqOut(s, data.size());
  s += data;
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

}  // namespace

void smfExprAdd(smfOut& o, const song::Clip& c, double a, double b, double c_) {
  const double q = c.q;
  int64_t k0 = 0, k1 = 0;
  if (!std::isfinite(a) || !passes(q, b, c_, k0, k1)) return;
  for (const song::ClipAuto& au : c.autos) {
    int lane = smfLaneOf(au.k);
    if (lane < 0 || au.pts.empty()) continue;
    std::vector<song::AutoPt> pts = au.pts;
    song::sortPts(pts);
    const bool sus = lane == 2;
    o.ex.push_back({a, song::valAt(pts, b - std::floor(b / q) * q), lane});
    for (int64_t k = k0; k < k1 && double(k) * q - b < c_ && !full(o); k++) {
      for (size_t i = 0; i < pts.size() && !full(o); i++) {
        const song::AutoPt& p = pts[i];
        if (!std::isfinite(p.t) || !std::isfinite(p.v) || !(p.t < q)) continue;
        bool next = i + 1 < pts.size() && std::isfinite(pts[i + 1].t);
        double end = next ? std::min(pts[i + 1].t, q) : q;
        double step = end - p.t;
        if (!p.h && !sus && next) step = 0.125;
        if (!(step > 0)) continue;
        // Each sample from the point itself, so that both ends agree on where the last one is.
        for (int64_t j = 0;; j++) {
          double u = p.t + double(j) * step;
          if (!(u < end - Tiny) || full(o)) break;
          double w = double(k) * q + u - b;
          if (-Tiny <= w && w < c_ - Tiny) o.ex.push_back({a + w, song::valAt(pts, u), lane});
        }
      }
    }
  }
}

void smfAdd(smfOut& o, const song::Clip* c, double a, double b, double c_) {
  if (!c || c->isAudio || !(c->q > 0)) return;
  smfExprAdd(o, *c, a, b, c_);
  const double q = c->q;
  int64_t k0 = 0, k1 = 0;
  if (!std::isfinite(a) || !passes(q, b, c_, k0, k1)) return;
  std::vector<const song::Note*> ns;
  for (const song::Note& n : c->notes)
    if (n.t < q && std::isfinite(n.t) && std::isfinite(n.d)) ns.push_back(&n);
  if (ns.empty()) return;
  for (int64_t k = k0; k < k1 && double(k) * q - b < c_ && !full(o); k++) {
    for (const song::Note* n : ns) {
      int pieces = !(n->r >= 2) ? 1 : int(std::min(8.0, std::round(n->r)));
      double len = n->d / pieces;
      for (int j = 0; j < pieces && !full(o); j++) {
        double g = double(k) * q + n->t + j * len - b;
        if (-Tiny <= g && g < c_ - Tiny) o.notes.push_back({a + g, std::min(len, c_ - g), n->n, n->v});
      }
    }
  }
}

std::string smfChunk(std::vector<smfEv> evs) {
  // Note-offs first at a tick, so that a note ending where the next begins is not cut short by a
  // reader that pairs them by key; otherwise the order of adding.
  auto off = [](const smfEv& e) { return !e.data.empty() && (uint8_t(e.data[0]) & 0xF0) == 0x80 ? 0 : 1; };
  std::stable_sort(evs.begin(), evs.end(), [&](const smfEv& x, const smfEv& y) {
    if (x.tick != y.tick) return x.tick < y.tick;
    return off(x) < off(y);
  });
  std::string d;
  d.reserve(evs.size() * 4 + 4);
  int64_t last = 0;
  for (const smfEv& e : evs) {
    int64_t delta = e.tick - last;
    // A gap a four-byte delta cannot hold lies far past any song; such an event is left out.
    if (delta < 0 || delta >= (int64_t(1) << 28)) continue;
    vlqOut(d, uint64_t(delta));
    d += e.data;
    last = e.tick;
  }
  d += std::string("\x00\xFF\x2F\x00", 4);
  std::string s = "MTrk";
  be(s, d.size(), 4);
  return s + d;
}

std::string smfFile(const std::vector<smfOut>& tracks, const smfHead& h) {
  size_t n = 1;
  for (const smfOut& t : tracks)
    if (!t.notes.empty()) n++;
  std::string s = "MThd";
  be(s, 6, 4);
  be(s, 1, 2);
  be(s, std::min<size_t>(n, 0xFFFF), 2);
  be(s, Ticks, 2);

  std::vector<smfEv> cond;
  cond.push_back({0, meta(3, trim(h.name))});
  double us = h.bpm > 0 && std::isfinite(h.bpm) ? std::round(60000000.0 / h.bpm) : 500000;
  std::string tempo;
  be(tempo, uint64_t(std::clamp(us, 1.0, double(0xFFFFFF))), 3);
  cond.push_back({0, meta(0x51, tempo)});
  int den = std::max(1, h.den), exp = 0;
  while ((1 << exp) < den && exp < 30) exp++;
  cond.push_back({0, meta(0x58, {char(std::clamp(h.num, 1, 255)), char(exp), 24, 8})});
  s += smfChunk(std::move(cond));

  static const int melodic[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
  size_t next = 0;
  // A track's channel messages in a compact form, so that sorting tens of thousands of them moves
  // 24 bytes each; the order is smfChunk's (tick, note-offs first, then the order of adding).
  struct cEv {
    int64_t tick;
    uint32_t seq;
    uint8_t off, n, b[3];
  };
  std::vector<cEv> evs;
  std::vector<std::pair<double, uint32_t>> ex;
  for (const smfOut& t : tracks) {
    if (t.notes.empty()) continue;
    int ch = t.drums ? 9 : melodic[next++ % 15];
    evs.clear();
    evs.reserve(2 * t.notes.size() + t.ex.size());
    uint32_t seq = 0;
    auto add = [&](int64_t tick, int a, int b, int c, int n) {
      evs.push_back({tick, seq++, uint8_t((a & 0xF0) == 0x80 ? 0 : 1), uint8_t(n), {uint8_t(a), uint8_t(b), uint8_t(c)}});
    };
    for (const smfNote& x : t.notes) {
      double r = std::round(x.n);
      if (!(r >= -1e9 && r <= 1e9)) continue;
      int key = int(r) - (t.drums ? t.lo - 36 : 0);
      if (key < 0 || key > 127) continue;
      int64_t on = 0, end = 0;
      if (!tickOf(x.t, on)) continue;
      if (!tickOf(x.t + x.d, end)) end = on + 1;
      double vv = std::round(127 * x.v);
      int vel = std::isfinite(vv) ? int(std::clamp(vv, 1.0, 127.0)) : 1;
      add(on, 0x90 | ch, key, vel, 3);
      add(std::max(on + 1, end), 0x80 | ch, key, 0, 3);
    }
    // Expression by time, equal times in the order of adding. Each lane's values come mostly in
    // time order already (passes and blocks run forwards), so a lane is sorted only when it is
    // not, repeats are dropped per lane, and the lanes are merged.
    auto cmp = [](const std::pair<double, uint32_t>& p, const std::pair<double, uint32_t>& q) {
      return p.first != q.first ? p.first < q.first : p.second < q.second;
    };
    std::array<std::vector<std::pair<double, uint32_t>>, 4> lanes;
    for (size_t i = 0; i < t.ex.size(); i++) {
      const smfX& x = t.ex[i];
      if (x.i >= 0 && x.i <= 3 && std::isfinite(x.t) && std::isfinite(x.v)) lanes[size_t(x.i)].push_back({x.t, uint32_t(i)});
    }
    ex.clear();
    for (auto& l : lanes) {
      if (!std::is_sorted(l.begin(), l.end(), cmp)) std::sort(l.begin(), l.end(), cmp);
      int last = -1;
      size_t kept = 0;
      for (const auto& e : l) {
        const smfX& x = t.ex[e.second];
        int64_t tick = 0;
        if (!tickOf(x.t, tick)) continue;
        int val = x.i == 0   ? int(std::clamp(std::floor(16384 * x.v + 0.5), 0.0, 16383.0))
                  : x.i == 2 ? (x.v >= 0.5 ? 127 : 0)
                             : int(std::floor(127 * std::clamp(x.v, 0.0, 1.0) + 0.5));
        if (val == last) continue;
        last = val;
        l[kept++] = e;
      }
      l.resize(kept);
      size_t mid = ex.size();
      ex.insert(ex.end(), l.begin(), l.end());
      std::inplace_merge(ex.begin(), ex.begin() + std::ptrdiff_t(mid), ex.end(), cmp);
    }
    std::sort(evs.begin(), evs.end(), [](const cEv& p, const cEv& q) {
      if (p.tick != q.tick) return p.tick < q.tick;
      if (p.off != q.off) return p.off < q.off;
      return p.seq < q.seq;
    });
    const size_t noteEvs = evs.size();
    for (const auto& e : ex) {
      const smfX& x = t.ex[e.second];
      int64_t tick = 0;
      tickOf(x.t, tick);
      int val = x.i == 0   ? int(std::clamp(std::floor(16384 * x.v + 0.5), 0.0, 16383.0))
                : x.i == 2 ? (x.v >= 0.5 ? 127 : 0)
                           : int(std::floor(127 * std::clamp(x.v, 0.0, 1.0) + 0.5));
      switch (x.i) {
        case 0: add(tick, 0xE0 | ch, val & 0x7F, val >> 7, 3); break;
        case 1: add(tick, 0xB0 | ch, 1, val, 3); break;
        case 2: add(tick, 0xB0 | ch, 64, val, 3); break;
        default: add(tick, 0xD0 | ch, val, 0, 2); break;
      }
    }
    // The expression events are in order by now (times sorted, ticks follow them, seq rising):
    // merging them behind the notes gives the order a full sort would.
    std::inplace_merge(evs.begin(), evs.begin() + std::ptrdiff_t(noteEvs), evs.end(), [](const cEv& p, const cEv& q) {
      if (p.tick != q.tick) return p.tick < q.tick;
      if (p.off != q.off) return p.off < q.off;
      return p.seq < q.seq;
    });
    // The name comes first: nothing else can sort before it at tick 0, a note-off never lies
    // there.
    std::string d = std::string(1, '\0') + meta(3, t.name);
    d.reserve(d.size() + evs.size() * 4 + 4);
    int64_t at = 0;
    for (const cEv& e : evs) {
      int64_t delta = e.tick - at;
      if (delta < 0 || delta >= (int64_t(1) << 28)) continue;
      vlqOut(d, uint64_t(delta));
      d.append(reinterpret_cast<const char*>(e.b), e.n);
      at = e.tick;
    }
    d += std::string("\x00\xFF\x2F\x00", 4);
    s += "MTrk";
    be(s, d.size(), 4);
    s += d;
  }
  return s;
}

std::string smfFileName(const std::string& base) {
  std::string o;
  bool gap = false;
  for (unsigned char c : base) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      gap = true;
      continue;
    }
    if (gap) o += '-';
    gap = false;
    o += c == '/' || c == '\\' || c < 0x20 || c == 0x7F ? '-' : char(c);
  }
  if (gap) o += '-';
  // Room for " (99)" and ".mid" within a file name's 255 bytes, cut at a character.
  constexpr size_t room = 255 - 5 - 4;
  if (o.size() > room) {
    size_t n = room;
    while (n > 0 && (uint8_t(o[n]) & 0xC0) == 0x80) n--;
    o.resize(n);
  }
  return o;
}

}  // namespace midi
