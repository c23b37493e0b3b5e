// The drum synth's saved forms: the kit as JSON and the dropped samples as base64 16-bit PCM, and
// the repairs that keep a hostile saved state from reaching the engine.
#include <cmath>
#include <cstring>

#include "base/json.h"
#include "builtin/drums/drums.h"

namespace drums {

namespace {

// Writes the separating comma itself unless first is set, so it can follow any earlier field of
// the object.
void num(std::string& o, const char* key, double v, bool first = false) {
  if (!first) o += ',';
  o += '"';
  o += key;
  o += "\":";
  o += base::jsNum(v);
}

// Begins with a comma, so it cannot be the first field of an object.
void curve(std::string& o, const char* key, const xd8Curve& c) {
  o += ",\"";
  o += key;
  o += "\":[";
  for (size_t j = 0; j < kPts; j++) {
    if (j) o += ',';
    o += base::jsNum(c[j]);
  }
  o += ']';
}

// The key names must match those in readVoice. A renamed number would silently fall back to the
// built-in value on load, and a renamed curve would make the whole kit fail.
void voiceJSON(std::string& o, const xd8V& v) {
  o += '{';
  num(o, "Model", v.Model, true);
  num(o, "Wave", v.Wave);
  num(o, "Sq", v.Sq);
  num(o, "F", v.F);
  num(o, "Len", v.Len);
  num(o, "Nf", v.Nf);
  num(o, "Nq", v.Nq);
  num(o, "Nmode", v.Nmode);
  num(o, "Lvl", v.Lvl);
  curve(o, "Pe", v.Pe);
  curve(o, "Ae", v.Ae);
  curve(o, "Ne", v.Ne);
  o += ",\"Smp\":";
  base::jsStr(o, v.Smp);
  o += ",\"Name\":";
  base::jsStr(o, v.Name);
  num(o, "Slen", v.Slen);
  o += '}';
}

void kitOut(std::string& o, const char* key, const xd8Kit& k) {
  o += '"';
  o += key;
  o += "\":[";
  for (size_t i = 0; i < kVoices; i++) {
    if (i) o += ',';
    voiceJSON(o, k[i]);
  }
  o += ']';
}

// A finite number under the key, else the fallback.
double numOr(const base::Obj& o, const char* key, double fb) {
  const base::Value* v = o.find(key);
  if (!v) return fb;
  if (const double* d = v->num(); d && std::isfinite(*d)) return *d;
  // Whole numbers can be held as integers and not as doubles, so both forms are tried before the
  // fallback.
  if (const int64_t* i = v->integer()) return double(*i);
  return fb;
}

// Drops the fraction and then clamps: with a range of 0 to 4, 3.9 gives 3 and 12 gives 4. The
// clamp is done on the double because converting a huge one to int is undefined.
int intOr(const base::Obj& o, const char* key, int fb, int lo, int hi) {
  double d = numOr(o, key, fb);
  return int(std::clamp(std::trunc(d), double(lo), double(hi)));
}

// Fills c as it reads, so a false return can leave it half written; the callers then give up the
// whole kit.
bool readCurve(const base::Obj& o, const char* key, xd8Curve& c) {
  const base::Value* v = o.find(key);
  base::List* l = v ? v->list() : nullptr;
  if (!l || l->size() != kPts) return false;
  for (size_t j = 0; j < kPts; j++) {
    const double* d = (*l)[j].num();
    if (!d) return false;
    c[j] = std::isfinite(*d) ? std::clamp(*d, 0.0, 1.0) : 0;
  }
  return true;
}

// A missing key or a value that is not text gives an empty string. The limit counts bytes, not
// characters.
std::string strOr(const base::Obj& o, const char* key, size_t most) {
  const base::Value* v = o.find(key);
  const std::string* s = v ? v->str() : nullptr;
  return s ? cutUtf8(*s, most) : std::string();
}

// Starts from the built-in voice, so a missing number is harmless. The three curves are required:
// a missing one, or one of the wrong length, rejects the voice and with it the kit.
bool readVoice(const base::Value& val, const xd8V& builtin, xd8V& v) {
  const base::Obj* o = val.obj();
  if (!o) return false;
  v = builtin;
  if (!readCurve(*o, "Pe", v.Pe) || !readCurve(*o, "Ae", v.Ae) || !readCurve(*o, "Ne", v.Ne)) return false;
  v.Model = intOr(*o, "Model", builtin.Model, 0, 4);
  v.Wave = intOr(*o, "Wave", builtin.Wave, 0, 2);
  v.Sq = intOr(*o, "Sq", builtin.Sq, 2, 6);
  v.Nmode = intOr(*o, "Nmode", builtin.Nmode, 0, 2);
  // Pitch and filter are raised to 1 Hz so that the geometric blend has positive ends; the top
  // bound only keeps every derived number finite.
  v.F = std::clamp(numOr(*o, "F", builtin.F), 1.0, 1e6);
  v.Nf = std::clamp(numOr(*o, "Nf", builtin.Nf), 1.0, 1e6);
  v.Len = std::clamp(numOr(*o, "Len", builtin.Len), 0.02, 2.0);
  v.Nq = std::clamp(numOr(*o, "Nq", builtin.Nq), 0.0, 1.0);
  v.Lvl = std::clamp(numOr(*o, "Lvl", builtin.Lvl), 0.0, 2.0);
  // The same limit as the id in smpLoad, so an overlong id is cut alike on both sides and still
  // finds its sample.
  v.Smp = strOr(*o, "Smp", 64);
  v.Name = strOr(*o, "Name", 64);
  v.Slen = std::clamp(numOr(*o, "Slen", 0), 0.0, 60.0);
  return true;
}

bool readKit(const base::Obj& o, const char* key, const xd8Kit& builtin, xd8Kit& k) {
  const base::Value* v = o.find(key);
  base::List* l = v ? v->list() : nullptr;
  if (!l || l->size() != kVoices) return false;
  for (size_t i = 0; i < kVoices; i++)
    if (!readVoice((*l)[i], builtin[i], k[i])) return false;
  return true;
}

const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the index of c in b64: 'a' is 26 and '0' is 52. The padding sign gives -1 as well, so
// base64Dec handles it before calling this.
int b64Val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A saved kit is about 50 KB; anything far larger is not one of ours.
constexpr size_t kitTextMax = 1 << 20;
// Two seconds at the highest rate a sample may carry, as base64.
constexpr size_t smpTextMax = 2 << 20;

}  // namespace

// The kit names its samples by id alone; getParams saves their audio beside it.
std::string kitJSON(const xd8State& s) {
  std::string o;
  o.reserve(60000);
  o += '{';
  kitOut(o, "A", s.A);
  o += ',';
  kitOut(o, "B", s.B);
  num(o, "M", s.M);
  num(o, "Sel", s.Sel);
  o += '}';
  return o;
}

// The size is checked before parsing, which bounds the work a huge text can cause. Both kits must
// read in full or nothing is returned.
std::optional<xd8State> parseKit(const std::string& text) {
  if (text.size() > kitTextMax) return std::nullopt;
  auto [v, ok] = base::parseJSON(text);
  const base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return std::nullopt;
  xd8State s;
  if (!readKit(*o, "A", xd8KitA(), s.A) || !readKit(*o, "B", xd8KitB(), s.B)) return std::nullopt;
  double m = numOr(*o, "M", 0);
  s.M = std::clamp(m, 0.0, 1.0);
  double sel = numOr(*o, "Sel", 0);
  // A selection out of range goes to the first voice and not to the nearest one: 9 gives 0, while
  // 2.7 gives 2.
  s.Sel = sel >= 0 && sel <= 7 ? int(sel) : 0;
  return s;
}

// Three bytes become four characters, and a remainder of one or two bytes is padded with "=". The
// single byte 0x4D gives "TQ==".
std::string base64Enc(const uint8_t* p, size_t n) {
  std::string o;
  o.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    o += b64[w >> 18 & 63], o += b64[w >> 12 & 63], o += b64[w >> 6 & 63], o += b64[w & 63];
  }
  if (i + 1 == n) {
    uint32_t w = uint32_t(p[i]) << 16;
    o += b64[w >> 18 & 63], o += b64[w >> 12 & 63], o += "==";
  } else if (i + 2 == n) {
    uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
    o += b64[w >> 18 & 63], o += b64[w >> 12 & 63], o += b64[w >> 6 & 63], o += '=';
  }
  return o;
}

