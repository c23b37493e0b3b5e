// Impulse files of the convolution reverb: decoding and normalising, the reverberation time, the
// content-derived keys and the store, project entries, and rendering with the reverb's settings.
#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "builtin/time/time.h"
#include "song/project.h"

namespace timefx {

base::Seam<const media::bytes*(const std::string&)> projectMedia{"builtin_time", "timefx.projectMedia"};

namespace {

std::map<std::string, xv1IRP>& store() {
  static std::map<std::string, xv1IRP> s;
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The end of the longest prefix of at most `max` bytes that does not split a UTF-8 sequence.
size_t cutUtf8(const std::string& s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t n = max;
  while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) n--;
  return n;
}

}  // namespace

std::string packName(const std::string& fileName) {
  size_t slash = fileName.find_last_of("/\\");
  std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  std::string ext;
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    for (char c : base.substr(dot + 1))
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ext += lower(c);
    base.resize(dot);
  }
  std::string out;
  for (char c : base) {
    uint8_t u = uint8_t(c);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == ' ' || u >= 0x80;
    if (keep) out += c;
  }
  size_t a = out.find_first_not_of(' '), b = out.find_last_not_of(' ');
  out = a == std::string::npos ? "" : out.substr(a, b - a + 1);
  for (char& c : out)
    if (c == ' ') c = '-';
  if (out.empty()) out = "audio";
  if (!ext.empty()) out += "." + ext;
  return out;
}

std::string xv1IRName(const std::string& key) {
  std::string s = key;
  if (s.size() >= 9 && s.compare(0, 9, "impulses/") == 0) s = s.substr(9);
  size_t dash = s.find('-');
  if (dash != std::string::npos) s = s.substr(dash + 1);
  size_t sep = s.find_last_of("/\\");
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) s.resize(dot);
  for (char& c : s) c = lower(c);
  s.resize(cutUtf8(s, 24));
  return s;
}

double xv1RT60(const std::vector<std::vector<float>>& ch, double rate) {
  if (ch.empty() || !(rate > 0)) return 0.1;
  size_t N = ch[0].size();
  double T = 0.5 * double(N) / rate;
  std::vector<double> S(N + 1, 0.0);
  for (size_t i = N; i-- > 0;) {
    double e = 0;
    for (const auto& c : ch)
      if (i < c.size()) e += double(c[i]) * c[i];
    S[i] = S[i + 1] + e;
  }
  if (!(S[0] > 0)) return std::max(0.1, T);
  auto first = [&](double db) -> int64_t {
    double lim = S[0] * std::pow(10.0, db / 10);
    // S_N = 0 is not searched: a fall that only the end of the impulse reaches is no fall.
    for (size_t i = 0; i < N; i++)
      if (S[i] <= lim) return int64_t(i);
    return -1;
  };
  int64_t i5 = first(-5), i15 = first(-15), i25 = first(-25);
  if (i5 >= 0) {
    if (i5 < i25) T = 3.0 * double(i25 - i5) / rate;
    else if (i5 < i15) T = 6.0 * double(i15 - i5) / rate;
  }
  return std::clamp(T, 0.1, 30.0);
}

std::string xv1DecodeIR(media::byteView file, xv1IR& out, bool& cut) {
  media::pcm p;
  std::string err = media::decodePCM(file, p);
  if (!err.empty()) return err;
  if (p.ch.empty() || p.ch[0].empty() || !(p.sr > 0)) return "empty audio";
  // Rates a context plays: anything else is a broken header, and would make the stretch below
  // produce nothing or billions of frames.
  if (!(p.sr >= 1000 && p.sr <= wa::MaxRate)) return "bad sample rate";
  size_t used = std::min<size_t>(2, p.ch.size());
  size_t len = p.ch[0].size();
  size_t lim = size_t(std::floor(10 * p.sr));
  size_t M = std::min(lim, len);
  cut = lim < len;
  double peak = 0;
  for (size_t c = 0; c < used; c++)
    for (size_t i = 0; i < M && i < p.ch[c].size(); i++) {
      float x = p.ch[c][i];
      if (!std::isfinite(x)) return "bad audio";
      peak = std::max(peak, double(std::fabs(x)));
    }
  if (!(peak > 0)) return "silent audio";
  size_t d = M;
  for (size_t c = 0; c < used; c++)
    for (size_t i = 0; i < M && i < p.ch[c].size(); i++)
      if (std::fabs(p.ch[c][i]) > 0.001 * peak) {
        d = std::min(d, i);
        break;
      }
  size_t ms = size_t(std::floor(0.001 * p.sr));
  size_t s = d > ms ? d - ms : 0;
  size_t n = M - s;
  if (n < 64) return "audio too short";
  xv1IR r;
  r.ch.resize(used);
  double E = 0;
  for (size_t c = 0; c < used; c++) {
    r.ch[c].assign(n, 0.f);
    for (size_t i = 0; i < n; i++) {
      float x = s + i < p.ch[c].size() ? p.ch[c][s + i] : 0.f;
      r.ch[c][i] = x;
      E += double(x) * x;
    }
  }
  double k = std::sqrt(0.003 * p.sr / (E / double(used)));
  for (auto& c : r.ch)
    for (float& x : c) x = float(x * k);
  r.sr = p.sr;
  r.rt = xv1RT60(r.ch, r.sr);
  out = std::move(r);
  return "";
}

