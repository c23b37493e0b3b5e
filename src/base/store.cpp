// The data folder and the key-value store.
#include "base/store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/safewrite.h"

namespace base {

namespace {

// HOME first, as every desktop program reads it (and tests point it elsewhere); the user record
// when it is unset; the current folder when neither is known.
std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return ".";
}

// Creates the folder and its missing parents with mode 0755; failures are left to the callers'
// own file operations to find.
void makeDirs(const std::string& d) {
  for (size_t i = 1; i <= d.size(); i++) {
    if (i < d.size() && d[i] != '/') continue;
    std::string part = d.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

std::string fileOf(const std::string& key) { return dataDir() + "/" + key + ".json"; }

}  // namespace

std::string dataDir() {
  std::string base;
  // The XDG base directory rules ignore a relative XDG_DATA_HOME.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
    base = x;
  else
    base = homeDir() + "/.local/share";
  std::string d = base + "/vexmora/quorvane";
  makeDirs(d);
  return d;
}

std::pair<std::string, bool> storeGet(const std::string& key) {
  int fd = ::open(fileOf(key).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", false};
  std::string s;
  char buf[16384];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return {"", false};
    }
    if (r == 0) break;
    s.append(buf, size_t(r));
  }
  ::close(fd);
  return {std::move(s), true};
}

void storeSet(const std::string& key, const std::string& text) {
  // The file is flushed before the rename: settings and key bindings live here, and a rename that
  // reaches the disk before the data would leave an empty file after a power cut.
  replaceFile(fileOf(key), text, key + ".", false);
}

void storeDel(const std::string& key) { ::unlink(fileOf(key).c_str()); }

}  // namespace base
