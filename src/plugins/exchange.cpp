// The host exchange both sides share: payload encodings, frames, the shared block, the futex wait
// on its words, and the exchange folder.
#include "plugins/exchange.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "audio/backend.h"

namespace plugins {

namespace {
std::string sysErr(int e) { return std::strerror(e); }
}  // namespace

// ---- payloads ----

void phBuf::u32(uint32_t v) {
  // Bytes are laid down by shifting, low byte first, so the result doesn't depend on the
  // processor's byte order: 0x0102 goes out as 02 01 00 00.
  char c[4];
  for (int i = 0; i < 4; i++) c[i] = char((v >> (8 * i)) & 255);
  b.append(c, 4);
}
void phBuf::i64(int64_t v) {
  uint64_t u = uint64_t(v);
  char c[8];
  for (int i = 0; i < 8; i++) c[i] = char((u >> (8 * i)) & 255);
  b.append(c, 8);
}
void phBuf::f64(double v) {
  // The bit pattern travels as an integer, so infinities, NaNs and negative zero arrive unchanged.
  uint64_t u;
  std::memcpy(&u, &v, 8);
  i64(int64_t(u));
}
void phBuf::text(const std::string& s) {
  // The length counts bytes and no terminator follows, so zeros inside the text survive; "ab"
  // takes 6 bytes.
  u32(uint32_t(s.size()));
  b += s;
}

uint8_t phR::u8() {
  if (bad || n < 1) {
    bad = true;
    return 0;
  }
  uint8_t v = uint8_t(*p);
  p++;
  n--;
  return v;
}
uint32_t phR::u32() {
  if (bad || n < 4) {
    bad = true;
    return 0;
  }
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= uint32_t(uint8_t(p[i])) << (8 * i);
  p += 4;
  n -= 4;
  return v;
}
int64_t phR::i64() {
  if (bad || n < 8) {
    bad = true;
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= uint64_t(uint8_t(p[i])) << (8 * i);
  p += 8;
  n -= 8;
  return int64_t(v);
}
double phR::f64() {
  uint64_t u = uint64_t(i64());
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
std::string phR::text() {
  uint32_t len = u32();
  if (bad) return {};
  // Checked against the bytes left before the string is built, so a claimed length can't cause a
  // read or an allocation beyond the payload.
  if (len > n) {
    bad = true;
    return {};
  }
  std::string s(p, len);
  p += len;
  n -= len;
  return s;
}
std::vector<plugEv> phR::evs() {
  std::string b = bytes();
  // Division drops a partial record: 95 bytes give 2 records of 40. Unlike the other encodings
  // these are raw memory images, so both sides need the same plugEv layout; memcpy is used because
  // the bytes may not be aligned for it.
  std::vector<plugEv> r(b.size() / sizeof(plugEv));
  if (!r.empty()) std::memcpy(r.data(), b.data(), r.size() * sizeof(plugEv));
  return r;
}

// The field order here must match phGetPIs, since nothing in the payload names the fields.
void phPutPIs(phBuf& b, const std::vector<plugPI>& list) {
  b.u32(uint32_t(list.size()));
  for (auto& p : list) {
    b.text(p.name);
    b.text(p.module);
    b.f64(p.v);
    b.f64(p.def);
    b.i64(p.steps);
    b.i64(p.flags);
  }
}

std::vector<plugPI> phGetPIs(phR& r) {
  uint32_t c = r.u32();
  if (r.bad) return {};
  if (c > phMaxList) {
    r.bad = true;
    return {};
  }
  std::vector<plugPI> list;
  // The list grows entry by entry instead of being sized from the count. An entry cut short is
  // dropped while the complete ones before it are still returned, so callers have to look at `bad`
  // too.
  for (uint32_t i = 0; i < c && !r.bad; i++) {
    plugPI p;
    p.name = r.text();
    p.module = r.text();
    p.v = r.f64();
    p.def = r.f64();
    int64_t steps = r.i64(), flags = r.i64();
    // The host keeps both in an int; a count of steps beyond it is as good as continuous.
    p.steps = steps < 0 || steps > INT_MAX ? 0 : int(steps);
    // Keeps the low 31 bits, so the result is never negative: 0x80000001 becomes 1.
    p.flags = int(flags & 0x7fffffff);
    if (!r.bad) list.push_back(std::move(p));
  }
  return list;
}

// ---- frames ----

std::string phSend(int fd, std::mutex& wmu, uint8_t kind, int32_t id, const std::string& payload) {
  // The length field also covers the kind byte and the 4-byte id, hence 5. A 3-byte payload has
  // length 8 and takes 12 bytes on the wire with the length itself.
  if (payload.size() > phMaxFrame - 5) return "frame too long";
  phBuf f;
  f.b.reserve(9 + payload.size());
  f.u32(uint32_t(payload.size() + 5));
  f.u8(kind);
  f.i32(id);
  f.b += payload;
  // The frame is assembled before locking, so the lock spans only the socket writes. It must cover
  // the whole loop, as one send may take just part of a frame.
  std::lock_guard<std::mutex> g(wmu);
  size_t at = 0;
  while (at < f.b.size()) {
    // With MSG_NOSIGNAL a closed peer shows up as an error to return rather than a SIGPIPE that
    // would end the process.
    ssize_t w = ::send(fd, f.b.data() + at, f.b.size() - at, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysErr(errno);
    }
    at += size_t(w);
  }
  return "";
}

// Call only when a == e: it overwrites the buffer, and unread bytes would be lost.
std::string phReader::fill() {
  a = 0;
  e = 0;
  for (;;) {
    ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r > 0) {
      e = size_t(r);
      return "";
    }
    if (r == 0) return "closed";
    if (errno == EINTR) continue;
    return sysErr(errno);
  }
}

// Bytes beyond the n asked for stay buffered for the next call, so one read may serve several
// small frames.
std::string phReader::take(char* dst, size_t n) {
  while (n > 0) {
    if (a == e)
      if (std::string err = fill(); !err.empty()) return err;
    size_t k = std::min(n, e - a);
    std::memcpy(dst, buf.data() + a, k);
    a += k;
    dst += k;
    n -= k;
  }
  return "";
}

std::string phReader::takeInto(std::string& dst, size_t n) {
  dst.clear();
  while (n > 0) {
    if (a == e)
      if (std::string err = fill(); !err.empty()) return err;
    size_t k = std::min(n, e - a);
    dst.append(buf.data() + a, k);
    a += k;
    n -= k;
  }
  return "";
}

std::string phReader::recv(uint8_t& kind, int32_t& id, std::string& payload) {
  char h[9];
  if (std::string err = take(h, 9); !err.empty()) return err;
  phR r;
  r.p = h;
  r.n = 9;
  uint32_t len = r.u32();
  kind = r.u8();
  id = r.i32();
  // Must come before the subtraction below, which would wrap around for a length under 5. `kind`
  // and `id` are already overwritten when this fails.
  if (len < 5 || len > phMaxFrame) return "bad frame";
  return takeInto(payload, len - 5);
}

std::string phParse(const char* p, size_t n, uint8_t& kind, int32_t& id, std::string& payload, size_t& used) {
  used = 0;
  if (n < 9) return "short";
  phR r;
  r.p = p;
  r.n = 9;
  uint32_t len = r.u32();
  kind = r.u8();
  id = r.i32();
  // Tested before the missing bytes are counted, so an impossible length is reported at once
  // instead of as "short".
  if (len < 5 || len > phMaxFrame) return "bad frame";
  if (n - 9 < len - 5) return "short";
  payload.assign(p + 9, len - 5);
  used = 9 + (len - 5);
  return "";
}

// ---- the shared block ----

void phShm::close() {
  // There is no destructor, so the owner has to call this. Copies of the struct share one mapping
  // and descriptor: close through one of them only.
  if (addr) {
    ::munmap(addr, phBlockSize);
    addr = nullptr;
  }
  if (f >= 0) {
    ::close(f);
    f = -1;
  }
}

std::string phMap(const std::string& path, bool create, phShm& out) {
  // Overwrites `out` without releasing it; a block it still holds must be closed first.
  out = phShm{};
  int fd = create ? ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                  : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return sysErr(errno);
  // Extending a new file fills it with zeros, so every word of the block starts at 0.
  if (create && ::ftruncate(fd, phBlockSize) != 0) {
    int e = errno;
    ::close(fd);
    return sysErr(e);
  }
  // Touching a mapped page past the end of the file raises SIGBUS, so a file that is too short is
  // refused before mapping.
  if (!create) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < off_t(phBlockSize)) {
      ::close(fd);
      return "the shared block is too small";
    }
  }
  void* a = ::mmap(nullptr, phBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (a == MAP_FAILED) {
    int e = errno;
    ::close(fd);
    return sysErr(e);
  }
  // Resident pages keep the audio threads off page faults; where locking is not allowed the
  // block stays as it is (it lies in memory-backed storage anyway).
  ::mlock(a, phBlockSize);
  out.addr = a;
  out.f = fd;
  return "";
}

void phWait(uint32_t& word, uint32_t seen, int64_t ns) {
  // The kernel sleeps only if the word still equals `seen`, but a signal can end the sleep early.
  // A return therefore proves nothing, and callers must read the word again.
  if (ns <= 0) return;
  timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
  // Shared between processes: not a private futex. The time is relative, on the monotonic clock.
  ::syscall(SYS_futex, &word, FUTEX_WAIT, seen, &ts, nullptr, 0);
}

void phWake(uint32_t& word) { ::syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

bool phAwait(uint32_t& word, uint32_t& flag, uint32_t seen, int64_t deadline, int64_t spin) {
  if (phGet(word) != seen) return true;
  if (spin > 0) {
    int64_t from = audio::wallNs();
    for (int64_t now = from; now - from < spin && now < deadline; now = audio::wallNs()) {
      for (int i = 0; i < 64; i++)
        if (phGet(word) != seen) return true;
      // Both sides' audio threads run at the same real-time priority, which does not share a
      // processor by turns: a spinning thread lets one of them that waits on its processor run.
      sched_yield();
    }
  }
  for (;;) {
    int64_t now = audio::wallNs();
    if (now >= deadline) return phGet(word) != seen;
    // The flag goes up before the word is read again. In the reverse order, a change between the
    // two could find no flag raised and leave this thread asleep until the deadline.
    phSet(flag, 1);
    if (phGet(word) != seen) {
      phSet(flag, 0);
      return true;
    }
    phWait(word, seen, deadline - now);
    phSet(flag, 0);
    if (phGet(word) != seen) return true;
  }
}

// ---- the exchange folder ----

namespace {

std::vector<std::string> tempRoots() {
  std::vector<std::string> r;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') r.push_back(x);
  r.push_back("/dev/shm");
  r.push_back("/tmp");
  return r;
}

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string phMakeDir(int n) {
  // mkdtemp replaces the six X's: process 4321 with n = 2 gets "zqh4321-2-" and six characters.
  // phSweep reads the pid back out of this name, so change both together.
  std::string name = "zqh" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-XXXXXX";
  for (auto& root : tempRoots()) {
    if (!isDir(root)) continue;
    // The 2 is for "/c", and >= leaves room for the terminating zero: with Linux's 108-byte
    // sun_path, the folder's path may have 105 characters.
    std::string t = root + "/" + name;
    // The socket "c" inside must fit a socket address.
    if (t.size() + 2 >= sizeof(sockaddr_un::sun_path) && root != "/tmp") continue;
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    if (::mkdtemp(b.data())) return std::string(b.data());
  }
  return "";
}

void phRemoveDir(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void phSweep() {
  for (auto& root : tempRoots()) {
    DIR* d = ::opendir(root.c_str());
    if (!d) continue;
    // Names are collected first and removed after the listing is closed, so the folder doesn't
    // change while it is being read.
    std::vector<std::string> gone;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("zqh", 0) != 0) continue;
      size_t dash = n.find('-', 3);
      if (dash == std::string::npos || dash == 3) continue;
      std::string digits = n.substr(3, dash - 3);
      // At most nine digits, so the number fits an int.
      if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
      int pid = std::atoi(digits.c_str());
      if (pid <= 0) continue;
      std::string p = root + "/" + n;
      struct stat st;
      // lstat doesn't follow links, so a link with a matching name is skipped, as are folders of
      // other users in a shared root such as /tmp.
      if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
      // Signal 0 only probes. A failure with EPERM means the process exists, so ESRCH alone counts
      // as gone; if the pid has been reused, the folder stays for a later sweep.
      if (::kill(pid, 0) != 0 && errno == ESRCH) gone.push_back(p);
    }
    ::closedir(d);
    for (auto& p : gone) phRemoveDir(p);
  }
}

bool phEnvParse(const std::string& v, std::string& dir, std::string& base, int& ppid) {
  size_t a = v.find('\n');
  if (a == std::string::npos) return false;
  size_t b = v.find('\n', a + 1);
  if (b == std::string::npos) return false;
  dir = v.substr(0, a);
  base = v.substr(a + 1, b - a - 1);
  std::string p = v.substr(b + 1);
  size_t c = p.find('\n');
  if (c != std::string::npos) p = p.substr(0, c);
  // A third line that isn't a number of one to nine digits still gives true, with ppid 0. On
  // false, none of the outputs has been touched.
  ppid = 0;
  bool digits = !p.empty() && p.size() <= 9 && p.find_first_not_of("0123456789") == std::string::npos;
  if (digits) ppid = std::atoi(p.c_str());
  return true;
}

}  // namespace plugins