std::string xv1AddIR(const std::string& name, media::byteView file, std::string& err) {
  auto ir = std::make_shared<xv1IR>();
  bool cut = false;
  err = xv1DecodeIR(file, *ir, cut);
  if (!err.empty()) return "";
  std::string pn = packName(name);
  if (cut) {
    err = media::encodeWavF32(ir->ch, ir->sr, ir->raw);
    if (!err.empty()) return "";
    size_t dot = pn.rfind('.');
    if (dot != std::string::npos) pn.resize(dot);
    pn += ".wav";
  } else {
    ir->raw.assign(file.begin(), file.end());
  }
  unsigned char dg[SHA_DIGEST_LENGTH];
  SHA1(ir->raw.data(), ir->raw.size(), dg);
  static const char* hex = "0123456789abcdef";
  std::string key = "impulses/";
  for (int i = 0; i < 4; i++) {
    key += hex[dg[i] >> 4];
    key += hex[dg[i] & 15];
  }
  key += "-" + pn;
  ir->name = xv1IRName(key);
  store()[key] = ir;
  return key;
}

xv1IRP xv1GetIR(const std::string& key) {
  if (key.empty()) return nullptr;
  auto& s = store();
  if (auto it = s.find(key); it != s.end()) return it->second;
  const media::bytes* b = projectMedia ? projectMedia(key) : nullptr;
  if (!b || b->empty()) return nullptr;
  auto ir = std::make_shared<xv1IR>();
  bool cut = false;
  if (!xv1DecodeIR(*b, *ir, cut).empty()) return nullptr;
  ir->raw = *b;
  ir->name = xv1IRName(key);
  s[key] = ir;
  return ir;
}

void clearImpulses() { store().clear(); }

base::ObjP xv1PackFiles(song::pack& p, const base::Obj& s) {
  auto same = std::make_shared<base::Obj>(s);
  const base::Value* v = s.find("ir");
  const std::string* key = v ? v->str() : nullptr;
  if (!key || key->empty()) return same;
  xv1IRP ir = xv1GetIR(*key);
  if (!ir || ir->raw.empty()) return same;
  // One buffer per impulse for as long as the impulse lives: the archive writer keeps what it
  // deflated by buffer, so a save after a save deflates an unchanged impulse no more.
  static std::map<const xv1IR*, std::pair<std::weak_ptr<xv1IR>, song::bytesP>> held;
  std::erase_if(held, [](auto& e) { return e.second.first.expired(); });
  auto& slot = held[ir.get()];
  if (!slot.second) slot = {ir, std::make_shared<const song::bytes>(ir->raw)};
  const std::string path = p.impulse(*key, slot.second);
  if (path == *key) return same;
  for (auto& [k, x] : same->kv)
    if (k == "ir") x = base::Value(path);
  return same;
}
size_t impulseCount() { return store().size(); }

void impulse(std::vector<packEntry>& files, const base::Obj& settings) {
  const base::Value* v = settings.find("ir");
  const std::string* key = v ? v->str() : nullptr;
  if (!key || key->empty()) return;
  xv1IRP ir = xv1GetIR(*key);
  if (!ir) return;
  for (const auto& f : files)
    if (f.path == *key) return;
  files.push_back({*key, ir->raw});
}

