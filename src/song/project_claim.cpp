// The project claim (one process a project), real paths and the recent projects list.
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/store.h"
#include "song/project.h"

namespace song {

std::string claimedPath;

namespace {

std::string sha1hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(s.data(), s.size(), md, &n, EVP_sha1(), nullptr) != 1) return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

// The claim's process id, or 0 for content that is not a decimal number.
int64_t claimPid(const std::string& text) {
  std::string t = trim(text);
  if (t.empty() || t.size() > 18) return 0;
  for (char c : t)
    if (c < '0' || c > '9') return 0;
  return std::stoll(t);
}

std::string readFd(int fd) {
  std::string out;
  char buf[256];
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    out.append(buf, size_t(r));
    if (out.size() > 4096) break;
  }
  return out;
}

}  // namespace

double pidStart(int64_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(st, line)) return 0;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(line.substr(close + 2));
  std::string f;
  // Fields after the name start at field 3 (state); the start time is field 22.
  for (int i = 3; i <= 22 && in >> f; i++)
    if (i == 22) {
      std::ifstream ps("/proc/stat");
      std::string k;
      double btime = 0;
      while (ps >> k)
        if (k == "btime") {
          ps >> btime;
          break;
        }
      long tck = sysconf(_SC_CLK_TCK);
      if (btime <= 0 || tck <= 0) return 0;
      return btime + std::strtod(f.c_str(), nullptr) / double(tck);
    }
  return 0;
}

namespace {

// Whether the process holds the claim written at `mtime`: alive, and started before the claim
// (an id the system gave out again later belongs to a process that never claimed anything).
bool claimerAlive(int64_t pid, double mtime) {
  if (!pidAlive(pid)) return false;
  double start = pidStart(pid);
  return start <= 0 || mtime <= 0 || start <= mtime + 1;
}

double mtimeOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  return double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

// Runs fn with the claim file open and locked; false when it cannot be opened.
template <class F>
bool withClaim(const std::string& file, bool create, F fn) {
  int fd = ::open(file.c_str(), (create ? O_RDWR | O_CREAT : O_RDWR) | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  fn(fd);
  flock(fd, LOCK_UN);
  ::close(fd);
  return true;
}

}  // namespace

std::string realPath(const std::string& p) {
  std::string abs = p;
  if (p.empty() || p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) abs = std::string(cwd) + "/" + p;
  }
  char out[PATH_MAX];
  if (::realpath(abs.c_str(), out)) return out;
  return abs;
}

std::string claimFile(const std::string& p) { return base::dataDir() + "/open/" + sha1hex(realPath(p)); }

bool pidAlive(int64_t pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  if (::kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
  // A killed process whose parent has not collected it yet is gone as far as a claim goes.
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (std::getline(st, line)) {
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X'))
      return false;
  }
  return true;
}

bool heldElsewhere(const std::string& p) {
  int fd = ::open(claimFile(p).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  int64_t pid = claimPid(readFd(fd));
  double mt = mtimeOf(fd);
  flock(fd, LOCK_UN);
  ::close(fd);
  if (pid == 0 || pid == int64_t(getpid())) return false;
  return claimerAlive(pid, mt);
}

claimResult claimTry(const std::string& path) {
  std::string p = path.empty() ? "" : realPath(path);
  if (!p.empty() && p == claimedPath) return claimResult::won;
  releaseClaim();
  if (p.empty()) return claimResult::won;
  std::string dir = base::dataDir() + "/open";
  ::mkdir(dir.c_str(), 0755);
  claimResult got = claimResult::unwritable;
  std::string me = std::to_string(getpid());
  const std::string file = claimFile(p);
  // Checking and writing under one lock: of two processes claiming at once, the second sees the
  // first one's id.
  withClaim(file, true, [&](int fd) {
    int64_t pid = claimPid(readFd(fd));
    if (pid != 0 && pid != int64_t(getpid()) && claimerAlive(pid, mtimeOf(fd))) {
      got = claimResult::held;
      return;
    }
    lseek(fd, 0, SEEK_SET);
    if (ftruncate(fd, 0) == 0 && ::write(fd, me.data(), me.size()) == ssize_t(me.size())) {
      fchmod(fd, 0644);
      got = claimResult::won;
      return;
    }
    // A full disk: no empty claim file is left behind to be read by the next process.
    ::unlink(file.c_str());
  });
  if (got == claimResult::won) claimedPath = p;
  return got;
}

bool claimProject(const std::string& path) { return claimTry(path) == claimResult::won; }

void releaseClaim() {
  if (claimedPath.empty()) return;
  std::string file = claimFile(claimedPath);
  withClaim(file, false, [&](int fd) {
    if (trim(readFd(fd)) == std::to_string(getpid())) ::unlink(file.c_str());
  });
  claimedPath.clear();
}

// ---- recent projects ----

std::vector<std::string> recentFiles() {
  std::vector<std::string> out;
  auto [text, ok] = base::storeGet("recent");
  if (!ok) return out;
  auto [v, parsed] = base::parseJSON(text);
  const base::List* l = parsed ? v.list() : nullptr;
  if (!l) return out;
  for (const auto& e : *l) {
    if (out.size() >= 8) break;
    const std::string* s = e.str();
    struct stat st;
    if (s && !s->empty() && ::stat(s->c_str(), &st) == 0) out.push_back(*s);
  }
  return out;
}

void addRecent(const std::string& path) {
  std::string abs = path;
  if (!path.empty() && path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) abs = std::string(cwd) + "/" + path;
  }
  auto l = base::newList();
  l->push_back(base::Value(abs));
  for (auto& p : recentFiles()) {
    if (l->size() >= 8) break;
    if (p != abs) l->push_back(base::Value(p));
  }
  base::storeSet("recent", base::toJSON(l));
}

std::vector<std::pair<std::string, std::string>> recentRows() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& p : recentFiles()) {
    std::string name = p.substr(p.rfind('/') + 1);
    const std::string ext = ".quorvane";
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
      name = name.substr(0, name.size() - ext.size());
    out.push_back({name, p});
  }
  if (out.empty()) out.push_back({"no recent projects", ""});
  return out;
}

}  // namespace song