// Accepts nothing but whole groups of four from the alphabet, without spaces or line breaks. An
// empty text is valid and gives no bytes; after a false return, out may hold the bytes decoded so
// far.
bool base64Dec(const std::string& s, std::vector<uint8_t>& out) {
  out.clear();
  if (s.size() % 4) return false;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      char c = s[i + size_t(k)];
      if (c == '=') {
        // Padding only in the last group's last two places, and nothing after it.
        if (i + 4 != s.size() || k < 2) return false;
        pad++;
        v[k] = 0;
        continue;
      }
      // Refuses a character that follows padding within the group, as in "TQ=A".
      if (pad) return false;
      v[k] = b64Val(c);
      if (v[k] < 0) return false;
    }
    uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(uint8_t(w >> 16));
    // Each padding sign takes away one byte: "TQ==" yields just the top byte, 0x4D.
    if (pad < 2) out.push_back(uint8_t(w >> 8));
    if (pad < 1) out.push_back(uint8_t(w));
  }
  return true;
}

// Looks at the first byte to be cut off. If it continues a character, the cut moves back to where
// that character starts, so none is split: "abé" takes four bytes, and cut to three it gives "ab".
std::string cutUtf8(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t k = n;
  while (k > 0 && (uint8_t(s[k]) & 0xC0) == 0x80) k--;
  return s.substr(0, k);
}

