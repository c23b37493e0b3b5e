// SFZ import: the text read into regions (comments, "#define" macros, the header levels and 29
// known opcodes), each region's sample found among the given files or below the SFZ's folder on
// disk, regions made zones, and the report and tip texts. Any thread: it touches only its
// arguments and, for an SFZ picked from disk, files below that SFZ's own folder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "builtin/samplers/multisample.h"

namespace samplers {

std::atomic<size_t> xmDiskNames{100000};

namespace {

const std::vector<std::string>& known() {
  static const std::vector<std::string> k = {
      "sample",        "lokey",        "hikey",         "key",           "pitch_keycenter", "lovel",
      "hivel",         "loop_mode",    "loopmode",      "loop_type",     "loop_start",      "loop_end",
      "loopstart",     "loopend",      "loop_crossfade", "tune",         "transpose",       "volume",
      "pan",           "offset",       "seq_length",    "seq_position",  "ampeg_attack",    "ampeg_decay",
      "ampeg_sustain", "ampeg_release", "default_path", "note_offset",   "octave_offset"};
  return k;
}
bool isKnown(const std::string& n) {
  for (auto& k : known())
    if (k == n) return true;
  return false;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\n\r\f\v");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> fields(const std::string& s) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!cur.empty()) f.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) f.push_back(cur);
  return f;
}

void setOp(xmSfzRegion& r, const std::string& k, const std::string& v) {
  for (auto& [n, x] : r.op)
    if (n == k) {
      x = v;
      return;
    }
  r.op.emplace_back(k, v);
}

bool wordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool nameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// One match of the finder: a header "<name>" or an opcode "name=".
struct found {
  size_t at = 0, end = 0;
  bool header = false;
  std::string name;
};

// The next match at or after i; none past the end.
std::optional<found> nextMatch(const std::string& s, size_t i) {
  size_t n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == '<') {
      size_t j = i + 1;
      while (j < n && nameChar(s[j])) j++;
      if (j > i + 1 && j < n && s[j] == '>') return found{i, j + 1, true, s.substr(i + 1, j - i - 1)};
      i++;
      continue;
    }
    if (wordChar(c)) {
      size_t j = i;
      while (j < n && wordChar(s[j])) j++;
      if (j < n && s[j] == '=') return found{i, j + 1, false, s.substr(i, j - i)};
      i = j;
      continue;
    }
    i++;
  }
  return std::nullopt;
}

}  // namespace

const std::string* xmSfzRegion::get(const std::string& k) const {
  for (auto& [n, v] : op)
    if (n == k) return &v;
  return nullptr;
}

