// Samples of the multisample instrument: the shared table, paths, decoding with the WAV "smpl"
// chunk, the overview, what file names say, the automatic key and velocity layout and the
// built-in demo set. The table and the demo set are main-thread only; the rest runs anywhere.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <set>

#include "builtin/samplers/multisample.h"
#include "media/codec.h"
#include "ui/timers.h"
#include "ui/widgets.h"

namespace samplers {

std::unordered_map<std::string, xmSmpP>& xmTable() {
  // Kept for the life of the process: a voice on the audio thread may still read a sample while
  // the process runs its exit handlers, before the output thread has been stopped.
  static auto* t = new std::unordered_map<std::string, xmSmpP>;
  return *t;
}

// An existing entry with the same id is left alone, so the returned sample may be another object
// than the one passed in.
xmSmpP xmEnter(const xmSmpP& s) {
  if (!s) return nullptr;
  auto [it, fresh] = xmTable().emplace(s->id, s);
  return it->second;
}

xmSmpP xmSampleOf(const xmZone& z) {
  if (z.Smp.empty()) return nullptr;
  auto it = xmTable().find(z.Smp);
  return it == xmTable().end() ? nullptr : it->second;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Brings Windows paths to one form: ".\kits\a.wav" becomes "kits/a.wav". A ".." stays in place.
std::string xmNorm(const std::string& p) {
  std::string s = p;
  std::replace(s.begin(), s.end(), '\\', '/');
  while (s.rfind("./", 0) == 0) s.erase(0, 2);
  return s;
}

namespace {

std::string lastElement(const std::string& p) {
  std::string s = xmNorm(p);
  if (s.empty()) return ".";
  size_t e = s.find_last_not_of('/');
  if (e == std::string::npos) return "/";
  s.resize(e + 1);
  size_t b = s.rfind('/');
  return b == std::string::npos ? s : s.substr(b + 1);
}

}  // namespace

// Cuts at the last dot and keeps the case: "kits/Kick.01.wav" gives "Kick.01". A name that is all
// ending, such as ".wav", gives an empty string.
std::string xmBase(const std::string& p) {
  std::string e = lastElement(p);
  size_t d = e.rfind('.');
  return d == std::string::npos || d == 0 ? (d == 0 ? std::string() : e) : e.substr(0, d);
}

std::string xmExt(const std::string& p) {
  std::string e = lastElement(p);
  size_t d = e.rfind('.');
  return d == std::string::npos ? "" : lower(e.substr(d));
}

namespace {
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

// Returns root key, loop start and exclusive loop end, the last two in frames, with -1 for what
// the file does not give. Data that is not RIFF/WAVE gives -1 three times.
std::array<int64_t, 3> xmSmpl(std::span<const uint8_t> b) {
  std::array<int64_t, 3> r{-1, -1, -1};
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return r;
  uint64_t at = 12, n = b.size();
  while (at + 8 <= n) {
    const uint8_t* h = b.data() + at;
    uint64_t size = u32(h + 4);
    uint64_t body = at + 8;
    // A chunk that claims more bytes than remain ends the walk, and what an earlier chunk gave
    // stands.
    if (body + size > n) break;
    if (std::memcmp(h, "smpl", 4) == 0 && size >= 36) {
      const uint8_t* c = b.data() + body;
      std::array<int64_t, 3> x{-1, -1, -1};
      uint32_t unity = u32(c + 12);
      if (unity < 128) x[0] = int64_t(unity);
      // The fixed part of the chunk takes 36 bytes and the first loop 24 more, hence 60 before its
      // fields may be read. Further loops are ignored.
      if (u32(c + 28) != 0 && size >= 60) {
        x[1] = int64_t(u32(c + 44));
        // The file stores the last frame played; one more makes the end exclusive, so 999 becomes
        // 1000.
        x[2] = int64_t(u32(c + 48)) + 1;
      }
      r = x;
    }
    // RIFF pads odd chunks to an even length: a body of 37 bytes advances by 38.
    at = body + size + (size & 1);
  }
  return r;
}

// A 64-bit FNV-1a hash of the whole file, written in base 36. Equal bytes give equal ids whatever
// the file is called, so the id can stand for the recording in zones and in the table. The leading
// x keeps these ids apart from the "demo-" ones.
std::string xmId(std::span<const uint8_t> b) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t c : b) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::string d;
  do {
    int k = int(h % 36);
    d += char(k < 10 ? '0' + k : 'a' + k - 10);
    h /= 36;
  } while (h);
  std::reverse(d.begin(), d.end());
  return "x" + d;
}

void xmPeaks(xmSmp& s) {
  s.pk.assign(2048, 0.f);
  s.peak = 0;
  int64_t N = s.frames();
  for (int64_t i = 0; i < 1024; i++) {
    // Each column covers at least one frame, so a short recording repeats frames instead of
    // leaving gaps: with 4 frames, column 1 runs from 0 to max(1, 0) = 1.
    int64_t a = N * i / 1024, e = std::min(N, std::max(a + 1, N * (i + 1) / 1024));
    float lo = 0, hi = 0;
    for (const auto& c : s.ch)
      for (int64_t k = a; k < e && k < int64_t(c.size()); k++) {
        lo = std::min(lo, c[size_t(k)]);
        hi = std::max(hi, c[size_t(k)]);
      }
    s.pk[size_t(2 * i)] = lo;
    s.pk[size_t(2 * i + 1)] = hi;
    s.peak = std::max({s.peak, hi, -lo});
  }
}

std::shared_ptr<xmSmp> xmDecode(const std::string& path, std::shared_ptr<const std::vector<uint8_t>> bytes) {
  if (!bytes) return nullptr;
  media::pcm p;
  if (!media::decodePCM(media::byteView(bytes->data(), bytes->size()), p).empty()) return nullptr;
  if (p.ch.empty() || p.ch[0].size() < 4 || !(p.sr > 0) || !std::isfinite(p.sr)) return nullptr;
  auto s = std::make_shared<xmSmp>();
  s->id = xmId(*bytes);
  s->name = lower(xmBase(path));
  s->ext = xmExt(path);
  s->sr = p.sr;
  if (p.ch.size() > 2) p.ch.resize(2);
  size_t n = p.ch[0].size();
  for (auto& c : p.ch) {
    c.resize(n, 0.f);
    // A float file may hold anything: what is not a number plays as silence.
    for (float& x : c)
      if (!std::isfinite(x)) x = 0;
  }
  s->ch = std::move(p.ch);
  // bytes is empty after this move, so the id is taken earlier and the chunk is read through
  // s->raw.
  s->raw = std::move(bytes);
  if (s->ext == ".wav" || s->ext == ".wave") {
    auto m = xmSmpl(*s->raw);
    s->root = int(m[0]);
    s->ls = m[1];
    s->le = m[2] < 0 ? -1 : std::min<int64_t>(m[2], int64_t(n));
  }
  xmPeaks(*s);
  return s;
}

namespace {

int letterOf(char c) {
  switch (c) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b': return 11;
  }
  return 0;
}

// The numbers matter for order and equality: soft shares 2 with pp, and hard and loud share 7 with
// ff, so such names fall into one velocity layer.
const std::map<std::string, double>& dynamics() {
  static const std::map<std::string, double> m = {{"ppp", 1}, {"pp", 2},    {"p", 3},      {"mp", 4},  {"mf", 5},
                                                  {"f", 6},   {"ff", 7},    {"fff", 8},    {"soft", 2}, {"med", 5},
                                                  {"medium", 5}, {"mid", 5}, {"hard", 7}, {"loud", 7}};
  return m;
}

bool allDigits(const std::string& t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A digit string's value, saturating (a name of forty digits is no note either).
int64_t digitsVal(const std::string& t) {
  int64_t v = 0;
  for (char c : t) v = std::min<int64_t>(v * 10 + (c - '0'), int64_t(1) << 40);
  return v;
}

}  // namespace

// The note is found first and cut out, then the remaining tokens are sorted into velocity, take
// and bare numbers. "Piano_C#4_v90_rr2" gives root 0 + 1 + 48 + 12 = 61, velocity 90 with vkind 2,
// and take 2.
xmName xmParseName(const std::string& nameIn) {
  xmName r;
  std::string s = lower(nameIn);
  // The letter must not follow another letter, a digit or #, and the octave is a single digit, so
  // the e2 in "take2" is no note. An s counts as a sharp: "cs4" reads as "c#4".
  static const std::regex note("(?:^|[^a-z0-9#])([a-g])(#|b|s)?(-?[0-9])(?:$|[^0-9])");
  std::smatch m;
  if (std::regex_search(s, m, note)) {
    int v = letterOf(m.str(1)[0]);
    if (m[2].matched) v += m.str(2) == "b" ? -1 : 1;
    v += 12 * std::stoi(m.str(3)) + 12;
    if (v >= 0 && v <= 127) r.root = v;
    size_t a = size_t(m.position(1)), e = size_t(m.position(3) + m.length(3));
    // The note's text goes even when its value was out of range, so that its octave is not read
    // again as a bare number.
    s = s.substr(0, a) + " " + s.substr(e);
  }
  std::vector<std::string> toks;
  std::string cur;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) cur += c;
    else if (!cur.empty()) toks.push_back(cur), cur.clear();
  }
  if (!cur.empty()) toks.push_back(cur);
  static const std::regex vel("^v(?:el|l)?([0-9]{1,3})$"), take("^(?:rr|seq|take)([0-9]{1,2})$");
  std::vector<int64_t> nums;
  for (const auto& t : toks) {
    std::smatch x;
    auto d = dynamics().find(t);
    if (d != dynamics().end() && r.vkind == 0) {
      r.vkind = 1;
      r.vval = d->second;
    } else if (std::regex_match(t, x, vel)) {
      // Numbers below 17 are taken as layer numbers: v3 becomes 103, ranked after the dynamics
      // words. Larger ones are velocities. This branch does not test vkind, so a v-number replaces
      // a dynamics word found before it.
      int64_t v = digitsVal(x.str(1));
      if (v < 17) r.vkind = 1, r.vval = double(v + 100);
      else r.vkind = 2, r.vval = double(std::min<int64_t>(v, 127));
    } else if (std::regex_match(t, x, take)) {
      r.rr = int(digitsVal(x.str(1)));
    } else if (allDigits(t)) {
      nums.push_back(digitsVal(t));
    }
  }
  size_t from = 0;
  // Without a note the first bare number is the key, and it is used up even when above 127. "snare
  // 38 100 2" gives root 38, velocity 100 and, as 2 is below 8, take 2.
  if (r.root < 0 && !nums.empty()) {
    if (nums[0] <= 127) r.root = int(nums[0]);
    from = 1;
  }
  for (size_t i = from; i < nums.size(); i++) {
    int64_t v = nums[i];
    if (r.vkind == 0 && v >= 8 && v <= 127) r.vkind = 2, r.vval = double(v);
    else if (r.rr == 0 && v >= 1 && v <= 9) r.rr = int(v);
  }
  return r;
}

