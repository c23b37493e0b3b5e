// Replacing files in one step, and reading a project archive's head record.
#include "base/safewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace base {

namespace {

int sysWrite(int fd, const void* p, size_t n) { return int(::write(fd, p, n)); }
int sysFsync(int fd) { return ::fsync(fd); }
int sysClose(int fd) { return ::close(fd); }
int sysFchmod(int fd, unsigned mode) { return ::fchmod(fd, mode_t(mode)); }
int sysRename(const char* a, const char* b) { return ::rename(a, b); }

// "op path: reason" in the program's lower-case style.
std::string errText(const char* op, const std::string& path, int err) {
  std::string r = std::strerror(err);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return std::string(op) + " " + path + ": " + r;
}

std::string folderOf(const std::string& path) {
  size_t s = path.rfind('/');
  if (s == std::string::npos) return ".";
  if (s == 0) return "/";
  return path.substr(0, s);
}

}  // namespace

safeFsT realFs() { return {sysWrite, sysFsync, sysClose, sysFchmod, sysRename}; }
safeFsT safeFs = realFs();

std::string replaceFile(const std::string& path, std::string_view bytes, const std::string& tmpPrefix,
                        bool syncFolder) {
  std::string dir = folderOf(path);
  std::string tmp = dir + "/" + tmpPrefix + "XXXXXX.tmp";
  int fd = mkstemps(tmp.data(), 4);
  if (fd < 0) return errText("create", dir + "/" + tmpPrefix + "*.tmp", errno);
  // Held until the file is closed, or the process dies: a sweep tells a live writer's file from a
  // dead one's by it.
  (void)flock(fd, LOCK_EX | LOCK_NB);

  std::string fail;
  size_t off = 0;
  while (off < bytes.size()) {
    int w = safeFs.write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fail = errText("write", tmp, w < 0 ? errno : EIO);
      break;
    }
    off += size_t(w);
  }
  if (fail.empty() && safeFs.fsync(fd) != 0) fail = errText("sync", tmp, errno);
  // mkstemps makes the file 0600; other programs (and backups) should read a project like any
  // other document.
  if (fail.empty() && safeFs.fchmod(fd, 0644) != 0) fail = errText("chmod", tmp, errno);
  if (safeFs.close(fd) != 0 && fail.empty()) fail = errText("close", tmp, errno);
  if (fail.empty() && safeFs.rename(tmp.c_str(), path.c_str()) != 0) fail = errText("rename", path, errno);
  if (!fail.empty()) {
    ::unlink(tmp.c_str());
    return fail;
  }
  if (syncFolder) {
    // The rename itself must reach the disk, or a power cut may bring back the old file (or none).
    // A file system that cannot flush a folder has already made the rename as durable as it can,
    // and the new file is in place either way, so this step reports nothing.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      safeFs.fsync(dfd);
      ::close(dfd);
    }
  }
  return "";
}

bool staleTempName(const std::string& name) {
  static const std::string pre = ".quorvane-", post = ".tmp";
  if (name.size() != pre.size() + 6 + post.size() || name.compare(0, pre.size(), pre) != 0 ||
      name.compare(name.size() - post.size(), post.size(), post) != 0)
    return false;
  for (size_t i = pre.size(); i < pre.size() + 6; i++) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int sweepTemps(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (staleTempName(e->d_name)) names.push_back(e->d_name);
  ::closedir(d);
  int gone = 0;
  const time_t now = ::time(nullptr);
  for (const auto& n : names) {
    const std::string path = dir + "/" + n;
    // Opened without following a link, and only a plain file of ours that no writer has open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
                now - st.st_mtime >= staleTempAge;
    if (ours && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Still the file looked at (not one renamed into its place meanwhile) before it goes.
      struct stat again;
      if (::lstat(path.c_str(), &again) == 0 && again.st_ino == st.st_ino && again.st_dev == st.st_dev &&
          ::unlink(path.c_str()) == 0)
        gone++;
    }
    ::close(fd);
  }
  return gone;
}

std::string writeFileSafe(const std::string& path, std::string_view bytes) {
  if (bytes.empty()) return "nothing to write";
  return replaceFile(path, bytes, ".quorvane-", true);
}

ObjP packHead(zip* z, std::vector<listCap>* caps) {
  if (!z) return nullptr;
  zip_int64_t n = zip_get_num_entries(z, 0);
  zip_int64_t at = -1;
  // The first entry of the name in stored order decides, so walk by index rather than asking the
  // archive's name index (which keeps one entry per name).
  for (zip_int64_t i = 0; i < n; i++) {
    const char* name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (name && std::strcmp(name, "project.json") == 0) {
      at = i;
      break;
    }
  }
  if (at < 0) return nullptr;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, zip_uint64_t(at), 0, &st) != 0) return nullptr;
  if ((st.valid & ZIP_STAT_SIZE) && st.size > packHeadMax) return nullptr;
  zip_file_t* f = zip_fopen_index(z, zip_uint64_t(at), 0);
  if (!f) return nullptr;
  // The stated size may lie: read at most one byte past the cap and refuse when that byte comes.
  // Room for what it states, so the text is not copied as it grows (it is as large as the notes).
  std::string text;
  if (st.valid & ZIP_STAT_SIZE) text.reserve(size_t(st.size));
  char buf[65536];
  bool ok = true;
  for (;;) {
    zip_int64_t r = zip_fread(f, buf, sizeof buf);
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    text.append(buf, size_t(r));
    if (text.size() > packHeadMax) {
      ok = false;
      break;
    }
  }
  zip_fclose(f);
  if (!ok) return nullptr;
  auto [v, parsed] = caps ? parseJSON(text, *caps) : parseJSON(text);
  if (!parsed || !v.obj()) return nullptr;
  ObjP head = v.objP();
  auto [app, isText] = head->Str("app");
  if (!isText || app != "quorvane") return nullptr;
  return head;
}

ObjP packFileHead(const std::string& path) {
  int err = 0;
  zip* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return nullptr;
  ObjP head = packHead(z);
  zip_discard(z);
  return head;
}

}  // namespace base