xmSfzText xmParseSfz(std::string text) {
  xmSfzText out;
  std::replace(text.begin(), text.end(), '\r', '\n');
  // Block comments, in one pass: an unterminated one ends the text.
  {
    std::string t;
    t.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
      size_t a = text.find("/*", i);
      if (a == std::string::npos) {
        t.append(text, i, std::string::npos);
        break;
      }
      t.append(text, i, a - i);
      size_t b = text.find("*/", a + 2);
      if (b == std::string::npos) break;
      t += ' ';
      i = b + 2;
    }
    text.swap(t);
  }
  std::vector<std::pair<std::string, std::string>> macros;
  std::string kept;
  kept.reserve(text.size());
  size_t ls = 0;
  while (ls <= text.size()) {
    size_t le = text.find('\n', ls);
    if (le == std::string::npos) le = text.size();
    std::string line = text.substr(ls, le - ls);
    ls = le + 1;
    if (size_t c = line.find("//"); c != std::string::npos) line.resize(c);
    std::string tl = trim(line);
    if (tl.size() > 6 && tl.rfind("#define", 0) == 0) {
      auto f = fields(tl);
      if (f.size() >= 3) {
        bool again = false;
        for (auto& [n, v] : macros)
          if (n == f[1]) v = f[2], again = true;
        if (!again) macros.emplace_back(f[1], f[2]);
      }
    } else if (!tl.empty() && tl[0] == '#') {
      out.ignored[fields(tl)[0]]++;
    } else {
      kept += line;
      kept += '\n';
    }
    if (le == text.size()) break;
  }
  // Longest name first; each macro one pass over the text, and one whose pass would take the
  // text past the limit stays as written (a chain of doubling macros grows without end).
  std::stable_sort(macros.begin(), macros.end(), [](auto& a, auto& b) { return a.first.size() > b.first.size(); });
  for (auto& [name, val] : macros) {
    if (name.empty()) continue;
    size_t count = 0;
    for (size_t p = kept.find(name); p != std::string::npos; p = kept.find(name, p + name.size())) count++;
    if (!count) continue;
    if (val.size() > name.size() && kept.size() + count * (val.size() - name.size()) > xmSfzMax) {
      out.ignored[name]++;
      continue;
    }
    std::string t;
    t.reserve(kept.size() + (val.size() > name.size() ? count * (val.size() - name.size()) : 0));
    size_t i = 0;
    for (size_t p = kept.find(name); p != std::string::npos; p = kept.find(name, i)) {
      t.append(kept, i, p - i);
      t += val;
      i = p + name.size();
    }
    t.append(kept, i, std::string::npos);
    kept.swap(t);
  }
  // The levels.
  xmSfzRegion glob, master, group, region;
  enum { none, inGlobal, inMaster, inGroup, inRegion, inControl, skipped } level = none;
  bool open = false;
  // A level's own opcodes override the levels above it, and "key" is shorthand for lokey, hikey
  // and pitch_keycenter at its own level: a region's key= beats its group's lokey (libraries put
  // the key range on the group and one key on each region). Merging the opcodes flat let the
  // group's range win over the region's key.
  auto flush = [&] {
    if (!open) return;
    xmSfzRegion m;
    for (auto* src : {&glob, &master, &group, &region}) {
      if (const std::string* k = src->get("key"); k && !k->empty())
        for (const char* three : {"lokey", "hikey", "pitch_keycenter"})
          if (!src->get(three)) setOp(m, three, *k);
      for (auto& [k, v] : src->op) setOp(m, k, v);
    }
    out.regions.push_back(std::move(m));
    open = false;
  };
  auto m = nextMatch(kept, 0);
  while (m) {
    auto nx = nextMatch(kept, m->end);
    if (m->header) {
      flush();
      std::string h = lower(m->name);
      if (h == "global") glob = {}, master = {}, group = {}, level = inGlobal;
      else if (h == "master") master = {}, group = {}, level = inMaster;
      else if (h == "group") group = {}, level = inGroup;
      else if (h == "control") level = inControl;
      else if (h == "region") region = {}, open = true, level = inRegion;
      else out.ignored["<" + h + ">"]++, level = skipped;
    } else {
      std::string k = lower(m->name);
      size_t vend = nx ? nx->at : kept.size();
      std::string v = trim(kept.substr(m->end, vend - m->end));
      if (k != "sample" && k != "default_path") {
        auto f = fields(v);
        v = f.empty() ? "" : f[0];
      }
      if (level != none && level != skipped) {
        if (!isKnown(k)) {
          out.ignored[k]++;
        } else {
          xmSfzRegion* dst = level == inGlobal ? &glob
                             : level == inMaster ? &master
                             : level == inGroup  ? &group
                             : level == inRegion ? &region
                                                 : &out.control;
          setOp(*dst, k, v);
        }
      }
    }
    m = std::move(nx);
  }
  flush();
  return out;
}

