// What the main process and a plug-in host child agree on: the frames of the control socket, the
// payload encodings, the shared block that carries each audio block, the wait both audio threads
// use on it, and the exchange folder and environment that tell a child where to connect.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plugins/host.h"
#include "plugins/proc.h"

namespace plugins {

// Request kinds (parent to child) and the child's frames.
enum phKind : uint8_t {
  phOpen = 1,
  phInfo,
  phValues,
  phText,
  phActivate,
  phDeactivate,
  phStop,
  phSave,
  phLoad,
  phLatency,
  phSetMain,
  phFlush,
  phGuiOpen,
  phGuiClose,
  phGuiResize,
  phGuiRequest,
  phClose,
  phTexts,
  phReply = 100,
  phBits = 101,
  phOuts = 102,
};

constexpr uint32_t phBlockSize = 65536;
constexpr uint32_t phMaxFrame = 1u << 30;
constexpr uint32_t phMaxList = 65536;
constexpr int phMaxEv = 1024;

// The shared block. The words each side waits on sit on lines of their own.
struct phShared {
  uint32_t req;
  uint8_t r0[60];
  uint32_t done;
  uint8_t r1[60];
  uint32_t cwait;
  uint8_t r2[60];
  uint32_t pwait;
  uint32_t quit;
  uint8_t r3[56];
  int32_t n;
  int32_t nb;
  double t;
  int64_t steady;
  plugTr tr;
  float in[2][quantum];
  float out[2][quantum];
  plugEv ev[phMaxEv];
};
static_assert(offsetof(phShared, req) == 0 && offsetof(phShared, done) == 64 && offsetof(phShared, cwait) == 128 &&
                  offsetof(phShared, pwait) == 192 && offsetof(phShared, quit) == 196,
              "the words both sides wait on sit where the other side looks");
static_assert(offsetof(phShared, n) == 256 && offsetof(phShared, nb) == 260 && offsetof(phShared, t) == 264 &&
                  offsetof(phShared, steady) == 272 && offsetof(phShared, tr) == 280 && offsetof(phShared, in) == 328 &&
                  offsetof(phShared, out) == 1352 && offsetof(phShared, ev) == 2376,
              "the block's fields sit where the other side looks");
static_assert(sizeof(phShared) == 43336 && sizeof(phShared) <= phBlockSize, "the block fits the shared file");

// The words are shared with another process: every access is a sequentially consistent atomic, so
// a waiter's flag store and a signaller's word store always see each other (no lost wake-up).
inline uint32_t phGet(uint32_t& w) { return std::atomic_ref<uint32_t>(w).load(std::memory_order_seq_cst); }
inline void phSet(uint32_t& w, uint32_t v) { std::atomic_ref<uint32_t>(w).store(v, std::memory_order_seq_cst); }

// ---- payloads ----

// Appends the encodings of the payload vocabulary (little-endian, nothing aligned).
struct phBuf {
  std::string b;
  void u8(uint8_t v) { b.push_back(char(v)); }
  void u32(uint32_t v);
  void i32(int32_t v) { u32(uint32_t(v)); }
  void i64(int64_t v);
  void f64(double v);
  void text(const std::string& s);
  void bytes(const std::string& s) { text(s); }
};

// A reader over one received payload: once a read runs short every later read gives zero or
// empty, so a short payload yields zero values and `bad`.
struct phR {
  const char* p = nullptr;
  size_t n = 0;
  bool bad = false;
  phR() = default;
  explicit phR(const std::string& s) : p(s.data()), n(s.size()) {}
  // It reads the bytes where they are: never over a temporary.
  explicit phR(std::string&&) = delete;
  uint8_t u8();
  uint32_t u32();
  int32_t i32() { return int32_t(u32()); }
  int64_t i64();
  double f64();
  std::string text();
  std::string bytes() { return text(); }
  // The whole 40-byte records a `bytes` item holds; a trailing part of a record is ignored.
  std::vector<plugEv> evs();
};

void phPutPIs(phBuf& b, const std::vector<plugPI>& list);
std::vector<plugPI> phGetPIs(phR& r);

// ---- frames ----

// Writes one frame in full while holding the write lock, so frames of several threads never
// interleave. "" or the write's error. Any thread; never the audio thread.
std::string phSend(int fd, std::mutex& wmu, uint8_t kind, int32_t id, const std::string& payload);

// Reads frames through a 64 KiB buffer. A payload is taken as its bytes arrive, never sized up
// front from the length a peer claims.
struct phReader {
  int fd = -1;
  std::vector<char> buf = std::vector<char>(65536);
  size_t a = 0, e = 0;
  explicit phReader(int f) : fd(f) {}
  // "" or the failure ("bad frame", "closed", the system's error).
  std::string recv(uint8_t& kind, int32_t& id, std::string& payload);