namespace {

// Multiplies the last F frames by a half-cosine fade so that the last frame is 0.
void fadeOut(std::vector<std::vector<float>>& ch, double r) {
  for (auto& c : ch) {
    int64_t L = int64_t(c.size());
    int64_t F = int64_t(std::floor(std::min(double(L) / 8, 0.05 * r)));
    for (int64_t j = 0; j < F; j++) c[size_t(L - 1 - j)] *= float(0.5 - 0.5 * std::cos(M_PI * double(j) / double(F)));
  }
}

void finite(std::vector<std::vector<float>>& ch) {
  for (auto& c : ch)
    for (float& x : c)
      if (!std::isfinite(x)) x = 0;
}

}  // namespace

std::vector<std::vector<float>> xv1Hold(const std::vector<std::vector<float>>& ch, int64_t E, double r, double T) {
  if (ch.empty()) return ch;
  int64_t N = int64_t(ch[0].size());
  int64_t m = int64_t(std::floor(std::min(double(N), T * r)));
  int64_t z = int64_t(std::floor(std::max(0.05 * r, double(m) / 5)));
  int64_t e = std::min<int64_t>(N, int64_t(std::floor(std::max(double(z) + 0.1 * r, 3.0 * double(m) / 5))));
  if (e - z < int64_t(std::floor(0.02 * r))) {
    z = 0;
    e = N;
  }
  int64_t l = e - z;
  if (l < 64) return ch;
  int64_t b = int64_t(std::floor(std::max(16.0, 0.01 * r)));
  int64_t nb = (l + b - 1) / b;
  std::vector<double> lev(size_t(nb), 0.0);
  for (int64_t i = 0; i < nb; i++) {
    double s = 0;
    int64_t cnt = 0;
    for (int64_t j = i * b; j < std::min(l, (i + 1) * b); j++)
      for (const auto& c : ch) {
        s += double(c[size_t(z + j)]) * c[size_t(z + j)];
        cnt++;
      }
    lev[size_t(i)] = cnt ? std::sqrt(s / double(cnt)) : 0;
  }
  double L0 = lev[0];
  auto env = [&](int64_t j) {
    double p = double(j) / double(b) - 0.5;
    if (p <= 0) return lev[0];
    if (p >= double(nb - 1)) return lev[size_t(nb - 1)];
    int64_t k = int64_t(std::floor(p));
    double f = p - double(k);
    return lev[size_t(k)] + f * (lev[size_t(k + 1)] - lev[size_t(k)]);
  };
  std::vector<std::vector<double>> flat(ch.size(), std::vector<double>(size_t(l)));
  for (int64_t j = 0; j < l; j++) {
    double div = std::max(env(j), 0.001 * L0 + 1e-9);
    for (size_t c = 0; c < ch.size(); c++) flat[c][size_t(j)] = L0 * ch[c][size_t(z + j)] / div;
  }
  int64_t g = int64_t(std::floor(std::min(double(l), 0.2 * r)));
  g -= g % 2;
  std::vector<std::vector<double>> acc(ch.size(), std::vector<double>(size_t(std::max<int64_t>(E, 0)), 0.0));
  if (g >= 2) {
    // The grains' places from a generator of this render's own, started alike every time: the
    // same impulse and settings hold the same room however many rooms were held before (the
    // song's automation rebuilds it, and live play may have rebuilt it any number of times).
    std::mt19937_64 grainRng(0x9e3779b97f4a7c15ull);
    std::vector<double> w(static_cast<size_t>(g), 0.0);
    for (int64_t i = 0; i < g; i++) w[size_t(i)] = std::sin(M_PI * (double(i) + 0.5) / double(g));
    for (int64_t p = z - g / 2; p < E; p += g / 2) {
      int64_t o = 0;
      if (g < l) o = std::uniform_int_distribution<int64_t>(0, l - g)(grainRng);
      for (int64_t i = 0; i < g; i++) {
        int64_t t = p + i;
        if (t < z || t >= E) continue;
        double k = std::pow(10.0, -3.0 * double(t - z) / (20 * r)) * w[size_t(i)];
        for (size_t c = 0; c < ch.size(); c++) acc[c][size_t(t)] += k * flat[c][size_t(o + i)];
      }
    }
  }
  int64_t X = int64_t(std::floor(0.01 * r));
  std::vector<std::vector<float>> out(ch.size(), std::vector<float>(size_t(std::max<int64_t>(E, 0)), 0.f));
  for (size_t c = 0; c < ch.size(); c++)
    for (int64_t t = 0; t < E; t++) {
      double in = t < N ? ch[c][size_t(t)] : 0;
      double v;
      if (t < z) v = in;
      else if (t - z < X && t < N) {
        double f = double(t - z) / double(X);
        v = in * (1 - f) + acc[c][size_t(t)] * f;
      } else v = acc[c][size_t(t)];
      out[c][size_t(t)] = float(v);
    }
  return out;
}

