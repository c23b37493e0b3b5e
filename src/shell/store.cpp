// The data folder and the key-value store.
#include "shell/store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace shell {

namespace fs = std::filesystem;

// Keeps each key as one .json file in the data folder, which is created on demand. A write goes to
// a temporary file beside the target and is then renamed over it, so a reader finds the old text
// or the new one, not a part. A failed write is dropped without a report.
static std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string dataDir() {
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
    base = x;
  else
    base = homeDir() + "/.local/share";
  std::string d = base + "/vexmora/quorvane";
  std::error_code ec;
  fs::create_directories(d, ec);
  return d;
}

static std::string fileOf(const std::string& key) { return dataDir() + "/" + key + ".json"; }

std::pair<std::string, bool> storeGet(const std::string& key) {
  std::ifstream f(fileOf(key), std::ios::binary);
  if (!f) return {"", false};
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return {"", false};
  // An existing but empty file gives empty text with true, which tells it from a missing key.
  return {s.str(), true};
}

void storeSet(const std::string& key, const std::string& text) {
  std::string target = fileOf(key);
  std::string tmpl = dataDir() + "/" + key + ".XXXXXX.tmp";
  // 4 is the length of the ".tmp" suffix after the six replaced letters.
  int fd = mkstemps(tmpl.data(), 4);
  if (fd < 0) return;
  bool ok = true;
  size_t off = 0;
  while (ok && off < text.size()) {
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else off += size_t(w);
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) ok = false;
  // mkstemps creates the file for its owner alone.
  if (ok) ok = ::chmod(tmpl.c_str(), 0644) == 0;
  if (ok) ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
}

void storeDel(const std::string& key) { ::unlink(fileOf(key).c_str()); }

}  // namespace shell