std::pair<int, bool> xmKey(const std::string& tin) {
  std::string t = lower(trim(tin));
  if (t.empty()) return {0, false};
  size_t i = 0;
  bool neg = false;
  if (t[0] == '-' || t[0] == '+') neg = t[0] == '-', i = 1;
  if (i < t.size() && std::all_of(t.begin() + long(i), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t v = 0;
    for (size_t k = i; k < t.size(); k++) v = std::min<int64_t>(v * 10 + (t[k] - '0'), 1000000);
    return {int(neg ? -v : v), true};
  }
  if (t[0] < 'a' || t[0] > 'g') return {0, false};
  static const int letters[7] = {9, 11, 0, 2, 4, 5, 7};  // a..g
  int v = letters[t[0] - 'a'];
  size_t j = 1;
  if (j < t.size() && (t[j] == '#' || t[j] == 'b')) v += t[j] == '#' ? 1 : -1, j++;
  bool oneg = false;
  if (j < t.size() && t[j] == '-') oneg = true, j++;
  if (j >= t.size()) return {0, false};
  int64_t o = 0;
  for (size_t k = j; k < t.size(); k++) {
    if (t[k] < '0' || t[k] > '9') return {0, false};
    o = std::min<int64_t>(o * 10 + (t[k] - '0'), 100000);
  }
  return {int(v + 12 * (oneg ? -o : o) + 12), true};
}

std::pair<double, bool> xmNum(const xmSfzRegion& r, const std::string& k) {
  const std::string* v = r.get(k);
  if (!v || v->empty()) return {0, false};
  const char* s = v->c_str();
  char* e = nullptr;
  double d = std::strtod(s, &e);
  // Only numbers count: "nan", "inf" and values past a double are no value at all.
  if (e == s || *e != 0 || !std::isfinite(d)) return {0, false};
  return {d, true};
}

namespace {

// The path with "." and ".." resolved ("a/../b" is "b"); leading ".." stay.
std::string clean(const std::string& p) {
  std::vector<std::string> parts;
  std::string cur;
  bool abs = !p.empty() && p[0] == '/';
  auto push = [&] {
    if (cur.empty() || cur == ".") {
    } else if (cur == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back("..");
    } else {
      parts.push_back(cur);
    }
    cur.clear();
  };
  for (char c : p) {
    if (c == '/') push();
    else cur += c;
  }
  push();
  std::string o = abs ? "/" : "";
  for (size_t i = 0; i < parts.size(); i++) o += (i ? "/" : "") + parts[i];
  return o.empty() ? "." : o;
}

std::string lastOf(const std::string& p) {
  size_t b = p.rfind('/');
  return b == std::string::npos ? p : p.substr(b + 1);
}

constexpr uintmax_t diskCap = uintmax_t(1) << 30;

// Each real folder's names by lower case, listed once per load: a library with thousands of
// missing samples beside thousands of files would otherwise list the folder once per name, and one
// with many links to a large folder (or many spellings of its path) once per link. Only the names
// some region's path asks for are kept (`want`, every element of every path, by lower case), and a
// listing reads at most `xmDiskNames` entries of a folder.
// Mended: the bound was on the names kept over all folders, so a large sibling folder listed first
// used it up and "sub/kick.wav" was missing though "sub/KICK.WAV" was there.
struct diskIndex {
  std::map<std::string, std::map<std::string, std::string>> dirs;  // by real path
  std::set<std::string> want;

  // The entry of dir whose lower-case name is `name`, as dir joined with its name on disk.
  bool find(const std::filesystem::path& dir, const std::string& name, std::filesystem::path& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    if (ec) return false;
    auto [d, fresh] = dirs.try_emplace(real.string());
    if (fresh) {
      const size_t most = xmDiskNames.load(std::memory_order_relaxed);
      size_t read = 0;
      for (auto it = fs::directory_iterator(real, ec); !ec && it != fs::directory_iterator() && read < most;
           it.increment(ec), read++) {
        std::string n = it->path().filename().string();
        if (std::string k = lower(n); want.count(k)) d->second.try_emplace(std::move(k), std::move(n));
      }
    }
    auto f = d->second.find(name);
    if (f == d->second.end()) return false;
    out = dir / f->second;
    return true;
  }
};

// The file at base/rel on disk, rel taken only when it stays below base: no absolute path, no
// drive letter, no NUL, no ".." that climbs out, and no link whose target lies outside. A name
// not found as written is looked for regardless of case, one element at a time.
std::shared_ptr<const std::vector<uint8_t>> fromDisk(diskIndex& idx, const std::string& baseDir,
                                                     const std::string& rel) {
  namespace fs = std::filesystem;
  if (baseDir.empty() || rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) return nullptr;
  if (rel.size() >= 2 && rel[1] == ':') return nullptr;
  std::string c = clean(rel);
  if (c == "." || c == ".." || c.rfind("../", 0) == 0) return nullptr;
  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::path(baseDir), ec);
  if (ec) return nullptr;
  fs::path at = root;
  size_t i = 0;
  while (i <= c.size()) {
    size_t j = c.find('/', i);
    if (j == std::string::npos) j = c.size();
    std::string part = c.substr(i, j - i);
    i = j + 1;
    fs::path next = at / part;
    if (!fs::exists(next, ec) && !idx.find(at, lower(part), next)) return nullptr;
    at = next;
    if (j == c.size()) break;
  }
  fs::path real = fs::canonical(at, ec);
  if (ec) return nullptr;
  auto rs = real.string(), bs = root.string();
  if (rs.size() <= bs.size() || rs.compare(0, bs.size(), bs) != 0 || (bs.back() != '/' && rs[bs.size()] != '/'))
    return nullptr;
  if (!fs::is_regular_file(real, ec)) return nullptr;
  uintmax_t size = fs::file_size(real, ec);
  if (ec || size > diskCap) return nullptr;
  std::ifstream f(real, std::ios::binary);
  if (!f) return nullptr;
  auto b = std::make_shared<std::vector<uint8_t>>(size_t(size));
  f.read(reinterpret_cast<char*>(b->data()), std::streamsize(size));
  if (size_t(f.gcount()) != size) return nullptr;
  return b;
}

int clampKey(int64_t k) { return int(std::clamp<int64_t>(k, 0, 127)); }

}  // namespace

