// Encoding the captures and writing them into the target folder, off the main thread.
//
// Each file is written into an unnamed temporary file of the target folder (O_TMPFILE; a hidden
// named one where the file system has no such files) and gets its name only once it is whole, by
// a link that never replaces an existing file. Stopping, failing or being killed therefore never
// leaves a partial file under a final name, and with O_TMPFILE not even a temporary one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/platform.h"
#include "export/internal.h"
#include "media/codec.h"

namespace exporter {

namespace {

// One file written, not yet in place.
struct written {
  std::string name;
  int fd = -1;
  std::string temp;  // the named temporary, when the folder could not take an unnamed one
  int64_t size = 0;
};

struct Saver {
  std::vector<saveJob> jobs;
  std::string dir, fmt;
  int bits = 24;
  double rate = 48000;
  // cancel: set by the main thread, read by the writer between pieces; finished: released by the
  // writer once `done` and the failure are final, acquired by the main thread before it reads them.
  std::atomic<bool> cancel{false}, finished{false};
  std::vector<written> done;
  std::string fail, failName;
  std::thread th;
};
std::unique_ptr<Saver> saver;

constexpr size_t Piece = size_t(1) << 20;

void drop(written& w) {
  if (w.fd >= 0) ::close(w.fd);
  if (!w.temp.empty()) ::unlink(w.temp.c_str());
  w.fd = -1;
  w.temp.clear();
}

}  // namespace

std::string makeDir(const std::string& dir) {
  if (dir.empty()) return "no such folder";
  for (size_t i = 1; i <= dir.size(); i++)
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errText(errno);
    }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return errText(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  return "";
}

int openTemp(const std::string& dir, const std::string& name, std::string& temp) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  for (int n = 0; n < 1000; n++) {
    temp = dir + "/." + name + ".part" + std::to_string(::getpid()) + "-" + std::to_string(n);
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) temp.clear();
  return fd;
}

spill::~spill() {
  if (fd >= 0) ::close(fd);
  if (!temp.empty()) ::unlink(temp.c_str());
}

bool spillOpen(spill& s, const std::string& dir) {
  if (!makeDir(dir).empty()) return false;
  s.fd = openTemp(dir, "capture", s.temp);
  return s.fd >= 0;
}

namespace {

bool readAt(int fd, void* p, size_t n, off_t at) {
  auto* b = static_cast<char*>(p);
  while (n > 0) {
    ssize_t k = ::pread(fd, b, n, at);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    b += k;
    n -= size_t(k);
    at += k;
  }
  return true;
}

// The file's frames appended to l and r, in pieces.
bool readBack(int fd, int64_t frames, std::vector<float>& l, std::vector<float>& r) {
  std::vector<float> piece(2 * 65536);
  for (int64_t at = 0; at < frames;) {
    size_t n = size_t(std::min<int64_t>(65536, frames - at));
    if (!readAt(fd, piece.data(), n * 2 * sizeof(float), off_t(at * 2 * int64_t(sizeof(float))))) return false;
    for (size_t i = 0; i < n; i++) {
      l.push_back(piece[2 * i]);
      r.push_back(piece[2 * i + 1]);
    }
    at += int64_t(n);
  }
  return true;
}

}  // namespace

bool spill::put(const float* l, const float* r, size_t n) try {
  if (n == 0) return true;
  if (fd >= 0 && L.empty()) {
    mixed.resize(2 * n);
    for (size_t i = 0; i < n; i++) {
      mixed[2 * i] = l[i];
      mixed[2 * i + 1] = r[i];
    }
    const char* b = reinterpret_cast<const char*>(mixed.data());
    size_t left = mixed.size() * sizeof(float);
    off_t at = off_t(frames * 2 * int64_t(sizeof(float)));
    bool ok = true;
    while (left > 0) {
      ssize_t k = ::pwrite(fd, b, left, at);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        ok = false;
        break;
      }
      b += k;
      left -= size_t(k);
      at += k;
    }
    if (ok) {
      frames += int64_t(n);
      return true;
    }
    // The folder is full (or failing): what is in the file moves to memory and the rest follows.
    std::vector<float> ml, mr;
    ml.reserve(size_t(frames) + n);
    mr.reserve(size_t(frames) + n);
    bool back = readBack(fd, frames, ml, mr);
    ::close(fd);
    fd = -1;
    if (!temp.empty()) ::unlink(temp.c_str());
    temp.clear();
    frames = 0;
    if (!back) return false;
    L = std::move(ml);
    R = std::move(mr);
  }
  L.insert(L.end(), l, l + n);
  R.insert(R.end(), r, r + n);
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