 private:
  std::string fill();
  std::string take(char* dst, size_t n);
  std::string takeInto(std::string& dst, size_t n);
};
// The frame checks on bytes already in memory (for tests and the fuzzer): "" or "bad frame";
// the frame's size in `used` ("short" when more bytes are needed).
std::string phParse(const char* p, size_t n, uint8_t& kind, int32_t& id, std::string& payload, size_t& used);

// ---- the shared block and the wait ----

struct phShm {
  void* addr = nullptr;
  int f = -1;
  phShared* sh() const { return static_cast<phShared*>(addr); }
  void close();
};
// Creates (exclusively, 0600, sized) or opens the file and maps it shared. "" or the error.
std::string phMap(const std::string& path, bool create, phShm& out);

// Waits on a word of the shared block until it differs from `seen` or `ns` nanoseconds passed.
void phWait(uint32_t& word, uint32_t seen, int64_t ns);
// Wakes every waiter of the word.
void phWake(uint32_t& word);
// Until the word differs from `seen` (true) or the deadline (of `audio::wallNs`) passes (false):
// spins `spin` ns first (never past the deadline), then waits with the flag raised. Allocates nothing; safe on the audio
// thread (its wait is bounded by the deadline).
bool phAwait(uint32_t& word, uint32_t& flag, uint32_t seen, int64_t deadline, int64_t spin);

// The pace at which blocks arrive, so the child's audio thread can watch the request word for
// the next one instead of sleeping through its arrival: waking a sleeping thread costs tens of
// microseconds, and far more on a virtual machine whose idle processor must be woken first.
// Only an output's pace counts (0.5 to 50 ms between blocks, smoothed over about eight); an
// export's blocks that follow each other at once, or a pause, leave no pace until two blocks
// arrive in that range again.
struct phPace {
  static constexpr int64_t minNs = 500000, maxNs = 50000000;
  int64_t at = 0, per = 0;
  void arrived(int64_t now) {
    int64_t d = at > 0 ? now - at : 0;
    if (d < minNs || d > maxNs)
      per = 0;
    else
      per = per > 0 ? per + (d - per) / 8 : d;
    at = now;
  }
  // When the next block is due, 0 while there is no pace.
  int64_t due() const { return per > 0 ? at + per : 0; }
  // The block was already there when the thread woke, late, past its due time: when it came is
  // not known, so it is taken to have come when due. A late wake-up then does not move the next
  // block's window off its time (which would cost that block a wake-up as well).
  void kept() {
    if (per > 0) at += per;
  }
  // The block did not come in its window: no watching until a pace is seen again.
  void missed() { per = 0; }
};

// ---- the exchange folder and the environment ----

// A new folder "zqh<pid>-<n>-XXXXXX", 0700, in the runtime folder, else /dev/shm, else /tmp (/tmp
// when the socket's path would not fit). "" on failure.
std::string phMakeDir(int n);
// Removes a folder and all it holds.
void phRemoveDir(const std::string& dir);
// Removes exchange folders of main processes that are gone. Main thread, at start.
void phSweep();
// The three lines of QUORVANE_PLUGHOST: folder, base name, parent's pid; false with fewer.
bool phEnvParse(const std::string& v, std::string& dir, std::string& base, int& ppid);

}  // namespace plugins