namespace {

void fileLoop(xmZone& z, const xmSmp& s) {
  int64_t N = s.frames();
  // A loop has to be longer than 64 frames. Zones hold fractions of the length: frames 11025 to
  // 33075 of 44100 become 0.25 and 0.75.
  if (s.ls >= 0 && s.ls + 64 < s.le && N > 0) {
    z.Loop = 1;
    z.LS = double(s.ls) / double(N);
    z.LE = double(s.le) / double(N);
  }
}

xmZone autoTemplate() {
  xmZone z;
  z.LS = 0.5, z.LE = 1, z.XF = 0.01, z.Loop = 0;
  return z;
}

// Key ranges of sorted distinct keys: the ends reach 21 and 108, gaps split with the upper key
// taking the odd one.
std::vector<std::pair<int, int>> spread(const std::vector<int>& keys) {
  std::vector<std::pair<int, int>> r(keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    r[i].first = i == 0 ? std::min(keys[i], 21) : 0;
    r[i].second = i + 1 == keys.size() ? std::max(keys[i], 108) : 0;
  }
  for (size_t i = 0; i + 1 < keys.size(); i++) {
    int a = keys[i], b = keys[i + 1];
    // Keys 60 and 64 leave 61, 62 and 63 between them: the lower range ends at 60 + 3 / 2 = 61 and
    // the upper one starts at 62.
    r[i].second = a + (b - a - 1) / 2;
    r[i + 1].first = r[i].second + 1;
  }
  return r;
}

}  // namespace