std::vector<std::vector<float>> xv1Render(const xv1IR& ir, bool freeze, double r, double c, double dk, double h) {
  std::vector<std::vector<float>> ch;
  size_t maxOut = size_t(std::max(1.0, std::floor(10 * r)));
  size_t use = size_t(std::ceil(ir.sr * 10 / c)) + 16;
  for (const auto& src : ir.ch) {
    std::vector<float> part(src.begin(), src.begin() + std::min(use, src.size()));
    std::vector<float> res = media::resample(std::move(part), ir.sr, c * r);
    if (res.size() > maxOut) res.resize(maxOut);
    if (res.empty()) res.assign(1, 0.f);
    ch.push_back(std::move(res));
  }
  if (ch.empty()) ch.assign(1, std::vector<float>(1, 0.f));
  size_t L = ch[0].size();
  for (auto& x : ch) x.resize(L, 0.f);
  double Rs = ir.rt * c;
  if (!freeze) {
    size_t L2 = std::min(L, size_t(std::ceil(r * (1.5 * dk * Rs + 0.1))));
    double q = std::pow(10.0, (1 / Rs - 1 / (dk * Rs)) * 3 / r);
    for (auto& x : ch) {
      double g = 1;
      for (size_t j = 0; j < L2; j++) {
        x[j] = float(x[j] * g);
        g = std::min(16.0, g * q);
      }
      x.resize(L2);
    }
  }
  for (auto& x : ch) {
    double y = 0, a = 0;
    for (size_t j = 0; j < x.size(); j++) {
      if (j % 32 == 0) {
        double f = std::min(h + (20000 - h) * std::exp(-4.0 * double(j) / r), 0.45 * r);
        a = std::exp(-2 * M_PI * f / r);
      }
      y = a * y + (1 - a) * x[j];
      if (std::fabs(y) < 1e-30) y = 0;
      x[j] = float(y);
    }
  }
  if (freeze) ch = xv1Hold(ch, int64_t(std::floor(10 * r)), r, Rs);
  // The fade covers the end of what is played: after the hold that is the 10 s loop, not the
  // length the impulse had before it.
  fadeOut(ch, r);
  if (ch.size() == 1) ch.push_back(ch[0]);
  finite(ch);
  return ch;
}

std::vector<std::vector<float>> xv1Room(double rate, double size, double decay, double damp, bool freeze,
                                        const std::function<double()>& rnd) {
  double RT = freeze ? 20 : 0.3 * std::pow(30.0, decay);
  double L = std::min(10.0, 1.1 * RT + 0.1);
  size_t N = size_t(std::floor(rate * L));
  double w = 0.008 + 0.08 * size;
  double h = 1000 * std::pow(16.0, damp);
  std::vector<std::vector<float>> ch(2, std::vector<float>(N, 0.f));
  // The damping glide e^(-6t) and the level 10^(-3t/RT) step by one factor a frame (in double
  // their drift over ten seconds stays near 1e-10): rebuilt while a size or decay is automated,
  // the room costs the main thread a fraction of what a power and two exponentials a frame did.
  const double glide = std::exp(-6 / rate), fall = std::pow(10.0, -3 / (RT * rate));
  const double wn = 2 * M_PI / rate;
  for (int c = 0; c < 2; c++) {
    double m = 0, e6 = 1, lv = 1;
    auto& x = ch[size_t(c)];
    for (size_t j = 0; j < N; j++) {
      double t = double(j) / rate;
      double a = std::exp(-wn * (h + (18000 - h) * e6));
      m = a * m + (1 - a) * (2 * rnd() - 1);
      x[j] = float(lv * m * std::min(1.0, t / w) * 0.5);
      e6 *= glide;
      lv *= fall;
    }
    for (int k = 0; k < 10; k++) {
      size_t f = size_t(std::floor(rate * w * (k + 0.8 * rnd()) / 10));
      double s = c == 0 ? 1 : -1;
      if (rnd() < 0.5) s = -s;
      if (f < N) x[f] += float(std::pow(0.82, k) * 0.8 * s);
    }
  }
  // The frozen room is cut at 10 s while still loud: fade its end instead of stopping dead.
  if (freeze) fadeOut(ch, rate);
  return ch;
}

}  // namespace timefx
