// The project archive: media entry names, the pack, writing and reading the ZIP archive.
#include <zip.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "media/codec.h"
#include "song/project.h"

namespace song {

packLimitsT packLimits;

namespace {

// The extension: from the last "." after the last separator; "" when there is none.
std::string extOf(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos && sep > dot) return "";
  return name.substr(dot);
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool storedRaw(const std::string& name) {
  std::string e = lower(extOf(name));
  return e == ".mp3" || e == ".ogg" || e == ".flac";
}

std::string counter(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// Names an entry may have and still be looked up; anything that could be a path out of the
// archive, or breaks a line, is left out of the entry map.
bool safeEntryName(const std::string& n) {
  if (n.empty() || n[0] == '/' || n[0] == '\\') return false;
  for (char c : n)
    if (c == '\0' || c == '\n' || c == '\r') return false;
  size_t i = 0;
  while (i <= n.size()) {
    size_t j = n.find_first_of("/\\", i);
    if (j == std::string::npos) j = n.size();
    if (n.compare(i, j - i, "..") == 0 && j - i == 2) return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

std::string packName(const std::string& name) {
  std::string ext = extOf(name);
  std::string base = name.substr(0, name.size() - ext.size());
  size_t a = 0, b = base.size();
  while (a < b && std::isspace(static_cast<unsigned char>(base[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(base[b - 1]))) b--;
  std::string out;
  bool gap = false;
  for (size_t i = a; i < b; i++) {
    unsigned char c = static_cast<unsigned char>(base[i]);
    if (std::isspace(c)) {
      gap = true;
      continue;
    }
    if (!(std::isalnum(c) && c < 128) && c != '_' && c != '-') continue;
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += char(c);
  }
  if (out.empty()) out = "audio";
  // The extension keeps only what a clean name may hold, so no separator or dot sneaks in.
  std::string e;
  for (char c : lower(ext))
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128) e += c;
  return e.empty() ? out : out + "." + e;
}

std::string rawNameOf(const std::string& entry) {
  std::string s = entry;
  while (!s.empty() && s.back() == '/') s.pop_back();
  size_t sep = s.rfind('/');
  if (sep != std::string::npos) s = s.substr(sep + 1);
  // Entries carry the archive's counter; dropping it keeps a name from growing a prefix at every
  // save.
  size_t i = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
  if (i > 0 && i < s.size() && s[i] == '-' && i + 1 < s.size()) s = s.substr(i + 1);
  return s;
}

std::string pack::add(const std::string& folder, const std::string& name, bytesP data) {
  n++;
  std::string path = folder + "/" + counter(n) + "-" + packName(name);
  files.push_back({path, std::move(data)});
  named[path] = true;
  return path;
}

bytesP pack::wavOf(const wa::BufferP& b) {
  auto it = wavs.find(b.get());
  if (it != wavs.end()) return it->second.second;
  bytesP w;
  auto c = wavCache.find(b.get());
  if (c != wavCache.end() && c->second.first.lock() == b) w = c->second.second;
  if (!w) {
    // Only a buffer past the format's 4 GB limit fails; it is packed empty rather than cut short.
    bytes out;
    if (!media::encodeWavF32(b->Ch, b->SampleRate, out).empty()) out.clear();
    w = std::make_shared<const bytes>(std::move(out));
  }
  wavs[b.get()] = {b, w};
  return w;
}

std::string pack::audio(const Clip& c) {
  auto hit = byBuf.find(c.audio.get());
  if (hit != byBuf.end()) return hit->second;
  std::string e;
  if (c.raw && !c.raw->empty()) {
    auto r = byRaw.find(c.raw.get());
    if (r != byRaw.end()) {
      e = r->second;
    } else {
      e = add("audio", c.rawName.empty() ? c.name + ".wav" : c.rawName, c.raw);
      byRaw[c.raw.get()] = e;
    }
  } else {
    e = add("audio", c.name + ".wav", wavOf(c.audio));
  }
  byBuf[c.audio.get()] = e;
  return e;
}

std::string pack::rawOnly(const Clip& c) {
  auto r = byRaw.find(c.raw.get());
  if (r != byRaw.end()) return r->second;
  std::string e = add("audio", c.rawName.empty() ? c.name : c.rawName, c.raw);
  byRaw[c.raw.get()] = e;
  return e;
}

std::string pack::buf(const wa::BufferP& b, const std::string& name) {
  auto hit = byBuf.find(b.get());
  if (hit != byBuf.end()) return hit->second;
  std::string e = add("audio", name, wavOf(b));
  byBuf[b.get()] = e;
  return e;
}

std::string pack::impulse(const std::string& name, bytesP data) {
  // Only "impulses/" and a clean name: the text comes from a file and must not name a path.
  std::string last = name;
  size_t sep = last.find_last_of("/\\");
  if (sep != std::string::npos) last = last.substr(sep + 1);
  std::string path = "impulses/" + packName(last);
  if (named.count(path)) return path;
  files.push_back({path, std::move(data)});
  named[path] = true;
  return path;
}

bytes finish(const pack& p, const std::string& json, std::string* err) {
  auto fail = [&](const std::string& why) {
    if (err) *err = why;
    return bytes{};
  };
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!src) return fail("archive: no memory");
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
  if (!z) {
    zip_source_free(src);
    return fail("archive: cannot open writer");
  }
  // The archive lives in the source; keep it past zip_close.
  zip_source_keep(src);
  time_t now = std::time(nullptr);
  auto put = [&](const std::string& name, const void* data, size_t n) {
    zip_source_t* s = zip_source_buffer(z, data, n, 0);
    if (!s) return false;
    zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) {
      zip_source_free(s);
      return false;
    }
    if (zip_set_file_compression(z, zip_uint64_t(i), storedRaw(name) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
      return false;
    return zip_file_set_mtime(z, zip_uint64_t(i), now, 0) == 0;
  };
  bool ok = true;
  for (const auto& f : p.files) {
    static const uint8_t none = 0;
    if (!put(f.path, f.data && !f.data->empty() ? f.data->data() : &none, f.data ? f.data->size() : 0)) {
      ok = false;
      break;
    }
  }
  if (ok) ok = put("project.json", json.data(), json.size());
  if (!ok) {
    zip_discard(z);
    zip_source_free(src);
    return fail("archive: cannot add an entry");
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    zip_source_free(src);
    return fail("archive: cannot write");
  }
  bytes out;
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t len = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    if (len > 0) {
      out.resize(size_t(len));
      if (zip_source_read(src, out.data(), zip_uint64_t(len)) != len) out.clear();
    }
    zip_source_close(src);
  }
  zip_source_free(src);
  if (out.empty()) return fail("archive: cannot read back");
  return out;
}

std::optional<packRead> readPack(const bytes& data) {
  if (data.empty()) return std::nullopt;
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &ze);
  if (!src) return std::nullopt;
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (!z) {
    zip_source_free(src);
    return std::nullopt;
  }
  packRead out;
  zip_int64_t n = zip_get_num_entries(z, 0);
  bool ok = n >= 0 && uint64_t(n) <= packLimits.entries;
  uint64_t total = 0;
  std::string head;
  bool haveHead = false;
  for (zip_int64_t i = 0; ok && i < n; i++) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    std::string name = st.name;
    bool isHead = name == "project.json";
    // The first entry of a name decides, as the project head reader does.
    if (isHead ? haveHead : out.entries.count(name) > 0) continue;
    if (!isHead && !safeEntryName(name)) continue;
    uint64_t cap = isHead ? uint64_t(64) << 20 : std::min(packLimits.entry, packLimits.total - std::min(total, packLimits.total));
    if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) continue;
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
    if (!f) continue;
    // The stated size may lie: read at most one byte past the cap and drop the entry then.
    auto buf = std::make_shared<bytes>();
    bool good = true;
    uint8_t tmp[65536];
    for (;;) {
      zip_int64_t r = zip_fread(f, tmp, sizeof tmp);
      if (r < 0) {
        good = false;
        break;
      }
      if (r == 0) break;
      buf->insert(buf->end(), tmp, tmp + r);
      if (buf->size() > cap) {
        good = false;
        break;
      }
    }
    zip_fclose(f);
    if (!good) continue;
    if (isHead) {
      head.assign(buf->begin(), buf->end());
      haveHead = true;
    } else {
      total += buf->size();
    }
    out.entries[name] = std::move(buf);
  }
  zip_close(z);
  if (!ok || !haveHead) return std::nullopt;
  auto [v, parsed] = base::parseJSON(head);
  if (!parsed || !v.obj()) return std::nullopt;
  out.rec = v.objP();
  const base::Value* app = out.rec->find("app");
  if (!app || !app->str() || *app->str() != "quorvane") return std::nullopt;
  return out;
}

}  // namespace song