// Samples are split into velocity layers, then by key within a layer; those sharing both become
// numbered steps of one sequence. Null entries are skipped. The items hold raw pointers, good for
// the length of the call because smps keeps the samples alive.
xmAuto xmAutoMap(const std::vector<xmSmpP>& smps) {
  xmAuto out;
  struct item {
    const xmSmp* s;
    xmName nm;
    int key;
  };
  std::vector<item> items;
  for (auto& s : smps) {
    if (!s) continue;
    xmName nm = xmParseName(s->name);
    // The name outranks the root stored in the file. With neither, the key is below 0 and the last
    // loop places the sample.
    int key = nm.root >= 0 ? nm.root : s->root;
    items.push_back({s.get(), nm, key});
  }
  std::vector<std::pair<int, double>> classes;
  for (auto& it : items)
    if (it.nm.vkind > 0) classes.push_back({it.nm.vkind, it.nm.vval});
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  int L = std::max<int>(1, int(classes.size()));
  out.layers = L;
  std::vector<std::pair<int, int>> vr(static_cast<size_t>(L));
  bool allVal = !classes.empty() && std::all_of(classes.begin(), classes.end(), [](auto& c) { return c.first == 2; });
  for (int k = 0; k < L; k++) {
    // When the classes are all velocities, each value is the top of its layer: 40, 90 and 110 give
    // 0-40, 41-90 and 91-127. Otherwise the range is split evenly, three layers giving 0-41, 42-84
    // and 85-127.
    if (allVal) {
      vr[size_t(k)].second = k == L - 1 ? 127 : int(classes[size_t(k)].second);
      vr[size_t(k)].first = k == 0 ? 0 : vr[size_t(k - 1)].second + 1;
    } else {
      vr[size_t(k)] = {128 * k / L, 128 * (k + 1) / L - 1};
    }
  }
  auto layerOf = [&](const item& it) {
    if (it.nm.vkind == 0) return L - 1;
    auto c = std::find(classes.begin(), classes.end(), std::make_pair(it.nm.vkind, it.nm.vval));
    return int(c - classes.begin());
  };
  for (int k = 0; k < L; k++) {
    // Each layer spreads its own keys, so a key recorded in one layer alone leaves no hole in the
    // others. The ordered map yields the ascending distinct keys that spread needs.
    std::map<int, std::vector<const item*>> byKey;
    for (auto& it : items)
      if (it.key >= 0 && it.key <= 127 && layerOf(it) == k) byKey[it.key].push_back(&it);
    std::vector<int> keys;
    for (auto& [key, v] : byKey) keys.push_back(key);
    auto ranges = spread(keys);
    for (size_t i = 0; i < keys.size(); i++) {
      auto g = byKey[keys[i]];
      std::stable_sort(g.begin(), g.end(), [](const item* a, const item* b) {
        if (a->nm.rr != b->nm.rr) return a->nm.rr < b->nm.rr;
        return a->s->name < b->s->name;
      });
      for (size_t j = 0; j < g.size(); j++) {
        xmZone z = autoTemplate();
        z.Smp = g[j]->s->id;
        z.Name = g[j]->s->name;
        z.Lo = ranges[i].first, z.Hi = ranges[i].second;
        z.Root = keys[i];
        z.VLo = vr[size_t(k)].first, z.VHi = vr[size_t(k)].second;
        if (g.size() > 1) z.Seq = int(g.size()), z.Pos = int(j) + 1;
        fileLoop(z, *g[j]->s);
        out.zones.push_back(z);
      }
    }
  }
  // Samples without a usable key get one key each, 60 to 127, in the loudest layer. That is room
  // for 68; the rest still count in noNote but get no zone.
  int next = 60;
  for (auto& it : items) {
    if (it.key >= 0 && it.key <= 127) continue;
    out.noNote++;
    if (next > 127) continue;
    xmZone z = autoTemplate();
    z.Smp = it.s->id;
    z.Name = it.s->name;
    z.Lo = z.Hi = z.Root = next++;
    z.VLo = vr[size_t(L - 1)].first, z.VHi = vr[size_t(L - 1)].second;
    fileLoop(z, *it.s);
    out.zones.push_back(z);
  }
  return out;
}