std::string smpSave(const std::string& id, const std::string& name, const xd8Smp& s) {
  // Keeps every step-th point to shrink the text: 48000 Hz gives a step of 2 and a saved rate of
  // 24000. Rates under 44100 keep all their points.
  size_t step = size_t(std::max(1.0, std::floor(s.sr / 22050)));
  size_t count = s.x.size() / step;
  std::vector<uint8_t> bytes(count * 2);
  for (size_t k = 0; k < count; k++) {
    double p = s.x[k * step];
    // Rounded to the nearest, halves away from zero: a load then a save gives the same points.
    double q = std::isfinite(p) ? std::round(std::clamp(32767 * p, -32767.0, 32767.0)) : 0;
    auto w = uint16_t(int16_t(q));
    // Low byte first, as smpLoad puts them together.
    bytes[2 * k] = uint8_t(w & 0xFF);
    bytes[2 * k + 1] = uint8_t(w >> 8);
  }
  std::string o = "{\"Id\":";
  base::jsStr(o, id);
  o += ",\"Name\":";
  base::jsStr(o, name);
  o += ",\"Sr\":";
  // The rate is divided by the same step, so the sample keeps its length and pitch when loaded.
  o += base::jsNum(s.sr / double(step));
  o += ",\"Data\":\"";
  o += base64Enc(bytes.data(), bytes.size());
  o += "\"}";
  return o;
}

std::optional<smpEntry> smpLoad(const std::string& text) {
  // The extra 4096 leaves room for the id, the name and the rate around the audio text.
  if (text.size() > smpTextMax + 4096) return std::nullopt;
  auto [v, ok] = base::parseJSON(text);
  const base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return std::nullopt;
  auto [id, idOK] = o->Str("Id");
  auto [data, dataOK] = o->Str("Data");
  auto [sr, srOK] = o->Num("Sr");
  // The name may be missing; the id, the rate and the audio may not.
  if (!idOK || id.empty() || !dataOK || !srOK) return std::nullopt;
  // A rate outside what a sample can have would move the read position backwards or by huge steps.
  if (!std::isfinite(sr) || sr < 1000 || sr > 192000) return std::nullopt;
  std::vector<uint8_t> bytes;
  if (!base64Dec(data, bytes) || bytes.size() < 4) return std::nullopt;
  smpEntry e;
  e.id = cutUtf8(id, 64);
  e.name = cutUtf8(o->Str("Name").first, 64);
  e.smp.sr = sr;
  // Caps the audio at two seconds plus two points, 48002 at 24000 Hz, whatever the text holds. An
  // odd last byte is dropped by the division.
  size_t pts = std::min(bytes.size() / 2, size_t(std::ceil(2 * sr)) + 2);
  e.smp.x.resize(pts);
  for (size_t k = 0; k < pts; k++) {
    // The cast brings back the sign: bytes FF FF make 65535, which becomes -1.
    auto w = int16_t(uint16_t(bytes[2 * k] | bytes[2 * k + 1] << 8));
    e.smp.x[k] = float(w / 32767.0);
  }
  return e;
}

}  // namespace drums