bool spill::take(std::vector<float>& l, std::vector<float>& r) try {
  l.clear();
  r.clear();
  l.reserve(size_t(frames) + L.size());
  r.reserve(size_t(frames) + R.size());
  bool ok = fd < 0 || readBack(fd, frames, l, r);
  if (fd >= 0) ::close(fd);
  if (!temp.empty()) ::unlink(temp.c_str());
  fd = -1;
  temp.clear();
  frames = 0;
  l.insert(l.end(), L.begin(), L.end());
  r.insert(r.end(), R.begin(), R.end());
  std::vector<float>().swap(L);
  std::vector<float>().swap(R);
  return ok;
} catch (const std::bad_alloc&) {
  return false;
}

namespace {

// Makes every written file durable before any gets a name. An fsync commits the file system's
// journal and flushes the disk's cache, and it does so again for whatever was written since:
// file by file, each would meet the next file's last blocks and header and pay for its own
// commit and flush. So every file's data goes out first, and the fsyncs then find it all
// committed by the first. A file that fails is dropped with every file after it (they would only
// repeat the failure); the ones before it stay.
void settle(Saver& s) {
  for (auto& w : s.done) {
    ::fchmod(w.fd, 0644);
    (void)::sync_file_range(w.fd, 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  for (size_t i = 0; i < s.done.size(); i++) {
    written& w = s.done[i];
    if (::fsync(w.fd) != 0 && errno != EINVAL && errno != EROFS) {
      if (s.fail.empty()) {  // a failed write before keeps its own message
        s.fail = errText(errno);
        s.failName = w.name;
      }
      for (size_t j = i; j < s.done.size(); j++) drop(s.done[j]);
      s.done.resize(i);
      return;
    }
  }
}

void writeAll(Saver& s) {
  // The desktop's own Downloads setting asks an outside program: not on the main thread.
  if (s.dir.empty()) s.dir = base::downloadsDir();
  if (std::string e = makeDir(s.dir); !e.empty()) {
    s.fail = e;
    s.failName = s.jobs.empty() ? s.dir : s.jobs[0].name;
    return;
  }
  for (auto& job : s.jobs) {
    if (s.cancel.load(std::memory_order_relaxed)) return;
    if (job.enc) {
      written w;
      w.name = job.name;
      std::string e = streamFinish(*job.enc, w.fd, w.temp, w.size);
      if (!e.empty()) {
        s.fail = e;
        s.failName = job.name;
        return;
      }
      if (hooks.wrote) hooks.wrote(job.name, w.size);
      if (s.cancel.load(std::memory_order_relaxed)) {
        drop(w);
        return;
      }
      s.done.push_back(std::move(w));
      continue;
    }
    std::vector<uint8_t> data;
    std::string encErr;
    {
      std::vector<std::vector<float>> ch(2);
      // One capture in memory at a time: its spill is read back, then let go.
      bool whole = job.data && job.data->take(ch[0], ch[1]);
      job.data.reset();
      if (!whole) {
        s.fail = "could not read the capture back";
        s.failName = job.name;
        return;
      }
      encErr = encodeAs(s.fmt, s.bits, s.rate, ch, data);
    }
    if (!encErr.empty() || data.empty()) {
      s.fail = !encErr.empty() ? encErr : s.fmt == "ogg" ? "the opus encoder failed" : "out of memory";
      s.failName = job.name;
      return;
    }
    written w;
    w.name = job.name;
    w.fd = openTemp(s.dir, job.name, w.temp);
    if (w.fd < 0) {
      s.fail = errText(errno);
      s.failName = job.name;
      return;
    }
    size_t off = 0;
    int err = 0;
    while (off < data.size()) {
      if (s.cancel.load(std::memory_order_relaxed)) {
        drop(w);
        return;
      }
      size_t n = std::min(Piece, data.size() - off);
      ssize_t k = ::write(w.fd, data.data() + off, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        err = k < 0 ? errno : ENOSPC;
        break;
      }
      off += size_t(k);
      if (hooks.wrote) hooks.wrote(job.name, int64_t(off));
    }
    if (err) {
      drop(w);
      s.fail = errText(err);
      s.failName = job.name;
      return;
    }
    w.size = int64_t(data.size());
    s.done.push_back(std::move(w));
  }
}

// Gives the whole file its name: the first of "name", "name (1)", ... that is free. The chosen
// name, or "" with errno set.
std::string place(const std::string& dir, written& w) {
  std::string stem = w.name, ext;
  if (size_t dot = w.name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = w.name.substr(0, dot);
    ext = w.name.substr(dot);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(w.fd);
  for (int n = 0; n < 100000; n++) {
    std::string name = n == 0 ? w.name : stem + " (" + std::to_string(n) + ")" + ext;
    std::string path = dir + "/" + name;
    int r = w.temp.empty() ? ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW)
                           : ::link(w.temp.c_str(), path.c_str());
    if (r == 0) return name;
    if (errno != EEXIST) return "";
  }
  errno = EEXIST;
  return "";
}

}  // namespace

std::string errText(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "disk full";
    case EACCES:
    case EPERM:
    case EROFS:
      return "permission denied";
    case ENOENT:
    case ENOTDIR:
      return "no such folder";
    default: {
      std::string s = std::strerror(err);
      for (char& c : s) c = char(std::tolower((unsigned char)c));
      return s;
    }
  }
}

std::string encodeAs(const std::string& fmt, int bits, double rate, const std::vector<std::vector<float>>& ch,
                     std::vector<uint8_t>& out) {
  if (fmt == "aif") return media::encodeAiff(ch, bits, rate, out);
  if (fmt == "ogg") return media::encodeOpus(ch, rate, out);
  if (fmt == "flac") return media::encodeFlac(ch, bits, rate, out);
  return media::encodeWav(ch, bits, rate, out);
}

std::string targetDir() { return hooks.folder ? hooks.folder() : ""; }

void saveStart(std::vector<saveJob> jobs, const std::string& dir, const std::string& fmt, int bits,
               double rate) {
  saver = std::make_unique<Saver>();
  Saver& s = *saver;
  s.jobs = std::move(jobs);
  s.dir = dir;
  s.fmt = fmt;
  s.bits = bits == 16 ? 16 : 24;
  s.rate = rate;
  s.th = std::thread([&s] {
    try {
      writeAll(s);
    } catch (const std::exception& e) {
      s.fail = std::string(e.what()).empty() ? "failed" : "failed: " + std::string(e.what());
    } catch (...) {
      s.fail = "failed";
    }
    // What was written before a failure is still saved; a stop saves nothing.
    if (!s.cancel.load(std::memory_order_relaxed)) {
      try {
        settle(s);
      } catch (...) {
        for (auto& w : s.done) drop(w);
        s.done.clear();
        if (s.fail.empty()) s.fail = "failed";
      }
    }
    s.finished.store(true, std::memory_order_release);
  });
}

void saveCancel() {
  if (saver) saver->cancel.store(true, std::memory_order_relaxed);
}

bool saveFinish(std::vector<exFile>& out, std::string& fail, std::string& failName, bool& cancelled) {
  if (!saver) return true;
  if (!saver->finished.load(std::memory_order_acquire)) return false;
  saver->th.join();
  std::unique_ptr<Saver> s = std::move(saver);
  cancelled = s->cancel.load(std::memory_order_relaxed);
  for (auto& j : s->jobs)
    if (j.enc) streamDrop(*j.enc);
  fail = s->fail;
  failName = s->failName;
  for (auto& w : s->done) {
    if (!cancelled) {
      std::string name = place(s->dir, w);
      if (name.empty()) {
        if (fail.empty()) {
          fail = errText(errno);
          failName = w.name;
        }
        drop(w);
        // Later files would only repeat the failure; none is half placed.
        for (auto& rest : s->done) drop(rest);
        break;
      }
      out.push_back({name, w.size});
    }
    drop(w);
  }
  return true;
}

}  // namespace exporter