// Builds 1.8 seconds of tone from up to 14 partials; m is the key (69 is 440 Hz) and t the take,
// the second 0.11 percent sharper than the first. The generator is seeded from the arguments, so
// xmDemo can make a lost sample again.
xmSynthT xmSynth(int m, bool hard, int t) {
  const int N = 79380;
  const double sr = 44100;
  std::vector<double> x(N, 0.0);
  double f0 = 440 * std::pow(2.0, (m - 69) / 12.0), e = 1 + 0.0011 * (t - 1);
  std::mt19937_64 g(uint64_t(16 * m + 4 * t + (hard ? 1 : 0)));
  std::uniform_real_distribution<double> u(0, 1);
  int H = hard ? 14 : 7;
  double pw = hard ? 1.2 : 2.1;
  for (int h = 1; h <= H; h++) {
    double f = f0 * h * e;
    if (f > 18522) break;
    double ph = 2 * M_PI * u(g), A = 1 / std::pow(h, pw), S = 0.4 * A * std::exp(-0.22 * (h - 1));
    double tau = 0.45 / (1 + 0.5 * h) * (hard ? 1 : 1.4);
    double w = 2 * M_PI * f / sr;
    for (int i = 0; i < N; i++) {
      double tt = i / sr;
      // Each partial decays to the level S and not to silence, so the level is nearly steady when
      // the loop starts at about one second.
      x[size_t(i)] += (S + (A - S) * std::exp(-tt / tau)) * std::sin(ph + w * i);
    }
  }
  if (hard) {
    struct bell {
      double r, a, tau;
    };
    for (bell b : {bell{7.03, 0.12, 0.05}, bell{3.98, 0.06, 0.09}}) {
      double f = b.r * f0;
      if (f > 18522) continue;
      for (int i = 0; i < 26460; i++) x[size_t(i)] += b.a * std::exp(-i / sr / b.tau) * std::sin(2 * M_PI * f * i / sr);
    }
    double y = 0;
    for (int i = 0; i < 882; i++) {
      double n = 2 * u(g) - 1;
      y += 0.3 * (n - y);
      x[size_t(i)] += 0.25 * y * std::exp(-i / 176.4);
    }
  }
  int fade = hard ? 132 : 529;
  for (int i = 0; i < fade; i++) x[size_t(i)] *= double(i) / fade;
  double pk = 1e-9;
  for (double v : x) pk = std::max(pk, std::fabs(v));
  double want = hard ? 0.82 : 0.62;
  xmSynthT r;
  r.x.resize(N);
  for (int i = 0; i < N; i++) r.x[size_t(i)] = float(x[size_t(i)] * want / pk);
  double P = sr / f0;
  // Loop start and length are whole numbers of f0 periods, rounded to frames. For key 69, P is
  // about 100.23: the loop runs from 440 periods, frame 44100, to 220 periods later, frame 66150.
  double ls = std::round(P * std::round(f0)), le = std::round(ls + P * std::round(22050 / P));
  r.ls = ls / N;
  r.le = le / N;
  return r;
}