void xmLoadSfz(xmLoad& out, const xmIn& sfz, const std::vector<xmIn>& others, const std::string& baseDir) {
  std::string text = sfz.data ? std::string(sfz.data->begin(), sfz.data->end()) : "";
  xmSfzText t = xmParseSfz(std::move(text));
  // The given files by whole path, by every tail of whole folder names ("b/c.wav" of "a/b/c.wav")
  // and by last name, each the first file in the given order: one pass over the files, one look
  // per region.
  std::map<std::string, const xmIn*> index, tails, names;
  for (auto& f : others) {
    std::string k = lower(xmNorm(f.name));
    index.try_emplace(k, &f);
    tails.try_emplace(k, &f);
    for (size_t b = k.find('/'); b != std::string::npos; b = k.find('/', b + 1)) tails.try_emplace(k.substr(b + 1), &f);
    names.try_emplace(lastOf(k), &f);
  }
  diskIndex disk;
  std::string sn = xmNorm(sfz.name);
  size_t slash = sn.rfind('/');
  std::string folder = slash == std::string::npos ? "." : sn.substr(0, slash);
  auto ctlInt = [&](const std::string& k) {
    auto [v, ok] = xmNum(t.control, k);
    return ok ? int64_t(std::clamp(std::trunc(v), -1000.0, 1000.0)) : int64_t(0);
  };
  int64_t off = ctlInt("note_offset") + 12 * ctlInt("octave_offset");
  const std::string* dp = t.control.get("default_path");
  std::string prefix = dp ? *dp : "";
  // The names the regions looked for below will ask of the folders on disk, before any is listed.
  if (!baseDir.empty()) {
    size_t looked = 0;
    for (const auto& r : t.regions) {
      const std::string* sp = r.get("sample");
      if (!sp || sp->empty() || (*sp)[0] == '*') continue;
      if (++looked > xmMaxZones) break;
      const std::string c = lower(clean(xmNorm(prefix + *sp)));
      for (size_t i = 0; i <= c.size();) {
        size_t j = c.find('/', i);
        if (j == std::string::npos) j = c.size();
        disk.want.insert(c.substr(i, j - i));
        i = j + 1;
      }
    }
  }
  std::map<std::string, xmSmpP> found;  // by lower-case path; null when not found
  std::vector<std::string> missing;
  std::set<std::string> missingSeen;
  std::map<std::string, int64_t>& ign = t.ignored;
  size_t regionZones = 0;
  for (const auto& r : t.regions) {
    const std::string* sp = r.get("sample");
    if (!sp || sp->empty()) continue;
    if ((*sp)[0] == '*') {
      ign["sample=" + *sp]++;
      continue;
    }
    // Regions past the instrument's zones are counted, not looked for: their samples would be
    // found and decoded only to be cut.
    if (++regionZones > xmMaxZones) continue;
    std::string p = xmNorm(prefix + *sp);
    std::string lp = lower(p);
    xmSmpP s;
    if (auto it = found.find(lp); it != found.end()) {
      s = it->second;
    } else {
      const xmIn* hit = nullptr;
      std::string joined = lower(clean(folder + "/" + p));
      if (auto e = index.find(joined); e != index.end()) hit = e->second;
      if (!hit)
        if (auto e = tails.find(lp); e != tails.end()) hit = e->second;
      if (!hit)
        if (auto e = names.find(lastOf(lp)); e != names.end()) hit = e->second;
      std::shared_ptr<const std::vector<uint8_t>> bytes;
      if (hit) bytes = hit->data;
      else if (!baseDir.empty()) bytes = fromDisk(disk, baseDir, p);
      if (bytes) {
        if (auto d = xmDecode(p, bytes)) {
          s = d;
          bool have = false;
          for (auto& x : out.smps) have = have || x->id == s->id;
          if (!have) out.smps.push_back(s);
          else
            for (auto& x : out.smps)
              if (x->id == s->id) s = x;
        }
      }
      found[lp] = s;
      if (!s && missingSeen.insert(xmBase(p)).second) missing.push_back(xmBase(p));
    }
    xmZone z;
    z.Lo = 0, z.Hi = 127, z.VLo = 1, z.VHi = 127, z.Root = 60;
    z.LS = 0.5, z.LE = 1, z.XF = 0.005, z.Loop = 0;
    z.Name = lower(xmBase(p));
    int64_t lo = z.Lo, hi = z.Hi, root = z.Root;
    if (const std::string* k = r.get("key"); k && !k->empty())
      if (auto [v, ok] = xmKey(*k); ok) lo = hi = root = v;
    if (const std::string* k = r.get("lokey"))
      if (auto [v, ok] = xmKey(*k); ok) lo = v;
    if (const std::string* k = r.get("hikey"))
      if (auto [v, ok] = xmKey(*k); ok) hi = v;
    if (const std::string* k = r.get("pitch_keycenter")) {
      if (auto [v, ok] = xmKey(*k); ok) root = v;
      else if (lower(trim(*k)) == "sample" && s && s->root >= 0) root = s->root;
    }
    lo += off, hi += off, root += off;
    int64_t vlo = z.VLo, vhi = z.VHi;
    if (auto [v, ok] = xmNum(r, "lovel"); ok) vlo = int64_t(std::clamp(std::trunc(v), -1e6, 1e6));
    if (auto [v, ok] = xmNum(r, "hivel"); ok) vhi = int64_t(std::clamp(std::trunc(v), -1e6, 1e6));
    double tune = 0;
    if (auto [v, ok] = xmNum(r, "tune"); ok) tune += v;
    if (auto [v, ok] = xmNum(r, "transpose"); ok) tune += 100 * v;
    z.Tune = std::isfinite(tune) ? std::clamp(tune, -9600.0, 9600.0) : 0;
    if (auto [v, ok] = xmNum(r, "volume"); ok) z.Gain = std::clamp(v, -48.0, 24.0);
    if (auto [v, ok] = xmNum(r, "pan"); ok) z.Pan = std::clamp(v / 100, -1.0, 1.0);
    if (auto [v, ok] = xmNum(r, "seq_length"); ok && v > 1) {
      double sl = std::min(std::trunc(v), 100000.0);
      z.Seq = int(sl);
      z.Pos = 1;
      if (auto [p2, ok2] = xmNum(r, "seq_position"); ok2) z.Pos = int(std::trunc(std::clamp(p2, 1.0, sl)));
    }
    if (auto [v, ok] = xmNum(r, "loop_crossfade"); ok) z.XF = std::clamp(v, 0.0, 0.5);
    int mode = -1;
    const std::string* lm = r.get("loop_mode");
    if (!lm || lm->empty()) lm = r.get("loopmode");
    if (lm) {
      std::string x = lower(*lm);
      if (x == "no_loop" || x == "one_shot") mode = 0;
      else if (x == "loop_sustain" || x == "loop_continuous") mode = 1;
    }
    if (s) {
      double N = double(s->frames());
      double st = double(s->ls), en = double(s->le);
      if (auto [v, ok] = xmNum(r, "loop_start"); ok) st = v;
      if (auto [v, ok] = xmNum(r, "loopstart"); ok) st = v;
      if (auto [v, ok] = xmNum(r, "loop_end"); ok) en = v + 1;
      if (auto [v, ok] = xmNum(r, "loopend"); ok) en = v + 1;
      if (mode < 0) mode = st >= 0 && st + 64 < en ? 1 : 0;
      if (st < 0 || st + 64 >= en) {
        if (mode == 1) mode = 0;
      } else {
        z.LS = std::clamp(st / N, 0.0, 1.0);
        z.LE = std::clamp(en / N, 0.0, 1.0);
      }
      if (mode == 1) {
        if (const std::string* lt = r.get("loop_type"); lt && *lt == "alternate") mode = 2;
      }
      if (auto [v, ok] = xmNum(r, "offset"); ok) z.Start = std::clamp(v / N, 0.0, 1.0);
      z.Smp = s->id;
    }
    if (mode > 0) z.Loop = mode;
    z.Lo = clampKey(lo), z.Hi = clampKey(hi);
    if (z.Hi < z.Lo) std::swap(z.Lo, z.Hi);
    z.VLo = clampKey(vlo), z.VHi = clampKey(vhi);
    if (z.VHi < z.VLo) std::swap(z.VLo, z.VHi);
    z.Root = clampKey(root);
    if (!out.amp) {
      std::map<std::string, double> a;
      for (const char* k : {"ampeg_attack", "ampeg_decay", "ampeg_sustain", "ampeg_release"})
        if (auto [v, ok] = xmNum(r, k); ok) a[k] = v;
      if (!a.empty()) out.amp = a;
    }
    out.zones.push_back(std::move(z));
  }
  std::string sb = lower(xmBase(sfz.name));
  std::string nR = std::to_string(t.regions.size());
  out.report = "sfz " + sb + "  " + nR + " regions";
  if (!missing.empty()) out.report += "  " + std::to_string(missing.size()) + " missing";
  if (!ign.empty()) out.report += "  " + std::to_string(ign.size()) + " opcodes ignored";
  out.tip = "read " + nR + " regions from " + lower(lastOf(sn));
  if (!missing.empty()) {
    std::string l;
    for (size_t i = 0; i < missing.size() && i < 8; i++) l += (i ? ", " : "") + missing[i];
    if (missing.size() > 8) l += ", and " + std::to_string(missing.size() - 8) + " more";
    out.tip += ". samples not found: " + l + ". drop the sfz together with them, or its whole folder";
  }
  if (ign.empty()) {
    out.tip += ". every opcode was read";
  } else {
    std::vector<std::pair<std::string, int64_t>> v(ign.begin(), ign.end());
    std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.second > b.second; });
    std::string l;
    for (size_t i = 0; i < v.size(); i++) l += (i ? ", " : "") + v[i].first + " x" + std::to_string(v[i].second);
    out.tip += ". ignored: " + l;
  }
  if (regionZones > xmMaxZones)
    out.tip += ". kept the first " + std::to_string(xmMaxZones) + " of " + std::to_string(regionZones);
}

}  // namespace samplers
