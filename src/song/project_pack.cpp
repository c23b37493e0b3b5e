// The project archive: media entry names, the pack, writing and reading the ZIP archive.
#include <zip.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>

#include "base/safewrite.h"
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
  // open and save ("03-kick.wav" would be stored as "01-03-kick.wav", then "01-01-03-kick.wav", ...).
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
  std::string e = add("audio", name + ".wav", wavOf(b));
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

namespace {

// One entry as it goes into the archive: its method, checksum and stored bytes.
struct zEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  std::shared_ptr<const bytes> stored;  // the deflated bytes; null when stored as they are
};

// Deflated forms of the entries the last archive wrote, by the identity of their bytes, so that
// a save after a save deflates only what changed. The autosave finishes on its own thread while
// the main thread may save, hence the lock.
struct zCached {
  std::weak_ptr<const bytes> data;
  uint32_t crc = 0;
  std::shared_ptr<const bytes> stored;
};
std::mutex zipMu;
std::unordered_map<const bytes*, zCached> zipCache;

using view = std::string_view;

view viewOf(const bytes& b) { return view(reinterpret_cast<const char*>(b.data()), b.size()); }

// Deflates the pieces in order as one body. With `grow`, the output grows with what deflate
// gives (the record's text, mostly notes, shrinks manifold); else it takes the bound of the input
// up front, as audio hardly shrinks and a body growing to its size would be copied as it grows.
bool deflateAll(const std::vector<view>& in, bytes& out, bool grow) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  struct ender {
    z_stream* z;
    ~ender() { deflateEnd(z); }
  } end{&z};
  if (!grow) {
    uint64_t n = 0;
    for (view v : in) n += v.size();
    out.reserve(size_t(deflateBound(&z, uLong(n))) + 16);
  }
  uint8_t chunk[1 << 16];
  int r = Z_OK;
  for (size_t i = 0; i <= in.size() && r != Z_STREAM_END; i++) {
    const bool last = i == in.size();
    const uint8_t* p = last ? nullptr : reinterpret_cast<const uint8_t*>(in[i].data());
    size_t n = last ? 0 : in[i].size();
    do {
      const uInt k = uInt(std::min<size_t>(n, 1u << 30));
      z.next_in = const_cast<Bytef*>(p);
      z.avail_in = k;
      const int flush = last ? Z_FINISH : Z_NO_FLUSH;
      do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        r = deflate(&z, flush);
        if (r == Z_STREAM_ERROR) return false;
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
      } while (z.avail_out == 0 || (last && r != Z_STREAM_END));
      p += k;
      n -= k;
    } while (n > 0);
  }
  return r == Z_STREAM_END;
}

uint32_t crcOf(const std::vector<view>& in) {
  uLong c = crc32(0, nullptr, 0);
  for (view v : in) {
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    size_t n = v.size();
    while (n > 0) {
      uInt k = uInt(std::min<size_t>(n, 1u << 30));
      c = crc32(c, p, k);
      p += k;
      n -= k;
    }
  }
  return uint32_t(c);
}

bytes finishViews(const pack& p, const std::vector<view>& json, std::string* err);