// Nine roots, soft and hard, with a second hard take for roots 48 to 67, make 9 + 9 + 4 = 22
// zones. They are built on the first call and returned as a copy, so a caller may change its own.
std::vector<xmZone> xmDemo() {
  static std::vector<xmZone> tmpl;
  if (tmpl.empty()) {
    const int roots[9] = {36, 43, 48, 55, 60, 67, 72, 79, 84};
    std::vector<int> keys(roots, roots + 9);
    auto rg = spread(keys);
    int64_t id = 1;
    for (int hard = 0; hard < 2; hard++)
      for (int i = 0; i < 9; i++) {
        int r = roots[i];
        int takes = hard && r >= 48 && r <= 67 ? 2 : 1;
        for (int t = 1; t <= takes; t++) {
          xmZone z;
          z.Id = id++;
          z.Name = "keys " + ui::noteName(r) + (hard ? " hard" : " soft");
          z.Lo = rg[size_t(i)].first, z.Hi = rg[size_t(i)].second;
          z.VLo = hard ? 80 : 0, z.VHi = hard ? 127 : 79;
          z.Root = r;
          z.XF = 0.03, z.Loop = 1;
          if (takes > 1) z.Seq = 2, z.Pos = t;
          z.Smp = "demo-" + std::to_string(r) + "-" + (hard ? "hard" : "soft") + "-" + std::to_string(t);
          auto it = xmTable().find(z.Smp);
          // The tone is computed even if the table has the sample, because the zone needs its loop
          // points.
          xmSynthT syn = xmSynth(r, hard, t);
          z.LS = syn.ls, z.LE = syn.le;
          if (it == xmTable().end()) {
            auto s = std::make_shared<xmSmp>();
            s->id = z.Smp;
            s->name = z.Name;
            s->ch = {std::move(syn.x)};
            s->sr = 44100;
            s->demo = true;
            s->root = r;
            xmPeaks(*s);
            xmTable()[s->id] = s;
          }
          tmpl.push_back(z);
        }
      }
  }
  // The demo samples are built once; a table emptied meanwhile (a cleared project) gets them back.
  for (const auto& z : tmpl)
    if (!xmTable().count(z.Smp)) {
      // The arguments are read back from the zone: hard zones start at velocity 80, and Pos is the
      // take when Seq is above 1.
      xmSynthT syn = xmSynth(z.Root, z.VLo >= 80, z.Seq > 1 ? z.Pos : 1);
      auto s = std::make_shared<xmSmp>();
      s->id = z.Smp;
      s->name = z.Name;
      s->ch = {std::move(syn.x)};
      s->demo = true;
      s->root = z.Root;
      xmPeaks(*s);
      xmTable()[s->id] = s;
    }
  return tmpl;
}

// Gathers the ids named by the zones of the devices in xmLive and takes the other recordings out
// of the table. Demo samples stay even when no zone names them.
void xmForgetUnused() {
  std::set<std::string> named;
  for (auto& d : xmLive())
    for (auto& z : d->zones) named.insert(z.Smp);
  auto& t = xmTable();
  auto gone = std::make_shared<std::vector<xmSmpP>>();
  for (auto it = t.begin(); it != t.end();) {
    if (!named.count(it->first) && !it->second->demo) {
      gone->push_back(it->second);
      it = t.erase(it);
    } else {
      ++it;
    }
  }
  // A processor of a scrapped channel may render a quantum or two more from these; they are let
  // go a while later, on the main thread.
  if (!gone->empty()) ui::setTimeout([gone] { gone->clear(); }, 3000);
}

}  // namespace samplers