void put16(bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(bytes& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

}  // namespace

bytes finish(const pack& p, const std::string& json, std::string* err) { return finishViews(p, {view(json)}, err); }

bytes finish(const pack& p, const textPieces& json, std::string* err) {
  std::vector<view> v;
  v.reserve(json.size());
  for (const auto& t : json) v.push_back(*t);
  return finishViews(p, v, err);
}

namespace {

bytes finishViews(const pack& p, const std::vector<view>& json, std::string* err) {
  auto fail = [&](const std::string& why) {
    if (err) *err = why;
    return bytes{};
  };
  try {
    // The media entries, then the record, which is never copied whole: its pieces are read where
    // they are (its notes are most of it, and the song keeps their text).
    std::vector<std::pair<std::string, bytesP>> all;
    for (const auto& f : p.files) all.push_back({f.path, f.data ? f.data : std::make_shared<const bytes>()});
    all.push_back({"project.json", nullptr});
    if (all.size() >= 0xffff) return fail("archive: too many entries");
    uint64_t jsonSize = 0;
    for (view v : json) jsonSize += v.size();

    std::unordered_map<const bytes*, zCached> used;
    {
      std::lock_guard<std::mutex> g(zipMu);
      for (auto& [name, data] : all) {
        if (!data) continue;
        auto hit = zipCache.find(data.get());
        if (hit != zipCache.end() && hit->second.data.lock() == data) used[data.get()] = hit->second;
      }
    }
    std::vector<zEntry> es;
    for (auto& [name, data] : all) {
      zEntry e;
      e.name = name;
      e.size = data ? data->size() : jsonSize;
      bool store = storedRaw(name);
      auto hit = data ? used.find(data.get()) : used.end();
      if (hit != used.end() && (hit->second.stored != nullptr) == !store) {
        e.crc = hit->second.crc;
        e.stored = hit->second.stored;
      } else {
        const std::vector<view> body = data ? std::vector<view>{viewOf(*data)} : json;
        e.crc = crcOf(body);
        if (!store) {
          auto d = std::make_shared<bytes>();
          if (!deflateAll(body, *d, !data)) return fail("archive: deflate failed");
          e.stored = d;
        }
        if (data) used[data.get()] = {data, e.crc, e.stored};
      }
      e.method = store ? 0 : 8;
      es.push_back(std::move(e));
    }

    // The modification time in the DOS form the headers hold.
    time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    uint16_t dtime = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    uint16_t ddate = uint16_t(((std::max(tm.tm_year, 80) - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);

    uint64_t total = 22;
    for (size_t i = 0; i < es.size(); i++) {
      const uint64_t csize = es[i].stored ? es[i].stored->size() : es[i].size;
      total += 30 + 46 + 2 * es[i].name.size() + csize;
      if (csize >= 0xffffffffu || es[i].size >= 0xffffffffu) return fail("archive: entry too large");
    }
    if (total >= 0xffffffffu) return fail("archive: too large");
    bytes out;
    out.reserve(size_t(total));
    std::vector<uint32_t> offs;
    for (size_t i = 0; i < es.size(); i++) {
      const zEntry& e = es[i];
      const std::vector<view> body = e.stored ? std::vector<view>{viewOf(*e.stored)}
                                     : all[i].second ? std::vector<view>{viewOf(*all[i].second)}
                                                     : json;
      uint64_t bodySize = 0;
      for (view v : body) bodySize += v.size();
      offs.push_back(uint32_t(out.size()));
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, 0x0800);  // names are UTF-8
      put16(out, e.method);
      put16(out, dtime);
      put16(out, ddate);
      put32(out, e.crc);
      put32(out, uint32_t(bodySize));
      put32(out, uint32_t(e.size));
      put16(out, uint32_t(e.name.size()));
      put16(out, 0);
      out.insert(out.end(), e.name.begin(), e.name.end());
      for (view v : body) out.insert(out.end(), v.begin(), v.end());
    }
    uint32_t cdAt = uint32_t(out.size());
    for (size_t i = 0; i < es.size(); i++) {
      const zEntry& e = es[i];
      uint32_t csize = uint32_t(e.stored ? e.stored->size() : e.size);
      put32(out, 0x02014b50);
      put16(out, (3 << 8) | 20);  // made on a Unix system
      put16(out, 20);
      put16(out, 0x0800);
      put16(out, e.method);
      put16(out, dtime);
      put16(out, ddate);
      put32(out, e.crc);
      put32(out, csize);
      put32(out, uint32_t(e.size));
      put16(out, uint32_t(e.name.size()));
      put16(out, 0);
      put16(out, 0);
      put16(out, 0);
      put16(out, 0);
      put32(out, 0100644u << 16);
      put32(out, offs[i]);
      out.insert(out.end(), e.name.begin(), e.name.end());
    }
    uint32_t cdSize = uint32_t(out.size()) - cdAt;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(es.size()));
    put16(out, uint32_t(es.size()));
    put32(out, cdSize);
    put32(out, cdAt);
    put16(out, 0);
    {
      std::lock_guard<std::mutex> g(zipMu);
      zipCache = std::move(used);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return fail("archive: out of memory");
  }
}

}  // namespace

const char* const packTooLarge = "the project is too large to open";

std::optional<packRead> readPack(const bytes& data, std::string* why) {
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
  struct closer {
    zip_t* z;
    ~closer() { zip_close(z); }
  } close{z};
  packRead out;
  zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0 || uint64_t(n) > packLimits.entries) return std::nullopt;
  // Central entries may all point at one stored body under many names (a file of 19,000 names
  // for one 512 MB entry): entries that agree in check sum, sizes and method are read once and
  // share their bytes, and count once against the total.
  using shape = std::tuple<uint32_t, uint64_t, uint64_t, uint16_t>;
  std::map<shape, bytesP> seen;
  uint64_t total = 0;
  const uint64_t allowed = std::min<uint64_t>(packLimits.total, 4 * uint64_t(data.size()) + packLimits.beyond);
  bytesP head;
  bool haveHead = false;
  for (zip_int64_t i = 0; i < n; i++) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    std::string name = st.name;
    bool isHead = name == "project.json";
    // A later media entry of a name replaces an earlier one. Of "project.json" the first decides:
    // the recent list and the recovery scan read that one (the project head), and a file must not
    // show one project there and open another.
    if (isHead && haveHead) continue;
    if (!isHead && !safeEntryName(name)) continue;
    const bool known = (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_CRC) &&
                       (st.valid & ZIP_STAT_COMP_METHOD);
    const shape key{known ? st.crc : 0, st.size, st.comp_size, known ? st.comp_method : 0};
    if (!isHead && known) {
      auto hit = seen.find(key);
      if (hit != seen.end()) {
        out.entries[name] = hit->second;
        continue;
      }
    }
    const uint64_t room = allowed - std::min(total, allowed);
    uint64_t cap = isHead ? uint64_t(base::packHeadMax) : std::min(packLimits.entry, room);
    // The stated size is the most an entry may inflate to: a body that claims 1 KB and inflates to
    // 2 GB is damaged once it passes 1 KB, not once it has taken the memory.
    if (st.valid & ZIP_STAT_SIZE) {
      if (st.size > cap) {
        out.over += !isHead && st.size <= packLimits.entry;
        // A record past the head's cap is no damage: the file may well be a project, too large.
        if (isHead && why) *why = packTooLarge;
        continue;
      }
      cap = st.size;
    }
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
    if (!f) continue;
    auto buf = std::make_shared<bytes>();
    bool good = true;
    try {
      // Room for what the entry says it holds, as far as its compressed size makes that
      // plausible (deflate gains at most about 1032 to 1), so the bytes are not copied as they grow.
      if (st.valid & ZIP_STAT_SIZE) {
        uint64_t plausible = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size * 1040 + 65536 : 65536;
        buf->reserve(size_t(std::min<uint64_t>(cap, plausible)));
      }
      uint8_t tmp[65536];
      for (;;) {
        // One byte more than the cap is asked for: getting it means the entry is longer than allowed.
        uint64_t room = cap + 1 - std::min<uint64_t>(buf->size(), cap + 1);
        zip_int64_t r = zip_fread(f, tmp, std::min<uint64_t>(sizeof tmp, std::max<uint64_t>(room, 1)));
        if (r < 0) {
          good = false;
          break;
        }
        if (r == 0) break;
        buf->insert(buf->end(), tmp, tmp + r);
        if (buf->size() > cap) {
          // Past the room left (no size stated), it is the total that stops it.
          out.over += !isHead && !(st.valid & ZIP_STAT_SIZE) && cap == room && room < packLimits.entry;
          if (isHead && why && !(st.valid & ZIP_STAT_SIZE)) *why = packTooLarge;
          good = false;
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      zip_fclose(f);
      throw;  // the loader reports it as memory, not as a damaged file
    }
    zip_fclose(f);
    if (!good) continue;
    if (isHead) {
      // The record is all the project takes from it: kept, its text would stay for as long as
      // the project is open, as large as the file's notes.
      head = std::move(buf);
      haveHead = true;
      continue;
    }
    total += buf->size();
    if (known) seen[key] = buf;
    out.entries[name] = std::move(buf);
  }
  if (!haveHead) return std::nullopt;
  // The record is read up to the caps: a list past them is never built (ten clips of two
  // million empty notes, 60 MB of text, took 3 GB parsed whole and then cut).
  std::vector<base::listCap> caps(8);
  caps[0] = {{"tracks"}, projectCaps.channels, SIZE_MAX, true};
  caps[1] = {{"tracks", "*", "slots"}, projectCaps.rows};
  caps[2] = {{"tracks", "*", "slots", "*", "notes"}, projectCaps.notes, projectCaps.allNotes, true};
  caps[3] = {{"tracks", "*", "fx"}, projectCaps.fx, SIZE_MAX, true};
  caps[4] = {{"place"}, projectCaps.channels};
  caps[5] = {{"place", "*"}, projectCaps.blocks, SIZE_MAX, true};
  caps[6] = {{"trackGroups"}, projectCaps.channels};
  caps[7] = {{"tracks", "*", "slots", "*", "a", "warp"}, maxWarp};
  // Each clip's notes go straight into a list of their own as they are parsed, gathered in
  // pieces so that a long list is never copied whole as it grows.
  constexpr size_t piece = 4096;
  std::vector<std::vector<Note>> pieces;
  caps[2].each = [&pieces](base::Value&& e) {
    Note x;
    const base::Obj* o = e.obj();
    if (!o || !noteFrom(*o, x)) return;
    if (pieces.empty() || pieces.back().size() == piece) {
      pieces.emplace_back();
      pieces.back().reserve(piece);
    }
    pieces.back().push_back(x);
  };
  caps[2].done = [&pieces, &out] {
    size_t n = 0;
    for (const auto& p : pieces) n += p.size();
    std::vector<Note> all;
    all.reserve(n);
    for (auto& p : pieces) {
      all.insert(all.end(), p.begin(), p.end());
      p = {};
    }
    pieces.clear();
    out.notes.push_back(std::move(all));
    return base::Value(int64_t(out.notes.size() - 1));
  };
  auto [v, parsed] = base::parseJSON(std::string_view(reinterpret_cast<const char*>(head->data()), head->size()), caps);
  head = nullptr;
  out.cut = {caps[0].over, caps[1].over, caps[2].over, caps[5].over, caps[3].over};
  if (!parsed || !v.obj()) return std::nullopt;
  out.rec = v.objP();
  const base::Value* app = out.rec->find("app");
  if (!app || !app->str() || *app->str() != "quorvane") return std::nullopt;
  return out;
}

}  // namespace song
